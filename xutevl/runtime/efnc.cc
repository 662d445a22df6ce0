/*
 * efnc.cc - external functions: a name nothing else claims is offered to
 * the function library xuefnc. A function is bound once per context into a
 * handle (found first under its name with "#", which makes its texts
 * UTF-8, else under its plain name, texts UTF-16); a call checks the
 * arguments against the function's descriptor, marshals numbers as doubles
 * and texts as text objects, calls the function, copies changed arguments
 * back when the function says so, and turns its codes into messages.
 *
 * Argument errors never fail the call: they are posted and the result is
 * the missing value, so that a program sees that no number came back.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xuefnc.h"

// Turns evaluated argument cells into the call record of an external function and its answer back
// into a result cell. tevl_efnc_handle_get parks a function in the context's handle table;
// tevl_efnc_invoke, reached directly or through tevl_efnc_call, then takes a one-argument short
// form or spreads lists with tevl_flatten_args and runs marshal, callMarshalled and marshalFree in
// that order. Handles of a context share its transfer buffer for text results, and a handle lends
// its own small argument block to its calls, so both hold one call's data at a time.
// tevl_efnc_lookup stands beside this path: it prints a prototype and hands out the function
// itself.
static_assert(sizeof(TevlEfncEnvironment) == sizeof(XUEfncEnvironment),
              "the call environment is the library's record");

namespace {

constexpr int64_t kHandleRoom = 100;
// Stands in when a descriptor's maxArgs is zero or less, so that the count check in
// tevl_efnc_invoke needs no special case for open-ended functions.
constexpr uint32_t kNoMaximum = 1000000;
// The largest argument count served by a handle's own block. tevl_efnc_handle_get sizes the block
// by it and marshal decides by it whether to use that block, so both have to keep using the same
// number.
constexpr int kInlineArgs = 10;
// Bytes of the transfer area in use, counted from its start: the text begins at byte 56, which
// leaves (1048464 - 56) / 2 = 524204 UTF-16 units. The buffer itself has 1048576 bytes, so the
// text ends 112 bytes before its end.
constexpr size_t kTextResultRoom = 0xfff90;

/* The text results' transfer area, made at the first call that needs it. */
XUEfncTextResult *transferArea(TevlContext *ctx)
{
    // The buffer stays with the context and is reused by later calls. A failed allocation leaves
    // the pointer NULL, so the caller must test the result, and the next call tries again.
    if (ctx->transferBuffer == NULL)
        ctx->transferBuffer = static_cast<uint8_t *>(
            ctx->generalPool->memAlloc(ctx->generalPool, 1u << 20, 0));
    return reinterpret_cast<XUEfncTextResult *>(ctx->transferBuffer);
}

// One bound function. It owns its name, its argument block and a reference to the library's
// function, all given back by handleDestroy; the context's table points to it at index slot.
struct Handle {
    uint32_t oven;
    uint32_t reserved;
    const char *objectName;
    XUStatus (*destroy)(void *self);
    uint32_t minArgs, maxArgs, itemCount;
    // The kinds accepted at each position, already filled past the declared items, so that marshal
    // can index it without looking at itemCount.
    uint32_t argKinds[XUEFNC_MAX_ITEMS];
    // Room for the smaller of maxArgs and kInlineArgs arguments. It is overwritten by each call
    // that has few enough of them.
    uint8_t *argBlock;
    int64_t descFlags;
    char *name;
    uint64_t nameLength;
    XUEfncFunction *fnObject;
    int64_t slot;
    // 1 when the function was found under its name with "#"; makeText and textOf choose the
    // encoding of text arguments by it.
    uint8_t narrowTexts;
    TevlContext *context;
};

XUStatus handleDestroy(void *self)
{
    auto *h = static_cast<Handle *>(self);
    TevlContext *ctx = h->context;
    // The table entry is cleared only if it still points to this handle, so a slot that holds
    // another one is left alone. This comes first because the handle's fields are gone after the
    // last tevl_free.
    if (h->slot >= 0 && h->slot < kHandleRoom && ctx->externalFunctions[h->slot] == h)
        ctx->externalFunctions[h->slot] = NULL;
    xuefncFunctionRelease(h->fnObject);
    tevl_free(h->argBlock);
    tevl_free(h->name);
    tevl_free(h);
    return XU_OK;
}

XUEfncExt *library(TevlContext *ctx) { return static_cast<XUEfncExt *>(ctx->efncBinding); }

/* The name as UTF-16, with room for a "#" after it. */
bool wideName(const char *name, size_t length, XUChar *out, size_t room, size_t *units)
{
    // One unit less than room is offered to the conversion, which keeps a place free for the "#"
    // that tevl_efnc_handle_get writes at index units.
    return gvUtf8ToUtf16(reinterpret_cast<const uint8_t *>(name), length, out, room - 1, NULL,
                         units) == XU_OK;
}

