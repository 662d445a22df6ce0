/*
 * xuinstjson.cc - the "xuinstjson" extension: JSON text read by the xuejson
 * tokenizer into dictionaries, arrays, strings and typed values.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gvnothrow.hh"
#include "values.h"
#include "xuarray.h"
#include "xudictionary.h"
#include "xuejson.h"
#include "xuinstance.h"
#include "xuinstanceext.h"
#include "xuinstjson.h"
#include "xum.h"
#include "xustring.h"
#include "xuversion.h"

// Turns JSON text into a tree of reference-counted values. instjsonParse sets up a Builder for one
// parse and gives the tokenizer its callbacks; each callback makes a value, and place hangs it
// under the innermost open container or keeps it as the root. The Builder owns only the root, and
// each container holds its own members, so releasing the root after an error frees the half-built
// tree. The tokenizer and the string, dictionary and array makers are other extensions, named in
// the dependency table.
XU_VERSION_COMPONENTS("xucore", "xuinstjson");

namespace {

// pub must stay first: callers hold a pointer to it, and instjsonParse casts that pointer back to
// the whole record.
struct InstJsonExt {
    XUInstJsonExt pub;
    XUExtensionh json;
    XUExtensionh string;
    XUExtensionh dictionary;
    XUExtensionh array;
};

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

/* A JSON null: a header alone. */
struct NullValue {
    XUInstanceHdr header;
    // Directly after the header, where the typed values have their payload, so a null needs a
    // destroy function of its own.
    XUPoolh pool;
};

XUStatus nullDestroy(void *self)
{
    auto *v = static_cast<NullValue *>(self);
    return xumRelease(v->pool, v);
}

void *makeNull(XUPoolh pool, XUStatus *status)
{
    auto *v = static_cast<NullValue *>(xumAlloc(pool, sizeof(NullValue), XU_MEM_ZERO));
    if (v == nullptr) {
        *status = XU_NOMEM;
        return nullptr;
    }
    xuInstanceInit(&v->header, XU_TYPE_NULL, XU_OBJTYPE_NULL, nullDestroy);
    v->pool = pool;
    *status = XU_OK;
    return v;
}

/* Parse state; the callbacks come first so the tokenizer's record is it. */
struct Builder {
    // builderOf casts the tokenizer's record pointer straight to Builder, which holds only while
    // this is at offset 0.
    XUJsonCallbacks cb;
    InstJsonExt *ext;
    XUPoolh pool;
    void *root = nullptr;            /* our one reference */
    std::vector<void *> open;        /* containers being filled, held by their parents */
    std::vector<char16_t> name;      /* the member name waiting for its value */
    bool haveName = false;
};

Builder *builderOf(void *record) { return static_cast<Builder *>(record); }

/* Hands a new value (one reference, ours) to its place and drops ours
 * unless it is the root. */
XUStatus place(Builder *b, void *value)
{
    // No open container means that the value is a whole document, so a second one is refused and
    // released.
    if (b->open.empty()) {
        if (b->root != nullptr) {
            xuInstanceRelease(value);
            return JSON_ERR_SYNTAX; /* a second document */
        }
        // The reference stays with the Builder, so there is no release on this path.
        b->root = value;
        return XU_OK;
    }
    void *parent = b->open.back();
    XUStatus st;
    if (xuInstanceIsA(parent, XU_TYPE_ARRAY)) {
        auto *a = static_cast<XUArray *>(parent);
        st = a->arrayAppend(a, value);
    } else {
        auto *d = static_cast<XUDictionary *>(parent);
        st = d->xudSet(d, reinterpret_cast<const XUChar *>(b->name.data()), b->name.size(), value);
        b->haveName = false;
    }
    // The parent has taken its own reference by now. If the append or set failed, this was the
    // last one and the value is freed.
    xuInstanceRelease(value);
    return st;
}

// For "[[1]]" the outer array becomes the root and is pushed, the inner one is appended to it and
// pushed, and the 1 lands in the inner array.
XUStatus placeContainer(Builder *b, void *value)
{
    // Room is made before the value is placed, so the push_back below cannot run out of memory and
    // throw through the tokenizer's C callbacks.
    XUStatus st = gvNoThrow([&] { b->open.reserve(b->open.size() + 1); });
    if (st != XU_OK) {
        xuInstanceRelease(value);
        return st;
    }
    // Must come before the push: place takes the last open container as the parent, and the value
    // would otherwise become its own.
    st = place(b, value);
    if (st == XU_OK)
        b->open.push_back(value); /* still alive: the root or held by its parent */
    return st;
}

XUStatus startArray(void *record)
{
    Builder *b = builderOf(record);
    auto *ext = reinterpret_cast<XUArrayExt *>(b->ext->array);
    XUArray *a = nullptr;
    XUStatus st = ext->arrayCreate(ext, b->pool, 0, &a);
    return st != XU_OK ? st : placeContainer(b, a);
}

XUStatus startObject(void *record)
{
    Builder *b = builderOf(record);
    auto *ext = reinterpret_cast<XUDictionaryExt *>(b->ext->dictionary);
    XUDictionary *d = nullptr;
    XUStatus st = ext->xudCreate(ext, b->pool, XU_DICT_DEFAULT, &d);
    return st != XU_OK ? st : placeContainer(b, d);
}

// Serves arrays and objects alike. The open list owns no references, so popping releases nothing.
XUStatus endContainer(void *record)
{
    Builder *b = builderOf(record);
    if (!b->open.empty())
        b->open.pop_back();
    return XU_OK;
}

