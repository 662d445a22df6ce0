/*
 * reader.cc - the template reader: cuts template text into literal output
 * and statements at "<%", "%;" and "%>", classifies each statement by its
 * keyword, has the record's parse routine fill it, reads the templates that
 * "import " names (through the context's file manager) and gathers the
 * statements between "function " and "endfunction " into the function's
 * body.
 *
 * template:  { literal | "<%" statement { "%;" statement } "%>" }
 * A statement runs to the first "%;" or "%>"; quotes do not protect the
 * delimiters, and "%>" in literal text is literal.
 *
 * A failure frees everything read so far and leaves the failing
 * statement's text in the context's errorTag; a failure inside an imported
 * file is prefixed with the import's path and ": " once per level.
 */
#include "reader.h"
#include "engine.h"
#include "objects.h"
#include "scstring.h"

namespace {

constexpr XUStrSize kNoTagEndContext = 40;

/* A range of units. */
struct Span {
    const XUChar *p = nullptr;
    XUStrSize n = 0;

    bool empty() const { return n <= 0; }
    Span sub(XUStrSize from, XUStrSize to) const { return Span{p + from, to - from}; }
};

bool isWhite(XUChar c) { return gvIsSpaceT(c) != FALSE; }

/* First and last unit of an argument text that ends where the statement
 * ends; an empty one lies after the statement's last unit. */
void argumentBounds(Span statement, Span argument, const XUChar **first, const XUChar **last)
{
    *last = statement.p + statement.n - 1;
    *first = argument.empty() ? *last + 1 : argument.p;
}

Span strip(Span s)
{
    while (s.n > 0 && isWhite(s.p[0])) {
        ++s.p;
        --s.n;
    }
    while (s.n > 0 && isWhite(s.p[s.n - 1]))
        --s.n;
    return s;
}

void destroyString(XUString *string)
{
    if (string != nullptr && string->hdr.release != nullptr)
        string->hdr.release(string);
}

/* Index of "<%" at or after from, or -1. */
XUStrSize findOpen(const XUChar *text, XUStrSize length, XUStrSize from)
{
    for (XUStrSize i = from; i + 1 < length; ++i) {
        if (text[i] == u'<' && text[i + 1] == u'%')
            return i;
    }
    return -1;
}

/* Index of the first "%;" or "%>" at or after from, or -1; *closes tells
 * which. */
XUStrSize findStatementEnd(const XUChar *text, XUStrSize length, XUStrSize from, bool *closes)
{
    for (XUStrSize i = from; i + 1 < length; ++i) {
        if (text[i] == u'%' && (text[i + 1] == u';' || text[i + 1] == u'>')) {
            *closes = text[i + 1] == u'>';
            return i;
        }
    }
    return -1;
}

/* One read of a template text; imports read their file with their own. */
class Reader {
public:
    Reader(XUScriptContext *context, int depth) : context_(context), depth_(depth) {}
    ~Reader()
    {
        /* Whatever was not handed out goes (the open function's record with
         * its body is in the main list). */
        engineFreeStatements(context_, first_);
    }

    XUStatus read(const XUChar *text, XUStrSize length, ScriptStatement **list);

    /* This read or one nested in it set errorTag. */
    bool tagged() const { return tagged_; }

private:
    XUStatus literal(Span text);
    XUStatus statement(Span text);
    XUStatus function(Span text, Span argument);
    XUStatus import(Span text, Span argument);
    XUStatus fail(XUStatus status, Span text);
    void setErrorTag(const XUChar *text, XUStrSize length, const XUChar *more = nullptr,
                     XUStrSize moreLength = 0);
    void append(ScriptStatement *statement);
    void appendList(ScriptStatement *list);

