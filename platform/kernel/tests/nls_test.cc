/*
 * Language service: the service table and the kernel's transcoders table,
 * switching the service off, character classes, case mappings, special
 * casing, the LIKE match and collators.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "xutest.h"

namespace {

using xutest::KernelTest;

class NlsTest : public KernelTest {
protected:
    XUNls *nls() { return h->nls; }

    // Opens a locale that the fixture then owns, so a test must not destroy it. A failed lookup
    // returns null and is not recorded; the test has to check for it.
    XUNlsLocale *locale(const char16_t *name)
    {
        XUNlsLocale *l =
            nls()->nlsLocaleByName(nls(), name, std::char_traits<char16_t>::length(name));
        if (l != nullptr)
            owned.push_back(l);
        return l;
    }

    void TearDown() override
    {
        // The locales go before the base class takes down its part, so none of them is still open
        // when that runs.
        for (XUNlsLocale *l : owned)
            l->generic.destroy(l);
        KernelTest::TearDown();
    }

    std::vector<XUNlsLocale *> owned;
};

/* ------------------------------------------------------------ service */

TEST_F(NlsTest, ServiceAndTranscodersTableAreWired)
{
    XUNls *s = nls();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->header.hndl, h);
    EXPECT_EQ(s->nlsUnicodeDb, nullptr);
    EXPECT_EQ(s->nlsSessionEncoding(s), NLSCEI_UTF8);

    XUNlsLocale *session = s->nlsDefaultLocale(s);
    ASSERT_NE(session, nullptr);
    ASSERT_NE(h->transcoders, nullptr);
    // Slot 0 holds the session locale and not a transcoder, which is why the table's entries are
    // cast by slot.
    EXPECT_EQ(h->transcoders[0], session);
    EXPECT_EQ(s->nlsNumberObject, session);

    // Some pairs appear twice: slots 1 and 5 both go from UTF-16 to UTF-8, and slots 2 and 3 both
    // go back. Callers use fixed slot numbers, so each is checked by itself.
    struct Row {
        int slot;
        NLScei from, to;
    } rows[] = {
        {1, NLSCEI_UTF16, NLSCEI_UTF8},   {2, NLSCEI_UTF8, NLSCEI_UTF16},
        {3, NLSCEI_UTF8, NLSCEI_UTF16},   {4, NLSCEI_LATIN1, NLSCEI_UTF16},
        {5, NLSCEI_UTF16, NLSCEI_UTF8},   {6, NLSCEI_UTF16, NLSCEI_LATIN1},
    };
    for (const Row &r : rows) {
        auto *tc = static_cast<XUTranscoder *>(h->transcoders[r.slot]);
        ASSERT_NE(tc, nullptr) << "slot " << r.slot;
        EXPECT_EQ(tc->from, r.from) << "slot " << r.slot;
        EXPECT_EQ(tc->to, r.to) << "slot " << r.slot;
    }
    // A null entry follows the last used slot, 6.
    EXPECT_EQ(h->transcoders[7], nullptr);

    /* The kernel's objects survive a caller's destroy. */
    session->generic.destroy(session);
    auto *enc = static_cast<XUTranscoder *>(h->transcoders[1]);
    enc->generic.destroy(enc);
    char out[8];
    size_t written = 0;
    // Uses the encoder after the destroy above: 4 bytes of UTF-16 must still become the 2 bytes
    // "ok", which shows that destroy has no effect on a shared object.
    EXPECT_EQ(enc->tcTranscode(enc, u"ok", 4, out, sizeof out, &written, nullptr), XU_OK);
    EXPECT_EQ(std::string(out, written), "ok");
    EXPECT_EQ(s->nlsDefaultLocale(s), session);
}

TEST_F(NlsTest, ServiceCanBeSwitchedOffAndOn)
{
    XUNls *s = nls();
    ASSERT_NE(s, nullptr);
    // Switching off clears only h->nls. The service itself is kept, so switching on again must
    // give back the same pointer, as the comparison with s checks.
    xuKernelSetNls(h, FALSE);
    EXPECT_EQ(h->nls, nullptr);
    EXPECT_NE(h->transcoders, nullptr) << "the kernel keeps its transcoders";
    xuKernelSetNls(h, TRUE);
    EXPECT_EQ(h->nls, s);

    XUKernelConfig cfg{};
    cfg.noNls = TRUE;
    // Starts the kernel with the service off from the beginning, unlike the switch above. The
    // transcoders table must be filled even so, and the service must still be available on
    // request. The old pointer s is not used after this point.
    restart(cfg);
    EXPECT_EQ(h->nls, nullptr);
    ASSERT_NE(h->transcoders, nullptr);
    EXPECT_NE(h->transcoders[0], nullptr);
    xuKernelSetNls(h, TRUE);
    ASSERT_NE(h->nls, nullptr);
    EXPECT_EQ(h->nls->nlsSessionEncoding(h->nls), NLSCEI_UTF8);
}

