/*
 * interp_prepared_test.cc - what the interpreter keeps between passes and
 * must never let show: the index of the global variables (long lists,
 * shadowing, removal, variables a host links in directly), the row a call
 * statement found (receivers and arguments whose class changes between
 * passes, quoted texts, results checked on every pass), the class and
 * constructor a "new" statement found, literals parsed once (also when
 * they never parse, and when the list runs again), one list run by two
 * contexts at once, and numbers written without a String in between.
 */
#include "interp_fixture.h"
#include "objects.h"
#include "packages.h"

#include <string>
#include <thread>
#include <vector>

namespace {

using xusctest::InterpDirectTest;
using xusctest::InterpTest;
using xusctest::narrow;
using xusctest::RunResult;

/* Declarations of v0 ... v<n-1>, each holding its number: enough globals
 * for the index to be built. */
std::u16string manyGlobals(int n)
{
    std::u16string t;
    for (int i = 0; i < n; ++i) {
        std::string digits = std::to_string(i);
        std::u16string k(digits.begin(), digits.end());
        t += u"<% int v" + k + u" = " + k + u" %>";
    }
    return t;
}

TEST_F(InterpTest, ManyGlobalsAreFoundShadowedAndRemoved)
{
    RunResult r = run(manyGlobals(40) +
                      u"<% function int twice( int v3 ) %><% int r = 0 %>"
                      u"<% set r = v3 * 2 %><% return r %><% endfunction %>"
                      u"<% int x = 0 %><% x = twice(v7) %><% = x %>,<% = v3 %>,<% = v39 %>;"
                      u"<% int k = 0 %><% do while k < 3 %>"
                      u"<% try %><% abort \"boom\" %><% catch e %><% = e %><% endtry %>"
                      u"<% set k = k + 1 %><% done %>"
                      u"<% int v40 = 40 %><% = v40 %><% = e %>");
    EXPECT_EQ(r.status, SCRIPT_UNKNOWNVARIABLE) << "the catch variable went with endtry";
    EXPECT_EQ(narrow(r.output), "14,3,39;boomboomboom40");
    EXPECT_EQ(narrow(r.errorTag), "= e");

    /* A second declaration of a name among many is refused. */
    r = run(manyGlobals(30) + u"<% int v17 = 1 %>");
    EXPECT_EQ(r.status, SCRIPT_VARIABLEEXISTS);
}

class PreparedDirectTest : public InterpDirectTest {
protected:
    void declareValue(const char16_t *name, XUScriptInteger value)
    {
        XUString n = view(name);
        cVal v{};
        v.intValue = value;
        ASSERT_EQ(context->declareVariable(context, &n, C_INTEGER, v, TRUE), XU_OK);
    }
};

TEST_F(PreparedDirectTest, VariablesAHostLinksOrRemovesAreSeen)
{
    for (int i = 0; i < 40; ++i) {
        std::string name = "h" + std::to_string(i);
        declareValue(std::u16string(name.begin(), name.end()).c_str(), i);
    }
    EXPECT_EQ(narrow(run(u"<% = h5 %>,<% = h39 %>").output), "5,39");

    /* Linked in by hand in the middle of a run, past the engine: the
     * newest of a name wins from the next statement on. */
    XUString source = view(u"<% = h5 %>|<% = h5 %>");
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    ASSERT_EQ(context->beginRun(context, list), XU_OK);
    std::u16string texts;
    XUString *out = nullptr;
    ASSERT_EQ(context->runStatements(context, &out), XU_OK);
    ASSERT_NE(out, nullptr);
    texts += text(out);
    out->extHandle->stringDestroy(out);
    XUString name = view(u"h5");
    cVal v{};
    v.intValue = 500;
    XUStatus status = XU_OK;
    VariableInfo *shadow = engineNewVariable(context, &name, C_INTEGER, v, TRUE, &status);
    ASSERT_NE(shadow, nullptr);
    shadow->next = context->variables;
    context->variables = shadow;
    while (context->runStatements(context, &out) == XU_OK && out != nullptr) {
        texts += text(out);
        out->extHandle->stringDestroy(out);
    }
    EXPECT_EQ(narrow(texts), "5|500");
    context->endRun(context);
    context->freeStatements(context, list);

    /* Removed through the slot: the older one shows again, then none. */
    context->removeVariable(context, shadow);
    EXPECT_EQ(narrow(run(u"<% = h5 %>").output), "5");
    XUString gone = view(u"h5");
    context->removeVariableNamed(context, &gone);
    RunResult r = run(u"<% = h5 %>");
    EXPECT_EQ(r.status, SCRIPT_UNKNOWNVARIABLE);
    EXPECT_EQ(narrow(run(u"<% = h4 %>,<% = h6 %>").output), "4,6");
}

TEST_F(InterpTest, ACallStatementFollowsItsReceiverAndArgumentsFromPassToPass)
{
    /* The receiver's class changes: each pass calls its own class's row. */
    RunResult r = run(u"<% declare Object x %><% int k = 0 %><% do while k < 2 %>"
                      u"<% if k == 0 %><% set x = \"ab\" %><% else %><% new x=ObjectArray() %>"
                      u"<% endif %>[<% = x.toString() %>]<% set k = k + 1 %><% done %>");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output).rfind("[ab][ObjectArray@", 0), 0u) << narrow(r.output);

    /* Arguments whose types stay: each pass reads their current values. */
    r = run(u"<% string s = \"\" %><% string t = \"x\" %><% int k = 0 %><% do while k < 3 %>"
            u"<% call s.append(k) %><% call s.append(-1) %><% call s.append(t) %>"
            u"<% call t.append(k) %><% set k = k + 1 %><% done %><% = s %>");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "0-1x1-1x02-1x01");

    /* An argument's class changes: the second pass has no row to call. */
    r = run(u"<% string s = \"\" %><% declare Object v %><% int k = 0 %>"
            u"<% do while k < 2 %><% if k == 0 %><% set v = \"a\" %><% else %>"
            u"<% new v=ObjectArray() %><% endif %><% call s.append(v) %><% = s %>;"
            u"<% set k = k + 1 %><% done %>");
    EXPECT_EQ(r.status, SCRIPT_CALL_UNKNOWNMETHOD);
    EXPECT_EQ(narrow(r.output), "a;");

    /* A row that answers Object for a String: its result is checked on
     * every pass. */
    r = run(u"<% declare ObjectArray list %><% new list=ObjectArray() %>"
            u"<% call list.add(\"a\") %><% call list.add(5) %>"
            u"<% declare ObjectEnumeration e = list.items() %>"
            u"<% do while e.hasMoreItems() %><% = e.nextObject() %>;<% done %>");
    EXPECT_EQ(r.status, SCRIPT_TYPE_MISMATCH);
    EXPECT_EQ(narrow(r.output), "a;");
}

