/*
 * xuctb.h - the result-table extension "xuctb".
 *
 * ctb_facility_create (ext, &options) makes the table facility of a TEVL
 * context: options name the text encoding (20, UTF-8) and a five-unit
 * locale ("en_EN" when the host gives none). ctb_release (&facility) frees
 * a facility and clears the caller's field; a NULL field is left alone.
 * The facility records its options; its table operations (lookup, create,
 * open, images, columns, rows and attributes) arrive with the result tables.
 */
#ifndef XUCTB_H
#define XUCTB_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUCtbOptions {
    uint32_t reserved;
    uint32_t encoding; /* 20 */
    XUChar locale[5];  /* "en_EN" */
    uint16_t pad[3];
} XUCtbOptions;
XU_STATIC_ASSERT(offsetof(XUCtbOptions, locale) == 8, "the locale follows the encoding");

typedef struct XUCtbFacility {
    XUGeneric generic; /* destroy: the same as ctb_release */
    uint32_t encoding;
    XUChar locale[5];
    uint16_t pad;
} XUCtbFacility;

typedef struct XUCtbExt {
    XUExtBase base;
    XUCtbFacility *(*ctb_facility_create)(struct XUCtbExt *ext, const XUCtbOptions *options);
    XUStatus (*ctb_release)(XUCtbFacility **facility);
} XUCtbExt;
XU_STATIC_ASSERT(offsetof(XUCtbExt, ctb_facility_create) == 80, "slots follow the pool");

#ifdef __cplusplus
}
#endif

#endif /* XUCTB_H */
