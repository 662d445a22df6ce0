/* Placeholder: filled in by its service's implementation. */
#include "kernel.h"

namespace xuk {
void nlsInit(Kernel &) {}
void nlsFini(Kernel &) {}
} // namespace xuk