/* A call with arguments goes straight to its kept row only from its third
 * pass on: each case changes what the row was kept for after that. */
TEST_F(InterpTest, ACallWithArgumentsRechecksItsKeptRowOnEveryPass)
{
    struct Case {
        const char16_t *text;
        XUStatus status;
        const char *output;
    } cases[] = {
        /* The receiver becomes an object of another class. */
        {u"<% declare Object x %><% set x = \"\" %><% int k = 0 %><% do while k < 5 %>"
         u"<% if k == 3 %><% new x=ObjectArray() %><% endif %><% call x.append(k) %>"
         u"<% = x %>;<% set k = k + 1 %><% done %>",
         SCRIPT_CALL_UNKNOWNMETHOD, "0;01;012;"},
        /* An argument's object becomes one of another class. */
        {u"<% string s = \"\" %><% declare Object v %><% set v = \"a\" %><% int k = 0 %>"
         u"<% do while k < 5 %><% if k == 3 %><% new v=ObjectArray() %><% endif %>"
         u"<% call s.append(v) %><% = s %>;<% set k = k + 1 %><% done %>",
         SCRIPT_CALL_UNKNOWNMETHOD, "a;aa;aaa;"},
        /* Arguments read afresh in each call's own frame, a literal beside
         * them, and the receiver a new local each time. */
        {u"<% function String label( String name, int n ) %><% string s = \"<\" %>"
         u"<% s.append(name) %><% s.append(n) %><% s.append(-7) %><% return s %>"
         u"<% endfunction %><% int k = 0 %><% string t = \"\" %><% string w = \"w\" %>"
         u"<% do while k < 4 %><% t = label(w, k) %><% = t %>;<% call w.append(k) %>"
         u"<% set k = k + 1 %><% done %>",
         XU_OK, "<w0-7;<w01-7;<w012-7;<w0123-7;"},
        /* A quoted text beside a variable: a new String on every pass. */
        {u"<% string s = \"cccc\" %><% uint p = 0U %><% uint r = 0U %><% int k = 0 %>"
         u"<% do while k < 4 %><% r = s.indexOf(p, \"c\") %><% = r %>;<% set p = r + 1U %>"
         u"<% set k = k + 1 %><% done %>",
         XU_OK, "0;1;2;3;"},
        /* Each pass's String is its own: changing the first leaves the
         * others. */
        {u"<% declare ObjectArray list %><% new list=ObjectArray() %><% int k = 0 %>"
         u"<% do while k < 4 %><% call list.add(\"a\") %><% set k = k + 1 %><% done %>"
         u"<% declare String first %><% first = list.firstObject() %>"
         u"<% call first.append(\"x\") %><% declare ObjectEnumeration e = list.items() %>"
         u"<% do while e.hasMoreItems() %><% = e.nextObject() %>,<% done %>",
         XU_OK, "ax,a,a,a,"},
        /* The receiver changes class beside a quoted text. */
        {u"<% declare Object x %><% set x = \"\" %><% int k = 0 %><% do while k < 5 %>"
         u"<% if k == 3 %><% new x=ObjectArray() %><% endif %><% call x.append(\"q\") %>"
         u"<% = x %>;<% set k = k + 1 %><% done %>",
         SCRIPT_CALL_UNKNOWNMETHOD, "q;qq;qqq;"},
    };
    for (const Case &c : cases) {
        RunResult r = run(c.text);
        EXPECT_EQ(r.status, c.status) << narrow(c.text) << " " << narrow(r.errorTag);
        EXPECT_EQ(narrow(r.output), c.output) << narrow(c.text);
    }

}

