/*
 * string_methods.cc - the method rows of the String class: the 57 instance
 * rows in class-record order and the class rows that follow the five
 * constructors, the helpers every row body shares, and the rows that only
 * read the text (length, searches, comparisons, cuts, single units).
 *
 * Rows that change the text in place are in string_edit.cc; rows over
 * bytes, tokens and the bridges to the Data class in string_bytes.cc.
 */
#include "string_rows.h"

#include <climits>
#include <cstring>

#include "../lang/lang_classes_ext.h"

using namespace xuscstr;

namespace {

// Name and signature together select the row of the Object class that rowEqualsObject looks up.
// The signature spells out the argument class and the boolean return type, so both strings must
// match Object's own row exactly.
constexpr XUChar kObjectEqualsName[] = u"equals";
constexpr XUChar kObjectEqualsSignature[] = u"(lxuscript.lang.Object;)b";

/* Rows write their result cell; a native caller may pass none. */
template <XUScriptFunctionCall Row>
XUStatus withCell(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  cVal *result)
{
    // The wrapped rows store through result without testing it, many of them before they check any
    // argument, so a null pointer has to be replaced here. What lands in the scratch cell is
    // dropped on return, while the row's status still reaches the caller.
    cVal scratch{};
    return Row(context, object, args, numargs, result != nullptr ? result : &scratch);
}

/* ------------------------------------------------------------- the rows */

XUScriptFunction gInstanceRows[] = {
    {XUScriptDestructorName, u"()v", stringDestructor},
    {u"append", u"(lxuscript.lang.String;)v", rowAppendString},
    {u"substring", u"(uu)lxuscript.lang.String;", withCell<rowSubstringRange>},
    {u"length", u"()u", withCell<rowLength>},
    {u"indexOf", u"(lxuscript.lang.String;)u", withCell<rowIndexOf>},
    {u"indexOf", u"(ulxuscript.lang.String;)u", withCell<rowIndexOfFrom>},
    {u"compare", u"(lxuscript.lang.String;)i", withCell<rowCompare>},
    {u"substring", u"(u)lxuscript.lang.String;", withCell<rowSubstringFromIndex>},
    {u"trimWhitespace", u"()v", stringTrimWhitespace},
    {u"decode", u"(u)lxuscript.lang.Data;", withCell<rowDecode>},
    {u"components", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;",
     withCell<rowComponents>},
    {u"componentsLong", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;",
     withCell<rowComponentsLong>},
    {u"equals", u"(lxuscript.lang.String;)b", withCell<rowEqualsString>},
    {u"hasPrefix", u"(lxuscript.lang.String;)b", withCell<rowHasPrefix>},
    {u"hasSuffix", u"(lxuscript.lang.String;)b", withCell<rowHasSuffix>},
    {u"addEntities", u"()v", stringAddEntities},
    {u"escapeQuotes", u"(bb)v", rowEscapeQuotes},
    {u"escapeQuotes", u"(bbb)v", rowEscapeQuotes},
    {u"compare", u"(lxuscript.lang.Locale;lxuscript.lang.String;)i", withCell<rowCompareLocale>},
    {u"toUpper", u"()v", rowToUpper},
    {u"toLower", u"()v", rowToLower},
    {u"insert", u"(lxuscript.lang.String;u)v", rowInsertString},
    {u"insert", u"(cu)v", rowInsertCharacter},
    {u"urlEncode", u"()v", rowUrlEncode},
    {u"urlEncode", u"()lxuscript.lang.String;", withCell<rowUrlEncodeCopy>},
    {u"split", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;", withCell<rowSplit>},
    {u"urlDecode", u"()v", rowUrlDecode},
    {u"urlDecode", u"()lxuscript.lang.String;", withCell<rowUrlDecodeCopy>},
    {u"equals", u"(lxuscript.lang.Object;)b", withCell<rowEqualsObject>},
    {u"replaceSubstring", u"(lxuscript.lang.String;lxuscript.lang.String;)v", rowReplaceSubstring},
    {u"replaceSubstring", u"(ulxuscript.lang.String;lxuscript.lang.String;)u",
     withCell<rowReplaceSubstringFrom>},
    {u"toString", u"()lxuscript.lang.String;", withCell<rowToString>},
    {u"split", u"()lxuscript.lang.ObjectArray;", withCell<rowSplitWhiteSpace>},
    {u"substringToIndex", u"(u)lxuscript.lang.String;", withCell<rowSubstringToIndex>},
    {u"substringFromIndex", u"(u)lxuscript.lang.String;", withCell<rowSubstringFromIndex>},
    {u"cipher", u"(lxuscript.lang.ValueArray;)v", rowCipher},
    {u"replace", u"(lxuscript.lang.String;lxuscript.lang.String;)v", rowReplace},
    {u"replace", u"(lxuscript.lang.String;lxuscript.lang.String;lxuscript.lang.Range;)v",
     rowReplaceInRange},
    {u"characterAtIndex", u"(u)lxuscript.lang.String;", withCell<rowCharacterString>},
    {u"contains", u"(lxuscript.lang.String;)b", withCell<rowContains>},
    {u"characterAtIndex", u"(u)u", withCell<rowCharacterUnsigned>},
    {u"characterAtIndex", u"(u)c", withCell<rowCharacter>},
    {u"append", u"(i)v", rowAppendInteger},
    {u"append", u"(d)v", rowAppendDouble},
    {u"append", u"(di)v", rowAppendDecimals},
    {u"append", u"(u)v", rowAppendUnsigned},
    {u"append", u"(b)v", rowAppendBoolean},
    {u"append", u"(c)v", rowAppendCharacter},
    {u"sign", u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;",
     withCell<rowSign>},
    {u"sign", u"(lxuscript.lang.Data;lxuscript.lang.String;)lxuscript.lang.Data;",
     withCell<rowSign>},
    {u"base64URLEncode", u"()lxuscript.lang.String;", withCell<rowBase64URLEncode>},
    {u"base64Encode", u"()lxuscript.lang.String;", withCell<rowBase64Encode>},
    {u"base64URLDecode", u"()lxuscript.lang.Data;", withCell<rowBase64URLDecode>},
    {u"base64Decode", u"()lxuscript.lang.Data;", withCell<rowBase64Decode>},
    {u"encrypt", u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;",
     withCell<rowEncrypt>},
    {u"encrypt", u"(lxuscript.lang.String;lxuscript.lang.Data;)lxuscript.lang.Data;",
     withCell<rowEncrypt>},
    {u"replace", u"(uc)v", rowReplaceCharacter},
};

// The two decrypt rows share their name and argument list and differ only in the return type at
// the end of the signature. The signature must therefore be kept whole, since name and arguments
// alone would not tell text from bytes.
const XUScriptFunction kClassRows[] = {
    {u"addEntities", u"(lxuscript.lang.String;)lxuscript.lang.String;",
     withCell<rowAddEntitiesCopy>},
    {u"decrypt",
     u"(lxuscript.lang.Data;lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.String;",
     withCell<rowDecryptText>},
    {u"decrypt",
     u"(lxuscript.lang.Data;lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;",
     withCell<rowDecryptBytes>},
};

// This stops the build when a row is added or dropped. It does not notice two rows that have
// changed places, so the class-record order has to be kept by hand.
static_assert(sizeof gInstanceRows / sizeof gInstanceRows[0] == 57, "57 instance rows");

/* ------------------------------------------------------------ locale */

/* The locale's ordering of two texts. The collator of the locale's name is
 * kept with the context for the next comparison with the same locale. */
XUStatus localeCompare(XUScriptContext *context, XUNlsLocale *locale, const XUString *a,
                       const XUString *b, int32_t *order)
{
    // The service that made the locale comes first, so that locale and collator belong to the same
    // service. The context's service is used only for a locale without a maker.
    XUNls *nls = locale->maker != nullptr ? locale->maker : nlsOf(context);
    if (nls == nullptr || nls->nlsCollatorCreate == nullptr || locale->localeName == nullptr)
        return XU_NOSERVICE;
    XUNlsCollatorParms parms{};
    size_t units = 0;
    // The room is counted in units, not bytes, because localeName reports its length in units as
    // well.
    constexpr size_t kNameRoom = sizeof parms.localeName / sizeof parms.localeName[0];
    XUStatus status = locale->localeName(locale, parms.localeName, kNameRoom, &units);
    if (status != XU_OK)
        return status;
    // The unit count goes along with the name, and the same count later bounds the comparison and
    // the copy of the cached name.
    parms.nameUnits = units;
    parms.encoding = NLSCEI_UTF16;
    // The method name is three units long and copied without a terminator; its length is carried
    // in methodUnits, which must change together with the text.
    parms.methodUnits = 3;
    std::memcpy(parms.method, u"UCA", 3 * sizeof(XUChar));
    parms.options = XU_COLL_OPT_BASE;
    XUScriptContextOwn *own = engineContextOwn(context);
    // The kept collator is reused only if service, name length and name all agree. The length is
    // tested before memcmp, so a kept "en" (2 units) is rejected against "en_US" (5 units) without
    // comparing units beyond the shorter name.
    bool kept = own->collator != nullptr && own->collatorService == nls &&
                own->collatorLocaleUnits == units &&
                std::memcmp(own->collatorLocale, parms.localeName, units * sizeof(XUChar)) == 0;
    if (!kept) {
        XUNlsCollator *made = nullptr;
        uint32_t word = 0;
        // The new collator is made before the old one is destroyed. If creation fails, the context
        // still holds its former collator with a matching key, and the next comparison can go on
        // using it.
        status = nls->nlsCollatorCreate(nls, &parms, 0, &made, nullptr, &word);
        if (status != XU_OK)
            return status;
        if (own->collator != nullptr)
            own->collator->generic.destroy(own->collator);
        // Collator, service, name length and name form one record and must change together; a
        // stale key would let a later comparison pick up the collator of another locale. The
        // cached name needs room for as many units as parms.localeName can return.
        own->collator = made;
        own->collatorService = nls;
        own->collatorLocaleUnits = units;
        std::memcpy(own->collatorLocale, parms.localeName, units * sizeof(XUChar));
    }
    // The collator takes lengths in bytes, so the unit counts are multiplied by the unit size; a
    // text of 5 units is passed as 10 bytes.
    return own->collator->compare(own->collator, a->stg, unitsOf(a) * sizeof(XUChar), b->stg,
                                  unitsOf(b) * sizeof(XUChar), 0, order);
}

/* Comparison rows: -1 for a NULL String; the locale given, else the
 * context's number locale, else its language-service locale. */
XUStatus compareWith(XUScriptContext *context, XUScriptObject *object, XUNlsLocale *locale,
                     XUString *other, cVal *result)
{
    // The -1 is stored before anything can fail, so it also stays in the cell when no locale is
    // found or the collation returns an error. A caller has to look at the status to tell these
    // cases from a real "less than".
    result->intValue = -1;
    if (other == nullptr)
        return XU_OK;
    if (locale == nullptr)
        locale = context->numberLocale != nullptr ? context->numberLocale : context->nlsLocale;
    if (locale == nullptr)
        return XU_NOSERVICE;
    // The order is collected in a local variable and stored only on success, which keeps a failed
    // comparison from replacing the -1.
    int32_t order = 0;
    XUStatus status = localeCompare(context, locale, textOf(object), other, &order);
    if (status != XU_OK)
        return status;
    result->intValue = order;
    return XU_OK;
}

/* ------------------------------------------------------------ searches */

/* indexOf: 1 for an empty String, length + 1 for nothing found (also a
 * NULL or longer argument, before the start is checked). */
XUStatus indexOfFrom(XUString *s, XUString *pattern, XUScriptUnsigned start, cVal *result)
{
    // The order of the tests decides the outcome. An empty String answers 1, which is also its
    // length + 1, even if the start lies out of range; a NULL or too long pattern likewise answers
    // "not found" before the start is looked at.
    size_t len = unitsOf(s);
    if (len == 0) {
        result->uintValue = 1;
        return XU_OK;
    }
    if (pattern == nullptr || unitsOf(pattern) > len) {
        result->uintValue = len + 1;
        return XU_OK;
    }
    // A start equal to the length is allowed and searches zero units. Anything larger must be
    // stopped here, because len - start is unsigned and would wrap to a huge count.
    if (start > len)
        return XU_ARGERROR;
    XUStrSize at = xuzsndx(s->stg + start, static_cast<XUStrSize>(len - start), pattern->stg,
                           static_cast<XUStrSize>(unitsOf(pattern)));
    // The search reports a position relative to the start, so the start is added back. In "abcabc"
    // with pattern "bc" and start 2, the search runs over "cabc", finds 2 and the result is 4; a
    // pattern that is not there gives 7.
    result->uintValue = at < 0 ? len + 1 : start + static_cast<XUScriptUnsigned>(at);
    return XU_OK;
}

/* hasPrefix and hasSuffix: the String argument stands at the start (or
 * the end) of this String; false for NULL. */
XUStatus affixRow(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  bool atEnd, cVal *result)
{
    XUString *affix = nullptr;
    XUStatus status = stringArgumentOf(context, args, numargs, 1, 0, &affix);
    if (status != XU_OK)
        return status;
    XUString *s = textOf(object);
    // The length test must precede the comparison: it keeps the subtraction from wrapping and
    // memcmp inside the text. For the suffix ".txt" of "report.txt" the comparison starts at 10 -
    // 4 = 6. An empty affix compares zero units and therefore matches.
    bool match = affix != nullptr && unitsOf(affix) <= unitsOf(s) &&
                 std::memcmp(s->stg + (atEnd ? unitsOf(s) - unitsOf(affix) : 0), affix->stg,
                             unitsOf(affix) * sizeof(XUChar)) == 0;
    setBoolean(result, match);
    return XU_OK;
}

/* A new String of units [from, to) of this String. */
XUStatus cut(XUScriptContext *context, XUScriptObject *object, size_t from, size_t to, cVal *result)
{
    // No bounds are checked here. Callers must make sure that from <= to and that to does not
    // exceed the length; equal bounds give an empty String.
    XUString *s = textOf(object);
    return stringResult(context, s->stg + from, static_cast<XUStrSize>(to - from), NLSCEI_UTF16,
                        result);
}

/* The index argument of the characterAtIndex rows: below the length. */
bool unitIndex(XUString *s, const cVal *args, int numargs, size_t *index)
{
    // The argument count is tested before args[0] is read. Since the index must be strictly below
    // the length, an empty String has no valid index, and on failure the caller's index is left as
    // it was.
    if (!hasArguments(args, numargs, 1) || args[0].uintValue >= unitsOf(s))
        return false;
    *index = static_cast<size_t>(args[0].uintValue);
    return true;
}

} // namespace

/* ------------------------------------------------------ row tables */

XUScriptFunction *const stringMethodRows = gInstanceRows;
// The count is derived from the table itself, so table and count cannot drift apart when rows are
// added or removed.
const int32_t stringMethodRowCount =
    static_cast<int32_t>(sizeof gInstanceRows / sizeof gInstanceRows[0]);
const XUScriptFunction *const stringClassMethodRows = kClassRows;
const int32_t stringClassMethodRowCount =
    static_cast<int32_t>(sizeof kClassRows / sizeof kClassRows[0]);

namespace xuscstr {

/* --------------------------------------------------------- helpers */

XUScriptLanguagePackage *languageOf(XUScriptContext *context)
{
    // The result is null without a context or when the engine has no default package. The helpers
    // that may meet this case test for it before they use the package.
    return context == nullptr ? nullptr
                              : reinterpret_cast<XUScriptLanguagePackage *>(
                                    context->scriptEngine.defaultPackageDefinition);
}

// A NULL argument is not an error: the status is XU_OK and the object stays null, so each row
// decides what NULL means. Only a missing argument array, a missing language package or an object
// of the wrong class gives XU_ARGERROR, again with a null object. The index is not checked against
// the number of arguments; that is up to the caller.
XUStatus objectArgument(XUScriptContext *context, const cVal *args, int index, int classIndex,
                        XUScriptObject **object)
{
    *object = nullptr;
    if (args == nullptr)
        return XU_ARGERROR;
    XUScriptObject *given = args[index].objectValue;
    if (given == nullptr)
        return XU_OK;
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr || !lang->instanceOf(given, lang->package.classes[classIndex]))
        return XU_ARGERROR;
    *object = given;
    return XU_OK;
}

// The text is set on every path, to null both for an error and for a NULL String. The status tells
// the two apart, so callers test it first and the pointer afterwards.
XUStatus stringArgument(XUScriptContext *context, const cVal *args, int index, XUString **text)
{
    XUScriptObject *string = nullptr;
    XUStatus status = objectArgument(context, args, index, XUSC_CLASS_STRING, &string);
    *text = string != nullptr ? textOf(string) : nullptr;
    return status;
}

// The count is the number of arguments the row needs and the index is the position of the String
// among them; indexOf with a start passes 2 and 1. After XU_OK the row may read its other
// arguments without counting again.
XUStatus stringArgumentOf(XUScriptContext *context, const cVal *args, int numargs, int count,
                          int index, XUString **text)
{
    *text = nullptr;
    if (!hasArguments(args, numargs, count))
        return XU_ARGERROR;
    return stringArgument(context, args, index, text);
}

// The caller receives the new object and must either pass it on through giveResult or release it.
// The status is written on every path, and a null return always comes with an error status.
XUScriptObject *makeString(XUScriptContext *context, const void *text, XUStrSize length,
                           NLScei encoding, XUStatus *status)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    XUStatus st = XU_OK;
    XUScriptObject *made = lang->newObject(context, lang->package.classes[XUSC_CLASS_STRING],
                                           nullptr, 0, u"()v", FALSE, &st);
    // The constructor call can yield no object without setting an error; XU_NOMEM then stands in,
    // so that a null object is never reported as XU_OK.
    if (made == nullptr) {
        *status = st != XU_OK ? st : XU_NOMEM;
        return nullptr;
    }
    XUString *s = textOf(made);
    st = s->extHandle->stringCopyText(s, text, length, encoding);
    if (st != XU_OK) {
        // The object already exists when the text cannot be stored, so it is released here; the
        // caller only sees null and could not do it.
        lang->releaseObject(context, made);
        *status = st;
        return nullptr;
    }
    *status = XU_OK;
    return made;
}

