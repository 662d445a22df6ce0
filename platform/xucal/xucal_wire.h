/*
 * xucal_wire.h - the wire between a connection and the action server.
 *
 * A message is a 24-byte little-endian header {u32 magic, u32 kind,
 * u32 sub-kind, u32 flags, u64 length} and `length` payload bytes; a bad
 * magic or a length above 64 MiB fails the connection.
 *
 * A cell is {u8 type, u8 list sub-kind, u16 name bytes, u32 0, u64 payload
 * bytes, name, payload}: INT32 4 bytes, INT64 8, DOUBLE and the date kinds
 * 8 raw bytes (missing values survive), BOOLEAN 1, STRING UTF-8, TABLE and
 * BLOB their bytes, LIST a u32 count and the element cells, NIL nothing.
 *
 * Payloads by kind:
 *   1 hello (client): u64 n, session name. Answer kind 1 sub-kind 2:
 *     u64 36, the UUID text, i64 transport number.
 *   2 action (client; flag 0x10 asynchronous): u64 n, tag (n = 0: none),
 *     u64 n, name, u64 count, parameter cells.
 *   3 response (server, sub-kind 2; flags 0x100 results reset, 0x200 timed
 *     out, 0x400 canceled, 0x1000 no jobs at all): u8 disposition flag;
 *     with it i32 severity, i32 reason, u32 status number, u32 0, u64 n,
 *     message; then u64 count, result cells; u64 count, log lines
 *     {u32 level, u32 0, u64 n, text}; 4 doubles and 6 i64 of performance.
 *   4 control (client): u32 code, u32 count, argument cells. Code 18 (next
 *     job result) takes "job" (a job number, 0 for any) and may take
 *     "tags", the job names wanted; sub-kind 1 of code 21 cancels every
 *     job of the session and has no reply.
 *   2 sub-kind 4 (server, during an upload or addtable): the server asks
 *     for data; an action payload whose parameters may hold "status".
 *   5 reply (client, to a data request): i32 status, u32 0, u64 count,
 *     part cells. A reply without parts ends a file upload.
 *
 * The decoders never trust a length: every count and size is checked
 * against the bytes that are left, and lists nest at most 64 deep.
 */
#ifndef XUCAL_WIRE_H
#define XUCAL_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "xucal.h"

namespace xucalwire {

constexpr uint32_t kMagic = 0x4c414358u; /* "XCAL" */
constexpr uint64_t kMaxLength = 64ull << 20;
constexpr size_t kHeaderSize = 24;
constexpr int kMaxDepth = 64;

enum : uint32_t { KindHello = 1, KindAction = 2, KindResponse = 3, KindControl = 4, KindReply = 5 };
constexpr uint32_t kSubDataRequest = 4; /* kind 2 from the server */
constexpr uint32_t kFlagAsync = 0x10;
constexpr uint32_t kFlagNoJobs = 0x1000;

struct Header {
    uint32_t magic, kind, subKind, flags;
    uint64_t length;
};

/* Header bytes -> header; false for a bad magic or a length over the cap. */
bool headerDecode(const unsigned char bytes[kHeaderSize], Header &h);
void headerEncode(std::string &out, uint32_t kind, uint32_t subKind, uint32_t flags,
                  uint64_t length);

/* Where decoded cells and texts come from (zero-filled blocks). */
struct Allocator {
    void *(*alloc)(void *self, size_t size);
    void *self;
};
/* Zero-filled blocks of a kernel pool (self is the XUPoolh). */
void *poolAlloc(void *pool, size_t size);

/* Blocking socket transfers of exactly n bytes, for test peers and tools
 * (connections use xucal_link.h); false when the peer is gone or the
 * socket fails. */
bool readFull(int fd, void *to, size_t n);
bool writeFull(int fd, const void *from, size_t n);

/* A reader over payload bytes. */
struct Reader {
    const unsigned char *p;
    size_t left;
    bool ok = true;
    bool take(void *to, size_t n);
    uint8_t u8();
    uint32_t u32();
    uint64_t u64();
    double f64();
    /* n bytes as a NUL-terminated copy. */
    char *text(const Allocator &a, uint64_t n);
};

void putU8(std::string &out, uint8_t v);
void putU32(std::string &out, uint32_t v);
void putU64(std::string &out, uint64_t v);
void putF64(std::string &out, double v);
void putText(std::string &out, const char *text, size_t n); /* u64 n, bytes */

/* A cell and its elements; false for a type the wire does not carry. */
bool putCell(std::string &out, const TevlValue *cell, int depth = 0);
TevlValue *getCell(Reader &r, const Allocator &a, int depth = 0);
/* u64 count and cells; NULL (r.ok false) on damage. */
TevlValue **getCells(Reader &r, const Allocator &a, uint64_t *count);

/* Encoded sizes, saturating at UINT64_MAX (also for a cell the wire does
 * not carry): a caller checks a message against the cap before it builds
 * a byte of it. */
uint64_t cellSize(const TevlValue *cell, int depth = 0);
uint64_t actionSize(const char *tag, const char *name, int64_t count, TevlValue *const *params);
uint64_t replySize(uint64_t count, TevlValue *const *parts);

/* Request payloads. */
bool actionEncode(std::string &out, const char *tag, const char *name, int64_t count,
                  TevlValue *const *params);
bool actionDecode(Reader &r, const Allocator &a, char **tag, TevlRequest *request);
/* An action payload into a request made in the pool. */
XUStatus requestDecode(XUPoolh pool, const void *data, uint64_t length, TevlRequest **out);

/* Reply payloads (kind 5). */
bool replyEncode(std::string &out, int32_t status, uint64_t count, TevlValue *const *parts);
bool replyDecode(Reader &r, const Allocator &a, int32_t *status, TevlValue ***parts,
                 uint64_t *count);

/* Response payloads. */
void responseEncode(std::string &out, const TevlServerResponse &resp);
bool responseDecode(Reader &r, const Allocator &a, TevlServerResponse *resp);

} // namespace xucalwire

#endif /* XUCAL_WIRE_H */
