/*
 * utf_chunks.cc - the callback transcoding drivers: a decoder and an encoder
 * run over whole buffers, each character passing through a 4-byte slot
 * (how the code point sits in the slot is the caller's slot codec).
 */
#include "utf_impl.h"

extern "C" XUStatus gvTranscodeChunksIn(const uint8_t *src, size_t srcBytes, uint32_t *slots,
                                        size_t slotBytes, size_t *producedBytes,
                                        GVUtfDecoder decoder, GVUtfEncoder slotEncoder)
{
    const size_t available = slotBytes / 4;
    size_t produced = 0, consumed = 0, room = slotBytes;
    XUStatus status = XU_OK;
    if (srcBytes != 0) {
        while (produced < available) {
            uint32_t cp = gvutf::kReplacement;
            size_t used = 0;
            status = decoder(src + consumed, srcBytes - consumed, &cp, &used);
            if (status != XU_OK)
                break; /* the replacement of a bad character is not stored */
            consumed += used;
            size_t stored = 0;
            status = slotEncoder(cp, reinterpret_cast<uint8_t *>(slots + produced), room, &stored);
            if (status != XU_OK)
                break;
            room -= stored < room ? stored : room;
            ++produced; /* one slot per character, whatever was stored */
            if (consumed >= srcBytes)
                break;
        }
    }
    if (producedBytes)
        *producedBytes = produced * 4;
    return status;
}

extern "C" XUStatus gvTranscodeChunksOut(const uint32_t *slots, size_t slotBytes, uint8_t *dst,
                                         size_t dstBytes, size_t *writtenBytes, GVUtfEncoder encoder,
                                         GVUtfDecoder slotDecoder)
{
    const size_t available = slotBytes / 4;
    size_t k = 0, written = 0;
    XUStatus status = XU_OK;
    if (available != 0) {
        while (written < dstBytes) {
            uint32_t cp = gvutf::kReplacement;
            size_t used = 0;
            (void)slotDecoder(reinterpret_cast<const uint8_t *>(slots + k), slotBytes - 4 * k, &cp,
                              &used);
            size_t n = 0;
            status = encoder(cp, dst + written, dstBytes - written, &n);
            if (status != XU_OK)
                break;
            ++k;
            written += n;
            if (k >= available)
                break;
        }
    }
    if (writtenBytes)
        *writtenBytes = written;
    return status;
}
