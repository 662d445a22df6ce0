/* The constant Unicode tables: their shape, that the committed file is what
 * tools/gen_unicode.py makes of the Unicode Character Database, and a sweep of
 * every BMP unit against UnicodeData.txt, read here on its own. */
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "gvunicode.h"
#include "xutest.h"

namespace {

// Pads to at least four digits, so 0x41 gives U+0041 and 0xE0100 gives U+E0100. The longest 32-bit
// result is ten characters and a terminator, which fits the buffer.
std::string hex(unsigned u)
{
    char buf[16];
    snprintf(buf, sizeof buf, "U+%04X", u);
    return buf;
}

/* base/tests/<this file> -> the repository root. */
std::string repoRoot()
{
    std::string path = __FILE__;
    for (int i = 0; i < 3; ++i)
        path = path.substr(0, path.rfind('/'));
    return path;
}

/* The repository's own copy of the database. */
std::string ucdDir() { return repoRoot() + "/tools/ucd-9.0.0"; }

// What one range table must look like from outside: its row count and its first and last row. The
// rows between are checked only for order and gaps.
struct TableShape {
    const char *name;
    const GVRangeTable *table;
    uint32_t rows;
    GVUniRange first;
    GVUniRange last;
};

TEST(UnicodeTablesTest, RangeTablesAreSortedMaximalRuns)
{
    const TableShape shapes[] = {
        {"digit", &gvDigitRanges, 54, {0x30, 0x39}, {0x1E950, 0x1E959}},
        {"lower", &gvLowerRanges, 633, {0x61, 0x7A}, {0x1E922, 0x1E943}},
        {"upper", &gvUpperRanges, 627, {0x41, 0x5A}, {0x1E900, 0x1E921}},
        {"alpha", &gvAlphaRanges, 571, {0x41, 0x5A}, {0x2F800, 0x2FA1D}},
        {"space", &gvSpaceRanges, 11, {0x09, 0x0D}, {0x3000, 0x3000}},
        {"print", &gvPrintRanges, 641, {0x20, 0x7E}, {0xE0100, 0xE01EF}},
        {"xdigit", &gvXDigitRanges, 58, {0x30, 0x39}, {0x1E950, 0x1E959}},
        {"punct", &gvPunctRanges, 168, {0x21, 0x23}, {0x1E95E, 0x1E95F}},
        {"graph", &gvGraphRanges, 641, {0x21, 0x7E}, {0xE0100, 0xE01EF}},
        {"cntrl", &gvCntrlRanges, 20, {0x00, 0x1F}, {0xE0020, 0xE007F}},
    };
    for (const TableShape &s : shapes) {
        const GVRangeTable &t = *s.table;
        // Must be fatal: the checks below index rows[count - 1] and would read out of bounds on an
        // empty table. A mismatch also ends the test, so the tables listed after it go unchecked.
        ASSERT_EQ(t.count, s.rows) << s.name;
        EXPECT_EQ(t.rows[0].first, s.first.first) << s.name;
        EXPECT_EQ(t.rows[0].last, s.first.last) << s.name;
        EXPECT_EQ(t.rows[t.count - 1].first, s.last.first) << s.name;
        EXPECT_EQ(t.rows[t.count - 1].last, s.last.last) << s.name;
        for (uint32_t i = 0; i < t.count; ++i) {
            EXPECT_LE(t.rows[i].first, t.rows[i].last) << s.name << " row " << i;
            if (i == 0)
                continue;
            /* Rows never touch, except U+2028 and U+2029 of the white-space list. */
            bool lineAndParagraph = t.rows[i].first == 0x2029 && s.table == &gvSpaceRanges;
            // The extra 1 makes the runs maximal. After a row ending at 0x39 the next may start at
            // 0x3B but not at 0x3A, because that unit belongs in the row before. For U+2029 the
            // margin drops to 0, which still demands ascending order.
            EXPECT_GT(t.rows[i].first, t.rows[i - 1].last + (lineAndParagraph ? 0 : 1))
                << s.name << " row " << i;
        }
    }
}

// Walks to the pair whose from is 0, so the list must end with one and U+0000 can never be an
// entry.
size_t pairsBeforeEnd(const GVCasePair *list)
{
    size_t n = 0;
    while (list[n].from != 0)
        ++n;
    return n;
}

TEST(UnicodeTablesTest, CaseTablesShape)
{
    // First units of the 128-unit blocks that have case data. The order matters: a block's place
    // in this list fixes where its entries start in the delta tables.
    const unsigned blocks[] = {0x0000, 0x0080, 0x0100, 0x0180, 0x0200, 0x0280, 0x0380,
                               0x0400, 0x0480, 0x0500, 0x0580, 0x1080, 0x1E00, 0x1E80,
                               0x1F00, 0x1F80, 0x2100, 0x2480, 0xFF00};
    std::vector<int> expected(512, -1);
    // U+0100 is third in the list, so page 0x0100 >> 7 = 2 must hold offset 2 * 128 = 256. Pages
    // not listed keep -1.
    for (size_t i = 0; i < std::size(blocks); ++i)
        expected[blocks[i] >> 7] = static_cast<int>(i * 128);
    for (int b = 0; b < 512; ++b)
        EXPECT_EQ(gvCasePageIndex[b], expected[b]) << "block " << hex(b << 7);

    /* Special lists: ascending, ended by a zero pair, and every marked entry
     * has its pair. */
    ASSERT_EQ(pairsBeforeEnd(gvToUpperSpecial), 20u);
    ASSERT_EQ(pairsBeforeEnd(gvToLowerSpecial), 19u);
    // The loop starts at entry 1 and compares backwards, which relies on the lists not being
    // empty. The two fatal counts above guarantee that.
    for (const GVCasePair *list : {gvToUpperSpecial, gvToLowerSpecial}) {
        for (size_t i = 1; list[i].from != 0; ++i)
            EXPECT_LT(list[i - 1].from, list[i].from);
    }
    // The delta tables hold 19 * 128 = 2432 entries each. Only the number of markers is matched
    // with the special lists, not which unit each marker belongs to.
    size_t upperMarked = 0, lowerMarked = 0;
    for (size_t i = 0; i < std::size(blocks) * 128; ++i) {
        upperMarked += gvToUpperDelta[i] == GV_CASE_SPECIAL;
        lowerMarked += gvToLowerDelta[i] == GV_CASE_SPECIAL;
    }
    EXPECT_EQ(upperMarked, 20u);
    EXPECT_EQ(lowerMarked, 19u);
}

TEST(UnicodeTablesTest, FoldTablesBlockCounts)
{
    // An entry below zero means the block has no row, so counting the others gives the number of
    // blocks with folding data. The cast-free comparison needs the table to have 512 entries, one
    // for each 128 units of the BMP.
    auto rowsOf = [](const int32_t *table) {
        return std::count_if(table, table + 512, [](int32_t v) { return v >= 0; });
    };
    EXPECT_EQ(rowsOf(gvFoldMinTable), 31);
    EXPECT_EQ(rowsOf(gvFoldMaxTable), 29);
}

TEST(UnicodeTablesTest, AsciiRows)
{
    const uint32_t Cc = GV_GC_CC, Po = GV_GC_PO;
    for (unsigned u = 0; u < 128; ++u) {
        const GVCharClassRow &r = gvCharClassTable[u];
        EXPECT_EQ(r.codePoint, u);
        // The category is a bit mask, and a character has one general category, so exactly one bit
        // may be set.
        EXPECT_EQ(std::popcount(r.category), 1) << hex(u);
        // The mapped character itself is stored, not a distance, with 0 for no mapping: 'a' (0x61)
        // holds 0x41 and 'A' holds 0 here.
        EXPECT_EQ(r.upperCase, u >= 'a' && u <= 'z' ? u - 0x20 : 0u) << hex(u);
        EXPECT_EQ(r.lowerCase, u >= 'A' && u <= 'Z' ? u + 0x20 : 0u) << hex(u);
        EXPECT_EQ(r.reserved + r.reserved2[0] + r.reserved2[1], 0u) << hex(u);
    }
    struct Row {
        unsigned unit;
        uint32_t category;
        uint32_t bidi;
    };
    // A sample that takes in each general category found in ASCII. The controls appear several
    // times because their bidi numbers differ, 14 to 17, although they all share the category Cc.
    const Row rows[] = {
        {0x00, Cc, 14}, {0x09, Cc, 16}, {0x0A, Cc, 15}, {0x0C, Cc, 17}, {0x1C, Cc, 15},
        {0x1F, Cc, 16}, {0x20, GV_GC_ZS, 17}, {0x23, Po, 10}, {0x24, GV_GC_SC, 10},
        {0x2B, GV_GC_SM, 9}, {0x2C, Po, 12}, {0x2D, GV_GC_PD, 9}, {0x30, GV_GC_ND, 8},
        {0x3C, GV_GC_SM, 18}, {0x41, GV_GC_LU, 0}, {0x5B, GV_GC_PS, 18}, {0x5D, GV_GC_PE, 18},
        {0x5E, GV_GC_SK, 18}, {0x5F, GV_GC_PC, 18}, {0x7A, GV_GC_LL, 0}, {0x7F, Cc, 14},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(gvCharClassTable[r.unit].category, r.category) << hex(r.unit);
        EXPECT_EQ(gvCharClassTable[r.unit].bidiClass, r.bidi) << hex(r.unit);
    }
}

/* The committed tables are exactly what the generator writes. */
TEST(UnicodeTablesTest, CommittedFileMatchesGenerator)
{
    std::string root = repoRoot();
    // The quotes keep a checkout path with spaces in one argument. With --check the exit code
    // carries the answer, read below.
    std::string cmd = "python3 '" + root + "/tools/gen_unicode.py' --check --ucd '" + ucdDir() +
                      "' --out '" + root + "/base/src/unicode_tables.cc'";
    // The result is a wait status, not an exit code. It may be unpacked only after ruling out -1,
    // when no child could be started, and an end by signal. The shell itself returns 127 when it
    // cannot find the command.
    int status = std::system(cmd.c_str());
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    int rc = WEXITSTATUS(status);
    ASSERT_NE(rc, 127) << "no python3";
    ASSERT_NE(rc, 2) << "no Unicode data in " << ucdDir();
    EXPECT_EQ(rc, 0) << "regenerate base/src/unicode_tables.cc with tools/gen_unicode.py";
}

/* ------------------------------------------- sweep against UnicodeData.txt */

struct Bmp {
    // The database leaves out unassigned code points, so each unit starts as Cn and loadBmp
    // overwrites those it finds.
    std::vector<std::string> category = std::vector<std::string>(0x10000, "Cn");
    std::vector<unsigned> upper, lower, title; /* 0: none */
    Bmp() : upper(0x10000), lower(0x10000), title(0x10000) {}
};

// The empty test comes first because std::stoul throws on an empty string. An empty mapping field
// thus becomes 0, the same value as the vectors' default.
unsigned hexField(const std::string &s) { return s.empty() ? 0 : std::stoul(s, nullptr, 16); }

// Splits each line at semicolons and uses field 0 (code point), 1 (name), 2 (category) and 12 to
// 14 (upper, lower, title). Returns false only if the file cannot be opened.
bool loadBmp(Bmp &bmp)
{
    std::ifstream in(ucdDir() + "/UnicodeData.txt");
    if (!in)
        return false;
    std::string line;
    unsigned rangeStart = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t pos = 0;
        for (size_t next; (next = line.find(';', pos)) != std::string::npos; pos = next + 1)
            f.push_back(line.substr(pos, next - pos));
        // The last field has no semicolon after it. It is pushed even when empty, so a line with
        // 14 semicolons always yields the 15 fields that f[14] needs.
        f.push_back(line.substr(pos));
        if (f.size() < 15)
            continue;
        unsigned cp = hexField(f[0]);
        // Large blocks are given as two lines, such as AC00 with First and D7A3 with Last. The
        // first line only records the start; the second fills the category of the whole span.
        if (f[1].ends_with(", First>")) {
            rangeStart = cp;
            continue;
        }
        unsigned from = f[1].ends_with(", Last>") ? rangeStart : cp;
        // The bound on c drops the planes above the BMP, and clips a span that would run past the
        // end of the vectors.
        for (unsigned c = from; c <= cp && c < 0x10000; ++c)
            bmp.category[c] = f[2];
        // Only the source unit is limited to the BMP here. A mapping target may lie above it, and
        // the folding sweep filters those out.
        if (cp < 0x10000) {
            bmp.upper[cp] = hexField(f[12]);
            bmp.lower[cp] = hexField(f[13]);
            bmp.title[cp] = hexField(f[14]);
        }
    }
    return true;
}

