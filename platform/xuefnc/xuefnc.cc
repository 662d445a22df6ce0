/*
 * xuefnc.cc - the "xuefnc" extension: the table of functions by name, what
 * each one takes, the lookup that hands out function objects, and the
 * general-form entry that checks a call's shape before a body runs.
 *
 * A new function is one row of kFunctions (name, descriptor, entry) and a
 * body in the file of its kind.
 */
#include "gvutf.h"
#include "library.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xuefnc");

namespace efnc {

/* ------------------------------------------------------- Call helpers */

bool Call::blankText(int k) const
{
    auto *text = static_cast<const XUEfncText *>(xuefncEntry(block_, k)->value);
    if (text == nullptr || text->text == nullptr)
        return true;
    bool narrow = fn_ != nullptr && fn_->textEncoding == NLSCEI_UTF8;
    for (uint64_t i = 0; i < text->length; ++i) {
        unsigned unit = narrow ? static_cast<const uint8_t *>(text->text)[i]
                               : static_cast<const XUChar *>(text->text)[i];
        if (unit != u' ')
            return false;
    }
    return true;
}

bool Call::narrowText(int k, char *out, size_t room, size_t *bytes) const
{
    *bytes = 0;
    if (!isText(k))
        return false;
    auto *text = static_cast<const XUEfncText *>(xuefncEntry(block_, k)->value);
    if (text == nullptr || (text->text == nullptr && text->length > 0))
        return false;
    if (fn_ != nullptr && fn_->textEncoding == NLSCEI_UTF8) {
        if (text->length > room)
            return false;
        std::memcpy(out, text->text, text->length);
        *bytes = text->length;
        return true;
    }
    size_t read = 0;
    return gvUtf16ToUtf8(static_cast<const XUChar *>(text->text), text->length,
                         reinterpret_cast<uint8_t *>(out), room, &read, bytes) != XU_OUTFULL;
}

double *Call::scratch(size_t count)
{
    if (fn_ == nullptr || count > SIZE_MAX / sizeof(double))
        return nullptr;
    if (fn_->pool == nullptr) {
        XUPoolCreateParms parms{};
        XUHndlp kernel = static_cast<XUExtHeader *>(fn_->library)->hndl;
        fn_->pool = xuPoolCreate(kernel, &parms, nullptr, XUEFNC_POOL_NAME);
        if (fn_->pool == nullptr)
            return nullptr;
    }
    return static_cast<double *>(xumAlloc(fn_->pool, count * sizeof(double), 0));
}

} // namespace efnc

