/*
 * dictionary.cc - the Dictionary class of xuscript.lang: String keys mapped
 * to objects in a threaded AVL tree of the "xueavl" extension, and the
 * runtime slots over it.
 *
 * Each entry holds a key String made for the dictionaries and never handed
 * out: the tree compares against that String's text, so a String a caller
 * may change (the argument of setObject, a result of keys) is always a
 * different object. Entries may share one such String (the JSON builder
 * makes one per member name).
 */
#include "dictionary.h"

#include "engine.h"
#include "objects.h"

#include "../text/text_classes_ext.h"
#include "gvnothrow.hh"

#include <vector>

namespace {

using Entry = XUScriptDictionaryEntry;

// Casts without any check. The script methods use it directly on self, while the runtime slots at
// the end call isDictionary first, because a caller may hand them any object.
XUScriptDictionary *asDictionary(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptDictionary *>(object);
}

// The NULL and alive tests come first, so instanceOf is asked only about an object that is still
// live. Because the test is instanceOf, instances of subclasses of Dictionary pass too.
bool isDictionary(XUScriptObject *object)
{
    return object != nullptr && object->objectType == XUSC_OBJECT_ALIVE &&
           instanceOf(object, &dictionaryClass) != FALSE;
}

// The engine's default package is viewed as the language package, whose function slots make the
// Strings, boxed values, arrays and enumerations used below.
XUScriptLanguagePackage *languageOf(XUScriptContext *context)
{
    return reinterpret_cast<XUScriptLanguagePackage *>(
        context->scriptEngine.defaultPackageDefinition);
}

// The index must be one of the XUSC_CLASS constants, since it is not range checked. NULL comes
// back when the package or its class list is not there, which makes isA answer false.
XUScriptClass *langClass(XUScriptContext *context, int index)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    return lang == nullptr || lang->package.classes == nullptr ? nullptr
                                                               : lang->package.classes[index];
}

bool isA(XUScriptContext *context, XUScriptObject *object, int index)
{
    XUScriptClass *wanted = langClass(context, index);
    return object != nullptr && wanted != nullptr && instanceOf(object, wanted) != FALSE;
}

// Points into the String itself and copies nothing, so the result holds only while the String
// lives and its text stays unchanged.
XUString *textOf(XUScriptObject *string) { return &reinterpret_cast<XUScriptString *>(string)->string; }

/* The Collator's handle; a Collator too small to carry one (a script's own
 * subclass) has none, and its keys go in code-unit order. */
void *collationOf(XUScriptDictionary *d)
{
    XUScriptObject *c = reinterpret_cast<XUScriptObject *>(d->collator);
    if (c == nullptr || c->classDefinition == nullptr ||
        c->classDefinition->instanceSize < static_cast<int32_t>(sizeof(XUScriptCollator)))
        return nullptr;
    return d->collator->collator;
}

// Builds a search key that borrows the text: it must outlive the lookup but is not stored.
// Carrying the collation in the key lets a comparison order by it without reaching the dictionary.
// The length is narrowed to 32 bits here, and setEntry reuses that narrowed length for the stored
// entry.
XUAvlKey keyFor(XUScriptDictionary *d, const XUChar *text, uint64_t units)
{
    return XUAvlKey{text, static_cast<uint32_t>(units), collationOf(d)};
}

// Same key from a String object; a negative length counts as an empty text.
XUAvlKey keyFor(XUScriptDictionary *d, XUScriptObject *string)
{
    XUString *s = textOf(string);
    return keyFor(d, s->stg, s->len > 0 ? static_cast<uint64_t>(s->len) : 0);
}

// Find, insert, remove and first work on this record, while avlTakeAll and avlDestroy take the
// tree itself. Callers check avlTree for NULL before coming here.
XUAvlTreeRecord *recordOf(XUScriptDictionary *d)
{
    return xueavlRecord(static_cast<XUAvlTree *>(d->avlTree));
}

/* ------------------------------------------------------------- the tree */

