/* Header and method tables, the response line readers and the request
 * header writers. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection.h"
#include "gvunicode.h"
#include "headers.h"
#include "httpc.h"
#include "wire_support.h"

using wiretest::text;

namespace {

// Checks the way from table rows to request text, and from response text back to fields. Lookup
// turns a name into an id, and httpHeaderRow turns an id into its names. The readers work on a
// pointer and a length, and split results point into the line itself. The writers append lines
// ending in CRLF to a buffer and record, in UTF-16 units, where credential lines begin. The client
// tests take the same steps through HttpClient, whose security record receives the offsets; SetUp
// has to create the buffer and link the client before a writer runs.
std::u16string upper(std::u16string s)
{
    // Only a to z change, by 32: e (0x65) becomes E (0x45). Hyphens stay as they are.
    for (auto &c : s)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
    return s;
}

// Passes the length along, so the name need not be terminated and blanks in it count.
int32_t lookup(const std::u16string &name) { return httpHeaderLookup(name.data(), name.size()); }

/* ---------------------------------------------------------- tables */

TEST(WireTables, EveryHeaderIsFoundByItsNameInAnyCase)
{
    for (int id = 0; id < HTTP_HEADER_COUNT; ++id) {
        const HttpHeaderRow &row = httpHeaderTable[id];
        std::u16string name(row.name, row.length);
        // Position and id must agree: a row inserted in the middle would shift the ids after it.
        EXPECT_EQ(row.id, id);
        EXPECT_EQ(lookup(name), id) << xutest::narrow(name);
        EXPECT_EQ(lookup(upper(name)), id) << xutest::narrow(name);
        // lowerName shares the length of name, while colonName is read up to its terminator and is
        // one unit longer.
        EXPECT_EQ(lookup(std::u16string(row.lowerName, row.length)), id);
        EXPECT_EQ(std::u16string(row.colonName), name + u":");
    }
}

TEST(WireTables, NamesIdsAndClassesAsOnTheWire)
{
    // A sample with literal ids and classes, so renumbering a row fails here even when the table
    // still agrees with itself.
    struct Case {
        int32_t id;
        const char16_t *name;
        int32_t headerClass;
    } cases[] = {
        {0, u"Cache-Control", 7},   {5, u"Transfer-Encoding", 7}, {9, u"Accept", 2},
        {13, u"Authorization", 2},  {16, u"Host", 2},             {23, u"Proxy-Authorization", 2},
        {26, u"TE", 2},             {28, u"Accept-Ranges", 1},    {30, u"ETag", 1},
        {36, u"WWW-Authenticate", 1}, {40, u"Content-Length", 11}, {42, u"Content-MD5", 11},
        {47, u"Accept-Datetime", 2}, {48, u"Content-Disposition", 1}, {49, u"Cookie", 2},
        {50, u"Set-Cookie", 1},     {52, u"Keep-Alive", 1},
    };
    for (const Case &c : cases) {
        const HttpHeaderRow *row = httpHeaderRow(c.id);
        EXPECT_EQ(std::u16string(row->name), c.name);
        EXPECT_EQ(row->headerClass, c.headerClass) << c.id;
    }
    // 53, -1 and 1000 give one shared row, the same by address, so an id outside the table still
    // yields a row that can be read.
    const HttpHeaderRow *unknown = httpHeaderRow(53);
    EXPECT_EQ(unknown->id, HTTP_HEADER_UNKNOWN);
    EXPECT_EQ(std::u16string(unknown->name), u"<unknown>");
    EXPECT_EQ(unknown->length, 9u);
    EXPECT_EQ(std::u16string(unknown->colonName), u"<unknown>:");
    EXPECT_EQ(httpHeaderRow(-1), unknown);
    EXPECT_EQ(httpHeaderRow(1000), unknown);
}

