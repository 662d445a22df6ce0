/*
 * fuzz_json - arbitrary bytes as JSON: straight through the xuejson
 * tokenizer, and (when they are UTF-8) through JSONParser.parse in the
 * engine.
 *
 * The first byte picks the three options (blank nulls, concatenation,
 * comments). The tokenizer's callbacks must come balanced (no end without
 * its start, none open after a success) with UTF-8 texts; a parse the class
 * calls good must be one the tokenizer takes, and a failed one leaves no
 * result and names a row. The context runs in the harness's capped pool,
 * which must hold no block afterwards.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "gvutf.h"
#include "tokenizer.h"

namespace {

using fuzzengine::check;

/* Checks the order of the callbacks. */
struct Checker {
    XUJsonCallbacks cb;
    std::vector<char> open;
    bool nameNext = false;

    static Checker *of(void *r) { return static_cast<Checker *>(r); }
    static XUStatus start(void *r, char kind)
    {
        of(r)->open.push_back(kind);
        return XU_OK;
    }
    static XUStatus end(void *r, char kind)
    {
        Checker *c = of(r);
        check(!c->open.empty() && c->open.back() == kind);
        c->open.pop_back();
        return XU_OK;
    }
    static XUStatus text(void *, const char *t, size_t n, uint32_t)
    {
        size_t valid = 0;
        check(gvUtf8Validate(reinterpret_cast<const uint8_t *>(t), n, &valid) == XU_OK);
        return XU_OK;
    }
    static XUStatus number(void *, const char *t, size_t n, uint32_t)
    {
        check(n > 0 && (t[0] == '-' || (t[0] >= '0' && t[0] <= '9')));
        return XU_OK;
    }

    Checker()
    {
        cb.jsonStartArray = [](void *r) { return start(r, '['); };
        cb.jsonEndArray = [](void *r) { return end(r, '['); };
        cb.jsonStartObject = [](void *r) { return start(r, '{'); };
        cb.jsonEndObject = [](void *r) { return end(r, '{'); };
        cb.jsonNull = [](void *) { return XU_OK; };
        cb.jsonBoolean = [](void *, int) { return XU_OK; };
        cb.jsonNumber = number;
        cb.jsonString = text;
    }
};

XUScriptLanguagePackage *langOf(XUScriptContext *context)
{
    return reinterpret_cast<XUScriptLanguagePackage *>(
        context->scriptEngine.defaultPackageDefinition);
}

void throughTheClass(XUScriptContext *context, uint8_t options, const uint8_t *data, size_t size,
                     bool tokenizerTookIt)
{
    XUScriptLanguagePackage *lang = langOf(context);
    XUStatus status = XU_OK;
    XUScriptObject *text = lang->stringFromUTF8(context, reinterpret_cast<const char *>(data),
                                                static_cast<XUStrSize>(size), &status);
    if (text == nullptr)
        return;
    cVal flags[4] = {};
    for (int i = 0; i < 4; ++i)
        flags[i].boolValue = (options >> i) & 1;
    XUScriptObject *parser = lang->newObject(context, lang->package.classes[XUSC_CLASS_JSONPARSER],
                                             flags, 4, u"(bbbb)v", FALSE, &status);
    check(parser != nullptr);
    cVal arg{}, result{}, value{}, row{};
    arg.objectValue = text;
    status = context->scriptEngine.findAndCall(context, u"parse", u"(lxuscript.lang.String;)b",
                                               nullptr, parser, &arg, 1, &result);
    check(status == XU_OK || (status == XU_ARGERROR && size == 0));
    if (status == XU_OK) {
        check(context->scriptEngine.findAndCall(context, u"resultValue",
                                                u"()lxuscript.lang.Object;", nullptr, parser,
                                                nullptr, 0, &value) == XU_OK);
        check(context->scriptEngine.findAndCall(context, u"errorRow", u"()i", nullptr, parser,
                                                nullptr, 0, &row) == XU_OK);
        if (result.boolValue) {
            check(tokenizerTookIt);
            check(row.intValue == 0);
        } else {
            check(value.objectValue == nullptr);
            check(row.intValue >= 1);
        }
    }
    lang->releaseObject(context, parser);
    lang->releaseObject(context, text);
}

} // namespace

/* The first parse loads the JSON extension into the engine, with a pool of
 * its own that stays: load it before the harness counts the pools. */
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzengine::Engine &e = fuzzengine::theEngine();
    XUScriptContext *context = e.engine->createContext(e.engine, nullptr, nullptr);
    check(context != nullptr);
    throughTheClass(context, 0, reinterpret_cast<const uint8_t *>("[]"), 2, true);
    context->destroyContext(context);
    e.basePools = xuKernelLivePools(e.kernel);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint8_t options = data[0];
    ++data;
    --size;
    uint32_t flags = ((options & 2) ? JSON_OPT_BLANK_NULLS : 0u) |
                     ((options & 4) ? JSON_OPT_CONCAT : 0u) | ((options & 8) ? JSON_OPT_COMMENTS : 0u);
    Checker checker;
    xjson::Tokenizer tokenizer(&checker.cb, flags);
    XUStatus st = tokenizer.parse(data, size);
    check(st != XU_OK || checker.open.empty());
    check(tokenizer.errorOffset() <= size);
    int r = 0, c = 0;
    xjson::Tokenizer::position(data, size, tokenizer.errorOffset(), &r, &c);
    check(r >= 1 && c >= 1);
    /* The class's flags: trim, blank nulls, concatenation, comments. */
    uint8_t classOptions = static_cast<uint8_t>((options & 1) | (options & 0xe));
    fuzzengine::runInContext("fuzz json pool", [&](XUScriptContext *context) {
        throughTheClass(context, classOptions, data, size, st == XU_OK);
    });
    return 0;
}