// The object is handed over to the context's autorelease, so the caller must not release it
// afterwards. The package is used without a test: call this only with an object that was made
// through the same context's package.
void giveResult(XUScriptContext *context, XUScriptObject *object, cVal *result)
{
    languageOf(context)->autorelObject(context, object);
    result->objectValue = object;
}

XUStatus stringResult(XUScriptContext *context, const void *text, XUStrSize length, NLScei encoding,
                      cVal *result)
{
    // The cell is cleared first, so a failed creation leaves a null object and not an old value
    // that could be taken for one.
    result->objectValue = nullptr;
    XUStatus status = XU_OK;
    XUScriptObject *made = makeString(context, text, length, encoding, &status);
    if (made == nullptr)
        return status;
    giveResult(context, made, result);
    return XU_OK;
}

// The block changes hands with this call: on success the Data object is marked to release it, on
// failure it is released here. The caller must not free it in either case, and it has to come from
// storage that xumRelease accepts for the context's pool.
XUStatus dataResult(XUScriptContext *context, void *bytes, size_t count, cVal *result)
{
    result->objectValue = nullptr;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus status = XU_OK;
    XUScriptObject *data =
        lang->dataWithBytes(context, bytes, static_cast<XUMemSize>(count), FALSE, &status);
    if (data == nullptr) {
        xumRelease(context->pool, bytes);
        return status != XU_OK ? status : XU_NOMEM;
    }
    // The flag is set only once the Data object exists. Until then the block still belongs to this
    // function, which frees it itself on the failure path above.
    reinterpret_cast<XUScriptData *>(data)->release = TRUE;
    giveResult(context, data, result);
    return XU_OK;
}

