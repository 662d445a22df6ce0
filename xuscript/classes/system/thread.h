/*
 * thread.h - what the Thread class and a context's thread manager share:
 * the Thread instance layout, the manager state kept in the context's
 * threadManager words, and the manager routines the class calls.
 */
#ifndef XUSC_THREAD_H
#define XUSC_THREAD_H

#include "engine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Thread instance. The Thread owns its members except context (made and
 * destroyed by the body), argument (released by the body) and thread (the
 * kernel handle, destroyed when the manager reaps the Thread). */
typedef struct XUScriptThread {
    XUScriptObject object;
    XUScriptObject *target;       /* retained */
    XUScriptFunction *method;     /* instance row of target's class */
    XUScriptObject *startedEvent; /* posted by the body first */
    XUScriptObject *completeEvent; /* its kernel event ends the kernel thread */
    XUScriptObject *localStorage; /* Dictionary, emptied when the body ends */
    XUScriptObject *argument;     /* retained while the body runs */
    XUScriptContext *context;     /* the body's own context while it runs */
    XUThreadh thread;             /* set by start, cleared by the reap */
    XUScriptObject *exitEvents;   /* ObjectArray of Events posted at the reap */
    XUScriptObject *lock;         /* Lock guarding exitEvents, thread, starting */
    XUScriptObject *cancelEvent;  /* the body context's cancel event */
    XUBoolean starting;           /* a start is between its check and its listing */
} XUScriptThread;

extern XUScriptClass threadClass;

/* Positions of the manager state in XUScriptContext.threadManager. */
enum {
    XUSC_TM_LIST = 0,      /* ObjectArray of the started Threads */
    XUSC_TM_LIST_LOCK = 1, /* XULockh over the list */
    XUSC_TM_THREAD = 2,    /* XUThreadh of the manager thread, NULL until needed */
    XUSC_TM_NEW = 3,       /* XUEventh posted when a Thread is listed */
    XUSC_TM_STOP = 4,      /* XUEventh posted by threadManagerStop */
    XUSC_TM_COMPLETE = 5   /* XUEventh posted by the kernel when the manager ends */
};

/* Starts the manager thread of the context when it has none. The caller
 * holds the list lock. XU_FAILED when the kernel makes no thread. */
XUStatus threadManagerEnsureRunning(XUScriptContext *context);

/* The kernel event of an Event object (NULL for none). */
XUEventh threadEventHandle(XUScriptObject *event);

#ifdef __cplusplus
}
#endif

#endif /* XUSC_THREAD_H */
