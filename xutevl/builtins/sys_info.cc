/*
 * sys_info.cc - the builtins that look at a run's surroundings: sleep,
 * getenv, libname, runmode, timestamp, fmtvar, memory and pool
 * statistics, the variable and value dumps, vcount and debugstate.
 */
#include <string.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

// Each builtin here reads its arguments from TevlBuiltinArgs, writes its answer into a->result and
// returns a status. Unusable input still returns XU_OK, with the refusal shown in the result,
// while running out of memory for a name or a dump comes back as an error status. The dump
// builtins gather text in a TevlStrbuf and hand it to dumpResult, which ends the buffer's life.
// The statistics builtins build a dictionary and fill its slots by position. Context state ties
// some of them together: descval and vcount walk the same value ring, and getenv and runmode read
// the same run environment.
constexpr XUStatus kBadSleep = (XUStatus)0x8afff0fa;
/* The value debugstate answers 0 to. */
constexpr int64_t kDebugStateCode = 0x74657664;
/* A sleep waits in steps of this many milliseconds, so a cancel of the run
 * ends it soon. */
constexpr uint64_t kSleepStep = 250;

// Gives the member only when its name was duplicated, so callers can chain these calls with || and
// stop at the first failure. The number is set either way.
TevlValue *namedInt(TevlContext *ctx, TevlValue *m, const char *name, int64_t n)
{
    m->name = tevl_text_dup(ctx, name, strlen(name));
    tevl_set_int(m, n);
    return m->name != NULL ? m : NULL;
}

/* A dump text into the result, then the buffer goes. */
XUStatus dumpResult(TevlContext *ctx, TevlBuiltinArgs *a, TevlStrbuf *buf)
{
    // The text must stay valid until tevl_set_text is done, so the free comes after it and also
    // runs when it fails. Callers give up buf here and must not touch it again.
    XUStatus st = tevl_set_text(ctx, a->result, buf->text, buf->length);
    tevl_strbuf_free(ctx, buf);
    return st;
}

bool named(const char *text, size_t n, const char *word)
{
    // The length test goes first, so the compare covers exactly the whole word. Without it
    // "stream" would pass as a prefix of "streamt".
    return strlen(word) == n && tevl_name_equal(text, word, n);
}

} // namespace

XUStatus tevl_descval_line(TevlContext *ctx, TevlValue *v, TevlStrbuf *buf)
{
    // Each word ends in a blank because the label format puts the name straight after it: a
    // temporary named x gives "temp x", and one without a name gives "temp <nokey>".
    const char *storage = v->storage == TEVL_STORE_NIL     ? "Nil "
                          : v->storage == TEVL_STORE_TEMP  ? "temp "
                          : v->storage == TEVL_STORE_VAR   ? "var "
                          : v->storage == TEVL_STORE_CONST ? "constant "
                                                           : "unknown ";
    char label[512];
    tevl_format_message_buf(ctx, label, sizeof label, "%hs%Us", storage,
                            v->name != NULL ? v->name : "<nokey>");
    char line[1100];
    tevl_value_dump(ctx, line, label, v);
    tevl_strbuf_append_text(ctx, buf, line);
    return tevl_strbuf_append_text(ctx, buf, "\n");
}

XUStatus tevl_builtin_getautos(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
    // The create call reports failure only as NULL, so the reason is taken from ctx->lastStatus.
    if (buf == NULL)
        return ctx->lastStatus;
    // Walks the current frame only. A binding without a value is skipped here, whereas getglobals
    // still prints a line for it.
    for (TevlBinding *b = ctx->frame->locals; b != NULL; b = b->next)
        if (b->value != NULL)
            tevl_value_format(ctx, b->value, NULL, buf, 0);
    return dumpResult(ctx, a, buf);
}

XUStatus tevl_builtin_getglobals(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
    if (buf == NULL)
        return ctx->lastStatus;
    // Starts from baseFrame, whatever frame is running. An unset binding shows its null address
    // and its name, with nothing after the colon.
    for (TevlBinding *b = ctx->baseFrame.locals; b != NULL; b = b->next) {
        char head[1024];
        tevl_format_message_buf(ctx, head, sizeof head, "[%p]%Us:", static_cast<void *>(b->value),
                                b->name != NULL ? b->name : "");
        tevl_strbuf_append_text(ctx, buf, head);
        if (b->value != NULL)
            tevl_value_format(ctx, b->value, NULL, buf, 0);
        tevl_strbuf_append_text(ctx, buf, "\n");
    }
    return dumpResult(ctx, a, buf);
}

