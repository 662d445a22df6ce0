/*
 * The system, control, macro, encryption, status, sort and math builtins
 * through programs and the context's methods.
 */
#include <cmath>
#include <cstring>
#include <string>

#include "builtins/builtins.h"
#include "runtime/runtime.h"
#include "tevl_fixture.h"

namespace tevltest {
namespace {

// The status ids in these tests that have no named constant are written as hex numbers; the cast
// turns one into the type that posted() and the status comparisons take.
XUStatus S(uint32_t id) { return static_cast<XUStatus>(id); }

/* The interpreter's routines called from here (not through the extension)
 * reach the kernel through this binary's own handle. */
struct KernelHandle {
    // The handle is global, so the object must stay in scope across each direct call to
    // tevl_encrypt or tevl_decrypt. The destructor clears it again, also when an ASSERT leaves the
    // test early, so that no later test runs with a stale pointer.
    explicit KernelHandle(XUHndlp h) { xuKernel = h; }
    ~KernelHandle() { xuKernel = nullptr; }
};

/* ------------------------------------------------------------ programs */

class BuiltinProgramsTest : public ProgramsTest {};

TEST_P(BuiltinProgramsTest, Prints) { check(); }

// Each entry holds the source, the exact printed text and a status id, 0 where it names none. The
// second program prints x after sort and sort_rev and still gets {3,.,1}, so both must leave their
// argument unchanged. exp(709) is still finite and exp(710) overflows to a missing value. A code
// for codetostatus is group * 10000 + number: 3500118 gives 350 and 118, and its status
// -1962938250 is 0x8afff076 read as a signed 32-bit number.
const Program kPrograms[] = {
    /* sort: texts against numbers count as 1e308; missing values first */
    {"print sort({'b','a',2});", "{2,a,b}\n", 0},
    {"x = {3, ., 1}; print sort(x) sort_rev(x) x;", "{.,1,3} {3,1,.} {3,.,1}\n", 0},
    {"print sort({.b, 2, .a, ., -1, ._});", "{_,.,A,B,-1,2}\n", 0},
    {"d.b = 2; d.a = 1; print sort(d);", "{a=1,b=2}\n", 0},
    {"print sort(5);", "1\n", 0x8afff00e},
    {"print sort() dim(sort({}));", "1 0\n", 0},
    /* min and max: an integer stays an integer, a double makes a double */
    {"print max(1, 2.5, 2) max(1,3,2) max({4,9}) max() min(., 1) min(1, {0.5, 7});",
     "2.5 3 9 0 . 0.5\n", 0},
    {"print max('a', -1) max(2.5, 3);", "0 3\n", 0},
    /* the math methods */
    {"print sqrt(9) sqrt('x') sqrt(1, 2) sqrt(.);", "3 . . .\n", 0},
    {"print sqrt(-4);", ".\n", 0x8afff155},
    {"print exp(710) log(0) log(.) lgamma(0) lgamma(1) lgamma(2) exp();", ". . . . 0 0 0\n", 0},
    {"print exp(709) > exp(708);", "TRUE\n", 0},
    {"print xrand();", "1\n", 0x8afff14a},
    {"print allper() randperk() randperm();", "1 1 1\n", 0x8afff178},
    /* sleep: seconds; bad counts are refused */
    {"print sleep(0) sleep() sleep(1, 2);", "0 1 1\n", 0},
    {"print sleep(-1);", "1\n", 0x8afff0fa},
    {"print sleep('1');", "1\n", 0x8afff0fa},
    /* formats and time */
    {"print fmtvar(5);", "TRUE\n", 0x8afff076},
    {"f = fmtvar('best', 2.5); print isType('string', f) f;", "FALSE TRUE\n", 0},
    {"f = fmtvar('best', 8); print put(3.25, f);", "    3.25\n", 0},
    {"print isInteger(timestamp('int64')) isDouble(timestamp('double')) timestamp('xyz');",
     "TRUE TRUE FALSE\n", 0},
    {"print isString(timestamp()) isString(timestamp(fmtvar('date', 9)));", "TRUE TRUE\n", 0},
    /* the run's surroundings */
    {"print runmode() '|' isString(getenv('PATH')) getenv('') getenv('NO_SUCH_VARIABLE_XU');",
     "None|TRUE 0 0\n", 0},
    {"print poolinfo('xyz') poolinfo('unknownpool') poolinfo() poolinfo('help');", " 0 0 0\n", 0},
    {"p = poolinfo('exc'); print isDictionary(p) p.total_size > 0;", "TRUE TRUE\n", 0},
    {"m = memorystats(); print isDouble(m.user_cpu_time) m.current_memory > 0;", "TRUE TRUE\n", 0},
    {"print debugstate(0) debugstate('x') vcount() > 0;", "1 1 TRUE\n", 0},
    /* status codes */
    {"s = codetostatus(3500118); print s.status s.group s.number s.msg;",
     "-1962938250 350 118 Argument of the wrong type.\n", 0},
    {"s = codetostatus(0); print s.status s.group s.number isString(s.msg);", "0 0 0 TRUE\n", 0},
    {"s = codetostatus(10000); print s.group s.number;", "1 0\n", 0},
    {"print codetostatus(1.5) codetostatus();", "0 0\n", 0},
    {"print Actionstate(1) Actionstate() Actionstate('x');", "0 1 1\n", 0x8afff15d},
    /* a call written once and run again gives what its first run gave */
    {"do i = 1 to 2; s = 'ab' || i; print dim(s) dim(dim(s)) max(i, dim({1,2,3,4})) dim();"
     "end;", "3 1 4 0\n3 1 4 0\n", 0},
    {"function f(a); return a + 1; end; function g(a); return a * 2; end;"
     "do i = 9 to 10; print dim(f(i) || 'x') g(dim('abc')) max(f(i), dim({i, {i}}) + 20); end;",
     "3 6 22\n3 6 22\n", 0},
    {"do i = 1 to 2; print sqrt(-4) sqrt(i * i); end;", ". 1\n. 2\n", 0x8afff155},
};

INSTANTIATE_TEST_SUITE_P(Builtins, BuiltinProgramsTest, ::testing::ValuesIn(kPrograms));

using BuiltinsTest = TevlTest;

TEST_F(BuiltinsTest, ActionstateNamesTheFlagsOfTheWord)
{
    // 6 is 2 + 4, so two flags are set. Their names must stand on adjacent lines of the journal,
    // and a flag outside the word, such as SessionEventPause, must not be named.
    ASSERT_EQ(run("x = Actionstate(6);"), XU_OK);
    const std::string j = journalText();
    EXPECT_NE(j.find("SessionEventWaitAddNode\nSessionEventRetry\n"), std::string::npos) << j;
    EXPECT_EQ(j.find("SessionEventPause"), std::string::npos) << j;
}

TEST_F(BuiltinsTest, LgammaOfTinyNumbersAndTheStirlingRange)
{
    /* -ln x for the tiniest x (the value is about +708, never -99) */
    EXPECT_DOUBLE_EQ(tevl_lgamma(1e-310), -std::log(1e-310));
    // The exact value is ln(sqrt(pi)), about 0.5723649429, which is 0.6931471806 - 0.1207822376.
    // Writing it as a difference keeps a full set of digits for the tight 1e-15 bound.
    EXPECT_NEAR(tevl_lgamma(0.5), std::log(2.0) - 0.12078223763524522, 1e-15);
    // The bound is absolute near zero and relative for large results: at 1.25 the logarithm is
    // about -0.1 and the allowance 1e-9, while at 171.5 it is about 709 and the allowance about
    // 7e-7. The C library's lgamma serves as the reference.
    for (double x : {0.3, 1.25, 1.75, 3.5, 7.0, 14.9, 15.0, 20.0, 171.5})
        EXPECT_NEAR(tevl_lgamma(x), std::lgamma(x), 1e-9 * std::fmax(1.0, std::fabs(std::lgamma(x)))) << x;
}

TEST_F(BuiltinsTest, MissingCompareIsATotalOrder)
{
    const double dot = ctx->missingDot;
    double a = dot, b = dot;
    uint64_t bits;
    std::memcpy(&bits, &b, sizeof bits);
    // The code of a missing value sits in the bits of the double, so it is changed on an integer
    // copy. Arithmetic on the double itself would not produce the neighbouring code.
    bits -= uint64_t(1) << 40; /* a code after "." */
    std::memcpy(&b, &bits, sizeof b);
    const double nan = std::nan("");
    // The values are listed in the order the comparison must give: the two missing values, then
    // the numbers, then an ordinary NaN last. An added value has to go in at its sorted place,
    // because the check below derives the expected result from the indexes alone.
    const double values[] = {a, b, -1.0, 0.0, 2.5, 1e308, nan};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
        for (size_t j = 0; j < sizeof values / sizeof values[0]; ++j) {
            const int c = tevl_missing_compare(ctx, values[i], values[j]);
            // All 49 ordered pairs are tried, so both directions and equality are covered. For i =
            // 1 and j = 2 a missing value meets -1.0 and must give -1. For i = j = 6 the NaN meets
            // itself and must give 0, which a plain == on doubles would never report as equal.
            EXPECT_EQ(c, i < j ? -1 : i > j ? 1 : 0) << i << " " << j;
        }
}

TEST_F(BuiltinsTest, DumpsOfVariablesAndValues)
{
    ASSERT_EQ(run("abc = 12; g = getglobals(); a = getautos(); d = descval();"), XU_OK) << journalText();
    // A variable that is absent or not a string yields an empty text. The searches below then fail
    // with that text in their message instead of reading the wrong member of the payload.
    auto text = [&](const char *name) {
        TevlValue *v = nullptr;
        EXPECT_EQ(ctx->tevl_get_variable(ctx, name, &v, pool), XU_OK) << name;
        return v != nullptr && v->type == TEVL_STRING ? std::string(v->payload.text) : std::string();
    };
    EXPECT_NE(text("g").find("]abc:12\n"), std::string::npos) << text("g");
    EXPECT_NE(text("a").find("12"), std::string::npos) << text("a");
    EXPECT_NE(text("d").find("] var <nokey>=12"), std::string::npos) << text("d");
}

/* ------------------------------------------------------------- exit */

TEST_F(BuiltinsTest, ExitEndsTheRunAndFillsStatus)
{
    // Ending through exit counts as a successful run, so XU_OK is expected although the code is
    // not zero. The sign is dropped: -5 becomes 5 both in exitStatus and in _status.statusCode.
    // _status outlives the program, which is why a second run can read it.
    ASSERT_EQ(run("print 1; exit(-5, 'x', 'why'); print 2;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "1\n");
    EXPECT_EQ(ctx->exitStatus, 5);
    lines.clear();
    ASSERT_EQ(run("print _status.statusCode _status.severity _status.status;"), XU_OK);
    EXPECT_EQ(printed(), "5 2 why\n");
}

TEST_F(BuiltinsTest, ExitTakesADictionary)
{
    // The keys are mixed in letter case on purpose, since SEVERITY and statuscode must be found
    // like the others. The reason 4.9 is cut to 4, not rounded to 5.
    ASSERT_EQ(run("d.SEVERITY = 2; d.status = 'abc'; d.statuscode = 7; d.reason = 4.9; exit(d);"),
              XU_OK)
        << journalText();
    EXPECT_EQ(ctx->exitStatus, 7);
    ASSERT_EQ(run("print _status.severity _status.reason _status.statusCode _status.status;"), XU_OK);
    EXPECT_EQ(printed(), "2 4 7 abc\n");
    lines.clear();
    // A status that is not a text does not fail the exit. A list is stored as the placeholder text
    // <list>.
    ASSERT_EQ(run("d.status = {1}; exit(d);"), XU_OK);
    ASSERT_EQ(run("print _status.status;"), XU_OK);
    EXPECT_EQ(printed(), "<list>\n");
    lines.clear();
    ASSERT_EQ(run("exit(.); print 'no';"), XU_OK);
    EXPECT_EQ(ctx->exitStatus, 0);
    ASSERT_EQ(run("print isType('string', _status.status) _status.statusCode;"), XU_OK);
    EXPECT_EQ(printed(), "FALSE 0\n") << "no message: the status member has no value";
}

TEST_F(BuiltinsTest, ExitKeepsAtMost1023BytesOfTheMessage)
{
    std::string text(2000, 'a');
    // The two bytes of the character take positions 1022 and 1023. A limit of 1023 bytes covers
    // positions 0 to 1022 and would keep only its first half, so the whole character must go and
    // 1022 bytes remain.
    text.replace(1022, 2, "\xc3\xa9"); /* a character across the cut */
    ASSERT_EQ(run("exit(1, 2, 3, '" + text + "');"), XU_OK);
    ASSERT_EQ(run("print dim(_status.status);"), XU_OK);
    EXPECT_EQ(printed(), "1022\n");
}

/* ---------------------------------------------------- setjmp, longjmp */

TEST_F(BuiltinsTest, LongjmpResumesAfterSetjmpInAnyLetterCase)
{
    // Only what follows setjmp is repeated, so n = 0 runs once and n counts 1, 2, 3. The names 'p'
    // and 'P' must mean the same point. In the third pass n < 3 is false, no jump is made and
    // 'done' is printed once.
    ASSERT_EQ(run("n = 0; r = setjmp('p'); n = n + 1; print n r;"
                  "if n < 3 then x = longjmp('P'); print 'done';"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "1 0\n2 0\n3 0\ndone\n");
}

TEST_F(BuiltinsTest, LongjmpInsideAFunctionAndWithinExecute)
{
    // Variables keep their values over a jump, or neither loop would end. In f(0) the parameter k
    // becomes 1, 2 and 3, jumping each time, and 4 is returned. In the executed text q starts at
    // 1, jumps at 2 and 3, and prints 4. The doubled quotes put a quoted name inside the quoted
    // program.
    ASSERT_EQ(run("function f(k); s = setjmp('q'); k = k + 1; if k < 4 then x = longjmp('q');"
                  " return k; end; print f(0);"
                  "y = execute('q = 1; s = setjmp(''in''); q = q + 1; if q < 4 then t = longjmp(''in''); print q;');"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "4\n4\n");
}

TEST_F(BuiltinsTest, LongjmpOutOfExecuteEndsItFirst)
{
    /* Each pass leaves an execute for the point before it: passes do not
     * pile up executes on the stack. */
    ASSERT_EQ(run("n = 0; r = setjmp('p'); n = n + 1;"
                  "if n < 300 then y = execute('z = longjmp(''p'');'); print n;"),
              XU_OK)
        << journalText();
    // n runs from 1 to 300, which makes 299 jumps out of an execute. The single line shows that
    // the print after the execute is reached only in the last pass, when no jump is made.
    EXPECT_EQ(printed(), "300\n");
}

TEST_F(BuiltinsTest, JumpsRefuseBadArgumentsAndUnknownNames)
{
    EXPECT_EQ(run("x = longjmp('nope'); print 'no';"), XU_FAILED);
    EXPECT_TRUE(posted(XU_FAILED));
    EXPECT_EQ(run("x = setjmp(1);"), XU_ARGERROR);
    EXPECT_EQ(run("x = longjmp(1);"), XU_ARGERROR);
    // 32 characters are one too many and 31 is the longest name accepted, so these two calls mark
    // both sides of the limit.
    EXPECT_EQ(run("x = setjmp('" + std::string(32, 'n') + "');"), XU_ARGERROR)
        << "a name that does not fit its record is refused";
    EXPECT_EQ(run("x = setjmp('" + std::string(31, 'n') + "'); print 'ok';"), XU_OK);
    EXPECT_EQ(printed(), "ok\n");
}

TEST_F(BuiltinsTest, SetjmpRecordsEndWithTheirProgram)
{
    // Both programs run in the same context. It is therefore the end of the first program, not a
    // new context, that removes the point.
    ASSERT_EQ(run("x = setjmp('p');"), XU_OK);
    EXPECT_EQ(run("x = longjmp('p');"), XU_FAILED) << "the earlier program's point is gone";
}

/* ------------------------------------------------------------ execute */

TEST_F(BuiltinsTest, ExecuteRunsItsTextsAndTakesThemAway)
{
    // The executed text shares the variables of the program around it, so y is 5 afterwards. Its
    // output comes before the result of execute: first 10, then 0 for success, then y.
    ASSERT_EQ(run("print execute('y = 5; print y * 2;'); print y;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "10\n0\n5\n");
    lines.clear();
    // The first text is valid on its own, but z must not exist afterwards. The texts therefore
    // have to compile as a whole before the first statement of them runs.
    ASSERT_EQ(run("print execute('z = 1;', 'print (;'); print exists('z');"), XU_OK);
    EXPECT_EQ(printed(), "1\n0\n") << "a text that does not compile: nothing runs";
    lines.clear();
    // An argument that is no text is reported in the journal and passed over: the text before it
    // still runs and the call gives 0. Without arguments execute gives 1.
    ASSERT_EQ(run("print execute('w = 7; print w;', 3) execute();"), XU_OK);
    EXPECT_EQ(printed(), "7\n0 1\n");
    EXPECT_TRUE(posted(TEVL_E_ARGTYPE));
}

TEST_F(BuiltinsTest, ExitInsideExecuteEndsTheProgram)
{
    // The exit has to unwind through the execute to the outer program, both as a statement and as
    // a function call. The last run checks that an execute without exit returns to its caller, and
    // that the earlier exits leave nothing behind that would stop it.
    ASSERT_EQ(run("x = execute('exit 4;'); print 'not reached';"), XU_OK);
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(ctx->exitStatus, 4);
    ASSERT_EQ(run("x = execute('y = exit(6);'); print 'not reached';"), XU_OK);
    EXPECT_EQ(ctx->exitStatus, 6);
    ASSERT_EQ(run("x = execute('print 1;'); print 'then';"), XU_OK);
    EXPECT_EQ(printed(), "1\nthen\n");
}

/* ------------------------------------------------------------- macros */

TEST_F(BuiltinsTest, SymputStoresTextsAndFormatsNumbers)
{
    // symput stores the number 12 as text and posts a note about the conversion. The items of the
    // print are evaluated in order, so symget already sees the value.
    ASSERT_EQ(run("print symput('a1_', 12) symget('a1_');"), XU_OK);
    EXPECT_EQ(printed(), "1 12\n");
    EXPECT_TRUE(posted(S(0x8afff140)));
    recreate();
    lines.clear();
    // The note from the first run has to leave the capture, or the final EXPECT_FALSE would find
    // it there. symputx trims both the name and the value, and symget trims its name, so ' a ' and
    // '  a  ' reach the same macro.
    capture->jnlClear(capture);
    ASSERT_EQ(run("print symputx(' a ', ' 1 ') symget('a') '|' symget('  a  ');"), XU_OK);
    EXPECT_EQ(printed(), "1 1|1\n");
    EXPECT_FALSE(posted(S(0x8afff140)));
}

// A posted of 0 means that the journal is not checked for the case, not that it must be empty.
struct MacroCase {
    const char *source;
    const char *expected;
    uint32_t posted;
};

class MacroCodesTest : public TevlTest, public ::testing::WithParamInterface<MacroCase> {};

TEST_P(MacroCodesTest, Codes)
{
    const MacroCase &c = GetParam();
    EXPECT_EQ(run(c.source), XU_OK) << c.source << "\n" << journalText();
    EXPECT_EQ(printed(), c.expected) << c.source;
    if (c.posted != 0) {
        EXPECT_TRUE(posted(S(c.posted))) << c.source << "\n" << journalText();
    }
}

// The refusals here are ordinary return values, so the run itself stays XU_OK. The codes differ by
// function and by mistake: a wrong argument type gives 1 from symput, but 10 from symputx when the
// scope is the bad one. symdel tells a removed macro (TRUE) from one already gone (FALSE), and
// both from its error codes 1 and 2.
const MacroCase kMacroCodes[] = {
    {"print symput('  a', 1);", "-2\n", 0x8afff1dd},
    {"print symput('a-b', 'x');", "-2\n", 0x8afff1de},
    {"print symput('a', 'x', 'G');", "2\n", 0x8afff0c4},
    {"print symputx('a', 'x', 1);", "10\n", 0x8afff076},
    {"print symput('a');", "3\n", 0x8afff0c5},
    {"print symput(1, 'x');", "1\n", 0x8afff076},
    {"print symputx('   ', 'x');", "7\n", 0x8afff076},
    {"print symget('never') symget('a', 'b');", ". 2\n", 0x8afff0c4},
    {"print symget('   ') symget(3);", ". .\n", 0x8afff076},
    {"x = symput('v', 'one'); print symdel('v') symdel('v') symdel(1) symdel('a', 'b');",
     "TRUE FALSE 1 2\n", 0},
    {"x = symput('v', 'one'); x = symput('v', 'two'); print symget('v');", "two\n", 0},
};

INSTANTIATE_TEST_SUITE_P(Macros, MacroCodesTest, ::testing::ValuesIn(kMacroCodes));

TEST_F(BuiltinsTest, SymdelOfAnEmptyNameFailsTheCall)
{
    // Here the run itself ends with status 1, unlike the bad symdel calls in the table above,
    // which only hand a code back to the program.
    EXPECT_EQ(run("x = symdel('  ');"), static_cast<XUStatus>(1));
}

namespace {
// The put handler gets no pointer of the host's own, so what it saw is left in a global. Name and
// value arrive with lengths and are copied by length, without counting on a terminating NUL.
struct PutSeen {
    std::string name, value;
    int scope = 0;
} g_put;
// 42 is none of the codes in the macro table, so printing it proves that the handler's result
// becomes the result of symput.
int onPut(TevlContext *, const char *name, size_t n, const char *value, size_t vn, int scope)
{
    g_put = {std::string(name, n), std::string(value, vn), scope};
    return 42;
}
const char *onGet(TevlContext *, const char *name, size_t n, void *)
{
    return std::string(name, n) == "host" ? "from host" : nullptr;
}
uint8_t onDel(TevlContext *, const char *, size_t) { return 1; }
} // namespace

TEST_F(BuiltinsTest, HostHandlersTakeEveryMacroOperation)
{
    // With the handlers set, the context keeps no part of the operation for itself. symput passes
    // 'G' when no scope is given, and symputx passes the first letter of 'local' as written. The
    // trimming of symputx happens before the handler is called, and a null from the get handler
    // prints as a missing value.
    ctx->tevl_set_macro_put_handler(ctx, onPut);
    ctx->tevl_set_macro_get_handler(ctx, onGet, nullptr, nullptr);
    ctx->tevl_set_macro_del_handler(ctx, onDel);
    ASSERT_EQ(run("print symput('a', 'b');"), XU_OK);
    EXPECT_EQ(g_put.scope, 'G');
    EXPECT_EQ(g_put.value, "b");
    ASSERT_EQ(run("print symputx(' n ', ' v ', 'local');"), XU_OK);
    EXPECT_EQ(g_put.scope, 'l');
    EXPECT_EQ(g_put.name, "n");
    EXPECT_EQ(g_put.value, "v");
    ASSERT_EQ(run("print symget('host') symget('other') symdel('x');"), XU_OK);
    EXPECT_EQ(printed(), "42\n42\nfrom host. TRUE\n") << "no blank after a text";
}

TEST_F(BuiltinsTest, MacroReferencesAreReplacedByTheirTokens)
{
    TevlValue *list = ctx->tevl_value_new(ctx, TEVL_STORE_TEMP);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(tevl_value_make_list(list, 2, ctx, TEVL_LIST_DICT), XU_OK);
    list->payload.slots[0]->name = tevl_text_dup(ctx, "stmt", 4);
    ASSERT_EQ(tevl_set_text(ctx, list->payload.slots[0], "print 40 + 2", 12), XU_OK);
    list->payload.slots[1]->name = tevl_text_dup(ctx, "n", 1);
    tevl_set_int(list->payload.slots[1], 3);
    // The call fails because of the number in the second slot, but the text in the first slot is
    // defined all the same: &stmt; runs below. It also runs after the list is released, so a macro
    // may not depend on the list it came from.
    EXPECT_EQ(ctx->tevl_set_macros(ctx, list), TEVL_E_ARGTYPE) << "a number is no macro text";
    tevl_value_release(ctx, list, 1);
    ctx->runMode |= TEVL_RUN_MACROS;
    // Inside single quotes the reference is left alone, so self holds the five characters &self.
    // Compiling '&self;' in the execute then replaces the macro by itself, which is refused. Only
    // that execute fails; the outer program still ends with XU_OK.
    ASSERT_EQ(run("&stmt; x = symput('self', '&self'); y = execute('&self;');"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "42\n");
    EXPECT_TRUE(posted(TEVL_E_MACRO_RECURSES)) << "a macro that names itself is refused";
    EXPECT_NE(run("&nope;"), XU_OK);
    EXPECT_TRUE(posted(TEVL_N_MACRO_UNKNOWN));
    ctx->runMode &= ~TEVL_RUN_MACROS;
    lines.clear();
    EXPECT_NE(run("&stmt;"), XU_OK) << "without the mode bit a reference is no macro";
}

TEST_F(BuiltinsTest, HostSymbolsAreDefinedOnce)
{
    // The lookup must return the caller's own record, not a copy, so a host has to keep the record
    // alive while lookups can reach it. The refused second definition leaves the first in place.
    TevlSymbolRecord one = {"sym", 3, 0}, two = {"sym", 3, 0};
    EXPECT_EQ(ctx->tevl_symbol_define(ctx, &one), XU_OK);
    EXPECT_EQ(ctx->tevl_symbol_define(ctx, &two), S(0x8afff1d5));
    EXPECT_EQ(ctx->tevl_symbol_lookup(ctx, "sym", 3), &one);
    EXPECT_EQ(ctx->tevl_symbol_lookup(ctx, "other", 5), nullptr);
}

/* --------------------------------------------------------- encryption */

TEST_F(BuiltinsTest, EncryptAndDecryptBuiltins)
{
    ASSERT_EQ(run("print encrypt(5) encrypt() decrypt('x'); b = encrypt('abc');"
                  "print isBlob(b) dim(b) decrypt(b);"),
              XU_OK)
        << journalText();
    // The sealed length is 3 + 1 + 29 = 33. Given a valid blob, decrypt hands the program the code
    // 9 and not the text; the routine tevl_decrypt in the next test does return the text.
    EXPECT_EQ(printed(), "1 1 1\nTRUE 33 9\n") << "a text, its NUL and 29 bytes of seal";
}

TEST_F(BuiltinsTest, CodeStoreRoutinesRoundTripAndRefuseAlteredBlobs)
{
    KernelHandle kernel(h);
    TevlValue *text = ctx->tevl_value_new(ctx, TEVL_STORE_TEMP);
    TevlValue *sealed = ctx->tevl_value_new(ctx, TEVL_STORE_TEMP);
    ASSERT_EQ(tevl_set_text(ctx, text, "function f(); return 1; end;", 28), XU_OK);
    ASSERT_EQ(tevl_encrypt(ctx, text, sealed), XU_OK);
    ASSERT_EQ(sealed->type, static_cast<uint32_t>(TEVL_BLOB));
    TevlBytes in = {sealed->payload.bytes, static_cast<size_t>(sealed->length)}, out = {};
    ASSERT_EQ(tevl_decrypt(ctx, &in, &out), XU_OK);
    ASSERT_EQ(out.length, 29u);
    EXPECT_STREQ(static_cast<const char *>(out.data), "function f(); return 1; end;");
    tevl_free(out.data);
    auto *bytes = static_cast<uint8_t *>(sealed->payload.bytes);
    // Flipping one bit at the start, near it, in the middle or at the very end must be noticed.
    // The bit is put back after each try so that the next one tests a single change. On failure
    // out.data is null, so there is nothing to free.
    for (size_t at : {size_t(0), size_t(5), in.length / 2, in.length - 1}) {
        bytes[at] ^= 0x01;
        EXPECT_EQ(tevl_decrypt(ctx, &in, &out), XU_BADINPUT) << at;
        EXPECT_EQ(out.data, nullptr);
        bytes[at] ^= 0x01;
    }
    /* another context, with the same key setting, reads what this one sealed */
    TevlValue *copy = ctx->tevl_value_new(ctx, TEVL_STORE_TEMP);
    ASSERT_EQ(tevl_encrypt(ctx, text, copy), XU_OK);
    EXPECT_NE(std::memcmp(copy->payload.bytes, sealed->payload.bytes, in.length), 0)
        << "each seal has its own nonce";
    // The value belongs to the context that recreate() replaces, so its bytes are copied out
    // first.
    std::string saved(static_cast<const char *>(sealed->payload.bytes), in.length);
    recreate();
    TevlBytes again = {saved.data(), saved.size()};
    ASSERT_EQ(tevl_decrypt(ctx, &again, &out), XU_OK);
    EXPECT_STREQ(static_cast<const char *>(out.data), "function f(); return 1; end;");
    tevl_free(out.data);
}

TEST_F(BuiltinsTest, AKeyThatCannotBeSetFailsEveryCallAndStaysOffStandardOutput)
{
    const std::u16string option = u"tevl.codeKey";
    const std::u16string bad = u"not a key";
    ASSERT_EQ(h->xuOptionSet(h, option.data(), option.size(), XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT,
                             bad.data(), bad.size() * 2, 0, 0),
              XU_OK);
    recreate();
    testing::internal::CaptureStdout();
    // A key that cannot be read makes each encrypt return 4. The nested call therefore hands
    // decrypt a number instead of a blob, which gives 1.
    ASSERT_EQ(run("print encrypt('a') encrypt('b'); print decrypt(encrypt('c'));"), XU_OK);
    const std::string stdoutText = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed(), "4 4\n1\n");
    EXPECT_EQ(stdoutText.find("Status"), std::string::npos);
    EXPECT_NE(journalText().find("Status = "), std::string::npos) << journalText();
    /* a deployment's own words work, and give other seals than the default */
    const std::u16string mine = u"0x1234abcd 89ABCDEF";
    ASSERT_EQ(h->xuOptionSet(h, option.data(), option.size(), XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT,
                             mine.data(), mine.size() * 2, 0, 0),
              XU_OK);
    recreate();
    KernelHandle kernel(h);
    TevlValue *text = ctx->tevl_value_new(ctx, TEVL_STORE_TEMP);
    TevlValue *sealed = ctx->tevl_value_new(ctx, TEVL_STORE_TEMP);
    ASSERT_EQ(tevl_set_text(ctx, text, "x", 1), XU_OK);
    ASSERT_EQ(tevl_encrypt(ctx, text, sealed), XU_OK);
    ASSERT_EQ(sealed->type, static_cast<uint32_t>(TEVL_BLOB));
    std::string saved(static_cast<const char *>(sealed->payload.bytes), sealed->length);
    // The option is deleted before the context is made anew, because the new context must come up
    // with the default key. The option has process scope and would otherwise stay set.
    ASSERT_EQ(h->xuOptionDelete(h, option.data(), option.size()), XU_OK);
    recreate();
    TevlBytes in = {saved.data(), saved.size()}, out = {};
    EXPECT_EQ(tevl_decrypt(ctx, &in, &out), XU_BADINPUT) << "the default key cannot read it";
}

} // namespace
} // namespace tevltest
