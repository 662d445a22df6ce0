/*
 * xunls.h - the kernel's national-language service.
 *
 * Reached as kernel->nls (NULL when the host has none). It makes locales,
 * transcoders between encodings (NLScei numbers), transcoding pipelines,
 * number formatters, collators, and answers character-class and case
 * questions over UTF-16 units and code points.
 *
 * Ownership: locales from nlsLocaleByName, transcoders from the factories,
 * pipelines and collators belong to the caller and are released through
 * generic.destroy. The session locale, the transcoders of the kernel's
 * `transcoders` table and the number formatters are the kernel's: their
 * destroy does nothing. Every operation may be called from any thread.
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
typedef XUNlsPipeline *XUNLSPipelineh;
typedef XUNlsCollator *XUNLSCollatep;

/* General-category bits of nlsCharClass masks: bit n is category n in this
 * order: Lu Ll Lt Mn Mc Me Nd Nl No Zs Zl Zp Cc Cf Cs Co Cn Lm Lo Pc Pd Ps Pe
 * Pi Pf Po Sm Sc Sk So. Bits 30 and 31 stand for no category. So 0x60007
 * is the letters and 0x60047 the letters and decimal digits. */
enum {
    XU_GC_LU = 0, XU_GC_LL, XU_GC_LT, XU_GC_MN, XU_GC_MC, XU_GC_ME, XU_GC_ND, XU_GC_NL,
    XU_GC_NO, XU_GC_ZS, XU_GC_ZL, XU_GC_ZP, XU_GC_CC, XU_GC_CF, XU_GC_CS, XU_GC_CO,
    XU_GC_CN, XU_GC_LM, XU_GC_LO, XU_GC_PC, XU_GC_PD, XU_GC_PS, XU_GC_PE, XU_GC_PI,
    XU_GC_PF, XU_GC_PO, XU_GC_SM, XU_GC_SC, XU_GC_SK, XU_GC_SO
};
#define XU_GC_BIT(gc) (1u << (gc))
#define XU_GC_MASK_ALPHA 0x60007u
#define XU_GC_MASK_ALNUM 0x60047u

/* Bidirectional classes of a case record, in this order. */
enum {
    XU_BIDI_L = 0, XU_BIDI_LRE, XU_BIDI_LRO, XU_BIDI_R, XU_BIDI_AL, XU_BIDI_RLE, XU_BIDI_RLO,
    XU_BIDI_PDF, XU_BIDI_EN, XU_BIDI_ES, XU_BIDI_ET, XU_BIDI_AN, XU_BIDI_CS, XU_BIDI_NSM,
    XU_BIDI_BN, XU_BIDI_B, XU_BIDI_S, XU_BIDI_WS, XU_BIDI_ON
};

/* Case information of one code point: eight 32-bit fields, the 5th the
 * upper-case and the 6th the lower-case mapping (0 = none). */
typedef struct XUNlsCaseInfo {
    uint32_t codePoint;
    uint32_t category;  /* the category's bit, XU_GC_BIT(XU_GC_xx) */
    uint32_t bidiClass; /* XU_BIDI_xx (the isolates count as ON) */
    uint32_t reserved;
    uint32_t upperCase;
    uint32_t lowerCase;
    uint32_t titleCase;
    uint32_t reserved2;
} XUNlsCaseInfo;
XU_STATIC_ASSERT(sizeof(XUNlsCaseInfo) == 32, "case record is eight words");
XU_STATIC_ASSERT(offsetof(XUNlsCaseInfo, upperCase) == 16, "upper case is the 5th field");
XU_STATIC_ASSERT(offsetof(XUNlsCaseInfo, lowerCase) == 20, "lower case is the 6th field");

#define XU_NLS_CASE_LOWER 1
#define XU_NLS_CASE_UPPER 2

/* Caller-zeroed record of tcTranscode. After XU_OUTFULL, flag bit 2 (0x4)
 * says `needed` holds the output bytes the whole conversion needs; bit 1
 * (0x2) is set with it for callers that test that bit. `consumed` is the
 * input bytes whose output was written. */
