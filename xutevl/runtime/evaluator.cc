/*
 * evaluator.cc - runs one compiled expression on an operand stack and an
 * operator stack, applying precedence as it goes; the only place where
 * precedence is applied. Operators are reduced through the handlers of the
 * operator table; a row whose handler has not arrived reduces like an
 * operator used in a form it has no meaning for.
 */
#include <stddef.h>
#include <string.h>

#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "debugger/debugger.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

constexpr uint64_t kParen = 10, kList = 20, kComma = 22, kCall = 2004, kMember = 2005,
                   kPrefix = 2002, kPrefixReduce = 2003;
constexpr int16_t kListSep = 0x13; /* the operator row of "," */

struct Eval {
    TevlContext *ctx;
    TevlEvalStack *r;
    TevlExpr *expr;
    const TevlToken *node;
};

/* The frame's record of the names an expression used, kept without a call
 * while it has room: every name step of a function body writes it. */
[[gnu::always_inline]] inline void recordName(TevlContext *ctx, TevlStrbuf *names,
                                              const char *text, size_t n)
{
    if (names->length + n + 1 > names->capacity || n > 64) {
        tevl_strbuf_append_bytes(ctx, names, text, n);
        return;
    }
    char *to = names->text + names->length;
    for (size_t i = 0; i < n; ++i)
        to[i] = text[i];
    to[n] = 0;
    names->length += n;
}

[[gnu::always_inline]] inline void clearNames(TevlStrbuf *names)
{
    names->length = 0;
    names->text[0] = 0;
}

[[gnu::always_inline]] inline bool pushValue(Eval &e, TevlValue *v)
{
    TevlEvalStack *r = e.r;
    if (v == NULL) {
        v = tevl_missing_new(e.ctx);
        if (v == NULL)
            return false;
    }
    if (r->valueCount + 1 >= TEVL_EVAL_DEPTH) {
        tevl_value_release(e.ctx, v, 0);
        return false;
    }
    ++v->useCount;
    r->values[++r->valueCount] = v;
    return true;
}

[[gnu::always_inline]] inline TevlValue *popValue(Eval &e)
{
    TevlEvalStack *r = e.r;
    if (r->valueCount <= 0)
        return NULL;
    TevlValue *v = r->values[r->valueCount--];
    if (v->useCount > 0)
        --v->useCount;
    return v;
}

bool pushOp(Eval &e, int32_t code, int32_t kind, uint64_t precedence)
{
    TevlEvalStack *r = e.r;
    if (r->opTop + 1 >= TEVL_EVAL_DEPTH)
        return false;
    TevlOpEntry &op = r->ops[++r->opTop];
    op.code = code;
    op.kind = kind;
    op.precedence = precedence;
    return true;
}

XUStatus runUnary(Eval &e, int32_t code)
{
    TevlValue *v = popValue(e);
    if (v == NULL)
        return TEVL_E_FEW_OPERANDS;
    TevlOpArgs a;
    memset(&a, 0, sizeof a);
    a.left = v;
    a.code = static_cast<int32_t>(tevl_operator_table[code].code);
    a.eval = e.r;
    TevlOpFn fn = tevl_operator_table[code].unary;
    XUStatus st = fn != NULL ? fn(&a, e.ctx) : tevl_op_invalid(&a, e.ctx);
    if (st != XU_OK)
        return st;
    return pushValue(e, a.result) ? XU_OK : XU_NOMEM;
}

/* Pop two operands and apply a binary operator row to them. */
inline XUStatus runBinary(Eval &e, int32_t row, TevlOpArgs *a)
{
    TevlValue *right = popValue(e);
    TevlValue *left = popValue(e);
    memset(a, 0, sizeof *a);
    a->left = left;
    a->right = right;
    a->code = static_cast<int32_t>(tevl_operator_table[row].code);
    a->eval = e.r;
    if (row != 0x18) {
        /* A where filter means something only as the index of a member access. */
        if (left->type == TEVL_T_WHERE)
            a->left = tevl_value_to_zero(e.ctx, left);
        if (right->type == TEVL_T_WHERE)
            a->right = tevl_value_to_zero(e.ctx, right);
    }
    TevlOpFn fn = tevl_operator_table[row].binary;
    return fn != NULL ? fn(a, e.ctx) : tevl_op_invalid(a, e.ctx);
}

/* Reduce every entry of at least the given precedence. */
XUStatus reduce(Eval &e, uint64_t precedence)
{
    TevlEvalStack *r = e.r;
    while (r->opTop > 0 && r->ops[r->opTop].precedence >= precedence) {
        TevlOpEntry op = r->ops[r->opTop];
        if (op.kind == 3) {
            --r->opTop;
            return XU_OK;
        }
        if (op.kind == 2) {
            --r->opTop;
            XUStatus st = runUnary(e, op.code);
            if (st != XU_OK)
                return st;
            continue;
        }
        if (r->valueCount < 2)
            return TEVL_E_FEW_OPERANDS;
        TevlOpArgs a;
        XUStatus st = runBinary(e, op.code, &a);
        TevlValue *right = a.right;
        if (st == TEVL_E_NOT_APPLICABLE) {
            if (precedence == kCall) {
                if (!pushValue(e, a.left) || !pushValue(e, a.right))
                    return XU_NOMEM;
                r->ops[r->opTop].precedence = kMember;
                continue;
            }
            tevl_post(e.ctx, XU_SEV_ERROR, TEVL_E_REFUSED_TEXT,
                      right != NULL && right->type == TEVL_STRING ? right->payload.text : "");
            return TEVL_E_MEMBER_REFUSED;
        }
        if (st != XU_OK)
            return st;
        --r->opTop;
        if (!pushValue(e, a.result))
            return XU_NOMEM;
    }
    return XU_OK;
}

/* A variable reference: its value cell, made when missing. A prepared
 * step gives the cache of its name. */
TevlValue *variableValue(Eval &e, TevlToken *node, TevlNameCache *cache)
{
    TevlContext *ctx = e.ctx;
    TevlBinding *b =
        cache != NULL ? tevl_variable_find_cached(ctx, node->text, node->textLength, e.r, 0, cache)
                      : tevl_variable_find(ctx, node->text, node->textLength, e.r, 0);
    if (b == NULL) {
        TevlFunction *fn = tevl_function_find(ctx, node->text, node->textLength);
        b = tevl_variable_find(ctx, node->text, node->textLength, e.r, 1);
        if (b == NULL)
            return NULL;
        if (fn != NULL) {
            tevl_function_value(ctx, b->value, fn);
        } else {
            b->value->type = TEVL_DOUBLE;
            b->value->payload.d = ctx->missingDot;
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_UNSET, node->text);
        }
    }
    if (b->value == NULL) {
        TevlValue *replaced = NULL;
        XUStatus st = tevl_on_condition(ctx, 6, &replaced, node->text, e.r->rowContext);
        if (st == TEVL_ON_REPLACE && replaced != NULL)
            return replaced;
        if (st == TEVL_ON_RETURN) {
            ctx->returnValue = replaced;
            ctx->lastStatus = TEVL_E_OVER_RETURN;
            return NULL;
        }
        tevl_error_mark_run(ctx, node, -1);
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NO_VALUE, node->text);
        ctx->lastStatus = TEVL_E_NO_VALUE_STATUS;
        return NULL;
    }
    TevlStrbuf *names = ctx->frame->nameBuffer;
    if (names != NULL && node->text != NULL)
        recordName(ctx, names, node->text, node->textLength);
    return b->value;
}

/* A variable's value cell pushed; 0 or the status that ends the run. */
XUStatus pushVariable(Eval &e, TevlToken *node, TevlNameCache *cache = NULL)
{
    TevlValue *v = variableValue(e, node, cache);
    if (v == NULL)
        return e.ctx->lastStatus != XU_OK ? e.ctx->lastStatus : XU_NOMEM;
    v->sequence = node->sequence;
    return pushValue(e, v) ? XU_OK : TEVL_E_EXPR;
}

/* A new list pushed: with room, an argument list, or empty. */
XUStatus pushList(Eval &e, bool arguments, bool empty)
{
    TevlValue *list = empty       ? tevl_value_new(e.ctx, TEVL_STORE_TEMP)
                      : arguments ? tevl_args_list_new(e.ctx)
                                  : tevl_list_value_new(e.ctx);
    if (list == NULL)
        return XU_NOMEM;
    if (empty)
        list->type = TEVL_LIST;
    return pushValue(e, list) ? XU_OK : TEVL_E_EXPR;
}

/* Run the nodes; 0, or the status that ends the evaluation. */
XUStatus runNodes(Eval &e)
{
    int state = 2; /* 2: an operand is expected */
    for (TevlToken *node = e.expr->nodes; node != NULL; node = node->next) {
        e.node = node;
        XUStatus st = XU_OK;
        switch (node->nodeKind) {
        case TN_VARIABLE:
            if ((st = pushVariable(e, node)) != XU_OK)
                return st;
            state = 1;
            break;
        case TN_CONSTANT:
        case TN_DEFERRED:
            if (state == 1)
                return TEVL_E_OPERATOR;
            if (node->literal != NULL)
                node->literal->sequence = node->sequence;
            if (!pushValue(e, node->literal))
                return TEVL_E_EXPR;
            state = 1;
            break;
        case TN_GROUP_OPEN:
            if (!pushOp(e, node->nodeOperator, 3,
                        tevl_operator_table[node->nodeOperator].precedence))
                return TEVL_E_EXPR;
            state = 2;
            break;
        case TN_GROUP_CLOSE:
        case TN_INDEX_CLOSE:
            st = reduce(e, kParen);
            break;
        case TN_LIST_OPEN:
        case TN_ARGS_OPEN:
            if ((st = pushList(e, node->nodeKind == TN_ARGS_OPEN, false)) != XU_OK)
                return st;
            if (!pushOp(e, 0x07, 3, kList))
                return TEVL_E_EXPR;
            state = 2;
            break;
        case TN_LIST_END:
            if ((st = reduce(e, kComma)) == XU_OK && pushOp(e, 0x13, 1, kComma) &&
                (st = reduce(e, kList)) == XU_OK)
                st = reduce(e, kCall);
            state = 1;
            break;
        case TN_SEPARATOR:
            if ((st = reduce(e, kComma)) == XU_OK && pushOp(e, 0x13, 1, kComma))
                st = reduce(e, kComma);
            state = 2;
            break;
        case TN_MEMBER:
        case TN_BINARY_KEEP: {
            uint64_t p = tevl_operator_table[node->nodeOperator].precedence;
            if ((st = reduce(e, p)) == XU_OK && !pushOp(e, node->nodeOperator, 1, p))
                return TEVL_E_EXPR;
            if (node->nodeKind == TN_MEMBER)
                state = 2;
            break;
        }
        case TN_OPERATOR:
        case TN_OPERATOR2:
        case TN_BINARY:
            if (state == 2) {
                if ((st = reduce(e, kPrefixReduce)) == XU_OK &&
                    !pushOp(e, node->nodeOperator, 2, kPrefix))
                    return TEVL_E_EXPR;
            } else {
                uint64_t p = tevl_operator_table[node->nodeOperator].precedence;
                if ((st = reduce(e, p)) == XU_OK && !pushOp(e, node->nodeOperator, 1, p))
                    return TEVL_E_EXPR;
            }
            state = 2;
            break;
        case TN_INDEX_NEXT:
            if ((st = reduce(e, kParen)) != XU_OK)
                break;
            /* the next index opens like the first */
            [[fallthrough]];
        case TN_INDEX_OPEN:
            if ((st = reduce(e, kMember)) == XU_OK &&
                (!pushOp(e, 0x18, 1, kMember) || !pushOp(e, 0x09, 3, kParen)))
                return TEVL_E_EXPR;
            state = 2;
            break;
        case TN_EMPTY_LIST:
            if ((st = pushList(e, false, true)) == XU_OK)
                st = reduce(e, kCall);
            state = 1;
            break;
        case TN_POSTFIX: {
            if (e.r->valueCount <= 0)
                return TEVL_E_EXPR;
            st = runUnary(e, node->nodeOperator);
            break;
        }
        default:
            break;
        }
        if (st != XU_OK)
            return st;
    }
    return XU_OK;
}

/* ----------------------------------------------------- prepared order */

/* One step of a prepared expression. */
enum StepKind : uint8_t { SVar, SConst, SList, SArgs, SEmpty, SBinary, SUnary };

/* What evaluateNumbers takes: plain arithmetic, or its operands compared. */
constexpr int64_t kNumbers = TEVL_NUMBERS, kNumbersCompared = TEVL_NUMBERS_COMPARED;

/* What an SBinary step can work out itself when both operands are plain. */
enum : uint8_t { kPlainArith = 1, kPlainCompare = 2 };

struct Step {
    uint8_t kind;
    uint8_t plainArith;    /* SBinary: kPlainArith for "+", "-" or "*" of the arithmetic
                              handler, kPlainCompare for a comparison */
    int16_t row;           /* operator row of SBinary and SUnary */
    uint32_t cache;        /* SVar: its name cache, after the program's steps */
    const TevlToken *node; /* the operand's node, or the node an error mark shows */
};
XU_STATIC_ASSERT(sizeof(Step) == 16, "a step is 16 bytes");

} // namespace

/* The steps, then one name cache per name step: every compiled
 * expression keeps one, so it stays small. */
struct TevlProgram {
    TevlProgramHead head; /* the step count, and which number path takes it */
    Step steps[1];
};

static inline TevlNameCache *stepCache(TevlProgram *program, const Step &step)
{
    return reinterpret_cast<TevlNameCache *>(program->steps + program->head.count) + step.cache;
}

namespace {

/* The evaluator above run on the nodes alone, writing down what it would
 * apply and when. Nodes whose handling depends on values at run time (a
 * member or index access may hand its operands back) keep the evaluator. */
struct Planner {
    TevlOpEntry ops[TEVL_EVAL_DEPTH];
    int64_t top = 0;
    int64_t depth = 0; /* operands on the stack */
    Step *steps;
    int64_t count = 0, room;
    int64_t names = 0; /* name steps */
    const TevlToken *node = NULL;

