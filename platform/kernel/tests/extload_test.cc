/* Loading extensions by name and modules by path, through the kernel's slots. */
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "xutest.h"

namespace {

using xutest::KernelTest;

// Loads the test extension and a module through the slots of the kernel handle h, then checks the
// kernel's own counters. Handles are counted references, so a test that loads something gives back
// one release for each successful load, except where destroying the kernel is itself under test.
class ExtLoadTest : public KernelTest {
protected:
    // The length travels beside the pointer, so a name with a NUL inside reaches the kernel whole.
    // The result is null when nothing was loaded.
    XUExtensionh load(const std::u16string &name)
    {
        return h->xuExtensionLoad(h, name.data(), name.size(), nullptr);
    }
    // The handle is read as an XUGeneric to reach its destroy slot. A call drops one reference;
    // the instance goes away with the last one.
    static void release(XUExtensionh ext) { static_cast<XUGeneric *>(ext)->destroy(ext); }
};

TEST_F(ExtLoadTest, LoadsByNameAndFillsTheHeader)
{
    XUExtensionh ext = load(u"xutest");
    ASSERT_NE(ext, nullptr);
    auto *hdr = static_cast<XUExtHeader *>(ext);
    EXPECT_EQ(hdr->generic.oven, 0x6f76656eu);
    EXPECT_EQ(hdr->generic.name, nullptr);
    EXPECT_EQ(hdr->hndl, h);
    ASSERT_NE(hdr->getReqVersion, nullptr);
    size_t major = 0, minor = 0, delta = 0;
    EXPECT_EQ(hdr->getReqVersion(ext, &major, &minor, &delta), XU_OK);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 1u);
    EXPECT_EQ(delta, 1u);
    EXPECT_EQ(xuKernelLoadedExtensions(h), 1u);
    EXPECT_GE(xuKernelLivePools(h), 1u); /* the extension's own pool */
    release(ext);
    EXPECT_EQ(xuKernelLoadedExtensions(h), 0u);
    EXPECT_EQ(xuKernelLivePools(h), 0u);
}

TEST_F(ExtLoadTest, SecondLoadIsACountedReferenceToTheSameInstance)
{
    XUExtensionh a = load(u"xutest");
    XUExtensionh b = load(u"xutest");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(xuKernelExtensionRefs(h, "xutest"), 2);
    // a and b are the same pointer, so b's release must leave a usable: the count goes from 2 to
    // 1, not to 0.
    release(b);
    EXPECT_EQ(xuKernelExtensionRefs(h, "xutest"), 1);
    EXPECT_EQ(xuKernelLoadedExtensions(h), 1u);
    release(a);
    // -1 means that the name is not loaded at all, which sets it apart from a reference count.
    EXPECT_EQ(xuKernelExtensionRefs(h, "xutest"), -1);
    /* a fresh load after the last release makes a new instance */
    XUExtensionh c = load(u"xutest");
    ASSERT_NE(c, nullptr);
    // The count starts again at 1. The pointer is not compared with a, since a new instance may
    // well get the old address.
    EXPECT_EQ(xuKernelExtensionRefs(h, "xutest"), 1);
    release(c);
}

TEST_F(ExtLoadTest, VersionRecordOfALoadedExtension)
{
    XUExtensionh ext = load(u"xutest");
    ASSERT_NE(ext, nullptr);
    const char *slots[26];
    // The filler makes an unwritten slot a non-null pointer, so the null checks on slots 17 to 25
    // prove that those slots were really set.
    std::memset(slots, 0x5a, sizeof slots);
    ASSERT_EQ(xuKernelVersionRecord(h, "xutest", slots), XU_OK);
    EXPECT_STREQ(slots[4], "xucore");
    EXPECT_STREQ(slots[9], "version");
    EXPECT_STREQ(slots[10], "::");
    // The blanks pad the text to a fixed width: 26 characters plus 39 here and 25 plus 40 in slot
    // 14, 65 in both.
    EXPECT_EQ(std::string(slots[12]), "QEL_VERSION_HOTFIX_NUMBER=" + std::string(39, ' '));
    EXPECT_EQ(std::string(slots[14]), "VERCON_IMAGE_DESCRIPTION=" + std::string(40, ' '));
    // This slot carries the number itself in place of a pointer, so it must be converted and never
    // dereferenced.
    EXPECT_GT(reinterpret_cast<int64_t>(slots[3]), 1700000000); /* build time, a number */
    for (int i = 17; i <= 25; ++i)
        EXPECT_EQ(slots[i], nullptr) << "slot " << i;
    release(ext);
}

