/*
 * headers.cc - header and method tables, caller header lists, the request
 * header writers and the response line readers.
 *
 * Wire forms read here (one line, line end already removed):
 *   status line  [anything] "HTTP/" major "." minor " " [white space]
 *                3 digits [white space reason]
 *   header line  [white space] name ":" [white space] value
 *   value list   token *( [white space] "," [white space] token )
 */
#include "headers.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "connection.h"
#include "gvtext.h"
#include "gvunicode.h"
#include "httpc.h"
#include "xum.h"

/* ------------------------------------------------------------- tables */

#define HTTPC_HROW(N, L, ID, CLS) {N, u"" N, u"" L, sizeof(N) - 1, ID, CLS, u"" N ":"}

// Rows are reached by index, so a row's id has to equal its position; headerTableSound stops the
// build otherwise. Ids from 47 on are appended after the entity group with mixed classes, so a
// class can't be told from an id range. A new name must also fit the length index below: at most
// 19 units, and at most seven names of one length.
constexpr HttpHeaderRow httpHeaderTable[HTTP_HEADER_COUNT] = {
    HTTPC_HROW("Cache-Control", "cache-control", 0, HTTP_HEADER_CLASS_GENERAL),
    HTTPC_HROW("Connection", "connection", 1, HTTP_HEADER_CLASS_GENERAL),
    HTTPC_HROW("Date", "date", 2, HTTP_HEADER_CLASS_GENERAL),
    HTTPC_HROW("Pragma", "pragma", 3, HTTP_HEADER_CLASS_GENERAL),
    HTTPC_HROW("Trailer", "trailer", 4, HTTP_HEADER_CLASS_GENERAL),
    HTTPC_HROW("Transfer-Encoding", "transfer-encoding", 5, HTTP_HEADER_CLASS_GENERAL),
    HTTPC_HROW("Upgrade", "upgrade", 6, HTTP_HEADER_CLASS_GENERAL),
    HTTPC_HROW("Via", "via", 7, HTTP_HEADER_CLASS_GENERAL),
    HTTPC_HROW("Warning", "warning", 8, HTTP_HEADER_CLASS_GENERAL),
    HTTPC_HROW("Accept", "accept", 9, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Accept-Charset", "accept-charset", 10, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Accept-Encoding", "accept-encoding", 11, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Accept-Language", "accept-language", 12, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Authorization", "authorization", 13, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Expect", "expect", 14, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("From", "from", 15, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Host", "host", 16, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("If-Match", "if-match", 17, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("If-Modified-Since", "if-modified-since", 18, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("If-None-Match", "if-none-match", 19, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("If-Range", "if-range", 20, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("If-Unmodified-Since", "if-unmodified-since", 21, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Max-Forwards", "max-forwards", 22, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Proxy-Authorization", "proxy-authorization", 23, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Range", "range", 24, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Referer", "referer", 25, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("TE", "te", 26, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("User-Agent", "user-agent", 27, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Accept-Ranges", "accept-ranges", 28, HTTP_HEADER_CLASS_RESPONSE),
    HTTPC_HROW("Age", "age", 29, HTTP_HEADER_CLASS_RESPONSE),
    HTTPC_HROW("ETag", "etag", 30, HTTP_HEADER_CLASS_RESPONSE),
    HTTPC_HROW("Location", "location", 31, HTTP_HEADER_CLASS_RESPONSE),
    HTTPC_HROW("Proxy-Authenticate", "proxy-authenticate", 32, HTTP_HEADER_CLASS_RESPONSE),
    HTTPC_HROW("Retry-After", "retry-after", 33, HTTP_HEADER_CLASS_RESPONSE),
    HTTPC_HROW("Server", "server", 34, HTTP_HEADER_CLASS_RESPONSE),
    HTTPC_HROW("Vary", "vary", 35, HTTP_HEADER_CLASS_RESPONSE),
    HTTPC_HROW("WWW-Authenticate", "www-authenticate", 36, HTTP_HEADER_CLASS_RESPONSE),
    HTTPC_HROW("Allow", "allow", 37, HTTP_HEADER_CLASS_ENTITY),
    HTTPC_HROW("Content-Encoding", "content-encoding", 38, HTTP_HEADER_CLASS_ENTITY),
    HTTPC_HROW("Content-Language", "content-language", 39, HTTP_HEADER_CLASS_ENTITY),
    HTTPC_HROW("Content-Length", "content-length", 40, HTTP_HEADER_CLASS_ENTITY),
    HTTPC_HROW("Content-Location", "content-location", 41, HTTP_HEADER_CLASS_ENTITY),
    HTTPC_HROW("Content-MD5", "content-md5", 42, HTTP_HEADER_CLASS_ENTITY),
    HTTPC_HROW("Content-Range", "content-range", 43, HTTP_HEADER_CLASS_ENTITY),
    HTTPC_HROW("Content-Type", "content-type", 44, HTTP_HEADER_CLASS_ENTITY),
    HTTPC_HROW("Expires", "expires", 45, HTTP_HEADER_CLASS_ENTITY),
    HTTPC_HROW("Last-Modified", "last-modified", 46, HTTP_HEADER_CLASS_ENTITY),
    HTTPC_HROW("Accept-Datetime", "accept-datetime", 47, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Content-Disposition", "content-disposition", 48, HTTP_HEADER_CLASS_RESPONSE),
    HTTPC_HROW("Cookie", "cookie", 49, HTTP_HEADER_CLASS_REQUEST),
    HTTPC_HROW("Set-Cookie", "set-cookie", 50, HTTP_HEADER_CLASS_RESPONSE),
    HTTPC_HROW("Proxy-Connection", "proxy-connection", 51, HTTP_HEADER_CLASS_RESPONSE),
    HTTPC_HROW("Keep-Alive", "keep-alive", 52, HTTP_HEADER_CLASS_RESPONSE),
};

#undef HTTPC_HROW

// Each form of the name and its length come from the one literal N, so they can't drift apart.
// sizeof counts the closing NUL, hence the minus one.
#define HTTPC_MROW(N, CODE, REQ, RESP) {N, N, u"" N, sizeof(N) - 1, CODE, REQ, RESP, {0, 0}}

// Indexed by method code, as httpMethodRow does; a new method goes at the end with the next code,
// together with a larger HTTP_METHOD_COUNT.
constexpr HttpMethodRow httpMethodTable[HTTP_METHOD_COUNT] = {
    HTTPC_MROW("OPTIONS", 0, 0, 1),   HTTPC_MROW("GET", 1, 0, 1),
    HTTPC_MROW("HEAD", 2, 0, 0),      HTTPC_MROW("POST", 3, 1, 1),
    HTTPC_MROW("PUT", 4, 1, 1),       HTTPC_MROW("DELETE", 5, 1, 1),
    HTTPC_MROW("TRACE", 6, 0, 0),     HTTPC_MROW("CONNECT", 7, 0, 1),
    HTTPC_MROW("COPY", 8, 0, 1),      HTTPC_MROW("LOCK", 9, 1, 1),
    HTTPC_MROW("MKCOL", 10, 0, 1),    HTTPC_MROW("MOVE", 11, 0, 1),
    HTTPC_MROW("PROPFIND", 12, 1, 1), HTTPC_MROW("PROPPATCH", 13, 1, 1),
    HTTPC_MROW("SEARCH", 14, 1, 1),   HTTPC_MROW("UNLOCK", 15, 0, 1),
    HTTPC_MROW("PATCH", 16, 1, 1),
};

// Its code 17 is the first one past the table, whose codes run from 0 to 16.
constexpr HttpMethodRow httpMethodUnknownRow = HTTPC_MROW("UNKNOWN", 17, 0, 0);

#undef HTTPC_MROW

namespace {

// Stands in for ids outside the table, so users of httpHeaderRow can read name and length without
// a null test. The 9 is the length of "<unknown>" and is written by hand.
const HttpHeaderRow kUnknownHeader = {"<unknown>", u"<unknown>", u"<unknown>", 9,
                                      HTTP_HEADER_UNKNOWN, 0, u"<unknown>:"};

// A plain loop that can run in a constant expression, as the static_asserts below require.
constexpr size_t units(const XUChar *s)
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

/* The table's invariants, checked where the table is written. */
constexpr bool headerTableSound()
{
    for (int i = 0; i < HTTP_HEADER_COUNT; ++i) {
        const HttpHeaderRow &r = httpHeaderTable[i];
        // The length tests come first, so that colonName[r.length] and the unit loop below stay
        // inside the literals.
        if (r.id != i || units(r.name) != r.length || units(r.lowerName) != r.length ||
            units(r.colonName) != r.length + 1 || r.colonName[r.length] != u':')
            return false;
        // Rebuilds the lower-case form unit by unit, for example 'T' (84) + 32 = 't' (116).
        // httpCaseEqLower folds only its first argument, so a capital left in lowerName would make
        // that header impossible to find.
        for (uint64_t k = 0; k < r.length; ++k) {
            XUChar c = r.name[k];
            XUChar lower = (c >= u'A' && c <= u'Z') ? XUChar(c + 32) : c;
            if (r.lowerName[k] != lower || r.colonName[k] != c || r.narrowName[k] != char(c))
                return false;
        }
    }
    return true;
}
static_assert(headerTableSound(), "header rows: id = index, names agree");

constexpr bool methodTableSound()
{
    for (int i = 0; i < HTTP_METHOD_COUNT; ++i) {
        if (httpMethodTable[i].code != uint32_t(i) ||
            units(httpMethodTable[i].name) != httpMethodTable[i].length)
            return false;
    }
    return true;
}
static_assert(methodTableSound(), "method rows: code = index");

// Not NUL-terminated, so it has to be passed with its count of 2.
const XUChar kCrLf[2] = {u'\r', u'\n'};
const XUChar kAuthorization[] = u"Authorization";
const XUChar kProxyAuthorization[] = u"Proxy-Authorization";
// This count and the next must match the literals above without their NUL; no static_assert ties
// them together.
constexpr uint64_t kAuthorizationUnits = 13;
constexpr uint64_t kProxyAuthorizationUnits = 19;

/* The rows of each name length, in table order (-1 ends a list). */
constexpr size_t kLongestName = 19;
// Eight slots hold at most seven names, because the last one has to stay -1 as the end mark.
constexpr size_t kRowsPerLength = 8;
using LengthIndex = std::array<std::array<int8_t, kRowsPerLength>, kLongestName + 1>;

// Sorts the table's ids into one list per name length at compile time. Length 4, for example, gets
// 2, 15, 16, 30, 35 (Date, From, Host, ETag, Vary) and then -1 in the remaining slots.
constexpr LengthIndex byLength()
{
    LengthIndex index{};
    // The fill has to come first: the search for a free slot below takes a negative entry as free,
    // while the zeros from the initializer would read as id 0.
    for (auto &rows : index)
        for (int8_t &id : rows)
            id = -1;
    for (int i = 0; i < HTTP_HEADER_COUNT; ++i) {
        auto &rows = index[httpHeaderTable[i].length];
        size_t k = 0;
        while (rows[k] >= 0)
            ++k;
        rows[k] = static_cast<int8_t>(i);
    }
    return index;
}

// Checks the two limits that byLength relies on. The name length is tested before it is used as an
// index, and the eighth name of one length already fails, which keeps an end mark in each list.
constexpr bool lengthIndexSound()
{
    size_t counts[kLongestName + 1] = {};
    for (int i = 0; i < HTTP_HEADER_COUNT; ++i) {
        uint64_t n = httpHeaderTable[i].length;
        if (n > kLongestName || ++counts[n] >= kRowsPerLength)
            return false;
    }
    return true;
}
static_assert(lengthIndexSound(), "every header name fits the length index, with an end mark");

constexpr LengthIndex kByLength = byLength();

} // namespace

// Returns 1 when text equals lower, ignoring the case of text. lower must already be in lower case
// and hold at least length units, since there is no check for its end. A length of 0 counts as
// equal.
extern "C" int httpCaseEqLower(const XUChar *text, uint64_t length, const XUChar *lower)
{
    for (uint64_t i = 0; i < length; ++i) {
        XUChar u = text[i];
        // Only ASCII is folded here. The first unit from 0x80 up hands the whole comparison, from
        // the start, to the library.
        if (u >= 0x80)
            return gvStrTCaseEq(text, length, lower, length) != 0;
        if (u >= u'A' && u <= u'Z')
            u = static_cast<XUChar>(u + 32);
        if (u != lower[i])
            return 0;
    }
    return 1;
}

// Never returns null: a negative or too large id gives the "<unknown>" row.
extern "C" const HttpHeaderRow *httpHeaderRow(int32_t id)
{
    if (id < 0 || id >= HTTP_HEADER_COUNT)
        return &kUnknownHeader;
    return &httpHeaderTable[id];
}

extern "C" const HttpMethodRow *httpMethodRow(uint32_t code)
{
    // The code is unsigned, so one comparison covers both ends; a negative number cast by a caller
    // becomes large and gives the unknown row.
    return code < HTTP_METHOD_COUNT ? &httpMethodTable[code] : &httpMethodUnknownRow;
}

/* -------------------------------------------------------- header list */

namespace {

// Declared ahead because listAdd, defined first, is built on it.
XUStatus listAddN(HeaderList *list, const XUChar *text, uint64_t length);

/* A pooled NUL-terminated copy of count units. */
XUChar *copyText(XUPoolh pool, const XUChar *text, uint64_t count)
{
    // Keeps (count + 1) * sizeof(XUChar) from wrapping around, which would allocate a block far
    // smaller than the copy that follows.
    if (count > (UINT64_MAX / 2) - 1)
        return nullptr;
    auto *copy = static_cast<XUChar *>(xumAlloc(pool, (count + 1) * sizeof(XUChar), 0));
    if (copy == nullptr)
        return nullptr;
    // listAddN lets a null text through when its length is 0, and memcpy must not be given a null
    // pointer even for no bytes.
    if (count > 0)
        memcpy(copy, text, count * sizeof(XUChar));
    copy[count] = 0;
    return copy;
}

/* Link a new node with a copy of the text after the last line. */
XUStatus appendLine(HeaderList *list, const XUChar *text, uint64_t length)
{
    auto *node = static_cast<HeaderLine *>(xumAlloc(list->pool, sizeof(HeaderLine), XU_MEM_ZERO));
    if (node == nullptr)
        return XU_NOMEM;
    // The node is linked only once its text exists. If the copy fails, the node goes back to the
    // pool and the list stays as it was.
    node->text = copyText(list->pool, text, length);
    if (node->text == nullptr) {
        xumRelease(list->pool, node);
        return XU_NOMEM;
    }
    node->length = length;
    // Walks the links themselves rather than the nodes, so an empty list needs no special case:
    // tail then still points at list->lines. Lines keep the order in which they were added, and
    // each add passes over the whole list.
    HeaderLine **tail = &list->lines;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = node;
    return XU_OK;
}

XUStatus listAdd(HeaderList *list, const XUChar *line)
{
    return listAddN(list, line, gvStrTLen(line));
}

XUStatus listAddN(HeaderList *list, const XUChar *text, uint64_t length)
{
    // A null text is accepted with length 0 and adds an empty line.
    if (list == nullptr || (text == nullptr && length > 0))
        return XU_ARGERROR;
    return appendLine(list, text, length);
}

XUStatus listAddV(HeaderList *list, const XUChar *format, va_list args)
{
    if (list == nullptr)
        return XU_ARGERROR;
    // The buffer belongs to the list and is used again for each formatted line. Without the clear,
    // the new line would start with the text of the previous one.
    httpcBufClear(list->formatBuffer);
    XUStatus st = httpcBufAppendV(list->formatBuffer, format, args);
    if (st != XU_OK)
        return st;
    // appendLine makes its own copy, so the next formatted add may overwrite the buffer.
    return appendLine(list, httpcBufText(list->formatBuffer),
                      httpcBufUnits(list->formatBuffer));
}

XUStatus listAddF(HeaderList *list, const XUChar *format, ...)
{
    va_list args;
    va_start(args, format);
    XUStatus st = listAddV(list, format, args);
    va_end(args);
    return st;
}

XUStatus listClear(HeaderList *list)
{
    if (list == nullptr)
        return XU_OK;
    HeaderLine *line = list->lines;
    // Detaches the chain before releasing it, so the list is already empty and can take new lines
    // afterwards. The format buffer is kept.
    list->lines = nullptr;
    while (line != nullptr) {
        // The link has to be read before the node that holds it is released.
        HeaderLine *next = line->next;
        if (line->text != nullptr)
            xumRelease(list->pool, line->text);
        xumRelease(list->pool, line);
        line = next;
    }
    return XU_OK;
}

XUStatus listDestroy(HeaderList *list)
{
    if (list == nullptr)
        return XU_OK;
    listClear(list);
    httpcBufDestroy(list->formatBuffer);
    // The pool handle lives inside the block that is about to be wiped, so it is saved first; the
    // lines and the buffer, which are also reached through the list, are released before that. The
    // memset clears the tag and the function pointers as well.
    XUPoolh pool = list->pool;
    memset(list, 0, sizeof *list);
    xumRelease(pool, list);
    return XU_OK;
}

} // namespace

extern "C" HeaderList *httpcHeaderListCreate(XUPoolh pool, XUJnlh jnl)
{
    HeaderList *list = nullptr;
    // A null pool skips the allocation and ends in the same branch as a failed one: XU_NOMEM goes
    // to the journal, if there is one, and null is returned.
    if (pool != nullptr)
        list = static_cast<HeaderList *>(xumAlloc(pool, sizeof(HeaderList), XU_MEM_ZERO));
    if (list != nullptr) {
        list->formatBuffer = httpcBufCreate(pool);
        // Takes back the half-built list, so the caller gets either a complete list or null.
        if (list->formatBuffer == nullptr) {
            xumRelease(pool, list);
            list = nullptr;
        }
    }
    if (list == nullptr) {
        if (jnl != nullptr)
            xuJnlMessage(jnl, XU_SEV_ERROR, XU_NOMEM);
        return nullptr;
    }
    list->generic.oven = XU_GENERIC_TAG;
    list->generic.name = nullptr;
    // Callers reach the list operations through these pointers; the functions themselves are local
    // to this file.
    list->headerListDestroy = listDestroy;
    list->headerListAdd = listAdd;
    list->headerListAddN = listAddN;
    list->headerListAddF = listAddF;
    list->headerListAddV = listAddV;
    list->headerListClear = listClear;
    list->pool = pool;
    return list;
}

extern "C" HeaderList *httpcCreateHeaderList(HttpcInstance *instance, XUJnlh jnl)
{
    // A null instance becomes a null pool, which httpcHeaderListCreate reports as XU_NOMEM.
    return httpcHeaderListCreate(instance != nullptr ? instance->pool : nullptr, jnl);
}

extern "C" XUStatus headerListCopy(HeaderList *list, const HeaderList *source)
{
    // Copying a list onto itself must stop here, because the clear below would empty the source
    // before it is read.
    if (list == nullptr || source == list)
        return XU_OK;
    listClear(list);
    // A null source therefore leaves the target empty.
    if (source == nullptr)
        return XU_OK;
    for (const HeaderLine *line = source->lines; line != nullptr; line = line->next)
        appendLine(list, line->text, gvStrTLen(line->text)); /* a line that fails is skipped */
    return XU_OK;
}

// Returns the first line for the header as a whole, name included. The pointer is to the list's
// own text and is valid until the list is cleared or destroyed.
extern "C" const XUChar *httpHeaderListFind(const HeaderList *list, int32_t id)
{
    if (list == nullptr)
        return nullptr;
    const HttpHeaderRow *row = httpHeaderRow(id);
    // The colon is part of the comparison, so a name can't match the start of a longer one. For
    // Accept, n is 7 and "Accept:" is compared with the first 7 units, which rules out
    // "Accept-Charset: x". The colon must directly follow the name.
    uint64_t n = row->length + 1;
    for (const HeaderLine *line = list->lines; line != nullptr; line = line->next) {
        if (line->text != nullptr && line->length >= n &&
            gvStrTCaseEq(line->text, n, row->colonName, n))
            return line->text;
    }
    return nullptr;
}

/* ------------------------------------------------------ pure writers */

namespace {

// Notes the buffer's present length in units. The writers call it before they append, so the
// offset is where the header's name begins. A null slot means that nobody wants the offset.
inline void markOffset(int64_t *slot, const HttpcBuffer *text)
{
    if (slot != nullptr)
        *slot = static_cast<int64_t>(httpcBufUnits(text));
}

inline bool startsWithIgnoringCase(const XUChar *text, uint64_t length, const XUChar *prefix,
                                   uint64_t prefixUnits)
{
    // The length test goes first, so that a short line is not compared beyond its end.
    return length >= prefixUnits && gvStrTCaseEq(text, prefixUnits, prefix, prefixUnits);
}

XUStatus appendLineEnd(HttpcBuffer *text) { return httpcBufAppendT(text, kCrLf, 2); }

/* The header's own forms are written without the formatter, with the text
 * it would give: a NUL-terminated text as it is, a number in decimal. */
struct Span {
    // Borrowed and counted: the text need not end in NUL, but it has to outlive the append.
    const XUChar *text;
    uint64_t units;
};

Span spanOf(const XUChar *t) { return Span{t, gvStrTLen(t)}; }

/* The decimal digits of value, written at the end of room. */
Span decimal(XUChar (&room)[24], int64_t value)
{
    // Digits come out lowest first, so the room is filled from the back. For 17, '7' goes to index
    // 23 and '1' to index 22, and the span is room + 22 with 2 units. An int64_t needs at most 19
    // digits and a sign, so 24 is enough. The result points into room.
    size_t n = 24;
    // Negates in unsigned arithmetic, since -INT64_MIN would overflow as a signed value.
    uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // The test at the end makes the value 0 come out as "0" and not as an empty text.
    do {
        room[--n] = static_cast<XUChar>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0)
        room[--n] = u'-';
    return Span{room + n, 24 - n};
}

XUStatus appendSpans(HttpcBuffer *text, std::initializer_list<Span> spans)
{
    // Stops at the first failure; spans appended before it are not taken back here.
    for (const Span &p : spans) {
        XUStatus st = httpcBufAppendT(text, p.text, p.units);
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

/* A format that is one text ("%s") or holds no directive at all. */
bool isTextFormat(const XUChar *format)
{
    // The tests run left to right and stop at the first mismatch, so an empty or one-unit format
    // is not read beyond its NUL.
    return format[0] == u'%' && format[1] == u's' && format[2] == 0;
}

bool isPlainFormat(const XUChar *format, uint64_t *units)
{
    // The length is handed out as well, so that the caller can append the format without measuring
    // it again. Any '%' gives false, even an escaped "%%", which only the formatter can turn into
    // one sign.
    uint64_t n = gvStrTLen(format);
    *units = n;
    return gvStrTChr(format, static_cast<XUStrSize>(n), u'%') < 0;
}

} // namespace

extern "C" XUStatus httpWriteRequestLine(HttpcBuffer *text, const XUChar *method,
                                         const XUChar *target, int16_t versionMajor,
                                         int16_t versionMinor)
{
    if (text == nullptr || method == nullptr || target == nullptr)
        return XU_ARGERROR;
    // The spans for the version point into these two arrays, so they must live until appendSpans
    // returns. Method GET, target /a and version 1, 1 give "GET /a HTTP/1.1" and the line end.
    XUChar major[24], minor[24];
    return appendSpans(text, {spanOf(method), {u" ", 1}, spanOf(target), {u" HTTP/", 6},
                              decimal(major, versionMajor), {u".", 1},
                              decimal(minor, versionMinor), {kCrLf, 2}});
}

extern "C" XUStatus httpWriteKnownHeaderV(HttpcBuffer *text, HttpAuthOffsets offsets, int32_t id,
                                          const XUChar *format, va_list args)
{
    if (text == nullptr)
        return XU_ARGERROR;
    // Has to run before the name is appended, or the offset would point behind the header's start.
    if (id == HTTP_HEADER_AUTHORIZATION)
        markOffset(offsets.host, text);
    else if (id == HTTP_HEADER_PROXY_AUTHORIZATION)
        markOffset(offsets.proxy, text);
    // An id outside the table still writes a line, named "<unknown>".
    const HttpHeaderRow *row = httpHeaderRow(id);
    XUStatus st = appendSpans(text, {{row->name, row->length}, {u": ", 2}});
    uint64_t units = 0;
    if (st != XU_OK || format == nullptr) {
        /* nothing more: an empty value */
    } else if (isTextFormat(format)) {
        // The value is read from a copy of the argument list. If it is null, args is still at its
        // first argument and the formatter can deal with the null itself.
        va_list copy;
        va_copy(copy, args);
        const XUChar *value = va_arg(copy, const XUChar *);
        va_end(copy);
        st = value != nullptr ? appendSpans(text, {spanOf(value)})
                              : httpcBufAppendV(text, format, args);
    } else if (isPlainFormat(format, &units)) {
        st = httpcBufAppendT(text, format, units);
    } else {
        st = httpcBufAppendV(text, format, args);
    }
    // The line end follows only a complete value.
    if (st == XU_OK)
        st = appendLineEnd(text);
    return st;
}

extern "C" XUStatus httpWriteHeaderPair(HttpcBuffer *text, HttpAuthOffsets offsets,
                                        const XUChar *name, const XUChar *value)
{
    if (text == nullptr || name == nullptr)
        return XU_ARGERROR;
    // A null value is written as an empty one, while a null name is refused above.
    if (value == nullptr)
        value = u"";
    uint64_t n = gvStrTLen(name);
    // Compares the whole name, ignoring case, so "authorization" is marked too. The mark is set
    // before anything is appended.
    if (gvStrTCaseEq(name, n, kAuthorization, kAuthorizationUnits))
        markOffset(offsets.host, text);
    else if (gvStrTCaseEq(name, n, kProxyAuthorization, kProxyAuthorizationUnits))
        markOffset(offsets.proxy, text);
    return appendSpans(text, {{name, n}, {u": ", 2}, spanOf(value), {kCrLf, 2}});
}

extern "C" XUStatus httpWriteHeaderLine(HttpcBuffer *text, HttpAuthOffsets offsets,
                                        const XUChar *line)
{
    if (text == nullptr)
        return XU_ARGERROR;
    uint64_t n = gvStrTLen(line);
    // A caller's line is one text, so only its start is compared. The line then goes out
    // unchanged, with a line end added.
    if (startsWithIgnoringCase(line, n, kAuthorization, kAuthorizationUnits))
        markOffset(offsets.host, text);
    else if (startsWithIgnoringCase(line, n, kProxyAuthorization, kProxyAuthorizationUnits))
        markOffset(offsets.proxy, text);
    XUStatus st = httpcBufAppendT(text, line, n);
    if (st == XU_OK)
        st = appendLineEnd(text);
    return st;
}

/* ------------------------------------------------- writers on a client */

namespace {

// Without security data both slots stay null and the writers record nothing. Otherwise the offsets
// are stored directly in the client's host and proxy security entries.
HttpAuthOffsets clientOffsets(HttpClient *client)
{
    HttpAuthOffsets o{nullptr, nullptr};
    if (client->security != nullptr) {
        o.host = &client->security->host.headerOffset;
        o.proxy = &client->security->proxy.headerOffset;
    }
    return o;
}

// The shared entry test of the writers below: a missing client, session or buffer gives null,
// which each of them turns into XU_ARGERROR.
HttpcBuffer *headerText(HttpClient *client)
{
    return client != nullptr && client->session != nullptr ? client->session->headerText
                                                           : nullptr;
}

} // namespace

extern "C" XUStatus httpcAddRequestLine(HttpClient *client)
{
    HttpcBuffer *text = headerText(client);
    if (text == nullptr)
        return XU_ARGERROR;
    // Can't be null here, because headerText found its buffer through it.
    HttpcSession *s = client->session;
    const XUChar *target;
    // Tested first, since the proxy condition below also holds while a tunnel is not yet
    // established. Once it is, or when there is no proxy, the request names just the path.
    if (s->tunnelConnect)
        target = s->hostPort; /* the proxy CONNECT names host and port */
    else if (client->conn != nullptr && client->conn->proxyHost != nullptr &&
             !client->conn->tunnelEstablished)
        target = s->requestUrl; /* a plain proxy wants the absolute form */
    else
        target = s->requestPath;
    // A method name set on the session wins over the code. A code outside the table would be
    // written as "UNKNOWN".
    const XUChar *method =
        s->methodName != nullptr ? s->methodName : httpMethodRow(uint32_t(s->methodCode))->name;
    return httpWriteRequestLine(text, method, target, s->versionMajor, s->versionMinor);
}

extern "C" XUStatus httpcAddKnownHeader(HttpClient *client, int32_t id, const XUChar *format,
                                        ...)
{
    HttpcBuffer *text = headerText(client);
    if (text == nullptr)
        return XU_ARGERROR;
    va_list args;
    va_start(args, format);
    XUStatus st = httpWriteKnownHeaderV(text, clientOffsets(client), id, format, args);
    va_end(args);
    return st;
}

extern "C" XUStatus httpcAddHeaderPair(HttpClient *client, const XUChar *name,
                                       const XUChar *value)
{
    HttpcBuffer *text = headerText(client);
    if (text == nullptr)
        return XU_ARGERROR;
    return httpWriteHeaderPair(text, clientOffsets(client), name, value);
}

extern "C" XUStatus httpcAddHeaderLine(HttpClient *client, const XUChar *line)
{
    HttpcBuffer *text = headerText(client);
    if (text == nullptr)
        return XU_ARGERROR;
    return httpWriteHeaderLine(text, clientOffsets(client), line);
}

extern "C" const XUChar *httpcFindKnownHeader(HttpClient *client, int32_t id)
{
    if (client == nullptr || client->options == nullptr)
        return nullptr;
    // Looks in the header list of the client's options, not in the request text written so far,
    // and returns the whole line rather than the value.
    return httpHeaderListFind(client->options->headerList, id);
}

/* ----------------------------------------------------------- readers */

extern "C" int httpSecretHeader(int32_t id)
{
    // These headers carry credentials, authentication challenges or cookies. Other ids, the
    // unknown one included, give 0.
    switch (id) {
    case HTTP_HEADER_AUTHORIZATION:
    case HTTP_HEADER_PROXY_AUTHORIZATION:
    case HTTP_HEADER_WWW_AUTHENTICATE:
    case HTTP_HEADER_PROXY_AUTHENTICATE:
    case HTTP_HEADER_COOKIE:
    case HTTP_HEADER_SET_COOKIE:
        return 1;
    default:
        return 0;
    }
}

extern "C" int httpSecretHeaderLine(const XUChar *line, uint64_t length)
{
    const XUChar *name = nullptr, *value = nullptr;
    int64_t nameUnits = 0, valueUnits = 0;
    // A line that can't be split, such as one without a colon, counts as not secret.
    if (line == nullptr ||
        httpSplitHeader(line, static_cast<int64_t>(length), &name, &nameUnits, &value,
                        &valueUnits) != XU_OK)
        return 0;
    // httpSplitHeader leaves blanks before the colon in the name. In "Cookie : a" the name has 7
    // units; trimmed to 6 it is found as Cookie, where the untrimmed length would miss it.
    uint64_t n = gvStrTRTrim(name, static_cast<uint64_t>(nameUnits));
    return httpSecretHeader(httpHeaderLookup(name, n));
}

extern "C" int32_t httpHeaderLookup(const XUChar *name, uint64_t length)
{
    // The index has 20 lists, for lengths 0 to 19, so longer names are unknown without any
    // comparison.
    if (name == nullptr || length == 0 || length >= kByLength.size())
        return HTTP_HEADER_UNKNOWN;
    // Only names of the same length are compared. "HOST" has 4 units and is tested against date,
    // from and host, which gives id 16.
    for (int8_t id : kByLength[length]) {
        if (id < 0)
            break;
        if (httpCaseEqLower(name, length, httpHeaderTable[id].lowerName))
            return id;
    }
    return HTTP_HEADER_UNKNOWN;
}

// Splits at the first colon without copying: name and value point into line and are not
// NUL-terminated. White space before the name and before the value is skipped, but what trails
// either of them is kept. Any result pointer may be null, and none is written on failure.
extern "C" XUStatus httpSplitHeader(const XUChar *line, int64_t length, const XUChar **name,
                                    int64_t *nameLength, const XUChar **value,
                                    int64_t *valueLength)
{
    if (line == nullptr || length <= 0)
        return HTTPC_BAD_HEADER_LINE;
    while (length > 0 && gvIsSpaceT(*line)) {
        ++line;
        --length;
    }
    // Later colons belong to the value: " Host: a:80" gives the name "Host" and the value "a:80",
    // 4 units each. A colon in first place gives an empty name.
    XUStrSize colon = gvStrTChr(line, length, u':');
    if (colon < 0)
        return HTTPC_BAD_HEADER_LINE;
    const XUChar *v = line + colon + 1;
    int64_t rest = length - colon - 1;
    while (rest > 0 && gvIsSpaceT(*v)) {
        ++v;
        --rest;
    }
    if (name != nullptr)
        *name = line;
    if (nameLength != nullptr)
        *nameLength = colon;
    if (value != nullptr)
        *value = v;
    if (valueLength != nullptr)
        *valueLength = rest;
    return XU_OK;
}

// Moves pos through the line field by field. For "HTTP/1.1 200 OK" it stands at 5 for the major
// number, 7 for the minor, 9 for the status and 13 for the reason, which has 2 units. Results are
// stored as they are read, so a failure may leave major and minor already changed.
extern "C" XUStatus httpParseStatusLine(const XUChar *line, uint64_t length, int32_t *major,
                                        int32_t *minor, int32_t *status, const XUChar **reason,
                                        int64_t *reasonLength)
{
    static const XUChar kMarker[] = u"HTTP/";
    if (line == nullptr || length > uint64_t(INT64_MAX))
        return HTTPC_BAD_STATUS_LINE;
    const int64_t n = static_cast<int64_t>(length);
    // The marker may stand anywhere, so text in front of it is passed over.
    XUStrSize at = xuzsndx(line, n, kMarker, 5);
    if (at < 0)
        return HTTPC_BAD_STATUS_LINE;
    int64_t pos = at + 5;

    /* Each number must fill its field: "1x.1" or "1.1x" is not a version. */
    auto number = [&](int64_t from, int64_t count, int32_t *out) -> XUStatus {
        size_t consumed = 0;
        int64_t v = 0;
        XUStatus st = httpTextToInt(line + from, static_cast<size_t>(count), 1, &consumed, &v);
        if (st != XU_OK)
            return st;
        // The upper bound makes the cast to 32 bits below lossless.
        if (int64_t(consumed) != count || v < 0 || v > INT32_MAX)
            return HTTPC_BAD_STATUS_LINE;
        if (out != nullptr)
            *out = static_cast<int32_t>(v);
        return XU_OK;
    };

    XUStrSize dot = gvStrTChr(line + pos, n - pos, u'.');
    if (dot < 0)
        return HTTPC_BAD_STATUS_LINE;
    XUStatus st = number(pos, dot, major);
    if (st != XU_OK)
        return st;
    pos += dot + 1;
    // A space has to end the minor number, so a line that stops after the version is refused.
    // Further white space is skipped below.
    XUStrSize blank = gvStrTChr(line + pos, n - pos, u' ');
    if (blank < 0)
        return HTTPC_BAD_STATUS_LINE;
    st = number(pos, blank, minor);
    if (st != XU_OK)
        return st;
    pos += blank + 1;
    while (pos < n && gvIsSpaceT(line[pos]))
        ++pos;
    // Three units must be left before the digit loop reads them.
    if (pos >= n || n - pos < 3)
        return HTTPC_BAD_STATUS_LINE;
    /* Exactly three digits: "2000" or "20x" is not a status. */
    for (int k = 0; k < 3; ++k) {
        if (line[pos + k] < u'0' || line[pos + k] > u'9')
            return HTTPC_BAD_STATUS_LINE;
    }
    if (pos + 3 < n && !gvIsSpaceT(line[pos + 3]))
        return HTTPC_BAD_STATUS_LINE;
    st = number(pos, 3, status);
    if (st != XU_OK)
        return st;
    pos += 3;
    while (pos < n && gvIsSpaceT(line[pos]))
        ++pos;
    // With no reason text this points at the line's end and the length is 0; that is not an error.
    if (reason != nullptr)
        *reason = line + pos;
    if (reasonLength != nullptr)
        *reasonLength = n - pos;
    return XU_OK;
}

// Steps through a comma-separated list without changing it. The first call needs *tokenLength 0;
// later calls pass the returned pointer and both counts back untouched. "gzip, br" with 8
// remaining gives "gzip" (4, still 8 remaining), then "br" (2, with 2 remaining), then null with
// both counts 0.
extern "C" const XUChar *httpNextToken(const XUChar *text, int64_t *remaining,
                                       uint64_t *tokenLength)
{
    if (remaining == nullptr || tokenLength == nullptr)
        return nullptr;
    int64_t left = *remaining;
    const XUChar *p = text;
    uint64_t previous = *tokenLength;
    if (p != nullptr && left > 0 && previous > 0) {
        // Steps over the previous token, but never by more than what is left.
        uint64_t step = previous < uint64_t(left) ? previous : uint64_t(left);
        p += step;
        left -= static_cast<int64_t>(step);
    }
    if (p == nullptr || left <= 0) {
        *remaining = left;
        *tokenLength = 0;
        return nullptr;
    }
    // Commas and blanks are skipped together, so empty elements vanish: "a,,b" gives just a and b.
    while (left > 0 && (*p == u',' || gvIsSpaceT(*p))) {
        ++p;
        --left;
    }
    XUStrSize comma = gvStrTChr(p, left, u',');
    uint64_t end = comma < 0 ? uint64_t(left) : uint64_t(comma);
    // Drops blanks between the token and its comma. *remaining counts from the token's start, not
    // from its end, because the next call steps over the token itself.
    uint64_t len = gvStrTRTrim(p, end);
    *remaining = left;
    *tokenLength = len;
    return len > 0 ? p : nullptr;
}

extern "C" const XUChar *httpFindDigits(const XUChar *text, uint64_t *count)
{
    if (count == nullptr)
        return nullptr;
    // count comes in as the text's length and goes out as the length of the digits. Clearing it at
    // once makes each later null return report 0.
    uint64_t n = *count;
    *count = 0;
    if (text == nullptr)
        return nullptr;
    for (uint64_t i = 0; i < n; ++i) {
        if (gvIsDigitT(text[i])) {
            // Only the first run of digits is taken: "max=120s" with count 8 returns text + 4 and
            // sets count to 3.
            uint64_t k = i;
            while (k < n && gvIsDigitT(text[k]))
                ++k;
            *count = k - i;
            return text + i;
        }
    }
    return nullptr;
}

extern "C" XUStatus httpTextToInt(const XUChar *text, size_t length, int number,
                                  size_t *consumed, int64_t *value)
{
    // The kernel pointer may be null; the short path below is then skipped and the library call
    // decides.
    XUNls *nls = xuKernel != nullptr ? xuKernel->nls : nullptr;
    /* 18 digits never pass 63 bits */
    if (text != nullptr && length > 0 && length <= 18 && nls != nullptr &&
        nls->nlsDefaultLocale(nls) != nullptr) {
        int64_t v = 0;
        size_t i = 0;
        while (i < length && text[i] >= u'0' && text[i] <= u'9')
            v = v * 10 + (text[i++] - u'0');
        // Results are stored only if each unit was a digit. Signs, blanks, "1x" or more than 18
        // units go to the library from the start, and only there does number matter, as it picks
        // the conversion.
        if (i == length) {
            *consumed = length;
            *value = v;
            return XU_OK;
        }
    }
    return number != 0 ? xuTextToNumber(text, length, 0, consumed, value)
                       : xuTextToInt(text, length, 0, consumed, value);
}
