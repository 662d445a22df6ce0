/*
 * fuzz_utf8edit - the in-place UTF-8 editors and the modified UTF-8 pair on
 * arbitrary bytes.
 *
 * Input: one byte of settings (the justify letter, the modified-UTF-8
 * flags, an output room), one byte that splits the rest into a character
 * set and the text. Every editor works on its own exactly-sized heap copy,
 * so a write or read past the block is caught; lengths stay within the
 * block, and text that was valid UTF-8 is valid UTF-8 afterwards.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gvtext.h"
#include "gvutf.h"
#include "gvutf8text.h"

namespace {

/* A failed check names its line before the fuzzer reports the abort. */
void fail(int line)
{
    std::fprintf(stderr, "fuzz_utf8edit: check at line %d failed\n", line);
    std::abort();
}
#define check(ok_) ((ok_) ? (void)0 : fail(__LINE__))

/* The first n bytes of both agree (an empty block has no address). */
bool same(const uint8_t *a, const uint8_t *b, size_t n)
{
    return n == 0 || std::memcmp(a, b, n) == 0;
}

bool valid(const std::vector<uint8_t> &bytes, size_t length)
{
    size_t good = 0;
    return gvUtf8Validate(bytes.data(), length, &good) == XU_OK && good == length;
}

/* The blanks an editor leaves behind are part of the block. */
bool blanksFrom(const std::vector<uint8_t> &bytes, size_t from)
{
    for (size_t i = from; i < bytes.size(); ++i)
        if (bytes[i] != 0x20)
            return false;
    return true;
}

void caseMaps(const std::vector<uint8_t> &text, bool wasValid)
{
    for (int upper = 0; upper < 2; ++upper) {
        std::vector<uint8_t> copy(text);
        if (upper)
            gvUtf8UpperInPlace(copy.data(), copy.size());
        else
            gvUtf8LowerInPlace(copy.data(), copy.size());
        check(!wasValid || valid(copy, copy.size()));
    }
}

void removeChars(const std::vector<uint8_t> &text, const std::vector<uint8_t> &set, bool wasValid)
{
    std::vector<uint8_t> copy(text);
    size_t kept = gvUtf8RemoveChars(copy.data(), copy.size(), set.data(), set.size());
    check(kept <= copy.size() && blanksFrom(copy, kept));
    check(!wasValid || valid(copy, kept));
}

void dequote(const std::vector<uint8_t> &text, bool wasValid)
{
    std::vector<uint8_t> copy(text);
    size_t kept = gvUtf8Dequote(copy.data(), copy.size());
    check(kept <= copy.size());
    if (kept > 0)
        check(blanksFrom(copy, kept));
    check(!wasValid || valid(copy, copy.size()));
}

void reverse(const std::vector<uint8_t> &text, bool wasValid)
{
    std::vector<uint8_t> copy(text);
    gvUtf8Reverse(copy.data(), copy.size());
    if (!wasValid)
        return;
    check(valid(copy, copy.size()));
    gvUtf8Reverse(copy.data(), copy.size());
    check(copy == text); /* twice is the text again */
}

void justify(const std::vector<uint8_t> &text, char align, bool wasValid)
{
    if (text.size() > 0x7fffffff)
        return;
    std::vector<uint8_t> copy(text);
    size_t length = 0, start = 0;
    XUStatus st = gvStrJustify(copy.data(), static_cast<int>(copy.size()), align, &length, &start);
    check(st == XU_OK || st == XU_BADALIGN);
    if (st != XU_OK) {
        check(copy == text);
        return;
    }
    check(start <= copy.size() && length <= copy.size() - start);
    check(!wasValid || valid(copy, copy.size()));
}

/* Standard to modified and back: the room is exactly what was measured,
 * or a part of it; a valid text comes back byte for byte. No form grows a
 * byte into more than three (a damaged byte becomes U+FFFD). */
void modifiedPair(const std::vector<uint8_t> &text, unsigned flags, uint8_t roomByte, bool wasValid)
{
    size_t measured = 0;
    std::vector<uint8_t> big(text.size() * 3);
    XUStatus st =
        gvUtf8ToModified(text.data(), text.size(), big.data(), big.size(), &measured, flags);
    check(st != XU_OUTFULL && measured <= big.size());

    std::vector<uint8_t> modified(measured);
    size_t written = 0;
    st = gvUtf8ToModified(text.data(), text.size(), modified.data(), modified.size(), &written,
                          flags);
    check(st != XU_OUTFULL && written == measured);
    check(same(modified.data(), big.data(), written));

    std::vector<uint8_t> cut(measured * roomByte / 255);
    size_t cutWritten = 0;
    gvUtf8ToModified(text.data(), text.size(), cut.data(), cut.size(), &cutWritten, flags);
    check(cutWritten <= cut.size() && same(cut.data(), modified.data(), cutWritten));

    std::vector<uint8_t> back(text.size() + 2);
    size_t backWritten = 0;
    st = gvModifiedToUtf8(modified.data(), modified.size(), back.data(), back.size(), &backWritten,
                          flags);
    check(backWritten <= back.size());
    if (wasValid && (flags & GV_MUTF8_NOPAIRS) == 0) {
        check(st == XU_OK && backWritten == text.size());
        check(same(back.data(), text.data(), text.size()));
    }

    /* The other way on the raw bytes, into an exact room. */
    size_t raw = 0;
    std::vector<uint8_t> twice(text.size() * 3);
    gvModifiedToUtf8(text.data(), text.size(), twice.data(), twice.size(), &raw, flags);
    check(raw <= twice.size());
    std::vector<uint8_t> exact(raw);
    size_t exactWritten = 0;
    gvModifiedToUtf8(text.data(), text.size(), exact.data(), exact.size(), &exactWritten, flags);
    /* Without pairs the way back is a padded copy of whole characters within
     * the room: a smaller room may hold fewer of them. */
    const bool paddedCopy = (flags & GV_MUTF8_NULFORM) == 0 && (flags & GV_MUTF8_NOPAIRS) != 0;
    check(paddedCopy ? exactWritten <= raw : exactWritten == raw);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const char kAlign[] = {'L', 'R', 'C', 'N', 'l', 'r', 'c', 'n', 'X', 0};
    const uint8_t settings = data[0];
    const size_t setBytes = data[1] % 8 < size - 2 ? data[1] % 8 : size - 2;
    const std::vector<uint8_t> set(data + 2, data + 2 + setBytes);
    const std::vector<uint8_t> text(data + 2 + setBytes, data + size);
    const bool wasValid = valid(text, text.size());

    caseMaps(text, wasValid);
    removeChars(text, set, wasValid);
    dequote(text, wasValid);
    reverse(text, wasValid);
    justify(text, kAlign[settings % sizeof kAlign], wasValid);
    modifiedPair(text, (settings >> 4) & 0x5u, static_cast<uint8_t>(settings * 37), wasValid);
    return 0;
}
