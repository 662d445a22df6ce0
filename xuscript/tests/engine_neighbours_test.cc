/* Services the engine keeps for classes still to come: the shared accessor
 * bodies and the Java dialect's own operations. */
#include "engine_fixture.h"
#include "objects.h"

namespace {

using xusctest::EngineDirectTest;

// The shared accessors get an XUScriptObject and find the fields by position, so the header must
// come first and the three fields must follow in this order. `second` is not read here, but it
// keeps `third` in its place.
struct ThreeFields {
    XUScriptObject object;
    XUScriptObject *first;
    XUScriptUnsigned second;
    void *third;
};

// The instance size covers the three fields as well as the header; with the header's size alone
// the fields would lie outside the object.
XUScriptClass threeFieldsClass = {
    u"ThreeFields", nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
    static_cast<int32_t>(sizeof(ThreeFields)), u"ThreeFields", nullptr,
};

TEST_F(EngineDirectTest, SharedAccessorBodiesReadTheOwnFields)
{
    XUStatus status = XU_OK;
    auto *holder =
        reinterpret_cast<ThreeFields *>(allocObject(context, &threeFieldsClass, &status));
    ASSERT_NE(holder, nullptr);
    XUScriptObject *held = dataWithBytes(context, nullptr, 4, TRUE, &status);
    ASSERT_NE(held, nullptr);
    // Raises the count from 1 to 2: one reference for the test and one for holder->first, which is
    // assigned directly below without a retain.
    retainObject(held);
    holder->first = held;
    holder->third = &threeFieldsClass;

    cVal result{};
    EXPECT_EQ(firstFieldGetter(context, &holder->object, nullptr, 0, &result), XU_OK);
    EXPECT_EQ(result.objectValue, held);
    EXPECT_EQ(held->retainCount, 2); /* handed out as held, no reference taken */
    EXPECT_EQ(thirdFieldGetter(context, &holder->object, nullptr, 0, &result), XU_OK);
    EXPECT_EQ(static_cast<void *>(result.objectValue), static_cast<void *>(&threeFieldsClass));

    // Drops the holder's reference, 2 to 1, and clears the field. That is why the second call
    // succeeds without touching the count: it finds null.
    EXPECT_EQ(firstFieldRelease(context, &holder->object, nullptr, 0, nullptr), XU_OK);
    EXPECT_EQ(held->retainCount, 1);
    EXPECT_EQ(holder->first, nullptr);
    EXPECT_EQ(firstFieldRelease(context, &holder->object, nullptr, 0, nullptr), XU_OK);
    releaseObject(context, held);
    releaseObject(context, &holder->object);
    EXPECT_EQ(firstFieldGetter(context, nullptr, nullptr, 0, &result), SCRIPT_CALL_NULLOBJECT);
}

TEST_F(EngineDirectTest, JavaTableKnowsItsTypeNames)
{
    const XUScriptEngine &java = engine->javaEngine;
    const std::pair<const char16_t *, char> names[] = {
        {u"boolean", 'Z'}, {u"byte", 'B'}, {u"char", 'C'}, {u"short", 'S'}, {u"int", 'I'},
        {u"long", 'J'},    {u"float", 'F'}, {u"double", 'D'}, {u"String", 0}, {u"uint", 0},
    };
    // The letter 0 means that the name is no primitive type of this dialect: String is a class in
    // Java, and uint is unknown there.
    for (const auto &[name, letter] : names) {
        XUString s = view(name);
        EXPECT_EQ(java.typeForName(&s), letter) << xutest::narrow(name);
    }
    EXPECT_TRUE(java.isArithmeticType('J'));
    // A boolean has a type letter but does not count as arithmetic.
    EXPECT_FALSE(java.isArithmeticType('Z'));
    XUScriptObject *cell = nullptr;
    // The autorelease list serves as a live object that is already at hand; the check is that the
    // cell receives the pointer.
    java.storeObjectReference(&cell, context->autoreleaseList);
    EXPECT_EQ(cell, context->autoreleaseList);
}

} // namespace
