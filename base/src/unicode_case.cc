/*
 * unicode_case.cc - in-place upper- and lower-casing of XUChar texts,
 * case-blind compares and case folding.
 *
 * Casing asks the kernel's language service for units above 127 when there is
 * one and uses the built-in tables otherwise; the compares and the folding use
 * the built-in tables only, so their results never depend on the kernel. Every
 * mapping is one unit to one unit: a text never changes length.
 */
#include <algorithm>

#include "gvunicode.h"

namespace {

constexpr XUChar kBlank = 0x20;

// Two-step lookup: the high nine bits of the unit pick a page of 128 units and the low seven bits
// a cell in it. For 0x0141 that is page 2, cell 65. A negative page offset means that no unit of
// the page has a mapping.
XUChar builtinMap(XUChar u, const int8_t *deltas, const GVCasePair *special)
{
    int16_t offset = gvCasePageIndex[u >> 7];
    if (offset < 0)
        return u;
    int delta = deltas[offset + (u & 127)];
    if (delta != GV_CASE_SPECIAL)
        return static_cast<XUChar>(u + delta);
    // The marker delta sends the unit to this list, which ends at an entry whose from is 0. A
    // marked unit that is not listed maps to itself.
    for (const GVCasePair *p = special; p->from != 0; ++p) {
        if (p->from == u)
            return p->to;
    }
    return u;
}

XUChar builtinUpper(XUChar u) { return builtinMap(u, gvToUpperDelta, gvToUpperSpecial); }
XUChar builtinLower(XUChar u) { return builtinMap(u, gvToLowerDelta, gvToLowerSpecial); }

XUNls *languageService()
{
    XUHndlp h = xuKernel;
    return h != nullptr ? h->nls : nullptr;
}

typedef XUChar (*ServiceMap)(XUNls *nls, XUChar unit, int simple);

void mapText(XUChar *text, XUStrSize count, XUChar (*builtin)(XUChar), bool upper)
{
    if (text == nullptr || count <= 0)
        return;
    XUNls *nls = languageService();
    ServiceMap service = nullptr;
    // A service without the needed function leaves the pointer null, and the built-in table then
    // maps the whole text.
    if (nls != nullptr)
        service = upper ? nls->nlsToUpper : nls->nlsToLower;
    for (XUStrSize i = 0; i < count; ++i) {
        XUChar u = text[i];
        text[i] = (service != nullptr && u > 127) ? service(nls, u, 1) : builtin(u);
    }
}

void foldText(XUChar *text, XUStrSize count, const int32_t *table)
{
    if (text == nullptr || count <= 0)
        return;
    // The first 512 entries hold one offset for each 128-unit page of the 16-bit range; the delta
    // rows start right after them.
    const int32_t *rows = table + 512;
    for (XUStrSize i = 0; i < count; ++i) {
        XUChar u = text[i];
        int32_t offset = table[u >> 7];
        if (offset >= 0)
            text[i] = static_cast<XUChar>(u + rows[offset + (u & 127)]);
    }
}

bool allBlanks(const XUChar *text, XUStrSize count)
{
    return std::all_of(text, text + count, [](XUChar u) { return u == kBlank; });
}

} // namespace

extern "C" {

void gvStrTLower(XUChar *text, XUStrSize count) { mapText(text, count, builtinLower, false); }
void gvStrTUpper(XUChar *text, XUStrSize count) { mapText(text, count, builtinUpper, true); }

XUBoolean gvStrTCaseEq(const XUChar *a, size_t aLen, const XUChar *b, size_t bLen)
{
    if (aLen != bLen)
        return 0;
    for (size_t i = 0; i < aLen; ++i) {
        if (builtinLower(a[i]) != builtinLower(b[i]))
            return 0;
    }
    return 1;
}

// Lowers through gvStrTLower, so the language service may decide units above 127 and the answer
// can differ from that of gvStrTCaseEq.
XUBoolean gvStrTCaseEqNls(const XUChar *a, XUStrSize aLen, const XUChar *b, XUStrSize bLen)
{
    if (aLen != bLen)
        return 0;
    if (aLen <= 0)
        return 1;
    constexpr XUStrSize kHalf = 256;
    // The inputs are const, so up to 255 units of each are lowered in one stack copy, with b
    // starting at 256. Longer texts go unit by unit without a copy.
    if (aLen < kHalf) {
        XUChar area[2 * kHalf];
        std::copy(a, a + aLen, area);
        std::copy(b, b + aLen, area + kHalf);
        gvStrTLower(area, aLen);
        gvStrTLower(area + kHalf, aLen);
        return std::equal(area, area + aLen, area + kHalf) ? 1 : 0;
    }
    for (XUStrSize i = 0; i < aLen; ++i) {
        XUChar ua = a[i];
        XUChar ub = b[i];
        gvStrTLower(&ua, 1);
        gvStrTLower(&ub, 1);
        if (ua != ub)
            return 0;
    }
    return 1;
}

// Returns -2 or 2 when the texts differ beyond case, -1 or 1 when only case differs, and 0 when
// they are equal up to trailing blanks. "ab" against "AB " gives 1.
int gvStrTCaseCmpPad(const XUChar *a, XUStrSize aLen, const XUChar *b, XUStrSize bLen)
{
    aLen = std::max<XUStrSize>(aLen, 0);
    bLen = std::max<XUStrSize>(bLen, 0);
    XUStrSize n = std::min(aLen, bLen);
    int sign = 0;
    for (XUStrSize i = 0; i < n; ++i) {
        XUChar ua = a[i];
        XUChar ub = b[i];
        if (ua == ub)
            continue;
        // Only the first case difference sets the sign, and a later real difference overrides it.
        if (sign == 0)
            sign = ua < ub ? -1 : 1;
        XUChar la = builtinLower(ua);
        XUChar lb = builtinLower(ub);
        if (la < lb)
            return -2;
        if (la > lb)
            return 2;
    }
    // At most one text has a tail. One that is not all blanks makes its text the greater, even if
    // its units sort below a blank.
    if (bLen > n && !allBlanks(b + n, bLen - n))
        return -2;
    if (aLen > n && !allBlanks(a + n, aLen - n))
        return 2;
    return sign;
}

void gvStrTFoldMin(XUChar *text, XUStrSize count) { foldText(text, count, gvFoldMinTable); }
void gvStrTFoldMax(XUChar *text, XUStrSize count) { foldText(text, count, gvFoldMaxTable); }

} // extern "C"
