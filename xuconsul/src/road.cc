/*
 * road.cc - the request road: the request URL with its percent-encoded
 * path segments and token, one request through a new HttpClient, the
 * mapping of the HTTP status, and the callbacks that take the answer's
 * "X-Consul-Index" and body or hand over the request body.
 */
#include <cstring>
#include <string>

#include "consul.h"
#include "gvnothrow.hh"
#include "xuutf8.hh"

namespace {

constexpr const char *kModule = "context";

// Spelled out as ASCII ranges so the result does not depend on the locale, as isalnum would.
bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

// Covers the range below the space, DEL, and the block from 0x80 to 0x9F.
bool isControl(XUChar c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

/* Percent-encodes the UTF-8 bytes of text[0, units) onto out. */
void encode(std::u16string &out, const XUChar *text, size_t units)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string utf8;
    xuplatform::appendUtf8(utf8, reinterpret_cast<const char16_t *>(text), units);
    // The byte must be unsigned: for 0xC3 the shift gives 12 and the mask 3, hence "%C3", whereas
    // a negative char would index outside hex. An "é" becomes "%C3%A9".
    for (unsigned char c : utf8) {
        if (unreserved(c)) {
            out += static_cast<char16_t>(c);
        } else {
            out += u'%';
            out += static_cast<char16_t>(hex[c >> 4]);
            out += static_cast<char16_t>(hex[c & 15]);
        }
    }
}

// "." and ".." are path steps to URL software, and percent-encoding would not help because a dot
// is unreserved; appendName refuses them instead.
bool dotSegment(const XUChar *s, size_t n)
{
    return (n == 1 && s[0] == u'.') || (n == 2 && s[0] == u'.' && s[1] == u'.');
}

/* A name as one path segment, or a key as segments joined by "/". */
XUStatus appendName(std::u16string &out, const XUChar *name, size_t units, ConsulSegment kind)
{
    // The whole name is checked before any output, so a refused control character leaves out
    // unchanged.
    for (size_t i = 0; i < units; ++i)
        if (isControl(name[i]))
            return XU_ARGERROR;
    if (kind == ConsulSegment::one) {
        if (dotSegment(name, units))
            return XU_ARGERROR;
        // The slash is encoded too: "a/b" becomes "a%2Fb" here but stays "a/b" as a key.
        encode(out, name, units);
        return XU_OK;
    }
    size_t start = 0;
    // Running to i == units flushes the last segment, which has no slash after it. Empty segments
    // are kept, so "a//b" and a trailing slash reach the agent unchanged, while "a/../b" is
    // refused.
    for (size_t i = 0; i <= units; ++i) {
        if (i < units && name[i] != u'/')
            continue;
        if (dotSegment(name + start, i - start))
            return XU_ARGERROR;
        encode(out, name + start, i - start);
        if (i < units)
            out += u'/';
        start = i + 1;
    }
    return XU_OK;
}

// Collects the digits lowest first and appends them in reverse. A 64-bit number has at most 20
// digits, so 24 places are enough.
void appendNumber(std::u16string &out, uint64_t n)
{
    char digits[24];
    int len = 0;
    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (len > 0)
        out += static_cast<char16_t>(digits[--len]);
}

} // namespace

