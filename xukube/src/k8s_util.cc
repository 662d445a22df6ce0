/*
 * k8s_util.cc - the REST road of the Kubernetes client, the reads of a
 * parsed reply, the checks of names and path parts, and the service
 * account's token.
 *
 * Every request opens its own connection, sends one request and reads one
 * reply. A reply of 300 or more is a failure whatever netagent's code says;
 * its body is still parsed and handed out, so a caller can read the
 * server's Status object.
 */
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <vector>

#include <yaml.h>

#include "gvformat.h"
#include "gvnothrow.hh"
#include "xuutf8.hh"
#include "gvtext.h"
#include "gvutf.h"
#include "k8s_impl.h"

namespace k8s {

namespace {

// Carries the client's exchange with the API server and prepares what goes into it. restRequest
// checks the path parts, reads the token, connects, sends, and reads and parses a bounded reply;
// RequestParts owns what it makes and frees it on return, while a Watchdog thread limits the time.
// replacePlaceholders cuts a template into pieces, Replacer turns keys into text, and writeYaml
// accepts the result only if its YAML events match the template's. readFile loads whole files,
// such as the token, and jsonText and jsonInt read a parsed reply.
bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

/* A text or its default when NULL or empty. */
const char *orDefault(const char *text, const char *fallback)
{
    return text != nullptr && *text != '\0' ? text : fallback;
}

} // namespace

/* -------------------------------------------------- names and paths */

bool isObjectName(const char *text, size_t length)
{
    // The length is explicit, so the text need not be NUL-terminated; NULL and empty texts are
    // refused.
    if (text == nullptr || length == 0 || length > 253)
        return false;
    // Once both ends are known to be letters or digits, a dot cannot be the first or last
    // character, so text[i - 1] and text[i + 1] in the loop stay inside the text.
    if (!isLowerAlnum(text[0]) || !isLowerAlnum(text[length - 1]))
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '.') {
            /* each label starts and ends with a letter or digit */
            if (!isLowerAlnum(text[i - 1]) || !isLowerAlnum(text[i + 1]))
                return false;
        } else if (c != '-' && !isLowerAlnum(c)) {
            // "web-1.a" passes; "web_1" and "weB-1" end here. "a..b" and "a.-b" were turned down
            // by the dot rule above.
            return false;
        }
    }
    return true;
}

bool isNamespaceName(const char *text, size_t length)
{
    // isObjectName runs before memchr because it refuses NULL. "dev-1" passes, while "dev.a" is an
    // object name but no namespace.
    return length <= 63 && isObjectName(text, length) &&
           std::memchr(text, '.', length) == nullptr;
}

bool isPathPart(const char *text, size_t length)
{
    if (text == nullptr || length == 0 || length > 253)
        return false;
    // A part may start or end with "-" but not with a dot. This also keeps text[i + 1] in the loop
    // in range, since a dot is then not the last character.
    if (text[0] == '.' || text[length - 1] == '.')
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c != '-' && c != '.' && !isLowerAlnum(c))
            return false;
        // Two dots in a row are refused wherever they stand, and a slash fails the test above, so
        // a part remains exactly one path segment. "networking.k8s.io" passes, "a..b" does not.
        if (c == '.' && text[i + 1] == '.')
            return false;
    }
    return true;
}

// Works by spelling alone, without asking the server. Only ASCII letters are lowered, independent
// of the locale: "Job" gives "jobs", "Ingress" gives "ingresses".
std::string resourceOfKind(const std::string &kind)
{
    std::string r;
    for (char c : kind)
        r += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    auto endsWith = [&](const char *tail) {
        size_t n = std::strlen(tail);
        return r.size() >= n && r.compare(r.size() - n, n, tail) == 0;
    };
    // The letter before the "y" decides: "NetworkPolicy" has a "c" there and gives
    // "networkpolicies", while "Gateway" has a vowel and gives "gateways". The size test keeps the
    // index valid for a single letter.
    if (r.size() >= 2 && r.back() == 'y' && std::strchr("aeiou", r[r.size() - 2]) == nullptr) {
        r.pop_back();
        r += "ies";
    } else if (endsWith("s") || endsWith("x") || endsWith("z") || endsWith("ch") ||
               endsWith("sh")) {
        r += "es";
    } else {
        r += "s";
    }
    return r;
}

/* ------------------------------------------------- service account */

std::string serviceAccountFile(K8sContext *ctx, const char *file)
{
    // The folder comes from the client's option; the default stands when the option is unset, is
    // empty or does not turn into UTF-8.
    std::string dir = K8S_SERVICE_ACCOUNT_DEFAULT;
    XUHndlp h = kernelOf(ctx);
    XUChar buffer[1024];
    size_t bytes = sizeof buffer;
    const XUChar *name = K8S_SERVICE_ACCOUNT_OPTION;
    if (xuOptionGet(h, name, gvStrTLen(name), XU_OPT_TEXT, buffer, &bytes) == XU_OK &&
        bytes > 0) {
        std::string configured;
        // The option's length comes back in bytes, so it is divided down to XUChar units.
        size_t units = bytes / sizeof(XUChar);
        for (size_t i = 0; i < units; ++i) {
            uint32_t c = buffer[i];
            // A high and a low surrogate together make one code point: D83D DE00 gives 0x10000 +
            // (0x3D << 10) + 0x200, which is 0x1F600. The step in buffer[++i] consumes the second
            // unit.
            if (c >= 0xd800 && c <= 0xdbff && i + 1 < units && buffer[i + 1] >= 0xdc00 &&
                buffer[i + 1] <= 0xdfff) {
                c = 0x10000 + ((c - 0xd800) << 10) + (buffer[++i] - 0xdc00);
            }
            uint8_t out[4];
            size_t n = 0;
            // dir still holds the default here, so a character that does not encode drops the
            // configured folder as a whole instead of using a part of it.
            if (gvUtf8Encode(c, out, sizeof out, &n) != XU_OK)
                return dir + "/" + file;
            configured.append(reinterpret_cast<char *>(out), n);
        }
        dir = configured;
    }
    // Trailing slashes go, so "/run/sa//" with the file "token" gives "/run/sa/token".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir + "/" + file;
}

