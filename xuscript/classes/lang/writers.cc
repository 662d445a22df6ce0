/*
 * writers.cc - the process-wide writer of System output: its record (from
 * the kernel's globalPool), its write, write-line, no-op and release
 * operations, and the kernel option "xuscript.system.io" that holds it.
 *
 * The writer writes to a file descriptor (standard output) with write(2),
 * going on after partial writes and interruptions. Texts reach it in the
 * session encoding, UTF-8, and go out as they are; lines are UTF-16 and are
 * converted, then ended with "\n". A console and a redirected output get
 * the same bytes, so one writer serves both. One process-wide mutex makes
 * every write a whole unit, so texts of several threads never interleave.
 */
#include "lang_util.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "gvutf.h"

namespace {

std::mutex &outputLock()
{
    static std::mutex lock;
    return lock;
}

/* Serialises the making of the one writer of the process. */
std::mutex &creationLock()
{
    static std::mutex lock;
    return lock;
}

/* All bytes out, or XU_WRITEFAILED. The caller holds the output lock. */
XUStatus writeAll(int fd, const uint8_t *bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return XU_WRITEFAILED;
        }
        if (n == 0)
            return XU_WRITEFAILED;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return XU_OK;
}

/* UTF-16 text as UTF-8, piece by piece through a fixed buffer (a piece
 * never ends inside a character). The caller holds the output lock. */
XUStatus writeUtf16(int fd, const XUChar *text, size_t units)
{
    uint8_t buffer[16384];
    while (units > 0) {
        size_t read = 0, written = 0;
        XUStatus status = gvUtf16ToUtf8(text, units, buffer, sizeof buffer, &read, &written);
        XUStatus out = writeAll(fd, buffer, written);
        if (out != XU_OK)
            return out;
        if (status != XU_OUTFULL)
            break; /* done; damaged units went out as U+FFFD */
        if (read == 0)
            return XU_WRITEFAILED;
        text += read;
        units -= read;
    }
    return XU_OK;
}

int fdOf(XUScriptSystemWriter *writer) { return static_cast<int>(writer->handle); }

XUStatus noOp(XUScriptSystemWriter *) { return XU_OK; }

XUStatus writeText(XUScriptSystemWriter *writer, const void *text, uint64_t bytes)
{
    if (writer == nullptr || (text == nullptr && bytes > 0))
        return XU_ARGERROR;
    if (bytes == 0)
        return XU_OK;
    std::lock_guard<std::mutex> guard(outputLock());
    if (writer->encoding == NLSCEI_UTF16)
        return writeUtf16(fdOf(writer), static_cast<const XUChar *>(text),
                          static_cast<size_t>(bytes / sizeof(XUChar)));
    return writeAll(fdOf(writer), static_cast<const uint8_t *>(text), static_cast<size_t>(bytes));
}

XUStatus writeLine(XUScriptSystemWriter *writer, const XUChar *text, uint64_t units)
{
    if (writer == nullptr || (text == nullptr && units > 0))
        return XU_ARGERROR;
    std::lock_guard<std::mutex> guard(outputLock());
    XUStatus status = writeUtf16(fdOf(writer), text, static_cast<size_t>(units));
    if (status != XU_OK)
        return status;
    return writeAll(fdOf(writer), reinterpret_cast<const uint8_t *>(XUSC_LINE_END),
                    sizeof XUSC_LINE_END - 1);
}

XUStatus release(void *self)
{
    auto *writer = static_cast<XUScriptSystemWriter *>(self);
    if (writer == nullptr)
        return XU_ARGERROR;
    XUPoolh pool = writer->pool;
    writer->generic.oven = 0;
    xumRelease(pool, writer);
    return XU_OK;
}

/* The writer stored under the option, or NULL. */
XUScriptSystemWriter *storedWriter(XUHndlp kernel)
{
    XUScriptSystemWriter *writer = nullptr;
    size_t bytes = sizeof writer;
    if (xuOptionGet(kernel, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS,
                    XU_OPT_BYTES, &writer, &bytes) != XU_OK ||
        bytes != sizeof writer)
        return nullptr;
    return writer;
}

} // namespace

XUScriptSystemWriter *systemWriterCreate(XUHndlp kernel, int fd)
{
    if (kernel == nullptr || kernel->globalPool == nullptr || fd < 0)
        return nullptr;
    XUPoolh pool = kernel->globalPool;
    auto *writer = static_cast<XUScriptSystemWriter *>(
        xumAlloc(pool, sizeof(XUScriptSystemWriter), XU_MEM_ZERO));
    if (writer == nullptr)
        return nullptr;
    writer->generic.name = nullptr;
    writer->generic.destroy = release;
    writer->noOp = noOp;
    writer->write = writeText;
    writer->writeLine = writeLine;
    writer->handle = fd;
    writer->encoding = kernel->nls != nullptr && kernel->nls->nlsSessionEncoding != nullptr
                           ? kernel->nls->nlsSessionEncoding(kernel->nls)
                           : NLSCEI_UTF8;
    writer->pool = pool;
    writer->generic.oven = XU_GENERIC_TAG; /* complete */
    return writer;
}

XUScriptSystemWriter *systemWriterGet(XUHndlp kernel)
{
    if (kernel == nullptr)
        return nullptr;
    XUScriptSystemWriter *writer = storedWriter(kernel);
    if (writer != nullptr)
        return writer;
    std::lock_guard<std::mutex> guard(creationLock());
    writer = storedWriter(kernel);
    if (writer != nullptr)
        return writer;
    writer = systemWriterCreate(kernel, STDOUT_FILENO);
    if (writer == nullptr)
        return nullptr;
    if (xuOptionSet(kernel, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS,
                    XU_OPT_SCOPE_PROCESS, XU_OPT_BYTES, &writer, sizeof writer, 0, 0) != XU_OK) {
        /* Nobody could find it again: give it back, and try next time. */
        xuObjectDestroy(writer);
        return nullptr;
    }
    return writer;
}
