/*
 * context.cc - contexts: the agent's base URL and the access token, taken
 * from the caller, the kernel options, the environment or a token file.
 */
#include <cstring>

#include "consul.h"
#include "xuioe.h"

namespace {

// Builds and destroys the context every other Consul operation works on. Creation fills the
// operation table, then takes the request limits, the base URL and the access token in that order,
// stopping at the first failure and handing the half-built context to the same destroy routine
// callers use. Settings go through one reader that prefers a kernel option to an environment
// variable and tells "undefined" from "defined but empty", a difference each caller treats in its
// own way. All texts kept in the context are NUL-terminated copies in the instance pool, so the
// context must be destroyed before its instance.
constexpr const char *kModule = "context";
/* The largest token file read; a larger one is refused. */
constexpr size_t kTokenFileMax = 1024;

// Accepts NULL because a context that failed early, or has an empty URL setting, holds no text to
// release.
void freeText(ConsulInstance *inst, XUChar *text)
{
    if (text != nullptr)
        xumRelease(inst->pool, text);
}

// Serves both as the destroy slot and as the cleanup of a failed creation, so it must cope with a
// context whose URL and token are still NULL. It needs the instance field set, as the pool is
// reached through it.
XUStatus contextDestroy(void *self)
{
    auto *ctx = static_cast<ConsulContext *>(self);
    if (ctx == nullptr)
        return XU_ARGERROR;
    ConsulInstance *inst = ctx->instance;
    freeText(inst, ctx->baseUrl);
    // The writes go through a volatile pointer so the compiler cannot drop them as dead stores
    // before the release. The walk stops at the first NUL and so relies on the token being
    // terminated.
    if (ctx->token != nullptr) {
        /* The token is a secret: leave nothing of it in freed memory. */
        for (XUChar *p = ctx->token; *p != 0; ++p)
            *const_cast<volatile XUChar *>(p) = 0;
        freeText(inst, ctx->token);
    }
    xumRelease(inst->pool, ctx);
    return XU_OK;
}

XUChar *getURL(ConsulContext *ctx, XUPoolh pool)
{
    if (ctx == nullptr || pool == nullptr)
        return nullptr;
    // A context without a base URL yields an empty text, which leaves NULL to mean a bad argument
    // or a failed allocation.
    const XUChar *url = ctx->baseUrl != nullptr ? ctx->baseUrl : u"";
    return consulCopyText(pool, url, consulUnits(url, 0));
}

XUBoolean hasToken(ConsulContext *ctx) { return ctx != nullptr && ctx->token != nullptr; }

/* A token is sent in the URL's query: control characters never belong in
 * one, whatever its source. */
XUStatus checkToken(const XUChar *token, size_t units)
{
    for (size_t i = 0; i < units; ++i)
        if (token[i] < 0x20 || token[i] == 0x7f)
            return XU_ARGERROR;
    return XU_OK;
}

/* Reads the token file: its text (UTF-8) without trailing line ends and
 * blanks. A file over kTokenFileMax bytes is refused rather than cut. An
 * empty result leaves *token NULL (no token). */
XUStatus readTokenFile(ConsulInstance *inst, const XUChar *path, size_t units, XUChar **token)
{
    XUIoeOpenBlock block;
    ioeOpenBlockInit(&block, IOE_ACCESS_READ, kTokenFileMax);
    XUStatus st = XU_OK;
    XUIoeFile *file = ioeOpen(inst->xuioe, path, units, &block, 0, nullptr, nullptr, &st, nullptr);
    // Whatever the cause, a file that cannot be opened gives XU_ARGERROR, and context creation
    // fails instead of going on without a token.
    if (st != XU_OK || file == nullptr) {
        if (file != nullptr)
            ioeClose(file);
        return XU_ARGERROR;
    }
    // The one byte beyond the limit makes an oversized file visible: a count of 1024 is accepted,
    // while 1025 means the file holds more than is allowed.
    char bytes[kTokenFileMax + 1];
    void *buffer = bytes;
    size_t count = sizeof bytes;
    st = ioeRead(file, &buffer, &count, 0, 0, nullptr);
    ioeClose(file);
    // Reaching the end of the file is a normal outcome here, since the buffer is larger than any
    // file accepted.
    if (st == IOE_EOF)
        st = XU_OK;
    if (st != XU_OK)
        return st;
    if (count > kTokenFileMax) {
        std::memset(bytes, 0, sizeof bytes);
        return XU_ARGERROR;
    }
    // An editor's final newline would otherwise become part of the token, and checkToken would
    // then refuse it as a control character.
    while (count > 0 && (bytes[count - 1] == '\n' || bytes[count - 1] == '\r' ||
                         bytes[count - 1] == ' ' || bytes[count - 1] == '\t'))
        --count;
    if (count == 0)
        return XU_OK;
    XUString *text = nullptr;
    st = consulStrings(inst)->stringCreateEncoded(inst->xustring, &text, inst->pool, bytes, count,
                                                  20);
    std::memset(bytes, 0, sizeof bytes);
    // Only lack of memory keeps its own status; any other failure to convert the bytes is reported
    // as a bad argument.
    if (st != XU_OK)
        return st == XU_NOMEM ? st : XU_ARGERROR;
    st = checkToken(text->stg, static_cast<size_t>(text->len));
    if (st == XU_OK) {
        *token = consulCopyText(inst->pool, text->stg, static_cast<size_t>(text->len));
        if (*token == nullptr)
            st = XU_NOMEM;
    }
    // The string object holds a second copy of the token, so it is overwritten on success and
    // failure alike before its release.
    for (XUStrSize i = 0; i < text->len; ++i)
        text->stg[i] = 0;
    xuInstanceRelease(text);
    return st;
}

bool optionDefined(const XUChar *name, size_t units)
{
    return xuOptionExists(xuKernel, name, units);
}

/* "OSENV." + the variable's name, as the environment reader names it. */
bool envDefined(const XUChar *name, size_t units)
{
    XUChar option[64];
    // The prefix takes 6 of the 64 units, so names up to 58 units fit; a longer one is reported as
    // not defined. No terminator is needed because the length is passed along.
    if (units + 6 > sizeof option / sizeof option[0])
        return false;
    std::memcpy(option, u"OSENV.", 6 * sizeof(XUChar));
    std::memcpy(option + 6, name, units * sizeof(XUChar));
    return xuOptionExists(xuKernel, option, units + 6);
}

} // namespace

