/*
 * reply.cc - the client's reader of the engine's message lines. A line is
 * cut into tokens (quoted texts, bare words and numbers, and the
 * punctuation { } [ ] , :) and walked with a table of known keys; each key
 * belongs under one parent object and stores its value in the record that
 * object made. Nothing here touches a context, so the fuzz target drives it
 * as the client does.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "debugger/debugger.h"
#include "debugger/reply.h"
#include "compiler/compiler.h"
#include "output/output.h"

namespace tevldbg {

namespace {

// J_SCALAR covers quoted texts, bare words and numbers alike; whether one is a number is decided
// later by the handler that stores it. J_NONE means the text has run out.
enum TokKind { J_NONE, J_OPEN, J_CLOSE, J_AOPEN, J_ACLOSE, J_COMMA, J_COLON, J_SCALAR };

struct JTok {
    TokKind kind = J_NONE;
    std::string text;
};

// Walks the caller's buffer without copying it, so the text must outlive the lexer. At the end, or
// at a NUL between tokens, it stays where it is and answers J_NONE again on further calls, which
// lets nested readers each notice the end for themselves.
class JLexer {
public:
    JLexer(const char *p, size_t n) : p_(p), end_(p + n) {}
    JTok next()
    {
        JTok t;
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n'))
            ++p_;
        if (p_ >= end_ || *p_ == '\0')
            return t;
        const char c = *p_;
        switch (c) {
        case '{': ++p_; t.kind = J_OPEN; return t;
        case '}': ++p_; t.kind = J_CLOSE; return t;
        case '[': ++p_; t.kind = J_AOPEN; return t;
        case ']': ++p_; t.kind = J_ACLOSE; return t;
        case ',': ++p_; t.kind = J_COMMA; return t;
        case ':': ++p_; t.kind = J_COLON; return t;
        default: break;
        }
        t.kind = J_SCALAR;
        if (c == '"' || c == '\'') {
            ++p_;
            // Text ends at the same kind of quote that opened it, so the other kind may stand
            // inside unescaped. Without a closing quote the rest of the buffer becomes the token.
            while (p_ < end_ && *p_ != c) {
                if (*p_ == '\\' && p_ + 1 < end_) {
                    ++p_;
                    unescape(t.text);
                    continue;
                }
                t.text += *p_++;
            }
            if (p_ < end_)
                ++p_;
            return t;
        }
        // The first character is neither blank, punctuation, quote nor NUL, since those were dealt
        // with above, so a bare word takes at least one character and the lexer moves forward.
        while (p_ < end_ && !strchr(" \t\r\n{}[],:\"'", *p_) && *p_ != '\0')
            t.text += *p_++;
        return t;
    }

private:
    static int hexValue(char h)
    {
        if (h >= '0' && h <= '9')
            return h - '0';
        if (h >= 'a' && h <= 'f')
            return h - 'a' + 10;
        if (h >= 'A' && h <= 'F')
            return h - 'A' + 10;
        return -1;
    }
    /* p_ is on the character after a backslash. */
    void unescape(std::string &out)
    {
        // Reading without a bounds test is in order because next() steps past the backslash after
        // checking that one more character follows.
        const char e = *p_++;
        switch (e) {
        case 'n': out += '\n'; return;
        case 'r': out += '\r'; return;
        case 't': out += '\t'; return;
        case 'u': {
            unsigned v = 0;
            int i = 0;
            for (; i < 4 && p_ < end_ && hexValue(*p_) >= 0; ++i)
                v = v * 16 + static_cast<unsigned>(hexValue(*p_++));
            if (i == 4 && v < 0x80) {
                out += static_cast<char>(v);
            } else if (i == 4 && v < 0x800) {
                out += static_cast<char>(0xc0 | (v >> 6));
                out += static_cast<char>(0x80 | (v & 0x3f));
            } else if (i == 4) {
                out += static_cast<char>(0xe0 | (v >> 12));
                out += static_cast<char>(0x80 | ((v >> 6) & 0x3f));
                out += static_cast<char>(0x80 | (v & 0x3f));
            }
            return;
        }
        default: out += e; return;
        }
    }
    const char *p_, *end_;
};

struct Reader;
using KeyHandler = XUStatus (*)(Reader &);

// These numbers name the object being read. ROOT is the outermost brace pushed by parseReply, and
// ANY as a key's parent switches the check of the enclosing object off.
enum : uint32_t { ANY = 31, ROOT = 88, INIT = 25, RESPONSE = 35, STREAM = 40, ERROR = 15,
                  VARIABLES = 51, JSON = 54, SOURCECODE = 47 };

// parent is the state in which the key is allowed; id becomes the state of an object that opens as
// the key's value, and so is what the keys inside that object are checked against.
struct KeyRow {
    const char *key;
    KeyHandler handler;
    uint32_t id, parent;
};

// Tells runCallback which record to advance after an array element has been read.
enum Callback { CB_NONE, CB_SCOPES, CB_VARIABLES, CB_ENVIRONMENTS, CB_BREAKPOINTS, CB_SOURCE,
                CB_FUNCTIONS };

/* Objects and arrays nest at most this deep; a deeper message is refused. */
constexpr int kMaxDepth = 99;

// One open object. runsCommand is set by hCommand, so that member() calls onCommand at this
// object's closing brace, when its other members have been read too.
struct StateEntry {
    uint32_t id;
    bool runsCommand;
};

