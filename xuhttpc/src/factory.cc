/*
 * factory.cc - the exported factory of the HTTP client extension. Everything
 * else lives in the static core library, so tests reach the internals that
 * the extension does not export.
 */
#include "httpc.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xuhttpc");

extern "C" __attribute__((visibility("default"))) HttpcInstance *xuhttpc(XUHndlp handle,
                                                                        XUJnlh journal)
{
    return httpcInstanceCreate(handle, journal);
}