// Looks for the file before reading it, so that a missing token differs from an unreadable one:
// restRequest goes on without Authorization for the first and fails for the second.
XUStatus readToken(K8sContext *ctx, XUPoolh pool, std::string *token)
{
    std::string path = serviceAccountFile(ctx, "token");
    XUChar *wide = nullptr;
    size_t units = 0;
    XUStatus st = xuSessionToT(pool, &wide, &units, path.c_str(), path.size());
    if (st != XU_OK || wide == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    XUIoeFileInfo info{};
    info.flags = 1;
    st = ioeFileInfo(ctx->instance->xuioe, wide, units, &info);
    xumRelease(pool, wide);
    // Any failed lookup counts as no token, and so does a directory of that name.
    if (st != XU_OK || info.isDirectory)
        return XU_NOTFOUND;
    void *text = nullptr;
    size_t bytes = 0;
    st = readFile(ctx, pool, static_cast<int>(kUtf8), path.c_str(), path.size(), &text, &bytes);
    if (st == IOE_EOF)
        st = XU_OK;
    if (st != XU_OK)
        return st;
    const char *t = static_cast<const char *>(text);
    // Token files may end in a line break, which is not part of the token and would fail the
    // control character test below.
    while (bytes > 0 && (t[bytes - 1] == ' ' || t[bytes - 1] == '\t' || t[bytes - 1] == '\r' ||
                         t[bytes - 1] == '\n'))
        --bytes;
    // A file of blanks alone is empty by now and is refused. A control character inside the token,
    // such as a line break, would cut the Authorization header in two.
    bool clean = bytes > 0;
    for (size_t i = 0; i < bytes && clean; ++i) {
        auto c = static_cast<unsigned char>(t[i]);
        clean = c >= 0x20 && c != 0x7f;
    }
    // The failed allocation is caught here so that the wipe and the release below still run.
    try {
        if (clean)
            token->assign(t, bytes);
    } catch (const std::bad_alloc &) {
        clean = false;
        st = XU_NOMEM;
    }
    /* The token's bytes leave the pool at once. */
    std::memset(text, 0, bytes);
    xumRelease(pool, text);
    if (st != XU_OK)
        return st;
    return clean ? XU_OK : XU_ARGERROR;
}

/* ---------------------------------------------------- parsed replies */

XUStatus parseDocument(K8sContext *ctx, XUPoolh, K8sDocument *doc, XUJnlh journal,
                       XUJsonDocParser **parser, XUJsonValue **root)
{
    // Feeds the chunks in order and marks the last one, so a document may be split at any byte. On
    // success the caller owns the parser and destroys it after its last use of the root; on
    // failure it is destroyed here and the outputs stay untouched.
    XUJsonExt *json = jsonExt(ctx);
    XUJsonDocParser *p = json->jsonDocParserCreate(json, kUtf8, JSON_OPT_COMMENTS,
                                                   journal != nullptr ? journal
                                                                      : defaultJournal(ctx));
    if (p == nullptr)
        return XU_NOMEM;
    XUJsonValue *r = nullptr;
    // Without a document or chunks nothing is fed, and the call succeeds with a parser and a NULL
    // root. Callers have to check the root.
    for (K8sTextChunk *c = doc != nullptr ? doc->first : nullptr; c != nullptr; c = c->next) {
        XUJsonValue *got = nullptr;
        // A chunk without bytes is fed with length 0, whatever its own length says, and can still
        // carry the end mark.
        XUStatus st = json->jsonDocFeed(p, c->bytes, c->bytes != nullptr ? c->length : 0,
                                        c->next == nullptr ? TRUE : FALSE, &got);
        if (st != XU_OK) {
            jsonDocParserDestroy(p);
            return st;
        }
        // The first root handed back is kept; later feeds do not replace it.
        if (r == nullptr)
            r = got;
    }
    *parser = p;
    *root = r;
    return XU_OK;
}

XUStatus jsonText(K8sContext *ctx, XUPoolh pool, Loggerp logger, int encoding,
                  XUJsonDocParser *parser, XUJsonValue *root, const XUChar *path, void **text)
{
    // On entry *text must be NULL or a block of this same pool. It is cleared before the lookup,
    // so a failed read leaves NULL and no dangling pointer.
    if (*text != nullptr) {
        xumRelease(pool, *text);
        *text = nullptr;
    }
    const XUChar *value = nullptr;
    size_t units = 0;
    XUJsonExt *json = jsonExt(ctx);
    // The status goes back unlogged, so a caller such as readTime can treat XU_NOTFOUND as an
    // absent field.
    XUStatus st = json->jsonDocGetText(parser, root, path, &value, &units);
    if (st != XU_OK)
        return st;
    if (encoding == static_cast<int>(kUtf16)) {
        XUChar *copy = nullptr;
        size_t n = 0;
        st = gvPoolStrTDup(pool, &copy, &n, value, units);
        if (st != XU_OK || copy == nullptr) {
            K8S_LOG(logger, kLevel, u"Failed to duplicate value");
            return st != XU_OK ? st : XU_NOMEM;
        }
        *text = copy;
        return XU_OK;
    }
    if (encoding == static_cast<int>(kUtf8)) {
        char *copy = nullptr;
        size_t n = 0;
        // An empty value does not go through the transcoder but becomes a pooled empty text.
        // Present but empty thus differs from absent, which is NULL.
        st = units > 0 ? xuTToNarrow(pool, &copy, &n, value, units)
                       : gvPoolStrDup(pool, &copy, &n, "", 0);
        if (st != XU_OK || copy == nullptr) {
            if (copy != nullptr)
                xumRelease(pool, copy);
            K8S_LOG(logger, kLevel, u"Failed to transcode value");
            return st != XU_OK ? st : XU_NOMEM;
        }
        *text = copy;
        return XU_OK;
    }
    K8S_LOG(logger, kLevel, u"Invalid encoding");
    return XU_ARGERROR;
}

XUStatus jsonInt(K8sContext *ctx, XUJsonDocParser *parser, XUJsonValue *root,
                 const XUChar *path, int64_t *out)
{
    // The output is written on failure too. It starts from 0, so a getter that fails without
    // setting it replaces the caller's earlier number with 0.
    int64_t value = 0;
    XUJsonExt *json = jsonExt(ctx);
    XUStatus st = json->jsonDocGetInteger(parser, root, path, &value);
    *out = value;
    return st;
}

/* ------------------------------------------------------- the road */

namespace {

/* Ends every wait of a request's connection once its time is up: a thread
 * that posts the connection's cancel event unless the request is over
 * first. A peer that trickles its answer a byte at a time meets the same
 * bound as one that never answers. */
struct Watchdog {
    XUHndlp kernel = nullptr;
    // Posted by the thread when the time is up; the connection is given this event through
    // htSetCancelEvent.
    XUEventh cancel = nullptr;
    // Posted by stop, so the thread ends its wait early when the request is done.
    XUEventh over = nullptr;
    // The thread's end event: stop waits for it before it destroys anything the thread uses.
    XUEventh ended = nullptr;
    XUThreadh thread = nullptr;
    uint32_t ms = 0;

    // Runs on the watchdog's thread as a single wait on over for at most ms. Only a timeout posts
    // cancel: with a limit of 30000, a request done after 200 ms ends the wait and cancels
    // nothing.
    static XUStatus run(void *arg)
    {
        auto *w = static_cast<Watchdog *>(arg);
        // A thread without a current task waits through the kernel's root task instead.
        XUTaskh task = xuTaskCurrent(w->kernel);
        if (task == nullptr)
            task = w->kernel->rootHndl;
        XUEventh over = w->over;
        if (task != nullptr && task->taskWait(task, 1, &over, nullptr, 0, w->ms) == XU_TIMEOUT)
            xutEventPost(w->cancel, 1);
        return XU_OK;
    }

    // Makes the cancel event, so it has to run before the connection is given that event. After a
    // failure the events made so far stay in the fields, and stop destroys them.
    XUStatus start(XUHndlp k, uint32_t limitMs)
    {
        kernel = k;
        ms = limitMs;
        XUEventCreateParms parms{};
        cancel = xuEventCreate(k, &parms, nullptr, "xuek8s request time");
        over = xuEventCreate(k, &parms, nullptr, "xuek8s request over");
        ended = xuEventCreate(k, &parms, nullptr, "xuek8s watchdog end");
        if (cancel == nullptr || over == nullptr || ended == nullptr)
            return XU_NOMEM;
        XUThreadCreateParms tp{};
        tp.entry = run;
        // The thread keeps this address, so the struct must neither move nor go away until stop
        // has returned.
        tp.arg = this;
        tp.endEvent = ended;
        thread = xuThreadCreate(k, &tp, nullptr, "xuek8s request watchdog");
        return thread != nullptr ? XU_OK : XU_NOMEM;
    }

    // Ends the thread before its events: post over, wait for ended, destroy the thread, then the
    // events. In another order the thread could wait on a destroyed event. The pointers are
    // cleared, so a second call finds nothing left to free, and a call after a failed start frees
    // just what was made.
    void stop()
    {
        if (thread != nullptr) {
            xutEventPost(over, 1);
            XUTaskh task = xuTaskCurrent(kernel);
            if (task == nullptr)
                task = kernel->rootHndl;
            XUEventh end = ended;
            if (task != nullptr)
                task->taskWait(task, 1, &end, nullptr, 0, XU_WAIT_FOREVER);
            xutThreadDestroy(thread);
            thread = nullptr;
        }
        for (XUEventh *e : {&cancel, &over, &ended}) {
            if (*e != nullptr)
                xutEventDestroy(*e);
            *e = nullptr;
        }
    }
};

/* A number option of the client ("k8s.timeoutMs" and its siblings): the
 * fallback when it is not set or not a positive decimal number. */
uint64_t numberOption(XUHndlp h, const XUChar *name, uint64_t fallback)
{
    // A 64-bit number has at most 20 digits, so 32 units leave room to spare.
    XUChar buffer[32];
    size_t bytes = sizeof buffer;
    if (xuOptionGet(h, name, gvStrTLen(name), XU_OPT_TEXT, buffer, &bytes) != XU_OK)
        return fallback;
    size_t units = bytes / sizeof(XUChar);
    uint64_t value = 0;
    for (size_t i = 0; i < units; ++i) {
        // The bound is tested before the multiplication: up to 1844674407370955160 the value times
        // ten plus 9 still fits 64 bits. One letter spoils the whole text, so "30s" gives the
        // fallback, not 30.
        if (buffer[i] < u'0' || buffer[i] > u'9' || value > (UINT64_MAX - 9) / 10)
            return fallback;
        value = value * 10 + (buffer[i] - u'0');
    }
    // Zero gives the fallback as well, so a limit cannot be switched off by setting it to 0.
    return units > 0 && value > 0 ? value : fallback;
}

/* What one request made, released on every path. */
struct RequestParts {
    K8sContext *ctx;
    XUPoolh pool;
    XUU8String *path = nullptr;
    HTOptions *options = nullptr;
    HTConnection *conn = nullptr;
    XUDictionary *headers = nullptr;
    HTHeaderList *response = nullptr;
    void *body = nullptr;
    // Part of this struct so that the destructor can stop it at the right moment, after the
    // connection is closed.
    Watchdog watchdog;

    RequestParts(K8sContext *c, XUPoolh p) : ctx(c), pool(p) {}
    // A copy would free everything twice, and the watchdog's thread holds the address of the one
    // original.
    RequestParts(const RequestParts &) = delete;
    RequestParts &operator=(const RequestParts &) = delete;
    // The order matters. The connection lets go of the cancel event and is closed before the
    // watchdog destroys that event, and the options are freed only after the connection that was
    // made with them is gone.
    ~RequestParts()
    {
        NetAgentExt *net = netExt(ctx);
        if (path != nullptr)
            path->hdr.release(path);
        if (conn != nullptr) {
            net->htSetCancelEvent(conn, nullptr);
            net->htClose(conn);
            xuObjectDestroy(conn);
        }
        watchdog.stop();
        if (options != nullptr)
            net->htFreeOptions(options);
        if (headers != nullptr)
            headers->header.release(headers);
        if (response != nullptr)
            xuObjectDestroy(response);
        if (body != nullptr)
            xumRelease(pool, body);
    }
};

XUStatus concat(XUU8String *s, const char *text)
{
    return s->extHandle->u8StringConcatText(s, text, static_cast<XUStrSize>(std::strlen(text)),
                                            kUtf8);
}

XUStatus putHeader(XUDictionary *d, const char *name, const char *value, size_t valueLength)
{
    return d->dictPutText(d, name, std::strlen(name), value, valueLength);
}

/* The CA file as XUChar text in the pool, when it exists. */
bool caFileExists(K8sContext *ctx, XUPoolh pool, const std::string &path)
{
    XUChar *wide = nullptr;
    size_t units = 0;
    if (xuSessionToT(pool, &wide, &units, path.c_str(), path.size()) != XU_OK || wide == nullptr)
        return false;
    XUIoeFileInfo info{};
    info.flags = 1;
    XUStatus st = ioeFileInfo(ctx->instance->xuioe, wide, units, &info);
    xumRelease(pool, wide);
    // Only an entry that is not a directory counts as a CA file.
    return st == XU_OK && !info.isDirectory;
}

/* The connection of one request: plain to the loopback host in local mode,
 * else TLS to the context's host, checked against the service account's CA
 * file alone when there is one, else against the system store. */
XUStatus connect(RequestParts &parts)
{
    K8sContext *ctx = parts.ctx;
    NetAgentExt *net = netExt(ctx);
    // Checked before the cast to 16 bits, which would otherwise turn 65979 into port 443 without
    // notice.
    if (ctx->port <= 0 || ctx->port > 65535)
        return XU_ARGERROR;
    HTEndpoint endpoint{};
    endpoint.port = static_cast<uint16_t>(ctx->port);
    // Local mode does not look at the configured host, so a context without one can still connect.
    if (ctx->local) {
        endpoint.host = "127.0.0.1";
        endpoint.tls = 0;
        return net->htConnect(parts.pool, &endpoint, 0, nullptr, &parts.conn);
    }
    if (ctx->host == nullptr || ctx->host->len <= 0)
        return XU_ARGERROR;
    endpoint.host = ctx->host->stg;
    endpoint.tls = 1;
    std::string ca = serviceAccountFile(ctx, "ca.crt");
    if (caFileExists(ctx, parts.pool, ca)) {
        // parts owns the options from here on, so a failed htSetOption needs no cleanup of its
        // own. Without a CA file they stay NULL.
        parts.options = net->htCreateOptions(net, parts.pool);
        if (parts.options == nullptr)
            return XU_NOMEM;
        /* The cluster's CA is then the only anchor: the system store is not
         * consulted beside it. */
        XUStatus st = net->htSetOption(parts.options, "CAFile", ca.c_str());
        if (st != XU_OK)
            return st;
    }
    return net->htConnect(parts.pool, &endpoint, 1, parts.options, &parts.conn);
}

/* The reply's body into parts.body (pool, NUL-terminated), growing by
 * doubling; more than limit bytes fail with XU_TEXTTOOLONG and free what
 * was read. */
XUStatus readReply(NetAgentExt *net, RequestParts &parts, uint64_t limit, size_t *length)
{
    // With a limit of 20000 the buffer is first 16384 bytes, then 20001 rather than 32768. A reply
    // of exactly 20000 bytes leaves one byte free, and the next read finds the end; one of 20001
    // fills it and is refused.
    XUPoolh pool = parts.pool;
    uint8_t *data = nullptr;
    uint64_t used = 0, capacity = 0;
    XUStatus st = XU_OK;
    for (;;) {
        if (used == capacity) {
            if (capacity >= limit + 1) {
                st = XU_TEXTTOOLONG;
                break;
            }
            uint64_t grown = capacity == 0 ? 16384 : capacity * 2;
            if (grown > limit + 1)
                grown = limit + 1; /* one byte more tells an over-long reply */
            // The block is one byte larger than capacity, for the closing NUL. The new pointer
            // goes into block first: after a failed realloc data is still valid and has to be
            // freed below.
            void *block = data == nullptr ? xumAlloc(pool, grown + 1, 0)
                                          : pool->memRealloc(pool, data, grown + 1, 0);
            if (block == nullptr) {
                st = XU_NOMEM;
                break;
            }
            data = static_cast<uint8_t *>(block);
            capacity = grown;
        }
        size_t n = 0;
        st = net->htReadData(parts.conn, data + used, static_cast<size_t>(capacity - used), &n);
        // A successful read of zero bytes marks the end of the reply.
        if (st != XU_OK || n == 0)
            break;
        used += n;
        if (used > limit) {
            st = XU_TEXTTOOLONG;
            break;
        }
    }
    // data is not yet in parts, so the destructor would not free it.
    if (st != XU_OK) {
        if (data != nullptr)
            xumRelease(pool, data);
        return st;
    }
    data[used] = 0;
    parts.body = data;
    *length = static_cast<size_t>(used);
    return XU_OK;
}

/* Checks the parts of the path before anything is built. */
bool pathIsSafe(K8sContext *ctx, const char *group, const char *version, const char *resource,
                const char *name)
{
    // The core group arrives as NULL because it does not appear in the path. A missing name or
    // namespace passes; a namespace that is set is checked with each request, though it belongs to
    // the context.
    if (!isPathPart(version, std::strlen(version)) ||
        !isPathPart(resource, std::strlen(resource)))
        return false;
    if (group != nullptr && !isPathPart(group, std::strlen(group)))
        return false;
    if (name != nullptr && *name != '\0' && !isObjectName(name, std::strlen(name)))
        return false;
    if (ctx->nameSpace != nullptr && ctx->nameSpace->len > 0 &&
        !isNamespaceName(ctx->nameSpace->stg, static_cast<size_t>(ctx->nameSpace->len)))
        return false;
    return true;
}

} // namespace

// Returns XU_OK, XU_ARGERROR for a request refused before it connects, or K8S_REQUEST_FAILED for
// everything else; a caller that needs the cause reads status. An error reply with a body still
// sets *outParser and *outRoot, so the caller has to destroy the parser on failure as well.
XUStatus restRequest(K8sContext *ctx, int method, XUPoolh pool, K8sRequest *req,
                     K8sDocument *body, XUJnlh journal, K8sHttpStatus *status,
                     XUJsonDocParser **outParser, XUJsonValue **outRoot)
{
    if (ctx == nullptr || pool == nullptr || req == nullptr)
        return XU_ARGERROR;
    Loggerp logger = loggerOf(ctx);
    XUJnlh jnl = journal != nullptr ? journal : defaultJournal(ctx);
    // A method that is neither POST nor DELETE is sent as GET.
    const char *methodText = method == K8S_METHOD_POST     ? "POST"
                             : method == K8S_METHOD_DELETE ? "DELETE"
                                                           : "GET";
    const char *group = orDefault(req->group, "core");
    const char *version = orDefault(req->version, "v1");
    const char *resource = orDefault(req->resource, "pods");
    // The default is written into the caller's request, because the header step below reads it
    // from there.
    if (req->contentType == nullptr)
        req->contentType = "application/json";
    bool core = std::strcmp(group, "core") == 0;
    if (!pathIsSafe(ctx, core ? nullptr : group, version, resource, req->name)) {
        K8S_LOG(logger, kLevel, u"Kubernetes API request refused: a name or path part is not valid");
        return XU_ARGERROR;
    }
    /* A body shorter than it announces would leave the server waiting. */
    uint64_t sent = 0;
    // Counts what the send loop will really send: a chunk without bytes adds nothing, whatever
    // length it states.
    for (K8sTextChunk *c = body != nullptr ? body->first : nullptr; c != nullptr; c = c->next)
        if (c->bytes != nullptr)
            sent += c->length;
    if (body != nullptr && sent != body->length) {
        K8S_LOG(logger, kLevel, u"Kubernetes API request refused: the body's length is not its chunks'");
        return XU_ARGERROR;
    }
    const char *nsText = ctx->nameSpace != nullptr ? ctx->nameSpace->stg : "";
    if (nsText == nullptr)
        nsText = "";

    // From here on each return frees what was made, so the failure paths below need no cleanup of
    // their own.
    RequestParts parts{ctx, pool};
    NetAgentExt *net = netExt(ctx);
    XUStatus result = XU_OK;
    XUStatus st = XU_OK;
    HTResponseStatus rs{};
    void *bytes = nullptr;
    size_t length = 0;
    // Journals the request's parts and turns any cause into K8S_REQUEST_FAILED; the cause passed
    // in is not handed on.
    auto failed = [&](XUStatus why) {
        (void)why;
        xuJnlMessage(jnl, XU_SEV_ERROR, K8S_REQUEST_FAILED, req->name != nullptr ? req->name : "",
                     nsText, group, version, resource);
        return K8S_REQUEST_FAILED;
    };

    /* The path. */
    XUStringExtension *s = strExt(ctx);
    // The core group is served below /api and has no group in its path:
    // "/api/v1/namespaces/dev/pods/web". Others carry theirs below /apis:
    // "/apis/batch/v1/namespaces/dev/jobs".
    const char *head = core ? "/api/" : "/apis/";
    parts.path = s->u8StringCreate(s, pool, head, std::strlen(head), 1);
    if (parts.path == nullptr)
        return failed(XU_NOMEM);
    if (!core && ((st = concat(parts.path, group)) != XU_OK || (st = concat(parts.path, "/")) != XU_OK))
        return failed(st);
    if ((st = concat(parts.path, version)) != XU_OK || (st = concat(parts.path, "/")) != XU_OK)
        return failed(st);
    // Without a namespace the segment is left out, giving for example "/apis/batch/v1/jobs".
    if (*nsText != '\0' && ((st = concat(parts.path, "namespaces/")) != XU_OK ||
                            (st = concat(parts.path, nsText)) != XU_OK ||
                            (st = concat(parts.path, "/")) != XU_OK))
        return failed(st);
    if ((st = concat(parts.path, resource)) != XU_OK)
        return failed(st);
    if (req->name != nullptr &&
        ((st = concat(parts.path, "/")) != XU_OK || (st = concat(parts.path, req->name)) != XU_OK))
        return failed(st);
    K8S_LOG(logger, kLevel, u"Kubernetes API request path: %Us .", parts.path->stg);

    /* The token, read for each request: the cluster rotates it. */
    std::string token;
    // The plain connection of local mode does not carry the token.
    if (!ctx->local) {
        st = readToken(ctx, pool, &token);
        if (st == XU_NOTFOUND) {
            K8S_LOG(logger, kLevel,
                    u"No service account token: the request goes without Authorization");
        } else if (st != XU_OK) {
            K8S_LOG(logger, kLevel, u"The service account token cannot be used");
            return failed(st);
        }
    }

    /* The request's time and the reply's size are bounded: the server is
     * outside input. */
    XUHndlp kernel = kernelOf(ctx);
    uint64_t limitMs = numberOption(kernel, K8S_TIMEOUT_OPTION, K8S_TIMEOUT_DEFAULT_MS);
    uint64_t replyLimit = numberOption(kernel, K8S_MAX_REPLY_OPTION, K8S_MAX_REPLY_DEFAULT);
    // Clamped before the casts to 32 bits: a setting of 4294967296 would otherwise become 0.
    if (limitMs > UINT32_MAX - 1)
        limitMs = UINT32_MAX - 1;
    st = connect(parts);
    if (st != XU_OK)
        return failed(st);
    // Success without a connection is a failure too, since the next lines use conn.
    if (parts.conn == nullptr) {
        K8S_LOG(logger, kLevel, u"Kubernetes API connection failed.");
        return failed(XU_FAILED);
    }
    parts.conn->timeout = static_cast<uint32_t>(limitMs);
    // start creates the cancel event that htSetCancelEvent then hands to the connection, so the
    // two calls cannot change places. Connection and watchdog get the same limit.
    if ((st = parts.watchdog.start(kernel, static_cast<uint32_t>(limitMs))) != XU_OK ||
        (st = net->htSetCancelEvent(parts.conn, parts.watchdog.cancel)) != XU_OK)
        return failed(st);
    uint32_t state = 0;
    if ((st = net->htGetState(parts.conn, &state)) != XU_OK)
        return failed(st);

    /* Headers. */
    auto *dicts = static_cast<XUDictionaryExt *>(ctx->instance->xudictionary);
    if ((st = dicts->xudCreate(dicts, pool, XU_DICT_DEFAULT, &parts.headers)) != XU_OK)
        return failed(st);
    char number[32];
    size_t numberLength = 0;
    // A request without a body announces a Content-Length of 0; otherwise the number was matched
    // against the chunks above.
    uint64_t total = body != nullptr ? body->length : 0;
    void *numbers = ctx->instance->nls != nullptr ? ctx->instance->nls->nlsNumberObject : nullptr;
    st = xuFormatInteger(numbers, static_cast<int64_t>(total), 0, 0, 0, number, sizeof number,
                         &numberLength);
    if (st != XU_OK)
        return failed(st);
    if ((st = putHeader(parts.headers, "Accept", "*/*", 3)) != XU_OK ||
        (st = putHeader(parts.headers, "Content-Type", req->contentType,
                        std::strlen(req->contentType))) != XU_OK ||
        (st = putHeader(parts.headers, "Content-Length", number, numberLength)) != XU_OK)
        return failed(st);
    if (!token.empty()) {
        std::string value = "Bearer " + token;
        st = putHeader(parts.headers, "Authorization", value.data(), value.size());
        // Both strings are overwritten before the status is looked at, so a failed put leaves no
        // token text in them either.
        std::fill(value.begin(), value.end(), '\0');
        std::fill(token.begin(), token.end(), '\0');
        if (st != XU_OK)
            return failed(st);
    }

    /* The exchange. */
    st = net->htSendRequest(parts.conn, methodText, parts.path->stg, nullptr,
                            reinterpret_cast<HTHeaderList *>(parts.headers), 0);
    // The chunks go out one by one without being joined. The first failed send ends the loop,
    // skips the read of the response and is reported below.
    for (K8sTextChunk *c = body != nullptr ? body->first : nullptr; st == XU_OK && c != nullptr;
         c = c->next)
        if (c->bytes != nullptr && c->length > 0)
            st = net->htSendData(parts.conn, c->bytes, c->length);
    if (st == XU_OK)
        st = net->htReadResponse(parts.conn, &parts.response, &rs);
    if (st != XU_OK)
        return failed(st);
    // Redirects fall under this as well: a 3xx is reported as a failure and not followed here.
    if (rs.httpStatus >= 300) {
        xuJnlMessage(jnl, XU_SEV_ERROR, static_cast<XUStatus>(rs.code));
        K8S_LOG(logger, 4, u"k8s API server HTTP response status: %d", static_cast<int>(rs.httpStatus));
        if (rs.errorText != nullptr && *rs.errorText != '\0')
            K8S_LOG(logger, 4, u"k8s API HTTP client error: %hs", rs.errorText);
        /* Every reply of 300 or more fails, whatever code netagent gives. */
        result = rs.code != 0 ? static_cast<XUStatus>(rs.code) : K8S_REQUEST_FAILED;
    }
    // An error reply is read as well, and under the same limit as a good one.
    st = readReply(net, parts, replyLimit, &length);
    if (st == XU_TEXTTOOLONG)
        K8S_LOG(logger, kLevel, u"Kubernetes response refused: it is longer than the limit");
    if (st != XU_OK)
        return failed(result != XU_OK && st != XU_TEXTTOOLONG ? result : st);
    bytes = parts.body;
    // Filled only once the whole reply is in, so an earlier failure leaves the caller's struct as
    // it was. Callers therefore start it at zero.
    if (status != nullptr) {
        status->httpStatus = static_cast<int32_t>(rs.httpStatus);
        status->resultCode = static_cast<int32_t>(rs.code);
    }
    // Both outputs are needed. With either one NULL, as in jobDelete, or with an empty body
    // nothing is parsed and the outputs are not written, so callers start them at NULL.
    if (outParser != nullptr && outRoot != nullptr && length > 0) {
        /* Replies can hold secrets: only their length is logged. */
        K8S_LOG(logger, kLevel, u"Kubernetes response: %d bytes", static_cast<int>(length));
        K8sTextChunk chunk{nullptr, bytes, length, 0};
        K8sDocument doc{&chunk, &chunk, length};
        XUJsonDocParser *parser = nullptr;
        XUJsonValue *root = nullptr;
        st = parseDocument(ctx, pool, &doc, jnl, &parser, &root);
        if (st != XU_OK)
            return failed(result != XU_OK ? result : st);
        *outParser = parser;
        *outRoot = root;
    }
    // The failure of a reply of 300 or more is reported only here, after its parsed body has been
    // handed out.
    if (result != XU_OK)
        return failed(result);
    return XU_OK;
}

/* ------------------------------------------------ placeholder values */

namespace {

/* True when a value's text could change the YAML around it: C0 and C1
 * control characters, DEL, and the Unicode line and paragraph separators. */
bool unsafeUnit(uint32_t c)
{
    // Tab and line break lie below 0x20, so a value cannot span lines, not even inside quotes.
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

// Units are tested one by one. Surrogates lie outside the refused ranges, so characters beyond
// U+FFFF pass.
bool safeWide(const XUChar *text, size_t units)
{
    for (size_t i = 0; i < units; ++i)
        if (unsafeUnit(text[i]))
            return false;
    return true;
}

bool safeUtf8(const char *text, size_t bytes)
{
    const auto *p = reinterpret_cast<const uint8_t *>(text);
    for (size_t i = 0; i < bytes; ++i) {
        if (p[i] < 0x20 || p[i] == 0x7f)
            return false;
        /* C1 controls are C2 80..9F; the separators E2 80 A8 and A9. */
        if (p[i] == 0xc2 && i + 1 < bytes && p[i + 1] >= 0x80 && p[i + 1] <= 0x9f)
            return false;
        if (p[i] == 0xe2 && i + 2 < bytes && p[i + 1] == 0x80 &&
            (p[i + 2] == 0xa8 || p[i + 2] == 0xa9))
            return false;
    }
    return true;
}

// Finds a placeholder's value and writes it as text. It holds borrowed pointers and lives for one
// replacePlaceholders call. The encoding governs how keys are looked up; the values come out as
// UTF-8 in either case.
struct Replacer {
    K8sContext *ctx;
    XUPoolh pool;
    int encoding;
    XUDictionary *values;
    Loggerp logger;

    bool wide() const { return encoding == static_cast<int>(kUtf16); }

    // Values arrive as untyped pointers, so valueText asks this before each cast.
    bool isType(void *value, const char *type)
    {
        auto *dicts = static_cast<XUDictionaryExt *>(ctx->instance->xudictionary);
        return dicts->instanceService->instanceIsType(value, type) != FALSE;
    }

    // An unknown key, or no dictionary at all, is XU_OK with *value NULL, and the placeholder then
    // becomes empty text. units counts XUChars for UTF-16 and bytes for UTF-8.
    XUStatus lookup(const void *key, size_t units, void **value)
    {
        *value = nullptr;
        if (values == nullptr)
            return XU_OK;
        // A UTF-16 key of 4 units takes 8 bytes. For an empty key a NULL copy is no failure.
        void *copy = gvPoolMemDup(key, units * (wide() ? sizeof(XUChar) : 1), pool);
        if (copy == nullptr && units > 0) {
            K8S_LOG(logger, kLevel, wide() ? u"Failed to duplicate key in XUChars"
                                           : u"Faild to duplicate key in UTF8Str");
            return XU_NOMEM;
        }
        XUStatus st = XU_OK;
        if (wide()) {
            // The two lookups report in different ways: this one by status, with XU_NOTFOUND
            // turned into success, and the UTF-8 one by a plain yes or no.
            st = values->dictGetT(values, static_cast<const XUChar *>(copy), units, value);
            if (st == XU_NOTFOUND) {
                st = XU_OK;
                *value = nullptr;
            } else if (st != XU_OK) {
                K8S_LOG(logger, kLevel, u"Failed to get dictionary value");
            }
        } else if (!values->dictGetU8(values, static_cast<const char *>(copy), units, value)) {
            *value = nullptr;
        }
        if (copy != nullptr)
            xumRelease(pool, copy);
        return st;
    }

    /* The value's text as UTF-8 into out (nothing for a type that stands
     * for nothing). */
    XUStatus valueText(void *value, std::string &out)
    {
        // Holds the longest 64-bit integer, 20 characters with its sign, as well as the width of
        // 32 asked for in the double format.
        char buffer[36];
        // Stays -1 for a type that no branch knows; nothing is appended then and the call still
        // succeeds.
        int n = -1;
        if (isType(value, XU_TYPE_STRING)) {
            auto *s = static_cast<XUString *>(value);
            size_t units = s->len > 0 ? static_cast<size_t>(s->len) : 0;
            // The check runs before the append, so a refused value leaves out unchanged.
            if (!safeWide(s->stg, units)) {
                K8S_LOG(logger, kLevel, u"A replacement value holds a control character");
                return XU_ARGERROR;
            }
            xuplatform::appendUtf8(out, reinterpret_cast<const char16_t *>(s->stg), units);
            return XU_OK;
        }
        if (isType(value, XU_TYPE_U8STRING)) {
            auto *s = static_cast<XUU8String *>(value);
            size_t bytes = s->len > 0 ? static_cast<size_t>(s->len) : 0;
            if (!safeUtf8(s->stg, bytes)) {
                K8S_LOG(logger, kLevel, u"A replacement value holds a control character");
                return XU_ARGERROR;
            }
            out.append(s->stg, bytes);
            return XU_OK;
        }
        if (isType(value, XU_TYPE_BOOLEAN)) {
            // These are the YAML words, so in an unquoted place the value reads as a boolean.
            out += static_cast<XUBooleanInstance *>(value)->instanceValue != 0 ? "true" : "false";
            return XU_OK;
        }
        if (isType(value, XU_TYPE_INT32))
            n = snprintf(buffer, sizeof buffer, "%d",
                         static_cast<XUInt32Instance *>(value)->instanceValue);
        else if (isType(value, XU_TYPE_INT64))
            n = snprintf(buffer, sizeof buffer, "%lld",
                         static_cast<long long>(static_cast<XUInt64Instance *>(value)->instanceValue));
        else if (isType(value, XU_TYPE_UINT32))
            n = snprintf(buffer, sizeof buffer, "%u",
                         static_cast<XUUInt32Instance *>(value)->instanceValue);
        else if (isType(value, XU_TYPE_UINT64))
            n = snprintf(buffer, sizeof buffer, "%llu",
                         static_cast<unsigned long long>(
                             static_cast<XUUInt64Instance *>(value)->instanceValue));
        else if (isType(value, XU_TYPE_DOUBLE)) {
            size_t length = 0;
            void *numbers =
                ctx->instance->nls != nullptr ? ctx->instance->nls->nlsNumberObject : nullptr;
            XUStatus st = xuFormatDouble(numbers, static_cast<XUDoubleInstance *>(value)->instanceValue,
                                         32, 0, 0x800, buffer, sizeof buffer, &length);
            if (st != XU_OK) {
                K8S_LOG(logger, kLevel, u"Failed to format double value");
                return st;
            }
            /* The number object pads to the width; the scalar is the number. */
            size_t start = 0;
            // For 2.5 the buffer holds a run of spaces and then the number; only the part after
            // the spaces is copied.
            while (start < length && buffer[start] == ' ')
                ++start;
            out.append(buffer + start, length - start);
            return XU_OK;
        }
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
        return XU_OK;
    }
};

/* One piece of a template: literal text, or a placeholder's value. */
struct Piece {
    bool placeholder;
    // For a placeholder this is the raw value until writeYaml puts the escaped form in its place.
    std::string text; /* UTF-8 */
};

/* One event of a parsed YAML text, as much of it as the check compares. */
struct YamlEvent {
    int type;
    // Set for scalars only and 0 for other events, so the check does not tell block from flow
    // collections.
    int style;
    std::string value; /* scalar value, alias name */
    std::string anchor;
    std::string tag;
};

/* The events of a YAML text (every document); false when it is no YAML. */
bool yamlEvents(const std::string &text, std::vector<YamlEvent> &out)
{
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser))
        return false;
    // libyaml keeps the pointer and makes no copy, so text must stay unchanged until the parser is
    // deleted.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char *>(text.data()),
                                 text.size());
    bool good = true;
    for (;;) {
        yaml_event_t ev;
        if (!yaml_parser_parse(&parser, &ev)) {
            // Events read before the error stay in out, so callers must go by the result and not
            // by the vector.
            good = false;
            break;
        }
        YamlEvent e{static_cast<int>(ev.type), 0, {}, {}, {}};
        // An absent anchor or tag becomes an empty string, which spares the comparison a NULL
        // case.
        auto str = [](const yaml_char_t *p) {
            return p != nullptr ? std::string(reinterpret_cast<const char *>(p)) : std::string();
        };
        switch (ev.type) {
        case YAML_SCALAR_EVENT:
            e.style = ev.data.scalar.style;
            // Copied by length, since a double-quoted scalar can hold a NUL through an escape.
            e.value.assign(reinterpret_cast<const char *>(ev.data.scalar.value),
                           ev.data.scalar.length);
            e.anchor = str(ev.data.scalar.anchor);
            e.tag = str(ev.data.scalar.tag);
            break;
        case YAML_ALIAS_EVENT:
            e.value = str(ev.data.alias.anchor);
            break;
        case YAML_SEQUENCE_START_EVENT:
            e.anchor = str(ev.data.sequence_start.anchor);
            e.tag = str(ev.data.sequence_start.tag);
            break;
        case YAML_MAPPING_START_EVENT:
            e.anchor = str(ev.data.mapping_start.anchor);
            e.tag = str(ev.data.mapping_start.tag);
            break;
        default:
            break;
        }
        bool end = ev.type == YAML_STREAM_END_EVENT;
        // This frees the strings inside the event, so e must have its own copies by now.
        yaml_event_delete(&ev);
        out.push_back(std::move(e));
        if (end)
            break;
    }
    yaml_parser_delete(&parser);
    return good;
}

