/*
 * dictionary_test.cc - dictionaries made through the loaded "xudictionary"
 * extension: every key form, the references held on values, insertion
 * order, narrow header lines, nesting, the instance service and bad input.
 */
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "xuarray.h"
#include "xudictionary.h"
#include "xustring.h"
#include "xutest.h"

namespace {

using xutest::KernelTest;
using xutest::U;

/* An instance value that counts how often it was destroyed. */
struct Probe {
    // Has to come first, because the value's address is used as the address of its header.
    XUInstanceHdr header;
    // Raised by the realDestroy that initProbe installs. A final 0 shows that the dictionary gave
    // back only its own references and never the test's.
    int destroyed;
};

/* A string value over a caller's text, laid out as the string extension's
 * records are; enough to serve as a key. */
struct FakeString {
    XUInstanceHdr header;
    void *extHandle;
    uint8_t isStatic;
    // XUChar units or UTF-8 bytes, depending on the type name in the header.
    const void *stg;
    XUStrSize len;
    XUPoolh pool;
    // Fills the record up to the size of XUString, as the assertion on sizeof below demands.
    uint8_t rest[24];
};
// The key code reads stg and len through an XUString pointer, so a shift in either offset would
// make it read the wrong fields.
static_assert(offsetof(FakeString, stg) == offsetof(XUString, stg));
static_assert(offsetof(FakeString, len) == offsetof(XUString, len));
static_assert(sizeof(FakeString) == sizeof(XUString));

// Builds a header by hand from the service's slots, with one reference that belongs to the test.
// It leaves realDestroy alone; initProbe sets that afterwards.
void fillHeader(const XUInstanceService *svc, XUInstanceHdr &hdr, const char *type)
{
    hdr.oven = XU_GENERIC_TAG;
    hdr.typeName = type;
    hdr.release = svc->instanceReleaseSlot;
    hdr.isA = svc->instanceIsASlot;
    hdr.refCount = 1;
}

/* A string value over a text the caller keeps. */
FakeString makeString(const XUInstanceService *svc, const char *type, const void *text, size_t len)
{
    FakeString f{};
    fillHeader(svc, f.header, type);
    // Only the pointer is stored, so the text must outlive the record.
    f.stg = text;
    f.len = static_cast<XUStrSize>(len);
    return f;
}
const _XUString *asString(const FakeString &f) { return reinterpret_cast<const _XUString *>(&f); }

class DictionaryTest : public KernelTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because the kernel handle h is used from here on.
        KernelTest::SetUp();
        ext = static_cast<XUDictionaryExt *>(h->xuExtensionLoad(h, u"xudictionary", 12, nullptr));
        ASSERT_NE(ext, nullptr);
        svc = ext->instanceService;
        ASSERT_NE(svc, nullptr);
        XUPoolCreateParms parms{};
        pool = h->xuPoolCreate(h, &parms, nullptr, "dictionary test");
        ASSERT_NE(pool, nullptr);
        // Taken after the extension and the pool exist, so their own blocks do not count as leaks
        // in TearDown.
        baseline = xuKernelLiveBlocks(h);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an ASSERT in SetUp failed, so pool and ext may still
        // be NULL here.
        if (pool != nullptr) {
            // Must come before the pool is destroyed, which would free leaked blocks and hide
            // them.
            EXPECT_EQ(xuKernelLiveBlocks(h), baseline) << "the test left blocks in its pool";
            xumPoolDestroy(pool);
        }
        if (ext != nullptr)
            xuObjectDestroy(ext);
        // Mirrors SetUp: the pool goes first, then the extension, and the base class last.
        KernelTest::TearDown();
    }

    void initProbe(Probe &p)
    {
        p = Probe{};
        fillHeader(svc, p.header, "Probe");
        // Counts the call and frees nothing, because probes live on the test's stack.
        p.header.realDestroy = [](void *self) -> XUStatus {
            ++static_cast<Probe *>(self)->destroyed;
            return XU_OK;
        };
    }
    XUDictionary *create()
    {
        // Stays NULL when creation fails. The EXPECT does not stop the test, so callers check the
        // pointer themselves.
        XUDictionary *d = nullptr;
        EXPECT_EQ(ext->xudCreate(ext, pool, XU_DICT_DEFAULT, &d), XU_OK);
        return d;
    }
    // Goes through the value's own release slot, so one helper serves dictionaries and arrays
    // alike.
    static XUStatus release(void *v) { return static_cast<XUInstanceHdr *>(v)->release(v); }

    XUDictionaryExt *ext = nullptr;
    const XUInstanceService *svc = nullptr;
    XUPoolh pool = nullptr;
    size_t baseline = 0;
};

