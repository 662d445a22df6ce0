/*
 * client.cc - the debugger client of a context: what a console or a window
 * on the host uses to drive an engine in another context or process.
 *
 * The host opens the connection (request 39: listen, read the engine's init
 * line, follow it to the engine's port and give the session UUID back),
 * hands the connection's reader to its own event loop (request 32, event
 * 32), sends console lines (request 36) and learns what to show through
 * debug_event_hook. Every response read runs the view of its command: the
 * lines land in the console transcript and are reported one by one.
 *
 * One context's client is used by one host thread at a time; a recursive
 * lock keeps two threads (a reader loop and a console) from meeting inside
 * the record, and lets a hook call back into the client.
 */
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "debugger/cli.h"
#include "debugger/client.h"
#include "debugger/debugger.h"
#include "debugger/reply.h"
#include "gvutf.h"
#include "xuitcp.h"

namespace tevldbg {

namespace {

// Drives a remote engine over one TCP connection, turning host requests into protocol commands and
// the engine's replies into hook events and transcript text. tevl_debug_cli_command picks the
// action by request code, and a connection must exist before the reader record is handed out. The
// host's event loop then calls tevl_debug_client_reader, which reads one line, parses it and lets
// dispatch choose a view while the parse is still running. Transaction ids tie a command to the
// pending handler that runs after its reply. All this state sits in a Client that hangs on the
// context and is made on first need.
constexpr size_t kTranscript = 64000;
// readLine hands a line over once it holds 499999 bytes, even if no line end has come.
constexpr size_t kMessageRoom = 500000;
constexpr size_t kOutgoing = 2048;
constexpr size_t kLine = 1024;
constexpr size_t kFunctionName = 1023;
// Limits the wait for an incoming connection and, separately, the wait for each byte of a line.
constexpr int kWaitMs = 30000;
// These bits are OR-ed into the context's runMode, leaving its other bits alone; nothing in this
// code clears them again.
constexpr uint32_t kModeNoConnection = 0x40000;
constexpr uint32_t kModeQuit = 0x80000;

// A handler waiting for the reply to one transaction. userData is passed back untouched and is not
// freed here, even if the reply never comes.
struct Pending {
    int64_t transaction;
    void (*handler)(TevlContext *, void *);
    void *userData;
};

// Everything the client remembers between calls. Ids count up from 0, but readerRun takes 0 in
// lastTransaction as "none", so handlers are run from there for nonzero ids only. parseRecord
// points at the message being parsed and is NULL outside a parse. The reader record lives here
// because the host is given its address.
struct Client {
    std::recursive_mutex mu;
    std::string currentFunction; /* of the last source view */
    int64_t nextTransaction = 0;
    std::vector<Pending> pending; /* newest last */
    std::string transcript;
    DebugMessage *parseRecord = NULL;
    XUTcpSocket *conn = NULL;
    std::string sessionUuid;
    bool initDone = false;
    int64_t lastTransaction = 0;
    TevlDebugReaderRecord reader = {};
};

// NULL until some call has made the record; callers that must not create one use this instead of
// clientMake.
Client *clientOf(TevlContext *ctx) { return static_cast<Client *>(ctx->debugClient); }

Client *clientMake(TevlContext *ctx)
{
    // The nothrow new turns a failed allocation into NULL, which the entry points answer with a
    // status or 0.
    if (ctx->debugClient == NULL)
        ctx->debugClient = new (std::nothrow) Client();
    return clientOf(ctx);
}

// Without a hook events simply vanish. text often points into a temporary string, so a hook must
// copy whatever it wants to keep after it returns.
void report(TevlContext *ctx, DebugMessage *m, uint32_t event, const char *text, int kind)
{
    if (ctx->debug_event_hook != NULL)
        ctx->debug_event_hook(ctx, m, event, text, kind);
}

void note(TevlContext *ctx, const std::string &line)
{
    // The line is passed as an argument, not as the format, so percent signs in it are printed as
    // they are.
    xuJnlPrint(ctx->debugJournal, XU_SEV_NOTE, u"%hs", 0, line.c_str());
}

// Closes before destroying, then clears the caller's pointer, so a second call on the same
// variable does nothing.
void socketDrop(XUTcpSocket *&s)
{
    if (s != NULL) {
        s->tcpSockClose(s);
        s->generic.destroy(&s->generic);
        s = NULL;
    }
}

/* ------------------------------------------------------------ console */

void keepNewest(std::string &t, size_t n)
{
    if (t.size() > n)
        t.erase(0, t.size() - n);
}

/* The transcript keeps at most 64000 bytes of text: a long text pushes
 * older lines out in large steps, as a console would scroll. */
void transcriptAdd(Client &c, const char *text, size_t n, bool newline)
{
    std::string &t = c.transcript;
    // Three cases keep the text within bounds. Over 64000 bytes, the first 64000 replace
    // everything. Over 45000, the old text shrinks to what is left: 50000 new bytes leave room for
    // 14000 old ones. Otherwise an overflow trims the old text to 19000, so 60000 plus 5000
    // becomes 24000. As 19000 + 45000 is exactly 64000, the last case cannot overflow either.
    if (n > kTranscript) {
        t.clear();
        n = kTranscript;
    } else if (n > 45000) {
        keepNewest(t, kTranscript - n);
    } else if (t.size() + n > kTranscript) {
        keepNewest(t, 19000);
    }
    t.append(text, n);
    // An empty text still gets its line end and shows as a blank line; a text that begins with a
    // line end gets no further one.
    if (newline && (n == 0 || text[0] != '\n'))
        t += '\n';
}

// The transcript is updated first, then event 27 carries this text alone and event 28 the whole
// transcript. A hook reading the transcript during event 27 therefore already finds the new text
// in it.
void consoleWrite(TevlContext *ctx, Client &c, const std::string &text, DebugMessage *m, int kind)
{
    const size_t n = text.size() > kTranscript ? kTranscript : text.size();
    transcriptAdd(c, text.data(), n, true);
    report(ctx, m, 27, text.substr(0, n).c_str(), kind);
    report(ctx, m, 28, c.transcript.c_str(), 0);
}

/* A piece of a line: appended without a line end and without an event. */
void appendOnly(Client &c, const std::string &text)
{
    transcriptAdd(c, text.data(), text.size() > kTranscript ? kTranscript : text.size(), false);
}

/* printf into a line of at most 1024 bytes. */
template <class... A> std::string line(const char *format, A... args)
{
    // The arguments go straight to snprintf, so callers must pass c_str() and cast integers to the
    // type the format names. Longer results are cut to 1023 characters.
    char buf[kLine];
    snprintf(buf, sizeof buf, format, args...);
    return buf;
}

/* ------------------------------------------------------------ sending */

XUStatus clientSend(Client &c, const char *bytes, size_t n)
{
    if (c.conn == NULL)
        return XU_FAILED;
    size_t done = 0;
    while (done < n) {
        uint64_t w = n - done;
        uint32_t err = 0;
        const XUStatus st = c.conn->tcpSockWrite(c.conn, bytes + done, &w, 0, &err, NULL);
        if (st != XU_OK)
            return st;
        // A successful write of nothing counts as failure, since the loop would otherwise never
        // end.
        if (w == 0)
            return XU_FAILED;
        done += w;
    }
    return XU_OK;
}

/* Sends a protocol command (its terminating NUL included) under the next
 * transaction id, which is taken whether or not the send succeeds. */
int64_t sendCommand(Client &c, const std::string &command)
{
    std::string cmd = command;
    // At most 2047 bytes stay, so that the NUL sent with them still fits into the 2048 of
    // kOutgoing.
    if (cmd.size() >= kOutgoing)
        cmd.resize(kOutgoing - 1);
    const int64_t id = c.nextTransaction++;
    clientSend(c, cmd.c_str(), cmd.size() + 1);
    return id;
}

int64_t sendNamed(Client &c, const char *name, const char *options, const char *data)
{
    // Reads the next id without taking it, because the text must contain the number; sendCommand
    // then takes the same one. The lock held by the entry points keeps another thread from getting
    // in between.
    const int64_t id = c.nextTransaction;
    std::string cmd = std::string(name) + " -i " + std::to_string(id) +
                      (options != NULL ? options : "") + (data != NULL ? data : "");
    return sendCommand(c, cmd);
}

void pendingAdd(Client &c, int64_t transaction, void (*handler)(TevlContext *, void *), void *user)
{
    c.pending.push_back({transaction, handler, user});
}

// Searches from the newest entry back and runs at most one. An id that nobody waits for is
// ignored.
void pendingRun(TevlContext *ctx, Client &c, int64_t transaction)
{
    for (size_t i = c.pending.size(); i-- > 0;)
        if (c.pending[i].transaction == transaction) {
            // Copied and erased before the call, so the handler can add or run other entries
            // without upsetting this list or being run twice itself.
            const Pending p = c.pending[i];
            c.pending.erase(c.pending.begin() + static_cast<std::ptrdiff_t>(i));
            if (p.handler != NULL)
                p.handler(ctx, p.userData);
            return;
        }
}

void sourceArrived(TevlContext *ctx, void *) { report(ctx, NULL, 47, NULL, 0); }

/* ------------------------------------------------------------ views */

uint32_t showMessages(TevlContext *ctx, Client &c, DebugMessage &m)
{
    const DebugReply &r = *m.reply;
    const uint32_t status = static_cast<uint32_t>(r.status);
    const char *statusText = status != 0 ? tevl_error_text(ctx, static_cast<int32_t>(status)) : "";
    consoleWrite(ctx, c, statusText != NULL ? statusText : "", &m, 9);
    // errorIndex is the index of the last error, not a count: 1 shows entries 0 and 1, and a
    // negative value shows none. kErrors bounds the loop whatever the reply claims.
    for (int64_t i = 0; i <= r.errorIndex && i < DebugReply::kErrors; ++i) {
        const ReplyError &e = r.errors[i];
        if (e.code != 0)
            if (const char *t = tevl_error_text(ctx, static_cast<int32_t>(e.code)))
                consoleWrite(ctx, c, t, &m, 43);
        if (!e.message.empty())
            consoleWrite(ctx, c, e.message, &m, 43);
    }
    if (!r.message.empty())
        consoleWrite(ctx, c, r.message, &m, 0);
    if (!r.text.empty())
        consoleWrite(ctx, c, r.text, &m, 0);
    if (!r.featureValue.empty())
        consoleWrite(ctx, c, r.featureValue, &m, 7);
    return status;
}

void showTraceback(TevlContext *ctx, Client &c, DebugMessage &m)
{
    const DebugReply &r = *m.reply;
    if (!r.environments) {
        consoleWrite(ctx, c, "No traceback is available", &m, 12);
        return;
    }
    for (int64_t i = 0; i < r.environmentCount; ++i) {
        const ReplyEnvironment &e = (*r.environments)[static_cast<size_t>(i)];
        consoleWrite(ctx, c,
                     line("[%3ld] %s : %ld", static_cast<long>(e.level), e.function.c_str(),
                          static_cast<long>(e.lineno)),
                     &m, 12);
    }
}

void showValues(TevlContext *ctx, Client &c, DebugMessage &m, bool named)
{
    const DebugReply &r = *m.reply;
    for (int64_t i = 0; i < r.variableCount && i < DebugReply::kVariables; ++i) {
        const ReplyVariable &v = r.variables[i];
        // Name, equals sign and value form a single transcript line, as only consoleWrite adds the
        // line end. The hook gets each piece as its own event 27, and event 28 follows once the
        // value is there.
        if (named) {
            appendOnly(c, v.name);
            report(ctx, &m, 27, v.name.c_str(), 0);
            appendOnly(c, "=");
            report(ctx, &m, 27, "=", 0);
        }
        consoleWrite(ctx, c, v.value, &m, 0);
    }
}

// Source goes to the host through events and leaves the transcript alone: function in 23, current
// line in 24, numbered listing in 25, then 26 to close the group. A reply without source still
// sends all four, with an empty listing.
void showSource(TevlContext *ctx, Client &c, DebugMessage &m)
{
    const DebugReply &r = *m.reply;
    std::string listing;
    if (r.source) {
        const ReplySource &s = *r.source;
        for (int32_t i = 0; i < s.count && i < s.capacity; ++i) {
            char head[32];
            snprintf(head, sizeof head, "%4ld : ", static_cast<long>(s.numbers[i]));
            listing += head;
            listing += s.texts[i];
            listing += '\n';
        }
    }
    const std::string current = std::to_string(r.currentLine);
    // Remembered because request 37 sets its breakpoints in the function shown last.
    c.currentFunction = r.currentFunc.substr(0, kFunctionName);
    report(ctx, &m, 23, c.currentFunction.c_str(), 0);
    report(ctx, &m, 24, current.c_str(), 0);
    report(ctx, &m, 25, listing.c_str(), 0);
    report(ctx, &m, 26, NULL, 0);
}

void showBreaklist(TevlContext *ctx, Client &c, DebugMessage &m)
{
    const DebugReply &r = *m.reply;
    // Reported even if no breakpoints follow, so a host can clear its old list before the entries
    // come.
    report(ctx, &m, 46, NULL, 8);
    if (!r.breakpoints)
        return;
    for (int64_t i = 0; i < r.breakpointCount; ++i) {
        const ReplyBreakpoint &b = (*r.breakpoints)[static_cast<size_t>(i)];
        const std::string entry = line("[%3lld]  %s %lld hits: %lld",
                                       static_cast<long long>(b.breakId), b.function.c_str(),
                                       static_cast<long long>(b.lineno),
                                       static_cast<long long>(b.hits));
        // The entry is put together from pieces, with the expression only if there is one. The
        // line end is therefore added by hand below, and event 28 goes out once per breakpoint.
        appendOnly(c, entry);
        report(ctx, &m, 27, entry.c_str(), 8);
        if (!b.expression.empty()) {
            const std::string e = line("     expression: %s", b.expression.c_str());
            appendOnly(c, e);
            report(ctx, &m, 27, e.c_str(), 8);
        }
        appendOnly(c, "\n");
        report(ctx, &m, 27, "\n", 8);
        report(ctx, &m, 28, c.transcript.c_str(), 0);
    }
}

void showBreakSet(TevlContext *ctx, Client &c, DebugMessage &m)
{
    const DebugReply &r = *m.reply;
    if (!r.breakpoints)
        return;
    for (int64_t i = 0; i < r.breakpointCount; ++i) {
        const ReplyBreakpoint &b = (*r.breakpoints)[static_cast<size_t>(i)];
        // The same id, function and line fields as in the list, but written as complete texts, so
        // consoleWrite also sends event 28 for each breakpoint.
        consoleWrite(ctx, c,
                     line("Breakpoint set :  [%3lld] %s %lld\n", static_cast<long long>(b.breakId),
                          b.function.c_str(), static_cast<long long>(b.lineno)),
                     &m, 8);
    }
}

void showRoutines(TevlContext *ctx, Client &c, DebugMessage &m)
{
    const DebugReply &r = *m.reply;
    if (!r.functions)
        return;
    for (int64_t i = 0; i < r.functionCount; ++i)
        consoleWrite(ctx, c, (*r.functions)[static_cast<size_t>(i)], &m, 41);
}

/* Before a stop line: ask for the source around the stop, and report its
 * arrival (event 47) once its response has been read. */
void requestStopSource(TevlContext *ctx, Client &c, DebugMessage &m)
{
    const DebugReply &r = *m.reply;
    if (r.currentFunc.empty())
        return;
    const std::string options = line(" -f %s -n %d", r.currentFunc.c_str(),
                                     static_cast<int32_t>(r.currentLine));
    // This only sends the request. The reply comes through a later reader call, which shows the
    // source and then runs sourceArrived.
    const int64_t id = sendNamed(c, "source", options.c_str(), NULL);
    // Id 0 is not registered, because readerRun never looks for handlers under it.
    if (id != 0)
        pendingAdd(c, id, sourceArrived, NULL);
}

/* One response of a known command, shown when its object has closed. */
XUStatus dispatch(TevlContext *ctx, Client &c, DebugMessage &m)
{
    if (!m.reply)
        return XU_OK;
    // The code is reported before any text, so the host knows which kind of reply the following
    // events belong to.
    const uint32_t code = clientDispatchCode(m.reply->commandRow);
    report(ctx, &m, code, NULL, 0);
    // An engine-side error is not a parse error: its messages have been shown, and the parse
    // continues with XU_OK.
    if (showMessages(ctx, c, m) != 0)
        return XU_OK;
    const DebugReply &r = *m.reply;
    switch (code) {
    // Codes 2 and 19 are the stops, by step and by breakpoint. Both ask for the source first and
    // then write the stop line.
    case 2:
        requestStopSource(ctx, c, m);
        consoleWrite(ctx, c,
                     line("Debugger Stopped due to step :  %s Line %lld", r.currentFunc.c_str(),
                          static_cast<long long>(r.currentLine)),
                     &m, 2);
        break;
    case 3: showBreakSet(ctx, c, m); break;
    case 8: showBreaklist(ctx, c, m); break;
    case 12: showTraceback(ctx, c, m); break;
    case 13: showValues(ctx, c, m, false); break;
    case 15: case 42: showSource(ctx, c, m); break;
    case 17: case 40: showValues(ctx, c, m, true); break;
    case 19:
        requestStopSource(ctx, c, m);
        consoleWrite(ctx, c,
                     line("Debugger Stopped (breakpoint)  [%ld] %s Line %lld",
                          static_cast<long>(r.bpnum), r.currentFunc.c_str(),
                          static_cast<long long>(r.currentLine)),
                     &m, 3);
        break;
    case 41: showRoutines(ctx, c, m); break;
    default: break;
    }
    return XU_OK;
}

/* ------------------------------------------------------------ connection */

XUStatus wideHost(const char *host, std::u16string &out)
{
    // No host, or an empty one, means the local machine.
    if (host == NULL || host[0] == '\0')
        host = "127.0.0.1";
    XUChar buf[256];
    size_t read = 0, written = 0;
    const size_t n = strnlen(host, 1024);
    // The whole name must fit into the 256 units; a partial conversion is refused, so that a
    // shortened name is never used as an address.
    if (gvUtf8ToUtf16(reinterpret_cast<const uint8_t *>(host), n, buf, 256, &read, &written) !=
            XU_OK ||
        read != n)
        return XU_ARGERROR;
    out.assign(reinterpret_cast<const char16_t *>(buf), written);
    return XU_OK;
}

XUTcpSocket *socketMake(TevlContext *ctx, const char *name)
{
    // A context without a TCP binding gets no socket, which the callers treat like any other
    // failure to create one.
    if (ctx->tcpBinding == NULL)
        return NULL;
    const XUTcpSockCreateParms parms = {2, 1, 6, 1};
    uint32_t err = 0;
    return tcpSockCreate(ctx->tcpBinding, &parms, &err, NULL, name);
}

int socketFd(XUTcpSocket *s) { return s != NULL ? static_cast<int>(s->tcpSockReadyHandle(s, 0)) : -1; }

/* Waits until fd is readable: false on time-out or failure. */
bool readable(int fd, int ms)
{
    pollfd p = {fd, POLLIN, 0};
    for (;;) {
        // An interrupted wait starts over with the full time. A hang-up or socket error also makes
        // poll return a positive count, and the read that follows then reports it.
        const int n = poll(&p, 1, ms);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

void connectionDrop(Client &c)
{
    socketDrop(c.conn);
    // The host may still hold the reader record, so its handle must not go on naming a closed
    // socket.
    c.reader.handle = -1;
}

void connectionSet(Client &c, XUTcpSocket *s)
{
    // The old connection is closed only if it is a different socket. From here on the client owns
    // s, and the handle in the reader record follows the new one.
    if (c.conn != s)
        socketDrop(c.conn);
    c.conn = s;
    c.reader.handle = socketFd(s);
}

XUTcpSocket *clientConnect(TevlContext *ctx, Client &c, const char *host, uint32_t port)
{
    std::u16string h;
    if (wideHost(host, h) != XU_OK)
        return NULL;
    XUTcpSocket *s = socketMake(ctx, "tarvel");
    if (s == NULL)
        return NULL;
    uint32_t err = 0;
    // The old connection stays in use until the new one is up, so a failed attempt changes
    // nothing.
    if (s->tcpSockConnect(s, reinterpret_cast<const XUChar *>(h.data()), h.size(), NULL, 0, 0,
                          port, &err) != XU_OK) {
        socketDrop(s);
        return NULL;
    }
    connectionSet(c, s);
    return s;
}

/* Listens on host and port and takes one connection; the listener closes
 * after it, so nothing else can come in the same way. */
XUTcpSocket *clientListen(TevlContext *ctx, Client &c, const char *host, uint32_t port,
                          XUStatus &why)
{
    // Preset because a bad host name, a missing socket and a failed bind all answer with the same
    // status.
    why = TEVL_DBGC_BIND;
    std::u16string h;
    XUTcpSocket *l = wideHost(host, h) == XU_OK ? socketMake(ctx, "tarvel") : NULL;
    uint32_t err = 0;
    if (l == NULL || l->tcpSockBind(l, reinterpret_cast<const XUChar *>(h.data()), h.size(), NULL,
                                    0, 0, port, 0, &err) != XU_OK) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_DBGC_BIND, static_cast<long long>(err));
        socketDrop(l);
        return NULL;
    }
    if (l->tcpSockListen(l, 5, &err) != XU_OK) {
        why = TEVL_DBGC_LISTEN;
        tevl_post(ctx, XU_SEV_ERROR, TEVL_DBGC_LISTEN, static_cast<long long>(err));
        socketDrop(l);
        return NULL;
    }
    if (port == 0) {
        char u[37];
        if (uuidMake(u))
            c.sessionUuid = u;
    }
    /* The port the system chose is the host's to hand to the engine. */
    uint16_t bound = 0;
    // Must come before the wait below, as the engine can connect only after the host has learned
    // the port from event 33.
    if (l->tcpSockGetLocalPort(l, &bound, &err) == XU_OK)
        report(ctx, NULL, 33, std::to_string(bound).c_str(), 0);
    // Accept is called only when a connection is waiting, which limits the whole step to 30
    // seconds. The listener is dropped whether or not one came.
    XUTcpSocket *s = readable(socketFd(l), kWaitMs) ? l->tcpSockAccept(l, 0, &err, 0) : NULL;
    socketDrop(l);
    if (s == NULL) {
        why = TEVL_DBGC_ACCEPT;
        tevl_post(ctx, XU_SEV_ERROR, TEVL_DBGC_ACCEPT, static_cast<long long>(err));
        return NULL;
    }
    connectionSet(c, s);
    return s;
}

/* Reads one line of the client connection, a byte at a time so that the
 * socket stays readable exactly while a line waits. A backslash carries
 * the next byte into the line. False when the connection failed: the line
 * then reads "quit". */
bool readLine(Client &c, std::string &out)
{
    out.clear();
    bool escaped = false;
    while (out.size() < kMessageRoom - 1) {
        char b = 0;
        uint64_t n = 1;
        uint32_t err = 0;
        // The socket is asked afresh for every byte, so a line that stalls halfway fails after 30
        // seconds like one that never starts.
        if (c.conn == NULL || !readable(socketFd(c.conn), kWaitMs) ||
            c.conn->tcpSockRead(c.conn, &b, &n, 0, &err, NULL) != XU_OK || n == 0) {
            out = "quit";
            return false;
        }
        // The backslash itself is dropped. The bytes a, backslash, line end, b become a line with
        // a line end in the middle, and two backslashes become one.
        if (escaped) {
            escaped = false;
        } else if (b == '\\') {
            escaped = true;
        } else if (b == '\n' || b == '\0') {
            return true;
        }
        out += b;
    }
    return true;
}

/* After the init line: connect to the engine's port on the address the
 * engine came from; the new connection replaces the first. */
XUStatus follow(TevlContext *ctx, Client &c, const DebugInit &init)
{
    if (c.conn == NULL)
        return XU_FAILED;
    XUTcpAddress addr;
    uint16_t peerPort = 0;
    uint32_t err = 0;
    // The address comes from the connection the engine opened and only the port from its init
    // line, so the engine need not know its own outside address.
    XUStatus st = c.conn->tcpSockGetPeer(c.conn, &addr, &peerPort, &err);
    if (st != XU_OK)
        return st;
    // Checked before the cast, which would turn a negative port into a large positive one.
    if (init.port <= 0 || init.port > 65535)
        return XU_ARGERROR;
    XUTcpSocket *s = socketMake(ctx, "tevl");
    if (s == NULL)
        return XU_NOMEM;
    st = s->tcpSockConnect(s, NULL, 0, &addr, 0, 0, static_cast<uint32_t>(init.port), &err);
    if (st != XU_OK) {
        socketDrop(s);
        return st;
    }
    note(ctx, "Connection;  " + std::to_string(init.port));
    // Replaces and closes the first connection only after the second is up. What acceptEngine
    // sends and reads afterwards goes over the new one.
    connectionSet(c, s);
    return XU_OK;
}

XUStatus parseMessage(TevlContext *ctx, Client &c, const char *text, size_t length)
{
    // The message lives on the stack. The callbacks capture by reference, which works because they
    // run inside parseReply and the message does not leave this call.
    DebugMessage m;
    m.onCommand = [ctx, &c](DebugMessage &msg) { return dispatch(ctx, c, msg); };
    m.onInit = [ctx, &c](DebugMessage &msg) {
        const XUStatus st = follow(ctx, c, *msg.init);
        c.initDone = st == XU_OK;
        // The UUID is kept even if following failed; acceptEngine therefore tests initDone as
        // well.
        c.sessionUuid = msg.init->uuid;
        return st;
    };
    // A hook may start another parse from within this one. The outer record is put back
    // afterwards, so the rest of the outer parse finds its own message again.
    DebugMessage *const outer = c.parseRecord;
    c.parseRecord = &m;
    const XUStatus st = parseReply(text, length, m);
    c.parseRecord = outer;
    // Replies without a transaction leave the last seen id as it is.
    if (m.reply && m.reply->transactionSeen)
        c.lastTransaction = m.reply->transaction;
    if (!m.diagnostics.empty())
        note(ctx, m.diagnostics);
    return st;
}

/* Listen, read the init line and follow it, give the UUID back, and
 * expect "ok". Each failure is its own status; the connection is dropped. */
XUStatus acceptEngine(TevlContext *ctx, Client &c, const char *host, uint32_t port)
{
    XUStatus why = XU_OK;
    if (clientListen(ctx, c, host, port, why) == NULL)
        return why;
    // Cleared after listening, since clientListen may have stored a UUID itself; what counts from
    // here on must come from the engine's init line.
    c.initDone = false;
    c.sessionUuid.clear();
    std::string text;
    XUStatus st = XU_OK;
    if (!readLine(c, text)) {
        st = TEVL_DBGC_NO_INIT;
    } else if (parseMessage(ctx, c, text.data(), text.size()) != XU_OK) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_DBGC_PARSE);
        st = TEVL_DBGC_PARSE;
    } else if (!c.initDone || c.sessionUuid.empty()) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_DBGC_PARSE);
        st = TEVL_DBGC_INIT;
    } else {
        // The engine gets back the UUID it announced, with a line end, and must answer with
        // exactly the two bytes "ok".
        const std::string uuid = c.sessionUuid + "\n";
        if (clientSend(c, uuid.data(), uuid.size()) != XU_OK || !readLine(c, text)) {
            st = TEVL_DBGC_AUTH_LOST;
        } else if (text.size() != 2 || text.compare(0, 2, "ok") != 0) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_DBGC_PARSE);
            st = TEVL_DBGC_REFUSED;
        }
    }
    // One exit for all failures past the accept, whichever of the two connections is current by
    // then.
    if (st != XU_OK)
        connectionDrop(c);
    return st;
}

