/* Placeholder: extension and module loading. */
#include "kernel.h"

namespace xuk {
void extInit(Kernel &) {}
void extFini(Kernel &) {}
} // namespace xuk
