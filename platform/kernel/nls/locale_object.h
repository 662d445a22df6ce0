/*
 * locale_object.h - the record behind an XUNlsLocale, shared by the locale
 * files (names and messages, formatting, scanning).
 */
#ifndef XUKERNEL_NLS_LOCALE_OBJECT_H
#define XUKERNEL_NLS_LOCALE_OBJECT_H

#include <unicode/udat.h>

#include <array>
#include <mutex>
#include <string>

#include "nls/nls_internal.h"

namespace xuk::nls {

/* Date formats a locale keeps once made. */
enum DateFormatKind { kDateOnly, kTimeShort, kTimeSeconds, kDateAndTime, kDateFormatKinds };

struct LocaleObject {
    XUNlsLocale pub; /* first: handed out */
    NlsState *state = nullptr;
    std::string name;       /* canonical, "de_DE" */
    std::u16string language; /* "German" */
    NumberSymbols symbols;
    bool kernelOwned = false;

    /* Date formats are made on first use and are not safe to share between
     * threads: the lock serialises their use. */
    std::mutex dateLock;
    std::array<UDateFormat *, kDateFormatKinds> dateFormats{};

    ~LocaleObject();
};

} // namespace xuk::nls

#endif