TEST(WireTables, LookupComparesWholeUntrimmedNames)
{
    // Letter case is the sole freedom: a blank, a missing letter or an underscore for a hyphen
    // gives 53, the unknown id. A caller has to trim the name first.
    struct Case {
        std::u16string name;
        int32_t id;
    } cases[] = {
        {u"CONTENT-LENGTH", 40},
        {u"accept-ranges", 28},
        {u"Te", 26},
        {u"IF-UNMODIFIED-SINCE", 21},
        {u"Host ", 53},   /* trailing blank */
        {u" Host", 53},
        {u"Hos", 53},
        {u"X-Request-Id", 53},
        {u"", 53},
        {u"Content_Length", 53},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lookup(c.name), c.id) << xutest::narrow(c.name);
    EXPECT_EQ(httpHeaderLookup(nullptr, 4), HTTP_HEADER_UNKNOWN);
}

TEST(WireTables, LookupTakesUnitsAboveAsciiAsTheCaseBlindCompareDoes)
{
    for (int32_t id = 0; id < HTTP_HEADER_COUNT; ++id) {
        std::u16string name = httpHeaderRow(id)->name;
        // The length is unchanged, so a lookup that skipped the last unit would wrongly match.
        name.back() = u'\u00e9';
        EXPECT_EQ(lookup(name), HTTP_HEADER_UNKNOWN) << id;
    }
    /* A unit above ASCII that the case-blind compare takes for an ASCII
     * letter stands for that letter anywhere in a name. */
    std::u16string standIn(128, u'\0');
    // The counter is char32_t because a char16_t would wrap from 0xffff to 0 and the loop would
    // not end.
    for (char32_t u = 0x80; u <= 0xffff; ++u) {
        const char16_t unit = char16_t(u);
        // standIn is indexed by the lower-case letter, and 0 means none. The first unit that
        // compares equal is kept. If the compare accepts no such unit, the table stays empty and
        // the loop after this one checks nothing.
        for (char16_t letter = u'a'; letter <= u'z'; ++letter)
            if (standIn[letter] == 0 && gvStrTCaseEq(&unit, 1, &letter, 1))
                standIn[letter] = unit;
    }
    for (int32_t id = 0; id < HTTP_HEADER_COUNT; ++id) {
        const std::u16string name = httpHeaderRow(id)->lowerName;
        for (size_t i = 0; i < name.size(); ++i) {
            if (name[i] >= 128 || standIn[name[i]] == 0)
                continue;
            std::u16string other = name;
            other[i] = standIn[name[i]];
            EXPECT_EQ(lookup(other), id) << id << " at " << i;
        }
    }
}

TEST(WireTables, MethodRows)
{
    struct Case {
        uint32_t code;
        const char16_t *name;
        uint8_t requestBody, responseBody;
    } cases[] = {
        {0, u"OPTIONS", 0, 1},  {1, u"GET", 0, 1},        {2, u"HEAD", 0, 0},
        {3, u"POST", 1, 1},     {4, u"PUT", 1, 1},        {5, u"DELETE", 1, 1},
        {6, u"TRACE", 0, 0},    {7, u"CONNECT", 0, 1},    {8, u"COPY", 0, 1},
        {9, u"LOCK", 1, 1},     {10, u"MKCOL", 0, 1},     {11, u"MOVE", 0, 1},
        {12, u"PROPFIND", 1, 1}, {13, u"PROPPATCH", 1, 1}, {14, u"SEARCH", 1, 1},
        {15, u"UNLOCK", 0, 1},  {16, u"PATCH", 1, 1},
        {17, u"UNKNOWN", 0, 0}, {18, u"UNKNOWN", 0, 0},   {0xffffffffu, u"UNKNOWN", 0, 0},
    };
    for (const Case &c : cases) {
        const HttpMethodRow *row = httpMethodRow(c.code);
        EXPECT_EQ(std::u16string(row->name), c.name) << c.code;
        EXPECT_EQ(row->length, std::u16string(c.name).size());
        // Codes from 17 up share the UNKNOWN row, whose own code is 17: 18 and 0xffffffff both
        // come back as 17.
        EXPECT_EQ(row->code, c.code < 17 ? c.code : 17u);
        EXPECT_EQ(row->requestBody, c.requestBody) << c.code;
        EXPECT_EQ(row->responseBody, c.responseBody) << c.code;
    }
}

/* --------------------------------------------------------- readers */

