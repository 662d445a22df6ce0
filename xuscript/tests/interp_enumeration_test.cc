/*
 * interp_enumeration_test.cc - walks of enumerations by statements that
 * run many passes, so that the calls a statement made before are taken
 * again without a search and the built-in enumeration rows are run in
 * place: what the walk writes must stay what the rows themselves give when
 * the walk ends early or late, the enumeration or its array changes under
 * it, the variable gets another enumeration or one of a class below the
 * built-in one, and when the built-in class's rows are changed.
 */
#include "interp.h"
#include "interp_fixture.h"
#include "objects.h"
#include "packages.h"
#include "scstring.h"

#include "../classes/collections/collections.h"

#include <string>
#include <vector>

namespace {

using xusctest::InterpDirectTest;
using xusctest::InterpTest;
using xusctest::narrow;
using xusctest::RunResult;
using xusctest::TemplateCase;

/* An ObjectArray "list" of the Strings a, b and c, and e walking it. */
const std::u16string kList =
    u"<% declare ObjectArray list %><% new list=ObjectArray() %>"
    u"<% call list.add(\"a\") %><% call list.add(\"b\") %><% call list.add(\"c\") %>"
    u"<% declare ObjectEnumeration e = list.items() %><% int n = 0 %>";

TEST_F(InterpTest, AWalkWritesWhatTheEnumerationRowsGive)
{
    const std::vector<TemplateCase> cases = {
        {"to the end and back", u"<% int k = 0 %><% do while k < 3 %>"
                                u"<% do while e.hasMoreItems() %><% = e.nextObject() %><% done %>"
                                u"<% call e.restart() %>|<% set k = k + 1 %><% done %>",
         XU_OK, u"abc|abc|abc|", nullptr},
        {"past the end", u"<% do while n < 5 %><% = e.nextObject() %>;<% set n = n + 1 %>"
                         u"<% done %>",
         XU_ARGERROR, u"a;b;c;", u"= e.nextObject"},
        {"restarted during the walk",
         u"<% do while e.hasMoreItems() %><% = e.nextObject() %><% set n = n + 1 %>"
         u"<% if n == 2 %><% call e.restart() %><% endif %><% done %>",
         XU_OK, u"ababc", nullptr},
        {"the array changes under the walk",
         u"<% do while e.hasMoreItems() %><% = e.nextObject() %><% call list.removeAll() %>"
         u"<% call list.add(\"z\") %><% done %><% uint m = list.count() %>/<% = m %>",
         XU_OK, u"abc/1", nullptr},
        {"the variable gets another enumeration",
         u"<% declare ObjectArray other %><% new other=ObjectArray() %>"
         u"<% call other.add(\"x\") %><% call other.add(\"y\") %>"
         u"<% do while e.hasMoreItems() %><% = e.nextObject() %><% set n = n + 1 %>"
         u"<% if n == 2 %><% e = other.items() %><% endif %><% done %>",
         XU_OK, u"abxy", nullptr},
        {"an item that is no String, late in the walk",
         u"<% call list.add(5) %><% e = list.items() %>"
         u"<% do while e.hasMoreItems() %><% = e.nextObject() %>;<% done %>",
         SCRIPT_TYPE_MISMATCH, u"a;b;c;", u"= e.nextObject"},
        {"values, to the end and past it",
         u"<% declare ValueArray v %><% new v=ValueArray() %><% call v.add(4) %>"
         u"<% call v.add(9) %><% call v.add(16) %><% declare ValueEnumeration f = v.items() %>"
         u"<% int x = 0 %><% do while f.hasMoreItems() %><% x = f.nextInteger() %><% = x %>;"
         u"<% done %><% call f.restart() %>"
         u"<% do while n < 4 %><% x = f.nextInteger() %><% = x %>,<% set n = n + 1 %><% done %>",
         XU_ARGERROR, u"4;9;16;4,9,16,", nullptr},
        {"the truth in an if",
         u"<% do while n < 5 %><% if e.hasMoreItems() %><% = e.nextObject() %>"
         u"<% else %>-<% endif %><% set n = n + 1 %><% done %>",
         XU_OK, u"abc--", nullptr},
    };
    for (const TemplateCase &c : cases)
        xusctest::expectRun(run(kList + c.source), c);
}

/* The engine's callMethod behind a pointer of its own: no statement then
 * takes a call it kept, so every call goes the whole way. */
XUStatus wholeWayCall(XUScriptContext *context, XUString *method, XUString *arguments, int count,
                      char resultType, XUString *resultClass, cVal *result)
{
    return callMethod(context, method, arguments, count, resultType, resultClass, result);
}

TEST_F(InterpDirectTest, WalksWriteWhatTheWholeWayWrites)
{
    /* Each template runs with the calls the statements keep and again with
     * every call going the whole way: both runs must write, end and name
     * the failing statement alike. */
    const std::u16string lists =
        kList + u"<% declare ObjectArray other %><% new other=ObjectArray() %>"
                u"<% call other.add(\"x\") %><% call other.add(\"y\") %>";
    const std::vector<std::u16string> walks = {
        /* one function's statements walk the enumeration of each call */
        u"<% function void walk( ObjectEnumeration w ) %><% do while w.hasMoreItems() %>"
        u"<% = w.nextObject() %>,<% done %>|<% endfunction %><% call walk(e) %>"
        u"<% call walk(e) %><% call e.restart() %><% call walk(e) %>"
        u"<% declare ObjectEnumeration g = other.items() %><% call walk(g) %>",
        /* a call in the middle of a walk walks at a deeper frame with the same
         * statements, then the outer walk goes on */
        u"<% function void deep( int d ) %><% declare ObjectEnumeration w = list.items() %>"
        u"<% do while w.hasMoreItems() %><% = w.nextObject() %><% if d < 2 %>"
        u"<% int m = 0 %><% set m = d + 1 %>(<% call deep(m) %>)<% endif %><% done %>"
        u"<% endfunction %><% call deep(0) %>",
        /* the truth compared with a variable, and items compared with a String */
        u"<% boolean more = true %><% string b = \"b\" %><% declare String item %>"
        u"<% do while e.hasMoreItems() == more %><% item = e.nextObject() %>"
        u"<% if item == b %>=<% endif %><% = item %><% done %>",
        /* two enumerations of one array, one walked inside the other, and a
         * break that leaves the inner one half way */
        u"<% declare ObjectEnumeration f = list.items() %><% do while e.hasMoreItems() %>"
        u"<% = e.nextObject() %>[<% call f.restart() %><% do while f.hasMoreItems() %>"
        u"<% = f.nextObject() %><% set n = n + 1 %><% if n > 4 %><% break %><% endif %>"
        u"<% done %>]<% done %>",
        /* the variable takes another enumeration, then an item that is no String */
        u"<% do while e.hasMoreItems() %><% = e.nextObject() %><% set n = n + 1 %>"
        u"<% if n == 2 %><% e = other.items() %><% call other.add(5) %><% endif %>"
        u"<% if n == 3 %><% e = other.items() %><% endif %><% done %>",
        /* values read into a variable, and a next row of another type */
        u"<% declare ValueArray v %><% new v=ValueArray() %><% call v.add(3) %>"
        u"<% call v.add(-7) %><% declare ValueEnumeration f = v.items() %><% int x = 0 %>"
        u"<% do while f.hasMoreItems() %><% x = f.nextInteger() %><% = x %>;<% done %>"
        u"<% call f.restart() %><% double d = 0 %><% d = f.nextDouble() %><% = d %>",
        /* a walk past the end */
        u"<% do while n < 4 %><% = e.nextObject() %><% set n = n + 1 %><% done %>",
        /* a counted loop inside the walk: the inner done closes that loop */
        u"<% int k = 0 %><% do while e.hasMoreItems() %><% = e.nextObject() %><% set k = 0 %>"
        u"<% do while k < 2 %>.<% set k = k + 1 %><% done %><% done %>",
        /* continue and break inside the walk leave its done inactive */
        u"<% do while e.hasMoreItems() %><% = e.nextObject() %><% set n = n + 1 %>"
        u"<% if n == 1 %><% continue %><% endif %>-<% if n == 2 %><% break %><% endif %>"
        u"<% done %>+<% do while e.hasMoreItems() %><% = e.nextObject() %><% done %>",
        /* the walk's done ends a function's body, at once and after passes */
        u"<% function void tail( ObjectEnumeration w ) %><% do while w.hasMoreItems() %>"
        u"<% = w.nextObject() %><% done %><% endfunction %><% call tail(e) %>|"
        u"<% call tail(e) %>|<% call e.restart() %><% call tail(e) %>",
        /* a do-until around the walk, and the walk's truth read with an until */
        u"<% do %><% do while e.hasMoreItems() %><% = e.nextObject() %><% done %>"
        u"<% set n = n + 1 %><% call e.restart() %><% until n == 2 %>"
        u"<% do %><% = e.nextObject() %><% until e.hasMoreItems() == false %>",
    };
    for (const std::u16string &walk : walks) {
        RunResult kept = run(lists + walk);
        context->scriptEngine.callMethod = wholeWayCall;
        RunResult whole = run(lists + walk);
        context->scriptEngine.callMethod = callMethod;
        EXPECT_EQ(kept.parseStatus, XU_OK) << narrow(walk);
        EXPECT_EQ(kept.status, whole.status) << narrow(walk) << ": " << narrow(kept.errorTag);
        EXPECT_EQ(narrow(kept.output), narrow(whole.output)) << narrow(walk);
        EXPECT_EQ(narrow(kept.errorTag), narrow(whole.errorTag)) << narrow(walk);
        EXPECT_GT(kept.texts, 2) << narrow(walk) << ": " << narrow(kept.output) << " "
                                 << narrow(kept.errorTag);
    }
}

/* A walk whose receiver a host changes after its first two items: texts,
 * status and tag of the whole run. */
RunResult walkChangedByHost(XUScriptContext *context, void (*change)(XUScriptContext *))
{
    return xusctest::runTemplate(
        context, kList + u"<% do while e.hasMoreItems() %><% = e.nextObject() %>;<% done %>", 100,
        [context, change](int texts) {
            if (texts == 4)
                change(context);
        });
}

TEST_F(InterpDirectTest, AWalkFollowsWhatTheHostDoesToItsVariable)
{
    struct Change {
        const char *what;
        void (*change)(XUScriptContext *);
        const char *output;
    };
    const Change changes[] = {
        {"removed",
         [](XUScriptContext *c) {
             XUString name = xuscTextView(u"e", 1);
             c->removeVariableNamed(c, &name);
         },
         "a;b;"},
        {"declared again as a number",
         [](XUScriptContext *c) {
             XUString name = xuscTextView(u"e", 1);
             c->removeVariableNamed(c, &name);
             cVal seven{};
             seven.intValue = 7;
             EXPECT_EQ(c->declareVariable(c, &name, C_INTEGER, seven, FALSE), XU_OK);
         },
         "a;b;"},
        {"given a new enumeration",
         [](XUScriptContext *c) {
             XUString method = xuscTextView(u"list.items", 10);
             XUString name = xuscTextView(u"e", 1);
             EXPECT_EQ(c->callIntoVariable(c, &method, nullptr, 0, &name), XU_OK);
         },
         "a;b;a;b;c;"},
    };
    for (const Change &c : changes) {
        RunResult kept = walkChangedByHost(context, c.change);
        context->scriptEngine.callMethod = wholeWayCall;
        RunResult whole = walkChangedByHost(context, c.change);
        context->scriptEngine.callMethod = callMethod;
        EXPECT_EQ(narrow(kept.output), c.output) << c.what;
        EXPECT_EQ(narrow(kept.output), narrow(whole.output)) << c.what;
        EXPECT_EQ(kept.status, whole.status) << c.what;
        EXPECT_EQ(narrow(kept.errorTag), narrow(whole.errorTag)) << c.what;
    }
}

/* Any object's text as a star, in place of the engine's own. */
XUString *starText(XUScriptContext *context, XUScriptObject *, XUStatus *status)
{
    *status = XU_OK;
    return xuscNewText(context, u"*", 1);
}

TEST_F(InterpDirectTest, AWalkLoopLooksAgainOnEveryPass)
{
    /* A loop whose condition and first statement walk, run as it stands
     * and with every call going the whole way: the two walks on different
     * enumerations, and the engine's routines changed by the host in the
     * middle of the walk. */
    const std::u16string others =
        u"<% declare ObjectArray other %><% new other=ObjectArray() %>"
        u"<% call other.add(\"x\") %><% call other.add(\"y\") %><% call other.add(\"z\") %>"
        u"<% call other.add(\"w\") %><% declare ObjectEnumeration f = other.items() %>";
    struct Case {
        const char *what;
        std::u16string walk;
        void (*change)(XUScriptContext *); /* after the second item */
        const char *output;
    };
    const Case cases[] = {
        {"the output walks another enumeration",
         u"<% do while e.hasMoreItems() %><% = f.nextObject() %>;<% = e.nextObject() %>;<% done %>",
         nullptr, "x;a;y;b;z;c;"},
        {"the output walks another enumeration to its end",
         u"<% do while e.hasMoreItems() %><% = f.nextObject() %>;<% done %>", nullptr,
         "x;y;z;w;"},
        {"the host's own callMethod",
         u"<% do while e.hasMoreItems() %><% = e.nextObject() %>;<% done %>",
         [](XUScriptContext *c) { c->scriptEngine.callMethod = wholeWayCall; }, "a;b;c;"},
        {"the host's own objectToString",
         u"<% do while e.hasMoreItems() %><% = e.nextObject() %>;<% done %>",
         [](XUScriptContext *c) { c->scriptEngine.objectToString = starText; }, "a;b;*;"},
    };
    const auto objectToString = context->scriptEngine.objectToString;
    for (const Case &c : cases) {
        RunResult runs[2];
        for (int way = 0; way < 2; ++way) {
            context->scriptEngine.callMethod = way == 0 ? callMethod : wholeWayCall;
            runs[way] = xusctest::runTemplate(context, kList + others + c.walk, 100,
                                              [this, &c](int texts) {
                                                  if (texts == 4 && c.change != nullptr)
                                                      c.change(context);
                                              });
            context->scriptEngine.callMethod = callMethod;
            context->scriptEngine.objectToString = objectToString;
        }
        EXPECT_EQ(narrow(runs[0].output), c.output) << c.what;
        EXPECT_EQ(narrow(runs[0].output), narrow(runs[1].output)) << c.what;
        EXPECT_EQ(runs[0].status, runs[1].status) << c.what;
        EXPECT_EQ(narrow(runs[0].errorTag), narrow(runs[1].errorTag)) << c.what;
    }
}

TEST_F(InterpDirectTest, ACancelledWalkStopsBeforeItsNextStatement)
{
    /* The cancel is seen between statements: at the walk's done, with the
     * kept rows as the whole way. */
    XUEventCreateParms parms{};
    XUEventh cancel = xuEventCreate(h, &parms, nullptr, "cancel");
    ASSERT_NE(cancel, nullptr);
    for (int at : {2, 3, 4}) {
        RunResult runs[2];
        for (RunResult &r : runs) {
            xutEventClear(cancel);
            context->threadCancel = cancel;
            r = xusctest::runTemplate(
                context, kList + u"<% do while e.hasMoreItems() %><% = e.nextObject() %>;<% done %>",
                100, [cancel, at](int texts) {
                    if (texts == at)
                        xutEventPost(cancel, 1);
                });
            context->threadCancel = nullptr;
            context->scriptEngine.callMethod = wholeWayCall;
        }
        context->scriptEngine.callMethod = callMethod;
        EXPECT_EQ(runs[0].status, SCRIPT_CANCELLED) << at;
        EXPECT_EQ(runs[0].texts, at) << at;
        EXPECT_EQ(runs[0].status, runs[1].status) << at;
        EXPECT_EQ(narrow(runs[0].output), narrow(runs[1].output)) << at;
    }
    xutEventDestroy(cancel);
}

/* ------------------------------------------------ a class below the built-in one */

int &countdownCalls()
{
    static int calls = 0;
    return calls;
}

/* Countdown.hasMoreItems: one item fewer than the enumeration holds. */
XUStatus countdownHasMore(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    ++countdownCalls();
    auto *e = reinterpret_cast<XUScriptEnumeration *>(self);
    result->uintValue = 0;
    result->boolValue = e->position + 1 < e->count ? TRUE : FALSE;
    return XU_OK;
}

XUScriptClass countdownClass{};

/* Countdown.of(list): an object enumeration of the list's items, of the
 * class below the built-in one (it adds no members). */
XUStatus countdownOf(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                     cVal *result)
{
    result->objectValue = nullptr;
    if (numargs != 1 || args[0].objectValue == nullptr)
        return XU_ARGERROR;
    auto *array = reinterpret_cast<XUScriptObjectArray *>(args[0].objectValue);
    XUScriptObject *made = collectionsNewEnumeration(context, array->theArray, 0,
                                                     static_cast<uint32_t>(array->count), TRUE);
    if (made == nullptr)
        return XU_NOMEM;
    made->classDefinition = &countdownClass;
    autorelObject(context, made);
    result->objectValue = made;
    return XU_OK;
}

/* ObjectEnumeration's own nextObject swapped for one that writes "!" after
 * each item. */
XUStatus shoutingNext(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    auto *e = reinterpret_cast<XUScriptEnumeration *>(self);
    XUStatus status = collectionsNextOf(e, result);
    if (status != XU_OK || result->objectValue == nullptr)
        return status;
    XUString *item = &reinterpret_cast<XUScriptString *>(result->objectValue)->string;
    std::u16string text(item->stg, static_cast<size_t>(item->len));
    text += u"!";
    XUScriptObject *made =
        stringFromText(context, text.data(), static_cast<XUStrSize>(text.size()), &status);
    if (made == nullptr)
        return status;
    autorelObject(context, made);
    result->objectValue = made;
    return XU_OK;
}

XUScriptFunction shoutingRows[] = {
    {u"nextObject", u"()lxuscript.lang.Object;", shoutingNext},
};

/* ObjectEnumeration's rows before a swap. */
XUScriptFunction *gSavedRows = nullptr;
int32_t gSavedCount = 0;

/* Countdown.shout(): swaps ObjectEnumeration's rows for shoutingRows, as
 * when the package that made them is released and another takes its
 * place. */
XUStatus countdownShout(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *)
{
    if (gSavedRows == nullptr) {
        gSavedRows = objectEnumerationClass.methods;
        gSavedCount = objectEnumerationClass.methodCount;
        objectEnumerationClass.methods = shoutingRows;
        objectEnumerationClass.methodCount = XUSC_ROW_COUNT(shoutingRows);
        xuscClassesChanged();
    }
    return XU_OK;
}

/* The rows as they were; nothing when none were swapped. */
void restoreRows()
{
    if (gSavedRows == nullptr)
        return;
    objectEnumerationClass.methods = gSavedRows;
    objectEnumerationClass.methodCount = gSavedCount;
    gSavedRows = nullptr;
    xuscClassesChanged();
}

XUScriptFunction countdownMethods[] = {
    {u"hasMoreItems", u"()b", countdownHasMore},
};
XUScriptFunction countdownStatics[] = {
    {u"of", u"(lxuscript.lang.ObjectArray;)lxuscript.lang.ObjectEnumeration;", countdownOf},
    {u"shout", u"()v", countdownShout},
};
XUScriptClass *countdownClasses[] = {&countdownClass, nullptr};
XUScriptPackage countdownPackage = {u"interp.walk", countdownClasses, nullptr, nullptr, FALSE,
                                    nullptr, 0, nullptr};

class InterpWalkTest : public InterpDirectTest {
protected:
    void SetUp() override
    {
        InterpDirectTest::SetUp();
        if (HasFatalFailure())
            return;
        countdownClass = objectEnumerationClass;
        countdownClass.name = u"Countdown";
        countdownClass.superClass = &objectEnumerationClass;
        countdownClass.methods = countdownMethods;
        countdownClass.methodCount = XUSC_ROW_COUNT(countdownMethods);
        countdownClass.staticFunctions = countdownStatics;
        countdownClass.staticFunctionCount = XUSC_ROW_COUNT(countdownStatics);
        ASSERT_EQ(contextAddPackageNode(context, &countdownPackage), XU_OK);
        countdownCalls() = 0;
    }
    void TearDown() override
    {
        restoreRows();
        InterpDirectTest::TearDown();
    }

