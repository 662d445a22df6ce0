/*
 * Tables and files sent to the loopback action server: saveresult with
 * tevout= sends the table's rows through "addtable" (on a synchronous-only
 * connection from "PingThread"), and the upload action sends a file in
 * parts; the server's copy is compared with what was sent.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "sessions/sessions.h" /* before the fixture: the context's full record */
#include "session_fixture.h"
#include "xuctb.h"

namespace tevltest {
namespace {

constexpr XUStatus kSaveFailed = static_cast<XUStatus>(0x8afff095);

class TableUploadTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        char pattern[] = "/tmp/tevluploadXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
        SessionTest::TearDown();
    }
    std::string write(const std::string &name, const std::string &bytes)
    {
        std::string path = dir + "/" + name;
        for (size_t slash = path.find('/', dir.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0700);
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
        return path;
    }
    /* The table of a data set file in the test's folder, or NULL. */
    TevlResultTable *dataSet(const std::string &name)
    {
        FILE *f = fopen((dir + "/" + name + ".qel7bdat").c_str(), "rb");
        if (f == nullptr)
            return nullptr;
        std::string bytes(4096, '\0');
        bytes.resize(fread(&bytes[0], 1, bytes.size(), f));
        fclose(f);
        auto *facility = static_cast<XUCtbFacility *>(ctx->tableFacility);
        return bytes.size() <= 24 ? nullptr
                                  : facility->ctb_table_open_sized(facility, bytes.data() + 24,
                                                                   int64_t(bytes.size() - 24));
    }
    /* The two halves of what was printed: the server's copy, then the source. */
    void expectSamePrint(size_t half)
    {
        ASSERT_EQ(lines.size(), 2 * half) << printed();
        for (size_t i = 0; i < half; ++i)
            EXPECT_EQ(lines[i], lines[half + i]) << "line " << i;
    }
    std::string dir;
};

const char *const kTable =
    "c.a = 'A'; c.b = 'B'; c.c = 'C'; c.d = 'D'; "
    "t = newtable('t', c, {'int32','int64','double','varchar'}, {1, 40000000000, 2.5, 'x,y'}, "
    "{-3, -1, ., ''}, {7, 8, 0.125, 'a longer text \xc3\xa9'}); ";

/* The server keeps the rows of every column type as they were sent. */
TEST_F(TableUploadTest, SavedTableArrivesWithTheSameRows)
{
    ASSERT_EQ(run(std::string(kTable) + "session s1; saveresult t tevout='x';"
                                        "test.table result=r name='x'; print r.table; print t;"),
              XU_OK)
        << journalText();
    expectSamePrint(6);
    const auto info = server.storedTable("x");
    EXPECT_EQ(info.rows, 3);
    EXPECT_EQ(info.columns, 4);
    EXPECT_EQ(info.blobParts, 1);
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff0c1))) << journalText();
}

/* "vblobcnt" and "vblob" come only with text bytes to send. */
TEST_F(TableUploadTest, TableWithoutTextSendsNoBlob)
{
    ASSERT_EQ(run("c.a = 'A'; c.b = 'B'; t = newtable('t', c, {'int64','double'}, {1, 2}, {3, 4});"
                  "u = newtable('u', c, {'int64','varchar'}, {1, ''});"
                  "w = newtable('w', c, {'int64','string'}, {1, 'fixed'});"
                  "session s1; saveresult t tevout='n'; saveresult u tevout='e'; saveresult w tevout='w';"),
              XU_OK)
        << journalText();
    EXPECT_EQ(server.storedTable("n").rows, 2);
    EXPECT_EQ(server.storedTable("n").blobParts, 0);
    /* only empty texts: nothing to send either */
    EXPECT_EQ(server.storedTable("e").rows, 1);
    EXPECT_EQ(server.storedTable("e").blobParts, 0);
    /* a fixed-width text column sends its whole width */
    EXPECT_EQ(server.storedTable("w").blobParts, 1);
}

/* A plain save replaces the server table, noreplace keeps it and fails;
 * the library names where it goes. */
