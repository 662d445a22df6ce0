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
    // A text without an object or without characters counts as blank, and so does one of length 0,
    // for which the loop does not run.
    auto *text = static_cast<const XUEfncText *>(xuefncEntry(block_, k)->value);
    if (text == nullptr || text->text == nullptr)
        return true;
    // The unit width follows the function object's encoding. Comparing single bytes is enough for
    // UTF-8, because the byte of a space never occurs inside a longer character.
    bool narrow = fn_ != nullptr && fn_->textEncoding == NLSCEI_UTF8;
    for (uint64_t i = 0; i < text->length; ++i) {
        unsigned unit = narrow ? static_cast<const uint8_t *>(text->text)[i]
                               : static_cast<const XUChar *>(text->text)[i];
        // Only the plain space counts as blank; a tab or a no-break space makes the text
        // non-blank.
        if (unit != u' ')
            return false;
    }
    return true;
}

bool Call::narrowText(int k, char *out, size_t room, size_t *bytes) const
{
    *bytes = 0;
    // The byte count is already 0 at this point, so a caller that gets false does not see an old
    // length.
    if (!isText(k))
        return false;
    auto *text = static_cast<const XUEfncText *>(xuefncEntry(block_, k)->value);
    if (text == nullptr || (text->text == nullptr && text->length > 0))
        return false;
    if (fn_ != nullptr && fn_->textEncoding == NLSCEI_UTF8) {
        // A text that does not fit is refused, never cut, since a shortened text could read as a
        // different number. No terminating zero is written either: fnStrtod passes one byte less
        // than its buffer holds and adds the zero itself.
        if (text->length > room)
            return false;
        std::memcpy(out, text->text, text->length);
        *bytes = text->length;
        return true;
    }
    size_t read = 0;
    // Only a full output buffer counts as failure here. The number of units read is required by
    // the call but not used.
    return gvUtf16ToUtf8(static_cast<const XUChar *>(text->text), text->length,
                         reinterpret_cast<uint8_t *>(out), room, &read, bytes) != XU_OUTFULL;
}

// Drops the start of text k after a body has parsed the copy made by narrowText. The count is
// therefore in UTF-8 bytes even when the text itself is UTF-16. Only the pointer and length in the
// caller's text object change; no characters are moved or copied.
void Call::setRestOfText(int k, size_t bytes)
{
    if (!isText(k))
        return;
    auto *text = static_cast<XUEfncText *>(xuefncEntry(block_, k)->value);
    if (text == nullptr || text->text == nullptr)
        return;
    if (fn_ != nullptr && fn_->textEncoding == NLSCEI_UTF8) {
        // The skip is held to the length, because the length is unsigned and would wrap around if
        // more were taken off.
        const size_t skip = bytes < text->length ? bytes : text->length;
        text->text = static_cast<const char *>(text->text) + skip;
        text->length -= skip;
        return;
    }
    /* The units whose UTF-8 form makes up those bytes. */
    const auto *units = static_cast<const XUChar *>(text->text);
    // u counts UTF-16 units and used the UTF-8 bytes they stand for. For "2.5" followed by other
    // text, 3 bytes are reached after 3 units; an accented e before the cut would add 2 bytes for
    // 1 unit.
    size_t u = 0, used = 0;
    while (u < text->length && used < bytes) {
        // The bound u + 1 < length comes before units[u + 1] is read, so a high surrogate at the
        // very end is not taken for a pair.
        const bool pair = units[u] >= 0xd800 && units[u] < 0xdc00 && u + 1 < text->length &&
                          units[u + 1] >= 0xdc00 && units[u + 1] < 0xe000;
        // A pair takes 4 bytes in UTF-8; single units take 1 below 0x80, 2 below 0x800 and 3 above
        // that.
        used += pair ? 4 : units[u] < 0x80 ? 1 : units[u] < 0x800 ? 2 : 3;
        u += pair ? 2 : 1;
    }
    text->text = units + u;
    text->length -= u;
}

// Gives false for a text with no characters, or in UTF-8 when nothing could be decoded, and then
// leaves *codePoint untouched. fnCodepoint turns this into the no-result code.
bool Call::firstCharacter(int k, uint32_t *codePoint) const
{
    auto *text = static_cast<const XUEfncText *>(xuefncEntry(block_, k)->value);
    if (text == nullptr || text->text == nullptr || text->length == 0)
        return false;
    if (fn_ != nullptr && fn_->textEncoding == NLSCEI_UTF8) {
        uint32_t out[1];
        size_t written = 0;
        // A UTF-8 character has at most 4 bytes, so looking at more is pointless, and the output
        // has room for one code point only. Success is judged by the number written.
        const size_t take = text->length < 4 ? text->length : 4;
        gvUtf8ToUtf32(static_cast<const uint8_t *>(text->text), take, out, 1, nullptr, &written);
        if (written == 0)
            return false;
        *codePoint = out[0];
        return true;
    }
    const auto *units = static_cast<const XUChar *>(text->text);
    // A pair holds 10 bits in each half, offset by 0x10000: 0xd83d 0xde00 gives 0x10000 + (0x3d <<
    // 10) + 0x200 = 0x1f600. The length is tested before the second unit is read.
    if (units[0] >= 0xd800 && units[0] < 0xdc00 && text->length > 1 && units[1] >= 0xdc00 &&
        units[1] < 0xe000)
        *codePoint = 0x10000u + ((units[0] - 0xd800u) << 10) + (units[1] - 0xdc00u);
    else
        *codePoint = units[0];
    return true;
}

