/*
 * fuzz_xucal_message - xucal's message decoder over arbitrary bytes: a
 * header, then the payload of its kind (action request, response, control
 * cells, reply to a data request). Nothing may be read outside the input,
 * no count may make the decoder allocate more than the input could
 * describe, and whatever decodes must encode again.
 */
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "xucal_wire.h"

namespace {

struct Arena {
    std::vector<std::unique_ptr<char[]>> blocks;
    size_t total = 0;
    static void *take(void *self, size_t size)
    {
        auto *a = static_cast<Arena *>(self);
        a->total += size;
        /* what a payload describes is bounded by its bytes */
        if (a->total > (64u << 20))
            std::abort();
        a->blocks.emplace_back(new char[size == 0 ? 1 : size]());
        return a->blocks.back().get();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace xucalwire;
    if (size < kHeaderSize)
        return 0;
    Header h;
    if (!headerDecode(data, h))
        return 0;
    Arena arena;
    Allocator a{Arena::take, &arena};
    Reader r{data + kHeaderSize, size - kHeaderSize};
    std::string again;
    switch (h.kind % 6) {
    case KindAction: {
        TevlRequest req = {};
        char *tag = nullptr;
        if (actionDecode(r, a, &tag, &req) &&
            !actionEncode(again, tag, req.name, req.count, req.params))
            std::abort();
        break;
    }
    case KindResponse: {
        TevlServerResponse resp = {};
        if (responseDecode(r, a, &resp))
            responseEncode(again, resp);
        break;
    }
    case KindControl: {
        r.u32();
        const uint32_t n = r.u32();
        for (uint32_t i = 0; i < n && r.ok; ++i) {
            TevlValue *cell = getCell(r, a);
            if (cell != nullptr && !putCell(again, cell))
                std::abort();
        }
        break;
    }
    case KindReply: {
        int32_t status = 0;
        TevlValue **parts = nullptr;
        uint64_t count = 0;
        if (replyDecode(r, a, &status, &parts, &count) && !replyEncode(again, status, count, parts))
            std::abort();
        break;
    }
    default: {
        uint64_t count = 0;
        TevlValue **cells = getCells(r, a, &count);
        for (uint64_t i = 0; cells != nullptr && i < count; ++i)
            if (!putCell(again, cells[i]))
                std::abort();
        break;
    }
    }
    return 0;
}
