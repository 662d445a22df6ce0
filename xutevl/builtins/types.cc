/*
 * types.cc - the type tests, input conversion, and the list and dictionary
 * builtins (dim, clear, dictionary, exists, unique, addunique, transpose),
 * value collection and the member search other builtins share.
 *
 * Handlers report wrong arguments through their result value and return 0.
 */
#include <string.h>

#include "builtins/builtins.h"
#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

void setBool(TevlValue *r, int truth)
{
    // Type and payload are written together, so a result cell never keeps the payload of an
    // earlier type; any nonzero truth is stored as 1.
    r->type = TEVL_BOOLEAN;
    r->payload.b = truth ? 1 : 0;
}

void setInt(TevlValue *r, int64_t n)
{
    r->type = TEVL_INT64;
    r->payload.i64 = n;
}

// Gives NULL for an index past the count, and a slot that is present may hold NULL too, so callers
// make one NULL test for both. There is no lower bound check: i must not be negative.
TevlValue *arg(const TevlBuiltinArgs *a, int64_t i)
{
    return i < a->count ? a->args[i] : NULL;
}

/* The type a name given to isType stands for: -1 leaves the result unset. */
int isTypeCode(const TevlValue *name)
{
    if (name == NULL || name->type != TEVL_STRING || name->payload.text == NULL ||
        name->payload.text[0] == 0)
        return -1;
    const char *t = name->payload.text;
    const size_t n = strlen(t);
    // Codes below 100 are compared with a value's type field. 100 and 101 stand for list subkinds,
    // which passes() tests separately.
    struct Word {
        const char *word;
        int code;
    };
    static const Word kWords[] = {{"blob", 13},    {"list", 11},    {"int64", 2},
                                  {"array", 100},  {"table", 7},    {"double", 3},
                                  {"string", 4},   {"integer", 2},  {"dictionary", 101}};
    // These are the lengths no listed word has. The length alone decides between two outcomes:
    // "datetime" (8) gives -1 and isType leaves its result unset, while "number" (6) goes through
    // the table, matches nothing and gives 106, so isType answers false. A new word of 8 or 9
    // letters needs this test changed as well.
    if (n < 4 || n > 10 || n == 8 || n == 9)
        return -1;
    // The lengths are compared first, so the n bytes tevl_name_equal gets are there in both texts
    // and a mere prefix does not match.
    for (const Word &w : kWords)
        if (strlen(w.word) == n && tevl_name_equal(w.word, t, n))
            return w.code;
    return 106; /* a listed length that names no type: no value has it */
}

bool passes(const TevlValue *v, int code)
{
    if (v == NULL)
        return false;
    // A plain type code is settled here. An array or dictionary has the type of a list, so codes
    // 100 and 101 need the subkind below, while "list" accepts either.
    if (static_cast<int>(v->type) == code)
        return true;
    return (code == 100 && v->subKind == TEVL_LIST_ARRAY) ||
           (code == 101 && v->subKind == TEVL_LIST_DICT);
}

/* Values that unique and addunique match: same type and equal payload. */
bool matches(const TevlValue *probe, const TevlValue *e)
{
    // No conversion between types: an INT64 1 and a DOUBLE 1.0 are different values here. NULL
    // slots in a list are passed over as unequal. The probe itself must not be NULL, which
    // findInList ensures through matchable.
    if (e == NULL || e->type != probe->type)
        return false;
    switch (probe->type) {
    case TEVL_INT32:
    case TEVL_DATES:
        return probe->payload.i32 == e->payload.i32;
    case TEVL_INT64:
    case TEVL_TIME:
    case TEVL_DATETIME:
        return probe->payload.i64 == e->payload.i64;
    case TEVL_DOUBLE:
        // A missing double matches nothing, not even another missing one, so addunique appends it
        // each time it is given.
        return !tevl_is_missing(probe) && !tevl_is_missing(e) && probe->payload.d == e->payload.d;
    case TEVL_STRING:
        return probe->payload.text != NULL && e->payload.text != NULL &&
               strcmp(probe->payload.text, e->payload.text) == 0;
    case TEVL_BOOLEAN:
        return probe->payload.b == e->payload.b;
    default:
        return false;
    }
}

