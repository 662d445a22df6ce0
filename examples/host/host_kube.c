/*
 * host_kube.c - a host that loads the Kubernetes job client extension
 * "xuek8s", creates a job from a YAML template file, reads its state, and
 * deletes it when it is done with it.
 *
 *   host_kube [--local] [--wait SECONDS] HOST PORT NAMESPACE TEMPLATE [NAME=VALUE]...
 *
 * Each NAME=VALUE replaces the placeholder {NAME} of the template. With
 * --local the API server is spoken to in plain HTTP on the loopback host
 * and no credentials are sent; otherwise over TLS with the service
 * account's CA and token (the folder the setting k8s.serviceAccountDir
 * names, else the standard mount). --wait polls the job once a second
 * until it succeeds or fails, for at most SECONDS. Exit status: 0 when the
 * job was created (and, with --wait, succeeded), 1 otherwise (the reason
 * on standard error), 2 for a wrong command line.
 */
#define EXAMPLE_NAME "host_kube"
#include <unistd.h>

#include "example.h"
#include "xudictionary.h"
#include "xuek8s.h"
#include "xuioe.h"

static const char *reason(XUStatus st)
{
    switch (st) {
    case K8S_REQUEST_FAILED: return "the API server refused the request or could not be reached";
    case K8S_BAD_DOCUMENT: return "the template is no YAML document";
    case K8S_NO_NAME: return "the job has no metadata.name";
    case XU_ARGERROR: return "a name, namespace or value the client does not send";
    case IOE_NOTFOUND: return "the template file does not exist";
    default: return "the request failed";
    }
}

/* The NAME=VALUE arguments as a dictionary of UTF-8 texts. */
static XUStatus putValues(XUDictionary *values, int count, char **args)
{
    for (int i = 0; i < count; ++i) {
        const char *eq = strchr(args[i], '=');
        if (eq == NULL || eq == args[i])
            return XU_ARGERROR;
        XUStatus st = values->dictPutText(values, args[i], (size_t)(eq - args[i]), eq + 1,
                                          strlen(eq + 1));
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

static void printState(const K8sJob *job)
{
    printf("job %s: active %lld, succeeded %lld, failed %lld\n", job->name,
           (long long)job->active, (long long)job->succeeded, (long long)job->failed);
}

/* Polls the job until it is over or waitSeconds pass; 0 when it succeeded. */
static int waitForJob(K8sJob *job, long waitSeconds)
{
    for (long waited = 0;; ++waited) {
        XUStatus st = job->k8sJobRefresh(job);
        if (st != XU_OK)
            return exampleFail("read the job's state", reason(st), st);
        if (job->succeeded > 0 || job->failed > 0 || waited >= waitSeconds)
            break;
        sleep(1);
    }
    printState(job);
    if (job->failed > 0)
        return exampleFail("the job failed", NULL, XU_FAILED);
    if (waitSeconds > 0 && job->succeeded == 0) {
        fprintf(stderr, EXAMPLE_NAME ": job %s is not done after %ld s\n", job->name, waitSeconds);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    XUBoolean local = FALSE;
    long waitSeconds = 0;
    int arg = 1;
    for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
        if (strcmp(argv[arg], "--local") == 0)
            local = TRUE;
        else if (strcmp(argv[arg], "--wait") == 0 && arg + 1 < argc)
            waitSeconds = strtol(argv[++arg], NULL, 10);
        else
            break;
    }
    if (argc - arg < 4 || waitSeconds < 0) {
        fprintf(stderr, "usage: " EXAMPLE_NAME " [--local] [--wait SECONDS] HOST PORT NAMESPACE "
                        "TEMPLATE [NAME=VALUE]...\n");
        return 2;
    }
    const char *host = argv[arg], *nameSpace = argv[arg + 2], *templateFile = argv[arg + 3];
    int32_t port = (int32_t)strtol(argv[arg + 1], NULL, 10);

    int rc = 1;
    XUHndlp h = exampleKernel();
    K8sInstance *kube = h != NULL ? (K8sInstance *)exampleLoad(h, "xuek8s") : NULL;
    XUDictionaryExt *dicts =
        kube != NULL ? (XUDictionaryExt *)exampleLoad(h, "xudictionary") : NULL;
    XUPoolCreateParms poolParms = {0};
    XUPoolh pool = dicts != NULL ? xuPoolCreate(h, &poolParms, NULL, EXAMPLE_NAME) : NULL;

    /* The context: one API server and one namespace; texts in UTF-8. */
    K8sContext *ctx = NULL;
    XUDictionary *values = NULL;
    K8sJob *job = NULL;
    if (pool != NULL) {
        XUStatus st = kube->k8sCreateContextUtf8(kube, host, port, nameSpace, local, NULL,
                                                 EXAMPLE_NAME, &ctx);
        if (st != XU_OK)
            exampleFail("make a context", reason(st), st);
    }
    if (ctx != NULL) {
        XUStatus st = dicts->xudCreate(dicts, pool, XU_DICT_DEFAULT, &values);
        if (st == XU_OK)
            st = putValues(values, argc - arg - 4, argv + arg + 4);
        if (st != XU_OK)
            exampleFail("take the NAME=VALUE arguments", reason(st), st);
        else
            rc = 0;
    }
    if (rc == 0) {
        JobLaunchParms launch = {0};
        launch.encoding = NLSCEI_UTF8;
        launch.JobLaunchType = JLT_FILE;
        launch.filePath = templateFile; /* length 0: NUL-terminated */
        XUStatus st = ctx->k8sLaunchJob(ctx, pool, &launch, values, &job);
        if (st != XU_OK) {
            rc = exampleFail("create the job", reason(st), st);
        } else {
            printf("created job %s in namespace %s\n", job->name, nameSpace);
            rc = waitForJob(job, waitSeconds);
        }
    }

    /* Destroying the job object deletes the job on the server (once, in
     * the foreground): a host that wants it kept must keep the object. */
    if (job != NULL) {
        printf("deleting job %s\n", job->name);
        k8sJobDestroy(job);
    }
    if (values != NULL)
        values->header.release(values);
    if (ctx != NULL)
        k8sContextDestroy(ctx);
    if (pool != NULL)
        xumPoolDestroy(pool);
    if (dicts != NULL)
        xuObjectDestroy(dicts);
    if (kube != NULL)
        xuObjectDestroy(kube);
    if (h != NULL)
        xuKernelDestroy(h);
    return rc;
}
