/*
 * codestore.cc - code stores: TEVL functions kept in a server table, one
 * row per function, fetched by name with the action "fetch" when a
 * program calls a name nothing else defines, and uploaded from source.
 *
 * Stored code runs in this process, so the host decides what is read:
 * the option "tevl.codeStores" names the trusted stores ("library.name"
 * or "name", separated by blanks or commas; no option, no store), plain
 * code is taken only when "tevl.codePlain" is 1, and sealed code only
 * under a key the host set in "tevl.codeKey", since the built-in words are
 * public and prove nothing. The seal is authenticated: a changed row does
 * not open. A called name reaches the server's filter only when it is an
 * identifier.
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "builtins/builtins.h"
#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"

namespace {

// Statuses of the code stores; each serves as a message number, as a value of lastStatus, or as
// both.
constexpr XUStatus kNoCodeStore = (XUStatus)0x8afff164;
constexpr XUStatus kMemberType = (XUStatus)0x8afff17c;
constexpr XUStatus kNoName = (XUStatus)0x8afff17d;
constexpr XUStatus kNotDescribed = (XUStatus)0x8afff17b;
constexpr XUStatus kFetchFailed = (XUStatus)0x8afff17e;
constexpr XUStatus kNoUploadArgs = (XUStatus)0x8afff163;
constexpr XUStatus kUploadFailed = (XUStatus)0x8afff19c;

// Room for a library name, a table name or a filter, end mark included. Descriptions cut their
// texts to 1023 bytes to fit it.
constexpr size_t kTextRoom = 1024;

const XUChar kTrustedOption[] = u"tevl.codeStores";
const XUChar kPlainOption[] = u"tevl.codePlain";

// Lengths are compared first, as tevl_name_equal looks at n characters only. A NULL name matches
// nothing.
bool nameIs(const char *name, const char *word)
{
    const size_t n = strlen(word);
    return name != NULL && strlen(name) == n && tevl_name_equal(name, word, n);
}

/* A STRING member of a dictionary by name, letter size aside. */
const TevlValue *textMember(const TevlValue *list, const char *word)
{
    // The first match wins, and its text is never NULL, so callers use it without another check.
    for (int64_t i = 0; i < list->length; ++i) {
        const TevlValue *m = list->payload.slots[i];
        if (m != NULL && m->type == TEVL_STRING && m->payload.text != NULL && nameIs(m->name, word))
            return m;
    }
    return NULL;
}

// Accepts 1 to 255 letters, digits and underscores with no digit in front: "f_1" passes, "1f" and
// "a'b" do not. The fetch places the name between quotes in its filter and relies on no quote
// getting this far.
bool isIdentifier(const char *name, size_t n)
{
    if (n == 0 || n > 255)
        return false;
    for (size_t i = 0; i < n; ++i) {
        // The character tests are defined only for values of unsigned char, so a negative char
        // must be converted first.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!(isalpha(c) || c == '_' || (i > 0 && isdigit(c))))
            return false;
    }
    return true;
}

/* The qualified name of a store: "library.name", or the name alone. */
bool qualifiedName(const char *library, const char *table, char *out, size_t room)
{
    const int n = library != NULL ? snprintf(out, room, "%s.%s", library, table)
                                  : snprintf(out, room, "%s", table);
    // snprintf returns the length the whole name needs. With a room of 8, "lib.tab" (7) fits and
    // "lib.tabl" (8) is refused; a name cut short could equal that of another store.
    return n >= 0 && static_cast<size_t>(n) < room;
}

/* An option's text in ASCII; false when it is not set or not that. */
bool optionText(const XUChar *name, size_t units, char *out, size_t room)
{
    XUChar wide[1024];
    // Goes in as the size of the buffer and comes back as the number of bytes the option filled.
    size_t bytes = sizeof wide;
    if (xuOptionGet(xuKernel, name, units, XU_OPT_TEXT, wide, &bytes) != XU_OK)
        return false;
    size_t n = 0;
    for (size_t i = 0; i < bytes / sizeof(XUChar); ++i) {
        // One place is always left for the end mark. A text that does not fit is refused as a
        // whole, never cut.
        if (wide[i] > 0x7f || n + 1 >= room)
            return false;
        out[n++] = static_cast<char>(wide[i]);
    }
    out[n] = 0;
    return true;
}

// Tells whether the option names this store. Whole entries are compared in any letter case: with
// "lib.a, lib.b" the store "LIB.A" is found, while "lib" or "a" is not. An option that is unset,
// not ASCII or too long for the buffer names no store.
bool trusted(const char *qualified)
{
    char list[1024];
    if (!optionText(kTrustedOption, sizeof kTrustedOption / sizeof(XUChar) - 1, list, sizeof list))
        return false;
    const size_t n = strlen(qualified);
    for (char *p = list; *p != 0;) {
        while (*p == ' ' || *p == ',' || *p == '\t')
            ++p;
        // After trailing separators the entry is empty and p stands at the end of the text, so the
        // loop stops; the test n > 0 keeps an empty name from matching there.
        char *end = p;
        while (*end != 0 && *end != ' ' && *end != ',' && *end != '\t')
            ++end;
        if (static_cast<size_t>(end - p) == n && n > 0 && tevl_name_equal(p, qualified, n))
            return true;
        p = end;
    }
    return false;
}

// Any number but 0 allows plain code; an option that is not set or cannot be read as a number does
// not.
bool plainAllowed()
{
    int64_t n = 0;
    size_t bytes = sizeof n;
    return xuOptionGet(xuKernel, kPlainOption, sizeof kPlainOption / sizeof(XUChar) - 1,
                       XU_OPT_INT, &n, &bytes) == XU_OK &&
           n != 0;
}

