/*
 * xucg.cc - the in-process C compiler "xucg", backed by the system C
 * compiler: the session's pieces become one C file in a private temporary
 * folder, the compiler (run from an argument list, no shell) builds a
 * shared object beside it, and the object is loaded and the folder removed
 * before compile returns.
 *
 * The module may not take anything from the process's global symbols: it
 * is linked with every reference resolved (-z defs) against the C library
 * alone, and the symbols the session was given reach it through a table of
 * slots it owns, filled by xucgBindSymbols right after loading. Each added
 * name becomes, from its place in the source on, a macro that calls
 * through its slot with the type the source declared for the name.
 */
#include "xucg.h"
#include "xuversion.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

XU_VERSION_COMPONENTS("xucore", "xucg");

#ifndef XUCG_CC
#define XUCG_CC "/usr/bin/gcc"
#endif
#ifndef XUCG_INCLUDE_DIRS
#define XUCG_INCLUDE_DIRS ""
#endif

struct XUCgSession {
    XUCgExt *ext = nullptr;
    std::string source;
    std::vector<void *> addresses;
    bool listSource = false;
    int64_t level = 0;
    XUStatus sticky = XU_OK; /* first failed add: the compile fails with it */
    XUStatus last = XU_OK;
};

namespace {

/* Messages kept from one compiler run; more is dropped. */
constexpr size_t kMessageLimit = 1 << 20;

bool isIdentifier(const char *name)
{
    if (name == nullptr || !(std::isalpha(static_cast<unsigned char>(*name)) || *name == '_'))
        return false;
    for (const char *p = name; *p != '\0'; ++p)
        if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_'))
            return false;
    return true;
}

/* A declaration form holds at most one conversion, "%s" (a form without it
 * is its own declaration, as printf would give it). */
bool isDeclarationForm(const char *form)
{
    if (form == nullptr)
        return false;
    int names = 0;
    for (const char *p = form; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        if (p[1] != 's')
            return false;
        ++names;
        ++p;
    }
    return names <= 1;
}

void fail(XUCgSession *s, XUStatus status)
{
    if (s->sticky == XU_OK)
        s->sticky = status;
}

void toSink(XUCgSink *sink, const std::string &text)
{
    if (sink != nullptr && sink->appendNarrow != nullptr && !text.empty())
        sink->appendNarrow(sink, text.data(), static_cast<int64_t>(text.size()));
}

/* ------------------------------------------------------------ folders */

struct Folder {
    std::string path;
    std::vector<std::string> files;

    bool make()
    {
        const char *base = std::getenv("TMPDIR");
        std::string pattern = (base != nullptr && base[0] == '/' ? std::string(base) : std::string("/tmp")) +
                              "/xucg-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) /* mode 0700 */
            return false;
        path = name.data();
        return true;
    }
    std::string at(const char *file)
    {
        files.emplace_back(path + "/" + file);
        return files.back();
    }
    ~Folder()
    {
        if (path.empty())
            return;
        for (const auto &f : files)
            ::unlink(f.c_str());
        ::rmdir(path.c_str());
    }
};

bool writeFile(const std::string &path, const std::string &text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0;
}

/* The folder part of a program's path ("" for a bare name). */
std::string folderOf(const std::string &program)
{
    size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return "";
    return slash == 0 ? "/" : program.substr(0, slash);
}

/* The PATH of the compiler's process: the folder of the compiler (and of
 * the file it links to), then the system folders. */
std::string compilerPath(const char *compiler)
{
    std::vector<std::string> dirs;
    auto add = [&](const std::string &d) {
        if (!d.empty() && std::find(dirs.begin(), dirs.end(), d) == dirs.end())
            dirs.push_back(d);
    };
    add(folderOf(compiler));
    if (char *real = ::realpath(compiler, nullptr)) {
        add(folderOf(real));
        std::free(real);
    }
    for (const char *d : {"/usr/local/bin", "/usr/bin", "/bin"})
        add(d);
    std::string path;
    for (const std::string &d : dirs)
        path += (path.empty() ? "" : ":") + d;
    return path;
}

/* Runs the compiler; its merged output in messages. -1: it did not run. */
int runCompiler(const std::vector<std::string> &args, std::string &messages)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    /* Plain ASCII messages: the sink reads them as the compiler's narrow text.
     * The programs the compiler starts (assembler, linker) come from its own
     * folder and the system's, never from what the host put in its PATH. */
    std::vector<std::string> env;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG=", 5) != 0 &&
            std::strncmp(*e, "LANGUAGE=", 9) != 0 && std::strncmp(*e, "GCC_COLORS=", 11) != 0 &&
            std::strncmp(*e, "PATH=", 5) != 0 && std::strncmp(*e, "COMPILER_PATH=", 14) != 0 &&
            std::strncmp(*e, "GCC_EXEC_PREFIX=", 16) != 0)
            env.emplace_back(*e);
    }
    env.emplace_back("LC_ALL=C");
    env.emplace_back("PATH=" + compilerPath(argv[0]));
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (messages.size() < kMessageLimit)
            messages.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

