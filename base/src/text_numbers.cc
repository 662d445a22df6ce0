/*
 * text_numbers.cc - unsigned integers to XUChar digits, and the decimal
 * number at the start of an XUChar text.
 */
#include "gvtext.h"

namespace {

const XUChar upperDigits[16] = {u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7',
                                u'8', u'9', u'A', u'B', u'C', u'D', u'E', u'F'};
const XUChar lowerDigits[16] = {u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7',
                                u'8', u'9', u'a', u'b', u'c', u'd', u'e', u'f'};

/* 64 binary digits are the most any value can take. */
constexpr int kWorkUnits = 64;

XUStatus toText(uint64_t value, size_t base, XUBoolean upper, XUChar *buf, XUStrSize capacity,
                XUStrSize *digits)
{
    if (base > 16)
        base = 16;
    else if (base < 2)
        base = 10;
    const XUChar *table = upper ? upperDigits : lowerDigits;

    if (base == 10) {
        /* The common base: divided by a constant, and the digits written
         * straight into place once their count is known. */
        XUStrSize n = 1;
        for (uint64_t rest = value; rest >= 10; rest /= 10)
            ++n;
        if (digits != nullptr)
            *digits = n;
        if (buf == nullptr || capacity < n)
            return XU_BUFTOOSMALL;
        XUChar *at = buf + n;
        do {
            *--at = table[value % 10];
            value /= 10;
        } while (value != 0);
        return XU_OK;
    }

    XUChar work[kWorkUnits];
    int n = 0;
    do {
        work[n++] = table[value % base];
        value /= base;
    } while (value != 0);

    if (digits != nullptr)
        *digits = n;
    if (buf == nullptr || capacity < n)
        return XU_BUFTOOSMALL;
    for (int i = 0; i < n; ++i)
        buf[i] = work[n - 1 - i];
    return XU_OK;
}

} // namespace

extern "C" {

XUStatus gvUInt32ToTextT(uint32_t value, size_t base, XUBoolean upperDigits, XUChar *buf,
                         XUStrSize capacity, XUStrSize *digits)
{
    return toText(value, base, upperDigits, buf, capacity, digits);
}

XUStatus gvUInt64ToTextT(uint64_t value, size_t base, XUBoolean upperDigits, XUChar *buf,
                         XUStrSize capacity, XUStrSize *digits)
{
    return toText(value, base, upperDigits, buf, capacity, digits);
}

/* Only U+0020 counts as leading space, and only ASCII digits count. */
int64_t gvStrTToInt(const XUChar *text)
{
    if (text == nullptr)
        return 0;
    while (*text == u' ')
        ++text;
    const bool negative = *text == u'-';
    if (*text == u'-' || *text == u'+')
        ++text;
    uint64_t value = 0; /* unsigned, so an overflow wraps as defined */
    while (*text >= u'0' && *text <= u'9') {
        value = value * 10 + static_cast<uint64_t>(*text - u'0');
        ++text;
    }
    if (negative)
        value = 0 - value;
    return static_cast<int64_t>(value);
}

} // extern "C"
