/*
 * extload.cc - loading extensions by name and modules by path.
 *
 * An extension name is a plain identifier, never a path: it is looked up as
 * <dir>/<name>.so in the configured directories, then $XU_EXTENSION_PATH,
 * then the directory of the kernel library. A loaded name hands out counted
 * references to one instance; the kernel fills the instance's generic.destroy
 * with a release thunk that calls realDestroy when the last reference goes.
 * Libraries stay mapped until the kernel is destroyed: code pointers of an
 * extension (class records, callbacks) may outlive its instance.
 */
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel.h"
#include "gvnothrow.hh"

namespace xuk {

namespace {

// Turns names and paths into open shared libraries, and keeps one table of named extensions per
// kernel. extensionLoad checks the name, puts a Loading entry in the table, then searches, opens
// and starts the library with the lock free, and at the end marks the entry Ready or abandons it.
// Other threads asking for that name sleep until one of the two happens. releaseThunk is the way
// back: it finds the entry by instance and counts down. Modules bypass the table, each handle
// owning its own library reference. extInit must run before any load, and extFini ends it all.
constexpr size_t kMaxNameUnits = 64;

enum class EntryState { Loading, Ready };

// While the state is Loading only loader means anything; the other fields are filled under the
// lock in the same step that sets Ready. Just the loading thread may remove or complete a Loading
// entry.
struct Entry {
    EntryState state = EntryState::Loading;
    std::thread::id loader;
    XUExtensionh instance = nullptr;
    // Used for symbol lookup only. Closing it is the business of ExtState::libraries, so erasing
    // an entry leaves the library open.
    void *dl = nullptr;
    int64_t refs = 0;
    uint64_t order = 0; /* load order, for release at kernel end */
};

// Not shared or counted: two loads of one path give two Modules, each with its own dlopen
// reference.
struct Module {
    XUModule pub; /* first: the handle is the module */
    void *dl;
};

} // namespace

// The lock guards every field here. It is not recursive, so it must be free whenever a factory or
// realDestroy runs, as these may load or release other extensions.
struct ExtState {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, Entry> entries;
    std::vector<void *> libraries; /* unmapped at kernel end */
    uint64_t nextOrder = 1;
};

namespace {

typedef XUStatus (*ExtverFn)(XUHndlp, size_t *, size_t *);
typedef XUStatus (*ExtentFn)(XUHndlp);
typedef XUExtensionh (*FactoryFn)(XUHndlp, XUJnlh);

/* Letters, digits, "_", "-", "."; no leading "."; 1 to 64 units. */
bool checkedName(const XUChar *name, size_t units, std::string &out)
{
    // Refusing a leading dot and, below, the slash keeps the name inside the directory it is
    // joined to. The limit counts UTF-16 units, which equal bytes here because only ASCII passes.
    if (name == nullptr || units == 0 || units > kMaxNameUnits || name[0] == u'.')
        return false;
    out.clear();
    for (size_t i = 0; i < units; ++i) {
        XUChar c = name[i];
        bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                  c == u'_' || c == u'-' || c == u'.';
        if (!ok)
            return false;
        out.push_back(static_cast<char>(c));
    }
    return true;
}

std::string kernelLibraryDir()
{
    Dl_info info{};
    // Asks the dynamic linker which file holds xuKernelCreate: "/opt/k/libk.so" gives "/opt/k",
    // and a bare file name gives ".". On failure the empty result is skipped by findLibrary.
    if (dladdr(reinterpret_cast<void *>(&xuKernelCreate), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string findLibrary(Kernel &k, const std::string &name)
{
    // Works on a copy, so the kernel's list does not grow with each search. The kernel's own
    // directory goes last and configured ones win.
    std::vector<std::string> dirs = k.extensionDirs;
    dirs.push_back(kernelLibraryDir());
    for (const auto &d : dirs) {
        if (d.empty())
            continue;
        std::string path = d + "/" + name + ".so";
        struct stat st {};
        // A directory or device of that name does not end the search. The first regular file does,
        // even if dlopen then rejects it: later directories are not tried.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return path;
    }
    return {};
}

void logLoadFailure(Kernel &k, const std::string &name, const char *why)
{
    XULogFacility *f = k.table.logFacility;
    if (f == nullptr)
        return;
    static const XUChar kName[] = u"xu.kernel";
    Loggerp lg = f->logGetLogger(f, kName, sizeof kName / sizeof kName[0] - 1);
    // The logger's own level decides if it is nonzero, else the inherited one if that is nonzero,
    // else logIsEnabled is asked. This comes before the text is built, so a disabled logger costs
    // no allocation.
    if (lg == nullptr || !(lg->level ? lg->level <= XU_LOG_DEBUG
                                     : lg->inheritedLevel ? lg->inheritedLevel <= XU_LOG_DEBUG
                                                          : lg->logIsEnabled(lg, XU_LOG_DEBUG)))
        return;
    /* Without room for the text the failure goes unlogged. */
    std::u16string text;
    if (gvNoThrow([&] { text = toU16("extension " + name + ": " + (why ? why : "not loaded")); }) !=
        XU_OK)
        return;
    lg->logEmit(lg, XU_LOG_DEBUG, 0, 0, nullptr, "0", __FILE__, 25, text.c_str(), 0);
}

XUStatus releaseThunk(void *self);

/* Drop the entry of a load that did not complete and wake waiters. */
void abandon(Kernel &k, const std::string &name)
{
    // Waiters do not share the failure: on waking they find no entry, and the first to get the
    // lock starts a load of its own.
    std::lock_guard<std::mutex> g(k.ext->lock);
    k.ext->entries.erase(name);
    k.ext->changed.notify_all();
}

XUExtensionh extensionLoad(XUHndlp h, const XUChar *wideName, size_t units, XUJnlh jnl)
{
    Kernel &k = *K(h);
    std::string name;
    if (!checkedName(wideName, units, name))
        return nullptr;

    {
        std::unique_lock<std::mutex> g(k.ext->lock);
        for (;;) {
            // Looked up afresh after each wait, since the entry may have been erased meanwhile.
            auto it = k.ext->entries.find(name);
            if (it == k.ext->entries.end())
                break;
            if (it->second.state == EntryState::Ready) {
                ++it->second.refs;
                return it->second.instance;
            }
            // Waiting here would never end, as this same thread has to finish the load.
            if (it->second.loader == std::this_thread::get_id())
                return nullptr; /* a factory loading its own name */
            k.ext->changed.wait(g);
        }
        /* Room for every load under way to file its library: the push at
         * the end cannot fail once the factory has run. */
        k.ext->libraries.reserve(k.ext->libraries.size() + k.ext->entries.size() + 1);
        Entry e;
        e.loader = std::this_thread::get_id();
        // If this or the reserve throws, the table has no new entry, so there is nothing to
        // abandon. From here on every way out must complete the entry or abandon it, or waiters
        // sleep forever.
        k.ext->entries.emplace(name, e);
    }

    std::string path;
    if (gvNoThrow([&] { path = findLibrary(k, name); }) != XU_OK) {
        abandon(k, name);
        return nullptr;
    }
    if (path.empty()) {
        logLoadFailure(k, name, "no such library on the search path");
        abandon(k, name);
        return nullptr;
    }
    // RTLD_NOW makes unresolved functions fail here instead of at their first call. RTLD_LOCAL
    // keeps equal names such as xuextver in different extensions from binding to each other.
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        logLoadFailure(k, name, dlerror());
        abandon(k, name);
        return nullptr;
    }

    bool started = false;
    // xuextent is tried only where xuextver is absent; a library whose xuextver reports another
    // major is refused without a second chance. The minor is not compared.
    if (auto ver = reinterpret_cast<ExtverFn>(dlsym(dl, "xuextver"))) {
        size_t major = 0, minor = 0;
        started = ver(h, &major, &minor) == XU_OK && major == XU_BASE_MAJOR;
    } else if (auto ent = reinterpret_cast<ExtentFn>(dlsym(dl, "xuextent"))) {
        started = ent(h) == XU_OK;
    }
    // The factory bears the extension's name: "abc" is looked for in abc.so as the symbol abc.
    auto factory = reinterpret_cast<FactoryFn>(dlsym(dl, name.c_str()));
    XUExtensionh inst = nullptr;
    /* A factory is C to its caller; should anything escape it anyway, the
     * load fails like any other. */
    if (started && factory != nullptr)
        (void)gvNoThrow([&] { inst = factory(h, jnl); });
    if (inst == nullptr) {
        logLoadFailure(k, name, started ? "the factory failed" : "not a kernel extension");
        abandon(k, name);
        dlclose(dl);
        return nullptr;
    }

    // The instance must begin with an XUExtHeader. The thunk goes in before the entry turns Ready,
    // so no other thread can get an instance from the table whose destroy skips the count.
    auto *hdr = static_cast<XUExtHeader *>(inst);
    hdr->generic.destroy = releaseThunk;
    std::lock_guard<std::mutex> g(k.ext->lock);
    Entry &e = k.ext->entries[name];
    e.state = EntryState::Ready;
    e.instance = inst;
    e.dl = dl;
    e.refs = 1;
    // Numbered on completion, not at the start. If the factory of A loads B, B finishes first and
    // gets 1, A gets 2, and extFini destroys A while B still exists.
    e.order = k.ext->nextOrder++;
    k.ext->libraries.push_back(dl);
    k.ext->changed.notify_all();
    return inst;
}

XUStatus releaseThunk(void *self)
{
    // A destroy call carries only the instance, so the kernel comes from current().
    Kernel *k = current();
    if (k == nullptr || self == nullptr)
        return XU_ARGERROR;
    auto *hdr = static_cast<XUExtHeader *>(self);
    {
        std::lock_guard<std::mutex> g(k->ext->lock);
        auto it = std::find_if(k->ext->entries.begin(), k->ext->entries.end(),
                               [self](const auto &kv) { return kv.second.instance == self; });
        if (it == k->ext->entries.end())
            return XU_ARGERROR;
        if (--it->second.refs > 0)
            return XU_OK;
        // Erased before realDestroy runs, so a load from now on makes a fresh instance instead of
        // handing out a dying one. The library stays filed, and a new load files one more handle.
        k->ext->entries.erase(it);
    }
    return hdr->realDestroy != nullptr ? hdr->realDestroy(self) : XU_OK;
}

/* ---- modules by path */

void *moduleLookup(XUModuleh mod, const XUChar *name, size_t units, XUJnlh)
{
    if (mod == nullptr || name == nullptr || units == 0)
        return nullptr;
    std::string sym = toUtf8(name, units);
    // dlsym stops at the first NUL, so a name with one inside would find a different, shorter
    // symbol.
    if (sym.find('\0') != std::string::npos)
        return nullptr;
    return dlsym(reinterpret_cast<Module *>(mod)->dl, sym.c_str());
}

XUStatus moduleRelease(void *self)
{
    auto *m = static_cast<Module *>(self);
    if (m == nullptr)
        return XU_ARGERROR;
    // Pointers obtained through moduleLookup must not be used after this, as the library may be
    // unmapped.
    dlclose(m->dl);
    delete m;
    return XU_OK;
}

XUModuleh moduleLoad(XUHndlp h, const XUChar *widePath, size_t units, int, XUJnlh)
{
    if (widePath == nullptr || units == 0)
        return nullptr;
    std::string path = toUtf8(widePath, units);
    if (path.find('\0') != std::string::npos)
        return nullptr;
    // A path without a slash is searched for by the dynamic linker's own rules, not in the
    // extension directories.
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        logLoadFailure(*K(h), path, dlerror());
        return nullptr;
    }
    auto *m = new Module();
    m->pub.generic.oven = XU_GENERIC_TAG;
    m->pub.generic.destroy = moduleRelease;
    m->pub.moduleLookup = moduleLookup;
    m->dl = dl;
    return &m->pub;
}

} // namespace

void extInit(Kernel &k)
{
    k.ext = new ExtState();
    k.table.xuExtensionLoad = gvNoThrowSlot<extensionLoad>;
    k.table.xuModuleLoad = gvNoThrowSlot<moduleLoad>;
}

void extFini(Kernel &k)
{
    /* Extensions still referenced are destroyed newest first. */
    for (;;) {
        // One victim per round, with a new scan each time: realDestroy runs without the lock and
        // may release other extensions, which changes the map.
        XUExtensionh victim = nullptr;
        {
            std::lock_guard<std::mutex> g(k.ext->lock);
            uint64_t newest = 0;
            std::map<std::string, Entry>::iterator pick = k.ext->entries.end();
            for (auto it = k.ext->entries.begin(); it != k.ext->entries.end(); ++it)
                if (it->second.state == EntryState::Ready && it->second.order >= newest) {
                    newest = it->second.order;
                    pick = it;
                }
            if (pick == k.ext->entries.end())
                break;
            victim = pick->second.instance;
            k.ext->entries.erase(pick);
        }
        auto *hdr = static_cast<XUExtHeader *>(victim);
        if (hdr->realDestroy != nullptr)
            hdr->realDestroy(victim);
    }
    // Only after the last realDestroy, whose code lies in these libraries. There is one handle per
    // successful load, so a library loaded twice is closed twice.
    for (auto it = k.ext->libraries.rbegin(); it != k.ext->libraries.rend(); ++it)
        dlclose(*it);
    delete k.ext;
    k.ext = nullptr;
}

} // namespace xuk

using namespace xuk;

extern "C" XUK_EXPORT size_t xuKernelLoadedExtensions(XUHndlp h)
{
    Kernel &k = *K(h);
    std::lock_guard<std::mutex> g(k.ext->lock);
    size_t n = 0;
    // Loads still under way are not counted.
    for (const auto &kv : k.ext->entries)
        n += kv.second.state == EntryState::Ready ? 1 : 0;
    return n;
}

extern "C" XUK_EXPORT int64_t xuKernelExtensionRefs(XUHndlp h, const char *name)
{
    Kernel &k = *K(h);
    std::lock_guard<std::mutex> g(k.ext->lock);
    auto it = k.ext->entries.find(name != nullptr ? name : "");
    // A Ready entry has at least one reference, so -1 cannot be mistaken for a count.
    if (it == k.ext->entries.end() || it->second.state != EntryState::Ready)
        return -1;
    return it->second.refs;
}

extern "C" XUK_EXPORT XUStatus xuKernelVersionRecord(XUHndlp h, const char *name, void *record)
{
    typedef XUStatus (*VercnFn)(void *);
    Kernel &k = *K(h);
    std::lock_guard<std::mutex> g(k.ext->lock);
    auto it = k.ext->entries.find(name != nullptr ? name : "");
    if (it == k.ext->entries.end() || it->second.state != EntryState::Ready)
        return XU_NOTFOUND;
    auto fn = reinterpret_cast<VercnFn>(dlsym(it->second.dl, "xuvercn1"));
    if (fn == nullptr)
        return XU_NOTSUPPORTED;
    // Runs with the lock held, which keeps the entry in place; the extension's function must
    // therefore not load or release extensions.
    return fn(record);
}
