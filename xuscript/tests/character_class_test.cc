/*
 * character_class_test.cc - Character: the Unicode 6.1 sets (examples,
 * edges of the listed ranges, whole-plane invariants), the instance and
 * static rows, and word breaks in text without blanks.
 */
#include "classes_fixture.h"
#include "text_classes_ext.h"

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace classtest;

// Checks the Character class by two routes: calls through the engine by name and signature, and
// direct calls to the rows of its class record. The helpers here build a Character, ask a static
// predicate, render a word-break answer as text and find a row. The set tests compare chosen units
// with expected membership, then sweep all 65536 units for relations between the sets. The
// remaining tests cover the held unit, the order of the record's rows, word breaks, and whether
// the generated tables are up to date.
class CharacterTest : public ClassesTest {
protected:
    // Builds a Character through its "(c)v" constructor. A bad status is recorded as a failure but
    // the object is still returned, so a caller that goes on to dereference it checks for null
    // first.
    XUScriptObject *character(XUChar unit)
    {
        // Starts as an error, so the check below passes only if newObject really stores XU_OK.
        XUStatus status = XU_ARGERROR;
        cVal arg = C(unit);
        XUScriptObject *c = newObject(context, langClass(XUSC_CLASS_CHARACTER), &arg, 1, u"(c)v",
                                      TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return c;
    }

    /* A static predicate "(c)b" through the engine. */
    bool ask(const char16_t *predicate, XUChar unit)
    {
        cVal result{};
        // A nonzero pattern goes in first, so a "false" answer has to be written by the predicate
        // and can't be a leftover of the zeroed result.
        result.uintValue = 0xdead;
        EXPECT_EQ(callStatic(u"Character", predicate, u"(c)b", {C(unit)}, &result), XU_OK)
            << std::string(predicate, predicate + std::char_traits<char16_t>::length(predicate));
        return result.boolValue != 0;
    }

    /* isWordBreak(text, position, 0): "T", "F" or the status. */
    std::string wordBreak(const std::u16string &text, XUScriptUnsigned position)
    {
        cVal result{};
        XUStatus st = callStatic(u"Character", u"isWordBreak", u"(lxuscript.lang.String;uu)b",
                                 {O(string(text)), U(position), U(0)}, &result);
        // A failure becomes its status number in angle brackets, so one string comparison covers
        // "T", "F" and errors. The expected error text in WordBreaks is built with the same cast
        // and has to keep the same form.
        if (st != XU_OK)
            return "<" + std::to_string(static_cast<uint32_t>(st)) + ">";
        return result.boolValue != 0 ? "T" : "F";
    }

    /* The class record's row of the name and signature. */
    static XUScriptFunction *row(XUScriptFunction *rows, int32_t count, const char16_t *name,
                                 const char16_t *signature)
    {
        // Linear search on name and signature together, because a name alone doesn't identify a
        // row's form: isIdeographic is "()b" among the methods and "(c)b" among the static
        // functions. The pointer returned leads into the class's own table; null means no such
        // row.
        for (int32_t i = 0; i < count; ++i)
            if (std::u16string(rows[i].name) == name &&
                std::u16string(rows[i].signature) == signature)
                return &rows[i];
        return nullptr;
    }
};

// The order is significant: RecordOrderAndLayout expects entry i at methods[3 + i] and at
// staticFunctions[1 + i]. A predicate added here needs its row at the matching place in both
// tables, and the literal 22 and 25 in that test have to grow with it.
const char16_t *const kPredicates[] = {
    u"isWhitespace",  u"isGrammarSyntaxStart", u"isGrammarSyntaxEnd", u"isAlphanumeric",
    u"isAlphabetic",  u"isNumeric",            u"isPunctuation",      u"isComma",
    u"isIdeographicStop", u"isApostrophe",     u"isCJK",              u"isKatakana",
    u"isFormat",      u"isExtend",             u"isIdeographic",      u"isHangulL",
    u"isHangulV",     u"isHangulT",            u"isHangulLV",         u"isHangulLVT",
    u"isHangulSyllable", u"isHiragana",
};

// One expected answer: whether the unit belongs to the set that the named predicate tests.
struct SetCase {
    const char16_t *predicate;
    XUChar unit;
    bool member;
};

TEST_F(CharacterTest, SetsAnswerTheUnicode61Members)
{
    // Many entries come in pairs on either side of a range's edge, so a range that is one unit too
    // long or too short fails. For example U+9FCC is alphabetic and U+9FCD is not, and U+115F is
    // an L while U+1160 is a V.
    const SetCase cases[] = {
        /* white space of 6.1: U+180E was still a space; U+30FB joins it */
        {u"isWhitespace", 0x30FB, true},
        {u"isWhitespace", 0x180E, true},
        {u"isWhitespace", 0x200B, false},
        {u"isWhitespace", 0x0009, true},
        {u"isWhitespace", 0x000E, false},
        {u"isWhitespace", 0x3000, true},
        /* letters: whole CJK and Hangul blocks, nothing added after 6.1 */
        {u"isAlphabetic", 0x4E01, true},
        {u"isAlphabetic", 0xAC01, true},
        {u"isAlphabetic", 0x0410, true},
        {u"isAlphabetic", 0x03F7, true},
        {u"isAlphabetic", 0x4DB5, true},
        {u"isAlphabetic", 0x9FCC, true},
        {u"isAlphabetic", 0x9FCD, false},
        {u"isAlphabetic", 0xD7A3, true},
        {u"isAlphabetic", 0x0030, false},
        {u"isAlphabetic", 0xD800, false},
        {u"isNumeric", 0x0ED5, true},
        {u"isNumeric", 0x2160, true},
        {u"isNumeric", 0x0041, false},
        {u"isAlphanumeric", 0x0039, true},
        {u"isAlphanumeric", 0x00E9, true},
        {u"isAlphanumeric", 0x002D, false},
        {u"isPunctuation", 0x166D, true},
        {u"isPunctuation", 0x005F, true},
        {u"isPunctuation", 0x0024, false},
        /* Word_Break values of 6.1 */
        {u"isExtend", 0x005F, true},
        {u"isExtend", 0x200C, true},
        {u"isExtend", 0x200D, true},
        {u"isExtend", 0x19B0, true},
        {u"isExtend", 0x19C9, true},
        {u"isExtend", 0xFF9F, true},
        {u"isExtend", 0x0301, true},
        {u"isExtend", 0x202F, false},
        {u"isFormat", 0x200C, false},
        {u"isFormat", 0x00AD, true},
        {u"isFormat", 0x180E, false},
        {u"isFormat", 0x2066, false},
        {u"isFormat", 0xFFFB, true},
        {u"isKatakana", 0x30A0, true},
        {u"isKatakana", 0x30FB, false},
        {u"isKatakana", 0xFF9D, true},
        {u"isKatakana", 0xFF9E, false},
        {u"isHiragana", 0x3041, true},
        {u"isHiragana", 0x3097, false},
        {u"isHiragana", 0x309F, true},
        {u"isIdeographic", 0x3007, true},
        {u"isIdeographic", 0x303B, false},
        {u"isIdeographic", 0x9FCC, true},
        {u"isIdeographic", 0x9FCD, false},
        {u"isIdeographic", 0xFA6E, false},
        /* Hangul syllable types */
        {u"isHangulL", 0x115F, true},
        {u"isHangulL", 0x1160, false},
        {u"isHangulV", 0x1160, true},
        {u"isHangulV", 0xD7C6, true},
        {u"isHangulT", 0x11FF, true},
        {u"isHangulT", 0xD7FC, false},
        {u"isHangulLV", 0xAC00, true},
        {u"isHangulLV", 0xAC1C, true},
        {u"isHangulLV", 0xAC01, false},
        {u"isHangulLV", 0xD788, true},
        {u"isHangulLVT", 0xAC01, true},
        {u"isHangulLVT", 0xD7A3, true},
        {u"isHangulLVT", 0xD7A4, false},
        {u"isHangulSyllable", 0xA97C, true},
        {u"isHangulSyllable", 0xA97D, false},
        /* fixed lists */
        {u"isCJK", 0x02EA, true},
        {u"isCJK", 0x2E9A, false},
        {u"isCJK", 0x3005, true},
        {u"isCJK", 0xFF70, false},
        {u"isCJK", 0xFFDC, true},
        {u"isComma", 0x3001, true},
        {u"isComma", 0xFF64, true},
        {u"isComma", 0x002E, false},
        {u"isApostrophe", 0x2019, true},
        {u"isApostrophe", 0x2018, false},
        {u"isIdeographicStop", 0x3002, true},
        {u"isIdeographicStop", 0x002E, false},
        {u"isGrammarSyntaxStart", 0x300C, true},
        {u"isGrammarSyntaxStart", 0x300D, false},
        {u"isGrammarSyntaxStart", 0xFF62, true},
        {u"isGrammarSyntaxEnd", 0x300D, true},
        {u"isGrammarSyntaxEnd", 0x3001, true},
        {u"isGrammarSyntaxEnd", 0xFF64, true},
        {u"isGrammarSyntaxEnd", 0xFF65, false},
    };
    for (const SetCase &c : cases)
        EXPECT_EQ(ask(c.predicate, c.unit), c.member)
            << std::string(c.predicate, c.predicate + std::char_traits<char16_t>::length(c.predicate))
            << " U+" << std::hex << static_cast<unsigned>(c.unit);
}

/* Whole-plane properties of the sets, through the rows themselves. */
TEST_F(CharacterTest, SetsHoldAcrossThePlane)
{
    // The rows are called directly, without a lookup by name for each call, since the sweep below
    // makes several calls for each of 65536 units.
    XUScriptClass *cls = &characterClass;
    // Uses EXPECT rather than ASSERT because a lambda that returns a value can't contain a fatal
    // assertion. A missing row therefore comes back as null, and the callers assert on it before
    // using it.
    auto pred = [&](const char16_t *name) {
        XUScriptFunction *r = row(cls->staticFunctions, cls->staticFunctionCount, name, u"(c)b");
        EXPECT_NE(r, nullptr);
        return r;
    };
    // Static rows have no object, so null is passed in its place and the unit travels as the
    // single argument.
    auto test = [&](XUScriptFunction *r, unsigned unit) {
        cVal arg = C(static_cast<XUChar>(unit));
        cVal result{};
        EXPECT_EQ(r->method(context, nullptr, &arg, 1, &result), XU_OK);
        return result.boolValue != 0;
    };
    XUScriptFunction *lv = pred(u"isHangulLV"), *lvt = pred(u"isHangulLVT"),
                     *l = pred(u"isHangulL"), *v = pred(u"isHangulV"), *t = pred(u"isHangulT"),
                     *syllable = pred(u"isHangulSyllable"), *alpha = pred(u"isAlphabetic"),
                     *num = pred(u"isNumeric"), *alnum = pred(u"isAlphanumeric");
    ASSERT_TRUE(lv && lvt && l && v && t && syllable && alpha && num && alnum);

    unsigned lvCount = 0, lvtCount = 0;
    // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        bool isLv = test(lv, u), isLvt = test(lvt, u);
        lvCount += isLv;
        lvtCount += isLvt;
        bool any = isLv || isLvt || test(l, u) || test(v, u) || test(t, u);
        // isHangulSyllable has to be exactly the union of the five syllable types. ASSERT stops at
        // the first unit that disagrees, which avoids thousands of repeated failures.
        ASSERT_EQ(test(syllable, u), any) << std::hex << u;
        ASSERT_EQ(test(alnum, u), test(alpha, u) || test(num, u)) << std::hex << u;
    }
    // The 11172 precomposed syllables from U+AC00 to U+D7A3 form 399 groups of 28: one LV followed
    // by 27 LVT. That gives 399 LV and 399 * 27 = 10773 LVT. U+AC1C, 28 after U+AC00, is thus the
    // second LV.
    EXPECT_EQ(lvCount, 399u);
    EXPECT_EQ(lvtCount, 10773u);

