/* Options through the kernel table: types and sizes, the environment behind
 * "OSENV.", the host.* presets and the settings file. */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "xutest.h"

namespace {

using xutest::KernelTest;
using xutest::U;

// Thin wrappers over the kernel's option table. Name lengths are in UTF-16 units but value sizes
// are in bytes, so a text value is passed as size() * 2.
class OptionsTest : public KernelTest {
protected:
    XUStatus set(const std::u16string &name, int type, const void *value, size_t bytes)
    {
        return h->xuOptionSet(h, name.data(), name.size(), XU_OPT_SCOPE_PROCESS, type, value, bytes,
                              0, 0);
    }
    // *bytes goes in as the capacity of buf and comes back as the size of the value, so it must be
    // set again before each call.
    XUStatus get(const std::u16string &name, int type, void *buf, size_t *bytes)
    {
        return h->xuOptionGet(h, name.data(), name.size(), type, buf, bytes);
    }
    /* A text option read back whole, or the status. */
    XUStatus getText(const std::u16string &name, std::u16string &out)
    {
        // Asks for the size with no buffer first, then reads. XU_OPTTOOSMALL is the expected first
        // answer for a text with content: "hello" reports 10 bytes, and 5 units are reserved for
        // it.
        size_t bytes = 0;
        XUStatus s = get(name, XU_OPT_TEXT, nullptr, &bytes);
        // Success with no room at all means the value is empty. Clearing out keeps text from an
        // earlier read from passing as the result.
        if (s == XU_OK) {
            out.clear();
            return s;
        }
        if (s != XU_OPTTOOSMALL)
            return s;
        out.assign(bytes / 2, u'?');
        return get(name, XU_OPT_TEXT, out.data(), &bytes);
    }
    bool exists(const std::u16string &name)
    {
        return h->xuOptionExists(h, name.data(), name.size()) != FALSE;
    }
    XUStatus del(const std::u16string &name) { return h->xuOptionDelete(h, name.data(), name.size()); }
};

/* An environment variable set for one test and put back afterwards. */
class EnvGuard {
public:
    // Saves the current value, so the guard must be created before the test changes the variable.
    // The value is copied because a later setenv may invalidate the pointer from getenv. The name
    // is kept as a pointer and must outlive the guard, which string literals do.
    explicit EnvGuard(const char *name) : name_(name)
    {
        if (const char *v = std::getenv(name)) {
            had_ = true;
            old_ = v;
        }
    }
    ~EnvGuard()
    {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char *name_;
    // Tells a variable that was unset from one that was set to an empty string; old_ is empty in
    // both cases, but the destructor must treat them differently.
    bool had_ = false;
    std::string old_;
};

TEST_F(OptionsTest, BufferSizesAndUndefinedNames)
{
    const std::u16string text = u"hello";
    ASSERT_EQ(set(u"t.text", XU_OPT_TEXT, text.data(), text.size() * 2), XU_OK);
    int64_t n = -42;
    ASSERT_EQ(set(u"t.int", XU_OPT_INT, &n, 8), XU_OK);

    struct Case {
        const char16_t *name;
        int type;
        bool nullBuffer;
        size_t room;
        XUStatus status;
        size_t bytesAfter;
    };
    // The text is 5 units, 10 bytes, so a room of 9 fails and 10 just fits. No terminator is
    // counted.
    const Case cases[] = {
        {u"t.text", XU_OPT_TEXT, true, 0, XU_OPTTOOSMALL, 10},
        {u"t.text", XU_OPT_TEXT, true, 64, XU_OPTTOOSMALL, 10}, /* no buffer, whatever the size */
        {u"t.text", XU_OPT_TEXT, false, 9, XU_OPTTOOSMALL, 10},
        {u"t.text", XU_OPT_TEXT, false, 10, XU_OK, 10},
        {u"t.text", XU_OPT_TEXT, false, 64, XU_OK, 10},
        {u"t.int", XU_OPT_INT, true, 0, XU_OPTTOOSMALL, 8},
        {u"t.int", XU_OPT_INT, false, 4, XU_OPTTOOSMALL, 8},
        {u"t.int", XU_OPT_INT, false, 8, XU_OK, 8},
        {u"t.none", XU_OPT_TEXT, true, 0, XU_OPTUNDEFINED, 0},
        {u"t.none", XU_OPT_INT, false, 8, XU_OPTUNDEFINED, 0},
        {u"t.tex", XU_OPT_TEXT, false, 64, XU_OPTUNDEFINED, 0}, /* no prefix match */
        {u"T.TEXT", XU_OPT_TEXT, false, 64, XU_OPTUNDEFINED, 0}, /* case counts */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(xutest::narrow(U(c.name)) + " room " + std::to_string(c.room));
        unsigned char buf[64];
        // The 0xEE pattern shows whether a refused read touched the buffer.
        std::memset(buf, 0xEE, sizeof buf);
        size_t bytes = c.room;
        XUStatus s = get(c.name, c.type, c.nullBuffer ? nullptr : buf, &bytes);
        EXPECT_EQ(s, c.status);
        // For an undefined name the returned size is left unchecked; only the status counts there.
        if (c.status != XU_OPTUNDEFINED) {
            EXPECT_EQ(bytes, c.bytesAfter);
        }
        if (s == XU_OPTTOOSMALL && !c.nullBuffer) {
            EXPECT_EQ(buf[0], 0xEE) << "nothing written on too small";
        }
        if (s == XU_OK && c.type == XU_OPT_TEXT) {
            EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buf), 5), text);
        }
        if (s == XU_OK && c.type == XU_OPT_INT) {
            int64_t v;
            // Copied out because buf is a byte array and need not be aligned for an int64_t.
            std::memcpy(&v, buf, 8);
            EXPECT_EQ(v, -42);
        }
    }
}

