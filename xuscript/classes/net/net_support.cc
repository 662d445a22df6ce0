/*
 * net_support.cc - what the network classes share (net_classes.h): the
 * language package's extension handles, status exceptions, narrow texts
 * and settings Dictionaries.
 */
#include "net_classes.h"

#include "packages.h"
#include "scstring.h"

namespace xuscnet {

// The package's own field goes in by address, so callers in one engine share a single handle
// instead of each loading their own. The 7 is the length of the name in characters and has to
// change with it. Here *status is written just for a missing package; otherwise it is left to
// engineSharedExtension.
XUExtensionh jsonExtension(XUScriptContext *context, XUStatus *status)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr) {
        *status = XU_NOTFOUND;
        return nullptr;
    }
    return engineSharedExtension(context, &lang->packageExtension, u"xuejson", 7, status);
}

NetAgentExt *netagentExtension(XUScriptContext *context, XUStatus *status)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr) {
        *status = XU_NOTFOUND;
        return nullptr;
    }
    // The shared handle is generic, so it is cast to the netagent type here, once, and callers can
    // use its functions directly.
    return static_cast<NetAgentExt *>(
        engineSharedExtension(context, &lang->netagent, u"netagent", 8, status));
}

XUStatus throwStatus(XUScriptContext *context, XUStatus status)
{
    XUNlsLocale *locale = context->numberLocale;
    if (locale == nullptr)
        locale = xusclang::defaultLocale(context);
    // Without a locale that can look up messages no exception is raised. The caller then gets
    // XU_NOTFOUND in place of SCRIPT_THROW, so it must pass on whatever comes back rather than
    // assume a throw.
    if (locale == nullptr || locale->localeMessageText == nullptr)
        return XU_NOTFOUND;
    const XUChar *text = nullptr;
    XUStatus found = locale->localeMessageText(locale, status, &text, 0, 0);
    if (found != XU_OK)
        return found;
    // A lookup that succeeds without a text still throws, with an empty message, so the failure is
    // not lost.
    return scriptThrow(context, text != nullptr ? text : u"");
}

// Takes over the caller's reference: after autorelObject the caller must not release the object
// again. The object must not be NULL.
XUStatus objectResult(XUScriptContext *context, XUScriptObject *object, cVal *result)
{
    languageOf(context)->autorelObject(context, object);
    result->objectValue = object;
    return XU_OK;
}

XUStatus pairResult(XUScriptContext *context, const XUChar *objectKey, XUScriptObject *object,
                    const XUChar *numberKey, char letter, cVal number, cVal *result)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus st = XU_OK;
    XUScriptObject *n = lang->newValueObject(context, letter, number, FALSE, &st);
    // The Dictionary is tried only once the Number exists, so st still holds the first failure
    // when d stays NULL.
    XUScriptObject *d = n != nullptr ? lang->newDictionary(context, &st) : nullptr;
    if (d != nullptr) {
        st = lang->dictionarySetObject(context, d, numberKey, -1, n);
        if (st == XU_OK)
            st = lang->dictionarySetObject(context, d, objectKey, -1, object);
    }
    // Both references are given up on success and on failure alike. The caller therefore must not
    // release the object after an error either, and the Dictionary has to hold its own references
    // by now.
    lang->releaseObject(context, object);
    if (n != nullptr)
        lang->releaseObject(context, n);
    if (d == nullptr || st != XU_OK) {
        if (d != nullptr)
            lang->releaseObject(context, d);
        // A NULL object with st still XU_OK is reported as XU_NOMEM, so a failure cannot come back
        // as success with an empty result.
        return st != XU_OK ? st : XU_NOMEM;
    }
    return objectResult(context, d, result);
}

NarrowText::~NarrowText()
{
    if (narrow_ != nullptr)
        narrow_->hdr.release(narrow_);
}