// The types listed here must stay the same as the cases in matches(). A type added here alone
// would count as not found every time, and addunique would append duplicates of it.
bool matchable(const TevlValue *v)
{
    switch (v != NULL ? v->type : static_cast<uint32_t>(TEVL_NIL)) {
    case TEVL_INT32: case TEVL_INT64: case TEVL_DOUBLE: case TEVL_STRING: case TEVL_BOOLEAN:
    case TEVL_DATES: case TEVL_TIME: case TEVL_DATETIME:
        return true;
    default:
        return false;
    }
}

/* 1 found, 0 not found, -1 wrong arguments. */
int findInList(const TevlBuiltinArgs *a)
{
    TevlValue *list = arg(a, 0), *probe = arg(a, 1);
    if (a->count != 2 || list == NULL || list->type != TEVL_LIST || !matchable(probe))
        return -1;
    for (int64_t i = 0; i < list->length; ++i)
        if (matches(probe, list->payload.slots[i]))
            return 1;
    return 0;
}

} // namespace

XUStatus tevl_builtin_noop(TevlContext *ctx, TevlBuiltinArgs *args)
{
    (void)ctx;
    (void)args;
    return XU_OK;
}

XUStatus tevl_builtin_is_type(TevlContext *ctx, TevlBuiltinArgs *a)
{
    (void)ctx;
    // One handler serves several builtins: the low 16 bits of rowFlags hold the type that every
    // argument must have, or 106 for the form whose first argument is the name of a type.
    const int selector = static_cast<int>(a->rowFlags & 0xffff);
    if (selector != 106) {
        // Starting from the count makes a call without arguments false rather than true of
        // nothing; the loop ends at the first argument that fails.
        bool all = a->count > 0;
        for (int64_t i = 0; i < a->count && all; ++i)
            all = a->args[i] != NULL && static_cast<int>(a->args[i]->type) == selector;
        setBool(a->result, all);
        return XU_OK;
    }
    if (a->count == 0) {
        setBool(a->result, 0);
        return XU_OK;
    }
    // With a name and no value to test the result stays unset, the same as for an unusable name.
    const int code = a->count == 1 ? -1 : isTypeCode(a->args[0]);
    if (code < 0)
        return XU_OK; /* nil */
    bool all = true;
    for (int64_t i = 1; i < a->count && all; ++i)
        all = passes(a->args[i], code);
    setBool(a->result, all);
    return XU_OK;
}

static XUStatus listKind(TevlBuiltinArgs *a, uint32_t kind)
{
    bool all = a->count > 0;
    // The type test comes first, so tevl_list_subkind is asked about lists and nothing else.
    for (int64_t i = 0; i < a->count && all; ++i)
        all = a->args[i] != NULL && a->args[i]->type == TEVL_LIST &&
              tevl_list_subkind(a->args[i]) == kind;
    setBool(a->result, all);
    return XU_OK;
}

XUStatus tevl_builtin_isarray(TevlContext *ctx, TevlBuiltinArgs *a)
{
    (void)ctx;
    return listKind(a, TEVL_LIST_ARRAY);
}

XUStatus tevl_builtin_isdictionary(TevlContext *ctx, TevlBuiltinArgs *a)
{
    (void)ctx;
    return listKind(a, TEVL_LIST_DICT);
}

// Turns a string holding a number into that number, INT64 or DOUBLE. Failures come back as INT64
// codes: 0 for a wrong argument count, -5 for an argument that is no string, -1 or -2 when the
// text does not parse. The result's type therefore does not separate a failure from a parsed
// integer.
XUStatus tevl_builtin_ifmn(TevlContext *ctx, TevlBuiltinArgs *a)
{
    if (a->count != 1) {
        setInt(a->result, 0);
        return XU_OK;
    }
    TevlValue *v = a->args[0];
    if (v == NULL || v->type != TEVL_STRING) {
        setInt(a->result, -5);
        return XU_OK;
    }
    double d = 0;
    int64_t i = 0;
    // The returned status says which output to read: 0 means i, 1 means d. A NULL text is parsed
    // as an empty one.
    switch (tevl_parse_numeric_literal(ctx, v->payload.text != NULL ? v->payload.text : "", &d,
                                       &i, NULL)) {
    case 0:
        setInt(a->result, i);
        break;
    case 1:
        a->result->type = TEVL_DOUBLE;
        a->result->payload.d = d;
        break;
    case 2:
        setInt(a->result, -1);
        break;
    default:
        setInt(a->result, -2);
        break;
    }
    return XU_OK;
}

