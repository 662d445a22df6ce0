/* Entry exports, the version record and the factory helper; the test
 * extensions are loaded with dlopen, as the kernel would. */
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "fwd_fixture.h"
#include "xuext.h"
#include "xutestext.h"
#include "xuversion.h"

// Checks what the built extensions export, what their version records hold, and how the factory
// helper builds and undoes an extension. Library opens one extension and finds its factory; tests
// that run a real factory first call the extension's xuextent to hand it the kernel table. The
// factory tests replace the table's loader with fakeLoad, which records names and journals through
// g_log and returns objects whose release is recorded too. The component words given here are for
// the test binary's own record, which is compared with those of the extensions.
XU_VERSION_COMPONENTS("xucore", "xubasetest");

namespace {

using EntryFn = XUStatus (*)(XUHndlp);
using VersionFn = XUStatus (*)(XUHndlp, size_t *, size_t *);
using RecordFn = XUStatus (*)(void *);
using FactoryFn = XUExtensionh (*)(XUHndlp, XUJnlh);

/* One dlopen'ed extension. */
struct Library {
    // The factory is exported under the extension's own name, so one string gives both the file
    // and the symbol. RTLD_NOW makes an unresolved symbol fail here instead of at the first call.
    explicit Library(const char *name)
    {
        std::string path = std::string(XU_TESTEXT_DIR) + "/" + name + ".so";
        dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // A constructor cannot use ASSERT, so a failed open is only recorded and the tests check
        // dl or factory before going on.
        EXPECT_NE(dl, nullptr) << dlerror();
        factory = dl != nullptr ? reinterpret_cast<FactoryFn>(dlsym(dl, name)) : nullptr;
    }
    // Function pointers taken from the library are dead after this, so an extension object must be
    // destroyed before its Library leaves scope.
    ~Library()
    {
        if (dl != nullptr)
            dlclose(dl);
    }
    // Gives null for a missing symbol. Check dl first: with glibc a null handle means
    // RTLD_DEFAULT, which searches the whole process.
    template <typename F> F sym(const char *n) { return reinterpret_cast<F>(dlsym(dl, n)); }

