/*
 * errors.cc - system errors as the Windows socket numbers the callers test,
 * and the texts of those numbers.
 */
#include <cerrno>

#include "tcp_impl.h"

namespace xtcp {

namespace {

// One number paired with its text. The rows built from it serve errorText alone; errnoToCode works
// from its own switch, so a new code needs a case there to be produced from errno and a row here
// to be described.
struct Row {
    uint32_t code;
    const char *text;
};

// Searched from the top by comparing codes, so the order of rows is free, and if a code stood here
// twice the first text would win. Some rows, such as TCP_EDISCON and TCP_ETLS, have no case in
// errnoToCode: they describe conditions that it never derives from errno.
constexpr Row kTexts[] = {
    {TCP_EINTR, "Interrupted function call"},
    {TCP_EBADF, "Bad socket handle"},
    {TCP_EACCES, "Permission denied"},
    {TCP_EINVAL, "Invalid argument"},
    {TCP_EMFILE, "Too many open files"},
    {TCP_EWOULDBLOCK, "Operation would block"},
    {TCP_EINPROGRESS, "Operation now in progress"},
    {TCP_EALREADY, "Operation already in progress"},
    {TCP_ENOTSOCK, "Socket operation on nonsocket"},
    {TCP_EMSGSIZE, "Message too long"},
    {TCP_ENOPROTOOPT, "Bad protocol option"},
    {TCP_EPROTONOSUPPORT, "Protocol not supported"},
    {TCP_ESOCKTNOSUPPORT, "Socket type not supported"},
    {TCP_EOPNOTSUPP, "Operation not supported"},
    {TCP_EAFNOSUPPORT, "Address family not supported"},
    {TCP_EADDRINUSE, "Address already in use"},
    {TCP_EADDRNOTAVAIL, "Cannot assign requested address"},
    {TCP_ENETDOWN, "Network is down"},
    {TCP_ENETUNREACH, "Network is unreachable"},
    {TCP_ENETRESET, "Network dropped connection on reset"},
    {TCP_ECONNABORTED, "Software caused connection abort"},
    {TCP_ECONNRESET, "Connection reset by peer"},
    {TCP_ENOBUFS, "No buffer space available"},
    {TCP_EISCONN, "Socket is already connected"},
    {TCP_ENOTCONN, "Socket is not connected"},
    {TCP_ESHUTDOWN, "Cannot send after socket shutdown"},
    {TCP_ETIMEDOUT, "Connection timed out"},
    {TCP_ECONNREFUSED, "Connection refused"},
    {TCP_EHOSTDOWN, "Host is down"},
    {TCP_EHOSTUNREACH, "No route to host"},
    {TCP_EDISCON, "The peer closed the connection"},
    {TCP_EABORTED, "The connection ended without a proper close"},
    {TCP_EHOSTNOTFOUND, "Host not found"},
    {TCP_ETRYAGAIN, "Nonauthoritative host not found"},
    {TCP_ENORECOVERY, "This is a nonrecoverable error"},
    {TCP_ENODATA, "Valid name, no data record of requested type"},
    {TCP_ETLS, "TLS protocol failure"},
    {TCP_ECERTUNTRUSTED, "The server's certificate is not trusted"},
    {TCP_ECERTNAME, "The server's certificate does not match its name"},
    {TCP_ETLSSETUP, "The TLS settings cannot be used"},
};

} // namespace

// Takes the errno value as an argument, so the caller has to save it before another library call
// can overwrite it. Several values share one result, so the original errno cannot be recovered
// from the code.
uint32_t errnoToCode(int e)
{
    switch (e) {
    // Success stays 0; without this case the default would turn it into TCP_EINVAL.
    case 0: return 0;
    case EINTR: return TCP_EINTR;
    case EBADF: return TCP_EBADF;
    case EACCES:
    case EPERM: return TCP_EACCES;
    case EINVAL: return TCP_EINVAL;
    case EMFILE:
    case ENFILE: return TCP_EMFILE;
    case EAGAIN: return TCP_EWOULDBLOCK; /* EWOULDBLOCK is the same number here */
    case EINPROGRESS: return TCP_EINPROGRESS;
    case EALREADY: return TCP_EALREADY;
    case ENOTSOCK: return TCP_ENOTSOCK;
    case EMSGSIZE: return TCP_EMSGSIZE;
    case ENOPROTOOPT: return TCP_ENOPROTOOPT;
    case EPROTONOSUPPORT: return TCP_EPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return TCP_ESOCKTNOSUPPORT;
    case EOPNOTSUPP: return TCP_EOPNOTSUPP;
    case EAFNOSUPPORT: return TCP_EAFNOSUPPORT;
    case EADDRINUSE: return TCP_EADDRINUSE;
    case EADDRNOTAVAIL: return TCP_EADDRNOTAVAIL;
    case ENETDOWN: return TCP_ENETDOWN;
    case ENETUNREACH: return TCP_ENETUNREACH;
    case ENETRESET: return TCP_ENETRESET;
    case ECONNABORTED: return TCP_ECONNABORTED;
    case ECONNRESET:
    // EPIPE comes from writing to a connection that can no longer send; callers see it as a reset
    // and need only one test.
    case EPIPE: return TCP_ECONNRESET;
    case ENOBUFS:
    case ENOMEM: return TCP_ENOBUFS;
    case EISCONN: return TCP_EISCONN;
    case ENOTCONN: return TCP_ENOTCONN;
    case ESHUTDOWN: return TCP_ESHUTDOWN;
    case ETIMEDOUT: return TCP_ETIMEDOUT;
    case ECONNREFUSED: return TCP_ECONNREFUSED;
    case EHOSTDOWN: return TCP_EHOSTDOWN;
    case EHOSTUNREACH: return TCP_EHOSTUNREACH;
    // A value without a case, ENOENT for example, becomes TCP_EINVAL, so a failure never comes out
    // as 0.
    default: return TCP_EINVAL;
    }
}

// The number follows the text in brackets, so a message can still be matched to its code.
std::string errorText(uint32_t code)
{
    for (const Row &r : kTexts)
        if (r.code == code)
            return std::string(r.text) + " (" + std::to_string(code) + ")";
    // A code without a row still yields a usable message: if 77 had none, the result would be
    // "Socket error 77".
    return "Socket error " + std::to_string(code);
}

} // namespace xtcp
