/*
 * webpkg.cc - the package record of xuscript.web, registered at engine start,
 * and its one class, HTMLDocument: HTML text kept twice, as written and in
 * upper case, so tag searches are blind to case while positions stay valid
 * in both copies.
 */
#include "engine.h"
#include "../classes/lang/lang_util.h"
#include "gvtext.h"
#include "gvunicode.h"

// Implements a script class for editing HTML and the pair of functions that create and release its
// package. A constructor fills both text copies, tag lookups go through findTag on the upper-cased
// one, and edits go through insertAt or replaceElement, which change both copies so that an index
// found in one can be used in the other. setBase builds on these: it asks for a tag's range
// through the script dispatcher, then replaces or inserts an element there. The tables near the
// end bind script names and signatures to the functions, and webPackageCreate hands out the class
// that points to them.
extern XUScriptClass htmlDocumentClass;

namespace {

using namespace xusclang;

constexpr XUChar kWebPackageName[] = u"xuscript.web";
// Size of the class array allocated in webPackageCreate. Another class needs a larger count here,
// and its entry must come before the NULL.
constexpr int kWebClassSlots = 2; /* HTMLDocument, then the NULL end */
// Passed along with XUChar text whenever the string extension is asked to insert or append raw
// characters.
constexpr NLScei kXUCharEncoding = 25;
// Shared by the method table and rangeThroughDispatch, so the signature that is registered and the
// one that is looked up cannot drift apart.
constexpr XUChar kRangeOfTagSig[] = u"(lxuscript.lang.String;u)lxuscript.lang.Range;";

/* HTMLDocument's instance: its text as written, the same upper-cased, and
 * the encoding data() writes. */
struct HTMLDocumentInstance {
    // Must stay the first field: asDoc casts the engine's object pointer straight to this struct.
    XUScriptObject object;
    // Owned by the instance, like upperCaseHtml; documentDestroy frees both.
    XUString *html;
    // Has the same length as html, with character i being the upper case of html's character i.
    // Every edit has to keep this true.
    XUString *upperCaseHtml;
    NLScei encoding;
};

HTMLDocumentInstance *asDoc(XUScriptObject *o) { return reinterpret_cast<HTMLDocumentInstance *>(o); }

XUStringHandle ext(XUScriptContext *context) { return context->xustring; }

// Makes a string in the context's pool. The caller owns it and frees it with destroy.
XUString *newString(XUScriptContext *context, const XUChar *text, XUStrSize len)
{
    return ext(context)->stringCreate(static_cast<XUExtensionh>(ext(context)), context->pool, text,
                                      len, TRUE);
}

// Frees a string through the extension that made it and clears the caller's pointer. Because s is
// a reference, a second call on the same variable does nothing, which the failure paths and the
// destructor rely on.
void destroy(XUString *&s)
{
    if (s != nullptr)
        s->extHandle->stringDestroy(s);
    s = nullptr;
}

// Upper-cases count characters in place starting at from, so the length and the positions do not
// change. A null string or a slice that reaches outside the text is left as it is.
void upper(XUString *s, XUStrSize from, XUStrSize count)
{
    if (s != nullptr && count > 0 && from >= 0 && from + count <= s->len)
        gvStrTUpper(s->stg + from, count);
}

/* The String argument at index, NULL when absent or not a String. */
XUScriptObject *stringArg(XUScriptContext *context, cVal *args, int numargs, int index)
{
    if (args == nullptr || numargs <= index)
        return nullptr;
    // A missing args array was turned away above, so callers that get a non-null result may go on
    // to read args[1] once they have checked numargs.
    XUScriptObject *o = args[index].objectValue;
    return isA(context, o, XUSC_CLASS_STRING) ? o : nullptr;
}

XUStatus createFromString(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                          cVal *)
{
    XUScriptObject *text = stringArg(context, args, numargs, 0);
    if (text == nullptr || numargs < 2)
        return XU_ARGERROR;
    HTMLDocumentInstance *doc = asDoc(self);
    // Keeps the low 32 bits of the script's unsigned value. The text is already characters here,
    // so the encoding matters only when data() writes it out.
    doc->encoding = static_cast<NLScei>(args[1].uintValue & 0xffffffffu);
    // Both copies start from the same characters, and only the second is upper-cased, after both
    // are known to exist.
    XUString *t = textOf(text);
    doc->html = newString(context, t->stg, t->len);
    doc->upperCaseHtml = newString(context, t->stg, t->len);
    if (doc->html == nullptr || doc->upperCaseHtml == nullptr) {
        // Either string may be the one that failed. destroy accepts null and leaves both fields
        // null, so the instance holds no dangling pointer if its destructor runs later.
        destroy(doc->html);
        destroy(doc->upperCaseHtml);
        return XU_NOMEM;
    }
    upper(doc->upperCaseHtml, 0, doc->upperCaseHtml->len);
    return XU_OK;
}

XUStatus createFromData(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                        cVal *)
{
    if (args == nullptr || numargs < 2 || !isA(context, args[0].objectValue, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    auto *data = reinterpret_cast<XUScriptData *>(args[0].objectValue);
    HTMLDocumentInstance *doc = asDoc(self);
    // Here the encoding serves twice: to decode the incoming bytes now and to encode the text
    // again in documentData.
    doc->encoding = static_cast<NLScei>(args[1].uintValue & 0xffffffffu);
    XUString *html = nullptr;
    /* A decoding that still produced a string is kept, whatever it reported. */
    ext(context)->stringCreateEncoded(static_cast<XUExtensionh>(ext(context)), &html, context->pool,
                                      data->data, data->length, doc->encoding);
    // The string itself is the test of success, not the returned status.
    if (html == nullptr)
        return XU_NOMEM;
    doc->html = html;
    // Copied from the decoded text, not from the bytes, so the lengths of the two copies agree.
    doc->upperCaseHtml = newString(context, html->stg, html->len);
    if (doc->upperCaseHtml == nullptr) {
        destroy(doc->html);
        return XU_NOMEM;
    }
    upper(doc->upperCaseHtml, 0, doc->upperCaseHtml->len);
    return XU_OK;
}

XUStatus documentDestroy(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *)
{
    destroy(asDoc(self)->html);
    destroy(asDoc(self)->upperCaseHtml);
    return XU_OK;
}

// Encodes html, the copy with its case as written, into a new Data object that is handed to the
// autorelease mechanism before it is returned.
XUStatus documentData(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    HTMLDocumentInstance *doc = asDoc(self);
    if (doc->html == nullptr)
        return XU_ARGERROR;
    XUNarrowString *encoded = nullptr;
    XUStatus status = doc->html->extHandle->stringDecode(doc->html, &encoded, context->pool,
                                                         doc->encoding);
    if (status != XU_OK) {
        // A failed conversion may still have produced a buffer, which has to be released before
        // the status is passed on.
        if (encoded != nullptr)
            encoded->hdr.release(encoded);
        return status;
    }
    if (encoded == nullptr)
        return XU_NOMEM;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptObject *d = lang->dataWithBytes(context, encoded->stg,
                                            static_cast<XUMemSize>(encoded->len), TRUE, &status);
    // Released before d is checked, so the temporary buffer goes away whether or not the Data
    // object could be made.
    encoded->hdr.release(encoded);
    // A null object must not be reported as success, so XU_NOMEM stands in when the call left
    // status at XU_OK.
    if (d == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    lang->autorelObject(context, d);
    if (result != nullptr)
        result->objectValue = d;
    return XU_OK;
}

/* Inserts text into both copies at position, upper-casing the second. The
 * string extension refuses a position past the end. */
XUStatus insertAt(HTMLDocumentInstance *doc, XUStrSize position, const XUChar *text, XUStrSize len)
{
    if (doc->html == nullptr || doc->upperCaseHtml == nullptr)
        return XU_ARGERROR;
    // A position equal to the length is allowed and appends. With 10 characters, 0 to 10 pass and
    // 11 is refused.
    if (position < 0 || position > doc->html->len)
        return XU_ARGERROR;
    XUStatus status =
        doc->html->extHandle->stringInsertText(doc->html, position, text, len, kXUCharEncoding);
    if (status != XU_OK)
        return status;
    // The same position fits here because both copies had equal lengths before the insert.
    status = doc->upperCaseHtml->extHandle->stringInsertText(doc->upperCaseHtml, position, text,
                                                             len, kXUCharEncoding);
    if (status != XU_OK)
        return status;
    // Only the new slice needs converting, since the text around it is already upper case.
    // Inserting 4 characters at 7 converts indexes 7 to 10.
    upper(doc->upperCaseHtml, position, len);
    return XU_OK;
}

XUStatus documentInsert(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                        cVal *)
{
    XUScriptObject *text = stringArg(context, args, numargs, 0);
    if (text == nullptr || numargs < 2)
        return XU_ARGERROR;
    XUStrSize position = static_cast<XUStrSize>(args[1].uintValue);
    // Tests the full unsigned value, not the narrowed one, so a huge number cannot turn into a
    // small valid position. insertAt then checks it against the text length.
    if (args[1].uintValue > static_cast<XUScriptUnsigned>(INT32_MAX))
        return XU_ARGERROR;
    return insertAt(asDoc(self), position, textOf(text)->stg, textOf(text)->len);
}

XUStatus documentInsertAtRange(XUScriptContext *context, XUScriptObject *self, cVal *args,
                               int numargs, cVal *)
{
    XUScriptObject *text = stringArg(context, args, numargs, 0);
    if (text == nullptr || numargs < 4 || !isA(context, args[1].objectValue, XUSC_CLASS_RANGE))
        return XU_ARGERROR;
    auto *range = reinterpret_cast<XUScriptRange *>(args[1].objectValue);
    // A range that stands for "not found" has no usable position, so it is an argument error here.
    if (range->notFound != FALSE)
        return XU_ARGERROR;
    // The third argument is an offset from the start of the range, or from its end when the fourth
    // is true. For "<head>" at 10, rangeOfTag gives position 10 and length 5; offset 1 with true
    // gives 10 + 1 + 5 = 16, just after the ">".
    XUScriptUnsigned position = range->position + args[2].uintValue;
    if (args[3].boolValue != FALSE)
        position += range->length;
    if (position > static_cast<XUScriptUnsigned>(INT32_MAX))
        return XU_ARGERROR;
    return insertAt(asDoc(self), static_cast<XUStrSize>(position), textOf(text)->stg,
                    textOf(text)->len);
}

XUStatus documentIndexOf(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                         cVal *result)
{
    // Searches the text as written, so unlike the tag searches this one is sensitive to case.
    XUString *html = asDoc(self)->html;
    if (html == nullptr || result == nullptr)
        return XU_ARGERROR;
    XUScriptObject *text = stringArg(context, args, numargs, 0);
    XUScriptUnsigned len = static_cast<XUScriptUnsigned>(html->len);
    XUScriptUnsigned start = numargs >= 2 ? args[1].uintValue : 0;
    // Not found is reported as length + 1, which no real index can equal: 11 for a text of 10
    // characters. It is set first so that the early return below already carries it.
    result->uintValue = len + 1;
    if (text == nullptr || start > len)
        return XU_OK;
    XUStrSize at = xuzsndx(html->stg + start, html->len - static_cast<XUStrSize>(start),
                           textOf(text)->stg, textOf(text)->len);
    // The search ran on the tail, so its index is relative to start. A hit at 2 with start 4 is
    // reported as 6.
    if (at >= 0)
        result->uintValue = start + static_cast<XUScriptUnsigned>(at);
    return XU_OK;
}

/* Finds "<TAG" (or "</TAG") in the upper-cased text from start; found is
 * the absolute index, or -1. */
XUStatus findTag(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                 bool endTag, XUStrSize *found)
{
    HTMLDocumentInstance *doc = asDoc(self);
    XUScriptObject *tag = stringArg(context, args, numargs, 0);
    if (tag == nullptr || numargs < 2 || doc->upperCaseHtml == nullptr)
        return XU_ARGERROR;
    XUString *upperHtml = doc->upperCaseHtml;
    // Starting exactly at the end is allowed and leaves an empty tail to search. The check
    // precedes the cast so that the narrowed start lies within the text.
    if (args[1].uintValue > static_cast<XUScriptUnsigned>(upperHtml->len))
        return XU_ARGERROR;
    XUStrSize start = static_cast<XUStrSize>(args[1].uintValue);
    XUString *name = textOf(tag);
    const XUChar *open = endTag ? u"</" : u"<";
    XUStrSize openLen = endTag ? 2 : 1;
    // Starts with the opening characters and reserves room for the name and one more. For an end
    // tag named "base" that is 4 + 2 + 1 = 7.
    XUString *pattern = ext(context)->stringCreateSized(
        static_cast<XUExtensionh>(ext(context)), context->pool, open, openLen, name->len + openLen + 1);
    if (pattern == nullptr)
        return XU_NOMEM;
    XUStatus status = pattern->extHandle->stringConcat(pattern, name);
    if (status != XU_OK) {
        destroy(pattern);
        return status;
    }
    // The script may pass the name in any case, and the text searched is upper-cased, so the
    // pattern must be too. The caller's own string is not touched.
    upper(pattern, 0, pattern->len);
    XUStrSize at = xuzsndx(upperHtml->stg + start, upperHtml->len - start, pattern->stg, pattern->len);
    destroy(pattern);
    *found = at >= 0 ? start + at : -1;
    return XU_OK;
}

// Shared body of indexOfTag and indexOfEndTag. It turns findTag's -1 into the same length + 1 that
// indexOf reports, so scripts can test all three results alike.
XUStatus tagIndex(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                  cVal *result, bool endTag)
{
    XUStrSize found = -1;
    XUStatus status = findTag(context, self, args, numargs, endTag, &found);
    if (status != XU_OK)
        return status;
    if (result != nullptr)
        result->uintValue = found >= 0 ? static_cast<XUScriptUnsigned>(found)
                                       : static_cast<XUScriptUnsigned>(asDoc(self)->html->len) + 1;
    return XU_OK;
}

XUStatus documentIndexOfTag(XUScriptContext *context, XUScriptObject *self, cVal *args,
                            int numargs, cVal *result)
{
    return tagIndex(context, self, args, numargs, result, false);
}

XUStatus documentIndexOfEndTag(XUScriptContext *context, XUScriptObject *self, cVal *args,
                               int numargs, cVal *result)
{
    return tagIndex(context, self, args, numargs, result, true);
}

XUStatus documentRangeOfTag(XUScriptContext *context, XUScriptObject *self, cVal *args,
                            int numargs, cVal *result)
{
    XUStrSize found = -1;
    XUStatus status = findTag(context, self, args, numargs, false, &found);
    if (status != XU_OK)
        return status;
    cVal fields[3] = {};
    // The third field is the range's notFound flag. It starts out true, with position and length
    // 0, and is cleared only on a hit.
    fields[2].boolValue = TRUE;
    if (found >= 0) {
        XUString *u = asDoc(self)->upperCaseHtml;
        // The index of ">" counts from the "<", so it serves directly as a length that leaves the
        // ">" out. In "<p><BASE x>" the tag is found at 3 and ">" lies 7 further on, giving
        // position 3 and length 7.
        XUStrSize close = gvStrTChr(u->stg + found, u->len - found, u'>');
        fields[0].uintValue = static_cast<XUScriptUnsigned>(found);
        // Without a ">" the range runs to the end of the text, so position + length equals the
        // text length. setBase recognises such a tag by stepping one further and landing past the
        // end.
        fields[1].uintValue = static_cast<XUScriptUnsigned>(close >= 0 ? close : u->len - found);
        fields[2].boolValue = FALSE;
    }
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptObject *range =
        lang->newObject(context, langClass(context, XUSC_CLASS_RANGE), fields, 3, u"(uub)v", TRUE, &status);
    if (range == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    if (result != nullptr)
        result->objectValue = range;
    return XU_OK;
}

/* This object's rangeOfTag for a tag, through the dispatcher so that an
 * override is used. */
XUStatus rangeThroughDispatch(XUScriptContext *context, XUScriptObject *self, const XUChar *tag,
                              XUScriptRange **range)
{
    XUStatus status = XU_OK;
    // This temporary String serves only as the call's argument and is released right after the
    // call, on success and failure alike.
    XUScriptObject *name = languageOf(context)->stringFromText(context, tag, -1, &status);
    if (name == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    cVal args[2] = {};
    args[0].objectValue = name;
    args[1].uintValue = 0;
    cVal result{};
    status = context->scriptEngine.findAndCall(context, u"rangeOfTag", kRangeOfTagSig, nullptr, self,
                                               args, 2, &result);
    languageOf(context)->releaseObject(context, name);
    if (status != XU_OK)
        return status;
    // An override may return some other object, so its class is checked before the cast.
    if (!isA(context, result.objectValue, XUSC_CLASS_RANGE))
        return XU_ARGERROR;
    *range = reinterpret_cast<XUScriptRange *>(result.objectValue);
    return XU_OK;
}

/* before + element + after, a new string; NULL when it cannot be made. */
XUString *spliced(XUScriptContext *context, XUString *source, XUStrSize position, XUStrSize resume,
                  XUString *element)
{
    // Copies the part before position and reserves the final size up front: the source less the
    // dropped part, plus the element and one more. With a source of 12, position 3, resume 11 and
    // an element of 20, that is 12 - 8 + 20 + 1 = 25.
    XUString *s = ext(context)->stringCreateSized(static_cast<XUExtensionh>(ext(context)), context->pool,
                                                  source->stg, position,
                                                  source->len - (resume - position) + element->len + 1);
    if (s == nullptr)
        return nullptr;
    XUStatus status = s->extHandle->stringConcat(s, element);
    if (status == XU_OK)
        status = s->extHandle->stringConcatText(s, source->stg + resume, source->len - resume,
                                                kXUCharEncoding);
    // destroy also sets s to null, so the return below reports the failure.
    if (status != XU_OK)
        destroy(s);
    return s;
}

// Swaps the range and its closing ">" for element in both copies. It upper-cases element on the
// way, so the caller cannot use its original spelling afterwards.
XUStatus replaceElement(XUScriptContext *context, HTMLDocumentInstance *doc, XUScriptRange *r,
                        XUString *element)
{
    // The range stops before the ">", so one more character is skipped. Position 3 and length 7
    // resume at 11. For an unclosed tag this comes to the text length + 1, which the check below
    // refuses.
    XUScriptUnsigned resume = r->position + r->length + 1;
    if (r->position > static_cast<XUScriptUnsigned>(doc->html->len) ||
        resume > static_cast<XUScriptUnsigned>(doc->html->len))
        return XU_ARGERROR; /* a base tag without its ">" */
    XUStrSize position = static_cast<XUStrSize>(r->position);
    XUString *html = spliced(context, doc->html, position, static_cast<XUStrSize>(resume), element);
    if (html == nullptr)
        return XU_NOMEM;
    // Has to come after the first splice, which needs the element as written, and before the
    // second, which needs it in upper case.
    upper(element, 0, element->len);
    XUString *upperHtml =
        spliced(context, doc->upperCaseHtml, position, static_cast<XUStrSize>(resume), element);
    if (upperHtml == nullptr) {
        destroy(html);
        return XU_NOMEM;
    }
    // The old strings go only once both new ones exist, so a failed splice leaves the document
    // unchanged.
    destroy(doc->html);
    destroy(doc->upperCaseHtml);
    doc->html = html;
    doc->upperCaseHtml = upperHtml;
    return XU_OK;
}

// Points the document's base tag at an address. An existing base tag is replaced whole, other
// attributes included; otherwise a new one goes right after the opening head tag.
XUStatus documentSetBase(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                         cVal *)
{
    XUScriptObject *address = stringArg(context, args, numargs, 0);
    HTMLDocumentInstance *doc = asDoc(self);
    if (address == nullptr || doc->html == nullptr)
        return XU_ARGERROR;
    XUScriptRange *r = nullptr;
    XUStatus status = rangeThroughDispatch(context, self, u"BASE", &r);
    if (status != XU_OK)
        return status;
    bool replace = r->notFound == FALSE;
    // HEAD is looked up only when there is no BASE. The second call overwrites r, so from here on
    // r means the tag to replace or the tag to insert after, depending on replace.
    if (!replace) {
        status = rangeThroughDispatch(context, self, u"HEAD", &r);
        if (status != XU_OK)
            return status;
        // With neither tag present there is no place for the element, so the text stays as it is
        // and the call still succeeds.
        if (r->notFound != FALSE)
            return XU_OK;
    }
    static constexpr XUChar kOpen[] = u"<base href=\"";
    static constexpr XUChar kClose[] = u"\" >\n";
    // The 12 here and the 4 below are the lengths of kOpen and kClose without their terminators,
    // and must change with those texts.
    XUString *element = newString(context, kOpen, 12);
    if (element == nullptr)
        return XU_NOMEM;
    status = element->extHandle->stringConcat(element, textOf(address));
    if (status == XU_OK)
        status = element->extHandle->stringConcatText(element, kClose, 4, kXUCharEncoding);
    if (status == XU_OK) {
        if (replace) {
            status = replaceElement(context, doc, r, element);
        } else {
            // Steps over the head tag's ">": "<head>" at 10 has length 5, so the element goes in
            // at 16.
            XUScriptUnsigned at = r->position + r->length + 1;
            status = at > static_cast<XUScriptUnsigned>(doc->html->len)
                         ? XU_ARGERROR /* a head tag without its ">" */
                         : insertAt(doc, static_cast<XUStrSize>(at), element->stg, element->len);
        }
    }
    // Both branches copy the element's characters into the document, so the temporary is freed
    // whatever the outcome.
    destroy(element);
    return status;
}

// The two constructors share one name and are told apart by signature alone. The same holds for
// the two insert rows in the method table.
XUScriptFunction htmlDocumentStatics[] = {
    {XUScriptConstructorName, u"(lxuscript.lang.String;u)v", createFromString},
    {XUScriptConstructorName, u"(lxuscript.lang.Data;u)v", createFromData},
};

XUScriptFunction htmlDocumentMethods[] = {
    {XUScriptDestructorName, u"()v", documentDestroy},
    {u"data", u"()lxuscript.lang.Data;", documentData},
    {u"insert", u"(lxuscript.lang.String;u)v", documentInsert},
    {u"insert", u"(lxuscript.lang.String;lxuscript.lang.Range;ub)v", documentInsertAtRange},
    {u"indexOf", u"(lxuscript.lang.String;u)u", documentIndexOf},
    {u"indexOfTag", u"(lxuscript.lang.String;u)u", documentIndexOfTag},
    {u"indexOfEndTag", u"(lxuscript.lang.String;u)u", documentIndexOfEndTag},
    {u"rangeOfTag", kRangeOfTagSig, documentRangeOfTag},
    {u"setBase", u"(lxuscript.lang.String;)v", documentSetBase},
};

// Mirrors the fields of HTMLDocumentInstance that follow object, in the same order. It ends with a
// null row, whereas the function tables are passed with a row count.
XUScriptClassNativeMember htmlDocumentMembers[] = {
    {u"XUString *", u"html", C_NATIVE, nullptr},
    {u"XUString *", u"upperCaseHtml", C_NATIVE, nullptr},
    {u"NLScei", u"encoding", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Follows the handle to the package context's pool and gives null if any link on the way is
// missing, which webPackageCreate reports as XU_ARGERROR.
XUPoolh packageContextPool(XUScriptHandle scriptHandle)
{
    if (scriptHandle == nullptr || scriptHandle->cEngine.engineData == nullptr ||
        scriptHandle->cEngine.engineData->packageContext == nullptr)
        return nullptr;
    return scriptHandle->cEngine.engineData->packageContext->pool;
}

} // namespace

// The instance size lets the engine allocate room for the two strings and the encoding behind the
// object header, so it must be that of HTMLDocumentInstance.
XUScriptClass htmlDocumentClass = {
    u"HTMLDocument", nullptr, nullptr, 0,
    htmlDocumentMethods, XUSC_ROW_COUNT(htmlDocumentMethods),
    htmlDocumentStatics, XUSC_ROW_COUNT(htmlDocumentStatics),
    nullptr, 0,
    static_cast<int32_t>(sizeof(HTMLDocumentInstance)), u"HTMLDocument", htmlDocumentMembers,
};

// Allocates the package record and its class array from the package context's pool. On failure it
// returns null with the reason in status, which may itself be null if the caller does not want it.
extern "C" XUScriptPackage *webPackageCreate(XUScriptHandle scriptHandle, XUStatus *status)
{
    XUStatus local = XU_OK;
    XUStatus *st = status != nullptr ? status : &local;
    XUPoolh pool = packageContextPool(scriptHandle);
    if (pool == nullptr) {
        *st = XU_ARGERROR;
        return nullptr;
    }
    auto *package = static_cast<XUScriptPackage *>(xumAlloc(pool, sizeof(XUScriptPackage), XU_MEM_ZERO));
    if (package == nullptr) {
        *st = XU_NOMEM;
        return nullptr;
    }
    auto **classes = static_cast<XUScriptClass **>(
        xumAlloc(pool, kWebClassSlots * sizeof(XUScriptClass *), XU_MEM_ZERO));
    if (classes == nullptr) {
        // The record was already allocated, so it is given back before the failure is reported.
        xumRelease(pool, package);
        *st = XU_NOMEM;
        return nullptr;
    }
    // Only the array is allocated; the class and the package name are static data and are not
    // freed on release.
    classes[0] = &htmlDocumentClass;
    classes[1] = nullptr;
    package->name = kWebPackageName;
    package->classes = classes;
    package->releasePackage = webPackageRelease;
    *st = XU_OK;
    return package;
}

// Undoes webPackageCreate. The context passed in must own the pool the package was allocated from.
extern "C" void webPackageRelease(XUScriptContext *packageContext, XUScriptPackage *package)
{
    if (packageContext == nullptr || package == nullptr)
        return;
    // The array goes first, because its pointer is read from the package record that is released
    // next.
    if (package->classes != nullptr)
        xumRelease(packageContext->pool, package->classes);
    xumRelease(packageContext->pool, package);
}