void post(TevlContext *ctx, XUStatus id, const Handle *h)
{
    tevl_post(ctx, XU_SEV_WARNING, id, h->name);
}

TevlValue *setMissing(TevlContext *ctx, TevlValue *result)
{
    // The release with 1 lets go of what the cell held but leaves the cell itself to be written,
    // which is why the type and the number can be set right after it.
    tevl_value_release(ctx, result, 1);
    result->type = TEVL_DOUBLE;
    result->payload.d = ctx->missingDot;
    return result;
}

/* UTF-16 text (units) into a new UTF-8 text of the current pool. */
char *narrowed(TevlContext *ctx, const XUChar *text, size_t units, size_t *bytes)
{
    // The exact UTF-8 length is measured first, and one more byte is taken for the closing zero,
    // which the conversion's room leaves out.
    size_t room = gvUtf8LenOfUtf16(text, units);
    auto *out = static_cast<char *>(tevl_payload_alloc(ctx, room + 1));
    if (out == NULL)
        return NULL;
    size_t written = 0;
    // Only a full output counts as a failure; after any other status the bytes written so far
    // become the text.
    if (gvUtf16ToUtf8(text, units, reinterpret_cast<uint8_t *>(out), room, NULL, &written) ==
        XU_OUTFULL) {
        tevl_free(out);
        return NULL;
    }
    out[written] = 0;
    *bytes = written;
    return out;
}

void setText(TevlContext *ctx, TevlValue *cell, char *text, size_t bytes)
{
    // The old content goes before the new pointer is stored. The text passed in must therefore not
    // be the cell's own, and it belongs to the cell from here on.
    tevl_value_release(ctx, cell, 1);
    cell->type = TEVL_STRING;
    cell->payload.text = text;
    cell->length = static_cast<int64_t>(bytes);
}

/* A text argument as a text object of the general pool. */
bool makeText(TevlContext *ctx, const Handle *h, const TevlValue *v, XUEfncText *t)
{
    const char *text = v->payload.text != NULL ? v->payload.text : "";
    // The length comes from the closing zero, not from the cell's length field, so a text passes
    // up to its first zero byte. A NULL text passes as an empty one.
    const size_t bytes = strlen(text);
    memset(t, 0, sizeof *t);
    t->tag = t->tag2 = XUEFNC_TEXT_TAG;
    t->pool = ctx->generalPool;
    if (h->narrowTexts) {
        char *copy = tevl_pool_strndup(ctx->generalPool, text, bytes);
        if (copy == NULL)
            return false;
        t->text = copy;
        t->length = bytes;
        return true;
    }
    // As many units as bytes are always enough: a UTF-8 sequence of one to three bytes becomes one
    // unit and one of four bytes becomes two. The extra unit is not offered to the conversion.
    auto *wide = static_cast<XUChar *>(tevl_alloc(ctx->generalPool, (bytes + 1) * sizeof(XUChar)));
    size_t units = 0;
    if (wide == NULL || gvUtf8ToUtf16(reinterpret_cast<const uint8_t *>(text), bytes, wide, bytes,
                                      NULL, &units) == XU_OUTFULL) {
        tevl_free(wide);
        return false;
    }
    t->text = wide;
    t->length = units;
    return true;
}

/* The text of a text object as UTF-8 (a copy), NULL when it cannot be read. */
char *textOf(TevlContext *ctx, const Handle *h, const XUEfncText *t, size_t *bytes)
{
    // A length without a text is unreadable and gives NULL, which copyBack takes as "leave the
    // argument alone".
    if (t->text == NULL && t->length > 0)
        return NULL;
    if (h->narrowTexts) {
        *bytes = t->length;
        return tevl_text_dup(ctx, static_cast<const char *>(t->text), t->length);
    }
    return narrowed(ctx, static_cast<const XUChar *>(t->text), t->length, bytes);
}

