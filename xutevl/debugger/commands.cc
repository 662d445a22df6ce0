/*
 * commands.cc - the IDE's commands, carried out on the program thread,
 * and their replies. Replies are built from templates whose single quotes
 * become double quotes; every text that comes from the program or the IDE
 * is escaped, so no value can end a member or forge one.
 */
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "compiler/compiler.h"
#include "debugger/client.h"
#include "debugger/debugger.h"
#include "gvmisc.h"
#include "debugger/session.h"
#include "sessions/sessions.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace tevldbg {

namespace {

bool nameIs(const std::string &a, const char *b)
{
    // The sizes are compared first because strncasecmp looks at only a.size() bytes: "mai" would
    // otherwise match "main" on its first three letters. Case is ignored.
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// "TEMP" is also the name the where reply gives the base frame, so an IDE can hand that name back
// in a break or source command and reach the main stream.
bool namesMainStream(const std::string &name)
{
    return nameIs(name, "main") || nameIs(name, "TEMP");
}

/* Names that can reach a code-store lookup: identifiers only. */
bool isIdentifier(const std::string &name)
{
    // An empty name or one longer than 255 bytes is refused before any character is looked at.
    if (name.empty() || name.size() > 255)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        // isalpha and isdigit are undefined for negative arguments other than EOF, so bytes above
        // 127 must be widened as unsigned.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Digits are accepted only after the first position: "a1" passes, "1a" and "a-b" do not.
        if (!(isalpha(c) || c == '_' || (i > 0 && isdigit(c))))
            return false;
    }
    return true;
}

} // namespace

// Looks only at functions the context already has: first the user functions, ignoring case, then
// those fetched from a code store earlier. It fetches nothing itself; bindBreakpoint does that as
// its last resort. Returns NULL when neither holds the name.
TevlFunction *functionNamed(TevlContext *ctx, const std::string &name)
{
    for (TevlFunction *f = ctx->userFunctions; f != NULL; f = f->next)
        if (f->name != NULL && f->nameLength == name.size() &&
            strncasecmp(f->name, name.data(), name.size()) == 0)
            return f;
    /* a function fetched from a code store before (it is protected) */
    return tevl_codestore_loaded_find(ctx, name.c_str());
}

/* Evaluates expr where a failure inside may leave by the recovery point:
 * the jump lands here, never in a frame that owns a destructor. */
TevlValue *evaluateGuarded(TevlContext *ctx, TevlExpr *expr)
{
    // An outer recovery point may already be armed by the running program. Its buffer and armed
    // flag are kept here and put back at the end, so a later failure in the program still lands
    // where it would have without this evaluation.
    jmp_buf saved;
    memcpy(saved, ctx->recoveryPoint, sizeof saved);
    const uint8_t wasArmed = ctx->recoveryArmed;
    TevlCallFrame *const frame = ctx->frame;
    /* The program stopped where it is: its own evaluations and inline
     * calls stay, only what the expression began goes. */
    TevlEvalStack *const evaluation = frame->evalStack;
    // These marks record how much was open before the expression began. The failure path unwinds
    // back to them and no further, because everything older belongs to the stopped program.
    TevlCallFrame *const inlineAround = ctx->inlineFrames.prev;
    const int32_t heldAround = ctx->heldCount;
    TevlCodeStream *const stream = ctx->currentStream;
    const int64_t pc = ctx->pc, nextPc = ctx->nextPc;
    // v is assigned between setjmp and a possible longjmp, and C leaves a changed local
    // indeterminate after the jump unless it is volatile. The saved locals above are not changed
    // after setjmp, so they keep their values without it.
    TevlValue *volatile v = NULL;
    // setjmp returns 0 on the direct call, which runs the evaluation; a failure inside comes back
    // here with a nonzero value and takes the else branch.
    if (setjmp(ctx->recoveryPoint) == 0) {
        ctx->recoveryArmed = 1;
        v = tevl_evaluate(ctx, expr, NULL, NULL);
    } else {
        // Clean-up goes from the outside in: first the call frames and inline calls the expression
        // opened, then the evaluation stacks left on the program's own frame, then the targets
        // held above the earlier count.
        tevl_frames_unwind(ctx, frame, inlineAround);
        while (frame->evalStack != NULL && frame->evalStack != evaluation)
            tevl_eval_stack_put(ctx, frame->evalStack);
        tevl_targets_release(ctx, heldAround);
        // The failure belongs to the expression, not to the program. A stop status left set would
        // outlast the command, so it is cleared and the caller learns of the failure from the NULL
        // result alone.
        ctx->stopStatus = XU_OK;
        v = NULL;
    }
    memcpy(ctx->recoveryPoint, saved, sizeof saved);
    ctx->recoveryArmed = wasArmed;
    // Done on success as well as failure: the evaluation may have moved the stream and program
    // counters, and the program has to go on from the statement where it stopped.
    ctx->currentStream = stream;
    ctx->pc = pc;
    ctx->nextPc = nextPc;
    return v;
}

