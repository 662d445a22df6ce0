/* Packages and bundles: the package-extension naming rule and its refusal
 * of names that are no identifiers, loading a package extension by name,
 * registration with superclass links and statics, declaring twice and in
 * two contexts, the table's growth, releasing declared packages, bundles.
 * The package extensions are the test modules of tests/pkgext. */
#include "engine_fixture.h"
#include "objects.h"
#include "packages.h"
#include "pkgext/pkgext.h"
#include "xuarray.h"
#include "xudictionary.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using xusctest::EngineDirectTest;

// Three kinds of state are watched here: the list of package nodes that each context owns, the
// table of registered packages that contexts of one engine share, and the kernel's reference
// counts of loaded extensions. The tests take a count before a step and compare it afterwards.
class PackageTest : public EngineDirectTest {
protected:
    // Gives direct access to the shared table without taking its lock, so a test with threads may
    // read it only after joining them.
    CEngineInfo *info() { return engine->cEngine.engineData; }

    XUStatus declare(const char16_t *name, XUScriptContext *in = nullptr)
    {
        // Without a second argument the declaration goes to the fixture's own context.
        XUScriptContext *c = in != nullptr ? in : context;
        XUString s = view(name);
        return c->declarePackage(c, &s);
    }

    /* The instance of a test package extension, loaded by the engine; the
     * test's own reference is dropped at once. */
    XUScTestPackageExt *instance(const char16_t *name)
    {
        std::u16string n(name);
        // The count is asked first because xuExtensionLoad would load an extension that is not
        // there yet, and the helper would then create what the tests want to observe. Narrowing
        // unit by unit is enough for the ASCII names used here.
        if (xuKernelExtensionRefs(h, std::string(n.begin(), n.end()).c_str()) <= 0)
            return nullptr;
        auto *ext = static_cast<XUScTestPackageExt *>(xuExtensionLoad(h, name, n.size(), nullptr));
        // The load added a reference, which is given back here so that refs() stays comparable
        // across calls. The returned pointer is borrowed: it stays valid only while the engine
        // holds its own reference.
        if (ext != nullptr)
            xuObjectDestroy(ext);
        return ext;
    }

    // Zero or less means that the extension is not loaded.
    int64_t refs(const char *name) { return xuKernelExtensionRefs(h, name); }

    // The list starts with the newest declaration, so front() is the package declared last.
    std::vector<std::u16string> nodeNames(XUScriptContext *c)
    {
        std::vector<std::u16string> names;
        for (XUScriptPackageNode *n = c->packages; n != nullptr; n = n->next)
            names.push_back(text(n->name));
        return names;
    }

    bool registered(XUScriptPackage *package)
    {
        // Only the first packageCount rows are in use; the table can have spare zero rows up to
        // packageCapacity. Rows are matched by the record's address, not by name.
        for (int32_t i = 0; i < info()->packageCount; ++i)
            if (info()->packageTable[i].package == package)
                return true;
        return false;
    }

    XUScriptClass *resolve(const char16_t *name, XUStatus *status = nullptr)
    {
        XUString s = view(name);
        XUScriptClass *c = nullptr;
        // The status is optional for callers, but the class pointer starts as null, so a failed
        // lookup returns null unless the engine wrote something.
        XUStatus st = context->scriptEngine.resolveClassname(nullptr, context, &s, &c, nullptr);
        if (status != nullptr)
            *status = st;
        return c;
    }
};

