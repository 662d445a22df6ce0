/*
 * xuhost - the host program: creates the kernel, loads extensions by name,
 * shows their versions and version records, and runs script and TEVL
 * programs through their engines.
 *
 *   xuhost run FILE          run a template script (.xus, .tpl) or a TEVL program (.tevl)
 *   xuhost run [--list] [--macros] FILE.tevl
 *                            --list lists the compiled code before it runs,
 *                            --macros replaces "&name" by the macro's text
 *   xuhost load NAME...      load extensions, report their versions, release them
 *   xuhost version NAME      print the version record of an extension
 *
 * Exit status: 0 success, 1 the program failed, 2 usage or set-up error.
 */
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <unistd.h>

#include "xu.h"
#include "xukernel_host.h"
#include "xuutf8.hh"
#include "xuscript.h"
#include "xutevl.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::u16string wide(std::string_view s)
{
    return std::u16string(s.begin(), s.end()); /* names are ASCII */
}

struct Kernel {
    XUHndlp h = xuKernelCreate(nullptr);
    ~Kernel()
    {
        if (h != nullptr)
            xuKernelDestroy(h);
    }
};

XUExtensionh load(XUHndlp h, const std::string &name)
{
    std::u16string w = wide(name);
    return h->xuExtensionLoad(h, w.data(), w.size(), h->defaultJnl);
}

void release(XUExtensionh ext) { static_cast<XUGeneric *>(ext)->destroy(ext); }

int cmdLoad(XUHndlp h, int argc, char **argv)
{
    int rc = 0;
    for (int i = 0; i < argc; ++i) {
        XUExtensionh ext = load(h, argv[i]);
        if (ext == nullptr) {
            std::fprintf(stderr, "xuhost: extension \"%s\" could not be loaded\n", argv[i]);
            rc = kExitFailed;
            continue;
        }
        auto *hdr = static_cast<XUExtHeader *>(ext);
        size_t rmaj = 0, rmin = 0, rdel = 0, maj = 0, min = 0, del = 0;
        if (hdr->getReqVersion != nullptr)
            hdr->getReqVersion(ext, &rmaj, &rmin, &rdel);
        if (hdr->getVersion != nullptr)
            hdr->getVersion(ext, &maj, &min, &del);
        std::printf("%s: version %zu.%zu.%zu, requires kernel %zu.%zu.%zu\n", argv[i], maj, min,
                    del, rmaj, rmin, rdel);
        release(ext);
    }
    return rc;
}

int cmdVersion(XUHndlp h, const char *name)
{
    XUExtensionh ext = load(h, name);
    if (ext == nullptr) {
        std::fprintf(stderr, "xuhost: extension \"%s\" could not be loaded\n", name);
        return kExitFailed;
    }
    const char *slots[26] = {};
    XUStatus st = xuKernelVersionRecord(h, name, slots);
    if (st == XU_OK) {
        for (int i = 0; i < 26; ++i) {
            if (i == 3)
                std::printf("%2d: %" PRId64 "\n", i, reinterpret_cast<int64_t>(slots[i]));
            else if (slots[i] == nullptr)
                std::printf("%2d: (null)\n", i);
            else
                std::printf("%2d: \"%s\"\n", i, slots[i]);
        }
    } else {
        std::fprintf(stderr, "xuhost: no version record for \"%s\" (0x%08x)\n", name,
                     static_cast<unsigned>(st));
    }
    release(ext);
    return st == XU_OK ? 0 : kExitFailed;
}

/* The engines that run programs, chosen by the file's suffix. */
struct Engine {
    const char *suffixes[3];
    const char *extension;
    const char *what;
};
constexpr Engine kEngines[] = {
    {{".xus", ".tpl", nullptr}, "xuscript", "script engine"},
    {{".tevl", nullptr, nullptr}, "xutevl", "TEVL interpreter"},
};

const Engine *engineFor(std::string_view file)
{
    for (const Engine &e : kEngines)
        for (const char *suffix : e.suffixes)
            if (suffix != nullptr && file.size() > std::strlen(suffix) &&
                file.substr(file.size() - std::strlen(suffix)) == suffix)
                return &e;
    return nullptr;
}

/* ------------------------------------------------------ standard output */

/* Output goes to fd 1 as UTF-8 with "\n" line ends (the text's own). A lone
 * surrogate becomes U+FFFD rather than stopping the output. */