    /* A lone surrogate belongs to no set. */
    for (const char16_t *name : kPredicates) {
        XUScriptFunction *r = pred(name);
        ASSERT_NE(r, nullptr);
        // A step of 0x7F samples the surrogates at 17 points, the last being 0xD800 + 16 * 0x7F =
        // 0xDFF0. The upper end, 0xDFFF, isn't hit by the stride and is tested separately after
        // the loop.
        for (unsigned u = 0xD800; u <= 0xDFFF; u += 0x7F)
            EXPECT_FALSE(test(r, u)) << std::hex << u;
        EXPECT_FALSE(test(r, 0xDFFF));
    }
}

TEST_F(CharacterTest, RowsOfTheHeldUnit)
{
    // The largest unit shows that the value is neither truncated nor sign-extended on its way
    // through the constructor, the field and the accessors: characterCode has to give 65535.
    XUScriptObject *c = character(0xFFFF);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<XUScriptCharacter *>(c)->ch, 0xFFFF);
    cVal result{};
    ASSERT_EQ(call(c, u"characterCode", u"()u", {}, &result), XU_OK);
    EXPECT_EQ(result.uintValue, 65535u);
    ASSERT_EQ(call(c, u"charValue", u"()c", {}, &result), XU_OK);
    EXPECT_EQ(result.charValue, 0xFFFF);
    EXPECT_EQ(callText(c, u"toString", u"()lxuscript.lang.String;"), u"\uFFFF");
    EXPECT_EQ(staticText(u"Character", u"toString", u"(c)lxuscript.lang.String;", {C(u'\u4E01')}),
              u"\u4E01");

    /* The instance row tests the held unit... */
    XUScriptObject *ideograph = character(0x4E01);
    ASSERT_EQ(call(ideograph, u"isIdeographic", u"()b", {}, &result), XU_OK);
    EXPECT_TRUE(result.boolValue);
    ASSERT_EQ(call(ideograph, u"isHiragana", u"()b", {}, &result), XU_OK);
    EXPECT_FALSE(result.boolValue);

    /* ...and the shared body, given a unit, ignores the object. */
    XUScriptFunction *r =
        row(characterClass.methods, characterClass.methodCount, u"isIdeographic", u"()b");
    ASSERT_NE(r, nullptr);
    cVal latin = C(u'a');
    // The argument count selects the unit to test: with one argument the body looks at 'a' and
    // answers false, although the object holds an ideograph.
    ASSERT_EQ(r->method(context, ideograph, &latin, 1, &result), XU_OK);
    EXPECT_FALSE(result.boolValue);
    // With no arguments the same row falls back to the held unit, which also shows that the
    // previous call left the object unchanged.
    ASSERT_EQ(r->method(context, ideograph, nullptr, 0, &result), XU_OK);
    EXPECT_TRUE(result.boolValue);
}