    bool emit(uint8_t kind, int32_t row, const TevlToken *at)
    {
        if (count == room)
            return false;
        const TevlOperatorRow &op = tevl_operator_table[row];
        uint8_t plain = 0;
        if (kind == SBinary && op.binary == tevl_op_arith && op.code >= 0x01 && op.code <= 0x03)
            plain = kPlainArith;
        else if (kind == SBinary && op.binary == tevl_op_compare)
            plain = kPlainCompare;
        steps[count++] = Step{kind, plain, static_cast<int16_t>(row),
                              kind == SVar ? static_cast<uint32_t>(names++) : 0u, at};
        return true;
    }
    bool push(int32_t code, int32_t kind, uint64_t precedence)
    {
        if (top + 1 >= TEVL_EVAL_DEPTH)
            return false;
        ops[++top] = TevlOpEntry{code, kind, precedence};
        return true;
    }
    bool reduce(uint64_t precedence)
    {
        while (top > 0 && ops[top].precedence >= precedence) {
            const TevlOpEntry op = ops[top--];
            if (op.kind == 3)
                return true;
            if (op.kind == 2) {
                if (depth < 1 || !emit(SUnary, op.code, node))
                    return false;
                continue;
            }
            if (depth < 2 || !emit(SBinary, op.code, node))
                return false;
            --depth;
        }
        return true;
    }
    bool operand(uint8_t kind, const TevlToken *at)
    {
        if (depth + 1 >= TEVL_EVAL_DEPTH || !emit(kind, 0, at))
            return false;
        ++depth;
        return true;
    }
};

bool plan(Planner &p, const TevlExpr *expr)
{
    int state = 2;
    if (!p.push(0x05, 3, kParen))
        return false;
    for (const TevlToken *n = expr->nodes; n != NULL; n = n->next) {
        p.node = n;
        bool ok = true;
        switch (n->nodeKind) {
        case TN_VARIABLE:
            ok = p.operand(SVar, n);
            state = 1;
            break;
        case TN_CONSTANT:
        case TN_DEFERRED:
            ok = state != 1 && p.operand(SConst, n);
            state = 1;
            break;
        case TN_GROUP_OPEN:
            ok = p.push(n->nodeOperator, 3, tevl_operator_table[n->nodeOperator].precedence);
            state = 2;
            break;
        case TN_GROUP_CLOSE:
            ok = p.reduce(kParen);
            break;
        case TN_LIST_OPEN:
        case TN_ARGS_OPEN:
            ok = p.operand(n->nodeKind == TN_ARGS_OPEN ? SArgs : SList, n) && p.push(0x07, 3, kList);
            state = 2;
            break;
        case TN_LIST_END:
            ok = p.reduce(kComma) && p.push(0x13, 1, kComma) && p.reduce(kList) && p.reduce(kCall);
            state = 1;
            break;
        case TN_SEPARATOR:
            ok = p.reduce(kComma) && p.push(0x13, 1, kComma) && p.reduce(kComma);
            state = 2;
            break;
        case TN_OPERATOR:
        case TN_OPERATOR2:
        case TN_BINARY:
            if (n->nodeOperator == 0x18 || n->nodeOperator == 0x31)
                return false;
            if (state == 2) {
                ok = p.reduce(kPrefixReduce) && p.push(n->nodeOperator, 2, kPrefix);
            } else {
                const uint64_t prec = tevl_operator_table[n->nodeOperator].precedence;
                ok = p.reduce(prec) && p.push(n->nodeOperator, 1, prec);
            }
            state = 2;
            break;
        case TN_EMPTY_LIST:
            ok = p.operand(SEmpty, n) && p.reduce(kCall);
            state = 1;
            break;
        case TN_POSTFIX:
            ok = p.depth > 0 && p.emit(SUnary, n->nodeOperator, n);
            break;
        case TN_MEMBER:
        case TN_BINARY_KEEP:
        case TN_INDEX_OPEN:
        case TN_INDEX_CLOSE:
        case TN_INDEX_NEXT:
        case TN_SHARED_TEXT:
            return false;
        default:
            break;
        }
        if (!ok)
            return false;
    }
    p.node = NULL;
    return p.reduce(kParen) && p.top == 0 && p.depth == 1;
}

/* A number that "+", "-" and "*" take as it is. */
inline bool plainNumber(const TevlValue *v)
{
    return v->pending == 0 &&
           (v->type == TEVL_INT64 || (v->type == TEVL_DOUBLE && !tevl_is_missing(v)));
}

/* "+", "-" or "*" by its operator code; integers wrap. */
template <typename T>
inline T plainOperation(uint64_t code, T x, T y)
{
    return code == 0x01 ? x + y : code == 0x02 ? x - y : x * y;
}

/* A number unboxed, as both number paths work on it. */
struct Num {
    union {
        int64_t i;
        double d;
    };
    bool isInt;
};

inline Num plainOf(const TevlValue *v)
{
    Num n;
    n.isInt = v->type == TEVL_INT64;
    if (n.isInt)
        n.i = v->payload.i64;
    else
        n.d = v->payload.d;
    return n;
}

/* Two integers stay an integer; anything else is a double. */
inline Num plainCombine(uint64_t code, const Num &x, const Num &y)
{
    Num n;
    n.isInt = x.isInt && y.isInt;
    if (n.isInt)
        n.i = static_cast<int64_t>(
            plainOperation(code, static_cast<uint64_t>(x.i), static_cast<uint64_t>(y.i)));
    else
        n.d = plainOperation(code, x.isInt ? static_cast<double>(x.i) : x.d,
                             y.isInt ? static_cast<double>(y.i) : y.d);
    return n;
}

inline void numStore(TevlValue *v, const Num &n)
{
    if (n.isInt) {
        v->type = TEVL_INT64;
        v->payload.i64 = n.i;
    } else {
        v->type = TEVL_DOUBLE;
        v->payload.d = n.d;
    }
}

/* The two operands on top of the stack replaced by the result store
 * writes, in one of them when nothing else holds it, else in a new cell:
 * 1 done, -1 out of memory. */
template <typename Store>
[[gnu::always_inline]] inline int plainResult(Eval &e, TevlValue *left, TevlValue *right,
                                              const Store &store)
{
    popValue(e);
    popValue(e);
    TevlValue *v = tevl_value_reusable(left)    ? left
                   : tevl_value_reusable(right) ? right
                                                : tevl_value_new(e.ctx, TEVL_STORE_TEMP);
    if (v == NULL) {
        tevl_value_release(e.ctx, left, 0);
        if (right != left)
            tevl_value_release(e.ctx, right, 0);
        return -1;
    }
    store(v);
    if (v != left)
        tevl_value_release(e.ctx, left, 0);
    if (v != right && right != left)
        tevl_value_release(e.ctx, right, 0);
    v->format = NULL;
    return pushValue(e, v) ? 1 : -1;
}

/* "+", "-" or "*" of two plain numbers on top of the stack, as the
 * arithmetic handler computes them, without its operator record: 1 done,
 * 0 when the operands need the handler, -1 out of memory. */
int plainArith(Eval &e, uint64_t code)
{
    TevlEvalStack *r = e.r;
    if (r->valueCount < 2)
        return 0;
    TevlValue *right = r->values[r->valueCount], *left = r->values[r->valueCount - 1];
    if (!plainNumber(left) || !plainNumber(right))
        return 0;
    const Num n = plainCombine(code, plainOf(left), plainOf(right));
    return plainResult(e, left, right, [&](TevlValue *v) { numStore(v, n); });
}

/* An order (-1, 0, 1) under a comparison's code: 1 or 0; -1 for a code
 * the comparison handler must see. */
inline int orderTruth(uint64_t code, int order)
{
    switch (code) {
    case 11: return order > 0;
    case 12: return order >= 0;
    case 13: return order < 0;
    case 14: return order <= 0;
    case 15: return order != 0;
    case 21:
    case 22: return order == 0;
    default: return -1;
    }
}

/* A comparison of two integers, or of two doubles that are neither missing
 * nor NaN, as the comparison handler decides it: 1 done, 0 when the
 * operands need the handler, -1 out of memory. */
int plainCompare(Eval &e, uint64_t code)
{
    TevlEvalStack *r = e.r;
    if (r->valueCount < 2)
        return 0;
    TevlValue *right = r->values[r->valueCount], *left = r->values[r->valueCount - 1];
    if (left->pending != 0 || right->pending != 0 || left->type != right->type)
        return 0;
    int order;
    if (left->type == TEVL_INT64) {
        const int64_t x = left->payload.i64, y = right->payload.i64;
        order = x < y ? -1 : x > y ? 1 : 0;
    } else if (left->type == TEVL_DOUBLE) {
        const double x = left->payload.d, y = right->payload.d;
        if (x != x || y != y)
            return 0; /* missing values and NaN */
        order = x < y ? -1 : x > y ? 1 : 0;
    } else {
        return 0;
    }
    const int truth = orderTruth(code, order);
    if (truth < 0)
        return 0;
    return plainResult(e, left, right, [&](TevlValue *v) {
        v->type = TEVL_BOOLEAN;
        v->payload.i64 = 0;
        v->payload.b = truth ? 1 : 0;
    });
}

/* ------------------------------------------------ compact number code */

/* Deepest operand stack of an expression that the number code takes. */
constexpr int kNumberDepth = 16;

/* An expression of names, constants, "+", "-", "*", "/" and at most one
 * comparison at its end also gets a compact form beside its steps: each
 * operand has a slot on the native stack (its depth), constants are folded
 * and kept unboxed in the code, and the names are read through their
 * caches, all at once while the global bindings stay as they were found.
 * Numbers stay unboxed from the first operand to the result. The form only
 * takes what it can prove plain (integers, doubles that are no NaN, no
 * division by zero, no NaN made); anything else leaves it, with nothing
 * changed, to the steps, whose handlers apply every rule. */
enum NumOperator : uint8_t { NLoad, NAdd, NSub, NMul, NDiv, NGt, NGe, NLt, NLe, NNe, NEq, NEnd };
/* Where an operator takes its right operand (a load: its only one); with
 * FVarConst a name read into the left operand's slot first, and the right
 * operand a constant. */
enum NumForm : uint8_t { FVar, FSlot, FConst, FVarConst }; /* a name load is the first code */
/* FVarConst: the bit of aux that tells an integer constant */
constexpr uint16_t kConstInt = 0x8000;

struct NumOp {
    uint8_t op;       /* operator << 2 | form */
    uint8_t slot;     /* the left operand's slot, which takes the result */
    uint16_t aux;     /* FVar: the name's step; FConst: 1 when the constant (the next
                         word) is an integer; FVarConst: the step, and kConstInt */
    int32_t sequence; /* FVar, FVarConst: the position of the name's node */
};

union NumWord {
    NumOp op;
    int64_t i;
    double d;
};
XU_STATIC_ASSERT(sizeof(NumWord) == 8, "a word of number code is 8 bytes");

/* After the name caches: the epoch at which every name was last found at
 * top level (~0 before that), then the words. */
struct NumCode {
    uint64_t epoch;
    NumWord words[1];
};

constexpr uint64_t kNoEpoch = ~static_cast<uint64_t>(0);

inline NumCode *numCode(TevlProgram *program)
{
    return reinterpret_cast<NumCode *>(reinterpret_cast<TevlNameCache *>(program->steps +
                                                                         program->head.count) +
                                       program->head.names);
}

/* The number of a cell that the arithmetic handler takes as it is:
 * integers, doubles that are neither missing nor NaN, nothing pending. */
[[gnu::always_inline]] inline bool numOfCell(const TevlValue *v, Num &n)
{
    if (v->pending != 0)
        return false;
    if (v->type == TEVL_INT64) {
        n.i = v->payload.i64;
        n.isInt = true;
        return true;
    }
    if (v->type == TEVL_DOUBLE && v->payload.d == v->payload.d) {
        n.d = v->payload.d;
        n.isInt = false;
        return true;
    }
    return false;
}

/* The bits of a number in a slot: whether they are an integer's is kept
 * apart, a bit a slot. */
union NumBits {
    int64_t i;
    double d;
};

/* x op y (op "+", "-", "*" or "/") into x as the arithmetic handler
 * computes it: two integers wrap ("/" gives a double), anything else is a
 * double. False for a division by zero or a NaN made, with x as it was:
 * the handler decides those. xInt and yInt: x and y hold integers. */
template <uint8_t Op>
[[gnu::always_inline]] inline bool numApply(NumBits &x, uint8_t &xInt, NumBits y, bool yInt)
{
    if (xInt && yInt && Op != NDiv) {
        const uint64_t a = static_cast<uint64_t>(x.i), b = static_cast<uint64_t>(y.i);
        x.i = static_cast<int64_t>(Op == NAdd ? a + b : Op == NSub ? a - b : a * b);
        return true;
    }
    const double a = xInt ? static_cast<double>(x.i) : x.d;
    const double b = yInt ? static_cast<double>(y.i) : y.d;
    double r;
    if (Op == NAdd) {
        r = a + b;
    } else if (Op == NSub) {
        r = a - b;
    } else if (Op == NMul) {
        r = a * b;
    } else {
        if (b == 0.0)
            return false;
        r = a / b;
    }
    if (r != r)
        return false;
    x.d = r;
    xInt = 0;
    return true;
}

/* x op y into x by numApply's rules: constants fold as they would run. */
inline bool numCombine(uint8_t op, Num &x, const Num &y)
{
    NumBits a, b;
    a.i = x.i;
    b.i = y.i;
    uint8_t aInt = x.isInt ? 1 : 0;
    const bool ok = op == NAdd   ? numApply<NAdd>(a, aInt, b, y.isInt)
                    : op == NSub ? numApply<NSub>(a, aInt, b, y.isInt)
                    : op == NMul ? numApply<NMul>(a, aInt, b, y.isInt)
                                 : numApply<NDiv>(a, aInt, b, y.isInt);
    if (ok) {
        x.i = a.i;
        x.isInt = aInt != 0;
    }
    return ok;
}

/* The comparison operators by their operator codes (0: none of them). */
inline uint8_t numComparison(uint64_t code)
{
    switch (code) {
    case 11: return NGt;
    case 12: return NGe;
    case 13: return NLt;
    case 14: return NLe;
    case 15: return NNe;
    case 21:
    case 22: return NEq;
    default: return 0;
    }
}

/* Two numbers (no NaN) compared as the comparison handler compares them:
 * two integers as integers, anything else as doubles. */
template <typename T>
inline bool numOrder(uint8_t op, T a, T b)
{
    switch (op) {
    case NGt: return a > b;
    case NGe: return a >= b;
    case NLt: return a < b;
    case NLe: return a <= b;
    case NNe: return a != b;
    default: return a == b;
    }
}


/* Writes the number code of a program's steps; its word count, 0 when the
 * steps are not for it. *numbers says which number path takes it. */
struct NumBuilder {
    static constexpr int kRoom = 256;
    NumWord words[kRoom];
    int count = 0;
    /* The operand stack at build time: a slot holds a value at run time, a
     * name or a constant is not read (kept) until an operator needs it. */
    enum : uint8_t { ESlot, EVar, EConst };
    struct Entry {
        uint8_t what;
        Num k;
        uint16_t step;
        int32_t sequence;
    } stack[kNumberDepth];
    int depth = 0;

