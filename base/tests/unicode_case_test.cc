/* Case mapping, case-blind compares and case folding of XUChar texts, with
 * and without a language service. */
#include <string>
#include <vector>

#include "gvunicode.h"
#include "base_kernel_fixture.h"
#include "xutest.h"

namespace {

// Sixteen bytes are enough for any 32-bit value: two for the prefix, up to eight digits and the
// terminating zero.
std::string hex(unsigned u)
{
    char buf[16];
    snprintf(buf, sizeof buf, "U+%04X", u);
    return buf;
}

// Works on its by-value copy, so the caller's text stays as it was. The mapping is done in place
// and one unit to one unit, so the length cannot change.
std::u16string upper(std::u16string s)
{
    gvStrTUpper(s.data(), static_cast<XUStrSize>(s.size()));
    return s;
}

std::u16string lower(std::u16string s)
{
    gvStrTLower(s.data(), static_cast<XUStrSize>(s.size()));
    return s;
}

// Passes explicit lengths, so trailing blanks and control characters reach the routine as part of
// the text.
int cmpPad(const std::u16string &a, const std::u16string &b)
{
    return gvStrTCaseCmpPad(a.data(), static_cast<XUStrSize>(a.size()), b.data(),
                            static_cast<XUStrSize>(b.size()));
}

XUBoolean caseEq(const std::u16string &a, const std::u16string &b)
{
    return gvStrTCaseEq(a.data(), a.size(), b.data(), b.size());
}

XUBoolean caseEqNls(const std::u16string &a, const std::u16string &b)
{
    return gvStrTCaseEqNls(a.data(), static_cast<XUStrSize>(a.size()), b.data(),
                           static_cast<XUStrSize>(b.size()));
}

/* A kernel without a language service. */
class UnicodeCaseTest : public xutest::KernelTest {
protected:
    // The base class must run first, because it provides h. The kernel's own service is put aside
    // and replaced by null, which forces the built-in tables, and the global xuKernel is pointed
    // at this kernel for the routines that look it up there.
    void SetUp() override
    {
        KernelTest::SetUp();
        saved = h->nls;
        h->nls = nullptr;
        xuKernel = h;
    }
    // Undoes the set-up in reverse: the original service goes back and the global is cleared
    // before the base class takes the kernel down.
    void TearDown() override
    {
        h->nls = saved;
        xuKernel = nullptr;
        KernelTest::TearDown();
    }
    XUNls *saved = nullptr;
};

struct MapCase {
    XUChar unit;
    XUChar upper;
    XUChar lower;
};

/* The built-in mapping, oddities included. */
const MapCase kMappings[] = {
    {0x0061, 0x0041, 0x0061}, {0x007A, 0x005A, 0x007A}, {0x0041, 0x0041, 0x0061},
    {0x0040, 0x0040, 0x0040}, {0x005B, 0x005B, 0x005B}, {0x0060, 0x0060, 0x0060},
    {0x007B, 0x007B, 0x007B}, {0x00DF, 0x00DF, 0x00DF}, {0x00FF, 0x0178, 0x00FF},
    {0x0178, 0x0178, 0x00FF}, {0x00D7, 0x00D7, 0x00D7}, {0x00F7, 0x00F7, 0x00F7},
    {0x00B5, 0x00B5, 0x00B5}, {0x0130, 0x0130, 0x0130}, {0x0131, 0x0131, 0x0131},
    {0x017F, 0x0053, 0x017F}, {0x01C4, 0x01C4, 0x01C6}, {0x01C5, 0x01C4, 0x01C6},
    {0x01C6, 0x01C4, 0x01C6}, {0x01DD, 0x01DD, 0x01DD}, {0x018E, 0x018E, 0x0258},
    {0x0258, 0x018E, 0x0258}, {0x0253, 0x0181, 0x0253}, {0x0181, 0x0181, 0x0253},
    {0x0292, 0x01B7, 0x0292}, {0x01B7, 0x01B7, 0x0292}, {0x0386, 0x0386, 0x03AC},
    {0x03A3, 0x03A3, 0x03C3}, {0x03C3, 0x03A3, 0x03C3}, {0x03C2, 0x03C2, 0x03C2},
    {0x0401, 0x0401, 0x0451}, {0x0531, 0x0531, 0x0561}, {0x0586, 0x0556, 0x0586},
    {0x10A0, 0x10A0, 0x10D0}, {0x10D0, 0x10D0, 0x10D0}, {0x1E9E, 0x1E9E, 0x1E9E},
    {0x1F78, 0x1FF8, 0x1F78}, {0x1FF8, 0x1FF8, 0x1F78}, {0x1F7D, 0x1FFB, 0x1F7D},
    {0x1F80, 0x1F88, 0x1F80}, {0x1F88, 0x1F88, 0x1F80}, {0x1FFC, 0x1FFC, 0x1FF3},
    {0x212A, 0x212A, 0x212A}, {0x2160, 0x2160, 0x2170}, {0x2170, 0x2160, 0x2170},
    {0x24D0, 0x24B6, 0x24D0}, {0x24B6, 0x24B6, 0x24D0}, {0x2C00, 0x2C00, 0x2C00},
    {0xD800, 0xD800, 0xD800}, {0xDFFF, 0xDFFF, 0xDFFF}, {0xFF21, 0xFF21, 0xFF41},
    {0xFF5A, 0xFF3A, 0xFF5A}, {0xFFFF, 0xFFFF, 0xFFFF},
};

TEST_F(UnicodeCaseTest, BuiltInMapping)
{
    // All units are mapped in one call each way, so index i in the mapped texts still belongs to
    // row i of the table.
    std::u16string text;
    for (const MapCase &m : kMappings)
        text.push_back(m.unit);
    std::u16string up = upper(text);
    std::u16string low = lower(text);
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(up[i], kMappings[i].upper) << "upper of " << hex(text[i]);
        EXPECT_EQ(low[i], kMappings[i].lower) << "lower of " << hex(text[i]);
    }
    // U+00DF has no single-unit upper case and stays, while U+00FF maps out of the Latin-1 range
    // to U+0178.
    EXPECT_EQ(upper(u"ab\u00DF\u00FF"), u"AB\u00DF\u0178");
}

