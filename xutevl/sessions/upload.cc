/*
 * upload.cc - data that goes to the server in bulk: a client file sent in
 * parts by the upload action, and a result table sent as binary records by
 * "addtable" (saveresult ... tevout=name).
 *
 * While an upload runs the server asks for data with requests of its own;
 * the pumps answer them before the action's responses are read. On a
 * connection that runs synchronous requests only, the table pump runs on
 * "PingThread" while the program's thread waits for it; a pump that does
 * not end in time has its connection closed and is joined before anything
 * it uses goes.
 */
#include <stdio.h>
#include <string.h>

#include "builtins/builtins.h"
#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"
#include "xuctb.h"
#include "xuioe.h"

namespace {

// The file pump allocates one buffer of this size and fills it again for each part, so a reply has
// to be finished with it by the time its send returns.
constexpr size_t kPart = 1u << 20; /* bytes of one file part */
// A table name taken from a file name is cut to this many bytes, whereas a table name over
// kMaxTableName makes tevl_table_addtable refuse the table.
constexpr size_t kMaxUploadName = 1023;
constexpr size_t kMaxTableName = 2047;
constexpr uint32_t kUploadEventWaitMs = 5000;

constexpr XUStatus kNoPath = (XUStatus)0x8afff1a2;
// What tevl_table_pump returns once it has seen the final response. tevl_table_addtable turns it
// into XU_OK, so it marks a normal end and not a failure.
constexpr XUStatus kPumpEnded = (XUStatus)0x8afff137;
constexpr XUStatus kNoParts = (XUStatus)0x8afff160;
constexpr XUStatus kNotConvertible = (XUStatus)0x8afff11a;
constexpr XUStatus kAdded = (XUStatus)0x8afff0c1;
constexpr XUStatus kAddedToLibrary = (XUStatus)0x8afff0c2;

// Taken around the request count and the send. It is released again before the responses are read,
// which can take as long as the whole upload.
void lockShared(TevlContext *ctx) { ctx->sessionLock->lockAcquire(ctx->sessionLock, XU_LOCK_SHARED, 1); }
void unlockSessions(TevlContext *ctx) { ctx->sessionLock->lockRelease(ctx->sessionLock); }

/* How long the program waits for "PingThread": the option
 * "tevl.uploadWaitMs", 30000 when it is not set. */
uint32_t pingWaitMs()
{
    static const XUChar kOption[] = u"tevl.uploadWaitMs";
    int64_t n = 0;
    size_t bytes = sizeof n;
    // A value of 0, a negative one or one above 0x7fffffff counts as not set, so an option of 0
    // gives 30000 ms and not an endless or an empty wait.
    if (xuOptionGet(xuKernel, kOption, sizeof kOption / sizeof(XUChar) - 1, XU_OPT_INT, &n, &bytes) != XU_OK ||
        n <= 0 || n > 0x7fffffff)
        return 30000;
    return static_cast<uint32_t>(n);
}

bool printsLogs(const TevlContext *ctx) { return (ctx->frame->frameFlags & TEVL_FRAME_PRINT_LOGS) != 0; }

/* The value of a request parameter "status" (name compared as given). */
int64_t requestStatus(const TevlRequest *req, bool ignoreCase)
{
    // The first parameter with the name decides. None at all, or a NIL value, gives 0, which the
    // pumps read as "go on"; a value that is neither integer nor NIL gives 1, so that it counts as
    // a refusal.
    for (int64_t i = 0; req != NULL && i < req->count; ++i) {
        const TevlValue *p = req->params[i];
        if (p == NULL || p->name == NULL || strlen(p->name) != 6)
            continue;
        if (ignoreCase ? !tevl_name_equal(p->name, "status", 6) : strcmp(p->name, "status") != 0)
            continue;
        if (p->type == TEVL_INT64)
            return p->payload.i64;
        if (p->type == TEVL_INT32)
            return p->payload.i32;
        return p->type == TEVL_NIL ? 0 : 1;
    }
    return 0;
}

/* ------------------------------------------------------------ file upload */

struct FileUpload {
    // The record lives on the stack of tevl_upload_file, and the action's upload field points at
    // it while the request runs. The pump fills in the buffer; tevl_upload_file closes the file
    // and frees the buffer.
    XUIoeFile *file;
    char *buffer;
};

void writeLogs(TevlContext *ctx, const TevlServerResponse *r)
{
    if (r == NULL || !printsLogs(ctx))
        return;
    for (uint64_t i = 0; i < r->logCount; ++i)
        tevl_action_log_print(ctx, r->logs[i].level, r->logs[i].text, 0);
}

// Handed through conn_upload to onMessage as its untyped context. It is a local of the pump, so it
// is valid only while the pump's loop runs.
struct PumpContext {
    TevlContext *ctx;
    TevlConnection *connection;
    XUPoolh pool;
};

/* A response that arrives while the server waits for data: its log lines. */
XUStatus onMessage(void *context, TevlServerMessage *m)
{
    auto *p = static_cast<PumpContext *>(context);
    TevlServerResponse *r = NULL;
    // A response that cannot be decoded is passed over and XU_OK returned all the same; only its
    // log lines are lost.
    if (p->connection->ops->conn_decode_response(p->connection, p->pool, m->data, m->length, &r) == XU_OK)
        writeLogs(p->ctx, r);
    return XU_OK;
}

/* The base name's type after its last "." (with the usual renames) and the
 * text before it as the table name; false when the base name has no ".". */
bool typeAndName(const char *path, const char **type, size_t *typeLength, const char **name,
                 size_t *nameLength)
{
    // "/data/cars.2020.xlsx" gives the type "EXCEL" and the name "cars.2020"; "/data/.csv" gives a
    // name of length 0, which the caller checks. The name, and a type that is not renamed, point
    // into path and are not copies, so path must stay alive while they are used.
    const char *base = path;
    for (const char *p = strchr(base, '/'); p != NULL; p = strchr(base, '/'))
        base = p + 1;
    const char *dot = strrchr(base, '.');
    if (dot == NULL)
        return false;
    *type = dot + 1;
    *typeLength = strlen(dot + 1);
    static const struct {
        const char *from, *to;
    } kRenames[] = {{"SAV", "SPSS"}, {"XLSX", "EXCEL"}, {"QELHDAT", "HDAT"}, {"QEL7BDAT", "BASEQEL"}};
    for (const auto &r : kRenames)
        if (*typeLength == strlen(r.from) && tevl_name_equal(*type, r.from, *typeLength)) {
            *type = r.to;
            *typeLength = strlen(r.to);
        }
    /* a longer name is cut on a character boundary */
    size_t n = static_cast<size_t>(dot - base);
    // base[n] is the first byte left out. If it is a UTF-8 continuation byte, the cut would split
    // a character, so n moves back to that character's lead byte: with a two-byte character at
    // 1022 and 1023 the name keeps 1022 bytes.
    if (n > kMaxUploadName) {
        n = kMaxUploadName;
        while (n > 0 && (static_cast<unsigned char>(base[n]) & 0xc0) == 0x80)
            --n;
    }
    *name = base;
    *nameLength = n;
    return true;
}

bool hasParam(const TevlAction *a, const char *name)
{
    // The lengths are compared first because tevl_name_equal looks at n characters only; without
    // that, a longer parameter name that starts with name would match.
    const size_t n = strlen(name);
    for (int64_t i = 0; i < a->request.count; ++i) {
        const TevlValue *p = a->params != NULL ? a->params[i] : NULL;
        if (p != NULL && p->name != NULL && strlen(p->name) == n && tevl_name_equal(p->name, name, n))
            return true;
    }
    return false;
}

/* Sets the one member of a prepared dictionary and adds the dictionary to
 * the request under name. */
XUStatus addPrepared(TevlContext *ctx, TevlAction *a, TevlValue *dict, const char *name,
                     const char *text, size_t length)
{
    // The dictionaries belong to the context and are used again by later uploads. That works
    // because tevl_action_param_add puts a copy into the request, so overwriting the member's text
    // does not change a request made before. One that was never prepared is reported as XU_NOMEM.
    if (dict == NULL || dict->type != TEVL_LIST || dict->length < 1 || dict->payload.slots[0] == NULL)
        return XU_NOMEM;
    XUStatus st = tevl_set_text(ctx, dict->payload.slots[0], text, length);
    return st == XU_OK ? tevl_action_param_add(ctx, a, dict, name) : st;
}

XUIoeFile *openForUpload(TevlContext *ctx, const char *path, XUStatus *status)
{
    // A NULL result comes with a status other than XU_OK in *status, which the caller returns as
    // it is.
    if ((*status = tevl_ioe_bind(ctx)) != XU_OK)
        return NULL;
    size_t units = 0;
    XUChar *wide = tevl_path_to_utf16(ctx, path, &units);
    if (wide == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_PATH);
        *status = TEVL_E_PATH;
        return NULL;
    }
    XUIoeOpenBlock block;
    ioeOpenBlockInit(&block, IOE_ACCESS_READ, 0);
    block.disposition = 1;
    XUIoeFile *file = ioeOpen(ctx->ioBinding, wide, units, &block, 0, ctx->errorJournal, "upload", status, NULL);
    tevl_free(wide);
    if (file == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_FILE_OPEN, path);
        // The caller returns this status when there is no file, so XU_OK left here would make a
        // failed open look like a finished upload.
        if (*status == XU_OK)
            *status = TEVL_E_FILE_OPEN;
    }
    return file;
}

} // namespace