    bool put(uint8_t op, uint8_t form, int slot, uint16_t aux = 0, int32_t sequence = 0)
    {
        if (count + 2 > kRoom)
            return false;
        words[count++].op = NumOp{static_cast<uint8_t>(op << 2 | form), static_cast<uint8_t>(slot),
                                  aux, sequence};
        return true;
    }
    bool putConst(uint8_t op, int slot, const Num &k, uint8_t form = FConst, uint16_t aux = 0,
                  int32_t sequence = 0)
    {
        if (!put(op, form, slot,
                 form == FConst ? (k.isInt ? 1 : 0) : static_cast<uint16_t>(aux | (k.isInt ? kConstInt : 0)),
                 sequence))
            return false;
        if (k.isInt)
            words[count++].i = k.i;
        else
            words[count++].d = k.d;
        return true;
    }
    /* Entry at into its slot. */
    bool load(int at)
    {
        Entry &e = stack[at];
        const bool ok = e.what == EVar     ? put(NLoad, FVar, at, e.step, e.sequence)
                        : e.what == EConst ? putConst(NLoad, at, e.k)
                                           : true;
        e.what = ESlot;
        return ok;
    }
    /* Names are read in the order of their steps: those kept below a new
     * name are read first (a constant reads nothing). */
    bool operand(uint8_t what, const Num &k, uint16_t step, int32_t sequence)
    {
        if (depth == kNumberDepth)
            return false;
        if (what == EVar)
            for (int at = 0; at < depth; ++at)
                if (stack[at].what == EVar && !load(at))
                    return false;
        stack[depth++] = Entry{what, k, step, sequence};
        return true;
    }
    bool binary(uint8_t op)
    {
        if (depth < 2)
            return false;
        Entry &left = stack[depth - 2];
        const Entry &right = stack[depth - 1];
        if (op <= NDiv && left.what == EConst && right.what == EConst) {
            Num k = left.k;
            if (numCombine(op, k, right.k)) {
                left.k = k;
                --depth;
                return true;
            }
        }
        bool ok;
        if (left.what == EVar && right.what == EConst) {
            /* the name read with the operator */
            ok = putConst(op, depth - 2, right.k, FVarConst, left.step, left.sequence);
            left.what = ESlot;
            --depth;
            return ok;
        }
        if (!load(depth - 2))
            return false;
        if (right.what == EConst)
            ok = putConst(op, depth - 2, right.k);
        else if (right.what == EVar)
            ok = put(op, FVar, depth - 2, right.step, right.sequence);
        else
            ok = put(op, FSlot, depth - 2);
        --depth;
        return ok;
    }