TEST_F(CharacterTest, RecordOrderAndLayout)
{
    EXPECT_EQ(std::u16string(characterClass.name), u"Character");
    EXPECT_EQ(characterClass.superClass, nullptr);
    EXPECT_EQ(characterClass.instanceSize, static_cast<int32_t>(sizeof(XUScriptCharacter)));
    // The counts are asserted before the tables are indexed, so a shorter table ends the test
    // instead of being read past its end. The 25 methods are three leading rows and the 22
    // predicates.
    ASSERT_EQ(characterClass.methodCount, 25);
    ASSERT_EQ(characterClass.staticFunctionCount, 25);
    EXPECT_EQ(std::u16string(characterClass.methods[2].name), u"toString");
    EXPECT_EQ(std::u16string(characterClass.staticFunctions[0].signature), u"(c)v");
    // Predicates start at index 3 among the methods but at index 1 among the static functions,
    // where only the "(c)v" row comes before them.
    for (int i = 0; i < 22; ++i) {
        EXPECT_EQ(std::u16string(characterClass.methods[3 + i].name), kPredicates[i]);
        EXPECT_EQ(std::u16string(characterClass.staticFunctions[1 + i].name), kPredicates[i]);
    }
    EXPECT_EQ(std::u16string(characterClass.staticFunctions[23].name), u"isWordBreak");
    EXPECT_EQ(langClass(XUSC_CLASS_CHARACTER), &characterClass);
}

