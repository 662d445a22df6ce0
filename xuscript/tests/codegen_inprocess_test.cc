// Scripts compiled in the host by the in-process compiler (the system C
// compiler behind xucg) and run with runCompiled: they write what the
// interpreter writes, their packages serve other scripts, records keep
// their modules loaded while anything holds them, and nothing is left in
// the temporary folder. Each compile runs the C compiler, so cases are
// compiled together on threads wherever they can share a test.
#include "codegen_fixture.h"
#include "compiled.h"
#include "interp_fixture.h"
#include "packages.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using xusctest::CompileOptions;
using xusctest::CompileResult;
using xusctest::ModuleBuilder;
using xusctest::RunResult;
using xusctest::TempDir;
using xutest::narrow;

// Each byte becomes one UTF-16 unit with no decoding, so the input must be plain ASCII. The tests
// pass corpus files and decimal numbers through it.
std::u16string ascii(const std::string &s) { return std::u16string(s.begin(), s.end()); }

/* A corpus script; the corpus is ASCII. */
std::u16string readCorpus(const std::string &name)
{
    // The file is read in binary mode, so line ends reach the script exactly as stored. A file
    // that cannot be opened gives an empty script here, not an error.
    std::ifstream in(std::string(XUSC_CORPUS_DIR) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return ascii(s.str());
}

// What one compile left behind. The record carries a reference that the test owns and gives back
// with compiledScriptRelease. The texts are copies, so they stay valid after the context they came
// from is destroyed.
struct Compiled {
    XUStatus status = XU_OK;
    CompiledScript *record = nullptr;
    std::u16string messages; /* what the compiler wrote to the output text */
    std::u16string tag;
};

// Fixture that points TMPDIR at a folder of its own for the length of a test, and offers the
// compile, run and interpret steps the tests combine. Records are separate from contexts: one can
// be compiled in one context and run in several others, and its refCount tells who still holds it.
class InProcessTest : public xusctest::ModuleRunTest {
protected:
    void SetUp() override
    {
        // Every compile's folder goes here, so that the test sees what is left.
        const char *old = std::getenv("TMPDIR");
        // The value is copied because the pointer from getenv may not survive the setenv below.
        // hadTmp_ is kept apart from it, so that TearDown can tell an unset variable from an empty
        // one.
        oldTmp_ = old != nullptr ? old : "";
        hadTmp_ = old != nullptr;
        ::setenv("TMPDIR", tmp_.path.c_str(), 1);
        // The base fixture starts only after the variable is set, so whatever it starts already
        // sees the test's folder.
        xusctest::ModuleRunTest::SetUp();
    }
    void TearDown() override
    {
        // The base is torn down first, so the check below also covers files that are only removed
        // when the engine closes. The folder itself still exists then, because tmp_ is a member
        // and is destroyed after TearDown.
        xusctest::ModuleRunTest::TearDown();
        EXPECT_TRUE(std::filesystem::is_empty(tmp_.path)) << "a compile left its folder";
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    /* Compiles in process in the context (the fixture's when NULL). */
    Compiled compileIn(const std::u16string &script, XUScriptContext *c = nullptr, bool withOutput = true)
    {
        // Threads have to pass a context of their own: the compile leaves its error tag in the
        // context, and the code below reads and clears it without a lock.
        c = c != nullptr ? c : context;
        Compiled r;
        XUString source;
        // The source string lives on the stack over the script's own buffer and is not destroyed
        // here, unlike the output string, which is created from the context's pool.
        c->xustring->stringInitStatic(c->xustring, &source, nullptr, script.data(),
                                      static_cast<XUStrSize>(script.size()));
        XUString *output = withOutput ? c->xustring->stringCreate(c->xustring, c->pool, u"", 0, TRUE) : nullptr;
        void *result = nullptr;
        r.status = c->compileScript(c, &source, &result, output);
        r.record = static_cast<CompiledScript *>(result);
        // The text is copied out before the string is destroyed, so the result does not depend on
        // the pool.
        r.messages = text(output);
        if (output != nullptr)
            output->extHandle->stringDestroy(output);
        r.tag = text(c->errorTag);
        // The tag is taken out of the context and cleared, so a later compile in the same context
        // cannot report this one's error.
        if (c->errorTag != nullptr) {
            c->errorTag->extHandle->stringDestroy(c->errorTag);
            c->errorTag = nullptr;
        }
        return r;
    }

    /* Runs the record in a new context, which is destroyed afterwards. */
    /* A context with the variables a host declares (hostCount, hostText). */
    XUScriptContext *hostContext()
    {
        XUScriptContext *c = newContext();
        xusctest::declareHostVariables(c);
        return c;
    }

    // Runs the record in a context that lasts for this one run. Anything the run attached to the
    // context, such as a local package and its reference to the record, goes with it. The record
    // itself is not released, so the caller can run it again.
    RunResult runFresh(CompiledScript *record)
    {
        XUScriptContext *c = hostContext();
        RunResult r = runIn(c, record);
        c->destroyContext(c);
        return r;
    }

    // Runs the record in a context the caller keeps, so packages loaded by one run are still there
    // for the next. Unlike compileIn, it leaves the error tag in the context.
    static RunResult runIn(XUScriptContext *c, CompiledScript *record)
    {
        RunResult r;
        c->outputVector = collect;
        c->outputInfo = &r.output;
        r.status = c->runCompiled(c, record);
        r.errorTag = text(c->errorTag);
        // The output pointer refers to a local of this function, so it is removed before
        // returning. A later runCompiled called directly on this context then has no collector
        // set.
        c->outputVector = nullptr;
        c->outputInfo = nullptr;
        return r;
    }

    // Uses a new context with the same host variables as runFresh, so a script that changes
    // hostCount starts from the same value in both and the outputs can be compared.
    RunResult interpret(const std::u16string &script)
    {
        XUScriptContext *c = hostContext();
        RunResult r = xusctest::runTemplate(c, script);
        c->destroyContext(c);
        return r;
    }

    /* Compiles every script at once, one context and thread each. */
    std::vector<Compiled> compileAll(const std::vector<std::u16string> &scripts)
    {
        // The vector gets its full size before a thread starts. Each thread writes only its own
        // element and nothing resizes it, so no lock is needed, and result i belongs to script i.
        std::vector<Compiled> out(scripts.size());
        std::vector<XUScriptContext *> contexts;
        // The contexts are made one after another on the calling thread; only the compiles run in
        // parallel.
        for (size_t i = 0; i < scripts.size(); ++i)
            contexts.push_back(hostContext());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < scripts.size(); ++i)
            threads.emplace_back([&, i] { out[i] = compileIn(scripts[i], contexts[i]); });
        // All threads are joined before any context is destroyed, since a compile uses its context
        // up to its last step.
        for (auto &t : threads)
            t.join();
        // The contexts go but the records stay: the callers run them later in other contexts and
        // release them themselves.
        for (XUScriptContext *c : contexts)
            c->destroyContext(c);
        return out;
    }

    CEngineInfo *engineInfo() const { return engine->cEngine.engineData; }

    TempDir tmp_{"xuscinproc"};

private:
    std::string oldTmp_;
    bool hadTmp_ = false;
};

/* ------------------------------------------------- what scripts write */

TEST_F(InProcessTest, CompiledScriptsWriteWhatTheInterpreterWrites)
{
    struct Case {
        std::string name;
        std::u16string script;
        const char *expected;    /* nullptr: only the interpreter's output */
        bool likeInterpreter;    /* the interpreter writes booleans in lower case */
    };
    // The arithmetic case shows that operators are taken from left to right without precedence: 1
    // + 2 * 3 is (1 + 2) * 3 = 9, not 7. In host_variables the result 6 means that hostCount
    // starts at 5.
    std::vector<Case> cases = {
        {"arithmetic", u"<% int x %><% set x = 1 + 2 * 3 %><%= x %>", "9", true},
        {"booleans", u"<% boolean t = true %><% boolean f = false %><%= t %>,<%= f %>", "TRUE,FALSE", false},
        // Injection attempts: each stays text, never runs.
        {"comment_closing", u"<% comment */ return 77; /* %>after", "after", true},
        {"literal_closing", u"<% string s = \"\\\"); return 77; (\\\"\" %><%= s %>", "\"); return 77; (\"", true},
        {"host_variables", u"<% set hostCount = hostCount + 1 %><%= hostCount %>", "6", true},
    };
    // The corpus files have no fixed text here. Their compiled output is only held against what
    // the interpreter writes for the same script.
    for (const char *file : {"calls.xus", "control.xus", "declarations.xus", "errors.xus", "objects.xus",
                             "runtime.xus"})
        cases.push_back({file, readCorpus(file), nullptr, true});

    std::vector<std::u16string> scripts;
    // The scripts keep the order of the cases, so one index serves cases, scripts and results
    // below.
    for (const Case &c : cases)
        scripts.push_back(c.script);
    std::vector<Compiled> compiled = compileAll(scripts);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Compiled &c = compiled[i];
        ASSERT_EQ(c.status, XU_OK) << narrow(c.tag) << narrow(c.messages);
        ASSERT_NE(c.record, nullptr);
        // Without classes there is no local package to load.
        EXPECT_EQ(c.record->getLocalPackage, nullptr);
        EXPECT_EQ(c.record->localPackageName, nullptr);
        // Compiling leaves only the caller's reference, since these scripts register no package
        // and nothing has run yet.
        EXPECT_EQ(c.record->refCount, 1);
        EXPECT_EQ(c.record->objectType, XUSC_COMPILED_OBJECT_TYPE);
        RunResult run = runFresh(c.record);
        // The booleans case is left out of the comparison because the two sides differ in letter
        // case, so only its fixed text is checked.
        if (cases[i].likeInterpreter) {
            xusctest::ScriptPair pair;
            pair.name = cases[i].name;
            pair.text = cases[i].script;
            pair.built = true;
            pair.interpreted = interpret(cases[i].script);
            pair.compiled = run;
            EXPECT_TRUE(agree(pair));
        }
        if (cases[i].expected != nullptr) {
            EXPECT_EQ(narrow(run.output), cases[i].expected);
        }
        EXPECT_EQ(c.record->refCount, 1) << "a run without packages keeps no reference";
        compiledScriptRelease(c.record);
    }
}

