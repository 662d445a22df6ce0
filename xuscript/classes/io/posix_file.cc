/*
 * posix_file.cc - the PosixFile class of xuscript.lang: one file through
 * the system's own file calls, without the file engine, and two statics (a
 * directory listing and an existence test).
 *
 * System failures never become a method's status: they leave errno in
 * prevErrno (readable through result()) and show as FALSE, NULL or 0.
 * Statuses are kept for misuse: a closed file, a NULL argument, a mode
 * outside 0-3, a range beyond a Data, a path that cannot name a file.
 *
 * OPEN_APPEND opens with O_APPEND: every write goes to the end of the file,
 * whatever the position reads have reached.
 */
#include "io_classes.h"
#include "io_engine.h"

#include "gvnothrow.hh"
#include "gvutf.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace xuscio;
using xusclang::isA;
using xusclang::languageOf;

/* The most one read(2) or write(2) transfers on Linux. */
constexpr size_t kMaxTransfer = 0x7ffff000;
/* prevErrno of read() when the file gave fewer bytes than its size. */
constexpr int kShortRead = EIO;

XUScriptPosixFile *asPosix(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptPosixFile *>(object);
}
XUScriptData *asData(XUScriptObject *object) { return reinterpret_cast<XUScriptData *>(object); }

bool isOpen(const XUScriptPosixFile *file) { return file->file >= 0; }

/* The UTF-8 form of a path; false for a path no system call can take
 * whole: a NUL inside it, or an unpaired surrogate. */
bool systemPath(PathText path, std::string *out)
{
    out->clear();
    if (path.text == nullptr)
        return false;
    if (std::find(path.text, path.text + path.units, u'\0') != path.text + path.units)
        return false;
    out->resize(gvUtf8LenOfUtf16(path.text, path.units));
    size_t written = 0;
    XUStatus status = gvUtf16ToUtf8(path.text, path.units, reinterpret_cast<uint8_t *>(out->data()),
                                    out->size(), nullptr, &written);
    out->resize(written);
    return status == XU_OK;
}

bool systemPath(XUScriptObject *string, std::string *out) { return systemPath(pathOf(string), out); }

/* A String of UTF-8 bytes (damaged sequences as U+FFFD), not autoreleased. */
XUScriptObject *stringOfUtf8(XUScriptContext *context, const std::string &bytes, XUStatus *status)
{
    const auto *in = reinterpret_cast<const uint8_t *>(bytes.data());
    std::u16string text(gvUtf16LenOfUtf8(in, bytes.size()), u'\0');
    size_t units = 0;
    gvUtf8ToUtf16(in, bytes.size(), reinterpret_cast<XUChar *>(text.data()), text.size(), nullptr,
                  &units);
    return languageOf(context)->stringFromText(context, reinterpret_cast<XUChar *>(text.data()),
                                               static_cast<XUStrSize>(units), status);
}

/* Reads and writes of a file may meet standard input or output: what the
 * script wrote before goes out first. */
ssize_t readRetrying(int fd, void *buffer, size_t count)
{
    engineSyncSystemOutput(xuKernel);
    ssize_t n;
    do
        n = ::read(fd, buffer, std::min(count, kMaxTransfer));
    while (n < 0 && errno == EINTR);
    return n;
}

/* Writes every byte (write(2) may take fewer than asked); false with errno
 * set, EIO when the system stopped taking bytes without saying why. */
