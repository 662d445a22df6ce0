/*
 * dispatch.cc - class name resolution, method lookup along the class chain
 * and the calls that find and invoke rows: findAndCall for code that has
 * its argument values, callSuperclass, and callMethod for the interpreter,
 * which starts from argument texts. Also static constants.
 *
 * A row matches when its NUL-terminated name and signature equal the wanted
 * texts unit for unit; rows are tried in table order and the first match
 * wins. The search is linear; a call statement keeps the row it found for
 * a class and signature, and a context the class names it resolved lately,
 * both only while no package has gone since (classGeneration).
 */
#include "engine.h"
#include "context_state.h"
#include "objects.h"
#include "packages.h"
#include "scstring.h"
#include "values.h"
#include "prepared.h"
#include "textbuild.h"

#include "../classes/collections/collections.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

/* A text slice: start and length in units. */
struct Text {
    const XUChar *text;
    size_t length;
};

Text textOf(const XUString *string)
{
    if (string == nullptr || string->stg == nullptr || string->len <= 0)
        return {u"", 0};
    return {string->stg, static_cast<size_t>(string->len)};
}

Text textOf(const XUChar *text)
{
    if (text == nullptr)
        return {u"", 0};
    return {text, gvStrTLen(text)};
}

bool sameText(Text a, Text b)
{
    return a.length == b.length &&
           (a.length == 0 || std::memcmp(a.text, b.text, a.length * sizeof(XUChar)) == 0);
}

/* Index of the last "." of the text, or -1. */
int64_t lastDot(Text t)
{
    for (size_t i = t.length; i > 0; --i)
        if (t.text[i - 1] == u'.')
            return static_cast<int64_t>(i - 1);
    return -1;
}

/* A kernel string over the caller's text (no copy), for callees that take
 * one; it holds nothing to release. */
struct BorrowedString {
    XUString record; /* every field set by stringInitStatic */
    BorrowedString(XUScriptContext *context, Text t)
    {
        context->xustring->stringInitStatic(static_cast<XUExtensionh>(context->xustring), &record,
                                            context->pool, t.text,
                                            static_cast<XUStrSize>(t.length));
    }
    XUString *get() { return &record; }
};

Loggerp loggerOf(XUScriptContext *context)
{
    return engineContextLogger(context);
}

/* A class of a package record whose name is the whole text. */
XUScriptClass *classInPackage(XUScriptPackage *package, Text className)
{
    if (package == nullptr || package->classes == nullptr)
        return nullptr;
    for (XUScriptClass **c = package->classes; *c != nullptr; ++c)
        if (sameText(textOf((*c)->name), className))
            return *c;
    return nullptr;
}

Text nodeName(XUScriptPackageNode *node)
{
    if (node->name != nullptr)
        return textOf(node->name);
    return node->package != nullptr ? textOf(node->package->name) : Text{u"", 0};
}

XUScriptPackageNode *declaredPackage(XUScriptContext *context, Text packageName)
{
    for (XUScriptPackageNode *node = context->packages; node != nullptr; node = node->next)
        if (sameText(nodeName(node), packageName))
            return node;
    return nullptr;
}

/* package "." class. */
XUStatus buildFullName(Text packageName, Text className, TextBuilder &full)
{
    if (full.append(packageName.text, packageName.length) != XU_OK ||
        full.append(u".", 1) != XU_OK || full.append(className.text, className.length) != XU_OK)
        return XU_NOMEM;
    return XU_OK;
}

/* Stores package "." class as the full name: a new string of the pool when
 * *fullName is NULL, else *fullName is overwritten. */
XUStatus storeFullName(XUScriptContext *context, XUString *name, Text packageName,
                       Text className, XUString **fullName)
{
    if (fullName == nullptr)
        return XU_OK;
    XUStringHandle ext = name->extHandle != nullptr ? name->extHandle : context->xustring;
    XUPoolh pool = name->pool != nullptr ? name->pool : context->pool;
    /* The whole name first, then one copy into the string. */
    TextBuilder full;
    if (buildFullName(packageName, className, full) != XU_OK)
        return XU_NOMEM;
    const XUChar *text = full.text();
    const size_t units = full.length();
    XUString *target = *fullName;
    if (target == nullptr) {
        target = ext->stringCreateSized(static_cast<XUExtensionh>(ext), pool, text,
                                        static_cast<XUStrSize>(units),
                                        static_cast<XUStrSize>(units + 1));
        if (target == nullptr)
            return XU_NOMEM;
    } else if (target->extHandle->stringCopyText(target, text, static_cast<XUStrSize>(units),
                                                 NLSCEI_UTF16) != XU_OK) {
        return XU_NOMEM;
    }
    *fullName = target;
    return XU_OK;
}

uint64_t currentGeneration() { return xuscClassGeneration(); }

/* A name resolved lately in this context, or NULL. */
ResolvedClassName *resolvedName(EngineContextState *state, XUScriptContext *context, Text name)
{
    if (state == nullptr)
        return nullptr;
    uint64_t generation = currentGeneration();
    /* The newest first: a run resolves the same few names again and again. */
    constexpr size_t kCount = EngineContextState::kResolvedNames;
    for (size_t i = 1; i <= kCount; ++i) {
        ResolvedClassName &r = state->resolved[(state->nextResolved + kCount - i) % kCount];
        if (r.generation == generation && r.packages == context->packages &&
            sameText({r.name.data(), r.name.size()}, name))
            return &r;
    }
    return nullptr;
}

void keepResolvedName(EngineContextState *state, XUScriptContext *context, uint64_t generation,
                      Text name, XUScriptClass *theClass, Text packageName)
{
    if (state == nullptr || generation != currentGeneration())
        return;
    ResolvedClassName &r = state->resolved[state->nextResolved];
    try {
        r.name.assign(name.text, name.length);
    } catch (...) {
        r.generation = 0;
        return;
    }
    state->nextResolved = (state->nextResolved + 1) % EngineContextState::kResolvedNames;
    r.generation = generation;
    r.packages = context->packages;
    r.theClass = theClass;
    bool ownPrefix = packageName.text == name.text;
    r.packageText = ownPrefix ? nullptr : packageName.text;
    r.packageUnits = packageName.length;
}

XUStatus searchClass(XUScriptContext *context, Text name, XUScriptClass **theClass,
                     Text *packageName, Text *className);

/* Class by short or qualified name; packageName gets the package it was
 * found in. Qualified names declare their package when it is not yet. The
 * names a context resolved lately are found again without a search. */
XUStatus findClass(XUScriptContext *context, Text name, XUScriptClass **theClass,
                   Text *packageName, Text *className)
{
    EngineContextState *state = engineContextState(context);
    if (ResolvedClassName *r = resolvedName(state, context, name)) {
        *theClass = r->theClass;
        if (r->packageText == nullptr) {
            *packageName = {name.text, r->packageUnits};
            *className = {name.text + r->packageUnits + 1, name.length - r->packageUnits - 1};
        } else {
            *packageName = {r->packageText, r->packageUnits};
            *className = name;
        }
        return XU_OK;
    }
    uint64_t generation = currentGeneration();
    XUStatus status = searchClass(context, name, theClass, packageName, className);
    if (status == XU_OK)
        keepResolvedName(state, context, generation, name, *theClass, *packageName);
    return status;
}

XUStatus searchClass(XUScriptContext *context, Text name, XUScriptClass **theClass,
                     Text *packageName, Text *className)
{
    *theClass = nullptr;
    int64_t dot = lastDot(name);
    if (dot < 0) {
        for (XUScriptPackageNode *node = context->packages; node != nullptr; node = node->next) {
            XUScriptClass *found = classInPackage(node->package, name);
            if (found != nullptr) {
                *theClass = found;
                *packageName = nodeName(node);
                *className = name;
                return XU_OK;
            }
        }
        return SCRIPT_UNKNOWNCLASS;
    }
    Text package{name.text, static_cast<size_t>(dot)};
    Text shortName{name.text + dot + 1, name.length - static_cast<size_t>(dot) - 1};
    if (package.length == 0 || shortName.length == 0)
        return SCRIPT_UNKNOWNCLASS;
    XUScriptPackageNode *node = declaredPackage(context, package);
    if (node == nullptr) {
        BorrowedString packageString(context, package);
        if (declarePackage(context, packageString.get()) != XU_OK)
            return SCRIPT_UNKNOWNCLASS;
        node = declaredPackage(context, package);
        if (node == nullptr)
            return SCRIPT_UNKNOWNCLASS;
    }
    XUScriptClass *found = classInPackage(node->package, shortName);
    if (found == nullptr)
        return SCRIPT_UNKNOWNCLASS;
    *theClass = found;
    *packageName = package;
    *className = shortName;
    return XU_OK;
}

} // namespace

