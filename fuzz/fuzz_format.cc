/*
 * fuzz_format - the formatter on arbitrary format texts and arguments.
 *
 * Input: one byte choosing the first room, one byte giving the format's
 * length, the format, then bytes the arguments are drawn from. The format is
 * read here with the formatter's grammar only to learn which arguments it
 * takes, so that every call passes exactly the types the conversions read:
 * ints, longs (signed or not as the conversion reads them), doubles, long
 * doubles, pointers to NUL-terminated texts the fuzzer owns (8-bit and
 * XUChar; also printed by %p) and pointers to 64-bit storage for %n.
 * At most kMaxArgs arguments: the format is cut before a conversion that
 * would need more.
 *
 * Checks: the needed size is the same whatever the room; a room of exactly
 * that size succeeds, a smaller one reports XU_BUFTOOSMALL; with room to
 * spare exactly the needed bytes are written (two runs over different fill
 * bytes agree on them and leave the rest alone); buffers are allocated to
 * their exact size, so the sanitizer catches any write past the room.
 */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "gvformat.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

constexpr size_t kMaxArgs = 4;
constexpr size_t kMaxNeeded = 1 << 16; /* larger outputs are only measured */

enum class Kind { Int, Uint, Long, Ulong, Double, LDouble, Text, TText, Count };

/* Bytes the argument values come from; zeros once they run out. */
struct Source {
    const uint8_t *p;
    size_t n;
    uint64_t take(size_t bytes)
    {
        uint64_t v = 0;
        for (size_t i = 0; i < bytes; ++i) {
            v = v << 8 | (n > 0 ? *p : 0);
            if (n > 0) {
                ++p;
                --n;
            }
        }
        return v;
    }
};

struct Args {
    std::vector<Kind> kinds;
    std::vector<uint64_t> values;              /* integers and the bits of floating values */
    std::vector<const char *> texts;           /* by argument index, for Text */
    std::vector<const XUChar *> ttexts;        /* for TText */
    std::deque<std::string> ownedTexts;        /* stable addresses */
    std::deque<std::u16string> ownedTTexts;
    int64_t countStore[4] = {};                /* %n targets */
};

bool isConversion(char c) { return c != 0 && std::strchr("diuoxXfFeEgGaAcspPn", c) != nullptr; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

/* '*' ['1'-'9' digits '$']: 1 = takes an argument, 0 = positional, -1 invalid. */
int star(const char *&p)
{
    ++p;
    if (*p < '1' || *p > '9')
        return 1;
    while (isDigit(*p))
        ++p;
    if (*p != '$')
        return -1;
    ++p;
    return 0;
}

/* The arguments the conversion at pct takes, in order; false when it is not
 * a conversion. *next is where scanning goes on. */
bool conversionArgs(const char *pct, std::vector<Kind> &kinds, const char **next)
{
    const char *p = pct + 1;
    if (!isConversion(*p)) {
        while (*p != 0 && std::strchr(" -+#0", *p) != nullptr)
            ++p;
        if (isDigit(*p)) {
            while (isDigit(*p))
                ++p;
        } else if (*p == '*') {
            int s = star(p);
            if (s < 0)
                return false;
            if (s == 1)
                kinds.push_back(Kind::Int);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                int s = star(p);
                if (s < 0)
                    return false;
                if (s == 1)
                    kinds.push_back(Kind::Int);
            } else {
                while (isDigit(*p))
                    ++p;
            }
        }
    }
    enum { None, HH, H, L, LL, J, Z, T, BigL } len = None;
    switch (*p) {
    case 'h': len = p[1] == 'h' ? (++p, HH) : H; ++p; break;
    case 'l': len = p[1] == 'l' ? (++p, LL) : L; ++p; break;
    case 'j': len = J; ++p; break;
    case 'z': len = Z; ++p; break;
    case 't': len = T; ++p; break;
    case 'L': len = BigL; ++p; break;
    default: break;
    }
    const char c = *p;
    if (!isConversion(c))
        return false;
    const bool wide = len == LL || len == J || len == Z || len == T;
    switch (c) {
    case 'd':
    case 'i': kinds.push_back(len == L || wide ? Kind::Long : Kind::Int); break;
    case 'u':
    case 'o':
    case 'x':
    case 'X': kinds.push_back(len == L || wide ? Kind::Ulong : Kind::Uint); break;
    case 'c': kinds.push_back(Kind::Int); break;
    case 's': kinds.push_back(len == L ? Kind::TText : Kind::Text); break;
    case 'p':
    case 'P': kinds.push_back(Kind::Text); break; /* char * stands for void * */
    case 'n': kinds.push_back(Kind::Count); break;
    default: kinds.push_back(len == BigL ? Kind::LDouble : Kind::Double); break;
    }
    *next = p + 1;
    return true;
}

/* Cut the format where it would need more than kMaxArgs arguments. */
std::vector<Kind> planArguments(std::string &format)
{
    std::vector<Kind> kinds;
    const char *s = format.c_str();
    const char *p = s;
    while ((p = std::strchr(p, '%')) != nullptr) {
        if (p[1] == '%') {
            p += 2;
            continue;
        }
        std::vector<Kind> more;
        const char *next = nullptr;
        if (!conversionArgs(p, more, &next)) {
            ++p;
            continue;
        }
        if (kinds.size() + more.size() > kMaxArgs) {
            format.resize(static_cast<size_t>(p - s));
            break;
        }
        kinds.insert(kinds.end(), more.begin(), more.end());
        p = next;
    }
    return kinds;
}

