/*
 * json_class_test.cc - JSONParser and JSONReader: the values a text
 * becomes, blobs, the four options, errors with their row and column, and
 * reading from files, through a FileManager and over HTTP from nginx and
 * the byte-level server.
 */
#include "net_fixture.h"
#include "temp_dir.h"
#include "xubyteserver.h"
#include "xuejson.h"
#include "xupeers.h"
#include "xuitcp.h"

#include <algorithm>

namespace {

using namespace nettest;
using xupeers::ByteServer;

// Tests here share one path: make() builds a JSONParser or JSONReader, parse() or readUrl() makes
// the call, and outcome() then asks the same object for its value, its result code and the error
// position. An Outcome belongs to the latest text the object was given, so it is collected before
// that object is used again. Two kinds of failure are kept apart: a bad text leaves the status
// XU_OK and returns false, while a bad argument makes the call itself fail with XU_ARGERROR.
class JsonClassTest : public NetTest {
protected:
    /* A parser (or reader) made with the constructor of that signature. */
    XUScriptObject *parser(const char16_t *signature = u"()v", std::vector<cVal> args = {},
                           int index = XUSC_CLASS_JSONPARSER)
    {
        // No status pointer is passed, so make() itself expects XU_OK. The object belongs to the
        // context's autorelease list and must not be released by the test. The index alone turns a
        // parser into a reader, since both have a "()v" constructor.
        return make(index, signature, std::move(args));
    }

    // status tells whether the script call ran, ok what it returned. The two differ for a
    // malformed text, where status is XU_OK and ok is false.
    struct Outcome {
        XUStatus status;
        bool ok;
        std::string value;
        XUScriptInteger parseResult, row, column;
    };

    // Reads the four getters of p after a call. Nothing here parses again, so the values are those
    // the last parse or read left behind.
    Outcome outcome(XUScriptObject *p, XUStatus status, const cVal &result)
    {
        Outcome o{status, result.boolValue != 0, "", 0, 0, 0};
        cVal r{};
        EXPECT_EQ(call(p, u"resultValue", u"()lxuscript.lang.Object;", {}, &r), XU_OK);
        // The value is turned into text at once, so the Outcome stays valid when the object parses
        // another text or is released.
        o.value = describe(r.objectValue);
        EXPECT_EQ(call(p, u"parseResult", u"()u", {}, &r), XU_OK);
        // The getter is declared unsigned, but the value is taken through intValue. A 32-bit
        // status with its top bit set then compares equal to the sign-extended int32_t casts in
        // the tests.
        o.parseResult = r.intValue;
        EXPECT_EQ(call(p, u"errorRow", u"()i", {}, &r), XU_OK);
        o.row = r.intValue;
        EXPECT_EQ(call(p, u"errorColumn", u"()i", {}, &r), XU_OK);
        o.column = r.intValue;
        return o;
    }

    Outcome parse(XUScriptObject *p, const std::string &text)
    {
        // Zeroed first, so that a call which fails without storing a result gives ok false instead
        // of a random value.
        cVal result{};
        XUStatus st = call(p, u"parse", u"(lxuscript.lang.String;)b", {O(str(text))}, &result);
        return outcome(p, st, result);
    }

    // Calls one of two overloads of read, depending on whether headers are given. Settings and
    // body may be null and are then passed as null objects, which still fill their places in the
    // signature.
    Outcome readUrl(XUScriptObject *reader, const std::string &url, XUScriptObject *settings,
                    const char *body = nullptr, XUScriptObject *headers = nullptr)
    {
        cVal result{};
        std::vector<cVal> args = {O(str(url)), O(settings), O(body != nullptr ? str(body) : nullptr)};
        const char16_t *sig =
            u"(lxuscript.lang.String;lxuscript.lang.Dictionary;lxuscript.lang.String;)b";
        // The headers come last in the longer signature, so they are appended behind the three
        // common arguments. Argument list and signature have to change together, because the
        // signature picks the overload.
        if (headers != nullptr) {
            args.push_back(O(headers));
            sig = u"(lxuscript.lang.String;lxuscript.lang.Dictionary;lxuscript.lang.String;"
                  u"lxuscript.lang.HTTPHeaders;)b";
        }
        XUStatus st = call(reader, u"read", sig, args, &result);
        return outcome(reader, st, result);
    }