XUStatus xuscResolveFullName(XUScriptContext *context, const XUString *name,
                             XUScriptClass **theClass, TextBuilder &full)
{
    *theClass = nullptr;
    if (context == nullptr || name == nullptr || name->stg == nullptr || name->len <= 0)
        return XU_ARGERROR;
    Text package, shortName;
    XUScriptClass *found = nullptr;
    XUStatus status = findClass(context, textOf(name), &found, &package, &shortName);
    if (status == XU_OK)
        status = buildFullName(package, shortName, full);
    if (status == XU_OK)
        *theClass = found;
    return status;
}

namespace {

/* Class by name text, without a full name. */
XUScriptClass *classNamed(XUScriptContext *context, Text name)
{
    XUScriptClass *theClass = nullptr;
    Text package, shortName;
    if (name.length == 0 || findClass(context, name, &theClass, &package, &shortName) != XU_OK)
        return nullptr;
    return theClass;
}

/* A constant of the class's own table by name. */
XUScriptClassMember *ownConstant(XUScriptClass *theClass, Text name)
{
    for (int32_t i = 0; i < theClass->staticConstantCount; ++i)
        if (sameText(textOf(theClass->staticConstants[i].name), name))
            return &theClass->staticConstants[i];
    return nullptr;
}

/* Static constant along the chain; ends at the first class without a table. */
XUScriptClassMember *constantAlongChain(XUScriptClass *theClass, Text name)
{
    int depth = 0;
    for (XUScriptClass *c = theClass; c != nullptr && depth < XUSC_MAX_CLASS_DEPTH;
         c = c->superClass, ++depth) {
        if (c->staticConstants == nullptr)
            return nullptr;
        XUScriptClassMember *member = ownConstant(c, name);
        if (member != nullptr)
            return member;
    }
    return nullptr;
}

/* The constant as resolveStaticMember finds it. */
XUStatus findConstant(XUScriptClass *theClass, Text name, XUScriptClassMember **member)
{
    *member = nullptr;
    if (theClass->staticConstants == nullptr)
        return SCRIPT_UNKNOWNMEMBER;
    XUScriptClassMember *found = ownConstant(theClass, name);
    if (found == nullptr && theClass->superClass != nullptr)
        found = constantAlongChain(theClass, name);
    if (found == nullptr)
        return SCRIPT_UNKNOWNMEMBER;
    *member = found;
    return XU_OK;
}

XUStatus callRow(XUScriptFunction *row, XUScriptContext *context, XUScriptObject *target,
                 cVal *args, int numargs, cVal *returnValue)
{
    if (row->method == nullptr)
        return SCRIPT_VIRTUALCALL;
    return row->method(context, target, args, numargs, returnValue);
}

/* Rows of the class, then along the chain with the Object fallback. */
XUScriptFunction *lookup(XUScriptClass *start, Text name, Text signature, bool instanceRows)
{
    return xuscFindRow(start, name.text, name.length, signature.text, signature.length,
                       instanceRows, true, nullptr);
}

} // namespace

/* -------------------------------------------------------------- lookup */

XUScriptFunction *xuscFindRow(XUScriptClass *theClass, const XUChar *name, size_t nameLength,
                              const XUChar *signature, size_t signatureLength,
                              bool instanceRows, bool objectFallback, XUScriptClass **holder)
{
    int depth = 0;
    for (XUScriptClass *c = theClass; c != nullptr && depth < XUSC_MAX_CLASS_DEPTH; ++depth) {
        XUScriptFunction *rows = instanceRows ? c->methods : c->staticFunctions;
        int32_t count = instanceRows ? c->methodCount : c->staticFunctionCount;
        for (int32_t i = 0; rows != nullptr && i < count; ++i) {
            XUScriptFunction *row = &rows[i];
            if (xuscTextEquals(row->name, name, nameLength) &&
                xuscTextEquals(row->signature, signature, signatureLength)) {
                if (holder != nullptr)
                    *holder = c;
                return row;
            }
        }
        c = objectFallback ? xuscClassAbove(c) : c->superClass;
    }
    return nullptr;
}

extern "C" XUScriptFunction *findMethod(XUScriptObject *object, XUScriptClass *theClass,
                                        XUString *name, XUString *signature)
{
    if (name == nullptr || signature == nullptr)
        return nullptr;
    XUScriptClass *start = theClass;
    if (start == nullptr && object != nullptr)
        start = object->classDefinition;
    if (start == nullptr)
        return nullptr;
    return lookup(start, textOf(name), textOf(signature), object != nullptr);
}

extern "C" XUScriptFunction *findInstanceMethod(XUScriptClass *theClass, XUString *name,
                                                XUString *signature)
{
    if (theClass == nullptr || name == nullptr || signature == nullptr)
        return nullptr;
    Text n = textOf(name), s = textOf(signature);
    return xuscFindRow(theClass, n.text, n.length, s.text, s.length, true, false, nullptr);
}

extern "C" XUStatus invokeMethod(XUScriptFunction *method, XUScriptContext *context,
                                 XUScriptObject *theObject, cVal *args, int numargs,
                                 cVal *returnValue)
{
    if (method == nullptr)
        return XU_ARGERROR;
    return callRow(method, context, theObject, args, numargs, returnValue);
}

extern "C" XUStatus invokeStaticMethod(XUScriptFunction *method, XUScriptContext *context,
                                       XUScriptClass *theClass, cVal *args, int numargs,
                                       cVal *returnValue)
{
    return invokeMethod(method, context, reinterpret_cast<XUScriptObject *>(theClass), args,
                        numargs, returnValue);
}

/* --------------------------------------------------------------- calls */

extern "C" XUStatus findAndCall(XUScriptContext *context, const XUChar *method,
                                const XUChar *signature, const XUChar *className,
                                XUScriptObject *object, cVal *args, int numargs,
                                cVal *returnValue)
{
    if (context == nullptr || method == nullptr || signature == nullptr)
        return XU_ARGERROR;
    Text name = textOf(method), sig = textOf(signature);
    XUScriptFunction *row = nullptr;
    XUScriptObject *target = object;

    if (className != nullptr) {
        XUScriptClass *theClass = nullptr;
        BorrowedString classString(context, textOf(className));
        XUStatus status = resolveClassname(nullptr, context, classString.get(), &theClass, nullptr);
        if (status != XU_OK || theClass == nullptr) {
            engineReportError(loggerOf(context), u"engineFindAndCall %s %s: Unknown class '%s'.",
                              method, signature, className);
            return status != XU_OK ? status : SCRIPT_UNKNOWNCLASS;
        }
        /* The named class's own implementation, even when the object's class
         * overrides it. */
        row = lookup(theClass, name, sig, object != nullptr);
        if (row == nullptr) {
            engineReportError(loggerOf(context),
                              u"engineFindAndCall %s %s: Unknown method for class %s.", method,
                              signature, theClass->name);
            return SCRIPT_CALL_UNKNOWNMETHOD;
        }
        if (object == nullptr)
            target = reinterpret_cast<XUScriptObject *>(theClass);
    } else {
        if (object == nullptr)
            return SCRIPT_CALL_NULLOBJECT;
        row = lookup(object->classDefinition, name, sig, true);
        if (row == nullptr) {
            engineReportError(loggerOf(context),
                              u"engineFindAndCall %s %s: Unknown method for object of class %s.",
                              method, signature, object->classDefinition->name);
            return SCRIPT_CALL_UNKNOWNMETHOD;
        }
    }
    return callRow(row, context, target, args, numargs, returnValue);
}

