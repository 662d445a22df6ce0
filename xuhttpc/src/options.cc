/*
 * options.cc - the HTTPOPT_ option codes of a client: one table of codes,
 * each with the width of the value it reads and its handler.
 *
 * No option validates its value; texts are copied into the client's pool
 * (the previous copy freed first). Secrets never reach the log: passwords,
 * bearer tokens, cookie values and the query of a URL show as "*******".
 */
#include <cstring>

#include "connection.h"
#include "gvpooltext.h"
#include "gvtext.h"
#include "gvunicode.h"
#include "headers.h"
#include "httpc.h"
#include "mask.h"

namespace {

const XUChar *const kMask = kHttpcMaskT;

size_t tlen(const XUChar *t) { return t == nullptr ? 0 : gvStrTLen(t); }

// Releases the text to the client's pool and nulls the pointer, so a second call on the same field
// does nothing. length may be null for a text kept without its length, such as secPackageList.
void freeText(HttpClient *c, XUChar **text, uint64_t *length)
{
    if (*text != nullptr)
        xumRelease(c->pool, *text);
    *text = nullptr;
    if (length != nullptr)
        *length = 0;
}

void logUrl(HttpClient *c, const XUChar *format, const XUChar *url, size_t n)
{
    /* The query and a password may carry a token. */
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, format, httpcMaskedUrl(url, n).c_str());
}

/* Log a header line, its value masked when it carries a secret. */
void logHeaderLine(HttpClient *c, const XUChar *fmt, const XUChar *line, size_t n)
{
    size_t keep = n;
    // The shown part runs through the ':' itself, so a secret line with its colon at index 6 gives
    // keep = 7 and the value stays out. If nothing follows the colon, keep equals n and no mask is
    // printed, as there is no value to hide.
    if (httpSecretHeaderLine(line, n))
        keep = static_cast<size_t>(gvStrTChr(line, static_cast<XUStrSize>(n), u':')) + 1;
    XU_LOG_AT(c->logger, XU_LOG_TRACE, fmt, static_cast<int>(keep), line,
              keep == n ? u"" : u" *******");
}

/* Drop the connection cache in use: destroyed only when the client made it. */
void dropConnCache(HttpClient *c)
{
    // The connection in use is given back before its cache is destroyed, because destroying the
    // cache first would leave c->conn to be released into a cache that is gone.
    if (c->connCache != nullptr && c->ownConnCache) {
        if (c->conn != nullptr)
            httpcReleaseConnection(c);
        ConnCacheDestroy(c->connCache);
    }
    // A cache the client does not own is only forgotten here; its owner still has to destroy it.
    // Afterwards the client has no cache in use and no claim on one.
    c->connCache = nullptr;
    c->ownConnCache = 0;
}

void dropDnsCache(HttpClient *c)
{
    // Unlike the connection cache, ownership is read from the cache's own shared flag, not from a
    // field of the client. A shared cache is left alive and just unhooked.
    if (c->dnsCache != nullptr && !c->dnsCache->shared)
        DNSCacheDestroy(c->dnsCache);
    c->dnsCache = nullptr;
}

// Keeps headerEncoding and headerPipeline in step: UTF-8 and UTF-16 run with no pipeline, while
// another encoding needs one that converts from UTF-8. Returns XU_NOPIPELINE when that pipeline
// cannot be made.
XUStatus setHeaderEncoding(HttpClient *c, int32_t encoding)
{
    HttpcOptions *o = c->options;
    XUStatus st = XU_OK;
    // Saved before the field is overwritten, since the test below needs it to tell whether an
    // existing pipeline still fits.
    int32_t previous = o->headerEncoding;
    o->headerEncoding = encoding;
    if (encoding == NLSCEI_UTF8 || encoding == NLSCEI_UTF16) {
        if (c->headerPipeline != nullptr)
            c->headerPipeline->generic.destroy(c->headerPipeline);
        // Cleared after the destroy so that neither a later call nor resetOptions destroys the
        // same pipeline twice.
        c->headerPipeline = nullptr;
    } else if (c->headerPipeline == nullptr || previous != encoding) {
        // Reached when there is no pipeline yet or the encoding changed. Setting the same encoding
        // again skips this branch and keeps the pipeline that is already there.
        if (c->headerPipeline != nullptr)
            c->headerPipeline->generic.destroy(c->headerPipeline);
        XUNls *nls = c->instance->nls;
        c->headerPipeline = nls->nlsPipelineCreate(nls, NLSCEI_UTF8, encoding, 0, c->jnl);
        if (c->headerPipeline == nullptr) {
            st = XU_NOPIPELINE;
            XU_LOG_AT(c->logger, XU_LOG_DEBUG,
                      u"Unable to create Trans-coding Pipeline for encoding %d. No encoding will "
                      u"be set.",
                      encoding);
            // With no pipeline the requested encoding cannot be delivered, so the field falls back
            // to 0. The pipeline pointer is null by now, so asking for the same encoding again
            // makes a new attempt.
            o->headerEncoding = 0;
        }
    }
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Headers in callback will be sent in encoding %d",
              o->headerEncoding);
    return st;
}

