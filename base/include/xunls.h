/*
 * xunls.h - the kernel's national-language service.
 *
 * Reached as kernel->nls (NULL when the host has none). It makes locales,
 * transcoders between encodings (NLScei numbers), transcoding pipelines,
 * number formatters, collators, and answers character-class and case
 * questions over UTF-16 units and code points.
 */
#ifndef XUNLS_H
#define XUNLS_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUNlsPipeline XUNlsPipeline;
typedef struct XUNlsNumberFormatter XUNlsNumberFormatter;
typedef struct XUNlsCollator XUNlsCollator;

/* General-category bits of nlsCharClass masks: bit n is category n in this
 * order: Lu Ll Lt Lm Lo Mn Mc Me Nd Nl No Zs Zl Zp Cc Cf Cs Co Cn Pd Ps Pe Pc
 * Po Sm Sc Sk So Pi Pf. */
enum {
    XU_GC_LU = 0, XU_GC_LL, XU_GC_LT, XU_GC_LM, XU_GC_LO, XU_GC_MN, XU_GC_MC, XU_GC_ME,
    XU_GC_ND, XU_GC_NL, XU_GC_NO, XU_GC_ZS, XU_GC_ZL, XU_GC_ZP, XU_GC_CC, XU_GC_CF,
    XU_GC_CS, XU_GC_CO, XU_GC_CN, XU_GC_PD, XU_GC_PS, XU_GC_PE, XU_GC_PC, XU_GC_PO,
    XU_GC_SM, XU_GC_SC, XU_GC_SK, XU_GC_SO, XU_GC_PI, XU_GC_PF
};

/* Case information of one code point: 32-bit fields, the 5th the upper-case
 * and the 6th the lower-case mapping (0 = none). */
typedef struct XUNlsCaseInfo {
    uint32_t codePoint;
    uint32_t category;
    uint32_t titleCase;
    uint32_t reserved;
    uint32_t upperCase;
    uint32_t lowerCase;
    uint32_t reserved2[2];
} XUNlsCaseInfo;

#define XU_NLS_CASE_LOWER 1
#define XU_NLS_CASE_UPPER 2

/* Caller-zeroed record of tcTranscode. After XU_OUTFULL, flag bit 2 (0x4)
 * says `needed` holds the output bytes the whole conversion needs. */
typedef struct XUTcInfo {
    uint32_t flags;
    uint32_t reserved;
    uint64_t needed;
    uint64_t consumed;
    uint64_t reserved2;
} XUTcInfo;
#define XU_TCINFO_NEEDED 0x4u

/* A converter from one encoding to another. Byte counts on both sides.
 * XU_OUTFULL (written holds what fit), XU_BADINPUT (replaced by U+FFFD),
 * XU_TRUNCINPUT (input ends inside a character), XU_UNDECODABLE. */
struct XUTranscoder {
    XUGeneric generic; /* destroy */
    XUStatus (*tcTranscode)(XUTranscoder *tc, const void *in, size_t inBytes, void *out,
                            size_t room, size_t *written, XUTcInfo *info);
    XUStatus (*tcMeasure)(XUTranscoder *tc, const void *in, size_t inBytes, size_t *needed);
    NLScei from;
    NLScei to;
};

/* Transcoding context of a pipeline (40 bytes). */
typedef struct XUNLS_TransContext {
    uint32_t flags;      /* 0x100: undecodable input met */
    uint32_t reserved;
    uint64_t consumed;   /* input bytes consumed */
    uint64_t reserved2[3];
} XUNLS_TransContext;
XU_STATIC_ASSERT(sizeof(XUNLS_TransContext) == 40, "transcoding context is 40 bytes");
#define XU_TC_UNDECODABLE 0x100u

/* A streaming converter: keeps a partial character between calls. */
struct XUNlsPipeline {
    XUGeneric generic; /* destroy = pipelineRelease */
    XUStatus (*pipelineTranscode)(XUNlsPipeline *p, XUNLS_TransContext *ctx, const void *in,
                                  size_t inBytes, void *out, size_t room, size_t *written);
    XUStatus (*pipelineRelease)(XUNlsPipeline *p);
};

