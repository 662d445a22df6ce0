/*
 * formats.cc - format specifications bound to format values and cached,
 * the application of a bound format to a value through the format
 * facility of xuefmt (or a user format function), the default formats of
 * the types, the informat "ANYDTDTE." through INPUTN of xuefnc, the put
 * builtin, fmtvar and timestamp, and the message formatters.
 */
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "gvalias.h"
#include "gvtext.h"
#include "gvunicode.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "xuefmt.h"
#include "xuefnc.h"

namespace {

/* Formats the interpreter binds itself, in this order. */
const char16_t *const kOwnFormats[8] = {u"DATE",   u"TIME",     u"DATETIME", u"NLDATE",
                                        u"NLDATM", u"NLDATMAP", u"NLDATMTM", u"NLTIMAP"};
// Index of DATE in kOwnFormats and so in ctx->facilityFormats, which is filled in the same order.
// tevl_date_text relies on it, so moving DATE in the table means changing this value.
enum { kDate = 0 };

// Room in UTF-16 units for the output of one facility format call; the array lives on the stack of
// tevl_strbuf_append_formatted.
constexpr size_t kOutputUnits = 2000;
// Bytes of the one call record that tevl_formats_init allocates and tevl_parse_any_date lays out
// anew for each call. The assertion below keeps block, texts and result inside it.
constexpr size_t kInformatRecord = 359;
static_assert(XUEFNC_BLOCK_BYTES(2) + 2 * sizeof(XUEfncText) + sizeof(XUEfncResult) <=
                  kInformatRecord,
              "the informat call fits its record");

// Frees the object alone. Its spec is either shared with the value's text (newFormatValue) or part
// of the same allocation (tevl_fmtvar), so freeing it here would release memory twice or at a
// wrong address.
XUStatus formatObjectDestroy(void *self)
{
    tevl_free(self);
    return XU_OK;
}

const XUFmtOps *facilityOps(TevlContext *ctx)
{
    return ctx->formatObject != NULL ? efmtOps(ctx->formatObject) : NULL;
}

XUFmtFormat *facilityLoad(TevlContext *ctx, const char *name, size_t length)
{
    const XUFmtOps *ops = facilityOps(ctx);
    // The limit of 128 bytes keeps the converted name within the local array, since UTF-8 never
    // yields more units than bytes. NULL tells findRecord that no such format exists.
    if (ops == NULL || length > 128)
        return NULL;
    XUChar wide[130];
    size_t units = 0;
    if (gvUtf8ToUtf16(reinterpret_cast<const uint8_t *>(name), length, wide, 129, NULL, &units) !=
        XU_OK)
        return NULL;
    void *host = ctx->createParms != NULL ? ctx->createParms->hostHandle : NULL;
    return ops->load(static_cast<XUFmtFacility *>(ctx->formatObject), wide, units, host, 5, 0);
}

/* The format record of a name: loaded once and kept for the context. */
TevlFormatRecord *findRecord(TevlContext *ctx, const char *name, size_t length)
{
    // Records are spread over lists by the first byte of the name. A name with a leading dollar
    // sign therefore lies in another list than the same name without it.
    const unsigned char first = static_cast<unsigned char>(name[0]);
    for (TevlFormatRecord *r = ctx->formatLists[first]; r != NULL; r = r->next)
        if (r->nameLength == length && tevl_name_equal(r->name, name, length))
            return r;
    // The loop runs to the end of the list, so of several functions with the same name the last
    // one counts.
    TevlFunction *userFormat = NULL;
    for (TevlFunction *f = ctx->userFormats; f != NULL; f = f->next)
        if (f->nameLength == length && tevl_name_equal(f->name, name, length))
            userFormat = f;
    // A function written in TEVL hides a facility format of the same name, because the facility is
    // asked only when no function matched. A name found in neither place is not remembered and is
    // looked up again next time.
    XUFmtFormat *loaded = userFormat == NULL ? facilityLoad(ctx, name, length) : NULL;
    if (userFormat == NULL && loaded == NULL)
        return NULL;
    auto *r = static_cast<TevlFormatRecord *>(tevl_alloc(ctx->valuePool, sizeof(TevlFormatRecord)));
    char *copy = r != NULL ? tevl_pool_strndup(ctx->valuePool, name, length) : NULL;
    // A NULL copy covers both failed allocations. The loaded format has no record to own it yet,
    // so it must be released here.
    if (copy == NULL) {
        tevl_free(r);
        if (loaded != NULL)
            loaded->release(loaded);
        return NULL;
    }
    r->name = copy;
    r->nameLength = length;
    r->facilityFormat = loaded;
    r->function = userFormat;
    // The search above found no such name, so appending adds no duplicate. Bound formats keep
    // plain pointers to these records, which is why records stay in place until
    // tevl_formats_release.
    TevlFormatRecord **tail = &ctx->formatLists[first];
    while (*tail != NULL)
        tail = &(*tail)->next;
    *tail = r;
    return r;
}

/* Width and decimals within the limits of the record's format. */
bool applyLimits(TevlContext *ctx, TevlFormatRecord *r, const char *name, int64_t *width,
                 int64_t *decimals, bool widthGiven, bool decimalsGiven)
{
    int64_t minW, maxW, defW, minD, maxD, defD;
    // Limits come from the facility format or, for a function, from its formatInfo array in the
    // order minimum, maximum, default, first for width and then for decimals. A record with
    // neither is accepted unchecked.
    if (r->facilityFormat != NULL) {
        auto *f = static_cast<XUFmtFormat *>(r->facilityFormat);
        minW = f->minWidth, maxW = f->maxWidth, defW = f->defaultWidth;
        minD = f->minDecimals, maxD = f->maxDecimals, defD = f->defaultDecimals;
    } else if (r->function != NULL && r->function->formatInfo != NULL) {
        const int64_t *info = r->function->formatInfo;
        minW = info[0], maxW = info[1], defW = info[2];
        // A maximum of 0 for decimals in formatInfo means no upper limit.
        minD = info[3], maxD = info[4] != 0 ? info[4] : INT64_MAX, defD = info[5];
    } else {
        return true;
    }
    // The default replaces an omitted width only if the format has a nonzero minimum; otherwise
    // the width stays 0. With limits 1 to 32 and default 12, an omitted width becomes 12, while a
    // given 40 is reported and refused. Decimals follow the same pattern below.
    if (minW != 0 && !widthGiven)
        *width = defW;
    if (*width < minW || *width > maxW) {
        xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, TEVL_E_FORMAT_WIDTH,
                     static_cast<long long>(*width), name, static_cast<long long>(minW),
                     static_cast<long long>(maxW));
        return false;
    }
    if (minD != 0 && !decimalsGiven)
        *decimals = defD;
    if (*decimals < minD || *decimals > maxD) {
        xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, TEVL_E_FORMAT_DECIMALS,
                     static_cast<long long>(*decimals), name, static_cast<long long>(minD),
                     static_cast<long long>(maxD));
        return false;
    }
    return true;
}

