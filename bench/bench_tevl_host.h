/*
 * bench_tevl_host.h - the set-up the TEVL benchmarks share: a quiet kernel
 * with xutevl loaded.
 */
#ifndef BENCH_TEVL_HOST_H
#define BENCH_TEVL_HOST_H

#include <cstdio>

#include "xukernel_host.h"
#include "xutevl.h"

/* xutevl in a new quiet kernel (into *kernel); NULL, with a line naming the
 * benchmark, when either cannot be had. */
inline XUExtensionh benchLoadTevl(const char *bench, XUHndlp *kernel)
{
    XUKernelConfig cfg{};
    cfg.quiet = TRUE;
    XUHndlp h = xuKernelCreate(&cfg);
    *kernel = h;
    if (h == nullptr) {
        std::fprintf(stderr, "%s: no kernel\n", bench);
        return nullptr;
    }
    XUExtensionh ext = h->xuExtensionLoad(h, u"xutevl", 6, nullptr);
    if (ext == nullptr)
        std::fprintf(stderr, "%s: xutevl could not be loaded\n", bench);
    return ext;
}

#endif
