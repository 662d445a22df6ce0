/*
 * bench_json - JSONParser.parse of a 20 MB document against python3's
 * json.loads of the same text, measured in the same run.
 *
 * The document is an array of records holding integers, doubles, texts
 * (some with escapes and non-ASCII characters), Booleans, nulls and nested
 * arrays and objects. Both sides parse it whole into their own values
 * (script Dictionaries, ObjectArrays, Strings and Numbers here; Python
 * dicts, lists, strs and numbers there) and frees them again, json.loads's
 * result going as its statement ends; each figure is the best of several
 * rounds. It prints MB/s of both and our speed over Python's.
 *
 * `bench_json ROUNDS` runs only our side, that many rounds, for a profiler.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine.h"
#include "xukernel_host.h"

namespace {

constexpr size_t kTargetBytes = 20u << 20;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

std::string document()
{
    std::string doc = "[";
    char buf[512];
    for (size_t i = 0; doc.size() < kTargetBytes; ++i) {
        int n = snprintf(buf, sizeof buf,
                         "%s{\"id\": %zu, \"name\": \"item %zu\", \"price\": %.2f, "
                         "\"ratio\": %.6e, \"active\": %s, \"note\": null, "
                         "\"text\": \"line \\\"%zu\\\"\\n caf\\u00e9 \xc3\xa9t\xc3\xa9\", "
                         "\"tags\": [\"red\", \"green\", \"blue\"], "
                         "\"matrix\": [[%zu, %zu, %zu], [-1.5, 0, 2.25]], "
                         "\"owner\": {\"name\": \"person %zu\", \"level\": %zu}}",
                         i == 0 ? "" : ", ", i, i, 12.5 * static_cast<double>(i % 1000),
                         1.0 / static_cast<double>(i + 3), i % 2 == 0 ? "true" : "false", i, i,
                         i * 2, i * 3, i % 97, i % 7);
        doc.append(buf, static_cast<size_t>(n));
    }
    doc += "]";
    return doc;
}

double python(const std::string &path)
{
    std::string cmd = "/usr/bin/python3 -c 'import json,sys,time\n"
                      "data=open(sys.argv[1],encoding=\"utf-8\").read()\n"
                      "best=1e9\n"
                      "for _ in range(" + std::to_string(kRounds) + "):\n"
                      "    t=time.perf_counter(); json.loads(data); best=min(best,time.perf_counter()-t)\n"
                      "print(best)' " + path;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return -1;
    double seconds = -1;
    if (std::fscanf(p, "%lf", &seconds) != 1)
        seconds = -1;
    ::pclose(p);
    return seconds;
}

struct Engine {
    XUHndlp kernel;
    XUScriptHandle engine;
    XUScriptContext *context;
};

bool start(Engine *e)
{
    XUKernelConfig cfg{};
    cfg.quiet = TRUE;
    e->kernel = xuKernelCreate(&cfg);
    if (e->kernel == nullptr)
        return false;
    xuKernel = e->kernel;
    e->engine = static_cast<XUScriptHandle>(engineCreateInstance(e->kernel, nullptr));
    if (e->engine == nullptr)
        return false;
    e->context = e->engine->createContext(e->engine, nullptr, nullptr);
    return e->context != nullptr;
}

/* One round as json.loads has it: a parser made, the String parsed, the
 * result freed with the parser. Seconds of the parse and of the freeing;
 * false when the parse fails. */
bool ours(XUScriptContext *context, XUScriptObject *text, double *parse, double *release)
{
    auto *lang = reinterpret_cast<XUScriptLanguagePackage *>(
        context->scriptEngine.defaultPackageDefinition);
    XUStatus st = XU_OK;
    auto t0 = Clock::now();
    XUScriptObject *parser = lang->newObject(context, lang->package.classes[XUSC_CLASS_JSONPARSER],
                                             nullptr, 0, u"()v", FALSE, &st);
    if (parser == nullptr)
        return false;
    cVal arg{};
    arg.objectValue = text;
    cVal result{};
    st = context->scriptEngine.findAndCall(context, u"parse", u"(lxuscript.lang.String;)b",
                                           nullptr, parser, &arg, 1, &result);
    auto t1 = Clock::now();
    lang->releaseObject(context, parser);
    auto t2 = Clock::now();
    *parse = std::chrono::duration<double>(t1 - t0).count();
    *release = std::chrono::duration<double>(t2 - t1).count();
    return st == XU_OK && result.boolValue;
}

} // namespace

int main(int argc, char **argv)
{
    const bool profiling = argc > 1;
    const int rounds = profiling ? std::max(1, std::atoi(argv[1])) : kRounds;
    std::string doc = document();
    double mb = static_cast<double>(doc.size()) / 1e6;
    char path[] = "/tmp/bench_jsonXXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, doc.data(), doc.size()) != static_cast<ssize_t>(doc.size())) {
        std::fprintf(stderr, "bench_json: cannot write the document\n");
        return 1;
    }
    ::close(fd);
    double py = profiling ? -1 : python(path);
    ::unlink(path);

    Engine e{};
    if (!start(&e)) {
        std::fprintf(stderr, "bench_json: the engine did not start\n");
        return 1;
    }
    XUScriptContext *context = e.context;
    auto *lang = reinterpret_cast<XUScriptLanguagePackage *>(
        context->scriptEngine.defaultPackageDefinition);
    XUStatus st = XU_OK;
    XUScriptObject *text = lang->stringFromUTF8(context, doc.data(),
                                                static_cast<XUStrSize>(doc.size()), &st);
    if (text == nullptr) {
        std::fprintf(stderr, "bench_json: cannot make the String\n");
        return 1;
    }
    double best = 1e9, bestParse = 0, bestRelease = 0;
    for (int i = 0; i < rounds; ++i) {
        double parse = 0, release = 0;
        if (!ours(context, text, &parse, &release)) {
            std::fprintf(stderr, "bench_json: JSONParser.parse failed\n");
            return 1;
        }
        if (parse + release < best) {
            best = parse + release;
            bestParse = parse;
            bestRelease = release;
        }
    }
    lang->releaseObject(context, text);

    std::printf("JSON document: %.1f MB\n", mb);
    std::printf("  JSONParser.parse   %8.1f MB/s  (%.3f s: %.3f parsing, %.3f freeing the result)\n",
                mb / best, best, bestParse, bestRelease);
    if (py > 0) {
        std::printf("  python3 json.loads %8.1f MB/s  (%.3f s)\n", mb / py, py);
        std::printf("  ratio (ours / python): %.2f  (aim: at least 1.00)\n", py / best);
    } else if (!profiling) {
        std::printf("  python3 json.loads: not measured (/usr/bin/python3 failed)\n");
    }
    e.context->destroyContext(e.context);
    engineRealDestroy(e.engine);
    xuKernelDestroy(e.kernel);
    return 0;
}