    int build(const Step *steps, int64_t n, int32_t *numbers)
    {
        int operators = 0;
        for (int64_t k = 0; k < n; ++k) {
            const Step &step = steps[k];
            bool ok = false;
            if (step.kind == SVar) {
                ok = operand(EVar, Num{}, static_cast<uint16_t>(k), step.node->sequence);
            } else if (step.kind == SConst) {
                Num value{};
                const TevlValue *v = step.node->literal;
                ok = v != NULL && numOfCell(v, value) && operand(EConst, value, 0, 0);
            } else if (step.kind == SBinary) {
                const TevlOperatorRow &row = tevl_operator_table[step.row];
                ++operators;
                if (row.binary == tevl_op_arith && row.code >= 0x01 && row.code <= 0x04) {
                    ok = binary(static_cast<uint8_t>(NAdd + (row.code - 0x01)));
                } else if (row.binary == tevl_op_compare && numComparison(row.code) != 0 &&
                           k == n - 1 && depth == 2) {
                    if (!binary(numComparison(row.code)))
                        return 0;
                    *numbers = kNumbersCompared;
                    return count;
                }
            }
            if (!ok)
                return 0;
        }
        if (depth != 1 || operators == 0 || !load(0) || !put(NEnd, FSlot, 0))
            return 0;
        *numbers = kNumbers;
        return count;
    }
};

template <uint8_t Op>
[[gnu::always_inline]] inline bool numCompare(NumBits x, bool xInt, NumBits y, bool yInt)
{
    if (xInt && yInt)
        return numOrder(Op, x.i, y.i);
    return numOrder(Op, xInt ? static_cast<double>(x.i) : x.d, yInt ? static_cast<double>(y.i) : y.d);
}

/* Run a program's number code, its names read straight from their caches
 * (Direct: at top level, where no frame records the names used) or found
 * through them. */
template <bool Direct>
[[gnu::always_inline]] inline bool numbersRun(TevlContext *ctx, TevlProgram *program,
                                              const NumCode *code, Num &result)
{
    TevlNameCache *caches = reinterpret_cast<TevlNameCache *>(program->steps + program->head.count);
    TevlStrbuf *const names = Direct ? NULL : ctx->frame->nameBuffer;
    NumBits s[kNumberDepth];
    uint8_t ints[kNumberDepth]; /* 1: the slot holds an integer */
    int name = 0;
    const NumWord *w = code->words;
    NumBits y;
    bool yInt;
    const NumOp *op;
    /* The right operand of op into y: the next slot's, a name's or the
     * constant's in the next word. */
#define NUM_SLOT()                                                                                 \
    y = s[op->slot + 1];                                                                           \
    yInt = ints[op->slot + 1] != 0
#define NUM_VAR()                                                                                  \
    do {                                                                                           \
        TevlValue *v;                                                                              \
        if (Direct) {                                                                              \
            v = caches[name].binding->value;                                                       \
        } else {                                                                                   \
            const TevlToken *node = program->steps[op->aux & ~kConstInt].node;                     \
            TevlBinding *b = tevl_variable_find_cached(ctx, node->text, node->textLength, NULL, 0, \
                                                       caches + name);                             \
            v = b != NULL ? b->value : NULL;                                                       \
        }                                                                                          \
        ++name;                                                                                    \
        if (v == NULL || v->pending != 0)                                                          \
            goto fails;                                                                            \
        if (v->type == TEVL_INT64) {                                                               \
            yInt = true;                                                                           \
        } else if (v->type == TEVL_DOUBLE && v->payload.d == v->payload.d) {                       \
            yInt = false;                                                                          \
        } else {                                                                                   \
            goto fails;                                                                            \
        }                                                                                          \
        y.i = v->payload.i64;                                                                      \
        v->sequence = op->sequence;                                                                \
        if (names != NULL) {                                                                       \
            const TevlToken *node = program->steps[op->aux & ~kConstInt].node;                     \
            if (node->text != NULL)                                                                \
                recordName(ctx, names, node->text, node->textLength);                              \
        }                                                                                          \
    } while (0)
#define NUM_CONST()                                                                                \
    y.i = (w++)->i;                                                                                \
    yInt = op->aux != 0
/* The cases of an operator by where its right operand comes from, each
 * reaching LABEL with it in y. */
#define NUM_CASES(OPN, LABEL)                                                                      \
    case OPN << 2 | FVarConst:                                                                     \
        NUM_VAR();                                                                                 \
        s[op->slot] = y;                                                                           \
        ints[op->slot] = yInt ? 1 : 0;                                                             \
        y.i = (w++)->i;                                                                            \
        yInt = (op->aux & kConstInt) != 0;                                                         \
        goto LABEL;                                                                                \
    case OPN << 2 | FSlot:                                                                         \
        NUM_SLOT();                                                                                \
        goto LABEL;                                                                                \
    case OPN << 2 | FVar:                                                                          \
        NUM_VAR();                                                                                 \
        goto LABEL;                                                                                \
    case OPN << 2 | FConst:                                                                        \
        NUM_CONST();                                                                               \
        LABEL:
#define NUM_ARITH(OPN)                                                                             \
    NUM_CASES(OPN, apply##OPN)                                                                     \
    if (!numApply<OPN>(s[op->slot], ints[op->slot], y, yInt))                                      \
        goto fails;                                                                                \
    continue;
#define NUM_COMPARE(OPN)                                                                           \
    NUM_CASES(OPN, compare##OPN)                                                                   \
    result.i = numCompare<OPN>(s[op->slot], ints[op->slot] != 0, y, yInt);                         \
    result.isInt = true;                                                                           \
    return true;
    /* The code ends with its end word (a comparison returns itself). */
    for (;;) {
        op = &(w++)->op;
        switch (op->op) {
        case NLoad << 2 | FVar:
            NUM_VAR();
            goto load;
        case NLoad << 2 | FConst:
            NUM_CONST();
        load:
            s[op->slot] = y;
            ints[op->slot] = yInt ? 1 : 0;
            continue;
            NUM_ARITH(NAdd)
            NUM_ARITH(NSub)
            NUM_ARITH(NMul)
            NUM_ARITH(NDiv)
            NUM_COMPARE(NGt)
            NUM_COMPARE(NGe)
            NUM_COMPARE(NLt)
            NUM_COMPARE(NLe)
            NUM_COMPARE(NNe)
            NUM_COMPARE(NEq)
        case NEnd << 2 | FSlot:
            result.isInt = ints[0] != 0;
            result.i = s[0].i;
            return true;
        default:
            goto fails;
        }
    }
#undef NUM_SLOT
#undef NUM_VAR
#undef NUM_CONST
#undef NUM_CASES
#undef NUM_ARITH
#undef NUM_COMPARE
fails:
    if (names != NULL)
        clearNames(names);
    return false;
}

/* Names found through their caches; at top level the program then reads
 * them straight from the caches while no global binding goes. */
[[gnu::noinline]] bool numbersFound(TevlContext *ctx, TevlProgram *program, NumCode *code,
                                    Num &result)
{
    if (!numbersRun<false>(ctx, program, code, result))
        return false;
    if (ctx->frame == &ctx->baseFrame && ctx->inlineFrames.prev == &ctx->inlineFrames)
        code->epoch = ctx->globalEpoch;
    return true;
}

/* Run a program's number code: the number, or the truth of its
 * comparison as an integer. False when an operand or a result is not
 * plain: nothing was changed then but the positions of the cells read,
 * which the steps write again. */
[[gnu::always_inline]] inline bool numbersOf(TevlContext *ctx, TevlProgram *program, Num &result)
{
    NumCode *code = numCode(program);
    if (code->epoch == ctx->globalEpoch && ctx->frame == &ctx->baseFrame &&
        ctx->inlineFrames.prev == &ctx->inlineFrames && ctx->frame->nameBuffer == NULL)
        return numbersRun<true>(ctx, program, code, result);
    return numbersFound(ctx, program, code, result);
}

/* numbersOf in a new temporary cell. NULL when the evaluator must run the
 * steps itself. */
TevlValue *evaluateNumbers(TevlContext *ctx, TevlProgram *program)
{
    Num n;
    if (!numbersOf(ctx, program, n))
        return NULL;
    TevlValue *result = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (result == NULL)
        return NULL;
    if (program->head.numbers == kNumbersCompared) {
        result->type = TEVL_BOOLEAN;
        result->payload.b = n.i != 0 ? 1 : 0;
    } else {
        numStore(result, n);
    }
    return result;
}

/* A call of a builtin whose arguments stay on the operand stack: no
 * argument list is made. base is the callee's place. */
struct DirectCall {
    int64_t base;
    int64_t count;
    int64_t callStep;
    const TevlBuiltinRow *row;
};
constexpr int kDirectCalls = 8;

/* The builtin row when the argument list that step at opens belongs to a
 * call of a known builtin written in the program, with only its own
 * separators and the call applied to it; *callStep is the call's step. */
const TevlBuiltinRow *directBuiltin(TevlProgram *program, int64_t at, const TevlEvalStack *r,
                                    int64_t *callStep)
{
    if (at == 0 || program->steps[at - 1].kind != SConst || r->valueCount <= 0 ||
        r->values[r->valueCount] != program->steps[at - 1].node->literal)
        return NULL;
    const TevlBuiltinRow *row = tevl_builtin_known(r->values[r->valueCount]);
    if (row == NULL)
        return NULL;
    /* d: operands above the list; deepest: with the arguments kept. */
    int64_t d = 0, kept = 0, deepest = 0;
    for (int64_t j = at + 1; j < program->head.count; ++j) {
        const Step &step = program->steps[j];
        switch (step.kind) {
        case SUnary:
            if (d == 0)
                return NULL;
            break;
        case SBinary:
            if (d == 0) {
                if (tevl_operator_table[step.row].binary != tevl_op_call)
                    return NULL;
                if (r->valueCount + deepest + 2 >= TEVL_EVAL_DEPTH)
                    return NULL;
                *callStep = j;
                return row;
            }
            if (d == 1) {
                if (tevl_operator_table[step.row].binary != tevl_op_list_sep)
                    return NULL;
                ++kept;
            }
            --d;
            break;
        default:
            ++d;
            deepest = d + kept > deepest ? d + kept : deepest;
            break;
        }
    }
    return NULL;
}

/* The argument on top joins the direct call's arguments as the list
 * separator would take it into an argument list. */
XUStatus directArgument(Eval &e, DirectCall &call)
{
    TevlEvalStack *r = e.r;
    TevlValue *v = r->values[r->valueCount];
    if (v->type == TEVL_T_WHERE || v->type == TEVL_T_TABLE_ROW || v->type == TEVL_T_TABLE_LIST) {
        popValue(e);
        if (v->type == TEVL_T_WHERE && (v = tevl_value_to_zero(e.ctx, v)) == NULL)
            return XU_NOMEM;
        if (v->type == TEVL_T_TABLE_ROW || v->type == TEVL_T_TABLE_LIST) {
            XUStatus st = tevl_table_ref_complete(e.ctx, v);
            if (st != XU_OK) {
                tevl_value_release(e.ctx, v, 0);
                return st;
            }
        }
        if (!pushValue(e, v))
            return XU_NOMEM;
    }
    ++call.count;
    return XU_OK;
}

/* The builtin of a direct call on its arguments; the arguments and the
 * callee go as the call operator lets them go. 1 done (st its status), 0
 * when the handler declined: the arguments are then in a list, which is
 * on top of the stack for the call operator. */
int directInvoke(Eval &e, const DirectCall &call, XUStatus *st)
{
    TevlContext *ctx = e.ctx;
    TevlEvalStack *r = e.r;
    TevlValue *callee = r->values[call.base];
    callee->flags &= ~1u;
    /* A jump out of the handler lets go of its result cell as it would of
     * the call operator's. */
    r->calling[0] = callee;
    TevlValue *result = NULL;
    *st = tevl_builtin_invoke(ctx, call.row, r->values + call.base + 1, call.count, r, &result);
    r->calling[0] = NULL;
    if (*st == TEVL_E_DECLINED) {
        TevlValue *list = tevl_list_value_new(ctx);
        if (list == NULL || tevl_list_reserve(list, call.count + 1, ctx) != XU_OK) {
            tevl_value_release(ctx, list, 0);
            *st = XU_NOMEM;
            return 1;
        }
        list->flags |= 0x10;
        for (int64_t k = 0; k < call.count; ++k)
            list->payload.slots[k] = r->values[call.base + 1 + k];
        list->length = call.count;
        r->valueCount = call.base;
        *st = pushValue(e, list) ? XU_OK : XU_NOMEM;
        return *st == XU_OK ? 0 : 1;
    }
    while (r->valueCount >= call.base)
        tevl_value_release(ctx, popValue(e), 0);
    if (*st == XU_OK && !pushValue(e, result))
        *st = XU_NOMEM;
    return 1;
}

/* An argument joining its argument list as the separator's handler joins
 * it, when that needs no more room and the value is no table reference or
 * where filter: the value moves from the stack into the list. */
[[gnu::always_inline]] inline bool appendArgument(Eval &e)
{
    TevlEvalStack *r = e.r;
    if (r->valueCount < 2)
        return false;
    TevlValue *v = r->values[r->valueCount], *list = r->values[r->valueCount - 1];
    if (list->type != TEVL_LIST || !(list->flags & 0x10) || list->length >= list->capacity ||
        list->useCount <= 0 || v->useCount <= 0 || v->type == TEVL_T_WHERE ||
        v->type == TEVL_T_TABLE_ROW || v->type == TEVL_T_TABLE_LIST)
        return false;
    list->payload.slots[list->length++] = v;
    --r->valueCount;
    return true;
}

/* Run a prepared expression from step from on; 0, or the status that
 * ends it. */
XUStatus runSteps(Eval &e, TevlProgram *program, int64_t from = 0)
{
    TevlContext *ctx = e.ctx;
    DirectCall calls[kDirectCalls];
    int open = 0;
    for (int64_t i = from; i < program->head.count; ++i) {
        Step &step = program->steps[i];
        e.node = step.node;
        switch (step.kind) {
        case SVar: {
            XUStatus st =
                pushVariable(e, const_cast<TevlToken *>(step.node), stepCache(program, step));
            if (st != XU_OK)
                return st;
            break;
        }
        case SConst:
            if (step.node->literal != NULL)
                step.node->literal->sequence = step.node->sequence;
            if (!pushValue(e, step.node->literal))
                return TEVL_E_EXPR;
            break;
        case SList:
        case SArgs:
        case SEmpty: {
            if (step.kind == SArgs && open < kDirectCalls) {
                DirectCall &c = calls[open];
                if ((c.row = directBuiltin(program, i, e.r, &c.callStep)) != NULL) {
                    c.base = e.r->valueCount;
                    c.count = 0;
                    ++open;
                    break;
                }
            }
            XUStatus st = pushList(e, step.kind == SArgs, step.kind == SEmpty);
            if (st != XU_OK)
                return st;
            break;
        }
        case SUnary: {
            XUStatus st = runUnary(e, step.row);
            if (st != XU_OK)
                return st;
            break;
        }
        default: {
            if (open > 0) {
                DirectCall &c = calls[open - 1];
                if (i == c.callStep) {
                    --open;
                    XUStatus st;
                    if (directInvoke(e, c, &st)) {
                        if (st == TEVL_E_NOT_APPLICABLE) {
                            tevl_post(ctx, XU_SEV_ERROR, TEVL_E_REFUSED_TEXT, "");
                            return TEVL_E_MEMBER_REFUSED;
                        }
                        if (st != XU_OK)
                            return st;
                        break;
                    }
                } else if (e.r->valueCount == c.base + c.count + 1 &&
                           tevl_operator_table[step.row].binary == tevl_op_list_sep) {
                    XUStatus st = directArgument(e, c);
                    if (st != XU_OK)
                        return st;
                    break;
                }
            }
            if (step.row == kListSep && appendArgument(e))
                break;
            if (step.plainArith) {
                const uint64_t code = tevl_operator_table[step.row].code;
                const int done = step.plainArith == kPlainArith ? plainArith(e, code)
                                                                : plainCompare(e, code);
                if (done < 0)
                    return XU_NOMEM;
                if (done > 0)
                    break;
            }
            TevlOpArgs a;
            XUStatus st = runBinary(e, step.row, &a);
            if (st == TEVL_E_NOT_APPLICABLE) {
                tevl_post(ctx, XU_SEV_ERROR, TEVL_E_REFUSED_TEXT,
                          a.right != NULL && a.right->type == TEVL_STRING ? a.right->payload.text : "");
                return TEVL_E_MEMBER_REFUSED;
            }
            if (st != XU_OK)
                return st;
            if (!pushValue(e, a.result))
                return XU_NOMEM;
            break;
        }
        }
    }
    return XU_OK;
}

/* ------------------------------------------ number code around calls */

/* An expression of names, number constants, "+", "-", "*", "/", at most one
 * final comparison and calls of names whose arguments are such expressions
 * gets a code of its own: each operand is read into its slot when its step
 * comes, so the code does what the steps do in their order, and a call
 * goes through the call operator's way to a remembered user function. A
 * name may not wait below a call for its operator: the steps would read
 * its cell after the call. Until its first call the code may leave the
 * expression to the steps; after it, whatever is not plain hands the
 * values made so far to the steps at the step they belong to. */
enum CallOperator : uint8_t { CLoadVar = 16, CLoadConst, CCall };

struct CallOp {
    uint8_t op;    /* a NumOperator (its right operand in the next slot) or a CallOperator */
    uint8_t slot;  /* the left operand's slot, which takes the result; a call's first argument */
    uint16_t step; /* the step the operation stands for */
    int32_t extra; /* CLoadConst: 1 for an integer (the next word); CCall: the argument count
                      (the next word: the callee's step); else the call whose arguments are
                      being made (openCall) */
};

/* A call whose argument list is open: its first argument's slot, the
 * arguments made and the callee's step, as the steps' stack holds them. */
inline int32_t openCall(int base, int made, int64_t calleeStep)
{
    return 1 | base << 8 | made << 16 | static_cast<int32_t>(calleeStep) << 24;
}

union CallWord {
    CallOp op;
    int64_t i;
    double d;
};
XU_STATIC_ASSERT(sizeof(CallWord) == 8, "a word of call code is 8 bytes");

inline CallWord *callWords(TevlProgram *program)
{
    return reinterpret_cast<CallWord *>(numCode(program)->words);
}

struct CallBuilder {
    static constexpr int kRoom = 256;
    CallWord words[kRoom];
    int count = 0;
    enum : uint8_t { BValue, BName, BCallee, BList, BArg };
    struct Entry {
        uint8_t what;
        int8_t slot;
        int16_t step;
    } stack[2 * kNumberDepth];
    int depth = 0, slots = 0;

    bool put(uint8_t op, int slot, int64_t step, int32_t extra = 0)
    {
        if (count + 2 > kRoom)
            return false;
        words[count++].op = CallOp{op, static_cast<uint8_t>(slot), static_cast<uint16_t>(step), extra};
        return true;
    }
    bool push(uint8_t what, int64_t step)
    {
        const bool value = what == BValue || what == BName;
        if (depth == 2 * kNumberDepth || (value && slots == kNumberDepth))
            return false;
        /* a list keeps the slot of its first argument */
        stack[depth++] = Entry{what, static_cast<int8_t>(value ? slots++ : what == BList ? slots : -1),
                               static_cast<int16_t>(step)};
        return true;
    }
    bool valueAt(int at) const
    {
        return at >= 0 && (stack[at].what == BValue || stack[at].what == BName);
    }
    /* openCall of the call open now, 0 for none. */
    int32_t open() const
    {
        int made = 0;
        for (int at = depth - 1; at > 0; --at)
            if (stack[at].what == BList)
                return openCall(stack[at].slot, made, stack[at - 1].step);
            else if (stack[at].what == BArg)
                ++made;
        return 0;
    }

    int build(const Step *steps, int64_t n, int32_t *numbers)
    {
        int calls = 0;
        bool compared = false;
        for (int64_t k = 0; k < n; ++k) {
            const Step &step = steps[k];
            bool ok = false;
            if (step.kind == SVar) {
                ok = put(CLoadVar, slots, k, open()) && push(BName, k);
            } else if (step.kind == SConst) {
                const TevlValue *v = step.node->literal;
                Num value{};
                if (k + 1 < n && steps[k + 1].kind == SArgs)
                    ok = v != NULL && v->type == TEVL_STRING && v->staticFlag && push(BCallee, k);
                else if (v != NULL && numOfCell(v, value) && put(CLoadConst, slots, k, value.isInt))
                    words[count++].i = value.i, ok = push(BValue, k);
            } else if (step.kind == SArgs) {
                ok = depth > 0 && stack[depth - 1].what == BCallee && push(BList, k);
            } else if (step.kind == SBinary && !compared) {
                const TevlOperatorRow &row = tevl_operator_table[step.row];
                if (row.binary == tevl_op_list_sep) {
                    ok = valueAt(depth - 1) && depth >= 2 &&
                         (stack[depth - 2].what == BList || stack[depth - 2].what == BArg);
                    if (ok)
                        stack[depth - 1].what = BArg;
                } else if (row.binary == tevl_op_call) {
                    ok = call(k);
                    ++calls;
                } else if (valueAt(depth - 1) && valueAt(depth - 2)) {
                    const int slot = stack[depth - 2].slot;
                    if (row.binary == tevl_op_arith && row.code >= 0x01 && row.code <= 0x04)
                        ok = put(static_cast<uint8_t>(NAdd + (row.code - 0x01)), slot, k, open());
                    else if (row.binary == tevl_op_compare && numComparison(row.code) != 0 &&
                             k == n - 1 && depth == 2)
                        ok = put(numComparison(row.code), slot, k), compared = true;
                    --depth;
                    slots = slot + 1;
                    stack[depth - 1] = Entry{BValue, static_cast<int8_t>(slot), static_cast<int16_t>(k)};
                }
            }
            if (!ok)
                return 0;
        }
        if (calls == 0 || depth != 1 || !valueAt(0))
            return 0;
        *numbers = compared ? TEVL_NUMBERS_CALLS_COMPARED : TEVL_NUMBERS_CALLS;
        return count;
    }
    /* The call step k on the arguments above its list. */
    bool call(int64_t k)
    {
        int at = depth - 1;
        while (at >= 0 && stack[at].what == BArg)
            --at;
        if (at < 1 || stack[at].what != BList || stack[at - 1].what != BCallee)
            return false;
        const int callee = at - 1;
        /* below: values the steps made, no name waiting and no open call */
        for (int j = 0; j < callee; ++j)
            if (stack[j].what != BValue)
                return false;
        const int argc = depth - 1 - at;
        const int base = stack[at].slot;
        if (!put(CCall, base, k, argc))
            return false;
        words[count++].i = stack[callee].step;
        depth = callee;
        slots = base;
        return push(BValue, k);
    }
};

} // namespace

void tevl_expr_prepare(TevlContext *ctx, TevlExpr *expr)
{
    if (expr == NULL || expr->nodes == NULL)
        return;
    int64_t nodes = 0;
    for (const TevlToken *n = expr->nodes; n != NULL; n = n->next)
        ++nodes;
    /* Every node gives at most one step, every reduction one more; the
     * program keeps only the steps made. */
    const int64_t room = 2 * nodes + 2;
    Step local[128];
    Step *steps = room <= 128 ? local
                              : static_cast<Step *>(ctx->generalPool->memAlloc(
                                    ctx->generalPool, static_cast<size_t>(room) * sizeof(Step), 0));
    if (steps == NULL)
        return; /* the evaluator applies precedence itself */
    Planner p;
    p.steps = steps;
    p.room = room;
    if (plan(p, expr) && p.count <= INT32_MAX && p.names <= INT32_MAX) {
        NumBuilder numbers;
        int32_t path = 0;
        int words = p.count <= 64 ? numbers.build(steps, p.count, &path) : 0;
        CallBuilder calls;
        if (words == 0 && p.count <= 64 && (words = calls.build(steps, p.count, &path)) > 0)
            memcpy(numbers.words, calls.words, static_cast<size_t>(words) * sizeof(NumWord));
        auto *program = static_cast<TevlProgram *>(tevl_arena_alloc(
            ctx->currentStream, offsetof(TevlProgram, steps) +
                                    static_cast<size_t>(p.count) * sizeof(Step) +
                                    static_cast<size_t>(p.names) * sizeof(TevlNameCache) +
                                    (words > 0 ? offsetof(NumCode, words) +
                                                     static_cast<size_t>(words) * sizeof(NumWord)
                                               : 0)));
        if (program != NULL) {
            memcpy(program->steps, steps, static_cast<size_t>(p.count) * sizeof(Step));
            static_assert(offsetof(TevlProgram, head) == 0, "a program starts with its head");
            program->head.count = static_cast<int32_t>(p.count);
            program->head.names = static_cast<int32_t>(p.names);
            if (words > 0) {
                NumCode *code = numCode(program);
                code->epoch = kNoEpoch;
                memcpy(code->words, numbers.words, static_cast<size_t>(words) * sizeof(NumWord));
                program->head.words = words;
                program->head.numbers = path;
                /* The positions the steps write on the constants, which the
                 * code keeps unboxed. */
                for (int64_t k = 0; k < p.count; ++k)
                    if (steps[k].kind == SConst)
                        steps[k].node->literal->sequence = steps[k].node->sequence;
            }
            expr->program = program;
        }
    }
    if (steps != local)
        tevl_free(steps);
}

/* An expression taken by the given number path, worked out without a cell
 * and leaving what tevl_evaluate leaves; false when it must be evaluated
 * the ordinary way (nothing was changed then). */
[[gnu::always_inline]] static inline bool numbersWithoutCell(TevlContext *ctx, TevlExpr *expr,
                                                             int64_t path, Num &n)
{
    if (tevl_expr_numbers(expr) != path)
        return false;
    if (ctx->frame->nameBuffer != NULL)
        clearNames(ctx->frame->nameBuffer);
    if (!numbersOf(ctx, expr->program, n))
        return false;
    ctx->lastStatus = XU_OK;
    ctx->optionWord &= ~static_cast<uint64_t>(0x2000);
    return true;
}

/* What the copy of a new temporary cell holding n into a number target
 * writes. */
static inline void numberInto(TevlValue *target, const Num &n)
{
    target->subKind = 0;
    target->storage = TEVL_STORE_VAR;
    target->capacity = 0;
    target->length = 0;
    target->pending = 0;
    target->keyed = 0;
    target->flags = 0;
    target->objectMarker = 0;
    numStore(target, n);
    target->format = NULL;
}

int tevl_evaluate_into_number(TevlContext *ctx, TevlExpr *expr, TevlValue *target)
{
    Num n;
    if (!numbersWithoutCell(ctx, expr, kNumbers, n))
        return 0;
    numberInto(target, n);
    return 1;
}

namespace {
bool pureCallsAtTop(TevlContext *ctx, TevlProgram *program, Num &result);
} // namespace

/* tevl_assign_number once its caller knows the expression takes the
 * number path and the assignment runs at top level with no selection. */
[[gnu::always_inline]] static inline TevlValue *numberTargetAtTop(TevlContext *ctx,
                                                                  const TevlPathStep *path)
{
    if (path == NULL || path->next != NULL || path->cache.binding == NULL ||
        path->cache.epoch != ctx->globalEpoch || path->name == NULL || path->name->kind != TK_NAME)
        return NULL;
    /* what tevl_assign finds and leaves */
    TevlBinding *b = path->cache.binding;
    TevlValue *target = b->value;
    if (target == NULL || !tevl_number_target(target))
        return NULL;
    ctx->lastTargetSlot = &b->value;
    return target;
}

[[gnu::always_inline]] static inline int assignNumberAtTop(TevlContext *ctx, TevlExpr *expr,
                                                           const TevlPathStep *path)
{
    TevlValue *target = numberTargetAtTop(ctx, path);
    if (target == NULL)
        return 0;
    TevlProgram *program = expr->program;
    NumCode *code = numCode(program);
    Num n;
    /* (code around calls keeps no epoch: it never takes the first way) */
    if (code->epoch == ctx->globalEpoch && ctx->frame->nameBuffer == NULL) {
        if (!numbersRun<true>(ctx, program, code, n))
            return 0;
    } else if (program->head.numbers == TEVL_NUMBERS_CALLS) {
        if (!pureCallsAtTop(ctx, program, n))
            return 0;
    } else {
        if (ctx->frame->nameBuffer != NULL)
            clearNames(ctx->frame->nameBuffer);
        if (!numbersFound(ctx, program, code, n))
            return 0;
    }
    ctx->lastStatus = XU_OK;
    ctx->optionWord &= ~static_cast<uint64_t>(0x2000);
    numberInto(target, n);
    return 1;
}

int tevl_assign_number(TevlContext *ctx, TevlExpr *expr, const TevlPathStep *path)
{
    if (tevl_expr_numbers(expr) != kNumbers || !tevl_assign_at_top(ctx))
        return 0;
    return assignNumberAtTop(ctx, expr, path);
}

int tevl_assign_number_top(TevlContext *ctx, TevlExpr *expr, const TevlPathStep *path)
{
    return assignNumberAtTop(ctx, expr, path);
}

/* The turns of a loop whose body is one plain number assignment. Nothing
 * but the turns runs while they last: the global bindings, the frame and
 * the target cell stay as the first turn proved them, and the target is
 * left by each turn's write as a number variable, of which the next turn
 * writes what differs (Light) unless the loop's step writes it too. */
namespace {

struct Turns {
    TevlContext *ctx;
    TevlProgram *program;
    NumCode *code;
    TevlValue *target;

    /* What the first turn proves; false: the runner goes on as it would. */
    bool prove(TevlCodeEntry *body)
    {
        if (tevl_expr_numbers(body->expr) != kNumbers || !tevl_assign_at_top(ctx))
            return false;
        program = body->expr->program;
        code = numCode(program);
        if (code->epoch != ctx->globalEpoch || ctx->frame->nameBuffer != NULL)
            return false;
        target = numberTargetAtTop(ctx, static_cast<const TevlPathStep *>(body->second));
        return target != NULL;
    }

    /* The assignment of a turn, as assignNumberAtTop does it. */
    template <bool Light>
    [[gnu::always_inline]] bool assign()
    {
        Num n;
        if (!numbersRun<true>(ctx, program, code, n))
            return false;
        ctx->lastStatus = XU_OK;
        ctx->optionWord &= ~static_cast<uint64_t>(0x2000);
        if (Light)
            numStore(target, n);
        else
            numberInto(target, n);
        return true;
    }
};

/* The over loop's step as tevl_over_number_step takes it, for a state it
 * took before: as tevl_count_step. */
[[gnu::always_inline]] inline int overStep(TevlContext *ctx, const TevlTurns *t)
{
    TevlLoopState *s = t->state;
    const TevlValue *list = s->collection;
    if (s->position >= list->length) {
        ctx->pc = t->stepAt;
        ctx->nextPc = t->step->jump != NULL ? t->step->jump->target : t->stepAt + 1;
        t->stream->currentEntry = t->step;
        return TEVL_TURNS_ENDED;
    }
    return tevl_over_number_next(s) ? TEVL_TURNS_NONE : TEVL_TURNS_STEP;
}

/* Turns until one ends them; a turn that writes the whole target comes
 * back after itself with TEVL_TURNS_NONE. */
template <bool Light, int (*Step)(TevlContext *, const TevlTurns *)>
[[gnu::always_inline]] inline int turns(Turns &run, const TevlTurns *t)
{
    for (;;) {
        if (!run.assign<Light>())
            return TEVL_TURNS_DECLINED;
        if (!tevl_unwatched(run.ctx))
            return TEVL_TURNS_WATCHED;
        if (const int end = Step(run.ctx, t))
            return end;
        if (!Light)
            return TEVL_TURNS_NONE;
    }
}

} // namespace

int tevl_count_turns(TevlContext *ctx, const TevlTurns *t)
{
    Turns run{ctx, NULL, NULL, NULL};
    if (!run.prove(t->body))
        return TEVL_TURNS_NONE;
    /* the first turn writes the whole target; the step writes no more of
     * it than its number */
    const int end = turns<false, tevl_count_step>(run, t);
    return end != TEVL_TURNS_NONE ? end : turns<true, tevl_count_step>(run, t);
}

int tevl_over_turns(TevlContext *ctx, const TevlTurns *t)
{
    const TevlLoopState *s = t->state;
    Turns run{ctx, NULL, NULL, NULL};
    if (s == NULL || s->variable == NULL || s->collection == NULL || s->given ||
        s->position < 0 || s->keyVariable != NULL || s->collection->type != TEVL_LIST ||
        !run.prove(t->body))
        return TEVL_TURNS_NONE;
    /* what the runner leaves entering the body */
    ctx->pc = t->bodyAt;
    ctx->nextPc = t->bodyAt + 1;
    t->stream->currentEntry = t->body;
    int end = turns<false, overStep>(run, t);
    /* the step writes its variable as a copy writes it */
    if (run.target == s->variable)
        while (end == TEVL_TURNS_NONE)
            end = turns<false, overStep>(run, t);
    return end != TEVL_TURNS_NONE ? end : turns<true, overStep>(run, t);
}

/* The lone name's cell once its binding is known, as the evaluation
 * leaves it. */
[[gnu::always_inline]] static inline TevlValue *loneNameRead(TevlContext *ctx, const Step &step,
                                                            const TevlBinding *b)
{
    if (b == NULL || b->value == NULL)
        return NULL;
    b->value->sequence = step.node->sequence;
    ctx->lastStatus = XU_OK;
    ctx->optionWord &= ~static_cast<uint64_t>(0x2000);
    return b->value;
}

[[gnu::noinline]] static TevlValue *loneNameFound(TevlContext *ctx, TevlProgram *program)
{
    const Step &step = program->steps[0];
    return loneNameRead(ctx, step,
                        tevl_variable_find_cached(ctx, step.node->text, step.node->textLength, NULL,
                                                  0, stepCache(program, step)));
}

TevlNameCache *tevl_lone_name_cache(TevlExpr *expr, const TevlToken **node)
{
    TevlProgram *program = expr != NULL ? expr->program : NULL;
    if (program == NULL || program->head.count != 1 || program->steps[0].kind != SVar)
        return NULL;
    *node = program->steps[0].node;
    return stepCache(program, program->steps[0]);
}

TevlValue *tevl_evaluate_lone_name(TevlContext *ctx, TevlExpr *expr)
{
    TevlProgram *program = expr != NULL ? expr->program : NULL;
    if (program == NULL || program->head.count != 1 || program->steps[0].kind != SVar ||
        ctx->frame->nameBuffer != NULL)
        return NULL;
    /* a global name whose cache holds, as the search takes it first */
    const TevlNameCache *cache = stepCache(program, program->steps[0]);
    if (ctx->frame == &ctx->baseFrame && ctx->inlineFrames.prev == &ctx->inlineFrames &&
        cache->binding != NULL && cache->epoch == ctx->globalEpoch)
        return loneNameRead(ctx, program->steps[0], cache->binding);
    return loneNameFound(ctx, program);
}

TevlValue *tevl_evaluate_name_copy(TevlContext *ctx, TevlExpr *expr)
{
    TevlProgram *program = expr != NULL ? expr->program : NULL;
    if (program == NULL || program->head.count != 1 || program->steps[0].kind != SVar)
        return NULL;
    const Step &step = program->steps[0];
    TevlBinding *b = tevl_variable_find_cached(ctx, step.node->text, step.node->textLength, NULL,
                                               0, stepCache(program, step));
    TevlValue *v = b != NULL ? b->value : NULL;
    /* a variable's number, which the evaluation copies without letting it go */
    if (v == NULL || (v->type != TEVL_INT64 && v->type != TEVL_DOUBLE) || v->pending != 0 ||
        v->storage != TEVL_STORE_VAR || v->useCount <= 0 || v->staticFlag)
        return NULL;
    TevlValue *copy = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (copy == NULL)
        return NULL;
    TevlStrbuf *names = ctx->frame->nameBuffer;
    if (names != NULL) {
        clearNames(names);
        if (step.node->text != NULL)
            recordName(ctx, names, step.node->text, step.node->textLength);
    }
    v->sequence = step.node->sequence;
    ctx->lastStatus = XU_OK;
    ctx->optionWord &= ~static_cast<uint64_t>(0x2000);
    tevl_number_copy(copy, v);
    return copy;
}

int tevl_evaluate_truth(TevlContext *ctx, TevlExpr *expr, int *truth)
{
    Num n;
    if (!numbersWithoutCell(ctx, expr, kNumbersCompared, n))
        return 0;
    *truth = n.i != 0;
    return 1;
}

TevlValue *tevl_list_value_new(TevlContext *ctx)
{
    TevlValue *list = tevl_value_new(ctx, TEVL_STORE_TEMP);
    if (list == NULL)
        return NULL;
    if (tevl_value_make_list_empty(list, 9, ctx, 0) != XU_OK) {
        tevl_value_release(ctx, list, 0);
        return NULL;
    }
    return list;
}

/* Report a failed evaluation at the failing node; lastStatus keeps the
 * status of a handler that failed, so that callers see why. */
static TevlValue *evalFails(TevlContext *ctx, TevlEvalStack *r, const TevlToken *node,
                            XUStatus st)
{
    if (st != TEVL_E_NO_VALUE_STATUS && st != TEVL_E_OVER_RETURN) {
        XUStatus shown = st == TEVL_E_OPERATOR ? TEVL_E_OPERATOR : TEVL_E_EXPR;
        tevl_error_mark_run(ctx, node, -1);
        tevl_post(ctx, XU_SEV_ERROR, shown);
        st = st == TEVL_E_FEW_OPERANDS ? TEVL_E_EXPR : st;
    }
    ctx->lastStatus = st;
    tevl_eval_stack_put(ctx, r);
    return NULL;
}


static TevlValue *resultCell(TevlContext *ctx, TevlValue *result);

/* The end of an evaluation on the stack r: its failure, or its value. */
static TevlValue *evaluated(TevlContext *ctx, TevlEvalStack *r, Eval &e, XUStatus st)
{
    if (st != XU_OK)
        return evalFails(ctx, r, e.node, st);
    TevlValue *result = popValue(e);
    tevl_eval_stack_put(ctx, r);
    return resultCell(ctx, result);
}

namespace {

/* The cell a name step of code around calls reads, when it holds a
 * number the code takes (in n); NULL when the steps must read it. */
[[gnu::always_inline]] inline TevlValue *callName(TevlContext *ctx, TevlProgram *program, uint16_t at,
                                                  Num &n)
{
    const Step &step = program->steps[at];
    TevlBinding *b = tevl_variable_find_cached(ctx, step.node->text, step.node->textLength, NULL, 0,
                                               stepCache(program, step));
    TevlValue *v = b != NULL ? b->value : NULL;
    return v != NULL && numOfCell(v, n) ? v : NULL;
}

/* ------------------------------------------------------ frameless calls */

/* A user function whose body only returns numbers worked out from its
 * parameters (conditions that jump forward, returns of number code, of a
 * parameter or of a constant, and calls of such functions) runs without a
 * frame, bindings, cells or a nested run: the parameters stay unboxed.
 * Such a body changes nothing and shows nothing, so whatever it meets that
 * is not plain (an operand, a division by zero, a callee that is not so,
 * the depth limit, a cancel or a debugger) abandons the whole outermost
 * call, which the general way then makes again, to the same end. */
constexpr int kPureParams = 16;
/* Calls of a function that go the general way after one was abandoned,
 * so that a body that always ends so costs little more than before. */
constexpr uint32_t kPureRest = 64;

/* An entry of the body that does something, as it is found. */
struct PureStatement {
    enum : uint8_t { Numbers, Calls, Param, Const } kind;
    uint8_t param;  /* Param: the parameter returned */
    int32_t next;   /* a condition: the statement when it holds */
    int32_t otherwise;
    const TevlCodeEntry *entry;
    TevlProgram *program;
    Num constant;   /* Const */
};

/* The words the body runs: a number operator (NumOperator) with where its
 * right operand is, a slot (S), a parameter (P) or a constant in the next
 * word (K); a comparison jumps to its target when it does not hold. */
enum PureWhere : uint8_t { WS, WP, WK, WPK /* the left operand a parameter, the right a constant */ };
enum PureCode : uint8_t {
    WLoadP = NLoad << 2 | WP,
    WLoadK = NLoad << 2 | WK,
    WJump = NEnd << 2 | WS,
    WCall,   /* the next three words: the callee's name cell, the function and the form it found */
    WReturn, /* the next word: the return's entry */
    WReturnP /* a parameter returned; the next word: the return's entry */
};

struct PureWord {
    uint8_t op;
    uint8_t slot;
    uint8_t param; /* WP: the parameter; WCall: the argument count */
    uint8_t flag;  /* WK: an integer constant; WReturn: 0 a cell of its own, 1 none, 2 as the call */
    int32_t target;
};

union PureCell {
    PureWord w;
    int64_t i;
    const void *p;
};
XU_STATIC_ASSERT(sizeof(PureCell) == 8, "a word of a frameless body is 8 bytes");

struct PureForm {
    /* what the form was made of: a new definition changes it */
    int64_t startIndex, entryCount, paramCount;
    char **paramNames;
    bool pure;
    uint32_t rest;
    PureForm *retired; /* the forms this one replaced: calls may still name them */
    PureCell code[1];
};

struct PureSlot {
    const TevlFunction *fn;
    PureForm *form;
};

struct PureForms {
    uint32_t mask, used;
    PureSlot *slots;
    const TevlFunction *lastFn;
    PureForm *lastForm;
};

/* The parameter a name of the body finds first, -1 for none. */
int pureParam(const TevlFunction *fn, const char *name, size_t length)
{
    for (int64_t i = 0; i < fn->paramCount; ++i)
        if (name != NULL && strlen(fn->paramNames[i]) == length &&
            tevl_name_equal(name, fn->paramNames[i], length))
            return static_cast<int>(i);
    return -1;
}

/* The parameter of each name step; false when a name is no parameter or a
 * callee's name is one (a variable of the frame would answer the call). */
bool pureNames(const TevlFunction *fn, const TevlProgram *program, int8_t *paramOf)
{
    const int32_t n = program->head.count;
    for (int32_t k = 0; k < n; ++k) {
        const Step &step = program->steps[k];
        paramOf[k] = -1;
        if (step.kind == SVar) {
            const int p = pureParam(fn, step.node->text, step.node->textLength);
            if (p < 0)
                return false;
            paramOf[k] = static_cast<int8_t>(p);
        } else if (step.kind == SConst && k + 1 < n && program->steps[k + 1].kind == SArgs) {
            const TevlValue *callee = step.node->literal;
            if (callee == NULL || callee->type != TEVL_STRING || callee->payload.text == NULL ||
                pureParam(fn, callee->payload.text, strlen(callee->payload.text)) >= 0)
                return false;
        }
    }
    return true;
}

/* The statement of the entry at offset i, after the entries that do
 * nothing and the jumps forward; -1 when the body leaves its entries. */
int32_t pureTarget(const TevlFunction *fn, const int32_t *statementOf, int64_t i)
{
    while (i >= 0 && i < fn->entryCount) {
        const TevlCodeEntry *e = tevl_entry(fn->stream, fn->startIndex + i);
        if (e->code == TS_END || e->code == TS_NOP || e->code == TS_DO || e->code == TS_LABEL) {
            ++i;
        } else if (e->code == TS_GOTO) {
            if (e->jump == NULL || e->jump->target <= fn->startIndex + i)
                return -1;
            i = e->jump->target - fn->startIndex;
        } else {
            return statementOf[i];
        }
    }
    return -1;
}

/* Writes the words of a body. */
struct PureWriter {
    PureCell *cells;
    int32_t count = 0;

    void put(uint8_t op, int slot, int param = 0, int flag = 0)
    {
        cells[count++].w = PureWord{op, static_cast<uint8_t>(slot), static_cast<uint8_t>(param),
                                    static_cast<uint8_t>(flag), 0};
    }
    void word(int64_t i) { cells[count++].i = i; }
    void pointer(const void *p) { cells[count++].p = p; }

    /* Number code; a condition's comparison at *test. */
    bool numbers(TevlProgram *program, const int8_t *paramOf, bool condition, int32_t *test)
    {
        const NumWord *w = numCode(program)->words;
        for (;;) {
            const NumOp op = (w++)->op;
            const uint8_t form = op.op & 3, opr = op.op >> 2;
            if (opr == NEnd) {
                if (condition)
                    return false;
                put(WReturn, 0);
                return true;
            }
            uint8_t where = WS;
            int param = 0, isInt = 0;
            int64_t k = 0;
            if (form == FVar) {
                where = WP;
                param = paramOf[op.aux];
            } else if (form == FConst || form == FVarConst) {
                if (form == FVarConst)
                    param = paramOf[op.aux & ~kConstInt];
                where = form == FVarConst ? WPK : WK;
                k = (w++)->i;
                isInt = form == FConst ? op.aux != 0 : (op.aux & kConstInt) != 0;
            }
            const bool comparison = opr >= NGt && opr <= NEq;
            if ((comparison && !condition) || (opr == NLoad && where == WS) || opr > NEq)
                return false;
            if (comparison)
                *test = count;
            put(static_cast<uint8_t>(opr << 2 | where), op.slot, param, isInt);
            if (where == WK || where == WPK)
                word(k);
            if (comparison)
                return true;
        }
    }

    /* The operator on the slot and the one after it: with a parameter
     * loaded into the first and a constant into the second just before,
     * one word does it all. Where it is. */
    int32_t operate(uint8_t opr, int slot)
    {
        if (count >= 3 && cells[count - 3].w.op == WLoadP && cells[count - 3].w.slot == slot &&
            cells[count - 2].w.op == WLoadK && cells[count - 2].w.slot == slot + 1) {
            const int64_t k = cells[count - 1].i;
            const int param = cells[count - 3].w.param, isInt = cells[count - 2].w.flag;
            count -= 3;
            put(static_cast<uint8_t>(opr << 2 | WPK), slot, param, isInt);
            word(k);
            return count - 2;
        }
        put(static_cast<uint8_t>(opr << 2 | WS), slot);
        return count - 1;
    }

    /* Code around calls; a condition's comparison at *test. */
    bool calls(TevlProgram *program, const int8_t *paramOf, bool condition, int32_t *test)
    {
        const CallWord *w = callWords(program), *const end = w + program->head.words;
        bool lastCall = false;
        while (w < end) {
            const CallOp op = (w++)->op;
            lastCall = false;
            if (op.op == CLoadVar) {
                put(WLoadP, op.slot, paramOf[op.step]);
            } else if (op.op == CLoadConst) {
                put(WLoadK, op.slot, 0, op.extra != 0);
                word((w++)->i);
            } else if (op.op == CCall) {
                put(WCall, op.slot, op.extra);
                pointer(program->steps[(w++)->i].node->literal);
                pointer(NULL);
                pointer(NULL);
                lastCall = true;
            } else if (op.op >= NAdd && op.op <= NDiv) {
                operate(op.op, op.slot);
            } else if (op.op >= NGt && op.op <= NEq && condition) {
                *test = operate(op.op, op.slot);
                return true;
            } else {
                return false;
            }
        }
        if (condition)
            return false;
        put(WReturn, 0, 0, lastCall ? 2 : 0);
        return true;
    }
};

/* The frameless form of fn: pure false when the body is not of that kind. */
PureForm *pureBuild(TevlContext *ctx, TevlFunction *fn)
{
    const int64_t count = fn->entryCount > 0 && fn->entryCount < 256 ? fn->entryCount : 0;
    bool ok = count > 0 && fn->native == NULL && fn->stream != NULL && fn->paramCount >= 0 &&
              fn->paramCount <= kPureParams &&
              static_cast<uint64_t>(fn->startIndex + count) <= fn->stream->count;
    const auto *byRef = reinterpret_cast<const uint8_t *>(fn->paramNames + fn->paramCount);
    for (int64_t i = 0; ok && i < fn->paramCount; ++i)
        ok = byRef[i] == 0;
    PureStatement statements[256];
    int32_t statementOf[256];
    int32_t made = 0;
    size_t room = 2;
    for (int64_t i = 0; ok && i < count; ++i) {
        const TevlCodeEntry *e = tevl_entry(fn->stream, fn->startIndex + i);
        statementOf[i] = -1;
        if (e->code == TS_END || e->code == TS_NOP || e->code == TS_DO || e->code == TS_LABEL ||
            e->code == TS_GOTO)
            continue;
        TevlProgram *program = e->expr != NULL ? e->expr->program : NULL;
        if (program == NULL || (e->code != TS_IF && e->code != TS_RETURN)) {
            ok = false;
            break;
        }
        PureStatement &st = statements[made];
        st.entry = e;
        st.program = program;
        const int32_t numbers = program->head.numbers;
        if (e->code == TS_IF) {
            st.kind = numbers == TEVL_NUMBERS_COMPARED ? PureStatement::Numbers : PureStatement::Calls;
            ok = (numbers == TEVL_NUMBERS_COMPARED || numbers == TEVL_NUMBERS_CALLS_COMPARED) &&
                 e->jump != NULL && e->jump->target > fn->startIndex + i;
        } else if (program->head.count == 1 && program->steps[0].kind == SVar) {
            st.kind = PureStatement::Param;
            const int p = pureParam(fn, program->steps[0].node->text, program->steps[0].node->textLength);
            ok = p >= 0;
            st.param = static_cast<uint8_t>(p);
        } else if (program->head.count == 1 && program->steps[0].kind == SConst) {
            st.kind = PureStatement::Const;
            const TevlValue *v = program->steps[0].node->literal;
            ok = v != NULL && v->storage != TEVL_STORE_VAR && v->name == NULL &&
                 numOfCell(v, st.constant);
        } else {
            st.kind = numbers == TEVL_NUMBERS ? PureStatement::Numbers : PureStatement::Calls;
            ok = numbers == TEVL_NUMBERS || numbers == TEVL_NUMBERS_CALLS;
        }
        /* a constant word may become two, a call four; a jump or a return
         * and its entry follow */
        if (st.kind == PureStatement::Numbers || st.kind == PureStatement::Calls)
            room += 2 * static_cast<size_t>(program->head.words);
        room += 4;
        statementOf[i] = made++;
    }
    /* where each condition goes, as the jumps and the entries between say */
    for (int64_t i = 0; ok && i < count; ++i) {
        if (statementOf[i] < 0)
            continue;
        PureStatement &st = statements[statementOf[i]];
        if (st.entry->code == TS_IF) {
            st.next = pureTarget(fn, statementOf, i + 1);
            st.otherwise = pureTarget(fn, statementOf, st.entry->jump->target - fn->startIndex);
            ok = st.next >= 0 && st.otherwise >= 0;
        }
    }
    const int32_t first = ok ? pureTarget(fn, statementOf, 0) : -1;
    auto *form = static_cast<PureForm *>(
        tevl_alloc(ctx->generalPool, sizeof(PureForm) + (ok ? room : 0) * sizeof(PureCell)));
    if (form == NULL)
        return NULL;
    form->startIndex = fn->startIndex;
    form->entryCount = fn->entryCount;
    form->paramCount = fn->paramCount;
    form->paramNames = fn->paramNames;
    if (!ok || first < 0)
        return form;
    /* the words, statement by statement, then the jumps' targets */
    PureWriter out;
    out.cells = form->code;
    int32_t at[256], test[256], fallThrough[256];
    const int32_t firstJump = first != 0 ? 0 : -1;
    if (firstJump >= 0)
        out.put(WJump, 0);
    for (int32_t s = 0; ok && s < made; ++s) {
        const PureStatement &st = statements[s];
        at[s] = out.count;
        test[s] = fallThrough[s] = -1;
        int8_t paramOf[64];
        if (st.kind == PureStatement::Param) {
            out.put(WReturnP, 0, st.param);
        } else if (st.kind == PureStatement::Const) {
            out.put(WLoadK, 0, 0, st.constant.isInt);
            out.word(st.constant.i);
            out.put(WReturn, 0, 0, 1);
        } else {
            const bool condition = st.entry->code == TS_IF;
            ok = st.program->head.count <= 64 && pureNames(fn, st.program, paramOf) &&
                 (st.kind == PureStatement::Numbers ? out.numbers(st.program, paramOf, condition, &test[s])
                                                    : out.calls(st.program, paramOf, condition, &test[s]));
            if (ok && condition && st.next != s + 1) {
                fallThrough[s] = out.count;
                out.put(WJump, 0);
            }
        }
        if (ok && st.entry->code == TS_RETURN)
            out.pointer(st.entry);
    }
    if (!ok)
        return form;
    if (firstJump >= 0)
        form->code[firstJump].w.target = at[first];
    for (int32_t s = 0; s < made; ++s) {
        if (test[s] >= 0)
            form->code[test[s]].w.target = at[statements[s].otherwise];
        if (fallThrough[s] >= 0)
            form->code[fallThrough[s]].w.target = at[statements[s].next];
    }
    form->pure = true;
    return form;
}

PureForms *pureForms(TevlContext *ctx)
{
    auto *forms = static_cast<PureForms *>(ctx->pureForms);
    if (forms != NULL)
        return forms;
    forms = static_cast<PureForms *>(tevl_alloc(ctx->generalPool, sizeof(PureForms)));
    PureSlot *slots = forms != NULL ? static_cast<PureSlot *>(tevl_alloc(ctx->generalPool, 16 * sizeof(PureSlot)))
                                    : NULL;
    if (slots == NULL) {
        tevl_free(forms);
        return NULL;
    }
    forms->mask = 15;
    forms->slots = slots;
    ctx->pureForms = forms;
    return forms;
}

inline uint32_t pureHash(const TevlFunction *fn)
{
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(fn) >> 4) * 0x9e3779b1u);
}

/* Whether a form was made of fn as it is now: a new definition takes
 * entries of its own and names its parameters anew. */
inline bool pureCurrent(const PureForm *form, const TevlFunction *fn)
{
    return form->startIndex == fn->startIndex && form->paramNames == fn->paramNames;
}

/* The form kept for fn, made again after a new definition; NULL when out
 * of memory. */
[[gnu::noinline]] PureForm *pureFormFound(TevlContext *ctx, PureForms *forms, TevlFunction *fn)
{
    if (forms->used * 2 >= forms->mask) {
        /* twice the room, the forms placed again */
        const uint32_t room = (forms->mask + 1) * 2;
        auto *slots = static_cast<PureSlot *>(tevl_alloc(ctx->generalPool, room * sizeof(PureSlot)));
        if (slots == NULL)
            return NULL;
        for (uint32_t i = 0; i <= forms->mask; ++i)
            if (forms->slots[i].fn != NULL) {
                uint32_t k = pureHash(forms->slots[i].fn) & (room - 1);
                while (slots[k].fn != NULL)
                    k = (k + 1) & (room - 1);
                slots[k] = forms->slots[i];
            }
        tevl_free(forms->slots);
        forms->slots = slots;
        forms->mask = room - 1;
    }
    uint32_t at = pureHash(fn) & forms->mask;
    while (forms->slots[at].fn != NULL && forms->slots[at].fn != fn)
        at = (at + 1) & forms->mask;
    PureSlot *slot = &forms->slots[at];
    PureForm *form = slot->form;
    if (form == NULL || !pureCurrent(form, fn)) {
        PureForm *made = pureBuild(ctx, fn);
        if (made == NULL)
            return NULL;
        made->retired = form;
        if (slot->fn == NULL)
            ++forms->used;
        slot->fn = fn;
        slot->form = form = made;
    }
    forms->lastFn = fn;
    forms->lastForm = form;
    return form;
}

[[gnu::always_inline]] inline PureForm *pureFormOf(TevlContext *ctx, PureForms *forms, TevlFunction *fn)
{
    if (fn == forms->lastFn && pureCurrent(forms->lastForm, fn))
        return forms->lastForm;
    return pureFormFound(ctx, forms, fn);
}

/* One frameless call in progress and those it made. */
struct PureRun {
    TevlContext *ctx;
    PureForms *forms;
    int64_t room;              /* calls that may nest below the first (0: not known yet) */
    uint64_t known;            /* tevl_call_known_tag, once a call needs it */
    int64_t level;             /* calls open below the first */
    const TevlCodeEntry *last; /* the return that ran last */
    NumBits result;            /* what it returned */
    uint8_t resultInt;
    bool fresh;                /* and whether a cell of its own would hold it */
};

/* The body of a frameless function on its arguments: what it returns, in
 * p.result. */
bool pureBody(PureRun &p, const PureForm *form, const NumBits *args, const uint8_t *argInts)
{
    const PureCell *c = form->code;
    NumBits s[kNumberDepth];
    uint8_t ints[kNumberDepth]; /* 1: the slot holds an integer */
    bool callFresh = true;
    for (;;) {
        const PureWord w = (c++)->w;
        const unsigned k = w.slot;
        NumBits y;
        bool yInt;
#define PURE_Y_WS y = s[k + 1], yInt = ints[k + 1] != 0
#define PURE_Y_WP y = args[w.param], yInt = argInts[w.param] != 0
#define PURE_Y_WK y.i = (c++)->i, yInt = w.flag != 0
#define PURE_Y_WPK s[k] = args[w.param], ints[k] = argInts[w.param], PURE_Y_WK
#define PURE_ARITH(OPN, WHERE)                                                                     \
    case OPN << 2 | WHERE:                                                                         \
        PURE_Y_##WHERE;                                                                            \
        if (!numApply<OPN>(s[k], ints[k], y, yInt))                                                \
            return false;                                                                          \
        continue;
#define PURE_TEST(OPN, WHERE)                                                                      \
    case OPN << 2 | WHERE:                                                                         \
        PURE_Y_##WHERE;                                                                            \
        if (!numCompare<OPN>(s[k], ints[k] != 0, y, yInt))                                         \
            c = form->code + w.target;                                                             \
        continue;
#define PURE_ALL(MACRO, OPN) MACRO(OPN, WS) MACRO(OPN, WP) MACRO(OPN, WK) MACRO(OPN, WPK)
        switch (w.op) {
        case WLoadP:
            s[k] = args[w.param];
            ints[k] = argInts[w.param];
            continue;
        case WLoadK:
            s[k].i = (c++)->i;
            ints[k] = w.flag;
            continue;
            PURE_ALL(PURE_ARITH, NAdd)
            PURE_ALL(PURE_ARITH, NSub)
            PURE_ALL(PURE_ARITH, NMul)
            PURE_ALL(PURE_ARITH, NDiv)
            PURE_ALL(PURE_TEST, NGt)
            PURE_ALL(PURE_TEST, NGe)
            PURE_ALL(PURE_TEST, NLt)
            PURE_ALL(PURE_TEST, NLe)
            PURE_ALL(PURE_TEST, NNe)
            PURE_ALL(PURE_TEST, NEq)
#undef PURE_Y_WS
#undef PURE_Y_WP
#undef PURE_Y_WK
#undef PURE_Y_WPK
#undef PURE_ARITH
#undef PURE_TEST
#undef PURE_ALL
        case WJump:
            c = form->code + w.target;
            continue;
        case WCall: {
            /* the function the name's cell remembers, as the call operator
             * finds it, and its form, both kept here while they hold */
            TevlContext *ctx = p.ctx;
            TevlValue *callee = static_cast<TevlValue *>(const_cast<void *>(c[0].p));
            auto *fn = reinterpret_cast<TevlFunction *>(callee->aux[0]);
            if (p.known == 0) {
                p.known = tevl_call_known_tag();
                if (p.room == 0)
                    p.room = tevl_call_depth_left(ctx) - 1;
            }
            if (c[1].p != fn || fn == NULL || (callee->flags & 1u) ||
                static_cast<uint64_t>(callee->aux[1]) != p.known ||
                reinterpret_cast<uint64_t>(callee->itemChain) != ctx->globalNames + 1 ||
                !pureCurrent(static_cast<const PureForm *>(c[2].p), fn)) {
                PureForm *found;
                if ((fn = tevl_call_pure_callee(ctx, callee)) == NULL ||
                    (found = pureFormOf(ctx, p.forms, fn)) == NULL)
                    return false;
                const_cast<PureCell *>(c)[1].p = fn;
                const_cast<PureCell *>(c)[2].p = found;
            }
            const auto *callForm = static_cast<const PureForm *>(c[2].p);
            c += 3;
            if (!callForm->pure || fn->paramCount != w.param || p.level >= p.room ||
                (tevl_flags(ctx) & (TEVL_FLAG_CANCEL | TEVL_DBG_GATE)))
                return false;
            ++p.level;
            if (!pureBody(p, callForm, s + k, ints + k))
                return false;
            --p.level;
            s[k] = p.result;
            ints[k] = p.resultInt;
            callFresh = p.fresh;
            continue;
        }
        case WReturn:
            p.result = s[0];
            p.resultInt = ints[0];
            p.fresh = w.flag == 0 || (w.flag == 2 && callFresh);
            p.last = static_cast<const TevlCodeEntry *>(c->p);
            return true;
        case WReturnP:
            p.result = args[w.param];
            p.resultInt = argInts[w.param];
            p.fresh = false;
            p.last = static_cast<const TevlCodeEntry *>(c->p);
            return true;
        default:
            return false;
        }
    }
}

/* A call of fn on argc plain numbers from args, as the general way would
 * leave it: true with the number returned in *out (needFresh: only when a
 * cell of its own would hold it); false when the general way must make it
 * (nothing was changed then). atTop: a statement of the main program that
 * the statement runner's short way runs (nothing watches it). */
template <bool atTop>
[[gnu::always_inline]] inline bool pureCall(TevlContext *ctx, TevlFunction *fn, const NumBits *args,
                                            const uint8_t *argInts, int argc, bool needFresh,
                                            NumBits *out, uint8_t *outInt)
{
    if ((tevl_flags(ctx) & (TEVL_FLAG_CANCEL | TEVL_DBG_GATE)) ||
        (!atTop && (ctx->stepHook != NULL || ctx->collectPending)) || ctx->returnValue != NULL ||
        ctx->callLimitPassed || fn->paramCount != argc)
        return false;
    PureForms *forms = pureForms(ctx);
    PureForm *form = forms != NULL ? pureFormOf(ctx, forms, fn) : NULL;
    /* (a body of the form is in a stream) */
    if (form == NULL || !form->pure || fn->stream->openBlock != NULL)
        return false;
    if (form->rest > 0) {
        --form->rest;
        return false;
    }
    /* at top level the call is the first: the limit is far */
    PureRun p;
    p.ctx = ctx;
    p.forms = forms;
    p.room = 0;
    p.known = 0;
    p.level = 0;
    if (!atTop && (ctx->frame != &ctx->baseFrame || ctx->inlineFrames.prev != &ctx->inlineFrames) &&
        (p.room = tevl_call_depth_left(ctx) - 1) < 0)
        return false;
    if (!pureBody(p, form, args, argInts) || (needFresh && !p.fresh)) {
        form->rest = kPureRest;
        return false;
    }
    *out = p.result;
    *outInt = p.resultInt;
    /* what the general way's run leaves: its stream stays at the return */
    fn->stream->currentEntry = const_cast<TevlCodeEntry *>(p.last);
    ctx->blockClosePending = 1;
    return true;
}

/* Code around calls at top level whose calls all run frameless, worked out
 * as CallRun works it out: false when it must run the ordinary way (what
 * was changed then is what that changes anew). */
[[gnu::noinline]] bool pureCallsAtTop(TevlContext *ctx, TevlProgram *program, Num &result)
{
    if (ctx->frame->nameBuffer != NULL)
        return false;
    const CallWord *w = callWords(program), *const end = w + program->head.words;
    NumBits s[kNumberDepth];
    uint8_t ints[kNumberDepth];
    while (w < end) {
        const CallOp op = (w++)->op;
        const unsigned k = op.slot;
        switch (op.op) {
        case CLoadVar: {
            Num n;
            TevlValue *v = callName(ctx, program, op.step, n);
            if (v == NULL)
                return false;
            v->sequence = program->steps[op.step].node->sequence;
            s[k].i = n.i;
            ints[k] = n.isInt;
            break;
        }
        case CLoadConst:
            s[k].i = (w++)->i;
            ints[k] = op.extra != 0;
            break;
        case NAdd:
        case NSub:
        case NMul:
        case NDiv: {
            Num x, y;
            x.i = s[k].i;
            x.isInt = ints[k] != 0;
            y.i = s[k + 1].i;
            y.isInt = ints[k + 1] != 0;
            if (!numCombine(op.op, x, y))
                return false;
            s[k].i = x.i;
            ints[k] = x.isInt;
            break;
        }
        case CCall: {
            /* tevl_call_known_function's answer at top level, its search of
             * the globals known to find nothing */
            TevlValue *callee = program->steps[(w++)->i].node->literal;
            TevlFunction *fn = reinterpret_cast<TevlFunction *>(callee->aux[0]);
            if (static_cast<uint64_t>(callee->aux[1]) != tevl_call_known_tag() || fn == NULL ||
                reinterpret_cast<uint64_t>(callee->itemChain) != ctx->globalNames + 1 ||
                callee->type != TEVL_STRING || callee->payload.text == NULL || (callee->flags & 1u) ||
                callee->staticFlag == 0)
                fn = tevl_call_known_function(ctx, callee);
            if (fn == NULL || !pureCall<true>(ctx, fn, s + k, ints + k, op.extra, w == end, s + k, ints + k))
                return false;
            break;
        }
        default:
            return false;
        }
    }
    result.i = s[0].i;
    result.isInt = ints[0] != 0;
    return true;
}

} // namespace

