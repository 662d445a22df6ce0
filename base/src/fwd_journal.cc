/*
 * fwd_journal.cc - journal forwarders: each builds the argument list from its
 * own variable arguments and calls the journal's operation.
 *
 * A NULL journal means the kernel's default journal, the one offered to
 * callers that have none; XU_ARGERROR when there is none either.
 */
#include "xu.h"

namespace {

XUJnlh journalOrDefault(XUJnlh jnl)
{
    if (jnl != nullptr)
        return jnl;
    return xuKernel != nullptr ? xuKernel->defaultJnl : nullptr;
}

} // namespace

extern "C" XUStatus xuJnlPrint(XUJnlh jnl, int severity, const XUChar *fmt, size_t units, ...)
{
    jnl = journalOrDefault(jnl);
    if (jnl == nullptr)
        return XU_ARGERROR;
    va_list args;
    va_start(args, units);
    XUStatus st = jnl->jnlPrint(jnl, severity, fmt, units, args);
    va_end(args);
    return st;
}

extern "C" XUStatus xuJnlMessage(XUJnlh jnl, int severity, XUStatus id, ...)
{
    jnl = journalOrDefault(jnl);
    if (jnl == nullptr)
        return XU_ARGERROR;
    va_list args;
    va_start(args, id);
    XUStatus st = jnl->jnlMessage(jnl, severity, id, args);
    va_end(args);
    return st;
}

extern "C" XUStatus xuJnlMessageText(XUJnlh jnl, XUStatus id, XUChar *buf, size_t size,
                                     size_t *written, ...)
{
    jnl = journalOrDefault(jnl);
    if (jnl == nullptr)
        return XU_ARGERROR;
    va_list args;
    va_start(args, written);
    XUStatus st = jnl->jnlMessageText(jnl, id, buf, size, written, args);
    va_end(args);
    return st;
}

extern "C" XUStatus xuJnlFormat(XUJnlh jnl, const XUChar *fmt, size_t units, XUChar *buf,
                                size_t size, size_t *written, ...)
{
    jnl = journalOrDefault(jnl);
    if (jnl == nullptr)
        return XU_ARGERROR;
    va_list args;
    va_start(args, written);
    XUStatus st = jnl->jnlFormat(jnl, fmt, units, buf, size, written, args);
    va_end(args);
    return st;
}