/* One setting: the kernel option of that name, else the environment
 * variable. XU_OPTUNDEFINED when neither exists. */
XUStatus consulReadSetting(ConsulInstance *inst, const XUChar *name, size_t units, XUChar **value,
                           size_t *valueLength)
{
    *value = nullptr;
    if (valueLength != nullptr)
        *valueLength = 0;
    // Existence alone decides the source: an option that is defined but empty still hides an
    // environment variable of the same name.
    if (!optionDefined(name, units)) {
        // The environment reader takes a terminated name without a length, hence the local copy;
        // names of 64 units or more are refused.
        XUChar nameZ[64];
        if (units >= sizeof nameZ / sizeof nameZ[0])
            return XU_ARGERROR;
        std::memcpy(nameZ, name, units * sizeof(XUChar));
        nameZ[units] = 0;
        size_t got = 0;
        XUStatus st = xuGetEnv(nameZ, inst->pool, value, &got);
        if (valueLength != nullptr)
            *valueLength = got;
        return st;
    }
    size_t bytes = 0;
    // The first call passes no buffer and only asks for the size. An option that succeeds here
    // leaves *value NULL, which callers read as defined and empty.
    XUStatus st = xuOptionGet(xuKernel, name, units, XU_OPT_TEXT, nullptr, &bytes);
    XUChar *buffer = nullptr;
    // Loops because the option may grow between the size query and the read; each round drops the
    // old buffer and allocates the newly reported size.
    while (st == XU_OPTTOOSMALL) {
        if (buffer != nullptr)
            xumRelease(inst->pool, buffer);
        // Sizes are in bytes and the 2 extra ones hold the terminator. A text of 5 units reports
        // 10 bytes, gets 12, and is terminated at index 5.
        buffer = static_cast<XUChar *>(xumAlloc(inst->pool, bytes + 2, 0));
        if (buffer == nullptr)
            return XU_NOMEM;
        size_t room = bytes;
        st = xuOptionGet(xuKernel, name, units, XU_OPT_TEXT, buffer, &bytes);
        // A success that reports more bytes than were offered is treated as too small, so the
        // terminator below cannot land outside the buffer.
        if (st == XU_OK && bytes > room)
            st = XU_OPTTOOSMALL;
    }
    if (st != XU_OK) {
        if (buffer != nullptr)
            xumRelease(inst->pool, buffer);
        return st;
    }
    if (buffer != nullptr) {
        buffer[bytes / 2] = 0;
        *value = buffer;
        if (valueLength != nullptr)
            *valueLength = bytes / 2;
    }
    return XU_OK;
}