// A holder is for one text: narrow_ is handed over directly as the output, and the destructor
// releases just what it holds at the end. After a NULL String, text() is NULL and length() is 0.
XUStatus NarrowText::take(XUScriptContext *context, XUScriptObject *string)
{
    if (string == nullptr)
        return XU_OK;
    if (!isA(context, string, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUString *s = textOf(string);
    return s->extHandle->narrowFromT(static_cast<XUExtensionh>(s->extHandle), &narrow_,
                                     context->pool, s->stg, s->len);
}

namespace {

/* A NUL-terminated copy of a String's text (or of an object's text form)
 * from the pool. */
XUStatus textCopy(XUScriptContext *context, XUScriptObject *object, XUPoolh pool, XUChar **out)
{
    XUString *s = nullptr;
    cVal converted{};
    if (object != nullptr && isA(context, object, XUSC_CLASS_STRING)) {
        s = textOf(object);
    } else if (object != nullptr) {
        // Anything that is not a String is asked for its text through its script method toString,
        // so script code may run here and its failure ends the copy.
        XUStatus st = context->scriptEngine.findAndCall(context, u"toString",
                                                        u"()lxuscript.lang.String;", nullptr,
                                                        object, nullptr, 0, &converted);
        if (st != XU_OK)
            return st;
        if (converted.objectValue != nullptr)
            s = textOf(converted.objectValue);
    }
    // A NULL object, a NULL toString result and a String without characters all count as 0 units.
    // They give an empty text, not a NULL pointer.
    size_t units = s != nullptr && s->stg != nullptr ? static_cast<size_t>(s->len) : 0;
    // One unit more than the text for the terminator: "abc" has 3 units, so 4 are allocated and
    // copy[3] becomes 0.
    auto *copy = static_cast<XUChar *>(xumAlloc(pool, (units + 1) * sizeof(XUChar), 0));
    if (copy == nullptr)
        return XU_NOMEM;
    for (size_t i = 0; i < units; ++i)
        copy[i] = s->stg[i];
    copy[units] = 0;
    *out = copy;
    return XU_OK;
}

} // namespace

XUStatus settingsFromDictionary(XUScriptContext *context, XUScriptObject *dictionary,
                                XUPoolh pool, SettingTexts *out)
{
    *out = SettingTexts{};
    if (dictionary == nullptr)
        return XU_OK;
    if (!isA(context, dictionary, XUSC_CLASS_DICTIONARY))
        return XU_ARGERROR;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus st = XU_OK;
    XUScriptObject *keys = lang->dictionaryKeys(context, dictionary, &st);
    if (keys == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    auto *array = reinterpret_cast<XUScriptObjectArray *>(keys);
    auto count = static_cast<int32_t>(array->count);
    auto **items = static_cast<XUScriptObject **>(array->theArray);
    if (count > 0) {
        size_t bytes = static_cast<size_t>(count) * sizeof(XUChar *);
        // Zeroed arrays let freeSettings tell the entries that were copied from those a failure
        // left untouched.
        out->keys = static_cast<XUChar **>(xumAlloc(pool, bytes, XU_MEM_ZERO));
        out->values = static_cast<XUChar **>(xumAlloc(pool, bytes, XU_MEM_ZERO));
        if (out->keys == nullptr || out->values == nullptr)
            st = XU_NOMEM;
        // Set even when one of the arrays is missing. The loop below is then stopped by st, and
        // freeSettings checks each array before using it.
        out->count = count;
    }
    for (int32_t i = 0; st == XU_OK && i < count; ++i) {
        XUString *key = textOf(items[i]);
        XUScriptObject *value = nullptr;
        // A value that is not found stays NULL, which textCopy turns into an empty text.
        lang->dictionaryGetObject(dictionary, key->stg, key->len, &value);
        st = textCopy(context, items[i], pool, &out->keys[i]);
        if (st == XU_OK)
            st = textCopy(context, value, pool, &out->values[i]);
    }
    // The items belong to this array, so it may go only after the last key has been copied.
    lang->releaseObject(context, keys);
    return st;
}

void freeSettings(XUPoolh pool, SettingTexts *settings)
{
    // Works on a half-filled set as well. The pool must be the one the texts came from, and the
    // reset at the end makes a second call harmless.
    for (int32_t i = 0; i < settings->count; ++i) {
        if (settings->keys != nullptr && settings->keys[i] != nullptr)
            xumRelease(pool, settings->keys[i]);
        if (settings->values != nullptr && settings->values[i] != nullptr)
            xumRelease(pool, settings->values[i]);
    }
    if (settings->keys != nullptr)
        xumRelease(pool, settings->keys);
    if (settings->values != nullptr)
        xumRelease(pool, settings->values);
    *settings = SettingTexts{};
}

XUStatus optionsFromDictionary(XUScriptContext *context, NetAgentExt *agent,
                               XUScriptObject *dictionary, HTOptions **options)
{
    *options = nullptr;
    if (dictionary == nullptr)
        return XU_OK;
    SettingTexts texts;
    XUStatus st = settingsFromDictionary(context, dictionary, context->pool, &texts);
    HTOptions *made = nullptr;
    if (st == XU_OK) {
        made = agent->htCreateOptions(agent, context->pool);
        if (made == nullptr)
            st = XU_NOMEM;
    }
    // The first option that is refused ends the loop, and the whole options object is then
    // destroyed, so a caller gets all entries or none.
    for (int32_t i = 0; st == XU_OK && i < texts.count; ++i)
        st = agent->htSetOptionW(made, texts.keys[i], texts.values[i]);
    // The texts are freed on success and on failure, so the options object cannot rely on these
    // pointers from here on.
    freeSettings(context->pool, &texts);
    if (st != XU_OK) {
        if (made != nullptr)
            made->generic.destroy(made);
        return st;
    }
    *options = made;
    return XU_OK;
}

} // namespace xuscnet
