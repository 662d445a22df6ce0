/*
 * dictionary_fixture.h - Dictionary objects for the tests: made through
 * the class's constructors, called through the engine's lookup, and read
 * back in key order; plus a stand-in Collator over the language service's
 * collator (the Collator class's own file comes later).
 */
#ifndef XUSC_DICTIONARY_FIXTURE_H
#define XUSC_DICTIONARY_FIXTURE_H

#include "classes_fixture.h"

#include "../classes/collections/collections.h"
#include "../classes/collections/dictionary.h"
#include "../classes/text/text_classes_ext.h"

#include <cstring>
#include <string>
#include <vector>

namespace dicttest {

using namespace classtest;

/* A Collator of the layout the Dictionary reads, freeing its collator. */
inline XUStatus destroyTestCollator(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *)
{
    auto *c = reinterpret_cast<XUScriptCollator *>(self);
    // The destroy slot is reached through the handle itself, so an object without a handle must
    // skip the call.
    if (c->collator != nullptr)
        c->collator->generic.destroy(c->collator);
    // Clearing the field keeps a second run of the destructor from destroying the same handle
    // again.
    c->collator = nullptr;
    return XU_OK;
}
inline XUScriptFunction gTestCollatorRows[] = {
    {XUScriptDestructorName, u"()v", destroyTestCollator},
};
// The size of XUScriptCollator gives an instance room for the collator field that the casts here
// reach. The 1 after the rows is their count and must grow with gTestCollatorRows.
inline XUScriptClass gTestCollatorClass = {
    u"TestCollator", &collatorClass, nullptr, 0, gTestCollatorRows, 1, nullptr, 0, nullptr, 0,
    static_cast<int32_t>(sizeof(XUScriptCollator)), nullptr, nullptr};

class ScriptDictionaryTest : public ClassesTest {
protected:
    /* A new Dictionary, owned by the context's list. */
    XUScriptObject *dictionary(XUScriptObject *collator = nullptr)
    {
        XUStatus status = XU_OK;
        XUScriptObject *d;
        // The signature text picks the constructor, so the two cases differ in both the arguments
        // and the signature.
        if (collator == nullptr) {
            d = newObject(context, langClass(XUSC_CLASS_DICTIONARY), nullptr, 0, u"()v", TRUE,
                          &status);
        } else {
            // The values must stand in the order of the signature: u takes the unsigned 0, the
            // lxuscript.lang.Collator; part takes the object.
            cVal args[2] = {U(0), O(collator)};
            d = newObject(context, langClass(XUSC_CLASS_DICTIONARY), args, 2,
                          u"(ulxuscript.lang.Collator;)v", TRUE, &status);
        }
        EXPECT_EQ(status, XU_OK);
        return d;
    }

    /* A case-blind en_US collation, owned by the context's list. */
    XUScriptObject *collator(uint32_t options = XU_COLL_OPT_BASE | XU_COLL_OPT_STRENGTH)
    {
        XUStatus status = XU_OK;
        XUScriptObject *o = allocObject(context, &gTestCollatorClass, &status);
        EXPECT_NE(o, nullptr);
        // Zeroed first, so that the fields not set below, and the units after the copied names,
        // are 0.
        XUNlsCollatorParms p{};
        // Counts are in UTF-16 units without a terminator: 5 for en_US, 3 for UCA below. Count,
        // text and copy size must change together.
        p.nameUnits = 5;
        std::memcpy(p.localeName, u"en_US", 5 * sizeof(XUChar));
        p.encoding = NLSCEI_UTF16;
        p.methodUnits = 3;
        std::memcpy(p.method, u"UCA", 3 * sizeof(XUChar));
        p.options = options;
        XUNls *nls = h->nls;
        // The handle is written straight into the object, which makes destroyTestCollator the one
        // to free it. A failed create is recorded but does not stop the helper.
        EXPECT_EQ(nls->nlsCollatorCreate(nls, &p, 0, &reinterpret_cast<XUScriptCollator *>(o)->collator,
                                         nullptr, nullptr),
                  XU_OK);
        autorelObject(context, o);
        return o;
    }

    XUStatus set(XUScriptObject *d, const std::u16string &key, XUScriptObject *value)
    {
        // The status goes back unchecked, so that a test can also expect a refusal.
        return call(d, u"setObject", u"(lxuscript.lang.String;lxuscript.lang.Object;)v",
                    {O(string(key)), O(value)});
    }
    XUScriptObject *get(XUScriptObject *d, const std::u16string &key)
    {
        // Address 1 is a marker: a null result then proves that getObject stored null and did not
        // just leave the value alone.
        cVal r = O(reinterpret_cast<XUScriptObject *>(1));
        EXPECT_EQ(call(d, u"getObject", u"(lxuscript.lang.String;)lxuscript.lang.Object;",
                       {O(string(key))}, &r),
                  XU_OK);
        return r.objectValue;
    }
    XUScriptUnsigned count(XUScriptObject *d)
    {
        cVal r{};
        EXPECT_EQ(call(d, u"itemCount", u"()u", {}, &r), XU_OK);
        return r.uintValue;
    }

    /* The texts of an ObjectEnumeration's String items. */
    std::vector<std::u16string> texts(XUScriptObject *enumeration)
    {
        std::vector<std::u16string> out;
        XUScriptLanguagePackage *lang = langPackage();
        auto **items = static_cast<XUScriptObject **>(lang->enumerationItems(enumeration));
        uint32_t n = lang->enumerationCount(enumeration);
        for (uint32_t i = 0; i < n; ++i)
            out.push_back(textOf(items[i]));
        return out;
    }
    std::vector<std::u16string> keys(XUScriptObject *d)
    {
        cVal r{};
        EXPECT_EQ(call(d, u"keys", u"()lxuscript.lang.ObjectEnumeration;", {}, &r), XU_OK);
        return r.objectValue == nullptr ? std::vector<std::u16string>{u"<none>"} : texts(r.objectValue);
    }
    /* The keys by the entry walk of dictionaryNextEntry. */
    std::vector<std::u16string> walk(XUScriptObject *d)
    {
        std::vector<std::u16string> out;
        // Null asks for the first entry, and each entry is handed back to get the one after it.
        // The loop must therefore not remove the entry it stands on.
        for (void *e = dictionaryNextEntry(context, d, nullptr); e != nullptr;
             e = dictionaryNextEntry(context, d, e))
            out.push_back(textOf(static_cast<XUScriptDictionaryEntry *>(e)->key));
        return out;
    }
};

} // namespace dicttest

#endif /* XUSC_DICTIONARY_FIXTURE_H */