    /* A list to run several times; its text lives as long as the test. */
    ScriptStatement *parse(const std::u16string &source)
    {
        source_ = source;
        XUString text = view(source_.c_str());
        ScriptStatement *list = nullptr;
        EXPECT_EQ(context->parseTemplate(context, &text, &list), XU_OK);
        return list;
    }

private:
    std::u16string source_;
};

TEST_F(InterpWalkTest, AClassBelowTheBuiltInOneRunsItsOwnRows)
{
    /* The same statements walk a built-in enumeration, then a Countdown,
     * whose hasMoreItems of its own stops one item early; its nextObject is
     * the inherited one. */
    RunResult r = run(kList + u"<% int k = 0 %><% do while k < 3 %>"
                              u"<% do while e.hasMoreItems() %><% = e.nextObject() %><% done %>|"
                              u"<% if k == 0 %><% e = Countdown.of(list) %><% endif %>"
                              u"<% if k == 1 %><% e = list.items() %><% endif %>"
                              u"<% set k = k + 1 %><% done %>");
    EXPECT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), "abc|ab|abc|");
    EXPECT_EQ(countdownCalls(), 3);
}

TEST_F(InterpWalkTest, ChangedRowsOfTheBuiltInClassAreFoundAgain)
{
    /* The rows change in the middle of a walk, then between runs: the
     * statements kept the old row and must not run it. */
    ScriptStatement *list = parse(kList + u"<% do while e.hasMoreItems() %><% = e.nextObject() %>"
                                          u"<% set n = n + 1 %><% if n == 2 %>"
                                          u"<% call Countdown.shout() %><% endif %><% done %>");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(narrow(xusctest::runList(context, list)), "abc!");
    EXPECT_EQ(narrow(xusctest::runList(context, list)), "a!b!c!");
    restoreRows();
    EXPECT_EQ(narrow(xusctest::runList(context, list)), "abc!");
    context->freeStatements(context, list);
}

TEST_F(InterpWalkTest, APackageReleasedAndAddedAgainIsReadAgain)
{
    /* Walked through a Countdown; then its package goes and comes back
     * with the class at the same place but without a hasMoreItems of its
     * own: the statements must not run the row they kept. */
    ScriptStatement *list = parse(kList + u"<% e = Countdown.of(list) %>"
                                          u"<% do while e.hasMoreItems() %><% = e.nextObject() %>"
                                          u"<% done %>");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(narrow(xusctest::runList(context, list)), "ab");
    /* Only the package this test added goes (it is the newest). */
    ASSERT_EQ(context->packages->package, &countdownPackage);
    context->packageMark = context->packages->next;
    releasePackages(context, FALSE);
    countdownClass.methods = nullptr;
    countdownClass.methodCount = 0;
    ASSERT_EQ(contextAddPackageNode(context, &countdownPackage), XU_OK);
    XUStatus status = XU_OK;
    EXPECT_EQ(narrow(xusctest::runList(context, list, &status)), "abc");
    EXPECT_EQ(status, XU_OK);
    EXPECT_EQ(countdownCalls(), 3);
    context->freeStatements(context, list);
}

} // namespace
