/*
 * instance.cc - the extension instance and the TEVL context: creation in
 * the order the host relies on (pools, trackers, events, the outside
 * extensions, code streams, journals, formats, the table facility, the
 * method slots, the output destinations, the predefined variables), the
 * small methods that only store a setting, and destruction.
 *
 * Creation never returns a half-built context: every failing step undoes
 * what was made before it and posts its status to the host's journal.
 */
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "builtins/builtins.h"
#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "debugger/client.h"
#include "debugger/debugger.h"
#include "debugger/reply.h"
#include "gvmisc.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"
#include "xuefmt.h"
#include "xuitcp.h"

namespace {

// Reports the base version constants this library was built with; the object argument is ignored,
// so the answer is the same for every instance.
XUStatus reqVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, XU_BASE_MAJOR, XU_BASE_MINOR, XU_BASE_DELTA);
}

// Reports the version of this extension's own interface, fixed at 3.2.0, which is a separate
// number from the base version that reqVersion gives.
XUStatus interfaceVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 3, 2, 0);
}

// Installed as realDestroy by tevl_instance_create. The calendar extension is released first
// because its handle is read from the instance, and the instance itself lies in the pool destroyed
// next.
XUStatus instanceDestroy(void *self)
{
    auto *inst = static_cast<TevlInstance *>(self);
    if (inst->calBinding != NULL)
        xuObjectDestroy(inst->calBinding);
    // This frees inst as well, so nothing after this line may read through it.
    xumPoolDestroy(inst->instancePool);
    /* nothing of ours outlives its last user in the process */
    tevl_huge_pieces_release();
    return XU_OK;
}

/* The record through which the function library reaches the context. */
struct ContextRecord {
    uint32_t oven;
    uint32_t reserved;
    const char *name;
    XUStatus (*destroy)(void *self);
    XUPoolh pool;
    XUExtensionh xustring;
    XUExtensionh xuefnc;
    void *functions;
    TevlContext *context;
};

// Serves both the normal teardown, through the record's destroy slot, and a creation that failed
// half way; that is why each extension handle is tested before it is released.
XUStatus contextRecordDestroy(void *self)
{
    auto *r = static_cast<ContextRecord *>(self);
    if (r->xustring != NULL)
        xuObjectDestroy(r->xustring);
    if (r->xuefnc != NULL)
        xuObjectDestroy(r->xuefnc);
    tevl_free(r);
    return XU_OK;
}

// Gives a complete record or none: on failure the output pointer stays untouched. The context
// field is left to the caller, which sets it once the record exists.
XUStatus contextRecordCreate(XUPoolh pool, ContextRecord **out)
{
    auto *r = static_cast<ContextRecord *>(tevl_alloc(pool, sizeof(ContextRecord)));
    if (r == NULL)
        return XU_NOMEM;
    r->oven = XU_GENERIC_TAG;
    r->name = "TEVLContext";
    r->destroy = contextRecordDestroy;
    r->pool = pool;
    r->xustring = xuExtensionLoad(xuKernel, u"xustring", 8, NULL);
    // The second extension is loaded only when the first one was, so the single test of xuefnc
    // below covers a failure of either.
    r->xuefnc = r->xustring != NULL ? xuExtensionLoad(xuKernel, u"xuefnc", 6, NULL) : NULL;
    if (r->xuefnc == NULL) {
        contextRecordDestroy(r);
        return XU_NOTFOUND;
    }
    *out = r;
    return XU_OK;
}

/* ------------------------------------------------------- small methods */

#define TEVL_SETTER(method, field, type)                                                         \
    XUStatus method(TevlContext *ctx, type handler)                                               \
    {                                                                                            \
        ctx->field = handler;                                                                    \
        return XU_OK;                                                                            \
    }
// Each line expands to a method that stores its argument in one context field and returns XU_OK.
// For example, setPlot(ctx, h) is ctx->plotHandler = h. A NULL handler is stored like any other
// value and replaces the earlier one.
TEVL_SETTER(setSessionProvider, sessionProvider, TevlSessionProvider)
TEVL_SETTER(setTableDisplay, tableDisplayHandler, TevlTableDisplayHandler)
TEVL_SETTER(setPlot, plotHandler, TevlPlotHandler)
TEVL_SETTER(setSessionChanged, sessionChangedHandler, TevlSessionChanged)
TEVL_SETTER(setLocationReader, locationReader, TevlLocationHandler)
TEVL_SETTER(setLocationResolver, locationResolver, TevlLocationHandler)
TEVL_SETTER(setStepHook, stepHook, TevlStepHook)
TEVL_SETTER(setAsync, asyncHandler, TevlAsyncHandler)
TEVL_SETTER(setMacroPut, macroPutHandler, TevlMacroPutHandler)
TEVL_SETTER(setMacroDel, macroDelHandler, TevlMacroDelHandler)
TEVL_SETTER(setUpload, uploadHandler, TevlUploadHandler)
TEVL_SETTER(setReserved1, reservedHandler1, TevlReservedHandler)
TEVL_SETTER(setReserved2, reservedHandler2, TevlReservedHandler)
TEVL_SETTER(setReserved3, reservedHandler3, TevlReservedHandler)
#undef TEVL_SETTER

