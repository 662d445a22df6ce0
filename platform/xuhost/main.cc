/*
 * xuhost - the host program: creates the kernel, loads extensions by name,
 * shows their versions and version records, and runs script and TEVL
 * programs through their engines.
 *
 *   xuhost run FILE          run a template script (.xus, .tpl) or a TEVL program (.tevl)
 *   xuhost run [--list] [--macros] [--server HOST:PORT] FILE.tevl
 *                            --list lists the compiled code before it runs,
 *                            --macros replaces "&name" by the macro's text,
 *                            --server connects every session to that action server
 *   xuhost run --debug FILE.tevl  debug the program from this terminal (debug_console.cc)
 *   xuhost load NAME...      load extensions, report their versions, release them
 *   xuhost version NAME      print the version record of an extension
 *   xuhost --help            the usage, on standard output
 *
 * Exit status: 0 success, 1 the program failed, 2 usage or set-up error.
 */
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <map>
#include <string>
#include <string_view>

#include <unistd.h>

#include "debug_console.h"
#include "xu.h"
#include "xukernel_host.h"
#include "xuutf8.hh"
#include "xuscript.h"
#include "xuscsysio.h"
#include "xucal.h"
#include "xutevl.h"
#include "plot.h"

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

/* Standard output of a template run: the template's texts and the script's
 * System output (through the writer this host stores under
 * "xuscript.system.io") share one buffer, written in large blocks. It is
 * written out before the host or the engine writes to standard error, and
 * when the run ends, so what a user sees keeps its order. After a failed
 * write nothing more is written; failed() tells, with the errno. */
class HostOutput {
public:
    explicit HostOutput(XUHndlp kernel) : kernel_(kernel)
    {
        record_.owner = this;
        SystemIOWriter &w = record_.writer;
        w.generic.oven = XU_GENERIC_TAG;
        w.generic.destroy = destroy;
        w.noOp = sync;
        w.write = write;
        w.writeLine = writeLine;
        w.handle = STDOUT_FILENO;
        w.encoding = kernel->nls != nullptr && kernel->nls->nlsSessionEncoding != nullptr
                         ? kernel->nls->nlsSessionEncoding(kernel->nls)
                         : NLSCEI_UTF8;
        buffer_.reserve(kBlock + 256);
        SystemIOWriter *self = &record_.writer;
        installed_ = xuOptionSet(kernel, XUSC_SYSTEM_WRITER_OPTION,
                                 XUSC_SYSTEM_WRITER_OPTION_UNITS, XU_OPT_SCOPE_PROCESS,
                                 XU_OPT_BYTES, &self, sizeof self, 0, 0) == XU_OK;
    }
    ~HostOutput()
    {
        flush();
        if (installed_)
            xuOptionDelete(kernel_, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS);
    }
    HostOutput(const HostOutput &) = delete;
    HostOutput &operator=(const HostOutput &) = delete;

    /* A text of the template. */
    void text(const XUChar *text, size_t units)
    {
        std::lock_guard<std::mutex> guard(lock_);
        put([&] { appendUtf8(buffer_, text, units); });
    }

    /* Everything held back goes out now. */
    void flush()
    {
        std::lock_guard<std::mutex> guard(lock_);
        drain();
    }

    bool failed() const { return failed_; }
    int failure() const { return errno_; }

private:
    static constexpr size_t kBlock = 65536;

    /* The writer record, and after it the output it belongs to. */
    struct Record {
        SystemIOWriter writer;
        HostOutput *owner;
    };

    static HostOutput *of(SystemIOWriter *writer)
    {
        return reinterpret_cast<Record *>(writer)->owner;
    }

    static XUStatus write(SystemIOWriter *writer, const void *bytes, uint64_t count)
    {
        if (writer == nullptr || (bytes == nullptr && count > 0))
            return XU_ARGERROR;
        HostOutput *out = of(writer);
        std::lock_guard<std::mutex> guard(out->lock_);
        return out->put([&] {
            if (writer->encoding == NLSCEI_UTF16)
                appendUtf8(out->buffer_, static_cast<const XUChar *>(bytes),
                           static_cast<size_t>(count / sizeof(XUChar)));
            else
                out->buffer_.append(static_cast<const char *>(bytes), static_cast<size_t>(count));
        });
    }

    static XUStatus writeLine(SystemIOWriter *writer, const XUChar *text, uint64_t units)
    {
        if (writer == nullptr || (text == nullptr && units > 0))
            return XU_ARGERROR;
        HostOutput *out = of(writer);
        std::lock_guard<std::mutex> guard(out->lock_);
        return out->put([&] {
            appendUtf8(out->buffer_, text, static_cast<size_t>(units));
            out->buffer_ += '\n';
        });
    }

    static XUStatus sync(SystemIOWriter *writer)
    {
        HostOutput *out = of(writer);
        std::lock_guard<std::mutex> guard(out->lock_);
        return out->drain();
    }

    /* The writer belongs to the host, which outlives every run. */
    static XUStatus destroy(void *) { return XU_OK; }