TEST_F(PackageTest, NamingRule)
{
    // The last part is cut to four characters, and the part before it, cut likewise, goes in front
    // unless it is the first part of the name. So web.report gives repo + pkg, p.web.report gives
    // web + repo + pkg, and alpha.beta.gamma.delta gives gamm + delt + pkg. The empty middle part
    // of a..b adds nothing. Different packages can therefore share one extension name.
    const std::pair<const char16_t *, const char16_t *> names[] = {
        {u"xwin", u"xwinpkg"},
        {u"web.report", u"repopkg"},
        {u"p.q.report", u"qrepopkg"},
        {u"p.web.report", u"webrepopkg"},
        {u"alpha.beta.gamma.delta", u"gammdeltpkg"},
        {u"a.b", u"bpkg"},
        {u"x.report", u"repopkg"},
        {u"test.qx.demo", u"qxdemopkg"},
        {u"under_score.x1", u"x1pkg"},
        {u"a..b", u"bpkg"},
        /* names that would leave the extension directory or are no
         * identifiers give no extension name */
        {u"a./x/y", nullptr},
        {u"../evil", nullptr},
        {u"web.re/p", nullptr},
        {u"web.re\\p", nullptr},
        {u"x.", nullptr},
        {u".", nullptr},
        {u"", nullptr},
        {u"a.b c", nullptr},
        {u"a.%s%s", nullptr},
        {u"a.n\u00E4me", nullptr},
        {u"a.b-c", nullptr},
    };
    for (const auto &[name, expected] : names) {
        SCOPED_TRACE(xutest::narrow(name));
        XUString s = view(name);
        // Starts as null so that the refused names can be checked for leaving it so.
        XUString *made = nullptr;
        XUStatus st = packageExtensionName(context, &s, &made);
        if (expected == nullptr) {
            EXPECT_EQ(st, XU_NOTFOUND);
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_EQ(st, XU_OK);
        EXPECT_EQ(text(made), expected);
        // The name must come from the context's pool, and the caller owns it, hence the release
        // for each name made.
        EXPECT_EQ(made->pool, context->pool);
        made->hdr.release(made);
    }
}

TEST_F(PackageTest, RefusedNamesLoadNothing)
{
    size_t loaded = xuKernelLoadedExtensions(h);
    // New nodes go to the front of the list, so an unchanged head pointer at the end shows that
    // nothing was declared.
    XUScriptPackageNode *head = context->packages;
    for (const char16_t *name : {u"a./x/y", u"q./lib/qxdemopkg", u"a.b c", u"x."}) {
        EXPECT_EQ(declare(name), XU_NOTFOUND) << xutest::narrow(name);
        // Starts as success, so the check below fails if resolving returned null without reporting
        // a status.
        XUStatus st = XU_OK;
        // Resolving a qualified class name is the second way to a package load, so it must refuse
        // the same names. The string is a local because resolve() reads it through c_str().
        std::u16string qualified = std::u16string(name) + u".Demo";
        EXPECT_EQ(resolve(qualified.c_str(), &st), nullptr);
        EXPECT_EQ(st, SCRIPT_UNKNOWNCLASS);
    }
    // This name passes the naming rule and becomes qxmisspkg; the failure comes from the load,
    // with the same status as a refused name.
    EXPECT_EQ(declare(u"test.qx.missing"), XU_NOTFOUND) << "no such extension";
    EXPECT_EQ(xuKernelLoadedExtensions(h), loaded);
    EXPECT_EQ(context->packages, head);
}

TEST_F(PackageTest, LoadRegisterAndResolve)
{
    // The baseline allows for rows the engine registered before this test, so the new rows are
    // addressed relative to it.
    int32_t rows = info()->packageCount;
    ASSERT_EQ(declare(u"test.qx.demo"), XU_OK);

    XUScTestPackageExt *demo = instance(u"qxdemopkg");
    XUScTestPackageExt *base = instance(u"qxbasepkg");
    ASSERT_NE(demo, nullptr);
    ASSERT_NE(base, nullptr) << "the package the extension declared was loaded";
    EXPECT_EQ(demo->fetches, 1);
    EXPECT_EQ(demo->declareStatus, XU_OK);
    EXPECT_TRUE(demo->base.definitionLoaded);
    // The extension keeps a pointer to its own record, not a copy; the comparisons by address
    // below rely on this.
    EXPECT_EQ(demo->base.definition, &demo->record);

    /* Both registered, the one declared inside getDefinition first. */
    ASSERT_EQ(info()->packageCount, rows + 2);
    EXPECT_EQ(info()->packageTable[rows].package, &base->record);
    EXPECT_EQ(info()->packageTable[rows + 1].package, &demo->record);
    // The record lives inside the extension object, so the row names the extension that must stay
    // loaded as long as the row points at the record.
    EXPECT_EQ(info()->packageTable[rows + 1].extension, demo);
    // The nested declaration must not leave the add lock marked as owned once the outer one has
    // returned.
    EXPECT_EQ(info()->packageAddLockOwner, nullptr);

    /* Superclass links and statics are set by the declaration itself. */
    EXPECT_TRUE(demo->record.staticsInitialized);
    EXPECT_TRUE(base->record.staticsInitialized);
    // The superclass lives in the other extension, so this link can be set only when the base
    // package is already registered.
    EXPECT_EQ(demo->theClass.superClass, &base->theClass);
    EXPECT_EQ(demo->staticsRuns, 1);
    EXPECT_EQ(demo->constant.value.cValue.uintValue, static_cast<uint64_t>(XUSC_TEST_READY_VALUE));

    /* The dependency list names what the extension declared. */
    auto *deps = static_cast<XUArray *>(demo->record.dependencies);
    ASSERT_NE(deps, nullptr);
    ASSERT_EQ(deps->count, 1u);
    EXPECT_EQ(text(static_cast<XUString *>(deps->elements[0])), u"test.qx.base");

    // The base package was declared during the fetch, yet the demo node is in front, so its node
    // is added after that of its dependency.
    EXPECT_EQ(nodeNames(context).front(), u"test.qx.demo");
    // The short and the qualified name must lead to the same class object, not to two equal ones.
    EXPECT_EQ(resolve(u"Demo"), &demo->theClass);
    EXPECT_EQ(resolve(u"test.qx.demo.Demo"), &demo->theClass);
    EXPECT_EQ(engineFindPackage(context, nullptr), nullptr);
    XUString name = view(u"test.qx.base");
    EXPECT_EQ(engineFindPackage(context, &name), &base->record);
}

TEST_F(PackageTest, DeclaringTwiceAndInTwoContexts)
{
    ASSERT_EQ(declare(u"test.qx.demo"), XU_OK);
    // Taken after the first declaration, so that what follows is measured against a package
    // already loaded and registered.
    int32_t rows = info()->packageCount;
    int64_t demoRefs = refs("qxdemopkg");
    size_t nodes = nodeNames(context).size();

    EXPECT_EQ(declare(u"test.qx.demo"), XU_OK);
    EXPECT_EQ(nodeNames(context).size(), nodes) << "a second declaration is a no-op";

    XUScriptContext *other = newContext();
    ASSERT_NE(other, nullptr);
    // Nodes belong to a context while the table belongs to the engine, so the second context needs
    // its own nodes but no new row and no new load.
    ASSERT_EQ(declare(u"test.qx.demo", other), XU_OK);
    EXPECT_EQ(info()->packageCount, rows) << "registered once";
    EXPECT_EQ(refs("qxdemopkg"), demoRefs) << "loaded once";
    EXPECT_EQ(instance(u"qxdemopkg")->fetches, 1);
    /* A registered package brings its dependencies into the context. */
    std::vector<std::u16string> names = nodeNames(other);
    // The definition is not fetched again for this context, so the extension's own declaration of
    // the base package does not run. The base node can only come from the dependency list stored
    // in the record.
    EXPECT_NE(std::find(names.begin(), names.end(), u"test.qx.base"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"test.qx.demo"), names.end());
    other->destroyContext(other);

    /* Another name with the same short form shares the loaded extension and
     * its record, fetched once; no reference is left over. */
    ASSERT_EQ(declare(u"other.qx.demo"), XU_OK);
    EXPECT_EQ(instance(u"qxdemopkg")->fetches, 1);
    EXPECT_EQ(context->packages->package, &instance(u"qxdemopkg")->record);
    EXPECT_EQ(info()->packageCount, rows);
    // An extra reference taken while finding the shared extension has to be given back, or the
    // count would grow with each such name.
    EXPECT_EQ(refs("qxdemopkg"), demoRefs);
}

TEST_F(PackageTest, JavaContextsKeepNamesAsPathsAndLoadNothing)
{
    // The address of this variable stands in for the Java environment; passing a non-null pointer
    // is what makes newContext build a Java context here.
    int env = 0;
    XUScriptContext *java = newContext(&env);
    ASSERT_NE(java, nullptr);
    EXPECT_EQ(nodeNames(java), std::vector<std::u16string>{u"java/lang"});
    size_t loaded = xuKernelLoadedExtensions(h);
    ASSERT_EQ(declare(u"test.qx.demo", java), XU_OK);
    EXPECT_EQ(nodeNames(java).front(), u"test/qx/demo");
    // The node carries only a name, so code that walks a context's list must allow for a null
    // package.
    EXPECT_EQ(java->packages->package, nullptr);
    EXPECT_EQ(xuKernelLoadedExtensions(h), loaded);
    java->destroyContext(java);
}

TEST_F(PackageTest, ContextsOnSeveralThreads)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so the elements never move and each thread writes only its
    // own. XU_FAILED as the start value makes a thread that got no context show up in the check
    // below.
    std::vector<XUStatus> results(6, XU_FAILED);
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop changes it while threads run; results is
        // captured by reference and outlives them because of the joins.
        threads.emplace_back([this, i, &results] {
            XUScriptContext *c = newContext();
            if (c == nullptr)
                return;
            // Odd threads declare the demo package, which itself declares the base package, while
            // even threads declare the base directly. Both therefore compete for the same
            // registration, each from its own context.
            results[i] = declare(i % 2 ? u"test.qx.demo" : u"test.qx.base", c);
            c->destroyContext(c);
        });
    }
    // The table and the results are read without a lock below, which is correct only after every
    // thread has ended.
    for (auto &t : threads)
        t.join();
    for (XUStatus st : results)
        EXPECT_EQ(st, XU_OK);
    XUScTestPackageExt *demo = instance(u"qxdemopkg");
    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(demo->fetches, 1);
    EXPECT_TRUE(registered(&demo->record));
    EXPECT_EQ(info()->packageCount, 3) << "xuscript.web, the base and the demo package";
    EXPECT_EQ(info()->packageAddLockOwner, nullptr);
}