// Returns a terminated copy from the instance's pool, which the caller releases, or null with the
// reason in *status. The status is written on success too.
XUChar *consulBuildURL(ConsulContext *ctx, const XUChar *path, size_t pathUnits,
                       const XUChar *name, size_t nameUnits, ConsulSegment kind,
                       uint32_t waitSeconds, uint64_t index, XUStatus *status)
{
    ConsulInstance *inst = ctx->instance;
    std::u16string url;
    // Growing a std::u16string can throw, so the assembly runs inside gvNoThrow and its outcome
    // arrives as a status.
    XUStatus st = gvNoThrow([&] {
        if (ctx->baseUrl != nullptr)
            url.append(reinterpret_cast<const char16_t *>(ctx->baseUrl));
        url.append(reinterpret_cast<const char16_t *>(path), pathUnits);
        if (kind != ConsulSegment::none) {
            XUStatus ns = appendName(url, name, nameUnits, kind);
            if (ns != XU_OK)
                return ns;
        }
        // The first parameter present takes "?" and later ones "&". Token "abc", wait 10 and index
        // 7 give "?token=abc&wait=10s&index=7"; without a token it is "?wait=10s&index=7".
        char16_t sep = u'?';
        if (ctx->token != nullptr) {
            url += u"?token=";
            // Encoded like a name, so a "&" or "#" in the token cannot end the parameter early.
            encode(url, ctx->token, consulUnits(ctx->token, 0));
            sep = u'&';
        }
        if (waitSeconds != 0) {
            url += sep;
            url += u"wait=";
            appendNumber(url, waitSeconds);
            url += u's';
            sep = u'&';
        }
        if (index != 0) {
            url += sep;
            url += u"index=";
            appendNumber(url, index);
        }
        return XU_OK;
    });
    XUChar *out = nullptr;
    if (st == XU_OK) {
        out = consulCopyText(inst->pool, reinterpret_cast<const XUChar *>(url.data()), url.size());
        if (out == nullptr)
            st = XU_NOMEM;
    }
    /* The token was in the text: clear it before it goes back to the heap. */
    for (char16_t &c : url)
        *const_cast<volatile char16_t *>(&c) = 0;
    if (st == XU_OK && ctx->token == nullptr)
        CONSUL_LOG(inst->logger, kModule,
                   u"The security token to use to communicate with Consul was not found.  "
                   u"Registering a service may require this token, and the absence of this "
                   u"token may lead to errors.");
    *status = st;
    return out;
}

// Called for a header line; lines with another name are accepted and ignored. The index is stored
// only once the whole field has proved to be a number, so a bad line never leaves a partial one.
XUStatus consulOnHeader(void *userData, const XUChar *line, size_t length)
{
    static const XUChar kName[] = u"X-Consul-Index";
    constexpr size_t kNameUnits = 14;
    auto *sink = static_cast<ConsulBody *>(userData);
    /* Only the header of exactly that name: a longer name is another header. */
    if (line == nullptr || length <= kNameUnits || line[kNameUnits] != u':' ||
        !gvStrTCaseEq(line, kNameUnits, kName, kNameUnits))
        return XU_OK;
    // Skips the colon at position 14, then trims blanks on both sides: "X-Consul-Index: 42 "
    // leaves just "42".
    size_t i = kNameUnits + 1;
    while (i < length && (line[i] == u' ' || line[i] == u'\t'))
        ++i;
    size_t end = length;
    while (end > i && (line[end - 1] == u' ' || line[end - 1] == u'\t'))
        --end;
    /* The HTTP client goes on after a field line's failure: the sink keeps
     * it for the end of the exchange. */
    auto bad = [sink] {
        if (sink->failed == XU_OK)
            sink->failed = XU_BADINPUT;
        return XU_BADINPUT;
    };
    if (i == end)
        return bad();
    uint64_t value = 0;
    for (; i < end; ++i) {
        XUChar c = line[i];
        if (c < u'0' || c > u'9')
            return bad();
        uint64_t digit = c - u'0';
        // Tests before multiplying. At 1844674407370955161 a next digit of 5 gives exactly
        // UINT64_MAX and passes, while a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10)
            return bad();
        value = value * 10 + digit;
    }
    sink->index = value;
    return XU_OK;
}

// Appends one piece of the body to the sink's block and returns an error to end the transfer. size
// counts the bytes held and capacity the bytes allocated; size never exceeds the limit.
XUStatus consulOnData(void *userData, const void *bytes, size_t length)
{
    auto *sink = static_cast<ConsulBody *>(userData);
    if (length == 0 || bytes == nullptr)
        return XU_OK;
    XUPoolh pool = sink->instance->pool;
    uint64_t limit = sink->limit != 0 ? sink->limit : kConsulMaxReplyBytes;
    // The first test makes limit - length safe from going below zero, and the second avoids the
    // sum size + length, which could wrap.
    if (length > limit || sink->size > limit - length) {
        /* Over the limit: what was read goes at once, and so does the request. */
        if (sink->data != nullptr)
            xumRelease(pool, sink->data);
        sink->data = nullptr;
        sink->size = sink->capacity = 0;
        // Keeps the first cause, so a bad index header seen earlier is still what
        // consulHttpRequest reports.
        if (sink->failed == XU_OK)
            sink->failed = kConsulReplyTooLarge;
        return kConsulReplyTooLarge;
    }
    uint64_t need = sink->size + length;
    if (need > sink->capacity) {
        /* Doubling keeps the copies linear; the limit bounds the block. */
        uint64_t grown = sink->capacity < 4096 ? 4096 : sink->capacity;
        // Starting from nothing, 5000 bytes give 4096 and then 8192. The step to the limit instead
        // of doubling past it also ends the loop, as need is within the limit by the test above.
        while (grown < need)
            grown = grown > limit / 2 ? limit : grown * 2;
        if (grown > limit)
            grown = limit;
        void *block = sink->data == nullptr ? xumAlloc(pool, grown, 0)
                                            : pool->memRealloc(pool, sink->data, grown, 0);
        // The sink's pointer and capacity change only after success, so consulHttpRequest can
        // still find and release the block it had.
        if (block == nullptr)
            return XU_NOMEM;
        sink->data = static_cast<uint8_t *>(block);
        sink->capacity = grown;
    }
    std::memcpy(sink->data + sink->size, bytes, length);
    sink->size += length;
    return XU_OK;
}