// Calls the entry that takes one text and gives one text, without an argument block. Both
// directions use UTF-16 here; narrowTexts is not consulted. Failures before the call are posted as
// errors, yet the status returned is still XU_OK.
XUStatus oneText(TevlContext *ctx, Handle *h, TevlValue *arg, TevlValue *result)
{
    const char *text = arg->payload.text != NULL ? arg->payload.text : "";
    const size_t bytes = strlen(text);
    auto *wide =
        static_cast<XUChar *>(tevl_alloc(ctx->generalPool, 2 * bytes + 2));
    size_t units = 0;
    XUStatus st = wide == NULL ? XU_NOMEM
                               : gvUtf8ToUtf16(reinterpret_cast<const uint8_t *>(text), bytes, wide,
                                               bytes, NULL, &units);
    // Malformed or cut-off UTF-8 does not stop the call: the units converted up to then are passed
    // on. Other failures, such as no memory, end it here.
    if (st != XU_OK && st != XU_BADINPUT && st != XU_TRUNCINPUT) {
        tevl_free(wide);
        tevl_post_status(ctx, XU_SEV_ERROR, st);
        tevl_value_release(ctx, result, 1);
        return XU_OK;
    }
    auto *area = transferArea(ctx);
    if (area == NULL) {
        tevl_free(wide);
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        tevl_value_release(ctx, result, 1);
        return XU_OK;
    }
    // The function is told its limit in units, not bytes, and length starts at 0 so that a
    // function that writes nothing yields an empty text and not the one of an earlier call.
    area->room = static_cast<int64_t>((kTextResultRoom - 56) / sizeof(XUChar));
    area->length = 0;
    area->text = reinterpret_cast<XUChar *>(ctx->transferBuffer + 56);
    auto entry = reinterpret_cast<XUEfncOneTextEntry>(h->fnObject->entry);
    int32_t rc = entry(wide, static_cast<int64_t>(units), area);
    tevl_free(wide);
    if (rc != 0)
        post(ctx, TEVL_E_EFNC_FAILED, h);
    size_t out = 0;
    // The length was written by the function, so it is forced into 0..room before it is used: -1
    // reads as 0, and 600000 reads as 524204. Without this the conversion could run past the
    // buffer.
    int64_t n = area->length < 0 ? 0 : area->length > area->room ? area->room : area->length;
    char *narrow = narrowed(ctx, area->text, static_cast<size_t>(n), &out);
    if (narrow == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        tevl_value_release(ctx, result, 1);
        return XU_OK;
    }
    setText(ctx, result, narrow, out);
    return XU_OK;
}

/* What a return code of the library says. */
void postCode(TevlContext *ctx, const Handle *h, int32_t rc)
{
    if (rc == 0)
        return;
    // The distance from the first such code is added to the first message id, so a code two above
    // XUEFNC_ARG_ILLEGAL(1) posts the id two above TEVL_E_EFNC_ARG1. The message ids must stay in
    // one unbroken row for this.
    if (rc >= XUEFNC_ARG_ILLEGAL(1) && rc <= XUEFNC_ARG_ILLEGAL_LAST)
        tevl_post(ctx, XU_SEV_WARNING, static_cast<XUStatus>(TEVL_E_EFNC_ARG1 + (rc - XUEFNC_ARG_ILLEGAL(1))));
    else if (rc == 1)
        post(ctx, TEVL_E_EFNC_FAILED, h);
    else if (rc == XUEFNC_NOMEM)
        post(ctx, TEVL_E_EFNC_NOMEM, h);
    else
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_EFNC_CODE, static_cast<long long>(rc), h->name);
}

} // namespace

XUStatus tevl_efnc_load(TevlContext *ctx)
{
    // Loads the library when the context has none yet. A failure is not reported by the status,
    // which is XU_OK either way: callers have to test library(ctx) for NULL, and a later call
    // tries the load again.
    if (ctx->efncBinding == NULL)
        ctx->efncBinding = xuExtensionLoad(xuKernel, u"xuefnc", 6, NULL);
    return XU_OK;
}

