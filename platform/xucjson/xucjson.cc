/*
 * xucjson.cc - the "xucjson" extension: JSON documents built member by
 * member, in insertion order, and serialised as UTF-8.
 */
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gvnothrow.hh"
#include "xuarray.h"
#include "xucjson.h"
#include "xudictionary.h"
#include "xuinstance.h"
#include "xuinstanceext.h"
#include "xuinstjson.h"
#include "xum.h"
#include "xustring.h"
#include "xuutf8.hh"
#include "xuversion.h"

// Keeps a document as a list of members, each holding either its own copy of a text or one
// reference to an instance value. cjsonCreate() makes the document, optionally filled from a
// dictionary, and hands out its embedded slot record as the handle. The setters append to the
// list; serialize() walks it, turns values into JSON recursively and copies the finished text into
// a string of the caller's pool. Values aren't converted until then, so an unsupported type or a
// non-finite number is reported by serialize(), not by the setter.
XU_VERSION_COMPONENTS("xucore", "xucjson");

namespace {

// Bounds the recursion of appendValue(), so a container that holds itself ends in an error instead
// of exhausting the stack.
constexpr int kMaxDepth = 256;

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

// A null value marks a string member, which is how serialize() tells the two kinds apart.
struct Member {
    std::u16string name;
    std::u16string text;   /* a string member */
    void *value = nullptr; /* or an instance value, one reference */
};

// ops has to stay first: docOf() and docDestroy() cast between a pointer to it and the Doc.
struct Doc {
    XUCJsonDoc ops;
    std::vector<Member> members;
};

Doc *docOf(XUCJsonDoc *d) { return reinterpret_cast<Doc *>(d); }

// Works on bytes: those of a multi-byte UTF-8 character are 0x80 or above and pass through
// unchanged. The loop variable is unsigned so that they don't compare as below 0x20.
void appendEscaped(std::string &out, const std::string &utf8)
{
    out += '"';
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void appendText(std::string &out, const XUChar *text, size_t units)
{
    std::string utf8;
    xuplatform::appendUtf8(utf8, reinterpret_cast<const char16_t *>(text), units);
    appendEscaped(out, utf8);
}

XUStatus appendValue(std::string &out, void *value, int depth);

XUStatus appendNumber(std::string &out, void *value)
{
    // The longest results, a 20-character int64 or a double of about 24, fit well within 40.
    char buf[40];
    if (xuInstanceIsA(value, XU_TYPE_INT32))
        std::snprintf(buf, sizeof buf, "%" PRId32, static_cast<XUInt32Instance *>(value)->instanceValue);
    else if (xuInstanceIsA(value, XU_TYPE_INT64))
        std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<XUInt64Instance *>(value)->instanceValue);
    else if (xuInstanceIsA(value, XU_TYPE_UINT32))
        std::snprintf(buf, sizeof buf, "%" PRIu32, static_cast<XUUInt32Instance *>(value)->instanceValue);
    else if (xuInstanceIsA(value, XU_TYPE_UINT64))
        std::snprintf(buf, sizeof buf, "%" PRIu64, static_cast<XUUInt64Instance *>(value)->instanceValue);
    else if (xuInstanceIsA(value, XU_TYPE_DOUBLE)) {
        double d = static_cast<XUDoubleInstance *>(value)->instanceValue;
        if (!std::isfinite(d))
            return XU_ARGERROR; /* JSON has no NaN or infinity */
        // 17 significant digits bring a double back exactly; 0.1 comes out as 0.10000000000000001.
        std::snprintf(buf, sizeof buf, "%.17g", d);
    } else
        return XU_ARGERROR;
    out += buf;
    return XU_OK;
}

XUStatus appendValue(std::string &out, void *value, int depth)
{
    // The document's members start at depth 1 and each container adds one, so depth 256 is still
    // accepted and 257 refused. On failure out may hold half a value; serialize() then drops it.
    if (depth > kMaxDepth || value == nullptr)
        return XU_ARGERROR;
    if (xuInstanceIsA(value, XU_TYPE_STRING)) {
        auto *s = static_cast<XUString *>(value);
        appendText(out, s->stg, static_cast<size_t>(s->len));
        return XU_OK;
    }
    if (xuInstanceIsA(value, XU_TYPE_U8STRING)) {
        auto *s = static_cast<XUNarrowString *>(value);
        // Narrow text is taken as UTF-8 already and just escaped.
        appendEscaped(out, std::string(s->stg, static_cast<size_t>(s->len)));
        return XU_OK;
    }
    if (xuInstanceIsA(value, XU_TYPE_BOOLEAN)) {
        out += static_cast<XUBooleanInstance *>(value)->instanceValue ? "true" : "false";
        return XU_OK;
    }
    if (xuInstanceIsA(value, XU_TYPE_CHAR)) {
        auto c = static_cast<XUCharInstance *>(value)->instanceValue;
        appendText(out, &c, 1);
        return XU_OK;
    }
    if (xuInstanceIsA(value, XU_TYPE_NULL)) {
        out += "null";
        return XU_OK;
    }
    if (xuInstanceIsA(value, XU_TYPE_ARRAY)) {
        auto *a = static_cast<XUArray *>(value);
        out += '[';
        for (size_t i = 0; i < a->count; ++i) {
            if (i > 0)
                out += ',';
            XUStatus st = appendValue(out, a->elements[i], depth + 1);
            if (st != XU_OK)
                return st;
        }
        out += ']';
        return XU_OK;
    }
    if (xuInstanceIsA(value, XU_TYPE_DICTIONARY)) {
        auto *d = static_cast<XUDictionary *>(value);
        out += '{';
        size_t n = d->dictCount(d);
        for (size_t i = 0; i < n; ++i) {
            const XUChar *key = nullptr;
            size_t units = 0;
            void *member = nullptr;
            if (d->dictEntryAt(d, i, &key, &units, &member) != XU_OK)
                return XU_ARGERROR;
            if (i > 0)
                out += ',';
            appendText(out, key, units);
            out += ':';
            XUStatus st = appendValue(out, member, depth + 1);
            if (st != XU_OK)
                return st;
        }
        out += '}';
        return XU_OK;
    }
    // What is left must be a number; appendNumber() refuses any other type.
    return appendNumber(out, value);
}

XUStatus docDestroy(void *self)
{
    Doc *doc = docOf(static_cast<XUCJsonDoc *>(self));
    if (doc == nullptr)
        return XU_ARGERROR;
    // Gives back the reference that setValue() took for a value member.
    for (Member &m : doc->members)
        xuInstanceRelease(m.value);
    delete doc;
    return XU_OK;
}

// Both texts are copied. A name set twice is appended twice and appears twice in the output. A
// null pointer is accepted only with length 0.
XUStatus setText(XUCJsonDoc *d, const XUChar *name, size_t nameUnits, const XUChar *text,
                 size_t textUnits)
{
    if (d == nullptr || (name == nullptr && nameUnits > 0) || (text == nullptr && textUnits > 0))
        return XU_ARGERROR;
    return gvNoThrow([&] {
        Member m;
        m.name.assign(reinterpret_cast<const char16_t *>(name), nameUnits);
        m.text.assign(reinterpret_cast<const char16_t *>(text), textUnits);
        docOf(d)->members.push_back(std::move(m));
    });
}

XUStatus setValue(XUCJsonDoc *d, const XUChar *name, size_t nameUnits, void *value)
{
    auto *v = static_cast<XUInstance *>(value);
    // The tag and the release slot are checked before the pointer is treated as an instance and
    // retained.
    if (d == nullptr || (name == nullptr && nameUnits > 0) || v == nullptr ||
        v->oven != XU_GENERIC_TAG || v->release == nullptr)
        return XU_ARGERROR;
    return gvNoThrow([&] {
        Member m;
        m.name.assign(reinterpret_cast<const char16_t *>(name), nameUnits);
        // The member goes into the list first: if growing the vector throws, no reference has been
        // taken that would be lost.
        docOf(d)->members.push_back(std::move(m));
        docOf(d)->members.back().value = xuInstanceRetain(value);
    });
}

/* The serialised text: a UTF-8 string record of the caller's pool. */
XUStatus textDestroy(void *self)
{
    auto *s = static_cast<XUNarrowString *>(self);
    // Read out first, because the record holding it is freed last.
    XUPoolh pool = s->pool;
    if (s->stg != nullptr)
        xumRelease(pool, s->stg);
    return xumRelease(pool, s);
}

XUStatus makeText(XUPoolh pool, const std::string &bytes, XUString **out)
{
    auto *s = static_cast<XUNarrowString *>(xumAlloc(pool, sizeof(XUNarrowString), XU_MEM_ZERO));
    if (s == nullptr)
        return XU_NOMEM;
    std::memset(s, 0, sizeof *s);
    // One byte more for the NUL, which len leaves out and allocSize counts.
    s->stg = static_cast<char *>(xumAlloc(pool, bytes.size() + 1, 0));
    if (s->stg == nullptr) {
        // The record isn't initialised yet, so it is released directly rather than through
        // textDestroy().
        xumRelease(pool, s);
        return XU_NOMEM;
    }
    std::memcpy(s->stg, bytes.data(), bytes.size());
    s->stg[bytes.size()] = 0;
    xuInstanceInit(&s->hdr, XU_TYPE_U8STRING, XU_OBJTYPE_NARROW, textDestroy);
    s->len = static_cast<XUStrSize>(bytes.size());
    s->pool = pool;
    s->needsFree = 1;
    s->allocSize = static_cast<long>(bytes.size() + 1);
    // The same value that serialize() demands from its caller.
    s->encoding = 20;
    *out = reinterpret_cast<XUString *>(s);
    return XU_OK;
}

XUStatus serialize(XUCJsonDoc *d, XUPoolh pool, NLScei encoding, XUString **text)
{
    if (d == nullptr || pool == nullptr || text == nullptr || encoding != 20)
        return XU_ARGERROR;
    // Built outside the pool first, so a failed conversion leaves nothing there and *text
    // unchanged; a document without members gives {}.
    std::string out;
    XUStatus st = gvNoThrow([&] {
        out += '{';
        bool first = true;
        for (const Member &m : docOf(d)->members) {
            if (!first)
                out += ',';
            first = false;
            appendText(out, reinterpret_cast<const XUChar *>(m.name.data()), m.name.size());
            out += ':';
            if (m.value == nullptr) {
                appendText(out, reinterpret_cast<const XUChar *>(m.text.data()), m.text.size());
            } else {
                XUStatus vs = appendValue(out, m.value, 1);
                if (vs != XU_OK)
                    return vs;
            }
        }
        out += '}';
        return XU_OK;
    });
    if (st != XU_OK)
        return st;
    return makeText(pool, out, text);
}

XUStatus takeMembers(Doc *doc, XUDictionary *dict)
{
    if (!xuInstanceIsA(dict, XU_TYPE_DICTIONARY))
        return XU_ARGERROR;
    size_t n = dict->dictCount(dict);
    for (size_t i = 0; i < n; ++i) {
        const XUChar *key = nullptr;
        size_t units = 0;
        void *value = nullptr;
        XUStatus st = dict->dictEntryAt(dict, i, &key, &units, &value);
        // setValue() takes its own reference, so the dictionary needn't outlive the document. On
        // an error the members added so far stay for the caller to destroy.
        if (st == XU_OK)
            st = setValue(&doc->ops, key, units, value);
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

XUStatus cjsonCreate(XUCJsonExt *ext, const XUCJsonCreateParms *parms, XUCJsonDoc **out)
{
    if (ext == nullptr || out == nullptr)
        return XU_ARGERROR;
    Doc *doc = nullptr;
    // A failed allocation comes back as a status here, so doc is non-null below.
    XUStatus st = gvNoThrow([&] { doc = new Doc(); });
    if (st != XU_OK)
        return st;
    doc->ops.generic.oven = XU_GENERIC_TAG;
    doc->ops.generic.name = nullptr;
    doc->ops.generic.destroy = docDestroy;
    doc->ops.cjsonSetText = setText;
    doc->ops.cjsonSetValue = setValue;
    doc->ops.cjsonSerialize = serialize;
    if (parms != nullptr && parms->initialDict != nullptr) {
        st = takeMembers(doc, static_cast<XUDictionary *>(parms->initialDict));
        if (st != XU_OK) {
            // Also releases the members already taken from the dictionary; *out isn't set.
            docDestroy(doc);
            return st;
        }
    }
    *out = &doc->ops;
    return XU_OK;
}

// The descriptor names this function and its body names the descriptor, so one needs declaring
// ahead.
XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xucjson pool", sizeof(XUCJsonExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace


extern "C" __attribute__((visibility("default"))) XUExtensionh xucjson(XUHndlp handle,
                                                                       XUJnlh journal)
{
    auto *ext = static_cast<XUCJsonExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->cjsonCreate = cjsonCreate;
    return ext;
}