// Handles one line per call. Reading stops right after the line end, so a further line keeps the
// socket readable and the event loop calls again.
void readerRun(TevlContext *ctx, Client &c)
{
    if (c.conn == NULL) {
        ctx->runMode |= kModeNoConnection;
        return;
    }
    std::string text;
    if (!readLine(c, text)) {
        /* The engine is gone: nothing more will come from this connection. */
        connectionDrop(c);
        ctx->runMode |= kModeNoConnection;
        return;
    }
    // A line that does not parse is reported, but the connection stays open for the next one.
    if (parseMessage(ctx, c, text.data(), text.size()) != XU_OK)
        tevl_post(ctx, XU_SEV_ERROR, TEVL_DBGC_PARSE);
    // Comes after the parse, so the views have already shown the reply when the handler runs;
    // event 47 thus follows the source it announces.
    if (c.lastTransaction != 0)
        pendingRun(ctx, c, c.lastTransaction);
}

// A status with its top bit set comes out negative, so 0x80000001 becomes -2147483647 and stands
// apart from transaction ids, which count up from 0.
int64_t signExtended(XUStatus st) { return static_cast<int64_t>(static_cast<int32_t>(st)); }

/* A text with its byte length; 0 means up to its NUL. */
std::string textOf(const char *text, uint32_t length)
{
    if (text == NULL)
        return std::string();
    // A given length is only an upper bound; a NUL before it ends the text.
    return std::string(text, length != 0 ? strnlen(text, length) : strlen(text));
}