namespace {

/* Base URL: the caller's, else the setting; one trailing "/" goes. */
XUStatus takeBaseUrl(ConsulContext *ctx, const ConsulContextParms *parms)
{
    ConsulInstance *inst = ctx->instance;
    size_t units = 0;
    if (parms != nullptr && parms->url != nullptr) {
        units = consulUnits(parms->url, parms->urlLength);
        ctx->baseUrl = consulCopyText(inst->pool, parms->url, units);
        if (ctx->baseUrl == nullptr)
            return XU_NOMEM;
    } else {
        XUStatus st = consulReadSetting(inst, u"QEL_CONSUL_URL", 14, &ctx->baseUrl, &units);
        // The base URL is mandatory: with neither a caller's URL nor a setting, creation fails.
        if (st == XU_OPTUNDEFINED)
            return XU_ARGERROR;
        if (st != XU_OK)
            return st;
        if (ctx->baseUrl == nullptr)
            return XU_OK; /* defined and empty: requests carry only their path */
    }
    // The length test keeps an empty URL from being indexed at -1. Only one slash is removed, so
    // "agent//" becomes "agent/".
    if (units > 0 && ctx->baseUrl[units - 1] == u'/')
        ctx->baseUrl[units - 1] = 0;
    CONSUL_LOG(inst->logger, kModule, u"Consul URI is %s", ctx->baseUrl);
    return XU_OK;
}

// Sources are tried in order: the caller's token, the caller's file, the file named by the
// setting, then CONSUL_TOKEN. The first one present decides; if it fails, its status is returned
// and no later source is tried.
XUStatus takeToken(ConsulContext *ctx, const ConsulContextParms *parms)
{
    ConsulInstance *inst = ctx->instance;
    if (parms != nullptr && parms->token != nullptr) {
        size_t units = consulUnits(parms->token, parms->tokenLength);
        XUStatus st = checkToken(parms->token, units);
        if (st != XU_OK)
            return st;
        ctx->token = consulCopyText(inst->pool, parms->token, units);
        return ctx->token != nullptr ? XU_OK : XU_NOMEM;
    }
    if (parms != nullptr && parms->tokenPath != nullptr)
        return readTokenFile(inst, parms->tokenPath, consulUnits(parms->tokenPath,
                                                                 parms->tokenPathLength),
                             &ctx->token);
    XUChar *path = nullptr;
    size_t pathUnits = 0;
    XUStatus st = consulReadSetting(inst, u"QEL_CONSUL_TOKEN_PATH", 21, &path, &pathUnits);
    if (st == XU_OK) {
        // Defining the path setting as empty thus also keeps CONSUL_TOKEN from being consulted.
        if (path == nullptr)
            return XU_OK; /* defined and empty: no token */
        st = readTokenFile(inst, path, pathUnits, &ctx->token);
        xumRelease(inst->pool, path);
        return st;
    }
    if (st != XU_OPTUNDEFINED)
        return st;
    // Checked beforehand because an undefined name would make consulReadSetting return
    // XU_OPTUNDEFINED and fail the creation, although having no token is allowed.
    bool envToken = optionDefined(u"CONSUL_TOKEN", 12) || envDefined(u"CONSUL_TOKEN", 12);
    // The caller's consent covers the kernel option of this name as well as the environment
    // variable; NULL parms count as no consent.
    if (!envToken || parms == nullptr || !parms->useEnvToken)
        return XU_OK;
    size_t units = 0;
    st = consulReadSetting(inst, u"CONSUL_TOKEN", 12, &ctx->token, &units);
    // The text is already stored in the context when it is checked, so a refused token is wiped
    // and freed by contextDestroy.
    if (st == XU_OK && ctx->token != nullptr && checkToken(ctx->token, units) != XU_OK)
        st = XU_ARGERROR;
    return st;
}

/* A number setting in decimal; the default when it is not defined. A text
 * that is no number in 1..max is refused. */
XUStatus takeNumber(ConsulInstance *inst, const XUChar *name, size_t units, uint64_t fallback,
                    uint64_t max, uint64_t *out)
{
    XUChar *text = nullptr;
    size_t length = 0;
    XUStatus st = consulReadSetting(inst, name, units, &text, &length);
    // An empty setting counts as not given, unlike the text "0", which is refused further down.
    if (st == XU_OPTUNDEFINED || (st == XU_OK && text == nullptr)) {
        *out = fallback;
        return XU_OK;
    }
    if (st != XU_OK)
        return st;
    uint64_t value = 0;
    bool good = length > 0;
    for (size_t i = 0; i < length && good; ++i) {
        // The digit test must come first, as the subtraction relies on it. The bound is checked
        // before multiplying, so nothing overflows: with max 3600000 and value 360000, a next
        // digit 0 passes (360000 <= 360000) but 1 fails (360000 > 359999). max must be at least 9,
        // or the subtraction would wrap.
        good = text[i] >= u'0' && text[i] <= u'9' && value <= (max - (text[i] - u'0')) / 10;
        if (good)
            value = value * 10 + (text[i] - u'0');
    }
    xumRelease(inst->pool, text);
    if (!good || value == 0) {
        CONSUL_LOG(inst->logger, kModule, u"The setting %s is not a positive number in range",
                   name);
        return XU_ARGERROR;
    }
    *out = value;
    return XU_OK;
}

/* The bounds of the context's requests. */
XUStatus takeLimits(ConsulContext *ctx)
{
    ConsulInstance *inst = ctx->instance;
    uint64_t timeout = 0, margin = 0, reply = 0;
    // The maximum passed for each of the two times fits 32 bits, so the casts below lose nothing.
    XUStatus st = takeNumber(inst, u"QEL_CONSUL_TIMEOUT_MS", 21, 30000, UINT32_MAX - 1, &timeout);
    if (st == XU_OK)
        st = takeNumber(inst, u"QEL_CONSUL_WAIT_MARGIN_MS", 25, 5000, 3600000, &margin);
    if (st == XU_OK)
        st = takeNumber(inst, u"QEL_CONSUL_MAX_REPLY_BYTES", 26, kConsulMaxReplyBytes,
                        UINT64_MAX / 2, &reply);
    // Stored even after a failure, when values not reached are 0; the caller then destroys the
    // context, so they are not used.
    ctx->timeoutMs = static_cast<uint32_t>(timeout);
    ctx->waitMarginMs = static_cast<uint32_t>(margin);
    ctx->maxReplyBytes = reply;
    return st;
}

} // namespace

