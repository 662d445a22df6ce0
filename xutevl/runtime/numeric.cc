/*
 * numeric.cc - numbers from text, the numeric promotion of operand pairs,
 * the truth of logical operands, the order of maximum and minimum, and
 * copies of texts into pools.
 */
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "compiler/compiler.h"
#include "gvutf.h"
#include "runtime/runtime.h"

// Text and typed cells are turned into plain numbers here, and pairs of operands are brought to
// one common class before an operator works on them. The digit parsers share one set of codes: 0
// leaves an integer in *i, 1 leaves a double in *d, 2 means unreadable and 3 means beyond the
// range of a double. tevl_operand_convert maps those codes to operand classes (2 integer, 3
// double, 4 text, 0 failed), and tevl_numeric_promote calls it for the left side, then the right,
// and evens out the two classes. Missing values travel as doubles with a reserved bit pattern, so
// copies of raw bits matter throughout.
double tevl_bits_double(uint64_t bits)
{
    double d;
    // The bytes are copied because a cast would convert the value, and reading through a pointer
    // of the other type would break the aliasing rules.
    memcpy(&d, &bits, sizeof d);
    return d;
}

uint64_t tevl_double_bits(double d)
{
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return bits;
}

/* ------------------------------------------------------------ digits */

int tevl_parse_binary_digits(TevlContext *ctx, const char *text, double *d, int64_t *i)
{
    // Leading zeros go first so that n counts significant digits only: a long run of zeros must
    // not push a small number into the double branch.
    while (*text == '0')
        ++text;
    uint64_t acc = 0;
    int n = 0;
    double big = 0;
    int wide = 0;
    for (; *text != 0; ++text) {
        if (*text != '0' && *text != '1') {
            char bad[2] = {*text, 0};
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_DIGIT, bad);
            return 2;
        }
        // Up to 64 digits fit the integer exactly. At the 64th the value is also put into big, so
        // that a 65th digit can go on from there as big * 2 + digit, now rounded as doubles are.
        if (n < 64) {
            acc = (acc << 1) | static_cast<uint64_t>(*text - '0');
            ++n;
            if (n == 64)
                big = static_cast<double>(acc);
        } else {
            wide = 1;
            big = big * 2 + (*text - '0');
        }
    }
    if (wide) {
        *d = big;
        return 1;
    }
    *i = static_cast<int64_t>(acc);
    // The 64 bits are taken over as they stand, so 64 ones give -1.
    return 0;
}

int tevl_parse_hex_digits(TevlContext *ctx, const char *text, uint64_t *u)
{
    const char *const literal = text;
    while (*text == '0')
        ++text;
    uint64_t acc = 0;
    int overflow = 0;
    for (; *text != 0; ++text) {
        char c = *text;
        // A digit becomes 0 to 15 in either letter case; -1 marks anything else.
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) {
            char bad[2] = {c, 0};
            tevl_post(ctx, XU_SEV_WARNING, TEVL_W_DIGIT, bad);
            return 2;
        }
        // The test comes before the shift, which would push the top four bits out. Sixteen
        // significant digits pass, since after fifteen the value is still below 2^60; a
        // seventeenth sets the flag. The scan goes on, so a bad character further along is still
        // reported as itself.
        if (acc >> 60)
            overflow = 1;
        acc = (acc << 4) | static_cast<uint64_t>(v);
    }
    /* More than 64 bits of digits would wrap silently: warn and refuse. */
    if (overflow) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_DIGIT, literal);
        return 2;
    }
    *u = acc;
    return 0;
}

/* --------------------------------------------------- decimal numbers */

static const double *powersOfTen()
{
    // Filled on first use and kept for the life of the process. The index is the exponent, 0 to
    // 308, so callers must check their exponent before they look it up.
    static double table[309];
    static int ready = 0;
    if (!ready) {
        double p = 1;
        for (int i = 0; i <= 308; ++i, p *= 10)
            table[i] = p;
        ready = 1;
    }
    return table;
}

