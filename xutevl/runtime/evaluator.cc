/*
 * evaluator.cc - runs one compiled expression on an operand stack and an
 * operator stack, applying precedence as it goes; the only place where
 * precedence is applied. Operators are reduced through the handlers of the
 * operator table; a row whose handler has not arrived reduces like an
 * operator used in a form it has no meaning for.
 */
#include <string.h>

#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

constexpr uint64_t kParen = 10, kList = 20, kComma = 22, kCall = 2004, kMember = 2005,
                   kPrefix = 2002, kPrefixReduce = 2003;

struct Eval {
    TevlContext *ctx;
    TevlEvalStack *r;
    TevlExpr *expr;
    const TevlToken *node;
};

bool pushValue(Eval &e, TevlValue *v)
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

TevlValue *popValue(Eval &e)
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
        TevlValue *right = popValue(e);
        TevlValue *left = popValue(e);
        TevlOpArgs a;
        memset(&a, 0, sizeof a);
        a.left = left;
        a.right = right;
        a.code = static_cast<int32_t>(tevl_operator_table[op.code].code);
        a.eval = r;
        if (op.code != 0x18) {
            /* A where filter means something only as the index of a member access. */
            if (left->type == TEVL_T_WHERE)
                a.left = left = tevl_value_to_zero(e.ctx, left);
            if (right->type == TEVL_T_WHERE)
                a.right = right = tevl_value_to_zero(e.ctx, right);
        }
        TevlOpFn fn = tevl_operator_table[op.code].binary;
        XUStatus st = fn != NULL ? fn(&a, e.ctx) : tevl_op_invalid(&a, e.ctx);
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

/* A variable reference: its value cell, made when missing. */
TevlValue *variableValue(Eval &e, TevlToken *node)
{
    TevlContext *ctx = e.ctx;
    TevlBinding *b = tevl_variable_find(ctx, node->text, node->textLength, e.r, 0);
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
    if (names != NULL)
        tevl_strbuf_append_text(ctx, names, node->text);
    return b->value;
}

/* Run the nodes; 0, or the status that ends the evaluation. */
XUStatus runNodes(Eval &e)
{
    TevlContext *ctx = e.ctx;
    int state = 2; /* 2: an operand is expected */
    for (TevlToken *node = e.expr->nodes; node != NULL; node = node->next) {
        e.node = node;
        XUStatus st = XU_OK;
        switch (node->nodeKind) {
        case TN_VARIABLE: {
            TevlValue *v = variableValue(e, node);
            if (v == NULL)
                return ctx->lastStatus != XU_OK ? ctx->lastStatus : XU_NOMEM;
            v->sequence = node->sequence;
            if (!pushValue(e, v))
                return TEVL_E_EXPR;
            state = 1;
            break;
        }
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
        case TN_ARGS_OPEN: {
            TevlValue *list = tevl_list_value_new(ctx);
            if (list == NULL)
                return XU_NOMEM;
            if (node->nodeKind == TN_ARGS_OPEN)
                list->flags |= 0x10;
            if (!pushValue(e, list) || !pushOp(e, 0x07, 3, kList))
                return TEVL_E_EXPR;
            state = 2;
            break;
        }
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
        case TN_EMPTY_LIST: {
            TevlValue *list = tevl_value_new(ctx, TEVL_STORE_TEMP);
            if (list == NULL)
                return XU_NOMEM;
            list->type = TEVL_LIST;
            if (!pushValue(e, list))
                return TEVL_E_EXPR;
            st = reduce(e, kCall);
            state = 1;
            break;
        }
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

} // namespace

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

TevlValue *tevl_evaluate(TevlContext *ctx, TevlExpr *expr, TevlBinding *scope, void *rowContext)
{
    if (ctx->frame->nameBuffer != NULL)
        tevl_strbuf_clear(ctx, ctx->frame->nameBuffer);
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
    if (!pushOp(e, 0x05, 3, kParen))
        return evalFails(ctx, r, NULL, TEVL_E_EXPR);
    XUStatus st = expr != NULL ? runNodes(e) : TEVL_E_EXPR;
    if (st == XU_OK)
        st = reduce(e, kParen);
    if (st == XU_OK && (r->opTop != 0 || r->valueCount != 1))
        st = TEVL_E_EXPR;
    if (st != XU_OK)
        return evalFails(ctx, r, e.node, st);
    TevlValue *result = popValue(e);
    tevl_eval_stack_put(ctx, r);
    if (result->storage == TEVL_STORE_VAR || result->name != NULL || result->pending != 0) {
        TevlValue *copy = tevl_value_new(ctx, TEVL_STORE_TEMP);
        if (copy == NULL) {
            ctx->lastStatus = XU_NOMEM;
            return NULL;
        }
        tevl_value_copy(ctx, copy, result, TEVL_COPY_MOVE);
        tevl_value_apply_pending(result);
        result = copy;
    }
    if (result->type == TEVL_T_WHERE)
        result = tevl_value_to_zero(ctx, result);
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
