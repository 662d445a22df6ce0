/*
 * xuioe.cc - the file engine "xuioe" over POSIX: files opened through the
 * "DISK" engine, path attributes, sorted directory listings, directory
 * creation, deletion (never through a symbolic link) and temporary names.
 */
#include <algorithm>
#include <cerrno>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "gvnothrow.hh"
#include "xuioe.h"
#include "xuutf8.hh"
#include "xuversion.h"

// Implements the slots of the file extension on top of POSIX calls. The exported function at the
// end creates the extension object and fills in its slots; callers then reach open files,
// attribute sets and listings through the pointers those slots return. Paths arrive as UTF-16 and
// are converted to UTF-8 before a system call, and errno values are mapped to status codes on the
// way back. Exceptions from string and vector work are stopped at the slot boundary by the
// gvNoThrow wrappers. Objects handed out stay allocated until the matching close or release call.
XU_VERSION_COMPONENTS("xucore", "xuioe");

namespace {

/* Datetime counts seconds from 1960-01-01 GMT. */
constexpr double kPosixToDatetime = 315619200.0;

// Reports 1, 0, 0 as the major, minor and delta numbers.
XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

// Takes the error as an argument, so callers must pass errno before another call can change it.
// ENOTDIR counts as not found: listing a regular file or opening a path below one gives the same
// answer as a missing path. Codes without a case, such as EBADF from writing to a file opened for
// reading, become IOE_IOERROR.
XUStatus fromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return IOE_NOTFOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return IOE_NOPERMISSION;
    case EEXIST:
        return IOE_EXISTS;
    case ENOTEMPTY:
        return IOE_NOTEMPTY;
    case ENOMEM:
        return XU_NOMEM;
    case ENAMETOOLONG:
    case EINVAL:
        return XU_ARGERROR;
    default:
        return IOE_IOERROR;
    }
}

// Lets callers pass NULL when they do not want the status.
void setStatus(XUStatus *status, XUStatus value)
{
    if (status != nullptr)
        *status = value;
}

/* UTF-16 to UTF-8; false for a NUL inside the text or a NULL text. */
bool toNative(const XUChar *text, size_t units, std::string &out)
{
    // Empty text is refused too, so a caller that got true has at least one character and may use
    // back() on the result.
    if (text == nullptr || units == 0)
        return false;
    out.clear();
    out.reserve(units);
    // The system calls take C strings and would stop at the first NUL, so "a", NUL, "b" would
    // quietly name the file "a".
    for (size_t i = 0; i < units; ++i)
        if (text[i] == 0)
            return false;
    xuplatform::appendUtf8(out, text, units);
    return true;
}

/* UTF-8 to UTF-16; bytes that do not decode become U+FFFD. */
std::u16string fromNative(const char *text)
{
    std::u16string out;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p != 0) {
        uint32_t c = *p;
        // The high bits of the lead byte give the number of continuation bytes: 0 for ASCII, 1 for
        // 110xxxxx, 2 for 1110xxxx, 3 for 11110xxx. Anything else, such as a stray continuation
        // byte, is -1 and becomes one U+FFFD.
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) {
            out += u'\xFFFD';
            ++p;
            continue;
        }
        // Keeps the payload bits of the lead byte: 0x3F shifted right by 1, 2 or 3 gives 0x1F,
        // 0x0F or 0x07.
        c &= extra == 0 ? 0x7F : 0x3F >> extra;
        int i = 1;
        for (; i <= extra; ++i) {
            // The terminating NUL is no continuation byte either, so a sequence cut off by the end
            // of the string stops here and the loop does not read past it.
            if ((p[i] & 0xC0) != 0x80)
                break;
            c = (c << 6) | (p[i] & 0x3F);
        }
        if (i <= extra) {
            out += u'\xFFFD';
            // Skips the lead byte and the continuation bytes that did match, and resumes at the
            // byte that broke the sequence. E2 82 41 gives one U+FFFD, then "A".
            p += i;
            continue;
        }
        p += extra + 1;
        if (c >= 0x10000) {
            // Characters above U+FFFF need a surrogate pair. For U+1F600 the rest is 0xF600: its
            // upper bits 0x3D give D83D and its low ten bits 0x200 give DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Nanoseconds become a fraction of a second, and the constant adds the 3653 days from 1960 to
// 1970, so POSIX time 0 gives 315619200.0.
double datetimeOf(const struct timespec &ts)
{
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9 +
           kPosixToDatetime;
}

/* The creation time where the file system keeps one, else the change time. */
double createTimeOf(const std::string &path, const struct stat &st)
{
#ifdef STATX_BTIME
    struct statx sx;
    // The link itself is asked about, matching the lstat that filled st. The call can succeed
    // without a creation time, so the returned mask is tested before the field is used.
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME) != 0)
        return static_cast<double>(sx.stx_btime.tv_sec) +
               static_cast<double>(sx.stx_btime.tv_nsec) / 1e9 + kPosixToDatetime;
