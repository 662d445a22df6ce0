/*
 * classes_fixture.h - a fixture for the value and locale classes: the
 * engine built from the library linked into the test, with helpers that
 * call rows by name and signature as the engine does (findAndCall) and read
 * the String results; Data from and back to byte strings for every fixture.
 */
#ifndef XUSC_CLASSES_FIXTURE_H
#define XUSC_CLASSES_FIXTURE_H

#include "engine_fixture.h"
#include "objects.h"
#include "scstring.h"

#include "../classes/lang/lang_classes_ext.h"

#include <string>
#include <vector>

namespace classtest {

inline cVal I(XUScriptInteger v)
{
    cVal c{};
    c.intValue = v;
    return c;
}
inline cVal U(XUScriptUnsigned v)
{
    cVal c{};
    c.uintValue = v;
    return c;
}
inline cVal D(double v)
{
    cVal c{};
    c.doubleValue = v;
    return c;
}
inline cVal B(uint8_t v)
{
    cVal c{};
    c.boolValue = v;
    return c;
}
inline cVal C(XUChar v)
{
    cVal c{};
    c.charValue = v;
    return c;
}
inline cVal O(XUScriptObject *v)
{
    cVal c{};
    c.objectValue = v;
    return c;
}

/* A Data holding a copy of the bytes, owned by the caller; NULL and the
 * status when it cannot be made. */
inline XUScriptObject *newData(XUScriptContext *context, const std::string &bytes,
                               XUStatus *status)
{
    return dataWithBytes(context, const_cast<char *>(bytes.data()), bytes.size(), TRUE, status);
}

/* The bytes of a Data ("<null>" for none). */
inline std::string bytesOf(XUScriptObject *data)
{
    if (data == nullptr)
        return "<null>";
    auto *d = reinterpret_cast<XUScriptData *>(data);
    return d->length == 0 ? std::string()
                          : std::string(static_cast<const char *>(d->data), d->length);
}

class ClassesTest : public xusctest::EngineDirectTest {
protected:
    /* An instance row of the object's class (or above it). */
    XUStatus call(XUScriptObject *object, const char16_t *method, const char16_t *signature,
                  std::vector<cVal> args = {}, cVal *result = nullptr)
    {
        return callRow(nullptr, object, method, signature, args, result);
    }

    /* A class row of the named class ("Number", "xuscript.lang.Decision"). */
    XUStatus callStatic(const char16_t *className, const char16_t *method,
                        const char16_t *signature, std::vector<cVal> args = {},
                        cVal *result = nullptr)
    {
        return callRow(className, nullptr, method, signature, args, result);
    }

    /* The text of a String object ("<null>" for none). */
    static std::u16string textOf(XUScriptObject *string)
    {
        if (string == nullptr)
            return u"<null>";
        return text(&reinterpret_cast<XUScriptString *>(string)->string);
    }

    /* An instance row whose result is a String: its text, or "<status>". */
    std::u16string callText(XUScriptObject *object, const char16_t *method,
                            const char16_t *signature, std::vector<cVal> args = {})
    {
        cVal result{};
        XUStatus status = call(object, method, signature, std::move(args), &result);
        return status == XU_OK ? textOf(result.objectValue) : statusText(status);
    }
    std::u16string staticText(const char16_t *className, const char16_t *method,
                              const char16_t *signature, std::vector<cVal> args = {})
    {
        cVal result{};
        XUStatus status = callStatic(className, method, signature, std::move(args), &result);
        return status == XU_OK ? textOf(result.objectValue) : statusText(status);
    }

    static std::u16string statusText(XUStatus status)
    {
        std::string s = "<" + std::to_string(static_cast<uint32_t>(status)) + ">";
        return std::u16string(s.begin(), s.end());
    }

    /* A Number or Boolean of the value, owned by the context's list. */
    XUScriptObject *value(char letter, cVal v)
    {
        XUStatus status = XU_OK;
        XUScriptObject *o = newValueObject(context, letter, v, TRUE, &status);
        EXPECT_EQ(status, XU_OK);
        return o;
    }
    XUScriptNumber *number(XUScriptObject *o) { return reinterpret_cast<XUScriptNumber *>(o); }

    /* A String of the text, owned by the context's list. */
    XUScriptObject *string(const std::u16string &t)
    {
        XUStatus status = XU_OK;
        XUScriptObject *s =
            stringFromText(context, t.data(), static_cast<XUStrSize>(t.size()), &status);
        EXPECT_EQ(status, XU_OK);
        autorelObject(context, s);
        return s;
    }

    /* A Data of the bytes, owned by the context's list. */
    XUScriptObject *dataOf(const std::string &bytes)
    {
        XUStatus status = XU_OK;
        XUScriptObject *d = newData(context, bytes, &status);
        EXPECT_EQ(status, XU_OK);
        EXPECT_NE(d, nullptr);
        if (d != nullptr)
            autorelObject(context, d);
        return d;
    }

    /* A Date of the time value, owned by the context's list. */
    XUScriptObject *date(double datetime)
    {
        XUStatus status = XU_OK;
        XUScriptObject *d = allocObject(context, langClass(XUSC_CLASS_DATE), &status);
        EXPECT_EQ(status, XU_OK);
        reinterpret_cast<XUScriptDate *>(d)->datetime = datetime;
        autorelObject(context, d);
        return d;
    }

    /* A Locale made with the name (NULL: no argument). */
    XUScriptObject *locale(const char16_t *name)
    {
        XUStatus status = XU_OK;
        XUScriptObject *l;
        if (name == nullptr) {
            l = newObject(context, langClass(XUSC_CLASS_LOCALE), nullptr, 0, u"()v", TRUE,
                          &status);
        } else {
            cVal arg = O(string(name));
            l = newObject(context, langClass(XUSC_CLASS_LOCALE), &arg, 1,
                          u"(lxuscript.lang.String;)v", TRUE, &status);
        }
        EXPECT_EQ(status, XU_OK);
        return l;
    }

    std::u16string errorTag() const { return text(context->errorTag); }

private:
    /* The engine's lookup and call; a scratch cell when no result is wanted. */
    XUStatus callRow(const char16_t *className, XUScriptObject *object, const char16_t *method,
                     const char16_t *signature, std::vector<cVal> &args, cVal *result)
    {
        cVal scratch{};
        return context->scriptEngine.findAndCall(context, method, signature, className, object,
                                                 args.empty() ? nullptr : args.data(),
                                                 static_cast<int>(args.size()),
                                                 result != nullptr ? result : &scratch);
    }
};

} // namespace classtest

#endif /* XUSC_CLASSES_FIXTURE_H */
