/*
 * character.cc - the Character class of xuscript.lang: one UTF-16 unit and
 * the classification questions asked when splitting text into words and
 * lines (white space, letters, digits, punctuation, East Asian scripts,
 * Hangul syllable types, marks that may not start or end a line).
 *
 * The sets are fixed Unicode 6.1 tables of the Basic Multilingual Plane,
 * generated into character_sets.inc by gen_character.py; a unit is tested
 * as it is, so a lone surrogate belongs to none of them.
 */
#include "engine.h"
#include "scstring.h"
#include "text_classes_ext.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Answers classification questions about a single UTF-16 unit and offers them to scripts as
// instance and static methods. A test on a unit is either a binary search in a sorted range table
// or arithmetic on the Hangul syllable block, and wordBreakBetween combines such tests for a pair
// of neighbours. The rows near the end wrap these helpers: they check their arguments, fetch the
// unit from the object or from the first argument, and write the answer into the result slot. An
// object's only state here is the unit that create stores.
struct CharRange {
    uint16_t first;
    uint16_t last;
};

#include "character_sets.inc"

// Binary search, so a table must be sorted in ascending order and its ranges must not overlap;
// both ends of a range belong to it. With the ranges 0x30-0x39 and 0x41-0x5A, the unit 0x3A skips
// the first (0x39 is below it), lands on the second, and fails because 0x41 is above it.
template <size_t N> bool inRanges(const CharRange (&table)[N], XUChar ch)
{
    /* The first range whose end is not below ch. */
    const CharRange *end = table + N;
    const CharRange *r = std::lower_bound(
        table, end, ch, [](const CharRange &range, XUChar c) { return range.last < c; });
    // r equals end when the unit lies above the last range, so that test has to come before r is
    // read.
    return r != end && r->first <= ch;
}

// The block holds 0xD7A3 - 0xAC00 + 1 = 11172 syllables, which is 399 groups of 28. Each group
// starts with the syllable that has no final consonant.
constexpr XUChar kSyllableFirst = 0xAC00;
constexpr XUChar kSyllableLast = 0xD7A3;
constexpr unsigned kTrailingCount = 28; /* 27 final consonants and none */

bool isWhitespace(XUChar c) { return inRanges(kWhitespaceRanges, c); }
bool isGrammarSyntaxStart(XUChar c) { return inRanges(kGrammarSyntaxStartRanges, c); }
bool isGrammarSyntaxEnd(XUChar c) { return inRanges(kGrammarSyntaxEndRanges, c); }
bool isAlphabetic(XUChar c) { return inRanges(kAlphabeticRanges, c); }
bool isNumeric(XUChar c) { return inRanges(kNumericRanges, c); }
bool isAlphanumeric(XUChar c) { return isAlphabetic(c) || isNumeric(c); }
bool isPunctuation(XUChar c) { return inRanges(kPunctuationRanges, c); }
bool isComma(XUChar c) { return inRanges(kCommaRanges, c); }
bool isIdeographicStop(XUChar c) { return inRanges(kIdeographicStopRanges, c); }
bool isApostrophe(XUChar c) { return inRanges(kApostropheRanges, c); }
bool isCJK(XUChar c) { return inRanges(kCJKRanges, c); }
bool isKatakana(XUChar c) { return inRanges(kKatakanaRanges, c); }
bool isFormat(XUChar c) { return inRanges(kFormatRanges, c); }
bool isExtend(XUChar c) { return inRanges(kExtendRanges, c); }
bool isIdeographic(XUChar c) { return inRanges(kIdeographicRanges, c); }
bool isHangulL(XUChar c) { return inRanges(kHangulLRanges, c); }
bool isHangulV(XUChar c) { return inRanges(kHangulVRanges, c); }
bool isHangulT(XUChar c) { return inRanges(kHangulTRanges, c); }
bool isSyllable(XUChar c) { return c >= kSyllableFirst && c <= kSyllableLast; }
/* A syllable without a final consonant: every 28th from the first. */
bool isHangulLV(XUChar c)
{
    // 0xAC00 has offset 0 and 0xAC1C has offset 28, so both are LV, while 0xAC01 leaves 1 and is
    // LVT. The block test is needed as well: 0xD7A4, just past the end, has offset 11172, which
    // also divides by 28.
    return isSyllable(c) && (c - kSyllableFirst) % kTrailingCount == 0;
}
bool isHangulLVT(XUChar c) { return isSyllable(c) && !isHangulLV(c); }
bool isHangulSyllable(XUChar c)
{
    // Covers the separate L, V and T units as well as the composed block, so a true answer does
    // not mean that the kSyllableFirst arithmetic applies to the unit.
    return isHangulL(c) || isHangulV(c) || isHangulT(c) || isSyllable(c);
}
bool isHiragana(XUChar c) { return inRanges(kHiraganaRanges, c); }

