/*
 * system_uuid_test.cc - UUID: generation, text round trip, parsing (case,
 * dash positions, bad and non-ASCII digits, wrong lengths), the field
 * accessors, equality and StackLevel's references.
 */
#include "classes_fixture.h"

#include "../classes/system/system_classes.h"

#include <cstring>

namespace {

using namespace classtest;

// Creates script UUID objects through their constructors and checks them by their text, their
// fields and the status of the construction. A UUID comes from three constructors here: without
// arguments, from a text, or from a boolean that says whether to generate one. The parsing tests
// rely on a text being exactly 36 units, with digits checked strictly and the four dash positions
// ignored. The last test uses the native StackLevel class instead and follows the reference counts
// of the objects it holds.
constexpr const char16_t *kText = u"(lxuscript.lang.String;)v";

class UuidTest : public ClassesTest {
protected:
    // The signature picks the constructor and must fit args. The status goes back to the caller
    // unchecked, since several tests expect a refusal.
    XUScriptObject *make(std::vector<cVal> args, const char16_t *sig, XUStatus *status)
    {
        return newObject(context, langClass(XUSC_CLASS_UUID), args.empty() ? nullptr : args.data(),
                         static_cast<int>(args.size()), sig, TRUE, status);
    }
    // Gives a null object and XU_ARGERROR for a text that is refused, so callers check the status
    // before they use the result.
    XUScriptObject *parse(const std::u16string &text, XUStatus *status)
    {
        return make({O(string(text))}, kText, status);
    }
    XUScriptUnsigned field(XUScriptObject *u, const char16_t *name)
    {
        cVal r{};
        EXPECT_EQ(call(u, name, u"()u", {}, &r), XU_OK);
        return r.uintValue;
    }
    // Takes any object or null, because equals is declared for Object and not just for UUID.
    bool equals(XUScriptObject *a, XUScriptObject *b)
    {
        cVal r{};
        EXPECT_EQ(call(a, u"equals", u"(lxuscript.lang.Object;)b", {O(b)}, &r), XU_OK);
        return r.boolValue != 0;
    }
};

TEST_F(UuidTest, NewUuidRoundTripsThroughItsText)
{
    XUStatus status = XU_OK;
    XUScriptObject *a = make({}, u"()v", &status);
    ASSERT_EQ(status, XU_OK);
    std::u16string text = callText(a, u"toString", u"()lxuscript.lang.String;");
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[8], u'-');
    EXPECT_EQ(text[23], u'-');
    // Parsing the generated text must give an equal UUID, and writing that one again must give the
    // same text.
    XUScriptObject *b = parse(text, &status);
    ASSERT_EQ(status, XU_OK);
    EXPECT_TRUE(equals(a, b));
    EXPECT_EQ(callText(b, u"toString", u"()lxuscript.lang.String;"), text);

    std::u16string lower = text;
    for (auto &c : lower)
        if (c >= u'A' && c <= u'F')
            c = static_cast<char16_t>(c + 32);
    XUScriptObject *c = parse(lower, &status);
    ASSERT_EQ(status, XU_OK);
    EXPECT_TRUE(equals(a, c));

    XUScriptObject *other = make({}, u"()v", &status);
    EXPECT_FALSE(equals(a, other));
    // A String with the very same text is still not equal, because the class counts as well.
    EXPECT_FALSE(equals(a, string(text)));
    EXPECT_FALSE(equals(a, nullptr));
}

TEST_F(UuidTest, FieldsOfAParsedText)
{
    XUStatus status = XU_OK;
    XUScriptObject *u = parse(u"01234567x89ABx CDEx F012x3456789abcde", &status);
    ASSERT_EQ(status, XU_ARGERROR) << "a blank sits in a digit position";
    u = parse(u"01234567x89ABxCDEFxF012x3456789abcde", &status);
    // The x characters stand at units 8, 13, 18 and 23, where the dashes would be.
    ASSERT_EQ(status, XU_OK) << "dash positions are not looked at";
    EXPECT_EQ(field(u, u"timeLow"), 0x01234567u);
    EXPECT_EQ(field(u, u"timeMid"), 0x89ABu);
    EXPECT_EQ(field(u, u"timeHighAndVersion"), 0xCDEFu);
    // The fourth group, F012, is split into two single-byte fields: F0 here and 12 below.
    EXPECT_EQ(field(u, u"clockSeqHiAndReserved"), 0xF0u);
    EXPECT_EQ(field(u, u"clockSeqLow"), 0x12u);
    cVal r{};
    ASSERT_EQ(call(u, u"node", u"()lxuscript.lang.Data;", {}, &r), XU_OK);
    auto *node = reinterpret_cast<XUScriptData *>(r.objectValue);
    ASSERT_NE(node, nullptr);
    // The length is settled first, so that memcmp does not compare more bytes than the Data holds.
    ASSERT_EQ(node->length, 6u);
    const uint8_t want[6] = {0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde};
    EXPECT_EQ(std::memcmp(node->data, want, 6), 0);
    // The output does not echo the input: dashes replace the x characters and the lower case
    // digits come back in upper case.
    EXPECT_EQ(callText(u, u"toString", u"()lxuscript.lang.String;"),
              u"01234567-89AB-CDEF-F012-3456789ABCDE");

    // A text of all zeros is a valid UUID and not a parse failure.
    XUScriptObject *zero = parse(u"00000000-0000-0000-0000-000000000000", &status);
    ASSERT_EQ(status, XU_OK);
    for (const char16_t *name : {u"timeLow", u"timeMid", u"timeHighAndVersion",
                                 u"clockSeqHiAndReserved", u"clockSeqLow"})
        EXPECT_EQ(field(zero, name), 0u) << std::string(name, name + 4);
}

