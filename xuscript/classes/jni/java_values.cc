/*
 * java_values.cc - the Java dialect's values: class names resolved in the
 * VM, static fields, literals parsed by the boxed classes, Java Strings to
 * and from kernel strings, and object equality.
 */
#include "java_dialect.h"

#include "gvtext.h"

#include <cstring>

using xuscjava::dropException;
using xuscjava::envOf;
using xuscjava::Local;
using xuscjava::ModifiedUtf8;

namespace {

// JNI descriptor of a java.lang.String field. javaResolveStaticMember looks fields up with it, so
// a static field declared with another type is not found there.
constexpr char kStringDescriptor[] = "Ljava/lang/String;";

/* The boxed class of a primitive letter, with its parse method. */
struct Boxed {
    // The JNI type letter, which is also the return letter at the end of parseDescriptor.
    char letter;
    const char *className;
    // Both parse members are null for Boolean. javaParseLiteral answers "true" and "false" before
    // it consults the table, so it never calls through that row.
    const char *parse;
    const char *parseDescriptor;
};

// There is no row for 'C' or 'L', so boxedOf gives null for a char or a reference and callers have
// to allow for that. A new row needs its class name in slash form, since it goes straight to
// FindClass.
constexpr Boxed kBoxed[] = {
    {'Z', "java/lang/Boolean", nullptr, nullptr},
    {'B', "java/lang/Byte", "parseByte", "(Ljava/lang/String;)B"},
    {'D', "java/lang/Double", "parseDouble", "(Ljava/lang/String;)D"},
    {'F', "java/lang/Float", "parseFloat", "(Ljava/lang/String;)F"},
    {'I', "java/lang/Integer", "parseInt", "(Ljava/lang/String;)I"},
    {'J', "java/lang/Long", "parseLong", "(Ljava/lang/String;)J"},
    {'S', "java/lang/Short", "parseShort", "(Ljava/lang/String;)S"},
};

const Boxed *boxedOf(char letter)
{
    for (const Boxed &b : kBoxed)
        if (b.letter == letter)
            return &b;
    return nullptr;
}

/* A cell of a Java value in its own width, the rest zero. */
cVal cellOf(char letter, jvalue v)
{
    // Clearing first matters because each case copies only the bytes of its own type. A Java byte
    // of -1 therefore leaves one 0xff byte and seven zero bytes; it is not sign-extended over the
    // cell.
    cVal cell{};
    switch (letter) {
    case 'Z':
    case 'B':
        std::memcpy(&cell, &v, 1);
        break;
    case 'C':
    case 'S':
        std::memcpy(&cell, &v, 2);
        break;
    case 'I':
    case 'F':
        std::memcpy(&cell, &v, 4);
        break;
    // Long, double and any other letter take the whole eight bytes.
    default:
        std::memcpy(&cell, &v, 8);
        break;
    }
    return cell;
}

jvalue jvalueOf(cVal cell)
{
    jvalue v;
    // The copy below reads sizeof v bytes out of cell, so the two unions must have the same size.
    // All bits pass unchanged; a caller that needs a narrow value cleaned runs cellOf first.
    static_assert(sizeof v == sizeof cell);
    std::memcpy(&v, &cell, sizeof v);
    return v;
}

/* name, or package "/" name, as a class of the VM; NULL (exception
 * cleared) when there is none. */
jclass findClass(JNIEnv *env, XUScriptContext *context, const XUString *package, const XUString *name)
{
    // Room for the package and its slash. Package "java/util" (9) gives prefix 10, and with the
    // name "Date" (4) units is 14. Without a package the prefix is 0 and the name starts the
    // buffer.
    size_t prefix = package != nullptr ? static_cast<size_t>(package->len) + 1 : 0;
    size_t units = prefix + static_cast<size_t>(name->len);
    // The two extra bytes keep the request above zero. No terminator is written, so the length
    // travels separately in units.
    auto *text = static_cast<XUChar *>(xumAlloc(context->pool, units * sizeof(XUChar) + 2, 0));
    if (text == nullptr)
        return nullptr;
    if (package != nullptr) {
        std::memcpy(text, package->stg, static_cast<size_t>(package->len) * sizeof(XUChar));
        text[package->len] = u'/';
    }
    std::memcpy(text + prefix, name->stg, static_cast<size_t>(name->len) * sizeof(XUChar));
    jclass found = nullptr;
    {
        // The inner block ends the life of bytes before text, from which it was made, goes back to
        // the pool.
        ModifiedUtf8 bytes(context, text, units);
        if (bytes.get() != nullptr) {
            found = env->FindClass(bytes.get());
            // A failed FindClass leaves an exception pending, and most JNI calls are not allowed
            // in that state. resolveClass calls this again for the next package, so the exception
            // has to be cleared here. Every exception counts as "no such class".
            if (env->ExceptionCheck()) {
                env->ExceptionClear();
                found = nullptr;
            }
        }
    }
    xumRelease(context->pool, text);
    return found;
}

/* The qualified name into *qualified: a new string, or the given one
 * overwritten. */
XUStatus storeQualified(XUScriptContext *context, const XUString *package, const XUString *name,
                        XUString **qualified)
{
    // The result is built in target, and *qualified is assigned only at the end. A caller that
    // passed in null therefore still sees null after a failure.
    XUStringHandle ext = context->xustring;
    XUString *target = *qualified;
    if (target == nullptr) {
        target = ext->stringCreate(ext, context->pool, nullptr, 0, TRUE);
        if (target == nullptr)
            return XU_NOMEM;
    }
    XUStatus status = XU_OK;
    if (package != nullptr) {
        status = ext->stringCopyText(target, package->stg, package->len, NLSCEI_UTF16);
        if (status == XU_OK)
            status = ext->stringConcatText(target, u"/", 1, NLSCEI_UTF16);
        if (status == XU_OK)
            status = ext->stringConcatText(target, name->stg, name->len, NLSCEI_UTF16);
    } else {
        status = ext->stringCopyText(target, name->stg, name->len, NLSCEI_UTF16);
    }
    // Only a string created here is destroyed. One handed in by the caller stays the caller's,
    // though its text may already be partly overwritten.
    if (status != XU_OK) {
        if (*qualified == nullptr)
            ext->stringDestroy(target);
        return status;
    }
    *qualified = target;
    return XU_OK;
}

/* A kernel string of modified UTF-8 bytes (UTF-8 text of the context's
 * pool); NULL with the status when it cannot be made. */
XUString *fromModified(XUScriptContext *context, const char *bytes, size_t count, XUStatus *status)
{
    // Modified UTF-8 spends two bytes on a NUL and six on a supplementary character, where UTF-8
    // needs one and four. The converted text is thus never longer than the source, and count + 1
    // bytes are enough.
    auto *utf8 = static_cast<uint8_t *>(xumAlloc(context->pool, count + 1, 0));
    if (utf8 == nullptr) {
        *status = XU_NOMEM;
        return nullptr;
    }
    size_t written = 0;
    gvModifiedToUtf8(reinterpret_cast<const uint8_t *>(bytes), count, utf8, count + 1, &written,
                     GV_MUTF8_NULFORM);
    XUString *out = nullptr;
    *status = context->xustring->stringCreateEncoded(context->xustring, &out, context->pool, utf8,
                                                     written, NLSCEI_UTF8);
    // The buffer is only a stage between the two encodings and is released whether or not the
    // string was made.
    xumRelease(context->pool, utf8);
    return *status == XU_OK ? out : nullptr;
}

/* The text of a Java String as a kernel string. */
XUString *stringText(JNIEnv *env, XUScriptContext *context, jstring string, XUStatus *status)
{
    // The characters belong to the VM until ReleaseStringUTFChars, so each path that got them must
    // release them. The string reference itself stays with the caller.
    const char *chars = env->GetStringUTFChars(string, nullptr);
    if (chars == nullptr || dropException(env)) {
        if (chars != nullptr)
            env->ReleaseStringUTFChars(string, chars);
        *status = SCRIPT_JAVAEXCEPTION;
        return nullptr;
    }
    // This length counts modified UTF-8 bytes, not UTF-16 units, and so matches what chars points
    // at.
    jsize length = env->GetStringUTFLength(string);
    XUString *out = fromModified(context, chars, static_cast<size_t>(length), status);
    env->ReleaseStringUTFChars(string, chars);
    return out;
}

} // namespace