// Replaces the whole custom header list with the lines of one text, split at '\n' with an optional
// '\r' before it. The old list is cleared first, so a null text simply leaves it empty.
XUStatus setCustomHeaders(HttpClient *c, const XUChar *text)
{
    HeaderList *list = c->options->headerList;
    list->headerListClear(list);
    if (text == nullptr)
        return XU_OK;
    size_t n = gvStrTLen(text);
    size_t start = 0;
    while (start < n) {
        size_t end = start;
        while (end < n && text[end] != u'\n')
            ++end;
        size_t len = end - start;
        // Only a '\r' directly before a '\n' is dropped; one at the very end of the text stays
        // part of the last line. In "A: 1\r\nB: 2" the first pass finds end = 5 and cuts len from
        // 5 to 4, and the second starts at 6 with len = 4.
        if (end < n && len > 0 && text[end - 1] == u'\r')
            --len;
        // A blank line between two breaks passes this test with len = 0 and is added as an empty
        // line.
        if (end < n || len > 0) {
            list->headerListAddN(list, text + start, len);
            logHeaderLine(c, u"Custom Header Added - %.*s%s", text + start, len);
        }
        // Steps over the '\n'. After a last line without one, start becomes n + 1, which also ends
        // the loop.
        start = end + 1;
    }
    return XU_OK;
}

// Takes over the lines of source by copying them into the client's existing list, so the list
// object itself stays the same. A null source clears the list.
XUStatus setHeaderList(HttpClient *c, const HeaderList *source)
{
    HeaderList *list = c->options->headerList;
    XUStatus st;
    if (source == nullptr)
        st = list->headerListClear(list);
    else
        st = headerListCopy(list, source);
    // Walks the client's own list, not source, so the log shows what the client now holds, even
    // after a copy that failed.
    for (const HeaderLine *l = list->lines; l != nullptr; l = l->next) {
        if (httpSecretHeaderLine(l->text, l->length)) {
            // Precision colon + 1 prints the header name together with its ':' and stops before
            // the value, which the mask replaces.
            XUStrSize colon = gvStrTChr(l->text, static_cast<XUStrSize>(l->length), u':');
            XU_LOG_AT(c->logger, XU_LOG_TRACE, u"Adding Header --- %.*s %s",
                      static_cast<int>(colon + 1), l->text, kMask);
            continue;
        }
        XU_LOG_AT(c->logger, XU_LOG_TRACE, u"Adding Header --- %s", l->text);
    }
    return st;
}

// Maps a method name to its code when the method table knows it, and otherwise keeps the text
// itself for a custom method. A null text is refused with XU_ARGERROR, where many other text
// options take null as "unset".
XUStatus setMethodString(HttpClient *c, const XUChar *text)
{
    HttpcOptions *o = c->options;
    if (text == nullptr)
        return XU_ARGERROR;
    size_t n = gvStrTLen(text);
    for (uint32_t code = 0; code < HTTP_METHOD_COUNT; ++code) {
        const HttpMethodRow *row = httpMethodRow(code);
        // The comparison ignores case and the table's spelling is the one logged, so "get" and
        // "GET" select the same row. On a match methodRaw is left untouched; method alone tells
        // that a known code is in use.
        if (gvStrTCaseEq(text, n, row->name, row->length)) {
            o->method = static_cast<int32_t>(code);
            XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Setting HTTP Request Method to %s", row->name);
            return XU_OK;
        }
    }
    // This code marks that the method has to be taken from methodRaw. It is set before the copy,
    // so it stays in place even if the copy fails and the error is returned.
    o->method = HTTP_METHOD_UNKNOWN;
    XUStatus st = httpcStrNDup(c->pool, &o->methodRaw, &o->methodRawLength, text, n);
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Setting HTTP Request Method to RAW String %s", text);
    return st;
}

