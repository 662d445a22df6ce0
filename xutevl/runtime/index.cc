/*
 * index.cc - selection by index lists (several elements or members, all
 * but some, characters of a text), the positions an indexed assignment
 * writes to and the assignment itself, and deletion of one element.
 *
 * Characters are UTF-8 characters counted from 1. Text results are sized
 * from what goes into them, so that no index list writes past them.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "gvutf.h"
#include "output/output.h"
#include "builtins/result_tables.h"
#include "runtime/runtime.h"

namespace {

/* Byte offsets of the characters of a text: offsets[c] for c in 0..count,
 * offsets[count] the length. NULL when memory fails. */
size_t *charOffsets(TevlContext *ctx, const char *text, size_t bytes, size_t *count)
{
    // Every character takes at least one byte, so bytes + 1 entries hold all the starts and the
    // closing offset. The two bytes-long letters make fewer: for "aé", three bytes, the result is
    // 0, 1, 3 with a count of 2. The caller frees the array.
    auto *offsets = static_cast<size_t *>(tevl_alloc(ctx->generalPool, (bytes + 1) * sizeof(size_t)));
    if (offsets == NULL)
        return NULL;
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    size_t n = 0, at = 0;
    while (at < bytes) {
        offsets[n++] = at;
        size_t k = gvUtf8SeqLen(p + at);
        // A length of 0 would leave the loop standing still, so such a byte counts as a character
        // of its own. The next line cuts a sequence that claims more bytes than are left, which
        // keeps the offsets rising and never past bytes.
        k = k > 0 ? k : 1;
        at = at + k < bytes ? at + k : bytes;
    }
    offsets[n] = bytes;
    *count = n;
    return offsets;
}

// Takes over text in both outcomes: it ends up in the new value or is freed, so callers return the
// result directly. The buffer must have room for bytes + 1, because the terminator is written
// here. The length stored is in bytes, not characters.
TevlValue *newText(TevlContext *ctx, char *text, size_t bytes)
{
    TevlValue *v = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (v == NULL) {
        tevl_free(text);
        ctx->lastStatus = XU_NOMEM;
        return NULL;
    }
    text[bytes] = 0;
    v->type = TEVL_STRING;
    v->payload.text = text;
    v->length = static_cast<int64_t>(bytes);
    return v;
}

// Makes a separate cell for a result list, so that the list can be released without touching the
// source element. A NULL element gives a fresh cell with nothing copied into it. Without keepName
// the cell ends up nameless, as the elements of an array result are.
TevlValue *copyOf(TevlContext *ctx, TevlValue *e, bool keepName)
{
    TevlValue *c = tevl_value_new(ctx, TEVL_STORE_VAR);
    if (c == NULL)
        return NULL;
    if (e != NULL)
        tevl_value_copy(ctx, c, e, keepName ? TEVL_COPY_NAME : 0);
    if (!keepName) {
        tevl_free(c->name);
        c->name = NULL;
    }
    return c;
}

// Empty slots and nameless elements match no name. The lengths are compared first, so
// tevl_name_equal is asked only about names of equal length and a mere prefix does not match.
bool nameIs(const TevlValue *e, const char *name, size_t length)
{
    return e != NULL && e->name != NULL && strlen(e->name) == length &&
           tevl_name_equal(e->name, name, length);
}

// Sets lastStatus itself on failure, so callers need only pass the NULL on.
TevlValue *newList(TevlContext *ctx, uint32_t kind)
{
    TevlValue *out = tevl_list_value_new(ctx);
    if (out == NULL)
        ctx->lastStatus = XU_NOMEM;
    else
        out->subKind = kind;
    return out;
}

// Takes over cell whatever the outcome and reads a NULL cell as lack of memory, which lets callers
// pass the result of copyOf unchecked. On failure out still belongs to the caller, who has to
// release it.
bool add(TevlContext *ctx, TevlValue *out, TevlValue *cell)
{
    if (cell != NULL && tevl_list_append_cell(ctx, out, cell) == XU_OK)
        return true;
    tevl_value_drop(ctx, cell);
    ctx->lastStatus = XU_NOMEM;
    return false;
}

