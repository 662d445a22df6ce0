/*
 * collator_class_test.cc - Collator: the creation record handed to the
 * language service, text and object comparison by locale, the NULL rules
 * of object comparison, and the language package's newCollator slot.
 */
#include "classes_fixture.h"
#include "text_classes_ext.h"

#include <string>

namespace {

using namespace classtest;

// The two collate overloads share a name, so a call picks one by passing the signature text; the
// String one and the Object one treat NULL differently, as the tests below show.
const char16_t *const kStrings = u"(lxuscript.lang.String;lxuscript.lang.String;)i";
const char16_t *const kObjects = u"(lxuscript.lang.Object;lxuscript.lang.Object;)i";

/* The service's creation, recording the record it is given. */
XUStatus (*gRealCreate)(XUNls *, const XUNlsCollatorParms *, int, XUNlsCollator **, void *,
                        uint32_t *) = nullptr;
// A copy of the last record, kept because the caller's record need not outlive the call. It
// changes only when recordingCreate runs.
XUNlsCollatorParms gSeen;
int gCreations = 0;

// Stands in the service's table in place of the real creation. It copies the record before
// forwarding, so gSeen is filled even when the real call fails, and passes every argument and the
// status through unchanged.
XUStatus recordingCreate(XUNls *nls, const XUNlsCollatorParms *parms, int flags,
                         XUNlsCollator **out, void *reserved, uint32_t *outWord)
{
    gSeen = *parms;
    ++gCreations;
    return gRealCreate(nls, parms, flags, out, reserved, outWord);
}

// Each test runs with the table entry nlsCollatorCreate swapped for recordingCreate. The saved
// pointer and the record are globals because a plain function pointer can carry no state of its
// own.
class CollatorTest : public ClassesTest {
protected:
    void SetUp() override
    {
        ClassesTest::SetUp();
        // The real entry has to be saved before it is overwritten; in the other order gRealCreate
        // would be recordingCreate itself and the first creation would recurse without end.
        gRealCreate = h->nls->nlsCollatorCreate;
        h->nls->nlsCollatorCreate = recordingCreate;
        gCreations = 0;
    }
    void TearDown() override
    {
        // Restores the saved entry whatever the test left in the slot, which matters for
        // RefusedCreationsLeaveNoObject, where a lambda replaces the recorder.
        h->nls->nlsCollatorCreate = gRealCreate;
        ClassesTest::TearDown();
    }

    /* A Collator of the arguments ("()v", "(String)v" or "(String, b)v"),
     * on the context's list; NULL with the status when it cannot be made. */
    XUScriptObject *collator(std::vector<cVal> args, XUStatus *status = nullptr)
    {
        // Indexed by the number of arguments, 0 to 2, so args must never hold more than two
        // values. A NULL String still counts as an argument: {O(nullptr)} picks the second
        // signature, not the first.
        static const char16_t *const signatures[] = {u"()v", u"(lxuscript.lang.String;)v",
                                                     u"(lxuscript.lang.String;b)v"};
        // Starts as a failure, so a newObject that returned without setting the status would not
        // pass for a success.
        XUStatus st = XU_ARGERROR;
        XUScriptObject *c = newObject(context, langClass(XUSC_CLASS_COLLATOR),
                                      args.empty() ? nullptr : args.data(),
                                      static_cast<int>(args.size()), signatures[args.size()],
                                      TRUE, &st);
        if (status != nullptr)
            *status = st;
        else
            EXPECT_EQ(st, XU_OK);
        return c;
    }

    static std::u16string seenName()
    {
        // Builds the name from the recorded length and not up to its zero unit, so a wrong
        // nameUnits shows up as a wrong name.
        return std::u16string(gSeen.localeName, gSeen.nameUnits);
    }

