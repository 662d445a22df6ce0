/*
 * calls.cc - the call operator: a called name is searched in the builtin
 * table, the host function table, the list-method table, the variables
 * and user functions, the imported function tables and the function
 * library, in that order; the first row that takes the call answers it.
 * User functions and classes are called in frames.cc, library functions in
 * efnc.cc. Also the host function table and the import list.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"

/* Changes with every row added, so that what a name's value remembers of
 * the tables is known to be current. */
uint64_t tevl_tables_generation = 1;

namespace {

/* One table for the whole process, filled by the hosts of all contexts. */
TevlHostFunction g_hostFunctions[TEVL_HOST_FUNCTION_ROWS + 1];
constexpr uint64_t &g_tablesGeneration = tevl_tables_generation;

struct Row {
    const char *name;
    uint64_t nameLength;
    TevlBuiltinHandler handler;
    uint64_t data;
    uint64_t flags;
};

/* The slots of a new argument list (tevl_list_value_new's room). */
constexpr int64_t kArgSlots = 10;
/* Argument lists kept aside at most: one for each call open at once, as
 * in a recursion, up to this depth. */
constexpr int64_t kSpareArgLists = 32;

bool matches(const char *rowName, uint64_t rowLength, const char *name, size_t length)
{
    return rowName != NULL && rowLength == length && tevl_name_equal(rowName, name, length);
}

/* Call one row's handler on count arguments: 0 with the result,
 * TEVL_E_DECLINED, or a status. */
XUStatus invokeRow(TevlContext *ctx, const Row &row, TevlValue **slots, int64_t count,
                   TevlValue **result, bool checkMode, TevlEvalStack *eval)
{
    if (checkMode) {
        const bool server = (ctx->runMode & TEVL_RUN_SERVER) != 0;
        if (((row.flags & TEVL_ROW_SERVER_ONLY) && !server) ||
            ((row.flags & TEVL_ROW_NOT_SERVER) && server)) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_RUNMODE, row.name);
            return TEVL_E_RUNMODE;
        }
    }
    /* A row whose handler has not arrived declines, so the search goes on. */
    if (row.handler == NULL)
        return TEVL_E_DECLINED;
    TevlBuiltinArgs args;
    memset(&args, 0, sizeof args);
    args.data = row.data;
    args.count = count;
    args.args = slots;
    args.result = tevl_value_new(ctx, TEVL_STORE_TEMP);
    args.rowFlags = row.flags;
    if (args.result == NULL)
        return XU_NOMEM;
    if (eval != NULL)
        eval->calling[2] = args.result;
    XUStatus st = row.handler(ctx, &args);
    if (eval != NULL)
        eval->calling[2] = NULL;
    if (st != XU_OK) {
        tevl_value_release(ctx, args.result, 0);
        return st;
    }
    *result = args.result;
    return XU_OK;
}

XUStatus callRow(TevlContext *ctx, const Row &row, TevlValue *argList, TevlValue **result,
                 bool checkMode, TevlEvalStack *eval)
{
    return invokeRow(ctx, row, argList->payload.slots, argList->length, result, checkMode, eval);
}

/* Whether the binding is of the NUL-terminated name, in any letter case:
 * the length and letters compared as the variable search compares them,
 * without measuring the name first. */
bool namedAs(const TevlBinding *b, const char *name)
{
    const char *own = b->name;
    if (own == NULL)
        return false;
    for (uint64_t i = 0; i < b->nameLength; ++i) {
        const unsigned char x = static_cast<unsigned char>(own[i]);
        const unsigned char y = static_cast<unsigned char>(name[i]);
        if (y == 0)
            return false;
        if (x != y && ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y)))
            return false;
    }
    return name[b->nameLength] == 0;
}

[[gnu::always_inline]] inline bool frameHasName(const TevlCallFrame *frame, const char *name)
{
    for (const TevlBinding *b = frame->params; b != NULL; b = b->next)
        if (namedAs(b, name))
            return true;
    for (const TevlBinding *b = frame->locals; b != NULL; b = b->next)
        if (namedAs(b, name))
            return true;
    return false;
}

/* Whether no variable can answer a call of the name written in the
 * program: none of the current frame, and none global, which the callee
 * remembers until a global binding is made or goes. False when a search
 * must tell. */