TEST_F(PackageTest, MissingSuperclassAndMissingRecord)
{
    // The capture has to be in place before the declaration that writes the message.
    XULogAppender *log = xuKernelCaptureAppender(h, u"App.xu.xuscript", 15);
    ASSERT_NE(log, nullptr);

    // The status reports the failure, but the package is not rolled back: it stays in the table
    // and in the context, with its statics not run.
    EXPECT_EQ(declare(u"test.qx.broken"), SCRIPT_UNKNOWNCLASS);
    XUScTestPackageExt *broken = instance(u"qxbrokpkg");
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->record.staticsInitialized);
    EXPECT_EQ(broken->staticsRuns, 0);
    EXPECT_TRUE(registered(&broken->record));
    EXPECT_EQ(nodeNames(context).front(), u"test.qx.broken") << "still declared";
    bool reported = false;
    // The whole log is searched, since other messages may stand before or after the expected one.
    for (size_t i = 0; i < xuKernelRecordCount(log); ++i)
        reported |= std::u16string(xuKernelRecord(log, i)->text) ==
                    u"Superclass Nowhere for class Broken could not be found.";
    EXPECT_TRUE(reported);

    /* The broken package keeps no other package from being set up. */
    ASSERT_EQ(declare(u"test.qx.demo"), XU_OK);
    EXPECT_TRUE(instance(u"qxdemopkg")->record.staticsInitialized);

    /* An extension without a record: nothing registered, nothing kept. */
    int32_t rows = info()->packageCount;
    // An extension that loads but yields no record gives the same status as one that does not
    // exist; only the reference count below shows that it was let go again.
    EXPECT_EQ(declare(u"test.qx.null"), XU_NOTFOUND);
    EXPECT_EQ(info()->packageCount, rows);
    EXPECT_LE(refs("qxnullpkg"), 0) << "the extension was not released";
    EXPECT_EQ(engine->addPackage(engine, nullptr), XU_ARGERROR);
}

