/* The tokenizer: runs of delimiter units, one delimiter text, and the
 * earliest of several delimiter texts as a template reader uses it. */
#include <vector>

#include "xustring_fixture.h"

namespace xustest {
namespace {

using xutest::narrow;

// Cuts strings with the extension's tokenizer and compares the tokens with expected lists. The
// helper makes source and delimiter in the fixture's pool, runs one of two step functions until it
// returns 0 and collects the text of each token. Strings made here must be destroyed before a test
// ends, because the fixture compares live block counts when it closes. The second test steps by
// hand, since it also checks the delimiter index and what remains.
class TokenTest : public StringTest {
protected:
    /* Every token of source, cut by the tokenizer step given. */
    std::vector<std::u16string> tokens(const std::u16string &source, const std::u16string &delim,
                                       bool longForm)
    {
        std::vector<std::u16string> out;
        XUString *src = make(source);
        XUString *d = make(delim);
        XUString token;
        ext->stringInitStatic(ext, &token, pool, nullptr, 0);
        XUStringTokenizer tk;
        EXPECT_EQ(ext->stringTokenizerInit(src, &tk), XU_OK);
        auto step = longForm ? tk.nextTokenLong : tk.nextToken;
        // The step runs before the guard is tested, so a tokenizer that never returns 0 stops
        // after 100 stored tokens and fails the comparison instead of hanging.
        for (int guard = 0; step(&tk, d, &token) != 0 && guard < 100; ++guard)
            out.push_back(text(&token));
        EXPECT_EQ(tk.status, XU_OK);
        EXPECT_EQ(tk.remaining, 0);
        ext->stringDestroy(&token);
        ext->stringDestroy(d);
        ext->stringDestroy(src);
        return out;
    }
};

using V = std::vector<std::u16string>;

TEST_F(TokenTest, TokensBetweenDelimiters)
{
    // The set form takes a run of delimiter units as one cut and gives no empty tokens. The long
    // form cuts at each whole delimiter, so a::b::::c has an empty token between b and c, yet a
    // trailing :: adds none.
    struct Case {
        std::u16string source;
        std::u16string delim;
        bool longForm;
        V want;
    } cases[] = {
        {u"a b  c", u" ", false, {u"a", u"b", u"c"}},
        {u",;a,;b;", u",;", false, {u"a", u"b"}},
        {u"   ", u" ", false, {}},
        {u"", u" ", false, {}},
        {u"abc", u"", false, {u"abc"}},
        {u"a::b::::c", u"::", true, {u"a", u"b", u"", u"c"}},
        {u"::a", u"::", true, {u"", u"a"}},
        {u"a::", u"::", true, {u"a"}},
        {u"no delimiter", u"::", true, {u"no delimiter"}},
        {u"", u"::", true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(narrow(c.source) + (c.longForm ? " long" : " set"));
        EXPECT_EQ(tokens(c.source, c.delim, c.longForm), c.want);
    }
}

TEST_F(TokenTest, EarliestOfSeveralDelimiters)
{
    XUString *src = make(u"text<%code%;more%>tail");
    XUString *open = make(u"<%");
    XUString *close = make(u"%>");
    XUString *semi = make(u"%;");
    XUString *delims[] = {open, close, semi};
    XUString token;
    ext->stringInitStatic(ext, &token, pool, nullptr, 0);
    XUStringTokenizer tk;
    ASSERT_EQ(ext->stringTokenizerInit(src, &tk), XU_OK);

    // The index is a position in delims: code ends at %; and gives 2, although %> stands earlier
    // in the array. The last part meets no delimiter and gives -1.
    const std::pair<int, std::u16string> want[] = {
        {0, u"text"}, {2, u"code"}, {1, u"more"}, {-1, u"tail"}};
    for (const auto &[index, part] : want) {
        EXPECT_NE(tk.remaining, 0);
        EXPECT_EQ(tk.nextTokenAny(&tk, delims, 3, &token), index);
        EXPECT_EQ(text(&token), part);
    }
    EXPECT_EQ(tk.remaining, 0);

    /* The long form on the same string, then a delimiter that is not a
     * string at all. */
    ASSERT_EQ(ext->stringTokenizerInit(src, &tk), XU_OK);
    EXPECT_NE(tk.nextTokenLong(&tk, close, &token), 0);
    EXPECT_EQ(text(&token), u"text<%code%;more");
    EXPECT_EQ(tk.nextTokenLong(&tk, nullptr, &token), 0);
    EXPECT_EQ(tk.status, XU_ARGERROR);

    ext->stringDestroy(&token);
    for (XUString *s : {src, open, close, semi})
        ext->stringDestroy(s);
}

} // namespace
} // namespace xustest