TEST_F(InProcessTest, DivisionByZeroFailsAndTheHostLives)
{
    // The divisor is a variable holding 0, so the script compiles and the failure comes up at run
    // time. Text written before the failing step is kept, and the text after it is never reached.
    Compiled c = compileIn(u"<% int a = 7 %><% int b = 0 %><% int q = 0 %>before <% set q = a / b %>after");
    ASSERT_EQ(c.status, XU_OK) << narrow(c.messages);
    RunResult run = runFresh(c.record);
    EXPECT_EQ(run.status, SCRIPT_BADVALUE);
    EXPECT_EQ(narrow(run.output), "before ");
    // The host goes on, and the module still runs.
    EXPECT_EQ(runFresh(c.record).status, SCRIPT_BADVALUE);
    compiledScriptRelease(c.record);
}

/* Names that are no C identifiers never reach the C: refused at compile. */
TEST_F(InProcessTest, NamesThatAreNoIdentifiersAreRefused)
{
    // The text between the type and the equals sign would be a declaration and a return statement
    // if it were copied into C. The compile ends with a parse error and no record, so there is
    // nothing to release.
    Compiled c = compileIn(u"<% int x;return 77 = 1 %>");
    EXPECT_EQ(c.status, SCRIPT_PARSE_BADTAG) << narrow(c.tag);
    EXPECT_EQ(c.record, nullptr);
}