// One question to isWordBreak. The position is the index of the unit before the possible break, so
// position 0 of a two-unit text asks about the gap between its units; expected is in the form
// wordBreak returns.
struct BreakCase {
    const char *what;
    std::u16string text;
    XUScriptUnsigned position;
    std::string expected;
};

// Covers the answer for pairs of neighbouring units and the limits of the position. In a text of
// two units, position 1 has no following unit and answers "F", while position 2 is an argument
// error; an empty text therefore rejects position 0 as well.
TEST_F(CharacterTest, WordBreaks)
{
    const std::string argError = "<" + std::to_string(static_cast<uint32_t>(XU_ARGERROR)) + ">";
    const BreakCase cases[] = {
        {"between two ideographs", u"\u4E01\u4E02", 0, "T"},
        {"ideograph before an ideographic comma", u"\u4E01\u3001", 0, "F"},
        {"two Latin letters", u"ab", 0, "F"},
        {"Latin letter and blank", u"a b", 0, "F"},
        {"corner bracket before an ideograph", u"\u300C\u4E01", 0, "F"},
        {"ideograph before a Latin letter", u"\u4E01a", 0, "T"},
        {"Latin letter before an ideograph", u"a\u4E01", 0, "T"},
        {"hiragana before katakana", u"\u3042\u30A2", 0, "T"},
        {"ideograph before a closing bracket", u"\u4E01\u300D", 0, "F"},
        {"at the last unit", u"\u4E01\u4E02", 1, "F"},
        {"position equal to the length", u"\u4E01\u4E02", 2, argError},
        {"empty text", u"", 0, argError},
        /* Hangul: composition goes on L->V->T, else a break only before letters */
        {"L before V", u"\u1100\u1161", 0, "T"},
        {"L before LV syllable", u"\u1100\uAC00", 0, "T"},
        {"L before T (jamo are letters)", u"\u1100\u11A8", 0, "T"},
        {"L before a comma", u"\u1100,", 0, "F"},
        {"V before T", u"\u1161\u11A8", 0, "T"},
        {"LV before T", u"\uAC00\u11A8", 0, "T"},
        {"LV before L", u"\uAC00\u1100", 0, "T"},
        {"LVT before V (jamo are letters)", u"\uAC01\u1161", 0, "T"},
        {"LVT before an ideographic stop", u"\uAC01\u3002", 0, "F"},
        {"LVT before T", u"\uAC01\u11A8", 0, "T"},
        {"syllable before a Latin letter", u"\uAC01a", 0, "T"},
        {"syllable before a digit", u"\uAC01" u"1", 0, "F"},
        {"Latin letter before a syllable", u"a\uAC00", 0, "T"},
    };
    for (const BreakCase &c : cases)
        EXPECT_EQ(wordBreak(c.text, c.position), c.expected) << c.what;

    // Calls the engine directly because wordBreak wraps its text in a String object and so can't
    // pass a null one, which has to be refused with XU_ARGERROR.
    cVal result{};
    EXPECT_EQ(callStatic(u"Character", u"isWordBreak", u"(lxuscript.lang.String;uu)b",
                         {O(nullptr), U(0), U(0)}, &result),
              XU_ARGERROR);
}

