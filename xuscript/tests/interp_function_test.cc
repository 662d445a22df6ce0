/*
 * interp_function_test.cc - the records of a function body's own variables,
 * which a function's next call takes again: a call sees its declarations
 * as new ones whichever way its body went last time (other branches,
 * other types, names that hide a global in one call and not in the next),
 * never a value an earlier call left, never an object an earlier call made
 * that something else still holds; recursion, calls of other functions in
 * between, failed calls and long bodies included.
 */
#include "interp_fixture.h"

#include <string>

namespace {

using xusctest::expectRun;
using xusctest::InterpTest;
using xusctest::narrow;
using xusctest::RunResult;
using xusctest::TemplateCase;

/* Calls f(k) for k = 0 .. 3 after the definitions, writing each result and
 * ";" (f gives a String, or an Object that writes as one). */
std::u16string fourCalls(const std::u16string &definitions)
{
    const bool object = definitions.find(u"function Object f") != std::u16string::npos;
    return definitions + (object ? u"<% declare Object r %>" : u"<% string r = \"\" %>") +
           u"<% int k = 0 %><% do while k < 4 %><% r = f(k) %><% = r %>;<% set k = k + 1 %>"
           u"<% done %>";
}

class FunctionFrameTest : public InterpTest {
protected:
    /* Each case's definitions through fourCalls, against what it writes. */
    template <size_t N> void expectFourCalls(const std::u16string (&cases)[N][2])
    {
        for (const auto &c : cases) {
            RunResult r = run(fourCalls(c[0]));
            EXPECT_EQ(r.status, XU_OK) << narrow(c[0]) << ": " << narrow(r.errorTag);
            EXPECT_EQ(narrow(r.output), narrow(c[1])) << narrow(c[0]);
        }
    }
};

TEST_F(FunctionFrameTest, FunctionBodyVariablesAreNewInEveryCall)
{
    const std::u16string cases[][2] = {
        /* A local that hides a global in one call only: the calls after it
         * read the global again. */
        {u"<% string t = \"G\" %><% function String f( int k ) %><% if k == 1 %>"
         u"<% string t = \"L\" %><% endif %><% string s = \"\" %><% s.append(t) %>"
         u"<% return s %><% endfunction %>",
         u"G;L;G;G;"},
        /* The same name of another type, as the branch goes. */
        {u"<% function String f( int k ) %><% if k == 1 %><% string v = \"a\" %><% else %>"
         u"<% int v = 2 %><% endif %><% string s = \"\" %><% s.append(v) %><% return s %>"
         u"<% endfunction %>",
         u"2;a;2;2;"},
        /* Declared without a value: nothing of the last call's value. */
        {u"<% function String f( int k ) %><% int c %><% set c = c + k %><% int d = 5 %>"
         u"<% set d = d + c %><% string s = \"\" %><% s.append(c) %><% s.append(d) %>"
         u"<% return s %><% endfunction %>",
         u"05;16;27;38;"},
        /* An object variable: a new object in every call that makes one. */
        {u"<% function String f( int k ) %><% declare ObjectArray a %><% string s = \"\" %>"
         u"<% if k != 2 %><% new a=ObjectArray() %><% call a.add(\"x\") %>"
         u"<% uint n = a.count() %><% s.append(n) %><% else %><% s.append(\"none\") %>"
         u"<% endif %><% return s %><% endfunction %>",
         u"1;1;none;1;"},
        /* An object declared of the class Object, given objects of two
         * classes in turn. */
        {u"<% function String f( int k ) %><% declare Object o %><% if k == 1 %>"
         u"<% new o=ObjectArray() %><% else %><% set o = \"s\" %><% endif %>"
         u"<% string s = \"\" %><% if k == 1 %><% s.append(\"array\") %><% else %>"
         u"<% s.append(o) %><% endif %><% return s %><% endfunction %>",
         u"s;array;s;s;"},
        /* One function calling another in its body, each with locals; the
         * inner one is called from two places. */
        {u"<% function String g( String a ) %><% string s = \"<\" %><% s.append(a) %>"
         u"<% s.append(\">\") %><% return s %><% endfunction %>"
         u"<% function String f( int k ) %><% string s = \"\" %><% string i = \"\" %>"
         u"<% s.append(k) %><% i = g(s) %><% s.append(i) %><% return s %><% endfunction %>"
         u"<% string w = \"\" %><% w = g(\"w\") %><% = w %>;",
         u"<w>;0<0>;1<1>;2<2>;3<3>;"},
    };
    expectFourCalls(cases);
}

/* Objects a body made and handed on stay whole while their holders keep
 * them: each call makes its own. */
TEST_F(InterpTest, ObjectsOfFunctionBodiesOutliveTheirCalls)
{
    RunResult r = run(
        u"<% declare ObjectArray list %><% new list=ObjectArray() %><% string last = \"\" %>"
        u"<% function void f( int k ) %><% string s = \"a\" %><% s.append(k) %>"
        u"<% call list.add(s) %><% set last = s %><% endfunction %>"
        u"<% int k = 0 %><% do while k < 4 %><% call f(k) %><% set k = k + 1 %><% done %>"
        u"<% = list.join(\"|\") %>,<% = last %>");
    EXPECT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), "a0|a1|a2|a3,a3");

    /* The returned String is the caller's; the next call's local is
     * another one. */
    r = run(fourCalls(u"<% string keep = \"\" %><% function String f( int k ) %>"
                      u"<% string s = \"b\" %><% s.append(k) %><% if k == 0 %><% set keep = s %>"
                      u"<% endif %><% return s %><% endfunction %>") +
            u"<% = keep %>");
    EXPECT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), "b0;b1;b2;b3;b0");
}

