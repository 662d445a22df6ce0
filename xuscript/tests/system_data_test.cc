/*
 * system_data_test.cc - Data: construction, byte access, arrays, ranges,
 * search, append and insert with their script exceptions, Base64, and AES
 * through xueeam with String's encrypt and decrypt on top of it (signing is
 * in data_sign_test.cc).
 */
#include "classes_fixture.h"

#include "../classes/system/system_classes.h"

#include <cstring>
#include <string>

#include "xueeam.h"

namespace {

using namespace classtest;

// Overloads are looked up by full signature: arguments in parentheses, then the result. The
// receiver's class is not part of it, so this text serves encrypt on a Data and on a String alike.
constexpr const char16_t *kEncryptStringKey =
    u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;";
constexpr const char16_t *kEncryptDataKey =
    u"(lxuscript.lang.String;lxuscript.lang.Data;)lxuscript.lang.Data;";
// The two decrypt signatures take the same arguments and differ only in the result type, so that
// last part alone selects whether the caller gets text or raw bytes.
constexpr const char16_t *kDecryptToString =
    u"(lxuscript.lang.Data;lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.String;";
constexpr const char16_t *kDecryptToData =
    u"(lxuscript.lang.Data;lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;";

class DataTest : public ClassesTest {
protected:
    // Builds a Data through the script constructor that takes a length. The status is checked with
    // EXPECT because ASSERT needs a function returning void, so after a failure the test goes on
    // with whatever newObject returned.
    XUScriptObject *data(XUScriptUnsigned length)
    {
        cVal arg = U(length);
        XUStatus status = XU_OK;
        XUScriptObject *d =
            newObject(context, langClass(XUSC_CLASS_DATA), &arg, 1, u"(u)v", TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return d;
    }
    // Calls a method, checks its status against want and hands back the object result. The result
    // starts zeroed, so a call that stores nothing yields null; tests that look inside the object
    // assert on null first.
    XUScriptObject *objectOf(XUScriptObject *o, const char16_t *m, const char16_t *sig,
                             std::vector<cVal> args, XUStatus want = XU_OK)
    {
        cVal r{};
        EXPECT_EQ(call(o, m, sig, std::move(args), &r), want);
        return r.objectValue;
    }
};

TEST_F(DataTest, ConstructionAndByteAccess)
{
    XUScriptObject *empty = data(0);
    // A zero length leaves no buffer at all, so code reading the field directly must expect a null
    // pointer. toArray and byteAtOffset refuse such an object.
    EXPECT_EQ(reinterpret_cast<XUScriptData *>(empty)->data, nullptr);
    EXPECT_EQ(call(empty, u"toArray", u"()lxuscript.lang.ValueArray;"), XU_ARGERROR);
    EXPECT_EQ(call(empty, u"byteAtOffset", u"(u)i", {U(0)}), XU_ARGERROR);
    cVal r{};
    // "Not found" is reported as the length. On an empty Data that is 0, which elsewhere is a
    // valid position, so callers must compare the result with the length and not with 0.
    ASSERT_EQ(call(empty, u"indexOf", u"(i)u", {I(7)}, &r), XU_OK);
    EXPECT_EQ(r.uintValue, 0u);

    XUScriptObject *four = data(4);
    // The constructor zero-fills. The expected text is built with a count because a literal of NUL
    // characters would end at the first one.
    EXPECT_EQ(bytesOf(four), std::string(4, '\0'));
    // Only the low eight bits are stored: 0x1FF is 511, its low byte is 0xFF, and the read below
    // must return 255 and not -1.
    ASSERT_EQ(call(four, u"setByteAtOffset", u"(iu)v", {I(0x1FF), U(1)}), XU_OK);
    ASSERT_EQ(call(four, u"byteAtOffset", u"(u)i", {U(1)}, &r), XU_OK);
    EXPECT_EQ(r.intValue, 255) << "bytes read unsigned";
    // Offset 4 equals the length, so it is already outside. A write must be refused rather than
    // grow the buffer, which the length check after it confirms.
    EXPECT_EQ(call(four, u"setByteAtOffset", u"(iu)v", {I(1), U(4)}), XU_ARGERROR);
    ASSERT_EQ(call(four, u"length", u"()u", {}, &r), XU_OK);
    EXPECT_EQ(r.uintValue, 4u);
}

TEST_F(DataTest, ToArrayTakesStartAndCount)
{
    XUScriptObject *d = dataOf("\x01\x02\xfe\x04");
    auto *all = reinterpret_cast<XUScriptObjectArray *>(
        objectOf(d, u"toArray", u"()lxuscript.lang.ValueArray;", {}));
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(all->count, 4u);
    // Elements are 64-bit slots. A byte widened with its sign would turn 0xfe into
    // 0xfffffffffffffffe, so this element tells signed from unsigned reading.
    EXPECT_EQ(reinterpret_cast<uint64_t *>(all->theArray)[2], 0xfeu);

    // The second number is a count, not an end: start 1 with count 3 covers offsets 1, 2 and 3.
    // Read as an end it would give two elements.
    auto *part = reinterpret_cast<XUScriptObjectArray *>(
        objectOf(d, u"toArray", u"(uu)lxuscript.lang.ValueArray;", {U(1), U(3)}));
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->count, 3u);
    EXPECT_EQ(reinterpret_cast<uint64_t *>(part->theArray)[0], 2u);
    // 2 + 3 is 5, one more than the four bytes. The next call shows that a start past the end is
    // refused even when nothing is asked for.
    EXPECT_EQ(call(d, u"toArray", u"(uu)lxuscript.lang.ValueArray;", {U(2), U(3)}), XU_ARGERROR);
    EXPECT_EQ(call(d, u"toArray", u"(uu)lxuscript.lang.ValueArray;", {U(5), U(0)}), XU_ARGERROR);
    /* Counts are 32-bit: a huge count must not wrap into range. */
    EXPECT_EQ(call(d, u"toArray", u"(uu)lxuscript.lang.ValueArray;", {U(1), U(~0ULL)}),
              XU_ARGERROR);

