/*
 * file.cc - the File class of xuscript.lang: byte and text access to one
 * file through the context's file engine. The language package builds the
 * class record at start from the rows here. Most transfer failures leave
 * the method's status at XU_OK and keep the detail in lastResult, which the
 * import statement and scripts read through result().
 */
#include "io_engine.h"

#include <algorithm>

namespace {

using namespace xuscio;
using xusclang::isA;
using xusclang::languageOf;

XUScriptFile *asFile(XUScriptObject *object) { return reinterpret_cast<XUScriptFile *>(object); }
XUScriptData *asData(XUScriptObject *object) { return reinterpret_cast<XUScriptData *>(object); }
XUIoeFile *handleOf(XUScriptFile *file) { return static_cast<XUIoeFile *>(file->theFile); }

void closeHandle(XUScriptFile *file)
{
    if (file->theFile != nullptr)
        ioeClose(handleOf(file));
    file->theFile = nullptr;
}

/* A new Data of count bytes from the context pool, not yet autoreleased. */
XUScriptData *newData(XUScriptContext *context, size_t count, XUStatus *status)
{
    XUScriptObject *data = dataWithBytes(context, nullptr, count, TRUE, status);
    if (data == nullptr && *status == XU_OK)
        *status = XU_NOMEM;
    return data != nullptr ? asData(data) : nullptr;
}

/* Reads up to count bytes into bytes in pieces: XU_OK when all came, the
 * end-of-file status when the file ended first, or the failing status;
 * *done holds the bytes delivered either way. */
XUStatus readPieces(XUIoeFile *handle, uint8_t *bytes, size_t count, size_t *done)
{
    engineSyncSystemOutput(xuKernel); /* the file may be standard input */
    *done = 0;
    while (*done < count) {
        size_t n = std::min(kPiece, count - *done);
        void *at = bytes + *done;
        XUStatus status = ioeRead(handle, &at, &n, 0, 0, nullptr);
        *done += n;
        if (status != XU_OK)
            return status;
        if (n == 0)
            return IOE_EOF; /* nothing came and nothing was said: no endless loop */
    }
    return XU_OK;
}

/* The file's size from the "FILESIZE" attribute of its path. */
XUStatus sizeOf(XUScriptContext *context, XUScriptFile *file, uint64_t *size)
{
    PathAttributes attributes(context, pathOf(&file->path->object));
    if (attributes.status() != XU_OK)
        return attributes.status();
    return attributes.value(u"FILESIZE", size) ? XU_OK : kNoSizeAttribute;
}

/* ------------------------------------------------------------- rows */

/* "{create}" (path): a private copy of the path; the file system is not
 * touched until open. */
XUStatus fileCreate(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                    cVal *)
{
    if (args == nullptr || numargs < 1 || !isA(context, args[0].objectValue, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr || lang->createString == nullptr)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObject *copy =
        lang->createString(context, xusclang::textOf(args[0].objectValue), &status);
    if (copy == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    XUScriptFile *file = asFile(object);
    file->path = reinterpret_cast<XUScriptString *>(copy);
    file->theFile = nullptr;
    file->lastResult = XU_OK;
    return XU_OK;
}

XUStatus fileDestroy(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptFile *file = asFile(object);
    closeHandle(file);
    if (file->path != nullptr)
        releaseObject(context, &file->path->object);
    file->path = nullptr;
    return XU_OK;
}

/* The status widened with its sign, as every status in a u value. */
XUStatus fileResult(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result != nullptr)
        result->intValue = asFile(object)->lastResult;
    return XU_OK;
}

XUStatus fileOpen(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    static const uint32_t kAccess[] = {IOE_ACCESS_READ, IOE_ACCESS_READWRITE, IOE_ACCESS_WRITE,
                                       IOE_ACCESS_APPEND};
    uint64_t mode = args[0].uintValue;
    if (mode > 3)
        return XU_ARGERROR;
    XUScriptFile *file = asFile(object);
    XUExtensionh engine = fileEngine(context);
    PathText path = pathOf(file->path != nullptr ? &file->path->object : nullptr);
    if (engine == nullptr || path.text == nullptr)
        return XU_ARGERROR;
    /* A second open replaces the first handle rather than leak it. */
    closeHandle(file);
    XUIoeOpenBlock block;
    ioeOpenBlockInit(&block, kAccess[mode], kPiece);
    XUStatus status = XU_FAILED;
    XUIoeFile *handle = ioeOpen(engine, path.text, path.units, &block, 0, nullptr,
                                "xuscript file", &status, nullptr);
    if (handle == nullptr && status == XU_OK)
        status = XU_FAILED;
    file->theFile = handle;
    file->lastResult = status;
    return XU_OK;
}

XUStatus fileIsOpen(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result != nullptr) {
        result->uintValue = 0;
        result->boolValue = asFile(object)->theFile != nullptr;
    }
    return XU_OK;
}

/* read(): the whole file, sized by its "FILESIZE". */
XUStatus fileReadAll(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptFile *file = asFile(object);
    if (file->theFile == nullptr)
        return XU_ARGERROR;
    if (result != nullptr)
        result->objectValue = nullptr;
    uint64_t size = 0;
    XUStatus status = sizeOf(context, file, &size);
    if (status != XU_OK) {
        file->lastResult = status;
        return status;
    }
    XUScriptData *data = newData(context, static_cast<size_t>(size), &status);
    if (data == nullptr) {
        file->lastResult = status;
        return status;
    }
    autorelObject(context, &data->object);
    size_t done = 0;
    status = readPieces(handleOf(file), static_cast<uint8_t *>(data->data),
                        static_cast<size_t>(size), &done);
    file->lastResult = status;
    if (status == XU_OK && result != nullptr)
        result->objectValue = &data->object;
    return XU_OK;
}

/* read(n): up to n bytes; a short read shrinks the Data's length. */
XUStatus fileReadCount(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                       cVal *result)
{
    XUScriptFile *file = asFile(object);
    if (file->theFile == nullptr || args == nullptr || numargs < 1)
        return XU_ARGERROR;
    if (result != nullptr)
        result->objectValue = nullptr;
    uint64_t wanted = args[0].uintValue;
    if (wanted == 0) {
        file->lastResult = XU_OK;
        return XU_OK;
    }
    XUStatus status = XU_OK;
    XUScriptData *data = newData(context, static_cast<size_t>(wanted), &status);
    if (data == nullptr) {
        file->lastResult = status;
        return status;
    }
    size_t done = 0;
    status = readPieces(handleOf(file), static_cast<uint8_t *>(data->data),
                        static_cast<size_t>(wanted), &done);
    if (status == XU_OK || (status == IOE_EOF && done > 0)) {
        file->lastResult = XU_OK;
        data->length = done;
        autorelObject(context, &data->object);
        if (result != nullptr)
            result->objectValue = &data->object;
        return XU_OK;
    }
    releaseObject(context, &data->object);
    file->lastResult = status;
    return XU_OK;
}

/* read(data, offset, count): into a Data; the count read, or 0 and the
 * status, which is also returned (end of file included). */
XUStatus fileReadInto(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                      cVal *result)
{
    XUScriptFile *file = asFile(object);
    if (file->theFile == nullptr || args == nullptr || numargs < 3 ||
        !isA(context, args[0].objectValue, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    XUScriptData *data = asData(args[0].objectValue);
    uint64_t offset = args[1].uintValue;
    uint64_t count = args[2].uintValue;
    if (offset > data->length || count > data->length - offset)
        return XU_ARGERROR;
    if (result != nullptr)
        result->uintValue = 0;
    if (count == 0) {
        file->lastResult = XU_OK;
        return XU_OK;
    }
    size_t done = 0;
    XUStatus status = readPieces(handleOf(file), static_cast<uint8_t *>(data->data) + offset,
                                 static_cast<size_t>(count), &done);
    if (status == XU_OK || (status == IOE_EOF && done > 0)) {
        file->lastResult = XU_OK;
        if (result != nullptr)
            result->uintValue = done;
        return XU_OK;
    }
    file->lastResult = status;
    return status;
}

/* write(data): every byte in pieces; a failing piece gives the bytes
 * written before it, and its status. */
XUStatus fileWriteData(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                       cVal *result)
{
    XUScriptFile *file = asFile(object);
    if (file->theFile == nullptr || args == nullptr || numargs < 1 ||
        !isA(context, args[0].objectValue, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    XUScriptData *data = asData(args[0].objectValue);
    const auto *bytes = static_cast<const uint8_t *>(data->data);
    size_t length = bytes != nullptr ? data->length : 0;
    size_t done = 0;
    engineSyncSystemOutput(xuKernel); /* the file may be standard output */
    while (done < length) {
        size_t n = std::min(kPiece, length - done);
        XUStatus status = ioeWrite(handleOf(file), bytes + done, n, 0, 0, nullptr);
        if (status != XU_OK) {
            if (result != nullptr)
                result->uintValue = done;
            file->lastResult = status;
            return status;
        }
        done += n;
    }
    if (result != nullptr)
        result->uintValue = length;
    file->lastResult = XU_OK;
    return XU_OK;
}

/* The text encoded (String.decode) and written through this File's own
 * write(Data), so a subclass's override applies. *complete: every byte. */
XUStatus writeEncoded(XUScriptContext *context, XUScriptObject *object, XUScriptObject *text,
                      uint64_t encoding, bool *complete)
{
    *complete = false;
    if (!isA(context, text, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    cVal arg;
    arg.uintValue = encoding;
    cVal decoded;
    decoded.objectValue = nullptr;
    XUStatus status = findAndCall(context, u"decode", u"(u)lxuscript.lang.Data;", nullptr, text,
                                  &arg, 1, &decoded);
    if (status != XU_OK)
        return status;
    if (!isA(context, decoded.objectValue, XUSC_CLASS_DATA))
        return XU_FAILED;
    arg.objectValue = decoded.objectValue;
    cVal written;
    written.uintValue = 0;
    status = findAndCall(context, u"write", u"(lxuscript.lang.Data;)u", nullptr, object, &arg, 1,
                         &written);
    if (status != XU_OK)
        return status;
    *complete = written.uintValue == asData(decoded.objectValue)->length;
    return XU_OK;
}

/* The one-byte line end, whatever the text's encoding. */
XUStatus writeLineEnd(XUScriptContext *context, XUScriptObject *object)
{
    XUScriptFile *file = asFile(object);
    XUStatus status = XU_OK;
    XUScriptData *data = newData(context, 1, &status);
    if (data == nullptr)
        return status;
    static_cast<uint8_t *>(data->data)[0] = 0x0A;
    cVal arg;
    arg.objectValue = &data->object;
    cVal written;
    written.uintValue = 0;
    status = findAndCall(context, u"write", u"(lxuscript.lang.Data;)u", nullptr, object, &arg, 1,
                         &written);
    releaseObject(context, &data->object);
    if (status != XU_OK)
        return status;
    file->lastResult = written.uintValue == 1 ? XU_OK : XU_FAILED;
    return XU_OK;
}

XUStatus writeText(XUScriptContext *context, XUScriptObject *object, XUScriptObject *text,
                   uint64_t encoding)
{
    bool complete = false;
    XUStatus status = writeEncoded(context, object, text, encoding, &complete);
    if (status != XU_OK)
        return status;
    asFile(object)->lastResult = complete ? XU_OK : XU_FAILED;
    return XU_OK;
}

/* write(text, encoding) */
XUStatus fileWriteText(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                       cVal *)
{
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    return writeText(context, object, args[0].objectValue, args[1].uintValue);
}

/* write(text): UTF-8 */
XUStatus fileWriteUtf8(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                       cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    return writeText(context, object, args[0].objectValue, U_UTF8_CE);
}

/* writeln(text, encoding): the text through this File's write(text,
 * encoding), then the line end. */
XUStatus fileWritelnText(XUScriptContext *context, XUScriptObject *object, cVal *args,
                         int numargs, cVal *)
{
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    cVal scratch;
    scratch.uintValue = 0;
    XUStatus status = findAndCall(context, u"write", u"(lxuscript.lang.String;u)v", nullptr,
                                  object, args, 2, &scratch);
    if (status != XU_OK)
        return status;
    if (asFile(object)->lastResult != XU_OK)
        return XU_OK;
    return writeLineEnd(context, object);
}

/* writeln(text): UTF-8 written here, then the line end. */
XUStatus fileWritelnUtf8(XUScriptContext *context, XUScriptObject *object, cVal *args,
                         int numargs, cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    bool complete = false;
    XUStatus status = writeEncoded(context, object, args[0].objectValue, U_UTF8_CE, &complete);
    if (status != XU_OK)
        return status;
    if (!complete) {
        asFile(object)->lastResult = XU_FAILED;
        return XU_OK;
    }
    return writeLineEnd(context, object);
}

XUStatus fileClose(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptFile *file = asFile(object);
    closeHandle(file);
    file->lastResult = XU_OK;
    return XU_OK;
}

/* length(): open or not, the size the engine gives for the path. */
XUStatus fileLength(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptFile *file = asFile(object);
    if (result != nullptr)
        result->uintValue = 0;
    uint64_t size = 0;
    XUStatus status = sizeOf(context, file, &size);
    file->lastResult = status;
    if (status != XU_OK)
        return status;
    if (result != nullptr)
        result->uintValue = size;
    return XU_OK;
}

/* path() and physicalPath(): a new String each time. */
XUStatus filePath(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptFile *file = asFile(object);
    if (file->path == nullptr)
        return XU_ARGERROR;
    const XUString *path = xusclang::textOf(&file->path->object);
    return xusclang::stringResult(context, path->stg, static_cast<size_t>(path->len), result);
}

} // namespace

/* ------------------------------------------------- File class pieces */

XUScriptFunction fileInstanceMethods[] = {
    {XUScriptDestructorName, u"()v", fileDestroy},
    {u"result", u"()u", fileResult},
    {u"open", u"(u)v", fileOpen},
    {u"isOpen", u"()b", fileIsOpen},
    {u"read", u"()lxuscript.lang.Data;", fileReadAll},
    {u"read", u"(u)lxuscript.lang.Data;", fileReadCount},
    {u"read", u"(lxuscript.lang.Data;uu)u", fileReadInto},
    {u"write", u"(lxuscript.lang.Data;)u", fileWriteData},
    {u"write", u"(lxuscript.lang.String;u)v", fileWriteText},
    {u"writeln", u"(lxuscript.lang.String;u)v", fileWritelnText},
    {u"write", u"(lxuscript.lang.String;)v", fileWriteUtf8},
    {u"writeln", u"(lxuscript.lang.String;)v", fileWritelnUtf8},
    {u"close", u"()v", fileClose},
    {u"length", u"()u", fileLength},
    {u"path", u"()lxuscript.lang.String;", filePath},
    {u"physicalPath", u"()lxuscript.lang.String;", filePath},
};
const int fileInstanceMethodCount = XUSC_ROW_COUNT(fileInstanceMethods);

XUScriptFunction fileClassMethods[] = {
    {XUScriptConstructorName, u"(lxuscript.lang.String;)v", fileCreate},
};
const int fileClassMethodCount = XUSC_ROW_COUNT(fileClassMethods);

XUScriptClassNativeMember fileMemberDeclarations[] = {
    {u"XUScriptString *", u"path", C_OBJECT, u"xuscript.lang.String"},
    {u"XUIOEh", u"theFile", C_NATIVE, nullptr},
    {u"XUStatus", u"lastResult", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
