/*
 * logger.cc - the Logger class and System.getLogger: a thin script object
 * around one logger of the kernel's logging facility. The level test runs
 * here (explicit level, else inherited level, else the facility's answer),
 * so a message below the threshold is never rendered. A message passes
 * through "%.*s", so its percent signs are never read as directives.
 *
 * The facility owns its loggers; a Logger never releases its own, and a
 * Logger a script made itself has none: it is never enabled and writes
 * nothing.
 */
#include "engine.h"
#include "objects.h"
#include "system_rows.h"
#include "../lang/lang_util.h"


namespace {

using xusclang::setBoolean;
using xusclang::textOf;

typedef struct XUScriptLogger {
    XUScriptObject object;
    Loggerp kernelLogger;
} XUScriptLogger;

Loggerp kernelLoggerOf(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptLogger *>(object)->kernelLogger;
}

bool enabled(XUScriptObject *object, int level)
{
    Loggerp logger = kernelLoggerOf(object);
    return logger != nullptr && xuLogEnabled(logger, level) != FALSE;
}

XUStatus logAt(XUScriptObject *object, int level, cVal *args, int numargs, const char *line)
{
    if (!enabled(object, level))
        return XU_OK;
    Loggerp logger = kernelLoggerOf(object);
    XUScriptObject *message = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    const XUChar *text =
        message != nullptr
            ? xuLogFormat(logger, u"%.*s", 0, static_cast<int>(textOf(message)->len),
                          textOf(message)->stg)
            : xuLogFormat(logger, u"", 0);
    if (text != nullptr)
        logger->logEmit(logger, level, 0, 0, nullptr, line, "xuscpkg", NLScei_XUChar, text, 0);
    return XU_OK;
}

#define LOG_ROW(name_, level_)                                                                  \
    XUStatus name_(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs, cVal *) \
    {                                                                                           \
        return logAt(object, level_, args, numargs, XU_LOG_STR(__LINE__));                      \
    }
#define ENABLED_ROW(name_, level_)                                                           \
    XUStatus name_(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)    \
    {                                                                                        \
        setBoolean(result, enabled(object, level_));                                         \
        return XU_OK;                                                                        \
    }

LOG_ROW(logErrorMessage, XU_LOG_ERROR)
LOG_ROW(logTraceMessage, XU_LOG_TRACE)
LOG_ROW(logDebugMessage, XU_LOG_DEBUG)
LOG_ROW(logWarnMessage, XU_LOG_WARN)
LOG_ROW(logFatalMessage, XU_LOG_FATAL)
LOG_ROW(logInfoMessage, XU_LOG_INFO)
ENABLED_ROW(isErrorEnabled, XU_LOG_ERROR)
ENABLED_ROW(isInfoEnabled, XU_LOG_INFO)
ENABLED_ROW(isDebugEnabled, XU_LOG_DEBUG)
ENABLED_ROW(isTraceEnabled, XU_LOG_TRACE)
ENABLED_ROW(isWarnEnabled, XU_LOG_WARN)
ENABLED_ROW(isFatalEnabled, XU_LOG_FATAL)

#undef LOG_ROW
#undef ENABLED_ROW

#define MESSAGE u"(lxuscript.lang.String;)v"

/* The class has always lacked an Info message; logInfoMessage follows
 * the others so that isInfoEnabled has a method to guard. */
XUScriptFunction loggerMethods[] = {
    {u"logErrorMessage", MESSAGE, logErrorMessage},
    {u"logTraceMessage", MESSAGE, logTraceMessage},
    {u"logDebugMessage", MESSAGE, logDebugMessage},
    {u"logWarnMessage", MESSAGE, logWarnMessage},
    {u"logFatalMessage", MESSAGE, logFatalMessage},
    {u"isErrorEnabled", u"()b", isErrorEnabled},
    {u"isInfoEnabled", u"()b", isInfoEnabled},
    {u"isDebugEnabled", u"()b", isDebugEnabled},
    {u"isTraceEnabled", u"()b", isTraceEnabled},
    {u"isWarnEnabled", u"()b", isWarnEnabled},
    {u"isFatalEnabled", u"()b", isFatalEnabled},
    {u"logInfoMessage", MESSAGE, logInfoMessage},
};

#undef MESSAGE

XUScriptClassNativeMember loggerMembers[] = {
    {u"Loggerp", u"kernelLogger", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass loggerClass = {
    u"Logger",
    nullptr,
    nullptr,
    0,
    loggerMethods,
    XUSC_ROW_COUNT(loggerMethods),
    nullptr,
    0,
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptLogger)),
    u"XUScriptLogger",
    loggerMembers,
};

extern "C" XUStatus systemGetLogger(XUScriptContext *context, XUScriptObject *, cVal *args,
                                    int numargs, cVal *result)
{
    XUScriptObject *name = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    if (name == nullptr)
        return XU_ARGERROR;
    XUHndlp kernel = contextKernel(context);
    XULogFacility *facility = kernel != nullptr ? kernel->logFacility : nullptr;
    if (facility == nullptr)
        return XU_NOTSUPPORTED;
    Loggerp logger = logGetLogger(facility, textOf(name)->stg,
                                  static_cast<size_t>(textOf(name)->len));
    if (logger == nullptr)
        return XU_NOMEM;
    XUStatus st = XU_OK;
    XUScriptObject *object = newObject(context, &loggerClass, nullptr, 0, u"()v", FALSE, &st);
    if (object == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    reinterpret_cast<XUScriptLogger *>(object)->kernelLogger = logger;
    return xuscsys::handOut(context, object, result);
}