/* Digits as a number through the integer scanner of the host handle. */
bool scanDigits(TevlContext *ctx, const char *digits, size_t n, int64_t *out)
{
    XUChar wide[32];
    // At most 31 digits fit. Longer runs are refused before the copy, which would otherwise write
    // past the array.
    if (n >= sizeof wide / sizeof wide[0]) {
        xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, XU_ARGERROR);
        return false;
    }
    // Callers pass ASCII digits only, so widening byte by byte gives correct UTF-16.
    for (size_t i = 0; i < n; ++i)
        wide[i] = static_cast<unsigned char>(digits[i]);
    int value = 0;
    size_t end = 0;
    void *host = ctx->createParms != NULL ? ctx->createParms->hostHandle : NULL;
    XUStatus st = extCallSlot230(host, wide, n, 0x2000, &value, &end);
    if (st != XU_OK) {
        xuJnlMessage(ctx->errorJournal, XU_SEV_ERROR, st);
        return false;
    }
    *out = value;
    return true;
}

TevlValue *newFormatValue(TevlContext *ctx, TevlFormatRecord *r, const char *spec, size_t length,
                          int64_t width, int64_t decimals, bool numeric)
{
    // Builds the constant string value that stands for a bound format: its text is the
    // specification, and its tableObject carries width, decimals and the record. The record stays
    // owned by the context's lists.
    TevlValue *v = tevl_value_new(ctx, TEVL_STORE_CONST);
    auto *obj = static_cast<TevlFormatObj *>(tevl_alloc(ctx->valuePool, sizeof(TevlFormatObj)));
    char *text = obj != NULL ? tevl_pool_strndup(ctx->valuePool, spec, length) : NULL;
    if (v == NULL || text == NULL) {
        tevl_free(obj);
        if (v != NULL) {
            // The value was made as a constant; it is turned into a temporary without users so
            // that the release can dispose of it.
            v->storage = TEVL_STORE_TEMP;
            v->useCount = 0;
            tevl_value_release(ctx, v, 0);
        }
        return NULL;
    }
    obj->head.oven = XU_GENERIC_TAG;
    obj->head.name = "format";
    obj->head.destroy = formatObjectDestroy;
    obj->head.kind = TEVL_OBJECT_FORMAT;
    obj->head.flagB = numeric ? 1 : 0;
    obj->head.useCount = 1;
    obj->width = width;
    obj->decimals = decimals;
    // The object and the value share this one copy of the text, so neither may free it on the
    // assumption that it is the sole owner.
    obj->spec = text;
    obj->record = r;
    v->type = TEVL_STRING;
    v->payload.text = text;
    v->length = static_cast<int64_t>(length);
    v->tableObject = obj;
    v->staticFlag = 1;
    return v;
}

