/*
 * kernel.cc - creation and destruction of the kernel, and text helpers.
 *
 * One kernel per process: the slots that take no handle (xuSysQuery,
 * xuMemFree, ...) reach it through current().
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel.h"

namespace xuk {

namespace {
// The one slot that makes the kernel a singleton: xuKernelCreate fills it by compare-exchange,
// xuKernelDestroy empties it, and a new kernel can be created only after that.
std::atomic<Kernel *> g_kernel{nullptr};

// Splits a colon-separated list and drops empty parts, so "/a::/b:" gives "/a" and "/b". A null
// list, as getenv returns for an unset variable, gives an empty vector.
std::vector<std::string> splitPath(const char *list)
{
    std::vector<std::string> out;
    if (list == nullptr)
        return out;
    std::string_view s(list);
    while (!s.empty()) {
        size_t colon = s.find(':');
        std::string_view part = s.substr(0, colon);
        if (!part.empty())
            out.emplace_back(part);
        if (colon == std::string_view::npos)
            break;
        s.remove_prefix(colon + 1);
    }
    return out;
}
} // namespace

// Returns nullptr before a kernel is created and after it is destroyed, so callers have to test
// the result.
Kernel *current() { return g_kernel.load(std::memory_order_acquire); }

size_t u16len(const XUChar *text)
{
    size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

// Decodes UTF-8 one sequence at a time: the lead byte gives the length n and the first bits of cp,
// and each continuation byte adds six more. Malformed input does not fail the call; U+FFFD takes
// its place.
std::u16string toU16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text becomes a single U+FFFD and ends the
        // conversion. The test also keeps the loop below from reading past the end.
        if (i + n > s.size()) {
            out.push_back(0xFFFD);
            break;
        }
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: C3
        // 41 gives U+FFFD and then "A".
        if (!ok || cp > 0x10FFFF) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Above the basic plane a surrogate pair is needed. U+1F600 less 0x10000 is 0xF600, whose
        // upper bits 0x3D give D83D and lower bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

std::string toUtf8(const XUChar *text, size_t units)
{
    std::string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = text[i];
        // Joins a surrogate pair, the reverse of toU16: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD in the next branch.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace xuk

using namespace xuk;

extern "C" XUK_EXPORT XUHndlp xuKernelCreate(const XUKernelConfig *config)
{
    Kernel *expected = nullptr;
    auto *k = new (std::nothrow) Kernel();
    if (k == nullptr)
        return nullptr;
    // The exchange succeeds only while the slot is empty, so of two threads creating at once just
    // one keeps its kernel.
    if (!g_kernel.compare_exchange_strong(expected, k)) {
        delete k; /* one kernel per process */
        return nullptr;
    }
    // Slots start out null, and a service that does not start leaves its slots that way.
    std::memset(&k->table, 0, sizeof k->table);
    k->table.generic.oven = XU_KERNEL_TAG;
    k->table.generic.name = "xukernel";
    if (config != nullptr)
        k->config = *config;
    else
        std::memset(&k->config, 0, sizeof k->config);
    if (k->config.extensionDirs != nullptr)
        for (const char *const *d = k->config.extensionDirs; *d != nullptr; ++d)
            k->extensionDirs.emplace_back(*d);
    // Directories from the environment follow those of the configuration.
    for (auto &d : splitPath(std::getenv("XU_EXTENSION_PATH")))
        k->extensionDirs.push_back(d);
    if (k->config.settingsFile != nullptr)
        k->settingsFile = k->config.settingsFile;
    else if (const char *s = std::getenv("XU_SETTINGS"))
        k->settingsFile = s;
    // Both values now live in strings of the kernel; the caller's pointers are cleared so that
    // nothing reads them after the caller has released them.
    k->config.extensionDirs = nullptr;
    k->config.settingsFile = nullptr;

    memInit(*k);
    syncInit(*k);
    optInit(*k);
    sysInit(*k);
    jnlInit(*k);
    logInit(*k);
    nlsInit(*k);
    extInit(*k);
    return &k->table;
}

extern "C" XUK_EXPORT void xuKernelDestroy(XUHndlp h)
{
    if (h == nullptr)
        return;
    Kernel *k = K(h);
    // Extensions are released first, while every service they use is still running.
    extFini(*k);
    syncStopThreads(*k); /* before the services they may still call */
    nlsFini(*k);
    logFini(*k);
    jnlFini(*k);
    sysFini(*k);
    optFini(*k);
    syncFini(*k);
    memFini(*k);
    g_kernel.store(nullptr, std::memory_order_release);
    delete k;
}

extern "C" XUK_EXPORT size_t xuKernelLivePools(XUHndlp h) { return memLivePools(*K(h)); }
extern "C" XUK_EXPORT size_t xuKernelLiveBlocks(XUHndlp h) { return memLiveBlocks(*K(h)); }
extern "C" XUK_EXPORT XUStatus xuKernelPoolSetLimit(XUPoolh pool, size_t bytes)
{
    return memPoolSetLimit(pool, bytes);
}