// Opens the file, completes the request with parameters derived from the path, sends it, and lets
// tevl_action_response_read run the pump through the preRead hook before it reads the final
// responses. The file is opened before the send, so a path that cannot be read fails without the
// server hearing of it.
XUStatus tevl_upload_file(TevlContext *ctx, TevlAction *a)
{
    TevlConnection *c = a->connection;
    TevlActionStmt *stmt = a->statement;
    if (stmt == NULL || stmt->pathExpr == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, kNoPath);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_EXPR);
        return ctx->lastStatus != XU_OK ? ctx->lastStatus : kNoPath;
    }
    if (c == NULL)
        return TEVL_E_SESSION_UNUSABLE;
    // The file pump runs on the program's own thread after the send has returned. Unlike the table
    // upload, this path has no second thread to answer the server during a synchronous request.
    if (c->modeFlags & CONN_SYNC_ONLY) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_SYNC_UPLOAD);
        return TEVL_E_SYNC_UPLOAD;
    }
    /* a program inside the server reads no files of the machine it runs on */
    if (ctx->runEnvironment == 5 || (ctx->runMode & TEVL_RUN_SERVER)) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_RUNMODE, "upload");
        return TEVL_E_RUNMODE;
    }
    // The value is owned here and released on each way out. It must outlast the addPrepared calls,
    // since the type and name found by typeAndName can point into its text.
    TevlValue *path = tevl_evaluate(ctx, stmt->pathExpr, NULL, NULL);
    if (path == NULL)
        return ctx->lastStatus != XU_OK ? ctx->lastStatus : TEVL_E_EXPR;
    if (path->type != TEVL_STRING || path->payload.text == NULL) {
        tevl_value_release(ctx, path, 0);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_ARGTYPE);
        return TEVL_E_ARGTYPE;
    }
    XUStatus st = XU_OK;
    FileUpload up = {};
    up.file = openForUpload(ctx, path->payload.text, &st);
    if (up.file == NULL) {
        tevl_value_release(ctx, path, 0);
        return st;
    }
    const char *type = NULL, *name = NULL;
    size_t typeLength = 0, nameLength = 0;
    if (typeAndName(path->payload.text, &type, &typeLength, &name, &nameLength)) {
        // Parameters given in the statement win; the ones derived from the path only fill gaps.
        // For "cars.csv" the request gets importOptions with "csv" and tevout with "cars". A path
        // without a "." in its base name adds neither.
        if (!hasParam(a, "importoptions"))
            st = addPrepared(ctx, a, ctx->importOptions, "importOptions", type, typeLength);
        if (st == XU_OK && nameLength > 0 && !hasParam(a, "tevout"))
            st = addPrepared(ctx, a, ctx->tevoutDict, "tevout", name, nameLength);
    }
    tevl_value_release(ctx, path, 0);
    if (st != XU_OK) {
        ioeClose(up.file);
        return st;
    }
    // The hook and its record have to be in place before the responses are read. Both are cleared
    // again before returning, because the action outlives the local record.
    a->upload = &up;
    a->preRead = tevl_upload_file_pump;
    lockShared(ctx);
    ++c->requestCount;
    st = c->ops->conn_send_async(c, &a->request, 2, 0);
    unlockSessions(ctx);
    if (st != XU_OK) {
        // The pump has not run yet, so there is no buffer to free, only the file to close.
        a->upload = NULL;
        a->preRead = NULL;
        ioeClose(up.file);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_RESPONSE_READ);
        return TEVL_E_RESPONSE_READ;
    }
    tevl_session_state(ctx)->currentAction = a;
    st = tevl_action_response_read(ctx, a);
    // The file and the buffer are released here and not in the pump, so this one place covers each
    // way the pump can end.
    ioeClose(up.file);
    tevl_free(up.buffer);
    a->upload = NULL;
    a->preRead = NULL;
    return st;
}

