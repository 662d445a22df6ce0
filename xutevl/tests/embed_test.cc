/*
 * The embedded interpreter: creation, runs that report their status over
 * the controller's channel, the session provider and print handler of an
 * embedded context, the worker's channel reader, and parallel sessions of
 * a server-mode context.
 */
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tevl_fixture.h"
#include "xuactionserver.h"
#include "xucal_wire.h"
#include "xutevl_embed.h"

namespace tevltest {
namespace {

/* A channel over one end of a socket pair; the test holds the other. */
struct PairChannel {
    // Has to stay the first member: the callbacks receive a pointer to ops, and pairOf turns that
    // same address back into the whole PairChannel.
    TevlChannel ops;
    // The context's end of the pair. It is borrowed: the fixture opens and closes it.
    int fd;
    // Status and line number of each channelRecord call, in call order; the text is not kept.
    std::vector<std::pair<XUStatus, int>> recorded;
};

// Valid just for channels that are the ops member of a PairChannel, since the cast relies on both
// having the same address.
PairChannel *pairOf(TevlChannel *c) { return reinterpret_cast<PairChannel *>(c); }

// Reads until the full length has arrived, because a stream socket may deliver a message in
// pieces. A closed peer or an error gives XU_FAILED. The read blocks, so a test on a single thread
// must have sent everything before it starts a run.
XUStatus channelRead(TevlChannel *c, void *buffer, uint64_t length)
{
    auto *p = static_cast<char *>(buffer);
    while (length > 0) {
        ssize_t n = read(pairOf(c)->fd, p, length);
        if (n <= 0)
            return XU_FAILED;
        p += n;
        length -= static_cast<uint64_t>(n);
    }
    return XU_OK;
}

// Makes a single write and treats a short one as a failure, so a message never counts as sent when
// part of it is missing.
XUStatus channelWrite(TevlChannel *c, const void *data, uint64_t length)
{
    return write(pairOf(c)->fd, data, length) == static_cast<ssize_t>(length) ? XU_OK : XU_FAILED;
}

uint64_t channelId(TevlChannel *) { return 1; }

void channelRecord(TevlChannel *c, XUStatus st, const char *, int line)
{
    pairOf(c)->recorded.emplace_back(st, line);
}

/* A worker that decodes the action wire and records what it is asked. */
struct RecordingWorker {
    // Must come first, as in PairChannel: workerAction casts the TevlWorker pointer back to
    // RecordingWorker.
    TevlWorker ops;
    // One text for each action: set, slash, action, then the parameter names. A missing set shows
    // as "-" and a parameter without a name as "?".
    std::vector<std::string> calls;
    TevlConnection *connection = nullptr;
};

XUStatus workerDecode(TevlWorker *, XUPoolh pool, const void *data, uint64_t length, TevlRequest **out)
{
    // Uses the real wire decoder, so the tests run genuine encoded bytes through the worker. The
    // pool is the caller's.
    return xucalwire::requestDecode(pool, data, length, out);
}

XUStatus workerAction(TevlWorker *w, const char *set, const char *action, TevlValue **params,
                      int64_t count, XUPoolh)
{
    // Builds its own string from the names and keeps no pointer to the parameters, so the record
    // can be checked after the run is over.
    auto *rw = reinterpret_cast<RecordingWorker *>(w);
    std::string call = std::string(set != nullptr ? set : "-") + "/" + action;
    for (int64_t i = 0; i < count; ++i)
        call += std::string(" ") + (params[i]->name != nullptr ? params[i]->name : "?");
    rw->calls.push_back(call);
    return XU_OK;
}

/* The action entry of a worker the test did not make. */
int actionsRun = 0;
XUStatus countingAction(TevlWorker *, const char *, const char *, TevlValue **, int64_t, XUPoolh)
{
    ++actionsRun;
    return XU_OK;
}

struct Printed {
    std::string text;
    int level;
};
// Global because the print callback receives nothing but the record and so cannot reach the
// fixture. SetUp empties it for each test.
std::vector<Printed> printedRecords;

// Copies the text into a std::string, so that a test can look at it long after the callback has
// returned.
void sink(const TevlEmbedRecord *r) { printedRecords.push_back({r->text, r->level}); }

// Holds both ends of the exchange: the embedded object works on fds[0] through channel, and the
// test plays the peer on fds[1]. The controller, channel and worker are members, so the pointers
// given to the embedded object stay valid until TearDown has destroyed it.
class EmbedTest : public TevlTest {
protected:
    void SetUp() override
    {
        TevlTest::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Filled by position, so the order must follow the members of TevlChannel: id, read,
        // write, record.
        channel.ops = {channelId, channelRead, channelWrite, channelRecord};
        channel.fd = fds[0];
        controller.channel = &channel.ops;
        controller.journal = capture;
        // Just decode and action are set. The other entries stay null from the value
        // initialisation, and a test that wants the parameter object fills them in before it calls
        // create.
        worker.ops.decode = workerDecode;
        worker.ops.action = workerAction;
        printedRecords.clear();
    }
    void TearDown() override
    {
        // The embedded object goes first, while the socket pair it holds through the controller's
        // channel is still open. A test that destroys it earlier must set embedded to null, or it
        // would be destroyed twice here.
        if (embedded != nullptr)
            embedded->destroy(embedded);
        close(fds[0]);
        close(fds[1]);
        TevlTest::TearDown();
    }
    // Calls the factory the extension publishes on its instance. The result is null on failure,
    // with the reason in p.status. The object is not stored here: the caller assigns it to
    // embedded so that TearDown releases it.
    TevlEmbedded *create(TevlEmbedParms &p)
    {
        auto *inst = reinterpret_cast<TevlInstance *>(ext);
        return static_cast<TevlEmbedded *>(inst->embeddedFactory(inst, &p, capture));
    }
    /* An embedded context on the controller side, and the object it made. */
    void controllerObject(TevlControllerObject **object)
    {
        controller.mode = 1;
        TevlEmbedParms p = {};
        p.controller = &controller;
        p.printCallback = sink;
        embedded = create(p);
        // A fatal assertion leaves just this helper and not the test that called it, so callers
        // wrap the call in ASSERT_NO_FATAL_FAILURE. It also forces a void return, which is why the
        // object comes back through a pointer.
        ASSERT_NE(embedded, nullptr) << journalText();
        *object = reinterpret_cast<TevlControllerObject *>(embedded->worker);
        ASSERT_NE(*object, nullptr);
    }
    // Writes a header and then the body. The announced length is a separate argument so that a
    // test can claim more bytes than it sends.
    void send(uint32_t type, const std::string &bytes, uint64_t length)
    {
        TevlChannelHeader h = {type, 0, length};
        ASSERT_EQ(write(fds[1], &h, sizeof h), static_cast<ssize_t>(sizeof h));
        if (!bytes.empty()) {
            ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
    }

    int fds[2] = {-1, -1};
    PairChannel channel{};
    TevlController controller{};
    RecordingWorker worker{};
    TevlEmbedded *embedded = nullptr;
};

TEST_F(EmbedTest, CreationNeedsParametersOrAController)
{
    TevlEmbedParms p = {};
    EXPECT_EQ(create(p), nullptr);
    // The status is written back into the caller's parameters, the one place to learn the reason
    // when no object is returned.
    EXPECT_EQ(p.status, TEVL_E_EMBED_PARMS);
    EXPECT_TRUE(posted(TEVL_E_EMBED_PARMS));
}

TEST_F(EmbedTest, ARunSendsItsStatusToTheController)
{
    TevlEmbedParms p = {};
    // One size beyond what the object keeps: of these 300 characters 255 remain, and the overlong
    // name does not make the creation fail.
    std::string longName(300, 'n');
    p.name = longName.c_str();
    p.controller = &controller;
    controller.mode = 1;
    p.worker = &worker.ops;
    p.printCallback = sink;
    p.runEnvironment = 5;
    embedded = create(p);
    ASSERT_NE(embedded, nullptr) << journalText();
    EXPECT_EQ(std::string(embedded->name), std::string(255, 'n'));
    // The program's exit value is not the result of the run: exit 3 still returns XU_OK and sends
    // status 0 to the controller. The 3 is found in the context's exitStatus.
    EXPECT_EQ(embedded->run(embedded, "print 'hi'; exit 3;", 0, nullptr), XU_OK);
    // A 16-byte header followed by a 4-byte status, which is why the status is copied from offset
    // 16.
    unsigned char message[20];
    ASSERT_EQ(read(fds[1], message, sizeof message), 20);
    TevlChannelHeader h;
    // Copied instead of cast, because a char array need not have the alignment the header
    // requires.
    memcpy(&h, message, sizeof h);
    int32_t status;
    memcpy(&status, message + 16, 4);
    EXPECT_EQ(h.type, 3u);
    EXPECT_EQ(h.length, 4u);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(printedRecords.size(), 1u);
    EXPECT_EQ(printedRecords[0].text, "hi");
    EXPECT_EQ(embedded->context->exitStatus, 3);
    ASSERT_GE(channel.recorded.size(), 2u);
    // The second half of the pair is the line number that was handed to channelRecord.
    EXPECT_EQ(channel.recorded.back().second, 1375);
}

TEST_F(EmbedTest, VariablesComeFromVars)
{
    /* vars = {VARS={a=5}} */
    TevlValue a = {};
    a.type = TEVL_INT64;
    a.name = const_cast<char *>("a");
    a.payload.i64 = 5;
    // The lists are built from pointers to cells on the stack, with no copy made here, so cells
    // and arrays have to live until the run is done.
    TevlValue *members[1] = {&a};
    TevlValue varsDict = {};
    varsDict.type = TEVL_LIST;
    varsDict.subKind = TEVL_LIST_DICT;
    varsDict.name = const_cast<char *>("VARS");
    varsDict.payload.slots = members;
    varsDict.length = 1;
    TevlValue *outer[1] = {&varsDict};
    TevlValue vars = {};
    vars.type = TEVL_LIST;
    vars.subKind = TEVL_LIST_DICT;
    vars.payload.slots = outer;
    vars.length = 1;
    TevlCreateParms cp = {};
    TevlEmbedParms p = {};
    // Creation parameters are enough on their own: this context has no controller, and the journal
    // is therefore given directly.
    p.createParms = &cp;
    p.vars = &vars;
    p.printCallback = sink;
    p.journal = capture;
    embedded = create(p);
    ASSERT_NE(embedded, nullptr) << journalText();
    EXPECT_EQ(embedded->run(embedded, "print a + 1;", 0, nullptr), XU_OK) << journalText();
    ASSERT_EQ(printedRecords.size(), 1u);
    // a was 5 in the inner VARS list, so 6 shows that its members became plain variables of the
    // program.
    EXPECT_EQ(printedRecords[0].text, "6");
}

TEST_F(EmbedTest, SessionProviderAndPrintHandler)
{
    TevlEmbedParms p = {};
    TevlCreateParms cp = {};
    p.createParms = &cp;
    // Never connected: the test compares nothing but its address with the one the provider
    // returns.
    TevlConnection fake = {};
    worker.ops.connection = &fake;
    p.worker = &worker.ops;
    p.printCallback = sink;
    p.journal = capture;
    embedded = create(p);
    ASSERT_NE(embedded, nullptr) << journalText();
    char name[296] = {};
    void *connection = nullptr;
    // The name is both input and output. The zeroed buffer comes back as "server", together with
    // the connection of the worker.
    EXPECT_EQ(tevl_embed_session(embedded->context, name, &connection), XU_OK);
    EXPECT_STREQ(name, "server");
    EXPECT_EQ(connection, &fake);
    strcpy(name, "other");
    EXPECT_EQ(tevl_embed_session(embedded->context, name, &connection), XU_OK);
    // An unknown name is not an error, but the pointer left from the previous call must be
    // overwritten with null so that the caller does not use the wrong session.
    EXPECT_EQ(connection, nullptr);

    tevl_embed_print(embedded->context, "word: message", 3);
    tevl_embed_print(embedded->context, "word: message", 1);
    ASSERT_EQ(printedRecords.size(), 2u);
    // At level 3 the leading word and its colon are cut off: "word: message" becomes "message".
    // The same text at level 1 is passed on whole.
    EXPECT_EQ(printedRecords[0].text, "message");
    EXPECT_EQ(printedRecords[0].level, 3);
    EXPECT_EQ(printedRecords[1].text, "word: message");
}

TEST_F(EmbedTest, WorkerServesRequestsAndSkipsWhatItCannotUse)
{
    TevlEmbedParms p = {};
    p.controller = &controller;
    // With mode 0 the object is the worker side: it gets no context, and run takes its work from
    // the channel instead of a program, hence the null program below.
    controller.mode = 0;
    p.worker = &worker.ops;
    embedded = create(p);
    ASSERT_NE(embedded, nullptr) << journalText();
    EXPECT_EQ(embedded->context, nullptr);

    std::string request;
    TevlValue x = {};
    x.type = TEVL_INT64;
    x.name = const_cast<char *>("x");
    TevlValue *params[1] = {&x};
    xucalwire::actionEncode(request, nullptr, "test.echo", 1, params);
    // All messages are placed in the socket before run is called, since the same thread writes and
    // then reads them. The last one, of type 3, ends the exchange.
    send(1, request, request.size());
    // The seven bytes must be consumed even though the kind is unknown; otherwise they would be
    // read as the next header.
    send(7, "ignored", 7);  /* a kind the worker does not know */
    send(2, "", 0);
    send(1, "garbage!", 8); /* cannot be decoded: the bytes still go */
    send(1, request, request.size()); /* after a failure: read and dropped */
    int32_t status = 42;
    send(3, std::string(reinterpret_cast<char *>(&status), 4), 4);
    // The closing message carries 42, but the undecodable request came earlier and its failure
    // takes precedence as the result.
    EXPECT_EQ(embedded->run(embedded, nullptr, 0, nullptr), XU_BADINPUT);
    // The valid request was sent twice and ran once: the copy behind the failure was read without
    // being run.
    ASSERT_EQ(worker.calls.size(), 1u);
    // The name on the wire is test.echo; it is split at the dot into set and action.
    EXPECT_EQ(worker.calls[0], "test/echo x");
    /* everything was read: the channel is empty */
    char probe;
    // MSG_DONTWAIT makes an empty socket answer -1 at once instead of blocking. The peer is still
    // open, so the result cannot be the 0 of a closed connection.
    EXPECT_EQ(recv(fds[0], &probe, 1, MSG_DONTWAIT), -1);
}

/* A worker with a parameter object: each object records what was added. */
struct ParamObject {
    // The flag given at creation: 1 when the parameters carry names, 0 when they are positional.
    int named;
    std::string text;
};
std::vector<ParamObject *> paramObjects;
std::vector<std::string> paramRuns;

// Also called for a nested list, which gets an object of its own. The pointers are collected so
// that the test can delete them at the end.
void *paramsCreate(TevlWorker *, XUPoolh, int named)
{
    paramObjects.push_back(new ParamObject{named, ""});
    return paramObjects.back();
}
XUStatus paramsAdd(TevlWorker *, void *object, const TevlEmbedParam *p)
{
    auto *o = static_cast<ParamObject *>(object);
    // Each parameter is appended as name, type number and value, for example " d:3=7".
    o->text += std::string(" ") + (p->name != nullptr ? p->name : "?") + ":" + std::to_string(p->type) + "=";
    // The cast to int keeps the expected text short: 7 and not 7.000000.
    if (p->type == TEVL_DOUBLE)
        o->text += std::to_string(static_cast<int>(p->value.d));
    else if (p->type == TEVL_STRING)
        o->text += p->value.text;
    else if (p->type == TEVL_LIST)
        o->text += "{" + std::to_string(static_cast<ParamObject *>(p->value.list.object)->named) +
                   static_cast<ParamObject *>(p->value.list.object)->text + " }";
    return XU_OK;
}
XUStatus paramsRun(TevlWorker *, const char *set, const char *action, void *params, XUPoolh)
{
    auto *o = static_cast<ParamObject *>(params);
    paramRuns.push_back(std::string(set != nullptr ? set : "-") + "/" + action + " " +
                        std::to_string(o->named) + o->text);
    return XU_OK;
}

TEST_F(EmbedTest, WorkerTakesParametersInItsParameterObject)
{
    paramObjects.clear();
    paramRuns.clear();
    // With these three entries set the worker takes the parameter object path. The action entry of
    // the fixture is still present, which lets the test prove that it is not called.
    worker.ops.paramsCreate = paramsCreate;
    worker.ops.paramsAdd = paramsAdd;
    worker.ops.runParams = paramsRun;
    TevlEmbedParms p = {};
    p.controller = &controller;
    p.worker = &worker.ops;
    embedded = create(p);
    ASSERT_NE(embedded, nullptr) << journalText();

    TevlValue d = {}, t = {}, inner = {}, list = {};
    d.type = TEVL_DOUBLE;
    d.name = const_cast<char *>("d");
    d.payload.d = 7;
    t.type = TEVL_STRING;
    t.name = const_cast<char *>("t");
    t.payload.text = const_cast<char *>("abc");
    t.length = 3;
    inner.type = TEVL_DOUBLE; /* positional inside the list */
    inner.payload.d = 2;
    TevlValue *items[1] = {&inner};
    list.type = TEVL_LIST;
    list.name = const_cast<char *>("l");
    list.payload.slots = items;
    list.length = 1;
    TevlValue *params[3] = {&d, &t, &list};
    std::string named, positional;
    xucalwire::actionEncode(named, nullptr, "set.act", 3, params);
    // The same nameless cell now stands at the top level, so this request has positional
    // parameters throughout.
    TevlValue *pos[1] = {&inner};
    xucalwire::actionEncode(positional, nullptr, "plain", 1, pos);
    send(1, named, named.size());
    send(1, positional, positional.size());
    int32_t status = 0;
    send(3, std::string(reinterpret_cast<char *>(&status), 4), 4);
    EXPECT_EQ(embedded->run(embedded, nullptr, 0, nullptr), XU_OK) << journalText();
    EXPECT_TRUE(worker.calls.empty()); /* the cell entry is not used */
    ASSERT_EQ(paramRuns.size(), 2u);
    // Read from the left: set and action, 1 for named parameters, the double, the string, then the
    // list. The 0 inside the braces is the list's own flag, as its one element has no name.
    EXPECT_EQ(paramRuns[0], "set/act 1 d:3=7 t:4=abc l:11={0 ?:3=2 }");
    // A name without a dot has no set, which paramsRun shows as "-".
    EXPECT_EQ(paramRuns[1], "-/plain 0 ?:3=2");
    for (auto *o : paramObjects)
        delete o;
    paramObjects.clear();
}

TEST_F(EmbedTest, WorkerEndsAnExchangeWithAnOverlongMessage)
{
    TevlEmbedParms p = {};
    p.controller = &controller;
    p.worker = &worker.ops;
    embedded = create(p);
    ASSERT_NE(embedded, nullptr);
    // Just the header is sent. The worker has to refuse on the announced length alone; if it tried
    // to read the body, it would wait forever for bytes that do not come.
    send(1, "", TEVL_EMBED_MAX_MESSAGE + 1);
    EXPECT_EQ(embedded->run(embedded, nullptr, 0, nullptr), XU_BADINPUT);
    int32_t status = 7;
    send(3, std::string(reinterpret_cast<char *>(&status), 4), 4);
    // The object can be used again after the refusal: the earlier failure is not carried over, and
    // the 7 of the closing message is returned as it is.
    EXPECT_EQ(embedded->run(embedded, nullptr, 0, nullptr), 7);
}

/* What a queued response item holds: its results and its disposition's
 * message number (-1 without one). The item's bytes are freed. */
struct Popped {
    std::vector<std::string> results;
    uint32_t number = static_cast<uint32_t>(-1);
};
// Decodes into a pool of its own and copies the names out before the pool goes. It takes over the
// item's bytes, frees them and clears the pointer, so an item can be examined once.
Popped popped(XUHndlp kernel, TevlQueueItem &item)
{
    Popped p;
    XUPoolCreateParms pp = {};
    XUPoolh pool = xuPoolCreate(kernel, &pp, nullptr, "popped");
    xucalwire::Reader r{static_cast<const unsigned char *>(item.data), item.length};
    xucalwire::Allocator a{xucalwire::poolAlloc, pool};
    TevlServerResponse resp = {};
    // If the bytes cannot be decoded, the defaults remain: no results and the number 4294967295,
    // which no check here accepts.
    if (xucalwire::responseDecode(r, a, &resp)) {
        for (uint64_t i = 0; i < resp.resultCount; ++i)
            if (resp.results[i] != nullptr && resp.results[i]->name != nullptr)
                p.results.push_back(resp.results[i]->name);
        if (resp.disposition != nullptr)
            p.number = resp.disposition->statusNumber;
    }
    xumPoolDestroy(pool);
    xuMemFree(item.data);
    item.data = nullptr;
    return p;
}

/* A request of named INT64 parameters, as a controller hands one over. */
struct IntRequest {
    IntRequest(const char *name, std::vector<std::pair<const char *, int64_t>> ints)
        : cells(ints.size()), params(ints.size())
    {
        // Both vectors got their full size in the initialiser list. Growing cells in this loop
        // would move them and leave dangling pointers in params.
        for (size_t i = 0; i < ints.size(); ++i) {
            cells[i].type = TEVL_INT64;
            cells[i].name = const_cast<char *>(ints[i].first);
            cells[i].payload.i64 = ints[i].second;
            params[i] = &cells[i];
        }
        request.name = name;
        request.count = static_cast<int64_t>(ints.size());
        request.params = params.data();
    }
    // The request points into params, and params into cells. A default copy of this struct would
    // still point into the original, so it is used in place.
    std::vector<TevlValue> cells;
    std::vector<TevlValue *> params;
    TevlRequest request = {};
};

TEST_F(EmbedTest, ControllerObjectQueuesAndForwardsRequests)
{
    TevlControllerObject *object = nullptr;
    ASSERT_NO_FATAL_FAILURE(controllerObject(&object));
    EXPECT_EQ(object->flags & 0xa000u, 0xa000u);
    ASSERT_NE(object->queuePop, nullptr);

    IntRequest echo("test.echo", {{"x", 9}});
    TevlRequest &request = echo.request;
    TevlValue **params = echo.params.data();
    /* kind 4: queued as an encoded request */
    ASSERT_EQ(object->request(object, &request, 4, nullptr), XU_OK);
    TevlQueueItem item = {};
    ASSERT_EQ(object->queuePop(object, nullptr, &item), XU_OK);
    // The queue item says what it holds: kind 2 for an encoded request, with the request's own
    // kind, 4, kept in subKind.
    EXPECT_EQ(item.kind, 2u);
    EXPECT_EQ(item.subKind, 4u);
    std::string bytes(static_cast<char *>(item.data), item.length);
    xuMemFree(item.data);
    std::string again;
    xucalwire::actionEncode(again, nullptr, "test.echo", 1, params);
    // The queued bytes equal a fresh encoding, so they are the bare request without a channel
    // header.
    EXPECT_EQ(bytes, again);

    /* another kind: forwarded to the worker over the channel, its status queued */
    object->worker.action = countingAction;
    ASSERT_EQ(object->request(object, &request, 1, nullptr), XU_OK);
    TevlChannelHeader h;
    // The forwarded message has the header in front, and its length tells how many bytes of
    // request follow.
    ASSERT_EQ(read(fds[1], &h, sizeof h), static_cast<ssize_t>(sizeof h));
    EXPECT_EQ(h.type, 1u);
    std::string forwarded(h.length, '\0');
    ASSERT_EQ(read(fds[1], &forwarded[0], h.length), static_cast<ssize_t>(h.length));
    EXPECT_EQ(forwarded, again);
    ASSERT_EQ(object->queuePop(object, nullptr, &item), XU_OK);
    EXPECT_EQ(item.kind, 3u);
    // this-> is needed because the channel header declared above hides the fixture's kernel handle
    // h.
    EXPECT_EQ(popped(this->h, item).number, 0u);
    EXPECT_EQ(actionsRun, 1);

    /* the end status: kind 4 only */
    EXPECT_EQ(object->sendStatus(object, nullptr, 5, 7), XU_FAILED);
    ASSERT_EQ(object->sendStatus(object, nullptr, 4, 7), XU_OK);
    unsigned char message[20];
    ASSERT_EQ(read(fds[1], message, sizeof message), 20);
    int32_t status = 0;
    memcpy(&status, message + 16, 4);
    EXPECT_EQ(status, 7);
}

/* A request past the channel's cap is refused whole: nothing is queued,
 * nothing written, no action run. */
TEST_F(EmbedTest, ControllerRefusesRequestsPastTheCap)
{
    TevlControllerObject *object = nullptr;
    ASSERT_NO_FATAL_FAILURE(controllerObject(&object));
    object->worker.action = countingAction;
    // The value alone fills the cap, so the name and the encoding around it push the request past
    // the limit.
    std::string big(TEVL_EMBED_MAX_MESSAGE, 'b');
    TevlValue x = {};
    x.type = TEVL_BLOB;
    x.name = const_cast<char *>("x");
    x.payload.bytes = &big[0];
    x.length = static_cast<int64_t>(big.size());
    TevlValue *params[1] = {&x};
    TevlRequest request = {};
    request.name = "test.echo";
    request.count = 1;
    request.params = params;
    // The counter is shared between tests and not reset, so the check compares with its value at
    // this point.
    const int before = actionsRun;
    // Kind 4 would be queued and kind 1 forwarded; the cap has to stop both ways.
    for (uint32_t kind : {4u, 1u}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(object->request(object, &request, kind, nullptr), CONN_TOO_LARGE);
    }
    EXPECT_EQ(actionsRun, before);
    pollfd pf = {fds[1], POLLIN, 0};
    // With a timeout of 0 poll answers at once, and 0 means that not even a header reached the
    // peer.
    EXPECT_EQ(poll(&pf, 1, 0), 0);
    EXPECT_EQ(object->head, nullptr);
}

/* Parallel sessions of a server-mode context reach the action server. */
xutest::ActionServer *parallelServer;
XUCalExt *parallelCal;

TevlConnection *makeSession(TevlController *, const char *name, const void *, XUJnlh)
{
    // Starts as null because the result of cal_connect is not looked at: if no connection is
    // stored, the caller receives null.
    TevlConnection *c = nullptr;
    parallelCal->cal_connect(parallelCal, "127.0.0.1", parallelServer->port(), name, 0, nullptr, &c);
    return c;
}

/* A controller side whose sessions reach a loopback action server; the
 * embedded object is made with the test's worker or with xucal's own. */
class ServerSideTest : public EmbedTest {
protected:
    void SetUp() override
    {
        EmbedTest::SetUp();
        ASSERT_TRUE(server.start(0));
        // makeSession is a plain function and finds the server and the xucal extension through
        // these globals, so they are set before any embedded object is created.
        parallelServer = &server;
        parallelCal = static_cast<XUCalExt *>(xuExtensionLoad(h, u"xucal", 5, NULL));
        controller.mode = 1;
        controller.sessionFactory = makeSession;
    }
    void TearDown() override
    {
        // The sessions of the embedded object were made by xucal and end at the server, so it is
        // destroyed before either of them. Clearing the pointer keeps the base TearDown from
        // destroying it again.
        if (embedded != nullptr)
            embedded->destroy(embedded);
        embedded = nullptr;
        if (parallelCal != nullptr)
            xuObjectDestroy(parallelCal);
        parallelCal = nullptr;
        server.stop();
        EmbedTest::TearDown();
    }
    void createServerSide(bool testWorker)
    {
        TevlEmbedParms p = {};
        p.controller = &controller;
        // Null makes the controller side build its own object on a session from sessionFactory.
        p.worker = testWorker ? &worker.ops : nullptr;
        p.printCallback = sink;
        embedded = create(p);
        ASSERT_NE(embedded, nullptr) << journalText();
    }

