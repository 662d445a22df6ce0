/*
 * k8s_client_test.cc - the Kubernetes client against the fake API server:
 * config map reads and job launches in local mode, the job's refresh and
 * delete, the server's refusals, requests refused before they go out, and
 * the TLS road with the service account's CA and token.
 */
#include <cstring>
#include <string>

#include "k8s_test_support.h"

namespace {

using k8stest::FakeOptions;
using k8stest::FakeServer;
using k8stest::K8sFixture;
using k8stest::Request;

// jobValues supplies name, n and b. Nothing supplies {missing}, which is there to show that an
// unknown placeholder becomes empty text. The quotes in args keep -5 and true strings in the YAML.
const char kTemplate[] = "apiVersion: batch/v1\n"
                         "kind: Job\n"
                         "metadata:\n"
                         "  name: {name}\n"
                         "spec:\n"
                         "  template:\n"
                         "    spec:\n"
                         "      containers:\n"
                         "      - name: c\n"
                         "        image: busybox\n"
                         "        args: [\"{n}\", \"{b}\", \"{missing}\"]\n"
                         "      restartPolicy: Never\n";

/* The seed: config map "cm" in "ns" whose "job.yaml" is the template. */
std::string seed()
{
    // The template becomes a YAML block scalar, so each of its lines must be indented deeper than
    // the key "job.yaml", which has two spaces. Four are added: "kind: Job" becomes "    kind:
    // Job". YAML removes them again, so the value read back equals kTemplate.
    std::string indented;
    for (const char *p = kTemplate; *p != 0;) {
        // Relies on every template line ending in a newline, the last one included. Without it
        // strchr would return null and end + 1 would be no valid position.
        const char *end = std::strchr(p, '\n');
        indented += "    " + std::string(p, end + 1);
        p = end + 1;
    }
    return "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: cm, namespace: ns}\n"
           "data:\n  job.yaml: |\n" +
           indented + "  plain: value\n";
}

class K8sClientTest : public K8sFixture {
protected:
    // A failed ASSERT returns from this helper only, so the test itself still runs on.
    void startFake(FakeServer &fake, const FakeOptions &o)
    {
        ASSERT_TRUE(fake.start(o)) << fake.error();
    }

    /* A plain fake holding the seed, and a local-mode context for it. */
    K8sContext *localFake(FakeServer &fake)
    {
        FakeOptions o;
        o.seed = seed();
        if (!fake.start(o)) {
            // ASSERT_TRUE can't be used here, since it returns without a value and this function
            // has a result. The caller checks for null instead.
            ADD_FAILURE() << fake.error();
            return nullptr;
        }
        return context("localhost", fake.port(), "ns", true);
    }

    // Makes the values for the template's placeholders: a string, a number and a boolean, so that
    // the conversion of each kind to text is covered. The caller releases the dictionary.
    XUDictionary *jobValues(const char16_t *name)
    {
        XUDictionary *d = dictionary();
        XUStatus st = XU_OK;
        put(d, "name", xuString(name));
        put(d, "n", dicts->instanceService->instanceNewInt32(pool, -5, &st));
        put(d, "b", dicts->instanceService->instanceNewBoolean(pool, TRUE, &st));
        return d;
    }

