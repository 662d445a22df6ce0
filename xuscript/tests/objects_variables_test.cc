/* Variables: scope, creation, assignment, construction into a variable,
 * release after a run and removal. */
#include "objects_fixture.h"

namespace {

using namespace objtest;

// Drives the engine's variable functions directly and checks the records they leave behind.
// Globals hang off context->variables with the newest first, while locals hang off FunctionFrame
// records that a test builds by hand and installs in context->functionFrames. Every test starts
// from an empty global list, so the names read off it in order show exactly what a call linked or
// unlinked. Retain counts on the objects show who holds a reference, and a record in no list has
// to be freed by the test itself.
std::vector<std::u16string> names(VariableInfo *list)
{
    std::vector<std::u16string> out;
    for (VariableInfo *v = list; v != nullptr; v = v->next)
        out.emplace_back(v->name.stg, static_cast<size_t>(v->name.len));
    return out;
}

class VariablesTest : public ObjectsTest {
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp only returns from that function, so the failure is
        // looked up before context is used.
        ObjectsTest::SetUp();
        if (HasFatalFailure())
            return;
        /* Start from an empty global list: the interned ones are retained. */
        releaseVariables(context, TRUE);
    }

    // The new record is linked into no list. The caller hangs it on a frame if it needs one, and
    // frees it with engineFreeVariable.
    VariableInfo *newLocal(const char16_t *name, XUScriptInteger value)
    {
        XUString n = view(name);
        cVal v;
        v.intValue = value;
        XUStatus status;
        return engineNewVariable(context, &n, C_INTEGER, v, FALSE, &status);
    }
    // The lookup starts from context->functionFrames, so the answer depends on the frame installed
    // just before the call.
    VariableInfo *find(const char16_t *name)
    {
        XUString n = view(name);
        return engineFindVariable(context, &n);
    }
};

