/*
 * gvformat.h - the base library's printf-style formatter over 8-bit text.
 *
 * The engine writes into a caller's byte buffer and always reports the size
 * the complete output takes, so a caller can retry with a larger buffer
 * (gvPoolFormat does exactly that). It writes no NUL. Output that does not
 * fit gives XU_BUFTOOSMALL; the buffer then holds the output up to the last
 * piece (literal run or conversion) that fitted whole.
 *
 * Grammar of one conversion:
 *   '%' flags* width? ('.' precision?)? length? conversion
 *   flags      ' ' '#' '+' '-' '0' in any order; '-' clears '0', '+' clears ' '
 *   width      digits | '*' | '*' digits '$'
 *   precision  digits | '*' | '*' digits '$'   ('.' alone: 0)
 *   length     hh h l ll j z t L
 *   conversion d i u o x X f F e E g G a A c s p P n
 * "%%" writes one '%'. An unlisted conversion, or a '*' whose digits do not
 * end in '$', is not an error: the '%' is written alone and the rest of the
 * directive follows as literal text. '*' digits '$' keeps the digits as
 * the value and takes no argument.
 *
 * Arguments (Linux x86-64, read by type): 'l' is the 64-bit long; 'h' is
 * read as an int and kept unchanged by d and i; 'L' with a floating
 * conversion takes a long double by value, with d or i an int; "%lc" takes
 * one XUChar and "%ls" XUChar text, both narrowed through the kernel's
 * narrow codec; a '*' width or precision takes an int (negative: as C does,
 * a left-aligned width, no precision). %p prints the hexadecimal digits
 * alone (%#p adds "0x"). %n stores the count of characters so far.
 *
 * Floating conversions go through the kernel's number formatter (printf in
 * the C locale); a NaN writes "NaN". Without a kernel language service the
 * C library formats them the same way in the C locale.
 *
 * Reentrant: the argument cursor lives in the caller's spec record.
 */
#ifndef GVFORMAT_H
#define GVFORMAT_H

#include <stdarg.h>

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------ the directive */

/* Flag bits of gvFormatSpec.specFlags. */
#define GV_FMT_SPACE 0x1000u          /* ' ' */
#define GV_FMT_LEFT 0x2000u           /* '-' */
#define GV_FMT_PLUS 0x4000u           /* '+' */
#define GV_FMT_ALT 0x8000u            /* '#' */
#define GV_FMT_ZERO 0x20000u          /* '0' */
#define GV_FMT_WIDTH 0x100000u        /* a decimal width, or one taken from the arguments */
#define GV_FMT_WIDTH_ARG 0x200000u    /* width '*' */
#define GV_FMT_WIDTH_POS 0x400000u    /* width '*' digits '$' */
#define GV_FMT_PREC 0x1000000u        /* '.' precision (no digits: 0) */
#define GV_FMT_PREC_ARG 0x2000000u    /* precision '.' '*' */
#define GV_FMT_PREC_POS 0x4000000u    /* precision '.' '*' digits '$' */
#define GV_FMT_HAS_WIDTH 0x700000u
#define GV_FMT_HAS_PREC 0x7000000u

/* Length modifiers. */
enum {
    GV_LEN_NONE = 0,
    GV_LEN_HH = 1,
    GV_LEN_H = 2,
    GV_LEN_L = 3,
    GV_LEN_LL = 4,
    GV_LEN_J = 5,
    GV_LEN_Z = 6,
    GV_LEN_T = 7,
    GV_LEN_BIG_L = 8,
    GV_LEN_COUNT = 9
};

/* One parsed conversion; all zeros before each parse. */
typedef struct gvFormatSpec {
    size_t specLength;      /* format characters covered, from the '%' on */
    int specConversion;     /* the conversion character; 0 when none was found */
    uint32_t specFlags;     /* GV_FMT_* */
    uint64_t specWidth;     /* valid with GV_FMT_HAS_WIDTH */
    uint64_t specPrecision; /* valid with GV_FMT_HAS_PREC; for 'n' the count so far */
    int lengthModifier;     /* GV_LEN_* */
    va_list *argCursor;     /* handlers take their argument from here */
} gvFormatSpec;

/* Handler flags. */
#define GV_FMTH_UPPER 0x1u
#define GV_FMTH_SIGNED 0x2u
#define GV_FMTH_OCTAL 0x4u
#define GV_FMTH_HEX 0x8u
#define GV_FMTH_EXP 0x20u
#define GV_FMTH_SHORT 0x40u