/* A String that only a body variable (or the variable a call's result
 * replaces) holds may serve the next call's declaration: never one that
 * something else holds, never with the text an earlier call gave it. */
TEST_F(FunctionFrameTest, StringsOfFunctionBodiesServeAgainOnlyWhenNothingElseHoldsThem)
{
    const std::u16string cases[][2] = {
        /* A scratch String changed in every call. */
        {u"<% function String f( int k ) %><% string tmp = \"a\" %><% tmp.append(k) %>"
         u"<% tmp.toUpper() %><% string s = \"<\" %><% s.append(tmp) %><% return s %>"
         u"<% endfunction %>",
         u"<A0;<A1;<A2;<A3;"},
        /* The results go into a list as well: each stays as it was. */
        {u"<% declare ObjectArray list %><% new list=ObjectArray() %>"
         u"<% function String f( int k ) %><% string s = \"b\" %><% s.append(k) %>"
         u"<% if k == 2 %><% call list.add(s) %><% endif %><% return s %><% endfunction %>",
         u"b0;b1;b2;b3;"},
        /* A function that gives back its parameter, which is the variable
         * its result goes to. */
        {u"<% function String f( int k ) %><% string s = \"c\" %><% s.append(k) %>"
         u"<% string t = \"\" %><% t = g(s) %><% return t %><% endfunction %>"
         u"<% function String g( String a ) %><% a.append(\"!\") %><% return a %>"
         u"<% endfunction %>",
         u"c0!;c1!;c2!;c3!;"},
        /* The body variable is declared without text, of another class, or
         * of the class Object with text, in the next call. */
        {u"<% function Object f( int k ) %><% if k == 1 %><% declare ObjectArray s %>"
         u"<% new s=ObjectArray() %><% call s.add(\"x\") %><% string j = \"\" %>"
         u"<% j = s.join(\"\") %><% return j %><% endif %>"
         u"<% if k == 2 %><% declare String s %><% new s=String() %><% call s.append(\"e\") %>"
         u"<% return s %><% endif %><% declare Object s = \"d\" %><% return s %>"
         u"<% endfunction %>",
         u"d;x;e;d;"},
    };
    expectFourCalls(cases);

    /* The replaced Strings the list holds are untouched by later calls. */
    RunResult r = run(u"<% declare ObjectArray list %><% new list=ObjectArray() %>"
                      u"<% function String f( int k ) %><% string s = \"q\" %><% s.append(k) %>"
                      u"<% return s %><% endfunction %><% string r = \"\" %><% int k = 0 %>"
                      u"<% do while k < 4 %><% r = f(k) %><% if k == 1 %><% call list.add(r) %>"
                      u"<% endif %><% set k = k + 1 %><% done %><% = list.join(\"|\") %>,<% = r %>");
    EXPECT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), "q1,q3");
}

