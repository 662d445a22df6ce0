/*
 * xwinpkg.cc - the package extension of the script package "xwin": the
 * classes X11 and XDisplay are declared whole, but this build has no
 * display, so every method answers XU_NOTSUPPORTED and no object is ever
 * made.
 *
 * The engine loads the extension by the package naming rule ("xwin" gives
 * "xwinpkg"), asks getDefinition once per load and keeps the record; the
 * record and its class list live in the engine's package context pool until
 * releasePackage. The class records are constants.
 */
#include "xuext.h"
#include "xuscengine.h"
#include "xuscpkg.h"
#include "xuscript.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xwinpkg");

namespace {

/* What an XDisplay instance holds after the object header; no X library is
 * linked, so the display is an opaque pointer. */
struct XDisplayInstance {
    XUScriptObject object;
    XUBoolean isOpen;
    void *display;
};

template <size_t N> constexpr int32_t rowCount(const XUScriptFunction (&)[N])
{
    return static_cast<int32_t>(N);
}

XUStatus xwinpkgUnavailable(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    return XU_NOTSUPPORTED;
}

XUScriptFunction x11Statics[] = {
    {u"openDisplay", u"(lxuscript.lang.String;)lxwin.XDisplay;", xwinpkgUnavailable},
};

XUScriptFunction displayMethods[] = {
    {XUScriptDestructorName, u"()v", xwinpkgUnavailable},
    {u"close", u"()v", xwinpkgUnavailable},
};

XUScriptClassNativeMember x11Members[] = {
    C_LAST_VARIABLE,
};

XUScriptClassNativeMember displayMembers[] = {
    {u"XUBoolean", u"isOpen", C_NATIVE, nullptr},
    {u"Display *", u"display", C_NATIVE, nullptr},
    C_LAST_VARIABLE,
};

XUScriptClass x11Class = {
    u"X11",                                       /* name */
    nullptr,                                      /* superClass */
    nullptr,                                      /* publicMembers */
    0,                                            /* publicMemberCount */
    nullptr,                                      /* methods */
    0,                                            /* methodCount */
    x11Statics,                                   /* staticFunctions */
    rowCount(x11Statics),                         /* staticFunctionCount */
    nullptr,                                      /* staticConstants */
    0,                                            /* staticConstantCount */
    static_cast<int32_t>(sizeof(XUScriptObject)), /* instanceSize */
    u"XUScriptObject",                            /* instanceStructureName */
    x11Members,                                   /* instanceMemberDeclarations */
};

XUScriptClass displayClass = {
    u"XDisplay",                                    /* name */
    nullptr,                                        /* superClass */
    nullptr,                                        /* publicMembers */
    0,                                              /* publicMemberCount */
    displayMethods,                                 /* methods */
    rowCount(displayMethods),                       /* methodCount */
    nullptr,                                        /* staticFunctions */
    0,                                              /* staticFunctionCount */
    nullptr,                                        /* staticConstants */
    0,                                              /* staticConstantCount */
    static_cast<int32_t>(sizeof(XDisplayInstance)), /* instanceSize: room for the members */
    u"XDisplay",                                    /* instanceStructureName */
    displayMembers,                                 /* instanceMemberDeclarations */
};

constexpr size_t kClassSlots = 3; /* X11, XDisplay, NULL */

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

XUStatus xwinpkgDestroy(void *extension);

const XUExtDescriptor descriptor = {
    "xwinpkg", sizeof(XUScriptPackageExtension), getVersion, xwinpkgDestroy, nullptr, 0,
};

XUStatus xwinpkgDestroy(void *extension) { return xuExtRelease(extension, &descriptor); }

void xwinpkgReleasePackage(XUScriptContext *packageContext, XUScriptPackage *package)
{
    if (packageContext == nullptr || package == nullptr)
        return;
    XUPoolh pool = packageContext->pool;
    xumRelease(pool, package->classes);
    xumRelease(pool, package);
}

XUScriptPackage *xwinpkgGetDefinition(XUScriptHandle scriptHandle)
{
    if (scriptHandle == nullptr || scriptHandle->cEngine.engineData == nullptr)
        return nullptr;
    XUScriptContext *packageContext = xuScriptGetPackageContext(scriptHandle);
    if (packageContext == nullptr)
        return nullptr;
    XUPoolh pool = packageContext->pool;
    auto **classes =
        static_cast<XUScriptClass **>(xumAlloc(pool, kClassSlots * sizeof(XUScriptClass *), 0));
    if (classes == nullptr)
        return nullptr;
    auto *package =
        static_cast<XUScriptPackage *>(xumAlloc(pool, sizeof(XUScriptPackage), XU_MEM_ZERO));
    if (package == nullptr) {
        xumRelease(pool, classes);
        return nullptr;
    }
    *package = XUScriptPackage{}; /* zeroed whatever the pool does with the flag */
    classes[0] = &x11Class;
    classes[1] = &displayClass;
    classes[2] = nullptr;
    package->name = u"xwin";
    package->classes = classes;
    package->releasePackage = xwinpkgReleasePackage;
    return package;
}

} // namespace

/* The factory. The journal is not used: a failure gives NULL silently. */
extern "C" __attribute__((visibility("default"))) XUExtensionh xwinpkg(XUHndlp handle,
                                                                       XUJnlh journal)
{
    auto *extension =
        static_cast<XUScriptPackageExtension *>(xuExtCreate(handle, nullptr, &descriptor));
    if (extension == nullptr)
        return nullptr;
    extension->functions.getDefinition = xwinpkgGetDefinition;
    return extension;
}
