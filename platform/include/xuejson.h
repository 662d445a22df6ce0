/*
 * xuejson.h - the JSON extension "xuejson": a streaming parser that calls
 * back once per value.
 *
 * jsonParserCreate (ext, &options, 0, name) -> parser or NULL. The options
 * record names the callback record, which the caller owns and which must
 * outlive the parser; each callback gets the record's address first (so a
 * caller keeps its own state after the eight slots) and returns a status.
 * A status other than XU_OK ends the parse at once and is what jsonParse
 * returns; the error row and column then point at the value that failed.
 *
 * jsonParse (parser, text, bytes, last): text is UTF-8 (the options' input
 * encoding must be 20). With last 0 the bytes are kept and nothing is called
 * back; with last 1 the text so far is parsed whole and the callbacks run
 * inside this call. A parser may parse again; each parse starts afresh.
 *
 * What the callbacks see:
 *   - startArray, endArray, startObject, endObject, null;
 *   - boolean (low byte 1 or 0);
 *   - number (text, length, flags): the number's text as written; flags
 *     JSON_NUMBER_INTEGRAL when it has no fraction and no exponent and fits
 *     a signed 64-bit integer (a longer integer comes without the flag);
 *   - string (UTF-8, length, flags): the text with its escapes resolved, not
 *     NUL-terminated, valid until the callback returns; flags
 *     JSON_STRING_NAME for a member name.
 *
 * The text is RFC 8259 JSON with three options (flags of the record):
 *   JSON_OPT_BLANK_NULLS   an empty place where a value belongs reads as
 *                          null: "[1,,3]", "[1,]", "{"a":}";
 *   JSON_OPT_CONCAT        several documents follow each other ("{} []");
 *   JSON_OPT_COMMENTS      "//" to the end of the line and "/ * ... * /" are
 *                          blank space.
 * Strings must be valid UTF-8 without control characters; a "\u" escape of
 * half a surrogate pair must be followed by the other half. Nesting deeper
 * than JSON_MAX_DEPTH is refused.
 *
 * Failures of the text: JSON_ERR_SYNTAX, JSON_ERR_TRUNCATED (the text ends
 * inside a value, or holds none), JSON_ERR_DEPTH, JSON_ERR_UTF8. Rows and
 * columns count from 1; the column counts characters. Both are 0 after a
 * parse that succeeded.
 */
#ifndef XUEJSON_H
#define XUEJSON_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define JSON_ERR_SYNTAX ((XUStatus)0x8c7fc001)    /* not JSON */
#define JSON_ERR_TRUNCATED ((XUStatus)0x8c7fc002) /* ends inside a value */
#define JSON_ERR_DEPTH ((XUStatus)0x8c7fc003)     /* nested too deeply */
#define JSON_ERR_UTF8 ((XUStatus)0x8c7fc004)      /* a string is not UTF-8 */

#define JSON_MAX_DEPTH 512

#define JSON_OPT_BLANK_NULLS 0x100u
#define JSON_OPT_CONCAT 0x200u
#define JSON_OPT_COMMENTS 0x400u

#define JSON_NUMBER_INTEGRAL 0x1u
#define JSON_STRING_NAME 0x1u

/* The eight callbacks; a caller's record begins with them. */
typedef struct XUJsonCallbacks {
    XUStatus (*jsonStartArray)(void *record);
    XUStatus (*jsonEndArray)(void *record);
    XUStatus (*jsonStartObject)(void *record);
    XUStatus (*jsonEndObject)(void *record);
    XUStatus (*jsonNull)(void *record);
    XUStatus (*jsonBoolean)(void *record, int value);
    XUStatus (*jsonNumber)(void *record, const char *text, size_t length, uint32_t flags);
    XUStatus (*jsonString)(void *record, const char *text, size_t length, uint32_t flags);
} XUJsonCallbacks;
XU_STATIC_ASSERT(sizeof(XUJsonCallbacks) == 64, "eight callback slots");

/* Parser options: 56 bytes, zero but where stated. */
typedef struct XUJsonParserOptions {
    uint32_t inputEncoding;     /* 0: 20 (UTF-8) */
    uint32_t callbackEncoding;  /* 4: 20 (UTF-8) */
    uint32_t flags;             /* 8: JSON_OPT_* */
    uint32_t reserved12;
    uint64_t reserved16[2];
    XUJsonCallbacks *callbacks; /* 32: the caller's record */
    uint64_t reserved40[2];
} XUJsonParserOptions;
XU_STATIC_ASSERT(sizeof(XUJsonParserOptions) == 56, "options record is 56 bytes");
XU_STATIC_ASSERT(offsetof(XUJsonParserOptions, flags) == 8, "flags at 8");
XU_STATIC_ASSERT(offsetof(XUJsonParserOptions, callbacks) == 32, "callbacks at 32");