    XUScriptContext *context_;
    int depth_;
    bool tagged_ = false;
    ScriptStatement *first_ = nullptr;
    ScriptStatement *last_ = nullptr;
    FunctionDefinition *currentFunction_ = nullptr;
};

void Reader::setErrorTag(const XUChar *text, XUStrSize length, const XUChar *more,
                         XUStrSize moreLength)
{
    XUStringHandle strings = context_->xustring;
    XUString *tag = strings->stringCreate(strings, context_->pool, length > 0 ? text : u"",
                                          length, TRUE);
    if (tag != nullptr && more != nullptr &&
        strings->stringConcatText(tag, more, moreLength, NLScei_XUChar) != XU_OK) {
        destroyString(tag);
        tag = nullptr;
    }
    destroyString(context_->errorTag);
    context_->errorTag = tag;
    tagged_ = true;
}

XUStatus Reader::fail(XUStatus status, Span text)
{
    setErrorTag(text.p, text.n);
    return status;
}

void Reader::append(ScriptStatement *statement)
{
    statement->next = nullptr;
    if (currentFunction_ != nullptr) {
        if (currentFunction_->bodyTail != nullptr)
            currentFunction_->bodyTail->next = statement;
        else
            currentFunction_->body = statement;
        currentFunction_->bodyTail = statement;
        return;
    }
    if (last_ != nullptr)
        last_->next = statement;
    else
        first_ = statement;
    last_ = statement;
}

/* Imported statements always go to the end of the main list. */
void Reader::appendList(ScriptStatement *list)
{
    if (list == nullptr)
        return;
    if (last_ != nullptr)
        last_->next = list;
    else
        first_ = list;
    last_ = list;
    while (last_->next != nullptr)
        last_ = last_->next;
}

/* Literal text becomes an output statement of the text in double quotes,
 * without escapes. */
XUStatus Reader::literal(Span text)
{
    ScriptStatement *s = nullptr;
    XUStatus status = engineNewStatement(context_, StmtOutput, &s);
    if (status != XU_OK)
        return XU_NOMEM;
    XUString *operand = s->payload.operand.operand;
    status = operand->extHandle->stringCopyText(operand, u"\"", 1, NLScei_XUChar);
    if (status == XU_OK)
        status = operand->extHandle->stringConcatText(operand, text.p, text.n, NLScei_XUChar);
    if (status == XU_OK)
        status = operand->extHandle->stringConcatText(operand, u"\"", 1, NLScei_XUChar);
    if (status != XU_OK) {
        engineFreeStatement(context_, s);
        return XU_NOMEM;
    }
    s->payload.operand.argumentCount = -1;
    append(s);
    return XU_OK;
}

XUStatus Reader::function(Span text, Span argument)
{
    if (currentFunction_ != nullptr)
        return fail(SCRIPT_NESTED_FUNCTION, text);
    const XUChar *first = nullptr;
    const XUChar *last = nullptr;
    argumentBounds(text, argument, &first, &last);
    FunctionDefinition *definition = nullptr;
    XUStatus status = engineParseFunctionDeclaration(context_, nullptr, &definition, first, last);
    if (status != XU_OK)
        return fail(status, text);
    ScriptStatement *s = nullptr;
    status = engineNewStatement(context_, StmtFunction, &s);
    if (status != XU_OK) {
        engineReleaseFunction(context_, definition);
        return fail(XU_NOMEM, text);
    }
    s->payload.definition = definition;
    append(s);
    currentFunction_ = definition;
    return XU_OK;
}

} // namespace

/* Reads the imported file into a new String (not autoreleased): the
 * manager, its File for the path, open, read, and the bytes as UTF-8. The
 * objects the calls hand back are autoreleased onto a list of this import
 * and go with it. */
