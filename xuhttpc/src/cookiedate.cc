/*
 * cookiedate.cc - the dates of Expires cookie attributes.
 *
 * Servers write these dates in several forms (the mail form with a comma
 * after the weekday, the old form with hyphens and a two-digit year, the C
 * library's form), so the parser works token by token: words are a
 * weekday, a month or a zone; numbers are a time, a numeric zone, a day or
 * a year, taken in that order of preference. At most six tokens are read.
 */
#include <cstdint>

#include "cookies.h"
#include "gvtext.h"
#include "gvunicode.h"
#include "xuetz.h"
#include "xunls.h"

namespace {

constexpr int kMaxTokens = 6;
constexpr uint64_t kMaxWord = 31;
/* Later years are not dates a server means; they would also overflow the
 * seconds arithmetic. */
constexpr int64_t kMaxYear = 9999;

const XUChar *const kWeekdayNames[] = {u"Monday", u"Tuesday",  u"Wednesday", u"Thursday",
                                       u"Friday", u"Saturday", u"Sunday"};
const XUChar *const kMonthNames[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                     u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr int64_t kDaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

struct DateParts {
    bool weekday = false;
    int64_t month = 0; /* 1..12, 0 unset */
    int64_t day = -1;
    int64_t year = -1;
    bool time = false;
    int64_t hours = 0;
    int64_t minutes = 0;
    int64_t seconds = 0;
    bool zone = false;
    int64_t zoneOffset = 0; /* seconds to add to reach UTC */
};

bool isWeekday(const XUChar *word, uint64_t n)
{
    for (const XUChar *name : kWeekdayNames) {
        /* the full name when the word is longer than three letters, else its
         * three-letter abbreviation */
        uint64_t len = n > 3 ? gvStrTLen(name) : 3;
        if (gvStrTCaseEq(word, n, name, len))
            return true;
    }
    return false;
}

int64_t monthOf(const XUChar *word, uint64_t n)
{
    for (int64_t i = 0; i < 12; ++i)
        if (gvStrTCaseEq(word, n, kMonthNames[i], 3))
            return i + 1;
    return 0;
}

/* A zone name through the time-zone extension, loaded for the question. */
bool zoneByName(const XUChar *word, uint64_t n, int64_t *offset)
{
    XUHndlp k = xuKernel;
    if (k == nullptr || k->nls == nullptr)
        return false;
    char narrow[32];
    if (k->nls->nlsToNarrow(k->nls, word, n, narrow, sizeof narrow) != XU_OK)
        return false;
    XUExtensionh tz = xuExtensionLoad(k, u"xuetz", 5, nullptr);
    if (tz == nullptr)
        return false;
    double seconds = 0;
    XUStatus st = xuetzZoneOffset(tz, word, static_cast<uint32_t>(n), &seconds);
    xuObjectDestroy(tz);
    if (st != XU_OK || seconds == -1.0 || !(seconds > -86400.0 && seconds < 86400.0))
        return false;
    *offset = static_cast<int64_t>(seconds);
    return true;
}

bool readNumber(const XUChar *text, uint64_t n, int64_t *value)
{
    size_t consumed = 0;
    return xuTextToNumber(text, n, 1, &consumed, value) == XU_OK;
}

bool digitsAt(const XUChar *text, uint64_t at, uint64_t count)
{
    for (uint64_t i = at; i < at + count; ++i)
        if (!gvIsDigitT(text[i]))
            return false;
    return true;
}

/* A word of letters; false when it fails the date. */
bool takeWord(DateParts &d, const XUChar *word, uint64_t n)
{
    if (!d.weekday && isWeekday(word, n)) {
        d.weekday = true;
        return true;
    }
    if (d.month == 0) {
        int64_t m = monthOf(word, n);
        if (m != 0) {
            d.month = m;
            return true;
        }
    }
    if (d.zone)
        return false;
    if (!zoneByName(word, n, &d.zoneOffset))
        return false;
    d.zone = true;
    return true;
}

/*
 * A time "hh:mm", "hh:mm:ss" or "hh:mm:ss.fff" at text[at]; the units it
 * takes, or 0 when the token is not a time.
 */
uint64_t takeTime(DateParts &d, const XUChar *text, uint64_t length, uint64_t at)
{
    uint64_t left = length - at;
    const XUChar *t = text + at;
    if (left < 5 || t[2] != u':' || !digitsAt(t, 0, 2) || !digitsAt(t, 3, 2))
        return 0;
    int64_t h = 0, m = 0;
    if (!readNumber(t, 2, &h) || !readNumber(t + 3, 2, &m))
        return 0;
    d.time = true;
    d.hours = h;
    d.minutes = m;
    d.seconds = 0;
    int64_t s = 0;
    if (left >= 8 && t[5] == u':' && digitsAt(t, 6, 2) && readNumber(t + 6, 2, &s)) {
        d.seconds = s;
        if (left >= 10 && t[8] == u'.' && gvIsDigitT(t[9])) {
            /* a fraction of a second: read past it, it changes nothing */
            uint64_t used = 10;
            while (used < left && gvIsDigitT(t[used]))
                ++used;
            return used;
        }
        return 8;
    }
    return 5;
}

/* A run of digits; false when it fails the date. */
bool takeNumber(DateParts &d, const XUChar *text, uint64_t at, uint64_t n)
{
    int64_t v = 0;
    if (!readNumber(text + at, n, &v))
        return false;
    XUChar before = at > 0 ? text[at - 1] : 0;
    if (!d.zone && n == 4 && v <= 1400 && (before == u'+' || before == u'-')) {
        int64_t offset = (v / 100 * 60 + v % 100) * 60;
        d.zoneOffset = before == u'+' ? -offset : offset;
        d.zone = true;
        return true;
    }
    if (n == 8 && d.year < 0 && d.month == 0 && d.day < 0) {
        d.year = v / 10000;
        d.month = v % 10000 / 100;
        d.day = v % 100;
        return true;
    }
    if (d.day < 0 && v >= 1 && v <= 31) {
        d.day = v;
        return true;
    }
    if (d.year >= 0)
        return false;
    if (v < 1900)
        v += v <= 70 ? 2000 : 1900;
    d.year = v;
    return true;
}

} // namespace

XUStatus httpParseCookieDate(const XUChar *text, uint64_t length, double *out)
{
    if (text == nullptr || out == nullptr)
        return HTTPC_BAD_DATE;
    DateParts d;
    uint64_t i = 0;
    for (int tokens = 0; tokens < kMaxTokens; ++tokens) {
        while (i < length && text[i] != 0 && !gvIsAlnumT(text[i]))
            ++i;
        if (i >= length || text[i] == 0)
            break;
        if (gvIsAlphaT(text[i])) {
            uint64_t n = 0;
            while (i + n < length && n < kMaxWord && gvIsAlphaT(text[i + n]))
                ++n;
            if (!takeWord(d, text + i, n))
                return HTTPC_BAD_DATE;
            i += n;
        } else if (gvIsDigitT(text[i])) {
            uint64_t used = d.time ? 0 : takeTime(d, text, length, i);
            if (used == 0) {
                uint64_t n = 0;
                while (i + n < length && gvIsDigitT(text[i + n]))
                    ++n;
                if (!takeNumber(d, text, i, n))
                    return HTTPC_BAD_DATE;
                used = n;
            }
            i += used;
        } else {
            /* alphanumeric but neither a letter nor a digit (a letter-like
             * number): nothing a date is made of */
            return HTTPC_BAD_DATE;
        }
    }

    if (d.day < 1 || d.day > 31 || d.month < 1 || d.month > 12 || d.year < 0 ||
        d.year > kMaxYear || d.hours < 0 || d.hours > 23 || d.minutes < 0 || d.minutes > 59 ||
        d.seconds < 0 || d.seconds > 60)
        return HTTPC_BAD_DATE;

    int64_t seconds = -1;
    if (d.year >= 1970) {
        int64_t y = d.month <= 2 ? d.year - 1 : d.year;
        int64_t leapDays = y / 4 - y / 100 + y / 400 - 477;
        int64_t days = (d.year - 1970) * 365 + leapDays + kDaysBeforeMonth[d.month - 1] + d.day - 1;
        seconds = ((days * 24 + d.hours) * 60 + d.minutes) * 60 + d.seconds + d.zoneOffset;
    }
    *out = static_cast<double>(seconds) + HTTPC_COOKIE_EPOCH_1970;
    return XU_OK;
}
