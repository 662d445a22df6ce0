/*
 * collections_arrays_test.cc - ValueArray and ObjectArray: capacity growth,
 * typed searches, index checks, inserts, the references an ObjectArray
 * holds, join, sort with a comparator, and the runtime slots.
 */
#include "classes_fixture.h"

#include "../classes/collections/collections.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace classtest;

/* A comparator for the sort tests: a Collator subclass (its instance size
 * is Collator's, set before use) whose "collate"
 * orders Numbers by their integer value and counts its calls; a Number of
 * value 1000 makes the call fail. */
int gCollateCalls = 0;

// Casts its arguments to Numbers without looking at their class or at NULL, so it may only sort
// arrays filled with boxed integers, as numbersOf does below.
XUStatus collateNumbers(XUScriptContext *, XUScriptObject *, cVal *args, int numargs,
                        cVal *result)
{
    if (numargs != 2)
        return XU_ARGERROR;
    // Counted before the check for 1000, so a comparison that fails is counted too.
    ++gCollateCalls;
    auto *a = reinterpret_cast<XUScriptNumber *>(args[0].objectValue);
    auto *b = reinterpret_cast<XUScriptNumber *>(args[1].objectValue);
    if (a->value.intValue == 1000 || b->value.intValue == 1000)
        return XU_NOTFOUND;
    // Only the sign matters: 3 against 1 gives 2, so 3 sorts later. The subtraction cannot
    // overflow with the small values used here.
    result->intValue = a->value.intValue - b->value.intValue;
    return XU_OK;
}

// The name and signature match Collator's own Object overload, so this row takes its place for
// objects of the subclass.
XUScriptFunction gCollateRows[] = {
    {u"collate", u"(lxuscript.lang.Object;lxuscript.lang.Object;)i", collateNumbers},
};

// The instance size here is too small for Collator's field, and the inherited constructor refuses
// such a class. SortWithAComparator raises it before making the first object.
XUScriptClass gNumberCollator = {u"NumberCollator", &collatorClass, nullptr, 0, gCollateRows, 1,
                                 nullptr, 0, nullptr, 0,
                                 static_cast<int32_t>(sizeof(XUScriptObject)), nullptr, nullptr};

