/*
 * ctb_test.cc - result tables of the loaded "xuctb" extension: building,
 * images that open to the same table, and images that must not open.
 */
#include <cstring>
#include <string>
#include <vector>

#include "xuctb.h"
#include "xutest.h"

namespace {

using xutest::ExtensionTest;

// Zeroes the descriptor first, so fields not set here stay zero. It borrows name and label, so
// both strings must stay alive until table_add_column has been called. A null label gives length
// 0, since strlen cannot take null.
TevlColumnDesc col(const char *name, uint32_t type, uint32_t size = 0, uint32_t count = 0,
                   const char *label = nullptr)
{
    TevlColumnDesc d{};
    d.name = name;
    d.nameLength = std::strlen(name);
    d.label = label;
    d.labelLength = label ? std::strlen(label) : 0;
    d.type = type;
    d.cellSize = size;
    d.elementCount = count;
    return d;
}

// Each test gets its own facility f, made from the loaded extension, and creates, opens and drops
// its tables through it.
class CtbTest : public ExtensionTest {
protected:
    CtbTest() : ExtensionTest(u"xuctb") {}
    void SetUp() override
    {
        // The base class goes first because ext is used just below. The ASSERT at the end keeps a
        // test body from running without a facility.
        ExtensionTest::SetUp();
        XUCtbOptions o{};
        o.encoding = NLSCEI_UTF8;
        auto *e = static_cast<XUCtbExt *>(ext);
        f = e->ctb_facility_create(e, &o);
        ASSERT_NE(f, nullptr);
    }
    void TearDown() override
    {
        // Releasing f goes through ext, so it comes before the base class tears down.
        static_cast<XUCtbExt *>(ext)->ctb_release(&f);
        ExtensionTest::TearDown();
    }
    TevlResultTable *make(const char *name)
    {
        TevlTableDesc d{};
        d.name = name;
        d.nameLength = std::strlen(name);
        return f->ctb_table_create(f, &d, 0);
    }
    // Walks the linked list from firstColumn, so 0 is the first column added. There is no bounds
    // check: i must be below the table's columnCount.
    TevlResultColumn *column(TevlResultTable *t, int i)
    {
        TevlResultColumn *c = t->firstColumn;
        while (i-- > 0)
            c = c->next;
        return c;
    }
    /* A table of every scalar kind, an int32 array and two attributes. */
    TevlResultTable *sample()
    {
        TevlResultTable *t = make("sample");
        // A size of 0 leaves the cell size to the type. The last column asks for 3 elements of
        // int32, so its cell takes 3 * 4 = 12 bytes; the char column has no natural size and must
        // give its width.
        const TevlColumnDesc cols[] = {
            col("i", TEVL_CT_INT32, 0, 0, "Int"), col("d", TEVL_CT_DOUBLE), col("c", TEVL_CT_CHAR, 4),
            col("v", TEVL_CT_VARCHAR), col("b", TEVL_CT_VARBINARY), col("a", TEVL_CT_INT32, 0, 3),
        };
        for (const auto &c : cols)
            EXPECT_NE(t->ops->table_add_column(t, &c, 0), 0);
        // Each pass sets a value in every column and then adds the row that takes them. For r = 2
        // that is 20, 2.5, "ab", the text row,2 with a quote and a newline, the bytes 0 and 1, and
        // {2, 3, 4}, which the image test reads back.
        for (int r = 0; r < 3; ++r) {
            int32_t i = r * 10;
            double d = r + 0.5;
            std::string v = "row," + std::to_string(r) + "\"\n";
            int32_t a[3] = {r, r + 1, r + 2};
            column(t, 0)->ops->column_set_value(column(t, 0), &i, 1);
            column(t, 1)->ops->column_set_value(column(t, 1), &d, 1);
            // Two bytes go into a cell four wide; the reader sees them padded with blanks, as "ab
            // ".
            column(t, 2)->ops->column_set_bytes(column(t, 2), "ab", 2);
            column(t, 3)->ops->column_set_bytes(column(t, 3), v.data(), v.size());
            // The length is passed explicitly because the data starts with a NUL byte. Row 1
            // passes length 0 and so covers an empty binary cell.
            column(t, 4)->ops->column_set_bytes(column(t, 4), "\0\1", r == 1 ? 0 : 2);
            column(t, 5)->ops->column_set_value(column(t, 5), a, 1);
            EXPECT_NE(t->ops->table_add_row(t), nullptr);
        }
        int64_t by = 2;
        // RESULTNAME is set before ByVars, and the order matters: a lookup without a name is later
        // expected to return an attribute whose name has 10 bytes.
        t->ops->table_attr_set(t, "RESULTNAME", 10, "sample", 6, TEVL_CT_VARCHAR);
        t->ops->table_attr_set(t, "ByVars", 6, &by, 8, TEVL_CT_INT64);
        return t;
    }
    std::vector<char> imageOf(TevlResultTable *t)
    {
        // The image is a block of its own that the caller must free. Its size is read back from
        // the image itself, and the bytes are copied out before xuMemFree.
        void *image = t->ops->table_image(t);
        EXPECT_NE(image, nullptr);
        int64_t n = f->ctb_image_size(f, image);
        std::vector<char> out(static_cast<char *>(image), static_cast<char *>(image) + n);
        h->xuMemFree(image);
        return out;
    }
    XUCtbFacility *f = nullptr;
};

TEST_F(CtbTest, ImageOpensToTheSameTable)
{
    TevlResultTable *t = sample();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->columnCount, 6);
    EXPECT_EQ(t->rowCount, 3);
    EXPECT_EQ(column(t, 2)->width, 4u);
    EXPECT_EQ(column(t, 5)->cellSize, 12u);
    std::vector<char> image = imageOf(t);
    // Dropping clears the caller's pointer. The source table is gone before the image is opened,
    // so what is read below can come only from the image.
    f->ctb_table_drop(f, nullptr, nullptr, &t);
    EXPECT_EQ(t, nullptr);

