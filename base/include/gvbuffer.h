/* gvbuffer.h */
#ifndef GVBUFFER_H
#define GVBUFFER_H

#include "xu.h"

#endif