void *tevl_efnc_handle_get(TevlContext *ctx, const char *name, size_t length)
{
    // The whole table is searched, not just up to the first gap, because a destroyed handle leaves
    // a hole with live handles after it.
    for (int64_t i = 0; i < kHandleRoom; ++i) {
        auto *h = static_cast<Handle *>(ctx->externalFunctions[i]);
        if (h != NULL && h->nameLength == length && tevl_name_equal(h->name, name, length))
            return h;
    }
    tevl_efnc_load(ctx);
    // At most 240 bytes give at most 240 units, so the name and its "#" fit the 246 units of wide.
    if (library(ctx) == NULL || length == 0 || length > 240)
        return NULL;
    XUChar wide[246];
    size_t units = 0;
    if (!wideName(name, length, wide, 245, &units) || units == 0)
        return NULL;
    // The free slot is sought before the library is asked, so a full table ends the attempt while
    // there is no function to release. The search stops at index 98: with 99 handles bound,
    // further names get NULL.
    int64_t free = -1;
    for (int64_t i = 0; i < kHandleRoom - 1 && free < 0; ++i)
        if (ctx->externalFunctions[i] == NULL)
            free = i;
    if (free < 0)
        return NULL;
    XUEfncExt *lib = library(ctx);
    wide[units] = u'#';
    bool narrow = true;
    // For "abs" the first search is for the five-unit-or-less form "abs#" with length 4. If that
    // finds nothing, the same buffer is searched with length 3, which leaves the "#" out.
    XUEfncFunction *fn = lib->lookup(lib, wide, static_cast<XUStrSize>(units + 1), 0,
                                     ctx->createParms, 0);
    if (fn == NULL) {
        narrow = false;
        fn = lib->lookup(lib, wide, static_cast<XUStrSize>(units), 0, ctx->createParms, 0);
    }
    if (fn == NULL)
        return NULL;
    auto *h = static_cast<Handle *>(tevl_alloc(ctx->generalPool, sizeof(Handle)));
    char *copy = h != NULL ? tevl_pool_strndup(ctx->generalPool, name, length) : NULL;
    const XUEfncDescriptor *d = fn->descriptor;
    const uint32_t maxArgs = d->maxArgs > 0 ? static_cast<uint32_t>(d->maxArgs) : kNoMaximum;
    // A function with at most 3 arguments gets a block for 3, an open-ended one a block for 10.
    // This suffices because tevl_efnc_invoke refuses counts above maxArgs before marshal fills the
    // block.
    const uint32_t blockArgs = maxArgs < kInlineArgs ? maxArgs : kInlineArgs;
    uint8_t *block = copy != NULL ? static_cast<uint8_t *>(tevl_alloc(
                                        ctx->generalPool, XUEFNC_BLOCK_BYTES(blockArgs)))
                                  : NULL;
    // Each allocation is tried only if the one before it succeeded, so a NULL block stands for a
    // failure of any of the three, and the function's reference is given back as well.
    if (block == NULL) {
        tevl_free(copy);
        tevl_free(h);
        xuefncFunctionRelease(fn);
        return NULL;
    }
    if (narrow) {
        fn->textEncoding = NLSCEI_UTF8;
        fn->numberFormatter = ctx->numberFormatter;
    }
    h->oven = XU_GENERIC_TAG;
    h->objectName = "FNC Handle";
    h->destroy = handleDestroy;
    h->minArgs = d->minArgs > 0 ? static_cast<uint32_t>(d->minArgs) : 0;
    h->maxArgs = maxArgs;
    h->itemCount = d->itemCount > 0 ? static_cast<uint32_t>(d->itemCount) : 0;
    // Positions past the declared items repeat the last declared kind: with the items number,
    // text, the third and later positions take text. A function that declares no items takes
    // numbers throughout.
    uint32_t last = XUEFNC_ITEM_NUMBER;
    for (uint32_t i = 0; i < XUEFNC_MAX_ITEMS; ++i) {
        if (i < h->itemCount)
            last = d->items[i].kind;
        h->argKinds[i] = last;
    }
    block[8] = 1;
    h->argBlock = block;
    h->descFlags = d->flags;
    h->name = copy;
    h->nameLength = length;
    h->fnObject = fn;
    h->slot = free;
    h->narrowTexts = narrow ? 1 : 0;
    h->context = ctx;
    ctx->externalFunctions[free] = h;
    // Keeps externalCount one above the highest slot filled. Destroying a single handle does not
    // lower it; tevl_efnc_handles_release sets it back to 0.
    if (free >= static_cast<int64_t>(ctx->externalCount))
        ctx->externalCount = static_cast<uint64_t>(free) + 1;
    return h;
}

// Finds a function under its plain name only, prints its prototype to the error journal and
// returns it without making a handle. The reference is not released on success, so it passes to
// the caller.
void *tevl_efnc_lookup(TevlContext *ctx, const char *name)
{
    tevl_efnc_load(ctx);
    const size_t length = strlen(name);
    XUChar wide[246];
    size_t units = 0;
    XUEfncExt *lib = library(ctx);
    if (lib == NULL || length == 0 || length > 240 || !wideName(name, length, wide, 245, &units)) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_PATH);
        return NULL;
    }
    XUEfncFunction *fn = lib->lookup(lib, wide, static_cast<XUStrSize>(units), 0, ctx->createParms, 0);
    if (fn == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_EFNC_UNKNOWN, name);
        return NULL;
    }
    /* The prototype: result, name, the kinds of the declared items. */
    const XUEfncDescriptor *d = fn->descriptor;
    const int items = d->itemCount < 0 ? 0 : d->itemCount > XUEFNC_MAX_ITEMS ? XUEFNC_MAX_ITEMS : d->itemCount;
    int printed = items;
    // For open-ended functions a tail of equal kinds is shortened to one past the minimum. With
    // minArgs 2 and five number items, printed goes from 5 to 3, and the line shows "double,double
    // (min),double,...".
    if (d->maxArgs == 0 && d->minArgs >= 2 && d->minArgs < items)
        while (printed - 1 > d->minArgs && d->items[printed - 2].kind == d->items[printed - 1].kind)
            --printed;
    TevlStrbuf *text = tevl_strbuf_create(ctx, 256);
    if (text == NULL) {
        xuefncFunctionRelease(fn);
        return NULL;
    }
    tevl_strbuf_append_text(ctx, text, (d->flags & XUEFNC_CHAR_FUNC) ? "    char * " : "    double  ");
    tevl_strbuf_append_text(ctx, text, name);
    tevl_strbuf_append_text(ctx, text, "(");
    for (int i = 0; i < printed; ++i) {
        const uint32_t kind = d->items[i].kind;
        tevl_strbuf_append_text(ctx, text, kind == 1 ? "double" : kind == 2 ? "char * " : kind == 3 ? "double/Char *" : "UNKNOWN");
        if (i + 1 == d->minArgs && d->minArgs != 1 && d->minArgs != d->maxArgs && i != printed - 1)
            tevl_strbuf_append_text(ctx, text, " (min)");
        tevl_strbuf_append_text(ctx, text, ",");
    }
    if (d->minArgs != 0) {
        // Each item was written with a comma after it. With an upper limit the last comma is cut
        // off again; without one it stays and leads into the dots.
        if (d->maxArgs != 0 && text->length > 0 && text->text[text->length - 1] == ',')
            text->text[--text->length] = 0;
        else if (d->maxArgs == 0)
            tevl_strbuf_append_text(ctx, text, "...");
    }
    tevl_strbuf_append_text(ctx, text, ");");
    // The prototype is passed as the argument of a fixed format, so a "%" in the function's name
    // is printed and not interpreted.
    static const XUChar kLine[] = {'%', 'U', 's', 0};
    xuJnlPrint(ctx->errorJournal, XU_SEV_NOTE, kLine, 0, text->text);
    xuJnlPrint(ctx->errorJournal, 0, kLine, 0, " ");
    xuJnlPrint(ctx->errorJournal, 0, kLine, 0, "");
    tevl_strbuf_free(ctx, text);
    return fn;
}