// Hands out the body in pieces: 10000 bytes with room for 4096 go as 4096, 4096 and 1808. The end
// is reported together with the last piece, and an empty body ends on the first call.
XUStatus consulReadBody(void *userData, void *buffer, size_t *length)
{
    auto *upload = static_cast<ConsulBody *>(userData);
    /* The client offers its buffer's room in *length: never more per call. */
    uint64_t left = upload->size - upload->sent;
    size_t n = left < *length ? static_cast<size_t>(left) : *length;
    if (n > 0)
        std::memcpy(buffer, upload->data + upload->sent, n);
    upload->sent += n;
    *length = n;
    return upload->sent == upload->size ? HTTPC_END_OF_DATA : XU_OK;
}

namespace {

/* The calling kernel thread was asked to stop (host threads never are). */
bool stopAsked()
{
    XUTaskh task = xuTaskCurrent(xuKernel);
    return task != nullptr && task->taskState == 1;
}

inline const StepHandleOps *stepOps(StepHandle *step)
{
    return reinterpret_cast<const StepHandleOps *>(step);
}

/* Runs the request pass by pass, so that a stop request of the calling
 * thread (which also cuts the wait it is in) ends it between passes. */
XUStatus runSteps(HttpcInstance *httpc, HttpClient *client, bool *finished)
{
    *finished = false;
    StepHandle *step = httpc->httpcCreateStep(httpc, nullptr);
    if (step == nullptr)
        return XU_NOMEM;
    const StepHandleOps *ops = stepOps(step);
    ops->httpcStepSetClient(step, client);
    // A stop already pending is honoured before anything is sent.
    XUStatus st = stopAsked() ? kConsulStopped : ops->executeStep(step);
    while (st == XU_OK) {
        uint8_t done = 0;
        st = ops->httpcStepRun(step, &done);
        // Completion is tested before the stop, so a request that finished in the same pass still
        // counts as finished and its answer is used.
        if (st == XU_OK && done) {
            *finished = true;
            break;
        }
        if (st == XU_OK && stopAsked())
            st = kConsulStopped;
    }
    // The client is detached before the step is destroyed because it belongs to the caller, who
    // still reads the status code from it.
    ops->httpcStepSetClient(step, nullptr);
    ops->generic.destroy(step);
    return st;
}

} // namespace

uint32_t consulTimeoutMs(const ConsulContext *ctx, uint32_t waitSeconds, uint64_t index)
{
    // Without an index the agent answers at once even if a wait is given, so the ordinary timeout
    // applies; this is the case for a watcher's first query.
    if (index == 0)
        return ctx->timeoutMs;
    /* Without a wait the agent holds a blocking query for its default, 5 min. */
    uint64_t waitMs = (waitSeconds != 0 ? waitSeconds : 300) * 1000ull;
    // Consul may stretch a wait by up to a sixteenth, so the client has to be more patient than
    // the agent. A wait of 10 s gives 10000 + 625 ms plus the margin. The sum is 64-bit and is
    // capped before narrowing.
    uint64_t ms = waitMs + waitMs / 16 + ctx->waitMarginMs;
    return ms > UINT32_MAX - 1 ? UINT32_MAX - 1 : static_cast<uint32_t>(ms);
}

