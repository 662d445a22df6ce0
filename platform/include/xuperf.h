/*
 * xuperf.h - the clock extension "xuperf": a monotonic microsecond clock.
 *
 * perfTimeQuery fills a 120-byte time record: microseconds and nanoseconds
 * of a clock that never goes back (its start is arbitrary, fixed for the
 * process), and the wall-clock time for log texts. Callers divide the
 * microseconds by 1000 for milliseconds. NULL extension or record:
 * XU_ARGERROR; a clock the system cannot read: XU_FAILED (the record is then
 * zeroed).
 */
#ifndef XUPERF_H
#define XUPERF_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUPerfTime {
    uint64_t micros;      /* 0: monotonic microseconds */
    uint64_t nanos;       /* 8: the same instant in nanoseconds */
    double wallSeconds;   /* 16: seconds since 1960-01-01 GMT */
    uint8_t reserved[96]; /* to 120 */
} XUPerfTime;
XU_STATIC_ASSERT(sizeof(XUPerfTime) == 120, "time record is 120 bytes");
XU_STATIC_ASSERT(offsetof(XUPerfTime, micros) == 0, "microseconds at 0");

typedef struct XUPerfExt {
    XUExtBase base;
    XUStatus (*perfTimeQuery)(struct XUPerfExt *ext, XUPerfTime *record);
} XUPerfExt;
XU_STATIC_ASSERT(offsetof(XUPerfExt, perfTimeQuery) == 80, "slots follow the pool");

static inline XUStatus perfTimeQuery(XUExtensionh ext, XUPerfTime *record)
{
    return ((XUPerfExt *)ext)->perfTimeQuery((XUPerfExt *)ext, record);
}

#ifdef __cplusplus
}
#endif

#endif /* XUPERF_H */
