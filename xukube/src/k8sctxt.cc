/*
 * k8sctxt.cc - the object operations of a Kubernetes context: create an
 * object from its own document, get and delete any object, and read one
 * key of a config map.
 */
#include <cstring>
#include <string>

#include "gvtext.h"
#include "gvunicode.h"
#include "gvutf.h"
#include "k8s_impl.h"

namespace k8s {

namespace {

/* A pooled UTF-8 copy of XUChar text. */
XUStatus narrowOf(XUPoolh pool, const XUChar *text, size_t units, std::string *out)
{
    // The result is a std::string, so the pooled copy lives only inside this call and is released
    // on success and failure alike. On failure the caller's string is left untouched.
    char *copy = nullptr;
    size_t bytes = 0;
    // Zero units skip the conversion and leave a null copy with XU_OK, which makes the result an
    // empty string. The count must not reach xuTToNarrow as 0, because readConfigMapKey passes 0
    // there for a name whose length it does not know.
    XUStatus st = units > 0 ? xuTToNarrow(pool, &copy, &bytes, text, units) : XU_OK;
    if (st == XU_OK && copy != nullptr)
        out->assign(copy, bytes);
    else if (st == XU_OK)
        out->clear();
    if (copy != nullptr)
        xumRelease(pool, copy);
    return st;
}

} // namespace

// The document is parsed once here to learn where it must be posted: $.apiVersion yields the group
// and version, $.kind the resource, $.metadata.name the name to check. The same document is then
// handed to restRequest as the body. Each step runs only while st is XU_OK, so the first failure
// decides the returned status. outParser and outRoot are passed to restRequest for the reply and
// are not touched when an earlier step fails.
XUStatus createFromDocument(K8sContext *ctx, XUPoolh pool, void *, K8sDocument *doc,
                            XUJnlh journal, K8sHttpStatus *status, XUJsonDocParser **outParser,
                            XUJsonValue **outRoot)
{
    if (ctx == nullptr || pool == nullptr || doc == nullptr)
        return XU_ARGERROR;
    XUJnlh jnl = journal != nullptr ? journal : defaultJournal(ctx);
    XUJsonDocParser *parser = nullptr;
    XUJsonValue *root = nullptr;
    // This parser and root belong to the input document and are kept apart from outParser and
    // outRoot.
    XUStatus st = parseDocument(ctx, pool, doc, jnl, &parser, &root);
    // A parse that succeeds without a root counts as a failure too. Whatever the parser's own
    // status was, the caller sees K8S_BAD_DOCUMENT.
    if (st != XU_OK || root == nullptr) {
        if (parser != nullptr)
            jsonDocParserDestroy(parser);
        xuJnlMessage(jnl, XU_SEV_ERROR, K8S_BAD_DOCUMENT);
        return K8S_BAD_DOCUMENT;
    }
    XUJsonExt *json = jsonExt(ctx);
    // Journals two messages on failure, first the JSON lookup's own status and then the code
    // naming the missing field. Only the second is returned, so callers can tell which field was
    // at fault.
    auto read = [&](const XUChar *path, XUStatus code, const XUChar **text, size_t *units) {
        XUStatus r = json->jsonDocGetText(parser, root, path, text, units);
        if (r != XU_OK) {
            xuJnlMessage(jnl, XU_SEV_ERROR, r);
            xuJnlMessage(jnl, XU_SEV_ERROR, code);
            return code;
        }
        return XU_OK;
    };
    const XUChar *apiVersion = nullptr, *kind = nullptr, *name = nullptr;
    size_t apiUnits = 0, kindUnits = 0, nameUnits = 0;
    // These strings are declared outside the request block because the request holds bare c_str()
    // pointers into them; they must stay alive and unchanged until restRequest returns.
    std::string group, version, objectName, resource;
    st = read(u"$.apiVersion", K8S_NO_API_VERSION, &apiVersion, &apiUnits);
    if (st == XU_OK) {
        // The text is split at the slash. For "apps/v1", 7 units, slash is 4: the group takes 4
        // units and the version starts at unit 5 with 7 - 4 - 1 = 2 units. Text with no slash,
        // such as "v1", ends in K8S_BAD_API_VERSION.
        XUStrSize slash = gvStrTChr(apiVersion, static_cast<XUStrSize>(apiUnits), u'/');
        if (slash < 0) {
            xuJnlMessage(jnl, XU_SEV_ERROR, K8S_BAD_API_VERSION);
            st = K8S_BAD_API_VERSION;
        } else {
            st = narrowOf(pool, apiVersion, static_cast<size_t>(slash), &group);
            if (st == XU_OK)
                st = narrowOf(pool, apiVersion + slash + 1, apiUnits - static_cast<size_t>(slash) - 1,
                              &version);
            if (st != XU_OK)
                xuJnlMessage(jnl, XU_SEV_ERROR, st);
        }
    }
    if (st == XU_OK)
        st = read(u"$.kind", K8S_NO_KIND, &kind, &kindUnits);
    if (st == XU_OK)
        st = read(u"$.metadata.name", K8S_NO_NAME, &name, &nameUnits);
    if (st == XU_OK) {
        std::string kindText;
        st = narrowOf(pool, kind, kindUnits, &kindText);
        if (st == XU_OK)
            st = narrowOf(pool, name, nameUnits, &objectName);
        // The request path needs the resource rather than the kind, so the kind is mapped only
        // once both texts have been converted.
        if (st == XU_OK)
            resource = resourceOfKind(kindText);
        else
            xuJnlMessage(jnl, XU_SEV_ERROR, st);
    }
    if (st == XU_OK) {
        K8sRequest req{};
        req.group = group.c_str();
        req.version = version.c_str();
        req.resource = resource.c_str();
        // A create is posted to the collection, so the path carries no object name; the server
        // takes it from the document's metadata.
        req.name = nullptr;
        req.contentType = nullptr;
        /* The name is posted in the document; it must still be one. */
        if (!isObjectName(objectName.data(), objectName.size())) {
            K8S_LOG(loggerOf(ctx), kLevel, u"Kubernetes API request refused: a name or path part is not valid");
            st = XU_ARGERROR;
        } else {
            st = restRequest(ctx, K8S_METHOD_POST, pool, &req, doc, jnl, status, outParser,
                             outRoot);
        }
    }
    // Every path after a successful parse comes through here. The document's texts are read
    // through this parser, so it is destroyed only after they have been copied and the request is
    // done.
    jsonDocParserDestroy(parser);
    return st;
}

// The caller fills in the whole request, and no body is sent. The journal goes on as given,
// without the default that createFromDocument puts in for a null one.
XUStatus deleteObject(K8sContext *ctx, XUPoolh pool, K8sRequest *req, XUJnlh journal,
                      K8sHttpStatus *status, XUJsonDocParser **outParser, XUJsonValue **outRoot)
{
    return restRequest(ctx, K8S_METHOD_DELETE, pool, req, nullptr, journal, status, outParser,
                       outRoot);
}

// Same contract as deleteObject; only the method differs. The reply comes back through outParser
// and outRoot.
XUStatus getObject(K8sContext *ctx, XUPoolh pool, K8sRequest *req, XUJnlh journal,
                   K8sHttpStatus *status, XUJsonDocParser **outParser, XUJsonValue **outRoot)
{
    return restRequest(ctx, K8S_METHOD_GET, pool, req, nullptr, journal, status, outParser,
                       outRoot);
}

// Fetches the whole config map with a GET and picks one entry out of its data. The encoding
// governs three things at once: how name and key are read, and in which form the value is
// returned. The value is a new copy allocated from the pool, and value and length are written only
// on success.
XUStatus readConfigMapKey(K8sContext *ctx, XUPoolh pool, int encoding, const void *name,
                          const void *key, void **value, size_t *length)
{
    // The context is checked before anything else because the logger used for the later messages
    // comes from it.
    if (ctx == nullptr || value == nullptr || length == nullptr)
        return XU_ARGERROR;
    Loggerp logger = loggerOf(ctx);
    if (name == nullptr) {
        K8S_LOG(logger, kLevel, u"Name is required for read key");
        return XU_ARGERROR;
    }
    if (key == nullptr) {
        K8S_LOG(logger, kLevel, u"Key is required for read key");
        return XU_ARGERROR;
    }
    // The returned value is allocated from this pool, so with a null argument it lives in the
    // context's own pool.
    if (pool == nullptr)
        pool = ctx->pool;
    // An encoding that is neither of the two known ones means "use the context's". The second test
    // catches a context whose own setting is not one of them either.
    if (encoding != static_cast<int>(kUtf8) && encoding != static_cast<int>(kUtf16))
        encoding = static_cast<int>(ctx->encoding);
    if (encoding != static_cast<int>(kUtf8) && encoding != static_cast<int>(kUtf16)) {
        K8S_LOG(logger, kLevel, u"Invalid encoding");
        return XU_ARGERROR;
    }
    bool wide = encoding == static_cast<int>(kUtf16);
    char *converted = nullptr;
    const char *requestName = static_cast<const char *>(name);
    size_t keyLength = 0;
    if (wide) {
        size_t bytes = 0;
        // The name arrives without a length, so 0 is passed and the text must be terminated. The
        // request takes narrow names, so only UTF-16 input needs this copy; a UTF-8 name is used
        // in place.
        XUStatus st = xuTToNarrow(pool, &converted, &bytes, static_cast<const XUChar *>(name), 0);
        if (st != XU_OK || converted == nullptr) {
            if (converted != nullptr)
                xumRelease(pool, converted);
            K8S_LOG(logger, kLevel, u"Failed to transcode name");
            return st != XU_OK ? st : XU_NOMEM;
        }
        requestName = converted;
        // Key length is counted in the units of its encoding: XUChars here, bytes in the UTF-8
        // branch.
        keyLength = gvStrTLen(static_cast<const XUChar *>(key));
    } else {
        keyLength = gvUtf8LenWhole(static_cast<const uint8_t *>(key));
    }

    K8sRequest req{};
    req.group = "core";
    req.version = "v1";
    req.resource = "configmaps";
    req.name = requestName;
    // Zeroed so that the failure messages below read defined values even if the request ends
    // before filling it in.
    K8sHttpStatus status{};
    XUJsonDocParser *parser = nullptr;
    XUJsonValue *root = nullptr;
    XUStatus st = restRequest(ctx, K8S_METHOD_GET, pool, &req, nullptr, defaultJournal(ctx),
                              &status, &parser, &root);
    XUChar *path = nullptr;
    if (st != XU_OK) {
        XU_LOG_MSG(logger, XU_LOG_ERROR, static_cast<XUStatus>(status.resultCode));
        K8S_LOG(logger, kLevel, u"Kubernetes read key failed with http status: %d",
                static_cast<int>(status.httpStatus));
    } else if (root == nullptr) {
        K8S_LOG(logger, kLevel, u"Failed to parse json object");
        st = XU_NOTFOUND;
    } else {
        /* "$.data." and the key. */
        XUChar *keyText = nullptr;
        size_t keyUnits = keyLength;
        if (wide) {
            // The wide key is borrowed from the caller, and the cast does not lead to a write.
            // That is why keyText is released further down only in the UTF-8 case, where it is a
            // pooled copy.
            keyText = const_cast<XUChar *>(static_cast<const XUChar *>(key));
        } else if (keyLength > 0) {
            st = xuSessionToT(pool, &keyText, &keyUnits, static_cast<const char *>(key), keyLength);
            if (st != XU_OK || keyText == nullptr) {
                K8S_LOG(logger, kLevel, u"Failed to convert key utf-8 string to XUChars");
                if (st == XU_OK)
                    st = XU_NOMEM;
            }
        }
        if (st == XU_OK) {
            // Seven units for "$.data.", the key, and one for the terminator. A key of 5 units,
            // "color", needs 13 units; the key fills 7 to 11 and the terminator lands at 12.
            path = static_cast<XUChar *>(xumAlloc(pool, (keyUnits + 7 + 1) * sizeof(XUChar), 0));
            if (path == nullptr) {
                K8S_LOG(logger, kLevel, u"Failed to allocate key");
                st = XU_NOMEM;
            } else {
                std::memcpy(path, u"$.data.", 7 * sizeof(XUChar));
                if (keyUnits > 0)
                    std::memcpy(path + 7, keyText, keyUnits * sizeof(XUChar));
                path[7 + keyUnits] = 0;
            }
        }
        // The path now holds its own copy of the key, so the converted text can go, also when
        // building the path failed.
        if (!wide && keyText != nullptr)
            xumRelease(pool, keyText);
        const XUChar *found = nullptr;
        size_t units = 0;
        if (st == XU_OK) {
            st = jsonExt(ctx)->jsonDocGetText(parser, root, path, &found, &units);
            if (st != XU_OK)
                K8S_LOG(logger, kLevel, u"Failed to parse json object");
        }
        if (st == XU_OK && wide) {
            XUChar *copy = nullptr;
            size_t n = 0;
            // The found text is already in XUChars, so a wide caller gets a plain duplicate with
            // its length in units.
            st = gvPoolStrTDup(pool, &copy, &n, found, units);
            if (st != XU_OK || copy == nullptr) {
                K8S_LOG(logger, kLevel, u"Failed to duplicate value");
                st = st != XU_OK ? st : XU_NOMEM;
            } else {
                *value = copy;
                *length = n;
            }
        } else if (st == XU_OK) {
            char *copy = nullptr;
            size_t n = 0;
            // An empty value is duplicated from "" instead of being converted, so the caller still
            // gets a non-null pointer with length 0 and can tell an empty entry from a failed
            // read.
            st = units > 0 ? xuTToSession(pool, &copy, &n, found, units)
                           : gvPoolStrDup(pool, &copy, &n, "", 0);
            if (st != XU_OK || copy == nullptr) {
                if (copy != nullptr)
                    xumRelease(pool, copy);
                K8S_LOG(logger, kLevel, u"Failed to transcode value");
                st = st != XU_OK ? st : XU_NOMEM;
            } else {
                *value = copy;
                *length = n;
            }
        }
    }
    if (converted != nullptr)
        xumRelease(pool, converted);
    // The parser goes only after the value has been copied out, since the lookup reads from its
    // document. These releases run on success and failure alike and leave st as it was.
    if (parser != nullptr)
        jsonDocParserDestroy(parser);
    if (path != nullptr)
        xumRelease(pool, path);
    return st;
}

} // namespace k8s