// Only records the status. Callers that want a message must post it themselves.
XUStatus fail(TevlContext *ctx, XUStatus st)
{
    ctx->lastStatus = st;
    return st;
}

/* The server's own words on a refusal that ended with st ("The table ...
 * already exists."), which the disposition left in "_status". */
void postServerReason(TevlContext *ctx, XUStatus st)
{
    // The code must equal st, or the text could belong to an earlier action and explain the wrong
    // failure.
    TevlValue *code = tevl_list_member(ctx, ctx->statusValue, "statusCode");
    TevlValue *text = tevl_list_member(ctx, ctx->statusValue, "status");
    if (code != NULL && code->type == TEVL_INT64 && XUStatus(code->payload.i64) == st && text != NULL &&
        text->type == TEVL_STRING && text->payload.text != NULL && text->payload.text[0] != 0)
        xuJnlPrint(ctx->errorJournal, XU_SEV_WARNING, u"%hs", 0, text->payload.text);
}

} // namespace

/* One record per store asked, kept for the context's life. */
struct TevlCodestoreRequest {
    // Records are linked in the order the stores were first asked, and lookups over all stores
    // follow that order.
    TevlCodestoreRequest *next;
    // The key of the record, compared in any letter case, so "Lib.T" and "lib.t" share one record.
    char *qualified;
    char *library; /* NULL: none */
    char *table;
    // The filter of the latest fetch. The longest identifier takes 255 characters and the text
    // around it 17, so it is never cut.
    char where[kTextRoom];
    TevlFunction *loaded; /* fetched from this store, in order */
    struct TevlCodestoreMiss *misses;  /* names the store answered without a row */
    // One flag for every kind of refusal: once any of them has been printed for this store, later
    // ones only set the status.
    uint8_t refusalReported;
};

/* A name asked for once is not asked again when the store had no usable
 * function of that name: a program calling an external function in a loop
 * would otherwise ask the server on every call. */
struct TevlCodestoreMiss {
    TevlCodestoreMiss *next;
    char *name;
};

/* ----------------------------------------------------------- describing */

TevlValue *tevl_codestore_describe(TevlContext *ctx, TevlValue *desc)
{
    // Turns one description from the program into a fresh dictionary holding only "tevlib", if
    // given, and "name". The caller owns the value; NULL means that lastStatus tells why.
    if (desc == NULL || desc->type != TEVL_LIST) {
        tevl_post(ctx, XU_SEV_WARNING, kNoCodeStore);
        fail(ctx, kNoCodeStore);
        return NULL;
    }
    const TevlValue *name = NULL, *library = NULL;
    bool load = false;
    for (int64_t i = 0; i < desc->length; ++i) {
        const TevlValue *m = desc->payload.slots[i];
        if (m == NULL)
            continue;
        // An unnamed member spoils the whole description, whereas a member of a wrong type below
        // only draws a warning.
        if (m->name == NULL) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_MEMBER_UNNAMED);
            fail(ctx, TEVL_E_MEMBER_UNNAMED);
            return NULL;
        }
        // Of two members with the same name the later one counts. A text under any other name is
        // passed over without a message.
        if (m->type == TEVL_STRING) {
            if (nameIs(m->name, "NAME"))
                name = m;
            else if (nameIs(m->name, "TEVLIB"))
                library = m;
        } else if (m->type == TEVL_LIST && nameIs(m->name, "LOAD")) {
            // The contents of the list are not read; that it is there is all that counts.
            load = true;
        } else {
            tevl_post(ctx, XU_SEV_WARNING, kMemberType,
                      m->type < 117 && tevl_type_names[m->type] != NULL ? tevl_type_names[m->type] : "");
        }
    }
    // Posts the reason, then the message that the store was not described, and records the reason
    // as the status.
    auto refuse = [&](XUStatus st) -> TevlValue * {
        tevl_post_status(ctx, XU_SEV_WARNING, st);
        tevl_post(ctx, XU_SEV_WARNING, kNotDescribed);
        fail(ctx, st);
        return NULL;
    };
    if (name == NULL || name->payload.text[0] == 0)
        return refuse(kNoName);
    // With a library the two entries are "tevlib" and "name". Without one only the first entry of
    // the arrays below is used, and it then stands for the name.
    const int64_t count = library != NULL ? 2 : 1;
    TevlValue *v = tevl_value_new(ctx, TEVL_STORE_VAR);
    if (v == NULL || tevl_value_make_list(v, count, ctx, TEVL_LIST_DICT) != XU_OK) {
        tevl_value_release(ctx, v, 0);
        return refuse(XU_NOMEM);
    }
    const TevlValue *sources[2] = {library != NULL ? library : name, name};
    const char *names[2] = {library != NULL ? "tevlib" : "name", "name"};
    for (int64_t i = 0; i < count; ++i) {
        TevlValue *m = v->payload.slots[i];
        const char *text = sources[i]->payload.text;
        // Longer texts are cut here to 1023 bytes, so library, dot, table and end mark come to
        // 2048 at most and fit the buffer in requestFor.
        const size_t n = strnlen(text, kTextRoom - 1);
        m->name = tevl_text_dup(ctx, names[i], strlen(names[i]));
        if (m->name == NULL || tevl_set_text(ctx, m, text, n) != XU_OK) {
            tevl_value_release(ctx, v, 0);
            return refuse(XU_NOMEM);
        }
    }
    v->subKind = load ? TEVL_LIST_CODESTORE : TEVL_LIST_DICT;
    return v;
}

