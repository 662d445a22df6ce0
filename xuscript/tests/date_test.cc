/*
 * date_test.cc - Date: the calendar breakdown across leap years, month and
 * year ends, datetimes refused (before 1960, NaN, infinities, years beyond
 * a 32-bit int), POSIX conversions, the clock statics, the text of a
 * datetime and Dates in templates.
 */
#include "classes_fixture.h"
#include "interp_fixture.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace {

using namespace classtest;

// Pastes the String type onto a signature by literal concatenation: u"(d)" S becomes
// u"(d)lxuscript.lang.String;", a method that takes a double and answers a String. The one-letter
// name is undefined again at the end of the namespace.
#define S u"lxuscript.lang.String;"

// Seconds from the start of 1960 to the start of 1970. Those ten years hold three leap days (1960,
// 1964, 1968), so 3653 days times 86400. Adding it turns a POSIX time into a datetime, which
// counts from 1960.
constexpr double kPosixOffset = 315619200.0;

/* The datetime of a GMT calendar time, from the C library's own count. */
double datetimeOf(int year, int month, int day, int hour = 0, int min = 0, int sec = 0)
{
    // Cleared first so that the members not set below are zero when timegm reads them. Callers
    // pass ordinary calendar numbers and the shifts to tm's counting happen here: for 1970, 1, 1
    // timegm gives 0 and the result is 315619200.0.
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return static_cast<double>(timegm(&t)) + kPosixOffset;
}

// One breakdown in Date's own counting, where month and day start at 0: 1960-02-29 is {1960, 1,
// 28, 0, 0, 0}. Rows written with calendar numbers would be off by one in both.
struct Fields {
    int year, month, day, hour, min, sec;
    bool operator==(const Fields &) const = default;
};

// GoogleTest prints a mismatch through this operator instead of dumping bytes. The numbers stay
// zero-based, so a leap day shows as 1960-1-28.
std::ostream &operator<<(std::ostream &out, const Fields &f)
{
    return out << f.year << "-" << f.month << "-" << f.day << " " << f.hour << ":" << f.min << ":"
               << f.sec;
}

class DateTest : public ClassesTest {
protected:
    // Runs the constructor that takes a datetime and hands its status back instead of checking it,
    // so the same helper serves accepted and refused values. On refusal the tests expect nullptr,
    // so check the status before using the object.
    XUScriptObject *make(double datetime, XUStatus *status)
    {
        cVal arg = D(datetime);
        return newObject(context, langClass(XUSC_CLASS_DATE), &arg, 1, u"(d)v", TRUE, status);
    }

    /* The fields as the accessors answer them. */
    Fields fields(XUScriptObject *d)
    {
        // Uses EXPECT, so one failing accessor is recorded and the others are still asked. The
        // braced list below is evaluated left to right, which makes failures appear in field
        // order.
        auto get = [&](const char16_t *name) {
            cVal r{};
            EXPECT_EQ(call(d, name, u"()i", {}, &r), XU_OK);
            return static_cast<int>(r.intValue);
        };
        return {get(u"year"), get(u"month"), get(u"day"), get(u"hour"), get(u"minutes"),
                get(u"seconds")};
    }

    // A failed call is recorded but does not end the test, so the returned number means something
    // only if no failure was reported.
    double staticDouble(const char16_t *name, const char16_t *signature, std::vector<cVal> args)
    {
        cVal r{};
        EXPECT_EQ(callStatic(u"Date", name, signature, std::move(args), &r), XU_OK);
        return r.doubleValue;
    }
};

