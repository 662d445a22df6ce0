/*
 * host_httpc.c - a host that loads the HTTP client extension "xuhttpc",
 * sends one GET and one POST to a server and prints what came back.
 *
 *   host_httpc [--timeout MS] BASE_URL [GET_PATH [POST_PATH]]
 *
 * The paths default to "/get" and "/post"; the POST sends a small JSON
 * document. Each request has MS milliseconds in all (10000 by default).
 * Exit status: 0 when both requests were answered with a status below 400,
 * 1 otherwise (the reason on standard error), 2 for a wrong command line.
 */
#define EXAMPLE_NAME "host_httpc"
#include "example.h"
#include "xuhttpc.h"

/* What the server may send back: a body past this ends the request. */
#define BODY_CAP (1u << 20)

typedef struct Body {
    char *bytes; /* NUL-terminated once anything arrived */
    size_t length;
} Body;

/* Body bytes as they arrive; (NULL, 0) marks the end. A status other than
 * XU_OK ends the request with that status. */
static XUStatus onData(void *userData, const void *bytes, size_t length)
{
    Body *body = (Body *)userData;
    if (bytes == NULL)
        return XU_OK;
    if (length > BODY_CAP - body->length)
        return XU_OUTFULL;
    char *grown = (char *)realloc(body->bytes, body->length + length + 1);
    if (grown == NULL)
        return XU_NOMEM;
    memcpy(grown + body->length, bytes, length);
    body->bytes = grown;
    body->length += length;
    grown[body->length] = 0;
    return XU_OK;
}

/* A reason a person can act on, for the failures a host meets most. */
static const char *reason(XUStatus st)
{
    switch (st) {
    case HTTPC_TIMEOUT: return "no answer in time";
    case HTTPC_CONNECT_FAILED: return "could not connect";
    case HTTPC_BAD_URL: return "not a URL";
    case HTTPC_TLS_SETUP_FAILED:
    case HTTPC_TLS_CONTINUE_FAILED: return "TLS failed (is the server's CA trusted?)";
    case XU_OUTFULL: return "the body is larger than this host takes";
    default: return "the request failed";
    }
}

/* One request: method "GET", or "POST" with a JSON body. Prints the status
 * line and the body; returns the exit status. */
static int exchange(HttpClient *client, const char *method, const char *url, const char *json,
                    uint32_t timeoutMs)
{
    const HttpClientOps *ops = httpcOps(client);
    XUChar *wideUrl = exampleWide(url, NULL);
    if (wideUrl == NULL)
        return exampleFail("the URL is not UTF-8 text", NULL, XU_ARGERROR);

    Body body = {NULL, 0};
    ops->httpcSetOptArgs(client, HTTPOPT_URL, wideUrl);
    ops->httpcSetOptArgs(client, HTTPOPT_TIMEOUT_MS, timeoutMs);
    ops->httpcSetOptArgs(client, HTTPOPT_DATA_FUNC, onData);
    ops->httpcSetOptArgs(client, HTTPOPT_DATA_USERDATA, &body);
    if (json != NULL) {
        ops->httpcSetOptArgs(client, HTTPOPT_METHOD_STRING, u"POST");
        ops->httpcSetOptArgs(client, HTTPOPT_CUSTOM_HEADERS, u"Content-Type: application/json");
        ops->httpcSetOptArgs(client, HTTPOPT_DATA_SIZE, (int32_t)strlen(json));
        ops->httpcSetOptArgs(client, HTTPOPT_UPLOAD_DATA, json);
    }
    XUStatus st = httpcClientExecute(client);
    free(wideUrl);

    int rc = 0;
    if (st != XU_OK) {
        fprintf(stderr, EXAMPLE_NAME ": %s %s: %s (status 0x%08x)\n", method, url, reason(st),
                (unsigned)st);
        rc = 1;
    } else {
        int32_t status = 0;
        ops->httpcGetInfoArgs(client, HTTPINFO_STATUS_CODE, &status);
        printf("%s %s: %d\n", method, url, (int)status);
        if (body.length > 0)
            printf("%s%s", body.bytes, body.bytes[body.length - 1] == '\n' ? "" : "\n");
        if (status >= 400) {
            fprintf(stderr, EXAMPLE_NAME ": %s %s was answered with %d\n", method, url,
                    (int)status);
            rc = 1;
        }
    }
    free(body.bytes);
    return rc;
}

int main(int argc, char **argv)
{
    uint32_t timeoutMs = 10000;
    int arg = 1;
    if (argc > 2 && strcmp(argv[1], "--timeout") == 0) {
        timeoutMs = (uint32_t)strtoul(argv[2], NULL, 10);
        arg = 3;
    }
    if (argc - arg < 1 || argc - arg > 3 || timeoutMs == 0) {
        fprintf(stderr, "usage: " EXAMPLE_NAME " [--timeout MS] BASE_URL [GET_PATH [POST_PATH]]\n");
        return 2;
    }
    const char *base = argv[arg];
    const char *paths[2] = {argc - arg > 1 ? argv[arg + 1] : "/get",
                            argc - arg > 2 ? argv[arg + 2] : "/post"};
    char *urls[2] = {NULL, NULL};
    for (int i = 0; i < 2; ++i) {
        urls[i] = (char *)malloc(strlen(base) + strlen(paths[i]) + 1);
        if (urls[i] != NULL)
            strcat(strcpy(urls[i], base), paths[i]);
    }

    /* The kernel, the extension, and a client: the client is the context
     * every request runs in (its options, connection cache and cookies). */
    int rc = 1;
    XUHndlp h = exampleKernel();
    HttpcInstance *http = h != NULL ? (HttpcInstance *)exampleLoad(h, "xuhttpc") : NULL;
    HttpClient *client = http != NULL ? http->httpcCreateClient(http, NULL) : NULL;
    if (http != NULL && client == NULL)
        exampleFail("no HTTP client could be made", NULL, XU_NOMEM);
    if (client != NULL && urls[0] != NULL && urls[1] != NULL) {
        rc = exchange(client, "GET", urls[0], NULL, timeoutMs);
        if (rc == 0)
            rc = exchange(client, "POST", urls[1], "{\"greeting\": \"hello from xu\"}",
                          timeoutMs);
    }

    /* Everything the instance handed out goes before the instance, and the
     * instance before the kernel. */
    if (client != NULL)
        httpcClientDestroy(client);
    if (http != NULL)
        xuObjectDestroy(http);
    if (h != NULL)
        xuKernelDestroy(h);
    free(urls[0]);
    free(urls[1]);
    return rc;
}