void tevl_pure_forms_free(TevlContext *ctx)
{
    auto *forms = static_cast<PureForms *>(ctx->pureForms);
    if (forms == NULL)
        return;
    for (uint32_t i = 0; i <= forms->mask; ++i)
        for (PureForm *form = forms->slots[i].form; form != NULL;) {
            PureForm *older = form->retired;
            tevl_free(form);
            form = older;
        }
    tevl_free(forms->slots);
    tevl_free(forms);
    ctx->pureForms = NULL;
}

namespace {

/* What the code around calls holds: unboxed numbers in slots, and for a
 * slot that holds what a name or a constant step pushed, that cell. */
struct CallRun {
    TevlContext *ctx;
    TevlExpr *expr;
    TevlProgram *program;
    TevlEvalStack *r = NULL; /* from the first call on */
    NumBits s[kNumberDepth];
    TevlValue *cells[kNumberDepth];
    uint32_t ints = 0, exact = 0;

    CallRun(TevlContext *c, TevlExpr *x) : ctx(c), expr(x), program(x->program) { s[0].i = 0; }

    /* Slot k as the steps would have it on their stack. */
    TevlValue *box(unsigned k)
    {
        if (exact & (1u << k))
            return cells[k];
        TevlValue *v = tevl_value_new(ctx, TEVL_STORE_TEMP);
        if (v != NULL) {
            Num n;
            n.i = s[k].i;
            n.isInt = (ints >> k) & 1;
            numStore(v, n);
        }
        return v;
    }
    bool pushBox(Eval &e, unsigned k)
    {
        TevlValue *v = box(k);
        return v != NULL && pushValue(e, v);
    }
    /* The argument list of a call on argc slots from base. */
    TevlValue *arguments(unsigned base, int argc)
    {
        TevlValue *list = tevl_args_list_new(ctx);
        if (list == NULL)
            return NULL;
        for (int i = 0; i < argc; ++i) {
            TevlValue *v = box(base + static_cast<unsigned>(i));
            if (v == NULL) {
                tevl_value_release(ctx, list, 0);
                return NULL;
            }
            ++v->useCount;
            list->payload.slots[list->length++] = v;
        }
        return list;
    }
    /* The steps go on from step at, with the slots below live on their
     * stack (and the call open there with its callee and list), then top
     * when given: the value of the evaluation. */
    TevlValue *resume(unsigned live, int64_t at, TevlValue *top, int32_t open = 0)
    {
        Eval e = {ctx, r, expr, program->steps[at].node};
        XUStatus st = XU_OK;
        const unsigned base = open ? (open >> 8) & 0xff : live, made = (open >> 16) & 0xff;
        unsigned k = 0;
        for (; k < base && st == XU_OK; ++k)
            if (!pushBox(e, k))
                st = XU_NOMEM;
        if (open && st == XU_OK) {
            TevlValue *list = NULL;
            if (!pushValue(e, program->steps[open >> 24].node->literal) ||
                (list = arguments(base, static_cast<int>(made))) == NULL || !pushValue(e, list))
                st = XU_NOMEM;
            k = base + made;
        }
        for (; k < live && st == XU_OK; ++k)
            if (!pushBox(e, k))
                st = XU_NOMEM;
        if (st == XU_OK && top != NULL && !pushValue(e, top))
            st = XU_NOMEM;
        if (st == XU_OK) {
            st = runSteps(e, program, at);
            if (st == XU_OK && r->valueCount != 1)
                st = TEVL_E_EXPR;
        }
        return evaluated(ctx, r, e, st);
    }
    /* The result in a new temporary cell, as evaluateNumbers makes it. */
    TevlValue *number(const Num &n, bool truth)
    {
        tevl_eval_stack_put(ctx, r);
        TevlValue *result = tevl_value_new(ctx, TEVL_STORE_TEMP);
        if (result == NULL) {
            ctx->lastStatus = XU_NOMEM;
            return NULL;
        }
        if (truth) {
            result->type = TEVL_BOOLEAN;
            result->payload.b = n.i != 0 ? 1 : 0;
        } else {
            numStore(result, n);
        }
        return result;
    }

