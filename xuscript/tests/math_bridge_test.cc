/*
 * math_bridge_test.cc - the Math rows of the function library against a
 * fake library put in the engine's place: what the argument block holds,
 * which entry form is used, how results and codes come back, and that
 * every function object is given back.
 */
#include "classes_fixture.h"
#include "xuefnc.h"

#include <cmath>
#include <limits>

namespace {

using classtest::D;
using classtest::I;
using classtest::O;
using classtest::U;

/* What the fake is told to do. */
struct FakeSetup {
    // Copied into the descriptor by fakeLookup, where it also selects which of the two entry
    // functions the object gets.
    uint32_t flags = 0;
    // Returned by the general form only. The one-number form answers 0 whatever is set here.
    int32_t code = 0;
    double result = 42.0;
    // Positions count from 1, as in the argument block, and must not exceed the number of
    // arguments passed.
    std::vector<int> reject; /* positions whose status bit it sets */
    bool unknown = false;    /* no function of any name */
};

/* What it saw. */
struct FakeSeen {
    std::u16string name;
    int generalCalls = 0;
    int oneNumberCalls = 0;
    double oneNumberValue = 0;
    // Stays -1 until the general form runs, which tells "not called" from "called with no
    // arguments".
    int32_t count = -1;
    std::vector<int> kinds;
    // Holds number arguments only, as texts holds text arguments only. With mixed arguments an
    // index here is not the argument's position, while kinds and addresses have one entry per
    // argument.
    std::vector<double> numbers;
    std::vector<const void *> addresses;
    std::vector<std::u16string> texts;
    int terminated = 0;
    int attachedDestroyed = 0;
    // Goes up with each object handed out and is not lowered again. Balance is shown by terminated
    // and attachedDestroyed reaching the same figure.
    int liveObjects = 0;
};

// The library's entry points are plain functions with no pointer to the test, so their
// instructions and records have to be global.
FakeSetup gSetup;
FakeSeen gSeen;
XUEfncDescriptor gDescriptor;

// Records each argument of the block, both by value and by address, so that tests can check the
// order as well as whether a value was copied. The rejections are set after the recording.
int32_t fakeGeneral(XUEfncArgBlock *block, void *result, XUEfncFunction *)
{
    ++gSeen.generalCalls;
    gSeen.count = block->count;
    for (int k = 1; k <= block->count; ++k) {
        XUEfncArgEntry *e = xuefncEntry(block, k);
        gSeen.kinds.push_back(e->kind);
        gSeen.addresses.push_back(e->value);
        if (e->kind == XUEFNC_ARG_NUMBER) {
            gSeen.numbers.push_back(*static_cast<double *>(e->value));
        } else {
            auto *t = static_cast<XUEfncText *>(e->value);
            EXPECT_EQ(t->tag, XUEFNC_TEXT_TAG);
            EXPECT_EQ(t->tag2, XUEFNC_TEXT_TAG);
            gSeen.texts.emplace_back(static_cast<const XUChar *>(t->text), t->length);
        }
    }
    for (int k : gSetup.reject)
        xuefncEntry(block, k)->status |= XUEFNC_ARG_REJECTED;
    // Written even when a nonzero code follows, so a test can show that the bridge drops the
    // result in that case.
    static_cast<XUEfncResult *>(result)->value = gSetup.result;
    return gSetup.code;
}

int32_t fakeOneNumber(double value, double *result, int64_t)
{
    ++gSeen.oneNumberCalls;
    gSeen.oneNumberValue = value;
    *result = gSetup.result;
    return 0;
}

// Counts the call and frees nothing. The object's memory, its scratch pool and its attached object
// remain for the caller to deal with.
void fakeTerminate(XUEfncFunction *) { ++gSeen.terminated; }

struct Attached {
    XUGeneric generic;
};
// The comma expression counts the call and then yields XU_OK as the status.
XUStatus destroyAttached(void *) { return ++gSeen.attachedDestroyed, XU_OK; }
Attached gAttached = {{XU_GENERIC_TAG, 0, nullptr, destroyAttached}};

// The ext member must stay first, because fakeLookup casts the extension pointer it receives back
// to this type.
struct FakeLibrary {
    XUEfncExt ext;
    XUHndlp kernel;
    XUPoolh pool;
};

// Stands in for the library's lookup. Each success builds a new function object with its own
// scratch pool and attached object, so that anything the bridge forgets to give back shows up in
// the checks made by math().
XUEfncFunction *fakeLookup(XUEfncExt *lib, const XUChar *name, XUStrSize units, int64_t,
                           const void *, int64_t)
{
    auto *fake = reinterpret_cast<FakeLibrary *>(lib);
    gSeen.name.assign(name, static_cast<size_t>(units));
    if (gSetup.unknown)
        return nullptr;
    auto *fn = static_cast<XUEfncFunction *>(xumAlloc(fake->pool, sizeof(XUEfncFunction), XU_MEM_ZERO));
    // One descriptor serves every object and is rewritten on each lookup, so the fake supports one
    // function object in use at a time.
    gDescriptor = XUEfncDescriptor{};
    gDescriptor.flags = static_cast<int32_t>(gSetup.flags);
    fn->descriptor = &gDescriptor;
    // Both forms are stored as an untyped pointer. The flag in the descriptor is what tells the
    // caller which signature to call it with.
    fn->entry = gSetup.flags & XUEFNC_ONE_NUMBER ? reinterpret_cast<void *>(fakeOneNumber)
                                                 : reinterpret_cast<void *>(fakeGeneral);
    fn->terminate = fakeTerminate;
    // Slot 1 is filled and slot 0 left empty, so the clean-up has to step over an empty slot to
    // reach this one.
    fn->attached[1] = &gAttached;
    XUPoolCreateParms parms{};
    // Created on the kernel and not inside the fake's pool, so it counts as a live pool until the
    // bridge destroys it.
    fn->pool = xuPoolCreate(fake->kernel, &parms, nullptr, XUEFNC_POOL_NAME);
    fn->ownerPool = fake->pool;
    ++gSeen.liveObjects;
    return fn;
}

class MathBridgeTest : public classtest::ClassesTest {
protected:
    void SetUp() override
    {
        ClassesTest::SetUp();
        gSetup = FakeSetup{};
        gSeen = FakeSeen{};
        XUPoolCreateParms parms{};
        fake.kernel = h;
        fake.pool = xuPoolCreate(h, &parms, nullptr, "fake library");
        fake.ext.lookup = fakeLookup;
        // The real library is kept so that TearDown can put it back. The swap follows the base
        // SetUp, which provides the engine.
        real = engine->cEngine.engineData->xuefnc;
        engine->cEngine.engineData->xuefnc = &fake.ext;
    }
    void TearDown() override
    {
        // Restored before the fake's pool goes and before the base clean-up, so the engine is not
        // left pointing into this fixture.
        engine->cEngine.engineData->xuefnc = real;
        xumPoolDestroy(fake.pool);
        ClassesTest::TearDown();
    }

