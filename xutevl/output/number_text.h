/*
 * number_text.h - the text the default "best12." format gives a number,
 * made here without the format facility where the result is certain, for
 * writers of many cells (table export). Everything else goes to the
 * formatter, which stays the one authority on these texts.
 */
#ifndef TEVL_NUMBER_TEXT_H
#define TEVL_NUMBER_TEXT_H

#include <stddef.h>

#include "tevl.h"

/* Room a caller gives tevl_best12_double. */
#define TEVL_BEST12_ROOM 24

/* The text "best12." gives v with its leading blanks dropped, written at
 * out (TEVL_BEST12_ROOM bytes, no terminator); its length, or 0 when v is
 * one this path leaves to the formatter (missing values, NaN, infinities,
 * values near a power of ten or outside 0.001 .. 1e11, long integers). */
size_t tevl_best12_double(double v, char *out);

/* Whether values of the holder type print with the format facility's own
 * "best12." (the default), so that the fast texts are the formatter's. */
bool tevl_default_is_best12(TevlContext *ctx, uint32_t type);

#endif
