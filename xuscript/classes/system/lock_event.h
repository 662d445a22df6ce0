/*
 * lock_event.h - instance layouts of the Lock and Event classes, read by
 * the Thread code and by native creators of foreign Events, and the two
 * kernel questions every waiting class asks.
 */
#ifndef XUSC_LOCK_EVENT_H
#define XUSC_LOCK_EVENT_H

#include "engine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lock instance: the kernel's shared/exclusive lock, NULL when none was made. */
typedef struct XUScriptLock {
    XUScriptObject object;
    XULockh lock;
} XUScriptLock;

/* Event instance. A foreign Event gets its kernel event only through
 * eventCreateKernelEvent, after its creator filled alien. */
typedef struct XUScriptEvent {
    XUScriptObject object;
    XUForeignEvent alien;
    XUBoolean isForeign;
    XUBoolean createPosted;
    XUEventh event;
    XUInstanceHdr *eventInstance; /* owns event when set */
} XUScriptEvent;

extern XUScriptClass lockClass;
extern XUScriptClass eventClass;

#ifdef __cplusplus
}

/* Whether a kernel event is posted; a missing one never is. */
inline bool xuscEventPosted(XUEventh event)
{
    uint32_t value = 0;
    return event != nullptr && xutEventTest(event, &value) != FALSE;
}

/* The task a wait runs on: the kernel's current task, else its root. */
inline XUTaskh xuscWaitTask(XUHndlp kernel)
{
    if (kernel == nullptr)
        return nullptr;
    XUTaskh task = kernel->xuTaskCurrent != nullptr ? kernel->xuTaskCurrent(kernel) : nullptr;
    return task != nullptr ? task : kernel->rootHndl;
}
#endif

#endif /* XUSC_LOCK_EVENT_H */