namespace {

/* The arguments of codestore and default_codestore into r: a code store
 * value, or INT64 0 with the status in the context. */
XUStatus buildStore(TevlContext *ctx, TevlBuiltinArgs *a, TevlValue *r)
{
    // Set first so that the cell holds a valid value during the whole build; the descriptions
    // gather in a separate array and move into r only when all have succeeded.
    tevl_set_int(r, 0);
    int64_t count = 0, capacity = 25;
    auto **elements = static_cast<TevlValue **>(tevl_alloc(ctx->valuePool, capacity * sizeof(TevlValue *)));
    XUStatus st = elements != NULL ? XU_OK : XU_NOMEM;
    // Takes over d, which is either kept in the array or released. A NULL d is a description that
    // failed, whose status is passed on.
    auto add = [&](TevlValue *d) -> XUStatus {
        if (d == NULL)
            return ctx->lastStatus;
        // The room doubles from 25 to 50 to 100. If it cannot grow, the old array stays in place
        // and its descriptions are released below.
        if (count == capacity) {
            void *grown = xuMemRealloc(elements, 2 * capacity * sizeof(TevlValue *), XU_MEM_ZERO);
            if (grown == NULL) {
                tevl_value_release(ctx, d, 0);
                return XU_NOMEM;
            }
            elements = static_cast<TevlValue **>(grown);
            capacity *= 2;
        }
        elements[count++] = d;
        return XU_OK;
    };
    for (int64_t i = 0; i < a->count && st == XU_OK; ++i) {
        TevlValue *arg = a->args[i];
        if (arg == NULL || arg->type != TEVL_LIST || arg->length == 0) {
            st = TEVL_E_NOT_LIST;
            break;
        }
        // An argument may be one description or a list of them. {name="t"} holds a text and is
        // taken as one; {{name="a"}, {name="b"}} holds only lists and gives two.
        bool allLists = true;
        for (int64_t k = 0; k < arg->length; ++k)
            allLists = allLists && arg->payload.slots[k] != NULL && arg->payload.slots[k]->type == TEVL_LIST;
        if (allLists)
            for (int64_t k = 0; k < arg->length && st == XU_OK; ++k)
                st = add(tevl_codestore_describe(ctx, arg->payload.slots[k]));
        else
            st = add(tevl_codestore_describe(ctx, arg));
    }
    if (st == XU_OK && count == 0)
        st = TEVL_E_NOT_LIST;
    if (st == XU_OK && tevl_value_make_list_empty(r, count, ctx, TEVL_LIST_ARRAY) != XU_OK)
        st = XU_NOMEM;
    // Each element either moves into r or is released. After the first failure all that remain,
    // the failing one included, are released here, and those already moved go with r.
    for (int64_t i = 0; i < count; ++i) {
        if (st == XU_OK && tevl_list_append_cell(ctx, r, elements[i]) != XU_OK)
            st = XU_NOMEM;
        if (st != XU_OK)
            tevl_value_release(ctx, elements[i], 0);
    }
    tevl_free(elements);
    if (st != XU_OK) {
        // r is the caller's cell, so only its contents are given up and it is filled again at
        // once.
        tevl_value_release(ctx, r, 1);
        tevl_set_int(r, 0);
        /* a description that failed has said why */
        if (st == TEVL_E_NOT_LIST || st == XU_NOMEM)
            tevl_post_status(ctx, XU_SEV_WARNING, st);
        return fail(ctx, st);
    }
    r->subKind = TEVL_LIST_CODESTORE;
    return XU_OK;
}

} // namespace

// The status is not returned: the program sees 0 as the result and the reason is in lastStatus.
XUStatus tevl_builtin_codestore(TevlContext *ctx, TevlBuiltinArgs *a)
{
    buildStore(ctx, a, a->result);
    return XU_OK;
}

// Without arguments the result is a copy of the default store, or 0 if there is none. With
// arguments a new default is set and the result is the one it replaces.
XUStatus tevl_builtin_default_codestore(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    if (a->count == 0) {
        tevl_set_int(r, 0);
        if (ctx->defaultCodestore != NULL)
            tevl_value_copy(ctx, r, ctx->defaultCodestore, 0);
        return XU_OK;
    }
    /* A failed description keeps the default there was. */
    if (buildStore(ctx, a, r) != XU_OK)
        return XU_OK;
    // The default outlives this call, so it needs a cell of its own; the result cell is only where
    // it was built.
    TevlValue *fresh = tevl_value_new(ctx, TEVL_STORE_VAR);
    if (fresh == NULL) {
        tevl_value_release(ctx, r, 1);
        tevl_set_int(r, 0);
        return XU_OK;
    }
    tevl_value_copy(ctx, fresh, r, 0);
    // This count is the context's hold on the value. It is given back when another default
    // replaces it or the context releases its stores.
    ++fresh->useCount;
    tevl_value_release(ctx, r, 1);
    tevl_set_int(r, 0);
    TevlValue *old = ctx->defaultCodestore;
    ctx->defaultCodestore = fresh;
    if (old != NULL) {
        // The old default is copied into the result before it is dropped, as the drop may end its
        // life.
        tevl_value_copy(ctx, r, old, 0);
        tevl_value_drop(ctx, old);
    }
    return XU_OK;
}

// Compiles each argument as source and stops at the first that is no text or does not compile.
// Nothing here takes back the definitions of earlier arguments.
XUStatus tevl_builtin_compile_source(TevlContext *ctx, TevlBuiltinArgs *a)
{
    tevl_set_bool(a->result, 0);
    if (a->count == 0)
        return XU_OK;
    for (int64_t i = 0; i < a->count; ++i) {
        const char *text = tevl_arg_text(a, i);
        if (text == NULL) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
            return XU_OK;
        }
        const XUStatus st = tevl_compile_definitions(ctx, text);
        if (st != XU_OK) {
            tevl_post_status(ctx, XU_SEV_WARNING, st);
            return XU_OK;
        }
    }
    tevl_set_bool(a->result, 1);
    return XU_OK;
}

