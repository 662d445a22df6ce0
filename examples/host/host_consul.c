/*
 * host_consul.c - a host that loads the Consul client extension
 * "xuconsul", registers a service with an agent, reads one key of the
 * agent's key-value store and deregisters the service again.
 *
 *   host_consul AGENT_URL SERVICE_ID ADDRESS PORT KEY
 *
 * The access token comes from the environment variable CONSUL_TOKEN, or
 * from the file the setting QEL_CONSUL_TOKEN_PATH names; without either no
 * token is sent. Exit status: 0 when every step succeeded, 1 otherwise (the
 * reason on standard error), 2 for a wrong command line.
 */
#define EXAMPLE_NAME "host_consul"
#include "example.h"
#include "xuconsul.h"

static const char *reason(XUStatus st)
{
    switch (st) {
    case CONSUL_FORBIDDEN: return "the agent refused the token";
    case CONSUL_KEY_NOT_FOUND: return "no such key";
    case CONSUL_NOT_FOUND: return "no such service";
    case CONSUL_HTTP_FAILED: return "the agent answered with an error";
    case XU_ARGERROR: return "a name, id or key the client does not send";
    default: return "the agent could not be reached or failed";
    }
}

/* Registration, the key read, then the deregistration, which runs even
 * when the read failed. */
static int run(ConsulContext *ctx, XUPoolh pool, char **argv)
{
    XUChar *id = exampleWide(argv[2], NULL);
    XUChar *address = exampleWide(argv[3], NULL);
    XUChar *key = exampleWide(argv[5], NULL);
    long port = strtol(argv[4], NULL, 10);
    int rc = 1;
    if (id == NULL || address == NULL || key == NULL || port < 1 || port > 65535) {
        fprintf(stderr, EXAMPLE_NAME ": the id, address and key must be UTF-8 text and the port "
                        "a number from 1 to 65535\n");
        goto done;
    }

    ConsulServiceParms service = {0};
    service.id = id;          /* lengths of 0: the texts are NUL-terminated */
    service.address = address;
    service.port = (uint16_t)port;
    XUStatus st = ctx->consulRegisterService(ctx, &service);
    if (st != XU_OK) {
        rc = exampleFail("register the service", reason(st), st);
        goto done;
    }
    printf("registered service %s at %s:%ld\n", argv[2], argv[3], port);

    /* The value comes from our pool and is ours to free. */
    XUChar *value = NULL;
    uint64_t length = 0;
    st = ctx->consulGetKeyValue(ctx, key, 0, pool, 0, &value, &length, NULL);
    if (st == XU_OK) {
        printf("%s = ", argv[5]);
        examplePrintWide(stdout, value, (size_t)length);
        printf("\n");
        xumRelease(pool, value); /* an empty value is a block too */
        rc = 0;
    } else {
        rc = exampleFail("read the key", reason(st), st);
    }

    st = ctx->consulDeregisterService(ctx, id, 0);
    if (st == XU_OK)
        printf("deregistered service %s\n", argv[2]);
    else
        rc = exampleFail("deregister the service", reason(st), st);
done:
    free(id);
    free(address);
    free(key);
    return rc;
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: " EXAMPLE_NAME " AGENT_URL SERVICE_ID ADDRESS PORT KEY\n");
        return 2;
    }
    XUChar *url = exampleWide(argv[1], NULL);
    if (url == NULL)
        return exampleFail("the agent URL is not UTF-8 text", NULL, XU_ARGERROR);

    int rc = 1;
    XUHndlp h = exampleKernel();
    ConsulInstance *consul = h != NULL ? (ConsulInstance *)exampleLoad(h, "xuconsul") : NULL;
    XUPoolCreateParms poolParms = {0};
    XUPoolh pool = consul != NULL ? xuPoolCreate(h, &poolParms, NULL, EXAMPLE_NAME) : NULL;

    /* The context: one agent and one token for every call made through it. */
    ConsulContext *ctx = NULL;
    if (pool != NULL) {
        ConsulContextParms parms = {0};
        parms.url = url;
        parms.useEnvToken = TRUE; /* CONSUL_TOKEN may give the token */
        XUStatus st = consul->consulCreateContext(consul, &parms, &ctx);
        if (st != XU_OK)
            exampleFail("make a context", reason(st), st);
    }
    if (ctx != NULL) {
        printf("agent %s, %s\n", argv[1], ctx->consulHasToken(ctx) ? "with a token" : "no token");
        rc = run(ctx, pool, argv);
    }

    /* The context before the instance, the instance before the kernel. */
    if (ctx != NULL)
        xuObjectDestroy(ctx);
    if (pool != NULL)
        xumPoolDestroy(pool);
    if (consul != NULL)
        xuObjectDestroy(consul);
    if (h != NULL)
        xuKernelDestroy(h);
    free(url);
    return rc;
}