/* Markers stand for placeholders while the template is parsed: a lead that
 * the template's own text does not hold, a number and "Qz". */
struct Markers {
    // Letters and digits only, so a marker has no meaning to YAML and can stand inside a scalar of
    // any style.
    std::string lead = "XuPh7q";
    explicit Markers(const std::vector<Piece> &pieces)
    {
        // Each clash makes the lead one character longer and starts the search again: a template
        // that holds "XuPh7q" gets "XuPh7qx". This ends at the latest when the lead is longer than
        // every literal piece.
        for (bool clash = true; clash;) {
            clash = false;
            for (const Piece &p : pieces)
                if (!p.placeholder && p.text.find(lead) != std::string::npos)
                    clash = true;
            if (clash)
                lead += 'x';
        }
    }
    // The closing "Qz" keeps the numbers apart: without it marker 1 would be found at the start of
    // marker 10.
    std::string operator()(size_t i) const { return lead + std::to_string(i) + "Qz"; }
};

/* The text with each marker replaced by its value, in one pass from the
 * left: a value that holds marker text is taken as it stands, never
 * replaced again. */
std::string unmarked(const std::string &text, const std::string &kLead,
                     const std::vector<std::string> &raw)
{
    // With "web" as value 0, "app-XuPh7q0Qz" becomes "app-web". The search goes on behind the
    // inserted value, not inside it.
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(kLead, from)) != std::string::npos;) {
        size_t digits = at + kLead.size(), end = digits;
        // Nine digits at most, so std::stoul cannot go out of range.
        while (end < text.size() && end - digits < 9 && text[end] >= '0' && text[end] <= '9')
            ++end;
        // Without digits the index is raw.size(), which the next test turns down.
        size_t index = end > digits ? std::stoul(text.substr(digits, end - digits)) : raw.size();
        if (index >= raw.size() || text.compare(end, 2, "Qz") != 0) {
            // This is no marker after all: the lead is copied as ordinary text and the search
            // continues behind it.
            out.append(text, from, digits - from);
            from = digits;
            continue;
        }
        out.append(text, from, at - from);
        out += raw[index];
        from = end + 2;
    }
    out.append(text, from, std::string::npos);
    return out;
}