/* Parses expression text into the current stream's arena. */
static TevlExpr *parseExpression(TevlContext *ctx, const std::string &text)
{
    TevlList *list = &ctx->currentStream->tokens;
    // The stream's token list is shared scratch space, so it is emptied before use and again after
    // parsing. Only the expression tree outlives this call, and since it is tied to this stream, a
    // caller that keeps it must also remember the stream, as the break command does in
    // conditionStream.
    tevl_token_list_free(ctx, list);
    const XUStatus st = tevl_tokenize_text(ctx, text.c_str());
    TevlExpr *e = NULL;
    // One further status besides XU_OK also lets parsing go on, provided at least one token was
    // produced. Otherwise the result is NULL, and so empty text gives no expression.
    if ((st == XU_OK || st == (XUStatus)0x803fc064) && list->head != NULL)
        e = tevl_parse_expression(list, ctx, TP_END);
    tevl_token_list_free(ctx, list);
    return e;
}

/* The text of a value as a reply shows it. */
std::string valueText(TevlContext *ctx, TevlValue *v)
{
    std::string out;
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 256);
    if (buf == NULL)
        return out;
    // A list is written one level deep, with names where members have them: a member x of 1
    // followed by an unnamed 2 gives {x=1, 2}. An empty list gives {}, and a NULL slot leaves
    // nothing between its separators. Members go through the scalar writer, not back through this
    // function.
    if (v != NULL && v->type == TEVL_LIST) {
        tevl_strbuf_append(ctx, buf, "{", 0);
        for (int64_t i = 0; i < v->length; ++i) {
            if (i > 0)
                tevl_strbuf_append(ctx, buf, ", ", 0);
            TevlValue *m = v->payload.slots[i];
            if (m != NULL && m->name != NULL) {
                tevl_strbuf_append(ctx, buf, m->name, 0);
                tevl_strbuf_append(ctx, buf, "=", 0);
            }
            if (m != NULL)
                tevl_value_scalar_text(ctx, m, buf, 0);
        }
        tevl_strbuf_append(ctx, buf, "}", 0);
    } else if (v != NULL) {
        tevl_value_scalar_text(ctx, v, buf, 0);
    }
    // A NULL value appends nothing, so it comes out as an empty string, the same result as when
    // the buffer cannot be created.
    if (buf->text != NULL)
        out.assign(buf->text, buf->length);
    tevl_strbuf_free(ctx, buf);
    return out;
}