/* A number read as a position: 0 and the value, or -1 for no number. */
int readPosition(const TevlValue *v, int64_t *p)
{
    // Posts nothing, and leaves *p alone when it returns -1; tevl_value_to_int adds the messages
    // and the range. Booleans read as 1 or 0, and dates and times as their stored integers.
    switch (v->type) {
    case TEVL_INT32:
    case TEVL_DATES:
        *p = v->payload.i32;
        return 0;
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
        *p = v->payload.i64;
        return 0;
    case TEVL_DOUBLE:
        // The limits lie just inside the range of int64_t, beyond which the cast below would be
        // undefined. Written as a negated test it turns away NaN too, since both comparisons are
        // then false. The cast cuts toward zero: 2.9 reads as 2.
        if (tevl_is_missing(v) || !(v->payload.d > -9.2e18 && v->payload.d < 9.2e18))
            return -1;
        *p = static_cast<int64_t>(v->payload.d);
        return 0;
    case TEVL_BOOLEAN:
        *p = v->payload.b != 0;
        return 0;
    default:
        return -1;
    }
}

} // namespace

// Reads a position and posts why it cannot be used: a warning for something that is no number, an
// error for one out of range. A maximum of 0 or less means no upper limit. The result -1 is a
// clear sign of failure only while minimum is 0 or more; the callers here pass 1.
int64_t tevl_value_to_int(TevlContext *ctx, const TevlValue *v, int64_t minimum, int64_t maximum)
{
    int64_t p = 0;
    if (readPosition(v, &p) != 0) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_NOT_POSITION);
        return -1;
    }
    if (p < minimum || (maximum > 0 && p > maximum)) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_POSITION_RANGE, static_cast<long long>(p));
        return -1;
    }
    return p;
}

/* ---------------------------------------------------------- selection */

