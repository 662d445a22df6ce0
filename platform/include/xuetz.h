/*
 * xuetz.h - the time-zone extension "xuetz".
 *
 * xuetzZoneOffset (ext, zone, units, &seconds): the seconds to add to a
 * local time of the named zone to reach UTC (EST gives 18000, CET -3600).
 * Zone names: the abbreviations of mail and HTTP dates (GMT, UT, UTC, Z,
 * EST/EDT, CST/CDT, MST/MDT, PST/PDT, the common European, Asian and
 * Australian ones, and a few African, South Asian and South American ones),
 * numeric offsets ("+0100", "-05:30", "UTC+2"), and region names of the
 * time-zone database ("Europe/Berlin", at the current date). Case is
 * ignored for abbreviations. XU_NOTFOUND for an unknown name (seconds
 * untouched), XU_ARGERROR for NULL arguments.
 */
#ifndef XUETZ_H
#define XUETZ_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUEtzExt {
    XUExtBase base;
    XUStatus (*xuetzZoneOffset)(struct XUEtzExt *ext, const XUChar *zone, uint32_t units,
                                double *seconds);
} XUEtzExt;
XU_STATIC_ASSERT(offsetof(XUEtzExt, xuetzZoneOffset) == 80, "slots follow the pool");

static inline XUStatus xuetzZoneOffset(XUExtensionh ext, const XUChar *zone, uint32_t units,
                                       double *seconds)
{
    return ((XUEtzExt *)ext)->xuetzZoneOffset((XUEtzExt *)ext, zone, units, seconds);
}

#ifdef __cplusplus
}
#endif

#endif /* XUETZ_H */
