/*
 * buffer.cc - gvBuf, a byte buffer that grows in pool memory. The block
 * always keeps 4 zero bytes past the capacity, so the data can be read as a
 * NUL-terminated text at any time.
 */
#include <cstring>

#include "gvbuffer.h"

namespace {

constexpr size_t kSizeMax = static_cast<size_t>(-1);

/* The grown capacity, or 0 when it would not fit a size_t. */
size_t grownCapacity(size_t capacity, size_t length, size_t n)
{
    if (n > kSizeMax - length - 16)
        return 0;
    if (capacity == 0)
        return length + n + 10;
    if (length > (kSizeMax - n - 10) / 2)
        return 0;
    size_t d = n + 2 * length + 10;
    size_t factor = d / capacity + 1;
    if (capacity > (kSizeMax - 4) / factor)
        return 0;
    return capacity * factor;
}

} // namespace

extern "C" gvBuf *gvBufCreate(XUPoolh pool)
{
    if (pool == nullptr)
        return nullptr;
    auto *buf = static_cast<gvBuf *>(xumAlloc(pool, sizeof(gvBuf), XU_MEM_ZERO));
    if (buf == nullptr)
        return nullptr;
    std::memset(buf, 0, sizeof *buf);
    buf->pool = pool;
    return buf;
}

extern "C" XUStatus gvBufAppend(gvBuf *buf, const void *bytes, size_t n)
{
    if (buf == nullptr || buf->pool == nullptr || (bytes == nullptr && n != 0))
        return XU_ARGERROR;
    if (n > kSizeMax - buf->length - 8)
        return XU_NOMEM;
    if (buf->capacity < buf->length + n + 8) {
        size_t capacity = grownCapacity(buf->capacity, buf->length, n);
        if (capacity == 0)
            return XU_NOMEM;
        auto *block = static_cast<uint8_t *>(xumAlloc(buf->pool, capacity + 4, XU_MEM_ZERO));
        if (block == nullptr)
            return XU_NOMEM;
        if (buf->data != nullptr) {
            std::memcpy(block, buf->data, buf->length);
            xumRelease(buf->pool, buf->data);
        }
        buf->data = block;
        buf->capacity = capacity;
    }
    if (n != 0)
        std::memcpy(buf->data + buf->length, bytes, n);
    buf->length += n;
    return XU_OK;
}

extern "C" void gvPoolObjRelease(gvBuf *buf)
{
    if (buf == nullptr || buf->pool == nullptr)
        return;
    XUPoolh pool = buf->pool;
    if (buf->data != nullptr)
        xumRelease(pool, buf->data);
    xumRelease(pool, buf);
}