    // Builds the Dictionary that read takes as its settings. Names and values both go in as
    // Strings.
    XUScriptObject *settings(const std::vector<std::pair<std::string, std::string>> &entries)
    {
        XUScriptObject *d = make(XUSC_CLASS_DICTIONARY, u"()v", {});
        for (const auto &e : entries)
            EXPECT_EQ(call(d, u"setObject", u"(lxuscript.lang.String;lxuscript.lang.Object;)v",
                           {O(str(e.first)), O(str(e.second))}),
                      XU_OK);
        return d;
    }
};

// One parser serves the whole table, so a row also shows that the text before it left nothing
// behind.
TEST_F(JsonClassTest, TextsBecomeScriptValues)
{
    const struct {
        const char *text;
        const char *value;
    } cases[] = {
        {"[1, 2.5, \"a\", true, null]", "[i1,d2.5,\"a\",true,null]"},
        {"{\"b\": {\"c\": [false, {}]}, \"a\": -7}", "{a:i-7,b:{c:[false,{}]}}"},
        {"{\"k\": 1, \"k\": 2}", "{k:i2}"},
        {"{\"\": \"empty name\", \"\\u00e9\": \"\\u20ac\"}",
         "{:\"empty name\",\\u233:\"\\u8364\"}"},
        {"[9223372036854775807, 92233720368547758070, 1e2]", "[i9223372036854775807,d9.22337e+19,d100]"},
        {"[-0, 123456789012345678, -999999999999999999, -9223372036854775808, 0.5]",
         "[i0,i123456789012345678,i-999999999999999999,i-9223372036854775808,d0.5]"},
        /* Member names repeat across objects; two texts that trim alike name
         * one member. */
        {"[{\" a \": 1, \"b\": 2}, {\"b\": 3, \" a \": 4, \" a\": 5}, {\"a\": 6}]",
         "[{a:i1,b:i2},{a:i5,b:i3},{a:i6}]"},
        /* A lone scalar is the result too. */
        {"5", "i5"},
        {"\"x\"", "\"x\""},
        {"null", "null"},
        /* Comments, concatenated documents and blank nulls are on by default;
         * the first document is the result. */
        {"/* c */ [1,,3] // end", "[i1,null,i3]"},
        {"{\"a\": 1} {\"b\": 2} 3", "{a:i1}"},
        /* Blobs, also nested; "_blob" false keeps the Dictionary. */
        {"{\"_blob\": true, \"length\": 3, \"data\": \"AQID\"}", "data:01 02 03 "},
        {"[{\"data\": \"AQID\", \"_blob\": 1, \"length\": 3}]", "[data:01 02 03 ]"},
        {"{\"_blob\": false, \"length\": 3, \"data\": \"AQID\"}",
         "{_blob:false,data:\"AQID\",length:i3}"},
        {"{\"_blob\": true, \"length\": 0, \"data\": \"\"}", "data:"},
    };
    XUScriptObject *p = parser();
    for (const auto &c : cases) {
        Outcome o = parse(p, c.text);
        EXPECT_EQ(o.status, XU_OK) << c.text;
        // Checked apart from the value, because a failed parse is described as "null" too, just
        // like the good text null.
        EXPECT_TRUE(o.ok) << c.text;
        EXPECT_EQ(o.value, c.value) << c.text;
        EXPECT_EQ(o.parseResult, 0) << c.text;
    }
}

TEST_F(JsonClassTest, ManyMemberNamesAcrossObjectsKeepTheirTexts)
{
    /* More names than the builder keeps at once, long ones among them, in
     * two objects and in the opposite order in the second. */
    std::vector<std::string> names;
    // Every seventh name gets 60 more characters, which makes 100 long names among the 700. The
    // number in front keeps all names different.
    for (int i = 0; i < 700; ++i)
        names.push_back("n" + std::to_string(i) + std::string(i % 7 == 0 ? 60 : 0, 'x'));
    std::string first = "{", second = "{", expectFirst, expectSecond;
    // describe() prints members in key order, so the expected text is built from a sorted copy.
    // The order is by character, not by number: "n1" comes before "n10", and "n10" before "n2".
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < names.size(); ++i) {
        first += (i > 0 ? ", \"" : "\"") + names[i] + "\": " + std::to_string(i);
        // Runs backwards while i runs forwards. At i = 0 the first object gets n0 with value 0 and
        // the second gets n699 with value 1699, so a name's value in the second object is its
        // value in the first plus 1000.
        size_t j = names.size() - 1 - i;
        second += (i > 0 ? ", \"" : "\"") + names[j] + "\": " + std::to_string(j + 1000);
    }
    for (const std::string &n : sorted) {
        // The position in the unsorted list is the value the name was given, so "n10" is expected
        // as i10 in the first object and i1010 in the second.
        size_t at = static_cast<size_t>(std::find(names.begin(), names.end(), n) - names.begin());
        expectFirst += (expectFirst.empty() ? "" : ",") + n + ":i" + std::to_string(at);
        expectSecond += (expectSecond.empty() ? "" : ",") + n + ":i" + std::to_string(at + 1000);
    }
    XU_POOL_INFO_S before{}, after{};
    // Empties the autorelease list before counting. Objects still waiting there would be in the
    // first count and gone from the second, and the comparison at the end would fail.
    releaseAutoList(context, context->autoreleaseList);
    ASSERT_EQ(context->pool->poolGetInfo(context->pool, &before), XU_OK);
    // The parser and the String with the text are both on the autorelease list, so the next
    // release of that list is what frees them.
    Outcome o = parse(parser(), "[" + first + "}, " + second + "}]");
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.value, "[{" + expectFirst + "},{" + expectSecond + "}]");
    /* With the parser gone, the values and every key String are gone. */
    releaseAutoList(context, context->autoreleaseList);
    ASSERT_EQ(context->pool->poolGetInfo(context->pool, &after), XU_OK);
    EXPECT_EQ(after.containers, before.containers);
}

