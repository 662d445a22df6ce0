/*
 * system_logging_test.cc - logger and appender administration through the
 * System statics and the Logger class, over the kernel's logging facility:
 * the hidden boot appender, the exceptions a script catches, addAppender's
 * checks and option texts, a rolling file appender that writes a real file,
 * and the level test of a Logger.
 */
#include "classes_fixture.h"
#include "interp_fixture.h"
#include "temp_dir.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using classtest::B;
using classtest::D;
using classtest::I;
using classtest::O;
using xusctest::narrow;

// These join with neighbouring literals to form signatures: u"(" STR u"i)v" becomes
// "(lxuscript.lang.String;i)v". They must stay bare literals, as parentheres around them would
// stop the joining.
#define STR u"lxuscript.lang.String;"
#define ARR u"lxuscript.lang.ObjectArray;"
#define DICT u"lxuscript.lang.Dictionary;"

// Looks at the same loggers from two sides: the helpers call the System statics as a script would,
// while facility, logger and boot reach the kernel objects. Tests change one side and check the
// other.
class SystemLoggingTest : public classtest::ClassesTest {
protected:
    XULogFacility *facility() { return h->logFacility; }
    Loggerp logger(const char16_t *name) { return xutest::logger(h, name); }

    // Builds an ObjectArray in the order given. Null items are passed on as they are, which one
    // test uses to place a null among appender names.
    XUScriptObject *array(std::vector<XUScriptObject *> items)
    {
        XUStatus st = XU_OK;
        XUScriptObject *a = langPackage()->newObjArray(context, items.size(), &st);
        autorelObject(context, a);
        for (XUScriptObject *item : items)
            langPackage()->arrayAddObj(context, a, item);
        return a;
    }
    XUScriptObject *dictionary(std::vector<std::pair<const char16_t *, XUScriptObject *>> entries)
    {
        XUStatus st = XU_OK;
        XUScriptObject *d = langPackage()->newDictionary(context, &st);
        autorelObject(context, d);
        for (auto &e : entries)
            langPackage()->dictionarySetObject(context, d, e.first, -1, e.second);
        return d;
    }
    /* The texts of an ObjectArray of Strings. */
    static std::vector<std::u16string> texts(XUScriptObject *a)
    {
        std::vector<std::u16string> out;
        auto *items = reinterpret_cast<XUScriptObjectArray *>(a);
        for (XUScriptUnsigned i = 0; i < items->count; ++i)
            out.push_back(textOf(static_cast<XUScriptObject **>(items->theArray)[i]));
        return out;
    }
    // A null result is turned into an empty list, so tests using this helper cannot tell "no
    // array" from "an array with nothing in it".
    std::vector<std::u16string> appendersOf(const char16_t *name)
    {
        cVal r{};
        EXPECT_EQ(callStatic(u"System", u"loggerAppenders", u"(" STR u")" ARR, {O(string(name))},
                             &r),
                  XU_OK);
        return r.objectValue != nullptr ? texts(r.objectValue) : std::vector<std::u16string>{};
    }
    /* The "name" or "class" texts of appenderNames. */
    std::vector<std::u16string> listedAppenders(const char16_t *field = u"name")
    {
        cVal r{};
        EXPECT_EQ(callStatic(u"System", u"appenderNames", u"()" ARR, {}, &r), XU_OK);
        std::vector<std::u16string> out;
        // Despite its name, appenderNames returns an array of dictionaries, one for each appender,
        // and the wanted field is read out of each.
        auto *items = reinterpret_cast<XUScriptObjectArray *>(r.objectValue);
        for (XUScriptUnsigned i = 0; i < items->count; ++i) {
            XUScriptObject *value = nullptr;
            langPackage()->dictionaryGetObject(static_cast<XUScriptObject **>(items->theArray)[i],
                                               field, -1, &value);
            out.push_back(textOf(value));
        }
        return out;
    }
    XUStatus addLogger(const char16_t *name, int level)
    {
        return callStatic(u"System", u"addLogger", u"(" STR u"i)v", {O(string(name)), I(level)});
    }
    // Picks the overload from the run-time class of the argument: a String selects the single-name
    // form, anything else the array form. The two treat unknown names and the boot appender
    // differently, so the choice affects the outcome.
    XUStatus addLogger(const char16_t *name, XUScriptObject *appenders, int level)
    {
        const char16_t *sig = instanceOf(appenders, langClass(XUSC_CLASS_STRING))
                                  ? u"(" STR STR u"i)v"
                                  : u"(" STR ARR u"i)v";
        return callStatic(u"System", u"addLogger", sig, {O(string(name)), O(appenders), I(level)});
    }
    // A null kind is passed on as a null object instead of a String, so that the case without a
    // kind can be tested.
    XUStatus addAppender(const char16_t *name, const char16_t *kind, XUScriptObject *options)
    {
        return callStatic(u"System", u"addAppender", u"(" STR STR DICT u")v",
                          {O(string(name)), O(kind != nullptr ? string(kind) : nullptr),
                           O(options)});
    }
    // Asks the facility directly because the script-side listings leave this appender out. The 8
    // is the length of the name.
    const LogAppenderEntry *boot()
    {
        return facility()->logFindAppender(facility(), u"xu4aboot", 8);
    }
};

