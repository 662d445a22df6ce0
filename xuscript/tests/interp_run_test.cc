/*
 * interp_run_test.cc - the statement interpreter through the context's
 * slots, as a host drives it: output texts, declarations, set, blocks,
 * loops, try blocks, exceptions, and the status and errorTag a failing
 * statement leaves.
 */
#include "interp_fixture.h"

namespace {

using xusctest::InterpTest;
using xusctest::narrow;
using xusctest::RunResult;

using Case = xusctest::TemplateCase;

// Each row holds a name, a template, the status the run must end with, the output and the
// errorTag. Output matters for failing rows too, as text written before the failure stays. The
// rows of a table share one context: they declare i again and again and still expect success, so
// variables must be gone between runs, while an errorTag can outlive its run.
class InterpCases : public InterpTest {
protected:
    // The pointer carries no length, so count has to be that of the same array. A row that fails
    // its expectations does not end the loop here.
    void check(const Case *cases, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            xusctest::expectRun(run(cases[i].source), cases[i]);
    }
};

// Deduces N from the array's type. A pointer does not match the parameter, so a decayed table
// fails to compile instead of giving a wrong count.
template <size_t N> size_t countOf(const Case (&)[N]) { return N; }

/* ------------------------------------------------------------- output */

TEST_F(InterpTest, LiteralTextAroundOutputStatementsIsOneTextPerStatement)
{
    RunResult r = run(u"Hello <% = \"World\" %>!");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "Hello World!");
    EXPECT_EQ(r.texts, 3);
}

TEST_F(InterpTest, FinishedRunKeepsAnsweringWithoutText)
{
    // An empty template parses to a null list with XU_OK, and beginRun takes that null as a run
    // with nothing to do.
    XUString source = view(u"");
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    EXPECT_EQ(list, nullptr);
    ASSERT_EQ(context->beginRun(context, list), XU_OK);
    for (int i = 0; i < 3; ++i) {
        // out starts non-null, whatever it points to, so the null seen afterwards must have been
        // stored by runStatements. Starting from null would hide a call that leaves it alone.
        XUString *out = reinterpret_cast<XUString *>(&source);
        EXPECT_EQ(context->runStatements(context, &out), XU_OK);
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(context->runFinished);
    }
    context->endRun(context);
}

TEST_F(InterpCases, OutputOperands)
{
    // An unquoted operand is looked up as a name, even when it is made of digits: = 5 fails as an
    // unknown variable, while = true finds one. A string variable without a value writes nothing,
    // so the brackets meet. In the unknown variable row the a stays in the output and b is not
    // reached.
    static const Case cases[] = {
        {"empty quoted string", u"[<% = \"\" %>]", XU_OK, u"[]", nullptr},
        {"integer variable", u"<% int i = -42 %><% = i %>", XU_OK, u"-42", nullptr},
        {"string variable", u"<% string s = \"abc\" %><% = s %>", XU_OK, u"abc", nullptr},
        {"NULL string", u"[<% string s %><% = s %>]", XU_OK, u"[]", nullptr},
        {"escapes in quotes", u"<% = \"a\\tb\" %>", XU_OK, u"a\tb", nullptr},
        {"number is a name", u"<% = 5 %>", SCRIPT_UNKNOWNVARIABLE, u"", u"= 5"},
        {"unknown variable", u"a<% = nosuch %>b", SCRIPT_UNKNOWNVARIABLE, u"a", u"= nosuch"},
        {"true is a variable", u"<% = true %>", XU_OK, u"true", nullptr},
        {"method result", u"<% string s = \"abc\" %><% = s.toString() %>", XU_OK, u"abc",
         nullptr},
    };
    check(cases, countOf(cases));
}

/* ------------------------------------------------- declarations and set */

