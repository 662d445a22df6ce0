/*
 * crypt.cc - encrypt and decrypt over the encryption extension xueeam,
 * the routines the code store protects stored code with, codetostatus and
 * Actionstate.
 *
 * The binding is made on first use and kept for the context: the
 * extension, its "QELProprietary" method, and the key. The key record's two
 * words come from the option "tevl.codeKey" (two hexadecimal 32-bit words,
 * "k1 k2"), with the project's value when the option is not set: every
 * context of a deployment must use the same words, since one context
 * decrypts what another stored. A key that cannot be set fails every call
 * with code 4 until it can be set; the method's status goes to the journal.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xueeam.h"

namespace {

/* Failure codes of the encryption entries. */
enum { kNoExtension = 2, kNoMethod = 3, kNoKey = 4, kNoCopy = 7, kBound = 9 };

/* The project's key words, used when the deployment sets none. */
constexpr uint32_t kDefaultKey1 = 0x7e1d0c35u;
constexpr uint32_t kDefaultKey2 = 0x5a2b9f46u;

const XUChar kMethodName[] = u"QELProprietary";
const XUChar kKeyOption[] = u"tevl.codeKey";

/* The two words of "k1 k2" (blanks, ":" or "," between, an optional "0x"
 * before each); false when the text is not that. */
bool parseKeyWords(const char *text, uint32_t *k1, uint32_t *k2)
{
    uint32_t words[2];
    const char *p = text;
    for (int i = 0; i < 2; ++i) {
        while (*p == ' ' || *p == '\t' || (i == 1 && (*p == ':' || *p == ',')))
            ++p;
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
            p += 2;
        int digits = 0;
        uint64_t w = 0;
        while (isxdigit(static_cast<unsigned char>(*p)) && digits < 9) {
            const char c = *p++;
            w = w * 16 + static_cast<uint64_t>(isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                     : (c | 0x20) - 'a' + 10);
            ++digits;
        }
        if (digits == 0 || digits > 8)
            return false;
        words[i] = static_cast<uint32_t>(w);
    }
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p != 0)
        return false;
    *k1 = words[0];
    *k2 = words[1];
    return true;
}

/* The key record: from the option, else the project's words. */
XUStatus keyRecord(XUEamKeyRecord *record)
{
    record->k1 = kDefaultKey1;
    record->k2 = kDefaultKey2;
    record->kind = 3;
    XUChar wide[64];
    size_t bytes = sizeof wide - sizeof(XUChar);
    const size_t units = sizeof kKeyOption / sizeof(XUChar) - 1;
    XUStatus st = xuOptionGet(xuKernel, kKeyOption, units, XU_OPT_TEXT, wide, &bytes);
    if (st == XU_OPTUNDEFINED)
        return XU_OK;
    if (st != XU_OK)
        return st;
    char text[64];
    size_t n = 0;
    for (size_t i = 0; i < bytes / sizeof(XUChar) && n + 1 < sizeof text; ++i) {
        if (wide[i] > 0x7f)
            return XU_ARGERROR;
        text[n++] = static_cast<char>(wide[i]);
    }
    text[n] = 0;
    return parseKeyWords(text, &record->k1, &record->k2) ? XU_OK : XU_ARGERROR;
}

/* Make what is missing of the binding; 0 when it is complete, else the
 * failure code. */