// Loads the database afresh for each test and runs the classifiers with no XUNls attached to the
// kernel handle.
class UnicodeSweepTest : public xutest::KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        saved = h->nls;
        h->nls = nullptr;
        xuKernel = h;
        // Comes last on purpose: after a fatal failure in SetUp the test body is skipped but
        // TearDown still runs, and it needs saved to hold the real pointer.
        ASSERT_TRUE(loadBmp(bmp)) << "no UnicodeData.txt in " << ucdDir();
    }
    void TearDown() override
    {
        // Put back before the base class tears down, so it sees the handle as its own SetUp left
        // it.
        h->nls = saved;
        xuKernel = nullptr;
        KernelTest::TearDown();
    }
    XUNls *saved = nullptr;
    Bmp bmp;
};

TEST_F(UnicodeSweepTest, ClassesOfEveryUnit)
{
    // Listed by hand because the category does not decide it: U+0009 and U+0085 are Cc, U+0020 is
    // Zs and U+2028 is Zl.
    const unsigned spaces[][2] = {{0x09, 0x0D}, {0x20, 0x20}, {0x85, 0x85}, {0xA0, 0xA0},
                                  {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029},
                                  {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}};
    int failures = 0;
    // The limit is tested once per unit, so a unit that fails several checks can take the count a
    // little past 20.
    for (unsigned u = 0; u < 0x10000 && failures < 20; ++u) {
        const std::string &gc = bmp.category[u];
        char major = gc[0];
        bool letter = gc == "Lu" || gc == "Ll" || gc == "Lt" || gc == "Lm" || gc == "Lo";
        bool hexLetter = (u >= 0x41 && u <= 0x46) || (u >= 0x61 && u <= 0x66) ||
                         (u >= 0xFF21 && u <= 0xFF26) || (u >= 0xFF41 && u <= 0xFF46);
        bool space = false;
        for (const auto &r : spaces)
            space = space || (u >= r[0] && u <= r[1]);
        // The classes overlap in uneven ways. A private-use unit (Co) is graph but not print, a
        // space separator (Zs) is print but not graph, and U+2028 is both print and cntrl.
        struct {
            const char *name;
            XUBoolean got;
            bool want;
        } checks[] = {
            {"digit", gvIsDigitT(u), gc == "Nd"},
            {"lower", gvIsLowerT(u), gc == "Ll"},
            {"upper", gvIsUpperT(u), gc == "Lu"},
            {"alpha", gvIsAlphaT(u), letter},
            {"space", gvIsSpaceT(u), space},
            {"alnum", gvIsAlnumT(u), letter || gc == "Nd"},
            {"print", gvIsPrintT(u), gc != "Cc" && gc != "Cf" && gc != "Cs" && gc != "Co" && gc != "Cn"},
            {"xdigit", gvIsXDigitT(u), gc == "Nd" || hexLetter},
            {"punct", gvIsPunctT(u), major == 'P'},
            {"graph", gvIsGraphT(u), std::string("LMNPS").find(major) != std::string::npos || gc == "Co"},
            {"cntrl", gvIsCntrlT(u), gc == "Cc" || gc == "Cf" || gc == "Zl" || gc == "Zp"},
        };
        for (const auto &c : checks) {
            // Compared with 0 first, since a classifier may return any nonzero value for true.
            if ((c.got != 0) != c.want) {
                ADD_FAILURE() << hex(u) << " (" << gc << ") " << c.name << " gives " << int(c.got);
                ++failures;
            }
        }
    }
}

