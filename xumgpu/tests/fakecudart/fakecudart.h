/*
 * fakecudart.h - a CUDA runtime of our own for tests: it has the real
 * runtime's file name and SONAME (libcudart.so.13), records the operations
 * called on it and answers with scripted statuses. A test binary linked
 * with it loads it in place of the installed runtime.
 *
 * Devices 0 and 1 exist; device 0 is current at first. Allocations and
 * streams are made-up addresses, never to be touched. cudaGetErrorString
 * is a table lookup and is not recorded.
 */
#ifndef FAKECUDART_H
#define FAKECUDART_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FakeCudaCall {
    char name[32];
    uintptr_t a; /* the first pointer or device argument */
    uint64_t b;  /* a size, count or flags */
    int64_t c;   /* a kind or value */
} FakeCudaCall;

/* Forget the calls and the script; device 0 current. */
void fakeCudaReset(void);
/* The next call of that operation returns status (and does nothing). */
void fakeCudaFailNext(const char *operation, int status);
size_t fakeCudaCallCount(void);
const FakeCudaCall *fakeCudaCallAt(size_t index);
/* The current device as the runtime keeps it. */
int fakeCudaCurrentDevice(void);

#ifdef __cplusplus
}
#endif

#endif
