/*
 * fwd_nls.cc - number formatting and scanning through the kernel's language
 * service, and the session locale. Arguments pass through in their order;
 * their meaning is the service's.
 */
#include "xu.h"

namespace {

// Forwards number formatting and scanning to function pointers found through the kernel. Some
// calls look up the language service, and mostly its default locale, afresh each time, and report
// XU_NOSERVICE when there is none; the xuLocaleScan calls use the locale they are given. Results
// and statuses come back from the service unchanged.
XUNls *service() { return xuKernel != nullptr ? xuKernel->nls : nullptr; }

XUNlsLocale *defaultLocale()
{
    XUNls *nls = service();
    return nls != nullptr ? nls->nlsDefaultLocale(nls) : nullptr;
}

} // namespace

extern "C" XUStatus xuFormatNumberUtf8(double value, int width, int precision, uint32_t style,
                                       char *out, size_t room, size_t *length, uint32_t flags,
                                       void *reserved)
{
    XUNls *nls = service();
    if (nls == nullptr)
        return XU_NOSERVICE;
    XUNlsNumberFormatter *formatter = nullptr;
    XUStatus st = nls->nlsFormatterFor(nls, NLSCEI_UTF8, 0, &formatter);
    if (st != XU_OK)
        return st;
    // A successful lookup can still leave no formatter, which counts as a missing service.
    if (formatter == nullptr)
        return XU_NOSERVICE;
    return formatter->numFormat(formatter, value, width, precision, style, 0, out, room, length,
                                flags, reserved);
}

extern "C" XUStatus xuFormatDouble(void *numberObject, double value, int width, int precision,
                                   int style, char *buf, size_t size, size_t *length)
{
    XUNlsLocale *loc = defaultLocale();
    if (loc == nullptr)
        return XU_NOSERVICE;
    // The default locale only supplies the function here: numberObject, not loc, goes in as the
    // first argument.
    return loc->localeFormatDouble(numberObject, value, width, precision, style, buf, size, length,
                                   0);
}

extern "C" XUStatus xuFormatInteger(void *numberObject, int64_t value, int a3, int a4, int a5,
                                    char *buf, size_t size, size_t *length)
{
    XUNlsLocale *loc = defaultLocale();
    if (loc == nullptr)
        return XU_NOSERVICE;
    // As in xuFormatDouble, the callee receives numberObject in place of the locale.
    return loc->localeFormatInteger(numberObject, value, a3, a4, a5, buf, size, length);
}

extern "C" XUStatus xuTextToInt(const XUChar *text, size_t length, int mode, size_t *consumed,
                                int64_t *value)
{
    XUNlsLocale *loc = defaultLocale();
    if (loc == nullptr)
        return XU_NOSERVICE;
    // Any nonzero mode picks scanInt, so 1 and -1 act alike; only 0 picks scanIntOther.
    XUNlsIntScan scan = mode != 0 ? loc->scanInt : loc->scanIntOther;
    // The scanner takes value before consumed, the reverse of this function's own parameters. Both
    // are pointers to 64-bit integers on common platforms, but of different types, so keep the
    // swap when editing.
    return scan(loc, text, length, 0, value, consumed);
}

extern "C" XUStatus xuTextToNumber(const XUChar *text, size_t length, int mode, size_t *consumed,
                                   int64_t *value)
{
    XUNlsLocale *loc = defaultLocale();
    if (loc == nullptr)
        return XU_NOSERVICE;
    // Same choice by mode as in xuTextToInt, from the other pair of scanners; the result is still
    // an int64_t.
    XUNlsIntScan scan = mode != 0 ? loc->scanNumber : loc->scanNumberOther;
    return scan(loc, text, length, 0, value, consumed);
}

extern "C" XUStatus xuLocaleScanDouble(XUNlsLocale *locale, const XUChar *text, size_t length,
                                       double *value, size_t *end)
{
    // A null locale is an argument error here, with no fall back to the default locale.
    if (locale == nullptr)
        return XU_ARGERROR;
    return locale->localeTextToDouble(locale, text, length, value, end, 0);
}

extern "C" XUStatus xuLocaleScanInteger(XUNlsLocale *locale, const XUChar *text, size_t length,
                                        int flags, int64_t *value, size_t *end)
{
    if (locale == nullptr)
        return XU_ARGERROR;
    return locale->localeTextToInt64(locale, text, length, flags, value, end);
}

extern "C" XUStatus xuLocaleScanIntegerNext(XUNlsLocale *locale, const XUChar *text,
                                            size_t length, int flags, int64_t *value, size_t *end)
{
    if (locale == nullptr)
        return XU_ARGERROR;
    return locale->localeTextToInt64Next(locale, text, length, flags, value, end);
}

// Reads the first transcoders entry directly, without going through the language service, so it
// can differ from defaultLocale(). Callers must expect null when there is no kernel or no table.
extern "C" XUNlsLocale *xuSessionLocale(void)
{
    if (xuKernel == nullptr || xuKernel->transcoders == nullptr)
        return nullptr;
    return static_cast<XUNlsLocale *>(xuKernel->transcoders[0]);
}