TEST_F(DateTest, CalendarBreakdown)
{
    // Most rows sit on either side of a boundary. 5097600 is 59 days, 31 of January and 28 of
    // February, so it lands on Feb 29. In the last row the year is 1960 + 2147481600 = 2147483560,
    // and one more 400-year cycle would pass 2147483647. Doubles of that size are 8 apart, and
    // 3664 seconds (1:01:04) is a multiple of 8, so the time of day survives exactly.
    const struct {
        const char *what;
        double datetime;
        Fields expected; /* month and day count from 0 */
    } cases[] = {
        {"the epoch", 0.0, {1960, 0, 0, 0, 0, 0}},
        {"negative zero", -0.0, {1960, 0, 0, 0, 0, 0}},
        {"a fraction is dropped", 86399.75, {1960, 0, 0, 23, 59, 59}},
        {"1960 is a leap year: Feb 29", 5097600.0, {1960, 1, 28, 0, 0, 0}},
        {"1960-03-01", 5184000.0, {1960, 2, 0, 0, 0, 0}},
        {"half a second before 1961", 31622400.0 - 0.5, {1960, 11, 30, 23, 59, 59}},
        {"1961 starts", 31622400.0, {1961, 0, 0, 0, 0, 0}},
        {"POSIX epoch", datetimeOf(1970, 1, 1), {1970, 0, 0, 0, 0, 0}},
        {"1999 ends", datetimeOf(1999, 12, 31, 23, 59, 59), {1999, 11, 30, 23, 59, 59}},
        {"2000 is a leap year", datetimeOf(2000, 2, 29, 12, 30, 15), {2000, 1, 28, 12, 30, 15}},
        {"2000-03-01", datetimeOf(2000, 3, 1), {2000, 2, 0, 0, 0, 0}},
        {"2100 is not: Feb 28 is its last", datetimeOf(2100, 3, 1) - 1, {2100, 1, 27, 23, 59, 59}},
        {"2100-03-01", datetimeOf(2100, 3, 1), {2100, 2, 0, 0, 0, 0}},
        {"end of April", datetimeOf(2024, 4, 30, 8, 1, 2), {2024, 3, 29, 8, 1, 2}},
        {"May 1", datetimeOf(2024, 5, 1), {2024, 4, 0, 0, 0, 0}},
        {"2400 is a leap year", datetimeOf(2400, 2, 29, 1, 2, 3), {2400, 1, 28, 1, 2, 3}},
        {"last second of 2399", datetimeOf(2400, 1, 1) - 1, {2399, 11, 30, 23, 59, 59}},
        /* 400 Gregorian years are 146097 days: far years without walking. */
        {"a million years of cycles", 146097.0 * 2500 * 86400, {1960 + 400 * 2500, 0, 0, 0, 0, 0}},
        {"the last cycle start an int holds", 146097.0 * 5368704 * 86400 + 3664,
         {1960 + 400 * 5368704, 0, 0, 1, 1, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as a failure so that XU_OK can only come from the constructor. The ASSERT after
        // it is needed because the accessors below are called on the object.
        XUStatus status = XU_FAILED;
        XUScriptObject *d = make(c.datetime, &status);
        ASSERT_EQ(status, XU_OK);
        EXPECT_EQ(fields(d), c.expected);
        cVal r{};
        ASSERT_EQ(call(d, u"dateTime", u"()d", {}, &r), XU_OK);
        // The sign is compared separately because -0.0 == 0.0 holds, so the equality check alone
        // would miss a lost minus sign.
        EXPECT_EQ(std::signbit(r.doubleValue), std::signbit(c.datetime));
        EXPECT_EQ(r.doubleValue, c.datetime) << "kept exactly as given";
    }
}

// Pins both ends of the accepted range. The fraction -0.5 must be refused before it is cut to
// whole seconds, since truncation would turn it into 0, the valid epoch. At the other end 1e17
// seconds is over three billion years, more than a 32-bit year holds.
TEST_F(DateTest, DatetimesWithoutACalendarDateAreRefused)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char *what;
        double datetime;
    } cases[] = {
        {"a second before 1960", -1.0},
        {"half a second before 1960", -0.5},
        {"NaN", std::nan("")},
        {"infinity", inf},
        {"minus infinity", -inf},
        {"a year beyond a 32-bit int", 1e17},
        {"the largest double", std::numeric_limits<double>::max()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as success, so the expected XU_ARGERROR must have been written by the
        // constructor.
        XUStatus status = XU_OK;
        EXPECT_EQ(make(c.datetime, &status), nullptr);
        EXPECT_EQ(status, XU_ARGERROR);
    }
}

// Even with an explicit datetime of 0.0, which is valid, the constructor fails when the host
// cannot give its local date, and it passes on the host's own status.
TEST_F(DateTest, ConstructorNeedsTheHostsLocalDate)
{
    struct Failing {
        static XUStatus localDate(XUHndlp, XUHostDate *) { return XU_FAILED; }
    };
    XUHostServices *real = h->hostServices;
    // A copy with one entry replaced, so the other services keep working. It lives on this stack
    // frame, so the handle must get the real table back before the test returns. That is done
    // ahead of the checks.
    XUHostServices failing = *real;
    failing.hostLocalDate = Failing::localDate;
    h->hostServices = &failing;
    XUStatus status = XU_OK;
    XUScriptObject *d = make(0.0, &status);
    h->hostServices = real;
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(status, XU_FAILED);
}

// Covers both directions, including the wrap to unsigned for times before 1970. The largest
// unsigned value, 2^64 - 1, has no exact double and rounds to 2^64, which is why that expectation
// is written as 18446744073709551616.0.
TEST_F(DateTest, PosixConversions)
{
    EXPECT_EQ(staticDouble(u"posixToQEL", u"(u)d", {U(0)}), kPosixOffset);
    EXPECT_EQ(staticDouble(u"posixToQEL", u"(u)d", {U(1700000000)}), 1700000000.0 + kPosixOffset);
    EXPECT_EQ(staticDouble(u"posixToQEL", u"(u)d", {U(~0ULL)}),
              18446744073709551616.0 + kPosixOffset);

    // The 2^63 rows need the offset taken off in integers. Doubles just below 2^63 are 1024 apart
    // and 315619200 is no multiple of 1024, so a subtraction in double would miss the expected
    // value. -2^63 has the same 64-bit pattern as 2^63, hence the same result. The -1.5 row shows
    // truncation toward zero: -1 and not -2, less the offset, modulo 2^64.
    const double two63 = 9223372036854775808.0;
    const struct {
        double datetime;
        XUScriptUnsigned posix;
    } cases[] = {
        {kPosixOffset, 0},
        {kPosixOffset + 0.9, 0},
        {kPosixOffset + 1700000000.0, 1700000000},
        {0.0, 0 - 315619200ULL},
        {-1.5, 0 - 1ULL - 315619200ULL},
        {two63, (1ULL << 63) - 315619200ULL},
        {-two63, (1ULL << 63) - 315619200ULL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.datetime);
        cVal r{};
        ASSERT_EQ(callStatic(u"Date", u"qelToPosix", u"(d)u", {D(c.datetime)}, &r), XU_OK);
        EXPECT_EQ(r.uintValue, c.posix);
    }
    /* No 64-bit count of seconds holds these. */
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), two63 * 2,
                       -two63 * 2}) {
        SCOPED_TRACE(bad);
        cVal r{};
        // The finite values here are plus and minus 2^64, while plus and minus 2^63 are accepted
        // above.
        EXPECT_EQ(callStatic(u"Date", u"qelToPosix", u"(d)u", {D(bad)}, &r), XU_ARGERROR);
    }
}