TEST_F(ExtLoadTest, FailingFactoryLeavesNothingBehind)
{
    EXPECT_EQ(load(u"xutestfail"), nullptr);
    EXPECT_EQ(xuKernelLoadedExtensions(h), 0u);
    EXPECT_EQ(xuKernelLivePools(h), 0u);
    EXPECT_EQ(xuKernelExtensionRefs(h, "xutestfail"), -1);
    /* the failure is not remembered: the name can be tried again */
    EXPECT_EQ(load(u"xutestfail"), nullptr);
}

TEST_F(ExtLoadTest, NamesThatAreNotPlainIdentifiersLoadNothing)
{
    // The last entry needs its explicit length of 8: without it the string would end at the NUL
    // and become the valid name "xutest".
    const std::u16string bad[] = {
        u"",          u"../x",       u"a/b",        u"/tmp/xutest", u".hidden",
        u"xu test",   u"xutest.so/", u"x\\y",       u"\u00e9t\u00e9",
        std::u16string(65, u'a'), std::u16string(u"xutest\0x", 8),
    };
    for (const auto &name : bad) {
        EXPECT_EQ(h->xuExtensionLoad(h, name.data(), name.size(), nullptr), nullptr)
            << xutest::narrow(name);
    }
    // A null name with a length of 3 must be refused before any unit is read.
    EXPECT_EQ(h->xuExtensionLoad(h, nullptr, 3, nullptr), nullptr);
    EXPECT_EQ(xuKernelLoadedExtensions(h), 0u);
}

TEST_F(ExtLoadTest, UnknownNameLoadsNothing)
{
    EXPECT_EQ(load(u"xunosuchextension"), nullptr);
    EXPECT_EQ(xuKernelLoadedExtensions(h), 0u);
}

TEST_F(ExtLoadTest, ConcurrentLoadsShareOneInstance)
{
    constexpr int kThreads = 8;
    // Sized before the threads start, so each thread writes its own element and no lock is needed;
    // the joins come before the first read.
    std::vector<XUExtensionh> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { got[i] = load(u"xutest"); });
    for (auto &t : threads)
        t.join();
    ASSERT_NE(got[0], nullptr);
    for (auto ext : got)
        EXPECT_EQ(ext, got[0]);
    // All eight loads must count, whichever thread made the instance, so eight releases are needed
    // to bring it down.
    EXPECT_EQ(xuKernelExtensionRefs(h, "xutest"), kThreads);
    for (auto ext : got)
        release(ext);
    EXPECT_EQ(xuKernelLoadedExtensions(h), 0u);
}

TEST_F(ExtLoadTest, KernelDestructionReleasesWhatIsStillLoaded)
{
    ASSERT_NE(load(u"xutest"), nullptr);
    // The reference is left open on purpose, so the destroy has something to release. Afterwards h
    // would dangle, hence the null.
    checkLeaks = false;
    xuKernelDestroy(h); /* ASan reports the pool if it were leaked */
    h = nullptr;
}

TEST_F(ExtLoadTest, ModuleByPathAndSymbolLookup)
{
    Dl_info info{};
    // Finds the file that holds xuKernelCreate; xutest.so is expected in the same directory, so
    // the test needs no configured path. dladdr returns 0 on failure.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&xuKernelCreate), &info), 0);
    std::string dir = info.dli_fname;
    dir = dir.substr(0, dir.rfind('/'));
    std::string path = dir + "/xutest.so";
    std::u16string wpath(path.begin(), path.end());
    XUModuleh mod = h->xuModuleLoad(h, wpath.data(), wpath.size(), 2, nullptr);
    ASSERT_NE(mod, nullptr);
    std::u16string sym = u"xuextver";
    EXPECT_NE(mod->moduleLookup(mod, sym.data(), sym.size(), nullptr), nullptr);
    std::u16string hidden = u"xuKernel"; /* the global stays private to the library */
    EXPECT_EQ(mod->moduleLookup(mod, hidden.data(), hidden.size(), nullptr), nullptr);
    EXPECT_EQ(mod->generic.destroy(mod), XU_OK);

    std::u16string missing = u"/nonexistent/lib.so";
    EXPECT_EQ(h->xuModuleLoad(h, missing.data(), missing.size(), 2, nullptr), nullptr);
}

} // namespace