    /* Adds to the buffer (append adds the text), and writes a full block
     * out. A buffer that cannot grow is written out and the text added to
     * the emptied one; what still does not fit counts as a failed write, so
     * nothing is lost without a word. The caller holds the lock; the
     * writer's operations are called from the engine, so nothing is
     * thrown. */
    template <class Append> XUStatus put(Append append)
    {
        const size_t before = buffer_.size();
        try {
            append();
        } catch (...) {
            buffer_.resize(before);
            drain();
            try {
                append();
            } catch (...) {
                buffer_.clear();
                if (!failed_) {
                    failed_ = true;
                    errno_ = ENOMEM;
                }
                return XU_NOMEM;
            }
        }
        return buffer_.size() >= kBlock ? drain() : XU_OK;
    }

    XUStatus drain()
    {
        if (!failed_ && !buffer_.empty() && !writeAll(STDOUT_FILENO, buffer_)) {
            failed_ = true;
            errno_ = errno;
        }
        buffer_.clear();
        return failed_ ? XU_WRITEFAILED : XU_OK;
    }

    Record record_{}; /* under the option while the host output lives */
    XUHndlp kernel_;
    bool installed_ = false;
    std::mutex lock_;
    std::string buffer_;
    bool failed_ = false;
    int errno_ = 0;
};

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

void reportFailure(const char *file, const char *what, XUStatus status, XUScriptContext *context,
                   HostOutput &out)
{
    out.flush(); /* what the script wrote comes before its failure */
    std::string tag = narrow(context->errorTag);
    std::fprintf(stderr, "xuhost: %s: %s (0x%08x)%s%s\n", file, what, static_cast<unsigned>(status),
                 tag.empty() ? "" : ": ", tag.c_str());
}

/* Reads and runs the template; the context is given back before the
 * caller writes its output out. */
int runTemplateIn(ScriptRun &run, const char *file, std::string &bytes, HostOutput &out)
{
    XUScriptHandle engine = run.engine;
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
    std::string().swap(bytes); /* the UTF-16 source is all the reader needs */
    if (status != XU_OK || source == nullptr) {
        std::fprintf(stderr, "xuhost: %s: the text could not be read as UTF-8 (0x%08x)\n", file,
                     static_cast<unsigned>(status));
        return kExitFailed;
    }
    status = context->parseTemplate(context, source, &run.list);
    source->extHandle->stringDestroy(source);
    if (status != XU_OK) {
        reportFailure(file, "the template could not be read", status, context, out);
        return kExitFailed;
    }

    status = context->beginRun(context, run.list);
    if (status != XU_OK) {
        reportFailure(file, "the run could not begin", status, context, out);
        return kExitFailed;
    }
    run.running = true;
    for (;;) {
        XUString *text = nullptr;
        status = context->runStatements(context, &text);
        if (text != nullptr) {
            out.text(text->stg, static_cast<size_t>(text->len));
            text->extHandle->stringDestroy(text);
        }
        if (status != XU_OK || text == nullptr)
            break;
    }
    out.flush();
    if (out.failed())
        return kExitFailed; /* the caller tells */
    /* "exit" ends a script on purpose. */
    if (status != XU_OK && status != SCRIPT_EXIT) {
        reportFailure(file, "the script failed", status, context, out);
        return kExitFailed;
    }
    return 0;
}

int runTemplate(XUHndlp h, XUScriptHandle engine, const char *file, std::string &bytes)
{
    HostOutput out(h);
    int rc;
    {
        ScriptRun run(engine);
        rc = runTemplateIn(run, file, bytes, out);
    }
    out.flush();
    if (out.failed()) {
        std::fprintf(stderr, "xuhost: %s: standard output could not be written: %s\n", file,
                     std::strerror(out.failure()));
        return kExitFailed;
    }
    return rc;
}

/* ------------------------------------------------------------ TEVL runs */

/* Options of a TEVL run. */
struct TevlOptions {
    bool list = false;
    bool macros = false;
    bool debug = false;
    std::string serverHost; /* empty: no session provider */
    uint16_t serverPort = 0;
};

/* "HOST:PORT" with a port of 1 to 65535. */
bool parseServer(std::string_view text, TevlOptions &options)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        return false;
    unsigned long port = 0;
    for (char c : text.substr(colon + 1)) {
        if (c < '0' || c > '9')
            return false;
        port = port * 10 + static_cast<unsigned long>(c - '0');
        if (port > 65535)
            return false;
    }
    if (port == 0)
        return false;
    options.serverHost = std::string(text.substr(0, colon));
    options.serverPort = static_cast<uint16_t>(port);
    return true;
}

/* The session provider of --server: one connection per session name, made
 * at the first use and released after the run. */
struct ServerSessions {
    XUCalExt *cal = nullptr;
    const TevlOptions *options = nullptr;
    std::map<std::string, TevlConnection *> connections;
} serverSessions;