TEST_F(PackageTest, RegistrationAddsOnceAndGrowsTheTable)
{
    // The counts below depend on this start: one row in use, plus four new ones, exactly fills a
    // table of five.
    ASSERT_EQ(info()->packageCount, 1) << "xuscript.web";
    ASSERT_EQ(info()->packageCapacity, XUSC_PACKAGE_TABLE_STEP);

    static const XUChar *const names[] = {u"t.one", u"t.two", u"t.three", u"t.four", u"t.five"};
    // A class list ends with a null pointer, so this is an empty list. The records need one
    // because registration goes through the classes.
    static XUScriptClass *const noClasses[] = {nullptr};
    XUScriptPackage records[5] = {};
    for (int i = 0; i < 5; ++i) {
        records[i].name = names[i];
        records[i].classes = const_cast<XUScriptClass **>(noClasses);
    }
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(engine->addPackage(engine, &records[i]), XU_OK);
    // Repeated while the table is full: the duplicate must be found before room is made, or the
    // capacity would already grow here.
    ASSERT_EQ(engine->addPackage(engine, &records[0]), XU_OK);
    EXPECT_EQ(info()->packageCount, 5) << "the same record twice is one row";
    EXPECT_EQ(info()->packageCapacity, 5);
    // Kept only to compare the address after growth; it must not be read through once the table
    // has moved.
    XUScriptPackageRow *before = info()->packageTable;

    // The sixth row no longer fits, and the table grows by one step from 5 to 10.
    ASSERT_EQ(engine->addPackage(engine, &records[4]), XU_OK);
    EXPECT_EQ(info()->packageCount, 6);
    EXPECT_EQ(info()->packageCapacity, 10);
    EXPECT_NE(info()->packageTable, before);
    for (int i = 0; i < 5; ++i) {
        // Offset by one because xuscript.web keeps row 0. The rows must keep their order when they
        // are moved to the larger table.
        EXPECT_EQ(info()->packageTable[i + 1].package, &records[i]);
        EXPECT_TRUE(records[i].staticsInitialized);
    }
    EXPECT_EQ(info()->packageTable[6].package, nullptr) << "new rows are zero";
    XUString name = view(u"t.four");
    EXPECT_EQ(engineFindPackage(context, &name), &records[3]);

    /* The engine keeps the rows until it goes; release it while they live. */
    closeEngine();
}

