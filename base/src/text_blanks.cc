/*
 * text_blanks.cc - lengths of XUChar texts without their trailing blanks.
 */
#include "gvtext.h"
#include "gvunicode.h"

namespace {

/* The space separators and the line and paragraph separators, without the
 * control characters of the white-space list. */
bool isSeparator(XUChar u)
{
    switch (u) {
    case 0x0020:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return u >= 0x2000 && u <= 0x200A;
    }
}

bool isTrimmed(XUChar u, int mode)
{
    switch (mode) {
    case GV_TRIM_BLANK:
        return u == 0x0020;
    case GV_TRIM_SEP:
        return isSeparator(u);
    default:
        return gvIsSpaceT(u) != FALSE;
    }
}

} // namespace

extern "C" {

size_t gvStrTTrimLen(const XUChar *text, size_t count, int mode)
{
    while (count > 0 && isTrimmed(text[count - 1], mode))
        --count;
    return count;
}

size_t gvStrTRTrim(const XUChar *text, size_t count)
{
    return gvStrTTrimLen(text, count, GV_TRIM_BLANK);
}

} // extern "C"
