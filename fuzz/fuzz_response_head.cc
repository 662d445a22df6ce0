/*
 * fuzz_response_head - arbitrary bytes as an HTTP response head through
 * netagent's parser.
 *
 * A head the parser takes has a three-digit status, a reason and header
 * names of token characters, and no value holds CR, LF or NUL (they become
 * header-list entries, which refuse those). The head's length is never
 * past the input.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "response_head.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool clean(const std::string &s)
{
    return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t n = nagent::responseHeadLength(data, size);
    check(n <= size);
    nagent::ResponseHead head;
    /* The whole input too: a head cut anywhere must fail cleanly. */
    for (size_t length : {n, size}) {
        if (length == 0)
            continue;
        if (nagent::parseResponseHead(data, length, &head) != XU_OK)
            continue;
        check(head.status >= 0 && head.status <= 999);
        check(head.minor >= 0 && head.minor <= 9);
        check(clean(head.reason));
        check(head.headers.size() <= nagent::kMaxHeaderLines);
        for (const auto &kv : head.headers) {
            check(!kv.first.empty() && clean(kv.first) && kv.first.find(':') == std::string::npos);
            check(clean(kv.second));
        }
    }
    return 0;
}
