/*
 * files.cc - the interpreter's file access through the file extension
 * xuioe: binding it, reading a file whole (readfile, readpath, compiling
 * and running a source file), writing a whole buffer, opening files for
 * the table export and upload, and deleting table data files.
 *
 * Texts are UTF-8 inside; the session encoding of the host is UTF-8 too,
 * so file texts are taken and written as they are.
 */
#include <stdio.h>
#include <string.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xuioe.h"

namespace {

// The name is handed over with sizeof as its length, which equals the number of units only while
// XUChar is one byte wide or the callee counts in bytes; it has no terminating zero.
const XUChar kFileSize[] = {'F', 'I', 'L', 'E', 'S', 'I', 'Z', 'E'};

/* Statuses of the file extension that are posted as they are. */
bool ownStatus(XUStatus st)
{
    // A status below IOE_NOTFOUND wraps to a huge unsigned offset and fails the range test, which
    // also keeps the shift below 32. The mask then picks offsets 0, 1, 2, 4, 7, 11, 12, 17 and 18;
    // offset 3, for example, is replaced by TEVL_E_FILE_READ in tevl_file_read_whole.
    const uint32_t offset = static_cast<uint32_t>(st) - static_cast<uint32_t>(IOE_NOTFOUND);
    return offset < 32 && ((0x61897u >> offset) & 1u);
}

} // namespace

XUStatus tevl_ioe_bind(TevlContext *ctx)
{
    // The binding is kept in the context, so repeated calls cost nothing and each entry point can
    // bind before its work. A failed load leaves the pointer NULL, and the next call tries again.
    if (ctx->ioBinding != NULL)
        return XU_OK;
    ctx->ioBinding = xuExtensionLoad(xuKernel, u"xuioe", 5, ctx->errorJournal);
    return ctx->ioBinding != NULL ? XU_OK : TEVL_E_NO_IOE;
}

// Gives a buffer the caller must free with tevl_free, or NULL both when memory runs out and when
// the text does not convert. The length comes back in units and no terminator is written here, so
// callers must pass units along. The formatting code also uses it for string values.
XUChar *tevl_path_to_utf16(TevlContext *ctx, const char *path, size_t *units)
{
    size_t n = strlen(path);
    // One unit per byte is enough room: a three-byte character becomes one unit and a four-byte
    // character becomes two.
    auto *wide = static_cast<XUChar *>(tevl_alloc(ctx->generalPool, (n + 1) * sizeof(XUChar)));
    if (wide == NULL)
        return NULL;
    if (gvUtf8ToUtf16(reinterpret_cast<const uint8_t *>(path), n, wide, n, NULL, units) != XU_OK) {
        tevl_free(wide);
        return NULL;
    }
    return wide;
}

XUStatus tevl_file_read_whole(TevlContext *ctx, const char *path, int hidden, char **text,
                              size_t *length)
{
    *text = NULL;
    *length = 0;
    if (tevl_ioe_bind(ctx) != XU_OK)
        return XU_NOMEM;
    size_t units = 0;
    XUChar *wide = tevl_path_to_utf16(ctx, path, &units);
    if (wide == NULL) {
        xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, TEVL_E_PATH);
        return TEVL_E_PATH;
    }
    // With hidden set, failures of opening and reading go to the hide journal, which readBuiltin
    // clears afterwards. The path conversion failure above goes to the error journal in either
    // case.
    XUJnlh jnl = hidden ? ctx->hideJournal : ctx->errorJournal;
    XUStatus st = XU_OK;
    uint64_t size = 0;
    // The size must be known before the buffer is allocated. A failure here leaves its status in
    // st, which skips the open and leads to the common error exit below.
    XUIoeAttributeSet *set =
        ioePathAttributes(ctx->ioBinding, ctx->generalPool, wide, units, &st, 0);
    if (set != NULL) {
        XUIoeAttribute *attr = ioeFindAttribute(ctx->ioBinding, set, kFileSize, sizeof kFileSize);
        if (attr != NULL)
            size = attr->value->value.u;
        ioeReleaseAttributes(ctx->ioBinding, set);
    }
    XUIoeFile *file = NULL;
    if (st == XU_OK) {
        XUIoeOpenBlock block;
        ioeOpenBlockInit(&block, IOE_ACCESS_READ, 0);
        block.encoding = NLSCEI_UTF8;
        block.disposition = 1;
        file = ioeOpen(ctx->ioBinding, wide, units, &block, 0, jnl, "readfile", &st, NULL);
    }
    char *buffer = NULL;
    size_t got = 0;
    if (file != NULL) {
        // The buffer comes from the pool of the current stream and passes to the caller on
        // success. The extra byte holds the terminator, so a file of 10 bytes takes 11.
        buffer = static_cast<char *>(ctx->currentStream->poolP->memAlloc(ctx->currentStream->poolP,
                                                                          size + 1, 0));
        if (buffer == NULL) {
            ioeClose(file);
            tevl_free(wide);
            return XU_NOMEM;
        }
        got = size;
        void *dest = buffer;
        // An empty file is not read at all and gives an empty string. Reaching the end of the file
        // counts as success, and got then sets where the terminator goes.
        st = size > 0 ? ioeRead(file, &dest, &got, 0, 0, NULL) : XU_OK;
        if (st == IOE_EOF)
            st = XU_OK;
        ioeClose(file);
    }
    if (st != XU_OK) {
        tevl_free(buffer);
        char narrowPath[1024];
        // Cuts the path to 1023 bytes for the message; the open above used the whole path.
        snprintf(narrowPath, sizeof narrowPath, "%s", path);
        xuJnlMessage(jnl, XU_SEV_ERROR, ownStatus(st) ? st : TEVL_E_FILE_READ, narrowPath);
        tevl_free(wide);
        return ownStatus(st) ? st : TEVL_E_FILE_READ;
    }
    tevl_free(wide);
    buffer[got] = 0;
    *text = buffer;
    *length = got;
    return XU_OK;
}