class ArraysTest : public ClassesTest {
protected:
    // Makes an autoreleased object, so a test must not release it. The signature has to agree with
    // args in number and types, since it selects the constructor.
    XUScriptObject *make(XUScriptClass *theClass, const char16_t *signature,
                         std::vector<cVal> args = {})
    {
        XUStatus status = XU_OK;
        XUScriptObject *a =
            newObject(context, theClass, args.empty() ? nullptr : args.data(),
                      static_cast<int>(args.size()), signature, TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return a;
    }
    // Fills a ValueArray through the script's add; built with ()v, it starts with a capacity of
    // 50, which the size checks below rely on.
    XUScriptObject *values(std::vector<XUScriptInteger> items = {})
    {
        XUScriptObject *a = make(&valueArrayClass, u"()v");
        for (XUScriptInteger v : items)
            EXPECT_EQ(call(a, u"add", u"(i)v", {I(v)}), XU_OK);
        return a;
    }
    // Each add takes a reference to its item, which the reference counts below include. NULL items
    // are allowed and occupy a cell.
    XUScriptObject *objectsOf(std::vector<XUScriptObject *> items = {})
    {
        XUScriptObject *a = make(&objectArrayClass, u"()v");
        for (XUScriptObject *o : items)
            EXPECT_EQ(call(a, u"add", u"(lxuscript.lang.Object;)v", {O(o)}), XU_OK);
        return a;
    }
    // Views a ValueArray, an ObjectArray or a plain Array through one record, which works because
    // only the fields they share are read: size, count, itemSize, isObjectArray and theArray.
    static XUScriptObjectArray *arr(XUScriptObject *a)
    {
        return reinterpret_cast<XUScriptObjectArray *>(a);
    }
    // Copies the first count cells as signed 8-byte integers, whatever type was stored; a double
    // would come out as its bit pattern.
    static std::vector<XUScriptInteger> ints(XUScriptObject *a)
    {
        auto *cells = static_cast<XUScriptInteger *>(arr(a)->theArray);
        return std::vector<XUScriptInteger>(cells, cells + arr(a)->count);
    }
    // The pointers are copied without a reference, so they stay valid only while the array or
    // another owner holds the items.
    static std::vector<XUScriptObject *> items(XUScriptObject *a)
    {
        auto *cells = static_cast<XUScriptObject **>(arr(a)->theArray);
        return std::vector<XUScriptObject *>(cells, cells + arr(a)->count);
    }
    /* The integer values of an ObjectArray of Numbers. */
    std::vector<XUScriptInteger> numbers(XUScriptObject *a)
    {
        std::vector<XUScriptInteger> out;
        for (XUScriptObject *o : items(a))
            out.push_back(number(o)->value.intValue);
        return out;
    }
    static int64_t refs(XUScriptObject *o) { return o->retainCount; }
};

TEST_F(ArraysTest, ConstructorsAndGrowth)
{
    // size is the capacity and appends becomes the count; with sized false the ()v constructor is
    // used and capacity is ignored. A row with one append more than its capacity grows the array
    // exactly once, while 5 appends to a capacity of 5 leave it full and unchanged.
    struct Case {
        const char *what;
        XUScriptClass *theClass;
        bool sized;
        XUScriptUnsigned capacity;
        int appends;
        XUScriptUnsigned size;
    } cases[] = {
        {"value array, default capacity", &valueArrayClass, false, 0, 0, 50},
        {"object array, capacity 0 is 10", &objectArrayClass, true, 0, 0, 10},
        {"51 appends to 50", &valueArrayClass, false, 0, 51, 60},
        {"10 doubles", &valueArrayClass, true, 10, 11, 20},
        {"20 doubles", &objectArrayClass, true, 20, 21, 40},
        {"21 grows by a fifth", &valueArrayClass, true, 21, 22, 25},
        {"24 truncates", &valueArrayClass, true, 24, 25, 28},
        {"200 gives 240", &valueArrayClass, true, 200, 201, 240},
        {"201 gives 231", &objectArrayClass, true, 201, 202, 231},
        {"a full array only grows when full", &valueArrayClass, true, 5, 5, 5},
    };
    for (const Case &c : cases) {
        XUScriptObject *a = c.sized ? make(c.theClass, u"(u)v", {U(c.capacity)})
                                    : make(c.theClass, u"()v");
        ASSERT_NE(a, nullptr) << c.what;
        const bool objects = c.theClass == &objectArrayClass;
        EXPECT_EQ(arr(a)->isObjectArray, objects ? TRUE : FALSE) << c.what;
        // Both kinds use 8-byte cells: a value of any type or an object pointer.
        EXPECT_EQ(arr(a)->itemSize, 8) << c.what;
        for (int i = 0; i < c.appends; ++i)
            ASSERT_EQ(call(a, u"add", u"(i)v", {I(i)}), XU_OK) << c.what;
        cVal r{};
        EXPECT_EQ(call(a, u"size", u"()u", {}, &r), XU_OK);
        EXPECT_EQ(r.uintValue, c.size) << c.what;
        EXPECT_EQ(call(a, u"count", u"()u", {}, &r), XU_OK);
        EXPECT_EQ(r.uintValue, static_cast<XUScriptUnsigned>(c.appends)) << c.what;
    }
    /* A plain Array has a capacity and no storage. */
    XUScriptObject *plain = make(&arrayClass, u"(u)v", {U(7)});
    EXPECT_EQ(arr(plain)->size, 7u);
    EXPECT_EQ(arr(plain)->theArray, nullptr);
    EXPECT_EQ(arr(plain)->itemSize, 0);
}

/* The capacity the rule gives a full array. */
XUScriptUnsigned ruleCapacity(XUScriptUnsigned size)
{
    // The steps meet unevenly: 20 gives 40 but 21 gives 25, since 21 / 5 is 4, and 200 gives 240
    // while 201 gives only 231. The division truncates, so 24 becomes 28.
    if (size <= 20)
        return 2 * size;
    if (size <= 200)
        return size + size / 5;
    return size + 30;
}

/* Appends through the script method and the runtime slot: the reported
 * capacity follows the rule at every step, while the storage behind it
 * moves only a few times per doubling (a move per 30 appends would make
 * appends quadratic), and no item is lost on the way. */
TEST_F(ArraysTest, LongAppendsFollowTheRuleAndMoveTheStorageRarely)
{
    constexpr int kAppends = 20000;
    XUScriptLanguagePackage *lang = langPackage();
    XUScriptObject *x = string(u"x");
    const int64_t base = refs(x);
    // The four combinations of array kind and entry point. Script add and runtime slot must show
    // the same capacity at each step.
    struct Route {
        const char *what;
        bool objects;
        bool slot;
    } routes[] = {
        {"ValueArray add", false, false},
        {"arrayAddValue", false, true},
        {"ObjectArray add", true, false},
        {"arrayAddObj", true, true},
    };
    for (const Route &r : routes) {
        SCOPED_TRACE(r.what);
        XUStatus status = XU_OK;
        // None of the routes puts the array on the context's list, so the release at the end of
        // the loop destroys it at once and the reference count of x can be checked there.
        XUScriptObject *a = r.slot ? (r.objects ? lang->newObjArray(context, 0, &status)
                                                : lang->newValueArray(context, 0, &status))
                                   : newObject(context, r.objects ? &objectArrayClass : &valueArrayClass,
                                               nullptr, 0, u"()v", FALSE, &status);
        ASSERT_NE(a, nullptr);
        // The start is read from the array and not assumed, because the routes are not bound to
        // share one default capacity.
        XUScriptUnsigned expected = arr(a)->size;
        int moves = 0;
        for (int i = 0; i < kAppends; ++i) {
            const void *storage = arr(a)->theArray;
            // A full array grows on the next append and not at the one that fills it, so the
            // expected capacity moves on just before an append that finds count equal to it.
            if (arr(a)->count == expected)
                expected = ruleCapacity(expected);
            // Every second item is NULL, so an ObjectArray ends with 10000 references to x.
            if (r.objects && r.slot)
                status = lang->arrayAddObj(context, a, i % 2 == 0 ? x : nullptr);
            else if (r.objects)
                status = call(a, u"add", u"(lxuscript.lang.Object;)v", {O(i % 2 == 0 ? x : nullptr)});
            else if (r.slot)
                status = lang->arrayAddValue(context, a, U(static_cast<XUScriptUnsigned>(i)));
            else
                status = call(a, u"add", u"(i)v", {I(i)});
            ASSERT_EQ(status, XU_OK) << i;
            ASSERT_EQ(arr(a)->size, expected) << "after " << i + 1 << " appends";
            // A move is seen as a changed address. The reported capacity changes more than 600
            // times over the 20000 appends, since it rises by only 30 a step beyond 200, so
            // storage that followed it could not stay within the limit of 45 unless blocks grew in
            // place.
            moves += arr(a)->theArray != storage ? 1 : 0;
        }
        EXPECT_LE(moves, 45) << "the storage moved with the capacity";
        // Inserts and removals in the large storage keep the items in place.
        cVal one{};
        // Writes the object's address as an integer into the cell, so one comparison of 8-byte
        // cells serves both kinds of array below.
        one.uintValue = r.objects ? reinterpret_cast<XUScriptUnsigned>(x) : 7;
        // Inserting at 0 shifts all 20000 items by one. The flag 1 makes the ObjectArray take a
        // reference to x, which its destruction will give back.
        ASSERT_EQ(lang->arrayInsertItem(context, a, one, r.objects ? 1 : 0, 0), XU_OK);
        // Index 20000 is the last cell after the insert, the item of append 19999. That number is
        // odd, so in an ObjectArray the cell is NULL and a removal that releases nothing loses no
        // reference.
        ASSERT_EQ(lang->arrayRemoveValue(context, a, kAppends), XU_OK);
        ASSERT_EQ(arr(a)->count, static_cast<XUScriptUnsigned>(kAppends));
        auto *cells = static_cast<XUScriptUnsigned *>(arr(a)->theArray);
        bool intact = true;
        for (int i = 1; i < kAppends; ++i) {
            // Cell i now holds what append i - 1 stored: cell 1 has x or 0, cell 2 has NULL or 1,
            // and so on.
            const XUScriptUnsigned want =
                r.objects ? ((i - 1) % 2 == 0 ? reinterpret_cast<XUScriptUnsigned>(x) : 0)
                          : static_cast<XUScriptUnsigned>(i - 1);
            intact = intact && cells[i] == want;
        }
        EXPECT_TRUE(intact);
        EXPECT_EQ(cells[0], one.uintValue);
        // 10000 references from the appends and one from the insert at the front.
        if (r.objects)
            EXPECT_EQ(refs(x), base + kAppends / 2 + 1);
        releaseObject(context, a);
        EXPECT_EQ(refs(x), base);
    }
}

TEST_F(ArraysTest, TypedSearches)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    XUScriptObject *doubles = make(&valueArrayClass, u"()v");
    // The bits of -0.0 differ from those of 0.0 while a NaN's bits equal its own, so the expected
    // results, 0.0 found and NaN not found, hold only if doubles are compared as numbers and not
    // as bytes.
    for (double d : {1.5, nan, -0.0})
        call(doubles, u"add", u"(d)v", {D(d)});
    XUScriptObject *chars = make(&valueArrayClass, u"()v");
    call(chars, u"add", u"(u)v", {U(0x10041)}); /* low 16 bits: 'A' */
    call(chars, u"add", u"(u)v", {U(0x301)});   /* low 8 bits: 1 */
    XUScriptObject *empty = values();

