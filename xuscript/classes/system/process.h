/*
 * process.h - what the Process class shares between its files: the
 * instance layout, the launch's exit callback and the rows of the
 * queries, output reads and waits (process_io.cc, process_info.cc).
 *
 * A Process lives in the active process list's own context and is held
 * by the list from its launch until the launcher reports its end; its
 * exit Event is posted then, and every wait watches that Event.
 */
#ifndef XUSC_PROCESS_H
#define XUSC_PROCESS_H

#include "engine.h"
#include "xuels.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUScriptProcess {
    XUScriptObject object;
    XUScriptObject *exitEvent; /* Event, posted with 0 when the process has ended */
    LSProcessp processHandle;  /* the launcher's handle, NULL when none was given */
} XUScriptProcess;

/* Given to the launcher: takes the Process of the handle off the active
 * process list and posts its exit Event. Any thread; once per process. */
XUStatus processExitCallback(LSProcessp handle);

/* Instance rows (process_io.cc). */
XUStatus processRunning(XUScriptContext *context, XUScriptObject *object, cVal *args,
                        int numargs, cVal *result);
XUStatus processExitEventRow(XUScriptContext *context, XUScriptObject *object, cVal *args,
                             int numargs, cVal *result);
XUStatus processWaitForExitTimed(XUScriptContext *context, XUScriptObject *object, cVal *args,
                                 int numargs, cVal *result);
XUStatus processWaitForExit(XUScriptContext *context, XUScriptObject *object, cVal *args,
                            int numargs, cVal *result);
XUStatus processExitCode(XUScriptContext *context, XUScriptObject *object, cVal *args,
                         int numargs, cVal *result);
XUStatus processTerminate(XUScriptContext *context, XUScriptObject *object, cVal *args,
                          int numargs, cVal *result);
XUStatus processReadStream(XUScriptContext *context, XUScriptObject *object, cVal *args,
                           int numargs, cVal *result);
XUStatus processReadOutputTimed(XUScriptContext *context, XUScriptObject *object, cVal *args,
                                int numargs, cVal *result);
XUStatus processWaitForOutput(XUScriptContext *context, XUScriptObject *object, cVal *args,
                              int numargs, cVal *result);

/* Class rows (process_info.cc). */
XUStatus processInformation(XUScriptContext *context, XUScriptObject *theClass, cVal *args,
                            int numargs, cVal *result);
XUStatus processInformationOf(XUScriptContext *context, XUScriptObject *theClass, cVal *args,
                              int numargs, cVal *result);
XUStatus processIdentifier(XUScriptContext *context, XUScriptObject *theClass, cVal *args,
                           int numargs, cVal *result);

#ifdef __cplusplus
}
#endif

#endif /* XUSC_PROCESS_H */
