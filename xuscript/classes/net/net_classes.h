/*
 * net_classes.h - what the network classes of xuscript.lang share: the
 * instance layouts of HTTPHeaders, HTConnection, JSONReader and JSONParser,
 * the language package's xuejson and netagent handles, script exceptions
 * carrying a status's message, narrow copies of String arguments, and the
 * TLS settings of a Dictionary as texts.
 *
 * C++ only, for the files of this folder.
 */
#ifndef XUSC_NET_CLASSES_H
#define XUSC_NET_CLASSES_H

#include "../lang/lang_util.h"
#include "netagent.h"

#include <cstddef>

/* HTTPHeaders instance: one netagent header list, owned. */
typedef struct XUScriptHTTPHeaders {
    XUScriptObject object;
    HTHeaderList *headers;
} XUScriptHTTPHeaders;

/* HTConnection instance: one netagent connection, owned. */
typedef struct XUScriptHTTPConnection {
    XUScriptObject object;
    HTConnection *connection;
    XUBoolean timedOut;
} XUScriptHTTPConnection;

/* JSONReader and JSONParser instance. */
typedef struct XUScriptJSON {
    XUScriptObject object;
    XUBoolean blankNulls;
    XUBoolean allowConcat;
    XUBoolean allowComment;
    XUBoolean trimWhitespace;
    XUScriptObject *rootitem; /* one reference, or NULL */
    int32_t errorRow;
    int32_t errorColumn;
    XUStatus parseResult;
} XUScriptJSON;

namespace xuscnet {

using xusclang::isA;
using xusclang::langClass;
using xusclang::languageOf;
using xusclang::setBoolean;
using xusclang::textOf;

/* The language package's xuejson and netagent, loaded on first use (one of
 * each per engine); NULL with XU_NOTFOUND when they cannot be loaded. */
XUExtensionh jsonExtension(XUScriptContext *context, XUStatus *status);
NetAgentExt *netagentExtension(XUScriptContext *context, XUStatus *status);

/* Raises a script exception whose text is the kernel's message for the
 * status (the context's number locale, else the default one): SCRIPT_THROW,
 * XU_NOMEM when the text cannot be stored, or the lookup's failure. */
XUStatus throwStatus(XUScriptContext *context, XUStatus status);

/* An object result: autoreleased and stored in the cell. */
XUStatus objectResult(XUScriptContext *context, XUScriptObject *object, cVal *result);

/* A method's Dictionary result of an object and a Number (made here from
 * the value with the letter) under two keys. Takes over the object's
 * reference; the Dictionary is autoreleased into the result. */
XUStatus pairResult(XUScriptContext *context, const XUChar *objectKey, XUScriptObject *object,
                    const XUChar *numberKey, char letter, cVal number, cVal *result);

/* The argument at index when there is one, else NULL. */
inline XUScriptObject *objectArg(cVal *args, int numargs, int index)
{
    return args != nullptr && index < numargs ? args[index].objectValue : nullptr;
}

/* A String argument as UTF-8 (what HTTP and JSON texts are), freed with
 * the holder. A NULL String gives no text and XU_OK. */
class NarrowText {
public:
    NarrowText() = default;
    ~NarrowText();
    NarrowText(const NarrowText &) = delete;
    NarrowText &operator=(const NarrowText &) = delete;

    XUStatus take(XUScriptContext *context, XUScriptObject *string);
    const char *text() const { return narrow_ != nullptr ? narrow_->stg : nullptr; }
    size_t length() const { return narrow_ != nullptr ? static_cast<size_t>(narrow_->len) : 0; }

private:
    XUNarrowString *narrow_ = nullptr;
};

/* The entries of a settings Dictionary as NUL-terminated texts, in the
 * Dictionary's key order, from the pool (values that are not Strings give
 * their text form). keys[i] and values[i] are freed by freeSettings, also
 * after a failure. */
struct SettingTexts {
    XUChar **keys = nullptr;
    XUChar **values = nullptr;
    int32_t count = 0;
};
XUStatus settingsFromDictionary(XUScriptContext *context, XUScriptObject *dictionary,
                                XUPoolh pool, SettingTexts *out);
void freeSettings(XUPoolh pool, SettingTexts *settings);

/* A netagent options object holding a settings Dictionary's entries (NULL
 * for a NULL Dictionary); its destroy frees it. */
XUStatus optionsFromDictionary(XUScriptContext *context, NetAgentExt *agent,
                               XUScriptObject *dictionary, HTOptions **options);

} // namespace xuscnet

#endif
