/*
 * fuzz_template - arbitrary template text through the template reader and
 * the statement interpreter.
 *
 * Each input is read as UTF-8 into a fresh context, parsed, and run with a
 * statement budget and a bound on the texts taken, so loops without end
 * finish; the run is ended and the list freed whatever happened. Imports
 * are pointed at a file manager class that does not exist, so no input
 * reads the machine's files. The context runs in a pool of the harness,
 * capped in size, which must hold no block afterwards, and every other pool
 * the input made must be gone.
 *
 * Outside the fuzzer's loop, fuzz_template -template_trace=FILE runs each
 * script of the file (each after a line "=== name") in a context of its
 * own and prints the texts it wrote, its status and error tag, so that two
 * builds can be compared.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_engine.h"
#include "interp.h"

namespace {

using fuzzengine::check;

constexpr uint64_t kStatementBudget = 4000;
constexpr int kMaxTexts = 2000;

/* What a traced run wrote; NULL outside a trace. */
std::string *g_trace = nullptr;

void traceText(const XUString *text)
{
    if (g_trace == nullptr || text == nullptr || text->stg == nullptr)
        return;
    for (XUStrSize i = 0; i < text->len; ++i) {
        const char16_t ch = text->stg[i];
        if (ch < 0x80) {
            *g_trace += static_cast<char>(ch);
        } else {
            char hex[12];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(ch));
            *g_trace += hex;
        }
    }
}

void runOnce(XUScriptContext *context, const uint8_t *data, size_t size)
{
    XUString *source = nullptr;
    XUStatus status = context->xustring->stringCreateEncoded(
        static_cast<XUExtensionh>(context->xustring), &source, context->pool, data, size,
        NLSCEI_UTF8);
    if (status != XU_OK || source == nullptr)
        return;
    ScriptStatement *list = nullptr;
    status = context->parseTemplate(context, source, &list);
    source->extHandle->stringDestroy(source);
    if (status != XU_OK) {
        check(list == nullptr);
        if (g_trace != nullptr) {
            char line[48];
            std::snprintf(line, sizeof line, "--- parse %08x\n", static_cast<unsigned>(status));
            *g_trace += line;
        }
        return;
    }
    check(context->beginRun(context, list) == XU_OK);
    engineSetStatementBudget(context, kStatementBudget);
    for (int i = 0; i < kMaxTexts; ++i) {
        XUString *out = nullptr;
        status = context->runStatements(context, &out);
        if (out != nullptr) {
            check(out->len >= 0);
            traceText(out);
            out->extHandle->stringDestroy(out);
        }
        if (status != XU_OK || out == nullptr)
            break;
    }
    if (g_trace != nullptr) {
        char line[48];
        std::snprintf(line, sizeof line, "\n--- status %08x ", static_cast<unsigned>(status));
        *g_trace += line;
        traceText(context->errorTag);
        *g_trace += "\n";
    }
    context->endRun(context);
    context->freeStatements(context, list);
}

void trace(const char *path)
{
    std::FILE *in = std::fopen(path, "rb");
    std::string text;
    for (int ch; in != nullptr && (ch = std::fgetc(in)) != EOF;)
        text += static_cast<char>(ch);
    if (in != nullptr)
        std::fclose(in);
    std::string out;
    g_trace = &out;
    size_t at = 0;
    while ((at = text.find("=== ", at)) != std::string::npos) {
        const size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            break;
        size_t end = text.find("\n=== ", eol);
        end = end == std::string::npos ? text.size() : end;
        const std::string script = text.substr(eol + 1, end - eol - 1);
        out = text.substr(at, eol - at + 1);
        fuzzengine::runInContext("fuzz template pool", [&](XUScriptContext *context) {
            check(context->setFileManagerClassName(context, u"fuzz.NoFileManager") == XU_OK);
            runOnce(context, reinterpret_cast<const uint8_t *>(script.data()), script.size());
        });
        std::fputs(out.c_str(), stdout);
        at = end;
    }
    g_trace = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-template_trace=", 16) == 0) {
            trace((*argv)[i] + 16);
            std::exit(0);
        }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzengine::runInContext("fuzz template pool", [&](XUScriptContext *context) {
        check(context->setFileManagerClassName(context, u"fuzz.NoFileManager") == XU_OK);
        runOnce(context, data, size);
    });
    return 0;
}
