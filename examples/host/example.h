/*
 * example.h - what the host examples share: the kernel made and an
 * extension loaded with a message when either fails, XUChar text to and
 * from UTF-8, and one line per failing call.
 *
 * Every example defines EXAMPLE_NAME (its program name) before it includes
 * this file. Plain C.
 */
#ifndef HOST_EXAMPLE_H
#define HOST_EXAMPLE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xu.h"
#include "xukernel_host.h"

#ifndef EXAMPLE_NAME
#error "define EXAMPLE_NAME before including example.h"
#endif

/* "NAME: what: why (status 0x...)" on standard error (why may be NULL);
 * returns 1, the exit status of a failed run. */
static inline int exampleFail(const char *what, const char *why, XUStatus status)
{
    fprintf(stderr, EXAMPLE_NAME ": %s%s%s (status 0x%08x)\n", what, why != NULL ? ": " : "",
            why != NULL ? why : "", (unsigned)status);
    return 1;
}

/* UTF-8 to a new NUL-terminated XUChar text (the caller frees it), or NULL
 * when out of memory or the bytes are not UTF-8. *units (may be NULL) gets
 * the length without the terminator. */
static inline XUChar *exampleWide(const char *utf8, size_t *units)
{
    size_t n = strlen(utf8), out = 0;
    XUChar *w = (XUChar *)malloc((n + 1) * sizeof(XUChar)); /* UTF-16 never takes more units */
    if (w == NULL)
        return NULL;
    for (size_t i = 0; i < n;) {
        unsigned char b = (unsigned char)utf8[i];
        uint32_t cp;
        size_t more;
        if (b < 0x80) {
            cp = b, more = 0;
        } else if (b >= 0xC2 && b < 0xE0) {
            cp = b & 0x1F, more = 1;
        } else if (b >= 0xE0 && b < 0xF0) {
            cp = b & 0x0F, more = 2;
        } else if (b >= 0xF0 && b < 0xF5) {
            cp = b & 0x07, more = 3;
        } else {
            free(w);
            return NULL;
        }
        if (i + more >= n) {
            free(w);
            return NULL;
        }
        for (size_t k = 1; k <= more; ++k) {
            unsigned char c = (unsigned char)utf8[i + k];
            if ((c & 0xC0) != 0x80) {
                free(w);
                return NULL;
            }
            cp = cp << 6 | (c & 0x3F);
        }
        /* Overlong forms, surrogates and values past U+10FFFF are no UTF-8. */
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp < 0xE000)) {
            free(w);
            return NULL;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            w[out++] = (XUChar)(0xD800 | cp >> 10);
            w[out++] = (XUChar)(0xDC00 | (cp & 0x3FF));
        } else {
            w[out++] = (XUChar)cp;
        }
        i += more + 1;
    }
    w[out] = 0;
    if (units != NULL)
        *units = out;
    return w;
}

/* Writes XUChar text as UTF-8; an unpaired surrogate becomes U+FFFD. */
static inline void examplePrintWide(FILE *to, const XUChar *text, size_t units)
{
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp < 0xE000)
            cp = 0xFFFD;
        if (cp < 0x80) {
            fputc((int)cp, to);
        } else if (cp < 0x800) {
            fputc((int)(0xC0 | cp >> 6), to);
            fputc((int)(0x80 | (cp & 0x3F)), to);
        } else if (cp < 0x10000) {
            fputc((int)(0xE0 | cp >> 12), to);
            fputc((int)(0x80 | (cp >> 6 & 0x3F)), to);
            fputc((int)(0x80 | (cp & 0x3F)), to);
        } else {
            fputc((int)(0xF0 | cp >> 18), to);
            fputc((int)(0x80 | (cp >> 12 & 0x3F)), to);
            fputc((int)(0x80 | (cp >> 6 & 0x3F)), to);
            fputc((int)(0x80 | (cp & 0x3F)), to);
        }
    }
}

/* The kernel with its defaults: extensions are found in XU_EXTENSION_PATH
 * and beside libxukernel.so, options come from $XU_SETTINGS. */
static inline XUHndlp exampleKernel(void)
{
    XUHndlp h = xuKernelCreate(NULL);
    if (h == NULL)
        fprintf(stderr, EXAMPLE_NAME ": the kernel could not be created\n");
    return h;
}

/* Loads an extension by its name (ASCII), or says why not. */
static inline XUExtensionh exampleLoad(XUHndlp h, const char *name)
{
    XUChar wide[64];
    size_t n = strlen(name);
    if (n >= sizeof wide / sizeof wide[0])
        return NULL;
    for (size_t i = 0; i < n; ++i)
        wide[i] = (XUChar)(unsigned char)name[i];
    XUExtensionh ext = xuExtensionLoad(h, wide, n, h->defaultJnl);
    if (ext == NULL)
        fprintf(stderr,
                EXAMPLE_NAME ": the extension \"%s\" could not be loaded (is %s.so in "
                             "XU_EXTENSION_PATH or beside libxukernel.so?)\n",
                name, name);
    return ext;
}

/* Sets a process-wide text option, as a line "name = value" of the
 * $XU_SETTINGS file would. */
static inline XUStatus exampleSetOption(XUHndlp h, const char *name, const char *value)
{
    size_t nameUnits = 0, valueUnits = 0;
    XUChar *n = exampleWide(name, &nameUnits);
    XUChar *v = exampleWide(value, &valueUnits);
    XUStatus st = n == NULL || v == NULL
                      ? XU_NOMEM
                      : xuOptionSet(h, n, nameUnits, XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT, v,
                                    valueUnits * sizeof(XUChar), 0, 0);
    free(n);
    free(v);
    return st;
}

#endif /* HOST_EXAMPLE_H */