XUStatus makeTree(XUScriptDictionary *d)
{
    // The avl and collator fields must be set before this runs, because they decide the key kind
    // and who creates the tree. Without the extension the tree stays NULL and the result is
    // XU_NOMEM.
    XUAvlDescriptor desc{};
    desc.version = 1;
    desc.keyOffset = offsetof(Entry, keyText);
    // The choice follows the collator, not its handle. A Collator without a handle still gets
    // collatedTreeOps, and its keys then carry a NULL collation.
    desc.keyKind = d->collator != nullptr ? XUAVL_KEY_OPS : XUAVL_KEY_XUCHAR;
    desc.serialise = XUAVL_CALLER_SERIALISES;
    desc.ops = d->collator != nullptr ? &collatedTreeOps : nullptr;
    d->avlTree = d->avl == nullptr ? nullptr
                                   : d->avl->avlCreateTree(d->avl, &desc, nullptr, "Dictionary");
    return d->avlTree != nullptr ? XU_OK : XU_NOMEM;
}

// A dictionary whose tree could not be made reads as empty. The entry returned is the one linked
// in the tree, so it is valid only until it is removed.
Entry *findEntry(XUScriptDictionary *d, const XUAvlKey &key)
{
    if (d->avlTree == nullptr)
        return nullptr;
    return static_cast<Entry *>(d->avl->avlFind(recordOf(d), &key));
}

// The entry that comes first in key order, or NULL when there is no tree; collect, keyForObject
// and dictionaryNextEntry start their walks here.
Entry *firstEntry(XUScriptDictionary *d)
{
    return d->avlTree == nullptr ? nullptr : static_cast<Entry *>(d->avl->avlFirst(recordOf(d)));
}

// Gives the in-order successor. When the thread bit is set in right, the link already names that
// successor, and clearing the two low tag bits yields its address; an address part of zero becomes
// NULL and ends the walk. Otherwise right is a real child link and the extension has to find the
// successor.
Entry *nextEntry(XUScriptDictionary *d, Entry *e)
{
    if (e->right & XUAVL_THREAD)
        return reinterpret_cast<Entry *>(e->right & ~uintptr_t(3));
    return static_cast<Entry *>(d->avl->avlNext(e));
}

// The entry must already be out of the tree, since its key String backs the text the tree
// compares. The block goes back to the pool setEntry took it from; the count is left to the
// caller.
void freeEntry(XUScriptContext *context, XUScriptDictionary *d, Entry *e)
{
    releaseObject(context, e->value);
    releaseObject(context, e->key);
    xumRelease(d->object.pool, e);
}

/* Every entry out and freed; the tree destroyed. */
void dropTree(XUScriptContext *context, XUScriptDictionary *d)
{
    if (d->avlTree == nullptr)
        return;
    auto *tree = static_cast<XUAvlTree *>(d->avlTree);
    // Detaches all entries at once as a chain linked through right. Here right is a plain pointer,
    // read without the masking nextEntry needs.
    auto *e = static_cast<Entry *>(d->avl->avlTakeAll(tree, 0));
    while (e != nullptr) {
        // The link has to be read before freeEntry gives the block back to the pool.
        auto *next = reinterpret_cast<Entry *>(e->right);
        if (next != nullptr)
            __builtin_prefetch(next->value); /* its count is read next */
        freeEntry(context, d, e);
        e = next;
    }
    d->avl->avlDestroy(tree);
    // With the pointer cleared, later lookups find nothing, a second dropTree does nothing and
    // setEntry answers XU_NOMEM until makeTree has run again.
    d->avlTree = nullptr;
    d->count = 0;
}

/* Set or replace; a failure leaves the dictionary as it was. A new entry
 * gets a String of the text, or a reference to keyString when given (a
 * String no one changes, whose text is the text). With adopt the entry
 * takes over the caller's reference to the value instead of adding one. */
