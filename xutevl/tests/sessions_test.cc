/*
 * Sessions and actions against the loopback action server: the session
 * statement and list, action statements and their responses, busy
 * resends, "_status" and "_job", asynchronous jobs, waits and cancels.
 */
#include <string.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "sessions/sessions.h" /* before the fixture: the context's full record */
#include "session_fixture.h"

namespace tevltest {
namespace {

TEST_F(SessionTest, ListsSessionsAndKeepsOneRecordPerName)
{
    ASSERT_EQ(run("session s1; print list_sessions();"), XU_OK) << journalText();
    // The row comes from list_sessions() itself as it runs. The "0" after it is the function's
    // return value, written by print.
    EXPECT_EQ(printed(), "s1                   0 Nodes  \n0\n");
    EXPECT_TRUE(posted(0x8afff062));
    lines.clear();
    // The message list keeps the first program's entries, which include 0x8afff062, so the check
    // below starts at this index and sees only what the second program posted.
    const size_t before = messageIds().size();
    /* the same name in another case selects the session again */
    ASSERT_EQ(run("session S1; print list_sessions();"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "s1                   0 Nodes  \n0\n");
    for (size_t i = before; i < messageIds().size(); ++i)
        EXPECT_NE(messageIds()[i], static_cast<XUStatus>(0x8afff062));
}

TEST_F(SessionTest, EchoFillsTheJobDictionary)
{
    ASSERT_EQ(run("session s1; test.echo x=1 y='two';"), XU_OK) << journalText();
    // The action names no result target, so its response is printed. With result= or job= it goes
    // to the variable instead.
    EXPECT_EQ(printed(), "{x=1,y=two}\n");
    TevlValue *job = global("_job");
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(job->type, static_cast<uint32_t>(TEVL_LIST));
    // The order matters: slot i must carry names[i], so a member added or moved in the dictionary
    // has to be changed here too.
    const char *names[] = {"session", "job", "status", "result", "logs", "loglevels", "timedout",
                           "canceled"};
    ASSERT_EQ(job->length, 8);
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(job->payload.slots[i], nullptr);
        EXPECT_STREQ(job->payload.slots[i]->name, names[i]);
    }
    EXPECT_STREQ(member(job, "session")->payload.text, "s1");
    EXPECT_STREQ(member(job, "job")->payload.text, "tevl");
    TevlValue *result = member(job, "result");
    // member() gives null for a null or non-list dictionary as well as for a missing name, so this
    // one check also covers an absent "result".
    ASSERT_NE(member(result, "y"), nullptr);
    EXPECT_STREQ(member(result, "y")->payload.text, "two");
    EXPECT_EQ(member(member(job, "status"), "severity")->payload.i64, 0);
}

TEST_F(SessionTest, JobTargetTakesTheDictionaryAndPrintsNothing)
{
    // job= stores the whole dictionary, so the echoed value is reached as r.result.x. result=
    // below stores only the result, so there it is res.z.
    ASSERT_EQ(run("session s1; test.echo job=r x=5; print r.result.x r.job;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "5 tevl\n");
    ASSERT_EQ(run("test.echo result=res z=3; print res.z;"), XU_OK) << journalText();
    // printed() gathers the output of all runs until lines is cleared, so the first program's "5
    // tevl" is expected again here.
    EXPECT_EQ(printed(), "5 tevl\n3\n");
}

/* Results named alike, letter case aside, replace one another across the
 * responses of an action, each with a warning; the last name and value
 * stay where the first came. */
TEST_F(SessionTest, ResultsNamedAlikeReplaceEachOther)
{
    ASSERT_EQ(run("session s1; test.many result=r n=7 per=2 distinct=3; print dim(r) r;"), XU_OK)
        << journalText();
    // Seven values, 0 to 6, fall on three names in turn: the first gets 0, 3, 6, the second 1, 4
    // and the third 2, 5. The last of each stays, giving 6, 4 and 5.
    EXPECT_EQ(printed(), "3 {r0=6,r1=4,R2=5}\n");
    const auto ids = messageIds();
    // Seven results on three names make 7 - 3 = 4 replacements, with one warning for each.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<XUStatus>(0x8afff0a5)), 4);
    /* many distinct names all stay, in order */
    ASSERT_EQ(run("test.many result=r n=5000 per=700; print dim(r) r.r0 r.R4999;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "3 {r0=6,r1=4,R2=5}\n5000 0 4999\n");
}

TEST_F(SessionTest, TimeoutOptionSendsTheTimeoutAction)
{
    const uint64_t before = server.actionsReceived();
    ASSERT_EQ(run("session s1;"), XU_OK) << journalText();
    // Selecting a session sends no action by itself. Only the timeout option below does, and a
    // value of 0 still counts as given.
    EXPECT_EQ(server.actionsReceived(), before);
    ASSERT_EQ(run("session timeout=0;"), XU_OK) << journalText();
    EXPECT_EQ(server.actionsReceived(), before + 1);
    EXPECT_EQ(printed(), "");
}

TEST_F(SessionTest, BusyAnswersAreResentAndGiveOneResult)
{
    const uint64_t before = server.actionsReceived();
    ASSERT_EQ(run("session s1; test.busy result=r n=2; print r.attempts dim(r);"), XU_OK)
        << journalText();
    // The server counts the attempts it answers busy too: two busy answers and the one that
    // succeeds make 3.
    EXPECT_EQ(server.actionsReceived() - before, 3u);
    EXPECT_EQ(printed(), "3 2\n");
}

TEST_F(SessionTest, BusyResendsAreBounded)
{
    /* a server that stays busy is asked a bounded number of times */
    const int64_t two = 2, hundred = 100;
    // 16 is the length of the option's name in characters and 8 the size of the int64_t value in
    // bytes, so both must follow any change to the name or type.
    ASSERT_EQ(h->xuOptionSet(h, u"tevl.busyRetries", 16, XU_OPT_SCOPE_PROCESS, XU_OPT_INT, &two, 8,
                             0, 0),
              XU_OK);
    const uint64_t before = server.actionsReceived();
    // With two retries allowed, the first send and two resends make three actions. n=50 lies far
    // beyond that, so the bound ends the exchange and the busy status becomes the program's own.
    EXPECT_EQ(run("session s1; test.busy result=r n=50;"), XUCAL_BUSY);
    EXPECT_EQ(server.actionsReceived() - before, 3u);
    // The option has process scope and would otherwise stay at 2 for later tests in this process.
    // The checks above are EXPECTs, which do not return, so this line is reached even when they
    // fail.
    h->xuOptionSet(h, u"tevl.busyRetries", 16, XU_OPT_SCOPE_PROCESS, XU_OPT_INT, &hundred, 8, 0, 0);
}

TEST_F(SessionTest, DispositionsAndStatus)
{
    /* not ready yet: a status of its own, "_status" stays as it was */
    ASSERT_EQ(run("session s1; test.fail result=r severity=2 reason=3 status=2720001 message='bad';"),
              XU_OK) << journalText();
    // The program ended with XU_OK although the action reported severity 2: a failed action is
    // told through "_status", not through the status of the run.
    TevlValue *status = global("_status");
    EXPECT_EQ(member(status, "severity")->payload.i64, 2);
    EXPECT_EQ(member(status, "reason")->payload.i64, 3);
    EXPECT_EQ(member(status, "statusCode")->payload.i64, static_cast<int64_t>(xucal_status_of(2720001)));
    EXPECT_STREQ(member(status, "status")->payload.text, "bad");
    EXPECT_EQ(run("test.fail result=r severity=1 reason=16;"), static_cast<XUStatus>(0x8afff1e9));
    // The variable is read again after the second action. Severity 2 and "bad" show that the
    // values of the first are still there, not severity 1.
    status = global("_status");
    EXPECT_EQ(member(status, "severity")->payload.i64, 2);
    EXPECT_STREQ(member(status, "status")->payload.text, "bad");
    /* a long message is cut to 1023 bytes */
    ASSERT_EQ(run("test.fail result=r severity=2 msglen=3000;"), XU_OK) << journalText();
    status = global("_status");
    EXPECT_EQ(strlen(member(status, "status")->payload.text), 1023u);
}

TEST_F(SessionTest, LogLinesPrintByLevelWhenAsked)
{
    ASSERT_EQ(run("session s1; set logs; test.logs result=r;"), XU_OK) << journalText();
    // result=r keeps the action's result out of the output, so only the eight log lines, levels 0
    // to 7, are expected.
    EXPECT_EQ(printed(), "level zero\nlevel one\nlevel two\nlevel three\nlevel four\n"
                         "WARNING: level five\n:level six\nlevel seven\n");
    lines.clear();
    ASSERT_EQ(run("test.logs job=j; print dim(j.logs) j.loglevels[6];"), XU_OK) << journalText();
    // The logs and their levels are lists of equal order counted from 1, so entry 6 holds level 5.
    EXPECT_EQ(printed(), "8 5\n");
}

/* An action left pending by an interrupt is completed later: its held
 * log lines print then, once. */
TEST_F(SessionTest, CompletingAPendingActionPrintsItsHeldLogs)
{
    ASSERT_EQ(run("session s1;"), XU_OK) << journalText();
    lines.clear();
    xuKernel = h; /* the action code is called from here */
    // A failing ASSERT returns from the test at once. The destructor resets the global kernel
    // pointer on that path as well.
    struct Reset {
        ~Reset() { xuKernel = nullptr; }
    } reset;
    TevlSession *s = tevl_session_find(ctx, "s1", 2);
    ASSERT_NE(s, nullptr);
    TevlAction *a = tevl_action_create(ctx, s, NULL, NULL, NULL, NULL);
    ASSERT_NE(a, nullptr);
    // The action is put together by hand in the state an interrupt would leave: deferred, with log
    // printing asked for, then sent but not yet completed.
    a->deferred = 1;
    a->printLogLines = 1;
    a->request.name = "test.logs";
    a->request.extension = ctx->calBinding;
    // The request points into the action itself, so the action must stay allocated while the
    // request is in use.
    a->request.stateWord = &a->stateWord;
    a->request.typeWord = 3157;
    a->connection->cellSize = sizeof(TevlValue);
    ASSERT_EQ(a->connection->ops->conn_send_action(a->connection, &a->request), XU_OK);
    // tevl_action_complete() is given only the context, so it finds the action through this field.
    ctx->pendingAction = a;
    tevl_action_complete(ctx);
    EXPECT_EQ(ctx->pendingAction, nullptr);
    // The held log lines come before the result, which is printed because the action was created
    // without a target.
    EXPECT_EQ(printed(), "level zero\nlevel one\nlevel two\nlevel three\nlevel four\n"
                         "WARNING: level five\n:level six\nlevel seven\n{lines=8}\n");
    EXPECT_EQ(a->logCount, 0u);
    lines.clear();
    tevl_action_print_deferred_logs(ctx, a);
    EXPECT_EQ(printed(), "");
    // Completion takes the action off the context but does not free it, as the reads above rely
    // on. It is freed here, before TearDown destroys the context.
    tevl_action_free(ctx, a);
}

TEST_F(SessionTest, CloseconnReportsTheTransport)
{
    ASSERT_EQ(run("session s1; x = closeconn('s1');"), XU_OK) << journalText();
    EXPECT_NE(journalText().find("Cal [1] has been closed"), std::string::npos) << journalText();
    // After the close, actions on the session fail with this status until reconnect() is called.
    EXPECT_EQ(run("test.echo a=1;"), static_cast<XUStatus>(0x8afff0c9));
    ASSERT_EQ(run("reconnect(); test.echo result=r a=1; print r.a;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "1\n");
}

TEST_F(SessionTest, NoSessionsMeansNoWait)
{
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run("print wait_for_next_action();"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "0\n");
    // The bound tells an immediate return from a wait that blocks. The steady clock is not moved
    // by changes to the system time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(SessionTest, TaggedJobsWaitByTag)
{
    // The provider copies features only into a connection it has just made, so this must be set
    // before the first session statement.
    features = CONN_TAGGED_JOBS;
    auto start = std::chrono::steady_clock::now();
    /* the sends return long before either job is done */
    ASSERT_EQ(run("session s1; test.slow async='j1' ms=1500 n=1; test.slow async='j2' ms=2000 n=2;"),
              XU_OK) << journalText();
    // The shorter job alone takes 1500 ms, so staying under 1000 ms means that neither send waited
    // for its job.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // j1 is due 500 ms before j2, yet the wait names j2. The result of j1 must be kept for the
    // untagged wait that follows.
    ASSERT_EQ(run("r = wait_for_next_action('j2'); print r.result.n r.job;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "2 j2\n");
    ASSERT_EQ(run("r = wait_for_next_action(); print r.result.n r.job;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "2 j2\n1 j1\n");
    // Both jobs have been handed out, so the wait has nothing left and gives 0.
    ASSERT_EQ(run("print wait_for_next_action();"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "2 j2\n1 j1\n0\n");
}

TEST_F(SessionTest, CancelEndsASlowJob)
{
    features = CONN_TAGGED_JOBS;
    ASSERT_EQ(run("session s1; test.slow async='long' ms=5000; o.tag = 'long'; print cancelaction(o);"
                  "r = wait_for_next_action('long'); print r.canceled;"),
              XU_OK) << journalText();
    // The first TRUE is the answer of cancelaction, the second the job's canceled member: a
    // canceled job is still delivered to the wait for its tag.
    EXPECT_EQ(printed(), "TRUE\nTRUE\n");
    ASSERT_EQ(run("o.tag = 'none'; print cancelaction(o);"), XU_OK);
    EXPECT_EQ(printed(), "TRUE\nTRUE\nFALSE\n");
}

TEST_F(SessionTest, SyncOnlyConnectionsRunAsyncActionsAtOnce)
{
    // Like features, modes reach only new connections and must be set before the session
    // statement.
    modes = CONN_SYNC_ONLY;
    ASSERT_EQ(run("session s1; test.echo async='a1' result=r v=7; print r.v;"), XU_OK) << journalText();
    // The message tells that async was not honoured. r.v can be read in the same program without a
    // wait.
    EXPECT_TRUE(posted(0x8afff175));
    EXPECT_EQ(printed(), "7\n");
}

TEST_F(SessionTest, CancelactionsOfUnknownSessionsIsNoSuccess)
{
    // Names may be given singly or inside a list. The fixture's provider refuses both, since they
    // begin with "nosuch", and each costs one warning.
    ASSERT_EQ(run("print cancelactions('nosuch1', {'nosuch2'});"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "FALSE\n");
    size_t warned = 0;
    for (XUStatus id : messageIds())
        warned += id == static_cast<XUStatus>(0x8afff141);
    EXPECT_EQ(warned, 2u);
}

TEST_F(SessionTest, ActionOperatorAndLoadactionset)
{
    ASSERT_EQ(run("session s1; loadactionset 'simple'; r = echo{1, 'x'}; print r;"), XU_OK)
        << journalText();
    // Arguments given without names come back as u0 and u1, numbered from 0.
    EXPECT_EQ(printed(), "{u0=1,u1=x}\n");
}

TEST_F(SessionTest, ActionInsideAnExpression)
{
    ASSERT_EQ(run("session s1; r = [[test.echo a=4 b='y']]; print r.a r.b; n = dim([[test.echo / c=1]]);"
                  "print n;"),
              XU_OK) << journalText();
    EXPECT_EQ(printed(), "4 y\n1\n");
}

TEST_F(SessionTest, ResultsOfJobsThroughGetresultAndStatus)
{
    ASSERT_EQ(run("session s1; test.slow async='g1' ms=100 v=4; print actionstatus(); sleep(1);"
                  "r = getresult(); print r.result.v; print actionstatus(); q = actionq();"
                  "print isTable(q);"),
              XU_OK) << journalText();
    // actionstatus() is TRUE while the job's result is still to be fetched and FALSE once
    // getresult() has taken it.
    EXPECT_EQ(printed(), "TRUE\n4\nFALSE\nTRUE\n");
}

TEST_F(SessionTest, ParamAndSubmitBuildOneAction)
{
    // The param statements add to the action before them, so it cannot be sent at its own
    // semicolon. All three values in r show that a single request carried them.
    ASSERT_EQ(run("session s1; test.echo result=r a=1; param b=2; param c=3; print r.a r.b r.c;"),
              XU_OK) << journalText();
    EXPECT_EQ(printed(), "1 2 3\n");
}

TEST_F(SessionTest, DefaultResultAndStatusVariables)
{
    ASSERT_EQ(run("session s1; default result=res status=st; test.echo a=1;"
                  "print res.a st.severity; default clear r status; test.echo b=2;"),
              XU_OK) << journalText();
    // While the defaults hold, the result goes to res and is not printed. After default clear, the
    // second echo prints its result again.
    EXPECT_EQ(printed(), "1 0\n{b=2}\n");
    /* a default target without "=" does not compile */
    EXPECT_EQ(run("default result res;"), static_cast<XUStatus>(0x8afff024));
}

TEST_F(SessionTest, BatchmodeLeavesNoDefaultSession)
{
    ASSERT_EQ(run("session s1; print batchmode(); print list_sessions();"), XU_OK) << journalText();
    // The first 0 is from batchmode(), the second from list_sessions(), which writes no row
    // although s1 was selected just before.
    EXPECT_EQ(printed(), "0\n0\n");
    /* the next action makes the default session again */
    ASSERT_EQ(run("test.echo result=r a=3; print r.a; y = list_sessions();"), XU_OK) << journalText();
    // No session is named, so the provider receives an empty name and fills in "s1", which the new
    // row shows. Assigning to y keeps the return value out of the output.
    EXPECT_EQ(printed(), "0\n0\n3\ns1                   0 Nodes  \n");
}

TEST_F(SessionTest, SessionNamesMustFit)
{
    const std::string longName(300, 'n');
    EXPECT_NE(run("session " + longName + ";"), XU_OK);
    // Here the name comes from an expression, so its length can be checked only when the statement
    // runs, unlike the literal name above.
    EXPECT_EQ(run("name = '" + longName + "'; session (name);"), static_cast<XUStatus>(0x8afff029));
    EXPECT_EQ(run("session tevlib=" + std::string(45, 'l') + ";"), static_cast<XUStatus>(0x8afff00b));
}

TEST_F(SessionTest, UuidOfTheSession)
{
    ASSERT_EQ(run("session s1; u = uuid(); print isString(u) dim(u);"), XU_OK) << journalText();
    // The text form of a UUID has 32 hexadecimal digits and 4 hyphens, 36 characters.
    EXPECT_EQ(printed(), "TRUE 36\n");
}

} // namespace
} // namespace tevltest
