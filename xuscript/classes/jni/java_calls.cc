/*
 * java_calls.cc - Java method and constructor calls from a script's call
 * texts: the target (a constructor, an object variable's instance method,
 * or a class's static method), each argument text as a JNI value with its
 * part of the descriptor, the lookup and the call in the JNI "A" forms.
 *
 * Argument texts: "text" a Java String; a number literal its primitive;
 * otherwise an optional cast "(type)" and a name: a script variable's
 * value as it is, or Class.FIELD a static field (a String field without a
 * cast, else of the cast's type). The result's descriptor part follows the
 * wanted letter: none (the void letter) V, L an object of the result class
 * (java/lang/Object without one), any other letter itself.
 */
#include "java_dialect.h"

#include "../../engine/objects.h"
#include "gvtext.h"

#include <cstring>

using xuscjava::dropException;
using xuscjava::envOf;
using xuscjava::Local;
using xuscjava::ModifiedUtf8;

namespace {

/* A text slice of a kernel string, as a string of its own (the source
 * text is never changed through it). */
struct Slice {
    // Stays null when the string could not be made, so each user of a Slice tests this before
    // passing it on.
    XUString *string = nullptr;
    Slice(XUScriptContext *context, const XUChar *text, XUStrSize units)
    {
        string = context->xustring->stringCreate(context->xustring, context->pool, text, units, TRUE);
    }
    ~Slice()
    {
        if (string != nullptr)
            string->extHandle->stringDestroy(string);
    }
    // A copy would hold the same string and destroy it a second time, so copying is ruled out.
    Slice(const Slice &) = delete;
    Slice &operator=(const Slice &) = delete;
};

bool isBlank(XUChar c) { return gvIsSpaceT(c) != FALSE; }

/* Everything one call makes, given back in every case. */
struct JavaCall {
    XUScriptContext *context;
    JNIEnv *env;
    // One value per argument, in the order of the descriptor's parts. It stays null when there are
    // no arguments, which goes with the descriptor "()".
    jvalue *values = nullptr;
    jobject *references = nullptr; /* argument references this call made */
    int count = 0;
    // Grows from left to right: "(" from allocate, one part per argument, then ")" and the result.
    // The order of the append calls is therefore part of the result.
    XUString *descriptor = nullptr;

    JavaCall(XUScriptContext *c) : context(c), env(envOf(c)) {}
    JavaCall(const JavaCall &) = delete;
    JavaCall &operator=(const JavaCall &) = delete;
    ~JavaCall()
    {
        // This may run while an exception from the called method is pending; DeleteLocalRef is
        // among the JNI functions allowed in that state. Entries still null belong to arguments
        // that made no reference or were not reached.
        for (int i = 0; references != nullptr && i < count; ++i)
            if (references[i] != nullptr)
                env->DeleteLocalRef(references[i]);
        if (references != nullptr)
            xumRelease(context->pool, references);
        if (values != nullptr)
            xumRelease(context->pool, values);
        if (descriptor != nullptr)
            descriptor->extHandle->stringDestroy(descriptor);
    }

    XUStatus allocate(int n)
    {
        // Set before anything is allocated, since the destructor uses it as the bound of the
        // reference array. Both arrays are zeroed, so a call given up halfway can still be torn
        // down.
        count = n;
        descriptor = context->xustring->stringCreate(context->xustring, context->pool, u"(", 1, TRUE);
        if (descriptor == nullptr)
            return XU_NOMEM;
        if (n == 0)
            return XU_OK;
        values = static_cast<jvalue *>(
            xumAlloc(context->pool, sizeof(jvalue) * static_cast<size_t>(n), XU_MEM_ZERO));
        references = static_cast<jobject *>(
            xumAlloc(context->pool, sizeof(jobject) * static_cast<size_t>(n), XU_MEM_ZERO));
        return values != nullptr && references != nullptr ? XU_OK : XU_NOMEM;
    }

