/*
 * writers.cc - the process-wide writer of System output: its record (from
 * the kernel's globalPool), its write, write-line, no-op and release
 * operations, and the kernel option "xuscript.system.io" that holds it.
 *
 * The writer writes to a file descriptor (standard output) with write(2),
 * going on after partial writes and interruptions. Texts reach it in the
 * session encoding, UTF-8, and go out as they are; lines are UTF-16 and are
 * converted, then ended with "\n". A console and a redirected output get
 * the same bytes, so one writer serves both. The record's lock makes every
 * write a whole unit, so texts of several threads never interleave.
 *
 * The writer made for standard output holds output back in a buffer after
 * its record and writes it in large blocks: when the buffer is full, when
 * its noOp is called, and when the engine hands control back to its caller
 * or shows an error (engineSyncOwnOutput, engineSyncSystemOutput). Output
 * thus reaches the descriptor in the order it was written, and before
 * anything the caller writes next.
 */
#include "lang_util.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "gvutf.h"

std::atomic<XUScriptSystemWriter *> xuscHeldBack{nullptr};

namespace {

/* Bytes the standard-output writer holds back. */
constexpr uint32_t kBufferBytes = 32768;

/* Serialises the making of the one writer of the process. */
std::mutex &creationLock()
{
    static std::mutex lock;
    return lock;
}


/* Takes the record's lock for the length of a scope. */
class Locked {
public:
    explicit Locked(XUScriptSystemWriter *writer) : lock_(&writer->consoleLock)
    {
        pthread_mutex_lock(lock_);
    }
    ~Locked() { pthread_mutex_unlock(lock_); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pthread_mutex_t *lock_;
};

int fdOf(XUScriptSystemWriter *writer) { return static_cast<int>(writer->handle); }

/* All bytes out, or XU_WRITEFAILED. */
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

/* Writes out what the buffer holds. The caller holds the lock. A failure
 * drops the bytes and is kept until the next noOp reports it. */
XUStatus drain(XUScriptSystemWriter *writer)
{
    XUStatus status = XU_OK;
    if (writer->buffered > 0) {
        status = writeAll(fdOf(writer), writer->buffer, writer->buffered);
        writer->buffered = 0;
        if (status != XU_OK && writer->failure == XU_OK)
            writer->failure = status;
    }
    XUScriptSystemWriter *self = writer;
    xuscHeldBack.compare_exchange_strong(self, nullptr);
    return status;
}

/* Bytes to the descriptor, through the buffer when the writer has one. The
 * caller holds the lock. */
XUStatus put(XUScriptSystemWriter *writer, const uint8_t *bytes, size_t count)
{
    if (writer->capacity == 0)
        return writeAll(fdOf(writer), bytes, count);
    if (count > writer->capacity - writer->buffered) {
        XUStatus status = drain(writer);
        if (status != XU_OK)
            return status;
        if (count >= writer->capacity)
            return writeAll(fdOf(writer), bytes, count);
    }
    std::memcpy(writer->buffer + writer->buffered, bytes, count);
    writer->buffered += static_cast<uint32_t>(count);
    xuscHeldBack.store(writer, std::memory_order_release);
    return XU_OK;
}

/* UTF-16 text as UTF-8, piece by piece through a fixed buffer (a piece
 * never ends inside a character). The caller holds the lock. */
XUStatus putUtf16(XUScriptSystemWriter *writer, const XUChar *text, size_t units)
{
    uint8_t buffer[16384];
    while (units > 0) {
        size_t read = 0, written = 0;
        XUStatus status = gvUtf16ToUtf8(text, units, buffer, sizeof buffer, &read, &written);
        XUStatus out = put(writer, buffer, written);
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

/* Writes out what is held back; the first failure since the last call. */
XUStatus noOp(XUScriptSystemWriter *writer)
{
    if (writer == nullptr)
        return XU_ARGERROR;
    Locked locked(writer);
    XUStatus status = drain(writer);
    if (writer->failure != XU_OK) {
        status = writer->failure;
        writer->failure = XU_OK;
    }
    return status;
}

XUStatus writeText(XUScriptSystemWriter *writer, const void *text, uint64_t bytes)
{
    if (writer == nullptr || (text == nullptr && bytes > 0))
        return XU_ARGERROR;
    if (bytes == 0)
        return XU_OK;
    Locked locked(writer);
    if (writer->encoding == NLSCEI_UTF16)
        return putUtf16(writer, static_cast<const XUChar *>(text),
                        static_cast<size_t>(bytes / sizeof(XUChar)));
    return put(writer, static_cast<const uint8_t *>(text), static_cast<size_t>(bytes));
}

XUStatus writeLine(XUScriptSystemWriter *writer, const XUChar *text, uint64_t units)
{
    if (writer == nullptr || (text == nullptr && units > 0))
        return XU_ARGERROR;
    Locked locked(writer);
    XUStatus status = putUtf16(writer, text, static_cast<size_t>(units));
    if (status != XU_OK)
        return status;
    return put(writer, reinterpret_cast<const uint8_t *>(XUSC_LINE_END),
               sizeof XUSC_LINE_END - 1);
}

XUStatus release(void *self)
{
    auto *writer = static_cast<XUScriptSystemWriter *>(self);
    if (writer == nullptr)
        return XU_ARGERROR;
    {
        Locked locked(writer);
        drain(writer);
    }
    pthread_mutex_destroy(&writer->consoleLock);
    XUPoolh pool = writer->pool;
    writer->generic.oven = 0;
    xumRelease(pool, writer);
    return XU_OK;
}

/* A writer over fd whose buffer (capacity bytes, 0 for none) follows the
 * record in the same block. */
XUScriptSystemWriter *makeWriter(XUHndlp kernel, int fd, uint32_t capacity)
{
    if (kernel == nullptr || kernel->globalPool == nullptr || fd < 0)
        return nullptr;
    XUPoolh pool = kernel->globalPool;
    auto *writer = static_cast<XUScriptSystemWriter *>(
        xumAlloc(pool, sizeof(XUScriptSystemWriter) + capacity, XU_MEM_ZERO));
    if (writer == nullptr)
        return nullptr;
    if (pthread_mutex_init(&writer->consoleLock, nullptr) != 0) {
        xumRelease(pool, writer);
        return nullptr;
    }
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
    writer->capacity = capacity;
    writer->buffer = capacity > 0 ? reinterpret_cast<uint8_t *>(writer + 1) : nullptr;
    writer->generic.oven = XU_GENERIC_TAG; /* complete */
    return writer;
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
    return makeWriter(kernel, fd, 0);
}

XUScriptSystemWriter *systemWriterCreateBuffered(XUHndlp kernel, int fd, uint32_t capacity)
{
    return makeWriter(kernel, fd, capacity);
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
    writer = systemWriterCreateBuffered(kernel, STDOUT_FILENO, kBufferBytes);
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

extern "C" void engineSyncSystemOutput(XUHndlp kernel)
{
    XUScriptSystemWriter *writer = kernel != nullptr ? storedWriter(kernel) : nullptr;
    if (writer != nullptr && writer->noOp != nullptr)
        writer->noOp(writer);
    engineSyncOwnOutput();
}

namespace {

/* Out of line: the interpreter asks after every output text, and mostly
 * nothing is held back. */
__attribute__((noinline)) void drainHeldBack(XUScriptSystemWriter *writer)
{
    Locked locked(writer);
    drain(writer);
}

} // namespace

extern "C" void engineSyncOwnOutput(void)
{
    XUScriptSystemWriter *writer = xuscHeldBack.load(std::memory_order_acquire);
    if (writer != nullptr)
        drainHeldBack(writer);
}
