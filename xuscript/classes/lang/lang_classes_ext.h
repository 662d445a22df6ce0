/*
 * lang_classes_ext.h - the value and locale classes of xuscript.lang
 * (Number, Boolean, Decision, Atomic, Locale), the routines other classes
 * call directly, and the process-wide writer of standard output.
 *
 * The class records themselves are the engine's class list entries
 * numberClass, booleanClass, decisionClass, atomicClass and localeClass
 * (declared in engine.h); this header gives their instance layouts and the
 * shared routines.
 *
 * Plain C. Ownership: objects handed out by newValueObject carry one
 * reference (autoreleased only when asked); the static toString functions
 * answer like any method, with an autoreleased String.
 */
#ifndef XUSC_LANG_CLASSES_EXT_H
#define XUSC_LANG_CLASSES_EXT_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"
#include "xuscsysio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------- instance layouts */

/* A boxed value: the type letter ('i', 'u', 'd' or 'b'; 0 for a Number made
 * without a constructor) and the value. A 'b' value is TRUE when its low
 * byte is 1. Boolean objects share the layout. */
typedef struct XUScriptNumber {
    XUScriptObject object;
    char signature;
    cVal value;
} XUScriptNumber;
typedef XUScriptNumber XUScriptBoolean;

/* An Atomic: its counter block, {counter, tag}. */
#define XUSC_ATOMIC_ALIVE 3157
typedef struct XUScriptAtomic {
    XUScriptObject object;
    volatile int64_t *atomic;
} XUScriptAtomic;

/* A Locale: a locale object of the kernel's language service (released
 * through its generic.destroy unless it is the session locale). */
typedef struct XUScriptLocale {
    XUScriptObject object;
    XUNlsLocale *locale;
} XUScriptLocale;

/* ------------------------------------------------ runtime routines */

/* The language package's newValueObject slot: a Number for 'i', 'u' and
 * 'd', a Boolean for 'b'; NULL and XU_ARGERROR for other letters. */
XUScriptObject *newValueObject(XUScriptContext *context, char type, cVal value,
                               XUBoolean autorelease, XUStatus *status);

/* The text of an intrinsic value into buffer; *length is the capacity in
 * units on entry and the units written on return. 'b': "true" only for a
 * low byte of 1; 'i', 'u': decimal digits; 'd': the locale's number text
 * (NULL: the language service's default locale) of at most 32 units,
 * without leading blanks. Other letters write nothing. XU_TEXTTOOLONG (with
 * the units needed) when the text does not fit; nothing is written then. */
XUStatus valueToText(XUNlsLocale *locale, cVal value, char type, XUChar *buffer,
                     size_t *length);

/* The static toString rows of Number, in the method-call form: (value) or
 * (Locale, value); numberToString_du takes (double, decimals) or (Locale,
 * double, decimals). The result is an autoreleased String. */
XUStatus numberToString_i(XUScriptContext *context, XUScriptObject *theClass, cVal *args,
                          int numargs, cVal *result);
XUStatus numberToString_u(XUScriptContext *context, XUScriptObject *theClass, cVal *args,
                          int numargs, cVal *result);
XUStatus numberToString_d(XUScriptContext *context, XUScriptObject *theClass, cVal *args,
                          int numargs, cVal *result);
XUStatus numberToString_du(XUScriptContext *context, XUScriptObject *theClass, cVal *args,
                           int numargs, cVal *result);

/* -------------------------------------------- standard output writer */

/* The process's writer of System output is the SystemIOWriter record of
 * xuscsysio.h, kept under "xuscript.system.io". The engine's writers write
 * to a file descriptor: write takes text in the session encoding (UTF-8
 * here; UTF-16 when the writer's encoding is 25), writeLine UTF-16 text
 * followed by a line end; both answer XU_WRITEFAILED (0x803fc069) when the
 * output refuses bytes. Line ends are "\n". Each write is one whole unit:
 * writes of several threads never interleave. */
typedef SystemIOWriter XUScriptSystemWriter;

/* The line end the writers add. */
#define XUSC_LINE_END "\n"

/* A new writer over the file descriptor, from the kernel's globalPool, that
 * writes every text at once; NULL when it cannot be made. */
XUScriptSystemWriter *systemWriterCreate(XUHndlp kernel, int fd);

/* A writer over the file descriptor that holds up to capacity bytes back
 * and writes them in one block: when the next text would not fit, when its
 * noOp is called and when the engine hands control back to its caller or
 * shows an error (engineSyncOwnOutput). A write that could not go out is
 * reported by the next noOp. NULL when it cannot be made. */
XUScriptSystemWriter *systemWriterCreateBuffered(XUHndlp kernel, int fd, uint32_t capacity);

/* The writer kept under "xuscript.system.io". When the option holds none, a
 * buffered writer over standard output is made and stored there (one per
 * process, however many threads ask at once). NULL when none can be made;
 * a later call tries again. */
XUScriptSystemWriter *systemWriterGet(XUHndlp kernel);

#ifdef __cplusplus
}

#include <atomic>

/* The engine's writer while it holds output back, else NULL. */
extern std::atomic<XUScriptSystemWriter *> xuscHeldBack;

/* engineSyncOwnOutput where it runs after every text: the load alone when
 * nothing is held back. */
inline void xuscSyncOwnOutput()
{
    if (xuscHeldBack.load(std::memory_order_acquire) != nullptr)
        engineSyncOwnOutput();
}
#endif

#endif /* XUSC_LANG_CLASSES_EXT_H */