    TevlResultTable *o = f->ctb_table_open_sized(f, image.data(), int64_t(image.size()));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(std::string(o->name, o->nameLength), "sample");
    ASSERT_EQ(o->columnCount, 6);
    ASSERT_EQ(o->rowCount, 3);
    EXPECT_EQ(std::string(o->firstColumn->label, o->firstColumn->labelLength), "Int");
    TevlResultRow *row = o->firstRow->next->next;
    int32_t i;
    double d;
    TevlVarCell v, b;
    int32_t a[3];
    // Row data is raw bytes with each cell at its column's rowOffset, so cells are copied out with
    // memcpy rather than read through a cast pointer.
    std::memcpy(&i, row->data + column(o, 0)->rowOffset, 4);
    std::memcpy(&d, row->data + column(o, 1)->rowOffset, 8);
    // A varying cell holds a pointer and a length in the row, not the text itself.
    std::memcpy(&v, row->data + column(o, 3)->rowOffset, sizeof v);
    std::memcpy(&b, row->data + column(o, 4)->rowOffset, sizeof b);
    std::memcpy(a, row->data + column(o, 5)->rowOffset, sizeof a);
    EXPECT_EQ(i, 20);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(std::string(row->data + column(o, 2)->rowOffset, 4), "ab  ");
    EXPECT_EQ(std::string(v.data, v.length), "row,2\"\n");
    EXPECT_EQ(std::string(b.data, b.length), std::string("\0\1", 2));
    EXPECT_EQ(a[2], 4);
    TevlTableAttr *by = o->ops->table_attr_find(o, "ByVars", 6);
    ASSERT_NE(by, nullptr);
    EXPECT_EQ(by->type, uint32_t(TEVL_CT_INT64));
    // With no name given, the lookup returns the first attribute, here RESULTNAME with its 10
    // bytes.
    EXPECT_EQ(o->ops->table_attr_find(o, nullptr, 0)->nameLength, 10u);
    /* The image of the opened table is the image it came from. */
    EXPECT_EQ(imageOf(o), image);
    /* Through the length its header declares as well. */
    TevlResultTable *o2 = f->ctb_table_open(f, image.data());
    EXPECT_NE(o2, nullptr);
    f->ctb_table_drop(f, nullptr, nullptr, &o2);
    f->ctb_table_drop(f, nullptr, nullptr, &o);
}

