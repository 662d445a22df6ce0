// Modules the code generator writes, built with the C compiler and loaded by
// the kernel: a script module's _scriptMain writes what the interpreter
// writes for the same script and fails as it fails, and a package module
// serves an interpreted script that declares its package.
#include "codegen_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using xusctest::CompileOptions;
using xusctest::CompileResult;
using xusctest::ModuleBuilder;
using xusctest::ModuleRunTest;
using xusctest::RunResult;
using xusctest::declareHostVariables;
using xusctest::ScriptPair;
using xutest::narrow;

// Reads in binary mode so that line ends and other bytes reach the compiler unchanged. A path that
// cannot be opened gives an empty string and no error here; the caller notices it later, for
// example when package/shop.xus then compiles as a script without a package.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Adds nothing to the fixture. It gives these tests their own suite name, while compile, runBoth,
// agree and reopenWith come from the base.
class CodegenModuleTest : public ModuleRunTest {};

TEST_F(CodegenModuleTest, CorpusModulesWriteWhatTheInterpreterWrites)
{
    // The iterator below does not descend into subdirectories, so package/shop.xus is not
    // collected here. It is a package rather than a runnable script and has its own test further
    // down.
    std::vector<ScriptPair> scripts;
    for (const auto &e : std::filesystem::directory_iterator(XUSC_CORPUS_DIR)) {
        if (e.path().extension() == ".xus") {
            ScriptPair s;
            // The prefixes cg_, cgn_ and cge_ keep the script names of the three comparing tests
            // apart. The prefix is part of the name compared below, so runtime.xus is found as
            // "cg_runtime".
            s.name = "cg_" + e.path().stem().string();
            s.text = xutest::wide(readFile(e.path()));
            scripts.push_back(std::move(s));
        }
    }
    // Directory order is unspecified. Sorting by name makes the run order, and so the order of
    // failure messages, repeatable.
    std::sort(scripts.begin(), scripts.end(), [](auto &a, auto &b) { return a.name < b.name; });
    // Guards against a vacuous pass: with an empty or wrong corpus directory the loops below would
    // check nothing.
    ASSERT_GE(scripts.size(), 6u);

    // Must be set before runBoth, because the scripts run inside that call.
    prepareContext = declareHostVariables;
    runBoth(scripts, scripts.size());
    // Scripts of the corpus may fail, as long as both ways of running them agree. This flag makes
    // sure that at least one of them really reaches the SCRIPT_BADVALUE path, which agreement
    // alone would not show.
    bool divided = false;
    for (const ScriptPair &s : scripts) {
        EXPECT_TRUE(agree(s));
        divided = divided || s.compiled.status == SCRIPT_BADVALUE;
        // The helpers that serve run-time operands are reached by the corpus.
        if (s.name == "cg_runtime") {
            // Each text includes the opening parenthesis and the first argument, so it matches a
            // call. A declaration, which writes the parameter's type before "context", or a bare
            // mention of the name does not match.
            for (const char16_t *helper : {u"processComparison( context", u"calculate( context",
                                           u"processReturn( context", u"setException( context"})
                EXPECT_NE(s.module.find(helper), std::u16string::npos) << narrow(helper);
        }
    }
    EXPECT_TRUE(divided) << "the corpus divides by zero once";
}

/* Script names that are names of the module, the C library or another
 * package, and names that only their own kind's prefix keeps apart. */