extern "C" XUStatus callSuperclass(XUScriptContext *context, const XUChar *method,
                                   const XUChar *signature, XUScriptObject *object, cVal *args,
                                   int numargs, cVal *returnValue)
{
    if (method == nullptr || signature == nullptr)
        return XU_ARGERROR;
    if (object == nullptr)
        return SCRIPT_CALL_NULLOBJECT;
    XUScriptClass *start = object->classDefinition->superClass != nullptr
                               ? object->classDefinition->superClass
                               : object->classDefinition;
    XUScriptFunction *row = lookup(start, textOf(method), textOf(signature), true);
    if (row == nullptr) {
        engineReportError(loggerOf(context),
                          u"engineCallSuperclass %s %s: Unknown method for object of class %s.",
                          method, signature, start->name);
        return SCRIPT_CALL_UNKNOWNMETHOD;
    }
    return callRow(row, context, object, args, numargs, returnValue);
}

/* ------------------------------------------------------ class names */

extern "C" XUStatus resolveClassname(void *, XUScriptContext *context, XUString *name,
                                     XUScriptClass **theClass, XUString **fullName)
{
    if (theClass != nullptr)
        *theClass = nullptr;
    if (context == nullptr || name == nullptr || theClass == nullptr || name->stg == nullptr ||
        name->len <= 0)
        return XU_ARGERROR;
    Text package, shortName;
    XUScriptClass *found = nullptr;
    XUStatus status = findClass(context, textOf(name), &found, &package, &shortName);
    if (status != XU_OK)
        return status;
    status = storeFullName(context, name, package, shortName, fullName);
    if (status != XU_OK)
        return status;
    *theClass = found;
    return XU_OK;
}

extern "C" XUStatus resolveStaticMember(XUScriptContext *context, XUString *classname,
                                        XUString *membername, char *type, XUScriptValue *result)
{
    if (context == nullptr || classname == nullptr || membername == nullptr ||
        classname->len <= 0 || membername->len <= 0)
        return XU_ARGERROR;
    XUScriptClass *theClass = nullptr;
    if (resolveClassname(context->env, context, classname, &theClass, nullptr) != XU_OK ||
        theClass == nullptr)
        return SCRIPT_UNKNOWNCLASS;
    XUScriptClassMember *member = nullptr;
    XUStatus status = findConstant(theClass, textOf(membername), &member);
    if (status != XU_OK)
        return status;
    if (type != nullptr)
        *type = member->type;
    if (result != nullptr)
        result->cValue = member->value.cValue;
    return XU_OK;
}

extern "C" XUScriptClassMember *getStaticMember(XUScriptClass *theClass, XUString *name)
{
    if (theClass == nullptr || name == nullptr)
        return nullptr;
    return constantAlongChain(theClass, textOf(name));
}

/* ------------------------------------------------------------ callMethod */

namespace {

/* A call signature under construction. */
class Signature {
public:
    XUStatus append(Text t) { return text_.append(t.text, t.length); }
    XUStatus appendLetter(char letter) { return text_.appendLetter(letter); }
    /* 'l', the class name and ";". */
    XUStatus appendObject(Text className)
    {
        XUStatus status = appendLetter(C_OBJECT);
        if (status == XU_OK)
            status = append(className);
        if (status == XU_OK)
            status = append({u";", 1});
        return status;
    }
    Text text() const { return {text_.text(), text_.length()}; }
    size_t length() const { return text_.length(); }
    void cut(size_t length) { text_.cut(length); }

private:
    TextBuilder text_;
};

/* What one argument of a call statement keeps between passes: its literal,
 * and the class its object's class name named last time. */
struct ArgumentMemo {
    PreparedLiteral literal;
    VariableMemo variable;
    XUScriptClass *theClass;
    uint64_t generation;
    XUScriptPackageNode *packages;
    XUChar *className;     /* malloc'd copy of the name that was resolved */
    size_t classNameUnits;
    /* Where its part of the kept signature starts and ends, and whether it
     * was a parsed literal or a variable there: read while the memo's
     * keptArguments is set. */
    size_t partAt;
    size_t partEnd;
    bool isLiteral; /* a quoted text's too: its value is made for the call */
    bool isQuoted;  /* a quoted text: a new String on every call */
};

/* A call statement's memory (PreparedStatement::call): the row found for a
 * class and a call signature, and one ArgumentMemo per argument. */
struct CallMemo {
    const XUChar *method = nullptr;    /* the method text whose dot is kept; NULL: none */
    size_t methodUnits = 0;
    int64_t dot = -1;                  /* of the method text's last "." */
    uint64_t generation = 0;           /* 0: nothing kept yet */
    XUScriptPackageNode *packages = nullptr;
    VariableMemo target{};             /* where the receiver variable was found */
    XUScriptClass *lookupClass = nullptr;
    bool instanceRows = false;
    std::u16string signature;          /* as asked for, result part included */
    /* The result letter of a signature "()X", u'l' for "()l...;", 0 for
     * any other. */
    XUChar askedResult = 0;
    XUScriptFunction *row = nullptr;
    XUScriptClass *holder = nullptr;
    bool objectFallback = false;
    bool resultClassKnown = false;
    XUScriptClass *resultClass = nullptr; /* the wanted class of a fallback's result */
    /* The row is a built-in enumeration row and lookupClass a built-in
     * enumeration class: run in place while the row's method is still
     * builtinMethod. */
    EnumerationRow builtin = EnumerationRow::Other;
    XUScriptFunctionCall builtinMethod = nullptr;
    /* The statement's walk (PreparedStatement::walk): set once the
     * built-in row is asked for as before, dropped with the row. */
    PreparedWalk *walk = nullptr;
    int32_t argumentCount = 0;
    ArgumentMemo *arguments = nullptr;
    /* The argument texts whose parts were found to give the kept signature
     * (ArgumentMemo::partAt), and where its result part starts; NULL until
     * then, and again whenever the row or the signature is dropped. */
    const XUString *keptArguments = nullptr;
    bool quotedArguments = false; /* one of them is a quoted text */
    size_t resultAt = 0;
    XUString targetName{};             /* a view of the method text before its dot */

    ~CallMemo()
    {
        for (int32_t i = 0; i < argumentCount; ++i)
            std::free(arguments[i].className);
        std::free(arguments);
    }
    bool kept(XUScriptContext *context) const
    {
        return generation == xuscClassGeneration() &&
               packages == context->packages;
    }
};

void freeCallMemo(void *call) { delete static_cast<CallMemo *>(call); }

/* The walk rests on the row, the method text and the class the memo
 * holds: it goes with any of them. */
inline void forgetWalk(CallMemo *memo)
{
    if (memo->walk != nullptr) {
        memo->walk->generation = 0;
        ++memo->walk->stamp;
    }
}

/* The memo of a call statement, made on first use; NULL without one, or
 * when the statement keeps something else there. */
CallMemo *memoOf(PreparedStatement *site, int count)
{
    if (site == nullptr)
        return nullptr;
    if (site->call != nullptr) {
        if (site->freeCall != freeCallMemo)
            return nullptr;
        auto *memo = static_cast<CallMemo *>(site->call);
        return memo->argumentCount == count ? memo : nullptr;
    }
    auto *memo = new (std::nothrow) CallMemo();
    if (memo == nullptr)
        return nullptr;
    if (count > 0) {
        memo->arguments = static_cast<ArgumentMemo *>(
            std::calloc(static_cast<size_t>(count), sizeof(ArgumentMemo)));
        if (memo->arguments == nullptr) {
            delete memo;
            return nullptr;
        }
    }
    memo->argumentCount = count;
    memo->walk = &site->walk;
    site->walk.generation = 0;
    ++site->walk.stamp;
    site->call = memo;
    site->freeCall = freeCallMemo;
    return memo;
}

/* Temporaries are released; the one that is the object result is
 * autoreleased instead, so it outlives the call. */
void releaseTemporaries(XUScriptContext *context, XUScriptObject **temporaries, int count,
                        XUScriptObject *objectResult)
{
    for (int i = 0; i < count; ++i) {
        XUScriptObject *temporary = temporaries[i];
        if (temporary == nullptr)
            continue;
        /* One the row already put on a list has its deferred release. */
        if (temporary == objectResult && !xuscOnAutoreleaseList(context, temporary)) {
            autorelObject(context, temporary);
            objectResult = nullptr;
        } else {
            releaseObject(context, temporary);
        }
    }
}

/* The class name a quoted text's String gives its signature part. */
Text quotedClassName(XUScriptContext *context)
{
    Text name = textOf(context->scriptEngine.stringClassName.stg != nullptr
                           ? &context->scriptEngine.stringClassName
                           : nullptr);
    return name.length > 0 ? name : Text{u"xuscript.lang.String", 20};
}

/* The String of a quoted argument text, as readArgument makes it. */
XUScriptObject *quotedString(XUScriptContext *context, Text text, XUStatus *status)
{
    size_t inner = text.length >= 2 ? text.length - 2 : 0;
    *status = XU_OK;
    XUScriptObject *string =
        stringFromText(context, text.text + 1, static_cast<XUStrSize>(inner), status);
    if (string == nullptr && *status == XU_OK)
        *status = XU_NOMEM;
    return string;
}

/* The Strings of a kept call's quoted arguments into values and
 * temporaries (NULL for the others); on failure those made go back. */
XUStatus makeQuoted(XUScriptContext *context, const ArgumentMemo *memos, XUString *arguments,
                    int count, cVal *values, XUScriptObject **temporaries)
{
    for (int i = 0; i < count; ++i) {
        temporaries[i] = nullptr;
        if (!memos[i].isQuoted)
            continue;
        XUStatus status = XU_OK;
        XUScriptObject *string = quotedString(context, textOf(&arguments[i]), &status);
        if (string == nullptr) {
            releaseTemporaries(context, temporaries, i, nullptr);
            return status;
        }
        temporaries[i] = string;
        values[i].objectValue = string;
    }
    return XU_OK;
}

/* Everything a callMethod makes, given back in every case. Short argument
 * lists live on the stack. */
struct CallState {
    static constexpr int kOnStack = 8;

