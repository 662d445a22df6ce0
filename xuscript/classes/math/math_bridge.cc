/*
 * math_bridge.cc - Math rows served by the function library xuefnc (see
 * math_bridge.h): look-up by name, the argument block, the call and the
 * library's codes as script exceptions.
 *
 * The block takes 1280 bytes per argument value, zero-filled; entry k
 * (1-based) is the 16 bytes at 24 + 16k. Numbers are not copied: an entry
 * points into a ValueArray's storage or at a Number's own double, and only
 * a Number of another letter is converted, into the value slot of its
 * entry. A String enters as a text object over its own UTF-16 text. No
 * function object is kept between calls.
 */
#include "math_bridge.h"

#include "../lang/lang_util.h"
#include "xuefnc.h"

#include <cstring>

namespace {

using xusclang::isA;
using xusclang::languageOf;

constexpr size_t kBytesPerArgument = 1280;
/* Arrays nested deeper than this (an array that holds itself among them)
 * are refused rather than walked without end. */
constexpr int kMaxDepth = 256;

XUScriptObjectArray *arrayOf(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptObjectArray *>(object);
}

bool isObjectArray(XUScriptContext *context, XUScriptObject *o)
{
    return isA(context, o, XUSC_CLASS_OBJECTARRAY);
}

bool isValueArray(XUScriptContext *context, XUScriptObject *o)
{
    return isA(context, o, XUSC_CLASS_VALUEARRAY);
}

/* ------------------------------------------------------------ counting */

/* The values an ObjectArray yields, to any depth; false for a null element
 * or nesting beyond the limit. */
bool countValues(XUScriptContext *context, XUScriptObject *array, int depth, uint64_t *n)
{
    if (depth > kMaxDepth)
        return false;
    XUScriptObjectArray *a = arrayOf(array);
    auto **items = static_cast<XUScriptObject **>(a->theArray);
    for (XUScriptUnsigned i = 0; i < a->count; ++i) {
        XUScriptObject *o = items[i];
        if (o == nullptr)
            return false;
        if (isValueArray(context, o))
            *n += arrayOf(o)->count;
        else if (isObjectArray(context, o)) {
            if (!countValues(context, o, depth + 1, n))
                return false;
        } else
            *n += 1;
    }
    return true;
}

/* ----------------------------------------------------------- the block */

/* The block and what its entries point at, given back in every case. */
struct Block {
    XUScriptContext *context;
    XUEfncArgBlock *block = nullptr;
    double *slots = nullptr;
    int32_t count = 0;
    int32_t next = 1; /* the next entry to fill */

    explicit Block(XUScriptContext *c) : context(c) {}
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block()
    {
        XUPoolh pool = context->pool;
        if (block != nullptr) {
            for (int32_t k = 1; k < next; ++k) {
                XUEfncArgEntry *e = xuefncEntry(block, k);
                if (e->kind == XUEFNC_ARG_TEXT && e->value != nullptr)
                    xumRelease(pool, e->value);
            }
            xumRelease(pool, block);
        }
        if (slots != nullptr)
            xumRelease(pool, slots);
    }

    XUStatus allocate(uint64_t n)
    {
        if (n == 0 || n > INT32_MAX)
            return XU_ARGERROR;
        count = static_cast<int32_t>(n);
        block = static_cast<XUEfncArgBlock *>(
            xumAlloc(context->pool, n * kBytesPerArgument, XU_MEM_ZERO));
        if (block == nullptr)
            return XU_NOMEM;
        slots = static_cast<double *>(xumAlloc(context->pool, (n + 1) * sizeof(double), XU_MEM_ZERO));
        if (slots == nullptr)
            return XU_NOMEM;
        block->one = 1;
        block->count = count;
        return XU_OK;
    }

    XUEfncArgEntry *take()
    {
        return next <= count ? xuefncEntry(block, next++) : nullptr;
    }

    XUStatus number(void *value)
    {
        XUEfncArgEntry *e = take();
        if (e == nullptr)
            return XU_ARGERROR;
        e->kind = XUEFNC_ARG_NUMBER;
        e->value = value;
        return XU_OK;
    }