TevlValue *tevl_list_select(TevlContext *ctx, TevlValue *list, TevlValue *index)
{
    ctx->lastStatus = XU_OK;
    // Nothing to select from, or nothing asked for, gives a missing value and a warning, not an
    // empty list.
    if (index->length == 0 || list->length == 0) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_LITERAL, "[]");
        return tevl_missing_new(ctx);
    }
    const uint32_t kind = tevl_list_subkind(list);
    // An array gives one cell for each index, in the order of the index, repeats included: {10,20}
    // by {2,1,1,5} gives 20, 10, 10 and a missing number. A dictionary, further down, leaves out
    // what it does not find.
    if (kind == TEVL_LIST_ARRAY) {
        TevlValue *out = newList(ctx, TEVL_LIST_ARRAY);
        if (out == NULL)
            return NULL;
        for (int64_t k = 0; k < index->length; ++k) {
            TevlValue *i = index->payload.slots[k];
            // Array indexes must be 64-bit integers; a double is refused even when whole. Such a
            // failure gives up the partial result and is told through lastStatus alone, with no
            // message posted here.
            if (i == NULL || i->type != TEVL_INT64) {
                tevl_value_release(ctx, out, 0);
                ctx->lastStatus = TEVL_E_INDEX_TYPE;
                return NULL;
            }
            const int64_t p = i->payload.i64;
            if (p < 1) {
                tevl_value_release(ctx, out, 0);
                ctx->lastStatus = TEVL_E_INDEX_LOW;
                return NULL;
            }
            TevlValue *cell;
            // A position past the end is no error: it is filled with the missing number, so the
            // result stays as long as the index.
            if (p > list->length) {
                cell = tevl_value_new(ctx, TEVL_STORE_VAR);
                if (cell != NULL) {
                    cell->type = TEVL_DOUBLE;
                    cell->payload.d = ctx->missingDot;
                }
            } else {
                TevlValue *e = list->payload.slots[p - 1];
                cell = e != NULL ? copyOf(ctx, e, false) : tevl_value_new(ctx, TEVL_STORE_VAR);
            }
            if (!add(ctx, out, cell)) {
                tevl_value_release(ctx, out, 0);
                return NULL;
            }
        }
        return out;
    }
    // A lone index on a dictionary has to be text. One that starts with '!' asks for all members
    // but the named one: "!age" on name, age, sex gives name and sex. Plain text goes on to the
    // general loop below.
    if (index->length == 1) {
        TevlValue *i = index->payload.slots[0];
        if (i == NULL || i->type != TEVL_STRING) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_LITERAL, "[]");
            return tevl_missing_new(ctx);
        }
        const char *text = i->payload.text != NULL ? i->payload.text : "";
        if (text[0] == '!') {
            const char *name = text + 1;
            const size_t n = strlen(name);
            TevlValue *out = newList(ctx, TEVL_LIST_DICT);
            // When newList fails, the test of out skips the loop and the NULL is returned with the
            // status newList has set. The loop further down relies on the same.
            for (int64_t k = 0; out != NULL && k < list->length; ++k) {
                TevlValue *e = list->payload.slots[k];
                if (e == NULL || nameIs(e, name, n))
                    continue;
                if (!add(ctx, out, copyOf(ctx, e, true))) {
                    tevl_value_release(ctx, out, 0);
                    return NULL;
                }
            }
            return out;
        }
    }
    TevlValue *out = newList(ctx, TEVL_LIST_DICT);
    // Integers pick a member by its place and text by its name, where the first match wins. An
    // index that finds nothing is passed over silently, so the result can be shorter than the
    // index, or empty.
    for (int64_t k = 0; out != NULL && k < index->length; ++k) {
        TevlValue *i = index->payload.slots[k], *e = NULL;
        if (i != NULL && i->type == TEVL_INT64 && i->payload.i64 >= 1 && i->payload.i64 <= list->length)
            e = list->payload.slots[i->payload.i64 - 1];
        else if (i != NULL && i->type == TEVL_STRING && i->payload.text != NULL)
            for (int64_t m = 0; m < list->length && e == NULL; ++m)
                if (nameIs(list->payload.slots[m], i->payload.text, strlen(i->payload.text)))
                    e = list->payload.slots[m];
        if (e != NULL && !add(ctx, out, copyOf(ctx, e, true))) {
            tevl_value_release(ctx, out, 0);
            return NULL;
        }
    }
    return out;
}

TevlValue *tevl_list_exclude(TevlContext *ctx, TevlValue *list, TevlValue *index)
{
    ctx->lastStatus = XU_OK;
    // NULL with a status of XU_OK means that there was nothing to exclude; on the failing paths
    // lastStatus holds an error. Callers have to look at it to tell the two apart.
    if (index->length == 0)
        return NULL;
    const uint32_t kind = tevl_list_subkind(list);
    TevlValue *out = newList(ctx, kind);
    if (out == NULL)
        return NULL;
    // Goes through the list and not the index, so the rest keeps its order, and repeated or too
    // large positions do no harm: {10,20,30} without {3,1,1,9} is {20}. Empty slots are left out
    // of the result as well.
    for (int64_t p = 1; p <= list->length; ++p) {
        TevlValue *e = list->payload.slots[p - 1];
        bool listed = false;
        for (int64_t k = 0; k < index->length && !listed; ++k) {
            TevlValue *i = index->payload.slots[k];
            if (kind == TEVL_LIST_ARRAY && (i == NULL || i->type != TEVL_INT64)) {
                tevl_value_release(ctx, out, 0);
                ctx->lastStatus = TEVL_E_INDEX_TYPE;
                return NULL;
            }
            if (i != NULL && i->type == TEVL_INT64)
                listed = i->payload.i64 == p;
            else if (i != NULL && i->type == TEVL_STRING && i->payload.text != NULL)
                listed = nameIs(e, i->payload.text, strlen(i->payload.text));
            else
                break; /* another kind of index keeps the member */
        }
        if (listed || e == NULL)
            continue;
        if (!add(ctx, out, copyOf(ctx, e, kind == TEVL_LIST_DICT))) {
            tevl_value_release(ctx, out, 0);
            return NULL;
        }
    }
    return out;
}

