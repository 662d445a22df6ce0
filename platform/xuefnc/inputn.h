/*
 * inputn.h - INPUTN's informats, apart from the library's calling layer.
 *
 * The informat "ANYDTDTE." reads a date, or the date of a datetime, in any
 * of these forms (blanks around it are ignored, month names in any case):
 *   15JAN2024, 15JAN24, 15-JAN-2024, 15 Jan 2024        day, month, year
 *   2024-01-15, 2024/01/15, 20240115                    year, month, day
 *   01/15/2024, 01-15-24                                month, day, year
 *   January 15, 2024; Jan 15 2024                       month name first
 * each optionally followed by a time (":", "T" or a blank, then hh:mm[:ss]),
 * which is ignored. Two-digit years 00-59 are 2000-2059, 60-99 1960-1999.
 * Anything else, or a day that does not exist, reads as missing.
 */
#ifndef XUEFNC_INPUTN_H
#define XUEFNC_INPUTN_H

#include <cstddef>

namespace efnc {

/* True for an informat name INPUTN offers ("ANYDTDTE." in any case). */
bool informatKnown(const char *name, size_t bytes);

/* The day count from 1960-01-01 of a UTF-8 text, or false when it is no date. */
bool readAnyDate(const char *text, size_t bytes, long long *days);

} // namespace efnc

#endif