/* UTF-16 of a format's output as UTF-8 behind the scratch text. */
void appendOutput(TevlContext *ctx, const XUChar *out, size_t units, char *scratch, size_t room)
{
    // Scratch may already hold a prefix such as "x=". With room 10 and that prefix, 10 - 2 - 1
    // leaves 7 bytes for output and one for the terminator.
    size_t used = strlen(scratch);
    size_t written = 0;
    XUStatus st = gvUtf16ToUtf8(out, units, reinterpret_cast<uint8_t *>(scratch + used),
                                room - used - 1, NULL, &written);
    // Output that does not fit is kept as far as it was converted. On other failures the low byte
    // of each unit is written instead, so some text still appears.
    if (st != XU_OK && st != XU_OUTFULL) {
        written = 0;
        for (size_t i = 0; i < units && used + written + 1 < room; ++i)
            scratch[used + written++] = static_cast<char>(out[i] & 0xff);
    }
    scratch[used + written] = 0;
    (void)ctx;
}

} // namespace

int tevl_is_bound_format(const TevlValue *v)
{
    // tableObject can hold objects of other kinds as well, so the kind in the common head must be
    // checked before anything casts to TevlFormatObj.
    return v != NULL && v->type == TEVL_STRING && v->tableObject != NULL &&
           static_cast<const TevlObjectHead *>(v->tableObject)->kind == TEVL_OBJECT_FORMAT;
}

TevlValue *tevl_format_bind(TevlContext *ctx, const char *spec, size_t length)
{
    if (spec == NULL || length == 0)
        return NULL;
    // The cache is keyed by the whole specification, width and decimals included, so "COMMA8." and
    // "COMMA12.2" are separate entries even though they share one format record. The value
    // returned belongs to the cache.
    const unsigned char first = static_cast<unsigned char>(spec[0]);
    for (TevlBinding *c = ctx->formatCache[first]; c != NULL; c = c->next)
        if (c->nameLength == length && tevl_name_equal(c->name, spec, length))
            return c->value;
    /* Parse: ["$"] name [width] "." [decimals]. */
    const bool character = spec[0] == '$';
    // The scan remembers where the latest run of digits began and stops at the first dot. For
    // "COMMA12.2" runStart is 5 and dot is 7, which gives the name "COMMA", width 12 and decimals
    // 2.
    size_t i = character ? 1 : 0;
    size_t runStart = SIZE_MAX;
    size_t dot = SIZE_MAX;
    while (i < length) {
        const auto *p = reinterpret_cast<const uint8_t *>(spec + i);
        if (spec[i] == '.') {
            dot = i;
            break;
        }
        if (spec[i] >= '0' && spec[i] <= '9') {
            if (runStart == SIZE_MAX)
                runStart = i;
            ++i;
            continue;
        }
        char ok = 0;
        size_t n = gvUtf8CharValid(p, &ok);
        if (!ok || n == 0 || !gvUtf8ClassApply(p, gvIsAlphaT))
            return NULL;
        // A letter ends the run, so digits inside a name stay part of it: "A1B2." gives the name
        // "A1B" and width 2.
        runStart = SIZE_MAX;
        i += n;
    }
    // Without a dot the text is not a format. NULL is returned with no message, so a caller can
    // try a string as a format and carry on.
    if (dot == SIZE_MAX)
        return NULL;
    int64_t width = 0, decimals = 0;
    // Only digits directly before the dot survive as a run, since any letter after them has reset
    // runStart.
    const bool widthGiven = runStart != SIZE_MAX;
    if (widthGiven && !scanDigits(ctx, spec + runStart, dot - runStart, &width))
        return NULL;
    const bool decimalsGiven = dot + 1 < length;
    // Anything but digits behind the dot rejects the whole text, so a format followed by other
    // characters does not bind.
    for (size_t k = dot + 1; k < length; ++k)
        if (spec[k] < '0' || spec[k] > '9')
            return NULL;
    if (decimalsGiven && !scanDigits(ctx, spec + dot + 1, length - dot - 1, &decimals))
        return NULL;
    size_t nameEnd = widthGiven ? runStart : dot;
    char name[130];
    size_t nameLength = nameEnd;
    // A bare width such as "8.2" has an empty name and means format F with width 8 and 2 decimals.
    // For "$8." the name is the dollar sign alone.
    if (!character && nameLength == 0) {
        memcpy(name, "F", 2);
        nameLength = 1;
    } else {
        // Keeps the name and its terminator inside the array and matches the limit of
        // facilityLoad.
        if (nameLength > 128)
            return NULL;
        memcpy(name, spec, nameLength);
        name[nameLength] = 0;
    }
    TevlFormatRecord *r = findRecord(ctx, name, nameLength);
    if (r == NULL)
        return NULL;
    // Checked before anything is allocated for the binding, so a refusal needs no clean-up; the
    // format record found above stays for later use.
    if (!applyLimits(ctx, r, name, &width, &decimals, widthGiven, decimalsGiven))
        return NULL;
    TevlBinding *entry =
        static_cast<TevlBinding *>(tevl_alloc(ctx->valuePool, sizeof(TevlBinding)));
    char *key = entry != NULL ? tevl_pool_strndup(ctx->valuePool, spec, length) : NULL;
    TevlValue *v = key != NULL ? newFormatValue(ctx, r, spec, length, width, decimals, !character)
                               : NULL;
    // The entry is linked only once key and value exist, so the cache never holds a half-built
    // binding and a failed attempt can be repeated.
    if (v == NULL) {
        tevl_free(key);
        tevl_free(entry);
        return NULL;
    }
    entry->name = key;
    entry->nameLength = length;
    entry->value = v;
    entry->next = ctx->formatCache[first];
    ctx->formatCache[first] = entry;
    return v;
}

