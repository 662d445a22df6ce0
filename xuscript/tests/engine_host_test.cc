/*
 * A host's first session with the engine, through the loaded extension only:
 * the engine comes up with its extensions and locks, a context holds its
 * seeded variables, a String variable answers calls by name and signature,
 * failed calls give their statuses and reports, classes and constants
 * resolve, and nothing is left behind.
 */
#include "engine_fixture.h"

#include <string>

namespace {

using xusctest::EngineTest;

// Tests here reach the engine through the slots of the loaded extension. A test that checks error
// text first installs `capture`, then makes a failing call through call(), then reads the text
// with lastReport().
class EngineHostTest : public EngineTest {
protected:
    // A failed call logs two records, the message and then the call stack, so the message is the
    // last but one: with 4 records it is at index 2. The count must be 0 or at least 2, because n
    // - 2 is unsigned. `capture` must be set first.
    std::u16string lastReport()
    {
        size_t n = xuKernelRecordCount(capture);
        return n == 0 ? std::u16string() : std::u16string(xuKernelRecord(capture, n - 2)->text);
    }

    // Passes a null array and a count of 0, so it suits signatures with an empty parameter list,
    // such as "()v".
    XUStatus call(const char16_t *method, const char16_t *signature, XUScriptObject *object,
                  cVal *result)
    {
        return context->scriptEngine.findAndCall(context, method, signature, nullptr, object,
                                                 nullptr, 0, result);
    }

    // Set by the test that reads reports, before its first failing call; it stays null in the
    // others.
    XULogAppender *capture = nullptr;
};

TEST_F(EngineHostTest, EngineComesUpWithItsExtensionsAndLocks)
{
    CEngineInfo *data = engine->cEngine.engineData;
    ASSERT_NE(data, nullptr);
    EXPECT_NE(engine->xustring, nullptr);
    EXPECT_NE(engine->xuioe, nullptr);
    EXPECT_NE(engine->xucg, nullptr);
    EXPECT_NE(engine->xuarray, nullptr);
    EXPECT_NE(data->xuexml, nullptr);
    EXPECT_NE(data->xueavl, nullptr);
    EXPECT_NE(data->xuefnc, nullptr);
    EXPECT_NE(data->xudictionary, nullptr);
    EXPECT_NE(data->packageAddLock, nullptr);
    EXPECT_NE(data->packageLoadLock, nullptr);
    EXPECT_NE(data->systemAttributesLock, nullptr);

    // variable() compares the exact text, so both spellings of a constant must exist as variables
    // of their own: finding "TRUE" says nothing about "true".
    for (const char16_t *name : {u"TRUE", u"true", u"false", u"FALSE", u"NULL", u"null", u"NaN"})
        EXPECT_NE(variable(name), nullptr) << std::string(name, name + std::char_traits<char16_t>::length(name));
}

TEST_F(EngineHostTest, StringVariableAnswersCallsAndFailedCallsReport)
{
    capture = xuKernelCaptureAppender(h, u"App.xu.xuscript", 15);
    ASSERT_NE(capture, nullptr);
    // Reports are logged at error level, so the logger must let that level through or lastReport()
    // would find no record.
    ASSERT_EQ(engine->logger->logSetLevel(engine->logger, XU_LOG_ERROR), XU_OK);

    XUString *arguments = context->newStringArray(strings(), context->pool, 1);
    ASSERT_NE(arguments, nullptr);
    // The argument is source text, quotes included: the literal "abc" with its quotes becomes a
    // String of the three characters abc, as checked below.
    XUString quoted = view(u"\"abc\"");
    ASSERT_EQ(context->formatArgumentText(nullptr, arguments, 0, &quoted, nullptr, FALSE), XU_OK);
    XUString name = view(u"s");
    XUString className = view(u"String");
    ASSERT_EQ(context->declareObjectVariable(context, &name, &className, arguments, 1, TRUE), XU_OK);
    // The array goes back before the variable is read, so the String must not depend on the
    // argument text.
    context->freeStringArray(arguments, 1);

    XUStatus status = XU_OK;
    XUScriptObject *s = context->getObjectVariable(context, &name, &status);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(text(&reinterpret_cast<XUScriptString *>(s)->string), u"abc");

    cVal result{};
    // The signature reads as no parameters and a String object as result: 'l', the class name,
    // then ';'. The result therefore arrives in objectValue.
    ASSERT_EQ(call(u"classname", u"()lxuscript.lang.String;", s, &result), XU_OK);
    ASSERT_NE(result.objectValue, nullptr);
    EXPECT_EQ(text(&reinterpret_cast<XUScriptString *>(result.objectValue)->string), u"String");

    EXPECT_EQ(call(u"noSuchMethod", u"()v", s, &result), SCRIPT_CALL_UNKNOWNMETHOD);
    EXPECT_EQ(lastReport(),
              u"engineFindAndCall noSuchMethod ()v: Unknown method for object of class String.");
    // The name exists but the result type differs, 'i' instead of a String. The signature takes
    // part in the match, result included, so this counts as an unknown method too.
    EXPECT_EQ(call(u"classname", u"()i", s, &result), SCRIPT_CALL_UNKNOWNMETHOD);
    EXPECT_EQ(lastReport(),
              u"engineFindAndCall classname ()i: Unknown method for object of class String.");
    EXPECT_EQ(call(u"classname", u"()lxuscript.lang.String;", nullptr, &result),
              SCRIPT_CALL_NULLOBJECT);
}

TEST_F(EngineHostTest, ClassesAndStringConstantsResolve)
{
    XUScriptClass *found = nullptr;
    XUString shortName = view(u"String");
    ASSERT_EQ(context->scriptEngine.resolveClassname(nullptr, context, &shortName, &found, nullptr),
              XU_OK);
    EXPECT_EQ(found, langClass(XUSC_CLASS_STRING));

    // A value of 0 marks a spelling that must not be found, so a constant whose real value is 0
    // cannot be listed here without changing the loop.
    struct {
        const char16_t *member;
        uint64_t value;
    } constants[] = {{u"UTF8", 20}, {u"utf8", 0}, {u"NLScei_XUChar", 25}, {u"U_SYSTEM_CE", 266}};
    for (const auto &c : constants) {
        XUString member = view(c.member);
        char type = 0;
        XUScriptValue value{};
        XUStatus st =
            context->scriptEngine.resolveStaticMember(context, &shortName, &member, &type, &value);
        if (c.value == 0) {
            /* constants keep the table's spelling; only the name lookup is case-blind */
            EXPECT_EQ(st, SCRIPT_UNKNOWNMEMBER);
            continue;
        }
        ASSERT_EQ(st, XU_OK);
        EXPECT_EQ(type, 'u');
        EXPECT_EQ(value.cValue.uintValue, c.value);
    }
}

TEST_F(EngineHostTest, NothingIsLeftAfterContextAndInstanceGo)
{
    XUScriptContext *second = newContext();
    ASSERT_NE(second, nullptr);
    // closeEngine() destroys just the fixture's own context, so a second one must go first, while
    // the instance it was made from still exists.
    second->destroyContext(second);
    closeEngine();
    EXPECT_EQ(xuKernelLivePools(h), 0u);
}

} // namespace