void fillArguments(Args &a, Source &src)
{
    const size_t n = a.kinds.size();
    a.values.assign(n, 0);
    a.texts.assign(n, nullptr);
    a.ttexts.assign(n, nullptr);
    for (size_t i = 0; i < n; ++i) {
        switch (a.kinds[i]) {
        case Kind::Int:
        case Kind::Uint: a.values[i] = src.take(4); break;
        case Kind::Long:
        case Kind::Ulong:
        case Kind::Double:
        case Kind::LDouble: a.values[i] = src.take(8); break;
        case Kind::Count:
            a.texts[i] = src.take(1) % 8 == 0 ? nullptr
                                              : reinterpret_cast<const char *>(&a.countStore[i]);
            break;
        case Kind::Text: {
            if (src.take(1) % 8 == 0)
                break; /* NULL */
            size_t len = src.take(1) % 48;
            std::string t;
            for (size_t k = 0; k < len; ++k)
                t.push_back(static_cast<char>(src.take(1) | 1)); /* no NUL inside */
            a.ownedTexts.push_back(std::move(t));
            a.texts[i] = a.ownedTexts.back().c_str();
            break;
        }
        case Kind::TText: {
            size_t len = src.take(1) % 48;
            std::u16string t;
            for (size_t k = 0; k < len; ++k)
                t.push_back(static_cast<char16_t>(src.take(2) | 0x20));
            a.ownedTTexts.push_back(std::move(t));
            a.ttexts[i] = src.take(1) % 16 == 0 ? nullptr : a.ownedTTexts.back().c_str();
            break;
        }
        }
    }
}

/* Call gvFormatV with exactly the argument types the plan says, built up
 * one argument at a time. */
struct Call {
    const char *format;
    char *out;
    size_t size;
    size_t needed;
    XUStatus status;
};

void formatNow(Call *c, ...)
{
    va_list ap;
    va_start(ap, c);
    c->status = gvFormatV(c->format, c->out, c->size, &c->needed, ap);
    va_end(ap);
}

template <typename... T> void invoke(Call &c, const Args &a, size_t i, T... values)
{
    if constexpr (sizeof...(T) < kMaxArgs) {
        if (i < a.kinds.size()) {
            const uint64_t v = a.values[i];
            switch (a.kinds[i]) {
            case Kind::Int: return invoke(c, a, i + 1, values..., static_cast<int>(v));
            case Kind::Uint: return invoke(c, a, i + 1, values..., static_cast<unsigned>(v));
            case Kind::Long: return invoke(c, a, i + 1, values..., static_cast<long>(v));
            case Kind::Ulong: return invoke(c, a, i + 1, values..., static_cast<unsigned long>(v));
            case Kind::Double: {
                double d;
                std::memcpy(&d, &v, sizeof d);
                return invoke(c, a, i + 1, values..., d);
            }
            case Kind::LDouble: {
                double d;
                std::memcpy(&d, &v, sizeof d);
                return invoke(c, a, i + 1, values..., static_cast<long double>(d));
            }
            case Kind::Text:
            case Kind::Count: return invoke(c, a, i + 1, values..., a.texts[i]);
            case Kind::TText: return invoke(c, a, i + 1, values..., a.ttexts[i]);
            }
        }
    }
    formatNow(&c, values...);
}

/* One run into a fresh buffer of exactly `size` bytes filled with `fill`;
 * the buffer's bytes come back in `bytes`. */
Call run(const std::string &format, Args &a, size_t size, uint8_t fill, std::vector<char> &bytes)
{
    char *buf = size > 0 ? static_cast<char *>(std::malloc(size)) : nullptr;
    if (buf != nullptr)
        std::memset(buf, fill, size);
    Call c{format.c_str(), buf, size, 0, XU_OK};
    for (int64_t &slot : a.countStore)
        slot = 0;
    invoke(c, a, 0);
    bytes.assign(buf, buf + size);
    std::free(buf);
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t firstRoom = data[0];
    size_t formatLength = data[1];
    data += 2;
    size -= 2;
    if (formatLength > size)
        formatLength = size;
    std::string format(reinterpret_cast<const char *>(data), formatLength);
    format.resize(std::strlen(format.c_str())); /* up to a NUL */
    Source src{data + formatLength, size - formatLength};

    Args a;
    a.kinds = planArguments(format);
    fillArguments(a, src);

    std::vector<char> first, exact, low, high;
    Call c1 = run(format, a, firstRoom, 0x5a, first);
    const size_t needed = c1.needed;
    check(c1.status == (needed <= firstRoom ? XU_OK : XU_BUFTOOSMALL));
    if (needed > kMaxNeeded)
        return 0;

    Call c2 = run(format, a, needed, 0x5a, exact);
    check(c2.status == XU_OK && c2.needed == needed);
    if (c1.status == XU_OK)
        check(first.size() >= needed && std::equal(exact.begin(), exact.end(), first.begin()));

    /* with room to spare exactly the needed bytes are written */
    Call c3 = run(format, a, needed + 16, 0x00, low);
    Call c4 = run(format, a, needed + 16, 0xff, high);
    check(c3.status == XU_OK && c4.status == XU_OK && c3.needed == needed && c4.needed == needed);
    check(std::equal(exact.begin(), exact.end(), low.begin()));
    check(std::equal(exact.begin(), exact.end(), high.begin()));
    for (size_t i = needed; i < needed + 16; ++i)
        check(low[i] == 0 && high[i] == static_cast<char>(0xff));

    if (needed > 0) {
        Call c5 = run(format, a, needed - 1, 0x5a, first);
        check(c5.status == XU_BUFTOOSMALL && c5.needed == needed);
    }
    return 0;
}