XUStatus setEntry(XUScriptContext *context, XUScriptDictionary *d, const XUChar *text,
                  uint64_t units, XUScriptObject *value, XUScriptObject *keyString = nullptr,
                  bool adopt = false)
{
    if (d->avlTree == nullptr)
        return XU_NOMEM;
    XUAvlKey key = keyFor(d, text, units);
    // A match keeps its existing key String, and a given keyString is then not retained. If a
    // collation treats two different texts as equal, the text stored first stays.
    Entry *e = findEntry(d, key);
    if (e == nullptr) {
        // Zeroed memory matters: value starts as NULL, so the replace step below also serves a new
        // entry. All failure returns lie before avlInsert, which is why an error changes neither
        // the tree nor the count, and why an adopting caller still owns its reference.
        e = static_cast<Entry *>(xumAlloc(d->object.pool, sizeof(Entry), XU_MEM_ZERO));
        if (e == nullptr)
            return XU_NOMEM;
        XUStatus status = XU_OK;
        if (keyString != nullptr) {
            retainObject(keyString);
            e->key = keyString;
        } else {
            e->key = languageOf(context)->stringFromText(
                context, text, static_cast<XUStrSize>(key.units), &status);
        }
        if (e->key == nullptr) {
            // The entry is not linked yet and has no key or value, so only its block needs to be
            // given back.
            xumRelease(d->object.pool, e);
            return status != XU_OK ? status : XU_NOMEM;
        }
        // The entry must point at its own String's text, not at the caller's, which may change or
        // vanish after the call. These three fields have to be filled before avlInsert, because
        // the tree orders the entry by them.
        XUString *own = textOf(e->key);
        e->keyText = own->stg;
        e->keyUnits = key.units;
        e->collation = key.collation;
        d->avl->avlInsert(recordOf(d), e);
        ++d->count;
    }
    // The new value is retained before the old one is released, so an object reachable only
    // through the old value survives the swap. Storing NULL under a new key skips this block: the
    // entry exists and is counted, with a NULL value.
    if (value != e->value) {
        if (!adopt)
            retainObject(value);
        releaseObject(context, e->value);
        e->value = value;
    } else if (adopt) {
        releaseObject(context, value); /* the entry holds one already */
    }
    return XU_OK;
}

// Unlinks the matching entry first, then frees it and lowers the count. A key that is not present
// changes nothing and is not reported.
void removeEntry(XUScriptContext *context, XUScriptDictionary *d, const XUAvlKey &key)
{
    if (d->avlTree == nullptr)
        return;
    auto *e = static_cast<Entry *>(d->avl->avlRemove(recordOf(d), &key));
    if (e != nullptr) {
        freeEntry(context, d, e);
        --d->count;
    }
}

/* The keys (fresh copies) or the values in key order, each with one
 * reference for the caller. */
XUStatus collect(XUScriptContext *context, XUScriptDictionary *d, bool keys,
                 std::vector<XUScriptObject *> *out)
{
    /* Room for every item first: the pushes below then cannot fail. */
    XUStatus reserved = gvNoThrow([&] { out->reserve(d->count); });
    // gvNoThrow turns a failed allocation into a status, so no exception leaves this function.
    if (reserved != XU_OK)
        return reserved;
    XUScriptUnsigned n = 0;
    // The bound on n keeps the walk within the space reserved above: with a count of 3, at most
    // three items are pushed.
    for (Entry *e = firstEntry(d); e != nullptr && n < d->count; e = nextEntry(d, e), ++n) {
        XUScriptObject *item = e->value;
        if (keys) {
            XUStatus status = XU_OK;
            // A new String per key, so a script that changes one cannot disturb the text the tree
            // is ordered by.
            item = languageOf(context)->stringFromText(context, e->keyText, e->keyUnits, &status);
            if (item == nullptr) {
                // Gives back the copies made so far, so a failing collect leaves the caller an
                // empty vector and nothing to release.
                for (XUScriptObject *o : *out)
                    releaseObject(context, o);
                out->clear();
                return status != XU_OK ? status : XU_NOMEM;
            }
        } else {
            retainObject(item);
        }
        out->push_back(item);
    }
    return XU_OK;
}

// Drops the references collect handed out, once the array or enumeration holds its own or could
// not be built.
void releaseAll(XUScriptContext *context, std::vector<XUScriptObject *> &items)
{
    for (XUScriptObject *o : items)
        releaseObject(context, o);
}

