/*
 * xuejson.cc - the "xuejson" extension: its instance and the streaming
 * parser objects over the tokenizer.
 *
 * A parser keeps the bytes of calls with last 0 and parses them with the
 * final call; a single call with last 1 parses the caller's text in place.
 */
#include <new>
#include <string>

#include "document.h"
#include "tokenizer.h"
#include "xuejson.h"
#include "xuversion.h"

// Hands out parser objects through the slots of the extension instance. The exported entry creates
// the instance from kDescriptor, then sets parserCreate and the document slots. parserCreate
// checks the options and returns the public head of a heap Parser, whose slots lead back to the
// functions here. These cast the handle back to reach the tokenizer, the pending bytes and the
// last error position. Callbacks run and syntax errors show only in the call with last set. No
// lock is taken, so calls on one parser must not overlap.
XU_VERSION_COMPONENTS("xucore", "xuejson");

namespace {

constexpr uint32_t kUtf8 = 20;

struct Parser {
    XUJsonParser pub; /* first: callers hold the XUJsonParser */
    xjson::Tokenizer tokenizer;
    std::string name;
    std::string pending; /* bytes of calls with last 0 */
    int errorRow = 0;
    int errorColumn = 0;

    Parser(XUJsonCallbacks *record, uint32_t flags) : tokenizer(record, flags) {}
};

Parser *self(XUJsonParser *p) { return reinterpret_cast<Parser *>(p); }

XUStatus parse(XUJsonParser *p, const void *text, size_t bytes, int last)
{
    if (p == nullptr || (text == nullptr && bytes > 0))
        return XU_ARGERROR;
    Parser *s = self(p);
    s->errorRow = 0;
    s->errorColumn = 0;
    const auto *in = static_cast<const uint8_t *>(text);
    try {
        // A final call also goes through pending when earlier pieces wait there: "[1" with last 0
        // and then "]" with last 1 are parsed as "[1]".
        if (!last || !s->pending.empty()) {
            s->pending.append(static_cast<const char *>(text), bytes);
            if (!last)
                return XU_OK;
            in = reinterpret_cast<const uint8_t *>(s->pending.data());
            bytes = s->pending.size();
        }
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    XUStatus st = s->tokenizer.parse(in, bytes);
    // The position must be worked out before pending is cleared, since in may point into it. An
    // error at the x of "[1,\nx]" has offset 4 and gives row 2, column 1; after success both stay
    // 0.
    if (st != XU_OK)
        xjson::Tokenizer::position(in, bytes, s->tokenizer.errorOffset(), &s->errorRow,
                                   &s->errorColumn);
    s->pending.clear();
    s->pending.shrink_to_fit();
    return st;
}

int errorRow(XUJsonParser *p) { return p != nullptr ? self(p)->errorRow : 0; }
int errorColumn(XUJsonParser *p) { return p != nullptr ? self(p)->errorColumn : 0; }

XUStatus parserDestroy(void *p)
{
    delete static_cast<Parser *>(p);
    return XU_OK;
}

XUJsonParser *parserCreate(XUJsonExt *ext, const XUJsonParserOptions *options, int,
                           const char *name)
{
    if (ext == nullptr || options == nullptr || options->callbacks == nullptr ||
        options->inputEncoding != kUtf8 || options->callbackEncoding != kUtf8)
        return nullptr;
    const XUJsonCallbacks *cb = options->callbacks;
    // The tokenizer calls these slots without a null test, so a record lacking one is refused
    // here.
    if (cb->jsonStartArray == nullptr || cb->jsonEndArray == nullptr ||
        cb->jsonStartObject == nullptr || cb->jsonEndObject == nullptr ||
        cb->jsonNull == nullptr || cb->jsonBoolean == nullptr || cb->jsonNumber == nullptr ||
        cb->jsonString == nullptr)
        return nullptr;
    auto *s = new (std::nothrow) Parser(options->callbacks, options->flags);
    if (s == nullptr)
        return nullptr;
    try {
        s->name = name != nullptr ? name : "json parser";
    } catch (const std::bad_alloc &) {
        delete s;
        return nullptr;
    }
    s->pub.generic.oven = XU_GENERIC_TAG;
    // Points into the parser's own copy of the name, which must not change while the parser lives.
    s->pub.generic.name = s->name.c_str();
    s->pub.generic.destroy = parserDestroy;
    s->pub.jsonParse = parse;
    s->pub.jsonErrorRow = errorRow;
    s->pub.jsonErrorColumn = errorColumn;
    return &s->pub;
}

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

// Declared ahead because kDescriptor and realDestroy refer to each other.
XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuejson pool", sizeof(XUJsonExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xuejson(XUHndlp handle,
                                                                       XUJnlh journal)
{
    auto *ext = static_cast<XUJsonExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->jsonParserCreate = parserCreate;
    xjson::fillDocumentSlots(ext);
    return ext;
}
