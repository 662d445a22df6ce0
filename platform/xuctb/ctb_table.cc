/*
 * ctb_table.cc - result tables: records in an arena of pool chunks, so that
 * a million rows cost a few hundred allocations and a drop frees them all.
 */
#include "ctb_table.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace ctb {
namespace {

// Builds result tables in memory, flattens them into one contiguous image and opens such an image
// again. Columns, rows, attributes and their texts lie in the table's arena and live until
// tableDrop(). New cells collect in one pending row, which tableAddRow() copies into a stored row
// and clears. Rows are plain bytes, with each column at a fixed offset and var cells holding a
// pointer and length to arena text. rowBytes tracks the image size of the rows, so whatever adds,
// widens or edits rows must keep it up to date.
constexpr uint64_t kChunk = 256 * 1024;
// Two 32-bit and five 64-bit fields: 2 * 4 + 5 * 8 = 48.
constexpr uint64_t kHeader = 48; /* magic, version, total, columns, rows, attrs, row size */
// Upper limit for names, labels and attribute texts, 2 GiB; adding the NUL or summing such lengths
// stays far from 64-bit overflow.
constexpr uint64_t kMaxText = uint64_t(1) << 31;
constexpr uint32_t kMaxWidth = 1u << 20;

struct Chunk {
    Chunk *next;
    uint64_t used;
    uint64_t size;
};

struct Table;

// owner lets the column functions, which get just the column handle, reach the pending row and the
// arena.
struct Column {
    TevlResultColumn pub; /* first: the handle is the column */
    Table *owner;
};

// Allocated zeroed, so a new table has empty lists and no pending row. rowSize is kept a multiple
// of 8, and the last pointers make appending cheap.
struct Table {
    TevlResultTable pub; /* first: the handle is the table */
    XUPoolh pool;
    Chunk *chunks;
    Column *lastColumn;
    TevlResultRow *lastRow;
    TevlTableAttr *attrs;
    TevlTableAttr *lastAttr;
    uint64_t rowSize;
    char *pending;     /* the next row's cells, rowSize bytes */
    uint64_t rowBytes; /* what the rows take in an image: strides and texts */
};

uint64_t align8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

/* A large block about to be filled for the first time: whole huge pages
 * inside it spare the process a fault per small page, which dominates
 * copying a big table where faults are dear. Only advice; ignored where
 * the system has no such pages. */
void fillingLarge(void *block, uint64_t size)
{
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    // From 4 MiB on, a block contains at least one whole aligned huge page wherever it starts.
    if (size < 2 * kHuge)
        return;
    // Start rounded up and end rounded down, so the advice never reaches memory outside the block.
    // A 4 MiB block starting at 1 MiB gives the range from 2 to 4 MiB.
    uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHuge - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
}

// Hands out pieces from the front chunk and opens a new chunk when it lacks room. Pieces aren't
// zeroed and can't be freed singly; null means the pool gave no memory.
void *arenaAlloc(Table *t, uint64_t size)
{
    size = align8(size == 0 ? 1 : size);
    if (t->chunks != nullptr && t->chunks->size - t->chunks->used >= size) {
        char *p = reinterpret_cast<char *>(t->chunks + 1) + t->chunks->used;
        t->chunks->used += size;
        return p;
    }
    // Requests above 64 KiB get a chunk of exactly their size, so they neither waste the rest of a
    // 256 KiB chunk nor use up the current one.
    uint64_t room = size > kChunk / 4 ? size : kChunk;
    auto *c = static_cast<Chunk *>(t->pool->memAlloc(t->pool, sizeof(Chunk) + room, 0));
    if (c == nullptr)
        return nullptr;
    c->size = room;
    c->used = size;
    fillingLarge(c + 1, room);
    if (room == size && t->chunks != nullptr) {
        /* A large block goes behind the current chunk, which keeps its room. */
        c->next = t->chunks->next;
        t->chunks->next = c;
    } else {
        c->next = t->chunks;
        t->chunks = c;
    }
    return c + 1;
}

/* A copy with a NUL after it; an empty text gives "". */
char *arenaCopy(Table *t, const void *data, uint64_t length)
{
    auto *p = static_cast<char *>(arenaAlloc(t, length + 1));
    if (p == nullptr)
        return nullptr;
    if (length != 0)
        std::memcpy(p, data, length);
    p[length] = 0;
    return p;
}

bool isVar(uint32_t type) { return type == TEVL_CT_VARCHAR || type == TEVL_CT_VARBINARY; }

// Total length of the texts one row refers to, without the NULs, as they take up room in an image.
uint64_t varBytes(const Table *t, const char *data)
{
    uint64_t n = 0;
    for (auto *c = t->pub.firstColumn; c != nullptr; c = c->next)
        if (isVar(c->type))
            for (uint32_t k = 0; k < c->elementCount; ++k) {
                TevlVarCell v;
                std::memcpy(&v, data + c->rowOffset + k * sizeof v, sizeof v);
                n += v.length;
            }
    return n;
}

// A row without columns still counts as one byte, so an image proves its row count by its length
// and the division in tableOpen() has no zero divisor.
uint64_t rowStride(const Table *t) { return t->rowSize == 0 ? 1 : t->rowSize; }

/* Bytes of one element; 0 for a type this facility does not know. */
uint32_t elementSize(uint32_t type, uint32_t width)
{
    switch (type) {
    case TEVL_CT_INT32:
    case TEVL_CT_DATE:
        return 4;
    case TEVL_CT_INT64:
    case TEVL_CT_DOUBLE:
    case TEVL_CT_DESCEXT:
    case TEVL_CT_TIME:
    case TEVL_CT_DATETIME:
        return 8;
    case TEVL_CT_CHAR:
    case TEVL_CT_BINARY:
        return width >= 1 && width <= kMaxWidth ? width : 0;
    case TEVL_CT_VARCHAR:
    case TEVL_CT_VARBINARY:
        return sizeof(TevlVarCell);
    default:
        return 0;
    }
}

/* Copies the var elements of a cell into the arena in place. */
bool ownVarCells(Table *t, const Column *c, char *cell)
{
    if (!isVar(c->pub.type))
        return true;
    for (uint32_t k = 0; k < c->pub.elementCount; ++k) {
        TevlVarCell v;
        std::memcpy(&v, cell + k * sizeof v, sizeof v);
        // A null pointer means the empty text, whatever length came with it.
        if (v.data == nullptr)
            v.length = 0;
        // Until here v.data is the caller's pointer; the copy makes the cell independent of the
        // caller's memory.
        v.data = arenaCopy(t, v.data, v.length);
        if (v.data == nullptr)
            return false;
        std::memcpy(cell + k * sizeof v, &v, sizeof v);
    }
    return true;
}

/* The next row's cells, made on first use: an opened table may never get
 * another row. */
char *pendingRow(Table *t)
{
    // The result is also null for a row size of 0, so tableAddRow() tests rowSize before taking
    // null as failure.
    if (t->pending == nullptr && t->rowSize != 0)
        t->pending = static_cast<char *>(t->pool->memAlloc(t->pool, t->rowSize, XU_MEM_ZERO));
    return t->pending;
}

// value must supply the whole cell, cellSize bytes for all its elements; for var columns that
// means an array of TevlVarCell.
XUStatus setValue(TevlResultColumn *column, const void *value, uint32_t)
{
    auto *c = reinterpret_cast<Column *>(column);
    if (c == nullptr || value == nullptr)
        return XU_ARGERROR;
    if (pendingRow(c->owner) == nullptr)
        return XU_NOMEM;
    char *cell = c->owner->pending + c->pub.rowOffset;
    std::memcpy(cell, value, c->pub.cellSize);
    return ownVarCells(c->owner, c, cell) ? XU_OK : XU_NOMEM;
}

// Fills one element at the start of the cell; fixed numeric types have to use setValue().
XUStatus setBytes(TevlResultColumn *column, const void *data, uint64_t length)
{
    auto *c = reinterpret_cast<Column *>(column);
    if (c == nullptr || (data == nullptr && length != 0))
        return XU_ARGERROR;
    if (pendingRow(c->owner) == nullptr)
        return XU_NOMEM;
    char *cell = c->owner->pending + c->pub.rowOffset;
    switch (c->pub.type) {
    case TEVL_CT_CHAR:
    case TEVL_CT_BINARY: {
        // Longer data is cut at the width. For width 8, abc is copied as 3 bytes and followed by 5
        // fill bytes.
        uint64_t n = length < c->pub.width ? length : c->pub.width;
        if (n != 0)
            std::memcpy(cell, data, n);
        std::memset(cell + n, c->pub.type == TEVL_CT_CHAR ? ' ' : 0, c->pub.width - n);
        return XU_OK;
    }
    case TEVL_CT_VARCHAR:
    case TEVL_CT_VARBINARY: {
        // Copied before the cell is touched, so running out of memory leaves the old content in
        // place.
        TevlVarCell v{arenaCopy(c->owner, data, length), length};
        if (v.data == nullptr)
            return XU_NOMEM;
        std::memcpy(cell, &v, sizeof v);
        return XU_OK;
    }
    default:
        return XU_ARGERROR;
    }
}

// Changes one var element in the pending row or in a stored one; the replaced text stays in the
// arena until the drop.
XUStatus setCell(TevlResultColumn *column, TevlVarCell *cell, const void *data, uint64_t length)
{
    auto *c = reinterpret_cast<Column *>(column);
    if (c == nullptr || cell == nullptr || !isVar(c->pub.type) || (data == nullptr && length != 0))
        return XU_ARGERROR;
    const char *copy = arenaCopy(c->owner, data, length);
    if (copy == nullptr)
        return XU_NOMEM;
    Table *t = c->owner;
    const char *at = reinterpret_cast<const char *>(cell);
    // Pending texts are counted later by tableAddRow(), so counting them here would count them
    // twice. Replacing 3 bytes by 10 in a stored row adds 7; a shorter text wraps round in
    // unsigned arithmetic and so subtracts.
    if (t->pending == nullptr || at < t->pending || at >= t->pending + t->rowSize)
        t->rowBytes += length - cell->length; /* a stored row's text changes size */
    cell->data = copy;
    cell->length = length;
    return XU_OK;
}

const TevlColumnOps kColumnOps = {setValue, setBytes, setCell};

/* Rows made before a column arrives grow to the new row size; their new
 * cells are zero, and var cells the empty text. */
bool growRows(Table *t, uint64_t newSize)
{
    auto *pending = static_cast<char *>(t->pool->memAlloc(t->pool, newSize, XU_MEM_ZERO));
    if (pending == nullptr)
        return false;
    if (t->pending != nullptr) {
        std::memcpy(pending, t->pending, t->rowSize);
        t->pool->memFree(t->pool, t->pending);
    }
    t->pending = pending;
    // Old cells keep their offsets at the front of the larger row. If memory runs out half way,
    // rowSize is still the old one, so moved and unmoved rows both remain readable.
    for (TevlResultRow *r = t->pub.firstRow; r != nullptr; r = r->next) {
        auto *data = static_cast<char *>(arenaAlloc(t, newSize));
        if (data == nullptr)
            return false;
        std::memcpy(data, r->data, t->rowSize);
        std::memset(data + t->rowSize, 0, newSize - t->rowSize);
        r->data = data;
    }
    const uint64_t oldStride = rowStride(t);
    t->rowSize = newSize;
    // Three rows growing from 8 to 16 bytes add 24. The first column takes the stride from 1 to
    // its row size, not from 0, which is why strides are compared.
    t->rowBytes += uint64_t(t->pub.rowCount) * (rowStride(t) - oldStride);
    return true;
}

Column *addColumn(Table *t, const TevlColumnDesc *d, bool opening)
{
    // A count of 0 stands for one element; cellSize of the description is used as the width for
    // CHAR and BINARY and ignored otherwise.
    uint32_t count = d->elementCount == 0 ? 1 : d->elementCount;
    uint32_t width = d->type == TEVL_CT_CHAR || d->type == TEVL_CT_BINARY ? d->cellSize : 0;
    uint32_t size = elementSize(d->type, width);
    if (size == 0 || count > CTB_MAX_ELEMENTS || t->pub.columnCount >= CTB_MAX_COLUMNS ||
        (d->name == nullptr && d->nameLength != 0) || (d->label == nullptr && d->labelLength != 0) ||
        (d->formatName == nullptr && d->formatLength != 0) || d->nameLength > kMaxText ||
        d->labelLength > kMaxText || d->formatLength > kMaxText)
        return nullptr;
    // Multiplied in 64 bits so the check below sees the true product before it is stored in 32.
    uint64_t cellSize = uint64_t(size) * count;
    if (cellSize > 0xffffffffu)
        return nullptr;
    auto *c = static_cast<Column *>(arenaAlloc(t, sizeof(Column)));
    if (c == nullptr)
        return nullptr;
    std::memset(c, 0, sizeof *c);
    c->owner = t;
    c->pub.name = arenaCopy(t, d->name, d->nameLength);
    c->pub.label = d->labelLength != 0 ? arenaCopy(t, d->label, d->labelLength) : nullptr;
    c->pub.formatName = d->formatLength != 0 ? arenaCopy(t, d->formatName, d->formatLength) : nullptr;
    if (c->pub.name == nullptr || (d->labelLength != 0 && c->pub.label == nullptr) ||
        (d->formatLength != 0 && c->pub.formatName == nullptr))
        return nullptr;
    c->pub.nameLength = d->nameLength;
    c->pub.labelLength = d->labelLength;
    c->pub.formatLength = d->formatLength;
    c->pub.type = d->type;
    c->pub.cellSize = uint32_t(cellSize);
    c->pub.elementCount = count;
    c->pub.width = width;
    // The old row size is a multiple of 8, so the cell starts on one as well: after a first CHAR
    // column of width 5 the next offset is 8.
    c->pub.rowOffset = t->rowSize;
    c->pub.ops = &kColumnOps;
    uint64_t newSize = align8(t->rowSize + cellSize);
    // While an image is being opened no rows exist yet, so there is nothing to grow and no pending
    // row is made.
    if (!opening && !growRows(t, newSize))
        return nullptr;
    t->rowSize = newSize;
    // Linked in last: a failure above leaves the column list as it was, with just some arena space
    // spent.
    if (t->lastColumn == nullptr)
        t->pub.firstColumn = &c->pub;
    else
        t->lastColumn->pub.next = &c->pub;
    t->lastColumn = c;
    ++t->pub.columnCount;
    return c;
}

int tableAddColumn(TevlResultTable *table, const TevlColumnDesc *desc, uint32_t)
{
    if (table == nullptr || desc == nullptr)
        return 0;
    return addColumn(reinterpret_cast<Table *>(table), desc, false) != nullptr;
}

TevlResultRow *linkRow(Table *t, char *data, TevlResultRow *row)
{
    row->data = data;
    row->next = nullptr;
    if (t->lastRow == nullptr)
        t->pub.firstRow = row;
    else
        t->lastRow->next = row;
    t->lastRow = row;
    ++t->pub.rowCount;
    return row;
}

TevlResultRow *tableAddRow(TevlResultTable *table)
{
    auto *t = reinterpret_cast<Table *>(table);
    if (t == nullptr)
        return nullptr;
    if (t->rowSize != 0 && pendingRow(t) == nullptr)
        return nullptr;
    // Record and cells share one block here, but growRows() may move the cells later, so readers
    // have to go through row->data.
    auto *row = static_cast<TevlResultRow *>(arenaAlloc(t, sizeof(TevlResultRow) + t->rowSize));
    if (row == nullptr)
        return nullptr;
    char *data = reinterpret_cast<char *>(row + 1);
    if (t->rowSize != 0) {
        std::memcpy(data, t->pending, t->rowSize);
        // Cleared so that a cell not set for the next row is zero or empty instead of repeating
        // this row's value.
        std::memset(t->pending, 0, t->rowSize);
    }
    // A row of 24 bytes with texts of 5 and 3 adds 32.
    t->rowBytes += rowStride(t) + varBytes(t, data);
    return linkRow(t, data, row);
}

// A null name returns the first attribute, from which a caller can walk the list; of equal names
// the first is found.
TevlTableAttr *attrFind(TevlResultTable *table, const char *name, uint64_t length)
{
    auto *t = reinterpret_cast<Table *>(table);
    if (t == nullptr)
        return nullptr;
    if (name == nullptr)
        return t->attrs;
    for (TevlTableAttr *a = t->attrs; a != nullptr; a = a->next)
        if (a->nameLength == length && a->name != nullptr && std::memcmp(a->name, name, length) == 0)
            return a;
    return nullptr;
}

XUStatus attrSet(TevlResultTable *table, const char *name, uint64_t nameLength, const void *value,
                 uint64_t valueLength, uint32_t type)
{
    auto *t = reinterpret_cast<Table *>(table);
    if (t == nullptr || (name == nullptr && nameLength != 0) || (value == nullptr && valueLength != 0) ||
        nameLength > kMaxText || valueLength > kMaxText)
        return XU_ARGERROR;
    // Copied first, so a failure leaves an existing attribute with its old value.
    const char *copy = arenaCopy(t, value, valueLength);
    if (copy == nullptr)
        return XU_NOMEM;
    // An attribute without a name is appended each time instead of replacing an earlier one.
    TevlTableAttr *a = name != nullptr && nameLength != 0 ? attrFind(table, name, nameLength) : nullptr;
    if (a == nullptr) {
        a = static_cast<TevlTableAttr *>(arenaAlloc(t, sizeof(TevlTableAttr)));
        if (a == nullptr)
            return XU_NOMEM;
        std::memset(a, 0, sizeof *a);
        a->name = arenaCopy(t, name, nameLength);
        if (a->name == nullptr)
            return XU_NOMEM;
        a->nameLength = nameLength;
        if (t->lastAttr == nullptr)
            t->attrs = a;
        else
            t->lastAttr->next = a;
        t->lastAttr = a;
    }
    a->value = copy;
    a->valueLength = valueLength;
    a->type = type;
    return XU_OK;
}

XUStatus attrsCopy(TevlResultTable *table, const TevlTableAttr *first)
{
    for (const TevlTableAttr *a = first; a != nullptr; a = a->next) {
        XUStatus st = attrSet(table, a->name, a->nameLength, a->value, a->valueLength, a->type);
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

/* ------------------------------------------------------------- images */

struct Writer {
    // Writes go out in the machine's own byte order and without bounds checks: the space must be
    // ensured beforehand, by the sums in tableImage() for the header and by writeRows() for the
    // rows.
    char *p;
    void u32(uint32_t v) { std::memcpy(p, &v, 4), p += 4; }
    void u64(uint64_t v) { std::memcpy(p, &v, 8), p += 8; }
    void bytes(const void *d, uint64_t n)
    {
        if (n != 0)
            std::memcpy(p, d, n);
        p += n;
    }
    void text(const void *d, uint64_t n) { u64(n), bytes(d, n); }
};

/* A list's rows may lie far apart in memory (a caller may hand in its rows
 * in another order): the walks ask for the cells of a row some places
 * ahead, and the texts of a nearer one, whose cells have arrived. */
constexpr int kAhead = 16;

const TevlResultRow *rowsAhead(const TevlResultRow *r, int n)
{
    for (; r != nullptr && n > 0; --n)
        r = r->next;
    return r;
}

void askFor(const TevlResultRow *&ahead)
{
    if (ahead == nullptr)
        return;
    // A prefetch is a hint and doesn't fault, so a row shorter than 64 bytes needs no separate
    // case.
    __builtin_prefetch(ahead->data);
    __builtin_prefetch(ahead->data + 64);
    ahead = ahead->next;
}

/* The bytes of the rows in list order after the header: false when they
 * would not fit before end or leave bytes of it over. */
bool writeRows(const Table *t, Writer &w, const char *end, bool anyVar)
{
    const uint64_t stride = rowStride(t);
    const TevlResultRow *ahead = rowsAhead(t->pub.firstRow, kAhead);
    const TevlResultRow *near = rowsAhead(t->pub.firstRow, kAhead / 2);
    for (auto *r = t->pub.firstRow; r != nullptr; r = r->next, near = near != nullptr ? near->next : nullptr) {
        askFor(ahead);
        if (uint64_t(end - w.p) < stride)
            return false;
        // Remembered because the texts follow right behind the cells, and the pointers in the
        // copied cells are blanked as they are written.
        char *fixed = w.p;
        if (t->rowSize == 0)
            *w.p++ = 0;
        else
            w.bytes(r->data, t->rowSize);
        if (!anyVar)
            continue;
        for (auto *c = t->pub.firstColumn; c != nullptr; c = c->next)
            if (isVar(c->type))
                for (uint32_t k = 0; k < c->elementCount; ++k) {
                    TevlVarCell v;
                    if (near != nullptr) {
                        std::memcpy(&v, near->data + c->rowOffset + k * sizeof v, sizeof v);
                        __builtin_prefetch(v.data);
                    }
                    char *at = fixed + c->rowOffset + k * sizeof v;
                    std::memcpy(&v, at, sizeof v);
                    // Reached when the list holds more than rowBytes said; tableImage() then
                    // measures and tries again.
                    if (uint64_t(end - w.p) < v.length)
                        return false;
                    w.bytes(v.data, v.length);
                    const char *none = nullptr; /* no address leaves the process */
                    // The pointer is the first member of a TevlVarCell, so the length behind it
                    // survives, and tableOpen() needs it to find the next text.
                    std::memcpy(at, &none, sizeof none);
                }
    }
    return w.p == end;
}

/* The image of a table whose row list takes size bytes after its header. */
void *imageOf(Table *t, uint64_t head, uint64_t size, uint64_t attrCount, bool anyVar)
{
    auto *image = static_cast<char *>(t->pool->memAlloc(t->pool, size, 0));
    if (image == nullptr)
        return nullptr;
    fillingLarge(image, size);
    Writer w{image};
    // The order of writes from here on has to match the reads in tableOpen().
    w.u32(CTB_IMAGE_MAGIC);
    w.u32(CTB_IMAGE_VERSION);
    w.u64(size);
    w.u64(uint64_t(t->pub.columnCount));
    w.u64(uint64_t(t->pub.rowCount));
    w.u64(attrCount);
    w.u64(t->rowSize);
    w.text(t->pub.name, t->pub.nameLength);
    w.text(t->pub.label, t->pub.labelLength);
    w.text(t->pub.description, t->pub.descriptionLength);
    for (auto *a = t->attrs; a != nullptr; a = a->next) {
        w.text(a->name, a->nameLength);
        w.u32(a->type);
        w.u32(0);
        w.text(a->value, a->valueLength);
    }
    for (auto *c = t->pub.firstColumn; c != nullptr; c = c->next) {
        w.text(c->name, c->nameLength);
        w.text(c->label, c->labelLength);
        w.text(c->formatName, c->formatLength);
        w.u32(c->type);
        w.u32(c->width);
        w.u32(c->elementCount);
        w.u32(0);
    }
    if (uint64_t(w.p - image) != head || !writeRows(t, w, image + size, anyVar)) {
        t->pool->memFree(t->pool, image);
        return nullptr;
    }
    return image;
}

// The image comes from the table's pool but isn't part of its arena, so tableDrop() doesn't free
// it.
void *tableImage(TevlResultTable *table)
{
    auto *t = reinterpret_cast<Table *>(table);
    if (t == nullptr)
        return nullptr;
    // Three texts with an 8-byte length each make the 24.
    uint64_t head = kHeader + 24 + t->pub.nameLength + t->pub.labelLength + t->pub.descriptionLength;
    uint64_t attrCount = 0;
    // Per attribute: two text lengths, the type and 4 padding bytes, together 24.
    for (auto *a = t->attrs; a != nullptr; a = a->next, ++attrCount)
        head += 24 + a->nameLength + a->valueLength;
    // Per column: three text lengths and four 32-bit fields, together 40.
    for (auto *c = t->pub.firstColumn; c != nullptr; c = c->next)
        head += 40 + c->nameLength + c->labelLength + c->formatLength;
    bool anyVar = false;
    for (auto *c = t->pub.firstColumn; c != nullptr; c = c->next)
        anyVar = anyVar || isVar(c->type);
    /* The rows' bytes are kept as rows come and go, so one walk writes them;
     * a list that is not the table's rows in some order (a caller may hand
     * in another) is measured first. */
    if (void *image = imageOf(t, head, head + t->rowBytes, attrCount, anyVar))
        return image;
    uint64_t size = head;
    const TevlResultRow *ahead = rowsAhead(t->pub.firstRow, kAhead);
    for (auto *r = t->pub.firstRow; r != nullptr; r = r->next) {
        askFor(ahead);
        size += rowStride(t) + (anyVar ? varBytes(t, r->data) : 0);
    }
    return imageOf(t, head, size, attrCount, anyVar);
}

const TevlTableOps kTableOps = {tableAddColumn, tableAddRow, tableImage, attrSet, attrFind, attrsCopy};

/* Reads an image; every read checks what remains first. */
struct Reader {
    const char *p;
    const char *end;
    uint64_t left() const { return uint64_t(end - p); }
    bool u32(uint32_t *v)
    {
        if (left() < 4)
            return false;
        std::memcpy(v, p, 4);
        p += 4;
        return true;
    }
    bool u64(uint64_t *v)
    {
        if (left() < 8)
            return false;
        std::memcpy(v, p, 8);
        p += 8;
        return true;
    }
    bool text(const char **d, uint64_t *n)
    {
        // The result points into the image and has no NUL, so it has to be copied with its length
        // before the image goes away.
        if (!u64(n) || *n > left() || *n > kMaxText)
            return false;
        *d = p;
        p += *n;
        return true;
    }
};

} // namespace

TevlResultTable *tableCreate(XUPoolh pool, const TevlTableDesc *desc)
{
    if (pool == nullptr || desc == nullptr || (desc->name == nullptr && desc->nameLength != 0) ||
        (desc->label == nullptr && desc->labelLength != 0) ||
        (desc->description == nullptr && desc->descriptionLength != 0) ||
        desc->nameLength > kMaxText || desc->labelLength > kMaxText ||
        desc->descriptionLength > kMaxText)
        return nullptr;
    auto *t = static_cast<Table *>(pool->memAlloc(pool, sizeof(Table), XU_MEM_ZERO));
    if (t == nullptr)
        return nullptr;
    t->pool = pool;
    t->pub.ops = &kTableOps;
    t->pub.nameLength = desc->nameLength;
    t->pub.labelLength = desc->labelLength;
    t->pub.descriptionLength = desc->descriptionLength;
    t->pub.name = arenaCopy(t, desc->name, desc->nameLength);
    t->pub.label = desc->labelLength != 0 ? arenaCopy(t, desc->label, desc->labelLength) : nullptr;
    t->pub.description =
        desc->descriptionLength != 0 ? arenaCopy(t, desc->description, desc->descriptionLength) : nullptr;
    if (t->pub.name == nullptr || (desc->labelLength != 0 && t->pub.label == nullptr) ||
        (desc->descriptionLength != 0 && t->pub.description == nullptr)) {
        // Works on a half-made table, because the zeroed fields read as empty lists.
        tableDrop(&t->pub);
        return nullptr;
    }
    return &t->pub;
}

void tableDrop(TevlResultTable *table)
{
    auto *t = reinterpret_cast<Table *>(table);
    if (t == nullptr)
        return;
    XUPoolh pool = t->pool;
    // Columns, rows, attributes and texts go with the chunks, which ends every handle and pointer
    // into the table.
    for (Chunk *c = t->chunks; c != nullptr;) {
        Chunk *next = c->next;
        pool->memFree(pool, c);
        c = next;
    }
    // The pending row is allocated from the pool directly, so the loop hasn't freed it.
    if (t->pending != nullptr)
        pool->memFree(pool, t->pending);
    pool->memFree(pool, t);
}

int64_t imageSize(const void *image)
{
    if (image == nullptr)
        return 0;
    uint32_t magic;
    uint64_t total;
    std::memcpy(&magic, image, 4);
    if (magic != CTB_IMAGE_MAGIC)
        return 0;
    // The total lies behind magic and version, at offset 8, so an image needs at least 16 readable
    // bytes here.
    std::memcpy(&total, static_cast<const char *>(image) + 8, 8);
    return total < kHeader || total > uint64_t(INT64_MAX) ? 0 : int64_t(total);
}

TevlResultTable *tableOpen(XUPoolh pool, const void *image, int64_t length)
{
    if (pool == nullptr || image == nullptr || length < int64_t(kHeader))
        return nullptr;
    Reader r{static_cast<const char *>(image), static_cast<const char *>(image) + length};
    uint32_t magic, version;
    uint64_t total, ncols, nrows, nattrs, rowSize;
    if (!r.u32(&magic) || !r.u32(&version) || !r.u64(&total) || !r.u64(&ncols) || !r.u64(&nrows) ||
        !r.u64(&nattrs) || !r.u64(&rowSize))
        return nullptr;
    // The counts are compared with a quotient because a product could overflow. 40 and 24 are the
    // least bytes a column and an attribute take, so a huge count fails before any work is done
    // for it.
    if (magic != CTB_IMAGE_MAGIC || version != CTB_IMAGE_VERSION || total != uint64_t(length) ||
        ncols > CTB_MAX_COLUMNS || ncols > r.left() / 40 || nattrs > r.left() / 24)
        return nullptr;
    TevlTableDesc desc{};
    if (!r.text(&desc.name, &desc.nameLength) || !r.text(&desc.label, &desc.labelLength) ||
        !r.text(&desc.description, &desc.descriptionLength))
        return nullptr;
    // tableCreate() copies the texts, as the steps below do, so the table doesn't depend on the
    // image afterwards.
    auto *t = reinterpret_cast<Table *>(tableCreate(pool, &desc));
    if (t == nullptr)
        return nullptr;
    auto fail = [t]() -> TevlResultTable * {
        tableDrop(&t->pub);
        return nullptr;
    };
    for (uint64_t i = 0; i < nattrs; ++i) {
        const char *name, *value;
        uint64_t nameLength, valueLength;
        uint32_t type, pad;
        if (!r.text(&name, &nameLength) || !r.u32(&type) || !r.u32(&pad) ||
            !r.text(&value, &valueLength))
            return fail();
        /* Appended as read: a repeated name keeps both, as the writer had them. */
        auto *a = static_cast<TevlTableAttr *>(arenaAlloc(t, sizeof(TevlTableAttr)));
        if (a == nullptr)
            return fail();
        std::memset(a, 0, sizeof *a);
        a->name = arenaCopy(t, name, nameLength);
        a->value = arenaCopy(t, value, valueLength);
        if (a->name == nullptr || a->value == nullptr)
            return fail();
        a->nameLength = nameLength;
        a->valueLength = valueLength;
        a->type = type;
        if (t->lastAttr == nullptr)
            t->attrs = a;
        else
            t->lastAttr->next = a;
        t->lastAttr = a;
    }
    bool anyVar = false;
    for (uint64_t i = 0; i < ncols; ++i) {
        TevlColumnDesc d{};
        uint32_t width, count, pad;
        if (!r.text(&d.name, &d.nameLength) || !r.text(&d.label, &d.labelLength) ||
            !r.text(&d.formatName, &d.formatLength) || !r.u32(&d.type) || !r.u32(&width) ||
            !r.u32(&count) || !r.u32(&pad) || count == 0)
            return fail();
        // A width has to be there for CHAR and BINARY, and must be 0 for the other types, as the
        // writer stores it.
        if ((d.type == TEVL_CT_CHAR || d.type == TEVL_CT_BINARY) != (width != 0))
            return fail();
        d.cellSize = width;
        d.elementCount = count;
        if (addColumn(t, &d, true) == nullptr)
            return fail();
        anyVar = anyVar || isVar(d.type);
    }
    /* Rows present prove their size: they are in the image. A table without
     * rows could declare rows of gigabytes that the first added row would
     * then take: its rows may be as long as the image, or as one widest
     * char column, no longer. */
    if (rowSize != t->rowSize || rowSize > (uint64_t(length) > kMaxWidth ? uint64_t(length) : kMaxWidth))
        return fail();
    uint64_t stride = rowStride(t);
    // Divides for the same reason as above. With 100 bytes left and a stride of 24, up to 4 rows
    // can pass.
    if (nrows > r.left() / stride)
        return fail();
    /* All rows in one block, and all their texts in another: the texts are
     * bytes of the image, each with a NUL after it. */
    uint64_t varCells = 0;
    for (auto *c = t->pub.firstColumn; c != nullptr; c = c->next)
        varCells += isVar(c->type) ? c->elementCount : 0;
    const uint64_t rowBytes = sizeof(TevlResultRow) + t->rowSize;
    char *rows = nrows != 0 ? static_cast<char *>(arenaAlloc(t, nrows * rowBytes)) : nullptr;
    // The remaining bytes are at least as long as all the texts together, and each var element
    // adds one NUL: a 5-byte text takes 6.
    char *texts = nrows != 0 && varCells != 0
                      ? static_cast<char *>(arenaAlloc(t, r.left() + nrows * varCells))
                      : nullptr;
    if (nrows != 0 && (rows == nullptr || (varCells != 0 && texts == nullptr)))
        return fail();
    for (uint64_t i = 0; i < nrows; ++i) {
        // Checked per row again, because the texts of earlier rows have used up part of what was
        // left.
        if (r.left() < stride)
            return fail();
        auto *row = reinterpret_cast<TevlResultRow *>(rows + i * rowBytes);
        char *data = reinterpret_cast<char *>(row + 1);
        if (t->rowSize != 0)
            std::memcpy(data, r.p, t->rowSize);
        r.p += stride;
        t->rowBytes += stride;
        if (anyVar)
            for (auto *c = t->pub.firstColumn; c != nullptr; c = c->next) {
                if (!isVar(c->type))
                    continue;
                for (uint32_t k = 0; k < c->elementCount; ++k) {
                    TevlVarCell v;
                    char *at = data + c->rowOffset + k * sizeof v;
                    std::memcpy(&v, at, sizeof v);
                    // The length comes from the image, and this check keeps the sum of texts
                    // within the block reserved for them.
                    if (v.length > r.left())
                        return fail();
                    t->rowBytes += v.length;
                    if (v.length != 0)
                        std::memcpy(texts, r.p, v.length);
                    texts[v.length] = 0;
                    // The pointer stored in the image is never followed, just replaced.
                    v.data = texts;
                    texts += v.length + 1;
                    r.p += v.length;
                    std::memcpy(at, &v, sizeof v);
                }
            }
        linkRow(t, data, row);
    }
    // Leftover bytes mean that the counts don't describe this image, so it is refused.
    if (r.left() != 0)
        return fail();
    return &t->pub;
}

} // namespace ctb
