/* The logging facility: loggers, levels, emission to appenders, administration. */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xum.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;
using xutest::narrow;
namespace fs = std::filesystem;

// Widens char by char, which is right for ASCII only. Text with other characters is passed as a
// UTF-16 literal instead.
std::u16string W(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// Gives each test a kernel in h and its logging facility in f. The helpers turn ASCII strings into
// the counted UTF-16 the interface takes. A test that replaces the kernel must fetch f again,
// because f belongs to the old one.
class LoggingTest : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        f = h->logFacility;
        ASSERT_NE(f, nullptr);
    }
    // The folder goes while the kernel, and perhaps an appender with an open file in it, still
    // exists; POSIX allows removing an open file.
    void TearDown() override
    {
        if (!tmp.empty())
            fs::remove_all(tmp);
        KernelTest::TearDown();
    }

    // Makes the logger if there is none yet. The name is passed from a local string that dies on
    // return, so the logger has to hold its own copy.
    Loggerp get(const std::string &name)
    {
        std::u16string w = W(name);
        return f->logGetLogger(f, w.data(), w.size());
    }

    // Sends terminated UTF-16 text with a fixed source position, "42" and "src/file.cc", which the
    // record and file tests look for. It is static so that worker threads can call it without the
    // fixture.
    static XUStatus emit(Loggerp l, int level, const char16_t *text)
    {
        return l->logEmit(l, level, 0, 0, nullptr, "42", "src/file.cc", NLSCEI_UTF16, text, 0);
    }

    // Callers read the returned text after this function has ended and do not free it. Null is
    // possible and is checked once, in the rendering test.
    static const XUChar *format(Loggerp l, const char16_t *fmt, ...)
    {
        va_list ap;
        va_start(ap, fmt);
        const XUChar *t = l->logRenderFormat(l, 0, fmt, 0, ap);
        va_end(ap);
        return t;
    }

    static const XUChar *render(Loggerp l, XUStatus id, ...)
    {
        va_list ap;
        va_start(ap, id);
        const XUChar *t = l->logRenderMessage(l, id, ap);
        va_end(ap);
        return t;
    }

    // Makes an appender that keeps records for the test to read and puts it on the named logger.
    // Records from loggers below that one arrive there too.
    XULogAppender *capture(const std::string &logger)
    {
        std::u16string w = W(logger);
        return xuKernelCaptureAppender(h, w.data(), w.size());
    }

    // Returns null when the class is unknown, the name is empty or the name is already in use.
    XULogAppender *create(const std::string &cls, const std::string &name)
    {
        std::u16string c = W(cls), n = W(name);
        return f->logCreateAppender(f, c.data(), c.size(), n.data(), n.size());
    }

    // Takes appenders, layouts and policies alike. The cast from void * works only because each of
    // them begins with the option part, so that part must stay at their start.
    static XUStatus option(void *obj, const std::string &key, const std::string &value)
    {
        auto *o = static_cast<XULogOptionObject *>(obj);
        std::u16string k = W(key), v = W(value);
        return o->setOption(obj, k.data(), k.size(), v.data(), v.size());
    }

    // Made on first use, so tests that need no files create no folder. mkdtemp overwrites the six
    // X characters in place, hence the writable copy in t. Setting tmp is what makes TearDown
    // remove the folder.
    const std::string &tempDir()
    {
        if (tmp.empty()) {
            std::string t = (fs::temp_directory_path() / "xulogXXXXXX").string();
            EXPECT_NE(mkdtemp(t.data()), nullptr);
            tmp = t;
        }
        return tmp;
    }

    // A file that cannot be opened gives an empty string and no error, so a check that some text
    // is absent needs a second check that other text is there.
    static std::string slurp(const std::string &path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    XULogFacility *f = nullptr;
    std::string tmp;
};