TEST_F(InterpCases, DeclarationsTakeLiteralsOfTheirOwnType)
{
    // A literal must have the declared type as written: 5 is no double and 3 no uint, but 5.5 and
    // 3U pass. The char row fails one statement later, at = c, because its declaration is accepted
    // without creating a variable. Expected tags are rebuilt from the statement: a declaration
    // loses its value, and new i=Number(2) becomes new i = Number.
    static const Case cases[] = {
        {"double from 5", u"<% double d = 5 %>", SCRIPT_PARSE_BADTAG, u"", u"double d"},
        {"double from 5.0", u"<% double d = 5.5 %><% = d %>", XU_OK, u"5.5", nullptr},
        {"uint needs U", u"<% uint u = 3 %>", SCRIPT_PARSE_BADTAG, u"", u"uint u"},
        {"uint with U", u"<% unsigned u = 3U %><% = u %>", XU_OK, u"3", nullptr},
        {"boolean", u"<% boolean b = false %><% if b %>T<% else %>F<% endif %>", XU_OK, u"F",
         nullptr},
        {"no value is zero", u"<% int i %><% = i %>", XU_OK, u"0", nullptr},
        {"declared twice", u"<% int i %><% int i %>", SCRIPT_VARIABLEEXISTS, u"", u"int i"},
        {"char does nothing", u"<% char c %><% = c %>", SCRIPT_UNKNOWNVARIABLE, u"", u"= c"},
        {"declare with class", u"<% declare String s = \"x\" %><% = s %>", XU_OK, u"x",
         nullptr},
        {"global", u"<% global int g = 1 %><% = g %>", XU_OK, u"1", nullptr},
        {"text into an Object", u"<% declare Object o = \"x\" %><% = o %>", XU_OK, u"x",
         nullptr},
        {"text is no Number", u"<% declare Number n = \"5\" %>", SCRIPT_TYPE_MISMATCH, u"",
         u"declare Number n"},
        {"new on a number", u"<% int i = 1 %><% new i=Number(2) %>", SCRIPT_TYPE_MISMATCH, u"",
         u"new i = Number"},
        {"new into an object variable", u"<% declare Number n %><% new n=Number(2) %><% = n %>",
         XU_OK, u"2", nullptr},
        {"unknown class", u"<% declare NoSuchClass x %>", SCRIPT_UNKNOWNCLASS, u"",
         u"declare NoSuchClass x"},
        {"method value", u"<% int n = Number.parseInt(\"12\") %><% = n %>", XU_OK, u"12",
         nullptr},
    };
    check(cases, countOf(cases));
}

// Without precedence 1 + 2 * 3 is folded as 3 * 3 = 9. A minus directly before a literal belongs
// to that literal, so 10 - -4 gives 14.
TEST_F(InterpCases, SetEvaluatesFromLeftToRight)
{
    // In the lowest integer row, -9223372036854775807 - 1 reaches the lowest 64-bit value. Its
    // quotient by -1 does not fit, and the plain C++ division would be undefined; the result
    // expected is the lowest value again. A double put into an int is cut toward zero, -2.7 to -2,
    // and one beyond the range stops at 9223372036854775807.
    static const Case cases[] = {
        {"no precedence", u"<% int i %><% set i = 1 + 2 * 3 %><% = i %>", XU_OK, u"9", nullptr},
        {"leading sign", u"<% int i = 10 %><% set i = i - -4 %><% = i %>", XU_OK, u"14",
         nullptr},
        {"quoted operand", u"<% int i %><% set i = 1 + \"2\" %>", XU_ARGERROR, u"",
         u"set i = 1 + \"2\""},
        {"unknown name", u"<% int i %><% set i = nosuch + 1 %>", SCRIPT_UNKNOWNVARIABLE, u"",
         nullptr},
        {"unknown target", u"<% set nosuch = 1 %>", SCRIPT_UNKNOWNVARIABLE, u"",
         u"set nosuch = 1"},
        {"integer division by zero", u"<% int i = 7 %><% set i = i / 0 %>", SCRIPT_BADVALUE,
         u"", u"set i = i / 0"},
        {"remainder by zero", u"<% int i = 7 %><% set i = i % 0 %>", SCRIPT_BADVALUE, u"",
         nullptr},
        {"truth value in arithmetic", u"<% int i %><% set i = 1 + true %>",
         SCRIPT_TYPE_MISMATCH, u"", nullptr},
        {"lowest integer divided by -1",
         u"<% int i = -9223372036854775807 %><% set i = i - 1 / -1 %><% = i %>", XU_OK,
         u"-9223372036854775808", nullptr},
        {"power is refused", u"<% int i %><% set i = 2 ^ 3 %>", SCRIPT_UNKNOWN_OPERATOR, u"",
         nullptr},
        {"object operand", u"<% string s %><% int i %><% set i = s + 1 %>",
         SCRIPT_TYPE_MISMATCH, u"", nullptr},
        {"double truncated into int", u"<% int i %><% set i = 5000000000.9 %><% = i %>", XU_OK,
         u"5000000000", nullptr},
        {"negative double into int", u"<% int i %><% set i = -2.7 %><% = i %>", XU_OK, u"-2",
         nullptr},
        {"huge double into int", u"<% int i %><% set i = 99999999999999999999.0 %><% = i %>", XU_OK,
         u"9223372036854775807", nullptr},
        {"int into double", u"<% double d = 0.5 %><% set d = 3 %><% = d %>", XU_OK, u"3",
         nullptr},
        {"number into string variable", u"<% string s = \"a\" %><% set s = 4 %><% set s = s + 1 %><% = s %>",
         XU_OK, u"5", nullptr},
        {"string into int variable", u"<% int i %><% set i = \"txt\" %><% = i %>", XU_OK,
         u"txt", nullptr},
        {"copy of a variable", u"<% int a = 3 %><% int b %><% set b = a %><% = b %>", XU_OK,
         u"3", nullptr},
        {"number into boolean", u"<% boolean b = false %><% set b = 2 %><% if b %>T<% endif %>",
         XU_OK, u"T", nullptr},
    };
    // A number is converted for an int, double or boolean target, so 2 makes b true. Text set into
    // an int, or a number set into a string variable, changes what the variable holds instead:
    // after set s = 4, s + 1 is arithmetic and gives 5, where a string operand would be a type
    // mismatch.
    check(cases, countOf(cases));
}