/* The committed tables are what the generator makes from the database. */
TEST(CharacterTables, MatchTheirGenerator)
{
    // The generator is found relative to this source file's path as the compiler was given it. If
    // that path is relative, it resolves against the directory the test runs in.
    std::string here = __FILE__;
    std::string generator = here.substr(0, here.rfind('/')) + "/../classes/text/gen_character.py";
    // The generator's output is discarded, so its exit status is the only result. The quotes keep
    // a path with blanks in one piece.
    std::string command = "python3 '" + generator + "' --check >/dev/null 2>&1";
    int rc = std::system(command.c_str());
    // The checks go from general to specific: -1 means no child process could be started,
    // WIFEXITED has to hold before the exit status means anything, and 127 is the shell's answer
    // for a command it can't find. Testing 127 and 2 before the final comparison keeps a missing
    // tool or database from being reported as an outdated table.
    ASSERT_NE(rc, -1);
    ASSERT_TRUE(WIFEXITED(rc));
    ASSERT_NE(WEXITSTATUS(rc), 127) << "no python3";
    ASSERT_NE(WEXITSTATUS(rc), 2) << "no Unicode database in tools/ucd-9.0.0";
    EXPECT_EQ(WEXITSTATUS(rc), 0) << "character_sets.inc is out of date: run gen_character.py";
}

} // namespace