/* The key "café" in every form; the UTF-8 forms carry it as bytes. */
const std::u16string kWide = u"caf\u00e9";
// Five bytes for the four XUChar units of kWide: the two bytes C3 A9 decode to the single unit
// 00E9.
const std::string kUtf8 = "caf\xC3\xA9";

/* One way of naming that key, with its four operations. */
using Svc = const XUInstanceService *;
struct KeyForm {
    const char *name;
    // The service is passed in because the string forms build a record header for each call.
    std::function<XUStatus(Svc, XUDictionary *, void *)> set;
    // Gives true when the key was found, which hides that the XUChar form returns a status and the
    // others a boolean.
    std::function<bool(Svc, XUDictionary *, void **)> get;
    std::function<bool(Svc, XUDictionary *)> contains;
    std::function<XUStatus(Svc, XUDictionary *)> remove;
};

std::vector<KeyForm> keyForms()
{
    std::vector<KeyForm> forms = {
        {"XUChar",
         [](Svc, XUDictionary *d, void *v) { return d->xudSet(d, kWide.data(), kWide.size(), v); },
         [](Svc, XUDictionary *d, void **v) {
             return d->dictGetT(d, kWide.data(), kWide.size(), v) == XU_OK;
         },
         [](Svc, XUDictionary *d) {
             // Starts as neither TRUE nor FALSE, so a result that was never written cannot pass
             // for TRUE.
             XUBoolean b = 2;
             EXPECT_EQ(d->xudContains(d, kWide.data(), kWide.size(), &b), XU_OK);
             return b == TRUE;
         },
         [](Svc, XUDictionary *d) { return d->xudRemove(d, kWide.data(), kWide.size()); }},
        {"UTF-8",
         [](Svc, XUDictionary *d, void *v) { return d->dictSetU8(d, kUtf8.data(), kUtf8.size(), v); },
         [](Svc, XUDictionary *d, void **v) {
             return d->dictGetU8(d, kUtf8.data(), kUtf8.size(), v) == TRUE;
         },
         [](Svc, XUDictionary *d) { return d->dictContainsU8(d, kUtf8.data(), kUtf8.size()) == TRUE; },
         [](Svc, XUDictionary *d) { return d->dictRemoveU8(d, kUtf8.data(), kUtf8.size()); }},
    };
    // One pass for each string type: wide text first, then UTF-8.
    for (bool w : {true, false}) {
        // Makes a fresh record for each call over the constant text above. w is captured by value
        // because the lambda is copied into forms that outlive the loop.
        auto key = [w](Svc s) {
            return w ? makeString(s, XU_TYPE_STRING, kWide.data(), kWide.size())
                     : makeString(s, XU_TYPE_U8STRING, kUtf8.data(), kUtf8.size());
        };
        forms.push_back({w ? "XUString" : "XUU8String",
                         [=](Svc s, XUDictionary *d, void *v) { return d->dictSet(d, asString(key(s)), v); },
                         [=](Svc s, XUDictionary *d, void **v) {
                             // The temporary record lives until the end of the full expression,
                             // which is long enough because the dictionary copies the key text it
                             // keeps.
                             return d->dictGet(d, asString(key(s)), v) == TRUE;
                         },
                         [=](Svc s, XUDictionary *d) { return d->dictContains(d, asString(key(s))) == TRUE; },
                         [=](Svc s, XUDictionary *d) { return d->dictRemove(d, asString(key(s))); }});
    }
    return forms;
}