TEST_F(CodegenModuleTest, ScriptNamesNeverClashWithTheModulesNames)
{
    struct Case {
        const char *name;
        const char16_t *script;
    };
    // The checks at the end read scripts 0, 1 and 2 by position, so new cases belong at the end.
    // Each function returns a distinct digit, so a call bound to the wrong C function shows in the
    // output. In the second case f(1) gives 1, f(1.5) gives 2 and f_1(1) gives 3; the second
    // overload of f gets the C prefix f_1, which is just the name the third function has in the
    // script.
    const Case cases[] = {
        {"library_and_helper_names",
         u"<% function int remove( int a ) %><% return a %><% endfunction %>"
         u"<% function int printf( int a ) %><% return a %><% endfunction %>"
         u"<% function int calculate( int a ) %><% return a %><% endfunction %>"
         u"<% function int setErrorTag( int a ) %><% return a %><% endfunction %>"
         u"<% function int getDefinition( int a ) %><% return a %><% endfunction %>"
         u"<% int r = 0 %><% call r = remove(1) %><%= r %><% call r = printf(2) %><%= r %>"
         u"<% call r = calculate(3) %><%= r %><% call r = setErrorTag(4) %><%= r %>"
         u"<% call r = getDefinition(5) %><%= r %>"},
        {"overload_beside_suffixed_name",
         u"<% function int f( int a ) %><% return a %><% endfunction %>"
         u"<% function int f( double a ) %><% return 2 %><% endfunction %>"
         u"<% function int f_1( int a ) %><% return 3 %><% endfunction %>"
         u"<% int r = 0 %><% call r = f(1) %><%= r %><% call r = f(1.5) %><%= r %><% call r = f_1(1) %><%= r %>"},
        {"object_local_named_like_a_parameter_flag",
         u"<% function String pick( String s ) %><% declare String arg0 %><% set arg0 = s %>"
         u"<% return arg0 %><% endfunction %><% string t = \"kept\" %><% string u %>"
         u"<% call u = pick(t) %>[<%= u %>][<%= t %>]"},
        {"locals_named_like_macros_and_keywords_of_the_module",
         u"<% int result = 1 %><% int tag = 2 %><% int context = 3 %><% int stderr = 4 %>"
         u"<% int TRUE_V = 5 %><% int NULL_shouldRelease = 6 %>"
         u"<%= result %><%= tag %><%= context %><%= stderr %><%= TRUE_V %><%= NULL_shouldRelease %>"},
        {"globals_named_like_the_modules_names",
         u"<% global int object = 7 %><% global int g_object = 8 %><% global int STGLEN = 9 %>"
         u"<%= object %> <%= g_object %> <%= STGLEN %>"},
    };
    std::vector<ScriptPair> scripts;
    for (const Case &c : cases) {
        ScriptPair s;
        s.name = std::string("cgn_") + c.name;
        s.text = c.script;
        scripts.push_back(std::move(s));
    }
    runBoth(scripts, scripts.size());
    // Agreement would also hold if both runs failed in the same way, so success is required
    // separately.
    for (const ScriptPair &s : scripts) {
        EXPECT_TRUE(agree(s));
        EXPECT_EQ(s.compiled.status, XU_OK) << s.name;
    }
    // Fixed outputs catch a mistake that the interpreter and the module share, which a comparison
    // of the two cannot.
    EXPECT_EQ(narrow(scripts[0].compiled.output), "12345");
    EXPECT_EQ(narrow(scripts[1].compiled.output), "123");
    EXPECT_EQ(narrow(scripts[2].compiled.output), "[kept][kept]");
}

/* Classes and packages whose derived C names met before: a member named
 * "object", one class name in two packages, packages "a.b" and "a_b". */
TEST_F(CodegenModuleTest, ClassAndPackageNamesNeverClash)
{
    // Box exists in both a.b and a_b, and Box_c stands beside Box in a_b. If a dot simply became
    // an underscore, the two Box classes would get one C name. Only a.b.Box has methods, so it is
    // the only class with an implement block.
    const char16_t *script =
        u"<% define package a.b %><% class Box %><% declare String object %><% int n %>"
        u"<% prototype void create( String s ) %><% prototype String get() %><% endclass %><% endpackage %>"
        u"<% define package a_b %><% class Box %><% int n %><% endclass %><% class Box_c %><% int n %>"
        u"<% endclass %><% endpackage %>"
        u"<% implement a.b.Box %><% function void create( String s ) %><% set this.object = s %>"
        u"<% set this.n = 1 %><% endfunction %><% function String get() %><% return this.object %>"
        u"<% endfunction %><% endimplement %>";
    CompileOptions o;
    // With type 1 a script may define several packages. Type 3, used below, takes exactly one.
    o.compileType = 1;
    CompileResult r = compile(script, o);
    ASSERT_EQ(r.status, XU_OK) << narrow(r.tag);
    ModuleBuilder builder;
    std::string errors;
    // This module is only built, not loaded: duplicate C names would already stop the C compiler.
    EXPECT_TRUE(builder.build("mymod", r.module, errors)) << errors;

    // A package module that holds the class with the member "object" serves
    // an interpreted script.
    const char16_t *package =
        u"<% define package a_b.c %><% class Box %><% declare String object %>"
        u"<% prototype void create( String s ) %><% prototype String get() %><% endclass %><% endpackage %>"
        u"<% implement a_b.c.Box %><% function void create( String s ) %><% set this.object = s %>"
        u"<% set this.object = this.object %><% endfunction %>"
        u"<% function String get() %><% return this.object %><% endfunction %><% endimplement %>";
    // The same options object is reused, so only the compile type changes between the two
    // compiles.
    o.compileType = 3;
    r = compile(package, o);
    ASSERT_EQ(r.status, XU_OK) << narrow(r.tag);
    // The factory is named after the last part of the package name plus "pkg", so a_b.c gives
    // cpkg. The module has to be built under that same name in the next step.
    ASSERT_NE(r.module.find(u"XUExtensionh cpkg( XUHndlp handle,XUJnlh journal )"), std::u16string::npos);
    ASSERT_TRUE(builder.build("cpkg", r.module, errors)) << errors;
    // The order is fixed: the module must be built before the kernel is reopened with it, and the
    // kernel reopened before the script runs, since the script's package statement needs the
    // module.
    reopenWith(builder);
    RunResult run = xusctest::runTemplate(
        context, u"<% package a_b.c %><% declare Box b %><% new b=Box(\"inside\") %><% string s %>"
                 u"<% call s = b.get() %>[<%= s %>]");
    EXPECT_EQ(run.status, XU_OK) << narrow(run.errorTag);
    // The create method also assigns the member to itself. The text still being there shows that
    // this assignment does not release the only reference to the string.
    EXPECT_EQ(narrow(run.output), "[inside]");
}

