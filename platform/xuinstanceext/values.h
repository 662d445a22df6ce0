/*
 * values.h - the typed-value constructors shared by the extensions that hand
 * out an instance service (xuinstance, xudictionary).
 */
#ifndef XUINST_VALUES_H
#define XUINST_VALUES_H

#include "xuinstanceext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The operations as one table; static, valid while the library is loaded. */
const XUInstanceService *xuInstanceServiceTable(void);

#ifdef __cplusplus
}
#endif

#endif