// State of one parse. value and hasValue hold the latest scalar and are overwritten by the next
// read, so a handler must use them straight after readValue. states follows the open objects, and
// callbacks the arrays whose elements are being counted.
struct Reader {
    Reader(const char *p, size_t n, DebugMessage &m) : lx(p, n), msg(m) {}
    JLexer lx;
    DebugMessage &msg;
    uint32_t keyId = 0;
    std::vector<StateEntry> states;
    std::vector<Callback> callbacks;
    std::string value;
    bool hasValue = false;
    int depth = 0;

    void say(const std::string &line) { msg.diagnostics += line; }
    uint32_t top() const { return states.empty() ? 0 : states.back().id; }
    // At most one comma is skipped, and its absence is not noticed. A second comma reaches the
    // caller as a token, which valueRead refuses.
    JTok nextSkippingComma()
    {
        JTok t = lx.next();
        if (t.kind == J_COMMA)
            t = lx.next();
        return t;
    }
    XUStatus member();
    XUStatus valueRead();
    void runCallback();
    /* A handler's value: 0 with hasValue, or "no value" (hasValue false). */
    XUStatus readValue(Callback cb = CB_NONE)
    {
        // The callback is in force just for this value and is taken off again on failure too, so
        // pushes and pops stay paired.
        if (cb != CB_NONE)
            callbacks.push_back(cb);
        XUStatus st = valueRead();
        if (cb != CB_NONE)
            callbacks.pop_back();
        // A missing value is no error at this level: the handler sees XU_OK with hasValue false
        // and decides. If the text has run out, the next member() call meets the end again and
        // reports it.
        if (st == TEVL_JSON_NO_TOKENS || st == TEVL_JSON_ARRAY_CLOSED)
            st = XU_OK;
        return st;
    }
};

// Without a value the result is 0, so a handler that must tell a missing number from a real zero
// has to test hasValue itself.
int64_t number(Reader &r) { return r.hasValue ? jsonNumber(r.value) : 0; }

/* The entry at a record's count, or NULL when the record is full. */
template <class T> T *atCount(std::vector<T> *v, int64_t count)
{
    // The count doubles as the index of the record now being filled. Handlers write to that entry,
    // and runCallback raises the count once the array element is complete.
    return v != NULL && count >= 0 && count < static_cast<int64_t>(v->size()) ? &(*v)[count] : NULL;
}
ReplyBreakpoint *currentBreak(Reader &r)
{
    return r.msg.reply ? atCount(r.msg.reply->breakpoints.get(), r.msg.reply->breakpointCount) : NULL;
}
ReplyEnvironment *currentEnv(Reader &r)
{
    return r.msg.reply ? atCount(r.msg.reply->environments.get(), r.msg.reply->environmentCount)
                       : NULL;
}
// The variables are a fixed array inside the reply, so there is no list to test for. Past
// kVariables the result is NULL and the handlers drop what they read.
ReplyVariable *currentVar(Reader &r)
{
    DebugReply *rp = r.msg.reply.get();
    return rp != NULL && rp->variableCount < DebugReply::kVariables ? &rp->variables[rp->variableCount]
                                                                    : NULL;
}

// Called after each array element that was read without error. Scopes and functions are scalars,
// stored here from value; for the other lists the handlers have already filled the entry, and
// raising the count finishes it.
void Reader::runCallback()
{
    if (callbacks.empty())
        return;
    DebugReply *rp = msg.reply.get();
    switch (callbacks.back()) {
    case CB_SCOPES:
        // The limit of ten drops further names without failing the parse. An element that is
        // itself an object or array leaves hasValue false and is not stored.
        if (msg.init && top() == INIT && msg.init->scopeCount < 10 && hasValue)
            msg.init->scopes[msg.init->scopeCount++] = value;
        break;
    case CB_VARIABLES:
        if (rp && rp->variableCount < DebugReply::kVariables)
            ++rp->variableCount;
        break;
    case CB_ENVIRONMENTS:
        if (rp && rp->environments && rp->environmentCount < DebugReply::kEnvironments)
            ++rp->environmentCount;
        break;
    case CB_BREAKPOINTS:
        if (rp && rp->breakpoints && rp->breakpointCount < DebugReply::kBreakpoints)
            ++rp->breakpointCount;
        break;
    case CB_SOURCE:
        if (rp && rp->source && rp->source->count < rp->source->capacity)
            ++rp->source->count;
        break;
    case CB_FUNCTIONS:
        if (rp && rp->functions && rp->functionCount < DebugReply::kFunctions && hasValue)
            (*rp->functions)[rp->functionCount++] = value;
        break;
    case CB_NONE: break;
    }
}

