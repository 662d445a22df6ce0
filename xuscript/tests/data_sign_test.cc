/*
 * data_sign_test.cc - signing with SHA-256 and HMAC-SHA-256: Data.sign and
 * String.sign against published vectors, through the rows and through
 * template text; refused algorithms and arguments; the engine's one
 * netagent handle (loaded once, also by racing first calls, retried after a
 * failed load, released with the engine).
 */
#include "classes_fixture.h"
#include "interp_fixture.h"

#include "../classes/system/system_classes.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace classtest;

// The row is chosen by its full signature, so a String key and a Data key need separate ones;
// sign() below picks between them by the class of the key.
constexpr const char16_t *kSignStringKey =
    u"(lxuscript.lang.String;lxuscript.lang.String;)lxuscript.lang.Data;";
constexpr const char16_t *kSignDataKey =
    u"(lxuscript.lang.Data;lxuscript.lang.String;)lxuscript.lang.Data;";

// Expected digests are in lower case because they are compared as text with what hex() builds.
constexpr const char *kShaAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char *kShaEmpty =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char *kHmacJefe =
    "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
constexpr const char *kHmacEmpty =
    "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad";

/* Kernel loads of one extension name fail while an instance lives. */
class RefuseLoad {
public:
    // Swaps the kernel's load function for one that refuses a single name. The replacement is a
    // plain function pointer with no place for an object, so the name and the old loader live in
    // statics. Hence one instance at a time: a second would save load itself as the old loader,
    // and calls passed on would recurse without end.
    RefuseLoad(XUHndlp kernel, std::u16string name) : kernel_(kernel)
    {
        refused() = std::move(name);
        // The old loader is saved before the hook goes in, since load passes every other name on
        // to it.
        saved() = kernel->xuExtensionLoad;
        kernel->xuExtensionLoad = load;
    }
    ~RefuseLoad() { kernel_->xuExtensionLoad = saved(); }
    // A copy would restore the loader a second time, at a moment the first owner does not control.
    RefuseLoad(const RefuseLoad &) = delete;
    RefuseLoad &operator=(const RefuseLoad &) = delete;

private:
    static XUExtensionh load(XUHndlp h, const XUChar *name, size_t units, XUJnlh jnl)
    {
        // The name comes with a length in units, so the string is built from both and compared
        // whole.
        if (name != nullptr && std::u16string(name, units) == refused())
            return nullptr;
        return saved()(h, name, units, jnl);
    }
    using Loader = XUExtensionh (*)(XUHndlp, const XUChar *, size_t, XUJnlh);
    static std::u16string &refused()
    {
        static std::u16string name;
        return name;
    }
    static Loader &saved()
    {
        static Loader loader = nullptr;
        return loader;
    }
    XUHndlp kernel_;
};

class DataSignTest : public ClassesTest {
protected:
    static std::string hex(XUScriptObject *d)
    {
        // A missing object becomes text that matches no digest, so a failed call shows as a
        // mismatch instead of a null dereference.
        if (d == nullptr)
            return "<none>";
        auto *x = reinterpret_cast<XUScriptData *>(d);
        static const char kDigits[] = "0123456789abcdef";
        std::string out;
        for (XUMemSize i = 0; i < x->length; ++i) {
            // Read as unsigned so that high bytes do not turn negative before the shift: 0xba
            // gives 11 and 10, the digits "ba".
            unsigned b = static_cast<const unsigned char *>(x->data)[i];
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        }
        return out;
    }

    /* sign on the object (Data or String) with a String or Data key. */
    XUStatus sign(XUScriptObject *object, XUScriptObject *key, const char16_t *algorithm,
                  XUScriptObject **out)
    {
        // A null key has no class to ask, so it goes through the String signature.
        bool dataKey = key != nullptr && instanceOf(key, langClass(XUSC_CLASS_DATA));
        // Zeroed first, because its object is copied to *out even when the call fails.
        cVal r{};
        // A null algorithm is passed on as a null object, which differs from the empty name: the
        // first is XU_ARGERROR, the second XU_NOTSUPPORTED.
        XUStatus status = call(object, u"sign", dataKey ? kSignDataKey : kSignStringKey,
                               {O(key), O(algorithm != nullptr ? string(algorithm) : nullptr)},
                               &r);
        *out = r.objectValue;
        return status;
    }