TEST_F(SystemLoggingTest, TheBootAppenderStaysHidden)
{
    Loggerp root = logger(u"");
    // Attached to the root logger next to the boot appender. Two appenders now exist, and the
    // listings below must show just this one.
    XULogAppender *capture = xuKernelCaptureAppender(h, u"", 0);
    ASSERT_NE(capture, nullptr);
    ASSERT_NE(boot(), nullptr);
    EXPECT_TRUE(root->logHasAppender(root, boot()->appender));

    std::vector<std::u16string> names = listedAppenders();
    EXPECT_EQ(names.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and does not depend on what follows "capture" in the name.
    EXPECT_EQ(narrow(names.at(0)).rfind("capture", 0), 0u);
    EXPECT_EQ(narrow(listedAppenders(u"class").at(0)), "CaptureAppender");
    EXPECT_EQ(appendersOf(u"").size(), 1u) << "the capture appender only";
    cVal all{};
    ASSERT_EQ(callStatic(u"System", u"loggers", u"()" ARR, {}, &all), XU_OK);
    auto *loggers = reinterpret_cast<XUScriptObjectArray *>(all.objectValue);
    for (XUScriptUnsigned i = 0; i < loggers->count; ++i) {
        XUScriptObject *entry = static_cast<XUScriptObject **>(loggers->theArray)[i];
        XUScriptObject *name = nullptr, *appenders = nullptr;
        langPackage()->dictionaryGetObject(entry, u"name", -1, &name);
        langPackage()->dictionaryGetObject(entry, u"appenders", -1, &appenders);
        std::vector<std::u16string> attached = texts(appenders);
        // Only the root, whose name is empty, has the capture appender. Any other logger must list
        // none, and the root must not count the boot appender.
        EXPECT_EQ(attached.size(), textOf(name).empty() ? 1u : 0u) << narrow(textOf(name));
    }

    /* An array never attaches it; a single name does. */
    EXPECT_EQ(addLogger(u"App.array", array({string(u"xu4aboot")}), 4), XU_OK);
    // The call above still returned XU_OK: in the array form the name is silently passed over, so
    // only the kernel side shows that nothing was attached.
    EXPECT_FALSE(logger(u"App.array")->logHasAppender(logger(u"App.array"), boot()->appender));
    EXPECT_EQ(addLogger(u"App.single", string(u"xu4aboot"), 4), XU_OK);
    EXPECT_TRUE(logger(u"App.single")->logHasAppender(logger(u"App.single"), boot()->appender));

    /* changeLogger with the set [] detaches everything else and sets the level. */
    EXPECT_EQ(callStatic(u"System", u"changeLogger", u"(" STR ARR u"i)v",
                         {O(string(u"")), O(array({})), I(6)}),
              XU_OK);
    // An empty set removes the capture appender but not the boot appender. The script sees no
    // appenders on the root although one is still attached.
    EXPECT_FALSE(root->logHasAppender(root, capture));
    EXPECT_TRUE(root->logHasAppender(root, boot()->appender));
    EXPECT_EQ(root->level, 6);
    EXPECT_TRUE(appendersOf(u"").empty());
    EXPECT_EQ(callStatic(u"System", u"removeLogger", u"(" STR u")v", {O(string(u"App.single"))}),
              XU_OK);
    EXPECT_TRUE(logger(u"App.single")->logHasAppender(logger(u"App.single"), boot()->appender))
        << "removeLogger leaves the boot appender";
}

TEST_F(SystemLoggingTest, LoggersInUseAndTheExceptionsScriptsCatch)
{
    EXPECT_EQ(addLogger(u"App.t", 5), XU_OK);
    EXPECT_EQ(logger(u"App.t")->level, 5);
    // The calls are stored as functions so that each runs inside the loop, directly before its tag
    // is read. Made while the table is built, they would all run first and only the last tag would
    // remain.
    struct {
        const char *what;
        std::function<XUStatus()> call;
        const char *tag;
    } cases[] = {
        {"a logger in use", [&] { return addLogger(u"App.t", 4); }, "LoggerExists"},
        {"an empty name", [&] { return addLogger(u"", 4); }, "LoggerExists"},
        {"one unknown appender", [&] { return addLogger(u"App.u", string(u"nope"), 4); },
         "UnknownAppender"},
        {"change of an unknown logger",
         [&] {
             return callStatic(u"System", u"changeLogger", u"(" STR u"i)v",
                               {O(string(u"App.none")), I(3)});
         },
         "UnknownLogger"},
        {"removal of an unknown logger",
         [&] {
             return callStatic(u"System", u"removeLogger", u"(" STR u")v",
                               {O(string(u"App.none"))});
         },
         "UnknownLogger"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.call(), SCRIPT_THROW) << c.what;
        EXPECT_EQ(narrow(errorTag()), c.tag) << c.what;
    }
    // Removing the root logger is an argument error and not one of the exceptions above, so no tag
    // is checked.
    EXPECT_EQ(callStatic(u"System", u"removeLogger", u"(" STR u")v", {O(string(u""))}),
              XU_ARGERROR);
    // The array holds an unknown name, a null and an empty text, and none of them stops the call.
    // The same unknown name given alone raised UnknownAppender above.
    EXPECT_EQ(addLogger(u"App.v", array({string(u"nope"), nullptr, string(u"")}), 4), XU_OK)
        << "unknown names in an array are passed over";

    /* removeLogger frees the name for addLogger. */
    EXPECT_EQ(callStatic(u"System", u"removeLogger", u"(" STR u")v", {O(string(u"App.t"))}),
              XU_OK);
    // Removal leaves the kernel logger in place with level 8, above the 6 at which errors are
    // recorded. The addLogger after it would fail with LoggerExists if the name still counted as
    // in use.
    EXPECT_EQ(logger(u"App.t")->level, 8);
    EXPECT_EQ(addLogger(u"App.t", 3), XU_OK);
    EXPECT_EQ(logger(u"App.t")->level, 3);

    cVal r{};
    ASSERT_EQ(callStatic(u"System", u"loggerInformation", u"(" STR u")" DICT,
                         {O(string(u"App.t"))}, &r),
              XU_OK);
    XUScriptObject *level = nullptr;
    langPackage()->dictionaryGetObject(r.objectValue, u"level", 5, &level);
    ASSERT_NE(level, nullptr);
    // The level comes back as a number object, not as text, and its signature must say int for the
    // intValue read below to be the right field.
    EXPECT_EQ(number(level)->signature, 'i');
    EXPECT_EQ(number(level)->value.intValue, 3);
    // r still holds the dictionary from the call before, so the null checked below also shows that
    // the call overwrites its result. changeLogger and removeLogger throw for the same unknown
    // name.
    ASSERT_EQ(callStatic(u"System", u"loggerInformation", u"(" STR u")" DICT,
                         {O(string(u"App.none"))}, &r),
              XU_OK);
    EXPECT_EQ(r.objectValue, nullptr) << "an unknown logger is no error here";
}

/* No configuration is no failure: the path is NULL. */
TEST_F(SystemLoggingTest, TheConfigurationPathWithAndWithoutOne)
{
    const char *before = std::getenv("XU_LOG_CONFIG");
    // The text is copied because the pointer from getenv may not survive the changes to the
    // variable below. Afterwards the pointer itself serves only as a null test.
    std::string kept = before != nullptr ? before : "";
    unsetenv("XU_LOG_CONFIG");
    cVal r{};
    // Starts with a real object so that the null found after the call must have been written by
    // it.
    r.objectValue = string(u"not cleared");
    EXPECT_EQ(callStatic(u"System", u"logConfigPath", u"()" STR, {}, &r), XU_OK);
    EXPECT_EQ(r.objectValue, nullptr);
    setenv("XU_LOG_CONFIG", "/etc/xu/log.conf", 1);
    ASSERT_EQ(callStatic(u"System", u"logConfigPath", u"()" STR, {}, &r), XU_OK);
    ASSERT_NE(r.objectValue, nullptr);
    // The path is returned as the variable gives it; this test creates no file there and compares
    // the text only.
    EXPECT_EQ(narrow(textOf(r.objectValue)), "/etc/xu/log.conf");
    // A variable that was unset is removed again rather than set to empty text, since getenv tells
    // the two apart and later tests share the environment.
    if (before != nullptr)
        setenv("XU_LOG_CONFIG", kept.c_str(), 1);
    else
        unsetenv("XU_LOG_CONFIG");
}

TEST_F(SystemLoggingTest, AddAppenderChecksItsArguments)
{
    XUScriptObject *layout = dictionary({{u"ConversionPattern", string(u"%m%n")}});
    XUScriptObject *withLayout = dictionary({{u"layout", layout}});
    // Each row breaks one rule. Missing or wrong required parts give XU_ARGERROR without a tag,
    // while unknown options and bad option values are exceptions a script can catch. The "File"
    // row has everything a file appender needs, so only the capital letter can cause its refusal.
    struct {
        const char *what;
        const char16_t *kind;
        XUScriptObject *options;
        XUStatus status;
        const char16_t *tag;
    } cases[] = {
        {"File is not file", u"File",
         dictionary({{u"layout", layout}, {u"rollingPolicy", dictionary({})}}), XU_ARGERROR, nullptr},
        {"file without rollingPolicy", u"file", withLayout, XU_ARGERROR, nullptr},
        {"no layout", u"console", dictionary({{u"Target", string(u"stdout")}}), XU_ARGERROR,
         nullptr},
        {"an empty layout", u"console", dictionary({{u"layout", dictionary({})}}), XU_ARGERROR,
         nullptr},
        {"no kind", nullptr, withLayout, XU_ARGERROR, nullptr},
        {"an unknown option", u"console",
         dictionary({{u"layout", layout}, {u"Colour", string(u"red")}}), SCRIPT_THROW,
         u"UnknownAppenderOption"},
        {"a Boolean threshold", u"console",
         dictionary({{u"layout", layout}, {u"Threshold", value('b', B(1))}}), SCRIPT_THROW,
         u"IncorrectAppenderOptionValue"},
        {"a double threshold", u"console",
         dictionary({{u"layout", layout}, {u"Threshold", value('d', D(3.5))}}), SCRIPT_THROW,
         u"IncorrectAppenderOptionValue"},
        {"a negative threshold", u"console",
         dictionary({{u"layout", layout}, {u"Threshold", value('i', I(-7))}}), SCRIPT_THROW,
         u"IncorrectAppenderOptionValue"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(addAppender(u"app", c.kind, c.options), c.status) << c.what;
        if (c.tag != nullptr) {
            EXPECT_EQ(narrow(errorTag()), narrow(c.tag)) << c.what;
        }
        // No capture appender is set up in this test, so the list must be empty. The rows all
        // reuse the name "app", and a half-made appender left behind would also disturb the rows
        // after it.
        EXPECT_TRUE(listedAppenders().empty()) << c.what << ": a failed appender is gone";
    }
    // The same name succeeds now, which shows the failures above left it free. An int threshold of
    // 4 is taken where a Boolean, a double and -7 were refused.
    EXPECT_EQ(addAppender(u"app", u"console",
                          dictionary({{u"layout", layout}, {u"Threshold", value('i', I(4))},
                                      {u"Target", string(u"stdout")}})),
              XU_OK);
    EXPECT_EQ(narrow(listedAppenders(u"class").at(0)), "ConsoleAppender");
    // The options were valid, so the name already in use is the only reason left for the
    // exception.
    EXPECT_EQ(addAppender(u"app", u"console", withLayout), SCRIPT_THROW);
    EXPECT_EQ(narrow(errorTag()), "AppenderExists");
}

/* A rolling file appender in a temporary folder, attached to a logger at
 * level 4, through a template as a script writes it. A second appender on
 * the same file finds it locked. */
TEST_F(SystemLoggingTest, AFileAppenderGetsInfoButNoDebug)
{
    xusctest::TempDir dir("xulog");
    ASSERT_FALSE(dir.path.empty());
    // The order inside the template matters. The options must be complete before addAppender, and
    // the appender must exist before addLogger, which throws for a single unknown name. The second
    // addAppender reuses the same options and so the same path, while the first appender still has
    // the file.
    std::u16string source =
        u"<% declare Dictionary layout %><% new layout=Dictionary() %>"
        u"<% call layout.setObject(\"ConversionPattern\", \"%p %m%n\") %>"
        u"<% declare Dictionary policy %><% new policy=Dictionary() %>"
        u"<% call policy.setObject(\"FileNamePattern\", \"" + dir.wide("app.log") + u"\") %>"
        u"<% declare Dictionary options %><% new options=Dictionary() %>"
        u"<% call options.setObject(\"layout\", (Object) layout) %>"
        u"<% call options.setObject(\"rollingPolicy\", (Object) policy) %>"
        u"<% call options.setValue(\"Append\", true) %>"
        u"<% call System.addAppender(\"file\", \"file\", options) %>"
        u"<% call System.addLogger(\"App.file\", \"file\", 4) %>"
        u"<% declare Logger log = System.getLogger(\"App.file\") %>"
        u"<% call log.logInfoMessage(\"ready at 100%d\") %><% call log.logDebugMessage(\"hidden\") %>"
        u"<% try %><% call System.addAppender(\"again\", \"file\", options) %>"
        u"<% catch why %><% = why %><% endtry %>";
    xusctest::RunResult r = xusctest::runTemplate(context, source);
    EXPECT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    // The catch block is the only part of the template that prints, so this output shows both that
    // the second appender failed and that nothing else was thrown.
    EXPECT_EQ(narrow(r.output), "FileLocked");
    // The pattern "%p %m%n" gives level, message and line end. The "%d" inside the message stays
    // as written, and the debug line is missing because debug lies below level 4.
    EXPECT_EQ(dir.get("app.log"), "INFO ready at 100%d\n");
    // The appender named "again" must not be left in the list after its failure.
    EXPECT_EQ(listedAppenders(), std::vector<std::u16string>{u"file"});
}

/* ------------------------------------------------------------ Logger */

class LoggerTest : public SystemLoggingTest {
protected:
    // Returns the script object for a logger. Each call may give a new object for the same kernel
    // logger, so tests must not compare loggers by pointer.
    XUScriptObject *getLogger(const char16_t *name)
    {
        cVal r{};
        EXPECT_EQ(callStatic(u"System", u"getLogger", u"(" STR u")lxuscript.lang.Logger;",
                             {O(string(name))}, &r),
                  XU_OK);
        return r.objectValue;
    }
    // Gives one digit for each level from Trace to Fatal, 1 where it is enabled. The digits stand
    // for levels 2 to 7, so a logger at level 4 reads "001111".
    std::string enabledLevels(XUScriptObject *log)
    {
        const char16_t *methods[] = {u"isTraceEnabled", u"isDebugEnabled", u"isInfoEnabled",
                                     u"isWarnEnabled",  u"isErrorEnabled", u"isFatalEnabled"};
        std::string out;
        for (const char16_t *m : methods) {
            cVal r{};
            EXPECT_EQ(call(log, m, u"()b", {}, &r), XU_OK);
            out += r.boolValue == TRUE ? "1" : "0";
        }
        return out;
    }
};

TEST_F(LoggerTest, TheLevelTest)
{
    Loggerp parent = logger(u"Lv");
    Loggerp child = logger(u"Lv.child");
    XUScriptObject *log = getLogger(u"Lv.child");
    // The child's own level stays 0, meaning it has none and takes the parent's. Setting it to 4
    // below then overrides the parent's 6.
    parent->logSetLevel(parent, 6);
    EXPECT_EQ(child->level, 0);
    EXPECT_EQ(enabledLevels(log), "000011") << "explicit 0, inherited 6: Error and Fatal";
    child->logSetLevel(child, 4);
    EXPECT_EQ(enabledLevels(log), "001111");
    // The script object was fetched before the removal and is still used after it. It must stay
    // usable and simply report each level as disabled.
    EXPECT_EQ(callStatic(u"System", u"removeLogger", u"(" STR u")v", {O(string(u"Lv.child"))}),
              XU_OK);
    EXPECT_EQ(enabledLevels(log), "000000") << "a removed logger writes nothing";

    XUScriptObject *bare = nullptr;
    XUStatus st = XU_OK;
    // The constructor without arguments makes a Logger with no kernel logger behind it. Its level
    // tests answer false, and writing through it is accepted without effect.
    bare = newObject(context, langClass(XUSC_CLASS_LOGGER), nullptr, 0, u"()v", TRUE, &st);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(enabledLevels(bare), "000000") << "a Logger without a kernel logger";
    EXPECT_EQ(call(bare, u"logFatalMessage", u"(" STR u")v", {O(string(u"x"))}), XU_OK);
}

TEST_F(LoggerTest, RecordsAsTheyArrive)
{
    // Records below level 5 are dropped, so the info message at level 4 must not be among the
    // captured ones, and the count is 2 for three calls.
    XULogAppender *capture = xutest::captureLogger(h, u"App.rec", 5);
    XUScriptObject *one = getLogger(u"App.rec");
    XUScriptObject *two = getLogger(u"App.rec");
    // Two lookups give two objects, yet the records written through both arrive in the same
    // capture appender, in the order of the calls.
    EXPECT_NE(one, two);
    // A null message is still recorded, as an empty text, and is not treated as an error.
    EXPECT_EQ(call(one, u"logWarnMessage", u"(" STR u")v", {O(nullptr)}), XU_OK);
    EXPECT_EQ(call(two, u"logErrorMessage", u"(" STR u")v", {O(string(u"100%d %s done"))}), XU_OK);
    EXPECT_EQ(call(one, u"logInfoMessage", u"(" STR u")v", {O(string(u"below"))}), XU_OK);
    ASSERT_EQ(xuKernelRecordCount(capture), 2u);
    const XUCapturedRecord *empty = xuKernelRecord(capture, 0);
    EXPECT_EQ(empty->level, 5);
    EXPECT_EQ(narrow(std::u16string(empty->text)), "");
    // Records written from a script carry this fixed source name.
    EXPECT_STREQ(empty->sourceFile, "xuscpkg");
    // The message contains "%d" and "%s" with no values to fill them. It must come out unchanged,
    // so the text may never be used as a format string on the way to the appender.
    const XUCapturedRecord *literal = xuKernelRecord(capture, 1);
    EXPECT_EQ(literal->level, 6);
    EXPECT_EQ(narrow(std::u16string(literal->text)), "100%d %s done");
}

} // namespace
