/*
 * destinations.cc - the named output destinations of a context (one of
 * them current) and its named locations.
 */
#include <string.h>

#include "output/output.h"
#include "runtime/runtime.h"
#include "xuioe.h"

namespace {

// Keeps two rings in the context: output destinations, each a name with a target text and perhaps
// an open file, and locations, which map a name to a path. Defining, selecting, opening and
// deleting look a name up first, and ctx->currentDest points at a ring record or is NULL. Opening
// builds a path from a location or from the destination's own target, converts it to UTF-16 and
// stores the resulting handle in the record. Path queries try the location ring before the
// context's callbacks. Closing the outputs ends file use but leaves the records in place.
TevlOutputDest *findDest(TevlContext *ctx, const char *name)
{
    size_t n = strlen(name);
    for (TevlOutputDest *d = ctx->destRing.next; d != &ctx->destRing; d = d->next)
        if (d->nameLength == n && tevl_name_equal(d->name, name, n))
            return d;
    return NULL;
}

// The ring's head inside the context is a sentinel, so the walk stops when it returns there and an
// empty ring gives NULL. The length test comes first, so tevl_name_equal only compares names of
// equal length.
TevlLocation *findLocation(TevlContext *ctx, const char *name)
{
    size_t n = strlen(name);
    for (TevlLocation *l = ctx->locationRing.next; l != &ctx->locationRing; l = l->next)
        if (l->nameLength == n && tevl_name_equal(l->name, name, n))
            return l;
    return NULL;
}

// Clearing the handle makes a second call harmless; a record may be closed by tevl_outputs_close
// and again when it is deleted or reopened.
void closeFile(TevlOutputDest *d)
{
    if (d->file != NULL) {
        ioeClose(static_cast<XUIoeFile *>(d->file));
        d->file = NULL;
    }
}

// The record and both strings are separate allocations, which tevl_output_delete frees one by one.
// Nothing is linked until all three exist, so a failure leaves the ring unchanged. A NULL target
// is stored as an empty string.
TevlOutputDest *newDest(TevlContext *ctx, const char *name, const char *target)
{
    auto *d = static_cast<TevlOutputDest *>(tevl_alloc(ctx->valuePool, sizeof(TevlOutputDest)));
    if (d == NULL)
        return NULL;
    d->name = tevl_pool_strdup(ctx->valuePool, name);
    d->target = tevl_pool_strdup(ctx->valuePool, target != NULL ? target : "");
    if (d->name == NULL || d->target == NULL) {
        tevl_free(d->name);
        tevl_free(d->target);
        tevl_free(d);
        return NULL;
    }
    d->nameLength = strlen(name);
    d->targetLength = strlen(d->target);
    // Links the record directly after the sentinel, so walks meet the newest destination first.
    // The old first record's prev must be set before ctx->destRing.next is overwritten, or that
    // record could no longer be reached here.
    d->next = ctx->destRing.next;
    d->prev = &ctx->destRing;
    ctx->destRing.next->prev = d;
    ctx->destRing.next = d;
    return d;
}

// Copies before freeing, so on XU_NOMEM the old target stays valid, and the new text may even be
// the old target itself.
XUStatus replaceTarget(TevlContext *ctx, TevlOutputDest *d, const char *target)
{
    char *copy = tevl_pool_strdup(ctx->valuePool, target);
    if (copy == NULL)
        return XU_NOMEM;
    tevl_free(d->target);
    d->target = copy;
    d->targetLength = strlen(copy);
    return XU_OK;
}

} // namespace

XUStatus tevl_output_define(TevlContext *ctx, const char *name, const char *target, uint32_t flags)
{
    TevlOutputDest *d = findDest(ctx, name);
    // A name that is already defined gets only a new target; flags are applied just to new
    // records, and a file that is open stays open.
    if (d != NULL)
        return replaceTarget(ctx, d, target);
    d = newDest(ctx, name, target);
    if (d == NULL)
        return XU_NOMEM;
    d->flags = flags;
    return XU_OK;
}

XUStatus tevl_output_select(TevlContext *ctx, const char *name, uint32_t flags)
{
    // Leaving a temporary destination deletes it. This happens before the lookup, because the
    // deletion also sets ctx->currentDest to NULL and the code below then sets it again.
    if (ctx->currentDest != NULL && (ctx->currentDest->flags & TEVL_DEST_TEMP)) {
        char temp[64];
        size_t n = ctx->currentDest->nameLength < sizeof temp - 1 ? ctx->currentDest->nameLength
                                                                   : sizeof temp - 1;
        memcpy(temp, ctx->currentDest->name, n);
        temp[n] = 0;
        tevl_output_delete(ctx, temp);
    }
    TevlOutputDest *d = findDest(ctx, name);
    if (d == NULL) {
        // An unknown name is only a warning: output falls back to the default destination, and
        // currentDest becomes NULL if that one is not defined either. The caller still gets XU_OK.
        ctx->currentDest = findDest(ctx, TEVL_DEFAULT_DEST);
        xuJnlMessage(ctx->errorJournal, XU_SEV_WARNING, TEVL_E_DEST_UNKNOWN, name);
        return XU_OK;
    }
    d->flags |= flags;
    ctx->currentDest = d;
    return XU_OK;
}