/* An argument variable the host removes and declares again with another
 * type between runs of one list: the call's third run went straight to
 * the kept row. */
TEST_F(PreparedDirectTest, ACallSeesAnArgumentVariableDeclaredAgain)
{
    declareValue(u"v", 4);
    XUString source = view(u"<% string s = \"<\" %><% call s.append(v) %><% = s %>;");
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    XUStatus status = XU_OK;
    for (int pass = 0; pass < 3; ++pass)
        EXPECT_EQ(narrow(xusctest::runList(context, list, &status)), "<4;") << pass;
    XUString v = view(u"v");
    context->removeVariableNamed(context, &v);
    cVal d{};
    d.doubleValue = 2.5;
    ASSERT_EQ(context->declareVariable(context, &v, C_DOUBLE, d, TRUE), XU_OK);
    EXPECT_EQ(narrow(xusctest::runList(context, list, &status)), "<2.5;");
    EXPECT_EQ(status, XU_OK);
    context->freeStatements(context, list);
}

/* A script-function call statement finds its function again for each
 * pass's argument and result types: overloads by argument and by result. */
TEST_F(InterpTest, AFunctionCallFollowsItsArgumentAndResultTypes)
{
    const std::u16string functions =
        u"<% function String f( String a ) %><% string s = \"S\" %><% s.append(a) %>"
        u"<% return s %><% endfunction %>"
        u"<% function String f( ObjectArray a ) %><% string s = \"A\" %><% return s %>"
        u"<% endfunction %>"
        u"<% function Object f( String a ) %><% declare ObjectArray o %>"
        u"<% new o=ObjectArray() %><% return o %><% endfunction %>";
    RunResult r = run(functions +
                      u"<% declare Object v %><% string t = \"\" %><% int k = 0 %>"
                      u"<% do while k < 3 %><% if k == 1 %><% new v=ObjectArray() %><% else %>"
                      u"<% set v = \"x\" %><% endif %><% t = f(v) %><% = t %>;"
                      u"<% set k = k + 1 %><% done %>");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "Sx;A;Sx;");

    /* The result variable's class changes: Object, then String. */
    r = run(functions + u"<% declare Object v %><% int k = 0 %><% do while k < 2 %>"
                        u"<% if k == 1 %><% new v=String() %><% endif %><% v = f(\"q\") %>"
                        u"<% if k == 1 %><% = v %><% endif %><% set k = k + 1 %><% done %>");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "Sq");
}

/* A function's next call takes over the records (and a quoted argument's
 * String) its last call left: never while they are in use, never for
 * another function, and never so that a call sees what an earlier one did
 * to its parameters. */
TEST_F(InterpTest, FunctionCallsNeverSeeTheParametersOfEarlierCalls)
{
    /* Recursion: the inner calls need records of their own; each call
     * changes its String parameter after using it. */
    RunResult r = run(u"<% function String down( String tag, int n ) %><% string s = \"\" %>"
                      u"<% s.append(tag) %><% s.append(n) %><% if n > 0 %><% int m = 0 %>"
                      u"<% set m = n - 1 %><% string inner = \"\" %><% inner = down(\"y\", m) %>"
                      u"<% s.append(inner) %><% endif %><% call tag.append(\"!\") %>"
                      u"<% set n = 99 %><% return s %><% endfunction %>"
                      u"<% int k = 0 %><% string t = \"\" %><% do while k < 4 %>"
                      u"<% t = down(\"x\", k) %><% = t %>;<% set k = k + 1 %><% done %>");
    EXPECT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), "x0;x1y0;x2y1y0;x3y2y1y0;");

    /* A String parameter that something else holds when the call returns
     * stays that holder's: later calls get Strings of their own. */
    r = run(u"<% string keep = \"\" %><% declare ObjectArray list %><% new list=ObjectArray() %>"
            u"<% function void hold( String a, int k ) %><% call a.append(k) %>"
            u"<% if k == 0 %><% set keep = a %><% endif %><% if k == 1 %><% call list.add(a) %>"
            u"<% endif %><% endfunction %>"
            u"<% int k = 0 %><% do while k < 4 %><% call hold(\"q\", k) %><% set k = k + 1 %>"
            u"<% done %><% = keep %>,<% = list.join(\"|\") %>");
    EXPECT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), "q0,q1");

    /* Two functions in turn, with the same number of parameters of other
     * names and types, and one whose argument changes type. */
    r = run(u"<% function String g( String a, int n ) %><% string s = \"g\" %><% s.append(a) %>"
            u"<% s.append(n) %><% return s %><% endfunction %>"
            u"<% function String h( int a, String n ) %><% string s = \"h\" %><% s.append(a) %>"
            u"<% s.append(n) %><% return s %><% endfunction %>"
            u"<% function String h( String a, String n ) %><% string s = \"H\" %><% s.append(a) %>"
            u"<% s.append(n) %><% return s %><% endfunction %>"
            u"<% int k = 0 %><% string t = \"\" %><% string w = \"w\" %><% do while k < 3 %>"
            u"<% t = g(\"a\", k) %><% = t %>,<% t = h(k, \"b\") %><% = t %>,"
            u"<% t = h(w, \"c\") %><% = t %>,<% t = h(\"d\", w) %><% = t %>;"
            u"<% set k = k + 1 %><% done %>");
    EXPECT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), "ga0,h0b,Hwc,Hdw;ga1,h1b,Hwc,Hdw;ga2,h2b,Hwc,Hdw;");
}

