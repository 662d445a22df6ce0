/*
 * xucal_link.h - the socket under a connection: connecting by name,
 * bounded writes, bounded and cancellable reads of whole messages, and a
 * close that any thread may call at any time.
 *
 * Deadlines (options, in milliseconds, read when the link is made):
 *   "xucal.writeWaitMs"  a write that the peer takes no byte of for this
 *                        long fails and closes the link (30000);
 *   "xucal.replyWaitMs"  the whole answer to a hello or a control request,
 *                        the rest of any message once its first byte came,
 *                        a connect, and the answer to a cancel (30000).
 * The first byte of an action's response may take as long as the action
 * runs; a cancel (wakeForCancel) turns that wait into a bounded one.
 *
 * Threads: one reader at a time (the interpreter's thread or the upload
 * pump), writers serialised by the write lock. close() takes no lock that
 * I/O holds: it shuts the socket down, which ends every wait on it, and the
 * descriptor itself is closed once no thread uses it any more.
 */
#ifndef XUCAL_LINK_H
#define XUCAL_LINK_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>

#include "xu.h"
#include "xucal_wire.h"

namespace xucallink {

class Link {
public:
    Link();
    ~Link();
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    /* Connect to host (a name, an IPv4 address or an IPv6 address, with or
     * without brackets) and port, trying each address the name gives. */
    XUStatus connect(const std::string &host, uint16_t port);
    bool open() const { return fd_.load() >= 0; }
    /* Shut the socket down at once (any thread, any time). */
    void close();

    /* One message: header and payload. A payload over the cap is refused
     * before a byte goes out (CONN_TOO_LARGE); a write that stalls past
     * its deadline closes the link (XU_TIMEOUT). */
    XUStatus write(uint32_t kind, uint32_t subKind, uint32_t flags, const std::string &payload);
    /* A short message for another thread while a writer may be blocked:
     * never waits for the write lock; when it cannot go out whole at once
     * the link is closed instead. */
    XUStatus writeNow(uint32_t kind, uint32_t subKind, uint32_t flags, const std::string &payload);

    /* One whole message. bounded: the whole message within the reply
     * deadline; otherwise the first byte may wait for ever (until a cancel
     * or close), the rest within the reply deadline of each stall. A
     * damaged header, a time-out or a peer that goes closes the link. */
    XUStatus read(xucalwire::Header &h, std::string &payload, bool bounded);

    /* A cancel went out: a read waiting for a response gives up, and closes
     * the link, when no message comes within the reply deadline. */
    void wakeForCancel();
    /* The action the cancel was for has ended. */
    void clearCancel() { cancelBy_.store(0); }

    uint32_t replyWaitMs() const { return replyWaitMs_; }

private:
    struct Use;
    XUStatus writeLocked(int fd, const std::string &head, const std::string &payload);
    int waitFor(int fd, short events, int64_t deadline, bool wake);
    XUStatus readExact(int fd, char *to, size_t n, int64_t *deadline, bool stall, bool first);
    void reapRetired();

    std::atomic<int> fd_{-1};
    std::atomic<int> users_{0};
    std::mutex retiredLock_;
    int retired_[8];
    int retiredCount_ = 0;
    std::mutex writeLock_;
    int wakeFd_ = -1;
    std::atomic<int64_t> cancelBy_{0};
    uint32_t writeWaitMs_;
    uint32_t replyWaitMs_;
};

/* Milliseconds of the monotonic clock. */
int64_t nowMs();

} // namespace xucallink

#endif /* XUCAL_LINK_H */