/* ------------------------------------------------------ number output */

int gFindToString = 0;
// The counters and the saved functions are globals because the hooks below are plain function
// pointers and cannot carry state.
int gIntegerTexts = 0;
// Both saved pointers must be set before the matching hook is installed, because the hooks call
// through them without a check.
XUScriptFunction *(*gRealFind)(XUScriptObject *, XUScriptClass *, XUString *, XUString *) = nullptr;
XUScriptFunctionCall gRealIntegerText = nullptr;

// Stands in for a context's findMethod: it counts the lookups of toString and passes every call on
// unchanged, so scripts behave as before.
XUScriptFunction *countingFind(XUScriptObject *object, XUScriptClass *theClass, XUString *name, XUString *signature)
{
    // The length is compared first, so that eight units are read only from a name that has them.
    if (name != nullptr && name->len == 8 && std::u16string(name->stg, 8) == u"toString")
        ++gFindToString;
    return gRealFind(object, theClass, name, signature);
}

// Takes the place of one toString row in the Number class. It counts the call and forwards it, so
// the result is the same whether or not a script reaches it.
XUStatus countingIntegerText(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs, cVal *result)
{
    ++gIntegerTexts;
    return gRealIntegerText(context, self, args, numargs, result);
}

/* Integers are written by the module itself, with the text Number's
 * toString gives them, and a double's toString is looked up once for the
 * module, however many passes and runs write doubles. */
TEST_F(InProcessTest, NumberOutputWritesIntegersDirectlyAndFindsTheDoubleMethodOnce)
{
    // The limits are reached by arithmetic: -9223372036854775807 - 1 is the lowest 64-bit integer,
    // and 0U - 1U wraps to 18446744073709551615. The loop makes 25 passes, so a run writes 31
    // integers and 25 doubles, and two runs write 50 doubles.
    const std::u16string script =
        u"<% int i = 0 %><% double d = 0.5 %><% int low = -9223372036854775807 %><% set low = low - 1 %>"
        u"<% int high = 9223372036854775807 %><% uint top = 0U %><% set top = top - 1U %>"
        u"<% uint small = 7U %><% int negative = -40 %>"
        u"<%= low %> <%= high %> <%= top %> <%= small %> <%= negative %> <%= i %>|"
        u"<% do while i < 25 %><%= i %>:<%= d %>,<% set i = i + 1 %><% set d = d + 1.25 %><% done %>";
    Compiled c = compileIn(script);
    ASSERT_EQ(c.status, XU_OK) << narrow(c.tag) << narrow(c.messages);

    XUScriptClass *number =
        static_cast<XUScriptPackage *>(context->scriptEngine.defaultPackageDefinition)->classes[XUSC_CLASS_NUMBER];
    // Name and signature must both match, so that the hook lands on the row that takes a single
    // (i) argument and not on another toString.
    XUScriptFunction *integerRow = nullptr;
    for (int32_t i = 0; i < number->staticFunctionCount; ++i) {
        XUScriptFunction &row = number->staticFunctions[i];
        if (std::u16string(row.name) == u"toString" && std::u16string(row.signature) == u"(i)lxuscript.lang.String;")
            integerRow = &row;
    }
    ASSERT_NE(integerRow, nullptr);
    // The row is changed in place in the default package's class table, which does not belong to
    // this test's context. The real method is therefore saved here and put back below.
    gRealIntegerText = integerRow->method;
    integerRow->method = countingIntegerText;

    XUScriptContext *one = hostContext();
    // This pointer belongs to the one context, so it needs no restoring: it goes when the context
    // is destroyed. The script was compiled earlier, so lookups made by the compiler are not
    // counted.
    gRealFind = one->scriptEngine.findMethod;
    one->scriptEngine.findMethod = countingFind;
    gFindToString = gIntegerTexts = 0;
    RunResult first = runIn(one, c.record);
    // The second run uses the same context and counters, so a total of 1 shows that the method
    // found in the first run is used again.
    RunResult again = runIn(one, c.record);
    const int finds = gFindToString;
    const int integerTexts = gIntegerTexts;
    // The row is restored before the expectations, since a failing ASSERT leaves the test at once,
    // and before the interpreter runs the script below.
    integerRow->method = gRealIntegerText;
    one->destroyContext(one);
    compiledScriptRelease(c.record);

    EXPECT_EQ(finds, 1) << "a lookup per double written";
    EXPECT_EQ(integerTexts, 0) << "integers went through Number's toString";
    ASSERT_EQ(first.status, XU_OK) << narrow(first.errorTag);
    EXPECT_EQ(again.output, first.output);
    const std::string out = narrow(first.output);
    // Only the part before the bar has a fixed expected text. The doubles after it are compared
    // with the interpreter's output.
    EXPECT_EQ(out.substr(0, out.find('|')),
              "-9223372036854775808 9223372036854775807 18446744073709551615 7 -40 0");
    // The interpreter writes the same text, doubles included.
    RunResult interpreted = interpret(script);
    ASSERT_EQ(interpreted.status, XU_OK) << narrow(interpreted.errorTag);
    EXPECT_EQ(narrow(interpreted.output), out);
}

