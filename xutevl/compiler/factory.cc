/*
 * factory.cc - the exported factory of the TEVL extension. Everything else
 * lives in the static core library, so tests reach the internals that the
 * extension does not export.
 */
#include "compiler/compiler.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xutev3rdclnt", "xutevl");

extern "C" __attribute__((visibility("default"))) TevlInstance *xutevl(XUHndlp handle,
                                                                      XUJnlh journal)
{
    return tevl_instance_create(handle, journal);
}