namespace xuscjava {

// Tries the name as given, then behind each imported package in list order, and the first hit
// wins: with packages java/util and java/sql, "Date" gives java/util/Date. On success the caller
// owns the local reference in *found; on failure *found is null. Pass null for qualified when the
// full name is not needed.
XUStatus resolveClass(JNIEnv *env, XUScriptContext *context, XUString *name, jclass *found,
                      XUString **qualified)
{
    *found = nullptr;
    if (name == nullptr || name->stg == nullptr || name->len <= 0)
        return XU_ARGERROR;
    // The caller's string is changed in place and stays so, even when no class is found:
    // "java.util.Date" becomes "java/util/Date". Package names are not converted here, so they
    // must already use slashes.
    for (XUStrSize i = 0; i < name->len; ++i)
        if (name->stg[i] == u'.')
            name->stg[i] = u'/';
    // Stays null when the bare name was found, which tells storeQualified to copy the name alone.
    const XUString *hitPackage = nullptr;
    jclass theClass = findClass(env, context, nullptr, name);
    for (XUScriptPackageNode *node = context->packages; theClass == nullptr && node != nullptr;
         node = node->next) {
        // An unnamed package would only repeat the bare lookup with a leading slash.
        if (node->name == nullptr || node->name->len <= 0)
            continue;
        theClass = findClass(env, context, node->name, name);
        hitPackage = node->name;
    }
    if (theClass == nullptr)
        return SCRIPT_UNKNOWNCLASS;
    // If the full name cannot be stored, the class reference is dropped too, so the caller never
    // gets one result without the other.
    if (qualified != nullptr) {
        XUStatus status = storeQualified(context, hitPackage, name, qualified);
        if (status != XU_OK) {
            env->DeleteLocalRef(theClass);
            return status;
        }
    }
    *found = theClass;
    return XU_OK;
}

// Reads a static field whose declared type is given by cast, or is String when cast is null. JNI
// matches descriptors exactly, so a cast to a supertype of the declared type finds nothing.
// *isReference and *value are written only on success, and a reference in value->l is a local one
// that the caller must release.
XUStatus readStaticField(JNIEnv *env, XUScriptContext *context, XUString *className,
                         XUString *fieldName, XUString *cast, bool *isReference, jvalue *value)
{
    if (className == nullptr || className->len <= 0 || fieldName == nullptr || fieldName->len <= 0)
        return XU_ARGERROR;
    Local<jclass> owner(env);
    XUStatus status = resolveClass(env, context, className, owner.out(), nullptr);
    if (status != XU_OK)
        return status;

    /* The field's descriptor: a String without a cast. */
    char letter = 'L';
    // Starts as the String descriptor and is overwritten when there is a cast. From here to the
    // single destroy after the conversions, each early return has to destroy it.
    XUString *descriptor = context->xustring->stringCreate(context->xustring, context->pool,
                                                           u"Ljava/lang/String;", -1, TRUE);
    if (descriptor == nullptr)
        return XU_NOMEM;
    if (cast != nullptr) {
        if (cast->len <= 0) {
            descriptor->extHandle->stringDestroy(descriptor);
            return XU_ARGERROR;
        }
        // A result other than 0 is the whole descriptor, for example "I" for an int. Otherwise the
        // cast is taken as a class name and becomes "L", the resolved name and ";", so "Date" may
        // give "Ljava/util/Date;".
        char primitive = primitiveLetter(cast->stg, static_cast<size_t>(cast->len));
        if (primitive != 0) {
            letter = primitive;
            XUChar unit = static_cast<XUChar>(primitive);
            status = descriptor->extHandle->stringCopyText(descriptor, &unit, 1, NLSCEI_UTF16);
        } else {
            Local<jclass> castClass(env);
            XUString *qualified = nullptr;
            status = resolveClass(env, context, cast, castClass.out(), &qualified);
            if (status == XU_OK) {
                status = descriptor->extHandle->stringCopyText(descriptor, u"L", 1, NLSCEI_UTF16);
                if (status == XU_OK)
                    status = descriptor->extHandle->stringConcat(descriptor, qualified);
                if (status == XU_OK)
                    status = descriptor->extHandle->stringConcatText(descriptor, u";", 1,
                                                                      NLSCEI_UTF16);
                // A failure while joining the pieces is reported as lack of memory, while a
                // failure of resolveClass keeps its own status.
                if (status != XU_OK)
                    status = XU_NOMEM;
                qualified->extHandle->stringDestroy(qualified);
            }
        }
        if (status != XU_OK) {
            descriptor->extHandle->stringDestroy(descriptor);
            return status;
        }
    }

    ModifiedUtf8 field(context, fieldName->stg, static_cast<size_t>(fieldName->len));
    ModifiedUtf8 signature(context, descriptor->stg, static_cast<size_t>(descriptor->len));
    // Both conversions are done, so the descriptor can go before their results are checked, and
    // one call serves the success and failure paths.
    descriptor->extHandle->stringDestroy(descriptor);
    if (field.get() == nullptr || signature.get() == nullptr)
        return XU_FAILED;
    // This call may also initialise the class, so an exception from a static initialiser ends up
    // as SCRIPT_UNKNOWNMEMBER as well.
    jfieldID id = env->GetStaticFieldID(owner.get(), field.get(), signature.get());
    if (id == nullptr || env->ExceptionCheck()) {
        env->ExceptionClear();
        return SCRIPT_UNKNOWNMEMBER;
    }
    jvalue v{};
    // The getter must fit the descriptor used for the lookup. The default case serves both the
    // String descriptor and a class cast, as letter is 'L' for both.
    switch (letter) {
    case 'Z': v.z = env->GetStaticBooleanField(owner.get(), id); break;
    case 'B': v.b = env->GetStaticByteField(owner.get(), id); break;
    case 'C': v.c = env->GetStaticCharField(owner.get(), id); break;
    case 'S': v.s = env->GetStaticShortField(owner.get(), id); break;
    case 'I': v.i = env->GetStaticIntField(owner.get(), id); break;
    case 'J': v.j = env->GetStaticLongField(owner.get(), id); break;
    case 'F': v.f = env->GetStaticFloatField(owner.get(), id); break;
    case 'D': v.d = env->GetStaticDoubleField(owner.get(), id); break;
    default: v.l = env->GetStaticObjectField(owner.get(), id); break;
    }
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        if (letter == 'L' && v.l != nullptr)
            env->DeleteLocalRef(v.l);
        return SCRIPT_UNKNOWNMEMBER;
    }
    *isReference = letter == 'L';
    *value = v;
    return XU_OK;
}

} // namespace xuscjava

