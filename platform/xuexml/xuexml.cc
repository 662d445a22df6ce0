/*
 * xuexml.cc - the "xuexml" extension: an XML tokenizer over expat that
 * reports elements and character data to a handler record in XUChar text.
 *
 * expat hands out UTF-8; texts are turned into UTF-16 with ICU before each
 * handler call. Entity declarations stop the parse: nothing external is ever
 * read and no entity can expand into a bomb.
 */
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <expat.h>
#include <unicode/ustring.h>

#include "gvnothrow.hh"
#include "xuexml.h"
#include "xuversion.h"

// Feeds input to expat and turns its callbacks into handler calls, holding back the latest start
// tag or run of text until the next event shows that it is complete. Each callback runs its step
// under guarded; the steps share one XmlParser, and flushStart and flushText deliver what it
// holds. After a step, at most one of the two is held, so flushing both keeps document order. The
// first failure stays in the parser, stops expat and is returned by later parse calls. A caller
// creates a parser, passes input in one or more parse calls with final set on the last, then
// destroys it.
XU_VERSION_COMPONENTS("xucore", "xuexml");

struct XmlParser {
    XML_Parser expat = nullptr;
    XmlEventHandlers *handlers = nullptr;
    XUStatus failed = XU_OK;
    uint64_t errorLine = 0;
    uint64_t errorColumn = 0;
    bool wide = false; /* XUChar input: lengths in units */
    bool started = false;
    bool ended = false;
    // Elements now open; for <a><b/></a> it runs 1, 2, 1, 0, and the return to 0 ends the
    // document.
    unsigned depth = 0;
    /* a start tag waiting to see whether its end follows at once */
    bool pending = false;
    std::u16string pendingName;
    std::vector<std::u16string> pendingAttrs; /* name, value, name, value ... */
    std::u16string text;                      /* character data gathered */
};

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

// Measures first, then converts: "é" is two bytes of UTF-8 and gives a need of one unit. Returns
// false for malformed UTF-8; an empty text succeeds with out cleared.
bool toUtf16(const char *s, int len, std::u16string *out)
{
    out->clear();
    if (len <= 0)
        return true;
    UErrorCode err = U_ZERO_ERROR;
    int32_t need = 0;
    u_strFromUTF8(nullptr, 0, &need, s, len, &err);
    // Measuring with no buffer reports an overflow whenever there is output, so that one error is
    // expected here.
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err))
        return false;
    out->resize(size_t(need));
    err = U_ZERO_ERROR;
    // The buffer has no room for a terminator; ICU reports that as a warning, which U_SUCCESS
    // accepts.
    u_strFromUTF8(reinterpret_cast<UChar *>(out->data()), need, nullptr, s, len, &err);
    return U_SUCCESS(err);
}

// Handlers get lengths in bytes, not units: "1.0" is 3 units and 6 bytes.
uint32_t bytesOf(const std::u16string &s) { return uint32_t(s.size() * sizeof(XUChar)); }

/* Records a failure, stops expat and remembers where it happened. */
void fail(XmlParser *p, XUStatus status)
{
    // Only the first failure counts; a later one must not replace its status or place.
    if (p->failed != XU_OK)
        return;
    p->failed = status;
    p->errorLine = XML_GetCurrentLineNumber(p->expat);
    // expat counts columns from 0 but lines from 1; adding 1 makes both start at 1.
    p->errorColumn = XML_GetCurrentColumnNumber(p->expat) + 1;
    // XML_FALSE makes the stop final. expat may still deliver a few callbacks afterwards, which is
    // why the steps test failed first.
    XML_StopParser(p->expat, XML_FALSE);
}

bool report(XmlParser *p, XUStatus status)
{
    if (status != XU_OK) {
        fail(p, status);
        return false;
    }
    return true;
}

bool startDocument(XmlParser *p, const std::u16string &version)
{
    // The first caller wins: an XML declaration comes before everything else and supplies its
    // version, otherwise the first start tag reports an empty one.
    if (p->started)
        return true;
    p->started = true;
    if (p->handlers->startDocument == nullptr)
        return true;
    return report(p, p->handlers->startDocument(p->handlers, version.data(), bytesOf(version)));
}

bool flushText(XmlParser *p)
{
    if (p->text.empty())
        return true;
    std::u16string text;
    // Emptying the shared text before the call means it is never delivered twice, while the local
    // keeps the characters alive for the handler.
    text.swap(p->text);
    if (!startDocument(p, u""))
        return false;
    if (p->handlers->characterData == nullptr)
        return true;
    return report(p, p->handlers->characterData(p->handlers, text.data(), bytesOf(text)));
}