/* Calls that fail part of the way, in the body or in binding, leave the
 * next call (and the next run of the list) as if none had been made. */
TEST_F(InterpTest, FunctionCallsAfterOnesThatFailedStartAfresh)
{
    const std::u16string f =
        u"<% function String f( String a, int n ) %><% string s = \"\" %><% s.append(a) %>"
        u"<% if n == 1 %><% abort \"stop\" %><% endif %><% s.append(n) %><% return s %>"
        u"<% endfunction %>";
    RunResult r = run(f + u"<% int k = 0 %><% string t = \"\" %><% do while k < 3 %><% try %>"
                          u"<% t = f(\"a\", k) %><% = t %><% catch e %>[<% = e %>]<% endtry %>;"
                          u"<% set k = k + 1 %><% done %>");
    EXPECT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), "a0;[stop];a2;");

    /* An argument that is not there fails the call before the body. */
    r = run(f + u"<% string t = \"\" %><% t = f(\"a\", 0) %><% = t %>;<% try %>"
                u"<% t = f(\"b\", nosuch) %><% catch e %>[<% = e %>]<% endtry %>"
                u"<% t = f(\"c\", 2) %><% = t %>");
    EXPECT_EQ(narrow(r.output), "a0;");
    EXPECT_EQ(r.status, SCRIPT_CALL_UNKNOWNPARAMETER);

    /* A run that stops inside the body; the list runs again in the same
     * context, twice. */
    const std::u16string text = f + u"<% string t = \"\" %><% t = f(\"a\", 0) %><% = t %>;"
                                    u"<% t = f(\"b\", 1) %><% = t %>";
    XUString source = view(text.c_str());
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    for (int pass = 0; pass < 2; ++pass) {
        XUStatus status = XU_OK;
        EXPECT_EQ(narrow(xusctest::runList(context, list, &status)), "a0;") << "run " << pass;
        EXPECT_EQ(status, SCRIPT_ABORT) << "run " << pass;
        EXPECT_EQ(context->functionFrames, nullptr);
    }
    context->freeStatements(context, list);
}

TEST_F(InterpTest, LiteralsKeepTheirMeaningAcrossPassesAndRuns)
{
    XUString source = view(u"<% int i = 0 %><% do while i < 3 %><% = i %><% set i = i + 1 %><% done %>"
                           u"<% if i == 3 %>!<% endif %><% double d = 0.5 %><% set d = 2 * d %>"
                           u"<% = d %><% set i = i + 99999999999999999999 %>");
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    for (int pass = 0; pass < 2; ++pass) {
        XUStatus status = XU_OK;
        EXPECT_EQ(narrow(xusctest::runList(context, list, &status)), "012!1") << "run " << pass;
        EXPECT_EQ(status, SCRIPT_BADVALUE) << "a literal that does not parse fails every run";
    }
    context->freeStatements(context, list);
}

/* A set or condition of one variable and one number keeps its literal, but
 * takes the variable's type and value afresh on every pass: sums wrap,
 * and a variable that turns double or unsigned is computed and compared as
 * such. */