#endif
    return datetimeOf(st.st_ctim);
}

/* ------------------------------------------------------------------ files */

struct DiskFile {
    // The casts between XUIoeFile and DiskFile in diskOf and fileClose depend on this member
    // staying at offset 0.
    XUIoeFile api; /* first: the handle callers hold */
    int fd;
};

DiskFile *diskOf(XUIoeFile *file) { return reinterpret_cast<DiskFile *>(file); }

// Installed as the handle's destroy function. The DiskFile is freed even when close reports an
// error, so the handle must not be used or closed again whatever the status. The status is worked
// out before the delete, while errno still belongs to close.
XUStatus fileClose(void *self)
{
    auto *file = static_cast<DiskFile *>(self);
    if (file == nullptr)
        return XU_ARGERROR;
    XUStatus status = ::close(file->fd) == 0 ? XU_OK : fromErrno(errno);
    delete file;
    return status;
}

// Repeats read until the request is filled, the file ends or an error occurs, because one read may
// return less than asked. On return *count holds the bytes delivered, also with IOE_EOF or an
// error. With 4 bytes left and 8 wanted, the first read gives 4, the second gives 0, and the
// answer is IOE_EOF with a count of 4. A request that ends exactly at the end of the file gets
// XU_OK; the next one gets IOE_EOF with 0.
XUStatus fileRead(XUIoeFile *handle, void **buffer, size_t *count, uint64_t, uint64_t, void *)
{
    if (handle == nullptr || buffer == nullptr || *buffer == nullptr || count == nullptr)
        return XU_ARGERROR;
    auto *out = static_cast<char *>(*buffer);
    size_t wanted = *count;
    size_t done = 0;
    *count = 0;
    while (done < wanted) {
        ssize_t n = ::read(diskOf(handle)->fd, out + done, wanted - done);
        if (n < 0) {
            // A signal arrived before any byte was transferred, so the same read is tried again.
            if (errno == EINTR)
                continue;
            *count = done;
            return fromErrno(errno);
        }
        if (n == 0) {
            *count = done;
            return IOE_EOF;
        }
        done += static_cast<size_t>(n);
    }
    *count = done;
    return XU_OK;
}

// Writes until the whole buffer has gone out, since one write may take just a part of it. After an
// error the bytes already written stay in the file, and their number is not reported. A count of 0
// succeeds, even with a NULL buffer.
XUStatus fileWrite(XUIoeFile *handle, const void *bytes, size_t count, uint64_t, uint64_t, void *)
{
    if (handle == nullptr || (bytes == nullptr && count > 0))
        return XU_ARGERROR;
    const auto *in = static_cast<const char *>(bytes);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(diskOf(handle)->fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fromErrno(errno);
        }
        done += static_cast<size_t>(n);
    }
    return XU_OK;
}

XUStatus fileGetPosition(XUIoeFile *handle, uint64_t *token)
{
    if (handle == nullptr || token == nullptr)
        return XU_ARGERROR;
    // Moving by 0 from the current place changes nothing and returns the offset.
    off_t at = ::lseek(diskOf(handle)->fd, 0, SEEK_CUR);
    if (at < 0)
        return fromErrno(errno);
    *token = static_cast<uint64_t>(at);
    return XU_OK;
}