/* ------------------------------------------------------------- blocks */

TEST_F(InterpCases, IfChainsTakeOneBranch)
{
    // With i = 2 both i == 2 and i >= 2 hold; the single b shows that the first true branch ends
    // the chain. Inside a false branch nesting is still followed but nothing is evaluated, so the
    // inner else must not write y and = nosuch must not fail. A condition's tag is left side,
    // operator and right side joined by blanks, hence two trailing blanks after a lone name.
    static const Case cases[] = {
        {"if true", u"<% if true %>a<% else %>b<% endif %>", XU_OK, u"a", nullptr},
        {"elseif", u"<% int i = 2 %><% if i == 1 %>a<% elseif i == 2 %>b<% elseif i >= 2 %>c"
                   u"<% else %>d<% endif %>",
         XU_OK, u"b", nullptr},
        {"else", u"<% int i = 9 %><% if i < 1 %>a<% elseif i <= 1 %>b<% else %>c<% endif %>",
         XU_OK, u"c", nullptr},
        {"not equal", u"<% int i = 9 %><% if i != 9 %>a<% endif %>z", XU_OK, u"z", nullptr},
        {"nested in false branch",
         u"<% if false %><% if true %>x<% else %>y<% endif %><% = nosuch %><% endif %>z", XU_OK,
         u"z", nullptr},
        {"strings compare by value", u"<% string s = \"ab\" %><% if s == \"ab\" %>eq<% endif %>",
         XU_OK, u"eq", nullptr},
        {"method against a string", u"<% string s = \"ab\" %><% if s.toString() == \"ab\" %>eq<% endif %>",
         XU_OK, u"eq", nullptr},
        {"objects only compare for equality", u"<% string s = \"ab\" %><% if s < \"ab\" %><% endif %>",
         SCRIPT_INVALID_COMPARISON, u"", u"if s < \"ab\""},
        {"object against a number", u"<% string s %><% if s == 1 %><% endif %>",
         SCRIPT_PARSE_BADARGUMENTS, u"", nullptr},
        {"else at top level", u"<% else %>", SCRIPT_ELSE_WITHOUT_IF, u"", u"else "},
        {"elseif at top level", u"<% elseif true %>", SCRIPT_ELSE_WITHOUT_IF, u"", nullptr},
        {"endif at top level", u"<% endif %>", SCRIPT_ENDIF_WITHOUT_IF, u"", u"endif "},
        {"unknown name in condition", u"<% if nosuch %><% endif %>", SCRIPT_UNKNOWNVARIABLE,
         u"", u"if nosuch  "},
    };
    check(cases, countOf(cases));
}