extern "C" XUStatus engineReadImportedText(XUScriptContext *context, const XUChar *path,
                                          XUStrSize length, XUScriptObject **source)
{
    *source = nullptr;
    XUStatus status = XU_OK;
    XUScriptObject *autoList = newAutorelease(context, &status);
    if (autoList == nullptr)
        return status != XU_OK ? status : XU_NOMEM;

    cVal args[2];
    cVal result;
    result.objectValue = nullptr;
    XUScriptObject *manager = context->fileManager;
    if (manager == nullptr) {
        const XUString *named = context->fileManagerClassName;
        const XUChar *className =
            named != nullptr && named->len > 0 ? named->stg : u"xuscript.lang.FileManager";
        status = findAndCall(context, u"defaultManager", u"()lxuscript.lang.FileManager;",
                             className, nullptr, nullptr, 0, &result);
        manager = status == XU_OK ? result.objectValue : nullptr;
        if (status == XU_OK && manager == nullptr)
            status = SCRIPT_IMPORT_NOTFOUND;
    }

    XUScriptObject *file = nullptr;
    if (status == XU_OK) {
        XUScriptObject *pathString = stringFromText(context, path, length, &status);
        if (pathString != nullptr) {
            args[0].objectValue = pathString;
            result.objectValue = nullptr;
            status = findAndCall(context, u"fileAtPath",
                                 u"(lxuscript.lang.String;)lxuscript.lang.File;", nullptr,
                                 manager, args, 1, &result);
            releaseObject(context, pathString);
            file = status == XU_OK ? result.objectValue : nullptr;
            if (status == XU_OK && file == nullptr)
                status = SCRIPT_IMPORT_NOTFOUND;
        } else if (status == XU_OK) {
            status = XU_NOMEM;
        }
    }

    /* The File's own result tells whether open and read worked. */
    auto fileResult = [&](XUStatus failure) {
        cVal outcome;
        outcome.uintValue = 0;
        XUStatus st = findAndCall(context, u"result", u"()u", nullptr, file, nullptr, 0, &outcome);
        if (st != XU_OK)
            return st;
        return outcome.uintValue != 0 ? failure : XU_OK;
    };
    if (status == XU_OK) {
        args[0].uintValue = 0;
        result.uintValue = 0;
        status = findAndCall(context, u"open", u"(u)v", nullptr, file, args, 1, &result);
        if (status == XU_OK)
            status = fileResult(SCRIPT_IMPORT_NOTFOUND);
    }
    XUScriptObject *data = nullptr;
    if (status == XU_OK) {
        result.objectValue = nullptr;
        status = findAndCall(context, u"read", u"()lxuscript.lang.Data;", nullptr, file, nullptr,
                             0, &result);
        data = status == XU_OK ? result.objectValue : nullptr;
        if (status == XU_OK)
            status = fileResult(SCRIPT_IMPORT_NOTREAD);
    }
    if (status == XU_OK) {
        auto *package = reinterpret_cast<XUScriptPackage *>(
            context->scriptEngine.defaultPackageDefinition);
        args[0].objectValue = data;
        args[1].uintValue = U_UTF8_CE;
        *source = newObject(context, package->classes[XUSC_CLASS_STRING], args, 2,
                            u"(lxuscript.lang.Data;u)v", FALSE, &status);
        if (*source == nullptr && status == XU_OK)
            status = XU_NOMEM;
    }
    releaseObject(context, autoList);
    if (status != XU_OK && *source != nullptr) {
        releaseObject(context, *source);
        *source = nullptr;
    }
    return status;
}

