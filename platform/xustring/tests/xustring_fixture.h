/*
 * xustring_fixture.h - the fixture of the string extension's tests: a quiet
 * kernel, the "xustring" extension loaded by name, and a pool for the
 * strings, with a check that a test gives back every block it took.
 */
#ifndef XUSTRING_FIXTURE_H
#define XUSTRING_FIXTURE_H

#include <string>

#include "xustring.h"
#include "xutest.h"

namespace xustest {

class StringTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        open();
    }

    void TearDown() override
    {
        close();
        KernelTest::TearDown();
    }

    /* A kernel of another configuration, with the extension loaded again. */
    void restartWith(XUKernelConfig cfg)
    {
        close();
        restart(cfg);
        open();
    }

    void open()
    {
        ext = static_cast<XUStringExtension *>(h->xuExtensionLoad(h, u"xustring", 8, nullptr));
        ASSERT_NE(ext, nullptr);
        XUPoolCreateParms parms{};
        pool = h->xuPoolCreate(h, &parms, nullptr, "xustring test");
        ASSERT_NE(pool, nullptr);
        blocksAtStart = xuKernelLiveBlocks(h);
    }

    void close()
    {
        if (pool != nullptr) {
            EXPECT_EQ(xuKernelLiveBlocks(h), blocksAtStart) << "a test kept pool blocks";
            xumPoolDestroy(pool);
            pool = nullptr;
        }
        if (ext != nullptr) {
            ext->header.generic.destroy(ext);
            ext = nullptr;
        }
    }

    /* A new string over XUChar text, or an empty one. */
    XUString *make(const std::u16string &t)
    {
        XUString *s = ext->stringCreate(ext, pool, t.data(), static_cast<XUStrSize>(t.size()), TRUE);
        EXPECT_NE(s, nullptr);
        return s;
    }

    /* The text of a string; checks the zero unit after it. */
    static std::u16string text(const XUString *s)
    {
        EXPECT_EQ(s->stg[s->len], 0) << "no zero unit after the text";
        return std::u16string(s->stg, static_cast<size_t>(s->len));
    }
    static std::string bytes(const XUNarrowString *n)
    {
        EXPECT_EQ(n->stg[n->len], 0) << "no zero byte after the text";
        return std::string(n->stg, static_cast<size_t>(n->len));
    }

    XUStringExtension *ext = nullptr;
    XUPoolh pool = nullptr;
    size_t blocksAtStart = 0;
};

} // namespace xustest

#endif