// Sets the key in one form and reads, checks and removes it in another, for each of the 16 pairs
// of the four forms. It passes only if the forms all decode to the same XUChar key.
TEST_F(DictionaryTest, EveryKeyFormReachesTheSameEntry)
{
    XUDictionary *d = create();
    ASSERT_NE(d, nullptr);
    Probe p;
    initProbe(p);
    const auto forms = keyForms();
    for (const KeyForm &by : forms) {
        for (const KeyForm &read : forms) {
            SCOPED_TRACE(std::string("set by ") + by.name + ", read by " + read.name);
            // Each round starts from an empty dictionary with the probe at one reference, since
            // the round before removed its entry. An ASSERT stops here because later counts would
            // mean nothing after a failed set.
            ASSERT_EQ(by.set(svc, d, &p), XU_OK);
            EXPECT_EQ(p.header.refCount, 2);
            void *got = nullptr;
            EXPECT_TRUE(read.get(svc, d, &got));
            EXPECT_EQ(got, &p);
            // Still the test's reference plus the dictionary's.
            EXPECT_EQ(p.header.refCount, 2) << "reading gives no reference";
            EXPECT_TRUE(read.contains(svc, d));
            EXPECT_EQ(d->count, 1u);
            EXPECT_EQ(read.remove(svc, d), XU_OK);
            EXPECT_EQ(p.header.refCount, 1);
            // got still holds the probe from the earlier read, so the NULL check that follows
            // proves that a miss clears it.
            EXPECT_FALSE(read.get(svc, d, &got));
            EXPECT_EQ(got, nullptr);
            EXPECT_FALSE(read.contains(svc, d));
            EXPECT_EQ(read.remove(svc, d), XU_NOTFOUND);
        }
    }
    EXPECT_EQ(release(d), XU_OK);
    EXPECT_EQ(p.destroyed, 0);
}

// Follows the reference counts of three probes through replace, repeated set, remove and destroy.
// Each probe must end at 1, the reference the test itself holds.
TEST_F(DictionaryTest, ReplaceRemoveAndDestroyReleaseWhatTheDictionaryHeld)
{
    Probe p1, p2, p3;
    for (Probe *p : {&p1, &p2, &p3})
        initProbe(*p);
    XUDictionary *d = create();
    ASSERT_NE(d, nullptr);
    const std::u16string k = u"key", other = u"other";

    ASSERT_EQ(d->xudSet(d, k.data(), k.size(), &p1), XU_OK);
    ASSERT_EQ(d->xudSet(d, k.data(), k.size(), &p2), XU_OK);
    EXPECT_EQ(p1.header.refCount, 1) << "the replaced value was released";
    EXPECT_EQ(p2.header.refCount, 2);
    // Retain comes before release inside the set, so the count goes from 2 to 3 and back to 2 and
    // never touches zero.
    ASSERT_EQ(d->dictSetByName(d, k.data(), k.size(), &p2), XU_OK);
    EXPECT_EQ(p2.header.refCount, 2) << "setting the held value again holds it once";
    EXPECT_EQ(d->count, 1u);

    void *got = nullptr;
    EXPECT_EQ(d->xudGet(d, k.data(), k.size(), &got), XU_OK);
    EXPECT_EQ(got, &p2);
    // Compared as a plain number, so the test also notices if the numeric value of the not-found
    // status changes under its name.
    EXPECT_EQ(d->xudGet(d, other.data(), other.size(), &got), static_cast<XUStatus>(0x803fc065));
    EXPECT_EQ(got, nullptr);

    ASSERT_EQ(d->xudSet(d, other.data(), other.size(), &p3), XU_OK);
    EXPECT_EQ(d->xudRemove(d, k.data(), k.size()), XU_OK);
    EXPECT_EQ(p2.header.refCount, 1);
    EXPECT_EQ(d->xudRemove(d, k.data(), k.size()), XU_NOTFOUND);
    // p1 was let go by the earlier replace and goes in again here, so the destroy below has both
    // p1 and p3 to release.
    ASSERT_EQ(d->xudSet(d, k.data(), k.size(), &p1), XU_OK);

    EXPECT_EQ(release(d), XU_OK);
    for (Probe *p : {&p1, &p2, &p3}) {
        EXPECT_EQ(p->header.refCount, 1);
        EXPECT_EQ(p->destroyed, 0);
    }
}