/* Argument types, chosen by a row's type list through the length modifier. */
enum {
    GV_ARG_INT = 0,     /* int */
    GV_ARG_SCHAR = 1,   /* int, as a signed char */
    GV_ARG_SHORT = 2,   /* int, used unchanged */
    GV_ARG_LONG = 3,    /* long (64-bit) */
    GV_ARG_LLONG = 4,   /* 4..7: 64-bit */
    GV_ARG_INTMAX = 5,
    GV_ARG_SIZE = 6,
    GV_ARG_PTRDIFF = 7,
    GV_ARG_UINT = 8,    /* unsigned int */
    GV_ARG_UCHAR = 9,   /* unsigned int, low 8 bits */
    GV_ARG_USHORT = 10, /* unsigned int, low 16 bits */
    GV_ARG_ULONG = 11,  /* unsigned long (64-bit) */
    GV_ARG_ULLONG = 12, /* 12, 13: 64-bit */
    GV_ARG_UINTMAX = 13,
    GV_ARG_DOUBLE = 14,
    GV_ARG_LDOUBLE = 15, /* long double, converted to a double */
    GV_ARG_XUCHAR = 16,  /* one XUChar (passed as an int) */
    GV_ARG_TEXT = 17,    /* const char *, NULL = empty */
    GV_ARG_TTEXT = 18,   /* const XUChar *, NULL = empty */
    GV_ARG_POINTER = 19,
    GV_ARG_PINT = 20,    /* int * */
    GV_ARG_PSCHAR = 21,  /* signed char * */
    GV_ARG_PSHORT = 22,  /* short * */
    GV_ARG_PLONG = 23,   /* long * */
    GV_ARG_PLLONG = 24,  /* 24..27: int64_t * */
    GV_ARG_PINTMAX = 25,
    GV_ARG_PSIZE = 26,
    GV_ARG_PPTRDIFF = 27
};

/* A conversion handler. *written receives the characters the conversion
 * takes, also when they do not fit; then the handler writes nothing and
 * returns XU_BUFTOOSMALL. Any other failure makes the engine write the '%'
 * literally. */
typedef XUStatus (*gvFormatHandler)(gvFormatSpec *spec, int argType, uint32_t handlerFlags,
                                    char *out, size_t room, size_t *written);

typedef struct gvFormatRow {
    const uint8_t *argTypes; /* GV_LEN_COUNT types, by length modifier */
    gvFormatHandler handler; /* NULL in row 0 */
    uint32_t handlerFlags;   /* GV_FMTH_* */
} gvFormatRow;

#define GV_FORMAT_ROWS 19
/* Conversion character -> row of gvFormatHandlers (0: not a conversion). */
extern const uint8_t gvFormatClassOf[256];
extern const gvFormatRow gvFormatHandlers[GV_FORMAT_ROWS];

/* --------------------------------------------------------- the engine */

/* Format into out (size bytes; out may be NULL when size is 0). needed
 * (optional) receives the characters the complete output takes, without a
 * NUL, whether or not it fitted. XU_OK, XU_BUFTOOSMALL, or XU_ARGERROR for a
 * NULL format or a NULL out with a nonzero size. */
XUStatus gvFormatV(const char *format, char *out, size_t size, size_t *needed, va_list args);
/* gvFormatV with *size as the room; *size receives the needed size. */
XUStatus gvFormat(const char *format, char *out, size_t *size, ...);
/* A NUL-terminated result in pool memory and its length (optional).
 * XU_NOMEM with *text NULL when the pool cannot give the block. */
XUStatus gvPoolFormat(XUPoolh pool, const char *format, char **text, size_t *length, ...);
XUStatus gvPoolFormatV(XUPoolh pool, const char *format, char **text, size_t *length,
                       va_list args);

/* Parse the conversion at text (its '%'), length characters from there on.
 * XU_FAILED (conversion 0) for a '*' whose digits do not end in '$'. */
XUStatus gvFormatParseSpec(const char *text, size_t length, gvFormatSpec *spec);

/* --------------------------------------------------------- the handlers */

XUStatus gvFormatInt(gvFormatSpec *spec, int argType, uint32_t handlerFlags, char *out,
                     size_t room, size_t *written);
XUStatus gvFormatFloat(gvFormatSpec *spec, int argType, uint32_t handlerFlags, char *out,
                       size_t room, size_t *written);
XUStatus gvFormatChar(gvFormatSpec *spec, int argType, uint32_t handlerFlags, char *out,
                      size_t room, size_t *written);
XUStatus gvFormatString(gvFormatSpec *spec, int argType, uint32_t handlerFlags, char *out,
                        size_t room, size_t *written);
XUStatus gvFormatCount(gvFormatSpec *spec, int argType, uint32_t handlerFlags, char *out,
                       size_t room, size_t *written);

#ifdef __cplusplus
}
#endif

#endif /* GVFORMAT_H */