    void *dl = nullptr;
    FactoryFn factory = nullptr;
};

// Reads the record as an array of pointers, so slot counts in pointer widths and must name a place
// that holds a string pointer. Null becomes a text because std::string cannot be built from a null
// pointer.
std::string slotText(const XUVersionRecord &r, size_t slot)
{
    const char *const *p = reinterpret_cast<const char *const *>(&r) + slot;
    return *p != nullptr ? std::string(*p) : std::string("<null>");
}

XUVersionRecord recordOf(RecordFn fn)
{
    XUVersionRecord r;
    // The fill pattern keeps a field the function forgot from passing as a tidy zero.
    std::memset(&r, 0xAB, sizeof r);
    EXPECT_EQ(fn(&r), XU_OK);
    return r;
}

TEST(VersionRecord, SlotsOfTheTestExtension)
{
    Library lib("xutest");
    ASSERT_NE(lib.dl, nullptr);
    auto fn = lib.sym<RecordFn>("xuvercn1");
    ASSERT_NE(fn, nullptr);
    XUVersionRecord r = recordOf(fn);
    xutest::expectVersionRecord(&r, "xucore", "xutest");
}

TEST(VersionRecord, BuildValuesAreSharedAndComponentWordsAreNot)
{
    Library a("xutest"), b("xutestfail");
    ASSERT_NE(a.dl, nullptr);
    ASSERT_NE(b.dl, nullptr);
    XUVersionRecord ra = recordOf(a.sym<RecordFn>("xuvercn1"));
    XUVersionRecord rb = recordOf(b.sym<RecordFn>("xuvercn1"));
    XUVersionRecord own = recordOf(xuvercn1);
    // Slot 6 holds the component's own name, so it differs between records.
    EXPECT_EQ(slotText(rb, 6), "xutestfail");
    EXPECT_EQ(slotText(own, 6), "xubasetest");
    // These slots must read the same in both extensions and in the test binary. The texts are
    // compared, not the pointers, since each module has its own copy of the record.
    for (size_t slot : {0, 1, 7, 15, 16}) {
        EXPECT_EQ(slotText(ra, slot), slotText(rb, slot)) << slot;
        EXPECT_EQ(slotText(ra, slot), slotText(own, slot)) << slot;
    }
    EXPECT_EQ(ra.buildTime, rb.buildTime);
}

TEST(EntryExports, OnlyTheEntriesAndTheFactoryAreVisible)
{
    Library lib("xutest");
    ASSERT_NE(lib.dl, nullptr);
    for (const char *name : {"xuextent", "xuextver", "xuvercn1", "xutest"})
        EXPECT_NE(dlsym(lib.dl, name), nullptr) << name;
    // dlsym on a handle also searches the library's dependencies, so null here means that none of
    // them exports the name either.
    for (const char *name : {"xuKernel", "xuGetReqVersion", "xuExtCreate", "gvAtomicAdd",
                             "xuVersionKernelWord"})
        EXPECT_EQ(dlsym(lib.dl, name), nullptr) << name;
}

class ExtensionTest : public TableTest {};

TEST_F(ExtensionTest, LastEntryCallWinsAndEachExtensionKeepsItsOwnHandle)
{
    Library lib("xutest");
    ASSERT_NE(lib.dl, nullptr);
    auto extent = lib.sym<EntryFn>("xuextent");
    auto extver = lib.sym<VersionFn>("xuextver");
    ASSERT_NE(extent, nullptr);
    ASSERT_NE(extver, nullptr);

    EXPECT_EQ(extent(h), XU_OK);
    auto *ext = static_cast<XUTestExt *>(lib.factory(h, nullptr));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->kernel(ext), h);

    // A copy of the table works like the original but has another address, which is how the test
    // tells the two entry calls apart.
    XUHndl other = *h;
    size_t major = 0, minor = 0;
    EXPECT_EQ(extver(&other, &major, &minor), XU_OK);
    EXPECT_EQ(major, 6u);
    EXPECT_EQ(minor, 1u);
    // ext was made with h yet now reports the copy, so it asks for the extension's current handle,
    // not the one it was created with.
    EXPECT_EQ(ext->kernel(ext), &other);
    EXPECT_EQ(extent(h), XU_OK);
    EXPECT_EQ(ext->kernel(ext), h);
    EXPECT_EQ(xuKernel, h); /* the test binary's own handle was never touched */

    // Called through realDestroy because generic.destroy is left null for the kernel to fill. It
    // must run while lib is still open.
    EXPECT_EQ(ext->base.header.realDestroy(ext), XU_OK);
}

TEST_F(ExtensionTest, FactoryFillsTheHeader)
{
    Library lib("xutest");
    ASSERT_NE(lib.factory, nullptr);
    lib.sym<EntryFn>("xuextent")(h);
    auto *ext = static_cast<XUTestExt *>(lib.factory(h, nullptr));
    ASSERT_NE(ext, nullptr);

    const XUExtHeader &hdr = ext->base.header;
    EXPECT_EQ(hdr.generic.oven, XU_GENERIC_TAG);
    EXPECT_EQ(hdr.generic.name, nullptr);
    EXPECT_EQ(hdr.generic.destroy, nullptr); /* the kernel's to fill */
    EXPECT_EQ(hdr.hndl, h);
    EXPECT_EQ(hdr.reserved[0], nullptr);
    EXPECT_EQ(hdr.reserved[1], nullptr);
    size_t v[3] = {};
    EXPECT_EQ(hdr.getReqVersion(ext, &v[0], &v[1], &v[2]), XU_OK);
    // The required kernel version is 6.1.1 and the extension's own, read below, is 1.0.0; both
    // calls fill the same array.
    EXPECT_EQ(std::vector<size_t>(v, v + 3), (std::vector<size_t>{6, 1, 1}));
    EXPECT_EQ(hdr.getVersion(ext, &v[0], &v[1], &v[2]), XU_OK);
    EXPECT_EQ(std::vector<size_t>(v, v + 3), (std::vector<size_t>{1, 0, 0}));
    ASSERT_NE(ext->base.pool, nullptr);
    EXPECT_STREQ(ext->base.pool->poolName(ext->base.pool), "xutest pool");
    EXPECT_EQ(xuKernelLivePools(h), 1u);

    EXPECT_EQ(ext->ping(ext, 41), 42);
    EXPECT_EQ(ext->pings, 1);

    // hdr refers into ext, so neither may be read once this has run. The pool count falling from 1
    // to 0 shows that the extension's pool went too.
    EXPECT_EQ(hdr.realDestroy(ext), XU_OK);
    EXPECT_EQ(xuKernelLivePools(h), 0u);
}

