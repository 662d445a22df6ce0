/*
 * bench_codegen - the 100,000-line counter loop of the template benchmark
 * compiled in process (the code generator and xucg) against the same
 * template interpreted by the engine and against Lua 5.4 (string.format
 * and table.concat), all in one run.
 *
 * The compile is timed apart (generation, the C compiler and loading).
 * Then the compiled module's _scriptMain (runCompiled, text to a sink that
 * counts and discards it), the interpreter (parseTemplate once; beginRun,
 * runStatements, endRun a round) and the Lua peer take turns, so that each
 * meets the same load on a shared machine; each side's best round counts.
 * Printed: nanoseconds per iteration of each, and compiled/interpreted
 * and compiled/Lua; below 1 means compiled is faster.
 *
 * Then 5,000,000 appends to a ValueArray and to an ObjectArray through the
 * language package's slots, and through a compiled template calling
 * ValueArray.add, against a std::vector of the same count: the arrays'
 * capacity grows by 30 at a time past 200, and these lines show that the
 * appends stay linear all the same.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiled.h"
#include "xukernel_host.h"
#include "xuscript.h"

#ifndef XU_BENCH_PEERS_DIR
#error "XU_BENCH_PEERS_DIR names the folder of the peer scripts"
#endif

namespace {

// This count goes into the template text and the Lua command line and divides the measured
// seconds, so the three sides do the same number of iterations.
constexpr int kLines = 100000;
// Three turns of three rounds give nine rounds a side. The compiled and interpreted runs alternate
// within a turn, while Lua gets its three rounds in one process at the turn's end.
constexpr int kTurns = 3;
constexpr int kRoundsPerTurn = 3;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Widens char by char without decoding, which is right for ASCII; the templates built here are
// plain ASCII.
std::u16string wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// The info pointer is the size_t that runRecord put in outputInfo. The text itself is ignored, so
// the compiled side is charged for handing over its output but not for storing it.
XUStatus countUnits(XUScriptContext *, XUChar *, XUStrSize length, void *info)
{
    *static_cast<size_t *>(info) += static_cast<size_t>(length);
    return XU_OK;
}

// Owns the kernel, the script engine, one context, the record made by compile and the list made by
// parse. Runs share the context, so they go one after another. A record from compileInto belongs
// to the caller, who gives it back through release while this object is still alive.
class Engine {
public:
    // A failed step leaves the later handles null, so ready() need test just the context, which is
    // made last.
    Engine()
    {
        XUKernelConfig cfg{};
        cfg.quiet = TRUE;
        h_ = xuKernelCreate(&cfg);
        if (h_ == nullptr)
            return;
        engine_ = static_cast<XUScriptHandle>(xuExtensionLoad(h_, u"xuscript", 8, nullptr));
        if (engine_ != nullptr)
            context_ = engine_->createContext(engine_, nullptr, nullptr);
    }
    // Teardown goes in the reverse order of creation: the record, then the context, the engine and
    // the kernel. The null tests cover a constructor that stopped partway.
    ~Engine()
    {
        if (compiled_ != nullptr)
            engineRelease(compiled_);
        if (context_ != nullptr)
            context_->destroyContext(context_);
        if (engine_ != nullptr)
            xuObjectDestroy(engine_);
        if (h_ != nullptr)
            xuKernelDestroy(h_);
    }
    bool ready() const { return context_ != nullptr; }

    /* In-process compile; the C compiler's messages go to stderr on failure. */
    bool compile(const std::u16string &text, double *seconds) { return compileInto(text, seconds, &compiled_); }

    // The clock covers compileScript alone; preparing the strings and printing messages stay
    // outside it. The record pointer starts as null and is handed out whatever the status, so
    // callers go by the returned bool.
    bool compileInto(const std::u16string &text, double *seconds, CompiledScript **into)
    {
        XUString source;
        context_->xustring->stringInitStatic(context_->xustring, &source, nullptr, text.data(),
                                             static_cast<XUStrSize>(text.size()));
        XUString *messages = context_->xustring->stringCreate(context_->xustring, context_->pool, u"", 0, TRUE);
        void *record = nullptr;
        auto t0 = Clock::now();
        XUStatus status = context_->compileScript(context_, &source, &record, messages);
        *seconds = secondsSince(t0);
        if (status != XU_OK) {
            std::string m;
            for (XUStrSize i = 0; i < messages->len; ++i)
                m.push_back(static_cast<char>(messages->stg[i]));
            std::fprintf(stderr, "bench_codegen: compile failed: 0x%08x\n%s\n", static_cast<unsigned>(status),
                         m.c_str());
        }
        // The message string is destroyed on both outcomes, after the failure branch has copied
        // its text.
        messages->extHandle->stringDestroy(messages);
        *into = static_cast<CompiledScript *>(record);
        return status == XU_OK;
    }

    bool runCompiled(double *seconds, size_t *units) { return runRecord(compiled_, seconds, units); }

    bool runRecord(CompiledScript *record, double *seconds, size_t *units)
    {
        *units = 0;
        // The sink is installed before the clock starts and cleared after it stops, so the context
        // does not keep a pointer to the caller's counter once this method returns.
        context_->outputVector = countUnits;
        context_->outputInfo = units;
        auto t0 = Clock::now();
        XUStatus status = context_->runCompiled(context_, record);
        *seconds = secondsSince(t0);
        context_->outputVector = nullptr;
        context_->outputInfo = nullptr;
        if (status != XU_OK) {
            std::string tag;
            // The null test sits in the loop condition, so a failure without a tag prints the
            // status and an empty tag.
            for (XUStrSize i = 0; context_->errorTag != nullptr && i < context_->errorTag->len; ++i)
                tag.push_back(static_cast<char>(context_->errorTag->stg[i]));
            std::fprintf(stderr, "bench_codegen: run failed: 0x%08x %s\n", static_cast<unsigned>(status),
                         tag.c_str());
        }
        return status == XU_OK;
    }

    // The result goes straight into list_, so a list already held there has to be given back with
    // freeList before another parse.
    bool parse(const std::u16string &text)
    {
        XUString source;
        context_->xustring->stringInitStatic(context_->xustring, &source, nullptr, text.data(),
                                             static_cast<XUStrSize>(text.size()));
        return context_->parseTemplate(context_, &source, &list_) == XU_OK;
    }

    // Runs the parsed list once. The time includes beginRun, endRun and the destruction of the
    // output strings, since this interface returns text as strings where the compiled side calls a
    // sink.
    bool interpret(double *seconds, size_t *units)
    {
        *units = 0;
        auto t0 = Clock::now();
        context_->beginRun(context_, list_);
        bool ok = true;
        for (;;) {
            XUString *out = nullptr;
            XUStatus status = context_->runStatements(context_, &out);
            // The string is counted and destroyed before the status is looked at, so one that
            // arrives together with an error is given back too.
            if (out != nullptr) {
                *units += static_cast<size_t>(out->len);
                out->extHandle->stringDestroy(out);
            }
            if (status != XU_OK) {
                ok = false;
                break;
            }
            // A good status without a string marks the end of the run; a good status with one
            // means there may be more, so the loop goes on.
            if (out == nullptr)
                break;
        }
        // Reached after a failed statement as well, so that beginRun is matched by endRun.
        context_->endRun(context_);
        *seconds = secondsSince(t0);
        return ok;
    }

    /* n appends through the array slots; false when one fails. */
    bool appendThroughSlots(bool objects, int n, double *seconds)
    {
        auto *lang = reinterpret_cast<XUScriptLanguagePackage *>(context_->scriptEngine.defaultPackageDefinition);
        XUStatus status = XU_OK;
        // One string object serves for all n object appends, so creating items is not part of the
        // measured time.
        XUScriptObject *item = objects ? (*lang->stringFromText)(context_, u"item", 4, &status) : nullptr;
        XUScriptObject *array =
            objects ? lang->newObjArray(context_, 0, &status) : lang->newValueArray(context_, 0, &status);
        if (array == nullptr || (objects && item == nullptr))
            return false;
        auto t0 = Clock::now();
        // The status is tested before each append, so the first failure ends the loop and is what
        // the method finally reports.
        for (int i = 0; i < n && status == XU_OK; ++i) {
            cVal value{};
            value.intValue = i;
            status = objects ? lang->arrayAddObj(context_, array, item) : lang->arrayAddValue(context_, array, value);
        }
        *seconds = secondsSince(t0);
        (*lang->releaseObject)(context_, array);
        if (item != nullptr)
            (*lang->releaseObject)(context_, item);
        return status == XU_OK;
    }

    // Gives callers of compileInto the same release that the destructor uses for compiled_.
    static void release(CompiledScript *record) { engineRelease(record); }

    // Setting list_ to null makes a second call harmless. The list goes back through the context,
    // so this has to run before the destructor destroys it.
    void freeList()
    {
        if (list_ != nullptr)
            context_->freeStatements(context_, list_);
        list_ = nullptr;
    }

