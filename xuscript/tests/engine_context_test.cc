/* Script contexts: what a new context holds, what destruction gives back,
 * and the host's slots for variables, argument texts, the import file
 * manager and cancellation. */
#include "engine_fixture.h"

#include <cstring>

namespace {

using xusctest::EngineTest;

// Follows a script context from its creation to destroyContext, mostly through the function slots
// it carries itself. Variables stand in a list with the newest at the head, and the tests read
// that list directly, along with the reference counts of objects stored in it. The fixture's
// context is of the native dialect; javaContext() makes one of the other dialect, with its own
// type letters. A test that makes a further context also destroys it, and the kernel's counts of
// live pools and blocks show what was given back.
class ContextTest : public EngineTest {
protected:
    XUScriptContext *javaContext()
    {
        XUScriptContext *c = newContext(&javaEnv);
        EXPECT_NE(c, nullptr);
        return c;
    }

    /* A Data object of the fixture's context, one reference. */
    XUScriptObject *newData()
    {
        XUStatus status = XU_OK;
        XUScriptObject *object = langPackage()->dataWithBytes(context, nullptr, 4, TRUE, &status);
        EXPECT_NE(object, nullptr);
        return object;
    }

    // Gives back one reference through the package of the fixture's context, so it suits the
    // objects from newData().
    void release(XUScriptObject *object) { langPackage()->releaseObject(context, object); }