    /* A Number: its own double, or its integer converted into the slot. */
    XUStatus numberObject(XUScriptObject *o)
    {
        auto *n = reinterpret_cast<XUScriptNumber *>(o);
        if (n->signature == C_DOUBLE)
            return number(&n->value.doubleValue);
        /* The entry's room is checked before its slot is written. */
        XUEfncArgEntry *e = take();
        if (e == nullptr)
            return XU_ARGERROR;
        double *slot = &slots[next - 1];
        *slot = static_cast<double>(n->value.intValue);
        e->kind = XUEFNC_ARG_NUMBER;
        e->value = slot;
        return XU_OK;
    }

    XUStatus text(XUScriptObject *string)
    {
        XUEfncArgEntry *e = take();
        if (e == nullptr)
            return XU_ARGERROR;
        auto *record =
            static_cast<XUEfncText *>(xumAlloc(context->pool, sizeof(XUEfncText), XU_MEM_ZERO));
        if (record == nullptr)
            return XU_NOMEM;
        XUString *s = xusclang::textOf(string);
        record->tag = XUEFNC_TEXT_TAG;
        record->length = s->len > 0 ? static_cast<uint64_t>(s->len) : 0;
        record->text = s->stg;
        record->pool = context->pool;
        record->tag2 = XUEFNC_TEXT_TAG;
        e->kind = XUEFNC_ARG_TEXT;
        e->value = record;
        return XU_OK;
    }

    XUStatus valueArray(XUScriptObject *array)
    {
        XUScriptObjectArray *a = arrayOf(array);
        auto *items = static_cast<cVal *>(a->theArray);
        for (XUScriptUnsigned i = 0; i < a->count; ++i) {
            XUStatus status = number(&items[i]);
            if (status != XU_OK)
                return status;
        }
        return XU_OK;
    }
};

/* Appends the values of one array to the block. */
XUStatus mathFlattenArguments(Block &b, XUScriptObject *array, int depth)
{
    XUScriptContext *context = b.context;
    if (depth > kMaxDepth)
        return XU_ARGERROR;
    if (isValueArray(context, array))
        return b.valueArray(array);
    XUScriptObjectArray *a = arrayOf(array);
    auto **items = static_cast<XUScriptObject **>(a->theArray);
    for (XUScriptUnsigned i = 0; i < a->count; ++i) {
        XUScriptObject *o = items[i];
        XUStatus status;
        if (o == nullptr)
            return XU_ARGERROR;
        if (isObjectArray(context, o) || isValueArray(context, o))
            status = mathFlattenArguments(b, o, depth + 1);
        else if (isA(context, o, XUSC_CLASS_STRING))
            status = b.text(o);
        else if (isA(context, o, XUSC_CLASS_NUMBER))
            status = b.numberObject(o);
        else
            status = XU_ARGERROR;
        if (status != XU_OK)
            return status;
    }
    return XU_OK;
}

/* -------------------------------------------------------------- results */

void storeResult(double value, char letter, cVal *result)
{
    if (result == nullptr)
        return;
    if (letter != C_INTEGER) {
        result->doubleValue = value;
        return;
    }
    int32_t cut = INT32_MIN;
    if (value > -2147483649.0 && value < 2147483648.0) /* false for NaN */
        cut = static_cast<int32_t>(value);
    result->intValue = cut;
}

/* ------------------------------------------------------------- messages */

struct CodeMessage {
    uint32_t code;
    const XUChar *text;
};

constexpr CodeMessage kMessages[] = {
    {0x0001d801, u"Operating on missing values."},
    {0x0001d805, u"Argument 1 is illegal."},
    {0x0001d806, u"Argument 2 is illegal."},
    {0x0001d807, u"Argument 3 is illegal."},
    {0x0001d808, u"Argument 4 is illegal."},
    {0x0001d809, u"Argument 5 is illegal."},
    {0x0001d80a, u"Argument 6 is illegal."},
    {0x0001d80b, u"Argument 7 is illegal."},
    {0x0001d80c, u"Argument 8 is illegal."},
    {0x0001d80d, u"Argument 9 is illegal."},
    {0x0001d80e, u"Argument 10 is illegal."},
    {0x8001d802, u"Internal execution error in function."},
    {0x8001d803, u"Bad macro name used."},
    {0x8001d80f, u"Function could not be loaded."},
    {0x8001d810, u"Function could not be found."},
    {0x8001d811, u"Insufficient memory."},
    {0x8001d84a, u"Function execution error."},
};

const XUChar *fixedMessage(uint32_t code)
{
    for (const CodeMessage &m : kMessages)
        if (m.code == code)
            return m.text;
    return nullptr;
}

XUStatus appendText(XUScriptObject *string, const XUChar *text, XUStrSize units)
{
    XUString *s = xusclang::textOf(string);
    return s->extHandle->stringConcatText(s, text, units, NLSCEI_UTF16);
}

/* The message of refused arguments, "Function argument(s) 2,3 are
 * illegal.", as an autoreleased String; NULL with the status when it
 * cannot be made. */
XUScriptObject *refusedArgumentsMessage(XUScriptContext *context, XUEfncArgBlock *block,
                                        XUStatus *status)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptObject *message = lang->stringFromText(context, u"Function argument(s) ", -1, status);
    if (message == nullptr) {
        if (*status == XU_OK)
            *status = XU_NOMEM;
        return nullptr;
    }
    int listed = 0;
    *status = XU_OK;
    if (block->count >= 2) {
        for (int k = 1; *status == XU_OK && k <= block->count; ++k) {
            if (!(xuefncEntry(block, k)->status & XUEFNC_ARG_REJECTED))
                continue;
            if (listed++ > 0)
                *status = appendText(message, u",", 1);
            XUChar digits[10];
            size_t units = 0;
            if (*status == XU_OK)
                *status = xuFormatToPool(nullptr, u"%d", 2, digits, 10, &units, k);
            if (*status == XU_OK)
                *status = appendText(message, digits, static_cast<XUStrSize>(units));
        }
    }
    if (*status == XU_OK)
        *status = listed > 0 ? appendText(message, u" are illegal.", 13)
                             : appendText(message, u"are illegal.", 12);
    if (*status != XU_OK) {
        lang->releaseObject(context, message);
        return nullptr;
    }
    lang->autorelObject(context, message);
    return message;
}