XUStatus provideSession(TevlContext *, char *name, void **connection)
{
    try {
        if (name[0] == 0)
            std::strcpy(name, "tevl");
        auto it = serverSessions.connections.find(name);
        if (it == serverSessions.connections.end()) {
            TevlConnection *c = nullptr;
            XUStatus st = serverSessions.cal->cal_connect(
                serverSessions.cal, serverSessions.options->serverHost.c_str(),
                serverSessions.options->serverPort, name, 1, nullptr, &c);
            if (st != XU_OK) {
                std::fprintf(stderr, "xuhost: session %s: the action server at %s:%u cannot be reached\n",
                             name, serverSessions.options->serverHost.c_str(),
                             static_cast<unsigned>(serverSessions.options->serverPort));
                return st;
            }
            it = serverSessions.connections.emplace(name, c).first;
        }
        *connection = it->second;
        return XU_OK;
    } catch (...) {
        return XU_NOMEM;
    }
}

void closeServerSessions()
{
    for (auto &c : serverSessions.connections)
        c.second->ops->conn_release(c.second);
    serverSessions.connections.clear();
    if (serverSessions.cal != nullptr)
        xuObjectDestroy(serverSessions.cal);
    serverSessions.cal = nullptr;
}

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
    ctx->tevl_set_plot_handler(ctx, hostPlot);
    if (options.list)
        ctx->tevl_mode_set(ctx, TEVL_OPT_LIST);
    if (options.macros)
        ctx->runMode |= TEVL_RUN_MACROS;
    if (!options.serverHost.empty()) {
        serverSessions.cal = static_cast<XUCalExt *>(xuExtensionLoad(h, u"xucal", 5, h->defaultJnl));
        if (serverSessions.cal == nullptr || serverSessions.cal->cal_connect == nullptr) {
            std::fprintf(stderr, "xuhost: %s: the server connection extension xucal is missing\n", file);
            ctx->tevl_context_destroy(ctx);
            closeServerSessions();
            return kExitUsage;
        }
        serverSessions.options = &options;
        ctx->tevl_set_session_provider(ctx, provideSession);
    }
    DebugConsole *console = nullptr;
    if (options.debug && (console = debugConsoleAttach(instance, ctx, h->defaultJnl, file)) == nullptr) {
        ctx->tevl_context_destroy(ctx);
        closeServerSessions();
        return kExitUsage;
    }
    XUStatus status = ctx->tevl_run_file(ctx, file);
    debugConsoleEnd(console);
    int32_t exitStatus = ctx->exitStatus;
    ctx->tevl_context_destroy(ctx);
    closeServerSessions();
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
    /* "exit n;" with n from 1 to 255 ends the process with it; any other
     * code but 0 (a text given to exit, 256, a cancelled run) with 1. A
     * run that never reached an exit keeps the context's first -1. */
    if (exitStatus == 0 || exitStatus == -1)
        return 0;
    return exitStatus > 0 && exitStatus < 256 ? exitStatus : kExitFailed;
}

int cmdRun(XUHndlp h, const char *file, const TevlOptions &options = {})
{
    const Engine *e = engineFor(file);
    if (e == nullptr) {
        std::fprintf(stderr, "xuhost: %s: unknown kind of program (expected .xus, .tpl or .tevl)\n",
                     file);
        return kExitUsage;
    }
    if ((options.list || options.macros || options.debug || !options.serverHost.empty()) &&
        std::strcmp(e->extension, "xutevl") != 0) {
        std::fprintf(stderr, "xuhost: %s: --list, --macros, --server and --debug apply to TEVL programs only\n",
                     file);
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
        rc = runTemplate(h, static_cast<XUScriptHandle>(ext), file, bytes);
    } else if (std::strcmp(e->extension, "xutevl") == 0) {
        rc = runTevl(h, ext, file, options);
    } else {
        std::fprintf(stderr, "xuhost: the %s (%s) cannot run programs from the host yet\n",
                     e->what, e->extension);
    }
    release(ext);
    return rc;
}

constexpr char kUsage[] =
    "usage: xuhost run FILE        run a template script (.xus, .tpl) or a TEVL program (.tevl)\n"
    "       xuhost run [--list] [--macros] [--server HOST:PORT] FILE.tevl\n"
    "                              --list lists the compiled code before it runs,\n"
    "                              --macros replaces \"&name\" by the macro's text,\n"
    "                              --server connects every session to that action server\n"
    "       xuhost run --debug FILE.tevl  debug the program from this terminal\n"
    "       xuhost load NAME...    load extensions and report their versions\n"
    "       xuhost version NAME    print the version record of an extension\n"
    "       xuhost --help          show this text\n"
    "Exit status: 0 success, 1 the program failed, 2 usage or set-up error.\n";

/* Asked for the usage: it goes to standard output. */
bool asksForHelp(std::string_view arg)
{
    return arg == "--help" || arg == "-h" || arg == "help";
}

} // namespace

int main(int argc, char **argv)
{
    /* "--help" anywhere is a question, never a file or extension name. */
    for (int i = 1; i < argc; ++i) {
        if (asksForHelp(argv[i]) && (i == 1 || std::string_view(argv[i]) != "help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc < 3) {
        std::fputs(kUsage, stderr);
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
            else if (opt == "--debug")
                options.debug = true;
            else if (opt == "--server" && i + 2 < argc && parseServer(argv[i + 1], options))
                ++i;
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
    std::fputs(kUsage, stderr);
    return kExitUsage;
}
