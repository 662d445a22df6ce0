/* gvpooltext.h */
#ifndef GVPOOLTEXT_H
#define GVPOOLTEXT_H

#include "xu.h"

#endif