    /* false: left to the steps, nothing done; true: *out is the value, or
     * NULL after a failure posted as the steps post it. */
    bool run(TevlValue **out);
};

bool CallRun::run(TevlValue **out)
{
    const CallWord *w = callWords(program), *const end = w + program->head.words;
    TevlStrbuf *const names = ctx->frame->nameBuffer;
    unsigned live = 0;
    int64_t at = 0;
    int32_t open = 0;
    while (w < end) {
        const CallOp op = (w++)->op;
        const unsigned k = op.slot, bit = 1u << k;
        switch (op.op) {
        case CLoadVar: {
            const TevlToken *node = program->steps[op.step].node;
            Num n;
            TevlValue *v = callName(ctx, program, op.step, n);
            if (v == NULL) {
                live = k;
                at = op.step;
                open = op.extra;
                goto fails;
            }
            s[k].i = n.i;
            ints = n.isInt ? ints | bit : ints & ~bit;
            exact |= bit;
            cells[k] = v;
            v->sequence = node->sequence;
            if (names != NULL && node->text != NULL)
                recordName(ctx, names, node->text, node->textLength);
            break;
        }
        case CLoadConst:
            s[k].i = (w++)->i;
            ints = op.extra ? ints | bit : ints & ~bit;
            exact |= bit;
            cells[k] = program->steps[op.step].node->literal;
            break;
#define CALL_ARITH(OPN)                                                                            \
    case OPN: {                                                                                    \
        Num x, y;                                                                                  \
        x.i = s[k].i;                                                                              \
        x.isInt = (ints & bit) != 0;                                                               \
        y.i = s[k + 1].i;                                                                          \
        y.isInt = ((ints >> (k + 1)) & 1) != 0;                                                    \
        if (!numCombine(OPN, x, y)) {                                                              \
            live = k + 2;                                                                          \
            at = op.step;                                                                          \
            open = op.extra;                                                                       \
            goto fails;                                                                            \
        }                                                                                          \
        s[k].i = x.i;                                                                              \
        ints = x.isInt ? ints | bit : ints & ~bit;                                                 \
        exact &= ~bit;                                                                             \
        break;                                                                                     \
    }
#define CALL_COMPARE(OPN)                                                                          \
    case OPN: {                                                                                    \
        Num n;                                                                                     \
        n.i = numCompare<OPN>(s[k], (ints >> k) & 1, s[k + 1], (ints >> (k + 1)) & 1);             \
        *out = number(n, true);                                                                    \
        return true;                                                                               \
    }
            CALL_ARITH(NAdd)
            CALL_ARITH(NSub)
            CALL_ARITH(NMul)
            CALL_ARITH(NDiv)
            CALL_COMPARE(NGt)
            CALL_COMPARE(NGe)
            CALL_COMPARE(NLt)
            CALL_COMPARE(NLe)
            CALL_COMPARE(NNe)
            CALL_COMPARE(NEq)
#undef CALL_ARITH
#undef CALL_COMPARE
        case CCall: {
            const int64_t calleeStep = (w++)->i;
            TevlValue *callee = program->steps[calleeStep].node->literal;
            TevlFunction *fn = tevl_call_known_function(ctx, callee);
            if (fn == NULL) {
                if (r == NULL) {
                    /* a builtin's name keeps to the steps, which call it directly */
                    if (tevl_builtin_known(callee) != NULL)
                        program->head.numbers = 0;
                    goto leave;
                }
                /* the call step: the callee and its list on top */
                *out = resume(k + static_cast<unsigned>(op.extra), op.step, NULL,
                              openCall(static_cast<int>(k), op.extra, calleeStep));
                return true;
            }
            if (r == NULL && (r = tevl_eval_stack_get(ctx)) == NULL)
                goto leave;
            {
                uint8_t argInts[kNumberDepth];
                for (int i = 0; i < op.extra; ++i)
                    argInts[i] = (ints >> (k + static_cast<unsigned>(i))) & 1;
                if (pureCall<false>(ctx, fn, s + k, argInts, op.extra, w == end, s + k, argInts)) {
                    Num n;
                    n.i = s[k].i;
                    n.isInt = argInts[0] != 0;
                    if (w == end) {
                        *out = number(n, false);
                        return true;
                    }
                    ints = n.isInt ? ints | bit : ints & ~bit;
                    exact &= ~bit;
                    break;
                }
            }
            TevlValue *list = arguments(k, op.extra);
            if (list == NULL) {
                *out = evalFails(ctx, r, program->steps[op.step].node, XU_NOMEM);
                return true;
            }
            TevlValue *result = tevl_call_known(ctx, fn, callee, list, r);
            if (result == NULL) {
                /* what the steps make of a call that gave nothing */
                XUStatus st = ctx->lastStatus;
                if (st == TEVL_E_NOT_APPLICABLE) {
                    tevl_post(ctx, XU_SEV_ERROR, TEVL_E_REFUSED_TEXT, "");
                    st = TEVL_E_MEMBER_REFUSED;
                } else if (st == XU_OK && (result = tevl_missing_new(ctx)) == NULL) {
                    st = XU_NOMEM;
                }
                if (result == NULL) {
                    *out = evalFails(ctx, r, program->steps[op.step].node, st);
                    return true;
                }
            }
            Num n;
            if (w == end) {
                tevl_eval_stack_put(ctx, r);
                *out = resultCell(ctx, result);
                return true;
            }
            if (!numOfCell(result, n)) {
                *out = resume(k, op.step + 1, result);
                return true;
            }
            tevl_value_release(ctx, result, 0);
            s[k].i = n.i;
            ints = n.isInt ? ints | bit : ints & ~bit;
            exact &= ~bit;
            break;
        }
        default:
            at = op.step;
            goto fails;
        }
    }
    {
        Num n;
        n.i = s[0].i;
        n.isInt = ints & 1;
        *out = number(n, false);
        return true;
    }
fails:
    if (r != NULL) {
        *out = resume(live, at, NULL, open);
        return true;
    }
leave:
    if (names != NULL)
        clearNames(names);
    return false;
}

} // namespace

