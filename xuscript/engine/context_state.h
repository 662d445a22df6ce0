/*
 * context_state.h - the engine's own state of a context it made, kept after
 * the public record in the same block (the record's reserved pointer names
 * it): an index of the global variables by name, so that a lookup does not
 * walk the whole list, and the class names resolved lately.
 *
 * The list itself stays the truth: hosts, compiled modules and tests may
 * link variables in directly. The index remembers the head it was built
 * for and rebuilds itself when the head moved without it; the engine's own
 * links and unlinks keep it current. Short lists are walked, not indexed.
 *
 * C++ only, for the engine's files.
 */
#ifndef XUSC_CONTEXT_STATE_H
#define XUSC_CONTEXT_STATE_H

#include "engine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VariableIndex {
public:
    /* The newest variable of that name in the list from head, or NULL. */
    VariableInfo *find(VariableInfo *head, const XUString *name);
    /* The engine pushed head onto the list (head->next was the head). */
    void linked(VariableInfo *head);
    /* The engine took variable out of the list, which now starts at head. */
    void unlinked(VariableInfo *variable, VariableInfo *head);
    /* The list changed in a way the index did not follow. */
    void forget() { valid_ = false; }

private:
    struct Slot {
        uint64_t hash;
        VariableInfo *variable; /* NULL: free */
    };
    static constexpr size_t kIndexFrom = 16; /* shorter lists are walked */

    void rebuild(VariableInfo *head);
    bool insert(uint64_t hash, VariableInfo *variable); /* false: no room could be made */
    size_t slotOf(uint64_t hash, const XUString *name) const;
    void erase(size_t at);

    std::vector<Slot> slots_; /* a power of two long, at most half full; empty: walk */
    size_t entries_ = 0;
    size_t length_ = 0;       /* of the list, while valid */
    VariableInfo *head_ = nullptr;
    bool valid_ = false;
    bool duplicates_ = false; /* a name stands twice in the list */
};

/* Class names resolved lately (dispatch.cc): the class and where its
 * package name stands, kept while no package has gone and the context's
 * package list is the same. */
struct ResolvedClassName {
    uint64_t generation = 0; /* 0: free */
    XUScriptPackageNode *packages = nullptr;
    std::u16string name;
    XUScriptClass *theClass = nullptr;
    const XUChar *packageText = nullptr; /* the package node's name; NULL: the name's own prefix */
    size_t packageUnits = 0;
};

/* The blocks of the context's output texts (output_texts.cc); closing it
 * frees them, or leaves that to the last text still out. */
struct OutputShelf;
struct OutputBlock;
void xuscCloseOutputShelf(OutputShelf *shelf);
/* A block that is never home: the first block before there is one. */
extern OutputBlock xuscNoOutputBlock;

/* Frees the kept parameter records (functions.cc). */
void xuscDropSpareParameters(XUScriptContext *context);

struct EngineContextState {
    VariableIndex globals;
    static constexpr size_t kResolvedNames = 8;
    ResolvedClassName resolved[kResolvedNames];
    size_t nextResolved = 0;
    OutputShelf *outputs = nullptr; /* made with the first output text */
    /* The shelf's first block, which most texts take, one load away. */
    OutputBlock *firstOutput = &xuscNoOutputBlock;
    /* The frame of the last script function call that returned, kept for
     * the next call (from the context's pool; given back at the end of a
     * run and with the context). */
    FunctionFrame *spareFrame = nullptr;
    /* The parameter records of the function that returned last, their
     * values given back, kept for its next call (functions.cc). */
    FunctionDefinition *spareParametersOf = nullptr;
    VariableInfo *spareParameters = nullptr; /* the last parameter's first */
    /* The records of the body's own variables stand before them in that
     * list, the newest first: spareLocalCount of them. */
    int32_t spareLocalCount = 0;
    /* Once a call took them: the body records its declarations may take
     * again, in the order they were declared, while localsFrame is the
     * innermost frame (functions.cc). */
    static constexpr int32_t kKeptLocals = 16;
    FunctionFrame *localsFrame = nullptr;
    VariableInfo *keptLocals[kKeptLocals] = {};
    int32_t keptLocalCount = 0;
    int32_t keptLocalNext = 0;
    /* The full class name a parameter's class name resolved to last, kept
     * while no package has gone and the package list is the same. */
    uint64_t parameterClassGeneration = 0; /* 0: nothing kept */
    XUScriptPackageNode *parameterClassPackages = nullptr;
    std::u16string parameterClassFrom;
    std::u16string parameterClassFull;
    /* The same for the engine's own String class name (functions.cc). */
    uint64_t stringClassGeneration = 0; /* 0: nothing kept */
    XUScriptPackageNode *stringClassPackages = nullptr;
    std::u16string stringClassFull;

    EngineContextState() = default;
    EngineContextState(const EngineContextState &) = delete;
    EngineContextState &operator=(const EngineContextState &) = delete;
    ~EngineContextState() { xuscCloseOutputShelf(outputs); }
};

/* The context record and the engine's own state after it. */
struct ContextBlock {
    XUScriptContext context;
    XUScriptContextOwn own;
    EngineContextState state;
};
static_assert(offsetof(ContextBlock, own) == sizeof(XUScriptContext),
              "engineContextOwn finds the plain part right after the record");

/* engineContextState of a context that is not NULL, inline for the paths
 * that ask per output text. */
inline EngineContextState *xuscContextState(XUScriptContext *context)
{
    auto *block = reinterpret_cast<ContextBlock *>(context);
    return context->reserved == &block->state ? &block->state : nullptr;
}

#endif /* XUSC_CONTEXT_STATE_H */
