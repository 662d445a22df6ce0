/*
 * process_io.cc - what a script does with a Process: ask whether it runs,
 * read its captured output, wait for its end, read its exit code and
 * terminate it. Running and ended are the state of the exit Event, which
 * the launcher's callback posts; every wait also watches the context's
 * cancel event. Output arrives as UTF-8 in blocks of at most 2048 bytes;
 * an invalid sequence in it becomes U+FFFD and the rest is kept.
 */
#include "engine.h"
#include "objects.h"
#include "lock_event.h"
#include "process.h"
#include "system_rows.h"
#include "../lang/lang_util.h"

namespace {

using xusclang::languageOf;
using xusclang::setBoolean;

constexpr size_t kBlock = 2048;
constexpr uint32_t kPollMs = 250;

XUScriptProcess *asProcess(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptProcess *>(object);
}

XUEventh exitEventOf(XUScriptProcess *process)
{
    auto *event = reinterpret_cast<XUScriptEvent *>(process->exitEvent);
    return event != nullptr ? event->event : nullptr;
}

/* A Process a script made itself has no exit Event: it never runs. */
bool ended(XUScriptProcess *process)
{
    XUEventh event = exitEventOf(process);
    return event == nullptr || xuscEventPosted(event);
}

bool cancelled(XUScriptContext *context) { return xuscEventPosted(context->threadCancel); }

/* The String output is collected in: empty, with room for one block. */
XUScriptObject *newOutput(XUScriptContext *context, XUStatus *status)
{
    XUScriptObject *text = languageOf(context)->stringWithLength(context, kBlock, status);
    if (text == nullptr && *status == XU_OK)
        *status = XU_NOMEM;
    return text;
}

/* One read of the stream into text when it brings something. The
 * launcher never cuts a character between reads, so each block decodes on
 * its own. */
XUStatus readOnce(XUScriptContext *context, LSProcessp handle, int stream, XUScriptObject *text,
                  XUStatus *readStatus)
{
    char buffer[kBlock];
    uint64_t count = 0;
    *readStatus = handle->lsProcessRead(handle, stream, buffer, sizeof buffer, &count, nullptr);
    if (*readStatus == XU_OK && count > 0)
        return xuscsys::appendOutsideBytes(context, xusclang::textOf(text), buffer,
                                           static_cast<size_t>(count));
    return XU_OK;
}

/* Reads the stream until nothing is left now, into text. */
XUStatus drain(XUScriptContext *context, LSProcessp handle, int stream, XUScriptObject *text,
               XUStatus *last)
{
    do {
        XUStatus st = readOnce(context, handle, stream, text, last);
        if (st != XU_OK)
            return st;
    } while (*last == XU_OK);
    return XU_OK;
}

/* Waits for the exit Event and, when the context has one, its cancel
 * event: the kernel's status (XU_TIMEOUT included), or SCRIPT_CANCELLED. */
XUStatus waitEnd(XUScriptContext *context, XUScriptProcess *process, uint32_t timeout)
{
    XUEventh events[2] = {exitEventOf(process), context->threadCancel};
    if (events[0] == nullptr)
        return XU_OK;
    uint64_t index = 0;
    XUStatus st = xuTaskWaitCurrent(nullptr, events[1] != nullptr ? 2 : 1, events, &index, FALSE,
                                    timeout);
    if (st == XU_OK && cancelled(context))
        return SCRIPT_CANCELLED;
    return st;
}

} // namespace

extern "C" XUStatus processRunning(XUScriptContext *, XUScriptObject *object, cVal *, int,
                                   cVal *result)
{
    setBoolean(result, !ended(asProcess(object)));
    return XU_OK;
}

extern "C" XUStatus processExitEventRow(XUScriptContext *, XUScriptObject *object, cVal *, int,
                                        cVal *result)
{
    if (result != nullptr)
        result->objectValue = asProcess(object)->exitEvent;
    return XU_OK;
}

extern "C" XUStatus processWaitForExitTimed(XUScriptContext *context, XUScriptObject *object,
                                            cVal *args, int numargs, cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUStatus st = waitEnd(context, asProcess(object), static_cast<uint32_t>(args[0].uintValue));
    setBoolean(result, st == XU_OK);
    return st == XU_TIMEOUT ? XU_OK : st;
}

extern "C" XUStatus processWaitForExit(XUScriptContext *context, XUScriptObject *object, cVal *,
                                       int, cVal *)
{
    return waitEnd(context, asProcess(object), XU_WAIT_FOREVER);
}