TEST_F(InterpTest, NinetyNineBlocksOpenAndTheHundredthFails)
{
    std::u16string deep;
    for (int i = 0; i < 99; ++i)
        deep += u"<% if true %>";
    deep += u"in";
    for (int i = 0; i < 99; ++i)
        deep += u"<% endif %>";
    RunResult r = run(deep);
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "in");

    // One more pair around the same text makes the innermost if the hundredth level.
    r = run(u"<% if true %>" + deep + u"<% endif %>");
    EXPECT_EQ(r.status, SCRIPT_IF_TOO_DEEP);
}

/* Closing statements act only on a level of their own kind: none of these
 * may move a counter outside its array. */
TEST_F(InterpCases, ClosingStatementsOfAnotherKindAreRefused)
{
    // The innermost open block decides, even if a matching one lies further out: after try and if,
    // endtry is refused although the try is open. In the inactive row the until sits in a false
    // branch, yet its nesting is checked all the same. done answers an open if with the same
    // status as until.
    static const Case cases[] = {
        {"endif closing a try", u"<% try %><% endif %><% endtry %>", SCRIPT_ENDIF_WITHOUT_IF, u"",
         u"endif "},
        {"else in a try", u"<% try %><% else %><% endtry %>", SCRIPT_ELSE_WITHOUT_IF, u"",
         nullptr},
        {"endif closing a loop", u"<% do %><% endif %><% until true %>",
         SCRIPT_ENDIF_WITHOUT_IF, u"", nullptr},
        {"endtry closing an if", u"<% try %><% if true %><% endtry %>", SCRIPT_UNMATCHED_ENDTRY,
         u"", u"endtry "},
        {"stray endtry", u"<% endtry %>", SCRIPT_UNMATCHED_ENDTRY, u"", u"endtry "},
        {"until inside an if", u"<% do %><% if true %><% until true %>", SCRIPT_UNTIL_IN_IF,
         u"", nullptr},
        {"inactive until inside an if", u"<% do %><% if false %><% until true %>",
         SCRIPT_UNTIL_IN_IF, u"", nullptr},
        {"done inside an if", u"<% do while true %><% if true %><% done %>", SCRIPT_UNTIL_IN_IF,
         u"", nullptr},
        {"catch at another level", u"<% try %><% if true %><% catch e %>",
         SCRIPT_MALFORMED_CATCH, u"", nullptr},
        {"catch without try", u"<% catch e %>", SCRIPT_MALFORMED_CATCH, u"", u"catch e"},
    };
    check(cases, countOf(cases));
}

/* -------------------------------------------------------------- loops */

TEST_F(InterpCases, Loops)
{
    // do tests after its body, so 1, 2 and 3 are written before i >= 3 ends it; do while tests
    // first and may write nothing. continue still goes through the loop's test: at i = 2 the
    // output is skipped and 3 and 4 follow, giving 134. break and continue run inside an open if,
    // so they must drop that level along with their own work.
    static const Case cases[] = {
        {"do until", u"<% int i %><% do %><% set i = i + 1 %>[<% = i %>]<% until i >= 3 %>.",
         XU_OK, u"[1][2][3].", nullptr},
        {"do while", u"<% int i %><% do while i < 3 %><% set i = i + 1 %><% = i %><% done %>.",
         XU_OK, u"123.", nullptr},
        {"do while false", u"<% do while false %>x<% done %>.", XU_OK, u".", nullptr},
        {"break in an if", u"<% int i %><% do while i < 9 %><% set i = i + 1 %><% if i == 3 %>"
                           u"<% break %><% endif %><% = i %><% done %>.",
         XU_OK, u"12.", nullptr},
        {"continue reaches until",
         u"<% int i %><% do %><% set i = i + 1 %><% if i == 2 %><% continue %><% endif %>"
         u"<% = i %><% until i >= 4 %>.",
         XU_OK, u"134.", nullptr},
        {"continue tests at done",
         u"<% int i %><% do while i < 4 %><% set i = i + 1 %><% if i == 2 %><% continue %>"
         u"<% endif %><% = i %><% done %>.",
         XU_OK, u"134.", nullptr},
        {"nested loops", u"<% int i %><% do while i < 2 %><% set i = i + 1 %><% int j = 0 %>"
                         u"<% do while j < 2 %><% set j = j + 1 %><% = j %><% done %>"
                         u"<% done %>",
         SCRIPT_VARIABLEEXISTS, u"12", u"int j"},
        {"done closing do", u"<% do %><% done %>", SCRIPT_DO_MISMATCH, u"", nullptr},
        {"do at the end", u"<% do %>", SCRIPT_DO_EMPTY, u"", nullptr},
        {"until without do", u"<% until true %>", SCRIPT_UNTIL_WITHOUT_DO, u"", nullptr},
        {"done without do", u"<% if true %><% done %><% endif %>", SCRIPT_DONE_WITHOUT_DO, u"",
         nullptr},
        {"done at top level", u"<% done %>", SCRIPT_PARSE_BADTAG, u"", u"done "},
        {"don is done", u"<% if true %><% don %>", SCRIPT_DONE_WITHOUT_DO, u"", nullptr},
        {"break outside a loop", u"<% break %>", SCRIPT_BREAK_NO_LOOP, u"", u"break "},
        {"continue outside a loop", u"<% continue %>", SCRIPT_CONTINUE_OUTSIDELOOP, u"",
         nullptr},
    };
    // Loops open no scope for variables: in the nested row the first outer pass writes 12, then
    // the second meets int j while the first j still exists. A do must be closed by until, not
    // done. A stray done gets one status at top level and another within an if.
    check(cases, countOf(cases));
}