XUStatus tevl_builtin_descval(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
    if (buf == NULL)
        return ctx->lastStatus;
    // The ring is circular and its head lives inside ctx, so coming back to the head's address
    // ends the walk. The head is not dumped, and a ring holding just the head gives no lines.
    for (TevlValue *v = ctx->valueRing.next; v != &ctx->valueRing; v = v->next)
        tevl_descval_line(ctx, v, buf);
    return dumpResult(ctx, a, buf);
}

XUStatus tevl_builtin_vcount(TevlContext *ctx, TevlBuiltinArgs *a)
{
    int64_t n = 0;
    for (TevlValue *v = ctx->valueRing.next; v != &ctx->valueRing; v = v->next)
        ++n;
    tevl_set_int(a->result, n);
    return XU_OK;
}

XUStatus tevl_builtin_memorystats(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    tevl_set_int(r, 0);
    XU_PROCUSAGE_S usage;
    memset(&usage, 0, sizeof usage);
    // The list is built only after the query succeeded. The builder works on r itself, so the
    // failure branch writes 0 afresh instead of relying on the one set above.
    if (xuSysQuery(XU_SQ_PROCUSAGE, &usage, XU_SQ_PROCUSAGE_FLAGS) != XU_OK ||
        tevl_value_make_list(r, 6, ctx, TEVL_LIST_DICT) != XU_OK) {
        tevl_set_int(r, 0);
        return XU_OK;
    }
    TevlValue **m = r->payload.slots;
    m[0]->name = tevl_text_dup(ctx, "user_cpu_time", 13);
    // Both parts become doubles before they are added, which keeps the fraction: 2 seconds and
    // 500000 microseconds give 2.5.
    tevl_set_double(m[0], static_cast<double>(usage.userSeconds) +
                              static_cast<double>(usage.userMicros) / 1000000.0);
    m[1]->name = tevl_text_dup(ctx, "system_cpu_time", 15);
    tevl_set_double(m[1], static_cast<double>(usage.systemSeconds) +
                              static_cast<double>(usage.systemMicros) / 1000000.0);
    // The slot numbers must stay below the 6 asked of tevl_value_make_list. The first failed name
    // ends the chain, leaving later slots unfilled, and XU_NOMEM is returned.
    if (m[0]->name == NULL || m[1]->name == NULL ||
        namedInt(ctx, m[2], "timestamp", static_cast<int64_t>(usage.timestamp)) == NULL ||
        namedInt(ctx, m[3], "current_memory", static_cast<int64_t>(usage.memoryUsed)) == NULL ||
        namedInt(ctx, m[4], "high_water_mark_memory", static_cast<int64_t>(usage.memoryMax)) == NULL ||
        namedInt(ctx, m[5], "current_thread_count", static_cast<int64_t>(usage.threads2)) == NULL)
        return XU_NOMEM;
    return XU_OK;
}

XUStatus tevl_builtin_debugstate(TevlContext *ctx, TevlBuiltinArgs *a)
{
    tevl_set_int(a->result, 1);
    if (a->count != 1 || !tevl_arg_is(a, 0, TEVL_INT64))
        return XU_OK;
    const int64_t n = a->args[0]->payload.i64;
    // An argument of 0 is stored as 1, so this builtin cannot set the state to 0. The store
    // happens before the code is compared, so the special value is kept as well. A missing or
    // non-integer argument leaves the state alone and answers 1.
    ctx->debugState = n == 0 ? 1 : n;
    if (n == kDebugStateCode)
        tevl_set_int(a->result, 0);
    return XU_OK;
}

