/*
 * pieces.cc - text files read in pieces converted to an encoding (see
 * pieces.h).
 */
#include "pieces.h"

#include <cerrno>
#include <cstring>
#include <new>

#include <unistd.h>

#include "xuioe.h"

namespace xioe {

namespace {

/* Reads until `ahead` holds at least want bytes or the file ends. */
XUStatus fill(PieceReader &r, int fd, size_t want)
{
    char buffer[8192];
    while (!r.atEnd && r.ahead.size() < want) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EACCES || errno == EPERM ? IOE_NOPERMISSION : IOE_IOERROR;
        }
        if (n == 0)
            r.atEnd = true;
        else
            r.ahead.append(buffer, static_cast<size_t>(n));
    }
    return XU_OK;
}

/* Length of the UTF-8 sequence that a lead byte starts (1 for a byte that
 * starts none). */
size_t sequenceLength(uint8_t b)
{
    if (b >= 0xc2 && b <= 0xdf)
        return 2;
    if (b >= 0xe0 && b <= 0xef)
        return 3;
    if (b >= 0xf0 && b <= 0xf4)
        return 4;
    return 1;
}

/* Decodes the character at p (n bytes available); sets *used. */
uint32_t decode(const uint8_t *p, size_t n, size_t *used)
{
    size_t len = sequenceLength(p[0]);
    *used = 1;
    if (len == 1)
        return p[0] < 0x80 ? p[0] : 0xfffd;
    if (n < len)
        return 0xfffd;
    uint32_t c = p[0] & (0x7fu >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xc0) != 0x80)
            return 0xfffd;
        c = (c << 6) | (p[k] & 0x3fu);
    }
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return 0xfffd;
    *used = len;
    return c;
}

} // namespace

XUStatus readPiece(PieceReader &r, int fd, char *out, size_t *count)
{
    size_t room = *count;
    *count = 0;
    try {
        if (r.encoding != NLSCEI_UTF16) {
            XUStatus st = fill(r, fd, room + 1);
            if (st != XU_OK)
                return st;
            size_t n = r.ahead.size() < room ? r.ahead.size() : room;
            std::memcpy(out, r.ahead.data(), n);
            r.ahead.erase(0, n);
            *count = n;
            return r.ahead.empty() && r.atEnd ? IOE_EOF : IOE_PARTIAL;
        }
        /* Each input byte gives at most two output bytes. */
        size_t input = room / 2;
        XUStatus st = fill(r, fd, input + 4);
        if (st != XU_OK)
            return st;
        const auto *p = reinterpret_cast<const uint8_t *>(r.ahead.data());
        size_t have = r.ahead.size();
        size_t at = 0, written = 0;
        while (at < have) {
            size_t len = sequenceLength(p[at]);
            /* A character cut by the end of what was read waits for the
             * next piece, unless the file ends there. */
            if (at + len > have && !r.atEnd)
                break;
            size_t used = 0;
            uint32_t c = decode(p + at, have - at, &used);
            size_t need = c >= 0x10000 ? 4 : 2;
            if (written + need > room)
                break;
            if (c >= 0x10000) {
                c -= 0x10000;
                uint16_t units[2] = {static_cast<uint16_t>(0xd800 + (c >> 10)),
                                     static_cast<uint16_t>(0xdc00 + (c & 0x3ff))};
                std::memcpy(out + written, units, 4);
            } else {
                uint16_t unit = static_cast<uint16_t>(c);
                std::memcpy(out + written, &unit, 2);
            }
            written += need;
            at += used;
        }
        if (at == 0 && have > 0)
            return XU_BUFTOOSMALL;
        r.ahead.erase(0, at);
        *count = written;
        return r.ahead.empty() && r.atEnd ? IOE_EOF : IOE_PARTIAL;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

} // namespace xioe