// On success *theClass holds a JNI local reference under another pointer type; it is a handle and
// must not be dereferenced as an XUScriptClass. A caller that wants only the full name passes null
// for theClass, and the reference is deleted here.
XUStatus javaResolveClassname(void *env, XUScriptContext *context, XUString *name,
                              XUScriptClass **theClass, XUString **fullName)
{
    jclass found = nullptr;
    XUStatus status = xuscjava::resolveClass(static_cast<JNIEnv *>(env), context, name, &found,
                                             fullName);
    if (theClass != nullptr)
        *theClass = reinterpret_cast<XUScriptClass *>(found);
    else if (found != nullptr)
        static_cast<JNIEnv *>(env)->DeleteLocalRef(found);
    return status;
}

// Unlike readStaticField this takes no cast and finds String fields only, and it reports each
// failure of resolveClass as SCRIPT_UNKNOWNCLASS. A field that holds null is still a success, with
// type 'L' and a null object.
XUStatus javaResolveStaticMember(XUScriptContext *context, XUString *classname,
                                 XUString *membername, char *type, XUScriptValue *result)
{
    if (result != nullptr)
        result->cValue.uintValue = 0;
    if (classname == nullptr || classname->len <= 0 || membername == nullptr ||
        membername->len <= 0)
        return XU_ARGERROR;
    JNIEnv *env = envOf(context);
    Local<jclass> owner(env);
    XUStatus status = xuscjava::resolveClass(env, context, classname, owner.out(), nullptr);
    if (status != XU_OK)
        return SCRIPT_UNKNOWNCLASS;
    ModifiedUtf8 member(context, membername->stg, static_cast<size_t>(membername->len));
    if (member.get() == nullptr)
        return XU_NOMEM;
    jfieldID id = env->GetStaticFieldID(owner.get(), member.get(), kStringDescriptor);
    if (id == nullptr || env->ExceptionCheck()) {
        env->ExceptionClear();
        return SCRIPT_UNKNOWNMEMBER;
    }
    jobject value = env->GetStaticObjectField(owner.get(), id);
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return SCRIPT_UNKNOWNMEMBER;
    }
    if (type != nullptr)
        *type = 'L';
    // The local reference passes to the caller through result, or is deleted when nobody takes it.
    if (result != nullptr)
        result->cValue.objectValue = reinterpret_cast<XUScriptObject *>(value);
    else if (value != nullptr)
        env->DeleteLocalRef(value);
    return XU_OK;
}