TEST_F(InterpTest, OneVariableAndANumberFollowTheVariableFromPassToPass)
{
    RunResult r = run(u"<% int x = 9223372036854775806 %><% int k = 0 %><% double y = 0.5 %>"
                      u"<% uint u = 3U %><% do while k < 5 %><% set x = x + 1 %><% = x %>,"
                      u"<% if x < 2 %>lt<% endif %><% if u >= 4 %>ge<% endif %><% set u = u * 2 %>"
                      u"<% if k == 1 %><% set x = y %><% endif %>"
                      u"<% if k == 3 %><% set x = u %><% endif %><% set k = k + 1 %>;<% done %>"
                      u"<% set x = x - 9 %><% = x %>|<% set x = k * 3 %><% = x %>"
                      u"<% do while nosuch < 1 %><% done %>");
    EXPECT_EQ(narrow(r.output), "9223372036854775807,;-9223372036854775808,ltge;1.5,ltge;2.5,ge;"
                                "49,ge;40|15");
    EXPECT_EQ(r.status, SCRIPT_UNKNOWNVARIABLE);
    EXPECT_EQ(narrow(r.errorTag), "do while nosuch < 1");
}

/* A loop's condition that fails at its done, its variable removed by the
 * host between texts: the run stops there, naming the loop's opening
 * statement. */
TEST_F(InterpTest, ALoopConditionFailingAtItsDoneNamesTheLoop)
{
    for (const char16_t *loop : {u"do while k < 5", u"do while 5 > k"}) {
        RunResult r = xusctest::runTemplate(
            context,
            std::u16string(u"<% int k = 0 %><% ") + loop +
                u" %><% set k = k + 1 %><% = k %>;<% done %>.",
            100, [this](int texts) {
                if (texts == 4) {
                    XUString name = xuscTextView(u"k", 1);
                    context->removeVariableNamed(context, &name);
                }
            });
        EXPECT_EQ(narrow(r.output), "1;2;") << narrow(loop);
        EXPECT_EQ(r.status, SCRIPT_UNKNOWNVARIABLE) << narrow(loop);
        EXPECT_EQ(narrow(r.errorTag), narrow(loop)) << narrow(loop);
    }
}

/* Two contexts run one list at the same time: each gets its own output
 * on every pass, whichever of them keeps what the statements worked out. */
TEST_F(InterpTest, OneListRunsInTwoContextsAtOnce)
{
    XUString source = view(u"<% function String tag( int n ) %><% string s = \"#\" %>"
                           u"<% s.append(n) %><% return s %><% endfunction %>"
                           u"<% int i = 0 %><% string t = \"\" %><% do while i < 200 %>"
                           u"<% t = tag(i) %><% = t %>,<% set i = i + 1 %><% done %>");
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    std::string expected;
    for (int i = 0; i < 200; ++i)
        expected += "#" + std::to_string(i) + ",";

    XUScriptContext *other = newContext();
    ASSERT_NE(other, nullptr);
    std::vector<std::string> got(2);
    auto runs = [&](XUScriptContext *c, std::string *out) {
        for (int pass = 0; pass < 10; ++pass)
            *out += narrow(xusctest::runList(c, list)) + "|";
    };
    std::thread first(runs, context, &got[0]);
    std::thread second(runs, other, &got[1]);
    first.join();
    second.join();
    std::string wanted;
    for (int pass = 0; pass < 10; ++pass)
        wanted += expected + "|";
    EXPECT_EQ(got[0], wanted);
    EXPECT_EQ(got[1], wanted);
    context->freeStatements(context, list);
    other->destroyContext(other);
}

TEST_F(InterpTest, NumbersWriteWhatTheirToStringWrites)
{
    RunResult r = run(u"<% int a = -9223372036854775807 %><% uint b = 18446744073709551615U %>"
                      u"<% double c = -0.125 %><% double d = 1e+300D %>"
                      u"<% = a %>|<% = Number.toString(a) %>;<% = b %>|<% = Number.toString(b) %>;"
                      u"<% = c %>|<% = Number.toString(c) %>;<% = d %>|<% = Number.toString(d) %>");
    ASSERT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    std::string out = narrow(r.output);
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find(';', start);
        if (end == std::string::npos)
            end = out.size();
        std::string pair = out.substr(start, end - start);
        size_t bar = pair.find('|');
        ASSERT_NE(bar, std::string::npos) << out;
        EXPECT_EQ(pair.substr(0, bar), pair.substr(bar + 1));
        start = end + 1;
    }
    EXPECT_EQ(out.substr(0, 21), "-9223372036854775807|");
}

TEST_F(InterpTest, ExpressionOperandsAreReadBeforeAnyOperatorRuns)
{
    RunResult r = run(u"<% int x = 0 %><% set x = 1 / 0 + nosuch %>");
    EXPECT_EQ(r.status, SCRIPT_UNKNOWNVARIABLE);
    r = run(u"<% int x = 0 %><% set x = 1 / 0 %>");
    EXPECT_EQ(r.status, SCRIPT_BADVALUE);
    /* More operands than fit on the stack. */
    r = run(u"<% int x = 0 %><% set x = 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 %><% = x %>");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "66");
}

} // namespace