/* Number formatting. style bits as the base formatter builds them:
 * 0x200000 ' ', 0x10000 '+', 0x40000 '-', 0x80000 '0', 0x100000 '#',
 * 0x400000 '#' with g, 0x20/0x10 exponent, 0x80/0x100 hexadecimal,
 * 0x400/1 shortest, 2 fixed. XU_TEXTTOOLONG when room is too small, with
 * the length needed in *length. The UTF-16 formatter writes XUChar units, the
 * UTF-8 one bytes. */
struct XUNlsNumberFormatter {
    XUGeneric generic;
    XUStatus (*numFormat)(XUNlsNumberFormatter *f, double value, int width, int precision,
                          uint32_t style, int reserved, void *out, size_t room, size_t *length,
                          uint32_t flags, void *reserved2);
    /* Read `units` characters as an integer in base (2..36). */
    XUStatus (*numParse)(XUNlsNumberFormatter *f, const XUChar *text, size_t units, int base,
                         int64_t *value);
    NLScei encoding;
};

/* Locale information: a primary and an optional secondary name. */
typedef struct XUNlsLocaleInfo {
    XUChar primary[64];
    size_t primaryUnits;
    XUChar secondary[64];
    size_t secondaryUnits;
} XUNlsLocaleInfo;

/* Collator creation record (304 bytes). */
typedef struct XUNlsCollatorParms {
    uint64_t nameUnits;       /* 0: units of localeName */
    XUChar localeName[60];    /* 8 */
    uint32_t encoding;        /* 128: 25 */
    uint32_t reserved;
    uint64_t methodUnits;     /* 136: 3 */
    XUChar method[60];        /* 144: "UCA" */
    uint32_t options;         /* 264: 0x80, + 0x04 for a strength change */
    uint32_t reserved2;
    uint64_t reserved3[4];
} XUNlsCollatorParms;
XU_STATIC_ASSERT(sizeof(XUNlsCollatorParms) == 304, "collator record is 304 bytes");
XU_STATIC_ASSERT(offsetof(XUNlsCollatorParms, encoding) == 128, "encoding at 128");
XU_STATIC_ASSERT(offsetof(XUNlsCollatorParms, method) == 144, "method at 144");
XU_STATIC_ASSERT(offsetof(XUNlsCollatorParms, options) == 264, "options at 264");
#define XU_COLL_OPT_BASE 0x80u
#define XU_COLL_OPT_STRENGTH 0x04u

struct XUNlsCollator {
    XUGeneric generic; /* destroy */
    /* Texts in the collator's encoding, lengths in bytes; result <0, 0, >0. */
    XUStatus (*compare)(XUNlsCollator *c, const void *a, size_t aBytes, const void *b,
                        size_t bBytes, int reserved, int32_t *result);
};

/* Integer scanners share one shape: (locale, text, units, flags, &value,
 * &consumed). flags 0x2000 (8192) accepts grouping separators. */
typedef XUStatus (*XUNlsIntScan)(XUNlsLocale *loc, const XUChar *text, size_t units, int flags,
                                 int64_t *value, size_t *consumed);
#define XU_SCAN_GROUPING 0x2000

/* A locale: released through generic.destroy (the session locale never is). */
struct XUNlsLocale {
    XUGeneric generic;
    XUNls *maker;               /* the service that made it */
    const XUChar *languageName;
    size_t languageUnits;
    NLScei encoding;
    uint32_t localeCode;        /* numeric locale code, for special casing */

    /* Scanners, in this slot order: two number scanners, then the plain and
     * the other integer scanner. */
    XUNlsIntScan scanNumber;
    XUNlsIntScan scanNumberOther;
    XUNlsIntScan scanInt;
    XUNlsIntScan scanIntOther;
    XUStatus (*localeTextToDouble)(XUNlsLocale *loc, const XUChar *text, size_t units,
                                   double *value, size_t *consumed, int reserved);
    XUNlsIntScan localeTextToInt64;
    XUNlsIntScan localeTextToInt64Next;
    XUStatus (*localeTextToUInt64)(XUNlsLocale *loc, const XUChar *text, size_t units, int flags,
                                   uint64_t *value, size_t *consumed);