// Stores eight keys that differ only in case, length, an embedded NUL or the way an accent is
// written, and expects eight entries. Keys are compared unit by unit, with no folding or
// normalizing.
TEST_F(DictionaryTest, KeysAreExactTexts)
{
    XUDictionary *d = create();
    ASSERT_NE(d, nullptr);
    Probe p;
    initProbe(p);
    // The explicit length 3 keeps the NUL inside the key; without it the text would end after the
    // a and repeat another key in the list. The last two keys look the same but are one unit and
    // two units long.
    const std::u16string keys[] = {u"Key", u"key", u"KEY", u"", std::u16string(u"a\0b", 3), u"a",
                                   u"\u00e9", u"e\u0301"};
    for (const auto &k : keys)
        ASSERT_EQ(d->xudSet(d, k.data(), k.size(), &p), XU_OK) << xutest::narrow(k);
    EXPECT_EQ(d->count, std::size(keys)) << "no two of these keys are the same";
    XUBoolean present = FALSE;
    // NULL with length 0 names the empty key, because keyFromUtf16 replaces the pointer with an
    // empty text.
    EXPECT_EQ(d->xudContains(d, nullptr, 0, &present), XU_OK);
    EXPECT_TRUE(present) << "the empty key";
    // A mix of cases that was not stored, to show that lookup does not ignore case.
    EXPECT_FALSE(d->dictContainsU8(d, "kEY", 3));
    EXPECT_EQ(release(d), XU_OK);
    // The probe was held once for each of the eight keys, so the destroy must have released it
    // eight times.
    EXPECT_EQ(p.header.refCount, 1);
}

struct Seen {
    std::vector<std::string> keys;
    // The default is never reached, so a plain Seen walks to the end.
    size_t stopAfter = SIZE_MAX;
    // Optional hook, run inside the walk for each entry.
    std::function<void(const XUChar *, size_t)> during;
};

// Visitor for dictEnumerate: records the key, runs the hook, then answers 1 once stopAfter keys
// were seen. With stopAfter at 1, the first key already ends the walk.
int collect(const XUChar *key, size_t units, void *, void *ctx)
{
    auto *s = static_cast<Seen *>(ctx);
    s->keys.push_back(xutest::narrow(key, units));
    if (s->during)
        s->during(key, units);
    return s->keys.size() >= s->stopAfter ? 1 : 0;
}

// Checks that walking and indexing give the same order, that a visitor can stop early, and that
// changes are refused during a walk. The steps lead from a b c, unchanged by setting b again, to b
// c after the removal and b c a after a is set again.
TEST_F(DictionaryTest, EntriesComeBackInInsertionOrder)
{
    XUDictionary *d = create();
    ASSERT_NE(d, nullptr);
    Probe p;
    initProbe(p);
    for (const char *k : {"a", "b", "c"})
        ASSERT_EQ(d->dictSetU8(d, k, 1, &p), XU_OK);
    ASSERT_EQ(d->dictSetU8(d, "b", 1, &p), XU_OK); /* a replaced key keeps its place */
    ASSERT_EQ(d->dictRemoveU8(d, "a", 1), XU_OK);
    ASSERT_EQ(d->dictSetU8(d, "a", 1, &p), XU_OK); /* a removed key comes back last */

    Seen all;
    EXPECT_EQ(d->dictEnumerate(d, collect, &all), XU_OK);
    EXPECT_EQ(all.keys, (std::vector<std::string>{"b", "c", "a"}));

    std::vector<std::string> byIndex;
    const XUChar *key = nullptr;
    size_t units = 0;
    void *value = nullptr;
    // The loop has no count of its own; it ends at the first index past the last entry, where
    // dictEntryAt gives XU_NOTFOUND.
    for (size_t i = 0; d->dictEntryAt(d, i, &key, &units, &value) == XU_OK; ++i) {
        byIndex.push_back(xutest::narrow(key, units));
        EXPECT_EQ(value, &p);
        EXPECT_EQ(key[units], 0) << "key texts are terminated";
    }
    EXPECT_EQ(byIndex, all.keys);
    // Three entries have the indexes 0 to 2, so 3 is the first one out of range. The call goes
    // through the extension's table, which fillOps fills with the same functions.
    EXPECT_EQ(ext->dictEntryAt(d, 3, &key, &units, &value), XU_NOTFOUND);

    Seen first;
    first.stopAfter = 1;
    // A walk that the visitor stopped still reports XU_OK.
    EXPECT_EQ(ext->dictEnumerate(d, collect, &first), XU_OK);
    EXPECT_EQ(first.keys, (std::vector<std::string>{"b"}));

    /* Reading inside the walk is fine; changing the dictionary is refused. */
    Seen meddling;
    meddling.during = [&](const XUChar *k, size_t n) {
        void *v = nullptr;
        EXPECT_EQ(d->xudGet(d, k, n, &v), XU_OK);
        EXPECT_EQ(d->xudSet(d, u"new", 3, &p), XU_LOCKBUSY);
        EXPECT_EQ(d->xudRemove(d, k, n), XU_LOCKBUSY);
        // The text made for this put must be freed again when the set is refused; TearDown's block
        // count would show it otherwise.
        EXPECT_EQ(d->dictPutText(d, "x", 1, "y", 1), XU_LOCKBUSY);
    };
    EXPECT_EQ(d->dictEnumerate(d, collect, &meddling), XU_OK);
    // The walk still sees three entries, so none of the refused changes took effect.
    EXPECT_EQ(meddling.keys.size(), 3u);
    EXPECT_EQ(d->xudSet(d, u"new", 3, &p), XU_OK) << "changes work again after the walk";

    EXPECT_EQ(release(d), XU_OK);
    EXPECT_EQ(p.header.refCount, 1);
}

