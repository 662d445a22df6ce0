/*
 * xwinpkg_test.cc - the package "xwin" as the script engine sees it: a
 * template that declares it makes the engine (loaded through the kernel, as
 * a host loads it) load xwinpkg; its classes are known, its methods are
 * found by name and signature and every one answers XU_NOTSUPPORTED; the
 * record getDefinition makes is exactly two blocks of the package context
 * pool, and releasePackage gives both back.
 */
#include "failpool.h"
#include "interp_fixture.h"

#include <array>
#include <string>

namespace {

using xusctest::narrow;
using xusctest::RunResult;

// Tests reach the class and function records through the script engine of the fixture's context,
// so the lookups work on the same engine that run() drives. The tests that look up classes first
// run a script declaring the package, and only then ask for names.
class XwinTest : public xusctest::InterpTest {
protected:
    // Any status other than XU_OK becomes nullptr, so a caller must check the pointer before using
    // it.
    XUScriptClass *resolve(const char16_t *name)
    {
        XUString s = view(name);
        XUScriptClass *c = nullptr;
        XUStatus st = context->scriptEngine.resolveClassname(nullptr, context, &s, &c, nullptr);
        return st == XU_OK ? c : nullptr;
    }

    XUScriptFunction *method(XUScriptClass *c, const char16_t *name, const char16_t *signature)
    {
        XUString n = view(name);
        XUString s = view(signature);
        return context->scriptEngine.findMethod(nullptr, c, &n, &s);
    }

    XUScriptFunction *instanceMethod(XUScriptClass *c, const char16_t *name,
                                     const char16_t *signature)
    {
        XUString n = view(name);
        XUString s = view(signature);
        return context->scriptEngine.findInstanceMethod(c, &n, &s);
    }

    // getDefinition gets its context from xuScriptGetPackageContext instead of this field. Both
    // must give the same context, or swapping the pool here would not affect getDefinition.
    XUScriptContext *packageContext() { return engine->cEngine.engineData->packageContext; }

    /* The engine's own reference is the test's to borrow: loaded here and
     * dropped again at once. */
    XUScriptPackageExtension *loadedExtension()
    {
        // 7 is the length of u"xwinpkg" in characters and must change with the name.
        auto *ext =
            static_cast<XUScriptPackageExtension *>(xuExtensionLoad(h, u"xwinpkg", 7, nullptr));
        // The pointer stays usable only while the engine holds its own reference, so call this
        // after a script has declared the package. Otherwise this could drop the last reference
        // and return a dangling pointer.
        if (ext != nullptr)
            xuObjectDestroy(ext);
        return ext;
    }
};

TEST_F(XwinTest, DeclaringThePackageLoadsTheExtensionAndItsClasses)
{
    // Checked before the script runs, so that the positive count below can only come from the
    // package declaration.
    EXPECT_EQ(xuKernelExtensionRefs(h, "xwinpkg"), -1);
    RunResult r = run(u"<% package xwin %>declared");
    EXPECT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), "declared");
    EXPECT_GT(xuKernelExtensionRefs(h, "xwinpkg"), 0);

    XUScriptClass *x11 = resolve(u"X11");
    XUScriptClass *display = resolve(u"XDisplay");
    ASSERT_NE(x11, nullptr);
    ASSERT_NE(display, nullptr);
    // Compares pointers: the bare and the qualified name must lead to the one static class record,
    // not to equal copies.
    EXPECT_EQ(resolve(u"xwin.XDisplay"), display);

    EXPECT_EQ(x11->instanceSize, static_cast<int32_t>(sizeof(XUScriptObject)));
    EXPECT_EQ(x11->instanceMemberDeclarations[0].type, nullptr) << "X11 declares no member";
    /* Room for the two members after the object header. */
    EXPECT_GE(display->instanceSize, static_cast<int32_t>(sizeof(XUScriptObject) + 16));
    // The declarations follow the field order of XDisplayInstance and end with an entry whose type
    // and name are null.
    const XUScriptClassNativeMember *m = display->instanceMemberDeclarations;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::u16string(m[0].type), u"XUBoolean");
    EXPECT_EQ(std::u16string(m[0].name), u"isOpen");
    EXPECT_EQ(std::u16string(m[1].type), u"Display *");
    EXPECT_EQ(std::u16string(m[1].name), u"display");
    EXPECT_EQ(m[0].xuscriptType, C_NATIVE);
    EXPECT_EQ(m[1].xuscriptType, C_NATIVE);
    EXPECT_EQ(m[2].type, nullptr);
    EXPECT_EQ(m[2].name, nullptr);

    auto *ext = loadedExtension();
    ASSERT_NE(ext, nullptr);
    EXPECT_TRUE(ext->definitionLoaded);
    ASSERT_NE(ext->definition, nullptr);
    EXPECT_EQ(std::u16string(ext->definition->name), u"xwin");
    EXPECT_EQ(ext->definition->classes[0], x11);
    EXPECT_EQ(ext->definition->classes[1], display);
    EXPECT_EQ(ext->definition->classes[2], nullptr);
}