XUStatus setMacroGet(TevlContext *ctx, TevlMacroGetHandler handler, void *, void *extra)
{
    // The handler is stored first and then called once at once to learn the host name. The extra
    // pointer is used for that call and not kept. With a NULL handler, or one that answers NULL,
    // the host name keeps its former contents.
    ctx->macroGetHandler = handler;
    if (handler != NULL) {
        // The 9 is the length of the name, both underscores included.
        const char *host = handler(ctx, "_TEVHOST_", 9, extra);
        if (host != NULL) {
            size_t n = strlen(host);
            // At most 255 bytes are copied, which leaves room for the terminator: a name of 300
            // bytes is cut to 255 and the zero goes to index 255. The field must therefore hold at
            // least 256 bytes.
            n = n < 255 ? n : 255;
            memcpy(ctx->hostName, host, n);
            ctx->hostName[n] = 0;
        }
    }
    return XU_OK;
}

// Adds bits to the option word and leaves the others as they are: a word of 5 with bits 2 becomes
// 7. modeClear takes bits away in the same manner, so 7 with bits 2 becomes 5 again.
XUStatus modeSet(TevlContext *ctx, uint64_t bits)
{
    ctx->optionWord |= bits;
    return XU_OK;
}

XUStatus modeClear(TevlContext *ctx, uint64_t bits)
{
    ctx->optionWord &= ~bits;
    return XU_OK;
}

XUStatus setParseOption(TevlContext *ctx, uint8_t option)
{
    ctx->parseOption = option;
    return XU_OK;
}

XUStatus setLineSize(TevlContext *ctx, int size)
{
    ctx->lineSize = static_cast<uint32_t>(size);
    return XU_OK;
}

XUStatus onConditionSlot(TevlContext *ctx, int condition, TevlValue **value, const char *name,
                         void *rowContext)
{
    return tevl_on_condition(ctx, condition, value, name, rowContext);
}

/* The wait tables: 50 entries each at first, then twice the room. */
XUStatus waitTableGrow(TevlContext *ctx)
{
    // The events table stands for all three here: while it is NULL the room is 50, afterwards
    // double the present capacity, so successive calls give 50, 100, 200.
    uint64_t room = ctx->waitEvents == NULL ? 50 : ctx->waitCapacity * 2;
    uint64_t *tables[3] = {ctx->waitEvents, ctx->waitSessions, ctx->waitActions};
    for (uint64_t *&t : tables) {
        // The choice between a first allocation and a resize is made for each table by its own
        // pointer. Existing entries keep their index when a table grows.
        void *grown = t == NULL ? tevl_alloc(ctx->generalPool, room * sizeof(uint64_t))
                                : xuMemRealloc(t, room * sizeof(uint64_t), XU_MEM_ZERO);
        if (grown == NULL)
            return XU_NOMEM;
        t = static_cast<uint64_t *>(grown);
    }
    ctx->waitEvents = tables[0];
    ctx->waitSessions = tables[1];
    ctx->waitActions = tables[2];
    // One capacity describes three parallel tables, in which index i belongs to the same wait, so
    // it is raised only after all three have the new room.
    ctx->waitCapacity = room;
    return XU_OK;
}

/* ------------------------------------------------- predefined variables */

TevlValue *variable(TevlContext *ctx, const char *name, bool global)
{
    // The last argument of 1 asks for the variable to be made when it does not exist;
    // tevl_get_variable passes 0 for a plain lookup. A NULL result here therefore means that it
    // could not be made.
    TevlBinding *b = tevl_variable_find(ctx, name, strlen(name), NULL, 1);
    if (b == NULL)
        return NULL;
    // The flag is only ever set here: passing false leaves the flag of an existing binding as it
    // is.
    if (global)
        b->globalFlag = 1;
    return b->value;
}

// Binds a format given by its text, such as "date9.", and hangs it on the value. On failure the
// value's format is left alone and the caller decides whether that matters.
bool attachFormat(TevlContext *ctx, TevlValue *v, const char *spec)
{
    TevlValue *f = tevl_format_bind(ctx, spec, strlen(spec));
    if (f == NULL)
        return false;
    v->format = f;
    // The value is now one more user of the object behind the format. The count is kept on that
    // shared object, not on the bound format f, and must go up for each value that takes it.
    ++static_cast<TevlObjectHead *>(f->tableObject)->useCount;
    return true;
}

/* A dictionary of named members, each of the given type and zero. */
TevlValue *dictionaryOf(TevlContext *ctx, TevlValue *v, const char *const *names, int count,
                        uint32_t type, TevlValue **members)
{
    // The list is made with all its element cells at once, so the loop below only names and types
    // them. The members array, when given, must have room for count pointers.
    if (tevl_value_make_list(v, count, ctx, TEVL_LIST_DICT) != XU_OK)
        return NULL;
    for (int i = 0; i < count; ++i) {
        TevlValue *m = v->payload.slots[i];
        m->name = tevl_text_dup(ctx, names[i], strlen(names[i]));
        m->type = type;
        // The test comes after the type is set, so a failure leaves earlier members complete and
        // this one without a name. The callers treat NULL as the end of the whole creation.
        if (m->name == NULL)
            return NULL;
        // Hands out direct pointers in the order of the names, so later code can reach a member
        // without a lookup. For _status, members[2] is the cell named "status".
        if (members != NULL)
            members[i] = m;
    }
    return v;
}