    // Launches from the config map, so a call costs two requests: a GET for the template and a
    // POST for the job. The request counts in the tests depend on this.
    XUStatus launch(K8sContext *ctx, XUDictionary *values, K8sJob **job)
    {
        JobLaunchParms parms{};
        // Has to match the text passed below: 20 goes with char strings, while the tests that pass
        // XUChar text use 25.
        parms.encoding = 20;
        parms.JobLaunchType = JLT_CFGMAP;
        parms.configMapName = "cm";
        parms.configMapKey = "job.yaml";
        return ctx->k8sLaunchJob(ctx, pool, &parms, values, job);
    }
};

TEST_F(K8sClientTest, LocalModeReadsTheConfigMapAndLaunchesTheJobFromIt)
{
    FakeServer fake;
    K8sContext *ctx = localFake(fake);
    ASSERT_NE(ctx, nullptr);

    void *value = nullptr;
    size_t length = 0;
    ASSERT_EQ(ctx->k8sReadConfigMapKey(ctx, pool, 20, "cm", "job.yaml", &value, &length), XU_OK);
    // Compared over the returned length, so the newlines, the last one too, must have survived the
    // block scalar.
    EXPECT_EQ(std::string(static_cast<char *>(value), length), kTemplate);
    xumRelease(pool, value);
    /* The same key in XUChar text. */
    ASSERT_EQ(ctx->k8sReadConfigMapKey(ctx, pool, 25, u"cm", u"plain", &value, &length), XU_OK);
    // For encoding 25 the length counts XUChar units, not bytes: 5 for "value".
    EXPECT_EQ(std::u16string(static_cast<XUChar *>(value), length), u"value");
    xumRelease(pool, value);
    EXPECT_TRUE(logged("Kubernetes API request path: /api/v1/namespaces/ns/configmaps/cm ."));

    XUDictionary *values = jobValues(u"j1");
    K8sJob *job = nullptr;
    ASSERT_EQ(launch(ctx, values, &job), XU_OK);
    ASSERT_NE(job, nullptr);
    EXPECT_STREQ(job->name, "j1");
    // The job has only been created and the fake has not advanced it yet, so neither time is
    // known.
    EXPECT_EQ(job->startTime, nullptr);
    EXPECT_EQ(job->completionTime, nullptr);
    EXPECT_EQ(job->objectType, K8S_JOB_OBJECT_TYPE);

    std::vector<Request> reqs = requests(fake);
    // Two direct reads of the config map, the read made by the launch, and the POST. The three
    // reads must look the same on the wire.
    ASSERT_EQ(reqs.size(), 4u);
    for (int i : {0, 1, 2}) {
        EXPECT_EQ(reqs[i].method, "GET");
        EXPECT_EQ(reqs[i].path, "/api/v1/namespaces/ns/configmaps/cm");
        EXPECT_EQ(reqs[i].headers["accept"], "*/*");
        EXPECT_EQ(reqs[i].headers["content-type"], "application/json");
        EXPECT_EQ(reqs[i].headers["content-length"], "0");
        // Uses count because operator[] would insert an empty entry and hide the difference
        // between a missing header and an empty one.
        EXPECT_EQ(reqs[i].headers.count("authorization"), 0u) << "local mode sends no token";
    }
    Request &post = reqs[3];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/apis/batch/v1/namespaces/ns/jobs");
    EXPECT_EQ(post.headers["content-type"], "application/yaml");
    // The expected body is made from the template by hand. The numbers are the lengths of the
    // placeholders with their braces: 6 for {name}, 3 for {n} and {b}, 9 for {missing}.
    std::string expected = kTemplate;
    expected.replace(expected.find("{name}"), 6, "j1");
    expected.replace(expected.find("{n}"), 3, "-5");
    expected.replace(expected.find("{b}"), 3, "true");
    expected.replace(expected.find("{missing}"), 9, "");
    EXPECT_EQ(post.body, expected);
    EXPECT_EQ(post.headers["content-length"], std::to_string(expected.size()));

    /* The fake runs the job, then completes it. */
    ASSERT_EQ(fake.advance("ns", "j1"), 200);
    ASSERT_EQ(job->k8sJobRefresh(job), XU_OK);
    EXPECT_EQ(job->active, 1);
    EXPECT_NE(job->startTime, nullptr);
    EXPECT_EQ(job->completionTime, nullptr);
    ASSERT_EQ(fake.advance("ns", "j1"), 200);
    ASSERT_EQ(job->k8sJobRefresh(job), XU_OK);
    EXPECT_EQ(job->active, 0);
    EXPECT_EQ(job->succeeded, 1);
    ASSERT_NE(job->completionTime, nullptr);
    // Ten characters for the date, the T, eight for the time and the Z make 20.
    EXPECT_EQ(std::strlen(static_cast<char *>(job->completionTime)), 20u); /* ....-..-..T..:..:..Z */
    void *name = nullptr;
    // The name is handed out in memory of the caller's pool, so a call without a pool is an
    // argument error.
    EXPECT_EQ(job->k8sJobGetName(job, nullptr, 20, &name), XU_ARGERROR);
    ASSERT_EQ(job->k8sJobGetName(job, pool, 25, &name), XU_OK);
    // Built without a length, so this also needs the closing zero after the name.
    EXPECT_EQ(std::u16string(static_cast<XUChar *>(name)), u"j1");
    xumRelease(pool, name);

    /* The destroy deletes the job once, in the foreground. */
    k8sJobDestroy(job);
    reqs = requests(fake);
    // The four from before, one GET for each of the two refreshes and the DELETE, which is
    // therefore at index 6.
    ASSERT_EQ(reqs.size(), 7u);
    EXPECT_EQ(reqs[6].method, "DELETE");
    EXPECT_EQ(reqs[6].path, "/apis/batch/v1/namespaces/ns/jobs/j1");
    EXPECT_EQ(reqs[6].headers["content-type"], "application/yaml");
    EXPECT_EQ(reqs[6].body, "propagationPolicy: Foreground\ngracePeriodSeconds: 0\n");
    values->header.release(values);
}

TEST_F(K8sClientTest, DeleteSendsItsOptionsOnceAndAFailedRefreshKeepsTheJob)
{
    FakeServer fake;
    K8sContext *ctx = localFake(fake);
    ASSERT_NE(ctx, nullptr);
    XUDictionary *values = jobValues(u"j2");
    K8sJob *job = nullptr;
    ASSERT_EQ(launch(ctx, values, &job), XU_OK);
    ASSERT_EQ(fake.advance("ns", "j2"), 200);
    ASSERT_EQ(job->k8sJobRefresh(job), XU_OK);
    // Keeps the pointer itself. The comparison after the failed refresh then shows that the old
    // value was neither replaced nor cleared.
    void *started = job->startTime;
    ASSERT_NE(started, nullptr);

    // The 4 stands for no propagation policy, so the body checked below has the grace period as
    // its only line.
    K8sDeleteParms parms{30, 4}; /* no policy: only the grace period */
    EXPECT_EQ(job->k8sJobDelete(job, &parms), XU_OK);
    EXPECT_EQ(job->k8sJobDelete(job, nullptr), XU_OK) << "a second delete sends nothing";
    /* The job is gone: the refresh fails and keeps what it knew. */
    EXPECT_EQ(job->k8sJobRefresh(job), K8S_REQUEST_FAILED);
    EXPECT_EQ(job->startTime, started);
    // Still the count from the refresh before the delete. A failed refresh must not reset the
    // job's fields.
    EXPECT_EQ(job->active, 1);
    // The job was deleted explicitly, so the destroy must not send another DELETE. The count of
    // one below covers this call as well.
    k8sJobDestroy(job);

    std::vector<Request> reqs = requests(fake);
    size_t deletes = 0;
    for (const Request &r : reqs)
        if (r.method == "DELETE") {
            ++deletes;
            EXPECT_EQ(r.body, "gracePeriodSeconds: 30\n");
        }
    EXPECT_EQ(deletes, 1u);
    values->header.release(values);
}

TEST_F(K8sClientTest, JobFromAFileInXUCharTextWithoutAnObject)
{
    FakeServer fake;
    K8sContext *ctx = localFake(fake);
    ASSERT_NE(ctx, nullptr);
    std::string file = k8stest::workDir() + "/job.yaml";
    // Adds a character of two UTF-8 bytes and one of four, which needs a surrogate pair in UTF-16.
    // A conversion that loses or miscounts either changes the body or its length.
    k8stest::writeFile(file, std::string(kTemplate) + "# caf\xC3\xA9 \xF0\x9F\x98\x80\n");
    // parms.filePath points into this string, so it must live until the last launch.
    std::u16string path = xutest::wide(file);
    JobLaunchParms parms{};
    // Describes the path's text, which is XUChar here. The file itself is written in UTF-8.
    parms.encoding = 25;
    parms.JobLaunchType = JLT_FILE;
    parms.filePath = path.c_str();
    XUDictionary *values = jobValues(u"f\u00e9");
    /* The name is no DNS name: the server refuses it. */
    EXPECT_EQ(ctx->k8sLaunchJob(ctx, pool, &parms, values, nullptr), K8S_REQUEST_FAILED);
    values->header.release(values);
    values = jobValues(u"f1");
    EXPECT_EQ(ctx->k8sLaunchJob(ctx, pool, &parms, values, nullptr), XU_OK);
    values->header.release(values);
    std::vector<Request> reqs = requests(fake);
    // One POST for each launch, the refused one included. A template from a file needs no GET
    // first.
    ASSERT_EQ(reqs.size(), 2u);
    std::string body = reqs[1].body;
    EXPECT_NE(body.find("  name: f1\n"), std::string::npos);
    EXPECT_NE(body.find("args: [\"-5\", \"true\", \"\"]"), std::string::npos);
    EXPECT_NE(body.find("# caf\xC3\xA9 \xF0\x9F\x98\x80\n"), std::string::npos);
    // The header counts the bytes of the UTF-8 body, which are more than its characters here.
    EXPECT_EQ(reqs[1].headers["content-length"], std::to_string(body.size()));
    /* No object: the job stays on the server. */
    EXPECT_EQ(requests(fake).back().method, "POST");
}

TEST_F(K8sClientTest, ServerRefusalsFailWithTheStatusRecordAndTheServersStatus)
{
    FakeServer fake;
    K8sContext *ctx = localFake(fake);
    ASSERT_NE(ctx, nullptr);

    const std::string doc = "{\"apiVersion\": \"batch/v1\", \"kind\": \"Job\", "
                            "\"metadata\": {\"name\": \"d1\"},\n"
                            "\"spec\": {\"template\": {\"spec\": {}}}}";
    // The cut after 20 bytes falls inside "batch/v1": the first chunk ends in "batc" and the
    // second begins with "h/v1". Neither chunk can be parsed alone, so the client has to follow
    // the chain.
    K8sTextChunk first{nullptr, doc.data(), 20, 0};
    K8sTextChunk second{nullptr, doc.data() + 20, doc.size() - 20, 0};
    // Linked afterwards because second did not exist yet when first was initialised. The
    // document's length must be the sum of both chunks.
    first.next = &second;
    K8sDocument body{&first, &second, doc.size()};
    struct Case {
        const char *what;
        XUStatus want;
        int http;
        const char *reason;
    } cases[] = {
        {"first create", XU_OK, 201, "<none>"},
        {"second create", K8S_REQUEST_FAILED, 409, "AlreadyExists"},
    };
    // The same document is sent twice: the fake creates d1 in the first round, so the second meets
    // an existing job and gets 409.
    for (const Case &c : cases) {
        K8sHttpStatus status{};
        XUJsonDocParser *parser = nullptr;
        XUJsonValue *root = nullptr;
        EXPECT_EQ(ctx->k8sCreateFromDocument(ctx, pool, nullptr, &body, nullptr, &status, &parser,
                                             &root),
                  c.want)
            << c.what;
        EXPECT_EQ(status.httpStatus, c.http) << c.what;
        // The parser is handed over after a refusal too, so the server's reason can be read. The
        // caller destroys it in both cases, and only after the last use of root.
        ASSERT_NE(parser, nullptr) << c.what;
        EXPECT_EQ(text(parser, root, u"$.reason"), c.reason) << c.what;
        jsonDocParserDestroy(parser);
    }
    std::vector<Request> reqs = requests(fake);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/apis/batch/v1/namespaces/ns/jobs");
    EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
    // The chunks must arrive joined and unchanged, line break included.
    EXPECT_EQ(reqs[0].body, doc);

    /* A get of what is not there: 404 with the server's Status. */
    K8sRequest req{"batch", "v1", "jobs", "nope", nullptr};
    K8sHttpStatus status{};
    XUJsonDocParser *parser = nullptr;
    XUJsonValue *root = nullptr;
    XUJnlh journal = xuKernelCaptureJournal(h);
    EXPECT_EQ(ctx->k8sGet(ctx, pool, &req, journal, &status, &parser, &root), K8S_REQUEST_FAILED);
    // Must stop the test when nothing was captured, because the index below would otherwise wrap
    // round from zero.
    ASSERT_GT(xuKernelCapturedCount(journal), 0u);
    const XUCapturedMessage *last = xuKernelCaptured(journal, xuKernelCapturedCount(journal) - 1);
    EXPECT_EQ(last->id, K8S_REQUEST_FAILED);
    EXPECT_EQ(last->severity, XU_SEV_ERROR);
    EXPECT_EQ(xutest::narrow(last->text, last->units),
              "Kubernetes API request failed (name \"nope\", namespace \"ns\", group batch, "
              "version v1, resource jobs).");
    EXPECT_STREQ(req.contentType, "application/json");
    EXPECT_EQ(status.httpStatus, 404);
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(text(parser, root, u"$.reason"), "NotFound");
    jsonDocParserDestroy(parser);

    /* A config map that is not there, and a template the server refuses. */
    void *value = nullptr;
    size_t length = 0;
    // Two kinds of absence with different results: a missing config map is a request the server
    // refused, while a missing key in an existing map gives XU_NOTFOUND.
    EXPECT_EQ(ctx->k8sReadConfigMapKey(ctx, pool, 20, "other", "job.yaml", &value, &length),
              K8S_REQUEST_FAILED);
    EXPECT_TRUE(logged("Kubernetes read key failed with http status: 404"));
    EXPECT_EQ(ctx->k8sReadConfigMapKey(ctx, pool, 20, "cm", "absent", &value, &length),
              XU_NOTFOUND);
    JobLaunchParms bad{};
    bad.encoding = 20;
    bad.JobLaunchType = JLT_DEF;
    // This one parses as YAML but is no valid job, so the server answers 422. The unclosed bracket
    // further down can't be parsed at all and gives 400.
    bad.definition = "apiVersion: batch/v1\nkind: Job\nmetadata: {name: x}\n"; /* no spec */
    K8sJob *job = nullptr;
    EXPECT_EQ(ctx->k8sLaunchJob(ctx, pool, &bad, nullptr, &job), K8S_REQUEST_FAILED);
    // Stays null after a refusal, so there is no job object to destroy.
    EXPECT_EQ(job, nullptr);
    EXPECT_TRUE(logged("Kubernetes job create failed with http status: 422"));
    bad.definition = "a: [unclosed\n";
    EXPECT_EQ(ctx->k8sLaunchJob(ctx, pool, &bad, nullptr, &job), K8S_REQUEST_FAILED);
    EXPECT_TRUE(logged("Kubernetes job create failed with http status: 400"));
}

TEST_F(K8sClientTest, BadArgumentsAreRefusedBeforeAnyRequest)
{
    FakeServer fake;
    K8sContext *ctx = localFake(fake);
    ASSERT_NE(ctx, nullptr);
    void *value = nullptr;
    size_t length = 0;
    // The name becomes part of the request path, so it may not hold a slash, a query or a line
    // break that would begin a new header. Capitals, a leading hyphen and an empty part between
    // dots break the rules for DNS names.
    for (const char *name : {"../x", "a/b", "cm?x=1", "UPPER", "-cm", "a..b", "cm\r\nX: y"})
        EXPECT_EQ(ctx->k8sReadConfigMapKey(ctx, pool, 20, name, "k", &value, &length), XU_ARGERROR)
            << name;
    // The group goes into the path as well, so it is held to the same kind of check as the name.
    K8sRequest req{"batch/../x", "v1", "jobs", "j", nullptr};
    EXPECT_EQ(ctx->k8sGet(ctx, pool, &req, nullptr, nullptr, nullptr, nullptr), XU_ARGERROR);
    req = K8sRequest{"batch", "v1", "jobs", "j?watch=1", nullptr};
    EXPECT_EQ(ctx->k8sDelete(ctx, pool, &req, nullptr, nullptr, nullptr, nullptr), XU_ARGERROR);

    /* A namespace that is no DNS label refuses every request. */
    K8sContext *badNs = context("localhost", fake.port(), "ns/../kube-system", true);
    // The context is created all the same: createContext stores the namespace without judging it,
    // and the check comes with each request.
    ASSERT_NE(badNs, nullptr);
    EXPECT_EQ(badNs->k8sReadConfigMapKey(badNs, pool, 20, "cm", "job.yaml", &value, &length),
              XU_ARGERROR);

    JobLaunchParms parms{};
    parms.encoding = 20;
    // None of the launch types used in these tests. The cases after it name a valid type but leave
    // out the text it needs, a definition or a file path.
    parms.JobLaunchType = 3;
    K8sJob *job = nullptr;
    EXPECT_EQ(ctx->k8sLaunchJob(ctx, pool, &parms, nullptr, &job), XU_ARGERROR);
    EXPECT_TRUE(logged("Invalid JobLaunchType"));
    parms.JobLaunchType = JLT_DEF;
    EXPECT_EQ(ctx->k8sLaunchJob(ctx, pool, &parms, nullptr, &job), XU_ARGERROR);
    parms.JobLaunchType = JLT_FILE;
    EXPECT_EQ(ctx->k8sLaunchJob(ctx, pool, &parms, nullptr, &job), XU_ARGERROR);

    /* Placeholder values that would add YAML of their own. */
    parms.JobLaunchType = JLT_DEF;
    parms.definition = kTemplate;
    // Line feed, carriage return, tab, U+0085 and U+2028. All but the tab can count as line breaks
    // in YAML, so "a\nb: c" put in place of {n} could start a line of its own.
    for (const char *v : {"a\nb: c", "a\rb", "tab\there", "nel\xC2\x85x", "ls\xE2\x80\xA8x"}) {
        XUDictionary *d = jobValues(u"j3");
        // Replaces the -5 that jobValues stored under the same key.
        put(d, "n", u8String(v));
        EXPECT_EQ(ctx->k8sLaunchJob(ctx, pool, &parms, d, &job), XU_ARGERROR) << v;
        d->header.release(d);
    }
    // The same rule for the job's name: put into the template unchecked, this value would add a
    // second "kind" line.
    XUDictionary *d = jobValues(u"j\nkind: Pod");
    EXPECT_EQ(ctx->k8sLaunchJob(ctx, pool, &parms, d, &job), XU_ARGERROR);
    d->header.release(d);
    /* A document without a group can only name the core group. */
    const char doc[] = "{\"apiVersion\": \"v1\", \"kind\": \"ConfigMap\", \"metadata\": {\"name\": \"c\"}}";
    // The size leaves out the closing zero of the array. With a single chunk, the document's first
    // and last pointers are the same.
    K8sTextChunk chunk{nullptr, doc, sizeof doc - 1, 0};
    K8sDocument body{&chunk, &chunk, sizeof doc - 1};
    EXPECT_EQ(ctx->k8sCreateFromDocument(ctx, pool, nullptr, &body, nullptr, nullptr, nullptr,
                                         nullptr),
              K8S_BAD_API_VERSION);
    // Good YAML but not JSON. A document must be JSON because the client reads the kind and the
    // group from it to build the path.
    const char notJson[] = "kind: Job\n";
    K8sTextChunk yaml{nullptr, notJson, sizeof notJson - 1, 0};
    K8sDocument yamlBody{&yaml, &yaml, sizeof notJson - 1};
    EXPECT_EQ(ctx->k8sCreateFromDocument(ctx, pool, nullptr, &yamlBody, nullptr, nullptr, nullptr,
                                         nullptr),
              K8S_BAD_DOCUMENT);
    /* A body that announces more than its chunks hold. */
    const char jobDoc[] = "{\"apiVersion\": \"batch/v1\", \"kind\": \"Job\", \"metadata\": {\"name\": \"l1\"}}";
    K8sTextChunk jobChunk{nullptr, jobDoc, sizeof jobDoc - 1, 0};
    // The chunk holds sizeof jobDoc - 1 bytes, so this total is 11 too high. Sent as it is, the
    // server would wait for bytes that never come.
    K8sDocument lying{&jobChunk, &jobChunk, sizeof jobDoc + 10};
    EXPECT_EQ(ctx->k8sCreateFromDocument(ctx, pool, nullptr, &lying, nullptr, nullptr, nullptr,
                                         nullptr),
              XU_ARGERROR);
    // One check for the whole test: no call above, on either context, may have sent a request.
    EXPECT_TRUE(requests(fake).empty()) << "nothing reached the server";
}

TEST_F(K8sClientTest, ContextTakesTheServiceAccountsNamespaceAndTheEnvironmentsPort)
{
    FakeServer fake;
    FakeOptions o;
    o.seed = seed();
    startFake(fake, o);
    setServiceAccountDir(k8stest::serviceAccount("sa-env", "ns", "", false));
    std::string port = std::to_string(fake.port());
    // The variables are set only around the creation. The context must keep its own copies, as the
    // checks after unsetenv show.
    setenv("KUBERNETES_SERVICE_PORT", port.c_str(), 1);
    setenv("KUBERNETES_SERVICE_HOST", "localhost", 1);
    // No host, port 0 and no namespace send createContext through all three fallbacks at once.
    K8sContext *ctx = context(nullptr, 0, nullptr, true);
    // Removed before the ASSERT, so a failed creation can't leave them behind for other tests.
    unsetenv("KUBERNETES_SERVICE_PORT");
    unsetenv("KUBERNETES_SERVICE_HOST");
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->port, fake.port());
    EXPECT_STREQ(ctx->nameSpace->stg, "ns");
    EXPECT_STREQ(ctx->host->stg, "localhost");
    EXPECT_EQ(ctx->encoding, 20u);
    void *value = nullptr;
    size_t length = 0;
    // Encoding 0 is passed with char text, and the read must work as it does with the context's
    // own encoding of 20.
    EXPECT_EQ(ctx->k8sReadConfigMapKey(ctx, pool, 0, "cm", "plain", &value, &length), XU_OK);
    xumRelease(pool, value);