TEST_F(LoggingTest, LoggersAreMadeOnceWithTheirAncestors)
{
    Loggerp conn = get("App.xu.HTTPC.Conn");
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(narrow(conn->name, std::char_traits<char16_t>::length(conn->name)),
              "App.xu.HTTPC.Conn");
    EXPECT_EQ(get("App.xu.HTTPC.Conn"), conn);
    EXPECT_NE(f->logFindLogger(f, u"App.xu"), nullptr);
    EXPECT_NE(f->logFindLogger(f, u"App"), nullptr);
    // "App.x" is the start of the text "App.xu" but not one of its dotted ancestors. The lookup is
    // repeated because a first call that made the logger would let the second one find it.
    EXPECT_EQ(f->logFindLogger(f, u"App.x"), nullptr); /* finding never makes one */
    EXPECT_EQ(f->logFindLogger(f, u"App.x"), nullptr);
    EXPECT_NE(f->logFindLogger(f, u"xu.kernel"), nullptr);
    EXPECT_EQ(get(""), f->logFindLogger(f, u"")); /* the root */
}

TEST_F(LoggingTest, InheritedLevelFollowsTheNearestConfiguredAncestor)
{
    Loggerp httpc = get("App.xu.HTTPC");
    Loggerp app = get("App");
    Loggerp xu = get("App.xu");
    // level is what was set on the logger itself and inheritedLevel comes from its ancestors; 0
    // means unset in both.
    EXPECT_EQ(httpc->level, 0);
    EXPECT_EQ(httpc->inheritedLevel, 0);

    EXPECT_EQ(app->logSetLevel(app, XU_LOG_WARN), XU_OK);
    EXPECT_EQ(httpc->inheritedLevel, XU_LOG_WARN);
    EXPECT_EQ(xu->inheritedLevel, XU_LOG_WARN);
    // A logger's own level does not count as inherited: App now has level Warn but nothing above
    // it has one.
    EXPECT_EQ(app->inheritedLevel, 0);

    EXPECT_EQ(xu->logSetLevel(xu, XU_LOG_TRACE), XU_OK);
    // The nearest ancestor with a level wins, so Trace on App.xu hides Warn on App.
    EXPECT_EQ(httpc->inheritedLevel, XU_LOG_TRACE);
    EXPECT_EQ(get("App.xu.HTTPC.Conn")->inheritedLevel, XU_LOG_TRACE); /* made afterwards */
    EXPECT_EQ(httpc->level, 0);

    EXPECT_EQ(xu->logSetLevel(xu, XU_LOG_UNSET), XU_OK);
    // Unsetting App.xu uncovers App's Warn again. The loggers below have to be brought up to date
    // on each change, since the field is read directly.
    EXPECT_EQ(httpc->inheritedLevel, XU_LOG_WARN);
    EXPECT_EQ(app->logSetLevel(app, XU_LOG_UNSET), XU_OK);
    EXPECT_EQ(httpc->inheritedLevel, 0);

    EXPECT_EQ(app->logSetLevel(app, 10), XU_ARGERROR);
    EXPECT_EQ(app->logSetLevel(app, -1), XU_ARGERROR);
}

TEST_F(LoggingTest, IsEnabledUsesExplicitInheritedThenDefaultThreshold)
{
    Loggerp l = get("Lone.logger");
    Loggerp parent = get("Lone");
    struct Case {
        // 0 in either field means that no level is set there.
        int own, inherited; /* levels to set on the logger and its parent */
        int level;
        bool enabled;
    };
    // The logger's own level decides first, then the parent's, then the default. With Error on the
    // parent, a Warn record is off although the default would let it through; with Trace on the
    // logger itself, the parent's Error no longer matters. Off stops even Fatal, and level 0 is
    // not enabled.
    const Case cases[] = {
        {0, 0, XU_LOG_WARN, true}, /* the default threshold is Warn */
        {0, 0, XU_LOG_INFO, false},
        {0, 0, XU_LOG_ALWAYS, true},
        {XU_LOG_INFO, 0, XU_LOG_INFO, true},
        {XU_LOG_INFO, 0, XU_LOG_DEBUG, false},
        {0, XU_LOG_ERROR, XU_LOG_WARN, false},
        {0, XU_LOG_ERROR, XU_LOG_FATAL, true},
        {XU_LOG_TRACE, XU_LOG_ERROR, XU_LOG_TRACE, true},
        {XU_LOG_OFF, 0, XU_LOG_FATAL, false},
        {0, 0, 0, false},
    };
    for (const auto &c : cases) {
        // Both levels are set in each round, zeros included, so nothing is left over from the case
        // before.
        l->logSetLevel(l, c.own);
        parent->logSetLevel(parent, c.inherited);
        EXPECT_EQ(l->logIsEnabled(l, c.level) != 0, c.enabled)
            << "own " << c.own << " inherited " << c.inherited << " level " << c.level;
    }
}

