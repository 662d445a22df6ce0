/*
 * json2tevl and json2tevlsrc: the value and the source text of JSON
 * objects, what is refused, and agreement with Python 3's json module on
 * the same documents (equal values, or both refuse).
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "runtime/runtime.h"
#include "tevl_fixture.h"

namespace tevltest {
namespace {

// Checks the conversion of JSON objects into values and into source text, partly through programs
// that call the builtins and partly by calling the converters directly. Values are turned into a
// canonical text, so that one string comparison covers structure, order, types and exact bits. A
// table of bad inputs fixes which status each refusal gives. The last test sends fixed and
// generated documents to a Python process that writes the same canonical text, and expects equal
// answers or a refusal on both sides. A change to the canonical form must therefore be made in the
// C++ writer and in the Python script together.
constexpr XUStatus kRefused = static_cast<XUStatus>(0x8afff1c7);
// Given when a ] stands where a member of an object should begin, as in {] or after a comma. A }
// that closes an array gives kRefused instead.
constexpr XUStatus kListEnded = static_cast<XUStatus>(0x8afff1d0);
// Given when the text ends too early: an empty text, an object left open or a string left open.
constexpr XUStatus kRanOut = static_cast<XUStatus>(0x8afff1d3);

class JsonTest : public TevlTest {
protected:
    void SetUp() override
    {
        TevlTest::SetUp();
        xuKernel = h; /* the conversion is called from here too */
    }
    void TearDown() override
    {
        // Cleared before the base class tears down, so the global does not go on pointing at this
        // test's kernel.
        xuKernel = nullptr;
        TevlTest::TearDown();
    }

    /* The status of converting text into a value, and the value's form. */
    XUStatus convert(const std::string &text, std::string *form)
    {
        TevlValue *cell = ctx->tevl_value_new(ctx, TEVL_STORE_TEMP);
        XUStatus st = tevl_json_to_value(ctx, text.data(), text.size(), cell);
        // The form is written before the cell is released, since it is read from the cell. On a
        // refusal the caller's string stays as it was, so check the status first.
        if (st == XU_OK && form != nullptr)
            *form = canonical(cell);
        tevl_value_release(ctx, cell, 0);
        return st;
    }

    static std::string hex(const char *bytes, size_t n)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            // Without the cast, bytes from 0x80 up could be negative where char is signed, and the
            // shift would give an index outside the digits.
            const auto b = static_cast<unsigned char>(bytes[i]);
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }

    /* The form both sides write: objects and arrays in order, texts and
     * names as UTF-8 hex, integers in decimal, doubles by their bits. */
    static std::string canonical(const TevlValue *v)
    {
        // Calls itself for each member, so {"a":[1,true]} becomes {k61:[i1,t]}. Hex keeps commas,
        // braces and quotes inside texts from being taken for structure.
        char buf[64];
        switch (v->type) {
        case TEVL_LIST: {
            const bool dict = v->subKind == TEVL_LIST_DICT;
            std::string out = dict ? "{" : "[";
            for (int64_t i = 0; i < v->length; ++i) {
                const TevlValue *m = v->payload.slots[i];
                if (i > 0)
                    out += ",";
                if (dict)
                    out += "k" + hex(m->name, std::strlen(m->name)) + ":";
                out += canonical(m);
            }
            return out + (dict ? "}" : "]");
        }
        case TEVL_STRING:
            return "s" + hex(v->payload.text, static_cast<size_t>(v->length));
        case TEVL_INT64:
            return "i" + std::to_string(v->payload.i64);
        case TEVL_DOUBLE: {
            // A missing value is stored as a double, so it must be told apart before the bits are
            // written; it matches the peer's m for null.
            if (tevl_is_missing(v))
                return "m";
            uint64_t bits;
            // Comparing bits rather than printed digits shows the last digit of a number and the
            // sign of zero: -0.0 gives d8000000000000000.
            std::memcpy(&bits, &v->payload.d, sizeof bits);
            std::snprintf(buf, sizeof buf, "d%016llx", static_cast<unsigned long long>(bits));
            return buf;
        }
        case TEVL_BOOLEAN:
            return v->payload.b ? "t" : "f";
        default:
            // The peer never writes a question mark here, so an unexpected type shows up as a
            // difference.
            return "?" + std::to_string(v->type);
        }
    }
};