    /* Without the variable the creation fails and leaves nothing. */
    K8sContext *none = nullptr;
    // Port 0 asks for the variable that was just removed. Host and namespace are given, so the
    // port is the only thing that can fail.
    EXPECT_NE(inst->k8sCreateContextUtf8(inst, "localhost", 0, "ns", TRUE, nullptr, nullptr, &none),
              XU_OK);
    EXPECT_EQ(none, nullptr);
    /* An encoding of neither form leaves host and namespace unset. */
    K8sContextParms parms{};
    parms.host = "localhost";
    parms.nameSpace = "ns";
    parms.port = 1;
    // Neither 20 nor 25, so stringFromText makes no string and still returns XU_OK. No request is
    // sent with this context, so the port need not lead anywhere.
    parms.encoding = 7;
    ASSERT_EQ(inst->k8sCreateContext(inst, &parms, &none), XU_OK);
    EXPECT_EQ(none->host, nullptr);
    EXPECT_EQ(none->nameSpace, nullptr);
    EXPECT_EQ(none->encoding, 7u);
    k8sContextDestroy(none);
}

// Takes over the helpers unchanged and gives the TLS cases a suite name of their own.
class K8sTlsTest : public K8sClientTest {};

TEST_F(K8sTlsTest, TlsChecksTheCaAndTheNameAndSendsTheRotatedToken)
{
    FakeServer fake;
    FakeOptions o;
    o.seed = seed();
    o.tls = true;
    o.token = "tok-123";
    startFake(fake, o);
    // The file ends in a space, a carriage return and a newline. The header must be exactly
    // "Bearer tok-123", so the client has to trim them.
    std::string sa = k8stest::serviceAccount("sa-tls", "ns", "tok-123 \r\n", true);
    setServiceAccountDir(sa);
    K8sContext *ctx = context("localhost", fake.port(), "ns", false);
    ASSERT_NE(ctx, nullptr);

    void *value = nullptr;
    size_t length = 0;
    ASSERT_EQ(ctx->k8sReadConfigMapKey(ctx, pool, 20, "cm", "plain", &value, &length), XU_OK);
    EXPECT_STREQ(static_cast<char *>(value), "value");
    xumRelease(pool, value);
    XUDictionary *values = jobValues(u"t1");
    K8sJob *job = nullptr;
    ASSERT_EQ(launch(ctx, values, &job), XU_OK);
    EXPECT_STREQ(job->name, "t1");
    k8sJobDestroy(job);
    values->header.release(values);
    std::vector<Request> reqs = requests(fake);
    // The read, the launch's own read of the config map, the POST, and the DELETE sent by
    // k8sJobDestroy. Each must carry the token.
    ASSERT_EQ(reqs.size(), 4u);
    for (Request &r : reqs)
        EXPECT_EQ(r.headers["authorization"], "Bearer tok-123") << r.method << " " << r.path;
    for (const std::string &t : logTexts())
        EXPECT_EQ(t.find("tok-123"), std::string::npos) << "the token is never logged: " << t;

    /* The token is read for each request: a rotated one is sent at once,
     * a missing one is not sent and the checking server refuses. */
    k8stest::writeFile(sa + "/token", "tok-456\n");
    // The fake still accepts only tok-123, so a 401 shows that the new token was sent without
    // making a new context.
    EXPECT_EQ(ctx->k8sReadConfigMapKey(ctx, pool, 20, "cm", "plain", &value, &length),
              K8S_REQUEST_FAILED);
    EXPECT_TRUE(logged("Kubernetes read key failed with http status: 401"));
    ASSERT_EQ(unlink((sa + "/token").c_str()), 0);
    EXPECT_EQ(ctx->k8sReadConfigMapKey(ctx, pool, 20, "cm", "plain", &value, &length),
              K8S_REQUEST_FAILED);
    // The control character is inside the token, where trimming the end doesn't remove it. Such a
    // token must stop the request before it goes out.
    k8stest::writeFile(sa + "/token", "tok\x01-123\n");
    size_t before = requests(fake).size();
    EXPECT_EQ(ctx->k8sReadConfigMapKey(ctx, pool, 20, "cm", "plain", &value, &length),
              K8S_REQUEST_FAILED);
    reqs = requests(fake);
    // The number of requests must not have grown. Index 4 is then the request with the rotated
    // token and index 5 the one made while the file was missing.
    ASSERT_EQ(reqs.size(), before) << "a token with a control character is never sent";
    EXPECT_EQ(reqs[4].headers["authorization"], "Bearer tok-456");
    EXPECT_EQ(reqs[5].headers.count("authorization"), 0u);
}