TEST_F(NlsTest, SharedObjectsServeManyThreadsAtOnce)
{
    // One locale and one encoder are shared by all the threads without a lock, so any state a call
    // keeps inside these objects would show up as wrong text.
    XUNlsLocale *session = nls()->nlsDefaultLocale(nls());
    auto *encoder = static_cast<XUTranscoder *>(h->transcoders[1]);
    // 1709647629 counts seconds from 1970 and is 5 March 2024, 14:07:09 UTC; the offset moves it
    // to the 1960 epoch that the formatter is given.
    const double when = 1709647629.0 + XU_EPOCH_1960_OFFSET;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, since they are joined before the test returns.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                XUChar buf[64];
                size_t units = 0;
                XUStatus st = session->localeFormatDateTime(session, when + t, 0, buf, 64, &units);
                // Each thread formats its own second, 9 to 16, so a result that leaks from one
                // thread to another differs. The two digits are built separately to keep the
                // leading zero of "09".
                int sec = 9 + t;
                std::u16string expected = u"Mar 5, 2024, 2:07:";
                expected += static_cast<char16_t>(u'0' + sec / 10);
                expected += static_cast<char16_t>(u'0' + sec % 10);
                // The time and "PM" are separated by U+202F, a narrow no-break space, not by an
                // ordinary space. Threads only count mismatches; the check is made once after the
                // join.
                if (st != XU_OK || std::u16string(buf, units) != expected + u"\u202FPM")
                    ++wrong;
                char out[16];
                size_t written = 0;
                // Three units, 6 bytes in, become 5 bytes out, since each é takes two bytes in
                // UTF-8 and the t takes one.
                if (encoder->tcTranscode(encoder, u"\u00E9t\u00E9", 6, out, sizeof out, &written,
                                         nullptr) != XU_OK ||
                    std::string(out, written) != "\xC3\xA9t\xC3\xA9")
                    ++wrong;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

/* ---------------------------------------------------- character classes */

TEST_F(NlsTest, EachCategoryAnswersItsOwnBitOnly)
{
    // One character for each category bit from 0x1 to 0x20000000, with a second one for the digit
    // bit 0x40 to cover digits outside ASCII.
    struct Row {
        XUChar unit;
        uint32_t bit;
    } rows[] = {
        {u'A', 0x1},         {u'a', 0x2},          {0x01C5, 0x4},      {0x0300, 0x8},
        {0x0903, 0x10},      {0x20DD, 0x20},       {u'7', 0x40},       {0x0660, 0x40},
        {0x2160, 0x80},      {0x00B2, 0x100},      {u' ', 0x200},      {0x2028, 0x400},
        {0x2029, 0x800},     {u'\t', 0x1000},      {0x00AD, 0x2000},   {0xD800, 0x4000},
        {0xE000, 0x8000},    {0x0378, 0x10000},    {0x02C6, 0x20000},  {0x00AA, 0x40000},
        {u'_', 0x80000},     {u'-', 0x100000},     {u'(', 0x200000},   {u')', 0x400000},
        {0x00AB, 0x800000},  {0x00BB, 0x1000000},  {u'!', 0x2000000},  {u'+', 0x4000000},
        {u'$', 0x8000000},   {u'^', 0x10000000},   {0x00A9, 0x20000000},
    };
    XUNls *s = nls();
    for (const Row &r : rows) {
        EXPECT_TRUE(s->nlsCharClass(s, r.unit, r.bit)) << std::hex << "U+" << unsigned(r.unit);
        // Asks for every bit but the right one: 'A' must answer to 0x1 and not to 0xFFFFFFFE.
        // Together with the line above, this proves that a unit has exactly one category.
        EXPECT_FALSE(s->nlsCharClass(s, r.unit, ~r.bit)) << std::hex << "U+" << unsigned(r.unit);
    }
    /* The class masks callers use. */
    EXPECT_TRUE(s->nlsCharClass(s, 0x00E9, XU_GC_MASK_ALPHA));
    // The masks join several categories: U+02C6, a modifier letter, counts as alphabetic, while
    // the digit U+0660 counts only as alphanumeric. U+00B2, a superscript two, is in neither,
    // though it looks like a digit.
    EXPECT_TRUE(s->nlsCharClass(s, 0x02C6, XU_GC_MASK_ALPHA));
    EXPECT_FALSE(s->nlsCharClass(s, 0x0660, XU_GC_MASK_ALPHA));
    EXPECT_TRUE(s->nlsCharClass(s, 0x0660, XU_GC_MASK_ALNUM));
    EXPECT_FALSE(s->nlsCharClass(s, 0x00B2, XU_GC_MASK_ALNUM));
}

/* ---------------------------------------------------------------- case */

TEST_F(NlsTest, SimpleCaseMappingsStayOneUnit)
{
    // Where no single-unit mapping exists, the unit itself comes back: U+00DF stays as it is
    // because its upper case is two letters, and the lone surrogate 0xD801 is passed through.
    // Results may leave the Latin-1 range, as U+00FF to U+0178 does.
    struct Row {
        XUChar unit, upper, lower;
    } rows[] = {
        {u'a', u'A', u'a'},        {0x00E9, 0x00C9, 0x00E9}, {0x00FF, 0x0178, 0x00FF},
        {0x00DF, 0x00DF, 0x00DF},  {0x0130, 0x0130, u'i'},   {0x212A, 0x212A, u'k'},
        {0x1F80, 0x1F88, 0x1F80},  {0x0131, u'I', 0x0131},   {0xD801, 0xD801, 0xD801},
        {0x10A0, 0x10A0, 0x2D00},  {u'1', u'1', u'1'},
    };
    XUNls *s = nls();
    for (const Row &r : rows) {
        EXPECT_EQ(s->nlsToUpper(s, r.unit, 1), r.upper) << std::hex << "U+" << unsigned(r.unit);
        EXPECT_EQ(s->nlsToLower(s, r.unit, 1), r.lower) << std::hex << "U+" << unsigned(r.unit);
    }
}

TEST_F(NlsTest, CaseRecordCarriesMappingsCategoryAndDirection)
{
    XUNls *s = nls();
    XUNlsCaseInfo info;
    ASSERT_EQ(s->nlsCaseInfo(s, 0x212A, &info), XU_OK); /* KELVIN SIGN */
    EXPECT_EQ(info.codePoint, 0x212Au);
    EXPECT_EQ(info.lowerCase, static_cast<uint32_t>('k'));
    // In this record 0 means that there is no such mapping, unlike nlsToUpper, which returns the
    // unit itself.
    EXPECT_EQ(info.upperCase, 0u);
    EXPECT_EQ(info.category, 0x1u);

    // The record takes full code points, so it also covers characters that need two UTF-16 units
    // and cannot be given to nlsToUpper or nlsToLower.
    ASSERT_EQ(s->nlsCaseInfo(s, 0x10400, &info), XU_OK); /* beyond the BMP */
    EXPECT_EQ(info.lowerCase, 0x10428u);
    ASSERT_EQ(s->nlsCaseInfo(s, 0x01C5, &info), XU_OK); /* Dž: title case */
    EXPECT_EQ(info.upperCase, 0x01C4u);
    EXPECT_EQ(info.lowerCase, 0x01C6u);
    // The character is already in title case, so that field is 0 while the other two are filled.
    EXPECT_EQ(info.titleCase, 0u);
    EXPECT_EQ(info.category, 0x4u);

    struct Row {
        uint32_t cp, bidi;
    } dirs[] = {{u'A', XU_BIDI_L}, {u'5', XU_BIDI_EN}, {u'\t', XU_BIDI_S}, {u'\n', XU_BIDI_B},
                {u' ', XU_BIDI_WS}, {u'+', XU_BIDI_ES}, {u',', XU_BIDI_CS}, {u'#', XU_BIDI_ET},
                {0x05D0, XU_BIDI_R}, {0x0627, XU_BIDI_AL}, {0x0300, XU_BIDI_NSM}, {0, XU_BIDI_BN}};
    for (const Row &d : dirs) {
        ASSERT_EQ(s->nlsCaseInfo(s, d.cp, &info), XU_OK);
        EXPECT_EQ(info.bidiClass, d.bidi) << std::hex << "U+" << d.cp;
    }
    // 0x110000 is the first value past the last code point, 0x10FFFF.
    EXPECT_EQ(s->nlsCaseInfo(s, 0x110000, &info), XU_ARGERROR);
    EXPECT_EQ(s->nlsCaseInfo(s, u'a', nullptr), XU_ARGERROR);
}

TEST_F(NlsTest, SpecialCasingFollowsTheLocale)
{
    XUNlsLocale *tr = locale(u"tr_TR");
    XUNlsLocale *lt = locale(u"lt_LT");
    ASSERT_NE(tr, nullptr);
    ASSERT_NE(lt, nullptr);
    uint32_t en = nls()->nlsDefaultLocale(nls())->localeCode;
    EXPECT_EQ(tr->localeCode, 0x041Fu);
    EXPECT_EQ(en, 0x0409u);

    struct Row {
        uint32_t code, cp;
        int kind;
        std::vector<uint32_t> expected; /* empty: nothing beyond the simple mapping */
    } rows[] = {
        {tr->localeCode, u'i', XU_NLS_CASE_UPPER, {0x0130}},
        {tr->localeCode, u'I', XU_NLS_CASE_LOWER, {0x0131}},
        {tr->localeCode, 0x0130, XU_NLS_CASE_LOWER, {}}, /* the simple mapping already */
        {en, u'i', XU_NLS_CASE_UPPER, {}},
        {en, 0x0130, XU_NLS_CASE_LOWER, {u'i', 0x0307}},
        {en, 0x00DF, XU_NLS_CASE_UPPER, {u'S', u'S'}},
        {en, 0xFB03, XU_NLS_CASE_UPPER, {u'F', u'F', u'I'}},
        {en, u'a', XU_NLS_CASE_UPPER, {}},
        {lt->localeCode, 0x00CC, XU_NLS_CASE_LOWER, {u'i', 0x0307, 0x0300}},
        {en, 0x00CC, XU_NLS_CASE_LOWER, {}},
        {en, u'a', 3, {}},
        {0, 0x00DF, XU_NLS_CASE_UPPER, {}},
    };
    XUNls *s = nls();
    for (const Row &r : rows) {
        uint32_t out[4] = {};
        int n = s->nlsSpecialCase(s, r.code, r.cp, out, r.kind);
        // The count must match before the units are read, because the loop below indexes both out
        // and the expected list by n.
        ASSERT_EQ(n, static_cast<int>(r.expected.size())) << std::hex << "U+" << r.cp;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(out[i], r.expected[i]) << std::hex << "U+" << r.cp << " #" << i;
    }
    EXPECT_TRUE(s->nlsHasSpecialCasing(s, tr->localeCode));
    EXPECT_TRUE(s->nlsHasSpecialCasing(s, en));
    EXPECT_FALSE(s->nlsHasSpecialCasing(s, 0));
}

/* ---------------------------------------------------------------- LIKE */

XUStatus like(XUNls *s, const std::string &text, const std::string &pattern, int escape,
              XUBoolean *match)
{
    return s->nlsLikeMatch(s, text.data(), text.size(), pattern.data(), pattern.size(), escape, 0,
                           match);
}

TEST_F(NlsTest, LikeMatchesWildcardsByCharacter)
{
    // An escape of 0 means that the pattern has none. "m%iss_ppi" needs a retry: after the first
    // "iss" in "mississippi" the rest does not fit, so % must stretch to the second.
    // "%iss%iss%iss%" fails because the text holds only two. In the last row the literal is split
    // because \xFF followed by b would be read as one longer hex escape.
    struct Row {
        const char *text, *pattern;
        int escape;
        bool match;
    } rows[] = {
        {"abc", "a%", 0, true},         {"abc", "%b%", 0, true},      {"abc", "_b_", 0, true},
        {"abc", "__", 0, false},        {"abc", "abc", 0, true},      {"abc", "ABC", 0, false},
        {"abc", "%c", 0, true},         {"abc", "%a", 0, false},      {"abc", "a%c%", 0, true},
        {"abc", "%%%", 0, true},        {"", "%", 0, true},           {"", "", 0, true},
        {"", "_", 0, false},            {"a", "", 0, false},          {"ab", "a_%", 0, true},
        {"mississippi", "m%iss_ppi", 0, true}, {"mississippi", "%iss%ppi", 0, true},
        {"mississippi", "%iss%iss%iss%", 0, false},
        {"\xC3\xA9", "_", 0, true},     /* one two-byte character */
        {"a\xC3\xA9z", "a_z", 0, true}, {"a\xE2\x82\xACz", "a__z", 0, false},
        {"\xF0\x9F\x98\x80", "_", 0, true},
        {"a%b", "a\\%b", '\\', true},   {"axb", "a\\%b", '\\', false},
        {"a_b", "a\\_b", '\\', true},   {"a\\b", "a\\\\b", '\\', true},
        {"50%", "%!%", '!', true},      {"500", "%!%", '!', false},
        {"a\xFF" "b", "a_b", 0, true},  /* a damaged byte is one character */
    };
    for (const Row &r : rows) {
        // 2 is neither result, and if left unset it reads as a match, so the rows that expect no
        // match would fail.
        XUBoolean m = 2;
        ASSERT_EQ(like(nls(), r.text, r.pattern, r.escape, &m), XU_OK) << r.text << " ~ " << r.pattern;
        EXPECT_EQ(m != 0, r.match) << r.text << " ~ " << r.pattern;
    }
    XUBoolean m = 2;
    EXPECT_EQ(like(nls(), "a\\", "a\\", '\\', &m), XU_ARGERROR) << "an escape ends the pattern";
    // The text already differs at its first character, so the pattern has to be checked whole and
    // not only as far as matching gets.
    EXPECT_EQ(like(nls(), "zzz", "a\\", '\\', &m), XU_ARGERROR) << "refused even without a match";
    EXPECT_EQ(nls()->nlsLikeMatch(nls(), "a", 1, "a", 1, 0, 0, nullptr), XU_ARGERROR);
}

TEST_F(NlsTest, LikeStaysFastOnHostilePatterns)
{
    // The text has no b, so the pattern can never match. A matcher that retries every split for
    // each of the 41 wildcards would face an astronomical number of combinations.
    std::string text(20000, 'a');
    std::string pattern;
    for (int i = 0; i < 40; ++i)
        pattern += "%a";
    pattern += "%b";
    auto start = std::chrono::steady_clock::now();
    XUBoolean m = 2;
    ASSERT_EQ(like(nls(), text, pattern, 0, &m), XU_OK);
    EXPECT_FALSE(m);
    // One added b makes the same pattern match, which shows that the quick answer above was not
    // simply giving up. The time limit below covers both calls.
    text += "b";
    ASSERT_EQ(like(nls(), text, pattern, 0, &m), XU_OK);
    EXPECT_TRUE(m);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

/* ------------------------------------------------------------ collators */

XUNlsCollatorParms collatorParms(const char16_t *name, uint32_t options,
                                 uint32_t encoding = NLSCEI_UTF16)
{
    // Builds a record for the UCA method. Name and method are copied without a terminator, so
    // nameUnits and methodUnits alone say where they end; the name must fit into localeName,
    // because the copy does not check it.
    XUNlsCollatorParms p{};
    p.nameUnits = std::char_traits<char16_t>::length(name);
    std::memcpy(p.localeName, name, p.nameUnits * sizeof(XUChar));
    p.encoding = encoding;
    p.methodUnits = 3;
    std::memcpy(p.method, u"UCA", 3 * sizeof(XUChar));
    p.options = options;
    return p;
}

int order(XUNlsCollator *c, const std::u16string &a, const std::u16string &b)
{
    int32_t result = 99;
    // compare takes lengths in bytes, hence the doubled sizes, so this helper suits only UTF-16
    // collators. Only the sign of the result counts, and it is reduced to -1, 0 or 1.
    EXPECT_EQ(c->compare(c, a.data(), a.size() * 2, b.data(), b.size() * 2, 0, &result), XU_OK);
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

TEST_F(NlsTest, CollatorsOrderByLocaleAndStrength)
{
    // "a" before "B" rules out plain code unit order, where B is 0x42 and a is 0x61. Options 0x84
    // make a and A equal but still keep a and á apart. The letter ä sorts before b in German and
    // after z in Swedish.
    struct Row {
        const char16_t *locale;
        uint32_t options;
        const char16_t *a, *b;
        int order;
    } rows[] = {
        {u"en_US", 0x80, u"a", u"B", -1},       {u"en_US", 0x80, u"B", u"c", -1},
        {u"en_US", 0x80, u"a", u"A", -1},       {u"en_US", 0x84, u"a", u"A", 0},
        {u"en_US", 0x84, u"ABC", u"abc", 0},    {u"en_US", 0x84, u"a", u"\u00E1", -1},
        {u"en_US", 0x84, u"b", u"A", 1},        {u"en_US", 0x80, u"", u"a", -1},
        {u"de_DE", 0x80, u"\u00E4", u"b", -1},  {u"sv_SE", 0x80, u"\u00E4", u"z", 1},
        {u"en_US", 0x80, u"abc", u"abc", 0},
    };
    XUNls *s = nls();
    for (const Row &r : rows) {
        XUNlsCollatorParms p = collatorParms(r.locale, r.options);
        XUNlsCollator *c = nullptr;
        uint32_t word = 7;
        ASSERT_EQ(s->nlsCollatorCreate(s, &p, 0, &c, nullptr, &word), XU_OK);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(order(c, r.a, r.b), r.order)
            << xutest::narrow(std::u16string(r.a)) << " vs " << xutest::narrow(std::u16string(r.b));
        c->generic.destroy(c);
    }
}

TEST_F(NlsTest, CollatorReadsUtf8AndRefusesBadRecords)
{
    XUNls *s = nls();
    XUNlsCollatorParms p = collatorParms(u"en_US", 0x84, NLSCEI_UTF8);
    XUNlsCollator *c = nullptr;
    ASSERT_EQ(s->nlsCollatorCreate(s, &p, 0, &c, nullptr, nullptr), XU_OK);
    int32_t result = 99;
    // ÉtÉ and its counterpart differ only in case, and with 0x84 they must compare equal. The
    // lengths are bytes: 2 + 1 + 2.
    ASSERT_EQ(c->compare(c, "\xC3\x89t\xC3\xA9", 5, "\xC3\xA9T\xC3\xA9", 5, 0, &result), XU_OK);
    EXPECT_EQ(result, 0);
    c->generic.destroy(c);

    XUNlsCollatorParms utf16 = collatorParms(u"en_US", 0x80);
    ASSERT_EQ(s->nlsCollatorCreate(s, &utf16, 0, &c, nullptr, nullptr), XU_OK);
    // A length of 3 bytes ends in the middle of a UTF-16 unit and must be refused, not rounded
    // down.
    EXPECT_EQ(c->compare(c, u"ab", 3, u"ab", 4, 0, &result), XU_ARGERROR) << "half a unit";
    EXPECT_EQ(c->compare(c, u"ab", 4, u"ab", 4, 0, nullptr), XU_ARGERROR);
    c->generic.destroy(c);

    XUNlsCollatorParms unknown = collatorParms(u"xx_XX", 0x80);
    XUNlsCollatorParms method = collatorParms(u"en_US", 0x80);
    // Six bytes are three units, so this overwrites "UCA" completely and methodUnits stays right;
    // only the name of the method is unknown.
    std::memcpy(method.method, u"XYZ", 6);
    XUNlsCollatorParms encoding = collatorParms(u"en_US", 0x80, NLSCEI_CP1252);
    XUNlsCollatorParms longName = collatorParms(u"en_US", 0x80);
    // Only the count is changed, so the record has to be refused because of its stated length,
    // whatever the name holds.
    longName.nameUnits = 60;
    struct Row {
        XUNlsCollatorParms *parms;
        XUStatus status;
    } rows[] = {{&unknown, XU_NOLOCALE},
                {&method, XU_NOTSUPPORTED},
                {&encoding, XU_NOTSUPPORTED},
                {&longName, XU_ARGERROR},
                {nullptr, XU_ARGERROR}};
    for (const Row &r : rows) {
        // A pointer that is not null, and is never followed, is put in first. The null check below
        // then proves that a failed create clears the caller's pointer.
        c = reinterpret_cast<XUNlsCollator *>(1);
        EXPECT_EQ(s->nlsCollatorCreate(s, r.parms, 0, &c, nullptr, nullptr), r.status);
        EXPECT_EQ(c, nullptr);
    }

    // A zeroed record has nameUnits and methodUnits 0, which asks for the defaults; encoding and
    // options still have to be given.
    XUNlsCollatorParms session{};
    session.encoding = NLSCEI_UTF16;
    session.options = 0x80;
    ASSERT_EQ(s->nlsCollatorCreate(s, &session, 0, &c, nullptr, nullptr), XU_OK)
        << "no name and no method: the session locale by UCA";
    EXPECT_EQ(order(c, u"a", u"B"), -1);
    c->generic.destroy(c);
}

} // namespace