// Reads blanks, sign, digits, point and exponent from exactly n bytes. The digits collect in an
// integer mantissa while exponent tracks where the point belongs, and one multiplication or
// division at the end applies it. "12.5" becomes mantissa 125 and exponent -1, so 125 / 10.
static int parseDecimal(const char *s, size_t n, double *d, int64_t *i, int64_t *zeros)
{
    const double *pow10 = powersOfTen();
    size_t k = 0;
    while (k < n && (s[k] == ' ' || s[k] == '\t'))
        ++k;
    if (k == n) {
        *d = tevl_bits_double(XU_MISSING_BITS);
        return 0;
    }
    int negative = 0;
    if (s[k] == '+' || s[k] == '-') {
        negative = s[k] == '-';
        if (++k == n)
            return 2;
    }
    // Leading zeros are counted apart for callers that want the written width: "007" reports 2 and
    // goes on with the 7.
    int64_t z = 0;
    while (k < n && s[k] == '0')
        ++k, ++z;
    if (zeros != NULL)
        *zeros = z;
    if (k == n) {
        *i = 0;
        return 0;
    }
    int exponent = 0;
    int point = 0;
    if (s[k] == '.') {
        point = 1;
        ++k;
        // Zeros right after the point take no room among the 15 kept digits, they only lower the
        // exponent. "0.05" has -1 here, the 5 makes it -2, and the result is 5 / 100.
        while (k < n && s[k] == '0')
            ++k, --exponent;
        if (k == n) {
            *d = 0.0;
            return 1;
        }
    }
    if (s[k] < '0' || s[k] > '9')
        return 2;
    uint64_t mantissa = 0;
    int digits = 0;
    for (; k < n; ++k) {
        char c = s[k];
        if (c >= '0' && c <= '9') {
            // Fifteen decimal digits are exactly representable in a double. Later ones lose their
            // value but not their place: before the point each raises the exponent, after the
            // point it changes nothing.
            if (digits < 15) {
                mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
                ++digits;
                if (point)
                    --exponent;
            } else if (!point) {
                ++exponent;
            }
        } else if (c == '.') {
            if (point)
                return 2;
            point = 1;
        } else {
            break;
        }
    }
    int hasExponent = 0;
    if (k < n) {
        char c = s[k];
        if (c != 'E' && c != 'e' && c != 'D' && c != 'd')
            return 2;
        hasExponent = 1;
        ++k;
        int expNegative = 0;
        if (k < n && (s[k] == '+' || s[k] == '-'))
            expNegative = s[k++] == '-';
        // An exponent letter needs at least one digit after its optional sign, so "1E" and "1E+"
        // are refused.
        if (k == n || s[k] < '0' || s[k] > '9')
            return 2;
        int e = 0;
        for (; k < n; ++k) {
            if (s[k] < '0' || s[k] > '9')
                return 2;
            // Growth stops once e reaches 100000, so a long run of exponent digits cannot overflow
            // the int; the value is far beyond 308 by then anyway.
            if (e < 100000)
                e = e * 10 + (s[k] - '0');
        }
        if (e > 308 && !expNegative) {
            *d = tevl_bits_double(XU_MISSING_BITS);
            return 3;
        }
        if (e > 308 && expNegative) {
            *d = 0.0;
            return 1;
        }
        exponent += expNegative ? -e : e;
    }
    // Only a number written without point or exponent, and with no digit dropped, stays an
    // integer. A sixteenth digit has made exponent 1, which sends the number on to the double
    // result.
    if (!point && !hasExponent && digits <= 15 && exponent == 0) {
        *i = negative ? -static_cast<int64_t>(mantissa) : static_cast<int64_t>(mantissa);
        return 0;
    }
    double v = static_cast<double>(mantissa);
    if (exponent > 0) {
        if (exponent > 308) {
            *d = tevl_bits_double(XU_MISSING_BITS);
            return 3;
        }
        // The mantissa is below 10^15, so below exponent 293 the product stays under 10^307 and
        // needs no check. From there on the limit is compared first: "1.8e308" is 18 with exponent
        // 307, the limit is about 17.98, and code 3 comes back instead of an infinity.
        if (exponent >= 293) {
            double limit = DBL_MAX / pow10[exponent];
            if (v > limit) {
                *d = tevl_bits_double(XU_MISSING_BITS);
                return 3;
            }
            // At the limit itself the product might round past the largest double, so that value
            // is given directly.
            v = v == limit ? DBL_MAX : v * pow10[exponent];
        } else {
            v *= pow10[exponent];
        }
    } else if (exponent < 0) {
        // The table ends at 308, so a smaller exponent gives zero without a lookup.
        v = exponent < -308 ? 0.0 : v / pow10[-exponent];
    }
    *d = negative ? -v : v;
    return 1;
}

