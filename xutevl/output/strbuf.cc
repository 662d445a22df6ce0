/*
 * strbuf.cc - growable text buffers and the output path: every line goes
 * to an open capture buffer, else to the current destination's file, else
 * to the host's print handler, else to the kernel's default journal;
 * message lines go to the host's message handler or the journal.
 */
#include <string.h>

#include "gvutf.h"
#include "gvutf8text.h"
#include "output/output.h"
#include "runtime/runtime.h"

// Collects text in a buffer whose length is kept apart from its zero-terminated text, and sends
// finished lines out by one ordered route. Appends make room through grow first, then write, then
// restore the terminator. In line or flush mode an append may itself push text out, through
// tevl_output_strbuf, tevl_output_line or tevl_output_message, so the buffer can be emptied
// midway. The context holds the shared state: an open capture, the current destination and the two
// handlers. A capture is itself such a buffer, and while it is open tevl_output_line reaches
// nothing else.
static const XUChar kLineFormat[] = {'%', 'U', 's', 0};

TevlStrbuf *tevl_strbuf_create(TevlContext *ctx, size_t capacity)
{
    // At least one byte is needed, because the terminator is stored below even for an empty
    // buffer.
    if (capacity == 0)
        capacity = 1;
    auto *buf = static_cast<TevlStrbuf *>(tevl_alloc(ctx->generalPool, sizeof(TevlStrbuf)));
    char *text = buf != NULL ? static_cast<char *>(ctx->generalPool->memAlloc(ctx->generalPool,
                                                                               capacity, 0))
                             : NULL;
    // Covers a failure of either allocation, since text is also NULL when buf is. The status is
    // left in lastStatus for callers that see only the NULL, as tevl_table_print does.
    if (text == NULL) {
        tevl_free(buf);
        ctx->lastStatus = XU_NOMEM;
        return NULL;
    }
    text[0] = 0;
    buf->text = text;
    buf->capacity = capacity;
    buf->pool = ctx->generalPool;
    return buf;
}

// Empties the buffer but keeps its allocation, so one buffer can serve line after line without
// allocating again.
XUStatus tevl_strbuf_clear(TevlContext *ctx, TevlStrbuf *buf)
{
    (void)ctx;
    buf->length = 0;
    buf->text[0] = 0;
    return XU_OK;
}

// Frees only the buffer's own structure. The text passes to the caller, who must release it, and
// buf must not be used afterwards.
char *tevl_strbuf_detach(TevlContext *ctx, TevlStrbuf *buf)
{
    (void)ctx;
    char *text = buf->text;
    tevl_free(buf);
    return text;
}

XUStatus tevl_strbuf_free(TevlContext *ctx, TevlStrbuf *buf)
{
    (void)ctx;
    if (buf != NULL) {
        tevl_free(buf->text);
        tevl_free(buf);
    }
    return XU_OK;
}

/* Room for n more bytes and the terminator. */
static XUStatus grow(TevlStrbuf *buf, size_t n)
{
    if (buf->length + n + 1 <= buf->capacity)
        return XU_OK;
    size_t old = buf->capacity != 0 ? buf->capacity : 256;
    // More than doubling keeps repeated small appends from reallocating each time. With capacity
    // 1024, length 1000 and n 100, 1101 bytes are needed and 2148 are requested.
    size_t capacity = n + 2 * old;
    if (capacity < buf->length + n + 1)
        capacity = buf->length + n + 1;
    auto *text = static_cast<char *>(buf->pool->memRealloc(buf->pool, buf->text, capacity, 0));
    if (text == NULL)
        return XU_NOMEM;
    // Stored only once the reallocation has succeeded, so after a failure the buffer still has its
    // old text and capacity.
    buf->text = text;
    buf->capacity = capacity;
    return XU_OK;
}

// Copies by count, not up to a zero byte, so binary data can be added. The bytes must not lie
// inside buf's own text, because grow may move that block before the copy. When room cannot be
// had, the buffer stays as it was.
XUStatus tevl_strbuf_append_bytes(TevlContext *ctx, TevlStrbuf *buf, const void *bytes,
                                  size_t count)
{
    (void)ctx;
    if (grow(buf, count) != XU_OK)
        return XU_NOMEM;
    // With a count of 0, bytes is not read and may be NULL.
    if (count > 0)
        memcpy(buf->text + buf->length, bytes, count);
    buf->length += count;
    buf->text[buf->length] = 0;
    return XU_OK;
}