[[gnu::always_inline]] inline bool noVariableNamed(TevlContext *ctx, TevlValue *callee,
                                                   const char *name, const TevlEvalStack *eval)
{
    if ((eval != NULL && eval->scope != NULL) || ctx->inlineFrames.prev != &ctx->inlineFrames)
        return false;
    const TevlCallFrame *frame = ctx->frame;
    if (frame != &ctx->baseFrame && frameHasName(frame, name))
        return false;
    const uint64_t names = ctx->globalNames + 1;
    if (reinterpret_cast<uint64_t>(callee->itemChain) == names)
        return true;
    if (tevl_global_find(ctx, name, strlen(name)) != NULL)
        return false;
    callee->itemChain = reinterpret_cast<void *>(names);
    return true;
}

/* The argument list a call is done with: freed, or, when nothing holds it
 * and it is as tevl_args_list_new made it, emptied as a release empties it
 * and kept aside for the next call. The kept ones are chained through prev,
 * aux[0] counting them. */
void releaseArgs(TevlContext *ctx, TevlValue *list)
{
    TevlValue *spare = ctx->spareArgs;
    const int64_t kept = spare != NULL ? spare->aux[0] : 0;
    if (kept >= kSpareArgLists || list == NULL || list->useCount != 0 || list->staticFlag ||
        list->storage != TEVL_STORE_TEMP || list->type != TEVL_LIST || !(list->flags & 0x10) ||
        list->capacity != kArgSlots || list->payload.slots == NULL || list->name != NULL ||
        list->tableObject != NULL || list->next == NULL) {
        tevl_value_release(ctx, list, 0);
        return;
    }
    for (int64_t i = 0; i < list->length; ++i)
        tevl_value_drop(ctx, list->payload.slots[i]);
    tevl_value_set_aside(list);
    list->prev = spare;
    list->aux[0] = kept + 1;
    ctx->spareArgs = list;
}

XUStatus finish(TevlOpArgs *a, TevlContext *ctx, XUStatus st, TevlValue *result)
{
    if (a->eval != NULL)
        a->eval->calling[0] = a->eval->calling[1] = a->eval->calling[2] = NULL;
    releaseArgs(ctx, a->right);
    tevl_value_release(ctx, a->left, 0);
    a->result = result;
    return st;
}

/* A call that the remembered user function does not answer: the callee and
 * the tables decide. */