    /* The sign of collate over two Strings, or 99 on failure. */
    int order(XUScriptObject *c, const std::u16string &a, const std::u16string &b)
    {
        cVal result{};
        XUStatus st = call(c, u"collate", kStrings, {O(string(a)), O(string(b))}, &result);
        EXPECT_EQ(st, XU_OK);
        if (st != XU_OK)
            return 99;
        // Reduces the result to -1, 0 or 1, since only the sign is compared and not its size.
        return result.intValue < 0 ? -1 : result.intValue > 0 ? 1 : 0;
    }
};

TEST_F(CollatorTest, CreationRecord)
{
    // The boolean adds the bit 0x4 to the options: 0x80 without it or with FALSE, 0x84 with TRUE.
    // In the last row the length 8 is given explicitly, because u"fr_FR\0xx" taken as a plain
    // literal would already end at the zero unit; the name recorded must be the five units before
    // it.
    struct Case {
        const char *what;
        std::vector<cVal> args;
        std::u16string name;
        uint32_t options;
    } cases[] = {
        {"no arguments", {}, u"en_US", 0x80},
        {"NULL String", {O(nullptr)}, u"en_US", 0x80},
        {"name", {O(string(u"de_DE"))}, u"de_DE", 0x80},
        {"name and FALSE", {O(string(u"sv_SE")), B(FALSE)}, u"sv_SE", 0x80},
        {"name and TRUE", {O(string(u"sv_SE")), B(TRUE)}, u"sv_SE", 0x84},
        {"NULL and TRUE", {O(nullptr), B(TRUE)}, u"en_US", 0x84},
        {"name up to its zero unit", {O(string(std::u16string(u"fr_FR\0xx", 8)))}, u"fr_FR",
         0x80},
    };
    for (auto &c : cases) {
        gSeen = XUNlsCollatorParms{};
        // A value the record must overwrite. It also catches a creation that never reached
        // recordingCreate, since gSeen would then still hold 0xdead at the check for zero.
        gSeen.reserved = 0xdead;
        XUScriptObject *made = collator(c.args);
        ASSERT_NE(made, nullptr) << c.what;
        EXPECT_NE(reinterpret_cast<XUScriptCollator *>(made)->collator, nullptr) << c.what;
        EXPECT_EQ(seenName(), c.name) << c.what;
        // nameUnits counts the name without its terminator, so the unit at that index has to be
        // the zero: index 5 for en_US.
        EXPECT_EQ(gSeen.localeName[gSeen.nameUnits], 0) << c.what;
        EXPECT_EQ(gSeen.encoding, 25u) << c.what;
        EXPECT_EQ(gSeen.methodUnits, 3u) << c.what;
        EXPECT_EQ(std::u16string(gSeen.method), u"UCA") << c.what;
        EXPECT_EQ(gSeen.options, c.options) << c.what;
        EXPECT_EQ(gSeen.reserved, 0u) << c.what << ": bytes not named are zero";
        EXPECT_EQ(gSeen.reserved2, 0u) << c.what;
    }
}

TEST_F(CollatorTest, RefusedCreationsLeaveNoObject)
{
    /* 59 units fit with the zero unit; 60 do not, and are not cut to
     * another locale's name. */
    XUStatus st = XU_OK;
    EXPECT_EQ(collator({O(string(std::u16string(60, u'a')))}, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);
    // The name is refused before the service is asked. The count is still the zero from SetUp, as
    // this is the first creation in the test.
    EXPECT_EQ(gCreations, 0);

    // A Number passed where the signature says String: the signature picks the constructor but
    // does not prove the argument's class, so the constructor has to check it.
    XUScriptObject *notAString = value('i', I(3));
    EXPECT_EQ(collator({O(notAString)}, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);

    /* The service's status comes back unchanged. */
    h->nls->nlsCollatorCreate = [](XUNls *, const XUNlsCollatorParms *, int, XUNlsCollator **out,
                                   void *, uint32_t *) -> XUStatus {
        *out = nullptr;
        // A status other than the XU_ARGERROR used for bad arguments, so the check below can tell
        // the service's answer from Collator's own refusal.
        return XU_NOLOCALE;
    };
    EXPECT_EQ(collator({}, &st), nullptr);
    EXPECT_EQ(st, XU_NOLOCALE);
}

TEST_F(CollatorTest, TextsOrderByTheLocale)
{
    XUScriptObject *english = collator({});
    EXPECT_EQ(order(english, u"apple", u"banana"), -1);
    EXPECT_EQ(order(english, u"banana", u"apple"), 1);
    EXPECT_EQ(order(english, u"same", u"same"), 0);
    EXPECT_EQ(order(english, u"", u"a"), -1);
    EXPECT_EQ(order(english, u"a", u"A"), -1) << "case counts by default";
    EXPECT_EQ(order(english, u"\u00E4", u"z"), -1);

    // The same pair as the last English comparison, with the opposite sign; the locale is the only
    // difference between the two objects.
    XUScriptObject *swedish = collator({O(string(u"sv_SE"))});
    EXPECT_EQ(order(swedish, u"\u00E4", u"z"), 1) << "Swedish sorts a-umlaut after z";

    // The flag drops the case difference only: a and A become equal, while a still sorts before
    // its accented form.
    XUScriptObject *caseless = collator({O(string(u"en_US")), B(TRUE)});
    EXPECT_EQ(order(caseless, u"a", u"A"), 0);
    EXPECT_EQ(order(caseless, u"a", u"\u00E1"), -1) << "accents still count";

    cVal result{};
    // The String overload refuses a NULL on either side, unlike the Object overload, which gives
    // NULL a place in the order.
    EXPECT_EQ(call(english, u"collate", kStrings, {O(nullptr), O(string(u"a"))}, &result),
              XU_ARGERROR);
    EXPECT_EQ(call(english, u"collate", kStrings, {O(string(u"a")), O(nullptr)}, &result),
              XU_ARGERROR);
}

TEST_F(CollatorTest, ObjectsCompareByTheirText)
{
    XUScriptObject *c = collator({});
    XUScriptObject *a = string(u"a");
    // Objects are compared through their text. Number 10 comes before Number 9 because "1" sorts
    // before "9", String 7 equals Number 7, and a TRUE Boolean reads "true", which sorts before
    // "TRUE" as a does before A.
    struct Case {
        const char *what;
        XUScriptObject *first;
        XUScriptObject *second;
        long expected;
    } cases[] = {
        {"NULL before an object", nullptr, a, -1},
        {"two NULLs", nullptr, nullptr, 0},
        {"an object after NULL", a, nullptr, 1},
        {"Number 10 before Number 9 as text", value('i', I(10)), value('i', I(9)), -1},
        {"String and Number", string(u"7"), value('i', I(7)), 0},
        {"Boolean by its text", value('b', B(TRUE)), string(u"TRUE"), -1},
    };
    for (const Case &k : cases) {
        cVal result{};
        // A call that returned XU_OK without writing its result would leave 42, whose sign is 1,
        // and so fail the rows that expect 0 or -1.
        result.intValue = 42;
        ASSERT_EQ(call(c, u"collate", kObjects, {O(k.first), O(k.second)}, &result), XU_OK)
            << k.what;
        long sign = result.intValue < 0 ? -1 : result.intValue > 0 ? 1 : 0;
        EXPECT_EQ(sign, k.expected) << k.what;
    }

    cVal result{};
    // Preset to an object, so the NULL checked below must have been written by the call.
    result.objectValue = a;
    ASSERT_EQ(call(c, u"stringForObject", u"(lxuscript.lang.Object;)lxuscript.lang.String;",
                   {O(nullptr)}, &result),
              XU_OK);
    EXPECT_EQ(result.objectValue, nullptr);
    EXPECT_EQ(callText(c, u"stringForObject", u"(lxuscript.lang.Object;)lxuscript.lang.String;",
                       {O(value('u', U(12)))}),
              u"12");
}

TEST_F(CollatorTest, NewCollatorSlot)
{
    XUScriptLanguagePackage *lang = langPackage();
    // The slot must hold this very function; the calls that follow then go through the table as a
    // user of the language package would make them.
    ASSERT_EQ(lang->newCollator, &collatorNew);

    XUStatus st = XU_OK;
    // A NULL name is an error here, while the constructor takes a NULL String as the default
    // locale.
    EXPECT_EQ(lang->newCollator(context, nullptr, 0, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);

    // The status is set to the opposite of what is expected, so the slot has to write XU_OK
    // itself.
    st = XU_ARGERROR;
    XUScriptObject *c = lang->newCollator(context, u"sv_SE", 1, &st);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(st, XU_OK);
    EXPECT_EQ(seenName(), u"sv_SE");
    EXPECT_EQ(gSeen.options, 0x84u);
    EXPECT_EQ(order(c, u"a", u"A"), 0);
    EXPECT_EQ(order(c, u"\u00E4", u"z"), 1);
    lang->releaseObject(context, c); /* not autoreleased: ours to release */

    std::u16string tooLong(70, u'x');
    EXPECT_EQ(lang->newCollator(context, tooLong.c_str(), 0, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);
}

/* A subclass record made without Collator's instance size: its objects
 * cannot hold the collator, so the inherited rows refuse them instead of
 * writing past the object. */
TEST_F(CollatorTest, ASubclassTooSmallIsRefused)
{
    // Static because the autoreleased object below outlives the test body, and its class record is
    // still read when the object is destroyed.
    static XUScriptClass small = {u"SmallCollator", &collatorClass, nullptr, 0, nullptr, 0,
                                  nullptr, 0, nullptr, 0,
                                  static_cast<int32_t>(sizeof(XUScriptObject)), nullptr, nullptr};
    XUStatus st = XU_OK;
    // The subclass has no constructor row, so Collator's runs on the small object and must check
    // the instance size before it creates anything; the zero count shows that the service was not
    // reached.
    EXPECT_EQ(newObject(context, &small, nullptr, 0, u"()v", TRUE, &st), nullptr);
    EXPECT_EQ(st, XU_ARGERROR);
    EXPECT_EQ(gCreations, 0);

    // allocObject gives an object where newObject refuses one, so the inherited collate meets an
    // object too small for its field and has to make the size check itself.
    XUScriptObject *bare = allocObject(context, &small, &st);
    ASSERT_NE(bare, nullptr);
    autorelObject(context, bare); /* its destructor runs Collator's on the way out */
    cVal result{};
    EXPECT_EQ(call(bare, u"collate", kStrings, {O(string(u"a")), O(string(u"b"))}, &result),
              XU_ARGERROR);
}

TEST_F(CollatorTest, RecordLayout)
{
    EXPECT_EQ(std::u16string(collatorClass.name), u"Collator");
    EXPECT_EQ(collatorClass.instanceSize, static_cast<int32_t>(sizeof(XUScriptCollator)));
    // An ASSERT, because the next line reads methods[0] and must not do so in a table of another
    // shape.
    ASSERT_EQ(collatorClass.methodCount, 4);
    EXPECT_EQ(std::u16string(collatorClass.methods[0].name), u"{destroy}");
    ASSERT_EQ(collatorClass.staticFunctionCount, 3);
    EXPECT_EQ(langClass(XUSC_CLASS_COLLATOR), &collatorClass);
}

} // namespace