    // Just its address is used, as an environment pointer that is not null; that is what makes a
    // context a Java one.
    int javaEnv = 0;
};

TEST_F(ContextTest, NativeContextStartsWithItsVariablesListAndPackage)
{
    /* Newest first: the interned variables in reverse order of interning. */
    struct Expected {
        const char16_t *name;
        char type;
    };
    const Expected order[] = {{u"NaN", 'd'},   {u"null", 'l'},  {u"NULL", 'l'}, {u"FALSE", 'b'},
                              {u"false", 'b'}, {u"true", 'b'}, {u"TRUE", 'b'}};
    VariableInfo *v = context->variables;
    for (const Expected &e : order) {
        SCOPED_TRACE(xutest::narrow(e.name));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(text(&v->name), e.name);
        EXPECT_EQ(v->type, e.type);
        EXPECT_TRUE(v->retain);
        EXPECT_FALSE(v->isConstant);
        v = v->next;
    }
    // The list must end here, which rules out further variables.
    EXPECT_EQ(v, nullptr);

    EXPECT_EQ(variable(u"TRUE")->value.cValue.boolValue, TRUE);
    EXPECT_EQ(variable(u"true")->value.cValue.boolValue, TRUE);
    EXPECT_EQ(variable(u"false")->value.cValue.boolValue, FALSE);
    EXPECT_EQ(variable(u"NULL")->value.cValue.objectValue, nullptr);
    EXPECT_EQ(text(&variable(u"null")->classname), u"xuscript.lang.Object");
    /* The missing value's own bit pattern, not a computed NaN. */
    static const unsigned char missing[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xD1, 0xFF, 0xFF};
    // Compared as bytes, because a NaN is unequal even to itself.
    EXPECT_EQ(std::memcmp(&variable(u"NaN")->value, missing, 8), 0);

    ASSERT_NE(context->autoreleaseList, nullptr);
    EXPECT_EQ(context->autoreleaseList->classDefinition, langClass(XUSC_CLASS_AUTORELEASELIST));
    ASSERT_NE(context->packages, nullptr);
    EXPECT_EQ(text(context->packages->name), u"xuscript.lang");
    EXPECT_EQ(context->packages->package, context->scriptEngine.defaultPackageDefinition);
    EXPECT_EQ(context->packages->next, nullptr);

    EXPECT_EQ(context->scriptHandle, engine);
    EXPECT_EQ(context->env, nullptr);
    EXPECT_TRUE(context->ownsPool);
    // With no pool of its own passed in, the context allocates from the pool it made.
    EXPECT_EQ(context->allocationPool, context->pool);
    EXPECT_EQ(context->xustring, strings());
    EXPECT_EQ(context->xuioe, engine->xuioe);
    EXPECT_EQ(context->numberLocale, nullptr);
    EXPECT_NE(context->nlsLocale, nullptr);
    EXPECT_EQ(context->scriptEngine.objectTypeLetter, 'l');
    EXPECT_EQ(context->scriptEngine.engineData, engine->cEngine.engineData);
    // From here on the fields are null because they are filled later, by a run or by the host.
    EXPECT_EQ(context->errorTag, nullptr);
    EXPECT_EQ(context->fileManager, nullptr);
    EXPECT_EQ(context->fileManagerClassName, nullptr);
    EXPECT_EQ(context->outputVector, nullptr);
    EXPECT_EQ(context->threadCancel, nullptr);
    EXPECT_EQ(context->xueeam, nullptr);
    /* Thread list, its lock and three events are made; the manager thread
     * waits for the first start. */
    for (int slot : {0, 1, 3, 4, 5})
        EXPECT_NE(context->threadManager[slot], nullptr) << "thread manager word " << slot;
    EXPECT_EQ(context->threadManager[2], nullptr);
    EXPECT_EQ(context->unsupportedOperation(), XU_ARGERROR);
}

TEST_F(ContextTest, JavaContextHasTruthValuesOnly)
{
    XUScriptContext *java = javaContext();
    ASSERT_NE(java, nullptr);
    // Of the native names just the truth values are made, with the letter Z; NULL, null and NaN do
    // not exist here.
    const char16_t *const order[] = {u"FALSE", u"false", u"true", u"TRUE"};
    VariableInfo *v = java->variables;
    for (const char16_t *name : order) {
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(text(&v->name), name);
        EXPECT_EQ(v->type, 'Z');
        v = v->next;
    }
    EXPECT_EQ(v, nullptr);
    // No list is made for this dialect, so code that autoreleases must not count on one.
    EXPECT_EQ(java->autoreleaseList, nullptr);
    EXPECT_EQ(java->scriptEngine.objectTypeLetter, 'L');
    EXPECT_EQ(java->env, &javaEnv);
    ASSERT_NE(java->packages, nullptr);
    EXPECT_EQ(text(java->packages->name), u"java/lang");
    java->destroyContext(java);
}

/* A context that made its pool destroys it; one given a pool leaves it
 * as it found it. */
TEST_F(ContextTest, DestructionGivesEverythingBack)
{
    // The fixture's context has a pool already, so the checks compare with this count and not with
    // 0.
    size_t pools = xuKernelLivePools(h);
    XUScriptContext *own = newContext();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(xuKernelLivePools(h), pools + 1);
    own->destroyContext(own);
    EXPECT_EQ(xuKernelLivePools(h), pools);

    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(h, &parms, nullptr, "host pool");
    ASSERT_NE(pool, nullptr);
    // Counted after the pool is made, so that the pool's own cost is in both readings. The lent
    // pool outlives the context and would show a leaked block, which a pool owned by the context
    // would take away with it.
    size_t blocks = xuKernelLiveBlocks(h);
    XUScriptContext *lent = newContext(nullptr, pool);
    ASSERT_NE(lent, nullptr);
    EXPECT_FALSE(lent->ownsPool);
    EXPECT_EQ(lent->pool, pool);

    /* What a run may leave behind: a file manager, its class name set
     * twice, a second autorelease list, an error text, variables. */
    XUStatus status = XU_OK;
    XUScriptLanguagePackage *lang = langPackage(lent);
    XUScriptObject *manager = lang->dataWithBytes(lent, nullptr, 8, TRUE, &status);
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(lent->setFileManager(lent, manager), XU_OK);
    // The context's reference is now the last one, and destruction has to drop it.
    lang->releaseObject(lent, manager);
    EXPECT_EQ(lent->setFileManagerClassName(lent, u"my.Files"), XU_OK);
    // The second name replaces the first, whose text must be freed or the block count stays too
    // high.
    EXPECT_EQ(lent->setFileManagerClassName(lent, u"my.OtherFiles"), XU_OK);
    EXPECT_EQ(text(lent->fileManagerClassName), u"my.OtherFiles");
    XUScriptObject *inner = lang->newAutorelease(lent, &status);
    ASSERT_NE(inner, nullptr);
    XUScriptObject *pending = lang->dataWithBytes(lent, nullptr, 8, TRUE, &status);
    ASSERT_NE(pending, nullptr);
    // Hands the test's reference to the list, so there is no release for it here.
    lang->autorelObject(lent, pending);
    // Made in the lent pool and then left to the context, which frees it on destruction.
    lent->errorTag = strings()->stringCreate(strings(), pool, u"failing statement", -1, TRUE);
    XUString name = view(u"count");
    cVal seven;
    seven.intValue = 7;
    EXPECT_EQ(lent->declareVariable(lent, &name, 'i', seven, FALSE), XU_OK);

    lent->destroyContext(lent);
    EXPECT_EQ(xuKernelLiveBlocks(h), blocks);
    // The context did not own this pool, so the host destroys it.
    xumPoolDestroy(pool);
}

TEST_F(ContextTest, NoLanguageServiceNoContext)
{
    size_t pools = xuKernelLivePools(h);
    // The switch belongs to the shared kernel handle and is turned back on below, before anything
    // else needs the service.
    xuKernelSetNls(h, FALSE);
    EXPECT_EQ(newContext(), nullptr);
    xuKernelSetNls(h, TRUE);
    // The failed creation must not leave a half-made context's pool behind.
    EXPECT_EQ(xuKernelLivePools(h), pools);
}

TEST_F(ContextTest, DeclareVariableChecksLetterThenName)
{
    XUScriptContext *java = javaContext();
    ASSERT_NE(java, nullptr);
    // One row is one call: the dialect that gets it, the name, the type letter and the expected
    // status.
    struct Case {
        bool native;
        const char16_t *name;
        char type;
        XUStatus status;
    };
    const Case cases[] = {
        /* The other dialect's letters are refused before the name is looked at. */
        {true, u"TRUE", 'Z', XU_ARGERROR},
        {true, u"fresh", 'I', XU_ARGERROR},
        {true, u"fresh", 'L', XU_ARGERROR},
        {false, u"TRUE", 'b', XU_ARGERROR},
        {false, u"fresh", 'u', XU_ARGERROR},
        {true, u"fresh", 'x', XU_ARGERROR},
        {true, u"TRUE", 'b', SCRIPT_VARIABLEEXISTS},
        {false, u"TRUE", 'Z', SCRIPT_VARIABLEEXISTS},
        {true, u"count", 'i', XU_OK},
        {true, u"letter", 'c', XU_OK},
        {false, u"count", 'J', XU_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(xutest::narrow(c.name) + " " + c.type);
        // Both contexts can take a variable called count, as each has its own list.
        XUScriptContext *in = c.native ? context : java;
        XUString name = view(c.name);
        cVal value;
        value.intValue = -42;
        EXPECT_EQ(in->declareVariable(in, &name, c.type, value, FALSE), c.status);
        if (c.status == XU_OK) {
            // Only a successful declaration is at the head of the list; after a refusal the head
            // is still the older variable.
            ASSERT_NE(in->variables, nullptr);
            EXPECT_EQ(text(&in->variables->name), c.name);
            EXPECT_EQ(in->variables->type, c.type);
            // The value is read back by the member it was set through, even for the letters c and
            // J, so this checks that the bits were stored as given.
            EXPECT_EQ(in->variables->value.cValue.intValue, -42);
            EXPECT_FALSE(in->variables->retain);
        }
    }
    java->destroyContext(java);
}

TEST_F(ContextTest, DeclaredObjectVariableHoldsItsObject)
{
    XUScriptObject *data = newData();
    XUString name = view(u"bytes");
    cVal value;
    value.objectValue = data;
    ASSERT_EQ(context->declareVariable(context, &name, 'l', value, TRUE), XU_OK);
    VariableInfo *v = variable(u"bytes");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, 'l');
    // The class name comes from the object itself, since declareVariable is given none.
    EXPECT_EQ(text(&v->classname), u"xuscript.lang.Data");
    EXPECT_EQ(v->value.cValue.objectValue, data);
    // The variable took a reference of its own next to the test's, which makes 2.
    EXPECT_EQ(data->retainCount, 2);

    // Preset to a failure, so that XU_OK must have been written by the call.
    XUStatus status = XU_FAILED;
    EXPECT_EQ(context->getObjectVariable(context, &name, &status), data);
    EXPECT_EQ(status, XU_OK);
    // Drops the test's reference; the variable's keeps the object alive until the context goes.
    release(data);

    /* A NULL object is an Object variable without value. */
    XUString empty = view(u"nothing");
    value.objectValue = nullptr;
    ASSERT_EQ(context->declareVariable(context, &empty, 'l', value, FALSE), XU_OK);
    EXPECT_EQ(text(&variable(u"nothing")->classname), u"xuscript.lang.Object");
}

TEST_F(ContextTest, GetObjectVariableOnlyHandsOutObjects)
{
    XUStatus status = XU_OK;
    XUString unknown = view(u"nowhere");
    EXPECT_EQ(context->getObjectVariable(context, &unknown, &status), nullptr);
    EXPECT_EQ(status, SCRIPT_UNKNOWNVARIABLE);
    /* A number's bits are never an address. */
    XUString nan = view(u"NaN");
    EXPECT_EQ(context->getObjectVariable(context, &nan, &status), nullptr);
    EXPECT_EQ(status, SCRIPT_VAR_NOTOBJECT);
    XUString null = view(u"NULL");
    // For a null object the returned pointer looks the same as after an error, and the status
    // alone tells them apart.
    status = XU_FAILED;
    EXPECT_EQ(context->getObjectVariable(context, &null, &status), nullptr);
    EXPECT_EQ(status, XU_OK);
}

TEST_F(ContextTest, CopyVariableBetweenContexts)
{
    XUScriptContext *other = newContext();
    ASSERT_NE(other, nullptr);
    XUScriptContext *java = javaContext();
    ASSERT_NE(java, nullptr);

    XUString count = view(u"count");
    cVal value;
    value.intValue = 12;
    ASSERT_EQ(context->declareVariable(context, &count, 'i', value, FALSE), XU_OK);
    XUScriptObject *data = newData();
    XUString bytes = view(u"bytes");
    value.objectValue = data;
    ASSERT_EQ(context->declareVariable(context, &bytes, 'l', value, FALSE), XU_OK);

    XUString unknown = view(u"nowhere");
    XUString truth = view(u"TRUE");
    // Copying between dialects is refused in both directions, even for variables that exist in the
    // source.
    EXPECT_EQ(context->copyVariable(context, java, &count, FALSE), XU_ARGERROR);
    EXPECT_EQ(java->copyVariable(java, context, &truth, FALSE), XU_ARGERROR);
    EXPECT_EQ(context->copyVariable(context, other, &unknown, FALSE), SCRIPT_UNKNOWNVARIABLE);
    // A new context already has its own TRUE, so the copy meets an existing name.
    EXPECT_EQ(context->copyVariable(context, other, &truth, FALSE), SCRIPT_VARIABLEEXISTS);

    // The last argument sets the retain flag of the copy: the original was declared with FALSE,
    // the copy has TRUE.
    ASSERT_EQ(context->copyVariable(context, other, &count, TRUE), XU_OK);
    VariableInfo *copied = variable(u"count", other);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(other->variables, copied);
    EXPECT_EQ(copied->type, 'i');
    EXPECT_EQ(copied->value.cValue.intValue, 12);
    EXPECT_TRUE(copied->retain);

    ASSERT_EQ(context->copyVariable(context, other, &bytes, FALSE), XU_OK);
    copied = variable(u"bytes", other);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->value.cValue.objectValue, data);
    EXPECT_EQ(text(&copied->classname), u"xuscript.lang.Data");
    // The object is shared and not duplicated: one reference for the test, one for each of the two
    // variables.
    EXPECT_EQ(data->retainCount, 3);