    // A failure is returned as text with the status number, so comparing with a digest prints the
    // reason.
    std::string signHex(XUScriptObject *object, XUScriptObject *key, const char16_t *algorithm)
    {
        XUScriptObject *made = nullptr;
        XUStatus status = sign(object, key, algorithm, &made);
        if (status != XU_OK)
            return "<status " + std::to_string(static_cast<uint32_t>(status)) + ">";
        EXPECT_TRUE(reinterpret_cast<XUScriptData *>(made)->release) << "the Data owns the bytes";
        return hex(made);
    }

    // Reads the handle from the engine's data, which its contexts share; it is null until a
    // signing call has loaded the extension.
    XUExtensionh engineSigner() const { return context->scriptEngine.engineData->netagent; }

    /* The bytes the context pool holds: the least limit under which one more
     * byte can still be had, less that byte. */
    uint64_t poolBytes()
    {
        XU_POOL_INFO_S info{};
        EXPECT_EQ(context->pool->poolGetInfo(context->pool, &info), XU_OK);
        // Binary search for the least limit that admits one more byte. With 100 bytes held, 100
        // fails and 101 succeeds, so 101 - 1 = 100 is returned. The search starts at 1 because a
        // limit of 0 means no limit and would make the probe succeed wrongly.
        uint64_t low = 1, high = info.totalSize + 1;
        while (low < high) {
            uint64_t mid = low + (high - low) / 2;
            xuKernelPoolSetLimit(context->pool, mid);
            void *probe = xumAlloc(context->pool, 1, 0);
            // The limit is lifted straight after the probe, so that neither the release nor the
            // caller's next allocation meets it.
            xuKernelPoolSetLimit(context->pool, 0);
            if (probe != nullptr) {
                // The probe is given back before the next round; kept, it would count as held and
                // shift the answer.
                xumRelease(context->pool, probe);
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        return low - 1;
    }
};

TEST_F(DataSignTest, DigestsMatchPublishedVectors)
{
    const std::string jefeText = "what do ya want for nothing?";
    // Algorithm names match in any letter case, and sha256 ignores a key. The four pairings of
    // String and Data as message and key must give one HMAC, since both classes are reduced to
    // bytes first. In the UTF-8 case five units become six bytes, because U+00E9 encodes as c3 a9.
    const struct {
        const char *what;
        XUScriptObject *object;
        XUScriptObject *key;
        const char16_t *algorithm;
        const char *want;
    } cases[] = {
        {"Data, no key", dataOf("abc"), nullptr, u"sha256", kShaAbc},
        {"the name in capitals, a key ignored", dataOf("abc"), string(u"ignored"), u"SHA256",
         kShaAbc},
        {"String, its narrow text", string(u"abc"), nullptr, u"Sha256", kShaAbc},
        {"String, a Data key ignored", string(u"abc"), dataOf("k"), u"sha256", kShaAbc},
        {"empty Data", dataOf(""), nullptr, u"sha256", kShaEmpty},
        {"empty String", string(u""), nullptr, u"sha256", kShaEmpty},
        {"a String signs its UTF-8 bytes", string(u"h\u00e9llo"), nullptr, u"sha256",
         "3c48591d8d098a4538f5e013dfcf406e948eac4d3277b10bf614e295d6068179"},
        {"HMAC, String over String", string(u"what do ya want for nothing?"), string(u"Jefe"),
         u"hs256", kHmacJefe},
        {"HMAC, Data over Data", dataOf(jefeText), dataOf("Jefe"), u"HS256", kHmacJefe},
        {"HMAC, String key over Data", dataOf(jefeText), string(u"Jefe"), u"hS256", kHmacJefe},
        {"HMAC, Data key over String", string(u"what do ya want for nothing?"), dataOf("Jefe"),
         u"hs256", kHmacJefe},
        {"HMAC, empty key and message", dataOf(""), string(u""), u"hs256", kHmacEmpty},
    };
    for (const auto &c : cases)
        EXPECT_EQ(signHex(c.object, c.key, c.algorithm), c.want) << c.what;
}

TEST_F(DataSignTest, DataSignRoutineHandsOutAnAutoreleasedData)
{
    XUScriptObject *text = string(u"abc");
    XUString algorithm = view(u"sha256");
    XUScriptObject *made = nullptr;
    // Calls the routine behind the rows directly: the algorithm is a plain XUString here, and a
    // null key is accepted for a digest.
    ASSERT_EQ(dataSign(context, text, nullptr, &algorithm, &made), XU_OK);
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(instanceOf(made, langClass(XUSC_CLASS_DATA)));
    EXPECT_EQ(hex(made), kShaAbc);
    /* The autorelease list owns it: the fixture's leak check fails otherwise. */
}

TEST_F(DataSignTest, RefusedAlgorithmsAndArguments)
{
    XUScriptObject *d = dataOf("payload");
    // An object that is neither a Data nor a String, to be refused both as the message and as the
    // key.
    XUScriptObject *notText = value('i', I(5));
    // The name must match over its whole length: "sha2566" and "sha" are both unknown. For hs256
    // an absent key is an argument error, while the empty key in the digest test above is a valid
    // one.
    const struct {
        const char *what;
        XUScriptObject *object;
        XUScriptObject *key;
        const char16_t *algorithm;
        XUStatus status;
    } cases[] = {
        {"unknown algorithm", d, string(u"k"), u"md5", XU_NOTSUPPORTED},
        {"a name with a tail", d, nullptr, u"sha2566", XU_NOTSUPPORTED},
        {"a prefix of a name", d, nullptr, u"sha", XU_NOTSUPPORTED},
        {"the empty name", d, nullptr, u"", XU_NOTSUPPORTED},
        {"hs256 without a key", d, nullptr, u"hs256", XU_ARGERROR},
        {"no algorithm", d, string(u"k"), nullptr, XU_ARGERROR},
    };
    for (const auto &c : cases) {
        // Starts as a pointer that is not null, so finding null afterwards means that it was
        // overwritten.
        XUScriptObject *made = reinterpret_cast<XUScriptObject *>(&made);
        EXPECT_EQ(sign(c.object, c.key, c.algorithm, &made), c.status) << c.what;
        EXPECT_EQ(made, nullptr) << c.what;
    }

    XUString algorithm = view(u"sha256");
    XUScriptObject *made = nullptr;
    EXPECT_EQ(dataSign(context, nullptr, nullptr, &algorithm, &made), XU_ARGERROR);
    EXPECT_EQ(dataSign(context, d, nullptr, nullptr, &made), XU_ARGERROR);
    EXPECT_EQ(dataSign(context, notText, nullptr, &algorithm, &made), XU_ARGERROR)
        << "only a Data or a String has bytes to sign";
    XUString hmac = view(u"hs256");
    EXPECT_EQ(dataSign(context, d, notText, &hmac, &made), XU_ARGERROR) << "nor a key";
    // One check serves the four calls above: had any of them stored an object, it would show here.
    EXPECT_EQ(made, nullptr);
}

TEST_F(DataSignTest, AShortPoolFailsCleanlyOnEveryStep)
{
    /* Load the extension first: only the signing steps meet the limit. */
    EXPECT_EQ(signHex(dataOf("abc"), nullptr, u"sha256"), kShaAbc);
    // Message and keys are made before any limit is set, so a shortage can only strike inside
    // dataSign.
    XUScriptObject *message = string(u"what do ya want for nothing?");
    XUScriptObject *dataMessage = dataOf("what do ya want for nothing?");
    XUScriptObject *key = dataOf("Jefe");
    XUString sha = view(u"sha256");
    XUString hmac = view(u"hs256");
    const struct {
        const char *what;
        XUScriptObject *object;
        XUScriptObject *key;
        XUString *algorithm;
        const char *want;
    } cases[] = {
        {"digest of a String", message, nullptr, &sha,
         "b381e7fec653fc3ab9b178272366b8ac87fed8d31cb25ed1d0e1f3318644c89c"},
        {"HMAC of Data with a Data key", dataMessage, key, &hmac, kHmacJefe},
        {"HMAC of a String with a Data key", message, key, &hmac, kHmacJefe},
    };
    for (const auto &c : cases) {
        int failures = 0;
        int successes = 0;
        // The room grows in steps of 8 bytes from nothing to 2048, so the shortage moves from the
        // first allocation to later ones until the call gets through.
        for (uint64_t room = 0; room <= 2048; room += 8) {
            // Measured afresh each round, because the Data of a successful round stays on the
            // autorelease list and raises what the pool holds.
            uint64_t limit = poolBytes() + room;
            // Counted after poolBytes() has released its probes, so the difference is due to
            // dataSign alone.
            size_t before = xuKernelLiveBlocks(h);
            ASSERT_EQ(xuKernelPoolSetLimit(context->pool, limit), XU_OK);
            XUScriptObject *made = nullptr;
            XUStatus status = dataSign(context, c.object, c.key, c.algorithm, &made);
            // Lifted before anything is checked, so the checks and the next round run without a
            // limit.
            ASSERT_EQ(xuKernelPoolSetLimit(context->pool, 0), XU_OK);
            if (status == XU_OK) {
                ++successes;
                EXPECT_EQ(hex(made), c.want) << c.what;
                // A success keeps its Data, so the block count is compared for failures only.
                continue;
            }
            ++failures;
            EXPECT_EQ(status, XU_NOMEM) << c.what << " with room " << room;
            EXPECT_EQ(made, nullptr) << c.what;
            EXPECT_EQ(xuKernelLiveBlocks(h), before) << c.what << ": a failed call keeps nothing";
        }
        // Both counters must move. Without failures the limit never took hold, and without
        // successes the sweep stopped too early to pass every step.
        EXPECT_GT(failures, 0) << c.what;
        EXPECT_GT(successes, 0) << c.what;
    }
}

TEST_F(DataSignTest, OneHandlePerEngineReleasedWithIt)
{
    EXPECT_EQ(engineSigner(), nullptr) << "loaded on first use";
    // The kernel answers -1 for an extension that is not loaded, as distinct from a count of
    // references.
    EXPECT_EQ(xuKernelExtensionRefs(h, "netagent"), -1);
    EXPECT_EQ(signHex(dataOf("abc"), nullptr, u"sha256"), kShaAbc);
    XUExtensionh first = engineSigner();
    ASSERT_NE(first, nullptr);
    XUScriptContext *second = newContext();
    ASSERT_NE(second, nullptr);
    XUString algorithm = view(u"sha256");
    XUScriptObject *made = nullptr;
    // The text belongs to the first context and is signed in the second; both are of one engine.
    XUScriptObject *text = string(u"abc");
    EXPECT_EQ(dataSign(second, text, nullptr, &algorithm, &made), XU_OK);
    EXPECT_EQ(second->scriptEngine.engineData->netagent, first) << "shared by the contexts";
    // Still one reference after use from two contexts, so the second call took the stored handle
    // and did not add a load.
    EXPECT_EQ(xuKernelExtensionRefs(h, "netagent"), 1);
    // The second context goes before the engine is closed, and the Data it made goes with it.
    second->destroyContext(second);

    closeEngine();
    EXPECT_EQ(xuKernelExtensionRefs(h, "netagent"), -1) << "the engine release lets it go";
}

TEST_F(DataSignTest, AMissingExtensionGivesNotFoundAndIsRetried)
{
    XUScriptObject *d = dataOf("abc");
    {
        // The inner block bounds the refusal: its end restores the loader, so the call after it
        // can succeed with the same Data.
        RefuseLoad refuse(h, u"netagent");
        // An unknown name is still XU_NOTSUPPORTED while loading is refused, so the algorithm is
        // checked before the extension is asked for.
        const struct {
            XUScriptObject *key;
            const char16_t *algorithm;
            XUStatus status;
        } cases[] = {
            {nullptr, u"sha256", XU_NOTFOUND},
            {string(u"k"), u"hs256", XU_NOTFOUND},
            {string(u"k"), u"md5", XU_NOTSUPPORTED},
        };
        for (const auto &c : cases) {
            XUScriptObject *made = nullptr;
            EXPECT_EQ(sign(d, c.key, c.algorithm, &made), c.status);
            EXPECT_EQ(made, nullptr);
        }
        // A failed load leaves the handle null and no mark of the failure, which is what lets the
        // next call try again.
        EXPECT_EQ(engineSigner(), nullptr);
    }
    EXPECT_EQ(signHex(d, nullptr, u"sha256"), kShaAbc) << "the next call loads it";
    EXPECT_NE(engineSigner(), nullptr);
}

TEST_F(DataSignTest, RacingFirstCallsKeepOneHandle)
{
    constexpr int kThreads = 6;
    // Each thread gets a context of its own, made here before any thread starts, so the signing
    // calls share only the engine.
    std::vector<XUScriptContext *> contexts;
    for (int i = 0; i < kThreads; ++i) {
        contexts.push_back(newContext());
        ASSERT_NE(contexts.back(), nullptr);
    }
    std::atomic<int> ready{0};
    // Filled with a failure, so a slot that no thread wrote cannot pass for XU_OK. Each thread
    // writes its own elements of vectors that are not resized, so no lock is needed.
    std::vector<XUStatus> statuses(kThreads, XU_FAILED);
    std::vector<std::string> digests(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            XUScriptContext *c = contexts[i];
            XUStatus st = XU_OK;
            // Made before the gate, so that the calls released together are the signing calls and
            // not the string allocations.
            XUScriptObject *text = stringFromText(c, u"abc", 3, &st);
            XUString algorithm = view(u"sha256");
            ready.fetch_add(1);
            // Each thread waits here until all six have arrived, which makes their first loads
            // overlap as closely as possible.
            while (ready.load() < kThreads)
                std::this_thread::yield();
            XUScriptObject *made = nullptr;
            // Without a text there is nothing to sign, and the status of the failed allocation is
            // reported in its place.
            statuses[i] = text != nullptr ? dataSign(c, text, nullptr, &algorithm, &made) : st;
            digests[i] = hex(made);
            if (text != nullptr)
                releaseObject(c, text);
        });
    }
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(statuses[i], XU_OK) << i;
        EXPECT_EQ(digests[i], kShaAbc) << i;
    }
    // However many calls got as far as loading, a single reference may remain; a thread that lost
    // the race must have let its own go.
    EXPECT_EQ(xuKernelExtensionRefs(h, "netagent"), 1) << "one handle kept";
    for (XUScriptContext *c : contexts)
        c->destroyContext(c);
}

