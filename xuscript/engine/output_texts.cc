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

struct OutputBlock {
    XUString record;                       /* first: the block is the record */
    std::atomic<uint8_t> state;
    XUStatus (*stringRelease)(void *self); /* the extension's own last release */
    OutputBlock *nextStray;                /* in the strays, once its context went */
    XUChar units[kBlockUnits + 1];
};

} // namespace

/* Used by the context's thread alone; the blocks' states are the only
 * words another thread writes. */
struct OutputShelf {
    OutputBlock *blocks[kShelfSlots]{};
};

namespace {

/* Last release of a handed-out text: the extension frees what a change of
 * the text allocated (a text the host left as it was owns nothing), then
 * the block goes home (or, orphaned, is freed). */
[[gnu::noinline]] XUStatus releaseBlock(void *self)
{
    auto *block = static_cast<OutputBlock *>(self);
    XUStatus status = block->record.needsFree ? block->stringRelease(self) : XU_OK;
    block->state.store(kHome, std::memory_order_release);
    return status;
}

/* The record's release slot: the reference count kept as the shared slot
 * keeps it, the last release going home without a further call through
 * the header. */
XUStatus releaseText(void *self)
{
    auto *count = &static_cast<OutputBlock *>(self)->record.hdr.refCount;
    int64_t left = 0;
    if (__atomic_load_n(count, __ATOMIC_ACQUIRE) == 1)
        __atomic_store_n(count, 0, __ATOMIC_RELAXED);
    else
        left = __atomic_sub_fetch(count, 1, __ATOMIC_ACQ_REL);
    if (left > 0)
        return XU_OK;
    if (left < 0)
        return XU_ARGERROR; /* released once too often: leave it alone */
    auto *block = static_cast<OutputBlock *>(self);
    if (block->record.needsFree)
        return releaseBlock(self);
    block->state.store(kHome, std::memory_order_release);
    return XU_OK;
}

/* A block that is home, refilled and marked out: made by this context's
 * extension and cleared by its release, so the fields are set as
 * stringInitStatic sets them, the header kept. */
OutputBlock *reuse(XUScriptContext *context, OutputBlock *block)
{
    block->state.store(kOut, std::memory_order_relaxed);
    XUString *record = &block->record;
    record->hdr.refCount = 1;
    record->extHandle = context->xustring;
    record->isStatic = TRUE;
    std::memset(record->reserved1, 0, sizeof record->reserved1);
    record->pool = context->pool;
    record->needsFree = FALSE;
    std::memset(record->reserved2, 0, sizeof record->reserved2);
    record->allocSize = 0;
    record->encoding = NLSCEI_UTF16;
    record->reserved3 = 0;
    return block;
}

/* takeBlock past its first place: the first block that is home, else a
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
    OutputShelf *shelf = state != nullptr ? state->outputs : nullptr;
    OutputBlock *first = shelf != nullptr ? shelf->blocks[0] : nullptr;
    if (first != nullptr && first->state.load(std::memory_order_acquire) == kHome)
        return reuse(context, first);
    return nullptr;
}

/* A block for the next text, its record ready but for the text, marked
 * out, or NULL. */
inline OutputBlock *takeBlock(XUScriptContext *context)
{
    if (OutputBlock *first = takeFirstBlock(context))
        return first;
    return takeAnyBlock(context, xuscContextState(context));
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

/* The record of a block whose first units hold the text. */
XUString *handOut(OutputBlock *block, size_t units)
{
    block->units[units] = 0;
    XUString *record = &block->record;
    record->stg = block->units;
    record->len = static_cast<XUStrSize>(units);
    return record;
}

/* The decimal digits of magnitude, ending at end; the first one. */
XUChar *decimalDigits(uint64_t magnitude, XUChar *end)
{
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                     "25262728293031323334353637383940414243444546474849"
                                     "50515253545556575859606162636465666768697071727374"
                                     "75767778798081828384858687888990919293949596979899";
    XUChar *at = end;
    while (magnitude >= 100) {
        unsigned pair = static_cast<unsigned>(magnitude % 100) * 2;
        magnitude /= 100;
        *--at = static_cast<XUChar>(kPairs[pair + 1]);
        *--at = static_cast<XUChar>(kPairs[pair]);
    }
    if (magnitude >= 10) {
        unsigned pair = static_cast<unsigned>(magnitude) * 2;
        *--at = static_cast<XUChar>(kPairs[pair + 1]);
        *--at = static_cast<XUChar>(kPairs[pair]);
    } else {
        *--at = static_cast<XUChar>(u'0' + magnitude);
    }
    return at;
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
    copyUnits(block->units, text, units);
    return handOut(block, units);
}

} // namespace

XUString *xuscOutputString(XUScriptContext *context, const XUChar *text, size_t units)
{
    OutputBlock *block = units <= kBlockUnits ? takeFirstBlock(context) : nullptr;
    if (block == nullptr)
        return outputElsewhere(context, text, units);
    copyUnits(block->units, text, units);
    return handOut(block, units);
}

namespace {

inline XUChar *integerUnits(char letter, cVal value, XUChar *end)
{
    uint64_t magnitude = value.uintValue;
    const bool negative = letter == C_INTEGER && value.intValue < 0;
    if (negative)
        magnitude = 0 - magnitude;
    XUChar *first = decimalDigits(magnitude, end);
    if (negative)
        *--first = u'-';
    return first;
}

} // namespace

XUChar *xuscIntegerUnits(char letter, cVal value, XUChar *end)
{
    return integerUnits(letter, value, end);
}

XUString *xuscOutputInteger(XUScriptContext *context, char letter, cVal value)
{
    constexpr size_t kMost = 21; /* a sign and 20 digits */
    /* Twice as long: the copy below always takes kMost units, which the
     * compiler makes without a call. */
    XUChar text[2 * kMost];
    XUChar *first = integerUnits(letter, value, text + kMost);
    const size_t units = static_cast<size_t>(text + kMost - first);
    OutputBlock *block = takeBlock(context);
    if (block == nullptr)
        return xuscNewText(context, first, static_cast<XUStrSize>(units));
    static_assert(kMost <= kBlockUnits, "a number fits a block");
    std::memcpy(block->units, first, kMost * sizeof(XUChar));
    return handOut(block, units);
}