/* The exception text in errorTag (a copy the tag owns). */
XUStatus throwText(XUScriptContext *context, const XUChar *text, XUStrSize units)
{
    if (context->errorTag != nullptr)
        context->errorTag->extHandle->stringDestroy(context->errorTag);
    context->errorTag = context->xustring->stringCreate(static_cast<XUExtensionh>(context->xustring),
                                                        context->pool, text, units, TRUE);
    return context->errorTag != nullptr ? SCRIPT_THROW : XU_NOMEM;
}

/* A library code other than 0: the exception its message gives, or the
 * code itself when it has none. */
XUStatus codeStatus(XUScriptContext *context, int32_t code, XUEfncArgBlock *block)
{
    auto unsignedCode = static_cast<uint32_t>(code);
    if (unsignedCode == static_cast<uint32_t>(XUEFNC_ARGS_ILLEGAL)) {
        XUStatus status = XU_OK;
        XUScriptObject *message = refusedArgumentsMessage(context, block, &status);
        if (message == nullptr)
            return status;
        XUString *text = xusclang::textOf(message);
        return throwText(context, text->stg, text->len);
    }
    const XUChar *text = fixedMessage(unsignedCode);
    if (text == nullptr)
        return static_cast<XUStatus>(code);
    return throwText(context, text, -1);
}

XUEfncFunction *lookUp(XUScriptContext *context, const XUChar *function)
{
    CEngineInfo *info = context->scriptEngine.engineData;
    if (info == nullptr || info->xuefnc == nullptr)
        return nullptr;
    return xuefncLookup(info->xuefnc, function, static_cast<XUStrSize>(gvStrTLen(function)));
}

bool takesOneNumber(const XUEfncFunction *fn)
{
    return (static_cast<uint32_t>(fn->descriptor->flags) & XUEFNC_ONE_NUMBER) != 0;
}

double numberValue(XUScriptObject *element)
{
    auto *n = reinterpret_cast<XUScriptNumber *>(element);
    switch (n->signature) {
    case C_INTEGER:
        return static_cast<double>(n->value.intValue);
    case C_UINTEGER:
        return static_cast<double>(n->value.uintValue);
    default:
        return n->value.doubleValue;
    }
}

