/*
 * collections_enumerations_test.cc - ValueEnumeration and ObjectEnumeration:
 * walking and restarting, the snapshot they take of an array, the
 * references an object enumeration holds, and the runtime slots.
 */
#include "classes_fixture.h"

#include "../classes/collections/collections.h"

#include <cstring>

namespace {

using namespace classtest;

// Both helpers hide ownership and types. array() passes TRUE to newObject and the tests never
// release the result, while walk() reduces integers, object addresses and nulls to one vector of
// unsigned values, so a single comparison checks order, content and length.
class EnumerationsTest : public ClassesTest {
protected:
    XUScriptObject *array(XUScriptClass *theClass)
    {
        XUStatus status = XU_OK;
        XUScriptObject *a = newObject(context, theClass, nullptr, 0, u"()v", TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return a;
    }
    /* Walks with hasMoreItems and the next row until the end. */
    std::vector<XUScriptUnsigned> walk(XUScriptObject *e, const char16_t *next,
                                       const char16_t *signature)
    {
        std::vector<XUScriptUnsigned> out;
        cVal r{};
        // The bound stops a hasMoreItems that never turns false from hanging the test; the
        // overlong vector then fails the caller's comparison.
        for (int guard = 0; guard < 100; ++guard) {
            EXPECT_EQ(call(e, u"hasMoreItems", u"()b", {}, &r), XU_OK);
            if (r.boolValue == FALSE)
                break;
            EXPECT_EQ(call(e, next, signature, {}, &r), XU_OK);
            // The unsigned member is read whatever the row returned: an integer shows as its two's
            // complement bits, an object as its address and a null item as 0.
            out.push_back(r.uintValue);
        }
        return out;
    }
    static XUScriptEnumeration *en(XUScriptObject *e)
    {
        return reinterpret_cast<XUScriptEnumeration *>(e);
    }
};

TEST_F(EnumerationsTest, WalkEndAndRestart)
{
    XUScriptObject *a = array(&valueArrayClass);
    for (XUScriptInteger v : {5, -6, 7})
        call(a, u"add", u"(i)v", {I(v)});
    cVal r{};
    ASSERT_EQ(call(a, u"items", u"()lxuscript.lang.ValueEnumeration;", {}, &r), XU_OK);
    XUScriptObject *e = r.objectValue;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->classDefinition, &valueEnumerationClass);

    // walk() gives unsigned values, so -6 is expected as 2^64 - 6, which is 18446744073709551610.
    const std::vector<XUScriptUnsigned> expected = {5, static_cast<XUScriptUnsigned>(-6), 7};
    EXPECT_EQ(walk(e, u"nextInteger", u"()i"), expected);
    // The 99 is there to be overwritten: reading 0 afterwards proves that the failing call cleared
    // the result and did not leave it alone.
    r.uintValue = 99;
    EXPECT_EQ(call(e, u"nextInteger", u"()i", {}, &r), XU_ARGERROR);
    EXPECT_EQ(r.uintValue, 0u);
    EXPECT_EQ(en(e)->position, 3u) << "stays at its end";

    EXPECT_EQ(call(e, u"restart", u"()v"), XU_OK);
    EXPECT_EQ(walk(e, u"nextInteger", u"()i"), expected);

    /* A part of the array; the next rows do not convert. */
    XUScriptObject *d = array(&valueArrayClass);
    call(d, u"add", u"(d)v", {D(1.0)});
    call(d, u"add", u"(d)v", {D(-2.5)});
    // The bounds are half open, so (1, 2) takes one item, the -2.5 at index 1.
    ASSERT_EQ(call(d, u"items", u"(uu)lxuscript.lang.ValueEnumeration;", {U(1), U(2)}, &r),
              XU_OK);
    // nextInteger hands over the stored bits without converting, so the expected value is the bit
    // pattern of -2.5, 0xC004000000000000, and not the integer -2. memcpy reads that pattern
    // without breaking the aliasing rules.
    uint64_t bits;
    double value = -2.5;
    std::memcpy(&bits, &value, sizeof bits);
    EXPECT_EQ(walk(r.objectValue, u"nextInteger", u"()i"), std::vector<XUScriptUnsigned>{bits});