// Returns the options and callbacks to their starting state. Everything owned through the options
// is released before httpcOptionsDefaults runs, while the pointers to it are still at hand. The
// credentials in c->security, the session's cookie jar and c->jnl are not touched here and stay in
// force.
void resetOptions(HttpClient *c)
{
    HttpcOptions *o = c->options;
    XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"Reseting client options");
    freeText(c, &o->cookie, &o->cookieLength);
    freeText(c, &o->proxyUrl, &o->proxyUrlLength);
    freeText(c, &o->url, &o->urlLength);
    freeText(c, &o->methodRaw, &o->methodRawLength);
    freeText(c, &o->sslAlgorithm, &o->sslAlgorithmLength);
    freeText(c, &o->secPackageList, nullptr);
    if (o->bearerToken != nullptr)
        xumRelease(c->pool, o->bearerToken);
    if (o->promptHeaders != nullptr)
        o->promptHeaders->headerListDestroy(o->promptHeaders);
    // The cache in use may be the shared one, which the client must not destroy, so only the
    // pointer is dropped. A cache the client made itself stays in use across the reset.
    if (o->sharedConnCache != nullptr && !c->ownConnCache) {
        c->connCache = nullptr;
    }
    c->onHeaderNewForm = 0;
    c->onHeader = nullptr;
    c->onHeaderUserData = nullptr;
    c->dataFunc = nullptr;
    c->dataUserData = nullptr;
    c->readFunc = nullptr;
    c->readFunc2 = nullptr;
    c->readUserData = nullptr;
    c->debugFunc = nullptr;
    c->debugUserData = nullptr;
    c->sslParmsFunc = nullptr;
    c->sslParmsUserData = nullptr;
    c->sslParmsEncoding = 0;
    c->headerPromptFunc = nullptr;
    c->headerPromptUserData = nullptr;
    httpcOptionsDefaults(o);
    // Has to come after httpcOptionsDefaults, so that the defaults cannot overwrite the fresh
    // copy. The 3 is the length of "SSL" without its terminator.
    httpcStrNDup(c->pool, &o->sslAlgorithm, &o->sslAlgorithmLength, u"SSL", 3);
    // The list is emptied, not destroyed, because setCustomHeaders and setHeaderList use it
    // without a null check.
    if (o->headerList != nullptr)
        o->headerList->headerListClear(o->headerList);
    if (c->headerPipeline != nullptr) {
        c->headerPipeline->generic.destroy(c->headerPipeline);
        c->headerPipeline = nullptr;
    }
}

const XUChar *onOff(bool on) { return on ? u"TRUE" : u"FALSE"; }