int bind(TevlContext *ctx)
{
    if (ctx->encryptionBinding == NULL) {
        ctx->encryptionBinding = xuExtensionLoad(xuKernel, u"xueeam", 6, NULL);
        if (ctx->encryptionBinding == NULL)
            return kNoExtension;
    }
    if (ctx->encryptionMethod == NULL) {
        const XUEamName name = {kMethodName, sizeof kMethodName / sizeof(XUChar) - 1};
        ctx->encryptionMethod = eam_method_get(ctx->encryptionBinding, &name, ctx->errorJournal);
        if (ctx->encryptionMethod == NULL)
            return kNoMethod;
    }
    if (!ctx->encryptionKeyed) {
        XUEamKeyRecord record;
        XUStatus st = keyRecord(&record);
        if (st == XU_OK)
            st = eam_set_key(static_cast<XUEamMethod *>(ctx->encryptionMethod), &record, sizeof record);
        /* No key: nothing may be encrypted or decrypted; the status goes to
         * the journal, never to standard output. */
        if (st != XU_OK) {
            xuJnlPrint(ctx->errorJournal, XU_SEV_ERROR, u"Status = %x", 0, static_cast<unsigned>(st));
            return kNoKey;
        }
        ctx->encryptionKeyed = 1;
    }
    return 0;
}

/* A status word of a server exit code: group in bits 22-29 and 11-13. */
uint32_t statusOfCode(int64_t code)
{
    if (code == 0)
        return 0;
    const int64_t group = code / 10000;
    const int64_t number = code - group * 10000;
    const uint64_t g = static_cast<uint64_t>(group);
    return 0x803fc000u | static_cast<uint32_t>(((g >> 3) & 0xff) << 22) |
           static_cast<uint32_t>((g & 7) << 11) | static_cast<uint32_t>(number & 0x7ff);
}

struct SessionEventRow {
    const char *name;
    uint64_t mask;
};

const SessionEventRow kSessionEvents[] = {
    {"SessionEventWaitAddNode", 0x2},         {"SessionEventRetry", 0x4},
    {"SessionEventActionTimeout", 0x8},       {"SessionEventNoBlock", 0x10},
    {"SessionEventPause", 0x20},              {"SessionEventFailover", 0x40},
    {"SessionEventProceed", 0x80},            {"SessionEventInprocess", 0x100},
    {"SessionEventSendResults", 0x200},       {"SessionEventClientExit", 0x400},
    {"SessionEventActionActive", 0x800},      {"SessionEventTermAction", 0x1000},
    {"SessionEventActionStop", 0x2000},       {"SessionEventAnonymous", 0x4000},
    {"SessionEventClientFD", 0x8000},         {"SessionEventInputFD", 0x10000},
    {"SessionEventInterruptFD", 0x20000},     {"SessionEventNewClient", 0x40000},
    {"SessionEventControllerFD", 0x80000},    {"SessionEventControllerInput", 0x100000},
    {"SessionEventShutdownCalled", 0x200000}, {"SessionEventActionCancel", 0x400000},
    {"SessionEventZombie", 0x800000},         {"SessionEventRetired", 0x1000000},
    {"SessionEventExit", 0x2000000},          {"SessionEventGCActivity", 0x4000000},
    {"SessionEventActionComplete", 0x8000000}, {"SessionEventActionWaiting", 0x10000000},
    {"SessionEventReady", 0x20000000},        {"SessionEventPostCancel", 0x40000000},
    {NULL, 0},
};

constexpr XUStatus kActionStateHeader = (XUStatus)0x8afff15d;
constexpr XUStatus kNoStatusText = (XUStatus)0x8afff180;

/* Whether a catalogue text is the kernel's stand-in for an id it has no
 * text for ("message 0x" and eight digits). */
bool unknownStatus(XUStatus status, const XUChar *text, size_t units)
{
    char stand[32];
    const int n = snprintf(stand, sizeof stand, "message 0x%08X", static_cast<uint32_t>(status));
    if (n < 0 || static_cast<size_t>(n) != units)
        return false;
    for (size_t i = 0; i < units; ++i)
        if (text[i] != static_cast<unsigned char>(stand[i]))
            return false;
    return true;
}

/* The text of a status into a value-pool STRING; NULL when it cannot be
 * had. Catalogue texts may ask for arguments: they get empty ones. */