/* Object assignment to itself, a failure after a caught abort, a global
 * stated in a method, integer overflow and long literals with surrogate
 * pairs: each as the interpreter does it. */
TEST_F(CodegenModuleTest, ModulesBehaveAsTheInterpreterAtTheEdges)
{
    // The string literal holds 79 units and then a surrogate pair, which takes units 80 and 81. A
    // cut after 80 units would split the pair.
    std::u16string longText = u"<%= \"";
    for (int i = 0; i < 79; ++i)
        longText += u'x';
    longText += u"\U0001F600\" %>|";
    for (int i = 0; i < 79; ++i)
        longText += u'y';
    // The plain text begins with the bar, so the bar and 79 letters fill 80 units exactly and the
    // pair starts the next piece.
    longText += u"\U0001F601 tail";
    // The checks below read the results by position, so the order of the cases matters. The long
    // literal case has no fixed output and relies on agreement with the interpreter.
    const std::pair<const char *, std::u16string> cases[] = {
        {"self_assignment_keeps_the_object",
         u"<% string s = \"kept\" %><% set s = s %>[<%= s %>]<% function String same( String p ) %>"
         u"<% set p = p %><% return p %><% endfunction %><% string t %><% call t = same(s) %>[<%= t %>]"},
        {"a_caught_abort_leaves_no_tag",
         u"<% function int divide( int a, int b ) %><% int q = 0 %><% set q = a / b %><% return q %>"
         u"<% endfunction %><% try %><% abort \"first\" %><% catch e %>caught <%= e %><% endtry %>"
         u"<% int r = 0 %><% call r = divide(1, 0) %>never"},
        {"integer_arithmetic_wraps",
         u"<% int big = 9223372036854775807 %><% int small = -9223372036854775808 %><% int r = 0 %>"
         u"<% set r = big + 1 %><%= r %> <% set r = small - 1 %><%= r %> <% set r = big * 3 %><%= r %> "
         u"<% set r = big %><% set r = r + big %><%= r %> <% uint u = 1U %><% set u = u - 2U %><%= u %>"},
        {"long_literals_keep_surrogate_pairs", longText},
        {"a_parameter_set_in_a_function_leaves_the_callers_argument",
         u"<% function String f( String s, int a ) %><% set s = \"x\" %><% set a = 9 %><% return s %><% endfunction %>"
         u"<% string v = \"q\" %><% int n = 1 %><% string w %><% call w = f(\"a\", n) %>[<%= w %>]"
         u"<% call w = f(v, n) %>[<%= w %>][<%= v %>]<%= n %><% call v = f(v, 2) %>[<%= v %>]"},
        {"an_infinity_equals_itself",
         u"<% double inf = 1.5 %><% set inf = inf / 0.0 %><% double neg = -1.5 %><% set neg = neg / 0.0 %>"
         u"<% double nan = 0.0 %><% set nan = nan / 0.0 %>"
         u"<% if inf == inf %>a<% endif %><% if inf >= inf %>b<% endif %><% if inf <= inf %>c<% endif %>"
         u"<% if inf != inf %>X<% endif %><% if neg == neg %>d<% endif %><% if inf > neg %>e<% endif %>"
         u"<% if neg < inf %>f<% endif %><% if nan == nan %>X<% endif %><% if nan != nan %>g<% endif %>"
         u"<% if nan <= inf %>X<% endif %>"},
    };
    std::vector<ScriptPair> scripts;
    for (const auto &[name, script] : cases) {
        ScriptPair s;
        s.name = std::string("cge_") + name;
        s.text = script;
        scripts.push_back(std::move(s));
    }
    runBoth(scripts, scripts.size());
    // No general check for XU_OK here, because the second script is meant to end with a division
    // by zero.
    for (const ScriptPair &s : scripts)
        EXPECT_TRUE(agree(s));
    EXPECT_EQ(narrow(scripts[0].compiled.output), "[kept][kept]");
    EXPECT_EQ(scripts[1].compiled.status, SCRIPT_BADVALUE);
    // Searching backwards from position 0 makes this a prefix test. Generated code sets the error
    // tag only while the context has none, so a tag left by the caught abort would stay and the
    // text would not name divide.
    EXPECT_EQ(narrow(scripts[1].compiled.errorTag).rfind("In function divide: ", 0), 0u)
        << narrow(scripts[1].compiled.errorTag);
    // Results wrap modulo 2^64. For the third number, 3 * (2^63 - 1) is 2^64 + 2^63 - 3, which
    // leaves 2^63 - 3 = 9223372036854775805. Doubling the largest int gives 2^64 - 2, read as -2,
    // and 1U - 2U gives 2^64 - 1.
    EXPECT_EQ(narrow(scripts[2].compiled.output),
              "-9223372036854775808 9223372036854775807 9223372036854775805 -2 18446744073709551615");
    // Both calls return "x", yet v is still "q" and n still 1 after them. Only the last call,
    // which assigns its result to v, changes v to "x".
    EXPECT_EQ(narrow(scripts[4].compiled.output), "[x][x][q]1[x]");
    // Each comparison that must hold adds one letter from a to g. The ones that must not hold,
    // such as nan == nan or nan <= inf, would add an X.
    EXPECT_EQ(narrow(scripts[5].compiled.output), "abcdefg");
}

