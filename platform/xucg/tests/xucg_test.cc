/*
 * xucg_test.cc - the in-process compiler through the loaded extension: the
 * system C compiler builds a session's pieces into a module that runs in
 * the test, added symbols reach it only through its own table, declared
 * structures are checked by the compiler, and no compile leaves a folder.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "xucg.h"
#include "xutest.h"

namespace {

/* Not a global symbol of the test: a module reaches it only through the
 * session's table. */
long twice(long v) { return 2 * v; }

// Collects in text what compile sends to its sink. The text comes with a length and not as a
// terminated string, so appendNarrow appends exactly n characters.
struct Sink {
    XUCgSink record{};
    std::string text;
    Sink()
    {
        record.flush = [](XUCgSink *) { return 0; };
        record.appendNarrow = [](XUCgSink *s, const char *t, int64_t n) -> XUStatus {
            static_cast<Sink *>(s->output)->text.append(t, static_cast<size_t>(n));
            return XU_OK;
        };
        // The callback finds its way back through this pointer, so a Sink must stay where it was
        // built: a copy would still append to the original.
        record.output = this;
    }
};

class XucgTest : public xutest::ExtensionTest {
protected:
    XucgTest() : ExtensionTest(u"xucg") {}
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/xucgtestXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        const char *old = std::getenv("TMPDIR");
        hadTmp_ = old != nullptr;
        // Copied before the setenv below, which may invalidate the pointer getenv gave. hadTmp_
        // keeps an unset TMPDIR apart from an empty one.
        oldTmp_ = hadTmp_ ? old : "";
        ::setenv("TMPDIR", tmp_.c_str(), 1);
        ExtensionTest::SetUp();
        cg = reinterpret_cast<XUCgExt *>(ext);
        session = cg->createSession(cg, 0);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override
    {
        // Null when the compile was meant to fail or the test stopped early. The module holds its
        // own library handle and needs nothing from the session.
        if (module != nullptr)
            xuObjectDestroy(module);
        if (session != nullptr)
            cg->destroySession(session);
        ExtensionTest::TearDown();
        // Folder::make puts its folders under TMPDIR, so anything left here was left by a compile.
        // The check must precede remove_all, and as a non-fatal one it still lets the cleanup and
        // the TMPDIR reset run.
        EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "a compile left its folder";
        std::filesystem::remove_all(tmp_);
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // With -1 the length is taken by strlen. addSource ends each piece with a newline, so a
    // following #define starts on its own line.
    XUStatus add(const char *text) { return cg->addSource(session, XUCG_SOURCE_TEXT, text, -1); }

    XUCgExt *cg = nullptr;
    XUCgSession *session = nullptr;
    XUCgModule *module = nullptr;
    Sink sink;

private:
    std::string tmp_, oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(XucgTest, SymbolsReachTheModuleThroughItsOwnTable)
{
    ASSERT_EQ(add("long twice( long v );\n"), XU_OK);
    // The order matters: the macro written here takes its type from __typeof__( twice ), so the
    // declaration must already stand in the source, and only code added afterwards calls through
    // slot 0.
    cg->addSymbol(session, "twice", reinterpret_cast<void *>(&twice));
    ASSERT_EQ(add("long twicePlusOne( long v ) { return twice( v )+1; }"), XU_OK);
    module = cg->compile(session, &sink.record, "xuscriptModule");
    ASSERT_NE(module, nullptr) << sink.text;
    EXPECT_EQ(cg->lastError(session), XU_OK);
    auto f = reinterpret_cast<long (*)(long)>(module->lookup(module, "twicePlusOne"));
    ASSERT_NE(f, nullptr);
    // The module calls back into the test: 2 * 20 + 1 = 41.
    EXPECT_EQ(f(20), 41);
    // The table is static in the generated source, so dlsym does not find it. The last name below
    // is refused by isIdentifier before dlsym is asked.
    EXPECT_EQ(module->lookup(module, "xucgSlots"), nullptr) << "the table is the module's own";
    EXPECT_EQ(module->lookup(module, "absent"), nullptr);
    EXPECT_EQ(module->lookup(module, "../x"), nullptr);
}

/* A name the session was not given stays undefined: the module does not
 * link against the host's global symbols. */
TEST_F(XucgTest, HostSymbolsAreNotReached)
{
    // The declaration satisfies the compiler proper, but no addSymbol gives the name a slot. The
    // reference therefore reaches the linker, where -z defs turns it into an error that names the
    // symbol.
    ASSERT_EQ(add("long xuKernelLivePools( void *h );\nlong live( void ) { return xuKernelLivePools( 0 ); }"), XU_OK);
    module = cg->compile(session, &sink.record, "xuscriptModule");
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(cg->lastError(session), XUCG_COMPILE_FAILED);
    EXPECT_NE(sink.text.find("xuKernelLivePools"), std::string::npos) << sink.text;
}

TEST_F(XucgTest, FailedCompileGivesStatusAndMessagesAndListsTheSource)
{
    // The listing goes to the sink before the compiler starts, so it is there even though the
    // compile fails.
    cg->setOption(session, XUCG_OPTION_LIST_SOURCE, 1);
    ASSERT_EQ(add("int broken( { return 1; }"), XU_OK);
    EXPECT_EQ(cg->compile(session, &sink.record, "xuscriptModule"), nullptr);
    EXPECT_EQ(cg->lastError(session), XUCG_COMPILE_FAILED);
    EXPECT_NE(sink.text.find("int broken( { return 1; }"), std::string::npos) << "the listed source";
    EXPECT_NE(sink.text.find("error"), std::string::npos) << sink.text;
    // Without a sink the status is the same.
    EXPECT_EQ(cg->compile(session, nullptr, "xuscriptModule"), nullptr);
    // A compiler failure sets only the last status, not the sticky one, so the same session can be
    // compiled again and really runs the compiler a second time.
    EXPECT_EQ(cg->lastError(session), XUCG_COMPILE_FAILED);
}

TEST_F(XucgTest, DeclaredStructuresArePaddedAndChecked)
{
    // Listed out of order on purpose: declareOne sorts by offset. a takes bytes 4 to 7 and b 16 to
    // 23, so padding of 4, 8 and 8 bytes fills the struct up to 32.
    const XUCgField fields[] = {{"b", 8, 16, "double %s"}, {"a", 4, 4, "int %s"}, {nullptr, 0, 0, nullptr}};
    // The row with a null name ends the table, because declareStructures is called with count -1.
    const XUCgStruct table[] = {{"Pair", 32, fields}, {nullptr, 0, nullptr}};
    ASSERT_EQ(cg->declareStructures(session, table, -1), XU_OK);
    ASSERT_EQ(add("long offsetB( void ) { return __builtin_offsetof( struct xucgLayout_Pair,b ); }\n"
                  "long sizePair( void ) { return sizeof( struct xucgLayout_Pair ); }"),
              XU_OK);
    module = cg->compile(session, &sink.record, "xuscriptModule");
    ASSERT_NE(module, nullptr) << sink.text;
    EXPECT_EQ(reinterpret_cast<long (*)()>(module->lookup(module, "offsetB"))(), 16);
    EXPECT_EQ(reinterpret_cast<long (*)()>(module->lookup(module, "sizePair"))(), 32);
}

TEST_F(XucgTest, BadStructureTablesAreRefused)
{
    struct Case {
        const char *what;
        XUCgField field;
        int64_t size;
        XUStatus declared; /* XU_OK: refused by the compiler's checks */
    };
    // The first two pass declareOne and fail in the generated assertions: int is 4 bytes and not
    // 8, and a double cannot stay at offset 3. The others are refused at once, the last because 12
    // + 8 = 20 exceeds the size 16.
    const Case cases[] = {
        {"width that is not the declaration's", {"a", 8, 0, "int %s"}, 16, XU_OK},
        {"offset that the type's alignment moves", {"a", 8, 3, "double %s"}, 16, XU_OK},
        {"name that is no identifier", {"a;int b", 4, 0, "int %s"}, 16, XU_ARGERROR},
        {"declaration with another conversion", {"a", 4, 0, "int %s%n"}, 16, XU_ARGERROR},
        {"field past the end", {"a", 8, 12, "double %s"}, 16, XU_ARGERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared text stays in a session's source, so each case gets a session of its own;
        // otherwise one bad row would fail the compiles after it.
        XUCgSession *s = cg->createSession(cg, 0);
        const XUCgField fields[] = {c.field, {nullptr, 0, 0, nullptr}};
        const XUCgStruct table[] = {{"Row", c.size, fields}};
        EXPECT_EQ(cg->declareStructures(s, table, 1), c.declared);
        if (c.declared == XU_OK) {
            Sink messages;
            EXPECT_EQ(cg->compile(s, &messages.record, "xuscriptModule"), nullptr);
            EXPECT_EQ(cg->lastError(s), XUCG_COMPILE_FAILED);
            // The assertion messages begin with the structure and field name, which shows that the
            // layout check failed and not something else.
            EXPECT_NE(messages.text.find("Row.a"), std::string::npos) << messages.text;
        }
        cg->destroySession(s);
    }
}

/* The host's PATH does not choose the programs the compiler runs: an
 * assembler and a linker placed first in it are never started. */
TEST_F(XucgTest, HostPathDoesNotChooseTheCompilersPrograms)
{
    char pattern[] = "/tmp/xucgpathXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string marker = dir + "/ran";
    // Each script leaves its name in the marker file and exits with 1, so starting one would show
    // in the marker.
    for (const char *tool : {"as", "ld", "collect2", "cc1"}) {
        std::string path = dir + "/" + tool;
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "#!/bin/sh\necho %s >> '%s'\nexit 1\n", tool, marker.c_str());
        std::fclose(f);
        // Without the execute bits a PATH search would pass over the scripts and the test would
        // prove nothing.
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    const char *old = std::getenv("PATH");
    const std::string oldPath = old != nullptr ? old : "";
    ::setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
    ASSERT_EQ(add("int seven( void ) { return 7; }"), XU_OK);
    module = cg->compile(session, &sink.record, "xuscriptModule");
    if (old != nullptr)
        ::setenv("PATH", oldPath.c_str(), 1);
    else
        ::unsetenv("PATH");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a program of the host's PATH ran";
    std::filesystem::remove_all(dir);
    // A fatal check leaves the test at once, so this one waits until PATH is restored and the
    // folder removed.
    ASSERT_NE(module, nullptr) << sink.text;
    EXPECT_EQ(reinterpret_cast<int (*)()>(module->lookup(module, "seven"))(), 7);
}

TEST_F(XucgTest, BadSymbolNamesFailTheCompile)
{
    // addSymbol returns no status; it records the error in the session. The source added next is
    // valid, so the failure can only come from this name, and compile returns it before making a
    // folder.
    cg->addSymbol(session, "x) + (y", reinterpret_cast<void *>(&twice));
    ASSERT_EQ(add("int f( void ) { return 1; }"), XU_OK);
    EXPECT_EQ(cg->compile(session, &sink.record, "xuscriptModule"), nullptr);
    EXPECT_EQ(cg->lastError(session), XU_ARGERROR);
}

} // namespace