// Builds a dictionary with a single text member that belongs to no variable; the caller holds the
// result in a context field. The slot array comes from the current stream's pool, so a stream must
// be current.
TevlValue *dictionaryWith(TevlContext *ctx, const char *member, const char *text)
{
    TevlValue *m = tevl_value_new_named(ctx, TEVL_STORE_VAR, member);
    if (m == NULL)
        return NULL;
    m->type = TEVL_STRING;
    m->payload.text = tevl_text_dup(ctx, text, strlen(text));
    m->length = static_cast<int64_t>(strlen(text));
    // The array has room for two pointers while the count passed below is 1; the member is entered
    // before the dictionary takes the array over.
    auto **slots = static_cast<TevlValue **>(tevl_alloc(ctx->currentStream->poolP, 2 * sizeof(TevlValue *)));
    if (slots == NULL || m->payload.text == NULL)
        return NULL;
    slots[0] = m;
    return tevl_dict_value_new(ctx, 1, slots, NULL);
}

// Runs once, near the end of context creation. It needs a current stream for its texts and the
// format machinery for attachFormat. Any status but XU_OK makes the caller undo the whole context,
// so nothing is cleaned up here.
XUStatus predefine(TevlContext *ctx)
{
    struct Typed {
        const char *name;
        uint32_t type;
        const char *format;
        int holder;
    };
    static const Typed kTyped[] = {
        {"_int64", TEVL_INT64, "best12.", TEVL_INT64},
        {"_int32", TEVL_INT32, "best12.", TEVL_INT32},
        {"_double", TEVL_DOUBLE, "best12.", TEVL_DOUBLE},
        {"_string", TEVL_STRING, NULL, TEVL_STRING},
        {"_boolean", TEVL_BOOLEAN, NULL, TEVL_BOOLEAN},
        {"_date", TEVL_DATES, "date9.", TEVL_DATES},
        {"_time", TEVL_TIME, "TIME10.", TEVL_TIME},
        {"_datetime", TEVL_DATETIME, "DATETIME19.", TEVL_DATETIME},
        {"_best", TEVL_DOUBLE, "BEST.", -1},
    };
    /* The typed holders are made as far as they can be. */
    for (const Typed &t : kTyped) {
        // A failure in this loop ends the loop but not the function. If "_date" could not be made,
        // the five holders before it stay in use, while those from TEVL_DATES on and bestHolder
        // are not set.
        TevlValue *v = variable(ctx, t.name, false);
        if (v == NULL)
            break;
        v->type = t.type;
        // The boolean holder starts as true; the other types keep the payload a new value has.
        if (t.type == TEVL_BOOLEAN)
            v->payload.b = 1;
        if (t.type == TEVL_STRING) {
            // The text holder gets a 16 byte buffer of its own, so its text pointer is not NULL.
            v->payload.text = static_cast<char *>(tevl_alloc(ctx->currentStream->poolP, 16));
            if (v->payload.text == NULL)
                break;
        }
        if (t.format != NULL && !attachFormat(ctx, v, t.format))
            break;
        // Holders are indexed by their type code. "_double" and "_best" share the type
        // TEVL_DOUBLE, so indexing by type would let the second replace the first; the -1 sends
        // "_best" to its own field instead.
        if (t.holder >= 0)
            ctx->holders[t.holder] = v;
        else
            ctx->bestHolder = v;
    }
    TevlValue *v = variable(ctx, "inline", false);
    // The text is attached before the type is changed, so a failed copy does not leave a string
    // value without text. The length set below is that of the six letters.
    if (v == NULL || (v->payload.text = tevl_text_dup(ctx, "inline", 6)) == NULL)
        return TEVL_E_PREDEFINED;
    v->type = TEVL_STRING;
    v->length = 6;
    // The binding is kept here rather than its value, because the value behind a name can be
    // exchanged, as tevl_adopt_variables does. A pointer to the value would then be out of date.
    ctx->jobBinding = tevl_variable_find(ctx, "_job", 4, NULL, 1);
    if (ctx->jobBinding == NULL)
        return TEVL_E_PREDEFINED;
    static const char *const kStatus[] = {"severity", "reason", "status", "statusCode"};
    // The status variable is kept both as a whole and by member: statusMembers[0] to [3] are
    // severity, reason, status and statusCode. All four start as 64 bit integers, so the order of
    // the names must match the users of that array.
    ctx->statusValue = variable(ctx, "_status", true);
    if (ctx->statusValue == NULL ||
        dictionaryOf(ctx, ctx->statusValue, kStatus, 4, TEVL_INT64, ctx->statusMembers) == NULL)
        return TEVL_E_PREDEFINED;
    ctx->cstatusValue = variable(ctx, "_cstatus", true);
    ctx->canceledValue = variable(ctx, "_canceled", true);
    ctx->timedoutValue = variable(ctx, "_timedout", true);
    if (ctx->cstatusValue == NULL || ctx->canceledValue == NULL || ctx->timedoutValue == NULL)
        return XU_NOMEM;
    XUEventCreateParms ep = {};
    // Released with the other events in releaseAll, which also covers a failure in one of the
    // steps after this.
    ctx->pingExit = xuEventCreate(xuKernel, &ep, NULL, "pingSession exit");
    if (ctx->pingExit == NULL)
        return XU_NOMEM;
    static const char *const kPerf[] = {"elapsed_time", "cpu_user_time", "cpu_system_time",
                                        "data_movement_time", "system_total_memory",
                                        "system_nodes", "cpu_system_time", "memory", "memory_os",
                                        "memory_system"};
    // Unlike the members of _status, these ten start without a type and get a meaning only when
    // something is stored in them. perfMembers follows the order of the names above.
    TevlValue *perf = variable(ctx, "_perf", true);
    if (perf == NULL || dictionaryOf(ctx, perf, kPerf, 10, TEVL_NIL, ctx->perfMembers) == NULL)
        return TEVL_E_PREDEFINED;
    // These three are held by the context alone and are not reachable as variables by name. They
    // are tested together, so each call is made even when the one before it failed.
    ctx->importOptions = dictionaryWith(ctx, "filetype", "csv");
    ctx->tevoutDict = dictionaryWith(ctx, "name", "xxx");
    ctx->emptyDict = tevl_value_new(ctx, TEVL_STORE_VAR);
    if (ctx->importOptions == NULL || ctx->tevoutDict == NULL || ctx->emptyDict == NULL ||
        tevl_value_make_list_empty(ctx->emptyDict, 0, ctx, TEVL_LIST_DICT) != XU_OK)
        return XU_NOMEM;
    return XU_OK;
}

