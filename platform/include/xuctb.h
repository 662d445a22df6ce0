/*
 * xuctb.h - the result-table extension "xuctb".
 *
 * ctb_facility_create (ext, &options) makes the table facility of a TEVL
 * context: options name the text encoding (20, UTF-8) and a five-unit
 * locale ("en_EN" when the host gives none). ctb_release (&facility) frees
 * a facility and clears the caller's field; a NULL field is left alone.
 * The facility records its options and hands out tables by their images
 * (lookup and releaseTable, which plots use); its other table operations
 * (create, open, images, columns, rows and attributes) arrive with the
 * result tables.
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

/* A table handed out for a table value's stored image, until it is given
 * back with releaseTable. */
typedef struct XUCtbTable {
    XUGeneric generic;
    const void *image;
    int64_t length;
} XUCtbTable;

typedef struct XUCtbFacility {
    XUGeneric generic; /* destroy: the same as ctb_release */
    uint32_t encoding;
    XUChar locale[5];
    uint16_t pad;
    /* The table of an image (a TABLE value's payload and length); NULL when
     * there is none. */
    XUCtbTable *(*lookup)(struct XUCtbFacility *facility, const void *image, int64_t length);
    void (*releaseTable)(struct XUCtbFacility *facility, XUCtbTable *table);
    int64_t tablesOut; /* handed out and not yet given back */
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
