/*
 * date.cc - the Date class of xuscript.lang: one point in time, a datetime
 * (seconds since 1960-01-01 00:00 GMT, 86400 seconds a day, Gregorian
 * calendar), and its calendar breakdown, computed once when the Date is
 * made; statics for the clock, the local time zone's offset, conversions
 * to and from POSIX seconds and the text of a datetime through a locale.
 *
 * Datetimes before 1960, NaN, the infinities and datetimes whose year does
 * not fit a 32-bit int are refused with XU_ARGERROR.
 */
#include "engine.h"
#include "objects.h"
#include "scstring.h"
#include "system_classes.h"
#include "../lang/lang_util.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr double kSecondsPerDay = 86400.0;
/* 1970-01-01 is 3653 days after 1960-01-01. */
constexpr double kPosixOffset = 315619200.0;
constexpr uint64_t kPosixOffsetWhole = 315619200u;
constexpr int64_t kFirstYear = 1960;

XUScriptDate *asDate(XUScriptObject *object) { return reinterpret_cast<XUScriptDate *>(object); }

/* Days of each month, {common year, leap year}. */
constexpr int kMonthDays[12][2] = {
    {31, 31}, {28, 29}, {31, 31}, {30, 30}, {31, 31}, {30, 30},
    {31, 31}, {31, 31}, {30, 30}, {31, 31}, {30, 30}, {31, 31},
};

bool isLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

/* Leap years from year 1 to year n (n >= 0). */
int64_t leapsThrough(int64_t n) { return n / 4 - n / 100 + n / 400; }

/* Days of the years 1960 to year - 1 (year >= 1960). */
int64_t daysBefore(int64_t year)
{
    return 365 * (year - kFirstYear) + leapsThrough(year - 1) - leapsThrough(kFirstYear - 1);
}

constexpr int64_t kLastYear = INT32_MAX;

/* The calendar breakdown of a datetime; false when it has none that fits. */
bool breakDown(double b, XUScriptDate *date)
{
    if (!std::isfinite(b) || b < 0)
        return false;
    /* The start of the year after the last one a Date can hold. */
    const double end = static_cast<double>(daysBefore(kLastYear + 1)) * kSecondsPerDay;
    if (b >= end)
        return false;

    /* Whole days since 1960; division may round up at a day's last
     * fraction, so settle it against the product. */
    int64_t days = static_cast<int64_t>(std::floor(b / kSecondsPerDay));
    if (static_cast<double>(days) * kSecondsPerDay > b)
        --days;
    else if (static_cast<double>(days + 1) * kSecondsPerDay <= b)
        ++days;

    /* Estimate the year from the mean Gregorian year, then settle it: a
     * step or two however far the datetime lies from today. */
    int64_t year = kFirstYear + days * 400 / 146097;
    while (year > kFirstYear && daysBefore(year) > days)
        --year;
    while (year < kLastYear && daysBefore(year + 1) <= days)
        ++year;
    if (daysBefore(year) > days || year > kLastYear)
        return false;

    int64_t left = days - daysBefore(year);
    const int leap = isLeap(year) ? 1 : 0;
    int month = 0;
    while (month < 11 && left >= kMonthDays[month][leap]) {
        left -= kMonthDays[month][leap];
        ++month;
    }
    if (left >= kMonthDays[month][leap])
        left = kMonthDays[month][leap] - 1;

    double s = b - static_cast<double>(days) * kSecondsPerDay;
    if (!(s >= 0))
        s = 0;
    if (s >= kSecondsPerDay)
        s = std::nextafter(kSecondsPerDay, 0.0);
    const double inHour = std::fmod(s, 3600.0);

    date->datetime = b;
    date->month = month;
    date->day = static_cast<int32_t>(left);
    date->year = static_cast<int32_t>(year);
    date->hour = static_cast<int32_t>(s / 3600.0);
    date->min = static_cast<int32_t>(inHour / 60.0);
    date->sec = static_cast<int32_t>(std::fmod(inHour, 60.0));
    return true;
}

/* {create} "()v" and "(d)v": the local time now, or the given datetime. */
XUStatus dateCreate(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs, cVal *)
{
    double b = args != nullptr && numargs >= 1 ? args[0].doubleValue : xuClockDelta();
    int month = 0, day = 0, year = 0;
    XUStatus status = xuCurrentDate(&month, &day, &year);
    if (status != XU_OK)
        return status;
    XUScriptDate broken{};
    if (!breakDown(b, &broken))
        return XU_ARGERROR;
    XUScriptDate *date = asDate(object);
    date->datetime = broken.datetime;
    date->month = broken.month;
    date->day = broken.day;
    date->year = broken.year;
    date->hour = broken.hour;
    date->sec = broken.sec;
    date->min = broken.min;
    return XU_OK;
}

/* ----------------------------------------------------------- accessors */

template <int32_t XUScriptDate::*field>
XUStatus dateField(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result != nullptr)
        result->intValue = asDate(object)->*field;
    return XU_OK;
}