XUStatus tevl_strbuf_append_text(TevlContext *ctx, TevlStrbuf *buf, const char *text)
{
    if (text == NULL)
        return XU_OK;
    return tevl_strbuf_append_bytes(ctx, buf, text, strlen(text));
}

XUStatus tevl_strbuf_append(TevlContext *ctx, TevlStrbuf *buf, const char *text, uint32_t flags)
{
    if (text == NULL)
        return XU_OK;
    // Line mode sends the buffer out at each line break and returns before the other flags are
    // looked at. For "ab\ncd", "ab" joins what the buffer already held and goes out, while "cd"
    // stays for a later append.
    if (flags & TEVL_SB_LINE) {
        while (*text != 0) {
            const char *nl = strchr(text, '\n');
            size_t n = nl != NULL ? static_cast<size_t>(nl - text) : strlen(text);
            if (tevl_strbuf_append_bytes(ctx, buf, text, n) != XU_OK)
                return XU_NOMEM;
            if (nl == NULL)
                break;
            tevl_output_strbuf(ctx, buf);
            text = nl + 1;
        }
        return XU_OK;
    }
    size_t n = gvUtf8LenWhole(reinterpret_cast<const uint8_t *>(text));
    size_t quotes = 0;
    if ((flags & TEVL_SB_QUOTES) && n > 0)
        for (size_t i = 0; i < n; ++i)
            quotes += text[i] == '\'';
    // Flushes what is already there before adding the new text, so a piece is not split across two
    // lines. With a line size of 256, a length of 250 and n of 6 flush, while n of 5 still joins
    // the line.
    if ((flags & TEVL_SB_FLUSH) && buf->length + n >= ctx->lineSize) {
        if (flags & TEVL_SB_MESSAGE)
            tevl_output_message(ctx, buf->text, 0);
        else
            tevl_output_line(ctx, buf->text, 0);
        tevl_strbuf_clear(ctx, buf);
    }
    // Reserves one extra byte for each quote, so the loop below can write without checking. For
    // "it's", n is 4 and quotes is 1, and five bytes are stored, with a backslash before the
    // quote.
    if (grow(buf, n + quotes) != XU_OK)
        return XU_NOMEM;
    if (quotes == 0) {
        memcpy(buf->text + buf->length, text, n);
        buf->length += n;
    } else {
        for (size_t i = 0; i < n; ++i) {
            if (text[i] == '\'')
                buf->text[buf->length++] = '\\';
            buf->text[buf->length++] = text[i];
        }
    }
    buf->text[buf->length] = 0;
    return XU_OK;
}

// Puts the semicolon ahead of a closing line break by taking the break off and adding it again at
// the end. With blanks 2, "x\n" becomes "x  ;\n". Zero or negative blanks add none, and more than
// 80 are cut to the size of pad.
XUStatus tevl_strbuf_append_terminator(TevlContext *ctx, TevlStrbuf *buf, int64_t blanks)
{
    bool newline = buf->length > 0 && buf->text[buf->length - 1] == '\n';
    if (newline)
        buf->text[--buf->length] = 0;
    static const char pad[81] = "                                                                                ";
    if (blanks > 0)
        tevl_strbuf_append_bytes(ctx, buf, pad, static_cast<size_t>(blanks < 80 ? blanks : 80));
    tevl_strbuf_append_bytes(ctx, buf, ";", 1);
    if (newline)
        tevl_strbuf_append_bytes(ctx, buf, "\n", 1);
    return XU_OK;
}

// Writes the bytes as a quoted text starting with 0x, so the bytes 1f a0 give "0x1fa0". A negative
// maxBytes means no limit, and 0 leaves just the prefix between the quotes.
XUStatus tevl_strbuf_append_hex(TevlContext *ctx, TevlStrbuf *buf, int64_t maxBytes,
                                const void *data, size_t count, uint32_t flags)
{
    static const char digits[] = "0123456789abcdef";
    size_t n = count;
    if (maxBytes >= 0 && static_cast<uint64_t>(maxBytes) < n)
        n = static_cast<size_t>(maxBytes);
    const auto *p = static_cast<const uint8_t *>(data);
    char piece[4096];
    size_t used = 0;
    piece[used++] = '"';
    piece[used++] = '0';
    piece[used++] = 'x';
    // The first piece also holds the three opening characters: 3 + 2 * 2035 = 4073, plus the
    // terminator, fits the 4096 bytes. Later pieces start empty and take 2040 bytes, which is 4080
    // characters.
    size_t room = 2035; /* bytes in the first piece */
    for (size_t i = 0; i < n; ++i) {
        if (room == 0) {
            piece[used] = 0;
            tevl_strbuf_append(ctx, buf, piece, flags);
            used = 0;
            room = 2040;
        }
        piece[used++] = digits[p[i] >> 4];
        piece[used++] = digits[p[i] & 15];
        --room;
    }
    piece[used] = 0;
    tevl_strbuf_append(ctx, buf, piece, flags);
    tevl_strbuf_append(ctx, buf, "\"", flags);
    return XU_OK;
}

