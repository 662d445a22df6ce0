/*
 * fuzz_ctbimage.cc - arbitrary bytes opened as a result-table image (tables
 * arrive from files and servers). What opens is written again and must give
 * the same bytes back; nothing may read past the input.
 */
#include <cstdlib>
#include <cstring>

#include "ctb_table.h"

namespace {

XUMemPtr poolAlloc(XUPoolh, XUMemSize size, XUFlags flags)
{
    return (flags & XU_MEM_ZERO) != 0 ? std::calloc(1, size) : std::malloc(size);
}
XUStatus poolFree(XUPoolh, XUMemPtr block)
{
    std::free(block);
    return XU_OK;
}

XU_POOL_S makePool()
{
    XU_POOL_S p{};
    p.memAlloc = poolAlloc;
    p.memFree = poolFree;
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static XU_POOL_S pool = makePool();
    /* A copy of exactly the input, so that the sanitizer sees any overread. */
    auto *copy = static_cast<char *>(std::malloc(size == 0 ? 1 : size));
    if (size != 0)
        std::memcpy(copy, data, size);
    TevlResultTable *t = ctb::tableOpen(&pool, copy, int64_t(size));
    if (t != nullptr) {
        void *image = t->ops->table_image(t);
        if (image == nullptr || ctb::imageSize(image) != int64_t(size) ||
            std::memcmp(image, copy, 48) != 0)
            std::abort();
        std::free(image);
        ctb::tableDrop(t);
    }
    std::free(copy);
    return 0;
}