void appendUtf8(std::string &out, const XUChar *text, size_t units)
{
    xuplatform::appendUtf8(out, text, units);
}

/* write(2) until every byte is out; false on a write error. */
bool writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string narrow(const XUString *s)
{
    std::string out;
    if (s != nullptr && s->stg != nullptr && s->len > 0)
        appendUtf8(out, s->stg, static_cast<size_t>(s->len));
    return out;
}

/* --------------------------------------------------------- template runs */

/* One context of the engine for one template file, given back in every
 * case. */
struct ScriptRun {
    XUScriptHandle engine;
    XUScriptContext *context = nullptr;
    ScriptStatement *list = nullptr;
    bool running = false;

    explicit ScriptRun(XUScriptHandle e) : engine(e) {}
    ~ScriptRun()
    {
        if (context == nullptr)
            return;
        if (running)
            context->endRun(context);
        if (list != nullptr)
            context->freeStatements(context, list);
        context->destroyContext(context);
    }
};

void reportFailure(const char *file, const char *what, XUStatus status, XUScriptContext *context)
{
    std::string tag = narrow(context->errorTag);
    std::fprintf(stderr, "xuhost: %s: %s (0x%08x)%s%s\n", file, what, static_cast<unsigned>(status),
                 tag.empty() ? "" : ": ", tag.c_str());
}

int runTemplate(XUScriptHandle engine, const char *file, const std::string &bytes)
{
    ScriptRun run(engine);
    run.context = engine->createContext(engine, nullptr, nullptr);
    if (run.context == nullptr) {
        std::fprintf(stderr, "xuhost: %s: the script context could not be made\n", file);
        return kExitUsage;
    }
    XUScriptContext *context = run.context;

    /* The file is UTF-8; a byte order mark is no part of the text. */
    std::string_view text = bytes;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    XUString *source = nullptr;
    XUStatus status = context->xustring->stringCreateEncoded(
        static_cast<XUExtensionh>(context->xustring), &source, context->pool, text.data(),
        text.size(), NLSCEI_UTF8);
    if (status != XU_OK || source == nullptr) {
        std::fprintf(stderr, "xuhost: %s: the text could not be read as UTF-8 (0x%08x)\n", file,
                     static_cast<unsigned>(status));
        return kExitFailed;
    }
    status = context->parseTemplate(context, source, &run.list);
    source->extHandle->stringDestroy(source);
    if (status != XU_OK) {
        reportFailure(file, "the template could not be read", status, context);
        return kExitFailed;
    }

    status = context->beginRun(context, run.list);
    if (status != XU_OK) {
        reportFailure(file, "the run could not begin", status, context);
        return kExitFailed;
    }
    run.running = true;
    bool written = true;
    for (;;) {
        XUString *out = nullptr;
        status = context->runStatements(context, &out);
        if (out != nullptr) {
            std::string utf8;
            appendUtf8(utf8, out->stg, static_cast<size_t>(out->len));
            out->extHandle->stringDestroy(out);
            if (written && !writeAll(STDOUT_FILENO, utf8))
                written = false;
        }
        if (status != XU_OK || out == nullptr)
            break;
    }
    if (!written) {
        std::fprintf(stderr, "xuhost: %s: standard output could not be written: %s\n", file,
                     std::strerror(errno));
        return kExitFailed;
    }
    /* "exit" ends a script on purpose. */
    if (status != XU_OK && status != SCRIPT_EXIT) {
        reportFailure(file, "the script failed", status, context);
        return kExitFailed;
    }
    return 0;
}

/* ------------------------------------------------------------ TEVL runs */

/* Options of a TEVL run. */
struct TevlOptions {
    bool list = false;
    bool macros = false;
};

/* Print and message lines go to standard output, one "\n" each; the
 * journal's lines reach standard error through the kernel. */
bool tevlWriteFailed = false;

int tevlWriteLine(const char *line)
{
    std::string bytes = line != nullptr ? line : "";
    bytes += '\n';
    if (!tevlWriteFailed && !writeAll(STDOUT_FILENO, bytes))
        tevlWriteFailed = true;
    return tevlWriteFailed ? -1 : 0;
}

int tevlPrint(TevlContext *, const char *line, uint32_t) { return tevlWriteLine(line); }
int tevlMessage(TevlContext *, const char *text, uint64_t) { return tevlWriteLine(text); }

