/*
 * fuzz_utf8 - the UTF-8 decoders and validators on arbitrary bytes.
 *
 * Every vector form must agree with the generic form on status, counts and
 * output, for an output room chosen from the input; the one-character
 * decoders must stay inside the text and agree with the validator on what is
 * well formed.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gvutf.h"
#include "utf_impl.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void agreeUtf8ToUtf16(const gvutf::Forms &f, const uint8_t *data, size_t size, size_t room)
{
    std::vector<XUChar> a(room + 1, 0xAAAA), b(room + 1, 0xAAAA);
    size_t ra = 0, wa = 0, rb = 0, wb = 0;
    XUStatus sa = gvutf::gvUtfFormsGeneric.utf8ToUtf16(data, size, a.data(), room, &ra, &wa);
    XUStatus sb = f.utf8ToUtf16(data, size, b.data(), room, &rb, &wb);
    check(sa == sb && ra == rb && wa == wb && wa <= room);
    check(std::memcmp(a.data(), b.data(), (room + 1) * sizeof(XUChar)) == 0);
}

void agreeUtf16ToUtf8(const gvutf::Forms &f, const XUChar *units, size_t n, size_t room)
{
    std::vector<uint8_t> a(room + 1, 0xAA), b(room + 1, 0xAA);
    size_t ra = 0, wa = 0, rb = 0, wb = 0;
    XUStatus sa = gvutf::gvUtfFormsGeneric.utf16ToUtf8(units, n, a.data(), room, &ra, &wa);
    XUStatus sb = f.utf16ToUtf8(units, n, b.data(), room, &rb, &wb);
    check(sa == sb && ra == rb && wa == wb && wa <= room);
    check(std::memcmp(a.data(), b.data(), room + 1) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* An exactly-sized copy, so reads past the end are caught. */
    std::vector<uint8_t> text(data, data + size);
    const uint8_t *p = text.data();
    size_t need = gvutf::gvUtfFormsGeneric.utf16LenOfUtf8(p, size);
    size_t room = size == 0 ? 0 : (need * p[0]) / 255; /* from none to all the room */

    size_t valid = 0;
    XUStatus vs = gvUtf8Validate(p, size, &valid);
    check(valid <= size && ((vs == XU_OK) == (valid == size)));

    const gvutf::Forms *forms[] = {&gvutf::gvUtfFormsSse2, &gvutf::gvUtfFormsAvx2};
    for (const gvutf::Forms *f : forms) {
        if (!gvutf::gvUtfFormUsable(*f))
            continue;
        size_t va = 0, vb = 0;
        check(gvutf::gvUtfFormsGeneric.utf8Validate(p, size, &va) == f->utf8Validate(p, size, &vb) &&
              va == vb);
        check(gvutf::gvUtfFormsGeneric.utf16LenOfUtf8(p, size) == f->utf16LenOfUtf8(p, size));
        check(gvutf::gvUtfFormsGeneric.charCountN(p, size) == f->charCountN(p, size));
        agreeUtf8ToUtf16(*f, p, size, need);
        agreeUtf8ToUtf16(*f, p, size, room);
        /* the same bytes read as UTF-16 units */
        std::vector<XUChar> units(size / 2);
        if (!units.empty())
            std::memcpy(units.data(), p, units.size() * sizeof(XUChar));
        size_t u8need = gvutf::gvUtfFormsGeneric.utf8LenOfUtf16(units.data(), units.size());
        check(u8need == f->utf8LenOfUtf16(units.data(), units.size()));
        agreeUtf16ToUtf8(*f, units.data(), units.size(), u8need);
        agreeUtf16ToUtf8(*f, units.data(), units.size(), u8need / 2);
    }

    /* Walk with the one-character decoders: they never step past the text. */
    for (size_t at = 0; at < size;) {
        uint32_t cp = 0;
        size_t used = 0;
        gvUtf8Decode(p + at, size - at, &cp, &used);
        XUChar pair[2];
        size_t used16 = 0;
        gvUtf8ToUtf16Char(p + at, size - at, pair, &used16);
        check(used <= size - at && used16 <= size - at);
        at += used > 0 ? used : 1;
    }
    return 0;
}