    /* Each context gives its reference back. */
    other->destroyContext(other);
    EXPECT_EQ(data->retainCount, 2);
    java->destroyContext(java);
    // Gives back the test's reference; the last one belongs to the variable in the fixture's
    // context.
    release(data);
}

TEST_F(ContextTest, DeclareObjectVariableConstructsItsObject)
{
    XUString *arguments = context->newStringArray(strings(), context->pool, 1);
    ASSERT_NE(arguments, nullptr);
    // Arguments are texts as a script would write them. The U suffix matters: 16U constructs a
    // Data of length 16, while the plain 5 further down makes the construction fail.
    XUString length = view(u"16U");
    // With no cast and no quotes asked for, the text goes into the array unchanged.
    ASSERT_EQ(context->formatArgumentText(nullptr, arguments, 0, &length, nullptr, FALSE), XU_OK);

    XUString name = view(u"made");
    XUString className = view(u"Data");
    ASSERT_EQ(context->declareObjectVariable(context, &name, &className, arguments, 1, FALSE), XU_OK);
    VariableInfo *v = variable(u"made");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(context->variables, v);
    EXPECT_EQ(text(&v->classname), u"xuscript.lang.Data");
    XUScriptObject *object = v->value.cValue.objectValue;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->classDefinition, langClass(XUSC_CLASS_DATA));
    EXPECT_EQ(reinterpret_cast<XUScriptData *>(object)->length, 16u);
    // The variable holds the sole reference, so nothing is left for the caller to release.
    EXPECT_EQ(object->retainCount, 1);
    EXPECT_EQ(context->declareObjectVariable(context, &name, &className, arguments, 1, FALSE),
              SCRIPT_VARIABLEEXISTS);

    /* A construction that fails still declares the variable, without object. */
    XUString signed_ = view(u"5");
    // Reuses element 0, so the same array now carries the failing argument.
    ASSERT_EQ(context->formatArgumentText(nullptr, arguments, 0, &signed_, nullptr, FALSE), XU_OK);
    XUString failed = view(u"failed");
    // A caller cannot read an error status as proof that the name is still free: this call fails
    // and the variable exists afterwards.
    EXPECT_NE(context->declareObjectVariable(context, &failed, &className, arguments, 1, FALSE),
              XU_OK);
    ASSERT_NE(variable(u"failed"), nullptr);
    EXPECT_EQ(variable(u"failed")->value.cValue.objectValue, nullptr);

    /* An unknown class declares nothing. */
    XUString other = view(u"other");
    XUString unknown = view(u"NoSuchClass");
    EXPECT_EQ(context->declareObjectVariable(context, &other, &unknown, arguments, 1, FALSE),
              SCRIPT_UNKNOWNCLASS);
    EXPECT_EQ(variable(u"other"), nullptr);
    context->freeStringArray(arguments, 1);
}