XUStatus ownText(XUString *s)
{
    // Nothing is done if the string already has a block to free or holds no text, so repeated
    // calls cost no further copy.
    if (s->needsFree || s->len <= 0)
        return XU_OK;
    /* An empty insertion at the end makes the string copy its text into a
     * block of its own. */
    return s->extHandle->stringInsertText(s, s->len, nullptr, 0, NLSCEI_UTF16);
}

// Each link of the chain is tested before it is followed. Once the context has a handle, that
// handle's service is returned even if it is null; the kernel's service is used only when the
// chain itself is broken.
XUNls *nlsOf(XUScriptContext *context)
{
    if (context != nullptr && context->scriptHandle != nullptr &&
        context->scriptHandle->exth.hndl != nullptr)
        return context->scriptHandle->exth.hndl->nls;
    return xuKernel != nullptr ? xuKernel->nls : nullptr;
}

/* --------------------------------------------------------- reading rows */

XUStatus rowLength(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    // The length counts UTF-16 units, not characters, so a character written as a surrogate pair
    // counts as 2. Index arguments of the other rows use the same measure.
    result->uintValue = unitsOf(textOf(object));
    return XU_OK;
}

XUStatus rowIndexOf(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                    cVal *result)
{
    XUString *pattern = nullptr;
    XUStatus status = stringArgumentOf(context, args, numargs, 1, 0, &pattern);
    if (status != XU_OK)
        return status;
    return indexOfFrom(textOf(object), pattern, 0, result);
}

