/*
 * prepared.cc - the prepared form of a statement (prepared.h): made on the
 * statement's first run, literal operands parsed once, freed with the
 * record.
 */
#include "prepared.h"
#include "objects.h"
#include "reader.h"

#include <cstdlib>
#include <new>

namespace {

/* Literal slots a statement of the kind uses. */
int32_t literalSlots(ScriptStatement *statement)
{
    switch (statement->kind) {
    // One slot for every second term, rounded up: a termCount of 5 gives (5 + 1) / 2 = 3 slots,
    // and 1 gives 1.
    case StmtSet:
        return statement->payload.set.termCount > 0 ? (statement->payload.set.termCount + 1) / 2
                                                    : 0;
    case StmtCall:
    case StmtNone:
        /* a script function's arguments */
        return statement->payload.call.argumentCount > 0 ? statement->payload.call.argumentCount
                                                         : 0;
    case StmtIf:
    case StmtElseif:
    case StmtUntil:
    case StmtDoWhile:
        return 2; /* left, right */
    case StmtReturn:
        return 1; /* the value */
    default:
        return 0;
    }
}

// Clears only the flags; the old value and letter stay in the slot, unread until the next
// successful parse overwrites them.
void forgetLiterals(PreparedStatement *prepared)
{
    for (int32_t i = 0; i < prepared->literalCount; ++i)
        prepared->literals()[i].known = false;
}

} // namespace

// Returns null when allocation fails or when another context owns the record, so a caller must be
// able to run the statement without one.
PreparedStatement *xuscPrepareStatement(XUScriptContext *context, ScriptStatement *statement)
{
    auto **tail = reinterpret_cast<PreparedStatement **>(xuscStatementTail(statement));
    // The acquire load pairs with the release half of the exchange below: a thread that sees the
    // pointer also sees the owner, count and parser written before it was published.
    PreparedStatement *prepared = __atomic_load_n(tail, __ATOMIC_ACQUIRE);
    if (prepared == nullptr) {
        int32_t count = literalSlots(statement);
        // Header, literals and memos share one block, so a single free releases them. Only the
        // header is constructed; the slots behind it rely on calloc's zeros to start out as not
        // known.
        size_t bytes = sizeof(PreparedStatement) +
                       static_cast<size_t>(count) * (sizeof(PreparedLiteral) + sizeof(VariableMemo));
        void *block = std::calloc(1, bytes);
        if (block == nullptr)
            return nullptr;
        PreparedStatement *made = new (block) PreparedStatement{};
        made->owner = context;
        made->literalCount = count;
        made->parser = reinterpret_cast<const void *>(context->scriptEngine.parseLiteral);
        /* Two contexts may run one list at once: the first one keeps it. */
        if (__atomic_compare_exchange_n(tail, &prepared, made, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            prepared = made;
        } else {
            // The failed exchange has loaded the winner's record into prepared, so the loser drops
            // its own unpublished block and goes on to the owner check.
            made->~PreparedStatement();
            std::free(made);
        }
    }
    /* What a statement keeps is its first context's: any other runs it as
     * it stands, so that no two threads share it. */
    if (prepared->owner != context)
        return nullptr;
    // Kept values are valid only for the parser that made them. If the engine's parseLiteral has
    // been replaced since, each literal must be parsed again.
    if (prepared->parser != reinterpret_cast<const void *>(context->scriptEngine.parseLiteral)) {
        forgetLiterals(prepared);
        prepared->parser = reinterpret_cast<const void *>(context->scriptEngine.parseLiteral);
    }
    return prepared;
}

// Reads and clears the tail without atomics, so no context may still be running or preparing the
// statement.
void xuscFreePrepared(ScriptStatement *statement)
{
    auto **tail = reinterpret_cast<PreparedStatement **>(xuscStatementTail(statement));
    PreparedStatement *prepared = *tail;
    if (prepared == nullptr)
        return;
    // The kept call goes first, through its own release function, while the record holding both
    // pointers still exists.
    if (prepared->call != nullptr && prepared->freeCall != nullptr)
        prepared->freeCall(prepared->call);
    prepared->~PreparedStatement();
    std::free(prepared);
    *tail = nullptr;
}

XUStatus xuscLiteral(XUScriptContext *context, PreparedLiteral *slot, XUString *text,
                     cVal *value, char *letter)
{
    if (slot != nullptr && slot->known) {
        *value = slot->value;
        *letter = slot->letter;
        return XU_OK;
    }
    XUStatus status = context->scriptEngine.parseLiteral(context, text, value, letter);
    // A failed parse is not kept, so the next run tries again and reports its status anew. With a
    // null slot every run parses.
    if (status == XU_OK && slot != nullptr) {
        slot->value = *value;
        slot->letter = *letter;
        slot->known = true;
    }
    return status;
}

XUStatus xuscCallUnkept(XUScriptContext *context, PreparedStatement *site, XUString *method,
                        XUString *arguments, int count, char resultType, XUString *resultClass,
                        cVal *result)
{
    // The site is used only while the engine's hook is still the built-in callMethod; a replaced
    // hook must receive every call itself.
    if (site != nullptr && context->scriptEngine.callMethod == callMethod)
        return xuscCallMethodAt(context, site, method, arguments, count, resultType, resultClass,
                                result);
    return context->scriptEngine.callMethod(context, method, arguments, count, resultType,
                                            resultClass, result);
}