TEST_F(UuidTest, BadTextsAreRefusedWithoutReadingPastThem)
{
    // Apart from the second text, which has the right length and one wrong digit, these are
    // refused for their length.
    const std::u16string bad[] = {
        u"",
        u"0123456g-89AB-CDEF-F012-3456789ABCDE",
        u"01234567-89AB-CDEF-F012-3456789ABCD",   /* 35 units: never read a 36th */
        u"01234567-89AB-CDEF-F012-3456789ABCDE0", /* 37 units */
        u"01234567",
    };
    for (const auto &text : bad) {
        XUStatus status = XU_OK;
        EXPECT_EQ(parse(text, &status), nullptr);
        EXPECT_EQ(status, XU_ARGERROR) << text.size();
    }
    XUStatus status = XU_OK;
    // A null String is refused in the same way as a bad text.
    EXPECT_EQ(make({O(nullptr)}, kText, &status), nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
}

TEST_F(UuidTest, DigitPositionsTakeOnlyAsciiHexDigits)
{
    /* Each text is 36 units with one odd unit in a digit position; units
     * whose low byte is a hex digit must not pass as that digit. */
    const std::u16string good = u"01234567-89AB-CDEF-F012-3456789ABCDE";
    // at counts from 0 across the whole text, dashes included. The positions touch all five
    // groups, with 0 and 35 as the first and last digit. The first two units would pass if they
    // were cut to a byte: 0130 becomes 30, which is '0', and 0141 becomes 41, which is 'A'.
    const struct {
        size_t at;
        char16_t unit;
    } cases[] = {
        {0, u'\u0130'},  /* low byte '0' */
        {9, u'\u0141'},  /* low byte 'A' */
        {35, u'\uFF25'}, /* fullwidth 'E' */
        {14, u'\u0661'}, /* Arabic-Indic digit one */
        {20, u'\0'},
        {30, u'G'},
        {24, u' '},
    };
    for (const auto &c : cases) {
        std::u16string text = good;
        text[c.at] = c.unit;
        XUStatus status = XU_OK;
        EXPECT_EQ(parse(text, &status), nullptr) << c.at;
        EXPECT_EQ(status, XU_ARGERROR) << c.at;
    }
    /* Any unit at all may stand in a dash position. */
    std::u16string dashes = good;
    dashes[8] = u'\u0130';
    // A zero unit does not end the text: its length counts, so the digits after it are still
    // parsed.
    dashes[13] = u'\0';
    XUStatus status = XU_OK;
    XUScriptObject *u = parse(dashes, &status);
    ASSERT_EQ(status, XU_OK);
    EXPECT_EQ(callText(u, u"toString", u"()lxuscript.lang.String;"), good);
}

TEST_F(UuidTest, UngeneratedUuidIsZero)
{
    XUStatus status = XU_OK;
    // With 0 the object is created but left all zero; with 1 the same constructor generates a
    // value.
    XUScriptObject *u = make({B(0)}, u"(b)v", &status);
    ASSERT_EQ(status, XU_OK);
    EXPECT_EQ(callText(u, u"toString", u"()lxuscript.lang.String;"),
              u"00000000-0000-0000-0000-000000000000");
    XUScriptObject *g = make({B(1)}, u"(b)v", &status);
    ASSERT_EQ(status, XU_OK);
    EXPECT_NE(callText(g, u"toString", u"()lxuscript.lang.String;"),
              u"00000000-0000-0000-0000-000000000000");
}

TEST_F(UuidTest, StackLevelHoldsAndReleasesItsMembers)
{
    XUScriptObject *key = string(u"k");
    XUScriptObject *box = value('i', I(1));
    // The counts are taken after creation and compared as differences, so the test does not depend
    // on how many references a new object starts with.
    int64_t keyRefs = key->retainCount;
    int64_t boxRefs = box->retainCount;
    cVal args[2] = {O(key), O(box)};
    XUStatus status = XU_OK;
    // FALSE leaves the new object to the test, which releases it itself and can so check the
    // counts right afterwards.
    XUScriptObject *level = newObject(context, &stackLevelClass, args, 2,
                                      u"(lxuscript.lang.String;lxuscript.lang.Object;)v", FALSE,
                                      &status);
    ASSERT_EQ(status, XU_OK);
    EXPECT_EQ(key->retainCount, keyRefs + 1);
    EXPECT_EQ(box->retainCount, boxRefs + 1);
    // Dropping the only reference destroys the level, which must give back exactly the one
    // reference it took on each member.
    releaseObject(context, level);
    EXPECT_EQ(key->retainCount, keyRefs);
    EXPECT_EQ(box->retainCount, boxRefs);

    // Both members may be null, so neither construction nor release may count on an object being
    // there.
    cVal none[2] = {O(nullptr), O(nullptr)};
    level = newObject(context, &stackLevelClass, none, 2,
                      u"(lxuscript.lang.String;lxuscript.lang.Object;)v", FALSE, &status);
    ASSERT_EQ(status, XU_OK);
    releaseObject(context, level);
}

} // namespace
