/*
 * k8s_template_test.cc - placeholder replacement in both encodings, file
 * reads of job definitions, and the checks of names, path parts and
 * resource names; no server is involved.
 */
#include <cstring>
#include <string>

#include "k8s_impl.h"
#include "k8s_test_support.h"

namespace {

using k8stest::K8sFixture;

// Feeds texts with {key} placeholders to k8s::replacePlaceholders and compares the UTF-8 it
// returns. The fixture holds a context and a dictionary with sample values of several types, built
// afresh in SetUp; tests put the key "v" again before a call to try another value. replace8 and
// replace16 fold a failure into the returned string as "<status>", so one table column can hold
// either the expected text or a refusal. Reading a definition file uses the same context and pool,
// while the name and resource checks are pure functions and run without the fixture.
class K8sTemplateTest : public K8sFixture {
protected:
    void SetUp() override
    {
        K8sFixture::SetUp();
        ctx = context("localhost", 1, "ns", true);
        ASSERT_NE(ctx, nullptr);
        values = dictionary();
        XUStatus st = XU_OK;
        const XUInstanceService *s = dicts->instanceService;
        // Three characters of one, two and four UTF-8 bytes; the last is a surrogate pair in
        // XUChar text, so both halves must be joined to give the seven bytes expected for {s}.
        put(values, "s", xuString(u"x\u00e9\U0001F600"));
        put(values, "u8", u8String("caf\xC3\xA9"));
        put(values, "t", s->instanceNewBoolean(pool, TRUE, &st));
        put(values, "f", s->instanceNewBoolean(pool, FALSE, &st));
        put(values, "i32", s->instanceNewInt32(pool, -5, &st));
        // The extremes show sign and width handling: INT64_MIN has no positive counterpart in 64
        // bits, and the unsigned maxima would print as -1 if taken as signed.
        put(values, "i64", s->instanceNewInt64(pool, INT64_MIN, &st));
        put(values, "u32", s->instanceNewUInt32(pool, 4294967295u, &st));
        put(values, "u64", s->instanceNewUInt64(pool, UINT64_MAX, &st));
        put(values, "d", s->instanceNewDouble(pool, 2.5, &st));
        put(values, "c", s->instanceNewChar(pool, u'z', &st)); /* a type that stands for nothing */
        put(values, "a{b", u8String("inner"));
        put(values, "a.b", u8String("dotted"));
    }
    void TearDown() override
    {
        // A failed ASSERT in SetUp leaves values null, and googletest still calls TearDown.
        if (values != nullptr)
            values->header.release(values);
        K8sFixture::TearDown();
    }

    /* The replacement of a UTF-8 text; "<status>" on failure. */
    std::string replace8(const std::string &text, size_t length = 0)
    {
        XUU8String *out = nullptr;
        // A length of 0 means the whole text up to its terminator, which is what most cases pass.
        XUStatus st = k8s::replacePlaceholders(ctx, pool, 20, text.c_str(), length, values, &out);
        if (st != XU_OK) {
            // A failed call must leave nothing to release.
            EXPECT_EQ(out, nullptr);
            return "<" + std::to_string(st) + ">";
        }
        // The result belongs to the caller, so its bytes are copied out before the release.
        std::string r(out->stg, static_cast<size_t>(out->len));
        out->hdr.release(out);
        return r;
    }
    // The same for XUChar text, encoding 25: length counts XUChar units, not bytes, but the result
    // is still UTF-8, so both helpers share one expected string.
    std::string replace16(const std::u16string &text, size_t length = 0)
    {
        XUU8String *out = nullptr;
        XUStatus st = k8s::replacePlaceholders(ctx, pool, 25, text.c_str(), length, values, &out);
        if (st != XU_OK)
            return "<" + std::to_string(st) + ">";
        std::string r(out->stg, static_cast<size_t>(out->len));
        out->hdr.release(out);
        return r;
    }

