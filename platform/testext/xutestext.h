/*
 * xutestext.h - instance layout of the test extensions.
 *
 * xutest: an extension that loads nothing and offers two slots after its
 * pool. xutestfail: its factory loads "xutest" and then "xunosuch", which
 * does not exist, so it always fails and must leave nothing behind.
 */
#ifndef XUTESTEXT_H
#define XUTESTEXT_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUTestExt {
    XUExtBase base;
    /* value + 1; counts the calls in pings */
    int64_t (*ping)(struct XUTestExt *ext, int64_t value);
    /* The kernel handle the extension's own entry exports stored. */
    XUHndlp (*kernel)(struct XUTestExt *ext);
    int64_t pings;
} XUTestExt;
XU_STATIC_ASSERT(offsetof(XUTestExt, ping) == 80, "ping follows the pool");

/* xutest's own version. */
#define XUTEST_MAJOR 1
#define XUTEST_MINOR 0
#define XUTEST_DELTA 0

#ifdef __cplusplus
}
#endif

#endif