[[gnu::noinline]] XUStatus callSearched(TevlOpArgs *a, TevlContext *ctx, bool inlineCall)
{
    TevlValue *callee = a->left, *argList = a->right;
    if (argList->type != TEVL_LIST) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOT_LIST);
        return finish(a, ctx, TEVL_E_NOT_LIST, NULL);
    }
    if (callee->type == TEVL_BLOB && callee->subKind == 11 && callee->payload.ptr != NULL) {
        TevlValue *r = tevl_call_function(ctx, static_cast<TevlFunction *>(callee->payload.ptr),
                                          argList, callee->boundSelf, inlineCall);
        return finish(a, ctx, r != NULL ? XU_OK : ctx->lastStatus, r);
    }
    if (callee->type != TEVL_STRING || callee->payload.text == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ARGTYPE);
        return finish(a, ctx, TEVL_E_ARGTYPE, NULL);
    }
    const char *name = callee->payload.text;
    /* The name's length is wanted only once the fixed tables are searched. */
    size_t length = 0;
    auto measured = [&]() {
        if (length == 0)
            length = strlen(name);
        return length;
    };
    TevlValue *result = NULL;
    XUStatus st = TEVL_E_DECLINED;
    /* What the fixed tables said of this name, kept with the name's value:
     * the builtin row, or that none of the tables has the name. */
    const bool constant = callee->staticFlag != 0; /* the name written in the program */
    const uint64_t known = constant ? static_cast<uint64_t>(callee->aux[1]) : 0;
    const TevlBuiltinRow *builtin = NULL;
    if (known == g_tablesGeneration * 4 + 2) {
        builtin = reinterpret_cast<const TevlBuiltinRow *>(callee->aux[0]);
    } else if (known != g_tablesGeneration * 4 + 1) {
        for (const TevlBuiltinRow *r = tevl_builtin_table; r->name != NULL; ++r)
            if (matches(r->name, r->nameLength, name, measured())) {
                builtin = r;
                break;
            }
    }
    if (builtin != NULL) {
        if (constant) {
            callee->aux[0] = reinterpret_cast<int64_t>(builtin);
            callee->aux[1] = static_cast<int64_t>(g_tablesGeneration * 4 + 2);
        }
        Row row = {builtin->name, builtin->nameLength, builtin->handler, builtin->data, builtin->flags};
        st = callRow(ctx, row, argList, &result, true, a->eval);
    }
    if (st != TEVL_E_DECLINED)
        return finish(a, ctx, st, result);
    measured();
    if (known != g_tablesGeneration * 4 + 1) {
        bool found = builtin != NULL;
        bool host = false;
        for (const TevlHostFunction *r = g_hostFunctions; r->name != NULL; ++r)
            if (matches(r->name, r->nameLength, name, length)) {
                Row row = {r->name, r->nameLength, r->handler, r->data, r->flags};
                st = callRow(ctx, row, argList, &result, false, a->eval);
                host = found = true;
                break;
            }
        if (!host)
            for (const TevlListMethodRow *r = tevl_list_method_table; r->name != NULL; ++r)
                if (matches(r->name, r->nameLength, name, length)) {
                    Row row = {r->name, r->nameLength, r->handler, r->data, r->flags};
                    st = callRow(ctx, row, argList, &result, false, a->eval);
                    found = true;
                    break;
                }
        if (!found && constant) {
            callee->aux[0] = 0;
            callee->aux[1] = static_cast<int64_t>(g_tablesGeneration * 4 + 1);
        }
    }
    if (st != TEVL_E_DECLINED)
        return finish(a, ctx, st, result);
    /* A variable holding a class or a function value. */
    TevlBinding *b = constant && noVariableNamed(ctx, callee, name, a->eval)
                         ? NULL
                         : tevl_variable_find(ctx, name, length, a->eval, 0);
    if (b != NULL && b->value != NULL) {
        TevlValue *v = b->value;
        if (v->objectMarker && v->type == TEVL_LIST) {
            TevlValue *object = tevl_class_call(ctx, v, argList, inlineCall);
            return finish(a, ctx, object != NULL ? XU_OK : ctx->lastStatus, object);
        }
        if (v->type == TEVL_BLOB && v->subKind == 11 && v->payload.ptr != NULL) {
            TevlValue *r = tevl_call_function(ctx, static_cast<TevlFunction *>(v->payload.ptr),
                                              argList, NULL, inlineCall);
            return finish(a, ctx, r != NULL ? XU_OK : ctx->lastStatus, r);
        }
    }
    /* A user function's record stays while the context lives (a new
     * definition of the name goes into it), so the name written in the
     * program keeps what it found, beside what the tables said of it. */
    const bool remember =
        constant && static_cast<uint64_t>(callee->aux[1]) == g_tablesGeneration * 4 + 1;
    TevlFunction *fn = remember ? reinterpret_cast<TevlFunction *>(callee->aux[0]) : NULL;
    if (fn == NULL && (fn = tevl_function_find(ctx, name, length)) != NULL && remember)
        callee->aux[0] = reinterpret_cast<int64_t>(fn);
    if (fn != NULL) {
        TevlValue *r = tevl_call_function(ctx, fn, argList, NULL, inlineCall);
        return finish(a, ctx, r != NULL ? XU_OK : ctx->lastStatus, r);
    }
    /* A function of the default code stores, fetched the first time. */
    if (ctx->defaultCodestore != NULL)
        if (TevlFunction *fn = tevl_codestore_load(ctx, ctx->defaultCodestore, name)) {
            TevlValue *r = tevl_call_function(ctx, fn, argList, NULL, inlineCall);
            return finish(a, ctx, r != NULL ? XU_OK : ctx->lastStatus, r);
        }
    for (TevlImport *node = ctx->importRing.next; node != &ctx->importRing; node = node->next) {
        for (const TevlHostFunction *r = node->functions; r != NULL && r->name != NULL; ++r)
            if (matches(r->name, r->nameLength, name, length)) {
                Row row = {r->name, r->nameLength, r->handler, r->data, r->flags};
                st = callRow(ctx, row, argList, &result, true, a->eval);
                if (st == TEVL_E_DECLINED)
                    tevl_post(ctx, XU_SEV_ERROR, TEVL_E_UNKNOWN_FUNCTION, name);
                return finish(a, ctx, st, result);
            }
    }
    /* The function library answers the names nothing else claims. */
    if (void *handle = tevl_efnc_handle_get(ctx, name, length)) {
        result = tevl_value_new(ctx, TEVL_STORE_TEMP);
        if (result == NULL)
            return finish(a, ctx, XU_NOMEM, NULL);
        st = tevl_efnc_call(ctx, handle, argList, result);
        if (st != XU_OK) {
            tevl_value_release(ctx, result, 0);
            result = NULL;
            if (st == TEVL_E_DECLINED)
                tevl_post(ctx, XU_SEV_ERROR, TEVL_E_UNKNOWN_FUNCTION, name);
        }
        return finish(a, ctx, st, result);
    }
    tevl_post(ctx, XU_SEV_ERROR, TEVL_E_UNKNOWN_FUNCTION, name);
    return finish(a, ctx, TEVL_E_DECLINED, NULL);
}

} // namespace