typedef struct XUTcInfo {
    uint32_t flags;
    uint32_t reserved;
    uint64_t needed;
    uint64_t consumed;
    uint64_t reserved2;
} XUTcInfo;
XU_STATIC_ASSERT(sizeof(XUTcInfo) == 32, "transcoding record is 32 bytes");
#define XU_TCINFO_NEEDED 0x4u
#define XU_TCINFO_NEEDED_ALT 0x2u

/* A converter from one encoding to another. Byte counts on both sides; the
 * whole input is one text. Statuses:
 *   XU_OUTFULL     output too small: written = the whole characters that fit,
 *                  info (when given) holds the size the whole output needs;
 *   XU_BADINPUT    input invalid in its encoding (or not representable in the
 *                  target) was replaced (U+FFFD, or '?' where the target has
 *                  no U+FFFD) and the conversion went on to the end;
 *   XU_TRUNCINPUT  the input ends inside a character: everything before it
 *                  was converted, info->consumed excludes the partial tail;
 *   XU_ARGERROR    NULL input or output with a nonzero size.
 * A NULL output with room 0 asks for the size (XU_OUTFULL, or XU_OK for an
 * empty result). tcMeasure gives that size without writing. */
struct XUTranscoder {
    XUGeneric generic; /* destroy */
    XUStatus (*tcTranscode)(XUTranscoder *tc, const void *in, size_t inBytes, void *out,
                            size_t room, size_t *written, XUTcInfo *info);
    XUStatus (*tcMeasure)(XUTranscoder *tc, const void *in, size_t inBytes, size_t *needed);
    NLScei from;
    NLScei to;
};

/* Transcoding context of a pipeline (40 bytes), zeroed by the caller. */
typedef struct XUNLS_TransContext {
    uint32_t flags;      /* 0x100: undecodable input met */
    uint32_t reserved;
    uint64_t consumed;   /* input bytes consumed by the last call */
    uint64_t reserved2[3];
} XUNLS_TransContext;
XU_STATIC_ASSERT(sizeof(XUNLS_TransContext) == 40, "transcoding context is 40 bytes");
XU_STATIC_ASSERT(offsetof(XUNLS_TransContext, consumed) == 8, "input count after the flags");
#define XU_TC_UNDECODABLE 0x100u

/* A streaming converter. A partial character at the end of one call's input
 * is kept and completed by the next call's bytes (consumed = inBytes). On
 * XU_OUTFULL the output holds the whole characters that fit and `consumed`
 * says how much of this call's input they came from: the caller passes the
 * rest again. Invalid input is replaced by U+FFFD, flag 0x100 is set in the
 * context and the call answers XU_UNDECODABLE (its output is still valid).
 * A call with no input ends the text: stateful encodings return to their
 * initial shift state, and a kept partial character is dropped and reported
 * as XU_TRUNCINPUT. */
struct XUNlsPipeline {
    XUGeneric generic; /* destroy = pipelineRelease */
    XUStatus (*pipelineTranscode)(XUNlsPipeline *p, XUNLS_TransContext *ctx, const void *in,
                                  size_t inBytes, void *out, size_t room, size_t *written);
    XUStatus (*pipelineRelease)(XUNlsPipeline *p);
};

/* numFormat style bits, as the base formatter builds them from a printf
 * conversion: flags, then exactly one conversion (upper-case forms first). */
