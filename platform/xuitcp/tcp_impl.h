/*
 * tcp_impl.h - private map of the "xuitcp" extension.
 *
 * xuitcp.cc: the instance, its slots and name resolution; socket.cc: socket
 * objects over POSIX sockets; tls.cc: TLS over OpenSSL; select.cc: select
 * sets over poll; events.cc: the epoll thread that posts kernel events;
 * errors.cc: system errors as the Windows socket numbers, and their texts.
 */
#ifndef XUITCP_TCP_IMPL_H
#define XUITCP_TCP_IMPL_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "xuitcp.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace xtcp {

constexpr uint32_t kSocketTag = 0x6b636f73; /* "sock" */
constexpr uint32_t kSelectTag = 0x746c6573; /* "selt" */
constexpr uint32_t kAddrTag = 0x61706374;   /* "tcpa" */

/* ------------------------------------------------------------ errors */

/* errno as the Windows socket number callers test. */
uint32_t errnoToCode(int e);
/* Text of a number ("Connection refused (10061)"). */
std::string errorText(uint32_t code);
inline void setErr(uint32_t *err, uint32_t code)
{
    if (err != nullptr)
        *err = code;
}
/* TCP_FAIL with the code stored. */
inline XUStatus fail(uint32_t *err, uint32_t code)
{
    setErr(err, code);
    return TCP_FAIL;
}

/* ----------------------------------------------------------- addresses */

/* The inside of an XUTcpAddress. */
struct AddrRec {
    uint32_t tag;
    uint32_t family; /* TCP_AF_INET or TCP_AF_INET6 */
    uint32_t length; /* of the socket address */
    uint32_t reserved;
    union {
        sockaddr sa;
        sockaddr_in in4;
        sockaddr_in6 in6;
    } u;
};
static_assert(sizeof(AddrRec) <= sizeof(XUTcpAddress), "address fits the record");

/* The record when it is one of ours, else nullptr. */
const AddrRec *addrOf(const XUTcpAddress *a);
/* Fill a record from a socket address (port kept). */
bool addrFill(XUTcpAddress *out, const sockaddr *sa, socklen_t len);
/* A socket address with the port set, from a record. */
socklen_t addrWithPort(const AddrRec &r, uint32_t port, sockaddr_storage *out);

/* Resolve UTF-8 name (brackets of an IPv6 literal allowed); passive: for
 * binding. family: AF_UNSPEC, AF_INET, AF_INET6. */
XUStatus resolve(const std::string &name, int family, bool passive,
                 std::vector<XUTcpAddress> *out);

/* UTF-16 to UTF-8 (ASCII in practice); false for an unpaired surrogate. */
bool toUtf8(const XUChar *t, size_t units, std::string *out);

/* ------------------------------------------------------------- events */

struct Socket;

/* The epoll thread of an instance and the event bindings it serves. A
 * one-report binding is handed to the kernel, which watches the descriptor
 * for the event (its waits then poll the socket themselves); the thread
 * serves registrations, and one-report bindings when the kernel cannot. */
class Events {
public:
    ~Events();
    /* Bind ev to s for mask's events: once, or for every edge. */
    XUStatus bind(Socket *s, XUEventh ev, uint32_t mask, bool persistent);
    /* Remove mask's bits from the bindings of s (registered ones only when
     * asked); bindings left with no bit end. */
    void clear(Socket *s, uint32_t mask, bool persistentOnly);
    /* Forget every binding of s (closing or destroying it). */
    void forget(Socket *s);
    /* End the kernel's watches of s's descriptor (under m_). */
    void unwatchLocked(Socket *s);
    /* End the thread; later binds fail. */
    void stop();

private:
    struct Binding {
        XUEventh ev;
        uint32_t mask;
        bool persistent;
    };
    struct Watched {
        int fd = -1;
        Socket *sock = nullptr;
        std::vector<Binding> bindings;
        uint32_t armed = 0; /* nonzero while registered with epoll */
    };
    bool startLocked();
    void rearmLocked(uint64_t id, Watched &w);
    void run();

    std::mutex m_;
    int epfd_ = -1;
    int wakefd_ = -1;
    bool stopping_ = false;
    std::thread thread_;
    std::unordered_map<uint64_t, Watched> watched_;
};

/* -------------------------------------------------------------- the instance */

struct TcpExt {
    XUTcpExt pub; /* first: the handle is the instance */
    std::shared_ptr<Events> events;
    std::mutex ctxLock;
    SSL_CTX *clientCtx = nullptr; /* the default client context, made on first use */
};

/* ------------------------------------------------------------- sockets */

struct Tls;
struct TlsDeleter {
    void operator()(Tls *t) const; /* tls.cc */
};

struct Socket {
    XUTcpSocket pub; /* first */
    uint32_t tag = kSocketTag;
    uint64_t id = 0;
    TcpExt *ext = nullptr;
    std::shared_ptr<Events> events;
    int fd = -1;
    int family = AF_UNSPEC;     /* of fd */
    int fixedFamily = AF_UNSPEC; /* from the creation record; AF_UNSPEC follows the address */
    uint32_t mode = 0;
    bool nonBlocking = false;
    std::map<int, int32_t> options; /* set values, applied again to a new descriptor */
    std::unique_ptr<Tls, TlsDeleter> tls;
    std::string name;
    std::string tlsDetail;
    int lastErrno = 0; /* of the last failing system call under TLS */
    std::vector<void *> inSets; /* select sets holding the socket */
    std::vector<XUEventh> watching; /* events the kernel watches fd for (under Events' lock) */
};

Socket *asSocket(XUTcpSocket *s);
XUTcpSocket *socketCreate(TcpExt *ext, int family, uint32_t mode, const char *name,
                          uint32_t *err);
/* A socket around an accepted descriptor. */
Socket *socketAdopt(TcpExt *ext, int fd, int family, uint32_t mode);
/* Readiness now, as TCP_MASK_* bits within mask plus the error bit;
 * TLS-held bytes count as readable. */
uint32_t socketReadyNow(Socket *s, uint32_t mask);

/* ---------------------------------------------------------------- TLS */

XUStatus tlsStart(Socket *s, const XUTcpTlsParms *p, uint32_t *err);
XUStatus tlsContinue(Socket *s, uint32_t *err);
XUStatus tlsRead(Socket *s, void *buf, uint64_t *n, uint32_t *err);
XUStatus tlsWrite(Socket *s, const void *buf, uint64_t *n, uint32_t *err);
/* Bytes decrypted and not yet read. */
size_t tlsPending(Socket *s);
/* Send the closing alert once and free the TLS state. */
void tlsEnd(Socket *s);
void tlsFreeContexts(TcpExt *ext);

/* --------------------------------------------------------- select sets */

XUTcpSelect *selectCreate(TcpExt *ext, const char *name);
/* Take a socket that is going away out of a set that holds it. */
void selectDropSocket(void *set, Socket *s);

} // namespace xtcp

#endif
