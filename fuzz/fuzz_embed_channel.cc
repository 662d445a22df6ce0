/*
 * fuzz_embed_channel - the embedded worker's channel reader over arbitrary
 * bytes: headers, lengths (capped), requests that decode or not, and the
 * end of the exchange. The reader must never read past what a header
 * announces without consuming it, must stop at the end of the input, and
 * must leave no pool behind.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "compiler/compiler.h"
#include "sessions/sessions.h"
#include "xucal_wire.h"
#include "xukernel_host.h"
#include "xutevl_embed.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Input {
    TevlChannel ops;
    const uint8_t *data;
    size_t size, at;
};

XUStatus inputRead(TevlChannel *c, void *buffer, uint64_t length)
{
    auto *in = reinterpret_cast<Input *>(c);
    if (length > in->size - in->at)
        return XU_FAILED;
    std::memcpy(buffer, in->data + in->at, length);
    in->at += length;
    return XU_OK;
}

XUStatus inputWrite(TevlChannel *, const void *, uint64_t) { return XU_OK; }

XUStatus decode(TevlWorker *, XUPoolh pool, const void *data, uint64_t length, TevlRequest **out)
{
    return xucalwire::requestDecode(pool, data, length, out);
}

XUStatus action(TevlWorker *, const char *, const char *name, TevlValue **params, int64_t count,
                XUPoolh)
{
    check(name != nullptr);
    for (int64_t i = 0; i < count; ++i)
        check(params[i] != nullptr);
    return XU_OK;
}

struct Setup {
    XUHndlp kernel;
    TevlInstance *instance;
    size_t pools;
    Setup()
    {
        XUKernelConfig cfg{};
        cfg.quiet = TRUE;
        kernel = xuKernelCreate(&cfg);
        check(kernel != nullptr);
        xuKernel = kernel;
        instance = tevl_instance_create(kernel, nullptr);
        check(instance != nullptr);
        pools = xuKernelLivePools(kernel);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    Input in = {{nullptr, inputRead, inputWrite, nullptr}, data, size, 0};
    TevlWorker worker = {};
    worker.decode = decode;
    worker.action = action;
    TevlController controller = {};
    controller.channel = &in.ops;
    TevlEmbedParms parms = {};
    parms.controller = &controller;
    parms.worker = &worker;
    auto *e = static_cast<TevlEmbedded *>(tevl_embed_create(setup.instance, &parms, nullptr));
    check(e != nullptr);
    e->run(e, nullptr, 0, nullptr);
    check(in.at <= in.size);
    e->destroy(e);
    check(xuKernelLivePools(setup.kernel) == setup.pools);
    return 0;
}