// Built from three tables; isCJK is a separate question with its own table and has no influence on
// word breaks.
bool isEastAsian(XUChar c) { return isIdeographic(c) || isKatakana(c) || isHiragana(c); }

/* May a word end between b and the unit c after it? Text without blanks
 * (East Asian scripts) breaks around each ideograph or kana run, and Hangul
 * where syllable composition cannot go on; a mark that opens or closes a
 * phrase stays with its neighbour. */
bool wordBreakBetween(XUChar b, XUChar c)
{
    // True when b opens a phrase or c closes one. Only the ideograph and kana decisions further
    // down read it.
    bool keepsTogether = isGrammarSyntaxStart(b) || isGrammarSyntaxEnd(c);
    if (isHangulSyllable(b)) {
        if (isHangulL(b)) {
            if (isHangulL(c) || isHangulV(c) || isHangulLV(c) || isHangulLVT(c))
                return true;
        } else if (isHangulLV(b) || isHangulV(b)) {
            if (isHangulV(c) || isHangulT(c))
                return true;
        } else if (isHangulT(c)) {
            return true; /* b is LVT or T */
        }
        return isAlphabetic(c);
    }
    // An alphabetic unit after an ideograph or kana allows a break whatever the marks say. For
    // other units the marks decide, so an ideograph followed by a closing mark gives false unless
    // that mark is alphabetic too.
    if (isEastAsian(b))
        return isAlphabetic(c) || !keepsTogether;
    // Reached only when b is neither Hangul nor East Asian. A Latin letter before an ideograph
    // gives true, an opening mark before the same ideograph gives false.
    if (isEastAsian(c) || isHangulSyllable(c))
        return !keepsTogether;
    // Pairs without Hangul, ideographs or kana end here. White space is not looked at, so finding
    // breaks at blanks is left to the caller.
    return false;
}

/* The object as a Character; NULL when its class is too small to hold one. */
XUScriptCharacter *asCharacter(XUScriptObject *object)
{
    // The test is on size and not on class identity, so an object of a subclass passes as long as
    // its class record carries at least this size.
    if (object == nullptr || object->classDefinition == nullptr ||
        object->classDefinition->instanceSize < static_cast<int32_t>(sizeof(XUScriptCharacter)))
        return nullptr;
    // The cast relies on XUScriptCharacter beginning with the object header.
    return reinterpret_cast<XUScriptCharacter *>(object);
}

// Takes the engine's default package to be the language package. The answer may be NULL, which
// callers must test before using its functions.
XUScriptLanguagePackage *languageOf(XUScriptContext *context)
{
    return context == nullptr ? nullptr
                              : reinterpret_cast<XUScriptLanguagePackage *>(
                                    context->scriptEngine.defaultPackageDefinition);
}

void setBoolean(cVal *result, bool value)
{
    if (result != nullptr) {
        // Clears the wider member before the flag is stored, so no bits of an earlier value stay
        // around it.
        result->uintValue = 0;
        result->boolValue = value ? TRUE : FALSE;
    }
}