namespace {

/* The reply being built for one command. */
class Reply {
public:
    // Both arguments are held by reference, so a Reply must not outlive the session or the parsed
    // command it answers.
    Reply(Session &s, const ParsedCommand &c) : s_(s), c_(c) {}
    // Opens two objects, the outer one and 'response', and leaves the inner one open for more
    // members. A reply is built in the order begin, members, status, end, send; end closes both
    // objects and adds the newline.
    void begin()
    {
        t("{'response': {'command':'");
        esc(commandWord(c_.row));
        t("', 'currentline': ");
        out += std::to_string(s_.currentLine);
        t(", 'currentfunc':'");
        esc(s_.currentFunc);
        t("', 'package':'main', 'transactionid':'");
        out += std::to_string(c_.transaction);
        t("'");
    }
    // Starts with its own comma, so it has to follow begin or a finished member. The codes passed
    // here are numbered like those in the table of tevl_error_text.
    void status(int code)
    {
        t(",'scope':'l','status': ");
        out += std::to_string(code);
        t(" ");
    }
    void end() { t(" } }\n"); }
    void message(const std::string &text)
    {
        t(",'message':'");
        esc(text);
        t("'");
    }
    void t(const char *text) { appendTemplate(out, text); }
    void esc(const std::string &text) { appendEscaped(out, text.data(), text.size()); }
    void esc(const char *text) { appendEscaped(out, text, strlen(text)); }
    void num(int64_t n) { out += std::to_string(n); }
    void send() { s_.sendAll(out); }
    // The whole sequence for a command whose answer is nothing but a status.
    void simple(int code)
    {
        begin();
        status(code);
        end();
        send();
    }
    // Public so that the source command can replace the text with a body that sourceReply has
    // already opened, in place of calling begin.
    std::string out;

private:
    Session &s_;
    const ParsedCommand &c_;
};

void breakEntry(Reply &r, const Breakpoint &b)
{
    r.t("{ 'break_id': ");
    r.num(b.number);
    r.t(", 'state': ");
    // Bit 2 of the flags is the enabled state, set by a successful bind and by breakenable,
    // cleared by breakdisable. Bit 1 means bound to a statement and is not reported here.
    r.num((b.flags & 2) ? 1 : 0);
    r.t(", 'package': 'main', 'function': '");
    r.esc(b.function);
    r.t("','lineno': ");
    r.num(b.line);
    r.t(", ");
    if (b.condition != NULL || !b.conditionText.empty()) {
        r.t(", 'expresssion' : '(");
        r.esc(b.conditionText);
        r.t(")'");
    } else {
        r.t(" ");
    }
    r.t("  'hits': ");
    r.num(b.hits);
    r.t(" }");
}

/* Variable entries of a binding list; the count written. */
int variables(TevlContext *ctx, Reply &r, TevlBinding *list, bool comma)
{
    // The count tells the caller whether a second list needs a leading comma. The vars command
    // writes parameters first and passes n > 0 for the locals: two parameters and one local give n
    // = 2, so a comma goes before the local.
    int n = 0;
    for (TevlBinding *b = list; b != NULL; b = b->next) {
        // Bindings without a value or a name, and those whose value has storage 3, are left out
        // and not counted, so they cause no stray comma.
        if (b->value == NULL || b->value->storage == 3 || b->name == NULL)
            continue;
        if (comma || n > 0)
            r.t(",");
        const std::string v = valueText(ctx, b->value);
        r.t("{'name': '");
        r.esc(std::string(b->name, b->nameLength));
        r.t("', 'type': 'c', 'kind': 'v', 'len': ");
        // The length is that of the text before escaping: a"b counts as 3 even though its escaped
        // form in the reply is longer.
        r.num(static_cast<int64_t>(v.size()));
        r.t(", 'value':'");
        r.esc(v);
        r.t("' }");
        ++n;
    }
    return n;
}

} // namespace

// Drops every pointer the slots hold into the given stream but keeps the slots themselves: a
// breakpoint's number, line and function stay, and it still shows up in breaklist. The flag word
// is not touched here; that is the work of noteBreakpoints.
void Session::unbindStream(TevlCodeStream *stream)
{
    for (Breakpoint &b : slots) {
        if (b.flags == 0)
            continue;
        if (b.stream == stream) {
            b.entry = NULL;
            b.stream = NULL;
            b.flags &= ~1u;
        }
        // Checked apart from the breakpoint's own stream because the two can differ: a breakpoint
        // set in a function while the program is stopped in the main stream has its entry in the
        // function's stream and its condition in the main one. The condition text is kept.
        if (b.conditionStream == stream) {
            b.condition = NULL;
            b.conditionStream = NULL;
        }
    }
}