/* A format written in TEVL: its function gets the width, the decimals and
 * the value, and what it returns is the text. */
static XUStatus userFormat(TevlContext *ctx, TevlFunction *fn, const TevlFormatObj *obj,
                           TevlValue *v, TevlStrbuf *buf, uint32_t flags)
{
    // Each allocation is tried only if the one before succeeded, so the single test of decimals
    // covers all three.
    TevlValue *args = tevl_list_value_new(ctx);
    TevlValue *width = args != NULL ? tevl_int_value(ctx, obj->width) : NULL;
    TevlValue *decimals = width != NULL ? tevl_int_value(ctx, obj->decimals) : NULL;
    if (decimals == NULL) {
        tevl_value_release(ctx, width, 0);
        tevl_value_release(ctx, args, 0);
        return XU_NOMEM;
    }
    args->flags |= 0x10;
    args->payload.slots[0] = width;
    args->payload.slots[1] = decimals;
    args->payload.slots[2] = v;
    args->length = 3;
    // The list holds one use of each argument. The value belongs to the caller, so it gets an
    // extra use that the release of the list takes back; without it the caller's value could be
    // freed.
    width->useCount = decimals->useCount = 1;
    ++v->useCount;
    TevlValue *result = tevl_call_function(ctx, fn, args, NULL, 0);
    tevl_value_release(ctx, args, 0);
    // No result means the call failed. The context's last status is passed on, or XU_NOMEM if none
    // was recorded, so that the failure is not returned as success.
    if (result == NULL)
        return ctx->lastStatus != XU_OK ? ctx->lastStatus : XU_NOMEM;
    TevlStrbuf *text = tevl_strbuf_create(ctx, 256);
    XUStatus st = text != NULL ? tevl_value_scalar_text(ctx, result, text, 0) : XU_NOMEM;
    tevl_value_release(ctx, result, 0);
    if (st == XU_OK) {
        char *scratch = ctx->scratchText;
        // The caller may have put "name=" into scratch, so the text goes behind it, cut to the
        // room left.
        size_t at = strlen(scratch);
        snprintf(scratch + at, ctx->scratchSize - at, "%s", text->text != NULL ? text->text : "");
        buf->noSeparator = 1;
        st = tevl_strbuf_append(ctx, buf, scratch, (flags & TEVL_VF_PLAIN_APPEND) ? 0 : flags);
    }
    tevl_strbuf_free(ctx, text);
    return st;
}

XUStatus tevl_strbuf_append_formatted(TevlContext *ctx, TevlValue *v, TevlValue *format,
                                      TevlStrbuf *buf, int trim, const char *name, uint32_t flags)
{
    if (flags & TEVL_VF_TYPE)
        flags &= ~TEVL_SB_FLUSH;
    // The format must already be bound; the caller ensures this, as tableObject is used here
    // without a check. Scratch is emptied first and then collects the optional name prefix and the
    // formatted text, which is appended to buf in one piece.
    auto *obj = static_cast<TevlFormatObj *>(format->tableObject);
    TevlFormatRecord *r = obj->record;
    char *scratch = ctx->scratchText;
    const size_t room = ctx->scratchSize;
    scratch[0] = 0;
    if (name != NULL)
        snprintf(scratch, room, "%s=", name);
    if (r->function != NULL)
        return userFormat(ctx, r->function, obj, v, buf, flags);
    auto *f = static_cast<XUFmtFormat *>(r->facilityFormat);
    if (f == NULL)
        return XU_NOTSUPPORTED;
    // Formatted output sets this mark; numbers whose blanks are trimmed clear it again further
    // down.
    buf->noSeparator = 1;
    double number = 0;
    XUChar *wide = NULL;
    size_t units = 0;
    bool numeric = true;
    switch (v->type) {
    case TEVL_INT32:
        number = f->character ? 0 : static_cast<double>(v->payload.i32);
        break;
    case TEVL_INT64:
        number = f->character ? 0 : static_cast<double>(v->payload.i64);
        break;
    case TEVL_DOUBLE:
        number = f->character ? 0 : v->payload.d;
        break;
    case TEVL_STRING:
        if (!f->character)
            return XU_NOMEM;
        wide = tevl_path_to_utf16(ctx, v->payload.text != NULL ? v->payload.text : "", &units);
        if (wide == NULL)
            return XU_NOMEM;
        numeric = false;
        break;
    case TEVL_DATES:
        // The smallest 32-bit integer stands for a missing date and is turned into the missing
        // value of doubles. Converted as an ordinary number it would print as a day far in the
        // past.
        number = static_cast<uint32_t>(v->payload.i32) == 0x80000000u
                     ? ctx->missingDot
                     : static_cast<double>(v->payload.i32);
        break;
    case TEVL_TIME:
    case TEVL_DATETIME:
        // Times and datetimes are stored in microseconds but the format takes seconds: 1500000
        // becomes 1.5. The smallest 64-bit integer is the missing value.
        number = static_cast<uint64_t>(v->payload.i64) == 0x8000000000000000ull
                     ? ctx->missingDot
                     : static_cast<double>(v->payload.i64) / 1e6;
        break;
    default:
        return TEVL_E_NOT_FORMATTABLE;
    }
    // Trimming applies to plain numbers; dates, times and strings keep the leading blanks that
    // their format produces.
    const bool trims = trim && (v->type == TEVL_INT32 || v->type == TEVL_INT64 ||
                                v->type == TEVL_DOUBLE);
    XUChar out[kOutputUnits];
    // The facility format is shared by all bindings of the same record, so width, decimals, input
    // and output are set again for each call. Values left from an earlier call would otherwise be
    // used.
    f->width = obj->width;
    f->decimals = obj->decimals;
    f->input = numeric ? static_cast<const void *>(&number) : wide;
    f->inputSize = numeric ? sizeof number : units;
    f->inputKind = numeric ? XUFMT_INPUT_NUMBER : XUFMT_INPUT_TEXT;
    f->output = out;
    f->outputRoom = kOutputUnits;
    f->outputUnits = 0;
    XUStatus st = f->format(f);
    // The converted text must live until the format call returns. Freeing it before the status
    // test covers both exits.
    tevl_free(wide);
    if (st != XU_OK)
        return st;
    const XUChar *text = out;
    size_t n = f->outputUnits;
    if (trims) {
        buf->noSeparator = 0;
        // Drops the blanks that right-align a number: "    12.50" becomes "12.50".
        while (n > 0 && *text == ' ')
            ++text, --n;
    }
    appendOutput(ctx, text, n, scratch, room);
    tevl_strbuf_append(ctx, buf, scratch, (flags & TEVL_VF_PLAIN_APPEND) ? 0 : flags);
    return XU_OK;
}