// A NULL name lists the whole ring, otherwise just matching records are written. The current
// destination is marked with a star, as in "*log = out.txt", the others with a blank.
XUStatus tevl_output_list(TevlContext *ctx, const char *name)
{
    size_t n = name != NULL ? strlen(name) : 0;
    for (TevlOutputDest *d = ctx->destRing.next; d != &ctx->destRing; d = d->next) {
        if (name != NULL && !(d->nameLength == n && tevl_name_equal(d->name, name, n)))
            continue;
        char line[2000];
        tevl_format_message_buf(ctx, line, sizeof line, d == ctx->currentDest ? "*%Us = %Us" : " %Us = %Us",
                                d->name, d->target);
        tevl_output_line(ctx, line, 0);
    }
    return XU_OK;
}

XUStatus tevl_output_delete(TevlContext *ctx, const char *name)
{
    TevlOutputDest *d = findDest(ctx, name);
    // Deleting an unknown name counts as success, so callers need not check first.
    if (d == NULL)
        return XU_OK;
    d->prev->next = d->next;
    d->next->prev = d->prev;
    // The current pointer is dropped before the record is freed, since it would otherwise point
    // into released memory.
    if (ctx->currentDest == d)
        ctx->currentDest = NULL;
    closeFile(d);
    tevl_free(d->name);
    tevl_free(d->target);
    tevl_free(d);
    return XU_OK;
}

// Opens a file for writing and attaches it to destName. With a location the path is the location's
// path, a slash and file; without one it is the existing destination's target, which file replaces
// when given, or file itself for a new name. A new record is made only after the open succeeds, so
// a failed open adds nothing to the ring.
XUStatus tevl_output_open_file(TevlContext *ctx, const char *destName, const char *location,
                               const char *file)
{
    if (ctx->runMode & TEVL_RUN_SERVER) {
        xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, TEVL_E_RUNMODE, "file");
        return TEVL_E_RUNMODE;
    }
    if (tevl_ioe_bind(ctx) != XU_OK) {
        xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, TEVL_E_NO_IOE);
        return TEVL_E_NO_IOE;
    }
    char *path = NULL;
    TevlOutputDest *d = NULL;
    if (location != NULL) {
        TevlLocation *loc = findLocation(ctx, location);
        if (loc == NULL) {
            xuJnlMessage(ctx->errorJournal, XU_SEV_WARNING, TEVL_E_DEST_UNKNOWN, location);
            return TEVL_E_DEST_NO_FILE;
        }
        size_t fn = file != NULL ? strlen(file) : 0;
        // The 2 extra bytes are for the slash and the terminator: a path of 3 bytes and a file
        // name of 5 need 3 + 5 + 2 = 10.
        path = static_cast<char *>(tevl_alloc(ctx->generalPool, loc->pathLength + fn + 2));
        if (path == NULL)
            return XU_NOMEM;
        memcpy(path, loc->path, loc->pathLength);
        path[loc->pathLength] = '/';
        if (fn > 0)
            memcpy(path + loc->pathLength + 1, file, fn);
    } else {
        d = findDest(ctx, destName);
        if (d != NULL) {
            // The old file is closed before the new path is tried, so if a later step fails the
            // destination is left without an open file.
            closeFile(d);
            if (file != NULL && replaceTarget(ctx, d, file) != XU_OK)
                return XU_NOMEM;
            path = tevl_pool_strdup(ctx->generalPool, d->target);
        } else {
            path = tevl_pool_strdup(ctx->generalPool, file != NULL ? file : "");
        }
        if (path == NULL)
            return XU_NOMEM;
    }
    size_t units = 0;
    XUChar *wide = tevl_path_to_utf16(ctx, path, &units);
    if (wide == NULL) {
        tevl_free(path);
        xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, TEVL_E_PATH);
        return TEVL_E_PATH;
    }
    XUIoeOpenBlock block;
    ioeOpenBlockInit(&block, IOE_ACCESS_WRITE, 0);
    block.encoding = NLSCEI_UTF8;
    block.disposition = 3;
    XUStatus st = XU_OK;
    XUIoeFile *handle = ioeOpen(ctx->ioBinding, wide, units, &block, 0, ctx->errorJournal,
                                "tevl output", &st, NULL);
    if (handle == NULL) {
        // path is still needed for this message and, on success, as the new record's target, so it
        // outlives the UTF-16 copy.
        xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, TEVL_E_FILE_OPEN, path);
        tevl_free(wide);
        tevl_free(path);
        return TEVL_E_FILE_OPEN;
    }
    tevl_free(wide);
    if (d == NULL) {
        d = newDest(ctx, destName, path);
        if (d == NULL) {
            ioeClose(handle);
            tevl_free(path);
            xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, TEVL_E_DEST_RECORD);
            return TEVL_E_DEST_RECORD;
        }
    }
    tevl_free(path);
    d->file = handle;
    d->noFileReported = 0;
    return XU_OK;
}