    // The Range overload follows the start and count reading: 3 and 1 select the last byte. Taken
    // as an end, 1 would lie before the start.
    cVal args[3] = {U(3), U(1), B(0)};
    XUStatus status = XU_OK;
    XUScriptObject *range =
        newObject(context, langClass(XUSC_CLASS_RANGE), args, 3, u"(uub)v", TRUE, &status);
    auto *tail = reinterpret_cast<XUScriptObjectArray *>(objectOf(
        d, u"toArray", u"(lxuscript.lang.Range;)lxuscript.lang.ValueArray;", {O(range)}));
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->count, 1u);
    // The flag is set directly on the object that was accepted a moment ago, so the refusal below
    // can come only from the flag and not from the numbers.
    reinterpret_cast<XUScriptRange *>(range)->notFound = TRUE;
    EXPECT_EQ(call(d, u"toArray", u"(lxuscript.lang.Range;)lxuscript.lang.ValueArray;",
                   {O(range)}),
              XU_ARGERROR);
    EXPECT_EQ(call(d, u"toArray", u"(lxuscript.lang.Range;)lxuscript.lang.ValueArray;",
                   {O(nullptr)}),
              XU_ARGERROR);
}

TEST_F(DataTest, GetRangeCopiesAndIndexOfSearches)
{
    XUScriptObject *d = dataOf("abcd");
    // Unlike toArray, getRange takes a start and an end. The same pair 1 and 3 that gave three
    // array elements gives two bytes here.
    XUScriptObject *mid = objectOf(d, u"getRange", u"(uu)lxuscript.lang.Data;", {U(1), U(3)});
    EXPECT_EQ(bytesOf(mid), "bc") << "the end is exclusive";
    EXPECT_EQ(bytesOf(objectOf(d, u"getRange", u"(uu)lxuscript.lang.Data;", {U(2), U(4)})),
              "cd");
    // This leaves d as "aXcd" for the rest of the test. The searches below still find 'c' at 2
    // because only offset 1 changed.
    ASSERT_EQ(call(d, u"setByteAtOffset", u"(iu)v", {I('X'), U(1)}), XU_OK);
    EXPECT_EQ(bytesOf(mid), "bc") << "a copy, not a view";
    // Three separate rules: a start equal to the length is refused even for an empty range, the
    // end may not lie before the start, and the end may not pass the length.
    for (auto bad : {std::pair<uint64_t, uint64_t>{4, 4}, {3, 2}, {0, 5}})
        EXPECT_EQ(call(d, u"getRange", u"(uu)lxuscript.lang.Data;", {U(bad.first), U(bad.second)}),
                  XU_ARGERROR)
            << bad.first << "," << bad.second;

    // A miss returns the length, 4. The searched value is cut to a byte, so 'c' + 256 still
    // matches 'c'. A start equal to the length is allowed and finds nothing, while 5 is an error,
    // so indexOf is more lenient than getRange.
    const struct {
        std::vector<cVal> args;
        const char16_t *sig;
        XUStatus status;
        uint64_t at;
    } cases[] = {
        {{I('c')}, u"(i)u", XU_OK, 2},
        {{I('c' + 256)}, u"(i)u", XU_OK, 2},
        {{I('z')}, u"(i)u", XU_OK, 4},
        {{U(3), I('c')}, u"(ui)u", XU_OK, 4},
        {{U(4), I(9)}, u"(ui)u", XU_OK, 4},
        {{U(5), I(9)}, u"(ui)u", XU_ARGERROR, 0},
    };
    for (const auto &c : cases) {
        cVal r{};
        EXPECT_EQ(call(d, u"indexOf", c.sig, c.args, &r), c.status);
        if (c.status == XU_OK) {
            EXPECT_EQ(r.uintValue, c.at);
        }
    }
}