/* ------------------------------------------------------------- fetching */

namespace {

// Finds the record of a store or makes one. Records stay until tevl_codestore_release, so the
// pointer remains good while other stores are added. NULL means a name too long or no memory.
TevlCodestoreRequest *requestFor(TevlContext *ctx, const char *library, const char *table)
{
    char qualified[2 * kTextRoom + 2];
    if (!qualifiedName(library, table, qualified, sizeof qualified))
        return NULL;
    const size_t n = strlen(qualified);
    // Points at a link rather than a record: when the search finds nothing it stands at the last,
    // empty link, where the new record is hung to keep the order.
    TevlCodestoreRequest **at = &ctx->codestoreRequests;
    for (; *at != NULL; at = &(*at)->next)
        if (strlen((*at)->qualified) == n && tevl_name_equal((*at)->qualified, qualified, n))
            return *at;
    auto *r = static_cast<TevlCodestoreRequest *>(tevl_alloc(ctx->generalPool, sizeof(TevlCodestoreRequest)));
    if (r == NULL)
        return NULL;
    r->qualified = tevl_pool_strdup(ctx->generalPool, qualified);
    r->table = tevl_pool_strdup(ctx->generalPool, table);
    r->library = library != NULL ? tevl_pool_strdup(ctx->generalPool, library) : NULL;
    if (r->qualified == NULL || r->table == NULL || (library != NULL && r->library == NULL)) {
        tevl_free(r->qualified);
        tevl_free(r->table);
        tevl_free(r->library);
        tevl_free(r);
        return NULL;
    }
    *at = r;
    return r;
}

// Misses belong to one store; a name missed here is still asked for in the others.
bool missed(const TevlCodestoreRequest *r, const char *name, size_t n)
{
    for (const TevlCodestoreMiss *m = r->misses; m != NULL; m = m->next)
        if (strlen(m->name) == n && tevl_name_equal(m->name, name, n))
            return true;
    return false;
}

// Keeps a copy of the name, which belongs to the record and is freed with it.
void addMiss(TevlContext *ctx, TevlCodestoreRequest *r, const char *name, size_t n)
{
    auto *m = static_cast<TevlCodestoreMiss *>(tevl_alloc(ctx->generalPool, sizeof(TevlCodestoreMiss)));
    if (m == NULL || (m->name = tevl_pool_strndup(ctx->generalPool, name, n)) == NULL) {
        tevl_free(m);
        return; /* it is only asked again */
    }
    m->next = r->misses;
    r->misses = m;
}

// The list is in the order of fetching, so of two functions with the same name the one fetched
// first is found. Nothing is asked of the server.
TevlFunction *loadedFind(TevlCodestoreRequest *r, const char *name, size_t n)
{
    for (TevlFunction *f = r->loaded; f != NULL; f = f->next)
        if (f->nameLength == n && tevl_name_equal(f->name, name, n))
            return f;
    return NULL;
}

// The text must contain exactly one %hs, which takes the store's name. Only the message is limited
// to once per store; the status is set each time.
void refuse(TevlContext *ctx, TevlCodestoreRequest *r, const XUChar *text)
{
    if (!r->refusalReported)
        xuJnlPrint(ctx->errorJournal, XU_SEV_ERROR, text, 0, r->qualified);
    r->refusalReported = 1;
    fail(ctx, kFetchFailed);
}

// Makes a named text value. When the name cannot be copied the value is released, so after NULL
// the caller has nothing to clean up.
TevlValue *stringMember(TevlContext *ctx, const char *name, const char *text)
{
    TevlValue *v = tevl_string_value(ctx, text, strlen(text));
    if (v != NULL && (v->name = tevl_text_dup(ctx, name, strlen(name))) == NULL) {
        tevl_value_release(ctx, v, 0);
        return NULL;
    }
    return v;
}

/* The two parameters of the fetch: "table" {tevlib, name, where} and
 * "qeltypes" FALSE; NULL when memory failed. */
bool fetchParams(TevlContext *ctx, TevlCodestoreRequest *r, TevlValue **params)
{
    TevlValue *table = tevl_value_new(ctx, TEVL_STORE_TEMP);
    TevlValue *types = tevl_value_new(ctx, TEVL_STORE_TEMP);
    // Stored before anything can fail, so that the caller can drop whatever was made, whatever
    // this function returns.
    params[0] = table;
    params[1] = types;
    if (table == NULL || types == NULL)
        return false;
    // fetch gives these counts back with tevl_value_drop after the action is gone.
    ++table->useCount; /* the request holds them */
    ++types->useCount;
    table->name = tevl_text_dup(ctx, "table", 5);
    types->name = tevl_text_dup(ctx, "qeltypes", 8);
    tevl_set_bool(types, 0);
    if (table->name == NULL || types->name == NULL ||
        tevl_value_make_list_empty(table, 3, ctx, TEVL_LIST_DICT) != XU_OK)
        return false;
    // A missing library and a text that found no memory both show as NULL here; the loop tells
    // them apart by looking at r->library.
    TevlValue *members[3] = {r->library != NULL ? stringMember(ctx, "tevlib", r->library) : NULL,
                             stringMember(ctx, "name", r->table), stringMember(ctx, "where", r->where)};
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        if (i == 0 && r->library == NULL)
            continue;
        // After the first failure the remaining members are released instead of added. Those
        // already added belong to the table and go with it.
        if (members[i] == NULL || !ok || tevl_list_append_cell(ctx, table, members[i]) != XU_OK) {
            tevl_value_release(ctx, members[i], 0);
            ok = false;
        }
    }
    return ok;
}