/* --------------------------------------------------------- packages */

const char16_t kLocalClass[] =
    u"<% class Counter %><% int n %><% prototype void create( int start ) %><% prototype int next() %>"
    u"<% endclass %><% implement Counter %><% function void create( int start ) %><% set this.n = start %>"
    u"<% endfunction %><% function int next() %><% set this.n = this.n + 1 %><% return this.n %>"
    u"<% endfunction %><% endimplement %><% declare Counter c %><% new c=Counter(5) %><% int v = 0 %>"
    u"<% call v = c.next() %><% call v = c.next() %><%= v %>";

TEST_F(InProcessTest, PackagesOfAModuleServeInterpretedAndCompiledScripts)
{
    const char16_t *user = u"<% package shop %><% declare Item i %><% new i=Item(\"nut\", 3) %><% string s %>"
                           u"<% call s = i.describe() %><%= s %> <% int t = 0 %><% call t = i.total(20) %><%= t %>";
    // The package module first: its compile registers the package.
    const int32_t rowsBefore = engineInfo()->packageCount;
    Compiled shop = compileIn(readCorpus("package/shop.xus"));
    ASSERT_EQ(shop.status, XU_OK) << narrow(shop.tag) << narrow(shop.messages);
    EXPECT_EQ(engineInfo()->packageCount, rowsBefore + 1);
    // One reference of the caller, one of the table row, one of the node.
    EXPECT_EQ(shop.record->refCount, 3);
    EXPECT_EQ(shop.record->getLocalPackage, nullptr);

    // Both compiles may run in parallel: the first needs only the shop package, which is already
    // registered, and the second brings its own class.
    std::vector<Compiled> later = compileAll({user, kLocalClass});
    Compiled &second = later[0];
    Compiled &local = later[1];
    ASSERT_EQ(second.status, XU_OK) << narrow(second.tag) << narrow(second.messages);
    ASSERT_EQ(local.status, XU_OK) << narrow(local.tag) << narrow(local.messages);

    // The interpreter gets shop from the engine's table, where the compile put it, so interpreted
    // code here runs methods of a compiled module.
    RunResult interpreted = xusctest::runTemplate(context, user);
    EXPECT_EQ(interpreted.status, XU_OK) << narrow(interpreted.errorTag);
    EXPECT_EQ(narrow(interpreted.output), "nut:3 10");
    RunResult run = runFresh(second.record);
    EXPECT_EQ(run.status, XU_OK) << narrow(run.errorTag);
    EXPECT_EQ(narrow(run.output), "nut:3 10");

    // The local package: loaded by each run, on each context, one reference each.
    ASSERT_NE(local.record->getLocalPackage, nullptr);
    ASSERT_NE(local.record->localPackageName, nullptr);
    EXPECT_EQ(narrow(text(local.record->localPackageName)), "xuscript.local");
    // Compiling a script with classes does not load its local package, so the caller's reference
    // is still the only one.
    EXPECT_EQ(local.record->refCount, 1);
    XUScriptContext *a = newContext();
    XUScriptContext *b = newContext();
    // Counter starts at 5 and next() is called twice, so each run writes 7. The second context
    // also gets 7 and not 9, because the object is made anew by each run.
    for (XUScriptContext *c : {a, b}) {
        RunResult r = runIn(c, local.record);
        EXPECT_EQ(r.status, XU_OK) << narrow(r.errorTag);
        EXPECT_EQ(narrow(r.output), "7");
        ASSERT_NE(c->packages, nullptr);
        EXPECT_EQ(narrow(text(c->packages->name)), "xuscript.local");
        // The package node points back at the record through statics, and this is the reference
        // that keeps the module loaded for the context.
        EXPECT_EQ(c->packages->statics, local.record);
    }
    // One reference of the caller and one for each of the nodes in a and b make 3. Destroying a
    // context gives back its node's reference.
    EXPECT_EQ(local.record->refCount, 3);
    a->destroyContext(a);
    EXPECT_EQ(local.record->refCount, 2);
    compiledScriptRelease(local.record); // the module stays while b holds it
    // The pointer is still valid although the caller has released it, because b's node holds the
    // last reference. Once b is destroyed below, the record must not be used again.
    RunResult again = runIn(b, local.record);
    EXPECT_EQ(narrow(again.output), "7");
    b->destroyContext(b);

    compiledScriptRelease(second.record);
    compiledScriptRelease(shop.record);
    // Reading the record after the release is possible only because two of its three references
    // remain.
    EXPECT_EQ(shop.record->refCount, 2) << "the table row and the node keep the module";
}

