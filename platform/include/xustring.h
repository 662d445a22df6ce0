/*
 * xustring.h - string objects of the "xustring" extension.
 *
 * An XUString is a reference-counted instance value (type "XUString") over
 * XUChar text; an XUNarrowString is the same record over bytes in a named
 * encoding (type "XUU8String" when the encoding is UTF-8, 20). Both keep a
 * zero unit (byte) after the last one of `stg`, and generated code reads and
 * writes their fields at the fixed offsets checked below.
 *
 * Ownership:
 *   - Records made by the creators come from the caller's pool; the last
 *     release (the header's release slot, stringDestroy) frees the text when
 *     `needsFree` is set, and the record.
 *   - A record set up with stringInitStatic lives in the caller's storage
 *     (`isStatic`): its last release frees only the text and leaves the
 *     record empty.
 *   - `needsFree` FALSE means the text is not the string's (constant text):
 *     the first change copies it into the string's pool. `allocSize` counts
 *     the units of an owned text block, the terminating unit included.
 *   - Byte blocks handed out (..., void **bytes, size_t *count) come from the
 *     given pool and belong to the caller; a zero byte follows them,
 *     uncounted.
 *
 * Texts handed in are given with an encoding: 25 (XUChar) and 20 (UTF-8)
 * natively, any other through the kernel's language service. Lengths count
 * the encoding's code units (XUChar units for 25 and 24, bytes for single-
 * and multi-byte encodings, 32-bit units for 26 and 27); -1 reads up to a
 * zero unit. A failing operation leaves its string and its outputs as they
 * were. Statuses of text conversion: XU_BADINPUT (0x803fe808) for input that
 * is not valid in its encoding (also when it ends inside a character) or
 * that the target encoding cannot represent, XU_UNDECODABLE (0x803fe813) for
 * an encoding that cannot be converted at all.
 */
#ifndef XUSTRING_H
#define XUSTRING_H

#include "xu.h"
#include "xuinstance.h"