/* ---- a fake extension loader */

struct LoadLog {
    std::vector<std::string> loaded;   /* names asked for, in order */
    std::vector<std::string> released; /* fake extensions released, in order */
    // One entry for each load asked for, failed ones included, so it stays in step with loaded.
    std::vector<XUJnlh> journals;
    std::vector<std::string> failing;  /* names that do not load */
};
// The fake loader and release are plain functions without a context argument, so they reach the
// log through this pointer. It is set only between SetUp and TearDown.
LoadLog *g_log = nullptr;

struct FakeExt {
    XUExtHeader header;
    std::string name;
};

// The name must go into the log before the object is deleted.
XUStatus fakeRelease(void *self)
{
    auto *e = static_cast<FakeExt *>(self);
    g_log->released.push_back(e->name);
    delete e;
    return XU_OK;
}

// The request is logged before the failure check, so a name that fails appears in loaded but never
// in released.
XUExtensionh fakeLoad(XUHndlp, const XUChar *name, size_t units, XUJnlh jnl)
{
    std::string n = xutest::narrow(name, units);
    g_log->loaded.push_back(n);
    g_log->journals.push_back(jnl);
    for (const auto &f : g_log->failing)
        if (f == n)
            return nullptr;
    auto *e = new FakeExt{};
    // Releasing a fake goes through this slot, which is how the released list gets filled.
    e->header.generic.destroy = fakeRelease;
    e->name = n;
    return e;
}

XUPoolh noPool(XUHndlp, const XUPoolCreateParms *, XUJnlh, const char *) { return nullptr; }

class FactoryTest : public TableTest {
protected:
    // The base SetUp must come first, since h is changed here. The default journal is set to a
    // known non-null address so a test can notice if it is used in place of a missing one.
    void SetUp() override
    {
        TableTest::SetUp();
        g_log = &log;
        h->xuExtensionLoad = fakeLoad;
        h->defaultJnl = reinterpret_cast<XUJnlh>(&defaultJournal);
    }
    void TearDown() override
    {
        g_log = nullptr;
        TableTest::TearDown();
    }

    LoadLog log;
    int defaultJournal = 0;
};

// base comes first, since the helper treats the start of the block as the extension. The three
// handles are written through the offsets in kDeps.
struct ThreeDeps {
    XUExtBase base;
    XUExtensionh first, second, third;
};
const XUExtDependency kDeps[] = {
    {u"alpha", offsetof(ThreeDeps, first)},
    {u"beta", offsetof(ThreeDeps, second)},
    {u"gamma", offsetof(ThreeDeps, third)},
};
// The last number is the length of kDeps and must change along with it.
const XUExtDescriptor kThree = {"three pool", sizeof(ThreeDeps), nullptr, nullptr, kDeps, 3};

