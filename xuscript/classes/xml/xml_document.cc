/*
 * xml_document.cc - XMLDocument, XMLDocumentNode, XMLElementNode and
 * XMLTextNode: a tree read from XML text, built from the tokenizer's
 * events, and the runtime slots that reach the nodes from generated code.
 *
 * References only go downward: a document holds its nodes array, a node its
 * children array, the arrays hold the nodes.
 */
#include "xml_nodes.h"
#include "../lang/lang_util.h"
#include "objects.h"

#include <cstdint>

// Parses XML text or files into a tree of reference-counted script objects, and lets scripts and
// generated code walk that tree. A read goes through buildDocument, which creates the document and
// passes three event callbacks to the parser; these hang new nodes under the innermost open
// element or, outside one, in the document itself. The callbacks share one builder record, whose
// stack and current node must change together for later events to find the right parent. Once
// built, the tree is reached by the method rows, which get unpacked arguments in cells, and by the
// slots at the end, which check the object's class themselves.
extern XUScriptClass xmlDocumentClass;
extern XUScriptClass xmlDocumentNodeClass;
extern XUScriptClass xmlElementNodeClass;
extern XUScriptClass xmlTextNodeClass;

namespace {

using namespace xusclang;

// Compared with the size of the builder's stack, which leaves out the current node, so the deepest
// accepted nesting is slightly more than this number. collectElements recurses once per level and
// relies on this bound too.
constexpr XUScriptUnsigned kMaxDepth = 2048;
// Return type of the rows that go through itemsOf. Despite the constant's name it describes an
// enumeration, while the rows that build a fresh list declare ObjectArray.
constexpr XUChar kObjectArraySig[] = u"()lxuscript.lang.ObjectEnumeration;";

// These casts check nothing, so the caller must know the class already. asNode is also applied to
// elements and text nodes, which works as long as their structures begin with the same fields as
// XUScriptXMLDocumentNode.
XUScriptXMLDocumentNode *asNode(XUScriptObject *o) { return reinterpret_cast<XUScriptXMLDocumentNode *>(o); }
XUScriptXMLElementNode *asElement(XUScriptObject *o) { return reinterpret_cast<XUScriptXMLElementNode *>(o); }
XUScriptXMLTextNode *asText(XUScriptObject *o) { return reinterpret_cast<XUScriptXMLTextNode *>(o); }
XUScriptXMLDocument *asDocument(XUScriptObject *o) { return reinterpret_cast<XUScriptXMLDocument *>(o); }
XUScriptObject *asObject(XUScriptObjectArray *a) { return reinterpret_cast<XUScriptObject *>(a); }

bool isElement(XUScriptObject *o) { return o != nullptr && instanceOf(o, &xmlElementNodeClass) != FALSE; }
bool isTextNode(XUScriptObject *o) { return o != nullptr && instanceOf(o, &xmlTextNodeClass) != FALSE; }
// True for elements and text nodes as well, because both class records name xmlDocumentNodeClass
// as their superclass.
bool isNode(XUScriptObject *o) { return o != nullptr && instanceOf(o, &xmlDocumentNodeClass) != FALSE; }

// Does no range check and adds no reference: the caller must keep i below the count, and must
// retain the item if it is to outlive its place in the array.
XUScriptObject *childAt(XUScriptObjectArray *a, XUScriptUnsigned i)
{
    return static_cast<XUScriptObject **>(a->theArray)[i];
}
// A missing array counts as empty, so loops bounded by this need no null test of their own.
XUScriptUnsigned countOf(XUScriptObjectArray *a) { return a == nullptr ? 0 : a->count; }

// The result cell may be absent. No reference is added here, so the object must be kept alive by
// something else, such as the autorelease list or the tree.
void giveObject(cVal *result, XUScriptObject *o)
{
    if (result != nullptr)
        result->objectValue = o;
}

/* A new ObjectArray, autoreleased. */
XUScriptObjectArray *newResultArray(XUScriptContext *context, XUScriptUnsigned capacity,
                                    XUStatus *status)
{
    // The array goes on the autorelease list before it is filled, so callers can return early on
    // an error without releasing it.
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptObject *a = lang->newObjArray(context, capacity, status);
    if (a == nullptr) {
        // A NULL without an error status becomes XU_NOMEM, so that a caller returning the status
        // cannot report success with no array.
        if (*status == XU_OK)
            *status = XU_NOMEM;
        return nullptr;
    }
    lang->autorelObject(context, a);
    return reinterpret_cast<XUScriptObjectArray *>(a);
}

// The first argument must already be known to be an element. An element without a name matches
// nothing, not even another missing name.
bool nameEquals(XUScriptObject *element, XUScriptObject *name)
{
    XUScriptObject *own = asElement(element)->name;
    if (own == nullptr || name == nullptr)
        return false;
    XUString *a = textOf(own), *b = textOf(name);
    return a->extHandle->stringEqual(a, b) != FALSE;
}

/* The ObjectEnumeration of an array's items. */
XUScriptObject *itemsOf(XUScriptContext *context, XUScriptObjectArray *array, XUStatus *status)
{
    if (array == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    // The enumeration comes from the array's own "items" method, looked up by name and signature
    // through the engine. The result is read only when the call succeeded.
    cVal result{};
    *status = context->scriptEngine.findAndCall(context, u"items", u"()lxuscript.lang.Enumeration;",
                                                nullptr, asObject(array), nullptr, 0, &result);
    return *status == XU_OK ? result.objectValue : nullptr;
}

/* ------------------------------------------------------------- rows */

XUStatus documentCreate(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *)
{
    XUStatus status = XU_OK;
    XUScriptObject *a = languageOf(context)->newObjArray(context, 0, &status);
    if (a == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // The creation reference moves into the field, so there is no release here; the destructor row
    // of the class gives it up.
    asDocument(self)->nodes = reinterpret_cast<XUScriptObjectArray *>(a);
    return XU_OK;
}

// Gives the node an empty children array rather than NULL. The builder adds to this array without
// testing it, so this has to have run before a node can become a parent.
XUStatus nodeCreate(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *)
{
    XUStatus status = XU_OK;
    XUScriptObject *a = languageOf(context)->newObjArray(context, 0, &status);
    if (a == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    asNode(self)->children = reinterpret_cast<XUScriptObjectArray *>(a);
    return XU_OK;
}

XUStatus documentNodes(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUStatus status = XU_OK;
    XUScriptObject *e = itemsOf(context, asDocument(self)->nodes, &status);
    giveObject(result, e);
    return status;
}

// Walks depth first and adds a match before looking below it, so results come in document order
// and matches inside matches are found too. Searching for "a" in <a><b/><a/></a> gives the outer
// a, then the inner one. The shared status stops the loops at every level after the first failure.
void collectElements(XUScriptObjectArray *nodes, XUScriptObject *name, XUScriptContext *context,
                     XUScriptObjectArray *out, XUStatus *status)
{
    if (nodes == nullptr || *status != XU_OK)
        return;
    for (XUScriptUnsigned i = 0; i < nodes->count && *status == XU_OK; ++i) {
        XUScriptObject *node = childAt(nodes, i);
        if (!isElement(node))
            continue;
        // The descent below happens whether or not this element matched; after a failed add, the
        // status test at the top of the call ends it at once.
        if (nameEquals(node, name))
            *status = languageOf(context)->arrayAddObj(context, asObject(out), node);
        collectElements(asNode(node)->children, name, context, out, status);
    }
}

XUStatus documentElement(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                         cVal *result)
{
    if (args == nullptr || numargs < 1 || args[0].objectValue == nullptr)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObjectArray *out = newResultArray(context, 0, &status);
    if (out == nullptr)
        return status;
    collectElements(asDocument(self)->nodes, args[0].objectValue, context, out, &status);
    // A partly filled list is not handed out: on failure the result cell stays untouched and the
    // array is left to the autorelease list.
    if (status == XU_OK)
        giveObject(result, asObject(out));
    return status;
}

XUStatus nodeHasChildren(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    setBoolean(result, countOf(asNode(self)->children) > 0);
    return XU_OK;
}

XUStatus nodeChildren(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUStatus status = XU_OK;
    giveObject(result, itemsOf(context, asNode(self)->children, &status));
    return status;
}

// Unlike nodeHasChildren, which reads a missing array as no children, this reports it as
// XU_ARGERROR.
XUStatus nodeChildCount(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *result)
{
    if (asNode(self)->children == nullptr)
        return XU_ARGERROR;
    if (result != nullptr)
        result->uintValue = asNode(self)->children->count;
    return XU_OK;
}

XUStatus nodeChildAtIndex(XUScriptContext *, XUScriptObject *self, cVal *args, int numargs,
                          cVal *result)
{
    XUScriptObjectArray *children = asNode(self)->children;
    // The index is unsigned and must be below the count: with three children 0 to 2 are accepted,
    // and with none even 0 is refused. This is the range check that childAt leaves to its callers.
    if (args == nullptr || numargs < 1 || children == nullptr ||
        args[0].uintValue >= children->count)
        return XU_ARGERROR;
    giveObject(result, childAt(children, args[0].uintValue));
    return XU_OK;
}

// Direct children only, text nodes left out. The array is new, but it holds the tree's own nodes,
// not copies.
XUStatus nodeChildElements(XUScriptContext *context, XUScriptObject *self, cVal *, int,
                           cVal *result)
{
    XUStatus status = XU_OK;
    XUScriptObjectArray *out = newResultArray(context, 0, &status);
    if (out == nullptr)
        return status;
    XUScriptObjectArray *children = asNode(self)->children;
    for (XUScriptUnsigned i = 0; i < countOf(children) && status == XU_OK; ++i)
        if (isElement(childAt(children, i)))
            status = languageOf(context)->arrayAddObj(context, asObject(out), childAt(children, i));
    if (status == XU_OK)
        giveObject(result, asObject(out));
    return status;
}

XUStatus nodeNamedChildren(XUScriptContext *context, XUScriptObject *self, cVal *args,
                           int numargs, cVal *result)
{
    if (args == nullptr || numargs < 1 || args[0].objectValue == nullptr)
        return XU_ARGERROR;
    XUScriptObjectArray *children = asNode(self)->children;
    XUStatus status = XU_OK;
    // Room for all children is asked for at the start, since each child is added at most once.
    XUScriptObjectArray *out = newResultArray(context, countOf(children), &status);
    if (out == nullptr)
        return status;
    for (XUScriptUnsigned i = 0; i < countOf(children) && status == XU_OK; ++i) {
        XUScriptObject *child = childAt(children, i);
        // The element test must come first, because nameEquals reads the name field without
        // checking the class.
        if (isElement(child) && nameEquals(child, args[0].objectValue))
            status = languageOf(context)->arrayAddObj(context, asObject(out), child);
    }
    if (status == XU_OK)
        giveObject(result, asObject(out));
    return status;
}

// Gives up only the two fields that elements add. The children array belongs to the node class,
// whose own destructor row deals with it. Either field can still be NULL when onStartElement drops
// a half-built element.
XUStatus elementDestroy(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *)
{
    XUScriptXMLElementNode *e = asElement(self);
    XUScriptLanguagePackage *lang = languageOf(context);
    if (e->attributes != nullptr)
        lang->releaseObject(context, e->attributes);
    if (e->name != nullptr)
        lang->releaseObject(context, e->name);
    e->attributes = nullptr;
    e->name = nullptr;
    return XU_OK;
}

XUStatus elementAttributeValue(XUScriptContext *context, XUScriptObject *self, cVal *args,
                               int numargs, cVal *result)
{
    if (args == nullptr || numargs < 1 || args[0].objectValue == nullptr)
        return XU_ARGERROR;
    XUString *name = textOf(args[0].objectValue);
    // Starts as NULL because the lookup's return value is ignored: an attribute that is not there
    // gives a NULL result with XU_OK, not an error.
    XUScriptObject *value = nullptr;
    XUScriptObject *attributes = asElement(self)->attributes;
    if (attributes != nullptr)
        languageOf(context)->dictionaryGetObject(attributes, name->stg, name->len, &value);
    giveObject(result, value);
    return XU_OK;
}

XUStatus elementName(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUScriptObject *name = asElement(self)->name;
    if (name == nullptr)
        return XU_ARGERROR;
    XUString *t = textOf(name);
    // Passes on the text instead of the element's own String. Strings can be changed in place by
    // script methods, and a change to the shared one would alter what nameEquals compares.
    return stringResult(context, t->stg, static_cast<size_t>(t->len), result);
}

XUStatus textNodeText(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUString *t = asText(self)->text;
    if (t == nullptr)
        return stringResult(context, u"", 0, result);
    return stringResult(context, t->stg, static_cast<size_t>(t->len), result);
}

// The text is a kernel string and not a script object, so it is destroyed directly instead of
// being released through the language package.
XUStatus textNodeDestroy(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *)
{
    XUScriptXMLTextNode *t = asText(self);
    if (t->text != nullptr)
        t->text->extHandle->stringDestroy(t->text);
    t->text = nullptr;
    return XU_OK;
}

/* ------------------------------------------------------------ builder */

struct XmlDocumentBuilder {
    // Must stay the first member: the parser passes back a pointer to the handlers, and builderOf
    // casts that same address to the whole builder.
    XmlEventHandlers handlers;
    XUScriptContext *context;
    XUScriptObject *document;
    // Holds the open elements outside current, outermost first. While a text node is current, its
    // parent element is on top.
    XUScriptObjectArray *stack; /* enclosing open elements */
    // Holds a reference of its own, apart from the one in the tree. NULL means that parsing is at
    // the document's top level.
    XUScriptObject *current;    /* innermost open element or the text being filled */
};

XmlDocumentBuilder *builderOf(XmlEventHandlers *h) { return reinterpret_cast<XmlDocumentBuilder *>(h); }

/* Makes the top of the stack current (removed from it), or NULL. */
XUStatus popCurrent(XmlDocumentBuilder *b)
{
    XUScriptLanguagePackage *lang = languageOf(b->context);
    if (b->current != nullptr)
        lang->releaseObject(b->context, b->current);
    b->current = nullptr;
    XUScriptUnsigned n = countOf(b->stack);
    if (n == 0)
        return XU_OK;
    XUScriptObject *top = childAt(b->stack, n - 1);
    // The retain must come before the removal, because the array drops its reference to the item
    // it removes. Current then owns the new reference even if the removal fails, and buildDocument
    // releases it.
    lang->retainObject(top);
    b->current = top;
    return lang->arrayRemoveObj(b->context, asObject(b->stack), static_cast<uint32_t>(n - 1));
}

// A text node has no end event of its own, so the next start or end tag closes it. Popping makes
// the enclosing element current again, or NULL for text at the top level.
XUStatus closeText(XmlDocumentBuilder *b)
{
    if (b->current != nullptr && isTextNode(b->current))
        return popCurrent(b);
    return XU_OK;
}

// Call this only when current is not a text node, or the new node would end up below the text.
// onStartElement closes text first, and onCharacterData gets here only when no text is open.
XUScriptObjectArray *parentArray(XmlDocumentBuilder *b)
{
    return b->current != nullptr ? asNode(b->current)->children : asDocument(b->document)->nodes;
}

XUStatus onStartElement(XmlEventHandlers *h, void *, void *, void *, void *, const XUChar *name,
                        uint32_t nameBytes, XUBoolean empty, void *, void *, uint32_t count,
                        XmlAttribute **attrs)
{
    XmlDocumentBuilder *b = builderOf(h);
    /* Trees are walked and freed recursively: nesting deeper than any real
     * document is refused before it can exhaust the stack. */
    if (countOf(b->stack) >= kMaxDepth)
        return XU_NOTSUPPORTED;
    XUScriptContext *context = b->context;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus status = XU_OK;
    XUScriptObject *element =
        lang->newObject(context, &xmlElementNodeClass, nullptr, 0, u"()v", FALSE, &status);
    if (element == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    XUScriptXMLElementNode *e = asElement(element);
    cVal capacity{};
    // The attribute count is passed to the Dictionary constructor as its one unsigned argument.
    capacity.uintValue = count;
    e->attributes = lang->newObject(context, langClass(context, XUSC_CLASS_DICTIONARY), &capacity,
                                    1, u"(u)v", FALSE, &status);
    // The parser gives sizes in bytes and the String functions take units of two bytes, hence the
    // halving here and below: a name of 8 bytes has 4 units.
    if (e->attributes != nullptr)
        e->name = lang->stringFromText(context, name, nameBytes / 2, &status);
    for (uint32_t i = 0; i < count && e->name != nullptr && status == XU_OK; ++i) {
        XUScriptObject *value =
            lang->stringFromText(context, attrs[i]->value, attrs[i]->valueBytes / 2, &status);
        if (value == nullptr)
            break;
        status = lang->dictionarySetObject(context, e->attributes, attrs[i]->name,
                                           attrs[i]->nameBytes / 2, value);
        // The dictionary keeps its own reference, so the creation reference is dropped whether or
        // not the value was stored.
        lang->releaseObject(context, value);
    }
    if (status == XU_OK && (e->attributes == nullptr || e->name == nullptr))
        status = XU_NOMEM;
    // Open text is closed only after the element is complete, and before parentArray is asked. For
    // <a>x<b/></a> this makes a current again, so b becomes a sibling of the text.
    if (status == XU_OK)
        status = closeText(b);
    if (status == XU_OK)
        status = lang->arrayAddObj(context, asObject(parentArray(b)), element);
    // An empty element is attached but never made current. An end event for it would therefore pop
    // its parent, so the parser must not send one.
    if (status == XU_OK && !empty) {
        // The enclosing element goes on the stack before its reference in current is released. At
        // the top level there is none, and the stack stays empty.
        if (b->current != nullptr)
            status = lang->arrayAddObj(context, asObject(b->stack), b->current);
        if (status == XU_OK) {
            if (b->current != nullptr)
                lang->releaseObject(context, b->current); /* the stack holds it now */
            lang->retainObject(element);
            b->current = element;
        }
    }
    // Drops the creation reference on success and failure alike. An attached element lives on in
    // its parent's array, and an open one is also held by current.
    lang->releaseObject(context, element);
    return status;
}

// Two pops may be needed. For <a>x</a> the text is current with a on the stack: closeText brings a
// back, then popCurrent removes a and leaves current NULL.
XUStatus onEndElement(XmlEventHandlers *h)
{
    XmlDocumentBuilder *b = builderOf(h);
    XUStatus status = closeText(b);
    return status != XU_OK ? status : popCurrent(b);
}

XUStatus onCharacterData(XmlEventHandlers *h, const XUChar *text, uint32_t bytes)
{
    XmlDocumentBuilder *b = builderOf(h);
    XUScriptContext *context = b->context;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus status = XU_OK;
    // Text arriving in several pieces without a tag in between goes into one node: the first piece
    // creates it, and later ones skip to the append below.
    if (b->current == nullptr || !isTextNode(b->current)) {
        XUScriptObject *node =
            lang->newObject(context, &xmlTextNodeClass, nullptr, 0, u"()v", FALSE, &status);
        if (node == nullptr)
            return status != XU_OK ? status : XU_NOMEM;
        asText(node)->text = context->xustring->stringCreateSized(
            static_cast<XUExtensionh>(context->xustring), context->pool, u"", 0, 50);
        if (asText(node)->text == nullptr)
            status = XU_NOMEM;
        // The node is attached while current is still the enclosing element, since parentArray
        // depends on it. Only then does that element move to the stack.
        if (status == XU_OK)
            status = lang->arrayAddObj(context, asObject(parentArray(b)), node);
        if (status == XU_OK && b->current != nullptr) {
            status = lang->arrayAddObj(context, asObject(b->stack), b->current);
            if (status == XU_OK) {
                lang->releaseObject(context, b->current);
                b->current = nullptr;
            }
        }
        // Releases the creation reference. If the node was already attached, the tree still holds
        // it, and buildDocument drops the whole tree when the error comes back.
        if (status != XU_OK) {
            lang->releaseObject(context, node);
            return status;
        }
        b->current = node; /* the creation reference becomes the current one */
    }
    XUString *s = asText(b->current)->text;
    // The size is halved from bytes to units, and 25 is the number that the String class publishes
    // as NLScei_XUChar.
    return s->extHandle->stringConcatText(s, text, bytes / 2, 25);
}

/* Runs the reader for a new document; the document or NULL with status. */
template <typename Run>
XUScriptObject *buildDocument(XUScriptContext *context, XUStatus *status, Run run)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptObject *document =
        lang->newObject(context, &xmlDocumentClass, nullptr, 0, u"()v", FALSE, status);
    if (document == nullptr) {
        if (*status == XU_OK)
            *status = XU_NOMEM;
        return nullptr;
    }
    // Zeroing the record leaves the handlers not set below as NULL, and makes current start at the
    // top level.
    XmlDocumentBuilder b{};
    b.handlers.startElement = onStartElement;
    b.handlers.endElement = onEndElement;
    b.handlers.characterData = onCharacterData;
    b.context = context;
    b.document = document;
    XUScriptObject *stack = lang->newObjArray(context, 0, status);
    if (stack == nullptr) {
        if (*status == XU_OK)
            *status = XU_NOMEM;
        lang->releaseObject(context, document);
        return nullptr;
    }
    b.stack = reinterpret_cast<XUScriptObjectArray *>(stack);
    *status = run(&b.handlers);
    // A parse that stops midway leaves an element or text node current. Its reference is separate
    // from those of the stack and the tree, so it needs its own release.
    if (b.current != nullptr)
        lang->releaseObject(context, b.current);
    lang->releaseObject(context, stack);
    // Releasing the document also drops the part of the tree built so far, so callers get either a
    // complete document or NULL.
    if (*status != XU_OK) {
        lang->releaseObject(context, document);
        return nullptr;
    }
    return document;
}

XUStatus readString(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                    cVal *result)
{
    if (args == nullptr || numargs < 1 || args[0].objectValue == nullptr)
        return XU_ARGERROR;
    XUString *text = textOf(args[0].objectValue);
    XUStatus status = XU_OK;
    XUScriptObject *document = buildDocument(context, &status, [&](XmlEventHandlers *h) {
        // The error position has to be taken from the parser but is dropped here; readFileResult
        // is the variant that reports it.
        XUScriptUnsigned line, column;
        return xmlParseWhole(context, XUEXML_ENC_XUCHAR, text->stg,
                             static_cast<size_t>(text->len), h, &line, &column);
    });
    if (document == nullptr)
        return status;
    languageOf(context)->autorelObject(context, document);
    giveObject(result, document);
    return XU_OK;
}

// A failed parse becomes the status of the row itself and the result cell is not written, in
// contrast to readFileResult.
XUStatus readFile(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                  cVal *result)
{
    if (args == nullptr || numargs < 2 || args[0].objectValue == nullptr)
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObject *document = buildDocument(context, &status, [&](XmlEventHandlers *h) {
        XUScriptUnsigned line, column;
        return xmlParseFile(context, args[0].objectValue, static_cast<uint32_t>(args[1].uintValue),
                            h, 0, &line, &column);
    });
    if (document == nullptr)
        return status;
    languageOf(context)->autorelObject(context, document);
    giveObject(result, document);
    return XU_OK;
}

// The key is passed with length -1, so it must end with a zero unit.
XUStatus setNumber(XUScriptContext *context, XUScriptObject *dictionary, const XUChar *key,
                   XUScriptUnsigned value)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus status = XU_OK;
    cVal v{};
    v.uintValue = value;
    XUScriptObject *number = lang->newValueObject(context, C_UINTEGER, v, TRUE, &status);
    if (number == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    return lang->dictionarySetObject(context, dictionary, key, -1, number);
}

// Reports a parse failure as data, not as a failed call. On success the dictionary holds just
// "document"; otherwise it holds "result", "errorLine" and "errorColumn". The row itself fails
// only when the dictionary cannot be made or filled.
XUStatus readFileResult(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                        cVal *result)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus status = XU_OK;
    XUScriptObject *dictionary = lang->newDictionary(context, &status);
    if (dictionary == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    lang->autorelObject(context, dictionary);
    // These start at zero because they are stored even when the parser did not run, as with a
    // missing file argument; readStatus starts as XU_ARGERROR for the same case.
    XUScriptUnsigned line = 0, column = 0;
    XUStatus readStatus = XU_ARGERROR;
    XUScriptObject *document = nullptr;
    if (args != nullptr && numargs >= 2 && args[0].objectValue != nullptr)
        document = buildDocument(context, &readStatus, [&](XmlEventHandlers *h) {
            return xmlParseFile(context, args[0].objectValue,
                                static_cast<uint32_t>(args[1].uintValue), h, 0, &line, &column);
        });
    if (document != nullptr) {
        status = lang->dictionarySetObject(context, dictionary, u"document", -1, document);
        // The dictionary has its own reference by now, so the one from buildDocument is given up
        // instead of being autoreleased.
        lang->releaseObject(context, document);
    } else {
        /* the status as a 64-bit value: 0x803fc009 reads 0xffffffff803fc009 */
        auto extended = static_cast<XUScriptUnsigned>(static_cast<int64_t>(static_cast<int32_t>(readStatus)));
        status = setNumber(context, dictionary, u"result", extended);
        if (status == XU_OK)
            status = setNumber(context, dictionary, u"errorLine", line);
        if (status == XU_OK)
            status = setNumber(context, dictionary, u"errorColumn", column);
    }
    if (status != XU_OK)
        return status;
    giveObject(result, dictionary);
    return XU_OK;
}

XUScriptFunction gDocumentMethods[] = {
    {XUScriptDestructorName, u"()v", firstFieldRelease},
    {u"nodes", kObjectArraySig, documentNodes},
    {u"element", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;", documentElement},
};
// Two of the read rows take the same arguments and differ only in the return type, so the full
// signature, return type included, is what tells them apart.
XUScriptFunction gDocumentStatics[] = {
    {XUScriptConstructorName, u"()v", documentCreate},
    {u"read", u"(lxuscript.lang.File;u)lxuscript.lang.XMLDocument;", readFile},
    {u"read", u"(lxuscript.lang.File;u)lxuscript.lang.Dictionary;", readFileResult},
    {u"read", u"(lxuscript.lang.String;)lxuscript.lang.XMLDocument;", readString},
};
XUScriptClassNativeMember gDocumentMembers[] = {
    {u"XUScriptArray *", u"nodes", C_OBJECT, u"xuscript.lang.Array"},
    {nullptr, nullptr, 0, nullptr},
};

// The three childAtIndex rows share one body and differ in the declared return type, which spares
// scripts a cast.
XUScriptFunction gNodeMethods[] = {
    {XUScriptDestructorName, u"()v", firstFieldRelease},
    {u"hasChildren", u"()b", nodeHasChildren},
    {u"children", kObjectArraySig, nodeChildren},
    {u"childElements", u"()lxuscript.lang.ObjectArray;", nodeChildElements},
    {u"children", u"(lxuscript.lang.String;)lxuscript.lang.ObjectArray;", nodeNamedChildren},
    {u"childCount", u"()u", nodeChildCount},
    {u"childAtIndex", u"(u)lxuscript.lang.XMLDocumentNode;", nodeChildAtIndex},
    {u"childAtIndex", u"(u)lxuscript.lang.XMLElementNode;", nodeChildAtIndex},
    {u"childAtIndex", u"(u)lxuscript.lang.XMLTextNode;", nodeChildAtIndex},
};
XUScriptFunction gNodeStatics[] = {
    {XUScriptConstructorName, u"()v", nodeCreate},
};
XUScriptClassNativeMember gNodeMembers[] = {
    {u"XUScriptObjectArray *", u"children", C_OBJECT, u"xuscript.lang.ObjectArray"},
    {nullptr, nullptr, 0, nullptr},
};

XUScriptFunction gElementMethods[] = {
    {XUScriptDestructorName, u"()v", elementDestroy},
    {u"attributes", u"()lxuscript.lang.Dictionary;", thirdFieldGetter},
    {u"attributeValue", u"(lxuscript.lang.String;)lxuscript.lang.String;", elementAttributeValue},
    {u"name", u"()lxuscript.lang.String;", elementName},
};
XUScriptClassNativeMember gElementMembers[] = {
    {u"XUScriptObject *", u"name", C_OBJECT, u"xuscript.lang.Object"},
    {u"XUScriptObject *", u"attributes", C_OBJECT, u"xuscript.lang.Object"},
    {nullptr, nullptr, 0, nullptr},
};

XUScriptFunction gTextMethods[] = {
    {u"text", u"()lxuscript.lang.String;", textNodeText},
    {XUScriptDestructorName, u"()v", textNodeDestroy},
};
XUScriptClassNativeMember gTextMembers[] = {
    {u"XUString *", u"text", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// The order of the initializers follows the fields of XUScriptClass. Row counts are computed from
// the tables, so a new method row needs no change here, while the native member tables end with a
// null row instead.
XUScriptClass xmlDocumentClass = {u"XMLDocument", nullptr, nullptr, 0,
                                  gDocumentMethods, XUSC_ROW_COUNT(gDocumentMethods),
                                  gDocumentStatics, XUSC_ROW_COUNT(gDocumentStatics),
                                  nullptr, 0,
                                  static_cast<int32_t>(sizeof(XUScriptXMLDocument)),
                                  u"XUScriptXMLDocument", gDocumentMembers};
XUScriptClass xmlDocumentNodeClass = {u"XMLDocumentNode", nullptr, nullptr, 0,
                                      gNodeMethods, XUSC_ROW_COUNT(gNodeMethods),
                                      gNodeStatics, XUSC_ROW_COUNT(gNodeStatics),
                                      nullptr, 0,
                                      static_cast<int32_t>(sizeof(XUScriptXMLDocumentNode)),
                                      u"XUScriptXMLDocumentNode", gNodeMembers};
// Has no static rows and so no constructor of its own; the children array that the builder needs
// is made by nodeCreate of the superclass.
XUScriptClass xmlElementNodeClass = {u"XMLElementNode", &xmlDocumentNodeClass, nullptr, 0,
                                     gElementMethods, XUSC_ROW_COUNT(gElementMethods),
                                     nullptr, 0, nullptr, 0,
                                     static_cast<int32_t>(sizeof(XUScriptXMLElementNode)),
                                     u"XUScriptXMLElementNode", gElementMembers};
XUScriptClass xmlTextNodeClass = {u"XMLTextNode", &xmlDocumentNodeClass, nullptr, 0,
                                  gTextMethods, XUSC_ROW_COUNT(gTextMethods),
                                  nullptr, 0, nullptr, 0,
                                  static_cast<int32_t>(sizeof(XUScriptXMLTextNode)),
                                  u"XUScriptXMLTextNode", gTextMembers};

/* ------------------------------------------------------ runtime slots */

XUScriptObject *xmlDocumentNodes(XUScriptContext *context, XUScriptObject *document,
                                 XUStatus *status)
{
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    if (document == nullptr || instanceOf(document, &xmlDocumentClass) == FALSE) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    return itemsOf(context, asDocument(document)->nodes, status);
}

// NULL and objects that are not nodes give FALSE, not an error, as there is no status to report
// one.
XUBoolean xmlNodeHasChildren(XUScriptContext *, XUScriptObject *node)
{
    return isNode(node) && countOf(asNode(node)->children) > 0 ? TRUE : FALSE;
}

XUScriptObject *xmlNodeChildren(XUScriptContext *context, XUScriptObject *node, XUStatus *status)
{
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    if (!isNode(node)) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    return itemsOf(context, asNode(node)->children, status);
}

// NULL stands for a wrong object, a missing name and an absent attribute alike, so the caller
// cannot tell these apart. The length counts units, as in the dictionary call.
XUScriptObject *xmlElementAttribute(XUScriptContext *context, XUScriptObject *element,
                                    const XUChar *name, XUStrSize length)
{
    if (!isElement(element) || name == nullptr || asElement(element)->attributes == nullptr)
        return nullptr;
    XUScriptObject *value = nullptr;
    if (languageOf(context)->dictionaryGetObject(asElement(element)->attributes, name, length,
                                                 &value) == FALSE)
        return nullptr;
    return value;
}

// Returns the element's own dictionary with no reference added, so changes made through it show in
// the element.
XUScriptObject *xmlElementAttributes(XUScriptContext *, XUScriptObject *element)
{
    return isElement(element) ? asElement(element)->attributes : nullptr;
}

/* The node's second own field: an element's name String, a text node's
 * kernel string. */
static void *secondOwnField(XUScriptObject *node)
{
    // Elements return a script object and text nodes a kernel string, so the void pointer must be
    // cast back according to the node's class. Both callers check the class before they cast.
    if (isElement(node))
        return asElement(node)->name;
    if (isTextNode(node))
        return asText(node)->text;
    return nullptr;
}

XUScriptObject *xmlElementName(XUScriptContext *, XUScriptObject *element)
{
    return isElement(element) ? static_cast<XUScriptObject *>(secondOwnField(element)) : nullptr;
}

// The string still belongs to the node and is destroyed with it, so the caller must not free it or
// keep it longer than the node.
XUString *xmlTextNodeText(XUScriptContext *, XUScriptObject *node)
{
    return isTextNode(node) ? static_cast<XUString *>(secondOwnField(node)) : nullptr;
}

// Looks at the first child only and joins nothing: <a>x<b/>y</a> gives "x", while <a><b/>y</a>
// gives NULL because the first child is an element. The string belongs to the text node.
XUString *xmlElementText(XUScriptContext *, XUScriptObject *element)
{
    if (!isElement(element) || countOf(asNode(element)->children) == 0)
        return nullptr;
    XUScriptObject *first = childAt(asNode(element)->children, 0);
    return isTextNode(first) ? asText(first)->text : nullptr;
}

XUBoolean xmlIsElementNode(XUScriptObject *object) { return isElement(object) ? TRUE : FALSE; }
XUBoolean xmlIsTextNode(XUScriptObject *object) { return isTextNode(object) ? TRUE : FALSE; }
