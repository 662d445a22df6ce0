/*
 * java_dialect.h - the Java dialect of the engine: the operations of the
 * second engine table, which work on the values, Strings and objects of
 * the Java VM that called the engine, through the context's JNI
 * environment (context->env).
 *
 * Values: the type letters are Java's descriptor letters (Z B C S I J F D,
 * L for an object); a cell holds its value in the Java width (Z and B in
 * the first byte, C and S in two, I and F in four, J and D in eight), an L
 * cell a JNI reference.
 *
 * References: what an operation hands out is a local reference the caller
 * deletes (a Java String from a literal or a conversion, a class, a static
 * field's object), except the object results of calls and constructors,
 * which are global references the script variable owns. Every other
 * reference an operation makes is deleted before it returns.
 *
 * Exceptions: those raised by a lookup or conversion are described and
 * cleared; one raised by a called method stays pending for the Java caller
 * and the call answers SCRIPT_CALL_JAVAEXCEPTION.
 *
 * Texts cross to and from the VM in its modified UTF-8 (NUL as two bytes,
 * each half of a surrogate pair as three), so every character survives.
 */
#ifndef XUSC_JAVA_DIALECT_H
#define XUSC_JAVA_DIALECT_H

#ifndef XUSC_NO_MODULE_MACROS
#define XUSC_NO_MODULE_MACROS
#endif
#include "xuscript.h"
#include "xuscengine.h"

#include <jni.h>

/* ---------------------------------------- operations of the Java table */

char javaTypeForName(XUString *typeName);
XUStatus javaCallMethod(XUScriptContext *context, XUString *method, XUString *arguments, int count,
                        char resultType, XUString *resultClass, cVal *result);
XUStatus javaStringToObject(XUScriptContext *context, XUString *text, XUScriptObject **object);
XUStatus javaResolveStaticMember(XUScriptContext *context, XUString *classname,
                                 XUString *membername, char *type, XUScriptValue *result);
XUString *javaObjectToString(XUScriptContext *context, XUScriptObject *object, XUStatus *status);
XUStatus javaParseLiteral(XUScriptContext *context, XUString *text, cVal *value, char *type);
XUScriptObject *javaValueToString(XUScriptContext *context, char type, cVal value,
                                  XUStatus *status);
XUStatus javaResolveClassname(void *env, XUScriptContext *context, XUString *name,
                              XUScriptClass **theClass, XUString **fullName);
XUStatus javaObjectsEqual(XUScriptContext *context, XUScriptObject *a, XUScriptObject *b,
                          XUBoolean *equal);

/* ----------------------------------------------- shared inside the folder */

namespace xuscjava {

inline JNIEnv *envOf(XUScriptContext *context) { return static_cast<JNIEnv *>(context->env); }

/* A pending exception is described and cleared; true when there was one. */
inline bool dropException(JNIEnv *env)
{
    if (!env->ExceptionCheck())
        return false;
    env->ExceptionDescribe();
    env->ExceptionClear();
    return true;
}

/* A NUL-terminated modified UTF-8 copy of UTF-16 text, from the context's
 * pool (free it with release()). */
class ModifiedUtf8 {
public:
    ModifiedUtf8(XUScriptContext *context, const XUChar *text, size_t units);
    ~ModifiedUtf8();
    ModifiedUtf8(const ModifiedUtf8 &) = delete;
    ModifiedUtf8 &operator=(const ModifiedUtf8 &) = delete;

    /* NULL when there was no memory. */
    const char *get() const { return bytes_; }

private:
    XUPoolh pool_;
    char *bytes_ = nullptr;
};

/* A JNI local reference deleted when it goes out of scope. */
template <class T> class Local {
public:
    Local(JNIEnv *env, T ref = nullptr) : env_(env), ref_(ref) {}
    ~Local()
    {
        if (ref_ != nullptr)
            env_->DeleteLocalRef(ref_);
    }
    Local(const Local &) = delete;
    Local &operator=(const Local &) = delete;

    T get() const { return ref_; }
    T *out() { return &ref_; }
    void reset(T ref)
    {
        if (ref_ != nullptr)
            env_->DeleteLocalRef(ref_);
        ref_ = ref;
    }
    T release()
    {
        T ref = ref_;
        ref_ = nullptr;
        return ref;
    }

private:
    JNIEnv *env_;
    T ref_;
};

/* Class resolution: the name with "." made "/", tried as it stands, then
 * under each declared package in the context's list order. A local class
 * reference, or NULL. With qualified, the name that hit is stored there
 * (a new string of the context's pool when *qualified is NULL). */
XUStatus resolveClass(JNIEnv *env, XUScriptContext *context, XUString *name, jclass *found,
                      XUString **qualified);

/* The static field named by a class and a field, read with the cast's type
 * (a type keyword, another class, or NULL for a String field). */
XUStatus readStaticField(JNIEnv *env, XUScriptContext *context, XUString *className,
                         XUString *fieldName, XUString *cast, bool *isReference, jvalue *value);

/* Java descriptor letter of a type keyword, 0 for any other text. */
char primitiveLetter(const XUChar *text, size_t units);

} // namespace xuscjava

#endif /* XUSC_JAVA_DIALECT_H */