/* Each placeholder stands for one YAML scalar. The template, with a marker
 * in place of each placeholder, gives the scalar style around it; a value
 * inside quotes is escaped for them, and the result must parse to the same
 * nodes as the template with every scalar holding exactly its text: a
 * value that would add, remove or retype a node is refused. */
XUStatus writeYaml(Loggerp logger, std::vector<Piece> &pieces, std::string &result)
{
    const Markers marker(pieces);
    std::string skeleton;
    size_t count = 0;
    // Placeholders are numbered in the order of the pieces, and style and raw below use the same
    // numbers.
    for (const Piece &p : pieces)
        skeleton += p.placeholder ? marker(count++) : p.text;
    // Without placeholders there is nothing to compare, so the text is passed on unparsed and bad
    // YAML in it is not noticed here.
    if (count == 0) {
        for (const Piece &p : pieces)
            result += p.text;
        return XU_OK;
    }
    std::vector<YamlEvent> before;
    if (!yamlEvents(skeleton, before)) {
        K8S_LOG(logger, kLevel, u"The job template is no YAML: its placeholders cannot be checked");
        return XU_ARGERROR;
    }
    /* The style of the scalar each marker stands in (0: none, as in a comment). */
    std::vector<int> style(count, 0);
    // The style is taken from the marked template, where no value can disturb the quotes yet. In
    // "name: '{x}'" marker 0 gets the single-quoted style.
    for (const YamlEvent &e : before)
        if (e.type == YAML_SCALAR_EVENT)
            for (size_t i = 0; i < count; ++i)
                if (e.value.find(marker(i)) != std::string::npos)
                    style[i] = e.style;
    std::vector<std::string> raw;
    size_t i = 0;
    for (Piece &p : pieces) {
        if (!p.placeholder)
            continue;
        // The unescaped text is kept for the comparison, because the parser gives scalars back
        // without their escapes.
        raw.push_back(p.text);
        std::string escaped;
        if (style[i] == YAML_DOUBLE_QUOTED_SCALAR_STYLE) {
            for (char c : p.text) {
                // A quote or a backslash gets a backslash before it, so the value a"b is written
                // a\"b.
                if (c == '"' || c == '\\')
                    escaped += '\\';
                escaped += c;
            }
            p.text = escaped;
        } else if (style[i] == YAML_SINGLE_QUOTED_SCALAR_STYLE) {
            for (char c : p.text) {
                escaped += c;
                // In this style a quote is written twice: it's becomes it''s.
                if (c == '\'')
                    escaped += '\'';
            }
            p.text = escaped;
        }
        ++i;
    }
    for (const Piece &p : pieces)
        result += p.text;
    std::vector<YamlEvent> after;
    // Plain and block scalars get no escaping and rely on this comparison. With the template
    // "name: {x}" the value "a #b" parses back as "a", since the rest reads as a comment, so it is
    // refused.
    bool same = yamlEvents(result, after) && after.size() == before.size();
    for (size_t k = 0; same && k < before.size(); ++k) {
        YamlEvent expected = before[k];
        // A scalar may hold several markers or literal text beside one, so the expected value is
        // rebuilt from the whole scalar, not taken from a single value.
        expected.value = unmarked(expected.value, marker.lead, raw);
        const YamlEvent &got = after[k];
        same = got.type == expected.type && got.style == expected.style &&
               got.value == expected.value && got.anchor == expected.anchor &&
               got.tag == expected.tag;
    }
    if (!same) {
        K8S_LOG(logger, kLevel,
                u"A replacement value would change the job template's structure: refused");
        return XU_ARGERROR;
    }
    return XU_OK;
}

} // namespace