// The meaning of length and of the result depends on the code. Requests 30, 31 and 39 take the
// host in text and the port in length, 27 and 36 take a text with its length, and 36 returns the
// transaction id it used.
int64_t command(TevlContext *ctx, Client &c, uint32_t code, const char *text, uint32_t length)
{
    switch (code) {
    case 27:
        consoleWrite(ctx, c, text != NULL ? std::string(text, strnlen(text, length)) : std::string(),
                     NULL, 0);
        return 0;
    case 30:
        return clientConnect(ctx, c, text, length) != NULL ? 0 : signExtended(XU_FAILED);
    case 31: {
        XUStatus why;
        // The exact reason is not returned here: clientListen has already posted it, and the host
        // just gets 1.
        return clientListen(ctx, c, text, length, why) != NULL ? 0 : 1;
    }
    case 32:
        if (c.conn != NULL) {
            // Filled only while connected. The record is passed as a raw pointer in the text
            // argument and stays valid until the client is released.
            c.reader.handle = socketFd(c.conn);
            c.reader.reader = tevl_debug_client_reader;
            c.reader.ctx = ctx;
            report(ctx, NULL, 32, reinterpret_cast<const char *>(&c.reader), 0);
        }
        return 0;
    case 36: {
        CliOutcome out;
        // The id is only read here and gets written into the command; sendCommand then takes the
        // same one.
        cliLine(textOf(text, length), c.nextTransaction, out);
        // Help text, kind 44, is reported with the message being parsed, if any, for the case that
        // the line comes from a hook in the middle of a reply.
        for (const CliOutcome::Console &l : out.console)
            consoleWrite(ctx, c, l.text, l.kind == 44 ? c.parseRecord : NULL, l.kind);
        if (out.quit)
            ctx->runMode |= kModeQuit;
        // 0 means nothing was sent, but it is also the id of the very first command.
        return out.send ? sendCommand(c, out.command) : 0;
    }
    case 37: {
        std::string cmd;
        // The line number comes from the text, the function from the last source view. A text
        // without a number sends nothing, and the host gets 0 either way.
        if (cliLineBreak(c.currentFunction, textOf(text, length), c.nextTransaction, cmd))
            sendCommand(c, cmd);
        return 0;
    }
    case 39:
        return signExtended(acceptEngine(ctx, c, text, length));
    default:
        return 0;
    }
}

} // namespace

} // namespace tevldbg

