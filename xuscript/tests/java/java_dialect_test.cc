/*
 * java_dialect_test.cc - templates run in a Java-dialect context of the
 * engine loaded by name, against a real Java VM started in this process
 * with -Xcheck:jni: calls of static methods, constructors and instance
 * methods of the test classes, primitive literals, Strings both ways,
 * static fields, declared packages, comparisons, and the failures. Every
 * test also checks that the VM reported no JNI warning.
 *
 * A process can start one VM only: the environment below starts it before
 * the first test and destroys it after the last.
 */
#include "../interp_fixture.h"

#include <jni.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>

namespace {

using xusctest::narrow;
using xusctest::RunResult;
using xusctest::TemplateCase;

JavaVM *gVm = nullptr;
JNIEnv *gEnv = nullptr;
/* Everything the VM printed through its own output (JNI warnings among it). */
std::string gVmOutput;

jint JNICALL captureVmOutput(FILE *, const char *format, va_list args)
{
    char line[2048];
    int n = std::vsnprintf(line, sizeof line, format, args);
    if (n > 0)
        gVmOutput.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n)
                                                                    : sizeof line - 1);
    return n;
}

/* ------------------------------------------------ a counting environment */

/* The JNI environment the engine's contexts get: every function the
 * engine calls forwards to the VM's own environment, counting the local
 * and global references handed out and deleted, so that a test can see
 * that a run leaves none behind. A function the engine calls that is not
 * listed here would reach the VM with this environment: the test would
 * crash, which is as good as a failure. */
struct CountingEnv {
    JNIEnv env;
    JNINativeInterface_ table;
    JNIEnv *real = nullptr;
    long locals = 0;
    long globals = 0;
    long peakLocals = 0; /* the most local references alive at once */
};
CountingEnv gCounting;

enum class Ref { None, Local, Global, DeleteLocal, DeleteGlobal };

template <auto Slot, Ref kind> struct Forward;
template <typename R, typename... A, R(JNICALL *JNINativeInterface_::*Slot)(JNIEnv *, A...),
          Ref kind>
struct Forward<Slot, kind> {
    static R JNICALL call(JNIEnv *, A... args)
    {
        JNIEnv *real = gCounting.real;
        if constexpr (kind == Ref::DeleteLocal || kind == Ref::DeleteGlobal) {
            auto reference = std::get<0>(std::make_tuple(args...));
            if (reference != nullptr)
                --(kind == Ref::DeleteLocal ? gCounting.locals : gCounting.globals);
        }
        if constexpr (std::is_void_v<R>) {
            (real->functions->*Slot)(real, args...);
        } else {
            R result = (real->functions->*Slot)(real, args...);
            if constexpr (kind == Ref::Local || kind == Ref::Global)
                if (result != nullptr)
                    ++(kind == Ref::Local ? gCounting.locals : gCounting.globals);
            if (gCounting.locals > gCounting.peakLocals)
                gCounting.peakLocals = gCounting.locals;
            return result;
        }
    }
};

#define XUSC_FORWARD(name_, kind_) \
    gCounting.table.name_ = Forward<&JNINativeInterface_::name_, Ref::kind_>::call

