// The encoding name table: its shape and the lookup in any letter case.
#include "encnames.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

std::u16string rowName(const XUScriptEncodingName &row)
{
    return std::u16string(row.name);
}

TEST(EncodingNames, TableShape)
{
    // The end row is the last row and the only one with identifier 0.
    const XUScriptEncodingName &end = xuscEncodingNames[XUSC_ENCODING_ROWS - 1];
    EXPECT_EQ(rowName(end), u"LASTONE");
    EXPECT_EQ(end.id, 0);

    std::set<int32_t> ids;
    std::map<std::u16string, std::pair<int, int32_t>> names; // name -> count, id
    size_t longest = 0;
    for (int i = 0; i < XUSC_ENCODING_ROWS - 1; i++) {
        const XUScriptEncodingName &row = xuscEncodingNames[i];
        ASSERT_NE(row.id, 0) << "row " << i;
        ids.insert(row.id);
        std::u16string name = rowName(row);
        longest = std::max(longest, name.size());
        // Zero padding to the full width.
        for (size_t u = name.size(); u < XUSC_ENCODING_NAME_UNITS; u++) {
            ASSERT_EQ(row.name[u], 0) << "row " << i;
        }
        auto &entry = names[name];
        if (entry.first > 0) {
            EXPECT_EQ(entry.second, row.id) << "repeated name with another id, row " << i;
        }
        entry.first++;
        entry.second = row.id;
    }
    EXPECT_EQ(ids.size(), 198u);
    EXPECT_EQ(longest, 32u);

    std::set<std::u16string> repeated;
    for (const auto &[name, entry] : names)
        if (entry.first > 1)
            repeated.insert(name);
    EXPECT_EQ(repeated, (std::set<std::u16string>{u"P852", u"CP870"}));
    EXPECT_EQ(names.size() + repeated.size(), 1283u);
}

TEST(EncodingNames, TableStartsWithTheUnicodeNames)
{
    const char16_t *first[] = {u"UTF8", u"UTF-8", u"UNICODE (UTF-8)", u"U_UTF8_CE", u"1208"};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(rowName(xuscEncodingNames[i]), first[i]);
        EXPECT_EQ(xuscEncodingNames[i].id, 20);
    }
    for (int i = 5; i < 13; i++)
        EXPECT_EQ(xuscEncodingNames[i].id, 25) << "row " << i;
    // After them the rows go by identifier.
    for (int i = 14; i < XUSC_ENCODING_ROWS - 1; i++) {
        ASSERT_LE(xuscEncodingNames[i - 1].id, xuscEncodingNames[i].id) << "row " << i;
    }
}

TEST(EncodingNames, LookupInAnyCase)
{
    struct Case {
        const char16_t *name;
        int32_t id;
    } cases[] = {
        {u"UTF8", 20},          {u"utf-8", 20},        {u"Utf-8", 20},
        {u"1208", 20},          {u"AL24UTFFSS", 20},   {u"al24utffss", 20},
        {u"UTF-16", 25},        {u"utf-16le", 25},     {u"UTF-16BE", 24},
        {u"U_B_UCS4_CE", 26},   {u"utf-32", 27},       {u"us-ascii", 28},
        {u"ISO-8859-1", 29},    {u"WINDOWS-1252", 62}, {u"windows-1252", 62},
        {u"P852", 43},          {u"CP870", 104},       {u"SYSTEM", 266},
        {u"USER", 171},         {u"ISO2022", 273},     {u"IBM", 1},
        {u"simplified chinese (gb18030)", 205},        {u"Japanese - IBM-939E", 206},
        // Not in the table: the String class adds these constants itself.
        {u"U_SYSTEM_CE", 0},    {u"NLScei_XUChar", 0},
        // The end row and near misses.
        {u"LASTONE", 0},        {u"lastone", 0},       {u"UTF", 0},
        {u"UTF-88", 0},         {u" UTF8", 0},         {u"", 0},
        {u"OLD DENMARK/NORWAY (OPENEDITION)x", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(xuscEncodingIdForName(c.name, -1), c.id)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
}

TEST(EncodingNames, LookupByLength)
{
    // A counted text need not end at a NUL, and a NUL inside it is a unit.
    EXPECT_EQ(xuscEncodingIdForName(u"utf-8 trailing", 5), 20);
    EXPECT_EQ(xuscEncodingIdForName(u"UTF8", 3), 0);
    const char16_t withNul[] = {u'U', u'T', u'F', u'8', 0, u'X'};
    EXPECT_EQ(xuscEncodingIdForName(withNul, 6), 0);
    EXPECT_EQ(xuscEncodingIdForName(withNul, 4), 20);
    EXPECT_EQ(xuscEncodingIdForName(nullptr, -1), 0);
    EXPECT_EQ(xuscEncodingIdForName(u"UTF8", 0), 0);
    // The longest name, and a text too long for any row.
    EXPECT_EQ(xuscEncodingIdForName(u"OLD DENMARK/NORWAY (OPENEDITION)", -1), 176);
    std::u16string longText(200, u'A');
    EXPECT_EQ(xuscEncodingIdForName(longText.c_str(), -1), 0);
    EXPECT_EQ(xuscEncodingIdForName(longText.data(), static_cast<XUStrSize>(longText.size())), 0);
}

} // namespace
