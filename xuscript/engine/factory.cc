/*
 * factory.cc - the factory export of the script engine extension; the
 * instance itself is built by the engine library.
 */
#include "engine.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xuext");

extern "C" __attribute__((visibility("default"))) XUExtensionh xuscript(XUHndlp handle,
                                                                        XUJnlh journal)
{
    return engineCreateInstance(handle, journal);
}
