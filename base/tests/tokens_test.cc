/* The reentrant tokenizer and the joiner of counted XUChar texts. */
#include <string>
#include <vector>

#include "gvbuffer.h"
#include "xutest.h"

namespace {

std::vector<std::string> tokens(std::string text, const char *delimiters)
{
    std::vector<std::string> out;
    char *cursor = reinterpret_cast<char *>(1);
    for (char *t = gvStrTok(text.data(), delimiters, &cursor); t != nullptr;
         t = gvStrTok(nullptr, delimiters, &cursor))
        out.emplace_back(t);
    EXPECT_EQ(cursor, nullptr); /* the end leaves no cursor */
    /* and resuming from there stays at the end */
    EXPECT_EQ(gvStrTok(nullptr, delimiters, &cursor), nullptr);
    return out;
}

TEST(StrTok, Tokens)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(tokens(",,a,,b,", ","), (V{"a", "b"}));
    EXPECT_EQ(tokens("a", ","), (V{"a"}));
    EXPECT_EQ(tokens("key=value; path=/x", "=; "), (V{"key", "value", "path", "/x"}));
    EXPECT_EQ(tokens(",,,", ","), V{});
    EXPECT_EQ(tokens("", ","), V{});
    EXPECT_EQ(tokens("a b", ""), (V{"a b"}));
    EXPECT_EQ(tokens("a b", nullptr), (V{"a b"}));
}

TEST(StrTok, CursorKeepsThePlace)
{
    char text[] = "a,b c";
    char *cursor = nullptr;
    char *t = gvStrTok(text, ",", &cursor);
    EXPECT_STREQ(t, "a");
    EXPECT_EQ(cursor, text + 2);
    /* the delimiter set may change between calls */
    EXPECT_STREQ(gvStrTok(nullptr, " ", &cursor), "b");
    EXPECT_STREQ(gvStrTok(nullptr, " ", &cursor), "c");
    EXPECT_EQ(cursor, nullptr);

    char *none = nullptr;
    EXPECT_EQ(gvStrTok(nullptr, ",", &none), nullptr);
    EXPECT_EQ(gvStrTok(text, ",", nullptr), nullptr);
}

TEST(StrTJoin, Field)
{
    const XUChar ab[] = u"ab", cd[] = u"cd", efg[] = u"efg";
    struct Case {
        XUStrSize size;
        XUChar separator;
        std::u16string want; /* the whole field, NUL included when terminated */
        size_t written;
    } cases[] = {
        {10, u',', u"ab,cd,efg ", 9},
        {12, u',', u"ab,cd,efg   ", 9},
        {-6, u',', std::u16string(u"ab,cd\0", 6), 5},
        {4, u',', u"ab,c", 4},
        {-4, u',', std::u16string(u"ab,\0", 4), 3},
        {2, u',', u"ab", 2},                  /* no separator once the field is full */
        {3, u',', u"ab,", 3},
        {10, 0xFFFF, u"abcdefg   ", 7},       /* no separator at all */
        {0, u',', u"", 0},
        {-1, u',', std::u16string(u"\0", 1), 0},
    };
    for (const Case &c : cases) {
        std::vector<XUChar> out(c.want.size() + 4, u'#');
        size_t n = gvStrTJoin(out.data(), c.size, c.separator, 3, ab, XUStrSize{2}, cd, XUStrSize{2},
                              efg, XUStrSize{3});
        EXPECT_EQ(n, c.written) << c.size;
        EXPECT_EQ(std::u16string(out.data(), c.want.size()), c.want) << c.size;
        for (size_t i = c.want.size(); i < out.size(); ++i)
            EXPECT_EQ(out[i], u'#') << "past the field, size " << c.size;
    }
}

TEST(StrTJoin, OddPairs)
{
    const XUChar ab[] = u"ab";
    XUChar out[8];
    /* the first example: size 10 and two texts */
    XUChar ten[10];
    EXPECT_EQ(gvStrTJoin(ten, 10, u',', 2, ab, XUStrSize{2}, u"cd", XUStrSize{2}), 5u);
    EXPECT_EQ(std::u16string(ten, 10), u"ab,cd     ");
    /* negative lengths and NULL texts add nothing but still get a separator */
    EXPECT_EQ(gvStrTJoin(out, -8, u'|', 3, ab, XUStrSize{-5}, nullptr, XUStrSize{4}, ab,
                         XUStrSize{2}),
              4u);
    EXPECT_EQ(std::u16string(out, 5), std::u16string(u"||ab\0", 5));
    EXPECT_EQ(gvStrTJoin(out, 8, u',', 0), 0u);
    EXPECT_EQ(std::u16string(out, 8), u"        ");
    EXPECT_EQ(gvStrTJoin(nullptr, 8, u',', 1, ab, XUStrSize{2}), 0u);
}

} // namespace