TEST_F(K8sTlsTest, CertificatesOfAnotherNameOrAnotherCaFailTheConnect)
{
    FakeServer other;
    FakeOptions o;
    o.seed = seed();
    o.tls = true;
    o.otherName = true;
    startFake(other, o);
    // The account has the test CA's ca.crt, so the certificate's name is the only reason left for
    // the refusal.
    setServiceAccountDir(k8stest::serviceAccount("sa-other", "ns", "tok", true));
    K8sContext *ctx = context("localhost", other.port(), "ns", false);
    ASSERT_NE(ctx, nullptr);
    void *value = nullptr;
    size_t length = 0;
    EXPECT_EQ(ctx->k8sReadConfigMapKey(ctx, pool, 20, "cm", "plain", &value, &length),
              K8S_REQUEST_FAILED);
    // No request was recorded, so the token did not leave the client either.
    EXPECT_TRUE(other.records().empty());

    /* The right name, but no ca.crt: the system store does not know the
     * test CA. */
    FakeServer right;
    // Only the name changes from the first half. With ca.crt left out below, the missing CA is now
    // the single cause of the failure.
    o.otherName = false;
    startFake(right, o);
    setServiceAccountDir(k8stest::serviceAccount("sa-noca", "ns", "tok", false));
    K8sContext *noCa = context("localhost", right.port(), "ns", false);
    ASSERT_NE(noCa, nullptr);
    EXPECT_EQ(noCa->k8sReadConfigMapKey(noCa, pool, 20, "cm", "plain", &value, &length),
              K8S_REQUEST_FAILED);
    EXPECT_TRUE(right.records().empty());
}

} // namespace