/* Recursion, a body longer than what is kept, a call that fails in the
 * body followed by calls that succeed, an argument that no longer fits,
 * and a declaration that fails. */
TEST_F(InterpTest, FunctionBodyVariablesAcrossRecursionLongBodiesAndFailures)
{
    std::u16string many;
    std::u16string sum = u"<% int t = 0 %>";
    for (int i = 0; i < 20; ++i) {
        std::u16string n = u"v" + xutest::wide(std::to_string(i));
        many += u"<% int " + n + u" = " + xutest::wide(std::to_string(i)) + u" %>";
        sum += u"<% set t = t + " + n + u" %>";
    }
    const TemplateCase cases[] = {
        {"recursion",
         u"<% function int f( int k ) %><% int m = 0 %><% int below = 0 %><% if k > 0 %>"
         u"<% set m = k - 1 %><% below = f(m) %><% endif %><% set m = below + k %>"
         u"<% return m %><% endfunction %>"
         u"<% int k = 0 %><% int r = 0 %><% do while k < 4 %><% r = f(k) %><% = r %>;"
         u"<% set k = k + 1 %><% done %>",
         XU_OK, u"0;1;3;6;", nullptr},
        {"twenty locals", nullptr, XU_OK, u"190;191;192;193;", nullptr},
        {"abort in the body",
         u"<% function String f( int k ) %><% string s = \"\" %><% int m = 0 %><% set m = k %>"
         u"<% if k == 1 %><% abort \"stop\" %><% endif %><% string u = \"u\" %>"
         u"<% s.append(m) %><% s.append(u) %><% return s %><% endfunction %>"
         u"<% int k = 0 %><% string r = \"\" %><% do while k < 4 %><% try %><% r = f(k) %>"
         u"<% = r %><% catch e %>[<% = e %>]<% endtry %>;<% set k = k + 1 %><% done %>",
         XU_OK, u"0u;[stop];2u;3u;", nullptr},
        {"an argument of another type after calls that fit",
         u"<% function String f( int k ) %><% string s = \"f\" %><% s.append(k) %><% return s %>"
         u"<% endfunction %><% int k = 0 %><% string w = \"w\" %><% string r = \"\" %>"
         u"<% do while k < 2 %><% r = f(k) %><% = r %>;<% set k = k + 1 %><% done %>"
         u"<% r = f(w) %><% = r %>",
         SCRIPT_CALL_UNKNOWNMETHOD, u"f0;f1;", nullptr},
        {"a declaration that fails ends the run",
         u"<% function String f( int k ) %><% string s = \"\" %><% if k == 2 %>"
         u"<% declare ObjectArray bad = \"x\" %><% endif %><% int m = 0 %><% set m = k %><% s.append(m) %>"
         u"<% return s %><% endfunction %>"
         u"<% int k = 0 %><% string r = \"\" %><% do while k < 4 %><% r = f(k) %><% = r %>;"
         u"<% set k = k + 1 %><% done %>",
         SCRIPT_TYPE_MISMATCH, u"0;1;", nullptr},
    };
    for (const TemplateCase &c : cases) {
        std::u16string source;
        if (c.source != nullptr)
            source = c.source;
        else
            source = u"<% function int f( int k ) %>" + many + sum +
                     u"<% set t = t + k %><% return t %><% endfunction %>"
                     u"<% int k = 0 %><% int r = 0 %><% do while k < 4 %><% r = f(k) %>"
                     u"<% = r %>;<% set k = k + 1 %><% done %>";
        expectRun(run(source), c);
    }
}

} // namespace