XUStatus tevl_builtin_dim(TevlContext *ctx, TevlBuiltinArgs *a)
{
    (void)ctx;
    // Stays 0 for a wrong argument count or a NULL argument, so these look the same as an empty
    // list.
    int64_t n = 0;
    if (a->count == 1 && a->args[0] != NULL) {
        TevlValue *v = a->args[0];
        switch (v->type) {
        case TEVL_INT32: case TEVL_INT64: case TEVL_DOUBLE: case TEVL_BOOLEAN: case TEVL_DATES:
        case TEVL_TIME: case TEVL_DATETIME:
            n = 1;
            break;
        case TEVL_STRING:
            // The length comes from the UTF-8 helper, not from strlen, and a NULL text is measured
            // as an empty string.
            n = static_cast<int64_t>(
                gvUtf8LenWhole(reinterpret_cast<const uint8_t *>(v->payload.text != NULL ? v->payload.text : "")));
            break;
        case TEVL_ITEMS:
        case TEVL_LIST:
        case TEVL_BLOB:
            n = v->length;
            break;
        case TEVL_TABLE:
            n = tevl_table_row_count(ctx, v);
            break;
        default:
            n = 0; /* a table's rows are counted by the result tables */
            break;
        }
    }
    setInt(a->result, n);
    return XU_OK;
}

XUStatus tevl_builtin_clear(TevlContext *ctx, TevlBuiltinArgs *a)
{
    if (a->count > 0) {
        // A refused call gives boolean false, an accepted one the integer 0: the type tells them
        // apart, as both payloads are zero.
        setBool(a->result, 0);
        return XU_OK;
    }
    /* The call is inside an evaluation: the collection waits for the
     * statement to end. */
    ctx->collectPending = 1;
    setInt(a->result, 0);
    return XU_OK;
}

XUStatus tevl_builtin_dictionary(TevlContext *ctx, TevlBuiltinArgs *a)
{
    // Set before any test, so each early return below reports false.
    setBool(a->result, 0);
    if (a->count == 0 || a->count > 3)
        return XU_OK;
    const char *key = NULL;
    if (a->count >= 2) {
        TevlValue *k = a->args[1];
        if (k == NULL || k->type != TEVL_STRING)
            return XU_OK;
        if (k->payload.text != NULL && k->payload.text[0] != 0)
            key = k->payload.text;
    }
    TevlValue *v = a->args[0];
    if (v == NULL || key == NULL)
        return XU_OK;
    // The two forms answer differently: a table gives true or false for the column, a list gives a
    // copy of the member's value in place of the false set above.
    if (v->type == TEVL_TABLE) {
        /* a table: whether it has a column of that name */
        TevlTableCompanion *c = tevl_table_object_get(ctx, v);
        setBool(a->result, c != NULL && tevl_table_column_pos(ctx, c->table, key, strlen(key)) > 0);
        return XU_OK;
    }
    if (v->type != TEVL_LIST)
        return XU_OK;
    const size_t n = strlen(key);
    for (int64_t i = 0; i < v->length; ++i) {
        TevlValue *m = v->payload.slots[i];
        // A NULL or unnamed slot ends the search with false; named members behind it are not
        // reached. exists skips such slots instead.
        if (m == NULL || m->name == NULL)
            return XU_OK;
        if (strlen(m->name) == n && tevl_name_equal(m->name, key, n)) {
            tevl_value_copy(ctx, a->result, m, 0);
            return XU_OK;
        }
    }
    return XU_OK;
}

XUStatus tevl_builtin_exists(TevlContext *ctx, TevlBuiltinArgs *a)
{
    setInt(a->result, 0);
    TevlValue *first = arg(a, 0);
    // One string argument asks about a variable. A single argument of another kind falls through
    // to the two-argument form, where the count test leaves the result at 0.
    if (a->count == 1 && first != NULL && first->type == TEVL_STRING && first->payload.text != NULL) {
        const char *name = first->payload.text;
        setInt(a->result, tevl_variable_find(ctx, name, strlen(name), NULL, 0) != NULL);
        return XU_OK;
    }
    TevlValue *key = arg(a, 1);
    if (a->count != 2 || first == NULL || first->type != TEVL_LIST || first->length == 0 ||
        key == NULL || key->type != TEVL_STRING || key->payload.text == NULL)
        return XU_OK;
    if (tevl_list_subkind(first) != TEVL_LIST_DICT)
        return XU_OK;
    const size_t n = strlen(key->payload.text);
    for (int64_t i = 0; i < first->length; ++i) {
        TevlValue *m = first->payload.slots[i];
        if (m != NULL && m->name != NULL && tevl_name_equal(m->name, key->payload.text, n) &&
            strlen(m->name) >= n) {
            setInt(a->result, 1);
            return XU_OK;
        }
    }
    return XU_OK;
}

