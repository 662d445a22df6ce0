/*
 * copy.cc - the one routine that copies a value into another cell, blank
 * padding of texts, and the write of an output line to a destination's
 * file.
 */
#include <string.h>

#include "builtins/result_tables.h"
#include "gvutf.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xuioe.h"

// A return of 1 obliges the caller to lower listDepth when its walk ends, as listOrder does. After
// a return of 0 the depth is unchanged and must not be lowered.
int tevl_list_walk_enter(TevlContext *ctx)
{
    if (ctx->listDepth >= TEVL_LIST_NESTING) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_LIST_NESTING,
                  static_cast<long long>(TEVL_LIST_NESTING));
        return 0;
    }
    ++ctx->listDepth;
    return 1;
}

XUStatus tevl_value_copy(TevlContext *ctx, TevlValue *target, TevlValue *source, uint32_t flags)
{
    // Nothing happens in these two cases, including the release of the source that TEVL_COPY_MOVE
    // otherwise brings.
    if (target == source || target->storage == TEVL_STORE_CONST)
        return XU_OK;
    if (target->type == TEVL_T_TABLE_RESULT) {
        /* t._title = text names the table; the cell is a table again */
        target->type = TEVL_TABLE;
        XUStatus st = XU_OK;
        // A source that is no text sets no name, yet the cell still becomes a table and the status
        // is XU_OK.
        if (source->type == TEVL_STRING) {
            const char *name = source->payload.text != NULL ? source->payload.text : "";
            st = tevl_table_name_set(ctx, target, name, strlen(name));
        }
        if (flags & TEVL_COPY_MOVE)
            tevl_value_release(ctx, source, 0);
        return st;
    }
    // The source has to be completed before its type is examined below, because the switch has no
    // case for these two types and would make the target TEVL_NIL.
    if (source->type == TEVL_T_TABLE_ROW || source->type == TEVL_T_TABLE_LIST) {
        /* a row is copied as its dictionary, a row selection as its table */
        XUStatus st = tevl_table_ref_complete(ctx, source);
        if (st != XU_OK)
            return st;
    }
    // Content may be taken over just when nobody else uses the source. If it is in use or static,
    // TEVL_COPY_MOVE still releases it at the end, but its content is duplicated first.
    const bool move = (flags & TEVL_COPY_MOVE) && source->useCount == 0 && !source->staticFlag;
    // TEVL_INT32 is not accepted here because the switch below has to widen it.
    if ((source->type == TEVL_INT64 || source->type == TEVL_DOUBLE) &&
        (target->type == TEVL_INT64 || target->type == TEVL_DOUBLE || target->type == TEVL_NIL) &&
        !target->staticFlag) {
        /* A number over a number or a new cell, the common assignment: the
         * target owns nothing to release. */
        tevl_number_copy(target, source);
        // A source without a name leaves the target's name as it was.
        if ((flags & TEVL_COPY_NAME) && source->name != NULL) {
            tevl_free(target->name);
            target->name = tevl_text_dup(ctx, source->name, strlen(source->name));
        }
        if (flags & TEVL_COPY_MOVE)
            tevl_value_release(ctx, source, 0);
        return XU_OK;
    }
    // The old content goes while the cell stays, as the lines below fill it again.
    tevl_value_release(ctx, target, 1);
    if ((flags & TEVL_COPY_NAME) && source->name != NULL) {
        tevl_free(target->name);
        target->name = tevl_text_dup(ctx, source->name, strlen(source->name));
    }
    target->keyed = source->keyed;
    // Bit 0x10 is not carried over to the copy; the other flag bits are.
    target->flags = source->flags & ~static_cast<uint32_t>(0x10);
    target->objectMarker = source->objectMarker;
    XUStatus st = XU_OK;
    switch (source->type) {
    /* Numbers keep their attached format as texts do: the format statement
     * attaches formats to them, and a value printed goes through a copy. */
    case TEVL_INT32:
        // A copy widens 32-bit integers, so the target holds a TEVL_INT64 and its value must be
        // read from i64.
        target->type = TEVL_INT64;
        target->payload.i64 = source->payload.i32;
        target->format = source->format;
        break;
    case TEVL_INT64:
    case TEVL_DOUBLE:
    case TEVL_BOOLEAN:
    case TEVL_TIME:
    case TEVL_DATETIME:
    case TEVL_DATES:
        target->type = source->type;
        target->payload = source->payload;
        target->format = source->format;
        break;
    case TEVL_STRING:
        target->type = TEVL_STRING;
        /* A bound format stays one through copies: put(x, f) with f = best12. */
        if (tevl_is_bound_format(source)) {
            // The format object is counted. A move hands over the source's reference and clears
            // its pointer, so the release at the end cannot drop it; a copy adds a reference of
            // its own.
            target->tableObject = source->tableObject;
            if (move)
                source->tableObject = NULL;
            else
                ++static_cast<TevlObjectHead *>(target->tableObject)->useCount;
        }
        if (move) {
            // The text pointer changes owner without being duplicated. The source is then left as
            // a number with no text, so the final release does not free what the target now holds.
            target->payload.text = source->payload.text;
            target->length = source->length;
            target->format = source->format;
            source->payload.text = NULL;
            source->type = TEVL_INT64;
        } else {
            // The length is measured anew in bytes. A null text is copied as null and is no error;
            // a null result counts as XU_NOMEM just when there was a text to duplicate.
            size_t n = source->payload.text != NULL ? strlen(source->payload.text) : 0;
            target->payload.text =
                source->payload.text != NULL ? tevl_text_dup(ctx, source->payload.text, n) : NULL;
            target->length = static_cast<int64_t>(n);
            target->format = source->format;
            if (source->payload.text != NULL && target->payload.text == NULL)
                st = XU_NOMEM;
        }
        break;
    case TEVL_TABLE:
    case TEVL_ITEMS:
        target->type = source->type;
        // Tables alone can hand over their bytes here. TEVL_ITEMS are duplicated even when a move
        // is possible.
        if (move && source->type == TEVL_TABLE) {
            target->payload = source->payload;
            target->length = source->length;
            target->tableObject = source->tableObject;
            source->payload.bytes = NULL;
            source->tableObject = NULL;
            source->type = TEVL_INT64;
        } else {
            target->length = source->length;
            target->payload.bytes =
                tevl_pool_memdup(ctx->valuePool, source->payload.bytes,
                                 static_cast<size_t>(source->length > 0 ? source->length : 0));
            if (target->payload.bytes == NULL)
                st = XU_NOMEM;
        }
        break;
    case TEVL_LIST:
        st = tevl_list_copy(ctx, target, source, flags);
        break;
    case TEVL_BLOB:
        target->type = TEVL_BLOB;
        target->subKind = source->subKind;
        target->length = source->length;
        target->boundSelf = source->boundSelf;
        // Subkind 11 shares the payload as it stands. Other blobs get their own bytes from the
        // current stream's pool, so currentStream must be set when one is copied.
        if (source->subKind == 11) {
            target->payload = source->payload;
        } else {
            target->payload.bytes = tevl_pool_memdup(
                ctx->currentStream->poolP, source->payload.bytes,
                static_cast<size_t>(source->length > 0 ? source->length : 0));
            if (target->payload.bytes == NULL)
                st = XU_NOMEM;
        }
        break;
    default:
        // A type without a case above empties the target and still reports XU_OK.
        target->type = TEVL_NIL;
        break;
    }
    // The source is given up even when the copy failed, so a caller that asked for a move cannot
    // retry with it.
    if (flags & TEVL_COPY_MOVE)
        tevl_value_release(ctx, source, 0);
    return st;
}