/* Where the two directions do not undo each other; everywhere else they do. */
bool lowerNotUndone(unsigned u)
{
    // These units share a lower-case form with another capital, or have one that does not map
    // back. U+01C5 lowers to U+01C6, whose upper case is U+01C4; U+10A0 lowers to U+10D0, which
    // has no upper case in the tables.
    return u == 0x01C5 || u == 0x01C8 || u == 0x01CB || u == 0x01F2 ||
           (u >= 0x03DA && u <= 0x03E0 && u % 2 == 0) || (u >= 0x10A0 && u <= 0x10C5);
}
bool upperNotUndone(unsigned u)
{
    // Several small forms lead to one capital here, and that capital lowers to the ordinary
    // letter. U+017F goes up to "S", which comes back as "s".
    switch (u) {
    case 0x017F: case 0x01C5: case 0x01C8: case 0x01CB: case 0x01F2: case 0x03D0:
    case 0x03D1: case 0x03D5: case 0x03D6: case 0x03F0: case 0x03F1:
        return true;
    default:
        return false;
    }
}

TEST_F(UnicodeCaseTest, DirectionsUndoEachOtherOutsideTheKnownRows)
{
    size_t upperChanged = 0, lowerChanged = 0;
    // Walks every 16-bit value, surrogates included, one unit per call.
    for (unsigned u = 0; u < 0x10000; ++u) {
        XUChar c = static_cast<XUChar>(u);
        XUChar lo = c, up = c;
        gvStrTLower(&lo, 1);
        gvStrTUpper(&up, 1);
        if (lo != c) {
            ++lowerChanged;
            XUChar back = lo;
            gvStrTUpper(&back, 1);
            // The comparison works both ways: it fails when an unlisted unit does not come back,
            // and also when a listed one does. Units that the mapping leaves alone are not checked
            // against the list.
            EXPECT_EQ(back == c, !lowerNotUndone(u)) << hex(u);
        }
        if (up != c) {
            ++upperChanged;
            XUChar back = up;
            gvStrTLower(&back, 1);
            EXPECT_EQ(back == c, !upperNotUndone(u)) << hex(u);
        }
    }
    // The totals pin the extent of the tables. A row added or lost in matching pairs would pass
    // the round trips above but change these numbers.
    EXPECT_EQ(upperChanged, 671u);
    EXPECT_EQ(lowerChanged, 706u);
}