#define XU_NUMFMT_SPACE 0x200000u  /* ' ' */
#define XU_NUMFMT_PLUS 0x10000u    /* '+' */
#define XU_NUMFMT_LEFT 0x40000u    /* '-' */
#define XU_NUMFMT_ZERO 0x80000u    /* '0' */
#define XU_NUMFMT_ALT 0x100000u    /* '#' */
#define XU_NUMFMT_ALT_G 0x400000u  /* '#' with g or G: keep trailing zeros */
#define XU_NUMFMT_EXP_UPPER 0x20u  /* E */
#define XU_NUMFMT_EXP 0x10u        /* e */
#define XU_NUMFMT_HEX_UPPER 0x80u  /* A */
#define XU_NUMFMT_HEX 0x100u       /* a */
#define XU_NUMFMT_SHORT_UPPER 0x400u /* G */
#define XU_NUMFMT_SHORT 0x1u       /* g */
#define XU_NUMFMT_FIXED 0x2u       /* f, F */

/* Number formatting as printf does in the C locale: width (blank or zero
 * padded), precision (below 0: 6). XU_TEXTTOOLONG when room is too small,
 * with the length needed in *length. The UTF-16 formatter writes XUChar units
 * and counts units, the UTF-8 one bytes; neither adds a terminator. */
struct XUNlsNumberFormatter {
    XUGeneric generic;
    XUStatus (*numFormat)(XUNlsNumberFormatter *f, double value, int width, int precision,
                          uint32_t style, int reserved, void *out, size_t room, size_t *length,
                          uint32_t flags, void *reserved2);
    /* Read exactly `units` characters as an integer in base (2..36), with an
     * optional sign; XU_ARGERROR for anything else or on overflow. */
    XUStatus (*numParse)(XUNlsNumberFormatter *f, const XUChar *text, size_t units, int base,
                         int64_t *value);
    NLScei encoding;
};

/* Locale information: a primary name ("de_DE") and a secondary name (its
 * language tag, "de-DE"). */
typedef struct XUNlsLocaleInfo {
    XUChar primary[64];
    size_t primaryUnits;
    XUChar secondary[64];
    size_t secondaryUnits;
} XUNlsLocaleInfo;

/* Collator creation record (304 bytes). */
typedef struct XUNlsCollatorParms {
    uint64_t nameUnits;       /* 0: units of localeName (0: the session locale) */
    XUChar localeName[60];    /* 8: at most 59 units and a zero unit */
    uint32_t encoding;        /* 128: 25 (XUChar texts) or 20 (UTF-8) */
    uint32_t reserved;
    uint64_t methodUnits;     /* 136: 3 */
    XUChar method[60];        /* 144: "UCA" */
    uint32_t options;         /* 264: 0x80, + 0x04 for a strength change */
    uint32_t reserved2;
    uint64_t reserved3[4];
} XUNlsCollatorParms;
XU_STATIC_ASSERT(sizeof(XUNlsCollatorParms) == 304, "collator record is 304 bytes");
XU_STATIC_ASSERT(offsetof(XUNlsCollatorParms, localeName) == 8, "locale name at 8");
XU_STATIC_ASSERT(offsetof(XUNlsCollatorParms, encoding) == 128, "encoding at 128");
XU_STATIC_ASSERT(offsetof(XUNlsCollatorParms, methodUnits) == 136, "method length at 136");
XU_STATIC_ASSERT(offsetof(XUNlsCollatorParms, method) == 144, "method at 144");
XU_STATIC_ASSERT(offsetof(XUNlsCollatorParms, options) == 264, "options at 264");
#define XU_COLL_OPT_BASE 0x80u
#define XU_COLL_OPT_STRENGTH 0x04u /* ignore case: differences of accents still count */

struct XUNlsCollator {
    XUGeneric generic; /* destroy */
    /* Texts in the collator's encoding, lengths in bytes; result <0, 0, >0. */
    XUStatus (*compare)(XUNlsCollator *c, const void *a, size_t aBytes, const void *b,
                        size_t bBytes, int reserved, int32_t *result);
};

/* Integer scanners share one shape: (locale, text, units, flags, &value,
 * &consumed). Leading blanks are skipped and counted in consumed. A text
 * without digits, or a number outside the 64-bit range, gives XU_ARGERROR.
 * flags 0x2000 (8192) accepts the locale's grouping separators between
 * digits. */
