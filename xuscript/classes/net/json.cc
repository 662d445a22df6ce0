/*
 * json.cc - JSONParser and JSONReader of xuscript.lang: JSON text from a
 * String, a file or an HTTP GET turned into Dictionaries, ObjectArrays,
 * Strings, Numbers, Booleans and (for objects in the blob convention)
 * Data, by the callbacks of the xuejson tokenizer.
 *
 * The callbacks keep one level per open container. The first value of the
 * text, a lone scalar too, becomes the result (rootitem); a later top-level
 * value of concatenated documents is built and dropped.
 */
#include "net_classes.h"

#include "../collections/collections.h"
#include "../collections/dictionary.h"

#include "gvalias.h"
#include "gvutf.h"
#include "xuejson.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace xuscnet;

// The cast is unchecked, so object must be an instance of one of the two classes registered at the
// end, whose instance size is sizeof(XUScriptJSON).
XUScriptJSON *asJson(XUScriptObject *object) { return reinterpret_cast<XUScriptJSON *>(object); }

/* ------------------------------------------------------------ callbacks */

enum class Kind : uint8_t { Dictionary, Array };

/* An open container. An array's elements wait in items (one reference
 * each) and the ObjectArray is made at its end with room for all of them:
 * an ObjectArray grows by a fixed step, so filling a long one in place
 * would copy it over and over. */
struct Level {
    XUScriptObject *container; /* a Dictionary, one reference; NULL for an array */
    Kind kind;
    XUScriptObject *key;                 /* the member name last delivered: a String, one reference */
    std::vector<XUScriptObject *> items; /* an array's elements */
};

/* The member names of this parse, each made once as the key String that
 * the entries of every Dictionary with that member share; one reference
 * each until the parse ends. Names are looked up by their UTF-8 text. */
class NameCache {
public:
    /* The key String of the name's text, or NULL. */
    XUScriptObject *find(const char *text, size_t length) const
    {
        // The length test matches the one in keep: a longer name is never stored, so hashing it
        // would be wasted work. slots_ stays NULL until the first name is kept.
        if (slots_ == nullptr || length > kLongest)
            return nullptr;
        // slotOf gives the even index of a pair, so a name can be in two places. With at = 6 the
        // loop looks at slots 6 and 7 and nowhere else.
        size_t at = slotOf(text, length);
        for (size_t way = 0; way < kWays; ++way)
            if (slots_[at + way].holds(text, length))
                return slots_[at + way].key;
        return nullptr;
    }

    /* Keeps key for the text (one more reference) first in its set, the
     * set's oldest name giving way; nothing when the name is too long or
     * there is no room. */
    void keep(XUScriptLanguagePackage *lang, XUScriptContext *context, const char *text,
              size_t length, XUScriptObject *key)
    {
        // The limit also protects the copy below: text has kLongest bytes, and a length of at most
        // 48 fits the uint8_t field.
        if (length > kLongest)
            return;
        if (slots_ == nullptr) {
            // The trailing () zeroes the array, so each key starts as NULL, which is how an unused
            // slot is recognised. When the allocation fails the cache stays off and every name is
            // simply made anew, so the parse goes on.
            slots_.reset(new (std::nothrow) Slot[kSlots]());
            if (slots_ == nullptr)
                return;
        }
        // There is no search for an equal name here. The caller must have had a miss from find for
        // the same text, or the name would take both places of its set.
        Slot *set = &slots_[slotOf(text, length)];
        if (set[0].key != nullptr) {
            if (set[1].key != nullptr)
                lang->releaseObject(context, set[1].key);
            // The struct copy moves the reference of the first place to the second, so no retain
            // or release goes with it. The old second key has to be released before this line
            // overwrites it.
            set[1] = set[0]; /* the newest comes first, the oldest goes */
        }
        lang->retainObject(key);
        set[0].key = key;
        set[0].length = static_cast<uint8_t>(length);
        std::memcpy(set[0].text, text, length);
    }

    // Must run before the Builder goes away: the unique_ptr frees the slot memory but knows
    // nothing of the references held by the keys. Afterwards the cache is empty and could be
    // filled again.
    void clear(XUScriptLanguagePackage *lang, XUScriptContext *context)
    {
        if (slots_ == nullptr)
            return;
        for (size_t i = 0; i < kSlots; ++i)
            if (slots_[i].key != nullptr)
                lang->releaseObject(context, slots_[i].key);
        slots_.reset();
    }

private:
    // slotOf masks with kSlots - 1, which selects a valid index only for a power of two. With two
    // places per set there are 256 sets.
    static constexpr size_t kSlots = 512; /* a power of two */
    static constexpr size_t kWays = 2;    /* places per set */
    static constexpr size_t kLongest = 48;
    struct Slot {
        XUScriptObject *key;
        uint8_t length;
        char text[kLongest];

        // The key test comes first because a zeroed slot has length 0 and would otherwise match an
        // empty member name.
        bool holds(const char *t, size_t n) const
        {
            return key != nullptr && length == n && std::memcmp(text, t, n) == 0;
        }
    };

