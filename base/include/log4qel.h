/*
 * log4qel.h - the kernel's logging facility.
 *
 * Loggers are found by dotted category name ("App.xu.HTTPC.Conn"). A record
 * of level L is emitted when L reaches the logger's explicit level, else its
 * inherited level, else when logIsEnabled accepts it; the LogX macros do that
 * test at the call site and pass the source line and file.
 */
#ifndef LOG4QEL_H
#define LOG4QEL_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Levels: 0 unset; 8 is set by removal (nothing emitted); 9 is used by dumps
 * that skip the level test. */
#define XU_LOG_UNSET 0
#define XU_LOG_TRACE 2
#define XU_LOG_DEBUG 3
#define XU_LOG_INFO 4
#define XU_LOG_WARN 5
#define XU_LOG_ERROR 6
#define XU_LOG_FATAL 7
#define XU_LOG_OFF 8
#define XU_LOG_ALWAYS 9

typedef struct XULogger XULogger;
typedef XULogger *Loggerp;
typedef struct XULogAppender XULogAppender;
typedef struct XULogLayout XULogLayout;
typedef struct XULogPolicy XULogPolicy;
typedef struct XULogList XULogList;

/* Entry of the appender list. */
typedef struct LogAppenderEntry {
    const XUChar *className;
    size_t classUnits;
    const XUChar *name;
    size_t nameUnits;
    XULogAppender *appender;
} LogAppenderEntry;

/* Rendered texts belong to the logger (valid until the next render on the
 * same thread); callers never free them. */
struct XULogger {
    XUGeneric generic;
    const XUChar *name; /* NUL-terminated */
    int level;          /* explicit level, 0 = unset */
    int inheritedLevel; /* nearest configured ancestor's level, 0 = none */
    const XUChar *(*logRenderMessage)(Loggerp logger, XUStatus id, va_list args);
    XUBoolean (*logIsEnabled)(Loggerp logger, int level);
    const XUChar *(*logRenderFormat)(Loggerp logger, int reserved, const XUChar *fmt, size_t units,
                                     va_list args);
    XUStatus (*logEmit)(Loggerp logger, int level, int r1, int r2, void *r3, const char *lineText,
                        const char *sourceFile, NLScei encoding, const XUChar *text, int r4);
    XUStatus (*logSetLevel)(Loggerp logger, int level);
    void *(*logAttachAppender)(Loggerp logger, XULogAppender *appender);
    XUStatus (*logDetachAppender)(Loggerp logger, XULogAppender *appender);
    XUBoolean (*logHasAppender)(Loggerp logger, XULogAppender *appender);
    XUBoolean (*logHasAppenderNamed)(Loggerp logger, const XUChar *name, size_t units);
};

/* Appenders, layouts and policies share the option interface. */
typedef struct XULogOptionObject {
    XUGeneric generic; /* destroy */
    /* appender: 0x807fc414 unknown option, 0x807fc415 bad value */
    XUStatus (*setOption)(void *obj, const XUChar *key, size_t keyUnits, const XUChar *value,
                          size_t valueUnits);
    /* appender: 0x80bfe803 no permission, 0x80bfe807 file locked */
    XUStatus (*activate)(void *obj);
} XULogOptionObject;

#define XU_LOG_BADOPTION ((XUStatus)0x807fc414)
#define XU_LOG_BADVALUE ((XUStatus)0x807fc415)
#define XU_LOG_NOPERMISSION ((XUStatus)0x80bfe803)
#define XU_LOG_FILELOCKED ((XUStatus)0x80bfe807)

struct XULogAppender {
    XULogOptionObject base;
    XUStatus (*appenderSetLayout)(XULogAppender *app, XULogLayout *layout);
    XUStatus (*appenderSetPolicy)(XULogAppender *app, XULogPolicy *policy);
};
struct XULogLayout {
    XULogOptionObject base;
};
struct XULogPolicy {
    XULogOptionObject base;
};

/* Kernel list of loggers or appender entries. */
struct XULogList {
    XUGeneric generic; /* destroy: listDestroy */
    size_t (*listCount)(XULogList *list);
    void *(*listNext)(XULogList *list, void *elem); /* NULL elem: the first */
};