    // An absent value gives the count as its index, 3 for doubles and 2 for chars, so a caller has
    // to compare indexOf with the count and not with zero.
    struct Case {
        const char *what;
        XUScriptObject *array;
        const char16_t *letter; /* the argument's type */
        cVal value;
        bool contains;
        XUScriptUnsigned index;
    } cases[] = {
        {"a double", doubles, u"d", D(1.5), true, 0},
        {"NaN equals nothing, not even a NaN", doubles, u"d", D(nan), false, 3},
        {"0.0 finds -0.0", doubles, u"d", D(0.0), true, 2},
        {"integers compare all 8 bytes", chars, u"i", I(0x41), false, 2},
        {"characters compare 16 bits", chars, u"c", C(u'A'), true, 0},
        {"booleans compare 8 bits", chars, u"b", B(1), true, 1},
        {"absent: the count", chars, u"u", U(7), false, 2},
        {"empty array", empty, u"i", I(0), false, 0},
    };
    for (const Case &c : cases) {
        // The type letter selects how the cells are read, so the same chars array is searched as
        // 8-byte, 16-bit and 8-bit values by changing only the signature.
        std::u16string contains = u"(" + std::u16string(c.letter) + u")b";
        std::u16string indexOf = u"(" + std::u16string(c.letter) + u")u";
        cVal r{};
        EXPECT_EQ(call(c.array, u"contains", contains.c_str(), {c.value}, &r), XU_OK) << c.what;
        EXPECT_EQ(r.boolValue, c.contains ? TRUE : FALSE) << c.what;
        EXPECT_EQ(call(c.array, u"indexOf", indexOf.c_str(), {c.value}, &r), XU_OK) << c.what;
        EXPECT_EQ(r.uintValue, c.index) << c.what;
    }
    cVal r{};
    // The return type in the signature does the same for reads: (u)d gives back the stored cell as
    // a double.
    EXPECT_EQ(call(doubles, u"valueAtIndex", u"(u)d", {U(0)}, &r), XU_OK);
    EXPECT_EQ(r.doubleValue, 1.5);
}

