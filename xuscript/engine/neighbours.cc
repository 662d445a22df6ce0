/*
 * neighbours.cc - what the engine needs of the code generator before it
 * exists in full: the operations both engine tables share, the code
 * generator's context slots, the local package name of a module path and
 * the release of the generator's shared counted records. The Java
 * dialect's table is in classes/jni, the process list in classes/system.
 */
#include "engine.h"
#include "objects.h"
#include "gvnothrow.hh"

#include <string>
#include <vector>

#include "gvmisc.h"

/* ------------------------------------------------ shared method bodies */

namespace {

/* The own fields of an instance, after its header, as 8-byte words. */
cVal *ownFields(XUScriptObject *object) { return reinterpret_cast<cVal *>(object + 1); }

} // namespace

extern "C" XUStatus firstFieldGetter(XUScriptContext *, XUScriptObject *object, cVal *, int,
                                     cVal *returnValue)
{
    if (object == nullptr)
        return SCRIPT_CALL_NULLOBJECT;
    if (returnValue != nullptr)
        *returnValue = ownFields(object)[0];
    return XU_OK;
}

extern "C" XUStatus firstFieldRelease(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                                      cVal *)
{
    if (object == nullptr)
        return SCRIPT_CALL_NULLOBJECT;
    XUScriptObject *held = ownFields(object)[0].objectValue;
    if (held != nullptr) {
        ownFields(object)[0].objectValue = nullptr;
        releaseObject(context, held);
    }
    return XU_OK;
}

extern "C" XUStatus thirdFieldGetter(XUScriptContext *, XUScriptObject *object, cVal *, int,
                                     cVal *returnValue)
{
    if (object == nullptr)
        return SCRIPT_CALL_NULLOBJECT;
    if (returnValue != nullptr)
        *returnValue = ownFields(object)[2];
    return XU_OK;
}

/* --------------------------------------------------- engine table pieces */

extern "C" void engineNoOp(XUScriptEngine *, XUPoolh) {}

extern "C" XUStatus unsupportedOperation(void) { return XU_ARGERROR; }

extern "C" XUScriptObject *referenceObject(XUScriptObject *object) { return object; }

extern "C" void clearValue(cVal *cell)
{
    if (cell != nullptr)
        cell->uintValue = 0;
}

extern "C" void setTrueValue(cVal *cell)
{
    if (cell != nullptr)
        cell->boolValue = TRUE;
}

namespace {

struct SharedRecord {
    XUPoolh pool;           /* word 0: freed to */
    void *object;           /* word 1: released through its generic header */
    volatile int64_t count; /* word 2 */
    void *reserved[2];      /* words 3, 4 */
    XUString *text;         /* word 5 */
};

} // namespace

extern "C" void engineReleaseSharedRecord(void *record)
{
    auto *shared = static_cast<SharedRecord *>(record);
    if (shared == nullptr)
        return;
    if (gvAtomicAdd(&shared->count, -1) > 0)
        return;
    if (shared->text != nullptr && shared->text->hdr.release != nullptr)
        shared->text->hdr.release(shared->text);
    if (shared->object != nullptr)
        xuObjectDestroy(shared->object);
    if (shared->pool != nullptr)
        xumRelease(shared->pool, shared);
}

namespace {

/* The name localPackageNameForPath gives, built in standard strings: may
 * throw for want of memory. */
std::u16string packageNameOf(const XUString *path, XUChar separator, XUBoolean underscore)
{
    std::vector<std::u16string> parts;
    std::u16string current;
    for (XUStrSize i = 0; i < path->len; ++i) {
        if (path->stg[i] == u'/') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(path->stg[i]);
        }
    }
    parts.push_back(current);
    if (!parts.empty() && !parts.front().empty())
        parts.erase(parts.begin());

    std::u16string result;
    if (!parts.empty()) {
        const std::u16string &file = parts.back();
        size_t dot = file.find(u'.');
        if (dot == std::u16string::npos) {
            result = file;
        } else {
            result = file.substr(dot + 1);
            if (dot != 0) {
                if (!result.empty())
                    result.push_back(separator);
                result += file.substr(0, dot);
            }
        }
        for (size_t i = parts.size() - 1; i-- > 0;) {
            if (parts[i].empty())
                continue;
            result.push_back(separator);
            result += parts[i];
        }
        if (!result.empty()) {
            result.push_back(separator);
            result += u"local";
        }
    }
    if (result.empty())
        result = underscore ? u"root_local" : u"root.local";
    return result;
}

} // namespace

/* The path's folders and file name, read backwards: /opt/app/main.xs gives
 * xs.main.app.opt.local; a relative path loses its first folder; a path that
 * yields no name gives root.local ("_" in place of "." with the flag). */
extern "C" XUStatus localPackageNameForPath(XUScriptHandle scriptHandle, XUString *path,
                                           XUBoolean underscore, XUString **name)
{
    if (scriptHandle == nullptr || path == nullptr || name == nullptr ||
        scriptHandle->xustring == nullptr)
        return XU_ARGERROR;
    const XUChar separator = underscore ? u'_' : u'.';
    std::u16string result;
    XUStatus status = gvNoThrow([&] { result = packageNameOf(path, separator, underscore); });
    if (status != XU_OK)
        return status;

    auto *xustring = static_cast<XUStringHandle>(scriptHandle->xustring);
    XUPoolh pool = path->pool != nullptr ? path->pool : scriptHandle->extensionPool;
    XUString *made = xustring->stringCreate(xustring, pool, result.data(),
                                            static_cast<XUStrSize>(result.size()), TRUE);
    if (made == nullptr)
        return XU_NOMEM;
    *name = made;
    return XU_OK;
}