/* A new ObjectArray of the keys or values (not autoreleased). */
XUScriptObject *arrayOf(XUScriptContext *context, XUScriptDictionary *d, bool keys,
                        XUStatus *status)
{
    // Holds one reference per item while the array is built. arrayAddObj adds the array's own
    // reference, so these are released on success as well as on failure.
    std::vector<XUScriptObject *> items;
    *status = collect(context, d, keys, &items);
    if (*status != XU_OK)
        return nullptr;
    XUScriptLanguagePackage *lang = languageOf(context);
    // An empty dictionary asks for capacity 0, which the array code takes as its default of 10.
    XUScriptObject *array = lang->newObjArray(context, d->count, status);
    if (array == nullptr) {
        if (*status == XU_OK)
            *status = XU_NOMEM;
        releaseAll(context, items);
        return nullptr;
    }
    for (XUScriptObject *o : items) {
        *status = lang->arrayAddObj(context, array, o);
        if (*status != XU_OK) {
            // Releasing the half-filled array drops the references it took, and releaseAll then
            // drops those of collect.
            releaseObject(context, array);
            releaseAll(context, items);
            return nullptr;
        }
    }
    releaseAll(context, items);
    return array;
}

/* An autoreleased ObjectEnumeration of the keys or values. */
XUStatus enumerationOf(XUScriptContext *context, XUScriptDictionary *d, bool keys, cVal *result)
{
    std::vector<XUScriptObject *> items;
    XUStatus status = collect(context, d, keys, &items);
    if (status != XU_OK)
        return status;
    // An empty vector may return a NULL data pointer, and NULL items mean something different to
    // newEnumeration. The address of a dummy slot is passed instead, with the range 0 to 0, so it
    // is not read as an item.
    XUScriptObject *none = nullptr;
    XUScriptObject *e = languageOf(context)->newEnumeration(
        context, items.empty() ? static_cast<void *>(&none) : items.data(), 0,
        static_cast<uint32_t>(items.size()), TRUE);
    // The enumeration works on its own copy and has retained the items, so these references go
    // whether or not it was made. Later changes to the dictionary do not alter what it walks.
    releaseAll(context, items);
    if (e == nullptr)
        return XU_NOMEM;
    autorelObject(context, e);
    result->objectValue = e;
    return XU_OK;
}

/* The first argument as a key String; NULL when missing or no String. */
XUScriptObject *keyArgument(XUScriptContext *context, cVal *args, int numargs)
{
    // The count is tested before args[0] is read. The String returned is still the caller's; no
    // reference is added.
    if (args == nullptr || numargs < 1 || !isA(context, args[0].objectValue, XUSC_CLASS_STRING))
        return nullptr;
    return args[0].objectValue;
}

/* --------------------------------------------------------- constructors */

XUStatus start(XUScriptContext *context, XUScriptObject *self, XUScriptObject *collator)
{
    // Shared by the constructors. The extension and the collator are stored before makeTree reads
    // them, and the collator is retained because the tree's keys use its handle for as long as the
    // tree exists.
    XUScriptDictionary *d = asDictionary(self);
    CEngineInfo *info = context->scriptEngine.engineData;
    d->avl = info != nullptr ? static_cast<XUAvlExt *>(info->xueavl) : nullptr;
    d->count = 0;
    if (collator != nullptr) {
        retainObject(collator);
        d->collator = reinterpret_cast<XUScriptCollator *>(collator);
    }
    return makeTree(d);
}

// Ignores its arguments, so the number in the "(u)v" form has no effect.
XUStatus create(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *)
{
    return start(context, self, nullptr);
}

XUStatus createWithCollator(XUScriptContext *context, XUScriptObject *self, cVal *args,
                            int numargs, cVal *)
{
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    // The collator is the second argument, after a number that is not read. NULL is accepted and
    // gives the same plain ordering as create; another object that is not a Collator is refused.
    XUScriptObject *collator = args[1].objectValue;
    if (collator != nullptr && !isA(context, collator, XUSC_CLASS_COLLATOR))
        return XU_ARGERROR;
    return start(context, self, collator);
}