TEST_F(TableUploadTest, ReplaceAndNoreplaceInALibrary)
{
    const std::string head = "c.a = 'A'; session s1; ";
    ASSERT_EQ(run(head + "t = newtable('t', c, {'int64'}, {1}); saveresult t tevout='x' tevlib='lib';"),
              XU_OK)
        << journalText();
    EXPECT_EQ(server.storedTable("lib.x").rows, 1);
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff0c2))) << journalText();
    ASSERT_EQ(run(head + "t = newtable('t', c, {'int64'}, {1}, {2}); saveresult t tevout='x' tevlib='lib';"),
              XU_OK)
        << journalText();
    EXPECT_EQ(server.storedTable("lib.x").rows, 2);
    EXPECT_EQ(run(head + "t = newtable('t', c, {'int64'}); saveresult t tevout='x' tevlib='lib' noreplace;"),
              kSaveFailed);
    EXPECT_EQ(server.storedTable("lib.x").rows, 2);
    /* the refusal reached _status, and the session goes on */
    ASSERT_EQ(run("print _status.severity; test.echo a=1;"), XU_OK) << journalText();
    EXPECT_EQ(lines.back(), "{a=1}");
}

/* Each table of a list goes to its own server table: the name, then the
 * name with the table's index. */
TEST_F(TableUploadTest, ListOfTablesGetsNumberedNames)
{
    ASSERT_EQ(run("c.a = 'A'; t = newtable('t', c, {'int64'}, {1}); u = newtable('u', c, {'int64'}, {1}, {2});"
                  "l = {t, u}; session s1; saveresult l tevout='m';"),
              XU_OK)
        << journalText();
    EXPECT_EQ(server.storedTable("m").rows, 1);
    EXPECT_EQ(server.storedTable("m1").rows, 2);
}

/* The server's queue of jobs arrives as a table. */
TEST_F(TableUploadTest, ActionQueueIsATable)
{
    features = CONN_TAGGED_JOBS;
    ASSERT_EQ(run("session s1; test.slow async='g1' ms=400; q = actionq(); print isTable(q); print q;"), XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "TRUE\n"
                         "tag                                seq  state               \n"
                         "g1                                   1  queued              \n\n\n");
}

/* A data request that carries a status ends the upload as a failure; the
 * connection stays usable. */
TEST_F(TableUploadTest, ServerThatGivesUpFailsTheSave)
{
    EXPECT_EQ(run(std::string(kTable) + "session s1; saveresult t tevout='refuse';"), kSaveFailed);
    EXPECT_EQ(server.storedTable("refuse").rows, -1);
    /* no action is left in progress */
    EXPECT_EQ(connections["s1"]->ops->conn_state(connections["s1"]), 1);
    ASSERT_EQ(run("test.echo a=1;"), XU_OK) << journalText();
    EXPECT_EQ(lines.back(), "{a=1}");
}

/* Tables the record format cannot carry (array and descext columns) are
 * refused before anything is sent. */
TEST_F(TableUploadTest, ArrayAndDescextColumnsAreRefused)
{
    auto *f = static_cast<XUCtbFacility *>(ctx->tableFacility);
    for (uint32_t kind : {0u, 1u}) {
        TevlTableDesc desc = {};
        desc.name = "t";
        desc.nameLength = 1;
        TevlResultTable *t = f->ctb_table_create(f, &desc, 0);
        ASSERT_NE(t, nullptr);
        TevlColumnDesc col = {};
        col.name = "a";
        col.nameLength = 1;
        col.type = kind == 0 ? TEVL_CT_INT32 : TEVL_CT_DESCEXT;
        col.elementCount = kind == 0 ? 3 : 1;
        ASSERT_TRUE(t->ops->table_add_column(t, &col, 0));
        ASSERT_NE(t->ops->table_add_row(t), nullptr);
        void *image = t->ops->table_image(t);
        TevlValue cell = {};
        cell.type = TEVL_TABLE;
        cell.payload.bytes = image;
        cell.length = f->ctb_image_size(f, image);
        ASSERT_EQ(ctx->tevl_set_variable(ctx, "t", &cell), XU_OK);
        xuMemFree(image);
        f->ctb_table_drop(f, nullptr, nullptr, &t);
        EXPECT_EQ(run("session s1; saveresult t tevout='x';"), kSaveFailed);
        EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff11a))) << journalText();
    }
    EXPECT_EQ(server.storedTable("x").rows, -1);
    EXPECT_EQ(server.actionsReceived(), 0u);
}

struct HostSaw {
    std::string location, table;
    XUStatus answer = XU_OK;
};
HostSaw hostSaw;

XUStatus onDataSet(TevlContext *, const char *location, const char *table)
{
    hostSaw.location = location;
    hostSaw.table = table;
    return hostSaw.answer;
}

/* A data set goes through the host's handler once written: its name has
 * no dots, and a varchar column is written as a char column. */
