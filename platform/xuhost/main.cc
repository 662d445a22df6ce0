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
 *                            (HOST is a name or an address, [ADDRESS] for IPv6)
 *   xuhost run --debug FILE.tevl  debug the program from this terminal (debug_console.cc)
 *   xuhost load NAME...      load extensions, report their versions, release them
 *   xuhost version NAME      print the version record of an extension
 *   xuhost --help            the usage, on standard output
 *
 * Exit status: 0 success, 1 the program failed, 2 usage or set-up error.
 */
#include <cctype>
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
#include <vector>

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
#include "tables.h" /* the engine's list of status names */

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

/* The bytes of a file; empty when it cannot be read. */
std::string readWhole(const char *file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/* ----------------------------------------------- template failure lines */

/* A statement of the template text as the reader cuts it: between "<%" or
 * "%;" and the next "%;" or "%>". Its place is that of its first
 * non-blank character; `squeezed` is its text without white space, the
 * form in which it is compared with the engine's statement texts. */
struct TemplateStatement {
    size_t line = 0;
    size_t column = 0;
    std::string squeezed;
    std::string function; /* the function whose body holds it, or empty */
    bool unclosed = false;  /* the text ends inside it */
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string squeeze(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (!isBlank(c))
            out += c;
    return out;
}

std::vector<TemplateStatement> templateStatements(std::string_view text)
{
    std::vector<TemplateStatement> out;
    std::string function;
    size_t line = 1, lineStart = 0, i = 0;
    /* Characters, not bytes, count towards a column. */
    auto columnAt = [&](size_t at) {
        size_t column = 1;
        for (size_t k = lineStart; k < at; ++k)
            if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80)
                ++column;
        return column;
    };
    auto advanceTo = [&](size_t at) {
        for (; i < at; ++i)
            if (text[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
    };
    for (;;) {
        const size_t open = text.find("<%", i);
        if (open == std::string_view::npos)
            return out;
        size_t from = open + 2;
        for (;;) {
            size_t end = from;
            while (end + 1 < text.size() && !(text[end] == '%' && (text[end + 1] == ';' || text[end + 1] == '>')))
                ++end;
            if (end + 1 >= text.size())
                end = text.size();
            size_t first = from;
            while (first < end && isBlank(text[first]))
                ++first;
            advanceTo(first);
            std::string_view statement = text.substr(first, end - first);
            out.push_back({line, columnAt(first), squeeze(statement), function});
            if (statement.substr(0, 9) == "function ") {
                /* "function TYPE NAME( ... )": the name is the word before "(" */
                std::string_view head = statement.substr(0, statement.find('('));
                while (!head.empty() && isBlank(head.back()))
                    head.remove_suffix(1);
                const size_t blank = head.find_last_of(" \t\r\n");
                function = std::string(head.substr(blank == std::string_view::npos ? 0 : blank + 1));
            } else if (statement.substr(0, 11) == "endfunction") {
                function.clear();
            }
            if (end >= text.size()) {
                out.back().unclosed = true;
                return out;
            }
            from = end + 2;
            if (text[end + 1] == '>')
                break;
        }
        advanceTo(from);
    }
}

/* Whether `text` begins with the statement text `tag` (both squeezed), and
 * does not go on with the same name or number. */
bool beginsWithStatement(const std::string &text, const std::string &tag)
{
    if (tag.empty() || text.compare(0, tag.size(), tag) != 0)
        return false;
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    return text.size() == tag.size() || !word(tag.back()) || !word(text[tag.size()]);
}

/* The engine's text of a statement, squeezed; empty for literal text,
 * which the engine shows as the output of a quoted text. */
std::string describedStatement(XUScriptContext *context, ScriptStatement *statement)
{
    XUString *text = context->statementText(context, nullptr, statement);
    std::string out = squeeze(narrow(text));
    if (text != nullptr)
        text->extHandle->stringDestroy(text);
    return out.compare(0, 2, "=\"") == 0 ? std::string() : out;
}

/* The template statement a failure names, or null. The engine names a
 * statement by its text; when that text stands in several places, a failed
 * run tells them apart by the statement the run would have gone on with. */
const TemplateStatement *failingStatement(const std::vector<TemplateStatement> &statements,
                                          std::string tag, XUStatus status,
                                          XUScriptContext *context, bool ran)
{
    /* The reader names an unclosed statement by the text around it. */
    if (status == SCRIPT_PARSE_NOTAGEND)
        return !statements.empty() && statements.back().unclosed ? &statements.back() : nullptr;
    constexpr std::string_view kInFunction = "In function ";
    std::string function;
    if (tag.compare(0, kInFunction.size(), kInFunction) == 0) {
        const size_t colon = tag.find(": ");
        if (colon != std::string::npos) {
            function = tag.substr(kInFunction.size(), colon - kInFunction.size());
            tag.erase(0, colon + 2);
        }
    }
    tag = squeeze(tag);
    std::vector<size_t> found;
    for (size_t i = 0; i < statements.size(); ++i)
        if (statements[i].function == function && beginsWithStatement(statements[i].squeezed, tag))
            found.push_back(i);
    if (found.empty())
        return nullptr;
    if (found.size() > 1 && ran) {
        std::string next;
        ScriptStatement *s = context->currentStatement;
        for (int hops = 0; s != nullptr && next.empty() && hops < 64; ++hops, s = s->next)
            next = describedStatement(context, s);
        /* The run ended there: the last statement of its scope. */
        const bool last = next.empty() && s == nullptr;
        for (size_t i : found) {
            size_t j = i + 1;
            while (j < statements.size() && statements[j].function != function)
                ++j;
            if (last ? j == statements.size()
                     : j < statements.size() && beginsWithStatement(statements[j].squeezed, next))
                return &statements[i];
        }
    }
    return &statements[found.front()];
}

/* The status's name in the engine's list of statuses, or empty. */
std::string statusName(XUStatus status)
{
    for (const ScriptStatusRow *row = scriptStatusTable; row->text != nullptr; ++row) {
        if (static_cast<uint32_t>(row->code) != static_cast<uint32_t>(status))
            continue;
        std::string text;
        appendUtf8(text, row->text, static_cast<size_t>(row->length));
        /* "#define NAME 0x%x" */
        const size_t from = text.find(' ') + 1, to = text.find(' ', from);
        return text.substr(from, to - from);
    }
    return std::string();
}

/* The status's text in the kernel's message catalogue, its first letter
 * small as in the rest of the line; empty when the catalogue has none. */
std::string statusText(XUHndlp h, XUStatus status)
{
    XUNlsLocale *locale = h->nls != nullptr && h->nls->nlsDefaultLocale != nullptr
                              ? h->nls->nlsDefaultLocale(h->nls)
                              : nullptr;
    const XUChar *text = nullptr;
    if (locale == nullptr || locale->localeMessageText == nullptr ||
        locale->localeMessageText(locale, status, &text, 0, 0) != XU_OK || text == nullptr)
        return std::string();
    size_t units = 0;
    while (text[units] != 0)
        ++units;
    std::string out;
    appendUtf8(out, text, units);
    if (out.size() > 1 && std::isupper(static_cast<unsigned char>(out[0])) &&
        std::islower(static_cast<unsigned char>(out[1])))
        out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

/* One line on standard error: "FILE:LINE:COLUMN: text: statement (NAME,
 * 0xHEX)", without the place when the statement is not in the file (an
 * imported one) and without the parts that are unknown. */
void reportFailure(XUHndlp h, const char *file, XUStatus status, XUScriptContext *context,
                   bool ran, HostOutput &out)
{
    out.flush(); /* what the script wrote comes before its failure */
    const std::string tag = narrow(context->errorTag);
    std::string line = file;
    if (!tag.empty()) {
        /* The run let go of the text; a failure reads it once more. */
        std::string source = readWhole(file);
        if (source.compare(0, 3, "\xEF\xBB\xBF") == 0)
            source.erase(0, 3);
        const std::vector<TemplateStatement> statements = templateStatements(source);
        if (const TemplateStatement *at = failingStatement(statements, tag, status, context, ran))
            line += ":" + std::to_string(at->line) + ":" + std::to_string(at->column);
    }
    std::string text = statusText(h, status);
    if (text.empty())
        text = ran ? "the script failed" : "the template could not be read";
    line += ": " + text;
    if (!tag.empty())
        line += ": " + tag;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(status));
    const std::string name = statusName(status);
    line += " (" + (name.empty() ? std::string() : name + ", ") + hex + ")\n";
    std::fputs(line.c_str(), stderr);
}

/* Reads and runs the template; the context is given back before the
 * caller writes its output out. */
int runTemplateIn(XUHndlp kernel, ScriptRun &run, const char *file, std::string &bytes,
                  HostOutput &out)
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
        reportFailure(kernel, file, status, context, false, out);
        return kExitFailed;
    }

    status = context->beginRun(context, run.list);
    if (status != XU_OK) {
        reportFailure(kernel, file, status, context, false, out);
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
        reportFailure(kernel, file, status, context, true, out);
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
        rc = runTemplateIn(h, run, file, bytes, out);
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

/* "HOST:PORT" or "[IPv6]:PORT" with a port of 1 to 65535; the host is a
 * name or an address, resolved when a session connects. Empty when the
 * text is good, else what is wrong with it. */
std::string parseServer(std::string_view text, TevlOptions &options)
{
    std::string_view host, port;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return "the IPv6 address has no closing \"]\"";
        host = text.substr(1, close - 1);
        if (close + 1 == text.size() || text[close + 1] != ':')
            return "a port must follow the address, as in [::1]:PORT";
        port = text.substr(close + 2);
        if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.%") != std::string_view::npos ||
            host.find(':') == std::string_view::npos)
            return "\"" + std::string(host) + "\" is no IPv6 address";
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return "the port is missing (HOST:PORT)";
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos)
            return "an IPv6 address goes in brackets, as in [::1]:PORT";
        if (host.empty())
            return "the host is missing (HOST:PORT)";
        for (char c : host)
            if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '[' || c == ']')
                return "the host \"" + std::string(host) + "\" is no host name or address";
    }
    if (port.empty())
        return "the port is missing (HOST:PORT)";
    unsigned long value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return "the port \"" + std::string(port) + "\" is not a number";
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535)
            break;
    }
    if (value == 0 || value > 65535)
        return "the port " + std::string(port) + " is not between 1 and 65535";
    options.serverHost = std::string(host);
    options.serverPort = static_cast<uint16_t>(value);
    return std::string();
}