XUStatus replacePlaceholders(K8sContext *ctx, XUPoolh pool, int encoding, const void *text,
                             size_t length, XUDictionary *values, XUU8String **out)
{
    // Cleared before the checks, so the output is NULL on each failure.
    if (out != nullptr)
        *out = nullptr;
    if (ctx == nullptr || pool == nullptr || out == nullptr || text == nullptr)
        return XU_ARGERROR;
    Loggerp logger = loggerOf(ctx);
    if (encoding != static_cast<int>(kUtf8) && encoding != static_cast<int>(kUtf16)) {
        K8S_LOG(logger, kLevel, u"Invalid encoding");
        return XU_ARGERROR;
    }
    bool wide = encoding == static_cast<int>(kUtf16);
    // Length 0 means measure up to the NUL, so even an empty text has to be terminated.
    if (length == 0)
        length = wide ? gvStrTLen(static_cast<const XUChar *>(text))
                      : gvUtf8LenWhole(static_cast<const uint8_t *>(text));
    XUStringExtension *s = strExt(ctx);
    XUU8String *result = s->u8StringCreate(s, pool, nullptr, length, 1);
    if (result == nullptr) {
        K8S_LOG(logger, kLevel, u"Failed to create fixed length string");
        return XU_NOMEM;
    }
    Replacer r{ctx, pool, encoding, values, logger};
    const auto *w = static_cast<const XUChar *>(text);
    const auto *b = static_cast<const char *>(text);
    // One scanner serves both encodings. The cast keeps bytes above 0x7F from turning negative
    // where char is signed.
    auto unit = [&](size_t i) -> uint32_t { return wide ? w[i] : static_cast<uint8_t>(b[i]); };
    // Keys keep the template's encoding, as lookup expects; only literal text is converted, by
    // utf8 below.
    auto at = [&](size_t i) -> const void * {
        return wide ? static_cast<const void *>(w + i) : static_cast<const void *>(b + i);
    };
    auto utf8 = [&](size_t from, size_t to) {
        std::string t;
        if (wide)
            xuplatform::appendUtf8(t, reinterpret_cast<const char16_t *>(w + from), to - from);
        else
            t.assign(b + from, to - from);
        return t;
    };
    std::vector<Piece> pieces;
    std::string yaml;
    // The strings and vectors used inside can throw; gvNoThrow yields a status for the whole scan,
    // so the release of result below is still reached.
    XUStatus st = gvNoThrow([&]() -> XUStatus {
        XUStatus rs = XU_OK;
        size_t i = 0;
        while (rs == XU_OK && i < length) {
            /* A run of literal text goes in whole (a character is never cut). */
            size_t run = i;
            // In "app: {name}" the literal is units 0 to 4, the key units 6 to 9, and i ends at
            // 11, the length. Each "{" opens a placeholder; there is no escape for a literal one.
            while (run < length && unit(run) != '{')
                ++run;
            if (run > i)
                pieces.push_back({false, utf8(i, run)});
            i = run;
            if (i >= length)
                break;
            /* A placeholder: the key runs to the next "}" (or the end). */
            size_t key = ++i;
            while (i < length && unit(i) != '}')
                ++i;
            size_t keyUnits = i - key;
            // An unclosed key takes the rest of the text, and i then ends one past the length,
            // which the loop's test allows for.
            ++i; /* the "}" */
            // The test on key tells a final "{", which is dropped, from "{}", which is looked up
            // with an empty key.
            if (keyUnits == 0 && key >= length)
                break; /* a "{" that ends the text */
            void *value = nullptr;
            rs = r.lookup(at(key), keyUnits, &value);
            Piece piece{true, {}};
            if (rs == XU_OK && value != nullptr)
                rs = r.valueText(value, piece.text);
            // The piece is added even when no value was found, so writeYaml also checks that an
            // empty text fits in that place.
            pieces.push_back(std::move(piece));
        }
        if (rs == XU_OK)
            rs = writeYaml(logger, pieces, yaml);
        return rs;
    });
    if (st == XU_OK && !yaml.empty()) {
        st = result->extHandle->u8StringConcatText(result, yaml.data(),
                                                   static_cast<XUStrSize>(yaml.size()), kUtf8);
        if (st != XU_OK)
            K8S_LOG(logger, kLevel, u"Failed to concat text");
    }
    // The string has not been handed out yet, so the caller has nothing to free after a failure.
    if (st != XU_OK) {
        result->hdr.release(result);
        return st;
    }
    *out = result;
    return XU_OK;
}