    XUStatus append(const XUChar *text, XUStrSize units)
    {
        // Any failure to extend the descriptor is reported as lack of memory, whatever the string
        // call answered.
        return descriptor->extHandle->stringConcatText(descriptor, text, units, NLSCEI_UTF16) == XU_OK
                   ? XU_OK
                   : XU_NOMEM;
    }
    XUStatus appendLetter(char letter)
    {
        XUChar unit = static_cast<XUChar>(letter);
        return append(&unit, 1);
    }
    /* "L" name ";" */
    XUStatus appendObject(const XUChar *name, XUStrSize units)
    {
        XUStatus status = append(u"L", 1);
        if (status == XU_OK)
            status = append(name, units);
        if (status == XU_OK)
            status = append(u";", 1);
        return status;
    }
};

/* "(type)" in front of an argument: the type and the rest after blanks. */
XUStatus splitCast(const XUChar *text, XUStrSize units, XUStrSize *castUnits, XUStrSize *rest)
{
    // Starts behind the "(" and takes the first ")". For "(int) x", 7 units long, close is 4,
    // castUnits becomes 3 and rest becomes 6, the index of "x". A cast with nothing after it is
    // refused, but an empty "()" gets through here and is left to appendCast.
    XUStrSize close = 1;
    while (close < units && text[close] != u')')
        ++close;
    if (close >= units)
        return SCRIPT_CALL_BADCAST;
    XUStrSize next = close + 1;
    while (next < units && isBlank(text[next]))
        ++next;
    if (next >= units)
        return SCRIPT_CALL_BADCAST;
    *castUnits = close - 1;
    *rest = next;
    return XU_OK;
}

/* The descriptor part of a cast: a primitive letter, or "L" + the cast
 * class's qualified name + ";". */
XUStatus appendCast(JavaCall &call, const XUChar *cast, XUStrSize units)
{
    // Keywords are tried before classes, so "int" gives "I" without asking the VM for a class of
    // that name.
    char letter = xuscjava::primitiveLetter(cast, static_cast<size_t>(units));
    if (letter != 0)
        return call.appendLetter(letter);
    Slice name(call.context, cast, units);
    if (name.string == nullptr)
        return XU_NOMEM;
    Local<jclass> castClass(call.env);
    XUString *qualified = nullptr;
    // The class is resolved only to learn the name under which it was found, because a short name
    // may match through a declared package. The null start value of qualified makes resolveClass
    // create a new string, which must be destroyed below. The class reference itself goes with
    // castClass.
    if (units <= 0 ||
        xuscjava::resolveClass(call.env, call.context, name.string, castClass.out(), &qualified) !=
            XU_OK)
        return SCRIPT_CALL_BADCAST;
    XUStatus status = call.appendObject(qualified->stg, qualified->len);
    qualified->extHandle->stringDestroy(qualified);
    return status;
}

/* One argument text: its value and its part of the descriptor. */
XUStatus readArgument(JavaCall &call, int index, XUString *argument)
{
    XUScriptContext *context = call.context;
    JNIEnv *env = call.env;
    const XUChar *text = argument->stg;
    XUStrSize units = argument->len;
    jvalue &value = call.values[index];

    // The first unit picks the kind of argument. Reading it without a length test relies on
    // javaCallMethod having refused null and empty texts beforehand.
    if (text[0] == u'"') {
        // Leaves out the quotes at both ends: "abc" with its quotes has 5 units, so 3 are copied
        // from the second unit on. The content is passed on as written, with no escape handling
        // here.
        XUStrSize inner = units >= 2 ? units - 2 : 0;
        ModifiedUtf8 bytes(context, text + 1, static_cast<size_t>(inner));
        if (bytes.get() == nullptr)
            return XU_NOMEM;
        jstring string = env->NewStringUTF(bytes.get());
        if (string == nullptr) {
            dropException(env);
            return SCRIPT_CALL_JAVAEXCEPTION;
        }
        // Recorded for JavaCall's destructor, because the reference has to live until the Java
        // method has returned.
        call.references[index] = string;
        value.l = string;
        // 18 is the unit count of the whole part: 16 for java/lang/String plus the "L" and the
        // ";".
        return call.append(u"Ljava/lang/String;", 18);
    }

    // A minus sign or digit settles it as a number, so such a text is not looked up as a variable
    // even if the literal fails to parse.
    if (text[0] == u'-' || gvIsDigitT(text[0])) {
        cVal cell{};
        char letter = 0;
        XUStatus status = javaParseLiteral(context, argument, &cell, &letter);
        if (status != XU_OK)
            return status == XU_NOMEM ? status : SCRIPT_PARSE_BADARGUMENTS;
        // The cell already holds the value in its Java width from the first byte on, so the bytes
        // can be copied without a switch over the letter.
        std::memcpy(&value, &cell, sizeof value);
        return call.appendLetter(letter);
    }

    const XUChar *cast = nullptr;
    XUStrSize castUnits = 0;
    if (text[0] == u'(') {
        XUStrSize rest = 0;
        XUStatus status = splitCast(text, units, &castUnits, &rest);
        if (status != XU_OK)
            return status;
        // The cast keeps pointing into the argument's own text, which outlives this function,
        // while text and units move on to the name behind it.
        cast = text + 1;
        text += rest;
        units -= rest;
    }

    Slice name(context, text, units);
    if (name.string == nullptr)
        return XU_NOMEM;
    // Variables come before static fields, so a variable hides a field whose full text is the
    // same.
    VariableInfo *variable = engineFindVariable(context, name.string);
    if (variable != nullptr) {
        // A cast does not convert numbers: it is accepted only on an object variable, where it
        // changes the descriptor part and leaves the value alone. That lets a script choose an
        // overload declared with another class than the variable's.
        if (cast != nullptr && variable->type != 'L')
            return SCRIPT_CALL_ILLEGALCAST;
        // An object reference copied here still belongs to the variable, so it is not entered in
        // call.references, whose entries are deleted after the call.
        std::memcpy(&value, &variable->value, sizeof value);
        if (cast != nullptr)
            return appendCast(call, cast, castUnits);
        if (variable->type == 'L')
            return call.appendObject(variable->classname.stg, variable->classname.len);
        return call.appendLetter(variable->type);
    }

    /* Class.FIELD: a static field. */
    XUStrSize dot = -1;
    // Searches from the right, so the last dot splits class and field: "java.io.File.separator"
    // gives "java.io.File" and "separator". Index 0 is left out because the class name before the
    // dot may not be empty.
    for (XUStrSize i = units - 1; i > 0 && dot < 0; --i)
        if (text[i] == u'.')
            dot = i;
    if (dot <= 0)
        return SCRIPT_CALL_UNKNOWNPARAMETER;
    Slice owner(context, text, dot);
    Slice field(context, text + dot + 1, units - dot - 1);
    Slice castName(context, cast != nullptr ? cast : u"", castUnits);
    if (owner.string == nullptr || field.string == nullptr || castName.string == nullptr)
        return XU_NOMEM;
    bool isReference = false;
    if (xuscjava::readStaticField(env, context, owner.string, field.string,
                                  cast != nullptr ? castName.string : nullptr, &isReference,
                                  &value) != XU_OK)
        return SCRIPT_CALL_UNKNOWNPARAMETER;
    // An object read from a field is a new local reference, unlike a variable's, so this call has
    // to delete it.
    if (isReference)
        call.references[index] = value.l;
    if (cast == nullptr)
        return call.append(u"Ljava/lang/String;", 18);
    return appendCast(call, cast, castUnits);
}

/* The result's part of the descriptor. */
XUStatus appendResult(JavaCall &call, char letter, XUString *resultClass)
{
    switch (letter) {
    // 0 is the void letter of the Java engine table; constructors arrive here as 'V'.
    case 0:
    case 'V':
        return call.appendLetter('V');
    case 'L':
        if (resultClass != nullptr && resultClass->len > 0)
            return call.appendObject(resultClass->stg, resultClass->len);
        return call.append(u"Ljava/lang/Object;", 18);
    case 'Z':
    case 'B':
    case 'C':
    case 'S':
    case 'I':
    case 'J':
    case 'F':
    case 'D':
        return call.appendLetter(letter);
    // Unknown letters stop here, before the lookup. This is why the default branch of invoke can
    // take whatever reaches it as void.
    default:
        return XU_ARGERROR;
    }
}

/* The call in the form the result letter asks for; the value in its Java
 * width, an object as a new global reference. */
XUStatus invoke(JavaCall &call, jobject target, jclass theClass, bool isStatic, jmethodID method,
                char letter, cVal *result)
{
    JNIEnv *env = call.env;
    const jvalue *args = call.values;
    jvalue v{};
    jobject object = nullptr;
// JNI requires the call form to match the method's return type. It does because the same letter
// also wrote the result part of the descriptor used for the lookup.
#define XUSC_JAVA_CALL(Type, field)                                                      \
    v.field = isStatic ? env->CallStatic##Type##MethodA(theClass, method, args)          \
                       : env->Call##Type##MethodA(target, method, args)
    switch (letter) {
    case 'Z': XUSC_JAVA_CALL(Boolean, z); break;
    case 'B': XUSC_JAVA_CALL(Byte, b); break;
    case 'C': XUSC_JAVA_CALL(Char, c); break;
    case 'S': XUSC_JAVA_CALL(Short, s); break;
    case 'I': XUSC_JAVA_CALL(Int, i); break;
    case 'J': XUSC_JAVA_CALL(Long, j); break;
    case 'F': XUSC_JAVA_CALL(Float, f); break;
    case 'D': XUSC_JAVA_CALL(Double, d); break;
    case 'L': XUSC_JAVA_CALL(Object, l); object = v.l; break;
    default:
        if (isStatic)
            env->CallStaticVoidMethodA(theClass, method, args);
        else
            env->CallVoidMethodA(target, method, args);
        break;
    }
#undef XUSC_JAVA_CALL
    // Takes over the local result before the exception test, so it is deleted on each return path;
    // for the other letters it holds null.
    Local<jobject> local(env, object);
    /* The called method's exception stays pending for the Java caller. */
    if (env->ExceptionCheck())
        return SCRIPT_CALL_JAVAEXCEPTION;
    if (letter == 'L') {
        // A Java null is a valid result: the call succeeds and the cell keeps the zero that
        // javaCallMethod put there.
        if (object != nullptr) {
            jobject global = env->NewGlobalRef(object);
            if (global == nullptr || env->ExceptionCheck())
                return SCRIPT_CALL_JAVAEXCEPTION;
            result->objectValue = reinterpret_cast<XUScriptObject *>(global);
        }
        return XU_OK;
    }
    if (letter != 0 && letter != 'V')
        std::memcpy(result, &v, sizeof *result);
    return XU_OK;
}

// The result is a global reference, because the local one from NewObjectA ends with this function
// while the script variable goes on using the object. An exception thrown by the constructor stays
// pending, as in invoke.
XUStatus construct(JavaCall &call, jclass theClass, jmethodID method, cVal *result)
{
    JNIEnv *env = call.env;
    Local<jobject> made(env, env->NewObjectA(theClass, method, call.values));
    if (made.get() == nullptr || env->ExceptionCheck())
        return SCRIPT_CALL_JAVAEXCEPTION;
    jobject global = env->NewGlobalRef(made.get());
    if (global == nullptr || env->ExceptionCheck())
        return SCRIPT_CALL_JAVAEXCEPTION;
    result->objectValue = reinterpret_cast<XUScriptObject *>(global);
    return XU_OK;
}

} // namespace

