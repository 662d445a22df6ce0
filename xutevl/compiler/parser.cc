/*
 * parser.cc - the expression parser and the operator table.
 *
 * The parser builds no tree: it walks the statement's tokens once, gives
 * each a node kind and an operator row, checks that brackets and operators
 * stand where they may, folds the special forms (casts, calls, list
 * literals, indexes, where and compute, name ranges, the right sides of
 * "|" and "&", between ... and), and links the nodes in source order. The
 * evaluator applies precedence when it runs them.
 *
 *   expression := operand { operator operand }
 *   operand    := [prefix] ( name | literal | "(" expression ")" | call
 *                 | "{" [ element { "," element } ] "}" | "$(" ... ")" | "${" ... "}" )
 *                 { "[" index { "," index } "]" | "." name }
 *   call       := name "(" [ argument { "," argument } ] ")"
 */
#include <stdio.h>
#include <string.h>

#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"

/* ----------------------------------------------------- operator table */

#define OP(row, token, prec, bname, uname, binary, unary)                                        \
    {row, binary, unary, NULL, prec, bname, uname, token}
#define NONE "  ---  "

// Code links a node to an operator by its row number, so the rows must stay in order: 0x17 is the
// call that openParen() links, 0x1b the keyed "=" of keyedElement(). The third column is the
// precedence, where a larger number binds tighter: in a + b * c the 512 of "*" beats the 128 of
// "+", and "**" with 1024 beats both. An operator with no use in one position has tevl_op_invalid
// or tevl_op_pass there.
const TevlOperatorRow tevl_operator_table[TEVL_OPERATOR_ROWS] = {
    OP(0x00, "", 4096, "", "", tevl_op_invalid, tevl_op_pass),
    OP(0x01, "+", 128, "Addition", "positive", tevl_op_arith, tevl_op_pass),
    OP(0x02, "-", 128, "Subtraction", "minus", tevl_op_arith, tevl_op_negate),
    OP(0x03, "*", 512, "Multiplication", "*value", tevl_op_arith, tevl_op_deref),
    OP(0x04, "/", 512, "Division", NONE, tevl_op_arith, tevl_op_unique),
    OP(0x05, "(", 10, "Left Paren", NONE, tevl_op_invalid, tevl_op_pass),
    OP(0x06, ")", 10, "Right Paren", NONE, tevl_op_invalid, tevl_op_pass),
    OP(0x07, "{", 20, "Left Curl", NONE, tevl_op_invalid, tevl_op_pass),
    OP(0x08, "}", 20, "Right Curl", NONE, tevl_op_invalid, tevl_op_pass),
    OP(0x09, "[", 10, "Left Bracket", NONE, tevl_op_invalid, tevl_op_pass),
    OP(0x0a, "]", 10, "Right Bracket", NONE, tevl_op_invalid, tevl_op_pass),
    OP(0x0b, ">", 80, "Greater Than", NONE, tevl_op_compare, tevl_op_pass),
    OP(0x0c, ">=", 80, "Greater Than or Equal to", NONE, tevl_op_compare, tevl_op_pass),
    OP(0x0d, "<", 80, "Less Than", NONE, tevl_op_compare, tevl_op_pass),
    OP(0x0e, "<=", 80, "Less Than or Equal to", NONE, tevl_op_compare, tevl_op_pass),
    OP(0x0f, "!=", 74, "Not Equal to", NONE, tevl_op_compare, tevl_op_pass),
    OP(0x10, "!", 256, NONE, "Logical Not", tevl_op_invalid, tevl_op_not),
    OP(0x11, "|", 72, "Logical OR", "Unique ", tevl_op_logic, tevl_op_unique),
    OP(0x12, "&", 73, "Logical And", "  Macro ", tevl_op_logic, tevl_op_pass),
    OP(0x13, ",", 22, NONE, "List Separator", tevl_op_list_sep, tevl_op_pass),
    OP(0x14, "~", 512, NONE, "Not", tevl_op_invalid, tevl_op_tilde),
    OP(0x15, "==", 74, "Equal to", NONE, tevl_op_compare, tevl_op_pass),
    OP(0x16, "=", 74, "Equal to", NONE, tevl_op_compare, tevl_op_pass),
    OP(0x17, "(", 2004, "Call ", NONE, tevl_op_call, tevl_op_pass),
    OP(0x18, ".", 2005, "DOT ", NONE, tevl_op_member, tevl_op_pass),
    OP(0x19, "**", 1024, "POW ", NONE, tevl_op_arith, tevl_op_pass),
    OP(0x1a, "||", 512, "CONAT ", NONE, tevl_op_concat, tevl_op_pass),
    OP(0x1b, "setkey", 23, "KEY ", NONE, tevl_op_setkey, tevl_op_pass),
    OP(0x1c, "Col", 700, "KEY ", NONE, tevl_op_col, tevl_op_pass),
    OP(0x1d, "ACTION", 1200, "SAction ", NONE, tevl_op_action, tevl_op_pass),
    OP(0x1e, ":", 600, " Create List ", "Create list", tevl_op_make_list, tevl_op_pass),
    OP(0x1f, "CAL", 600, " Calapse", "Create list", tevl_op_invalid, tevl_op_pass),
    OP(0x20, "", 2003, "Cast to int64_t", "", tevl_op_invalid, tevl_op_cast),
    OP(0x21, "", 2003, "Cast to double", "", tevl_op_invalid, tevl_op_cast),
    OP(0x22, "", 2003, "Cast to string", "", tevl_op_invalid, tevl_op_cast),
    OP(0x23, "", 2003, "Cast to boolean", "", tevl_op_invalid, tevl_op_cast),
    OP(0x24, "", 2003, "Cast to date", "", tevl_op_invalid, tevl_op_cast),
    OP(0x25, "", 2003, "Cast to time", "", tevl_op_invalid, tevl_op_cast),
    OP(0x26, "", 2003, "Cast to timedate", "", tevl_op_invalid, tevl_op_cast),
    OP(0x27, "", 2003, "Cast to blob", "", tevl_op_invalid, tevl_op_cast),
    OP(0x28, "", 2003, "Cast to varbinary", "", tevl_op_invalid, tevl_op_cast),
    OP(0x29, ">:", 80, "Greater Than TRIM", NONE, tevl_op_compare_trim, tevl_op_pass),
    OP(0x2a, ">=:", 80, "Greater Than or Equal to TRIM", NONE, tevl_op_compare_trim, tevl_op_pass),
    OP(0x2b, "<:", 80, "Less Than TRIM", NONE, tevl_op_compare_trim, tevl_op_pass),
    OP(0x2c, "<=:", 80, "Less Than or Equal to TRIM", NONE, tevl_op_compare_trim, tevl_op_pass),
    OP(0x2d, "!=:", 74, "Not Equal to TRIM", NONE, tevl_op_compare_trim, tevl_op_pass),
    OP(0x2e, "==:", 74, "Equal to TRIM", NONE, tevl_op_compare_trim, tevl_op_pass),
    OP(0x2f, "<>", 550, "Maximum", NONE, tevl_op_max, tevl_op_pass),
    OP(0x30, "><", 550, "Minimum", NONE, tevl_op_min, tevl_op_pass),
    OP(0x31, ".", 2005, "DOT ", NONE, tevl_op_member, tevl_op_pass),
    OP(0x32, "increment", 2009, "++", NONE, tevl_op_invalid, tevl_op_increment),
    OP(0x33, "decrement", 2009, "--", NONE, tevl_op_invalid, tevl_op_decrement),
    OP(0x34, "contains", 800, "CONTAINS ", NONE, tevl_op_contains, tevl_op_pass),
    OP(0x84, "in", 800, "IN ", NONE, tevl_op_in, tevl_op_pass),
    OP(0x36, "between", 800, "BETWEEN ", NONE, tevl_op_between, tevl_op_pass),
    OP(0x37, "like", 800, "LIKE", NONE, tevl_op_like, tevl_op_pass),
    OP(0x38, "expression action ", 2006, "[action]", NONE, tevl_op_invalid, tevl_op_action_unary),
    OP(0x39, "predecrement", 2006, "--", NONE, tevl_op_invalid, tevl_op_pass),
    OP(0x3a, "between", 800, "? ", NONE, tevl_op_between_test, tevl_op_pass),
};