XUStatus tevl_builtin_unique(TevlContext *ctx, TevlBuiltinArgs *a)
{
    (void)ctx;
    // Wrong arguments give -1, which is not 0, so they report false just as a value already in the
    // list does.
    setBool(a->result, findInList(a) == 0);
    return XU_OK;
}

XUStatus tevl_builtin_addunique(TevlContext *ctx, TevlBuiltinArgs *a)
{
    setBool(a->result, 0);
    // Leaves for a duplicate and for wrong arguments alike, both with the result false.
    if (findInList(a) != 0)
        return XU_OK;
    TevlValue *list = a->args[0], *probe = a->args[1];
    // Room is made before the element is created or its use count raised, so a failure here has
    // nothing to undo. The slots pointer is read again at the store below, after the reserve may
    // have replaced it.
    if (tevl_list_reserve(list, list->length + 1, ctx) != XU_OK)
        return XU_OK; /* no room: the list stays as it was */
    TevlValue *element = probe;
    /* A variable's value, a constant or a literal of the program is copied:
     * the list must not hold cells that others own. */
    if (probe->storage != TEVL_STORE_TEMP || probe->staticFlag) {
        element = tevl_value_new(ctx, TEVL_STORE_VAR);
        // The length has not changed yet, so the list keeps its old contents; the nil result sets
        // this failure apart from false.
        if (element == NULL) {
            a->result->type = TEVL_NIL;
            return XU_OK;
        }
        tevl_value_copy(ctx, element, probe, TEVL_COPY_MOVE);
    } else {
        // A temporary is shared rather than copied, and the raised count stands for the list's
        // hold on it.
        ++probe->useCount;
    }
    // With two elements the new one goes to slot 2 and the length becomes 3.
    list->payload.slots[list->length++] = element;
    list->type = TEVL_LIST;
    setInt(a->result, 1);
    return XU_OK;
}

XUStatus tevl_builtin_transpose(TevlContext *ctx, TevlBuiltinArgs *a)
{
    tevl_post(ctx, XU_SEV_WARNING, TEVL_W_NOT_DONE, "transpose");
    setInt(a->result, 1);
    return XU_OK;
}

// Returns the first element that fits, as the list's own cell and not a copy. Type 0 accepts any
// type and a NULL name any name, but at least one of them must be given. The name is bounded by
// length and need not end in a NUL.
TevlValue *tevl_list_find_member(TevlContext *ctx, TevlValue *list, uint32_t type,
                                 const char *name, size_t length)
{
    (void)ctx;
    if (list == NULL || list->type != TEVL_LIST || list->length == 0)
        return NULL;
    if (type == 0 && name == NULL)
        return NULL;
    for (int64_t i = 0; i < list->length; ++i) {
        TevlValue *e = list->payload.slots[i];
        // The type is tested before the name, so an unnamed element of another type is skipped,
        // while one of the wanted type ends a search by name at line's check below.
        if (e == NULL || (type != 0 && e->type != type))
            continue;
        if (name == NULL)
            return e;
        if (e->name == NULL)
            return NULL;
        if (strlen(e->name) == length && tevl_name_equal(e->name, name, length))
            return e;
    }
    return NULL;
}

int tevl_name_contains(const char *text, const char *pattern, size_t length)
{
    const size_t n = strlen(text);
    if (n < length)
        return 0;
    // Tries each start that leaves length bytes: for a text of 5 and a pattern of 2 these are 0 to
    // 3. Text must end in a NUL, pattern is bounded by length.
    for (size_t i = 0; i + length <= n; ++i)
        if (tevl_name_equal(text + i, pattern, length))
            return 1;
    return 0;
}

// A double loses its fraction toward zero, 2.9 giving 2 and -2.9 giving -2. NULL and all other
// types, INT32 and numeric strings included, give 1.
int64_t tevl_value_int_or_one(const TevlValue *v)
{
    if (v != NULL && v->type == TEVL_INT64)
        return v->payload.i64;
    if (v != NULL && v->type == TEVL_DOUBLE)
        return static_cast<int64_t>(v->payload.d);
    return 1;
}
