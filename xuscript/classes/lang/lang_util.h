/*
 * lang_util.h - helpers the value and locale classes share: the language
 * package of a context, class tests on arguments, the language service's
 * default locale, and String results.
 *
 * C++ only, for the files of this folder.
 */
#ifndef XUSC_LANG_UTIL_H
#define XUSC_LANG_UTIL_H

#include "engine.h"
#include "lang_classes_ext.h"

#include <cstddef>

namespace xusclang {

inline XUScriptLanguagePackage *languageOf(XUScriptContext *context)
{
    return context == nullptr ? nullptr
                              : reinterpret_cast<XUScriptLanguagePackage *>(
                                    context->scriptEngine.defaultPackageDefinition);
}

inline XUScriptClass *langClass(XUScriptContext *context, int index)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    return lang == nullptr || lang->package.classes == nullptr ? nullptr
                                                               : lang->package.classes[index];
}

/* A non-NULL object of the language class (or one below it). Rows are
 * reached with their signature's class, but a foreign object must never be
 * read as one of ours. */
inline bool isA(XUScriptContext *context, XUScriptObject *object, int index)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptClass *wanted = langClass(context, index);
    return object != nullptr && lang != nullptr && wanted != nullptr &&
           lang->instanceOf(object, wanted) != FALSE;
}

inline XUString *textOf(XUScriptObject *string)
{
    return &reinterpret_cast<XUScriptString *>(string)->string;
}

inline XUNls *nlsOf(XUScriptContext *context)
{
    if (context != nullptr && context->scriptHandle != nullptr &&
        context->scriptHandle->exth.hndl != nullptr)
        return context->scriptHandle->exth.hndl->nls;
    return xuKernel != nullptr ? xuKernel->nls : nullptr;
}

/* The language service's default locale (the kernel's; never released). */
inline XUNlsLocale *defaultLocale(XUScriptContext *context)
{
    XUNls *nls = nlsOf(context);
    return nls != nullptr && nls->nlsDefaultLocale != nullptr ? nls->nlsDefaultLocale(nls)
                                                              : nullptr;
}

/* A method's String result: a new String of the text, autoreleased. */
inline XUStatus stringResult(XUScriptContext *context, const XUChar *text, size_t units,
                             cVal *result)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObject *string =
        lang->stringFromText(context, text, static_cast<XUStrSize>(units), &status);
    if (string == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    lang->autorelObject(context, string);
    if (result != nullptr)
        result->objectValue = string;
    return XU_OK;
}

inline void setBoolean(cVal *result, bool value)
{
    if (result != nullptr) {
        result->uintValue = 0;
        result->boolValue = value ? TRUE : FALSE;
    }
}

} // namespace xusclang

#endif /* XUSC_LANG_UTIL_H */
