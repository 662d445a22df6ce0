/*
 * dict.h - what the parts of the dictionary extension share: key forms
 * turned into XUChar keys, the narrow-text value, and the operations.
 */
#ifndef XUDICT_DICT_H
#define XUDICT_DICT_H

#include <string>

#include "xudictionary.h"

namespace xudict {

/* A key in XUChar form; owns a decoded copy when the caller's key was not
 * XUChar text. */
struct KeyText {
    std::u16string decoded;
    const XUChar *text = nullptr;
    size_t units = 0;
};

/* XU_OK, XU_ARGERROR (NULL text with a length), XU_BADINPUT (ill-formed
 * UTF-8), XU_NOMEM. */
XUStatus keyFromUtf16(const XUChar *key, size_t units, KeyText &out);
XUStatus keyFromUtf8(const char *key, size_t bytes, KeyText &out);
/* A "XUString" (XUChar) or "XUU8String" (UTF-8) value's text. */
XUStatus keyFromString(const struct _XUString *key, KeyText &out);

/* A new "XUU8String" value holding a copy of the bytes, one reference. */
XUStatus newNarrowText(XUPoolh pool, const char *bytes, size_t count, void **value);

/* Fill the operation slots of a dictionary or of the extension. */
void fillDictionaryOps(XUDictionary *d);
void fillExtensionOps(XUDictionaryExt *ext);

XUStatus dictionaryCreate(XUDictionaryExt *ext, XUPoolh pool, int flags, XUDictionary **out);

} // namespace xudict

#endif