bool writeAll(int fd, const void *bytes, size_t count, size_t *done)
{
    engineSyncSystemOutput(xuKernel);
    *done = 0;
    const auto *at = static_cast<const uint8_t *>(bytes);
    while (*done < count) {
        ssize_t n = ::write(fd, at + *done, std::min(count - *done, kMaxTransfer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        *done += static_cast<size_t>(n);
    }
    return true;
}

/* A new Data of count bytes from the context pool, not yet autoreleased. */
XUScriptData *newData(XUScriptContext *context, size_t count, XUStatus *status)
{
    *status = XU_OK;
    XUScriptObject *data = dataWithBytes(context, nullptr, count, TRUE, status);
    if (data == nullptr && *status == XU_OK)
        *status = XU_NOMEM;
    return data != nullptr ? asData(data) : nullptr;
}

void setUnsigned(cVal *result, uint64_t value)
{
    if (result != nullptr)
        result->uintValue = value;
}
void setObject(cVal *result, XUScriptObject *value)
{
    if (result != nullptr)
        result->objectValue = value;
}

/* strerror_r comes in two shapes; either gives the text. */
[[maybe_unused]] const char *errorText(int, const char *buffer) { return buffer; }
[[maybe_unused]] const char *errorText(const char *text, const char *) { return text; }

/* ------------------------------------------------------------- rows */

/* "{create}" (path): a private copy of the path; nothing is opened. */
XUStatus posixCreate(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *)
{
    XUScriptPosixFile *file = asPosix(object);
    file->file = -1;
    file->prevErrno = 0;
    if (args == nullptr || numargs < 1 || !isA(context, args[0].objectValue, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObject *copy =
        languageOf(context)->createString(context, xusclang::textOf(args[0].objectValue), &status);
    if (copy == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    file->path = reinterpret_cast<XUScriptString *>(copy);
    return XU_OK;
}

void closeHandle(XUScriptPosixFile *file)
{
    if (isOpen(file))
        ::close(file->file);
    file->file = -1;
}

XUStatus posixDestroy(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptPosixFile *file = asPosix(object);
    closeHandle(file);
    if (file->path != nullptr)
        releaseObject(context, &file->path->object);
    file->path = nullptr;
    return XU_OK;
}

/* result(): the error number, zero-extended. */
XUStatus posixResultCode(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result != nullptr)
        result->intValue = static_cast<XUScriptInteger>(asPosix(object)->prevErrno);
    return XU_OK;
}

/* result(): the system's text of the error, NULL after success. */
XUStatus posixResultText(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                         cVal *result)
{
    setObject(result, nullptr);
    uint32_t code = asPosix(object)->prevErrno;
    if (code == 0)
        return XU_OK;
    char buffer[1024] = {0};
    std::string text = errorText(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
    if (text.empty())
        text = "Unknown error " + std::to_string(code);
    XUStatus status = XU_OK;
    XUScriptObject *string = stringOfUtf8(context, text, &status);
    if (string == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    autorelObject(context, string);
    setObject(result, string);
    return XU_OK;
}

/* open(mode): TRUE when the file is open. A second open replaces the
 * first handle rather than leak it. */
XUStatus posixOpen(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                   cVal *result)
{
    static const int kFlags[] = {
        O_RDONLY,                    /* OPEN_READ */
        O_RDWR | O_CREAT,            /* OPEN_READWRITE */
        O_WRONLY | O_CREAT | O_TRUNC, /* OPEN_WRITE */
        O_RDWR | O_CREAT | O_APPEND, /* OPEN_APPEND */
    };
    xusclang::setBoolean(result, false);
    if (args == nullptr || numargs < 1 || args[0].uintValue > 3)
        return XU_ARGERROR;
    XUScriptPosixFile *file = asPosix(object);
    std::string path;
    if (file->path == nullptr || !systemPath(&file->path->object, &path))
        return XU_ARGERROR;
    closeHandle(file);
    file->prevErrno = 0;
    int fd;
    do
        fd = ::open(path.c_str(), kFlags[args[0].uintValue] | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        file->prevErrno = static_cast<uint32_t>(errno);
        return XU_OK;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    file->file = fd;
    xusclang::setBoolean(result, true);
    return XU_OK;
}

XUStatus posixIsOpen(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    xusclang::setBoolean(result, isOpen(asPosix(object)));
    return XU_OK;
}

/* read(): the whole file from its first byte. */
XUStatus posixReadAll(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptPosixFile *file = asPosix(object);
    setObject(result, nullptr);
    if (!isOpen(file))
        return XU_ARGERROR;
    file->prevErrno = 0;
    /* A file whose start or size cannot be had is not read as empty. */
    struct stat st;
    if (::lseek(file->file, 0, SEEK_SET) < 0 || ::fstat(file->file, &st) != 0) {
        file->prevErrno = static_cast<uint32_t>(errno);
        return XU_OK;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > SIZE_MAX / 2)
        return XU_NOMEM;
    XUStatus status = XU_OK;
    XUScriptData *data = newData(context, static_cast<size_t>(size), &status);
    if (data == nullptr)
        return status;
    auto *bytes = static_cast<uint8_t *>(data->data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = readRetrying(file->file, bytes + done, static_cast<size_t>(size) - done);
        if (n < 0) {
            file->prevErrno = static_cast<uint32_t>(errno);
            releaseObject(context, &data->object);
            return XU_OK;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (done < size) {
        file->prevErrno = kShortRead;
        releaseObject(context, &data->object);
        return XU_OK;
    }
    autorelObject(context, &data->object);
    setObject(result, &data->object);
    return XU_OK;
}

/* The most a read of count bytes at the current position can deliver: a
 * regular file's bytes left, so that a huge count never sizes the buffer. */
size_t readableCount(int fd, uint64_t count)
{
    uint64_t most = std::min<uint64_t>(count, kMaxTransfer);
    struct stat st;
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        most = std::min<uint64_t>(most, st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0);
    return static_cast<size_t>(most);
}

/* read(n): up to n bytes from the current position; NULL at the end. */
XUStatus posixReadCount(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                        cVal *result)
{
    XUScriptPosixFile *file = asPosix(object);
    setObject(result, nullptr);
    if (!isOpen(file) || args == nullptr || numargs < 1)
        return XU_ARGERROR;
    file->prevErrno = 0;
    size_t wanted = readableCount(file->file, args[0].uintValue);
    if (wanted == 0)
        return XU_OK;
    XUStatus status = XU_OK;
    XUScriptData *data = newData(context, wanted, &status);
    if (data == nullptr)
        return status;
    ssize_t n = readRetrying(file->file, data->data, wanted);
    if (n <= 0) {
        if (n < 0)
            file->prevErrno = static_cast<uint32_t>(errno);
        releaseObject(context, &data->object);
        return XU_OK;
    }
    data->length = static_cast<XUMemSize>(n);
    autorelObject(context, &data->object);
    setObject(result, &data->object);
    return XU_OK;
}

/* read(data, offset, count) and read(data): into the Data's bytes; the
 * count read. The Data's length stays. */
XUStatus posixReadInto(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                       cVal *result)
{
    XUScriptPosixFile *file = asPosix(object);
    setUnsigned(result, 0);
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    file->prevErrno = 0;
    if (!isOpen(file) || !isA(context, args[0].objectValue, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    XUScriptData *data = asData(args[0].objectValue);
    uint64_t offset = 0, count = data->length;
    if (numargs >= 3) {
        offset = args[1].uintValue;
        count = args[2].uintValue;
    }
    if (offset > data->length || count > data->length - offset)
        return XU_ARGERROR;
    if (count == 0)
        return XU_OK;
    ssize_t n = readRetrying(file->file, static_cast<uint8_t *>(data->data) + offset,
                             static_cast<size_t>(count));
    if (n < 0) {
        file->prevErrno = static_cast<uint32_t>(errno);
        return XU_OK;
    }
    setUnsigned(result, static_cast<uint64_t>(n));
    return XU_OK;
}

/* write(data): every byte; the count written. */
XUStatus posixWriteData(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                        cVal *result)
{
    XUScriptPosixFile *file = asPosix(object);
    setUnsigned(result, 0);
    if (args == nullptr || numargs < 1 || !isA(context, args[0].objectValue, XUSC_CLASS_DATA) ||
        !isOpen(file))
        return XU_ARGERROR;
    file->prevErrno = 0;
    XUScriptData *data = asData(args[0].objectValue);
    if (data->length == 0 || data->data == nullptr)
        return XU_OK;
    size_t done = 0;
    if (!writeAll(file->file, data->data, data->length, &done))
        file->prevErrno = static_cast<uint32_t>(errno);
    setUnsigned(result, done);
    return XU_OK;
}

/* The text in the encoding (or the session's, encoding < 0) written whole;
 * *written FALSE with prevErrno on a system failure. A NULL text writes
 * nothing and counts as written. */
XUStatus writeText(XUScriptContext *context, XUScriptPosixFile *file, XUScriptObject *text,
                   int64_t encoding, bool *written)
{
    *written = false;
    if (!isOpen(file))
        return XU_ARGERROR;
    file->prevErrno = 0;
    if (text == nullptr) {
        *written = true;
        return XU_OK;
    }
    if (!isA(context, text, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUString *s = xusclang::textOf(text);
    XUNarrowString *narrow = nullptr;
    XUStatus status = encoding < 0 ? s->extHandle->stringToNarrow(s, &narrow, context->pool)
                                   : s->extHandle->stringDecode(s, &narrow, context->pool,
                                                                static_cast<NLScei>(encoding));
    if (status != XU_OK)
        return status;
    if (narrow == nullptr)
        return XU_FAILED;
    size_t done = 0;
    *written = narrow->len <= 0 ||
               writeAll(file->file, narrow->stg, static_cast<size_t>(narrow->len), &done);
    if (!*written)
        file->prevErrno = static_cast<uint32_t>(errno);
    narrow->hdr.release(narrow);
    return XU_OK;
}

XUStatus writeRow(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  cVal *result, bool lineEnd)
{
    xusclang::setBoolean(result, false);
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptPosixFile *file = asPosix(object);
    int64_t encoding = numargs >= 2 ? static_cast<int64_t>(args[1].uintValue & 0xffffffffu) : -1;
    bool written = false;
    XUStatus status = writeText(context, file, args[0].objectValue, encoding, &written);
    if (status != XU_OK || !written)
        return status;
    if (lineEnd && args[0].objectValue != nullptr) {
        static const char kLineEnd = 0x0A;
        size_t done = 0;
        if (!writeAll(file->file, &kLineEnd, 1, &done)) {
            file->prevErrno = static_cast<uint32_t>(errno);
            return XU_OK;
        }
    }
    xusclang::setBoolean(result, true);
    return XU_OK;
}

/* write(text, encoding) and write(text) */
XUStatus posixWrite(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                    cVal *result)
{
    return writeRow(context, object, args, numargs, result, false);
}

/* writeln(text, encoding) and writeln(text): the text, then one 0x0A byte. */
XUStatus posixWriteln(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                      cVal *result)
{
    return writeRow(context, object, args, numargs, result, true);
}

XUStatus posixClose(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    XUScriptPosixFile *file = asPosix(object);
    closeHandle(file);
    file->prevErrno = 0;
    return XU_OK;
}

/* length(): the open file's size, or the path's when closed. */
XUStatus posixLength(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptPosixFile *file = asPosix(object);
    setUnsigned(result, 0);
    file->prevErrno = 0;
    struct stat st;
    int rc;
    if (isOpen(file)) {
        rc = ::fstat(file->file, &st);
    } else {
        std::string path;
        if (file->path == nullptr || !systemPath(&file->path->object, &path))
            return XU_ARGERROR;
        rc = ::stat(path.c_str(), &st);
    }
    if (rc != 0) {
        file->prevErrno = static_cast<uint32_t>(errno);
        return XU_OK;
    }
    setUnsigned(result, static_cast<uint64_t>(st.st_size));
    return XU_OK;
}

/* path() and physicalPath(): the path String itself. */
XUStatus posixPath(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUScriptPosixFile *file = asPosix(object);
    setObject(result, file->path != nullptr ? &file->path->object : nullptr);
    return XU_OK;
}

/* ----------------------------------------------------------- statics */

/* Seconds since 1970 of a file time, whole seconds. */
double wholeSeconds(const struct statx_timestamp &t) { return static_cast<double>(t.tv_sec); }

/* One listed name's entry: its full path, size, times and kind. A name
 * that went away between the listing and the look is left out (NULL, OK). */
XUScriptObject *entryFor(XUScriptContext *context, int dirFd, const std::string &dir,
                         const std::string &name, XUStatus *status)
{
    *status = XU_OK;
    struct statx sx;
    if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
        0)
        return nullptr;
    /* Links are described themselves, never as the directory they name. */
    bool directory = S_ISDIR(sx.stx_mode);
    double modified = wholeSeconds(sx.stx_mtime);
    /* The birth time where the file system keeps one, else the last
     * status change, the nearest it has. */
    double created = (sx.stx_mask & STATX_BTIME) != 0 ? wholeSeconds(sx.stx_btime)
                                                      : wholeSeconds(sx.stx_ctime);
    std::string full = dir;
    if (full.empty() || full.back() != '/')
        full += '/';
    full += name;
    XUScriptObject *string = stringOfUtf8(context, full, status);
    if (string == nullptr) {
        if (*status == XU_OK)
            *status = XU_NOMEM;
        return nullptr;
    }
    XUScriptObject *entry = directoryEntryCreate(context, string, sx.stx_size, created, modified,
                                                 directory ? TRUE : FALSE, status);
    releaseObject(context, string);
    if (entry == nullptr && *status == XU_OK)
        *status = XU_NOMEM;
    return entry;
}

/* The names of a directory, sorted; "." and ".." left out. */
std::vector<std::string> namesOf(DIR *dir)
{
    std::vector<std::string> names;
    while (struct dirent *item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        names.emplace_back(item->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

/* directoryContents(path): a DirectoryEntry per item with its full path;
 * empty for a missing directory, NULL when it cannot be listed. */
XUStatus posixDirectoryContents(XUScriptContext *context, XUScriptObject *, cVal *args,
                                int numargs, cVal *result)
{
    setObject(result, nullptr);
    if (args == nullptr || numargs < 1 || !isA(context, args[0].objectValue, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    std::string path;
    if (!systemPath(args[0].objectValue, &path))
        return XU_ARGERROR;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus status = XU_OK;
    XUScriptObject *array = lang->newObjArray(context, 0, &status);
    if (array == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    DIR *dir = ::opendir(path.empty() ? "." : path.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT) {
            autorelObject(context, array);
            setObject(result, array);
        } else {
            releaseObject(context, array);
        }
        return XU_OK;
    }
    try {
        for (const std::string &name : namesOf(dir)) {
            XUScriptObject *entry = entryFor(context, ::dirfd(dir), path, name, &status);
            if (status != XU_OK)
                break;
            if (entry == nullptr)
                continue;
            status = lang->arrayAddObj(context, array, entry);
            releaseObject(context, entry);
            if (status != XU_OK)
                break;
        }
    } catch (const std::bad_alloc &) {
        status = XU_NOMEM;
    }
    ::closedir(dir);
    if (status != XU_OK) {
        releaseObject(context, array);
        return status;
    }
    autorelObject(context, array);
    setObject(result, array);
    return XU_OK;
}

/* fileExistsAtPath(path): TRUE when the path names anything. */
XUStatus posixFileExists(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                         cVal *result)
{
    xusclang::setBoolean(result, false);
    if (args == nullptr || numargs < 1 || !isA(context, args[0].objectValue, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    std::string path;
    if (!systemPath(args[0].objectValue, &path))
        return XU_ARGERROR;
    struct stat st;
    xusclang::setBoolean(result, !path.empty() && ::stat(path.c_str(), &st) == 0);
    return XU_OK;
}

XUScriptFunction gMethods[] = {
    {XUScriptDestructorName, u"()v", posixDestroy},
    {u"result", u"()i", posixResultCode},
    {u"result", u"()lxuscript.lang.String;", gvNoThrowSlot<posixResultText>},
    {u"open", u"(u)b", gvNoThrowSlot<posixOpen>},
    {u"isOpen", u"()b", posixIsOpen},
    {u"read", u"()lxuscript.lang.Data;", posixReadAll},
    {u"read", u"(u)lxuscript.lang.Data;", posixReadCount},
    {u"read", u"(lxuscript.lang.Data;uu)u", posixReadInto},
    {u"read", u"(lxuscript.lang.Data;)u", posixReadInto},
    {u"write", u"(lxuscript.lang.Data;)u", posixWriteData},
    {u"write", u"(lxuscript.lang.String;u)b", posixWrite},
    {u"writeln", u"(lxuscript.lang.String;u)b", posixWriteln},
    {u"write", u"(lxuscript.lang.String;)b", posixWrite},
    {u"writeln", u"(lxuscript.lang.String;)b", posixWriteln},
    {u"close", u"()v", posixClose},
    {u"length", u"()u", gvNoThrowSlot<posixLength>},
    {u"path", u"()lxuscript.lang.String;", posixPath},
    {u"physicalPath", u"()lxuscript.lang.String;", posixPath},
};

XUScriptFunction gClassMethods[] = {
    {XUScriptConstructorName, u"(lxuscript.lang.String;)v", posixCreate},
    {u"directoryContents", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;",
     gvNoThrowSlot<posixDirectoryContents>},
    {u"fileExistsAtPath", u"(lxuscript.lang.String;)b", gvNoThrowSlot<posixFileExists>},
};

XUScriptClassNativeMember gMembers[] = {
    {u"XUScriptString *", u"path", C_OBJECT, u"xuscript.lang.String"},
    {u"int", u"file", C_NATIVE, nullptr},
    {u"uint32_t", u"prevErrno", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass posixFileClass = {u"PosixFile",
                                nullptr,
                                nullptr,
                                0,
                                gMethods,
                                XUSC_ROW_COUNT(gMethods),
                                gClassMethods,
                                XUSC_ROW_COUNT(gClassMethods),
                                nullptr,
                                0,
                                static_cast<int32_t>(sizeof(XUScriptPosixFile)),
                                u"XUScriptPosixFile",
                                gMembers};
