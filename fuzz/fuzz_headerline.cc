/*
 * fuzz_headerline - the HTTP client's readers of response lines on
 * arbitrary text: the status line parser, the split of a field line into
 * name and value, the known-header lookup, the comma-separated tokens of a
 * value, the digit finder, the secret-header test, and a header list built
 * from the lines and searched by header id.
 *
 * Input: the first byte chooses how bytes become text units (odd: UTF-16
 * little endian, even: one unit per byte); the text is cut into lines at
 * LF. Whatever a line holds, every pointer handed back lies inside it and
 * agrees with a plain model of the grammar where the readers promise one.
 */
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gvtext.h"
#include "gvunicode.h"
#include "headers.h"
#include "httpc.h"
#include "xufuzzclient.h"
#include "xukernel_host.h"

namespace {

using xufuzz::check;

XUHndlp g_kernel = nullptr;
HttpcInstance g_inst{};
HttpClient *g_client = nullptr;

bool space(char16_t c) { return gvIsSpaceT(c) != 0; }
bool within(const XUChar *p, const std::u16string &line)
{
    return p >= line.data() && p <= line.data() + line.size();
}

/* ---------------------------------------------------------- status line */

/* A version number as the client reads it: ASCII digits, nothing else. */
bool plainNumber(const std::u16string &t)
{
    if (t.empty() || t.size() > 9)
        return false;
    for (char16_t c : t)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

void statusLine(const std::u16string &line)
{
    int32_t major = -1, minor = -1, status = -1;
    const XUChar *reason = nullptr;
    int64_t reasonLength = -1;
    XUStatus st = httpParseStatusLine(line.data(), line.size(), &major, &minor, &status, &reason,
                                      &reasonLength);
    size_t at = line.find(u"HTTP/");
    if (st != XU_OK) {
        check(status == -1);
        return;
    }
    check(at != std::u16string::npos);
    check(major >= 0 && minor >= 0 && status >= 0 && status <= 999);
    check(reason != nullptr && within(reason, line) && reasonLength >= 0);
    check(reason + reasonLength == line.data() + line.size());
    /* The three digits of the status stand right before the reason's blanks. */
    size_t r = size_t(reason - line.data());
    size_t end = r;
    while (end > 0 && space(line[end - 1]))
        --end;
    check(end >= 3);
    int32_t digits = 0;
    for (size_t k = end - 3; k < end; ++k) {
        check(line[k] >= u'0' && line[k] <= u'9');
        digits = digits * 10 + (line[k] - u'0');
    }
    check(digits == status);
    /* A plain version parses the same when written again. */
    size_t dot = line.find(u'.', at + 5);
    size_t blank = dot == std::u16string::npos ? dot : line.find(u' ', dot + 1);
    if (blank != std::u16string::npos && plainNumber(line.substr(at + 5, dot - at - 5)) &&
        plainNumber(line.substr(dot + 1, blank - dot - 1))) {
        check(major == std::stoi(std::string(line.begin() + long(at) + 5, line.begin() + long(dot))));
        check(minor == std::stoi(std::string(line.begin() + long(dot) + 1, line.begin() + long(blank))));
    }
}

/* ----------------------------------------------------------- field lines */

void fieldLine(const std::u16string &line)
{
    const XUChar *name = nullptr, *value = nullptr;
    int64_t nameLength = -1, valueLength = -1;
    XUStatus st = httpSplitHeader(line.data(), int64_t(line.size()), &name, &nameLength, &value,
                                  &valueLength);
    size_t b = 0;
    while (b < line.size() && space(line[b]))
        ++b;
    size_t colon = line.find(u':', b);
    check((st == XU_OK) == (!line.empty() && colon != std::u16string::npos));
    check(httpSecretHeaderLine(line.data(), line.size()) == 0 || st == XU_OK);
    if (st != XU_OK)
        return;
    check(name == line.data() + b && nameLength == int64_t(colon - b));
    size_t v = colon + 1;
    while (v < line.size() && space(line[v]))
        ++v;
    check(value == line.data() + v && valueLength == int64_t(line.size() - v));

    /* The lookup names a row only for the row's own name, any case. */
    int32_t id = httpHeaderLookup(name, uint64_t(nameLength));
    check(id >= 0 && id <= HTTP_HEADER_UNKNOWN);
    if (id != HTTP_HEADER_UNKNOWN) {
        const HttpHeaderRow *row = httpHeaderRow(id);
        check(row->length == uint64_t(nameLength));
        check(gvStrTCaseEq(name, size_t(nameLength), row->name, size_t(row->length)));
    }

    /* Tokens: inside the value, no comma, no blank at either end, and the
     * walk ends. */
    int64_t remaining = valueLength;
    uint64_t tokenLength = 0;
    size_t steps = 0;
    for (const XUChar *t = httpNextToken(value, &remaining, &tokenLength); t != nullptr;
         t = httpNextToken(t, &remaining, &tokenLength)) {
        check(++steps <= line.size() + 1);
        check(t >= value && t + tokenLength <= value + valueLength && tokenLength > 0);
        check(t[0] != u',' && !space(t[0]) && t[tokenLength - 1] != u' ');
        for (uint64_t i = 0; i < tokenLength; ++i)
            check(t[i] != u',');
    }

    /* Digits: the first run, whole. */
    uint64_t count = uint64_t(valueLength);
    const XUChar *d = httpFindDigits(value, &count);
    if (d == nullptr) {
        check(count == 0);
        for (int64_t i = 0; i < valueLength; ++i)
            check(!gvIsDigitT(value[i]));
    } else {
        check(d >= value && d + count <= value + valueLength && count > 0);
        for (const XUChar *p = value; p < d; ++p)
            check(!gvIsDigitT(*p));
        for (uint64_t i = 0; i < count; ++i)
            check(gvIsDigitT(d[i]));
        check(d + count == value + valueLength || !gvIsDigitT(d[count]));
    }
}

/* ---------------------------------------------------------- header lists */

void headerList(const std::vector<std::u16string> &lines)
{
    HeaderList *list = httpcCreateHeaderList(&g_inst, nullptr);
    HeaderList *copy = httpcCreateHeaderList(&g_inst, nullptr);
    check(list != nullptr && copy != nullptr);
    for (const std::u16string &l : lines)
        check(list->headerListAddN(list, l.data(), l.size()) == XU_OK);
    check(headerListCopy(copy, list) == XU_OK);
    for (int32_t id = 0; id < HTTP_HEADER_COUNT; ++id) {
        const HttpHeaderRow *row = httpHeaderRow(id);
        const XUChar *found = httpHeaderListFind(list, id);
        const XUChar *expected = nullptr;
        for (const HeaderLine *l = list->lines; l != nullptr && expected == nullptr; l = l->next) {
            if (l->length >= row->length + 1 &&
                gvStrTCaseEq(l->text, size_t(row->length) + 1, row->colonName,
                             size_t(row->length) + 1))
                expected = l->text;
        }
        check(found == expected);
        const XUChar *again = httpHeaderListFind(copy, id);
        check((again == nullptr) == (found == nullptr));
    }
    list->headerListDestroy(list);
    copy->headerListDestroy(copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_client == nullptr)
        g_client = xufuzz::openClient(&g_kernel, &g_inst);
    std::vector<std::u16string> all = xufuzz::lines(xufuzz::units(data, size));
    for (const std::u16string &l : all) {
        statusLine(l);
        fieldLine(l);
    }
    headerList(all);
    return 0;
}