// Never reports success without a value: a null value with an XU_OK status becomes XU_NOMEM.
XUStatus placeNew(Builder *b, void *value, XUStatus status)
{
    if (value == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    return place(b, value);
}

XUStatus onNull(void *record)
{
    Builder *b = builderOf(record);
    XUStatus st = XU_OK;
    void *v = makeNull(b->pool, &st);
    return placeNew(b, v, st);
}

XUStatus onBoolean(void *record, int value)
{
    Builder *b = builderOf(record);
    XUStatus st = XU_OK;
    void *v = xuInstanceServiceTable()->instanceNewBoolean(b->pool, value ? 1 : 0, &st);
    return placeNew(b, v, st);
}

XUStatus onNumber(void *record, const char *text, size_t length, uint32_t flags)
{
    Builder *b = builderOf(record);
    const XUInstanceService *svc = xuInstanceServiceTable();
    // strtoll and strtod need a terminated string, but the token comes as a pointer and a length.
    std::string digits;
    XUStatus st = gvNoThrow([&] { digits.assign(text, length); });
    if (st != XU_OK)
        return st;
    void *v = nullptr;
    if (flags & JSON_NUMBER_INTEGRAL) {
        long long n = std::strtoll(digits.c_str(), nullptr, 10);
        // The smallest fitting type is chosen: 8443 becomes an int32, 4294967301 an int64.
        if (n >= INT32_MIN && n <= INT32_MAX)
            v = svc->instanceNewInt32(b->pool, static_cast<int32_t>(n), &st);
        else
            v = svc->instanceNewInt64(b->pool, static_cast<int64_t>(n), &st);
    } else {
        v = svc->instanceNewDouble(b->pool, std::strtod(digits.c_str(), nullptr), &st);
    }
    return placeNew(b, v, st);
}

// A member name is only remembered until its value arrives; any other string is a value and is
// placed at once.
XUStatus onString(void *record, const char *text, size_t length, uint32_t flags)
{
    Builder *b = builderOf(record);
    if (flags & JSON_STRING_NAME) {
        /* Member names are ASCII in the replies we read; decode UTF-8 in
         * full all the same. */
        XUString *s = nullptr;
        auto *sx = reinterpret_cast<XUStringExtension *>(b->ext->string);
        XUStatus st = sx->stringCreateEncoded(b->ext->string, &s, b->pool, text, length, 20);
        if (st != XU_OK)
            return st;
        // Copies the characters, because the string is released on the next line while the name
        // must last until place uses it.
        st = gvNoThrow([&] { b->name.assign(s->stg, s->stg + s->len); });
        xuInstanceRelease(s);
        b->haveName = st == XU_OK;
        return st;
    }
    XUString *s = nullptr;
    auto *sx = reinterpret_cast<XUStringExtension *>(b->ext->string);
    XUStatus st = sx->stringCreateEncoded(b->ext->string, &s, b->pool, text, length, 20);
    if (st != XU_OK)
        return st;
    return place(b, s);
}

XUStatus instjsonParse(XUInstJsonExt *pub, XUPoolh pool, const void *bytes, size_t count,
                       uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, void **value, void *,
                       void *)
{
    // A null text is accepted when the count is 0; it then ends as truncated input, not as a bad
    // argument.
    if (pub == nullptr || pool == nullptr || (bytes == nullptr && count > 0) || value == nullptr)
        return XU_ARGERROR;
    auto *ext = reinterpret_cast<InstJsonExt *>(pub);
    Builder *b = nullptr;
    XUStatus st = gvNoThrow([&] { b = new Builder(); });
    if (st != XU_OK)
        return st;
    // The order follows the fields of XUJsonCallbacks, with endContainer given for both kinds of
    // container.
    b->cb = {startArray, endContainer, startObject, endContainer, onNull, onBoolean, onNumber,
             onString};
    b->ext = ext;
    b->pool = pool;
    XUJsonParserOptions options;
    std::memset(&options, 0, sizeof options);
    options.inputEncoding = 20;
    options.callbackEncoding = 20;
    options.callbacks = &b->cb;
    XUJsonParser *parser = jsonParserCreate(ext->json, &options, 0, "xuinstjson parser");
    if (parser == nullptr) {
        delete b;
        return XU_NOMEM;
    }
    static const char kNothing[] = "";
    st = jsonParse(parser, count == 0 ? kNothing : bytes, count, 1); /* never a null text */
    // Goes before the Builder is deleted, because the parser was given a pointer to the callbacks
    // inside it.
    jsonParserDestroy(parser);
    // Text without any value, such as an empty one, may pass the tokenizer but has nothing to
    // return.
    if (st == XU_OK && b->root == nullptr)
        st = JSON_ERR_TRUNCATED;
    // On success the Builder's one reference passes to the caller. On failure *value is left
    // untouched and the root is released; it may be null then, which xuInstanceRelease accepts.
    if (st == XU_OK)
        *value = b->root;
    else
        xuInstanceRelease(b->root);
    delete b;
    return st;
}

// Declared ahead because the descriptor and the function refer to each other.
XUStatus realDestroy(void *ext);

// Each entry pairs an extension's name with the offset of its handle in InstJsonExt, so a new
// dependency needs both a field there and a line here.
const XUExtDependency kDependencies[] = {
    {u"xuejson", offsetof(InstJsonExt, json)},
    {u"xustring", offsetof(InstJsonExt, string)},
    {u"xudictionary", offsetof(InstJsonExt, dictionary)},
    {u"xuarray", offsetof(InstJsonExt, array)},
};

const XUExtDescriptor kDescriptor = {
    "xuinstjson pool", sizeof(InstJsonExt), getVersion, realDestroy, kDependencies,
    sizeof kDependencies / sizeof kDependencies[0],
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xuinstjson(XUHndlp handle,
                                                                          XUJnlh journal)
{
    auto *ext = static_cast<InstJsonExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->pub.instjsonParse = instjsonParse;
    return ext;
}
