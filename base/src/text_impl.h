/*
 * text_impl.h - the forms of the hot text routines (private to base/).
 *
 * Each hot routine exists as a plain generic loop and as SSE2 and AVX2
 * forms; the public routines call through the table the process chose once
 * from the processor's features. Every form of a routine gives the same
 * result; the tests hold them against each other.
 *
 * Forms take valid pointers: the NULL and empty-input rules of the public
 * routines are applied before a form is called. x86-64 only: SSE2 is part of
 * the base instruction set there.
 */
#ifndef GV_TEXT_IMPL_H
#define GV_TEXT_IMPL_H

#include <stddef.h>
#include <stdint.h>

#include "xu.h"

namespace gvtext {

/* The operations that have several forms. Lengths of counted forms are in
 * elements; a result of -1 means none. */
struct Forms {
    size_t (*strLen)(const char *s);
    size_t (*strTLen)(const XUChar *s);
    void (*memCpy)(const void *src, void *dst, size_t len);
    void (*memSet)(void *buf, uint8_t value, size_t len);
    void (*memTSet)(XUChar *buf, XUChar value, size_t count);
    int64_t (*memChr)(const uint8_t *buf, size_t len, uint8_t value);
    int64_t (*memNotChr)(const uint8_t *buf, size_t len, uint8_t value);
    int64_t (*memTChr)(const XUChar *buf, size_t count, XUChar value);
    int64_t (*memTNotChr)(const XUChar *buf, size_t count, XUChar value);
    void (*upper)(char *buf, size_t len);
    void (*lower)(char *buf, size_t len);
    XUStrSize (*find)(const XUChar *text, XUStrSize textLen, const XUChar *pattern,
                      XUStrSize patternLen);
};

enum class Level { Generic, Sse2, Avx2 };

/* The forms of one level, and whether this processor can run them. */
const Forms &formsFor(Level level);
bool levelSupported(Level level);
/* The level and forms this process uses, chosen on first use. */
Level processLevel();
const Forms &forms();

/* ---- the forms, by file */

/* text_length.cc */
size_t strLenGeneric(const char *s);
size_t strLenSse2(const char *s);
size_t strLenAvx2(const char *s);
size_t strTLenGeneric(const XUChar *s);
size_t strTLenSse2(const XUChar *s);
size_t strTLenAvx2(const XUChar *s);

/* text_memory.cc */
void memCpyGeneric(const void *src, void *dst, size_t len);
void memCpyBlock(const void *src, void *dst, size_t len);
void memSetGeneric(void *buf, uint8_t value, size_t len);
void memSetBlock(void *buf, uint8_t value, size_t len);
void memTSetGeneric(XUChar *buf, XUChar value, size_t count);
void memTSetSse2(XUChar *buf, XUChar value, size_t count);
void memTSetAvx2(XUChar *buf, XUChar value, size_t count);

/* text_search.cc */
int64_t memChrGeneric(const uint8_t *buf, size_t len, uint8_t value);
int64_t memChrSse2(const uint8_t *buf, size_t len, uint8_t value);
int64_t memChrAvx2(const uint8_t *buf, size_t len, uint8_t value);
int64_t memNotChrGeneric(const uint8_t *buf, size_t len, uint8_t value);
int64_t memNotChrSse2(const uint8_t *buf, size_t len, uint8_t value);
int64_t memNotChrAvx2(const uint8_t *buf, size_t len, uint8_t value);
int64_t memTChrGeneric(const XUChar *buf, size_t count, XUChar value);
int64_t memTChrSse2(const XUChar *buf, size_t count, XUChar value);
int64_t memTChrAvx2(const XUChar *buf, size_t count, XUChar value);
int64_t memTNotChrGeneric(const XUChar *buf, size_t count, XUChar value);
int64_t memTNotChrSse2(const XUChar *buf, size_t count, XUChar value);
int64_t memTNotChrAvx2(const XUChar *buf, size_t count, XUChar value);
XUStrSize findGeneric(const XUChar *text, XUStrSize textLen, const XUChar *pattern,
                      XUStrSize patternLen);
XUStrSize findSse2(const XUChar *text, XUStrSize textLen, const XUChar *pattern,
                   XUStrSize patternLen);
XUStrSize findAvx2(const XUChar *text, XUStrSize textLen, const XUChar *pattern,
                   XUStrSize patternLen);

/* text_case.cc */
void upperGeneric(char *buf, size_t len);
void upperSse2(char *buf, size_t len);
void upperAvx2(char *buf, size_t len);
void lowerGeneric(char *buf, size_t len);
void lowerSse2(char *buf, size_t len);
void lowerAvx2(char *buf, size_t len);

} // namespace gvtext

#endif