// The same parser takes all failing texts and then a good one, so neither an old result nor an old
// error may survive into the next parse.
TEST_F(JsonClassTest, FailuresKeepNoResultAndTellWhere)
{
    // The table keeps only a pointer into this string, so the string has to live as long as the
    // loop. It has one bracket more than the depth limit, and the error is expected at exactly
    // that bracket.
    static const std::string deep(JSON_MAX_DEPTH + 1, '[');
    const struct {
        const char *text;
        XUStatus result;
        int row, column;
    } cases[] = {
        {"{\n  \"a\" 1}", JSON_ERR_SYNTAX, 2, 7},
        {"[1, 2", JSON_ERR_TRUNCATED, 1, 6},
        {"{\"_blob\": true, \"length\": 4, \"data\": \"AQID\"}", XU_ARGERROR, 1, 44},
        {"{\"_blob\": 1, \"length\": 1e300, \"data\": \"\"}", XU_ARGERROR, 1, 41},
        {deep.c_str(), JSON_ERR_DEPTH, 1, JSON_MAX_DEPTH + 1},
    };
    XUScriptObject *p = parser();
    for (const auto &c : cases) {
        Outcome o = parse(p, c.text);
        EXPECT_EQ(o.status, XU_OK) << c.text;
        EXPECT_FALSE(o.ok) << c.text;
        EXPECT_EQ(o.value, "null") << c.text;
        // Widened with its sign, in the same way as the value the getter returned.
        EXPECT_EQ(o.parseResult, static_cast<int32_t>(c.result)) << c.text;
        EXPECT_EQ(o.row, c.row) << c.text;
        EXPECT_EQ(o.column, c.column) << c.text;
    }
    /* The next good parse clears the error. */
    Outcome o = parse(p, "[]");
    EXPECT_TRUE(o.ok);
    // Since positions start at 1, a row and column of 0 mean that there is no error.
    EXPECT_EQ(o.row, 0);
    EXPECT_EQ(o.column, 0);
    cVal result{};
    // An empty or null text is a wrong argument, not a syntax error, so the call fails instead of
    // returning false.
    EXPECT_EQ(call(p, u"parse", u"(lxuscript.lang.String;)b", {O(str(""))}, &result), XU_ARGERROR);
    EXPECT_EQ(call(p, u"parse", u"(lxuscript.lang.String;)b", {O(nullptr)}, &result), XU_ARGERROR);
}