XUStatus tevl_op_call(TevlOpArgs *a, TevlContext *ctx)
{
    TevlValue *callee = a->left, *argList = a->right;
    if (a->eval != NULL) {
        a->eval->calling[0] = callee;
        a->eval->calling[1] = argList;
    }
    const bool inlineCall = (callee->flags & 1u) != 0;
    callee->flags &= ~1u;
    /* The name written in the program that no fixed table has and that
     * found a user function before: unless a variable answers it now, the
     * same function answers, as the search would find. */
    if (argList->type == TEVL_LIST && callee->type == TEVL_STRING &&
        callee->payload.text != NULL && callee->staticFlag != 0 && callee->aux[0] != 0 &&
        static_cast<uint64_t>(callee->aux[1]) == g_tablesGeneration * 4 + 1 &&
        noVariableNamed(ctx, callee, callee->payload.text, a->eval)) {
        TevlValue *r = tevl_call_function(ctx, reinterpret_cast<TevlFunction *>(callee->aux[0]),
                                          argList, NULL, inlineCall);
        return finish(a, ctx, r != NULL ? XU_OK : ctx->lastStatus, r);
    }
    return callSearched(a, ctx, inlineCall);
}

/* The user function a callee name written in the program found before,
 * while the tables are as they were then; NULL for an inline call. */
static inline TevlFunction *rememberedFunction(const TevlValue *callee)
{
    if (callee->type != TEVL_STRING || callee->payload.text == NULL || (callee->flags & 1u) ||
        callee->staticFlag == 0 || callee->aux[0] == 0 ||
        static_cast<uint64_t>(callee->aux[1]) != g_tablesGeneration * 4 + 1)
        return NULL;
    return reinterpret_cast<TevlFunction *>(callee->aux[0]);
}

TevlFunction *tevl_call_known_function(TevlContext *ctx, TevlValue *callee)
{
    /* what the call operator's first test for a remembered function asks */
    TevlFunction *fn = rememberedFunction(callee);
    return fn != NULL && noVariableNamed(ctx, callee, callee->payload.text, NULL) ? fn : NULL;
}

TevlFunction *tevl_call_pure_callee(TevlContext *ctx, TevlValue *callee)
{
    /* as tevl_call_known_function asks, in a frame whose names the caller
     * has ruled out and with no inline frame open */
    TevlFunction *fn = rememberedFunction(callee);
    if (fn == NULL)
        return NULL;
    const uint64_t names = ctx->globalNames + 1;
    if (reinterpret_cast<uint64_t>(callee->itemChain) != names) {
        if (tevl_global_find(ctx, callee->payload.text, strlen(callee->payload.text)) != NULL)
            return NULL;
        callee->itemChain = reinterpret_cast<void *>(names);
    }
    return fn;
}

TevlValue *tevl_call_known(TevlContext *ctx, TevlFunction *fn, TevlValue *callee,
                           TevlValue *args, TevlEvalStack *eval)
{
    eval->calling[0] = callee;
    eval->calling[1] = args;
    callee->flags &= ~1u;
    TevlValue *r = tevl_call_function(ctx, fn, args, NULL, 0);
    /* what finish lets go of */
    eval->calling[0] = eval->calling[1] = eval->calling[2] = NULL;
    releaseArgs(ctx, args);
    tevl_value_release(ctx, callee, 0);
    return r;
}

const TevlBuiltinRow *tevl_builtin_known(const TevlValue *callee)
{
    if (callee == NULL || callee->type != TEVL_STRING || !callee->staticFlag ||
        callee->payload.text == NULL ||
        static_cast<uint64_t>(callee->aux[1]) != g_tablesGeneration * 4 + 2)
        return NULL;
    const auto *row = reinterpret_cast<const TevlBuiltinRow *>(callee->aux[0]);
    return row != NULL && row->handler != NULL ? row : NULL;
}