/* The entry in its one-number form; its code is not looked at. */
void callOneNumber(XUEfncFunction *fn, double value, char letter, cVal *result)
{
    double out = 0.0;
    reinterpret_cast<XUEfncOneNumberEntry>(fn->entry)(value, &out, 1);
    storeResult(out, letter, result);
}

/* A function that takes one number has only its one-number entry: the
 * block is never handed to it. Exactly one number goes through that entry;
 * any other shape is refused. */
XUStatus oneNumberFromBlock(XUEfncFunction *fn, const Block &b, char letter, cVal *result)
{
    XUEfncArgEntry *only = xuefncEntry(b.block, 1);
    if (b.count != 1 || only->kind != XUEFNC_ARG_NUMBER)
        return XU_ARGERROR;
    callOneNumber(fn, *static_cast<const double *>(only->value), letter, result);
    return XU_OK;
}

} // namespace

XUStatus mathCallFunction(XUScriptContext *context, const XUChar *function, XUScriptObject *array,
                          char resultLetter, cVal *result)
{
    if (context == nullptr || array == nullptr ||
        !(isObjectArray(context, array) || isValueArray(context, array)))
        return XU_ARGERROR;
    XUEfncFunction *fn = lookUp(context, function);
    if (fn == nullptr)
        return XU_ARGERROR;

    bool objects = isObjectArray(context, array);
    if (objects && arrayOf(array)->count == 1) {
        XUScriptObject *only = static_cast<XUScriptObject **>(arrayOf(array)->theArray)[0];
        if (only == nullptr) {
            xuefncFunctionRelease(fn);
            return XU_ARGERROR;
        }
        if (takesOneNumber(fn) && isA(context, only, XUSC_CLASS_NUMBER)) {
            callOneNumber(fn, numberValue(only), resultLetter, result);
            xuefncFunctionRelease(fn);
            return XU_OK;
        }
    }

    uint64_t n = objects ? 0 : arrayOf(array)->count;
    if (objects && !countValues(context, array, 0, &n)) {
        xuefncFunctionRelease(fn);
        return XU_ARGERROR;
    }
    XUStatus status = XU_OK;
    XUEfncResult area{};
    {
        Block b(context);
        status = b.allocate(n);
        if (status == XU_OK)
            status = mathFlattenArguments(b, array, 0);
        if (status == XU_OK && takesOneNumber(fn)) {
            status = oneNumberFromBlock(fn, b, resultLetter, result);
        } else if (status == XU_OK) {
            int32_t code = reinterpret_cast<XUEfncEntryPoint>(fn->entry)(b.block, &area, fn);
            /* The message reads the refusal bits, so it is made before the
             * block goes. */
            status = code == 0 ? XU_OK : codeStatus(context, code, b.block);
            if (status == XU_OK)
                storeResult(area.value, resultLetter, result);
        }
        xuefncFunctionRelease(fn);
    }
    return status;
}

XUStatus mathCallWrapped(XUScriptContext *context, const XUChar *function, const char *letters,
                         cVal *args, int numargs, char resultLetter, cVal *result)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    int wanted = static_cast<int>(std::strlen(letters));
    if (lang == nullptr || numargs < wanted || (wanted > 0 && args == nullptr))
        return XU_ARGERROR;
    XUStatus status = XU_OK;
    XUScriptObject *array = lang->newObjArray(context, static_cast<XUScriptUnsigned>(wanted), &status);
    if (array == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    for (int i = 0; status == XU_OK && i < wanted; ++i) {
        char letter = letters[i];
        if (letter == C_DOUBLE || letter == C_INTEGER) {
            XUScriptObject *number = lang->newValueObject(context, letter, args[i], FALSE, &status);
            if (number == nullptr) {
                if (status == XU_OK)
                    status = XU_NOMEM;
                break;
            }
            status = lang->arrayAddObj(context, array, number);
            lang->releaseObject(context, number);
        } else {
            status = lang->arrayAddObj(context, array, args[i].objectValue);
        }
    }
    if (status == XU_OK)
        status = mathCallFunction(context, function, array, resultLetter, result);
    lang->releaseObject(context, array);
    return status;
}
