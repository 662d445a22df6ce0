/* Placeholder: filled in by its service's implementation. */
#include "kernel.h"

namespace xuk {
void jnlInit(Kernel &) {}
void jnlFini(Kernel &) {}
} // namespace xuk