/* What the pools hold now: blocks of the whole kernel, bytes of the
 * context's pool and of the package context's. */
struct PoolFigures {
    size_t blocks = 0;
    size_t bytes = 0;
};

// Adds up the two pools and counts blocks over the whole kernel, so growth outside these pools
// shows up too. A figure means something only when compared with another one taken in the same
// engine.
PoolFigures poolFigures(XUHndlp h, XUScriptContext *c, XUScriptContext *packageContext)
{
    PoolFigures f;
    f.blocks = xuKernelLiveBlocks(h);
    for (XUPoolh pool : {c->pool, packageContext->pool}) {
        XU_POOL_INFO_S info{};
        EXPECT_EQ(pool->poolGetInfo(pool, &info), XU_OK);
        f.bytes += static_cast<size_t>(info.totalSize);
    }
    return f;
}

/* A module with a local package run again and again on one context: the
 * context keeps one package of it, so memory stays where the first run
 * left it. A module run in turn with another one with a package of the
 * same name finds its own classes each time. */
TEST_F(InProcessTest, RunsOnOneContextKeepMemoryFlat)
{
    // This Counter has the same name but its next() returns 40, so the output tells which module's
    // class a run has used.
    const char16_t *other = u"<% class Counter %><% prototype int next() %><% endclass %>"
                            u"<% implement Counter %><% function int next() %><% return 40 %><% endfunction %>"
                            u"<% endimplement %><% declare Counter c %><% new c=Counter() %><% int v = 0 %>"
                            u"<% call v = c.next() %><%= v %>";
    std::vector<Compiled> compiled = compileAll({kLocalClass, other});
    for (const Compiled &c : compiled)
        ASSERT_EQ(c.status, XU_OK) << narrow(c.tag) << narrow(c.messages);
    CompiledScript *local = compiled[0].record;
    CompiledScript *second = compiled[1].record;
    XUScriptContext *packageContext = engineInfo()->packageContext;

    XUScriptContext *c = newContext();
    auto countNodes = [c] {
        int n = 0;
        for (XUScriptPackageNode *node = c->packages; node != nullptr; node = node->next)
            ++n;
        return n;
    };
    // The first run loads the local package and is left out of the measurement: the figures are
    // taken after it, when the context already has its node.
    RunResult first = runIn(c, local);
    ASSERT_EQ(first.status, XU_OK) << narrow(first.errorTag);
    ASSERT_EQ(narrow(first.output), "7");
    const int nodes = countNodes();
    const PoolFigures before = poolFigures(h, c, packageContext);
    constexpr int kRuns = 100000;
    for (int i = 1; i < kRuns; ++i) {
        // Called directly and not through runIn, so no output is collected and no result texts are
        // built during the many runs.
        XUStatus status = c->runCompiled(c, local);
        if (status != XU_OK) {
            ADD_FAILURE() << "run " << i << ": " << std::hex << status;
            // The loop stops at the first failure, so one fault is reported once and not for every
            // remaining run.
            break;
        }
    }
    const PoolFigures after = poolFigures(h, c, packageContext);
    EXPECT_EQ(countNodes(), nodes);
    EXPECT_EQ(local->refCount, 2) << "the caller's reference and the context's node";
    // The allowance is for the whole loop, not for each run. One block kept per run would add
    // 99999, and 256 KB over as many runs is less than 3 bytes each, so even a small steady growth
    // fails.
    EXPECT_LE(after.blocks, before.blocks + 16) << kRuns << " runs";
    EXPECT_LE(after.bytes, before.bytes + 256 * 1024) << kRuns << " runs";

    // Two modules, one package name: each run uses its own module's classes.
    for (int turn = 0; turn < 3; ++turn) {
        EXPECT_EQ(narrow(runIn(c, second).output), "40");
        EXPECT_EQ(narrow(runIn(c, local).output), "7");
    }
    // Six alternating runs add a single node, the one of the second module. Nodes are therefore
    // kept per module and not per package name, and switching between modules does not load them
    // again.
    EXPECT_EQ(countNodes(), nodes + 1);
    EXPECT_EQ(second->refCount, 2);
    c->destroyContext(c);
    EXPECT_EQ(local->refCount, 1);
    EXPECT_EQ(second->refCount, 1);
    compiledScriptRelease(local);
    compiledScriptRelease(second);
}