// Copies the bytes out with memcpy, so value needs no particular alignment or declared type. It
// must point to at least sizeof(T) readable bytes; with T = int32_t the first four are read.
template <typename T> T valueAs(const void *value)
{
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

// Runs with the client locked by httpcSetOpt. value points to the option's value and is never
// null: for a text option it points to a variable that holds the text pointer.
XUStatus setOption(HttpClient *c, uint32_t code, const void *value)
{
    HttpcOptions *o = c->options;
    HttpcSession *s = c->session;
    Loggerp lg = c->logger;
    // These readers fetch the value only when called, so each case decides how many bytes are read
    // by the one it picks. Calling a wider reader than the option's type would read past the
    // caller's variable.
    auto text = [&]() { return valueAs<const XUChar *>(value); };
    auto ptr = [&]() { return valueAs<void *>(value); };
    auto i32 = [&]() { return valueAs<int32_t>(value); };
    auto u32 = [&]() { return valueAs<uint32_t>(value); };
    auto u8 = [&]() { return valueAs<uint8_t>(value); };

    // The count goes up before anything is stored, so it changes even when the credentials are
    // cleared or the copy fails.
    if (code == HTTPOPT_USERPWD || code == HTTPOPT_PROXY_USERPWD || code == HTTPOPT_USERNAME ||
        code == HTTPOPT_PROXY_USERNAME || code == HTTPOPT_PASSWORD || code == HTTPOPT_PROXY_PASSWORD)
        ++c->credentialEpoch; /* connections logged in with the old ones are not for these */

    switch (code) {
    case HTTPOPT_URL:
    case HTTPOPT_URL_UTF8: {
        // A text url and a uri handle exclude each other: setting either one drops the other, so
        // the last call decides which is used.
        o->uri = nullptr;
        XUChar *t = nullptr;
        size_t n = 0;
        XUStatus st = XU_OK;
        // In the plain form t is the caller's own text and must not be released. In the UTF-8 form
        // it is a converted copy from the pool that this case owns. The const_cast only lets both
        // share one variable; nothing is written through it.
        if (code == HTTPOPT_URL) {
            t = const_cast<XUChar *>(text());
            n = tlen(t);
        } else if (const char *bytes = valueAs<const char *>(value)) {
            st = xuSessionToT(c->pool, &t, &n, bytes, gvStrLen(bytes));
            if (st != XU_OK)
                return st;
        }
        // Reached with a null text in both forms, because the UTF-8 branch is skipped for a null
        // pointer and leaves t null.
        if (t == nullptr) {
            freeText(c, &o->url, &o->urlLength);
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Un-Setting URL");
            return XU_OK;
        }
        st = httpcStrNDup(c->pool, &o->url, &o->urlLength, t, n);
        // The converted text was only an intermediate. Releasing it before st is checked frees it
        // on the failure path too.
        if (code == HTTPOPT_URL_UTF8)
            xumRelease(c->pool, t);
        if (st != XU_OK) {
            freeText(c, &o->url, &o->urlLength);
            return st;
        }
        logUrl(c, u"Setting URL to %s", o->url, o->urlLength);
        return XU_OK;
    }
    case HTTPOPT_PROXY: {
        o->proxyUri = nullptr;
        const XUChar *t = text();
        if (t == nullptr) {
            freeText(c, &o->proxyUrl, &o->proxyUrlLength);
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Un-Setting proxy url");
            return XU_OK;
        }
        XUStatus st = httpcStrDup(c->pool, &o->proxyUrl, &o->proxyUrlLength, t);
        if (st != XU_OK) {
            freeText(c, &o->proxyUrl, &o->proxyUrlLength);
            return st;
        }
        logUrl(c, u"Setting proxy to %s", o->proxyUrl, o->proxyUrlLength);
        return XU_OK;
    }
    case HTTPOPT_PORT:
        o->port = i32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting Port to %i", o->port);
        return XU_OK;
    case HTTPOPT_PROXY_PORT:
        o->proxyPort = i32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting Proxy Port to %i", o->proxyPort);
        return XU_OK;
    // The handle is stored as given and not copied, so it has to stay valid for as long as the
    // client may use it.
    case HTTPOPT_URI:
        freeText(c, &o->url, &o->urlLength);
        o->uri = ptr();
        return XU_OK;
    case HTTPOPT_PROXY_URI:
        freeText(c, &o->proxyUrl, &o->proxyUrlLength);
        o->proxyUri = ptr();
        return XU_OK;
    case HTTPOPT_FOLLOW_LOCATION:
        o->followLocation = static_cast<uint8_t>(i32());
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Turning follow location %s",
                  o->followLocation ? u"ON" : u"OFF");
        return XU_OK;
    case HTTPOPT_MAX_REDIRECTS:
        o->maxRedirects = i32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting max redirects to %i", o->maxRedirects);
        return XU_OK;
    case HTTPOPT_METHOD:
        o->method = i32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting HTTP Request Method to %s",
                  httpMethodRow(static_cast<uint32_t>(o->method))->name);
        return XU_OK;
    case HTTPOPT_METHOD_STRING:
        return setMethodString(c, text());
    case HTTPOPT_CONTENT_DECODING:
        // The option asks for decoding but the field stores the opposite: a value of 1 gives
        // rawContent = 0, and 0 gives rawContent = 1. Transfer decoding below is inverted in the
        // same way.
        o->rawContent = i32() == 0;
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"SET-OPT Content Decoding: %s", onOff(!o->rawContent));
        return XU_OK;
    case HTTPOPT_TRANSFER_DECODING:
        o->rawTransfer = i32() == 0;
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"SET-OPT Transfer Decoding: %s", onOff(!o->rawTransfer));
        return XU_OK;
    case HTTPOPT_CUSTOM_HEADERS:
        return setCustomHeaders(c, text());
    case HTTPOPT_COOKIE: {
        XUStatus st = httpcStrDup(c->pool, &o->cookie, &o->cookieLength, text());
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting Cookie to %s", o->cookie != nullptr ? kMask : u"");
        return st;
    }
    // The jar is borrowed from the caller and kept in the session, not in the options, which is
    // why a reset does not detach it.
    case HTTPOPT_COOKIE_JAR: {
        auto *jar = static_cast<CookieJar *>(ptr());
        s->cookieJar = jar;
        if (jar == nullptr)
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting Client Cookie Jar to NULL");
        else
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting Client CookieJar %s",
                      jar->name != nullptr ? jar->name : u"");
        return XU_OK;
    }
    case HTTPOPT_HEADER_LIST:
        return setHeaderList(c, static_cast<const HeaderList *>(ptr()));
    case HTTPOPT_EXPECT_100_CONTINUE:
        o->expect100 = i32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting expect100continue to %i", o->expect100);
        return XU_OK;
    case HTTPOPT_CONNECTION_CACHE:
        // The old cache goes first, while ownConnCache still describes it. Only sharedConnCache is
        // set afterwards; c->connCache stays null at this point.
        dropConnCache(c);
        o->sharedConnCache = static_cast<ConnCache *>(ptr());
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting Connection Cache to %p", o->sharedConnCache);
        return XU_OK;
    case HTTPOPT_NO_CONNECTION_CACHE:
        o->noConnectionCache = u8();
        if (o->noConnectionCache)
            dropConnCache(c);
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting NoConnectionCache to %i", o->noConnectionCache);
        return XU_OK;
    case HTTPOPT_IP_RESOLVE:
        o->ipResolve = i32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting IP Hostname resolution to %i", o->ipResolve);
        return XU_OK;
    case HTTPOPT_SSL_ALGORITHM: {
        XUStatus st = httpcStrDup(c->pool, &o->sslAlgorithm, &o->sslAlgorithmLength, text());
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting SSL Algorithm to %s",
                  o->sslAlgorithm != nullptr ? o->sslAlgorithm : u"");
        return st;
    }
    case HTTPOPT_TIMEOUT: {
        uint32_t seconds = u32();
        // Clamped before the conversion because the product is 32 bits wide: 4294967 seconds is
        // the last whole value whose milliseconds fit. A value of 30 gives timeoutMs = 30000.
        if (seconds > HTTPC_TIMEOUT_MAX_SECONDS) {
            XU_LOG_MSG(lg, XU_LOG_WARN, HTTPC_MSG_TIMEOUT_CLAMPED, seconds,
                       HTTPC_TIMEOUT_MAX_SECONDS);
            seconds = HTTPC_TIMEOUT_MAX_SECONDS;
        }
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting timeout to %u seconds", seconds);
        o->timeoutMs = seconds * 1000u;
        return XU_OK;
    }
    // Writes the same field as HTTPOPT_TIMEOUT, so the later of the two calls wins. No upper limit
    // is applied here.
    case HTTPOPT_TIMEOUT_MS:
        o->timeoutMs = u32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting timeout to %u milliseconds", o->timeoutMs);
        return XU_OK;
    case HTTPOPT_JNL: {
        auto *j = static_cast<XUJnlh>(ptr());
        // A null value does not leave the client without a jnl; it goes back to the kernel's
        // default one.
        c->jnl = j != nullptr ? j : c->instance->kernel->defaultJnl;
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting jnl to %p", c->jnl);
        return XU_OK;
    }
    case HTTPOPT_RESET:
        resetOptions(c);
        return XU_OK;
    case HTTPOPT_SHARED_DNS_CACHE:
        dropDnsCache(c);
        o->sharedDnsCache = static_cast<DNSCache *>(ptr());
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting Shared DNS Cache to %p", o->sharedDnsCache);
        return XU_OK;
    case HTTPOPT_DNS_CACHE_TIMEOUT:
        o->dnsCacheTimeout = i32();
        // Only 0 turns caching off. Any other value, negative ones included, leaves it on, and a
        // later nonzero call turns it back on.
        o->dnsCacheDisabled = o->dnsCacheTimeout == 0;
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting DNS Cache timeout to %i", o->dnsCacheTimeout);
        if (o->dnsCacheDisabled)
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Disabling DNS Caching");
        return XU_OK;
    case HTTPOPT_FAVOR_CONNECTED_ADDRESS:
        o->favorConnectedAddress = u8();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting FavorConnectedAddress to %s",
                  onOff(o->favorConnectedAddress));
        return XU_OK;
    case HTTPOPT_ON_HEADER:
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Using option HTTPOPT_ON_HEADER.");
        // Both header callback options store into the same onHeader field, and this flag records
        // which form the function has. The last option set replaces the other's function, so flag
        // and pointer must always change together.
        c->onHeaderNewForm = 1;
        c->onHeader = valueAs<onHeaderFunc>(value);
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting onHeaderFunc to %p", ptr());
        return XU_OK;
    case HTTPOPT_HEADER_FUNC:
        c->onHeaderNewForm = 0;
        c->onHeader = valueAs<onHeaderFunc>(value);
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting onHeaderFunc to %p", ptr());
        return XU_OK;
    case HTTPOPT_HEADER_USERDATA:
        c->onHeaderUserData = ptr();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting Header Callback User Data to %p", ptr());
        return XU_OK;
    case HTTPOPT_DATA_FUNC:
        c->dataFunc = valueAs<httpcDataFunc>(value);
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting Data Callback to %p", ptr());
        return XU_OK;
    case HTTPOPT_DATA_USERDATA:
        c->dataUserData = ptr();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting Data Callback User Data to %p", ptr());
        return XU_OK;
    case HTTPOPT_READ_FUNC:
        c->readFunc = valueAs<httpcReadFunc>(value);
        // The two read callbacks exclude each other, so setting one clears the other. This also
        // happens when the new value is null, which leaves the client with no read callback at
        // all.
        c->readFunc2 = nullptr;
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Read Callback Function set to %p", ptr());
        return XU_OK;
    case HTTPOPT_READ_FUNC2:
        c->readFunc2 = valueAs<httpcReadFunc2>(value);
        c->readFunc = nullptr;
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Read Callback Function 2 set to %p", ptr());
        return XU_OK;
    case HTTPOPT_READ_USERDATA:
        c->readUserData = ptr();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Read Callback Function User Data set to %p", ptr());
        return XU_OK;
    case HTTPOPT_DEBUG_FUNC:
        c->debugFunc = valueAs<httpcDebugFunc>(value);
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting debug function to %p", ptr());
        return XU_OK;
    case HTTPOPT_DEBUG_USERDATA:
        c->debugUserData = ptr();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting debug user data pointer to %p", ptr());
        return XU_OK;
    case HTTPOPT_DEBUG_MASK:
        o->debugMask = u32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting debug callback mask to %X", o->debugMask);
        return XU_OK;
    case HTTPOPT_SSLPARMS_FUNC:
        c->sslParmsFunc = valueAs<httpcSslParmsFunc>(value);
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting sslParms function to %p", ptr());
        return XU_OK;
    case HTTPOPT_SSLPARMS_USERDATA:
        c->sslParmsUserData = ptr();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting sslParms user data pointer to %p", ptr());
        return XU_OK;
    case HTTPOPT_SSLPARMS_ENCODING:
        c->sslParmsEncoding = i32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting sslParms encoding to %i", c->sslParmsEncoding);
        return XU_OK;
    case HTTPOPT_HEADER_PROMPT_FUNC:
        c->headerPromptFunc = valueAs<httpcHeaderPromptFunc>(value);
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting header prompt function to %p", ptr());
        return XU_OK;
    case HTTPOPT_HEADER_PROMPT_USERDATA:
        c->headerPromptUserData = ptr();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting header prompt user data pointer to %p", ptr());
        return XU_OK;
    // Each non-null text is added to the headers already collected, and null throws the whole list
    // away. The pointer is nulled after the destroy so that the next call builds a new list.
    case HTTPOPT_PROMPT_HEADERS: {
        const XUChar *t = text();
        if (t == nullptr) {
            if (o->promptHeaders != nullptr)
                o->promptHeaders->headerListDestroy(o->promptHeaders);
            o->promptHeaders = nullptr;
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Resetting Prompting Headers");
            return XU_OK;
        }
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting up header callback for user prompting on %s", t);
        // Created on first use, with the client's current jnl. If the add below fails, the new
        // list is still kept and resetOptions or a null value frees it.
        if (o->promptHeaders == nullptr) {
            o->promptHeaders = c->instance->httpcCreateHeaderList(c->instance, c->jnl);
            if (o->promptHeaders == nullptr)
                return XU_NOMEM;
        }
        return o->promptHeaders->headerListAdd(o->promptHeaders, t);
    }
    case HTTPOPT_HEADER_EOL:
        o->headerEol = u8();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"EOL Characters will %s be sent with headers in callback",
                  o->headerEol ? u"" : u"NOT");
        return XU_OK;
    case HTTPOPT_HEADER_ENCODING:
        return setHeaderEncoding(c, i32());
    case HTTPOPT_IGNORE_BODY_ON_300:
        o->ignoreBodyOn300 = u8();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting ignoreBodyOn300 to %s", onOff(o->ignoreBodyOn300));
        return XU_OK;
    case HTTPOPT_USERPWD:
    case HTTPOPT_PROXY_USERPWD: {
        HttpcAuthState *rec = code == HTTPOPT_USERPWD ? &c->security->host : &c->security->proxy;
        // TRUE lets the text carry a password after a ':'. The log line then reads the account
        // from the record, not from the text, so that the password part cannot slip into it.
        XUStatus st = httpcSetCredentials(c, rec, text(), TRUE);
        XU_LOG_AT(lg, XU_LOG_DEBUG,
                  code == HTTPOPT_USERPWD ? u"Setting UserPwd to %s:%s"
                                          : u"Setting Proxy UserPwd to %s:%s",
                  rec->account != nullptr ? rec->account : u"",
                  rec->password != nullptr ? kMask : u"");
        return st;
    }
    case HTTPOPT_USERNAME:
    case HTTPOPT_PROXY_USERNAME: {
        HttpcAuthState *rec = code == HTTPOPT_USERNAME ? &c->security->host : &c->security->proxy;
        // FALSE takes the whole text as the account, ':' included, and leaves a password set
        // earlier in place.
        XUStatus st = httpcSetCredentials(c, rec, text(), FALSE);
        XU_LOG_AT(lg, XU_LOG_DEBUG,
                  code == HTTPOPT_USERNAME ? u"Setting Username to %s"
                                           : u"Setting Proxy Username to %s",
                  rec->account != nullptr ? rec->account : u"");
        return st;
    }
    case HTTPOPT_PASSWORD:
    case HTTPOPT_PROXY_PASSWORD: {
        HttpcAuthState *rec = code == HTTPOPT_PASSWORD ? &c->security->host : &c->security->proxy;
        const XUChar *t = text();
        XUStatus st = XU_OK;
        if (t == nullptr)
            freeText(c, &rec->password, &rec->passwordLength);
        else
            st = httpcStrDup(c->pool, &rec->password, &rec->passwordLength, t);
        XU_LOG_AT(lg, XU_LOG_DEBUG,
                  code == HTTPOPT_PASSWORD ? u"Setting Password: %s" : u"Setting Proxy Password: %s",
                  rec->password != nullptr ? kMask : u"");
        return st;
    }
    case HTTPOPT_HOST_AUTH_MASK:
        o->hostAuthMask = u32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Host Auth Mask set to %X", o->hostAuthMask);
        return XU_OK;
    case HTTPOPT_PROXY_AUTH_MASK:
        o->proxyAuthMask = u32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Proxy Auth Mask set to %X", o->proxyAuthMask);
        return XU_OK;
    case HTTPOPT_PREFER_BASIC:
        o->preferBasic = u8();
        XU_LOG_AT(lg, XU_LOG_DEBUG,
                  o->preferBasic ? u"Setting Auth Preference to BASIC"
                                 : u"No Longer Preferring Auth Type BASIC");
        return XU_OK;
    case HTTPOPT_OAUTH_BEARER:
    case HTTPOPT_OAUTH_BEARER_UTF8: {
        // The old token is released before the new value is looked at, so a null value or a failed
        // copy leaves the client with no token instead of the previous one.
        if (o->bearerToken != nullptr)
            xumRelease(c->pool, o->bearerToken);
        o->bearerToken = nullptr;
        o->bearerTokenLength = 0;
        // Both forms pass a pointer, so one null test serves them before the code chooses how to
        // read the text.
        if (ptr() == nullptr) {
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting setting OAuth Bearer to NULL");
            return XU_OK;
        }
        XUStatus st;
        size_t n = 0;
        // The token is kept as narrow bytes. The wide form is converted by xuTToSession, while the
        // UTF-8 form is copied byte for byte.
        if (code == HTTPOPT_OAUTH_BEARER) {
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting OAuth Bearer token to %s", kMask);
            st = xuTToSession(c->pool, &o->bearerToken, &n, text(), tlen(text()));
        } else {
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting UTF8 OAuth Bearer token to %hs", "*******");
            const char *bytes = valueAs<const char *>(value);
            st = gvPoolStrDup(c->pool, &o->bearerToken, &n, bytes, gvStrLen(bytes));
        }
        // The length follows the outcome, so a failed conversion cannot leave a nonzero length
        // beside a missing token.
        o->bearerTokenLength = st == XU_OK ? n : 0;
        return st;
    }
    case HTTPOPT_SEC_PACKAGE_LIST: {
        const XUChar *t = text();
        if (t == nullptr) {
            freeText(c, &o->secPackageList, nullptr);
            XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting setting SecPackagelist to NULL");
            return XU_OK;
        }
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting setting SecPackagelist to %s", t);
        return httpcStrDup(c->pool, &o->secPackageList, nullptr, t);
    }
    // Reads only 32 bits, so a size above 2147483647 needs HTTPOPT_DATA_SIZE64. Both fill the same
    // field and the last call wins.
    case HTTPOPT_DATA_SIZE:
        o->dataSize = i32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting data size to %lld", static_cast<long long>(o->dataSize));
        return XU_OK;
    case HTTPOPT_DATA_SIZE64:
        o->dataSize = valueAs<int64_t>(value);
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting 64bit data size to %lld",
                  static_cast<long long>(o->dataSize));
        return XU_OK;
    case HTTPOPT_UPLOAD:
        o->upload = i32();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Upload being set to %i", o->upload);
        return XU_OK;
    case HTTPOPT_BLOCKING:
        o->blocking = u8();
        XU_LOG_AT(lg, XU_LOG_DEBUG,
                  o->blocking ? u"Setting transfers to blocking" : u"Setting transfers to non-blocking");
        return XU_OK;
    // Only the pointer is kept, so the caller's data must outlive its use by the client.
    case HTTPOPT_UPLOAD_DATA:
        o->uploadData = ptr();
        XU_LOG_AT(lg, XU_LOG_DEBUG, u"Setting upload data to %p", o->uploadData);
        return XU_OK;
    case HTTPOPT_WAIT_MODE:
        o->waitMode = static_cast<uint8_t>(i32());
        return XU_OK;
    // An unknown code is logged as a warning but still reported as XU_OK, so the caller cannot
    // learn from the status that nothing was set.
    default:
        XU_LOG_AT(lg, XU_LOG_WARN, u"Unknown HTTPOPT value %i", static_cast<int>(code));
        return XU_OK;
    }
}

} // namespace

