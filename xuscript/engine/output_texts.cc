/*
 * output_texts.cc - the kernel strings runStatements hands back.
 *
 * A host writes each output text and destroys it at once, so a run needs
 * one or two texts alive at a time. Short texts therefore go into blocks
 * the context keeps on a shelf: each block is a whole kernel string record,
 * made once by the string extension over the block's own units, whose last
 * release marks the block free again instead of giving it to the pool. The
 * host sees an ordinary kernel string: it may write, retain, change or
 * destroy it, on any thread, and a text it keeps past the run or the
 * context stays valid, since a block is reused only after its last release.
 *
 * Each block carries its own state word, so that a text costs no lock and
 * no shared count: only the context takes a block that is home, and only
 * the last release brings it home, with a plain store as its last touch of
 * the block. The record's release slot is the block's own: it counts
 * references as the shared slot does and sends the last release home
 * directly. A context that goes frees the blocks that are home and leaves
 * those still out with the process's strays, which are freed once home (at
 * the next context's end, or when the engine is unloaded): so a release
 * never frees, and never races a context's end for the block. A block on
 * the shelf was made by the context's own string extension, which lives as
 * long as the context: taking it again only refills the record's fields.
 */
#include "context_state.h"
#include "interp.h"
#include "values.h"

#include "gvdigits.hh"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr size_t kBlockUnits = 120; /* covers a line of template text */
constexpr int kShelfSlots = 8;

/* Where a block is. */
constexpr uint8_t kHome = 0; /* released: its context may hand it out (or, a stray, free it) */
constexpr uint8_t kOut = 1;  /* the host holds it */

} // namespace

struct OutputBlock {
    XUString record;                       /* first: the block is the record */
    std::atomic<uint8_t> state;
    XUStatus (*stringRelease)(void *self); /* the extension's own last release */
    OutputBlock *nextStray;                /* in the strays, once its context went */
    XUChar units[kBlockUnits + 1];
};

OutputBlock xuscNoOutputBlock{{}, {kOut}, nullptr, nullptr, {}};

/* Used by the context's thread alone; the blocks' states are the only
 * words another thread writes. */
struct OutputShelf {
    OutputBlock *blocks[kShelfSlots]{};
};