// Reads a scalar into value, or walks a whole array or object by way of member() and its handlers.
// TEVL_JSON_ARRAY_CLOSED is how the array loop learns of its end; TEVL_JSON_NO_TOKENS means that
// the text ran out.
XUStatus Reader::valueRead()
{
    value.clear();
    hasValue = false;
    JTok t = nextSkippingComma();
    if (t.kind == J_NONE)
        return TEVL_JSON_NO_TOKENS;
    if (t.kind == J_ACLOSE)
        return TEVL_JSON_ARRAY_CLOSED;
    if (t.kind == J_AOPEN || t.kind == J_OPEN) {
        // Each level takes further calls of valueRead, member and a handler on the stack, so this
        // test bounds the recursion that a message can cause.
        if (depth >= kMaxDepth) {
            say("Tevl_parse_json: nested too deeply\n");
            return TEVL_JSON_BAD;
        }
        ++depth;
        XUStatus st;
        if (t.kind == J_AOPEN) {
            for (;;) {
                st = valueRead();
                if (st == XU_OK) {
                    runCallback();
                    continue;
                }
                if (st == TEVL_JSON_ARRAY_CLOSED)
                    st = XU_OK;
                break;
            }
        } else {
            // keyId still holds the id of the key whose value this object is, and that id becomes
            // the state for its members. An object in an array gets the id of the array's key.
            states.push_back({keyId, false});
            do
                st = member();
            while (st == XU_OK);
            if (st == TEVL_JSON_OBJECT_CLOSED)
                st = XU_OK;
        }
        --depth;
        // The last scalar inside the container must not pass for the container's own value, so
        // handlers find hasValue false after an object or array.
        value.clear();
        hasValue = false;
        return st;
    }
    if (t.kind == J_CLOSE) /* a close where a value belongs: no value */
        return TEVL_JSON_ARRAY_CLOSED;
    if (t.kind == J_COLON || t.kind == J_COMMA)
        return TEVL_JSON_BAD;
    value = std::move(t.text);
    hasValue = true;
    return XU_OK;
}

// Notes the message and returns TEVL_JSON_BAD, which passes up through the handlers and ends the
// whole parse, not just the current key.
XUStatus noValue(Reader &r, const char *line)
{
    r.say(line);
    return TEVL_JSON_BAD;
}

/* ------------------------------------------------------------ handlers */

XUStatus hInit(Reader &r)
{
    // The record has to exist before readValue runs, because the handlers of the inner keys store
    // into it and skip a record that is not there.
    if (!r.msg.init)
        r.msg.init.reset(new (std::nothrow) DebugInit());
    if (!r.msg.init)
        return XU_NOMEM;
    XUStatus st = r.readValue();
    // Runs after the whole init object has been read, so the order of its members does not matter.
    // Without a non-zero port and a uuid the callback is left out; its result becomes that of the
    // key.
    if (st == XU_OK && r.msg.onInit && r.msg.init->port != 0 && !r.msg.init->uuid.empty())
        st = r.msg.onInit(r.msg);
    return st;
}
XUStatus hResponse(Reader &r)
{
    // Created before its members are read, as they write into it. A second response in the same
    // message goes on filling the existing reply.
    if (!r.msg.reply)
        r.msg.reply.reset(new (std::nothrow) DebugReply());
    if (!r.msg.reply)
        return XU_NOMEM;
    return r.readValue();
}
XUStatus hStream(Reader &r)
{
    if (!r.msg.stream)
        r.msg.stream.reset(new (std::nothrow) DebugStream());
    if (!r.msg.stream)
        return XU_NOMEM;
    return r.readValue();
}
// The key's own value is dropped, but if it is an object its members are still dispatched to their
// handlers; that is how error_code and error_message are reached under error.
XUStatus hNothing(Reader &r) { return r.readValue(); }
XUStatus hNoop(Reader &) { return XU_OK; }

/* A text member of the init record. */
template <std::string DebugInit::*F> XUStatus hInitText(Reader &r)
{
    // The field is a template argument, which gives the key table one plain function pointer per
    // text member. Without a value the field keeps what it had.
    XUStatus st = r.readValue();
    if (st == XU_OK && r.hasValue && r.msg.init)
        (*r.msg.init).*F = r.value;
    return st;
}
XUStatus hIdekey(Reader &r)
{
    XUStatus st = r.readValue();
    if (st == XU_OK && r.msg.init)
        r.msg.init->idekey = number(r);
    return st;
}
XUStatus hScopes(Reader &r) { return r.readValue(CB_SCOPES); }
XUStatus hScope(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.hasValue)
        return noValue(r, "tevl_json_cmd_scope: no value\n");
    if (r.msg.reply)
        r.msg.reply->scope = r.value;
    return XU_OK;
}
XUStatus hDefaultScope(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.hasValue)
        return noValue(r, "tevl_json_cmd_scope: no value\n");
    if (r.msg.init)
        r.msg.init->defaultScope = r.value;
    return XU_OK;
}
// A port without a value ends the parse, whereas hIdekey stores 0 in that case. Text that is no
// number gives 0 here too, and hInit then does not call onInit.
XUStatus hPort(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.hasValue)
        return noValue(r, "tevl_json_cmd_port: no value\n");
    if (r.msg.init)
        r.msg.init->port = number(r);
    return XU_OK;
}
XUStatus hUuid(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.hasValue)
        return noValue(r, "tevl_json_cmd_uuid: no value\n");
    if (r.msg.init)
        r.msg.init->uuid = r.value;
    return XU_OK;
}

