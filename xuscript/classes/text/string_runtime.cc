/*
 * string_runtime.cc - the String class record with its constructors,
 * destructor and static constants, the runtime functions that make String
 * objects, and the raising of script exceptions by the text classes.
 *
 * The record is built at engine start from the pool: the constant table
 * (1,287 rows: "newline", every encoding name, three encoding numbers) and
 * one block holding the record and its class rows (the five constructors
 * followed by the class rows kept with the instance rows).
 */
#include "scstring.h"

#include <climits>
#include <cstring>

#include "encnames.h"
#include "engine.h"
#include "gvtext.h"
#include "gvutf.h"
#include "objects.h"
#include "text_classes_ext.h"

namespace {

constexpr XUChar kEmpty[] = u"";
constexpr XUChar kNoArguments[] = u"()v";

/* Encoding numbers after the encoding names. */
struct NumberConstant {
    const XUChar *name;
    XUScriptUnsigned value;
};
constexpr NumberConstant kNumberConstants[] = {
    {u"U_SYSTEM_CE", 266},
    {u"NLScei_Compiler", 62},
    {u"NLScei_XUChar", 25},
};
constexpr int32_t kNumberConstantCount = sizeof kNumberConstants / sizeof kNumberConstants[0];

/* The one native member of the instance structure. */
XUScriptClassNativeMember gMemberDeclarations[] = {
    {u"XUString", u"string", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int32_t encodingConstantCount()
{
    int32_t n = 0;
    while (n < XUSC_ENCODING_ROWS && xuscEncodingNames[n].id != 0)
        ++n;
    return n;
}

XUScriptLanguagePackage *languageOf(XUScriptContext *context)
{
    return context == nullptr ? nullptr
                              : reinterpret_cast<XUScriptLanguagePackage *>(
                                    context->scriptEngine.defaultPackageDefinition);
}

XUScriptString *asString(XUScriptObject *object) { return reinterpret_cast<XUScriptString *>(object); }

/* The embedded record, empty, bound to the object's pool. */
void setUpEmpty(XUScriptContext *context, XUScriptObject *object)
{
    XUString *s = &asString(object)->string;
    context->xustring->stringInitStatic(static_cast<XUExtensionh>(context->xustring), s,
                                        object->pool, nullptr, 0);
}

/* The argument is an object of the class (or NULL): rows are only reached
 * with their signature's class, but a foreign object must never be read
 * as one of these. */
bool isA(XUScriptContext *context, XUScriptObject *object, int classIndex)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    return object == nullptr ||
           (lang != nullptr && lang->instanceOf(object, lang->package.classes[classIndex]));
}

/* ---------------------------------------------------------- constructors */

XUStatus createEmpty(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    setUpEmpty(context, object);
    return XU_OK;
}

XUStatus createWithCapacity(XUScriptContext *context, XUScriptObject *object, cVal *args,
                            int numargs, cVal *)
{
    setUpEmpty(context, object);
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptUnsigned capacity = args[0].uintValue;
    if (capacity == 0)
        return XU_OK;
    /* The string extension counts the ending zero unit in allocSize: one
     * unit more gives room for capacity units of text. */
    if (capacity > (SIZE_MAX / sizeof(XUChar)) / 2)
        return XU_NOMEM;
    size_t units = static_cast<size_t>(capacity) + 1;
    XUString *s = &asString(object)->string;
    XUPoolh pool = s->pool;
    auto *block = static_cast<XUChar *>(pool->memAlloc(pool, units * sizeof(XUChar), XU_MEM_ZERO));
    if (block == nullptr)
        return XU_NOMEM;
    s->stg = block;
    s->needsFree = TRUE;
    s->allocSize = static_cast<long>(units);
    s->len = 0;
    return XU_OK;
}

XUStatus createFromString(XUScriptContext *context, XUScriptObject *object, cVal *args,
                          int numargs, cVal *)
{
    setUpEmpty(context, object);
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptObject *source = args[0].objectValue;
    if (source == nullptr)
        return XU_OK;
    if (!isA(context, source, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUString *s = &asString(object)->string;
    return s->extHandle->stringCopy(s, &asString(source)->string);
}

XUStatus createFromCharacter(XUScriptContext *context, XUScriptObject *object, cVal *args,
                             int numargs, cVal *)
{
    setUpEmpty(context, object);
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUChar unit = args[0].charValue;
    XUString *s = &asString(object)->string;
    return s->extHandle->stringConcatText(s, &unit, 1, NLScei_XUChar);
}

XUStatus createFromData(XUScriptContext *context, XUScriptObject *object, cVal *args,
                        int numargs, cVal *)
{
    setUpEmpty(context, object);
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    XUScriptObject *data = args[0].objectValue;
    if (data == nullptr)
        return XU_OK;
    if (!isA(context, data, XUSC_CLASS_DATA))
        return XU_ARGERROR;
    auto *bytes = reinterpret_cast<XUScriptData *>(data);
    if (bytes->length == 0)
        return XU_OK;
    /* An encoding number no encoding has is undecodable like any other. */
    XUScriptUnsigned encoding = args[1].uintValue;
    XUStatus st = XU_UNDECODABLE;
    if (encoding <= static_cast<XUScriptUnsigned>(INT_MAX)) {
        XUString *target = &asString(object)->string;
        st = context->xustring->stringCreateEncoded(static_cast<XUExtensionh>(context->xustring),
                                                    &target, context->pool, bytes->data,
                                                    bytes->length, static_cast<NLScei>(encoding));
    }
    switch (st) {
    case XU_OK:
        return XU_OK;
    case XU_NOMEM:
        return scriptThrow(context, u"OutOfMemory");
    case XU_OUTFULL:
    case XU_BADINPUT:
    case XU_UNDECODABLE:
        return scriptThrow(context, u"TranscodingError");
    default:
        return st;
    }
}

constexpr int32_t kConstructorCount = 5;
const XUScriptFunction kConstructors[kConstructorCount] = {
    {XUScriptConstructorName, u"()v", createEmpty},
    {XUScriptConstructorName, u"(u)v", createWithCapacity},
    {XUScriptConstructorName, u"(lxuscript.lang.String;)v", createFromString},
    {XUScriptConstructorName, u"(c)v", createFromCharacter},
    {XUScriptConstructorName, u"(lxuscript.lang.Data;u)v", createFromData},
};

/* ------------------------------------------------------ runtime helpers */

/* A new String of the language package through the constructor, not
 * autoreleased. */
XUScriptString *makeString(XUScriptContext *context, const XUChar *signature, cVal *params,
                           int count, XUStatus *status)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr || lang->newObject == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    XUStatus st = XU_OK;
    XUScriptObject *object = lang->newObject(context, lang->package.classes[XUSC_CLASS_STRING],
                                             params, count, signature, FALSE, &st);
    if (object == nullptr) {
        *status = st != XU_OK ? st : XU_NOMEM;
        return nullptr;
    }
    *status = XU_OK;
    return asString(object);
}

/* Texts up to this many units live in the String's own block. */
constexpr size_t kOwnBlockUnits = 256;

/* A new String of the units (not autoreleased). A short text is copied
 * into the object's own block, where it is borrowed text to the string
 * extension (the first change moves it to a block of its own); a long one
 * into a block of the string's. */
XUScriptObject *stringOfUnits(XUScriptContext *context, const XUChar *units, size_t n,
                              XUStatus *status);

/* Fills a new String with text; a failure releases it. */
XUScriptObject *fill(XUScriptContext *context, XUScriptString *made, const void *text,
                     XUStrSize length, NLScei encoding, XUStatus *status)
{
    XUString *s = &made->string;
    XUStatus st = s->extHandle->stringCopyText(s, text, length, encoding);
    if (st != XU_OK) {
        languageOf(context)->releaseObject(context, &made->object);
        *status = st;
        return nullptr;
    }
    *status = XU_OK;
    return &made->object;
}

XUScriptObject *stringOfUnits(XUScriptContext *context, const XUChar *units, size_t n,
                              XUStatus *status)
{
    if (n > kOwnBlockUnits) {
        XUScriptString *made = makeString(context, kNoArguments, nullptr, 0, status);
        if (made == nullptr)
            return nullptr;
        return fill(context, made, units, static_cast<XUStrSize>(n), NLScei_XUChar, status);
    }
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr || lang->package.classes == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    XUScriptClass *stringClass = lang->package.classes[XUSC_CLASS_STRING];
    const size_t bytes = (n + 1) * sizeof(XUChar);
    XUScriptObject *object = nullptr;
    if (stringClass != nullptr && stringClass->staticFunctions != nullptr &&
        stringClass->staticFunctions[0].method == createEmpty) {
        /* The class's own empty constructor, run here without the
         * engine's bookkeeping of constructors in progress. */
        object = xuscAllocObjectWithRoom(context, stringClass, bytes, status);
        if (object != nullptr)
            setUpEmpty(context, object);
    } else {
        object = xuscNewObjectWithRoom(context, stringClass, bytes, kNoArguments, status);
    }
    if (object == nullptr)
        return nullptr;
    auto *room = reinterpret_cast<XUChar *>(reinterpret_cast<char *>(object) +
                                            object->classDefinition->instanceSize);
    /* The library's copy: an inlined one of a bounded size becomes a string
     * instruction that costs more to start than a short text takes. */
    gvMemSCpy(units, room, n * sizeof(XUChar));
    room[n] = 0;
    XUString *s = &asString(object)->string;
    s->stg = room;
    s->len = static_cast<XUStrSize>(n);
    return object;
}

} // namespace

/* --------------------------------------------------------- the rows */

XUStatus stringDestructor(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    XUString *s = &asString(object)->string;
    /* An object whose constructor never ran has a zeroed record. */
    if (s->hdr.release != nullptr)
        s->hdr.release(s);
    return XU_OK;
}

/* --------------------------------------------------------- class set-up */

XUScriptClass *stringClassCreate(XUPoolh pool)
{
    if (pool == nullptr)
        return nullptr;
    int32_t encodings = encodingConstantCount();
    int32_t constantCount = 1 + encodings + kNumberConstantCount;
    auto *constants = static_cast<XUScriptClassMember *>(
        pool->memAlloc(pool, sizeof(XUScriptClassMember) * static_cast<size_t>(constantCount),
                       XU_MEM_ZERO));
    if (constants == nullptr)
        return nullptr;

    int32_t classRows = kConstructorCount + stringClassMethodRowCount;
    size_t bytes = sizeof(XUScriptClass) + sizeof(XUScriptFunction) * static_cast<size_t>(classRows);
    auto *record = static_cast<XUScriptClass *>(pool->memAlloc(pool, bytes, XU_MEM_ZERO));
    if (record == nullptr) {
        pool->memFree(pool, constants);
        return nullptr;
    }

    XUScriptClassMember *row = constants;
    *row++ = XUScriptClassMember{u"newline", u"String", C_OBJECT, TRUE, {}};
    for (int32_t i = 0; i < encodings; ++i) {
        XUScriptValue value{};
        value.cValue.uintValue = static_cast<XUScriptUnsigned>(xuscEncodingNames[i].id);
        *row++ = XUScriptClassMember{xuscEncodingNames[i].name, kEmpty, C_UINTEGER, TRUE, value};
    }
    for (const NumberConstant &c : kNumberConstants) {
        XUScriptValue value{};
        value.cValue.uintValue = c.value;
        *row++ = XUScriptClassMember{c.name, kEmpty, C_UINTEGER, TRUE, value};
    }

    auto *rows = reinterpret_cast<XUScriptFunction *>(record + 1);
    std::memcpy(rows, kConstructors, sizeof kConstructors);
    if (stringClassMethodRowCount > 0)
        std::memcpy(rows + kConstructorCount, stringClassMethodRows,
                    sizeof(XUScriptFunction) * static_cast<size_t>(stringClassMethodRowCount));

    record->name = u"String";
    record->superClass = nullptr;
    record->methods = stringMethodRows;
    record->methodCount = stringMethodRowCount;
    record->staticFunctions = rows;
    record->staticFunctionCount = classRows;
    record->staticConstants = constants;
    record->staticConstantCount = constantCount;
    record->instanceSize = static_cast<int32_t>(sizeof(XUScriptString));
    record->instanceStructureName = u"XUScriptString";
    record->instanceMemberDeclarations = gMemberDeclarations;
    return record;
}

void stringClassRelease(XUPoolh pool, XUScriptClass *theClass)
{
    if (pool == nullptr || theClass == nullptr)
        return;
    if (theClass->staticConstants != nullptr)
        pool->memFree(pool, theClass->staticConstants);
    pool->memFree(pool, theClass);
}

XUStatus stringInitStatics(XUScriptContext *context, XUScriptClass *theClass)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    if (lang == nullptr || theClass == nullptr || theClass->staticConstantCount < 1)
        return XU_ARGERROR;
    XUStatus st = XU_OK;
    XUScriptObject *object =
        lang->newObject(context, theClass, nullptr, 0, kNoArguments, FALSE, &st);
    if (object == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    XUString *s = &asString(object)->string;
    static const XUChar kLineFeed = 0x000A;
    st = s->extHandle->stringCopyText(s, &kLineFeed, 1, NLScei_XUChar);
    if (st != XU_OK) {
        lang->releaseObject(context, object);
        return st;
    }
    /* The context's list keeps the one reference until the context goes. */
    lang->autorelObject(context, object);
    theClass->staticConstants[XUSC_STRING_CONSTANT_NEWLINE].value.cValue.objectValue = object;
    return XU_OK;
}

void stringSetPackageHooks(XUScriptLanguagePackage *package)
{
    if (package == nullptr)
        return;
    package->stringAddEntities = stringAddEntities;
    package->stringTrimWhitespace = stringTrimWhitespace;
    package->newCollator = collatorNew;
}

/* ---------------------------------------------------- runtime functions */

XUScriptObject *stringFromText(XUScriptContext *context, const XUChar *text, XUStrSize length,
                               XUStatus *status)
{
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    if (text != nullptr && length >= 0)
        return stringOfUnits(context, text, static_cast<size_t>(length), status);
    XUScriptString *made = makeString(context, kNoArguments, nullptr, 0, status);
    if (made == nullptr)
        return nullptr;
    return fill(context, made, text, length, NLScei_XUChar, status);
}

XUScriptObject *createString(XUScriptContext *context, XUString *string, XUStatus *status)
{
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    if (string == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    if (string->stg != nullptr && string->len >= 0)
        return stringOfUnits(context, string->stg, static_cast<size_t>(string->len), status);
    XUScriptString *made = makeString(context, kNoArguments, nullptr, 0, status);
    if (made == nullptr)
        return nullptr;
    return fill(context, made, string->stg, string->len, NLScei_XUChar, status);
}

XUScriptObject *stringWithLength(XUScriptContext *context, XUScriptUnsigned capacity,
                                 XUStatus *status)
{
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    cVal param{};
    param.uintValue = capacity;
    XUScriptString *made = makeString(context, u"(u)v", &param, 1, status);
    return made != nullptr ? &made->object : nullptr;
}

XUScriptObject *stringFromUTF8(XUScriptContext *context, const char *bytes, XUStrSize length,
                               XUStatus *status)
{
    XUStatus ignored;
    if (status == nullptr)
        status = &ignored;
    if (bytes != nullptr && length >= 0 && static_cast<size_t>(length) <= kOwnBlockUnits) {
        /* Never more units than bytes; ill-formed text is refused as the
         * string extension refuses it. */
        const auto *u8 = reinterpret_cast<const uint8_t *>(bytes);
        const size_t n = static_cast<size_t>(length);
        XUChar units[kOwnBlockUnits];
        size_t written = 0;
        if (n > 0 && gvUtf8ToUtf16(u8, n, units, kOwnBlockUnits, nullptr, &written) != XU_OK) {
            *status = XU_BADINPUT;
            return nullptr;
        }
        return stringOfUnits(context, units, written, status);
    }
    XUScriptString *made = makeString(context, kNoArguments, nullptr, 0, status);
    if (made == nullptr)
        return nullptr;
    return fill(context, made, bytes, length, U_UTF8_CE, status);
}

XUString *stringObjectCopy(XUScriptObject *string, XUPoolh pool)
{
    if (string == nullptr || pool == nullptr)
        return nullptr;
    XUString *s = &asString(string)->string;
    if (s->extHandle == nullptr)
        return nullptr;
    return s->extHandle->stringCreate(static_cast<XUExtensionh>(s->extHandle), pool, s->stg,
                                      s->len, TRUE);
}

XUStatus scriptThrow(XUScriptContext *context, const XUChar *name)
{
    if (context == nullptr || context->xustring == nullptr || name == nullptr)
        return XU_ARGERROR;
    XUString *tag = context->xustring->stringCreate(static_cast<XUExtensionh>(context->xustring),
                                                    context->pool, name, -1, TRUE);
    if (tag == nullptr)
        return XU_NOMEM;
    if (context->errorTag != nullptr)
        context->errorTag->hdr.release(context->errorTag);
    context->errorTag = tag;
    return SCRIPT_THROW;
}