TEST_F(JsonClassTest, ConstructorsSetTheOptions)
{
    // The single boolean of "(b)v" turns off the trimming of names and leaves blank nulls and
    // comments on, as its second row shows. In "(bbbb)v" the second, third and fourth values
    // switch blank nulls, concatenated documents and comments. Each of these rows turns off one of
    // them and parses a text that needs it.
    const struct {
        const char16_t *signature;
        std::vector<cVal> args;
        const char *text;
        const char *value; /* or the failing parse's result */
    } cases[] = {
        {u"()v", {}, "{\" a \": 1}", "{a:i1}"},
        {u"(b)v", {B(0)}, "{\" a \": 1}", "{ a :i1}"},
        {u"(b)v", {B(0)}, "[1,,2] /* on */", "[i1,null,i2]"},
        {u"(bbbb)v", {B(1), B(0), B(1), B(1)}, "[1,,2]", "!"},
        {u"(bbbb)v", {B(1), B(1), B(0), B(1)}, "1 2", "!"},
        {u"(bbbb)v", {B(1), B(1), B(1), B(0)}, "1 // no", "!"},
    };
    for (const auto &c : cases) {
        // Options are given to the constructor, so each row needs a parser of its own.
        XUScriptObject *p = parser(c.signature, c.args);
        Outcome o = parse(p, c.text);
        ASSERT_EQ(o.status, XU_OK);
        // "!" stands for a failed parse. It is not the description of any value in this table, so
        // it cannot be confused with a result.
        EXPECT_EQ(o.ok ? o.value : "!", c.value) << c.text;
    }
}

TEST_F(JsonClassTest, ReaderReadsFilesDirectlyAndThroughAManager)
{
    xusctest::TempDir dir("jsonread");
    dir.put("a.json", "{\"list\": [1, 2]}");
    // The list is closed by a brace, the 15th character of the only line. This is the "1:15" in
    // the expected output.
    dir.put("bad.json", "{\"list\": [1, 2}");
    dir.put("blank.json", "{\" a \": 1}");
    // One reader r takes all files but the last read, so the good reads after the bad and the
    // missing file also show that an error does not stick. A missing file returns false with a
    // non-zero parseResult and does not end the template. The last part reads blank.json again
    // with JSONReader(false) and finds the name with its spaces.
    std::u16string source = fill(
        u"<% declare JSONReader r %><% new r=JSONReader() %>"
        u"<% boolean ok = r.read(\"{dir}/a.json\") %>a <% = ok %>;"
        u"<% ok = r.read(\"{dir}/bad.json\") %><% int row = r.errorRow() %>"
        u"<% int column = r.errorColumn() %> bad <% = ok %> <% = row %>:<% = column %>;"
        u"<% ok = r.read(\"{dir}/missing.json\") %> missing <% = ok %>"
        u"<% if r.parseResult() != 0U %> with a result<% endif %>;"
        u"<% declare FileManager fm = FileManager.defaultManager() %>"
        u"<% ok = r.read(fm, \"{dir}/a.json\") %> managed <% = ok %>"
        u"<% declare Dictionary d = r.resultValue() %><% uint count = d.itemCount() %> <% = count %>;"
        u"<% ok = r.read(\"{dir}/blank.json\") %><% d = r.resultValue() %>"
        u"<% if d.hasKey(\"a\") %> trimmed<% endif %>"
        u"<% declare JSONReader keep %><% new keep=JSONReader(false) %>"
        u"<% ok = keep.read(\"{dir}/blank.json\") %><% d = keep.resultValue() %>"
        u"<% if d.hasKey(\" a \") %> kept<% endif %>",
        {{u"dir", dir.path}});
    xusctest::RunResult r = run(source);
    EXPECT_EQ(r.status, XU_OK) << xutest::narrow(r.errorTag);
    EXPECT_EQ(xutest::narrow(r.output),
              "a true; bad false 1:15; missing false with a result; managed true 1; trimmed kept");
}

TEST_F(JsonClassTest, ParserOfALoneNumberFromATemplate)
{
    // resultValue is declared to return an Object; here it is assigned straight to a Number
    // variable.
    xusctest::RunResult r = run(
        u"<% declare JSONParser p %><% new p=JSONParser() %><% boolean ok = p.parse(\"5\") %>"
        u"<% declare Number n = p.resultValue() %><% = ok %> <% = n %>");
    EXPECT_EQ(r.status, XU_OK) << xutest::narrow(r.errorTag);
    EXPECT_EQ(xutest::narrow(r.output), "true 5");
}