TEST_F(UnicodeCaseTest, CountOfZeroOrBelowChangesNothing)
{
    std::u16string text = u"abc";
    // The count is signed, so values below zero must be treated as an empty text and not as a huge
    // length.
    for (XUStrSize count : {0, -1, -100}) {
        gvStrTUpper(text.data(), count);
        gvStrTLower(text.data(), count);
        gvStrTFoldMin(text.data(), count);
        gvStrTFoldMax(text.data(), count);
        EXPECT_EQ(text, u"abc");
    }
    // Shows that the count limits the work: two units are mapped and the third stays small.
    gvStrTUpper(text.data(), 2);
    EXPECT_EQ(text, u"ABc");
}

struct EqCase {
    std::u16string a;
    std::u16string b;
    XUBoolean equal;
};

TEST_F(UnicodeCaseTest, CaseEq)
{
    using namespace std::string_literals;
    // The s suffix keeps units after an embedded zero, so the last two rows have three units each
    // and differ only in whether the unit behind the zero matches. U+0130 and U+212A have no case
    // mapping in the tables and so equal neither "i" nor "k".
    const EqCase cases[] = {
        {u"AB", u"ab", 1},           {u"AB", u"abc", 0},
        {u"", u"", 1},               {u"", u"a", 0},
        {u"\u01C4", u"\u01C6", 1},   {u"\u01C5", u"\u01C4", 1},
        {u"ab", u"ac", 0},           {u"\u00C9t\u00C9", u"\u00E9T\u00E9", 1},
        {u"\u0130", u"i", 0},        {u"\u212A", u"k", 0},
        {u"\u03A3", u"\u03C2", 0},   {u"\u0401", u"\u0451", 1},
        {u"x\0y"s, u"X\0Y"s, 1},     {u"x\0y"s, u"X\0Z"s, 0},
    };
    for (const EqCase &c : cases) {
        EXPECT_EQ(caseEq(c.a, c.b), c.equal) << xutest::narrow(c.a) << " / " << xutest::narrow(c.b);
        // With no service installed, the service-aware compare has to give the same answers as the
        // table-only one.
        EXPECT_EQ(caseEqNls(c.a, c.b), c.equal)
            << xutest::narrow(c.a) << " / " << xutest::narrow(c.b);
    }
}

struct PadCase {
    const char16_t *a;
    const char16_t *b;
    int result;
};

TEST_F(UnicodeCaseTest, CaseCmpPad)
{
    // The result has three grades. 0 means equal once the shorter text is padded with blanks, 1 or
    // -1 means equal except for case, with the sign taken from the first raw difference, and 2 or
    // -2 means really different. Letters are ordered by lower case: U+03A3 is below U+03C2 as it
    // stands, but its lower case U+03C3 is above it, hence 2.
    const PadCase cases[] = {
        {u"ab", u"AB", 1},        {u"AB", u"ab", -1},      {u"ab", u"ab  ", 0},
        {u"ab  ", u"ab", 0},      {u"ab", u"abc", -2},     {u"abc", u"ab", 2},
        {u"ab\t", u"ab", 2},      {u"ab", u"ab\t", -2},    {u"ab", u"ac", -2},
        {u"ac", u"ab", 2},        {u"Ab", u"aC", -2},      {u"aB", u"Ac", -2},
        {u"", u"", 0},            {u"", u"  ", 0},         {u"  ", u"", 0},
        {u"", u"a", -2},          {u"a", u"", 2},          {u"ab", u"ab", 0},
        {u"Ab", u"aB  ", -1},     {u"aB  ", u"Ab", 1},     {u"Ab", u"aB x", -2},
        {u"ab", u"ab\u0001", -2}, /* a tail decides by blankness alone */
        {u"\u00C9", u"\u00E9", -1}, {u"\u03C3", u"\u03A3", 1},
        {u"\u03A3", u"\u03C2", 2}, /* final sigma has no case pair in the tables */
        {u"[", u"a", -2},         /* raw '[' is above 'A', but below 'a' */
    };
    for (const PadCase &c : cases) {
        EXPECT_EQ(cmpPad(c.a, c.b), c.result)
            << xutest::narrow(c.a) << " / " << xutest::narrow(c.b);
    }
}