// Fills the slots through which the host, and parts of this library itself, call the context. The
// compile loop calls tevl_compile_statement and tevl_raw_block_line through their slots, so no
// source text can be compiled before this has run.
void fillMethods(TevlContext *ctx)
{
    ctx->tevl_context_destroy = tevl_context_destroy;
    ctx->tevl_debugger_configure = tevl_debugger_configure;
    ctx->tevl_error_text = tevl_error_text;
    ctx->Tevl_parse_json = Tevl_parse_json;
    ctx->tevl_debug_feature_text = tevl_debug_feature_text;
    ctx->tevl_debug_cli_command = tevl_debug_cli_command;
    ctx->tevl_block_else_mark = tevl_block_else_mark;
    ctx->tevl_code_emit = tevl_code_emit;
    ctx->tevl_code_list = tevl_code_list;
    ctx->tevl_run_program = tevl_run_program;
    ctx->tevl_code_stream_reset = tevl_code_stream_reset;
    // The slot must hold this very function: compileLoop compares the two and takes its direct
    // path for plain tokens only while they are equal. A replacement is honoured, but then each
    // token goes through the slot.
    ctx->tevl_token_add = tevl_token_add;
    ctx->tevl_token_add_dotted = tevl_token_add_dotted;
    ctx->tevl_compile_statement = tevl_compile_statement;
    ctx->tevl_code_line_reset = tevl_code_line_reset;
    ctx->tevl_set_statement_kind = tevl_set_statement_kind;
    ctx->tevl_set_print_handler = tevl_set_print_handler;
    ctx->tevl_set_message_handler = tevl_set_message_handler;
    ctx->tevl_code_count_advance = tevl_code_count_advance;
    ctx->tevl_token_count = tevl_token_count;
    ctx->tevl_set_session_provider = setSessionProvider;
    ctx->tevl_set_parse_option = setParseOption;
    ctx->tevl_mode_set = modeSet;
    ctx->tevl_mode_clear = modeClear;
    ctx->tevl_dump_values = tevl_dump_values;
    ctx->tevl_print_banner = tevl_print_banner;
    ctx->tevl_set_reserved_handler2 = setReserved2;
    ctx->tevl_register_functions = tevl_register_functions;
    ctx->tevl_compile_source = tevl_compile_source;
    ctx->tevl_finish_and_run = tevl_finish_and_run;
    ctx->tevl_set_variable = tevl_set_variable;
    ctx->tevl_get_variable = tevl_get_variable;
    ctx->tevl_run_file = tevl_run_file;
    ctx->tevl_compile_file = tevl_compile_file;
    ctx->tevl_run_source = tevl_run_source;
    ctx->tevl_set_reserved_handler3 = setReserved3;
    ctx->tevl_set_upload_handler = setUpload;
    ctx->tevl_set_table_display_handler = setTableDisplay;
    ctx->tevl_set_plot_handler = setPlot;
    ctx->tevl_set_session_changed_handler = setSessionChanged;
    ctx->tevl_set_location_reader = setLocationReader;
    ctx->tevl_set_location_resolver = setLocationResolver;
    ctx->tevl_value_new = tevl_value_new;
    ctx->tevl_compile_finish = tevl_compile_finish;
    ctx->tevl_set_reserved_handler1 = setReserved1;
    ctx->tevl_default_connection = tevl_default_connection;
    ctx->tevl_action_abandon = tevl_action_abandon;
    ctx->tevl_set_step_hook = setStepHook;
    ctx->tevl_raw_block_line = tevl_raw_block_line;
    ctx->tevl_print_log_lines = tevl_print_log_lines;
    ctx->tevl_set_async_handler = setAsync;
    ctx->tevl_set_macro_put_handler = setMacroPut;
    ctx->tevl_set_line_size = setLineSize;
    ctx->tevl_action_complete = tevl_action_complete;
    ctx->tevl_on_condition = onConditionSlot;
    ctx->tevl_print_value = tevl_print_value;
    ctx->tevl_adopt_variables = tevl_adopt_variables;
    ctx->tevl_set_macro_get_handler = setMacroGet;
    ctx->tevl_set_macro_del_handler = setMacroDel;
    ctx->tevl_set_macros = tevl_set_macros;
    ctx->tevl_symbol_define = tevl_symbol_define;
    ctx->tevl_symbol_lookup = tevl_symbol_lookup;
}

