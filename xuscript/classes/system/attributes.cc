/*
 * attributes.cc - the System attribute store and canLoadPackage.
 *
 * The store is one dictionary of the dictionary extension per engine,
 * shared by all its contexts and threads under "xuscript system attributes
 * lock": setters take it exclusively, readers shared. A value keeps the
 * kind it was set with (text, boolean, signed or unsigned integer, double,
 * character); a getter of another kind throws "Data type mismatch". A
 * reader holds its own reference to the value from inside the lock until
 * it is done, so a writer that replaces the key meanwhile frees nothing
 * the reader still reads.
 */
#include "engine.h"
#include "gvmisc.h"
#include "objects.h"
#include "packages.h"
#include "scstring.h"
#include "system_rows.h"
#include "xudictionary.h"
#include "../lang/lang_util.h"

namespace {

using xusclang::languageOf;
using xusclang::setBoolean;
using xusclang::textOf;

/* Type names in the order a getter tests them. */
enum Kind { Text, Boolean, Char, Int64, UInt64, Double, KindCount };
const char *const kTypeNames[KindCount] = {XU_TYPE_STRING, XU_TYPE_BOOLEAN, XU_TYPE_CHAR,
                                           XU_TYPE_INT64,  XU_TYPE_UINT64,  XU_TYPE_DOUBLE};

struct Store {
    XUDictionary *dictionary = nullptr;
    XULockh lock = nullptr;
};

Store storeOf(XUScriptContext *context)
{
    CEngineInfo *info = context->scriptEngine.engineData;
    Store s;
    if (info != nullptr) {
        s.dictionary = static_cast<XUDictionary *>(info->systemAttributes);
        s.lock = info->systemAttributesLock;
    }
    return s;
}

XUScriptObject *keyOf(cVal *args, int numargs)
{
    return args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
}

/* Runs op on the dictionary with the key's text and length while the
 * store's lock is held in mode (shared or exclusive, waiting). */
template <typename Op>
XUStatus underLock(XUScriptContext *context, XUScriptObject *key, int mode, Op op)
{
    if (key == nullptr)
        return XU_ARGERROR;
    Store s = storeOf(context);
    if (s.dictionary == nullptr || s.lock == nullptr)
        return XU_FAILED;
    XUStatus st = xutLockGet(s.lock, mode, TRUE);
    if (st != XU_OK)
        return st;
    st = op(s.dictionary, textOf(key)->stg, static_cast<size_t>(textOf(key)->len));
    xutLockRelease(s.lock);
    return st;
}

/* Stores value (one reference, given up here) under the key. */
XUStatus store(XUScriptContext *context, XUScriptObject *key, XUInstanceHdr *value)
{
    XUStatus st = underLock(context, key, XU_LOCK_EXCLUSIVE,
                            [value](XUDictionary *d, const XUChar *text, size_t units) {
                                return d->xudSet(d, text, units, value);
                            });
    value->release(value);
    return st;
}

/* A typed setter: the argument's field made into a value by the
 * dictionary's instance service. */
template <typename T>
XUStatus setTyped(XUScriptContext *context, cVal *args, int numargs, T cVal::*field,
                  void *(*XUInstanceService::*make)(XUPoolh, T, XUStatus *))
{
    XUScriptObject *key = keyOf(args, numargs);
    if (key == nullptr || numargs < 2)
        return XU_ARGERROR;
    Store s = storeOf(context);
    if (s.dictionary == nullptr)
        return XU_FAILED;
    XUStatus st = XU_OK;
    void *made = (s.dictionary->instanceService->*make)(s.dictionary->pool, args[1].*field, &st);
    if (made == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    return store(context, key, static_cast<XUInstanceHdr *>(made));
}

/* The value under the key with a reference of the caller's, taken under
 * the shared lock: XU_OK, "Unknown attribute" thrown, or a failure. */
XUStatus fetch(XUScriptContext *context, cVal *args, int numargs, XUInstanceHdr **value)
{
    *value = nullptr;
    XUStatus st = underLock(context, keyOf(args, numargs), XU_LOCK_SHARED,
                            [value](XUDictionary *d, const XUChar *text, size_t units) {
                                void *found = nullptr;
                                XUStatus got = d->xudGet(d, text, units, &found);
                                if (got == XU_OK && found != nullptr) {
                                    *value = static_cast<XUInstanceHdr *>(found);
                                    gvAtomicAdd(&(*value)->refCount, 1);
                                }
                                return got;
                            });
    if (st == XU_NOTFOUND)
        return scriptThrow(context, u"Unknown attribute");
    return st;
}

/* The kind of a stored value; KindCount for none of the six. */
Kind kindOf(XUInstanceHdr *value)
{
    for (int k = 0; k < KindCount; ++k)
        if (value->isA(value, kTypeNames[k]))
            return static_cast<Kind>(k);
    return KindCount;
}

/* A getter of one kind: the value's payload copied into result by copy,
 * or the text as a new String. */
template <typename Copy>
XUStatus getTyped(XUScriptContext *context, cVal *args, int numargs, Kind wanted, Copy copy)
{
    XUInstanceHdr *value = nullptr;
    XUStatus st = fetch(context, args, numargs, &value);
    if (st != XU_OK || value == nullptr)
        return st;
    Kind kind = kindOf(value);
    if (kind == wanted)
        st = copy(value);
    else if (kind != KindCount)
        st = scriptThrow(context, u"Data type mismatch");
    value->release(value);
    return st;
}

/* A typed getter: the value's payload into the result's field. */
template <typename Instance, typename T>
XUStatus getValue(XUScriptContext *context, cVal *args, int numargs, Kind wanted, T cVal::*field,
                  cVal *result)
{
    return getTyped(context, args, numargs, wanted, [&](XUInstanceHdr *value) {
        if (result != nullptr) {
            result->uintValue = 0;
            result->*field = reinterpret_cast<Instance *>(value)->instanceValue;
        }
        return XU_OK;
    });
}

/* Package names are dotted identifiers: [A-Za-z0-9_] parts, none empty. */
bool plainPackageName(const XUString *name)
{
    if (name->len <= 0)
        return false;
    bool partEmpty = true;
    for (XUStrSize i = 0; i < name->len; ++i) {
        XUChar c = name->stg[i];
        if (c == u'.') {
            if (partEmpty)
                return false;
            partEmpty = true;
            continue;
        }
        bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                     (c >= u'0' && c <= u'9') || c == u'_';
        if (!plain)
            return false;
        partEmpty = false;
    }
    return !partEmpty;
}

} // namespace

/* ---------------------------------------------------------------- setters */

extern "C" XUStatus systemSetAttributeText(XUScriptContext *context, XUScriptObject *, cVal *args,
                                           int numargs, cVal *)
{
    XUScriptObject *key = keyOf(args, numargs);
    XUScriptObject *text = numargs >= 2 ? args[1].objectValue : nullptr;
    if (key == nullptr || text == nullptr)
        return XU_ARGERROR; /* no value to keep */
    Store s = storeOf(context);
    if (s.dictionary == nullptr)
        return XU_FAILED;
    XUString *source = textOf(text);
    XUString *copy = source->extHandle->stringCreate(static_cast<XUExtensionh>(source->extHandle),
                                                     s.dictionary->pool, source->stg, source->len,
                                                     TRUE);
    if (copy == nullptr)
        return XU_NOMEM;
    return store(context, key, &copy->hdr);
}

#define SET_ROW(name_, field_, make_)                                                          \
    extern "C" XUStatus name_(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs, \
                              cVal *)                                                              \
    {                                                                                              \
        return setTyped(context, args, numargs, &cVal::field_, &XUInstanceService::make_);         \
    }

SET_ROW(systemSetAttributeBoolean, boolValue, instanceNewBoolean)
SET_ROW(systemSetAttributeInteger, intValue, instanceNewInt64)
SET_ROW(systemSetAttributeUnsigned, uintValue, instanceNewUInt64)
SET_ROW(systemSetAttributeDouble, doubleValue, instanceNewDouble)
SET_ROW(systemSetAttributeChar, charValue, instanceNewChar)

#undef SET_ROW

/* ---------------------------------------------------------------- getters */

extern "C" XUStatus systemGetAttributeText(XUScriptContext *context, XUScriptObject *, cVal *args,
                                           int numargs, cVal *result)
{
    return getTyped(context, args, numargs, Text, [&](XUInstanceHdr *value) {
        XUStatus st = XU_OK;
        XUScriptObject *string =
            languageOf(context)->createString(context, reinterpret_cast<XUString *>(value), &st);
        if (string == nullptr)
            return st != XU_OK ? st : XU_NOMEM;
        return xuscsys::handOut(context, string, result);
    });
}

#define GET_ROW(name_, Instance_, kind_, field_)                                               \
    extern "C" XUStatus name_(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs, \
                              cVal *result)                                                        \
    {                                                                                              \
        return getValue<Instance_>(context, args, numargs, kind_, &cVal::field_, result);          \
    }

GET_ROW(systemGetAttributeBoolean, XUBooleanInstance, Boolean, boolValue)
GET_ROW(systemGetAttributeInteger, XUInt64Instance, Int64, intValue)
GET_ROW(systemGetAttributeUnsigned, XUUInt64Instance, UInt64, uintValue)
GET_ROW(systemGetAttributeDouble, XUDoubleInstance, Double, doubleValue)
GET_ROW(systemGetAttributeChar, XUCharInstance, Char, charValue)

#undef GET_ROW

/* ------------------------------------------------------- presence, removal */

extern "C" XUStatus systemRemoveAttribute(XUScriptContext *context, XUScriptObject *, cVal *args,
                                          int numargs, cVal *)
{
    return underLock(context, keyOf(args, numargs), XU_LOCK_EXCLUSIVE,
                     [](XUDictionary *d, const XUChar *text, size_t units) {
                         d->xudRemove(d, text, units); /* an absent key is no failure */
                         return XU_OK;
                     });
}

extern "C" XUStatus systemHasAttribute(XUScriptContext *context, XUScriptObject *, cVal *args,
                                       int numargs, cVal *result)
{
    XUBoolean present = FALSE;
    XUStatus st = underLock(context, keyOf(args, numargs), XU_LOCK_SHARED,
                            [&present](XUDictionary *d, const XUChar *text, size_t units) {
                                return d->xudContains(d, text, units, &present);
                            });
    setBoolean(result, present == TRUE);
    return st;
}

/* ----------------------------------------------------------- package check */

/* Loads and at once releases the package's extension; a name that is no
 * dotted identifier cannot name one and loads nothing. */
extern "C" XUStatus systemCanLoadPackage(XUScriptContext *context, XUScriptObject *, cVal *args,
                                         int numargs, cVal *result)
{
    XUScriptObject *name = keyOf(args, numargs);
    if (name == nullptr)
        return XU_ARGERROR;
    setBoolean(result, false);
    if (!plainPackageName(textOf(name)))
        return XU_OK;
    XUString *extension = nullptr;
    XUStatus st = packageExtensionName(context, textOf(name), &extension);
    if (st == XU_NOTFOUND)
        return XU_OK;
    if (st != XU_OK)
        return st;
    XUHndlp kernel = contextKernel(context);
    XUExtensionh loaded = xuExtensionLoad(kernel, extension->stg,
                                          static_cast<size_t>(extension->len), nullptr);
    extension->hdr.release(extension);
    if (loaded != nullptr) {
        xuObjectDestroy(loaded);
        setBoolean(result, true);
    }
    return XU_OK;
}
