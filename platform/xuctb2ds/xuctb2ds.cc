/*
 * xuctb2ds.cc - the "xuctb2ds" extension: a result table written as a
 * data-set file of ours, the table's image behind a short header.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "xuctb2ds.h"
#include "xum.h"
#include "xuversion.h"

// Writes a result table to a file in three stages: check the name, get the table's image, then
// write header and image to a temporary file that takes the final name only once complete. write
// and writeNew share writeFile and differ just in whether an existing file may be replaced. A
// failed write therefore leaves a file already under the final name as it was.
XU_VERSION_COMPONENTS("xucore", "xuctb2ds");

namespace {

bool writeAll(int fd, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        // A signal that interrupts the call before any byte was written is no failure; the same
        // bytes are tried again.
        if (k < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, since a loop that makes no progress would not end.
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

XUStatus writeFile(TevlResultTable *table, const char *folder, const char *name, bool replace)
{
    // An empty name, a leading dot or a slash is refused, which keeps the file directly inside
    // folder and not hidden.
    if (table == nullptr || folder == nullptr || name == nullptr || *name == 0 || *name == '.' ||
        strchr(name, '/') != nullptr)
        return XU_ARGERROR;
    std::string path = std::string(folder) + "/" + name + CTB2DS_SUFFIX;
    // An early way out that saves building the image; the link below decides if the name gets
    // taken after this check.
    if (!replace && access(path.c_str(), F_OK) == 0)
        return XU_FAILED;
    void *image = table->ops->table_image(table);
    if (image == nullptr)
        return XU_NOMEM;
    uint64_t length;
    // The image carries its own length in bytes 8 to 15; memcpy reads it whatever the alignment.
    memcpy(&length, static_cast<char *>(image) + 8, sizeof length);
    char head[24] = {'Q', 'E', 'L', '7', 'B', 'D', 'A', 'T', 1, 0, 0, 0, 0, 0, 0, 0};
    // The length fills bytes 16 to 23, the end of the header. An image of 1000 bytes gives a file
    // of 1024.
    memcpy(head + 16, &length, 8);
    // The temporary file sits beside the target because rename and link cannot cross file systems.
    std::string temp = path + ".part" + std::to_string(getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && writeAll(fd, head, sizeof head) && writeAll(fd, image, length);
    // Close can report a write error that write did not, so its result counts.
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    xuMemFree(image);
    XUStatus st = ok ? XU_OK : XU_WRITEFAILED;
    if (ok) {
        /* link fails when the name is taken: the old file is kept */
        int rc = replace ? ::rename(temp.c_str(), path.c_str()) : ::link(temp.c_str(), path.c_str());
        if (rc != 0)
            st = !replace && errno == EEXIST ? XU_FAILED : XU_WRITEFAILED;
    }
    ::unlink(temp.c_str());
    return st;
}

XUStatus write(XUCtb2dsExt *, TevlResultTable *table, const char *folder, const char *name, XUJnlh)
{
    return writeFile(table, folder, name, true);
}

XUStatus writeNew(XUCtb2dsExt *, TevlResultTable *table, const char *folder, const char *name, XUJnlh)
{
    return writeFile(table, folder, name, false);
}

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuctb2ds pool", sizeof(XUCtb2dsExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xuctb2ds(XUHndlp handle,
                                                                        XUJnlh journal)
{
    auto *ext = static_cast<XUCtb2dsExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext != nullptr) {
        ext->ctb2ds_write = write;
        ext->ctb2ds_write_new = writeNew;
    }
    return ext;
}