XUStatus tevl_upload_file_pump(TevlContext *ctx, TevlAction *a)
{
    // Clearing the hook first makes the pump run once per action, even when it fails further down.
    a->preRead = NULL;
    auto *up = static_cast<FileUpload *>(a->upload);
    TevlConnection *c = a->connection;
    if (up == NULL || c == NULL)
        return TEVL_E_RESPONSE_READ;
    XUPoolh pool = xuKernel->xuScratchPoolGet(xuKernel);
    // Stored in the upload record at once, so that tevl_upload_file frees it even if the pump
    // leaves early.
    up->buffer = static_cast<char *>(tevl_alloc(ctx->generalPool, kPart));
    if (pool == NULL || up->buffer == NULL) {
        if (pool != NULL)
            xuKernel->xuScratchPoolPut(xuKernel, pool);
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        return XU_NOMEM;
    }
    // For failures after the pool was taken: it gives the pool back and posts the status. The
    // buffer stays with the upload record.
    auto fail = [&](XUStatus st) {
        xuKernel->xuScratchPoolPut(xuKernel, pool);
        tevl_post_status(ctx, XU_SEV_ERROR, st);
        return st;
    };
    TevlServerResponse *first = NULL;
    // The exchange starts with conn_send_file, whose first response can already carry log lines
    // and a disposition. Only after that does the loop serve one request for data at a time.
    if (c->ops->conn_send_file(c, pool, &first, 2, 0) != XU_OK || first == NULL)
        return fail(TEVL_E_RESPONSE_READ);
    writeLogs(ctx, first);
    // The disposition is recorded as the action's status whatever its severity, but only severity
    // 2 stops the upload before a part is sent.
    if (first->disposition != NULL) {
        const TevlDisposition *d = first->disposition;
        tevl_status_set(ctx, d->severity, d->reason, xucal_status_of(d->statusNumber), d->message);
        if (d->severity == 2)
            return fail(TEVL_E_RESPONSE_READ);
    }
    PumpContext pc = {ctx, c, pool};
    bool atEnd = false;
    // Each turn takes one request from the server and answers it with one reply. A file of 2621440
    // bytes goes up as parts of 1048576, 1048576 and 524288 bytes, followed by an empty reply that
    // tells the server there is no more.
    for (;;) {
        TevlRequest *req = NULL;
        XUStatus st = c->ops->conn_upload(c, pool, reinterpret_cast<void **>(&req), 4, 0,
                                          reinterpret_cast<void *>(onMessage), &pc);
        if (st == CONN_UPLOAD_DONE)
            break; /* the server ended it: its final response follows */
        if (st != XU_OK)
            return fail(TEVL_E_RESPONSE_READ);
        // A status other than 0 in the server's request means that it no longer wants data, so no
        // reply is sent.
        if (requestStatus(req, false) != 0)
            return fail(TEVL_E_RESPONSE_READ);
        int32_t status = 0;
        TevlValue part = {};
        TevlValue *parts[1] = {&part};
        TevlServerReply reply = {&status, 0, parts};
        size_t got = 0;
        // True when the turn before met the end of the file together with its last bytes. This
        // turn then reads nothing, sends a reply with no part and leaves the loop.
        bool last = atEnd;
        if (!atEnd) {
            got = kPart;
            void *into = up->buffer;
            XUStatus rs = ioeRead(up->file, &into, &got, 0, 0, NULL);
            if (rs == IOE_EOF) {
                /* bytes that come with the end still go up; the next
                 * request gets the empty reply */
                atEnd = true;
                last = got == 0;
            } else if (rs != XU_OK && rs != IOE_PARTIAL) {
                // A read error goes to the server as the status of a reply without data. The pump
                // then ends with XU_OK, so the outcome comes from the responses that are read
                // after it.
                status = static_cast<int32_t>(rs);
                got = 0;
                last = true;
            }
        }
        // With got at 0 the reply keeps its part count of 0, which is the form both the end of the
        // file and a read error take.
        if (got > 0) {
            part.type = TEVL_BLOB;
            part.name = const_cast<char *>("datablob");
            part.payload.bytes = up->buffer;
            part.length = static_cast<int64_t>(got);
            reply.partCount = 1;
        }
        if (c->ops->conn_send_reply(c, &reply, 4, 0) != XU_OK)
            return fail(TEVL_E_RESPONSE_READ);
        if (last || status != 0)
            break;
    }
    xuKernel->xuScratchPoolPut(xuKernel, pool);
    return XU_OK;
}