TevlValue *tevl_text_pick_chars(TevlContext *ctx, const char *text, size_t bytes, TevlValue *index)
{
    ctx->lastStatus = XU_OK;
    // No index gives a missing value, whereas indexes that pick nothing give an empty text.
    if (index->length == 0)
        return tevl_missing_new(ctx);
    size_t count = 0;
    size_t *at = charOffsets(ctx, text, bytes, &count);
    /* Each pick is one whole character: at most four bytes. */
    auto *out = at != NULL ? static_cast<char *>(tevl_payload_alloc(
                                 ctx, static_cast<size_t>(index->length) * 4 + 1))
                           : NULL;
    if (out == NULL) {
        tevl_free(at);
        ctx->lastStatus = XU_NOMEM;
        return NULL;
    }
    size_t n = 0;
    // Picks follow the order of the index and may repeat: "abc" by {3,1,1} gives "caa". A position
    // that tevl_value_to_int refuses is reported there and adds nothing, while the other picks
    // still count.
    for (int64_t k = 0; k < index->length; ++k) {
        TevlValue *i = index->payload.slots[k];
        if (i == NULL)
            continue;
        const int64_t p = tevl_value_to_int(ctx, i, 1, static_cast<int64_t>(count));
        // With count 0 the call above gets a maximum of 0, which means no limit, so position 3 of
        // an empty text comes back as 3. This test stops it before at[3] is read.
        if (p < 1 || p > static_cast<int64_t>(count))
            continue; /* an empty text has no character to pick */
        // at[p] exists even for the last character, because the offsets end with the length of the
        // text. The cut to four bytes below matches the room allocated for each pick.
        const size_t from = at[p - 1], length = at[p] - at[p - 1];
        memcpy(out + n, text + from, length < 4 ? length : 4);
        n += length < 4 ? length : 4;
    }
    tevl_free(at);
    return newText(ctx, out, n);
}

TevlValue *tevl_text_remove_chars(TevlContext *ctx, const char *text, size_t bytes, TevlValue *index)
{
    ctx->lastStatus = XU_OK;
    size_t count = 0;
    size_t *at = charOffsets(ctx, text, bytes, &count);
    // One flag for each character. Only dropped ones are written, so the code counts on tevl_alloc
    // handing out zeroed memory. The extra entry keeps the size above zero for an empty text.
    auto *drop = at != NULL ? static_cast<uint8_t *>(tevl_alloc(ctx->generalPool, count + 1)) : NULL;
    auto *out = drop != NULL ? static_cast<char *>(tevl_payload_alloc(ctx, bytes + 1)) : NULL;
    if (out == NULL) {
        tevl_free(at);
        tevl_free(drop);
        ctx->lastStatus = XU_NOMEM;
        return NULL;
    }
    // Marking first and copying afterwards makes order and repeats in the index irrelevant. Unlike
    // picking, this uses readPosition directly, so positions outside the text are ignored without
    // a message.
    for (int64_t k = 0; k < index->length; ++k) {
        int64_t p = 0;
        TevlValue *i = index->payload.slots[k];
        if (i != NULL && readPosition(i, &p) == 0 && p >= 1 && p <= static_cast<int64_t>(count))
            drop[p - 1] = 1;
    }
    size_t n = 0;
    // Copies whole characters, so a kept one is never split. The output cannot outgrow the input,
    // which is why bytes + 1 is enough room.
    for (size_t c = 0; c < count; ++c)
        if (!drop[c]) {
            memcpy(out + n, text + at[c], at[c + 1] - at[c]);
            n += at[c + 1] - at[c];
        }
    tevl_free(at);
    tevl_free(drop);
    return newText(ctx, out, n);
}

/* ------------------------------------------------------- assignment */

