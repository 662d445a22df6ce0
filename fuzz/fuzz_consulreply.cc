/*
 * fuzz_consulreply - the Consul client's readers of an agent's answers on
 * arbitrary input: the header lines ("X-Consul-Index" among them), the body
 * joined from pieces, the array reply parsed as the catalog, health and
 * key-value reads parse it, and a key entry's Base64 value decoded.
 *
 * Input: header lines up to the first empty line (one text unit per byte,
 * lines cut at LF), then the body, handed over in up to three pieces cut
 * where its first bytes say. Whatever it holds, an index header that reads
 * is the exact number written, the body arrives whole and in order, and a
 * reply that parses is a non-empty array, and nothing is left in the pool
 * after an input.
 */
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "consul.h"
#include "xukernel_host.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

/* The instance fields the readers use: its pool and the string, JSON,
 * dictionary and array extensions (no HTTP client: nothing is sent). */
ConsulInstance *instance()
{
    static ConsulInstance inst{};
    if (inst.pool == nullptr) {
        XUKernelConfig cfg{};
        cfg.quiet = TRUE;
        XUHndlp kernel = xuKernelCreate(&cfg);
        check(kernel != nullptr);
        xuKernel = kernel;
        XUPoolCreateParms parms{};
        inst.pool = xuPoolCreate(kernel, &parms, nullptr, "XUConsul Pool");
        inst.xustring = xuExtensionLoad(kernel, u"xustring", 8, nullptr);
        inst.xuinstjson = xuExtensionLoad(kernel, u"xuinstjson", 10, nullptr);
        inst.xudictionary = xuExtensionLoad(kernel, u"xudictionary", 12, nullptr);
        inst.xuarray = xuExtensionLoad(kernel, u"xuarray", 7, nullptr);
        check(inst.pool != nullptr && inst.xustring != nullptr && inst.xuinstjson != nullptr &&
              inst.xudictionary != nullptr && inst.xuarray != nullptr);
    }
    return &inst;
}

/* The model of an index line: the exact name, a colon, blanks, digits
 * that fit 64 bits, blanks. */
bool modelIndex(const std::u16string &line, uint64_t *value)
{
    static const char16_t kName[] = u"x-consul-index:";
    if (line.size() < 15)
        return false;
    for (size_t i = 0; i < 15; ++i) {
        char16_t c = line[i];
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
        if (c != kName[i])
            return false;
    }
    size_t b = 15, e = line.size();
    while (b < e && (line[b] == u' ' || line[b] == u'\t'))
        ++b;
    while (e > b && (line[e - 1] == u' ' || line[e - 1] == u'\t'))
        --e;
    if (b == e)
        return false;
    unsigned __int128 v = 0;
    for (size_t i = b; i < e; ++i) {
        if (line[i] < u'0' || line[i] > u'9')
            return false;
        v = v * 10 + (line[i] - u'0');
        if (v > UINT64_MAX)
            return false;
    }
    *value = static_cast<uint64_t>(v);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ConsulInstance *inst = instance();
    const std::string input(reinterpret_cast<const char *>(data), size);
    size_t split = input.find("\n\n");
    std::string head = input.substr(0, split);
    std::string body = split == std::string::npos ? std::string() : input.substr(split + 2);

    ConsulBody sink = {inst, nullptr, 0, 0, 0, XU_OK, 0, 0};
    size_t at = 0;
    while (at <= head.size()) {
        size_t end = head.find('\n', at);
        if (end == std::string::npos)
            end = head.size();
        std::u16string line(head.begin() + at, head.begin() + end);
        for (char16_t &c : line)
            c = static_cast<unsigned char>(c);
        uint64_t before = sink.index, expected = 0;
        XUStatus st = consulOnHeader(&sink, reinterpret_cast<const XUChar *>(line.data()),
                                     line.size());
        if (modelIndex(line, &expected))
            check(st == XU_OK && sink.index == expected);
        else
            check(sink.index == before);
        at = end + 1;
    }

    /* The body in pieces: cut points from its first two bytes. */
    size_t cut1 = body.empty() ? 0 : static_cast<unsigned char>(body[0]) % (body.size() + 1);
    size_t cut2 = body.size() < 2 ? cut1
                                  : cut1 + static_cast<unsigned char>(body[1]) % (body.size() - cut1 + 1);
    check(consulOnData(&sink, body.data(), cut1) == XU_OK);
    check(consulOnData(&sink, body.data() + cut1, cut2 - cut1) == XU_OK);
    check(consulOnData(&sink, body.data() + cut2, body.size() - cut2) == XU_OK);
    check(sink.size == body.size());
    check(body.empty() || std::string(reinterpret_cast<char *>(sink.data), sink.size) == body);

    XUArray *reply = nullptr;
    XUStatus st = consulParseArray(inst, &sink, CONSUL_NOT_FOUND, &reply);
    if (st == XU_OK) {
        check(reply != nullptr && reply->count > 0);
        XUChar *value = nullptr;
        uint64_t length = 0;
        if (consulDecodeKeyEntry(inst, reply, inst->pool, &value, &length) == XU_OK) {
            check(value != nullptr && value[length] == 0);
            xumRelease(inst->pool, value);
        }
        /* What a catalog read keeps: the first entry, alive after the array. */
        void *first = reply->elements[0];
        xuInstanceRetain(first);
        xuInstanceRelease(reply);
        xuInstanceRelease(first);
    }
    if (sink.data != nullptr)
        xumRelease(inst->pool, sink.data);
    /* Everything the input made went back to the pool. */
    XU_POOL_INFO_S info{};
    check(inst->pool->poolGetInfo(inst->pool, &info) == XU_OK && info.containers == 0);
    return 0;
}
