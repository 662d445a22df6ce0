/*
 * compile.cc - compile: the source into a private temporary folder, nvcc
 * run on it without a shell, its output reported line by line, and the
 * library it built loaded; the code stream that holds it.
 *
 * The folder is made by mkdtemp (mode 0700), the work file is created new
 * in it (O_EXCL), and the library is loaded only from that folder: nobody
 * else can put a file there between the build and the load. The caller's
 * name becomes part of a file name and so is limited to [A-Za-z0-9_.-].
 */
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gvutf.h"
#include "imc.h"
#include "xuels.h"
#include "xuioe.h"
#include "xum.h"
#include "xunls.h"

namespace imc {

namespace {

// Turns the text a compiler has collected into a loaded library held by a code stream.
// compileChecked creates the stream in a pool of its own, then makes the folder, writes the
// source, finds nvcc, builds and runs the command, reports its output and loads the result; the
// order matters because later steps read paths that earlier ones put in the stream. Build holds
// the unfinished stream, so a failed step or an exception destroys it. Options and sink are copied
// into the stream, and lookup and destroyStream work from those copies.
constexpr size_t kMaxName = 64;
/* Output kept for the report; the rest is read and dropped. */
constexpr size_t kMaxOutput = 16u << 20;
constexpr uint32_t kLaunchMergedOutput = 6; /* standard output and error both on stream 1 */
constexpr int kOutputStream = 1;
// A read that ends with this status counts in runCommand as a normal end of output, like
// LS_ENDOFOUTPUT.
constexpr XUStatus kEndOfData = static_cast<XUStatus>(0x803fc064);

const char16_t kNvccOption[] = u"CUDA.NVCC";

// The length test runs inside the loop: index 63 is the last one accepted, so a 65th character
// fails at n == 64 and a long name is not scanned to its end. An empty name fails at the return.
// With "/" excluded, the name cannot add a folder to the path.
bool validName(const char *name)
{
    size_t n = 0;
    for (; name[n] != 0; ++n) {
        char ch = name[n];
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                  ch == '_' || ch == '.' || ch == '-';
        if (!ok || n >= kMaxName)
            return false;
    }
    return n > 0;
}

// Measures first, converts into a buffer of that size, then cuts to what was written. The length
// is explicit, so the text need not end in a NUL and may hold one; nvccPath tests for that.
std::string toUtf8(const XUChar *text, size_t units)
{
    std::string out(gvUtf8LenOfUtf16(text, units), '\0');
    size_t written = 0;
    gvUtf16ToUtf8(text, units, reinterpret_cast<uint8_t *>(out.data()), out.size(), nullptr,
                  &written);
    out.resize(written);
    return out;
}

std::u16string toUtf16(const std::string &text)
{
    auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    std::u16string out(gvUtf16LenOfUtf8(bytes, text.size()), u'\0');
    size_t written = 0;
    gvUtf8ToUtf16(bytes, text.size(), out.data(), out.size(), nullptr, &written);
    out.resize(written);
    return out;
}

size_t unitsOf(const XUChar *text)
{
    size_t n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    return n;
}

/* A NUL-terminated copy in the stream's pool of head followed by tail. */
XUChar *poolText(XUPoolh pool, const XUChar *head, size_t units, const char16_t *tail)
{
    size_t tailUnits = unitsOf(tail);
    auto *out = static_cast<XUChar *>(
        xumAlloc(pool, (units + tailUnits + 1) * sizeof(XUChar), 0));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, head, units * sizeof(XUChar));
    std::memcpy(out + units, tail, tailUnits * sizeof(XUChar));
    out[units + tailUnits] = 0;
    return out;
}

XUJnlh journalOf(const xuimcCodeStream *s) { return s->sink != nullptr ? s->sink->journal : nullptr; }

/* ---------------------------------------------------------- the stream */

void *lookup(xuimcCodeStream *s, const char *symbol)
{
    if (s == nullptr || symbol == nullptr)
        return nullptr;
    if (s->module == nullptr) {
        report(s->sink, XU_SEV_ERROR, nullptr, XUIMC_NO_MODULE);
        return nullptr;
    }
    size_t n = std::strlen(symbol);
    auto *wide = static_cast<XUChar *>(std::malloc((n + 1) * sizeof(XUChar)));
    if (wide == nullptr) {
        report(s->sink, XU_SEV_ERROR, nullptr, XU_NOMEM);
        return nullptr;
    }
    // The cast keeps a byte above 0x7F from being sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
    for (size_t i = 0; i < n; ++i)
        wide[i] = static_cast<unsigned char>(symbol[i]);
    void *address = s->module->moduleLookup(s->module, wide, n, journalOf(s));
    std::free(wide);
    if (address == nullptr)
        report(s->sink, XU_SEV_ERROR, nullptr, XUIMC_SYMBOL_NOT_FOUND, symbol);
    return address;
}

// Also takes a half-built stream, since Build::fail calls it: a null module or folder is skipped.
// The module is unloaded before its file is deleted, and the pool goes last because it holds the
// stream and the paths still in use here.
XUStatus destroyStream(xuimcCodeStream *s)
{
    if (s == nullptr)
        return XU_ARGERROR;
    if (s->module != nullptr)
        xuObjectDestroy(s->module);
    s->module = nullptr;
    XUExtensionh ioe = s->instance->xuioe;
    // With XUIMC_OPT_SAVETEMPS set, the folder, source and library stay on disk.
    if (s->options[XUIMC_OPT_SAVETEMPS] == 0 && s->tempDir != nullptr) {
        size_t units = unitsOf(s->tempDir);
        XUStatus st = XU_OK;
        XUIoeAttributeSet *set = ioePathAttributes(ioe, s->pool, s->tempDir, units, &st, 0);
        if (set != nullptr) {
            ioeReleaseAttributes(ioe, set);
            ioeDelete(ioe, s->tempDir, units, 1);
        }
    }
    xumPoolDestroy(s->pool); /* the paths, the sink copy and the stream */
    return XU_OK;
}

XUStatus streamNoop(xuimcCodeStream *, ...) { return XU_OK; }

/* ------------------------------------------------------- the steps */

/* The stream of a compile under way: failures destroy it and empty the
 * compiler's code. */
struct Build {
    xuimcCompiler *comp;
    xuimcCodeStream *s = nullptr;