TEST_F(ArraysTest, IndexChecksUseTheCountAndTheWholeIndex)
{
    struct Case {
        const char *what;
        const char16_t *method;
        const char16_t *signature;
        std::vector<cVal> args;
    } cases[] = {
        {"remove at the count", u"remove", u"(u)v", {U(3)}},
        {"value at the count", u"valueAtIndex", u"(u)i", {U(3)}},
        {"replace at the count", u"replace", u"(ui)v", {U(3), I(9)}},
        {"insert past the count", u"insert", u"(iu)v", {I(9), U(4)}},
        {"insert at 2^32 does not wrap to 0", u"insert", u"(iu)v", {I(9), U(1ull << 32)}},
        {"items starting at the count", u"items", u"(uu)lxuscript.lang.ValueEnumeration;",
         {U(3), U(3)}},
        {"items ending past the count", u"items", u"(uu)lxuscript.lang.ValueEnumeration;",
         {U(0), U(4)}},
        {"items ending before the start", u"items", u"(uu)lxuscript.lang.ValueEnumeration;",
         {U(2), U(1)}},
    };
    for (const Case &c : cases) {
        // A fresh array for each case, so that a wrongly accepted change cannot spoil the next
        // one.
        XUScriptObject *a = values({1, 2, 3});
        cVal r;
        r.uintValue = 77;
        EXPECT_EQ(call(a, c.method, c.signature, c.args, &r), XU_ARGERROR) << c.what;
        EXPECT_EQ(ints(a), (std::vector<XUScriptInteger>{1, 2, 3})) << c.what;
        // A refused insert must not have grown the storage on its way to the error.
        EXPECT_EQ(arr(a)->size, 50u) << c.what;
    }
    /* Capacity beyond the count does not make an index valid. */
    XUScriptObject *roomy = values({1, 2});
    // The capacity is 50 here, but with two items index 2 is already out of range and 1 is the
    // last valid one.
    EXPECT_EQ(call(roomy, u"remove", u"(u)v", {U(2)}), XU_ARGERROR);
    EXPECT_EQ(call(roomy, u"remove", u"(u)v", {U(1)}), XU_OK);
    EXPECT_EQ(ints(roomy), (std::vector<XUScriptInteger>{1}));
    // An empty array has no first or last object and reports an error; it does not hand back NULL,
    // which could be mistaken for a NULL item.
    EXPECT_EQ(call(objectsOf(), u"firstObject", u"()lxuscript.lang.Object;"), XU_ARGERROR);
    EXPECT_EQ(call(objectsOf(), u"lastObject", u"()lxuscript.lang.Object;"), XU_ARGERROR);
}