namespace {

/* A one-byte or four-byte field and the reserved bytes after it, in one
 * store. */
inline void storeWord(XUString *record, size_t offset, uint64_t value)
{
    std::memcpy(reinterpret_cast<unsigned char *>(record) + offset, &value, sizeof value);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a field is the low part of its word");
static_assert(offsetof(XUString, reserved1) == offsetof(XUString, isStatic) + 1 &&
                  sizeof(XUString::reserved1) == 7,
              "isStatic and reserved1 fill one word");
static_assert(offsetof(XUString, reserved2) == offsetof(XUString, needsFree) + 1 &&
                  sizeof(XUString::reserved2) == 7,
              "needsFree and reserved2 fill one word");
static_assert(offsetof(XUString, reserved3) == offsetof(XUString, encoding) + 4 &&
                  sizeof(NLScei) == 4 && sizeof(XUString::reserved3) == 4,
              "encoding and reserved3 fill one word");

/* The fields stringInitStatic sets, in whole words. */
inline void restoreFields(XUString *record)
{
    storeWord(record, offsetof(XUString, isStatic), TRUE);
    storeWord(record, offsetof(XUString, needsFree), FALSE);
    record->allocSize = 0;
    storeWord(record, offsetof(XUString, encoding), static_cast<uint32_t>(NLSCEI_UTF16));
}

/* Last release of a text the host changed: the extension frees what the
 * change allocated, then the block goes home. */
[[gnu::noinline]] XUStatus releaseBlock(void *self)
{
    auto *block = static_cast<OutputBlock *>(self);
    XUStatus status = block->record.needsFree ? block->stringRelease(self) : XU_OK;
    block->state.store(kHome, std::memory_order_release);
    return status;
}

/* The record's release slot: the reference count kept as the shared slot
 * keeps it, the last release going home without a further call through
 * the header. A text the host left as it was (needsFree still FALSE: every
 * change through the string extension copies the text first) owns
 * nothing. */
XUStatus releaseText(void *self)
{
    auto *block = static_cast<OutputBlock *>(self);
    auto *count = &block->record.hdr.refCount;
    if (__builtin_expect(__atomic_load_n(count, __ATOMIC_ACQUIRE) != 1, 0)) {
        const int64_t left = __atomic_sub_fetch(count, 1, __ATOMIC_ACQ_REL);
        if (left > 0)
            return XU_OK;
        if (left < 0)
            return XU_ARGERROR; /* released once too often: leave it alone */
    } else {
        __atomic_store_n(count, 0, __ATOMIC_RELAXED);
    }
    if (__builtin_expect(block->record.needsFree, 0))
        return releaseBlock(self);
    block->state.store(kHome, std::memory_order_release);
    return XU_OK;
}

/* A block that is home, marked out, its record ready but for the text:
 * the fields as stringInitStatic sets them, whatever the host wrote into
 * the last text's, the header kept. */
OutputBlock *reuse(XUScriptContext *context, OutputBlock *block)
{
    block->state.store(kOut, std::memory_order_relaxed);
    XUString *record = &block->record;
    record->hdr.refCount = 1;
    record->extHandle = context->xustring;
    record->pool = context->pool;
    restoreFields(record);
    return block;
}

/* A block for the next text, its record ready but for the text, marked
 * out: the first block that is home, else a
 * new one in a free place; NULL when every place holds a block the host
 * still has (or none could be made). */
__attribute__((noinline)) OutputBlock *takeAnyBlock(XUScriptContext *context,
                                                    EngineContextState *state)
{
    if (state == nullptr)
        return nullptr;
    if (state->outputs == nullptr)
        state->outputs = new (std::nothrow) OutputShelf();
    OutputShelf *shelf = state->outputs;
    if (shelf == nullptr)
        return nullptr;
    for (OutputBlock *&slot : shelf->blocks) {
        OutputBlock *block = slot;
        if (block == nullptr) {
            block = static_cast<OutputBlock *>(std::malloc(sizeof(OutputBlock)));
            if (block == nullptr)
                return nullptr;
            new (&block->state) std::atomic<uint8_t>(kOut);
            XUString *record = &block->record;
            context->xustring->stringInitStatic(static_cast<XUExtensionh>(context->xustring),
                                                record, context->pool, nullptr, 0);
            block->stringRelease = record->hdr.realDestroy;
            record->hdr.realDestroy = releaseBlock;
            record->hdr.release = releaseText;
            slot = block;
            if (&slot == &shelf->blocks[0])
                state->firstOutput = block;
            return block;
        }
        if (block->state.load(std::memory_order_acquire) == kHome)
            return reuse(context, block);
    }
    return nullptr;
}

/* The first block, refilled and marked out, when it is home; else NULL.
 * A host that destroys each text before the next finds it home every
 * time. */
inline OutputBlock *takeFirstBlock(XUScriptContext *context)
{
    EngineContextState *state = xuscContextState(context);
    if (state == nullptr)
        return nullptr;
    OutputBlock *first = state->firstOutput;
    if (first->state.load(std::memory_order_acquire) == kHome)
        return reuse(context, first);
    return nullptr;
}

/* Units of a short text into a block: overlapping fixed-size moves, which
 * cost less than starting a string instruction for a line's length. */
inline void copyUnits(XUChar *to, const XUChar *from, size_t units)
{
    auto *d = reinterpret_cast<unsigned char *>(to);
    auto *s = reinterpret_cast<const unsigned char *>(from);
    const size_t bytes = units * sizeof(XUChar);
    if (bytes >= 16) {
        for (size_t at = 0; at + 16 < bytes; at += 16)
            std::memcpy(d + at, s + at, 16);
        std::memcpy(d + bytes - 16, s + bytes - 16, 16);
    } else if (bytes >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + bytes - 8, s + bytes - 8, 8);
    } else if (bytes >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + bytes - 4, s + bytes - 4, 4);
    } else if (bytes >= 2) {
        std::memcpy(d, s, 2);
    }
}