TEST_F(DataTest, OffsetsAtTheEndsAndBeyond)
{
    /* 64-bit offsets are compared whole: a value past 2^32 must not wrap
     * into the buffer. Only toArray takes its start and count as 32 bits. */
    constexpr XUScriptUnsigned kMax = ~0ULL;
    // 4294967297 cut to 32 bits is 1, a valid offset in "wxyz". An implementation that drops the
    // high bits would therefore succeed with 'x' instead of failing, which makes the loss visible.
    constexpr XUScriptUnsigned kWrap = (XUScriptUnsigned(1) << 32) + 1;
    XUScriptObject *d = dataOf("wxyz");
    // Each row is one call on the same four bytes. Successful results are turned into a plain
    // string further down, so one table can cover methods that return a number, an array or a
    // Data.
    const struct {
        const char *what;
        const char16_t *method;
        const char16_t *sig;
        std::vector<cVal> args;
        XUStatus status;
        std::string got; /* Data result bytes, or a byte as one char */
    } cases[] = {
        {"last byte", u"byteAtOffset", u"(u)i", {U(3)}, XU_OK, "z"},
        {"one past the end", u"byteAtOffset", u"(u)i", {U(4)}, XU_ARGERROR, ""},
        {"2^32 + 1", u"byteAtOffset", u"(u)i", {U(kWrap)}, XU_ARGERROR, ""},
        {"largest offset", u"byteAtOffset", u"(u)i", {U(kMax)}, XU_ARGERROR, ""},
        {"set past 2^32", u"setByteAtOffset", u"(iu)v", {I('!'), U(kWrap)}, XU_ARGERROR, ""},
        {"tail range", u"getRange", u"(uu)lxuscript.lang.Data;", {U(3), U(4)}, XU_OK, "z"},
        {"whole range", u"getRange", u"(uu)lxuscript.lang.Data;", {U(0), U(4)}, XU_OK, "wxyz"},
        {"empty range inside", u"getRange", u"(uu)lxuscript.lang.Data;", {U(2), U(2)}, XU_OK, ""},
        {"range end past 2^32", u"getRange", u"(uu)lxuscript.lang.Data;", {U(0), U(kWrap)},
         XU_ARGERROR, ""},
        {"range at the top", u"getRange", u"(uu)lxuscript.lang.Data;", {U(kMax), U(kMax)},
         XU_ARGERROR, ""},
        {"search from the top", u"indexOf", u"(ui)u", {U(kMax), I('w')}, XU_ARGERROR, ""},
        {"array of the last byte", u"toArray", u"(uu)lxuscript.lang.ValueArray;", {U(3), U(1)},
         XU_OK, "z"},
        {"array starting at the end", u"toArray", u"(uu)lxuscript.lang.ValueArray;",
         {U(4), U(1)}, XU_ARGERROR, ""},
        {"array start taken as 32 bits", u"toArray", u"(uu)lxuscript.lang.ValueArray;",
         {U(kWrap), U(1)}, XU_OK, "x"},
    };
    for (const auto &c : cases) {
        cVal r{};
        // This has to be an ASSERT: the code below reads the result as an object or array, which
        // is valid only if the call succeeded as the row says.
        ASSERT_EQ(call(d, c.method, c.sig, c.args, &r), c.status) << c.what;
        if (c.status != XU_OK)
            continue;
        // The copy into a string makes the comparisons below compare text. Comparing the char16_t
        // pointers would depend on whether equal literals share an address.
        const std::u16string method = c.method;
        std::string got;
        if (method == u"byteAtOffset") {
            got = std::string(1, static_cast<char>(r.intValue));
        } else if (method == u"toArray") {
            auto *a = reinterpret_cast<XUScriptObjectArray *>(r.objectValue);
            for (uint32_t i = 0; i < a->count; ++i)
                got += static_cast<char>(reinterpret_cast<uint64_t *>(a->theArray)[i]);
        } else {
            // Only getRange rows arrive here, since the indexOf and setByteAtOffset rows expect a
            // refusal. A succeeding row for either would need its own branch, because its result
            // is not a Data.
            got = bytesOf(r.objectValue);
        }
        EXPECT_EQ(got, c.got) << c.what;
    }
    // Shows that the refused write touched nothing. Had the offset wrapped to 1, the buffer would
    // now read "w!yz".
    EXPECT_EQ(bytesOf(d), "wxyz");
    // A bad insert offset raises an exception that a script can catch, where the byte and range
    // methods return XU_ARGERROR. The tag and the unchanged bytes are both part of the rule.
    EXPECT_EQ(call(d, u"insert", u"(lxuscript.lang.Data;u)v", {O(dataOf("!")), U(kWrap)}),
              SCRIPT_THROW);
    EXPECT_EQ(errorTag(), u"ParameterOutOfRange");
    EXPECT_EQ(bytesOf(d), "wxyz");
}