#ifdef __cplusplus
extern "C" {
#endif

struct xustring_ext_S;
typedef struct xustring_ext_S XUStringExtension;
typedef struct xustring_ext_S *XUStringHandle;

/* Object type of the header (XUInstanceHdr.objectType). */
#define XU_OBJTYPE_STRING 3101u
#define XU_OBJTYPE_NARROW 3102u
#define XU_OBJTYPE_EVENT 3131u

#define XU_TYPE_NARROWSTRING "XUNarrowString"

typedef struct _XUString {
    XUInstanceHdr hdr;                 /* 0: release, isA, refCount, realDestroy */
    struct xustring_ext_S *extHandle;  /* 56 */
    uint8_t isStatic;                  /* 64: the record is the caller's (stringInitStatic) */
    uint8_t reserved1[7];
    XUChar *stg;                       /* 72: text, followed by a zero unit */
    XUStrSize len;                     /* 80: units */
    XUPoolh pool;                      /* 88: where the text (and record) come from */
    uint8_t needsFree;                 /* 96: stg is an owned block of the pool */
    uint8_t reserved2[7];
    long allocSize;                    /* 104: units of that block, terminator included */
    NLScei encoding;                   /* 112: always 25 */
    int32_t reserved3;
} XUString;

/* The same over bytes: stg holds `len` bytes in `encoding`, then a zero byte. */
typedef struct _XUNarrowString {
    XUInstanceHdr hdr;
    struct xustring_ext_S *extHandle;
    uint8_t isStatic;
    uint8_t reserved1[7];
    char *stg;
    XUStrSize len;                     /* bytes */
    XUPoolh pool;
    uint8_t needsFree;
    uint8_t reserved2[7];
    long allocSize;                    /* bytes, terminator included */
    NLScei encoding;
    int32_t reserved3;
} XUNarrowString;
typedef XUNarrowString XUU8String;

/* An instance value wrapping a kernel event (type "XUEventInstance"); its
 * last release destroys the event. */
typedef struct XUEventInstance {
    XUInstanceHdr hdr;
    XUEventh event;
    XUPoolh pool;
} XUEventInstance;

/*
 * Tokenizer over a string, set up by stringTokenizerInit. The source must
 * stay unchanged while the tokenizer is used. Each step copies the token's
 * text into `token` (a string of the caller, e.g. from stringInitStatic).
 *   nextToken: `delimiter` is a set of delimiter units; runs of them
 *     separate tokens and empty tokens are never produced.
 *   nextTokenLong: `delimiter` is one text; each occurrence ends a token
 *     (empty tokens between adjacent ones included); without one the rest
 *     of the text is the last token.
 *   Both return nonzero when a token was produced, 0 when no text was left
 *   (token emptied), or when the token could not be stored (`status` says).
 *   nextTokenAny: the text up to the earliest of count delimiter texts
 *     (the first listed wins a tie), which is consumed; returns its index,
 *     or -1 when none follows (the token is then the rest of the text).
 * `remaining` is nonzero while text is left after the position.
 */
typedef struct XUStringTokenizer XUStringTokenizer;
struct XUStringTokenizer {
    XUString *source;
    XUStrSize position;  /* next unit to read */
    int32_t remaining;
    XUStatus status;     /* of the last step */
    int (*nextToken)(XUStringTokenizer *tk, XUString *delimiter, XUString *token);
    int (*nextTokenLong)(XUStringTokenizer *tk, XUString *delimiter, XUString *token);
    int (*nextTokenAny)(XUStringTokenizer *tk, XUString **delimiters, int count, XUString *token);
};

/* Flags of the Base64 encoders. */
#define XU_B64_NOPAD 1     /* first flag: leave out the "=" padding */
#define XU_B64_LINES 1     /* second flag: a CR LF after every 76 characters */

/*
 * The extension instance: the extension header, its pool, then one slot per
 * operation. The offsets of the slots generated code calls are fixed.
 */
struct xustring_ext_S {
    XUExtHeader header;                                                  /* 0 */
    XUPoolh pool;                                                        /* 72 */
    /* count bytes in an encoding to a string. *string NULL: a new string
     * in pool; else that string's text is replaced. */
    XUStatus (*stringCreateEncoded)(XUExtensionh ext, XUString **string, XUPoolh pool,
                                    const void *bytes, size_t count, NLScei encoding); /* 80 */
    /* copy FALSE with length -1 keeps the caller's (terminated) text. */
    XUString *(*stringCreate)(XUExtensionh ext, XUPoolh pool, const XUChar *text, XUStrSize len,
                              XUBoolean copy);                           /* 88 */
    XUString *(*stringCreateSized)(XUExtensionh ext, XUPoolh pool, const XUChar *text,
                                   XUStrSize len, XUStrSize capacity);   /* 96 */
    XUStatus (*stringCreateObject)(XUExtensionh ext, XUString **out, XUPoolh pool,
                                   const XUChar *text, XUStrSize len);   /* 104 */
    XUString *(*stringClone)(XUExtensionh ext, XUPoolh pool, XUString *source);      /* 112 */
    /* From index to the end; NULL for an index outside 0..len. */
    XUString *(*stringSubstring)(XUExtensionh ext, XUPoolh pool, XUString *source,
                                 XUStrSize index);                       /* 120 */
    XUBoolean (*stringEndsWithText)(XUString *s, const XUChar *text, XUStrSize len);  /* 128 */
    XUStatus (*stringInsert)(XUString *s, XUStrSize index, XUString *other);          /* 136 */
    XUStatus (*stringTokenizerInit)(XUString *s, XUStringTokenizer *tk);              /* 144 */
    XUStatus (*stringDecode)(XUString *s, XUNarrowString **out, XUPoolh pool,
                             NLScei encoding);                           /* 152 */
    XUStatus (*stringDestroy)(XUString *s);                              /* 160 */
    XUStatus (*stringConcatText)(XUString *s, const void *text, XUStrSize len,
                                 NLScei encoding);                       /* 168 */
    XUStatus (*stringConcat)(XUString *s, XUString *other);              /* 176 */
    XUStatus (*stringCopyText)(XUString *s, const void *text, XUStrSize len,
                               NLScei encoding);                         /* 184 */
    XUStatus (*stringCopy)(XUString *s, XUString *other);                /* 192 */
    XUBoolean (*stringEqual)(XUString *s, XUString *other);              /* 200 */
    XUBoolean (*stringEqualText)(XUString *s, const void *text, XUStrSize len, NLScei encoding,
                                 XUStatus *status);                      /* 208 */
    XUBoolean (*stringCaseEqualText)(XUString *s, const void *text, XUStrSize len,
                                     NLScei encoding, XUStatus *status); /* 216 */
    XUBoolean (*stringStartsWith)(XUString *s, XUString *prefix);        /* 224 */
    XUBoolean (*stringStartsWithText)(XUString *s, const void *text, XUStrSize len,
                                      NLScei encoding, XUStatus *status); /* 232 */
    XUStatus (*stringTrim)(XUString *s);                                 /* 240 */
    XUStatus (*stringUrlDecode)(XUString *s);                            /* 248 */
    XUStatus (*stringUrlEncode)(XUString *s);                            /* 256 */
    XUStatus (*stringToUTF8Bytes)(XUString *s, XUPoolh pool, void **bytes, size_t *count); /* 264 */
    /* To the session encoding. */
    XUStatus (*stringToNarrow)(XUString *s, XUNarrowString **out, XUPoolh pool); /* 272 */
    /* XUChar text to a UTF-8 narrow string. */
    XUStatus (*narrowFromT)(XUExtensionh ext, XUNarrowString **out, XUPoolh pool,
                            const XUChar *text, XUStrSize len);          /* 280 */
    /* Over constant text, no copy: the record becomes the caller's static
     * string (NULL, 0: empty). */
    void (*stringInitStatic)(XUExtensionh ext, XUString *record, XUPoolh pool,
                             const XUChar *text, XUStrSize len);         /* 288 */
    /* index 0..len; XU_ARGERROR past the end. */
    XUStatus (*stringInsertText)(XUString *s, XUStrSize index, const void *text, XUStrSize len,
                                 NLScei encoding);                       /* 296 */
    /* A narrow string holding a copy of the bytes, of no particular
     * encoding (0); the two reserved arguments are 0. */
    XUNarrowString *(*narrowFromBytes)(XUPoolh pool, const void *bytes, size_t len, int r1,
                                       int r2, XUStatus *status);        /* 304 */
    /* Encoded narrow string in the source's pool; flags XU_B64_NOPAD, XU_B64_LINES. */
    XUStatus (*narrowBase64Encode)(XUNarrowString *n, XUNarrowString **out, XUBoolean noPad,
                                   XUBoolean lines);                     /* 312 */
    XUStatus (*narrowBase64URLEncode)(XUNarrowString *n, XUNarrowString **out,
                                      XUBoolean noPad, XUBoolean lines); /* 320 */
    XUStatus (*bytesBase64Encode)(XUExtensionh ext, const void *bytes, size_t count,
                                  XUPoolh pool, XUNarrowString **out, XUBoolean noPad,
                                  XUBoolean lines);                      /* 328 */
    XUStatus (*bytesBase64URLEncode)(XUExtensionh ext, const void *bytes, size_t count,
                                     XUPoolh pool, XUNarrowString **out, XUBoolean noPad,
                                     XUBoolean lines);                   /* 336 */
    /* Decoders accept text with or without padding and skip CR, LF, tab
     * and blank; anything else outside the alphabet is XU_BADINPUT. */
    XUStatus (*narrowBase64Decode)(XUNarrowString *n, XUPoolh pool, void **bytes,
                                   size_t *count);                       /* 344 */
    XUStatus (*narrowBase64URLDecode)(XUNarrowString *n, XUPoolh pool, void **bytes,
                                      size_t *count);                    /* 352 */
    XUStatus (*stringBase64Decode)(XUString *s, XUPoolh pool, void **bytes, size_t *count); /* 360 */
    /* A UTF-8 string over a copy of the bytes; NULL text: empty with room
     * for len bytes. flags: reserved (1). */
    XUU8String *(*u8StringCreate)(XUExtensionh ext, XUPoolh pool, const char *text, size_t len,
                                  int flags);                            /* 368 */
    XUU8String *(*u8StringCreateFromT)(XUExtensionh ext, XUPoolh pool, const XUChar *text,
                                       XUStrSize len);                   /* 376 */
    /* Appends text in encoding 20 (bytes copied as they are) or 25. */
    XUStatus (*u8StringConcatText)(XUU8String *s, const void *text, XUStrSize len,
                                   NLScei encoding);                     /* 384 */
    XUStatus (*u8StringDestroy)(XUU8String *s);                          /* 392 */
    /* On failure the event stays the caller's. */
    XUStatus (*eventInstanceCreate)(XUPoolh pool, XUEventh event, XUInstance **out); /* 400 */
    /* UTF-8 text to a new string; NULL for invalid text. */
    XUString *(*stringCreateFromUTF8)(XUExtensionh ext, XUPoolh pool, const char *text,
                                      XUStrSize len);                    /* 408 */
    /* First occurrence of other at or after start; -1 when none. */
    XUStrSize (*stringIndex)(XUString *s, XUString *other, XUStrSize start); /* 416 */
    XUBoolean (*stringCaseEqual)(XUString *s, XUString *other);          /* 424 */
    void *reserved[26];                                                  /* 432..639 */
};

/* Names other callers give the same operations. */
#define stringCreateFromBytes stringCreateEncoded
#define stringToBytes stringToUTF8Bytes
#define textToNarrow narrowFromT
#define stringDecodeBase64 stringBase64Decode

/* The XUChar-only prefix test. */
static inline XUBoolean stringStartsWithT(XUString *s, const XUChar *text, XUStrSize len)
{
    return s->extHandle->stringStartsWithText(s, text, len, NLSCEI_UTF16, NULL);
}

#define XUSTRING_SLOT(name_, off_) \
    XU_STATIC_ASSERT(offsetof(struct xustring_ext_S, name_) == (off_), #name_ " at " #off_)

XU_STATIC_ASSERT(sizeof(XUString) == 120, "_XUString is 120 bytes");
XU_STATIC_ASSERT(offsetof(XUString, extHandle) == 56, "extHandle at 56");
XU_STATIC_ASSERT(offsetof(XUString, isStatic) == 64, "isStatic at 64");
XU_STATIC_ASSERT(offsetof(XUString, stg) == 72, "stg at 72");
XU_STATIC_ASSERT(offsetof(XUString, len) == 80, "len at 80");
XU_STATIC_ASSERT(offsetof(XUString, pool) == 88, "pool at 88");
XU_STATIC_ASSERT(offsetof(XUString, needsFree) == 96, "needsFree at 96");
XU_STATIC_ASSERT(offsetof(XUString, allocSize) == 104, "allocSize at 104");
XU_STATIC_ASSERT(offsetof(XUString, encoding) == 112, "encoding at 112");
XU_STATIC_ASSERT(sizeof(((XUString *)0)->isStatic) == 1, "isStatic is 1 byte");
XU_STATIC_ASSERT(sizeof(((XUString *)0)->stg) == 8, "stg is 8 bytes");
XU_STATIC_ASSERT(sizeof(((XUString *)0)->len) == 8, "len is 8 bytes");
XU_STATIC_ASSERT(sizeof(((XUString *)0)->needsFree) == 1, "needsFree is 1 byte");
XU_STATIC_ASSERT(sizeof(((XUString *)0)->allocSize) == 8, "allocSize is 8 bytes");
XU_STATIC_ASSERT(sizeof(((XUString *)0)->encoding) == 4, "encoding is 4 bytes");
XU_STATIC_ASSERT(sizeof(XUNarrowString) == sizeof(XUString), "narrow strings share the layout");
XU_STATIC_ASSERT(offsetof(XUNarrowString, stg) == 72, "narrow stg at 72");
XU_STATIC_ASSERT(offsetof(XUNarrowString, len) == 80, "narrow len at 80");
XU_STATIC_ASSERT(offsetof(XUNarrowString, encoding) == 112, "narrow encoding at 112");

XU_STATIC_ASSERT(sizeof(struct xustring_ext_S) == 640, "xustring_ext_S is 640 bytes");
XU_STATIC_ASSERT(offsetof(struct xustring_ext_S, pool) == 72, "pool follows the header");
XUSTRING_SLOT(stringCreate, 88);
XUSTRING_SLOT(stringCreateSized, 96);
XUSTRING_SLOT(stringDecode, 152);
XUSTRING_SLOT(stringDestroy, 160);
XUSTRING_SLOT(stringConcatText, 168);
XUSTRING_SLOT(stringConcat, 176);
XUSTRING_SLOT(stringCopyText, 184);
XUSTRING_SLOT(stringCopy, 192);
XUSTRING_SLOT(stringEqual, 200);
XUSTRING_SLOT(stringEqualText, 208);
XUSTRING_SLOT(stringCaseEqualText, 216);
XUSTRING_SLOT(stringStartsWith, 224);
XUSTRING_SLOT(stringStartsWithText, 232);
XUSTRING_SLOT(stringInitStatic, 288);
XUSTRING_SLOT(stringInsertText, 296);

#ifdef __cplusplus
}
#endif

#endif /* XUSTRING_H */
