/*
 * xml_parser.cc - XMLParser: the tokenizer's events handed to a script
 * object's startDocument, endDocument, startElement, endElement and
 * charData methods (a subclass overrides the ones it wants), over a File, a
 * String or a Data object.
 *
 * What the script methods autorelease during one event goes with a list of
 * that event, so a long document does not pile objects up.
 */
#include "xml_nodes.h"
#include "../lang/lang_util.h"

#include <cstdint>
#include <string>

namespace {

using namespace xusclang;

// Instance layout of a parser object. The XUScriptObject header has to stay first, since asParser
// simply casts the object pointer to this type. The three numbers are written by parseAny and read
// back by parserResult, so they describe the latest run until another one replaces them.
typedef struct XUScriptXMLParser {
    XUScriptObject object;
    XUScriptUnsigned parseResult;
    XUScriptUnsigned errorLine;
    XUScriptUnsigned errorColumn;
} XUScriptXMLParser;

XUScriptXMLParser *asParser(XUScriptObject *o) { return reinterpret_cast<XUScriptXMLParser *>(o); }

// The values index both kEventRows and XmlParserEvents::rows, so a new event needs its row at the
// same position in the table. kEventCount stays last because it sizes both arrays.
enum Event { kStartDocument, kEndDocument, kStartElement, kEndElement, kCharData, kEventCount };

struct EventRow {
    const XUChar *name;
    const XUChar *signature;
};
// Name and signature under which findRows looks each method up. They must match the event rows in
// gMethods character for character, otherwise the lookup fails before any input is read.
constexpr EventRow kEventRows[kEventCount] = {
    {u"startDocument", u"(lxuscript.lang.String;)v"},
    {u"endDocument", u"()v"},
    {u"startElement", u"(lxuscript.lang.String;lxuscript.lang.Dictionary;b)b"},
    {u"endElement", u"()v"},
    {u"charData", u"(lxuscript.lang.String;)v"},
};

// State of one parse, kept on parseAny's stack for the length of that call. The tokenizer gets
// only the address of handlers and passes it to each callback, and eventsOf casts it back to the
// whole struct; that works only while handlers is the first member.
struct XmlParserEvents {
    XmlEventHandlers handlers;
    XUScriptContext *context;
    XUScriptObject *parser;
    XUScriptFunction *rows[kEventCount];
    XUScriptUnsigned readSize;
};

XmlParserEvents *eventsOf(XmlEventHandlers *h) { return reinterpret_cast<XmlParserEvents *>(h); }

// What the script method returns lands in a local and is dropped, so the boolean of startElement
// has no effect here. Only the call's status goes back to the tokenizer.
XUStatus invoke(XmlParserEvents *e, Event which, cVal *args, int numargs)
{
    cVal result{};
    return e->context->scriptEngine.invokeMethod(e->rows[which], e->context, e->parser, args,
                                                 numargs, &result);
}

/* The call with a list of its own for what the method autoreleases. */
XUStatus invokeWithList(XmlParserEvents *e, Event which, cVal *args, int numargs)
{
    XUScriptLanguagePackage *lang = languageOf(e->context);
    XUStatus status = XU_OK;
    XUScriptObject *list = lang->newAutorelease(e->context, &status);
    if (list == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    status = invoke(e, which, args, numargs);
    // Released whether or not the call succeeded, so a failing method leaves no list behind. The
    // argument objects are not tied to this list; the callbacks hold and release those themselves.
    lang->releaseObject(e->context, list);
    return status;
}

XUStatus onCharacterData(XmlEventHandlers *h, const XUChar *text, uint32_t bytes)
{
    XmlParserEvents *e = eventsOf(h);
    XUScriptLanguagePackage *lang = languageOf(e->context);
    XUStatus status = XU_OK;
    // The tokenizer counts bytes while the string constructor wants 16-bit units: 10 bytes make a
    // string of 5 units.
    XUScriptObject *string = lang->stringFromText(e->context, text, bytes / 2, &status);
    if (string == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    cVal arg{};
    arg.objectValue = string;
    status = invokeWithList(e, kCharData, &arg, 1);
    lang->releaseObject(e->context, string);
    return status;
}

XUStatus onStartDocument(XmlEventHandlers *h, const XUChar *text, uint32_t bytes)
{
    XmlParserEvents *e = eventsOf(h);
    XUScriptLanguagePackage *lang = languageOf(e->context);
    XUStatus status = XU_OK;
    XUScriptObject *string = lang->stringFromText(e->context, text, bytes / 2, &status);
    if (string == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    cVal arg{};
    arg.objectValue = string;
    // Goes through invoke without a list, as endDocument does, so whatever these two methods
    // autorelease stays with the list already in force around the parse instead of ending with the
    // event.
    status = invoke(e, kStartDocument, &arg, 1);
    lang->releaseObject(e->context, string);
    return status;
}

XUStatus onEndDocument(XmlEventHandlers *h) { return invoke(eventsOf(h), kEndDocument, nullptr, 0); }

XUStatus onEndElement(XmlEventHandlers *h)
{
    return invokeWithList(eventsOf(h), kEndElement, nullptr, 0);
}

// Builds the name String and a Dictionary of attribute values, then calls the script method with
// both and the empty-element flag. The unnamed parameters are not used. From the creation of the
// name onwards every path runs to the releases at the end, so a failure is carried in status
// rather than returned at once.
XUStatus onStartElement(XmlEventHandlers *h, void *, void *, void *, void *, const XUChar *name,
                        uint32_t nameBytes, XUBoolean empty, void *, void *, uint32_t count,
                        XmlAttribute **attrs)
{
    XmlParserEvents *e = eventsOf(h);
    XUScriptContext *context = e->context;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus status = XU_OK;
    XUScriptObject *nameString = lang->stringFromText(context, name, nameBytes / 2, &status);
    if (nameString == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // The attribute count goes to the Dictionary's (u)v constructor; an element without attributes
    // still gets a Dictionary, an empty one, not null.
    cVal capacity{};
    capacity.uintValue = count;
    XUScriptObject *attributes = lang->newObject(context, langClass(context, XUSC_CLASS_DICTIONARY),
                                                 &capacity, 1, u"(u)v", FALSE, &status);
    for (uint32_t i = 0; i < count && attributes != nullptr && status == XU_OK; ++i) {
        XUScriptObject *value =
            lang->stringFromText(context, attrs[i]->value, attrs[i]->valueBytes / 2, &status);
        if (value == nullptr)
            break;
        status = lang->dictionarySetObject(context, attributes, attrs[i]->name,
                                           attrs[i]->nameBytes / 2, value);
        // The local reference goes as soon as the entry is stored or refused; from then on the
        // value lives by the dictionary's reference.
        lang->releaseObject(context, value);
    }
    // A null object with a good status still has to count as a failure, or the script method would
    // receive a null Dictionary.
    if (status == XU_OK && attributes == nullptr)
        status = XU_NOMEM;
    if (status == XU_OK) {
        cVal args[3]{};
        args[0].objectValue = nameString;
        args[1].objectValue = attributes;
        args[2].boolValue = empty;
        status = invokeWithList(e, kStartElement, args, 3);
    }
    if (attributes != nullptr)
        lang->releaseObject(context, attributes);
    lang->releaseObject(context, nameString);
    return status;
}

/* Finds the five event rows on the object: a subclass's override first. */
XUStatus findRows(XUScriptContext *context, XUScriptObject *self, XmlParserEvents *e)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStringHandle xs = context->xustring;
    // Resolving the rows once per parse spares a lookup by name for each event. A subclass that
    // overrides nothing still passes, because XMLParser itself supplies a do-nothing method for
    // all five events.
    for (int i = 0; i < kEventCount; ++i) {
        XUString name{}, signature{};
        xs->stringInitStatic(static_cast<XUExtensionh>(xs), &name, context->pool,
                             kEventRows[i].name,
                             static_cast<XUStrSize>(std::char_traits<char16_t>::length(kEventRows[i].name)));
        xs->stringInitStatic(static_cast<XUExtensionh>(xs), &signature, context->pool,
                             kEventRows[i].signature,
                             static_cast<XUStrSize>(
                                 std::char_traits<char16_t>::length(kEventRows[i].signature)));
        e->rows[i] = lang->findMethod(self, nullptr, &name, &signature);
        // Both strings are destroyed before the result is tested, so the early return needs no
        // cleanup.
        xs->stringDestroy(&name);
        xs->stringDestroy(&signature);
        if (e->rows[i] == nullptr)
            return SCRIPT_CALL_UNKNOWNMETHOD;
    }
    return XU_OK;
}

// Widens a status with its sign, so that a failure code reads as the same negative number in the
// wider field. With a 64-bit XUScriptUnsigned, 0x80000001 becomes 0xFFFFFFFF80000001, while 0
// stays 0.
XUScriptUnsigned extended(XUStatus status)
{
    return static_cast<XUScriptUnsigned>(static_cast<int64_t>(static_cast<int32_t>(status)));
}

enum class Input { File, String, Data };

// Common body of the parse methods. Failures reach the script in two ways: bad arguments or a
// missing event method come back as the call's status, whereas a failed parse returns XU_OK with a
// false result and leaves the details in the parser's fields.
XUStatus parseAny(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                  cVal *result, Input input)
{
    if (args == nullptr || numargs < 1 || args[0].objectValue == nullptr)
        return XU_ARGERROR;
    XmlParserEvents e{};
    e.handlers.characterData = onCharacterData;
    e.handlers.endDocument = onEndDocument;
    e.handlers.startDocument = onStartDocument;
    e.handlers.endElement = onEndElement;
    e.handlers.startElement = onStartElement;
    e.context = context;
    e.parser = self;
    // Done before the input is touched; on failure the fields of the previous run stay as they
    // were.
    XUStatus status = findRows(context, self, &e);
    if (status != XU_OK)
        return status;
    XUScriptXMLParser *p = asParser(self);
    XUScriptObject *argument = args[0].objectValue;
    switch (input) {
    case Input::File: {
        if (numargs < 2)
            return XU_ARGERROR;
        // A missing or zero size becomes 2048. The zero must be replaced because xmlParseFile
        // takes 0 as the whole length of the file; parse(file, encoding, 0) therefore reads in
        // 2048-byte chunks.
        e.readSize = numargs >= 3 ? args[2].uintValue : 2048;
        if (e.readSize == 0)
            e.readSize = 2048;
        status = xmlParseFile(context, argument, static_cast<uint32_t>(args[1].uintValue),
                              &e.handlers, e.readSize, &p->errorLine, &p->errorColumn);
        break;
    }
    case Input::String: {
        XUString *text = textOf(argument);
        // The length here counts XUChar units, in contrast to the Data case below, which passes
        // UTF-8 bytes.
        status = xmlParseWhole(context, XUEXML_ENC_XUCHAR, text->stg,
                               static_cast<size_t>(text->len), &e.handlers, &p->errorLine,
                               &p->errorColumn);
        break;
    }
    case Input::Data: {
        auto *data = reinterpret_cast<XUScriptData *>(argument);
        status = xmlParseWhole(context, XUEXML_ENC_UTF8, data->data,
                               static_cast<size_t>(data->length), &e.handlers, &p->errorLine,
                               &p->errorColumn);
        break;
    }
    }
    p->parseResult = extended(status);
    setBoolean(result, status == XU_OK);
    return XU_OK;
}

XUStatus parseFile(XUScriptContext *c, XUScriptObject *s, cVal *a, int n, cVal *r)
{
    return parseAny(c, s, a, n, r, Input::File);
}
XUStatus parseString(XUScriptContext *c, XUScriptObject *s, cVal *a, int n, cVal *r)
{
    return parseAny(c, s, a, n, r, Input::String);
}
XUStatus parseData(XUScriptContext *c, XUScriptObject *s, cVal *a, int n, cVal *r)
{
    return parseAny(c, s, a, n, r, Input::Data);
}

// Default bodies for the events, present so that findRows finds a row for methods a subclass
// leaves out.
XUStatus nothing(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *) { return XU_OK; }
XUStatus nothingTrue(XUScriptContext *, XUScriptObject *, cVal *, int, cVal *result)
{
    setBoolean(result, true);
    return XU_OK;
}

// Copies the three fields into a new Dictionary under their own names, each boxed as an unsigned
// number.
XUStatus parserResult(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus status = XU_OK;
    XUScriptObject *dictionary = lang->newDictionary(context, &status);
    if (dictionary == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // Handing the dictionary to the autorelease list right away lets the error returns in the loop
    // leave without releasing it.
    lang->autorelObject(context, dictionary);
    XUScriptXMLParser *p = asParser(self);
    const struct {
        const XUChar *key;
        XUScriptUnsigned value;
    } fields[] = {{u"parseResult", p->parseResult},
                  {u"errorLine", p->errorLine},
                  {u"errorColumn", p->errorColumn}};
    for (const auto &f : fields) {
        cVal v{};
        v.uintValue = f.value;
        XUScriptObject *number = lang->newValueObject(context, C_UINTEGER, v, TRUE, &status);
        if (number == nullptr)
            return status != XU_OK ? status : XU_NOMEM;
        status = lang->dictionarySetObject(context, dictionary, f.key, -1, number);
        if (status != XU_OK)
            return status;
    }
    if (result != nullptr)
        result->objectValue = dictionary;
    return XU_OK;
}

// Both File overloads share parseFile, and parseAny tells them apart by the argument count. The
// order of the event rows is free, since they are found by name and signature.
XUScriptFunction gMethods[] = {
    {u"parse", u"(lxuscript.lang.File;u)b", parseFile},
    {u"parse", u"(lxuscript.lang.File;uu)b", parseFile},
    {u"parse", u"(lxuscript.lang.String;)b", parseString},
    {u"parse", u"(lxuscript.lang.Data;)b", parseData},
    {u"startElement", u"(lxuscript.lang.String;lxuscript.lang.Dictionary;b)b", nothingTrue},
    {u"endElement", u"()v", nothing},
    {u"charData", u"(lxuscript.lang.String;)v", nothing},
    {u"startDocument", u"(lxuscript.lang.String;)v", nothing},
    {u"endDocument", u"()v", nothing},
    {u"result", u"()lxuscript.lang.Dictionary;", parserResult},
};

// Describes the fields of XUScriptXMLParser after the object header, in the same order; a change
// to the struct has to be repeated here. The null row ends the list.
XUScriptClassNativeMember gMembers[] = {
    {u"XUScriptUnsigned", u"parseResult", C_UINTEGER, nullptr},
    {u"XUScriptUnsigned", u"errorLine", C_UINTEGER, nullptr},
    {u"XUScriptUnsigned", u"errorColumn", C_UINTEGER, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass xmlParserClass = {u"XMLParser", nullptr, nullptr, 0,
                                gMethods, XUSC_ROW_COUNT(gMethods),
                                nullptr, 0, nullptr, 0,
                                static_cast<int32_t>(sizeof(XUScriptXMLParser)),
                                u"XUScriptXMLParser", gMembers};