// Fills an authentication record from one text: the account as given, plus the user name and
// domain taken out of it. With withPassword set, a ':' first splits off the password. The pool
// copies are made one by one, so a failure midway returns with the earlier fields already
// replaced.
XUStatus httpcSetCredentials(HttpClient *c, HttpcAuthState *rec, const XUChar *text,
                             XUBoolean withPassword)
{
    if (text == nullptr) {
        freeText(c, &rec->account, &rec->accountLength);
        freeText(c, &rec->domain, &rec->domainLength);
        freeText(c, &rec->userName, &rec->userNameLength);
        return XU_OK;
    }
    size_t n = gvStrTLen(text);
    size_t accountLength = n;
    XUStatus st = XU_OK;
    if (withPassword) {
        XUStrSize colon = gvStrTChr(text, static_cast<XUStrSize>(n), u':');
        // For "joe:pw" the colon is at 3, so the account has 3 units and the password 6 - 3 - 1 =
        // 2. "joe:" stores an empty password, which differs from having none.
        if (colon >= 0) {
            accountLength = static_cast<size_t>(colon);
            st = httpcStrNDup(c->pool, &rec->password, &rec->passwordLength, text + colon + 1,
                              n - static_cast<size_t>(colon) - 1);
        } else {
            /* No password given: a stale one must not go with the new account. */
            freeText(c, &rec->password, &rec->passwordLength);
        }
        if (st != XU_OK)
            return st;
    }
    st = httpcStrNDup(c->pool, &rec->account, &rec->accountLength, text, accountLength);
    if (st != XU_OK)
        return st;
    // The split works on the record's own copy, which no longer contains the password, so a '\\'
    // or '@' inside a password cannot be mistaken for a domain separator.
    const XUChar *acc = rec->account;
    XUStrSize bs = gvStrTChr(acc, static_cast<XUStrSize>(accountLength), u'\\');
    XUStrSize at = gvStrTChr(acc, static_cast<XUStrSize>(accountLength), u'@');
    // "DOM\joe" has bs = 3 and length 7: the domain gets 3 units and the user name the 3 from
    // index 4. A backslash at the very end has no user name after it and is not treated as a
    // separator. When both separators are present, the backslash wins.
    if (bs >= 0 && static_cast<size_t>(bs) + 1 < accountLength) {
        st = httpcStrNDup(c->pool, &rec->domain, &rec->domainLength, acc, static_cast<size_t>(bs));
        if (st == XU_OK)
            st = httpcStrNDup(c->pool, &rec->userName, &rec->userNameLength, acc + bs + 1,
                              accountLength - static_cast<size_t>(bs) - 1);
    } else if (at >= 0) {
        // For "joe@host" the user name is "joe" and the domain is set to empty; the part after '@'
        // remains only in account.
        st = httpcStrNDup(c->pool, &rec->userName, &rec->userNameLength, acc,
                          static_cast<size_t>(at));
        if (st == XU_OK)
            st = httpcStrNDup(c->pool, &rec->domain, &rec->domainLength, u"", 0);
    } else {
        st = httpcStrNDup(c->pool, &rec->userName, &rec->userNameLength, acc, accountLength);
    }
    return st;
}