TEST_F(OptionsTest, EveryTypeRoundTripsAsACopyAndLivesForTheProcess)
{
    unsigned char byte = 0x7F;
    int64_t integer = INT64_MIN;
    std::u16string text = u"caf\u00e9 \U0001F600";
    // Stores the pointer itself as 8 raw bytes on a 64-bit host, not what it points to. The read
    // below must therefore give &integer, even though integer has changed in between.
    void *address = &integer;
    ASSERT_EQ(set(u"x.byte", XU_OPT_BYTE, &byte, 1), XU_OK);
    ASSERT_EQ(set(u"x.int", XU_OPT_INT, &integer, 8), XU_OK);
    ASSERT_EQ(set(u"x.text", XU_OPT_TEXT, text.data(), text.size() * 2), XU_OK);
    ASSERT_EQ(set(u"x.addr", XU_OPT_BYTES, &address, sizeof address), XU_OK);
    ASSERT_EQ(set(u"x.empty", XU_OPT_BYTES, nullptr, 0), XU_OK);
    /* the option holds a copy: changing the source later changes nothing */
    byte = 0;
    integer = 0;
    text[0] = u'X';

    unsigned char b = 0;
    size_t bytes = 1;
    EXPECT_EQ(get(u"x.byte", XU_OPT_BYTE, &b, &bytes), XU_OK);
    EXPECT_EQ(b, 0x7F);
    int64_t i = 0;
    bytes = 8;
    EXPECT_EQ(get(u"x.int", XU_OPT_INT, &i, &bytes), XU_OK);
    EXPECT_EQ(i, INT64_MIN);
    std::u16string t;
    EXPECT_EQ(getText(u"x.text", t), XU_OK);
    EXPECT_EQ(t, U(u"caf\u00e9 \U0001F600"));
    void *a = nullptr;
    bytes = sizeof a;
    EXPECT_EQ(get(u"x.addr", XU_OPT_BYTES, &a, &bytes), XU_OK);
    EXPECT_EQ(a, static_cast<void *>(&integer));
    bytes = 0;
    EXPECT_EQ(get(u"x.empty", XU_OPT_BYTES, nullptr, &bytes), XU_OK);
    EXPECT_EQ(bytes, 0u);

    /* a set replaces the value and may change its type */
    ASSERT_EQ(set(u"x.byte", XU_OPT_TEXT, u"ab", 4), XU_OK);
    EXPECT_EQ(getText(u"x.byte", t), XU_OK);
    EXPECT_EQ(t, U(u"ab"));

    EXPECT_TRUE(exists(u"x.int"));
    EXPECT_EQ(del(u"x.int"), XU_OK);
    EXPECT_FALSE(exists(u"x.int"));
    // The second delete finds nothing and must say so, which shows that the first one really
    // removed the option.
    EXPECT_EQ(del(u"x.int"), XU_OPTUNDEFINED);
    bytes = 8;
    EXPECT_EQ(get(u"x.int", XU_OPT_INT, &i, &bytes), XU_OPTUNDEFINED);
}