struct XULogFacility {
    XUGeneric generic;
    Loggerp (*logGetLogger)(XULogFacility *f, const XUChar *name, size_t units);
    Loggerp (*logFindLogger)(XULogFacility *f, const XUChar *name); /* NUL-terminated */
    XULogList *(*logLoggerList)(XULogFacility *f);
    XULogList *(*logAppenderList)(XULogFacility *f);
    LogAppenderEntry *(*logFindAppender)(XULogFacility *f, const XUChar *name, size_t units);
    XULogAppender *(*logCreateAppender)(XULogFacility *f, const XUChar *className,
                                        size_t classUnits, const XUChar *name, size_t nameUnits);
    XULogLayout *(*logCreateLayout)(XULogFacility *f);
    XULogPolicy *(*logCreatePolicy)(XULogFacility *f, const XUChar *className, size_t units);
    XUStatus (*logQueryConfigPath)(XULogFacility *f, XUPoolh pool, XUChar **text, size_t *units);
    const XUChar *(*logStatusText)(XULogFacility *f, XUStatus status);
    const XUChar *(*logRenderStatus)(Loggerp logger, XUStatus status);
    XUStatus (*logJournalToLogger)(XULogFacility *f, XUJnlh jnl, const XUChar *loggerName,
                                   size_t units);
};

static inline Loggerp logGetLogger(XULogFacility *f, const XUChar *name, size_t units)
{
    return f->logGetLogger(f, name, units);
}

/* Forwarders of the base library. */
const XUChar *xuLogFormat(Loggerp logger, const XUChar *fmt, size_t units, ...);
const XUChar *xuLogMessageText(Loggerp logger, XUStatus id, ...);
XUBoolean xuLogEnabled(Loggerp logger, int level);

#define XU_LOG_STR2(x) #x
#define XU_LOG_STR(x) XU_LOG_STR2(x)

/* Emit a formatted record when the level is enabled. fmt is XUChar text. */
#define XU_LOG_AT(logger_, level_, fmt_, ...)                                                     \
    do {                                                                                          \
        Loggerp l_ = (logger_);                                                                   \
        if (l_ != NULL && xuLogEnabled(l_, (level_))) {                                           \
            const XUChar *t_ = xuLogFormat(l_, (fmt_), 0, ##__VA_ARGS__);                         \
            if (t_ != NULL)                                                                       \
                l_->logEmit(l_, (level_), 0, 0, NULL, XU_LOG_STR(__LINE__), __FILE__, 25, t_, 0); \
        }                                                                                         \
    } while (0)

/* Emit a catalogue message when the level is enabled. */
#define XU_LOG_MSG(logger_, level_, id_, ...)                                                     \
    do {                                                                                          \
        Loggerp l_ = (logger_);                                                                   \
        if (l_ != NULL && xuLogEnabled(l_, (level_))) {                                           \
            const XUChar *t_ = xuLogMessageText(l_, (id_), ##__VA_ARGS__);                        \
            if (t_ != NULL)                                                                       \
                l_->logEmit(l_, (level_), 0, 0, NULL, XU_LOG_STR(__LINE__), __FILE__, 25, t_, 0); \
        }                                                                                         \
    } while (0)

/* The call-site macros, in the shape generated code writes them:
 * LogError(logger, 0, fmt, ...) and LogErrorStatus(logger, 0, status). The
 * second argument is reserved (0). */
#define LogTrace(logger_, r_, fmt_, ...) XU_LOG_AT(logger_, XU_LOG_TRACE, fmt_, ##__VA_ARGS__)
#define LogDebug(logger_, r_, fmt_, ...) XU_LOG_AT(logger_, XU_LOG_DEBUG, fmt_, ##__VA_ARGS__)
#define LogInfo(logger_, r_, fmt_, ...) XU_LOG_AT(logger_, XU_LOG_INFO, fmt_, ##__VA_ARGS__)
#define LogWarn(logger_, r_, fmt_, ...) XU_LOG_AT(logger_, XU_LOG_WARN, fmt_, ##__VA_ARGS__)
#define LogError(logger_, r_, fmt_, ...) XU_LOG_AT(logger_, XU_LOG_ERROR, fmt_, ##__VA_ARGS__)
#define LogFatal(logger_, r_, fmt_, ...) XU_LOG_AT(logger_, XU_LOG_FATAL, fmt_, ##__VA_ARGS__)
#define LogTraceStatus(logger_, r_, status_) XU_LOG_MSG(logger_, XU_LOG_TRACE, status_)
#define LogErrorStatus(logger_, r_, status_) XU_LOG_MSG(logger_, XU_LOG_ERROR, status_)

#ifdef __cplusplus
}
#endif

#endif /* LOG4QEL_H */