using tevldbg::Client;

// Feeds a reply to the same parser and views without a socket. Pending handlers are not run from
// here; tevl_debug_pending_run does that.
XUStatus Tevl_parse_json(TevlContext *ctx, const char *text)
{
    try {
        Client *c = tevldbg::clientMake(ctx);
        if (c == NULL)
            return XU_NOMEM;
        std::lock_guard<std::recursive_mutex> lk(c->mu);
        return tevldbg::parseMessage(ctx, *c, text != NULL ? text : "",
                                     text != NULL ? strlen(text) : 0);
    } catch (...) {
        return XU_NOMEM;
    }
}

int64_t tevl_debug_cli_command(TevlContext *ctx, uint32_t code, const char *text, uint32_t length)
{
    try {
        Client *c = tevldbg::clientMake(ctx);
        if (c == NULL)
            return tevldbg::signExtended(XU_NOMEM);
        std::lock_guard<std::recursive_mutex> lk(c->mu);
        return tevldbg::command(ctx, *c, code, text, length);
    } catch (...) {
        return tevldbg::signExtended(XU_NOMEM);
    }
}

void tevl_debug_client_reader(TevlDebugReaderRecord *record)
{
    if (record == NULL || record->ctx == NULL)
        return;
    TevlContext *ctx = record->ctx;
    // Does not create a client: without one there is no connection to read from.
    Client *c = tevldbg::clientOf(ctx);
    if (c == NULL)
        return;
    try {
        std::lock_guard<std::recursive_mutex> lk(c->mu);
        tevldbg::readerRun(ctx, *c);
    } catch (...) {
        // The callback returns nothing, so a failure is left in the context's lastStatus.
        ctx->lastStatus = XU_NOMEM;
    }
}

