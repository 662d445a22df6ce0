/*
 * xuefmt.h - the format extension "xuefmt": output formats by name.
 *
 * The extension hands out a format facility (efmtFacilityCreate). The
 * facility begins with the wide eyecatcher "XUFM" (four XUChar units) and a
 * pointer to its operations. load (facility, name, units, host handle, 5, 0)
 * gives a format handle, or NULL for a name it does not offer; names are
 * matched ignoring case, "$" belongs to the name of a character format.
 *
 * A handle is used by setting, before each call: width and decimals (0 and
 * 0 mean "not given": the format's defaults), input with inputKind
 * (XUFMT_INPUT_NUMBER: a double; XUFMT_INPUT_TEXT: XUChar text) and
 * inputSize (8 for a double, units for text), output and outputRoom
 * (XUChar units).
 * format (handle) writes the text, sets outputUnits and returns 0;
 * XU_OUTFULL when outputRoom is too small (nothing is written),
 * XU_ARGERROR for an input the format cannot take. release (handle) frees it.
 * The width and decimal limits are read from the handle.
 *
 * The rules of the formats (width w, decimals d):
 *
 *   BEST w.    w 1..32, default 12. A number right-aligned in w characters:
 *              an integral value that fits is written as an integer; else the
 *              plain decimal form with as many significant digits as fit
 *              (rounded, trailing zeros dropped); else E notation with as
 *              many mantissa digits as fit ("1.234568E+14"); when nothing fits,
 *              w asterisks. best12. of 3 is eleven blanks and "3".
 *   F w.d      w 1..32 default 12, d 0..31 default 0. The number rounded to
 *              d decimals (halves away from zero), right-aligned; when that
 *              does not fit, BEST w. BEST rounds its decimals the same way.
 *              "$" alone and an empty name (as in "12.2") load F.
 *   $CHAR w.   w 0..32767, default 0 (0: the whole text). The text,
 *              left-aligned, padded with blanks or cut to w characters. A
 *              number input is written as BEST w (BEST 12 for w 0).
 *   $HEX w.    w 0..32767, default 0 (0: every byte). The UTF-8 bytes of the
 *              text as upper-case hexadecimal digits, two per byte, cut or
 *              padded with blanks to w characters. A number input: the eight
 *              bytes of the double, low byte first.
 *   DATE w.    w 5..11, default 7. A day count from 1960-01-01: DATE5.
 *              "01JAN", DATE7. "01JAN60", DATE9. "01JAN1960", DATE11.
 *              "01-JAN-1960"; widths 6, 8 and 10 right-align the next
 *              narrower form.
 *   TIME w.d   w 2..20 default 8, d 0..6. Seconds as h:mm:ss (hours may
 *              pass 24, a minus sign for negative times), right-aligned;
 *              with d decimals of the seconds when w leaves room; below
 *              the room for seconds h:mm, below that h; too narrow: asterisks.
 *   DATETIME w.d  w 7..40 default 16, d 0..6. Seconds from 1960-01-01
 *              00:00:00 as ddMMMyyyy:hh:mm:ss (18 characters) or, from 16
 *              to 17 characters, ddMMMyy:hh:mm:ss; narrower widths cut the
 *              seconds, then the minutes (down to ddMMMyy); wider widths
 *              right-align and add d decimals of the seconds when w leaves
 *              room for them.
 *   NLDATE w.  w 10..200 default 20: "January 1, 1960".
 *   NLDATM w.  w 10..200 default 30: "January 1, 1960 00:00:00".
 *   NLDATMAP w.  w 10..200 default 32: "January 1, 1960 12:00:00 AM".
 *   NLDATMTM w.  w 10..200 default 20: the time of a datetime, "00:00:00".
 *   NLTIMAP w.   w 10..200 default 20: seconds as "12:00:00 AM".
 *   The NL formats write English names and right-align in w, cut to w.
 *
 * Every numeric format writes a missing value (a double whose top 16 bits
 * are all ones) as "." for the standard one, "_" for "._" and the letter
 * for ".a" to ".z", right-aligned in w. Infinities and other NaNs are
 * written as w asterisks.
 */
#ifndef XUEFMT_H
#define XUEFMT_H

#include <string.h>

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUFmtFormat XUFmtFormat;

#define XUFMT_INPUT_NUMBER 0u
#define XUFMT_INPUT_TEXT 1u
typedef struct XUFmtFacility XUFmtFacility;

/* A loaded format. */
struct XUFmtFormat {
    XUGeneric generic;   /* destroy: release */
    int64_t width;       /* set before a call; 0: the default */
    int64_t decimals;    /* set before a call */
    const void *input;   /* a double, or XUChar text */
    size_t inputSize;    /* 8 for a double, units for text */
    uint32_t inputKind;  /* XUFMT_INPUT_NUMBER or XUFMT_INPUT_TEXT */
    uint32_t reserved0;
    XUChar *output;
    size_t outputRoom;   /* units */
    size_t outputUnits;  /* set by format */
    int64_t minWidth, maxWidth, defaultWidth;
    int64_t minDecimals, maxDecimals, defaultDecimals;
    XUBoolean character; /* a "$" format: text input */
    uint8_t reserved[7];
    XUStatus (*format)(XUFmtFormat *f);
    XUStatus (*release)(XUFmtFormat *f);
};

typedef struct XUFmtOps {
    XUFmtFormat *(*load)(XUFmtFacility *facility, const XUChar *name, size_t units,
                         void *hostHandle, int kind, int reserved);
    /* The host's creation record: kept, not read by the formats here. */
    XUStatus (*setCreateParms)(XUFmtFacility *facility, const void *parms);
    XUStatus (*release)(XUFmtFacility *facility);
} XUFmtOps;

struct XUFmtFacility {
    XUChar eyecatcher[4]; /* "XUFM" */
    const XUFmtOps *ops;
};
XU_STATIC_ASSERT(offsetof(struct XUFmtFacility, ops) == 8, "operations follow the eyecatcher");

typedef struct XUEfmtExt {
    XUExtBase base;
    /* A new facility from the extension's pool; ops->release frees it. */
    XUFmtFacility *(*efmtFacilityCreate)(struct XUEfmtExt *ext);
} XUEfmtExt;
XU_STATIC_ASSERT(offsetof(XUEfmtExt, efmtFacilityCreate) == 80, "slots follow the pool");

/* The operations of a facility, whichever form it has. */
static inline const XUFmtOps *efmtOps(const void *facility)
{
    static const XUChar tag[4] = {'X', 'U', 'F', 'M'};
    const XUFmtFacility *f = (const XUFmtFacility *)facility;
    if (memcmp(f->eyecatcher, tag, sizeof tag) == 0)
        return f->ops;
    return (const XUFmtOps *)facility;
}

#ifdef __cplusplus
}
#endif

#endif /* XUEFMT_H */
