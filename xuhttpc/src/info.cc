/*
 * info.cc - the HTTPINFO_ queries of a client about its last request.
 *
 * Text results are copies in the client's pool, one slot per query code:
 * each query releases its previous copy, so a caller keeps a text only
 * until it asks the same code again (or destroys the client).
 */
#include "connection.h"
#include "headers.h"
#include "httpc.h"
#include "httpcbuffer.h"

namespace {

// The slots live in the session, while the texts they point to come from the client's pool.
XUChar **slotOf(HttpClient *c, int index) { return &c->session->infoTexts[index]; }

/* A fresh copy of a text in the query's slot; NULL text gives NULL. */
XUStatus copyInto(HttpClient *c, int index, const XUChar *text, uint64_t units, XUChar **result)
{
    XUChar **slot = slotOf(c, index);
    // The old copy goes before the new one is made, and the slot is cleared at once. If the copy
    // below fails or there is no text, the next query for this code must not find a pointer that
    // was already released.
    if (*slot != nullptr)
        xumRelease(c->pool, *slot);
    *slot = nullptr;
    *result = nullptr;
    if (text == nullptr)
        return XU_OK;
    XUStatus st = httpcStrNDup(c->pool, slot, nullptr, text, units);
    *result = *slot;
    return st;
}

XUStatus redirectUrl(HttpClient *c, XUChar **result)
{
    HttpcSession *s = c->session;
    *result = nullptr;
    if (s->location == nullptr) {
        XU_LOG_AT(c->logger, XU_LOG_DEBUG, u"No location given for redirect response");
        return HTTPC_NO_LOCATION;
    }
    // The location is resolved against the session's current host. The resulting uri belongs to
    // this function and is released below whether or not its text could be made.
    HttpcUri uri = httpcResolveLocation(c, s->location, s->locationLength, s->host, s->hostLength);
    if (uri == nullptr)
        return HTTPC_BAD_LOCATION;
    // Reached only once the location has resolved: on the two early returns the slot keeps its
    // earlier text, although the caller's result is already NULL.
    XUChar **slot = slotOf(c, HTTPC_INFO_TEXT_REDIRECT_URL);
    if (*slot != nullptr)
        xumRelease(c->pool, *slot);
    *slot = nullptr;
    uint64_t units = 0;
    XUStatus st = httpcUriText(c, uri, slot, &units);
    *result = *slot;
    httpcUriRelease(c, uri);
    return st;
}

const XUChar *methodName(HttpClient *c)
{
    // The session's own name wins. The raw option text counts only while the method code is
    // unknown; otherwise the name comes from the method table.
    HttpcSession *s = c->session;
    if (s->methodName != nullptr)
        return s->methodName;
    HttpcOptions *o = c->options;
    if (o->method == HTTP_METHOD_UNKNOWN && o->methodRaw != nullptr)
        return o->methodRaw;
    return httpMethodRow(static_cast<uint32_t>(o->method))->name;
}

XUStatus query(HttpClient *c, int32_t code, void *out)
{
    HttpcSession *s = c->session;
    auto text = [out]() { return static_cast<XUChar **>(out); };
    // These queries write through out unconditionally below, so NULL is refused here. The
    // remaining codes accept a NULL out and still answer XU_OK.
    switch (code) {
    case HTTPINFO_URL:
    case HTTPINFO_EFFECTIVE_URL:
    case HTTPINFO_REDIRECT_URL:
    case HTTPINFO_BYTES_SENT:
    case HTTPINFO_STATUS_CODE:
    case HTTPINFO_CONTENT_TYPE:
    case HTTPINFO_STATUS_TEXT:
        if (out == nullptr)
            return XU_ARGERROR;
        break;
    default:
        break;
    }
    switch (code) {
    case HTTPINFO_URL:
        return copyInto(c, HTTPC_INFO_TEXT_URL, c->options->url, c->options->urlLength, text());
    case HTTPINFO_EFFECTIVE_URL:
        return copyInto(c, HTTPC_INFO_TEXT_EFFECTIVE_URL, s->requestUrl, s->requestUrlLength,
                        text());
    case HTTPINFO_REDIRECT_URL:
        return redirectUrl(c, text());
    case HTTPINFO_BYTES_SENT:
        *static_cast<int64_t *>(out) = c->bytesSent;
        return XU_OK;
    case HTTPINFO_STATUS_CODE:
        *static_cast<int32_t *>(out) = s->statusCode;
        return XU_OK;
    case HTTPINFO_CONTENT_TYPE:
        // The copy's status is not passed on here, unlike for the URL queries. A response without
        // a content type gives a NULL text.
        copyInto(c, HTTPC_INFO_TEXT_CONTENT_TYPE, s->contentType, s->contentTypeLength, text());
        return XU_OK;
    case HTTPINFO_STATUS_TEXT:
        copyInto(c, HTTPC_INFO_TEXT_STATUS_TEXT, s->reasonPhrase, s->reasonPhraseLength, text());
        return XU_OK;
    case HTTPINFO_METHOD:
        // This hands out the name itself, not a copy in a slot, so the caller must neither change
        // nor release it.
        if (out != nullptr)
            *static_cast<const XUChar **>(out) = methodName(c);
        return XU_OK;
    case HTTPINFO_REQUEST_HEADERS:
        if (out == nullptr)
            return XU_OK;
        // An empty buffer is passed as NULL text, so the result is NULL rather than an empty
        // string. Otherwise the bytes in use are halved: 10 bytes used are 5 units.
        return copyInto(c, HTTPC_INFO_TEXT_REQUEST_HEADERS,
                        s->headerText->used != 0 ? httpcBufText(s->headerText) : nullptr,
                        httpcBufUnits(s->headerText), text());
    case HTTPINFO_CONTENT_LENGTH:
        if (out != nullptr)
            *static_cast<int64_t *>(out) = s->contentLength;
        return XU_OK;
    case HTTPINFO_STATE_HISTORY:
        if (c->debugLogger != nullptr && xuLogEnabled(c->debugLogger, XU_LOG_DEBUG))
            httpStateLogHistory(c);
        return XU_OK;
    // An unknown code is not an error; out stays untouched.
    default:
        return XU_OK;
    }
}

} // namespace

XUStatus httpcGetInfo(HttpClient *client, int32_t code, void *const *args)
{
    if (client == nullptr)
        return XU_ARGERROR;
    // Held for the whole query, because a query replaces slot texts as well as reading the
    // session. The texts handed out are used after the unlock, so another thread asking the same
    // code can release them.
    XUStatus st = httpcLockClient(client);
    if (st != XU_OK)
        return st;
    st = query(client, code, args != nullptr ? args[0] : nullptr);
    httpcUnlockClient(client);
    return st;
}

XUStatus httpcGetInfoArgs(HttpClient *client, int32_t code, ...)
{
    void *slots[1] = {nullptr};
    // That query may be called with no further argument, and reading one that was not passed is
    // undefined behaviour.
    if (code != HTTPINFO_STATE_HISTORY) { /* the one query without a result */
        va_list ap;
        va_start(ap, code);
        slots[0] = va_arg(ap, void *);
        va_end(ap);
    }
    return httpcGetInfo(client, code, slots);
}