TEST_F(FactoryTest, LoadsInOrderAndReleasesInReverse)
{
    int journal = 0;
    auto *ext = static_cast<ThreeDeps *>(xuExtCreate(h, reinterpret_cast<XUJnlh>(&journal), &kThree));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(log.loaded, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    for (XUJnlh j : log.journals)
        EXPECT_EQ(j, reinterpret_cast<XUJnlh>(&journal));
    // The handle landed at the offset given for beta, not merely in some slot.
    EXPECT_EQ(static_cast<FakeExt *>(ext->second)->name, "beta");
    EXPECT_EQ(ext->base.header.getReqVersion, xuGetReqVersion);
    EXPECT_EQ(xuKernelLivePools(h), 1u);

    EXPECT_EQ(xuExtRelease(ext, &kThree), XU_OK);
    EXPECT_EQ(log.released, (std::vector<std::string>{"gamma", "beta", "alpha"}));
    EXPECT_EQ(xuKernelLivePools(h), 0u);
}

TEST_F(FactoryTest, AFailedLoadUndoesEverything)
{
    log.failing = {"gamma"};
    EXPECT_EQ(xuExtCreate(h, nullptr, &kThree), nullptr);
    EXPECT_EQ(log.loaded, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    // gamma never loaded, so only beta and alpha are released, still in reverse order.
    EXPECT_EQ(log.released, (std::vector<std::string>{"beta", "alpha"}));
    /* No journal given: none goes to the loader, so nothing is reported. */
    ASSERT_EQ(log.journals.size(), 3u);
    for (XUJnlh j : log.journals)
        EXPECT_EQ(j, nullptr);
    EXPECT_EQ(xuKernelLivePools(h), 0u);
}

TEST_F(FactoryTest, NothingIsMadeForABadDescriptorOrWithoutAPool)
{
    // An offset equal to the size is the first byte past the block, the smallest offset that must
    // be refused.
    const XUExtDependency outside[] = {{u"alpha", sizeof(ThreeDeps)}};
    const XUExtDescriptor bad[] = {
        {"p", sizeof(XUExtHeader), nullptr, nullptr, nullptr, 0}, /* no room for the pool */
        {"p", sizeof(ThreeDeps), nullptr, nullptr, nullptr, 2},   /* count without a list */
        {"p", sizeof(ThreeDeps), nullptr, nullptr, outside, 1},   /* handle past the end */
    };
    for (const auto &d : bad)
        EXPECT_EQ(xuExtCreate(h, nullptr, &d), nullptr);
    EXPECT_EQ(xuExtCreate(nullptr, nullptr, &kThree), nullptr);
    EXPECT_EQ(xuExtCreate(h, nullptr, nullptr), nullptr);

    h->xuPoolCreate = noPool;
    EXPECT_EQ(xuExtCreate(h, nullptr, &kThree), nullptr);
    // With no pool to be had nothing was loaded, so the pool is made before the dependencies. The
    // same check covers the bad descriptors above.
    EXPECT_TRUE(log.loaded.empty());
    EXPECT_EQ(xuKernelLivePools(h), 0u);
    EXPECT_EQ(xuExtRelease(nullptr, &kThree), XU_OK);
}

TEST_F(FactoryTest, FailingTestExtensionLeavesNothingBehind)
{
    Library lib("xutestfail");
    ASSERT_NE(lib.factory, nullptr);
    lib.sym<EntryFn>("xuextent")(h);
    // The table's loader is still the fake, so the xutest this factory asks for is a FakeExt, and
    // only xunosuch is refused.
    log.failing = {"xunosuch"};
    EXPECT_EQ(lib.factory(h, nullptr), nullptr);
    EXPECT_EQ(log.loaded, (std::vector<std::string>{"xutest", "xunosuch"}));
    EXPECT_EQ(log.released, (std::vector<std::string>{"xutest"}));
    EXPECT_EQ(xuKernelLivePools(h), 0u);
}

} // namespace