#undef OP
#undef NONE

/* ------------------------------------------------------------- stops */

namespace {

/* For each token kind, the stop flags that may end an expression at it: a
 * token whose kind meets none of the flags asked for stops nothing, and
 * most tokens are such. */
struct StopsByKind {
    // Indexed directly by token kind, so a kind of 256 or more must not be looked up here; both
    // readers in this file test for that first and send such a token on to the full checks.
    uint32_t flags[256] = {};
    // The table may promise too much but never too little: a flag set here only means that
    // tevl_parse_stop() has to look closer, while a flag left out makes the parser run past that
    // stop. A new stop test in tevl_parse_stop() therefore needs its flag here as well.
    constexpr StopsByKind()
    {
        flags[TK_SLASH] = TP_SLASH;
        flags[TK_COMMA] = TP_COMMA;
        flags[TK_RPAREN] = TP_RPAREN;
        // A "]" can also be the first half of a "]]" that arrived as two tokens; tevl_parse_stop()
        // looks at the following token to decide.
        flags[TK_RBRACKET] = TP_RBRACKET | TP_RBB;
        flags[TK_EQ] = TP_EQUALS;
        flags[TK_STOP233] = TP_233;
        flags[TK_RBB] = TP_RBB;
        flags[TK_PERCENT] = TP_UNIT;
        // The table knows kinds and not texts, so a plain name carries the flags of all the stop
        // keywords, and of the units mm, cm and inch.
        flags[TK_NAME] = TP_TO | TP_BY | TP_WHILE | TP_UNTIL | TP_THEN | TP_OVER | TP_AND |
                         TP_UNIT | TP_OPERAND;
        // "(" and "{" are listed too, though they start a new operand only when a blank stands
        // before them; that test needs the token itself.
        const uint32_t operands[] = {TK_STRING, TK_DECIMAL, TK_INTEGER, TK_TRUE, TK_FALSE,
                                     TK_DOTNAME, TK_LPAREN, TK_LBRACE};
        for (uint32_t k : operands)
            flags[k] |= TP_OPERAND;
        for (uint32_t k = TK_FORMAT; k <= TK_TRUE3; ++k)
            flags[k] |= TP_OPERAND;
        // Added with "|=" because the loop above has already given this kind TP_OPERAND.
        flags[TK_FORMAT] |= TP_FORMAT;
    }
};
constexpr StopsByKind kStopsByKind;

} // namespace

// Lets code outside the unnamed namespace make the same quick test before it calls
// tevl_parse_stop(). The pointer covers 256 entries, so the caller has to check the kind first.
const uint32_t *const tevl_stop_flags_by_kind = kStopsByKind.flags;

// Returns the single flag of those asked for that ends the expression at t, or 0. Punctuation
// stops regardless of what came before; keywords, units and new operands stop only when
// operandComplete is true. The token is not taken from the list, and t->next is read, so t must
// still be linked to the tokens after it.
uint32_t tevl_parse_stop(TevlContext *ctx, const TevlToken *t, uint32_t flags, bool operandComplete)
{
    const uint32_t k = t->kind;
    // A kind the table does not cover skips this shortcut and goes through the tests below.
    if (k < 256 && (kStopsByKind.flags[k] & flags) == 0)
        return 0;
    if ((flags & TP_SLASH) && k == TK_SLASH)
        return TP_SLASH;
    if ((flags & TP_COMMA) && k == TK_COMMA)
        return TP_COMMA;
    if ((flags & TP_RPAREN) && k == TK_RPAREN)
        return TP_RPAREN;
    if ((flags & TP_RBRACKET) && k == TK_RBRACKET)
        return TP_RBRACKET;
    if ((flags & TP_EQUALS) && k == TK_EQ)
        return TP_EQUALS;
    if ((flags & TP_233) && k == TK_STOP233)
        return TP_233;
    if ((flags & TP_FORMAT) && k == TK_FORMAT)
        return TP_FORMAT;
    // Accepts "]]" as one token or as two "]" in a row. As the single "]" is tested earlier, a
    // caller that asks for both TP_RBRACKET and TP_RBB gets TP_RBRACKET at a "]".
    if ((flags & TP_RBB) && (k == TK_RBB || (k == TK_RBRACKET && t->next != NULL &&
                                              t->next->kind == TK_RBRACKET)))
        return TP_RBB;
    // Where an operand is still expected, a word such as "to" or "by" is an ordinary name: in "a +
    // to" it is the right operand, while in "a to" it ends the expression.
    if (!operandComplete)
        return 0;
    static const struct {
        uint32_t flag;
        uint32_t keyword;
    } keywords[] = {{TP_TO, KW_TO},       {TP_BY, KW_BY},     {TP_WHILE, KW_WHILE},
                    {TP_UNTIL, KW_UNTIL}, {TP_THEN, KW_THEN}, {TP_OVER, KW_OVER},
                    {TP_AND, KW_AND}};
    constexpr uint32_t kKeywordStops = TP_TO | TP_BY | TP_WHILE | TP_UNTIL | TP_THEN | TP_OVER | TP_AND;
    if (k == TK_NAME && (flags & kKeywordStops))
        for (const auto &kw : keywords)
            if ((flags & kw.flag) && tevl_token_is_keyword(t, kw.keyword))
                return kw.flag;
    if (flags & TP_UNIT) {
        // The codes are 1 for mm, 2 for cm, 3 for inch and 4 for "%"; 0 means that the token is no
        // unit.
        uint32_t unit = k == TK_PERCENT                               ? 4
                        : k == TK_NAME && tevl_token_is_keyword(t, KW_MM) ? 1
                        : k == TK_NAME && tevl_token_is_keyword(t, KW_CM) ? 2
                        : k == TK_NAME && tevl_token_is_keyword(t, KW_INCH) ? 3
                                                                            : 0;
        if (unit != 0) {
            // The return value says only that a unit stood here, so which one it was goes to the
            // caller through the stream.
            ctx->currentStream->unitWord = unit;
            return TP_UNIT;
        }
    }
    // Two operands side by side mean that the second belongs to whatever follows: "a b" ends at b.
    if (flags & TP_OPERAND) {
        const bool operand = k == TK_NAME || k == TK_STRING || k == TK_DECIMAL ||
                             k == TK_INTEGER || k == TK_TRUE || k == TK_FALSE ||
                             (k >= TK_FORMAT && k <= TK_TRUE3) || k == TK_DOTNAME;
        if (operand)
            return TP_OPERAND;
        // The blank decides: "a(b)" goes on as a call, "a (b)" ends after a. TP_BLANK_PAREN turns
        // this off, so that the bracket stays part of the expression.
        if (!(flags & TP_BLANK_PAREN) && (k == TK_LPAREN || k == TK_LBRACE) && t->blanks > 0)
            return TP_OPERAND;
    }
    return 0;
}