TEST_F(InterpTest, FiftyLoopsOpenAndTheFiftyFirstFails)
{
    std::u16string loops;
    for (int i = 0; i < 50; ++i)
        loops += u"<% do %>";
    loops += u"x";
    for (int i = 0; i < 50; ++i)
        loops += u"<% until true %>";
    RunResult r = run(loops);
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "x");
    r = run(u"<% do %>" + loops + u"<% until true %>");
    EXPECT_EQ(r.status, SCRIPT_DO_TOO_DEEP);

    // No endtry is needed, because the fifty-first try must fail as it opens, before the unclosed
    // blocks can matter.
    std::u16string tries;
    for (int i = 0; i < 51; ++i)
        tries += u"<% try %>";
    r = run(tries);
    EXPECT_EQ(r.status, SCRIPT_TRY_TOO_DEEP);
}

/* --------------------------------------------------------- exceptions */

TEST_F(InterpCases, TryBlocksCatchAborts)
{
    // abort drops the blocks opened inside the try: the deep row leaves a do while true and an if
    // behind, and endtry must still find its try. An exception raised in a catch part goes to the
    // next try outward, so two reaches f. A variable created by catch is removed at endtry, while
    // one declared earlier keeps the text.
    static const Case cases[] = {
        {"caught", u"a<% try %>b<% abort \"boom\" %>c<% catch e %>[<% = e %>]<% endtry %>d",
         XU_OK, u"ab[boom]d", u"boom"},
        {"catch variable goes with endtry",
         u"<% try %><% abort \"x\" %><% catch e %><% endtry %><% = e %>",
         SCRIPT_UNKNOWNVARIABLE, u"", u"= e"},
        {"existing variable takes the text",
         u"<% string e %><% try %><% abort \"x\" %><% catch e %><% endtry %><% = e %>", XU_OK,
         u"x", nullptr},
        {"catch part skipped without exception",
         u"<% try %>a<% catch e %>b<% endtry %>c", XU_OK, u"ac", nullptr},
        {"try without catch swallows", u"<% try %>a<% abort \"x\" %>b<% endtry %>c", XU_OK,
         u"ac", nullptr},
        {"abort in catch goes outward",
         u"<% try %><% try %><% abort \"one\" %><% catch e %><% abort \"two\" %><% endtry %>"
         u"<% catch f %>[<% = f %>]<% endtry %>",
         XU_OK, u"[two]", nullptr},
        {"uncaught abort", u"a<% abort \"stop here\" %>b", SCRIPT_ABORT, u"a", u"stop here"},
        {"abort in catch uncaught",
         u"<% try %><% abort \"one\" %><% catch e %><% abort \"two\" %><% endtry %>",
         SCRIPT_ABORT, u"", u"two"},
        {"abort skips nested blocks",
         u"<% try %><% if true %><% do while true %><% abort \"deep\" %><% done %><% endif %>"
         u"<% catch e %><% = e %><% endtry %>!",
         XU_OK, u"deep!", nullptr},
        {"method exception caught",
         u"<% int n %><% try %><% n = Number.parseInt(\"x1\") %>no<% catch e %><% = e %>"
         u"<% endtry %>",
         XU_OK, u"BadNumber", nullptr},
        {"method exception uncaught", u"<% int n %><% n = Number.parseInt(\"x1\") %>",
         SCRIPT_THROW, u"", u"BadNumber"},
        {"exit", u"a<% exit %>b", SCRIPT_EXIT, u"a", nullptr},
    };
    // An uncaught exception leaves its own text as the errorTag, not the failing statement's, and
    // a caught one leaves its text there although the run ends with XU_OK. catch takes exceptions
    // from abort and from methods alike; uncaught, they end with SCRIPT_ABORT and SCRIPT_THROW.
    check(cases, countOf(cases));
}

