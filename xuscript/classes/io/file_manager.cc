/*
 * file_manager.cc - the FileManager class of xuscript.lang: Files for
 * paths, directory listings and path entries, directory creation and
 * deletion through the context's file engine. The engine's import statement
 * reaches files through defaultManager and fileAtPath.
 *
 * delete of a directory empties its tree and leaves the directories. It
 * descends only into children the listing marks as directories; the file
 * engine never marks a symbolic link so, and the link itself is removed, so
 * a deletion never reaches outside the tree.
 */
#include "io_classes.h"
#include "io_engine.h"
#include "gvnothrow.hh"

#include <string>

namespace {

using namespace xuscio;
using xusclang::isA;
using xusclang::languageOf;

// Implements the script-callable methods of a file manager object that keeps no fields of its own.
// The tables near the end bind each script name and signature to a native function, and the class
// record gathers the tables. Listing and path lookup turn what the file engine reports into
// autoreleased DirectoryEntry objects. Deletion calls those two methods back through the manager
// object, by name, then walks the tree with two functions that call each other. Misuse and
// exhausted memory come back as statuses, while a deletion or directory creation that the engine
// refuses shows as FALSE.
constexpr XUChar kFileManagerSignature[] = u"()lxuscript.lang.FileManager;";

/* A String argument, or NULL when the argument is none or no String. */
XUScriptObject *stringArgument(XUScriptContext *context, cVal *args, int numargs)
{
    if (args == nullptr || numargs < 1 || !isA(context, args[0].objectValue, XUSC_CLASS_STRING))
        return nullptr;
    return args[0].objectValue;
}

/* fileAtPath(path): a new File of the class "File" resolves to in the
 * context's packages, autoreleased. */
XUStatus managerFileAtPath(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                           cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUString name{};
    // The 4 is the number of units in the literal, without its terminator, and has to change along
    // with it.
    context->xustring->stringInitStatic(static_cast<XUExtensionh>(context->xustring), &name,
                                        context->pool, u"File", 4);
    XUScriptClass *fileClass = nullptr;
    XUStatus status = resolveClassname(context->env, context, &name, &fileClass, nullptr);
    if (status != XU_OK)
        return status;
    // Resolving can succeed and still leave no class, so that case gets a status of its own before
    // newObject needs the class.
    if (fileClass == nullptr)
        return XU_FAILED;
    XUScriptObject *file = newObject(context, fileClass, args, numargs,
                                     u"(lxuscript.lang.String;)v", TRUE, &status);
    if (result != nullptr)
        result->objectValue = file;
    // A missing object under an OK status is reported as XU_NOMEM; any other status passes through
    // as it is.
    return file == nullptr && status == XU_OK ? XU_NOMEM : status;
}

/* directoryContents(path): one DirectoryEntry per engine entry, in the
 * engine's order; a path that cannot be listed gives an empty array. */
XUStatus managerDirectoryContents(XUScriptContext *context, XUScriptObject *, cVal *args,
                                  int numargs, cVal *result)
{
    XUScriptObject *pathString = stringArgument(context, args, numargs);
    PathText path = pathOf(pathString);
    XUExtensionh engine = fileEngine(context);
    XUScriptLanguagePackage *lang = languageOf(context);
    // pathOf gives an empty text for NULL, so a missing argument, one that is no String and an
    // empty String all end here.
    if (path.text == nullptr || path.units == 0 || engine == nullptr || lang == nullptr)
        return XU_ARGERROR;
    if (result != nullptr)
        result->objectValue = nullptr;
    /* One trailing separator is left out; a root "/" stays. */
    if (path.units > 1 && (path.text[path.units - 1] == u'/' || path.text[path.units - 1] == u'\\'))
        --path.units;

    uint64_t count = 0;
    // Starts as a failure, so a NULL listing counts as a path that cannot be listed unless the
    // engine reports otherwise.
    XUStatus listStatus = XU_FAILED;
    XUIoeListing *listing = ioeListDirectory(engine, path.text, path.units, &count, &listStatus);
    // Only exhausted memory is an error here. With any other failure the NULL listing goes on and
    // yields the empty array.
    if (listing == nullptr && listStatus == XU_NOMEM)
        return XU_NOMEM;
    XUStatus status = XU_OK;
    XUScriptObject *array = lang->newObjArray(context, listing != nullptr ? count : 0, &status);
    if (array == nullptr) {
        if (listing != nullptr)
            ioeReleaseListing(engine, listing);
        return status != XU_OK ? status : XU_NOMEM;
    }
    if (listing != nullptr) {
        while (XUIoeEntry *item = ioeNextEntry(engine, listing)) {
            const XUIoeEntryRecord *record = item->record;
            XUScriptObject *name = lang->stringFromText(
                context, record->name, static_cast<XUStrSize>(record->nameUnits), &status);
            if (name == nullptr) {
                ioeReleaseEntry(engine, listing, item);
                status = XU_NOMEM;
                break;
            }
            // The creation time goes before the modification time; both are doubles, so the
            // compiler would not notice a swap. Kind 1 alone becomes a directory, and
            // deleteEntries later relies on that mark to decide whether to descend.
            XUScriptObject *entry =
                directoryEntryCreate(context, name, record->size, record->createTime,
                                     record->modTime, record->kind == 1 ? TRUE : FALSE, &status);
            // The record belongs to the item, so the item may go only after the name, size, times
            // and kind have been read from it.
            ioeReleaseEntry(engine, listing, item);
            // The entry retains the name itself, so the reference made here is given up whether or
            // not the entry was created.
            releaseObject(context, name);
            if (entry == nullptr) {
                if (status == XU_OK)
                    status = XU_NOMEM;
                break;
            }
            status = lang->arrayAddObj(context, array, entry);
            releaseObject(context, entry);
            if (status != XU_OK)
                break;
        }
        ioeReleaseListing(engine, listing);
    }
    // A failure part way drops the whole array; the caller gets a status and never a shortened
    // listing.
    if (status != XU_OK) {
        releaseObject(context, array);
        return status;
    }
    autorelObject(context, array);
    if (result != nullptr)
        result->objectValue = array;
    return XU_OK;
}

/* entryForPath(path): the path's entry, named by its last "/" part; NULL
 * when the engine cannot describe the path. */
XUStatus managerEntryForPath(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                             cVal *result)
{
    XUScriptObject *pathString = stringArgument(context, args, numargs);
    if (pathString == nullptr)
        return XU_ARGERROR;
    if (result != nullptr)
        result->objectValue = nullptr;
    PathText path = pathOf(pathString);
    uint64_t isDir = 0, size = 0;
    double modTime = 0.0, createTime = 0.0;
    {
        PathAttributes attributes(context, path);
        /* Memory running out says nothing about the path. */
        if (attributes.status() == XU_NOMEM)
            return XU_NOMEM;
        // An empty path or a context without a file engine also ends here, because PathAttributes
        // reports both as a status: the answer is NULL with XU_OK.
        if (attributes.status() != XU_OK)
            return XU_OK;
        // The kind is the one attribute that must be present; size and times fall back to 0.
        if (!attributes.value(u"ISDIR", &isDir))
            return XU_FAILED;
        // Only the lowest bit counts: 1 or 3 means directory, 0 or 2 does not. A directory's size
        // is not looked up.
        if ((isDir & 1) == 0 && !attributes.value(u"FILESIZE", &size))
            size = 0;
        if (!attributes.doubleValue(u"MODTIME", &modTime))
            modTime = 0.0;
        if (!attributes.doubleValue(u"CREATETIME", &createTime))
            createTime = 0.0;
    }
    bool directory = (isDir & 1) != 0;
    if (directory)
        size = 0;

    // Finds the last part of the path. For "/a/b/" end goes from 5 to 4 and start stops at 3,
    // which gives "b". A path without "/" is taken whole, and the root "/" gives an empty name. A
    // backslash does not separate parts here, although directoryContents drops a trailing one.
    size_t end = path.units;
    if (end > 1 && path.text[end - 1] == u'/')
        --end;
    size_t start = end;
    while (start > 0 && path.text[start - 1] != u'/')
        --start;
    XUStatus status = XU_OK;
    XUScriptObject *name = languageOf(context)->stringFromText(
        context, path.text + start, static_cast<XUStrSize>(end - start), &status);
    if (name == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    XUScriptObject *entry = directoryEntryCreate(context, name, size, createTime, modTime,
                                                 directory ? TRUE : FALSE, &status);
    releaseObject(context, name);
    if (entry == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    autorelObject(context, entry);
    if (result != nullptr)
        result->objectValue = entry;
    return XU_OK;
}

/* The engine's delete of one file (or link): 0 when it went. */
XUStatus deleteFile(XUScriptContext *context, const std::u16string &path)
{
    XUExtensionh engine = fileEngine(context);
    if (engine == nullptr)
        return XU_ARGERROR;
    return ioeDelete(engine, path.data(), path.size(), 0);
}

/* A call of one of the manager's own rows with a String of the path, so
 * that a subclass's override applies. */
XUStatus callWithPath(XUScriptContext *context, XUScriptObject *manager, const XUChar *method,
                      const XUChar *signature, const std::u16string &path, cVal *result)
{
    XUStatus status = XU_OK;
    XUScriptObject *string = languageOf(context)->stringFromText(
        context, path.data(), static_cast<XUStrSize>(path.size()), &status);
    if (string == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    cVal arg;
    arg.objectValue = string;
    status = findAndCall(context, method, signature, nullptr, manager, &arg, 1, result);
    // The String is needed only for the call, so it is released on success and failure alike.
    releaseObject(context, string);
    return status;
}

// Declared ahead because this function and deleteEntries call each other, one round for each
// directory depth.
XUStatus deleteLevel(XUScriptContext *context, XUScriptObject *manager, const std::u16string &dir);

/* Deletes what the listing of dir (ending in '/') holds, directories level
 * by level. The paths are built here: may throw for want of memory. */
XUStatus deleteEntries(XUScriptContext *context, XUScriptObject *manager, const std::u16string &dir)
{
    cVal listed;
    listed.objectValue = nullptr;
    XUStatus status =
        callWithPath(context, manager, u"directoryContents",
                     u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;", dir, &listed);
    // An override may succeed without giving an array; this check keeps the loop below from
    // reading through NULL.
    if (status == XU_OK && listed.objectValue == nullptr)
        status = XU_FAILED;
    if (status != XU_OK)
        return status;
    auto *array = reinterpret_cast<XUScriptObjectArray *>(listed.objectValue);
    // The first failure ends the loop: later children stay, and what was already deleted is not
    // restored. The array stays valid meanwhile because the AutoreleaseList of deleteLevel
    // outlives this call.
    for (XUScriptUnsigned i = 0; i < array->count && status == XU_OK; ++i) {
        XUScriptObject *child = static_cast<XUScriptObject **>(array->theArray)[i];
        if (child == nullptr)
            continue;
        cVal name;
        name.objectValue = nullptr;
        // The name must be the bare child name, since it is appended to dir: "/a/" and "b" give
        // "/a/b". Entries named by their full path, as PosixFile lists them, would not work here.
        status = findAndCall(context, u"name", u"()lxuscript.lang.String;", nullptr, child,
                             nullptr, 0, &name);
        if (status != XU_OK)
            break;
        if (!isA(context, name.objectValue, XUSC_CLASS_STRING)) {
            status = XU_FAILED;
            break;
        }
        PathText text = pathOf(name.objectValue);
        std::u16string childName(text.text != nullptr ? text.text : u"", text.units);
        // Following "." would list the same directory again without end, and ".." would climb to
        // the parent and delete there.
        if (childName == u"." || childName == u"..")
            continue;
        cVal isDirectory;
        isDirectory.uintValue = 0;
        status = findAndCall(context, u"isDirectory", u"()b", nullptr, child, nullptr, 0,
                             &isDirectory);
        if (status != XU_OK)
            break;
        if (isDirectory.boolValue != 0)
            status = deleteLevel(context, manager, dir + childName);
        else
            status = deleteFile(context, dir + childName);
    }
    return status;
}

/* Empties one directory level and the levels below it. Returns the first
 * failure; the objects of the level go with its AutoreleaseList. */
XUStatus deleteLevel(XUScriptContext *context, XUScriptObject *manager, const std::u16string &dir)
{
    XUStatus status = XU_OK;
    // The list is opened before the listing is made, so the objects of a finished level are freed
    // before its next sibling is visited. Memory then grows with the depth of the tree and not
    // with its total size.
    XUScriptObject *level = newAutorelease(context, &status);
    if (level == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // Joining paths can throw; turning that into a status here lets the release below run in every
    // case.
    status = gvNoThrow([&] {
        // Children are appended directly, so the separator has to be there: "/a" becomes "/a/",
        // and "/a/" is passed as it is.
        if (!dir.empty() && dir.back() == u'/')
            return deleteEntries(context, manager, dir);
        return deleteEntries(context, manager, dir + u'/');
    });
    releaseObject(context, level);
    return status;
}

XUStatus managerDelete(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                       cVal *result)
{
    XUScriptObject *pathString = stringArgument(context, args, numargs);
    if (pathString == nullptr)
        return XU_ARGERROR;
    if (result != nullptr)
        result->uintValue = 0;
    PathText text = pathOf(pathString);
    std::u16string path;
    XUStatus status =
        gvNoThrow([&] { path.assign(text.text != nullptr ? text.text : u"", text.units); });
    if (status != XU_OK)
        return status;

    cVal found;
    found.objectValue = nullptr;
    // Called by name on the manager object, so a subclass that overrides entryForPath also decides
    // what delete sees. A failure of this lookup is returned as the call's status, not as FALSE.
    status = findAndCall(context, u"entryForPath",
                                  u"(lxuscript.lang.String;)lxuscript.lang.DirectoryEntry;",
                                  nullptr, object, args, 1, &found);
    if (status != XU_OK)
        return status;
    // A path without an entry keeps this value, so deleting something that does not exist answers
    // TRUE.
    bool ok = true;
    if (found.objectValue != nullptr) {
        cVal isDirectory;
        isDirectory.uintValue = 0;
        status = findAndCall(context, u"isDirectory", u"()b", nullptr, found.objectValue, nullptr,
                             0, &isDirectory);
        if (status != XU_OK)
            return status;
        // With files "/a/x" and "/a/b/y", deleting "/a" removes x and y, keeps the directories
        // "/a" and "/a/b", and answers TRUE.
        status = isDirectory.boolValue != 0 ? deleteLevel(context, object, path)
                                            : deleteFile(context, path);
        /* Any failure answers FALSE; memory running out is the call's own. */
        if (status == XU_NOMEM)
            return status;
        ok = status == XU_OK;
    }
    if (result != nullptr)
        result->boolValue = ok ? 1 : 0;
    return XU_OK;
}

XUStatus managerCreateDirectory(XUScriptContext *context, XUScriptObject *, cVal *args,
                                int numargs, cVal *result)
{
    XUScriptObject *pathString = stringArgument(context, args, numargs);
    XUExtensionh engine = fileEngine(context);
    if (pathString == nullptr || engine == nullptr)
        return XU_ARGERROR;
    PathText path = pathOf(pathString);
    // An empty path never reaches the engine and answers FALSE, as does every failure the engine
    // reports.
    bool made = path.units > 0 && ioeCreateDirectory(engine, path.text, path.units) == XU_OK;
    if (result != nullptr) {
        // The wide member is cleared first so that no old bits remain beside the boolean.
        result->uintValue = 0;
        result->boolValue = made ? 1 : 0;
    }
    return XU_OK;
}

// Declared ahead to break a circle: the class table needs this function, the class record needs
// the table, and the function's body needs the class record.
XUStatus managerDefault(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *result);

// The delete code looks up directoryContents and entryForPath by these exact names and signatures,
// so a change to either row must be made in those calls too.
XUScriptFunction gMethods[] = {
    {u"fileAtPath", u"(lxuscript.lang.String;)lxuscript.lang.File;", managerFileAtPath},
    {u"directoryContents", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;",
     managerDirectoryContents},
    {u"entryForPath", u"(lxuscript.lang.String;)lxuscript.lang.DirectoryEntry;",
     managerEntryForPath},
    {u"delete", u"(lxuscript.lang.String;)b", managerDelete},
    {u"createDirectory", u"(lxuscript.lang.String;)b", managerCreateDirectory},
};

XUScriptFunction gClassMethods[] = {
    {u"defaultManager", kFileManagerSignature, managerDefault},
};

// No count is passed for this table, unlike the method tables; the row of nulls marks its end.
XUScriptClassNativeMember gMembers[] = {
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// Defined outside the unnamed namespace so that other files can link to it. The instance size is
// that of a plain XUScriptObject; a field added to the class would need a larger size here and a
// row in gMembers.
XUScriptClass fileManagerClass = {u"FileManager",
                                  nullptr,
                                  nullptr,
                                  0,
                                  gMethods,
                                  XUSC_ROW_COUNT(gMethods),
                                  gClassMethods,
                                  XUSC_ROW_COUNT(gClassMethods),
                                  nullptr,
                                  0,
                                  static_cast<int32_t>(sizeof(XUScriptObject)),
                                  u"XUScriptFileManager",
                                  gMembers};

namespace {

/* defaultManager(): a new FileManager, autoreleased. */
XUStatus managerDefault(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *result)
{
    XUStatus status = XU_OK;
    XUScriptObject *manager =
        newObject(context, &fileManagerClass, nullptr, 0, u"()v", TRUE, &status);
    // On failure this stores NULL, so the caller does not keep an old value.
    if (result != nullptr)
        result->objectValue = manager;
    return manager == nullptr && status == XU_OK ? XU_NOMEM : status;
}

} // namespace