namespace {

/* Every output text of a run, none destroyed before the run is over. */
std::vector<XUString *> keepTexts(XUScriptContext *c, ScriptStatement *list)
{
    std::vector<XUString *> kept;
    EXPECT_EQ(c->beginRun(c, list), XU_OK);
    XUString *out = nullptr;
    while (c->runStatements(c, &out) == XU_OK && out != nullptr)
        kept.push_back(out);
    return kept;
}

} // namespace

/* Output texts are kernel strings the host owns: kept past later texts
 * and the run, changed, retained, destroyed on another thread while the
 * context makes more, each keeps its own text; the next run writes the
 * same. */
TEST_F(InterpDirectTest, OutputTextsStayTheHostsWhateverItDoesWithThem)
{
    const std::u16string longLine(300, u'x');
    const std::u16string template_ =
        u"<% int i = 0 %><% string s = \"str\" %><% do while i < 12 %>line <% = i %>"
        u"|<% = s %>\n<% set i = i + 1 %><% done %>" + longLine + u"<% = \"q\" %>";
    XUString source = view(template_.c_str());
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    std::u16string expected;
    for (int i = 0; i < 12; ++i) {
        std::string n = std::to_string(i);
        expected += u"line " + std::u16string(n.begin(), n.end()) + u"|str\n";
    }
    expected += longLine + u"q";

    std::vector<XUString *> first = keepTexts(context, list);
    context->endRun(context);
    std::u16string written;
    for (XUString *t : first)
        written += text(t);
    EXPECT_EQ(narrow(written), narrow(expected));

    /* Changed and retained texts, then the same list run again while the
     * first run's texts are still out. */
    ASSERT_GE(first.size(), 3u);
    ASSERT_EQ(first[0]->extHandle->stringConcatText(first[0], u" and more", -1, NLScei_XUChar),
              XU_OK);
    EXPECT_EQ(narrow(text(first[0])), "line  and more");
    __atomic_add_fetch(&first[1]->hdr.refCount, 1, __ATOMIC_ACQ_REL);
    std::vector<XUString *> second = keepTexts(context, list);
    context->endRun(context);
    written.clear();
    for (XUString *t : second)
        written += text(t);
    EXPECT_EQ(narrow(written), narrow(expected));
    for (XUString *t : second)
        t->extHandle->stringDestroy(t);

    /* Another context's texts, destroyed on another thread while the
     * context runs again. */
    XUScriptContext *other = newContext();
    ASSERT_NE(other, nullptr);
    std::vector<XUString *> third = keepTexts(other, list);
    other->endRun(other);
    ASSERT_GE(third.size(), 3u);
    EXPECT_EQ(narrow(text(third[2])), "|");
    std::thread elsewhere([&third] {
        for (XUString *t : third)
            t->extHandle->stringDestroy(t);
    });
    std::vector<XUString *> fourth = keepTexts(other, list);
    other->endRun(other);
    elsewhere.join();
    written.clear();
    for (XUString *t : fourth) {
        written += text(t);
        t->extHandle->stringDestroy(t);
    }
    EXPECT_EQ(narrow(written), narrow(expected));
    other->destroyContext(other);

    EXPECT_EQ(narrow(text(first[1])), "0");
    first[1]->extHandle->stringDestroy(first[1]);
    EXPECT_EQ(narrow(text(first[1])), "0") << "one reference is left";
    for (XUString *t : first)
        t->extHandle->stringDestroy(t);
    context->freeStatements(context, list);
}

/* A text destroyed once too often answers an error, as any kernel string
 * does, and its block is not given out twice: the texts made after it
 * keep their own units. */
TEST_F(InterpDirectTest, AnOutputTextDestroyedTwiceLeavesTheNextTextsWhole)
{
    XUString source = view(u"<% int i = 0 %><% do while i < 4 %>t<% = i %><% set i = i + 1 %>"
                           u"<% done %>");
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    ASSERT_EQ(context->beginRun(context, list), XU_OK);
    XUString *first = nullptr;
    ASSERT_EQ(context->runStatements(context, &first), XU_OK);
    ASSERT_NE(first, nullptr);
    XUStringExtension *ext = first->extHandle;
    EXPECT_EQ(ext->stringDestroy(first), XU_OK);
    EXPECT_EQ(ext->stringDestroy(first), XU_ARGERROR);
    std::vector<XUString *> rest;
    XUString *out = nullptr;
    while (context->runStatements(context, &out) == XU_OK && out != nullptr)
        rest.push_back(out);
    context->endRun(context);
    std::u16string written;
    for (XUString *t : rest)
        written += text(t);
    EXPECT_EQ(narrow(written), "0t1t2t3");
    for (XUString *t : rest)
        EXPECT_EQ(t->extHandle->stringDestroy(t), XU_OK);
    context->freeStatements(context, list);
}

/* Integers of every length and sign, at the edges of each width, as
 * std::to_string and Number's own toString write them. */