TEST_F(XwinTest, OpenDisplayFailsAndMakesNoObject)
{
    RunResult r = run(
        u"<% package xwin %><% declare XDisplay d %>before <% d = X11.openDisplay(\":0\") %>after");
    // The method's status ends the script and becomes the run's status. Text written before the
    // call is kept, and "after" is never reached.
    EXPECT_EQ(r.status, XU_NOTSUPPORTED);
    EXPECT_EQ(narrow(r.output), "before ");

    XUScriptClass *x11 = resolve(u"X11");
    ASSERT_NE(x11, nullptr);
    XUScriptFunction *open =
        method(x11, u"openDisplay", u"(lxuscript.lang.String;)lxwin.XDisplay;");
    ASSERT_NE(open, nullptr);
    cVal untouched{};
    // A nonzero pattern, so that a method clearing the result to zero or null would be noticed
    // too.
    untouched.intValue = 0x5a5a5a5a;
    cVal result = untouched;
    // One argument is announced but the argument pointer is null. This works only because the
    // method ignores its parameters; one that read its argument would need a real cVal here.
    EXPECT_EQ(open->method(context, nullptr, nullptr, 1, &result), XU_NOTSUPPORTED);
    EXPECT_EQ(result.intValue, untouched.intValue) << "no object handed back";
}

TEST_F(XwinTest, DisplayMethodsAreFoundByNameAndSignatureAndUnavailable)
{
    ASSERT_EQ(run(u"<% package xwin %>").status, XU_OK);
    XUScriptClass *display = resolve(u"XDisplay");
    ASSERT_NE(display, nullptr);
    for (const char16_t *name : {u"close", u"{destroy}"}) {
        SCOPED_TRACE(narrow(name));
        XUScriptFunction *f = instanceMethod(display, name, u"()v");
        ASSERT_NE(f, nullptr);
        ASSERT_NE(f->method, nullptr);
        cVal result{};
        EXPECT_EQ(f->method(context, nullptr, nullptr, 0, &result), XU_NOTSUPPORTED);
    }
    EXPECT_EQ(instanceMethod(display, u"close", u"(i)v"), nullptr) << "the signature takes part";
    EXPECT_EQ(instanceMethod(display, u"open", u"()v"), nullptr);
}

TEST_F(XwinTest, ExtensionInstanceAndVersions)
{
    ASSERT_EQ(run(u"<% package xwin %>").status, XU_OK);
    auto *ext = loadedExtension();
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->exth.generic.oven, XU_GENERIC_TAG);
    EXPECT_EQ(ext->exth.generic.name, nullptr);
    EXPECT_EQ(ext->exth.hndl, h);
    EXPECT_STREQ(ext->extPool->name, "xwinpkg");
    size_t major = 0, minor = 0, delta = 0;
    ASSERT_EQ(ext->exth.getVersion(ext, &major, &minor, &delta), XU_OK);
    EXPECT_EQ((std::array<size_t, 3>{major, minor, delta}), (std::array<size_t, 3>{1, 0, 0}));
    // The three variables still hold 1, 0, 0, so the assertion keeps stale values from being
    // compared if this call fails.
    ASSERT_EQ(ext->exth.getReqVersion(ext, &major, &minor, &delta), XU_OK);
    EXPECT_EQ((std::array<size_t, 3>{major, minor, delta}), (std::array<size_t, 3>{6, 1, 1}));
}

TEST_F(XwinTest, ReleasingThePackageFreesExactlyTheTwoBlocksOfGetDefinition)
{
    // No script has run here, so the test keeps its own reference until the end: releasePackage is
    // code of the extension and must be called before the reference is dropped.
    auto *ext = static_cast<XUScriptPackageExtension *>(xuExtensionLoad(h, u"xwinpkg", 7, nullptr));
    ASSERT_NE(ext, nullptr);
    // Counted after the load, so the extension's own blocks stay out of the difference. The two
    // added blocks are the class list and the package record; the class records are static.
    size_t before = xuKernelLiveBlocks(h);
    XUScriptPackage *package = ext->functions.getDefinition(engine);
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(xuKernelLiveBlocks(h), before + 2);
    EXPECT_EQ(std::u16string(package->name), u"xwin");
    EXPECT_EQ(package->initStatics, nullptr);
    EXPECT_FALSE(package->staticsInitialized);
    EXPECT_EQ(package->superclassDependencies, nullptr);
    EXPECT_EQ(package->superclassDependencyCount, 0);
    ASSERT_NE(package->releasePackage, nullptr);
    package->releasePackage(packageContext(), package);
    EXPECT_EQ(xuKernelLiveBlocks(h), before);
    xuObjectDestroy(ext);
}

TEST_F(XwinTest, GetDefinitionOutOfMemoryGivesNullAndKeepsNothing)
{
    auto *ext = static_cast<XUScriptPackageExtension *>(xuExtensionLoad(h, u"xwinpkg", 7, nullptr));
    ASSERT_NE(ext, nullptr);
    FailPool failing(h);
    XUScriptContext *packages = packageContext();
    XUPoolh kept = packages->pool;
    // getDefinition reads the pool from the context on each call, so this swap is enough to make
    // its allocations fail. Until the pool is restored use only EXPECT checks, since a failed
    // ASSERT would return early and leave the context pointing at the pool of a destroyed
    // FailPool.
    packages->pool = failing.pool();
    // With 0 the class list itself cannot be allocated. With 1 the list succeeds and the package
    // record fails, so getDefinition has to release the list to bring the block count back.
    for (int allowed : {0, 1}) {
        SCOPED_TRACE(allowed);
        failing.allocsLeft = allowed;
        size_t before = xuKernelLiveBlocks(h);
        EXPECT_EQ(ext->functions.getDefinition(engine), nullptr);
        EXPECT_EQ(xuKernelLiveBlocks(h), before);
    }
    packages->pool = kept;
    xuObjectDestroy(ext);
}

} // namespace