/* ---------------------------------------------------------- functions */

TEST_F(InterpCases, ScriptFunctions)
{
    // A function exists once its statement has run, so an earlier call finds nothing. Overloads go
    // by exact type: 1 picks int and 1.5 double, and with just a double version f(1) is unknown. A
    // local hides a global without changing it, so v is written as 2 inside f and 1 after it.
    static const Case cases[] = {
        {"typed parameters and result",
         u"<% function int add( int a, int b ) %><% int r %><% set r = a + b %><% return r %>"
         u"<% endfunction %><% int x %><% x = add(2, 3) %><% = x %>",
         XU_OK, u"5", nullptr},
        {"called for output",
         u"<% function String greet( String who ) %><% return who %><% endfunction %>"
         u"Hi <% = greet(\"Bob\") %>!",
         XU_OK, u"Hi Bob!", nullptr},
        {"literal text of the body",
         u"<% function void f() %>[in f]<% endfunction %>a<% call f() %>b", XU_OK, u"a[in f]b",
         nullptr},
        {"overloads by parameter type",
         u"<% function String t( int a ) %><% return \"int\" %><% endfunction %>"
         u"<% function String t( double a ) %><% return \"double\" %><% endfunction %>"
         u"<% = t(1) %>,<% = t(1.5) %>",
         XU_OK, u"int,double", nullptr},
        {"integer literal misses a double parameter",
         u"<% function void f( double a ) %><% endfunction %><% call f(1) %>",
         SCRIPT_CALL_UNKNOWNMETHOD, u"", u"call f( 1 )"},
        {"called before its statement ran",
         u"<% call f() %><% function void f() %><% endfunction %>", SCRIPT_CALL_UNKNOWNMETHOD,
         u"", nullptr},
        {"defined twice", u"<% function void f() %><% endfunction %>"
                          u"<% function void f() %><% endfunction %>",
         SCRIPT_FUNCTION_DUPLICATE, u"", u"function f"},
        {"locals shadow globals",
         u"<% int v = 1 %><% function void f() %><% int v = 2 %><% = v %><% endfunction %>"
         u"<% call f() %><% = v %>",
         XU_OK, u"21", nullptr},
        {"callers' locals are invisible",
         u"<% function void g() %><% = w %><% endfunction %>"
         u"<% function void f() %><% int w = 1 %><% call g() %><% endfunction %><% call f() %>",
         SCRIPT_UNKNOWNVARIABLE, u"", u"In function g: = w"},
        {"return inside a loop closes it",
         u"<% function int f() %><% do while true %><% return 1 %><% done %><% endfunction %>"
         u"<% int i %><% int r %><% do while i < 2 %><% set i = i + 1 %><% r = f() %><% = r %>"
         u"<% done %>.",
         XU_OK, u"11.", nullptr},
        {"empty body with a result",
         u"<% function int f() %><% endfunction %><% int x %><% x = f() %>",
         SCRIPT_FN_NORETURNVALUE, u"", u"x = f(  )"},
        {"body without return",
         u"<% function int f() %>a<% endfunction %><% int x %><% x = f() %>",
         SCRIPT_FN_NORETURNVALUE, u"a", u"In function f: = \"a\""},
        {"value for void", u"<% function void f() %><% return 1 %><% endfunction %><% call f() %>",
         SCRIPT_RETURN_VALUEFORVOID, u"", u"In function f: return 1"},
        {"return outside a function", u"<% return %>", SCRIPT_RETURN_NOFN, u"", u"return "},
        {"output function must return a string",
         u"<% function String f() %><% int i %><% return i %><% endfunction %><% = f() %>",
         SCRIPT_FN_BADRETURNTYPE, u"", nullptr},
        {"open loop at the end of a body",
         u"<% function void f() %><% do while false %><% endfunction %><% call f() %>",
         SCRIPT_OPENLOOP, u"", nullptr},
        {"open if at the end of a body",
         u"<% function void f() %><% if false %><% endfunction %><% call f() %>",
         SCRIPT_OPENIF, u"", nullptr},
        {"a body cannot close its caller's block",
         u"<% function void f() %><% endif %><% endfunction %><% if true %><% call f() %>"
         u"<% endif %>",
         SCRIPT_ENDIF_WITHOUT_IF, u"", u"In function f: endif "},
        {"a body cannot break its caller's loop",
         u"<% function void f() %><% break %><% endfunction %><% do while true %><% call f() %>"
         u"<% done %>",
         SCRIPT_BREAK_NO_LOOP, u"", nullptr},
        {"exception leaves the function",
         u"<% function void f() %>a<% abort \"out\" %>b<% endfunction %>"
         u"<% try %><% call f() %>c<% catch e %>[<% = e %>]<% endtry %>d",
         XU_OK, u"a[out]d", nullptr},
        {"cast before a literal", u"<% function void f( int a ) %><% endfunction %>"
                                  u"<% call f((int) 1) %>",
         SCRIPT_CALL_BADCAST, u"", nullptr},
        {"cast before an intrinsic variable",
         u"<% function void f( int a ) %><% endfunction %><% int i %><% call f((String) i) %>",
         SCRIPT_CALL_ILLEGALCAST, u"", nullptr},
        {"objects are shared",
         u"<% function void f( String s ) %><% s.append(\"!\") %><% endfunction %>"
         u"<% string t = \"hi\" %><% call f(t) %><% = t %>",
         XU_OK, u"hi!", nullptr},
        {"Object result serves any object",
         u"<% function Object f() %><% string s = \"o\" %><% return s %><% endfunction %>"
         u"<% string r %><% r = f() %><% = r %>",
         XU_OK, u"o", nullptr},
    };
    // Blocks belong to one call: a body can neither close nor break its caller's, and return drops
    // the loop it leaves, so f can be called twice from a loop and give 11. If a promised result
    // is missing, the tag names the body's last statement, with literal text shown as = "a"; an
    // empty body has none, so the calling statement is named. Objects are passed by reference,
    // which is why append in f changes the caller's t.
    check(cases, countOf(cases));
}

