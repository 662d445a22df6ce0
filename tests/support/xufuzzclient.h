/*
 * xufuzzclient.h - what the HTTP client fuzzers share: stopping at a broken
 * expectation, and the quiet kernel (no logging) with an HTTP client
 * instance and one client that a fuzzer makes once and keeps for its run.
 */
#ifndef XUFUZZCLIENT_H
#define XUFUZZCLIENT_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

/* Input bytes as text units: after a first byte that is odd, UTF-16 little
 * endian (a lone last byte is one unit), after an even one a unit per byte. */
inline std::u16string units(const uint8_t *data, size_t size)
{
    std::u16string out;
    if (size == 0)
        return out;
    bool wide = (data[0] & 1) != 0;
    for (size_t i = 1; i < size; i += wide ? 2 : 1) {
        if (wide && i + 1 < size)
            out.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        else
            out.push_back(static_cast<char16_t>(data[i]));
    }
    return out;
}

/* The text cut at LF (the LF dropped); at least one line. */
inline std::vector<std::u16string> lines(const std::u16string &text)
{
    std::vector<std::u16string> out(1);
    for (char16_t c : text) {
        if (c == u'\n')
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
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
