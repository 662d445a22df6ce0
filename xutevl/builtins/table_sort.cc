/*
 * table_sort.cc - a result table's rows ordered by one column, returned as
 * a new table. The comparisons are a strict weak order whatever the cells
 * hold (missing values, NaN, texts of any length), so the sort can trust
 * them; rows that compare equal keep their order. Each row's key is read
 * once: numbers become unsigned keys in the same order, sorted by a stable
 * radix sort; texts sort by their first eight bytes and only ties look at
 * the whole texts. The result is the source's image with its rows in the
 * new order, unless that image could differ from a copy of the rows (then
 * the rows are copied into a new table).
 */
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "builtins/builtins.h"
#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "runtime/runtime.h"

namespace {

constexpr XUStatus kNoColumnName = (XUStatus)0x8afff0d6;
constexpr XUStatus kNoColumnNumber = (XUStatus)0x8afff0d7;
constexpr XUStatus kSortFailed = (XUStatus)0x8afff0e2;

/* Where a missing value stands among missing values: "._", ".", then ".A"
 * to ".Z" (whose codes fall from 0xd2), as the list sort has them; the low
 * bytes order values of one code. */
uint64_t missingRank(uint64_t bits)
{
    return (uint64_t(0xff - ((bits >> 40) & 0xff)) << 40) | (bits & 0xffffffffffull);
}

/* Ascending rank of a double: missing values first (among themselves by
 * their code), then the numbers, then NaN. */
int compareDouble(double a, double b)
{
    bool ma = tevl_double_missing(a), mb = tevl_double_missing(b);
    if (ma || mb) {
        if (ma != mb)
            return ma ? -1 : 1;
        uint64_t x, y;
        memcpy(&x, &a, 8);
        memcpy(&y, &b, 8);
        x = missingRank(x), y = missingRank(y);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    bool na = a != a, nb = b != b;
    if (na || nb)
        return na == nb ? 0 : na ? 1 : -1;
    return a < b ? -1 : a > b ? 1 : 0;
}

int compareBytes(const char *a, uint64_t an, const char *b, uint64_t bn)
{
    uint64_t n = an < bn ? an : bn;
    int c = n != 0 ? memcmp(a, b, n) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    return an < bn ? -1 : an > bn ? 1 : 0;
}

int compareCells(const TevlResultColumn *c, const char *a, const char *b)
{
    a += c->rowOffset;
    b += c->rowOffset;
    switch (c->type) {
    case TEVL_CT_INT32:
    case TEVL_CT_DATE: {
        int32_t x, y;
        memcpy(&x, a, 4);
        memcpy(&y, b, 4);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case TEVL_CT_INT64:
    case TEVL_CT_TIME:
    case TEVL_CT_DATETIME: {
        int64_t x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    case TEVL_CT_DOUBLE: {
        double x, y;
        memcpy(&x, a, 8);
        memcpy(&y, b, 8);
        return compareDouble(x, y);
    }
    case TEVL_CT_CHAR:
        return compareBytes(a, c->width, b, c->width);
    case TEVL_CT_VARCHAR: {
        TevlVarCell x, y;
        memcpy(&x, a, sizeof x);
        memcpy(&y, b, sizeof y);
        return compareBytes(x.data, x.data ? x.length : 0, y.data, y.data ? y.length : 0);
    }
    default:
        return 0;
    }
}

/* Arrays of a row each: a large one is mapped on its own with advice to use
 * huge pages, so that a million rows' keys cost a few faults, not
 * thousands. */
template <typename T> struct RowArrays {
    using value_type = T;
    static constexpr size_t kLarge = size_t(4) << 20;
    RowArrays() = default;
    template <typename U> RowArrays(const RowArrays<U> &) {}
    T *allocate(size_t n)
    {
        const size_t bytes = n * sizeof(T);
        if (bytes < kLarge)
            return static_cast<T *>(::operator new(bytes));
        void *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        madvise(p, bytes, MADV_HUGEPAGE);
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t n)
    {
        if (n * sizeof(T) < kLarge)
            ::operator delete(p);
        else
            munmap(p, n * sizeof(T));
    }
    template <typename U> bool operator==(const RowArrays<U> &) const { return true; }
    template <typename U> bool operator!=(const RowArrays<U> &) const { return false; }
};

/* A row and its sort key: an unsigned number whose order is the order of
 * the key cells (numbers), or the first eight bytes of a text, big-endian,
 * which orders texts whose first eight bytes differ. */
struct Keyed {
    uint64_t key;
    const char *row;
};

/* The key of a double: missing values by their code, then the numbers with
 * -0 equal to 0, then NaN, as compareDouble orders them. */
uint64_t doubleKey(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, 8);
    if (tevl_double_missing(d))
        return missingRank(bits);
    if (d != d)
        return ~uint64_t(0);
    if (d == 0)
        return uint64_t(1) << 63;
    /* from ~bits of -infinity, 0x000fffffffffffff, above every missing
     * value's key, to +infinity's 0xfff0000000000000, below NaN's */
    return (bits >> 63) != 0 ? ~bits : bits | (uint64_t(1) << 63);
}

uint64_t textPrefix(const char *text, uint64_t n)
{
    unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (text != NULL && n != 0)
        memcpy(b, text, n < 8 ? n : 8);
    uint64_t k = 0;
    for (unsigned char c : b)
        k = k << 8 | c;
    return k;
}

bool numericKey(uint32_t type)
{
    return type == TEVL_CT_INT32 || type == TEVL_CT_DATE || type == TEVL_CT_INT64 || type == TEVL_CT_TIME ||
           type == TEVL_CT_DATETIME || type == TEVL_CT_DOUBLE;
}

uint64_t keyOf(const TevlResultColumn *c, const char *row)
{
    const char *cell = row + c->rowOffset;
    switch (c->type) {
    case TEVL_CT_INT32:
    case TEVL_CT_DATE: {
        int32_t x;
        memcpy(&x, cell, 4);
        return uint32_t(x) ^ 0x80000000u;
    }
    case TEVL_CT_INT64:
    case TEVL_CT_TIME:
    case TEVL_CT_DATETIME: {
        int64_t x;
        memcpy(&x, cell, 8);
        return uint64_t(x) ^ (uint64_t(1) << 63);
    }
    case TEVL_CT_DOUBLE: {
        double x;
        memcpy(&x, cell, 8);
        return doubleKey(x);
    }
    case TEVL_CT_CHAR:
        return textPrefix(cell, c->width);
    case TEVL_CT_VARCHAR: {
        TevlVarCell v;
        memcpy(&v, cell, sizeof v);
        return textPrefix(v.data, v.data != NULL ? v.length : 0);
    }
    default:
        return 0;
    }
}

/* Stable least-significant-digit radix sort by key, eleven bits a pass; a
 * digit that all keys share costs no pass. */
void radixSort(std::vector<Keyed, RowArrays<Keyed>> &items)
{
    constexpr int kBits = 11, kPasses = (64 + kBits - 1) / kBits;
    constexpr size_t kBuckets = size_t(1) << kBits;
    const size_t n = items.size();
    std::vector<Keyed, RowArrays<Keyed>> other(n);
    std::vector<size_t> counts(kPasses * kBuckets, 0);
    for (const Keyed &k : items)
        for (int p = 0; p < kPasses; ++p)
            ++counts[p * kBuckets + ((k.key >> (kBits * p)) & (kBuckets - 1))];
    Keyed *from = items.data(), *to = other.data();
    for (int p = 0; p < kPasses; ++p) {
        size_t *count = &counts[p * kBuckets];
        const int shift = kBits * p;
        if (count[(from[0].key >> shift) & (kBuckets - 1)] == n)
            continue;
        size_t at = 0;
        for (size_t v = 0; v < kBuckets; ++v) {
            size_t k = count[v];
            count[v] = at;
            at += k;
        }
        for (size_t i = 0; i < n; ++i)
            to[count[(from[i].key >> shift) & (kBuckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != items.data())
        items.swap(other);
}

/* The rows of t in the order of column key; rows that compare equal keep
 * their order. Descending order is the ascending order reversed. */
std::vector<Keyed, RowArrays<Keyed>> sortedRows(const TevlResultTable *t, const TevlResultColumn *key, bool ascending)
{
    std::vector<Keyed, RowArrays<Keyed>> items;
    items.reserve(size_t(t->rowCount));
    for (const TevlResultRow *row = t->firstRow; row != NULL; row = row->next)
        items.push_back({keyOf(key, row->data), row->data});
    if (numericKey(key->type)) {
        if (!ascending)
            for (Keyed &k : items)
                k.key = ~k.key;
        if (!items.empty())
            radixSort(items);
    } else if (key->type == TEVL_CT_CHAR || key->type == TEVL_CT_VARCHAR) {
        /* equal prefixes: the whole texts decide */
        auto less = [key](const Keyed &x, const Keyed &y) {
            return x.key != y.key ? x.key < y.key : compareCells(key, x.row, y.row) < 0;
        };
        if (ascending)
            std::stable_sort(items.begin(), items.end(), less);
        else
            std::stable_sort(items.begin(), items.end(),
                             [&less](const Keyed &x, const Keyed &y) { return less(y, x); });
    }
    return items;
}

/* Whether the source's own image, its rows taken in another order, is byte
 * for byte the image of a copy made through the column operations: a copy
 * leaves descext cells zero, keeps one attribute of a repeated name, and
 * has zeros between cells (each cell starts on eight bytes, and so does the
 * next row). Images this facility wrote always pass; a crafted one may not. */
bool imageAsCopy(TevlResultTable *t)
{
    std::vector<std::pair<uint64_t, uint64_t>> gaps; /* [from, to) of each row */
    uint64_t end = 0;
    for (const TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next) {
        if (c->type == TEVL_CT_DESCEXT || c->rowOffset != ((end + 7) & ~uint64_t(7)))
            return false;
        if (end < c->rowOffset)
            gaps.emplace_back(end, c->rowOffset);
        end = c->rowOffset + c->cellSize;
    }
    if (end % 8 != 0)
        gaps.emplace_back(end, (end + 7) & ~uint64_t(7));
    for (const TevlTableAttr *a = t->ops->table_attr_find(t, NULL, 0); a != NULL; a = a->next)
        for (const TevlTableAttr *b = a->next; a->nameLength != 0 && b != NULL; b = b->next)
            if (b->nameLength == a->nameLength && memcmp(a->name, b->name, a->nameLength) == 0)
                return false;
    for (const TevlResultRow *row = t->firstRow; row != NULL && !gaps.empty(); row = row->next)
        for (const auto &g : gaps)
            for (uint64_t k = g.first; k < g.second; ++k)
                if (row->data[k] != 0)
                    return false;
    return true;
}

} // namespace

/* Descending order puts missing values last: the ascending order reversed. */
XUStatus tevl_table_sort(TevlContext *ctx, TevlBuiltinArgs *a, bool ascending)
{
    TevlValue *r = a->result;
    tevl_set_int(r, 1);
    if (a->count < 1 || a->args[0]->type != TEVL_TABLE)
        return XU_OK;
    tevl_set_int(r, 0);
    TevlResultTable *t = tevl_table_open_value(ctx, a->args[0]);
    if (t == NULL) {
        tevl_post(ctx, XU_SEV_NOTE, kSortFailed);
        return XU_OK;
    }
    const TevlValue *sel = tevl_arg(a, 1);
    int64_t n = 1;
    if (sel != NULL && sel->type == TEVL_STRING && sel->payload.text != NULL && sel->payload.text[0] != 0) {
        n = tevl_table_column_pos(ctx, t, sel->payload.text, strlen(sel->payload.text));
        if (n < 0) {
            tevl_post(ctx, XU_SEV_WARNING, kNoColumnName, sel->payload.text);
            tevl_table_drop(ctx, t);
            return XU_OK;
        }
    } else if (sel != NULL && sel->type == TEVL_INT64 && sel->payload.i64 > 1) {
        n = sel->payload.i64;
    }
    const TevlResultColumn *key = tevl_table_column_at(t, n);
    if (key == NULL) {
        if (n > t->columnCount)
            tevl_post(ctx, XU_SEV_WARNING, kNoColumnNumber, static_cast<long long>(n));
        tevl_table_drop(ctx, t);
        return XU_OK;
    }
    std::vector<Keyed, RowArrays<Keyed>> rows;
    std::vector<const TevlResultColumn *> cols;
    std::vector<bool> text;
    TevlResultTable *out = NULL;
    bool asCopy = false;
    try {
        rows = sortedRows(t, key, ascending);
        asCopy = !rows.empty() && imageAsCopy(t);
        for (const TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next) {
            cols.push_back(c);
            text.push_back((c->type == TEVL_CT_VARCHAR || c->type == TEVL_CT_VARBINARY) &&
                           c->elementCount <= 1);
        }
    } catch (...) {
        tevl_post(ctx, XU_SEV_NOTE, kSortFailed);
        tevl_table_drop(ctx, t);
        return XU_OK;
    }
    if (asCopy) {
        /* The source's image with its rows in order: a list of row records
         * of our own stands in for the table's while the image is made. */
        std::vector<TevlResultRow, RowArrays<TevlResultRow>> chain;
        try {
            chain.resize(rows.size());
        } catch (...) {
            chain.clear();
        }
        if (chain.size() == rows.size()) {
            for (size_t i = 0; i < rows.size(); ++i)
                chain[i] = {const_cast<char *>(rows[i].row), i + 1 < rows.size() ? &chain[i + 1] : NULL};
            TevlResultRow *first = t->firstRow;
            t->firstRow = &chain[0];
            XUStatus st = tevl_table_store_image(ctx, r, t);
            t->firstRow = first;
            tevl_table_drop(ctx, t);
            return st;
        }
    }
    /* An empty copy with the source's columns, then the rows in order. The
     * rows are read far apart: those a few steps ahead are asked for early,
     * and the texts of nearer ones, whose rows have arrived by then. */
    constexpr size_t kAhead = 16;
    TevlResultTable *shape = tevl_table_subset_shape(ctx, t);
    out = shape;
    for (size_t i = 0; out != NULL && i < rows.size(); ++i) {
        if (i + kAhead < rows.size()) {
            __builtin_prefetch(rows[i + kAhead].row);
            __builtin_prefetch(rows[i + kAhead].row + 64);
        }
        const char *near = rows[i + kAhead / 2 < rows.size() ? i + kAhead / 2 : i].row;
        TevlResultColumn *to = out->firstColumn;
        for (size_t k = 0; k < cols.size() && to != NULL; ++k, to = to->next) {
            if (text[k]) {
                TevlVarCell v;
                memcpy(&v, near + cols[k]->rowOffset, sizeof v);
                __builtin_prefetch(v.data);
            }
            if (tevl_table_copy_cell(to, cols[k], rows[i].row) != XU_OK)
                break;
        }
        if (out->ops->table_add_row(out) == NULL) {
            tevl_table_drop(ctx, out);
            out = NULL;
        }
    }
    tevl_table_drop(ctx, t);
    if (out == NULL) {
        tevl_post(ctx, XU_SEV_NOTE, kSortFailed);
        return XU_OK;
    }
    return tevl_table_return(ctx, r, out);
}
