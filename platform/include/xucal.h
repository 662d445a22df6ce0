/*
 * xucal.h - the server connection extension "xucal" of TEVL sessions and
 * actions.
 *
 * The interpreter's factory loads it and keeps the instance for its
 * contexts; the interpreter reaches the server only through connection
 * objects that the host's session provider hands it. Of the extension
 * itself it uses batch attachment and, for the embedded interpreter, the
 * worker and controller objects. This stand-in offers the instance; its
 * operation slots are NULL until the sessions and actions arrive, and a
 * caller treats a NULL slot as "not available" (XU_NOTSUPPORTED).
 */
#ifndef XUCAL_H
#define XUCAL_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUCalExt {
    XUExtBase base;
    XUStatus (*cal_batch_attach)(void *connection);
    void *(*cal_worker_create)(struct XUCalExt *ext, const void *parms, XUJnlh jnl,
                               const char *name);
    void *(*cal_controller_create)(struct XUCalExt *ext, const void *parms, XUJnlh jnl,
                                   const char *name);
} XUCalExt;
XU_STATIC_ASSERT(offsetof(XUCalExt, cal_batch_attach) == 80, "slots follow the pool");

#ifdef __cplusplus
}
#endif

#endif /* XUCAL_H */