XUStatus fileSetPosition(XUIoeFile *handle, uint64_t token)
{
    // off_t is signed, so a token above INT64_MAX would turn negative in the cast below.
    if (handle == nullptr || token > static_cast<uint64_t>(INT64_MAX))
        return XU_ARGERROR;
    if (::lseek(diskOf(handle)->fd, static_cast<off_t>(token), SEEK_SET) < 0)
        return fromErrno(errno);
    return XU_OK;
}

/* A position token is the byte offset itself. */
XUStatus filePositionToOffset(XUIoeFile *handle, uint64_t token, uint64_t *offset)
{
    if (handle == nullptr || offset == nullptr)
        return XU_ARGERROR;
    *offset = token;
    return XU_OK;
}

XUStatus fileOffsetToPosition(XUIoeFile *handle, uint64_t offset, uint64_t *token)
{
    if (handle == nullptr || token == nullptr)
        return XU_ARGERROR;
    *token = offset;
    return XU_OK;
}

bool isDiskEngine(const XUIoeOpenBlock *block)
{
    // The engine field is eight units padded with blanks and is compared whole, so 16 bytes must
    // match, upper case included.
    static const XUChar disk[8] = {'D', 'I', 'S', 'K', ' ', ' ', ' ', ' '};
    return std::memcmp(block->engine, disk, sizeof disk) == 0;
}

// Opens the path with flags chosen from the block's access mode and wraps the descriptor in a
// handle. A failure sets the status and returns NULL with no descriptor left open. The path string
// is built before the open call, so an exception from it cannot leak a descriptor; the handle
// itself is allocated with nothrow new for the same reason.
XUIoeFile *openFile(XUIoeExt *ext, const XUChar *path, size_t units, const XUIoeOpenBlock *block,
                    uint64_t, XUJnlh, const char *handleName, XUStatus *status, void *)
{
    std::string native;
    if (ext == nullptr || block == nullptr || !toNative(path, units, native)) {
        setStatus(status, XU_ARGERROR);
        return nullptr;
    }
    if (!isDiskEngine(block)) {
        setStatus(status, XU_NOTSUPPORTED);
        return nullptr;
    }
    int flags;
    switch (block->access) {
    case IOE_ACCESS_READ:
        flags = O_RDONLY;
        break;
    case IOE_ACCESS_WRITE:
        // O_TRUNC empties an existing file, which sets this mode apart from read-write and append.
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case IOE_ACCESS_READWRITE:
        flags = O_RDWR | O_CREAT;
        break;
    case IOE_ACCESS_APPEND:
        // With O_APPEND the system moves to the end before each write, so the position set on the
        // handle does not decide where bytes go.
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    case IOE_ACCESS_CREATENEW:
        // O_CREAT with O_EXCL makes the existence check and the creation one step, and fails with
        // EEXIST on a symbolic link even when its target is missing.
        flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
        break;
    default:
        setStatus(status, XU_ARGERROR);
        return nullptr;
    }
    // O_CLOEXEC keeps the descriptor out of programs started with exec. A file made as new gets
    // 0600, the others 0666, both reduced by the umask.
    int fd = ::open(native.c_str(), flags | O_CLOEXEC,
                    block->access == IOE_ACCESS_CREATENEW ? 0600 : 0666);
    if (fd < 0) {
        setStatus(status, fromErrno(errno));
        return nullptr;
    }
    /* A directory opens on Linux for reading but cannot be read as a file. */
    struct stat st;
    // The check uses the open descriptor rather than the path, so it concerns the very object that
    // was opened.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        setStatus(status, IOE_EXISTS);
        return nullptr;
    }
    // The braces zero the remaining fields of the handle before the slots are set.
    auto *file = new (std::nothrow) DiskFile{};
    if (file == nullptr) {
        ::close(fd);
        setStatus(status, XU_NOMEM);
        return nullptr;
    }
    file->fd = fd;
    file->api.generic.oven = XU_GENERIC_TAG;
    file->api.generic.name = handleName;
    file->api.generic.destroy = fileClose;
    file->api.read = fileRead;
    file->api.write = fileWrite;
    file->api.getPosition = fileGetPosition;
    file->api.setPosition = fileSetPosition;
    file->api.positionToOffset = filePositionToOffset;
    file->api.offsetToPosition = fileOffsetToPosition;
    setStatus(status, XU_OK);
    return &file->api;
}

