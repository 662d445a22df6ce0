/*
 * xml_nodes.h - instance layouts of the XML document and node classes and
 * the routines XMLParser shares with the document reader.
 *
 * C++ only, for the files of this folder and their tests.
 */
#ifndef XUSC_XML_NODES_H
#define XUSC_XML_NODES_H

#include "engine.h"
#include "xuexml.h"

typedef struct XUScriptXMLDocument {
    XUScriptObject object;
    XUScriptObjectArray *nodes; /* top-level nodes */
} XUScriptXMLDocument;

typedef struct XUScriptXMLDocumentNode {
    XUScriptObject object;
    XUScriptObjectArray *children;
} XUScriptXMLDocumentNode;

typedef struct XUScriptXMLElementNode {
    XUScriptXMLDocumentNode node;
    XUScriptObject *name;       /* String */
    XUScriptObject *attributes; /* Dictionary: name -> value String */
} XUScriptXMLElementNode;

typedef struct XUScriptXMLTextNode {
    XUScriptXMLDocumentNode node;
    XUString *text; /* owned kernel string */
} XUScriptXMLTextNode;

/* Configuration of a tokenizer run over input of the encoding (0 File with
 * the caller's encoding, 25 XUChar text, 20 UTF-8). */
XmlParserConfig xmlConfigFor(uint32_t encodingA, uint32_t encodingB, XmlEventHandlers *handlers);

/* The XML extension the engine loaded, or NULL. */
XUExtensionh xmlExtensionOf(XUScriptContext *context);

/* Reads the File through the tokenizer in chunks of readSize bytes (0: the
 * File's length) into the handlers; line and column get the tokenizer's
 * place of a failure, else 0. */
XUStatus xmlParseFile(XUScriptContext *context, XUScriptObject *file, uint32_t encoding,
                      XmlEventHandlers *handlers, XUScriptUnsigned readSize,
                      XUScriptUnsigned *line, XUScriptUnsigned *column);

/* One whole text through a new tokenizer: XUChar text (units) or UTF-8
 * bytes. */
XUStatus xmlParseWhole(XUScriptContext *context, uint32_t encoding, const void *input,
                       size_t length, XmlEventHandlers *handlers, XUScriptUnsigned *line,
                       XUScriptUnsigned *column);

/* Runtime slots of the language package. */
XUScriptObject *xmlDocumentNodes(XUScriptContext *context, XUScriptObject *document,
                                 XUStatus *status);
XUBoolean xmlNodeHasChildren(XUScriptContext *context, XUScriptObject *node);
XUScriptObject *xmlNodeChildren(XUScriptContext *context, XUScriptObject *node, XUStatus *status);
XUScriptObject *xmlElementAttribute(XUScriptContext *context, XUScriptObject *element,
                                    const XUChar *name, XUStrSize length);
XUScriptObject *xmlElementAttributes(XUScriptContext *context, XUScriptObject *element);
XUScriptObject *xmlElementName(XUScriptContext *context, XUScriptObject *element);
XUString *xmlTextNodeText(XUScriptContext *context, XUScriptObject *node);
XUString *xmlElementText(XUScriptContext *context, XUScriptObject *element);
XUBoolean xmlIsElementNode(XUScriptObject *object);
XUBoolean xmlIsTextNode(XUScriptObject *object);

#endif /* XUSC_XML_NODES_H */