/* ------------------------------------------------------------ parser */

namespace {

// Limits on nesting within one parse; going past one fails with TEVL_E_EXPR. An open brace list
// holds two marks and briefly a third, so list number n needs 2(n - 1) + 3 places: the 101st takes
// 203 of the 204 and the 102nd, needing 205, fails.
constexpr int kStackRoom = 204, kParenRoom = 192, kBraceRoom = 200;
// Limits parses inside parses, counted in ctx->parseNesting across all of them, unlike the rooms
// above, which each parse has for itself.
constexpr int kNestedRoom = 200;

// Marks on Parser::stack. A list is its opener (BBrace or BCall) with BList above it, and BElement
// on top while an element is awaited. BDollar lies under the opener of a $ form, and BEnd is the
// bottom mark of a nested parse: a closing bracket that meets it belongs to the enclosing parse.
enum Bracket { BPlain = 1, BCall = 2, BBrace = 3, BIndex = 4, BList = 5, BDollar = 6,
               BElement = 7, BEnd = 8 };
// What the last token left behind. SStart and SOperator both await an operand, but only SOperator
// follows an operator, which turns a further "+" or "-" into a prefix. SName is kept apart from
// SOperand because "(" after a bare name makes a call. SDollar lasts from "$" to its bracket.
enum State { SStart = 0, SName = 1, SOperand = 2, SDollar = 11, SOperator = 12 };

/* The stacks are read only below their tops, so a parse clears none of
 * them: every statement starts one. */
struct Parser {
    TevlContext *ctx = NULL;
    // The tokens not yet taken, shared with the caller and with nested parses. The parser also
    // pushes tokens back here, either for itself to read next or for the enclosing parse.
    TevlList *list = NULL;
    uint32_t flags = 0;
    TevlExpr *expr = NULL;
    // The last linked node. openParen() and openBrace() look back at it to turn a name already
    // linked into a callee or an action.
    TevlToken *tail = NULL;
    // The kind the last node had when it was linked; TK_DOT here makes the next name a member's
    // text instead of a variable.
    uint32_t prevKind = 0;
    int state = SStart;
    int stack[kStackRoom];
    int top = 0;
    // One entry per open group or list: 0 where a comma may be left out ("{" and "$("), 1 for
    // groups and call arguments. Indexes have no entry, so the closers must pop this stack only
    // for what pushed it.
    uint8_t parenFlag[kParenRoom];
    int parenTop = 0;
    // Whether bare names are texts: the bottom entry comes from ctx->parseOption, and each $ form
    // adds one, true for "${" and false for "$(".
    uint8_t braceFlag[kBraceRoom];
    int braceTop = 0;
    // XU_OK together with a false return from classify() is no error: a bracket of the enclosing
    // parse ended this one. XU_FAILED means that a nested parse has already reported the error.
    XUStatus failure = XU_OK;
    const TevlToken *failedAt = NULL;
    const TevlToken *memberName = NULL; /* the name after the last "." */
};

bool operandDone(const Parser &p) { return p.state == SName || p.state == SOperand; }

// Gives 0, which is no Bracket value, when nothing is open.
int topBracket(const Parser &p) { return p.top > 0 ? p.stack[p.top - 1] : 0; }

bool push(Parser &p, int b)
{
    if (p.top >= kStackRoom)
        return false;
    p.stack[p.top++] = b;
    return true;
}

int pop(Parser &p) { return p.top > 0 ? p.stack[--p.top] : 0; }

bool pushParen(Parser &p, uint8_t v)
{
    if (p.parenTop >= kParenRoom)
        return false;
    p.parenFlag[p.parenTop++] = v;
    return true;
}

bool namesAreTexts(const Parser &p) { return p.braceTop > 0 && p.braceFlag[p.braceTop - 1]; }

// Keeps the first failure, so a caller may add a more general status on its way out without hiding
// the cause. Returns false so that it can be used directly in a return statement.
bool fail(Parser &p, XUStatus st, const TevlToken *at)
{
    if (p.failure == XU_OK) {
        p.failure = st;
        p.failedAt = at;
    }
    return false;
}

// Appends t to the expression. This cuts t->next, so the token must have left the token list
// before; otherwise the tokens after it would be lost.
void link(Parser &p, TevlToken *t, uint32_t nodeKind, int32_t op)
{
    t->nodeKind = nodeKind;
    t->nodeOperator = op;
    t->next = NULL;
    if (p.tail != NULL)
        p.tail->next = t;
    else
        p.expr->nodes = t;
    p.tail = t;
    p.prevKind = t->kind;
}

/* A node the parser adds itself. */
TevlToken *made(Parser &p, uint32_t kind)
{
    TevlToken *t = tevl_token_new_len(p.ctx, kind, NULL, 0);
    if (t == NULL)
        fail(p, XU_NOMEM, NULL);
    return t;
}

/* The shared constant of an integer of up to three plain digits once it
 * is made, else NULL (tevl_literal_value makes it). */
TevlValue *sharedSmallInt(TevlContext *ctx, const TevlToken *t)
{
    // A suffix rules the shared constant out. Three digits give at most 999, so ctx->smallInts is
    // indexed from 0 to 999.
    if (t->kind != TK_INTEGER || t->suffixCode != 0 || t->textLength == 0 || t->textLength > 3)
        return NULL;
    uint32_t n = 0;
    for (uint32_t i = 0; i < t->textLength; ++i) {
        // A character below "0" wraps round to a huge unsigned number, so the one test against 9
        // rejects both sides.
        const uint32_t digit = static_cast<uint32_t>(t->text[i]) - '0';
        if (digit > 9)
            return NULL;
        // For "12": 0 * 10 + 1 is 1, then 1 * 10 + 2 is 12. Leading zeros do not count, so "007"
        // shares the constant of "7".
        n = n * 10 + digit;
    }
    return ctx->smallInts[n];
}

bool linkConstant(Parser &p, TevlToken *t)
{
    // A literal the token already carries is kept; then the shared constant is tried, and only
    // then is a new value made.
    if (t->literal == NULL && (t->literal = sharedSmallInt(p.ctx, t)) == NULL)
        t->literal = tevl_literal_value(p.ctx, t, NULL);
    if (t->literal == NULL) {
        /* Name the format, or the user sees only that a constant failed. */
        if (t->kind == TK_FORMAT && t->text != NULL)
            tevl_post(p.ctx, XU_SEV_ERROR, TEVL_E_FORMAT_UNKNOWN, t->text);
        return fail(p, TEVL_E_DEFERRED, t);
    }
    link(p, t, TN_CONSTANT, 0);
    return true;
}

/* Inside a list literal a new element right after a complete one gets the
 * comma it left out. */
bool insertComma(Parser &p)
{
    // False means either that no comma is due or that memory ran out; in the second case made()
    // has recorded the failure. The topmost paren flag belongs to this list, because a list pushes
    // both together.
    int b = topBracket(p);
    if (b != BList || p.parenTop == 0 || p.parenFlag[p.parenTop - 1] != 0 || !operandDone(p))
        return false;
    TevlToken *comma = made(p, TK_COMMA);
    if (comma == NULL)
        return false;
    link(p, comma, TN_SEPARATOR, 0x13);
    // The mark is back as after a written comma; the caller removes it with elementSeen() when it
    // takes the new element.
    return push(p, BElement);
}

/* The first operand inside a list removes the "element expected" mark. */
void elementSeen(Parser &p)
{
    if (topBracket(p) == BElement)
        pop(p);
}

/* The number a name ends with (x12: 12, from byte 1), or -1 when the name
 * has no digits after its first character. */
int64_t trailingNumber(const TevlToken *t, uint32_t *start)
{
    if (t->textLength < 2 || t->text[t->textLength - 1] < '0' || t->text[t->textLength - 1] > '9')
        return -1;
    uint32_t at = t->textLength;
    // Stops at byte 1, so at least one character is left as the prefix even if the whole name is
    // digits.
    while (at > 1 && t->text[at - 1] >= '0' && t->text[at - 1] <= '9')
        --at;
    int64_t value = 0;
    // The bound is tested before each step, so value * 10 + 9 cannot exceed INT64_MAX.
    for (uint32_t i = at; i < t->textLength && value < (INT64_MAX - 9) / 10; ++i)
        value = value * 10 + (t->text[i] - '0');
    *start = at;
    return value;
}

constexpr int64_t kMostRangeNames = int64_t{1} << 20;

/* ${x1-x3}: push back one name per number between the two. */
bool expandRange(Parser &p, TevlToken *minus)
{
    // The first name is already linked and the second is still the head of the list; the "-"
    // between them has just been popped.
    TevlToken *from = p.tail;
    TevlToken *to = p.list->head;
    if (from == NULL || to == NULL || from->kind != TK_NAME || to->kind != TK_NAME ||
        !namesAreTexts(p))
        return false;
    uint32_t fromStart = 0, toStart = 0;
    const int64_t a = trailingNumber(from, &fromStart), b = trailingNumber(to, &toStart);
    if (a < 0 || b < 0)
        return false;
    // Both names need the same prefix, of the same length: x1-x3 is a range, x1-y3 is not. The
    // length limit also guarantees that the prefix fits the buffer below.
    if (from->textLength >= 1024 || to->textLength >= 1024 || fromStart != toStart ||
        !tevl_name_equal(from->text, to->text, fromStart)) {
        tevl_post(p.ctx, XU_SEV_WARNING, TEVL_W_NAME_RANGE);
        return false;
    }
    /* Each name becomes a token: a range of billions would take every byte
     * the process can get before it failed, so a range past any list a
     * program could use fails as memory running out would. */
    if ((a < b ? b - a : a - b) > kMostRangeNames)
        return fail(p, XU_NOMEM, minus);
    // The end name is taken out because the loop makes it again as its first token. With equal
    // ends the loop makes nothing, so ${x3-x3} is just x3.
    tevl_list_pop(p.list);
    const int digits = static_cast<int>(from->textLength - fromStart);
    // The first name decides the padding: x08-x12 has two digits starting with 0 and gives x09,
    // x10, x11, x12, while x8-x12 gives x9 and then x10 to x12.
    const bool zeroPadded = from->text[fromStart] == '0' && digits > 1;
    char prefix[1024];
    memcpy(prefix, from->text, fromStart);
    prefix[fromStart] = 0;
    /* pushed back last first, so that they arrive from a + 1 to b */
    for (int64_t n = b; n != a; n += (a < b ? -1 : 1)) {
        // Room for a prefix of under 1024 bytes and the up to 19 digits of an int64_t.
        char name[1100];
        if (zeroPadded)
            snprintf(name, sizeof name, "%s%0*lld", prefix, digits, static_cast<long long>(n));
        else
            snprintf(name, sizeof name, "%s%lld", prefix, static_cast<long long>(n));
        TevlToken *t = tevl_token_new(p.ctx, TK_NAME, name);
        if (t == NULL)
            return fail(p, XU_NOMEM, minus);
        t->blanks = 1;
        // The state still says that an operand is complete, so in a ${ } list operand() puts a
        // separator before each of these names as they come up.
        tevl_list_push(p.list, t);
    }
    return true;
}

bool parseNested(Parser &p, TevlToken *at, uint32_t flags, TevlExpr **out);

/* Name(args), where(...), compute(...), or a group. t.where(...) and
 * t.compute(...) are the forms t[where(...)] and t[compute(...)]. */
bool openParen(Parser &p, TevlToken *t)
{
    TevlToken *prev = p.tail;
    // Takes a bare variable name, or a name just linked after a ".": the latter is a constant in
    // state SOperand and is recognized by being memberName.
    if (prev != NULL && prev->kind == TK_NAME &&
        (p.state == SName || (p.state == SOperand && prev == p.memberName))) {
        const bool where = prev->textLength == 5 && tevl_name_equal(prev->text, "where", 5);
        const bool compute = prev->textLength == 7 && tevl_name_equal(prev->text, "compute", 7);
        if (where || compute) {
            TevlExpr *first = NULL;
            // where takes one expression up to ")". compute also stops at a comma, because a
            // second expression may follow it.
            if (!parseNested(p, t, where ? TP_RPAREN : (TP_RPAREN | TP_COMMA), &first))
                return false;
            /* A nested parse leaves its stop token: this form takes it. */
            if (compute && !p.ctx->currentStream->computeSwitch && p.list->head != NULL &&
                p.list->head->kind == TK_COMMA) {
                tevl_token_drop(p.ctx, p.list);
                TevlExpr *second = NULL;
                if (!parseNested(p, t, TP_RPAREN, &second))
                    return false;
                // The second expression of compute hangs on the first, and TK_COMPUTE2 tells the
                // two-part form from the one-part form.
                first->linked = second;
                prev->kind = TK_COMPUTE2;
            } else {
                prev->kind = where ? TK_WHERE : TK_COMPUTE1;
            }
            // A nested parse also ends normally when the tokens run out or at another closing
            // bracket, so the ")" has to be checked here.
            if (p.list->head == NULL || p.list->head->kind != TK_RPAREN)
                return fail(p, TEVL_E_PAREN, t);
            tevl_token_drop(p.ctx, p.list);
            // The name's node, already linked, turns into the constant that carries the condition;
            // the parentheses get no nodes of their own.
            prev->expr = first;
            prev->literal = tevl_literal_value(p.ctx, prev, NULL);
            prev->nodeKind = TN_CONSTANT;
            p.state = SOperand;
            return prev->literal != NULL || fail(p, TEVL_E_DEFERRED, prev);
        }
    }
    if (prev != NULL && (p.state == SName || (p.state == SOperand && prev == p.memberName))) {
        /* a call: the name is the callee's text (a.f( calls a's member f) */
        if (prev->literal == NULL)
            prev->literal = tevl_literal_value(p.ctx, prev, NULL);
        if (prev->literal == NULL)
            return fail(p, TEVL_E_DEFERRED, prev);
        // The node was linked as a variable. As a constant it gives the call the function's name
        // rather than the value of a variable of that name.
        prev->nodeKind = TN_CONSTANT;
        link(p, t, TN_BINARY, 0x17);
        // f() is complete at once: the ")" becomes the empty list, and no marks are pushed, as no
        // closing bracket will follow.
        if (p.list->head != NULL && p.list->head->kind == TK_RPAREN) {
            TevlToken *close = tevl_list_pop(p.list);
            link(p, close, TN_EMPTY_LIST, 0x07);
            p.state = SOperand;
            return true;
        }
        // The "(" of the source is the call operator itself, so the argument list needs an opener
        // of its own. f(1, 2) links as f, the call "(", the made "(", 1, ",", 2 and ")".
        TevlToken *open = made(p, TK_LPAREN);
        if (open == NULL)
            return false;
        link(p, open, TN_ARGS_OPEN, 0x07);
        // Flag 1 makes the commas between arguments compulsory, so insertComma() does nothing
        // here.
        if (!push(p, BCall) || !push(p, BList) || !pushParen(p, 1))
            return fail(p, TEVL_E_EXPR, t);
        p.state = SStart;
        return true;
    }
    TevlToken *cast = p.list->head;
    if (cast != NULL && cast->kind >= TK_CAST_FIRST && cast->kind <= TK_CAST_LAST &&
        cast->next != NULL && cast->next->kind == TK_RPAREN) {
        // Drops the type and its ")"; the "(" stands for the whole cast. The kind of the type
        // token doubles as its operator row.
        tevl_token_drop(p.ctx, p.list);
        tevl_token_drop(p.ctx, p.list);
        link(p, t, TN_OPERATOR2, static_cast<int32_t>(cast->kind));
        p.state = SOperator;
        return true;
    }
    // In {1 (2 + 3)} the group is a second element and needs the comma that was left out.
    if (operandDone(p) && topBracket(p) == BList)
        insertComma(p);
    elementSeen(p);
    if (p.state == SDollar) {
        /* $( ... ): a list of the values inside */
        link(p, t, TN_LIST_OPEN, 0x07);
        // Over the BDollar already pushed this gives BCall, BList and BElement, so closeParen()
        // ends it like an argument list and popDollar() then clears the rest.
        if (!push(p, BCall) || !push(p, BList) || !push(p, BElement) || !pushParen(p, 0))
            return fail(p, TEVL_E_EXPR, t);
        p.state = SStart;
        return true;
    }
    link(p, t, TN_GROUP_OPEN, 0x05);
    if (!push(p, BPlain) || !pushParen(p, 1))
        return fail(p, TEVL_E_EXPR, t);
    p.state = SStart;
    return true;
}

/* A closing bracket that ends a list or call also pops its marks. */
void popDollar(Parser &p)
{
    // Dropping the flag brings back the outer rule for names: after the "}" of ${a b} a bare name
    // follows the setting from before the "$".
    if (topBracket(p) == BDollar) {
        pop(p);
        if (p.braceTop > 0)
            --p.braceTop;
    }
}

bool closeParen(Parser &p, TevlToken *t)
{
    // A list may close right after its opener or after a comma, so a waiting element mark is no
    // error at this point.
    if (topBracket(p) == BElement)
        pop(p);
    int b = topBracket(p);
    if (b == BPlain) {
        pop(p);
        if (p.parenTop > 0)
            --p.parenTop;
        /* An empty group, such as "(bchar)", leaves no operand behind. */
        const bool empty = p.tail != NULL &&
                           (p.tail->nodeKind == TN_GROUP_OPEN || p.tail->nodeKind == 0);
        link(p, t, TN_GROUP_CLOSE, 0x06);
        p.state = empty ? SStart : SOperand;
        return true;
    } else if (b == BList && p.top >= 2 && p.stack[p.top - 2] == BCall) {
        pop(p);
        pop(p);
        if (p.parenTop > 0)
            --p.parenTop;
        link(p, t, TN_LIST_END, 0x08);
        popDollar(p);
    } else if (b == BEnd) {
        tevl_list_push(p.list, t);
        p.ctx->currentStream->stopCode = TP_NESTED;
        return false;
    } else {
        return fail(p, TEVL_E_PAREN, t);
    }
    p.state = SOperand;
    return true;
}

bool openBrace(Parser &p, TevlToken *t)
{
    TevlToken *prev = p.tail;
    // The brace must touch the name; with a blank between them the name stays as it is and the "{"
    // opens a list of its own.
    if (prev != NULL && p.state == SName && t->blanks == 0 && prev->kind == TK_NAME) {
        /* name{...}: the named action with the list as its parameters */
        prev->literal = tevl_literal_value(p.ctx, prev, NULL);
        if (prev->literal == NULL)
            return fail(p, TEVL_E_DEFERRED, prev);
        prev->nodeKind = TN_CONSTANT;
        TevlToken *action = made(p, TK_ACTION);
        if (action == NULL)
            return false;
        link(p, action, TN_BINARY, 0x1d);
        p.state = SOperator;
    } else if (operandDone(p) && topBracket(p) == BList) {
        insertComma(p);
    }
    elementSeen(p);
    // "{}" becomes one node, and nothing is pushed for a closer. For "${}" the $ mark has to go
    // here, since closeBrace() will not see this list.
    if (p.list->head != NULL && p.list->head->kind == TK_RBRACE) {
        tevl_token_drop(p.ctx, p.list);
        link(p, t, TN_EMPTY_LIST, 0x07);
        popDollar(p);
        p.state = SOperand;
        return true;
    }
    link(p, t, TN_LIST_OPEN, 0x07);
    if (!push(p, BBrace) || !push(p, BList) || !push(p, BElement) || !pushParen(p, 0))
        return fail(p, TEVL_E_EXPR, t);
    p.state = SStart;
    return true;
}

bool closeBrace(Parser &p, TevlToken *t)
{
    if (topBracket(p) == BElement)
        pop(p);
    if (topBracket(p) == BList && p.top >= 2 && p.stack[p.top - 2] == BBrace) {
        pop(p);
        pop(p);
        if (p.parenTop > 0)
            --p.parenTop;
        link(p, t, TN_LIST_END, 0x08);
        popDollar(p);
        p.state = SOperand;
        return true;
    }
    if (topBracket(p) == BEnd) {
        tevl_list_push(p.list, t);
        p.ctx->currentStream->stopCode = TP_NESTED;
        return false;
    }
    return fail(p, TEVL_E_BRACE, t);
}

bool comma(Parser &p, TevlToken *t)
{
    // Catches "{1,,2}" and "{,1}": the element mark is still there when the comma comes.
    int b = topBracket(p);
    if (b == BElement && p.top >= 2 && p.stack[p.top - 2] == BList)
        return fail(p, TEVL_E_COMMA, t); /* an element is missing */
    if (b == BList) {
        link(p, t, TN_SEPARATOR, 0x13);
        p.state = SStart;
        return push(p, BElement) || fail(p, TEVL_E_EXPR, t);
    }
    // Inside "[ ]" a comma moves on to the next index and needs no element mark.
    if (b == BIndex) {
        link(p, t, TN_INDEX_NEXT, 0x18);
        p.state = SStart;
        return true;
    }
    if (b == BEnd) {
        tevl_list_push(p.list, t);
        p.ctx->currentStream->stopCode = TP_NESTED;
        return false;
    }
    // A comma in a plain group, as in (a, b), or with no bracket open ends up here; a comma the
    // caller asked for as a stop was taken out before.
    return fail(p, TEVL_E_COMMA, t);
}

/* The right side of "|" or "&", or between's bounds: a nested parse. */
bool parseNested(Parser &p, TevlToken *at, uint32_t flags, TevlExpr **out)
{
    /* Each nested part costs native stack: a chain of them is bounded. */
    if (p.ctx->parseNesting >= kNestedRoom)
        return fail(p, (XUStatus)0x8afff014, at);
    ++p.ctx->parseNesting;
    // TP_END lets the part end with the tokens, and TP_NESTED makes it leave a stop token or
    // foreign bracket in the list for the enclosing parse.
    TevlExpr *sub = tevl_parse_expression(p.list, p.ctx, flags | TP_END | TP_NESTED);
    --p.ctx->parseNesting;
    if (sub == NULL) {
        /* The nested parse reported its error: this one fails quietly. */
        p.failure = XU_FAILED;
        p.failedAt = at;
        return false;
    }
    *out = sub;
    return true;
}

// Parses everything to the right, up to a stop or a bracket of this parse, into an expression of
// its own. "a | b | c" thus links a, "|" and one node whose expression is "b | c".
bool deferred(Parser &p, TevlToken *t)
{
    if (p.state == SOperator || p.state == SStart)
        return fail(p, TEVL_E_OPERATOR, t);
    link(p, t, TN_BINARY, static_cast<int32_t>(t->kind));
    TevlExpr *sub = NULL;
    uint32_t outer = p.flags & ~static_cast<uint32_t>(TP_END);
    if (!parseNested(p, t, outer, &sub))
        return false;
    TevlToken *node = made(p, TK_NONE);
    if (node == NULL)
        return false;
    TevlValue *v = tevl_value_new_pinned(p.ctx, TEVL_STORE_PINNED, p.ctx->currentStream);
    if (v == NULL)
        return fail(p, TEVL_E_DEFERRED, t);
    v->type = TEVL_T_DEFERRED;
    // The operator receives the expression itself and not its value; the node holds it both in its
    // literal and in expr.
    v->payload.ptr = sub;
    node->literal = v;
    node->expr = sub;
    link(p, node, TN_DEFERRED, 0);
    p.state = SOperand;
    return true;
}

bool between(Parser &p, TevlToken *t)
{
    if (p.state == SOperator || p.state == SStart)
        return fail(p, TEVL_E_OPERATOR, t);
    t->kind = TK_BETWEEN;
    link(p, t, TN_BINARY, 0x36);
    TevlExpr *low = NULL, *high = NULL;
    // The low bound ends at "and", which that parse also removes. The high bound ends at ")" or at
    // the next operand, and a word counts as one: in "x between 1 and 5 and y" it takes 5 and
    // leaves the second "and" to this parse.
    if (!parseNested(p, t, TP_AND, &low) || !parseNested(p, t, TP_END | TP_RPAREN | TP_OPERAND, &high))
        return false;
    low->linked = high;
    TevlToken *pair = tevl_token_new(p.ctx, TK_BETWEEN_PAIR, "AND");
    if (pair == NULL)
        return fail(p, XU_NOMEM, t);
    pair->expr = low;
    // The pair goes back to the front of the list, so the main loop reads it next as the right
    // operand of between, one constant holding both bounds.
    tevl_list_push(p.list, pair);
    p.state = SOperator;
    return true;
}

bool isOperandKind(uint32_t k)
{
    return k == TK_NAME || k == TK_STRING || k == TK_DECIMAL || k == TK_INTEGER || k == TK_TRUE ||
           k == TK_FALSE || (k >= TK_FORMAT && k <= TK_TRUE3) || k == TK_DOTNAME ||
           k == TK_BETWEEN_PAIR || k == TK_WHERE || k == TK_COMPUTE1 || k == TK_COMPUTE2;
}

bool isBinaryOnly(uint32_t k)
{
    // These kinds are also their operator rows, written in decimal: 4 is "/", 21 is "==", 26 is
    // "||" and 55 is "like". classify() links the number unchanged, so a kind added here needs the
    // matching row.
    switch (k) {
    case 4: case 11: case 12: case 13: case 14: case 15: case 21: case 22: case 25: case 26:
    case 27: case 30: case 41: case 42: case 43: case 44: case 45: case 46: case 47: case 48:
    case 52: case 53: case 55:
        return true;
    default:
        return false;
    }
}

bool operand(Parser &p, TevlToken *t);

/* {name = value, 'text' = value}: at the start of an element of a brace
 * list, a name or text directly followed by "=" is the member's name; the
 * "=" names the value instead of comparing ("==" still compares). */
int keyedElement(Parser &p, TevlToken *t)
{
    // t has already been popped, so the head is the token after it. Returns 1 when name and "="
    // were linked, 0 when the element has no key and -1 on failure.
    TevlToken *eq = p.list->head;
    if ((t->kind != TK_NAME && t->kind != TK_STRING) || eq == NULL || eq->kind != TK_EQ ||
        topBracket(p) != BElement || p.top < 3 || p.stack[p.top - 2] != BList ||
        p.stack[p.top - 3] != BBrace)
        return 0;
    elementSeen(p);
    // As a string the name yields its own text, so {a = 1} links the text a, "=" and 1, without
    // looking up a variable a.
    if (t->kind == TK_NAME)
        t->kind = TK_STRING;
    if (!linkConstant(p, t))
        return -1;
    tevl_list_pop(p.list);
    link(p, eq, TN_BINARY, 0x1b); /* kept "=" to the lister */
    p.state = SOperator;
    return 1;
}

/* One token; false ends the parse (failure or a bracket that closes an
 * enclosing one). */
bool classify(Parser &p, TevlToken *t)
{
    const uint32_t k = t->kind;
    if (isOperandKind(k))
        return operand(p, t);
    switch (k) {
    case TK_PLUS:
    case TK_MINUS:
    case TK_STAR:
        // "*" may open an expression as a prefix, but directly after another operator, as in a + *
        // b, it is an error.
        if (k == TK_STAR && p.state == SOperator)
            return fail(p, TEVL_E_OPERATOR, t);
        if (k == TK_MINUS && expandRange(p, t))
            return true;
        // In 2 - -3 the first "-" is TN_OPERATOR and the second, coming after an operator, is
        // TN_OPERATOR2, the kind that "!", "~" and casts also get.
        link(p, t, p.state == SOperator ? TN_OPERATOR2 : TN_OPERATOR, static_cast<int32_t>(k));
        p.state = SOperator;
        return true;
    case TK_BANG:
    case TK_TILDE:
        if (operandDone(p))
            return fail(p, TEVL_E_NOT_AFTER, t);
        link(p, t, TN_OPERATOR2, k == TK_BANG ? 0x10 : 0x14);
        p.state = SOperator;
        return true;
    case TK_BAR:
    case TK_AMP:
        return deferred(p, t);
    case TK_QUESTION:
        if (!operandDone(p))
            return fail(p, TEVL_E_OPERATOR, t);
        link(p, t, TN_BINARY, 0x3a);
        p.state = SOperator;
        return true;
    case TK_LPAREN:
        return openParen(p, t);
    case TK_RPAREN:
        return closeParen(p, t);
    case TK_LBRACE:
        return openBrace(p, t);
    case TK_RBRACE:
        return closeBrace(p, t);
    case TK_LBRACKET:
        link(p, t, TN_INDEX_OPEN, 0x09);
        if (!push(p, BIndex))
            return fail(p, TEVL_E_EXPR, t);
        if (p.list->head != NULL) {
            if (p.list->head->kind == TK_COMMA) {
                /* [, j]: the omitted first index is -1 */
                TevlToken *one = tevl_token_new(p.ctx, TK_INTEGER, "1");
                TevlToken *minus = tevl_token_new(p.ctx, TK_MINUS, "-");
                if (one == NULL || minus == NULL)
                    return fail(p, XU_NOMEM, t);
                // Pushed in reverse, so that "-" is read first and then "1": "[, j]" reads as
                // "[-1, j]".
                tevl_list_push(p.list, one);
                tevl_list_push(p.list, minus);
            } else {
                p.list->head->operatorCode = TEVL_NO_OPERATOR;
            }
        }
        p.state = SStart;
        return true;
    case TK_RBRACKET:
        if (topBracket(p) == BIndex) {
            pop(p);
            link(p, t, TN_INDEX_CLOSE, 0x0a);
            p.state = SOperand;
            return true;
        }
        if (topBracket(p) == BEnd) {
            tevl_list_push(p.list, t);
            p.ctx->currentStream->stopCode = TP_NESTED;
            return false;
        }
        return fail(p, TEVL_E_BRACKET, t);
    case TK_COMMA:
        return comma(p, t);
    case TK_DOT:
        // A name is expected next; through prevKind, operand() takes it as the member's text.
        link(p, t, TN_MEMBER, 0x18);
        p.state = SStart;
        return true;
    case TK_INCREMENT:
    case TK_DECREMENT:
        if (p.state == SName) {
            link(p, t, TN_POSTFIX, k == TK_INCREMENT ? 0x32 : 0x33);
            p.state = SOperand;
        } else {
            t->kind = k == TK_INCREMENT ? 56 : 57;
            link(p, t, TN_OPERATOR2, static_cast<int32_t>(t->kind));
            p.state = SOperator;
        }
        return true;
    case TK_BETWEEN:
        return between(p, t);
    case TK_LBB: {
        /* an action inside an expression: the unary "[action]" operator
         * over a constant that carries the compiled action */
        if (operandDone(p) && topBracket(p) == BList)
            insertComma(p);
        elementSeen(p);
        // Compiling the action reads its tokens from the same list, so the parse goes on with
        // whatever follows it.
        TevlActionStmt *action = tevl_compile_action_expr(p.ctx, p.list);
        if (action == NULL)
            return fail(p, p.ctx->lastStatus, t);
        TevlToken *operand = made(p, TK_ACTION);
        TevlValue *carrier = operand != NULL ? tevl_value_new_pinned(p.ctx, TEVL_STORE_PINNED, p.ctx->currentStream) : NULL;
        if (carrier == NULL)
            return fail(p, XU_NOMEM, t);
        carrier->type = TEVL_T_DEFERRED;
        carrier->payload.ptr = action;
        operand->literal = carrier;
        link(p, t, TN_OPERATOR2, 0x38);
        link(p, operand, TN_CONSTANT, 0);
        p.state = SOperand;
        return true;
    }
    case TK_DOLLAR:
        if (p.list->head == NULL ||
            (p.list->head->kind != TK_LPAREN && p.list->head->kind != TK_LBRACE))
            return fail(p, TEVL_E_DOLLAR, t);
        if (operandDone(p) && topBracket(p) == BList)
            insertComma(p);
        /* the $ form is the element: a "," may follow it */
        elementSeen(p);
        if (!push(p, BDollar) || p.braceTop >= kBraceRoom)
            return fail(p, TEVL_E_EXPR, t);
        // The "$" gets no node. It leaves its mark, this flag and the state, and the bracket that
        // comes next builds the list.
        p.braceFlag[p.braceTop++] = p.list->head->kind == TK_LBRACE;
        p.state = SDollar;
        return true;
    default:
        if (k >= TK_CAST_FIRST && k <= TK_CAST_LAST) {
            link(p, t, TN_OPERATOR2, static_cast<int32_t>(k));
            p.state = SOperator;
            return true;
        }
        // An operator without a prefix form needs a complete operand on its left, so "a + / b"
        // fails here.
        if (isBinaryOnly(k)) {
            if (p.state == SOperator || p.state == SStart)
                return fail(p, TEVL_E_OPERATOR, t);
            link(p, t, TN_BINARY, static_cast<int32_t>(k));
            p.state = SOperator;
            return true;
        }
        // The state stays as it was, and closeParen() relies on kind 0 to see that a group held
        // only such a token.
        link(p, t, 0, 0); /* skipped by the evaluator */
        return true;
    }
}

bool operand(Parser &p, TevlToken *t)
{
    if (operandDone(p)) {
        // This test comes before the one for word operators, so in a brace list a word after a
        // complete element starts a new element even if it spells an operator. Inside parentheses,
        // as in {(a and b)}, the group is on top and the word is the operator.
        if (topBracket(p) == BList && p.parenTop > 0 && p.parenFlag[p.parenTop - 1] == 0) {
            if (!insertComma(p))
                return fail(p, TEVL_E_TWO_OPERANDS, t);
        } else if (t->operatorCode < 61) {
            t->kind = t->operatorCode; /* a word operator: and, or, eq ... */
            return classify(p, t);
        } else {
            return fail(p, TEVL_E_TWO_OPERANDS, t);
        }
    }
    // Has to run before elementSeen(), because it recognizes the start of an element by the
    // BElement mark.
    if (const int keyed = keyedElement(p, t))
        return keyed > 0;
    elementSeen(p);
    if (t->kind == TK_NAME && !namesAreTexts(p) && p.prevKind != TK_DOT) {
        link(p, t, TN_VARIABLE, 0);
        p.state = SName;
        return true;
    }
    // Read before linkConstant(), because linking overwrites prevKind.
    const bool member = t->kind == TK_NAME && p.prevKind == TK_DOT;
    if (!linkConstant(p, t))
        return false;
    if (member)
        p.memberName = t;
    p.state = SOperand;
    return true;
}

/* A name, an integer or "+", "-", "*" where classify takes them without
 * a second thought: 1 linked, 0 failed as classify fails, -1 left to
 * classify. */
inline int plainNode(Parser &p, TevlToken *t)
{
    const uint32_t k = t->kind;
    // Both cases need work that only classify() does: names as texts or ranges, keyed elements and
    // removal of the element mark. Past this test the shortcuts below give the same nodes and
    // states as the long way.
    if (namesAreTexts(p) || topBracket(p) == BElement)
        return -1;
    const bool done = operandDone(p);
    if (k == TK_NAME && !done && p.prevKind != TK_DOT) {
        link(p, t, TN_VARIABLE, 0);
        p.state = SName;
        return 1;
    }
    if (k == TK_INTEGER && !done) {
        if (!linkConstant(p, t))
            return 0;
        p.state = SOperand;
        return 1;
    }
    if ((k == TK_PLUS || k == TK_MINUS || k == TK_STAR) && done) {
        link(p, t, TN_OPERATOR, static_cast<int32_t>(k));
        p.state = SOperator;
        return 1;
    }
    return -1;
}

XUStatus endFailure(const Parser &p)
{
    // The innermost bracket still open picks the message: "(a" reports the parenthesis, "{1" the
    // open list, and "{1," the missing element.
    switch (topBracket(p)) {
    case BPlain:
    case BCall:
        return TEVL_E_PAREN;
    case BBrace:
        return TEVL_E_BRACE;
    case BIndex:
        return TEVL_E_BRACKET;
    case BList:
        return TEVL_E_LIST_OPEN;
    case BDollar:
        return TEVL_E_DOLLAR_OPEN;
    default:
        return TEVL_E_ELEMENT;
    }
}

} // namespace