XUStatus javaCallMethod(XUScriptContext *context, XUString *method, XUString *arguments, int count,
                        char resultType, XUString *resultClass, cVal *result)
{
    cVal scratch{};
    if (result == nullptr)
        result = &scratch;
    // Cleared before the checks, so a caller does not find an old value there after an early error
    // return.
    result->uintValue = 0;
    if (context == nullptr || context->env == nullptr || method == nullptr ||
        method->stg == nullptr || (count > 0 && arguments == nullptr))
        return XU_ARGERROR;
    if (count < 0)
        count = 0;
    JNIEnv *env = envOf(context);
    /* Room for the class, the arguments' references and the result, when
     * the VM's guaranteed 16 local references may not do. */
    if (count > 8 && env->EnsureLocalCapacity(count + 8) != 0) {
        dropException(env);
        return XU_NOMEM;
    }

    /* 1. The kind of call. */
    const XUString &constructorName = context->scriptEngine.constructorName;
    // The method text has to be exactly "<init>", and the class to construct then comes from
    // resultClass. All other texts need the form target.method.
    bool isConstructor = gvStrTEq(method->stg, static_cast<size_t>(method->len),
                                  constructorName.stg, static_cast<size_t>(constructorName.len));
    XUStrSize dot = -1;
    if (!isConstructor) {
        // The last dot separates the method: "java.lang.Math.max" has it at 14, giving the target
        // "java.lang.Math" and the method "max". A dot at either end is refused.
        for (XUStrSize i = method->len - 1; i > 0 && dot < 0; --i)
            if (method->stg[i] == u'.')
                dot = i;
        if (dot <= 0 || dot + 1 >= method->len)
            return SCRIPT_PARSE_BADTAG;
    }

    /* 2. Argument texts. */
    for (int i = 0; i < count; ++i)
        if (arguments[i].stg == nullptr || arguments[i].len <= 0)
            return SCRIPT_PARSE_BADARGUMENTS;

    /* 3. The target. */
    Local<jclass> theClass(env);
    jobject target = nullptr;
    bool isStatic = false;
    if (isConstructor) {
        Slice name(context, resultClass != nullptr ? resultClass->stg : u"",
                   resultClass != nullptr ? resultClass->len : 0);
        if (name.string == nullptr)
            return XU_NOMEM;
        if (xuscjava::resolveClass(env, context, name.string, theClass.out(), nullptr) != XU_OK) {
            dropException(env);
            return SCRIPT_CALL_UNKNOWNOBJECT;
        }
    } else {
        Slice targetName(context, method->stg, dot);
        if (targetName.string == nullptr)
            return XU_NOMEM;
        // The same order as for arguments: a variable named like a class wins, and the call
        // becomes an instance call.
        VariableInfo *variable = engineFindVariable(context, targetName.string);
        if (variable != nullptr) {
            /* Only an object variable has methods to call. */
            if (variable->type != 'L')
                return SCRIPT_CALL_NOTOBJECT;
            target = reinterpret_cast<jobject>(variable->value.cValue.objectValue);
            if (target == nullptr)
                return SCRIPT_CALL_NULLOBJECT;
            // This is the object's runtime class, not the class the variable was declared with, so
            // methods that only the actual class has are found too. The target remains the
            // variable's reference and is not deleted here.
            theClass.reset(env->GetObjectClass(target));
        } else {
            if (xuscjava::resolveClass(env, context, targetName.string, theClass.out(), nullptr) !=
                XU_OK) {
                dropException(env);
                return SCRIPT_CALL_UNKNOWNOBJECT;
            }
            isStatic = true;
        }
    }

    /* 4.-6. Arguments and the descriptor. */
    JavaCall call(context);
    // From here on the work stops at the first failing status, and the destructor of call gives
    // back what was made so far.
    XUStatus status = call.allocate(count);
    for (int i = 0; status == XU_OK && i < count; ++i)
        status = readArgument(call, i, &arguments[i]);
    if (status == XU_OK)
        status = call.append(u")", 1);
    // For a constructor resultClass names the class to build, not a return type; JNI looks
    // constructors up with a void result, so resultType is ignored.
    char letter = isConstructor ? 'V' : resultType;
    if (status == XU_OK)
        status = appendResult(call, letter, resultClass);
    if (status != XU_OK)
        return status;
    // Class names from variables or resultClass may be written with dots, while JNI descriptors
    // need slashes: "(Ljava.util.List;)V" becomes "(Ljava/util/List;)V". It must happen before the
    // modified UTF-8 copy is taken below.
    for (XUStrSize i = 0; i < call.descriptor->len; ++i)
        if (call.descriptor->stg[i] == u'.')
            call.descriptor->stg[i] = u'/';

    /* 7. The lookup. */
    const XUChar *nameText = isConstructor ? constructorName.stg : method->stg + dot + 1;
    size_t nameUnits = isConstructor ? static_cast<size_t>(constructorName.len)
                                     : static_cast<size_t>(method->len - dot - 1);
    ModifiedUtf8 name(context, nameText, nameUnits);
    ModifiedUtf8 descriptor(context, call.descriptor->stg, static_cast<size_t>(call.descriptor->len));
    if (name.get() == nullptr || descriptor.get() == nullptr)
        return XU_NOMEM;
    jmethodID id = isStatic ? env->GetStaticMethodID(theClass.get(), name.get(), descriptor.get())
                            : env->GetMethodID(theClass.get(), name.get(), descriptor.get());
    // A failed lookup leaves an exception such as NoSuchMethodError pending. It is cleared here,
    // so the script gets only the status, in contrast to exceptions raised by the call itself.
    if (id == nullptr || env->ExceptionCheck()) {
        dropException(env);
        return SCRIPT_CALL_UNKNOWNMETHOD;
    }

    /* 8. The call. */
    if (isConstructor)
        return construct(call, theClass.get(), id, result);
    return invoke(call, target, theClass.get(), isStatic, id, letter, result);
}
