/* gvformat.h */
#ifndef GVFORMAT_H
#define GVFORMAT_H

#include "xu.h"

#endif
