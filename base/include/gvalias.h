/* gvalias.h */
#ifndef GVALIAS_H
#define GVALIAS_H

#include "xu.h"

#endif
