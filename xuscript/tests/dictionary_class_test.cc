/*
 * dictionary_class_test.cc - the Dictionary class through its rows: set,
 * replace and remove with the references they move, keys that callers
 * cannot reach into, boxed values, key order with and without a Collator,
 * and the argument errors.
 */
#include "dictionary_fixture.h"

#include <algorithm>

namespace {

using namespace dicttest;

// The String type as it stands in a signature, to be joined with its neighbours: u"(" XUSC_S u")v"
// takes one String and answers nothing.
#define XUSC_S u"lxuscript.lang.String;"

TEST_F(ScriptDictionaryTest, SettingAKeyTwiceReplacesTheValueAndKeepsTheFirstKey)
{
    XUScriptObject *d = dictionary();
    XUScriptObject *first = value('i', I(1)), *second = value('i', I(2));
    // Counts are compared with this starting value, not with fixed numbers, because the fixture
    // may hold references of its own.
    int64_t before = first->retainCount;
    ASSERT_EQ(set(d, u"k", first), XU_OK);
    EXPECT_EQ(first->retainCount, before + 1);
    // Passing nullptr asks for the first entry. With one key in the dictionary that is the entry
    // for k, and the pointer is used again after the second set, so replacing a value has to keep
    // the entry in place.
    auto *entry = static_cast<XUScriptDictionaryEntry *>(dictionaryNextEntry(context, d, nullptr));
    ASSERT_NE(entry, nullptr);
    XUScriptObject *keyString = entry->key;

    ASSERT_EQ(set(d, u"k", second), XU_OK);
    EXPECT_EQ(count(d), 1u);
    EXPECT_EQ(first->retainCount, before) << "the replaced value is released";
    EXPECT_EQ(get(d, u"k"), second);
    EXPECT_EQ(entry->key, keyString) << "the key made the first time stays";

    /* A NULL value is stored as NULL and still counts as a key. */
    ASSERT_EQ(set(d, u"k", nullptr), XU_OK);
    // hasKey is needed here because getObject answers NULL both for an absent key and for a key
    // whose value is NULL.
    cVal has{};
    ASSERT_EQ(call(d, u"hasKey", u"(" XUSC_S u")b", {O(string(u"k"))}, &has), XU_OK);
    EXPECT_EQ(has.boolValue, TRUE);
    EXPECT_EQ(get(d, u"k"), nullptr);
}

// The tree is ordered by its keys, so a key that changed in place would sit in the wrong position
// and could no longer be found. The test tries this from both sides: through the String passed in
// and through the Strings handed out.
TEST_F(ScriptDictionaryTest, EntriesKeepTheirOwnKeysWhateverCallersDoToStrings)
{
    XUScriptObject *d = dictionary();
    XUScriptObject *key = string(u"alpha");
    ASSERT_EQ(call(d, u"setObject", u"(" XUSC_S u"lxuscript.lang.Object;)v",
                   {O(key), O(value('i', I(7)))}),
              XU_OK);
    /* The caller changes its String after the set. */
    reinterpret_cast<XUScriptString *>(key)->string.stg[0] = u'X';
    EXPECT_NE(get(d, u"alpha"), nullptr);
    EXPECT_EQ(get(d, u"Xlpha"), nullptr);

    /* Keys handed out are copies: changing them leaves the tree intact. */
    cVal r{};
    ASSERT_EQ(call(d, u"keys", u"()lxuscript.lang.ObjectEnumeration;", {}, &r), XU_OK);
    auto **items = static_cast<XUScriptObject **>(langPackage()->enumerationItems(r.objectValue));
    auto *entry = static_cast<XUScriptDictionaryEntry *>(dictionaryNextEntry(context, d, nullptr));
    EXPECT_NE(items[0], entry->key);
    cVal appended{};
    // If the String handed out were the entry's own, the stored key would now be alpha followed by
    // 200 z, and the lookup and the walk after this would both fail.
    ASSERT_EQ(call(items[0], u"append", u"(" XUSC_S u")v", {O(string(std::u16string(200, u'z')))},
                   &appended),
              XU_OK);
    EXPECT_NE(get(d, u"alpha"), nullptr);
    EXPECT_EQ(walk(d), std::vector<std::u16string>{u"alpha"});

    // The same method name and empty argument list as before; the return type in the signature
    // selects the variant that answers an array. Its elements must be copies as well.
    ASSERT_EQ(call(d, u"keys", u"()lxuscript.lang.ObjectArray;", {}, &r), XU_OK);
    auto *array = reinterpret_cast<XUScriptObjectArray *>(r.objectValue);
    ASSERT_EQ(array->count, 1u);
    EXPECT_NE(static_cast<XUScriptObject **>(array->theArray)[0], entry->key);
    EXPECT_EQ(textOf(static_cast<XUScriptObject **>(array->theArray)[0]), u"alpha");
}

// Separates two situations: a key that is not in the dictionary is a normal answer, while a NULL
// String, or no key at all for removeKey, is an argument error.
TEST_F(ScriptDictionaryTest, AbsentKeysAreNoErrorButMissingKeysAre)
{
    XUScriptObject *d = dictionary();
    EXPECT_EQ(get(d, u"none"), nullptr);
    EXPECT_EQ(call(d, u"removeKey", u"(" XUSC_S u")v", {O(string(u"none"))}), XU_OK);

    struct Row {
        const char16_t *method, *signature;
        std::vector<cVal> args;
    } rows[] = {
        {u"getObject", u"(" XUSC_S u")lxuscript.lang.Object;", {O(nullptr)}},
        {u"hasKey", u"(" XUSC_S u")b", {O(nullptr)}},
        {u"removeKey", u"(" XUSC_S u")v", {O(nullptr)}},
        {u"removeKey", u"()v", {}},
        {u"setObject", u"(" XUSC_S u"lxuscript.lang.Object;)v", {O(nullptr), O(nullptr)}},
        {u"setValue", u"(" XUSC_S u"i)v", {O(nullptr), I(1)}},
        {u"getValue", u"(" XUSC_S u")i", {O(nullptr)}},
        {u"getValue", u"(" XUSC_S u")b", {O(nullptr)}},
    };
    for (Row &r : rows) {
        EXPECT_EQ(call(d, r.method, r.signature, r.args), XU_ARGERROR)
            << xutest::narrow(std::u16string(r.method) + r.signature);
    }
    // The rows include setObject and setValue with a NULL key, so this shows that a refused set
    // leaves no entry behind.
    EXPECT_EQ(count(d), 0u);
}

TEST_F(ScriptDictionaryTest, ValuesAreBoxedAndReadBackUnconverted)
{
    XUScriptObject *d = dictionary();
    auto setValue = [&](const char16_t *key, const char16_t *sig, cVal v) {
        EXPECT_EQ(call(d, u"setValue", sig, {O(string(key)), v}), XU_OK);
    };
    auto getValue = [&](const char16_t *key, const char16_t *sig) {
        // The result starts with a pattern that no expected value equals, so a zero for an absent
        // key proves that getValue wrote it.
        cVal r = U(0xdeadbeef);
        EXPECT_EQ(call(d, u"getValue", sig, {O(string(key))}, &r), XU_OK);
        return r;
    };
    setValue(u"neg", u"(" XUSC_S u"i)v", I(-5));
    setValue(u"big", u"(" XUSC_S u"u)v", U(~0ull));
    setValue(u"half", u"(" XUSC_S u"d)v", D(0.5));
    setValue(u"yes", u"(" XUSC_S u"b)v", B(TRUE));
    ASSERT_EQ(set(d, u"text", string(u"not a number")), XU_OK);

    EXPECT_EQ(getValue(u"neg", u"(" XUSC_S u")i").intValue, -5);
    EXPECT_EQ(getValue(u"big", u"(" XUSC_S u")u").uintValue, ~0ull);
    EXPECT_EQ(getValue(u"half", u"(" XUSC_S u")d").doubleValue, 0.5);
    EXPECT_EQ(getValue(u"yes", u"(" XUSC_S u")b").boolValue, TRUE);
    // The bits of 0.5 are 0x3FE0000000000000; a converting read would give 0 instead. The
    // expectation is taken from the same union, so no constant is spelled out.
    cVal half = D(0.5);
    EXPECT_EQ(getValue(u"half", u"(" XUSC_S u")i").uintValue, half.uintValue)
        << "no conversion: the double's bits";
    EXPECT_EQ(getValue(u"never", u"(" XUSC_S u")i").intValue, 0);
    // Read through uintValue and not boolValue, so that bits of the starting pattern left beside
    // the boolean would be noticed.
    EXPECT_EQ(getValue(u"never", u"(" XUSC_S u")b").uintValue, 0u);
    EXPECT_EQ(getValue(u"text", u"(" XUSC_S u")i").intValue, 0) << "not a Number";
    // Four numbers and the String. Asking for the key never must not have added an entry.
    EXPECT_EQ(count(d), 5u);
}

TEST_F(ScriptDictionaryTest, KeyForObjectTakesTheFirstKeyInOrder)
{
    // Keys are set in the opposite of their sorted order, m before c and x before b. An answer by
    // insertion order would be m and x, so c and b show that the search follows key order. NULL is
    // searched for like other values.
    XUScriptObject *d = dictionary();
    XUScriptObject *shared = value('i', I(3));
    ASSERT_EQ(set(d, u"m", shared), XU_OK);
    ASSERT_EQ(set(d, u"c", shared), XU_OK);
    ASSERT_EQ(set(d, u"x", nullptr), XU_OK);
    ASSERT_EQ(set(d, u"b", nullptr), XU_OK);
    EXPECT_EQ(callText(d, u"keyForObject", u"(lxuscript.lang.Object;)" XUSC_S, {O(shared)}), u"c");
    EXPECT_EQ(callText(d, u"keyForObject", u"(lxuscript.lang.Object;)" XUSC_S, {O(nullptr)}), u"b");
    EXPECT_EQ(callText(d, u"keyForObject", u"(lxuscript.lang.Object;)" XUSC_S,
                       {O(value('i', I(3)))}),
              u"<null>")
        << "identity, not equality";
}

// Checks order without a Collator, and that the enumerations of keys and of objects line up
// position by position.
TEST_F(ScriptDictionaryTest, KeysAndObjectsComeInCodeUnitOrder)
{
    XUScriptObject *d = dictionary();
    EXPECT_EQ(keys(d), std::vector<std::u16string>{}) << "empty enumeration";
    XUScriptObject *one = value('i', I(1));
    for (const char16_t *k : {u"b", u"a", u"B", u"ab", u"", u"\u00e9"})
        ASSERT_EQ(set(d, k, std::u16string(k) == u"ab" ? nullptr : one), XU_OK);
    std::vector<std::u16string> order = {u"", u"B", u"a", u"ab", u"b", u"\u00e9"};
    EXPECT_EQ(keys(d), order);
    EXPECT_EQ(walk(d), order);

    cVal r{};
    ASSERT_EQ(call(d, u"mutableKeys", u"()lxuscript.lang.ObjectEnumeration;", {}, &r), XU_OK);
    EXPECT_EQ(texts(r.objectValue), order);
    ASSERT_EQ(call(d, u"objects", u"()lxuscript.lang.ObjectEnumeration;", {}, &r), XU_OK);
    auto **items = static_cast<XUScriptObject **>(langPackage()->enumerationItems(r.objectValue));
    // Six although the value of ab is NULL: a NULL value keeps its slot, otherwise objects and
    // keys would no longer match by index.
    ASSERT_EQ(langPackage()->enumerationCount(r.objectValue), 6u);
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(items[i], order[i] == u"ab" ? nullptr : one) << i;

    ASSERT_EQ(call(d, u"removeAllKeys", u"()v"), XU_OK);
    EXPECT_EQ(count(d), 0u);
    EXPECT_EQ(keys(d), std::vector<std::u16string>{});
    // A set after removeAllKeys shows that the emptied dictionary is still usable.
    ASSERT_EQ(set(d, u"again", one), XU_OK);
    EXPECT_EQ(get(d, u"again"), one);
    EXPECT_EQ(count(d), 1u);
}

// With a Collator, keys that differ in case are one key for set, get and remove, while an accent
// still makes a separate key.
TEST_F(ScriptDictionaryTest, ACollatorDecidesEqualityAndOrder)
{
    XUScriptObject *c = collator();
    int64_t before = c->retainCount;
    XUScriptObject *d = dictionary(c);
    EXPECT_EQ(c->retainCount, before + 1) << "the Collator is retained";
    XUScriptObject *lower = value('i', I(1)), *upper = value('i', I(2));
    ASSERT_EQ(set(d, u"apple", lower), XU_OK);
    ASSERT_EQ(set(d, u"APPLE", upper), XU_OK);
    EXPECT_EQ(count(d), 1u) << "equal under the collation";
    EXPECT_EQ(get(d, u"Apple"), upper);
    for (const char16_t *k : {u"Cherry", u"banana", u"\u00e1pple", u"date"})
        ASSERT_EQ(set(d, k, lower), XU_OK);
    std::vector<std::u16string> order = {u"apple", u"\u00e1pple", u"banana", u"Cherry", u"date"};
    EXPECT_EQ(keys(d), order);
    EXPECT_EQ(walk(d), order);
    // Removing by a differently cased key takes banana out of the five entries.
    ASSERT_EQ(call(d, u"removeKey", u"(" XUSC_S u")v", {O(string(u"BANANA"))}), XU_OK);
    EXPECT_EQ(count(d), 4u);
    ASSERT_EQ(call(d, u"removeAllKeys", u"()v"), XU_OK);
    ASSERT_EQ(set(d, u"z", lower), XU_OK);
    ASSERT_EQ(set(d, u"Z", lower), XU_OK);
    EXPECT_EQ(count(d), 1u) << "the new tree collates too";

    /* Something that is no Collator is refused. */
    XUStatus status = XU_OK;
    // The second argument is a String where the signature names a Collator, so the constructor has
    // to check the object's class itself.
    cVal args[2] = {U(0), O(string(u"en_US"))};
    EXPECT_EQ(newObject(context, langClass(XUSC_CLASS_DICTIONARY), args, 2,
                        u"(ulxuscript.lang.Collator;)v", TRUE, &status),
              nullptr);
    EXPECT_EQ(status, XU_ARGERROR);
}

TEST_F(ScriptDictionaryTest, ACollatorWithoutAHandleLeavesCodeUnitOrder)
{
    /* A Collator whose language-service collator was never made. */
    static XUScriptClass bare = {u"BareCollator", &collatorClass, nullptr, 0, nullptr, 0,
                                 nullptr, 0, nullptr, 0, 0, nullptr, nullptr};
    // Set at run time from the parent class, because the initializer above leaves the size at 0.
    // The instance needs room for all the Collator's fields, which the dictionary looks at.
    bare.instanceSize = collatorClass.instanceSize;
    XUStatus status = XU_OK;
    XUScriptObject *c = allocObject(context, &bare, &status);
    ASSERT_NE(c, nullptr);
    // Hands the reference from allocObject to the context for later release, so the test does not
    // release it and can use the object until then.
    autorelObject(context, c);
    XUScriptObject *d = dictionary(c);
    for (const char16_t *k : {u"b", u"B", u"a"})
        ASSERT_EQ(set(d, k, nullptr), XU_OK);
    // B before a is the code unit order; passing a Collator without a handle is neither an error
    // nor a change of order.
    EXPECT_EQ(keys(d), (std::vector<std::u16string>{u"B", u"a", u"b"}));
}

TEST_F(ScriptDictionaryTest, ManyKeysStayInOrderThroughSetsAndRemovals)
{
    // Both modes share one expected list. The keys are lower-case letters and digits in fixed
    // positions, so the collated order and the code unit order agree.
    for (bool collated : {false, true}) {
        XUScriptObject *d = collated ? dictionary(collator(XU_COLL_OPT_BASE)) : dictionary();
        std::vector<std::u16string> expected;
        XUScriptObject *one = value('i', I(1));
        for (int i = 0; i < 300; ++i) {
            /* Distinct keys in scrambled order. */
            int n = (i * 7919) % 1000;
            std::u16string k = u"k";
            for (int digit : {n / 100, n / 10 % 10, n % 10})
                k.push_back(char16_t(u'0' + digit));
            k.push_back(char16_t(u'a' + i % 26));
            ASSERT_EQ(set(d, k, one), XU_OK);
            expected.push_back(k);
        }
        for (int i = 0; i < 300; i += 3) {
            std::u16string k = expected[size_t(i)];
            ASSERT_EQ(call(d, u"removeKey", u"(" XUSC_S u")v", {O(string(k))}), XU_OK);
            // Cleared instead of erased, so the indices keep matching i while the loop runs. A
            // real key starts with k, so an empty string can only mark a removed one.
            expected[size_t(i)].clear();
        }
        // Drops the 100 markers and leaves 200 keys. They are then sorted by code unit, since they
        // were collected in insertion order.
        std::erase(expected, std::u16string());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(count(d), expected.size());
        EXPECT_EQ(walk(d), expected) << (collated ? "collated" : "code units");
    }
}

} // namespace