XUStatus destroy(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *)
{
    XUScriptDictionary *d = asDictionary(self);
    // The tree goes before the collator, because its entries carry the collator's handle.
    dropTree(context, d);
    d->count = 0;
    XUScriptObject *collator = reinterpret_cast<XUScriptObject *>(d->collator);
    d->collator = nullptr;
    releaseObject(context, collator);
    return XU_OK;
}

/* -------------------------------------------------------------- methods */

XUStatus setObject(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                   cVal *)
{
    // Serves both setObject rows, since a String value is stored like any other object. The value
    // may be NULL; only a missing argument is an error.
    XUScriptObject *key = keyArgument(context, args, numargs);
    if (key == nullptr || numargs < 2)
        return XU_ARGERROR;
    XUString *text = textOf(key);
    return setEntry(context, asDictionary(self), text->stg,
                    text->len > 0 ? static_cast<uint64_t>(text->len) : 0, args[1].objectValue);
}

XUStatus getObject(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                   cVal *result)
{
    XUScriptObject *key = keyArgument(context, args, numargs);
    if (key == nullptr)
        return XU_ARGERROR;
    XUScriptDictionary *d = asDictionary(self);
    Entry *e = findEntry(d, keyFor(d, key));
    // The object is handed out without an added reference. NULL means either an absent key or a
    // stored NULL, and hasKey tells the two apart.
    result->objectValue = e != nullptr ? e->value : nullptr;
    return XU_OK;
}

XUStatus hasKey(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                cVal *result)
{
    XUScriptObject *key = keyArgument(context, args, numargs);
    if (key == nullptr)
        return XU_ARGERROR;
    XUScriptDictionary *d = asDictionary(self);
    // Clears the full 8 bytes first, because boolValue covers only part of them.
    result->uintValue = 0;
    result->boolValue = findEntry(d, keyFor(d, key)) != nullptr ? TRUE : FALSE;
    return XU_OK;
}

XUStatus removeKey(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                   cVal *)
{
    XUScriptObject *key = keyArgument(context, args, numargs);
    if (key == nullptr)
        return XU_ARGERROR;
    XUScriptDictionary *d = asDictionary(self);
    // Removing an absent key still answers XU_OK.
    removeEntry(context, d, keyFor(d, key));
    return XU_OK;
}

XUStatus removeAllKeys(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *)
{
    XUScriptDictionary *d = asDictionary(self);
    dropTree(context, d);
    // If the new tree cannot be made, the dictionary stays without one: it reads as empty and
    // refuses new entries with XU_NOMEM.
    return makeTree(d);
}

XUStatus itemCount(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    result->uintValue = asDictionary(self)->count;
    return XU_OK;
}