TEST_F(InterpTest, IntegersOfEveryLengthWriteTheirDigits)
{
    std::string source, expected;
    int count = 0;
    /* A variable of its own per value; steps run after the declaration. */
    auto add = [&](const std::string &type, const std::string &literal, const std::string &steps,
                   const std::string &text) {
        const std::string name = "v" + std::to_string(count++);
        source += "<% " + type + " " + name + " = " + literal + " %>" + steps + "<% = " + name +
                  " %>|<% = Number.toString(" + name + ") %>;";
        expected += text + "|" + text + ";";
    };
    const uint64_t intMost = 9223372036854775807ULL;
    uint64_t power = 1;
    for (int digits = 1; digits <= 20; ++digits) {
        for (uint64_t v : {power, digits < 20 ? power * 10 - 1 : uint64_t{~0ULL}}) {
            const std::string d = std::to_string(v);
            if (v <= intMost) {
                add("int", d, "", d);
                add("int", "-" + d, "", "-" + d);
            }
            add("uint", d + "U", "", d);
        }
        if (digits < 20)
            power *= 10;
    }
    add("int", "0", "", "0");
    add("int", "-9223372036854775807", "<% set v" + std::to_string(count) + " = v" +
                                           std::to_string(count) + " - 1 %>",
        "-9223372036854775808");
    RunResult r = run(std::u16string(source.begin(), source.end()));
    ASSERT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), expected);
}

/* Texts still out when their context goes: each stays readable and is
 * freed by its last release, here on other threads while the context is
 * destroyed. */