// Four puts under three names must leave three entries, with the second Content-Type value in the
// place of the first. Each stored value is then checked as a UTF-8 string record with its length,
// terminator and reference count.
TEST_F(DictionaryTest, PutTextStoresNarrowHeaderLinesAsUtf8Strings)
{
    XUDictionary *d = nullptr;
    ASSERT_EQ(ext->dictionaryCreate(ext, pool, 1, &d), XU_OK);
    ASSERT_EQ(d->dictPutText(d, "Accept", 6, "*/*", 3), XU_OK);
    ASSERT_EQ(d->dictPutText(d, "Content-Type", 12, "text/plain", 10), XU_OK);
    // An empty value is stored as a text of length 0, not treated as a missing one.
    ASSERT_EQ(d->dictPutText(d, "Content-Length", 14, "", 0), XU_OK);
    ASSERT_EQ(d->dictPutText(d, "Content-Type", 12, "application/json", 16), XU_OK);

    struct Want {
        const char *name;
        const char *value;
    } want[] = {{"Accept", "*/*"}, {"Content-Type", "application/json"}, {"Content-Length", ""}};
    ASSERT_EQ(d->count, std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const XUChar *key = nullptr;
        size_t units = 0;
        void *v = nullptr;
        ASSERT_EQ(d->dictEntryAt(d, i, &key, &units, &v), XU_OK);
        EXPECT_EQ(xutest::narrow(key, units), want[i].name);
        ASSERT_TRUE(svc->instanceIsA(v, XU_TYPE_U8STRING));
        // Reads the stored record through FakeString, whose stg and len sit where the string
        // records have them.
        auto *s = static_cast<FakeString *>(v);
        EXPECT_EQ(std::string(static_cast<const char *>(s->stg), s->len), want[i].value);
        EXPECT_EQ(static_cast<const char *>(s->stg)[s->len], '\0');
        // dictPutText dropped the reference it got from making the text.
        EXPECT_EQ(s->header.refCount, 1) << "the dictionary holds the only reference";
    }
    void *v = nullptr;
    EXPECT_TRUE(d->dictGetU8(d, "Accept", 6, &v));
    EXPECT_FALSE(d->dictGetU8(d, "accept", 6, &v)) << "names are compared exactly";
    // NULL with a length is refused before the key is decoded or a text is made.
    EXPECT_EQ(d->dictPutText(d, "X", 1, nullptr, 4), XU_ARGERROR);
    EXPECT_EQ(release(d), XU_OK);
}