void tevl_position_set_free(TevlPositionSet *set)
{
    // Frees the whole chain of sets, one for each index level, and does nothing for NULL. It also
    // serves half-built sets: nameCount covers only names already stored, and next is read before
    // its set is freed.
    while (set != NULL) {
        TevlPositionSet *next = set->next;
        for (int64_t i = 0; i < set->nameCount; ++i)
            tevl_free(set->names[i]);
        tevl_free(set->names);
        tevl_free(set->positions);
        tevl_free(set);
        set = next;
    }
}

TevlPositionSet *tevl_position_list(TevlContext *ctx, TevlValue *target, TevlValue *index,
                                    int noRangeCheck)
{
    // Counts characters for text and elements for a list. It stays 0 for other targets, which
    // turns the upper limit off further down.
    int64_t length = 0;
    if (target != NULL && target->type == TEVL_STRING)
        length = static_cast<int64_t>(gvUtf8CharCount(
            reinterpret_cast<const uint8_t *>(target->payload.text != NULL ? target->payload.text : "")));
    else if (target != NULL && target->type == TEVL_LIST)
        length = target->length;
    const int64_t n = index->type == TEVL_LIST ? index->length : 1;
    size_t bytes = 0;
    if (!tevl_slot_bytes(n + 1, &bytes))
        return NULL;
    // The counters, maxPosition and next are not set here, so this too counts on zeroed memory.
    // The set describes a single index level, and the caller owns it.
    auto *set = static_cast<TevlPositionSet *>(tevl_alloc(ctx->generalPool, sizeof(TevlPositionSet)));
    if (set == NULL)
        return NULL;
    // Both arrays have room for every index, since it is not known beforehand which are names and
    // which are numbers. The one entry extra avoids a request for zero bytes when the index list
    // is empty.
    set->positions = static_cast<int64_t *>(tevl_alloc(ctx->generalPool, static_cast<size_t>(n + 1) * sizeof(int64_t)));
    set->names = static_cast<char **>(tevl_alloc(ctx->generalPool, static_cast<size_t>(n + 1) * sizeof(char *)));
    if (set->positions == NULL || set->names == NULL) {
        tevl_position_set_free(set);
        return NULL;
    }
    for (int64_t k = 0; k < n; ++k) {
        TevlValue *v = index->type == TEVL_LIST ? index->payload.slots[k] : index;
        if (v == NULL)
            continue;
        if (v->type == TEVL_STRING) {
            set->names[set->nameCount] = tevl_pool_strdup(ctx->generalPool, v->payload.text != NULL ? v->payload.text : "");
            if (set->names[set->nameCount] == NULL) {
                tevl_position_set_free(set);
                return NULL;
            }
            // Raised only once the copy is stored, so that tevl_position_set_free never meets a
            // name that was not made.
            ++set->nameCount;
            continue;
        }
        if (index->type != TEVL_LIST && (v->type == TEVL_INT64 || v->type == TEVL_DOUBLE ||
                                         v->type == TEVL_INT32)) {
            int64_t p = 0;
            if (readPosition(v, &p) == 0 && p >= 1)
                set->positions[set->count++] = p;
        } else {
            // Only positions read here are held to the length of the target. A maximum of 0, from
            // noRangeCheck or a target without length, lets them go past the end so that the
            // assignment can extend it.
            const int64_t p =
                tevl_value_to_int(ctx, v, 1, noRangeCheck || length <= 0 ? 0 : length);
            if (p < 1)
                continue;
            set->positions[set->count++] = p;
        }
        const int64_t p = set->positions[set->count - 1];
        // One position over the limit gives up the whole set. List assignment makes room up to
        // maxPosition, so this bounds how far a single index can make a list grow.
        if (p > TEVL_MAX_POSITION) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_POSITION_RANGE, static_cast<long long>(p));
            tevl_position_set_free(set);
            return NULL;
        }
        if (p > set->maxPosition)
            set->maxPosition = p;
    }
    return set;
}