extern "C" XUStatus processExitCode(XUScriptContext *, XUScriptObject *object, cVal *, int,
                                    cVal *result)
{
    LSProcessp handle = asProcess(object)->processHandle;
    if (handle == nullptr)
        return XU_ARGERROR;
    int64_t code = 0;
    XUStatus st = handle->lsProcessExitCode(handle, &code);
    if (st == XU_OK && result != nullptr)
        result->uintValue = static_cast<XUScriptUnsigned>(code);
    return st;
}

extern "C" XUStatus processTerminate(XUScriptContext *, XUScriptObject *object, cVal *, int,
                                     cVal *)
{
    XUScriptProcess *process = asProcess(object);
    if (process->processHandle != nullptr && !ended(process))
        process->processHandle->lsProcessTerminate(process->processHandle, 0);
    return XU_OK;
}

/* readOutput(b): what stream 1 (TRUE) or 0 (FALSE) holds now. */
extern "C" XUStatus processReadStream(XUScriptContext *context, XUScriptObject *object,
                                      cVal *args, int numargs, cVal *result)
{
    LSProcessp handle = asProcess(object)->processHandle;
    if (handle == nullptr || args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUStatus st = XU_OK;
    XUScriptObject *text = newOutput(context, &st);
    if (text == nullptr)
        return st;
    XUStatus last = XU_OK;
    st = drain(context, handle, args[0].boolValue == 1 ? LS_STREAM_ERROR : LS_STREAM_OUTPUT, text,
               &last);
    if (st == XU_OK && last == LS_NOTREADABLE)
        st = XU_ARGERROR;
    return xuscsys::finish(context, text, st, result);
}

/* readOutput(i): waits up to the time-out for stream 0, then one block. */
extern "C" XUStatus processReadOutputTimed(XUScriptContext *context, XUScriptObject *object,
                                           cVal *args, int numargs, cVal *result)
{
    LSProcessp handle = asProcess(object)->processHandle;
    if (handle == nullptr || args == nullptr || numargs < 1 || args[0].intValue <= 0)
        return XU_ARGERROR;
    uint32_t timeout = args[0].intValue >= XU_WAIT_FOREVER ? XU_WAIT_FOREVER
                                                           : static_cast<uint32_t>(args[0].intValue);
    XUStatus st = XU_OK;
    XUScriptObject *text = newOutput(context, &st);
    if (text == nullptr)
        return st;
    XUStatus waited = handle->lsProcessWait(handle, timeout, 0);
    XUStatus last = XU_OK;
    if (waited == XU_OK)
        st = readOnce(context, handle, LS_STREAM_OUTPUT, text, &last);
    else if (waited == LS_NOTREADABLE)
        st = XU_ARGERROR;
    else if (waited != XU_TIMEOUT && waited != LS_ENDOFOUTPUT)
        st = waited;
    return xuscsys::finish(context, text, st, result);
}

/* waitForExit() with the output: reads stream 0 while the process runs,
 * then what it left in the pipe, so output written just before the end is
 * not lost. */
extern "C" XUStatus processWaitForOutput(XUScriptContext *context, XUScriptObject *object, cVal *,
                                         int, cVal *result)
{
    XUScriptProcess *process = asProcess(object);
    LSProcessp handle = process->processHandle;
    if (handle == nullptr)
        return XU_ARGERROR;
    XUStatus st = XU_OK;
    XUScriptObject *text = newOutput(context, &st);
    if (text == nullptr)
        return st;
    XUStatus last = XU_OK;
    while (st == XU_OK && !ended(process) && !cancelled(context)) {
        XUStatus waited = handle->lsProcessWait(handle, kPollMs, 0);
        if (waited == XU_OK) {
            st = readOnce(context, handle, LS_STREAM_OUTPUT, text, &last);
        } else if (waited == LS_ENDOFOUTPUT || waited == LS_NOTREADABLE) {
            /* No more output: one wait for the end (or the cancel). */
            XUStatus end = waitEnd(context, process, XU_WAIT_FOREVER);
            if (end != XU_OK && end != SCRIPT_CANCELLED)
                st = end;
            break;
        }
    }
    if (st == XU_OK && cancelled(context))
        st = SCRIPT_CANCELLED;
    if (st == XU_OK)
        st = drain(context, handle, LS_STREAM_OUTPUT, text, &last);
    return xuscsys::finish(context, text, st, result);
}