    /* Formatting. XU_TEXTTOOLONG when the buffer is too small. */
    XUStatus (*localeName)(XUNlsLocale *loc, XUChar *buf, size_t capacity, size_t *units);
    XUStatus (*localeMessageText)(XUNlsLocale *loc, XUStatus status, const XUChar **text,
                                  int r1, int r2);
    XUStatus (*localeFormatDate)(XUNlsLocale *loc, int year, int month, int day, XUChar *buf,
                                 size_t capacity, size_t *units);
    XUStatus (*localeFormatTime)(XUNlsLocale *loc, double datetime, XUBoolean seconds,
                                 XUChar *buf, size_t capacity, size_t *units);
    XUStatus (*localeFormatDateTime)(XUNlsLocale *loc, double datetime, int reserved,
                                     XUChar *buf, size_t capacity, size_t *units);
    XUStatus (*localeFormatNumber)(XUNlsLocale *loc, double value, int width, int reserved,
                                   uint32_t flags, XUChar *buf, size_t capacity, size_t *units);
    /* Narrow forms behind xuFormatDouble and xuFormatInteger. */
    XUStatus (*localeFormatDouble)(void *numberObject, double value, int width, int precision,
                                   int style, char *buf, size_t size, size_t *length,
                                   int reserved);
    XUStatus (*localeFormatInteger)(void *numberObject, int64_t value, int a3, int a4, int a5,
                                    char *buf, size_t size, size_t *length);
};

/* The service. It begins with an extension header whose hndl is the kernel. */
struct XUNls {
    XUExtHeader header;
    XUExtensionh nlsUnicodeDb; /* the "xunlsudb" extension, loaded on first need */

    /* characters and case */
    XUBoolean (*nlsCharClass)(XUNls *nls, XUChar unit, uint32_t classMask);
    XUChar (*nlsToUpper)(XUNls *nls, XUChar unit, int simple);
    XUChar (*nlsToLower)(XUNls *nls, XUChar unit, int simple);
    XUStatus (*nlsCaseInfo)(XUNls *nls, uint32_t codePoint, XUNlsCaseInfo *info);
    XUBoolean (*nlsHasSpecialCasing)(XUNls *nls, uint32_t localeCode);
    int (*nlsSpecialCase)(XUNls *nls, uint32_t localeCode, uint32_t codePoint, uint32_t out[4],
                          int kind);

    /* locales */
    XUNlsLocale *(*nlsDefaultLocale)(XUNls *nls);
    XUNlsLocale *(*nlsLocaleByName)(XUNls *nls, const XUChar *name, size_t units);
    XUStatus (*nlsLocaleInfo)(XUNls *nls, const XUChar *name, size_t units, XUNlsLocaleInfo *info,
                              XUJnlh jnl);
    NLScei (*nlsSessionEncoding)(XUNls *nls);

    /* transcoding */
    XUBoolean (*nlsTranscodeNeeded)(XUNls *nls, NLScei from, NLScei to, int flags);
    XUStatus (*nlsMeasure)(XUNls *nls, NLScei from, const void *src, size_t bytes, NLScei to,
                           size_t *bytesNeeded);
    XUTranscoder *(*nlsTranscoderPair)(XUNls *nls, NLScei from, NLScei to);
    XUTranscoder *(*nlsTranscoderFor)(XUNls *nls, NLScei enc, int flags, XUJnlh jnl); /* XUChar -> enc */
    XUTranscoder *(*nlsDecoderFor)(XUNls *nls, NLScei enc, int flags, XUJnlh jnl);    /* enc -> XUChar */
    XUNlsPipeline *(*nlsPipelineCreate)(XUNls *nls, NLScei from, NLScei to, int flags, XUJnlh jnl);
    XUStatus (*nlsToNarrow)(XUNls *nls, const XUChar *text, size_t units, char *buf, size_t size);
    const char *(*nlsEncodingName)(XUNls *nls, NLScei enc); /* NULL for an unknown id */

    /* numbers */
    XUNlsNumberFormatter *(*nlsNumberFormatter)(XUNls *nls);
    XUStatus (*nlsFormatterFor)(XUNls *nls, NLScei enc, int flags, XUNlsNumberFormatter **out);
    void *nlsNumberObject;

    /* matching and collation */
    /* LIKE over UTF-8: '%' any run, '_' one character; escape 0 = none. */
    XUStatus (*nlsLikeMatch)(XUNls *nls, const char *text, size_t textBytes, const char *pattern,
                             size_t patternBytes, int escape, int flags, XUBoolean *match);
    XUStatus (*nlsCollatorCreate)(XUNls *nls, const XUNlsCollatorParms *parms, int flags,
                                  XUNlsCollator **out, void *reserved, uint32_t *outWord);
};

#ifdef __cplusplus
}
#endif

#endif /* XUNLS_H */