/* Case classes joined by the simple mappings: smallest and largest member,
 * but U+00DF stays the largest of its own. */
TEST_F(UnicodeSweepTest, FoldingOfEveryUnit)
{
    std::vector<unsigned> parent(0x10000);
    std::iota(parent.begin(), parent.end(), 0u);
    // Union-find lookup. Each step also points x at its grandparent, which keeps the chains short
    // over 65536 units.
    auto find = [&](unsigned x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (unsigned u = 0; u < 0x10000; ++u) {
        // Each mapping merges two classes, whichever way it points. U+212A maps to k and k maps to
        // K, so all three end in one class, with minimum U+004B and maximum U+212A.
        for (unsigned to : {bmp.upper[u], bmp.lower[u], bmp.title[u]}) {
            if (to != 0 && to < 0x10000)
                parent[find(u)] = find(to);
        }
    }
    // Indexed by the root of a class. Slots of other units keep their starting values and are
    // never read, because the lookups below go through find.
    std::vector<unsigned> smallest(0x10000, 0xFFFFFFFF), largest(0x10000, 0);
    for (unsigned u = 0; u < 0x10000; ++u) {
        unsigned r = find(u);
        smallest[r] = std::min(smallest[r], u);
        largest[r] = std::max(largest[r], u);
    }
    // Holds each unit at its own index, so after folding in place lo[u] and hi[u] are the results
    // for u. The length is passed explicitly because the first unit is 0.
    std::u16string all(0x10000, 0);
    std::iota(all.begin(), all.end(), char16_t(0));
    std::u16string lo = all, hi = all;
    gvStrTFoldMin(lo.data(), static_cast<XUStrSize>(lo.size()));
    gvStrTFoldMax(hi.data(), static_cast<XUStrSize>(hi.size()));
    int failures = 0;
    for (unsigned u = 0; u < 0x10000 && failures < 20; ++u) {
        unsigned wantLo = smallest[find(u)];
        // U+1E9E has U+00DF as its lowercase, so the two share a class whose maximum is U+1E9E.
        // Only U+00DF itself is excepted; U+1E9E still folds down to it.
        unsigned wantHi = u == 0xDF ? 0xDF : largest[find(u)];
        if (lo[u] != wantLo || hi[u] != wantHi) {
            ADD_FAILURE() << hex(u) << " folds to " << hex(lo[u]) << "/" << hex(hi[u]) << ", want "
                          << hex(wantLo) << "/" << hex(wantHi);
            ++failures;
        }
    }
}

} // namespace
