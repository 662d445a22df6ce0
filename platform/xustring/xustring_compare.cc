/*
 * xustring_compare.cc - equality (exact and case-blind), prefix and suffix
 * tests and substring search over strings and texts in any encoding.
 */
#include "xustring_impl.h"

namespace xus {

namespace {

// Compares a string with another string or with text in some encoding, and searches for
// substrings. Equality, case-blind equality and prefix tests all end in one function that switches
// on this enum; text is first converted to UTF-16 so that the same function serves it. Suffix test
// and search work directly on the stored units.
enum class Match { Equal, CaseEqual, Prefix };

bool test(const XUChar *a, size_t aLen, const XUChar *b, size_t bLen, Match how)
{
    switch (how) {
    case Match::Equal:
        return gvStrTEq(a, aLen, b, bLen) != 0;
    case Match::CaseEqual:
        return gvStrTCaseEq(a, aLen, b, bLen) != 0;
    case Match::Prefix:
        // The length test comes first so that the compare never reads past the end of a. An empty
        // prefix matches every string.
        return bLen <= aLen && gvMemTCmp(a, b, bLen) == 0;
    }
    return false;
}

/* A comparison against text in an encoding; status (may be NULL) gets the
 * conversion's status, and a text that does not convert matches nothing. */
XUBoolean testText(XUString *s, const void *text, XUStrSize len, NLScei encoding,
                   XUStatus *status, Match how)
{
    // Stays false unless the conversion succeeds, so a caller that passes no status cannot tell a
    // mismatch from bad input. A null text with length 0 or -1 counts as empty and is no error.
    bool result = false;
    XUStatus st;
    if (!valid(s) || len < -1 || (text == nullptr && len > 0)) {
        st = XU_ARGERROR;
    } else {
        st = guarded([&] {
            std::u16string units;
            XUStatus cs = toUtf16(text, len, encoding, units);
            if (cs == XU_OK)
                result = test(s->stg, static_cast<size_t>(s->len), units.data(), units.size(), how);
            return cs;
        });
    }
    if (status != nullptr)
        *status = st;
    return result ? TRUE : FALSE;
}

XUBoolean equalText(XUString *s, const void *text, XUStrSize len, NLScei encoding,
                    XUStatus *status)
{
    return testText(s, text, len, encoding, status, Match::Equal);
}

XUBoolean caseEqualText(XUString *s, const void *text, XUStrSize len, NLScei encoding,
                        XUStatus *status)
{
    return testText(s, text, len, encoding, status, Match::CaseEqual);
}

XUBoolean startsWithText(XUString *s, const void *text, XUStrSize len, NLScei encoding,
                         XUStatus *status)
{
    return testText(s, text, len, encoding, status, Match::Prefix);
}

XUBoolean testStrings(XUString *s, XUString *other, Match how)
{
    // An invalid record equals nothing, not even itself.
    if (!valid(s) || !valid(other))
        return FALSE;
    return test(s->stg, static_cast<size_t>(s->len), other->stg, static_cast<size_t>(other->len),
                how)
               ? TRUE
               : FALSE;
}

XUBoolean equal(XUString *s, XUString *other) { return testStrings(s, other, Match::Equal); }
XUBoolean caseEqual(XUString *s, XUString *other)
{
    return testStrings(s, other, Match::CaseEqual);
}
XUBoolean startsWith(XUString *s, XUString *prefix)
{
    return testStrings(s, prefix, Match::Prefix);
}

XUBoolean endsWithText(XUString *s, const XUChar *text, XUStrSize len)
{
    if (!valid(s) || len < -1 || (text == nullptr && len > 0))
        return FALSE;
    size_t n = text == nullptr ? 0 : len == -1 ? gvStrTLen(text) : static_cast<size_t>(len);
    size_t have = static_cast<size_t>(s->len);
    // The length test must precede the subtraction, which would wrap around for a longer suffix.
    // For abcde and de the compare starts at unit 3.
    return n <= have && gvMemTCmp(s->stg + (have - n), text, n) == 0 ? TRUE : FALSE;
}

XUStrSize indexOf(XUString *s, XUString *other, XUStrSize start)
{
    if (!valid(s) || !valid(other) || start < 0 || start > s->len)
        return -1;
    XUStrSize at = xuzsndx(s->stg + start, s->len - start, other->stg, other->len);
    // The search sees only the part from start on, so its hit is shifted back: bc in abcabc from 2
    // is found at 2 in cabc, giving 4. A miss must not be shifted, or -1 would become a valid
    // position.
    return at < 0 ? -1 : at + start;
}

} // namespace

// Puts the functions into the extension's table. The suffix test takes XUChar text only, and so
// has neither encoding nor status.
void fillCompare(XUStringExtension *e)
{
    e->stringEqual = equal;
    e->stringEqualText = equalText;
    e->stringCaseEqualText = caseEqualText;
    e->stringCaseEqual = caseEqual;
    e->stringStartsWith = startsWith;
    e->stringStartsWithText = startsWithText;
    e->stringEndsWithText = endsWithText;
    e->stringIndex = indexOf;
}

} // namespace xus
