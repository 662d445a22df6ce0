/*
 * system_runtime_test.cc - the System statics that describe the machine
 * and the process, held against what the system's own tools say (uname,
 * id, nproc, getconf, ps): information, the runtime queries, the
 * environment, sendSignal, Process.information; then the attribute store
 * (kinds, mismatches, many threads) and canLoadPackage.
 */
#include "classes_fixture.h"
#include "interp_fixture.h"
#include "../classes/collections/dictionary.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Calls the static methods of the script classes System and Process and compares their answers
// with command line tools, with libc, or with state the test has just set up. Dictionary results
// are first flattened into a map from key text to object, which the tests then query by key.
// Several tests change process-wide state, such as environment variables and child processes, and
// undo it before they end. The attribute tests build on the same fixture but pass the context
// explicitly, so that several threads can work at once.
extern char **environ;

namespace {

using classtest::B;
using classtest::C;
using classtest::D;
using classtest::I;
using classtest::O;
using classtest::U;
using xutest::commandOutput;

#define STR u"lxuscript.lang.String;"
#define DICT u"lxuscript.lang.Dictionary;"

/* A child that sleeps until it is killed; its pid. */
pid_t startSleeper()
{
    // argv takes pointers to writable char, hence the local arrays. The caller has to end the
    // child and reap it with waitpid; left alone it ends by itself after 30 seconds. A failed
    // spawn gives -1, which the callers catch with ASSERT_GT(pid, 0).
    pid_t pid = -1;
    char sleep[] = "sleep";
    char thirty[] = "30";
    char *argv[] = {sleep, thirty, nullptr};
    return ::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

class SystemRuntimeTest : public classtest::ClassesTest {
protected:
    /* A static Dictionary result as key -> object. */
    std::map<std::string, XUScriptObject *> entries(const char16_t *cls, const char16_t *method,
                                                    const char16_t *sig, std::vector<cVal> args = {})
    {
        // The map holds plain object pointers without retaining them, so they are good only as
        // long as the dictionary keeps its values.
        cVal r{};
        XUStatus st = callStatic(cls, method, sig, std::move(args), &r);
        EXPECT_EQ(st, XU_OK);
        // On a failed call the map stays empty and the walk is skipped, because r then holds no
        // dictionary to walk.
        std::map<std::string, XUScriptObject *> out;
        if (st != XU_OK)
            return out;
        // The walk starts with a null entry and ends when null comes back; each step passes the
        // previous entry to get the next.
        for (void *e = langPackage()->dictionaryNextEntry(context, r.objectValue, nullptr);
             e != nullptr; e = langPackage()->dictionaryNextEntry(context, r.objectValue, e)) {
            auto *entry = static_cast<XUScriptDictionaryEntry *>(e);
            // narrow() escapes units outside ASCII, so such a key has to be looked up in its
            // escaped form, as the environment test does.
            out[xutest::narrow(entry->keyText, entry->keyUnits)] = entry->value;
        }
        return out;
    }
    static std::string textAt(std::map<std::string, XUScriptObject *> &m, const std::string &key)
    {
        // The count check comes first because operator[] would insert a null object for an absent
        // key. The marker text keeps an absent key apart from one with an empty text.
        return m.count(key) != 0 ? xutest::utf8(textOf(m[key])) : "<missing>";
    }
};

TEST_F(SystemRuntimeTest, InformationHoldsTheRunningSystemsFacts)
{
    // The first call sees all 19 keys. The five host options deleted further down each stand
    // behind one numeric key, so the second call has 19 - 5 = 14.
    auto info = entries(u"System", u"information", u"()" DICT);
    EXPECT_EQ(info.size(), 19u);
    EXPECT_EQ(textAt(info, "OSName"), commandOutput("uname -s"));
    EXPECT_EQ(textAt(info, "OSRelease"), commandOutput("uname -r"));
    EXPECT_EQ(textAt(info, "OSVersion"), commandOutput("uname -v"));
    EXPECT_EQ(textAt(info, "SystemType"), commandOutput("uname -m"));
    EXPECT_EQ(textAt(info, "hostname"), commandOutput("uname -n"));
    EXPECT_EQ(textAt(info, "Username"), commandOutput("id -un"));
    EXPECT_EQ(textAt(info, "JobId"), std::to_string(getpid()));
    EXPECT_NE(textAt(info, "BuildVersion"), "");
    // Fatal, because info["CPUCount"] on a missing key would hand a null object to number().
    ASSERT_EQ(info.count("CPUCount"), 1u);
    EXPECT_EQ(number(info["CPUCount"])->signature, 'u');
    // nproc counts the processors this process may run on, while activeCPUCount is held against
    // the online count in the next test. Under an affinity mask the two can differ.
    EXPECT_EQ(std::to_string(number(info["CPUCount"])->value.uintValue), commandOutput("nproc"));
    EXPECT_EQ(std::to_string(number(info["MemoryPageSize"])->value.uintValue),
              commandOutput("getconf PAGESIZE"));

    // The options are removed from the handle h, and information must then leave their keys out
    // instead of listing them with a made-up value.
    for (const char16_t *option : {u"host.cpucount", u"host.cpucorecount", u"host.pagesize",
                                   u"host.cachesize", u"host.cachelinesize"})
        ASSERT_EQ(xuOptionDelete(h, option, std::char_traits<char16_t>::length(option)), XU_OK);
    auto texts = entries(u"System", u"information", u"()" DICT);
    EXPECT_EQ(texts.size(), 14u) << "the text keys alone";
    EXPECT_EQ(texts.count("CPUCount"), 0u);
}

TEST_F(SystemRuntimeTest, RuntimeQueries)
{
    EXPECT_EQ(xutest::utf8(staticText(u"System", u"type", u"()" STR)), "linux");
    EXPECT_EQ(xutest::utf8(staticText(u"System", u"pathSeparator", u"()" STR)), "/");
    cVal r{};
    // clockTicks returns a double, and the value is compared exactly because 1000 has an exact
    // representation.
    ASSERT_EQ(callStatic(u"System", u"clockTicks", u"()d", {}, &r), XU_OK);
    EXPECT_EQ(r.doubleValue, 1000.0);
    ASSERT_EQ(callStatic(u"System", u"pageSize", u"()u", {}, &r), XU_OK);
    EXPECT_EQ(std::to_string(r.uintValue), commandOutput("getconf PAGESIZE"));
    ASSERT_EQ(callStatic(u"System", u"activeCPUCount", u"()i", {}, &r), XU_OK);
    EXPECT_EQ(std::to_string(r.intValue), commandOutput("getconf _NPROCESSORS_ONLN"));
    // loadAverage exists twice and the return type in the signature picks one: a number here, a
    // text below.
    ASSERT_EQ(callStatic(u"System", u"loadAverage", u"()d", {}, &r), XU_OK);
    EXPECT_GE(r.doubleValue, 0.0);
    std::string load = xutest::utf8(staticText(u"System", u"loadAverage", u"()" STR));
    ASSERT_FALSE(load.empty());
    // The text form must not start with padding.
    EXPECT_NE(load[0], ' ');
    ASSERT_EQ(callStatic(u"Process", u"identifier", u"()u", {}, &r), XU_OK);
    EXPECT_EQ(r.uintValue, static_cast<XUScriptUnsigned>(getpid()));
}

TEST_F(SystemRuntimeTest, EnvironmentSplitsAtTheFirstEquals)
{
    // The stored entry reads XU_RUNTIME_TEST=b=c, so splitting at the last equals sign would give
    // the wrong name and the value c. The empty variable checks that a name with nothing after the
    // sign is still listed.
    setenv("XU_RUNTIME_TEST", "b=c", 1);
    setenv("XU_RUNTIME_EMPTY", "", 1);
    /* Bytes that are not UTF-8, in a value and in a name: each invalid
     * sequence is one U+FFFD, the rest is kept. */
    setenv("XU_RUNTIME_BYTES", "a\xff" "b\xc3(\xe2\x82", 1);
    // The invalid byte is in the name here, so the key itself has to be converted.
    setenv("XU_RUNTIME_\xfe", "v", 1);
    auto env = entries(u"System", u"environment", u"()" DICT);
    EXPECT_EQ(textAt(env, "XU_RUNTIME_TEST"), "b=c");
    EXPECT_EQ(textAt(env, "XU_RUNTIME_EMPTY"), "");
    EXPECT_EQ(textAt(env, "PATH"), std::getenv("PATH"));
    // Traced: ff is one replacement; c3 lacks its continuation byte, so it becomes one and the
    // bracket after it stays; e2 82 is a cut-off three-byte sequence and becomes a single
    // replacement, not two.
    EXPECT_EQ(textAt(env, "XU_RUNTIME_BYTES"), "a\uFFFD" "b\uFFFD(\uFFFD");
    // narrow() writes the unit in decimal, and U+FFFD is 65533.
    EXPECT_EQ(textAt(env, "XU_RUNTIME_\\u65533"), "v") << "keys are listed as narrow() gives them";
    // The environment belongs to the whole process, so the names are removed again for the tests
    // that run later.
    for (const char *name : {"XU_RUNTIME_TEST", "XU_RUNTIME_EMPTY", "XU_RUNTIME_BYTES",
                             "XU_RUNTIME_\xfe"})
        unsetenv(name);
}

TEST_F(SystemRuntimeTest, SendSignalKillsOrRefuses)
{
    pid_t pid = startSleeper();
    ASSERT_GT(pid, 0);
    const char16_t *sig = u"(ii)v";
    // Signal 15 is SIGTERM, which is refused here even though the process exists, while signal 9
    // is accepted further down.
    EXPECT_EQ(callStatic(u"System", u"sendSignal", sig, {I(pid), I(15)}), XU_ARGERROR);
    EXPECT_EQ(kill(pid, 0), 0) << "a refused signal touches nothing";
    // To kill(2), 0 means the caller's own process group and -1 every process it may signal. They
    // have to be refused before the system call, or the test run itself would be killed.
    for (int64_t nobody : {0, -1})
        EXPECT_EQ(callStatic(u"System", u"sendSignal", sig, {I(nobody), I(9)}), XU_ARGERROR);
    // The number lies above the highest pid Linux hands out, so no process can have it. The
    // system's refusal arrives as a script error carrying the system's error text, not as
    // XU_ARGERROR.
    EXPECT_EQ(callStatic(u"System", u"sendSignal", sig, {I(999999999), I(9)}), SCRIPT_THROW);
    EXPECT_EQ(xutest::utf8(errorTag()), "No such process");
    EXPECT_EQ(callStatic(u"System", u"sendSignal", sig, {I(pid), I(9)}), XU_OK);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // This also confirms the earlier refusal: had the SIGTERM been delivered, the child would be
    // reported as ended by signal 15.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST_F(SystemRuntimeTest, ProcessInformation)
{
    // The form without arguments describes the calling process and has 10 keys; the form that
    // takes a pid has 6.
    auto own = entries(u"Process", u"information", u"()" DICT);
    EXPECT_EQ(own.size(), 10u);
    EXPECT_EQ(number(own["UserCPUTime"])->signature, 'd');
    EXPECT_EQ(number(own["MemoryUsed"])->signature, 'u');
    EXPECT_GE(number(own["ThreadCount"])->value.uintValue, 1u);
    EXPECT_EQ(textAt(own, "Username"), commandOutput("id -un"));
    EXPECT_EQ(textAt(own, "JobId"), std::to_string(getpid()));
    const char *invocation = std::getenv("INVOCATION_ID");
    // Copied at once, because setenv and unsetenv may invalidate the pointer from getenv.
    // Afterwards that pointer is only compared with null.
    std::string saved = invocation != nullptr ? invocation : "";
    // systemd sets INVOCATION_ID for the services it starts. Both states are forced here, so the
    // result does not depend on how the test itself was started.
    for (bool service : {false, true}) {
        if (service)
            setenv("INVOCATION_ID", "0123456789abcdef", 1);
        else
            unsetenv("INVOCATION_ID");
        auto info = entries(u"Process", u"information", u"()" DICT);
        EXPECT_EQ(number(info["isWindowsService"])->value.boolValue, service ? TRUE : FALSE);
    }
    // A variable that was unset must become unset again, not empty.
    if (invocation != nullptr)
        setenv("INVOCATION_ID", saved.c_str(), 1);
    else
        unsetenv("INVOCATION_ID");

    pid_t pid = startSleeper();
    ASSERT_GT(pid, 0);
    auto other = entries(u"Process", u"information", u"(i)" DICT, {I(pid)});
    EXPECT_EQ(other.size(), 6u);
    // nlwp is the thread count of ps. The trailing equals sign drops the header line and tr
    // removes the padding, which leaves bare digits to compare.
    EXPECT_EQ(std::to_string(number(other["ThreadCount"])->value.uintValue),
              commandOutput("ps -o nlwp= -p " + std::to_string(pid) + " | tr -d ' '"));
    EXPECT_GT(number(other["ResidentSetSize"])->value.uintValue, 0u);
    EXPECT_GT(number(other["TotalCPUTime"])->value.uintValue, 0u);
    kill(pid, SIGKILL);
    // Without this the killed child would stay a zombie that still holds its pid, and the check
    // for a gone process below would be looking at an existing one.
    waitpid(pid, nullptr, 0);
    // A pid without a process is XU_ARGERROR here, while sendSignal throws for it.
    for (int64_t gone : {int64_t(pid), int64_t(0), int64_t(999999999)})
        EXPECT_EQ(callStatic(u"Process", u"information", u"(i)" DICT, {I(gone)}), XU_ARGERROR);
}

TEST_F(SystemRuntimeTest, RunScriptAnswersWithTheErrorText)
{
    // A source that does not compile is no failure of the call: the status is XU_OK and the error
    // text is the result. Only a null source is refused.
    cVal r{};
    EXPECT_EQ(callStatic(u"System", u"runScript", u"(" STR u")" STR,
                         {O(string(u"<% if %> no end"))}, &r),
              XU_OK);
    EXPECT_NE(r.objectValue, nullptr);
    EXPECT_EQ(callStatic(u"System", u"runScript", u"(" STR u")" STR, {O(nullptr)}), XU_ARGERROR);
}

/* A compile that fails answers its own text, never the tag an earlier
 * caught failure left in the context. */
TEST_F(SystemRuntimeTest, RunScriptNeverAnswersAStaleErrorText)
{
    // Leaves the tag "stale" in the context although the script itself ends well, which is the
    // state the calls below must not pick up.
    xusctest::RunResult caught = xusctest::runTemplate(
        context, u"<% try %><% abort \"stale\" %><% catch e %><% endtry %>");
    ASSERT_EQ(caught.status, XU_OK);
    /* A failure the reader names, and one it answers by status alone. */
    for (const char16_t *source : {u"<% function f() %>", u"<% try %>"}) {
        cVal r{};
        ASSERT_EQ(callStatic(u"System", u"runScript", u"(" STR u")" STR, {O(string(source))}, &r),
                  XU_OK);
        // Fatal, because the next line reads the text of this object.
        ASSERT_NE(r.objectValue, nullptr) << xutest::narrow(source);
        std::string said = xutest::utf8(textOf(r.objectValue));
        EXPECT_EQ(said.find("stale"), std::string::npos) << xutest::narrow(source) << ": " << said;
    }
    /* An output statement without an operand compiles (it writes a line
     * feed), so it answers NULL and no stale text either. */
    cVal r{};
    ASSERT_EQ(callStatic(u"System", u"runScript", u"(" STR u")" STR, {O(string(u"<% = %>"))}, &r),
              XU_OK);
    EXPECT_EQ(r.objectValue, nullptr);
}

/* ------------------------------------------------------------ attributes */

class AttributeTest : public SystemRuntimeTest {
protected:
    // The letter completes the signature and so picks the overload: 'i' gives (String, i)v. The
    // context is a parameter so that a thread can use its own.
    XUStatus set(XUScriptContext *c, const char16_t *key, char letter, cVal value)
    {
        std::u16string sig = std::u16string(u"(" STR) + char16_t(letter) + u")v";
        // The temporary vector lives until the end of the full expression, so its data stays valid
        // throughout the call.
        return c->scriptEngine.findAndCall(c, u"setAttribute", sig.c_str(), u"System", nullptr,
                                           std::vector<cVal>{O(stringIn(c, key)), value}.data(), 2,
                                           &scratch);
    }
    // Overloads differ by return type alone. The letter 'l' means the String form, whose type
    // needs the full class name and not just the letter.
    XUStatus get(XUScriptContext *c, const char16_t *key, char letter, cVal *result)
    {
        std::u16string sig = std::u16string(u"(" STR u")") + char16_t(letter);
        if (letter == 'l')
            sig = u"(" STR u")" STR;
        cVal arg = O(stringIn(c, key));
        return c->scriptEngine.findAndCall(c, u"getAttribute", sig.c_str(), u"System", nullptr,
                                           &arg, 1, result);
    }
    XUScriptObject *stringIn(XUScriptContext *c, const char16_t *text)
    {
        XUStatus st = XU_OK;
        XUScriptObject *s = stringFromText(c, text, -1, &st);
        // The string goes on the autorelease list of c, so a long loop has to drain that list
        // itself, as the thread test does.
        autorelObject(c, s);
        return s;
    }
    cVal scratch{};
};

TEST_F(AttributeTest, ValuesKeepTheirKind)
{
    // bits is the value expected back for the integer and char kinds; the 'd' row leaves it at 0
    // because doubles are compared separately. U+FFFE and a lone surrogate are included since a
    // conversion through text could alter them.
    struct {
        char letter;
        cVal value;
        uint64_t bits;
    } kinds[] = {
        {'b', B(1), 1},
        {'i', I(-42), uint64_t(-42)},
        {'u', U(0xFFFFFFFFFFFFFFFFu), 0xFFFFFFFFFFFFFFFFu},
        {'d', D(-2.5), 0},
        {'c', C(0xFFFE), 0xFFFE},
        {'c', C(0xD800), 0xD800},
    };
    for (auto &k : kinds) {
        // Every round writes the same key, so a set also has to replace the kind that the round
        // before left there.
        ASSERT_EQ(set(context, u"key", k.letter, k.value), XU_OK) << k.letter;
        cVal r{};
        ASSERT_EQ(get(context, u"key", k.letter, &r), XU_OK) << k.letter;
        if (k.letter == 'd')
            EXPECT_EQ(r.doubleValue, -2.5);
        else if (k.letter == 'c')
            EXPECT_EQ(r.charValue, k.bits) << "all 16 bits";
        else if (k.letter == 'b')
            EXPECT_EQ(r.boolValue, TRUE);
        else
            EXPECT_EQ(r.uintValue, k.bits) << k.letter;
        // The five other forms must each refuse; there is no conversion between kinds, not even
        // from a number to text.
        for (char other : {'b', 'i', 'u', 'd', 'c', 'l'}) {
            if (other == k.letter)
                continue;
            EXPECT_EQ(get(context, u"key", other, &r), SCRIPT_THROW) << k.letter << other;
            EXPECT_EQ(xutest::utf8(errorTag()), "Data type mismatch");
        }
    }
    /* A boolean, then a text: the text form reads it, the boolean form no more. */
    ASSERT_EQ(set(context, u"flag", 'b', B(1)), XU_OK);
    ASSERT_EQ(callStatic(u"System", u"setAttribute", u"(" STR STR u")v",
                         {O(string(u"flag")), O(string(u"now text"))}),
              XU_OK);
    cVal r{};
    EXPECT_EQ(get(context, u"flag", 'b', &r), SCRIPT_THROW);
    EXPECT_EQ(xutest::utf8(errorTag()), "Data type mismatch");
    ASSERT_EQ(get(context, u"flag", 'l', &r), XU_OK);
    EXPECT_EQ(xutest::utf8(textOf(r.objectValue)), "now text");
}

TEST_F(AttributeTest, MissingKeysAndValues)
{
    cVal r{};
    for (char letter : {'b', 'i', 'u', 'd', 'c', 'l'}) {
        // An absent key has its own error text, so a script can tell it from a key of another
        // kind.
        EXPECT_EQ(get(context, u"never", letter, &r), SCRIPT_THROW) << letter;
        EXPECT_EQ(xutest::utf8(errorTag()), "Unknown attribute");
    }
    // Asking for or removing an absent key is no error, in contrast to reading it.
    EXPECT_EQ(callStatic(u"System", u"hasAttribute", u"(" STR u")b", {O(string(u"never"))}, &r),
              XU_OK);
    EXPECT_EQ(r.boolValue, FALSE);
    EXPECT_EQ(callStatic(u"System", u"removeAttribute", u"(" STR u")v", {O(string(u"never"))}),
              XU_OK);
    EXPECT_EQ(callStatic(u"System", u"setAttribute", u"(" STR STR u")v",
                         {O(string(u"k")), O(nullptr)}),
              XU_ARGERROR)
        << "no value to keep";
    EXPECT_EQ(callStatic(u"System", u"setAttribute", u"(" STR u"i)v", {O(nullptr), I(1)}),
              XU_ARGERROR);
    // The refused set above must not have left an entry for k behind.
    EXPECT_EQ(callStatic(u"System", u"hasAttribute", u"(" STR u")b", {O(string(u"k"))}, &r),
              XU_OK);
    EXPECT_EQ(r.boolValue, FALSE);
}

/* 8 threads, each with its own context, set and read 1,000 keys of their
 * own at once: each sees only its own values. */
TEST_F(AttributeTest, ThreadsSeeTheirOwnValues)
{
    constexpr int kThreads = 8;
    constexpr int kKeys = 1000;
    std::vector<XUScriptContext *> contexts;
    // The contexts are created before the first thread starts and destroyed after the last has
    // been joined, so only their own use happens concurrently.
    for (int t = 0; t < kThreads; ++t)
        contexts.push_back(newContext());
    // Each thread writes only its own element, so the counters need no lock. They are checked
    // after the join, which makes the writes visible here.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            XUScriptContext *c = contexts[t];
            for (int k = 0; k < kKeys; ++k) {
                // Thread 0 with k = 7 uses the key tA.7. The letter keeps the keys of the threads
                // apart in the store they share.
                std::u16string key = u"t" + std::u16string(1, char16_t(u'A' + t)) + u"." +
                                     std::u16string(xutest::wide(std::to_string(k)));
                // Thread 3 with k = 42 stores 300042. As k stays below 100000, no two threads ever
                // store the same value, so a mixed-up read is noticed.
                int64_t value = int64_t(t) * 100000 + k;
                cVal r{};
                if (set(c, key.c_str(), 'i', I(value)) != XU_OK ||
                    get(c, key.c_str(), 'i', &r) != XU_OK || r.intValue != value)
                    ++wrong[t];
                // Every call adds strings to the context's autorelease list; draining after keys
                // 99, 199 and so on keeps it short.
                if (k % 100 == 99)
                    langPackage(c)->releaseAutoList(c, c->autoreleaseList);
            }
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    for (XUScriptContext *c : contexts)
        c->destroyContext(c);
}

TEST_F(AttributeTest, CanLoadPackage)
{
    struct {
        const char16_t *name;
        bool loads;
    } cases[] = {
        {u"p.qx.base", true},      /* qxbasepkg, a test package extension */
        {u"a.b/../c", false},      /* no dotted identifier: nothing is loaded */
        {u"x./tmp", false},
        {u"no.such.package", false},
        {u"", false},
    };
    for (auto &c : cases) {
        cVal r{};
        // A name that cannot be loaded, the empty one included, is answered with FALSE and XU_OK.
        // Only a null name is an argument error.
        EXPECT_EQ(callStatic(u"System", u"canLoadPackage", u"(" STR u")b", {O(string(c.name))}, &r),
                  XU_OK);
        EXPECT_EQ(r.boolValue, c.loads ? TRUE : FALSE) << xutest::utf8(c.name);
    }
    EXPECT_EQ(xuKernelExtensionRefs(h, "qxbasepkg"), -1) << "loaded and released at once";
    EXPECT_EQ(callStatic(u"System", u"canLoadPackage", u"(" STR u")b", {O(nullptr)}), XU_ARGERROR);
}

} // namespace
