/*
 * pending_classes.cc - static class records of the xuscript.lang classes
 * whose own class files come later: each has its name and superclass and no
 * rows yet, so the class list is complete and class names resolve.
 */
#include "engine.h"

namespace {

constexpr int32_t kObjectSize = static_cast<int32_t>(sizeof(XUScriptObject));
constexpr int32_t kArraySize = static_cast<int32_t>(sizeof(XUScriptObjectArray));

constexpr XUScriptClass placeholder(const XUChar *name, XUScriptClass *superClass = nullptr,
                                    int32_t instanceSize = kObjectSize,
                                    const XUChar *structureName = nullptr)
{
    return XUScriptClass{name,    superClass, nullptr,      0,
                         nullptr, 0,          nullptr,      0,
                         nullptr, 0,          instanceSize, structureName,
                         nullptr};
}

} // namespace

XUScriptClass arrayClass = placeholder(u"Array", nullptr, kArraySize, u"XUScriptArray");
XUScriptClass valueArrayClass =
    placeholder(u"ValueArray", &arrayClass, kArraySize, u"XUScriptValueArray");
XUScriptClass objectArrayClass =
    placeholder(u"ObjectArray", &arrayClass, kArraySize, u"XUScriptObjectArray");
XUScriptClass enumerationClass = placeholder(u"Enumeration");
XUScriptClass valueEnumerationClass = placeholder(u"ValueEnumeration", &enumerationClass);
XUScriptClass objectEnumerationClass = placeholder(u"ObjectEnumeration", &enumerationClass);
XUScriptClass mathClass = placeholder(u"Math");
XUScriptClass dictionaryClass = placeholder(u"Dictionary");
XUScriptClass textReaderClass = placeholder(u"TextReader");
XUScriptClass xmlDocumentClass = placeholder(u"XMLDocument");
XUScriptClass xmlDocumentNodeClass = placeholder(u"XMLDocumentNode");
XUScriptClass xmlElementNodeClass = placeholder(u"XMLElementNode", &xmlDocumentNodeClass);
XUScriptClass xmlTextNodeClass = placeholder(u"XMLTextNode", &xmlDocumentNodeClass);
XUScriptClass xmlParserClass = placeholder(u"XMLParser");
XUScriptClass fileManagerClass = placeholder(u"FileManager");
XUScriptClass directoryEntryClass = placeholder(u"DirectoryEntry");
XUScriptClass systemClass = placeholder(u"System");
XUScriptClass rangeClass =
    placeholder(u"Range", nullptr, static_cast<int32_t>(sizeof(XUScriptRange)), u"XUScriptRange");
XUScriptClass lockClass = placeholder(u"Lock");
XUScriptClass eventClass = placeholder(u"Event");
XUScriptClass processClass = placeholder(u"Process");
XUScriptClass dateClass =
    placeholder(u"Date", nullptr, static_cast<int32_t>(sizeof(XUScriptDate)), u"XUScriptDate");
XUScriptClass threadClass = placeholder(u"Thread");
XUScriptClass characterClass = placeholder(u"Character");
XUScriptClass archiveEntryClass = placeholder(u"ArchiveEntry");
/* ArchiveFile's one field, the path, follows the header. */
XUScriptClass archiveFileClass =
    placeholder(u"ArchiveFile", nullptr, static_cast<int32_t>(sizeof(XUScriptObject) + sizeof(void *)));
XUScriptClass socketClass = placeholder(u"Socket");
XUScriptClass uuidClass = placeholder(u"UUID");
XUScriptClass jsonReaderClass = placeholder(u"JSONReader");
XUScriptClass httpHeadersClass = placeholder(u"HTTPHeaders");
XUScriptClass htConnectionClass = placeholder(u"HTConnection");
XUScriptClass jsonParserClass = placeholder(u"JSONParser");
XUScriptClass collatorClass = placeholder(u"Collator");
XUScriptClass loggerClass = placeholder(u"Logger");
XUScriptClass posixFileClass = placeholder(u"PosixFile");