// Examples: "12" is an int, "12L" a long, "2.5" a double, "2.5F" a float and "7D" the double 7.0.
// A number its type cannot hold, such as "300B", makes the Java parser throw and gives
// SCRIPT_JAVAEXCEPTION. *value and *type are written only on success.
XUStatus javaParseLiteral(XUScriptContext *context, XUString *text, cVal *value, char *type)
{
    if (text == nullptr || value == nullptr || type == nullptr)
        return XU_ARGERROR;
    size_t units = text->len > 0 ? static_cast<size_t>(text->len) : 0;
    const XUChar *t = text->stg;
    // The match is exact, so "True" goes on to the number path and fails in parseInt.
    if (gvStrTEq(t, units, u"true", 4) || gvStrTEq(t, units, u"false", 5)) {
        *value = cVal{};
        // Only the two words reach this point, so their length tells them apart.
        value->boolValue = units == 4 ? TRUE : FALSE;
        *type = 'Z';
        return XU_OK;
    }
    /* The suffix picks the type and goes; a "." makes a double or, with F,
     * a float. */
    bool dotted = false;
    for (size_t i = 0; i < units; ++i)
        dotted = dotted || t[i] == u'.';
    XUChar last = units > 0 ? t[units - 1] : 0;
    char letter = dotted ? 'D' : 'I';
    // Only F is cut from a dotted literal. In "1.5D" the D stays, as Double.parseDouble accepts
    // it.
    if (dotted && last == u'F') {
        letter = 'F';
        --units;
    } else if (!dotted) {
        // Suffixes are upper case only. "12l" keeps the letter 'I' and its last character, and
        // parseInt then rejects it.
        switch (last) {
        case u'B': letter = 'B'; break;
        case u'D': letter = 'D'; break;
        case u'F': letter = 'F'; break;
        case u'L': letter = 'J'; break;
        case u'S': letter = 'S'; break;
        default: break;
        }
        // A letter other than 'I' means a suffix was found. A lone "L" leaves zero units, and
        // parseLong throws on the empty text.
        if (letter != 'I')
            --units;
    }

    JNIEnv *env = envOf(context);
    // Not null: the letter is one of B, D, F, I, J and S, and each has a row with a parse method.
    const Boxed *boxed = boxedOf(letter);
    ModifiedUtf8 bytes(context, t, units);
    if (bytes.get() == nullptr)
        return XU_NOMEM;
    Local<jstring> string(env, env->NewStringUTF(bytes.get()));
    if (string.get() == nullptr) {
        env->ExceptionClear();
        return XU_NOMEM;
    }
    Local<jclass> owner(env, env->FindClass(boxed->className));
    if (owner.get() == nullptr || dropException(env))
        return SCRIPT_JAVAEXCEPTION;
    jmethodID parse = env->GetStaticMethodID(owner.get(), boxed->parse, boxed->parseDescriptor);
    if (parse == nullptr || dropException(env))
        return SCRIPT_JAVAEXCEPTION;
    jvalue argument;
    argument.l = string.get();
    jvalue v{};
    switch (letter) {
    case 'B': v.b = env->CallStaticByteMethodA(owner.get(), parse, &argument); break;
    case 'D': v.d = env->CallStaticDoubleMethodA(owner.get(), parse, &argument); break;
    case 'F': v.f = env->CallStaticFloatMethodA(owner.get(), parse, &argument); break;
    case 'J': v.j = env->CallStaticLongMethodA(owner.get(), parse, &argument); break;
    case 'S': v.s = env->CallStaticShortMethodA(owner.get(), parse, &argument); break;
    default: v.i = env->CallStaticIntMethodA(owner.get(), parse, &argument); break;
    }
    // Has to come before v is used, because the return value of a call that threw means nothing.
    if (dropException(env))
        return SCRIPT_JAVAEXCEPTION;
    *value = cellOf(letter, v);
    *type = letter;
    return XU_OK;
}

