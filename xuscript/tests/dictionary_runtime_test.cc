/*
 * dictionary_runtime_test.cc - the language package's dictionary slots as
 * generated code and other classes call them: texts with and without a
 * length, arrays of keys and values, the entry walk, and what they answer
 * for objects that are no dictionary.
 */
#include "dictionary_fixture.h"

namespace {

using namespace dicttest;

TEST_F(ScriptDictionaryTest, SlotsSetFindAndRemoveByText)
{
    XUScriptLanguagePackage *lang = langPackage();
    XUStatus status = XU_ARGERROR;
    XUScriptObject *d = lang->newDictionary(context, &status);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(status, XU_OK);
    // The new dictionary carries no link to a further list object; its one reference belongs to
    // the test, which gives it back at the end.
    EXPECT_EQ(d->autoreleaseNext, nullptr);

    XUScriptObject *v = value('i', I(4));
    // A length of -1 means that the text runs to its NUL.
    EXPECT_EQ(lang->dictionarySetObject(context, d, u"name", -1, v), XU_OK);
    EXPECT_EQ(lang->dictionarySetObject(context, d, u"namespace", 4, v), XU_OK)
        << "length 4: the same key";
    EXPECT_EQ(lang->dictionarySetObject(context, d, u"other", 5, nullptr), XU_OK);
    // Three calls leave two entries: the counted text takes just the first four units of
    // namespace, which is name again, and other is the second key.
    EXPECT_EQ(count(d), 2u);

    XUScriptObject *found = reinterpret_cast<XUScriptObject *>(1);
    EXPECT_EQ(lang->dictionaryGetObject(d, u"name", -1, &found), TRUE);
    EXPECT_EQ(found, v);
    // The return value tells whether the key exists and found tells its value, so a stored null
    // answers TRUE with a null pointer.
    EXPECT_EQ(lang->dictionaryGetObject(d, u"other", -1, &found), TRUE) << "a NULL value exists";
    EXPECT_EQ(found, nullptr);
    // Set to a real object again, so that the failed lookup has something to clear.
    found = v;
    EXPECT_EQ(lang->dictionaryGetObject(d, u"nam", -1, &found), FALSE);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(lang->dictionaryGetObject(d, nullptr, -1, &found), FALSE);

    lang->dictionaryRemoveKey(context, d, u"name", 4);
    EXPECT_EQ(lang->dictionaryGetObject(d, u"name", -1, &found), FALSE);
    EXPECT_EQ(count(d), 1u);
    releaseObject(context, d);
}

TEST_F(ScriptDictionaryTest, SlotsHandOutArraysOfCopiedKeysAndRetainedValues)
{
    XUScriptLanguagePackage *lang = langPackage();
    XUScriptObject *d = dictionary();
    XUScriptObject *a = value('i', I(1)), *b = value('i', I(2));
    // The keys go in as b, then a, so the order a, b in the arrays below comes from the keys and
    // not from the insertion.
    ASSERT_EQ(lang->dictionarySetObject(context, d, u"b", -1, b), XU_OK);
    ASSERT_EQ(lang->dictionarySetObject(context, d, u"a", -1, a), XU_OK);
    // Read after the dictionary took its own reference, so the difference measured later belongs
    // to the array alone.
    int64_t aRefs = a->retainCount;

    XUStatus status = XU_ARGERROR;
    XUScriptObject *keys = lang->dictionaryKeys(context, d, &status);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(status, XU_OK);
    auto *ka = reinterpret_cast<XUScriptObjectArray *>(keys);
    ASSERT_EQ(ka->count, 2u);
    auto **kItems = static_cast<XUScriptObject **>(ka->theArray);
    EXPECT_EQ(textOf(kItems[0]), u"a");
    EXPECT_EQ(textOf(kItems[1]), u"b");
    // The first entry is the one for a, the same text as kItems[0]; different pointers therefore
    // show that the key was copied.
    auto *first = static_cast<XUScriptDictionaryEntry *>(lang->dictionaryNextEntry(context, d, nullptr));
    EXPECT_NE(kItems[0], first->key) << "never the entry's own key";

    XUScriptObject *objects = lang->dictionaryObjects(context, d, &status);
    ASSERT_NE(objects, nullptr);
    auto *oa = reinterpret_cast<XUScriptObjectArray *>(objects);
    ASSERT_EQ(oa->count, 2u);
    EXPECT_EQ(static_cast<XUScriptObject **>(oa->theArray)[0], a);
    EXPECT_EQ(static_cast<XUScriptObject **>(oa->theArray)[1], b);
    EXPECT_EQ(a->retainCount, aRefs + 1) << "the array holds one reference";
    releaseObject(context, keys);
    releaseObject(context, objects);
    // Releasing the array gives back what it had taken, and the dictionary's reference remains.
    EXPECT_EQ(a->retainCount, aRefs);

    /* Empty dictionaries give empty arrays. */
    XUScriptObject *none = lang->dictionaryKeys(context, dictionary(), &status);
    // A null result stands for failure, so no keys must still give an array, with count 0.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(reinterpret_cast<XUScriptObjectArray *>(none)->count, 0u);
    releaseObject(context, none);
}

TEST_F(ScriptDictionaryTest, EntryWalkVisitsEveryKeyOnceInOrder)
{
    XUScriptLanguagePackage *lang = langPackage();
    XUScriptObject *d = dictionary();
    EXPECT_EQ(lang->dictionaryNextEntry(context, d, nullptr), nullptr);
    std::vector<std::u16string> expected;
    // Keys go in from z down to a, the reverse of the expected order: i = 25 gives z first, and
    // putting each one at the front of expected leaves a to z.
    for (int i = 25; i >= 0; --i) {
        std::u16string k(1, char16_t(u'a' + i));
        ASSERT_EQ(lang->dictionarySetObject(context, d, k.data(), 1, nullptr), XU_OK);
        expected.insert(expected.begin(), k);
    }
    EXPECT_EQ(walk(d), expected);
    auto *e = static_cast<XUScriptDictionaryEntry *>(lang->dictionaryNextEntry(context, d, nullptr));
    EXPECT_EQ(e->keyUnits, 1u);
    // The entry points into the text of its key String and has no copy, so the String must live as
    // long as the entry.
    EXPECT_EQ(e->keyText, reinterpret_cast<XUScriptString *>(e->key)->string.stg);
    EXPECT_EQ(e->collation, nullptr);
}

TEST_F(ScriptDictionaryTest, SlotsRefuseWhatIsNoDictionary)
{
    XUScriptLanguagePackage *lang = langPackage();
    // A live object of another class: the slots have to look at the class, as a null test would
    // let it through.
    XUScriptObject *notDict = string(u"text");
    XUScriptObject *found = notDict;
    XUStatus status = XU_OK;
    EXPECT_EQ(lang->dictionaryGetObject(notDict, u"a", -1, &found), FALSE);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(lang->dictionarySetObject(context, notDict, u"a", -1, nullptr), XU_ARGERROR);
    // Here the dictionary is real and the key text is null, which gets the same status.
    EXPECT_EQ(lang->dictionarySetObject(context, dictionary(), nullptr, -1, nullptr), XU_ARGERROR);
    EXPECT_EQ(lang->dictionaryKeys(context, notDict, &status), nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
    EXPECT_EQ(lang->dictionaryObjects(context, nullptr, &status), nullptr);
    EXPECT_EQ(lang->dictionaryNextEntry(context, notDict, nullptr), nullptr);
}

TEST_F(ScriptDictionaryTest, CollatedDictionaryFromTheSlot)
{
    XUScriptLanguagePackage *lang = langPackage();
    XUStatus status = XU_ARGERROR;
    XUScriptObject *d = lang->newDictionaryWithCollator(context, collator(), &status);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(status, XU_OK);
    ASSERT_EQ(lang->dictionarySetObject(context, d, u"Key", -1, nullptr), XU_OK);
    XUScriptObject *found = nullptr;
    // The fixture's default options ignore case, so kEY finds the entry stored as Key.
    EXPECT_EQ(lang->dictionaryGetObject(d, u"kEY", -1, &found), TRUE);
    auto *e = static_cast<XUScriptDictionaryEntry *>(lang->dictionaryNextEntry(context, d, nullptr));
    EXPECT_NE(e->collation, nullptr) << "the Collator's handle in each entry";
    releaseObject(context, d);

    /* Without a Collator the slot still makes a (code-unit) dictionary. */
    d = lang->newDictionaryWithCollator(context, nullptr, &status);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(lang->dictionarySetObject(context, d, u"Key", -1, nullptr), XU_OK);
    // Compared by code units, K and k are different, so the same lookup that worked above now
    // fails.
    EXPECT_EQ(lang->dictionaryGetObject(d, u"kEY", -1, &found), FALSE);
    releaseObject(context, d);
}

} // namespace

namespace {

using namespace dicttest;

TEST_F(ScriptDictionaryTest, TheEnginesCollatorOrdersTheKeys)
{
    XUStatus status = XU_OK;
    XUScriptObject *c = collatorNew(context, u"en_US", 0, &status);
    ASSERT_NE(c, nullptr) << status;
    autorelObject(context, c);
    XUScriptObject *d = langPackage()->newDictionaryWithCollator(context, c, &status);
    ASSERT_NE(d, nullptr);
    // By code units these keys would sort as A, B, a, c. The collation puts both forms of a letter
    // together, and since case still counts here, a and A stay two entries.
    for (const char16_t *k : {u"c", u"B", u"A", u"a"})
        ASSERT_EQ(langPackage()->dictionarySetObject(context, d, k, -1, nullptr), XU_OK);
    EXPECT_EQ(walk(d), (std::vector<std::u16string>{u"a", u"A", u"B", u"c"}));
    releaseObject(context, d);
}

} // namespace
