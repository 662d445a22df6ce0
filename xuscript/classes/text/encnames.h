/*
 * encnames.h - the encoding name table and its lookup.
 *
 * Every usual name of an encoding identifier (NLScei), as the String class
 * registers them as unsigned constants: 1,283 named rows in table order,
 * then the end row "LASTONE" with identifier 0. Identifier 0 marks the end
 * and no named row carries it. Names are ASCII; a lookup ignores letter
 * case.
 */
#ifndef XUSC_ENCNAMES_H
#define XUSC_ENCNAMES_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XUSC_ENCODING_NAME_UNITS 40 /* zero-padded; the longest name has 32 */
#define XUSC_ENCODING_ROWS 1284     /* named rows and the end row */

typedef struct XUScriptEncodingName {
    XUChar name[XUSC_ENCODING_NAME_UNITS];
    int32_t id;
} XUScriptEncodingName;

extern const XUScriptEncodingName xuscEncodingNames[XUSC_ENCODING_ROWS];

/* Identifier of the first named row whose name equals the text in any
 * letter case; 0 when none does (also for NULL, for the end row's name and
 * for texts longer than any name). length -1: the text ends at a NUL. */
int32_t xuscEncodingIdForName(const XUChar *name, XUStrSize length);

#ifdef __cplusplus
}
#endif

#endif /* XUSC_ENCNAMES_H */
