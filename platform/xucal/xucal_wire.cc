/*
 * xucal_wire.cc - encoding and decoding of the action server's messages.
 */
#include "xucal_wire.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include "xum.h"

namespace xucalwire {

// Turns cells, requests, replies and responses into little-endian bytes and back. Encoders append
// to a string through the put functions, with putCell calling itself for lists; the size functions
// follow the same layout to give a total beforehand. Decoders draw from a Reader whose ok flag,
// once false, stays false and makes later reads yield zeros, so a run of fields can be read first
// and checked afterwards. Decoded memory comes from the caller's Allocator and is not given back
// here, also when decoding fails halfway.
void *poolAlloc(void *self, size_t size)
{
    auto pool = static_cast<XUPoolh>(self);
    // A request for 0 bytes is raised to 1. Decoders rely on the zero fill for fields they do not
    // set, such as the name of an unnamed cell.
    return pool->memAlloc(pool, size == 0 ? 1 : size, XU_MEM_ZERO);
}

bool readFull(int fd, void *to, size_t n)
{
    auto *p = static_cast<char *>(to);
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // 0 means the peer closed its side. Bytes received before that stay in the buffer, so its
        // contents count only when the result is true.
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool writeFull(int fd, const void *from, size_t n)
{
    auto *p = static_cast<const char *>(from);
    while (n > 0) {
        // A blocking send may still take only a part, hence the loop; the flag keeps a closed peer
        // from raising SIGPIPE.
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

XUStatus requestDecode(XUPoolh pool, const void *data, uint64_t length, TevlRequest **out)
{
    if (pool == NULL || out == NULL)
        return XU_ARGERROR;
    Allocator a{poolAlloc, pool};
    // The request and what it points to come from the same pool and so live as long as it does.
    auto *req = static_cast<TevlRequest *>(poolAlloc(pool, sizeof(TevlRequest)));
    if (req == NULL)
        return XU_NOMEM;
    Reader r{static_cast<const unsigned char *>(data), static_cast<size_t>(length)};
    // Decoded because it precedes the name in the payload; the caller does not get it.
    char *tag = NULL;
    if (!actionDecode(r, a, &tag, req))
        return XU_BADINPUT;
    *out = req;
    return XU_OK;
}

namespace {

uint32_t le32(const unsigned char *p)
{
    // Each byte is widened to unsigned before the shift; a promoted int would reach its sign bit
    // at << 24. The bytes 2c 01 00 00 give 300.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t le64(const unsigned char *p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

/* The fixed payload size of a scalar type, 0 for a variable one, -1 for a
 * type the wire does not carry. */
int scalarSize(uint32_t type)
{
    switch (type) {
    case TEVL_NIL:
        return 0;
    case TEVL_INT32:
        return 4;
    case TEVL_INT64: case TEVL_DOUBLE: case TEVL_DATES: case TEVL_TIME: case TEVL_DATETIME:
        return 8;
    case TEVL_BOOLEAN:
        return 1;
    case TEVL_STRING: case TEVL_TABLE: case TEVL_BLOB: case TEVL_LIST:
        return 0;
    default:
        return -1;
    }
}

} // namespace

bool headerDecode(const unsigned char bytes[kHeaderSize], Header &h)
{
    h.magic = le32(bytes);
    h.kind = le32(bytes + 4);
    h.subKind = le32(bytes + 8);
    h.flags = le32(bytes + 12);
    h.length = le64(bytes + 16);
    // The fields are filled in even when the result is false. The length check here is what bounds
    // the payload a reader will go on to collect.
    return h.magic == kMagic && h.length <= kMaxLength;
}

void headerEncode(std::string &out, uint32_t kind, uint32_t subKind, uint32_t flags,
                  uint64_t length)
{
    putU32(out, kMagic);
    putU32(out, kind);
    putU32(out, subKind);
    putU32(out, flags);
    putU64(out, length);
}

bool Reader::take(void *to, size_t n)
{
    // The test compares n with what is left instead of moving p first, so a huge n cannot overflow
    // the pointer. A failed take does not advance, but zeroes the target so that callers never see
    // stale bytes.
    if (!ok || n > left) {
        ok = false;
        if (to != NULL)
            memset(to, 0, n);
        return false;
    }
    if (to != NULL)
        memcpy(to, p, n);
    p += n;
    left -= n;
    return true;
}

uint8_t Reader::u8()
{
    uint8_t v = 0;
    take(&v, 1);
    return v;
}

uint32_t Reader::u32()
{
    unsigned char b[4];
    return take(b, 4) ? le32(b) : 0;
}

uint64_t Reader::u64()
{
    unsigned char b[8];
    return take(b, 8) ? le64(b) : 0;
}

double Reader::f64()
{
    uint64_t bits = u64();
    double d;
    // Copying the bits instead of converting the number keeps NaN patterns intact.
    memcpy(&d, &bits, sizeof d);
    return d;
}

char *Reader::text(const Allocator &a, uint64_t n)
{
    // This check comes before the allocation, so a false length costs no memory, and n + 1 cannot
    // wrap for a text that fits in the payload.
    if (!ok || n > left) {
        ok = false;
        return NULL;
    }
    char *t = static_cast<char *>(a.alloc(a.self, n + 1));
    if (t == NULL) {
        ok = false;
        return NULL;
    }
    take(t, n);
    // The terminator is not part of n. A text of 0 bytes becomes an empty string, not NULL, so
    // NULL here means failure.
    t[n] = 0;
    return t;
}

void putU8(std::string &out, uint8_t v) { out.push_back(static_cast<char>(v)); }

void putU32(std::string &out, uint32_t v)
{
    // Low byte first, whatever the host's own order: 300 goes out as 2c 01 00 00.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

void putU64(std::string &out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(v >> (8 * i)));
}

void putF64(std::string &out, double v)
{
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    putU64(out, bits);
}

void putText(std::string &out, const char *text, size_t n)
{
    putU64(out, n);
    // With n = 0 the pointer is not touched, so callers may pass NULL together with 0.
    if (n != 0)
        out.append(text, n);
}

bool putCell(std::string &out, const TevlValue *cell, int depth)
{
    static const TevlValue nil = {};
    // An empty slot is written as a zero-initialised cell rather than refused, so the positions of
    // the other cells do not shift.
    if (cell == NULL)
        cell = &nil;
    // The outermost cell has depth 0, so depths 0 to 63 pass. This also ends the recursion for a
    // list that contains itself.
    if (depth >= kMaxDepth)
        return false;
    const int fixed = scalarSize(cell->type);
    if (fixed < 0)
        return false;
    size_t nameLength = cell->name != NULL ? strlen(cell->name) : 0;
    // The name length has two bytes on the wire; a longer name is cut to 65535 bytes. cellSize
    // applies the same cut.
    if (nameLength > 0xffff)
        nameLength = 0xffff;
    putU8(out, static_cast<uint8_t>(cell->type));
    putU8(out, static_cast<uint8_t>(cell->type == TEVL_LIST ? cell->subKind : 0));
    out.push_back(static_cast<char>(nameLength));
    out.push_back(static_cast<char>(nameLength >> 8));
    putU32(out, 0);
    // The payload size is known only at the end, so zeros hold its place. An offset is kept, not a
    // pointer, because later appends may move the string's buffer.
    const size_t sizeAt = out.size();
    putU64(out, 0);
    if (nameLength != 0)
        out.append(cell->name, nameLength);
    const size_t start = out.size();
    switch (cell->type) {
    case TEVL_NIL:
        break;
    case TEVL_INT32:
        putU32(out, static_cast<uint32_t>(cell->payload.i32));
        break;
    case TEVL_BOOLEAN:
        putU8(out, cell->payload.b != 0);
        break;
    case TEVL_INT64: case TEVL_DOUBLE: case TEVL_DATES: case TEVL_TIME: case TEVL_DATETIME:
        // No conversion takes place: the 64 bits seen through i64 go out as they are, for doubles
        // and dates too.
        putU64(out, static_cast<uint64_t>(cell->payload.i64));
        break;
    case TEVL_STRING: case TEVL_TABLE: case TEVL_BLOB:
        // A negative length or a missing buffer is written as an empty payload.
        if (cell->length > 0 && cell->payload.bytes != NULL)
            out.append(static_cast<const char *>(cell->payload.bytes),
                       static_cast<size_t>(cell->length));
        break;
    case TEVL_LIST: {
        // The same rule as for bytes: without slots or with a negative length the list goes out
        // with count 0.
        const int64_t n = cell->length > 0 && cell->payload.slots != NULL ? cell->length : 0;
        putU32(out, static_cast<uint32_t>(n));
        for (int64_t i = 0; i < n; ++i)
            if (!putCell(out, cell->payload.slots[i], depth + 1))
                return false;
        break;
    }
    }
    // Counted from after the name, so neither header nor name is included. A list of one unnamed
    // INT32 has 4 + 20 = 24 here and takes 40 bytes in all.
    const uint64_t size = out.size() - start;
    for (int i = 0; i < 8; ++i)
        out[sizeAt + i] = static_cast<char>(size >> (8 * i));
    return true;
}

TevlValue *getCell(Reader &r, const Allocator &a, int depth)
{
    // Without this limit a small payload of nested lists could drive the recursion as deep as its
    // bytes allow.
    if (depth >= kMaxDepth) {
        r.ok = false;
        return NULL;
    }
    const uint32_t type = r.u8();
    const uint32_t subKind = r.u8();
    const uint32_t nameLength = r.u8() | uint32_t(r.u8()) << 8;
    r.u32();
    const uint64_t size = r.u64();
    if (!r.ok || size > r.left)
        return r.ok = false, nullptr;
    const int fixed = scalarSize(type);
    // Fixed types must state exactly their size, and NIL must state 0; for strings, byte kinds and
    // lists any size that fits is accepted at this point.
    if (fixed < 0 || (fixed > 0 && size != static_cast<uint64_t>(fixed)) ||
        (type == TEVL_NIL && size != 0))
        return r.ok = false, nullptr;
    auto *cell = static_cast<TevlValue *>(a.alloc(a.self, sizeof(TevlValue)));
    if (cell == NULL)
        return r.ok = false, nullptr;
    cell->type = type;
    if (nameLength != 0 && (cell->name = r.text(a, nameLength)) == NULL)
        return r.ok = false, nullptr;
    // Checked a second time because the name has been taken from the same bytes since the first
    // check.
    if (size > r.left)
        return r.ok = false, nullptr;
    // The payload gets a reader of its own, so damage inside it cannot read into the next cell.
    // The outer reader steps over it at once and is then already at that next cell.
    Reader body{r.p, static_cast<size_t>(size)};
    r.take(NULL, static_cast<size_t>(size));
    switch (type) {
    case TEVL_INT32:
        cell->payload.i32 = static_cast<int32_t>(body.u32());
        break;
    case TEVL_BOOLEAN:
        cell->payload.b = body.u8() != 0;
        break;
    case TEVL_INT64: case TEVL_DOUBLE: case TEVL_DATES: case TEVL_TIME: case TEVL_DATETIME:
        cell->payload.i64 = static_cast<int64_t>(body.u64());
        break;
    case TEVL_STRING: case TEVL_TABLE: case TEVL_BLOB:
        // The copy has one zero byte more than length says, so a string can be used as C text
        // while length stays the wire size.
        cell->payload.text = body.text(a, size);
        cell->length = static_cast<int64_t>(size);
        break;
    case TEVL_LIST: {
        const uint32_t n = body.u32();
        /* every element takes at least 16 bytes */
        if (!body.ok || n > body.left / 16)
            return r.ok = false, nullptr;
        cell->subKind = subKind;
        cell->length = n;
        cell->capacity = n;
        if (n != 0) {
            cell->payload.slots =
                static_cast<TevlValue **>(a.alloc(a.self, n * sizeof(TevlValue *)));
            if (cell->payload.slots == NULL)
                return r.ok = false, nullptr;
            // A damaged element clears body.ok, which ends the loop and makes the check at the end
            // reject the whole list.
            for (uint32_t i = 0; i < n && body.ok; ++i)
                cell->payload.slots[i] = getCell(body, a, depth + 1);
        }
        if (body.left != 0)
            body.ok = false;
        break;
    }
    default:
        break;
    }
    // Bytes left over are damage as well: a list whose elements end before its stated size is
    // refused.
    if (!body.ok || body.left != 0)
        return r.ok = false, nullptr;
    return cell;
}

TevlValue **getCells(Reader &r, const Allocator &a, uint64_t *count)
{
    const uint64_t n = r.u64();
    *count = 0;
    // The same bound as in a list: a cell is never shorter than its 16-byte header. It also keeps
    // the multiplication below from overflowing.
    if (!r.ok || n > r.left / 16) {
        r.ok = false;
        return NULL;
    }
    // One slot more than needed: an empty array still gets a block, so NULL can mean failure, and
    // with a zero-filling allocator the array ends in a NULL.
    auto **cells = static_cast<TevlValue **>(a.alloc(a.self, (n + 1) * sizeof(TevlValue *)));
    if (cells == NULL) {
        r.ok = false;
        return NULL;
    }
    for (uint64_t i = 0; i < n && r.ok; ++i)
        cells[i] = getCell(r, a);
    if (!r.ok)
        return NULL;
    *count = n;
    return cells;
}

namespace {

// Tests for the overflow before adding. Once a sum has reached UINT64_MAX it stays there, so an
// impossible size cannot wrap round to a small one.
uint64_t add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

} // namespace

// Must follow putCell's layout byte for byte. An INT32 named "ab" takes 16 + 2 + 4 = 22. What
// putCell would refuse, an unknown type or too deep a nesting, gives UINT64_MAX and so fails any
// comparison with the cap.
uint64_t cellSize(const TevlValue *cell, int depth)
{
    static const TevlValue nil = {};
    if (cell == NULL)
        cell = &nil;
    const int fixed = scalarSize(cell->type);
    if (depth >= kMaxDepth || fixed < 0)
        return UINT64_MAX;
    const size_t nameLength = cell->name != NULL ? strnlen(cell->name, 0xffff) : 0;
    uint64_t n = add(16, nameLength);
    switch (cell->type) {
    case TEVL_STRING: case TEVL_TABLE: case TEVL_BLOB:
        if (cell->length > 0 && cell->payload.bytes != NULL)
            n = add(n, static_cast<uint64_t>(cell->length));
        break;
    case TEVL_LIST:
        n = add(n, 4);
        // Stops as soon as the sum is saturated, since further elements cannot change it.
        for (int64_t i = 0; cell->payload.slots != NULL && i < cell->length && n != UINT64_MAX; ++i)
            n = add(n, cellSize(cell->payload.slots[i], depth + 1));
        break;
    default:
        n = add(n, static_cast<uint64_t>(fixed));
        break;
    }
    return n;
}

uint64_t actionSize(const char *tag, const char *name, int64_t count, TevlValue *const *params)
{
    // 24 is three u64 fields: the two text lengths and the parameter count. Tag "t" and name "run"
    // without parameters give 28.
    uint64_t n = add(24, add(tag != NULL ? strlen(tag) : 0, name != NULL ? strlen(name) : 0));
    for (int64_t i = 0; params != NULL && i < count && n != UINT64_MAX; ++i)
        n = add(n, cellSize(params[i]));
    return n;
}

uint64_t replySize(uint64_t count, TevlValue *const *parts)
{
    // Status, the zero word and the count: 4 + 4 + 8.
    uint64_t n = 16;
    for (uint64_t i = 0; parts != NULL && i < count && n != UINT64_MAX; ++i)
        n = add(n, cellSize(parts[i]));
    return n;
}

bool actionEncode(std::string &out, const char *tag, const char *name, int64_t count,
                  TevlValue *const *params)
{
    putText(out, tag, tag != NULL ? strlen(tag) : 0);
    putText(out, name, name != NULL ? strlen(name) : 0);
    const uint64_t n = count > 0 && params != NULL ? static_cast<uint64_t>(count) : 0;
    putU64(out, n);
    // On a false return the bytes written so far are still in out, so the caller has to discard
    // the string.
    for (uint64_t i = 0; i < n; ++i)
        if (!putCell(out, params[i]))
            return false;
    return true;
}

bool actionDecode(Reader &r, const Allocator &a, char **tag, TevlRequest *request)
{
    const uint64_t tagLength = r.u64();
    *tag = tagLength != 0 ? r.text(a, tagLength) : NULL;
    const uint64_t nameLength = r.u64();
    // Unlike an absent tag, which becomes NULL, an empty name becomes an empty string.
    request->name = r.text(a, nameLength);
    uint64_t count = 0;
    request->params = getCells(r, a, &count);
    request->count = static_cast<int64_t>(count);
    // The fields above are read without checks of their own; this one covers them all. Trailing
    // bytes make the payload invalid, and the request may be used only when the result is true.
    return r.ok && r.left == 0;
}

bool replyEncode(std::string &out, int32_t status, uint64_t count, TevlValue *const *parts)
{
    putU32(out, static_cast<uint32_t>(status));
    putU32(out, 0);
    // A NULL parts array counts as no parts, whatever count says.
    const uint64_t n = parts != NULL ? count : 0;
    putU64(out, n);
    for (uint64_t i = 0; i < n; ++i)
        if (!putCell(out, parts[i]))
            return false;
    return true;
}

bool replyDecode(Reader &r, const Allocator &a, int32_t *status, TevlValue ***parts,
                 uint64_t *count)
{
    *status = static_cast<int32_t>(r.u32());
    r.u32();
    *parts = getCells(r, a, count);
    // On failure status may already hold a value from a damaged payload, so it means nothing
    // unless the result is true.
    return r.ok && r.left == 0;
}

void responseEncode(std::string &out, const TevlServerResponse &resp)
{
    // The flag tells the decoder whether the disposition fields follow at all; without them the
    // result count comes next.
    putU8(out, resp.disposition != NULL);
    if (resp.disposition != NULL) {
        const TevlDisposition &d = *resp.disposition;
        putU32(out, static_cast<uint32_t>(d.severity));
        putU32(out, static_cast<uint32_t>(d.reason));
        putU32(out, d.statusNumber);
        putU32(out, 0);
        putText(out, d.message, d.message != NULL ? strlen(d.message) : 0);
    }
    putU64(out, resp.resultCount);
    for (uint64_t i = 0; i < resp.resultCount; ++i)
        putCell(out, resp.results[i]);
    putU64(out, resp.logCount);
    for (uint64_t i = 0; i < resp.logCount; ++i) {
        putU32(out, resp.logs[i].level);
        putU32(out, 0);
        const char *t = resp.logs[i].text;
        putText(out, t, t != NULL ? strlen(t) : 0);
    }
    static const TevlPerformance none = {};
    // The performance block has no flag of its own and the decoder always reads it, so a missing
    // one is written as zeros.
    const TevlPerformance &perf = resp.performance != NULL ? *resp.performance : none;
    for (double d : perf.times)
        putF64(out, d);
    for (int64_t n : perf.counts)
        putU64(out, static_cast<uint64_t>(n));
}

bool responseDecode(Reader &r, const Allocator &a, TevlServerResponse *resp)
{
    *resp = TevlServerResponse{};
    if (r.u8() != 0) {
        auto *d = static_cast<TevlDisposition *>(a.alloc(a.self, sizeof(TevlDisposition)));
        if (d == NULL)
            return false;
        d->severity = static_cast<int32_t>(r.u32());
        d->reason = static_cast<int32_t>(r.u32());
        d->statusNumber = r.u32();
        r.u32();
        d->message = r.text(a, r.u64());
        resp->disposition = d;
    }
    resp->results = getCells(r, a, &resp->resultCount);
    const uint64_t logs = r.u64();
    // A log line takes at least 16 bytes: level, zero word and text length, 4 + 4 + 8. That bounds
    // the allocation below by the bytes really there.
    if (!r.ok || logs > r.left / 16)
        return false;
    resp->logs = static_cast<TevlLogLine *>(a.alloc(a.self, (logs + 1) * sizeof(TevlLogLine)));
    if (resp->logs == NULL)
        return false;
    for (uint64_t i = 0; i < logs && r.ok; ++i) {
        resp->logs[i].level = r.u32();
        r.u32();
        resp->logs[i].text = r.text(a, r.u64());
    }
    resp->logCount = logs;
    auto *perf = static_cast<TevlPerformance *>(a.alloc(a.self, sizeof(TevlPerformance)));
    if (perf == NULL)
        return false;
    // Read in the order responseEncode writes them, times before counts; the array sizes in the
    // struct set the number of bytes, so changing them changes the wire.
    for (double &d : perf->times)
        d = r.f64();
    for (int64_t &n : perf->counts)
        n = static_cast<int64_t>(r.u64());
    resp->performance = perf;
    // Damage in the results, the log texts or the performance values comes out here at the latest.
    // Until this returns true, resp may be only partly filled.
    return r.ok && r.left == 0;
}

} // namespace xucalwire