// Gives a body room for count doubles, or null, which the body must check. The memory is not given
// back here but stays in the function object's pool, so it lasts beyond the call and further calls
// on the same object take more.
double *Call::scratch(size_t count)
{
    // The division keeps count * sizeof(double) from wrapping around to a small size.
    if (fn_ == nullptr || count > SIZE_MAX / sizeof(double))
        return nullptr;
    // The pool is made on first use and kept in the function object, so functions that need no
    // scratch memory never create one. It comes from the kernel handle of the extension the object
    // belongs to.
    if (fn_->pool == nullptr) {
        XUPoolCreateParms parms{};
        XUHndlp kernel = static_cast<XUExtHeader *>(fn_->library)->hndl;
        fn_->pool = xuPoolCreate(kernel, &parms, nullptr, XUEFNC_POOL_NAME);
        if (fn_->pool == nullptr)
            return nullptr;
    }
    // Zeroing is not asked for, so the contents must be written before they are read.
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
// For functions that take one number in an argument block, such as FACT. kOneNumber below also
// takes one number but stands for a different entry signature.
constexpr XUEfncDescriptor kOne = {1, 1, kFlags, 1, 0, {item(XUEFNC_ITEM_NUMBER, "n")}};
constexpr XUEfncDescriptor kTwo = {
    2, 2, kFlags, 2, 0, {item(XUEFNC_ITEM_NUMBER, "x"), item(XUEFNC_ITEM_NUMBER, "y")}};
// The second number may be absent, so a body must look at the count before it reads it.
constexpr XUEfncDescriptor kOneOrTwo = {
    1, 2, kFlags, 2, 0, {item(XUEFNC_ITEM_NUMBER, "x"), item(XUEFNC_ITEM_NUMBER, "unit")}};
// Tells the caller that the function changes its arguments, so that it takes the new values over
// after the call. FREXP needs it for the exponent and STRTOD for the rest of the text.
constexpr int32_t kCopyBack = kFlags | XUEFNC_COPY_BACK;
// The flag says the entry is called with the number itself. A function using this descriptor goes
// into the table without the entry<> wrapper and has to check its own arguments.
constexpr XUEfncDescriptor kOneNumber = {1, 1, kFlags | XUEFNC_ONE_NUMBER, 1, 0,
                                         {item(XUEFNC_ITEM_NUMBER, "x")}};
constexpr XUEfncDescriptor kFrexp = {
    2, 2, kCopyBack, 2, 0, {item(XUEFNC_ITEM_NUMBER, "x"), item(XUEFNC_ITEM_NUMBER, "exponent")}};
// Two points are the shortest path, hence at least 4 values.
constexpr XUEfncDescriptor kPairs = {4, 0, kFlags | XUEFNC_ARGS_EVEN, 1, 0,
                                     {item(XUEFNC_ITEM_NUMBER, "coordinate")}};
// One x followed by pairs always makes an odd count. The minimum of 3 is a single point, for which
// fnInterpol answers that point's y whatever x is.
constexpr XUEfncDescriptor kPoints = {
    3, 0, kFlags | XUEFNC_ARGS_ODD, 2, 0,
    {item(XUEFNC_ITEM_NUMBER, "x"), item(XUEFNC_ITEM_NUMBER, "point")}};
constexpr XUEfncDescriptor kStrtod = {1, 1, kCopyBack | XUEFNC_TEXTS_KIND8, 1, 0,
                                      {item(XUEFNC_ITEM_TEXT, "text")}};
constexpr XUEfncDescriptor kText = {1, 1, kFlags, 1, 0, {item(XUEFNC_ITEM_TEXT, "text")}};
// The result is a text, so the entry receives an XUEfncTextResult where others get an
// XUEfncResult. That is why fnHexfloat is listed unwrapped and does its own checks of block and
// count.
constexpr XUEfncDescriptor kNumberToText = {1, 1, kFlags | XUEFNC_CHAR_FUNC, 1, 0,
                                            {item(XUEFNC_ITEM_NUMBER, "x")}};
// Has the one-text flag as well, so the entry takes the characters, their count and the text
// result directly, without a block.
constexpr XUEfncDescriptor kTextToText = {1, 1, kFlags | XUEFNC_CHAR_FUNC | XUEFNC_ONE_TEXT, 1, 0,
                                          {item(XUEFNC_ITEM_TEXT, "text")}};
/* A text and the informat that reads it. */
constexpr XUEfncDescriptor kInformat = {
    2, 2, kFlags, 2, 0, {item(XUEFNC_ITEM_TEXT, "text"), item(XUEFNC_ITEM_TEXT, "informat")}};

/* ------------------------------------------------------------ entries */

/* The general form: a block of the declared shape reaches the body; an
 * argument count the descriptor does not allow is refused as a whole. */
template <Body body> int32_t entry(XUEfncArgBlock *block, void *result, XUEfncFunction *fn)
{
    // The Call is built before anything is checked, because a refusal is also reported through it.
    Call call(block, result, fn);
    if (!call.wellFormed() || fn == nullptr || fn->descriptor == nullptr)
        return call.fail(XUEFNC_INTERNAL);
    const XUEfncDescriptor *d = fn->descriptor;
    // A maximum of 0 means no limit, so it must not be compared with the count.
    if (call.count() < d->minArgs || (d->maxArgs > 0 && call.count() > d->maxArgs))
        return call.fail(XUEFNC_ARGS_ILLEGAL);
    return body(call);
}

// The descriptor and the entry must agree: the flags tell the caller which signature to cast the
// entry back to, and nothing in the table checks this.
struct FunctionRow {
    const XUChar *name;     /* upper case */
    const XUEfncDescriptor *descriptor;
    void *entry;            /* the general form, or the form the flags name */
    bool narrowTexts;       /* also found as name + "#", taking UTF-8 texts */
};

// Lets entries of different signatures share one column. Each may be called only after a cast back
// to its own type.
template <class F> void *entryOf(F f) { return reinterpret_cast<void *>(f); }

// Searched from the top, so the order of rows does not matter but a repeated name would hide the
// later row. CBRT, HEXFLOAT and NORMNUM are listed without entry<> because their signatures or
// results differ from the general form.
const FunctionRow kFunctions[] = {
    {u"CBRT", &kOneNumber, entryOf(fnCbrt), false},
    {u"COALESCE", &kValues, entryOf(entry<fnCoalesce>), false},
    {u"COMB", &kTwo, entryOf(entry<fnComb>), false},
    {u"CSS", &kValues, entryOf(entry<fnCss>), false},
    {u"CODEPOINT", &kText, entryOf(entry<fnCodepoint>), false},
    {u"CV", &kValues, entryOf(entry<fnCv>), false},
    {u"FACT", &kOne, entryOf(entry<fnFact>), false},
    {u"FREXP", &kFrexp, entryOf(entry<fnFrexp>), false},
    {u"GCD", &kValues, entryOf(entry<fnGcd>), false},
    {u"GEOMEAN", &kValues, entryOf(entry<fnGeomean>), false},
    {u"GEOMEANZ", &kValues, entryOf(entry<fnGeomeanz>), false},
    {u"HARMEAN", &kValues, entryOf(entry<fnHarmean>), false},
    {u"HARMEANZ", &kValues, entryOf(entry<fnHarmeanz>), false},
    {u"HEXFLOAT", &kNumberToText, entryOf(fnHexfloat), false},
    {u"HYPOT", &kTwo, entryOf(entry<fnHypot>), false},
    {u"INPUTN", &kInformat, entryOf(entry<fnInputn>), true},
    {u"INTERPOL", &kPoints, entryOf(entry<fnInterpol>), false},
    {u"IQR", &kValues, entryOf(entry<fnIqr>), false},
    {u"KURTOSIS", &kValues, entryOf(entry<fnKurtosis>), false},
    {u"LCM", &kValues, entryOf(entry<fnLcm>), false},
    {u"MAD", &kValues, entryOf(entry<fnMad>), false},
    {u"MAX", &kValues, entryOf(entry<fnMax>), false},
    {u"MEAN", &kValues, entryOf(entry<fnMean>), false},
    {u"MEDIAN", &kValues, entryOf(entry<fnMedian>), false},
    {u"MIN", &kValues, entryOf(entry<fnMin>), false},
    {u"MISSING", &kAnyValues, entryOf(entry<fnMissing>), false},
    {u"MOD", &kTwo, entryOf(entry<fnMod>), false},
    {u"MODZ", &kTwo, entryOf(entry<fnModz>), false},
    {u"N", &kValues, entryOf(entry<fnN>), false},
    {u"NMISS", &kValues, entryOf(entry<fnNmiss>), false},
    {u"NORMNUM", &kTextToText, entryOf(fnNormnum), false},
    {u"ORDINAL", &kRankValues, entryOf(entry<fnOrdinal>), false},
    {u"PATHLEN", &kPairs, entryOf(entry<fnPathlen>), false},
    {u"PCTL", &kRankValues, entryOf(entry<fnPctl>), false},
    {u"PERM", &kOneOrTwo, entryOf(entry<fnPerm>), false},
    {u"RANGE", &kValues, entryOf(entry<fnRange>), false},
    {u"RMS", &kValues, entryOf(entry<fnRms>), false},
    {u"ROUND", &kOneOrTwo, entryOf(entry<fnRound>), false},
    {u"ROUNDE", &kOneOrTwo, entryOf(entry<fnRounde>), false},
    {u"ROUNDZ", &kOneOrTwo, entryOf(entry<fnRoundz>), false},
    {u"SKEWNESS", &kValues, entryOf(entry<fnSkewness>), false},
    {u"SMALLEST", &kRankValues, entryOf(entry<fnSmallest>), false},
    {u"STD", &kValues, entryOf(entry<fnStd>), false},
    {u"STDERR", &kValues, entryOf(entry<fnStderr>), false},
    {u"STRTOD", &kStrtod, entryOf(entry<fnStrtod>), true},
    {u"SUM", &kValues, entryOf(entry<fnSum>), false},
    {u"TRUNC", &kTwo, entryOf(entry<fnTrunc>), false},
    {u"USS", &kValues, entryOf(entry<fnUss>), false},
    {u"VAR", &kValues, entryOf(entry<fnVar>), false},
};

/* ------------------------------------------------------------- lookup */

XUChar upper(XUChar c) { return c >= u'a' && c <= u'z' ? static_cast<XUChar>(c - 32) : c; }

// The row name ends with a zero, while the other name is counted and may have none. For MEANS the
// row MEAN ends at index 4 and fails there; for MEA the loop passes, but the row still has an N
// left, so the last test fails.
bool sameName(const XUChar *row, const XUChar *name, size_t units)
{
    size_t i = 0;
    for (; i < units; ++i)
        if (row[i] == 0 || row[i] != upper(name[i]))
            return false;
    return row[i] == 0;
}

// A trailing "#" is cut off before the comparison and then restricts the match to rows that take
// UTF-8 texts. "inputn#" finds INPUTN, while "MEDIAN#" finds nothing although MEDIAN exists. A
// lone "#" leaves an empty name, which matches no row.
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

// Makes a new function object for each successful call; the caller owns it and gives it back
// through freeFunction or the library's release call. The last three parameters are not used. An
// unknown name and a failed allocation both give null.
XUEfncFunction *lookup(XUEfncExt *lib, const XUChar *name, XUStrSize units, int64_t,
                       const void *, int64_t)
{
    // The count is signed, so it is tested before the cast, which would turn a negative one into a
    // huge size.
    if (lib == nullptr || name == nullptr || units <= 0)
        return nullptr;
    const FunctionRow *row = findRow(name, static_cast<size_t>(units));
    if (row == nullptr)
        return nullptr;
    XUPoolh pool = lib->base.pool;
    // Zeroing matters: Call::scratch takes a null pool as the sign that none has been made yet.
    auto *fn = static_cast<XUEfncFunction *>(xumAlloc(pool, sizeof(XUEfncFunction), XU_MEM_ZERO));
    if (fn == nullptr)
        return nullptr;
    fn->entry = row->entry;
    fn->descriptor = row->descriptor;
    // Also set for a name with "#". The caller of that form switches the object to UTF-8 before
    // its first call.
    fn->textEncoding = NLSCEI_UTF16;
    fn->library = lib;
    // Points into the static table, so the name needs no copy and no release of its own.
    fn->name = row->name;
    fn->nameUnits = static_cast<int64_t>(nameUnits(row->name));
    fn->ownerPool = pool;
    return fn;
}

// Uses the pool stored in the object and not the extension passed in. A null object, or one
// without an owner pool, is left alone.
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

// Declared ahead because kDescriptor and realDestroy refer to each other.
XUStatus realDestroy(void *ext);

// The size given is that of the whole XUEfncExt, not just its base, so that the created object has
// room for the two function slots.
const XUExtDescriptor kDescriptor = {
    "xuefnc pool", sizeof(XUEfncExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

// Creates the extension and is the one name here given default visibility. The caller gets null if
// the creation fails.
extern "C" __attribute__((visibility("default"))) XUExtensionh xuefnc(XUHndlp handle,
                                                                     XUJnlh journal)
{
    auto *lib = static_cast<XUEfncExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (lib == nullptr)
        return nullptr;
    // lookup and freeFunction are local to this unit, so these slots are the only way for others
    // to reach them. They must be set before the object is returned.
    lib->lookup = lookup;
    lib->freeFunction = freeFunction;
    return lib;
}