XUStatus rowIndexOfFrom(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                        cVal *result)
{
    XUString *pattern = nullptr;
    // The String is the second argument here and the start the first. The count of 2 checked in
    // this call also covers the read of args[0] below.
    XUStatus status = stringArgumentOf(context, args, numargs, 2, 1, &pattern);
    if (status != XU_OK)
        return status;
    return indexOfFrom(textOf(object), pattern, args[0].uintValue, result);
}

XUStatus rowCompare(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                    cVal *result)
{
    XUString *other = nullptr;
    XUStatus status = stringArgumentOf(context, args, numargs, 1, 0, &other);
    if (status != XU_OK)
        return status;
    // The null locale makes compareWith fall back to the context's locales.
    return compareWith(context, object, nullptr, other, result);
}

XUStatus rowCompareLocale(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                          cVal *result)
{
    XUScriptObject *locale = nullptr;
    XUString *other = nullptr;
    // objectArgument and stringArgument do not look at numargs, so the count must be settled
    // before either reads its argument.
    if (!hasArguments(args, numargs, 2))
        return XU_ARGERROR;
    XUStatus status = objectArgument(context, args, 0, XUSC_CLASS_LOCALE, &locale);
    if (status == XU_OK)
        status = stringArgument(context, args, 1, &other);
    if (status != XU_OK)
        return status;
    // A NULL Locale is accepted and ends up as a null pointer, which compareWith treats like the
    // row without a locale.
    XUNlsLocale *own =
        locale != nullptr ? reinterpret_cast<XUScriptLocale *>(locale)->locale : nullptr;
    return compareWith(context, object, own, other, result);
}

