/*
 * Code stores against the loopback action server: descriptions, the
 * default store, fetching a function once, sealed and plain code under the
 * host's settings, protected functions and the listing, and names that may
 * not reach the server's filter.
 */
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "sessions/sessions.h"
#include "session_fixture.h"
#include "test_ide.h"
#include "xuctb.h"

namespace tevltest {
namespace {

// Tests build rows with the real upload routines (rowsOf), place them on the loopback server
// (store) and run programs that fetch them back, so both directions of the row format are
// exercised. The options decide which stores and which code a context accepts, and they have to be
// set before the context reads them.
class CodeStoreTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        xuKernel = h; /* the store's routines are called from here too */
    }
    void TearDown() override
    {
        // The options have process scope and would carry over into the next test. They are deleted
        // while the handle is still in place, before the base class takes its parts down.
        for (const char16_t *name : {u"tevl.codeStores", u"tevl.codePlain", u"tevl.codeKey"})
            h->xuOptionDelete(h, name, std::char_traits<char16_t>::length(name));
        xuKernel = nullptr;
        SessionTest::TearDown();
    }

    /* A new context on a new connection (settings are read once a context). */
    void fresh()
    {
        // The old context goes before its connections are released, so it cannot use one that is
        // gone. The session provider is set on a context, so the new context needs it again.
        ctx->tevl_context_destroy(ctx);
        ctx = nullptr;
        for (auto &c : connections)
            c.second->ops->conn_release(c.second);
        connections.clear();
        recreate();
        ctx->tevl_set_session_provider(ctx, provide);
    }

    // The name is measured in characters but the value in bytes, hence the factor of 2 for UTF-16
    // text.
    void option(const std::u16string &name, const std::u16string &text)
    {
        ASSERT_EQ(h->xuOptionSet(h, name.data(), name.size(), XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT,
                                 text.data(), text.size() * 2, 0, 0),
                  XU_OK);
    }

    /* The rows an upload of source makes, as the server keeps them. */
    std::vector<xutest::ActionServer::CodeRow> rowsOf(const std::string &source, bool seal)
    {
        std::vector<xutest::ActionServer::CodeRow> rows;
        TevlCodeStore *record = tevl_codestore_upload(ctx, source.c_str(), NULL);
        EXPECT_NE(record, nullptr) << std::hex << ctx->lastStatus;
        if (record == nullptr)
            return rows;
        TevlResultTable *t = tevl_codestore_table_build(ctx, record, seal);
        // The record can be freed here because the built table no longer needs it.
        tevl_codestore_record_free(record);
        EXPECT_NE(t, nullptr);
        if (t == nullptr)
            return rows;
        EXPECT_EQ(t->columnCount, 6);
        // The columns are walked in a fixed order: name, tag, argument count, opcodec, code,
        // creation time. A change in the order of the table has to be followed here. Each cell is
        // read with memcpy at its column's offset, which makes no demand on alignment, and texts
        // are copied out before the table is dropped.
        for (TevlResultRow *r = t->firstRow; r != nullptr; r = r->next) {
            xutest::ActionServer::CodeRow row;
            TevlResultColumn *c = t->firstColumn;
            auto text = [&](TevlResultColumn *col) {
                TevlVarCell v;
                memcpy(&v, r->data + col->rowOffset, sizeof v);
                return std::string(v.data, v.length);
            };
            auto number = [&](TevlResultColumn *col) {
                int64_t n;
                memcpy(&n, r->data + col->rowOffset, sizeof n);
                return n;
            };
            row.name = text(c);
            c = c->next;
            row.tag = text(c);
            c = c->next;
            row.argc = number(c);
            c = c->next;
            row.opcodec = number(c);
            c = c->next;
            // Sealed code is binary and may hold any byte, so its column must have the binary
            // type; plain code is a character column.
            EXPECT_EQ(c->type, seal ? uint32_t(TEVL_CT_VARBINARY) : uint32_t(TEVL_CT_VARCHAR));
            row.code = text(c);
            row.sealed = seal;
            c = c->next;
            row.created = number(c);
            rows.push_back(row);
        }
        auto *f = static_cast<XUCtbFacility *>(ctx->tableFacility);
        f->ctb_table_drop(f, nullptr, nullptr, &t);
        return rows;
    }

    void store(const std::string &table, const std::vector<xutest::ActionServer::CodeRow> &rows)
    {
        for (const auto &r : rows)
            server.addCodeRow(table, r);
    }

    size_t count(XUStatus id) const
    {
        size_t n = 0;
        for (XUStatus m : messageIds())
            n += m == id;
        return n;
    }
};