/* ------------------------------------------------------------- module */

struct Module {
    XUCgModule base;
    void *library;
};

XUStatus moduleDestroy(void *self)
{
    auto *m = static_cast<Module *>(self);
    if (m == nullptr)
        return XU_ARGERROR;
    if (m->library != nullptr)
        ::dlclose(m->library);
    std::free(m);
    return XU_OK;
}

void *moduleLookup(XUCgModule *module, const char *name)
{
    if (module == nullptr || !isIdentifier(name))
        return nullptr;
    return ::dlsym(reinterpret_cast<Module *>(module)->library, name);
}

/* The head every module begins with: the slots of the added symbols and
 * the routine that fills them. */
std::string moduleHead(size_t symbols)
{
    return "/* xucg module */\n"
           "static void *xucgSlots[" + std::to_string(symbols == 0 ? 1 : symbols) + "];\n"
           "__attribute__((visibility(\"default\"))) void xucgBindSymbols( void *const *addresses,long count )\n"
           "{\n    long i;\n    for ( i=0;i<count && i<(long) (sizeof( xucgSlots )/sizeof( xucgSlots[0] ));i++ )"
           " xucgSlots[i]=addresses[i];\n}\n#line 1 \"xuscriptModule\"\n";
}

XUCgModule *compileSession(XUCgSession *s, XUCgSink *sink, const char *moduleName)
{
    if (s->sticky != XU_OK) {
        s->last = s->sticky;
        return nullptr;
    }
    (void)moduleName; /* one module per session: the name only labels it */
    std::string text = moduleHead(s->addresses.size()) + s->source;
    if (s->listSource)
        toSink(sink, text);

    Folder folder;
    if (!folder.make()) {
        s->last = XU_FAILED;
        toSink(sink, std::string("xucg: cannot make a temporary folder: ") + std::strerror(errno) + "\n");
        return nullptr;
    }
    const std::string source = folder.at("module.c");
    const std::string object = folder.at("module.so");
    if (!writeFile(source, text)) {
        s->last = XU_FAILED;
        return nullptr;
    }
    std::vector<std::string> args = {XUCG_CC, "-std=gnu11", "-O2", "-fPIC", "-shared", "-fdiagnostics-color=never",
                                     "-fno-strict-aliasing", "-fwrapv", "-Wl,-z,defs", "-Wl,-z,now"};
    std::string dirs = XUCG_INCLUDE_DIRS;
    for (size_t at = 0; at < dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        if (end > at)
            args.push_back("-I" + dirs.substr(at, end - at));
        at = end + 1;
    }
    args.insert(args.end(), {"-o", object, source});
    std::string messages;
    int rc = runCompiler(args, messages);
    toSink(sink, messages);
    if (rc != 0) {
        s->last = rc < 0 ? XUCG_NO_COMPILER : XUCG_COMPILE_FAILED;
        if (rc < 0)
            toSink(sink, std::string("xucg: cannot run ") + XUCG_CC + "\n");
        return nullptr;
    }
    void *library = ::dlopen(object.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = ::dlerror();
        toSink(sink, std::string("xucg: ") + (why != nullptr ? why : "cannot load the module") + "\n");
        s->last = XU_FAILED;
        return nullptr;
    }
    using Bind = void (*)(void *const *, long);
    auto bind = reinterpret_cast<Bind>(::dlsym(library, "xucgBindSymbols"));
    auto *m = static_cast<Module *>(std::calloc(1, sizeof(Module)));
    if (bind == nullptr || m == nullptr) {
        std::free(m);
        ::dlclose(library);
        s->last = bind == nullptr ? XU_FAILED : XU_NOMEM;
        return nullptr;
    }
    bind(s->addresses.data(), static_cast<long>(s->addresses.size()));
    m->base.generic.oven = XU_GENERIC_TAG;
    m->base.generic.name = "xucg module";
    m->base.generic.destroy = moduleDestroy;
    m->base.lookup = moduleLookup;
    m->library = library;
    s->last = XU_OK;
    return &m->base;
}

/* ------------------------------------------------------------ slots */

XUCgSession *createSessionImpl(XUCgExt *ext, int)
{
    if (ext == nullptr)
        return nullptr;
    auto *s = new (std::nothrow) XUCgSession();
    if (s != nullptr)
        s->ext = ext;
    return s;
}

void setOptionImpl(XUCgSession *s, int option, int64_t value)
{
    if (s == nullptr)
        return;
    if (option == XUCG_OPTION_LIST_SOURCE)
        s->listSource = value == 1;
    else if (option == XUCG_OPTION_LEVEL)
        s->level = value;
}

XUStatus addSourceImpl(XUCgSession *s, int kind, const char *text, int64_t bytes)
{
    if (s == nullptr || text == nullptr || kind != XUCG_SOURCE_TEXT || bytes < -1)
        return XU_ARGERROR;
    size_t length = bytes == -1 ? std::strlen(text) : static_cast<size_t>(bytes);
    try {
        s->source.append(text, length);
        if (length != 0 && text[length - 1] != '\n')
            s->source.push_back('\n');
    } catch (const std::bad_alloc &) {
        fail(s, XU_NOMEM);
        return XU_NOMEM;
    }
    return XU_OK;
}