TEST_F(ArraysTest, Inserts)
{
    XUScriptObject *a = values({1, 2, 3});
    EXPECT_EQ(call(a, u"insert", u"(iu)v", {I(4), U(3)}), XU_OK); /* at the count: appends */
    EXPECT_EQ(call(a, u"insert", u"(iu)v", {I(0), U(0)}), XU_OK);
    // The bytes of 0.0 are all zero, so ints reads the cell as 0. Steps: 1 2 3 4, then 0 1 2 3 4,
    // then the new 0 at index 2.
    EXPECT_EQ(call(a, u"insert", u"(du)v", {D(0.0), U(2)}), XU_OK);
    EXPECT_EQ(ints(a), (std::vector<XUScriptInteger>{0, 1, 0, 2, 3, 4}));

    /* An array insert always reallocates: by the growth rule for one item,
     * by the item count otherwise. */
    struct Case {
        // The capacity starts at 50. One item takes the growth rule, 50 + 50 / 5 = 60, though
        // there is room for it; three items give 50 + 3 = 53; an empty source leaves 50.
        const char *what;
        std::vector<XUScriptInteger> source;
        XUScriptUnsigned index;
        std::vector<XUScriptInteger> result;
        XUScriptUnsigned size;
    } cases[] = {
        {"one item", {9}, 1, {1, 9, 2, 3}, 60},
        {"three items", {7, 8, 9}, 3, {1, 2, 3, 7, 8, 9}, 53},
        {"no items: nothing changes", {}, 0, {1, 2, 3}, 50},
    };
    for (const Case &c : cases) {
        XUScriptObject *target = values({1, 2, 3});
        EXPECT_EQ(call(target, u"insert", u"(lxuscript.lang.ValueArray;u)v",
                       {O(values(c.source)), U(c.index)}),
                  XU_OK)
            << c.what;
        EXPECT_EQ(ints(target), c.result) << c.what;
        EXPECT_EQ(arr(target)->size, c.size) << c.what;
    }
    // The source is the target, so its items must be taken as they were before the shift: 1 2
    // inserted at index 1 of 1 2 gives 1, 1 2, 2.
    XUScriptObject *self = values({1, 2});
    EXPECT_EQ(call(self, u"insert", u"(lxuscript.lang.ValueArray;u)v", {O(self), U(1)}), XU_OK);
    EXPECT_EQ(ints(self), (std::vector<XUScriptInteger>{1, 1, 2, 2}));
    EXPECT_EQ(call(self, u"insert", u"(lxuscript.lang.ValueArray;u)v", {O(nullptr), U(0)}),
              XU_ARGERROR);
}

TEST_F(ArraysTest, ObjectArrayHoldsOneReferencePerItem)
{
    XUScriptObject *x = string(u"x");
    XUScriptObject *y = string(u"y");
    // One base serves both strings, as x and y are made the same way and start with equal counts.
    const int64_t base = refs(x);
    XUScriptObject *a = objectsOf({x, nullptr, x});
    EXPECT_EQ(refs(x), base + 2);

    // Replace releases the old item and retains the new one: x loses the reference of cell 0 and y
    // gains one. The next replace hits the NULL cell, where there is nothing to release.
    EXPECT_EQ(call(a, u"replace", u"(ulxuscript.lang.Object;)v", {U(0), O(y)}), XU_OK);
    EXPECT_EQ(refs(x), base + 1);
    EXPECT_EQ(refs(y), base + 1);
    EXPECT_EQ(call(a, u"replace", u"(ulxuscript.lang.Object;)v", {U(1), O(y)}), XU_OK);
    EXPECT_EQ(refs(y), base + 2);

    // Removing an object that is not in the array succeeds and changes nothing.
    EXPECT_EQ(call(a, u"remove", u"(lxuscript.lang.Object;)v", {O(string(u"absent"))}), XU_OK);
    EXPECT_EQ(items(a), (std::vector<XUScriptObject *>{y, y, x}));
    // Only the first matching cell goes: y y x becomes y x, and y loses one reference.
    EXPECT_EQ(call(a, u"remove", u"(lxuscript.lang.Object;)v", {O(y)}), XU_OK);
    EXPECT_EQ(items(a), (std::vector<XUScriptObject *>{y, x}));
    EXPECT_EQ(refs(y), base + 1);
    EXPECT_EQ(call(a, u"remove", u"(u)v", {U(1)}), XU_OK); /* ObjectArray's own: releases */
    EXPECT_EQ(refs(x), base);

    cVal r{};
    EXPECT_EQ(call(a, u"insert", u"(lxuscript.lang.Object;u)v", {O(x), U(0)}), XU_OK);
    EXPECT_EQ(call(a, u"indexOf", u"(lxuscript.lang.Object;)u", {O(y)}, &r), XU_OK);
    EXPECT_EQ(r.uintValue, 1u);
    // Another String with the same text is not found, so the index is the count, 2.
    EXPECT_EQ(call(a, u"indexOf", u"(lxuscript.lang.Object;)u", {O(string(u"y"))}, &r), XU_OK);
    EXPECT_EQ(r.uintValue, 2u) << "identity, not equality";
    EXPECT_EQ(call(a, u"lastObject", u"()lxuscript.lang.Object;", {}, &r), XU_OK);
    EXPECT_EQ(r.objectValue, y);

    /* Adding the array to itself copies its items once. */
    EXPECT_EQ(call(a, u"addItems", u"(lxuscript.lang.ObjectArray;)v", {O(a)}), XU_OK);
    EXPECT_EQ(items(a), (std::vector<XUScriptObject *>{x, y, x, y}));
    EXPECT_EQ(refs(x), base + 2);

    /* An object array insert retains what it inserts. */
    XUScriptObject *b = objectsOf({y});
    // y now has two cells in a and three in b, its own and the two copied from a, hence base + 5.
    EXPECT_EQ(call(b, u"insert", u"(lxuscript.lang.ObjectArray;u)v", {O(a), U(0)}), XU_OK);
    EXPECT_EQ(refs(y), base + 5);

    // Gives back the references of a alone; the copies in b were retained on insert and do not
    // depend on a.
    EXPECT_EQ(call(a, u"removeAll", u"()v"), XU_OK);
    EXPECT_EQ(refs(x), base + 2) << "b still holds its two";
}

