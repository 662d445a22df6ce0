/* xuoutstream.h */
#ifndef XUOUTSTREAM_H
#define XUOUTSTREAM_H

#include "xu.h"

#endif