private:
    static void engineRelease(CompiledScript *record)
    {
        /* The record's words are those of the engine's counted records:
         * dropping the last reference destroys the module object and frees
         * the record, which the engine's own release would also do. */
        if (__atomic_sub_fetch(&record->refCount, 1, __ATOMIC_ACQ_REL) > 0)
            return;
        // Reached when the count falls to 0: from 1 it goes to 0 and the teardown runs, from 2 it
        // goes to 1 and the function has already returned. The package name is optional and is
        // released through its own header.
        if (record->localPackageName != nullptr)
            record->localPackageName->hdr.release(record->localPackageName);
        xuObjectDestroy(record->module);
        // The record's memory goes last, because the lines above still read its fields.
        xumRelease(record->pool, record);
    }

    XUHndlp h_ = nullptr;
    XUScriptHandle engine_ = nullptr;
    XUScriptContext *context_ = nullptr;
    CompiledScript *compiled_ = nullptr;
    ScriptStatement *list_ = nullptr;
};

/* Lua's best ns per iteration and its output bytes; false when it did not run. */
bool runLua(int rounds, double *ns, size_t *bytes)
{
    // The script gets the iteration count and the number of rounds, and has to print a name, the
    // nanoseconds per iteration and the output size in bytes.
    std::string command = "lua5.4 " XU_BENCH_PEERS_DIR "/codegen_lua.lua " + std::to_string(kLines) + " " +
                          std::to_string(rounds);
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char name[64];
    // The width 63 leaves room for the terminator in name. All three fields must be read for the
    // run to count.
    bool ok = std::fscanf(pipe, "%63s %lf %zu", name, ns, bytes) == 3;
    // pclose stands on the left of the && so that the pipe is closed and the process waited for
    // even when the line could not be read.
    return pclose(pipe) == 0 && ok;
}

