/*
 * fuzz_xmldoc - arbitrary bytes read as an XML document through the engine.
 *
 * The first byte picks the form: a String of the UTF-8 rest read with
 * XMLDocument's String reader, or the rest as bytes through XMLParser's
 * Data form. A read either gives a document whose tree is walked (every
 * child an element or a text node, every element with a name) or fails with
 * a status; entity bombs are refused before they expand. The context runs
 * in a capped pool of the harness that must hold no block afterwards.
 */
#include <cstdint>
#include <cstdlib>

#include "fuzz_engine.h"

namespace {

using fuzzengine::check;

XUScriptLanguagePackage *langOf(XUScriptContext *context)
{
    return reinterpret_cast<XUScriptLanguagePackage *>(
        context->scriptEngine.defaultPackageDefinition);
}

void walk(XUScriptContext *context, XUScriptObject *node, int depth)
{
    XUScriptLanguagePackage *lang = langOf(context);
    check(depth < 100000);
    if (lang->xmlIsTextNode(node)) {
        check(lang->xmlTextNodeText(context, node) != nullptr);
        check(!lang->xmlNodeHasChildren(context, node));
        return;
    }
    check(lang->xmlIsElementNode(node));
    check(lang->xmlElementName(context, node) != nullptr);
    check(lang->xmlElementAttributes(context, node) != nullptr);
    cVal count{};
    check(context->scriptEngine.findAndCall(context, u"childCount", u"()u", nullptr, node,
                                            nullptr, 0, &count) == XU_OK);
    for (XUScriptUnsigned i = 0; i < count.uintValue; ++i) {
        cVal index{}, child{};
        index.uintValue = i;
        check(context->scriptEngine.findAndCall(context, u"childAtIndex",
                                                u"(u)lxuscript.lang.XMLDocumentNode;", nullptr,
                                                node, &index, 1, &child) == XU_OK);
        walk(context, child.objectValue, depth + 1);
    }
}

void runOnce(XUScriptContext *context, const uint8_t *data, size_t size)
{
    XUScriptLanguagePackage *lang = langOf(context);
    if (size == 0)
        return;
    bool asData = (data[0] & 1) != 0;
    ++data;
    --size;
    XUStatus status = XU_OK;
    XUScriptObject *list = lang->newAutorelease(context, &status);
    check(list != nullptr);
    if (asData) {
        XUScriptObject *bytes = lang->dataWithBytes(context, const_cast<uint8_t *>(data), size,
                                                    TRUE, &status);
        if (bytes != nullptr) {
            XUScriptObject *parser = lang->newObject(
                context, lang->package.classes[XUSC_CLASS_XMLPARSER], nullptr, 0, u"()v", TRUE,
                &status);
            check(parser != nullptr);
            cVal arg{}, result{};
            arg.objectValue = bytes;
            check(context->scriptEngine.findAndCall(context, u"parse", u"(lxuscript.lang.Data;)b",
                                                    nullptr, parser, &arg, 1, &result) == XU_OK);
            lang->releaseObject(context, bytes);
        }
    } else {
        XUString *text = nullptr;
        status = context->xustring->stringCreateEncoded(
            static_cast<XUExtensionh>(context->xustring), &text, context->pool, data, size,
            NLSCEI_UTF8);
        if (status == XU_OK && text != nullptr) {
            XUScriptObject *string = lang->createString(context, text, &status);
            text->extHandle->stringDestroy(text);
            if (string != nullptr) {
                cVal arg{}, result{};
                arg.objectValue = string;
                status = context->scriptEngine.findAndCall(
                    context, u"read", u"(lxuscript.lang.String;)lxuscript.lang.XMLDocument;",
                    u"xuscript.lang.XMLDocument", nullptr, &arg, 1, &result);
                if (status == XU_OK) {
                    auto *nodes = *reinterpret_cast<XUScriptObjectArray **>(
                        reinterpret_cast<char *>(result.objectValue) + sizeof(XUScriptObject));
                    for (XUScriptUnsigned i = 0; i < nodes->count; ++i)
                        walk(context, static_cast<XUScriptObject **>(nodes->theArray)[i], 0);
                }
                lang->releaseObject(context, string);
            }
        }
    }
    lang->releaseObject(context, list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzengine::runInContext("fuzz xmldoc pool",
                             [&](XUScriptContext *context) { runOnce(context, data, size); });
    return 0;
}