TEST_F(CtbTest, ColumnAddedAfterRowsGivesOldRowsEmptyCells)
{
    TevlResultTable *t = make("t");
    TevlColumnDesc a = col("a", TEVL_CT_INT64), v = col("v", TEVL_CT_VARCHAR);
    ASSERT_NE(t->ops->table_add_column(t, &a, 0), 0);
    int64_t x = 7;
    t->firstColumn->ops->column_set_value(t->firstColumn, &x, 1);
    ASSERT_NE(t->ops->table_add_row(t), nullptr);
    ASSERT_NE(t->ops->table_add_column(t, &v, 0), 0);
    TevlVarCell cell;
    // The row's data is fetched again after the column was added, since a wider row may need new
    // storage.
    std::memcpy(&cell, t->firstRow->data + column(t, 1)->rowOffset, sizeof cell);
    EXPECT_EQ(cell.length, 0u);
    /* A stored var cell can be replaced. */
    auto *at = reinterpret_cast<TevlVarCell *>(t->firstRow->data + column(t, 1)->rowOffset);
    // Unlike column_set_bytes, which supplies the next row to be added, this writes into a cell of
    // a row already in the table.
    EXPECT_EQ(column(t, 1)->ops->column_set_cell(column(t, 1), at, "new", 3), XU_OK);
    std::vector<char> image = imageOf(t);
    TevlResultTable *o = f->ctb_table_open_sized(f, image.data(), int64_t(image.size()));
    ASSERT_NE(o, nullptr);
    std::memcpy(&x, o->firstRow->data, 8);
    std::memcpy(&cell, o->firstRow->data + column(o, 1)->rowOffset, sizeof cell);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(std::string(cell.data, cell.length), "new");
    f->ctb_table_drop(f, nullptr, nullptr, &o);
    f->ctb_table_drop(f, nullptr, nullptr, &t);
}

/* A caller may hand the image writer its own row list: the rows in another
 * order, or a row twice, whose texts need more bytes than the table's rows
 * take; either way the image holds exactly the rows listed. */