class WireReaders : public wiretest::WireTest {};

TEST_F(WireReaders, SplitHeader)
{
    // Blanks before the name and after the first colon are skipped. Later colons belong to the
    // value, so X: a: b gives X and a: b. An empty name is accepted, a line without a colon is
    // not.
    struct Case {
        std::u16string line;
        XUStatus status;
        std::u16string name, value;
    } cases[] = {
        {u"Content-Type:   text/html", XU_OK, u"Content-Type", u"text/html"},
        {u"  Host: example.com", XU_OK, u"Host", u"example.com"},
        {u"\tX: a: b", XU_OK, u"X", u"a: b"},
        {u"Name : v  ", XU_OK, u"Name ", u"v  "}, /* neither end trimmed */
        {u"Empty:", XU_OK, u"Empty", u""},
        {u"Blank:   ", XU_OK, u"Blank", u""},
        {u":value", XU_OK, u"", u"value"},
        {u"NoColonHere", HTTPC_BAD_HEADER_LINE, u"", u""},
        {u"   ", HTTPC_BAD_HEADER_LINE, u"", u""},
        {u"", HTTPC_BAD_HEADER_LINE, u"", u""},
    };
    for (const Case &c : cases) {
        const XUChar *name = nullptr, *value = nullptr;
        int64_t nameLength = -1, valueLength = -1;
        XUStatus st = httpSplitHeader(c.line.data(), int64_t(c.line.size()), &name, &nameLength,
                                      &value, &valueLength);
        ASSERT_EQ(st, c.status) << xutest::narrow(c.line);
        if (st != XU_OK)
            continue;
        EXPECT_EQ(text(name, size_t(nameLength)), c.name) << xutest::narrow(c.line);
        EXPECT_EQ(text(value, size_t(valueLength)), c.value) << xutest::narrow(c.line);
        // Holds for empty values too: the pointer then stands at the end of the line instead of
        // being null.
        EXPECT_EQ(value + valueLength, c.line.data() + c.line.size()) << "value runs to the end";
    }
}

TEST_F(WireReaders, ParseStatusLine)
{
    // Exactly three digits are needed, as 20 and 2000 fail. Text before HTTP/ is skipped, runs of
    // blanks count as one gap, and blanks after the reason stay in it. The reason may be missing
    // altogether, as in HTTP/1.1 204.
    struct Case {
        std::u16string line;
        XUStatus status;
        int32_t major, minor, code;
        std::u16string reason;
    } cases[] = {
        {u"HTTP/1.1 200 OK", XU_OK, 1, 1, 200, u"OK"},
        {u"HTTP/1.0 404 Not Found", XU_OK, 1, 0, 404, u"Not Found"},
        {u"HTTP/1.1 204", XU_OK, 1, 1, 204, u""},
        {u"HTTP/1.1   301   Moved  ", XU_OK, 1, 1, 301, u"Moved  "},
        {u"junk HTTP/2.0 500 Oops", XU_OK, 2, 0, 500, u"Oops"},
        {u"HTTP/1.1 200 ", XU_OK, 1, 1, 200, u""},
        {u"HTTP/1.1 20", HTTPC_BAD_STATUS_LINE, 0, 0, 0, u""},
        {u"HTTP/1.1 ", HTTPC_BAD_STATUS_LINE, 0, 0, 0, u""},
        {u"HTTP/1.1", HTTPC_BAD_STATUS_LINE, 0, 0, 0, u""},   /* no blank after minor */
        {u"HTTP/11 200 OK", HTTPC_BAD_STATUS_LINE, 0, 0, 0, u""}, /* no '.' */
        {u"HTP/1.1 200 OK", HTTPC_BAD_STATUS_LINE, 0, 0, 0, u""},
        {u"", HTTPC_BAD_STATUS_LINE, 0, 0, 0, u""},
        {u"HTTP/1.1 2000 OK", HTTPC_BAD_STATUS_LINE, 0, 0, 0, u""}, /* four digits */
        {u"HTTP/1.1 20x OK", HTTPC_BAD_STATUS_LINE, 0, 0, 0, u""},
        {u"HTTP/1x.1 200 OK", HTTPC_BAD_STATUS_LINE, 0, 0, 0, u""},
    };
    for (const Case &c : cases) {
        int32_t major = -1, minor = -1, code = -1;
        const XUChar *reason = nullptr;
        int64_t reasonLength = -1;
        XUStatus st = httpParseStatusLine(c.line.data(), c.line.size(), &major, &minor, &code,
                                          &reason, &reasonLength);
        ASSERT_EQ(st, c.status) << xutest::narrow(c.line);
        if (st != XU_OK)
            continue;
        EXPECT_EQ(major, c.major) << xutest::narrow(c.line);
        EXPECT_EQ(minor, c.minor) << xutest::narrow(c.line);
        EXPECT_EQ(code, c.code) << xutest::narrow(c.line);
        EXPECT_EQ(text(reason, size_t(reasonLength)), c.reason) << xutest::narrow(c.line);
    }
}

