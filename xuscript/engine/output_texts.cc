/*
 * output_texts.cc - the kernel strings runStatements hands back.
 *
 * A host writes each output text and destroys it at once, so a run needs
 * one or two texts alive at a time. Short texts therefore go into blocks
 * the context keeps on a shelf: each block is a whole kernel string record,
 * made once by the string extension over the block's own units, whose last
 * release puts the block back on its shelf instead of the pool. The host
 * sees an ordinary kernel string: it may write, retain, change or destroy
 * it, on any thread, and a text it keeps past the run or the context stays
 * valid, since a block is reused only after its last release.
 *
 * A block on the shelf was made by the context's own string extension,
 * which lives as long as the context: taking it again only refills the
 * record's fields. The shelf lives until the context is gone and the last
 * block out has come back.
 */
#include "context_state.h"
#include "interp.h"
#include "values.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kBlockUnits = 120; /* covers a line of template text */
constexpr int kShelfSlots = 8;

struct OutputBlock;

} // namespace

struct OutputShelf {
    /* The context, while it is open, and every block out. */
    std::atomic<int64_t> holders{1};
    std::atomic<bool> open{true};
    std::atomic<OutputBlock *> slots[kShelfSlots]{};

    ~OutputShelf();
};

namespace {

struct OutputBlock {
    XUString record;                       /* first: the block is the record */
    OutputShelf *shelf;
    XUStatus (*stringRelease)(void *self); /* the extension's own last release */
    XUChar units[kBlockUnits + 1];
};

void dropHolder(OutputShelf *shelf)
{
    if (shelf->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete shelf;
}

/* Last release of a handed-out text: the extension frees what a change of
 * the text allocated, then the block goes back on its shelf. */
XUStatus releaseBlock(void *self)
{
    auto *block = static_cast<OutputBlock *>(self);
    OutputShelf *shelf = block->shelf;
    XUStatus status = block->stringRelease(self);
    bool kept = false;
    if (shelf->open.load(std::memory_order_acquire))
        for (auto &slot : shelf->slots) {
            OutputBlock *empty = nullptr;
            if (slot.load(std::memory_order_relaxed) == nullptr &&
                slot.compare_exchange_strong(empty, block, std::memory_order_release,
                                             std::memory_order_relaxed)) {
                kept = true;
                break;
            }
        }
    if (!kept)
        std::free(block);
    dropHolder(shelf);
    return status;
}

OutputBlock *takeShelved(OutputShelf *shelf)
{
    for (auto &slot : shelf->slots)
        if (slot.load(std::memory_order_relaxed) != nullptr) {
            OutputBlock *block = slot.exchange(nullptr, std::memory_order_acquire);
            if (block != nullptr)
                return block;
        }
    return nullptr;
}

OutputShelf *shelfOf(XUScriptContext *context)
{
    EngineContextState *state = engineContextState(context);
    if (state == nullptr)
        return nullptr;
    if (state->outputs == nullptr)
        state->outputs = new (std::nothrow) OutputShelf();
    return state->outputs;
}

} // namespace

OutputShelf::~OutputShelf()
{
    for (auto &slot : slots)
        std::free(slot.exchange(nullptr, std::memory_order_acquire));
}

void xuscCloseOutputShelf(OutputShelf *shelf)
{
    if (shelf == nullptr)
        return;
    shelf->open.store(false, std::memory_order_release);
    for (auto &slot : shelf->slots)
        std::free(slot.exchange(nullptr, std::memory_order_acquire));
    dropHolder(shelf);
}

XUString *xuscOutputString(XUScriptContext *context, const XUChar *text, size_t units)
{
    OutputShelf *shelf = units <= kBlockUnits ? shelfOf(context) : nullptr;
    if (shelf == nullptr)
        return xuscNewText(context, text, static_cast<XUStrSize>(units));
    OutputBlock *block = takeShelved(shelf);
    XUString *record = nullptr;
    if (block != nullptr) {
        /* Made by this context's extension and cleared by its release:
         * the fields as stringInitStatic fills them, the header kept. */
        record = &block->record;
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
    } else {
        block = static_cast<OutputBlock *>(std::malloc(sizeof(OutputBlock)));
        if (block == nullptr)
            return nullptr;
        block->shelf = shelf;
        record = &block->record;
        context->xustring->stringInitStatic(static_cast<XUExtensionh>(context->xustring), record,
                                            context->pool, nullptr, 0);
        block->stringRelease = record->hdr.realDestroy;
        record->hdr.realDestroy = releaseBlock;
    }
    if (units > 0)
        std::memcpy(block->units, text, units * sizeof(XUChar));
    block->units[units] = 0;
    record->stg = block->units;
    record->len = static_cast<XUStrSize>(units);
    shelf->holders.fetch_add(1, std::memory_order_relaxed);
    return record;
}