constexpr int kAppends = 5000000;
constexpr int kAppendRounds = 3;

/* Best seconds of each way of appending kAppends items. */
struct AppendFigures {
    // The start value lies far above a real time, so the first std::min replaces it with a
    // measurement.
    double valueSlot = 1e30;
    double objectSlot = 1e30;
    double compiledAdd = 1e30;
    double vector = 1e30;
};

// Compiles the append template once, outside the timings, then takes the four ways in turn in each
// round. The first failure skips the remaining engine steps, ends the rounds and is named on
// stderr.
bool measureAppends(Engine &engine, AppendFigures *best)
{
    // The template appends i for 0 to kAppends - 1 and then prints the array's count. Its time
    // covers the whole script run, including making the array and the loop's own arithmetic.
    const std::u16string text =
        wide("<% declare ValueArray v %><% new v=ValueArray() %><% int i = 0 %><% do while i < " +
             std::to_string(kAppends) +
             " %><% call v.add(i) %><% set i = i + 1 %><% done %><% uint n = 0U %><% call n = v.count() %><%= n %>");
    CompiledScript *record = nullptr;
    double compileSeconds = 0;
    if (!engine.compileInto(text, &compileSeconds, &record))
        return false;
    const char *failed = nullptr;
    for (int round = 0; round < kAppendRounds && failed == nullptr; ++round) {
        double s = 0;
        size_t units = 0;
        if (!engine.appendThroughSlots(false, kAppends, &s))
            failed = "ValueArray slot";
        // After a failure this may still take in a time that means nothing, but the function then
        // returns false and main prints none of the figures.
        best->valueSlot = std::min(best->valueSlot, s);
        if (failed == nullptr && !engine.appendThroughSlots(true, kAppends, &s))
            failed = "ObjectArray slot";
        best->objectSlot = std::min(best->objectSlot, s);
        if (failed == nullptr && !engine.runRecord(record, &s, &units))
            failed = "compiled ValueArray.add";
        best->compiledAdd = std::min(best->compiledAdd, s);
        // The clock starts before the empty vector is made and is read while it still exists, so
        // growth is timed and freeing is not, as in appendThroughSlots.
        auto t0 = Clock::now();
        std::vector<uint64_t> peer;
        for (int i = 0; i < kAppends; ++i)
            peer.push_back(static_cast<uint64_t>(i));
        best->vector = std::min(best->vector, secondsSince(t0));
    }
    // Runs after a failed round too, and needs the engine still alive, as the record's memory goes
    // back to its pool.
    Engine::release(record);
    if (failed != nullptr)
        std::fprintf(stderr, "bench_codegen: the array appends failed: %s\n", failed);
    return failed == nullptr;
}

} // namespace