// The definitions take one, two and no parameters, which the upload test checks as argc. The
// newlines lie between the definitions and belong to no row's code.
const char kThree[] = "function twice(a); return a * 2; end;\n"
                      "function greet(who, how); return how || ' ' || who; end;\n"
                      "function nothing(); return 0; end;";

TEST_F(CodeStoreTest, UploadRecordsOneRowPerDefinitionAndLeavesNoFunction)
{
    // Uploading has to split the source at the definitions: rows[0].code is exactly the first
    // function, without the newline or the text that follows it.
    const auto rows = rowsOf(kThree, false);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "twice");
    EXPECT_EQ(rows[0].code, "function twice(a); return a * 2; end;");
    EXPECT_EQ(rows[1].argc, 2);
    EXPECT_EQ(rows[2].argc, 0);
    EXPECT_EQ(rows[0].tag, "tevllib");
    EXPECT_GT(rows[0].opcodec, 0);
    EXPECT_GT(rows[0].created, 1600000000LL * 1000000);
    /* nothing of the upload is defined in the context */
    EXPECT_EQ(run("x = twice(2);"), TEVL_E_DECLINED);
    /* an unfinished definition is its own failure, not a lack of memory */
    EXPECT_EQ(tevl_codestore_upload(ctx, "function open(a); return a;", NULL), nullptr);
    EXPECT_EQ(ctx->lastStatus, TEVL_E_NOT_COMPLETE);
}