void tevl_efnc_handles_release(TevlContext *ctx)
{
    if (ctx->externalFunctions == NULL)
        return;
    // handleDestroy empties the table entry itself, so the loop need not, and a second release
    // finds nothing left to free.
    for (int64_t i = 0; i < kHandleRoom; ++i)
        if (ctx->externalFunctions[i] != NULL)
            handleDestroy(ctx->externalFunctions[i]);
    ctx->externalCount = 0;
}

XUStatus tevl_efnc_call(TevlContext *ctx, void *handle, TevlValue *argList, TevlValue *result)
{
    // Wraps an argument list in the record that tevl_efnc_invoke expects. The slots are borrowed
    // and not copied, so changes copied back reach the cells of the list itself.
    TevlBuiltinArgs args;
    memset(&args, 0, sizeof args);
    args.count = argList->length;
    args.args = argList->payload.slots;
    args.result = result;
    return tevl_efnc_invoke(ctx, handle, &args, result);
}

namespace {

/* The arguments of one call, as the library sees them. */
struct Marshal {
    int64_t count = 0;
    uint8_t *block = NULL;
    double *numbers = NULL;
    XUEfncText *texts = NULL;
    // Kept apart from texts because the function may store another pointer in a text object; the
    // copies made by marshal are still found here and freed.
    void **owned = NULL; /* the text copies made here */
    double inlineNumbers[100];
};

void marshalFree(Marshal &m, const Handle *h)
{
    // Also runs after marshal stopped halfway, so it goes over places that were never reached and
    // relies on those being null.
    for (int64_t i = 0; m.owned != NULL && i < m.count; ++i)
        tevl_free(m.owned[i]);
    tevl_free(m.owned);
    tevl_free(m.texts);
    if (m.block != NULL && m.block != h->argBlock)
        tevl_free(m.block);
    if (m.numbers != NULL && m.numbers != m.inlineNumbers)
        tevl_free(m.numbers);
}

/* Fill the block; false after posting why an argument cannot go. */
bool marshal(TevlContext *ctx, const Handle *h, TevlBuiltinArgs *args, Marshal &m, XUStatus *st)
{
    const int64_t count = args->count;
    m.count = count;
    // The handle's block is used for up to 10 arguments, a fresh one from 11 on. Numbers have
    // their own limit: up to 99 stay in the record, 100 or more are allocated.
    m.block = count <= kInlineArgs
                  ? h->argBlock
                  : static_cast<uint8_t *>(tevl_alloc(ctx->generalPool, XUEFNC_BLOCK_BYTES(count)));
    m.numbers = count < 100 ? m.inlineNumbers
                            : static_cast<double *>(tevl_alloc(
                                  ctx->generalPool, static_cast<size_t>(count) * sizeof(double)));
    if (count > 0) {
        m.texts = static_cast<XUEfncText *>(
            tevl_alloc(ctx->generalPool, static_cast<size_t>(count) * sizeof(XUEfncText)));
        m.owned = static_cast<void **>(
            tevl_alloc(ctx->generalPool, static_cast<size_t>(count) * sizeof(void *)));
    }
    // Sets the status, unlike the refusals below, which leave it at XU_OK. By this
    // tevl_efnc_invoke tells a call that fails from one whose result is just missing.
    if (m.block == NULL || m.numbers == NULL || (count > 0 && (m.texts == NULL || m.owned == NULL))) {
        *st = XU_NOMEM;
        return false;
    }
    // The handle's block still holds the previous call's entries; without clearing it, an old
    // rejected mark would be reported again by callMarshalled.
    memset(m.block, 0, XUEFNC_BLOCK_BYTES(count));
    auto *b = reinterpret_cast<XUEfncArgBlock *>(m.block);
    b->one = 1;
    b->count = static_cast<int32_t>(count);
    // The context's own record is handed over under the library's type, which the size check at
    // the top of the file guards.
    b->environment = reinterpret_cast<XUEfncEnvironment *>(&ctx->efncEnvironment);
    for (int64_t i = 0; i < count; ++i) {
        const TevlValue *a = args->args[i];
        const uint32_t kind = h->argKinds[i < XUEFNC_MAX_ITEMS ? i : XUEFNC_MAX_ITEMS - 1];
        XUEfncArgEntry *e = xuefncEntry(b, static_cast<int>(i + 1));
        const uint32_t type = a != NULL ? a->type : static_cast<uint32_t>(TEVL_NIL);
        if ((type == TEVL_INT64 || type == TEVL_DOUBLE) && (kind & XUEFNC_ITEM_NUMBER)) {
            // Integers beyond 2^53 may be rounded here: 9007199254740993 arrives as
            // 9007199254740992.
            m.numbers[i] = type == TEVL_INT64 ? static_cast<double>(a->payload.i64) : a->payload.d;
            e->kind = XUEFNC_ARG_NUMBER;
            e->value = &m.numbers[i];
        } else if (type == TEVL_STRING && (kind & XUEFNC_ITEM_TEXT)) {
            e->kind = (h->descFlags & XUEFNC_TEXTS_KIND8) ? XUEFNC_ARG_TEXT8 : XUEFNC_ARG_TEXT;
            e->value = &m.texts[i];
            if (!makeText(ctx, h, a, &m.texts[i])) {
                tevl_post(ctx, XU_SEV_WARNING, TEVL_E_EFNC_INT32, static_cast<long long>(i + 1));
                return false;
            }
            // Recorded only once the text object is complete; when makeText fails it has freed its
            // own copy already.
            m.owned[i] = const_cast<void *>(m.texts[i].text);
        } else {
            // Reached when the value's type and the position's kind do not match, a NULL argument
            // included. Positions are counted from 1, after lists have been spread.
            tevl_post(ctx, XU_SEV_WARNING, type == TEVL_INT32 ? TEVL_E_EFNC_INT32 : TEVL_E_EFNC_ARGTYPE,
                      static_cast<long long>(i + 1));
            return false;
        }
    }
    return true;
}

/* Arguments the function changed, back into their cells. */
void copyBack(TevlContext *ctx, const Handle *h, TevlBuiltinArgs *args, Marshal &m)
{
    // Reads the block and the text objects, so it has to run before marshalFree.
    auto *b = reinterpret_cast<XUEfncArgBlock *>(m.block);
    for (int64_t i = 0; i < m.count; ++i) {
        TevlValue *a = args->args[i];
        const XUEfncArgEntry *e = xuefncEntry(b, static_cast<int>(i + 1));
        /* Constants of the program are never written. */
        if (a == NULL || a->staticFlag || a->storage == TEVL_STORE_CONST)
            continue;
        if (e->kind == XUEFNC_ARG_NUMBER) {
            // The old value is converted the same way as in marshal, so an integer that the
            // function left alone compares equal even if it was rounded on the way, and it stays
            // an integer.
            const double was = a->type == TEVL_INT64 ? static_cast<double>(a->payload.i64) : a->payload.d;
            // Comparing bits and not values keeps an untouched NaN from looking changed, and lets
            // a change from 0.0 to -0.0 count.
            if (tevl_double_bits(m.numbers[i]) != tevl_double_bits(was)) {
                a->type = TEVL_DOUBLE;
                a->payload.d = m.numbers[i];
            }
        } else if (e->kind == XUEFNC_ARG_TEXT || e->kind == XUEFNC_ARG_TEXT8) {
            size_t bytes = 0;
            char *text = textOf(ctx, h, &m.texts[i], &bytes);
            const char *old = a->payload.text != NULL ? a->payload.text : "";
            // The cell takes over the new text only if it differs; otherwise the copy is freed and
            // the cell keeps its old one.
            if (text != NULL && (strlen(old) != bytes || memcmp(old, text, bytes) != 0))
                setText(ctx, a, text, bytes);
            else
                tevl_free(text);
        }
    }
}

/* Call with a filled block; the result goes into the cell. */
void callMarshalled(TevlContext *ctx, Handle *h, TevlBuiltinArgs *args, Marshal &m, TevlValue *result)
{
    const int64_t flags = h->descFlags;
    XUEfncFunction *fn = h->fnObject;
    auto *b = reinterpret_cast<XUEfncArgBlock *>(m.block);
    int32_t rc;
    XUEfncResult numeric;
    // Starts the numeric answer at zero, so a function that writes none does not leave stack
    // contents in the result.
    memset(&numeric, 0, sizeof numeric);
    XUEfncTextResult *area = NULL;
    if (flags & XUEFNC_ONE_NUMBER) {
        /* Known only in the one-number form: it never sees a block. */
        double r = 0;
        // This entry takes a bare double, so anything but exactly one number argument is answered
        // with an error code without calling it. A code other than 0 makes the result the missing
        // value.
        rc = m.count == 1 && xuefncEntry(b, 1)->kind == XUEFNC_ARG_NUMBER
                 ? reinterpret_cast<XUEfncOneNumberEntry>(fn->entry)(m.numbers[0], &r, 1)
                 : XUEFNC_ARGS_ILLEGAL;
        numeric.value = rc == 0 ? r : ctx->missingDot;
    } else if (flags & XUEFNC_CHAR_FUNC) {
        area = transferArea(ctx);
        if (area != NULL) {
            area->room = static_cast<int64_t>((kTextResultRoom - 56) / sizeof(XUChar));
            area->length = 0;
            area->text = reinterpret_cast<XUChar *>(ctx->transferBuffer + 56);
        }
        rc = area != NULL ? reinterpret_cast<XUEfncEntryPoint>(fn->entry)(b, area, fn)
                          : XUEFNC_ARGS_ILLEGAL;
    } else {
        rc = reinterpret_cast<XUEfncEntryPoint>(fn->entry)(b, &numeric, fn);
    }
    // Comes before the result is stored: if the result cell is also an argument, the result is
    // what stays in it.
    if (flags & XUEFNC_COPY_BACK)
        copyBack(ctx, h, args, m);
    if (area != NULL) {
        // The same limits as in oneText, since this length too was written by the function.
        const int64_t n = area->length < 0 ? 0 : area->length > area->room ? area->room : area->length;
        size_t bytes = 0;
        char *text = narrowed(ctx, area->text, static_cast<size_t>(n), &bytes);
        if (text == NULL) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_EFNC_INT32, 0LL);
            setMissing(ctx, result);
        } else {
            setText(ctx, result, text, bytes);
        }
    } else {
        tevl_value_release(ctx, result, 1);
        result->type = TEVL_DOUBLE;
        result->payload.d = numeric.value;
    }
    postCode(ctx, h, rc);
    // Besides the return code, the function can mark single arguments in their entries, and each
    // mark gets a message with its position.
    for (int64_t i = 0; i < m.count; ++i)
        if (xuefncEntry(b, static_cast<int>(i + 1))->status & XUEFNC_ARG_REJECTED)
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_EFNC_REJECTED, static_cast<long long>(i + 1));
}

} // namespace