/* Variable members: a reply is needed. */
template <std::string ReplyVariable::*F> XUStatus hVarText(Reader &r, const char *noCmd)
{
    // The value is read even when there is no reply, so the lexer stands behind it before the
    // outcome is decided. Variables beyond the array's capacity are dropped without an error.
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.msg.reply)
        return noValue(r, noCmd);
    if (ReplyVariable *v = currentVar(r); v != NULL && r.hasValue)
        v->*F = r.value;
    return XU_OK;
}
XUStatus hName(Reader &r) { return hVarText<&ReplyVariable::name>(r, "tevl_json_env name  : no cmd\n"); }
XUStatus hKind(Reader &r) { return hVarText<&ReplyVariable::kind>(r, "tevl_json_env kind  : no cmd\n"); }
XUStatus hValue(Reader &r) { return hVarText<&ReplyVariable::value>(r, "tevl_json_env value  : no cmd\n"); }
XUStatus hLen(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.msg.reply)
        return noValue(r, "tevl_json_env len  : no cmd\n");
    if (ReplyVariable *v = currentVar(r))
        v->len = number(r);
    return XU_OK;
}
// The key is allowed under ANY parent, so the enclosing object decides: in a variable it sets the
// same field as hKind, elsewhere it gives the stream's kind, 1 for stderr and 2 for stdout. Other
// names leave the kind unchanged.
XUStatus hType(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK || !r.hasValue)
        return st;
    if (r.top() == VARIABLES) {
        if (ReplyVariable *v = currentVar(r))
            v->kind = r.value;
    } else if (r.msg.stream && r.value.size() == 6) {
        if (strcasecmp(r.value.c_str(), "stderr") == 0)
            r.msg.stream->kind = 1;
        else if (strcasecmp(r.value.c_str(), "stdout") == 0)
            r.msg.stream->kind = 2;
    }
    return XU_OK;
}
XUStatus hDataLength(Reader &r)
{
    XUStatus st = r.readValue();
    if (st == XU_OK && r.msg.stream)
        r.msg.stream->dataLength = number(r);
    return st;
}
XUStatus hData(Reader &r)
{
    XUStatus st = r.readValue();
    if (st == XU_OK && r.msg.stream && r.hasValue)
        r.msg.stream->data = r.value;
    return st;
}

// Fills in the word, the row and the id of the command. An unknown word ends the parse with
// TEVL_JSON_UNKNOWN_KEY.
XUStatus hCommand(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.hasValue || !r.msg.reply)
        return noValue(r, "tevl_json_cmd cmd: no value/command\n");
    const int row = clientCommandRow(r.value.data(), r.value.size());
    if (row < 0) {
        r.say("tevl_json_cmd " + r.value + ": unknown\n");
        return TEVL_JSON_UNKNOWN_KEY;
    }
    r.msg.reply->command = clientCommandWord(row);
    r.msg.reply->commandRow = row;
    r.msg.reply->commandId = clientCommandId(row);
    // The top entry is the response object, because the key table admits this key nowhere else.
    // The mark delays onCommand until that object closes, so members after the command are in the
    // reply by then.
    if (!r.states.empty())
        r.states.back().runsCommand = true;
    return XU_OK;
}

/* Reply members that need a reply. */
template <std::string DebugReply::*F> XUStatus hReplyText(Reader &r)
{
    XUStatus st = r.readValue();
    if (st == XU_OK && r.msg.reply && r.hasValue)
        (*r.msg.reply).*F = r.value;
    return st;
}
// Unlike hReplyText, a missing value overwrites the field, with 0, and a missing reply ends the
// parse.
template <int64_t DebugReply::*F> XUStatus hReplyNumber(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.msg.reply)
        return noValue(r, "tevl_json_cmd : no cmd\n");
    (*r.msg.reply).*F = number(r);
    return XU_OK;
}
// The flag lets a reader of the reply tell a transaction number of 0 from none at all. Reaching
// XU_OK here implies that a reply exists.
XUStatus hTransaction(Reader &r)
{
    const XUStatus st = hReplyNumber<&DebugReply::transaction>(r);
    if (st == XU_OK)
        r.msg.reply->transactionSeen = true;
    return st;
}
XUStatus hCurrentLine(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.msg.reply)
        return noValue(r, "tevl_json_cmd cl : no cmd\n");
    // A missing value is noted and the parse goes on, leaving the earlier line number in place.
    if (!r.hasValue)
        r.say("tevl_json_cmd cl : no value\n");
    else
        r.msg.reply->currentLine = number(r);
    return XU_OK;
}
XUStatus hStatus(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.hasValue || !r.msg.reply)
        return noValue(r, "tevl_json_cmd_status: no value\n");
    r.msg.reply->status = number(r);
    return XU_OK;
}
XUStatus hBpnum(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.msg.reply)
        return noValue(r, "tevl_json_cmd_bpnum: no command\n");
    if (!r.hasValue)
        r.say("tevl_json_cmd_bpnum: no value\n");
    else
        r.msg.reply->bpnum = number(r);
    return XU_OK;
}
/* "supported" and "rc": a number of the reply, noted when no reply holds it. */
XUStatus replyNumber(Reader &r, int64_t DebugReply::*field)
{
    // Where hReplyNumber fails without a reply, this one just leaves a note and carries on. The
    // field comes as an ordinary argument, since one function serves both keys.
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.msg.reply)
        r.say("tevl_json_sup cl : no cmd\n");
    else
        (*r.msg.reply).*field = number(r);
    return XU_OK;
}
XUStatus hSupported(Reader &r) { return replyNumber(r, &DebugReply::supported); }
XUStatus hRc(Reader &r) { return replyNumber(r, &DebugReply::rc); }
XUStatus hErrorCode(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK || !r.msg.reply)
        return st;
    DebugReply &rp = *r.msg.reply;
    // A code opens a new entry once the current one has a code. With two code and message pairs,
    // the first code takes entry 0, its message follows there, and the second code moves
    // errorIndex to 1. The index stays below kErrors.
    if (rp.errors[rp.errorIndex].hasCode) {
        if (rp.errorIndex + 1 >= DebugReply::kErrors)
            return XU_OK; /* full: dropped */
        ++rp.errorIndex;
    }
    rp.errors[rp.errorIndex].code = number(r);
    rp.errors[rp.errorIndex].hasCode = true;
    return XU_OK;
}
// Goes to the entry that hErrorCode selected last, so a code is expected ahead of its message.
XUStatus hErrorMessage(Reader &r)
{
    XUStatus st = r.readValue();
    if (st == XU_OK && r.msg.reply && r.hasValue)
        r.msg.reply->errors[r.msg.reply->errorIndex].message = r.value;
    return st;
}