TEST_F(CodegenModuleTest, GlobalInAMethodIsTheScripts)
{
    // The global is stated only inside the method bump, so nothing at script level declares it.
    const char16_t *script =
        u"<% class Counter %><% int n %><% prototype void create() %><% prototype int bump() %><% endclass %>"
        u"<% implement Counter %><% function void create() %><% set this.n = 0 %><% endfunction %>"
        u"<% function int bump() %><% global int calls = 40 %><% set this.n = this.n + 1 %>"
        u"<% return this.n %><% endfunction %><% endimplement %>";
    CompileResult r = compile(script);
    ASSERT_EQ(r.status, XU_OK) << narrow(r.tag);
    // The variable must be a field with the g_ prefix, and the next check makes sure that the name
    // m_calls appears nowhere in the module.
    EXPECT_NE(r.module.find(u"    cVal g_calls;\n"), std::u16string::npos);
    EXPECT_EQ(r.module.find(u"m_calls"), std::u16string::npos);
    ModuleBuilder builder;
    std::string errors;
    EXPECT_TRUE(builder.build("mymod", r.module, errors)) << errors;

    // A package module has no script to hold a global.
    CompileOptions o;
    // The same kind of method compiled as a package must be refused at compile time with
    // SCRIPT_PARSE_BADTAG.
    o.compileType = 3;
    r = compile(u"<% define package p %><% class C %><% prototype void create() %><% endclass %><% endpackage %>"
                u"<% implement p.C %><% function void create() %><% global int g = 1 %><% endfunction %>"
                u"<% endimplement %>",
                o);
    EXPECT_EQ(r.status, SCRIPT_PARSE_BADTAG);
}

TEST_F(CodegenModuleTest, PackageModuleServesAnInterpretedScript)
{
    CompileOptions o;
    o.compileType = 3;
    // An unreadable file would arrive as an empty script, which type 3 refuses, so the status
    // check that follows covers that case too.
    CompileResult r = compile(xutest::wide(readFile(std::string(XUSC_CORPUS_DIR) + "/package/shop.xus")), o);
    ASSERT_EQ(r.status, XU_OK) << narrow(r.tag);
    // Package shop gives the factory shoppkg, and the module is built under the same name below.
    ASSERT_NE(r.module.find(u"XUExtensionh shoppkg( XUHndlp handle,XUJnlh journal )"), std::u16string::npos);
    ModuleBuilder builder;
    std::string errors;
    ASSERT_TRUE(builder.build("shoppkg", r.module, errors)) << errors;

    reopenWith(builder);
    // LIMIT, UNIT and RATE are read through the class name, while describe and total go through
    // the instance. This covers both static members and method calls of the compiled package.
    RunResult run = xusctest::runTemplate(
        context, u"<% package shop %><% declare Item it %><% new it=Item(\"pen\",3) %>"
                 u"<% string d %><% call d = it.describe() %><% int t = 0 %><% call t = it.total(20) %>"
                 u"[<%= d %>] <%= t %> <%= Item.LIMIT %> <%= Item.UNIT %> <%= Item.RATE %>");
    EXPECT_EQ(run.status, XU_OK) << narrow(run.errorTag);
    // The first 10 is what total(20) returns and the second is Item.LIMIT.
    EXPECT_EQ(narrow(run.output), "[pen:3] 10 10 pcs 2.5");
}

} // namespace