TEST_F(ArraysTest, ObjectArrayBoxesValuesAndFreesOnDestroy)
{
    XUScriptObject *a = objectsOf();
    EXPECT_EQ(call(a, u"add", u"(i)v", {I(-4)}), XU_OK);
    EXPECT_EQ(call(a, u"add", u"(d)v", {D(2.5)}), XU_OK);
    EXPECT_EQ(call(a, u"add", u"(b)v", {B(1)}), XU_OK);
    // Borrowed pointers to the boxes. They hold no reference, so the counts below are the array's
    // alone, and the array has to stay alive while they are used.
    std::vector<XUScriptObject *> boxed = items(a);
    ASSERT_EQ(boxed.size(), 3u);
    // The signature of add decides the box: an integer becomes a Number and a boolean a Boolean,
    // not a Number of value 1.
    EXPECT_EQ(boxed[0]->classDefinition, &numberClass);
    EXPECT_EQ(number(boxed[0])->value.intValue, -4);
    EXPECT_EQ(boxed[2]->classDefinition, &booleanClass);
    for (XUScriptObject *o : boxed)
        EXPECT_EQ(refs(o), 1) << "the array holds the only reference";
    EXPECT_EQ(callText(a, u"join", u"(lxuscript.lang.String;)lxuscript.lang.String;",
                       {O(string(u"|"))}),
              u"-4|2.5|true");
    /* The array's destruction gives the items back; the kernel fixture
     * reports any block left in a pool. */
}

