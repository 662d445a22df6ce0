/*
 * reference_test.cc - the builtin table of docs/tevl.md is the
 * interpreter's own: every builtin the help listing shows, with its form and
 * what it does. XU_WRITE_TEVL_REFERENCE=1 rewrites the table instead of
 * comparing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tevl.h"

namespace {

// Makes a text fit one cell of a Markdown table row: bars are escaped, line breaks dropped without
// a space in their place, and blanks trimmed at both ends, so " a|b\n" becomes "a\|b". A null text
// gives an empty cell, since the loop condition tests the pointer first.
std::string cell(const char *text)
{
    std::string out;
    for (const char *p = text; p != nullptr && *p != 0; ++p) {
        if (*p == '|')
            out += "\\|";
        else if (*p != '\n')
            out += *p;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    while (!out.empty() && out.front() == ' ')
        out.erase(out.begin());
    return out;
}

// Rows keep the order of tevl_builtin_table, so moving an entry there changes the expected page
// too.
std::string builtinTable()
{
    std::ostringstream out;
    out << "| builtin | form | what it does |\n|---|---|---|\n";
    // The table has no count; a row with a null name ends it.
    for (const TevlBuiltinRow *row = tevl_builtin_table; row->name != nullptr; ++row) {
        if (row->description2 == nullptr || row->name[0] == '@')
            continue; /* hidden from the help listing */
        out << "| `" << row->name << "` | `" << cell(row->usage) << "` | " << cell(row->description)
            << " |\n";
    }
    return out.str();
}

TEST(Reference, DocumentedBuiltinsAreTheInterpreters)
{
    const std::string path = std::string(TEVL_SOURCE_ROOT) + "/docs/tevl.md";
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream all;
    all << in.rdbuf();
    std::string page = all.str();
    const std::string open = "<!-- builtins -->\n", close = "<!-- end -->\n";
    const size_t at = page.find(open);
    ASSERT_NE(at, std::string::npos) << "docs/tevl.md has no builtin table";
    // The search starts behind the opening marker, and the range excludes both markers, so a
    // rewrite keeps them and can be repeated.
    const size_t from = at + open.size(), to = page.find(close, from);
    ASSERT_NE(to, std::string::npos);
    // The page is already read whole into memory, so its file can be overwritten here. This path
    // returns without comparing anything.
    if (std::getenv("XU_WRITE_TEVL_REFERENCE") != nullptr) {
        page.replace(from, to - from, builtinTable());
        std::ofstream(path) << page;
        return;
    }
    EXPECT_EQ(page.substr(from, to - from), builtinTable())
        << "the builtin table differs from the interpreter's (XU_WRITE_TEVL_REFERENCE=1 rewrites it)";
}

} // namespace
