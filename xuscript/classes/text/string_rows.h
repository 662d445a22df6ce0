/*
 * string_rows.h - what the files of the String methods share: the bodies of
 * the instance and class rows (listed in string_methods.cc, where the row
 * tables are), and the small helpers they all use to read arguments and
 * hand out results.
 *
 * Every body has the method-call form (context, this String or the class,
 * argument cells, count, result cell). Positions and lengths count XUChar
 * units. New Strings and Data handed out as results are autoreleased in the
 * calling context; one that cannot be completed is released and never
 * becomes a result.
 *
 * C++ only, private to this folder.
 */
#ifndef XUSC_STRING_ROWS_H
#define XUSC_STRING_ROWS_H

#include "engine.h"
#include "scstring.h"

#include <cstddef>

namespace xuscstr {

/* ------------------------------------------------------------- helpers */

XUScriptLanguagePackage *languageOf(XUScriptContext *context);

inline XUString *textOf(XUScriptObject *string)
{
    return &reinterpret_cast<XUScriptString *>(string)->string;
}

inline size_t unitsOf(const XUString *s)
{
    return s->len > 0 ? static_cast<size_t>(s->len) : 0;
}

/* The call brings at least n argument cells. */
inline bool hasArguments(const cVal *args, int numargs, int n)
{
    return n <= 0 || (args != nullptr && numargs >= n);
}

/* The object of argument cell index: NULL, or an object of the language
 * class classIndex (or below it); anything else is XU_ARGERROR, so a
 * foreign object is never read as one of ours. */
XUStatus objectArgument(XUScriptContext *context, const cVal *args, int index, int classIndex,
                        XUScriptObject **object);
/* The same for a String argument, giving its text record (NULL for NULL). */
XUStatus stringArgument(XUScriptContext *context, const cVal *args, int index, XUString **text);
/* stringArgument for a call that must bring at least count cells
 * (XU_ARGERROR when it brings fewer). */
XUStatus stringArgumentOf(XUScriptContext *context, const cVal *args, int numargs, int count,
                          int index, XUString **text);

/* A new String (one reference, on no autorelease list) holding the text in
 * the encoding; NULL with the status when it cannot be made or filled. */
XUScriptObject *makeString(XUScriptContext *context, const void *text, XUStrSize length,
                           NLScei encoding, XUStatus *status);
/* Autoreleases the object and stores it as the result. */
void giveResult(XUScriptContext *context, XUScriptObject *object, cVal *result);
/* makeString and giveResult; on failure the result is NULL. */
XUStatus stringResult(XUScriptContext *context, const void *text, XUStrSize length, NLScei encoding,
                      cVal *result);
/* A Data over pool bytes of the context that it frees, autoreleased and
 * stored as the result. When the Data cannot be made the bytes are freed
 * and the status returned. */
XUStatus dataResult(XUScriptContext *context, void *bytes, size_t count, cVal *result);

inline void setBoolean(cVal *result, bool value)
{
    result->uintValue = 0;
    result->boolValue = value ? TRUE : FALSE;
}

/* The text becomes a block of the string's own, so that it may be written
 * in place (a String's text always is once it holds any). */
XUStatus ownText(XUString *s);

/* The kernel's language service of the context's engine; NULL when none. */
XUNls *nlsOf(XUScriptContext *context);

/* ---------------------------------------------------- row bodies */

/* Each takes (context, object, args, numargs, result). */
#define XUSC_STRING_ROW(name_)                                                                     \
    XUStatus name_(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,      \
                   cVal *result)

/* Reading the text (string_methods.cc). */
XUSC_STRING_ROW(rowLength);
XUSC_STRING_ROW(rowIndexOf);
XUSC_STRING_ROW(rowIndexOfFrom);
XUSC_STRING_ROW(rowCompare);
XUSC_STRING_ROW(rowCompareLocale);
XUSC_STRING_ROW(rowSubstringRange);
XUSC_STRING_ROW(rowSubstringFromIndex);
XUSC_STRING_ROW(rowSubstringToIndex);
XUSC_STRING_ROW(rowEqualsString);
XUSC_STRING_ROW(rowEqualsObject);
XUSC_STRING_ROW(rowHasPrefix);
XUSC_STRING_ROW(rowHasSuffix);
XUSC_STRING_ROW(rowContains);
XUSC_STRING_ROW(rowToString);
XUSC_STRING_ROW(rowCharacterString);
XUSC_STRING_ROW(rowCharacterUnsigned);
XUSC_STRING_ROW(rowCharacter);

/* Changing the text in place (string_edit.cc). */
XUSC_STRING_ROW(rowAppendString);
XUSC_STRING_ROW(rowAppendInteger);
XUSC_STRING_ROW(rowAppendDouble);
XUSC_STRING_ROW(rowAppendDecimals);
XUSC_STRING_ROW(rowAppendUnsigned);
XUSC_STRING_ROW(rowAppendBoolean);
XUSC_STRING_ROW(rowAppendCharacter);
XUSC_STRING_ROW(rowEscapeQuotes);
XUSC_STRING_ROW(rowToUpper);
XUSC_STRING_ROW(rowToLower);
XUSC_STRING_ROW(rowInsertString);
XUSC_STRING_ROW(rowInsertCharacter);
XUSC_STRING_ROW(rowUrlEncode);
XUSC_STRING_ROW(rowUrlEncodeCopy);
XUSC_STRING_ROW(rowUrlDecode);
XUSC_STRING_ROW(rowUrlDecodeCopy);
XUSC_STRING_ROW(rowReplaceSubstring);
XUSC_STRING_ROW(rowReplaceSubstringFrom);
XUSC_STRING_ROW(rowCipher);
XUSC_STRING_ROW(rowReplace);
XUSC_STRING_ROW(rowReplaceInRange);
XUSC_STRING_ROW(rowReplaceCharacter);
XUSC_STRING_ROW(rowAddEntitiesCopy); /* class row */

/* Bytes, tokens and the bridges to Data (string_bytes.cc). */
XUSC_STRING_ROW(rowDecode);
XUSC_STRING_ROW(rowComponents);
XUSC_STRING_ROW(rowComponentsLong);
XUSC_STRING_ROW(rowSplit);
XUSC_STRING_ROW(rowSplitWhiteSpace);
XUSC_STRING_ROW(rowSign);
XUSC_STRING_ROW(rowBase64URLEncode);
XUSC_STRING_ROW(rowBase64Encode);
XUSC_STRING_ROW(rowBase64URLDecode);
XUSC_STRING_ROW(rowBase64Decode);
XUSC_STRING_ROW(rowEncrypt);
XUSC_STRING_ROW(rowDecryptText);  /* class row */
XUSC_STRING_ROW(rowDecryptBytes); /* class row */

#undef XUSC_STRING_ROW

/* Entity escaping in place: '<', '>' and '&' become "&lt;", "&gt;" and
 * "&amp;" (also the '&' of entities already there). */
XUStatus escapeEntities(XUString *s);

} // namespace xuscstr

#endif /* XUSC_STRING_ROWS_H */
