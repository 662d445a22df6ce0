/*
 * gvunicode.h - Unicode character classes of XUChar units, and in-place case
 * mapping, case-blind compares and case folding of XUChar texts.
 *
 * The class tests and the case mapping ask the kernel's language service
 * (xuKernel->nls) for units outside ASCII when the kernel has one, and use the
 * library's own tables (Unicode Character Database 9.0.0) when it has none.
 * The case-blind compares and the folding routines use the tables only.
 */
#ifndef GVUNICODE_H
#define GVUNICODE_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------ category bits */

/* One bit per general category; a class is a mask of these. */
#define GV_GC_LU 0x1u
#define GV_GC_LL 0x2u
#define GV_GC_LT 0x4u
#define GV_GC_MN 0x8u
#define GV_GC_MC 0x10u
#define GV_GC_ME 0x20u
#define GV_GC_ND 0x40u
#define GV_GC_NL 0x80u
#define GV_GC_NO 0x100u
#define GV_GC_ZS 0x200u
#define GV_GC_ZL 0x400u
#define GV_GC_ZP 0x800u
#define GV_GC_CC 0x1000u
#define GV_GC_CF 0x2000u
#define GV_GC_CS 0x4000u
#define GV_GC_CO 0x8000u
#define GV_GC_CN 0x10000u
#define GV_GC_LM 0x20000u
#define GV_GC_LO 0x40000u
#define GV_GC_PC 0x80000u
#define GV_GC_PD 0x100000u
#define GV_GC_PS 0x200000u
#define GV_GC_PE 0x400000u
#define GV_GC_PI 0x800000u
#define GV_GC_PF 0x1000000u
#define GV_GC_PO 0x2000000u
#define GV_GC_SM 0x4000000u
#define GV_GC_SC 0x8000000u
#define GV_GC_SK 0x10000000u
#define GV_GC_SO 0x20000000u

/* Class masks: tested against the ASCII rows and passed to nlsCharClass. */
#define GV_CLASS_DIGIT 0x40u
#define GV_CLASS_LOWER 0x2u
#define GV_CLASS_UPPER 0x1u
#define GV_CLASS_ALPHA 0x60007u
#define GV_CLASS_ALNUM 0x60047u
#define GV_CLASS_PRINT 0x3ffe0fffu
#define GV_CLASS_XDIGIT 0x40u
#define GV_CLASS_PUNCT 0x3f80000u
#define GV_CLASS_GRAPH 0xfffe81ffu
#define GV_CLASS_CNTRL 0x3c00u

/* --------------------------------------------------------------- tables */

/* One ASCII row: code point, category bit, bidirectional class (L 0 .. ON 18),
 * 0, upper-case form (a-z only), lower-case form (A-Z only), 0, 0. */
typedef struct GVCharClassRow {
    uint32_t codePoint;
    uint32_t category;
    uint32_t bidiClass;
    uint32_t reserved;
    uint32_t upperCase;
    uint32_t lowerCase;
    uint32_t reserved2[2];
} GVCharClassRow;
XU_STATIC_ASSERT(sizeof(GVCharClassRow) == 32, "an ASCII class row is eight 32-bit fields");

/* Code points first..last, both included. */
typedef struct GVUniRange {
    uint32_t first;
    uint32_t last;
} GVUniRange;

/* Sorted, non-overlapping rows of one class over the whole code space. */
typedef struct GVRangeTable {
    const GVUniRange *rows;
    uint32_t count;
} GVRangeTable;

/* A case mapping whose delta does not fit the 8-bit tables. */
typedef struct GVCasePair {
    XUChar from;
    XUChar to;
} GVCasePair;

/* Marks a delta entry whose mapping is in the special list. */
#define GV_CASE_SPECIAL (-128)

extern const GVCharClassRow gvCharClassTable[128];

extern const GVRangeTable gvDigitRanges;
extern const GVRangeTable gvLowerRanges;
extern const GVRangeTable gvUpperRanges;
extern const GVRangeTable gvAlphaRanges;
extern const GVRangeTable gvSpaceRanges;
extern const GVRangeTable gvPrintRanges;
extern const GVRangeTable gvXDigitRanges;
extern const GVRangeTable gvPunctRanges;
extern const GVRangeTable gvGraphRanges;
extern const GVRangeTable gvCntrlRanges;

/* Case mapping: block (unit / 128) -> row offset into the delta tables, or -1.
 * The mapped unit is unit + delta in 16-bit arithmetic; GV_CASE_SPECIAL sends
 * the unit to its pair of the special list, which ends with from == 0. */
extern const int16_t gvCasePageIndex[512];
extern const int8_t gvToUpperDelta[];
extern const int8_t gvToLowerDelta[];
extern const GVCasePair gvToUpperSpecial[];
extern const GVCasePair gvToLowerSpecial[];

/* Folding: 512 block offsets (-1 for none) followed by the 128-entry delta
 * rows; an offset counts from the first row. */
extern const int32_t gvFoldMinTable[];
extern const int32_t gvFoldMaxTable[];

/* ------------------------------------------------------- class tests */

XUBoolean gvIsDigitT(XUChar c);
XUBoolean gvIsLowerT(XUChar c);
XUBoolean gvIsUpperT(XUChar c);
XUBoolean gvIsAlphaT(XUChar c);
XUBoolean gvIsSpaceT(XUChar c);
XUBoolean gvIsAlnumT(XUChar c);
XUBoolean gvIsPrintT(XUChar c);
XUBoolean gvIsXDigitT(XUChar c);
XUBoolean gvIsPunctT(XUChar c);
XUBoolean gvIsGraphT(XUChar c);
XUBoolean gvIsCntrlT(XUChar c);

/* ---------------------------------------------------- case and compares */

/* In place, unit by unit; nothing for a count of 0 or below. */
void gvStrTLower(XUChar *text, XUStrSize count);
void gvStrTUpper(XUChar *text, XUStrSize count);

/* 1 when the lengths are equal and the units agree after the built-in
 * lower-case mapping, else 0. */
XUBoolean gvStrTCaseEq(const XUChar *a, size_t aLen, const XUChar *b, size_t bLen);

/* As gvStrTCaseEq, but through gvStrTLower (and so the language service). */
XUBoolean gvStrTCaseEqNls(const XUChar *a, XUStrSize aLen, const XUChar *b, XUStrSize bLen);

/* Compare with the shorter text padded with blanks: 0 identical, -1/1 equal
 * but for case (sign of the first raw difference), -2/2 different. */
int gvStrTCaseCmpPad(const XUChar *a, XUStrSize aLen, const XUChar *b, XUStrSize bLen);

/* Replace every unit by the smallest (largest) member of its case class. */
void gvStrTFoldMin(XUChar *text, XUStrSize count);
void gvStrTFoldMax(XUChar *text, XUStrSize count);

#ifdef __cplusplus
}
#endif

#endif