// Keeps TEVL_DBG_BREAKS in step with the slots: set while at least one slot is bound to an entry,
// cleared otherwise. A disabled breakpoint still counts as bound, so this has to run after binding
// and clearing but not after enabling or disabling.
void Session::noteBreakpoints()
{
    bool bound = false;
    for (const Breakpoint &b : slots)
        bound |= b.flags != 0 && b.entry != NULL;
    // The bit is changed atomically so that changes made to other bits of the same word at the
    // same moment are not lost.
    if (bound)
        gvAtomicOr(&ctx->flagWord, TEVL_DBG_BREAKS);
    else
        gvAtomicAnd(&ctx->flagWord, ~static_cast<uint64_t>(TEVL_DBG_BREAKS));
}

/* Binds b to the first statement at or after its line. */
static int32_t bindBreakpoint(Session &S, Breakpoint &b)
{
    TevlContext *ctx = S.ctx;
    TevlCodeStream *stream;
    int64_t first, count;
    if (namesMainStream(b.function)) {
        stream = ctx->streams[0];
        // Statements of the main stream are counted from entry 1, so a stream with count 5 has the
        // four entries 1 to 4 searched. A function instead brings its own start index and entry
        // count within its stream.
        first = 1;
        count = stream != NULL ? static_cast<int64_t>(stream->count) - 1 : 0;
    } else if (TevlFunction *f = functionNamed(ctx, b.function)) {
        stream = f->stream;
        first = f->startIndex;
        count = f->entryCount;
    } else if (TevlFunction *g = isIdentifier(b.function)
                                     ? tevl_codestore_load(ctx, ctx->defaultCodestore, b.function.c_str())
                                     : NULL) {
        /* Stored functions are fetched by name: only identifiers go there. */
        stream = g->stream;
        first = g->startIndex;
        count = g->entryCount;
    } else {
        return 205;
    }
    // The function is known but has no statements, so the answer is about the line (206) and not
    // about the name (205).
    if (stream == NULL || count <= 0)
        return 206;
    for (int64_t i = first; i < first + count; ++i) {
        TevlCodeEntry *e = tevl_entry(stream, i);
        if (e == NULL)
            break;
        if (b.line == 0 || static_cast<int64_t>(e->line) >= b.line) {
            b.line = e->line;
            b.entry = e;
            b.stream = stream;
            // Sets bound (1) and enabled (2) together, so a new breakpoint is active at once.
            b.flags |= 3;
            // An entry points to one breakpoint only. A second one on the same statement takes the
            // entry over, which is why breakclear compares this pointer before it resets it.
            e->breakpoint = &b;
            return 0;
        }
    }
    return 206;
}

/* Each session keeps its own feature values. */
Feature *Session::featureNamed(const std::string &name)
{
    // The kind is a set of bits, as the get and set commands read it: 1 means settable, 2 means
    // the value is text and not a number. So 2 is read-only text, 3 settable text, 4 a read-only
    // number and 5 a settable number.
    static const struct {
        const char *name;
        uint64_t kind;
    } rows[] = {
        {"language_supports_threads", 5}, {"language_name", 2}, {"language_version", 2},
        {"encoding", 3}, {"protocol_version", 2}, {"supports_async", 4}, {"data_encoding", 2},
        {"max_children", 5}, {"max_data", 5}, {"max_depth", 5}, {"supported_encodings", 2},
        {"msglevel", 5}, {"max_env_depth", 5}, {"lst", 5}, {"lang", 2}, {"ver", 2},
        {"enc", 3}, {"prot", 2}, {"sa", 4}, {"enc", 2}, {"maxc", 5}, {"maxda", 5},
        {"maxde", 5}, {"supenc", 2}, {"msgl", 5}, {"maxenv", 5},
    };
    // The session's list is filled from the rows on first use, with empty text and 0 as values. It
    // is not refilled afterwards, so values that were set last as long as the session.
    if (features.empty())
        for (const auto &row : rows)
            features.push_back({row.name, row.kind, std::string(), 0, ""});
    for (Feature &f : features)
        if (nameIs(name, f.name))
            return &f;
    return NULL;
}

