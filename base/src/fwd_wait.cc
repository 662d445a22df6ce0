/*
 * fwd_wait.cc - waiting on kernel events from any thread.
 */
#include "xu.h"

extern "C" XUStatus xuWaitForEvents(XUTaskh task, size_t count, XUEventh *events,
                                    uint64_t *posted, XUBoolean waitAll, uint32_t timeoutMs)
{
    /* Callers without a task of their own pass NULL or the kernel handle:
     * the calling thread's task serves, else the root handle. */
    if (task == nullptr || static_cast<void *>(task) == static_cast<void *>(xuKernel)) {
        task = nullptr;
        if (xuKernel != nullptr) {
            if (xuKernel->xuTaskCurrent != nullptr)
                task = xuTaskCurrent(xuKernel);
            if (task == nullptr)
                task = xuKernel->rootHndl;
        }
        if (task == nullptr)
            return XU_FAILED;
    }
    /* waitAll goes on as the byte it is: bit 0 waits for all, 2 is mode 2. */
    return task->taskWait(task, count, events, posted, static_cast<uint32_t>(waitAll), timeoutMs);
}