    K8sContext *ctx = nullptr;
    XUDictionary *values = nullptr;
};

TEST_F(K8sTemplateTest, PlaceholdersTakeTheirValuesInBothEncodings)
{
    // A key runs from the first "{" to the next "}", so "{a{b}" looks up "a{b". An unknown key, an
    // empty one or a value of an unsupported type gives empty text, not an error, and a "}"
    // without an opening brace is kept.
    struct Case {
        const char *text;
        const char *want;
    } cases[] = {
        {"no braces here", "no braces here"},
        {"a } b", "a } b"},
        {"[{s}]", "[x\xC3\xA9\xF0\x9F\x98\x80]"},
        {"{u8}", "caf\xC3\xA9"},
        {"{t} {f}", "true false"},
        {"{i32} {i64}", "-5 -9223372036854775808"},
        {"{u32} {u64}", "4294967295 18446744073709551615"},
        {"{d}", "2.5"},
        {"<{c}>", "<>"},
        {"<{missing}> rest", "<> rest"},
        {"{a{b}", "inner"},
        {"{a.b}", "dotted"},
        {"{}x", "x"},
        {"end {", "end "},
        {"{t", "true"}, /* unclosed: the key runs to the end */
    };
    for (const Case &c : cases) {
        EXPECT_EQ(replace8(c.text), c.want) << c.text;
        EXPECT_EQ(replace16(xutest::wide(c.text)), c.want) << c.text << " as XUChar text";
    }
    /* A length shorter than the text: its prefix only. */
    EXPECT_EQ(replace8("{t}{f}", 3), "true");
    EXPECT_EQ(replace8("{t}{f}", 2), "true"); /* "}" beyond the length: unclosed */
    // The two units are the surrogate pair of one character, so {t} lies beyond the length.
    EXPECT_EQ(replace16(u"\U0001F600{t}", 2), "\xF0\x9F\x98\x80");
    EXPECT_EQ(replace8(""), "");
    XUU8String *out = nullptr;
    EXPECT_EQ(k8s::replacePlaceholders(ctx, pool, 7, "x", 1, values, &out), XU_ARGERROR);
    EXPECT_TRUE(logged("Invalid encoding"));
}

TEST_F(K8sTemplateTest, ValuesWithLineEndsOrControlsAreRefused)
{
    // A line end could begin a new YAML line: "a\nb: c" would add the key b. The last three are
    // U+0085, U+2028 and U+2029, which take several bytes in UTF-8, so a test for single bytes
    // below 0x20 would miss them.
    const char *unsafe[] = {"a\nb: c", "a\rb", "a\tb", "a\x7f", "a\xC2\x85", "a\xE2\x80\xA8",
                            "a\xE2\x80\xA9"};
    for (const char *v : unsafe) {
        put(values, "v", u8String(v));
        EXPECT_EQ(replace8("x: {v}"), "<" + std::to_string(XU_ARGERROR) + ">") << v;
        put(values, "v", xuString(xutest::wide(v)));
        EXPECT_EQ(replace16(u"x: {v}"), "<" + std::to_string(XU_ARGERROR) + ">") << v;
    }
    // A quote inside a plain scalar is ordinary text; only at its start would it open a quoted
    // one.
    put(values, "v", u8String("quoted \"text\" fine"));
    EXPECT_EQ(replace8("x: {v}"), "x: quoted \"text\" fine");
}

/* A value is one YAML scalar wherever it stands: inside quotes it is
 * escaped for them; in a plain position a value that would add, remove or
 * retype a node is refused. Ordinary values come out as they went in. */
TEST_F(K8sTemplateTest, ValuesStayOneScalar)
{
    const std::string refused = "<" + std::to_string(XU_ARGERROR) + ">";
    // Inside double quotes, x", "--privileged gets backslashes before its quotes and stays one
    // list item; inside single quotes the quote is doubled. In a plain position a leading {, [, *,
    // &, #, ! or quote would change the node, and a comma inside [ ] would add an item. The colon
    // in busybox:1.36 has no space after it, so it makes no key.
    struct Case {
        const char *text;
        const char *value;
        std::string want;
    } cases[] = {
        {"args: [\"{v}\"]", "x\", \"--privileged", "args: [\"x\\\", \\\"--privileged\"]"},
        {"args: ['{v}']", "it's", "args: ['it''s']"},
        {"args: [\"{v}\"]", "back\\slash", "args: [\"back\\\\slash\"]"},
        {"securityContext: {v}", "{privileged: true}", refused},
        {"args: {v}", "[a, b]", refused},
        {"image: {v}\nname: c", "*alias", refused},
        {"image: {v}\nname: c", "&anchor busybox", refused},
        {"image: {v}\nname: c", "# comment", refused},
        {"image: {v}\nname: c", "!!binary aGk=", refused},
        {"args: [{v}]", "x], privileged: [true", refused},
        {"args: [{v}, b]", "a, --privileged", refused},
        {"image: {v}", "\"quoted\"", refused},
        {"image: {v}", "busybox:1.36", "image: busybox:1.36"},
        {"image: {v}", "registry.local:5000/app@sha256:0123456789abcdef",
         "image: registry.local:5000/app@sha256:0123456789abcdef"},
        {"image: \"{v}\"", "busybox:1.36", "image: \"busybox:1.36\""},
        {"name: job-{v}\n", "42", "name: job-42\n"},
        /* A value that holds the checker's own marker text is still just text. */
        {"image: {v}", "XuPh7q0Qz", "image: XuPh7q0Qz"},
        {"image: {v}-XuPh7q0Qz", "aXuPh7q0Qzb", "image: aXuPh7q0Qzb-XuPh7q0Qz"},
    };
    for (const Case &c : cases) {
        put(values, "v", u8String(c.value));
        EXPECT_EQ(replace8(c.text), c.want) << c.text << " with " << c.value;
        put(values, "v", xuString(xutest::wide(c.value)));
        EXPECT_EQ(replace16(xutest::wide(c.text)), c.want) << c.text << " with " << c.value;
    }
    /* A line end with a new key is refused wherever it stands. */
    put(values, "v", u8String("busybox\nprivileged: true"));
    // Here the quotes do not help: a line end is refused, not escaped.
    EXPECT_EQ(replace8("image: \"{v}\""), refused);
}

TEST_F(K8sTemplateTest, DefinitionFilesReadWholeInEitherEncoding)
{
    /* Over two pieces, with a four-byte character across their border. */
    std::string body(8095, 'a');
    // The character fills offsets 8095 to 8098, so a piece that ends after 8096 bytes cuts it.
    body += "\xF0\x9F\x98\x80 name: {t}\n";
    std::string path = k8stest::workDir() + "/job.yaml";
    k8stest::writeFile(path, body);
    void *text = nullptr;
    size_t bytes = 0;
    // The encoding applies to the path as well as to the text handed back.
    XUStatus st = k8s::readFile(ctx, pool, 20, path.c_str(), 0, &text, &bytes);
    EXPECT_TRUE(st == XU_OK || st == IOE_EOF) << st;
    // Stops the test on a wrong size, before memcmp could read past the buffer.
    ASSERT_EQ(bytes, body.size());
    EXPECT_EQ(std::memcmp(text, body.data(), bytes), 0);
    xumRelease(pool, text);
    std::u16string wide = xutest::wide(path);
    st = k8s::readFile(ctx, pool, 25, wide.c_str(), 0, &text, &bytes);
    EXPECT_TRUE(st == XU_OK || st == IOE_EOF) << st;
    std::u16string expected = xutest::wide(body);
    // The size is in bytes, two for each XUChar: 8110 bytes of UTF-8 become 8108 units, so 16216
    // bytes. {t} is still in the text, as reading replaces nothing.
    ASSERT_EQ(bytes, expected.size() * 2);
    EXPECT_EQ(std::u16string(static_cast<XUChar *>(text), bytes / 2), expected);
    xumRelease(pool, text);

    /* Launched from the file: read, replaced and posted (no server: the
     * post fails, but only after the file was taken). */
    k8stest::writeFile(path, "");
    // An empty file reports IOE_EOF with zero bytes, yet still hands over a buffer that has to be
    // released.
    EXPECT_TRUE(k8s::readFile(ctx, pool, 20, path.c_str(), 0, &text, &bytes) == IOE_EOF);
    EXPECT_EQ(bytes, 0u);
    ASSERT_NE(text, nullptr);
    xumRelease(pool, text);
    EXPECT_NE(k8s::readFile(ctx, pool, 20, "/nonexistent/job.yaml", 0, &text, &bytes), XU_OK);
    // text still held the released pointer, so null here shows that readFile clears it on failure.
    EXPECT_EQ(text, nullptr);
    EXPECT_TRUE(logged("Failed to open file"));
}

TEST(K8sNames, NamesPathPartsAndResources)
{
    // An object name may have several labels joined by dots, a namespace only one, so job-1.v2
    // passes the first check alone. A path part is looser about hyphens ("-a" passes) but still
    // refuses what could alter a request path: slashes, "..", "?" and "%", since %2f decodes to a
    // slash.
    struct NameCase {
        const char *text;
        bool object, nameSpace, part;
    } names[] = {
        {"cm", true, true, true},
        {"job-1.v2", true, false, true},
        {"a", true, true, true},
        {"", false, false, false},
        {"../x", false, false, false},
        {"..", false, false, false},
        {"a/b", false, false, false},
        {"-a", false, false, true},
        {"a-", false, false, true},
        {"A", false, false, false},
        {"a..b", false, false, false},
        {"a.-b", false, false, true},
        {"a?b", false, false, false},
        {"a b", false, false, false},
        {"a%2fb", false, false, false},
    };
    for (const NameCase &c : names) {
        size_t n = std::strlen(c.text);
        EXPECT_EQ(k8s::isObjectName(c.text, n), c.object) << c.text;
        EXPECT_EQ(k8s::isNamespaceName(c.text, n), c.nameSpace) << c.text;
        EXPECT_EQ(k8s::isPathPart(c.text, n), c.part) << c.text;
    }
    // 253 characters is the limit for an object name; a namespace is a DNS label of at most 63, so
    // 64 is one too many.
    std::string longest(253, 'a'), tooLong(254, 'a'), label(64, 'a');
    EXPECT_TRUE(k8s::isObjectName(longest.data(), longest.size()));
    EXPECT_FALSE(k8s::isObjectName(tooLong.data(), tooLong.size()));
    EXPECT_FALSE(k8s::isNamespaceName(label.data(), label.size()));

    // The kind is put in lower case and made plural: y after a consonant becomes ies
    // (NetworkPolicy), but Gateway just takes s; endings in s, x, ch and sh take es.
    struct KindCase {
        const char *kind, *resource;
    } kinds[] = {
        {"Job", "jobs"},          {"ConfigMap", "configmaps"},   {"NetworkPolicy", "networkpolicies"},
        {"Ingress", "ingresses"}, {"Gateway", "gateways"},       {"Box", "boxes"},
        {"Batch", "batches"},     {"Mesh", "meshes"},            {"CronJob", "cronjobs"},
    };
    for (const KindCase &c : kinds)
        EXPECT_EQ(k8s::resourceOfKind(c.kind), c.resource) << c.kind;
}

} // namespace