/* The table of the fetch's results: the first TABLE member (a table image
 * that arrived as bytes counts too). */
TevlResultTable *resultTable(TevlContext *ctx, TevlValue *result)
{
    auto *f = static_cast<XUCtbFacility *>(ctx->tableFacility);
    if (f == NULL || result == NULL || result->type != TEVL_LIST)
        return NULL;
    for (int64_t i = 0; i < result->length; ++i) {
        const TevlValue *m = result->payload.slots[i];
        if (m == NULL || (m->type != TEVL_TABLE && m->type != TEVL_BLOB) || m->payload.bytes == NULL)
            continue;
        // An image that does not open is no failure yet; the search goes on with the next member.
        if (TevlResultTable *t = f->ctb_table_open_sized(f, m->payload.bytes, m->length))
            return t;
    }
    return NULL;
}

TevlResultColumn *columnNamed(TevlResultTable *t, const char *name)
{
    for (TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next)
        if (c->nameLength == strlen(name) && tevl_name_equal(c->name, name, c->nameLength))
            return c;
    return NULL;
}

/* The code of the table's last row with a positive creation time, as a
 * NUL-terminated text of the general pool; NULL with the status set. */
char *chosenCode(TevlContext *ctx, TevlCodestoreRequest *r, TevlResultTable *t)
{
    // The types are checked before any row is read, because the cells are copied raw: 8 bytes for
    // the time and a TevlVarCell for the code.
    TevlResultColumn *code = columnNamed(t, "codestore_code");
    TevlResultColumn *created = columnNamed(t, "created");
    if (code == NULL || created == NULL || created->type != TEVL_CT_INT64 ||
        (code->type != TEVL_CT_VARCHAR && code->type != TEVL_CT_VARBINARY)) {
        fail(ctx, kFetchFailed);
        return NULL;
    }
    // The row order decides, not the greatest time: rows created at 5, 9 and 7 give the code of
    // the row with 7. Rows with a time of 0 or less, or without code, do not count.
    TevlVarCell chosen = {NULL, 0};
    for (TevlResultRow *row = t->firstRow; row != NULL; row = row->next) {
        int64_t time = 0;
        TevlVarCell cell;
        // Copied instead of read through a cast pointer, as a byte offset into the row does not
        // promise the alignment these types need.
        memcpy(&time, row->data + created->rowOffset, sizeof time);
        memcpy(&cell, row->data + code->rowOffset, sizeof cell);
        if (time > 0 && cell.data != NULL && cell.length > 0)
            chosen = cell;
    }
    if (chosen.data == NULL) {
        fail(ctx, kFetchFailed);
        return NULL;
    }
    // The column type tells how the code was stored: VARCHAR is plain, VARBINARY is sealed.
    // tevl_codestore_table_build writes the same distinction.
    if (code->type == TEVL_CT_VARCHAR) {
        if (!plainAllowed()) {
            refuse(ctx, r, u"The code store %hs holds plain code, which this host does not run "
                           u"(the option tevl.codePlain allows it).");
            return NULL;
        }
        // The chosen cell points into the table, which the caller drops right after this call, so
        // the code has to be copied.
        char *text = tevl_pool_strndup(ctx->generalPool, chosen.data, chosen.length);
        if (text == NULL)
            fail(ctx, XU_NOMEM);
        return text;
    }
    /* The built-in key is public: a seal under it proves nothing. */
    if (!tevl_code_key_own(ctx)) {
        refuse(ctx, r, u"Sealed code of the code store %hs is not run under the default key: "
                       u"set the option tevl.codeKey to the deployment's own key.");
        return NULL;
    }
    TevlBytes in = {const_cast<char *>(chosen.data), chosen.length}, out = {NULL, 0};
    // An opened code of length 0 counts as a failure too. The output is freed on this path as on
    // the good one.
    if (tevl_decrypt(ctx, &in, &out) != XU_OK || out.data == NULL || out.length == 0) {
        tevl_free(out.data);
        xuJnlPrint(ctx->errorJournal, XU_SEV_ERROR,
                   u"The code of the code store %hs does not open under this key or was changed.", 0,
                   r->qualified);
        fail(ctx, kFetchFailed);
        return NULL;
    }
    // The opened bytes need not end with a NUL, and anything after a NUL is not code; the copy
    // stops at whichever end comes first.
    char *text = tevl_pool_strndup(ctx->generalPool, static_cast<char *>(out.data),
                                   strnlen(static_cast<char *>(out.data), out.length));
    tevl_free(out.data);
    if (text == NULL)
        fail(ctx, XU_NOMEM);
    return text;
}

