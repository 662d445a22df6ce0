/*
 * uuidtext.cc - UUIDs to and from their 36-unit text, 8-4-4-4-12.
 */
#include "gvmisc.h"

namespace {

// Converts a UUID record to 36 text units and back. Both directions use one layout: hex groups
// start at units 0, 9, 14, 19 and 24, with hyphens between them at 8, 13, 18 and 23. Writing sends
// each number or byte through putHex; reading gathers a whole group through readHex into a 64-bit
// value and then splits it into fields.
constexpr char kDigits[] = "0123456789ABCDEF";

// Fills from the right, lowest four bits first, so short values get leading zeros: 0x1F in 4
// digits gives 001F. No terminator is written.
void putHex(XUChar *out, uint64_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<XUChar>(kDigits[value & 0xF]);
        value >>= 4;
    }
}

int hexValue(XUChar c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

/* Read `digits` hexadecimal digits from text; false at a bad one. */
bool readHex(const XUChar *text, int digits, uint64_t *value)
{
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        int d = hexValue(text[i]);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    *value = v;
    return true;
}

} // namespace

extern "C" XUStatus gvUuidToText(const XUUuid *uuid, XUChar out[XU_UUID_TEXT_UNITS])
{
    if (uuid == nullptr || out == nullptr)
        return XU_ARGERROR;
    putHex(out, uuid->uuidData1, 8);
    out[8] = u'-';
    putHex(out + 9, uuid->uuidData2, 4);
    out[13] = u'-';
    putHex(out + 14, uuid->uuidData3, 4);
    out[18] = u'-';
    for (int i = 0; i < 2; ++i)
        putHex(out + 19 + 2 * i, uuid->uuidData4[i], 2);
    out[23] = u'-';
    for (int i = 2; i < 8; ++i)
        putHex(out + 24 + 2 * (i - 2), uuid->uuidData4[i], 2);
    return XU_OK;
}

extern "C" XUStatus gvUuidFromText(const XUChar text[XU_UUID_TEXT_UNITS], XUUuid *uuid)
{
    if (text == nullptr || uuid == nullptr)
        return XU_ARGERROR;
    uint64_t v;
    // A bad digit in this first group zeroes uuidData1; a failure in a later group returns with
    // the groups before it already stored.
    if (!readHex(text, 8, &v)) {
        uuid->uuidData1 = 0;
        return XU_ARGERROR;
    }
    uuid->uuidData1 = static_cast<uint32_t>(v);
    if (!readHex(text + 9, 4, &v))
        return XU_ARGERROR;
    uuid->uuidData2 = static_cast<uint16_t>(v);
    if (!readHex(text + 14, 4, &v))
        return XU_ARGERROR;
    uuid->uuidData3 = static_cast<uint16_t>(v);
    /* uuidData4: two bytes at 19-22, six at 24-35, each group stored whole. */
    if (!readHex(text + 19, 4, &v))
        return XU_ARGERROR;
    // Text A1B2 reads as 0xA1B2, so byte 0 takes A1 and byte 1 takes B2.
    uuid->uuidData4[0] = static_cast<uint8_t>(v >> 8);
    uuid->uuidData4[1] = static_cast<uint8_t>(v);
    if (!readHex(text + 24, 12, &v))
        return XU_ARGERROR;
    // Runs backwards because the low byte of v comes from the last two digits.
    for (int i = 7; i >= 2; --i) {
        uuid->uuidData4[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
    return XU_OK;
}
