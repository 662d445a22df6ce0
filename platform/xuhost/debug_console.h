/*
 * debug_console.h - "xuhost run --debug": a TEVL program run with the
 * debugger attached to a console in the same terminal.
 */
#ifndef XUHOST_DEBUG_CONSOLE_H
#define XUHOST_DEBUG_CONSOLE_H

#include "xutevl.h"

struct DebugConsole;

/* Attaches the debugger of program to a console that reads command lines
 * from standard input and writes what the debugger shows to standard
 * output. The program stops before its first statement. NULL (the reason
 * on standard error) when the session cannot be started. */
DebugConsole *debugConsoleAttach(TevlInstance *instance, TevlContext *program, XUJnlh journal,
                                 const char *file);
/* After the run: ends the console and frees it. */
void debugConsoleEnd(DebugConsole *console);

#endif
