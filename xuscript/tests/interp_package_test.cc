/*
 * interp_package_test.cc - interpreter behaviour that needs methods of its
 * own: a repeat-output ("while") statement fed by a class method, method
 * exceptions in call statements, and an output call that returns NULL.
 * The engine library linked into the test runs them, with the package
 * "interp.test" put on the context.
 */
#include "interp_fixture.h"
#include "objects.h"
#include "packages.h"
#include "scstring.h"

namespace {

using xusctest::InterpDirectTest;
using xusctest::narrow;
using xusctest::RunResult;

// How many more texts feedNext may hand out. The static is returned by reference so that the tests
// set the same counter that feedNext lowers.
int &feedLeft()
{
    static int left = 0;
    return left;
}

/* Set by the fixture: the next text starts over at "a". */
bool &feedFresh()
{
    static bool fresh = true;
    return fresh;
}

/* Feed.next: "a", "b", ... while feedLeft() lasts, then NULL. */
XUStatus feedNext(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *result)
{
    // NULL is stored before any return, so a used-up feed answers XU_OK with no object, which ends
    // the repeat-output statement without an error.
    result->objectValue = nullptr;
    if (feedLeft() <= 0)
        return XU_OK;
    // This count outlives a single test. Only feedFresh() puts it back to 0, and the flag is
    // cleared here so that later calls go on to "b", "c" and so on.
    static int served = 0;
    if (feedLeft() > 0 && served >= 0 && feedFresh()) {
        served = 0;
        feedFresh() = false;
    }
    // The remainder keeps the unit within a to z: served = 25 gives "z", 26 gives "a" again.
    XUChar unit = static_cast<XUChar>(u'a' + served % 26);
    ++served;
    --feedLeft();
    XUStatus status = XU_OK;
    XUScriptObject *string = stringFromText(context, &unit, 1, &status);
    if (string == nullptr)
        return status;
    autorelObject(context, string);
    result->objectValue = string;
    return XU_OK;
}

XUStatus feedBoom(XUScriptContext *context, XUScriptObject *, cVal *, int, cVal *)
{
    return scriptThrow(context, u"Kaboom");
}

XUStatus feedNothing(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *result)
{
    result->objectValue = nullptr;
    return XU_OK;
}

XUScriptFunction feedStatics[] = {
    {u"next", u"()lxuscript.lang.String;", feedNext},
    {u"boom", u"()v", feedBoom},
    {u"nothing", u"()lxuscript.lang.String;", feedNothing},
};
// The 3 is the row count of feedStatics and has to change with that table.
XUScriptClass feedClass = {u"Feed", nullptr, nullptr, 0, nullptr, 0, feedStatics, 3,
                           nullptr, 0, static_cast<int32_t>(sizeof(XUScriptObject)),
                           u"XUScriptObject", nullptr};
XUScriptClass *feedClasses[] = {&feedClass, nullptr};
XUScriptPackage feedPackage = {u"interp.test", feedClasses, nullptr, nullptr, FALSE,
                               nullptr, 0, nullptr};

class InterpPackageTest : public InterpDirectTest {
protected:
    void SetUp() override
    {
        InterpDirectTest::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // context could be used unprepared.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(contextAddPackageNode(context, &feedPackage), XU_OK);
        // Both values are statics that outlive a test, so each test starts with an empty feed that
        // begins at "a".
        feedLeft() = 0;
        feedFresh() = true;
    }
};

TEST_F(InterpPackageTest, RepeatOutputYieldsOneTextPerCall)
{
    feedLeft() = 3;
    RunResult r = run(u"[<% while Feed.next() %>]");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "[abc]");
    // "[", "a", "b", "c" and "]"; the NULL that ends the feed adds no text.
    EXPECT_EQ(r.texts, 5);
}

TEST_F(InterpPackageTest, RepeatOutputWithoutTextGoesOn)
{
    // SetUp left the feed at 0, so the first call already gives NULL.
    RunResult r = run(u"[<% while Feed.next() %>]");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "[]");
}

TEST_F(InterpPackageTest, RepeatOutputAsTheLastStatementOfABody)
{
    feedLeft() = 2;
    RunResult r = run(u"<% function void f() %><% while Feed.next() %><% endfunction %>"
                      u"<% call f() %>.");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "ab.");
}

TEST_F(InterpPackageTest, OutputOfANullResultIsEmpty)
{
    RunResult r = run(u"[<% = Feed.nothing() %>]");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "[]");
    // Unlike the repeat output, a NULL here still counts as a text, an empty one between the
    // brackets.
    EXPECT_EQ(r.texts, 3);
}

TEST_F(InterpPackageTest, MethodExceptionsAreCaughtInCallStatements)
{
    RunResult r = run(u"<% try %>a<% Feed.boom() %>b<% catch e %>[<% = e %>]<% endtry %>c");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "a[Kaboom]c");

    // With no try around it, the exception ends the run, and its message is left in errorTag.
    r = run(u"a<% call Feed.boom() %>b");
    EXPECT_EQ(r.status, SCRIPT_THROW);
    EXPECT_EQ(narrow(r.output), "a");
    EXPECT_EQ(narrow(r.errorTag), "Kaboom");
}

TEST_F(InterpPackageTest, ExceptionInAFunctionReachesTheCallersTry)
{
    RunResult r = run(u"<% function void f() %>in<% Feed.boom() %>lost<% endfunction %>"
                      u"<% try %><% call f() %>lost<% catch e %>[<% = e %>]<% endtry %>.");
    EXPECT_EQ(r.status, XU_OK);
    EXPECT_EQ(narrow(r.output), "in[Kaboom].");
    // runTemplate has already called endRun here, so no frame of f may remain.
    EXPECT_EQ(context->functionFrames, nullptr);
}

} // namespace