char *tevl_file_text_in(TevlContext *ctx, char *text, size_t *length)
{
    (void)ctx;
    (void)length;
    return text; /* the session encoding is UTF-8 */
}

XUStatus tevl_compile_file(TevlContext *ctx, const char *path)
{
    if (tevl_ioe_bind(ctx) != XU_OK)
        return XU_NOMEM;
    char *text = NULL;
    size_t length = 0;
    XUStatus st = tevl_file_read_whole(ctx, path, 0, &text, &length);
    if (st != XU_OK)
        return st;
    /* Error marks name the file and the line of a statement read from it. */
    char *name = tevl_pool_strndup(ctx->generalPool, path, strlen(path));
    // The name replaces the one of the previous file and stays set after compiling. If the copy
    // fails, compiling still goes on, but compilingFile stays 0 so that marks do not claim the
    // older name.
    if (name != NULL) {
        tevl_free(ctx->sourceName);
        ctx->sourceName = name;
    }
    ctx->compilingFile = name != NULL;
    st = tevl_compile_source(ctx, text);
    ctx->compilingFile = 0;
    tevl_free(text);
    return st;
}

XUStatus tevl_run_file(TevlContext *ctx, const char *path)
{
    /* A program inside the server reads no files: refuse rather than
     * report success without running. */
    if (ctx->runEnvironment == 5 || (ctx->runMode & TEVL_RUN_SERVER)) {
        xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, TEVL_E_RUNMODE, "run_file");
        return TEVL_E_RUNMODE;
    }
    // Running starts only after a clean compile; a failed read or compile returns its own status
    // to the caller.
    XUStatus st = tevl_compile_file(ctx, path);
    if (st != XU_OK)
        return st;
    return ctx->tevl_finish_and_run(ctx);
}

/* -------------------------------------------------- readfile, readpath */

static XUStatus readBuiltin(TevlContext *ctx, TevlBuiltinArgs *args, bool byLocation)
{
    TevlValue *result = args->result;
    // The result is preset to the integer 0, and each failure below returns XU_OK with it. A
    // program therefore tests the result, not a status, to see whether the file was read.
    result->type = TEVL_INT64;
    result->payload.i64 = 0;
    if (args->count == 0)
        return XU_OK;
    if (args->args[0] == NULL || args->args[0]->type != TEVL_STRING) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ARGTYPE);
        return XU_OK;
    }
    if (args->count > 2) {
        tevl_post(ctx, XU_SEV_ERROR, (XUStatus)0x8afff0c4);
        return XU_OK;
    }
    int form = 0; /* 0 text, 1 blob, 2 table */
    if (args->count == 2) {
        TevlValue *kind = args->args[1];
        if (kind == NULL || kind->type != TEVL_STRING) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ARGTYPE);
            return XU_OK;
        }
        // An unknown kind is not an error and keeps the text form; a NULL text counts as an empty
        // word.
        const char *k = kind->payload.text != NULL ? kind->payload.text : "";
        if (tevl_strcasecmp(k, "bin") == 0 || tevl_strcasecmp(k, "binary") == 0)
            form = 1;
        else if (tevl_strcasecmp(k, "table") == 0 || tevl_strcasecmp(k, "result") == 0 ||
                 tevl_strcasecmp(k, "ctb") == 0)
            form = 2;
    }
    // Comes after the argument checks, so wrong arguments are posted here too, while a correct
    // call quietly gives 0.
    if (ctx->runEnvironment == 5)
        return XU_OK;
    const char *path = args->args[0]->payload.text != NULL ? args->args[0]->payload.text : "";
    char located[4096];
    if (byLocation) {
        if (ctx->locationReader == NULL) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_LOCATION);
            return XU_OK;
        }
        size_t size = sizeof located;
        if (tevl_location_read(ctx, path, located, &size) != XU_OK)
            return XU_OK;
        // From here on path points into located, which must stay in scope until the read is done.
        path = located;
    }
    if (tevl_ioe_bind(ctx) != XU_OK) {
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        return XU_OK;
    }
    char *text = NULL;
    size_t length = 0;
    XUStatus st = tevl_file_read_whole(ctx, path, 1, &text, &length);
    // Cleared after success and failure alike, so that messages of this read do not pile up for a
    // later one.
    if (ctx->hideJournal != NULL && ctx->hideJournal->jnlClear != NULL)
        ctx->hideJournal->jnlClear(ctx->hideJournal);
    if (st != XU_OK)
        return XU_OK;
    // The three forms hold the same bytes and differ in the type tag alone. The result takes over
    // the buffer, so it is not freed here.
    result->type = form == 0 ? TEVL_STRING : form == 1 ? TEVL_BLOB : TEVL_TABLE;
    result->payload.text = form == 0 ? tevl_file_text_in(ctx, text, &length) : text;
    result->length = static_cast<int64_t>(length);
    return XU_OK;
}

XUStatus tevl_builtin_readfile(TevlContext *ctx, TevlBuiltinArgs *args)
{
    return readBuiltin(ctx, args, true);
}

XUStatus tevl_builtin_readpath(TevlContext *ctx, TevlBuiltinArgs *args)
{
    return readBuiltin(ctx, args, false);
}
