/* The engine instance: loading by name, its members, failing loads undone,
 * release, the Java bridge, the engine's error report and the local package
 * name of a module path. */
#include "engine_fixture.h"
#include "temp_dir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using xusctest::EngineDirectTest;
using xusctest::EngineTest;

/* The engine does not load, and nothing it made is left behind. */
void expectNoEngine(XUHndlp h)
{
    // The counts are compared with zero, not with an earlier reading, so the caller must have
    // closed its engine and started a fresh kernel, as restartKernel() does.
    EXPECT_EQ(xuExtensionLoad(h, u"xuscript", 8, nullptr), nullptr);
    EXPECT_EQ(xuKernelLoadedExtensions(h), 0u);
    EXPECT_EQ(xuKernelLivePools(h), 0u);
}

/* A directory searched before the build's extensions, holding libraries
 * of the given names that cannot be loaded (empty files). */
class BrokenExtensions {
public:
    // An empty file is enough to make a load fail, since it is found under the right name but is
    // no library. If the directory cannot be made, dirs_ stays null and ready() tells the test to
    // stop.
    explicit BrokenExtensions(std::initializer_list<const char *> names) : dir_("xusc-broken-")
    {
        if (dir_.path.empty())
            return;
        for (const char *name : names)
            dir_.put(std::string(name) + ".so", "");
        dirs_[0] = dir_.path.c_str();
    }
    // The configuration points into this object: extensionDirs is dirs_, whose first entry is the
    // text of dir_.path. Keep the object alive while a kernel is started from it.
    XUKernelConfig config() const
    {
        XUKernelConfig cfg{};
        cfg.extensionDirs = dirs_;
        return cfg;
    }
    bool ready() const { return !dir_.path.empty(); }

private:
    xusctest::TempDir dir_;
    // The second entry stays null and closes the list after the one directory.
    const char *dirs_[2] = {nullptr, nullptr};
};

TEST_F(EngineTest, LoadsWithItsExtensionsAndSlots)
{
    EXPECT_EQ(engine->exth.generic.oven, XU_GENERIC_TAG);
    EXPECT_EQ(engine->exth.hndl, h);
    EXPECT_NE(engine->extensionPool, nullptr);
    EXPECT_NE(engine->xustring, nullptr);
    EXPECT_NE(engine->xuioe, nullptr);
    EXPECT_NE(engine->xucg, nullptr);
    EXPECT_NE(engine->xuarray, nullptr);
    // The Java bridge is not part of engine start; the slot stays null until a context with a Java
    // environment is made.
    EXPECT_EQ(engine->xujni, nullptr);
    EXPECT_NE(engine->logger, nullptr);
    EXPECT_NE(engine->createContext, nullptr);
    EXPECT_NE(engine->addPackage, nullptr);
    EXPECT_NE(engine->getBundle, nullptr);
    EXPECT_NE(engine->localPackageNameForPath, nullptr);

    size_t major = 0, minor = 0, delta = 0;
    EXPECT_EQ(engine->exth.getReqVersion(engine, &major, &minor, &delta), XU_OK);
    // Folds three numbers into one check: 6, 1 and 1 give 600 + 10 + 1 = 611. This reads back
    // clearly while minor and delta have one digit. The engine's own version, 1, 0 and 0, gives
    // 100 below.
    EXPECT_EQ(major * 100 + minor * 10 + delta, 611u);
    EXPECT_EQ(engine->exth.getVersion(engine, &major, &minor, &delta), XU_OK);
    EXPECT_EQ(major * 100 + minor * 10 + delta, 100u);
}

TEST_F(EngineTest, ReleaseLeavesNoExtensionAndNoPool)
{
    closeEngine();
    EXPECT_EQ(xuKernelLoadedExtensions(h), 0u);
    EXPECT_EQ(xuKernelLivePools(h), 0u);
}

/* Every extension the factory or engine start loads: when one cannot be
 * loaded, the engine does not load and nothing it made stays behind. */