// Boxes the number or truth value in an object, then stores it through setEntry like any other
// value. The template letter tells newValueObject which type the 8 bytes hold.
template <char letter>
XUStatus setValue(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs, cVal *)
{
    XUScriptObject *key = keyArgument(context, args, numargs);
    if (key == nullptr || numargs < 2)
        return XU_ARGERROR;
    cVal value = args[1];
    // Only the boolean part of the argument is meaningful, so the other bytes are zeroed before
    // boxing.
    if (letter == C_BOOLEAN) {
        XUBoolean b = value.boolValue;
        value.uintValue = 0;
        value.boolValue = b;
    }
    XUStatus status = XU_OK;
    XUScriptObject *boxed = languageOf(context)->newValueObject(context, letter, value, FALSE,
                                                                &status);
    if (boxed == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    XUString *text = textOf(key);
    status = setEntry(context, asDictionary(self), text->stg,
                      text->len > 0 ? static_cast<uint64_t>(text->len) : 0, boxed);
    // setEntry added its own reference, so this drops the one from newValueObject. On success the
    // entry's reference remains; on failure the boxed object goes away.
    releaseObject(context, boxed);
    return status;
}

/* The stored Number's or Boolean's value as it is: 8 bytes, or the first
 * byte for 'b'. Anything else (or nothing) reads as 0. */
template <bool truth>
XUStatus getValue(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                  cVal *result)
{
    XUScriptObject *key = keyArgument(context, args, numargs);
    if (key == nullptr)
        return XU_ARGERROR;
    XUScriptDictionary *d = asDictionary(self);
    Entry *e = findEntry(d, keyFor(d, key));
    result->uintValue = 0;
    if (e == nullptr || e->value == nullptr)
        return XU_OK;
    // The class test must come before the cast below, since other objects do not have this layout.
    if (!isA(context, e->value, XUSC_CLASS_NUMBER) && !isA(context, e->value, XUSC_CLASS_BOOLEAN))
        return XU_OK;
    /* Number and Boolean share one layout: a letter, then the value. */
    struct Boxed {
        XUScriptObject object;
        char signature;
        cVal value;
    };
    // The bits are copied without conversion. A value set as the double 2.5 and read back through
    // the unsigned form gives 0x4004000000000000, not 2, so the reader should ask for the type
    // that was stored.
    const cVal &stored = reinterpret_cast<Boxed *>(e->value)->value;
    if (truth)
        result->boolValue = stored.boolValue;
    else
        result->uintValue = stored.uintValue;
    return XU_OK;
}

XUStatus keyForObject(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                      cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptObject *wanted = args[0].objectValue;
    XUScriptDictionary *d = asDictionary(self);
    result->objectValue = nullptr;
    XUScriptUnsigned n = 0;
    // A linear walk in key order that compares object pointers, not contents. Of several entries
    // holding the same object the first key wins, and searching for NULL finds the first entry
    // with a NULL value.
    for (Entry *e = firstEntry(d); e != nullptr && n < d->count; e = nextEntry(d, e), ++n) {
        if (e->value != wanted)
            continue;
        XUStatus status = XU_OK;
        XUScriptObject *copy =
            languageOf(context)->stringFromText(context, e->keyText, e->keyUnits, &status);
        if (copy == nullptr)
            return status != XU_OK ? status : XU_NOMEM;
        // The copy carries one reference, which the autorelease takes over. With no match the
        // result stays NULL and the status is XU_OK.
        autorelObject(context, copy);
        result->objectValue = copy;
        return XU_OK;
    }
    return XU_OK;
}

XUStatus keysEnumeration(XUScriptContext *context, XUScriptObject *self, cVal *, int,
                         cVal *result)
{
    return enumerationOf(context, asDictionary(self), true, result);
}

XUStatus objectsEnumeration(XUScriptContext *context, XUScriptObject *self, cVal *, int,
                            cVal *result)
{
    return enumerationOf(context, asDictionary(self), false, result);
}

// arrayOf returns an owned reference, so it is autoreleased here for the script. On failure result
// is left unwritten.
XUStatus keysArray(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUStatus status = XU_OK;
    XUScriptObject *array = arrayOf(context, asDictionary(self), true, &status);
    if (array == nullptr)
        return status;
    autorelObject(context, array);
    result->objectValue = array;
    return XU_OK;
}

// These join with their neighbours as adjacent literals: u"(" XUSC_S XUSC_O u")v" becomes
// "(lxuscript.lang.String;lxuscript.lang.Object;)v". A missing semicolon in one of them would
// alter every signature built from it.
#define XUSC_S u"lxuscript.lang.String;"
#define XUSC_O u"lxuscript.lang.Object;"
#define XUSC_OE u"lxuscript.lang.ObjectEnumeration;"
#define XUSC_OA u"lxuscript.lang.ObjectArray;"

// Some rows share a name and arguments and differ only in the return type, such as the two forms
// of keys. The mutableKeys rows can use the same functions because the keys given out are already
// fresh copies. The i, u and d forms of getValue share one function, as it moves raw bytes.
XUScriptFunction gMethods[] = {
    {XUScriptDestructorName, u"()v", destroy},
    {u"setObject", u"(" XUSC_S XUSC_O u")v", setObject},
    {u"setObject", u"(" XUSC_S XUSC_S u")v", setObject},
    {u"getObject", u"(" XUSC_S u")" XUSC_O, getObject},
    {u"keyForObject", u"(" XUSC_O u")" XUSC_S, keyForObject},
    {u"keys", u"()" XUSC_OE, keysEnumeration},
    {u"keys", u"()" XUSC_OA, keysArray},
    {u"mutableKeys", u"()" XUSC_OE, keysEnumeration},
    {u"mutableKeys", u"()" XUSC_OA, keysArray},
    {u"objects", u"()" XUSC_OE, objectsEnumeration},
    {u"itemCount", u"()u", itemCount},
    {u"removeAllKeys", u"()v", removeAllKeys},
    {u"hasKey", u"(" XUSC_S u")b", hasKey},
    {u"removeKey", u"(" XUSC_S u")v", removeKey},
    {u"removeKey", u"()v", removeKey},
    {u"setValue", u"(" XUSC_S u"i)v", setValue<C_INTEGER>},
    {u"setValue", u"(" XUSC_S u"u)v", setValue<C_UINTEGER>},
    {u"setValue", u"(" XUSC_S u"d)v", setValue<C_DOUBLE>},
    {u"setValue", u"(" XUSC_S u"b)v", setValue<C_BOOLEAN>},
    {u"getValue", u"(" XUSC_S u")i", getValue<false>},
    {u"getValue", u"(" XUSC_S u")u", getValue<false>},
    {u"getValue", u"(" XUSC_S u")d", getValue<false>},
    {u"getValue", u"(" XUSC_S u")b", getValue<true>},
};

XUScriptFunction gClassMethods[] = {
    {XUScriptConstructorName, u"(u)v", create},
    {XUScriptConstructorName, u"()v", create},
    {XUScriptConstructorName, u"(ulxuscript.lang.Collator;)v", createWithCollator},
};

// Passed to the class record without a count, unlike the method tables, so the row of NULLs marks
// the end and must stay last.
XUScriptClassNativeMember gMembers[] = {
    {u"void *", u"avlTree", C_NATIVE, nullptr},
    {u"XUScriptUnsigned", u"count", C_UINTEGER, nullptr},
    {u"XUScriptCollator *", u"collator", C_OBJECT, u"xuscript.lang.Collator"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// The instance size must cover the whole XUScriptDictionary, because the methods cast self to it
// and write its fields.
XUScriptClass dictionaryClass = {u"Dictionary",
                                 nullptr,
                                 nullptr,
                                 0,
                                 gMethods,
                                 XUSC_ROW_COUNT(gMethods),
                                 gClassMethods,
                                 XUSC_ROW_COUNT(gClassMethods),
                                 nullptr,
                                 0,
                                 static_cast<int32_t>(sizeof(XUScriptDictionary)),
                                 u"XUScriptDictionary",
                                 gMembers};

/* ------------------------------------------------------------ runtime slots */

extern "C" XUScriptObject *dictionaryNew(XUScriptContext *context, XUStatus *status)
{
    XUStatus local = XU_OK;
    // The signature picks the constructor, here create. The local status allows a NULL status
    // pointer, and a NULL object with no error recorded is reported as XU_NOMEM.
    XUScriptObject *d = newObject(context, &dictionaryClass, nullptr, 0, u"()v", FALSE, &local);
    if (status != nullptr)
        *status = d != nullptr ? XU_OK : (local != XU_OK ? local : XU_NOMEM);
    return d;
}

extern "C" XUScriptObject *dictionaryNewWithCollator(XUScriptContext *context,
                                                     XUScriptObject *collator, XUStatus *status)
{
    // The slots match the "(u, Collator)" signature: 0 for the number, then the collator, which
    // createWithCollator reads from args[1].
    cVal params[2] = {};
    params[0].uintValue = 0;
    params[1].objectValue = collator;
    XUStatus local = XU_OK;
    XUScriptObject *d = newObject(context, &dictionaryClass, params, 2,
                                  u"(ulxuscript.lang.Collator;)v", FALSE, &local);
    if (status != nullptr)
        *status = d != nullptr ? XU_OK : (local != XU_OK ? local : XU_NOMEM);
    return d;
}

namespace {
// A negative length means the key runs to its terminator: "abc" with -1 gives 3 units, with 2 only
// "ab" is used, and 0 is the empty key. The key must not be NULL.
uint64_t unitsOf(const XUChar *key, XUStrSize length)
{
    return length < 0 ? gvStrTLen(key) : static_cast<uint64_t>(length);
}
} // namespace

extern "C" XUBoolean dictionaryGetObject(XUScriptObject *dictionary, const XUChar *key,
                                         XUStrSize length, XUScriptObject **object)
{
    // The return value tells whether the key exists, even when its value is NULL. The object is
    // borrowed, and the out pointer is set to NULL when nothing is found or the arguments are
    // unusable.
    Entry *e = nullptr;
    if (key != nullptr && isDictionary(dictionary)) {
        XUScriptDictionary *d = asDictionary(dictionary);
        e = findEntry(d, keyFor(d, key, unitsOf(key, length)));
    }
    if (object != nullptr)
        *object = e != nullptr ? e->value : nullptr;
    return e != nullptr ? TRUE : FALSE;
}

extern "C" XUStatus dictionarySetObject(XUScriptContext *context, XUScriptObject *dictionary,
                                        const XUChar *key, XUStrSize length,
                                        XUScriptObject *object)
{
    if (context == nullptr || key == nullptr || !isDictionary(dictionary))
        return XU_ARGERROR;
    // The key text is only read during the call; a new entry makes its own String from it. The
    // entry adds a reference to the object, so the caller keeps its own.
    return setEntry(context, asDictionary(dictionary), key, unitsOf(key, length), object);
}

XUStatus dictionarySetObjectKeyed(XUScriptContext *context, XUScriptObject *dictionary,
                                  XUScriptObject *key, XUScriptObject *object, bool adopt)
{
    if (context == nullptr || key == nullptr || !isDictionary(dictionary) ||
        !isA(context, key, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    // The String supplies both the text to look up and the key object of a new entry. Its text
    // must not change afterwards, since the tree would then be out of order. On any error status
    // the caller still owns the object's reference, also with adopt.
    XUString *text = textOf(key);
    return setEntry(context, asDictionary(dictionary), text->stg,
                    text->len > 0 ? static_cast<uint64_t>(text->len) : 0, object, key, adopt);
}

extern "C" XUStatus dictionaryRemoveKey(XUScriptContext *context, XUScriptObject *dictionary,
                                        const XUChar *key, XUStrSize length)
{
    if (context == nullptr || key == nullptr || !isDictionary(dictionary))
        return XU_ARGERROR;
    XUScriptDictionary *d = asDictionary(dictionary);
    removeEntry(context, d, keyFor(d, key, unitsOf(key, length)));
    return XU_OK;
}

extern "C" XUScriptObject *dictionaryKeys(XUScriptContext *context, XUScriptObject *dictionary,
                                          XUStatus *status)
{
    // Starts as XU_ARGERROR so that a failed check reports it; arrayOf overwrites it otherwise.
    // The caller owns the array returned.
    XUStatus local = XU_ARGERROR;
    XUScriptObject *array = nullptr;
    if (context != nullptr && isDictionary(dictionary))
        array = arrayOf(context, asDictionary(dictionary), true, &local);
    if (status != nullptr)
        *status = local;
    return array;
}

extern "C" XUScriptObject *dictionaryObjects(XUScriptContext *context,
                                             XUScriptObject *dictionary, XUStatus *status)
{
    XUStatus local = XU_ARGERROR;
    XUScriptObject *array = nullptr;
    if (context != nullptr && isDictionary(dictionary))
        array = arrayOf(context, asDictionary(dictionary), false, &local);
    if (status != nullptr)
        *status = local;
    return array;
}

extern "C" void *dictionaryNextEntry(XUScriptContext *, XUScriptObject *dictionary, void *entry)
{
    // Walks the entries in key order: pass NULL to begin, then the entry last returned, until NULL
    // comes back. That entry must still be in the dictionary, because its link is read to find the
    // next one.
    if (!isDictionary(dictionary))
        return nullptr;
    XUScriptDictionary *d = asDictionary(dictionary);
    if (entry == nullptr)
        return firstEntry(d);
    return d->avlTree == nullptr ? nullptr : nextEntry(d, static_cast<Entry *>(entry));
}