XUStatus hEnvironments(Reader &r)
{
    if (!r.msg.reply) {
        r.say("tevl_json_env  : no cmd\n");
        return TEVL_JSON_BAD;
    }
    // The list is made at full size and addressed through the count, so the entries never move
    // while they are filled. A repeated key discards the earlier list and starts again at 0.
    r.msg.reply->environments.reset(
        new (std::nothrow) std::vector<ReplyEnvironment>(DebugReply::kEnvironments));
    r.msg.reply->environmentCount = 0;
    if (!r.msg.reply->environments)
        return XU_NOMEM;
    return r.readValue(CB_ENVIRONMENTS);
}
XUStatus hLevel(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    if (!r.msg.reply || !r.msg.reply->environments)
        return noValue(r, "tevl_json_env lv  : no cmd\n");
    if (ReplyEnvironment *e = currentEnv(r))
        e->level = number(r);
    return XU_OK;
}
// Allocation comes before the read because the member handlers find their entry through
// currentBreak, which gives NULL as long as there is no list.
XUStatus hBreaklist(Reader &r)
{
    if (!r.msg.reply)
        return TEVL_JSON_BAD;
    r.msg.reply->breakpoints.reset(
        new (std::nothrow) std::vector<ReplyBreakpoint>(DebugReply::kBreakpoints));
    r.msg.reply->breakpointCount = 0;
    if (!r.msg.reply->breakpoints)
        return XU_NOMEM;
    return r.readValue(CB_BREAKPOINTS);
}
// These keys are accepted in every object. Where no breakpoint list exists, or it is full, the
// number is read and dropped without an error.
template <int64_t ReplyBreakpoint::*F> XUStatus hBreakNumber(Reader &r)
{
    XUStatus st = r.readValue();
    if (st == XU_OK)
        if (ReplyBreakpoint *b = currentBreak(r))
            b->*F = number(r);
    return st;
}
XUStatus hExpression(Reader &r)
{
    XUStatus st = r.readValue();
    if (st == XU_OK && r.hasValue)
        if (ReplyBreakpoint *b = currentBreak(r))
            b->expression = r.value;
    return st;
}

/* "package", "function" and "lineno" go where the enclosing object says. */
enum Field { F_PACKAGE, F_FUNCTION, F_LINENO };
// The state on top of the stack picks the record and f the field in it. A key in an object not
// listed here is read and dropped with XU_OK; a missing value stores an empty text or 0.
XUStatus placed(Reader &r, Field f)
{
    XUStatus st = r.readValue();
    if (st != XU_OK || !r.msg.reply)
        return st;
    DebugReply &rp = *r.msg.reply;
    const uint32_t top = r.top();
    const std::string &v = r.value;
    if (top == 2 || top == 5) {
        if (ReplyBreakpoint *b = currentBreak(r)) {
            if (f == F_PACKAGE) b->package = v;
            else if (f == F_FUNCTION) b->function = v;
            else b->lineno = number(r);
        }
    } else if (top == 6 && f == F_PACKAGE) {
        rp.package = v;
    } else if (top == 14 || top == 70) {
        // The choice depends on commandId, which hCommand sets, so the command has to come ahead
        // of the environments in the message. For id 70, the env command, the single record
        // rp.where is filled instead of a list entry.
        ReplyEnvironment *e = rp.commandId == 70 ? &rp.where : currentEnv(r);
        if (e != NULL) {
            if (f == F_PACKAGE) e->package = v;
            else if (f == F_FUNCTION) e->function = v;
            else e->lineno = number(r);
        }
    } else if (top == RESPONSE && f == F_PACKAGE) {
        rp.package = v;
    }
    return XU_OK;
}
XUStatus hPackage(Reader &r) { return placed(r, F_PACKAGE); }
XUStatus hFunction(Reader &r) { return placed(r, F_FUNCTION); }
XUStatus hLineno(Reader &r) { return placed(r, F_LINENO); }