/* ------------------------------------------------------------ table upload */

namespace {

/* What a column is on the wire: its record length and its description. */
struct WireColumn {
    const char *rtype, *type;
    int64_t length;
    bool text; /* offset and length into "vblob" */
};

// False means that the column cannot be sent, and tevl_table_addtable then refuses the whole
// table. buildRows copies the cells of non-text columns byte for byte, so the length given here
// must be the size of the cell in the row.
bool wireColumn(const TevlResultColumn *c, WireColumn *w)
{
    if (c->elementCount > 1)
        return false; /* a record has no room for arrays */
    switch (c->type) {
    case TEVL_CT_INT32:
    case TEVL_CT_DATE:
        *w = {"NUMERIC", "INT32", 4, false};
        return true;
    case TEVL_CT_INT64:
    case TEVL_CT_TIME:
    case TEVL_CT_DATETIME:
        *w = {"NUMERIC", "INT64", 8, false};
        return true;
    case TEVL_CT_CHAR:
    // 16 is the space in the record, not the size of the text: 8 bytes of offset into "vblob" and
    // 8 bytes of length.
    case TEVL_CT_VARCHAR:
        *w = {"CHAR", "VARCHAR", 16, true};
        return true;
    case TEVL_CT_BINARY:
    case TEVL_CT_VARBINARY:
        *w = {"CHAR", "VARBINARY", 16, true};
        return true;
    case TEVL_CT_DOUBLE:
        *w = {"NUMERIC", "QEL", 8, false};
        return true;
    default:
        return false; /* descext cells have no bytes to send */
    }
}

// Shared by tevl_table_addtable and the pump, which may run on "PingThread". reply points to
// partList and partList into parts, so the record must not be copied or moved once buildRows has
// filled it.
struct TableSend {
    int32_t status;
    TevlValue parts[4];
    TevlValue *partList[4];
    TevlServerReply reply;
    char *records, *vblob;
    /* the final response, as the pump saw it */
    bool disposed;
    int32_t severity, reason;
    uint32_t statusNumber;
    char message[1024];
    // Written by pingBody and read after joinPing has seen the thread end, so it needs no lock.
    XUStatus pumpStatus;
    int stop; /* the waiting thread gave up (atomic) */
};

TevlValue *member(TevlContext *ctx, const char *name)
{
    return tevl_value_new_named(ctx, TEVL_STORE_VAR, name);
}

/* The description of one column: offset, rtype, length, name, type, label
 * and, when the column has one, format. */
TevlValue *describeColumn(TevlContext *ctx, const TevlResultColumn *c, const WireColumn &w, int64_t offset)
{
    // On success the caller owns the dictionary, and the dictionary owns its members. On failure
    // nothing is left over and NULL comes back.
    TevlValue *d = tevl_value_new(ctx, TEVL_STORE_VAR);
    if (d == NULL || tevl_value_make_list_empty(d, 7, ctx, TEVL_LIST_DICT) != XU_OK)
        return tevl_value_release(ctx, d, 0), nullptr;
    struct Text {
        const char *name, *text;
        size_t length;
    };
    // A column without a label sends its name as the label, so the member is there either way.
    const bool labelled = c->label != NULL && c->labelLength != 0;
    const Text texts[] = {{"name", c->name, c->nameLength},
                          {"type", w.type, strlen(w.type)},
                          {"label", labelled ? c->label : c->name, labelled ? c->labelLength : c->nameLength},
                          {"format", c->formatName, c->formatLength}};
    TevlValue *m[7] = {member(ctx, "offset"), member(ctx, "rtype"), member(ctx, "length")};
    bool ok = m[0] != NULL && m[1] != NULL && m[2] != NULL &&
              tevl_set_text(ctx, m[1], w.rtype, strlen(w.rtype)) == XU_OK;
    if (ok) {
        tevl_set_int(m[0], offset);
        tevl_set_int(m[2], w.length);
    }
    // The first three slots hold offset, rtype and length. The texts follow, and format is left
    // out when it is NULL, so the dictionary ends with six or seven members.
    int n = 3;
    for (const Text &t : texts) {
        if (!ok || (t.text == NULL && strcmp(t.name, "format") == 0))
            continue;
        TevlValue *v = member(ctx, t.name);
        ok = v != NULL && tevl_set_text(ctx, v, t.text != NULL ? t.text : "", t.length) == XU_OK;
        m[n++] = v;
    }
    // Members already appended go with the dictionary. After the first failure the rest have no
    // owner, so they are released here one by one.
    for (int i = 0; i < n; ++i) {
        if (ok && tevl_list_append_cell(ctx, d, m[i]) == XU_OK)
            continue;
        ok = false;
        tevl_value_release(ctx, m[i], 0);
    }
    if (!ok)
        return tevl_value_release(ctx, d, 0), nullptr;
    return d;
}

// Both the sizing in rowBytes and the copying in buildRows use this, which keeps "vblob" exactly
// as large as what is written to it. Fixed-width cells count with their full width, and a varying
// cell without data counts as 0.
uint64_t varLength(const TevlResultColumn *c, const char *cell)
{
    if (c->type == TEVL_CT_CHAR || c->type == TEVL_CT_BINARY)
        return c->width;
    TevlVarCell v;
    memcpy(&v, cell, sizeof v);
    return v.data != NULL ? v.length : 0;
}

/* The bytes of the records and of "vblob"; false when they could not be
 * sent in one reply. */
bool rowBytes(const TevlResultTable *t, const WireColumn *w, int64_t reclen, uint64_t *recordBytes,
              uint64_t *textBytes)
{
    /* the reply's cells and names around the two blobs */
    constexpr uint64_t kAround = 4 * 16 + 64 + 16;
    *textBytes = 0;
    for (TevlResultRow *r = t->firstRow; r != NULL; r = r->next) {
        int i = 0;
        for (TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next, ++i)
            if (w[i].text)
                *textBytes += varLength(c, r->data + c->rowOffset);
        // Checked after each row, so the sum stops soon after passing the cap instead of running
        // on through a large table.
        if (*textBytes > CONN_MAX_MESSAGE)
            return false;
    }
    const uint64_t rows = static_cast<uint64_t>(t->rowCount);
    // Dividing the cap instead of multiplying the rows keeps the product on the next line from
    // overflowing.
    if (reclen != 0 && rows > CONN_MAX_MESSAGE / static_cast<uint64_t>(reclen))
        return false;
    *recordBytes = rows * static_cast<uint64_t>(reclen);
    return *recordBytes + *textBytes + kAround <= CONN_MAX_MESSAGE;
}

/* The records and "vblob" of the table, and the reply that carries them. */
XUStatus buildRows(TevlContext *ctx, TevlResultTable *t, const WireColumn *w, int64_t reclen, TableSend *s)
{
    // The sizes are worked out again from the same table, so the table must not change between
    // here and the end of the copying. Buffers go into s as soon as they are made; the caller
    // frees them, also after a failure.
    uint64_t textBytes = 0, recordBytes = 0;
    if (!rowBytes(t, w, reclen, &recordBytes, &textBytes))
        return CONN_TOO_LARGE;
    // The extra byte keeps the request above zero for a table without rows or without text.
    s->records = static_cast<char *>(tevl_alloc(ctx->generalPool, recordBytes + 1));
    s->vblob = static_cast<char *>(tevl_alloc(ctx->generalPool, textBytes + 1));
    if (s->records == NULL || s->vblob == NULL)
        return XU_NOMEM;
    // Example with an INT32 and a VARCHAR column, so 20 bytes a record: rows (1, "abc") and (2,
    // "de") give records with 1, offset 0, length 3 and then 2, offset 3, length 2, while "vblob"
    // holds "abcde".
    char *out = s->records;
    uint64_t blob = 0;
    for (TevlResultRow *r = t->firstRow; r != NULL; r = r->next) {
        int i = 0;
        for (TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next, ++i) {
            const char *cell = r->data + c->rowOffset;
            if (!w[i].text) {
                memcpy(out, cell, static_cast<size_t>(w[i].length));
            } else {
                const uint64_t n = varLength(c, cell);
                const char *bytes = cell;
                if (c->type == TEVL_CT_VARCHAR || c->type == TEVL_CT_VARBINARY) {
                    TevlVarCell v;
                    memcpy(&v, cell, sizeof v);
                    bytes = v.data;
                }
                memcpy(out, &blob, 8);
                memcpy(out + 8, &n, 8);
                // A varying cell without data has a NULL pointer, which memcpy must not be given
                // even for 0 bytes.
                if (n != 0)
                    memcpy(s->vblob + blob, bytes, n);
                blob += n;
            }
            out += w[i].length;
        }
    }
    // "nrecs" has to stay the first part: after the first reply the pump sets parts[0] to 0 and
    // sends that part alone. A table without text has two parts, one with text has four.
    TevlValue *p = s->parts;
    uint64_t n = 0;
    p[n].type = TEVL_INT64, p[n].name = const_cast<char *>("nrecs"), p[n].payload.i64 = t->rowCount, ++n;
    if (textBytes != 0) {
        p[n].type = TEVL_INT64, p[n].name = const_cast<char *>("vblobcnt"), p[n].payload.i64 = 1, ++n;
        p[n].type = TEVL_BLOB, p[n].name = const_cast<char *>("vblob");
        p[n].payload.bytes = s->vblob, p[n].length = static_cast<int64_t>(textBytes), ++n;
    }
    p[n].type = TEVL_BLOB, p[n].name = const_cast<char *>("datablob");
    p[n].payload.bytes = s->records, p[n].length = static_cast<int64_t>(recordBytes), ++n;
    for (uint64_t i = 0; i < n; ++i)
        s->partList[i] = &p[i];
    s->reply = TevlServerReply{&s->status, n, s->partList};
    return XU_OK;
}

/* The parameters of "addtable": table, reclen, promote, vars, then tevlib
 * and replace when they apply. */
XUStatus addParams(TevlContext *ctx, TevlAction *a, TevlResultTable *t, const WireColumn *w,
                   int64_t reclen, const char *library, const char *name, bool replace)
{
    // The request gets copies of the values, so vars and the single value "one", which is refilled
    // for each parameter, are still owned here and released at the end.
    TevlValue *vars = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (vars == NULL || tevl_value_make_list_empty(vars, t->columnCount, ctx, TEVL_LIST_ARRAY) != XU_OK) {
        tevl_value_release(ctx, vars, 0);
        return XU_NOMEM;
    }
    // Offsets add up the record lengths in column order: INT32, VARCHAR and DOUBLE start at 0, 4
    // and 20 in a record of 28 bytes. buildRows writes in the same order.
    int64_t offset = 0;
    int i = 0;
    for (TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next, ++i) {
        TevlValue *d = describeColumn(ctx, c, w[i], offset);
        if (d == NULL || tevl_list_append_cell(ctx, vars, d) != XU_OK) {
            tevl_value_release(ctx, d, 0);
            tevl_value_release(ctx, vars, 0);
            return XU_NOMEM;
        }
        offset += w[i].length;
    }
    TevlValue *one = tevl_value_new(ctx, TEVL_STORE_TEMP);
    XUStatus st = one != NULL ? tevl_set_text(ctx, one, name, strlen(name)) : XU_NOMEM;
    if (st == XU_OK)
        st = tevl_action_param_add(ctx, a, one, "table");
    if (st == XU_OK) {
        // Drops the table name's text but keeps the value itself, which is set to an integer next.
        tevl_value_release(ctx, one, 1);
        tevl_set_int(one, reclen);
        st = tevl_action_param_add(ctx, a, one, "reclen");
    }
    if (st == XU_OK) {
        tevl_set_bool(one, 0);
        st = tevl_action_param_add(ctx, a, one, "promote");
    }
    if (st == XU_OK)
        st = tevl_action_param_add(ctx, a, vars, "vars");
    if (st == XU_OK && library != NULL) {
        st = tevl_set_text(ctx, one, library, strlen(library));
        if (st == XU_OK)
            st = tevl_action_param_add(ctx, a, one, "tevlib");
        tevl_value_release(ctx, one, 1);
    }
    if (st == XU_OK && replace) {
        tevl_set_bool(one, 1);
        st = tevl_action_param_add(ctx, a, one, "replace");
    }
    tevl_value_release(ctx, one, 0);
    tevl_value_release(ctx, vars, 0);
    return st;
}

// The body of "PingThread". It finds its action through the session state, waits until the
// connection's upload event is posted, and then runs the table pump. The result goes into
// pumpStatus; the thread's own status is XU_OK whatever happened.
XUStatus pingBody(void *arg)
{
    auto *ctx = static_cast<TevlContext *>(arg);
    TevlAction *a = tevl_session_state(ctx)->pingAction;
    auto *s = static_cast<TableSend *>(a->upload);
    auto *ready = static_cast<XUEventh>(a->connection->uploadEvent);
    if (ready != NULL &&
        xuWaitForEvents(xuTaskCurrent(xuKernel), 1, &ready, NULL, 0, kUploadEventWaitMs) != XU_OK) {
        s->pumpStatus = XU_TIMEOUT;
        return XU_OK;
    }
    // The event is also posted to wake the thread when it is to quit, so being woken does not by
    // itself mean that there is something to pump. The acquire load pairs with the release store
    // made before that post.
    if (!__atomic_load_n(&s->stop, __ATOMIC_ACQUIRE))
        s->pumpStatus = tevl_table_pump(ctx, a);
    return XU_OK;
}

/* Ends "PingThread": a pump that did not finish in time loses its
 * connection, which ends its read, and is waited for. */
XUStatus joinPing(TevlContext *ctx, TevlAction *a, TableSend *s)
{
    TevlSessionState *state = tevl_session_state(ctx);
    XUEventh exit = ctx->pingExit;
    XUStatus st = xuWaitForEvents(xuTaskCurrent(xuKernel), 1, &exit, NULL, 0, pingWaitMs());
    if (st != XU_OK) {
        TevlConnection *c = a->connection;
        // Set before the event is posted, so a thread still waiting for the event wakes, sees it
        // and skips the pump. A thread already inside the pump is ended by the cancel and close
        // that follow.
        __atomic_store_n(&s->stop, 1, __ATOMIC_RELEASE);
        c->ops->conn_cancel(c, ctx->errorJournal);
        c->ops->conn_close(c);
        if (c->uploadEvent != NULL)
            xutEventPost(static_cast<XUEventh>(c->uploadEvent), 1);
        // No time limit here: the caller frees the action and the TableSend record right after,
        // and the thread may be using both until it has ended.
        xuWaitForEvents(xuTaskCurrent(xuKernel), 1, &exit, NULL, 0, XU_WAIT_FOREVER);
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_CONNECTION_CLOSED);
        // Reported instead of pumpStatus, even if the pump got a result while the connection was
        // being closed.
        st = XU_TIMEOUT;
    }
    xutThreadDestroy(state->pingThread);
    state->pingThread = NULL;
    state->pingAction = NULL;
    return st;
}

} // namespace

