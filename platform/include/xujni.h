/*
 * xujni.h - the Java bridge extension "xujni".
 *
 * The script engine loads it with its first Java context and keeps it; no
 * operation of it is called: every call into the Java VM goes through the
 * calling context's own JNI environment. The instance is therefore the
 * extension header and its pool, nothing more.
 */
#ifndef XUJNI_H
#define XUJNI_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct XUJniExt {
    XUExtBase base;
} XUJniExt;

#ifdef __cplusplus
}
#endif

#endif /* XUJNI_H */