TEST_F(CtbTest, ImageHoldsTheRowListGiven)
{
    TevlResultTable *t = make("t");
    TevlColumnDesc v = col("v", TEVL_CT_VARCHAR);
    ASSERT_NE(t->ops->table_add_column(t, &v, 0), 0);
    for (const char *text : {"a", "a much longer text"}) {
        column(t, 0)->ops->column_set_bytes(column(t, 0), text, std::strlen(text));
        ASSERT_NE(t->ops->table_add_row(t), nullptr);
    }
    TevlResultRow *first = t->firstRow, *second = first->next;
    // The texts take 1 and 18 bytes, 19 for the table's own rows. Listing the second row twice
    // needs 36, so a buffer sized from the table's rows would be too small.
    const std::vector<std::vector<TevlResultRow *>> lists = {{second, first}, {second, second}};
    for (const auto &list : lists) {
        // Sized up front so the nodes never move, because each next points at its neighbour in the
        // vector. The nodes share the data pointers of the real rows.
        std::vector<TevlResultRow> chain(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            chain[i] = {list[i]->data, i + 1 < list.size() ? &chain[i + 1] : nullptr};
        // Both lists have two entries, so the table's rowCount still matches the borrowed chain.
        t->firstRow = &chain[0];
        std::vector<char> image = imageOf(t);
        // The real list must be back before the chain goes out of scope and before the table is
        // dropped.
        t->firstRow = first;
        TevlResultTable *o = f->ctb_table_open_sized(f, image.data(), int64_t(image.size()));
        ASSERT_NE(o, nullptr);
        size_t i = 0;
        for (TevlResultRow *r = o->firstRow; r != nullptr; r = r->next, ++i) {
            TevlVarCell got, want;
            std::memcpy(&got, r->data, sizeof got);
            std::memcpy(&want, list[i]->data, sizeof want);
            EXPECT_EQ(std::string(got.data, got.length), std::string(want.data, want.length)) << i;
        }
        EXPECT_EQ(i, list.size());
        f->ctb_table_drop(f, nullptr, nullptr, &o);
    }
    f->ctb_table_drop(f, nullptr, nullptr, &t);
}

TEST_F(CtbTest, ColumnsOfUnknownTypeOrNoWidthAreRefused)
{
    TevlResultTable *t = make("t");
    // A type that is not known, a char column without a width, and an array one element over the
    // limit. table_add_column reports refusal by returning 0.
    const TevlColumnDesc bad[] = {col("x", 11), col("c", TEVL_CT_CHAR, 0),
                                  col("a", TEVL_CT_INT32, 0, CTB_MAX_ELEMENTS + 1)};
    for (const auto &d : bad)
        EXPECT_EQ(t->ops->table_add_column(t, &d, 0), 0) << d.name;
    // A refused column must leave no trace in the table.
    EXPECT_EQ(t->columnCount, 0);
    f->ctb_table_drop(f, nullptr, nullptr, &t);
}

/* Every cut of a good image, and images whose lengths lie, fail to open. */
TEST_F(CtbTest, DamagedImagesDoNotOpen)
{
    TevlResultTable *t = sample();
    std::vector<char> image = imageOf(t);
    f->ctb_table_drop(f, nullptr, nullptr, &t);
    for (size_t n = 0; n < image.size(); ++n) {
        // Each cut lives in a vector of exactly n bytes, so a read past the given length also
        // leaves the buffer. The loop stops one short of the full image, which does open.
        std::vector<char> cut(image.begin(), image.begin() + n);
        EXPECT_EQ(f->ctb_table_open_sized(f, cut.data(), int64_t(n)), nullptr) << n;
    }
    // Overwrites one 8-byte header field in a fresh copy, so each case damages a single field and
    // the cases do not add up.
    auto patched = [&](size_t at, uint64_t value) {
        std::vector<char> copy = image;
        std::memcpy(copy.data() + at, &value, 8);
        return f->ctb_table_open_sized(f, copy.data(), int64_t(copy.size()));
    };
    EXPECT_EQ(patched(8, image.size() + 1), nullptr);  /* total length */
    EXPECT_EQ(patched(16, 1u << 30), nullptr);         /* columns */
    // A sample row takes at least 28 bytes, so 2^60 rows times the row size exceeds 64 bits; a
    // check on the wrapped product could pass.
    EXPECT_EQ(patched(24, uint64_t(1) << 60), nullptr); /* rows */
    EXPECT_EQ(patched(32, uint64_t(-1)), nullptr);      /* attributes */
    // The int32, double, char and array cells alone need 4 + 8 + 4 + 12 = 28 bytes.
    EXPECT_EQ(patched(40, 8), nullptr);                 /* row size */
    EXPECT_EQ(patched(48, uint64_t(-8)), nullptr);      /* name length */
    // Here the header's total and the length passed agree, so only the surplus byte at the end can
    // make the open fail.
    std::vector<char> longer = image;
    longer.push_back(0);
    uint64_t total = longer.size();
    std::memcpy(longer.data() + 8, &total, 8);
    EXPECT_EQ(f->ctb_table_open_sized(f, longer.data(), int64_t(total)), nullptr);
    // The failed opens must not leave tables counted as outstanding; the sample itself was dropped
    // above.
    EXPECT_EQ(f->tablesOut, 0);
}

/* An image without rows declares a row size that nothing in it backs: it
 * opens while its rows are no longer than the image or one widest char
 * column (1 MiB), so that the first row added cannot take gigabytes. */
TEST_F(CtbTest, RowlessImagesBoundTheirRowSize)
{
    // The row sizes are 10 * 64 = 640 bytes, then 1048576, exactly at the limit, then 2097152,
    // which is over it.
    const struct {
        uint32_t count, width, elements;
        bool opens;
    } cases[] = {
        {10, 64, 1, true},       /* rows longer than the image: a common empty table */
        {1, 1u << 20, 1, true},  /* one widest char column */
        {2, 1u << 20, 1, false}, /* two of them */
    };
    for (const auto &c : cases) {
        TevlResultTable *t = make("wide");
        for (uint32_t i = 0; i < c.count; ++i) {
            std::string name = "c" + std::to_string(i);
            TevlColumnDesc d = col(name.c_str(), TEVL_CT_CHAR, c.width, c.elements);
            ASSERT_NE(t->ops->table_add_column(t, &d, 0), 0);
        }
        std::vector<char> image = imageOf(t);
        f->ctb_table_drop(f, nullptr, nullptr, &t);
        TevlResultTable *opened = f->ctb_table_open_sized(f, image.data(), int64_t(image.size()));
        EXPECT_EQ(opened != nullptr, c.opens) << c.count << " x " << c.width << " x " << c.elements;
        // In the refused case opened is null, and the drop is called with it all the same.
        f->ctb_table_drop(f, nullptr, nullptr, &opened);
    }
}

} // namespace
