/* Placeholder: filled in by its service's implementation. */
#include "kernel.h"

namespace xuk {
void syncInit(Kernel &) {}
void syncFini(Kernel &) {}
} // namespace xuk
