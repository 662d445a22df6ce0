/*
 * xufuzzclient.h - what the HTTP client fuzzers share: stopping at a broken
 * expectation, and the quiet kernel (no logging) with an HTTP client
 * instance and one client that a fuzzer makes once and keeps for its run.
 */
#ifndef XUFUZZCLIENT_H
#define XUFUZZCLIENT_H

#include <cstdlib>

#include "headers.h"
#include "httpc.h"
#include "xukernel_host.h"

namespace xufuzz {

/* A fuzzer reports a broken expectation by crashing. */
inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

/* The kernel (also the global handle) into *kernel, the instance's fields
 * into *inst; the client made from them. */
inline HttpClient *openClient(XUHndlp *kernel, HttpcInstance *inst)
{
    XUKernelConfig cfg{};
    cfg.quiet = TRUE;
    cfg.noLogging = TRUE;
    *kernel = xuKernelCreate(&cfg);
    check(*kernel != nullptr);
    xuKernel = *kernel;
    XUPoolCreateParms parms{};
    inst->kernel = *kernel;
    inst->nls = (*kernel)->nls;
    inst->pool = xuPoolCreate(*kernel, &parms, nullptr, nullptr);
    inst->httpcCreateHeaderList = httpcCreateHeaderList;
    check(inst->pool != nullptr && inst->nls != nullptr);
    HttpClient *client = httpcCreateClient(inst, nullptr);
    check(client != nullptr);
    return client;
}

} // namespace xufuzz

#endif