TEST_F(OptionsTest, BadCallsAndTypeMismatchesGiveArgError)
{
    int64_t n = 5;
    ASSERT_EQ(set(u"m.int", XU_OPT_INT, &n, 8), XU_OK);
    ASSERT_EQ(set(u"m.word", XU_OPT_TEXT, u"five", 8), XU_OK);
    const std::u16string name = u"m.new";

    struct SetCase {
        int scope, type;
        const void *value;
        size_t bytes;
    };
    // One argument is wrong in each row, so a refusal can be traced to a single rule. The size
    // must match the type: 8 for an integer, 1 for a byte, an even count for text.
    const SetCase sets[] = {
        {0, XU_OPT_INT, &n, 8},         /* unknown scope */
        {2, XU_OPT_INT, &n, 8},
        {1, 7, &n, 8},                  /* unknown type */
        {1, XU_OPT_INT, &n, 4},         /* an integer is 8 bytes */
        {1, XU_OPT_BYTE, &n, 2},        /* a byte is one */
        {1, XU_OPT_TEXT, u"abc", 3},    /* half a unit */
        {1, XU_OPT_BYTES, nullptr, 4},  /* no value */
    };
    for (const SetCase &c : sets) {
        // Goes straight to the kernel table because the set() wrapper always passes the process
        // scope.
        EXPECT_EQ(h->xuOptionSet(h, name.data(), name.size(), c.scope, c.type, c.value, c.bytes, 0, 0),
                  XU_ARGERROR)
            << "scope " << c.scope << " type " << c.type << " bytes " << c.bytes;
    }
    // None of the refused calls may leave an option behind under this name.
    EXPECT_FALSE(exists(name));

    size_t bytes = 8;
    EXPECT_EQ(h->xuOptionSet(h, nullptr, 3, 1, XU_OPT_INT, &n, 8, 0, 0), XU_ARGERROR);
    EXPECT_EQ(h->xuOptionSet(h, name.data(), 0, 1, XU_OPT_INT, &n, 8, 0, 0), XU_ARGERROR);
    EXPECT_EQ(h->xuOptionGet(h, name.data(), name.size(), XU_OPT_INT, &n, nullptr), XU_ARGERROR);
    // The explicit length 3 takes in the zero unit, and a name containing one must be refused and
    // not cut to "a".
    EXPECT_EQ(h->xuOptionGet(h, u"a\0b", 3, XU_OPT_INT, &n, &bytes), XU_ARGERROR);

    /* a value of one type read as another: a clear status, buffer untouched */
    struct GetCase {
        const char16_t *name;
        int type;
    };
    const GetCase gets[] = {
        {u"m.int", XU_OPT_TEXT}, {u"m.int", XU_OPT_BYTES}, {u"m.int", XU_OPT_BYTE},
        {u"m.word", XU_OPT_INT}, {u"m.word", XU_OPT_BYTE}, {u"m.word", XU_OPT_BYTES},
    };
    for (const GetCase &c : gets) {
        unsigned char buf[16];
        std::memset(buf, 0xEE, sizeof buf);
        // 16 bytes are enough for either stored value, so the refusal must come from the type and
        // not from the room. The size is reset in each round because the call may change it.
        bytes = sizeof buf;
        EXPECT_EQ(get(c.name, c.type, buf, &bytes), XU_ARGERROR)
            << xutest::narrow(U(c.name)) << " as " << c.type;
        EXPECT_EQ(buf[0], 0xEE);
    }
}

