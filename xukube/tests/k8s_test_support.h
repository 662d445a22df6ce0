/*
 * k8s_test_support.h - the fixture of the Kubernetes client's tests: the
 * loaded extension with the stand-ins the tests use directly (JSON,
 * strings, dictionaries), the service-account option, captured log texts
 * and the fake server's records read back.
 */
#ifndef K8S_TEST_SUPPORT_H
#define K8S_TEST_SUPPORT_H

#include <map>
#include <string>
#include <vector>

#include "k8s_fake.h"
#include "xudictionary.h"
#include "xuejson.h"
#include "xuek8s.h"
#include "xustring.h"
#include "xutest.h"

namespace k8stest {

/* One recorded request. */
struct Request {
    std::string method, path, body;
    // Filled with just the five names requests() looks for, and an absent header has no entry, so
    // a lookup tells a header that was not sent from one sent empty.
    std::map<std::string, std::string> headers; /* names lower-cased */
};

// A test makes contexts through context(), lets the client talk to a FakeServer and then reads
// what happened through requests() and logTexts(). The fixture owns the contexts and the three
// loaded extensions, so a test destroys neither.
class K8sFixture : public xutest::ExtensionTest {
protected:
    K8sFixture() : ExtensionTest(u"xuek8s", "k8s test pool") {}

    // The base SetUp comes first because h and ext, used by the lines after it, are the base
    // fixture's. A failed ASSERT ends SetUp early, which leaves the later members at their nullptr
    // defaults.
    void SetUp() override
    {
        ExtensionTest::SetUp();
        xuKernel = h;
        inst = reinterpret_cast<K8sInstance *>(ext);
        // The number after the name is its length in characters: 7 for "xuejson", 12 for
        // "xudictionary", 8 for "xustring". It has to change with the name.
        json = static_cast<XUJsonExt *>(h->xuExtensionLoad(h, u"xuejson", 7, nullptr));
        dicts = static_cast<XUDictionaryExt *>(h->xuExtensionLoad(h, u"xudictionary", 12, nullptr));
        strings = static_cast<XUStringExtension *>(h->xuExtensionLoad(h, u"xustring", 8, nullptr));
        ASSERT_NE(json, nullptr);
        ASSERT_NE(dicts, nullptr);
        ASSERT_NE(strings, nullptr);
        // Set up before the test body runs, so the records of its first client call are captured
        // too.
        logs = xutest::captureLogger(h, u"App.xu.k8s", 2);
        ASSERT_FALSE(workDir().empty());
    }

    void TearDown() override
    {
        for (K8sContext *c : contexts)
            k8sContextDestroy(c);
        if (json != nullptr)
            xuObjectDestroy(json);
        if (dicts != nullptr)
            xuObjectDestroy(dicts);
        if (strings != nullptr)
            xuObjectDestroy(strings);
        ExtensionTest::TearDown();
        xuKernel = nullptr;
    }

    // The option takes wide text and its size in bytes, not characters: "/tmp" is 4 characters and
    // so 8 bytes. The ASSERT leaves just this helper when it fails, and the test goes on.
    void setServiceAccountDir(const std::string &dir)
    {
        std::u16string w = xutest::wide(dir);
        ASSERT_EQ(xuOptionSet(h, K8S_SERVICE_ACCOUNT_OPTION, 21, XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT,
                              w.data(), w.size() * sizeof(XUChar), 0, 0),
                  XU_OK);
    }

    /* A context the fixture destroys. */
    K8sContext *context(const char *host, int port, const char *ns, bool local)
    {
        K8sContext *c = nullptr;
        XUStatus st = inst->k8sCreateContextUtf8(inst, host, port, ns, local ? TRUE : FALSE,
                                                 nullptr, "test", &c);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. After a failure the caller may get nullptr and has to check for it.
        EXPECT_EQ(st, XU_OK);
        if (c != nullptr)
            contexts.push_back(c);
        return c;
    }

    /* The text at path of a parsed document, "<none>" when absent. */
    std::string text(XUJsonDocParser *p, XUJsonValue *root, const char16_t *path)
    {
        // The parser hands out a pointer and a length into its own document. The text is copied
        // into a std::string here, so it outlives the parser.
        const XUChar *t = nullptr;
        size_t n = 0;
        if (json->jsonDocGetText(p, root, path, &t, &n) != XU_OK)
            return "<none>";
        return xutest::utf8(std::u16string(t, n));
    }

    // Parses every record of the fake into a Request, in the order the fake lists them. Each
    // record gets a parser of its own, destroyed once its texts have been copied out.
    std::vector<Request> requests(const FakeServer &fake)
    {
        std::vector<Request> out;
        for (const std::string &line : fake.records()) {
            XUJsonDocParser *p = json->jsonDocParserCreate(json, 20, 0, nullptr);
            XUJsonValue *root = nullptr;
            EXPECT_EQ(json->jsonDocFeed(p, line.data(), line.size(), TRUE, &root), XU_OK);
            Request r;
            r.method = text(p, root, u"$.method");
            r.path = text(p, root, u"$.path");
            r.body = text(p, root, u"$.body");
            for (const char16_t *name : {u"accept", u"content-type", u"content-length",
                                         u"authorization", u"host"}) {
                // Builds a path such as "$.headers.content-type". The names are lower case here,
                // so they match records whose header names are lower-cased.
                std::u16string path = std::u16string(u"$.headers.") + name;
                std::string v = text(p, root, path.c_str());
                if (v != "<none>")
                    r.headers[xutest::narrow(std::u16string(name))] = v;
            }
            jsonDocParserDestroy(p);
            out.push_back(r);
        }
        return out;
    }

    /* The captured log texts of "App.xu.k8s". */
    std::vector<std::string> logTexts()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < xuKernelRecordCount(logs); ++i)
            out.push_back(xutest::narrow(std::u16string(xuKernelRecord(logs, i)->text)));
        return out;
    }
    // Compares whole texts, so a message that merely contains the wanted one does not count.
    bool logged(const std::string &text)
    {
        for (const std::string &t : logTexts())
            if (t == text)
                return true;
        return false;
    }

    /* A dictionary of typed values; the fixture's references are dropped. */
    XUDictionary *dictionary()
    {
        XUDictionary *d = nullptr;
        EXPECT_EQ(dicts->xudCreate(dicts, pool, XU_DICT_DEFAULT, &d), XU_OK);
        return d;
    }
    // Takes over the caller's reference: the value is released here once it has been set, so a
    // fresh xuString() or u8String() can be passed directly. A null value stops the helper before
    // the dictionary is touched.
    void put(XUDictionary *d, const char *key, void *value)
    {
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(d->dictSetU8(d, key, std::strlen(key), value), XU_OK);
        dicts->instanceService->instanceRelease(value);
    }
    void *xuString(const std::u16string &s)
    {
        return strings->stringCreate(strings, pool, s.data(), static_cast<XUStrSize>(s.size()), TRUE);
    }
    void *u8String(const std::string &s)
    {
        return strings->u8StringCreate(strings, pool, s.data(), s.size(), 1);
    }

    K8sInstance *inst = nullptr;
    XUJsonExt *json = nullptr;
    XUDictionaryExt *dicts = nullptr;
    XUStringExtension *strings = nullptr;
    XULogAppender *logs = nullptr;
    // Contexts made by context(), destroyed in TearDown. A test that destroyed one itself would
    // have it destroyed twice.
    std::vector<K8sContext *> contexts;
};

} // namespace k8stest

#endif
