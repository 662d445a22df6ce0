/* Placeholder: filled in by its service's implementation. */
#include "kernel.h"

namespace xuk {
void optInit(Kernel &) {}
void optFini(Kernel &) {}
} // namespace xuk