// Performs one exchange with a client of its own. headers, upload, sink and httpStatus may each be
// null when not needed. On failure the sink's data is released here; on success it belongs to the
// caller.
XUStatus consulHttpRequest(HttpcInstance *httpc, const XUChar *url, int method,
                           HeaderList *headers, ConsulBody *upload, ConsulBody *sink,
                           int *httpStatus, uint32_t timeoutMs)
{
    HttpClient *client = httpc->httpcCreateClient(httpc, nullptr);
    if (client == nullptr)
        return XU_NOMEM;
    const HttpClientOps *ops = httpcOps(client);
    XUStatus st = ops->httpcSetOptArgs(client, HTTPOPT_URL, url);
    if (st == XU_OK)
        st = ops->httpcSetOptArgs(client, HTTPOPT_METHOD, static_cast<int32_t>(method));
    if (st == XU_OK)
        st = ops->httpcSetOptArgs(client, HTTPOPT_TIMEOUT_MS, timeoutMs);
    if (st == XU_OK && headers != nullptr)
        st = ops->httpcSetOpt(client, HTTPOPT_HEADER_LIST, headers);
    if (st == XU_OK && sink != nullptr) {
        // Clears what an earlier exchange with the same sink may have left, as the callbacks keep
        // only the first failure.
        sink->failed = XU_OK;
        ops->httpcSetOptArgs(client, HTTPOPT_DATA_FUNC, consulOnData);
        ops->httpcSetOptArgs(client, HTTPOPT_DATA_USERDATA, static_cast<void *>(sink));
        ops->httpcSetOptArgs(client, HTTPOPT_ON_HEADER, consulOnHeader);
        ops->httpcSetOptArgs(client, HTTPOPT_HEADER_USERDATA, static_cast<void *>(sink));
    }
    if (st == XU_OK && upload != nullptr) {
        // Rewinds the body, so one ConsulBody can be sent again from its start.
        upload->sent = 0;
        st = ops->httpcSetOptArgs(client, HTTPOPT_READ_FUNC, consulReadBody);
        if (st == XU_OK)
            st = ops->httpcSetOptArgs(client, HTTPOPT_READ_USERDATA, static_cast<void *>(upload));
        if (st == XU_OK)
            st = ops->httpcSetOptArgs(client, HTTPOPT_DATA_SIZE64,
                                      static_cast<int64_t>(upload->size));
    }
    bool finished = false;
    if (st == XU_OK)
        st = runSteps(httpc, client, &finished);
    // A failure noted by a callback outranks the HTTP code: a 200 with a malformed index is not a
    // success.
    if (st == XU_OK && sink != nullptr && sink->failed != XU_OK)
        st = sink->failed;
    // 404 and 500 share one status, which the callers turn into their own not-found result; 403
    // stays distinct as a refusal. Codes other than these and 200, including the rest of the 2xx
    // range, become XU_FAILED.
    if (st == XU_OK) {
        int32_t code = 0;
        ops->httpcGetInfoArgs(client, HTTPINFO_STATUS_CODE, &code);
        if (httpStatus != nullptr)
            *httpStatus = code;
        if (code == 200)
            st = XU_OK;
        else if (code == 403)
            st = CONSUL_FORBIDDEN;
        else if (code == 404 || code == 500)
            st = CONSUL_HTTP_FAILED;
        else
            st = XU_FAILED;
    }
    /* A request left half way holds a connection whose place in the stream
     * is unknown: without a cache the client closes it instead of keeping it. */
    if (!finished)
        ops->httpcSetOptArgs(client, HTTPOPT_NO_CONNECTION_CACHE, 1);
    httpcClientDestroy(client);
    if (st != XU_OK && sink != nullptr && sink->data != nullptr) {
        xumRelease(sink->instance->pool, sink->data);
        sink->data = nullptr;
        sink->size = sink->capacity = 0;
    }
    return st;
}