/* A module record made by a loader of an external module: the local
 * package goes into the engine's table on the second call only. */
TEST_F(InProcessTest, LoadCompiledPackageRegistersOnTheSecondCall)
{
    // The script is built as an external module here instead of being compiled in process, so the
    // record has to be put together by hand from what the module exports.
    CompileOptions o;
    o.moduleName = u"cglocal";
    CompileResult r = compile(kLocalClass, o);
    ASSERT_EQ(r.status, XU_OK) << narrow(r.tag);
    ModuleBuilder builder;
    std::string errors;
    ASSERT_TRUE(builder.build("cglocal", r.module, errors)) << errors;
    reopenWith(builder);

    // The 7 is the length of the name cglocal, which must match the name the module was built
    // under.
    auto *module = static_cast<XUScriptPackageExtension *>(xuExtensionLoad(h, u"cglocal", 7, nullptr));
    ASSERT_NE(module, nullptr);
    using ScriptDefinition = void (*)(void **, void **, XUChar **);
    void *entry = nullptr, *getLocal = nullptr;
    XUChar *name = nullptr;
    // The slot is declared with another function type, so it is cast to the three-output form that
    // a script module implements. It hands back the entry point, the getter of the local package
    // and the package's name.
    reinterpret_cast<ScriptDefinition>(reinterpret_cast<void (*)()>(module->functions.getDefinition))(
        &entry, &getLocal, &name);
    ASSERT_NE(getLocal, nullptr);
    // The record keeps only a pointer to this view, and the view refers to the module's own text,
    // so both have to outlive every call that uses the record.
    XUString nameText = view(name);
    // Zero initialisation matters: localPackageLoaded has to start at 0 for the first call to be
    // recognised as the first.
    CompiledModuleRecord record{};
    record.scriptMain = reinterpret_cast<XUScCompiledMain>(entry);
    record.getLocalPackage = reinterpret_cast<XUScCompiledGetPackage>(getLocal);
    record.localPackageName = &nameText;

    const int32_t rows = engineInfo()->packageCount;
    // Each call gets a new context, so what carries over is the record's flag. The first call sets
    // it and adds no row, and the second finds it set and adds one.
    for (int call = 1; call <= 2; ++call) {
        XUScriptContext *c = newContext();
        std::u16string out;
        c->outputVector = collect;
        c->outputInfo = &out;
        EXPECT_EQ(c->loadCompiledPackage(c, &record), XU_OK);
        EXPECT_EQ(narrow(out), "7");
        EXPECT_EQ(record.localPackageLoaded, 1);
        EXPECT_EQ(engineInfo()->packageCount, rows + (call == 2 ? 1 : 0)) << "call " << call;
        c->destroyContext(c);
    }

    // Again and again on one context: the node and the row of the first
    // call there serve every later one.
    XUScriptContext *c = newContext();
    std::u16string out;
    c->outputVector = collect;
    c->outputInfo = &out;
    ASSERT_EQ(c->loadCompiledPackage(c, &record), XU_OK);
    const int32_t rowsThen = engineInfo()->packageCount;
    // One row came from the second call of the loop above and one from this call, which is the
    // first on its context. A new context thus adds a row even when the flag is already set.
    EXPECT_EQ(rowsThen, rows + 2);
    XUScriptPackageNode *node = c->packages;
    const PoolFigures before = poolFigures(h, c, engineInfo()->packageContext);
    constexpr int kCalls = 2000;
    for (int i = 1; i < kCalls; ++i)
        ASSERT_EQ(c->loadCompiledPackage(c, &record), XU_OK) << i;
    const PoolFigures after = poolFigures(h, c, engineInfo()->packageContext);
    // The output string is shared by all 2000 calls, the one before the loop included, and each
    // adds one 7. The check shows that every call really ran the script.
    EXPECT_EQ(out, std::u16string(kCalls, u'7'));
    EXPECT_EQ(engineInfo()->packageCount, rowsThen);
    EXPECT_EQ(c->packages, node);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_LE(after.bytes, before.bytes + 4096);
    // The order of the three last steps matters: the context uses the engine, and the engine's
    // table refers to the module, so the module goes last.
    c->destroyContext(c);
    closeEngine(); // the table row's record lives in the module's code
    xuObjectDestroy(module);
}

TEST_F(InProcessTest, RunCompiledWithoutAnEntryIsRefused)
{
    Compiled c = compileIn(u"<% int x = 1 %><%= x %>");
    ASSERT_EQ(c.status, XU_OK) << narrow(c.tag);
    // The record gets a copy of its module whose lookup finds nothing, while the real module stays
    // untouched. The copy is on the stack, so the real pointer must be back in place before the
    // record is released.
    XUCgModule *real = c.record->module;
    XUCgModule empty = *real;
    empty.lookup = [](XUCgModule *, const char *) -> void * { return nullptr; };
    c.record->module = &empty;
    EXPECT_EQ(context->runCompiled(context, c.record), XU_ARGERROR);
    c.record->module = real;
    compiledScriptRelease(c.record);
}