TEST_F(ContextTest, CallIntoVariableStoresTheResult)
{
    XUStatus status = XU_OK;
    XUScriptObject *data = langPackage()->dataWithBytes(context, nullptr, 24, TRUE, &status);
    ASSERT_NE(data, nullptr);
    XUString bytes = view(u"bytes");
    cVal value;
    value.objectValue = data;
    ASSERT_EQ(context->declareVariable(context, &bytes, 'l', value, FALSE), XU_OK);
    // The variable has its own reference by now, so the object stays alive for the call below.
    release(data);
    XUString size = view(u"size");
    // Starts at 0, so the 24 read later must come from the call.
    value.uintValue = 0;
    ASSERT_EQ(context->declareVariable(context, &size, 'u', value, FALSE), XU_OK);

    // The text before the dot names the variable holding the object, the text after it the method.
    XUString method = view(u"bytes.length");
    ASSERT_EQ(context->callIntoVariable(context, &method, nullptr, 0, &size), XU_OK);
    EXPECT_EQ(variable(u"size")->value.cValue.uintValue, 24u);

    XUString unknown = view(u"nowhere");
    EXPECT_EQ(context->callIntoVariable(context, &method, nullptr, 0, &unknown),
              SCRIPT_UNKNOWNVARIABLE);
    /* Without a variable the call is made for no result: length has none. */
    EXPECT_EQ(context->callIntoVariable(context, &method, nullptr, 0, nullptr),
              SCRIPT_CALL_UNKNOWNMETHOD);
}