    /* An empty array gives an empty enumeration. */
    ASSERT_EQ(call(array(&objectArrayClass), u"items", u"()lxuscript.lang.ObjectEnumeration;", {},
                   &r),
              XU_OK);
    // hasMoreItems is false at the first call, so the nextObject row is not reached and the vector
    // stays empty.
    EXPECT_EQ(walk(r.objectValue, u"nextObject", u"()lxuscript.lang.Object;"),
              std::vector<XUScriptUnsigned>{});
}

TEST_F(EnumerationsTest, SnapshotKeepsItsItemsAlive)
{
    XUScriptObject *a = array(&objectArrayClass);
    XUStatus status = XU_OK;
    XUScriptObject *x = stringFromText(context, u"x", 1, &status); /* ours: one reference */
    call(a, u"add", u"(lxuscript.lang.Object;)v", {O(x)});
    // A null is an item like any other: it takes a place in the array, and the walk below must
    // return it as 0.
    call(a, u"add", u"(lxuscript.lang.Object;)v", {O(nullptr)});
    cVal r{};
    // The signature names the base class Enumeration as the return type; the object handed out is
    // still an ObjectEnumeration.
    ASSERT_EQ(call(a, u"items", u"(uu)lxuscript.lang.Enumeration;", {U(0), U(2)}, &r), XU_OK);
    XUScriptObject *e = r.objectValue;
    EXPECT_EQ(e->classDefinition, &objectEnumerationClass);
    // The three references are ours, the array's and the enumeration's.
    EXPECT_EQ(x->retainCount, 3);

    /* The source changes; the enumeration does not, and keeps x alive. */
    call(a, u"removeAll", u"()v");
    // removeAll has dropped the array's reference and this drops ours, 3 to 1, so what remains can
    // only be the enumeration's.
    releaseObject(context, x);
    EXPECT_EQ(x->retainCount, 1);
    EXPECT_EQ(x->objectType, XUSC_OBJECT_ALIVE);
    const std::vector<XUScriptUnsigned> expected = {reinterpret_cast<XUScriptUnsigned>(x), 0};
    EXPECT_EQ(walk(e, u"nextObject", u"()lxuscript.lang.Object;"), expected);
    /* The enumeration goes with the context's list, and x with it: the
     * kernel fixture reports anything left behind. */
}

TEST_F(EnumerationsTest, RuntimeSlots)
{
    // These slots are called directly, without the method rows, so the test itself owns and
    // releases each enumeration it makes.
    XUScriptLanguagePackage *lang = langPackage();
    XUScriptUnsigned source[] = {10, 20, 30, 40};

    struct Case {
        const char *what;
        void *items;
        uint32_t start, end;
        // The items from start up to but not including end: 1 to 3 over 10, 20, 30, 40 gives 20
        // and 30.
        std::vector<XUScriptUnsigned> walked;
    } cases[] = {
        {"a middle run", source, 1, 3, {20, 30}},
        {"start equal to end: no items", source, 2, 2, {}},
        {"no source items: zeros", nullptr, 0, 2, {0, 0}},
    };
    for (const Case &c : cases) {
        XUScriptObject *e = lang->newEnumeration(context, c.items, c.start, c.end, FALSE);
        ASSERT_NE(e, nullptr) << c.what;
        // The new enumeration is not on the autorelease list. The caller holds its reference,
        // which is why each round ends with releaseObject.
        EXPECT_EQ(e->autoreleaseNext, nullptr) << c.what;
        EXPECT_EQ(lang->enumerationCount(e), c.walked.size()) << c.what;
        std::vector<XUScriptUnsigned> walked;
        for (int guard = 0; guard < 10 && lang->enumerationHasMore(context, e); ++guard) {
            // Starts as an error so that XU_OK must have been written by the call.
            XUStatus status = XU_ARGERROR;
            walked.push_back(reinterpret_cast<XUScriptUnsigned>(
                lang->enumerationNext(context, e, &status)));
            EXPECT_EQ(status, XU_OK) << c.what;
        }
        EXPECT_EQ(walked, c.walked) << c.what;
        EXPECT_EQ(lang->enumerationPosition(e), c.walked.size()) << c.what;
        XUStatus status = XU_OK;
        // A null return is ambiguous, since a zero item looks the same as the end. The status
        // tells them apart: XU_OK for an item, XU_ARGERROR past the last one.
        EXPECT_EQ(lang->enumerationNext(context, e, &status), nullptr) << c.what;
        EXPECT_EQ(status, XU_ARGERROR) << c.what;
        EXPECT_EQ(lang->enumerationRestart(context, e), XU_OK) << c.what;
        EXPECT_EQ(lang->enumerationPosition(e), 0u) << c.what;
        // Holds for the empty run and the null source too, so a caller may take the pointer before
        // looking at the count.
        EXPECT_NE(lang->enumerationItems(e), nullptr) << c.what;
        releaseObject(context, e);
    }

    /* A wrapped count is refused rather than allocated. */
    EXPECT_EQ(lang->newEnumeration(context, source, 3, 1, FALSE), nullptr);

    /* An object enumeration retains its items and gives them back. */
    XUScriptObject *s = string(u"s");
    // Counts are compared with this base, so the test does not depend on how many references the
    // string() helper leaves.
    const int64_t base = s->retainCount;
    // The same object stands in two places and is retained once for each; the null between them is
    // skipped, hence base + 2.
    XUScriptObject *objects[] = {s, nullptr, s};
    XUScriptObject *e = lang->newEnumeration(context, objects, 0, 3, TRUE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->classDefinition, &objectEnumerationClass);
    EXPECT_EQ(s->retainCount, base + 2);
    releaseObject(context, e);
    EXPECT_EQ(s->retainCount, base);

    /* Other objects are not read as enumerations. */
    XUStatus status = XU_OK;
    // The slots must check the class before reading: a String has no position or count where an
    // enumeration keeps them.
    EXPECT_EQ(lang->enumerationNext(context, s, &status), nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
    EXPECT_EQ(lang->enumerationHasMore(context, s), FALSE);
    EXPECT_EQ(lang->enumerationCount(nullptr), 0u);
    EXPECT_EQ(lang->enumerationRestart(context, s), XU_ARGERROR);
}

} // namespace
