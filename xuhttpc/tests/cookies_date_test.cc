/* Expires dates: the three forms servers use, numeric and named zones
 * (named ones through the time-zone extension), two-digit years, dates
 * before 1970, and dates that fail without touching the result. */
#include <ctime>

#include "cookies_support.h"

namespace cookietest {
namespace {

/* Kernel clock seconds of a UTC calendar time. */
double at(int year, int month, int day, int h = 0, int m = 0, int s = 0)
{
    // Fields beyond their range are left for timegm to carry over, so 23:59:60 on 31 Dec 2099
    // becomes midnight on 1 Jan 2100.
    struct tm t {};
    // tm counts years from 1900 and months from 0: November 1994 is stored as 94 and 10.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // timegm takes the fields as UTC, so the expected values do not depend on the zone of the
    // machine running the tests.
    return static_cast<double>(timegm(&t)) + HTTPC_COOKIE_EPOCH_1970;
}

using DateTest = JarTest;

XUStatus parse(const std::u16string &text, double *out)
{
    return httpParseCookieDate(text.data(), text.size(), out);
}

TEST_F(DateTest, TheCommonFormsReadTheSameInstant)
{
    double expected = 784111777.0 + HTTPC_COOKIE_EPOCH_1970; /* 1994-11-06 08:49:37 UTC */
    // Zoned times are brought back to UTC: 10:49:37 +0200 loses two hours and 03:49:37 EST gains
    // five, both giving 08:49:37. The .250 fraction must not show in the result, since the
    // comparison is exact.
    for (const char16_t *text : {u"Sun, 06 Nov 1994 08:49:37 GMT",
                                 u"Sunday, 06-Nov-94 08:49:37 GMT",
                                 u"Sun Nov  6 08:49:37 1994",
                                 u"sun, 06 nov 1994 08:49:37 utc",
                                 u"06 Nov 1994 08:49:37.250 GMT",
                                 u"Sun, 06 Nov 1994 10:49:37 +0200",
                                 u"Sun, 06 Nov 1994 03:49:37 EST",
                                 u"Sun, 06 Nov 1994 00:49:37 -0800",
                                 u"Sun, 06 Nov 1994 08:49:37 GMT trailing words ignored"}) {
        double v = 0;
        EXPECT_EQ(parse(text, &v), XU_OK) << xutest::narrow(text);
        EXPECT_EQ(v, expected) << xutest::narrow(text);
    }
}

TEST_F(DateTest, PartsAndRanges)
{
    // A missing time means midnight. Two-digit 69 reads as 2069 but 71 as 1971. Dates before 1970
    // all give one second before the epoch, so 1900 and 31 Dec 1969 23:59:59 compare equal. 30 Feb
    // 2021 runs two days past the 28th, to 2 March. Midnight JST is nine hours ahead, hence 15:00
    // UTC the day before.
    struct Case {
        const char16_t *text;
        double expected;
    } cases[] = {
        {u"Sun, 06 Nov 1994 08:49 GMT", at(1994, 11, 6, 8, 49, 0)},
        {u"06 Nov 1994", at(1994, 11, 6)},
        {u"1994 Nov 6 08:49:37", at(1994, 11, 6, 8, 49, 37)},
        {u"19941106", at(1994, 11, 6)},
        {u"01-Jan-69 00:00:00 GMT", at(2069, 1, 1)},
        {u"01-Jan-71 00:00:00 GMT", at(1971, 1, 1)},
        {u"Thu, 01 Jan 1970 00:00:00 GMT", HTTPC_COOKIE_EPOCH_1970},
        {u"Wed, 31 Dec 1969 23:59:59 GMT", HTTPC_COOKIE_EPOCH_1970 - 1},
        {u"Mon, 01 Jan 1900 00:00:00 GMT", HTTPC_COOKIE_EPOCH_1970 - 1},
        {u"30 Feb 2021", at(2021, 3, 2)},
        {u"29 Feb 2024 12:00:00", at(2024, 2, 29, 12)},
        {u"31 Dec 2099 23:59:60", at(2099, 12, 31, 23, 59, 60)},
        {u"Fri, 01 Jan 2100 00:00:00 JST", at(2099, 12, 31, 15)},
    };
    for (const Case &c : cases) {
        double v = 0;
        EXPECT_EQ(parse(c.text, &v), XU_OK) << xutest::narrow(c.text);
        EXPECT_EQ(v, c.expected) << xutest::narrow(c.text);
    }
}

TEST_F(DateTest, UnreadableDatesFailAndLeaveTheResult)
{
    // Among these are missing parts, a second weekday or zone, hour 24, minute 60, an unknown zone
    // name, numbers too long for a year, and month or day 00 in the eight-digit form.
    for (const char16_t *text : {u"", u"   ", u"garbage", u"Nov 1994", u"06 1994",
                                 u"06 Nov", u"32 Nov 1994 33", u"06 Nov 1994 7",
                                 u"Sun, Mon, 06 Nov 1994", u"06 Nov 1994 24:00:00",
                                 u"06 Nov 1994 23:60:00", u"06 Nov 1994 08:49:37 XYZ",
                                 u"06 Nov 1994 GMT EST", u"06 Nov 99999999999",
                                 u"06 Nov 123456789012345678901234567890",
                                 u"19940006", u"19941100", u"06 Nov 1994 +0100 +0200 7"}) {
        // 42 is a marker: a failed parse that wrote to the result would change it.
        double v = 42;
        EXPECT_EQ(parse(text, &v), HTTPC_BAD_DATE) << xutest::narrow(text);
        EXPECT_EQ(v, 42) << xutest::narrow(text);
    }
    double v = 42;
    // A null text with a nonzero length, and a null result for a readable date, give the same
    // status as bad text.
    EXPECT_EQ(httpParseCookieDate(nullptr, 3, &v), HTTPC_BAD_DATE);
    EXPECT_EQ(httpParseCookieDate(u"06 Nov 1994", 11, nullptr), HTTPC_BAD_DATE);
}

TEST_F(DateTest, TheLengthBoundsTheText)
{
    std::u16string text = u"06 Nov 1994 08:49:37 GMT";
    double v = 0;
    // The first 11 units are just "06 Nov 1994"; reading on would add 08:49:37 to the expected
    // midnight.
    ASSERT_EQ(httpParseCookieDate(text.data(), 11, &v), XU_OK);
    EXPECT_EQ(v, at(1994, 11, 6));
    // Six units leave "06 Nov", which has no year, although the year follows in the buffer.
    EXPECT_EQ(httpParseCookieDate(text.data(), 6, &v), HTTPC_BAD_DATE);
}

} // namespace
} // namespace cookietest
