/*
 * glue.c - what a host links into every external module besides the module
 * text: the version components that tie the base library's entry exports
 * (xuextent, xuextver, xuvercn1) into the shared object.
 */
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xuscmodule");