TEST_F(LoggingTest, EnvironmentConfiguresLevelsAtStart)
{
    // The list mixes a number (2 is Trace), a name with blanks around the equals sign, an entry
    // without an equals sign and a level that cannot be read. The bad entries must not spoil the
    // good ones.
    setenv("XU_LOG_LEVELS", "App.xu.HTTPC=2, App = WARN,bogus,Bad=x", 1);
    setenv("XU_LOG_LEVEL", "debug", 1);
    restart(XUKernelConfig{});
    // The kernel read the variables while starting, so they can go now. Left in place they would
    // change the kernels of later tests.
    unsetenv("XU_LOG_LEVELS");
    unsetenv("XU_LOG_LEVEL");
    // restart has replaced the kernel, so the facility fetched in SetUp is out of date.
    f = h->logFacility;
    Loggerp httpc = f->logFindLogger(f, u"App.xu.HTTPC");
    ASSERT_NE(httpc, nullptr);
    EXPECT_EQ(httpc->level, XU_LOG_TRACE);
    // App.xu.HTTPC stands before App in the list and still inherits App's Warn, so the order of
    // the entries does not matter.
    EXPECT_EQ(httpc->inheritedLevel, XU_LOG_WARN);
    EXPECT_EQ(get("App")->level, XU_LOG_WARN);
    EXPECT_EQ(get("Bad")->level, 0);
    Loggerp other = get("Other");
    // XU_LOG_LEVEL moves the default threshold from Warn to Debug for loggers without a level, and
    // its name may be in lower case.
    EXPECT_TRUE(other->logIsEnabled(other, XU_LOG_DEBUG));
    EXPECT_FALSE(other->logIsEnabled(other, XU_LOG_TRACE));
}

TEST_F(LoggingTest, RendersFormatsMessagesAndStatusTexts)
{
    Loggerp l = get("App");
    const XUChar *t = format(l, u"%d items in %hs", 3, "box");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t), u"3 items in box");
    /* A render may take the previous one as its argument. */
    t = format(l, u"[%s]", t);
    // The text from the first render is read while the second is being built, so a render must not
    // write over the result before it.
    EXPECT_EQ(std::u16string(t), u"[3 items in box]");
    EXPECT_EQ(std::u16string(render(l, XU_EXTLOADMSG, u"xuioe")),
              u"The extension xuioe could not be loaded.");
    EXPECT_EQ(std::u16string(render(l, static_cast<XUStatus>(0x80bfffee))), u"message 0x80BFFFEE");

    EXPECT_EQ(std::u16string(f->logStatusText(f, XU_TIMEOUT)), u"Timed out");
    // Called through the facility, but its first argument is a logger; logStatusText takes the
    // facility itself.
    EXPECT_EQ(std::u16string(f->logRenderStatus(l, XU_LOG_FILELOCKED)), u"File is locked");
    EXPECT_EQ(std::u16string(f->logStatusText(f, static_cast<XUStatus>(0x12345678))),
              u"message 0x12345678");
}

