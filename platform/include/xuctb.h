/*
 * xuctb.h - the result-table extension "xuctb".
 *
 * ctb_facility_create (ext, &options) makes the table facility of a TEVL
 * context: options name the text encoding (20, UTF-8) and a five-unit
 * locale ("en_EN" when the host gives none). ctb_release (&facility) frees
 * a facility and clears the caller's field; a NULL field is left alone.
 * The facility records its options, makes, opens and drops result tables,
 * and hands out tables by their images (lookup and releaseTable, which
 * plots use).
 *
 * A table image is one block: a fixed header (magic "XCTB", version, total
 * length, counts and the row size), the table's texts, its attributes, its
 * columns, then each row's fixed bytes followed by the bytes of its varchar
 * and varbinary elements. Opening checks every count and length against the
 * bytes that remain before it allocates anything.
 */
#ifndef XUCTB_H
#define XUCTB_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ result tables
 *
 * Records the interpreter reads directly. Type codes: 0 int32, 1 int64,
 * 2 double, 3 char, 4 varchar, 5 descext, 6 binary, 7 varbinary, 8 date,
 * 9 time, 10 datetime. A column with an element count above 1 is an array:
 * its cell holds that many elements side by side. Varchar and varbinary
 * elements are {pointer, u64 length} pairs owned by the table.
 */
#define TEVL_CT_INT32 0
#define TEVL_CT_INT64 1
#define TEVL_CT_DOUBLE 2
#define TEVL_CT_CHAR 3
#define TEVL_CT_VARCHAR 4
#define TEVL_CT_DESCEXT 5
#define TEVL_CT_BINARY 6
#define TEVL_CT_VARBINARY 7
#define TEVL_CT_DATE 8
#define TEVL_CT_TIME 9
#define TEVL_CT_DATETIME 10

typedef struct TevlVarCell {
    const char *data;
    uint64_t length;
} TevlVarCell;
XU_STATIC_ASSERT(sizeof(TevlVarCell) == 16, "a varchar cell is a pointer and a length");

struct TevlResultTable;
struct TevlResultColumn;
struct TevlTableAttr;
struct TevlColumnDesc;

typedef struct TevlColumnOps {
    /* The next row's cell from the bytes at value (the cell size of the
     * column; varchar and varbinary elements are TevlVarCell pairs, copied). */
    XUStatus (*column_set_value)(struct TevlResultColumn *column, const void *value, uint32_t one);
    /* The next row's text or binary cell: char pads with blanks and binary
     * with zeros to the width and cuts what is longer. */
    XUStatus (*column_set_bytes)(struct TevlResultColumn *column, const void *data, uint64_t length);
    /* Replaces a stored varchar or varbinary cell of this column. */
    XUStatus (*column_set_cell)(struct TevlResultColumn *column, TevlVarCell *cell,
                                const void *data, uint64_t length);
} TevlColumnOps;

typedef struct TevlTableOps {
    int (*table_add_column)(struct TevlResultTable *table, const struct TevlColumnDesc *desc,
                            uint32_t zero);
    struct TevlResultRow *(*table_add_row)(struct TevlResultTable *table);
    /* A new image of the table in one block that xuMemFree frees; NULL when
     * memory runs out. Its size is ctb_image_size of it. */
    void *(*table_image)(struct TevlResultTable *table);
    XUStatus (*table_attr_set)(struct TevlResultTable *table, const char *name, uint64_t nameLength,
                               const void *value, uint64_t valueLength, uint32_t type);
    /* NULL, 0 give the first attribute; names compare by bytes. */
    struct TevlTableAttr *(*table_attr_find)(struct TevlResultTable *table, const char *name,
                                             uint64_t nameLength);
    XUStatus (*table_attrs_copy)(struct TevlResultTable *table, const struct TevlTableAttr *first);
} TevlTableOps;

typedef struct TevlResultRow {
    char *data;
    struct TevlResultRow *next;
} TevlResultRow;

typedef struct TevlResultColumn {
    const char *name;
    const char *label;
    uint64_t nameLength;
    uint64_t labelLength;
    uint32_t type;
    uint32_t cellSize;     /* bytes of one cell, every element */
    uint32_t elementCount; /* 1 for a scalar column */
    uint32_t width;        /* char and binary width */
    uint64_t rowOffset;    /* of the cell in a row's data */
    const TevlColumnOps *ops;
    struct TevlResultColumn *next;
    const char *formatName;
    uint64_t formatLength;
} TevlResultColumn;

typedef struct TevlResultTable {
    const char *name;
    uint64_t nameLength;
    const char *label;
    uint64_t labelLength;
    int64_t columnCount;
    int64_t rowCount;
    TevlResultColumn *firstColumn;
    TevlResultRow *firstRow;
    const TevlTableOps *ops;
    const char *description;
    uint64_t descriptionLength;
} TevlResultTable;

typedef struct TevlTableAttr {
    const char *name;
    uint64_t nameLength;
    const void *value;
    uint64_t valueLength;
    uint32_t type;
    uint32_t pad;
    struct TevlTableAttr *next;
} TevlTableAttr;

typedef struct TevlTableDesc {
    uint64_t nameLength;
    uint64_t labelLength;
    const char *name;
    const char *label;
    uint64_t reserved[2];
    uint64_t descriptionLength; /* 0 without a description */
    const char *description;
} TevlTableDesc;

typedef struct TevlColumnDesc {
    const char *name;
    const char *label;
    uint64_t nameLength;
    uint64_t labelLength;
    uint32_t type;
    /* Bytes of one element for char and binary (the width); 0 takes the
     * type's own size. An array column gives elementCount above 1. */
    uint32_t cellSize;
    const char *formatName;
    uint64_t formatLength;
    uint32_t elementCount; /* 0 or 1: a scalar */
    uint32_t pad;
} TevlColumnDesc;

/* Limits of a table image: what ctb_table_open accepts. */
#define CTB_IMAGE_MAGIC 0x42544358u /* "XCTB" */
#define CTB_IMAGE_VERSION 1u
#define CTB_MAX_COLUMNS 100000
#define CTB_MAX_ELEMENTS 65536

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
    TevlResultTable *table; /* the image opened; NULL when it is not one */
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
    /* An empty table, or NULL when memory runs out. */
    TevlResultTable *(*ctb_table_create)(struct XUCtbFacility *facility, const TevlTableDesc *desc,
                                         uint32_t zero);
    /* Frees *table and clears the field. */
    XUStatus (*ctb_table_drop)(struct XUCtbFacility *facility, void *zero1, void *zero2,
                               TevlResultTable **table);
    /* The table of an image whose length its header gives; NULL when the
     * image is not one. Prefer ctb_table_open_sized where the length is known. */
    TevlResultTable *(*ctb_table_open)(struct XUCtbFacility *facility, const void *image);
    int64_t (*ctb_image_size)(struct XUCtbFacility *facility, const void *image);
    /* The table of length bytes at image: NULL unless they are exactly one
     * well-formed image. */
    TevlResultTable *(*ctb_table_open_sized)(struct XUCtbFacility *facility, const void *image,
                                             int64_t length);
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