TEST_F(WireReaders, StatusLineNumberScannerFailurePassesThrough)
{
    // Here no digit begins the major number, so the number scanner itself fails. In the 1x.1 case
    // above there is a digit to read, and the unit after it is what gives HTTPC_BAD_STATUS_LINE.
    const std::u16string line = u"HTTP/x.1 200 OK";
    int32_t a, b, c;
    const XUChar *r;
    int64_t rl;
    XUStatus st = httpParseStatusLine(line.data(), line.size(), &a, &b, &c, &r, &rl);
    EXPECT_NE(st, XU_OK);
    EXPECT_NE(st, HTTPC_BAD_STATUS_LINE) << "the scanner's own status is returned";

    /* Without a language service the scanner is missing: that status too. */
    xumPoolDestroy(pool);
    // The pool goes before the kernel is restarted, and the member is cleared so that the old
    // handle is not used again.
    pool = nullptr;
    xutest::KernelTest::restart([] {
        XUKernelConfig cfg{};
        cfg.noNls = TRUE;
        return cfg;
    }());
    // The reader takes no kernel argument, so the global must point to the restarted kernel. The
    // line parsed next is valid, which leaves the missing service as the cause of XU_NOSERVICE.
    xuKernel = h;
    const std::u16string ok = u"HTTP/1.1 200 OK";
    EXPECT_EQ(httpParseStatusLine(ok.data(), ok.size(), &a, &b, &c, &r, &rl), XU_NOSERVICE);
}

std::vector<std::u16string> tokens(const std::u16string &value)
{
    std::vector<std::u16string> out;
    int64_t remaining = int64_t(value.size());
    uint64_t length = 0;
    // The scan keeps its state in the caller: the first call gets the start of the value, later
    // ones the previous token together with its remaining and length, from which the next start
    // follows. These must not be changed between calls.
    const XUChar *t = httpNextToken(value.data(), &remaining, &length);
    while (t != nullptr) {
        out.push_back(text(t, size_t(length)));
        EXPECT_LE(int64_t(length), remaining);
        t = httpNextToken(t, &remaining, &length);
        // Stops a scanner that does not advance; the longest case has three tokens.
        if (out.size() > 10)
            break;
    }
    return out;
}