/* Fetch name from the store of r, compile what comes and keep it in r. */
TevlFunction *fetch(TevlContext *ctx, TevlCodestoreRequest *r, const char *name, size_t n)
{
    // For the name foo this gives codestore_name='foo'. The caller has already checked that the
    // name is an identifier.
    snprintf(r->where, sizeof r->where, "codestore_name='%.*s'", static_cast<int>(n), name);
    TevlSession *s = tevl_session_get(ctx, NULL);
    if (s == NULL || s->connection == NULL) {
        fail(ctx, TEVL_E_NO_DEFAULT_SESSION);
        return NULL;
    }
    if (s->connection->ops->conn_state(s->connection) == 0) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ACTION_SESSION, "fetch");
        fail(ctx, TEVL_E_NO_DEFAULT_SESSION);
        return NULL;
    }
    TevlValue *params[2] = {NULL, NULL};
    TevlAction *a = NULL;
    TevlResultTable *t = NULL;
    char *code = NULL;
    // Stays in force unless the whole chain below succeeds, from building the parameters to
    // opening the result table.
    XUStatus st = kFetchFailed;
    if (fetchParams(ctx, r, params) && (a = tevl_action_create(ctx, s, NULL, NULL, NULL, NULL)) != NULL) {
        a->flags |= TEVL_ACTION_QUIET;
        a->request.name = "fetch";
        a->request.count = 2;
        // params is a local array, so the action must be freed before this function returns.
        a->request.params = params;
        a->request.extension = ctx->calBinding;
        a->request.stateWord = &a->stateWord;
        a->request.typeWord = 3157;
        if (tevl_action_send(ctx, a) == XU_OK) {
            // A sent action may still have failed on the server. Only a status with a severity of
            // 0 is accepted, and one without a severity counts as a failure.
            TevlValue *status = tevl_list_find_member(ctx, a->response, TEVL_LIST, "status", 6);
            TevlValue *severity = status != NULL ? tevl_list_find_member(ctx, status, TEVL_INT64, "severity", 8)
                                                 : NULL;
            if (severity != NULL && severity->payload.i64 == 0 && (t = resultTable(ctx, a->result)) != NULL)
                st = XU_OK;
        }
    }
    // The context must not go on pointing at an action that is about to be freed.
    if (ctx->pendingAction == a)
        ctx->pendingAction = NULL;
    tevl_action_free(ctx, a);
    for (TevlValue *p : params)
        tevl_value_drop(ctx, p);
    // A failed request is not noted as a miss, so the next call asks the server again. An empty
    // table or code that cannot be used is noted below.
    if (st != XU_OK) {
        fail(ctx, st);
        return NULL;
    }
    if (t->rowCount == 0) {
        addMiss(ctx, r, name, n);
        tevl_table_drop(ctx, t);
        fail(ctx, kFetchFailed);
        return NULL;
    }
    code = chosenCode(ctx, r, t);
    tevl_table_drop(ctx, t);
    if (code == NULL) {
        addMiss(ctx, r, name, n);
        return NULL;
    }
    /* What the code defines goes to this store's functions, never to the
     * program's own. */
    TevlFunction *const own = ctx->userFunctions;
    // The compiler adds to ctx->userFunctions, so an empty list there collects just what this code
    // defines. The program's list is put back before the status is looked at, so a failed
    // compilation restores it as well.
    ctx->userFunctions = NULL;
    st = tevl_compile_definitions(ctx, code);
    TevlFunction *defined = ctx->userFunctions;
    ctx->userFunctions = own;
    tevl_free(code);
    if (st != XU_OK)
        fail(ctx, st);
    // Added at the end, so functions fetched earlier keep their precedence in loadedFind. What was
    // defined before a compile error is kept as well.
    TevlFunction **tail = &r->loaded;
    while (*tail != NULL)
        tail = &(*tail)->next;
    *tail = defined;
    TevlFunction *found = NULL;
    // The code may define helpers beside the function asked for. All of them are marked, and a
    // later call finds them in r->loaded without another fetch.
    for (TevlFunction *f = defined; f != NULL; f = f->next) {
        f->flags |= TEVL_FN_PROTECTED; /* stored code is never shown */
        if (found == NULL && f->nameLength == n && tevl_name_equal(f->name, name, n))
            found = f;
    }
    // The code came but does not define this name, so asking again would bring the same.
    if (found == NULL)
        addMiss(ctx, r, name, n);
    return found;
}

} // namespace

// Looks through the stores in their order and returns the first function found. Each store is
// tried from the cheapest step to the dearest: functions already loaded, noted misses, the trust
// option, and only then the server. A store that cannot be used does not stop the search.
TevlFunction *tevl_codestore_load(TevlContext *ctx, TevlValue *store, const char *name)
{
    if (store == NULL || store->type != TEVL_LIST || store->subKind != TEVL_LIST_CODESTORE ||
        store->length < 1 || name == NULL)
        return NULL;
    const size_t n = strlen(name);
    for (int64_t i = 0; i < store->length; ++i) {
        TevlValue *e = store->payload.slots[i];
        if (e == NULL || e->type != TEVL_LIST) {
            fail(ctx, kNoCodeStore);
            continue;
        }
        const TevlValue *table = textMember(e, "name"), *library = textMember(e, "tevlib");
        if (table == NULL)
            continue;
        TevlCodestoreRequest *r = requestFor(ctx, library != NULL ? library->payload.text : NULL,
                                             table->payload.text);
        if (r == NULL) {
            fail(ctx, XU_NOMEM);
            continue;
        }
        // Comes before the trust check, so a function once loaded stays available without reading
        // the option again.
        if (TevlFunction *f = loadedFind(r, name, n))
            return f;
        /* Only an identifier reaches the server's filter. */
        if (!isIdentifier(name, n) || missed(r, name, n))
            continue;
        // The option is read anew for each name not yet loaded, and a refusal is not noted as a
        // miss, so a store named in the option later can then be used.
        if (!trusted(r->qualified)) {
            refuse(ctx, r, u"The code store %hs is not trusted here (the option tevl.codeStores "
                           u"names the trusted code stores).");
            continue;
        }
        if (TevlFunction *f = fetch(ctx, r, name, n))
            return f;
    }
    return NULL;
}

