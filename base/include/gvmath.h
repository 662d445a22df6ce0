/* gvmath.h */
#ifndef GVMATH_H
#define GVMATH_H

#include "xu.h"

#endif
