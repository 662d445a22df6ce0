/*
 * xudump.h - hex dumps of a memory buffer, 16 bytes a line, into a kernel
 * logger or a journal.
 *
 * Each line is one message of the kernel's catalogue; its id carries the
 * line's header form and its byte count n (1..16): base + n - 1. A dump of
 * length bytes is length / 16 full lines, then one line of the rest; no line
 * for a length of 0. Message arguments, in order: [label] [offset] line
 * address, n byte values, n characters (bytes 32..126 as themselves, others
 * '.'); the offset is passed unchanged on every line, and numbers arrive as
 * 64-bit values. The label is an XUChar text passed through unchanged.
 *
 * Sinks: a logger at a given level (tested before each line), a logger at
 * level 9 (no test), a journal in order, a journal last line first. Journal
 * lines are posted at severity 1.
 */
#ifndef XUDUMP_H
#define XUDUMP_H

#include "log4qel.h"
#include "xu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Message bases of the four header forms. */
#define XUDUMPBUF_LINE_PLAIN ((XUStatus)0x807fc200)   /* address, bytes, characters */
#define XUDUMPBUF_LINE_LABELED ((XUStatus)0x807fc210) /* label, offset, address, ... */
#define XUDUMPBUF_LINE_OFFSET ((XUStatus)0x807fc220)  /* offset, address, ... */
#define XUDUMPBUF_LINE_LABEL ((XUStatus)0x807fc230)   /* label, address, ... */

#define XUDUMPBUF_BYTES_PER_LINE 16

/* Dump to logger at level: label and a non-zero offset choose the form
 * (labeled, label, offset or plain). Returns 0. */
XUStatus xuDumpBufLog(Loggerp logger, int level, const XUChar *label, uint64_t offset,
                      const void *bytes, size_t length);

/* Label and offset. */
XUStatus xuDumpBufLabeledJnlBack(XUJnlh jnl, const XUChar *label, uint64_t offset,
                                 const void *bytes, size_t length);
XUStatus xuDumpBufLabeledLog9(Loggerp logger, const XUChar *label, uint64_t offset,
                              const void *bytes, size_t length);
XUStatus xuDumpBufLabeledLevel(Loggerp logger, int level, const XUChar *label, uint64_t offset,
                               const void *bytes, size_t length);
XUStatus xuDumpBufLabeledJnl(XUJnlh jnl, const XUChar *label, uint64_t offset, const void *bytes,
                             size_t length);

/* Label. */
XUStatus xuDumpBufLabelJnlBack(XUJnlh jnl, const XUChar *label, const void *bytes,
                               size_t length);
XUStatus xuDumpBufLabelLog9(Loggerp logger, const XUChar *label, const void *bytes,
                            size_t length);
XUStatus xuDumpBufLabelLevel(Loggerp logger, int level, const XUChar *label, const void *bytes,
                             size_t length);
XUStatus xuDumpBufLabelJnl(XUJnlh jnl, const XUChar *label, const void *bytes, size_t length);

/* Offset. */
XUStatus xuDumpBufOffsetJnlBack(XUJnlh jnl, uint64_t offset, const void *bytes, size_t length);
XUStatus xuDumpBufOffsetLog9(Loggerp logger, uint64_t offset, const void *bytes, size_t length);
XUStatus xuDumpBufOffsetLevel(Loggerp logger, int level, uint64_t offset, const void *bytes,
                              size_t length);
XUStatus xuDumpBufOffsetJnl(XUJnlh jnl, uint64_t offset, const void *bytes, size_t length);

/* No header. */
XUStatus xuDumpBufPlainJnlBack(XUJnlh jnl, const void *bytes, size_t length);
XUStatus xuDumpBufPlainLog9(Loggerp logger, const void *bytes, size_t length);
XUStatus xuDumpBufPlainLevel(Loggerp logger, int level, const void *bytes, size_t length);
XUStatus xuDumpBufPlainJnl(XUJnlh jnl, const void *bytes, size_t length);

#ifdef __cplusplus
}
#endif

#endif
