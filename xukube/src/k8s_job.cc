/*
 * k8s_job.cc - batch jobs: launch from a YAML template, status reads,
 * refresh, name, delete and destroy.
 *
 * A job object keeps the server's last view of the job (its parser and
 * root) and is deleted on the server at most once: by an explicit delete or
 * by its destroy, whichever comes first.
 */
#include <cstring>

#include "gvformat.h"
#include "gvmisc.h"
#include "gvtext.h"
#include "gvutf.h"
#include "k8s_impl.h"

namespace k8s {

namespace {

// Turns a job template into a batch job on the server and wraps the reply in a K8sJob whose
// function pointers refresh, name, delete and destroy it. launchJob takes the template from
// memory, a config map or a file, fills its placeholders, posts it as YAML and lets jobParseStatus
// read the reply, which jobRefresh does again with each newer one. The job owns its parser, and
// its root is valid only as long as that parser. Name and times live in the job's pool, so the
// pool and the context must outlive the job.
XUStatus jobRefresh(K8sJob *job);
XUStatus jobGetName(K8sJob *job, XUPoolh pool, int encoding, void **name);
XUStatus jobDelete(K8sJob *job, const K8sDeleteParms *parms);
XUStatus jobDestroy(void *self);

// With a NULL name the path ends at the resource, which is what the POST of a new job needs. The
// name is borrowed and must live until the request is done. The YAML content type fits both the
// template and the delete options.
K8sRequest jobRequest(const char *name)
{
    K8sRequest req{};
    req.group = "batch";
    req.version = "v1";
    req.resource = "jobs";
    req.name = name;
    req.contentType = "application/yaml";
    return req;
}

/* Reads one time of the status; an absent one leaves the field NULL. */
XUStatus readTime(K8sJob *job, const XUChar *path, void **field, const XUChar *failure)
{
    // jsonText frees the field's old text before it reads, so after a refresh a time that the
    // server no longer reports is NULL, not stale.
    XUStatus st = jsonText(job->context, job->pool, job->logger, static_cast<int>(job->encoding),
                           job->parser, job->root, path, field);
    if (st == XU_NOTFOUND)
        return XU_OK;
    if (st != XU_OK)
        K8S_LOG(job->logger, kLevel, failure);
    return st;
}

// Gets the job anew through the context's function pointer and swaps the reply in only when it has
// a root. A failed get leaves the old parser, root, times and counts as they were.
XUStatus jobRefresh(K8sJob *job)
{
    if (job == nullptr || job->objectType != K8S_JOB_OBJECT_TYPE)
        return XU_ARGERROR;
    K8sContext *ctx = job->context;
    K8sRequest req = jobRequest(job->name);
    K8sHttpStatus status{};
    XUJsonDocParser *parser = nullptr;
    XUJsonValue *root = nullptr;
    XUStatus st = ctx->k8sGet(ctx, job->pool, &req, defaultJournal(ctx), &status, &parser, &root);
    if (st != XU_OK || root == nullptr) {
        // A refused request can still hand out a parser, holding the server's error body, and this
        // call owns it.
        if (parser != nullptr)
            jsonDocParserDestroy(parser);
        XU_LOG_MSG(job->logger, XU_LOG_ERROR, static_cast<XUStatus>(status.resultCode));
        K8S_LOG(job->logger, kLevel, u"Failed to get job status");
        return st != XU_OK ? st : K8S_REQUEST_FAILED;
    }
    // The old root points into the old parser, so both are replaced together before anything reads
    // the job again.
    if (job->parser != nullptr)
        jsonDocParserDestroy(job->parser);
    job->parser = parser;
    job->root = root;
    st = jobParseStatus(job);
    if (st != XU_OK)
        K8S_LOG(job->logger, kLevel, u"Failed to parse job");
    return st;
}

// Gives the caller a copy in its own pool; an unknown encoding falls back to the job's. A job
// without a name yields an empty text, not an error.
XUStatus jobGetName(K8sJob *job, XUPoolh pool, int encoding, void **name)
{
    if (job == nullptr || name == nullptr)
        return XU_ARGERROR;
    if (pool == nullptr) {
        K8S_LOG(job->logger, kLevel, u"A pool is required");
        return XU_ARGERROR;
    }
    if (encoding != static_cast<int>(kUtf8) && encoding != static_cast<int>(kUtf16))
        encoding = static_cast<int>(job->encoding);
    const char *text = job->name != nullptr ? job->name : "";
    if (encoding == static_cast<int>(kUtf16)) {
        XUChar *wide = nullptr;
        size_t units = 0;
        XUStatus st = xuNarrowToT(pool, &wide, &units, text, std::strlen(text));
        // Success without a text is answered with a pooled empty string, so *name is not NULL when
        // the call succeeds.
        if (st == XU_OK && wide == nullptr)
            st = gvPoolStrTDup(pool, &wide, &units, u"", 0);
        if (st != XU_OK || wide == nullptr) {
            K8S_LOG(job->logger, kLevel, u"Failed to transcode name");
            return st != XU_OK ? st : XU_NOMEM;
        }
        *name = wide;
        return XU_OK;
    }
    if (encoding == static_cast<int>(kUtf8)) {
        char *copy = nullptr;
        size_t bytes = 0;
        XUStatus st = gvPoolStrDup(pool, &copy, &bytes, text, std::strlen(text));
        if (st != XU_OK || copy == nullptr) {
            K8S_LOG(job->logger, kLevel, u"Failed to duplicate name");
            return st != XU_OK ? st : XU_NOMEM;
        }
        *name = copy;
        return XU_OK;
    }
    K8S_LOG(job->logger, kLevel, u"Invalid encoding");
    return XU_ARGERROR;
}

// Builds the delete options as YAML lines in the job's pool and sends them with the DELETE;
// without parms the body is empty and the server's defaults apply. The deleted flag is taken
// before any of this, so a failure to format also uses up the one try.
XUStatus jobDelete(K8sJob *job, const K8sDeleteParms *parms)
{
    if (job == nullptr)
        return XU_ARGERROR;
    /* A job is deleted at most once; a failed delete is not tried again. */
    if (gvAtomicCmpSwap(&job->deleted, 0, 1) == 0)
        return XU_OK;
    char *body = nullptr;
    size_t bodyLength = 0;
    if (parms != nullptr) {
        static const char *const kPolicies[] = {nullptr, "Orphan", "Background", "Foreground"};
        // Policies 1 to 3 index the table: 2 gives "propagationPolicy: Background". Any other
        // number leaves the line out.
        if (parms->propagationPolicy >= 1 && parms->propagationPolicy <= 3) {
            char *line = nullptr;
            size_t n = 0;
            XUStatus st = gvPoolFormat(job->pool, "propagationPolicy: %s\n", &line, &n,
                                       kPolicies[parms->propagationPolicy]);
            if (st != XU_OK) {
                K8S_LOG(job->logger, kLevel, u"Failed to format propagationPolicy");
                return st;
            }
            // The append starts the body from NULL or extends it and keeps bodyLength in step; the
            // formatted line is only a temporary.
            char *joined = gvPoolStrCat(job->pool, &body, &bodyLength, line, n);
            xumRelease(job->pool, line);
            if (joined == nullptr)
                return XU_NOMEM;
        }
        char *line = nullptr;
        size_t n = 0;
        // The grace period is sent whenever there are parms, 0 included, so the server gets an
        // explicit value instead of choosing its default.
        XUStatus st = gvPoolFormat(job->pool, "gracePeriodSeconds: %u\n", &line, &n,
                                   parms->gracePeriodSeconds);
        if (st != XU_OK) {
            if (body != nullptr)
                xumRelease(job->pool, body);
            K8S_LOG(job->logger, kLevel, u"Failed to format gracePeriodSeconds");
            return st;
        }
        char *joined = gvPoolStrCat(job->pool, &body, &bodyLength, line, n);
        xumRelease(job->pool, line);
        if (joined == nullptr) {
            if (body != nullptr)
                xumRelease(job->pool, body);
            return XU_NOMEM;
        }
    }
    K8sRequest req = jobRequest(job->name);
    K8sTextChunk chunk{nullptr, body, bodyLength, 0};
    // Without parms the chunk has no bytes and both lengths are 0, which passes restRequest's
    // comparison of announced and real length.
    K8sDocument doc{&chunk, &chunk, bodyLength};
    K8sHttpStatus status{};
    XUStatus st = restRequest(job->context, K8S_METHOD_DELETE, job->pool, &req, &doc,
                              defaultJournal(job->context), &status, nullptr, nullptr);
    if (st != XU_OK)
        XU_LOG_MSG(job->logger, XU_LOG_ERROR, static_cast<XUStatus>(status.resultCode));
    if (body != nullptr)
        xumRelease(job->pool, body);
    return st;
}

// The delete comes first because it still needs the name, the logger and the pool. Its result is
// ignored: the memory is freed either way.
XUStatus jobDestroy(void *self)
{
    auto *job = static_cast<K8sJob *>(self);
    if (job == nullptr)
        return XU_OK;
    if (job->deleted == 0) {
        K8sDeleteParms parms{0, K8S_PROPAGATION_FOREGROUND};
        job->k8sJobDelete(job, &parms);
    }
    job->deleted = 0;
    job->objectType = 0;
    if (job->parser != nullptr)
        jsonDocParserDestroy(job->parser);
    // The job itself lies in this pool, so the handle is copied out for the last release.
    XUPoolh pool = job->pool;
    if (job->name != nullptr)
        xumRelease(pool, job->name);
    if (job->startTime != nullptr)
        xumRelease(pool, job->startTime);
    if (job->completionTime != nullptr)
        xumRelease(pool, job->completionTime);
    xumRelease(pool, job);
    return XU_OK;
}

} // namespace

// Copies the fields of the current reply into the job; launch and refresh both end here. On
// failure the fields read so far stay set.
XUStatus jobParseStatus(K8sJob *job)
{
    XUStatus st = XU_OK;
    // A job's name does not change, so it is read once and kept in UTF-8, the form that the
    // request path needs.
    if (job->name == nullptr) {
        void *name = nullptr;
        st = jsonText(job->context, job->pool, job->logger, static_cast<int>(kUtf8), job->parser,
                      job->root, u"$.metadata.name", &name);
        if (st != XU_OK) {
            K8S_LOG(job->logger, kLevel, u"Failed to get job name");
            return st;
        }
        job->name = static_cast<char *>(name);
    }
    st = readTime(job, u"$.status.startTime", &job->startTime, u"Failed to get job start time");
    if (st != XU_OK)
        return st;
    st = readTime(job, u"$.status.completionTime", &job->completionTime,
                  u"Failed to get job completion time");
    if (st != XU_OK)
        return st;
    // A job that has just been created may have no such counts in its document, so their statuses
    // are not looked at; jsonInt starts from 0 for a missing one.
    jsonInt(job->context, job->parser, job->root, u"$.status.active", &job->active);
    jsonInt(job->context, job->parser, job->root, u"$.status.succeeded", &job->succeeded);
    jsonInt(job->context, job->parser, job->root, u"$.status.failed", &job->failed);
    return XU_OK;
}

// Once the job object exists, *job is set even if reading its status then fails, so the caller has
// to look at *job on failure too. Passing NULL for job launches without keeping an object.
XUStatus launchJob(K8sContext *ctx, XUPoolh pool, const JobLaunchParms *parms,
                   XUDictionary *replacements, K8sJob **job)
{
    if (ctx == nullptr || pool == nullptr || parms == nullptr)
        return XU_ARGERROR;
    Loggerp logger = loggerOf(ctx);
    int encoding = static_cast<int>(parms->encoding);
    if (encoding != static_cast<int>(kUtf8) && encoding != static_cast<int>(kUtf16))
        encoding = static_cast<int>(ctx->encoding);
    bool wide = encoding == static_cast<int>(kUtf16);

    const void *text = nullptr;
    size_t length = 0;
    // Set only for a text loaded here, which is freed after the replacement; a definition passed
    // in stays the caller's.
    void *read = nullptr;
    switch (parms->JobLaunchType) {
    case JLT_DEF:
        if (parms->definition == nullptr) {
            K8S_LOG(logger, kLevel, u"JobLaunchParms must have definition for JLT_DEF type.");
            return XU_ARGERROR;
        }
        // A definitionLength of 0 makes replacePlaceholders measure the text, which must then be
        // NUL-terminated.
        text = parms->definition;
        length = parms->definitionLength;
        break;
    case JLT_CFGMAP: {
        if (parms->configMapName == nullptr || parms->configMapKey == nullptr) {
            K8S_LOG(logger, kLevel, u"JobLaunchParms must have name and key for JLT_CFGMAP type");
            return XU_ARGERROR;
        }
        XUStatus st = readConfigMapKey(ctx, pool, encoding, parms->configMapName,
                                       parms->configMapKey, &read, &length);
        if (st != XU_OK) {
            K8S_LOG(logger, kLevel, u"Failed to read job definition from configmap");
            return st;
        }
        text = read;
        break;
    }
    case JLT_FILE: {
        if (parms->filePath == nullptr) {
            K8S_LOG(logger, kLevel, u"JobLaunchParms must have filepath for JLT_FILE type");
            return XU_ARGERROR;
        }
        XUStatus st = readFile(ctx, pool, encoding, parms->filePath, parms->filePathLength, &read,
                               &length);
        if (st == IOE_EOF)
            st = XU_OK; /* the end of the file ends a complete read */
        if (st != XU_OK) {
            K8S_LOG(logger, kLevel, u"Failed to read file");
            return st;
        }
        // readFile counts bytes but replacePlaceholders counts units: a UTF-16 text of 1200 bytes
        // has 600 units.
        if (wide)
            length /= 2;
        text = read;
        break;
    }
    default:
        K8S_LOG(logger, kLevel, u"Invalid JobLaunchType");
        return XU_ARGERROR;
    }
    XUU8String *replaced = nullptr;
    XUStatus st = replacePlaceholders(ctx, pool, encoding, text, length, replacements, &replaced);
    if (read != nullptr)
        xumRelease(pool, read);
    if (st != XU_OK) {
        K8S_LOG(logger, kLevel, u"Failed to process replacements");
        return st;
    }

    K8sRequest req = jobRequest(nullptr);
    // The chunk borrows the text of replaced, which is why that string is released only after the
    // request has returned.
    K8sTextChunk chunk{nullptr, replaced->stg, static_cast<uint64_t>(replaced->len), 0};
    K8sDocument doc{&chunk, &chunk, static_cast<uint64_t>(replaced->len)};
    K8sHttpStatus status{};
    XUJsonDocParser *parser = nullptr;
    XUJsonValue *root = nullptr;
    st = restRequest(ctx, K8S_METHOD_POST, pool, &req, &doc, defaultJournal(ctx), &status, &parser,
                     &root);
    replaced->hdr.release(replaced);
    if (st != XU_OK) {
        XU_LOG_MSG(logger, XU_LOG_ERROR, static_cast<XUStatus>(status.resultCode));
        K8S_LOG(logger, kLevel, u"Kubernetes job create failed with http status: %d",
                static_cast<int>(status.httpStatus));
        if (parser != nullptr)
            jsonDocParserDestroy(parser);
        return st;
    }
    if (job == nullptr) {
        if (parser != nullptr)
            jsonDocParserDestroy(parser);
        return XU_OK;
    }
    auto *made = static_cast<K8sJob *>(xumAlloc(pool, sizeof(K8sJob), XU_MEM_ZERO));
    if (made == nullptr) {
        K8S_LOG(logger, kLevel, u"Failed to allocate Job structure");
        if (parser != nullptr)
            jsonDocParserDestroy(parser);
        *job = nullptr;
        return XU_NOMEM;
    }
    made->generic.destroy = jobDestroy;
    made->k8sJobRefresh = jobRefresh;
    made->k8sJobGetName = jobGetName;
    made->k8sJobDelete = jobDelete;
    made->context = ctx;
    made->logger = logger;
    made->pool = pool;
    // The resolved encoding is kept, not the one asked for: it becomes the form of the times and
    // the fallback of jobGetName.
    made->encoding = static_cast<uint32_t>(encoding);
    made->objectType = K8S_JOB_OBJECT_TYPE;
    // From here the job owns the parser, and its destroy frees it.
    made->parser = parser;
    made->root = root;
    *job = made;
    if (root == nullptr) {
        K8S_LOG(logger, kLevel, u"Failed to create job structure");
        return K8S_BAD_DOCUMENT;
    }
    st = jobParseStatus(made);
    if (st != XU_OK)
        K8S_LOG(logger, kLevel, u"Failed to create job structure");
    return st;
}

} // namespace k8s