TEST_F(DataTest, AppendAndInsertPlaceACopy)
{
    XUScriptObject *d = dataOf("abc");
    XUScriptObject *x = dataOf("XY");
    // The same x goes in three times at different offsets, so inserting must leave the source
    // object as it was.
    ASSERT_EQ(call(d, u"insert", u"(lxuscript.lang.Data;u)v", {O(x), U(0)}), XU_OK);
    EXPECT_EQ(bytesOf(d), "XYabc");
    ASSERT_EQ(call(d, u"insert", u"(lxuscript.lang.Data;u)v", {O(x), U(3)}), XU_OK);
    EXPECT_EQ(bytesOf(d), "XYaXYbc");
    // The length is 7 at this point, and an offset equal to the length is allowed: it places the
    // bytes at the end, as append does.
    ASSERT_EQ(call(d, u"insert", u"(lxuscript.lang.Data;u)v", {O(x), U(7)}), XU_OK);
    EXPECT_EQ(bytesOf(d), "XYaXYbcXY");
    ASSERT_EQ(call(d, u"append", u"(lxuscript.lang.Data;)v", {O(dataOf("!"))}), XU_OK);
    EXPECT_EQ(bytesOf(d), "XYaXYbcXY!");

    // After the append d holds ten bytes, so 10 would be the last valid offset and 11 is the first
    // one refused.
    EXPECT_EQ(call(d, u"insert", u"(lxuscript.lang.Data;u)v", {O(x), U(11)}), SCRIPT_THROW);
    EXPECT_EQ(errorTag(), u"ParameterOutOfRange");
    // Appending null or an empty Data is accepted and changes nothing, unlike most null arguments
    // in these tests, which are argument errors.
    EXPECT_EQ(call(d, u"append", u"(lxuscript.lang.Data;)v", {O(nullptr)}), XU_OK);
    EXPECT_EQ(call(d, u"append", u"(lxuscript.lang.Data;)v", {O(data(0))}), XU_OK);
    EXPECT_EQ(bytesOf(d), "XYaXYbcXY!");

    /* A Data over borrowed bytes takes its own buffer and leaves them. */
    char borrowed[] = "hi";
    XUStatus status = XU_OK;
    // FALSE leaves the bytes with the caller. They sit in a stack array, so the object must
    // neither free them nor write its longer content into them.
    XUScriptObject *view = dataWithBytes(context, borrowed, 2, FALSE, &status);
    ASSERT_NE(view, nullptr);
    autorelObject(context, view);
    ASSERT_EQ(call(view, u"append", u"(lxuscript.lang.Data;)v", {O(x)}), XU_OK);
    EXPECT_EQ(bytesOf(view), "hiXY");
    // The object was created with FALSE; the flag has to turn TRUE once the append has moved the
    // content to a buffer of its own, or that buffer would not be released with it.
    EXPECT_TRUE(reinterpret_cast<XUScriptData *>(view)->release);
    EXPECT_STREQ(borrowed, "hi");
}