namespace {

/* import path | import "path" */
XUStatus Reader::import(Span text, Span argument)
{
    Span path = argument;
    Span prefix = argument;
    if (!argument.empty() && argument.p[0] == u'"') {
        /* Between the opening quote and the statement's last unit. */
        path = argument.n >= 2 ? argument.sub(1, argument.n - 1) : Span{};
        prefix = argument.sub(0, argument.n >= 2 ? argument.n - 1 : argument.n);
    }
    /* A file that imports itself, directly or not, would be read without
     * end: this import would be level depth_ + 1. */
    if (depth_ >= XUSC_MAX_IMPORT_DEPTH)
        return fail(SCRIPT_IMPORT_NOTREAD, text);
    if (path.empty())
        return fail(SCRIPT_IMPORT_NOTFOUND, text);

    XUScriptObject *source = nullptr;
    XUStatus status = engineReadImportedText(context_, path.p, path.n, &source);
    if (status != XU_OK)
        return fail(status, text);

    const XUString *sourceText = &reinterpret_cast<XUScriptString *>(source)->string;
    ScriptStatement *imported = nullptr;
    Reader nested(context_, depth_ + 1);
    status = nested.read(sourceText->stg, sourceText->len, &imported);
    releaseObject(context_, source);
    if (status != XU_OK) {
        if (nested.tagged() && context_->errorTag != nullptr) {
            /* path: tag, once per level */
            XUString *inner = context_->errorTag;
            context_->errorTag = nullptr;
            XUStringHandle strings = context_->xustring;
            XUString *tag = strings->stringCreate(strings, context_->pool,
                                                  prefix.n > 0 ? prefix.p : u"", prefix.n, TRUE);
            if (tag != nullptr &&
                (strings->stringConcatText(tag, u": ", 2, NLScei_XUChar) != XU_OK ||
                 strings->stringConcat(tag, inner) != XU_OK)) {
                destroyString(tag);
                tag = nullptr;
            }
            destroyString(inner);
            context_->errorTag = tag;
            tagged_ = true;
            return status;
        }
        return fail(status, text);
    }
    appendList(imported);
    return XU_OK;
}

/* One stripped statement: classify, make and parse its record. */
XUStatus Reader::statement(Span text)
{
    const ScriptKeyword *row = engineFindStatementKind(text.p, text.n);
    /* The argument text: after the keyword and the white space behind it. */
    XUStrSize start = row->length;
    while (start < text.n && isWhite(text.p[start]))
        ++start;
    Span argument = start < text.n ? text.sub(start, text.n) : Span{};

    switch (row->kind) {
    case StmtPrototype:
        return XU_OK;
    case StmtImport:
        return import(text, argument);
    case StmtFunction:
        return function(text, argument);
    case StmtEndfunction:
        if (currentFunction_ == nullptr)
            return SCRIPT_UNMATCHED_ENDFN;
        currentFunction_ = nullptr;
        return XU_OK;
    default:
        break;
    }
    /* Package, class and implementation blocks serve only the code
     * generator; the interpreter has nothing to do for them. */
    if (row->kind >= StmtDefinePackage && row->kind <= StmtStatic)
        return XU_OK;

    ScriptStatement *s = nullptr;
    XUStatus status = engineNewStatement(context_, row->kind, &s);
    if (status != XU_OK)
        return fail(status, text);
    if (s->parse != nullptr) {
        const XUChar *first = nullptr;
        const XUChar *last = nullptr;
        argumentBounds(text, argument, &first, &last);
        status = s->parse(s->parseTarget, context_->pool, first, last);
        if (status == XU_OK && s->kind == StmtPackage)
            status = context_->declarePackage(context_, s->payload.text);
        if (status != XU_OK) {
            engineFreeStatement(context_, s);
            return fail(status, text);
        }
    }
    append(s);
    return XU_OK;
}

XUStatus Reader::read(const XUChar *text, XUStrSize length, ScriptStatement **list)
{
    *list = nullptr;
    context_->blockLevel = 0;
    context_->loopTop = -1;
    context_->tryTop = -1;

    XUStrSize pos = 0;
    while (true) {
        /* Literal text up to "<%". */
        XUStrSize open = findOpen(text, length, pos);
        XUStrSize literalEnd = open >= 0 ? open : length;
        if (open < 0 && currentFunction_ != nullptr)
            return SCRIPT_FN_NOEND;
        if (literalEnd > pos) {
            XUStatus status = literal(Span{text + pos, literalEnd - pos});
            if (status != XU_OK)
                return status;
        }
        if (open < 0)
            break;
        pos = open + 2;

        /* Statements up to the "%>" that closes the code. */
        bool closes = false;
        while (!closes) {
            XUStrSize end = findStatementEnd(text, length, pos, &closes);
            if (end < 0) {
                /* From the unit before the unterminated statement. */
                if (pos < length) {
                    const XUStrSize from = pos - 1;
                    const XUStrSize remaining = length - from;
                    if (remaining >= kNoTagEndContext)
                        setErrorTag(text + from, kNoTagEndContext, u" ...", 4);
                    else
                        setErrorTag(text + from, remaining);
                }
                return SCRIPT_PARSE_NOTAGEND;
            }
            Span stripped = strip(Span{text + pos, end - pos});
            pos = end + 2;
            if (stripped.empty())
                continue;
            XUStatus status = statement(stripped);
            if (status != XU_OK)
                return status;
        }
    }
    *list = first_;
    first_ = nullptr;
    last_ = nullptr;
    return XU_OK;
}

} // namespace

extern "C" XUStatus engineParseTemplate(XUScriptContext *context, XUString *source,
                                        ScriptStatement **list)
{
    if (list == nullptr)
        return XU_ARGERROR;
    *list = nullptr;
    if (context == nullptr || source == nullptr)
        return XU_ARGERROR;
    Reader reader(context, 0);
    return reader.read(source->stg, source->len, list);
}