TEST_F(PackageTest, ReleasePackagesAllOrSinceTheMark)
{
    ASSERT_EQ(declare(u"test.qx.base"), XU_OK);
    XUScriptPackageNode *mark = context->packages;
    // With the mark set here, the base node and those behind it are kept by a partial release,
    // while nodes added from now on are dropped.
    context->packageMark = mark;
    ASSERT_EQ(declare(u"test.qx.demo"), XU_OK);

    /* A compiled package's shared record on a node: word 0 its pool, word 2
     * the count, word 5 a string; the last reference releases the package. */
    static int releases = 0;
    // Reset for each run, since a static keeps its value if the test is repeated in one process.
    // It is static because the callback below is a plain function pointer, and a lambda with
    // captures does not convert to one.
    releases = 0;
    static XUScriptClass *const noClasses[] = {nullptr};
    XUScriptPackage compiled{};
    compiled.name = u"t.compiled";
    compiled.classes = const_cast<XUScriptClass **>(noClasses);
    compiled.releasePackage = [](XUScriptContext *, XUScriptPackage *) { ++releases; };
    ASSERT_EQ(contextAddPackageNode(context, &compiled), XU_OK);
    // Taken from the context's pool because word 0 names the pool the block goes back to. Zeroing
    // leaves word 5 null, so there is no string to release.
    auto *shared = static_cast<void **>(
        context->pool->memAlloc(context->pool, 6 * sizeof(void *), XU_MEM_ZERO));
    ASSERT_NE(shared, nullptr);
    shared[0] = context->pool;
    // Indexing by int64_t reaches word 2 only because pointers are 64 bits wide here. With a count
    // of 1, dropping this node's reference is the last release.
    reinterpret_cast<int64_t *>(shared)[2] = 1;
    // The node just added is at the head of the list, so this attaches the shared record to it.
    context->packages->statics = shared;
    EXPECT_EQ(text(context->packages->name), u"t.compiled");

    size_t blocks = xuKernelLiveBlocks(h);
    // FALSE releases only the nodes newer than the mark: the compiled package and the demo
    // package.
    context->releasePackages(context, FALSE);
    EXPECT_EQ(context->packages, mark) << "the list goes on from the mark";
    EXPECT_EQ(context->packageMark, nullptr);
    EXPECT_EQ(releases, 1);
    EXPECT_LT(xuKernelLiveBlocks(h), blocks) << "nodes, names and the shared record freed";
    XUString demo = view(u"test.qx.demo");
    EXPECT_NE(engineFindPackage(context, &demo), nullptr) << "the registration stays";

    // TRUE ignores marks and empties the list, including the base node that survived the partial
    // release.
    context->releasePackages(context, TRUE);
    EXPECT_EQ(context->packages, nullptr);
    EXPECT_EQ(resolve(u"String"), nullptr) << "the language package went too";
}

