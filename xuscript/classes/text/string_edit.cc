/*
 * string_edit.cc - the String rows that change the text in place: appends
 * (texts, numbers, truth values, units), insertions, case, trimming,
 * percent coding, entity and quote escaping, replacements and the XOR
 * cipher; with the two bodies the language package hands out as runtime
 * slots (stringAddEntities, stringTrimWhitespace).
 *
 * An argument may be this very String, whose text moves as it grows: its
 * text is copied, or the new text is built apart and then replaces the
 * old. Escaping and replacing every occurrence build the new text in one
 * pass, which gives what inserting at each place in turn would give
 * without moving the rest of the text each time. A failure leaves the
 * String as it was.
 */
#include "string_rows.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "../lang/lang_classes_ext.h"
#include "values.h"

using namespace xuscstr;

namespace {

/* Entity escaping: each unit becomes its text followed by ';'. */
struct Entity {
    XUChar unit;
    const XUChar *text;
    size_t length;
};
constexpr Entity kEntities[] = {
    {u'<', u"&lt", 3},
    {u'>', u"&gt", 3},
    {u'&', u"&amp", 4},
};

/* What a unit becomes in an escaped text; no text: the unit stays. */
struct Rewrite {
    const XUChar *text = nullptr;
    size_t length = 0;
    bool keepUnit = false; /* the unit follows the text; else ';' does */
};

constexpr XUChar kBackslash = u'\\';
constexpr XUChar kSingleQuoteEntity[] = u"&#39";
constexpr XUChar kDoubleQuoteEntity[] = u"&quot";

/* Most units of a number's text (a double's may be longer). */
constexpr size_t kNumberUnits = 255;
constexpr size_t kDoubleUnits = 400;

/* A private copy of an argument's units; XU_NOMEM when it cannot be made. */
XUStatus copyUnits(const XUString *s, std::u16string &out)
{
    try {
        out.assign(s->stg, unitsOf(s));
        return XU_OK;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus insertUnits(XUString *s, size_t at, const XUChar *text, size_t length)
{
    return s->extHandle->stringInsertText(s, static_cast<XUStrSize>(at), text,
                                          static_cast<XUStrSize>(length), NLSCEI_UTF16);
}

/* Removes count units at index, the ending zero unit moving with the rest. */
void removeUnits(XUString *s, size_t at, size_t count)
{
    size_t len = unitsOf(s);
    std::memmove(s->stg + at, s->stg + at + count, (len - at - count + 1) * sizeof(XUChar));
    s->len = static_cast<XUStrSize>(len - count);
}

XUStatus appendUnits(XUString *s, const XUChar *text, size_t length)
{
    return s->extHandle->stringConcatText(s, text, static_cast<XUStrSize>(length), NLSCEI_UTF16);
}

/* The text of an intrinsic value through the value classes' formatting,
 * with the context's number locale (NULL: the language service's default). */
XUStatus appendValue(XUScriptContext *context, XUScriptObject *object, cVal value, char letter)
{
    if (letter == C_INTEGER || letter == C_UINTEGER) {
        /* Plain decimal digits whatever the locale, as the value classes
         * write them. */
        XUChar digits[24];
        XUChar *const end = digits + sizeof digits / sizeof digits[0];
        const XUChar *at = xuscIntegerUnits(letter, value, end);
        return appendUnits(textOf(object), at, static_cast<size_t>(end - at));
    }
    XUChar buffer[kDoubleUnits + 1];
    size_t length = letter == C_DOUBLE ? kDoubleUnits : kNumberUnits;
    XUStatus status = valueToText(context->numberLocale, value, letter, buffer, &length);
    if (status != XU_OK)
        return status;
    return appendUnits(textOf(object), buffer, length);
}

/* The append rows of one intrinsic value: the first argument's text. */
XUStatus appendArgument(XUScriptContext *context, XUScriptObject *object, const cVal *args,
                        int numargs, char letter)
{
    if (!hasArguments(args, numargs, 1))
        return XU_ARGERROR;
    return appendValue(context, object, args[0], letter);
}

/* ------------------------------------------------------ replacements */

/* The first occurrence of target at or after start becomes replacement;
 * *found is its index, or the length when there is none. */
XUStatus replaceFirst(XUString *s, XUString *target, XUString *replacement, XUScriptUnsigned start,
                      XUScriptUnsigned *found)
{
    if (target == nullptr || unitsOf(target) == 0)
        return XU_ARGERROR;
    size_t len = unitsOf(s);
    size_t t = unitsOf(target);
    *found = len;
    if (len < t || start > len)
        return XU_OK;
    XUStrSize at = xuzsndx(s->stg + start, static_cast<XUStrSize>(len - start), target->stg,
                           static_cast<XUStrSize>(t));
    if (at < 0)
        return XU_OK;
    size_t p = static_cast<size_t>(start) + static_cast<size_t>(at);
    *found = p;

    std::u16string with;
    XUStatus status = replacement != nullptr ? copyUnits(replacement, with) : XU_OK;
    if (status == XU_OK)
        status = ownText(s);
    if (status != XU_OK)
        return status;
    size_t r = with.size();
    if (r > t) {
        status = insertUnits(s, p + t, with.data() + t, r - t);
        if (status == XU_OK)
            std::memcpy(s->stg + p, with.data(), t * sizeof(XUChar));
    } else if (r == t) {
        std::memcpy(s->stg + p, with.data(), t * sizeof(XUChar));
    } else {
        if (r > 0)
            status =
                s->extHandle->stringInsertText(s, static_cast<XUStrSize>(p), with.data(),
                                               static_cast<XUStrSize>(r), replacement->encoding);
        if (status == XU_OK)
            removeUnits(s, p + r, t);
    }
    return status;
}

/* Every occurrence of target inside the window [from, to) becomes
 * replacement. Positions are visited from the last one a target fits in
 * down to the window's start, each in the text as already changed: a match
 * may run into text an earlier replacement produced. The text from the
 * position on is kept reversed, so that the unit before it and each
 * replacement are added at its end. */
XUStatus replaceAll(XUString *s, XUString *target, XUString *replacement, size_t from, size_t to)
{
    const XUChar *what = target->stg;
    const XUChar *with = replacement->stg;
    size_t t = unitsOf(target);
    size_t r = unitsOf(replacement);
    if (t == 1 && r == 1) {
        XUChar old = what[0];
        XUChar now = with[0];
        XUStatus status = ownText(s);
        if (status != XU_OK)
            return status;
        for (size_t i = from; i < to; ++i)
            if (s->stg[i] == old)
                s->stg[i] = now;
        return XU_OK;
    }
    if (to - from < t)
        return XU_OK;
    try {
        const XUChar *text = s->stg;
        size_t len = unitsOf(s);
        size_t p = to - t;
        std::u16string rest(text + p, text + len);
        std::reverse(rest.begin(), rest.end());
        for (;;) {
            bool found = rest.size() >= t;
            for (size_t i = 0; found && i < t; ++i)
                found = rest[rest.size() - 1 - i] == what[i];
            if (found) {
                rest.resize(rest.size() - t);
                for (size_t i = r; i-- > 0;)
                    rest.push_back(with[i]);
            }
            if (p == from)
                break;
            rest.push_back(text[--p]);
        }
        std::u16string changed(text, from);
        changed.append(rest.rbegin(), rest.rend());
        return s->extHandle->stringCopyText(s, changed.data(),
                                            static_cast<XUStrSize>(changed.size()), NLSCEI_UTF16);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

/* The target and replacement of the replace rows, String arguments in
 * cells first and first + 1 (either may be NULL). */
XUStatus targetAndReplacement(XUScriptContext *context, cVal *args, int first, XUString **target,
                              XUString **replacement)
{
    XUStatus status = stringArgument(context, args, first, target);
    if (status == XU_OK)
        status = stringArgument(context, args, first + 1, replacement);
    return status;
}

/* The same in cells 0 and 1 for the rows where neither may be NULL. */
XUStatus replaceArguments(XUScriptContext *context, cVal *args, XUString **target,
                          XUString **replacement)
{
    XUStatus status = targetAndReplacement(context, args, 0, target, replacement);
    if (status == XU_OK && (*target == nullptr || *replacement == nullptr))
        status = XU_ARGERROR;
    return status;
}

/* --------------------------------------------------------- escaping */

/* The text with each unit for which escape gives a text replaced: the
 * escape text, then the unit itself (prefix) or ';' (entity). */
template <class Escape> XUStatus rewrite(XUString *s, Escape escape)
{
    try {
        std::u16string out;
        out.reserve(unitsOf(s) + unitsOf(s) / 8);
        bool changed = false;
        for (size_t i = 0; i < unitsOf(s); ++i) {
            XUChar c = s->stg[i];
            Rewrite w = escape(c);
            if (w.text == nullptr) {
                out.push_back(c);
                continue;
            }
            out.append(w.text, w.length);
            out.push_back(w.keepUnit ? c : u';');
            changed = true;
        }
        if (!changed)
            return XU_OK;
        return s->extHandle->stringCopyText(s, out.data(), static_cast<XUStrSize>(out.size()),
                                            NLSCEI_UTF16);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

/* Each enabled quote gets a backslash before it. */
XUStatus escapeWithBackslash(XUString *s, bool single, bool dbl)
{
    return rewrite(s, [=](XUChar c) {
        bool quote = (c == u'\'' && single) || (c == u'"' && dbl);
        return quote ? Rewrite{&kBackslash, 1, true} : Rewrite{};
    });
}

/* Each enabled quote becomes "&#39;" or "&quot;". */
XUStatus escapeWithEntities(XUString *s, bool single, bool dbl)
{
    return rewrite(s, [=](XUChar c) {
        if (c == u'\'' && single)
            return Rewrite{kSingleQuoteEntity, 4, false};
        if (c == u'"' && dbl)
            return Rewrite{kDoubleQuoteEntity, 5, false};
        return Rewrite{};
    });
}

/* Case mapping over the whole text. */
XUStatus mapCase(XUScriptObject *object, void (*map)(XUChar *, XUStrSize))
{
    XUString *s = textOf(object);
    XUStatus status = ownText(s);
    if (status == XU_OK)
        map(s->stg, static_cast<XUStrSize>(unitsOf(s)));
    return status;
}

/* Upper case: a run of ASCII units at the start directly (the library maps
 * them so too), the rest through the library. */
void upperUnits(XUChar *text, XUStrSize count)
{
    XUStrSize i = 0;
    for (; i < count && text[i] < 128; ++i)
        if (text[i] >= u'a' && text[i] <= u'z')
            text[i] = static_cast<XUChar>(text[i] - (u'a' - u'A'));
    if (i < count)
        gvStrTUpper(text + i, count - i);
}

/* A copy of this String with the percent coding applied, as the result. */
XUStatus codedCopy(XUScriptContext *context, XUScriptObject *object, bool encode, cVal *result)
{
    result->objectValue = nullptr;
    XUString *s = textOf(object);
    XUStatus status = XU_OK;
    XUScriptObject *copy = makeString(context, s->stg, s->len, NLSCEI_UTF16, &status);
    if (copy == nullptr)
        return status;
    XUString *c = textOf(copy);
    status = encode ? c->extHandle->stringUrlEncode(c) : c->extHandle->stringUrlDecode(c);
    if (status != XU_OK) {
        languageOf(context)->releaseObject(context, copy);
        return status;
    }
    giveResult(context, copy, result);
    return XU_OK;
}

} // namespace

/* ---------------------------------------------------- runtime slots */

XUStatus stringAddEntities(XUScriptContext *, XUScriptObject *string, cVal *, int, cVal *)
{
    return string == nullptr ? XU_ARGERROR : escapeEntities(textOf(string));
}

XUStatus stringTrimWhitespace(XUScriptContext *, XUScriptObject *string, cVal *, int, cVal *)
{
    if (string != nullptr) {
        XUString *s = textOf(string);
        s->extHandle->stringTrim(s);
    }
    return XU_OK;
}

namespace xuscstr {

XUStatus escapeEntities(XUString *s)
{
    return rewrite(s, [](XUChar c) {
        for (const Entity &e : kEntities)
            if (c == e.unit)
                return Rewrite{e.text, e.length, false};
        return Rewrite{};
    });
}

/* ------------------------------------------------------------ appends */

XUStatus rowAppendString(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                         cVal *)
{
    XUString *other = nullptr;
    XUStatus status = stringArgumentOf(context, args, numargs, 1, 0, &other);
    if (status != XU_OK)
        return status;
    if (other == nullptr)
        return XU_ARGERROR;
    XUString *s = textOf(object);
    return s->extHandle->stringConcat(s, other);
}

XUStatus rowAppendInteger(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                          cVal *)
{
    return appendArgument(context, object, args, numargs, C_INTEGER);
}

XUStatus rowAppendDouble(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                         cVal *)
{
    return appendArgument(context, object, args, numargs, C_DOUBLE);
}

XUStatus rowAppendUnsigned(XUScriptContext *context, XUScriptObject *object, cVal *args,
                           int numargs, cVal *)
{
    return appendArgument(context, object, args, numargs, C_UINTEGER);
}

XUStatus rowAppendBoolean(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                          cVal *)
{
    return appendArgument(context, object, args, numargs, C_BOOLEAN);
}

/* The double with a count of decimals: the count makes a "%.Nf" format,
 * which then formats the double. A negative count has no such format; a
 * count above the room for the text can never fit (the status the
 * formatter would give, without formatting all those digits first). */
XUStatus rowAppendDecimals(XUScriptContext *context, XUScriptObject *object, cVal *args,
                           int numargs, cVal *)
{
    if (!hasArguments(args, numargs, 2))
        return XU_ARGERROR;
    XUScriptInteger decimals = args[1].intValue;
    if (decimals < 0)
        return XU_ARGERROR;
    if (decimals > static_cast<XUScriptInteger>(kDoubleUnits))
        return XU_BUFTOOSMALL;
    static constexpr XUChar kTemplate[] = u"%%.%df";
    XUChar format[kNumberUnits + 1];
    size_t formatUnits = 0;
    XUStatus status =
        xuFormatToBuffer(context->numberLocale, kTemplate, gvStrTLen(kTemplate), format,
                         kNumberUnits, &formatUnits, static_cast<int>(decimals));
    if (status != XU_OK)
        return status;
    XUChar text[kDoubleUnits + 1];
    size_t textUnits = 0;
    status = xuFormatToBuffer(context->numberLocale, format, formatUnits, text, kDoubleUnits,
                              &textUnits, args[0].doubleValue);
    if (status != XU_OK)
        return status;
    return appendUnits(textOf(object), text, textUnits);
}

XUStatus rowAppendCharacter(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                            cVal *)
{
    if (!hasArguments(args, numargs, 1))
        return XU_ARGERROR;
    XUChar unit = args[0].charValue;
    return appendUnits(textOf(object), &unit, 1);
}

/* ---------------------------------------------------------- insertions */

/* An index past the end is refused as for a single unit: the text must
 * never be written beyond its length. */
XUStatus rowInsertString(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                         cVal *)
{
    XUString *other = nullptr;
    XUStatus status = stringArgumentOf(context, args, numargs, 2, 0, &other);
    if (status != XU_OK || other == nullptr)
        return status;
    XUString *s = textOf(object);
    XUScriptUnsigned index = args[1].uintValue;
    if (index > unitsOf(s))
        return XU_ARGERROR;
    return s->extHandle->stringInsertText(s, static_cast<XUStrSize>(index), other->stg, other->len,
                                          other->encoding);
}

XUStatus rowInsertCharacter(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                            cVal *)
{
    if (!hasArguments(args, numargs, 2))
        return XU_ARGERROR;
    XUString *s = textOf(object);
    XUChar unit = args[0].charValue;
    XUScriptUnsigned index = args[1].uintValue;
    if (index > unitsOf(s))
        return XU_ARGERROR;
    if (index == unitsOf(s))
        return appendUnits(s, &unit, 1);
    return insertUnits(s, index, &unit, 1);
}

/* --------------------------------------------------- case, escaping */

XUStatus rowToUpper(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    return mapCase(object, upperUnits);
}

XUStatus rowToLower(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    return mapCase(object, gvStrTLower);
}

/* (single, double) with backslashes, or (single, double, entities). */
XUStatus rowEscapeQuotes(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs, cVal *)
{
    if (!hasArguments(args, numargs, 2))
        return XU_ARGERROR;
    bool single = args[0].boolValue != FALSE;
    bool dbl = args[1].boolValue != FALSE;
    bool entities = numargs >= 3 && args[2].boolValue != FALSE;
    if (!single && !dbl)
        return XU_OK;
    XUString *s = textOf(object);
    return entities ? escapeWithEntities(s, single, dbl) : escapeWithBackslash(s, single, dbl);
}

XUStatus rowUrlEncode(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    XUString *s = textOf(object);
    return s->extHandle->stringUrlEncode(s);
}

XUStatus rowUrlEncodeCopy(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                          cVal *result)
{
    return codedCopy(context, object, true, result);
}

XUStatus rowUrlDecode(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    XUString *s = textOf(object);
    return s->extHandle->stringUrlDecode(s);
}

XUStatus rowUrlDecodeCopy(XUScriptContext *context, XUScriptObject *object, cVal *, int,
                          cVal *result)
{
    return codedCopy(context, object, false, result);
}

XUStatus rowAddEntitiesCopy(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                            cVal *result)
{
    result->objectValue = nullptr;
    XUString *source = nullptr;
    XUStatus status = stringArgumentOf(context, args, numargs, 1, 0, &source);
    if (status != XU_OK || source == nullptr)
        return status;
    status = stringResult(context, source->stg, source->len, NLSCEI_UTF16, result);
    if (status != XU_OK)
        return status;
    status = escapeEntities(textOf(result->objectValue));
    if (status != XU_OK)
        result->objectValue = nullptr; /* its autorelease list lets it go */
    return status;
}

/* -------------------------------------------------------- replacements */

XUStatus rowReplaceSubstring(XUScriptContext *context, XUScriptObject *object, cVal *args,
                             int numargs, cVal *)
{
    XUString *target = nullptr;
    XUString *replacement = nullptr;
    if (!hasArguments(args, numargs, 2))
        return XU_ARGERROR;
    XUStatus status = targetAndReplacement(context, args, 0, &target, &replacement);
    if (status != XU_OK)
        return status;
    XUScriptUnsigned found = 0;
    return replaceFirst(textOf(object), target, replacement, 0, &found);
}

XUStatus rowReplaceSubstringFrom(XUScriptContext *context, XUScriptObject *object, cVal *args,
                                 int numargs, cVal *result)
{
    XUString *target = nullptr;
    XUString *replacement = nullptr;
    if (!hasArguments(args, numargs, 3))
        return XU_ARGERROR;
    XUStatus status = targetAndReplacement(context, args, 1, &target, &replacement);
    if (status != XU_OK)
        return status;
    XUScriptUnsigned found = 0;
    status = replaceFirst(textOf(object), target, replacement, args[0].uintValue, &found);
    if (status == XU_OK)
        result->uintValue = found;
    return status;
}

XUStatus rowReplace(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                    cVal *)
{
    XUString *target = nullptr;
    XUString *replacement = nullptr;
    if (!hasArguments(args, numargs, 2))
        return XU_ARGERROR;
    XUStatus status = replaceArguments(context, args, &target, &replacement);
    if (status != XU_OK)
        return status;
    XUString *s = textOf(object);
    if (unitsOf(s) == 0)
        return XU_OK;
    return replaceAll(s, target, replacement, 0, unitsOf(s));
}

XUStatus rowReplaceInRange(XUScriptContext *context, XUScriptObject *object, cVal *args,
                           int numargs, cVal *)
{
    XUString *target = nullptr;
    XUString *replacement = nullptr;
    XUScriptObject *range = nullptr;
    if (!hasArguments(args, numargs, 3))
        return XU_ARGERROR;
    XUStatus status = replaceArguments(context, args, &target, &replacement);
    if (status == XU_OK)
        status = objectArgument(context, args, 2, XUSC_CLASS_RANGE, &range);
    if (status != XU_OK)
        return status;
    XUString *s = textOf(object);
    size_t len = unitsOf(s);
    if (len == 0)
        return XU_OK;
    if (range == nullptr)
        return XU_ARGERROR;
    auto *window = reinterpret_cast<XUScriptRange *>(range);
    if (window->length == 0)
        return XU_OK;
    if (window->position >= len || window->length > len - window->position)
        return XU_ARGERROR;
    return replaceAll(s, target, replacement, window->position, window->position + window->length);
}

XUStatus rowReplaceCharacter(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                             cVal *)
{
    if (!hasArguments(args, numargs, 2))
        return XU_ARGERROR;
    XUString *s = textOf(object);
    XUScriptUnsigned index = args[0].uintValue;
    if (index >= unitsOf(s))
        return XU_ARGERROR;
    XUStatus status = ownText(s);
    if (status == XU_OK)
        s->stg[index] = args[1].charValue;
    return status;
}

/* Unit i is XORed with the low 16 bits of value i mod count of the array;
 * the same array applied again gives the text back. */
XUStatus rowCipher(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                   cVal *)
{
    XUScriptObject *array = nullptr;
    if (!hasArguments(args, numargs, 1))
        return XU_ARGERROR;
    XUStatus status = objectArgument(context, args, 0, XUSC_CLASS_VALUEARRAY, &array);
    if (status != XU_OK)
        return status;
    if (array == nullptr)
        return XU_ARGERROR;
    XUString *s = textOf(object);
    size_t len = unitsOf(s);
    if (len == 0)
        return XU_OK;
    auto *key = reinterpret_cast<XUScriptValueArray *>(array);
    if (key->count == 0 || key->theArray == nullptr ||
        key->itemSize != static_cast<int32_t>(sizeof(cVal)))
        return XU_ARGERROR;
    status = ownText(s);
    if (status != XU_OK)
        return status;
    const auto *values = static_cast<const cVal *>(key->theArray);
    for (size_t i = 0; i < len; ++i)
        s->stg[i] ^= static_cast<XUChar>(values[i % key->count].uintValue & 0xFFFFu);
    return XU_OK;
}

} // namespace xuscstr