TEST_F(DataTest, Base64BothAlphabets)
{
    // The bits of fb ff fe split into the six-bit groups 62, 63, 63, 62. Those two values are the
    // only ones the alphabets write differently, '+' and '/' against '-' and '_', and three bytes
    // need no padding.
    XUScriptObject *d = dataOf("\xfb\xff\xfe");
    EXPECT_EQ(callText(d, u"base64Encode", u"()lxuscript.lang.String;"), u"+//+");
    EXPECT_EQ(callText(d, u"base64Encode", u"(bb)lxuscript.lang.String;", {B(0), B(0)}),
              u"+//+");
    EXPECT_EQ(callText(d, u"base64URLEncode", u"()lxuscript.lang.String;"), u"-__-");
    // Two bytes leave the last group of three one short, so exactly one '=' is added.
    EXPECT_EQ(callText(dataOf("ab"), u"base64Encode", u"()lxuscript.lang.String;"), u"YWI=");
    EXPECT_EQ(callText(data(0), u"base64Encode", u"()lxuscript.lang.String;"), u"");
}

TEST_F(DataTest, AesEncryptsWithTheKeysHeadAsVector)
{
    // 21 bytes is not a multiple of the 16-byte AES block, so the equal size checked below shows
    // that no padding, vector or header is added to the output.
    const std::string plain = "attack at dawn, twice";
    XUScriptObject *d = dataOf(plain);
    XUScriptObject *key16 = string(u"0123456789abcdef");
    XUScriptObject *once = objectOf(d, u"encrypt", kEncryptStringKey, {O(string(u"aes")), O(key16)});
    ASSERT_NE(once, nullptr);
    EXPECT_EQ(bytesOf(once).size(), plain.size());
    EXPECT_NE(bytesOf(once), plain);
    /* The same key as Data gives the same bytes. */
    XUScriptObject *again = objectOf(d, u"encrypt", kEncryptDataKey,
                                     {O(string(u"aes")), O(dataOf("0123456789abcdef"))});
    EXPECT_EQ(bytesOf(again), bytesOf(once));
    // In counter mode the data is XORed with a key stream. The vector comes from the key, so a
    // second encrypt produces the same stream and cancels the first.
    XUScriptObject *back =
        objectOf(once, u"encrypt", kEncryptStringKey, {O(string(u"aes")), O(key16)});
    EXPECT_EQ(bytesOf(back), plain);
    // Only the sixteenth character differs. It lies outside the eight key bytes used in the
    // vector, so the change in output comes from the key itself.
    XUScriptObject *other =
        objectOf(d, u"encrypt", kEncryptStringKey, {O(string(u"aes")), O(string(u"0123456789abcdeF"))});
    EXPECT_NE(bytesOf(other), bytesOf(once));

    // Each row has one fault. Algorithm names are case-sensitive, and an unknown one gives a
    // different status from a missing argument or a key of the wrong length.
    const struct {
        XUScriptObject *algorithm;
        XUScriptObject *key;
        XUStatus status;
    } refused[] = {
        {string(u"AES"), key16, XU_NOTSUPPORTED},
        {string(u"des"), key16, XU_NOTSUPPORTED},
        {string(u"aes"), string(u"k"), XU_ARGERROR},          /* 1-byte key */
        {string(u"aes"), string(u"0123456789"), XU_ARGERROR}, /* 10-byte key */
        {string(u"aes"), string(u""), XU_ARGERROR},
        {nullptr, key16, XU_ARGERROR},
        {string(u"aes"), nullptr, XU_ARGERROR},
    };
    for (const auto &c : refused) {
        cVal r{};
        EXPECT_EQ(call(d, u"encrypt", kEncryptStringKey, {O(c.algorithm), O(c.key)}, &r),
                  c.status);
        // A refused call must not hand out an object, so callers may rely on null after any of
        // these statuses.
        EXPECT_EQ(r.objectValue, nullptr);
    }
    XUScriptObject *key32 = string(u"0123456789abcdef0123456789ABCDEF");
    XUScriptObject *wide = objectOf(d, u"encrypt", kEncryptStringKey, {O(string(u"aes")), O(key32)});
    EXPECT_EQ(bytesOf(objectOf(wide, u"encrypt", kEncryptStringKey, {O(string(u"aes")), O(key32)})),
              plain);
    EXPECT_EQ(bytesOf(objectOf(data(0), u"encrypt", kEncryptStringKey,
                                {O(string(u"aes")), O(key32)})),
              "");
}