/* ------------------------------------------------------------ attributes */

struct AttributeSlot {
    XUIoeAttribute attribute;
    XUIoeValue value;
};

} // namespace

// The slots contain pointers to their own values, so a set must stay where it was allocated; a
// copy would point into the original.
struct XUIoeAttributeSet {
    AttributeSlot slots[4];
};

namespace {

const XUChar kIsDir[] = u"ISDIR";
const XUChar kFileSize[] = u"FILESIZE";
const XUChar kModTime[] = u"MODTIME";
const XUChar kCreateTime[] = u"CREATETIME";

// Describes the path itself: lstat is used, so a symbolic link reports its own size and times and
// is not a directory. The returned set belongs to the caller until releaseAttributes.
XUIoeAttributeSet *pathAttributes(XUIoeExt *ext, XUPoolh, const XUChar *path, size_t units,
                                  XUStatus *status, uint64_t)
{
    std::string native;
    if (ext == nullptr || !toNative(path, units, native)) {
        setStatus(status, XU_ARGERROR);
        return nullptr;
    }
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) {
        setStatus(status, fromErrno(errno));
        return nullptr;
    }
    auto *set = new (std::nothrow) XUIoeAttributeSet{};
    if (set == nullptr) {
        setStatus(status, XU_NOMEM);
        return nullptr;
    }
    // The order here must match the slot numbers filled in below.
    const XUChar *names[4] = {kIsDir, kFileSize, kModTime, kCreateTime};
    for (int i = 0; i < 4; ++i) {
        set->slots[i].attribute.name = names[i];
        set->slots[i].attribute.nameUnits = std::char_traits<char16_t>::length(names[i]);
        set->slots[i].attribute.value = &set->slots[i].value;
    }
    // The first two attributes are stored in the integer member u and the two times in the double
    // member d. A reader has to pick the member by the attribute's name.
    set->slots[0].value.value.u = S_ISDIR(st.st_mode) ? 1 : 0;
    set->slots[1].value.value.u = static_cast<uint64_t>(st.st_size);
    set->slots[2].value.value.d = datetimeOf(st.st_mtim);
    set->slots[3].value.value.d = createTimeOf(native, st);
    setStatus(status, XU_OK);
    return set;
}

XUIoeAttribute *findAttribute(XUIoeAttributeSet *set, uint64_t, uint64_t, const XUChar *name,
                              size_t nameBytes)
{
    // The length comes in bytes, so an odd number cannot be a whole name: ISDIR must be asked for
    // with 10, and 5 finds nothing.
    if (set == nullptr || name == nullptr || nameBytes % sizeof(XUChar) != 0)
        return nullptr;
    size_t units = nameBytes / sizeof(XUChar);
    for (AttributeSlot &slot : set->slots) {
        // Lengths are compared first, which keeps memcmp inside both names and stops a prefix from
        // matching.
        if (slot.attribute.nameUnits == units &&
            std::memcmp(slot.attribute.name, name, nameBytes) == 0)
            return &slot.attribute;
    }
    return nullptr;
}

// A NULL set is accepted, as delete ignores it.
XUStatus releaseAttributes(XUIoeAttributeSet *set)
{
    delete set;
    return XU_OK;
}

/* -------------------------------------------------------------- listings */

struct ListedEntry {
    XUIoeEntry entry;
    XUIoeEntryRecord record;
    std::u16string name;
    bool handedOut = false;
};

} // namespace

// Owns the entries and the cursor that nextEntry moves forward. Entry pointers handed to callers
// lead into the vector, so it must not grow after listInto has filled it.
struct XUIoeListing {
    std::vector<ListedEntry> entries;
    size_t next = 0;
};

