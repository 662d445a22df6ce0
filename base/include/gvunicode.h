/* gvunicode.h */
#ifndef GVUNICODE_H
#define GVUNICODE_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
