/*
 * header_c.c - the public header compiled as plain C, with the layout a C
 * caller sees.
 */
#include <stddef.h>

#include "xuconsul.h"

int consulHeaderLayoutInC(void)
{
    return offsetof(ConsulInstance, xustring) == 152 && offsetof(ConsulContext, token) == 128 &&
           offsetof(ConsulKeyWatch, valueLength) == 144 &&
           offsetof(ConsulService, properties) == 104 && sizeof(ConsulContextParms) == 56;
}