TEST_F(DataTest, StringEncryptAndDecryptGoThroughData)
{
    XUScriptObject *text = string(u"caf\u00e9 \u20ac");
    XUScriptObject *key = string(u"0123456789abcdef0123456789abcdef");
    XUScriptObject *sealed =
        objectOf(text, u"encrypt", kEncryptStringKey, {O(string(u"aes")), O(key)});
    ASSERT_NE(sealed, nullptr);
    // The text has six characters but nine UTF-8 bytes, 3 + 2 + 1 + 3. The size shows that encrypt
    // works on the UTF-8 form and not on the 16-bit units.
    EXPECT_EQ(bytesOf(sealed).size(), std::string("caf\xC3\xA9 \xE2\x82\xAC").size());
    cVal r{};
    ASSERT_EQ(callStatic(u"String", u"decrypt",
                         u"(lxuscript.lang.Data;lxuscript.lang.String;lxuscript.lang.String;)"
                         u"lxuscript.lang.String;",
                         {O(sealed), O(string(u"aes")), O(key)}, &r),
              XU_OK);
    EXPECT_EQ(textOf(r.objectValue), u"caf\u00e9 \u20ac");
    ASSERT_EQ(callStatic(u"String", u"decrypt",
                         u"(lxuscript.lang.Data;lxuscript.lang.String;lxuscript.lang.String;)"
                         u"lxuscript.lang.Data;",
                         {O(sealed), O(string(u"aes")), O(key)}, &r),
              XU_OK);
    EXPECT_EQ(bytesOf(r.objectValue), "caf\xC3\xA9 \xE2\x82\xAC");
}

/* The "aes" byte format that stored data depends on, pinned by bytes that
 * `openssl enc -aes-{128,256}-ctr -nosalt` gave for the same plain text,
 * with the key's UTF-8 bytes as key and its head as vector: 8 key bytes
 * and 8 zero bytes for the 16-byte key, the first 16 for the 32-byte key. */
TEST_F(DataTest, AesKnownAnswers)
{
    // 53 bytes fill three blocks and five bytes of a fourth, so the expected bytes also pin how
    // the counter advances and how a partial last block is handled.
    const std::string plain = "stored bytes depend on this format, block after block";
    const struct {
        const char16_t *key;
        const char *cipherHex;
    } cases[] = {
        {u"0123456789abcdef",
         "52d6a6c54c0d092b0ba29b6ca1989a4ed1cd1e41cd029ba3b742f595c4c20f0858fbb20ec0080a3ad339c8"
         "dfb72d131c878363a49b"},
        {u"0123456789abcdef0123456789ABCDEF",
         "62647b6f43a9b8a61d7d293291d42967534e7ccb7a743c85bdd00d876018fc6350c45b8f79727740328f1b"
         "6f9c225f7fb72447e08a"},
    };
    auto hex = [](const std::string &bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        // The unsigned type matters: 0xd6 must split into 13 and 6, giving "d6". As a signed char
        // it would be negative and index before the table.
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(xutest::narrow(c.key));
        XUScriptObject *sealed = objectOf(dataOf(plain), u"encrypt", kEncryptStringKey,
                                          {O(string(u"aes")), O(string(c.key))});
        ASSERT_NE(sealed, nullptr);
        EXPECT_EQ(hex(bytesOf(sealed)), c.cipherHex);
        cVal r{};
        ASSERT_EQ(callStatic(u"String", u"decrypt", kDecryptToString,
                             {O(sealed), O(string(u"aes")), O(string(c.key))}, &r),
                  XU_OK);
        EXPECT_EQ(xutest::utf8(textOf(r.objectValue)), plain);
    }
}

/* A cipher whose decrypt is not its encrypt (encrypt adds 1 to each byte,
 * decrypt takes 1 away), standing in for xueeam: String's decrypt must
 * reach the plain bytes through the decrypt call. */
struct SkewCipher {
    // Must stay the first member: eeamMethodCreate receives a pointer to this field and casts it
    // straight to SkewCipher.
    XUEamExt ext{};
    XUEamMethod method{};
    // Holds the result of the latest call only. The pointer passed out by skew becomes stale at
    // the next encrypt or decrypt, so the receiver has to copy the bytes before then.
    std::string out;
    int encrypts = 0;
    int decrypts = 0;