// Picks the parser by the last character after trimming: L decimal, X hexadecimal, B binary, in
// either case, and decimal without a suffix. Unlike tevl_text_to_double, it answers empty text
// with code 2 and a missing value. *zeros is written by the decimal parser only.
int tevl_parse_numeric_literal(TevlContext *ctx, const char *text, double *d, int64_t *i,
                               int64_t *zeros)
{
    size_t n = gvUtf8TrimLen(reinterpret_cast<const uint8_t *>(text), strlen(text), 0);
    if (n == 0) {
        *d = tevl_bits_double(XU_MISSING_BITS);
        return 2;
    }
    char last = text[n - 1];
    if (last == 'L' || last == 'l' || last == 'X' || last == 'x' || last == 'B' || last == 'b') {
        // The parsers need the text without its suffix and with an end of its own. The n bytes
        // hold n - 1 characters and the terminator, so up to 64 the stack buffer does and nothing
        // is allocated.
        char small[64];
        char *copy = n <= sizeof small ? small
                                       : static_cast<char *>(tevl_alloc(ctx->generalPool, n));
        if (copy == NULL)
            return 2;
        memcpy(copy, text, n - 1);
        copy[n - 1] = 0;
        int code;
        if (last == 'L' || last == 'l') {
            code = parseDecimal(copy, n - 1, d, i, zeros);
        } else if (last == 'X' || last == 'x') {
            uint64_t u = 0;
            code = tevl_parse_hex_digits(ctx, copy, &u);
            // A full 64-bit pattern is kept bit for bit, so sixteen F digits give -1.
            if (code == 0)
                *i = static_cast<int64_t>(u);
        } else {
            code = tevl_parse_binary_digits(ctx, copy, d, i);
        }
        if (copy != small)
            tevl_free(copy);
        if (code == 2)
            *d = tevl_bits_double(XU_MISSING_BITS);
        return code;
    }
    int code = parseDecimal(text, strlen(text), d, i, zeros);
    if (code == 2)
        *d = tevl_bits_double(XU_MISSING_BITS);
    return code;
}

// Never answers 2 or 3: unreadable or out-of-range text is warned about and becomes a missing
// double with code 1. Callers therefore choose only between *i (0) and *d (1). Empty or NULL text
// is 0.0 without a warning.
int tevl_text_to_double(TevlContext *ctx, const char *text, double *d, int64_t *i)
{
    if (text == NULL || *text == 0) {
        *d = 0.0;
        return 1;
    }
    int code = tevl_parse_numeric_literal(ctx, text, d, i, NULL);
    if (code == 2 || code == 3) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_W_NOT_NUMBER, text);
        *d = tevl_bits_double(XU_MISSING_BITS);
        return 1;
    }
    return code;
}

/* ------------------------------------------------------------ promotion */

int tevl_operand_convert(TevlContext *ctx, TevlOpArgs *a, int side)
{
    TevlValue *v = side == 0 ? a->left : a->right;
    int64_t *ip = side == 0 ? &a->ileft : &a->iright;
    double *dp = side == 0 ? &a->dleft : &a->dright;
    char **tp = side == 0 ? &a->tleft : &a->tright;
    switch (v->type) {
    case TEVL_INT32:
    case TEVL_DATES:
        *ip = v->payload.i32;
        return 2;
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
        *ip = v->payload.i64;
        return 2;
    case TEVL_BOOLEAN:
        *ip = v->payload.b != 0;
        return 2;
    case TEVL_DOUBLE:
        // Bits 4 and 8 of the mask say the operator can use a double or a text. Without either,
        // the double is truncated here: 2.9 gives 2 and a missing value gives 0.
        if (a->mask & (4 | 8)) {
            *dp = v->payload.d;
            return 3;
        }
        *ip = tevl_is_missing(v) ? 0 : tevl_double_to_int(v->payload.d);
        return 2;
    case TEVL_STRING: {
        // The cell's own text is lent, not copied, and may be NULL.
        if (a->mask & 8) {
            *tp = v->payload.text;
            return 4;
        }
        const char *text = v->payload.text != NULL ? v->payload.text : "";
        int code;
        if (*text == 0) {
            *dp = 0.0;
            code = 1;
        } else {
            code = tevl_parse_numeric_literal(ctx, text, dp, ip, NULL);
            // The parser has already left a missing value in *dp for both codes, so after the
            // warning the operand simply counts as a double.
            if (code == 2 || code == 3) {
                tevl_post(ctx, XU_SEV_WARNING, TEVL_W_NOT_NUMBER, text);
                code = 1;
            }
        }
        tevl_post(ctx, XU_SEV_NOTE, TEVL_N_TEXT_NUMBER, text);
        // Text may yield class 3 even when the mask asks for integers; tevl_numeric_promote
        // truncates it afterwards.
        return code == 0 ? 2 : 3;
    }
    default:
        // The status is set here because tevl_numeric_promote returns a->status as it stands when
        // it sees class 0.
        a->status = TEVL_ON_OTHER;
        tevl_post(ctx, XU_SEV_ERROR, TEVL_E_TYPE_NUMBER, static_cast<int>(v->type));
        return 0;
    }
}

