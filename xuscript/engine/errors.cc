/*
 * errors.cc - the engine's error report: a message at level 6 on the
 * instance's logger, followed by the call stack that led to it.
 */
#include "engine.h"

namespace {

constexpr int kReportLevel = XU_LOG_ERROR; /* 6 */
constexpr int kStackFrames = 20;
constexpr size_t kStackBytes = 2500;
// A newline and eight spaces, so later frames line up with the first, which gets its eight spaces
// from the format string in engineReportErrorV.
constexpr char kStackSeparator[] = "\n        "; /* 9 characters */
constexpr char kSourceName[] = "xuscengine";

/* The level test of the report: an explicit or inherited level decides,
 * else the logger is asked. */
bool reportEnabled(Loggerp logger)
{
    int level = logger->level != XU_LOG_UNSET ? logger->level : logger->inheritedLevel;
    // Lower levels let more through: a logger set to 4 reports, one set to 7 does not.
    if (level != XU_LOG_UNSET)
        return level <= kReportLevel;
    return logger->logIsEnabled != nullptr && logger->logIsEnabled(logger, kReportLevel);
}

void emit(Loggerp logger, int line, const XUChar *text)
{
    char lineText[16];
    size_t n = 0;
    char digits[12];
    // Zero and negative lines both become 0, which the do-while still prints as "0".
    unsigned value = line > 0 ? static_cast<unsigned>(line) : 0u;
    // Digits come out lowest first: 407 is stored as 7, 0, 4, and the next loop reverses it.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < sizeof digits);
    for (size_t i = 0; i < n; ++i)
        lineText[i] = digits[n - 1 - i];
    lineText[n] = '\0';
    logger->logEmit(logger, kReportLevel, 0, 0, nullptr, lineText, kSourceName, NLSCEI_UTF16, text,
                    0);
}

const XUChar *render(Loggerp logger, const XUChar *format, ...)
{
    va_list args;
    va_start(args, format);
    const XUChar *text = logger->logRenderFormat(logger, 0, format, 0, args);
    va_end(args);
    return text;
}

} // namespace

extern "C" void engineReportErrorV(Loggerp logger, int line, const XUChar *format, va_list args)
{
    if (logger == nullptr || format == nullptr || !reportEnabled(logger))
        return;
    /* Output written before the error shows before it. */
    engineSyncSystemOutput(xuKernel);
    // This uses up args, so the stack message below goes through render, which builds its own
    // list.
    const XUChar *text = logger->logRenderFormat(logger, 0, format, 0, args);
    if (text != nullptr)
        emit(logger, line, text);

    char stack[kStackBytes];
    // Starting at 0 keeps the precision below defined even if no length is stored.
    size_t written = 0;
    xutraceback(kStackFrames, 0, stack, sizeof stack, &written, kStackSeparator,
                sizeof kStackSeparator - 1);
    if (reportEnabled(logger)) {
        // The precision limits the read to the bytes written, so the text needs no terminator.
        text = render(logger, u"        %.*hs", static_cast<int>(written), stack);
        if (text != nullptr)
            emit(logger, __LINE__, text);
    }
}

extern "C" void engineReportErrorAt(Loggerp logger, int line, const XUChar *format, ...)
{
    va_list args;
    va_start(args, format);
    engineReportErrorV(logger, line, format, args);
    va_end(args);
}

extern "C" Loggerp engineContextLogger(XUScriptContext *context)
{
    // The null result can go straight to engineReportErrorV, which then returns without reporting.
    if (context == nullptr || context->scriptHandle == nullptr)
        return nullptr;
    return context->scriptHandle->logger;
}