/* ----------------------------------------------- the compiler session */

/* A compiler that records what the generator asks of it. */
struct RecordingCompiler {
    // This has to stay the first member: the generator gets a pointer to ext, and createSession
    // casts that pointer back to the whole recorder.
    XUCgExt ext{};
    std::vector<std::pair<int, int64_t>> options;
    std::vector<std::string> symbols;
    int structures = 0;
    bool giveSession = true;

    // There is no separate session object. The session pointer is the recorder itself under
    // another type, which is how the callbacks without captures reach its fields.
    static RecordingCompiler *of(XUCgSession *s) { return reinterpret_cast<RecordingCompiler *>(s); }
    RecordingCompiler()
    {
        ext.createSession = [](XUCgExt *e, int) -> XUCgSession * {
            auto *self = reinterpret_cast<RecordingCompiler *>(e);
            return self->giveSession ? reinterpret_cast<XUCgSession *>(self) : nullptr;
        };
        ext.setOption = [](XUCgSession *s, int option, int64_t value) { of(s)->options.emplace_back(option, value); };
        ext.addSource = [](XUCgSession *, int, const char *, int64_t) -> XUStatus { return XU_OK; };
        ext.declareStructures = [](XUCgSession *s, const XUCgStruct *, int64_t count) -> XUStatus {
            of(s)->structures = static_cast<int>(count);
            return XU_OK;
        };
        ext.addSymbol = [](XUCgSession *s, const char *name, void *) { of(s)->symbols.emplace_back(name); };
        // No module is ever produced, so every compile with this recorder fails and the generator
        // has to ask lastError for the status.
        ext.compile = [](XUCgSession *, XUCgSink *, const char *) -> XUCgModule * { return nullptr; };
        ext.lastError = [](XUCgSession *) -> XUStatus { return XUCG_COMPILE_FAILED; };
        // Does nothing, because the session is the recorder, which lives on the test's stack.
        ext.destroySession = [](XUCgSession *) {};
    }
};

TEST_F(InProcessTest, SessionOptionsSymbolsAndFailures)
{
    RecordingCompiler recorder;
    // The engine's real compiler is set aside and put back at the end, so that the engine is
    // closed with the extension it was opened with.
    XUExtensionh real = engine->xucg;
    engine->xucg = reinterpret_cast<XUExtensionh>(&recorder.ext);

    Compiled c = compileIn(u"<% int x = 1 %><%= x %>");
    EXPECT_EQ(c.status, XUCG_COMPILE_FAILED) << "the session's last error";
    EXPECT_EQ(c.record, nullptr);
    EXPECT_EQ(recorder.options, (std::vector<std::pair<int, int64_t>>{{53, 128}}));
    EXPECT_EQ(recorder.symbols, (std::vector<std::string>{"gvMemCpy", "gvMemSet", "gvMemSCpy", "xuzsndx", "gvStrTLen"}));
    // The field starts at 0, so -1 shows both that declareStructures was called and that it was
    // given a count of -1.
    EXPECT_EQ(recorder.structures, -1);

    uint8_t on = 1;
    ASSERT_EQ(xuOptionSet(h, u"xuscript.listSource", 19, XU_OPT_SCOPE_PROCESS, XU_OPT_BYTE, &on, 1, 0, 0), XU_OK);
    // The recorder collects over all compiles, so the earlier options are dropped to leave those
    // of the next compile alone. The listing adds one option, ahead of the one that was already
    // sent.
    recorder.options.clear();
    compileIn(u"<% int x = 1 %><%= x %>");
    EXPECT_EQ(recorder.options, (std::vector<std::pair<int, int64_t>>{{49, 1}, {53, 128}}));

    recorder.giveSession = false;
    // With createSession answering null there is no session whose last error could be asked for,
    // so a fixed status is expected.
    EXPECT_EQ(compileIn(u"<% int x = 1 %><%= x %>").status, static_cast<XUStatus>(0x803fc009));
    engine->xucg = real;
}

TEST_F(InProcessTest, ListedSourceGoesToTheOutputText)
{
    uint8_t on = 1;
    ASSERT_EQ(xuOptionSet(h, u"xuscript.listSource", 19, XU_OPT_SCOPE_PROCESS, XU_OPT_BYTE, &on, 1, 0, 0), XU_OK);
    // compileIn passes an output string, and with the option on the generated C is written there
    // even when the compile succeeds. The messages are therefore not empty on success.
    Compiled c = compileIn(u"<% int x = 4 %><%= x %>");
    ASSERT_EQ(c.status, XU_OK) << narrow(c.messages);
    EXPECT_NE(c.messages.find(u"XUStatus _scriptMain( XUScriptContext *context,void *stderrHandle )"),
              std::u16string::npos);
    EXPECT_NE(c.messages.find(u"static void *stderr;"), std::u16string::npos);
    // Listing the source does not replace compiling it: the record is still made and runs as
    // usual.
    EXPECT_EQ(narrow(runFresh(c.record).output), "4");
    compiledScriptRelease(c.record);
}

/* ------------------------------------------------------------ threads */