/* ------------------------------------------------------------ files */

XUStatus readFile(K8sContext *ctx, XUPoolh pool, int encoding, const void *path,
                  size_t pathLength, void **text, size_t *byteLength)
{
    // XU_OK and IOE_EOF both mean a complete read with *text set, and the callers here turn the
    // second into the first. The text is NUL-terminated, belongs to the caller's pool and is
    // counted in bytes for either encoding.
    if (text != nullptr)
        *text = nullptr;
    if (byteLength != nullptr)
        *byteLength = 0;
    if (ctx == nullptr || pool == nullptr || path == nullptr || text == nullptr ||
        byteLength == nullptr)
        return XU_ARGERROR;
    Loggerp logger = loggerOf(ctx);
    bool wide = encoding == static_cast<int>(kUtf16);
    const XUChar *widePath = nullptr;
    XUChar *converted = nullptr;
    // pathLength counts units of the given encoding; 0 means that the path is NUL-terminated and
    // is measured.
    size_t units = pathLength;
    if (wide) {
        widePath = static_cast<const XUChar *>(path);
        if (units == 0)
            units = gvStrTLen(widePath);
    } else if (encoding == static_cast<int>(kUtf8)) {
        const auto *narrow = static_cast<const char *>(path);
        size_t bytes = pathLength != 0 ? pathLength : std::strlen(narrow);
        XUStatus st = xuSessionToT(pool, &converted, &units, narrow, bytes);
        if (st != XU_OK || converted == nullptr) {
            if (converted != nullptr)
                xumRelease(pool, converted);
            K8S_LOG(logger, kLevel, u"Failed to create path string");
            return st != XU_OK ? st : XU_ARGERROR;
        }
        widePath = converted;
    } else {
        K8S_LOG(logger, kLevel, u"Invalid encoding");
        return XU_ARGERROR;
    }
    XUIoeOpenBlock block;
    ioeOpenBlockInit(&block, IOE_ACCESS_READ, 8096);
    // The text is wanted in the caller's encoding, since the loop below appends what it reads
    // without converting it.
    block.encoding = static_cast<uint32_t>(encoding);
    XUStatus st = XU_OK;
    XUIoeFile *file = ioeOpen(ctx->instance->xuioe, widePath, units, &block, 0, nullptr,
                              "xuek8sJobLaunch", &st, nullptr);
    // The converted path is not needed after the open, whether that worked or not. A wide path is
    // the caller's and is left alone.
    if (converted != nullptr)
        xumRelease(pool, converted);
    if (file == nullptr) {
        K8S_LOG(logger, kLevel, u"Failed to open file");
        return st != XU_OK ? st : IOE_NOTFOUND;
    }
    char *piece = static_cast<char *>(xumAlloc(pool, 8096, 0));
    char *all = nullptr;
    size_t total = 0; /* bytes, or XUChar units while wide */
    if (piece == nullptr)
        st = XU_NOMEM;
    /* An empty file still gives a terminated text. */
    if (st == XU_OK) {
        all = wide ? reinterpret_cast<char *>(xumAlloc(pool, sizeof(XUChar), XU_MEM_ZERO))
                   : static_cast<char *>(xumAlloc(pool, 1, XU_MEM_ZERO));
        if (all == nullptr)
            st = XU_NOMEM;
    }
    while (st == XU_OK) {
        void *buffer = piece;
        size_t count = 8096;
        // count goes in as the room in piece and comes back as the bytes read. Its 8096 matches
        // the allocation above and must change with it.
        XUStatus r = ioeRead(file, &buffer, &count, 0, 0, nullptr);
        if (r != XU_OK && r != IOE_PARTIAL && r != IOE_EOF) {
            K8S_LOG(logger, kLevel, u"Failed to read from file");
            st = r;
            break;
        }
        if (count > 0) {
            bool grown;
            if (wide) {
                // The append may move the block. It works on a typed copy of the pointer, which is
                // stored back into all even after a failure, so that the release at the end does
                // not use an old address.
                auto *t = reinterpret_cast<XUChar *>(all);
                grown = gvPoolStrTCat(pool, &t, &total, reinterpret_cast<XUChar *>(piece),
                                      count / sizeof(XUChar)) != nullptr;
                all = reinterpret_cast<char *>(t);
            } else {
                grown = gvPoolStrCat(pool, &all, &total, piece, count) != nullptr;
            }
            if (!grown) {
                K8S_LOG(logger, kLevel, wide ? u"Failed to concat XUChar buf"
                                             : u"Failed to concat UTF8 buf");
                st = XU_NOMEM;
                break;
            }
        }
        // The status is judged only after the bytes are taken, because the last read can bring
        // data together with IOE_EOF. Only IOE_PARTIAL asks for another round.
        if (r != IOE_PARTIAL) {
            st = r;
            break;
        }
    }
    ioeClose(file);
    if (piece != nullptr)
        xumRelease(pool, piece);
    if (st != XU_OK && st != IOE_EOF) {
        if (all != nullptr)
            xumRelease(pool, all);
        return st;
    }
    *text = all;
    *byteLength = wide ? total * sizeof(XUChar) : total;
    return st;
}

} // namespace k8s