/* ------------------------------------------------------ template text */

class DataSignTemplateTest : public xusctest::InterpTest {};

TEST_F(DataSignTemplateTest, ScriptsSignStringsAndData)
{
    // The Base64 texts are the same digests as the hex constants above: the bytes ba 78 16 encode
    // as "ungW", and 5b dc c1 as "W9zB". In the last case "[" was written before the failing
    // statement and stays, while "]" after it is not reached.
    const xusctest::TemplateCase cases[] = {
        {"String.sign with SHA-256",
         u"<% string s = \"abc\" %><% declare Data d = s.sign(\"\", \"sha256\") %>"
         u"<% = d.base64Encode() %>",
         XU_OK, u"ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", nullptr},
        {"Data.sign with HMAC-SHA-256",
         u"<% string s = \"what do ya want for nothing?\" %><% declare Data m = s.decode(20U) %>"
         u"<% declare Data d = m.sign(\"Jefe\", \"HS256\") %><% = d.base64Encode() %>",
         XU_OK, u"W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=", nullptr},
        {"a Data key",
         u"<% string k = \"Jefe\" %><% declare Data key = k.decode(20U) %>"
         u"<% string s = \"what do ya want for nothing?\" %>"
         u"<% declare Data d = s.sign(key, \"hs256\") %><% = d.base64Encode() %>",
         XU_OK, u"W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=", nullptr},
        {"an unknown algorithm fails the statement",
         u"<% string s = \"abc\" %>[<% declare Data d = s.sign(\"k\", \"md5\") %>]", XU_NOTSUPPORTED,
         u"[", nullptr},
    };
    for (const auto &c : cases)
        xusctest::expectRun(run(c.source), c);
}

} // namespace