// Checks that the constructor without arguments takes local time, which is GMT plus
// timeZoneOffset. The clock is read several times in a row, so the comparisons allow two seconds
// of drift.
TEST_F(DateTest, ClockStaticsAndTheDateOfNow)
{
    double gmt = staticDouble(u"currentGMT", u"()d", {});
    double offset = staticDouble(u"timeZoneOffset", u"()d", {});
    double posixNow = static_cast<double>(std::time(nullptr));
    EXPECT_NEAR(gmt, posixNow + kPosixOffset, 2.0);

    XUStatus status = XU_FAILED;
    XUScriptObject *d =
        newObject(context, langClass(XUSC_CLASS_DATE), nullptr, 0, u"()v", TRUE, &status);
    ASSERT_EQ(status, XU_OK);
    cVal r{};
    ASSERT_EQ(call(d, u"dateTime", u"()d", {}, &r), XU_OK);
    EXPECT_NEAR(r.doubleValue, gmt + offset, 2.0);

    /* The breakdown of now is the local calendar date. */
    time_t now = std::time(nullptr);
    struct tm local {};
    ASSERT_NE(localtime_r(&now, &local), nullptr);
    Fields f = fields(d);
    // The C library counts months from 0 as Date does, but days from 1, so only the day needs an
    // adjustment.
    EXPECT_EQ(f.year, local.tm_year + 1900);
    EXPECT_EQ(f.month, local.tm_mon);
    EXPECT_EQ(f.day, local.tm_mday - 1);
}

/* A locale whose date-time text is always too long. */
struct TooLongLocale {
    // The formatter is a plain function pointer with no place for test data, so the counter is a
    // shared static. The test sets it to 0 before use.
    static int &calls()
    {
        static int n = 0;
        return n;
    }
    // Destroying does nothing, because the record this is installed in has static storage and must
    // not be freed.
    static XUStatus keep(void *) { return XU_OK; }
    static XUStatus format(XUNlsLocale *, double, int, XUChar *, size_t, size_t *units)
    {
        // Counts each request, so a second attempt with a larger buffer would show up as 2.
        ++calls();
        *units = 5000;
        return XU_TEXTTOOLONG;
    }
};