    XUScriptContext *context;
    int count = 0;
    cVal *values = nullptr;
    XUScriptObject **temporaries = nullptr;
    XUScriptClass **argumentClasses = nullptr; /* class an object argument must be of */
    bool *objectArguments = nullptr;
    Signature signature;
    CallMemo *memo = nullptr;

    explicit CallState(XUScriptContext *c) : context(c) {}
    CallState(const CallState &) = delete;
    CallState &operator=(const CallState &) = delete;

    XUStatus allocate(int n)
    {
        count = n;
        XUStatus status = signature.append({u"(", 1});
        if (status != XU_OK || n == 0)
            return status;
        if (n <= kOnStack) {
            values = localValues_;
            temporaries = localTemporaries_;
            argumentClasses = localClasses_;
            objectArguments = localFlags_;
            for (int i = 0; i < n; ++i) {
                values[i].uintValue = 0;
                temporaries[i] = nullptr;
                argumentClasses[i] = nullptr;
                objectArguments[i] = false;
            }
            return XU_OK;
        }
        size_t items = static_cast<size_t>(n);
        heapValues_.reset(new (std::nothrow) cVal[items]());
        heapTemporaries_.reset(new (std::nothrow) XUScriptObject *[items]());
        heapClasses_.reset(new (std::nothrow) XUScriptClass *[items]());
        heapFlags_.reset(new (std::nothrow) bool[items]());
        values = heapValues_.get();
        temporaries = heapTemporaries_.get();
        argumentClasses = heapClasses_.get();
        objectArguments = heapFlags_.get();
        if (values == nullptr || temporaries == nullptr || argumentClasses == nullptr ||
            objectArguments == nullptr)
            return XU_NOMEM;
        return XU_OK;
    }

    void finish(XUScriptObject *objectResult)
    {
        if (temporaries != nullptr)
            releaseTemporaries(context, temporaries, count, objectResult);
    }

