/*
 * debugger.h - the remote source debugger of a TEVL context: the program
 * thread's stop hook, the session start and stop, the builtins and the
 * protocol pieces that can be tried without a connection.
 */
#ifndef TEVL_DEBUGGER_H
#define TEVL_DEBUGGER_H

#include <string>

#include "tevl.h"

/* Debugger bits of the context's flag word (atomic OR and AND only). */
#define TEVL_DBG_STEP 0x2u
#define TEVL_DBG_STOPPED 0x40u
#define TEVL_DBG_ACTIVE 0x200u
#define TEVL_DBG_FIRST_STOP 0x4000u
#define TEVL_DBG_LEAVE 0x10000u /* the same bit as the host's cancel: the run ends */
#define TEVL_DBG_ATTENTION 0x100000u /* a command waits, or a step or exit stop is armed */
#define TEVL_DBG_BREAKS 0x200000u    /* at least one breakpoint is bound to a statement */
/* With TEVL_DBG_ACTIVE, the runner calls the hook for a statement that has
 * a breakpoint or while one of these is set. */
#define TEVL_DBG_HOOK_BITS \
    (TEVL_DBG_STEP | TEVL_DBG_STOPPED | TEVL_DBG_FIRST_STOP | TEVL_DBG_LEAVE | TEVL_DBG_ATTENTION)
/* The bits under which the debugger could stop the program: the short ways
 * of the interpreter (loop turns, plain-number statements, frameless
 * calls) give way while any is set. An attached debugger alone costs them
 * nothing; a command that arrives sets TEVL_DBG_ATTENTION, which they see
 * at their next statement. */
#define TEVL_DBG_GATE (TEVL_DBG_HOOK_BITS | TEVL_DBG_BREAKS)

/* Handler results that drive the session. */
#define TEVL_DBG_RESUME ((XUStatus)0x8afff1c4)
#define TEVL_DBG_RESUME_STEP ((XUStatus)0x8afff1c5)
#define TEVL_DBG_RESUME_QUIT ((XUStatus)0x8afff1e5)
#define TEVL_DBG_BAD_COMMAND ((XUStatus)0x8afff1bf)
#define TEVL_DBG_CODESTORE ((XUStatus)0x8afff1df)

struct TevlBuiltinArgs;

/* Runner: before each statement while TEVL_DBG_ACTIVE is set. */
void tevl_debug_before_statement(TevlContext *ctx, TevlCodeEntry *entry);
/* Runner: after a run of the main stream. */
void tevl_debug_run_ended(TevlContext *ctx);
/* Ends the session and frees its state; waits for the debug thread. */
XUStatus tevl_debugger_stop(TevlContext *ctx);
XUStatus tevl_debugger_configure(TevlContext *ctx, const char *host, int32_t port,
                                 const char *display, const char *uuid, uint8_t wait);
const char *tevl_error_text(TevlContext *ctx, int32_t code);
/* "Function name(params);" in a general-pool block (the caller frees it). */
char *tevl_function_header(TevlContext *ctx, TevlFunction *f);
/* Prints the regenerated source of a stream's entries or of a function:
 * 0x8afff1e0 unknown function, 0x8afff1df protected (stored) function. */
XUStatus tevl_debugsrc(TevlContext *ctx, int64_t first, int64_t count, int64_t stream,
                       const char *name);

XUStatus tevl_builtin_debugger(TevlContext *ctx, TevlBuiltinArgs *a);
XUStatus tevl_builtin_debugsrc(TevlContext *ctx, TevlBuiltinArgs *a);
XUStatus tevl_builtin_jsonsrc(TevlContext *ctx, TevlBuiltinArgs *a);

namespace tevldbg {

/* Appends text escaped for a quoted member of a reply: quote, backslash
 * and control characters become escapes. */
void appendEscaped(std::string &out, const char *text, size_t length);
/* Appends a reply template: its single quotes become double quotes. */
void appendTemplate(std::string &out, const char *text);
/* 32 or 36 characters of line equal to the session UUID, compared without
 * an early exit. */
bool uuidMatches(const char *uuid36, const char *line, size_t length);
/* A random (version 4) UUID in its 36-character text form. */
bool uuidMake(char out[37]);

/* Command-line reading of the engine, as the protocol reader fuzz target
 * drives it: the parse of one received line into a command record.
 * Answers 0 for a command, TEVL_DBG_BAD_COMMAND, or XU_ENDOFDATA for an
 * empty line. */
struct ParsedCommand {
    int row = -1;
    uint32_t bits = 0;
    int64_t line = 0;
    int64_t numbers[20] = {};
    int numberCount = 0;
    std::string name, package, value, feature, expression;
    int64_t transaction = 0;
    uint32_t signalMask = 0;
    int32_t status = 0;
    bool badLine = false; /* -n with no number, or one that does not fit */
};
XUStatus parseCommand(const char *line, size_t length, ParsedCommand &out);
const char *commandWord(int row);

} // namespace tevldbg

#endif