typedef XUStatus (*XUNlsIntScan)(XUNlsLocale *loc, const XUChar *text, size_t units, int flags,
                                 int64_t *value, size_t *consumed);
#define XU_SCAN_GROUPING 0x2000

/* Flags of the locale number formatting (localeFormatNumber and the narrow
 * localeFormatDouble): 0x800 the general form: with precision 0 the shortest
 * text that reads back as the same double ("0.1", "1e+300"), else that many
 * significant digits; without it, fixed with `precision` decimals (below 0:
 * 6), or the general form when the fixed one would not fit the width. 0x2000
 * adds grouping separators. The width is the most characters the text may
 * take (0: no limit); the text is never padded, so 0x40000 (left-aligned)
 * changes nothing. Digits are Western; signs are the locale's. */
#define XU_LOCFMT_SHORTEST 0x800u
#define XU_LOCFMT_GROUPING 0x2000u
#define XU_LOCFMT_LEFT 0x40000u

/* A locale: released through generic.destroy (the session locale never is). */
struct XUNlsLocale {
    XUGeneric generic;
    XUNls *maker;               /* the service that made it */
    const XUChar *languageName; /* "English", "German", ... */
    size_t languageUnits;
    NLScei encoding;            /* the session encoding */
    uint32_t localeCode;        /* numeric locale code, for special casing */

    /* Scanners, in this slot order. The "number" pair also reads "0x" hex;
     * the "int" pair decimal only. The first of each pair needs the whole
     * text (trailing blanks allowed) to be the number; the "other" one reads
     * the number at the start and stops before the first other character. */
    XUNlsIntScan scanNumber;
    XUNlsIntScan scanNumberOther;
    XUNlsIntScan scanInt;
    XUNlsIntScan scanIntOther;
    /* A double at the start of the text, with the locale's decimal sign. */
    XUStatus (*localeTextToDouble)(XUNlsLocale *loc, const XUChar *text, size_t units,
                                   double *value, size_t *consumed, int reserved);
    /* A decimal integer at the start of the text. */
    XUNlsIntScan localeTextToInt64;
    /* The next decimal integer: characters before it are skipped. */
    XUNlsIntScan localeTextToInt64Next;
    XUStatus (*localeTextToUInt64)(XUNlsLocale *loc, const XUChar *text, size_t units, int flags,
                                   uint64_t *value, size_t *consumed);

    /* Texts go into a caller's buffer of `capacity` units; a NUL follows when
     * there is room for it. XU_TEXTTOOLONG (with the units needed) when the
     * text does not fit. Datetimes are seconds since 1960-01-01, shown as
     * they are (no time-zone shift). */
    XUStatus (*localeName)(XUNlsLocale *loc, XUChar *buf, size_t capacity, size_t *units);
    /* The catalogue text of a status: NUL-terminated, the kernel's, never
     * freed. XU_NOTFOUND when the catalogue has none. */
    XUStatus (*localeMessageText)(XUNlsLocale *loc, XUStatus status, const XUChar **text,
                                  int r1, int r2);
    XUStatus (*localeFormatDate)(XUNlsLocale *loc, int year, int month, int day, XUChar *buf,
                                 size_t capacity, size_t *units);
    /* seconds: TRUE shows the seconds. */
    XUStatus (*localeFormatTime)(XUNlsLocale *loc, double datetime, XUBoolean seconds,
                                 XUChar *buf, size_t capacity, size_t *units);
    XUStatus (*localeFormatDateTime)(XUNlsLocale *loc, double datetime, int reserved,
                                     XUChar *buf, size_t capacity, size_t *units);
    /* width: the most characters (0: no limit); flags XU_LOCFMT_*. */
    XUStatus (*localeFormatNumber)(XUNlsLocale *loc, double value, int width, int precision,
                                   uint32_t flags, XUChar *buf, size_t capacity, size_t *units);
    /* Narrow (UTF-8) forms behind xuFormatDouble and xuFormatInteger; the
     * number object is nlsNumberObject or any locale (another pointer stands
     * for the session locale). size counts bytes; a NUL follows the text when
     * there is room, uncounted. Integer: (value, width, minimum digits,
     * flags); XU_TEXTTOOLONG with the length needed. */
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
    /* TRUE for every locale code the service knows: full case mappings
     * (U+00DF -> "SS", and the language-specific ones of tr, az, lt ...). */
    XUBoolean (*nlsHasSpecialCasing)(XUNls *nls, uint32_t localeCode);
    /* The full mapping of one code point when it differs from the simple
     * one: the count of code points written to out (1..4), else 0. */
    int (*nlsSpecialCase)(XUNls *nls, uint32_t localeCode, uint32_t codePoint, uint32_t out[4],
                          int kind);