/* The units of a text and the zero unit after it into a block: a single
 * unit (a line's end) and its zero in one store. */
inline void copyText(XUChar *to, const XUChar *from, size_t units)
{
    if (units == 1) {
        const uint32_t both = from[0];
        std::memcpy(to, &both, sizeof both);
        return;
    }
    copyUnits(to, from, units);
    to[units] = 0;
}

/* The record of a block whose first units hold the text and its zero. */
XUString *handOut(OutputBlock *block, size_t units)
{
    XUString *record = &block->record;
    record->stg = block->units;
    record->len = static_cast<XUStrSize>(units);
    return record;
}

/* The units of each two-digit number, the first in the low half, so that
 * a pair takes one store. */
constexpr std::array<uint32_t, 100> kPairUnits = [] {
    std::array<uint32_t, 100> pairs{};
    for (uint32_t n = 0; n < 100; ++n)
        pairs[n] = (u'0' + n / 10) | static_cast<uint32_t>(u'0' + n % 10) << 16;
    return pairs;
}();

inline void putPair(XUChar *at, uint32_t pair)
{
    std::memcpy(at, &kPairUnits[pair], sizeof(uint32_t));
}

/* The decimal digits of a magnitude below 2^32, ending at end; the first
 * one. */
inline XUChar *smallDigits(uint32_t magnitude, XUChar *end)
{
    XUChar *at = end;
    while (magnitude >= 100) {
        const uint32_t rest = magnitude / 100;
        putPair(at -= 2, magnitude - rest * 100);
        magnitude = rest;
    }
    if (magnitude >= 10)
        putPair(at -= 2, magnitude);
    else
        *--at = static_cast<XUChar>(u'0' + magnitude);
    return at;
}

/* decimalDigits of a magnitude of 2^32 or more: the 64-bit divisions until
 * it is below, out of line, so that the usual case keeps to few registers. */
[[gnu::noinline]] XUChar *wideDigits(uint64_t magnitude, XUChar *end)
{
    XUChar *at = end;
    while (magnitude > UINT32_MAX) {
        const uint64_t rest = magnitude / 100;
        putPair(at -= 2, static_cast<uint32_t>(magnitude - rest * 100));
        magnitude = rest;
    }
    return smallDigits(static_cast<uint32_t>(magnitude), at);
}

/* The decimal digits of magnitude, ending at end; the first one. */
inline XUChar *decimalDigits(uint64_t magnitude, XUChar *end)
{
    if (magnitude > UINT32_MAX)
        return wideDigits(magnitude, end);
    return smallDigits(static_cast<uint32_t>(magnitude), end);
}

} // namespace

namespace {

/* Blocks whose context went while the host held them: each is freed once
 * its last release has brought it home. Plain data, so that a context that
 * ends during the process's own end still finds them. */
std::mutex strayLock;
OutputBlock *strays = nullptr;

/* Frees the strays that are home. The caller holds strayLock. */
void sweepStrays()
{
    for (OutputBlock **at = &strays; *at != nullptr;) {
        OutputBlock *block = *at;
        if (block->state.load(std::memory_order_acquire) == kHome) {
            *at = block->nextStray;
            std::free(block);
        } else {
            at = &block->nextStray;
        }
    }
}

/* The engine is unloaded: what is home goes (a block the host still holds
 * has lost the code that would release it anyway). */
__attribute__((destructor)) void sweepStraysAtUnload()
{
    std::lock_guard<std::mutex> hold(strayLock);
    sweepStrays();
}

} // namespace