XUStatus rowSubstringRange(XUScriptContext *context, XUScriptObject *object, cVal *args,
                           int numargs, cVal *result)
{
    if (!hasArguments(args, numargs, 2))
        return XU_ARGERROR;
    XUScriptUnsigned first = args[0].uintValue;
    XUScriptUnsigned second = args[1].uintValue;
    // Checking the end against the length and the start against the end bounds both values. The
    // end is exclusive: (1, 4) of "abcdef" gives "bcd", and (4, 4) gives an empty String.
    if (second > unitsOf(textOf(object)) || first > second)
        return XU_ARGERROR;
    return cut(context, object, first, second, result);
}

XUStatus rowSubstringFromIndex(XUScriptContext *context, XUScriptObject *object, cVal *args,
                               int numargs, cVal *result)
{
    size_t len = unitsOf(textOf(object));
    // An index equal to the length is valid and gives an empty String. This body serves both
    // substring with one argument and substringFromIndex.
    if (!hasArguments(args, numargs, 1) || args[0].uintValue > len)
        return XU_ARGERROR;
    return cut(context, object, args[0].uintValue, len, result);
}

XUStatus rowSubstringToIndex(XUScriptContext *context, XUScriptObject *object, cVal *args,
                             int numargs, cVal *result)
{
    // The index is an exclusive end, so 2 on "abcdef" gives "ab", and the full length gives the
    // whole text.
    if (!hasArguments(args, numargs, 1) || args[0].uintValue > unitsOf(textOf(object)))
        return XU_ARGERROR;
    return cut(context, object, 0, args[0].uintValue, result);
}