    /* locales */
    XUNlsLocale *(*nlsDefaultLocale)(XUNls *nls);
    /* NULL for a name the service does not know. */
    XUNlsLocale *(*nlsLocaleByName)(XUNls *nls, const XUChar *name, size_t units);
    /* name NULL or 0 units: the session locale. XU_NOLOCALE for an unknown
     * language (posted to jnl when one is given). */
    XUStatus (*nlsLocaleInfo)(XUNls *nls, const XUChar *name, size_t units, XUNlsLocaleInfo *info,
                              XUJnlh jnl);
    NLScei (*nlsSessionEncoding)(XUNls *nls);

    /* transcoding; 171 (user) and 266 (system) are the session encoding */
    XUBoolean (*nlsTranscodeNeeded)(XUNls *nls, NLScei from, NLScei to, int flags);
    XUStatus (*nlsMeasure)(XUNls *nls, NLScei from, const void *src, size_t bytes, NLScei to,
                           size_t *bytesNeeded);
    XUTranscoder *(*nlsTranscoderPair)(XUNls *nls, NLScei from, NLScei to);
    XUTranscoder *(*nlsTranscoderFor)(XUNls *nls, NLScei enc, int flags, XUJnlh jnl); /* XUChar -> enc */
    XUTranscoder *(*nlsDecoderFor)(XUNls *nls, NLScei enc, int flags, XUJnlh jnl);    /* enc -> XUChar */
    /* to 0 means XUChar (25). NULL for an encoding the service cannot open. */
    XUNlsPipeline *(*nlsPipelineCreate)(XUNls *nls, NLScei from, NLScei to, int flags, XUJnlh jnl);
    /* XUChar text to the session encoding, NUL-terminated in buf; XU_OUTFULL
     * (with the whole characters that fit, terminated) when size is short. */
    XUStatus (*nlsToNarrow)(XUNls *nls, const XUChar *text, size_t units, char *buf, size_t size);
    const char *(*nlsEncodingName)(XUNls *nls, NLScei enc); /* NULL for an unknown id */

    /* numbers (the formatters are the kernel's) */
    XUNlsNumberFormatter *(*nlsNumberFormatter)(XUNls *nls);
    /* enc 20 (or the session encoding) writes UTF-8, 25 XUChar;
     * XU_NOTSUPPORTED otherwise. */
    XUStatus (*nlsFormatterFor)(XUNls *nls, NLScei enc, int flags, XUNlsNumberFormatter **out);
    void *nlsNumberObject; /* the session locale */

    /* matching and collation */
    /* LIKE over UTF-8: '%' any run, '_' one character; escape 0 = none, else
     * the character that makes the next pattern character literal. */
    XUStatus (*nlsLikeMatch)(XUNls *nls, const char *text, size_t textBytes, const char *pattern,
                             size_t patternBytes, int escape, int flags, XUBoolean *match);
    XUStatus (*nlsCollatorCreate)(XUNls *nls, const XUNlsCollatorParms *parms, int flags,
                                  XUNlsCollator **out, void *reserved, uint32_t *outWord);
};

#ifdef __cplusplus
}
#endif

#endif /* XUNLS_H */