TEST_F(TableUploadTest, DataSetGoesToTheHostHandler)
{
    hostSaw = HostSaw{};
    ctx->tevl_set_upload_handler(ctx, onDataSet);
    const std::string head = "dirloc work '" + dir + "'; c.a = 'A'; t = newtable('My.Set', c, {'varchar'}, {'abc'}); ";
    ASSERT_EQ(run(head + "saveresult t;"), XU_OK) << journalText();
    EXPECT_EQ(hostSaw.location, "work");
    EXPECT_EQ(hostSaw.table, "my_set");
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff0a0))) << journalText();
    auto *facility = static_cast<XUCtbFacility *>(ctx->tableFacility);
    TevlResultTable *t = dataSet("my_set");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->firstColumn->type, static_cast<uint32_t>(TEVL_CT_CHAR));
    facility->ctb_table_drop(facility, nullptr, nullptr, &t);
    /* the host's refusal fails the save */
    hostSaw.answer = XU_FAILED;
    EXPECT_EQ(run(head + "saveresult t;"), kSaveFailed);
}

/* The BY variables of a table become its leading columns in the data set. */
TEST_F(TableUploadTest, DataSetTakesByVariablesAsLeadingColumns)
{
    ASSERT_EQ(run("dirloc work '" + dir + "'; c.a = 'A'; t = newtable('grp', c, {'int64'}, {1}, {2});"
                  "d.ByVars = 1; d.ByVar1 = 'region'; d.ByVar1Value = 'north'; x = add_table_attr(t, d);"
                  "saveresult t;"),
              XU_OK)
        << journalText();
    auto *facility = static_cast<XUCtbFacility *>(ctx->tableFacility);
    TevlResultTable *t = dataSet("grp");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->columnCount, 2);
    ASSERT_EQ(t->rowCount, 2);
    const TevlResultColumn *region = t->firstColumn, *a = region->next;
    EXPECT_EQ(std::string(region->name, region->nameLength), "region");
    EXPECT_EQ(region->type, static_cast<uint32_t>(TEVL_CT_CHAR));
    const TevlResultRow *second = t->firstRow->next;
    EXPECT_EQ(std::string(second->data + region->rowOffset, region->width), "north");
    int64_t value = 0;
    memcpy(&value, second->data + a->rowOffset, 8);
    EXPECT_EQ(value, 2);
    EXPECT_NE(t->ops->table_attr_find(t, "BYADDED", 7), nullptr);
    facility->ctb_table_drop(facility, nullptr, nullptr, &t);
}

/* On a synchronous-only connection the rows go from "PingThread". */
TEST_F(TableUploadTest, SyncOnlyConnectionPumpsFromItsThread)
{
    modes = CONN_SYNC_ONLY;
    ASSERT_EQ(run(std::string(kTable) + "session s1; saveresult t tevout='x';"
                                        "test.table result=r name='x'; print r.table; print t;"),
              XU_OK)
        << journalText();
    expectSamePrint(6);
    EXPECT_EQ(server.storedTable("x").rows, 3);
    /* a file upload needs the asynchronous exchange */
    const std::string path = write("f.csv", "a\n");
    EXPECT_EQ(run("upload path='" + path + "';"), static_cast<XUStatus>(0x8afff174));
}

/* A pump that does not end in time loses its connection and is waited for
 * before the save fails. */
TEST_F(TableUploadTest, StalledPumpIsJoinedAfterItsWait)
{
    modes = CONN_SYNC_ONLY;
    int64_t wait = 300, unset = 0;
    ASSERT_EQ(h->xuOptionSet(h, u"tevl.uploadWaitMs", 17, XU_OPT_SCOPE_PROCESS, XU_OPT_INT, &wait, 8, 0, 0),
              XU_OK);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(std::string(kTable) + "session s1; saveresult t tevout='stall';"), kSaveFailed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff0dc))) << journalText();
    h->xuOptionSet(h, u"tevl.uploadWaitMs", 17, XU_OPT_SCOPE_PROCESS, XU_OPT_INT, &unset, 8, 0, 0);
}

/* A file goes up in parts of 1 MiB; the type and table name come from its
 * base name. */
TEST_F(TableUploadTest, FileGoesUpInParts)
{
    std::string bytes(2621450, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + 1);
    const std::string path = write("one/two/data.sav", bytes);
    ASSERT_EQ(run("session s1; upload path='" + path + "' result=r;"
                  "print r.bytes r.parts r.importOptions.filetype \' \' r.tevout.name;"),
              XU_OK)
        << journalText();
    EXPECT_EQ(printed(), "2621450 3 SPSS data\n");
    std::string got;
    ASSERT_TRUE(server.storedFile("data", &got));
    EXPECT_TRUE(got == bytes);
}