TEST_F(ArraysTest, Join)
{
    XUScriptObject *a = string(u"a");
    XUScriptObject *b = string(u"b");
    // A NULL item adds no text but keeps its place: a, NULL, b gives "a" "," "" "," "b". A
    // separator goes before each item but the first, even when that first one is NULL, so NULL, a
    // gives ",a".
    struct Case {
        const char *what;
        std::vector<XUScriptObject *> items;
        XUScriptObject *separator;
        const char16_t *text;
    } cases[] = {
        {"a NULL item still gets its separators", {a, nullptr, b}, string(u","), u"a,,b"},
        {"no separator", {a, nullptr, b}, nullptr, u"ab"},
        {"a leading NULL", {nullptr, a}, string(u","), u",a"},
        {"empty", {}, string(u","), u""},
        {"a longer separator", {a, b, a}, string(u" - "), u"a - b - a"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(callText(objectsOf(c.items), u"join",
                           u"(lxuscript.lang.String;)lxuscript.lang.String;", {O(c.separator)}),
                  c.text)
            << c.what;
}

TEST_F(ArraysTest, SortWithAComparator)
{
    // This has to come before make: with the smaller size in the initializer Collator's
    // constructor refuses the object and there would be no comparator.
    gNumberCollator.instanceSize = collatorClass.instanceSize; /* Collator's fields come first */
    XUScriptObject *collator = make(&gNumberCollator, u"()v");
    // Builds an ObjectArray of boxed Numbers, the only items collateNumbers can read.
    auto numbersOf = [&](std::vector<XUScriptInteger> vs) {
        XUScriptObject *a = objectsOf();
        for (XUScriptInteger v : vs)
            call(a, u"add", u"(i)v", {I(v)});
        return a;
    };
    /* Small ranges sort by insertion, larger ones partition. */
    std::vector<std::vector<XUScriptInteger>> inputs = {
        {3, 1, 2},
        {5, 4, 3, 2, 1, 0, -1, -2, -3, -4},
        {},
    };
    std::vector<XUScriptInteger> many;
    // 37 and 101 share no factor, so the 100 values are all different and lie between -50 and 50;
    // they begin -50, -13, 24, -40. Without duplicates there is just one sorted order, and 1000,
    // which would make the comparator fail, does not occur.
    for (int i = 0; i < 100; ++i)
        many.push_back((i * 37) % 101 - 50);
    inputs.push_back(many);
    for (const auto &input : inputs) {
        XUScriptObject *a = numbersOf(input);
        std::vector<XUScriptInteger> sorted = input;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(call(a, u"sort", u"(lxuscript.lang.Collator;)v", {O(collator)}), XU_OK);
        EXPECT_EQ(numbers(a), sorted);
    }

    /* An ordered range costs count - 1 comparisons. */
    XUScriptObject *ordered = numbersOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    // The sorts above have already counted their calls. From zero, ten items in order must cost 9
    // comparisons, one for each neighbouring pair.
    gCollateCalls = 0;
    EXPECT_EQ(call(ordered, u"sort", u"(lxuscript.lang.Collator;)v", {O(collator)}), XU_OK);
    EXPECT_EQ(gCollateCalls, 9);

    /* The sorted copy leaves the array as it was. */
    XUScriptObject *source = numbersOf({2, 3, 1});
    cVal r{};
    // The return type in the signature selects the overload that sorts a copy; the one ending in v
    // sorts in place.
    EXPECT_EQ(call(source, u"sort", u"(lxuscript.lang.Collator;)lxuscript.lang.ObjectArray;",
                   {O(collator)}, &r),
              XU_OK);
    EXPECT_EQ(numbers(r.objectValue), (std::vector<XUScriptInteger>{1, 2, 3}));
    EXPECT_EQ(numbers(source), (std::vector<XUScriptInteger>{2, 3, 1}));

    /* A failing collate ends the sort with its status; every item stays. */
    std::vector<XUScriptInteger> failing = {9, 1000, 4, 1, 7, 2, 8, 5, 6, 3};
    XUScriptObject *f = numbersOf(failing);
    EXPECT_EQ(call(f, u"sort", u"(lxuscript.lang.Collator;)v", {O(collator)}), XU_NOTFOUND);
    // The order after a failed sort is not fixed, so both lists are sorted before comparing. That
    // checks that no item was lost or doubled while items were being moved.
    std::vector<XUScriptInteger> left = numbers(f);
    std::sort(left.begin(), left.end());
    std::sort(failing.begin(), failing.end());
    EXPECT_EQ(left, failing);
    EXPECT_EQ(call(f, u"sort", u"(lxuscript.lang.Collator;)lxuscript.lang.ObjectArray;",
                   {O(collator)}, &r),
              XU_NOTFOUND);
    EXPECT_NE(r.objectValue, nullptr) << "the copy is handed back even when the sort fails";

    /* A comparator without "collate": nothing moves. An empty array does
     * not look for it. */
    XUScriptObject *plain = numbersOf({2, 1});
    // A String passed where the signature names Collator. It has no "collate" for sort to find,
    // which gives XU_ARGERROR before any item moves.
    XUScriptObject *notACollator = string(u"x");
    EXPECT_EQ(call(plain, u"sort", u"(lxuscript.lang.Collator;)v", {O(notACollator)}),
              XU_ARGERROR);
    EXPECT_EQ(numbers(plain), (std::vector<XUScriptInteger>{2, 1}));
    // With nothing to compare, sort succeeds even with an argument it would refuse for a filled
    // array.
    EXPECT_EQ(call(objectsOf(), u"sort", u"(lxuscript.lang.Collator;)v", {O(notACollator)}),
              XU_OK);
}

TEST_F(ArraysTest, SortWithTheDefaultCollator)
{
    // Without an argument sort compares the items by text, here with the English order: apple,
    // fig, pear. The copying overload runs first, so the sort in place that follows still starts
    // from the unsorted array.
    XUScriptObject *a = objectsOf({string(u"pear"), string(u"apple"), string(u"fig")});
    cVal r{};
    ASSERT_EQ(call(a, u"sort", u"()lxuscript.lang.ObjectArray;", {}, &r), XU_OK);
    EXPECT_EQ(callText(r.objectValue, u"join", u"(lxuscript.lang.String;)lxuscript.lang.String;",
                       {O(string(u" "))}),
              u"apple fig pear");
    ASSERT_EQ(call(a, u"sort", u"()v"), XU_OK);
    EXPECT_EQ(textOf(items(a)[0]), u"apple");
}

TEST_F(ArraysTest, RuntimeSlots)
{
    XUScriptLanguagePackage *lang = langPackage();
    // Preset to an error, so that the slot has to report success itself.
    XUStatus status = XU_NOTFOUND;
    // The low 32 bits are zero, which counts as capacity 0 and gives 10. Indexes are treated
    // differently: 2^32 as an insert index is refused and not cut.
    XUScriptObject *a = lang->newObjArray(context, (1ull << 32) + 0, &status);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(status, XU_OK);
    EXPECT_EQ(arr(a)->size, 10u) << "only the low 32 bits of the capacity count";
    // The array is not on the context's list, so this test owns it and has to release it.
    EXPECT_EQ(a->autoreleaseNext, nullptr);

    XUScriptObject *x = string(u"x");
    const int64_t base = refs(x);
    EXPECT_EQ(lang->arrayAddObj(context, a, x), XU_OK);
    EXPECT_EQ(lang->arrayAddObj(context, a, nullptr), XU_OK);
    cVal item{};
    item.objectValue = x;
    EXPECT_EQ(lang->arrayInsertItem(context, a, item, 2, 0), XU_OK); /* flag not 1: no retain */
    EXPECT_EQ(refs(x), base + 1);
    // Flag 1 retains the item. The array is now x, the unretained x, x, NULL, with two references
    // to x held by the array.
    EXPECT_EQ(lang->arrayInsertItem(context, a, item, 1, 0), XU_OK);
    // Index 4 equals the count, which appends. The count is then 5, so index 6 lies past the end
    // and is refused without taking a reference.
    EXPECT_EQ(lang->arrayInsertObj(context, a, x, 4), XU_OK);
    EXPECT_EQ(lang->arrayInsertObj(context, a, x, 6), XU_ARGERROR);
    EXPECT_EQ(refs(x), base + 3);
    // The unretained cell must go through arrayRemoveValue before the array is destroyed; a
    // removal or destruction that releases would give back a reference the array never took.
    EXPECT_EQ(lang->arrayRemoveValue(context, a, 1), XU_OK); /* the unretained one: no release */
    EXPECT_EQ(refs(x), base + 3);
    // The counterpart that releases: the front cell goes and takes one reference with it.
    EXPECT_EQ(lang->arrayRemoveObj(context, a, 0), XU_OK);
    EXPECT_EQ(refs(x), base + 2);
    EXPECT_EQ(lang->arrayRemoveObj(context, a, 3), XU_ARGERROR);
    EXPECT_EQ(items(a), (std::vector<XUScriptObject *>{x, nullptr, x}));
    EXPECT_EQ(lang->arrayInsertArray(context, a, nullptr, FALSE, 0), XU_ARGERROR);
    // The array x, NULL, x inserted into itself at its end gives six cells, four of them x. Each
    // copy has its own reference, so the release below returns the count to base.
    EXPECT_EQ(lang->arrayInsertArray(context, a, a, FALSE, 3), XU_OK);
    EXPECT_EQ(refs(x), base + 4);
    releaseObject(context, a);
    EXPECT_EQ(refs(x), base);

    XUScriptObject *v = lang->newValueArray(context, 2, &status);
    ASSERT_NE(v, nullptr);
    for (XUScriptUnsigned i = 0; i < 5; ++i)
        EXPECT_EQ(lang->arrayAddValue(context, v, U(i * 10)), XU_OK);
    // The capacity goes from 2 to 4 at the third append and to 8 at the fifth.
    EXPECT_EQ(arr(v)->size, 8u);
    EXPECT_EQ(ints(v), (std::vector<XUScriptInteger>{0, 10, 20, 30, 40}));

    /* Anything but an array with storage is refused. */
    XUScriptObject *plain = make(&arrayClass, u"()v");
    // A plain Array has no storage for items, a String is not an array at all, and NULL is no
    // object; each gives XU_ARGERROR. The last check applies the same rule to the source of an
    // insert.
    EXPECT_EQ(lang->arrayAddValue(context, plain, U(1)), XU_ARGERROR);
    EXPECT_EQ(lang->arrayAddObj(context, x, x), XU_ARGERROR);
    EXPECT_EQ(lang->arrayAddObj(context, nullptr, x), XU_ARGERROR);
    EXPECT_EQ(lang->arrayInsertArray(context, v, plain, FALSE, 0), XU_ARGERROR);
    /* Values never enter an object array, where they would be retained as
     * objects. */
    XUScriptObject *o = lang->newObjArray(context, 0, &status);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(lang->arrayInsertArray(context, o, v, FALSE, 0), XU_ARGERROR);
    // The script method makes the same check as the slot: v is a ValueArray although the signature
    // says ObjectArray. The 40 stored in v would otherwise be retained as if it were an object's
    // address.
    EXPECT_EQ(call(o, u"addItems", u"(lxuscript.lang.ObjectArray;)v", {O(v)}), XU_ARGERROR);
    EXPECT_EQ(arr(o)->count, 0u);
    // Both arrays came from the runtime slots and are not autoreleased, so they are released here;
    // plain came from make and must not be.
    releaseObject(context, o);
    releaseObject(context, v);
}

} // namespace