    ArgumentMemo *argumentMemo(int index)
    {
        return memo != nullptr ? &memo->arguments[index] : nullptr;
    }

private:
    /* Only the first count entries are set (allocate) and read. */
    cVal localValues_[kOnStack];
    XUScriptObject *localTemporaries_[kOnStack];
    XUScriptClass *localClasses_[kOnStack];
    bool localFlags_[kOnStack];
    std::unique_ptr<cVal[]> heapValues_;
    std::unique_ptr<XUScriptObject *[]> heapTemporaries_;
    std::unique_ptr<XUScriptClass *[]> heapClasses_;
    std::unique_ptr<bool[]> heapFlags_;
};

bool isSpace(XUChar c)
{
    return gvIsSpaceT(c) != FALSE;
}

bool isObjectClass(XUScriptClass *theClass)
{
    return theClass == &objectClass;
}

/* The object is NULL or of the class (every object is an Object). */
bool fitsClass(XUScriptObject *object, XUScriptClass *theClass)
{
    return object == nullptr || isObjectClass(theClass) ||
           (theClass != nullptr &&
            (object->classDefinition == theClass || instanceOf(object, theClass)));
}

/* The three enumeration classes of the language, whose instances the
 * built-in rows read. */
bool isBuiltinEnumeration(XUScriptClass *theClass)
{
    return theClass == &objectEnumerationClass || theClass == &valueEnumerationClass ||
           theClass == &enumerationClass;
}

/* The class a variable's class name names, kept in the argument's memo for
 * the next pass while the name and the classes stay the same. */
XUScriptClass *argumentClass(XUScriptContext *context, ArgumentMemo *memo, Text name)
{
    if (memo != nullptr && memo->className != nullptr &&
        memo->generation == xuscClassGeneration() &&
        memo->packages == context->packages && sameText({memo->className, memo->classNameUnits}, name))
        return memo->theClass;
    uint64_t generation = xuscClassGeneration();
    XUScriptClass *theClass = classNamed(context, name);
    if (memo != nullptr && name.length > 0) {
        auto *copy = static_cast<XUChar *>(std::malloc(name.length * sizeof(XUChar)));
        if (copy != nullptr) {
            std::memcpy(copy, name.text, name.length * sizeof(XUChar));
            std::free(memo->className);
            memo->className = copy;
            memo->classNameUnits = name.length;
            memo->theClass = theClass;
            memo->generation = generation;
            memo->packages = context->packages;
        }
    }
    return theClass;
}

/* The full class name of a resolved class text, appended as an object part. */
XUStatus appendResolved(CallState &state, Text name, XUScriptClass **theClass,
                        XUStatus failure)
{
    BorrowedString nameString(state.context, name);
    XUString *full = nullptr;
    XUStatus status = resolveClassname(nullptr, state.context, nameString.get(), theClass, &full);
    if (status != XU_OK || *theClass == nullptr) {
        if (status == XU_NOMEM)
            return status;
        return failure;
    }
    status = state.signature.appendObject(textOf(full));
    full->extHandle->stringDestroy(full);
    return status;
}

/* One argument text: its value cell and signature part. */
XUStatus readArgument(CallState &state, int index, XUString *argument)
{
    XUScriptContext *context = state.context;
    Text text = textOf(argument);
    bool hasCast = false;
    Text cast{};
    if (text.text[0] == u'(') {
        size_t close = 1;
        while (close < text.length && text.text[close] != u')')
            ++close;
        if (close >= text.length)
            return SCRIPT_CALL_BADCAST;
        cast = {text.text + 1, close - 1};
        size_t rest = close + 1;
        while (rest < text.length && isSpace(text.text[rest]))
            ++rest;
        if (rest >= text.length || cast.length == 0)
            return SCRIPT_CALL_BADCAST;
        text = {text.text + rest, text.length - rest};
        hasCast = true;
    }

    cVal &value = state.values[index];
    char letter = 0;
    Text objectClassName{};
    XUScriptClass *objectClassRecord = nullptr;
    bool isObject = false;
    ArgumentMemo *memo = state.argumentMemo(index);

    if (text.text[0] == u'"') {
        XUStatus status = XU_OK;
        XUScriptObject *string = quotedString(context, text, &status);
        if (string == nullptr)
            return status;
        state.temporaries[index] = string;
        value.objectValue = string;
        isObject = true;
        objectClassRecord = string->classDefinition;
        objectClassName = quotedClassName(context);
    } else if (text.text[0] == u'-' || xuscIsDigit(text.text[0])) {
        if (hasCast)
            return SCRIPT_CALL_BADCAST;
        PreparedLiteral *slot = memo != nullptr ? &memo->literal : nullptr;
        if (slot != nullptr && slot->known) {
            value = slot->value;
            letter = slot->letter;
        } else {
            BorrowedString literal(context, text);
            XUStatus status = parseLiteral(context, literal.get(), &value, &letter);
            if (status != XU_OK)
                return status;
            if (slot != nullptr)
                *slot = PreparedLiteral{true, letter, value};
        }
    } else {
        XUString name = xuscTextView(text.text, static_cast<XUStrSize>(text.length));
        VariableInfo *variable =
            xuscFindVariable(context, memo != nullptr ? &memo->variable : nullptr, &name);
        if (variable != nullptr) {
            value = variable->value.cValue;
            if (variable->type == C_OBJECT) {
                isObject = true;
                objectClassName = textOf(&variable->classname);
            } else {
                if (hasCast)
                    return SCRIPT_CALL_ILLEGALCAST;
                letter = variable->type;
            }
        } else {
            /* A static constant: class name "." constant name. */
            int64_t dot = lastDot(text);
            if (dot <= 0 || static_cast<size_t>(dot) + 1 >= text.length)
                return SCRIPT_CALL_UNKNOWNPARAMETER;
            XUScriptClass *owner = classNamed(context, {text.text, static_cast<size_t>(dot)});
            if (owner == nullptr)
                return SCRIPT_CALL_UNKNOWNPARAMETER;
            XUScriptClassMember *member = nullptr;
            Text memberName{text.text + dot + 1, text.length - static_cast<size_t>(dot) - 1};
            if (findConstant(owner, memberName, &member) != XU_OK)
                return SCRIPT_CALL_UNKNOWNPARAMETER;
            value = member->value.cValue;
            if (member->type == C_OBJECT) {
                isObject = true;
                if (!hasCast) {
                    XUScriptClass *memberClass = nullptr;
                    XUStatus status = appendResolved(state, textOf(member->className),
                                                     &memberClass, SCRIPT_CALL_UNKNOWNPARAMETER);
                    if (status != XU_OK)
                        return status;
                    state.objectArguments[index] = true;
                    state.argumentClasses[index] = memberClass;
                    return XU_OK;
                }
            } else {
                if (hasCast)
                    return SCRIPT_CALL_BADCAST;
                letter = member->type;
            }
        }
    }

    if (hasCast) {
        BorrowedString typeName(context, cast);
        char castLetter = typeForName(typeName.get());
        if (castLetter != 0)
            return state.signature.appendLetter(castLetter);
        XUScriptClass *castClass = nullptr;
        XUStatus status = appendResolved(state, cast, &castClass, SCRIPT_CALL_BADCAST);
        if (status != XU_OK)
            return status;
        state.objectArguments[index] = true;
        state.argumentClasses[index] = castClass;
        return XU_OK;
    }
    if (isObject) {
        state.objectArguments[index] = true;
        state.argumentClasses[index] = objectClassRecord;
        if (objectClassRecord == nullptr)
            state.argumentClasses[index] = argumentClass(context, memo, objectClassName);
        return state.signature.appendObject(objectClassName);
    }
    return state.signature.appendLetter(letter);
}

/* Every object argument is NULL or of the class its part names. */
XUStatus checkObjectArguments(CallState &state)
{
    for (int i = 0; i < state.count; ++i) {
        if (!state.objectArguments[i])
            continue;
        XUScriptObject *object = state.values[i].objectValue;
        if (object != nullptr && !fitsClass(object, state.argumentClasses[i]))
            return SCRIPT_CALL_ILLEGALCAST;
    }
    return XU_OK;
}

/* The row the call reaches, as it was found for the same class and
 * signature last time. */
bool recall(CallState &state, XUScriptClass *lookupClass, bool instanceRows,
            XUScriptFunction **row, XUScriptClass **holder, bool *objectFallback)
{
    CallMemo *memo = state.memo;
    if (memo == nullptr || memo->row == nullptr || !memo->kept(state.context) ||
        memo->lookupClass != lookupClass || memo->instanceRows != instanceRows ||
        !sameText(state.signature.text(), {memo->signature.data(), memo->signature.size()}))
        return false;
    *row = memo->row;
    *holder = memo->holder;
    *objectFallback = memo->objectFallback;
    return true;
}

/* Forgets what the memo held and keeps the signature asked for; false
 * when it cannot be kept. */
bool beginRemembering(CallState &state)
{
    CallMemo *memo = state.memo;
    if (memo == nullptr)
        return false;
    memo->row = nullptr;
    memo->resultClassKnown = false;
    forgetWalk(memo);
    memo->keptArguments = nullptr;
    memo->askedResult = 0;
    Text asked = state.signature.text();
    try {
        memo->signature.assign(asked.text, asked.length);
    } catch (...) {
        return false;
    }
    if (asked.length >= 3 && asked.text[0] == u'(' && asked.text[1] == u')') {
        if (asked.length == 3 && asked.text[2] != u'l')
            memo->askedResult = asked.text[2];
        else if (asked.length >= 4 && asked.text[2] == u'l' && asked.text[asked.length - 1] == u';')
            memo->askedResult = u'l';
    }
    return true;
}

void remember(CallState &state, uint64_t generation, XUScriptClass *lookupClass,
              bool instanceRows, XUScriptFunction *row, XUScriptClass *holder,
              bool objectFallback)
{
    CallMemo *memo = state.memo;
    memo->generation = generation;
    memo->packages = state.context->packages;
    memo->lookupClass = lookupClass;
    memo->instanceRows = instanceRows;
    memo->row = row;
    memo->holder = holder;
    memo->objectFallback = objectFallback;
    memo->builtin = EnumerationRow::Other;
    memo->builtinMethod = nullptr;
    forgetWalk(memo);
    memo->keptArguments = nullptr;
    if (instanceRows && isBuiltinEnumeration(lookupClass))
        memo->builtin = collectionsEnumerationRow(row, &memo->builtinMethod);
}

/* The memo's signature is that of a call without arguments asking for
 * this result: "()" and the result part. */
bool asksNoArgumentsFor(const CallMemo *memo, char resultType, Text resultClassText)
{
    if (resultType != C_OBJECT)
        return memo->askedResult != 0 && memo->askedResult != u'l' &&
               memo->askedResult == static_cast<XUChar>(static_cast<unsigned char>(resultType));
    if (memo->askedResult != u'l')
        return false;
    const std::u16string &asked = memo->signature;
    Text wanted = resultClassText.length > 0 ? resultClassText : Text{u"xuscript.lang.Object", 20};
    return asked.size() == wanted.length + 4 && sameText({asked.data() + 3, wanted.length}, wanted);
}

/* The unit a type letter takes in a signature. */
XUChar letterUnit(char letter)
{
    return static_cast<XUChar>(static_cast<unsigned char>(letter));
}

/* Whether the kept signature holds, at *at, the part of an argument or
 * result: its letter, or for an object "l", the class name and ";". *at
 * moves past it. */
bool keptPartIs(Text kept, size_t *at, char letter, Text className)
{
    size_t from = *at;
    if (letter != C_OBJECT) {
        if (from >= kept.length || kept.text[from] != letterUnit(letter))
            return false;
        *at = from + 1;
        return true;
    }
    size_t end = from + className.length + 2;
    if (end > kept.length || kept.text[from] != u'l' || kept.text[end - 1] != u';' ||
        !sameText({kept.text + from + 1, className.length}, className))
        return false;
    *at = end;
    return true;
}

/* Whether the kept signature's result part, at at, is the one asked for. */
bool keptResultIs(Text kept, size_t at, char resultType, Text resultClassText)
{
    Text wanted = resultClassText.length > 0 ? resultClassText : Text{u"xuscript.lang.Object", 20};
    return keptPartIs(kept, &at, resultType, wanted) && at == kept.length;
}

/* The values of a call's arguments when, read part by part, they give the
 * signature the statement kept (result part included): the call then
 * needs no new signature. False, with nothing made, when a part differs or
 * an argument needs the full reading (a cast, a constant, a literal not yet
 * parsed). *objectClass gets an object argument's class name, and stays
 * empty for the others; a quoted text's String is the caller's to make
 * (makeQuoted). */
bool readKeptArguments(XUScriptContext *context, CallMemo *memo, XUString *arguments, int count,
                       char resultType, Text resultClassText, cVal *values, bool *objects,
                       Text *objectClass)
{
    Text kept{memo->signature.data(), memo->signature.size()};
    memo->keptArguments = nullptr;
    memo->quotedArguments = false;
    if (kept.length == 0 || kept.text[0] != u'(')
        return false;
    size_t at = 1;
    for (int i = 0; i < count; ++i) {
        Text text = textOf(&arguments[i]);
        XUChar first = text.text[0];
        ArgumentMemo &argument = memo->arguments[i];
        objects[i] = false;
        if (first == u'(')
            return false;
        argument.partAt = at;
        argument.isQuoted = first == u'"';
        if (argument.isQuoted) {
            /* Its String is of the String class: it fits its part. */
            if (!keptPartIs(kept, &at, C_OBJECT, quotedClassName(context)))
                return false;
            argument.partEnd = at;
            argument.isLiteral = true;
            memo->quotedArguments = true;
            continue;
        }
        if (first == u'-' || xuscIsDigit(first)) {
            if (!argument.literal.known ||
                !keptPartIs(kept, &at, argument.literal.letter, {u"", 0}))
                return false;
            values[i] = argument.literal.value;
            argument.partEnd = at;
            argument.isLiteral = true;
            continue;
        }
        XUString name = xuscTextView(text.text, static_cast<XUStrSize>(text.length));
        VariableInfo *variable = xuscFindVariable(context, &argument.variable, &name);
        if (variable == nullptr)
            return false;
        Text className = textOf(&variable->classname);
        if (!keptPartIs(kept, &at, variable->type, className))
            return false;
        argument.partEnd = at;
        argument.isLiteral = false;
        values[i] = variable->value.cValue;
        if (variable->type == C_OBJECT) {
            objects[i] = true;
            objectClass[i] = className;
        }
    }
    if (at >= kept.length || kept.text[at] != u')')
        return false;
    ++at;
    memo->resultAt = at;
    return keptResultIs(kept, at, resultType, resultClassText);
}

/* The class a fallback row's result must be of, resolved once for the row
 * the memo holds (current: the memo holds this call's row). */
XUScriptClass *wantedClass(XUScriptContext *context, CallMemo *memo, bool current,
                           Text resultClassText)
{
    if (current && memo->resultClassKnown)
        return memo->resultClass;
    XUScriptClass *theClass = classNamed(context, resultClassText);
    if (current) {
        memo->resultClass = theClass;
        memo->resultClassKnown = true;
    }
    return theClass;
}

/* The memo's built-in enumeration row done in place on the enumeration,
 * as its method does it. */
XUStatus enumerationInPlace(const CallMemo *memo, XUScriptObject *target, cVal *result)
{
    auto *e = reinterpret_cast<XUScriptEnumeration *>(target);
    if (memo->builtin == EnumerationRow::Next)
        return collectionsNextOf(e, result);
    result->uintValue = 0;
    result->boolValue = collectionsHasMoreOf(e);
    return XU_OK;
}

/* The row the memo holds on an object of its class: a built-in
 * enumeration row is done in place. */
XUStatus callKept(XUScriptContext *context, CallMemo *memo, XUScriptFunction *row,
                  XUScriptObject *target, cVal *values, int count, cVal *result)
{
    if (memo->builtin != EnumerationRow::Other && row->method == memo->builtinMethod &&
        target != nullptr && target->classDefinition == memo->lookupClass)
        return enumerationInPlace(memo, target, result);
    return callRow(row, context, target, values, count, result);
}

/* What a row gave: one that returns Object in place of the wanted class
 * must give one of that class. *objectResult gets an object result. */
XUStatus checkFound(XUScriptContext *context, CallMemo *memo, bool current, XUStatus status,
                    char resultType, Text resultClassText, bool objectFallback, cVal *result,
                    XUScriptObject **objectResult)
{
    *objectResult = resultType == C_OBJECT ? result->objectValue : nullptr;
    if (status == XU_OK && objectFallback && *objectResult != nullptr &&
        resultClassText.length > 0 &&
        !fitsClass(*objectResult, wantedClass(context, memo, current, resultClassText))) {
        result->objectValue = nullptr;
        *objectResult = nullptr;
        return SCRIPT_TYPE_MISMATCH;
    }
    return status;
}

/* A method or class row called on the object (or the class), its result
 * checked. */
XUStatus callFound(XUScriptContext *context, CallMemo *memo, bool current, XUScriptFunction *row,
                   XUScriptObject *object, XUScriptClass *theClass, cVal *values, int count,
                   char resultType, Text resultClassText, bool objectFallback, cVal *result,
                   XUScriptObject **objectResult)
{
    XUScriptObject *target = object != nullptr ? object : reinterpret_cast<XUScriptObject *>(theClass);
    XUStatus status = current && memo != nullptr && object != nullptr
                          ? callKept(context, memo, row, target, values, count, result)
                          : callRow(row, context, target, values, count, result);
    return checkFound(context, memo, current, status, resultType, resultClassText, objectFallback,
                      result, objectResult);
}

/* A call without arguments on a variable's object, made by this statement
 * before with the same text, class and result: the kept row at once.
 * False, with nothing done, for anything else (the full path then
 * decides, and reports). */
[[gnu::noinline]] bool keptObjectCall(XUScriptContext *context, CallMemo *memo,
                                      const XUString *method, char resultType,
                                      XUString *resultClass, cVal *result, XUStatus *status)
{
    if (memo->row == nullptr || !memo->instanceRows || memo->method == nullptr ||
        memo->method != method->stg || memo->methodUnits != static_cast<size_t>(method->len) ||
        memo->dot <= 0 || !memo->kept(context))
        return false;
    VariableInfo *variable = xuscKeptVariable(context, &memo->target);
    if (variable == nullptr) {
        XUString targetName = xuscTextView(method->stg, static_cast<XUStrSize>(memo->dot));
        variable = xuscFindVariable(context, &memo->target, &targetName);
    }
    if (variable == nullptr || variable->type != C_OBJECT)
        return false;
    XUScriptObject *object = variable->value.cValue.objectValue;
    if (object == nullptr || object->classDefinition != memo->lookupClass)
        return false;
    Text resultClassText = textOf(resultClass);
    if (!asksNoArgumentsFor(memo, resultType, resultClassText))
        return false;
    /* Only an object result reads the class text. */
    if (resultType != C_OBJECT)
        resultClass = nullptr;
    if (memo->builtin != EnumerationRow::Other && memo->walk != nullptr &&
        (resultClass == nullptr || resultClass == &context->scriptEngine.stringClassName)) {
        PreparedWalk &w = *memo->walk;
        w.packages = memo->packages;
        w.receiver = &memo->target;
        w.enumerationClass = memo->lookupClass;
        w.row = memo->row;
        w.method = memo->builtinMethod;
        w.methodText = memo->method;
        w.methodUnits = static_cast<XUStrSize>(memo->methodUnits);
        w.askedClass = resultClass;
        w.askedClassText = resultClass != nullptr ? resultClass->stg : nullptr;
        w.askedClassUnits = resultClass != nullptr ? resultClass->len : 0;
        w.itemClass = memo->resultClassKnown ? memo->resultClass : nullptr;
        w.askedType = resultType;
        w.next = memo->builtin == EnumerationRow::Next;
        /* The asked class is the same text on every pass the walk is taken. */
        w.checkItem = memo->objectFallback && resultType == C_OBJECT && resultClass != nullptr &&
                      resultClass->len > 0;
        w.generation = memo->generation;
        ++w.stamp;
    }
    XUScriptObject *objectResult = nullptr;
    *status = checkFound(context, memo, true,
                         callKept(context, memo, memo->row, object, nullptr, 0, result),
                         resultType, resultClassText, memo->objectFallback, result,
                         &objectResult);
    return true;
}

/* The kept row with the Strings of the quoted arguments made for the call
 * and given back after it. */
[[gnu::noinline]] XUStatus quotedCall(XUScriptContext *context, CallMemo *memo,
                                      XUScriptObject *object, XUString *arguments, cVal *values,
                                      int count, char resultType, Text resultClassText,
                                      cVal *result)
{
    XUScriptObject *temporaries[CallState::kOnStack];
    XUStatus status = makeQuoted(context, memo->arguments, arguments, count, values, temporaries);
    if (status != XU_OK)
        return status;
    XUScriptObject *objectResult = nullptr;
    status = checkFound(context, memo, true,
                        callKept(context, memo, memo->row, object, values, count, result),
                        resultType, resultClassText, memo->objectFallback, result,
                        &objectResult);
    releaseTemporaries(context, temporaries, count, objectResult);
    return status;
}

/* A call with arguments on a variable's object, made by this statement
 * before with the same text, class, argument parts and result: the kept
 * row at once, with the argument values read as the full path reads them.
 * False, with nothing done, for anything else (the full path then
 * decides, and reports). */
bool keptArgumentsCall(XUScriptContext *context, CallMemo *memo,
                       const XUString *method, XUString *arguments, int count,
                       char resultType, XUString *resultClass, cVal *result,
                       XUStatus *status)
{
    if (memo->keptArguments != arguments || memo->argumentCount != count || count <= 0 ||
        count > CallState::kOnStack || memo->row == nullptr || !memo->instanceRows ||
        memo->method != method->stg || memo->methodUnits != static_cast<size_t>(method->len) ||
        memo->dot <= 0 || !memo->kept(context))
        return false;
    VariableInfo *variable = xuscKeptVariable(context, &memo->target);
    if (variable == nullptr)
        variable = xuscFindVariableAgain(context, &memo->target, &memo->targetName);
    if (variable == nullptr || variable->type != C_OBJECT)
        return false;
    XUScriptObject *object = variable->value.cValue.objectValue;
    if (object == nullptr || object->classDefinition != memo->lookupClass)
        return false;
    Text kept{memo->signature.data(), memo->signature.size()};
    Text resultClassText = textOf(resultClass);
    if (resultType != C_OBJECT ? memo->resultAt + 1 != kept.length ||
                                     kept.text[memo->resultAt] != letterUnit(resultType)
                               : !keptResultIs(kept, memo->resultAt, resultType, resultClassText))
        return false;
    cVal values[CallState::kOnStack];
    for (int i = 0; i < count; ++i) {
        ArgumentMemo &argument = memo->arguments[i];
        if (argument.isLiteral) {
            values[i] = argument.literal.value; /* a quoted text's is made below */
            continue;
        }
        /* The text is the name alone: no cast (else never kept). */
        VariableInfo *given = xuscKeptVariable(context, &argument.variable);
        if (given == nullptr)
            given = xuscFindVariableAgain(context, &argument.variable, &arguments[i]);
        if (given == nullptr)
            return false;
        size_t at = argument.partAt;
        Text className = textOf(&given->classname);
        if (given->type != C_OBJECT
                ? at + 1 != argument.partEnd || kept.text[at] != letterUnit(given->type)
                : !keptPartIs(kept, &at, given->type, className) || at != argument.partEnd)
            return false;
        values[i] = given->value.cValue;
        if (given->type == C_OBJECT &&
            !fitsClass(values[i].objectValue, argumentClass(context, &argument, className)))
            return false;
    }
    if (memo->quotedArguments) {
        *status = quotedCall(context, memo, object, arguments, values, count, resultType,
                             resultClassText, result);
        return true;
    }
    /* callFound for a kept row on an object, without its detour. */
    XUScriptObject *objectResult = nullptr;
    *status = checkFound(context, memo, true,
                         callKept(context, memo, memo->row, object, values, count, result),
                         resultType, resultClassText, memo->objectFallback, result,
                         &objectResult);
    return true;
}

} // namespace