// Makes each ring empty by linking its head to itself, so a walk ends when it is back at the head.
// The context now holds pointers into itself and must not be moved or copied byte by byte.
void ringInit(TevlContext *ctx)
{
    ctx->valueRing.next = ctx->valueRing.prev = &ctx->valueRing;
    ctx->destRing.next = ctx->destRing.prev = &ctx->destRing;
    ctx->locationRing.next = ctx->locationRing.prev = &ctx->locationRing;
    ctx->importRing.next = ctx->importRing.prev = &ctx->importRing;
    ctx->inlineFrames.next = ctx->inlineFrames.prev = &ctx->inlineFrames;
    ctx->frame = &ctx->baseFrame;
    // The base frame starts on the two loop slots built into it, so its first slots need no
    // allocation; the capacity must agree with that room.
    ctx->baseFrame.loopSlots = ctx->baseFrame.loopSlotRoom;
    ctx->baseFrame.loopSlotCapacity = 2;
}

/* Everything of a context but its two pools, in the order of destruction;
 * each object is released only when it was made. */
void releaseAll(TevlContext *ctx)
{
    // Activity that still uses the context is ended first: the debugger and the sessions go while
    // streams, journals and tables are all present. The two pools are left to the caller because
    // the context itself lies in one of them.
    tevl_debugger_stop(ctx);
    tevl_codestore_release(ctx);
    tevl_debug_client_release(ctx);
    tevl_sessions_close(ctx);
    // The loop always closes the first entry and relies on tevl_import_close taking it out of the
    // ring; otherwise it would not end. The NULL test covers a ring that was not yet linked.
    while (ctx->importRing.next != NULL && ctx->importRing.next != &ctx->importRing)
        tevl_import_close(ctx->importRing.next);
    tevl_encryption_release(ctx);
    /* open tables live in the facility: they go before it does, while
     * every cell is still there */
    tevl_table_objects_release(ctx);
    // Stream 1 goes before stream 0, the reverse of their creation. Each pointer is cleared as its
    // stream goes, so later steps do not find a destroyed stream.
    for (int i = 1; i >= 0; --i)
        if (ctx->streams[i] != NULL) {
            tevl_code_stream_destroy(ctx->streams[i]);
            ctx->streams[i] = NULL;
        }
    XUJnlh journals[] = {ctx->errorJournal, ctx->hideJournal, ctx->debugJournal};
    for (XUJnlh j : journals)
        if (j != NULL)
            xuObjectDestroy(j);
    if (ctx->macroSymbols != NULL)
        xuObjectDestroy(ctx->macroSymbols);
    if (ctx->hostSymbols != NULL)
        xuObjectDestroy(ctx->hostSymbols);
    if (ctx->journalStream != NULL)
        xuObjectDestroy(ctx->journalStream);
    // The steps that follow can still try to report something, so they must find no journal rather
    // than a destroyed one.
    ctx->errorJournal = ctx->hideJournal = ctx->debugJournal = ctx->journalStream = NULL;
    if (ctx->contextRecord != NULL)
        static_cast<ContextRecord *>(ctx->contextRecord)->destroy(ctx->contextRecord);
    tevl_table_facility_release(ctx);
    tevl_efnc_handles_release(ctx);
    tevl_formats_release(ctx);
    // The facility is released through its own operations, and before formatBinding in the list
    // below, since the extension behind that binding supplied it.
    if (ctx->formatObject != NULL)
        efmtOps(ctx->formatObject)->release(static_cast<XUFmtFacility *>(ctx->formatObject));
    // The order matters where one object came from another: the TCP object stands before the
    // extension it was obtained from. The calendar binding is left out on purpose, since the
    // context only borrows it from the instance, which destroys it.
    void *objects[] = {ctx->formatBinding, ctx->utf8Transcoder, ctx->utf8Converter,
                       ctx->ctb2dsBinding, ctx->efncBinding, ctx->tcpObject, ctx->tcpBinding,
                       ctx->pingExit, ctx->selectPop, ctx->waitPop, ctx->sessionLock};
    for (void *o : objects)
        if (o != NULL)
            xuObjectDestroy(o);
    tevl_outputs_close(ctx);
    tevl_eval_stacks_free(ctx);
    tevl_frames_free(ctx);
    tevl_loop_states_free(ctx);
}

// The common way out of a failed creation. The caller passes what exists so far and NULL for the
// rest. The context is emptied before the pools go, because it lies in the values pool. It returns
// NULL so that callers can return its result directly.
TevlContext *creationFails(TevlContext *ctx, XUPoolh general, XUPoolh values, XUJnlh journal,
                           XUStatus status)
{
    if (ctx != NULL)
        releaseAll(ctx);
    if (general != NULL)
        xumPoolDestroy(general);
    if (values != NULL)
        xumPoolDestroy(values);
    if (journal != NULL)
        xuJnlMessage(journal, XU_SEV_ERROR, status);
    return NULL;
}

} // namespace

/* ------------------------------------------------------------ instance */