/* ------------------------------------------------------ set-up and end */

XUStatus tevl_formats_init(TevlContext *ctx)
{
    // Each part set up here is optional, so a missing one ends the set-up with XU_OK. The
    // functions that need it then return XU_NOTSUPPORTED. A binding already in the context is
    // reused.
    ctx->efncBinding = ctx->efncBinding != NULL ? ctx->efncBinding
                                                : xuExtensionLoad(xuKernel, u"xuefnc", 6, NULL);
    if (ctx->efncBinding == NULL)
        return XU_OK;
    ctx->inputn = reinterpret_cast<XUEfncExt *>(ctx->efncBinding)
                      ->lookup(reinterpret_cast<XUEfncExt *>(ctx->efncBinding), u"INPUTN", 6, 0,
                               ctx->createParms, 0);
    if (ctx->inputn == NULL)
        return XU_OK;
    const XUFmtOps *ops = facilityOps(ctx);
    if (ops == NULL)
        return XU_OK;
    void *host = ctx->createParms != NULL ? ctx->createParms->hostHandle : NULL;
    for (int i = 0; i < 8; ++i) {
        const char16_t *name = kOwnFormats[i];
        ctx->facilityFormats[i] = ops->load(static_cast<XUFmtFacility *>(ctx->formatObject),
                                            name, gvStrTLen(name), host, 5, 0);
        // Formats loaded before the missing one stay in the array and are released by
        // tevl_formats_release. The call record is then not allocated, which also turns off
        // tevl_parse_any_date.
        if (ctx->facilityFormats[i] == NULL)
            return XU_OK;
    }
    ctx->informatCall = static_cast<uint8_t *>(tevl_alloc(ctx->generalPool, kInformatRecord));
    return XU_OK;
}

XUStatus tevl_formats_release(TevlContext *ctx)
{
    // The function goes before the extension it came from, which is destroyed further down; the
    // other order would release it through an extension that no longer exists. Pointers are
    // cleared as they go, so later calls see the parts as absent.
    if (ctx->inputn != NULL) {
        xuefncFunctionRelease(static_cast<XUEfncFunction *>(ctx->inputn));
        ctx->inputn = NULL;
    }
    for (void *&p : ctx->facilityFormats) {
        if (p != NULL)
            static_cast<XUFmtFormat *>(p)->release(static_cast<XUFmtFormat *>(p));
        p = NULL;
    }
    if (ctx->efncBinding != NULL) {
        xuObjectDestroy(ctx->efncBinding);
        ctx->efncBinding = NULL;
    }
    tevl_free(ctx->informatCall);
    ctx->informatCall = NULL;
    for (TevlFormatRecord *&list : ctx->formatLists) {
        while (list != NULL) {
            // The next pointer is read before the record is freed. Records of user functions have
            // no facility format to release, and the function itself is left alone. Bound formats
            // point to these records, so none may be applied after this.
            TevlFormatRecord *r = list;
            list = r->next;
            if (r->facilityFormat != NULL)
                static_cast<XUFmtFormat *>(r->facilityFormat)
                    ->release(static_cast<XUFmtFormat *>(r->facilityFormat));
            tevl_free(r->name);
            tevl_free(r);
        }
    }
    return XU_OK;
}