// Delivers the held start tag. empty is true only when its end tag followed directly; the handler
// then gets no endElement call for it.
bool flushStart(XmlParser *p, bool empty)
{
    if (!p->pending)
        return true;
    p->pending = false;
    if (p->handlers->startElement == nullptr)
        return true;
    size_t count = p->pendingAttrs.size() / 2;
    std::vector<XmlAttribute> attrs(count);
    // Both vectors get their full size at once, so the addresses stored in ptrs stay valid.
    std::vector<XmlAttribute *> ptrs(count);
    // Names and values alternate: a="1" b="2" holds four strings, count is 2, and i = 1 reads
    // entries 2 and 3. The pointers are good only during the handler call, since the arrays are
    // local and the next start tag clears the strings.
    for (size_t i = 0; i < count; ++i) {
        attrs[i] = XmlAttribute{};
        attrs[i].name = p->pendingAttrs[2 * i].data();
        attrs[i].nameBytes = bytesOf(p->pendingAttrs[2 * i]);
        attrs[i].value = p->pendingAttrs[2 * i + 1].data();
        attrs[i].valueBytes = bytesOf(p->pendingAttrs[2 * i + 1]);
        ptrs[i] = &attrs[i];
    }
    return report(p, p->handlers->startElement(p->handlers, nullptr, nullptr, nullptr, nullptr,
                                               p->pendingName.data(), bytesOf(p->pendingName),
                                               empty ? TRUE : FALSE, nullptr, nullptr,
                                               uint32_t(count), ptrs.data()));
}

void startTag(XmlParser *p, const XML_Char *name, const XML_Char **atts)
{
    // A new tag proves that a held parent has content, so the parent goes out with empty false
    // before its name and attributes are overwritten.
    if (p->failed != XU_OK || !flushText(p) || !flushStart(p, false) || !startDocument(p, u""))
        return;
    p->pendingAttrs.clear();
    if (!toUtf16(name, int(std::strlen(name)), &p->pendingName))
        return fail(p, XU_BADINPUT);
    for (size_t i = 0; atts[i] != nullptr; ++i) {
        std::u16string s;
        if (!toUtf16(atts[i], int(std::strlen(atts[i])), &s))
            return fail(p, XU_BADINPUT);
        p->pendingAttrs.push_back(std::move(s));
    }
    p->pending = true;
    ++p->depth;
}

void endTag(XmlParser *p)
{
    if (p->failed != XU_OK || !flushText(p))
        return;
    if (p->pending) {
        /* nothing between start and end: one event with the empty flag */
        if (!flushStart(p, true))
            return;
    } else if (p->handlers->endElement != nullptr &&
               !report(p, p->handlers->endElement(p->handlers)))
        return;
    if (--p->depth == 0 && !p->ended) {
        p->ended = true;
        if (p->handlers->endDocument != nullptr)
            report(p, p->handlers->endDocument(p->handlers));
    }
}

void characters(XmlParser *p, const XML_Char *s, int len)
{
    if (p->failed != XU_OK || !flushStart(p, false))
        return;
    // expat may split one run of text, for instance around a reference: "a&amp;b" arrives in
    // pieces and is gathered into a single "a&b".
    std::u16string piece;
    if (!toUtf16(s, len, &piece))
        return fail(p, XU_BADINPUT);
    p->text += piece;
}

/* Anything else between tags also ends gathered text and open start tags. */
void other(XmlParser *p)
{
    // With a comment between them, "a" and "b" reach the handler as two texts, and an element
    // holding only a comment is reported as not empty, with its own endElement.
    if (p->failed == XU_OK && flushText(p))
        flushStart(p, false);
}

void xmlDecl(XmlParser *p, const XML_Char *version)
{
    std::u16string v;
    if (version != nullptr && !toUtf16(version, int(std::strlen(version)), &v))
        return fail(p, XU_BADINPUT);
    startDocument(p, v);
}

/* expat is C: nothing may be thrown through it. A text that cannot be
 * kept for want of memory stops the parse with XU_NOMEM. */
template <class Step> void guarded(void *data, Step &&step)
{
    auto *p = static_cast<XmlParser *>(data);
    // A step reports its own failures through fail; the status here covers what was thrown inside
    // it.
    XUStatus status = gvNoThrow([&] { step(p); });
    if (status != XU_OK)
        fail(p, status);
}

void XMLCALL onStart(void *data, const XML_Char *name, const XML_Char **atts)
{
    guarded(data, [&](XmlParser *p) { startTag(p, name, atts); });
}
void XMLCALL onEnd(void *data, const XML_Char *)
{
    guarded(data, [](XmlParser *p) { endTag(p); });
}
void XMLCALL onText(void *data, const XML_Char *s, int len)
{
    guarded(data, [&](XmlParser *p) { characters(p, s, len); });
}
void XMLCALL onOther(void *data, const XML_Char *)
{
    guarded(data, [](XmlParser *p) { other(p); });
}
void XMLCALL onPi(void *data, const XML_Char *, const XML_Char *) { onOther(data, nullptr); }
void XMLCALL onXmlDecl(void *data, const XML_Char *version, const XML_Char *, int)
{
    guarded(data, [&](XmlParser *p) { xmlDecl(p, version); });
}