    // Reached with s set when a step left without done() or fail(), for example by std::bad_alloc
    // from a string.
    ~Build()
    {
        if (s != nullptr)
            fail();
    }
    // Hands the stream to the caller; clearing s keeps the destructor from destroying it. The
    // compiler's code text is left as it is on success.
    xuimcCodeStream *done()
    {
        xuimcCodeStream *made = s;
        s = nullptr;
        return made;
    }

    // Returns null so that a failing step can end with "return b.fail()". Prelude and defines are
    // kept; just the code is emptied.
    xuimcCodeStream *fail()
    {
        if (s != nullptr)
            destroyStream(s);
        s = nullptr;
        TextBuf *code = buf(comp->code);
        code->len = 0;
        code->data[0] = 0;
        return nullptr;
    }
};

XUStatus makeTempDir(xuimcCodeStream *s)
{
    XUExtensionh ioe = s->instance->xuioe;
    /* mkdtemp under TMPDIR, else /tmp: a new folder only we can enter. */
    XUIoeTempRequest req = {u"xuimc-", 6, IOE_TEMP_DIRECTORY};
    XUChar *name = nullptr;
    size_t units = 0;
    XUStatus st = ioeTempName(ioe, nullptr, 0, &req, &name, &units);
    if (st == XU_OK) {
        XUJnlh jnl = journalOf(s);
        st = static_cast<XUIoeExt *>(ioe)->createDirectory(static_cast<XUIoeExt *>(ioe), name,
                                                           units, &jnl);
        if (st == XU_OK) {
            // Set after the folder exists, so a failure before this leaves destroyStream nothing
            // to delete.
            s->tempDir = poolText(s->pool, name, units, u"");
            if (s->tempDir == nullptr)
                st = XU_NOMEM;
        }
    }
    // The name belongs to the I/O extension and is given back on success and failure alike; the
    // stream keeps its own copy.
    if (name != nullptr)
        ioeReleaseName(ioe, name);
    return st;
}

void dumpSource(xuimcCodeStream *s, const std::string &source)
{
    if (s->sink != nullptr && s->sink->journal != nullptr)
        xuJnlPrint(s->sink->journal, 0, u"%.*hs", 0, static_cast<int>(source.size()),
                   source.c_str());
    if (s->sink != nullptr && s->sink->textReceiver != nullptr) {
        auto receive = reinterpret_cast<xuimcReceiveText>(
            static_cast<void **>(s->sink->textReceiver)[6]);
        if (receive != nullptr)
            receive(s->sink->textReceiver, source.c_str(), source.size());
    }
    // Clears the stream's copy of the option. The compiler keeps its own, so its next compile
    // dumps again.
    s->options[XUIMC_OPT_DUMP] = 0;
}

/* The work file "<dir>/<name>_XXXXXX.cu", created new, and the library
 * name beside it; false after reporting. */
bool writeSource(xuimcCodeStream *s, const char *name, const std::string &source)
{
    XUJnlh jnl = journalOf(s);
    XUExtensionh ioe = s->instance->xuioe;
    std::string prefix = std::string(name) + "_";
    // Room enough: a valid name has at most 64 characters and the underscore makes 65.
    XUChar wide[256];
    size_t written = 0;
    XUTcInfo info;
    std::memset(&info, 0, sizeof info);
    auto *tc = static_cast<XUTranscoder *>(s->instance->toXUChar);
    // Sizes here are in bytes. "xuimc_" is 6 bytes in and 12 out, which the request below divides
    // by sizeof(XUChar) to get 6 units.
    XUStatus st = tc->tcTranscode(tc, prefix.data(), prefix.size(), wide, sizeof wide, &written,
                                  &info);
    if (st != XU_OK) {
        if (jnl != nullptr) {
            xuJnlPrint(jnl, XU_SEV_ERROR, u"transcoding filename to XUChar", 0);
            xuJnlMessage(jnl, XU_SEV_ERROR, st);
        }
        return false;
    }
    XUIoeTempRequest req = {wide, written / sizeof(XUChar), IOE_TEMP_FILE};
    XUChar *base = nullptr;
    size_t units = 0;
    st = ioeTempName(ioe, s->tempDir, unitsOf(s->tempDir), &req, &base, &units);
    if (st != XU_OK) {
        report(s->sink, XU_SEV_ERROR, nullptr, st);
        return false;
    }
    s->cuPath = poolText(s->pool, base, units, u".cu");
    s->dllPath = poolText(s->pool, base, units, u".so");
    ioeReleaseName(ioe, base);
    if (s->cuPath == nullptr || s->dllPath == nullptr) {
        report(s->sink, XU_SEV_ERROR, nullptr, XU_NOMEM);
        return false;
    }
    XUIoeOpenBlock block;
    // CREATENEW makes the open fail if the file is already there, rather than write into it.
    ioeOpenBlockInit(&block, IOE_ACCESS_CREATENEW, 0);
    XUIoeFile *file = ioeOpen(ioe, s->cuPath, unitsOf(s->cuPath), &block, 0, jnl,
                              "xuclang src file", &st, nullptr);
    if (file == nullptr) {
        if (jnl != nullptr)
            xuJnlPrint(jnl, XU_SEV_ERROR, u"opening output file for codebuffer", 0);
        report(s->sink, XU_SEV_ERROR, nullptr, st);
        return false;
    }
    st = ioeWrite(file, source.data(), source.size(), 0, 0, nullptr);
    // Closed even after a failed write, and its status counts, since data may reach the disk only
    // then. The write's error takes precedence.
    XUStatus closed = ioeClose(file);
    if (st == XU_OK)
        st = closed;
    if (st != XU_OK) {
        report(s->sink, XU_SEV_ERROR, nullptr, st);
        return false;
    }
    return true;
}

// A folder can have the execute bit too, hence the regular-file test. stat follows links, so a
// link to nvcc is accepted.
bool isExecutable(const std::string &path)
{
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

/* A path, or a bare name the launcher will look for in PATH, that leads
 * to an executable file. */
bool executableFile(const std::string &path)
{
    if (path.empty())
        return false;
    if (path.find('/') != std::string::npos)
        return isExecutable(path);
    const char *env = std::getenv("PATH");
    std::string dirs = env != nullptr ? env : "";
    // With "a:b", start is 0, then 2, then 4, which is past the size 3 and ends the loop. Empty
    // entries are skipped, not taken as the current folder.
    for (size_t start = 0; start <= dirs.size();) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        std::string dir = dirs.substr(start, colon - start);
        if (!dir.empty() && isExecutable(dir + "/" + path))
            return true;
        start = colon + 1;
    }
    return false;
}

/* The path "CUDA.NVCC" names, when it is an executable file. */
bool nvccPath(xuimcCodeStream *s, std::string &path)
{
    std::vector<XUChar> value(4096);
    size_t bytes = value.size() * sizeof(XUChar);
    XUStatus st = xuOptionGet(xuKernel, kNvccOption, 9, XU_OPT_TEXT, value.data(), &bytes);
    if (st != XU_OK || bytes == 0) {
        report(s->sink, XU_SEV_ERROR, "Could not find the nvcc in the named respository", XU_OK);
        return false;
    }
    path = toUtf8(value.data(), bytes / sizeof(XUChar));
    // A NUL inside would cut the path short in the C calls, so that a different file would be
    // tested than the one named.
    if (path.find('\0') != std::string::npos || !executableFile(path)) {
        std::string text = "CUDA.NVCC does not name an executable file: " + path;
        report(s->sink, XU_SEV_ERROR, text.c_str(), XU_OK);
        return false;
    }
    return true;
}

std::vector<std::string> buildCommand(const xuimcCodeStream *s, const std::string &nvcc)
{
    const int32_t *o = s->options;
    // -fPIC is handed on to the host compiler, as a shared library needs position-independent
    // code.
    std::vector<std::string> argv = {nvcc, "-Xcompiler", "-fPIC", "-std=c++11", "-m64",
                                     "-D__CUDA__"};
    if (o[XUIMC_OPT_VERBOSE] != 0)
        argv.emplace_back("--verbose");
    // 0 adds no flag; 3 gives "-O3".
    if (o[XUIMC_OPT_OPTIMIZE] != 0)
        argv.push_back("-O" + std::to_string(o[XUIMC_OPT_OPTIMIZE]));
    if (o[XUIMC_OPT_DEBUG] != 0) {
        argv.emplace_back("-g");
        argv.emplace_back("-G");
    }
    // 0 becomes XUIMC_DEFAULT_ARCH, so the word reads --gpu-architecture=sm_75.
    int32_t arch = o[XUIMC_OPT_ARCH] != 0 ? o[XUIMC_OPT_ARCH] : XUIMC_DEFAULT_ARCH;
    argv.push_back("--gpu-architecture=sm_" + std::to_string(arch));
    // -Bsymbolic binds the library's references to its own definitions, so that equal names in
    // libraries loaded earlier do not take over. -o must stay last, as the library path follows as
    // its value.
    for (const char *w : {"-shared", "-Xlinker", "-Bsymbolic", "-o"})
        argv.emplace_back(w);
    argv.push_back(toUtf8(s->dllPath, unitsOf(s->dllPath)));
    argv.push_back(toUtf8(s->cuPath, unitsOf(s->cuPath)));
    return argv;
}

/* The words as one command text for the launcher, each word quoted so
 * that it splits back into exactly these words (it runs no shell). */
std::u16string quotedCommand(const std::vector<std::string> &argv)
{
    std::string text;
    for (const std::string &w : argv) {
        if (!text.empty())
            text += ' ';
        text += '\'';
        for (char ch : w) {
            // A quote closes the word, adds an escaped quote and opens it again: it's becomes
            // 'it'\''s'.
            if (ch == '\'')
                text += "'\\''";
            else
                text += ch;
        }
        text += '\'';
    }
    return toUtf16(text);
}

/* Runs the command to its end; its output in out. The launch's or the
 * read's status, else that of the exit-code query. */
XUStatus runCommand(xuimcCodeStream *s, const std::vector<std::string> &argv, std::string &out,
                    int64_t &exitCode, bool &launched)
{
    XUJnlh jnl = journalOf(s);
    XUEventCreateParms ep;
    std::memset(&ep, 0, sizeof ep);
    XUEventh exited = xuEventCreate(xuKernel, &ep, nullptr, "command exited");
    if (exited == nullptr)
        return XU_NOMEM;
    std::u16string command = quotedCommand(argv);
    LSLaunchParms parms;
    std::memset(&parms, 0, sizeof parms);
    parms.command = command.c_str();
    parms.exitEvent = exited;
    parms.notifyKind = LS_NOTIFY_EVENT;
    parms.launchFlags = kLaunchMergedOutput;
    LSProcessp proc = nullptr;
    auto *els = static_cast<XUElsExt *>(s->instance->xuels);
    XUStatus st = els->lsLaunch(els, &parms, nullptr, jnl, &proc);
    launched = st == XU_OK;
    if (st != XU_OK) {
        xutEventDestroy(exited);
        return st;
    }
    std::vector<char> chunk(64 * 1024);
    bool dropped = false;
    for (;;) {
        uint64_t n = 0;
        st = proc->lsProcessRead(proc, kOutputStream, chunk.data(), chunk.size(), &n, jnl);
        if (st == XU_OK) {
            // Past the limit keep is 0 and reading goes on, so that nvcc does not block on a full
            // pipe. With 10 bytes of room and n = 100, 10 are kept and dropped is set.
            size_t keep = out.size() < kMaxOutput ? kMaxOutput - out.size() : 0;
            out.append(chunk.data(), n < keep ? n : keep);
            dropped = dropped || n > keep;
            continue;
        }
        // Nothing to read yet: wait a while, then read again. That holds even if the wait says the
        // process has ended, because output may still be in the pipe; the read decides when it is
        // over.
        if (st == XU_TIMEOUT) {
            XUStatus w = proc->lsProcessWait(proc, 1000, 0);
            if (w == XU_OK || w == XU_TIMEOUT || w == LS_ENDOFOUTPUT)
                continue;
            st = w;
        }
        break;
    }
    bool ended = st == LS_ENDOFOUTPUT || st == kEndOfData;
    /* The exit is awaited whatever the reading gave; a program whose output
     * can no longer be read is ended first, so that it cannot block on a
     * pipe nobody drains. */
    if (!ended)
        proc->lsProcessTerminate(proc, 0);
    XUEventh events[1] = {exited};
    xuWaitEvents(xuTaskCurrent(xuKernel), 1, events, nullptr, TRUE, XU_WAIT_FOREVER);
    XUStatus codeSt = proc->lsProcessExitCode(proc, &exitCode);
    proc->lsProcessDestroy(proc);
    xutEventDestroy(exited);
    if (dropped)
        out += "\n(output beyond 16 MiB not shown)\n";
    // A read error outranks the exit code.
    return ended ? codeSt : st;
}

void reportLines(xuimcCodeStream *s, const std::string &out)
{
    XUJnlh jnl = journalOf(s);
    if (jnl == nullptr)
        return;
    // The report ends at the first NUL byte, if there is one.
    size_t end = out.find('\0');
    if (end == std::string::npos)
        end = out.size();
    size_t pos = 0;
    while (pos < end) {
        // A last line without a newline ends at end. "a\n\nb" gives the lines "a", "" and "b".
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos || nl > end)
            nl = end;
        xuJnlPrint(jnl, XU_SEV_NOTE, u"nvcc: %.*hs", 0, static_cast<int>(nl - pos),
                   out.data() + pos);
        pos = nl + 1;
    }
}