TEST_F(JsonTest, SourceOfAnObject)
{
    ASSERT_EQ(run("print json2tevlsrc('{\"a\":1,\"b\":[1,2],\"c\":{\"d\":\"x\"},\"e\":true}');"
                  "print json2tevlsrc('[1]') json2tevlsrc() json2tevlsrc(5);"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "{a=1,b={1,2},c={d=\"x\"},e=TRUE}\nTRUE FALSE TRUE\n");
    EXPECT_NE(journalText().find("Left Curl expected"), std::string::npos);
}

TEST_F(JsonTest, SourceQuotesNamesAndTextsThatNeedIt)
{
    char *src = tevl_json_to_source(
        ctx, R"({"a b":"q\"z","and":null,"x1":false,"f":-2.5e-3,"g":1E2,"h":[],"i":{}})");
    ASSERT_NE(src, nullptr);
    // The name with a blank and the word and are quoted, while x1 and f stay bare. A quote inside
    // a text is doubled, null becomes a dot, and 1E2 keeps a decimal point as 100.0. An empty
    // array and an empty object both become {}, so the source text does not tell them apart.
    EXPECT_STREQ(src, R"({"a b"="q""z","and"=.,x1=FALSE,f=-0.0025,g=100.0,h={},i={}})");
    tevl_free(src);
}

TEST_F(JsonTest, ValueOfAnObject)
{
    ASSERT_EQ(run("d = json2tevl('{\"a\":1,\"b\":[1,2.5],\"c\":{\"d\":\"x\"},\"e\":true,\"n\":null}');"
                  "print isDictionary(d) isArray(d.b) isDictionary(d.c) d.c.d d.a d.b d.e d.n;"),
              XU_OK)
        << journalText();
    // The x1 is two items, the text of d.c.d followed directly by the number of d.a.
    EXPECT_EQ(printed(), "TRUE TRUE TRUE x1 {1,2.5} TRUE .\n");
}

