/*
 * json_test.cc - the streaming parser of the loaded "xuejson" extension:
 * the callbacks each text gives under each option, the failures of bad
 * text with their status, row and column, a callback that stops the parse,
 * and text given in pieces.
 */
#include <string>

#include "xuejson.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;

/* A callback record that writes what it is told as a trace:
 * [ ] { } n b1 b0 N<text>/i (integral) N<text>/d, S<text> or K<text>. */
struct Recorder {
    // Must stay the first field: of() casts the record pointer straight to Recorder, with no
    // offset taken off.
    XUJsonCallbacks cb;
    std::string trace;
    // Counted from 0, so the default of -1 never matches and no callback fails.
    int failOn = -1; /* the callback number that answers XU_NOMEM */
    int calls = 0;

    static Recorder *of(void *r) { return static_cast<Recorder *>(r); }
    // Every callback ends here. The failing call is counted but leaves nothing in the trace; each
    // other one adds its text and a space, which is why the expected traces end in a space.
    static XUStatus step(void *r, const std::string &what)
    {
        Recorder *s = of(r);
        if (s->calls++ == s->failOn)
            return XU_NOMEM;
        s->trace += what + " ";
        return XU_OK;
    }

    Recorder()
    {
        cb.jsonStartArray = [](void *r) { return step(r, "["); };
        cb.jsonEndArray = [](void *r) { return step(r, "]"); };
        cb.jsonStartObject = [](void *r) { return step(r, "{"); };
        cb.jsonEndObject = [](void *r) { return step(r, "}"); };
        cb.jsonNull = [](void *r) { return step(r, "n"); };
        cb.jsonBoolean = [](void *r, int v) { return step(r, (v & 0xff) ? "b1" : "b0"); };
        cb.jsonNumber = [](void *r, const char *t, size_t n, uint32_t f) {
            return step(r, "N" + std::string(t, n) + ((f & 3) ? "/i" : "/d"));
        };
        cb.jsonString = [](void *r, const char *t, size_t n, uint32_t f) {
            return step(r, ((f & 1) ? "K" : "S") + std::string(t, n));
        };
    }
};

// Each test states its input and the trace or failure it expects; run() does the work between with
// a fresh recorder and parser.
class JsonTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        ext = h->xuExtensionLoad(h, u"xuejson", 7, nullptr);
        ASSERT_NE(ext, nullptr);
    }
    // The extension goes before the kernel that loaded it, and is null if SetUp failed.
    void TearDown() override
    {
        if (ext != nullptr)
            xuObjectDestroy(ext);
        KernelTest::TearDown();
    }

    // The parser calls back into rec during jsonParse, so rec must outlive every parse made with
    // it.
    XUJsonParser *parser(Recorder &rec, uint32_t flags)
    {
        XUJsonParserOptions o{};
        o.inputEncoding = 20;
        o.callbackEncoding = 20;
        o.flags = flags;
        o.callbacks = &rec.cb;
        return jsonParserCreate(ext, &o, 0, "test parser");
    }

    /* The trace of text, or "!<status> <row>:<column>" when it fails. */
    std::string run(const std::string &text, uint32_t flags = 0, int failOn = -1)
    {
        Recorder rec;
        rec.failOn = failOn;
        XUJsonParser *p = parser(rec, flags);
        EXPECT_NE(p, nullptr);
        if (p == nullptr)
            return "no parser";
        XUStatus st = jsonParse(p, text.data(), text.size(), 1);
        std::string out = rec.trace;
        if (st != XU_OK) {
            char buf[64];
            // The status is written as eight hex digits, then row and column, as in "!8c7fc001
            // 1:4".
            snprintf(buf, sizeof buf, "!%08x %d:%d", st, jsonErrorRow(p), jsonErrorColumn(p));
            out = buf;
        } else {
            // A parse that succeeds reports 0:0. Real positions count from 1, so the two cannot be
            // confused.
            EXPECT_EQ(jsonErrorRow(p), 0);
            EXPECT_EQ(jsonErrorColumn(p), 0);
        }
        jsonParserDestroy(p);
        return out;
    }

    XUExtensionh ext = nullptr;
};

// Numbers arrive as written: "-0" keeps its sign and is integral, while "1e3" is not, though its
// value is whole. Duplicate names both reach the callbacks; choosing between them is left to the
// receiver.
TEST_F(JsonTest, ValuesReachTheCallbacksInOrder)
{
    const struct {
        const char *text;
        const char *trace;
    } cases[] = {
        {R"({"a": [1, 2.5, -0, 1e3, "x", true, false, null], "b": {}})",
         "{ Ka [ N1/i N2.5/d N-0/i N1e3/d Sx b1 b0 n ] Kb { } } "},
        {"5", "N5/i "},
        {" \"top\" ", "Stop "},
        {"[]", "[ ] "},
        /* Escapes, a surrogate pair and UTF-8 as it stands. */
        {R"(["a\"b\\c\/\n\t\u00e9\ud83d\ude00", "é€"])",
         "[ Sa\"b\\c/\n\t\xc3\xa9\xf0\x9f\x98\x80 S\xc3\xa9\xe2\x82\xac ] "},
        /* Integral while a signed 64-bit integer holds it. */
        {"[9223372036854775807, -9223372036854775808, 9223372036854775808, 12345678901234567890]",
         "[ N9223372036854775807/i N-9223372036854775808/i N9223372036854775808/d "
         "N12345678901234567890/d ] "},
        {"{\"k\":1,\"k\":2}", "{ Kk N1/i Kk N2/i } "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.text), c.trace) << c.text;
}

