/*
 * Language service: locales (names, information, messages), dates and
 * times, number texts of locales and of the number formatters, and the
 * number scanners.
 */
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "xutest.h"

namespace {

using xutest::KernelTest;
using xutest::narrow;

/* 2024-03-05 14:07:09 in seconds since 1960-01-01. */
constexpr double kWhen = 1709647629.0 + XU_EPOCH_1960_OFFSET;

// Fixture for the language service tests. byName looks a locale up and remembers it, and TearDown
// destroys what was remembered, so tests can use locales without cleaning up. The session locale
// is fetched from the service and stays out of that list.
class NlsLocaleTest : public KernelTest {
protected:
    void TearDown() override
    {
        // Runs before the base class teardown because destroying a locale still needs the kernel
        // it came from. There is one destroy for each successful lookup, even where a table names
        // the same locale in several rows.
        for (XUNlsLocale *l : owned)
            l->generic.destroy(l);
        KernelTest::TearDown();
    }

    XUNls *nls() { return h->nls; }
    XUNlsLocale *session() { return nls()->nlsDefaultLocale(nls()); }

    XUNlsLocale *byName(const std::u16string &name)
    {
        XUNlsLocale *l = nls()->nlsLocaleByName(nls(), name.data(), name.size());
        // A failed lookup returns null and is not recorded, so TearDown never calls through a null
        // locale.
        if (l != nullptr)
            owned.push_back(l);
        return l;
    }