XUStatus tevl_outputs_close(TevlContext *ctx)
{
    // Files go first because their handles were opened through ioBinding, which is destroyed
    // below. The destination records and their targets survive.
    for (TevlOutputDest *d = ctx->destRing.next; d != &ctx->destRing; d = d->next)
        closeFile(d);
    ctx->currentDest = NULL;
    if (ctx->ioBinding != NULL) {
        xuObjectDestroy(ctx->ioBinding);
        ctx->ioBinding = NULL;
    }
    return XU_OK;
}

XUStatus tevl_location_define(TevlContext *ctx, const char *name, const char *path)
{
    TevlLocation *l = findLocation(ctx, name);
    // The path is copied before any record is touched, so running out of memory leaves an existing
    // location with its old path.
    char *copy = tevl_pool_strdup(ctx->valuePool, path);
    if (copy == NULL)
        return XU_NOMEM;
    if (l != NULL) {
        tevl_free(l->path);
        l->path = copy;
        l->pathLength = strlen(copy);
        return XU_OK;
    }
    l = static_cast<TevlLocation *>(tevl_alloc(ctx->valuePool, sizeof(TevlLocation)));
    char *nameCopy = l != NULL ? tevl_pool_strdup(ctx->valuePool, name) : NULL;
    // One test covers both failures, since nameCopy is also NULL when the record itself could not
    // be allocated.
    if (nameCopy == NULL) {
        tevl_free(l);
        tevl_free(copy);
        return XU_NOMEM;
    }
    l->name = nameCopy;
    l->nameLength = strlen(name);
    l->path = copy;
    l->pathLength = strlen(copy);
    l->next = ctx->locationRing.next;
    l->prev = &ctx->locationRing;
    ctx->locationRing.next->prev = l;
    ctx->locationRing.next = l;
    return XU_OK;
}

/* Copy a known location's path into buffer; false when it is unknown. */
static bool knownPath(TevlContext *ctx, const char *name, char *buffer, size_t *size)
{
    TevlLocation *l = findLocation(ctx, name);
    if (l == NULL || *size == 0)
        return false;
    // *size is the buffer's room on entry and the text length without terminator on return. A
    // longer path is cut to fit: 10 bytes into a room of 8 gives 7 bytes, a terminator and *size
    // 7.
    size_t n = l->pathLength < *size - 1 ? l->pathLength : *size - 1;
    memcpy(buffer, l->path, n);
    buffer[n] = 0;
    *size = n;
    return true;
}

// Ring first, then the context's reader. Here the reader's result is judged by the size it leaves,
// not by its return value: 0 means nothing was found.
XUStatus tevl_location_read(TevlContext *ctx, const char *name, char *buffer, size_t *size)
{
    if (knownPath(ctx, name, buffer, size))
        return XU_OK;
    if (ctx->locationReader != NULL) {
        ctx->locationReader(ctx, name, buffer, size);
        if (*size != 0)
            return XU_OK;
    }
    xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, TEVL_E_LOCATION_READ, name);
    return TEVL_E_LOCATION_READ;
}

XUStatus tevl_path_lookup(TevlContext *ctx, const char *name, char *buffer, size_t *size)
{
    if (knownPath(ctx, name, buffer, size))
        return XU_OK;
    // The reader may have changed *size while failing, so the room is saved and put back before
    // the resolver gets the same buffer. Unlike tevl_location_read, success is judged here by a
    // return value of 0.
    size_t room = *size;
    if (ctx->locationReader != NULL && ctx->locationReader(ctx, name, buffer, size) == 0)
        return XU_OK;
    *size = room;
    if (ctx->locationResolver != NULL && ctx->locationResolver(ctx, name, buffer, size) == 0)
        return XU_OK;
    xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, TEVL_E_LOCATION_NAME,
                 static_cast<int>(strlen(name)), name);
    return TEVL_E_LOCATION;
}
