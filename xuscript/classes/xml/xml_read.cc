/*
 * xml_read.cc - running the XML tokenizer over a File (chunk by chunk,
 * through the File's script methods) or over one whole text.
 *
 * The end of the input is always announced to the tokenizer, so a document
 * cut short fails instead of reading as a complete one.
 */
#include "xml_nodes.h"
#include "../lang/lang_util.h"

namespace {

using namespace xusclang;

// A read that ends with this status is not treated as a failure: xmlParseFile goes on to its
// count, so bytes delivered together with it still reach the tokenizer.
constexpr uint32_t kFileEofStatus = 0x80bfe80a;

// Destroys the parser on each way out of the parse functions. The ext field must be set before
// parser, since the destructor hands both to xmlDestroyParser; while parser is null nothing is
// destroyed.
struct ParserGuard {
    XUExtensionh ext = nullptr;
    XmlParser *parser = nullptr;
    ~ParserGuard()
    {
        if (parser != nullptr)
            xmlDestroyParser(ext, parser);
    }
};

bool taken(XUStatus status) { return status == XU_OK || status == XU_ENDOFDATA; }

// Runs a script method of the File by name and signature through the engine. The result may be
// null for a method that returns nothing, as for open.
XUStatus callFile(XUScriptContext *context, XUScriptObject *file, const XUChar *method,
                  const XUChar *signature, cVal *args, int numargs, cVal *result)
{
    return context->scriptEngine.findAndCall(context, method, signature, nullptr, file, args,
                                             numargs, result);
}

} // namespace

// The two encodings are separate because the callers differ: xmlParseWhole passes its encoding
// twice, while xmlParseFile passes XUEXML_ENC_FILE first and the caller's encoding second.
XmlParserConfig xmlConfigFor(uint32_t encodingA, uint32_t encodingB, XmlEventHandlers *handlers)
{
    return XmlParserConfig{encodingA, encodingB, XUEXML_ENC_XUCHAR, u"/", 1, 0x20000000,
                           nullptr,   nullptr,   handlers,          nullptr};
}

XUExtensionh xmlExtensionOf(XUScriptContext *context)
{
    if (context == nullptr || context->scriptEngine.engineData == nullptr)
        return nullptr;
    return context->scriptEngine.engineData->xuexml;
}

XUStatus xmlParseWhole(XUScriptContext *context, uint32_t encoding, const void *input,
                       size_t length, XmlEventHandlers *handlers, XUScriptUnsigned *line,
                       XUScriptUnsigned *column)
{
    *line = 0;
    *column = 0;
    ParserGuard guard;
    guard.ext = xmlExtensionOf(context);
    if (guard.ext == nullptr)
        return XU_FAILED;
    XmlParserConfig config = xmlConfigFor(encoding, encoding, handlers);
    guard.parser = xmlCreateParser(guard.ext, &config, nullptr, "xml");
    if (guard.parser == nullptr)
        return XU_FAILED;
    XUStatus status = xmlParse(guard.ext, guard.parser, input, length, 1);
    // The position has to be read here, because the guard destroys the parser on return. On
    // success, and when no parser could be made, line and column stay 0.
    if (!taken(status)) {
        *line = xmlErrorLine(guard.ext, guard.parser);
        *column = xmlErrorColumn(guard.ext, guard.parser);
        return status;
    }
    return XU_OK;
}

// Parses the File in chunks of readSize, or of its whole length when readSize is 0. A File that is
// not open gets opened, and it is left open on return. Line and column are set only when the
// tokenizer refuses the input.
XUStatus xmlParseFile(XUScriptContext *context, XUScriptObject *file, uint32_t encoding,
                      XmlEventHandlers *handlers, XUScriptUnsigned readSize,
                      XUScriptUnsigned *line, XUScriptUnsigned *column)
{
    *line = 0;
    *column = 0;
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr || file == nullptr)
        return XU_ARGERROR;
    cVal result{};
    XUStatus status = callFile(context, file, u"isOpen", u"()b", nullptr, 0, &result);
    if (status != XU_OK)
        return status;
    if (result.boolValue == FALSE) {
        cVal mode{};
        status = callFile(context, file, u"open", u"(u)v", &mode, 1, nullptr);
        if (status != XU_OK)
            return status;
        // The open method returns nothing, so its outcome is asked for with a second call; a value
        // other than 0 is passed on as the status.
        result = cVal{};
        status = callFile(context, file, u"result", u"()u", nullptr, 0, &result);
        if (status != XU_OK)
            return status;
        if (result.uintValue != 0)
            return static_cast<XUStatus>(result.uintValue);
    }
    XUScriptUnsigned size = readSize;
    if (size == 0) {
        result = cVal{};
        status = callFile(context, file, u"length", u"()u", nullptr, 0, &result);
        if (status != XU_OK)
            return status;
        size = result.uintValue;
    }
    if (size == 0)
        size = 1; /* an empty File still needs a read to see its end */

    XUScriptObject *buffer = lang->dataWithBytes(context, nullptr, size, TRUE, &status);
    if (buffer == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    // One buffer serves all the reads and is released on every return from here on. The parser
    // guard is declared later and so runs first: the parser is gone before the bytes it was fed.
    struct BufferGuard {
        XUScriptContext *context;
        XUScriptObject *buffer;
        ~BufferGuard() { languageOf(context)->releaseObject(context, buffer); }
    } bufferGuard{context, buffer};

    ParserGuard guard;
    guard.ext = xmlExtensionOf(context);
    XmlParserConfig config = xmlConfigFor(XUEXML_ENC_FILE, encoding, handlers);
    if (guard.ext != nullptr)
        guard.parser = xmlCreateParser(guard.ext, &config, nullptr, "xml");
    if (guard.parser == nullptr)
        return XU_FAILED;

    for (;;) {
        cVal args[3]{};
        args[0].objectValue = buffer;
        args[2].uintValue = size;
        // Cleared on every turn, so that a count left from the previous read is not taken for a
        // new one.
        result = cVal{};
        status = callFile(context, file, u"read", u"(lxuscript.lang.Data;uu)u", args, 3, &result);
        if (status != XU_OK && static_cast<uint32_t>(status) != kFileEofStatus)
            return status;
        XUScriptUnsigned count = result.uintValue;
        auto *data = reinterpret_cast<XUScriptData *>(buffer);
        if (count > data->length)
            return XU_BADINPUT; /* a File that claims more than it was given */
        // Only an empty read ends the loop; a short one is parsed and followed by another. With
        // 250 bytes and a size of 100, reads of 100, 100 and 50 are fed as parts, and the read of
        // 0 makes the closing call.
        bool end = count == 0;
        XUStatus parsed = xmlParse(guard.ext, guard.parser, end ? nullptr : data->data,
                                   end ? 0 : count, end ? 1 : 0);
        if (!taken(parsed)) {
            *line = xmlErrorLine(guard.ext, guard.parser);
            *column = xmlErrorColumn(guard.ext, guard.parser);
            return parsed;
        }
        if (end)
            return XU_OK;
    }
}