    /* The first place of the text's set. */
    static size_t slotOf(const char *text, size_t length)
    {
        // This is 32-bit FNV-1a over the bytes. The high half is folded into the low one because
        // only low bits survive the mask. Multiplying by kWays makes the index even: a folded hash
        // of 259 gives 518 & 511 = 6, the set of slots 6 and 7.
        uint32_t h = 2166136261u;
        for (size_t i = 0; i < length; ++i)
            h = (h ^ static_cast<uint8_t>(text[i])) * 16777619u;
        return ((h ^ (h >> 16)) * kWays) & (kSlots - 1);
    }

    std::unique_ptr<Slot[]> slots_;
};

/* The callback record: the eight slots first, then the builder's state. */
struct Builder {
    // Must stay the first member: the tokenizer is given the address of cb, and of() casts the
    // record it hands back to a Builder.
    XUJsonCallbacks cb;
    XUNlsLocale *locale = nullptr;
    XUScriptContext *context = nullptr;
    XUScriptJSON *owner = nullptr;
    XUScriptLanguagePackage *lang = nullptr;
    // The innermost open container is at the back. The stack is empty between top-level values,
    // which is how insert and endObject recognise the top level.
    std::vector<Level> stack;
    NameCache names;
    std::u16string digits; /* a number's text as XUChar */

    static Builder *of(void *record) { return static_cast<Builder *>(record); }

    // o must not be NULL by the practice of this code: callers that may hold NULL, such as a JSON
    // null among an array's items, test for it first.
    void release(XUScriptObject *o) { lang->releaseObject(context, o); }

    /* The first top-level value becomes the result. */
    void offerRoot(XUScriptObject *v)
    {
        // The result holds a reference of its own, apart from the one the caller still has. A
        // top-level null leaves rootitem NULL, so the boolean returned by the parse, not
        // resultValue, tells it from a failure.
        if (owner->rootitem == nullptr && v != nullptr) {
            lang->retainObject(v);
            owner->rootitem = v;
        }
    }

    /* Inserts v into the open container, or offers it as the result. With
     * made the caller's reference goes with it (released when it cannot be
     * kept); else one is added. */
    XUStatus insert(XUScriptObject *v, bool made = false)
    {
        // At the top level offerRoot has already retained v if it became the result, so the
        // maker's reference is given up here in either case. For a later concatenated value that
        // release is what drops it.
        if (stack.empty()) {
            offerRoot(v);
            if (made)
                release(v);
            return XU_OK;
        }
        Level &top = stack.back();
        XUStatus st = XU_OK;
        if (top.kind == Kind::Array) {
            try {
                // The push comes before the retain, so when it throws no reference has been added
                // and there is nothing to undo. A JSON null is stored as a NULL item.
                top.items.push_back(v);
                if (v != nullptr && !made)
                    lang->retainObject(v);
                return XU_OK;
            } catch (const std::bad_alloc &) {
                st = XU_NOMEM;
            }
        } else if (top.key == nullptr) {
            // No member name has been delivered for this level. This call does not take over the
            // maker's reference, unlike the keyed one below, so a made value is released whether
            // or not it went in.
            st = lang->dictionarySetObject(context, top.container, u"", 0, v);
            if (made)
                release(v);
            return st;
        } else {
            // With made set, a successful call takes over the reference, so v is released below
            // only on failure. The key stays in the level until the next name replaces it or the
            // level closes.
            st = dictionarySetObjectKeyed(context, top.container, top.key, v, made);
        }
        if (st != XU_OK && made)
            release(v);
        return st;
    }

    /* The level's member name becomes key (one reference taken). */
    void setKey(Level &level, XUScriptObject *key)
    {
        // Retaining before releasing matters when the same String comes again, as for a name
        // repeated within one object: the cache hands out the identical key, and its count must
        // not dip in between.
        lang->retainObject(key);
        if (level.key != nullptr)
            release(level.key);
        level.key = key;
    }

    /* Drops what an open level holds. */
    void drop(Level &level)
    {
        // endObject sets container to NULL first when it wants to keep the Dictionary, and arrayOf
        // removes the items it has handed on, so whatever is left here still belongs to the level.
        if (level.container != nullptr)
            release(level.container);
        if (level.key != nullptr)
            release(level.key);
        for (XUScriptObject *item : level.items)
            if (item != nullptr)
                release(item);
        // Resetting the fields makes a second drop of the same level harmless.
        level.container = nullptr;
        level.key = nullptr;
        level.items.clear();
    }

    /* Inserts a value made for this call with the maker's reference. */
    XUStatus insertMade(XUScriptObject *v, XUStatus made)
    {
        // A maker may return NULL without setting an error. That becomes XU_NOMEM, so that the
        // value is not mistaken for a JSON null and inserted as one.
        if (v == nullptr)
            return made != XU_OK ? made : XU_NOMEM;
        return insert(v, true);
    }
};

/* The callbacks run inside the tokenizer's extension: nothing may be thrown
 * out of them. */