char *statusText(TevlContext *ctx, XUStatus status, size_t *length)
{
    XUChar wide[1000];
    size_t units = 0;
    XUStatus st = xuJnlMessageText(ctx->errorJournal, status, wide, 1000, &units, NULL, NULL, NULL,
                                   NULL, NULL, NULL, NULL, NULL);
    if (st == XU_BUFTOOSMALL) {
        XUChar *whole = static_cast<XUChar *>(
            ctx->generalPool->memAlloc(ctx->generalPool, (units + 1) * sizeof(XUChar), 0));
        if (whole != NULL &&
            xuJnlMessageText(ctx->errorJournal, status, whole, units + 1, &units, NULL, NULL, NULL,
                             NULL, NULL, NULL, NULL, NULL) == XU_OK) {
            memcpy(wide, whole, 999 * sizeof(XUChar));
            units = 999;
            st = XU_OK;
        }
        tevl_free(whole);
    }
    if (st == XU_OK && unknownStatus(status, wide, units))
        st = XU_NOTFOUND;
    if (st != XU_OK) {
        st = xuJnlMessageText(ctx->errorJournal, kNoStatusText, wide, 1000, &units, NULL, NULL, NULL,
                              NULL, NULL, NULL, NULL, NULL);
        if (st != XU_OK) {
            static const char kFixed[] = "The status is not defined at the level.";
            units = sizeof kFixed - 1;
            for (size_t i = 0; i < units; ++i)
                wide[i] = static_cast<unsigned char>(kFixed[i]);
        }
    }
    const size_t room = 3 * units + 2;
    auto *text = static_cast<char *>(tevl_payload_alloc(ctx, room));
    if (text == NULL)
        return NULL;
    size_t written = 0;
    /* A cut surrogate pair becomes U+FFFD; only a full buffer fails. */
    if (gvUtf16ToUtf8(wide, units, reinterpret_cast<uint8_t *>(text), room - 1, NULL, &written) ==
        XU_OUTFULL) {
        tevl_free(text);
        return NULL;
    }
    text[written] = 0;
    *length = written;
    return text;
}

bool setMember(TevlContext *ctx, TevlValue *m, const char *name)
{
    m->name = tevl_text_dup(ctx, name, strlen(name));
    return m->name != NULL;
}

} // namespace

XUStatus tevl_encrypt(TevlContext *ctx, TevlValue *text, TevlValue *out)
{
    const int code = bind(ctx);
    if (code != 0) {
        tevl_value_release(ctx, out, 1);
        tevl_set_int(out, code);
        return XU_OK;
    }
    const char *bytes = text != NULL && text->payload.text != NULL ? text->payload.text : "";
    void *sealed = NULL;
    size_t sealedLength = 0;
    XUStatus st = eam_encrypt(static_cast<XUEamMethod *>(ctx->encryptionMethod), bytes,
                              strlen(bytes) + 1, &sealed, &sealedLength);
    tevl_value_release(ctx, out, 1);
    if (st != XU_OK) {
        tevl_set_int(out, st);
        return XU_OK;
    }
    void *copy = tevl_pool_memdup(ctx->generalPool, sealed, sealedLength);
    if (copy == NULL) {
        tevl_set_int(out, kNoMethod);
        return XU_OK;
    }
    out->type = TEVL_BLOB;
    out->subKind = 0;
    out->payload.bytes = copy;
    out->length = static_cast<int64_t>(sealedLength);
    return XU_OK;
}

XUStatus tevl_decrypt(TevlContext *ctx, const TevlBytes *in, TevlBytes *out)
{
    out->data = NULL;
    out->length = 0;
    const int code = bind(ctx);
    if (code != 0)
        return code;
    void *plain = NULL;
    size_t plainLength = 0;
    uint64_t unused1 = 0, unused2 = 0;
    XUStatus st = eam_decrypt(static_cast<XUEamMethod *>(ctx->encryptionMethod), in->data,
                              in->length, &plain, &plainLength, &unused1, &unused2);
    if (st != XU_OK)
        return st;
    void *copy = tevl_pool_memdup(ctx->generalPool, plain, plainLength);
    if (copy == NULL && plainLength > 0)
        return kNoCopy;
    out->data = copy;
    out->length = plainLength;
    return XU_OK;
}