void xuscCloseOutputShelf(OutputShelf *shelf)
{
    if (shelf == nullptr)
        return;
    for (OutputBlock *block : shelf->blocks) {
        if (block == nullptr)
            continue;
        /* A release's last touch is its store of kHome. */
        if (block->state.load(std::memory_order_acquire) == kHome) {
            std::free(block);
            continue;
        }
        std::lock_guard<std::mutex> hold(strayLock);
        sweepStrays();
        block->nextStray = strays;
        strays = block;
    }
    delete shelf;
}

namespace {

/* xuscOutputString when the first block is out: another block, else a
 * string of the pool. Out of line, so that the usual case calls nothing. */
[[gnu::noinline]] XUString *outputElsewhere(XUScriptContext *context, const XUChar *text,
                                            size_t units)
{
    OutputBlock *block =
        units <= kBlockUnits ? takeAnyBlock(context, xuscContextState(context)) : nullptr;
    if (block == nullptr)
        return xuscNewText(context, text, static_cast<XUStrSize>(units));
    copyText(block->units, text, units);
    return handOut(block, units);
}

} // namespace

XUString *xuscOutputString(XUScriptContext *context, const XUChar *text, size_t units)
{
    OutputBlock *block = units <= kBlockUnits ? takeFirstBlock(context) : nullptr;
    if (block == nullptr)
        return outputElsewhere(context, text, units);
    copyText(block->units, text, units);
    return handOut(block, units);
}

namespace {

/* The magnitude of an integer value and whether it is below zero. */
inline uint64_t magnitudeOf(char letter, cVal value, bool *negative)
{
    *negative = letter == C_INTEGER && value.intValue < 0;
    return *negative ? 0 - value.uintValue : value.uintValue;
}

inline XUChar *integerUnits(char letter, cVal value, XUChar *end)
{
    bool negative = false;
    XUChar *first = decimalDigits(magnitudeOf(letter, value, &negative), end);
    if (negative)
        *--first = u'-';
    return first;
}

/* The text of a magnitude and its sign in a block, handed out: the digits
 * go straight into the block, from their end. */
inline XUString *digitsInto(OutputBlock *block, uint64_t magnitude, bool negative)
{
    const size_t units = gvDecimalDigits(magnitude) + (negative ? 1 : 0);
    static_assert(21 <= kBlockUnits, "a number fits a block");
    block->units[units] = 0;
    decimalDigits(magnitude, block->units + units);
    if (negative)
        block->units[0] = u'-';
    return handOut(block, units);
}

[[gnu::noinline]] XUString *wideDigitsInto(OutputBlock *block, uint64_t magnitude, bool negative)
{
    return digitsInto(block, magnitude, negative);
}

/* The text of an integer in a block, handed out. A magnitude of 2^32 or
 * more goes out of line, so that the usual one calls nothing. */
inline XUString *integerInto(OutputBlock *block, char letter, cVal value)
{
    bool negative = false;
    const uint64_t magnitude = magnitudeOf(letter, value, &negative);
    if (magnitude > UINT32_MAX)
        return wideDigitsInto(block, magnitude, negative);
    return digitsInto(block, static_cast<uint32_t>(magnitude), negative);
}

/* xuscOutputInteger when the first block is out: another block, else a
 * string of the pool. */
[[gnu::noinline]] XUString *integerElsewhere(XUScriptContext *context, char letter, cVal value)
{
    if (OutputBlock *block = takeAnyBlock(context, xuscContextState(context)))
        return integerInto(block, letter, value);
    XUChar text[24];
    XUChar *const end = text + sizeof text / sizeof text[0];
    const XUChar *first = integerUnits(letter, value, end);
    return xuscNewText(context, first, static_cast<XUStrSize>(end - first));
}

} // namespace

XUChar *xuscIntegerUnits(char letter, cVal value, XUChar *end)
{
    return integerUnits(letter, value, end);
}

XUString *xuscOutputInteger(XUScriptContext *context, char letter, cVal value)
{
    OutputBlock *block = takeFirstBlock(context);
    if (block == nullptr)
        return integerElsewhere(context, letter, value);
    return integerInto(block, letter, value);
}
