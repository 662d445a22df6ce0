/*
 * tevl_fixture.h - a kernel with xutevl loaded and one context whose
 * print and message lines and journal messages the test reads back.
 */
#ifndef TEVL_FIXTURE_H
#define TEVL_FIXTURE_H

#include <string>
#include <vector>

#include "xutest.h"
#include "xutevl.h"

namespace tevltest {

class TevlTest : public xutest::ExtensionTest {
protected:
    TevlTest() : ExtensionTest(u"xutevl", "tevltest") {}
    void SetUp() override;
    void TearDown() override;

    /* Run source text; the status of tevl_run_source. */
    XUStatus run(const std::string &source);
    /* Print lines so far joined by "\n" (each line ends with one). */
    std::string printed() const;
    /* Journal messages so far: ids, and the rendered texts one per line. */
    std::vector<XUStatus> messageIds() const;
    std::string journalText() const;
    bool posted(XUStatus id) const;
    /* Two sources run one after the other on the same context, as a host
     * that keeps its context between programs runs them. */
    struct TwoRuns {
        XUStatus first;
        XUStatus second;
    };
    TwoRuns runTwo(const std::string &first, const std::string &second);
    /* A new context replacing the current one (for several in a test). */
    void recreate();

    TevlContext *ctx = nullptr;
    XUJnlh capture = nullptr;
    std::vector<std::string> lines;
    std::vector<std::string> messages;

private:
    static int onPrint(TevlContext *ctx, const char *line, uint32_t lineClass);
    static int onMessage(TevlContext *ctx, const char *text, uint64_t reserved);
};

/* A program, what it prints, and a message its journal must hold (0: none). */
struct Program {
    const char *source;
    const char *expected;
    uint32_t posted;
};

/* A table of programs, one test each: each runs, prints what it should and
 * posts its message. */
class ProgramsTest : public TevlTest, public ::testing::WithParamInterface<Program> {
protected:
    void check()
    {
        const Program &c = GetParam();
        EXPECT_EQ(run(c.source), XU_OK) << c.source << "\n" << journalText();
        EXPECT_EQ(printed(), c.expected) << c.source << "\n" << journalText();
        if (c.posted != 0) {
            EXPECT_TRUE(posted(static_cast<XUStatus>(c.posted))) << c.source << "\n" << journalText();
        }
    }
};

} // namespace tevltest

#endif