TEST_F(DateTest, ToStringByTheDefaultOrAGivenLocale)
{
    // An afternoon hour tells the two styles apart: the default text must contain 2:07:09 and the
    // German one 14:07:09, and neither fragment occurs in the other. Searching for fragments
    // leaves the rest of the wording to the locale data.
    const double when = datetimeOf(2024, 3, 5, 14, 7, 9);
    std::u16string byDefault = staticText(u"Date", u"toString", u"(d)" S, {D(when)});
    EXPECT_NE(byDefault.find(u"2024"), std::u16string::npos) << xutest::narrow(byDefault);
    EXPECT_NE(byDefault.find(u"2:07:09"), std::u16string::npos) << xutest::narrow(byDefault);

    XUScriptObject *german = locale(u"de");
    const char16_t *byLocale = u"(lxuscript.lang.Locale;d)" S;
    std::u16string germanText = staticText(u"Date", u"toString", byLocale, {O(german), D(when)});
    EXPECT_NE(germanText.find(u"14:07:09"), std::u16string::npos) << xutest::narrow(germanText);
    EXPECT_EQ(germanText,
              callText(german, u"formatDateTime", u"(lxuscript.lang.Date;)" S, {O(date(when))}));

    // From here on the calls fail, and the expected text is the one statusText gives for the
    // status.
    EXPECT_EQ(staticText(u"Date", u"toString", byLocale, {O(nullptr), D(when)}),
              statusText(XU_ARGERROR));
    EXPECT_EQ(staticText(u"Date", u"toString", byLocale, {O(string(u"de")), D(when)}),
              statusText(XU_ARGERROR))
        << "a String is no Locale";
    EXPECT_EQ(staticText(u"Date", u"toString", u"(d)" S, {D(std::nan(""))}),
              statusText(XU_ARGERROR))
        << "the locale's refusal is the result";

    /* A text beyond 1024 units is the locale's failure, asked once. */
    static XUNlsLocale tooLong = [] {
        XUNlsLocale l{};
        l.generic.oven = XU_GENERIC_TAG;
        l.generic.destroy = TooLongLocale::keep;
        l.localeFormatDateTime = TooLongLocale::format;
        return l;
    }();
    XUScriptObject *fake = locale(nullptr);
    auto *record = reinterpret_cast<XUScriptLocale *>(fake);
    // The real locale is destroyed before its pointer is overwritten, as nothing here would refer
    // to it afterwards. The replacement is static, so it outlives the script object that now
    // points to it.
    xuObjectDestroy(record->locale);
    record->locale = &tooLong;
    TooLongLocale::calls() = 0;
    EXPECT_EQ(staticText(u"Date", u"toString", byLocale, {O(fake), D(when)}),
              statusText(XU_TEXTTOOLONG));
    EXPECT_EQ(TooLongLocale::calls(), 1);
}

// Gives the template cases a group of their own, run through the interpreter instead of by direct
// method calls.
class DateTemplateTest : public xusctest::InterpTest {};

TEST_F(DateTemplateTest, ScriptsMakeAndReadDates)
{
    // The same rules seen from a script: month and day still count from 0, so the leap day prints
    // as 1960-1-28. In the refused case the word after the failing statement must not appear, so
    // the expected output is empty.
    const xusctest::TemplateCase cases[] = {
        {"a leap day", u"<% declare Date d %><% new d=Date(5097600.0) %>"
                       u"<% int y = d.year() %><% int m = d.month() %><% int n = d.day() %>"
                       u"<% = y %>-<% = m %>-<% = n %>",
         XU_OK, u"1960-1-28", nullptr},
        {"the time of day", u"<% declare Date d %><% new d=Date(86399.75) %>"
                            u"<% int h = d.hour() %><% int m = d.minutes() %>"
                            u"<% int s = d.seconds() %><% = h %>:<% = m %>:<% = s %>",
         XU_OK, u"23:59:59", nullptr},
        {"POSIX seconds round trip",
         u"<% double q = Date.posixToQEL(86400U) %><% uint p = Date.qelToPosix(q) %><% = p %>",
         XU_OK, u"86400", nullptr},
        {"a datetime's text is the default locale's",
         u"<% string a = Date.toString(0.0) %><% declare Date d %><% new d=Date(0.0) %>"
         u"<% string b = Locale.formatDateTime(d) %><% if a == b %>same<% endif %>",
         XU_OK, u"same", nullptr},
        {"a date before 1960 fails the statement", u"<% declare Date d %><% new d=Date(-1.0) %>never",
         XU_ARGERROR, u"", nullptr},
        {"now is after 2020", u"<% declare Date d %><% new d=Date() %><% int y = d.year() %>"
                              u"<% if y > 2020 %>yes<% endif %>",
         XU_OK, u"yes", nullptr},
    };
    for (const auto &c : cases)
        xusctest::expectRun(run(c.source), c);
}

#undef S

} // namespace