XUStatus tevl_ping_thread_start(TevlContext *ctx, TevlAction *a)
{
    TevlSessionState *state = tevl_session_state(ctx);
    if (state == NULL)
        return XU_NOMEM;
    // Set before the thread exists, because pingBody reads it first thing.
    state->pingAction = a;
    // A post left from an earlier run would make joinPing believe that the new thread had already
    // ended.
    xutEventClear(ctx->pingExit);
    XUThreadCreateParms parms = {};
    parms.entry = pingBody;
    parms.arg = ctx;
    parms.endEvent = ctx->pingExit;
    state->pingThread = xuThreadCreate(xuKernel, &parms, ctx->errorJournal, "PingThread");
    if (state->pingThread == NULL) {
        state->pingAction = NULL;
        return XU_NOMEM;
    }
    return XU_OK;
}

// Answers the server's requests for rows until the final response arrives. It runs either as the
// action's preRead hook or on "PingThread". It does not return XU_OK: a normal end is kPumpEnded,
// anything else is a failure, and tevl_table_addtable relies on that.
XUStatus tevl_table_pump(TevlContext *ctx, TevlAction *a)
{
    a->preRead = NULL;
    auto *s = static_cast<TableSend *>(a->upload);
    TevlConnection *c = a->connection;
    XUPoolh pool = xuKernel->xuScratchPoolGet(xuKernel);
    if (pool == NULL)
        return XU_NOMEM;
    XUStatus st;
    /* the connection has ended itself when a message could not be read or
     * decoded; the caller reports which */
    auto failed = [](XUStatus st, XUStatus as) { return st == XU_NOMEM ? st : as; };
    for (;;) {
        TevlServerMessage m = {};
        if ((st = c->ops->conn_next_message(c, pool, &m)) != XU_OK) {
            st = failed(st, TEVL_E_RESPONSE_READ);
            break;
        }
        if (m.kind == 2 && m.subKind == 4) {
            TevlRequest *req = NULL;
            if ((st = c->ops->conn_decode_request(c, pool, m.data, m.length, &req)) != XU_OK) {
                st = failed(st, TEVL_E_DECODE);
                break;
            }
            const int64_t asked = requestStatus(req, true);
            // With bit 31 set, the server's number is passed on as the status: 0x8afff0a4 comes
            // through as it is, and so does a negative INT32. A plain 1 has no such bit and
            // becomes TEVL_E_RESPONSE_READ.
            if (asked != 0) {
                /* the server gives up: its status when it sent one */
                st = (asked & 0x80000000) && asked <= 0xffffffffLL ? static_cast<XUStatus>(asked)
                                                                   : TEVL_E_RESPONSE_READ;
                break;
            }
            if (s->reply.partCount == 0) {
                st = kNoParts;
                break;
            }
            if ((st = c->ops->conn_send_reply(c, &s->reply, 4, 0)) != XU_OK)
                break;
            /* a further request gets no rows */
            s->parts[0].payload.i64 = 0;
            // Leaves just "nrecs", now 0, in the reply; the records and "vblob" are not sent a
            // second time.
            s->reply.partCount = 1;
            continue;
        }
        TevlServerResponse *r = NULL;
        if ((st = c->ops->conn_decode_response(c, pool, m.data, m.length, &r)) != XU_OK) {
            st = failed(st, TEVL_E_DECODE);
            break;
        }
        for (uint64_t i = 0; i < r->logCount; ++i)
            tevl_action_log_append(ctx, a, &r->logs[i]);
        // Bit 0 marks that log lines have come in. The request holds a pointer to the same word,
        // hence the atomic update.
        if (r->logCount != 0)
            __atomic_fetch_or(&a->stateWord, 1, __ATOMIC_SEQ_CST);
        if (r->disposition != NULL) {
            const TevlDisposition *d = r->disposition;
            // Copied into s because the response lives in the scratch pool, which is given back
            // before the pump returns. The caller applies it later on the program's thread. A
            // message longer than 1023 bytes is cut.
            s->disposed = true;
            s->severity = d->severity;
            s->reason = d->reason;
            s->statusNumber = d->statusNumber;
            snprintf(s->message, sizeof s->message, "%s", d->message != NULL ? d->message : "");
            st = kPumpEnded;
            break;
        }
    }
    xuKernel->xuScratchPoolPut(xuKernel, pool);
    return st;
}