TEST_F(LoggingTest, EmitReachesAppendersOfTheLoggerAndItsAncestorsOnce)
{
    XULogAppender *onApp = capture("App");
    XULogAppender *onOther = capture("Other");
    ASSERT_NE(onApp, nullptr);
    Loggerp httpc = get("App.xu.HTTPC");
    /* The same appender on the logger too: still one record. */
    ASSERT_NE(httpc->logAttachAppender(httpc, onApp), nullptr);

    EXPECT_EQ(emit(httpc, XU_LOG_ERROR, u"connect failed"), XU_OK);
    // On the way up from App.xu.HTTPC the appender is met twice, there and at App, yet it gets the
    // record once.
    ASSERT_EQ(xuKernelRecordCount(onApp), 1u);
    const XUCapturedRecord *r = xuKernelRecord(onApp, 0);
    EXPECT_EQ(r->level, XU_LOG_ERROR);
    // The record names the logger that was called, not the ancestor where the appender sits.
    EXPECT_EQ(std::u16string(r->logger), u"App.xu.HTTPC");
    EXPECT_EQ(std::u16string(r->text), u"connect failed");
    EXPECT_STREQ(r->lineText, "42");
    EXPECT_STREQ(r->sourceFile, "src/file.cc");
    EXPECT_EQ(xuKernelRecordCount(onOther), 0u);

    /* No level test in emit: level 9 dumps and records below the threshold pass. */
    EXPECT_EQ(emit(httpc, XU_LOG_ALWAYS, u"dump"), XU_OK);
    EXPECT_EQ(emit(httpc, XU_LOG_TRACE, u"trace"), XU_OK);
    EXPECT_EQ(xuKernelRecordCount(onApp), 3u);

    // A null text is refused, as is level 11 in the next check; neither leaves a record.
    EXPECT_EQ(httpc->logEmit(httpc, XU_LOG_ERROR, 0, 0, nullptr, "1", "f", NLSCEI_UTF16, nullptr, 0),
              XU_ARGERROR);
    EXPECT_EQ(emit(httpc, 11, u"x"), XU_ARGERROR);
    /* UTF-8 text is taken too. */
    const char *u8 = "caf\xc3\xa9";
    EXPECT_EQ(httpc->logEmit(httpc, XU_LOG_WARN, 0, 0, nullptr, "1", "f", NLSCEI_UTF8,
                             reinterpret_cast<const XUChar *>(u8), 0),
              XU_OK);
    // Index 3 is the fourth record, which also shows that the two refused calls added none. The
    // bytes C3 A9 have become the single unit 00E9, so appenders see UTF-16 whatever encoding was
    // emitted.
    EXPECT_EQ(std::u16string(xuKernelRecord(onApp, 3)->text), u"caf\u00e9");
}

// Four threads emit through a child logger while the main thread rewrites the inherited level that
// the same child holds.
TEST_F(LoggingTest, ManyThreadsEmitWhileLevelsChange)
{
    XULogAppender *cap = capture("Busy");
    Loggerp l = get("Busy.worker");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([l] {
            for (int i = 0; i < 200; ++i)
                emit(l, XU_LOG_ERROR, u"work");
        });
    Loggerp busy = get("Busy");
    // Even rounds unset the level and odd rounds set Info.
    for (int i = 0; i < 100; ++i)
        busy->logSetLevel(busy, i % 2 ? XU_LOG_INFO : 0);
    for (auto &t : threads)
        t.join();
    // 4 threads times 200 records. Level changes cannot lower the count because logEmit does not
    // test levels; a smaller number means that records were lost.
    EXPECT_EQ(xuKernelRecordCount(cap), 800u);
}

