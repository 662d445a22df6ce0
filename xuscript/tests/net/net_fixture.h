/*
 * net_fixture.h - the fixture of the network class tests: the engine built
 * from the library linked into the test (ClassesTest), templates run in its
 * context with their output and errorTag, script values described as text,
 * and new objects of the language classes.
 */
#ifndef XUSC_NET_FIXTURE_H
#define XUSC_NET_FIXTURE_H

#include "classes_fixture.h"
#include "interp_fixture.h"

#include "../classes/collections/dictionary.h"
#include "../classes/net/net_classes.h"

#include <cstdio>
#include <string>
#include <vector>

namespace nettest {

using classtest::B;
using classtest::I;
using classtest::O;
using classtest::U;

class NetTest : public classtest::ClassesTest {
protected:
    /* A template run in the fixture's context. */
    xusctest::RunResult run(const std::u16string &source)
    {
        return xusctest::runTemplate(context, source);
    }

    /* A new object of the language class through the constructor of that
     * signature, owned by the context's list; NULL with *status. */
    XUScriptObject *make(int index, const char16_t *signature, std::vector<cVal> args,
                         XUStatus *status = nullptr)
    {
        XUStatus st = XU_OK;
        XUScriptObject *o = newObject(context, langClass(index), args.empty() ? nullptr : args.data(),
                                      static_cast<int>(args.size()), signature, TRUE, &st);
        if (status != nullptr)
            *status = st;
        else
            EXPECT_EQ(st, XU_OK);
        return o;
    }

    XUScriptObject *str(const std::string &utf8)
    {
        XUStatus st = XU_OK;
        XUScriptObject *s = stringFromUTF8(context, utf8.data(), static_cast<XUStrSize>(utf8.size()),
                                           &st);
        EXPECT_NE(s, nullptr);
        autorelObject(context, s);
        return s;
    }

    /* A value as text: {key:value,...} in key order, [a,b], "text", i5, u5,
     * d2.5, true, false, data:0a0b, null; another object as <ClassName>. */
    std::string describe(XUScriptObject *o)
    {
        if (o == nullptr)
            return "null";
        auto is = [&](int index) { return instanceOf(o, langClass(index)) != FALSE; };
        if (is(XUSC_CLASS_DICTIONARY)) {
            std::string out = "{";
            for (void *e = langPackage()->dictionaryNextEntry(context, o, nullptr); e != nullptr;
                 e = langPackage()->dictionaryNextEntry(context, o, e)) {
                auto *entry = static_cast<XUScriptDictionaryEntry *>(e);
                if (out.size() > 1)
                    out += ",";
                out += xutest::narrow(entry->keyText, entry->keyUnits) + ":" +
                       describe(entry->value);
            }
            return out + "}";
        }
        if (is(XUSC_CLASS_OBJECTARRAY)) {
            auto *a = reinterpret_cast<XUScriptObjectArray *>(o);
            auto **items = static_cast<XUScriptObject **>(a->theArray);
            std::string out = "[";
            for (XUScriptUnsigned i = 0; i < a->count; ++i)
                out += (i > 0 ? "," : "") + describe(items[i]);
            return out + "]";
        }
        if (is(XUSC_CLASS_STRING)) {
            XUString *s = &reinterpret_cast<XUScriptString *>(o)->string;
            return "\"" + xutest::narrow(s->stg, static_cast<size_t>(s->len)) + "\"";
        }
        if (is(XUSC_CLASS_BOOLEAN))
            return reinterpret_cast<XUScriptNumber *>(o)->value.boolValue ? "true" : "false";
        if (is(XUSC_CLASS_NUMBER)) {
            auto *n = reinterpret_cast<XUScriptNumber *>(o);
            char buf[64];
            if (n->signature == C_DOUBLE)
                snprintf(buf, sizeof buf, "d%g", n->value.doubleValue);
            else if (n->signature == C_UINTEGER)
                snprintf(buf, sizeof buf, "u%llu", static_cast<unsigned long long>(n->value.uintValue));
            else
                snprintf(buf, sizeof buf, "i%lld", static_cast<long long>(n->value.intValue));
            return buf;
        }
        if (is(XUSC_CLASS_DATA))
            return "data:" + xutest::hex(classtest::bytesOf(o));
        return "<" + xutest::narrow(o->classDefinition->name, gvStrTLen(o->classDefinition->name)) +
               ">";
    }
};

/* Replaces every "{key}" of a template with its value. */
inline std::u16string fill(std::u16string source,
                           const std::vector<std::pair<std::u16string, std::string>> &values)
{
    for (const auto &v : values) {
        std::u16string key = u"{" + v.first + u"}";
        std::u16string value(v.second.begin(), v.second.end());
        for (size_t at = source.find(key); at != std::u16string::npos; at = source.find(key, at))
            source.replace(at, key.size(), value);
    }
    return source;
}

} // namespace nettest

#endif
