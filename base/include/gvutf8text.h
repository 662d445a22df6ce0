/* gvutf8text.h */
#ifndef GVUTF8TEXT_H
#define GVUTF8TEXT_H

#include "xu.h"

#endif
