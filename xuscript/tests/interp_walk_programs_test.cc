/*
 * interp_walk_programs_test.cc - generated templates that walk enumerations,
 * each run with the calls its statements keep and again with every call
 * going the whole way: both runs must write, end and name the failing
 * statement alike. The programs mix walk loops (whose first statement may
 * write the walked enumeration's item or another's) with restarts, new
 * enumerations, changed arrays, items that are no Strings, breaks,
 * continues, nested walks and walks in functions; a host step now and then
 * changes a variable or an engine routine between two texts.
 *
 * XU_WALK_SEEDS sets how many programs run (default 300).
 */
#include "interp.h"
#include "interp_fixture.h"
#include "objects.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using xusctest::InterpDirectTest;
using xusctest::narrow;
using xusctest::RunResult;

class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9e3779b97f4a7c15ULL + 1) {}
    uint64_t next()
    {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    template <class T> const T &pick(const std::vector<T> &v) { return v[static_cast<size_t>(below(static_cast<int>(v.size())))]; }

private:
    uint64_t s_;
};

const std::vector<std::string> kEnumerations = {"e", "f"};
const std::vector<std::string> kArrays = {"list", "other", "mixed", "empty"};

class WalkWriter {
public:
    explicit WalkWriter(uint64_t seed) : r_(seed) {}

    std::string program()
    {
        std::string out =
            "<% declare ObjectArray list %><% new list=ObjectArray() %>"
            "<% call list.add(\"a\") %><% call list.add(\"b\") %><% call list.add(\"c\") %>"
            "<% declare ObjectArray other %><% new other=ObjectArray() %>"
            "<% call other.add(\"x\") %><% call other.add(\"y\") %><% call other.add(\"z\") %>"
            "<% call other.add(\"w\") %>"
            "<% declare ObjectArray mixed %><% new mixed=ObjectArray() %>"
            "<% call mixed.add(\"m\") %><% call mixed.add(7) %><% call mixed.add(\"n\") %>"
            "<% declare ObjectArray empty %><% new empty=ObjectArray() %>"
            "<% declare ObjectEnumeration e = list.items() %>"
            "<% declare ObjectEnumeration f = other.items() %><% int n = 0 %>";
        if (r_.chance(30))
            out += "<% function void walkAll( ObjectEnumeration w ) %>"
                   "<% do while w.hasMoreItems() %><% = w.nextObject() %>,<% done %>|"
                   "<% endfunction %>";
        for (int i = 0, count = 2 + r_.below(5); i < count; ++i)
            out += statement(0, false);
        return out;
    }

private:
    std::string statement(int depth, bool inLoop)
    {
        const std::string &v = r_.pick(kEnumerations);
        switch (r_.below(depth < 2 ? 12 : 9)) {
        case 0:
            return "<% call " + v + ".restart() %>";
        case 1:
            return "<% " + v + " = " + r_.pick(kArrays) + ".items() %>";
        case 2:
            return "<% set n = n + 1 %>";
        case 3:
            return r_.chance(50) ? "<% call " + r_.pick(kArrays) + ".add(\"s\") %>"
                                 : "<% call " + r_.pick(kArrays) + ".removeAll() %>";
        case 4:
            return r_.chance(50) ? "-" : "<% = " + v + ".nextObject() %>;";
        case 5:
            if (inLoop)
                return "<% if n > " + std::to_string(r_.below(6)) + " %><% " +
                       (r_.chance(50) ? "break" : "continue") + " %><% endif %>";
            return "<% if n == " + std::to_string(r_.below(4)) + " %>=<% endif %>";
        case 6:
            return "<% call walkAll(" + v + ") %>";
        case 7:
            return "<% if " + v + ".hasMoreItems() %>+<% else %>0<% endif %>";
        case 8:
            return "<% set n = 0 %>";
        default:
            return walk(depth);
        }
    }

    /* A walk loop: its first statement writes an item, mostly of the
     * enumeration the loop asks. */
    std::string walk(int depth)
    {
        const std::string &v = r_.pick(kEnumerations);
        const std::string &w = r_.chance(80) ? v : r_.pick(kEnumerations);
        std::string s = "<% do while " + v + ".hasMoreItems() %><% = " + w + ".nextObject() %>";
        if (r_.chance(70))
            s += r_.chance(50) ? "\n" : ",";
        for (int i = 0, count = r_.below(3); i < count; ++i)
            s += statement(depth + 1, true);
        return s + "<% done %>";
    }

    Rng r_;
};

std::u16string wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }

XUStatus wholeWayCall(XUScriptContext *context, XUString *method, XUString *arguments, int count,
                      char resultType, XUString *resultClass, cVal *result)
{
    return callMethod(context, method, arguments, count, resultType, resultClass, result);
}

/* What a host may do between two texts. */
void hostStep(XUScriptContext *context, int what)
{
    XUString e = xuscTextView(u"e", 1);
    switch (what) {
    case 0: {
        XUString method = xuscTextView(u"other.items", 11);
        context->callIntoVariable(context, &method, nullptr, 0, &e);
        break;
    }
    case 1:
        context->removeVariableNamed(context, &e);
        break;
    default: {
        XUString method = xuscTextView(u"e.restart", 9);
        cVal result{};
        context->scriptEngine.callMethod(context, &method, nullptr, 0, C_VOID, nullptr, &result);
        break;
    }
    }
}

TEST_F(InterpDirectTest, GeneratedWalksWriteWhatTheWholeWayWrites)
{
    const char *env = std::getenv("XU_WALK_SEEDS");
    const uint64_t seeds = env != nullptr ? std::strtoull(env, nullptr, 10) : 300;
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
        const std::u16string source = wide(WalkWriter(seed).program());
        /* Every third program meets a host step at one text. */
        const int stepAt = seed % 3 == 0 ? static_cast<int>(seed % 7) + 1 : -1;
        const int what = static_cast<int>(seed / 3 % 3);
        RunResult runs[2];
        for (int way = 0; way < 2; ++way) {
            runs[way] = xusctest::runTemplate(context, source, 400, [this, stepAt, what](int texts) {
                if (texts == stepAt)
                    hostStep(context, what);
            });
            context->scriptEngine.callMethod = wholeWayCall;
        }
        context->scriptEngine.callMethod = callMethod;
        ASSERT_EQ(runs[0].parseStatus, XU_OK) << "seed " << seed << ": " << narrow(source);
        EXPECT_EQ(runs[0].status, runs[1].status) << "seed " << seed << ": " << narrow(source);
        EXPECT_EQ(narrow(runs[0].output), narrow(runs[1].output)) << "seed " << seed << ": " << narrow(source);
        EXPECT_EQ(narrow(runs[0].errorTag), narrow(runs[1].errorTag)) << "seed " << seed << ": " << narrow(source);
        EXPECT_EQ(runs[0].texts, runs[1].texts) << "seed " << seed;
    }
}

} // namespace