/* A number as text in a 32-byte block of the value pool. */
static char *numberText(TevlContext *ctx, int isDouble, int64_t i, double d)
{
    // 32 bytes hold the longest 64-bit integer, 20 characters with its sign, and the %g form,
    // which keeps six significant digits: 3.14159265 becomes "3.14159".
    auto *out = static_cast<char *>(ctx->valuePool->memAlloc(ctx->valuePool, 32, 0));
    if (out != NULL) {
        if (isDouble)
            snprintf(out, 32, "%g", d);
        else
            snprintf(out, 32, "%lld", static_cast<long long>(i));
    }
    return out;
}

// On success numClass tells which pair of fields is valid: 2 ileft and iright, 3 dleft and dright,
// 4 tleft and tright. In class 4 a text may belong to the operand's cell or be a new block from
// the value pool, so it must not be freed without knowing which.
XUStatus tevl_numeric_promote(TevlContext *ctx, TevlOpArgs *a)
{
    if ((a->mask & 8) && a->left->type == TEVL_STRING && a->right->type == TEVL_STRING) {
        a->tleft = a->left->payload.text;
        a->tright = a->right->payload.text;
        a->numClass = 4;
        return XU_OK;
    }
    int cl = tevl_operand_convert(ctx, a, 0);
    if (cl == 0)
        return a->status;
    int cr = tevl_operand_convert(ctx, a, 1);
    if (cr == 0)
        return a->status;
    if (a->mask & 8) {
        if (cl != 4)
            a->tleft = numberText(ctx, cl == 3, a->ileft, a->dleft);
        if (cr != 4)
            a->tright = numberText(ctx, cr == 3, a->iright, a->dright);
        a->numClass = 4;
        return XU_OK;
    }
    // Two integers stay integers even where doubles are allowed, which keeps 64-bit values exact.
    if (cl == 2 && cr == 2) {
        a->numClass = 2;
        return XU_OK;
    }
    if (a->mask & 4) {
        // The integer side of a mixed pair is widened; beyond 2^53 it may be rounded.
        if (cl == 2)
            a->dleft = static_cast<double>(a->ileft);
        if (cr == 2)
            a->dright = static_cast<double>(a->iright);
        a->numClass = 3;
        return XU_OK;
    }
    // Reached when the operator takes neither doubles nor texts. Only a text operand can still be
    // class 3 here: "2.7" becomes 2, a missing value 0.
    if (cl == 3)
        a->ileft = tevl_double_missing(a->dleft) ? 0 : tevl_double_to_int(a->dleft);
    if (cr == 3)
        a->iright = tevl_double_missing(a->dright) ? 0 : tevl_double_to_int(a->dright);
    a->numClass = 2;
    return XU_OK;
}

int tevl_operand_truth(TevlContext *ctx, const TevlValue *v)
{
    switch (v->type) {
    case TEVL_INT32:
    case TEVL_DATES:
        return v->payload.i32 != 0;
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
        return v->payload.i64 != 0;
    case TEVL_BOOLEAN:
        return v->payload.b != 0;
    case TEVL_DOUBLE:
        // A missing value counts as true.
        return v->payload.d != 0.0 || tevl_is_missing(v);
    case TEVL_STRING: {
        double d = 0;
        int64_t i = 0;
        int code = tevl_parse_numeric_literal(ctx, v->payload.text != NULL ? v->payload.text : "",
                                              &d, &i, NULL);
        // Text that does not parse, empty text included, has a nonzero code and so counts as true;
        // "0" parses to the integer 0 and is false.
        return code != 0 || i != 0;
    }
    default:
        return 1;
    }
}

static int isIntegerType(uint32_t t)
{
    return t == TEVL_INT32 || t == TEVL_INT64 || t == TEVL_BOOLEAN || t == TEVL_DATES ||
           t == TEVL_TIME || t == TEVL_DATETIME;
}

// Callers ask isIntegerType first: the default case reads the 64-bit payload whatever the type,
// which for a double would be its raw bits.
static int64_t integerOf(const TevlValue *v)
{
    switch (v->type) {
    case TEVL_INT32:
    case TEVL_DATES:
        return v->payload.i32;
    case TEVL_BOOLEAN:
        return v->payload.b;
    default:
        return v->payload.i64;
    }
}