/* --------------------------------------------------------- informats */

XUStatus tevl_parse_any_date(TevlContext *ctx, const char *text, int64_t *out)
{
    *out = 0;
    auto *fn = static_cast<XUEfncFunction *>(ctx->inputn);
    // Both the function and the call record are needed; either can be absent after an incomplete
    // set-up. The output is already 0 at this point.
    if (fn == NULL || ctx->informatCall == NULL)
        return XU_NOTSUPPORTED;
    size_t units = 0;
    XUChar *wide = tevl_path_to_utf16(ctx, text, &units);
    if (wide == NULL)
        return XU_NOMEM;
    static const XUChar kAny[] = {'A', 'N', 'Y', 'D', 'T', 'D', 'T', 'E', '.', 0};
    /* The informat call record: an argument block of two text arguments,
     * their text objects, and the result. */
    uint8_t *rec = ctx->informatCall;
    // The record is reused, so it is cleared to keep results and arguments of the previous call
    // out of this one. One shared record also means that calls on one context must not overlap.
    memset(rec, 0, kInformatRecord);
    auto *block = reinterpret_cast<XUEfncArgBlock *>(rec);
    // The two text objects follow the argument block directly and the result follows them, the
    // same sum that the assertion at the top checks.
    auto *texts = reinterpret_cast<XUEfncText *>(rec + XUEFNC_BLOCK_BYTES(2));
    auto *result = reinterpret_cast<XUEfncResult *>(texts + 2);
    texts[0].tag = texts[0].tag2 = XUEFNC_TEXT_TAG;
    texts[0].text = wide;
    texts[0].length = units;
    texts[1].tag = texts[1].tag2 = XUEFNC_TEXT_TAG;
    texts[1].text = kAny;
    // Counts the characters of "ANYDTDTE." without the closing zero.
    texts[1].length = 9;
    block->one = 1;
    block->count = 2;
    for (int k = 1; k <= 2; ++k) {
        // Argument entries are counted from 1, the text objects from 0.
        xuefncEntry(block, k)->kind = XUEFNC_ARG_TEXT;
        xuefncEntry(block, k)->value = &texts[k - 1];
    }
    int32_t rc = reinterpret_cast<XUEfncEntryPoint>(fn->entry)(block, result, fn);
    tevl_free(wide);
    if (rc != 0)
        return static_cast<XUStatus>(rc);
    // Text that is no date gives a warning, yet the status is XU_OK and the output stays 0. A
    // caller that must tell this from day 0 cannot do so by the status.
    if (tevl_double_missing(result->value)) {
        xuJnlMessage(ctx->errorJournal, XU_SEV_WARNING, TEVL_W_BAD_DATE, text);
        return XU_OK;
    }
    *out = static_cast<int64_t>(result->value);
    return XU_OK;
}

XUStatus tevl_date_text(TevlContext *ctx, double days, char *out, int width)
{
    // Writes at most width characters and a terminator, so out needs width + 1 bytes. It is made
    // empty first and stays so on failure.
    auto *f = static_cast<XUFmtFormat *>(ctx->facilityFormats[kDate]);
    out[0] = 0;
    if (f == NULL)
        return XU_NOTSUPPORTED;
    XUChar text[64];
    f->width = width;
    f->decimals = 0;
    f->input = &days;
    f->inputSize = sizeof days;
    f->inputKind = XUFMT_INPUT_NUMBER;
    f->output = text;
    f->outputRoom = 64;
    XUStatus st = f->format(f);
    if (st != XU_OK)
        return st;
    // The format may report more units than the width; the cut protects the caller's buffer. Each
    // unit is then narrowed to its low byte, which is exact for ASCII output.
    size_t n = f->outputUnits < static_cast<size_t>(width) ? f->outputUnits : static_cast<size_t>(width);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<char>(text[i] & 0xff);
    out[n] = 0;
    return XU_OK;
}

/* ------------------------------------------------------ put, timestamp */

XUStatus tevl_builtin_put(TevlContext *ctx, TevlBuiltinArgs *args)
{
    // The second argument must be a format that is already bound; a plain string is refused, not
    // parsed here.
    if (args->count < 2 || args->args[1] == NULL || !tevl_is_bound_format(args->args[1]))
        return TEVL_E_PUT_FORMAT;
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
    if (buf == NULL)
        return ctx->lastStatus;
    TevlValue *format = args->args[1];
    // A third argument counts only with exactly "$HEX.", without a width. The limit is passed
    // through the context and reset straight after the call, before the status test, so it cannot
    // affect later formatting.
    if (args->count >= 3 && args->args[2] != NULL && args->args[2]->type == TEVL_INT64 &&
        format->length == 5 && tevl_name_equal(format->payload.text, "$HEX.", 5))
        ctx->blobCallLimit = args->args[2]->payload.i64;
    XUStatus st = tevl_value_format(ctx, args->args[0], format, buf, 0);
    ctx->blobCallLimit = 0;
    if (st != XU_OK) {
        tevl_strbuf_free(ctx, buf);
        return st;
    }
    TevlValue *r = args->result;
    r->type = TEVL_STRING;
    r->length = static_cast<int64_t>(buf->length);
    // The text is copied because the buffer that holds it is freed next.
    r->payload.text = tevl_text_dup(ctx, buf->text, buf->length);
    tevl_strbuf_free(ctx, buf);
    return r->payload.text != NULL ? XU_OK : XU_NOMEM;
}

