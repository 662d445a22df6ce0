/*
 * xuexml.h - the XML tokenizer extension "xuexml".
 *
 * xmlCreateParser (ext, config, NULL, "xml"): a parser that reports events to
 * the handler record of the configuration, or NULL. Input encodings (the
 * first two words of the configuration): 25 XUChar (UTF-16) text, 20 UTF-8;
 * 0 takes the second word as the encoding of File bytes (20, 25, anything
 * else: the document's own declaration or byte-order mark decides).
 *
 * xmlParse (parser, input, length, final): hands one chunk to the tokenizer,
 * which calls the handlers for the events in it before returning. The length
 * is in bytes, or in XUChar units for XUChar input. XU_OK: chunk taken, more
 * may follow. A nonzero final says the input ends here: a document that is
 * not complete then fails with XU_TRUNCINPUT. Other failures: XU_BADINPUT
 * (not well-formed), XU_NOTSUPPORTED (entity declarations: external
 * entities and expansion bombs are never read), XU_NOMEM, or the nonzero
 * status a handler returned. After a failure every later call repeats it.
 *
 * xmlErrorLine / xmlErrorColumn: where the failure was found (1-based),
 * 0 before any failure. xmlDestroyParser frees the parser.
 *
 * Handler texts are XUChar with byte counts (not NUL-terminated). An empty
 * element (<a/> or <a></a>) is reported once by startElement with the flag
 * set and gets no endElement. startDocument comes before the first other
 * event with the version of the XML declaration ("" without one);
 * endDocument when the root element ends.
 */
#ifndef XUEXML_H
#define XUEXML_H

#include "xuext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XUEXML_ENC_FILE 0
#define XUEXML_ENC_UTF8 20
#define XUEXML_ENC_XUCHAR 25

typedef struct XmlAttribute {
    void *reserved[4];
    const XUChar *name; /* 32 */
    uint32_t nameBytes; /* 40 */
    const XUChar *value; /* 48 */
    uint32_t valueBytes; /* 56 */
} XmlAttribute;
XU_STATIC_ASSERT(offsetof(XmlAttribute, name) == 32, "attribute name at 32");
XU_STATIC_ASSERT(offsetof(XmlAttribute, valueBytes) == 56, "value length at 56");

typedef struct XmlEventHandlers XmlEventHandlers;
typedef XUStatus (*XmlTextEvent)(XmlEventHandlers *h, const XUChar *text, uint32_t bytes);
typedef XUStatus (*XmlPlainEvent)(XmlEventHandlers *h);
typedef XUStatus (*XmlStartElementEvent)(XmlEventHandlers *h, void *unused1, void *unused2,
                                         void *unused3, void *unused4, const XUChar *name,
                                         uint32_t nameBytes, XUBoolean empty, void *unused5,
                                         void *unused6, uint32_t attrCount,
                                         XmlAttribute **attrs);

/* Eleven slots; the caller's own fields follow the record. */
struct XmlEventHandlers {
    void *slot0;
    XmlTextEvent characterData;         /* 1 */
    void *slot2;
    XmlPlainEvent endDocument;          /* 3 */
    XmlTextEvent startDocument;         /* 4 */
    XmlPlainEvent endElement;           /* 5 */
    XmlStartElementEvent startElement;  /* 6 */
    void *slot7, *slot8, *slot9, *slot10;
};
XU_STATIC_ASSERT(sizeof(XmlEventHandlers) == 88, "eleven slots");

typedef struct XmlParserConfig {
    uint32_t encodingA;
    uint32_t encodingB;
    uint32_t handlerEncoding; /* 25 */
    const XUChar *text;       /* "/" */
    uint32_t word1;           /* 1 */
    uint32_t word2;           /* 0x20000000 */
    void *reserved1;
    void *reserved2;
    XmlEventHandlers *handlers;
    void *reserved3;
} XmlParserConfig;

typedef struct XmlParser XmlParser;

typedef struct XUExmlExt {
    XUExtBase base;
    XmlParser *(*xmlCreateParser)(struct XUExmlExt *ext, const XmlParserConfig *config,
                                  void *reserved, const char *name);
    XUStatus (*xmlParse)(XmlParser *parser, const void *input, size_t length, int final);
    uint64_t (*xmlErrorLine)(XmlParser *parser);
    uint64_t (*xmlErrorColumn)(XmlParser *parser);
    void (*xmlDestroyParser)(XmlParser *parser);
} XUExmlExt;
XU_STATIC_ASSERT(offsetof(XUExmlExt, xmlCreateParser) == 80, "slots follow the pool");

static inline XmlParser *xmlCreateParser(XUExtensionh ext, const XmlParserConfig *config,
                                         void *reserved, const char *name)
{
    return ((XUExmlExt *)ext)->xmlCreateParser((XUExmlExt *)ext, config, reserved, name);
}
static inline XUStatus xmlParse(XUExtensionh ext, XmlParser *parser, const void *input,
                                size_t length, int final)
{
    return ((XUExmlExt *)ext)->xmlParse(parser, input, length, final);
}
static inline uint64_t xmlErrorLine(XUExtensionh ext, XmlParser *parser)
{
    return ((XUExmlExt *)ext)->xmlErrorLine(parser);
}
static inline uint64_t xmlErrorColumn(XUExtensionh ext, XmlParser *parser)
{
    return ((XUExmlExt *)ext)->xmlErrorColumn(parser);
}
static inline void xmlDestroyParser(XUExtensionh ext, XmlParser *parser)
{
    ((XUExmlExt *)ext)->xmlDestroyParser(parser);
}

#ifdef __cplusplus
}
#endif

#endif /* XUEXML_H */