// With blank nulls, each empty place beside a comma is a null: "[,]" has one comma and so two
// nulls, "[1,]" a 1 and a null. The same texts without the option show that it is needed: "[1,,3]"
// then fails at its second comma, column 4.
TEST_F(JsonTest, OptionsWidenTheGrammar)
{
    const struct {
        const char *text;
        uint32_t flags;
        const char *trace;
    } cases[] = {
        {"[1,,3]", JSON_OPT_BLANK_NULLS, "[ N1/i n N3/i ] "},
        {"[,]", JSON_OPT_BLANK_NULLS, "[ n n ] "},
        {"[1,]", JSON_OPT_BLANK_NULLS, "[ N1/i n ] "},
        {"{\"a\":}", JSON_OPT_BLANK_NULLS, "{ Ka n } "},
        {"[1,,3]", 0, "!8c7fc001 1:4"},
        {"{} [1]\n\"x\"", JSON_OPT_CONCAT, "{ } [ N1/i ] Sx "},
        {"{} [1]", 0, "!8c7fc001 1:4"},
        {"// head\n[1, /* two */ 2] // tail", JSON_OPT_COMMENTS, "[ N1/i N2/i ] "},
        {"[1 /* open", JSON_OPT_COMMENTS, "!8c7fc002 1:4"},
        {"[1, // x\n2]", 0, "!8c7fc001 1:5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.text, c.flags), c.trace) << c.text;
}

// The position depends on the kind of failure. Text that ends between tokens is reported one past
// its end, so "[1, 2" gives column 6, but an unfinished token at its start: "[nul" gives column 2
// and an open string column 1. A bad escape is placed at its backslash.
TEST_F(JsonTest, BadTextFailsWithItsStatusAndPosition)
{
    const struct {
        const char *text;
        const char *result;
    } cases[] = {
        {"", "!8c7fc002 1:1"},
        {"   ", "!8c7fc002 1:4"},
        {"[1, 2", "!8c7fc002 1:6"},
        {"{\"a\" 1}", "!8c7fc001 1:6"},
        {"{\"a\":1,}", "!8c7fc001 1:8"},
        {"[01]", "!8c7fc001 1:3"},
        {"[1.]", "!8c7fc001 1:4"},
        {"[-]", "!8c7fc001 1:3"},
        {"[tru]", "!8c7fc001 1:5"},
        {"[nul", "!8c7fc002 1:2"},
        {"[1}", "!8c7fc001 1:3"},
        {"\"tab\there\"", "!8c7fc001 1:5"},
        {"\"bad \\x\"", "!8c7fc001 1:6"},
        {"\"\\ud800\"", "!8c7fc001 1:2"},
        {"\"\\udc00\"", "!8c7fc001 1:2"},
        {"\"\xc3\x28\"", "!8c7fc004 1:2"},
        {"\"\xed\xa0\x80\"", "!8c7fc004 1:2"},
        {"\"open", "!8c7fc002 1:1"},
        /* Rows and columns count lines and characters. */
        {"{\n  \"é\": 1,\n  \"b\" 2\n}", "!8c7fc001 3:7"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.text), c.result) << c.text;
}

// Tests both sides of the limit: exactly JSON_MAX_DEPTH arrays pass, and one more fails at the
// bracket that goes too deep, which on a single row is column JSON_MAX_DEPTH + 1.
TEST_F(JsonTest, NestingDepthIsBounded)
{
    std::string ok(JSON_MAX_DEPTH, '[');
    ok += std::string(JSON_MAX_DEPTH, ']');
    EXPECT_EQ(run(ok).substr(0, 2), "[ ");
    std::string deep(JSON_MAX_DEPTH + 1, '[');
    EXPECT_EQ(run(deep), "!8c7fc003 1:" + std::to_string(JSON_MAX_DEPTH + 1));
}

// The calls are 0 for the array start, 1 for the number and 2 for "x". The parse must return the
// callback's own status, with the position of the string: row 2, column 2, after the line break
// and a space.
TEST_F(JsonTest, AFailingCallbackEndsTheParseWithItsStatus)
{
    /* The third callback ("x" in the array) answers XU_NOMEM. */
    EXPECT_EQ(run("[1,\n \"x\", 3]", 0, 2), "!803fc002 2:2");
}

// The cut falls inside a string, so "a" and "b" must come back joined as one Sab.
TEST_F(JsonTest, PiecesAreParsedWithTheLastOne)
{
    Recorder rec;
    XUJsonParser *p = parser(rec, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(jsonParse(p, "[1, \"a", 6, 0), XU_OK);
    // No callback runs before the last piece, not even for the complete 1 at the front.
    EXPECT_EQ(rec.trace, "");
    EXPECT_EQ(jsonParse(p, "b\"]", 3, 1), XU_OK);
    EXPECT_EQ(rec.trace, "[ N1/i Sab ] ");
    /* A parser parses again from the start. */
    rec.trace.clear();
    // Column 2 is one past the single brace, which shows that the position started over and did
    // not carry on from the earlier text.
    EXPECT_EQ(jsonParse(p, "{", 1, 1), JSON_ERR_TRUNCATED);
    EXPECT_EQ(jsonErrorColumn(p), 2);
    // A failed parse does not use up this parser: the next text succeeds and the old error
    // position is back to 0.
    EXPECT_EQ(jsonParse(p, "true", 4, 1), XU_OK);
    EXPECT_EQ(jsonErrorRow(p), 0);
    jsonParserDestroy(p);

    XUJsonParserOptions o{};
    o.inputEncoding = 25;
    o.callbackEncoding = 20;
    o.callbacks = &rec.cb;
    // Input encoding 25 is refused at creation, even though the callback encoding is the accepted
    // 20.
    EXPECT_EQ(jsonParserCreate(ext, &o, 0, "utf16"), nullptr);
}

} // namespace