// Builds a dictionary that is held both directly by outer and through a list, then lets the
// holders go. The probe inside inner shows when inner is really destroyed: its count stays at 2
// while inner lives and falls to 1 afterwards.
TEST_F(DictionaryTest, NestedValuesAreReleasedWithTheirHolder)
{
    auto *arrays = static_cast<XUArrayExt *>(h->xuExtensionLoad(h, u"xuarray", 7, nullptr));
    ASSERT_NE(arrays, nullptr);
    XUDictionary *outer = create();
    XUDictionary *inner = create();
    XUArray *list = nullptr;
    ASSERT_EQ(arrays->arrayCreate(arrays, pool, 0, &list), XU_OK);
    ASSERT_TRUE(outer != nullptr && inner != nullptr);
    Probe p;
    initProbe(p);

    /* outer {"inner": {"n": 7, "probe": p}, "list": [inner, {...}]} */
    void *n = svc->instanceNewInt32(pool, 7, nullptr);
    ASSERT_EQ(inner->dictSetU8(inner, "n", 1, n), XU_OK);
    // The dictionary now holds its own reference, so the maker's is given back, as is done for
    // entry and list below.
    svc->instanceRelease(n);
    ASSERT_EQ(inner->dictSetU8(inner, "probe", 5, &p), XU_OK);
    XUDictionary *entry = create();
    ASSERT_EQ(entry->dictPutText(entry, "ServiceName", 11, "web", 3), XU_OK);
    ASSERT_EQ(list->arrayAppend(list, inner), XU_OK);
    ASSERT_EQ(list->arrayAppend(list, entry), XU_OK);
    release(entry);
    ASSERT_EQ(outer->dictSetU8(outer, "inner", 5, inner), XU_OK);
    ASSERT_EQ(outer->dictSetU8(outer, "list", 4, list), XU_OK);
    release(list);

    // Only the value is at fault here, and it is refused before anything is retained or stored.
    EXPECT_EQ(inner->dictSetU8(inner, "self", 4, inner), XU_ARGERROR) << "a dictionary never holds itself";
    void *got = nullptr;
    ASSERT_TRUE(outer->dictGetU8(outer, "inner", 5, &got));
    auto *back = static_cast<XUDictionary *>(got);
    ASSERT_TRUE(back->dictGetU8(back, "n", 1, &got));
    EXPECT_EQ(static_cast<XUInt32Instance *>(got)->instanceValue, 7);

    // Drops just the test's reference; outer and list each hold one, so inner and its probe must
    // survive.
    release(inner);
    EXPECT_EQ(p.header.refCount, 2);
    EXPECT_EQ(release(outer), XU_OK);
    EXPECT_EQ(p.header.refCount, 1) << "the inner dictionary went with both of its holders";
    // TearDown destroys only the dictionary extension, so the array extension is released here,
    // after the list is gone.
    xuObjectDestroy(arrays);
}

// Makes one value of each of five types in the dictionary's pool, stores them, and reads them back
// with their types. It walks through the reference steps that code storing and fetching typed
// values has to follow.
TEST_F(DictionaryTest, TheInstanceServiceMakesTypedValuesInTheDictionarysPool)
{
    XUDictionary *d = create();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->pool, pool);
    ASSERT_EQ(d->instanceService, svc);
    const XUInstanceService *s = d->instanceService;
    // Starts as a failure, so XU_OK below proves that a maker wrote it. The makers run in order
    // and share st, so it shows the last one's result; the NULL check on each value covers the
    // others.
    XUStatus st = XU_FAILED;
    struct {
        const char *key;
        void *value;
        const char *type;
    } cases[] = {
        {"b", s->instanceNewBoolean(d->pool, TRUE, &st), XU_TYPE_BOOLEAN},
        {"i", s->instanceNewInt64(d->pool, -5, &st), XU_TYPE_INT64},
        {"u", s->instanceNewUInt64(d->pool, UINT64_MAX, &st), XU_TYPE_UINT64},
        {"d", s->instanceNewDouble(d->pool, 0.25, &st), XU_TYPE_DOUBLE},
        {"c", s->instanceNewChar(d->pool, 0xFFFE, &st), XU_TYPE_CHAR},
    };
    EXPECT_EQ(st, XU_OK);
    /* Store as a setter does: set, then drop the maker's reference. */
    for (const auto &c : cases) {
        ASSERT_NE(c.value, nullptr) << c.key;
        ASSERT_EQ(d->dictSetU8(d, c.key, 1, c.value), XU_OK);
        // Leaves the dictionary's reference as the only one.
        EXPECT_EQ(s->instanceRelease(c.value), XU_OK);
    }
    /* Read as a getter does: hold it while reading, then give it back. */
    for (const auto &c : cases) {
        void *v = nullptr;
        ASSERT_TRUE(d->dictGetU8(d, c.key, 1, &v));
        // A get hands out a borrowed pointer, so the reader adds a reference by hand and
        // instanceRelease takes it away again.
        __atomic_add_fetch(&static_cast<XUInstanceHdr *>(v)->refCount, 1, __ATOMIC_ACQ_REL);
        EXPECT_TRUE(s->instanceIsType(v, c.type)) << c.key;
        s->instanceRelease(v);
    }
    void *v = nullptr;
    ASSERT_TRUE(d->dictGetU8(d, "i", 1, &v));
    // A negative value shows that the sign survives the round trip.
    EXPECT_EQ(static_cast<XUInt64Instance *>(v)->instanceValue, -5);
    ASSERT_TRUE(d->dictGetU8(d, "c", 1, &v));
    EXPECT_EQ(static_cast<XUCharInstance *>(v)->instanceValue, 0xFFFE);
    EXPECT_EQ(release(d), XU_OK);
}

