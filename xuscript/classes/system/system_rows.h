/*
 * system_rows.h - the System statics that live outside system.cc, each in
 * the file of its concern: runtime queries, the environment and system
 * information (system_runtime.cc), logger and appender administration
 * (log_admin.cc), getLogger (logger.cc), launch (process.cc) and the
 * attribute store with the package check (attributes.cc).
 *
 * Every row has the method-call form of a class row.
 */
#ifndef XUSC_SYSTEM_ROWS_H
#define XUSC_SYSTEM_ROWS_H

#include "engine.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XUSC_SYSTEM_ROW(name_)                                                                 \
    XUStatus name_(XUScriptContext *context, XUScriptObject *theClass, cVal *args, int numargs, \
                   cVal *result)

/* system_runtime.cc */
XUSC_SYSTEM_ROW(systemInformation);
XUSC_SYSTEM_ROW(systemLoadAverage);
XUSC_SYSTEM_ROW(systemLoadAverageText);
XUSC_SYSTEM_ROW(systemRunScript);
XUSC_SYSTEM_ROW(systemType);
XUSC_SYSTEM_ROW(systemPathSeparator);
XUSC_SYSTEM_ROW(systemSendSignal);
XUSC_SYSTEM_ROW(systemClockTicks);
XUSC_SYSTEM_ROW(systemPageSize);
XUSC_SYSTEM_ROW(systemActiveCPUCount);
XUSC_SYSTEM_ROW(systemEnvironment);

/* log_admin.cc */
XUSC_SYSTEM_ROW(systemLoggerNames);
XUSC_SYSTEM_ROW(systemLogConfigPath);
XUSC_SYSTEM_ROW(systemAppenderNames);
XUSC_SYSTEM_ROW(systemLoggers);
XUSC_SYSTEM_ROW(systemLoggerAppenders);
XUSC_SYSTEM_ROW(systemLoggerInformation);
XUSC_SYSTEM_ROW(systemAddLogger);
XUSC_SYSTEM_ROW(systemChangeLogger);
XUSC_SYSTEM_ROW(systemRemoveLogger);
XUSC_SYSTEM_ROW(systemAddAppender);

/* logger.cc */
XUSC_SYSTEM_ROW(systemGetLogger);

/* process.cc */
XUSC_SYSTEM_ROW(systemLaunch);
XUSC_SYSTEM_ROW(systemAddLaunchValue);

/* attributes.cc */
XUSC_SYSTEM_ROW(systemSetAttributeText);
XUSC_SYSTEM_ROW(systemSetAttributeBoolean);
XUSC_SYSTEM_ROW(systemSetAttributeInteger);
XUSC_SYSTEM_ROW(systemSetAttributeUnsigned);
XUSC_SYSTEM_ROW(systemSetAttributeDouble);
XUSC_SYSTEM_ROW(systemSetAttributeChar);
XUSC_SYSTEM_ROW(systemGetAttributeText);
XUSC_SYSTEM_ROW(systemGetAttributeBoolean);
XUSC_SYSTEM_ROW(systemGetAttributeInteger);
XUSC_SYSTEM_ROW(systemGetAttributeUnsigned);
XUSC_SYSTEM_ROW(systemGetAttributeDouble);
XUSC_SYSTEM_ROW(systemGetAttributeChar);
XUSC_SYSTEM_ROW(systemRemoveAttribute);
XUSC_SYSTEM_ROW(systemHasAttribute);
XUSC_SYSTEM_ROW(systemCanLoadPackage);

#undef XUSC_SYSTEM_ROW

#ifdef __cplusplus
}

/* ------------------------------------ helpers of the files named above */

#include "../lang/lang_util.h"

namespace xuscsys {

using xusclang::languageOf;

/* Stores a new Number ('i', 'u', 'd') or Boolean ('b') under key; the
 * dictionary holds the only reference. */
inline XUStatus putValue(XUScriptContext *context, XUScriptObject *dictionary, const XUChar *key,
                         char letter, cVal value)
{
    XUStatus st = XU_OK;
    XUScriptObject *object = languageOf(context)->newValueObject(context, letter, value, FALSE, &st);
    if (object == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    st = languageOf(context)->dictionarySetObject(context, dictionary, key, -1, object);
    languageOf(context)->releaseObject(context, object);
    return st;
}

inline XUStatus putUnsigned(XUScriptContext *context, XUScriptObject *dictionary,
                            const XUChar *key, uint64_t value)
{
    cVal v{};
    v.uintValue = value;
    return putValue(context, dictionary, key, C_UINTEGER, v);
}

/* Stores a new String of the text (NULL: empty) under key. */
inline XUStatus putText(XUScriptContext *context, XUScriptObject *dictionary, const XUChar *key,
                        const XUChar *text, size_t units)
{
    XUStatus st = XU_OK;
    XUScriptObject *string = languageOf(context)->stringFromText(
        context, text != nullptr ? text : u"", text != nullptr ? static_cast<XUStrSize>(units) : 0,
        &st);
    if (string == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    st = languageOf(context)->dictionarySetObject(context, dictionary, key, -1, string);
    languageOf(context)->releaseObject(context, string);
    return st;
}

/* Hands a finished Dictionary (or any new object) out: autoreleased into
 * result. */
inline XUStatus handOut(XUScriptContext *context, XUScriptObject *object, cVal *result)
{
    languageOf(context)->autorelObject(context, object);
    if (result != nullptr)
        result->objectValue = object;
    return XU_OK;
}

/* The end of a row that built object: handed out when st is XU_OK, else
 * released, and st returned. */
inline XUStatus finish(XUScriptContext *context, XUScriptObject *object, XUStatus st, cVal *result)
{
    if (st == XU_OK)
        return handOut(context, object, result);
    languageOf(context)->releaseObject(context, object);
    return st;
}

/* Appends bytes from outside (a program's output, an environment entry)
 * to a text: UTF-8, with each invalid sequence made one U+FFFD and the
 * rest kept. */
XUStatus appendOutsideBytes(XUScriptContext *context, XUString *text, const char *bytes,
                            size_t count);

} // namespace xuscsys
#endif

#endif /* XUSC_SYSTEM_ROWS_H */
