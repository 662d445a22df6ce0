/*
 * directory_entry.cc - the DirectoryEntry class of xuscript.lang: the small
 * value object that listings and path lookups hand out (name, size, times,
 * directory flag).
 */
#include "io_classes.h"
#include "objects.h"

#include "../lang/lang_util.h"

namespace {

using xusclang::isA;

// The cast is unchecked; the methods below count on being called with a DirectoryEntry instance.
XUScriptDirectoryEntry *asEntry(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptDirectoryEntry *>(object);
}

/* "{create}" (name, size, creation time, modification time, directory) */
XUStatus entryCreate(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *)
{
    // Both argument checks come before the first store, so a refused call leaves the entry as it
    // was.
    if (args == nullptr || numargs < 5)
        return XU_ARGERROR;
    XUScriptObject *name = args[0].objectValue;
    // A null name is allowed and kept as null; an object that is not a String is refused.
    if (name != nullptr && !isA(context, name, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUScriptDirectoryEntry *entry = asEntry(object);
    // The entry shares the caller's String instead of copying it. This reference is the one
    // entryDestroy gives back.
    retainObject(name);
    entry->name = reinterpret_cast<XUScriptString *>(name);
    entry->size = args[1].uintValue;
    // Creation time comes before modification time in the arguments, the reverse of their order in
    // gMembers. Both are doubles, so a swap would go unnoticed.
    entry->createTime = args[2].doubleValue;
    entry->modTime = args[3].doubleValue;
    // Any non-zero argument is stored as exactly TRUE.
    entry->isDirectory = args[4].boolValue != 0 ? TRUE : FALSE;
    return XU_OK;
}

XUStatus entryDestroy(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptDirectoryEntry *entry = asEntry(object);
    if (entry->name != nullptr)
        releaseObject(context, &entry->name->object);
    // Clearing the pointer keeps a second run from releasing the name again.
    entry->name = nullptr;
    return XU_OK;
}

XUStatus entryName(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptDirectoryEntry *entry = asEntry(object);
    // An entry without a name answers null with XU_OK, so callers must be ready for a null String.
    if (entry->name == nullptr) {
        if (result != nullptr)
            result->objectValue = nullptr;
        return XU_OK;
    }
    const XUString *text = xusclang::textOf(&entry->name->object);
    // The result is made from the text and its length; the entry's own reference is not handed
    // over.
    return xusclang::stringResult(context, text->stg, static_cast<size_t>(text->len), result);
}

XUStatus entrySize(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    // A caller may pass no result cell; the call then succeeds without storing anything.
    if (result != nullptr)
        result->uintValue = asEntry(object)->size;
    return XU_OK;
}

XUStatus entryModTime(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result != nullptr)
        result->doubleValue = asEntry(object)->modTime;
    return XU_OK;
}

XUStatus entryCreateTime(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result != nullptr)
        result->doubleValue = asEntry(object)->createTime;
    return XU_OK;
}

XUStatus entryIsDirectory(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result != nullptr) {
        // The full cell is cleared before the boolean is set, so no old bytes remain next to it.
        result->uintValue = 0;
        result->boolValue = asEntry(object)->isDirectory != FALSE;
    }
    return XU_OK;
}

// The constructor row and directoryEntryCreate both use this one signature, which keeps them in
// step. Its parts follow the arguments of entryCreate: the name String, u for the size, d for each
// of the two times and b for the directory flag.
#define XUSC_ENTRY_CONSTRUCTOR u"(lxuscript.lang.String;uddb)v"

XUScriptFunction gMethods[] = {
    {XUScriptDestructorName, u"()v", entryDestroy},
    {u"name", u"()lxuscript.lang.String;", entryName},
    {u"size", u"()u", entrySize},
    {u"modTime", u"()d", entryModTime},
    {u"createTime", u"()d", entryCreateTime},
    {u"isDirectory", u"()b", entryIsDirectory},
};

// The constructor is listed among the class methods, apart from the destructor, which is an
// instance method.
XUScriptFunction gClassMethods[] = {
    {XUScriptConstructorName, XUSC_ENTRY_CONSTRUCTOR, entryCreate},
};

// The record carries no count for this list, so the null row has to end it. Only name is declared
// as an object, with its class.
XUScriptClassNativeMember gMembers[] = {
    {u"XUScriptString *", u"name", C_OBJECT, u"xuscript.lang.String"},
    {u"XUIOSize", u"size", C_NATIVE, nullptr},
    {u"XUScriptDouble", u"modTime", C_DOUBLE, nullptr},
    {u"XUScriptDouble", u"createTime", C_DOUBLE, nullptr},
    {u"XUBoolean", u"isDirectory", C_BOOLEAN, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass directoryEntryClass = {u"DirectoryEntry",
                                     nullptr,
                                     nullptr,
                                     0,
                                     gMethods,
                                     XUSC_ROW_COUNT(gMethods),
                                     gClassMethods,
                                     XUSC_ROW_COUNT(gClassMethods),
                                     nullptr,
                                     0,
                                     static_cast<int32_t>(sizeof(XUScriptDirectoryEntry)),
                                     u"XUScriptDirectoryEntry",
                                     gMembers};

// Creates an entry from native code by the same path as a script: the values are packed into cells
// and newObject is given the constructor's signature, so entryCreate does the checks and takes its
// own reference to name. The caller's reference to name is not used up.
extern "C" XUScriptObject *directoryEntryCreate(XUScriptContext *context, XUScriptObject *name,
                                                uint64_t size, double createTime, double modTime,
                                                XUBoolean isDirectory, XUStatus *status)
{
    cVal args[5];
    // The cells must follow the order entryCreate reads them in, with creation time third and
    // modification time fourth.
    args[0].objectValue = name;
    args[1].uintValue = size;
    args[2].doubleValue = createTime;
    args[3].doubleValue = modTime;
    // args is not initialised, so the last cell is cleared before its boolean is set.
    args[4].uintValue = 0;
    args[4].boolValue = isDirectory != FALSE;
    return newObject(context, &directoryEntryClass, args, 5, XUSC_ENTRY_CONSTRUCTOR, FALSE, status);
}