/* Statements that end a body, on first and later passes: the body is left
 * (or found owing its result) after them, and a failure names them. */
TEST_F(InterpCases, BodiesEndingInSetOrOutput)
{
    // Both calls of the first body declare int a without a clash, so locals go when a body is
    // left. The 7 is written before the missing result is noticed. The loop row writes 0, raises i
    // to 1 and fails at nosuch in its first pass.
    static const Case cases[] = {
        {"set ends a body run twice",
         u"<% function void f() %><% int a %><% set a = 1 %><% endfunction %><% int k %>"
         u"<% do while k < 2 %><% set k = k + 1 %><% call f() %>x<% done %>",
         XU_OK, u"xx", nullptr},
        {"set ends a body that owes a result",
         u"<% function int f() %><% int a %><% set a = 1 %><% endfunction %><% int x %>"
         u"<% x = f() %>",
         SCRIPT_FN_NORETURNVALUE, u"", u"In function f: set a = 1"},
        {"output of a variable ends a body that owes a result",
         u"<% function int f() %><% int a = 7 %><% = a %><% endfunction %><% int x %>"
         u"<% x = f() %>",
         SCRIPT_FN_NORETURNVALUE, u"7", u"In function f: = a"},
        {"text ends a body on its second pass",
         u"<% function void f() %>a<% endfunction %><% call f() %><% call f() %>b", XU_OK,
         u"aab", nullptr},
        {"failing set in a body",
         u"<% function void f() %><% set nosuch = 1 %><% endfunction %><% call f() %>",
         SCRIPT_UNKNOWNVARIABLE, u"", u"In function f: set nosuch = 1"},
        {"failing output in a loop",
         u"<% int i %><% do while i < 2 %><% = i %><% set i = i + 1 %><% = nosuch %><% done %>",
         SCRIPT_UNKNOWNVARIABLE, u"0", u"= nosuch"},
    };
    check(cases, countOf(cases));
}