TEST_F(CodeStoreTest, DescriptionsMakeCodeStoreValues)
{
    // A code store value is a list with one entry per description, so codestore({a, b}) and
    // codestore(a, b) both have dim 2. A description that has only TEVLIB is refused and gives 0,
    // since NAME is required.
    ASSERT_EQ(run("cs.name = 'cs'; c = codestore(cs); print dim(c) c[1].name isList(c);"
                  "a.name = 'a'; a.tevlib = 'lib'; b.name = 'b'; d = codestore({a, b});"
                  "print dim(d) d[1].tevlib d[2].name; dd = codestore(a, b); print dim(dd);"
                  "x.tevlib = 'x'; e = codestore(x); print e;"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "1 csTRUE\n2 libb\n2\n0\n");
    EXPECT_TRUE(posted(0x8afff17d)) << "a description without NAME";
    EXPECT_TRUE(posted(0x8afff17b));
    ASSERT_EQ(run("f = codestore(5);"), XU_OK);
    EXPECT_TRUE(posted(0x8afff033));
}

TEST_F(CodeStoreTest, DefaultCodestoreSwapsAndKeepsItsValueOnFailure)
{
    // The call returns the previous default: 0 at first, then the store 'one'. The nameless
    // description gives 0 and must not disturb the current default, which the last call, made
    // without an argument, reads back as 'two'.
    ASSERT_EQ(run("o.name = 'one'; t.name = 'two'; n.tevlib = 'nameless';"
                  "p = default_codestore(codestore(o)); print p;"
                  "q = default_codestore(codestore(t)); print q[1].name;"
                  "r = default_codestore(n); print r;"
                  "s = default_codestore(); print s[1].name;"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "0\none\n0\ntwo\n");
}

TEST_F(CodeStoreTest, PlainCodeIsFetchedOnceAndListed)
{
    option(u"tevl.codeStores", u"other, cs");
    option(u"tevl.codePlain", u"1");
    store("cs", rowsOf(kThree, false));
    ASSERT_EQ(run("session s1; old = default_codestore(codestore({name='cs'}));"
                  "print twice(4) twice(5); print greet('you', 'hello'); print nothing();"
                  "flist code; c = codestore({name='cs'}); print c.twice(6); f = c.nothing; print f();"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "8 10\nhello you\n0\n12\n0\n");
    // Three functions make three fetches. The later c.twice(6) and c.nothing name the store
    // directly, yet must use what is already loaded.
    EXPECT_EQ(server.fetchesReceived(), 3u) << "two calls of twice send one fetch";
    /* a name the store does not hold is asked for once */
    EXPECT_EQ(run("x = absent(1);"), TEVL_E_DECLINED);
    EXPECT_EQ(run("y = absent(2);"), TEVL_E_DECLINED);
    // Only the first call of absent adds a fetch, 3 + 1 = 4. That the name was not found has to be
    // remembered across programs of the same context.
    EXPECT_EQ(server.fetchesReceived(), 4u);
    EXPECT_EQ(server.fetchFilters()[0], "codestore_name='twice'");
    const std::string j = journalText();
    EXPECT_NE(j.find("Code store cs:"), std::string::npos) << j;
    EXPECT_NE(j.find("[  1]  twice( a);"), std::string::npos) << j;
    EXPECT_NE(j.find("[  3]  greet( who, how);"), std::string::npos) << j;
    EXPECT_NE(j.find("[  5]  nothing( );"), std::string::npos) << j;
    /* stored functions are not the program's own: debugsrc refuses them */
    ASSERT_EQ(run("print debugsrc('twice', 1);"), XU_OK);
    EXPECT_TRUE(posted(0x8afff1df));
}

TEST_F(CodeStoreTest, SealedCodeRunsUnderTheHostsKeyAndHidesInTracebacks)
{
    option(u"tevl.codeStores", u"lib.sealed");
    option(u"tevl.codeKey", u"0x1234abcd 89abcdef");
    // The new context must read the key before rowsOf seals the function, so that the row is
    // sealed under the host's key and not under the default one.
    fresh();
    store("LIB.sealed",
          rowsOf("function deep(x); t = traceback(); print t; return x + 1; end;", true));
    ASSERT_EQ(run("session s1; cs.name = 'sealed'; cs.tevlib = 'lib'; x = default_codestore(codestore(cs));"
                  "print deep(1);"),
              XU_OK)
        << journalText();
    // Output and journal are searched together, because the name of the sealed function may appear
    // in neither. The 2 printed by deep(1) shows that the code still ran normally.
    const std::string out = printed() + journalText();
    EXPECT_NE(out.find("<encrypted>"), std::string::npos) << out;
    EXPECT_EQ(out.find("deep("), std::string::npos) << out;
    EXPECT_NE(printed().find("\n2\n"), std::string::npos) << printed();
}

TEST_F(CodeStoreTest, CodeTheHostDoesNotAllowIsRefused)
{
    struct Case {
        const char *what;
        std::u16string stores, plain, key;
        bool seal;
        bool alter;
        const char *named; /* the option the refusal names, or "" */
        uint64_t fetches;
    };
    // A store missing from the list is refused before anything is sent, hence 0 fetches. In the
    // other cases the row has to arrive before its kind, key or seal can be judged, hence 1. In
    // the store column, "cs" stands for the table made for that case.
    const Case cases[] = {
        {"untrusted store", u"elsewhere", u"1", u"", false, false, "tevl.codeStores", 0},
        {"plain code not allowed", u"cs", u"", u"", false, false, "tevl.codePlain", 1},
        {"sealed under the public key", u"cs", u"", u"", true, false, "tevl.codeKey", 1},
        {"changed sealed row", u"cs", u"", u"0x1 0x2", true, true, "", 1},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case has its own table (cs0, cs1 and so on), because the server keeps the rows of
        // earlier cases.
        const std::string table = "cs" + std::to_string(n++);
        for (const char16_t *name : {u"tevl.codeStores", u"tevl.codePlain", u"tevl.codeKey"})
            h->xuOptionDelete(h, name, std::char_traits<char16_t>::length(name));
        option(u"tevl.codeStores", c.stores == u"cs" ? std::u16string(table.begin(), table.end()) : c.stores);
        if (!c.plain.empty())
            option(u"tevl.codePlain", c.plain);
        if (!c.key.empty())
            option(u"tevl.codeKey", c.key);
        // Settings are read once per context, so the new context comes after the options and
        // before the rows are made.
        fresh();
        auto rows = rowsOf("function f(a); return a; end;", c.seal);
        ASSERT_EQ(rows.size(), 1u);
        if (c.alter)
            rows[0].code[rows[0].code.size() / 2] ^= 1;
        store(table, rows);
        // The server's counter runs on over all cases, so only the difference belongs to this one.
        // The second call, f(4), must be refused without a new fetch.
        const uint64_t before = server.fetchesReceived();
        EXPECT_EQ(run("session s1; cs.name = '" + table + "'; d = default_codestore(codestore(cs)); y = f(3);"),
                  TEVL_E_DECLINED)
            << c.what;
        EXPECT_EQ(run("z = f(4);"), TEVL_E_DECLINED) << c.what;
        EXPECT_EQ(server.fetchesReceived() - before, c.fetches) << c.what << ": asked once";
        EXPECT_TRUE(posted(0x8afff111)) << c.what;
        if (c.named[0] != 0)
            EXPECT_NE(journalText().find(c.named), std::string::npos) << c.what << journalText();
        else
            EXPECT_NE(journalText().find("changed"), std::string::npos) << c.what << journalText();
    }
}

TEST_F(CodeStoreTest, OnlyIdentifiersReachTheFetchFilter)
{
    option(u"tevl.codeStores", u"cs");
    option(u"tevl.codePlain", u"1");
    store("cs", rowsOf("function f(a); return a; end;", false));
    ASSERT_EQ(run("session s1; cs.name = 'cs'; d = default_codestore(codestore(cs));"), XU_OK) << journalText();
    // A name is placed between quotes in codestore_name='...'. The first one here would close the
    // quote and make the condition true for every row, so names must be checked before the filter
    // is built. Names that are empty or begin with a digit are refused in the same way, and none
    // of the five may cause a fetch.
    for (const char *name : {"f' or '1'='1", "a'b", "x y", "", "1f"})
        EXPECT_EQ(tevl_codestore_load(ctx, ctx->defaultCodestore, name), nullptr) << name;
    EXPECT_EQ(server.fetchesReceived(), 0u);
    // The row is named f and the call asks for F. The filter carries the name as asked, and the
    // function found must be marked as protected.
    TevlFunction *f = tevl_codestore_load(ctx, ctx->defaultCodestore, "F");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->flags & TEVL_FN_PROTECTED);
    for (const std::string &w : server.fetchFilters())
        EXPECT_EQ(w, "codestore_name='F'");
}

TEST_F(CodeStoreTest, TheLastRowWithATimeHoldsTheCode)
{
    option(u"tevl.codeStores", u"cs");
    option(u"tevl.codePlain", u"1");
    xutest::ActionServer::CodeRow row;
    row.name = "v";
    // The rows are added in this order with versions 1 to 4. Version 2, created at 7, must win
    // over version 1, created at 5. Versions 3 and 4 come later, but 0 and -1 do not count as
    // times, so v() returns 2.
    for (const auto &[created, version] : {std::pair<int64_t, int>{5, 1}, {7, 2}, {0, 3}, {-1, 4}}) {
        row.created = created;
        row.code = "function v(); return " + std::to_string(version) + "; end;";
        server.addCodeRow("cs", row);
    }
    ASSERT_EQ(run("session s1; cs.name = 'cs'; d = default_codestore(codestore(cs)); print v();"), XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "2\n");
}

/* A breakpoint in a stored function fetches it; a name holding a quote
 * (it comes from the IDE, outside input) never reaches the filter. */
TEST_F(CodeStoreTest, DebuggerBreakpointsReachTheStoreOnlyByIdentifier)
{
    option(u"tevl.codeStores", u"cs");
    option(u"tevl.codePlain", u"1");
    store("cs", rowsOf("function twice(a); return a * 2; end;", false));
    TestIde ide("codestore");
    ASSERT_NE(ide.port(), 0) << ide.output();
    ASSERT_EQ(run("session s1; cs.name = 'cs'; d = default_codestore(codestore(cs));"
                  "dbg.host = '127.0.0.1'; dbg.port = " + std::to_string(ide.port()) +
                  "; print debugger(dbg);"),
              XU_OK)
        << journalText();
    // The two statements stand on separate lines of the program. The breakpoints come from the
    // test IDE, whose own verdict is checked next.
    EXPECT_EQ(run("y = 1;\nprint twice(y);"), XU_OK);
    EXPECT_TRUE(ide.verdict()) << ide.output();
    const std::vector<std::string> filters = server.fetchFilters();
    // One filter in all means two things: the call of twice uses the function that the breakpoint
    // already fetched, and the name with the quote caused no request of its own.
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0], "codestore_name='twice'");
}