// Calls the static toString of the boxed class, so numbers look as Java prints them. Chars and
// references are refused with XU_ARGERROR. The result is a local reference that the caller owns.
XUScriptObject *javaValueToString(XUScriptContext *context, char type, cVal value,
                                  XUStatus *status)
{
    XUStatus ignored = XU_OK;
    if (status == nullptr)
        status = &ignored;
    const Boxed *boxed = type == 'C' ? nullptr : boxedOf(type);
    if (boxed == nullptr) {
        *status = XU_ARGERROR;
        return nullptr;
    }
    JNIEnv *env = envOf(context);
    Local<jclass> owner(env, env->FindClass(boxed->className));
    if (owner.get() == nullptr || dropException(env)) {
        *status = SCRIPT_UNKNOWNCLASS;
        return nullptr;
    }
    // The type letter is the only part that varies; 'I' gives "(I)Ljava/lang/String;".
    const char descriptor[] = {'(', type, ')', 'L', 'j', 'a', 'v', 'a', '/', 'l', 'a', 'n', 'g', '/',
                               'S', 't', 'r', 'i', 'n', 'g', ';', 0};
    jmethodID toString = env->GetStaticMethodID(owner.get(), "toString", descriptor);
    if (toString == nullptr || dropException(env)) {
        *status = SCRIPT_JAVAEXCEPTION;
        return nullptr;
    }
    // cellOf keeps only the bytes of the given type, so leftovers in the upper part of the cell do
    // not reach the call.
    jvalue argument = jvalueOf(cellOf(type, jvalueOf(value)));
    jobject text = env->CallStaticObjectMethodA(owner.get(), toString, &argument);
    if (dropException(env)) {
        if (text != nullptr)
            env->DeleteLocalRef(text);
        *status = SCRIPT_JAVAEXCEPTION;
        return nullptr;
    }
    *status = XU_OK;
    return reinterpret_cast<XUScriptObject *>(text);
}