TEST_F(InterpDirectTest, OutputTextsOutliveTheirContext)
{
    XUString source = view(u"<% int i = 0 %><% do while i < 6 %>t<% = i %><% set i = i + 1 %>"
                           u"<% done %>");
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    for (int round = 0; round < 20; ++round) {
        XUScriptContext *other = newContext();
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(other->beginRun(other, list), XU_OK);
        std::vector<XUString *> kept;
        XUString *out = nullptr;
        /* Some given back at once, so that their blocks are used again. */
        for (int n = 0; other->runStatements(other, &out) == XU_OK && out != nullptr; ++n) {
            if (n % 3 == 0)
                out->extHandle->stringDestroy(out);
            else
                kept.push_back(out);
        }
        other->endRun(other);
        ASSERT_EQ(kept.size(), 8u);
        std::thread elsewhere([&kept] {
            for (size_t k = 0; k < kept.size(); k += 2)
                kept[k]->extHandle->stringDestroy(kept[k]);
        });
        other->destroyContext(other);
        elsewhere.join();
        std::string left;
        for (size_t k = 1; k < kept.size(); k += 2) {
            left += narrow(text(kept[k]));
            kept[k]->extHandle->stringDestroy(kept[k]);
        }
        EXPECT_EQ(left, "t2t5");
    }
    context->freeStatements(context, list);
}
namespace {

/* A parameter of a class from a package the run declared: the list runs
 * again after the package went with the end of the last run. */
TEST_F(InterpDirectTest, ParametersOfAPackagesClassAcrossItsRelease)
{
    const std::u16string text =
        u"<% package xuscript.web %><% function String at( HTMLDocument d, String tag ) %>"
        u"<% string s = \"\" %><% uint i = d.indexOfTag(tag, 0U) %><% s.append(i) %>"
        u"<% return s %><% endfunction %><% declare HTMLDocument d %>"
        u"<% new d=HTMLDocument(\"<p>a</p><b>x</b>\", 25U) %><% string t = \"\" %>"
        u"<% int k = 0 %><% do while k < 3 %><% t = at(d, \"b\") %><% = t %>;"
        u"<% t = at(d, \"p\") %><% = t %>;<% set k = k + 1 %><% done %>";
    XUString source = view(text.c_str());
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    for (int pass = 0; pass < 3; ++pass) {
        XUStatus status = XU_OK;
        EXPECT_EQ(narrow(xusctest::runList(context, list, &status)), "8;0;8;0;8;0;")
            << "run " << pass;
        EXPECT_EQ(status, XU_OK) << "run " << pass;
    }
    context->freeStatements(context, list);
}

/* ------------------------------------ two classes of one short name */

int madeByFirst = 0;
int madeBySecond = 0;

XUStatus makeFirst(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    ++madeByFirst;
    return XU_OK;
}

XUStatus makeSecond(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    ++madeBySecond;
    return XU_OK;
}

XUScriptFunction firstMakerRows[] = {{XUScriptConstructorName, u"()v", makeFirst}};
XUScriptFunction secondMakerRows[] = {{XUScriptConstructorName, u"()v", makeSecond}};
XUScriptClass firstMaker = {u"Maker", nullptr, nullptr, 0, nullptr, 0, firstMakerRows, 1,
                            nullptr, 0, static_cast<int32_t>(sizeof(XUScriptObject)),
                            u"XUScriptObject", nullptr};
XUScriptClass secondMaker = {u"Maker", nullptr, nullptr, 0, nullptr, 0, secondMakerRows, 1,
                             nullptr, 0, static_cast<int32_t>(sizeof(XUScriptObject)),
                             u"XUScriptObject", nullptr};
XUScriptClass *firstMakerClasses[] = {&firstMaker, nullptr};
XUScriptClass *secondMakerClasses[] = {&secondMaker, nullptr};
XUScriptPackage firstMakerPackage = {u"interp.first", firstMakerClasses, nullptr, nullptr, FALSE,
                                     nullptr, 0, nullptr};
XUScriptPackage secondMakerPackage = {u"interp.second", secondMakerClasses, nullptr, nullptr,
                                      FALSE, nullptr, 0, nullptr};

/* The same "new" statements run again after the context's packages
 * changed: each run makes the class the name names then. */
TEST_F(InterpDirectTest, ANewStatementMakesTheClassItsNameNamesOnEveryRun)
{
    madeByFirst = madeBySecond = 0;
    ASSERT_EQ(contextAddPackageNode(context, &firstMakerPackage), XU_OK);
    const std::u16string text = u"<% declare Object m %><% int k = 0 %><% do while k < 3 %>"
                                u"<% new m=Maker() %><% set k = k + 1 %><% done %>";
    XUString source = view(text.c_str());
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    auto runOnce = [&] {
        XUStatus status = XU_OK;
        xusctest::runList(context, list, &status);
        return status;
    };

    EXPECT_EQ(runOnce(), XU_OK);
    EXPECT_EQ(madeByFirst, 3);
    /* The newest package's class takes the short name. */
    ASSERT_EQ(contextAddPackageNode(context, &secondMakerPackage), XU_OK);
    EXPECT_EQ(runOnce(), XU_OK);
    EXPECT_EQ(madeBySecond, 3);
    EXPECT_EQ(madeByFirst, 3);
    /* It goes again: the first package's class, not a row that went. */
    ASSERT_EQ(context->packages->package, &secondMakerPackage);
    context->packageMark = context->packages->next;
    releasePackages(context, FALSE);
    EXPECT_EQ(runOnce(), XU_OK);
    EXPECT_EQ(madeByFirst, 6);
    EXPECT_EQ(madeBySecond, 3);
    /* No class of the name is left. */
    ASSERT_EQ(context->packages->package, &firstMakerPackage);
    context->packageMark = context->packages->next;
    releasePackages(context, FALSE);
    EXPECT_EQ(runOnce(), SCRIPT_UNKNOWNCLASS);
    EXPECT_EQ(madeByFirst, 6);
    context->freeStatements(context, list);
}

TEST_F(InterpTest, ANewStatementFollowsItsVariableFromPassToPass)
{
    const xusctest::TemplateCase cases[] = {
        {"a function's own local on every call",
         u"<% function String make( int n ) %><% declare String s %><% new s=String() %>"
         u"<% s.append(n) %><% return s %><% endfunction %><% string t = \"\" %>"
         u"<% int k = 0 %><% do while k < 3 %><% t = make(k) %><% = t %>;"
         u"<% set k = k + 1 %><% done %>",
         XU_OK, u"0;1;2;", nullptr},
        {"a local that hides the global, then the global",
         u"<% declare String s %><% new s=String() %><% call s.append(\"g\") %>"
         u"<% function String make( int n ) %><% declare String s %><% new s=String() %>"
         u"<% s.append(n) %><% return s %><% endfunction %><% string t = \"\" %>"
         u"<% int k = 0 %><% do while k < 2 %><% t = make(k) %><% = t %>;<% = s %>;"
         u"<% new s=String() %><% call s.append(k) %><% set k = k + 1 %><% done %><% = s %>",
         XU_OK, u"0;g;1;0;1", nullptr},
        {"each pass a new object, the old one let go",
         u"<% declare ObjectArray list %><% new list=ObjectArray() %><% declare String s %>"
         u"<% int k = 0 %><% do while k < 3 %><% new s=String() %><% call s.append(k) %>"
         u"<% call list.add(s) %><% set k = k + 1 %><% done %>"
         u"<% declare ObjectEnumeration e = list.items() %>"
         u"<% do while e.hasMoreItems() %><% = e.nextObject() %>,<% done %>",
         XU_OK, u"0,1,2,", nullptr},
        {"a variable that holds no object",
         u"<% int s = 0 %><% new s=String() %>", SCRIPT_TYPE_MISMATCH, u"", nullptr},
        {"a class nobody declared",
         u"<% declare Object s %><% new s=NoSuchClass() %>", SCRIPT_UNKNOWNCLASS, u"", nullptr},
    };
    for (const auto &c : cases) {
        RunResult r = run(c.source);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(narrow(r.output), narrow(c.output)) << c.what;
    }
}

} // namespace