TEST_F(JsonClassTest, ReaderGetsJsonOverHttp)
{
    const xupeers::Nginx *n = xupeers::nginx();
    ASSERT_NE(n, nullptr);
    std::string plain = "http://127.0.0.1:" + std::to_string(n->plainPort);
    std::string tls = "https://localhost:" + std::to_string(n->tlsPort);
    // The same reader makes all requests, so success after the 404 and after the refused
    // certificate also shows that it can be used again.
    XUScriptObject *r = parser(u"()v", {}, XUSC_CLASS_JSONREADER);

    Outcome o = readUrl(r, plain + "/data.json", nullptr);
    EXPECT_EQ(o.status, XU_OK);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.value, "{name:\"xu\",ok:true}");

    o = readUrl(r, plain + "/status/404", nullptr);
    EXPECT_EQ(o.status, XU_OK);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.value, "null");
    // An HTTP error is no failed call: read returns false, there is no value, and parseResult
    // carries the HTTP status in the form HT_HTTP_STATUS gives it.
    EXPECT_EQ(o.parseResult, static_cast<int32_t>(HT_HTTP_STATUS(404)));

    /* TLS verifies nginx's certificate: only with the test CA added. */
    o = readUrl(r, tls + "/data.json", nullptr);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.parseResult, static_cast<int32_t>(TCP_FAIL));
    // The same URL as in the refused request. The CA file is the only difference, so it alone
    // decides whether the connection is accepted.
    o = readUrl(r, tls + "/data.json", settings({{"SSLCALISTLOC", xupeers::testCerts().caFile}}));
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.value, "{name:\"xu\",ok:true}");

    cVal result{};
    EXPECT_EQ(call(r, u"read",
                   u"(lxuscript.lang.String;lxuscript.lang.Dictionary;lxuscript.lang.String;)b",
                   {O(nullptr), O(nullptr), O(nullptr)}, &result),
              XU_ARGERROR);
    // An unknown setting is refused as a wrong argument, so only the status is compared.
    EXPECT_EQ(readUrl(r, plain + "/x", settings({{"NoSuchSetting", "1"}})).status, XU_ARGERROR);
}

TEST_F(JsonClassTest, ARequestBodyIsAnnouncedInUtf8Bytes)
{
    ByteServer server;
    // The text has 11 characters but 13 bytes, because each of the two accented letters takes two
    // bytes in UTF-8. A length counted in characters would announce 11 and cut off the end of the
    // body.
    std::string body = "{\"q\":\"\xc3\xa9t\xc3\xa9\"}";
    // The complete request, byte by byte, with the order of the headers: Host, the caller's own
    // header, then length and type. The method stays GET although there is a body.
    std::string wire = "GET /find HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                       "\r\nX-Token: t1\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nContent-Type: application/json\r\n\r\n" + body;
    // The steps are set before the reader connects, so the server knows them when the request
    // arrives. The answer's length of 7 includes the newline after [true].
    server.onConnection({ByteServer::expect(wire),
                         ByteServer::send("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n[true]\n")});
    XUScriptObject *headers = make(XUSC_CLASS_HTTPHEADERS, u"()v", {});
    ASSERT_EQ(call(headers, u"setValue", u"(lxuscript.lang.String;lxuscript.lang.String;)v",
                   {O(str("X-Token")), O(str("t1"))}),
              XU_OK);
    XUScriptObject *r = parser(u"()v", {}, XUSC_CLASS_JSONREADER);
    Outcome o = readUrl(r, "http://127.0.0.1:" + std::to_string(server.port()) + "/find", nullptr,
                        body.c_str(), headers);
    EXPECT_EQ(o.status, XU_OK);
    EXPECT_TRUE(o.ok);
    EXPECT_EQ(o.value, "[true]");
    // Waits for the server to finish its steps before its failures are read; otherwise a late one
    // could be missed.
    EXPECT_TRUE(server.waitIdle(5000));
    EXPECT_EQ(server.failures(), "");
    EXPECT_EQ(body.size(), 13u) << "two of the characters take two bytes";
}

} // namespace
