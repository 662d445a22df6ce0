/*
 * uuid.cc - the UUID class of xuscript.lang (16 bytes from the kernel's
 * UUID service or parsed from the 8-4-4-4-12 text form) and StackLevel,
 * the holder of one open container of the JSON reader.
 *
 * Parsing takes exactly 36 units: a shorter or longer String is refused
 * rather than read past its end.
 */
#include "engine.h"
#include "objects.h"
#include "system_classes.h"
#include "../lang/lang_util.h"

#include <cstring>

#include "gvmisc.h"

namespace {

using xusclang::languageOf;

// The cast checks nothing, so the object must already be known to be a UUID; uuidEquals therefore
// tests the class of its argument before using this.
XUScriptUUID *asUuid(XUScriptObject *object) { return reinterpret_cast<XUScriptUUID *>(object); }

// Shared first step of the three constructors: the 16 bytes live in a separate block from the
// object's own pool, and uuidDestroy gives them back to that same pool. The zero fill matters
// because a constructor may stop right after this step.
XUStatus allocate(XUScriptObject *object)
{
    auto *u = asUuid(object);
    u->uuid = static_cast<uint8_t *>(xumAlloc(object->pool, 16, XU_MEM_ZERO));
    return u->uuid != nullptr ? XU_OK : XU_NOMEM;
}

// Writes straight into the block made by allocate, so it may run only after that has succeeded.
// Without a kernel it fails and leaves the block in place for the destructor.
XUStatus generate(XUScriptContext *context, XUScriptObject *object)
{
    XUHndlp kernel = contextKernel(context);
    if (kernel == nullptr)
        return XU_FAILED;
    return xuUuidCreate(kernel, asUuid(object)->uuid);
}

XUStatus uuidCreate(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    XUStatus status = allocate(object);
    return status == XU_OK ? generate(context, object) : status;
}

/* With FALSE the bytes stay zero (the caller fills them). */
XUStatus uuidCreateFlag(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                        cVal *)
{
    XUStatus status = allocate(object);
    if (status != XU_OK)
        return status;
    // A missing argument counts as FALSE and also leaves sixteen zero bytes.
    bool fill = args != nullptr && numargs >= 1 && args[0].boolValue != 0;
    return fill ? generate(context, object) : XU_OK;
}

// The argument is checked before anything is allocated, and the text is parsed into a local, so
// malformed text leaves the block zeroed instead of half written. The block stays with the object
// until uuidDestroy runs.
XUStatus uuidCreateText(XUScriptContext *context, XUScriptObject *object, cVal *args, int numargs,
                        cVal *)
{
    XUScriptObject *text = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    if (text == nullptr ||
        !instanceOf(text, languageOf(context)->package.classes[XUSC_CLASS_STRING]))
        return XU_ARGERROR;
    XUString *s = &reinterpret_cast<XUScriptString *>(text)->string;
    // The parser receives a pointer without a length, so the length must be settled here:
    // 8+4+4+4+12 digits and 4 hyphens make 36 units.
    if (s->stg == nullptr || s->len != XU_UUID_TEXT_UNITS)
        return XU_ARGERROR;
    XUStatus status = allocate(object);
    if (status != XU_OK)
        return status;
    XUUuid parsed{};
    status = gvUuidFromText(s->stg, &parsed);
    if (status != XU_OK)
        return status;
    // The bytes are kept in the layout of XUUuid, which is what lets fieldsOf copy them back
    // unchanged.
    std::memcpy(asUuid(object)->uuid, &parsed, 16);
    return XU_OK;
}

XUStatus uuidDestroy(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *)
{
    auto *u = asUuid(object);
    if (u->uuid != nullptr)
        xumRelease(object->pool, u->uuid);
    // Cleared so that a repeated destroy releases nothing and fieldsOf sees a UUID without bytes.
    u->uuid = nullptr;
    return XU_OK;
}

/* The fields in the kernel's layout; a UUID without bytes reads as zero. */
XUUuid fieldsOf(XUScriptObject *object)
{
    XUUuid u{};
    if (asUuid(object)->uuid != nullptr)
        std::memcpy(&u, asUuid(object)->uuid, 16);
    return u;
}

// Common tail of the numeric getters: narrower fields widen to unsigned, and a caller that passes
// no result still gets XU_OK.
XUStatus answer(cVal *result, XUScriptUnsigned value)
{
    if (result != nullptr)
        result->uintValue = value;
    return XU_OK;
}

XUStatus uuidTimeLow(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    return answer(result, fieldsOf(object).uuidData1);
}

XUStatus uuidTimeMid(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    return answer(result, fieldsOf(object).uuidData2);
}

// The version bits are not masked off: a field of 0x41d3 is returned as 0x41d3, with version 4
// still in its top four bits.
XUStatus uuidTimeHigh(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    return answer(result, fieldsOf(object).uuidData3);
}

XUStatus uuidClockSeqHi(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    return answer(result, fieldsOf(object).uuidData4[0]);
}

XUStatus uuidClockSeqLow(XUScriptContext *, XUScriptObject *object, cVal *, int, cVal *result)
{
    return answer(result, fieldsOf(object).uuidData4[1]);
}

// The node is the last six of the eight uuidData4 bytes, since indexes 0 and 1 are the clock
// sequence (2 + 6 = 8). The result is nulled first, so a failure never leaves an old object there.
// The Data is autoreleased, so a caller that keeps it must retain it.
XUStatus uuidNode(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    result->objectValue = nullptr;
    XUUuid u = fieldsOf(object);
    XUStatus status = XU_OK;
    XUScriptObject *data = dataWithBytes(context, u.uuidData4 + 2, 6, TRUE, &status);
    if (data == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    autorelObject(context, data);
    result->objectValue = data;
    return XU_OK;
}

// Serves both equals rows, so the argument may be any object; null or a foreign class answers
// FALSE with XU_OK, not an error. The raw blocks are compared instead of fieldsOf, so a UUID
// without bytes equals nothing, although its getters read zero. Two UUIDs made with FALSE are
// equal.
XUStatus uuidEquals(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs,
                    cVal *result)
{
    XUScriptObject *other = args != nullptr && numargs >= 1 ? args[0].objectValue : nullptr;
    bool equal = false;
    if (other != nullptr && instanceOf(other, object->classDefinition)) {
        const uint8_t *a = asUuid(object)->uuid;
        const uint8_t *b = asUuid(other)->uuid;
        equal = a != nullptr && b != nullptr && std::memcmp(a, b, 16) == 0;
    }
    // Zeroing comes first: where the two members share storage, the opposite order would wipe out
    // a TRUE answer.
    result->uintValue = 0;
    result->boolValue = equal ? TRUE : FALSE;
    return XU_OK;
}

XUStatus uuidToString(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *result)
{
    result->objectValue = nullptr;
    XUUuid u = fieldsOf(object);
    // Exactly 36 units with no room for a terminator, which is why the length is passed along when
    // the String is made.
    XUChar text[XU_UUID_TEXT_UNITS];
    XUStatus status = gvUuidToText(&u, text);
    if (status != XU_OK)
        return status;
    XUScriptObject *string =
        languageOf(context)->stringFromText(context, text, XU_UUID_TEXT_UNITS, &status);
    if (string == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    autorelObject(context, string);
    result->objectValue = string;
    return XU_OK;
}

// The return letter of a signature must agree with the cVal member its function writes: u goes
// with uintValue, b with boolValue, and an l type with objectValue.
XUScriptFunction uuidMethods[] = {
    {XUScriptDestructorName, u"()v", uuidDestroy},
    {u"timeLow", u"()u", uuidTimeLow},
    {u"timeMid", u"()u", uuidTimeMid},
    {u"timeHighAndVersion", u"()u", uuidTimeHigh},
    {u"clockSeqHiAndReserved", u"()u", uuidClockSeqHi},
    {u"clockSeqLow", u"()u", uuidClockSeqLow},
    {u"node", u"()lxuscript.lang.Data;", uuidNode},
    {u"equals", u"(lxuscript.lang.UUID;)b", uuidEquals},
    {u"equals", u"(lxuscript.lang.Object;)b", uuidEquals},
    {u"toString", u"()lxuscript.lang.String;", uuidToString},
};

XUScriptFunction uuidStatics[] = {
    {XUScriptConstructorName, u"()v", uuidCreate},
    {XUScriptConstructorName, u"(b)v", uuidCreateFlag},
    {XUScriptConstructorName, u"(lxuscript.lang.String;)v", uuidCreateText},
};

// Ends with a null row because uuidClass passes this table without a count, unlike the method
// tables.
XUScriptClassNativeMember uuidMembers[] = {
    {u"XUUUID *", u"uuid", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

/* ------------------------------------------------------------ StackLevel */

XUScriptStackLevel *asLevel(XUScriptObject *object)
{
    return reinterpret_cast<XUScriptStackLevel *>(object);
}

// Takes its own reference to both objects, so they live at least as long as the level;
// levelDestroy drops the same two.
XUStatus levelCreate(XUScriptContext *, XUScriptObject *object, cVal *args, int numargs, cVal *)
{
    if (args == nullptr || numargs < 2)
        return XU_ARGERROR;
    auto *level = asLevel(object);
    level->key = args[0].objectValue;
    level->container = args[1].objectValue;
    retainObject(level->key);
    retainObject(level->container);
    return XU_OK;
}

XUStatus levelDestroy(XUScriptContext *context, XUScriptObject *object, cVal *, int, cVal *)
{
    auto *level = asLevel(object);
    if (level->key != nullptr)
        releaseObject(context, level->key);
    if (level->container != nullptr)
        releaseObject(context, level->container);
    level->key = nullptr;
    level->container = nullptr;
    return XU_OK;
}

// Only the destructor is listed, so key and container are reached through the struct and not by a
// script method.
XUScriptFunction levelMethods[] = {
    {XUScriptDestructorName, u"()v", levelDestroy},
};

XUScriptFunction levelStatics[] = {
    {XUScriptConstructorName, u"(lxuscript.lang.String;lxuscript.lang.Object;)v", levelCreate},
};

} // namespace

// The initialisers are positional, so their order must follow XUScriptClass. The instance size
// covers the pointer to the bytes, not the 16 bytes themselves.
XUScriptClass uuidClass = {
    u"UUID",
    nullptr,
    nullptr,
    0,
    uuidMethods,
    XUSC_ROW_COUNT(uuidMethods),
    uuidStatics,
    XUSC_ROW_COUNT(uuidStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptUUID)),
    u"XUScriptUUID",
    uuidMembers,
};

XUScriptClass stackLevelClass = {
    u"StackLevel",
    nullptr,
    nullptr,
    0,
    levelMethods,
    XUSC_ROW_COUNT(levelMethods),
    levelStatics,
    XUSC_ROW_COUNT(levelStatics),
    nullptr,
    0,
    static_cast<int32_t>(sizeof(XUScriptStackLevel)),
    u"StackLevel",
    nullptr,
};
