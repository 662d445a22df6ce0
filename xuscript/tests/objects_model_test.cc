/* Object creation, constructors, destructor chains, references and
 * autorelease lists. */
#include "objects_fixture.h"

namespace {

using namespace objtest;
using Events = std::vector<std::string>;

TEST_F(ObjectsTest, NoArgumentConstructorGivesAZeroedInstanceEvenWithoutRows)
{
    // Starting from an error value proves that newObject writes XU_OK itself. Several tests below
    // do the same.
    XUStatus status = XU_ARGERROR;
    XUScriptObject *o = newObject(context, &lonerClass, nullptr, 0, u"()v", FALSE, &status);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(status, XU_OK);
    EXPECT_EQ(o->retainCount, 1);
    EXPECT_EQ(o->objectType, XUSC_OBJECT_ALIVE);
    EXPECT_EQ(o->classDefinition, &lonerClass);
    EXPECT_EQ(o->pool, context->pool);
    EXPECT_EQ(o->publicMembers, nullptr);
    EXPECT_EQ(o->numPublic, 0);
    EXPECT_EQ(o->autoreleaseNext, nullptr);
    // Nothing has set these fields, so the zeros show that the instance part is cleared at
    // creation. Constructors and destructors may rely on that.
    EXPECT_EQ(asTest(o)->value, 0);
    EXPECT_EQ(asTest(o)->extra, 0);
    releaseObject(context, o);
}

TEST_F(ObjectsTest, ConstructorOfASuperclassBuildsTheSubclass)
{
    cVal args[1];
    args[0].intValue = 7;
    XUStatus status = XU_ARGERROR;
    XUScriptObject *o = newObject(context, &derivedClass, args, 1, u"(i)v", FALSE, &status);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(status, XU_OK);
    // Running Base's constructor does not turn the object into a Base: it keeps the record it was
    // asked for, and so gets Derived's destructors later.
    EXPECT_EQ(o->classDefinition, &derivedClass);
    EXPECT_EQ(asTest(o)->value, 7);
    EXPECT_EQ(events(), Events({"Base(i)"}));
    // The search climbs the superclasses: Derived has no (i)v row, so Base's is returned. A
    // signature found nowhere on the chain, such as (d)v, gives nullptr.
    EXPECT_EQ(getConstructor(&derivedClass, u"(i)v"), &baseStatics[0]);
    EXPECT_EQ(getConstructor(&derivedClass, u"(d)v"), nullptr);
    releaseObject(context, o);
}

TEST_F(ObjectsTest, FailedConstructionsRunTheDestructorChainAndGiveNothing)
{
    struct Case {
        const char16_t *signature;
        XUStatus status;
        Events ran;
        bool logged;
    };
    // In each case ~Derived runs although no constructor of Derived completed, so a destructor
    // must cope with an instance that is still zeroed. The events run from the most derived class
    // upwards.
    const Case cases[] = {
        /* No such constructor: the unconstructed object is destroyed. */
        {u"(d)v", SCRIPT_UNKNOWN_CONSTRUCTOR, {"~Derived", "~Base"}, true},
        /* The constructor's own failure. */
        {u"(u)v", XU_FAILED, {"Base(u)", "~Derived", "~Base"}, false},
        /* A virtual row cannot construct. */
        {u"(b)v", SCRIPT_VIRTUALCALL, {"~Derived", "~Base"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(xutest::narrow(c.signature, std::u16string(c.signature).size()));
        // Events and the log mark are reset for each case, so that one case's output cannot
        // satisfy the next.
        events().clear();
        size_t mark = logMark();
        cVal args[1] = {};
        XUStatus status = XU_OK;
        // TRUE asks for autorelease on purpose: a failed object that was still put on the list
        // would be released a second time by a drain. The check after the loop looks for that.
        XUScriptObject *o = newObject(context, &derivedClass, args, 1, c.signature, TRUE, &status);
        EXPECT_EQ(o, nullptr);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(events(), c.ran);
        auto lines = logged(mark);
        if (c.logged) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], u"constructSuperclass - Unknown constructor: Derived (d)v");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    /* Nothing was left on the list. */
    EXPECT_EQ(reinterpret_cast<XUScriptAutoreleaseList *>(context->autoreleaseList)->head,
              nullptr);
}

TEST_F(ObjectsTest, ReleaseRunsDestructorsUpToObjectOnce)
{
    /* Give Object a destructor for the length of the test. */
    std::vector<XUScriptFunction> rows(objectClass.methods,
                                       objectClass.methods + objectClass.methodCount);
    rows.push_back({u"{destroy}", u"()v", objectDestroyRecorder});
    XUScriptFunction *savedRows = objectClass.methods;
    int32_t savedCount = objectClass.methodCount;
    // objectClass is shared by the other tests and now points into a local vector. Only EXPECT
    // checks are used until it is restored, since a failing ASSERT would return early and leave
    // the pointer dangling.
    objectClass.methods = rows.data();
    objectClass.methodCount = static_cast<int32_t>(rows.size());

    /* Leaf has no destructor of its own; the chain still runs above it. */
    releaseObject(context, make(&leafClass));
    EXPECT_EQ(events(), Events({"~Derived", "~Base", "~Object"}));

    /* A class that names Object as its superclass still gets it once. */
    XUScriptClass explicitChild = lonerClass;
    explicitChild.superClass = &objectClass;
    events().clear();
    releaseObject(context, make(&explicitChild));
    EXPECT_EQ(events(), Events({"~Object"}));

    // Must come after the last release above, which still needs the recorder row, and before rows
    // goes out of scope.
    objectClass.methods = savedRows;
    objectClass.methodCount = savedCount;
}

XUStatus chainCreate(XUScriptContext *c, XUScriptObject *o, cVal *a, int, cVal *)
{
    // The search must go on from the class whose constructor is running, not from the object's own
    // class. All levels share this function, so starting again from the object's class would call
    // the same level without end.
    XUStatus status = constructSuperclass(c, o, u"(i)v", a, 1);
    ++asTest(o)->extra;
    return status;
}

TEST_F(ObjectsTest, ConstructorsReachTheirSuperclassesAlongALongChain)
{
    /* Forty classes, each constructing through the one below, Base last. */
    constexpr int kDepth = 40;
    static XUScriptFunction chainStatics[] = {{u"{create}", u"(i)v", chainCreate}};
    // Sized once and never grown, because the records point at each other: chain[39] leads down to
    // chain[0], which leads to baseClass. A reallocation would break these links.
    std::vector<XUScriptClass> chain(kDepth);
    for (int i = 0; i < kDepth; ++i) {
        chain[i] = lonerClass;
        chain[i].superClass = i == 0 ? &baseClass : &chain[i - 1];
        chain[i].staticFunctions = chainStatics;
        chain[i].staticFunctionCount = 1;
    }
    cVal args[1];
    args[0].intValue = 9;
    XUStatus status = XU_ARGERROR;
    XUScriptObject *o = newObject(context, &chain[kDepth - 1], args, 1, u"(i)v", FALSE, &status);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(status, XU_OK);
    EXPECT_EQ(asTest(o)->value, 9);
    // Each of the 40 levels adds one, so a skipped level would give less and a repeated one more.
    // Base records a single event, and the 9 arrives there unchanged.
    EXPECT_EQ(asTest(o)->extra, kDepth);
    EXPECT_EQ(events(), Events({"Base(i)"}));
    releaseObject(context, o);
}

TEST_F(ObjectsTest, AClassRecordRefilledInPlaceRunsItsOwnRows)
{
    /* One record filled in turn with other classes' rows, as a host that
     * makes its class records on the fly may leave them. */
    struct Turn {
        const XUScriptClass *like;
        const char16_t *signature;
        Events ran;
    };
    // The first turn returns at the end, right after one without events, so that rows left over
    // from any earlier filling would show.
    const Turn turns[] = {
        {&baseClass, u"(i)v", {"Base(i)", "~Base"}},
        {&derivedClass, u"(ii)v", {"Base(i)", "Derived(ii)", "~Derived", "~Base"}},
        {&lonerClass, u"()v", {}},
        {&baseClass, u"(i)v", {"Base(i)", "~Base"}},
    };
    XUScriptClass record{};
    for (const Turn &t : turns) {
        SCOPED_TRACE(xutest::narrow(t.like->name, std::u16string(t.like->name).size()));
        // The address stays the same while the contents change, so anything remembered by record
        // address alone would run the previous turn's rows. The object of each turn is released
        // before the next refill because its destructors are found through this record.
        record = *t.like;
        events().clear();
        cVal args[2] = {};
        XUStatus status = XU_ARGERROR;
        XUScriptObject *o = newObject(context, &record, args, 2, t.signature, FALSE, &status);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(status, XU_OK);
        releaseObject(context, o);
        EXPECT_EQ(events(), t.ran);
    }
}

TEST_F(ObjectsTest, CountsAndFreeing)
{
    XUScriptObject *o = make(&derivedClass);
    retainObject(o);
    retainObject(o);
    // Retaining null does nothing, and so does releasing it further down.
    retainObject(nullptr);
    EXPECT_EQ(o->retainCount, 3);
    // The count goes 3, 2, 1 with these two releases and the object stays alive. Only the third
    // reaches 0 and runs the destructors.
    releaseObject(context, o);
    releaseObject(context, o);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(o->objectType, XUSC_OBJECT_ALIVE);
    releaseObject(context, o);
    EXPECT_EQ(events(), Events({"~Derived", "~Base"}));
    releaseObject(context, nullptr);

    /* freeObject skips the destructors. */
    events().clear();
    freeObject(context, make(&derivedClass));
    EXPECT_TRUE(events().empty());
}

TEST_F(ObjectsTest, SuperclassConstructorsReachEachLevelOnce)
{
    cVal args[3];
    args[0].intValue = 5;
    args[1].intValue = 6;
    args[2].intValue = 7;
    XUStatus status = XU_ARGERROR;
    XUScriptObject *o = newObject(context, &leafClass, args, 3, u"(iii)v", FALSE, &status);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(status, XU_OK);
    // The events list the topmost class first, because each constructor builds its superclass
    // before it records itself. The 5 ends up in value at Base and the 6 in extra at Derived.
    EXPECT_EQ(events(), Events({"Base(i)", "Derived(ii)", "Leaf(iii)"}));
    EXPECT_EQ(asTest(o)->value, 5);
    EXPECT_EQ(asTest(o)->extra, 6);

    /* Outside a constructor: the class above the object's own. */
    events().clear();
    // With no constructor running, the search starts above the object's class: for a Leaf that is
    // Derived, so Leaf(iii) does not appear. The error text below also names Derived, where the
    // search began.
    EXPECT_EQ(constructSuperclass(context, o, u"(ii)v", args, 2), XU_OK);
    EXPECT_EQ(events(), Events({"Base(i)", "Derived(ii)"}));
    size_t mark = logMark();
    EXPECT_EQ(constructSuperclass(context, o, u"(c)v", args, 1), SCRIPT_UNKNOWN_CONSTRUCTOR);
    ASSERT_FALSE(logged(mark).empty());
    EXPECT_EQ(logged(mark)[0], u"constructSuperclass - Unknown constructor: Derived (c)v");
    releaseObject(context, o);

    XUScriptObject *loner = make(&lonerClass);
    // A record without a superclass gives an error here, even for ()v. Object is not filled in,
    // unlike in the script method superclass.
    EXPECT_EQ(constructSuperclass(context, loner, u"()v", nullptr, 0), SCRIPT_NOSUPERCLASS);
    releaseObject(context, loner);
}

TEST_F(ObjectsTest, NewObjectWithAGivenConstructor)
{
    XUStatus status = XU_ARGERROR;
    // A null constructor is valid and means that none is run; creation still succeeds.
    XUScriptObject *plain =
        newObjectWithConstructor(context, &derivedClass, nullptr, nullptr, 0, FALSE, &status);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(status, XU_OK);
    releaseObject(context, plain);

    cVal args[2];
    args[0].intValue = 1;
    args[1].intValue = 2;
    events().clear();
    // The given row is used as it is, with no lookup by signature. A Leaf is built by Derived's
    // constructor, so Leaf(iii) is missing from the events.
    XUScriptObject *built = newObjectWithConstructor(context, &leafClass, &derivedStatics[0], args,
                                                     2, FALSE, &status);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(events(), Events({"Base(i)", "Derived(ii)"}));
    releaseObject(context, built);

    events().clear();
    // A constructor passed in directly fails like one that was looked up: the destructor runs,
    // nullptr comes back and the constructor's status is kept. A virtual row is refused here too.
    EXPECT_EQ(newObjectWithConstructor(context, &baseClass, &baseStatics[1], args, 1, TRUE,
                                       &status),
              nullptr);
    EXPECT_EQ(status, XU_FAILED);
    EXPECT_EQ(events(), Events({"Base(u)", "~Base"}));
    EXPECT_EQ(newObjectWithConstructor(context, &baseClass, &baseStatics[2], args, 1, TRUE,
                                       &status),
              nullptr);
    EXPECT_EQ(status, SCRIPT_VIRTUALCALL);
}

TEST_F(ObjectsTest, InstanceOfFollowsTheChainOnly)
{
    XUScriptObject *leaf = make(&leafClass);
    EXPECT_TRUE(instanceOf(leaf, &leafClass));
    EXPECT_TRUE(instanceOf(leaf, &baseClass));
    EXPECT_FALSE(instanceOf(leaf, &lonerClass));
    // The walk follows only the superClass links in the records, Leaf to Derived to Base, and ends
    // there. Callers that want Object to match everything must handle it themselves.
    EXPECT_FALSE(instanceOf(leaf, &objectClass)) << "Object is not implied";
    EXPECT_FALSE(instanceOf(nullptr, &baseClass));
    releaseObject(context, leaf);
}

TEST_F(ObjectsTest, AutoreleasePutsAnObjectOnTheCurrentListOnce)
{
    XUScriptObject *list = context->autoreleaseList;
    ASSERT_NE(list, nullptr);
    XUScriptObject *a = make(&baseClass);
    XUScriptObject *b = make(&baseClass);
    autorelObject(context, a);
    autorelObject(context, a); /* the last of the list: its link is NULL */
    autorelObject(context, b);
    autorelObject(context, a); /* in the middle */
    autorelObject(context, list);
    // A list uses autoreleaseNext for the list beneath it on the stack, so putting it on a list as
    // an object would overwrite that link.
    EXPECT_EQ(list->autoreleaseNext, nullptr) << "a list is never put on a list";
    // The extra references make double entries visible: a stands at 2 and the drain takes it to 1.
    // If a had been listed twice, it would have dropped to 0 and been freed.
    retainObject(a);
    retainObject(b);
    drain();
    EXPECT_EQ(a->retainCount, 1);
    EXPECT_EQ(b->retainCount, 1);
    // The drain clears the link, so that the object can be put on a list again later.
    EXPECT_EQ(a->autoreleaseNext, nullptr);
    /* A second drain releases nothing. */
    drain();
    EXPECT_EQ(a->retainCount, 1);
    releaseObject(context, a);
    releaseObject(context, b);

    /* Creation with autorelease: freed by the drain. */
    XUStatus status;
    XUScriptObject *c = newObject(context, &baseClass, nullptr, 0, u"()v", TRUE, &status);
    ASSERT_NE(c, nullptr);
    events().clear();
    drain();
    EXPECT_EQ(events(), Events({"~Base"}));
}

TEST_F(ObjectsTest, InnerListsScopeTheirObjects)
{
    XUScriptObject *outer = context->autoreleaseList;
    XUStatus status = XU_ARGERROR;
    XUScriptObject *inner = newAutorelease(context, &status);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(status, XU_OK);
    EXPECT_EQ(context->autoreleaseList, inner);
    // The open lists form a stack through this field, with context->autoreleaseList as its top.
    EXPECT_EQ(inner->autoreleaseNext, outer);

    XUScriptObject *o = make(&baseClass);
    autorelObject(context, o);
    XUScriptObject *kept = make(&derivedClass);
    autorelObject(context, kept);
    // kept now stands at 2 and o at 1. Releasing inner takes one from each, so o is destroyed and
    // kept survives with 1.
    retainObject(kept);
    /* Draining the outer list does not touch the inner one's objects. */
    releaseAutoList(context, outer);
    EXPECT_TRUE(events().empty());
    /* Releasing the inner list drains it and makes the outer current again. */
    releaseObject(context, inner);
    EXPECT_EQ(events(), Events({"~Base"}));
    EXPECT_EQ(context->autoreleaseList, outer);
    EXPECT_EQ(kept->retainCount, 1);
    releaseObject(context, kept);
}

TEST_F(ObjectsTest, AListReleasedOutOfOrderLeavesTheStackLinked)
{
    XUScriptObject *outer = context->autoreleaseList;
    XUStatus status;
    XUScriptObject *middle = newAutorelease(context, &status);
    XUScriptObject *top = newAutorelease(context, &status);
    ASSERT_NE(top, nullptr);
    // Removing a list from the middle must relink the one above it: top pointed to middle and now
    // points to outer. The current list stays top, since only releasing the current one makes
    // another current.
    releaseObject(context, middle);
    EXPECT_EQ(context->autoreleaseList, top);
    EXPECT_EQ(top->autoreleaseNext, outer);
    releaseObject(context, top);
    EXPECT_EQ(context->autoreleaseList, outer);
}

TEST_F(ObjectsTest, ObjectsAutoreleasedByADestructorDuringADrainAreDrainedToo)
{
    /* A destructor that hands out a new object on the current list. */
    static XUScriptContext *where = nullptr;
    // A lambda converts to a plain function pointer only if it captures nothing, so the context
    // reaches it through the static variable, which must be set before the drain.
    static XUScriptFunction rows[] = {
        {u"{destroy}", u"()v",
         [](XUScriptContext *, XUScriptObject *, cVal *, int, cVal *) -> XUStatus {
             XUStatus st;
             newObject(where, &baseClass, nullptr, 0, u"()v", TRUE, &st);
             return XU_OK;
         }},
    };
    // The record is local, so the drain has to happen inside this test, while the object's class
    // can still be read.
    XUScriptClass spawning = lonerClass;
    spawning.methods = rows;
    spawning.methodCount = 1;
    where = context;
    XUStatus status;
    newObject(context, &spawning, nullptr, 0, u"()v", TRUE, &status);
    // The single drain frees the spawning object, whose destructor adds a Base to the list being
    // emptied. The drain must therefore look at the list again after each release. It comes to an
    // end because Base's destructor adds nothing more.
    drain();
    EXPECT_EQ(events(), Events({"~Base"}));
    EXPECT_EQ(reinterpret_cast<XUScriptAutoreleaseList *>(context->autoreleaseList)->head,
              nullptr);
}

} // namespace