// Nothing is allocated or reset here, so a second list in the same response continues behind the
// variables of the first.
XUStatus hVariables(Reader &r) { return r.readValue(CB_VARIABLES); }
XUStatus sourceRecord(Reader &r, int32_t lines)
{
    if (!r.msg.reply)
        return TEVL_JSON_BAD;
    // A new record replaces an earlier one, and its size limits how many lines are kept; the
    // callers ask for 200 or 1000. Lines past the capacity are read and dropped.
    r.msg.reply->source.reset(new (std::nothrow) ReplySource(lines));
    if (!r.msg.reply->source)
        return XU_NOMEM;
    return r.readValue(CB_SOURCE);
}
XUStatus hSourcecode(Reader &r) { return sourceRecord(r, 200); }
XUStatus hMethsrc(Reader &r) { return sourceRecord(r, 1000); }
// Makes no record of its own: lines are counted into one that an earlier key left in the reply,
// and without one nothing is counted.
XUStatus hFuncsource(Reader &r)
{
    if (!r.msg.reply)
        return TEVL_JSON_BAD;
    return r.readValue(CB_SOURCE);
}
XUStatus hSt(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK || !r.msg.reply || !r.msg.reply->source)
        return st;
    ReplySource &s = *r.msg.reply->source;
    // The count is raised by the callback after the element, not here, so st and stnum of one
    // element reach the same index in either order. Each line adds its length plus one byte: "ab"
    // adds 3.
    if (s.count < s.capacity && r.hasValue) {
        s.texts[s.count] = r.value;
        s.totalBytes += static_cast<int64_t>(r.value.size()) + 1;
    }
    return XU_OK;
}
XUStatus hStnum(Reader &r)
{
    XUStatus st = r.readValue();
    if (st != XU_OK)
        return st;
    // Without a source record a line number ends the parse, whereas hSt lets its text go by.
    if (!r.msg.reply || !r.msg.reply->source)
        return TEVL_JSON_BAD;
    ReplySource &s = *r.msg.reply->source;
    if (s.count < s.capacity)
        s.numbers[s.count] = static_cast<int32_t>(number(r));
    return XU_OK;
}
XUStatus hFunctions(Reader &r)
{
    if (!r.msg.reply)
        return TEVL_JSON_BAD;
    // Slots are created empty in advance; runCallback assigns the names one by one and drops those
    // beyond kFunctions.
    r.msg.reply->functions.reset(
        new (std::nothrow) std::vector<std::string>(DebugReply::kFunctions));
    r.msg.reply->functionCount = 0;
    if (!r.msg.reply->functions)
        return XU_NOMEM;
    return r.readValue(CB_FUNCTIONS);
}

// Searched from the top until the NULL row, which must stay last. In {"response":{"command":"go"}}
// the key response needs state 88 and opens state 35, and 35 is the parent that command asks for.
// A new key needs a parent that some object really opens, or ANY.
const KeyRow kKeys[] = {
    {"init", hInit, INIT, ROOT},
    {"response", hResponse, RESPONSE, ROOT},
    {"authenticate", hNoop, 1, ROOT},
    {"stream", hStream, STREAM, ROOT},
    {"dbgid", hInitText<&DebugInit::dbgid>, 11, INIT},
    {"idekey", hIdekey, 24, INIT},
    {"name", hName, 29, VARIABLES},
    {"session", hInitText<&DebugInit::session>, 36, INIT},
    {"language", hInitText<&DebugInit::session>, 33, INIT},
    {"protocol_version", hInitText<&DebugInit::protocolVersion>, 12, INIT},
    {"engine_version", hInitText<&DebugInit::engineVersion>, 12, INIT},
    {"scopes", hScopes, 59, INIT},
    {"scope", hScope, 59, RESPONSE},
    {"default_scope", hDefaultScope, 87, INIT},
    {"type", hType, 44, ANY},
    {"kind", hKind, 64, VARIABLES},
    {"data_length", hDataLength, 10, STREAM},
    {"data", hData, 9, STREAM},
    {"command", hCommand, 6, RESPONSE},
    {"currentfunc", hReplyText<&DebugReply::currentFunc>, 7, RESPONSE},
    {"currentline", hCurrentLine, 8, RESPONSE},
    {"status", hStatus, 37, RESPONSE},
    {"transactionid", hTransaction, 43, RESPONSE},
    {"error", hNothing, ERROR, RESPONSE},
    {"message", hReplyText<&DebugReply::message>, 28, RESPONSE},
    {"feature_name", hReplyText<&DebugReply::featureName>, 19, RESPONSE},
    {"feature_value", hReplyText<&DebugReply::featureValue>, 20, RESPONSE},
    {"error_code", hErrorCode, 16, ERROR},
    {"error_message", hErrorMessage, 17, ERROR},
    {"supported", hSupported, 41, RESPONSE},
    {"text", hReplyText<&DebugReply::text>, 42, RESPONSE},
    {"rc", hRc, 34, RESPONSE},
    {"environments", hEnvironments, 14, RESPONSE},
    {"level", hLevel, 26, ANY},
    {"breaklist", hBreaklist, 5, RESPONSE},
    {"state", hBreakNumber<&ReplyBreakpoint::state>, 49, ANY},
    {"break_id", hBreakNumber<&ReplyBreakpoint::breakId>, 3, ANY},
    {"break", hBreaklist, 2, ANY},
    {"package", hPackage, 32, ANY},
    {"function", hFunction, 22, ANY},
    {"lineno", hLineno, 27, ANY},
    {"expression", hExpression, 18, ANY},
    {"hits", hBreakNumber<&ReplyBreakpoint::hits>, 23, ANY},
    {"variable", hVariables, 45, RESPONSE},
    {"sourcecode", hSourcecode, SOURCECODE, RESPONSE},
    {"st", hSt, SOURCECODE, SOURCECODE},
    {"stnum", hStnum, SOURCECODE, SOURCECODE},
    {"variables", hVariables, VARIABLES, RESPONSE},
    {"value", hValue, 50, VARIABLES},
    {"len", hLen, 65, VARIABLES},
    {"json", hNothing, JSON, ANY},
    {"version", hNothing, 55, JSON},
    {"encoding", hNothing, 56, JSON},
    {"bpnum", hBpnum, 35, RESPONSE},
    {"port", hPort, 57, INIT},
    {"uuid", hUuid, 58, INIT},
    {"methods", hNothing, 60, RESPONSE},
    {"functions", hFunctions, 61, RESPONSE},
    {"funcsource", hFuncsource, 62, ANY},
    {"methsrc", hMethsrc, 63, RESPONSE},
    {NULL, NULL, 0, 0},
};

