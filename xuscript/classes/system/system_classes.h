/*
 * system_classes.h - what the Range, UUID, StackLevel, Data and System
 * classes share and hand to other code: the UUID and StackLevel layouts,
 * the Data routines other classes call (dataSign, dataDecrypt) and small
 * helpers.
 */
#ifndef XUSC_SYSTEM_CLASSES_H
#define XUSC_SYSTEM_CLASSES_H

#include "engine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* UUID instance: 16 bytes from the object's pool, in the kernel's layout
 * (u32, u16, u16, then bytes 8-15). */
typedef struct XUScriptUUID {
    XUScriptObject object;
    uint8_t *uuid;
} XUScriptUUID;

/* One level of a JSON reader's stack of open containers. */
typedef struct XUScriptStackLevel {
    XUScriptObject object;
    XUScriptObject *key;       /* String or NULL, retained */
    XUScriptObject *container; /* Dictionary or ObjectArray, retained */
} XUScriptStackLevel;

extern XUScriptClass stackLevelClass;

/* Signs the bytes of object (a Data, or a String's narrow text) with key (a
 * Data, a String or NULL) by the algorithm "sha256" or "hs256" (case
 * ignored). The result is a new autoreleased Data. XU_NOTFOUND when the
 * signing extension cannot be loaded. */
XUStatus dataSign(XUScriptContext *context, XUScriptObject *object, XUScriptObject *key,
                  XUString *algorithm, XUScriptObject **result);

/* The plain bytes of an encrypted Data through the cipher's own decrypt
 * call, with the algorithm (a String, "aes") and the key (a String's UTF-8
 * bytes or a Data) as Data's encrypt takes them. The result is a new
 * autoreleased Data. */
XUStatus dataDecrypt(XUScriptContext *context, XUScriptObject *data, XUScriptObject *algorithm,
                     XUScriptObject *key, XUScriptObject **result);

#ifdef __cplusplus
}
#endif

#endif /* XUSC_SYSTEM_CLASSES_H */
