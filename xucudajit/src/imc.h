/*
 * imc.h - what the compiler's files share: the text buffers, the report
 * routine and the steps of compile.
 */
#ifndef XUIMC_IMPL_H
#define XUIMC_IMPL_H

#include <cstddef>

#include "xucudajit.h"

namespace imc {

/* A growable byte text, NUL-terminated whenever it is read. Plain heap
 * memory: the compiler owns its buffers apart from its pool. */
struct TextBuf {
    char *data = nullptr;
    size_t len = 0;
    size_t cap = 0;
};
TextBuf *bufNew();
void bufFree(TextBuf *b);
bool bufAppend(TextBuf *b, const char *text, size_t n);
inline bool bufAppend(TextBuf *b, char c) { return bufAppend(b, &c, 1); }
const char *bufText(TextBuf *b); /* never NULL */
inline TextBuf *buf(void *slot) { return static_cast<TextBuf *>(slot); }

/* A new pool of that name and a zero-filled object of size from it; NULL
 * (and no pool left) when either cannot be had. */
void *newPooled(const char *poolName, size_t size, XUPoolh *pool);

/* Reports to a sink: a text (status 0) to its journal and its text
 * receiver, or a status as a catalogue message with arg (may be NULL). */
void report(const xuimcMessageSink *sink, int severity, const char *text, XUStatus status,
            const char *arg = nullptr);

/* Prelude, define lines and structures. */
bool buildPrelude(TextBuf *b);
XUStatus addDefine(xuimcCompiler *c, const char *definition);
XUStatus emitStructs(xuimcCompiler *c, const xuimcStructDesc *structs, int32_t count);
XUStatus emitF(xuimcCompiler *c, XUBoolean newline, const char *format, ...);
XUStatus emitV(xuimcCompiler *c, XUBoolean newline, const char *format, va_list args);

/* Compile and the code stream. */
xuimcCodeStream *compile(xuimcCompiler *c, xuimcMessageSink *sink, const char *name);

/* Option letters to positions; -1 for a letter that is none. */
int optionPosition(int32_t letter);

} // namespace imc

#endif