/* How a server is written back: an IPv6 address in brackets. */
std::string serverText(const TevlOptions &options)
{
    const std::string &h = options.serverHost;
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" +
           std::to_string(options.serverPort);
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
                std::fprintf(stderr, "xuhost: session %s: the action server at %s cannot be reached\n",
                             name, serverText(*serverSessions.options).c_str());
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

/* Without --server no session is there: the first one asked for says how
 * to connect them. */
XUStatus noServerSession(TevlContext *, char *name, void **connection)
{
    static bool told = false;
    *connection = nullptr;
    if (!told) {
        told = true;
        std::fprintf(stderr, "xuhost: session %s: no action server was given; "
                             "--server HOST:PORT connects sessions\n",
                     name[0] != 0 ? name : "tevl");
    }
    return XU_NOTSUPPORTED;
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
    } else {
        ctx->tevl_set_session_provider(ctx, noServerSession);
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
    "                              (HOST is a name or an address, [ADDRESS] for IPv6)\n"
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
    if (cmd == "run") {
        TevlOptions options;
        int i = 2;
        /* Options come before the one file. */
        for (; i < argc; ++i) {
            std::string_view opt = argv[i];
            if (opt == "--list")
                options.list = true;
            else if (opt == "--macros")
                options.macros = true;
            else if (opt == "--debug")
                options.debug = true;
            else if (opt == "--server") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "xuhost: --server needs HOST:PORT before the program's file\n");
                    return kExitUsage;
                }
                const std::string wrong = parseServer(argv[++i], options);
                if (!wrong.empty()) {
                    std::fprintf(stderr, "xuhost: --server %s: %s\n", argv[i], wrong.c_str());
                    return kExitUsage;
                }
            } else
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