// Searches every store asked so far, in the order of their first use, and never contacts the
// server.
TevlFunction *tevl_codestore_loaded_find(TevlContext *ctx, const char *name)
{
    const size_t n = strlen(name);
    for (TevlCodestoreRequest *r = ctx->codestoreRequests; r != NULL; r = r->next)
        if (TevlFunction *f = loadedFind(r, name, n))
            return f;
    return NULL;
}

void tevl_codestore_release(TevlContext *ctx)
{
    /* The functions live in the function stream's pool and go with it. */
    while (TevlCodestoreRequest *r = ctx->codestoreRequests) {
        // The head moves on before the record is freed, so the list never starts with a freed
        // record.
        ctx->codestoreRequests = r->next;
        while (TevlCodestoreMiss *m = r->misses) {
            r->misses = m->next;
            tevl_free(m->name);
            tevl_free(m);
        }
        tevl_free(r->qualified);
        tevl_free(r->table);
        tevl_free(r->library);
        tevl_free(r);
    }
    if (ctx->defaultCodestore != NULL)
        tevl_value_drop(ctx, ctx->defaultCodestore);
    ctx->defaultCodestore = NULL;
}

// Calls visit once for each store asked, also for one that has loaded nothing; functions is then
// NULL.
void tevl_codestore_each(TevlContext *ctx,
                         void (*visit)(TevlContext *ctx, const char *store,
                                       const TevlFunction *functions, void *data),
                         void *data)
{
    for (TevlCodestoreRequest *r = ctx->codestoreRequests; r != NULL; r = r->next)
        visit(ctx, r->qualified, r->loaded, data);
}

/* ------------------------------------------------------------ uploading */

namespace {

// The name is what the filter and the lookup of columns use, the label only what is shown.
struct ColumnRow {
    const char *name, *label;
};
// The order is tied to the types and the cols index in tevl_codestore_table_build, so a change
// here needs the same change there. The fetch relies on the names codestore_name, codestore_code
// and created.
const ColumnRow kColumns[6] = {
    {"codestore_name", "Function Name"}, {"codestore_tag", "Function Tag"},
    {"argc", "Argument Count"},          {"opcodec", "Opcode Count"},
    {"codestore_code", "Function Code"}, {"created", "Creation Date"},
};

} // namespace

// Builds the table to upload, one row per function of the record. The caller owns it and has to
// drop it; NULL means that nothing usable was built. Each item's created time is written back into
// the record.
TevlResultTable *tevl_codestore_table_build(TevlContext *ctx, TevlCodeStore *record, int encrypt)
{
    auto *f = static_cast<XUCtbFacility *>(ctx->tableFacility);
    if (f == NULL)
        return NULL;
    const char *name = record->tableName != NULL ? record->tableName : "codestore";
    TevlTableDesc d;
    // Fields not set below are thereby zero; the same holds for each column description.
    memset(&d, 0, sizeof d);
    d.name = name;
    d.nameLength = strlen(name);
    TevlResultTable *t = f->ctb_table_create(f, &d, 0);
    if (t == NULL)
        return NULL;
    const uint32_t types[6] = {TEVL_CT_VARCHAR, TEVL_CT_VARCHAR, TEVL_CT_INT64, TEVL_CT_INT64,
                               encrypt ? uint32_t(TEVL_CT_VARBINARY) : uint32_t(TEVL_CT_VARCHAR),
                               TEVL_CT_INT64};
    for (int i = 0; i < 6; ++i) {
        TevlColumnDesc c;
        memset(&c, 0, sizeof c);
        c.name = kColumns[i].name;
        c.nameLength = strlen(c.name);
        c.label = kColumns[i].label;
        c.labelLength = strlen(c.label);
        c.type = types[i];
        if (!t->ops->table_add_column(t, &c, 0)) {
            tevl_table_drop(ctx, t);
            return NULL;
        }
    }
    TevlResultColumn *cols[6];
    // The columns are linked in the order they were added, so cols[4] is the code and cols[5] the
    // time.
    TevlResultColumn *c = t->firstColumn;
    for (int i = 0; i < 6; ++i, c = c->next)
        cols[i] = c;
    // Read once, so all rows of one upload carry the same time. A clock reading of 2.5 is stored
    // as 2500000.
    const int64_t created = static_cast<int64_t>(xuClockRead(NULL) * 1000000.0);
    // These two cells are used again for each row and are needed only when sealing.
    TevlValue *text = encrypt ? tevl_value_new(ctx, TEVL_STORE_TEMP) : NULL;
    TevlValue *sealed = encrypt ? tevl_value_new(ctx, TEVL_STORE_TEMP) : NULL;
    bool ok = !encrypt || (text != NULL && sealed != NULL);
    for (uint64_t i = 0; ok && i < record->count; ++i) {
        TevlCodeStoreItem *item = record->items[i];
        item->created = created;
        const int64_t argc = item->paramCount, ops = item->opCount;
        cols[0]->ops->column_set_bytes(cols[0], item->name, strlen(item->name));
        cols[1]->ops->column_set_bytes(cols[1], "tevllib", 7);
        cols[2]->ops->column_set_value(cols[2], &argc, 1);
        cols[3]->ops->column_set_value(cols[3], &ops, 1);
        if (encrypt) {
            /* Code that cannot be sealed is not stored in the clear. */
            ok = tevl_set_text(ctx, text, item->text, item->length) == XU_OK &&
                 tevl_encrypt(ctx, text, sealed) == XU_OK && sealed->type == TEVL_BLOB;
            // When sealing fails, ok also keeps the row from being added and ends the loop, and
            // the whole table is dropped.
            if (ok)
                cols[4]->ops->column_set_bytes(cols[4], sealed->payload.bytes,
                                               static_cast<uint64_t>(sealed->length));
        } else {
            cols[4]->ops->column_set_bytes(cols[4], item->text, item->length);
        }
        cols[5]->ops->column_set_value(cols[5], &created, 1);
        if (ok && t->ops->table_add_row(t) == NULL) {
            tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
            fail(ctx, XU_NOMEM);
            ok = false;
        }
    }
    tevl_value_release(ctx, text, 0);
    tevl_value_release(ctx, sealed, 0);
    if (!ok) {
        tevl_table_drop(ctx, t);
        return NULL;
    }
    return t;
}