XUStatus rowEqualsString(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                         cVal *result)
{
    XUString *other = nullptr;
    XUStatus status = stringArgumentOf(context, args, numargs, 1, 0, &other);
    if (status != XU_OK)
        return status;
    XUString *s = textOf(object);
    // A NULL argument compares as false with XU_OK; the null test must come first because the text
    // is passed on to stringEqual.
    setBoolean(result, other != nullptr && s->extHandle->stringEqual(s, other));
    return XU_OK;
}

/* A String argument compares its text; any other object goes to Object's
 * equals (identity). The String class has no superclass of its own, so the
 * engine's superclass call would come back to this very row: Object's row
 * is called directly. */
XUStatus rowEqualsObject(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                         cVal *result)
{
    if (!hasArguments(args, numargs, 1))
        return XU_ARGERROR;
    XUScriptObject *other = args[0].objectValue;
    // The false is stored before the NULL test and is the whole answer for a NULL argument.
    setBoolean(result, false);
    if (other == nullptr)
        return XU_OK;
    XUScriptLanguagePackage *lang = languageOf(context);
    // The class pointer is compared directly, without instanceOf. Only an object whose class is
    // exactly String may be read through textOf here; all others take the lookup below.
    if (other->classDefinition == lang->package.classes[XUSC_CLASS_STRING]) {
        XUString *s = textOf(object);
        setBoolean(result, s->extHandle->stringEqual(s, textOf(other)));
        return XU_OK;
    }
    XUString name{};
    XUString signature{};
    XUStringHandle xustring = context->xustring;
    xustring->stringInitStatic(xustring, &name, nullptr, kObjectEqualsName,
                               static_cast<XUStrSize>(gvStrTLen(kObjectEqualsName)));
    xustring->stringInitStatic(xustring, &signature, nullptr, kObjectEqualsSignature,
                               static_cast<XUStrSize>(gvStrTLen(kObjectEqualsSignature)));
    // The search is given the Object class, not the class of this object, which is what keeps the
    // call from ending up in this row again.
    XUScriptFunction *row = context->scriptEngine.findMethod(
        object, lang->package.classes[XUSC_CLASS_OBJECT], &name, &signature);
    if (row == nullptr)
        return SCRIPT_CALL_UNKNOWNMETHOD;
    // The arguments and the result cell are passed on unchanged, so Object's row writes the answer
    // itself and replaces the false stored above.
    return context->scriptEngine.invokeMethod(row, context, object, args, numargs, result);
}