typedef struct XUJsonParser XUJsonParser;
struct XUJsonParser {
    XUGeneric generic; /* destroy */
    XUStatus (*jsonParse)(XUJsonParser *parser, const void *text, size_t bytes, int last);
    int (*jsonErrorRow)(XUJsonParser *parser);
    int (*jsonErrorColumn)(XUJsonParser *parser);
};

/*
 * Document form: a parser that builds the whole document, and reads of one
 * value by path.
 *
 * jsonDocParserCreate (ext, encoding 20, flags JSON_OPT_*, journal or NULL)
 *     -> parser or NULL (another encoding, or no memory).
 * jsonDocFeed (parser, bytes, count, last, &root): the bytes are kept until
 *     the call with last TRUE, which parses them all and reports the root
 *     (also when it is a scalar); calls with last FALSE leave *root alone.
 *     A parser parses one document: a feed after the last is XU_ARGERROR.
 *     The values belong to the parser and live until its destroy.
 * jsonDocGetText (parser, root, path, &text, &units): the value's text as
 *     XUChar, NUL-terminated, owned by the parser: a string's own text, a
 *     number as written, "true" or "false". XU_NOTFOUND when the path leads
 *     nowhere or to null; JSON_ERR_TYPE for an object or an array.
 * jsonDocGetInteger (parser, root, path, &value): an integral number that
 *     fits 64 bits; XU_NOTFOUND as above, JSON_ERR_TYPE for anything else.
 *     *value is written only on success.
 *
 * Paths are XUChar texts, NUL-terminated: "$" is the root, ".name" a member
 * and "[n]" an array item ("$.items[0].metadata.name"). A member name may
 * hold "." itself: at each object the longest run of dotted parts that
 * names a member is taken, so "$.data.job.yaml" reads the member "job.yaml"
 * of data when it has one. A malformed path is XU_ARGERROR.
 */
#define JSON_ERR_TYPE ((XUStatus)0x8c7fc005) /* the value is not of that kind */

typedef struct XUJsonValue XUJsonValue;
typedef struct XUJsonDocParser XUJsonDocParser;
struct XUJsonDocParser {
    XUGeneric generic; /* destroy */
};

typedef struct XUJsonExt XUJsonExt;
struct XUJsonExt {
    XUExtBase base;
    /* NULL for a NULL record, an encoding other than 20, no callbacks, or
     * no memory. */
    XUJsonParser *(*jsonParserCreate)(XUJsonExt *ext, const XUJsonParserOptions *options,
                                      int reserved, const char *name);
    /* the document form */
    XUJsonDocParser *(*jsonDocParserCreate)(XUJsonExt *ext, uint32_t encoding, uint32_t flags,
                                            XUJnlh journal);
    XUStatus (*jsonDocFeed)(XUJsonDocParser *parser, const void *bytes, size_t count,
                            XUBoolean last, XUJsonValue **root);
    XUStatus (*jsonDocGetText)(XUJsonDocParser *parser, XUJsonValue *root, const XUChar *path,
                               const XUChar **text, size_t *units);
    XUStatus (*jsonDocGetInteger)(XUJsonDocParser *parser, XUJsonValue *root,
                                  const XUChar *path, int64_t *value);
};
XU_STATIC_ASSERT(offsetof(XUJsonExt, jsonParserCreate) == 80, "slots follow the pool");

static inline XUJsonParser *jsonParserCreate(XUExtensionh ext, const XUJsonParserOptions *options,
                                             int reserved, const char *name)
{
    return ((XUJsonExt *)ext)->jsonParserCreate((XUJsonExt *)ext, options, reserved, name);
}
static inline XUStatus jsonParse(XUJsonParser *p, const void *text, size_t bytes, int last)
{
    return p->jsonParse(p, text, bytes, last);
}
static inline int jsonErrorRow(XUJsonParser *p) { return p->jsonErrorRow(p); }
static inline int jsonErrorColumn(XUJsonParser *p) { return p->jsonErrorColumn(p); }
static inline XUStatus jsonParserDestroy(XUJsonParser *p) { return p->generic.destroy(p); }
static inline XUStatus jsonDocParserDestroy(XUJsonDocParser *p) { return p->generic.destroy(p); }

#ifdef __cplusplus
}
#endif

#endif /* XUEJSON_H */
