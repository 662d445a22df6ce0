/*
 * fuzz_action_response - arbitrary bytes as the messages an action server
 * sends back: a sequence of wire messages (24-byte header, payload) that a
 * connection in memory hands to the interpreter's response reader while a
 * program runs two actions.
 *
 * The reader must merge, print and store whatever decodes, end the action
 * at its final response or at the first message it cannot read, and never
 * let the second action read a message of the first: when the second goes
 * out, either every earlier action got its final response or the
 * connection was closed.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_tevl.h"
#include "sessions/sessions.h"
#include "xucal_wire.h"

namespace {

using fuzztevl::check;
using namespace xucalwire;

struct Message {
    Header h;
    std::string payload;
};

struct FakeConn {
    TevlConnection pub;
    std::vector<Message> messages;
    size_t next = 0;
    int sends = 0;
    int finals = 0;
    bool closed = false;
};

FakeConn *of(TevlConnection *c) { return reinterpret_cast<FakeConn *>(c); }

XUStatus sendAction(TevlConnection *c, TevlRequest *)
{
    FakeConn *f = of(c);
    if (f->closed)
        return XU_FAILED;
    check(f->finals == f->sends);
    ++f->sends;
    return XU_OK;
}

XUStatus nextMessage(TevlConnection *c, XUPoolh pool, TevlServerMessage *out)
{
    FakeConn *f = of(c);
    if (f->closed || f->next == f->messages.size()) {
        f->closed = true;
        return XU_FAILED;
    }
    const Message &m = f->messages[f->next++];
    void *data = pool->memAlloc(pool, m.payload.size() + 1, 0);
    if (data == nullptr)
        return XU_NOMEM;
    memcpy(data, m.payload.data(), m.payload.size());
    out->data = data;
    out->length = m.payload.size();
    out->kind = m.h.kind;
    out->subKind = m.h.subKind;
    out->flags = (out->flags & 4) | m.h.flags;
    if ((m.h.kind == KindResponse || m.h.kind == 0) && !m.payload.empty() && m.payload[0] != 0)
        ++f->finals;
    return XU_OK;
}

XUStatus readResponse(TevlConnection *c, XUPoolh pool, XUPoolh, const void *data, uint64_t length,
                      TevlServerResponse **out)
{
    Allocator a{poolAlloc, pool};
    auto *resp = static_cast<TevlServerResponse *>(poolAlloc(pool, sizeof(TevlServerResponse)));
    if (resp == nullptr)
        return XU_NOMEM;
    Reader r{static_cast<const unsigned char *>(data), static_cast<size_t>(length)};
    if (!responseDecode(r, a, resp)) {
        /* as the real connection does: its place in the stream is lost */
        of(c)->closed = true;
        return XU_BADINPUT;
    }
    *out = resp;
    return XU_OK;
}

int state(TevlConnection *c) { return of(c)->closed ? 0 : 1; }

XUStatus cancel(TevlConnection *, XUJnlh) { return XU_OK; }

XUStatus closeConn(TevlConnection *c)
{
    of(c)->closed = true;
    return XU_OK;
}

FakeConn *active = nullptr;

XUStatus provide(TevlContext *, char *name, void **connection)
{
    if (name[0] == 0)
        strcpy(name, "s1");
    *connection = &active->pub;
    return XU_OK;
}

TevlConnectionOps makeOps()
{
    TevlConnectionOps ops = {};
    ops.conn_send_action = sendAction;
    ops.conn_send_async = [](TevlConnection *c, TevlRequest *r, uint32_t, uint32_t) { return sendAction(c, r); };
    ops.conn_next_message = nextMessage;
    ops.conn_read_response = readResponse;
    ops.conn_state = state;
    ops.conn_cancel = cancel;
    ops.conn_close = closeConn;
    return ops;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzztevl::defaultFlags(argc, argv);
    fuzztevl::Interpreter::get();
    /* a busy answer is sent again at once, and only once */
    const int64_t once = 1;
    check(xuKernel->xuOptionSet(xuKernel, u"tevl.busyRetries", 16, XU_OPT_SCOPE_PROCESS, XU_OPT_INT, &once,
                                sizeof once, 0, 0) == XU_OK);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const TevlConnectionOps ops = makeOps();
    FakeConn conn;
    conn.pub.ops = &ops;
    conn.pub.cellSize = sizeof(TevlValue);
    /* the bytes as messages; what is left after the last whole one is lost */
    for (size_t at = 0; size - at >= kHeaderSize;) {
        Message m;
        /* the connection ends at a header it cannot read */
        if (!headerDecode(data + at, m.h))
            break;
        at += kHeaderSize;
        const size_t n = m.h.length < size - at ? static_cast<size_t>(m.h.length) : size - at;
        m.payload.assign(reinterpret_cast<const char *>(data + at), n);
        at += n;
        conn.messages.push_back(std::move(m));
    }
    active = &conn;
    auto &interp = fuzztevl::Interpreter::get();
    TevlContext *ctx = interp.context();
    fuzztevl::confine(ctx);
    ctx->tevl_set_session_provider(ctx, provide);
    static const char kProgram[] = "test.echo result=r x=1; print r; test.echo job=j y=2; print j;";
    fuzztevl::runBounded(ctx, kProgram);
    check(conn.next <= conn.messages.size());
    interp.finish(ctx);
    active = nullptr;
    return 0;
}
