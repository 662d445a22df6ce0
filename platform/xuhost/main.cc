/*
 * xuhost - the host program: creates the kernel, loads extensions by name,
 * shows their versions and version records, and runs script and TEVL
 * programs through their engines.
 *
 *   xuhost run FILE          run a template script (.xus, .tpl) or a TEVL program (.tevl)
 *   xuhost load NAME...      load extensions, report their versions, release them
 *   xuhost version NAME      print the version record of an extension
 *
 * Exit status: 0 success, 1 the program failed, 2 usage or set-up error.
 */
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "xu.h"
#include "xukernel_host.h"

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

int cmdRun(XUHndlp h, const char *file)
{
    const Engine *e = engineFor(file);
    if (e == nullptr) {
        std::fprintf(stderr, "xuhost: %s: unknown kind of program (expected .xus, .tpl or .tevl)\n",
                     file);
        return kExitUsage;
    }
    if (std::FILE *f = std::fopen(file, "rb"))
        std::fclose(f);
    else {
        std::fprintf(stderr, "xuhost: %s: cannot open: %s\n", file, std::strerror(errno));
        return kExitUsage;
    }
    XUExtensionh ext = load(h, e->extension);
    if (ext == nullptr) {
        std::fprintf(stderr, "xuhost: the %s (%s) is not built yet; cannot run %s\n", e->what,
                     e->extension, file);
        return kExitUsage;
    }
    release(ext);
    std::fprintf(stderr, "xuhost: the %s (%s) cannot run programs from the host yet\n", e->what,
                 e->extension);
    return kExitUsage;
}

void usage()
{
    std::fprintf(stderr, "usage: xuhost run FILE\n"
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
    if (cmd == "load")
        return cmdLoad(kernel.h, argc - 2, argv + 2);
    if (cmd == "version" && argc == 3)
        return cmdVersion(kernel.h, argv[2]);
    usage();
    return kExitUsage;
}
