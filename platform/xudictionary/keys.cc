/*
 * keys.cc - the key forms a dictionary accepts (XUChar text, UTF-8 bytes,
 * string values), all turned into XUChar keys, and the narrow-text value
 * that dictPutText stores.
 */
#include <cstring>
#include <new>

#include "dict.h"
#include "gvutf.h"
#include "xum.h"
#include "xustring.h"

namespace xudict {

namespace {

/* A narrow-text value is a UTF-8 string record with its bytes in the same
 * block; it has no string extension behind it (extHandle NULL). */
XUStatus narrowTextDestroy(void *self)
{
    auto *t = static_cast<XUNarrowString *>(self);
    return xumRelease(t->pool, t); /* the bytes share the block */
}

} // namespace

XUStatus keyFromUtf16(const XUChar *key, size_t units, KeyText &out)
{
    if (key == nullptr && units != 0)
        return XU_ARGERROR;
    out.text = units != 0 ? key : u"";
    out.units = units;
    return XU_OK;
}

XUStatus keyFromUtf8(const char *key, size_t bytes, KeyText &out)
{
    if (key == nullptr && bytes != 0)
        return XU_ARGERROR;
    auto *src = reinterpret_cast<const uint8_t *>(key);
    if (bytes != 0 && gvUtf8Validate(src, bytes, nullptr) != XU_OK)
        return XU_BADINPUT;
    try {
        out.decoded.resize(bytes != 0 ? gvUtf16LenOfUtf8(src, bytes) : 0);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    size_t written = 0;
    if (bytes != 0) {
        XUStatus st = gvUtf8ToUtf16(src, bytes, out.decoded.data(), out.decoded.size(), nullptr,
                                    &written);
        if (st != XU_OK)
            return XU_BADINPUT;
    }
    out.text = out.decoded.data();
    out.units = written;
    return XU_OK;
}

XUStatus keyFromString(const struct _XUString *key, KeyText &out)
{
    if (key == nullptr)
        return XU_ARGERROR;
    auto *s = reinterpret_cast<const XUString *>(key);
    bool wide = xuInstanceIsA(s, XU_TYPE_STRING);
    if (!wide && !xuInstanceIsA(s, XU_TYPE_U8STRING))
        return XU_ARGERROR;
    const void *text = s->stg; /* XUChar units, or bytes for a UTF-8 string */
    if (text == nullptr)
        return s->len == 0 ? keyFromUtf16(nullptr, 0, out) : XU_ARGERROR;
    size_t len = 0;
    if (s->len >= 0) {
        len = static_cast<size_t>(s->len);
    } else if (wide) { /* unknown length: up to the terminator */
        for (auto *p = static_cast<const XUChar *>(text); p[len] != 0;)
            ++len;
    } else {
        len = std::strlen(static_cast<const char *>(text));
    }
    return wide ? keyFromUtf16(static_cast<const XUChar *>(text), len, out)
                : keyFromUtf8(static_cast<const char *>(text), len, out);
}

XUStatus newNarrowText(XUPoolh pool, const char *bytes, size_t count, void **value)
{
    if (bytes == nullptr && count != 0)
        return XU_ARGERROR;
    if (count > SIZE_MAX - sizeof(XUNarrowString) - 1)
        return XU_NOMEM;
    auto *t = static_cast<XUNarrowString *>(
        xumAlloc(pool, sizeof(XUNarrowString) + count + 1, XU_MEM_ZERO));
    if (t == nullptr)
        return XU_NOMEM;
    std::memset(t, 0, sizeof *t);
    xuInstanceInit(&t->hdr, XU_TYPE_U8STRING, XU_OBJTYPE_NARROW, narrowTextDestroy);
    t->stg = reinterpret_cast<char *>(t + 1);
    if (count != 0)
        std::memcpy(t->stg, bytes, count);
    t->stg[count] = 0;
    t->len = static_cast<XUStrSize>(count);
    t->pool = pool;
    t->allocSize = static_cast<long>(count + 1);
    t->encoding = NLSCEI_UTF8;
    *value = t;
    return XU_OK;
}

} // namespace xudict
