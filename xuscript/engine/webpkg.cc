/*
 * webpkg.cc - the package record of xuscript.web, registered at engine start,
 * and its one class record HTMLDocument (rows come with its class file).
 */
#include "engine.h"

namespace {

constexpr XUChar kWebPackageName[] = u"xuscript.web";
constexpr int kWebClassSlots = 2; /* HTMLDocument, then the NULL end */

/* HTMLDocument's instance: its text as written, the same upper-cased, and
 * the encoding data() writes. */
struct HTMLDocumentInstance {
    XUScriptObject object;
    XUString *html;
    XUString *upperCaseHtml;
    NLScei encoding;
};

XUScriptClassNativeMember htmlDocumentMembers[] = {
    {u"XUString *", u"html", C_NATIVE, nullptr},
    {u"XUString *", u"upperCaseHtml", C_NATIVE, nullptr},
    {u"NLScei", u"encoding", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

XUPoolh packageContextPool(XUScriptHandle scriptHandle)
{
    if (scriptHandle == nullptr || scriptHandle->cEngine.engineData == nullptr ||
        scriptHandle->cEngine.engineData->packageContext == nullptr)
        return nullptr;
    return scriptHandle->cEngine.engineData->packageContext->pool;
}

} // namespace

XUScriptClass htmlDocumentClass = {
    u"HTMLDocument", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
    static_cast<int32_t>(sizeof(HTMLDocumentInstance)), u"HTMLDocument", htmlDocumentMembers,
};

extern "C" XUScriptPackage *webPackageCreate(XUScriptHandle scriptHandle, XUStatus *status)
{
    XUStatus local = XU_OK;
    XUStatus *st = status != nullptr ? status : &local;
    XUPoolh pool = packageContextPool(scriptHandle);
    if (pool == nullptr) {
        *st = XU_ARGERROR;
        return nullptr;
    }
    auto *package = static_cast<XUScriptPackage *>(xumAlloc(pool, sizeof(XUScriptPackage), XU_MEM_ZERO));
    if (package == nullptr) {
        *st = XU_NOMEM;
        return nullptr;
    }
    auto **classes = static_cast<XUScriptClass **>(
        xumAlloc(pool, kWebClassSlots * sizeof(XUScriptClass *), XU_MEM_ZERO));
    if (classes == nullptr) {
        xumRelease(pool, package);
        *st = XU_NOMEM;
        return nullptr;
    }
    classes[0] = &htmlDocumentClass;
    classes[1] = nullptr;
    package->name = kWebPackageName;
    package->classes = classes;
    package->releasePackage = webPackageRelease;
    *st = XU_OK;
    return package;
}

extern "C" void webPackageRelease(XUScriptContext *packageContext, XUScriptPackage *package)
{
    if (packageContext == nullptr || package == nullptr)
        return;
    if (package->classes != nullptr)
        xumRelease(packageContext->pool, package->classes);
    xumRelease(packageContext->pool, package);
}
