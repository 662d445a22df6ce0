/*
 * gvalias.h - other names under which parts of the system call base-library
 * routines. One routine each; the second name is a macro, or a static inline
 * adapter where the arguments come in another order or form. The wait, the
 * formatter into a buffer, the session locale and the clock sample have
 * theirs in xu.h, the output stream's creator in xuoutstream.h.
 */
#ifndef GVALIAS_H
#define GVALIAS_H

#include "xu.h"
#include "gvunicode.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Locale scanners: (locale, text, units, &double, &end) and
 * (locale, text, units, flags, &int64, &end), the same order. */
#define extCallSlot1C0 xuLocaleScanDouble
#define extCallSlot208 xuLocaleScanInteger

/*
 * The integer scanner on a host handle: the kernel handle (or NULL) stands
 * for the session's default locale, anything else is taken as a locale. The
 * value is an int here: a number outside its range is XU_ARGERROR, as the
 * scanner answers for one outside 64 bits.
 */
static inline XUStatus extCallSlot230(void *handle, const XUChar *digits, size_t count, int flags,
                                      int *value, size_t *end)
{
    XUNlsLocale *locale = (XUNlsLocale *)handle;
    if (handle == NULL || ((XUGeneric *)handle)->oven == XU_KERNEL_TAG) {
        XUHndlp h = handle != NULL ? (XUHndlp)handle : xuKernel;
        XUNls *nls = h != NULL ? h->nls : NULL;
        locale = nls != NULL ? nls->nlsDefaultLocale(nls) : NULL;
    }
    int64_t wide = 0;
    XUStatus st = xuLocaleScanInteger(locale, digits, count, flags, &wide, end);
    if (st != XU_OK)
        return st;
    if (wide < INT32_MIN || wide > INT32_MAX)
        return XU_ARGERROR;
    if (value != NULL)
        *value = (int)wide;
    return XU_OK;
}

/* Case-blind equality of two XUChar texts, as generated code names it. */
#define xuzseqn gvStrTCaseEq

/*
 * Not aliased: the same name means different things to different callers,
 * so each needs its own decision.
 * - gvUtf8TrimPartial: some callers mean gvUtf8Dequote (unquote in place);
 *   here it cuts a text back to its last whole character.
 * - gvUtf8PadCopy: some callers count characters; here it counts bytes.
 * - gvSecondsToDate: some callers pass (datetime, &day, &month, &year,
 *   &day of year); here it is (seconds, &month, &day, &year, &weekday).
 * - gvUInt64ToTextT: for a base above 16 some callers expect base 10; here
 *   it is 16.
 * - gvUtf8SeqLen: some callers expect 1 to 4; the table here gives up to 6.
 * - gvStrTRChr: some callers search the last unit within the length; here
 *   position 0 is never examined.
 * - xuFormatNumberUtf8: some callers use the name for a LIKE pattern match;
 *   here it forwards to the number formatter (the match is the language
 *   service's nlsLikeMatch).
 */

#ifdef __cplusplus
}
#endif

#endif
