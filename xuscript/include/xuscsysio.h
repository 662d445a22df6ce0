/*
 * xuscsysio.h - the process-wide writer of System output.
 *
 * System.print and System.println write to one writer per process, found
 * under the kernel option "xuscript.system.io" (type 5, 8 bytes: the
 * writer's address, stored with process scope). When the option holds none,
 * the first output builds one over standard output and stores it there. A
 * host that stores its own writer of this form first receives all System
 * output instead; it needs only the fields up to and including consoleLock,
 * and may keep fields of its own after them.
 *
 * The record follows the object-header convention: eyecatcher first,
 * destroy in the third pointer-sized slot, operations after it.
 *   noOp       answers XU_OK; a writer that holds output back writes it out
 *              here, so callers use it to have everything written (before
 *              standard input is read, before errors are shown);
 *   write      text in the session encoding, count in bytes;
 *   writeLine  UTF-16 text, count in units, then a line end;
 *   handle     the file descriptor written to.
 * The writer made by the engine keeps its own fields after consoleLock;
 * they are no part of the form a host writer must have.
 *
 * Plain C; every offset is checked below.
 */
#ifndef XUSCSYSIO_H
#define XUSCSYSIO_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SystemIOWriter SystemIOWriter;
struct SystemIOWriter {
    XUGeneric generic;  /* 0: oven XU_GENERIC_TAG once complete, name NULL, destroy at 16 */
    XUStatus (*noOp)(SystemIOWriter *writer);                                   /* 24 */
    void *unset[2];                                                            /* 32: NULL */
    XUStatus (*write)(SystemIOWriter *writer, const void *bytes, uint64_t count); /* 48 */
    XUStatus (*writeLine)(SystemIOWriter *writer, const XUChar *text, uint64_t units); /* 56 */
    int64_t handle;                                                            /* 64 */
    pthread_mutex_t consoleLock; /* 72: held around every write of the engine's writer */

    /* The engine's own writer only. */
    NLScei encoding;     /* 112: what write takes */
    uint32_t capacity;   /* 116: bytes the buffer holds; 0: every write goes out at once */
    XUPoolh pool;        /* 120: the kernel's globalPool */
    uint8_t *buffer;     /* 128: output held back, capacity bytes */
    uint32_t buffered;   /* 136: bytes waiting in buffer */
    XUStatus failure;    /* 140: the first failed write of held-back output, or XU_OK */
};

#define XUSC_SYSIO_AT(field_, off_) \
    XU_STATIC_ASSERT(offsetof(SystemIOWriter, field_) == (off_), "writer " #field_ " at " #off_)
XUSC_SYSIO_AT(generic.oven, 0);
XUSC_SYSIO_AT(generic.name, 8);
XUSC_SYSIO_AT(generic.destroy, 16);
XUSC_SYSIO_AT(noOp, 24);
XUSC_SYSIO_AT(unset, 32);
XUSC_SYSIO_AT(write, 48);
XUSC_SYSIO_AT(writeLine, 56);
XUSC_SYSIO_AT(handle, 64);
XUSC_SYSIO_AT(consoleLock, 72);
XUSC_SYSIO_AT(encoding, 112);
XUSC_SYSIO_AT(capacity, 116);
XUSC_SYSIO_AT(pool, 120);
XUSC_SYSIO_AT(buffer, 128);
XUSC_SYSIO_AT(buffered, 136);
XUSC_SYSIO_AT(failure, 140);
XU_STATIC_ASSERT(sizeof(pthread_mutex_t) == 40, "the console lock is 40 bytes");
XU_STATIC_ASSERT(sizeof(SystemIOWriter) == 144, "SystemIOWriter is 144 bytes");

/* The option that holds the writer's address. */
#define XUSC_SYSTEM_WRITER_OPTION u"xuscript.system.io"
#define XUSC_SYSTEM_WRITER_OPTION_UNITS 18

#ifdef __cplusplus
}
#endif

#endif /* XUSCSYSIO_H */