    xutest::ActionServer server;
};

TEST_F(ServerSideTest, ParallelSessionNamedTwiceIsEndedAgain)
{
    ASSERT_NO_FATAL_FAILURE(createServerSide(true));
    EXPECT_EQ(embedded->run(embedded,
                            "a = create_parallel_session(2, 'p1'); b = create_parallel_session(3, 'p1');"
                            "print a; print b; x = list_sessions();"
                            "c = create_parallel_session(); print c;",
                            0, nullptr),
              XU_OK) << journalText();
    std::vector<std::string> texts;
    for (const auto &r : printedRecords)
        texts.push_back(r.text);
    std::string all;
    for (const auto &t : texts)
        all += t + "|";
    EXPECT_EQ(texts.size(), 4u) << all;
    // The size check above does not stop the test, so the resize keeps the indexes below within
    // the vector even when fewer lines were printed.
    texts.resize(4);
    EXPECT_EQ(texts[0], "p1");
    // The second session asked for a name already taken, so the call yields FALSE. The later call
    // without a name is given session_0.
    EXPECT_EQ(texts[1], "FALSE");
    EXPECT_EQ(texts[2], "p1                   2 Nodes ServerSide ");
    EXPECT_EQ(texts[3], "session_0");
    /* the end is sent without waiting for its answer: the server sees it soon */
    for (int i = 0; i < 100 && server.sessionsEnded() < 1; ++i)
        usleep(10000);
    // This is the session opened for the duplicate name; p1 and session_0 are still running.
    EXPECT_EQ(server.sessionsEnded(), 1u);
    embedded->destroy(embedded);
    embedded = nullptr;
    /* the context's end ends its server sessions */
    for (int i = 0; i < 100 && server.sessionsEnded() < 3; ++i)
        usleep(10000);
    // One ended earlier, and destroying the context adds p1 and session_0: 1 + 2 = 3.
    EXPECT_EQ(server.sessionsEnded(), 3u);
}

/* Without a worker given, the controller side's object has a session of
 * the controller's: the context's actions run there, and a forwarded
 * request queues every response the worker read, then its status. */
TEST_F(ServerSideTest, ControllerSideRunsActionsOnItsServerSession)
{
    ASSERT_NO_FATAL_FAILURE(createServerSide(false));
    EXPECT_EQ(embedded->run(embedded, "test.echo x=1 y='two';", 0, nullptr), XU_OK) << journalText();
    ASSERT_EQ(printedRecords.size(), 1u) << journalText();
    EXPECT_EQ(printedRecords[0].text, "{x=1,y=two}");
    char end[20];
    ASSERT_EQ(read(fds[1], end, sizeof end), 20); /* the run's end message */

    auto *object = reinterpret_cast<TevlControllerObject *>(embedded->worker);
    IntRequest echo("test.echo", {{"x", 9}});
    ASSERT_EQ(object->request(object, &echo.request, 1, nullptr), XU_OK);
    TevlQueueItem item = {};
    ASSERT_EQ(object->queuePop(object, nullptr, &item), XU_OK);
    EXPECT_EQ(item.kind, 3u);
    EXPECT_EQ(item.subKind, 2u);
    const Popped echoed = popped(h, item);
    // The action's own response is queued first and names the echoed parameter. The item after it
    // carries the final status, here 0.
    ASSERT_EQ(echoed.results.size(), 1u);
    EXPECT_EQ(echoed.results[0], "x");
    ASSERT_EQ(object->queuePop(object, nullptr, &item), XU_OK);
    EXPECT_EQ(popped(h, item).number, 0u);

    /* a failed action: its disposition, then its status as the number */
    IntRequest fail("test.fail", {{"severity", 2}, {"status", 2621492}});
    ASSERT_EQ(object->request(object, &fail.request, 1, nullptr), XU_OK);
    ASSERT_EQ(object->queuePop(object, nullptr, &item), XU_OK);
    // The failure appears twice: first as the disposition in the server's response, then as the
    // number of the status item that closes the request.
    EXPECT_EQ(popped(h, item).number, 2621492u);
    ASSERT_EQ(object->queuePop(object, nullptr, &item), XU_OK);
    EXPECT_EQ(popped(h, item).number, 2621492u);
}

TEST_F(ServerSideTest, ListSessionsPrintsNamesOfAnyLength)
{
    ASSERT_NO_FATAL_FAILURE(createServerSide(true));
    /* a name of 2,048 bytes, and a short one whose letter takes two bytes */
    EXPECT_EQ(embedded->run(embedded,
                            "n = 'n'; do i = 1 to 11; n = n || n; end;"
                            "a = create_parallel_session(1, n); b = create_parallel_session(2, 'p\xc3\xa9');"
                            "x = list_sessions();",
                            0, nullptr),
              XU_OK) << journalText();
    ASSERT_EQ(printedRecords.size(), 2u);
    // Doubling one letter 11 times gives 2^11 = 2048 bytes. A name wider than its column is
    // printed in full and followed by a single space.
    EXPECT_EQ(printedRecords[0].text, std::string(2048, 'n') + " 1 Nodes ServerSide ");
    // The name is padded to 20 characters, not bytes: the two characters take three bytes and
    // still get 18 spaces.
    EXPECT_EQ(printedRecords[1].text, "p\xc3\xa9" + std::string(18, ' ') + " 2 Nodes ServerSide ");
}

/* Without a worker supplied, xucal makes one that runs each request on the
 * session the controller gives it; without such a session none is made. */
TEST_F(EmbedTest, WorkerModeMakesItsOwnWorker)
{
    // No worker and no session factory, so there is nothing to run requests on and creation fails
    // with its own status.
    TevlEmbedParms none = {};
    none.controller = &controller;
    EXPECT_EQ(create(none), nullptr);
    EXPECT_EQ(none.status, TEVL_E_EMBED_WORKER);

    xutest::ActionServer server;
    ASSERT_TRUE(server.start(0));
    parallelServer = &server;
    parallelCal = static_cast<XUCalExt *>(xuExtensionLoad(h, u"xucal", 5, NULL));
    controller.sessionFactory = makeSession;
    TevlEmbedParms p = {};
    p.controller = &controller;
    embedded = create(p);
    ASSERT_NE(embedded, nullptr) << journalText();
    ASSERT_NE(embedded->worker, nullptr);
    EXPECT_NE(embedded->worker->connection, nullptr);
    EXPECT_EQ(embedded->flags & 0x1000u, 0x1000u);

    TevlValue x = {}, inner = {}, list = {};
    x.type = TEVL_DOUBLE;
    x.name = const_cast<char *>("x");
    x.payload.d = 3;
    inner.type = TEVL_STRING;
    inner.payload.text = const_cast<char *>("v");
    inner.length = 1;
    TevlValue *items[1] = {&inner};
    list.type = TEVL_LIST;
    list.subKind = TEVL_LIST_ARRAY;
    list.name = const_cast<char *>("l");
    list.payload.slots = items;
    list.length = 1;
    TevlValue *echo[2] = {&x, &list};
    std::string request;
    xucalwire::actionEncode(request, nullptr, "test.echo", 2, echo);
    // The count is taken after creation, so the difference covers just the request sent below.
    const uint64_t before = server.actionsReceived();
    send(1, request, request.size());
    int32_t status = 0;
    send(3, std::string(reinterpret_cast<char *>(&status), 4), 4);
    EXPECT_EQ(embedded->run(embedded, nullptr, 0, nullptr), XU_OK) << journalText();
    EXPECT_EQ(server.actionsReceived(), before + 1);

    /* an error disposition is the status of the exchange */
    TevlValue sev = {}, number = {};
    sev.type = TEVL_DOUBLE;
    sev.name = const_cast<char *>("severity");
    sev.payload.d = 2;
    number.type = TEVL_DOUBLE;
    number.name = const_cast<char *>("status");
    number.payload.d = 2621492;
    TevlValue *fail[2] = {&sev, &number};
    request.clear();
    xucalwire::actionEncode(request, nullptr, "test.fail", 2, fail);
    send(1, request, request.size());
    send(3, std::string(reinterpret_cast<char *>(&status), 4), 4);
    // The closing message says 0, but the failed action decides the result: its number is turned
    // into a status by xucal_status_of.
    EXPECT_EQ(embedded->run(embedded, nullptr, 0, nullptr), xucal_status_of(2621492));
    // Destroyed while xucal and the server still exist, because its session depends on both. The
    // pointer is cleared for TearDown.
    embedded->destroy(embedded);
    embedded = nullptr;
    xuObjectDestroy(parallelCal);
    server.stop();
}

} // namespace
} // namespace tevltest
