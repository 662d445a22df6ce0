/*
 * two_ways.h - programs run twice, once as they are and once with a step
 * hook, which sends every statement and call the general way: both runs
 * must leave the same status, output, journal (error marks and tracebacks
 * included), variables and statement positions.
 */
#ifndef TWO_WAYS_H
#define TWO_WAYS_H

#include <initializer_list>
#include <string>
#include <vector>

#include "tevl_fixture.h"

namespace tevltest {

class TwoWaysTest : public TevlTest {
protected:
    struct Outcome {
        std::vector<XUStatus> status;
        std::string printed, journal, variables;
        int64_t pc = 0, nextPc = 0;
    };

    /* The sources one after the other in a new context; `names` are the
     * variables compared afterwards. */
    Outcome runWay(const std::vector<std::string> &sources, bool watched,
                   std::initializer_list<const char *> names)
    {
        recreate();
        if (watched)
            ctx->tevl_set_step_hook(ctx, [](TevlContext *) { return 0; });
        lines.clear();
        const std::string before = journalText();
        Outcome o;
        for (const std::string &source : sources)
            o.status.push_back(run(source));
        o.printed = printed();
        o.journal = journalText().substr(before.size());
        o.pc = ctx->pc;
        o.nextPc = ctx->nextPc;
        for (const char *name : names)
            o.variables += std::string(name) + "=" + describe(name) + " ";
        ctx->tevl_set_step_hook(ctx, nullptr);
        return o;
    }

    void expectSameBothWays(const std::vector<std::string> &sources,
                            std::initializer_list<const char *> names)
    {
        std::string all;
        for (const std::string &s : sources)
            all += s + "\n";
        const Outcome plain = runWay(sources, false, names);
        const Outcome watched = runWay(sources, true, names);
        EXPECT_EQ(plain.status, watched.status) << all;
        EXPECT_EQ(plain.printed, watched.printed) << all;
        EXPECT_EQ(plain.journal, watched.journal) << all;
        EXPECT_EQ(plain.variables, watched.variables) << all;
        EXPECT_EQ(plain.pc, watched.pc) << all;
        EXPECT_EQ(plain.nextPc, watched.nextPc) << all;
        EXPECT_FALSE(plain.printed.empty() && plain.journal.empty()) << all;
    }

private:
    /* A variable's type and what it holds, where the host's copy shows it. */
    std::string describe(const char *name)
    {
        TevlValue *v = nullptr;
        if (ctx->tevl_get_variable(ctx, name, &v, pool) != XU_OK || v == nullptr)
            return "-";
        std::string d = std::to_string(v->type);
        if (v->type == TEVL_INT64 || v->type == TEVL_DOUBLE)
            d += ":" + std::to_string(v->payload.i64); /* a double's bits */
        else if (v->type == TEVL_STRING && v->payload.text != nullptr && v->length >= 0)
            d += ":" + std::string(v->payload.text, static_cast<size_t>(v->length));
        else if (v->type == TEVL_LIST)
            d += ":" + std::to_string(v->length);
        return d;
    }
};

} // namespace tevltest

#endif