// Holds the client's lock around setOption. Taking it here, and not inside, lets the many early
// returns of the cases leave without unlocking.
XUStatus httpcSetOpt(HttpClient *client, uint32_t code, const void *value)
{
    if (client == nullptr)
        return XU_ARGERROR;
    XUStatus st = httpcLockClient(client);
    if (st != XU_OK)
        return st;
    // Stands in for a null value: eight zero bytes cover the widest type the cases read, so null
    // acts as 0, FALSE or a null pointer depending on the option.
    static const uint64_t kZero = 0;
    st = setOption(client, code, value != nullptr ? value : &kZero);
    httpcUnlockClient(client);
    return st;
}

XUStatus httpcSetOptArgs(HttpClient *client, uint32_t code, ...)
{
    /* Every variable argument occupies one pointer-sized slot; narrower
     * options read its low bytes. */
    va_list ap;
    va_start(ap, code);
    // A reset is called without a further argument, and reading one that was not passed is
    // undefined behaviour, so va_arg is skipped for it.
    uint64_t slot = code == HTTPOPT_RESET ? 0 : va_arg(ap, uint64_t);
    va_end(ap);
    // Passes the address of the slot because httpcSetOpt expects a pointer to the value. The slot
    // lives only until this call returns, which is enough since setOption copies the value out of
    // it.
    return httpcSetOpt(client, code, &slot);
}