// Reads one key with its value, or the brace that ends the object. XU_OK asks the caller to call
// again, and TEVL_JSON_OBJECT_CLOSED tells it that the object is done.
XUStatus Reader::member()
{
    JTok t = nextSkippingComma();
    if (t.kind == J_NONE)
        return TEVL_JSON_NO_TOKENS;
    if (t.kind == J_ACLOSE)
        return TEVL_JSON_ARRAY_CLOSED;
    if (t.kind == J_CLOSE) {
        /* The engine's init line closes one object more than it opens. */
        if (states.empty()) {
            keyId = 0;
            return TEVL_JSON_OBJECT_CLOSED;
        }
        const StateEntry e = states.back();
        // Called while the object is still on the stack and its members are in the reply. A
        // failure is passed on at once and ends the parse.
        if (e.runsCommand && msg.onCommand) {
            const XUStatus st = msg.onCommand(msg);
            if (st != XU_OK)
                return st;
        }
        states.pop_back();
        // The keys inside have overwritten keyId. Putting the object's own id back makes the next
        // object of the same array open in the same state: after the first variable keyId is 51
        // again, not the id of name.
        keyId = e.id;
        return TEVL_JSON_OBJECT_CLOSED;
    }
    const std::string key = t.text;
    if (lx.next().kind != J_COLON) {
        say("Tevl_parse_json: expected a colon  \n");
        return TEVL_JSON_BAD;
    }
    const KeyRow *row = kKeys;
    // The length is compared as well, because strcasecmp stops at a NUL and an escaped one may
    // stand inside the key.
    for (; row->key != NULL; ++row)
        if (key.size() == strlen(row->key) && strcasecmp(key.c_str(), row->key) == 0)
            break;
    // An unknown key is not skipped but ends the parse, so whatever the engine sends must have a
    // row in kKeys.
    if (row->key == NULL) {
        say("Tevl_parse_json: Json command " + key + "  not found \n");
        return TEVL_JSON_UNKNOWN_KEY;
    }
    if (row->parent != ANY && row->parent != top()) {
        say("Tevl_parse_json: Json command [" + key + "]  wrong state " + std::to_string(top()) +
            " " + std::to_string(row->parent) + " \n");
        return TEVL_JSON_WRONG_STATE;
    }
    // Must be set before the handler runs, since valueRead pushes it as the state of an object
    // that follows.
    keyId = row->id;
    const XUStatus st = row->handler(*this);
    // The error passes through every enclosing key on its way out and leaves a line at each, so
    // the diagnostics list the path from the innermost key outwards.
    if (st != XU_OK) {
        char buf[32];
        snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(st));
        say("Tevl_parse_json: Json command " + key + "  handler failed " + buf + "  \n");
    }
    return st;
}

struct ClientCommand {
    const char *name;
    uint32_t id, dispatch;
};
// Rows are numbered separately from the engine's kCommands: go is row 0 here and row 3 there, so a
// row from one table must not be looked up in the other. describe and whatis share both id and
// dispatch code.
const ClientCommand kClientCommands[] = {
    {"go", 86, 19},          {"display", 52, 13},     {"status", 37, 9},
    {"get", 73, 7},          {"set", 72, 21},         {"step", 77, 2},
    {"trace", 81, 20},       {"quit", 82, 10},        {"detach", 83, 11},
    {"where", 71, 12},       {"env", 70, 16},         {"break", 2, 3},
    {"breaklist", 5, 8},     {"breakclear", 84, 53},  {"breakenable", 79, 51},
    {"breakdisable", 80, 52}, {"describe", 46, 14},   {"whatis", 46, 14},
    {"source", 47, 15},      {"watchbreak", 78, 16},  {"vars", 85, 40},
    {"args", 53, 17},        {"setv", 74, 18},        {"getroutines", 75, 41},
    {"getfuncsrc", 76, 42},
};
constexpr int kClientCommandCount = sizeof kClientCommands / sizeof kClientCommands[0];

} // namespace

int clientCommandRow(const char *name, size_t length)
{
    // name needs no closing NUL. Comparing the lengths first keeps break from matching breaklist,
    // and letter case does not count.
    for (int i = 0; i < kClientCommandCount; ++i)
        if (strlen(kClientCommands[i].name) == length &&
            strncasecmp(kClientCommands[i].name, name, length) == 0)
            return i;
    return -1;
}
const char *clientCommandWord(int row)
{
    return row >= 0 && row < kClientCommandCount ? kClientCommands[row].name : "";
}
uint32_t clientCommandId(int row)
{
    // 31 for a row out of range is an id that no row of the table has.
    return row >= 0 && row < kClientCommandCount ? kClientCommands[row].id : 31;
}
uint32_t clientDispatchCode(int row)
{
    // No row has dispatch code 0, so 0 marks a row out of range.
    return row >= 0 && row < kClientCommandCount ? kClientCommands[row].dispatch : 0;
}

int64_t jsonNumber(const std::string &text)
{
    const char *s = text.c_str();
    char *end = NULL;
    errno = 0;
    // Base 0 accepts the C prefixes, so 0x10 is 16 and 010 is 8. Whole numbers in range return
    // from here with full precision, without a detour through a double.
    const long long v = strtoll(s, &end, 0);
    if (end != s && *end == '\0' && errno == 0)
        return v;
    // Reached for fractions, exponents, overflow and trailing text: 12.5 gives 12, 1e3 gives 1000
    // and 12abc gives 12. Text without a leading number gives 0.
    const double d = strtod(s, &end);
    if (end == s || std::isnan(d))
        return 0;
    // Clamped before the cast, which would be undefined for a value outside the int64_t range.
    if (d >= 9.2e18)
        return INT64_MAX;
    if (d <= -9.2e18)
        return INT64_MIN;
    return static_cast<int64_t>(d);
}