// The fields min and max are the smallest and largest unit of the group that folds together.
// U+0049, U+0069, U+0130 and U+0131 form one group, so each folds down to U+0049 and up to U+0131.
struct FoldCase {
    XUChar unit;
    XUChar min;
    XUChar max;
};

TEST_F(UnicodeCaseTest, Folding)
{
    const FoldCase cases[] = {
        {0x0049, 0x0049, 0x0131}, {0x0069, 0x0049, 0x0131}, {0x0130, 0x0049, 0x0131},
        {0x0131, 0x0049, 0x0131}, {0x004B, 0x004B, 0x212A}, {0x006B, 0x004B, 0x212A},
        {0x212A, 0x004B, 0x212A}, {0x00B5, 0x00B5, 0x03BC}, {0x039C, 0x00B5, 0x03BC},
        {0x03BC, 0x00B5, 0x03BC}, {0x03C2, 0x03A3, 0x03C3}, {0x03A3, 0x03A3, 0x03C3},
        {0x00DF, 0x00DF, 0x00DF}, {0x1E9E, 0x00DF, 0x1E9E}, {0x01C5, 0x01C4, 0x01C6},
        {0x0041, 0x0041, 0x0061}, {0x0031, 0x0031, 0x0031}, {0x10D0, 0x10D0, 0x10D0},
        {0x10A0, 0x10A0, 0x2D00}, {0xD800, 0xD800, 0xD800}, {0xFF41, 0xFF21, 0xFF41},
    };
    std::u16string text;
    for (const FoldCase &f : cases)
        text.push_back(f.unit);
    // Both folds write in place, so each direction needs its own copy, and text keeps the original
    // units for the messages.
    std::u16string lo = text, hi = text;
    gvStrTFoldMin(lo.data(), static_cast<XUStrSize>(lo.size()));
    gvStrTFoldMax(hi.data(), static_cast<XUStrSize>(hi.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(lo[i], cases[i].min) << "smallest of " << hex(text[i]);
        EXPECT_EQ(hi[i], cases[i].max) << "largest of " << hex(text[i]);
    }
}

/* A language service whose case mappings are recognisable: upper-casing gives
 * U+2400 + (unit & 0xff) and lower-casing U+2500 + (unit & 0xff), except that
 * U+0130 lower-cases to "i" and U+00C9 to U+00E9. Class tests are not used. */
int serviceCalls = 0;
XUChar fakeUpper(XUNls *, XUChar unit, int simple)
{
    ++serviceCalls;
    EXPECT_EQ(simple, 1);
    // The result lies in a range that the tables do not produce for these inputs, so it shows who
    // did the mapping: U+00E9 becomes U+24E9.
    return static_cast<XUChar>(0x2400 + (unit & 0xff));
}
XUChar fakeLower(XUNls *, XUChar unit, int simple)
{
    ++serviceCalls;
    EXPECT_EQ(simple, 1);
    if (unit == 0x0130)
        return u'i';
    if (unit == 0x00C9)
        return 0x00E9;
    // U+00E9 has to map to itself. Otherwise it would become U+25E9 and no longer match the lower
    // case of U+00C9.
    if (unit == 0x00E9)
        return unit;
    return static_cast<XUChar>(0x2500 + (unit & 0xff));
}

class UnicodeCaseServiceTest : public UnicodeCaseTest {
protected:
    // The base set-up has already saved the kernel's own service, so the inherited tear-down puts
    // that one back and this fixture needs none of its own.
    void SetUp() override
    {
        UnicodeCaseTest::SetUp();
        serviceCalls = 0;
        service.header.hndl = h;
        service.nlsToUpper = fakeUpper;
        service.nlsToLower = fakeLower;
        h->nls = &service;
    }
    XUNls service{};
};

TEST_F(UnicodeCaseServiceTest, AsciiByTablesOthersByTheService)
{
    EXPECT_EQ(upper(u"e\u00E9Z\u00FF"), u"E\u24E9Z\u24FF");
    // Two of the four units are beyond ASCII, and only those two reach the service.
    EXPECT_EQ(serviceCalls, 2);
    EXPECT_EQ(lower(u"E\u00C9z\u00E9\u0130"), u"e\u00E9z\u00E9i");
    // The counter runs on: three more units beyond ASCII bring it from 2 to 5. The pure ASCII text
    // below then leaves it at 5.
    EXPECT_EQ(serviceCalls, 5);
    EXPECT_EQ(lower(u"ABC[]"), u"abc[]");
    EXPECT_EQ(serviceCalls, 5);
}

TEST_F(UnicodeCaseServiceTest, TableOnlyRoutinesIgnoreTheService)
{
    EXPECT_EQ(caseEq(u"\u0130", u"i"), 0);
    EXPECT_EQ(caseEq(u"\u00C9", u"\u00E9"), 1);
    EXPECT_EQ(cmpPad(u"\u00C9", u"\u00E9"), -1);
    // The tables do not relate U+0130 to "i", so this is a real difference and not one of case,
    // and U+0130 is the larger unit.
    EXPECT_EQ(cmpPad(u"\u0130", u"i"), 2);
    std::u16string text = u"\u03C2\u1E9E";
    gvStrTFoldMin(text.data(), 2);
    EXPECT_EQ(text, u"\u03A3\u00DF");
    // This fold starts from the result of the previous one, not from the original text. U+03A3
    // goes up to U+03C3, but U+00DF is its own largest form, so U+1E9E does not come back.
    gvStrTFoldMax(text.data(), 2);
    EXPECT_EQ(text, u"\u03C3\u00DF");
    EXPECT_EQ(serviceCalls, 0);
}

/* The service's mapping decides; short texts go through the local area, long
 * ones unit by unit, with the same results, and the inputs stay as they were. */
TEST_F(UnicodeCaseServiceTest, CaseEqNlsFollowsTheService)
{
    // With the two units appended below, the texts are 2, 3, 252, 257, 258 and 602 units long,
    // which covers short and long texts as well as lengths close to 256.
    for (size_t pad : {0, 1, 250, 255, 256, 600}) {
        std::u16string a = std::u16string(pad, u'x') + u"\u0130\u00C9";
        std::u16string b = std::u16string(pad, u'X') + u"i\u00E9";
        std::u16string a0 = a, b0 = b;
        EXPECT_EQ(caseEqNls(a, b), 1) << pad;
        // The padding matches by the tables alone, but U+0130 against "i" needs the service, so
        // the table-only compare must say no.
        EXPECT_EQ(caseEq(a, b), 0) << pad;
        // Only the last unit is changed, so the compare has to read to the very end to notice it,
        // whatever the length.
        b.back() = u'e';
        EXPECT_EQ(caseEqNls(a, b), 0) << pad;
        // Restores the unit that the test itself changed, so that the next checks show only what
        // the compare did to its inputs.
        b.back() = 0x00E9;
        EXPECT_EQ(a, a0);
        EXPECT_EQ(b, b0);
        EXPECT_EQ(caseEqNls(a, b + u"x"), 0) << pad;
    }
}

/* The kernel's own language service, when it has one. */
using UnicodeCaseKernelServiceTest = BaseServiceTest;

TEST_F(UnicodeCaseKernelServiceTest, MapsBeyondTheTables)
{
    /* U+0101 and U+0410 are in the tables too; U+0180/U+0243, U+2C00/U+2C30 and
     * U+A641/U+A640 only in the service. */
    EXPECT_EQ(upper(u"e\u00E9\u0101\u0430\u0180\u2C30\uA641"),
              u"E\u00C9\u0100\u0410\u0243\u2C00\uA640");
    EXPECT_EQ(lower(u"E\u00C9\u0100\u0410\u0243\u2C00\uA640"),
              u"e\u00E9\u0101\u0430\u0180\u2C30\uA641");
    EXPECT_EQ(caseEqNls(u"\u2C00\u00C9", u"\u2C30\u00E9"), 1);
    // The tables map U+2C00 to itself, so the pair that the service has just matched stays unequal
    // here.
    EXPECT_EQ(caseEq(u"\u2C00\u00C9", u"\u2C30\u00E9"), 0);
    const std::u16string pair = {char16_t(0xD801), char16_t(0xDC28)}; /* a surrogate pair */
    // Read as one character the pair is U+10428, a small letter with the capital U+10400. The
    // mapping sees single units, so neither half changes.
    EXPECT_EQ(upper(pair), pair); /* surrogates have no case, even as a pair */
}

} // namespace