TevlExpr *tevl_expr_alloc(TevlContext *ctx)
{
    return tevl_arena_record<TevlExpr>(ctx->currentStream);
}

// Takes tokens from the front of the list until a stop in flags, a bracket of the enclosing parse
// or, with TP_END, the end of the list. On success stopCode in the current stream says what ended
// it; on failure the result is NULL, the status is in ctx->lastStatus and some of the tokens have
// already been taken.
TevlExpr *tevl_parse_expression(TevlList *list, TevlContext *ctx, uint32_t flags)
{
    TevlCodeStream *s = ctx->currentStream;
    s->stopCode = 0;
    Parser p;
    p.ctx = ctx;
    p.list = list;
    p.flags = flags;
    // A nested parse starts from this setting too, and not from the flag of a "${" that the
    // enclosing parse has open.
    p.braceFlag[p.braceTop++] = ctx->parseOption;
    if (list->head == NULL) {
        p.failure = TEVL_E_INCOMPLETE;
    } else if ((p.expr = tevl_expr_alloc(ctx)) == NULL) {
        p.failure = (XUStatus)0x8afff014;
    } else {
        p.expr->line = list->head->line;
        if (flags & TP_NESTED)
            push(p, BEnd);
        // The stack depth at which none of this parse's own brackets is open. Stops count only
        // there: in "f(a, b), c" with TP_COMMA the comma inside the call is passed over and the
        // second one ends the expression.
        const int outer = (flags & TP_NESTED) ? 1 : 0;
        while (list->head != NULL) {
            TevlToken *t = list->head;
            /* most tokens stop nothing: the table says so without a call */
            if (p.top == outer && (t->kind >= 256 || (kStopsByKind.flags[t->kind] & flags) != 0)) {
                uint32_t stop = tevl_parse_stop(ctx, t, flags & ~static_cast<uint32_t>(TP_NESTED),
                                                operandDone(p));
                if (stop != 0) {
                    // The "and" of between is the exception: the low bound's own parse takes it,
                    // because between() goes straight on to the high bound.
                    if ((flags & TP_NESTED) && stop != TP_AND) {
                        /* the enclosing parse sees the stop token too */
                        s->stopCode = TP_NESTED;
                    } else {
                        s->stopCode = stop;
                        // An operand or a format that stops the parse begins what comes next, so
                        // it stays in the list; a mere separator is dropped.
                        if (!(stop & (TP_OPERAND | TP_FORMAT)))
                            tevl_token_drop(ctx, list);
                    }
                    tevl_expr_prepare(ctx, p.expr);
                    return p.expr;
                }
            }
            // Popped before it is classified, so that list->head is the lookahead and link() may
            // reuse the token's next pointer.
            tevl_list_pop(list);
            const int plain = plainNode(p, t);
            if (plain > 0)
                continue;
            if (plain == 0 || !classify(p, t)) {
                if (p.failure == XU_OK) { /* a bracket of the enclosing parse ends this one */
                    tevl_expr_prepare(ctx, p.expr);
                    return p.expr;
                }
                break;
            }
        }
        if (p.failure == XU_OK) {
            // Running out of tokens is a proper end only if the caller allows it and no bracket is
            // open: "(a" fails even with TP_END.
            if (p.top == outer && (flags & TP_END)) {
                s->stopCode = TP_END;
                tevl_expr_prepare(ctx, p.expr);
                return p.expr;
            }
            p.failure = p.top == 0 ? TEVL_E_NO_STOP : endFailure(p);
        }
    }
    if (p.failure != XU_FAILED) { /* XU_FAILED: a nested parse reported it */
        // Without a token to point at, as for an empty list, the position given is -1.
        tevl_error_mark_compile(ctx, p.failedAt, p.failedAt != NULL ? 0 : -1);
        tevl_post(ctx, XU_SEV_ERROR, p.failure);
    }
    ctx->lastStatus = p.failure;
    return NULL;
}

// Builds the expression "1" with no token list and no parse. It works in the stream it is given,
// which need not be the current one, and returns NULL if any of the three steps fails.
TevlExpr *tevl_expr_constant_one(TevlContext *ctx, TevlCodeStream *stream)
{
    auto *e = static_cast<TevlExpr *>(tevl_arena_alloc(stream, sizeof(TevlExpr)));
    TevlToken *one = e != NULL ? tevl_token_new(ctx, TK_INTEGER, "1") : NULL;
    if (one == NULL)
        return NULL;
    one->nodeKind = TN_CONSTANT;
    one->flags |= TEVL_TF_CONSTANT;
    one->literal = tevl_literal_value(ctx, one, stream);
    e->nodes = one;
    return one->literal != NULL ? e : NULL;
}