/* The generation of class records: a row or class a statement, a context
 * or a thread kept is used only while no package it may have come from has
 * gone. */
std::atomic<uint64_t> xuscClassGenerationCount{1};

void xuscClassesChanged(void)
{
    xuscClassGenerationCount.fetch_add(1, std::memory_order_acq_rel);
}

bool xuscKeptCall(XUScriptContext *context, PreparedStatement *site, XUString *method,
                  char resultType, XUString *resultClass, cVal *result, XUStatus *status)
{
    if (site == nullptr || site->call == nullptr || site->freeCall != freeCallMemo ||
        method == nullptr || result == nullptr)
        return false;
    auto *memo = static_cast<CallMemo *>(site->call);
    result->uintValue = 0;
    /* Only a memo without arguments ever keeps a walk. */
    return xuscWalkCall(context, site, method, resultType, resultClass, result, status) ||
           (memo->argumentCount == 0 &&
            keptObjectCall(context, memo, method, resultType, resultClass, result, status));
}

bool xuscWalkItemFits(XUScriptContext *context, PreparedStatement *site, XUString *resultClass,
                      XUScriptObject *item)
{
    if (site->call == nullptr || site->freeCall != freeCallMemo)
        return false;
    auto *memo = static_cast<CallMemo *>(site->call);
    bool fits = fitsClass(item, wantedClass(context, memo, true, textOf(resultClass)));
    site->walk.itemClass = memo->resultClassKnown ? memo->resultClass : nullptr;
    ++site->walk.stamp;
    return fits;
}

