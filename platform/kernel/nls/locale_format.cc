/*
 * locale_format.cc - what a locale writes: dates, times, date-times and
 * numbers, into a caller's XUChar buffer (numbers also as narrow UTF-8).
 *
 * Datetimes are seconds since 1960-01-01 00:00 and are shown as they are:
 * the formats run in GMT, so a local time given by the caller stays local
 * and the text never depends on the host's time zone. Dates and times use
 * the locale's medium style; a time without seconds its short style.
 */
#include <unicode/ucal.h>
#include <unicode/udat.h>

#include <cmath>
#include <cstring>

#include "nls/locale_object.h"
#include "gvnothrow.hh"

namespace xuk::nls {

namespace {

// Writes dates, times and numbers in a locale's style. The date and time methods turn their input
// into a UDate and meet in formatDate, which uses the formats kept in the LocaleObject under its
// dateLock. The number methods build the whole text first, compare it with the requested width and
// only then copy it out, as XUChar units or UTF-8 bytes. Calendar and date formats share this one
// zone, so a day turned into an instant comes back as the same day.
const UChar kZone[] = u"GMT";

// The caller must hold dateLock, as the slot is read and filled here without further protection. A
// failed open leaves the slot null, so the next call tries again; a stored format is closed by the
// locale's destructor.
UDateFormat *dateFormat(LocaleObject &loc, DateFormatKind kind)
{
    UDateFormat *&slot = loc.dateFormats[kind];
    if (slot != nullptr)
        return slot;
    UDateFormatStyle timeStyle = UDAT_NONE;
    UDateFormatStyle dateStyle = UDAT_NONE;
    switch (kind) {
    case kDateOnly: dateStyle = UDAT_MEDIUM; break;
    case kTimeShort: timeStyle = UDAT_SHORT; break;
    case kTimeSeconds: timeStyle = UDAT_MEDIUM; break;
    // Reached for kDateAndTime, which shows both parts in medium style.
    default: dateStyle = timeStyle = UDAT_MEDIUM; break;
    }
    UErrorCode err = U_ZERO_ERROR;
    UDateFormat *f = udat_open(timeStyle, dateStyle, loc.name.c_str(), kZone, -1, nullptr, 0, &err);
    if (U_FAILURE(err))
        return nullptr;
    slot = f;
    return f;
}

XUStatus formatDate(LocaleObject *loc, DateFormatKind kind, UDate when, XUChar *buf,
                    size_t capacity, size_t *units)
{
    if (loc == nullptr)
        return XU_NOLOCALE;
    UChar text[256];
    int32_t n;
    {
        // The lock covers making the format as well as using it. The text lands in a local buffer,
        // so the lock is already released when it is copied to the caller.
        std::lock_guard<std::mutex> guard(loc->dateLock);
        UDateFormat *f = dateFormat(*loc, kind);
        if (f == nullptr)
            return XU_FAILED;
        UErrorCode err = U_ZERO_ERROR;
        n = udat_format(f, when, text, 256, nullptr, &err);
        // A text longer than 256 units is a failure, never a cut. One of exactly 256 has no NUL,
        // which does no harm because the copy below goes by length.
        if (U_FAILURE(err) || n > 256)
            return XU_FAILED;
    }
    return copyOut(std::u16string(text, text + n), buf, capacity, units);
}

bool toUDate(double datetime, UDate &when)
{
    // Infinity and NaN name no moment and would otherwise reach the date format.
    if (!std::isfinite(datetime))
        return false;
    // A UDate counts milliseconds from 1970, a datetime seconds from 1960, so the offset comes off
    // before scaling. A datetime equal to the offset gives 0, which is 1970-01-01 00:00 GMT.
    when = (datetime - XU_EPOCH_1960_OFFSET) * 1000.0;
    return true;
}

XUStatus formatDateParts(XUNlsLocale *pub, int year, int month, int day, XUChar *buf,
                         size_t capacity, size_t *units)
{
    // A coarse check only: 2023-02-30 passes it and is refused by the calendar below. It runs
    // before the locale is looked up, so bad parts give XU_ARGERROR even without a locale.
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return XU_ARGERROR;
    UErrorCode err = U_ZERO_ERROR;
    // The calendar's locale is fixed because it only does arithmetic; the text takes its style
    // from the caller's locale in formatDate.
    UCalendar *cal = ucal_open(kZone, -1, "en_US@calendar=gregorian", UCAL_GREGORIAN, &err);
    if (U_FAILURE(err))
        return XU_FAILED;
    // A lenient calendar would roll 2023-02-30 over to 2 March instead of reporting an error.
    ucal_setAttribute(cal, UCAL_LENIENT, 0);
    // A new calendar holds the current time. Clearing it leaves no time of day behind, so the date
    // set next means midnight.
    ucal_clear(cal);
    // The calendar counts months from 0, so February goes in as 1. Impossible days show up when
    // ucal_getMillis works out the instant, and the calendar is closed before the error is looked
    // at so that both outcomes release it.
    ucal_setDate(cal, year, month - 1, day, &err);
    UDate when = ucal_getMillis(cal, &err);
    ucal_close(cal);
    if (U_FAILURE(err))
        return XU_ARGERROR; /* no such day, as 2023-02-30 */
    return formatDate(localeOf(pub), kDateOnly, when, buf, capacity, units);
}

XUStatus formatTime(XUNlsLocale *pub, double datetime, XUBoolean seconds, XUChar *buf,
                    size_t capacity, size_t *units)
{
    UDate when;
    if (!toUDate(datetime, when))
        return XU_ARGERROR;
    return formatDate(localeOf(pub), seconds ? kTimeSeconds : kTimeShort, when, buf, capacity,
                      units);
}

XUStatus formatDateTime(XUNlsLocale *pub, double datetime, int, XUChar *buf, size_t capacity,
                        size_t *units)
{
    UDate when;
    if (!toUDate(datetime, when))
        return XU_ARGERROR;
    return formatDate(localeOf(pub), kDateAndTime, when, buf, capacity, units);
}

/* The text of a double under the locale number flags, within width. */
std::u16string numberText(LocaleObject *loc, double value, int width, int precision,
                          uint32_t flags)
{
    bool general = (flags & XU_LOCFMT_SHORTEST) != 0;
    bool grouping = (flags & XU_LOCFMT_GROUPING) != 0;
    std::u16string text = formatLocaleDouble(loc->symbols, value, precision, general, grouping);
    // A fixed text that is too wide gets a second try in general form, without grouping and with
    // precision 0. With width 6 and precision 2, 1234567.891 needs at least 10 units and so is
    // tried again. The second text may still be too wide; checkWidth has the last word.
    if (width > 0 && text.size() > static_cast<size_t>(width) && !general)
        text = formatLocaleDouble(loc->symbols, value, 0, true, false);
    return text;
}

XUStatus checkWidth(const std::u16string &text, int width, size_t *units)
{
    // Width is a limit in UTF-16 units, and 0 or less means none. A text of 8 units against width
    // 5 is refused, with 8 reported and the buffer untouched.
    if (width > 0 && text.size() > static_cast<size_t>(width)) {
        if (units != nullptr)
            *units = text.size();
        return XU_TEXTTOOLONG;
    }
    return XU_OK;
}

XUStatus formatNumber(XUNlsLocale *pub, double value, int width, int precision, uint32_t flags,
                      XUChar *buf, size_t capacity, size_t *units)
{
    LocaleObject *loc = localeOf(pub);
    if (loc == nullptr)
        return XU_NOLOCALE;
    std::u16string text = numberText(loc, value, width, precision, flags);
    XUStatus st = checkWidth(text, width, units);
    return st != XU_OK ? st : copyOut(text, buf, capacity, units);
}

/* Narrow results: UTF-8 bytes, a NUL after them when there is room. */
XUStatus narrowOut(const std::u16string &text, char *buf, size_t size, size_t *length)
{
    std::string bytes = utf8Of(text.data(), text.size());
    // Set before the checks, so a null buffer with size 0 can be used to ask for the byte count:
    // the call returns XU_TEXTTOOLONG with the length filled in.
    if (length != nullptr)
        *length = bytes.size();
    if (bytes.size() > size)
        return XU_TEXTTOOLONG;
    if (buf == nullptr)
        return bytes.empty() ? XU_OK : XU_ARGERROR;
    std::memcpy(buf, bytes.data(), bytes.size());
    // Five bytes in a buffer of 5 succeed without a NUL, in a buffer of 6 with one, so callers
    // must go by the length.
    if (bytes.size() < size)
        buf[bytes.size()] = 0;
    return XU_OK;
}

XUStatus formatDoubleNarrow(void *object, double value, int width, int precision, int style,
                            char *buf, size_t size, size_t *length, int)
{
    LocaleObject *loc = localeOf(object);
    if (loc == nullptr)
        return XU_NOLOCALE;
    // The style argument carries the same flag bits as the flags of formatNumber, so both give the
    // same text for the same value.
    std::u16string text = numberText(loc, value, width, precision, static_cast<uint32_t>(style));
    XUStatus st = checkWidth(text, width, length);
    return st != XU_OK ? st : narrowOut(text, buf, size, length);
}

XUStatus formatIntegerNarrow(void *object, int64_t value, int width, int minDigits, int flags,
                             char *buf, size_t size, size_t *length)
{
    LocaleObject *loc = localeOf(object);
    if (loc == nullptr)
        return XU_NOLOCALE;
    // Integers have no shorter form to fall back on; one wider than the width is refused at once.
    std::u16string text = formatLocaleInteger(loc->symbols, value, minDigits,
                                              (flags & XU_LOCFMT_GROUPING) != 0);
    XUStatus st = checkWidth(text, width, length);
    return st != XU_OK ? st : narrowOut(text, buf, size, length);
}

} // namespace

// localeCreate calls this before handing the locale out, so callers never see these slots unset.
void fillLocaleFormatSlots(XUNlsLocale &loc)
{
    loc.localeFormatDate = gvNoThrowSlot<formatDateParts>;
    loc.localeFormatTime = gvNoThrowSlot<formatTime>;
    loc.localeFormatDateTime = gvNoThrowSlot<formatDateTime>;
    loc.localeFormatNumber = gvNoThrowSlot<formatNumber>;
    loc.localeFormatDouble = gvNoThrowSlot<formatDoubleNarrow>;
    loc.localeFormatInteger = gvNoThrowSlot<formatIntegerNarrow>;
}

} // namespace xuk::nls