TEST_F(OptionsTest, EnvironmentBehindOsenv)
{
    // The guards come before the first setenv or unsetenv, so each saves the value the process
    // really started with. Names the test only unsets are guarded as well.
    EnvGuard home("HOME");
    EnvGuard unset("XU_OPT_TEST_UNSET");
    EnvGuard empty("XU_OPT_TEST_EMPTY");
    EnvGuard made("XU_OPT_TEST_MADE");
    ::setenv("HOME", "/home/t\xC3\xA9st", 1);
    ::unsetenv("XU_OPT_TEST_UNSET");
    ::setenv("XU_OPT_TEST_EMPTY", "", 1);
    ::unsetenv("XU_OPT_TEST_MADE");

    std::u16string v;
    // The variable holds UTF-8 and the option is UTF-16: the bytes C3 A9 must come back as the
    // single unit U+00E9.
    EXPECT_EQ(getText(u"OSENV.HOME", v), XU_OK);
    EXPECT_EQ(v, U(u"/home/t\u00e9st"));
    EXPECT_TRUE(exists(u"OSENV.HOME"));

    size_t bytes = 0;
    EXPECT_EQ(get(u"OSENV.XU_OPT_TEST_UNSET", XU_OPT_TEXT, nullptr, &bytes), XU_OPTUNDEFINED);
    EXPECT_FALSE(exists(u"OSENV.XU_OPT_TEST_UNSET"));
    bytes = 0;
    // A variable set to an empty string is defined and reads as 0 bytes, unlike the unset one
    // above.
    EXPECT_EQ(get(u"OSENV.XU_OPT_TEST_EMPTY", XU_OPT_TEXT, nullptr, &bytes), XU_OK);
    EXPECT_EQ(bytes, 0u);
    bytes = 0;
    EXPECT_EQ(get(u"OSENV.", XU_OPT_TEXT, nullptr, &bytes), XU_OPTUNDEFINED);

    /* set, read back through the C library, delete */
    const std::u16string val = u"\u00fcber 7";
    ASSERT_EQ(set(u"OSENV.XU_OPT_TEST_MADE", XU_OPT_TEXT, val.data(), val.size() * 2), XU_OK);
    ASSERT_NE(std::getenv("XU_OPT_TEST_MADE"), nullptr);
    EXPECT_STREQ(std::getenv("XU_OPT_TEST_MADE"), "\xC3\xBC" "ber 7");
    // The 8 bytes would be the right size for an integer, so it is the type that is refused:
    // environment values are text.
    EXPECT_EQ(set(u"OSENV.XU_OPT_TEST_MADE", XU_OPT_INT, "12345678", 8), XU_ARGERROR);
    // An equals sign separates name from value in the environment, so it cannot be part of a name.
    EXPECT_EQ(set(u"OSENV.A=B", XU_OPT_TEXT, u"x", 2), XU_ARGERROR);
    EXPECT_EQ(del(u"OSENV.XU_OPT_TEST_MADE"), XU_OK);
    EXPECT_EQ(std::getenv("XU_OPT_TEST_MADE"), nullptr);
    EXPECT_EQ(del(u"OSENV.XU_OPT_TEST_MADE"), XU_OPTUNDEFINED);

    /* an environment option is not a stored one */
    EXPECT_FALSE(exists(u"osenv.HOME"));
}

TEST_F(OptionsTest, HostPresetsAreIntegers)
{
    const char16_t *names[] = {u"host.cpucount", u"host.cpucorecount", u"host.pagesize",
                               u"host.cachesize", u"host.cachelinesize"};
    for (const char16_t *name : names) {
        int64_t v = 0;
        size_t bytes = 8;
        EXPECT_EQ(get(name, XU_OPT_INT, &v, &bytes), XU_OK) << xutest::narrow(U(name));
        EXPECT_GT(v, 0) << xutest::narrow(U(name));
    }
    int64_t cpus = 0, cores = 0, page = 0;
    // One size variable serves all three reads, which works because a successful integer read
    // leaves it at 8.
    size_t bytes = 8;
    get(u"host.cpucount", XU_OPT_INT, &cpus, &bytes);
    get(u"host.cpucorecount", XU_OPT_INT, &cores, &bytes);
    get(u"host.pagesize", XU_OPT_INT, &page, &bytes);
    // Compares with what nproc prints and not with a fixed number, so the test holds on any
    // machine and within a limited CPU set.
    EXPECT_EQ(std::to_string(cpus), xutest::commandOutput("nproc"));
    EXPECT_LE(cores, cpus);
    EXPECT_EQ(page, ::sysconf(_SC_PAGESIZE));
}

