/*
 * text_classes_ext.h - instance layouts of the Character and Collator
 * classes of xuscript.lang, and the runtime function that makes a Collator
 * for the language package.
 */
#ifndef XUSC_TEXT_CLASSES_EXT_H
#define XUSC_TEXT_CLASSES_EXT_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"
#include "xunls.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A Character: one UTF-16 unit. */
typedef struct XUScriptCharacter {
    XUScriptObject object;
    XUChar ch;
} XUScriptCharacter;

/* A Collator: the language service's collator, or NULL when its creation
 * failed. */
typedef struct XUScriptCollator {
    XUScriptObject object;
    XUNLSCollatep collator;
} XUScriptCollator;

/* The language package's newCollator slot: a new Collator for the locale
 * name and flag, one reference, not autoreleased; NULL with the status on
 * failure (a NULL name gives XU_ARGERROR). */
XUScriptObject *collatorNew(XUScriptContext *context, const XUChar *locale, int flag,
                            XUStatus *status);

#ifdef __cplusplus
}
#endif

#endif /* XUSC_TEXT_CLASSES_EXT_H */
