/*
 * gvbase.h - the base utility library: every routine linked into the
 * deliverables, by area.
 */
#ifndef GVBASE_H
#define GVBASE_H

#include "xu.h"
#include "log4qel.h"
#include "gvmisc.h"    /* atomics, dates, UUID text */
#include "gvtext.h"    /* text and memory primitives */
#include "gvunicode.h" /* character classes and case mapping */
#include "gvutf.h"     /* UTF codecs, UTF-8 walking, modified UTF-8 */

#endif
