/*
 * chars.cc - character classes and case mappings of the language service.
 *
 * Classes test a unit's general category against a mask with one bit per
 * category (the XU_GC_* order of xunls.h, which differs from the Unicode
 * library's own numbering: kCategoryBit translates). Simple case mappings
 * map one unit to one unit; the special (full) mappings of a locale may give
 * several code points, as U+00DF -> "SS" or, in Turkish, i -> U+0130.
 */
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <iterator>

#include "nls/nls_internal.h"

namespace xuk::nls {

namespace {

/* Indexed by UCharCategory. */
constexpr uint8_t kCategoryBit[] = {
    XU_GC_CN, /* U_UNASSIGNED */
    XU_GC_LU, XU_GC_LL, XU_GC_LT, XU_GC_LM, XU_GC_LO, XU_GC_MN, XU_GC_ME, XU_GC_MC,
    XU_GC_ND, XU_GC_NL, XU_GC_NO, XU_GC_ZS, XU_GC_ZL, XU_GC_ZP, XU_GC_CC, XU_GC_CF,
    XU_GC_CO, XU_GC_CS, XU_GC_PD, XU_GC_PS, XU_GC_PE, XU_GC_PC, XU_GC_PO, XU_GC_SM,
    XU_GC_SC, XU_GC_SK, XU_GC_SO, XU_GC_PI, XU_GC_PF,
};
static_assert(std::size(kCategoryBit) == U_CHAR_CATEGORY_COUNT, "one bit per category");

/* Indexed by UCharDirection; the isolates have no class of their own. */
constexpr uint8_t kBidiClass[] = {
    XU_BIDI_L,   XU_BIDI_R,   XU_BIDI_EN,  XU_BIDI_ES,  XU_BIDI_ET,  XU_BIDI_AN,
    XU_BIDI_CS,  XU_BIDI_B,   XU_BIDI_S,   XU_BIDI_WS,  XU_BIDI_ON,  XU_BIDI_LRE,
    XU_BIDI_LRO, XU_BIDI_AL,  XU_BIDI_RLE, XU_BIDI_RLO, XU_BIDI_PDF, XU_BIDI_NSM,
    XU_BIDI_BN,  XU_BIDI_ON,  XU_BIDI_ON,  XU_BIDI_ON,  XU_BIDI_ON,
};
static_assert(std::size(kBidiClass) == U_CHAR_DIRECTION_COUNT, "one class per direction");

uint32_t categoryBit(UChar32 c)
{
    int8_t type = u_charType(c);
    if (type < 0 || static_cast<size_t>(type) >= std::size(kCategoryBit))
        return XU_GC_BIT(XU_GC_CN);
    return XU_GC_BIT(kCategoryBit[type]);
}

XUBoolean charClass(XUNls *, XUChar unit, uint32_t mask)
{
    return (categoryBit(unit) & mask) != 0 ? TRUE : FALSE;
}

/* One unit to one unit: a mapping that leaves the BMP keeps the unit. */
XUChar oneUnit(XUChar unit, UChar32 mapped)
{
    return mapped <= 0xFFFF ? static_cast<XUChar>(mapped) : unit;
}

XUChar toUpper(XUNls *, XUChar unit, int) { return oneUnit(unit, u_toupper(unit)); }
XUChar toLower(XUNls *, XUChar unit, int) { return oneUnit(unit, u_tolower(unit)); }

uint32_t changedOrZero(UChar32 c, UChar32 mapped)
{
    return mapped != c ? static_cast<uint32_t>(mapped) : 0;
}

XUStatus caseInfo(XUNls *, uint32_t cp, XUNlsCaseInfo *info)
{
    if (info == nullptr || cp > 0x10FFFF)
        return XU_ARGERROR;
    UChar32 c = static_cast<UChar32>(cp);
    *info = XUNlsCaseInfo{};
    info->codePoint = cp;
    info->category = categoryBit(c);
    UCharDirection dir = u_charDirection(c);
    bool listed = dir >= 0 && static_cast<size_t>(dir) < std::size(kBidiClass);
    info->bidiClass = listed ? kBidiClass[dir] : static_cast<uint32_t>(XU_BIDI_ON);
    info->upperCase = changedOrZero(c, u_toupper(c));
    info->lowerCase = changedOrZero(c, u_tolower(c));
    info->titleCase = changedOrZero(c, u_totitle(c));
    return XU_OK;
}

/* The locale name of a numeric locale code, or nothing. */
bool localeOfCode(uint32_t code, char (&name)[ULOC_FULLNAME_CAPACITY])
{
    if (code == 0)
        return false;
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = uloc_getLocaleForLCID(code, name, sizeof name, &err);
    return U_SUCCESS(err) && err != U_STRING_NOT_TERMINATED_WARNING && n > 0;
}

XUBoolean hasSpecialCasing(XUNls *, uint32_t code)
{
    char name[ULOC_FULLNAME_CAPACITY];
    return localeOfCode(code, name) ? TRUE : FALSE;
}

int specialCase(XUNls *, uint32_t code, uint32_t cp, uint32_t out[4], int kind)
{
    char name[ULOC_FULLNAME_CAPACITY];
    if (out == nullptr || cp > 0x10FFFF || (kind != XU_NLS_CASE_LOWER && kind != XU_NLS_CASE_UPPER) ||
        !localeOfCode(code, name))
        return 0;
    UChar32 c = static_cast<UChar32>(cp);
    UChar src[2];
    int32_t srcLen = 0;
    U16_APPEND_UNSAFE(src, srcLen, c);
    UChar dst[16];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = kind == XU_NLS_CASE_LOWER ? u_strToLower(dst, 16, src, srcLen, name, &err)
                                          : u_strToUpper(dst, 16, src, srcLen, name, &err);
    if (U_FAILURE(err) || n > 16)
        return 0;
    uint32_t cps[16];
    int count = 0;
    for (int32_t i = 0; i < n;) {
        UChar32 m;
        U16_NEXT(dst, i, n, m);
        cps[count++] = static_cast<uint32_t>(m);
    }
    UChar32 simple = kind == XU_NLS_CASE_LOWER ? u_tolower(c) : u_toupper(c);
    if (count == 1 && cps[0] == static_cast<uint32_t>(simple))
        return 0; /* nothing beyond the simple mapping */
    if (count < 1 || count > 4)
        return 0;
    for (int i = 0; i < count; ++i)
        out[i] = cps[i];
    return count;
}

} // namespace

void fillCharSlots(XUNls &nls)
{
    nls.nlsUnicodeDb = nullptr;
    nls.nlsCharClass = charClass;
    nls.nlsToUpper = toUpper;
    nls.nlsToLower = toLower;
    nls.nlsCaseInfo = caseInfo;
    nls.nlsHasSpecialCasing = hasSpecialCasing;
    nls.nlsSpecialCase = specialCase;
}

} // namespace xuk::nls