XUStatus tevl_efnc_invoke(TevlContext *ctx, void *handle, TevlBuiltinArgs *given, TevlValue *result)
{
    auto *h = static_cast<Handle *>(handle);
    const int64_t flags = h->descFlags;
    const bool charResult = (flags & XUEFNC_CHAR_FUNC) != 0;
    /* The one-argument forms. */
    if ((flags & XUEFNC_ONE_NUMBER) && !charResult && given->count == 1 && given->args[0] != NULL &&
        (given->args[0]->type == TEVL_INT64 || given->args[0]->type == TEVL_DOUBLE)) {
        // The short form for a single number: no list spreading, no block and no copies, and r is
        // stored as the function left it.
        const TevlValue *a = given->args[0];
        double x = a->type == TEVL_INT64 ? static_cast<double>(a->payload.i64) : a->payload.d, r = 0;
        reinterpret_cast<XUEfncOneNumberEntry>(h->fnObject->entry)(x, &r, 1);
        tevl_value_release(ctx, result, 1);
        result->type = TEVL_DOUBLE;
        result->payload.d = r;
        return XU_OK;
    }
    // A lone text cell goes to oneText at once. A one-element list holding a text gets there too,
    // but only after it has been spread below.
    if ((flags & XUEFNC_ONE_TEXT) && charResult && given->count == 1 && given->args[0] != NULL &&
        given->args[0]->type == TEVL_STRING)
        return oneText(ctx, h, given->args[0], result);
    // Parity is taken from the arguments as given, where a list counts as one. With
    // XUEFNC_ARGS_EVEN a count of 3 returns XU_FAILED, with nothing posted and the result cell not
    // written.
    if (((flags & XUEFNC_ARGS_EVEN) && (given->count & 1)) ||
        ((flags & XUEFNC_ARGS_ODD) && !(given->count & 1)))
        return XU_FAILED;
    /* What has no numbers or texts to give makes the result missing. */
    for (int64_t i = 0; i < given->count; ++i) {
        const TevlValue *a = given->args[i];
        if (a != NULL && (a->type == TEVL_TABLE || a->type == TEVL_ITEMS || a->type == TEVL_BLOB)) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_EFNC_ARGTYPE, static_cast<long long>(i + 1));
            setMissing(ctx, result);
            return XU_OK;
        }
    }
    // Gives back the same record when there is no list to spread, else a new one inside a scratch
    // pool; the limits and positions used from here on count the spread values.
    TevlBuiltinArgs *args = tevl_flatten_args(ctx, given);
    if (args == NULL) {
        setMissing(ctx, result);
        return XU_OK;
    }
    XUStatus st = XU_OK;
    if ((flags & XUEFNC_ONE_TEXT) && charResult) {
        /* Known only in the one-text form: one text, or nothing. */
        if (args->count == 1 && args->args[0] != NULL && args->args[0]->type == TEVL_STRING) {
            st = oneText(ctx, h, args->args[0], result);
        } else {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_EFNC_ARGTYPE, 1LL);
            setMissing(ctx, result);
        }
    } else if (args->count < h->minArgs || args->count > h->maxArgs) {
        const bool few = args->count < h->minArgs;
        tevl_post(ctx, XU_SEV_WARNING, few ? TEVL_W_EFNC_FEW : TEVL_W_EFNC_MANY, h->name,
                  static_cast<long long>(few ? h->minArgs : h->maxArgs));
        setMissing(ctx, result);
    } else {
        Marshal m;
        // A false return with the status still XU_OK means that an argument was refused and
        // posted, so the result becomes missing. marshalFree is needed on each of these ways out.
        if (marshal(ctx, h, args, m, &st))
            callMarshalled(ctx, h, args, m, result);
        else if (st == XU_OK)
            setMissing(ctx, result);
        marshalFree(m, h);
    }
    // The record itself lies in the scratch pool, so args must not be used after the pool goes
    // back. A record that came from the caller is left alone.
    if (args != given && args->scratchPool != NULL)
        xuKernel->xuScratchPoolPut(xuKernel, args->scratchPool);
    return st;
}