TEST_F(InProcessTest, EightThreadsCompileAndRunAtOnce)
{
    constexpr int kThreads = 8;
    std::vector<XUScriptContext *> contexts;
    for (int i = 0; i < kThreads; ++i)
        contexts.push_back(newContext());
    std::vector<std::u16string> outputs(kThreads);
    // Every status starts as a failure, so a thread that never stores its result is noticed.
    std::vector<XUStatus> statuses(kThreads, XU_FAILED);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Each thread's script starts x at its own number and adds 100 in three passes, so
            // thread 5 writes [305]. Different texts show a mix-up between threads. The i inside
            // the script is a variable of its own.
            std::u16string script = u"<% int x = " + ascii(std::to_string(i)) +
                                    u" %><% int i = 0 %><% do %><% set i = i + 1 %><% set x = x + 100 %><% until i >= 3 %>"
                                    u"[<%= x %>]";
            Compiled c = compileIn(script, contexts[i]);
            // A failure is only stored here and is checked after the join, on the main thread,
            // where the thread's number can be reported with it.
            if (c.status != XU_OK) {
                statuses[i] = c.status;
                return;
            }
            RunResult r = runIn(contexts[i], c.record);
            statuses[i] = r.status;
            outputs[i] = r.output;
            compiledScriptRelease(c.record);
        });
    }
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        // These are EXPECT checks, so the loop goes on after a failure and every context is still
        // destroyed.
        EXPECT_EQ(statuses[i], XU_OK) << i;
        EXPECT_EQ(narrow(outputs[i]), "[" + std::to_string(300 + i) + "]");
        contexts[i]->destroyContext(contexts[i]);
    }
}

/* ---------------------------------------------------------- runScript */

TEST_F(InProcessTest, RunScriptAnswersNullOrTheErrorText)
{
    // Calls System's runScript by name and signature, the way a script would reach it, with no
    // object because it is called on the class. The argument is released after the call; the
    // answer is left to the caller.
    auto call = [&](const char16_t *text, cVal *result) {
        XUStatus st = XU_OK;
        XUScriptObject *arg = langPackage()->stringFromText(context, text, -1, &st);
        cVal args[1];
        args[0].objectValue = arg;
        XUStatus status = context->scriptEngine.findAndCall(context, u"runScript",
                                                            u"(lxuscript.lang.String;)lxuscript.lang.String;",
                                                            u"System", nullptr, args, 1, result);
        langPackage()->releaseObject(context, arg);
        return status;
    };
    cVal r{};
    // A script that runs well gives a null answer, so what it writes is not handed back through
    // the result.
    EXPECT_EQ(call(u"<% int x %><% set x = 2 %><%= x %>", &r), XU_OK);
    EXPECT_EQ(r.objectValue, nullptr);
    // Cleared before the second call, so that a non-null answer below can only come from that
    // call.
    r.objectValue = nullptr;
    // The call succeeds although the script has an unfinished if. The script's failure is reported
    // only through the answer, which holds the same text as the context's error tag.
    EXPECT_EQ(call(u"<% if x %> no end", &r), XU_OK);
    ASSERT_NE(r.objectValue, nullptr);
    const XUString *answer = &reinterpret_cast<XUScriptString *>(r.objectValue)->string;
    EXPECT_FALSE(text(answer).empty());
    EXPECT_EQ(text(answer), text(context->errorTag));
    // The list is emptied only after the last look at the answer, which must not be read
    // afterwards.
    langPackage()->releaseAutoList(context, context->autoreleaseList);
}

/* ------------------------------------------------ local package names */

TEST_F(InProcessTest, LocalPackageNameForPath)
{
    struct Case {
        const char16_t *path;
        const char *dotted;
        const char *underscored;
    };
    // The file name is split at its first dot and the parts are put in reverse order: /a/b.c.d
    // gives c.d, b, a and then local. The underscore form changes only the joints, so the dot
    // inside c.d stays. Whatever stands before the first slash is dropped, which is why tools is
    // missing and run.xs without a slash gives root. The empty part before .hidden is skipped.
    const Case cases[] = {
        {u"/opt/app/main.xs", "xs.main.app.opt.local", "xs_main_app_opt_local"},
        {u"/a/b.c.d", "c.d.b.a.local", "c.d_b_a_local"},
        {u"tools/run.xs", "xs.run.local", "xs_run_local"},
        {u"run.xs", "root.local", "root_local"},
        {u"/x/.hidden", "hidden.x.local", "hidden_x_local"},
        {u"/x/plain", "plain.x.local", "plain_x_local"},
        {u"", "root.local", "root_local"},
    };
    for (const Case &c : cases) {
        XUString path = view(c.path);
        for (XUBoolean underscore : {FALSE, TRUE}) {
            XUString *name = nullptr;
            ASSERT_EQ(engine->localPackageNameForPath(engine, &path, underscore, &name), XU_OK);
            EXPECT_EQ(narrow(text(name)), underscore ? c.underscored : c.dotted) << narrow(c.path);
            // Each call returns a new name that belongs to the caller, so it is destroyed in every
            // pass.
            name->extHandle->stringDestroy(name);
        }
    }
}

} // namespace