XUStatus javaStringToObject(XUScriptContext *context, XUString *text, XUScriptObject **object)
{
    if (object == nullptr)
        return XU_ARGERROR;
    *object = nullptr;
    // A null text and an empty one both give an empty Java String, and with zero units text is not
    // dereferenced below.
    size_t units = text != nullptr && text->len > 0 ? static_cast<size_t>(text->len) : 0;
    ModifiedUtf8 bytes(context, units > 0 ? text->stg : u"", units);
    if (bytes.get() == nullptr)
        return XU_NOMEM;
    JNIEnv *env = envOf(context);
    // Kept as a plain jstring, not a Local, because the reference is handed to the caller.
    jstring string = env->NewStringUTF(bytes.get());
    if (string == nullptr) {
        dropException(env);
        return XU_NOMEM;
    }
    *object = reinterpret_cast<XUScriptObject *>(string);
    return XU_OK;
}

/* A Java String's text; an object of another class gives the text of its
 * toString, so that no object is ever read as a String. */
XUString *javaObjectToString(XUScriptContext *context, XUScriptObject *object, XUStatus *status)
{
    XUStatus ignored = XU_OK;
    if (status == nullptr)
        status = &ignored;
    *status = XU_OK;
    // A null object reads as empty text, not as an error, and so does a toString that returns null
    // further down.
    if (object == nullptr) {
        XUString *empty = context->xustring->stringCreate(context->xustring, context->pool, u"", 0, TRUE);
        if (empty == nullptr)
            *status = XU_NOMEM;
        return empty;
    }
    JNIEnv *env = envOf(context);
    auto reference = reinterpret_cast<jobject>(object);
    Local<jclass> stringClass(env, env->FindClass("java/lang/String"));
    if (stringClass.get() == nullptr || dropException(env)) {
        *status = SCRIPT_JAVAEXCEPTION;
        return nullptr;
    }
    // A String is read directly, without a call into Java code.
    if (env->IsInstanceOf(reference, stringClass.get()))
        return stringText(env, context, static_cast<jstring>(reference), status);

    Local<jclass> theClass(env, env->GetObjectClass(reference));
    jmethodID toString = env->GetMethodID(theClass.get(), "toString", "()Ljava/lang/String;");
    if (toString == nullptr || dropException(env)) {
        *status = SCRIPT_JAVAEXCEPTION;
        return nullptr;
    }
    // The call dispatches on the object's own class, so an override of toString runs and may
    // throw.
    Local<jstring> text(env, static_cast<jstring>(env->CallObjectMethod(reference, toString)));
    if (dropException(env)) {
        *status = SCRIPT_JAVAEXCEPTION;
        return nullptr;
    }
    if (text.get() == nullptr) {
        XUString *empty = context->xustring->stringCreate(context->xustring, context->pool, u"", 0, TRUE);
        if (empty == nullptr)
            *status = XU_NOMEM;
        return empty;
    }
    return stringText(env, context, text.get(), status);
}

XUStatus javaObjectsEqual(XUScriptContext *context, XUScriptObject *a, XUScriptObject *b,
                          XUBoolean *equal)
{
    if (equal == nullptr)
        return XU_ARGERROR;
    // Java's equals cannot be called on null, so this case is settled here: null equals only null.
    if (a == nullptr) {
        *equal = b == nullptr ? TRUE : FALSE;
        return XU_OK;
    }
    JNIEnv *env = envOf(context);
    Local<jclass> theClass(env, env->GetObjectClass(reinterpret_cast<jobject>(a)));
    jmethodID equals = env->GetMethodID(theClass.get(), "equals", "(Ljava/lang/Object;)Z");
    if (equals == nullptr || dropException(env))
        return SCRIPT_CALL_UNKNOWNMETHOD;
    // The equals of a decides, and b may be null, which Java's contract for equals answers with
    // false. If it throws, *equal is left as it was.
    jboolean same = env->CallBooleanMethod(reinterpret_cast<jobject>(a), equals,
                                           reinterpret_cast<jobject>(b));
    if (dropException(env))
        return SCRIPT_CALL_JAVAEXCEPTION;
    *equal = same ? TRUE : FALSE;
    return XU_OK;
}
