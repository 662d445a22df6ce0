/*
 * fuzz_percent - percent and hexadecimal coding on arbitrary bytes.
 *
 * Decoding works on an exactly-sized copy and must agree with a plain model
 * of the escape rule; encoding goes into blocks of a pool that takes each
 * block from malloc at its exact size, so a write past the block is caught;
 * decode(encode(x)) must give x back for any keep set without '%'.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gvbuffer.h"
#include "xukernel_host.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

/* ---- a pool of exactly-sized malloc blocks */

XUMemPtr exactAlloc(XUPoolh, XUMemSize size, XUFlags flags)
{
    void *p = std::malloc(size != 0 ? size : 1);
    if (p != nullptr && (flags & (XU_MEM_ZERO | XUM_ZERO)) != 0)
        std::memset(p, 0, size);
    return p;
}
XUStatus exactFree(XUPoolh, XUMemPtr block)
{
    std::free(block);
    return XU_OK;
}
XUMemPtr exactRealloc(XUPoolh, XUMemPtr block, XUMemSize size, XUFlags)
{
    return std::realloc(block, size != 0 ? size : 1);
}

XU_POOL_S g_pool;

bool hex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
int value(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string modelDecode(const std::string &in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c == '%' && i + 2 < in.size() && hex(static_cast<unsigned char>(in[i + 1])) &&
            hex(static_cast<unsigned char>(in[i + 2]))) {
            out += static_cast<char>(value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                     value(static_cast<unsigned char>(in[i + 2])));
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string decode(const std::string &in)
{
    std::vector<char> buf(in.begin(), in.end());
    int n = gvPercentDecode(buf.data(), static_cast<int>(buf.size()));
    check(n >= 0 && static_cast<size_t>(n) <= in.size());
    return std::string(buf.data(), static_cast<size_t>(n));
}

bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void roundTrip(const std::string &in, const std::string &keep)
{
    std::vector<unsigned char> src(in.begin(), in.end());
    unsigned char *out = nullptr;
    int length = -1;
    XUStatus st = gvPercentEncode(&g_pool, src.data(), static_cast<int>(src.size()),
                                  keep.empty() ? nullptr : keep.data(),
                                  static_cast<int>(keep.size()), &out, &length);
    check(st == XU_OK && out != nullptr && length >= 0);
    size_t escapes = 0;
    for (unsigned char c : src)
        if (!unreserved(c) && keep.find(static_cast<char>(c)) == std::string::npos)
            ++escapes;
    check(static_cast<size_t>(length) == src.size() + 2 * escapes);
    std::string encoded(reinterpret_cast<char *>(out), static_cast<size_t>(length));
    exactFree(&g_pool, out);
    check(decode(encoded) == in);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    XUKernelConfig cfg{};
    cfg.quiet = TRUE;
    xuKernel = xuKernelCreate(&cfg); /* hex digits go through its number formatter */
    g_pool.oven = XU_GENERIC_TAG;
    g_pool.memAlloc = exactAlloc;
    g_pool.memFree = exactFree;
    g_pool.memRealloc = exactRealloc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);

    check(decode(in) == modelDecode(in));

    roundTrip(in, "");
    /* a keep set from the first bytes, without '%' */
    std::string keep = in.substr(0, size > 0 ? data[0] % 8 : 0);
    keep.erase(std::remove(keep.begin(), keep.end(), '%'), keep.end());
    roundTrip(in, keep);

    if (size >= 4) {
        int v;
        std::memcpy(&v, data, sizeof v);
        char text[9];
        int n = -1;
        gvIntToHex(v, text, &n);
        check(n >= 0 && n <= 8 && std::strlen(text) == static_cast<size_t>(n));
        if (v < 0)
            check(n == 0);
        else
            check(std::strtol(text, nullptr, 16) == v && (n == 1 || text[0] != '0'));
    }
    return 0;
}