TEST_F(VariablesTest, IntrinsicVariablesAndObjectLetters)
{
    XUString name = view(u"count");
    cVal v;
    v.intValue = 12;
    XUStatus status = XU_OK;
    // Both object letters are refused with the same name and value that succeed below as
    // C_INTEGER, so the type alone causes the error. Variables for objects come from
    // engineNewObjectVariable.
    EXPECT_EQ(engineNewVariable(context, &name, C_OBJECT, v, FALSE, &status), nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
    EXPECT_EQ(engineNewVariable(context, &name, 'L', v, FALSE, &status), nullptr);
    EXPECT_EQ(status, XU_ARGERROR);

    VariableInfo *made = engineNewVariable(context, &name, C_INTEGER, v, TRUE, &status);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(status, XU_OK);
    EXPECT_EQ(text(&made->name), u"count");
    EXPECT_NE(made->name.stg, name.stg) << "the name is copied";
    EXPECT_EQ(made->type, C_INTEGER);
    EXPECT_EQ(made->classname.len, 0);
    EXPECT_EQ(made->value.cValue.intValue, 12);
    EXPECT_TRUE(made->retain);
    EXPECT_FALSE(made->isConstant);
    EXPECT_EQ(made->next, nullptr);
    EXPECT_EQ(context->variables, nullptr) << "linked into no list";
    engineFreeVariable(context, context->pool, made);
}

TEST_F(VariablesTest, LocalsShadowGlobalsAndCallersLocalsAreHidden)
{
    cVal g;
    g.intValue = 1;
    VariableInfo *global = declareValue(u"x", C_INTEGER, g);
    declareValue(u"onlyGlobal", C_INTEGER, g);

    FunctionFrame outer{};
    outer.locals = newLocal(u"callerLocal", 2);
    FunctionFrame inner{};
    // The link to the caller is set so that a lookup walking up the frames would find callerLocal;
    // the null result below shows that it stops at the innermost frame.
    inner.previous = &outer;
    inner.locals = newLocal(u"x", 3);

    context->functionFrames = &outer;
    EXPECT_EQ(find(u"callerLocal"), outer.locals);
    // The scope lookup sees only the current frame here: x exists as a global, yet the result is
    // null, which is what permits a local x.
    XUString x = view(u"x");
    EXPECT_EQ(engineFindScopeVariable(context, &x), nullptr)
        << "a new local of a global's name is allowed";

    context->functionFrames = &inner;
    EXPECT_EQ(find(u"x"), inner.locals);
    EXPECT_EQ(find(u"callerLocal"), nullptr);
    EXPECT_NE(find(u"onlyGlobal"), nullptr);
    EXPECT_EQ(engineFindScopeVariable(context, &x), inner.locals)
        << "a second x in this scope is refused";
    XUString onlyGlobal = view(u"onlyGlobal");
    EXPECT_EQ(engineFindScopeVariable(context, &onlyGlobal), nullptr);

    // Without a frame the global list is itself the scope, so both lookups give the global x.
    // Clearing the pointer also detaches the context from the stack frames before their locals are
    // freed.
    context->functionFrames = nullptr;
    EXPECT_EQ(find(u"x"), global);
    EXPECT_EQ(engineFindScopeVariable(context, &x), global);
    engineFreeVariable(context, context->pool, inner.locals);
    engineFreeVariable(context, context->pool, outer.locals);
}

TEST_F(VariablesTest, ObjectVariablesOwnOneReference)
{
    // The test holds one reference from make, and the variable adds its own, hence the count of 2.
    // The short class name is stored in its full form.
    XUScriptObject *o = make(&derivedClass);
    VariableInfo *v = declareObject(u"o", u"Derived", o);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, C_OBJECT);
    EXPECT_EQ(text(&v->classname), u"test.pkg.Derived");
    EXPECT_EQ(o->retainCount, 2);

    /* The same object again: neither released nor retained. */
    engineSetVariableObject(context, v, o, nullptr);
    EXPECT_EQ(o->retainCount, 2);

    XUScriptObject *other = make(&baseClass);
    XUString base = view(u"test.pkg.Base");
    // The old object falls from 2 to 1 and the new one rises from 1 to 2. The class name passed
    // along replaces the stored one.
    engineSetVariableObject(context, v, other, &base);
    EXPECT_EQ(o->retainCount, 1);
    EXPECT_EQ(other->retainCount, 2);
    EXPECT_EQ(text(&v->classname), u"test.pkg.Base");

    /* A value in place of the object gives the reference back. */
    cVal seven;
    seven.intValue = 7;
    engineSetVariableValue(context, v, seven, C_INTEGER);
    EXPECT_EQ(other->retainCount, 1);
    EXPECT_EQ(v->type, C_INTEGER);
    EXPECT_EQ(v->classname.len, 0);

    /* An intrinsic variable given an object holds it as an object. */
    engineSetVariableObject(context, v, o, nullptr);
    EXPECT_EQ(v->type, C_OBJECT);
    EXPECT_EQ(o->retainCount, 2);
    // Removal gives back the variable's reference, which leaves one reference on each object for
    // the two releases that follow.
    removeVariable(context, v);
    EXPECT_EQ(o->retainCount, 1);
    releaseObject(context, o);
    releaseObject(context, other);

    XUString name = view(u"bad"), nowhere = view(u"Nowhere");
    XUStatus status = XU_OK;
    EXPECT_EQ(engineNewObjectVariable(context, &name, &nowhere, nullptr, FALSE, FALSE, &status),
              nullptr);
    EXPECT_EQ(status, SCRIPT_UNKNOWNCLASS);
}

TEST_F(VariablesTest, NewConstructsIntoTheVariable)
{
    // Declared as Base without an object; constructing a Derived into it also changes the stored
    // class name.
    VariableInfo *v = declareObject(u"o", u"Base", nullptr);
    ASSERT_NE(v, nullptr);
    XUString derived = view(u"Derived");
    Arguments args = arguments({u"4", u"5"});
    EXPECT_EQ(engineSetObjectVariable(context, v, &derived, args.array, 2), XU_OK);
    // The argument array stays with the test, which releases it after the call whether or not the
    // construction succeeded.
    release(args);
    XUScriptObject *first = v->value.cValue.objectValue;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->classDefinition, &derivedClass);
    EXPECT_EQ(first->retainCount, 1) << "the variable holds the only reference";
    EXPECT_EQ(text(&v->classname), u"test.pkg.Derived");

    /* A failing constructor leaves the previous object in place. */
    retainObject(first);
    events().clear();
    args = arguments({u"1U"});
    EXPECT_EQ(engineSetObjectVariable(context, v, &derived, args.array, 1), XU_FAILED);
    release(args);
    EXPECT_EQ(v->value.cValue.objectValue, first);
    // One reference is the variable's and one the test's extra, so 2 means the failed construction
    // gave nothing back. After the replacement below the count is 1, the test's own.
    EXPECT_EQ(first->retainCount, 2);
    XUString nowhere = view(u"Nowhere");
    EXPECT_EQ(engineSetObjectVariable(context, v, &nowhere, nullptr, 0), SCRIPT_UNKNOWNCLASS);
    EXPECT_EQ(v->value.cValue.objectValue, first);

    /* A second construction replaces and releases the first. */
    args = arguments({u"6"});
    EXPECT_EQ(engineSetObjectVariable(context, v, &derived, args.array, 1), XU_OK);
    release(args);
    EXPECT_EQ(first->retainCount, 1);
    releaseObject(context, first);

    /* An intrinsic variable takes no constructed object. */
    cVal zero{};
    VariableInfo *n = declareValue(u"n", C_INTEGER, zero);
    EXPECT_EQ(engineSetObjectVariable(context, n, &derived, nullptr, 0), SCRIPT_TYPE_MISMATCH);
    EXPECT_EQ(n->value.cValue.intValue, 0);
}

