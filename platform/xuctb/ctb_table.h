/*
 * ctb_table.h - result tables over a pool: made, filled, written to one
 * image block and opened again. The extension wraps these in its facility;
 * the fuzz target opens images through them directly.
 */
#ifndef CTB_TABLE_H
#define CTB_TABLE_H

#include "xuctb.h"
#include "xum.h"

namespace ctb {

TevlResultTable *tableCreate(XUPoolh pool, const TevlTableDesc *desc);
void tableDrop(TevlResultTable *table);
/* NULL unless the length bytes at image are exactly one image. */
TevlResultTable *tableOpen(XUPoolh pool, const void *image, int64_t length);
/* The total length an image's header declares, or 0 when it has none. */
int64_t imageSize(const void *image);

} // namespace ctb

#endif