int main()
{
    const std::string n = std::to_string(kLines);
    const std::u16string text =
        wide("<% int i = 0 %><% do while i < " + n + " %>line <%= i %>\n<% set i = i + 1 %><% done %>");
    Engine engine;
    if (!engine.ready()) {
        std::fprintf(stderr, "bench_codegen: the engine did not load\n");
        return 1;
    }
    double compileSeconds = 0;
    // Both forms are made from the same text before the rounds start, so neither the compile nor
    // the parse falls into a measured run.
    if (!engine.compile(text, &compileSeconds) || !engine.parse(text))
        return 1;

    // The first two hold seconds for a whole run and are converted below; lua is already
    // nanoseconds per iteration, as the script reports it.
    double compiled = 1e30, interpreted = 1e30, lua = 1e30;
    size_t compiledUnits = 0, interpretedUnits = 0, luaBytes = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        for (int round = 0; round < kRoundsPerTurn; ++round) {
            double s = 0;
            // The unit count restarts at 0 in each run, so after the rounds it holds the output of
            // the last run, not a sum.
            if (!engine.runCompiled(&s, &compiledUnits)) {
                std::fprintf(stderr, "bench_codegen: the compiled run failed\n");
                return 1;
            }
            compiled = std::min(compiled, s);
            if (!engine.interpret(&s, &interpretedUnits)) {
                std::fprintf(stderr, "bench_codegen: the interpreted run failed\n");
                return 1;
            }
            interpreted = std::min(interpreted, s);
        }
        double ns = 0;
        if (!runLua(kRoundsPerTurn, &ns, &luaBytes)) {
            std::fprintf(stderr, "bench_codegen: lua5.4 did not run\n");
            return 1;
        }
        lua = std::min(lua, ns);
    }
    // The interpreter's rounds are over, so its list is given back before the append measurements
    // begin.
    engine.freeList();

    AppendFigures appends;
    if (!measureAppends(engine, &appends))
        return 1;

    // Seconds per run become nanoseconds per iteration: a run of 0.002 s over 100,000 lines gives
    // 20 ns.
    const double compiledNs = compiled * 1e9 / kLines;
    const double interpretedNs = interpreted * 1e9 / kLines;
    std::printf("counter loop, %d iterations (best of %d rounds each)\n", kLines, kTurns * kRoundsPerTurn);
    std::printf("  in-process compile      %10.1f ms (generation, C compiler, load)\n", compileSeconds * 1e3);
    std::printf("  compiled                %10.1f ns/iteration  output %zu units\n", compiledNs, compiledUnits);
    std::printf("  interpreted             %10.1f ns/iteration  output %zu units\n", interpretedNs,
                interpretedUnits);
    std::printf("  Lua 5.4                 %10.1f ns/iteration  output %zu bytes\n", lua, luaBytes);
    std::printf("  compiled / interpreted  %10.2f\n", compiledNs / interpretedNs);
    std::printf("  compiled / Lua          %10.2f\n", compiledNs / lua);
    // Units and bytes can be compared because the text is ASCII, one unit to one byte. A
    // difference is reported as a line of output and leaves the exit code at 0.
    if (compiledUnits != interpretedUnits || compiledUnits != luaBytes)
        std::printf("  output sizes differ\n");
    std::printf("array appends, %d items (best of %d rounds each)\n", kAppends, kAppendRounds);
    std::printf("  ValueArray slot         %10.3f s\n", appends.valueSlot);
    std::printf("  ObjectArray slot        %10.3f s\n", appends.objectSlot);
    std::printf("  compiled ValueArray.add %10.3f s\n", appends.compiledAdd);
    std::printf("  std::vector push_back   %10.3f s\n", appends.vector);
    // This ratio is for the ValueArray slot: 0.060 s against 0.020 s would print 3.00, three times
    // the vector's time.
    std::printf("  slot / vector           %10.2f\n", appends.valueSlot / appends.vector);
    return 0;
}