XUStatus consulCreateContext(ConsulInstance *inst, const ConsulContextParms *parms,
                             ConsulContext **context)
{
    if (inst == nullptr || context == nullptr)
        return XU_ARGERROR;
    auto *ctx = static_cast<ConsulContext *>(xumAlloc(inst->pool, sizeof(ConsulContext),
                                                      XU_MEM_ZERO));
    if (ctx == nullptr)
        return XU_NOMEM;
    std::memset(ctx, 0, sizeof *ctx);
    ctx->generic.oven = XU_GENERIC_TAG;
    ctx->generic.destroy = contextDestroy;
    ctx->consulGetURL = getURL;
    ctx->consulHasToken = hasToken;
    ctx->consulRegisterService = consulRegisterService;
    ctx->consulGetCatalogService = consulGetCatalogService;
    ctx->consulDeregisterService = consulDeregisterService;
    ctx->consulRegisterCheck = consulRegisterCheck;
    ctx->consulGetHealthChecks = consulGetHealthChecks;
    ctx->consulDeregisterCheck = consulDeregisterCheck;
    ctx->consulGetKeyValue = consulGetKeyValue;
    ctx->consulCreateKeyWatch = consulCreateKeyWatch;
    ctx->consulGetService = consulGetService;
    // Must precede the steps below: they and contextDestroy find the pool through this field.
    ctx->instance = inst;
    XUStatus st = takeLimits(ctx);
    if (st == XU_OK)
        st = takeBaseUrl(ctx, parms);
    if (st == XU_OK)
        st = takeToken(ctx, parms);
    // On failure *context is left untouched, and whatever the earlier steps allocated goes with
    // the context.
    if (st != XU_OK) {
        contextDestroy(ctx);
        return st;
    }
    *context = ctx;
    return XU_OK;
}