// Answers 1 when l is at least r, 2 when it is less, and 0 when the two types have no order here,
// so the result must not be used as a plain truth value. Missing values rank below all numbers.
int tevl_value_ge(TevlContext *ctx, const TevlValue *l, const TevlValue *r)
{
    (void)ctx;
    if (isIntegerType(l->type)) {
        if (isIntegerType(r->type))
            return integerOf(l) >= integerOf(r) ? 1 : 2;
        if (r->type == TEVL_DOUBLE)
            return tevl_is_missing(r) || static_cast<double>(integerOf(l)) >= r->payload.d ? 1 : 2;
        return 0;
    }
    if (l->type == TEVL_DOUBLE && !tevl_is_missing(l)) {
        if (r->type == TEVL_DOUBLE)
            return tevl_is_missing(r) || l->payload.d >= r->payload.d ? 1 : 2;
        if (isIntegerType(r->type) && r->type != TEVL_BOOLEAN)
            return l->payload.d >= static_cast<double>(integerOf(r)) ? 1 : 2;
        return 0;
    }
    if (l->type == TEVL_DOUBLE) {
        if (r->type == TEVL_DOUBLE && tevl_is_missing(r)) {
            // Bits 40 to 47 tell missing values apart, and they order in reverse: the larger byte
            // is the lesser value. With 5 on the left and 3 on the right the answer is 2; equal
            // bytes give 1.
            unsigned lc = static_cast<unsigned>((tevl_double_bits(l->payload.d) >> 40) & 0xff);
            unsigned rc = static_cast<unsigned>((tevl_double_bits(r->payload.d) >> 40) & 0xff);
            return lc > rc ? 2 : 1;
        }
        if (r->type == TEVL_DOUBLE || isIntegerType(r->type))
            return 2;
        return 0;
    }
    if (l->type == TEVL_STRING && r->type == TEVL_STRING) {
        // Bytes are compared unsigned, so those from 0x80 up sort after ASCII instead of before
        // it. NULL counts as empty text.
        const unsigned char *a = reinterpret_cast<const unsigned char *>(l->payload.text ? l->payload.text : "");
        const unsigned char *b = reinterpret_cast<const unsigned char *>(r->payload.text ? r->payload.text : "");
        while (*a != 0 && *a == *b)
            ++a, ++b;
        // Where one text is the start of the other, its terminator meets a byte above zero and it
        // ranks lower: "ab" against "abc" gives 2.
        return *a >= *b ? 1 : 2;
    }
    return 0;
}

// Answers 1 when either side is missing, with the result already set so that the operator has
// nothing left to compute. Only double cells can be missing; a text is not parsed to find out.
int tevl_missing_arith(TevlContext *ctx, TevlOpArgs *a)
{
    if (!tevl_is_missing(a->left) && !tevl_is_missing(a->right))
        return 0;
    a->result = tevl_missing_new(ctx);
    return 1;
}

TevlValue *tevl_value_to_zero(TevlContext *ctx, TevlValue *v)
{
    // Without force, a static cell or one that still has holders is left alone. The caller goes on
    // with the returned cell, not with v.
    tevl_value_release(ctx, v, 0);
    return tevl_int_value(ctx, 0);
}

/* ------------------------------------------------------------- texts */

char *tevl_pool_strdup(XUPoolh pool, const char *text)
{
    return tevl_pool_strndup(pool, text, strlen(text));
}

char *tevl_pool_strndup(XUPoolh pool, const char *text, size_t n)
{
    return tevl_pool_strndup_room(pool, text, n, 0);
}

// Copies exactly n bytes, so text needs no terminator of its own. The extra bytes lie behind the
// terminator, uninitialised, for a caller that appends in place. NULL when the pool gives no
// memory.
char *tevl_pool_strndup_room(XUPoolh pool, const char *text, size_t n, size_t extra)
{
    auto *out = static_cast<char *>(pool->memAlloc(pool, n + extra + 1, 0));
    if (out != NULL) {
        if (n > 0)
            memcpy(out, text, n);
        out[n] = 0;
    }
    return out;
}

void *tevl_pool_memdup(XUPoolh pool, const void *bytes, size_t n)
{
    // At least one byte is asked for, so an empty copy does not depend on how the pool answers a
    // size of zero.
    void *out = pool->memAlloc(pool, n > 0 ? n : 1, 0);
    if (out != NULL && n > 0)
        memcpy(out, bytes, n);
    return out;
}

// Only blanks are dropped, not tabs, and the text itself is unchanged: "ab  " with length 4 gives
// 2, all blanks give 0.
size_t tevl_rtrim_len(const char *text, size_t length)
{
    while (length > 0 && text[length - 1] == ' ')
        --length;
    return length;
}
