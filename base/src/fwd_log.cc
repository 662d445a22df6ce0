/*
 * fwd_log.cc - logger forwarders and the level test the LogX macros make at
 * every call site. Rendered texts belong to the logger.
 */
#include "log4qel.h"

extern "C" const XUChar *xuLogFormat(Loggerp logger, const XUChar *fmt, size_t units, ...)
{
    if (logger == nullptr)
        return nullptr;
    va_list args;
    va_start(args, units);
    const XUChar *text = logger->logRenderFormat(logger, 0, fmt, units, args);
    va_end(args);
    return text;
}

extern "C" const XUChar *xuLogMessageText(Loggerp logger, XUStatus id, ...)
{
    if (logger == nullptr)
        return nullptr;
    va_list args;
    va_start(args, id);
    const XUChar *text = logger->logRenderMessage(logger, id, args);
    va_end(args);
    return text;
}

extern "C" XUBoolean xuLogEnabled(Loggerp logger, int level)
{
    if (logger == nullptr)
        return FALSE;
    int threshold = logger->level != XU_LOG_UNSET ? logger->level : logger->inheritedLevel;
    if (threshold != XU_LOG_UNSET)
        return threshold <= level ? TRUE : FALSE;
    if (logger->logIsEnabled == nullptr)
        return FALSE;
    return logger->logIsEnabled(logger, level);
}