// Takes no lock, as the mutex is part of the record being deleted. The caller must make sure that
// no thread is inside the client and that the event loop has let go of the reader record. Pending
// handlers are dropped without being run.
void tevl_debug_client_release(TevlContext *ctx)
{
    Client *c = tevldbg::clientOf(ctx);
    if (c == NULL)
        return;
    tevldbg::socketDrop(c->conn);
    ctx->debugClient = NULL;
    delete c;
}

bool tevl_debug_cli_translate(TevlContext *, const std::string &text, std::string &command)
{
    try {
        tevldbg::CliOutcome out;
        // Pure translation: it uses id 0, needs no client or connection, and ignores console lines
        // and the quit flag. False therefore covers help and wait as well as lines that cannot be
        // understood.
        tevldbg::cliLine(text, 0, out);
        if (!out.send)
            return false;
        command = out.command;
        return true;
    } catch (...) {
        return false;
    }
}

int64_t tevl_debug_send_command(TevlContext *ctx, const char *name, const char *options,
                                const char *data)
{
    try {
        Client *c = tevldbg::clientMake(ctx);
        if (c == NULL)
            return 0;
        std::lock_guard<std::recursive_mutex> lk(c->mu);
        // Answers the id to register with tevl_debug_pending_add. An id comes back even if the
        // send itself failed.
        return tevldbg::sendNamed(*c, name, options, data);
    } catch (...) {
        return 0;
    }
}