XUStatus dateDateTime(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    if (result != nullptr)
        result->doubleValue = asDate(object)->datetime;
    return XU_OK;
}

/* ------------------------------------------------------------- statics */

XUStatus dateCurrentGMT(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *result)
{
    double gmt = xuClockRead(nullptr);
    if (result != nullptr)
        result->doubleValue = gmt;
    return XU_OK;
}

XUStatus dateTimeZoneOffset(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *result)
{
    double offset = 0;
    (void)xuClockRead(&offset);
    if (result != nullptr)
        result->doubleValue = offset;
    return XU_OK;
}

XUStatus datePosixToQEL(XUScriptContext *, XUScriptObject *, cVal *args, int numargs,
                        cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    if (result != nullptr)
        result->doubleValue = static_cast<double>(args[0].uintValue) + kPosixOffset;
    return XU_OK;
}

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

/* Truncated toward zero; a negative datetime keeps its two's-complement
 * pattern, so the result wraps modulo 2^64. A datetime no 64-bit integer
 * holds (NaN, the infinities, -2^63 and below, 2^64 and above) has no
 * POSIX seconds. */
XUStatus dateQELToPosix(XUScriptContext *, XUScriptObject *, cVal *args, int numargs,
                        cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    double d = std::trunc(args[0].doubleValue);
    if (!(d >= -kTwo63 && d < kTwo64))
        return XU_ARGERROR;
    uint64_t whole = d >= kTwo63 ? static_cast<uint64_t>(d)
                                 : static_cast<uint64_t>(static_cast<int64_t>(d));
    if (result != nullptr)
        result->uintValue = whole - kPosixOffsetWhole;
    return XU_OK;
}

using xusclang::defaultLocale;

constexpr size_t kTextUnits = 1024;

/* toString(datetime) by the default locale, toString(Locale, datetime) by
 * the Locale's. */
XUStatus dateToString(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                      cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUNlsLocale *locale;
    double datetime;
    if (numargs >= 2) {
        XUScriptObject *given = args[0].objectValue;
        if (given == nullptr || !instanceOf(given, &localeClass))
            return XU_ARGERROR;
        locale = reinterpret_cast<XUScriptLocale *>(given)->locale;
        datetime = args[1].doubleValue;
    } else {
        locale = defaultLocale(context);
        datetime = args[0].doubleValue;
    }
    if (locale == nullptr || locale->localeFormatDateTime == nullptr)
        return XU_NOLOCALE;

    XUChar buffer[kTextUnits];
    size_t units = 0;
    XUStatus status = locale->localeFormatDateTime(locale, datetime, 0, buffer, kTextUnits, &units);
    if (status != XU_OK)
        return status;
    if (units > kTextUnits)
        return XU_TEXTTOOLONG;
    XUScriptObject *string =
        stringFromText(context, buffer, static_cast<XUStrSize>(units), &status);
    if (string == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    autorelObject(context, string);
    if (result != nullptr)
        result->objectValue = string;
    return status;
}

#define XUSC_S u"lxuscript.lang.String;"

XUScriptFunction dateMethods[] = {
    {u"month", u"()i", dateField<&XUScriptDate::month>},
    {u"day", u"()i", dateField<&XUScriptDate::day>},
    {u"year", u"()i", dateField<&XUScriptDate::year>},
    {u"hour", u"()i", dateField<&XUScriptDate::hour>},
    {u"minutes", u"()i", dateField<&XUScriptDate::min>},
    {u"seconds", u"()i", dateField<&XUScriptDate::sec>},
    {u"dateTime", u"()d", dateDateTime},
};

XUScriptFunction dateStatics[] = {
    {XUScriptConstructorName, u"()v", dateCreate},
    {XUScriptConstructorName, u"(d)v", dateCreate},
    {u"currentGMT", u"()d", dateCurrentGMT},
    {u"timeZoneOffset", u"()d", dateTimeZoneOffset},
    {u"posixToQEL", u"(u)d", datePosixToQEL},
    {u"qelToPosix", u"(d)u", dateQELToPosix},
    {u"toString", u"(d)" XUSC_S, dateToString},
    {u"toString", u"(lxuscript.lang.Locale;d)" XUSC_S, dateToString},
};

#undef XUSC_S

XUScriptClassNativeMember dateMembers[] = {
    {u"XUScriptDouble", u"datetime", C_DOUBLE, nullptr},
    {u"int", u"month", C_NATIVE, nullptr},
    {u"int", u"day", C_NATIVE, nullptr},
    {u"int", u"year", C_NATIVE, nullptr},
    {u"int", u"hour", C_NATIVE, nullptr},
    {u"int", u"sec", C_NATIVE, nullptr},
    {u"int", u"min", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass dateClass = {
    u"Date",
    nullptr,
    nullptr,
    0,
    dateMethods,
    XUSC_ROW_COUNT(dateMethods),
    dateStatics,
    XUSC_ROW_COUNT(dateStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptDate)),
    u"XUScriptDate",
    dateMembers,
};