// The width counts characters, while the block and the length count bytes. "é" padded to 3 has 2
// bytes and 1 character, so 2 blanks are added, 5 bytes allocated and the length becomes 4. A
// value that is no text is padded as an empty one.
XUStatus tevl_text_pad_blanks(TevlContext *ctx, TevlValue *v, int64_t width)
{
    const char *text = v->type == TEVL_STRING && v->payload.text != NULL ? v->payload.text : "";
    size_t bytes = strlen(text);
    int64_t chars = static_cast<int64_t>(gvUtf8CharCount(reinterpret_cast<const uint8_t *>(text)));
    // A text already wide enough is not cut, and a width of zero or below changes nothing.
    if (chars >= width)
        return XU_OK;
    size_t pad = static_cast<size_t>(width - chars);
    auto *out = static_cast<char *>(ctx->generalPool->memAlloc(ctx->generalPool, bytes + pad + 1, 0));
    if (out == NULL)
        return XU_NOMEM;
    memcpy(out, text, bytes);
    memset(out + bytes, ' ', pad);
    out[bytes + pad] = 0;
    // The old text is freed after the copy, since text still points into it until then. A failed
    // allocation returns earlier and leaves the value untouched.
    if (v->type == TEVL_STRING)
        tevl_free(v->payload.text);
    v->type = TEVL_STRING;
    v->payload.text = out;
    v->length = static_cast<int64_t>(bytes + pad);
    return XU_OK;
}

/* One line to a destination's file. Texts are UTF-8 inside and in the file
 * (the session encoding of this host), followed by a line end. */
XUStatus tevl_output_write(TevlContext *ctx, TevlOutputDest *dest, const char *text)
{
    (void)ctx;
    if (dest == NULL || dest->file == NULL)
        return TEVL_E_DEST_NO_FILE;
    auto *file = static_cast<XUIoeFile *>(dest->file);
    size_t n = strlen(text);
    XUStatus st = XU_OK;
    // An empty text skips this write but still gets its line end, so it comes out as an empty
    // line. If writing the text fails, no line end follows and that status is returned.
    if (n > 0)
        st = ioeWrite(file, text, n, 0, 0, NULL);
    if (st == XU_OK)
        st = ioeWrite(file, "\n", 1, 0, 0, NULL);
    return st;
}
