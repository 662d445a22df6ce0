/* gvutf.h */
#ifndef GVUTF_H
#define GVUTF_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