namespace {

using namespace efnc;

/* -------------------------------------------------------- descriptors */

constexpr int32_t kFlags = XUEFNC_THREAD_SAFE;

constexpr XUEfncItem item(uint32_t kind, const char *name) { return XUEfncItem{kind, 0, name, 0}; }

/* Any number of values. */
constexpr XUEfncDescriptor kValues = {1, 0, kFlags, 1, 0, {item(XUEFNC_ITEM_NUMBER, "value")}};
/* Any number of values, numbers or texts. */
constexpr XUEfncDescriptor kAnyValues = {
    1, 0, kFlags, 1, 0, {item(XUEFNC_ITEM_NUMBER | XUEFNC_ITEM_TEXT, "value")}};
/* A rank or percentile, then the values. */
constexpr XUEfncDescriptor kRankValues = {
    2, 0, kFlags, 2, 0, {item(XUEFNC_ITEM_NUMBER, "rank"), item(XUEFNC_ITEM_NUMBER, "value")}};
constexpr XUEfncDescriptor kOne = {1, 1, kFlags, 1, 0, {item(XUEFNC_ITEM_NUMBER, "n")}};
constexpr XUEfncDescriptor kTwo = {
    2, 2, kFlags, 2, 0, {item(XUEFNC_ITEM_NUMBER, "x"), item(XUEFNC_ITEM_NUMBER, "y")}};
constexpr XUEfncDescriptor kOneOrTwo = {
    1, 2, kFlags, 2, 0, {item(XUEFNC_ITEM_NUMBER, "x"), item(XUEFNC_ITEM_NUMBER, "unit")}};
/* A text and the informat that reads it. */
constexpr XUEfncDescriptor kInformat = {
    2, 2, kFlags, 2, 0, {item(XUEFNC_ITEM_TEXT, "text"), item(XUEFNC_ITEM_TEXT, "informat")}};

/* ------------------------------------------------------------ entries */

/* The general form: a block of the declared shape reaches the body; an
 * argument count the descriptor does not allow is refused as a whole. */
template <Body body> int32_t entry(XUEfncArgBlock *block, void *result, XUEfncFunction *fn)
{
    Call call(block, result, fn);
    if (!call.wellFormed() || fn == nullptr || fn->descriptor == nullptr)
        return call.fail(XUEFNC_INTERNAL);
    const XUEfncDescriptor *d = fn->descriptor;
    if (call.count() < d->minArgs || (d->maxArgs > 0 && call.count() > d->maxArgs))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    return body(call);
}

struct FunctionRow {
    const XUChar *name;     /* upper case */
    const XUEfncDescriptor *descriptor;
    XUEfncEntryPoint entry;
    bool narrowTexts;       /* also found as name + "#", taking UTF-8 texts */
};

constexpr FunctionRow kFunctions[] = {
    {u"COALESCE", &kValues, entry<fnCoalesce>, false},
    {u"COMB", &kTwo, entry<fnComb>, false},
    {u"CSS", &kValues, entry<fnCss>, false},
    {u"CV", &kValues, entry<fnCv>, false},
    {u"FACT", &kOne, entry<fnFact>, false},
    {u"GCD", &kValues, entry<fnGcd>, false},
    {u"GEOMEAN", &kValues, entry<fnGeomean>, false},
    {u"GEOMEANZ", &kValues, entry<fnGeomeanz>, false},
    {u"HARMEAN", &kValues, entry<fnHarmean>, false},
    {u"HARMEANZ", &kValues, entry<fnHarmeanz>, false},
    {u"INPUTN", &kInformat, entry<fnInputn>, true},
    {u"IQR", &kValues, entry<fnIqr>, false},
    {u"KURTOSIS", &kValues, entry<fnKurtosis>, false},
    {u"LCM", &kValues, entry<fnLcm>, false},
    {u"MAD", &kValues, entry<fnMad>, false},
    {u"MAX", &kValues, entry<fnMax>, false},
    {u"MEAN", &kValues, entry<fnMean>, false},
    {u"MEDIAN", &kValues, entry<fnMedian>, false},
    {u"MIN", &kValues, entry<fnMin>, false},
    {u"MISSING", &kAnyValues, entry<fnMissing>, false},
    {u"MOD", &kTwo, entry<fnMod>, false},
    {u"MODZ", &kTwo, entry<fnModz>, false},
    {u"N", &kValues, entry<fnN>, false},
    {u"NMISS", &kValues, entry<fnNmiss>, false},
    {u"ORDINAL", &kRankValues, entry<fnOrdinal>, false},
    {u"PCTL", &kRankValues, entry<fnPctl>, false},
    {u"PERM", &kOneOrTwo, entry<fnPerm>, false},
    {u"RANGE", &kValues, entry<fnRange>, false},
    {u"RMS", &kValues, entry<fnRms>, false},
    {u"ROUND", &kOneOrTwo, entry<fnRound>, false},
    {u"ROUNDE", &kOneOrTwo, entry<fnRounde>, false},
    {u"ROUNDZ", &kOneOrTwo, entry<fnRoundz>, false},
    {u"SKEWNESS", &kValues, entry<fnSkewness>, false},
    {u"SMALLEST", &kRankValues, entry<fnSmallest>, false},
    {u"STD", &kValues, entry<fnStd>, false},
    {u"STDERR", &kValues, entry<fnStderr>, false},
    {u"SUM", &kValues, entry<fnSum>, false},
    {u"TRUNC", &kTwo, entry<fnTrunc>, false},
    {u"USS", &kValues, entry<fnUss>, false},
    {u"VAR", &kValues, entry<fnVar>, false},
};

/* ------------------------------------------------------------- lookup */

XUChar upper(XUChar c) { return c >= u'a' && c <= u'z' ? static_cast<XUChar>(c - 32) : c; }

bool sameName(const XUChar *row, const XUChar *name, size_t units)
{
    size_t i = 0;
    for (; i < units; ++i)
        if (row[i] == 0 || row[i] != upper(name[i]))
            return false;
    return row[i] == 0;
}

const FunctionRow *findRow(const XUChar *name, size_t units)
{
    bool narrow = units > 0 && name[units - 1] == u'#';
    if (narrow)
        --units;
    for (const FunctionRow &row : kFunctions)
        if (sameName(row.name, name, units) && (!narrow || row.narrowTexts))
            return &row;
    return nullptr;
}

size_t nameUnits(const XUChar *name)
{
    size_t n = 0;
    while (name[n] != 0)
        ++n;
    return n;
}

XUEfncFunction *lookup(XUEfncExt *lib, const XUChar *name, XUStrSize units, int64_t,
                       const void *, int64_t)
{
    if (lib == nullptr || name == nullptr || units <= 0)
        return nullptr;
    const FunctionRow *row = findRow(name, static_cast<size_t>(units));
    if (row == nullptr)
        return nullptr;
    XUPoolh pool = lib->base.pool;
    auto *fn = static_cast<XUEfncFunction *>(xumAlloc(pool, sizeof(XUEfncFunction), XU_MEM_ZERO));
    if (fn == nullptr)
        return nullptr;
    fn->entry = reinterpret_cast<void *>(row->entry);
    fn->descriptor = row->descriptor;
    fn->textEncoding = NLSCEI_UTF16;
    fn->library = lib;
    fn->name = row->name;
    fn->nameUnits = static_cast<int64_t>(nameUnits(row->name));
    fn->ownerPool = pool;
    return fn;
}

void freeFunction(XUEfncExt *, XUEfncFunction *fn)
{
    if (fn != nullptr && fn->ownerPool != nullptr)
        xumRelease(fn->ownerPool, fn);
}

/* ---------------------------------------------------------- instance */

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuefnc pool", sizeof(XUEfncExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xuefnc(XUHndlp handle,
                                                                     XUJnlh journal)
{
    auto *lib = static_cast<XUEfncExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (lib == nullptr)
        return nullptr;
    lib->lookup = lookup;
    lib->freeFunction = freeFunction;
    return lib;
}
