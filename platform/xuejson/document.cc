/*
 * document.cc - the document form of "xuejson": a tree built from the
 * tokenizer's callbacks, and reads of one value by "$." path.
 *
 * Every value of a document is a node owned by its parser; container nodes
 * keep their members in order. A string's XUChar form is made on its first
 * read and kept, so the text handed out lives as long as the parser.
 */
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "document.h"
#include "tokenizer.h"
#include "xuutf8.hh"

// The kind decides which fields count: items for an array, members for an object, text for the
// other kinds. A boolean keeps "true" or "false" in text, so docGetText can serve every scalar the
// same way.
struct XUJsonValue {
    enum Kind { Null, Boolean, Number, String, Array, Object } kind = Null;
    bool integral = false;
    std::string text; /* a string's UTF-8 text, a number as written */
    // Duplicate names are all kept in document order; follow searches from the back, so the last
    // one wins.
    std::vector<std::pair<std::string, XUJsonValue *>> members;
    std::vector<XUJsonValue *> items;
    std::u16string wide;
    // Kept apart from wide because an empty wide is also the finished form of an empty string.
    bool wideReady = false;
};

namespace xjson {

namespace {

constexpr uint32_t kUtf8 = 20;

struct DocParser {
    XUJsonDocParser pub; /* first: callers hold the XUJsonDocParser */
    XUJsonCallbacks cb;  /* the tokenizer's record; `this` is found from it */
    uint32_t flags = 0;
    std::string pending;
    bool done = false;
    // Owns every value. The pointers in items, members, open and root only borrow, and stay valid
    // while this vector grows because the nodes themselves do not move.
    std::vector<std::unique_ptr<XUJsonValue>> nodes;
    // The containers not yet closed, innermost last; add puts a new value into the last one.
    std::vector<XUJsonValue *> open;
    std::string name; /* the member name that waits for its value */
    bool haveName = false;
    XUJsonValue *root = nullptr;
};

// Works only for the address of a DocParser's own cb, which is what docFeed hands to the
// Tokenizer.
DocParser *of(void *record)
{
    return reinterpret_cast<DocParser *>(static_cast<char *>(record) - offsetof(DocParser, cb));
}

/* A new node, placed in the open container (or as the root). */
XUStatus add(DocParser *d, XUJsonValue::Kind kind, XUJsonValue **made)
{
    try {
        // The node gets its owner before anything points at it, so a failed allocation further
        // down cannot leak it.
        d->nodes.push_back(std::make_unique<XUJsonValue>());
        XUJsonValue *v = d->nodes.back().get();
        v->kind = kind;
        if (d->open.empty()) {
            if (d->root != nullptr)
                return JSON_ERR_SYNTAX; /* a second document */
            d->root = v;
        } else if (d->open.back()->kind == XUJsonValue::Array) {
            d->open.back()->items.push_back(v);
        } else {
            // The name is used up here, before a container value is opened, so that names inside
            // that container can reuse d->name.
            d->open.back()->members.emplace_back(std::move(d->name), v);
            d->haveName = false;
        }
        // A container is opened only after it is linked into its parent; the other way round it
        // would be added to itself.
        if (kind == XUJsonValue::Array || kind == XUJsonValue::Object)
            d->open.push_back(v);
        if (made != nullptr)
            *made = v;
        return XU_OK;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
}

// Serves arrays and objects alike and does not compare kinds: the tokenizer already rejects a
// mismatched pair such as "[1}".
XUStatus close(void *r)
{
    DocParser *d = of(r);
    if (d->open.empty())
        return JSON_ERR_SYNTAX;
    d->open.pop_back();
    return XU_OK;
}

void fillCallbacks(XUJsonCallbacks *cb)
{
    cb->jsonStartArray = [](void *r) { return add(of(r), XUJsonValue::Array, nullptr); };
    cb->jsonEndArray = close;
    cb->jsonStartObject = [](void *r) { return add(of(r), XUJsonValue::Object, nullptr); };
    cb->jsonEndObject = close;
    cb->jsonNull = [](void *r) { return add(of(r), XUJsonValue::Null, nullptr); };
    // Only the low byte of value counts: 1 gives "true", 256 gives "false".
    cb->jsonBoolean = [](void *r, int value) {
        XUJsonValue *v = nullptr;
        XUStatus st = add(of(r), XUJsonValue::Boolean, &v);
        if (st == XU_OK)
            v->text = (value & 0xff) ? "true" : "false";
        return st;
    };
    cb->jsonNumber = [](void *r, const char *text, size_t length, uint32_t flags) {
        XUJsonValue *v = nullptr;
        XUStatus st = add(of(r), XUJsonValue::Number, &v);
        if (st != XU_OK)
            return st;
        v->integral = (flags & JSON_NUMBER_INTEGRAL) != 0;
        try {
            v->text.assign(text, length);
        } catch (const std::bad_alloc &) {
            return XU_NOMEM;
        }
        return XU_OK;
    };
    cb->jsonString = [](void *r, const char *text, size_t length, uint32_t flags) {
        DocParser *d = of(r);
        try {
            // A member name makes no node. It waits in d->name until the next value arrives and
            // add pairs the two.
            if (flags & JSON_STRING_NAME) {
                d->name.assign(text, length);
                d->haveName = true;
                return XU_OK;
            }
            XUJsonValue *v = nullptr;
            XUStatus st = add(d, XUJsonValue::String, &v);
            if (st == XU_OK)
                v->text.assign(text, length);
            return st;
        } catch (const std::bad_alloc &) {
            return XU_NOMEM;
        }
    };
}

// p is the address of pub, which equals that of the DocParser only while pub is its first field.
// Deleting it frees every node and all text handed out.
XUStatus docDestroy(void *p)
{
    delete static_cast<DocParser *>(p);
    return XU_OK;
}

XUJsonDocParser *docCreate(XUJsonExt *ext, uint32_t encoding, uint32_t flags, XUJnlh)
{
    if (ext == nullptr || encoding != kUtf8)
        return nullptr;
    // The parentheses matter: they zero pub and cb, which have no initialisers in DocParser.
    auto *d = new (std::nothrow) DocParser();
    if (d == nullptr)
        return nullptr;
    // Other options are dropped, among them JSON_OPT_CONCAT, since a parser holds one root.
    d->flags = flags & (JSON_OPT_BLANK_NULLS | JSON_OPT_COMMENTS);
    fillCallbacks(&d->cb);
    d->pub.generic.oven = XU_GENERIC_TAG;
    d->pub.generic.name = "json document";
    d->pub.generic.destroy = docDestroy;
    return &d->pub;
}

XUStatus docFeed(XUJsonDocParser *p, const void *bytes, size_t count, XUBoolean last,
                 XUJsonValue **root)
{
    if (p == nullptr || (bytes == nullptr && count > 0))
        return XU_ARGERROR;
    auto *d = reinterpret_cast<DocParser *>(p);
    if (d->done)
        return XU_ARGERROR;
    // The pieces are only gathered here, so a cut may fall inside a number, an escape or a
    // character. If the append fails, pending is unchanged and done is still false.
    try {
        d->pending.append(static_cast<const char *>(bytes), count);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    if (!last)
        return XU_OK;
    // Set before parsing, so a failed parse uses up the parser too: any later feed answers
    // XU_ARGERROR.
    d->done = true;
    Tokenizer tokenizer(&d->cb, d->flags);
    XUStatus st = tokenizer.parse(reinterpret_cast<const uint8_t *>(d->pending.data()),
                                  d->pending.size());
    // The nodes hold copies of their text, so the input can go as soon as the tokenizer returns.
    d->pending.clear();
    d->pending.shrink_to_fit();
    d->open.clear();
    // A failure may leave a half-built tree. It is dropped whole, and the caller's *root is not
    // written.
    if (st != XU_OK) {
        d->root = nullptr;
        d->nodes.clear();
        return st;
    }
    if (root != nullptr)
        *root = d->root;
    return XU_OK;
}

} // namespace

/* Splits one path; false for a malformed one. */
bool parsePath(const XUChar *path, std::vector<PathStep> *steps)
{
    // "$" alone is valid and gives no steps, so follow returns the value it started from.
    if (path == nullptr || path[0] != u'$')
        return false;
    size_t i = 1;
    while (path[i] != 0) {
        PathStep step;
        if (path[i] == u'.') {
            ++i;
            size_t start = i;
            // A name runs to the next '.' or '[', so a dotted member name comes out as several
            // steps, which follow joins again.
            while (path[i] != 0 && path[i] != u'.' && path[i] != u'[')
                ++i;
            if (i == start)
                return false;
            step.member = true;
            xuplatform::appendUtf8(step.name, path + start, i - start);
        } else if (path[i] == u'[') {
            ++i;
            size_t start = i;
            uint64_t n = 0;
            while (path[i] >= u'0' && path[i] <= u'9') {
                n = n * 10 + (path[i] - u'0');
                // Checked after each digit, so n stays at or below 2^40 and the next n * 10 cannot
                // overflow 64 bits.
                if (n > (1ull << 40))
                    return false;
                ++i;
            }
            if (i == start || path[i] != u']')
                return false;
            ++i;
            step.index = n;
        } else {
            return false;
        }
        steps->push_back(std::move(step));
    }
    return true;
}

/* The value a path leads to, or NULL. */
XUJsonValue *follow(XUJsonValue *at, const std::vector<PathStep> &steps)
{
    size_t i = 0;
    while (at != nullptr && i < steps.size()) {
        const PathStep &s = steps[i];
        if (!s.member) {
            if (at->kind != XUJsonValue::Array || s.index >= at->items.size())
                return nullptr;
            at = at->items[s.index];
            ++i;
            continue;
        }
        if (at->kind != XUJsonValue::Object)
            return nullptr;
        /* The longest run of dotted parts that names a member. */
        XUJsonValue *next = nullptr;
        size_t taken = 0;
        std::string name;
        // For "$.data.job.yaml" with members "job.yaml" and "job" in data, "job" matches first
        // with taken = 1, then "job.yaml" replaces it with taken = 2. The search goes on after a
        // miss, since "a" may be absent where "a.b" exists. The choice is final: a shorter match
        // is not tried if later steps fail.
        for (size_t j = i; j < steps.size() && steps[j].member; ++j) {
            if (j > i)
                name += '.';
            name += steps[j].name;
            for (auto it = at->members.rbegin(); it != at->members.rend(); ++it)
                if (it->first == name) {
                    next = it->second;
                    taken = j - i + 1;
                    break;
                }
        }
        if (next == nullptr)
            return nullptr;
        at = next;
        i += taken;
    }
    return at;
}

namespace {

/* Valid UTF-8 to UTF-16; false for bytes that are not. */
bool toUtf16(const std::string &in, std::u16string *out)
{
    out->clear();
    // Enough for any input: sequences of one to three bytes give one unit, four bytes give two.
    out->reserve(in.size());
    const auto *p = reinterpret_cast<const uint8_t *>(in.data());
    const uint8_t *end = p + in.size();
    while (p < end) {
        uint32_t c = *p;
        // n is the number of continuation bytes that follow, or -1 when the byte cannot start a
        // character. The next test also refuses a sequence cut off by the end.
        int n = c < 0x80 ? 0 : c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : -1;
        if (n < 0 || end - p <= n)
            return false;
        // Keeps the payload bits of the lead byte: 0x1f for n = 1, 0x0f for 2, 0x07 for 3.
        if (n > 0)
            c &= 0x3fu >> n;
        for (int k = 1; k <= n; ++k) {
            if ((p[k] & 0xc0) != 0x80)
                return false;
            c = (c << 6) | (p[k] & 0x3fu);
        }
        p += n + 1;
        // Above the 16-bit range a surrogate pair is needed: 0x1f600 leaves 0xf600, which gives
        // 0xd83d and 0xde00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out->push_back(static_cast<char16_t>(0xd800 + (c >> 10)));
            out->push_back(static_cast<char16_t>(0xdc00 + (c & 0x3ff)));
        } else {
            out->push_back(static_cast<char16_t>(c));
        }
    }
    return true;
}

// Shared by both getters. A malformed path is XU_ARGERROR; a path that leads nowhere, or to a JSON
// null, is XU_NOTFOUND, and *out is then not written.
XUStatus find(XUJsonDocParser *p, XUJsonValue *root, const XUChar *path, XUJsonValue **out)
{
    if (p == nullptr || root == nullptr)
        return XU_ARGERROR;
    std::vector<PathStep> steps;
    try {
        if (!parsePath(path, &steps))
            return XU_ARGERROR;
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    XUJsonValue *v = follow(root, steps);
    if (v == nullptr || v->kind == XUJsonValue::Null)
        return XU_NOTFOUND;
    *out = v;
    return XU_OK;
}

XUStatus docGetText(XUJsonDocParser *p, XUJsonValue *root, const XUChar *path,
                    const XUChar **text, size_t *units)
{
    if (text == nullptr || units == nullptr)
        return XU_ARGERROR;
    XUJsonValue *v = nullptr;
    XUStatus st = find(p, root, path, &v);
    if (st != XU_OK)
        return st;
    if (v->kind == XUJsonValue::Array || v->kind == XUJsonValue::Object)
        return JSON_ERR_TYPE;
    // Converted once. A failed attempt leaves wideReady false, and toUtf16 clears its output
    // first, so a later read starts afresh.
    if (!v->wideReady) {
        try {
            /* The tokenizer hands out valid UTF-8 only. */
            if (!toUtf16(v->text, &v->wide))
                return JSON_ERR_UTF8;
        } catch (const std::bad_alloc &) {
            return XU_NOMEM;
        }
        v->wideReady = true;
    }
    *text = reinterpret_cast<const XUChar *>(v->wide.c_str());
    *units = v->wide.size();
    return XU_OK;
}

XUStatus docGetInteger(XUJsonDocParser *p, XUJsonValue *root, const XUChar *path, int64_t *value)
{
    if (value == nullptr)
        return XU_ARGERROR;
    XUJsonValue *v = nullptr;
    XUStatus st = find(p, root, path, &v);
    if (st != XU_OK)
        return st;
    if (v->kind != XUJsonValue::Number || !v->integral)
        return JSON_ERR_TYPE;
    /* Integral numbers fit 64 bits: the tokenizer says so. */
    const char *s = v->text.c_str();
    bool negative = *s == '-';
    if (negative)
        ++s;
    // Gathered unsigned because the magnitude of INT64_MIN does not fit int64_t:
    // "-9223372036854775808" gives n = 2^63, and 0 - n wraps to the bit pattern of INT64_MIN.
    uint64_t n = 0;
    for (; *s != 0; ++s)
        n = n * 10 + static_cast<uint64_t>(*s - '0');
    *value = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
    return XU_OK;
}

} // namespace

void fillDocumentSlots(XUJsonExt *ext)
{
    ext->jsonDocParserCreate = docCreate;
    ext->jsonDocFeed = docFeed;
    ext->jsonDocGetText = docGetText;
    ext->jsonDocGetInteger = docGetInteger;
}

} // namespace xjson