    // The lambdas capture nothing, because only such lambdas convert to the plain function
    // pointers in these tables. State is found again from the pointer each call receives. Destroy
    // and release do nothing, since the whole object belongs to the test's stack frame.
    SkewCipher()
    {
        ext.base.header.generic.destroy = [](void *) { return XU_OK; };
        ext.eeamMethodCreate = [](XUEamExt *e, const XUEamName *, XUJnlh) {
            return &reinterpret_cast<SkewCipher *>(e)->method;
        };
        ext.eeamMethodRelease = [](XUEamExt *, XUEamMethod *) { return XU_OK; };
        // Any key is accepted and ignored, so the results below depend only on which call was
        // used.
        method.eeamSetParameters = [](XUEamMethod *, const void *, size_t) { return XU_OK; };
        method.eeamEncrypt = [](XUEamMethod *m, const void *data, size_t len, void **out,
                                size_t *outLen) { return of(m)->skew(data, len, 1, out, outLen); };
        method.eamDecrypt = [](XUEamMethod *m, const void *data, size_t len, void **out,
                               size_t *outLen, uint64_t *, uint64_t *) {
            return of(m)->skew(data, len, -1, out, outLen);
        };
    }
    // Steps back from the embedded method to the object around it. This holds only for the method
    // field of a SkewCipher, never for a separate XUEamMethod.
    static SkewCipher *of(XUEamMethod *m)
    {
        return reinterpret_cast<SkewCipher *>(reinterpret_cast<char *>(m) -
                                              offsetof(SkewCipher, method));
    }
    XUStatus skew(const void *data, size_t len, int by, void **result, size_t *resultLen)
    {
        // The conditional yields one of the two counters itself, so the increment lands on the
        // member. The sign of by tells encrypt from decrypt.
        ++(by > 0 ? encrypts : decrypts);
        out.assign(static_cast<const char *>(data), len);
        for (char &c : out)
            c = static_cast<char>(c + by);
        *result = out.data();
        *resultLen = out.size();
        return XU_OK;
    }
};

TEST_F(DataTest, StringDecryptTakesTheCiphersDecryptCall)
{
    SkewCipher cipher;
    // The slot must start out null, because the test ends by setting it back to null rather than
    // to a saved value.
    ASSERT_EQ(context->xueeam, nullptr);
    context->xueeam = &cipher.ext;
    XUScriptObject *key = string(u"0123456789abcdef");
    XUScriptObject *sealed =
        objectOf(string(u"abc"), u"encrypt", kEncryptStringKey, {O(string(u"aes")), O(key)});
    ASSERT_NE(sealed, nullptr);
    EXPECT_EQ(bytesOf(sealed), "bcd");
    cVal r{};
    ASSERT_EQ(callStatic(u"String", u"decrypt", kDecryptToString,
                         {O(sealed), O(string(u"aes")), O(key)}, &r),
              XU_OK);
    // Going through encrypt again would give "cde", so "abc" proves that the decrypt entry was
    // called.
    EXPECT_EQ(textOf(r.objectValue), u"abc");
    ASSERT_EQ(callStatic(u"String", u"decrypt", kDecryptToData,
                         {O(sealed), O(string(u"aes")), O(dataOf("0123456789abcdef"))}, &r),
              XU_OK);
    EXPECT_EQ(bytesOf(r.objectValue), "abc");
    // Counted before the failing decrypt below, which would add a third call.
    EXPECT_EQ(cipher.encrypts, 1);
    EXPECT_EQ(cipher.decrypts, 2);

    /* Plain bytes that are not UTF-8 throw. */
    EXPECT_EQ(callStatic(u"String", u"decrypt", kDecryptToString,
                         {O(dataOf(std::string("\x00\xFF", 2))), O(string(u"aes")), O(key)}, &r),
              SCRIPT_THROW);
    // The input bytes 00 FF come out of the cipher as FF FE, and neither can occur in UTF-8. The
    // call therefore fails after decryption, when the text is built.
    ASSERT_NE(context->errorTag, nullptr);
    EXPECT_EQ(std::u16string(context->errorTag->stg, static_cast<size_t>(context->errorTag->len)),
              u"Decrypted bytes not UTF-8");
    // The cipher is a local variable while the context belongs to the fixture, so the pointer is
    // cleared before the cipher goes out of scope.
    context->xueeam = nullptr;
}

} // namespace