XUStatus tevl_builtin_poolinfo(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    const char *name = tevl_arg_text(a, 0);
    if (name == NULL) {
        tevl_set_int(r, 0);
        return XU_OK;
    }
    const size_t n = strlen(name);
    XUPoolh pool = NULL;
    if (named(name, n, "exc")) {
        pool = ctx->generalPool;
    } else if (named(name, n, "excp")) {
        pool = ctx->valuePool;
    } else if (named(name, n, "stream")) {
        // Without a current stream the pool stays NULL and falls through to the shared test below,
        // which answers 0.
        pool = ctx->currentStream != NULL ? ctx->currentStream->poolP : NULL;
    } else if (named(name, n, "streamt")) {
        pool = ctx->currentStream != NULL ? ctx->currentStream->poolT : NULL;
    } else if (named(name, n, "help")) {
        static const char *const kHelp[] = {" Pool    : Purpose", " --------:-------------------------",
                                            " exc     : Execute unit public pool",
                                            " excp    : Execute unit public pool",
                                            " stream  : Stream  public pool",
                                            " streamt : Stream  temporary pool"};
        // The help goes to the error journal, not to the caller, who gets 0.
        for (const char *line : kHelp)
            xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, u"%hs", 0, line);
        tevl_set_int(r, 0);
        return XU_OK;
    } else {
        /* an unknown name of a pool name's length leaves no value */
        if (n != 3 && n != 4 && n != 6 && n != 7)
            tevl_set_int(r, 0);
        return XU_OK;
    }
    XU_POOL_INFO_S info;
    memset(&info, 0, sizeof info);
    // The NULL test must come first, because the query is called through the pool's own function
    // pointer.
    if (pool == NULL || pool->poolGetInfo(pool, &info) != XU_OK ||
        tevl_value_make_list(r, 3, ctx, TEVL_LIST_DICT) != XU_OK) {
        tevl_set_int(r, 0);
        return XU_OK;
    }
    TevlValue **m = r->payload.slots;
    if (namedInt(ctx, m[0], "total_size", static_cast<int64_t>(info.totalSize)) == NULL ||
        namedInt(ctx, m[1], "bytes_free", static_cast<int64_t>(info.bytesFree)) == NULL ||
        namedInt(ctx, m[2], "number_containers", static_cast<int64_t>(info.containers)) == NULL)
        return XU_NOMEM;
    return XU_OK;
}

XUStatus tevl_builtin_sleep(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    if (a->count != 1) {
        tevl_set_int(r, 1);
        return XU_OK;
    }
    const TevlValue *v = a->args[0];
    // Starting from -1 sends a null value, a wrong type or a NaN to the same warning as a negative
    // number.
    int64_t seconds = -1;
    // The self-comparison is false only for NaN. Fractions are cut toward zero, so 2.9 sleeps 2
    // seconds and -0.5 counts as 0 without a warning. The cap is there because casting a double
    // beyond the int64 range is undefined.
    if (v != NULL && v->type == TEVL_INT64)
        seconds = v->payload.i64;
    else if (v != NULL && v->type == TEVL_DOUBLE && v->payload.d == v->payload.d)
        seconds = v->payload.d >= 9.2e15 ? INT64_C(9200000000000000) : static_cast<int64_t>(v->payload.d);
    if (seconds < 0) {
        tevl_post(ctx, XU_SEV_WARNING, kBadSleep, static_cast<long long>(seconds));
        tevl_set_int(r, 1);
        return XU_OK;
    }
    /* Milliseconds in 64 bits: long sleeps neither wrap nor turn negative. */
    const uint64_t ms = static_cast<uint64_t>(seconds) > UINT64_MAX / 1000
                            ? UINT64_MAX
                            : static_cast<uint64_t>(seconds) * 1000;
    // With no current task the loop does not run and the call answers 0 at once.
    XUTaskh task = xuTaskCurrent(xuKernel);
    for (uint64_t left = ms; left > 0 && task != NULL;) {
        if (tevl_flags(ctx) & TEVL_FLAG_CANCEL)
            break;
        // Taking the smaller of the two keeps the unsigned remainder from wrapping below zero. A
        // sleep of 1 second starts with 1000 left and takes four steps of 250.
        const uint64_t step = left < kSleepStep ? left : kSleepStep;
        /* a stop request cuts the wait short */
        if (task->taskWait(task, 0, NULL, NULL, 0, static_cast<uint32_t>(step)) != XU_OK)
            break;
        left -= step;
    }
    tevl_set_int(r, 0);
    return XU_OK;
}

XUStatus tevl_builtin_getenv(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    tevl_set_int(r, 0);
    const char *name = a->count == 1 ? tevl_arg_text(a, 0) : NULL;
    // Every early return from here on leaves the 0 set above. Environment 5, which runmode calls
    // "TEVServer", gets 0 for any name.
    if (name == NULL || name[0] == 0 || ctx->runEnvironment == 5)
        return XU_OK;
    XUChar wide[2048];
    static const XUChar kPrefix[] = u"OSENV.";
    // Six units, since the terminator is not counted. For HOME the name lands at wide + 6 and the
    // key passed on is 6 + 4 = 10 units long.
    const size_t prefix = sizeof kPrefix / sizeof(XUChar) - 1;
    memcpy(wide, kPrefix, prefix * sizeof(XUChar));
    size_t units = 0;
    if (gvUtf8ToUtf16(reinterpret_cast<const uint8_t *>(name), strlen(name), wide + prefix,
                      2048 - prefix, NULL, &units) != XU_OK)
        return XU_OK;
    XUChar value[2048];
    // Goes in as the capacity in bytes and is read afterwards as the length of the value, hence
    // the division by sizeof(XUChar) before converting.
    size_t bytes = sizeof value;
    if (xuOptionGet(xuKernel, wide, units + prefix, XU_OPT_TEXT, value, &bytes) != XU_OK)
        return XU_OK;
    char text[4096];
    size_t written = 0;
    if (gvUtf16ToUtf8(value, bytes / sizeof(XUChar), reinterpret_cast<uint8_t *>(text),
                      sizeof text, NULL, &written) != XU_OK)
        return XU_OK;
    return tevl_set_text(ctx, r, text, written);
}

