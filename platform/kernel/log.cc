/* Placeholder: filled in by its service's implementation. */
#include "kernel.h"

namespace xuk {
void logInit(Kernel &) {}
void logFini(Kernel &) {}
} // namespace xuk