/* A new String of the one unit, on the context's autorelease list. */
XUStatus unitText(XUScriptContext *context, XUChar unit, cVal *result)
{
    // Shared by both toString rows. The String is made through the language package's own
    // services, so a context without that package is an argument error.
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    // The length of 1 is passed explicitly because the unit is a lone parameter with no closing
    // zero behind it.
    XUScriptObject *string = stringFromText(context, &unit, 1, &status);
    // A NULL String with the status still at XU_OK is reported as XU_NOMEM, so a failure cannot
    // reach the caller as success.
    if (string == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // stringFromText hands over one reference on no autorelease list. Passing it to the context
    // here means that neither this code nor the caller has to release it, even when result is
    // NULL.
    lang->autorelObject(context, string);
    if (result != nullptr)
        result->objectValue = string;
    return XU_OK;
}

/* ------------------------------------------------------------ rows */

XUStatus create(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    XUScriptCharacter *c = asCharacter(self);
    if (c == nullptr || args == nullptr || numargs < 1)
        return XU_ARGERROR;
    // The unit is stored without any test, so a lone surrogate is accepted.
    c->ch = args[0].charValue;
    return XU_OK;
}

XUStatus charValue(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUScriptCharacter *c = asCharacter(self);
    if (c == nullptr)
        return XU_ARGERROR;
    result->uintValue = 0;
    result->charValue = c->ch;
    return XU_OK;
}

XUStatus characterCode(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUScriptCharacter *c = asCharacter(self);
    if (c == nullptr)
        return XU_ARGERROR;
    // The unit is widened without a sign, so 0xFFFF comes back as 65535.
    result->uintValue = c->ch;
    return XU_OK;
}

XUStatus toStringMethod(XUScriptContext *context, XUScriptObject *self, cVal *, int,
                        cVal *result)
{
    XUScriptCharacter *c = asCharacter(self);
    if (c == nullptr)
        return XU_ARGERROR;
    return unitText(context, c->ch, result);
}

XUStatus toStringStatic(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                        cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    return unitText(context, args[0].charValue, result);
}

/* One body for the instance row and the static row: a unit argument wins
 * over the object. */
template <bool (*Test)(XUChar)>
XUStatus predicate(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs,
                   cVal *result)
{
    // False is also the answer for an object that cannot hold a Character. The row still returns
    // XU_OK, so a predicate does not raise an error in a script.
    bool answer = false;
    // The count tells the two kinds of row apart: "(c)b" passes one argument, "()b" passes none.
    // With one argument the object is not looked at.
    if (numargs == 1 && args != nullptr)
        answer = Test(args[0].charValue);
    else if (XUScriptCharacter *c = asCharacter(self))
        answer = Test(c->ch);
    setBoolean(result, answer);
    return XU_OK;
}

/* isWordBreak(text, position, unused): may a word end after the unit at
 * the position? */
XUStatus isWordBreak(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                     cVal *result)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    // Two arguments are enough, since the third one in the signature is not read.
    if (args == nullptr || numargs < 2 || lang == nullptr)
        return XU_ARGERROR;
    XUScriptObject *object = args[0].objectValue;
    XUScriptClass *stringClass =
        lang->package.classes != nullptr ? lang->package.classes[XUSC_CLASS_STRING] : nullptr;
    // The class test must precede the cast below, which would otherwise read an unrelated object
    // as a String.
    if (object == nullptr || stringClass == nullptr || !lang->instanceOf(object, stringClass))
        return XU_ARGERROR;
    const XUString *text = &reinterpret_cast<XUScriptString *>(object)->string;
    // A negative length counts as 0, and with length 0 the next test refuses every position.
    XUScriptUnsigned length = text->len > 0 ? static_cast<XUScriptUnsigned>(text->len) : 0;
    XUScriptUnsigned position = args[1].uintValue;
    if (position >= length)
        return XU_ARGERROR;
    // The last unit has no neighbour, so the answer is false and the read at position + 1 is
    // avoided. For a text of 2 units, position 0 compares the pair, 1 gives false and 2 is an
    // argument error. The sum cannot wrap because position is below length.
    if (position + 1 == length) {
        setBoolean(result, false);
        return XU_OK;
    }
    setBoolean(result, wordBreakBetween(text->stg[position], text->stg[position + 1]));
    return XU_OK;
}