void XMLCALL onEntityDecl(void *data, const XML_Char *, int, const XML_Char *, int,
                          const XML_Char *, const XML_Char *, const XML_Char *,
                          const XML_Char *)
{
    // Even an unused internal entity ends the parse here. Predefined ones such as &amp; need no
    // declaration and still work.
    fail(static_cast<XmlParser *>(data), XU_NOTSUPPORTED);
}

const char *encodingName(uint32_t enc)
{
    switch (enc) {
    case XUEXML_ENC_UTF8:
        return "UTF-8";
    case XUEXML_ENC_XUCHAR:
        return "UTF-16LE";
    default:
        return nullptr; /* the declaration or byte-order mark decides */
    }
}

XmlParser *createParser(XUExmlExt *ext, const XmlParserConfig *config, void *, const char *)
{
    if (ext == nullptr || config == nullptr || config->handlers == nullptr)
        return nullptr;
    // encodingB matters only when encodingA leaves the choice to the file.
    uint32_t enc = config->encodingA == XUEXML_ENC_FILE ? config->encodingB : config->encodingA;
    auto *p = new (std::nothrow) XmlParser;
    if (p == nullptr)
        return nullptr;
    p->expat = XML_ParserCreate(encodingName(enc));
    if (p->expat == nullptr) {
        delete p;
        return nullptr;
    }
    // The handler record is borrowed, neither copied nor freed here, so it must outlive the
    // parser.
    p->handlers = config->handlers;
    p->wide = config->encodingA == XUEXML_ENC_XUCHAR;
    XML_SetUserData(p->expat, p);
    XML_SetElementHandler(p->expat, onStart, onEnd);
    XML_SetCharacterDataHandler(p->expat, onText);
    XML_SetCommentHandler(p->expat, onOther);
    XML_SetProcessingInstructionHandler(p->expat, onPi);
    XML_SetXmlDeclHandler(p->expat, onXmlDecl);
    XML_SetEntityDeclHandler(p->expat, onEntityDecl);
    XML_SetParamEntityParsing(p->expat, XML_PARAM_ENTITY_PARSING_NEVER);
    return p;
}

XUStatus statusOf(enum XML_Error error)
{
    switch (error) {
    case XML_ERROR_NO_MEMORY:
        return XU_NOMEM;
    // These errors mean that the input ended too early: "<a>" alone gives no elements, "<a" an
    // unclosed token.
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
        return XU_TRUNCINPUT;
    case XML_ERROR_EXTERNAL_ENTITY_HANDLING:
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
        return XU_NOTSUPPORTED;
    default:
        return XU_BADINPUT;
    }
}

XUStatus parse(XmlParser *p, const void *input, size_t length, int final)
{
    if (p == nullptr || (input == nullptr && length != 0))
        return XU_ARGERROR;
    if (p->failed != XU_OK)
        return p->failed;
    size_t bytes = p->wide ? length * sizeof(XUChar) : length;
    const char *at = static_cast<const char *>(input);
    /* expat takes int lengths: feed big inputs in slices */
    constexpr size_t kSlice = size_t(1) << 30;
    // The body runs once even for zero bytes, so an empty final call still tells expat that the
    // input is over.
    do {
        size_t n = bytes < kSlice ? bytes : kSlice;
        // Only the slice that uses up the input may be final: 2.5 GiB goes as 1, 1 and 0.5 GiB,
        // and just the third is marked last.
        bool last = final != 0 && n == bytes;
        if (XML_Parse(p->expat, at, int(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            // When a callback stopped expat, its status and place are already recorded, and
            // expat's own error would only say that parsing was aborted.
            if (p->failed == XU_OK) {
                p->failed = statusOf(XML_GetErrorCode(p->expat));
                p->errorLine = XML_GetErrorLineNumber(p->expat);
                p->errorColumn = XML_GetErrorColumnNumber(p->expat) + 1;
            }
            return p->failed;
        }
        at += n;
        bytes -= n;
    } while (bytes > 0);
    if (final != 0 && p->failed == XU_OK)
        guarded(p, [](XmlParser *q) { flushText(q); });
    return p->failed;
}

// Stays 0 until a failure is recorded, as does the column.
uint64_t errorLine(XmlParser *p) { return p == nullptr ? 0 : p->errorLine; }
uint64_t errorColumn(XmlParser *p) { return p == nullptr ? 0 : p->errorColumn; }

// Must not be called from a handler, because the step that made the call goes on using the parser.
void destroyParser(XmlParser *p)
{
    if (p == nullptr)
        return;
    XML_ParserFree(p->expat);
    delete p;
}

// Declared ahead because the descriptor and this function refer to each other.
XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuexml pool", sizeof(XUExmlExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xuexml(XUHndlp handle,
                                                                       XUJnlh journal)
{
    auto *ext = static_cast<XUExmlExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->xmlCreateParser = createParser;
    ext->xmlParse = parse;
    ext->xmlErrorLine = errorLine;
    ext->xmlErrorColumn = errorColumn;
    ext->xmlDestroyParser = destroyParser;
    return ext;
}