XUStatus tevl_builtin_invoke(TevlContext *ctx, const TevlBuiltinRow *builtin, TevlValue **args,
                             int64_t count, TevlEvalStack *eval, TevlValue **result)
{
    Row row = {builtin->name, builtin->nameLength, builtin->handler, builtin->data, builtin->flags};
    return invokeRow(ctx, row, args, count, result, true, eval);
}

TevlValue *tevl_args_list_new(TevlContext *ctx)
{
    TevlValue *list = ctx->spareArgs;
    if (list == NULL) {
        if ((list = tevl_list_value_new(ctx)) != NULL)
            list->flags |= 0x10;
        return list;
    }
    /* what tevl_list_value_new gives, in the kept cell and slots */
    ctx->spareArgs = list->prev;
    TevlValue **slots = list->payload.slots;
    tevl_value_take_back(ctx, list, TEVL_STORE_TEMP);
    memset(slots, 0, kArgSlots * sizeof *slots);
    list->type = TEVL_LIST;
    list->payload.slots = slots;
    list->capacity = kArgSlots;
    list->flags = 0x10;
    return list;
}

const TevlHostFunction *tevl_host_functions(void) { return g_hostFunctions; }

XUStatus tevl_register_functions(TevlContext *ctx, const TevlHostFunction *rows)
{
    (void)ctx;
    if (rows == NULL)
        return XU_OK;
    size_t used = 0;
    while (used < TEVL_HOST_FUNCTION_ROWS && g_hostFunctions[used].name != NULL)
        ++used;
    for (; rows->name != NULL; ++rows) {
        /* The table is full: say so rather than drop the row. */
        if (used == TEVL_HOST_FUNCTION_ROWS)
            return XU_OUTFULL;
        TevlHostFunction &row = g_hostFunctions[used++];
        row = *rows;
        row.further = 0;
        ++g_tablesGeneration;
    }
    return XU_OK;
}

/* ------------------------------------------------------------- imports */

XUStatus tevl_import_extension(TevlContext *ctx, const char *name)
{
    /* A program in the server may not load extensions. */
    if (ctx->runMode & TEVL_RUN_SERVER) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_RUNMODE, "import");
        return TEVL_E_RUNMODE;
    }
    XUChar wide[246];
    size_t units = 0;
    size_t n = strlen(name);
    XUStatus st = gvUtf8ToUtf16(reinterpret_cast<const uint8_t *>(name), n, wide, 245, NULL, &units);
    if (st != XU_OK) {
        tevl_post_status(ctx, XU_SEV_ERROR, st);
        return st;
    }
    /* The kernel refuses every name that is not a plain extension name. */
    XUExtensionh ext = xuExtensionLoad(xuKernel, wide, units, NULL);
    if (ext == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_IMPORT_LOAD, name);
        return TEVL_E_IMPORT;
    }
    /* Only an extension that declares function rows has them to read. */
    const auto *header = static_cast<const XUExtHeader *>(ext);
    if (reinterpret_cast<uintptr_t>(header->reserved[0]) != TEVL_FUNCTION_PROVIDER_TAG) {
        xuObjectDestroy(ext);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOT_PROVIDER, name);
        return TEVL_E_IMPORT;
    }
    auto *node = static_cast<TevlImport *>(tevl_alloc(ctx->generalPool, sizeof(TevlImport)));
    char *copy = node != NULL ? tevl_pool_strndup(ctx->generalPool, name, n) : NULL;
    if (copy == NULL) {
        tevl_free(node);
        xuObjectDestroy(ext);
        return XU_NOMEM;
    }
    node->name = copy;
    node->nameLength = n;
    node->extension = ext;
    /* The instance's eleventh pointer-sized slot addresses its function rows. */
    node->functions = static_cast<const TevlHostFunction *>(static_cast<void **>(ext)[10]);
    node->prev = ctx->importRing.prev;
    node->next = &ctx->importRing;
    ctx->importRing.prev->next = node;
    ctx->importRing.prev = node;
    return XU_OK;
}

void tevl_import_close(TevlImport *node)
{
    node->prev->next = node->next;
    node->next->prev = node->prev;
    tevl_free(node->name);
    xuObjectDestroy(node->extension);
    tevl_free(node);
}
