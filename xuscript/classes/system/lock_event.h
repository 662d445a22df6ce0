/*
 * lock_event.h - instance layouts of the Lock and Event classes, read by
 * the Thread code and by native creators of foreign Events.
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
#endif

#endif /* XUSC_LOCK_EVENT_H */