TevlValue *tevl_evaluate(TevlContext *ctx, TevlExpr *expr, TevlBinding *scope, void *rowContext)
{
    if (ctx->frame->nameBuffer != NULL)
        clearNames(ctx->frame->nameBuffer);
    if (scope == NULL && expr != NULL && expr->program != NULL &&
        expr->program->head.numbers >= TEVL_NUMBERS_CALLS) {
        /* as the steps start */
        ctx->lastStatus = XU_OK;
        ctx->optionWord &= ~static_cast<uint64_t>(0x2000);
        CallRun run(ctx, expr);
        TevlValue *result = NULL;
        if (run.run(&result))
            return result;
    } else if (scope == NULL && expr != NULL && expr->program != NULL && expr->program->head.numbers) {
        if (TevlValue *result = evaluateNumbers(ctx, expr->program)) {
            ctx->lastStatus = XU_OK;
            ctx->optionWord &= ~static_cast<uint64_t>(0x2000);
            return result;
        }
    }
    TevlEvalStack *r = tevl_eval_stack_get(ctx);
    if (r == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_NO_EVAL);
        ctx->lastStatus = TEVL_E_NO_EVAL;
        return NULL;
    }
    r->scope = scope;
    r->rowContext = rowContext;
    ctx->lastStatus = XU_OK;
    ctx->optionWord &= ~static_cast<uint64_t>(0x2000);
    Eval e = {ctx, r, expr, expr != NULL ? expr->nodes : NULL};
    XUStatus st;
    if (expr != NULL && expr->program != NULL) {
        st = runSteps(e, expr->program);
        if (st == XU_OK && r->valueCount != 1)
            st = TEVL_E_EXPR;
    } else {
        if (!pushOp(e, 0x05, 3, kParen))
            return evalFails(ctx, r, NULL, TEVL_E_EXPR);
        st = expr != NULL ? runNodes(e) : TEVL_E_EXPR;
        if (st == XU_OK)
            st = reduce(e, kParen);
        if (st == XU_OK && (r->opTop != 0 || r->valueCount != 1))
            st = TEVL_E_EXPR;
    }
    return evaluated(ctx, r, e, st);
}