// Carries out one command line and sends its reply, if it has one. The result tells the caller how
// to go on: go and detach return TEVL_DBG_RESUME, step and quit their own variants of it, and
// every other command returns XU_OK. An evaluation that fails is reported in the reply and not in
// this result.
XUStatus Session::dispatch(const std::string &line)
{
    /* A console line ("/s", "/b 12 main") stands for the protocol command
     * it translates to; one that sends nothing is read as it is. */
    if (!line.empty() && line[0] == '/') {
        std::string translated;
        if (tevl_debug_cli_translate(ctx, line.substr(1), translated))
            return dispatch(translated);
    }
    ParsedCommand c;
    const XUStatus pst = parseCommand(line.data(), line.size(), c);
    if (pst != XU_OK)
        return XU_OK; /* empty line, no command word: nothing is sent */
    Reply r(*this, c);
    // The word comes from the row the parser matched, not from the text as typed, so the
    // comparisons below can be exact.
    const std::string word = commandWord(c.row);
    if (word == "break" && c.badLine) {
        r.simple(206); /* no slot taken: nothing is bound to some other line */
        return XU_OK;
    }
    if (word == "break") {
        int slot = -1;
        // Slots that have neither flags nor a number are preferred; the second pass settles for
        // any slot without flags.
        for (int i = 0; i < kSlots; ++i)
            if (slots[i].flags == 0 && slots[i].number == 0) {
                slot = i;
                break;
            }
        if (slot < 0)
            for (int i = 0; i < kSlots; ++i)
                if (slots[i].flags == 0) {
                    slot = i;
                    break;
                }
        // This status goes out unchanged when no slot is free; the reply then has no 'break'
        // member.
        int32_t status = 205;
        r.begin();
        if (slot >= 0) {
            Breakpoint &b = slots[slot];
            // The slot is reset first so that no hits, condition or pointers of an earlier
            // breakpoint carry over.
            b = Breakpoint();
            if (slot > highest)
                highest = slot;
            // Numbers only count up, so a number the IDE remembers from a cleared breakpoint does
            // not come to mean a newer one.
            b.number = nextBreak++;
            b.line = c.line;
            b.function = c.name;
            b.package = c.package.empty() ? "man" : c.package;
            b.signalMask = c.signalMask;
            b.flags = (c.bits & 0x20000) ? 4 : 0;
            if (!c.expression.empty()) {
                b.conditionText = c.expression;
                b.condition = parseExpression(ctx, c.expression);
                // Remembers which stream the parsed condition belongs to, so that unbindStream can
                // drop the tree when that stream is given up.
                b.conditionStream = ctx->currentStream;
            }
            // A name already known to the context may go on to binding even if it is not a plain
            // identifier; an unknown one must be an identifier, since it may be looked up in the
            // code store.
            if (!namesMainStream(c.name) && functionNamed(ctx, c.name) == NULL &&
                !isIdentifier(c.name))
                status = 205;
            else
                status = bindBreakpoint(*this, b);
            /* A slot stays taken even when nothing was bound, as a record. */
            b.flags |= 0x100;
            // Must come after the bind, because it looks at the entries the slots point to.
            noteBreakpoints();
            r.t(",'break':[ ");
            breakEntry(r, b);
            r.t("]");
        }
        r.status(status);
        r.end();
        r.send();
        return XU_OK;
    }
    if (word == "breaklist") {
        r.begin();
        r.t(", 'breaklist':[ ");
        bool any = false;
        // Slots that could not be bound are listed too: the 0x100 mark keeps their flags from
        // being zero.
        for (const Breakpoint &b : slots)
            if (b.flags != 0) {
                if (any)
                    r.t(",");
                breakEntry(r, b);
                any = true;
            }
        r.t("]");
        r.status(0);
        r.end();
        r.send();
        return XU_OK;
    }
    if (word == "breakenable" || word == "breakdisable" || word == "breakclear") {
        r.begin();
        r.t(",'break':[ ");
        int64_t numbers[20];
        const int count = c.numberCount;
        // Works on a copy because found numbers are struck out by setting them to 0. Twenty
        // numbers are copied, so c.numbers has to hold that many and numberCount must not exceed
        // it.
        memcpy(numbers, c.numbers, sizeof numbers);
        bool any = false;
        for (int k = 0; k < count; ++k) {
            for (Breakpoint &b : slots) {
                if (b.flags == 0 || b.number != numbers[k] || numbers[k] == 0)
                    continue;
                if (any)
                    r.t(",");
                r.num(b.number);
                any = true;
                // What is not struck out by the end is reported as missing. With only breakpoint 3
                // set, "3 9" lists 3 and adds "break point 9 not found.", still with status 0. A
                // number repeated in breakclear is found the first time and missing the second,
                // since its slot is empty by then.
                numbers[k] = 0;
                if (word == "breakenable") {
                    b.flags |= 2;
                } else if (word == "breakdisable") {
                    b.flags &= ~2u;
                } else {
                    // The statement may since have been taken over by a later breakpoint; its
                    // pointer is reset only if it still leads to this slot, or clearing the older
                    // one would disarm the newer.
                    if (b.entry != NULL && b.entry->breakpoint == &b)
                        b.entry->breakpoint = NULL;
                    b = Breakpoint();
                }
                break;
            }
        }
        if (word == "breakclear")
            noteBreakpoints();
        r.t(word == "breakclear" ? "] " : "]");
        std::string missing;
        for (int k = 0; k < count; ++k)
            if (numbers[k] != 0) {
                char note[64];
                snprintf(note, sizeof note, "break point %lld not found.",
                         static_cast<long long>(numbers[k]));
                missing += note;
            }
        if (!missing.empty())
            r.message(missing);
        r.status(0);
        r.end();
        r.send();
        return XU_OK;
    }
    if (word == "go") {
        // This option records the current frame in exitFrame and raises TEVL_DBG_ATTENTION with
        // it. Plain go only resumes. No reply is sent from here in either case.
        if (c.bits & 0x4000) {
            exitFrame = ctx->frame;
            gvAtomicOr(&ctx->flagWord, TEVL_DBG_ATTENTION);
        }
        return TEVL_DBG_RESUME;
    }
    if (word == "step") {
        // One form of step is carried by a flag, the other by remembering the current frame in
        // stepFrame. Both need TEVL_DBG_ATTENTION, and both return the step variant of the resume
        // result.
        if (c.bits & 0x80000)
            gvAtomicOr(&ctx->flagWord, TEVL_DBG_STEP);
        else
            stepFrame = ctx->frame;
        gvAtomicOr(&ctx->flagWord, TEVL_DBG_ATTENTION);
        return TEVL_DBG_RESUME_STEP;
    }
    if (word == "stop") {
        gvAtomicOr(&ctx->flagWord, TEVL_DBG_STOPPED);
        stopReason = 5;
        return XU_OK;
    }
    if (word == "quit") {
        gvAtomicOr(&ctx->flagWord, TEVL_DBG_LEAVE);
        // The reply has to be sent before returning, because the result hands control back to the
        // caller.
        r.simple(0);
        return TEVL_DBG_RESUME_QUIT;
    }
    if (word == "detach") {
        r.simple(0);
        return TEVL_DBG_RESUME;
    }
    if (word == "status" || word == "authenticate") {
        r.simple(0);
        return XU_OK;
    }
    if (word == "env") {
        // Answered with 208, "Environment could not be set", whatever the command holds; nothing
        // is changed.
        r.simple(208);
        return XU_OK;
    }
    if (word == "display" || word == "whatis" || word == "describe") {
        r.begin();
        if (c.expression.empty()) {
            r.status(406);
        } else {
            TevlExpr *e = parseExpression(ctx, c.expression);
            // Text that does not parse and an expression that fails while running both end as NULL
            // and so give the same status 400. A missing expression is told apart above as 406.
            TevlValue *v = e != NULL ? evaluateGuarded(ctx, e) : NULL;
            if (v == NULL) {
                r.status(400);
            } else if (word == "display") {
                const std::string text = valueText(ctx, v);
                r.t(",'variables': [{'name': 'var name', 'type': 'c', 'kind': 'v', 'len':");
                r.num(static_cast<int64_t>(text.size()));
                r.t(", 'value':'");
                r.esc(text);
                r.t("' }]");
                r.status(0);
            } else {
                r.t(",'variables': [{ value:'");
                r.esc(std::string("(") + tevl_type_name(ctx, v) + ") " + valueText(ctx, v));
                r.t("'}]");
                r.status(0);
            }
        }
        r.end();
        r.send();
        return XU_OK;
    }
    if (word == "vars" || word == "glob" || word == "args") {
        r.begin();
        r.t(",'variables': [");
        TevlCallFrame *f = ctx->frame;
        // The base frame stands for the main program, so only a frame other than that one has
        // parameters and locals of its own.
        const bool inFunction = f != NULL && f != &ctx->baseFrame;
        // Outside a function vars shows the base frame's variables, the same list as glob. For
        // args this branch writes nothing, which leaves an empty list.
        if (word == "glob" || (c.bits & 0x40) || !inFunction) {
            if (word != "args")
                variables(ctx, r, ctx->baseFrame.locals, false);
        } else if (word == "args") {
            variables(ctx, r, f->params, false);
        } else {
            const int n = variables(ctx, r, f->params, false);
            variables(ctx, r, f->locals, n > 0);
        }
        r.t("]");
        r.status(0);
        r.end();
        r.send();
        return XU_OK;
    }
    if (word == "getroutines") {
        r.begin();
        r.t(",'methods':[],'functions':[");
        bool any = false;
        for (TevlFunction *f = ctx->userFunctions; f != NULL; f = f->next) {
            if (any)
                r.t(",");
            r.t("{ 'package': 'main', 'function':'");
            r.esc(std::string(f->name, f->nameLength));
            r.t("'}");
            any = true;
        }
        if (!any)
            r.t(",{'package': 'main', 'function':'none'}");
        r.t("]");
        r.status(0);
        r.end();
        r.send();
        return XU_OK;
    }
    if (word == "where") {
        r.begin();
        r.t(",'environments':[");
        bool any = false;
        int64_t line = currentLine;
        int guard = 0;
        // The frames are walked from the innermost outwards and end at the base frame. The guard
        // stops the walk after 10000 frames should the chain never reach it.
        for (TevlCallFrame *f = ctx->frame; f != NULL && guard++ < 10000; f = f->next) {
            const bool base = f == &ctx->baseFrame;
            if (any)
                r.t(",");
            r.t("{'level': ");
            r.num(base ? 0 : f->depth);
            r.t(", 'package': 'main', 'function': '");
            r.esc(base || f->function == NULL ? std::string("TEMP")
                                              : std::string(f->function->name,
                                                            f->function->nameLength));
            r.t("', 'lineno': ");
            r.num(line);
            r.t(" }");
            any = true;
            if (base)
                break;
            TevlCodeStream *cs = f->savedStream;
            TevlCodeEntry *caller = cs != NULL && f->savedPc >= 1 &&
                                            f->savedPc < static_cast<int64_t>(cs->count)
                                        ? tevl_entry(cs, f->savedPc)
                                        : NULL;
            line = caller != NULL ? caller->line : 0;
        }
        r.t("]");
        r.status(0);
        r.end();
        r.send();
        return XU_OK;
    }
    if (word == "get" || word == "set") {
        r.begin();
        if (!(c.bits & 0x8000000)) {
            r.status(0);
        } else if (c.feature.empty()) {
            r.status(304);
        } else {
            Feature *f = featureNamed(c.feature);
            if (f == NULL) {
                unknownFeature = c.feature;
                r.status(303);
                r.t("'feature_name': '");
                r.esc(c.feature);
                r.t("'");
            } else {
                const bool set = word == "set";
                const bool settable = (f->kind & 1) != 0;
                /* "set" takes its new value from -u. */
                if (set && settable && (c.bits & 0x100000)) {
                    if (f->kind & 2)
                        f->text = c.value;
                    else
                        f->number = strtoll(c.value.c_str(), NULL, 10);
                }
                r.status(set && !settable ? 305 : 0);
                r.t(set ? "'feature_name': '" : ",'feature_name': '");
                r.esc(f->name);
                if (f->kind & 2) {
                    r.t(set ? "', 'feature_value': ['" : "', 'feature_value': '");
                    r.esc(f->text.empty() && !set ? std::string("<none>") : f->text);
                    r.t(set ? "']" : "'");
                } else {
                    r.t("', 'feature_value': ");
                    r.num(f->number);
                }
            }
        }
        r.end();
        r.send();
        return XU_OK;
    }
    if (word == "source" || word == "getfuncsrc") {
        // Without a name the command means the function the program is stopped in.
        const std::string name = c.name.empty() ? currentFunc : c.name;
        const bool funcForm = word == "getfuncsrc";
        TevlFunction *f = functionNamed(ctx, name);
        if (f != NULL && (f->flags & TEVL_FN_PROTECTED))
            f = NULL; /* stored code is never shown */
        // A NULL function goes on only for source with a name of the main stream; getfuncsrc needs
        // a real function. A protected function was set to NULL above, so it gets the same answer
        // as an unknown name.
        if (f != NULL || (!funcForm && namesMainStream(name))) {
            std::string body = sourceReply(ctx, f, funcForm, c.transaction);
            Reply out(*this, c);
            if (body.empty()) {
                out.simple(903);
                return XU_OK;
            }
            // The body already opens the response, so it takes the place of begin, and only the
            // status and the closing braces are added.
            out.out = body;
            out.status(0);
            out.end();
            out.send();
            return XU_OK;
        }
        r.begin();
        r.message("Cannot locate : " + name);
        r.status(205);
        r.end();
        r.send();
        return XU_OK;
    }
    return XU_OK;
}

} // namespace tevldbg