TEST_F(CodeStoreTest, UploadCodestoreChecksItsArguments)
{
    // No session is opened, so each of the five calls has to be refused on its arguments alone.
    // They cover no arguments, something that is no code store, a value holding two stores, a
    // source that is no text, and an options dictionary with a text for encrypt. Each returns 1
    // and the program goes on.
    ASSERT_EQ(run("print upload_codestore(); print upload_codestore(5, 'x'); a.name = 'a'; b.name = 'b';"
                  "print upload_codestore(codestore(a, b), 'function f(); end;');"
                  "print upload_codestore(codestore(a), 7); o.encrypt = 'yes';"
                  "print upload_codestore(codestore(a), o, 'function f(;');"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "1\n1\n1\n1\n1\n");
    EXPECT_TRUE(posted(0x8afff163));
    EXPECT_TRUE(posted(0x8afff033));
    EXPECT_TRUE(posted(0x8afff164));
    EXPECT_TRUE(posted(0x8afff076));
    EXPECT_TRUE(posted(0x8afff19c));
}

TEST_F(CodeStoreTest, CompileSourceDefinesFunctions)
{
    // sq is defined by the same program that calls it, so the call can only be resolved once it is
    // reached. A source that does not compile and a call without arguments both give FALSE and
    // leave the program running.
    ASSERT_EQ(run("ok = compile_source('function sq(a); return a*a; end;'); print ok sq(3);"
                  "bad = compile_source('function (;'); print bad; none = compile_source(); print none;"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "TRUE 9\nFALSE\nFALSE\n");
}

} // namespace
} // namespace tevltest
