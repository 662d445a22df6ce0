/*
 * fuzz_k8stemplate - placeholder replacement of the Kubernetes client with
 * the template text, the keys and the values all taken from the input.
 *
 * Layout: a mode byte (bit 0: the text is XUChar units, else UTF-8), the
 * text up to the first zero byte, then entries "key 0 type value 0": the
 * type byte picks an XUString (value bytes as XUChar units), a UTF-8 string,
 * a boolean, the four integers, a double, or a value of no listed type.
 * A replacement either fails, leaving no string, or gives one whose control
 * characters all came from the template (values never add a line). The
 * pool holds no block afterwards.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "k8s_impl.h"
#include "xudictionary.h"
#include "fuzz_k8s.h"

namespace {

using fuzzk8s::check;

struct World {
    XUHndlp kernel = nullptr;
    K8sInstance *inst = nullptr;
    K8sContext *ctx = nullptr;
    XUDictionaryExt *dicts = nullptr;
    XUStringExtension *strings = nullptr;

    World()
    {
        kernel = fuzzk8s::quietKernel();
        inst = static_cast<K8sInstance *>(xuExtensionLoad(kernel, u"xuek8s", 6, nullptr));
        check(inst != nullptr);
        check(inst->k8sCreateContextUtf8(inst, "localhost", 1, "ns", TRUE, nullptr, nullptr, &ctx) ==
              XU_OK);
        dicts = static_cast<XUDictionaryExt *>(inst->xudictionary);
        strings = static_cast<XUStringExtension *>(inst->xustring);
        if (inst->logger != nullptr)
            inst->logger->logSetLevel(inst->logger, XU_LOG_OFF);
    }
};

World &world()
{
    static World w;
    return w;
}

template <typename T> T scalar(const std::string &bytes)
{
    T v{};
    std::memcpy(&v, bytes.data(), bytes.size() < sizeof v ? bytes.size() : sizeof v);
    return v;
}

void *makeValue(XUPoolh pool, uint8_t type, const std::string &bytes)
{
    World &w = world();
    const XUInstanceService *s = w.dicts->instanceService;
    XUStatus st = XU_OK;
    switch (type % 9) {
    case 0: {
        std::u16string units(bytes.size() / 2, u'\0');
        std::memcpy(units.data(), bytes.data(), units.size() * 2);
        return w.strings->stringCreate(w.strings, pool, units.data(),
                                       static_cast<XUStrSize>(units.size()), TRUE);
    }
    case 1:
        return w.strings->u8StringCreate(w.strings, pool, bytes.data(), bytes.size(), 1);
    case 2:
        return s->instanceNewBoolean(pool, scalar<uint8_t>(bytes), &st);
    case 3:
        return s->instanceNewInt32(pool, scalar<int32_t>(bytes), &st);
    case 4:
        return s->instanceNewInt64(pool, scalar<int64_t>(bytes), &st);
    case 5:
        return s->instanceNewUInt32(pool, scalar<uint32_t>(bytes), &st);
    case 6:
        return s->instanceNewUInt64(pool, scalar<uint64_t>(bytes), &st);
    case 7:
        return s->instanceNewDouble(pool, scalar<double>(bytes), &st);
    default:
        return s->instanceNewChar(pool, scalar<XUChar>(bytes), &st);
    }
}

/* Pieces of the input between zero bytes. */
std::vector<std::string> split(const uint8_t *data, size_t size)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += static_cast<char>(data[i]);
    }
    return parts;
}

size_t controls(const uint8_t *p, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < n; ++i)
        count += p[i] < 0x20 || p[i] == 0x7f;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    World &w = world();
    bool wide = (data[0] & 1) != 0;
    std::vector<std::string> parts = split(data + 1, size - 1);
    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(w.kernel, &parms, nullptr, "fuzz template pool");
    check(pool != nullptr);
    check(xuKernelPoolSetLimit(pool, size_t{16} << 20) == XU_OK);
    XUDictionary *values = nullptr;
    check(w.dicts->xudCreate(w.dicts, pool, XU_DICT_DEFAULT, &values) == XU_OK);
    for (size_t i = 1; i + 1 < parts.size(); i += 2) {
        const std::string &key = parts[i];
        const std::string &v = parts[i + 1];
        void *value = makeValue(pool, v.empty() ? 0 : static_cast<uint8_t>(v[0]),
                                v.empty() ? v : v.substr(1));
        if (value == nullptr)
            continue;
        values->dictSetU8(values, key.data(), key.size(), value); /* ill-formed keys refused */
        w.dicts->instanceService->instanceRelease(value);
    }
    const std::string &text = parts[0];
    std::u16string units(text.size() / 2, u'\0');
    std::memcpy(units.data(), text.data(), units.size() * 2);
    XUU8String *out = nullptr;
    XUStatus st;
    size_t templateControls;
    if (wide) {
        st = k8s::replacePlaceholders(w.ctx, pool, 25, units.data(), units.size(), values, &out);
        templateControls = 0;
        for (char16_t c : units)
            templateControls += c < 0x20 || c == 0x7f;
    } else {
        st = k8s::replacePlaceholders(w.ctx, pool, 20, text.data(), text.size(), values, &out);
        templateControls = controls(reinterpret_cast<const uint8_t *>(text.data()), text.size());
    }
    if (st == XU_OK) {
        check(out != nullptr && out->len >= 0);
        check(controls(reinterpret_cast<const uint8_t *>(out->stg), static_cast<size_t>(out->len)) <=
              templateControls);
        out->hdr.release(out);
    } else {
        check(out == nullptr);
    }
    values->header.release(values);
    fuzzk8s::destroyEmptyPool(pool);
    return 0;
}