// A test writes its file first and then calls restart(), because the settings are read when the
// kernel starts. The file is removed after the base class has finished its tear-down.
class SettingsFileTest : public OptionsTest {
protected:
    void TearDown() override
    {
        OptionsTest::TearDown();
        // The path is empty if write() was not called or could not create a file, and then there
        // is nothing to remove.
        if (!path.empty())
            std::remove(path.c_str());
    }
    void write(const std::string &content)
    {
        // mkstemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/xu_settings_XXXXXX";
        int fd = ::mkstemp(tmpl);
        // A failed ASSERT leaves only this helper, not the test that called it; path then stays
        // empty.
        ASSERT_GE(fd, 0);
        ::close(fd);
        path = tmpl;
        // Binary mode keeps the "\r\n" line as written. The temporary stream closes at the end of
        // the statement, so the content is on disk before the kernel restarts.
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string path;
};

TEST_F(SettingsFileTest, LinesBecomeTextOptionsAndIntegersReadAsNumbers)
{
    // Each line tests one parsing rule. The byte order mark must not hide the first comment,
    // blanks around a value go, and quotes protect the inner ones: "  kept  " keeps its four
    // spaces and loses the carriage return.
    write("\xEF\xBB\xBF# settings\n"
          "plain = some value  \n"
          "   # indented comment = no\n"
          "\n"
          "quoted = \"  kept  \"\r\n"
          "count=  42 \n"
          "negative = -7\n"
          "big = 99999999999999999999\n"
          "byte = 200\n"
          "not a setting line\n"
          "= no name\n"
          "empty =\n"
          "url = http://h/p#frag\n"
          "dup = first\n"
          "dup = second\n"
          "host.pagesize = 8192\n"
          "utf = gr\xC3\xBC\xC3\x9F" "e\n");
    XUKernelConfig cfg{};
    cfg.settingsFile = path.c_str();
    restart(cfg);

    struct Text {
        const char16_t *name;
        const char16_t *value;
    };
    // In url the '#' is part of the value, since a comment has to start its line. For dup the
    // later line wins.
    const Text texts[] = {
        {u"plain", u"some value"}, {u"quoted", u"  kept  "}, {u"count", u"42"},
        {u"empty", u""},           {u"url", u"http://h/p#frag"},
        {u"dup", u"second"},       {u"utf", u"gr\u00fc\u00dfe"},
    };
    for (const Text &t : texts) {
        std::u16string v;
        EXPECT_EQ(getText(t.name, v), XU_OK) << xutest::narrow(U(t.name));
        EXPECT_EQ(v, U(t.value)) << xutest::narrow(U(t.name));
    }
    EXPECT_FALSE(exists(u"not a setting line"));
    EXPECT_FALSE(exists(u"# settings"));
    EXPECT_FALSE(exists(u"# indented comment"));

    struct Int {
        const char16_t *name;
        int type;
        XUStatus status;
        int64_t value;
    };
    // File values are stored as text and converted when read, so one entry can serve several
    // types: count reads as an integer and as a byte. -7 does not fit a byte, and the twenty
    // digits of big exceed 64 bits; both are refused and not cut.
    const Int ints[] = {
        {u"count", XU_OPT_INT, XU_OK, 42},
        {u"negative", XU_OPT_INT, XU_OK, -7},
        {u"host.pagesize", XU_OPT_INT, XU_OK, 8192}, /* the file wins over the preset */
        {u"byte", XU_OPT_BYTE, XU_OK, 200},
        {u"count", XU_OPT_BYTE, XU_OK, 42},
        {u"negative", XU_OPT_BYTE, XU_ARGERROR, 0},
        {u"big", XU_OPT_INT, XU_ARGERROR, 0},
        {u"plain", XU_OPT_INT, XU_ARGERROR, 0},
        {u"empty", XU_OPT_INT, XU_ARGERROR, 0},
    };
    for (const Int &c : ints) {
        int64_t v = 0;
        size_t bytes = 8;
        EXPECT_EQ(get(c.name, c.type, &v, &bytes), c.status) << xutest::narrow(U(c.name));
        if (c.status == XU_OK) {
            // A byte read fills one byte of v, which was cleared before. The mask picks the low
            // byte, where a little-endian host has put it.
            EXPECT_EQ(c.type == XU_OPT_BYTE ? (v & 0xFF) : v, c.value) << xutest::narrow(U(c.name));
        }
    }
}

TEST_F(SettingsFileTest, FileNamedByTheEnvironmentWhenTheConfigHasNone)
{
    write("from.env = yes\n");
    EnvGuard settings("XU_SETTINGS");
    ::setenv("XU_SETTINGS", path.c_str(), 1);
    // The empty config names no settings file, so the path must come from XU_SETTINGS.
    restart(XUKernelConfig{});
    std::u16string v;
    EXPECT_EQ(getText(u"from.env", v), XU_OK);
    EXPECT_EQ(v, U(u"yes"));

    ::setenv("XU_SETTINGS", "/nonexistent/xu/settings", 1);
    // A missing settings file must not keep the kernel from starting. The presets are there, and
    // the option from the earlier file is gone, so nothing carries over a restart.
    restart(XUKernelConfig{});
    EXPECT_FALSE(exists(u"from.env"));
    EXPECT_TRUE(exists(u"host.cpucount"));
}

} // namespace