TEST_F(LoggingTest, AppendersAreListedFoundAttachedAndDetached)
{
    XULogAppender *con = create("ConsoleAppender", "con1");
    ASSERT_NE(con, nullptr);
    EXPECT_EQ(create("ConsoleAppender", "con1"), nullptr); /* name taken */
    // An unknown class and, below, an empty name both give null, not an appender in some default
    // state.
    EXPECT_EQ(create("SocketAppender", "s"), nullptr);
    EXPECT_EQ(create("ConsoleAppender", ""), nullptr);

    // Names are passed with their length in units, terminator not counted: "con1" is 4.
    LogAppenderEntry *e = f->logFindAppender(f, u"con1", 4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->appender, con);
    EXPECT_EQ(std::u16string(e->className, e->classUnits), u"ConsoleAppender");
    EXPECT_EQ(f->logFindAppender(f, u"con2", 4), nullptr);

    /* The boot appender is listed and sits on the root. */
    XULogList *list = f->logAppenderList(f);
    ASSERT_NE(list, nullptr);
    std::vector<std::u16string> classes;
    // Null asks for the first item, and each item is then passed back to get the next until null
    // comes. The items here are entries that hold the appender and its class, not the appenders
    // themselves.
    for (void *it = list->listNext(list, nullptr); it != nullptr; it = list->listNext(list, it)) {
        auto *entry = static_cast<LogAppenderEntry *>(it);
        classes.emplace_back(entry->className, entry->classUnits);
    }
    EXPECT_EQ(list->listCount(list), classes.size());
    // The exact match also shows that the three refused creations left no entry.
    EXPECT_EQ(classes, (std::vector<std::u16string>{u"xu4aboot", u"ConsoleAppender"}));
    // The list is an object of its own which the caller destroys; the appenders in it live on.
    xuObjectDestroy(list);
    Loggerp root = get("");
    EXPECT_TRUE(root->logHasAppenderNamed(root, u"xu4aboot", 8));

    Loggerp l = get("App");
    EXPECT_FALSE(l->logHasAppender(l, con));
    EXPECT_NE(l->logAttachAppender(l, con), nullptr);
    EXPECT_TRUE(l->logHasAppender(l, con));
    EXPECT_TRUE(l->logHasAppenderNamed(l, u"con1", 4));
    // Names are compared whole: "con" does not match "con1".
    EXPECT_FALSE(l->logHasAppenderNamed(l, u"con", 3));
    EXPECT_EQ(l->logDetachAppender(l, con), XU_OK);
    EXPECT_EQ(l->logDetachAppender(l, con), XU_NOTFOUND);

    /* Destroying an appender takes it off every logger and the list. */
    l->logAttachAppender(l, con);
    EXPECT_EQ(xuObjectDestroy(con), XU_OK);
    EXPECT_FALSE(l->logHasAppenderNamed(l, u"con1", 4));
    EXPECT_EQ(f->logFindAppender(f, u"con1", 4), nullptr);
    // Had the logger kept the destroyed appender, this call would use freed memory. Emitting with
    // no appender of its own on the logger is still a success.
    EXPECT_EQ(emit(l, XU_LOG_ERROR, u"nobody listens"), XU_OK);
}