// Takes a store, an optional list of options and then the sources, compiles them and writes them
// as one server table. The result is 1 until everything has succeeded and only then 0.
XUStatus tevl_builtin_upload_codestore(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    tevl_set_int(r, 1);
    if (a->count == 0) {
        tevl_post(ctx, XU_SEV_WARNING, kNoUploadArgs);
        return XU_OK;
    }
    TevlValue *store = a->args[0];
    if (store == NULL || store->type != TEVL_LIST) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_NOT_LIST);
        return XU_OK;
    }
    // The index of the first source: 1 when they follow the store directly, 2 when a list of
    // options comes between.
    int64_t first = 1;
    // Code left plain can be fetched again only where the option tevl.codePlain allows it.
    int64_t encrypt = 0;
    if (a->count >= 2 && a->args[1] != NULL && a->args[1]->type == TEVL_LIST) {
        first = 2;
        /* "encrypt": a number, a truth value, or "yes" (1) or "debug" (2);
         * an option list without it leaves the code plain. */
        const TevlValue *options = a->args[1];
        for (int64_t i = 0; i < options->length; ++i) {
            const TevlValue *m = options->payload.slots[i];
            if (m == NULL)
                continue;
            if (m->name == NULL) {
                tevl_post(ctx, XU_SEV_WARNING, TEVL_E_MEMBER_UNNAMED);
                return XU_OK;
            }
            if (!nameIs(m->name, "encrypt"))
                continue;
            // Only zero or not zero matters in the end, so "debug" seals just as "yes" does. Any
            // other text counts as 0, and of several encrypt members the last one decides.
            encrypt = m->type == TEVL_INT64     ? m->payload.i64
                      : m->type == TEVL_BOOLEAN ? m->payload.b
                      : m->type == TEVL_STRING && m->payload.text != NULL
                          ? (nameIs(m->payload.text, "yes") ? 1 : nameIs(m->payload.text, "debug") ? 2 : 0)
                          : 0;
        }
    }
    /* One description: the table and its library. */
    const TevlValue *desc = store->length == 1 ? store->payload.slots[0] : NULL;
    // An upload fills one table, so a store with two descriptions is refused rather than cut to
    // the first.
    if (desc == NULL || desc->type != TEVL_LIST) {
        tevl_post(ctx, XU_SEV_WARNING, kNoCodeStore);
        tevl_post(ctx, XU_SEV_WARNING, kUploadFailed);
        fail(ctx, kNoCodeStore);
        return XU_OK;
    }
    for (int64_t i = 0; i < desc->length; ++i)
        if (desc->payload.slots[i] != NULL && desc->payload.slots[i]->name == NULL) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_MEMBER_UNNAMED);
            tevl_post(ctx, XU_SEV_WARNING, kUploadFailed);
            return XU_OK;
        }
    const TevlValue *table = textMember(desc, "name"), *library = textMember(desc, "tevlib");
    if (table == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, kNoName);
        tevl_post(ctx, XU_SEV_WARNING, kUploadFailed);
        return XU_OK;
    }
    /* Every source compiles, or nothing is stored. */
    TevlCodeStore *record = NULL;
    for (int64_t i = first; i < a->count; ++i) {
        const char *source = tevl_arg_text(a, i);
        if (source == NULL) {
            tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
            tevl_codestore_record_free(record);
            return XU_OK;
        }
        // The record goes in and comes back with the functions of this source added. On NULL the
        // earlier record is still ours, which is why it is freed here.
        TevlCodeStore *next = tevl_codestore_upload(ctx, source, record);
        if (next == NULL) {
            tevl_post(ctx, XU_SEV_WARNING, ctx->lastStatus);
            tevl_post(ctx, XU_SEV_WARNING, kUploadFailed);
            tevl_codestore_record_free(record);
            return XU_OK;
        }
        record = next;
    }
    // Also covers a call without any source, where the loop never ran.
    if (record == NULL || record->count == 0) {
        tevl_post(ctx, XU_SEV_WARNING, kUploadFailed);
        tevl_codestore_record_free(record);
        return XU_OK;
    }
    record->tableName = tevl_pool_strdup(ctx->generalPool, table->payload.text);
    // Without a table name or a table the upload is skipped and the status becomes the general
    // upload failure.
    TevlResultTable *t = record->tableName != NULL ? tevl_codestore_table_build(ctx, record, encrypt != 0) : NULL;
    XUStatus st = t != NULL ? tevl_table_addtable(ctx, t, library != NULL ? library->payload.text : NULL,
                                                  table->payload.text, 0)
                            : kUploadFailed;
    // Both are given up before the status is looked at, so success and failure share the cleanup.
    tevl_table_drop(ctx, t);
    tevl_codestore_record_free(record);
    if (st != XU_OK) {
        tevl_post(ctx, XU_SEV_WARNING, kUploadFailed);
        postServerReason(ctx, st);
        fail(ctx, st);
        return XU_OK;
    }
    tevl_set_int(r, 0);
    return XU_OK;
}
