/*
 * factory.cc - the exported factory of the Kubernetes client extension.
 * Everything else lives in the static core library, so tests reach the
 * internals that the extension does not export.
 */
#include "k8s_impl.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xukube");

extern "C" __attribute__((visibility("default"))) XUExtensionh xuek8s(XUHndlp handle,
                                                                      XUJnlh journal)
{
    return k8s::instanceCreate(handle, journal);
}