XUStatus tevl_builtin_libname(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    const char *name = a->count == 1 ? tevl_arg_text(a, 0) : NULL;
    if (name == NULL) {
        tevl_set_int(r, 0);
        return XU_OK;
    }
    // No resolver, or a resolved size of 0, leaves the result untouched. A missing name or a
    // failed resolve sets it to 0.
    if (ctx->locationResolver == NULL)
        return XU_OK;
    char path[4096];
    size_t size = sizeof path;
    if (ctx->locationResolver(ctx, name, path, &size) != 0) {
        tevl_set_int(r, 0);
        return XU_OK;
    }
    if (size == 0)
        return XU_OK;
    // A reported size as large as the buffer or larger is cut to 4095, and strnlen then stops at
    // the first terminator, so a size that counts the terminator does no harm.
    if (size >= sizeof path)
        size = sizeof path - 1;
    return tevl_set_text(ctx, r, path, strnlen(path, size));
}

XUStatus tevl_builtin_runmode(TevlContext *ctx, TevlBuiltinArgs *a)
{
    static const char *const kModes[] = {"None", "Line", "Display Manager", "Object Server", "Batch",
                                         "TEVServer"};
    const uint32_t mode = ctx->runEnvironment;
    // The bound must match the number of words in kModes. The mode is unsigned, so this one test
    // is enough.
    const char *word = mode < 6 ? kModes[mode] : "Unknown";
    if (tevl_set_text(ctx, a->result, word, strlen(word)) != XU_OK)
        tevl_set_int(a->result, 0);
    return XU_OK;
}

XUStatus tevl_builtin_fmtvar(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    // Records which check failed: 1 to 3 for the argument in that position, 4 when tevl_fmtvar
    // itself fails. It ends up as the payload of a boolean result.
    int step = 0;
    if (a->count >= 1 && !tevl_arg_is(a, 0, TEVL_STRING)) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
        step = 1;
    } else if (a->count >= 2 && !tevl_arg_is(a, 1, TEVL_INT64)) {
        step = 2;
    } else if (a->count == 3 && !tevl_arg_is(a, 2, TEVL_INT64)) {
        step = 3;
    }
    if (step == 0) {
        const char *name = tevl_arg_text(a, 0);
        // The payloads are read directly, which relies on the type checks above having passed.
        // Width or decimals that were not given become 0.
        const int64_t width = a->count >= 2 ? a->args[1]->payload.i64 : 0;
        const int64_t decimals = a->count == 3 ? a->args[2]->payload.i64 : 0;
        if (tevl_fmtvar(ctx, name, width, decimals, r) == XU_OK)
            return XU_OK;
        step = 4;
    }
    // tevl_fmtvar may already have worked on r, so it is released before the type and payload are
    // overwritten by hand.
    tevl_value_release(ctx, r, 1);
    r->type = TEVL_BOOLEAN;
    r->payload.i64 = step;
    return XU_OK;
}

XUStatus tevl_builtin_timestamp(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    tevl_set_bool(r, 0);
    TevlValue *first = tevl_arg(a, 0);
    TevlValue *format = NULL;
    const char *form = "string";
    if (first != NULL && first->type == TEVL_STRING) {
        // A bound format is also a string value, so it is tested first. It then serves as the
        // format while the form stays "string"; any other string picks the form. An unknown form
        // keeps the false set above.
        if (tevl_is_bound_format(first))
            format = first;
        else
            form = first->payload.text != NULL ? first->payload.text : "";
    }
    const size_t n = strlen(form);
    if (named(form, n, "string"))
        return tevl_timestamp(ctx, format, r);
    if (named(form, n, "double"))
        tevl_set_double(r, xuClockDelta());
    else if (named(form, n, "int64"))
        tevl_set_int(r, tevl_clock_to_server());
    return XU_OK;
}