// Fills msg as it goes, so after a failure the records and diagnostics gathered up to then are
// still there. The text is read in place and must stay valid during the call.
XUStatus parseReply(const char *text, size_t length, DebugMessage &msg)
{
    Reader r(text, length, msg);
    JTok first = r.lx.next();
    if (first.kind == J_NONE) {
        r.say("Not token to parse\n");
        return TEVL_JSON_NO_TOKENS;
    }
    if (first.kind != J_OPEN) {
        r.say("Left Curl expected\n");
        return TEVL_JSON_BAD;
    }
    // The opening brace has been consumed above, so its state is pushed by hand; the keys of the
    // outermost object need it as their parent.
    r.states.push_back({ROOT, false});
    for (;;) {
        XUStatus st = r.member();
        // Success means running out of tokens, not meeting the last brace, so reading goes on
        // after the outer object has closed.
        if (st == TEVL_JSON_NO_TOKENS)
            return XU_OK;
        if (st == XU_OK || st == TEVL_JSON_OBJECT_CLOSED)
            continue;
        r.say("Tevl_parse_json  Failed \n");
        return st;
    }
}

} // namespace tevldbg

namespace {

struct TextRow {
    const char *name;
    const char *text;
};

// The row order is tied to kShortNames, whose entry at the same index is the short form: maxc at 7
// belongs to max_children. A new feature needs a row here, a short name and a higher
// kLongFeatures.
const TextRow kFeatureHelp[] = {
    {"language_supports_threads", "TRUE or FALSE"},
    {"language_name", "TEVL"},
    {"language_version", "language version string"},
    {"encoding", "current encoding in use by the debugger engine"},
    {"protocol_version", "1.0  {for now}"},
    {"supports_async", "TRUE or FALSE  for commands like break"},
    {"data_encoding", "encoding of data responses"},
    {"max_children", "max number of array or object children to initially retrieve, 64-bit integer"},
    {"max_data", "maximum number of bytes of variable data to initially retrieve"},
    {"max_depth", "maximum depth when sending arrays, hash objects, or structures to the IDE"},
    {"supported_encodings", "returns a JSON array of supported encodings that can be set through the encoding feature"},
    {"msglevel", "gets the volume of messaging the debugger engine will return.  Default is warning"},
    {"max_env_depth", "The maximum number of environments that can be returned by the debugger engine in a where or env command"},
    {NULL, NULL},
};
const char *const kShortNames[] = {"lst", "lang", "ver", "enc", "prot", "sa", "enc",
                                   "maxc", "maxda", "maxde", "supenc", "msgl", "maxenv"};
constexpr int kLongFeatures = 13;

// featureText walks to the NULL row, which has to remain last. Asked for one name, it stops at the
// first row that matches.
const TextRow kSignalText[] = {
    {"segv", "Segmentation violation"}, {"null", "Segmentation violation"},
    {"fpe", "Floating Point"},          {"segv", "Interupt"},
    {"expr", "expression violation"},   {"user1", "user 1 violation"},
    {"user2", "user 2 violation"},      {"user3", "user 3 violation"},
    {"user4", "user 4 violation"},      {NULL, NULL},
};

void addLine(std::string &out, const char *name, const char *text)
{
    out += name;
    out += "    ";
    out += text;
    out += " \n";
}

bool sameName(const char *a, const char *b)
{
    return strlen(a) == strlen(b) && strcasecmp(a, b) == 0;
}

} // namespace

namespace tevldbg {

// kind is SIG or get in either letter case; another kind, NULL or an unknown name gives an empty
// text. With name NULL the whole table is listed, for get the 13 long names and then the 13 short
// ones.
std::string featureText(const char *kind, const char *name)
{
    std::string out;
    if (kind == NULL || strlen(kind) != 3)
        return out;
    std::vector<TextRow> rows;
    if (strcasecmp(kind, "SIG") == 0) {
        for (const TextRow *r = kSignalText; r->name != NULL; ++r)
            rows.push_back(*r);
    } else if (strcasecmp(kind, "get") == 0) {
        for (int i = 0; i < kLongFeatures; ++i)
            rows.push_back(kFeatureHelp[i]);
        for (int i = 0; i < kLongFeatures; ++i)
            rows.push_back({kShortNames[i], kFeatureHelp[i].text});
    } else {
        return out;
    }
    for (const TextRow &r : rows) {
        if (name != NULL && !sameName(r.name, name))
            continue;
        addLine(out, r.name, r.text);
        if (name != NULL)
            break;
    }
    return out;
}

} // namespace tevldbg

char *tevl_debug_feature_text(TevlContext *ctx, const char *kind, const char *name)
{
    // Building the text can throw, for instance when memory runs out, and the handler turns that
    // into NULL for the caller.
    try {
        const std::string t = tevldbg::featureText(kind, name);
        // The local string ends with this block, so the text is copied into the context's general
        // pool, closing NUL included. ctx must not be NULL. An unknown name passes on an empty
        // text, not a NULL.
        return static_cast<char *>(tevl_memdup_in_pool(ctx, t.c_str(), t.size() + 1, ctx->generalPool));
    } catch (...) {
        return NULL;
    }
}