TEST_F(LoggingTest, LoggerListYieldsEveryLogger)
{
    get("A.b");
    XULogList *list = f->logLoggerList(f);
    ASSERT_NE(list, nullptr);
    std::vector<std::u16string> names;
    // Here the items are the loggers themselves, unlike the entries of the appender list.
    for (void *it = list->listNext(list, nullptr); it != nullptr; it = list->listNext(list, it))
        names.emplace_back(static_cast<Loggerp>(it)->name);
    EXPECT_EQ(list->listCount(list), names.size());
    // "A" was never asked for by name; it exists as the parent of "A.b". The check is for presence
    // and not for an exact list, so the kernel may have further loggers.
    for (const char16_t *want : {u"", u"A", u"A.b", u"xu", u"xu.kernel"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end())
            << narrow(std::u16string(want));
    xuObjectDestroy(list);
}

TEST_F(LoggingTest, OptionsAreCheckedByKeyAndValue)
{
    XULogAppender *con = create("ConsoleAppender", "con");
    XULogAppender *file = create("RollingFileAppender", "file");
    XULogLayout *layout = f->logCreateLayout(f);
    XULogPolicy *policy = f->logCreatePolicy(f, u"TimeBasedRollingPolicy", 22);
    ASSERT_TRUE(con && file && layout && policy);
    // Same length as the valid class name, 22 units, so it is the text that gets it refused.
    EXPECT_EQ(f->logCreatePolicy(f, u"SizeBasedRollingPolicy", 22), nullptr);
    // XU_LOG_BADOPTION means that this object has no such key, XU_LOG_BADVALUE that the key is
    // known but the value is not usable. "File" is thus a bad option for the console appender and
    // a good one for the file appender. A conversion pattern may not end in a bare percent sign,
    // as "100%" does.
    const struct {
        void *obj;
        const char *key, *value;
        XUStatus want;
    } cases[] = {
        {con, "Target", "System.out", XU_OK},
        {con, "Target", "printer", XU_LOG_BADVALUE},
        {con, "File", "/tmp/x", XU_LOG_BADOPTION},
        {con, "Threshold", "ERROR", XU_OK},
        {con, "Threshold", "LOUD", XU_LOG_BADVALUE},
        {file, "File", "/tmp/x.log", XU_OK},
        {file, "file", "/tmp/x.log", XU_OK},
        {file, "File", "", XU_LOG_BADVALUE},
        {file, "Append", "false", XU_OK},
        {file, "Append", "maybe", XU_LOG_BADVALUE},
        {file, "Colour", "red", XU_LOG_BADOPTION},
        {layout, "ConversionPattern", "%d{yyyy} %-5p %c - %m%n", XU_OK},
        {layout, "ConversionPattern", "%q", XU_LOG_BADVALUE},
        {layout, "ConversionPattern", "100%", XU_LOG_BADVALUE},
        {layout, "Pattern", "%m", XU_LOG_BADOPTION},
        {policy, "FileNamePattern", "/tmp/a.%d{yyyy-MM-dd}.log", XU_OK},
        {policy, "FileNamePattern", "/tmp/a.%i.log", XU_LOG_BADVALUE},
        {policy, "MaxHistory", "3", XU_LOG_BADOPTION},
    };
    // The cases run in order on the same four objects, so a later valid value replaces an earlier
    // one. Nothing is activated in this loop.
    for (const auto &c : cases)
        EXPECT_EQ(option(c.obj, c.key, c.value), c.want) << c.key << "=" << c.value;
    /* A NULL value puts an option back to its default. */
    auto *o = reinterpret_cast<XULogOptionObject *>(con);
    EXPECT_EQ(o->setOption(con, u"Target", 6, nullptr, 0), XU_OK);
    // The key is checked even when there is no value to check.
    EXPECT_EQ(o->setOption(con, u"Nonsense", 8, nullptr, 0), XU_LOG_BADOPTION);

    EXPECT_EQ(xuObjectDestroy(layout), XU_OK);
    EXPECT_EQ(xuObjectDestroy(policy), XU_OK);
    /* A policy without a pattern cannot be activated. */
    XULogPolicy *empty = f->logCreatePolicy(f, u"TimeBasedRollingPolicy", 22);
    EXPECT_NE(empty->base.activate(empty), XU_OK);
    xuObjectDestroy(empty);
    xuObjectDestroy(con);
    xuObjectDestroy(file);
}

TEST_F(LoggingTest, RollingFileAppenderWritesItsLayoutToAFile)
{
    std::string path = tempDir() + "/sub/app.log"; /* the folder is made on activation */
    XULogAppender *app = create("RollingFileAppender", "file");
    ASSERT_NE(app, nullptr);
    // Activation is where a missing setting is noticed. It may be tried again once the option is
    // set, as happens below.
    EXPECT_EQ(app->base.activate(app), XU_ARGERROR); /* no file yet */
    ASSERT_EQ(option(app, "File", path), XU_OK);
    XULogLayout *layout = f->logCreateLayout(f);
    // Options come first, then activation of the layout, then handing it to the appender, and the
    // appender's own activation last.
    ASSERT_EQ(option(layout, "ConversionPattern", "%-5p|%c|%m|%L|%F%n"), XU_OK);
    ASSERT_EQ(layout->base.activate(layout), XU_OK);
    ASSERT_EQ(app->appenderSetLayout(app, layout), XU_OK);
    ASSERT_EQ(app->base.activate(app), XU_OK);

    Loggerp l = get("App.x");
    Loggerp parent = get("App");
    parent->logAttachAppender(parent, app);
    emit(l, XU_LOG_WARN, u"disk \u00e9");
    emit(parent, XU_LOG_ALWAYS, u"dump");
    // %-5p pads "WARN" to five characters but does not cut "ALWAYS", which has six. The text is
    // written as UTF-8. The file is read while the appender still has it open, so each record has
    // to be in the file when the emit returns.
    EXPECT_EQ(slurp(path), "WARN |App.x|disk \xc3\xa9|42|src/file.cc\nALWAYS|App|dump|42|src/file.cc\n");

    /* Another writer of the same file finds it locked. */
    XULogAppender *second = create("RollingFileAppender", "second");
    option(second, "File", path);
    EXPECT_EQ(second->base.activate(second), XU_LOG_FILELOCKED);
    xuObjectDestroy(second);

    /* Append=false starts the file afresh on activation. */
    xuObjectDestroy(app);
    XULogAppender *fresh = create("RollingFileAppender", "fresh");
    option(fresh, "File", path);
    option(fresh, "Append", "false");
    ASSERT_EQ(fresh->base.activate(fresh), XU_OK);
    parent->logAttachAppender(parent, fresh);
    emit(l, XU_LOG_ERROR, u"again");
    std::string text = slurp(path);
    EXPECT_EQ(text.find("disk"), std::string::npos);
    // No layout was set this time, so the line has the default form. Finding it also proves that
    // the file was read, which the missing "disk" alone would not.
    EXPECT_NE(text.find("ERROR [App.x] again\n"), std::string::npos) << text;
}

TEST_F(LoggingTest, TimeBasedPolicyNamesTheFileByDate)
{
    XULogAppender *app = create("RollingFileAppender", "daily");
    XULogPolicy *policy = f->logCreatePolicy(f, u"TimeBasedRollingPolicy", 22);
    ASSERT_EQ(option(policy, "FileNamePattern", tempDir() + "/app.%d{yyyy-MM-dd}.log"), XU_OK);
    ASSERT_EQ(policy->base.activate(policy), XU_OK);
    ASSERT_EQ(app->appenderSetPolicy(app, policy), XU_OK);
    // Activation succeeds without a File option because the policy supplies the name.
    ASSERT_EQ(app->base.activate(app), XU_OK);
    Loggerp l = get("Daily");
    l->logAttachAppender(l, app);
    emit(l, XU_LOG_ERROR, u"rolled");

    time_t now = time(nullptr);
    struct tm tm;
    // The date in the file name is the local one, so the expected path is built with localtime_r
    // and not with UTC.
    localtime_r(&now, &tm);
    char day[16];
    strftime(day, sizeof day, "%Y-%m-%d", &tm);
    std::string path = tmp + "/app." + day + ".log";
    EXPECT_NE(slurp(path).find("rolled"), std::string::npos) << path;
}

/* Root may write anywhere: as root the test runs again, alone, in a child
 * that has dropped to an unprivileged user; its exit status is the
 * verdict. The child is exec'd at once, so nothing of this process's
 * threads or locks goes with it. */
int rerunUnprivileged(const char *filter)
{
    const passwd *user = getpwnam("nobody");
    const uid_t uid = user != nullptr ? user->pw_uid : 65534;
    const gid_t gid = user != nullptr ? user->pw_gid : 65534;
    char self[4096];
    // readlink adds no terminator. One byte is held back for the 0 that is stored at self[n].
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    // Built before the fork, because a child of a process with threads should not allocate memory
    // before it calls exec.
    std::string only = std::string("--gtest_filter=") + filter;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        char *args[] = {self, only.data(), nullptr};
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. If any step fails the program is not run, and the child ends with 127.
        if (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0 && getuid() != 0)
            execv(self, args);
        // _exit skips the exit handlers and does not flush the stdio buffers copied from the
        // parent, which would print their contents twice.
        _exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait before the child has ended; that case is tried again, and
    // other errors give -1.
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A child killed by a signal gives 128 plus its number, as shells do: signal 9 gives 137. Only
    // 0 counts as a pass.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(LoggingTest, ActivationReportsPermission)
{
    // Root is not held back by the folder's mode, so the refusal could not be seen. The child runs
    // this same test, finds itself without root and goes on to the part below.
    if (geteuid() == 0) {
        EXPECT_EQ(rerunUnprivileged("LoggingTest.ActivationReportsPermission"), 0)
            << "the test as an unprivileged user (127: the user could not be taken on)";
        return;
    }
    std::string dir = tempDir() + "/ro";
    // Mode 0500 lets the owner list and enter the folder but not create a file in it.
    ASSERT_EQ(mkdir(dir.c_str(), 0500), 0);
    XULogAppender *app = create("RollingFileAppender", "ro");
    option(app, "File", dir + "/x.log");
    EXPECT_EQ(app->base.activate(app), XU_LOG_NOPERMISSION);
    chmod(dir.c_str(), 0700);
}

TEST_F(LoggingTest, ConfigPathComesFromTheEnvironment)
{
    XUPoolCreateParms parms{};
    XUPoolh pool = h->xuPoolCreate(h, &parms, nullptr, "log test");
    ASSERT_NE(pool, nullptr);
    // Both results start with values that cannot be right, so the checks below show that the call
    // resets them even when it finds no path.
    XUChar *text = reinterpret_cast<XUChar *>(1);
    size_t units = 7;
    unsetenv("XU_LOG_CONFIG");
    EXPECT_EQ(f->logQueryConfigPath(f, pool, &text, &units), XU_OPTUNDEFINED);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(units, 0u);

    setenv("XU_LOG_CONFIG", "/etc/xu/log.cfg", 1);
    EXPECT_EQ(f->logQueryConfigPath(f, pool, &text, &units), XU_OK);
    unsetenv("XU_LOG_CONFIG");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, units), u"/etc/xu/log.cfg");
    // The text has a terminator that units does not count.
    EXPECT_EQ(text[units], 0);
    // The path was allocated from the caller's pool and is given back to it before the pool is
    // destroyed.
    pool->memFree(pool, text);
    xumPoolDestroy(pool);
}