/* Without a "." in the base name neither dictionary is sent; one the
 * program gives (any case) is kept; an empty file sends one empty reply. */
TEST_F(TableUploadTest, PreparedDictionariesFollowTheName)
{
    const std::string plain = write("dir.x/README", "");
    ASSERT_EQ(run("session s1; upload path='" + plain + "' result=r;"), XU_OK) << journalText();
    TevlValue *r = global("r");
    EXPECT_EQ(member(r, "importOptions"), nullptr);
    EXPECT_EQ(member(r, "tevout"), nullptr);
    ASSERT_NE(member(r, "parts"), nullptr);
    EXPECT_EQ(member(r, "parts")->payload.i64, 0);
    EXPECT_EQ(member(r, "bytes")->payload.i64, 0);

    const std::string csv = write("rows.CSV", "a,b\n1,2\n");
    ASSERT_EQ(run("o.filetype = 'mine'; upload path='" + csv + "' result=r IMPORTOPTIONS=o;"
                  "print r.IMPORTOPTIONS.filetype r.tevout.name r.bytes;"),
              XU_OK)
        << journalText();
    EXPECT_EQ(lines.back(), "minerows8");
}

/* A server that gives up in the middle (a data request with a status, or a
 * final error response instead of a request) ends the upload; the
 * connection goes on. */
TEST_F(TableUploadTest, ServerEndsAnUploadEarly)
{
    const std::string path = write("big.bin", std::string(3u << 20, 'b'));
    EXPECT_EQ(run("session s1; upload path='" + path + "' stopafter=1;"), static_cast<XUStatus>(0x8afff0a4));
    EXPECT_EQ(connections["s1"]->ops->conn_state(connections["s1"]), 1);
    ASSERT_EQ(run("upload path='" + path + "' result=r limit=100; print _status.severity;"), XU_OK)
        << journalText();
    EXPECT_EQ(lines.back(), "2");
    ASSERT_EQ(run("test.echo a=1;"), XU_OK) << journalText();
    EXPECT_EQ(lines.back(), "{a=1}");
    /* an action named table.addtable is an upload too */
    const std::string small = write("s.txt", "abc");
    ASSERT_EQ(run("table.addtable path='" + small + "' result=r; print r.bytes r.tevout.name;"), XU_OK)
        << journalText();
    EXPECT_EQ(lines.back(), "3 s");
}

/* Functions upload_codestore sends through "addtable" come back through
 * "fetch" and run. */
TEST_F(TableUploadTest, UploadedCodeStoreIsFetched)
{
    const std::u16string stores = u"tevl.codeStores", plain = u"tevl.codePlain";
    const std::u16string cs = u"lib.cs", one = u"1";
    ASSERT_EQ(h->xuOptionSet(h, stores.data(), stores.size(), XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT, cs.data(),
                             cs.size() * 2, 0, 0),
              XU_OK);
    ASSERT_EQ(h->xuOptionSet(h, plain.data(), plain.size(), XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT, one.data(),
                             one.size() * 2, 0, 0),
              XU_OK);
    recreate();
    ctx->tevl_set_session_provider(ctx, provide);
    const XUStatus st = run("session s1; d.name = 'cs'; d.tevlib = 'lib';"
                            "print upload_codestore(codestore(d), 'function thrice(n); return n * 3; end;');"
                            "x = default_codestore(codestore(d)); print thrice(5);");
    h->xuOptionDelete(h, stores.data(), stores.size());
    h->xuOptionDelete(h, plain.data(), plain.size());
    ASSERT_EQ(st, XU_OK) << journalText();
    EXPECT_EQ(printed(), "0\n15\n");
    EXPECT_EQ(server.storedTable("lib.cs").rows, 1);
}

/* What the upload action refuses, with its status. */
TEST_F(TableUploadTest, UploadFailures)
{
    EXPECT_NE(run("session s1; upload result=r;"), XU_OK);
    EXPECT_TRUE(posted(static_cast<XUStatus>(0x8afff1a2))) << journalText();
    EXPECT_EQ(run("upload path=3;"), static_cast<XUStatus>(0x8afff076));
    EXPECT_NE(run("upload path='" + dir + "/missing.csv';"), XU_OK);
    EXPECT_EQ(server.actionsReceived(), 0u);
}

} // namespace
} // namespace tevltest
