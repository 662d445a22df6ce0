/*
 * arrays.cc - the array classes of xuscript.lang: Array (count, capacity,
 * removal), ValueArray (8-byte typed values) and ObjectArray (object
 * references, one held on each item), and the runtime slots through which
 * generated code, packages and other classes make and change arrays.
 *
 * Items are 8-byte cells. The capacity grows only when an append or insert
 * finds the array full; a growth that cannot allocate leaves the array as
 * it was. The storage behind a large capacity is rounded up (storageFor),
 * so that appends stay linear while the capacity grows by 30 at a time.
 * Index checks compare with the count, never the capacity, and use the
 * whole 64-bit index a script hands in.
 */
#include "collections.h"

#include "engine.h"
#include "objects.h"
#include "../lang/lang_classes_ext.h"
#include "gvnothrow.hh"
#include "gvbuffer.h"
#include "scstring.h"

#include <cstring>
#include <vector>

namespace {

// Implements the script arrays as one C structure with three class records, whose method tables
// lead to the functions here. Scripts come in through the tables, native code through the
// collections functions at the end, which first check the array with storedArray. Both meet in the
// same few helpers: append, insertCell, insertArray and removeAt, with reallocate for growth.
// Growing comes before any change to the items, so a failed allocation leaves them as they were.
// An ObjectArray holds a reference on each item, which its own methods take on entry and drop on
// removal, while values are copied as raw 8-byte cells.
constexpr int32_t kArraySize = static_cast<int32_t>(sizeof(XUScriptObjectArray));
// Used by the "()" constructors.
constexpr XUScriptUnsigned kDefaultCapacity = 50;
// Stands in for an explicit capacity of 0. A true zero could not grow, as doubling it gives 0
// again and reallocate refuses a capacity that is not above the count.
constexpr XUScriptUnsigned kZeroCapacity = 10;
constexpr XUScriptUnsigned kItemBytes = sizeof(cVal);

// A plain cast without a check, so the caller must know that the object is one of the three array
// classes. They share one structure, which is why a single cast serves them all.
XUScriptObjectArray *asArray(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptObjectArray *>(object);
}

// Points into the current storage. Fetch it again after anything that can call reallocate, which
// may release that storage.
XUScriptUnsigned *cells(XUScriptObjectArray *a)
{
    return static_cast<XUScriptUnsigned *>(a->theArray);
}

// The same storage as cells(), seen as object pointers; meaningful for an ObjectArray only.
XUScriptObject **objects(XUScriptObjectArray *a)
{
    return static_cast<XUScriptObject **>(a->theArray);
}

/* An array with item storage (a ValueArray or ObjectArray); slots accept
 * nothing else. */
XUScriptObjectArray *storedArray(XUScriptObject *object)
{
    if (object == nullptr || instanceOf(object, &arrayClass) == FALSE)
        return nullptr;
    XUScriptObjectArray *a = asArray(object);
    // A plain Array has itemSize 0 and no storage, and a destroyed array has lost its storage, so
    // both are turned away here and the slots need no further check.
    return a->theArray != nullptr && a->itemSize == static_cast<int32_t>(kItemBytes) ? a : nullptr;
}

// Gives nullptr while the language package or its class table is not set, so a caller must be
// ready for a null class.
XUScriptClass *langClassOf(XUScriptContext *context, int index)
{
    auto *lang = static_cast<XUScriptPackage *>(context->scriptEngine.defaultPackageDefinition);
    return lang == nullptr || lang->classes == nullptr ? nullptr : lang->classes[index];
}

void setBoolean(cVal *result, bool value)
{
    // Clears all 8 bytes before the boolean is written, so no earlier content of the result
    // remains beside it.
    result->uintValue = 0;
    result->boolValue = value ? TRUE : FALSE;
}

/* ------------------------------------------------------------ storage */

XUScriptUnsigned grownCapacity(XUScriptUnsigned size)
{
    // Works on the low 32 bits of the size. Should that make the result fall to the count or
    // below, reallocate refuses it, so a cut-off size ends as XU_NOMEM and not as a shrunken
    // array.
    const uint32_t s = static_cast<uint32_t>(size);
    if (s <= 20)
        return 2 * static_cast<XUScriptUnsigned>(s);
    if (s <= 200)
        return static_cast<XUScriptUnsigned>(s + 0.2 * s);
    return static_cast<XUScriptUnsigned>(s) + 30;
}

/* The items the storage behind a capacity holds. The capacity a script
 * sees grows by 30 at a time past 200; storage that grew with it would be
 * copied every 30 appends, so that appends cost time in the square of the
 * count. Past 256 the storage rounds the capacity up to a quarter of its
 * power of two instead, and moves only when that changes. Every storage
 * is made through this, so the room behind any capacity is known from the
 * capacity alone. */
XUScriptUnsigned storageFor(XUScriptUnsigned capacity)
{
    constexpr XUScriptUnsigned kExact = 256;
    if (capacity <= kExact)
        return capacity;
    // The number of significant bits of the capacity. For 300 that is 9, so the step is 1 << 6 =
    // 64 and 300 rounds up to 320. Capacities 271 and 301 both give 320, so growing from one to
    // the other moves nothing; 331 gives 384.
    const int bits = 64 - __builtin_clzll(capacity);
    const XUScriptUnsigned step = XUScriptUnsigned{1} << (bits - 3);
    return (capacity + step - 1) & ~(step - 1);
}

// Half of what 64 bits can express in bytes. storageFor may round a capacity up, and the halving
// leaves room for that, so room * kItemBytes cannot overflow.
constexpr XUScriptUnsigned kLargestCapacity = (~XUScriptUnsigned{0}) / kItemBytes / 2;

/* New storage of capacity items holding the current ones; the array is
 * untouched when it cannot be made. When the storage already has room for
 * the capacity only the capacity changes. */
XUStatus reallocate(XUScriptObjectArray *a, XUScriptUnsigned capacity)
{
    // The new capacity must leave room for at least one more item. This also catches a capacity
    // that came out too small because grownCapacity cut the size to 32 bits.
    if (capacity <= a->count || capacity > kLargestCapacity)
        return XU_NOMEM;
    const XUScriptUnsigned room = storageFor(capacity);
    // The storage was made with storageFor(a->size) items, so an equal result means that the cells
    // are already there. The comparison is valid only as long as all storage is sized through
    // storageFor.
    if (a->theArray != nullptr && capacity > a->size && room == storageFor(a->size)) {
        a->size = capacity;
        return XU_OK;
    }
    XUPoolh pool = a->object.pool;
    void *storage = xumAlloc(pool, static_cast<XUMemSize>(room * kItemBytes), 0);
    if (storage == nullptr)
        return XU_NOMEM;
    // Only the used cells are copied, and the rest of the new storage stays uninitialised. That is
    // harmless because readers stop at the count.
    if (a->count > 0)
        std::memcpy(storage, a->theArray, static_cast<size_t>(a->count * kItemBytes));
    // The old storage goes after the copy and after the last step that can fail.
    xumRelease(pool, a->theArray);
    a->theArray = storage;
    a->size = capacity;
    return XU_OK;
}

// The capacity moves only when count and size are equal; on XU_OK there is room for one more cell.
XUStatus growIfFull(XUScriptObjectArray *a)
{
    return a->count == a->size ? reallocate(a, grownCapacity(a->size)) : XU_OK;
}

// With retain the array takes a reference of its own; without it the cell is a plain value, or a
// reference the caller hands over. Growth comes first, so a failure stores nothing and takes no
// reference.
XUStatus append(XUScriptObjectArray *a, XUScriptUnsigned cell, bool retain)
{
    XUStatus status = growIfFull(a);
    if (status != XU_OK)
        return status;
    cells(a)[a->count++] = cell;
    if (retain)
        retainObject(reinterpret_cast<XUScriptObject *>(cell));
    return XU_OK;
}

XUStatus insertCell(XUScriptObjectArray *a, XUScriptUnsigned cell, bool retain,
                    XUScriptUnsigned index)
{
    // An index equal to the count is allowed and appends. It is checked before growing, so a
    // refused index does not enlarge the array.
    if (index > a->count)
        return XU_ARGERROR;
    XUStatus status = growIfFull(a);
    if (status != XU_OK)
        return status;
    XUScriptUnsigned *c = cells(a);
    // Opens a gap by shifting the tail up one cell: with 3 items and index 1, two cells move. The
    // ranges overlap, so memcpy would not do.
    std::memmove(c + index + 1, c + index, static_cast<size_t>((a->count - index) * kItemBytes));
    c[index] = cell;
    if (retain)
        retainObject(reinterpret_cast<XUScriptObject *>(cell));
    ++a->count;
    return XU_OK;
}

// Inserts all items of another stored array in one go, in their order, and retains them when the
// target holds objects. An empty source succeeds and changes nothing.
XUStatus insertArray(XUScriptObjectArray *a, XUScriptObject *sourceObject, XUScriptUnsigned index)
{
    XUScriptObjectArray *source = storedArray(sourceObject);
    if (source == nullptr || index > a->count)
        return XU_ARGERROR;
    /* Values taken into an object array would be retained as objects. */
    if (a->isObjectArray == TRUE && source->isObjectArray != TRUE)
        return XU_ARGERROR;
    const XUScriptUnsigned n = source->count;
    if (n == 0)
        return XU_OK;
    /* Taken before the storage moves: the source may be the array itself. */
    std::vector<XUScriptUnsigned> items;
    // The copy may throw when memory runs out. gvNoThrow turns that into a status, and the target
    // has not been touched yet.
    XUStatus status = gvNoThrow([&] { items.assign(cells(source), cells(source) + n); });
    if (status != XU_OK)
        return status;
    // Makes new capacity even when the array has spare cells. Several items add their number to
    // the capacity (size 50 and 5 items give 55), a single one takes the usual growth step. Either
    // way count + n cells fit afterwards.
    status = reallocate(a, n == 1 ? grownCapacity(a->size) : a->size + n);
    if (status != XU_OK)
        return status;
    XUScriptUnsigned *c = cells(a);
    std::memmove(c + index + n, c + index, static_cast<size_t>((a->count - index) * kItemBytes));
    // Copied from the vector, not the source: when the array is inserted into itself, reallocate
    // may have released the cells the source pointed to, and the memmove has shifted them.
    std::memcpy(c + index, items.data(), static_cast<size_t>(n * kItemBytes));
    if (a->isObjectArray == TRUE)
        for (XUScriptUnsigned i = 0; i < n; ++i)
            retainObject(reinterpret_cast<XUScriptObject *>(items[i]));
    a->count += n;
    return XU_OK;
}

// Takes one cell out and closes the gap. Passing release says that the array held a reference on
// the item; it must be false for values, whose bits are no pointer.
XUStatus removeAt(XUScriptContext *context, XUScriptObjectArray *a, XUScriptUnsigned index,
                  bool release)
{
    if (index >= a->count)
        return XU_ARGERROR;
    XUScriptUnsigned *c = cells(a);
    XUScriptObject *removed = reinterpret_cast<XUScriptObject *>(c[index]);
    std::memmove(c + index, c + index + 1, static_cast<size_t>((a->count - index - 1) * kItemBytes));
    // The item is already out of the cells and the count when it is released, so a destructor that
    // looks at the array does not find the dying object.
    --a->count;
    if (release && removed != nullptr)
        releaseObject(context, removed);
    return XU_OK;
}

// Drops the array's reference on each item but leaves the count and the cells alone, so the caller
// has to discard both, as arrayDestroy does.
void releaseItems(XUScriptContext *context, XUScriptObjectArray *a)
{
    /* Items lie anywhere in the pool: each one's count is fetched ahead. */
    constexpr XUScriptUnsigned kAhead = 4;
    for (XUScriptUnsigned i = 0; i < a->count; ++i) {
        // Prefetching is a hint and changes no result. The bound keeps it from reading a cell past
        // the count.
        if (i + kAhead < a->count && objects(a)[i + kAhead] != nullptr)
            __builtin_prefetch(objects(a)[i + kAhead]);
        if (objects(a)[i] != nullptr)
            releaseObject(context, objects(a)[i]);
    }
}

/* ------------------------------------------------------------ Array */

XUStatus arrayCreate(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    XUScriptObjectArray *a = asArray(self);
    // Only records the capacity. A plain Array gets no cells; storedCreate allocates them
    // afterwards from this size.
    a->size = kDefaultCapacity;
    if (args != nullptr && numargs >= 1)
        a->size = args[0].uintValue == 0 ? kZeroCapacity : args[0].uintValue;
    a->count = 0;
    a->isObjectArray = FALSE;
    a->itemSize = 0;
    // Marks an array without storage. If a stored array's construction stops here, arrayDestroy
    // sees the null and has nothing to release.
    a->theArray = nullptr;
    return XU_OK;
}

XUStatus arrayCount(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    result->uintValue = asArray(self)->count;
    return XU_OK;
}

XUStatus arraySize(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    result->uintValue = asArray(self)->size;
    return XU_OK;
}

XUStatus arrayRemove(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                     cVal *)
{
    XUScriptObjectArray *a = asArray(self);
    if (args == nullptr || numargs < 1 || a->theArray == nullptr)
        return XU_ARGERROR;
    // Does not release the item, so it fits values. ObjectArray has a "remove" row of its own with
    // the same signature that does release.
    return removeAt(context, a, args[0].uintValue, false);
}

XUStatus arrayRemoveAll(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *)
{
    // The storage and the capacity are kept, so refilling needs no allocation. ObjectArray has its
    // own version, as the items there have to be released.
    asArray(self)->count = 0;
    return XU_OK;
}

// Serves all three classes, since the destructor row stands in Array's table alone. isObjectArray
// decides whether the items are released before their storage.
XUStatus arrayDestroy(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *)
{
    XUScriptObjectArray *a = asArray(self);
    if (a->theArray == nullptr)
        return XU_OK;
    if (a->isObjectArray)
        releaseItems(context, a);
    xumRelease(self->pool, a->theArray);
    // Makes a second call return at the check above, with nothing released twice.
    a->theArray = nullptr;
    a->count = 0;
    return XU_OK;
}

/* ValueArray and ObjectArray: Array's constructor, then 8-byte storage. */
template <bool isObjects>
XUStatus storedCreate(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                      cVal *)
{
    const bool sized = args != nullptr && numargs >= 1;
    // Array's constructor runs first because it sets the capacity and resets itemSize,
    // isObjectArray and theArray. Setting those before it would lose them.
    XUStatus status = constructSuperclass(context, self, sized ? u"(u)v" : u"()v",
                                          sized ? args : nullptr, sized ? 1 : 0);
    if (status != XU_OK)
        return status;
    XUScriptObjectArray *a = asArray(self);
    a->itemSize = static_cast<int32_t>(kItemBytes);
    a->isObjectArray = isObjects ? TRUE : FALSE;
    // Checked before the multiplication below, which could overflow for a huge capacity given by a
    // script. theArray is still null, so destruction has nothing to undo.
    if (a->size > kLargestCapacity)
        return XU_NOMEM;
    a->theArray =
        xumAlloc(self->pool, static_cast<XUMemSize>(storageFor(a->size) * kItemBytes), XU_MEM_ZERO);
    return a->theArray != nullptr ? XU_OK : XU_NOMEM;
}

/* ------------------------------------------------- shared item rows */

/* items "()" and "(start, end)": an autoreleased enumeration over a copy. */
template <bool isObjects>
XUStatus items(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
               cVal *result)
{
    // Cleared first, so each error return below leaves a null result.
    result->objectValue = nullptr;
    XUScriptObjectArray *a = asArray(self);
    XUScriptUnsigned start = 0;
    XUScriptUnsigned end = a->count;
    if (args != nullptr && numargs >= 2) {
        start = args[0].uintValue;
        end = args[1].uintValue;
        // The end may equal the count but the start may not. With 5 items (1, 5) is accepted and
        // (5, 5) refused. On an empty array even (0, 0) is refused, while the form without
        // arguments passes 0 and 0 on.
        if (start >= a->count || end > a->count || end < start)
            return XU_ARGERROR;
    }
    // The enumeration takes 32-bit bounds. Checking the end is enough, because the start is not
    // above it.
    if (end > UINT32_MAX)
        return XU_NOMEM;
    XUScriptObject *e = collectionsNewEnumeration(context, a->theArray, static_cast<uint32_t>(start),
                                                  static_cast<uint32_t>(end),
                                                  isObjects ? TRUE : FALSE);
    if (e == nullptr)
        return XU_NOMEM;
    // The new enumeration's reference goes to the autorelease list, so the script receives it
    // without having to release it.
    autorelObject(context, e);
    result->objectValue = e;
    return XU_OK;
}

// Serves all five value types: whatever the signature says, the 8 bytes are stored as they are,
// and the type is up to the method that reads them.
XUStatus valueAdd(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    return append(asArray(self), args[0].uintValue, false);
}

// The index is the first argument and the value the second, the other way round from insert. The
// old cell is overwritten without a release, so this is for values only.
XUStatus valueReplace(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    XUScriptObjectArray *a = asArray(self);
    if (args == nullptr || numargs < 2 || args[0].uintValue >= a->count)
        return XU_ARGERROR;
    cells(a)[args[0].uintValue] = args[1].uintValue;
    return XU_OK;
}

/* How a typed value is compared with a stored cell. */
enum class Compare { Char, Bool, Bits, Double };

// Char and Bool look at the low 16 and 8 bits, because the rest of a cell may hold leftovers: as
// Char, the cells 0x10041 and 0x41 are equal, as Bits they are not.
bool sameValue(Compare how, XUScriptUnsigned cell, cVal value)
{
    switch (how) {
    case Compare::Char:
        return static_cast<uint16_t>(cell) == static_cast<uint16_t>(value.uintValue);
    case Compare::Bool:
        return static_cast<uint8_t>(cell) == static_cast<uint8_t>(value.uintValue);
    case Compare::Bits:
        return cell == value.uintValue;
    case Compare::Double: {
        double stored;
        // Takes the cell's bits as a double. Converting the integer would give its numeric value
        // instead.
        std::memcpy(&stored, &cell, sizeof stored);
        return stored == value.doubleValue; /* NaN equals nothing; -0.0 == 0.0 */
    }
    }
    return false;
}

// Linear search for the first match. A value that is not there gives the count, which is no valid
// index; valueContains and valueIndexOf both rely on that.
XUScriptUnsigned findValue(XUScriptObjectArray *a, Compare how, cVal value)
{
    XUScriptUnsigned i = 0;
    while (i < a->count && !sameValue(how, cells(a)[i], value))
        ++i;
    return i;
}

template <Compare how>
XUStatus valueContains(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs,
                       cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptObjectArray *a = asArray(self);
    setBoolean(result, findValue(a, how, args[0]) < a->count);
    return XU_OK;
}

// Not finding the value is no error: in an array of 3 items the result is 3, so a script compares
// it with count().
template <Compare how>
XUStatus valueIndexOf(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs,
                      cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    result->uintValue = findValue(asArray(self), how, args[0]);
    return XU_OK;
}

// Returns the raw cell for every item type, and for ObjectArray's objectAtIndex too. An object
// comes back without a new reference: it is the array's, and a caller that keeps it has to retain
// it.
XUStatus itemAtIndex(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs,
                     cVal *result)
{
    XUScriptObjectArray *a = asArray(self);
    if (args == nullptr || numargs < 1 || args[0].uintValue >= a->count) {
        result->uintValue = 0;
        return XU_ARGERROR;
    }
    result->uintValue = cells(a)[args[0].uintValue];
    return XU_OK;
}

/* insert (value, index) and (object, index). */
template <bool retain>
XUStatus insertItem(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    // The value comes first and the index second. The template argument says whether the value is
    // an object to retain.
    return insertCell(asArray(self), args[0].uintValue, retain, args[1].uintValue);
}

/* insert (array, index). */
XUStatus insertItems(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    return insertArray(asArray(self), args[0].objectValue, args[1].uintValue);
}

/* ------------------------------------------------------ ObjectArray */

XUStatus objectAdd(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    // The pointer is read through uintValue, as the cells are plain 64-bit values; append takes
    // the array's reference.
    return append(asArray(self), args[0].uintValue, true);
}

/* add of a u, i, d or b value: appended as a Number or Boolean. */
template <char letter>
XUStatus objectAddValue(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                        cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    // The new object comes with a reference of ours. append takes another for the array and ours
    // is dropped below, so the array's is the one that remains. If append fails, the same release
    // disposes of the object.
    XUScriptObject *boxed = newValueObject(context, letter, args[0], FALSE, &status);
    if (boxed == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    status = append(asArray(self), reinterpret_cast<XUScriptUnsigned>(boxed), true);
    releaseObject(context, boxed);
    return status;
}

XUStatus objectAddItems(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptObjectArray *a = asArray(self);
    XUScriptObjectArray *other = storedArray(args[0].objectValue);
    if (other == nullptr || other->isObjectArray != TRUE)
        return XU_ARGERROR;
    /* Counted before copying: adding an array to itself copies it once. */
    const XUScriptUnsigned n = other->count;
    // Grows once for the whole batch with 20 cells to spare: 45 items plus 10 in a capacity of 50
    // give 75. A batch that just fits does not grow.
    if (a->count + n > a->size) {
        XUStatus status = reallocate(a, a->count + n + 20);
        if (status != XU_OK)
            return status;
    }
    // Fetched after the growth, because other may be this same array and its old storage released
    // by now. Then the n cells read end where the written ones begin.
    XUScriptUnsigned *source = cells(other);
    for (XUScriptUnsigned i = 0; i < n; ++i) {
        cells(a)[a->count + i] = source[i];
        retainObject(reinterpret_cast<XUScriptObject *>(source[i]));
    }
    a->count += n;
    return XU_OK;
}

XUStatus objectReplace(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                       cVal *)
{
    XUScriptObjectArray *a = asArray(self);
    if (args == nullptr || numargs < 2 || args[0].uintValue >= a->count)
        return XU_ARGERROR;
    XUScriptObject *&slot = objects(a)[args[0].uintValue];
    XUScriptObject *old = slot;
    // Retained before the old item is released. When an item is replaced by itself and the array
    // holds its last reference, the other order would destroy it.
    retainObject(args[1].objectValue);
    slot = args[1].objectValue;
    // Released after the slot has its new content, so a destructor that runs here finds the array
    // complete.
    if (old != nullptr)
        releaseObject(context, old);
    return XU_OK;
}

// Compares pointers, not contents: two strings with equal text are different items. Gives the
// count when the object is not there.
XUScriptUnsigned findObject(XUScriptObjectArray *a, XUScriptObject *object)
{
    XUScriptUnsigned i = 0;
    while (i < a->count && objects(a)[i] != object)
        ++i;
    return i;
}

XUStatus objectContains(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs,
                        cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptObjectArray *a = asArray(self);
    setBoolean(result, findObject(a, args[0].objectValue) < a->count);
    return XU_OK;
}

XUStatus objectIndexOf(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs,
                       cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    result->uintValue = findObject(asArray(self), args[0].objectValue);
    return XU_OK;
}

// The row that takes the place of Array's "remove" by index: it also drops the array's reference.
// An index at or past the count is an error.
XUStatus objectRemoveAt(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                        cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    return removeAt(context, asArray(self), args[0].uintValue, true);
}

XUStatus objectRemove(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                      cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptObjectArray *a = asArray(self);
    XUScriptUnsigned index = findObject(a, args[0].objectValue);
    // Removes the first occurrence only. An object that is not in the array is no error, unlike a
    // bad index in objectRemoveAt.
    return index < a->count ? removeAt(context, a, index, true) : XU_OK;
}

XUStatus objectRemoveAll(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *)
{
    XUScriptObjectArray *a = asArray(self);
    /* Counted off first: a destructor that looks at the array finds it
     * empty rather than holding released items. */
    const XUScriptUnsigned n = a->count;
    a->count = 0;
    for (XUScriptUnsigned i = 0; i < n; ++i)
        if (objects(a)[i] != nullptr)
            releaseObject(context, objects(a)[i]);
    return XU_OK;
}

// The item is returned without a new reference. An empty array gives XU_ARGERROR and a null
// result, which tells it from a first item that is null.
XUStatus objectFirst(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUScriptObjectArray *a = asArray(self);
    result->objectValue = nullptr;
    if (a->count == 0)
        return XU_ARGERROR;
    result->objectValue = objects(a)[0];
    return XU_OK;
}

XUStatus objectLast(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUScriptObjectArray *a = asArray(self);
    result->objectValue = nullptr;
    // Without this check count - 1 would wrap to the largest 64-bit number and read far outside
    // the storage.
    if (a->count == 0)
        return XU_ARGERROR;
    result->objectValue = objects(a)[a->count - 1];
    return XU_OK;
}

/* ---------------------------------------------------------- join */

XUStatus appendText(XUString *target, XUString *text)
{
    // An empty text is left out, so the concatenation is called only when there is something to
    // add.
    return text->len > 0 ? target->extHandle->stringConcat(target, text) : XU_OK;
}

// Valid for String objects only, as the cast is unchecked. The result points into the object and
// lives as long as it does.
XUString *stringText(XUScriptObject *string)
{
    return &reinterpret_cast<XUScriptString *>(string)->string;
}

XUStatus joinItems(XUScriptContext *context, XUScriptObjectArray *a, XUScriptObject *separator,
                   XUScriptObject *result)
{
    XUScriptClass *stringClass = langClassOf(context, XUSC_CLASS_STRING);
    for (XUScriptUnsigned i = 0; i < a->count; ++i) {
        XUStatus status = XU_OK;
        // Comes before the null check on the item, so a null still takes its place between
        // separators: a, null, b joined with "," gives "a,,b".
        if (i > 0 && separator != nullptr)
            status = appendText(stringText(result), stringText(separator));
        if (status != XU_OK)
            return status;
        XUScriptObject *item = objects(a)[i];
        if (item == nullptr)
            continue;
        XUScriptObject *text = item;
        // Compares the exact class, so an object of any other class, a subclass of String
        // included, is turned into text by its own toString. A null answer from toString adds
        // nothing.
        if (item->classDefinition != stringClass) {
            cVal r{};
            status = findAndCall(context, u"toString", u"()lxuscript.lang.String;", nullptr, item,
                                 nullptr, 0, &r);
            if (status != XU_OK)
                return status;
            text = r.objectValue;
        }
        if (text != nullptr)
            status = appendText(stringText(result), stringText(text));
        if (status != XU_OK)
            return status;
    }
    return XU_OK;
}

XUStatus objectJoin(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                    cVal *result)
{
    result->objectValue = nullptr;
    XUScriptObject *separator = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    // A separator of another class has to be refused here, because stringText casts it without a
    // check. No separator at all is allowed and joins the items directly.
    if (separator != nullptr && instanceOf(separator, langClassOf(context, XUSC_CLASS_STRING)) == FALSE)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObject *joined = stringWithLength(context, 0, &status);
    if (joined == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    /* The toString results go with this list, not the caller's. */
    XUScriptObject *list = newAutorelease(context, &status);
    if (list == nullptr) {
        releaseObject(context, joined);
        return status != XU_OK ? status : XU_NOMEM;
    }
    status = joinItems(context, asArray(self), separator, joined);
    // Released on success and failure alike, and not before joinItems is done, as the texts from
    // toString are in use until then.
    releaseObject(context, list);
    if (status != XU_OK) {
        releaseObject(context, joined);
        return status;
    }
    // Done after the inner list is gone; put on that list, the joined string would have been
    // released with it.
    autorelObject(context, joined);
    result->objectValue = joined;
    return XU_OK;
}

/* ---------------------------------------------------------- sort */

/* The comparison of the sort in progress: the base library's sort takes a
 * plain comparison function, so its state lives here, one per thread, and
 * is saved around a sort that a collate call starts. */
struct SortState {
    // Borrowed pointers, valid for the one gvSort call in sortItems. The status keeps the first
    // failure of collate and is read once the sort is over.
    XUScriptContext *context;
    XUScriptFunction *collate;
    XUScriptObject *comparator;
    XUStatus status;
};
// Null outside a sort. It points at a SortState on the stack of sortItems, so it must be set back
// before that block ends.
thread_local SortState *gSort = nullptr;

int compareItems(const void *a, const void *b)
{
    SortState *s = gSort;
    /* After a failed collate nothing more is called; the sort only moves
     * items, so each stays in the array exactly once. */
    if (s == nullptr || s->status != XU_OK)
        return 0;
    cVal args[2];
    // The sort passes the addresses of two cells, so one dereference gives the objects.
    args[0].objectValue = *static_cast<XUScriptObject *const *>(a);
    args[1].objectValue = *static_cast<XUScriptObject *const *>(b);
    cVal r{};
    s->status = invokeMethod(s->collate, s->context, s->comparator, args, 2, &r);
    if (s->status != XU_OK)
        return 0;
    // Only the sign counts: a collate result of -7 becomes -1. Plain comparisons avoid losing bits
    // in a conversion to int.
    return r.intValue > 0 ? 1 : (r.intValue < 0 ? -1 : 0);
}

// Sorts the cells in place and leaves the reference counts alone, since items only change
// position. When collate fails its status is returned, and the items may be left in a partly
// changed order.
XUStatus sortItems(XUScriptContext *context, XUScriptObjectArray *a, XUScriptObject *comparator)
{
    // An empty array returns before a collator is made or looked at, so it succeeds with any
    // comparator.
    if (a->count == 0)
        return XU_OK;
    XUStatus status = XU_OK;
    XUScriptObject *made = nullptr;
    // Without a comparator a Collator is made for this one sort. made keeps it apart from a
    // comparator passed in, which is the caller's and is not released here.
    if (comparator == nullptr) {
        made = newObject(context, langClassOf(context, XUSC_CLASS_COLLATOR), nullptr, 0, u"()v",
                         FALSE, &status);
        if (made == nullptr)
            return status != XU_OK ? status : XU_NOMEM;
        comparator = made;
    }
    XUStringHandle strings = context->xustring;
    XUString name;
    XUString signature;
    static const XUChar kCollate[] = u"collate";
    static const XUChar kCollateSignature[] =
        u"(lxuscript.lang.Object;lxuscript.lang.Object;)i";
    strings->stringInitStatic(strings, &name, nullptr, kCollate,
                              static_cast<XUStrSize>(sizeof kCollate / sizeof(XUChar) - 1));
    strings->stringInitStatic(strings, &signature, nullptr, kCollateSignature,
                              static_cast<XUStrSize>(sizeof kCollateSignature / sizeof(XUChar) - 1));
    // Looked up once, not at each comparison. A comparator without a collate of this exact
    // signature gives XU_ARGERROR and leaves the array unsorted.
    XUScriptFunction *collate = findMethod(comparator, nullptr, &name, &signature);
    if (collate == nullptr) {
        status = XU_ARGERROR;
    } else {
        SortState state{context, collate, comparator, XU_OK};
        // A collate written in script may itself sort an array. The outer state is put back
        // afterwards, so that sort carries on with its own comparator.
        SortState *saved = gSort;
        gSort = &state;
        gvSort(a->theArray, static_cast<size_t>(a->count), kItemBytes, compareItems);
        gSort = saved;
        status = state.status;
    }
    if (made != nullptr)
        releaseObject(context, made);
    return status;
}

XUScriptObject *comparatorArgument(cVal *args, int numargs)
{
    return args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
}

XUStatus objectSort(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                    cVal *)
{
    return sortItems(context, asArray(self), comparatorArgument(args, numargs));
}

XUStatus objectSortedCopy(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                          cVal *result)
{
    result->objectValue = nullptr;
    XUScriptObjectArray *a = asArray(self);
    XUStatus status = XU_OK;
    // A count of 0 is fine: the constructor turns it into a capacity of 10.
    XUScriptObject *copy = collectionsNewObjArray(context, a->count, &status);
    if (copy == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    XUScriptObjectArray *c = asArray(copy);
    for (XUScriptUnsigned i = 0; i < a->count && status == XU_OK; ++i)
        status = append(c, cells(a)[i], true);
    if (status != XU_OK) {
        releaseObject(context, copy);
        return status;
    }
    // Sorts the copy, so the original keeps its order. The copy is put on the autorelease list and
    // into the result whatever the sort's outcome, which the status reports.
    status = sortItems(context, c, comparatorArgument(args, numargs));
    autorelObject(context, copy);
    result->objectValue = copy;
    return status;
}

/* ---------------------------------------------------------- records */

XUScriptFunction gArrayMethods[] = {
    {XUScriptDestructorName, u"()v", arrayDestroy},
    {u"count", u"()u", arrayCount},
    {u"size", u"()u", arraySize},
    {u"remove", u"(u)v", arrayRemove},
    {u"removeAll", u"()v", arrayRemoveAll},
};

// Both forms lead to one function, which tells them apart by the number of arguments.
XUScriptFunction gArrayConstructors[] = {
    {XUScriptConstructorName, u"()v", arrayCreate},
    {XUScriptConstructorName, u"(u)v", arrayCreate},
};

XUScriptFunction gValueArrayConstructors[] = {
    {XUScriptConstructorName, u"()v", storedCreate<false>},
    {XUScriptConstructorName, u"(u)v", storedCreate<false>},
};

XUScriptFunction gObjectArrayConstructors[] = {
    {XUScriptConstructorName, u"()v", storedCreate<true>},
    {XUScriptConstructorName, u"(u)v", storedCreate<true>},
};

// In a signature the letters in parentheses are the arguments and the last part is the result: c,
// i, d, b and u are the value types, v is nothing. Adding, replacing and reading share one
// function for all five, as cells are raw; searching differs, because equality depends on the
// type. i and u both compare all bits.
XUScriptFunction gValueArrayMethods[] = {
    {u"items", u"()lxuscript.lang.ValueEnumeration;", items<false>},
    {u"items", u"(uu)lxuscript.lang.ValueEnumeration;", items<false>},
    {u"add", u"(c)v", valueAdd},
    {u"add", u"(i)v", valueAdd},
    {u"add", u"(d)v", valueAdd},
    {u"add", u"(b)v", valueAdd},
    {u"add", u"(u)v", valueAdd},
    {u"replace", u"(uc)v", valueReplace},
    {u"replace", u"(ui)v", valueReplace},
    {u"replace", u"(ud)v", valueReplace},
    {u"replace", u"(ub)v", valueReplace},
    {u"replace", u"(uu)v", valueReplace},
    {u"contains", u"(c)b", valueContains<Compare::Char>},
    {u"contains", u"(i)b", valueContains<Compare::Bits>},
    {u"contains", u"(d)b", valueContains<Compare::Double>},
    {u"contains", u"(b)b", valueContains<Compare::Bool>},
    {u"contains", u"(u)b", valueContains<Compare::Bits>},
    {u"indexOf", u"(c)u", valueIndexOf<Compare::Char>},
    {u"indexOf", u"(i)u", valueIndexOf<Compare::Bits>},
    {u"indexOf", u"(d)u", valueIndexOf<Compare::Double>},
    {u"indexOf", u"(b)u", valueIndexOf<Compare::Bool>},
    {u"indexOf", u"(u)u", valueIndexOf<Compare::Bits>},
    {u"valueAtIndex", u"(u)c", itemAtIndex},
    {u"valueAtIndex", u"(u)i", itemAtIndex},
    {u"valueAtIndex", u"(u)d", itemAtIndex},
    {u"valueAtIndex", u"(u)b", itemAtIndex},
    {u"valueAtIndex", u"(u)u", itemAtIndex},
    {u"insert", u"(cu)v", insertItem<false>},
    {u"insert", u"(iu)v", insertItem<false>},
    {u"insert", u"(du)v", insertItem<false>},
    {u"insert", u"(bu)v", insertItem<false>},
    {u"insert", u"(uu)v", insertItem<false>},
    {u"insert", u"(lxuscript.lang.ValueArray;u)v", insertItems},
};

// Rows of the same name are told apart by the whole signature, result included: "sort" returning v
// works in place, "sort" returning an ObjectArray gives a sorted copy. Every method of Array that
// drops items needs a row here that releases them, which is why "remove" and "removeAll" appear
// again.
XUScriptFunction gObjectArrayMethods[] = {
    {u"items", u"()lxuscript.lang.Enumeration;", items<true>},
    {u"items", u"()lxuscript.lang.ObjectEnumeration;", items<true>},
    {u"items", u"(uu)lxuscript.lang.Enumeration;", items<true>},
    {u"items", u"(uu)lxuscript.lang.ObjectEnumeration;", items<true>},
    {u"add", u"(lxuscript.lang.Object;)v", objectAdd},
    {u"add", u"(lxuscript.lang.String;)v", objectAdd},
    {u"add", u"(u)v", objectAddValue<C_UINTEGER>},
    {u"add", u"(i)v", objectAddValue<C_INTEGER>},
    {u"add", u"(d)v", objectAddValue<C_DOUBLE>},
    {u"add", u"(b)v", objectAddValue<C_BOOLEAN>},
    {u"addItems", u"(lxuscript.lang.ObjectArray;)v", objectAddItems},
    {u"replace", u"(ulxuscript.lang.Object;)v", objectReplace},
    {u"contains", u"(lxuscript.lang.Object;)b", objectContains},
    {u"indexOf", u"(lxuscript.lang.Object;)u", objectIndexOf},
    {u"remove", u"(u)v", objectRemoveAt},
    {u"remove", u"(lxuscript.lang.Object;)v", objectRemove},
    {u"removeAll", u"()v", objectRemoveAll},
    {u"objectAtIndex", u"(u)lxuscript.lang.Object;", itemAtIndex},
    {u"firstObject", u"()lxuscript.lang.Object;", objectFirst},
    {u"lastObject", u"()lxuscript.lang.Object;", objectLast},
    {u"insert", u"(lxuscript.lang.Object;u)v", insertItem<true>},
    {u"insert", u"(lxuscript.lang.ObjectArray;u)v", insertItems},
    {u"join", u"(lxuscript.lang.String;)lxuscript.lang.String;", objectJoin},
    {u"sort", u"()v", objectSort},
    {u"sort", u"(lxuscript.lang.Collator;)v", objectSort},
    {u"sort", u"()lxuscript.lang.ObjectArray;", objectSortedCopy},
    {u"sort", u"(lxuscript.lang.Collator;)lxuscript.lang.ObjectArray;", objectSortedCopy},
};

// Describes the structure's fields for all three classes; the row of nulls ends the list.
XUScriptClassNativeMember gMembers[] = {
    {u"XUScriptUnsigned", u"size", C_UINTEGER, nullptr},
    {u"XUScriptUnsigned", u"count", C_UINTEGER, nullptr},
    {u"XUBoolean", u"isObjectArray", C_BOOLEAN, nullptr},
    {u"int", u"itemSize", C_NATIVE, nullptr},
    {u"void *", u"theArray", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The classes differ in name, parent and tables only. Size and members are filled in here because
// all of them use the same structure, which is also what makes the cast in asArray valid.
constexpr XUScriptClass arrayRecord(const XUChar *name, XUScriptClass *superClass,
                                    XUScriptFunction *methods, int32_t methodCount,
                                    XUScriptFunction *constructors, int32_t constructorCount,
                                    const XUChar *structureName)
{
    return XUScriptClass{name,         superClass,       nullptr, 0, methods, methodCount,
                         constructors, constructorCount, nullptr, 0, kArraySize, structureName,
                         gMembers};
}

} // namespace

XUScriptClass arrayClass =
    arrayRecord(u"Array", nullptr, gArrayMethods, XUSC_ROW_COUNT(gArrayMethods),
                gArrayConstructors, XUSC_ROW_COUNT(gArrayConstructors), u"XUScriptArray");
// Has Array as its parent, which supplies count, size, remove, removeAll and the destructor.
XUScriptClass valueArrayClass =
    arrayRecord(u"ValueArray", &arrayClass, gValueArrayMethods, XUSC_ROW_COUNT(gValueArrayMethods),
                gValueArrayConstructors, XUSC_ROW_COUNT(gValueArrayConstructors),
                u"XUScriptValueArray");
XUScriptClass objectArrayClass =
    arrayRecord(u"ObjectArray", &arrayClass, gObjectArrayMethods,
                XUSC_ROW_COUNT(gObjectArrayMethods), gObjectArrayConstructors,
                XUSC_ROW_COUNT(gObjectArrayConstructors), u"XUScriptObjectArray");

/* ------------------------------------------------------ runtime slots */

namespace {

// Makes the array through its "(u)v" constructor, so native callers get the same capacity rules as
// scripts, 0 becoming 10. The status may be null. A null result comes with a status other than
// XU_OK, even if newObject gave no reason. The caller owns the reference returned.
XUScriptObject *newStoredArray(XUScriptContext *context, XUScriptClass *theClass,
                               XUScriptUnsigned capacity, XUStatus *status)
{
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    if (context == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    cVal arg{};
    arg.uintValue = capacity;
    *status = XU_OK;
    XUScriptObject *made = newObject(context, theClass, &arg, 1, u"(u)v", FALSE, status);
    if (made == nullptr && *status == XU_OK)
        *status = XU_NOMEM;
    return made;
}

} // namespace

// Uses the low 32 bits of the capacity. This is a starting size and no limit, as append grows the
// array when needed.
extern "C" XUScriptObject *collectionsNewObjArray(XUScriptContext *context,
                                                  XUScriptUnsigned capacity, XUStatus *status)
{
    return newStoredArray(context, &objectArrayClass, static_cast<uint32_t>(capacity), status);
}

extern "C" XUScriptObject *collectionsNewValueArray(XUScriptContext *context, uint32_t capacity,
                                                    XUStatus *status)
{
    return newStoredArray(context, &valueArrayClass, capacity, status);
}

// The array takes its own reference and the caller keeps the one it has.
extern "C" XUStatus collectionsArrayAddObj(XUScriptContext *, XUScriptObject *array,
                                           XUScriptObject *object)
{
    XUScriptObjectArray *a = storedArray(array);
    return a == nullptr ? XU_ARGERROR : append(a, reinterpret_cast<XUScriptUnsigned>(object), true);
}

// Hands the caller's reference to the array, so nothing is retained. On failure the reference was
// not taken and the caller still has to release it.
XUStatus collectionsArrayAdoptObj(XUScriptObject *array, XUScriptObject *object)
{
    XUScriptObjectArray *a = storedArray(array);
    return a == nullptr || !a->isObjectArray
               ? XU_ARGERROR
               : append(a, reinterpret_cast<XUScriptUnsigned>(object), false);
}

extern "C" XUStatus collectionsArrayAddValue(XUScriptContext *, XUScriptObject *array, cVal value)
{
    XUScriptObjectArray *a = storedArray(array);
    return a == nullptr ? XU_ARGERROR : append(a, value.uintValue, false);
}

// For arrays of objects: the removed item is released, and may be destroyed if the array held its
// last reference.
extern "C" XUStatus collectionsArrayRemoveObj(XUScriptContext *context, XUScriptObject *array,
                                              uint32_t index)
{
    XUScriptObjectArray *a = storedArray(array);
    return a == nullptr ? XU_ARGERROR : removeAt(context, a, index, true);
}

// For arrays of values: the removed cell is dropped without being treated as an object.
extern "C" XUStatus collectionsArrayRemoveValue(XUScriptContext *context, XUScriptObject *array,
                                                uint32_t index)
{
    XUScriptObjectArray *a = storedArray(array);
    return a == nullptr ? XU_ARGERROR : removeAt(context, a, index, false);
}

// The caller says through retain whether the item is an object to hold. Exactly 1 counts as yes;
// any other value stores the bare cell.
extern "C" XUStatus collectionsArrayInsertItem(XUScriptContext *, XUScriptObject *array, cVal item,
                                               XUBoolean retain, uint32_t index)
{
    XUScriptObjectArray *a = storedArray(array);
    return a == nullptr ? XU_ARGERROR : insertCell(a, item.uintValue, retain == 1, index);
}

// The unnamed flag has no effect: insertArray retains the items whenever the target is an object
// array.
extern "C" XUStatus collectionsArrayInsertArray(XUScriptContext *, XUScriptObject *array,
                                                XUScriptObject *source, XUBoolean, uint32_t index)
{
    XUScriptObjectArray *a = storedArray(array);
    return a == nullptr ? XU_ARGERROR : insertArray(a, source, index);
}

// Retains the object once it is stored. An index equal to the count appends, a larger one is
// refused.
extern "C" XUStatus collectionsArrayInsertObj(XUScriptContext *, XUScriptObject *array,
                                              XUScriptObject *object, uint32_t index)
{
    XUScriptObjectArray *a = storedArray(array);
    return a == nullptr ? XU_ARGERROR
                        : insertCell(a, reinterpret_cast<XUScriptUnsigned>(object), true, index);
}