template <typename Fn> XUStatus guarded(Fn fn)
{
    // Only bad_alloc is translated, the failure that the vector, string and other standard
    // containers used in the callbacks can raise. The status returned makes the tokenizer's caller
    // see a failed parse instead.
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

XUStatus startArray(void *record)
{
    return guarded([&] {
        // An array has no container object while it is open, and it is offered as the result only
        // when endArray inserts it, unlike a top-level Dictionary.
        Builder::of(record)->stack.push_back(Level{nullptr, Kind::Array, nullptr, {}});
        return XU_OK;
    });
}

XUStatus startObject(void *record)
{
    return guarded([&] {
        Builder *b = Builder::of(record);
        XUStatus st = XU_OK;
        XUScriptObject *c = b->lang->newDictionary(b->context, &st);
        if (c == nullptr)
            return st != XU_OK ? st : XU_NOMEM;
        try {
            // Until the push succeeds no level owns c, so the handler has to release it; parseCore
            // can clean up only what is on the stack.
            b->stack.push_back(Level{c, Kind::Dictionary, nullptr, {}});
        } catch (const std::bad_alloc &) {
            b->release(c);
            return XU_NOMEM;
        }
        // Only an outermost object is offered here. A nested one is inserted into its parent at
        // its end, because only then are the members known that decide whether it becomes a Data.
        if (b->stack.size() == 1)
            b->offerRoot(c);
        return XU_OK;
    });
}

/* The ObjectArray of the closing level's elements, one reference; it
 * takes over the level's references to them. */
XUStatus arrayOf(Builder *b, Level &level, XUScriptObject **out)
{
    XUStatus st = XU_OK;
    size_t n = level.items.size();
    // The capacity is at least 10, also for an empty array. An array of 2000 elements is made with
    // room for 2000 at once.
    XUScriptObject *array = b->lang->newObjArray(b->context, n > 10 ? n : 10, &st);
    if (array == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    size_t taken = 0;
    // taken counts the elements whose reference the array now owns. If the third of three fails,
    // taken is 2: the first two leave the level and go with the array's release, and the third
    // stays for the caller's drop. Each reference is thus given up once.
    while (st == XU_OK && taken < n)
        if ((st = collectionsArrayAdoptObj(array, level.items[taken])) == XU_OK)
            ++taken;
    level.items.erase(level.items.begin(), level.items.begin() + static_cast<ptrdiff_t>(taken));
    if (st != XU_OK) {
        b->release(array);
        return st;
    }
    *out = array;
    return XU_OK;
}

XUStatus endArray(void *record)
{
    Builder *b = Builder::of(record);
    // The reference is valid until pop_back, so arrayOf and drop must both come before it.
    Level &level = b->stack.back();
    XUScriptObject *v = nullptr;
    XUStatus st = arrayOf(b, level, &v);
    b->drop(level);
    b->stack.pop_back();
    if (st != XU_OK)
        return st;
    // The level has to be popped first: insert works on the back of the stack, which is now the
    // enclosing container, or on the result when nothing is open.
    return b->insert(v, true);
}

/* The Number's value as a 64-bit integer; false for a non-integral one. */
bool integerOf(XUScriptObject *number, int64_t *value)
{
    // For a double, 3.0 gives 3 and true, while 2.5 is cut to 2 and fails the comparison at the
    // end.
    const auto *n = reinterpret_cast<const XUScriptNumber *>(number);
    switch (n->signature) {
    case C_INTEGER:
    case C_UINTEGER:
        *value = n->value.intValue;
        return true;
    case C_DOUBLE: {
        double d = n->value.doubleValue;
        // The bounds lie just inside the 64-bit range (about 9.22e18), because casting a double
        // outside that range is undefined. Written as a negated range test, it also catches NaN,
        // which fails both comparisons.
        if (!(d >= -9.2e18 && d <= 9.2e18))
            return false; /* NaN, or beyond 64 bits */
        *value = static_cast<int64_t>(d);
        return static_cast<double>(*value) == d;
    }
    default:
        return false;
    }
}

/* {"_blob": true or 1, "length": n, "data": Base64 text} as a Data, or
 * NULL when the Dictionary is not a blob. */
XUStatus blobOf(Builder *b, XUScriptObject *dictionary, XUScriptObject **data)
{
    *data = nullptr;
    XUScriptContext *ctx = b->context;
    XUScriptObject *flag = nullptr, *length = nullptr, *text = nullptr;
    // A missing member means an ordinary Dictionary, not an error: *data stays NULL and the caller
    // keeps the object as it is. The values found are not released here, so they are used only
    // while the Dictionary is held.
    if (!b->lang->dictionaryGetObject(dictionary, u"_blob", 5, &flag) ||
        !b->lang->dictionaryGetObject(dictionary, u"length", 6, &length) ||
        !b->lang->dictionaryGetObject(dictionary, u"data", 4, &text))
        return XU_OK;
    int64_t one = 0, count = 0;
    // A Boolean counts by its value. A Number must be an integer equal to 1, so 1.0 does not mark
    // a blob, although length below may well be written as 5.0.
    bool isBlob = isA(ctx, flag, XUSC_CLASS_BOOLEAN)
                      ? reinterpret_cast<XUScriptBoolean *>(flag)->value.boolValue != 0
                      : isA(ctx, flag, XUSC_CLASS_NUMBER) &&
                            reinterpret_cast<XUScriptNumber *>(flag)->signature != C_DOUBLE &&
                            integerOf(flag, &one) && one == 1;
    if (!isBlob || !isA(ctx, length, XUSC_CLASS_NUMBER) || !isA(ctx, text, XUSC_CLASS_STRING))
        return XU_OK;
    // A non-integral length such as 5.5 becomes -1, which the check after decoding rejects like
    // any negative count.
    if (!integerOf(length, &count))
        count = -1;
    XUString *s = textOf(text);
    void *bytes = nullptr;
    size_t decoded = 0;
    // From here on the object is taken for a blob, so undecodable text fails the whole parse and
    // does not fall back to a plain Dictionary.
    XUStatus st = s->extHandle->stringBase64Decode(s, ctx->pool, &bytes, &decoded);
    if (st != XU_OK)
        return st;
    // The announced length must equal the decoded one. "SGVsbG8=" decodes to 5 bytes: with
    // "length": 5 it becomes a Data, with 6 the parse ends in XU_ARGERROR.
    if (count < 0 || decoded != static_cast<uint64_t>(count)) {
        if (bytes != nullptr)
            xumRelease(ctx->pool, bytes);
        return XU_ARGERROR;
    }
    *data = b->lang->dataWithBytes(ctx, bytes, decoded, TRUE, &st);
    // The decoded buffer belongs to this function and is released whether or not the Data could be
    // made.
    if (bytes != nullptr)
        xumRelease(ctx->pool, bytes);
    return *data != nullptr ? XU_OK : (st != XU_OK ? st : XU_NOMEM);
}

XUStatus endObject(void *record)
{
    Builder *b = Builder::of(record);
    // v takes over the level's reference. Clearing container keeps drop from releasing it, so that
    // drop frees just the last member name.
    XUScriptObject *v = b->stack.back().container;
    b->stack.back().container = nullptr;
    b->drop(b->stack.back());
    b->stack.pop_back();
    XUScriptObject *data = nullptr;
    XUStatus st = blobOf(b, v, &data);
    if (st == XU_OK && data != nullptr) {
        // startObject already offered a top-level object as the result, so a blob has to replace
        // it there. The first release gives up the result's reference to the Dictionary, and the
        // retain gives the result its own one to the Data.
        if (b->owner->rootitem == v) {
            b->release(v);
            b->owner->rootitem = data;
            b->lang->retainObject(data);
        }
        // This is the maker's reference to the Dictionary, the one taken from the level. After it
        // v stands for the Data, with the reference that blobOf returned.
        b->release(v);
        v = data;
    }
    // With the stack empty the result was settled by startObject or the swap above, so the
    // remaining reference is surplus. For a later concatenated object it is the last one held
    // here.
    if (st != XU_OK || b->stack.empty()) {
        b->release(v);
        return st;
    }
    return b->insert(v, true);
}

XUStatus jsonNull(void *record) { return Builder::of(record)->insert(nullptr); }

XUStatus jsonBoolean(void *record, int value)
{
    Builder *b = Builder::of(record);
    cVal v{};
    // Only the low byte of value decides, so bits above it cannot turn a false into a true.
    v.boolValue = (value & 0xff) != 0 ? TRUE : FALSE;
    XUStatus st = XU_OK;
    XUScriptObject *o = b->lang->newValueObject(b->context, C_BOOLEAN, v, FALSE, &st);
    return b->insertMade(o, st);
}

/* The value of an integer text of at most 18 digits ("-"? digits), which
 * the locale's conversion reads the same way in every locale; false for
 * any other text. */
bool plainInteger(const char *text, size_t length, int64_t *value)
{
    // For "-42", at is 1, v runs 4, 42 and the result is -42. A lone "-" has no digits after the
    // sign and is refused by the length test.
    size_t at = length > 0 && text[0] == '-' ? 1 : 0;
    if (length <= at || length - at > 18)
        return false;
    int64_t v = 0;
    for (size_t i = at; i < length; ++i) {
        // A character below '0' wraps round to a huge unsigned value, so the single comparison
        // rejects both sides of the digit range. With 18 digits v stays below 10^18, so the sum
        // cannot overflow an int64_t.
        unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (digit > 9)
            return false;
        v = v * 10 + static_cast<int64_t>(digit);
    }
    *value = at == 1 ? -v : v;
    return true;
}

XUStatus jsonNumber(void *record, const char *text, size_t length, uint32_t flags)
{
    return guarded([&] {
        Builder *b = Builder::of(record);
        cVal plain{};
        // The low two flag bits mark an integer text. Short ones skip both the widening and the
        // locale's conversion; a longer one, say of 19 digits, goes on to the conversion below,
        // which reports its own failure.
        if ((flags & 3u) && plainInteger(text, length, &plain.intValue)) {
            XUStatus made = XU_OK;
            XUScriptObject *o = b->lang->newValueObject(b->context, C_INTEGER, plain, FALSE, &made);
            return b->insertMade(o, made);
        }
        // Each char becomes one XUChar, which suffices for the ASCII characters of a number. The
        // string is a member so that its storage is reused from number to number.
        b->digits.assign(text, text + length);
        const auto *t = reinterpret_cast<const XUChar *>(b->digits.data());
        cVal v{};
        size_t end = 0;
        char letter;
        XUStatus st;
        if (flags & 3u) {
            letter = C_INTEGER;
            st = extCallSlot208(b->locale, t, length, 0x2000, &v.intValue, &end);
        } else {
            letter = C_DOUBLE;
            st = extCallSlot1C0(b->locale, t, length, &v.doubleValue, &end);
        }
        // A conversion that stops early is an error: the whole token has to be the number, not
        // just its beginning.
        if (st == XU_OK && end != length)
            st = XU_BADINPUT;
        if (st != XU_OK)
            return st;
        XUScriptObject *o = b->lang->newValueObject(b->context, letter, v, FALSE, &st);
        return b->insertMade(o, st);
    });
}

/* A member name: the key String of its text, trimmed when the owner asks,
 * made once per parse (see NameCache). */
XUStatus memberName(Builder *b, const char *text, size_t length)
{
    Level &top = b->stack.back();
    // The cache is searched by the text as delivered, before trimming, and yields the finished
    // key. " a" and "a" therefore have separate entries, even if both keys read "a" after
    // trimming, and a hit needs no new trim.
    if (XUScriptObject *known = b->names.find(text, length)) {
        b->setKey(top, known);
        return XU_OK;
    }
    XUStatus st = XU_OK;
    XUScriptObject *name = b->lang->stringFromUTF8(b->context, text,
                                                   static_cast<XUStrSize>(length), &st);
    if (name == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    /* Only a name with blank space (or a non-ASCII character, which may be
     * one) at an end has anything to trim. */
    auto edge = [](char c) {
        auto u = static_cast<uint8_t>(c);
        return u <= 0x20 || u >= 0x80;
    };
    // The trim works on name itself, so it has to come before setKey and keep: from then on the
    // String may be the shared key of several Dictionaries and must not change.
    if (b->owner->trimWhitespace && length > 0 && (edge(text[0]) || edge(text[length - 1])))
        st = b->lang->stringTrimWhitespace(b->context, name, nullptr, 0, nullptr);
    if (st == XU_OK) {
        b->setKey(top, name);
        b->names.keep(b->lang, b->context, text, length, name);
    }
    // The level and the cache have each taken a reference by now, so the maker's goes. If trimming
    // failed, this frees the name and the level keeps its earlier key.
    b->release(name);
    return st;
}

XUStatus jsonString(void *record, const char *text, size_t length, uint32_t flags)
{
    return guarded([&] {
        Builder *b = Builder::of(record);
        // A name flag with no container open has nothing to name, so the text is then treated as
        // an ordinary value.
        if ((flags & JSON_STRING_NAME) && !b->stack.empty())
            return memberName(b, text, length);
        XUStatus st = XU_OK;
        XUScriptObject *o =
            b->lang->stringFromUTF8(b->context, text, static_cast<XUStrSize>(length), &st);
        return b->insertMade(o, st);
    });
}

/* ----------------------------------------------------------- parse core */

void clearResult(XUScriptContext *context, XUScriptJSON *self)
{
    // Run at the start of each parse and by the destructor, so that an old tree is released before
    // rootitem is overwritten. parseResult is left alone.
    if (self->rootitem != nullptr)
        languageOf(context)->releaseObject(context, self->rootitem);
    self->rootitem = nullptr;
    self->errorRow = 0;
    self->errorColumn = 0;
}

/* Parses UTF-8 text into the object's result; the method's own status. */
XUStatus parseCore(XUScriptContext *context, XUScriptJSON *self, const void *text, size_t length,
                   cVal *result)
{
    // The old result goes first, so even a failure to get the tokenizer leaves no tree of an
    // earlier text behind. Such set-up failures are returned as the method's status.
    clearResult(context, self);
    result->uintValue = 0;
    XUStatus st = XU_OK;
    XUExtensionh ext = jsonExtension(context, &st);
    if (ext == nullptr)
        return st;
    Builder b;
    b.cb = XUJsonCallbacks{startArray, endArray,   startObject, endObject,
                           jsonNull,   jsonBoolean, jsonNumber,  jsonString};
    b.locale = xusclang::defaultLocale(context);
    b.context = context;
    b.owner = self;
    b.lang = languageOf(context);
    XUJsonParserOptions options{};
    options.inputEncoding = 20;
    options.callbackEncoding = 20;
    // trimWhitespace is missing here because the tokenizer does not handle it: memberName reads it
    // from the owner.
    options.flags = (self->blankNulls ? JSON_OPT_BLANK_NULLS : 0u) |
                    (self->allowConcat ? JSON_OPT_CONCAT : 0u) |
                    (self->allowComment ? JSON_OPT_COMMENTS : 0u);
    // The tokenizer keeps working with a record on this stack frame, so the parser is destroyed
    // before b goes out of scope.
    options.callbacks = &b.cb;
    XUJsonParser *parser = jsonParserCreate(ext, &options, 0, "xuscript json parser");
    if (parser == nullptr)
        return XU_FAILED;
    // A file without Data arrives as a null pointer with length 0 and is replaced by a valid
    // pointer. The final 1 accompanies the whole text, which is passed in a single call.
    st = jsonParse(parser, text != nullptr ? text : "", length, 1);
    if (st == XU_OK) {
        result->boolValue = TRUE;
    } else {
        // The position must be read while the parser still exists. A partial result is discarded,
        // so after a failure the script finds no object but a row, a column and a status.
        self->errorRow = jsonErrorRow(parser);
        self->errorColumn = jsonErrorColumn(parser);
        if (self->rootitem != nullptr)
            b.release(self->rootitem);
        self->rootitem = nullptr;
    }
    // After an error, levels may still be open. A top-level Dictionary among them has lost the
    // result's reference above and gives up the level's here.
    for (Level &level : b.stack)
        b.drop(level);
    b.names.clear(b.lang, context);
    self->parseResult = st;
    jsonParserDestroy(parser);
    // A syntax error is not a failure of the method: the script gets false and asks parseResult
    // for the reason.
    return XU_OK;
}

/* ------------------------------------------------------ constructors */

void setFlags(XUScriptObject *object, bool trim, bool blank, bool concat, bool comment)
{
    XUScriptJSON *self = asJson(object);
    self->trimWhitespace = trim ? TRUE : FALSE;
    self->blankNulls = blank ? TRUE : FALSE;
    self->allowConcat = concat ? TRUE : FALSE;
    self->allowComment = comment ? TRUE : FALSE;
}

// All four options are on by default, so comments and concatenated texts are accepted unless the
// script says otherwise.
XUStatus createDefault(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    setFlags(object, true, true, true, true);
    return XU_OK;
}

// Sets only the trimming of member names; the other three options keep their default of true.
XUStatus createTrim(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs, cVal *)
{
    if (numargs < 1)
        return XU_ARGERROR;
    setFlags(object, args[0].boolValue == 1, true, true, true);
    return XU_OK;
}

XUStatus createFlags(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs, cVal *)
{
    if (numargs < 4)
        return XU_ARGERROR;
    // The arguments come in the order trim, blank nulls, concat, comments. Just the value 1 counts
    // as true.
    setFlags(object, args[0].boolValue == 1, args[1].boolValue == 1, args[2].boolValue == 1,
             args[3].boolValue == 1);
    return XU_OK;
}

XUStatus jsonDestroy(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    clearResult(context, asJson(object));
    return XU_OK;
}

/* ------------------------------------------------------------ queries */

XUStatus resultValue(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    // Hands out the result without adding a reference. It is NULL before a parse, after a failed
    // one and for a text that is just null.
    result->objectValue = asJson(object)->rootitem;
    return XU_OK;
}

XUStatus parseResultOf(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    result->intValue = static_cast<int32_t>(asJson(object)->parseResult);
    return XU_OK;
}

XUStatus errorRowOf(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    result->intValue = asJson(object)->errorRow;
    return XU_OK;
}

XUStatus errorColumnOf(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    result->intValue = asJson(object)->errorColumn;
    return XU_OK;
}

/* ------------------------------------------------------------ parsing */

XUStatus parseString(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                     cVal *result)
{
    XUScriptObject *text = objectArg(args, numargs, 0);
    // An empty String is an argument error here and does not reach the tokenizer.
    if (text == nullptr || !isA(context, text, XUSC_CLASS_STRING) || textOf(text)->len <= 0)
        return XU_ARGERROR;
    XUString *s = textOf(text);
    void *bytes = nullptr;
    size_t length = 0;
    XUStatus st = s->extHandle->stringToUTF8Bytes(s, context->pool, &bytes, &length);
    if (st != XU_OK)
        return st;
    st = parseCore(context, asJson(object), bytes, length, result);
    // The UTF-8 copy can go at once, because the callbacks build Strings and Numbers of their own
    // and keep no pointer into the text.
    xumRelease(context->pool, bytes);
    return st;
}

/* read(path) and read(file manager, path). */
XUStatus readFile(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                  cVal *result)
{
    // The overload is told by the number of arguments: with two, the manager comes first and the
    // path second. A null manager is then an error, not a reason to open the file directly.
    XUScriptObject *manager = numargs >= 2 ? objectArg(args, numargs, 0) : nullptr;
    XUScriptObject *path = objectArg(args, numargs, numargs >= 2 ? 1 : 0);
    if (path == nullptr || !isA(context, path, XUSC_CLASS_STRING) || textOf(path)->len <= 0 ||
        (numargs >= 2 && manager == nullptr))
        return XU_ARGERROR;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptEngine &engine = context->scriptEngine;
    cVal arg{};
    arg.objectValue = path;
    cVal out{};
    XUStatus st = XU_OK;
    XUScriptObject *file;
    if (manager != nullptr) {
        // A given manager makes the File itself through fileAtPath; without one a File is
        // constructed from the path.
        st = engine.findAndCall(context, u"fileAtPath", u"(lxuscript.lang.String;)lxuscript.lang.File;",
                                nullptr, manager, &arg, 1, &out);
        file = out.objectValue;
    } else {
        file = lang->newObject(context, langClass(context, XUSC_CLASS_FILE), &arg, 1,
                               u"(lxuscript.lang.String;)v", TRUE, &st);
    }
    if (st != XU_OK || file == nullptr)
        return st != XU_OK ? st : XU_FAILED;
    cVal mode{};
    st = engine.findAndCall(context, u"open", u"(u)v", nullptr, file, &mode, 1, &out);
    if (st != XU_OK)
        return st;
    st = engine.findAndCall(context, u"result", u"()u", nullptr, file, nullptr, 0, &out);
    if (st != XU_OK)
        return st;
    // The File reports trouble in opening through result(), not through the call's status. The
    // code is passed on as parseResult and read returns false, the same way as for a syntax error.
    if (out.uintValue != 0) {
        clearResult(context, asJson(object));
        asJson(object)->parseResult = static_cast<XUStatus>(out.uintValue);
        result->uintValue = 0;
        return XU_OK;
    }
    // out still holds the number from result(), so the pointer is cleared in case read leaves it
    // unset.
    out.objectValue = nullptr;
    st = engine.findAndCall(context, u"read", u"()lxuscript.lang.Data;", nullptr, file, nullptr, 0,
                            &out);
    if (st != XU_OK)
        return st;
    auto *data = reinterpret_cast<XUScriptData *>(out.objectValue);
    return parseCore(context, asJson(object), data != nullptr ? data->data : nullptr,
                     data != nullptr ? data->length : 0, result);
}

/* The request headers of a GET with a JSON body: the caller's, then the
 * body's Content-Length and Content-Type. */
XUStatus bodyHeaders(NetAgentExt *agent, XUScriptContext *context, XUScriptObject *given,
                     size_t bodyBytes, HTHeaderList **out)
{
    // A new list is built so that the script's own HTTPHeaders object is not changed by the body's
    // fields.
    HTHeaderList *list = nullptr;
    XUStatus st = agent->htCreateHeaders(agent, context->pool, 1, &list);
    if (st != XU_OK)
        return st;
    HTHeaderList *from = given != nullptr ? reinterpret_cast<XUScriptHTTPHeaders *>(given)->headers
                                          : nullptr;
    HTHeaderNames *names = nullptr;
    if (from != nullptr)
        st = agent->htHeadersNames(from, &names);
    // Any failing step sets st, which ends the loop and skips the steps after it; the names and
    // the new list are still cleaned up below.
    for (size_t i = 0; st == XU_OK && names != nullptr && i < names->count; ++i) {
        HTHeaderValue *value = nullptr;
        st = agent->htHeadersGetItem(from, &names->items[i], &value);
        if (st == XU_OK)
            st = agent->htHeadersSetItem(list, &names->items[i], value);
    }
    if (names != nullptr)
        names->generic.destroy(names);
    // The length is sent as decimal text, so a body of 27 bytes gives "27" with units = 2.
    XUChar count[50];
    size_t units = 0;
    if (st == XU_OK)
        st = xuFormatToPool(nullptr, u"%d", 0, count, 50, &units, static_cast<int>(bodyBytes));
    if (st == XU_OK)
        st = agent->htHeadersSetWide(list, "Content-Length", 14, count, units);
    if (st == XU_OK)
        st = agent->htHeadersSetText(list, "Content-Type", 12, "application/json", 16);
    // On failure the half-filled list is destroyed here, and *out is left untouched, so the caller
    // has nothing to free.
    if (st != XU_OK) {
        list->generic.destroy(list);
        return st;
    }
    *out = list;
    return XU_OK;
}

/* GET url and parse its body: read(url, settings, body[, headers]). */
XUStatus readUrl(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                 cVal *result)
{
    XUScriptObject *url = objectArg(args, numargs, 0);
    XUScriptObject *settings = objectArg(args, numargs, 1);
    XUScriptObject *body = objectArg(args, numargs, 2);
    XUScriptObject *given = objectArg(args, numargs, 3);
    if (url == nullptr || !isA(context, url, XUSC_CLASS_STRING) ||
        (given != nullptr && !isA(context, given, XUSC_CLASS_HTTPHEADERS)))
        return XU_ARGERROR;
    XUScriptJSON *self = asJson(object);
    // Cleared before any network work, so that a request that fails does not leave the object of
    // an earlier read in place.
    clearResult(context, self);
    self->parseResult = XU_OK;
    result->uintValue = 0;
    XUStatus st = XU_OK;
    NetAgentExt *agent = netagentExtension(context, &st);
    if (agent == nullptr)
        return st;
    HTOptions *options = nullptr;
    st = optionsFromDictionary(context, agent, settings, &options);
    if (st != XU_OK)
        return st;
    NarrowText urlText;
    HTConnection *conn = nullptr;
    st = urlText.take(context, url);
    if (st == XU_OK)
        st = agent->htConnectURL(agent, context->pool, urlText.text(), options, &conn);
    // The options are needed just for the connect call and are destroyed whether or not it
    // succeeded.
    if (options != nullptr)
        options->generic.destroy(options);
    if (st != XU_OK)
        return st;

    NarrowText bodyText;
    HTHeaderList *list = nullptr;
    // A body that is missing, empty or not a String is left out, and the request goes out as a
    // plain GET with the caller's headers.
    if (body != nullptr && isA(context, body, XUSC_CLASS_STRING) && textOf(body)->len > 0) {
        st = bodyText.take(context, body);
        if (st == XU_OK)
            st = bodyHeaders(agent, context, given, bodyText.length(), &list);
    }
    if (st != XU_OK) {
        conn->generic.destroy(conn);
        return st;
    }
    // Only list belongs to this function and is destroyed after sending. The headers inside given
    // are borrowed and must be left alone.
    HTHeaderList *send = list != nullptr ? list
                         : given != nullptr ? reinterpret_cast<XUScriptHTTPHeaders *>(given)->headers
                                            : nullptr;
    uint64_t word = 0;
    st = agent->htOpen(conn, &word);
    if (st == XU_OK)
        st = agent->htSendRequest(conn, "GET", nullptr, nullptr, send, 0);
    if (st == XU_OK && list != nullptr)
        st = agent->htSendData(conn, bodyText.text(), bodyText.length());
    if (list != nullptr)
        list->generic.destroy(list);
    HTHeaderList *response = nullptr;
    HTResponseStatus status{};
    if (st == XU_OK)
        st = agent->htReadResponse(conn, &response, &status);
    // The response headers are not used; the decision below rests on the status alone.
    if (response != nullptr)
        response->generic.destroy(response);
    // Anything but 200 counts as a failure, so a 404 or a 204 is not parsed: the method returns
    // false with status.code as parseResult.
    if (st == XU_OK && status.httpStatus != 200) {
        self->parseResult = static_cast<XUStatus>(status.code);
    } else if (st == XU_OK) {
        void *bytes = nullptr;
        size_t length = 0;
        st = agent->htReadBody(conn, context->pool, &bytes, &length);
        // The end of data at this point means there is no body to parse. The method then returns
        // false while parseResult stays XU_OK.
        if (st == XU_ENDOFDATA) {
            st = XU_OK;
        } else if (st == XU_OK) {
            // The connection is closed before the parse, since the whole body is already in
            // memory. Setting conn to NULL keeps the common exit from destroying it twice.
            conn->generic.destroy(conn);
            conn = nullptr;
            st = parseCore(context, self, bytes, length, result);
            xumRelease(context->pool, bytes);
        }
    }
    if (conn != nullptr)
        conn->generic.destroy(conn);
    // Failures from opening the connection onward are reported through parseResult, not as the
    // method's status. A syntax error does not pass here, as parseCore has stored it already and
    // returned XU_OK.
    if (st != XU_OK)
        self->parseResult = st;
    return XU_OK;
}

/* ------------------------------------------------------------ records */

XUScriptFunction constructors[] = {
    {XUScriptConstructorName, u"()v", createDefault},
    {XUScriptConstructorName, u"(b)v", createTrim},
    {XUScriptConstructorName, u"(bbbb)v", createFlags},
};

// Each row pairs a name and a signature with a function. The overloads of read share the name and
// differ by signature: the two URL forms both run readUrl, the two file forms readFile.
XUScriptFunction readerMethods[] = {
    {XUScriptDestructorName, u"()v", jsonDestroy},
    {u"read",
     u"(lxuscript.lang.String;lxuscript.lang.Dictionary;lxuscript.lang.String;)b", readUrl},
    {u"read",
     u"(lxuscript.lang.String;lxuscript.lang.Dictionary;lxuscript.lang.String;"
     u"lxuscript.lang.HTTPHeaders;)b",
     readUrl},
    {u"resultValue", u"()lxuscript.lang.Object;", resultValue},
    {u"parseResult", u"()u", parseResultOf},
    {u"errorRow", u"()i", errorRowOf},
    {u"errorColumn", u"()i", errorColumnOf},
    {u"read", u"(lxuscript.lang.String;)b", readFile},
    {u"read", u"(lxuscript.lang.FileManager;lxuscript.lang.String;)b", readFile},
};

// The parser takes its text from a String alone, through parse; the destructor and the queries are
// the reader's functions.
XUScriptFunction parserMethods[] = {
    {XUScriptDestructorName, u"()v", jsonDestroy},
    {u"parse", u"(lxuscript.lang.String;)b", parseString},
    {u"resultValue", u"()lxuscript.lang.Object;", resultValue},
    {u"parseResult", u"()u", parseResultOf},
    {u"errorRow", u"()i", errorRowOf},
    {u"errorColumn", u"()i", errorColumnOf},
};

// Describes the fields of XUScriptJSON by name and type for both classes, so a change to that
// struct has to be repeated here. The row of nulls ends the table.
XUScriptClassNativeMember jsonMembers[] = {
    {u"XUBoolean", u"blankNulls", C_BOOLEAN, nullptr},
    {u"XUBoolean", u"allowConcat", C_BOOLEAN, nullptr},
    {u"XUBoolean", u"allowComment", C_BOOLEAN, nullptr},
    {u"XUBoolean", u"trimWhitespace", C_BOOLEAN, nullptr},
    {u"XUScriptObject *", u"rootitem", C_OBJECT, u"xuscript.lang.Object"},
    {u"int", u"errorRow", C_NATIVE, nullptr},
    {u"int", u"errorColumn", C_NATIVE, nullptr},
    {u"XUStatus", u"parseResult", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// Reader and parser share the constructors, the members and the instance size, which is what lets
// asJson serve the objects of both.
XUScriptClass jsonReaderClass = {
    u"JSONReader",
    nullptr,
    nullptr,
    0,
    readerMethods,
    XUSC_ROW_COUNT(readerMethods),
    constructors,
    XUSC_ROW_COUNT(constructors),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptJSON)),
    u"JSONReader",
    jsonMembers,
};

// Differs from the reader's record in its name and its method table.
XUScriptClass jsonParserClass = {
    u"JSONParser",
    nullptr,
    nullptr,
    0,
    parserMethods,
    XUSC_ROW_COUNT(parserMethods),
    constructors,
    XUSC_ROW_COUNT(constructors),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptJSON)),
    u"JSONParser",
    jsonMembers,
};