XUStatus tevl_assign_text_positions(TevlContext *ctx, const TevlPositionSet *set, TevlValue *target,
                                    const char *source)
{
    const char *text = target->payload.text != NULL ? target->payload.text : "";
    const size_t bytes = strlen(text), sourceBytes = strlen(source);
    size_t count = 0, sourceCount = 0;
    size_t *at = charOffsets(ctx, text, bytes, &count);
    size_t *from = at != NULL ? charOffsets(ctx, source, sourceBytes, &sourceCount) : NULL;
    /* Everything of both texts fits: the target's bytes and the source's. */
    auto *out = from != NULL ? static_cast<char *>(tevl_payload_alloc(ctx, bytes + sourceBytes + 1))
                             : NULL;
    if (out == NULL) {
        tevl_free(at);
        tevl_free(from);
        return XU_NOMEM;
    }
    // Each listed character gives way to the next source character. When the source runs out the
    // character is just removed, and what is left of the source goes in after the last replaced
    // one. Into "abcdef" at {2,4}, "XYZ" gives "aXcYZef" and "X" gives "aXcef".
    size_t n = 0, taken = 0, next = 0;
    for (int64_t k = 0; k < set->count; ++k) {
        const int64_t p = set->positions[k];
        // taken is the number of target characters already dealt with. Positions have to rise: one
        // at or before taken is skipped, as otherwise the length at[p - 1] - at[taken] would wrap
        // around.
        if (p < 1 || p > static_cast<int64_t>(count) || static_cast<size_t>(p) <= taken)
            continue;
        memcpy(out + n, text + at[taken], at[p - 1] - at[taken]);
        n += at[p - 1] - at[taken];
        if (next < sourceCount) {
            memcpy(out + n, source + from[next], from[next + 1] - from[next]);
            n += from[next + 1] - from[next];
            ++next;
        }
        taken = static_cast<size_t>(p);
    }
    // When the source is used up, from[next] equals sourceBytes and this copies nothing.
    memcpy(out + n, source + from[next], sourceBytes - from[next]);
    n += sourceBytes - from[next];
    memcpy(out + n, text + at[taken], bytes - at[taken]);
    n += bytes - at[taken];
    out[n] = 0;
    tevl_free(at);
    tevl_free(from);
    // The old text is freed only after both texts have been read, so source may point into the
    // target itself. When memory fails, the function has returned before this and the target is
    // unchanged.
    tevl_free(target->payload.text);
    target->type = TEVL_STRING;
    target->payload.text = out;
    target->length = static_cast<int64_t>(n);
    return XU_OK;
}

