/*
 * fuzz_k8sjson - arbitrary bytes as a JSON document of the xuejson document
 * form, read by "$." paths and by the Kubernetes client's job status read.
 *
 * The first byte picks the encoding of the status read (20 or 25) and
 * whether comments are allowed; the bytes up to the first newline are a
 * path, the rest the document. A parse either fails or gives a root; every
 * read answers a status, and a text read is NUL-terminated at its length.
 * The status read either fails or fills the job: a name, and times that are
 * NULL or texts. Everything it made goes back to the pool.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include "document.h"
#include "k8s_impl.h"
#include "fuzz_k8s.h"

namespace {

using fuzzk8s::check;

struct World {
    XUHndlp kernel = nullptr;
    XUJsonExt json{};
    K8sInstance inst{};
    K8sContext ctx{};

    World()
    {
        kernel = fuzzk8s::quietKernel();
        xjson::fillDocumentSlots(&json);
        inst.exth.hndl = kernel;
        inst.xuejson = &json;
        inst.defaultJnl = kernel->defaultJnl;
        inst.nls = kernel->nls;
        ctx.instance = &inst;
    }
};

World &world()
{
    static World w;
    return w;
}

void checkText(XUJsonDocParser *parser, XUJsonValue *root, const std::u16string &path)
{
    World &w = world();
    const XUChar *text = nullptr;
    size_t units = 0;
    XUStatus st = w.json.jsonDocGetText(parser, root, path.c_str(), &text, &units);
    if (st == XU_OK)
        check(text != nullptr && text[units] == 0);
    else
        check(st == XU_NOTFOUND || st == JSON_ERR_TYPE || st == XU_ARGERROR || st == XU_NOMEM);
    int64_t value = 0;
    st = w.json.jsonDocGetInteger(parser, root, path.c_str(), &value);
    check(st == XU_OK || st == XU_NOTFOUND || st == JSON_ERR_TYPE || st == XU_ARGERROR);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    World &w = world();
    uint8_t mode = data[0];
    ++data;
    --size;
    const uint8_t *nl = static_cast<const uint8_t *>(std::memchr(data, '\n', size));
    size_t pathBytes = nl != nullptr ? static_cast<size_t>(nl - data) : 0;
    std::u16string path;
    for (size_t i = 0; i < pathBytes; ++i)
        path += static_cast<char16_t>(data[i]); /* Latin-1 to XUChar */
    const uint8_t *doc = nl != nullptr ? nl + 1 : data;
    size_t docBytes = size - (doc - data);

    XUJsonDocParser *parser =
        w.json.jsonDocParserCreate(&w.json, 20, (mode & 2) ? JSON_OPT_COMMENTS : 0, nullptr);
    check(parser != nullptr);
    /* Fed in two pieces: the split must not matter. */
    size_t half = docBytes / 2;
    XUJsonValue *root = nullptr;
    check(w.json.jsonDocFeed(parser, doc, half, FALSE, &root) == XU_OK && root == nullptr);
    XUStatus st = w.json.jsonDocFeed(parser, doc + half, docBytes - half, TRUE, &root);
    if (st != XU_OK) {
        check(root == nullptr);
        jsonDocParserDestroy(parser);
        return 0;
    }
    check(root != nullptr);
    checkText(parser, root, path);
    checkText(parser, root, u"$");

    XUPoolCreateParms parms{};
    XUPoolh pool = xuPoolCreate(w.kernel, &parms, nullptr, "fuzz k8s pool");
    check(pool != nullptr);
    K8sJob job{};
    job.context = &w.ctx;
    job.pool = pool;
    job.encoding = (mode & 1) ? 25 : 20;
    job.parser = parser;
    job.root = root;
    st = k8s::jobParseStatus(&job);
    if (st == XU_OK)
        check(job.name != nullptr);
    for (void *t : {static_cast<void *>(job.name), job.startTime, job.completionTime})
        if (t != nullptr)
            xumRelease(pool, t);
    fuzzk8s::destroyEmptyPool(pool);
    jsonDocParserDestroy(parser);
    return 0;
}