TEST_F(PackageTest, Bundles)
{
    void *bundle = nullptr;
    XUString name = view(u"qxbundle");
    ASSERT_EQ(engine->getBundle(engine, &name, &bundle), XU_OK);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(bundle)), XUSC_TEST_BUNDLE_TEXT);
    int64_t loaded = refs("qxbundle");
    // One reference, held by the engine; getBundle gives the caller a bare pointer and nothing to
    // release.
    EXPECT_EQ(loaded, 1);

    void *again = nullptr;
    ASSERT_EQ(engine->getBundle(engine, &name, &again), XU_OK);
    EXPECT_EQ(again, bundle);
    EXPECT_EQ(refs("qxbundle"), loaded) << "loaded once, kept in the dictionary";

    auto *dictionary = static_cast<XUDictionary *>(info()->bundleDictionary);
    ASSERT_NE(dictionary, nullptr);
    void *kept = nullptr;
    // The 8 is the length of the key in UTF-16 units. The reference count of 1 checked below shows
    // that xudGet adds no reference, so kept is borrowed and must not be released.
    ASSERT_EQ(dictionary->xudGet(dictionary, u"qxbundle", 8, &kept), XU_OK);
    EXPECT_EQ(std::string(static_cast<XUInstanceHdr *>(kept)->typeName), "XUScriptBundleInstance");
    EXPECT_EQ(static_cast<XUInstanceHdr *>(kept)->objectType, 3157u);
    EXPECT_EQ(static_cast<XUInstanceHdr *>(kept)->refCount, 1) << "the dictionary's only";

    // One name with no extension behind it, two with path separators, an empty one and one with a
    // blank; each must fail alike and leave the output null.
    for (const char16_t *missing : {u"qxnobundle", u"../lib/qxbundle", u"qx/bundle", u"", u"qx bundle"}) {
        SCOPED_TRACE(xutest::narrow(missing));
        XUString m = view(missing);
        void *none = nullptr;
        EXPECT_EQ(engine->getBundle(engine, &m, &none), XU_NOTFOUND);
        EXPECT_EQ(none, nullptr);
        // Starts as TRUE so that a lookup that wrote nothing would not pass for an absent key.
        XUBoolean present = TRUE;
        ASSERT_EQ(dictionary->xudContains(dictionary, m.stg, static_cast<size_t>(m.len), &present),
                  XU_OK);
        EXPECT_FALSE(present) << "a failed load left an entry";
    }
    // After five failed loads the one good bundle is still the only entry.
    EXPECT_EQ(dictionary->dictCount(dictionary), 1u);
}

/* A thread keeps a small table of the engines whose add lock it holds; one
 * lock more than the table takes is refused, never held unrecorded. */
TEST_F(PackageTest, AddLocksBeyondTheThreadsTableAreRefused)
{
    // One more than a thread can record: four locks fit, the fifth is the one refused.
    constexpr int kEngines = 5;
    // Zeroed structures with nothing but the lock set; the lock functions are exercised without
    // real engines.
    CEngineInfo infos[kEngines] = {};
    XULockCreateParms parms{};
    parms.kind1 = 1;
    for (CEngineInfo &i : infos) {
        i.packageAddLock = xuLockCreate(h, &parms, nullptr, "test add lock");
        ASSERT_NE(i.packageAddLock, nullptr);
    }
    XUBoolean taken[kEngines] = {};
    // None of the four locks is released in between, because the limit concerns locks held at the
    // same time by this thread.
    for (int i = 0; i < kEngines - 1; ++i) {
        ASSERT_EQ(enginePackageLockExclusive(&infos[i], &taken[i]), XU_OK);
        EXPECT_TRUE(taken[i]);
    }
    CEngineInfo &last = infos[kEngines - 1];
    // The fifth lock itself is free; it is refused for want of a slot, and the flag must stay
    // false so that no one unlocks it later.
    EXPECT_EQ(enginePackageLockExclusive(&last, &taken[kEngines - 1]), XU_LOCKBUSY);
    EXPECT_FALSE(taken[kEngines - 1]);
    ASSERT_EQ(xutLockGet(last.packageAddLock, XU_LOCK_EXCLUSIVE, FALSE), XU_OK) << "given back";
    // Let go again, so that the retry below starts with the lock free.
    xutLockRelease(last.packageAddLock);

    // Unlocking one engine frees its slot, which the fifth lock can then use.
    enginePackageUnlock(&infos[0], taken[0]);
    ASSERT_EQ(enginePackageLockExclusive(&last, &taken[kEngines - 1]), XU_OK) << "a slot again";
    enginePackageUnlock(&last, taken[kEngines - 1]);
    // Starts at 1 because the first lock was already given back above.
    for (int i = 1; i < kEngines - 1; ++i)
        enginePackageUnlock(&infos[i], taken[i]);
    // Destroyed last, when none of the locks is held any more.
    for (CEngineInfo &i : infos)
        xutLockDestroy(i.packageAddLock);
}

} // namespace