XUStatus tevl_assign_positions_list(TevlContext *ctx, const TevlPositionSet *set,
                                    TevlValue *target, TevlValue **values, int64_t valueCount)
{
    // A single name among the indexes makes the target a dictionary. A list that is already there
    // keeps its elements, and without names its kind too; any other value gives way to an empty
    // list in the same cell.
    const uint32_t kind = set->nameCount > 0 ? TEVL_LIST_DICT : TEVL_LIST_ARRAY;
    if (target->type != TEVL_LIST) {
        tevl_value_release(ctx, target, 1);
        if (tevl_value_make_list_empty(target, set->nameCount + set->maxPosition, ctx, kind) != XU_OK)
            return XU_NOMEM;
    } else if (set->nameCount > 0) {
        target->subKind = TEVL_LIST_DICT;
    }
    // One slot is kept spare beyond the highest position. With capacity 8, position 8 asks for 9
    // slots and gets 16, while position 40 gets 41 because doubling is not enough.
    if (set->maxPosition > 0 && set->maxPosition + 1 > target->capacity) {
        /* Room grows by doubling, so that a list filled one position past
         * its end at a time is not copied on every assignment. */
        int64_t room = target->capacity < TEVL_LIST_MAX_SLOTS / 2 ? 2 * target->capacity
                                                                  : TEVL_LIST_MAX_SLOTS - 1;
        if (room < set->maxPosition + 1)
            room = set->maxPosition + 1;
        if (tevl_list_reserve(target, room, ctx) != XU_OK)
            return XU_NOMEM;
    }
    // Stores one value, or passes the cell to the next index level. Values are used in turn:
    // {10,20} over three positions gives 10, 20, 10 from a cursor of 0. The cursor lives in ctx so
    // that nested levels share it; it moves on where a value is taken for storing, not on the way
    // down, and is not reset here.
    auto assignOne = [&](TevlValue *cell) -> XUStatus {
        if (set->next != NULL) {
            TevlValue *source = valueCount > 0 ? values[ctx->assignCursor % valueCount] : NULL;
            return tevl_assign_positions(ctx, set->next, cell, source);
        }
        if (valueCount == 0)
            return XU_OK;
        TevlValue *source = values[ctx->assignCursor++ % valueCount];
        return source != NULL ? tevl_value_copy(ctx, cell, source, 0) : XU_OK;
    };
    for (int64_t k = 0; k < set->count; ++k) {
        const int64_t p = set->positions[k];
        // In bounds because the reserve above covers maxPosition. Cells are made on demand, so
        // slots beyond the length have to be NULL, not leftovers.
        TevlValue **slot = &target->payload.slots[p - 1];
        if (*slot == NULL && (*slot = tevl_value_new(ctx, TEVL_STORE_VAR)) == NULL)
            return XU_NOMEM;
        XUStatus st = assignOne(*slot);
        if (st != XU_OK)
            return st;
    }
    // The length only grows: position 2 of a three-element list leaves it at 3, position 5 makes
    // it 5 with an empty slot at 4. Readers of a list therefore have to expect NULL slots.
    if (target->length < set->maxPosition)
        target->length = set->maxPosition;
    for (int64_t k = 0; k < set->nameCount; ++k) {
        TevlValue *member = tevl_list_member(ctx, target, set->names[k]);
        // NULL is taken as lack of memory and not as an unknown name: tevl_list_member is expected
        // to add a member that is not there yet.
        if (member == NULL)
            return XU_NOMEM;
        XUStatus st = assignOne(member);
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

XUStatus tevl_assign_positions(TevlContext *ctx, const TevlPositionSet *set, TevlValue *target,
                               TevlValue *source)
{
    // Goes by the type of the target, and tevl_assign_positions_list comes back here for each
    // deeper index level. For a text target, a source that is not text counts as empty, so the
    // listed characters are removed.
    if (target->type == TEVL_STRING) {
        const char *text = source == NULL                 ? ""
                           : source->type == TEVL_STRING ? (source->payload.text != NULL ? source->payload.text : "")
                                                         : "";
        return tevl_assign_text_positions(ctx, set, target, text);
    }
    if (target->type == TEVL_TABLE) {
        if (source != NULL && source->type == TEVL_LIST)
            return tevl_table_columns_index(ctx, set, target, source->payload.slots, source->length);
        return tevl_table_columns_index(ctx, set, target, &source, source != NULL ? 1 : 0);
    }
    // A list as source is spread over the positions element by element; anything else is passed as
    // an array of one, so the same value goes to all of them.
    if (source != NULL && source->type == TEVL_LIST)
        return tevl_assign_positions_list(ctx, set, target, source->payload.slots, source->length);
    return tevl_assign_positions_list(ctx, set, target, source != NULL ? &source : NULL,
                                      source != NULL ? 1 : 0);
}

/* --------------------------------------------------------- deletion */

XUStatus tevl_dict_remove_member(TevlContext *ctx, TevlValue *dict, const char *name)
{
    // Removes the first member of that name and closes the gap, so later members move down one
    // place. A name that is not found is not an error.
    const size_t n = strlen(name);
    for (int64_t i = 0; i < dict->length; ++i)
        if (nameIs(dict->payload.slots[i], name, n)) {
            tevl_value_drop(ctx, dict->payload.slots[i]);
            memmove(&dict->payload.slots[i], &dict->payload.slots[i + 1],
                    static_cast<size_t>(dict->length - i - 1) * sizeof(TevlValue *));
            // After the move the last pointer stands in two slots; clearing the old one keeps the
            // cell from being released twice and leaves the unused slot NULL.
            dict->payload.slots[--dict->length] = NULL;
            return XU_OK;
        }
    return XU_OK;
}

// Posts and returns the particular status, while lastStatus gets the general TEVL_E_TARGET in each
// case. Returning the status lets callers report and leave in one statement.
static XUStatus deleteFails(TevlContext *ctx, XUStatus status, const TevlToken *at)
{
    tevl_error_mark_run(ctx, at, at != NULL ? 0 : -1);
    tevl_post(ctx, XU_SEV_ERROR, status);
    ctx->lastStatus = TEVL_E_TARGET;
    return status;
}

XUStatus tevl_value_delete_element(TevlContext *ctx, TevlPathStep *path)
{
    if (path == NULL || path->name == NULL)
        return deleteFails(ctx, TEVL_E_TARGET_NAME, NULL);
    TevlBinding *b = tevl_variable_find(ctx, path->name->text, path->name->textLength, NULL, 0);
    if (b == NULL || b->value == NULL)
        return deleteFails(ctx, TEVL_E_TARGET, path->name);
    // A name with no further steps deletes the variable itself. Otherwise every step but the last
    // goes one level down, and the last one deletes: for x[2].age the member age is removed from
    // the second element.
    if (path->next == NULL)
        return tevl_variable_delete(ctx, path->name->text);
    TevlValue *c = b->value;
    for (TevlPathStep *step = path->next; step != NULL; step = step->next) {
        TevlValue *index = NULL;
        const char *name = NULL;
        int64_t p = 0;
        bool byPosition = false;
        if (step->index != NULL) {
            index = tevl_evaluate(ctx, step->index, NULL, NULL);
            if (index == NULL)
                return deleteFails(ctx, TEVL_E_EXPR, NULL);
            // Only 64-bit integers and text can address an element here. Any other result of the
            // expression is released before the error is returned.
            if (index->type == TEVL_INT64) {
                p = index->payload.i64;
                byPosition = true;
            } else if (index->type == TEVL_STRING) {
                // This points into the text of index, so index has to live until the member has
                // been found or removed; it is released at the end of the step.
                name = index->payload.text != NULL ? index->payload.text : "";
            } else {
                tevl_value_release(ctx, index, 0);
                return deleteFails(ctx, TEVL_E_EXPR, NULL);
            }
        } else if (step->name != NULL) {
            name = step->name->text;
        }
        XUStatus st = XU_OK;
        if (step->next != NULL) {
            TevlValue *next = NULL;
            if (c->type == TEVL_LIST && byPosition && p >= 1 && p <= c->length)
                next = c->payload.slots[p - 1];
            else if (c->type == TEVL_LIST && name != NULL)
                for (int64_t i = 0; i < c->length && next == NULL; ++i)
                    if (nameIs(c->payload.slots[i], name, strlen(name)))
                        next = c->payload.slots[i];
            // An element missing on the way down is an error, but one missing at the last step
            // simply leaves nothing to delete. c becomes NULL here, and the check of st at the end
            // of the step returns before it is used.
            if (next == NULL)
                st = deleteFails(ctx, byPosition ? TEVL_E_POSITION : TEVL_E_MEMBER, NULL);
            c = next;
        } else if (byPosition) {
            if (c->type != TEVL_LIST)
                st = XU_OK; /* nothing to delete */
            else if (p >= 1 && p <= c->length) {
                if (c->subKind == 0)
                    c->subKind = TEVL_LIST_ARRAY;
                // Deleting by position leaves an empty slot, so later elements keep their numbers:
                // {1,2,3} without position 2 still has length 3. Only removing the last element
                // shortens the list, by one. Deleting by name closes the gap instead.
                tevl_value_drop(ctx, c->payload.slots[p - 1]);
                c->payload.slots[p - 1] = NULL;
                if (p == c->length)
                    --c->length;
            }
        } else if (name != NULL && c->type == TEVL_LIST) {
            st = tevl_dict_remove_member(ctx, c, name);
        }
        // Comes before the check of st, so that the index value is released on the failing paths
        // too.
        tevl_value_release(ctx, index, 0);
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}