void makeCountingEnv(JNIEnv *real)
{
    gCounting.real = real;
    gCounting.table = *real->functions;
    gCounting.env.functions = &gCounting.table;
    XUSC_FORWARD(FindClass, Local);
    XUSC_FORWARD(ExceptionDescribe, None);
    XUSC_FORWARD(ExceptionClear, None);
    XUSC_FORWARD(ExceptionCheck, None);
    XUSC_FORWARD(NewGlobalRef, Global);
    XUSC_FORWARD(DeleteGlobalRef, DeleteGlobal);
    XUSC_FORWARD(DeleteLocalRef, DeleteLocal);
    XUSC_FORWARD(EnsureLocalCapacity, None);
    XUSC_FORWARD(IsInstanceOf, None);
    XUSC_FORWARD(GetObjectClass, Local);
    XUSC_FORWARD(GetMethodID, None);
    XUSC_FORWARD(GetStaticMethodID, None);
    XUSC_FORWARD(GetStaticFieldID, None);
    XUSC_FORWARD(NewObjectA, Local);
    XUSC_FORWARD(CallObjectMethodV, Local);
    XUSC_FORWARD(CallObjectMethodA, Local);
    XUSC_FORWARD(CallBooleanMethodV, None);
    XUSC_FORWARD(CallBooleanMethodA, None);
    XUSC_FORWARD(CallByteMethodA, None);
    XUSC_FORWARD(CallCharMethodA, None);
    XUSC_FORWARD(CallShortMethodA, None);
    XUSC_FORWARD(CallIntMethodA, None);
    XUSC_FORWARD(CallLongMethodA, None);
    XUSC_FORWARD(CallFloatMethodA, None);
    XUSC_FORWARD(CallDoubleMethodA, None);
    XUSC_FORWARD(CallVoidMethodA, None);
    XUSC_FORWARD(CallStaticObjectMethodA, Local);
    XUSC_FORWARD(CallStaticBooleanMethodA, None);
    XUSC_FORWARD(CallStaticByteMethodA, None);
    XUSC_FORWARD(CallStaticCharMethodA, None);
    XUSC_FORWARD(CallStaticShortMethodA, None);
    XUSC_FORWARD(CallStaticIntMethodA, None);
    XUSC_FORWARD(CallStaticLongMethodA, None);
    XUSC_FORWARD(CallStaticFloatMethodA, None);
    XUSC_FORWARD(CallStaticDoubleMethodA, None);
    XUSC_FORWARD(CallStaticVoidMethodA, None);
    XUSC_FORWARD(GetStaticObjectField, Local);
    XUSC_FORWARD(GetStaticBooleanField, None);
    XUSC_FORWARD(GetStaticByteField, None);
    XUSC_FORWARD(GetStaticCharField, None);
    XUSC_FORWARD(GetStaticShortField, None);
    XUSC_FORWARD(GetStaticIntField, None);
    XUSC_FORWARD(GetStaticLongField, None);
    XUSC_FORWARD(GetStaticFloatField, None);
    XUSC_FORWARD(GetStaticDoubleField, None);
    XUSC_FORWARD(NewStringUTF, Local);
    XUSC_FORWARD(GetStringUTFLength, None);
    XUSC_FORWARD(GetStringUTFChars, None);
    XUSC_FORWARD(ReleaseStringUTFChars, None);
}

#undef XUSC_FORWARD

class JavaVmEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string classPath = std::string("-Djava.class.path=") + XUSC_JAVA_CLASSES;
        JavaVMOption options[] = {
            {const_cast<char *>(classPath.c_str()), nullptr},
            {const_cast<char *>("-Xcheck:jni"), nullptr},
            {const_cast<char *>("vfprintf"), reinterpret_cast<void *>(captureVmOutput)},
        };
        JavaVMInitArgs args{};
        args.version = JNI_VERSION_10;
        args.nOptions = static_cast<jint>(std::size(options));
        args.options = options;
        args.ignoreUnrecognized = JNI_FALSE;
        void *env = nullptr;
        ASSERT_EQ(JNI_CreateJavaVM(&gVm, &env, &args), JNI_OK) << "the Java VM did not start";
        gEnv = static_cast<JNIEnv *>(env);
        makeCountingEnv(gEnv);
    }
    void TearDown() override
    {
        if (gVm != nullptr)
            gVm->DestroyJavaVM();
        gVm = nullptr;
        gEnv = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment *const gJavaVm =
    ::testing::AddGlobalTestEnvironment(new JavaVmEnvironment);

/* The text of a Java String (ASCII in these tests). */
std::string utf8Of(jstring string)
{
    const char *chars = gEnv->GetStringUTFChars(string, nullptr);
    std::string out = chars != nullptr ? chars : "<null>";
    if (chars != nullptr)
        gEnv->ReleaseStringUTFChars(string, chars);
    return out;
}

/* The engine the native method of the Java caller runs templates in. */
XUScriptHandle gEngine = nullptr;

/* Host.run: a Java context for this native frame, the template run in it,
 * "status|output" back to Java. */
jstring JNICALL hostRun(JNIEnv *env, jclass, jstring templateText)
{
    const jchar *chars = env->GetStringChars(templateText, nullptr);
    std::u16string source(reinterpret_cast<const char16_t *>(chars),
                          static_cast<size_t>(env->GetStringLength(templateText)));
    env->ReleaseStringChars(templateText, chars);
    XUScriptContext *context = gEngine->createContext(gEngine, env, nullptr);
    if (context == nullptr)
        return env->NewStringUTF("no context");
    RunResult r = xusctest::runTemplate(context, source);
    context->destroyContext(context);
    char status[16];
    std::snprintf(status, sizeof status, "%x|", static_cast<unsigned>(r.status));
    std::u16string answer = std::u16string(status, status + std::strlen(status)) + r.output;
    return env->NewString(reinterpret_cast<const jchar *>(answer.data()),
                          static_cast<jsize>(answer.size()));
}

class JavaDialectTest : public xusctest::EngineTest {
protected:
    void SetUp() override
    {
        ASSERT_NE(gEnv, nullptr);
        EngineTest::SetUp();
        java = newContext(&gCounting.env);
        ASSERT_NE(java, nullptr);
        gEngine = engine;
        gVmOutput.clear();
        gCounting.locals = gCounting.globals = gCounting.peakLocals = 0;
    }
    void TearDown() override
    {
        if (java != nullptr)
            java->destroyContext(java);
        java = nullptr;
        EXPECT_EQ(gCounting.locals, 0) << "local references left by the engine";
        EXPECT_EQ(gCounting.globals, 0) << "global references left by the engine";
        EXPECT_EQ(gVmOutput.find("WARNING"), std::string::npos) << gVmOutput;
        EXPECT_FALSE(gEnv->ExceptionCheck());
        EngineTest::TearDown();
    }

    /* A run of the template; every local reference it made is gone. */
    RunResult run(const std::u16string &source)
    {
        RunResult r = xusctest::runTemplate(java, source);
        EXPECT_EQ(gCounting.locals, 0) << "local references left by " << narrow(source);
        return r;
    }

    void check(std::initializer_list<TemplateCase> cases)
    {
        for (const TemplateCase &c : cases) {
            xusctest::expectRun(run(c.source), c);
            EXPECT_FALSE(gEnv->ExceptionCheck()) << c.what;
        }
    }

    /* The class name of the pending exception, which is cleared; "" when
     * none is pending. */
    std::string takeException()
    {
        jthrowable thrown = gEnv->ExceptionOccurred();
        if (thrown == nullptr)
            return "";
        gEnv->ExceptionClear();
        jclass theClass = gEnv->GetObjectClass(thrown);
        jclass classClass = gEnv->FindClass("java/lang/Class");
        jmethodID getName = gEnv->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
        auto name = static_cast<jstring>(gEnv->CallObjectMethod(theClass, getName));
        EXPECT_FALSE(gEnv->ExceptionCheck());
        std::string out = utf8Of(name);
        for (jobject local : {static_cast<jobject>(name), static_cast<jobject>(classClass),
                              static_cast<jobject>(theClass), static_cast<jobject>(thrown)})
            gEnv->DeleteLocalRef(local);
        return out;
    }

    XUScriptContext *java = nullptr;
};

TEST_F(JavaDialectTest, CallsStaticAndInstanceMethods)
{
    check({
        {"a static method's int result",
         u"<% int r %><% call r = xutest.jni.Calc.add(2, 3) %><% = r %>", XU_OK, u"5", nullptr},
        {"an object made and asked for a String",
         u"<% declare xutest.jni.Greeter g %><% new g=xutest.jni.Greeter(\"Ann\") %>"
         u"<% declare java.lang.String s %><% call s = g.greet() %><% = s %>",
         XU_OK, u"Hello, Ann", nullptr},
        {"an object result, then passed back as an argument",
         u"<% declare xutest.jni.Greeter g %><% new g=xutest.jni.Greeter(\"Ann\") %>"
         u"<% declare xutest.jni.Greeter f %><% call f = g.friend(\"Bo\") %>"
         u"<% declare java.lang.String s %><% call s = g.meet(f) %><% = s %> <% = f %>",
         XU_OK, u"Ann meets Bo Greeter(Bo)", nullptr},
        {"literals of four widths",
         u"<% declare java.lang.String s %>"
         u"<% call s = xutest.jni.Calc.describe(10L, 1.5F, 7, 3B) %><% = s %>",
         XU_OK, u"J10 F1.5 I7 B3", nullptr},
        {"a class of a declared package by its short name",
         u"<% package xutest.jni %><% int r %><% call r = Calc.add(40, 2) %><% = r %>"
         u"<% declare Greeter g %><% new g=Greeter(\"Cy\") %><% = g %>",
         XU_OK, u"42Greeter(Cy)", nullptr},
        {"static fields as arguments, with and without a cast",
         u"<% int r %><% call r = xutest.jni.Calc.twice((int)xutest.jni.Calc.ANSWER) %>"
         u"<% declare java.lang.String s %><% call s = xutest.jni.Calc.echo(xutest.jni.Calc.GREETING) %>"
         u"<% = r %> <% = s %> <% = xutest.jni.Calc.GREETING %>",
         XU_OK, u"84 hello hello", nullptr},
        {"texts beyond ASCII cross both ways",
         u"<% declare java.lang.String s %><% call s = xutest.jni.Calc.echo(\"\u00e9\u20ac\U0001F600\") %>"
         u"<% = s %>",
         XU_OK, u"\u00e9\u20ac\U0001F600", nullptr},
        {"a void call", u"<% call xutest.jni.Calc.bump(1) %>done", XU_OK, u"done", nullptr},
    });
}

TEST_F(JavaDialectTest, ConditionsAndValues)
{
    check({
        {"compare an int result",
         u"<% int r %><% call r = xutest.jni.Calc.add(2, 3) %><% if r == 5 %>five<% endif %>",
         XU_OK, u"five", nullptr},
        {"a declaration made by a call",
         u"<% int r = xutest.jni.Calc.add(1, 2) %><% = r %>", XU_OK, u"3", nullptr},
        {"a boolean method as a condition",
         u"<% if xutest.jni.Calc.isTrue(true) %>yes<% endif %>"
         u"<% if xutest.jni.Calc.isTrue(false) %>no<% endif %>",
         XU_OK, u"yes", nullptr},
        {"Strings compared by equals",
         u"<% declare java.lang.String a = \"x\" %><% declare java.lang.String b %>"
         u"<% call b = xutest.jni.Calc.echo(\"x\") %><% if a == b %>same<% endif %>",
         XU_OK, u"same", nullptr},
        {"an object result compared with a text",
         u"<% if xutest.jni.Calc.echo(\"x\") == \"x\" %>equal<% endif %>", XU_OK, u"equal",
         nullptr},
        {"no arithmetic in the Java dialect",
         u"<% int x = 1 %><% set x = x + 1 %>never", XU_ARGERROR, u"", nullptr},
    });
}

TEST_F(JavaDialectTest, FailuresGiveTheirStatuses)
{
    check({
        {"a call on a variable holding no object",
         u"<% declare xutest.jni.Greeter g %><% declare java.lang.String s %>"
         u"<% call s = g.greet() %>never",
         SCRIPT_CALL_NULLOBJECT, u"", nullptr},
        {"a call on a variable that is no object",
         u"<% int n = 3 %><% call n.greet() %>never", SCRIPT_CALL_NOTOBJECT, u"", nullptr},
        {"a call text without a dot", u"<% int r = compute(1) %>never", SCRIPT_PARSE_BADTAG, u"",
         nullptr},
        {"no such method", u"<% int r %><% call r = xutest.jni.Calc.nosuch(1) %>never",
         SCRIPT_CALL_UNKNOWNMETHOD, u"", nullptr},
        {"no such class", u"<% call xutest.jni.Nosuch.run() %>never", SCRIPT_CALL_UNKNOWNOBJECT,
         u"", nullptr},
        {"a name that is neither variable nor field",
         u"<% int r %><% call r = xutest.jni.Calc.twice(nosuch) %>never",
         SCRIPT_CALL_UNKNOWNPARAMETER, u"", nullptr},
        {"a malformed number", u"<% int r %><% call r = xutest.jni.Calc.twice(12x) %>never",
         SCRIPT_PARSE_BADARGUMENTS, u"", nullptr},
    });
    /* The lookups above described their exceptions on standard error and
     * left none pending. */
}

TEST_F(JavaDialectTest, AThrowingMethodLeavesItsExceptionPending)
{
    for (const char16_t *source : {u"<% call xutest.jni.Calc.fail() %>never",
                                   u"<% int r %><% call r = xutest.jni.Calc.failInt() %>never"}) {
        RunResult r = run(source);
        EXPECT_EQ(r.status, SCRIPT_CALL_JAVAEXCEPTION) << narrow(source);
        EXPECT_EQ(narrow(r.output), "");
        EXPECT_EQ(takeException(), "java.lang.IllegalStateException") << narrow(source);
    }
}

TEST_F(JavaDialectTest, LiteralsTakeTheirTypeFromTheirSuffix)
{
    struct Case {
        const char16_t *text;
        XUStatus status;
        char letter;
        uint64_t bits;
    };
    const Case cases[] = {
        {u"true", XU_OK, 'Z', 1},
        {u"false", XU_OK, 'Z', 0},
        {u"7", XU_OK, 'I', 7},
        {u"-7", XU_OK, 'I', 0xfffffff9},
        {u"10L", XU_OK, 'J', 10},
        {u"3B", XU_OK, 'B', 3},
        {u"-2S", XU_OK, 'S', 0xfffe},
        {u"1.5F", XU_OK, 'F', 0x3fc00000},
        {u"1.5", XU_OK, 'D', 0x3ff8000000000000ULL},
        {u"1.5D", XU_OK, 'D', 0x3ff8000000000000ULL},
        {u"2D", XU_OK, 'D', 0x4000000000000000ULL},
        {u"300B", SCRIPT_JAVAEXCEPTION, 0, 0},
        {u"12x", SCRIPT_JAVAEXCEPTION, 0, 0},
    };
    for (const Case &c : cases) {
        XUString text = view(c.text);
        cVal value{};
        char letter = 0;
        EXPECT_EQ(java->scriptEngine.parseLiteral(java, &text, &value, &letter), c.status)
            << narrow(c.text);
        if (c.status != XU_OK)
            continue;
        EXPECT_EQ(letter, c.letter) << narrow(c.text);
        EXPECT_EQ(value.uintValue, c.bits) << narrow(c.text);
    }
    /* A char has no boxed toString here. */
    XUStatus status = XU_OK;
    EXPECT_EQ(java->scriptEngine.valueToString(java, 'C', cVal{}, &status), nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
    EXPECT_EQ(gCounting.locals, 0);
}

/* The host's context slots: an object constructed into a declared
 * variable, and a call whose result goes into another. */
TEST_F(JavaDialectTest, HostSlotsDeclareAndCallIntoVariables)
{
    XUString greeter = view(u"g"), greeterClass = view(u"xutest.jni.Greeter");
    XUString name = view(u"\"Eve\"");
    ASSERT_EQ(java->declareObjectVariable(java, &greeter, &greeterClass, &name, 1, FALSE), XU_OK);
    XUString text = view(u"s"), textClass = view(u"java.lang.String");
    ASSERT_EQ(java->declareObjectVariable(java, &text, &textClass, nullptr, 0, FALSE), XU_OK);
    XUString method = view(u"g.greet");
    ASSERT_EQ(java->callIntoVariable(java, &method, nullptr, 0, &text), XU_OK);
    ASSERT_EQ(java->callIntoVariable(java, &method, nullptr, 0, &text), XU_OK);

    VariableInfo *s = variable(u"s", java);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(narrow(this->text(&s->classname)), "java/lang/String");
    EXPECT_EQ(utf8Of(reinterpret_cast<jstring>(s->value.cValue.objectValue)), "Hello, Eve");
    /* The two variables hold one global reference each. */
    EXPECT_EQ(gCounting.globals, 2);
}

/* A Java caller runs a template through a native method: the context
 * works with that frame's environment, whose local references the checked
 * VM counts against their capacity, so any reference the engine leaves
 * behind is reported. */
TEST_F(JavaDialectTest, AJavaCallerRunsTemplatesThroughANativeMethod)
{
    jclass host = gEnv->FindClass("xutest/jni/Host");
    ASSERT_NE(host, nullptr);
    JNINativeMethod natives[] = {
        {const_cast<char *>("run"), const_cast<char *>("(Ljava/lang/String;)Ljava/lang/String;"),
         reinterpret_cast<void *>(hostRun)},
    };
    ASSERT_EQ(gEnv->RegisterNatives(host, natives, 1), JNI_OK);
    jmethodID runFromJava =
        gEnv->GetStaticMethodID(host, "runFromJava", "(Ljava/lang/String;)Ljava/lang/String;");
    ASSERT_NE(runFromJava, nullptr);

    const char *source =
        "<% int i = 0 %><% declare xutest.jni.Greeter g %><% declare java.lang.String s %>"
        "<% do %><% call i = xutest.jni.Calc.next(i) %><% = i %>"
        "<% new g=xutest.jni.Greeter(\"Dee\") %><% call s = g.greet() %>"
        "<% if s == xutest.jni.Calc.GREETING %>never<% endif %><% until i >= 40 %> <% = s %>";
    jstring text = gEnv->NewStringUTF(source);
    auto answer = static_cast<jstring>(gEnv->CallStaticObjectMethod(host, runFromJava, text));
    ASSERT_FALSE(gEnv->ExceptionCheck());
    std::string got = utf8Of(answer);
    EXPECT_EQ(got.substr(0, 12), "0|1234567891");
    EXPECT_EQ(got.substr(got.size() - 11), " Hello, Dee");
    for (jobject local : {static_cast<jobject>(answer), static_cast<jobject>(text),
                          static_cast<jobject>(host)})
        gEnv->DeleteLocalRef(local);
}

/* A loop's local references are given back as each statement ends, not
 * when the run ends: a native method's frame has room for few of them.
 * Static members read in conditions, on either side, are the case that
 * piled up; a refused assignment of one gives its reference back too. */
TEST_F(JavaDialectTest, LocalReferencesDoNotPileUpOverALoop)
{
    const std::u16string loop =
        u"<% int i = 0 %><% declare xutest.jni.Greeter g %><% declare java.lang.String s %>"
        u"<% do %><% call i = xutest.jni.Calc.next(i) %>"
        u"<% new g=xutest.jni.Greeter(\"Dee\") %><% call s = g.greet() %>"
        u"<% if s == xutest.jni.Calc.GREETING %>never<% endif %>"
        u"<% if xutest.jni.Calc.GREETING != s %>.<% endif %><% until i >= 200 %><% = s %>";
    RunResult r = run(loop);
    EXPECT_EQ(r.status, XU_OK) << std::hex << r.status << " " << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), std::string(200, '.') + "Hello, Dee");
    EXPECT_LE(gCounting.peakLocals, 8) << "local references alive at once";

    r = run(u"<% declare java.lang.String s %><% set s = xutest.jni.Calc.GREETING %>");
    EXPECT_EQ(r.status, XU_ARGERROR) << "a member object is not assigned by set";
}

/* Many calls in one context: nothing piles up and nothing is misused. */
TEST_F(JavaDialectTest, HundredThousandCallsInOneContext)
{
    jclass calc = gEnv->FindClass("xutest/jni/Calc");
    ASSERT_NE(calc, nullptr);
    jfieldID calls = gEnv->GetStaticFieldID(calc, "calls", "I");
    jint before = gEnv->GetStaticIntField(calc, calls);
    RunResult r = run(u"<% int i = 0 %><% declare java.lang.String s %>"
                      u"<% do %><% call i = xutest.jni.Calc.next(i) %>"
                      u"<% call s = xutest.jni.Calc.label(i) %><% until i >= 50000 %><% = s %>");
    EXPECT_EQ(r.status, XU_OK) << std::hex << r.status << " " << narrow(r.errorTag);
    EXPECT_EQ(narrow(r.output), "n50000");
    EXPECT_EQ(gEnv->GetStaticIntField(calc, calls) - before, 50000);
    gEnv->DeleteLocalRef(calc);
}

} // namespace