/* A structure with its listed fields at their offsets and unnamed padding
 * between them, checked by the C compiler on every offset and the size. */
XUStatus declareOne(std::string &out, const XUCgStruct &row)
{
    if (!isIdentifier(row.name) || row.size <= 0)
        return XU_ARGERROR;
    std::vector<const XUCgField *> fields;
    for (const XUCgField *f = row.fields; f != nullptr && f->name != nullptr; ++f) {
        if (!isIdentifier(f->name) || !isDeclarationForm(f->declaration) || f->width == 0 ||
            int64_t(f->offset) + f->width > row.size)
            return XU_ARGERROR;
        fields.push_back(f);
    }
    std::stable_sort(fields.begin(), fields.end(),
                     [](const XUCgField *a, const XUCgField *b) { return a->offset < b->offset; });
    const std::string tag = std::string("xucgLayout_") + row.name;
    std::string body = "struct " + tag + " {\n";
    std::string checks;
    uint64_t at = 0;
    int pads = 0;
    for (const XUCgField *f : fields) {
        if (f->offset < at)
            return XU_ARGERROR; /* overlapping fields */
        if (f->offset > at)
            body += "    unsigned char xucgPad" + std::to_string(pads++) + "[" + std::to_string(f->offset - at) + "];\n";
        std::vector<char> line(std::strlen(f->declaration) + std::strlen(f->name) + 1);
        std::snprintf(line.data(), line.size(), f->declaration, f->name);
        body += "    " + std::string(line.data()) + ";\n";
        checks += "_Static_assert( __builtin_offsetof( struct " + tag + "," + f->name + " )==" +
                  std::to_string(f->offset) + ",\"" + row.name + "." + f->name + " at " +
                  std::to_string(f->offset) + "\" );\n";
        checks += "_Static_assert( sizeof( ((struct " + tag + " *) 0)->" + f->name + " )==" +
                  std::to_string(f->width) + ",\"" + row.name + "." + f->name + " is " +
                  std::to_string(f->width) + " bytes\" );\n";
        at = f->offset + f->width;
    }
    if (uint64_t(row.size) > at)
        body += "    unsigned char xucgPad" + std::to_string(pads) + "[" + std::to_string(uint64_t(row.size) - at) + "];\n";
    body += "};\n";
    checks += "_Static_assert( sizeof( struct " + tag + " )==" + std::to_string(row.size) + ",\"" + row.name +
              " is " + std::to_string(row.size) + " bytes\" );\n";
    out += body + checks;
    return XU_OK;
}

XUStatus declareStructuresImpl(XUCgSession *s, const XUCgStruct *table, int64_t count)
{
    if (s == nullptr || table == nullptr || count < -1)
        return XU_ARGERROR;
    try {
        std::string text;
        for (int64_t i = 0; count == -1 ? table[i].name != nullptr : i < count; ++i) {
            XUStatus status = declareOne(text, table[i]);
            if (status != XU_OK)
                return status;
        }
        s->source += text;
    } catch (const std::bad_alloc &) {
        fail(s, XU_NOMEM);
        return XU_NOMEM;
    }
    return XU_OK;
}

void addSymbolImpl(XUCgSession *s, const char *name, void *address)
{
    if (s == nullptr)
        return;
    if (!isIdentifier(name) || address == nullptr) {
        fail(s, XU_ARGERROR);
        return;
    }
    try {
        const std::string n(name);
        const std::string slot = std::to_string(s->addresses.size());
        s->addresses.push_back(address);
        s->source += "#define " + n + " (*(__typeof__( " + n + " ) *) xucgSlots[" + slot + "])\n";
    } catch (const std::bad_alloc &) {
        fail(s, XU_NOMEM);
    }
}

XUCgModule *compileImpl(XUCgSession *s, XUCgSink *sink, const char *moduleName)
{
    if (s == nullptr)
        return nullptr;
    try {
        return compileSession(s, sink, moduleName);
    } catch (const std::bad_alloc &) {
        s->last = XU_NOMEM;
        return nullptr;
    }
}

XUStatus lastErrorImpl(XUCgSession *s) { return s == nullptr ? XU_ARGERROR : s->last; }

void destroySessionImpl(XUCgSession *s) { delete s; }

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xucg pool", sizeof(XUCgExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xucg(XUHndlp handle, XUJnlh journal)
{
    auto *ext = static_cast<XUCgExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->createSession = createSessionImpl;
    ext->setOption = setOptionImpl;
    ext->addSource = addSourceImpl;
    ext->declareStructures = declareStructuresImpl;
    ext->addSymbol = addSymbolImpl;
    ext->compile = compileImpl;
    ext->lastError = lastErrorImpl;
    ext->destroySession = destroySessionImpl;
    return ext;
}
