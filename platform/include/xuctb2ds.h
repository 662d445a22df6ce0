/*
 * xuctb2ds.h - the extension "xuctb2ds": result tables to data-set files.
 *
 * ctb2ds_write (ext, table, folder, name, journal) writes the table to
 * "<folder>/<name>.qel7bdat" (folder and name in UTF-8), replacing a file
 * of that name; ctb2ds_write_new does the same but fails with XU_FAILED,
 * keeping the file, when one of that name is there. A name that holds
 * "/" or starts with "." is refused (XU_ARGERROR). The file is written
 * beside its final name and renamed (or linked) into place, so a failed
 * write leaves no half file.
 *
 * File layout: "QEL7BDAT", u32 version 1, u32 0, u64 image length, then
 * the table's image as the result-table facility writes it.
 */
#ifndef XUCTB2DS_H
#define XUCTB2DS_H

#include "xuctb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUCtb2dsExt {
    XUExtBase base;
    XUStatus (*ctb2ds_write)(struct XUCtb2dsExt *ext, TevlResultTable *table, const char *folder,
                             const char *name, XUJnlh journal);
    XUStatus (*ctb2ds_write_new)(struct XUCtb2dsExt *ext, TevlResultTable *table, const char *folder,
                                 const char *name, XUJnlh journal);
} XUCtb2dsExt;
XU_STATIC_ASSERT(offsetof(XUCtb2dsExt, ctb2ds_write) == 80, "slots follow the pool");

#define CTB2DS_SUFFIX ".qel7bdat"

#ifdef __cplusplus
}
#endif

#endif /* XUCTB2DS_H */