// Spreads list arguments one level deep. Returns args itself when there is no list, NULL for a
// table, items or blob argument or without memory, and otherwise a record whose scratchPool the
// caller must put back.
TevlBuiltinArgs *tevl_flatten_args(TevlContext *ctx, TevlBuiltinArgs *args)
{
    bool anyList = false;
    int64_t total = 0;
    for (int64_t i = 0; i < args->count; ++i) {
        const TevlValue *a = args->args[i];
        if (a == NULL)
            continue;
        if (a->type == TEVL_TABLE || a->type == TEVL_ITEMS || a->type == TEVL_BLOB)
            return NULL;
        if (a->type == TEVL_LIST) {
            anyList = true;
            // An upper bound, since some cells are dropped later: the arguments 1, a list of 2 and
            // 3, and a nil cell give a total of 4, of which 3 are kept.
            total += a->length;
        } else {
            ++total;
        }
    }
    if (!anyList)
        return args;
    XUPoolh scratch = xuKernel->xuScratchPoolGet(xuKernel);
    if (scratch == NULL)
        return NULL;
    auto *flat = static_cast<TevlBuiltinArgs *>(
        scratch->memAlloc(scratch, sizeof(TevlBuiltinArgs), XU_MEM_ZERO));
    // An empty list as the sole argument makes total 0; one slot is requested then, so that NULL
    // can only mean a failed allocation.
    auto **slots = static_cast<TevlValue **>(
        scratch->memAlloc(scratch, static_cast<size_t>(total > 0 ? total : 1) * sizeof(TevlValue *),
                          XU_MEM_ZERO));
    if (flat == NULL || slots == NULL) {
        xuKernel->xuScratchPoolPut(xuKernel, scratch);
        return NULL;
    }
    *flat = *args;
    int64_t n = 0;
    // Nil cells, and lists inside lists, are dropped and not passed on. This happens only when a
    // list is being spread: without one, the original arguments go on as they are.
    auto keep = [](const TevlValue *v) {
        return v != NULL && (v->type == TEVL_INT32 || v->type == TEVL_INT64 ||
                             v->type == TEVL_DOUBLE || v->type == TEVL_STRING ||
                             v->type == TEVL_BOOLEAN);
    };
    for (int64_t i = 0; i < args->count; ++i) {
        TevlValue *a = args->args[i];
        if (a != NULL && a->type == TEVL_LIST) {
            for (int64_t k = 0; k < a->length; ++k)
                if (keep(a->payload.slots[k]))
                    slots[n++] = a->payload.slots[k];
        } else if (keep(a)) {
            // The slots point to the caller's cells and not to copies, so copyBack can still
            // change a variable or a list element through them.
            slots[n++] = a;
        }
    }
    flat->count = n;
    flat->args = slots;
    flat->scratchPool = scratch;
    return flat;
}
