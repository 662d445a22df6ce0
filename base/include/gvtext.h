/* gvtext.h */
#ifndef GVTEXT_H
#define GVTEXT_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
