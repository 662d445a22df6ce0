/* Placeholder: filled in by its service's implementation. */
#include "kernel.h"

namespace xuk {
void sysInit(Kernel &) {}
void sysFini(Kernel &) {}
} // namespace xuk