    // Calls one static Math method and checks the clean-up around it, on success and on error
    // alike. The records are reset first, so a test sees just its latest call, while gSetup keeps
    // its values from one call to the next.
    XUStatus math(const char16_t *name, const char16_t *signature, std::vector<cVal> args,
                  cVal *result = nullptr)
    {
        gSeen = FakeSeen{};
        // The arguments were built before this point, so pools made for them are already in the
        // count and the comparison below covers the call alone.
        size_t pools = xuKernelLivePools(h);
        cVal scratch{};
        XUStatus status = callStatic(u"Math", name, signature, std::move(args),
                                     result != nullptr ? result : &scratch);
        /* Every object looked up went back, with its scratch pool. */
        if (gSeen.terminated != 0 || gSeen.liveObjects != 0) {
            EXPECT_EQ(gSeen.terminated, gSeen.liveObjects);
            EXPECT_EQ(gSeen.attachedDestroyed, gSeen.liveObjects);
        }
        EXPECT_EQ(xuKernelLivePools(h), pools);
        return status;
    }

    // A null item is added as a null element, which the tests for refused shapes depend on. Arrays
    // may be nested by passing one as an item.
    XUScriptObject *objects(std::vector<XUScriptObject *> items)
    {
        XUStatus status = XU_OK;
        XUScriptObject *a = langPackage()->newObjArray(context, 0, &status);
        for (XUScriptObject *o : items)
            EXPECT_EQ(langPackage()->arrayAddObj(context, a, o), XU_OK);
        autorelObject(context, a);
        return a;
    }
    XUScriptObject *values(std::vector<double> items)
    {
        XUStatus status = XU_OK;
        XUScriptObject *a = langPackage()->newValueArray(context, 4, &status);
        for (double d : items)
            EXPECT_EQ(langPackage()->arrayAddValue(context, a, D(d)), XU_OK);
        autorelObject(context, a);
        return a;
    }
    XUScriptObject *num(double d) { return value('d', D(d)); }