XUStatus rowHasPrefix(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                      cVal *result)
{
    return affixRow(context, object, args, numargs, false, result);
}

XUStatus rowHasSuffix(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                      cVal *result)
{
    return affixRow(context, object, args, numargs, true, result);
}

XUStatus rowContains(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *result)
{
    XUString *part = nullptr;
    XUStatus status = stringArgumentOf(context, args, numargs, 1, 0, &part);
    if (status != XU_OK)
        return status;
    // Unlike the prefix, suffix and equals rows, which answer false for NULL, this row rejects it
    // as an argument error.
    if (part == nullptr)
        return XU_ARGERROR;
    XUString *s = textOf(object);
    // A longer part is ruled out without a search. Position 0 is a match too, hence the test for
    // >= 0.
    bool found = unitsOf(part) <= unitsOf(s) &&
                 xuzsndx(s->stg, static_cast<XUStrSize>(unitsOf(s)), part->stg,
                         static_cast<XUStrSize>(unitsOf(part))) >= 0;
    setBoolean(result, found);
    return XU_OK;
}

XUStatus rowToString(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    XUString *s = textOf(object);
    // The result is a new String object, not this one with another reference, so comparing the two
    // by identity gives false.
    return stringResult(context, s->stg, s->len, NLSCEI_UTF16, result);
}

XUStatus rowCharacterString(XUScriptContext *context, XUScriptObject *object, cVal *args,
                            int numargs, cVal *result)
{
    size_t index = 0;
    if (!unitIndex(textOf(object), args, numargs, &index))
        return XU_ARGERROR;
    // Exactly one unit is cut out. For a character outside the basic plane that is one half of its
    // surrogate pair, not the whole character.
    return cut(context, object, index, index + 1, result);
}

XUStatus rowCharacterUnsigned(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                              cVal *result)
{
    size_t index = 0;
    XUString *s = textOf(object);
    if (!unitIndex(s, args, numargs, &index))
        return XU_ARGERROR;
    // The result is the numeric value of the unit, so "A" gives 65.
    result->uintValue = s->stg[index];
    return XU_OK;
}

XUStatus rowCharacter(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                      cVal *result)
{
    size_t index = 0;
    XUString *s = textOf(object);
    if (!unitIndex(s, args, numargs, &index))
        return XU_ARGERROR;
    // The wider value is cleared before the character is stored, so no old bits remain beside it
    // when the cell is read as a whole. In the opposite order the clearing could wipe the
    // character.
    result->uintValue = 0;
    result->charValue = s->stg[index];
    return XU_OK;
}

} // namespace xuscstr