int tevl_code_key_own(TevlContext *ctx)
{
    (void)ctx;
    XUChar wide[4];
    size_t bytes = sizeof wide;
    const size_t units = sizeof kKeyOption / sizeof(XUChar) - 1;
    const XUStatus probe = xuOptionGet(xuKernel, kKeyOption, units, XU_OPT_TEXT, wide, &bytes);
    if (probe == XU_OPTUNDEFINED)
        return 0;
    XUEamKeyRecord record;
    if (keyRecord(&record) != XU_OK)
        return 0;
    return record.k1 != kDefaultKey1 || record.k2 != kDefaultKey2;
}

void tevl_encryption_release(TevlContext *ctx)
{
    if (ctx->encryptionMethod != NULL && ctx->encryptionBinding != NULL)
        eeamMethodRelease(ctx->encryptionBinding, static_cast<XUEamMethod *>(ctx->encryptionMethod));
    if (ctx->encryptionBinding != NULL)
        xuObjectDestroy(ctx->encryptionBinding);
    ctx->encryptionMethod = NULL;
    ctx->encryptionBinding = NULL;
    ctx->encryptionKeyed = 0;
}

XUStatus tevl_builtin_encrypt(TevlContext *ctx, TevlBuiltinArgs *a)
{
    if (a->count != 1 || !tevl_arg_is(a, 0, TEVL_STRING)) {
        tevl_set_int(a->result, 1);
        return XU_OK;
    }
    return tevl_encrypt(ctx, a->args[0], a->result);
}

XUStatus tevl_builtin_decrypt(TevlContext *ctx, TevlBuiltinArgs *a)
{
    if (a->count != 1 || !tevl_arg_is(a, 0, TEVL_BLOB)) {
        tevl_set_int(a->result, 1);
        return XU_OK;
    }
    const int code = bind(ctx);
    tevl_set_int(a->result, code == 0 ? kBound : code);
    return XU_OK;
}

XUStatus tevl_builtin_codetostatus(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    tevl_set_int(r, 0);
    if (!tevl_arg_is(a, 0, TEVL_INT64))
        return XU_OK;
    if (tevl_value_make_list(r, 4, ctx, TEVL_LIST_DICT) != XU_OK) {
        tevl_set_int(r, 0);
        return XU_OK;
    }
    const uint32_t status = statusOfCode(a->args[0]->payload.i64);
    TevlValue **m = r->payload.slots;
    if (!setMember(ctx, m[0], "status") || !setMember(ctx, m[1], "group") ||
        !setMember(ctx, m[2], "number") || !setMember(ctx, m[3], "msg"))
        return XU_NOMEM;
    tevl_set_int(m[0], static_cast<int32_t>(status));
    tevl_set_int(m[1], ((status >> 22) & 0xff) << 3 | ((status >> 11) & 7));
    tevl_set_int(m[2], status & 0x7ff);
    size_t length = 0;
    char *text = statusText(ctx, static_cast<XUStatus>(status), &length);
    if (text != NULL) {
        m[3]->type = TEVL_STRING;
        m[3]->payload.text = text;
        m[3]->length = static_cast<int64_t>(length);
    }
    return XU_OK;
}

XUStatus tevl_builtin_actionstate(TevlContext *ctx, TevlBuiltinArgs *a)
{
    if (a->count != 1 || !tevl_arg_is(a, 0, TEVL_INT64)) {
        tevl_set_int(a->result, 1);
        return XU_OK;
    }
    const uint64_t state = static_cast<uint64_t>(a->args[0]->payload.i64);
    tevl_post(ctx, XU_SEV_NOTE, kActionStateHeader);
    for (const SessionEventRow *row = kSessionEvents; row->name != NULL; ++row)
        if (row->mask & state)
            xuJnlPrint(ctx->errorJournal, XU_SEV_OUTPUT, u"%hs", 0, row->name);
    tevl_set_int(a->result, 0);
    return XU_OK;
}