TevlInstance *tevl_instance_create(XUHndlp handle, XUJnlh journal)
{
    // Without a journal of its own the caller's messages go to the default journal of the handle,
    // so the handle must be valid even on the failing paths.
    if (journal == NULL)
        journal = handle->defaultJnl;
    XUPoolCreateParms parms = {};
    XUPoolh pool = xuPoolCreate(handle, &parms, NULL, "xutevl Pool");
    if (pool == NULL) {
        xuJnlMessage(journal, XU_SEV_ERROR, TEVL_E_NO_POOL);
        return NULL;
    }
    auto *inst = static_cast<TevlInstance *>(tevl_alloc(pool, sizeof(TevlInstance)));
    if (inst == NULL) {
        xumPoolDestroy(pool);
        xuJnlMessage(journal, XU_SEV_ERROR, XU_NOMEM);
        return NULL;
    }
    // From here on two things have to be undone on failure, the extension and the pool; the
    // instance needs no release of its own because it lies in the pool.
    XUExtensionh cal = xuExtensionLoad(handle, u"xucal", 5, journal);
    if (cal == NULL) {
        xumPoolDestroy(pool);
        xuJnlMessage(journal, XU_SEV_ERROR, TEVL_E_XUCAL, "xucal");
        return NULL;
    }
    inst->header.generic.oven = XU_GENERIC_TAG;
    inst->header.getReqVersion = reqVersion;
    inst->header.getVersion = interfaceVersion;
    inst->header.hndl = handle;
    inst->header.realDestroy = instanceDestroy;
    inst->instancePool = pool;
    inst->calBinding = cal;
    // Entry i of the statement table must carry code i, up to the entry without a name that ends
    // it. A table with code 7 at index 6 would make every creation fail with TEVL_E_TABLE_ORDER,
    // so new statements must be added to table and codes in the same order.
    for (uint32_t i = 0; tevl_statement_table[i].name != NULL; ++i)
        if (tevl_statement_table[i].code != i) {
            xuObjectDestroy(cal);
            xumPoolDestroy(pool);
            xuJnlMessage(journal, XU_SEV_ERROR, TEVL_E_TABLE_ORDER);
            return NULL;
        }
    // The host gets its contexts through these two slots; they are set last, after the statement
    // table has passed its check.
    inst->contextFactory = tevl_context_create;
    inst->embeddedFactory = tevl_embed_create;
    return inst;
}

/* ------------------------------------------------------------- context */