TEST_F(VariablesTest, ReleaseAfterARunKeepsRetainedOnesReversed)
{
    cVal v{};
    declareValue(u"a", C_INTEGER, v, TRUE);
    declareValue(u"b", C_INTEGER, v, FALSE);
    declareValue(u"c", C_INTEGER, v, TRUE);
    VariableInfo *constant = declareValue(u"k", C_INTEGER, v, FALSE);
    // With retain FALSE and the constant flag set, the record leaves the list at the release but
    // is not freed, so its name can still be read afterwards.
    constant->isConstant = TRUE;
    declareValue(u"d", C_INTEGER, v, TRUE);
    XUScriptObject *o = make(&baseClass);
    declareObject(u"e", u"Base", o);
    EXPECT_EQ(names(context->variables),
              (std::vector<std::u16string>{u"e", u"d", u"k", u"c", u"b", u"a"}));

    // The list is walked from its head and the retained records are put back at the front: from e,
    // d, k, c, b, a the kept ones go d, then c before it, then a, giving a, c, d. A second pass
    // turns the order round again.
    releaseVariables(context, FALSE);
    EXPECT_EQ(names(context->variables), (std::vector<std::u16string>{u"a", u"c", u"d"}));
    EXPECT_EQ(o->retainCount, 1) << "the released variable gave its reference back";
    EXPECT_EQ(text(&constant->name), u"k") << "a constant is only unlinked";
    releaseVariables(context, FALSE);
    EXPECT_EQ(names(context->variables), (std::vector<std::u16string>{u"d", u"c", u"a"}));

    releaseVariables(context, TRUE);
    EXPECT_EQ(context->variables, nullptr);
    releaseObject(context, o);
    /* The constant record is the caller's. */
    constant->isConstant = FALSE;
    // The release above took the record out of the list, so no later release would reach it.
    engineFreeVariable(context, context->pool, constant);
}

TEST_F(VariablesTest, RemovalUnlinksFromTheGlobalList)
{
    cVal v{};
    declareValue(u"a", C_INTEGER, v);
    VariableInfo *b = declareValue(u"b", C_INTEGER, v);
    declareValue(u"c", C_INTEGER, v);
    // b sits between c and a, so this takes the path where the predecessor's link has to be
    // mended.
    removeVariable(context, b);
    EXPECT_EQ(names(context->variables), (std::vector<std::u16string>{u"c", u"a"}));

    /* Names and records that are not there change nothing. */
    XUString ghost = view(u"ghost");
    removeVariableNamed(context, &ghost);
    // A real record that is in no list: removeVariable must leave it alone as well as the list,
    // since the test still frees it below.
    VariableInfo *stray = newLocal(u"stray", 1);
    removeVariable(context, stray);
    EXPECT_EQ(names(context->variables), (std::vector<std::u16string>{u"c", u"a"}));
    engineFreeVariable(context, context->pool, stray);

    XUString c = view(u"c");
    removeVariableNamed(context, &c);
    EXPECT_EQ(names(context->variables), (std::vector<std::u16string>{u"a"}));
    VariableInfo *constant = context->variables;
    constant->isConstant = TRUE;
    // The constant is the last entry, so the list becomes empty, but the record itself stays valid
    // for the name check and the free below.
    removeVariable(context, constant);
    EXPECT_EQ(context->variables, nullptr);
    EXPECT_EQ(text(&constant->name), u"a");
    constant->isConstant = FALSE;
    engineFreeVariable(context, context->pool, constant);
}

} // namespace