XUStatus consulPutDocument(ConsulContext *ctx, const XUChar *path, size_t pathUnits,
                           XUCJsonDoc *doc)
{
    ConsulInstance *inst = ctx->instance;
    XUString *text = nullptr;
    XUStatus st = doc->cjsonSerialize(doc, inst->pool, 20, &text);
    if (st != XU_OK)
        return st;
    XUChar *url = consulBuildURL(ctx, path, pathUnits, nullptr, 0, ConsulSegment::none, 0, 0, &st);
    if (url != nullptr) {
        // The upload only points into the serialized text, which is why the text is released after
        // the request and not before.
        ConsulBody upload = {inst, reinterpret_cast<uint8_t *>(text->stg),
                             static_cast<uint64_t>(text->len), 0, 0, XU_OK, 0, 0};
        st = consulHttpRequest(consulHttp(inst), url, 4, nullptr, &upload, nullptr, nullptr,
                               consulTimeoutMs(ctx, 0, 0));
        // An agent's 404 or 500 to a registration is reported as CONSUL_NOT_FOUND, as in a
        // deregistration.
        if (st == CONSUL_HTTP_FAILED)
            st = CONSUL_NOT_FOUND;
        xumRelease(inst->pool, url);
    }
    xuInstanceRelease(text);
    return st;
}

XUStatus consulPutServiceRegister(ConsulContext *ctx, XUCJsonDoc *doc)
{
    return consulPutDocument(ctx, u"/v1/agent/service/register", 26, doc);
}

// Turns a reply body into a non-empty array or a status. notFound is the caller's choice, so a
// missing key and a missing service can be told apart. The sink stays the caller's.
XUStatus consulParseArray(ConsulInstance *inst, const ConsulBody *sink, XUStatus notFound,
                          XUArray **reply)
{
    // The literal "[]" is recognised without the parser, which also serves callers that pass no
    // reply. Testing the size first keeps data from being read when there is none.
    if (sink->size == 2 && sink->data[0] == '[' && sink->data[1] == ']')
        return notFound;
    if (reply == nullptr)
        return XU_OK;
    void *parsed = nullptr;
    XUStatus st = consulJsonReader(inst)->instjsonParse(consulJsonReader(inst), inst->pool,
                                                        sink->data, sink->size, 1, 0, 0, 1, 1, 0,
                                                        &parsed, nullptr, nullptr);
    if (st != XU_OK)
        return st;
    if (!xuInstanceIsA(parsed, XU_TYPE_ARRAY)) {
        xuInstanceRelease(parsed);
        return XU_BADINPUT; /* an agent's reply here is always an array */
    }
    // Catches empty arrays written with blanks inside, such as "[ ]", which the two-byte test lets
    // through.
    if (static_cast<XUArray *>(parsed)->count == 0) {
        xuInstanceRelease(parsed);
        return notFound;
    }
    *reply = static_cast<XUArray *>(parsed);
    return XU_OK;
}

// The common GET for keys, catalog and health: build the URL, request, take the index, parse.
// *index is both the index to wait past and the place for the new one; null makes the query
// non-blocking.
XUStatus consulGetArray(ConsulContext *ctx, const XUChar *path, size_t pathUnits,
                        const XUChar *name, size_t nameUnits, ConsulSegment kind,
                        uint32_t waitSeconds, uint64_t *index, XUStatus notFound, XUArray **reply)
{
    ConsulInstance *inst = ctx->instance;
    XUStatus st = XU_OK;
    XUChar *url = consulBuildURL(ctx, path, pathUnits, name, nameUnits, kind, waitSeconds,
                                 index != nullptr ? *index : 0, &st);
    if (url == nullptr)
        return st;
    // The sink starts with index 0, so a reply without the index header reports 0, which the watch
    // loop treats as no index.
    ConsulBody sink = {inst, nullptr, 0, 0, 0, XU_OK, ctx->maxReplyBytes, 0};
    st = consulHttpRequest(consulHttp(inst), url, 1, nullptr, nullptr, &sink, nullptr,
                           consulTimeoutMs(ctx, waitSeconds, index != nullptr ? *index : 0));
    xumRelease(inst->pool, url);
    // A status of 404 or 500 and an empty array end in the same notFound, so callers have one case
    // to handle.
    if (st == CONSUL_HTTP_FAILED)
        st = notFound;
    if (st == XU_OK && index != nullptr)
        *index = sink.index;
    if (st == XU_OK)
        st = consulParseArray(inst, &sink, notFound, reply);
    // The parsed array is a separate object, so the raw body is released whether or not parsing
    // worked.
    if (sink.data != nullptr)
        xumRelease(inst->pool, sink.data);
    return st;
}