namespace {

struct CloseDir {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

/* The listing of a directory, sorted by name; may throw for want of
 * memory, and then leaves nothing open or allocated. */
XUStatus listInto(const std::string &native, XUIoeListing **out)
{
    std::vector<std::string> names;
    {
        // The guard closes the directory on the error path and when adding a name throws. The
        // inner block also closes it before the entries are examined.
        std::unique_ptr<DIR, CloseDir> dir(::opendir(native.c_str()));
        if (dir == nullptr)
            return fromErrno(errno);
        while (struct dirent *d = ::readdir(dir.get())) {
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
                continue;
            names.emplace_back(d->d_name);
        }
    }
    // Names sort by their bytes, so "B" comes before "a", and the order does not depend on the
    // locale.
    std::sort(names.begin(), names.end());

    auto listing = std::make_unique<XUIoeListing>();
    listing->entries.reserve(names.size());
    std::string base = native;
    // back() is valid because toNative refuses an empty path. A path already ending in a slash,
    // such as "/", gets no second one.
    if (base.back() != '/')
        base += '/';
    for (const std::string &name : names) {
        std::string full = base + name;
        struct stat st;
        // lstat describes a link rather than its target, so a link to a directory is listed with
        // kind 0.
        if (::lstat(full.c_str(), &st) != 0)
            continue; /* gone since the directory was read */
        listing->entries.emplace_back();
        ListedEntry &e = listing->entries.back();
        e.name = fromNative(name.c_str());
        e.record.size = static_cast<uint64_t>(st.st_size);
        e.record.modTime = datetimeOf(st.st_mtim);
        e.record.createTime = createTimeOf(full, st);
        e.record.kind = S_ISDIR(st.st_mode) ? 1 : 0;
    }
    /* Pointers into the entries are fixed once the vector stops growing. */
    for (ListedEntry &e : listing->entries) {
        // The pointers are set in this second pass because moving an entry can move its name: a
        // short string keeps its characters inside the string object.
        e.record.name = e.name.c_str();
        e.record.nameUnits = e.name.size();
        e.entry.record = &e.record;
    }
    *out = listing.release();
    return XU_OK;
}

XUIoeListing *listDirectory(XUIoeExt *ext, const XUChar *path, size_t units, void *, uint64_t,
                            uint64_t *count, XUStatus *status, void *)
{
    // The count is cleared first, so a failed call leaves 0 in it.
    if (count != nullptr)
        *count = 0;
    XUIoeListing *listing = nullptr;
    // This slot catches exceptions itself and is installed without a wrapper; the status from the
    // lambda, or the one standing for an exception, is passed on in one place.
    XUStatus st = gvNoThrow([&] {
        std::string native;
        if (ext == nullptr || !toNative(path, units, native))
            return XU_ARGERROR;
        return listInto(native, &listing);
    });
    setStatus(status, st);
    if (st != XU_OK)
        return nullptr;
    // Taken from the finished entries rather than the names read, so it leaves out files that
    // vanished in between and matches what nextEntry will deliver.
    if (count != nullptr)
        *count = listing->entries.size();
    return listing;
}

// Walks the listing once, front to back, and answers NULL at the end. The returned entry stays
// valid until releaseListing.
XUIoeEntry *nextEntry(XUIoeListing *listing, uint64_t, uint64_t, uint64_t)
{
    if (listing == nullptr || listing->next >= listing->entries.size())
        return nullptr;
    ListedEntry &e = listing->entries[listing->next++];
    e.handedOut = true;
    return &e.entry;
}

/* Entries live as long as their listing; releasing one only marks it. */
XUStatus releaseEntry(XUIoeListing *listing, uint64_t, XUIoeEntry *entry)
{
    if (listing == nullptr || entry == nullptr)
        return XU_ARGERROR;
    // Searches by address, so a pointer that does not belong to this listing is answered with
    // XU_ARGERROR without being read.
    for (ListedEntry &e : listing->entries) {
        if (&e.entry == entry) {
            e.handedOut = false;
            return XU_OK;
        }
    }
    return XU_ARGERROR;
}

// Frees the entries together with their names and records, so pointers from nextEntry end here,
// whether released or not.
XUStatus releaseListing(XUIoeListing *listing)
{
    delete listing;
    return XU_OK;
}

/* ------------------------------------------------- directories, deletion */

XUStatus makeDirectories(const std::string &path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? XU_OK : IOE_EXISTS;
    size_t slash = path.find_last_of('/');
    // The recursion ends at a path without a slash or with its last slash at the front, so the
    // root itself is not tried.
    if (slash != std::string::npos && slash > 0) {
        XUStatus parent = makeDirectories(path.substr(0, slash));
        if (parent != XU_OK)
            return parent;
    }
    // EEXIST is no error yet: another process may have made the directory meanwhile, and a doubled
    // slash as in "a//b" tries "a/" just after "a" was made. The stat below decides whether what
    // exists is a directory.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        return fromErrno(errno);
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? XU_OK : IOE_EXISTS;
}

XUStatus createDirectory(XUIoeExt *ext, const XUChar *path, size_t units, void *)
{
    std::string native;
    if (ext == nullptr || !toNative(path, units, native))
        return XU_ARGERROR;
    // Trailing slashes would leave an empty last component for the split at the last slash. The
    // size test keeps "/" as it is.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return makeDirectories(native);
}

// The walk's callback. FTW_DP marks a directory whose content has been visited, so it should be
// empty and rmdir applies; files and links go to unlink. Returning errno, which is positive, stops
// the walk and becomes the result of nftw.
int removeOne(const char *path, const struct stat *, int type, struct FTW *)
{
    int rc = type == FTW_DP ? ::rmdir(path) : ::unlink(path);
    return rc == 0 ? 0 : errno;
}

XUStatus deletePath(XUIoeExt *ext, const XUChar *path, size_t units, int recursive, uint64_t)
{
    std::string native;
    if (ext == nullptr || !toNative(path, units, native))
        return XU_ARGERROR;
    // With a trailing slash lstat would resolve a link to its target directory, so the slashes go
    // first and a link is recognised as one.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0)
        return fromErrno(errno);
    // Files and symbolic links are unlinked here, whatever the recursive flag says.
    if (!S_ISDIR(st.st_mode))
        return ::unlink(native.c_str()) == 0 ? XU_OK : fromErrno(errno);
    // rmdir refuses a directory with content, which comes back as IOE_NOTEMPTY.
    if (!recursive)
        return ::rmdir(native.c_str()) == 0 ? XU_OK : fromErrno(errno);
    /* Depth first, physical: a link is removed itself and never entered. */
    int rc = ::nftw(native.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
    if (rc == 0)
        return XU_OK;
    // A positive result is the errno returned by removeOne; -1 means that nftw itself failed and
    // left its reason in errno. Either way, entries removed before the failure stay removed.
    return rc > 0 ? fromErrno(rc) : fromErrno(errno);
}

/* ----------------------------------------------------------- temp names */

XUStatus tempName(XUIoeExt *ext, const XUChar *dir, size_t units, const XUIoeTempRequest *request,
                  XUChar **name, size_t *nameUnits)
{
    if (name != nullptr)
        *name = nullptr;
    if (nameUnits != nullptr)
        *nameUnits = 0;
    if (ext == nullptr || request == nullptr || name == nullptr || nameUnits == nullptr ||
        (request->kind != IOE_TEMP_FILE && request->kind != IOE_TEMP_DIRECTORY))
        return XU_ARGERROR;
    std::string base;
    if (dir != nullptr && units > 0) {
        if (!toNative(dir, units, base))
            return XU_ARGERROR;
    } else {
        const char *tmp = std::getenv("TMPDIR");
        base = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
    }
    if (base.back() != '/')
        base += '/';
    std::string prefix;
    if (request->prefix != nullptr && request->prefixUnits > 0) {
        // A slash would let a prefix such as "../x" place the name outside the chosen directory.
        if (!toNative(request->prefix, request->prefixUnits, prefix) ||
            prefix.find('/') != std::string::npos)
            return XU_ARGERROR;
    } else {
        prefix = "xu";
    }
    // mkdtemp and mkostemp require the six X at the end of the template and overwrite them in
    // place, hence the writable buffer with its own terminator.
    std::string pattern = base + prefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (request->kind == IOE_TEMP_DIRECTORY) {
        if (::mkdtemp(buffer.data()) == nullptr)
            return fromErrno(errno);
    } else {
        // The file is left in place, empty and closed, so that the name stays taken until the
        // caller uses it.
        int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
        if (fd < 0)
            return fromErrno(errno);
        ::close(fd);
    }
    std::u16string made;
    XUChar *out = nullptr;
    // From here on something exists on disk, so an exception must not leave the function directly;
    // a failed conversion or malloc leaves out at NULL and the object is removed again below.
    if (gvNoThrow([&] { made = fromNative(buffer.data()); }) == XU_OK)
        out = static_cast<XUChar *>(std::malloc((made.size() + 1) * sizeof(XUChar)));
    if (out == nullptr) {
        if (request->kind == IOE_TEMP_DIRECTORY)
            ::rmdir(buffer.data());
        else
            ::unlink(buffer.data());
        return XU_NOMEM;
    }
    // The terminating NUL is copied too, but not counted in nameUnits.
    std::memcpy(out, made.c_str(), (made.size() + 1) * sizeof(XUChar));
    *name = out;
    *nameUnits = made.size();
    return XU_OK;
}

// free matches the malloc in tempName, and NULL is accepted.
XUStatus releaseName(XUIoeExt *, XUChar *name, uint64_t)
{
    std::free(name);
    return XU_OK;
}

/* The XUStatus * among a call's arguments. */
template <class T, class... Rest> XUStatus *statusArgument(T first, Rest... rest)
{
    // Decided at compile time by argument type: the first XUStatus pointer found from the left is
    // used, and a list without one gives nullptr.
    if constexpr (std::is_same_v<T, XUStatus *>)
        return first;
    else if constexpr (sizeof...(Rest) == 0)
        return nullptr;
    else
        return statusArgument(rest...);
}

/* A slot that hands out an object and reports through a status argument:
 * a failure for want of memory gives NULL and XU_NOMEM there. The call
 * itself builds its path before it opens or allocates anything. */
template <auto Fn> struct WithStatus;
// Matches a function that returns a pointer and deduces its argument types, so call has the same
// parameters as Fn and fits the same slot.
template <class R, class... A, R *(*Fn)(A...)> struct WithStatus<Fn> {
    static R *call(A... args) noexcept
    {
        R *made = nullptr;
        XUStatus st = gvNoThrow([&] { made = Fn(args...); });
        // The status is written here just when an exception was caught; otherwise Fn has already
        // reported its own result and must not be overwritten.
        if (st != XU_OK)
            setStatus(statusArgument(args...), st);
        return made;
    }
};
template <auto Fn> constexpr auto withStatus = &WithStatus<Fn>::call;

// Declared ahead because the descriptor names this function and the function in turn uses the
// descriptor.
XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuioe pool", sizeof(XUIoeExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

// The exported entry point, given default visibility so that it can be found in the loaded
// library. It returns NULL when the extension object cannot be created.
extern "C" __attribute__((visibility("default"))) XUExtensionh xuioe(XUHndlp handle,
                                                                     XUJnlh journal)
{
    auto *ext = static_cast<XUIoeExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    // open and pathAttributes return pointers, so exceptions are reported through their status
    // argument. The slots wrapped in gvNoThrowSlot return the status directly, and those installed
    // bare do not allocate, except listDirectory, which guards itself.
    ext->open = withStatus<openFile>;
    ext->pathAttributes = withStatus<pathAttributes>;
    ext->findAttribute = findAttribute;
    ext->releaseAttributes = releaseAttributes;
    ext->listDirectory = listDirectory;
    ext->nextEntry = nextEntry;
    ext->releaseEntry = releaseEntry;
    ext->releaseListing = releaseListing;
    ext->createDirectory = gvNoThrowSlot<createDirectory>;
    ext->deletePath = gvNoThrowSlot<deletePath>;
    ext->tempName = gvNoThrowSlot<tempName>;
    ext->releaseName = releaseName;
    return ext;
}