XUStatus tevl_fmtvar(TevlContext *ctx, const char *name, int64_t width, int64_t decimals,
                     TevlValue *result)
{
    if (name == NULL)
        return XU_NOMEM;
    char spec[256];
    // Zero means not given. Name COMMA with 12 and 2 gives "COMMA12.2", with 0 and 2 "COMMA.2",
    // and with 0 and 0 "COMMA.". The text is built before the limits are applied, so defaults show
    // up in the object and not in the text.
    if (width != 0 && decimals != 0)
        tevl_format_message_256(ctx, spec, 0, "%hs%lld.%lld", name, static_cast<long long>(width),
                                static_cast<long long>(decimals));
    else if (width != 0)
        tevl_format_message_256(ctx, spec, 0, "%hs%lld.", name, static_cast<long long>(width));
    else if (decimals != 0)
        tevl_format_message_256(ctx, spec, 0, "%hs.%lld", name, static_cast<long long>(decimals));
    else
        tevl_format_message_256(ctx, spec, 0, "%hs.", name);
    // The record is looked up without the dollar sign, and a lone dollar sign becomes F. The
    // specification text keeps the name as given.
    const char *look = name[0] == '$' ? name + 1 : name;
    if (name[0] == '$' && name[1] == 0)
        look = "F";
    const size_t lookLength = strlen(look);
    if (lookLength == 0 || lookLength > 128)
        return TEVL_E_FMTVAR;
    TevlFormatRecord *r = findRecord(ctx, look, lookLength);
    if (r == NULL || !applyLimits(ctx, r, look, &width, &decimals, width != 0, decimals != 0))
        return TEVL_E_FMTVAR;
    const size_t specLength = strlen(spec);
    // The looked-up name is stored directly behind the object in one allocation, so destroying the
    // object frees both.
    auto *obj = static_cast<TevlFormatObj *>(
        tevl_alloc(ctx->valuePool, sizeof(TevlFormatObj) + lookLength + 1));
    char *text = obj != NULL ? tevl_pool_strndup(ctx->valuePool, spec, specLength) : NULL;
    if (text == NULL) {
        tevl_free(obj);
        return XU_NOMEM;
    }
    obj->head.oven = XU_GENERIC_TAG;
    obj->head.name = "format";
    obj->head.destroy = formatObjectDestroy;
    obj->head.kind = TEVL_OBJECT_FORMAT;
    obj->head.flagB = 0;
    obj->head.useCount = 1;
    obj->width = width;
    obj->decimals = decimals;
    obj->spec = reinterpret_cast<char *>(obj + 1);
    memcpy(obj->spec, look, lookLength + 1);
    obj->record = r;
    // The old content of the result is given up only when everything new exists, so the error
    // exits above leave the result unchanged.
    tevl_value_release(ctx, result, 1);
    result->type = TEVL_STRING;
    result->payload.text = text;
    result->length = static_cast<int64_t>(specLength);
    result->tableObject = obj;
    return XU_OK;
}

void tevl_format_object_drop(TevlValue *v)
{
    // The pointer is detached first, then one use is given back; the last use destroys the object.
    // An object of another kind is merely detached from the value.
    auto *obj = static_cast<TevlObjectHead *>(v->tableObject);
    v->tableObject = NULL;
    if (obj != NULL && obj->kind == TEVL_OBJECT_FORMAT && --obj->useCount == 0)
        obj->destroy(obj);
}

XUStatus tevl_timestamp(TevlContext *ctx, TevlValue *format, TevlValue *result)
{
    // The result falls back in steps: boolean 0 if there is no buffer, the clock reading as a
    // double if formatting or copying fails, and otherwise the text. The status is XU_OK in each
    // case.
    result->type = TEVL_BOOLEAN;
    result->payload.i64 = 0;
    TevlStrbuf *buf = tevl_strbuf_create(ctx, 8192);
    if (buf == NULL)
        return XU_OK;
    result->type = TEVL_DOUBLE;
    result->payload.d = xuClockRead(NULL);
    // A double in place of a format asks for the raw clock reading.
    if (format != NULL && format->type == TEVL_DOUBLE) {
        tevl_strbuf_free(ctx, buf);
        return XU_OK;
    }
    TevlValue *fmt = format;
    if (!tevl_is_bound_format(fmt)) {
        // Without a bound format the datetime holder of the context supplies its own format, or
        // serves as the format argument itself if it has none.
        TevlValue *holder = ctx->holders[TEVL_DATETIME];
        fmt = holder != NULL && holder->format != NULL ? holder->format : holder;
    }
    if (tevl_value_format(ctx, result, fmt, buf, 0) == XU_OK) {
        // The result is still the number being formatted, so it is overwritten only after the copy
        // has succeeded.
        char *text = tevl_text_dup(ctx, buf->text, buf->length);
        if (text != NULL) {
            result->type = TEVL_STRING;
            result->payload.text = text;
            result->length = static_cast<int64_t>(buf->length);
        }
    }
    tevl_strbuf_free(ctx, buf);
    return XU_OK;
}