/* The built library, when it is a plain file of ours in the stream's own
 * folder (its name was made there, so only its kind is left to check). */
bool libraryInPlace(const xuimcCodeStream *s)
{
    std::string path = toUtf8(s->dllPath, unitsOf(s->dllPath));
    struct stat sb;
    // lstat does not follow links, so a symbolic link under the library's name is refused.
    return ::lstat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_uid == ::geteuid();
}

xuimcCodeStream *compileChecked(xuimcCompiler *comp, xuimcMessageSink *sink, const char *name)
{
    CudajitInstance *inst = comp->instance;
    // Writes into the compiler itself, so the values persist for later compiles. Positions after
    // XUIMC_OPT_ARCH are not touched.
    if (inst->defaultOptions != nullptr)
        for (int i = 0; i <= XUIMC_OPT_ARCH; ++i)
            if (inst->defaultOptions[i] != -1)
                comp->options[i] = inst->defaultOptions[i];
    xuimcMessageSink *inForce = sink != nullptr ? sink : comp->defaultSink;
    const char *base = name != nullptr ? name : "xuimc";
    // Refused before Build exists, so the compiler's code text survives a bad name, unlike
    // failures once the stream is made.
    if (!validName(base)) {
        report(inForce, XU_SEV_ERROR,
               "The name of a compile is 1 to 64 of the characters A-Z a-z 0-9 _ . -", XU_OK);
        report(inForce, XU_SEV_ERROR, nullptr, XU_ARGERROR);
        return nullptr;
    }
    if (comp->options[XUIMC_OPT_SLEEP] != 0) {
        struct timespec ts = {30, 0};
        // A signal interrupts the sleep and leaves the remaining time in ts, so the loop sleeps on
        // for the rest of the 30 seconds.
        while (::nanosleep(&ts, &ts) != 0) {
        }
    }

    Build b{comp};
    XUPoolh pool = nullptr;
    auto *s = static_cast<xuimcCodeStream *>(
        newPooled("xuimcCodeStream pool", sizeof(xuimcCodeStream), &pool));
    if (s == nullptr) {
        report(inForce, XU_SEV_ERROR, nullptr, XU_NOMEM);
        return nullptr;
    }
    // Pool and instance must be set before b.s, because destroyStream uses both from the first
    // failure on.
    s->pool = pool;
    s->instance = inst;
    s->compiler = comp;
    s->xuimcLookup = lookup;
    s->xuimcCodeStreamDestroy = destroyStream;
    s->noop = streamNoop;
    b.s = s;
    if (inForce != nullptr) {
        s->sink = static_cast<xuimcMessageSink *>(xumAlloc(pool, sizeof(xuimcMessageSink), 0));
        if (s->sink == nullptr) {
            report(inForce, XU_SEV_ERROR, nullptr, XU_NOMEM);
            return b.fail();
        }
        // The record is copied, but the journal and receiver it points to are not; they must
        // outlive the stream.
        std::memcpy(s->sink, inForce, sizeof *s->sink);
    }
    std::memcpy(s->options, comp->options, sizeof s->options);

    XUStatus st = makeTempDir(s);
    if (st != XU_OK) {
        if (s->sink != nullptr && s->sink->journal != nullptr)
            xuJnlPrint(s->sink->journal, XU_SEV_ERROR, u"No temporary folder could be made", 0);
        report(s->sink, XU_SEV_ERROR, nullptr, st);
        return b.fail();
    }
    std::string source;
    // Defines precede the code, so that their macros hold in it.
    TextBuf *parts[3] = {buf(comp->prelude), buf(comp->defines), buf(comp->code)};
    for (TextBuf *t : parts)
        source.append(t->data, t->len);
    if (s->options[XUIMC_OPT_DUMP] != 0)
        dumpSource(s, source);
    if (!writeSource(s, base, source))
        return b.fail();

    std::string nvcc;
    if (!nvccPath(s, nvcc)) {
        report(s->sink, XU_SEV_ERROR, nullptr, XUIMC_COMPILE_FAILED);
        return b.fail();
    }
    std::vector<std::string> argv = buildCommand(s, nvcc);
    std::string line;
    for (const std::string &w : argv)
        line += (line.empty() ? "" : " ") + w;
    if (journalOf(s) != nullptr)
        xuJnlPrint(journalOf(s), 0, u"%hs", 0, line.c_str());

    std::string out;
    // Starts as a failure, so an exit code that is not filled in cannot pass for success.
    int64_t exitCode = -1;
    bool launched = false;
    st = runCommand(s, argv, out, exitCode, launched);
    // Reported before the status is judged, so nvcc's own messages appear ahead of
    // XUIMC_COMPILE_FAILED. XU_NOTSUPPORTED still fails the compile below.
    if (launched && (st == XU_OK || st == XU_NOTSUPPORTED))
        reportLines(s, out);
    if (st != XU_OK || exitCode != 0) {
        report(s->sink, XU_SEV_ERROR, nullptr, XUIMC_COMPILE_FAILED);
        return b.fail();
    }
    // If the file is not in place, module stays null and the failure is reported as one of
    // loading.
    if (libraryInPlace(s))
        s->module = xuModuleLoad(xuKernel, s->dllPath, unitsOf(s->dllPath), 2, journalOf(s));
    if (s->module == nullptr) {
        report(s->sink, XU_SEV_ERROR, nullptr, XUIMC_LOAD_FAILED);
        return b.fail();
    }
    return b.done();
}

} // namespace

xuimcCodeStream *compile(xuimcCompiler *comp, xuimcMessageSink *sink, const char *name)
{
    if (comp == nullptr)
        return nullptr;
    // Strings and vectors throw when memory runs out. By the time of the catch, Build's destructor
    // has destroyed the stream, so the report goes to the caller's sink or the default one.
    try {
        return compileChecked(comp, sink, name);
    } catch (const std::bad_alloc &) {
        report(sink != nullptr ? sink : comp->defaultSink, XU_SEV_ERROR, nullptr, XU_NOMEM);
        return nullptr;
    }
}

} // namespace imc