/* The value an evaluation gives for the cell it ended with. */
static TevlValue *resultCell(TevlContext *ctx, TevlValue *result)
{
    if (result->storage == TEVL_STORE_VAR || result->name != NULL || result->pending != 0) {
        TevlValue *copy = tevl_value_new(ctx, TEVL_STORE_TEMP);
        if (copy == NULL) {
            ctx->lastStatus = XU_NOMEM;
            return NULL;
        }
        XUStatus st = tevl_value_copy(ctx, copy, result, TEVL_COPY_MOVE);
        tevl_value_apply_pending(result);
        if (st != XU_OK) {
            tevl_value_release(ctx, copy, 0);
            ctx->lastStatus = st;
            return NULL;
        }
        result = copy;
    }
    if (result->type == TEVL_T_WHERE)
        result = tevl_value_to_zero(ctx, result);
    else if (result->type == TEVL_T_TABLE_ROW || result->type == TEVL_T_TABLE_LIST)
        result = tevl_table_ref_result(ctx, result);
    return result;
}

TevlValue *tevl_evaluate_arg(TevlContext *ctx, TevlExpr *expr, TevlValue *list)
{
    /* A lone where filter over a list is the list's positions. */
    TevlToken *only = expr != NULL ? expr->nodes : NULL;
    if (only != NULL && only->next == NULL && only->kind == TK_WHERE) {
        if (list == NULL || list->type != TEVL_LIST)
            return NULL;
        return tevl_list_where(ctx, list, only->expr);
    }
    return tevl_evaluate(ctx, expr, NULL, NULL);
}
