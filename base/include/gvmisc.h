/* gvmisc.h */
#ifndef GVMISC_H
#define GVMISC_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