    std::vector<XUNlsLocale *> owned;
};

// The name is returned as a counted text, so the string is built from units and not from a
// terminator. EXPECT is used because ASSERT works only in functions that return nothing.
std::u16string nameOf(XUNlsLocale *l)
{
    XUChar buf[61];
    size_t units = 0;
    EXPECT_EQ(l->localeName(l, buf, 61, &units), XU_OK);
    return std::u16string(buf, units);
}

/* ------------------------------------------------------------- locales */

TEST_F(NlsLocaleTest, KnownNamesMakeLocalesAndUnknownOnesDoNot)
{
    // Both separators are accepted, but the name is stored with an underscore: de-DE becomes
    // de_DE. A language without a country, such as de, is a locale of its own.
    struct Row {
        std::u16string given, name, language;
    } known[] = {
        {u"en_US", u"en_US", u"English"}, {u"de_DE", u"de_DE", u"German"},
        {u"fr_FR", u"fr_FR", u"French"},  {u"tr_TR", u"tr_TR", u"Turkish"},
        {u"de-DE", u"de_DE", u"German"},  {u"it_CH", u"it_CH", u"Italian"},
        {u"sr_YU", u"sr_YU", u"Serbian"}, {u"no_NO", u"no_NO", u"Norwegian"},
        {u"de", u"de", u"German"},
    };
    for (const Row &r : known) {
        XUNlsLocale *l = byName(r.given);
        ASSERT_NE(l, nullptr) << narrow(r.given);
        EXPECT_EQ(nameOf(l), r.name);
        EXPECT_EQ(std::u16string(l->languageName, l->languageUnits), r.language);
        EXPECT_EQ(l->encoding, NLSCEI_UTF8);
        EXPECT_EQ(l->maker, nls());
    }
    // Covers an unknown language, an unknown country after a known language, an empty name, a
    // wrong separator, a path-like text and the C locale's name; each must give null.
    for (std::u16string bad : {u"xx_XX", u"de_XX", u"en_ZZ", u"", u"en US", u"../x", u"C"})
        EXPECT_EQ(nls()->nlsLocaleByName(nls(), bad.data(), bad.size()), nullptr) << narrow(bad);
    EXPECT_EQ(nameOf(session()), u"en_US");
}

TEST_F(NlsLocaleTest, NameAnswersTextTooLongWithTheUnitsNeeded)
{
    XUNlsLocale *de = byName(u"de_DE");
    ASSERT_NE(de, nullptr);
    XUChar buf[8];
    size_t units = 0;
    // de_DE needs 5 units, so a capacity of 4 fails but still reports 5, which tells the caller
    // what size to retry with.
    EXPECT_EQ(de->localeName(de, buf, 4, &units), XU_TEXTTOOLONG);
    EXPECT_EQ(units, 5u);
    // The mark sits just past a capacity of exactly 5. The call must succeed without needing room
    // for a terminator and must leave the mark alone.
    buf[5] = u'#';
    EXPECT_EQ(de->localeName(de, buf, 5, &units), XU_OK);
    EXPECT_EQ(std::u16string(buf, 5), u"de_DE");
    EXPECT_EQ(buf[5], u'#') << "no terminator beyond the capacity";
}

TEST_F(NlsLocaleTest, InformationGivesBothNames)
{
    struct Row {
        // The primary name is joined with an underscore and the secondary with a hyphen. The row
        // without a name must answer for the session locale, en_US.
        std::u16string given, primary, secondary;
    } rows[] = {{u"de_DE", u"de_DE", u"de-DE"}, {u"", u"en_US", u"en-US"}, {u"en_EN", u"en_EN", u"en-EN"}};
    for (const Row &r : rows) {
        XUNlsLocaleInfo info;
        // An empty string still has a non-null data pointer, so null is passed explicitly to ask
        // for the session locale.
        ASSERT_EQ(nls()->nlsLocaleInfo(nls(), r.given.empty() ? nullptr : r.given.data(),
                                       r.given.size(), &info, nullptr),
                  XU_OK)
            << narrow(r.given);
        EXPECT_EQ(std::u16string(info.primary, info.primaryUnits), r.primary);
        EXPECT_EQ(std::u16string(info.secondary, info.secondaryUnits), r.secondary);
    }
    // The failure has to be reported twice over: as the returned status and as exactly one journal
    // entry with the same id. The capturing journal is made by the test, so the test destroys it.
    XUJnlh capture = xuKernelCaptureJournal(h);
    XUNlsLocaleInfo info;
    EXPECT_EQ(nls()->nlsLocaleInfo(nls(), u"xx", 2, &info, capture), XU_NOLOCALE);
    ASSERT_EQ(xuKernelCapturedCount(capture), 1u);
    EXPECT_EQ(xuKernelCaptured(capture, 0)->id, XU_NOLOCALE);
    capture->generic.destroy(capture);
}

TEST_F(NlsLocaleTest, MessageTextComesFromTheCatalogue)
{
    const XUStatus id = static_cast<XUStatus>(0x8aff0001);
    // The length is in units and leaves out the terminator: the text has 7. Its %s must come back
    // as it is, since a lookup does not format the message.
    ASSERT_EQ(xuKernelCatalogAdd(h, id, u"It's %s", 7), XU_OK);
    const XUChar *text = nullptr;
    XUNlsLocale *l = session();
    ASSERT_EQ(l->localeMessageText(l, id, &text, 0, 0), XU_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"It's %s");
    // The pointer still holds the text found above, so the null check below proves that a failed
    // lookup clears it.
    EXPECT_EQ(l->localeMessageText(l, static_cast<XUStatus>(0x8aff0002), &text, 0, 0), XU_NOTFOUND);
    EXPECT_EQ(text, nullptr);
}

/* ------------------------------------------------------ dates and times */


std::u16string formatted(XUNlsLocale *l, int kind, XUStatus &st)
{
    // Kind selects the call: 0 for the date, 1 for the time without seconds, 2 for the time with
    // seconds, anything else for both together. The status goes out through st.
    XUChar buf[100];
    size_t units = 0;
    switch (kind) {
    case 0: st = l->localeFormatDate(l, 2024, 3, 5, buf, 100, &units); break;
    case 1: st = l->localeFormatTime(l, kWhen, FALSE, buf, 100, &units); break;
    case 2: st = l->localeFormatTime(l, kWhen, TRUE, buf, 100, &units); break;
    default: st = l->localeFormatDateTime(l, kWhen, 0, buf, 100, &units); break;
    }
    // On failure units may hold the length needed instead of the length written, so it is used
    // only after XU_OK and the result is otherwise empty.
    return std::u16string(buf, st == XU_OK ? units : 0);
}

TEST_F(NlsLocaleTest, DatesAndTimesFollowTheLocaleAndIgnoreTheTimeZone)
{
    /* Datetimes are shown as given: a host zone far from GMT changes nothing. */
    const char *zone = std::getenv("TZ");
    // The value is copied because setenv may invalidate the text that getenv returned. Afterwards
    // zone is only compared with null.
    std::string saved = zone != nullptr ? zone : "";
    // This zone is 5 hours 45 minutes ahead of GMT, so applying it by mistake would turn 14:07
    // into 19:52 and shift both hours and minutes.
    setenv("TZ", "Asia/Kathmandu", 1);
    tzset();
    // The en_US texts put a narrow no-break space, U+202F, before PM, so a comparison with an
    // ordinary space would fail.
    struct Row {
        std::u16string locale;
        int kind;
        std::u16string text;
    } rows[] = {
        {u"en_US", 0, u"Mar 5, 2024"},
        {u"en_US", 1, u"2:07\u202FPM"},
        {u"en_US", 2, u"2:07:09\u202FPM"},
        {u"en_US", 3, u"Mar 5, 2024, 2:07:09\u202FPM"},
        {u"de_DE", 0, u"05.03.2024"},
        {u"de_DE", 1, u"14:07"},
        {u"de_DE", 2, u"14:07:09"},
        {u"de_DE", 3, u"05.03.2024, 14:07:09"},
    };
    for (const Row &r : rows) {
        XUNlsLocale *l = byName(r.locale);
        ASSERT_NE(l, nullptr);
        XUStatus st;
        std::u16string text = formatted(l, r.kind, st);
        EXPECT_EQ(st, XU_OK);
        EXPECT_EQ(text, r.text) << narrow(r.locale) << " kind " << r.kind << ": " << narrow(text);
    }
    // A variable that was unset is removed again instead of being set to an empty text, which is a
    // different state. The second tzset makes the C library take up the restored zone.
    if (zone != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(NlsLocaleTest, DateTextsRefuseSmallBuffersAndBadValues)
{
    XUNlsLocale *l = byName(u"en_US");
    ASSERT_NE(l, nullptr);
    // The text has 23 units: 11 for the date, 2 for the comma and space, 7 for the time, 1 for the
    // narrow space and 2 for PM. A capacity of 22 must fail and 23 must do.
    const std::u16string full = u"Mar 5, 2024, 2:07:09\u202FPM";
    XUChar buf[64];
    size_t units = 0;
    EXPECT_EQ(l->localeFormatDateTime(l, kWhen, 0, buf, full.size() - 1, &units), XU_TEXTTOOLONG);
    EXPECT_EQ(units, full.size());
    EXPECT_EQ(l->localeFormatDateTime(l, kWhen, 0, buf, full.size(), &units), XU_OK);
    EXPECT_EQ(std::u16string(buf, units), full);
    EXPECT_EQ(l->localeFormatDate(l, 2024, 3, 5, buf, 5, &units), XU_TEXTTOOLONG);
    EXPECT_EQ(units, 11u);

    // The date is checked against the calendar, not just by range: February 29 is refused in 2023
    // and accepted in the leap year 2024.
    EXPECT_EQ(l->localeFormatDate(l, 2023, 2, 29, buf, 64, &units), XU_ARGERROR);
    EXPECT_EQ(l->localeFormatDate(l, 2024, 2, 29, buf, 64, &units), XU_OK);
    EXPECT_EQ(l->localeFormatDate(l, 2024, 13, 1, buf, 64, &units), XU_ARGERROR);
    EXPECT_EQ(l->localeFormatDate(l, 2024, 1, 0, buf, 64, &units), XU_ARGERROR);
    // NaN and infinity name no moment in time, so they are argument errors and not texts.
    EXPECT_EQ(l->localeFormatTime(l, std::nan(""), TRUE, buf, 64, &units), XU_ARGERROR);
    EXPECT_EQ(l->localeFormatDateTime(l, HUGE_VAL, 0, buf, 64, &units), XU_ARGERROR);
    /* The epoch of the time base itself. */
    EXPECT_EQ(l->localeFormatDateTime(l, 0.0, 0, buf, 64, &units), XU_OK);
    // Zero seconds is a valid value and means midnight, which the 12-hour clock of en_US writes as
    // 12 AM.
    EXPECT_EQ(std::u16string(buf, units), u"Jan 1, 1960, 12:00:00\u202FAM");
}

/* ------------------------------------------------------- locale numbers */

TEST_F(NlsLocaleTest, NumbersUseTheLocaleSigns)
{
    // The rows show two ways in which precision counts: 3 turns 1234.5 into 1234.500 with three
    // decimals, but 3.14159 into 3.14 with three significant digits. Grouping and decimal signs
    // both change with the locale, and French groups with U+202F.
    struct Row {
        std::u16string locale;
        double value;
        int width, precision;
        uint32_t flags;
        std::u16string text;
    } rows[] = {
        {u"en_US", 1234.5, 32, 0, 0x40800, u"1234.5"},
        {u"en_US", 0.1, 32, 0, 0x40800, u"0.1"},
        {u"en_US", -0.5, 32, 0, 0x40800, u"-0.5"},
        {u"en_US", 1e300, 32, 0, 0x40800, u"1e+300"},
        {u"en_US", 100.0, 32, 0, 0x40800, u"100"},
        {u"en_US", 2.0 / 3.0, 32, 0, 0x40800, u"0.6666666666666666"},
        {u"en_US", 1234567.891, 32, 2, 0x2000, u"1,234,567.89"},
        {u"en_US", 1234.5, 32, 3, 0, u"1234.500"},
        {u"en_US", 3.14159, 32, 3, 0x800, u"3.14"},
        {u"en_US", 1e40, 20, 2, 0, u"1e+40"}, /* fixed would not fit the width */
        {u"de_DE", 1234.5, 32, 0, 0x40800, u"1234,5"},
        {u"de_DE", 1234567.891, 32, 2, 0x2000, u"1.234.567,89"},
        {u"fr_FR", -1234.5, 32, 1, 0x2000, u"-1\u202F234,5"},
        {u"en_US", HUGE_VAL, 32, 0, 0x800, u"\u221E"},
        {u"en_US", std::nan(""), 32, 0, 0x800, u"NaN"},
    };
    for (const Row &r : rows) {
        XUNlsLocale *l = byName(r.locale);
        ASSERT_NE(l, nullptr);
        XUChar buf[400];
        size_t units = 0;
        ASSERT_EQ(l->localeFormatNumber(l, r.value, r.width, r.precision, r.flags, buf, 400, &units),
                  XU_OK)
            << r.value;
        EXPECT_EQ(std::u16string(buf, units), r.text)
            << narrow(r.locale) << " " << r.value << ": " << narrow(std::u16string(buf, units));
    }
    XUNlsLocale *en = session();
    XUChar buf[8];
    size_t units = 0;
    // Here the buffer is the limit: 1234.5 takes 6 units, 4 are available, and the 6 is reported.
    EXPECT_EQ(en->localeFormatNumber(en, 1234.5, 32, 0, 0x800, buf, 4, &units), XU_TEXTTOOLONG);
    EXPECT_EQ(units, 6u);
    // Here the buffer of 8 would do, but the width of 3 is a limit of its own and the call fails
    // with the same status.
    EXPECT_EQ(en->localeFormatNumber(en, 1234.5, 3, 0, 0x800, buf, 8, &units), XU_TEXTTOOLONG);
}

TEST_F(NlsLocaleTest, NarrowNumbersServeTheNumberObject)
{
    XUNlsLocale *l = session();
    // The first argument of these calls decides which signs are used, and it need not be a locale.
    // With this object from the service table the decimal sign is a point.
    void *object = nls()->nlsNumberObject;
    char buf[36];
    size_t len = 0;
    ASSERT_EQ(l->localeFormatDouble(object, 0.1, 32, 0, 0x800, buf, sizeof buf, &len, 0), XU_OK);
    EXPECT_EQ(std::string(buf, len), "0.1");
    // The narrow text ends in a zero byte that is not included in len.
    EXPECT_EQ(buf[len], '\0');
    ASSERT_EQ(l->localeFormatInteger(object, -1234567, 0, 1, 0, buf, 32, &len), XU_OK);
    EXPECT_EQ(std::string(buf, len), "-1234567");
    // The smallest 64-bit value has no positive counterpart, so a conversion that simply negates
    // it would overflow.
    ASSERT_EQ(l->localeFormatInteger(object, INT64_MIN, 0, 1, 0, buf, 32, &len), XU_OK);
    EXPECT_EQ(std::string(buf, len), "-9223372036854775808");
    // The minimum of 5 digits is applied before grouping: 42 becomes 00042 and then 00,042.
    ASSERT_EQ(l->localeFormatInteger(object, 42, 0, 5, 0x2000, buf, 32, &len), XU_OK);
    EXPECT_EQ(std::string(buf, len), "00,042");
    EXPECT_EQ(l->localeFormatInteger(object, 123456, 0, 1, 0, buf, 3, &len), XU_TEXTTOOLONG);
    EXPECT_EQ(len, 6u);
    /* Any other handle stands for the session locale. */
    ASSERT_EQ(l->localeFormatInteger(h, 7, 0, 1, 0, buf, 32, &len), XU_OK);
    EXPECT_EQ(std::string(buf, len), "7");
    XUNlsLocale *de = byName(u"de_DE");
    // The call goes through the session locale's table but passes the German one, and the comma in
    // 2,5 shows that the argument counts, not the locale whose table was used.
    ASSERT_EQ(l->localeFormatDouble(de, 2.5, 32, 0, 0x800, buf, sizeof buf, &len, 0), XU_OK);
    EXPECT_EQ(std::string(buf, len), "2,5");
}

/* ------------------------------------------------------ number formatters */

TEST_F(NlsLocaleTest, FormattersPrintLikePrintfInTheCLocale)
{
    // A precision of -1 stands for the default of printf, so 1.5 prints as 1.500000. The rows with
    // width 8 show the three kinds of padding: zeros in front, blanks behind and blanks in front.
    struct Row {
        double value;
        int width, precision;
        uint32_t style;
        const char *text;
    } rows[] = {
        {1.5, 0, -1, 0x2, "1.500000"},
        {1.5, 8, 2, 0x2 | 0x80000, "00001.50"},
        {-1.5, 8, 2, 0x2 | 0x40000, "-1.50   "},
        {1.5, 8, 2, 0x2, "    1.50"},
        {1.5, 0, 1, 0x2 | 0x10000, "+1.5"},
        {1.5, 0, 1, 0x2 | 0x200000, " 1.5"},
        {1e10, 0, -1, 0x1, "1e+10"},
        {1e10, 0, -1, 0x400, "1E+10"},
        {1.5, 0, 3, 0x10, "1.500e+00"},
        {1.5, 0, 3, 0x20, "1.500E+00"},
        {1.0, 0, -1, 0x100, "0x1p+0"},
        {1.0, 0, -1, 0x80, "0X1P+0"},
        {1.0, 0, 3, 0x1 | 0x100000 | 0x400000, "1.00"},
        {2.0, 0, 0, 0x2 | 0x100000, "2."},
        {HUGE_VAL, 0, -1, 0x2, "inf"},
        {0.1 + 0.2, 0, 17, 0x1, "0.30000000000000004"},
    };
    // Each row goes through the UTF-16 and the UTF-8 formatter and must give the same characters,
    // so a difference between the two fails even if one of them is right.
    XUNlsNumberFormatter *wide = nls()->nlsNumberFormatter(nls());
    XUNlsNumberFormatter *utf8 = nullptr;
    ASSERT_EQ(nls()->nlsFormatterFor(nls(), NLSCEI_UTF8, 0, &utf8), XU_OK);
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(utf8, nullptr);
    EXPECT_EQ(wide->encoding, NLSCEI_UTF16);
    EXPECT_EQ(utf8->encoding, NLSCEI_UTF8);
    for (const Row &r : rows) {
        XUChar w[32];
        char n[32];
        size_t wl = 0, nl = 0;
        ASSERT_EQ(wide->numFormat(wide, r.value, r.width, r.precision, r.style, 0, w, 32, &wl, 0,
                                  nullptr),
                  XU_OK);
        ASSERT_EQ(utf8->numFormat(utf8, r.value, r.width, r.precision, r.style, 0, n, 32, &nl, 0,
                                  nullptr),
                  XU_OK);
        EXPECT_EQ(std::string(n, nl), r.text);
        EXPECT_EQ(narrow(w, wl), r.text);
    }
    XUChar small[4];
    size_t length = 0;
    // 1234.50 needs 7 units and 4 are given; as with the locale texts, the needed length is
    // reported.
    EXPECT_EQ(wide->numFormat(wide, 1234.5, 0, 2, 0x2, 0, small, 4, &length, 0, nullptr),
              XU_TEXTTOOLONG);
    EXPECT_EQ(length, 7u);
    // A width of 1048576 is refused as an argument error, not as a text too long, so it is judged
    // before the size of the buffer matters.
    EXPECT_EQ(wide->numFormat(wide, 1.0, 1 << 20, 2, 0x2, 0, small, 4, &length, 0, nullptr),
              XU_ARGERROR);

    XUNlsNumberFormatter *f = nullptr;
    EXPECT_EQ(nls()->nlsFormatterFor(nls(), NLSCEI_SYSTEM, 0, &f), XU_OK);
    // The same pointers come back as before: formatters are shared objects of the service, and the
    // test does not destroy them.
    EXPECT_EQ(f, utf8);
    EXPECT_EQ(nls()->nlsFormatterFor(nls(), NLSCEI_UTF16, 0, &f), XU_OK);
    EXPECT_EQ(f, wide);
    EXPECT_EQ(nls()->nlsFormatterFor(nls(), NLSCEI_CP1252, 0, &f), XU_NOTSUPPORTED);
    // f held the wide formatter until this call, so null shows that an unsupported encoding clears
    // the result.
    EXPECT_EQ(f, nullptr);
}

TEST_F(NlsLocaleTest, FormatterParsesDigitsOfABase)
{
    XUNlsNumberFormatter *f = nls()->nlsNumberFormatter(nls());
    // Bases from 2 to 36 are valid, with letters in either case: ZZ in base 36 is 35 * 36 + 35 =
    // 1295. The whole text must be digits of the base, so 1G in base 16 fails instead of stopping
    // after the 1.
    struct Row {
        std::u16string text;
        int base;
        XUStatus status;
        int64_t value;
    } rows[] = {
        {u"1F", 16, XU_OK, 31},   {u"ff", 16, XU_OK, 255},  {u"ZZ", 36, XU_OK, 1295},
        {u"-101", 2, XU_OK, -5},  {u"1G", 16, XU_ARGERROR, 0}, {u"12", 2, XU_ARGERROR, 0},
        {u"", 10, XU_ARGERROR, 0}, {u"-", 10, XU_ARGERROR, 0}, {u"1", 1, XU_ARGERROR, 0},
        {u"1", 37, XU_ARGERROR, 0}, {u"9223372036854775807", 10, XU_OK, INT64_MAX},
        {u"9223372036854775808", 10, XU_ARGERROR, 0},
        {u"-9223372036854775808", 10, XU_OK, INT64_MIN},
    };
    for (const Row &r : rows) {
        int64_t v = -1;
        EXPECT_EQ(f->numParse(f, r.text.data(), r.text.size(), r.base, &v), r.status)
            << narrow(r.text) << " base " << r.base;
        if (r.status == XU_OK) {
            EXPECT_EQ(v, r.value) << narrow(r.text);
        }
    }
    int64_t v = 0;
    // Only the first two of the four units may be read, giving 0x41 and not 0x4142.
    EXPECT_EQ(f->numParse(f, u"4142", 2, 16, &v), XU_OK) << "only the units given";
    EXPECT_EQ(v, 0x41);
}

/* ------------------------------------------------------------- scanners */

TEST_F(NlsLocaleTest, IntegerScannersReadTheirForms)
{
    // The values are used as indexes into the ops array below, so both must keep the same order.
    enum Op { Number, NumberOther, Int, IntOther, Int64, Int64Next };
    // Int and Number must use up the whole text, blanks included, while the Other forms stop at
    // the first unit that does not fit: 42abc fails for Int, but IntOther reads 42. The Number
    // forms also take a 0x prefix, whereas IntOther reads 0x1F as 0 and consumes one unit. A
    // leading zero does not mean octal, so 09 is 9.
    struct Row {
        Op op;
        std::u16string locale, text;
        int flags;
        XUStatus status;
        int64_t value;
        // Counts from the start of the text, including what was skipped. In the row with abc -12x
        // the search passes 4 units and reads 3, so 7 are consumed.
        size_t consumed;
    } rows[] = {
        {IntOther, u"en_US", u"  42abc", 0, XU_OK, 42, 4},
        {Int, u"en_US", u"42abc", 0, XU_ARGERROR, 0, 0},
        {Int, u"en_US", u" -42 ", 0, XU_OK, -42, 5},
        {Number, u"en_US", u"0x1F", 0, XU_OK, 31, 4},
        {NumberOther, u"en_US", u"0x1Fg", 0, XU_OK, 31, 4},
        {IntOther, u"en_US", u"0x1F", 0, XU_OK, 0, 1},
        {NumberOther, u"en_US", u"09", 0, XU_OK, 9, 2},
        {IntOther, u"en_US", u"-9223372036854775808", 0, XU_OK, INT64_MIN, 20},
        {IntOther, u"en_US", u"9223372036854775808", 0, XU_ARGERROR, 0, 0},
        {IntOther, u"en_US", u"99999999999999999999999", 0, XU_ARGERROR, 0, 0},
        {IntOther, u"en_US", u"", 0, XU_ARGERROR, 0, 0},
        {IntOther, u"en_US", u"abc", 0, XU_ARGERROR, 0, 0},
        {IntOther, u"en_US", u"-", 0, XU_ARGERROR, 0, 0},
        {IntOther, u"en_US", u"\u0661\u0662", 0, XU_OK, 12, 2},
        {Int64, u"en_US", u"1,234,567", 0x2000, XU_OK, 1234567, 9},
        {Int64, u"en_US", u"1,234,567", 0, XU_OK, 1, 1},
        {Int64, u"en_US", u"1,,2", 0x2000, XU_OK, 1, 1},
        {Int64, u"en_US", u"12,", 0x2000, XU_OK, 12, 2},
        {Int64, u"de_DE", u"1.234", 0x2000, XU_OK, 1234, 5},
        {Int64, u"fr_FR", u"1 234", 0x2000, XU_OK, 1234, 5},
        {Int64Next, u"en_US", u"abc -12x", 0, XU_OK, -12, 7},
        {Int64Next, u"en_US", u"page 7", 0, XU_OK, 7, 6},
        {Int64Next, u"en_US", u"none", 0, XU_ARGERROR, 0, 0},
    };
    for (const Row &r : rows) {
        XUNlsLocale *l = byName(r.locale);
        ASSERT_NE(l, nullptr);
        // Built anew for each row because the functions are taken from the row's own locale.
        XUNlsIntScan ops[] = {l->scanNumber, l->scanNumberOther, l->scanInt,
                              l->scanIntOther, l->localeTextToInt64, l->localeTextToInt64Next};
        // No successful row expects -1 or 999, so a scanner that reports success without setting
        // its results is caught.
        int64_t v = -1;
        size_t consumed = 999;
        EXPECT_EQ(ops[r.op](l, r.text.data(), r.text.size(), r.flags, &v, &consumed), r.status)
            << "op " << r.op << " " << narrow(r.text);
        if (r.status == XU_OK) {
            EXPECT_EQ(v, r.value) << "op " << r.op << " " << narrow(r.text);
            EXPECT_EQ(consumed, r.consumed) << "op " << r.op << " " << narrow(r.text);
        }
    }
    XUNlsLocale *l = session();
    uint64_t u = 0;
    size_t consumed = 0;
    // The largest unsigned value is accepted and the next one refused. A minus sign is refused as
    // well, where strtoull of the C library would wrap -1 around to the maximum.
    EXPECT_EQ(l->localeTextToUInt64(l, u"18446744073709551615", 20, 0, &u, &consumed), XU_OK);
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_EQ(l->localeTextToUInt64(l, u"18446744073709551616", 20, 0, &u, &consumed), XU_ARGERROR);
    EXPECT_EQ(l->localeTextToUInt64(l, u"-1", 2, 0, &u, &consumed), XU_ARGERROR);
}

TEST_F(NlsLocaleTest, DoubleScannerReadsTheLocaleDecimalSign)
{
    // An unfinished exponent is left unread, so 1e and 1e+ both give 1 with one unit consumed.
    // 3,25 stops at the comma in en_US but is 3.25 in de_DE. Infinity may be spelled out, yet
    // 1e999 is an error because it overflows.
    struct Row {
        std::u16string locale, text;
        XUStatus status;
        double value;
        size_t consumed;
    } rows[] = {
        {u"en_US", u"3.25e2x", XU_OK, 325.0, 6},  {u"en_US", u" -0.5", XU_OK, -0.5, 5},
        {u"en_US", u".5", XU_OK, 0.5, 2},         {u"en_US", u"5.", XU_OK, 5.0, 2},
        {u"en_US", u"1e", XU_OK, 1.0, 1},         {u"en_US", u"1e+", XU_OK, 1.0, 1},
        {u"en_US", u"3,25", XU_OK, 3.0, 1},       {u"de_DE", u"3,25", XU_OK, 3.25, 4},
        {u"en_US", u"Infinity", XU_OK, HUGE_VAL, 8}, {u"en_US", u"-inf", XU_OK, -HUGE_VAL, 4},
        {u"en_US", u".", XU_ARGERROR, 0, 0},      {u"en_US", u"", XU_ARGERROR, 0, 0},
        {u"en_US", u"x1", XU_ARGERROR, 0, 0},     {u"en_US", u"1e999", XU_ARGERROR, 0, 0},
    };
    for (const Row &r : rows) {
        XUNlsLocale *l = byName(r.locale);
        ASSERT_NE(l, nullptr);
        double v = -1;
        size_t consumed = 999;
        EXPECT_EQ(l->localeTextToDouble(l, r.text.data(), r.text.size(), &v, &consumed, 0), r.status)
            << narrow(r.text);
        if (r.status == XU_OK) {
            // Exact comparison works because the finite values expected here, such as 3.25 and
            // -0.5, have exact binary forms.
            EXPECT_EQ(v, r.value) << narrow(r.text);
            EXPECT_EQ(consumed, r.consumed) << narrow(r.text);
        }
    }
    double v = 0;
    size_t consumed = 0;
    XUNlsLocale *l = session();
    // NaN is tested outside the table because it does not compare equal to itself.
    ASSERT_EQ(l->localeTextToDouble(l, u"nan", 3, &v, &consumed, 0), XU_OK);
    EXPECT_TRUE(std::isnan(v));
}

} // namespace