bool xuscKeptArgumentsCall(XUScriptContext *context, PreparedStatement *site, XUString *method,
                           XUString *arguments, int count, char resultType,
                           XUString *resultClass, cVal *result, XUStatus *status)
{
    if (site == nullptr || site->call == nullptr || site->freeCall != freeCallMemo ||
        method == nullptr || arguments == nullptr || result == nullptr)
        return false;
    result->uintValue = 0;
    return keptArgumentsCall(context, static_cast<CallMemo *>(site->call), method, arguments,
                             count, resultType, resultClass, result, status);
}

XUStatus xuscCallMethodAt(XUScriptContext *context, PreparedStatement *site, XUString *method,
                          XUString *arguments, int count, char resultType, XUString *resultClass,
                          cVal *result)
{
    cVal scratch{};
    if (result == nullptr)
        result = &scratch;
    result->uintValue = 0;
    if (context == nullptr || method == nullptr || (count > 0 && arguments == nullptr))
        return XU_ARGERROR;
    if (count < 0)
        count = 0;

    /* 1. Kind of call; a statement keeps where its method text's dot is. */
    CallMemo *memo = memoOf(site, count);
    Text methodText = textOf(method);
    bool isConstructor =
        sameText(methodText, {XUScriptConstructorName, XUScriptConstructorNameLen});
    Text methodName{}, targetText{};
    if (isConstructor) {
        methodName = methodText;
    } else {
        int64_t dot = 0;
        if (memo != nullptr && memo->method == methodText.text &&
            memo->methodUnits == methodText.length) {
            dot = memo->dot;
        } else {
            dot = lastDot(methodText);
            if (memo != nullptr) {
                forgetWalk(memo);
                memo->method = methodText.text;
                memo->methodUnits = methodText.length;
                memo->dot = dot;
            }
        }
        if (dot <= 0 || static_cast<size_t>(dot) + 1 >= methodText.length)
            return SCRIPT_PARSE_BADTAG;
        targetText = {methodText.text, static_cast<size_t>(dot)};
        methodName = {methodText.text + dot + 1, methodText.length - static_cast<size_t>(dot) - 1};
        /* Constructors and destructors run only through object life. */
        if (sameText(methodName, {XUScriptConstructorName, XUScriptConstructorNameLen}) ||
            sameText(methodName, {XUScriptDestructorName, XUScriptDestructorNameLen}))
            return SCRIPT_CALL_UNKNOWNMETHOD;
    }

    /* 2. Argument texts. */
    for (int i = 0; i < count; ++i)
        if (arguments[i].stg == nullptr || arguments[i].len <= 0)
            return SCRIPT_PARSE_BADARGUMENTS;

    /* 3. Target. */
    XUScriptObject *object = nullptr;
    XUScriptClass *theClass = nullptr;
    if (isConstructor) {
        if (resultClass == nullptr || resultClass->len <= 0 ||
            resolveClassname(context->env, context, resultClass, &theClass, nullptr) != XU_OK ||
            theClass == nullptr)
            return SCRIPT_UNKNOWNCLASS;
    } else {
        XUString targetName = xuscTextView(targetText.text, static_cast<XUStrSize>(targetText.length));
        VariableInfo *variable =
            xuscFindVariable(context, memo != nullptr ? &memo->target : nullptr, &targetName);
        if (variable != nullptr) {
            if (variable->type != C_OBJECT)
                return SCRIPT_TYPE_MISMATCH;
            object = variable->value.cValue.objectValue;
            if (object == nullptr)
                return SCRIPT_CALL_NULLOBJECT;
        } else {
            theClass = classNamed(context, targetText);
            if (theClass == nullptr)
                return SCRIPT_CALL_UNKNOWNOBJECT;
        }
    }

    /* A call without arguments whose statement found its row for this
     * class and result before needs no signature. */
    if (count == 0 && !isConstructor && memo != nullptr && memo->row != nullptr &&
        memo->kept(context)) {
        XUScriptClass *lookupClass = object != nullptr ? object->classDefinition : theClass;
        Text resultClassText = textOf(resultClass);
        if (memo->lookupClass == lookupClass && memo->instanceRows == (object != nullptr) &&
            asksNoArgumentsFor(memo, resultType, resultClassText)) {
            XUScriptObject *objectResult = nullptr;
            return callFound(context, memo, true, memo->row, object, theClass, nullptr, 0,
                             resultType, resultClassText, memo->objectFallback, result,
                             &objectResult);
        }
    }

    /* The same with arguments, when each still gives its part of the
     * signature kept: no signature is built. */
    if (count > 0 && count <= CallState::kOnStack && !isConstructor && memo != nullptr &&
        memo->row != nullptr && memo->kept(context)) {
        XUScriptClass *lookupClass = object != nullptr ? object->classDefinition : theClass;
        Text resultClassText = textOf(resultClass);
        cVal values[CallState::kOnStack];
        bool objects[CallState::kOnStack];
        Text objectClass[CallState::kOnStack];
        if (memo->lookupClass == lookupClass && memo->instanceRows == (object != nullptr) &&
            readKeptArguments(context, memo, arguments, count, resultType, resultClassText,
                              values, objects, objectClass)) {
            XUScriptClass *argumentClasses[CallState::kOnStack];
            for (int i = 0; i < count; ++i)
                if (objects[i])
                    argumentClasses[i] = argumentClass(context, &memo->arguments[i], objectClass[i]);
            for (int i = 0; i < count; ++i)
                if (objects[i] && !fitsClass(values[i].objectValue, argumentClasses[i]))
                    return SCRIPT_CALL_ILLEGALCAST;
            XUScriptObject *temporaries[CallState::kOnStack] = {};
            if (memo->quotedArguments) {
                XUStatus made = makeQuoted(context, memo->arguments, arguments, count, values,
                                           temporaries);
                if (made != XU_OK)
                    return made;
            }
            memo->keptArguments = arguments;
            memo->targetName = xuscTextView(targetText.text, static_cast<XUStrSize>(targetText.length));
            XUScriptObject *objectResult = nullptr;
            XUStatus status = callFound(context, memo, true, memo->row, object, theClass, values,
                                        count, resultType, resultClassText,
                                        memo->objectFallback, result, &objectResult);
            if (memo->quotedArguments)
                releaseTemporaries(context, temporaries, count, objectResult);
            return status;
        }
    }

    /* 4. Arguments and the call signature. */
    CallState state(context);
    state.memo = memo;
    uint64_t generation = xuscClassGeneration();
    XUStatus status = state.allocate(count);
    for (int i = 0; status == XU_OK && i < count; ++i)
        status = readArgument(state, i, &arguments[i]);
    if (status == XU_OK)
        status = state.signature.append({u")", 1});
    if (status != XU_OK) {
        state.finish(nullptr);
        return status;
    }
    const size_t argumentPart = state.signature.length();

    /* 5. Result part and lookup; a call statement keeps the row it found
     * for the class and signature and finds it again without a search. */
    XUScriptClass *lookupClass = object != nullptr ? object->classDefinition : theClass;
    bool instanceRows = object != nullptr;
    bool objectFallback = false;
    XUScriptFunction *row = nullptr;
    XUScriptClass *holder = nullptr;
    Text resultClassText = textOf(resultClass);
    if (isConstructor)
        status = state.signature.appendLetter(C_VOID);
    else if (resultType == C_OBJECT)
        status = state.signature.appendObject(resultClassText.length > 0
                                                  ? resultClassText
                                                  : Text{u"xuscript.lang.Object", 20});
    else
        status = state.signature.appendLetter(resultType);
    bool current = status == XU_OK &&
                   recall(state, lookupClass, instanceRows, &row, &holder, &objectFallback);
    if (status == XU_OK && !current) {
        bool keep = beginRemembering(state);
        if (isConstructor) {
            row = xuscFindRow(theClass, methodName.text, methodName.length,
                              state.signature.text().text, state.signature.length(), false, true,
                              &holder);
        } else {
            row = xuscFindRow(lookupClass, methodName.text, methodName.length,
                              state.signature.text().text, state.signature.length(),
                              instanceRows, true, &holder);
            if (row == nullptr && resultType == C_OBJECT) {
                /* A row declared to return Object serves any object result. */
                state.signature.cut(argumentPart);
                objectFallback = true;
                status = state.signature.appendObject({u"xuscript.lang.Object", 20});
                if (status == XU_OK)
                    row = xuscFindRow(lookupClass, methodName.text, methodName.length,
                                      state.signature.text().text, state.signature.length(),
                                      instanceRows, true, &holder);
            }
        }
        if (keep && status == XU_OK && row != nullptr) {
            remember(state, generation, lookupClass, instanceRows, row, holder, objectFallback);
            current = true;
        }
    }
    if (status == XU_OK && row == nullptr) {
        Text sig = state.signature.text();
        int nameUnits = static_cast<int>(methodName.length);
        if (objectFallback) {
            /* The signature asked for, not the fallback's. */
            engineReportError(loggerOf(context),
                              u"Unknown method for object of class %s: %.*s %.*sl%.*s;",
                              lookupClass->name, nameUnits, methodName.text,
                              static_cast<int>(argumentPart), sig.text,
                              static_cast<int>(resultClassText.length), resultClassText.text);
        } else if (isConstructor) {
            engineReportError(loggerOf(context),
                              u"Unknown method for object of class %s: %.*s %.*s",
                              lookupClass->name, nameUnits, methodName.text,
                              static_cast<int>(sig.length), sig.text);
        } else {
            engineReportError(loggerOf(context),
                              u"Unknown method for object of class %s: %.*s%.*s",
                              lookupClass->name, nameUnits, methodName.text,
                              static_cast<int>(sig.length), sig.text);
        }
        status = SCRIPT_CALL_UNKNOWNMETHOD;
    }
    if (status == XU_OK)
        status = checkObjectArguments(state);
    if (status != XU_OK) {
        state.finish(nullptr);
        return status;
    }

    /* 6. The call. */
    XUScriptObject *objectResult = nullptr;
    if (isConstructor) {
        XUScriptObject *made = allocObject(context, theClass, &status);
        if (made != nullptr) {
            status = xuscRunConstructor(context, made, holder, row, state.values, count);
            if (status != XU_OK)
                releaseObject(context, made);
            else
                result->objectValue = made;
        }
    } else {
        status = callFound(context, memo, current, row, object, theClass, state.values, count,
                           resultType, resultClassText, objectFallback, result, &objectResult);
    }

    /* 7. Clean-up. */
    state.finish(objectResult);
    return status;
}

extern "C" XUStatus callMethod(XUScriptContext *context, XUString *method, XUString *arguments,
                               int count, char resultType, XUString *resultClass, cVal *result)
{
    return xuscCallMethodAt(context, nullptr, method, arguments, count, resultType, resultClass,
                            result);
}