// The script name is made from the function's own name, so renaming a predicate function also
// renames the method that scripts call.
#define XUSC_CHAR_PREDICATE_ROW(name_, signature_) {u## #name_, signature_, predicate<name_>}
// One list feeds both method tables with only the signature differing, so a predicate added here
// appears as an instance row and as a static row.
#define XUSC_CHAR_PREDICATE_ROWS(signature_)                                                      \
    XUSC_CHAR_PREDICATE_ROW(isWhitespace, signature_),                                            \
        XUSC_CHAR_PREDICATE_ROW(isGrammarSyntaxStart, signature_),                                \
        XUSC_CHAR_PREDICATE_ROW(isGrammarSyntaxEnd, signature_),                                  \
        XUSC_CHAR_PREDICATE_ROW(isAlphanumeric, signature_),                                      \
        XUSC_CHAR_PREDICATE_ROW(isAlphabetic, signature_),                                        \
        XUSC_CHAR_PREDICATE_ROW(isNumeric, signature_),                                           \
        XUSC_CHAR_PREDICATE_ROW(isPunctuation, signature_),                                       \
        XUSC_CHAR_PREDICATE_ROW(isComma, signature_),                                             \
        XUSC_CHAR_PREDICATE_ROW(isIdeographicStop, signature_),                                   \
        XUSC_CHAR_PREDICATE_ROW(isApostrophe, signature_),                                        \
        XUSC_CHAR_PREDICATE_ROW(isCJK, signature_),                                               \
        XUSC_CHAR_PREDICATE_ROW(isKatakana, signature_),                                          \
        XUSC_CHAR_PREDICATE_ROW(isFormat, signature_),                                            \
        XUSC_CHAR_PREDICATE_ROW(isExtend, signature_),                                            \
        XUSC_CHAR_PREDICATE_ROW(isIdeographic, signature_),                                       \
        XUSC_CHAR_PREDICATE_ROW(isHangulL, signature_),                                           \
        XUSC_CHAR_PREDICATE_ROW(isHangulV, signature_),                                           \
        XUSC_CHAR_PREDICATE_ROW(isHangulT, signature_),                                           \
        XUSC_CHAR_PREDICATE_ROW(isHangulLV, signature_),                                          \
        XUSC_CHAR_PREDICATE_ROW(isHangulLVT, signature_),                                         \
        XUSC_CHAR_PREDICATE_ROW(isHangulSyllable, signature_),                                    \
        XUSC_CHAR_PREDICATE_ROW(isHiragana, signature_)

XUScriptFunction gMethods[] = {
    {u"charValue", u"()c", charValue},
    {u"characterCode", u"()u", characterCode},
    {u"toString", u"()lxuscript.lang.String;", toStringMethod},
    XUSC_CHAR_PREDICATE_ROWS(u"()b"),
};

XUScriptFunction gClassMethods[] = {
    {XUScriptConstructorName, u"(c)v", create},
    XUSC_CHAR_PREDICATE_ROWS(u"(c)b"),
    {u"isWordBreak", u"(lxuscript.lang.String;uu)b", isWordBreak},
    {u"toString", u"(c)lxuscript.lang.String;", toStringStatic},
};

// The class record takes no count for this table, unlike the method tables, so the empty last row
// has to stay.
XUScriptClassNativeMember gMembers[] = {
    {u"XUChar", u"ch", C_CHAR, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// The instance size given here is the figure asCharacter compares against.
XUScriptClass characterClass = {u"Character",
                                nullptr,
                                nullptr,
                                0,
                                gMethods,
                                XUSC_ROW_COUNT(gMethods),
                                gClassMethods,
                                XUSC_ROW_COUNT(gClassMethods),
                                nullptr,
                                0,
                                static_cast<int32_t>(sizeof(XUScriptCharacter)),
                                u"XUScriptCharacter",
                                gMembers};
