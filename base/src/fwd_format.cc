/*
 * fwd_format.cc - the kernel's formatter into a caller's buffer.
 *
 * A locale brings its own kernel: the handle in the header of the language
 * service that made it. Without one, the deliverable's handle is used.
 */
#include "xu.h"

extern "C" XUStatus xuFormatToBufferArgs(XUNlsLocale *locale, const XUChar *fmt, size_t units,
                                         XUChar *buf, size_t size, size_t *written, va_list args)
{
    XUHndlp h = xuKernel;
    if (locale != nullptr && locale->maker != nullptr && locale->maker->header.hndl != nullptr)
        h = locale->maker->header.hndl;
    if (h == nullptr || h->xuMessageFormat == nullptr)
        return XU_FAILED;
    XUFormatCall call{};
    call.locale = locale;
    return h->xuMessageFormat(h, &call, fmt, units, buf, size, written, 0, args);
}

extern "C" XUStatus xuFormatToBuffer(XUNlsLocale *locale, const XUChar *fmt, size_t units,
                                     XUChar *buf, size_t size, size_t *written, ...)
{
    va_list args;
    va_start(args, written);
    XUStatus st = xuFormatToBufferArgs(locale, fmt, units, buf, size, written, args);
    va_end(args);
    return st;
}
