/*
 * format.h - the compiler's own printf-style formatter: integers,
 * characters, texts and pointers, no floating point. A conversion it does
 * not know is copied into the output as written.
 */
#ifndef XUIMC_FORMAT_H
#define XUIMC_FORMAT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace imc {

/* Where characters go: into out (when not NULL) at count, and counted. */
struct FormatSink {
    char *out = nullptr;
    size_t count = 0;
};
using PutChar = void (*)(char c, FormatSink *sink);
void putStore(char c, FormatSink *sink);
void putCount(char c, FormatSink *sink);

/* One conversion; spec points just behind its '%'. The position behind the
 * conversion character, or NULL when spec holds none it knows (nothing is
 * consumed or written then). */
const char *formatOne(const char *spec, va_list *args, PutChar put, FormatSink *sink);

/* The drivers: the number of characters the format produces (a NUL is
 * written behind them, not counted, when out is given). */
int32_t vformatInto(char *out, const char *format, va_list args);
int32_t vformatCount(const char *format, va_list args);
int32_t formatCount(const char *format, ...);

} // namespace imc

#endif
