/*
 * log_admin.cc - the System statics that inspect and reconfigure the
 * kernel's logging facility: list loggers and appenders, read a logger's
 * level and appenders, add, change and remove loggers, make console and
 * rolling-file appenders, and read the configuration path. Nothing is
 * kept here; every logger and appender lives in the facility.
 *
 * The kernel's boot appender (class "xu4aboot") is never listed, attached
 * or detached by these statics, except that addLogger with its name as a
 * single String attaches it. Errors a script is meant to catch are thrown
 * with fixed texts ("UnknownLogger", "LoggerExists", ...); everything else
 * is a status.
 */
#include <cstring>

#include "engine.h"
#include "objects.h"
#include "scstring.h"
#include "system_rows.h"
#include "../lang/lang_classes_ext.h"
#include "../lang/lang_util.h"

namespace {

using xusclang::isA;
using xusclang::languageOf;
using xusclang::textOf;

// Level that systemRemoveLogger gives a logger in place of deleting it. systemAddLogger reads it
// back, with 0 and 9, as a sign that the name may be taken again.
constexpr int kRemovedLevel = 8;
// Size, in XUChar units, of the stack buffer in configureKey. optionText also passes it to
// valueToText as the room available for a Number or Boolean.
constexpr size_t kValueUnits = 200;

// NULL when the context has no kernel or the kernel has no facility. The listings turn that into
// an empty array, while adding a logger or an appender answers XU_NOTSUPPORTED.
XULogFacility *facilityOf(XUScriptContext *context)
{
    XUHndlp kernel = contextKernel(context);
    return kernel != nullptr ? kernel->logFacility : nullptr;
}

// Goes by the appender's class, not its name. The length is compared first, so memcmp reads eight
// units from a class name of exactly eight units and needs no terminator.
bool isBoot(const LogAppenderEntry *entry)
{
    return entry->classUnits == 8 &&
           std::memcmp(entry->className, u"xu4aboot", 8 * sizeof(XUChar)) == 0;
}

// A length of -1, seen here as the largest size_t, marks zero-terminated text whose units must be
// counted. Other lengths are taken as given.
size_t unitsOf(const XUChar *text, size_t units)
{
    return units == static_cast<size_t>(-1) ? gvStrTLen(text) : units;
}

/* A kernel list, destroyed with the scope; walked element by element. */
class KernelList {
public:
    // Takes over the list, which may be NULL. count() then answers 0, but next() uses the list
    // without a check, so test the bool before walking.
    explicit KernelList(XULogList *list) : list_(list) {}
    ~KernelList()
    {
        if (list_ != nullptr)
            xuObjectDestroy(list_);
    }
    KernelList(const KernelList &) = delete;
    KernelList &operator=(const KernelList &) = delete;
    explicit operator bool() const { return list_ != nullptr; }
    size_t count() const { return list_ != nullptr ? list_->listCount(list_) : 0; }
    // Passing NULL starts the walk, passing the last element continues it, and NULL comes back at
    // the end. The cast is unchecked: T must be XULogger for the logger list and LogAppenderEntry
    // for the appender list.
    template <typename T> T *next(T *after) const
    {
        return static_cast<T *>(list_->listNext(list_, after));
    }

private:
    XULogList *list_;
};

/* An object released with the scope unless handed on. */
class Owned {
public:
    // Takes over the caller's reference to object; NULL is accepted and then nothing is released.
    // This lets the statics below return early from any step without a release of their own.
    Owned(XUScriptContext *context, XUScriptObject *object) : context_(context), object_(object) {}
    ~Owned()
    {
        if (object_ != nullptr)
            releaseObject(context_, object_);
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    XUScriptObject *get() const { return object_; }
    XUScriptObject *take()
    {
        // The member is cleared so that the destructor does not release what the caller now holds.
        XUScriptObject *o = object_;
        object_ = nullptr;
        return o;
    }

private:
    XUScriptContext *context_;
    XUScriptObject *object_;
};

XUScriptObject *newArray(XUScriptContext *context, size_t capacity, XUStatus *st)
{
    // Makes sure that a NULL array comes with a failure status, so callers can test the pointer
    // and return *st as it is. They set *st to XU_OK beforehand.
    XUScriptObject *array = languageOf(context)->newObjArray(context, capacity, st);
    if (array == nullptr && *st == XU_OK)
        *st = XU_NOMEM;
    return array;
}

/* Appends a new String of the text to the array. */
XUStatus appendText(XUScriptContext *context, XUScriptObject *array, const XUChar *text,
                    XUStrSize units)
{
    XUStatus st = XU_OK;
    XUScriptObject *string = languageOf(context)->stringFromText(context, text, units, &st);
    if (string == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    // The reference from creation is dropped whether or not the add worked, so a failed add leaves
    // no String behind.
    st = languageOf(context)->arrayAddObj(context, array, string);
    releaseObject(context, string);
    return st;
}

/* Stores object under key and drops the caller's reference. */
XUStatus putObject(XUScriptContext *context, XUScriptObject *dictionary, const XUChar *key,
                   XUScriptObject *object)
{
    // The reference is given up on failure too, so callers pass names.take() and must not release
    // the object afterwards. A NULL object is allowed and is stored as such.
    XUStatus st = languageOf(context)->dictionarySetObject(context, dictionary, key, -1, object);
    if (object != nullptr)
        releaseObject(context, object);
    return st;
}

// Stores the facility's raw level number, so a logger taken out by systemRemoveLogger shows 8.
XUStatus putLevel(XUScriptContext *context, XUScriptObject *dictionary, Loggerp logger)
{
    cVal level{};
    level.intValue = logger->level;
    return xuscsys::putValue(context, dictionary, u"level", C_INTEGER, level);
}

// Gives the script an array with no elements, rather than NULL, when there is no facility.
XUStatus emptyArray(XUScriptContext *context, cVal *result)
{
    XUStatus st = XU_OK;
    XUScriptObject *array = newArray(context, 0, &st);
    return array != nullptr ? xuscsys::handOut(context, array, result) : st;
}

/* The names of the appenders attached to logger (the boot appender left
 * out) into array. */
XUStatus collectAppenders(XUScriptContext *context, const KernelList &appenders, Loggerp logger,
                          XUScriptObject *array)
{
    // Walks the facility's whole appender list and asks the logger about each entry, so the names
    // come out in the facility's order. The caller must have checked that the list exists. On
    // failure the array may be partly filled, and callers then discard it.
    for (auto *e = appenders.next<LogAppenderEntry>(nullptr); e != nullptr; e = appenders.next(e)) {
        if (isBoot(e) || !logger->logHasAppender(logger, e->appender))
            continue;
        XUStatus st = appendText(context, array, e->name,
                                 static_cast<XUStrSize>(unitsOf(e->name, e->nameUnits)));
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

/* A logger named by a String argument: XU_ARGERROR for none. */
XUStatus loggerNamed(XUScriptContext *context, cVal *args, int numargs, Loggerp *logger)
{
    *logger = nullptr;
    XUScriptObject *name = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    if (name == nullptr)
        return XU_ARGERROR;
    // An unknown name and an absent facility both end as XU_OK with a NULL logger, so callers must
    // test the status and the pointer. A logger that is found also proves that the facility
    // exists, which is why callers then use facilityOf without a check.
    XULogFacility *f = facilityOf(context);
    if (f != nullptr)
        *logger = f->logFindLogger(f, textOf(name)->stg);
    return XU_OK;
}

// Second half of systemAddLogger's test for a reusable logger: an attached boot appender does not
// count as use, any other one does.
bool attachedBesidesBoot(XULogFacility *f, Loggerp logger)
{
    KernelList appenders(f->logAppenderList(f));
    for (auto *e = appenders.next<LogAppenderEntry>(nullptr); e != nullptr; e = appenders.next(e))
        if (!isBoot(e) && logger->logHasAppender(logger, e->appender))
            return true;
    return false;
}

/* The wanted appender names of changeLogger hold the entry's name. */
bool wanted(XUScriptContext *context, XUScriptObject *names, const LogAppenderEntry *entry)
{
    // names must be an object array, since its layout is read directly; systemChangeLogger wraps a
    // single String in one first.
    auto *items = reinterpret_cast<XUScriptObjectArray *>(names);
    auto **elements = static_cast<XUScriptObject **>(items->theArray);
    size_t units = unitsOf(entry->name, entry->nameUnits);
    for (XUScriptUnsigned i = 0; i < items->count; ++i) {
        XUScriptObject *item = elements[i];
        // Elements that are not Strings are passed over and do not make the call fail.
        if (!isA(context, item, XUSC_CLASS_STRING))
            continue;
        // Names must agree in length and in each unit, case included. With an entry "file1" (5
        // units), the wanted name "file10" (6 units) fails on length before memcmp runs.
        if (static_cast<size_t>(textOf(item)->len) == units &&
            std::memcmp(textOf(item)->stg, entry->name, units * sizeof(XUChar)) == 0)
            return true;
    }
    return false;
}

/* ------------------------------------------------------------ appenders */

bool textIs(XUScriptObject *string, const XUChar *text, size_t units)
{
    // The whole text must match: the key "layouts" has 7 units and so is not taken for "layout"
    // with 6.
    return static_cast<size_t>(textOf(string)->len) == units &&
           std::memcmp(textOf(string)->stg, text, units * sizeof(XUChar)) == 0;
}

/* An appender option's value as text: a String as it is, a Number or a
 * Boolean by its type letter. NULL value: a NULL text. */
XUStatus optionText(XUScriptContext *context, XUScriptObject *value, XUChar *buffer,
                    const XUChar **text, size_t *units)
{
    *text = nullptr;
    *units = 0;
    // A NULL value is not an error here; it goes on to setOption as a NULL text of 0 units, and
    // the appender decides.
    if (value == nullptr)
        return XU_OK;
    // The text is borrowed from the String without a copy, so it is good only while the value
    // lives.
    if (isA(context, value, XUSC_CLASS_STRING)) {
        *text = textOf(value)->stg;
        *units = static_cast<size_t>(textOf(value)->len);
        return XU_OK;
    }
    if (!isA(context, value, XUSC_CLASS_NUMBER) && !isA(context, value, XUSC_CLASS_BOOLEAN))
        return XU_ARGERROR;
    // Numbers and Booleans are read through the same layout, a value plus a type letter. On entry
    // to valueToText, units holds the buffer's room; afterwards configureKey passes it on as the
    // text's length.
    auto *number = reinterpret_cast<XUScriptNumber *>(value);
    *units = kValueUnits;
    *text = buffer;
    return valueToText(context->numberLocale, number->value, number->signature, buffer, units);
}

/* Options of a layout or a rolling policy from a Dictionary of Strings;
 * then its activation. The object is destroyed on any failure. */
XUStatus configurePart(XUScriptContext *context, XUScriptObject *settings, XULogOptionObject *part)
{
    // The status is carried through each step instead of returning early, so that every failure
    // reaches the one destroy at the end. With settings that are no Dictionary, for example, the
    // keys, the options and the activation are all skipped and part is destroyed.
    XUStatus st = XU_OK;
    if (!isA(context, settings, XUSC_CLASS_DICTIONARY))
        st = XU_ARGERROR;
    Owned keys(context, st == XU_OK ? languageOf(context)->dictionaryKeys(context, settings, &st) : nullptr);
    auto *items = reinterpret_cast<XUScriptObjectArray *>(keys.get());
    // A Dictionary without keys is refused, so a layout or policy needs at least one setting.
    if (st == XU_OK && (items == nullptr || items->count == 0))
        st = XU_ARGERROR;
    // Checked after the settings, so a wrong argument is reported as XU_ARGERROR even when the
    // part could not be created.
    if (st == XU_OK && part == nullptr)
        st = XU_NOMEM;
    for (XUScriptUnsigned i = 0; st == XU_OK && i < items->count; ++i) {
        XUScriptObject *key = static_cast<XUScriptObject **>(items->theArray)[i];
        XUScriptObject *value = nullptr;
        languageOf(context)->dictionaryGetObject(settings, textOf(key)->stg, textOf(key)->len, &value);
        // Stricter than the appender's own options: a Number or Boolean is refused here, while
        // NULL is passed on as a NULL text.
        if (value != nullptr && !isA(context, value, XUSC_CLASS_STRING))
            st = XU_ARGERROR;
        else
            st = part->setOption(part, textOf(key)->stg, static_cast<size_t>(textOf(key)->len),
                                 value != nullptr ? textOf(value)->stg : nullptr,
                                 value != nullptr ? static_cast<size_t>(textOf(value)->len) : 0);
    }
    // Activation comes after the last option, and does not happen when one of them was refused.
    if (st == XU_OK)
        st = part->activate(part);
    // The caller must not touch part again after a failure status. On success it still holds part
    // and hands it to the appender.
    if (st != XU_OK && part != nullptr)
        part->generic.destroy(part);
    return st;
}

/* One option of the options Dictionary onto the appender. */
XUStatus configureKey(XUScriptContext *context, XULogFacility *f, XULogAppender *appender,
                      XUScriptObject *key, XUScriptObject *value)
{
    const XUChar *keyText = textOf(key)->stg;
    size_t keyUnits = static_cast<size_t>(textOf(key)->len);
    // The layout is given to the appender once it is configured and active. No cleanup is needed
    // on failure, because configurePart has already destroyed it.
    if (textIs(key, u"layout", 6)) {
        XULogLayout *layout = f->logCreateLayout(f);
        XUStatus st = configurePart(context, value, layout != nullptr ? &layout->base : nullptr);
        if (st == XU_OK)
            appender->appenderSetLayout(appender, layout);
        return st;
    }
    // Same path as the layout. The policy class is fixed, and 22 is the length of its name in
    // units, which must change with the literal.
    if (textIs(key, u"rollingPolicy", 13)) {
        XULogPolicy *policy = f->logCreatePolicy(f, u"TimeBasedRollingPolicy", 22);
        XUStatus st = configurePart(context, value, policy != nullptr ? &policy->base : nullptr);
        if (st == XU_OK)
            appender->appenderSetPolicy(appender, policy);
        return st;
    }
    // text may point into this buffer, so it must stay in scope until setOption has returned.
    XUChar buffer[kValueUnits];
    const XUChar *text = nullptr;
    size_t units = 0;
    XUStatus st = optionText(context, value, buffer, &text, &units);
    if (st != XU_OK)
        return st;
    st = appender->base.setOption(&appender->base, keyText, keyUnits, text, units);
    // An unknown option and a bad value become errors the script can catch; other statuses go back
    // unchanged.
    if (st == XU_LOG_BADOPTION)
        return scriptThrow(context, u"UnknownAppenderOption");
    if (st == XU_LOG_BADVALUE)
        return scriptThrow(context, u"IncorrectAppenderOptionValue");
    return st;
}

XUStatus configureAppender(XUScriptContext *context, XULogFacility *f, XULogAppender *appender,
                           XUScriptObject *options, XUScriptObject *keys)
{
    // Options are applied in the order dictionaryKeys gives, and the first failure ends the loop.
    // What was set by then stays on the appender, which systemAddAppender destroys.
    auto *items = reinterpret_cast<XUScriptObjectArray *>(keys);
    for (XUScriptUnsigned i = 0; i < items->count; ++i) {
        XUScriptObject *key = static_cast<XUScriptObject **>(items->theArray)[i];
        XUScriptObject *value = nullptr;
        languageOf(context)->dictionaryGetObject(options, textOf(key)->stg, textOf(key)->len, &value);
        XUStatus st = configureKey(context, f, appender, key, value);
        if (st != XU_OK)
            return st;
    }
    // Must follow the loop, so that the appender starts with its layout, policy and options in
    // place. Missing permissions and a locked file become catchable errors.
    XUStatus st = appender->base.activate(&appender->base);
    if (st == XU_LOG_NOPERMISSION)
        return scriptThrow(context, u"InsufficientPermissions");
    if (st == XU_LOG_FILELOCKED)
        return scriptThrow(context, u"FileLocked");
    return st;
}

} // namespace

/* ------------------------------------------------------------- listings */

extern "C" XUStatus systemLoggerNames(XUScriptContext *context, XUScriptObject *, cVal *, int,
                                      cVal *result)
{
    XULogFacility *f = facilityOf(context);
    // Without a facility the list is NULL, count() is 0 and the loop is skipped, so the script
    // receives an empty array.
    KernelList loggers(f != nullptr ? f->logLoggerList(f) : nullptr);
    XUStatus st = XU_OK;
    Owned array(context, newArray(context, loggers.count(), &st));
    if (array.get() == nullptr)
        return st;
    if (loggers) {
        for (auto *l = loggers.next<XULogger>(nullptr); l != nullptr && st == XU_OK;
             l = loggers.next(l))
            st = appendText(context, array.get(), l->name, -1);
    }
    // The array leaves its owner only on success; otherwise the owner releases it together with
    // the names added so far.
    return st == XU_OK ? xuscsys::handOut(context, array.take(), result) : st;
}

// Builds one Dictionary per logger with "name", "appenders" and "level". Loggers are not filtered
// by level, so one left at the removed level still appears if the facility lists it.
extern "C" XUStatus systemLoggers(XUScriptContext *context, XUScriptObject *, cVal *, int,
                                  cVal *result)
{
    XULogFacility *f = facilityOf(context);
    if (f == nullptr)
        return emptyArray(context, result);
    // Fetched once and walked again from the start for each logger, so all entries are matched
    // against the same list.
    KernelList appenders(f->logAppenderList(f));
    KernelList loggers(f->logLoggerList(f));
    XUStatus st = XU_OK;
    Owned array(context, newArray(context, loggers.count(), &st));
    if (array.get() == nullptr)
        return st;
    for (auto *l = loggers ? loggers.next<XULogger>(nullptr) : nullptr; l != nullptr && st == XU_OK;
         l = loggers.next(l)) {
        // If this fails, st is set and each later step in the pass is skipped, as is the rest of
        // the walk.
        Owned names(context, newArray(context, 10, &st));
        for (auto *e = appenders ? appenders.next<LogAppenderEntry>(nullptr) : nullptr;
             e != nullptr && st == XU_OK; e = appenders.next(e))
            if (!isBoot(e) && l->logHasAppenderNamed(l, e->name, e->nameUnits))
                st = appendText(context, names.get(), e->name,
                                static_cast<XUStrSize>(unitsOf(e->name, e->nameUnits)));
        Owned entry(context, st == XU_OK ? languageOf(context)->newDictionary(context, &st) : nullptr);
        // The entry joins the array before it is filled. The later puts reach the same Dictionary,
        // and the local reference goes at the end of the pass.
        if (st == XU_OK)
            st = languageOf(context)->arrayAddObj(context, array.get(), entry.get());
        if (st == XU_OK)
            st = xuscsys::putText(context, entry.get(), u"name", l->name, gvStrTLen(l->name));
        if (st == XU_OK)
            st = putObject(context, entry.get(), u"appenders", names.take());
        if (st == XU_OK)
            st = putLevel(context, entry.get(), l);
    }
    return st == XU_OK ? xuscsys::handOut(context, array.take(), result) : st;
}

extern "C" XUStatus systemLoggerAppenders(XUScriptContext *context, XUScriptObject *, cVal *args,
                                          int numargs, cVal *result)
{
    // Cleared first because an unknown logger, or a missing appender list, returns XU_OK and
    // leaves NULL as the answer instead of throwing.
    if (result != nullptr)
        result->objectValue = nullptr;
    Loggerp logger = nullptr;
    XUStatus st = loggerNamed(context, args, numargs, &logger);
    if (st != XU_OK || logger == nullptr)
        return st;
    XULogFacility *f = facilityOf(context);
    KernelList appenders(f->logAppenderList(f));
    if (!appenders)
        return XU_OK;
    Owned array(context, newArray(context, 1, &st));
    if (array.get() == nullptr)
        return st;
    st = collectAppenders(context, appenders, logger, array.get());
    return st == XU_OK ? xuscsys::handOut(context, array.take(), result) : st;
}

extern "C" XUStatus systemLoggerInformation(XUScriptContext *context, XUScriptObject *,
                                            cVal *args, int numargs, cVal *result)
{
    if (result != nullptr)
        result->objectValue = nullptr;
    Loggerp logger = nullptr;
    XUStatus st = loggerNamed(context, args, numargs, &logger);
    if (st != XU_OK || logger == nullptr)
        return st;
    XULogFacility *f = facilityOf(context);
    Owned information(context, languageOf(context)->newDictionary(context, &st));
    if (information.get() == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    KernelList appenders(f->logAppenderList(f));
    // With no appender list, names stays NULL and "appenders" is stored as NULL. A list in which
    // the logger has no appender gives an empty array instead.
    Owned names(context, appenders ? newArray(context, 1, &st) : nullptr);
    if (st == XU_OK && names.get() != nullptr)
        st = collectAppenders(context, appenders, logger, names.get());
    if (st == XU_OK)
        st = putObject(context, information.get(), u"appenders", names.take());
    if (st == XU_OK)
        st = putLevel(context, information.get(), logger);
    return st == XU_OK ? xuscsys::handOut(context, information.take(), result) : st;
}

// Hands out Dictionaries with "class" and "name", not bare names. The capacity counts the boot
// appender too: with three appenders, one of them boot, room for three is requested and two
// entries are added.
extern "C" XUStatus systemAppenderNames(XUScriptContext *context, XUScriptObject *, cVal *, int,
                                        cVal *result)
{
    XULogFacility *f = facilityOf(context);
    KernelList appenders(f != nullptr ? f->logAppenderList(f) : nullptr);
    XUStatus st = XU_OK;
    Owned array(context, newArray(context, appenders.count(), &st));
    if (array.get() == nullptr)
        return st;
    for (auto *e = appenders ? appenders.next<LogAppenderEntry>(nullptr) : nullptr;
         e != nullptr && st == XU_OK; e = appenders.next(e)) {
        if (isBoot(e))
            continue;
        Owned entry(context, languageOf(context)->newDictionary(context, &st));
        if (st == XU_OK)
            st = languageOf(context)->arrayAddObj(context, array.get(), entry.get());
        if (st == XU_OK)
            st = xuscsys::putText(context, entry.get(), u"class", e->className,
                                  unitsOf(e->className, e->classUnits));
        if (st == XU_OK)
            st = xuscsys::putText(context, entry.get(), u"name", e->name,
                                  unitsOf(e->name, e->nameUnits));
    }
    return st == XU_OK ? xuscsys::handOut(context, array.take(), result) : st;
}

extern "C" XUStatus systemLogConfigPath(XUScriptContext *context, XUScriptObject *, cVal *, int,
                                        cVal *result)
{
    if (result != nullptr)
        result->objectValue = nullptr;
    XULogFacility *f = facilityOf(context);
    if (f == nullptr)
        return XU_OK;
    XUChar *text = nullptr;
    size_t units = 0;
    // The path is allocated from the context's pool and belongs to this function, so it must go
    // back to that same pool.
    XUStatus st = f->logQueryConfigPath(f, context->pool, &text, &units);
    if (st == XU_OPTUNDEFINED)
        return XU_OK; /* no configuration is set: no path */
    if (st != XU_OK)
        return st;
    XUScriptObject *path =
        languageOf(context)->stringFromText(context, text, static_cast<XUStrSize>(units), &st);
    // Released after the String has been made from it, and before the check for failure, so both
    // outcomes free it.
    if (text != nullptr)
        xumRelease(context->pool, text);
    if (path == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    return xuscsys::handOut(context, path, result);
}

/* -------------------------------------------------------------- changes */

/* addLogger(name, level), (name, appender name, level), (name, appender
 * names, level): one body, told apart by the count and the second
 * argument's class. */
extern "C" XUStatus systemAddLogger(XUScriptContext *context, XUScriptObject *, cVal *args,
                                    int numargs, cVal *)
{
    XUScriptObject *name = args != nullptr && numargs >= 2 ? args[0].objectValue : nullptr;
    if (name == nullptr)
        return XU_ARGERROR;
    // An empty name raises the same catchable error as a name in use, before the facility is
    // looked at.
    if (textOf(name)->len == 0)
        return scriptThrow(context, u"LoggerExists");
    XULogFacility *f = facilityOf(context);
    if (f == nullptr)
        return XU_NOTSUPPORTED;
    // The level is the last argument of either form: args[1] when two are given, args[2] when
    // there are three.
    int level = static_cast<int>(args[numargs >= 3 ? 2 : 1].intValue);
    XUScriptObject *appenders = numargs >= 3 ? args[1].objectValue : nullptr;
    LogAppenderEntry *single = nullptr;
    // The appender argument is checked before any logger is looked up or created, so a bad one
    // leaves the facility unchanged. A single unknown name throws, unlike an unknown name inside
    // an array.
    if (numargs >= 3) {
        if (appenders == nullptr)
            return XU_ARGERROR;
        if (isA(context, appenders, XUSC_CLASS_STRING)) {
            if (textOf(appenders)->len == 0)
                return XU_ARGERROR;
            single = f->logFindAppender(f, textOf(appenders)->stg,
                                        static_cast<size_t>(textOf(appenders)->len));
            if (single == nullptr)
                return scriptThrow(context, u"UnknownAppender");
        } else if (!isA(context, appenders, XUSC_CLASS_OBJECTARRAY)) {
            return XU_ARGERROR;
        }
    }
    Loggerp logger = f->logFindLogger(f, textOf(name)->stg);
    if (logger != nullptr) {
        // An existing logger may be reused only at level 0, 8 or 9 and with no appender besides
        // boot. After systemRemoveLogger it is at 8 with none, so the name can be added again; at
        // level 3, or at 8 with an appender attached, the call throws.
        bool unused = logger->level == 0 || logger->level == kRemovedLevel || logger->level == 9;
        if (!unused || attachedBesidesBoot(f, logger))
            return scriptThrow(context, u"LoggerExists");
    } else {
        logger = logGetLogger(f, textOf(name)->stg, gvStrTLen(textOf(name)->stg));
        if (logger == nullptr)
            return XU_NOMEM;
    }
    // The level is set before anything is attached, so XU_NOMEM from an attach returns with the
    // new level and any earlier attachments in place.
    logger->logSetLevel(logger, level);
    if (single != nullptr)
        return logger->logAttachAppender(logger, single->appender) != nullptr ? XU_OK : XU_NOMEM;
    if (appenders == nullptr)
        return XU_OK;
    auto *items = reinterpret_cast<XUScriptObjectArray *>(appenders);
    for (XUScriptUnsigned i = 0; i < items->count; ++i) { /* count read again each time */
        XUScriptObject *item = static_cast<XUScriptObject **>(items->theArray)[i];
        // Unusable elements are skipped, not reported. From an array of "A", an empty String and
        // an unknown name, only "A" is attached.
        if (!isA(context, item, XUSC_CLASS_STRING) || textOf(item)->len == 0)
            continue;
        LogAppenderEntry *entry =
            f->logFindAppender(f, textOf(item)->stg, static_cast<size_t>(textOf(item)->len));
        if (entry == nullptr || isBoot(entry))
            continue;
        if (logger->logAttachAppender(logger, entry->appender) == nullptr)
            return XU_NOMEM;
    }
    return XU_OK;
}

/* changeLogger(name, level), (name, appender name, level), (name,
 * appender names, level): the appenders attached afterwards are exactly
 * the wanted ones that exist, the boot appender aside. */
extern "C" XUStatus systemChangeLogger(XUScriptContext *context, XUScriptObject *, cVal *args,
                                       int numargs, cVal *)
{
    if (numargs < 2)
        return XU_ARGERROR;
    Loggerp logger = nullptr;
    XUStatus st = loggerNamed(context, args, numargs, &logger);
    if (st != XU_OK)
        return st;
    if (logger == nullptr)
        return scriptThrow(context, u"UnknownLogger");
    // The two-argument form changes the level and leaves the attached appenders alone.
    if (numargs == 2) {
        logger->logSetLevel(logger, static_cast<int>(args[1].intValue));
        return XU_OK;
    }
    XUScriptObject *names = args[1].objectValue;
    if (names == nullptr)
        return XU_ARGERROR;
    /* One name is the set of that name alone. */
    bool one = isA(context, names, XUSC_CLASS_STRING);
    if (!one && !isA(context, names, XUSC_CLASS_OBJECTARRAY))
        return XU_ARGERROR;
    // Declared at function level because names points to it until the last loop ends; in a
    // narrower scope the array would be released while wanted still reads it.
    Owned wrapper(context, one ? newArray(context, 1, &st) : nullptr);
    if (one) {
        if (wrapper.get() == nullptr)
            return st;
        st = languageOf(context)->arrayAddObj(context, wrapper.get(), names);
        if (st != XU_OK)
            return st;
        names = wrapper.get();
    }
    XULogFacility *f = facilityOf(context);
    KernelList appenders(f->logAppenderList(f));
    // Tested before the level is set, so a failure here leaves the logger as it was.
    if (!appenders)
        return XU_NOMEM;
    logger->logSetLevel(logger, static_cast<int>(args[2].intValue));
    // Walks the facility's appenders, not the wanted names, so names without an appender have no
    // effect. With A and B attached and B, C and unknown X wanted, A is detached, B is kept and C
    // is attached. An empty array detaches everything but boot.
    for (auto *e = appenders.next<LogAppenderEntry>(nullptr); e != nullptr; e = appenders.next(e)) {
        if (isBoot(e))
            continue;
        bool attached = logger->logHasAppender(logger, e->appender);
        if (wanted(context, names, e)) {
            if (!attached && logger->logAttachAppender(logger, e->appender) == nullptr)
                return XU_NOMEM;
        } else if (attached) {
            logger->logDetachAppender(logger, e->appender);
        }
    }
    return XU_OK;
}

extern "C" XUStatus systemRemoveLogger(XUScriptContext *context, XUScriptObject *, cVal *args,
                                       int numargs, cVal *)
{
    XUScriptObject *name = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    // An empty name is an argument error here, whereas systemAddLogger throws for it.
    if (name == nullptr || textOf(name)->len == 0)
        return XU_ARGERROR;
    Loggerp logger = nullptr;
    XUStatus st = loggerNamed(context, args, numargs, &logger);
    if (st != XU_OK)
        return st;
    if (logger == nullptr)
        return scriptThrow(context, u"UnknownLogger");
    XULogFacility *f = facilityOf(context);
    KernelList appenders(f->logAppenderList(f));
    if (!appenders)
        return XU_NOMEM;
    // The logger itself stays in the facility. This level, together with the detaching below,
    // leaves it in the state systemAddLogger accepts as unused.
    logger->logSetLevel(logger, kRemovedLevel);
    for (auto *e = appenders.next<LogAppenderEntry>(nullptr); e != nullptr; e = appenders.next(e))
        if (!isBoot(e) && logger->logHasAppender(logger, e->appender))
            logger->logDetachAppender(logger, e->appender);
    return XU_OK;
}

/* addAppender(name, kind, options): a "file" (rolling file) or "console"
 * appender, configured from the options and activated; destroyed again
 * when any step fails. */
extern "C" XUStatus systemAddAppender(XUScriptContext *context, XUScriptObject *, cVal *args,
                                      int numargs, cVal *)
{
    XUScriptObject *name = args != nullptr && numargs >= 3 ? args[0].objectValue : nullptr;
    if (name == nullptr)
        return XU_ARGERROR;
    XULogFacility *f = facilityOf(context);
    if (f == nullptr)
        return XU_NOTSUPPORTED;
    const XUChar *nameText = textOf(name)->stg;
    size_t nameUnits = static_cast<size_t>(textOf(name)->len);
    // A name in use is refused before the other arguments are checked and before anything is
    // created.
    if (f->logFindAppender(f, nameText, nameUnits) != nullptr)
        return scriptThrow(context, u"AppenderExists");
    XUScriptObject *kind = args[1].objectValue;
    XUScriptObject *options = args[2].objectValue;
    XUScriptObject *present = nullptr;
    // The lookup serves as a test for presence: both kinds need a "layout" key. Its value is
    // checked later, in configurePart.
    if (kind == nullptr || options == nullptr ||
        !languageOf(context)->dictionaryGetObject(options, u"layout", 6, &present))
        return XU_ARGERROR;
    XUStatus st = XU_OK;
    Owned keys(context, languageOf(context)->dictionaryKeys(context, options, &st));
    if (keys.get() == nullptr)
        return st != XU_OK ? st : XU_NOMEM;
    if (reinterpret_cast<XUScriptObjectArray *>(keys.get())->count == 0)
        return XU_ARGERROR;
    XULogAppender *appender = nullptr;
    if (textIs(kind, u"file", 4)) {
        // Only a file appender must also bring a "rollingPolicy". The test precedes creation, so
        // returning here leaves nothing to destroy.
        if (!languageOf(context)->dictionaryGetObject(options, u"rollingPolicy", 13, &present))
            return XU_ARGERROR;
        appender = f->logCreateAppender(f, u"RollingFileAppender", 19, nameText, nameUnits);
    } else if (textIs(kind, u"console", 7)) {
        appender = f->logCreateAppender(f, u"ConsoleAppender", 15, nameText, nameUnits);
    } else {
        return XU_ARGERROR;
    }
    if (appender == nullptr)
        return XU_NOMEM;
    // From creation until this returns XU_OK, the appender is this function's to destroy. Layouts
    // and policies that failed are already gone by then, destroyed in configurePart.
    st = configureAppender(context, f, appender, options, keys.get());
    if (st != XU_OK)
        appender->base.generic.destroy(appender);
    return st;
}