TEST_F(JsonTest, ProgramTextIsRefusedAndTheProgramGoesOn)
{
    ASSERT_EQ(run("j = json2tevl('{\"a\":exit(3)}'); print 'went on' j;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "went onFALSE\n");
    EXPECT_TRUE(posted(kRefused));
    // Had the text been evaluated as program code, exit(3) would have left its status here.
    EXPECT_NE(ctx->exitStatus, 3);
}

struct Refusal {
    const char *text;
    XUStatus status;
};

class JsonRefusalTest : public JsonTest, public ::testing::WithParamInterface<Refusal> {};

// The order matters: the journal is checked while it holds what the value conversion posted,
// before the source conversion runs on the same text. That second call reports through a null
// result and the context's last status.
TEST_P(JsonRefusalTest, Refused)
{
    const Refusal &c = GetParam();
    capture->jnlClear(capture);
    EXPECT_EQ(convert(c.text, nullptr), c.status) << c.text;
    EXPECT_TRUE(posted(c.status)) << c.text;
    EXPECT_NE(journalText().find("Tevl_parse_json  Failed "), std::string::npos) << c.text;
    EXPECT_EQ(tevl_json_to_source(ctx, c.text), nullptr) << c.text;
    EXPECT_EQ(ctx->lastStatus, c.status) << c.text;
}

const Refusal kRefusals[] = {
    {"[1,2]", kRefused},
    {"", kRanOut},
    {"{\"a\" 1}", kRefused},
    {"]", kRefused},
    {"{]", kListEnded},
    {"{\"a\":1,]", kListEnded},
    {"{\"a\":1", kRanOut},
    {"{\"a\":[1,2}", kRefused},
    {"{\"a\":tru}", kRefused},
    {"{\"a\":\"open", kRanOut},
    {"{\"a\":01}", kRefused},
    {"{\"a\":1.}", kRefused},
    {"{\"a\":.5}", kRefused},
    {"{\"a\":1e400}", kRefused},
    {"{\"a\":NaN}", kRefused},
    {"{\"a\":\"\\u0000\"}", kRefused},
    {"{\"a\":\"\\ud800\"}", kRefused},
    {"{\"a\":\"\\udc00x\"}", kRefused},
    {"{\"a\":\"\\q\"}", kRefused},
    {"{\"a\":\"tab\there\"}", kRefused},
    {"{\"a\":\"\xc3\"}", kRefused},
    {"{\"a\":\"\xed\xa0\x80\"}", kRefused},
    {"{a:1}", kRefused},
    {"{\"a\":1,}", kRefused},
    {"{\"a\":1} x", kRefused},
    {"{\"a\":1}{}", kRefused},
    {"{\"a\":(1)}", kRefused},
    {"{\"a\":'x'}", kRefused},
};

INSTANTIATE_TEST_SUITE_P(Json, JsonRefusalTest, ::testing::ValuesIn(kRefusals));

TEST_F(JsonTest, AMissingColonIsReported)
{
    EXPECT_EQ(convert("{\"a\" 1}", nullptr), kRefused);
    const std::string j = journalText();
    // The particular message comes directly before the general one, so the match spans both lines.
    EXPECT_NE(j.find("Tevl_parse_json: expected a colon  \nTevl_parse_json  Failed \n"), std::string::npos)
        << j;
}

TEST_F(JsonTest, RepeatedNamesKeepTheFirstPlaceAndTheLastValue)
{
    std::string form;
    ASSERT_EQ(convert(R"({"a":1,"b":2,"a":3})", &form), XU_OK);
    EXPECT_EQ(form, "{k61:i3,k62:i2}");
    /* past the linear search: the hashed one */
    std::string big = "{";
    // The names run from k0 to k149 and then repeat k0 to k49 with the values 150 to 199. With end
    // that makes 151 members and so 150 commas, and k0 (6b30 in hex) ends with 150.
    for (int i = 0; i < 200; ++i)
        big += "\"k" + std::to_string(i % 150) + "\":" + std::to_string(i) + ",";
    big += "\"end\":0}";
    ASSERT_EQ(convert(big, &form), XU_OK);
    EXPECT_EQ(std::count(form.begin(), form.end(), ','), 150);
    EXPECT_NE(form.find("k6b30:i150"), std::string::npos) << "k0 holds its last value";
}

TEST_F(JsonTest, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    // The first text must come back with a refusal rather than overflow the stack; 400 levels must
    // still be accepted.
    std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(convert(deep, nullptr), kRefused);
    std::string fine = "{\"a\":" + std::string(400, '[') + std::string(400, ']') + "}";
    EXPECT_EQ(convert(fine, nullptr), XU_OK);
}

/* ------------------------------------------------ against Python 3 */

constexpr char kPeer[] = R"(import json, struct, sys

def refuse(*_):
    raise ValueError("refused")

def form(v):
    if isinstance(v, dict):
        return "{" + ",".join("k" + k.encode("utf-8").hex() + ":" + form(x) for k, x in v.items()) + "}"
    if isinstance(v, list):
        return "[" + ",".join(form(x) for x in v) + "]"
    if isinstance(v, str):
        return "s" + v.encode("utf-8").hex()
    if isinstance(v, bool):
        return "t" if v else "f"
    if v is None:
        return "m"
    if isinstance(v, int) and -2**63 <= v < 2**63:
        return "i%d" % v
    f = float(v)
    if f != f or f in (float("inf"), float("-inf")):
        raise ValueError("not a double")
    return "d%016x" % struct.unpack("<Q", struct.pack("<d", f))[0]

def text_ok(v):
    # TEVL texts hold neither NUL nor lone surrogates, even those a later
    # member of the same name replaces
    if isinstance(v, list):
        return all(text_ok(x) for x in v)
    if isinstance(v, str):
        return "\0" not in v and not any(0xd800 <= ord(c) <= 0xdfff for c in v)
    return True

def members(pairs):
    for k, x in pairs:
        if not text_ok(k) or not text_ok(x):
            raise ValueError("refused")
    return dict(pairs)

for line in open(sys.argv[1]):
    try:
        v = json.loads(bytes.fromhex(line.strip()).decode("utf-8"), parse_constant=refuse,
                       object_pairs_hook=members)
        if not isinstance(v, dict) or not text_ok(list(v.values())):
            raise ValueError("refused")
        print(form(v))
    except (ValueError, RecursionError, OverflowError):
        print("REFUSED")
)";

// Writes the script and the documents into a fresh directory, runs the peer and returns one answer
// per document, in order. On a failure to make the directory or start the peer the result is
// empty, which the caller notices by comparing sizes.
std::vector<std::string> python(const std::vector<std::string> &documents)
{
    char dir[] = "/tmp/tevl_jsonXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return {};
    const std::string script = std::string(dir) + "/peer.py", data = std::string(dir) + "/docs.txt";
    std::ofstream(script) << kPeer;
    {
        // The inner block closes the file, so all of it is written before the peer opens it. One
        // line of hex per document keeps newlines and odd bytes inside a document from splitting
        // it.
        std::ofstream out(data);
        for (const auto &d : documents) {
            static const char digits[] = "0123456789abcdef";
            for (unsigned char c : d)
                out << digits[c >> 4] << digits[c & 15];
            out << "\n";
        }
    }
    std::vector<std::string> answers;
    const std::string command = "/usr/bin/python3 '" + script + "' '" + data + "'";
    FILE *peer = ::popen(command.c_str(), "r");
    if (peer != nullptr) {
        std::string line;
        // An int can hold EOF apart from every byte value. An answer is stored when its newline
        // arrives.
        for (int c; (c = std::fgetc(peer)) != EOF;) {
            if (c == '\n') {
                answers.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        EXPECT_EQ(::pclose(peer), 0) << "the json peer failed";
    }
    // Both files go first, because a directory must be empty to be removed.
    std::remove(script.c_str());
    std::remove(data.c_str());
    ::rmdir(dir);
    return answers;
}

/* Random JSON-like texts: mostly JSON, with the corners that matter. */
struct Generator {
    // The fixed seed repeats the same documents on each run of a build. Adding or removing a draw
    // changes everything generated after it.
    std::mt19937 random{20240917};
    // Gives 0 to n - 1, so n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    std::string blanks()
    {
        static const char *const kBlanks[] = {"", "", "", " ", "\n", "\t", " \r\n "};
        return kBlanks[pick(7)];
    }
    std::string text()
    {
        static const char *const kPieces[] = {
            "a", "x y", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\u00e9", "\\u20ac", "\\ud83d\\ude00",
            "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "'", "=", "{", "\\u0041", "\\ud800",
            "\\u0000", "\\b\\f\\r", "and", "print 1;", "\x7f"};
        std::string s = "\"";
        for (int i = pick(5); i > 0; --i)
            s += kPieces[pick(23)];
        return s + "\"";
    }
    std::string number()
    {
        // The values sit around the edges: 9223372036854775807 is the largest 64-bit integer and
        // the next one up must become a double, 1e309 overflows, and -1e-400 underflows to a
        // negative zero.
        static const char *const kNumbers[] = {
            "0", "-0", "1", "-17", "9223372036854775807", "-9223372036854775808",
            "9223372036854775808", "123456789012345678901234567890", "0.5", "-2.5e-3", "1E2",
            "1e308", "1e309", "1e-320", "-1e-400", "3.141592653589793", "0.1", "6.02214076e23",
            "-0.0", "1.7976931348623157e308"};
        return kNumbers[pick(20)];
    }
    std::string value(int depth)
    {
        // Below depth 4 the draw is limited to the first four cases, none of which nests, so the
        // recursion ends.
        switch (depth > 4 ? pick(4) : pick(7)) {
        case 0:
            return text();
        case 1:
            return number();
        case 2: {
            static const char *const kWords[] = {"true", "false", "null"};
            return kWords[pick(3)];
        }
        case 3:
            return number();
        case 4:
        case 5:
            return object(depth + 1);
        default: {
            std::string s = "[" + blanks();
            for (int i = pick(4); i > 0; --i)
                s += value(depth + 1) + blanks() + (i > 1 ? "," : "") + blanks();
            return s + "]";
        }
        }
    }
    std::string object(int depth)
    {
        std::string s = "{" + blanks();
        // Three names in four come from k0 to k3, so repeated names are frequent. The comma is
        // left out after the last member.
        for (int i = pick(5); i > 0; --i)
            s += (pick(4) == 0 ? text() : "\"k" + std::to_string(pick(4)) + "\"") + blanks() + ":" +
                 blanks() + value(depth) + blanks() + (i > 1 ? "," : "");
        return s + "}";
    }
    /* A document, now and then damaged by one byte. */
    std::string document()
    {
        std::string d = blanks() + object(0) + blanks();
        if (pick(4) == 0 && !d.empty()) {
            static const char kBytes[] = "{}[]:,\"\\ 0e-.x\xc3\x80";
            const size_t at = static_cast<size_t>(pick(static_cast<int>(d.size())));
            switch (pick(3)) {
            case 0:
                // The size is reduced by one to leave out the terminating NUL, so a replacement
                // never puts a NUL into the document.
                d[at] = kBytes[pick(sizeof kBytes - 1)];
                break;
            case 1:
                d.erase(at, 1);
                break;
            default:
                // Cuts the document off at the chosen place, possibly down to nothing. Damage does
                // not always make a document invalid, which is why the peer decides what is
                // expected.
                d.resize(at);
            }
        }
        return d;
    }
};

TEST_F(JsonTest, AgreesWithPythonsJsonModule)
{
    std::vector<std::string> docs = {
        "{}", " {\"a\" : 1 } ", "{\"\":\"\"}", "{\"A\":1,\"a\":2}", "{\"a\":[]}", "{\"a\":{}}",
        "{\"a\":[[],[{}]]}", "{\"a\":\"\\ud834\\udd1e\"}", "{\"n\":-0.0}", "{\"n\":1e-400}",
        "{\"n\":18446744073709551616}", "{\"x\":true,\"x\":false}", "[]", "\"text\"", "1",
        "{\"a\":Infinity}", "\xef\xbb\xbf{}", "{\"a\":1}\n", "{\"a\":\"\xf4\x90\x80\x80\"}",
        "{\"a\":\"\xc0\xaf\"}", "{\"a\" : [1 , 2 ,3]}",
        "{\"a\":" + std::string(2000, '[') + std::string(2000, ']') + "}"};
    Generator g;
    for (int i = 0; i < 400; ++i)
        docs.push_back(g.document());
    const std::vector<std::string> expected = python(docs);
    // Must stop the test here, since the loop indexes the answers by document number.
    ASSERT_EQ(expected.size(), docs.size()) << "the json peer did not answer";
    int refused = 0, accepted = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        std::string form;
        const XUStatus st = convert(docs[i], &form);
        const std::string got = st == XU_OK ? form : "REFUSED";
        EXPECT_EQ(got, expected[i]) << "document " << i << ": " << docs[i];
        (st == XU_OK ? accepted : refused)++;
        /* the source form is refused exactly when the value is */
        char *src = tevl_json_to_source(ctx, docs[i].c_str());
        // The source converter gets a C string and would see a document with a NUL byte only up to
        // that byte, so the two results are compared only without one.
        if (docs[i].find('\0') == std::string::npos) {
            EXPECT_EQ(src != nullptr, st == XU_OK) << docs[i];
        }
        tevl_free(src);
    }
    // If both sides refused everything, they would agree as well; these floors make sure that both
    // outcomes were really compared.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 50);
}

} // namespace
} // namespace tevltest