TEST_F(LoggingTest, JournalMessagesMoveToALogger)
{
    XUJnlh cap = xuKernelCaptureJournal(h);
    auto post = [cap](int severity, XUStatus id, ...) {
        va_list ap;
        va_start(ap, id);
        cap->jnlMessage(cap, severity, id, ap);
        va_end(ap);
    };
    post(XU_SEV_ERROR, XU_EXTLOADMSG, u"xueeam");
    post(XU_SEV_NOTE, XU_TIMEOUT);
    post(XU_SEV_WARNING, XU_NOTFOUND);
    XULogAppender *rec = capture("App.xu.HTTPC");
    Loggerp conn = get("App.xu.HTTPC.Conn");
    // Unlike logEmit, the move does test levels: with Warn set here the note is dropped.
    conn->logSetLevel(conn, XU_LOG_WARN); /* the note stays below it */

    // Three messages go in and two records come out, in the order they were posted. They reach the
    // capture appender through the parent logger, and 17 is the length of the name in units.
    EXPECT_EQ(f->logJournalToLogger(f, cap, u"App.xu.HTTPC.Conn", 17), XU_OK);
    ASSERT_EQ(xuKernelRecordCount(rec), 2u);
    EXPECT_EQ(xuKernelRecord(rec, 0)->level, XU_LOG_ERROR);
    EXPECT_EQ(std::u16string(xuKernelRecord(rec, 0)->text),
              u"The extension xueeam could not be loaded.");
    EXPECT_EQ(std::u16string(xuKernelRecord(rec, 0)->logger), u"App.xu.HTTPC.Conn");
    EXPECT_EQ(xuKernelRecord(rec, 1)->level, XU_LOG_WARN);
    // The journal is emptied completely, including the note that did not become a record.
    EXPECT_EQ(xuKernelCapturedCount(cap), 0u);
}

