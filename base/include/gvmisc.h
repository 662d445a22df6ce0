/*
 * gvmisc.h - atomics, dates and UUID text.
 *
 * Atomic words are 64-bit and naturally aligned; every operation is one
 * locked read-modify-write and a full barrier. A lock-bit list head is a
 * 64-bit word holding the address of the first node with bit 0 as the lock
 * bit (0 = empty list); nodes are at least 2-byte aligned and keep the link
 * to the next node at a fixed byte offset, the same for every call on one
 * list.
 */
#ifndef GVMISC_H
#define GVMISC_H

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ atomics */

/* 1 when *word held expected and now holds replacement, else 0 (word kept). */
int gvAtomicCmpSwap(volatile int64_t *word, int64_t expected, int64_t replacement);
/* The counter's new value; wraps modulo 2^64. */
int64_t gvAtomicAdd(volatile int64_t *counter, int64_t addend);
void gvAtomicAnd(volatile uint64_t *word, uint64_t mask);
void gvAtomicOr(volatile uint64_t *word, uint64_t bits);

/* Push node on the list; returns the previous first node. Waits while a pop
 * holds the lock bit. */
void *gvAtomicPush(volatile uint64_t *head, void *node, size_t linkOffset);
/* Take the first node off, or NULL when the list is empty. */
void *gvAtomicPop(volatile uint64_t *head, size_t linkOffset);

/* -------------------------------------------------------------- dates */

/* Calendar date of seconds since 1960-01-01 00:00. Months are 1-12, weekday
 * 0 is Sunday. Any out may be NULL. Negative seconds give year 1960, month 1
 * and a day of 0 or less (times before 1960 are outside the range). */
void gvSecondsToDate(double seconds, int *month, int *day, int *year, unsigned *weekday);

/* --------------------------------------------------------------- UUIDs */

/* 16 bytes; the integer fields in the machine's byte order. */
typedef struct XUUuid {
    uint32_t uuidData1;
    uint16_t uuidData2;
    uint16_t uuidData3;
    uint8_t uuidData4[8];
} XUUuid;
XU_STATIC_ASSERT(sizeof(XUUuid) == 16, "a UUID is 16 bytes");

#define XU_UUID_TEXT_UNITS 36

/* 8-4-4-4-12 upper-case hexadecimal digits with dashes at units 8, 13, 18
 * and 23; no terminator. XU_ARGERROR for NULL arguments. */
XUStatus gvUuidToText(const XUUuid *uuid, XUChar out[XU_UUID_TEXT_UNITS]);
/* Reads the 32 digit positions (either case) of a 36-unit text; the dash
 * positions are not looked at. XU_ARGERROR at the first bad digit: groups
 * read before it keep their values, and a bad digit in the first group sets
 * uuidData1 to 0. */
XUStatus gvUuidFromText(const XUChar text[XU_UUID_TEXT_UNITS], XUUuid *uuid);

#ifdef __cplusplus
}
#endif

#endif /* GVMISC_H */