TEST_F(ContextTest, FileManagerSetTwiceStaysAlive)
{
    XUScriptObject *manager = newData();
    ASSERT_EQ(context->setFileManager(context, manager), XU_OK);
    // The context retains the manager, so the host still has to release its own reference.
    EXPECT_EQ(manager->retainCount, 2);
    release(manager);
    /* The only reference is the context's: setting the same object again
     * must not free it on the way. */
    ASSERT_EQ(context->setFileManager(context, manager), XU_OK);
    EXPECT_EQ(context->fileManager, manager);
    EXPECT_EQ(manager->retainCount, 1);
    EXPECT_EQ(manager->objectType, XUSC_OBJECT_ALIVE);
    // Setting null drops the last reference, so manager must not be used after this line.
    EXPECT_EQ(context->setFileManager(context, nullptr), XU_OK);
    EXPECT_EQ(context->fileManager, nullptr);

    EXPECT_EQ(context->setFileManagerClassName(context, nullptr), XU_ARGERROR);
}

TEST_F(ContextTest, ArgumentTextArrays)
{
    XUPoolh pool = context->pool;
    // No elements means no array, and null is then the expected answer and not a failure.
    EXPECT_EQ(context->newStringArray(strings(), pool, 0), nullptr);
    XUString *array = context->newStringArray(strings(), pool, 3);
    ASSERT_NE(array, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(array[i].len, 0);

    XUString abc = view(u"abc");
    XUString cast = view(u"String");
    // The cast goes in front in parentheses and the last argument asks for quotes around the text.
    EXPECT_EQ(context->formatArgumentText(nullptr, array, 0, &abc, &cast, TRUE), XU_OK);
    EXPECT_EQ(text(&array[0]), u"(String) \"abc\"");
    EXPECT_EQ(context->formatArgumentText(nullptr, array, 1, &abc, nullptr, FALSE), XU_OK);
    EXPECT_EQ(text(&array[1]), u"abc");
    // A null text with quotes becomes an empty string literal, the two quote marks.
    EXPECT_EQ(context->formatArgumentText(nullptr, array, 2, nullptr, nullptr, TRUE), XU_OK);
    EXPECT_EQ(text(&array[2]), u"\"\"");
    /* Rewriting an element replaces what it held. */
    EXPECT_EQ(context->formatArgumentText(nullptr, array, 0, &abc, nullptr, FALSE), XU_OK);
    EXPECT_EQ(text(&array[0]), u"abc");
    // The count must be the one the array was made with, as the bare pointer does not show how
    // many elements hold texts.
    context->freeStringArray(array, 3);
    // A null array with count 0 is accepted, which fits what newStringArray returns for no
    // elements.
    context->freeStringArray(nullptr, 0);
}

// compileText compiles in process; both modes are tested with the code
// generator.
TEST_F(ContextTest, CodeGeneratorSlots)
{
    const XUChar script[] = u"<% int i %>";
    // The length counts the units of the script without its NUL: 11 for this text.
    EXPECT_EQ(context->compileText(context, script, 11), XU_OK);
    // Preset to its own address, so the null below proves that the failed call cleared the output.
    void *compiled = &compiled;
    EXPECT_EQ(context->compileScript(context, nullptr, &compiled, nullptr), XU_ARGERROR);
    EXPECT_EQ(compiled, nullptr);
    EXPECT_EQ(context->runCompiled(context, nullptr), XU_ARGERROR);
    EXPECT_EQ(context->loadCompiledPackage(context, nullptr), XU_ARGERROR);
}

TEST_F(ContextTest, RunCancelledFollowsTheCancelEvent)
{
    // With no cancel event set, a run counts as not cancelled.
    EXPECT_FALSE(context->runCancelled(context));
    XUEventCreateParms parms{};
    XUEventh cancel = xuEventCreate(h, &parms, nullptr, "cancel");
    ASSERT_NE(cancel, nullptr);
    // The context is lent the event; the test made it and destroys it.
    context->threadCancel = cancel;
    EXPECT_FALSE(context->runCancelled(context));
    xutEventPost(cancel, 1);
    EXPECT_TRUE(context->runCancelled(context));
    xutEventClear(cancel);
    // The answer follows the present state of the event, and an earlier cancellation is not
    // remembered.
    EXPECT_FALSE(context->runCancelled(context));
    // Taken out before the event is destroyed, so that the context does not keep a dead handle.
    context->threadCancel = nullptr;
    xutEventDestroy(cancel);
}

} // namespace