TEST_F(LoggingTest, BootAppenderShowsRecordsUnlessQuiet)
{
    Loggerp l = get("App.quiet");
    testing::internal::CaptureStderr();
    emit(l, XU_LOG_ERROR, u"hushed");
    // A quiet kernel's boot appender writes nothing, even for a record well above the threshold.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    xuKernelDestroy(h);
    XUKernelConfig cfg{};
    h = xuKernelCreate(&cfg); /* not quiet */
    ASSERT_NE(h, nullptr);
    // The facility belonged to the kernel just destroyed, and get() below goes through f.
    f = h->logFacility;
    l = get("App.loud");
    testing::internal::CaptureStderr();
    emit(l, XU_LOG_ERROR, u"shown");
    std::string err = testing::internal::GetCapturedStderr();
    // Searched for and not compared whole, so the line may begin with something else.
    EXPECT_NE(err.find("ERROR [App.loud] shown\n"), std::string::npos) << err;
}

TEST_F(LoggingTest, HostWithoutLoggingHasNoFacility)
{
    XUKernelConfig cfg{};
    cfg.noLogging = TRUE;
    restart(cfg);
    EXPECT_EQ(h->logFacility, nullptr);
    // The helper has to check for the missing facility itself and answer null.
    EXPECT_EQ(xuKernelCaptureAppender(h, u"App", 3), nullptr);
}

} // namespace