TevlContext *tevl_context_create(TevlInstance *instance, const char *name, TevlCreateParms *parms,
                                 XUJnlh journal)
{
    // Two pools are made before the context: the general pool, and the values pool in which the
    // context itself is allocated. Until the context exists, each failure names exactly the pools
    // made so far.
    XUPoolCreateParms pp = {};
    XUPoolh general = xuPoolCreate(xuKernel, &pp, journal, "tevlexe");
    if (general == NULL)
        return creationFails(NULL, NULL, NULL, journal, TEVL_E_NO_POOL);
    general->poolSetGrowth(general, 0x42000);
    XUPoolh values = xuPoolCreate(xuKernel, &pp, journal, "excunitp");
    if (values == NULL)
        return creationFails(NULL, general, NULL, journal, TEVL_E_NO_POOL);
    values->poolSetGrowth(values, 0x42000);
    auto *ctx = static_cast<TevlContext *>(tevl_alloc(values, sizeof(TevlContext)));
    if (ctx == NULL)
        return creationFails(NULL, general, values, journal, XU_NOMEM);
    ctx->generalPool = general;
    ctx->valuePool = values;
    ctx->instance = instance;
    // Borrowed from the instance, which must therefore outlive the context. A context made without
    // an instance has no calendar binding.
    ctx->calBinding = instance != NULL ? instance->calBinding : NULL;
    static const XUChar kDefaultLocale[5] = {'e', 'n', '_', 'E', 'N'};
    // The caller's parameters are kept by pointer, not copied, so they must stay valid as long as
    // the context. Without them the context uses a block of its own, and createParms is not NULL
    // in either case.
    if (parms != NULL) {
        ctx->createParms = parms;
    } else {
        // Five characters are copied without a terminator; the locale lookup further down passes
        // the length 5 itself.
        memcpy(ctx->ownParms.locale, kDefaultLocale, sizeof kDefaultLocale);
        ctx->createParms = &ctx->ownParms;
    }
    memset(ctx->indentPad, ' ', sizeof ctx->indentPad);
    ctx->indentLimit = 127;
    // A level far above any ordinary one while the context is being made; it is set to 1 at the
    // very end, when programs may run.
    ctx->scopeLevel = 1000000;
    ctx->exitStatus = -1;
    ringInit(ctx);
// Usable from here on, since both pools and the context exist and the rings are linked. It leaves
// the function, and releaseAll skips the objects that are not made yet.
#define FAIL(status) return creationFails(ctx, general, values, journal, (status))
    XUTrackerParms tp = {};
    tp.count1 = 3;
    tp.count2 = 3;
    tp.flags = 0x20000001;
    ctx->macroSymbols = xuTrackerCreate(xuKernel, &tp, NULL, "tevl");
    ctx->hostSymbols = xuTrackerCreate(xuKernel, &tp, NULL, "tevl src repo");
    if (ctx->macroSymbols == NULL || ctx->hostSymbols == NULL)
        FAIL(XU_NOMEM);
    XUEventCreateParms ep = {};
    ctx->selectPop = xuEventCreate(xuKernel, &ep, NULL, "select pop");
    ctx->waitPop = xuEventCreate(xuKernel, &ep, NULL, "wait pop");
    if (ctx->selectPop == NULL || ctx->waitPop == NULL)
        FAIL(XU_NOMEM);
    // The first call makes the tables with 50 entries, the second doubles them to 100.
    if (waitTableGrow(ctx) != XU_OK || waitTableGrow(ctx) != XU_OK)
        FAIL(XU_NOMEM);
    // Entry 0 of the wait tables belongs to the context's own event for good, which is why the
    // count starts at 1. Handles are stored as 64 bit integers.
    ctx->waitEvents[0] = reinterpret_cast<uint64_t>(ctx->waitPop);
    ctx->waitCount = 1;
    XUNls *nls = xuKernel->nls;
    ctx->numberFormatter = nls != NULL ? nls->nlsNumberFormatter(nls) : NULL;
    XULockCreateParms lp = {};
    ctx->sessionLock = xuLockCreate(xuKernel, &lp, NULL, "asyncl");
    ctx->tcpBinding = xuExtensionLoad(xuKernel, u"xuitcp", 6, NULL);
    // The object is asked for only when the extension was loaded, so the test of tcpObject below
    // catches both failures.
    if (ctx->tcpBinding != NULL)
        ctx->tcpObject = XU_TCP_EXT(ctx->tcpBinding)->tcpObjectByName(XU_TCP_EXT(ctx->tcpBinding), "tevl");
    if (ctx->sessionLock == NULL || ctx->tcpObject == NULL)
        FAIL(XU_NOMEM);
    ctx->scratchSize = 102400;
    ctx->scratchText = static_cast<char *>(values->memAlloc(values, ctx->scratchSize, 0));
    if (ctx->scratchText == NULL)
        FAIL(XU_NOMEM);
    // Stream 0 is the main stream that source texts are compiled into; stream 1 is the one that is
    // current while the context is being set up.
    XUStatus st = tevl_code_stream_create(ctx, 0);
    if (st == XU_OK)
        st = tevl_code_stream_create(ctx, 1);
    if (st != XU_OK)
        FAIL(st);
    ctx->currentStream = ctx->streams[1];
    ctx->compileOnly = 1;
    ctx->name = name != NULL ? tevl_pool_strdup(values, name) : NULL;
    ctx->zeroValue = tevl_value_new(ctx, TEVL_STORE_CONST);
    ctx->trueValue = tevl_value_new(ctx, TEVL_STORE_CONST);
    ctx->falseValue = tevl_value_new(ctx, TEVL_STORE_CONST);
    if (ctx->zeroValue == NULL || ctx->trueValue == NULL || ctx->falseValue == NULL)
        FAIL(0x8afff0ce);
    // Only true needs its payload set; zero and false rely on a new value having a zero payload.
    // All three are constants shared by the whole context and must not be changed later.
    ctx->zeroValue->type = TEVL_INT64;
    ctx->trueValue->type = ctx->falseValue->type = TEVL_BOOLEAN;
    ctx->trueValue->payload.b = 1;
    /* What a function gives without a return value, and what a parameter
     * without an argument holds: the missing value. */
    ctx->defaultReturnValue = tevl_value_new(ctx, TEVL_STORE_CONST);
    if (ctx->defaultReturnValue == NULL)
        FAIL(0x8afff0ce);
    ctx->defaultReturnValue->type = TEVL_DOUBLE;
    ctx->defaultReturnValue->payload.d = tevl_bits_double(XU_MISSING_BITS);
    /* The journals: the error journal shows its messages through the
     * host's journal; the hidden one collects without showing. */
    XUJnlCreateParms jp = ctx->createParms->journal;
    // The hiding flag is set on a copy, so neither the other journals nor the caller's parameters
    // are changed by it.
    XUJnlCreateParms hidden = jp;
    hidden.flags |= XU_JNL_HIDE;
    ctx->errorJournal = xuJnlCreate(xuKernel, &jp, journal, "tevl: error");
    if (ctx->errorJournal == NULL)
        FAIL(XU_NOMEM);
    ctx->hideJournal = xuJnlCreate(xuKernel, &hidden, journal, "tevl: hide");
    ctx->debugJournal = xuJnlCreate(xuKernel, &jp, journal, "tevl: debug");
    ctx->journalStream = xuJnlCreate(xuKernel, &jp, journal, "tevl: journal");
    ctx->ioBinding = xuExtensionLoad(xuKernel, u"xuioe", 5, ctx->errorJournal);
    memcpy(ctx->efncEnvironment.tag, "AFD1", 4);
    ctx->efncEnvironment.errorJournal = ctx->errorJournal;
    tevl_missing_values_init(ctx);
    ctx->oven = XU_GENERIC_TAG;
    ctx->tevl_context_destroy = tevl_context_destroy;
    ctx->valueLimit = 512;
    ctx->formatBinding = xuExtensionLoad(xuKernel, u"xuefmt", 6, journal);
    if (ctx->formatBinding != NULL) {
        auto *fmt = static_cast<XUEfmtExt *>(ctx->formatBinding);
        ctx->formatObject = fmt->efmtFacilityCreate(fmt);
    }
    // One test for two failures: the extension could not be loaded, or it gave no facility.
    if (ctx->formatObject == NULL)
        FAIL(XU_NOMEM);
    efmtOps(ctx->formatObject)->setCreateParms(static_cast<XUFmtFacility *>(ctx->formatObject),
                                               ctx->createParms);
    // Only a missing table extension ends the creation at once. Any other failure stays in st past
    // the format and locale steps and is reported after them, so st must not be reused in between.
    // If the locale fails too, that status is the one reported.
    st = tevl_table_facility_make(ctx, journal);
    if (st == TEVL_E_NO_CTB)
        FAIL(st);
    tevl_formats_init(ctx);
    if (nls != NULL && ctx->createParms != NULL)
        ctx->locale = nls->nlsLocaleByName(nls, ctx->createParms->locale, 5);
    // The locale named in the parameters is tried first, then the default one; creation fails only
    // when neither is found, which includes having no nls object at all.
    if (ctx->locale == NULL && nls != NULL)
        ctx->locale = nls->nlsDefaultLocale(nls);
    if (ctx->locale == NULL)
        FAIL(TEVL_E_LOCALE);
    if (st != XU_OK)
        FAIL(st);
    fillMethods(ctx);
    static const char *const kInternal[17] = {"array",    "dictionary",  "table_row", "session",
                                              "function", "slice",       "compare",   "all_row",
                                              "table_list", "call_object", "where",   NULL,
                                              "compute",  "compute_array", "between", "qm",
                                              "table_result"};
    // The names go to indexes 100 to 116 of a table shared by all contexts; each creation writes
    // the same pointers again. Index 111 is deliberately NULL, so readers of the table must expect
    // an entry without a name.
    for (int i = 0; i < 17; ++i)
        tevl_type_names[100 + i] = kInternal[i];
    ctx->lineSize = 1024;
    tevl_code_stream_reset(ctx);
    // Stream 1 is made current again after the reset, because the predefined variables below take
    // their texts and slots from the current stream's pool.
    ctx->currentStream = ctx->streams[1];
    if (tevl_output_define(ctx, TEVL_DEFAULT_DEST, "Report output", 0x12) != XU_OK ||
        tevl_output_define(ctx, "log", "System log", 0x11) != XU_OK)
        FAIL(XU_NOMEM);
    tevl_output_select(ctx, TEVL_DEFAULT_DEST, 0);
    ctx->utf8Transcoder = nls != NULL ? nls->nlsTranscoderFor(nls, NLSCEI_UTF8, 0, NULL) : NULL;
    if (ctx->utf8Transcoder == NULL)
        FAIL(TEVL_E_NO_NLS);
    ContextRecord *record = NULL;
    // Whatever the record's creation returns, memory or extension trouble, is reported under this
    // one status.
    if (contextRecordCreate(values, &record) != XU_OK)
        FAIL(TEVL_E_PREDEFINED);
    record->context = ctx;
    ctx->contextRecord = record;
    // nls needs no test here: without it the transcoder above would be NULL and creation would
    // already have ended.
    ctx->utf8Converter = nls->nlsDecoderFor(nls, NLSCEI_UTF8, 0, NULL);
    if (ctx->utf8Converter == NULL)
        FAIL(TEVL_E_NO_NLS);
    st = predefine(ctx);
    if (st != XU_OK)
        FAIL(st);
    ctx->externalFunctions = static_cast<void **>(tevl_alloc(general, 100 * sizeof(void *)));
    /* The external functions' transfer buffer is made at its first use. */
    if (ctx->externalFunctions == NULL)
        FAIL(XU_NOMEM);
#undef FAIL
    // Setup is over: the context turns to the main stream and ordinary scope level, ready for the
    // first source text. Anything that belongs to the predefined state has to be made before this.
    ctx->scopeLevel = 1;
    ctx->currentStream = ctx->streams[0];
    ctx->compileOnly = 0;
    return ctx;
}