TEST_F(EngineTest, FailedLoadOfAnyExtensionUndoesEverything)
{
    for (const char *name :
         {"xustring", "xuioe", "xucg", "xuarray", "xuexml", "xueavl", "xuefnc", "xudictionary"}) {
        SCOPED_TRACE(name);
        BrokenExtensions broken{name};
        ASSERT_TRUE(broken.ready());
        // Closes the engine of SetUp in the first round and starts a kernel that meets the broken
        // library first. The engine pointer stays null afterwards, so TearDown has no instance to
        // release.
        restartKernel(broken.config());
        expectNoEngine(h);
    }
}

TEST_F(EngineTest, HostWithoutLoggingGetsNoEngine)
{
    XUKernelConfig cfg{};
    cfg.noLogging = TRUE;
    // The engine from SetUp was loaded with logging present, so a new kernel is needed to see the
    // load refused.
    restartKernel(cfg);
    expectNoEngine(h);
}

/* The engine's own package context needs the language service's locale:
 * without it engine start fails and takes back what it made. */
TEST_F(EngineTest, HostWithoutLanguageServiceGetsNoEngine)
{
    XUKernelConfig cfg{};
    cfg.noNls = TRUE;
    restartKernel(cfg);
    expectNoEngine(h);
}

TEST_F(EngineTest, JavaBridgeIsLoadedOnceWithTheFirstJavaContext)
{
    // A reference count of -1 means that the extension is not loaded at all.
    EXPECT_EQ(xuKernelExtensionRefs(h, "xujni"), -1);
    // A non-null environment is what makes a context a Java one; the int merely supplies an
    // address.
    int env = 0;
    XUScriptContext *first = newContext(&env);
    ASSERT_NE(first, nullptr);
    XUExtensionh bridge = engine->xujni;
    EXPECT_NE(bridge, nullptr);
    XUScriptContext *second = newContext(&env);
    ASSERT_NE(second, nullptr);
    // The bridge belongs to the instance, not to a context: the second context finds the slot
    // filled and takes no further reference, so the count stays 1.
    EXPECT_EQ(engine->xujni, bridge);
    EXPECT_EQ(xuKernelExtensionRefs(h, "xujni"), 1);
    second->destroyContext(second);
    first->destroyContext(first);
    closeEngine();
    EXPECT_EQ(xuKernelExtensionRefs(h, "xujni"), -1);
}

TEST_F(EngineTest, JavaContextWithoutBridgeIsRefused)
{
    BrokenExtensions broken{"xujni"};
    ASSERT_TRUE(broken.ready());
    restartKernel(broken.config());
    // The engine itself still loads, because the bridge is fetched by the first Java context and
    // not at start.
    openEngine();
    // Counted after the engine and its context are up, as both hold pools. Equal numbers later
    // show that the refused context gave back what it took.
    size_t pools = xuKernelLivePools(h);
    int env = 0;
    EXPECT_EQ(newContext(&env), nullptr);
    EXPECT_EQ(engine->xujni, nullptr);
    EXPECT_EQ(xuKernelLivePools(h), pools);
}

TEST_F(EngineTest, VerboseMethodErrorsFollowsTheOption)
{
    EXPECT_FALSE(engine->cEngine.engineData->verboseMethodErrors);

    /* Defined with any value, even an empty one. */
    for (const char16_t *value : {u"", u"0", u"yes"}) {
        SCOPED_TRACE(xutest::narrow(value));
        // The option is set between kernel start and engine load, so each value needs a kernel of
        // its own.
        restartKernel(XUKernelConfig{});
        std::u16string v(value);
        // 28 is the length of the option name, and the value size is in bytes: "yes" gives 3 * 2 =
        // 6, the empty text gives 0 and still defines the option.
        ASSERT_EQ(xuOptionSet(h, u"xuscript.verboseMethodErrors", 28, 1, 4, v.data(),
                              v.size() * sizeof(char16_t), 0, 0),
                  XU_OK);
        openEngine();
        EXPECT_TRUE(engine->cEngine.engineData->verboseMethodErrors);
    }
}