void *tevl_memdup_in_pool(TevlContext *ctx, const void *data, size_t n, XUPoolh pool)
{
    (void)ctx;
    return tevl_pool_memdup(pool, data, n);
}

/* --------------------------------------------------------- output path */

XUStatus tevl_output_line(TevlContext *ctx, const char *line, uint32_t lineClass)
{
    if (line == NULL)
        line = "";
    // A capture takes the text exactly as given, with no line break added, and ends the search for
    // a target.
    if (ctx->capture != NULL) {
        tevl_strbuf_append_text(ctx, ctx->capture, line);
        return XU_OK;
    }
    TevlOutputDest *dest = ctx->currentDest;
    // A destination flagged for the host is not written to here; its lines go straight on to the
    // print handler or the journal.
    if (dest != NULL && !(dest->flags & TEVL_DEST_HOST)) {
        XUStatus st = tevl_output_write(ctx, dest, line);
        if (st == XU_OK)
            return XU_OK;
        /* A line that cannot reach its destination is reported once per
         * destination and then goes on to the host, so nothing is lost. */
        if (!dest->noFileReported) {
            dest->noFileReported = 1;
            xuJnlMessage(ctx->errorJournal, XU_SEV_WARNING,
                         st == TEVL_E_DEST_NO_FILE ? TEVL_E_DEST_NO_FILE : st, dest->name);
        }
    }
    if (ctx->printHandler != NULL)
        return ctx->printHandler(ctx, line, lineClass);
    xuJnlPrint(NULL, XU_SEV_OUTPUT, kLineFormat, 0, line);
    return XU_OK;
}

XUStatus tevl_output_strbuf(TevlContext *ctx, TevlStrbuf *buf)
{
    tevl_output_line(ctx, buf->text, 0);
    tevl_strbuf_clear(ctx, buf);
    return XU_OK;
}

// Messages pass by both the capture and the current destination, so they still reach the host
// while lines are being captured.
XUStatus tevl_output_message(TevlContext *ctx, const char *text, uint64_t reserved)
{
    (void)reserved;
    if (ctx->messageHandler != NULL)
        return ctx->messageHandler(ctx, text != NULL ? text : "", 0);
    xuJnlPrint(NULL, XU_SEV_OUTPUT, kLineFormat, 0, text != NULL ? text : "");
    return XU_OK;
}

XUStatus tevl_set_print_handler(TevlContext *ctx, TevlPrintHandler handler)
{
    // NULL takes the handler away, and lines that get this far then go to the journal.
    ctx->printHandler = handler;
    return XU_OK;
}

XUStatus tevl_set_message_handler(TevlContext *ctx, TevlMessageHandler handler)
{
    ctx->messageHandler = handler;
    return XU_OK;
}

// If the buffer cannot be created, capture is NULL and lines keep taking their normal route.
XUStatus tevl_capture_begin(TevlContext *ctx)
{
    ctx->capture = tevl_strbuf_create(ctx, 1024);
    return ctx->capture != NULL ? XU_OK : XU_NOMEM;
}

// Returns the captured text, which the caller then owns. With a capture open, pending is used up:
// its text is added at the end and the buffer is freed. With none open, the result is NULL and
// pending stays with the caller.
char *tevl_capture_end(TevlContext *ctx, TevlStrbuf *pending)
{
    TevlStrbuf *cap = ctx->capture;
    if (cap == NULL)
        return NULL;
    if (pending != NULL) {
        if (pending->length > 0)
            tevl_strbuf_append_bytes(ctx, cap, pending->text, pending->length);
        tevl_strbuf_free(ctx, pending);
    }
    ctx->capture = NULL;
    return tevl_strbuf_detach(ctx, cap);
}