const char *tevl_error_text(TevlContext *, int32_t code)
{
    static const struct {
        int32_t code;
        const char *text;
    } table[] = {
        {0, ""},
        {100, "Cannot open file"},
        {101, "Stream redirect failed"},
        {200, "Breakpoint cannot be set"},
        {201, "Breakpoint type is not supported"},
        {202, "Breakpoint is not valid"},
        {203, "There is not code at the specified breakpoint"},
        {204, "The state for the breakopoint is invalid"},
        {205, "The function cannot be found"},
        {206, "The line number is invalid"},
        {207, "Traceback fail"},
        {208, "Environment could not be set"},
        {300, "Cannot get the property"},
        {301, "The stack depth is invalid"},
        {302, "The context is invalid"},
        {303, "The feature is invalid"},
        {304, "No feature was specified"},
        {400, "Expression failed to be evaluated"},
        {401, "Parser error"},
        {402, "Duplicate arguments"},
        {403, "Invalid option"},
        {404, "Unknown command"},
        {405, "Illegal command"},
        {406, "A required option was not specified"},
        {407, "Variable was not found"},
        {408, "Variable mismatch"},
        {409, "Bad token was found"},
        {900, "Encoding not supported"},
        {901, "Internal Error"},
        {902, "Unknown error"},
        {903, "Out of Memory"},
    };
    int32_t cell;
    // Codes are first brought to a table cell: 998 shares the text of 902. From 0 to 997 only
    // codes whose last two digits are 00 to 09 stand for themselves, so 205 stays 205, while 150
    // and negative codes take the text of 903.
    if (code == 998)
        cell = 902;
    else if (code >= 0 && code <= 997 && code % 100 <= 9)
        cell = code;
    else
        cell = 903;
    for (const auto &row : table)
        if (row.code == cell)
            return row.text;
    // Reached by codes that pass the range test but have no row, such as 102.
    return "Unknown error";
}
