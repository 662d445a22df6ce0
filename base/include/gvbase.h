/*
 * gvbase.h - the base utility library: every routine linked into the
 * deliverables, by area.
 */
#ifndef GVBASE_H
#define GVBASE_H

#include "xu.h"
#include "log4qel.h"
#include "gvmisc.h"    /* atomics, dates, UUID text */
#include "gvtext.h"    /* text and memory primitives, modified UTF-8 */
#include "gvunicode.h" /* character classes and case mapping */
#include "gvutf.h"     /* UTF codecs, UTF-8 walking */
#include "gvutf8text.h" /* UTF-8 case mapping, search and editing */
#include "gvformat.h"   /* the formatting engine */
#include "gvpooltext.h" /* transcoding into pooled strings */
#include "xuoutstream.h" /* the transcoding output stream */
#include "gvmath.h"     /* power and exponential */
#include "gvbuffer.h"   /* growable buffer, hex and percent coding, tokens, join, sort */
#include "gvalias.h"    /* the names other parts of the system use */

#endif