/* These failures leave the errorTag of the failure before them. */
TEST_F(InterpTest, SomeFailuresKeepTheErrorTag)
{
    // The same three statements stand in the tables above with nullptr as their tag, since the tag
    // they leave comes from whatever failed before.
    const char16_t *sources[] = {u"<% do %><% done %>", u"<% do %>", u"a<% exit %>b"};
    for (const char16_t *source : sources) {
        // Sets the tag anew for each source. The next run must neither clear it at its start nor
        // write its own; without this abort the comparison would prove nothing.
        ASSERT_EQ(run(u"<% abort \"earlier\" %>").status, SCRIPT_ABORT);
        RunResult r = run(source);
        EXPECT_NE(r.status, XU_OK);
        EXPECT_EQ(narrow(r.errorTag), "earlier") << narrow(source);
    }
}

// f calls itself with no way out, so the run has to stop at a limit and report a status instead of
// using up the native stack.
TEST_F(InterpTest, EndlessRecursionEndsWithAStatus)
{
    RunResult r = run(u"<% function void f() %><% call f() %><% endfunction %><% call f() %>");
    EXPECT_EQ(r.status, XU_NOMEM);
    EXPECT_EQ(context->functionFrames, nullptr); /* endRun popped them all */
}

TEST_F(InterpTest, ListRunsAgainAfterEndRun)
{
    // Running the list creates both f and i. If the first pass left either behind, the second
    // would fail with SCRIPT_FUNCTION_DUPLICATE or SCRIPT_VARIABLEEXISTS.
    XUString source = view(u"<% function String f() %><% return \"x\" %><% endfunction %>"
                           u"<% int i = 1 %><% = f() %><% = i %>");
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    for (int pass = 0; pass < 2; ++pass) {
        // Starts as a failure, so XU_OK afterwards must have been written by the run.
        XUStatus status = XU_ARGERROR;
        EXPECT_EQ(narrow(xusctest::runList(context, list, &status)), "x1") << "pass " << pass;
        EXPECT_EQ(status, XU_OK);
    }
    context->freeStatements(context, list);
}

TEST_F(InterpTest, StatementTextNamesEachKind)
{
    // The template is parsed but not run, so s and Foo need not exist and the if may stay open.
    XUString source = view(u"<% n = s.substring(1, 2) %><% new x=Foo() %>"
                           u"<% set a = b + 1 %><% if a >= 2 %><% function void f() %>"
                           u"<% endfunction %><% exit %>");
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &source, &list), XU_OK);
    // Texts are rebuilt from the parsed statements, hence the added blanks and the dropped
    // parentheses of Foo(). Seven tags in the template give six texts: endfunction does not appear
    // between function f and exit in the top-level list.
    const char *expected[] = {"n = s.substring( 1,2 )", "new x = Foo", "set a = b + 1",
                              "if a >= 2", "function f", "exit "};
    int i = 0;
    // The bound keeps i inside expected if the list is longer; a shorter list leaves i below 6,
    // which the check after the loop reports.
    for (ScriptStatement *s = list; s != nullptr && i < 6; s = s->next, ++i) {
        XUString *t = context->statementText(context, nullptr, s);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(narrow(text(t)), expected[i]);
        // The caller destroys the text it was given, through the string's own extHandle.
        t->extHandle->stringDestroy(t);
    }
    EXPECT_EQ(i, 6);
    context->freeStatements(context, list);
}

} // namespace

namespace {

/* Outside the fuzz build the engine keeps no statement budget: a run of a
 * loop leaves the context's reserved run words as they were, zero. */
TEST_F(InterpCases, RunsKeepNoCounterInTheContext)
{
    // Fifty passes would move a counter kept in the context off zero by the time the run ends.
    RunResult r = run(u"<% int i = 0 %><% do %><% set i = i + 1 %><% until i >= 50 %><% = i %>");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "50");
    EXPECT_EQ(context->runReserved[0], nullptr);
    EXPECT_EQ(context->runReserved[1], nullptr);
}

} // namespace