// Creates the client if need be, so a handler can be registered before anything else has happened.
// Ids are not checked for duplicates; the newest entry runs first.
XUStatus tevl_debug_pending_add(TevlContext *ctx, int64_t transaction,
                                void (*handler)(TevlContext *, void *), void *userData)
{
    try {
        Client *c = tevldbg::clientMake(ctx);
        if (c == NULL)
            return XU_NOMEM;
        std::lock_guard<std::recursive_mutex> lk(c->mu);
        tevldbg::pendingAdd(*c, transaction, handler, userData);
        return XU_OK;
    } catch (...) {
        return XU_NOMEM;
    }
}

// XU_OK does not mean that a handler ran: a context without a client and an id nobody waits for
// give it too.
XUStatus tevl_debug_pending_run(TevlContext *ctx, int64_t transaction)
{
    Client *c = tevldbg::clientOf(ctx);
    if (c == NULL)
        return XU_OK;
    try {
        std::lock_guard<std::recursive_mutex> lk(c->mu);
        tevldbg::pendingRun(ctx, *c, transaction);
    } catch (...) {
        return XU_NOMEM;
    }
    return XU_OK;
}

std::string tevl_debug_transcript(TevlContext *ctx)
{
    Client *c = tevldbg::clientOf(ctx);
    if (c == NULL)
        return std::string();
    // The copy is made while the lock is held, so the caller gets a text that later output cannot
    // change.
    std::lock_guard<std::recursive_mutex> lk(c->mu);
    return c->transcript;
}