int runTevl(XUHndlp h, XUExtensionh ext, const char *file, const TevlOptions &options)
{
    auto *instance = static_cast<TevlInstance *>(ext);
    TevlContext *ctx = instance->contextFactory(instance, "xuhost", nullptr, h->defaultJnl);
    if (ctx == nullptr) {
        std::fprintf(stderr, "xuhost: %s: the TEVL context could not be made\n", file);
        return kExitUsage;
    }
    ctx->tevl_set_print_handler(ctx, tevlPrint);
    ctx->tevl_set_message_handler(ctx, tevlMessage);
    if (options.list)
        ctx->tevl_mode_set(ctx, TEVL_OPT_LIST);
    if (options.macros)
        ctx->runMode |= TEVL_RUN_MACROS;
    XUStatus status = ctx->tevl_run_file(ctx, file);
    int32_t exitStatus = ctx->exitStatus;
    ctx->tevl_context_destroy(ctx);
    if (tevlWriteFailed) {
        std::fprintf(stderr, "xuhost: %s: standard output could not be written: %s\n", file,
                     std::strerror(errno));
        return kExitFailed;
    }
    if (status != XU_OK) {
        std::fprintf(stderr, "xuhost: %s: the program failed (0x%08x)\n", file,
                     static_cast<unsigned>(status));
        return kExitFailed;
    }
    /* "exit n;" with a small n ends the process with it. */
    return exitStatus > 0 && exitStatus < 256 ? exitStatus : 0;
}

int cmdRun(XUHndlp h, const char *file, const TevlOptions &options = {})
{
    const Engine *e = engineFor(file);
    if (e == nullptr) {
        std::fprintf(stderr, "xuhost: %s: unknown kind of program (expected .xus, .tpl or .tevl)\n",
                     file);
        return kExitUsage;
    }
    if ((options.list || options.macros) && std::strcmp(e->extension, "xutevl") != 0) {
        std::fprintf(stderr, "xuhost: %s: --list and --macros apply to TEVL programs only\n", file);
        return kExitUsage;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "xuhost: %s: cannot open: %s\n", file, std::strerror(errno));
        return kExitUsage;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "xuhost: %s: cannot read: %s\n", file, std::strerror(errno));
        return kExitUsage;
    }
    XUExtensionh ext = load(h, e->extension);
    if (ext == nullptr) {
        std::fprintf(stderr, "xuhost: the %s (%s) is not built yet; cannot run %s\n", e->what,
                     e->extension, file);
        return kExitUsage;
    }
    int rc = kExitUsage;
    if (std::strcmp(e->extension, "xuscript") == 0) {
        rc = runTemplate(static_cast<XUScriptHandle>(ext), file, bytes);
    } else if (std::strcmp(e->extension, "xutevl") == 0) {
        rc = runTevl(h, ext, file, options);
    } else {
        std::fprintf(stderr, "xuhost: the %s (%s) cannot run programs from the host yet\n",
                     e->what, e->extension);
    }
    release(ext);
    return rc;
}

void usage()
{
    std::fprintf(stderr, "usage: xuhost run FILE\n"
                         "       xuhost run [--list] [--macros] FILE.tevl\n"
                         "       xuhost load NAME...\n"
                         "       xuhost version NAME\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        usage();
        return kExitUsage;
    }
    Kernel kernel;
    if (kernel.h == nullptr) {
        std::fprintf(stderr, "xuhost: the kernel could not be created\n");
        return kExitUsage;
    }
    std::string_view cmd = argv[1];
    if (cmd == "run" && argc == 3)
        return cmdRun(kernel.h, argv[2]);
    if (cmd == "run") {
        TevlOptions options;
        int i = 2;
        for (; i < argc - 1; ++i) {
            std::string_view opt = argv[i];
            if (opt == "--list")
                options.list = true;
            else if (opt == "--macros")
                options.macros = true;
            else
                break;
        }
        if (i == argc - 1)
            return cmdRun(kernel.h, argv[i], options);
    }
    if (cmd == "load")
        return cmdLoad(kernel.h, argc - 2, argv + 2);
    if (cmd == "version" && argc == 3)
        return cmdVersion(kernel.h, argv[2]);
    usage();
    return kExitUsage;
}