TEST_F(EngineDirectTest, ErrorReportLogsTheMessageThenTheCallStack)
{
    XULogAppender *capture = xuKernelCaptureAppender(h, u"App.xu.xuscript", 15);
    ASSERT_NE(capture, nullptr);
    ASSERT_EQ(engine->logger->logSetLevel(engine->logger, XU_LOG_ERROR), XU_OK);
    // The records are counted from here, so anything logged earlier does not shift the two indexes
    // used below.
    size_t before = xuKernelRecordCount(capture);

    engineReportError(engine->logger, u"engineFindAndCall %s %s: Unknown class '%s'.", u"run",
                      u"()v", u"Nowhere");

    ASSERT_EQ(xuKernelRecordCount(capture), before + 2);
    const XUCapturedRecord *message = xuKernelRecord(capture, before);
    EXPECT_EQ(message->level, XU_LOG_ERROR);
    EXPECT_EQ(std::u16string(message->text), u"engineFindAndCall run ()v: Unknown class 'Nowhere'.");
    EXPECT_STREQ(message->sourceFile, "xuscengine");
    const XUCapturedRecord *stack = xuKernelRecord(capture, before + 1);
    EXPECT_EQ(stack->level, XU_LOG_ERROR);
    // The stack text depends on the build and on the callers, so the test checks just its indent
    // of eight blanks.
    EXPECT_EQ(std::u16string(stack->text).substr(0, 8), u"        ");

    /* Above the level: neither line. */
    ASSERT_EQ(engine->logger->logSetLevel(engine->logger, XU_LOG_FATAL), XU_OK);
    engineReportError(engine->logger, u"quiet");
    EXPECT_EQ(xuKernelRecordCount(capture), before + 2);
    // A null logger is accepted and the call returns without a report.
    engineReportError(nullptr, u"no logger, no report");
}

TEST_F(EngineTest, LocalPackageNameOfAModulePath)
{
    // The name is the path read backwards, split at '/' and '.', with "local" at the end:
    // /opt/app/main.xs gives xs, main, app, opt, local. `underscore` changes the joining
    // character. Empty pieces are dropped, as "//" and ".hidden" show. A path without a slash, or
    // an empty one, becomes "root" plus "local".
    struct Case {
        const char16_t *path;
        XUBoolean underscore;
        const char16_t *name;
    };
    const Case cases[] = {
        {u"/opt/app/main.xs", FALSE, u"xs.main.app.opt.local"},
        {u"/opt/app/main.xs", TRUE, u"xs_main_app_opt_local"},
        {u"tools/run.xs", FALSE, u"xs.run.local"},
        {u"run.xs", FALSE, u"root.local"},
        {u"run.xs", TRUE, u"root_local"},
        {u"", FALSE, u"root.local"},
        {u"/srv//lib/tool", FALSE, u"tool.lib.srv.local"},
        {u"/srv/.hidden", FALSE, u"hidden.srv.local"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(xutest::narrow(c.path));
        XUString *path = strings()->stringCreate(strings(), context->pool, c.path, -1, TRUE);
        ASSERT_NE(path, nullptr);
        XUString *name = nullptr;
        ASSERT_EQ(engine->localPackageNameForPath(engine, path, c.underscore, &name), XU_OK);
        EXPECT_EQ(text(name), c.name);
        // The name is a new string that the caller owns, so it is destroyed here along with the
        // path.
        strings()->stringDestroy(name);
        strings()->stringDestroy(path);
    }
    XUString *name = nullptr;
    // A null path is an argument error, unlike an empty one, which still yields a name.
    EXPECT_EQ(engine->localPackageNameForPath(engine, nullptr, FALSE, &name), XU_ARGERROR);
}

} // namespace
