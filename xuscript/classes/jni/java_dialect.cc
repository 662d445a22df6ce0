/*
 * java_dialect.cc - the Java engine table: its slots and dialect data, the
 * type keywords, packages as class-name prefixes, comparison of Java
 * values, and the operations the dialect does not have.
 */
#include "java_dialect.h"

#include "../../engine/engine.h"
#include "../../engine/values.h"
#include "gvutf.h"

namespace {

/* The type keywords; the first row whose keyword equals the text wins. */
const ScriptTypeName javaTypeNameTable[] = {
    {u"boolean", 7, 'Z'}, {u"byte", 4, 'B'}, {u"char", 4, 'C'},  {u"short", 5, 'S'},
    {u"int", 3, 'I'},     {u"long", 4, 'J'}, {u"float", 5, 'F'}, {u"double", 6, 'D'},
    {nullptr, 0, 0},
};

/* Packages serve only as prefixes of class names: the name takes its "/"
 * form and nothing is loaded. */
XUStatus javaLoadPackage(XUScriptContext *, XUString *name, XUScriptPackageNode *node)
{
    if (name == nullptr)
        return XU_ARGERROR;
    for (XUStrSize i = 0; i < name->len; ++i)
        if (name->stg[i] == u'.')
            name->stg[i] = u'/';
    if (node != nullptr) {
        node->extension = nullptr;
        node->package = nullptr;
    }
    return XU_OK;
}

/* A value read by its own letter; letters without a number (C among them)
 * count as 0. */
double numberOf(char letter, cVal v)
{
    switch (letter) {
    case 'B':
        return static_cast<int8_t>(v.uintValue & 0xff);
    case 'S':
        return static_cast<int16_t>(v.uintValue & 0xffff);
    case 'I':
        return static_cast<int32_t>(v.uintValue & 0xffffffffu);
    case 'J':
        return static_cast<double>(v.intValue);
    case 'F': {
        float f;
        static_assert(sizeof f == 4);
        __builtin_memcpy(&f, &v, sizeof f);
        return f;
    }
    case 'D':
        return v.doubleValue;
    default:
        return 0.0;
    }
}

uint16_t unitOf(cVal v) { return static_cast<uint16_t>(v.uintValue & 0xffff); }

/* a minus b. A char is its unsigned 16-bit unit on either side. */
XUStatus javaCompareValues(char letterA, cVal a, char letterB, cVal b, double *difference)
{
    if (letterA == 'L' || letterB == 'L')
        return XU_ARGERROR;
    if (letterA == 'Z') {
        if (letterB != 'Z')
            return XU_ARGERROR;
        *difference = (a.uintValue & 0xff) == (b.uintValue & 0xff) ? 0.0 : -1.0;
        return XU_OK;
    }
    if (letterB == 'C') {
        *difference = static_cast<double>(unitOf(a)) - static_cast<double>(unitOf(b));
        return XU_OK;
    }
    if (letterB == 'Z')
        return XU_ARGERROR;
    const double left = letterA == 'C' ? static_cast<double>(unitOf(a)) : numberOf(letterA, a);
    const double right = numberOf(letterB, b);
    /* Equal infinities differ by NaN, which fails every test but "!=". */
    *difference = left == right ? 0.0 : left - right;
    return XU_OK;
}

XUBoolean javaIsArithmeticType(char letter)
{
    return letter == 'C' || letter == 'L' || letter == 'Z' ? FALSE : TRUE;
}

/* The Java dialect has no arithmetic operators. */
XUStatus javaApplyOperator(XUScriptContext *, cVal, char, cVal, char, XUString *, cVal *, char *)
{
    return XU_ARGERROR;
}

XUStatus javaStringValue(XUScriptContext *, XUScriptObject **, XUString **) { return XU_ARGERROR; }

void initConstantString(XUStringHandle xustring, XUString *record, XUPoolh pool,
                        const XUChar *text)
{
    xustring->stringInitStatic(xustring, record, pool, text, static_cast<XUStrSize>(gvStrTLen(text)));
}

} // namespace

char javaTypeForName(XUString *typeName)
{
    if (typeName == nullptr || typeName->stg == nullptr || typeName->len <= 0)
        return 0;
    return xuscjava::primitiveLetter(typeName->stg, static_cast<size_t>(typeName->len));
}

namespace xuscjava {

char primitiveLetter(const XUChar *text, size_t units)
{
    for (const ScriptTypeName *row = javaTypeNameTable; row->letter != 0; ++row)
        if (gvStrTEq(text, units, row->name, static_cast<size_t>(row->length)))
            return row->letter;
    return 0;
}

ModifiedUtf8::ModifiedUtf8(XUScriptContext *context, const XUChar *text, size_t units)
    : pool_(context->pool)
{
    bytes_ = static_cast<char *>(xumAlloc(pool_, 3 * units + 1, 0));
    if (bytes_ == nullptr)
        return;
    auto *out = reinterpret_cast<uint8_t *>(bytes_);
    size_t n = 0;
    for (size_t i = 0; i < units; ++i) {
        if (text[i] == 0) {
            out[n++] = 0xc0;
            out[n++] = 0x80;
            continue;
        }
        size_t written = 0;
        gvUtf16CharToUtf8(text[i], out + n, 3, &written);
        n += written;
    }
    out[n] = 0;
}

ModifiedUtf8::~ModifiedUtf8()
{
    if (bytes_ != nullptr)
        xumRelease(pool_, bytes_);
}

} // namespace xuscjava

extern "C" XUStatus engineInitJavaDialect(XUScriptEngine *engine, XUStringHandle xustring,
                                          XUPoolh pool)
{
    engine->typeForName = javaTypeForName;
    engine->callMethod = javaCallMethod;
    engine->stringToObject = javaStringToObject;
    engine->resolveStaticMember = javaResolveStaticMember;
    engine->referenceObject = referenceObject;
    engine->storeObjectReference = storeObjectReference;
    engine->objectToString = javaObjectToString;
    engine->parseLiteral = javaParseLiteral;
    engine->valueToString = javaValueToString;
    engine->clearValue = clearValue;
    engine->loadPackage = javaLoadPackage;
    engine->releaseDialect = engineNoOp;
    engine->resolveClassname = javaResolveClassname;
    engine->compareValues = javaCompareValues;
    engine->setTrueValue = setTrueValue;
    engine->objectsEqual = javaObjectsEqual;
    engine->isArithmeticType = javaIsArithmeticType;
    engine->applyOperator = javaApplyOperator;
    engine->stringValue = javaStringValue;
    /* The native-only slots stay unset. */

    engine->objectTypeLetter = 'L';
    engine->voidTypeLetter = 0;
    engine->booleanTypeLetter = 'Z';
    initConstantString(xustring, &engine->stringClassName, pool, u"java/lang/String");
    initConstantString(xustring, &engine->languagePackageName, pool, u"java.lang");
    initConstantString(xustring, &engine->constructorName, pool, u"<init>");
    initConstantString(xustring, &engine->objectClassName, pool, u"java/lang/Object");
    engine->defaultPackageDefinition = nullptr;
    return XU_OK;
}