/* ------------------------------------------------------ message texts */

namespace {

/* The message in at most 1998 UTF-16 units; on a formatting failure the
 * format text itself, widened, with the formatter's status. */
XUStatus formatWide(TevlContext *ctx, const char *format, va_list args, XUChar *text,
                    size_t *units)
{
    XUChar wideFormat[512];
    size_t n = strlen(format);
    // The format text is cut to 511 characters and widened byte by byte, so bytes above 127 become
    // single units and are not decoded as UTF-8.
    if (n >= sizeof wideFormat / sizeof wideFormat[0])
        n = sizeof wideFormat / sizeof wideFormat[0] - 1;
    for (size_t i = 0; i < n; ++i)
        wideFormat[i] = static_cast<unsigned char>(format[i]);
    // Either journal serves here as a formatter that fills text; the caller must provide room for
    // 1998 units.
    XUJnlh jnl = ctx->journalStream != NULL ? ctx->journalStream : ctx->errorJournal;
    XUStatus st = jnl->jnlFormat(jnl, wideFormat, n, text, 1998, units, args);
    if (st != XU_OK) {
        // At most 511 units are copied, so the fallback fits the caller's array. The failure
        // status is still returned.
        memcpy(text, wideFormat, n * sizeof(XUChar));
        *units = n;
    }
    return st;
}

/* UTF-16 as UTF-8 in out (size - 1 bytes and a NUL); low bytes when the
 * conversion fails. */
void narrowInto(const XUChar *from, size_t count, char *out, size_t size)
{
    // With no room at all not even the terminator may be written. Otherwise out is terminated
    // whatever the conversion returns.
    if (size == 0)
        return;
    size_t written = 0;
    XUStatus cv = gvUtf16ToUtf8(from, count, reinterpret_cast<uint8_t *>(out), size - 1, NULL,
                                &written);
    // Output cut for lack of room is kept, as in appendOutput.
    if (cv != XU_OK && cv != XU_OUTFULL) {
        written = 0;
        for (size_t i = 0; i < count && written + 1 < size; ++i)
            out[written++] = static_cast<char>(from[i] & 0xff);
    }
    out[written] = 0;
}

XUStatus formatInto(TevlContext *ctx, char *out, size_t size, const char *format, va_list args)
{
    XUChar text[1998];
    size_t units = 0;
    // The text is narrowed even when formatting failed, so the caller gets the bare format text
    // along with the error status.
    XUStatus st = formatWide(ctx, format, args, text, &units);
    narrowInto(text, units, out, size);
    return st;
}

} // namespace

// Returns a new string that the caller frees with tevl_free. Unlike the variants with a buffer, it
// gives NULL when formatting fails and drops the fallback text.
char *tevl_format_message(TevlContext *ctx, const char *format, ...)
{
    XUChar text[1998];
    size_t units = 0;
    va_list args;
    va_start(args, format);
    XUStatus st = formatWide(ctx, format, args, text, &units);
    va_end(args);
    if (st != XU_OK)
        return NULL;
    // One UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair needs 4 for its two
    // units. Ten units thus get 31 bytes with the terminator, and the conversion cannot run out of
    // room.
    const size_t room = 3 * units + 1;
    auto *out = static_cast<char *>(tevl_alloc(ctx->generalPool, room));
    if (out == NULL)
        return NULL;
    size_t written = 0;
    if (gvUtf16ToUtf8(text, units, reinterpret_cast<uint8_t *>(out), room - 1, NULL, &written) !=
        XU_OK) {
        tevl_free(out);
        return NULL;
    }
    out[written] = 0;
    return out;
}

// The one variant with a buffer that honours the size passed in; longer messages are cut to size -
// 1 bytes.
XUStatus tevl_format_message_buf(TevlContext *ctx, char *out, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    XUStatus st = formatInto(ctx, out, size, format, args);
    va_end(args);
    return st;
}

// The size argument has no effect: out must hold 1024 bytes whatever the caller passes.
XUStatus tevl_format_message_1k(TevlContext *ctx, char *out, size_t ignored, const char *format,
                                ...)
{
    (void)ignored;
    va_list args;
    va_start(args, format);
    XUStatus st = formatInto(ctx, out, 1024, format, args);
    va_end(args);
    return st;
}

// As with the 1024-byte variant, the room is fixed, here at 256 bytes including the terminator.
// tevl_fmtvar passes 0 as size and relies on this with its array of 256.
XUStatus tevl_format_message_256(TevlContext *ctx, char *out, size_t ignored, const char *format,
                                 ...)
{
    (void)ignored;
    va_list args;
    va_start(args, format);
    XUStatus st = formatInto(ctx, out, 256, format, args);
    va_end(args);
    return st;
}