TEST_F(WireReaders, NextToken)
{
    // Empty items vanish, so ,, gives no token and a,,b gives two. Blanks around an item are
    // dropped.
    struct Case {
        std::u16string value;
        std::vector<std::u16string> tokens;
    } cases[] = {
        {u" gzip , chunked", {u"gzip", u"chunked"}},
        {u"chunked", {u"chunked"}},
        {u",,", {}},
        {u"", {}},
        {u"a,,b", {u"a", u"b"}},
        {u"deflate  ,gzip  ", {u"deflate", u"gzip"}},
        {u"gzip,", {u"gzip"}},
        {u"x-gzip, identity , chunked", {u"x-gzip", u"identity", u"chunked"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tokens(c.value), c.tokens) << xutest::narrow(c.value);
}

TEST_F(WireReaders, NumbersAreReadAsTheScannerReadsThem)
{
    for (const std::u16string &t :
         {std::u16string(u"0"), std::u16string(u"200"), std::u16string(u"007"),
          std::u16string(u"123456789012345678"), std::u16string(u"1234567890123456789"),
          std::u16string(u"99999999999999999999"), std::u16string(u"12a"), std::u16string(u" 12"),
          std::u16string(u"+5"), std::u16string(u"-5"), std::u16string(u""),
          std::u16string(u"0x1F"), std::u16string(u"\u0661\u0662"), std::u16string(u"1 ")}) {
        // number picks the scanner to compare with: 0 for xuTextToInt, 1 for xuTextToNumber. The
        // texts include both sides of the int64_t limit: 1234567890123456789 still fits, twenty
        // nines do not.
        for (int number = 0; number < 2; ++number) {
            // Both sides start from the same markers, 99 and -7, so an output that the scanner
            // leaves alone must also be left alone by httpTextToInt.
            size_t gotUnits = 99, wantUnits = 99;
            int64_t got = -7, want = -7;
            XUStatus st = httpTextToInt(t.data(), t.size(), number, &gotUnits, &got);
            XUStatus ref = number != 0 ? xuTextToNumber(t.data(), t.size(), 0, &wantUnits, &want)
                                       : xuTextToInt(t.data(), t.size(), 0, &wantUnits, &want);
            EXPECT_EQ(st, ref) << xutest::narrow(t) << " " << number;
            EXPECT_EQ(got, want) << xutest::narrow(t) << " " << number;
            EXPECT_EQ(gotUnits, wantUnits) << xutest::narrow(t) << " " << number;
        }
    }
}

TEST_F(WireReaders, FindDigits)
{
    // The count goes in as the number of units to search and comes back as the length of the first
    // digit run. In bytes 0-499/1234 the hyphen ends that run, so the answer is index 6 with
    // length 1.
    struct Case {
        std::u16string text;
        uint64_t count;   /* units searched */
        int64_t at;       /* expected index, -1 none */
        uint64_t digits;
    } cases[] = {
        {u"timeout=15, max=100", 19, 8, 2},
        {u"bytes 0-499/1234", 16, 6, 1},
        {u"max=100", 7, 4, 3},
        {u"max=100", 5, 4, 1}, /* the count bounds the run */
        {u"none", 4, -1, 0},
        {u"12", 0, -1, 0},
        {u"t=\u0661\u0662", 4, 2, 2}, /* Arabic-Indic digits are digits */
    };
    for (const Case &c : cases) {
        uint64_t count = c.count;
        const XUChar *p = httpFindDigits(c.text.data(), &count);
        if (c.at < 0) {
            EXPECT_EQ(p, nullptr) << xutest::narrow(c.text);
        } else {
            EXPECT_EQ(p, c.text.data() + c.at) << xutest::narrow(c.text);
        }
        EXPECT_EQ(count, c.digits) << xutest::narrow(c.text);
    }
}

/* --------------------------------------------------------- writers */

class WireWriters : public wiretest::WireTest {
protected:
    void SetUp() override
    {
        WireTest::SetUp();
        out = httpcBufCreate(pool);
        ASSERT_NE(out, nullptr);
    }
    std::u16string written() const { return text(httpcBufText(out), size_t(httpcBufUnits(out))); }
    HttpcBuffer *out = nullptr;
    // A value of 0 stands for no credential line recorded.
    int64_t host = 0, proxy = 0;
    // The struct holds pointers, so the writers store straight into host and proxy.
    HttpAuthOffsets offsets() { return HttpAuthOffsets{&host, &proxy}; }
};

// Bridges variadic arguments to the va_list form; fmt is the last fixed parameter, as va_start
// requires.
XUStatus knownHeader(HttpcBuffer *b, HttpAuthOffsets o, int32_t id, const XUChar *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    XUStatus st = httpWriteKnownHeaderV(b, o, id, fmt, args);
    va_end(args);
    return st;
}

TEST_F(WireWriters, HeaderBlockWithCredentialOffsets)
{
    ASSERT_EQ(httpWriteRequestLine(out, u"GET", u"/a?b=1", 1, 1), XU_OK);
    ASSERT_EQ(knownHeader(out, offsets(), HTTP_HEADER_HOST, u"%s:%d", u"example.com", 8080), XU_OK);
    // Taken before the write, because the offset marks the start of the line: 21 units of request
    // line and 24 of Host give 45. The proxy line follows at 45 + 27 + 14 + 13 = 99.
    const int64_t authAt = int64_t(httpcBufUnits(out));
    ASSERT_EQ(knownHeader(out, offsets(), HTTP_HEADER_AUTHORIZATION, u"Basic %s", u"dTpw"), XU_OK);
    // 99 has no table row, so the line gets the unknown name and is still written.
    ASSERT_EQ(knownHeader(out, offsets(), 99, u"%d", 7), XU_OK);
    ASSERT_EQ(httpWriteHeaderLine(out, offsets(), u"X-Custom: 1"), XU_OK);
    const int64_t proxyAt = int64_t(httpcBufUnits(out));
    ASSERT_EQ(httpWriteHeaderLine(out, offsets(), u"proxy-authorization: Basic eA=="), XU_OK);
    ASSERT_EQ(httpWriteHeaderPair(out, offsets(), u"X-Prompted", u"yes"), XU_OK);
    // An empty line adds a bare CRLF, which ends the header block, so it has to come last.
    ASSERT_EQ(httpWriteHeaderLine(out, offsets(), u""), XU_OK);
    EXPECT_EQ(written(), u"GET /a?b=1 HTTP/1.1\r\n"
                         u"Host: example.com:8080\r\n"
                         u"Authorization: Basic dTpw\r\n"
                         u"<unknown>: 7\r\n"
                         u"X-Custom: 1\r\n"
                         u"proxy-authorization: Basic eA==\r\n"
                         u"X-Prompted: yes\r\n"
                         u"\r\n");
    EXPECT_EQ(host, authAt);
    EXPECT_EQ(proxy, proxyAt);
}

TEST_F(WireWriters, CredentialLinesAreRecognisedByName)
{
    // A whole line is recognised by how it begins, letter case aside, and the colon is not part of
    // the test.
    struct Case {
        const char16_t *line; /* written with httpWriteHeaderLine */
        bool host, proxy;
    } lines[] = {
        {u"Authorization: Bearer t", true, false},
        {u"AUTHORIZATION:x", true, false},
        {u"Proxy-Authorization: Basic x", false, true},
        {u"Authorizations: x", true, false}, /* the line begins with the name */
        {u"X-Authorization: x", false, false},
        {u"Author: x", false, false},
    };
    for (const Case &c : lines) {
        host = proxy = 0;
        // Text must come first: a credential line at the very start of the buffer would record 0,
        // and the checks below read 0 as not recorded.
        httpcBufAppendT(out, u"GET / HTTP/1.1\r\n", 16);
        ASSERT_EQ(httpWriteHeaderLine(out, offsets(), c.line), XU_OK);
        EXPECT_EQ(host != 0, c.host) << xutest::narrow(c.line);
        EXPECT_EQ(proxy != 0, c.proxy) << xutest::narrow(c.line);
    }
    struct Pair {
        const char16_t *name;
        bool host, proxy;
    } pairs[] = {
        {u"authorization", true, false},
        {u"Proxy-authorization", false, true},
        {u"Authorizations", false, false}, /* a pair's name must match whole */
    };
    for (const Pair &p : pairs) {
        host = proxy = 0;
        ASSERT_EQ(httpWriteHeaderPair(out, offsets(), p.name, u"v"), XU_OK);
        EXPECT_EQ(host != 0, p.host) << xutest::narrow(p.name);
        EXPECT_EQ(proxy != 0, p.proxy) << xutest::narrow(p.name);
    }
    /* Missing parts: a clear status, or an empty value. */
    httpcBufClear(out);
    // The two refused calls must write nothing: the text compared below has the X-Empty line
    // alone.
    EXPECT_EQ(httpWriteRequestLine(out, u"GET", nullptr, 1, 1), XU_ARGERROR);
    EXPECT_EQ(httpWriteHeaderPair(out, offsets(), nullptr, u"v"), XU_ARGERROR);
    EXPECT_EQ(httpWriteHeaderPair(out, offsets(), u"X-Empty", nullptr), XU_OK);
    EXPECT_EQ(written(), u"X-Empty: \r\n");
    /* Without places to record them the lines are still written. */
    EXPECT_EQ(httpWriteHeaderLine(out, HttpAuthOffsets{nullptr, nullptr}, u"Authorization: x"),
              XU_OK);
}

/* ------------------------------------------------ writers on a client */

class WireClientWriters : public wiretest::WireTest {
protected:
    void SetUp() override
    {
        WireTest::SetUp();
        session.headerText = httpcBufCreate(pool);
        ASSERT_NE(session.headerText, nullptr);
        options.headerList = httpcHeaderListCreate(pool, nullptr);
        ASSERT_NE(options.headerList, nullptr);
        // The client only points at the fixture's members, so TearDown has to release just the
        // header list and the buffer made above.
        client.session = &session;
        client.options = &options;
        client.security = &security;
        client.conn = &conn;
        session.methodName = u"GET";
        session.methodCode = HTTP_METHOD_GET;
        session.versionMajor = 1;
        session.versionMinor = 1;
        // The fields are not const but the literals behind them are, so the code under test may
        // only read them.
        session.requestUrl = const_cast<XUChar *>(u"http://origin.test:81/p?q");
        session.requestPath = const_cast<XUChar *>(u"/p?q");
        session.hostPort = const_cast<XUChar *>(u"origin.test:81");
    }
    void TearDown() override
    {
        options.headerList->headerListDestroy(options.headerList);
        httpcBufDestroy(session.headerText);
        WireTest::TearDown();
    }
    std::u16string written() const
    {
        return text(httpcBufText(session.headerText), size_t(httpcBufUnits(session.headerText)));
    }
    HttpClient client{};
    HttpcSession session{};
    HttpcOptions options{};
    HttpcSecurity security{};
    HttpConnection conn{};
};

TEST_F(WireClientWriters, RequestTargetFollowsTheRoute)
{
    // A CONNECT takes host and port as its target, a proxy without a tunnel takes the full URL,
    // and a direct or tunnelled request takes the path. methodName stays GET throughout, as just
    // the target is tested.
    struct Case {
        const char *route;
        uint8_t tunnelConnect;
        bool proxy;
        uint8_t tunnelEstablished;
        const char16_t *line;
    } cases[] = {
        {"direct", 0, false, 0, u"GET /p?q HTTP/1.1\r\n"},
        {"plain proxy", 0, true, 0, u"GET http://origin.test:81/p?q HTTP/1.1\r\n"},
        {"through a tunnel", 0, true, 1, u"GET /p?q HTTP/1.1\r\n"},
        {"the CONNECT", 1, true, 0, u"GET origin.test:81 HTTP/1.1\r\n"},
    };
    for (const Case &c : cases) {
        httpcBufClear(session.headerText);
        session.tunnelConnect = c.tunnelConnect;
        conn.proxyHost = c.proxy ? const_cast<XUChar *>(u"proxy.test") : nullptr;
        conn.tunnelEstablished = c.tunnelEstablished;
        ASSERT_EQ(httpcAddRequestLine(&client), XU_OK) << c.route;
        EXPECT_EQ(written(), c.line) << c.route;
    }
}

TEST_F(WireClientWriters, UnknownMethodCodeWritesUnknown)
{
    // Without a name the method comes from the table by its code, and 17 is the UNKNOWN row.
    session.methodName = nullptr;
    session.methodCode = 17;
    session.versionMinor = 0;
    ASSERT_EQ(httpcAddRequestLine(&client), XU_OK);
    EXPECT_EQ(written(), u"UNKNOWN /p?q HTTP/1.0\r\n");
}

TEST_F(WireClientWriters, BuildsTheHeaderIntoTheSession)
{
    HeaderList *list = options.headerList;
    ASSERT_EQ(list->headerListAdd(list, u"authorization: Bearer tok"), XU_OK);
    ASSERT_EQ(httpcAddRequestLine(&client), XU_OK);
    ASSERT_EQ(httpcAddKnownHeader(&client, HTTP_HEADER_HOST, u"%s", u"origin.test"), XU_OK);
    ASSERT_EQ(httpcAddKnownHeader(&client, HTTP_HEADER_PROXY_AUTHORIZATION, u"Basic %s", u"cA=="),
              XU_OK);
    // Units before the caller's line: 19 for the request line, 19 for Host and 33 for
    // Proxy-Authorization, so 71.
    const int64_t callerAuthAt = int64_t(httpcBufUnits(session.headerText));
    // Adding to the list wrote nothing; the caller's lines reach the header through this loop.
    for (HeaderLine *l = list->lines; l != nullptr; l = l->next)
        ASSERT_EQ(httpcAddHeaderLine(&client, l->text), XU_OK);
    ASSERT_EQ(httpcAddHeaderPair(&client, u"X-Asked", u"1"), XU_OK);
    ASSERT_EQ(httpcAddHeaderLine(&client, u""), XU_OK);
    EXPECT_EQ(written(), u"GET /p?q HTTP/1.1\r\n"
                         u"Host: origin.test\r\n"
                         u"Proxy-Authorization: Basic cA==\r\n"
                         u"authorization: Bearer tok\r\n"
                         u"X-Asked: 1\r\n"
                         u"\r\n");
    EXPECT_EQ(security.host.headerOffset, callerAuthAt);
    EXPECT_EQ(security.proxy.headerOffset, int64_t(19 + 19));
    // The search covers the caller's list and not the written text, so Host is not found although
    // its line was written.
    EXPECT_NE(httpcFindKnownHeader(&client, HTTP_HEADER_AUTHORIZATION), nullptr);
    EXPECT_EQ(httpcFindKnownHeader(&client, HTTP_HEADER_HOST), nullptr);
}

TEST_F(WireClientWriters, FindKnownHeaderMatchesNameAndColon)
{
    // The compare runs over the name and its colon, ignoring case: Hostname fails at the n where
    // the colon should be, and Host : a fails at the blank. Id 60 has no row of its own, so the
    // search is for <unknown>: instead.
    struct Case {
        const char16_t *line;
        int32_t id;
        bool found;
    } cases[] = {
        {u"host: a", HTTP_HEADER_HOST, true},
        {u"HOST:", HTTP_HEADER_HOST, true},
        {u"Host : a", HTTP_HEADER_HOST, false},
        {u"Hostname: a", HTTP_HEADER_HOST, false},
        {u"Host", HTTP_HEADER_HOST, false},
        {u"user-agent: x", HTTP_HEADER_USER_AGENT, true},
        {u"<UNKNOWN>: x", 60, true},
        {u"X-Other: x", 60, false},
    };
    HeaderList *list = options.headerList;
    for (const Case &c : cases) {
        list->headerListClear(list);
        ASSERT_EQ(list->headerListAdd(list, c.line), XU_OK);
        // The result points to the whole line, name included, and not to the value.
        const XUChar *got = httpcFindKnownHeader(&client, c.id);
        EXPECT_EQ(got != nullptr, c.found) << xutest::narrow(c.line);
        if (got != nullptr) {
            EXPECT_EQ(std::u16string(got), c.line);
        }
    }
    /* The first matching line is the one found. */
    list->headerListClear(list);
    list->headerListAdd(list, u"Accept: a");
    list->headerListAdd(list, u"accept: b");
    EXPECT_EQ(std::u16string(httpcFindKnownHeader(&client, HTTP_HEADER_ACCEPT)), u"Accept: a");
}

TEST_F(WireClientWriters, ClientWithoutSessionIsRefused)
{
    // The pointers in the empty client are null, and each call must notice that before using the
    // session.
    HttpClient empty{};
    EXPECT_EQ(httpcAddRequestLine(&empty), XU_ARGERROR);
    EXPECT_EQ(httpcAddHeaderLine(&empty, u"x"), XU_ARGERROR);
    EXPECT_EQ(httpcFindKnownHeader(&empty, HTTP_HEADER_HOST), nullptr);
}

} // namespace