/* A run another thread has in progress is told to leave at its next
 * statement (the cancel bit also ends a debugger stop it waits at) and
 * awaited. False when it is still in after 30 s, blocked where it never
 * looks at the bit: then nothing may be freed under it. */
static bool runsLeft(TevlContext *ctx)
{
    // Nothing has to be awaited when no run is active, or when the run is on the calling thread
    // itself, as when a handler called by a program destroys the context; waiting for oneself
    // would last the full time for nothing.
    if (__atomic_load_n(&ctx->runsActive, __ATOMIC_ACQUIRE) == 0 ||
        __atomic_load_n(&ctx->runThread, __ATOMIC_ACQUIRE) ==
            static_cast<uint64_t>(pthread_self()))
        return true;
    // Set before the first cancel bit, so a run that notices the cancel can already see that the
    // context is about to go.
    __atomic_store_n(&ctx->destroyPending, 1, __ATOMIC_RELEASE);
    // 3000 rounds of 10000 microseconds make the 30 seconds. The count is read right after the bit
    // is set, so a run that has left by then costs no sleep.
    for (int waits = 0; waits < 3000; ++waits) {
        /* set again each time: ending a debug session clears the flag word */
        gvAtomicOr(&ctx->flagWord, TEVL_FLAG_CANCEL);
        if (__atomic_load_n(&ctx->runsActive, __ATOMIC_ACQUIRE) == 0)
            return true;
        usleep(10000);
    }
    return false;
}

// Accepts NULL as nothing to do. On XU_TIMEOUT nothing has been freed, but the cancel bit and
// destroyPending have been set, so the context is not as it was before the call.
XUStatus tevl_context_destroy(TevlContext *ctx)
{
    if (ctx == NULL)
        return XU_OK;
    /* Leaking the context beats freeing it under a running thread. */
    if (!runsLeft(ctx))
        return XU_TIMEOUT;
    // The pool handles are copied out first because the context lies in the values pool and is
    // gone once that pool is destroyed.
    XUPoolh general = ctx->generalPool, values = ctx->valuePool;
    releaseAll(ctx);
    xumPoolDestroy(general);
    xumPoolDestroy(values);
    return XU_OK;
}