// Checks the connection, the columns and the size, then builds one "addtable" request plus one
// prepared reply with all the rows. The request is sent, and the pump delivers the reply when the
// server asks for it. After the pump has ended, its recorded disposition sets the status, the kept
// log lines are written, and everything is freed at one place at the end.
XUStatus tevl_table_addtable(TevlContext *ctx, TevlResultTable *t, const char *library, const char *name,
                             uint32_t flags)
{
    TevlSession *session = tevl_session_get(ctx, NULL);
    TevlConnection *c = session != NULL ? session->connection : NULL;
    if (c == NULL || c->ops->conn_state(c) == 0) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NOT_CONNECTED);
        return TEVL_E_NO_DEFAULT_SESSION;
    }
    const int64_t columns = t->columnCount;
    WireColumn *w = static_cast<WireColumn *>(tevl_alloc(ctx->generalPool, (columns + 1) * sizeof(WireColumn)));
    if (w == NULL)
        return XU_NOMEM;
    int64_t reclen = 0;
    int i = 0;
    // The loop stops at the first column that cannot be sent. A table without columns is refused
    // as well.
    bool sendable = columns > 0 && strlen(name) <= kMaxTableName;
    for (TevlResultColumn *col = t->firstColumn; sendable && col != NULL; col = col->next, ++i) {
        sendable = wireColumn(col, &w[i]);
        reclen += w[i].length;
    }
    if (!sendable) {
        tevl_free(w);
        tevl_post(ctx, XU_SEV_ERROR, kNotConvertible, name);
        return kNotConvertible;
    }
    // The size is checked before an old table is dropped, so a table too large to send does not
    // cost the server the one it would have replaced.
    uint64_t recordBytes = 0, textBytes = 0;
    if (!rowBytes(t, w, reclen, &recordBytes, &textBytes)) {
        /* the rows go in one message: past its cap nothing is sent at all */
        tevl_free(w);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_SEND, "addtable");
        return TEVL_E_SEND;
    }
    const bool replace = (flags & 1) != 0;
    if (replace) {
        /* an old table of that name goes first; none is no failure */
        TevlValue *params[2] = {tevl_string_value(ctx, name, strlen(name)),
                                library != NULL ? tevl_string_value(ctx, library, strlen(library)) : NULL};
        if (params[0] != NULL)
            params[0]->name = tevl_text_dup(ctx, "name", 4);
        if (params[1] != NULL)
            params[1]->name = tevl_text_dup(ctx, "tevlib", 6);
        // The drop is sent only when each value and its name could be made; without the library
        // name it could hit a table elsewhere. Its status is ignored, since a missing table is
        // normal.
        if (params[0] != NULL && params[0]->name != NULL && (library == NULL || (params[1] != NULL && params[1]->name != NULL)))
            tevl_action_send_simple(ctx, "droptable", params, library != NULL ? 2 : 1, TEVL_ACTION_QUIET);
        tevl_value_release(ctx, params[0], 0);
        tevl_value_release(ctx, params[1], 0);
    }
    // Either of the two may be NULL from here on, and the code below runs through to the common
    // cleanup instead of returning early.
    TevlAction *a = tevl_action_create(ctx, session, NULL, NULL, NULL, NULL);
    TableSend *s = static_cast<TableSend *>(tevl_alloc(ctx->generalPool, sizeof(TableSend)));
    XUStatus st = a != NULL && s != NULL ? XU_OK : XU_NOMEM;
    if (st == XU_OK) {
        a->deferred = 1; /* log lines are kept, and written once the pump is done */
        a->printLogLines = printsLogs(ctx);
        a->upload = s;
        st = addParams(ctx, a, t, w, reclen, library, name, replace);
    }
    if (st == XU_OK)
        st = buildRows(ctx, t, w, reclen, s);
    tevl_free(w);
    if (st == XU_OK) {
        a->request.name = "addtable";
        a->request.extension = ctx->calBinding;
        a->request.stateWord = &a->stateWord;
        a->request.typeWord = 3157;
        c->cellSize = sizeof(TevlValue);
    }
    // On such a connection the send does not come back until the request is done, yet the server
    // wants the rows before that. Another thread therefore has to answer while this one is held in
    // the send.
    const bool threaded = (c->modeFlags & CONN_SYNC_ONLY) != 0 || (session->flags & 1);
    if (st == XU_OK && threaded) {
        // The event is made at the first need and stays with the connection. It is cleared before
        // each use so that an old post cannot start the pump before this request is on its way.
        if (c->uploadEvent == NULL) {
            XUEventCreateParms ep = {};
            c->uploadEvent = xuEventCreate(xuKernel, &ep, NULL, "upload ");
        }
        if (c->uploadEvent == NULL)
            st = XU_NOMEM;
        else
            xutEventClear(static_cast<XUEventh>(c->uploadEvent));
        // Started before the send, because on this path the send itself depends on the thread to
        // deliver the rows.
        if (st == XU_OK)
            st = tevl_ping_thread_start(ctx, a);
    } else if (st == XU_OK) {
        // Without a thread, tevl_action_response_read runs the pump through this hook once the
        // send has returned.
        a->preRead = tevl_table_pump;
    }
    if (st == XU_OK) {
        lockShared(ctx);
        ++c->requestCount;
        st = c->ops->conn_send_async(c, &a->request, 2, 0);
        unlockSessions(ctx);
        if (st != XU_OK) {
            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_SEND, "addtable");
            if (threaded) {
                /* the thread waits for a send that did not happen */
                __atomic_store_n(&s->stop, 1, __ATOMIC_RELEASE);
                xutEventPost(static_cast<XUEventh>(c->uploadEvent), 1);
            }
        }
        XUStatus done;
        if (threaded) {
            // Needed after a failed send too: the thread is running by now and uses a and s.
            done = joinPing(ctx, a, s);
            if (done == XU_OK)
                done = s->pumpStatus;
        } else if (st == XU_OK) {
            done = tevl_action_response_read(ctx, a);
        } else {
            done = st;
        }
        // A failed send keeps its own status. Otherwise kPumpEnded is success, and a plain XU_OK
        // counts as TEVL_E_RESPONSE_READ, because it means that the pump did not report a final
        // response.
        if (st == XU_OK)
            st = done == kPumpEnded ? XU_OK : done != XU_OK ? done : TEVL_E_RESPONSE_READ;
    }
    if (s != NULL && s->disposed) {
        const XUStatus status = xucal_status_of(s->statusNumber);
        tevl_status_set(ctx, s->severity, s->reason, status, s->message[0] != 0 ? s->message : NULL);
        // The severity comes from the server and is used as an index into three lines, so values
        // outside 0 to 2 print nothing. Severity 1 prints the warning line with 3 as its kind.
        if ((ctx->frame->frameFlags & TEVL_FRAME_PRINT_DISPOSITION) && s->severity >= 0 && s->severity <= 2) {
            static const char *const kLines[] = {"Disposition: Severity Normal ", "Disposition: Severity Warning ",
                                                 "Disposition: Severity Error "};
            tevl_output_line(ctx, kLines[s->severity], static_cast<uint32_t>(s->severity) + 2);
        }
        // A transfer that went well can still end in an action that failed. If the server's number
        // maps to XU_OK, XU_FAILED stands in so that the caller does not see success.
        if (st == XU_OK && s->severity == 2)
            st = status != XU_OK ? status : XU_FAILED;
    }
    if (a != NULL && a->printLogLines)
        tevl_action_print_deferred_logs(ctx, a);
    if (st == XU_OK) {
        if (library != NULL)
            tevl_post(ctx, XU_SEV_NOTE, kAddedToLibrary, name, library, static_cast<long long>(t->rowCount),
                      static_cast<long long>(columns));
        else
            tevl_post(ctx, XU_SEV_NOTE, kAdded, name, static_cast<long long>(t->rowCount),
                      static_cast<long long>(columns));
    } else if (st != kNotConvertible && st != TEVL_E_SEND) {
        // TEVL_E_SEND was already posted with the action's name where the send failed, so it is
        // not posted again.
        tevl_post_status(ctx, XU_SEV_ERROR, st);
    }
    if (s != NULL) {
        // The prepared reply points into both buffers, so they are freed only now that the pump
        // has ended.
        tevl_free(s->records);
        tevl_free(s->vblob);
    }
    // The record belongs to this function and not to the action, so the link is cut before either
    // is freed.
    if (a != NULL)
        a->upload = NULL;
    tevl_action_free(ctx, a);
    tevl_free(s);
    return st;
}
