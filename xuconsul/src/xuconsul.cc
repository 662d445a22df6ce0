/*
 * xuconsul.cc - the factory export of the Consul client.
 */
#include "consul.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xuconsul");

extern "C" __attribute__((visibility("default"))) XUExtensionh xuconsul(XUHndlp handle, XUJnlh)
{
    return consulInstanceCreate(handle);
}