    FakeLibrary fake{};
    XUExtensionh real = nullptr;
};

constexpr const char16_t *kMeanObjects = u"(lxuscript.lang.ObjectArray;)d";
constexpr const char16_t *kMeanValues = u"(lxuscript.lang.ValueArray;)d";

// Each row makes the fake return one code and checks the status, the error text and the untouched
// result. Codes that the bridge does not translate come back as the status itself, with the
// earlier text left in place.
TEST_F(MathBridgeTest, CodesBecomeExceptionsWithTheirTexts)
{
    struct Case {
        int32_t code;
        size_t values;
        std::vector<int> reject;
        XUStatus status;
        const char16_t *tag;
    };
    // From 0x1d805 on, the argument number is the code minus 0x1d804: 0x1d805 gives 1 and 0x1d80e
    // gives 10. For 0x1d804 the text lists the rejected positions, but leaves them out when there
    // is a single argument or none was marked.
    const Case cases[] = {
        {0x0001d804, 3, {2, 3}, SCRIPT_THROW, u"Function argument(s) 2,3 are illegal."},
        {0x0001d804, 3, {2}, SCRIPT_THROW, u"Function argument(s) 2 are illegal."},
        {0x0001d804, 1, {1}, SCRIPT_THROW, u"Function argument(s) are illegal."},
        {0x0001d804, 3, {}, SCRIPT_THROW, u"Function argument(s) are illegal."},
        {0x0001d805, 2, {}, SCRIPT_THROW, u"Argument 1 is illegal."},
        {0x0001d80e, 2, {}, SCRIPT_THROW, u"Argument 10 is illegal."},
        {0x0001d801, 2, {}, SCRIPT_THROW, u"Operating on missing values."},
        {static_cast<int32_t>(0x8001d811), 2, {}, SCRIPT_THROW, u"Insufficient memory."},
        {0x0001d802, 2, {}, 0x0001d802, u"before"},
        {0x0001d803, 2, {}, 0x0001d803, u"before"},
        {0x12345, 2, {}, 0x12345, u"before"},
    };
    for (const Case &c : cases) {
        gSetup.code = c.code;
        gSetup.reject = c.reject;
        // A known text set before every call shows whether the bridge wrote a new one, and keeps
        // the text of the previous row from passing for this one.
        context->errorTag = context->xustring->stringCreate(context->xustring, context->pool,
                                                            u"before", -1, TRUE);
        // The fake still stores 42.0 along with the code, so finding -1.0 afterwards proves that
        // the bridge did not pass it on.
        cVal result = D(-1.0);
        EXPECT_EQ(math(u"mean", kMeanValues, {O(values(std::vector<double>(c.values, 1.0)))},
                       &result),
                  c.status)
            << std::hex << c.code;
        EXPECT_EQ(errorTag(), c.tag) << std::hex << c.code;
        EXPECT_EQ(result.doubleValue, -1.0) << "no result with a code";
        EXPECT_EQ(gSeen.name, u"MEAN");
    }
}

// Goes through the ways an argument can reach the block: nested arrays, value storage, converted
// integers, text and leading scalars. The recorded addresses show where a value is used in place.
TEST_F(MathBridgeTest, ValuesAreFlattenedInOrderWithoutCopies)
{
    /* mean of [[1.0, 2.0], 3.0]: three values in order. */
    XUScriptObject *inner = objects({num(1.0), num(2.0)});
    // Kept in a variable of its own so that the address of its value can be compared with what the
    // library was given.
    XUScriptObject *three = num(3.0);
    XUScriptObject *outer = objects({inner, three});
    cVal result{};
    gSetup.result = 2.0;
    ASSERT_EQ(math(u"mean", kMeanObjects, {O(outer)}, &result), XU_OK);
    EXPECT_EQ(result.doubleValue, 2.0);
    EXPECT_EQ(gSeen.count, 3);
    EXPECT_EQ(gSeen.kinds, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(gSeen.numbers, (std::vector<double>{1.0, 2.0, 3.0}));
    /* A double Number enters by its own value. */
    EXPECT_EQ(gSeen.addresses[2], &number(three)->value);

    /* sum wraps its array one level deeper: the same values. */
    ASSERT_EQ(math(u"sum", kMeanObjects, {O(outer)}, &result), XU_OK);
    EXPECT_EQ(gSeen.name, u"SUM");
    EXPECT_EQ(gSeen.numbers, (std::vector<double>{1.0, 2.0, 3.0}));

    /* A ValueArray's entries point into its storage. */
    XUScriptObject *v = values({4.0, 5.0});
    ASSERT_EQ(math(u"mean", kMeanValues, {O(v)}, &result), XU_OK);
    auto *items = static_cast<cVal *>(reinterpret_cast<XUScriptObjectArray *>(v)->theArray);
    EXPECT_EQ(gSeen.addresses, (std::vector<const void *>{&items[0], &items[1]}));

    /* Integer Numbers, nested, each converted into its own slot; an unsigned
     * value from 2^63 on enters as a negative double. */
    XUScriptObject *ints = objects({objects({value('i', I(-4)), value('u', U(1ULL << 63))}),
                                    objects({value('i', I(7))}), values({0.5})});
    // The walk is depth first, left to right, and crosses both array classes: the two Numbers of
    // the first inner array, then 7, then the 0.5 held in a ValueArray.
    ASSERT_EQ(math(u"mean", kMeanObjects, {O(ints)}, &result), XU_OK);
    EXPECT_EQ(gSeen.numbers, (std::vector<double>{-4.0, -9223372036854775808.0, 7.0, 0.5}));
    EXPECT_NE(gSeen.addresses[0], gSeen.addresses[1]);

    /* Strings enter as text objects over their own text, empty ones too. */
    ASSERT_EQ(math(u"mean", kMeanObjects, {O(objects({string(u"ab"), string(u""), num(1.0)}))},
                   &result),
              XU_OK);
    // Kind 2 marks a text and kind 1 a number. The empty string still takes a position of its own
    // instead of being dropped.
    EXPECT_EQ(gSeen.kinds, (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(gSeen.texts, (std::vector<std::u16string>{u"ab", u""}));

    /* Wrapped rows pack their scalars as Numbers ahead of the array. */
    ASSERT_EQ(math(u"pctl", u"(dlxuscript.lang.ValueArray;)d", {D(25.0), O(values({8.0, 9.0}))},
                   &result),
              XU_OK);
    EXPECT_EQ(gSeen.numbers, (std::vector<double>{25.0, 8.0, 9.0}));
    ASSERT_EQ(math(u"trunc", u"(di)d", {D(1.25), I(1)}, &result), XU_OK);
    EXPECT_EQ(gSeen.numbers, (std::vector<double>{1.25, 1.0}));
}

// The flag in the descriptor decides the entry form, not the script method: factorial goes through
// either form, depending on what the lookup returned.
TEST_F(MathBridgeTest, OneNumberFormForFunctionsThatTakeIt)
{
    cVal result{};
    gSetup.result = 120.0;
    gSetup.flags = XUEFNC_ONE_NUMBER;
    ASSERT_EQ(math(u"factorial", u"(d)d", {D(5.0)}, &result), XU_OK);
    EXPECT_EQ(gSeen.name, u"FACT");
    EXPECT_EQ(gSeen.oneNumberCalls, 1);
    EXPECT_EQ(gSeen.oneNumberValue, 5.0);
    EXPECT_EQ(gSeen.generalCalls, 0);
    EXPECT_EQ(result.doubleValue, 120.0);

    /* A one-element ValueArray reaches it through the same entry; a shape of
     * more than one number cannot. */
    ASSERT_EQ(math(u"mean", kMeanValues, {O(values({6.0}))}, &result), XU_OK);
    EXPECT_EQ(gSeen.oneNumberValue, 6.0);
    EXPECT_EQ(gSeen.generalCalls, 0);
    // The flag is known only once the function has been looked up, so this refusal comes with an
    // object already in hand. The balance checks in math() therefore cover this error path as
    // well.
    EXPECT_EQ(math(u"mean", kMeanValues, {O(values({6.0, 7.0}))}, &result), XU_ARGERROR);
    EXPECT_EQ(gSeen.oneNumberCalls + gSeen.generalCalls, 0);

    /* Without the flag the same call goes through the block. */
    gSetup.flags = 0;
    ASSERT_EQ(math(u"factorial", u"(d)d", {D(5.0)}, &result), XU_OK);
    EXPECT_EQ(gSeen.oneNumberCalls, 0);
    EXPECT_EQ(gSeen.count, 1);
    EXPECT_EQ(gSeen.numbers, std::vector<double>{5.0});
}

// The fake ignores its arguments and returns the chosen double, so these rows test the conversion
// of the result alone.
TEST_F(MathBridgeTest, IntegerResultsAreCutTo32Bits)
{
    // The fraction is cut towards zero, so -7.9 gives -7. Values out of range and NaN all give the
    // lowest 32-bit integer. They do not wrap: keeping the low 32 bits of 3e9 would have given
    // -1294967296.
    const std::pair<double, XUScriptInteger> cases[] = {
        {-7.9, -7},
        {2147483647.0, 2147483647},
        {3e9, -2147483648LL},
        {-2147483649.0, -2147483648LL},
        {std::numeric_limits<double>::quiet_NaN(), -2147483648LL},
    };
    for (auto [library, script] : cases) {
        gSetup.result = library;
        cVal result{};
        ASSERT_EQ(math(u"gcd", u"(lxuscript.lang.ValueArray;)i", {O(values({1.0}))}, &result),
                  XU_OK);
        EXPECT_EQ(result.intValue, script) << library;
    }
    gSetup.result = 10.0;
    cVal result{};
    ASSERT_EQ(math(u"comb", u"(ii)i", {I(5), I(2)}, &result), XU_OK);
    EXPECT_EQ(gSeen.numbers, (std::vector<double>{5.0, 2.0}));
    EXPECT_EQ(result.intValue, 10);
}

// Every shape must be turned down before an entry function runs, which is why the call counts are
// checked next to the status.
TEST_F(MathBridgeTest, ShapesThatCannotBeCalledAreRefused)
{
    XUStatus status = XU_OK;
    // Made without autorelease because it will contain itself, and the test has to undo that by
    // hand at the end.
    XUScriptObject *selfHolding = langPackage()->newObjArray(context, 0, &status);
    ASSERT_EQ(langPackage()->arrayAddObj(context, selfHolding, selfHolding), XU_OK);

    const std::pair<const char *, XUScriptObject *> arrays[] = {
        {"null element", objects({num(1.0), nullptr})},
        {"only a null element", objects({nullptr})},
        {"nested null", objects({objects({nullptr})})},
        {"a Boolean", objects({num(1.0), value('b', classtest::B(1))})},
        {"no values", objects({})},
        {"only empty arrays", objects({objects({}), values({})})},
        {"an array that holds itself", selfHolding},
        {"no array", nullptr},
    };
    for (const auto &[what, array] : arrays) {
        EXPECT_EQ(math(u"mean", kMeanObjects, {O(array)}), XU_ARGERROR) << what;
        EXPECT_EQ(gSeen.generalCalls, 0) << what;
    }
    EXPECT_EQ(math(u"mean", kMeanValues, {O(values({}))}), XU_ARGERROR);
    // The leading scalar alone would be a usable number, but a missing array still makes the call
    // an argument error.
    EXPECT_EQ(math(u"ordinal", u"(dlxuscript.lang.ObjectArray;)d", {D(1.0), O(nullptr)}),
              XU_ARGERROR);
    EXPECT_EQ(gSeen.generalCalls, 0);

    // The lookup now returns no object, so there is nothing to give back and math() finds its
    // counters at zero.
    gSetup.unknown = true;
    EXPECT_EQ(math(u"mean", kMeanValues, {O(values({1.0}))}), XU_ARGERROR);

    // The array's reference to itself has to be removed first. Otherwise the release below would
    // not drop the last one, and the array would outlive the test.
    langPackage()->arrayRemoveObj(context, selfHolding, 0);
    releaseObject(context, selfHolding);
}

} // namespace