// Runs a table of refused calls against a dictionary with one entry, then checks that entry, its
// count and its value's references. The calls run while the table is being built, so they are all
// done before the first comparison.
TEST_F(DictionaryTest, BadInputGetsAClearStatusAndChangesNothing)
{
    XUDictionary *d = create();
    ASSERT_NE(d, nullptr);
    Probe p;
    initProbe(p);
    ASSERT_EQ(d->xudSet(d, u"k", 1, &p), XU_OK);
    // All zero, so it has no release slot and holdable turns it down.
    XUInstanceHdr notAValue{};
    FakeString number{};
    // The copied type name is Probe, which is neither of the two string types keyFromString
    // accepts.
    number.header = p.header; /* an instance value, but not a string */
    auto *numberKey = reinterpret_cast<const _XUString *>(&number);
    // Starts out pointing at d, so a failed create that wrote to it would show up in the check
    // below.
    XUDictionary *out = d;
    XUBoolean present = FALSE;

    struct {
        const char *what;
        XUStatus got, want;
    } cases[] = {
        {"no value to store", d->xudSet(d, u"k", 1, nullptr), XU_ARGERROR},
        {"not an instance value", d->xudSet(d, u"k", 1, &notAValue), XU_ARGERROR},
        {"the dictionary itself", d->xudSet(d, u"k", 1, d), XU_ARGERROR},
        {"NULL dictionary", ext->xudSet(nullptr, u"k", 1, &p), XU_ARGERROR},
        {"NULL key with a length", d->xudSet(d, nullptr, 2, &p), XU_ARGERROR},
        {"get into NULL", d->xudGet(d, u"k", 1, nullptr), XU_ARGERROR},
        {"contains into NULL", d->xudContains(d, u"k", 1, nullptr), XU_ARGERROR},
        {"ill-formed UTF-8 key", d->dictSetU8(d, "\xC3(", 2, &p), XU_BADINPUT},
        {"remove by ill-formed UTF-8", d->dictRemoveU8(d, "\xFF", 1), XU_NOTFOUND},
        {"ill-formed narrow name", d->dictPutText(d, "\x80", 1, "v", 1), XU_BADINPUT},
        {"key that is not a string", d->dictSet(d, numberKey, &p), XU_ARGERROR},
        {"NULL string key", d->dictSet(d, nullptr, &p), XU_ARGERROR},
        {"unknown flags", ext->xudCreate(ext, pool, 6, &out), XU_ARGERROR},
        {"no pool", ext->dictionaryCreate(ext, nullptr, 1, &out), XU_ARGERROR},
        {"nowhere to put it", ext->xudCreate(ext, pool, 1, nullptr), XU_ARGERROR},
        {"walk without visitor", d->dictEnumerate(d, nullptr, nullptr), XU_ARGERROR},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(out, d) << "a failed create leaves *d alone";

    void *v = nullptr;
    EXPECT_EQ(d->xudGet(d, u"k", 1, &v), XU_OK);
    EXPECT_EQ(v, &p) << "the held value survived every refused set";
    // One reference from initProbe and one from the dictionary; a refused set that kept its retain
    // would make it 3.
    EXPECT_EQ(p.header.refCount, 2);
    EXPECT_EQ(d->count, 1u);
    // C3 opens a two-byte sequence and the bracket cannot continue it, so the key is ill-formed
    // and the answer is simply FALSE.
    EXPECT_FALSE(d->dictGetU8(d, "\xC3(", 2, &v));
    EXPECT_FALSE(d->dictGet(d, numberKey, &v));
    EXPECT_FALSE(d->dictContains(d, nullptr));
    EXPECT_FALSE(ext->dictGetU8(nullptr, "k", 1, &v));
    EXPECT_EQ(d->xudContains(d, u"k", 1, &present), XU_OK);
    EXPECT_TRUE(present);
    EXPECT_EQ(ext->dictCount(nullptr), 0u);
    EXPECT_EQ(release(d), XU_OK);
    EXPECT_EQ(p.header.refCount, 1);
}

// Grows the store to 2000 keys and removes the even ones, so the index and the order both go
// through many inserts and erases. The 1000 odd keys must still find their own values.
TEST_F(DictionaryTest, ManyKeysSurviveGrowthAndRemoval)
{
    XUDictionary *d = create();
    ASSERT_NE(d, nullptr);
    const XUInstanceService *s = d->instanceService;
    auto keyOf = [](int i) { return "key-" + std::to_string(i); };
    for (int i = 0; i < 2000; ++i) {
        void *v = s->instanceNewInt64(d->pool, i, nullptr);
        // The key text dies at the end of each pass, so later lookups work only because the store
        // made its own copy.
        std::string k = keyOf(i);
        ASSERT_EQ(d->dictSetU8(d, k.data(), k.size(), v), XU_OK);
        s->instanceRelease(v);
    }
    for (int i = 0; i < 2000; i += 2) {
        std::string k = keyOf(i);
        ASSERT_EQ(d->dictRemoveU8(d, k.data(), k.size()), XU_OK);
    }
    ASSERT_EQ(d->count, 1000u);
    for (int i = 0; i < 2000; ++i) {
        std::string k = keyOf(i);
        void *v = nullptr;
        // The boolean result is compared with whether i is odd: odd keys must be found and even
        // ones must not.
        ASSERT_EQ(d->dictGetU8(d, k.data(), k.size(), &v), i % 2 == 1) << k;
        if (v != nullptr) {
            ASSERT_EQ(static_cast<XUInt64Instance *>(v)->instanceValue, i);
        }
    }
    void *v = nullptr;
    // Index 999 is the last of the 1000 entries, and in insertion order that is key-1999. The NULL
    // key and units pointers show that those parts are optional.
    ASSERT_EQ(d->dictEntryAt(d, 999, nullptr, nullptr, &v), XU_OK);
    EXPECT_EQ(static_cast<XUInt64Instance *>(v)->instanceValue, 1999);
    EXPECT_EQ(release(d), XU_OK);
}

// Fills a dictionary in a pool of its own and destroys the pool without releasing the dictionary.
// This works only if the dictionary, its entries and texts, and the store's containers all take
// their memory from that pool.
TEST_F(DictionaryTest, DestroyingThePoolFreesADictionaryNeverReleased)
{
    XUPoolCreateParms parms{};
    XUPoolh other = h->xuPoolCreate(h, &parms, nullptr, "dropped");
    ASSERT_NE(other, nullptr);
    XUDictionary *d = nullptr;
    ASSERT_EQ(ext->xudCreate(ext, other, 1, &d), XU_OK);
    for (int i = 0; i < 100; ++i) {
        std::string k = std::to_string(i);
        ASSERT_EQ(d->dictPutText(d, k.data(), k.size(), "v", 1), XU_OK);
    }
    // No destructor of the dictionary runs here, so a block taken from the general heap would stay
    // behind. d must not be used after this.
    xumPoolDestroy(other); /* the sanitizer's leak check sees anything kept elsewhere */
}

} // namespace
