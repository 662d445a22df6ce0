/*
 * table_save.cc - the saveresult and savetable statements: a table, or
 * each table of a list, written as CSV text, as its image, or as a data set
 * in a named location ("work" unless the statement names one).
 *
 *   saveresult value [replace | noreplace] [csv[=file]] [bin[=file]] [nobin]
 *                    [dataset=location] [tevout=name] [tevlib=name]
 */
#include <string.h>

#include <string>

#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "output/output.h"
#include "runtime/runtime.h"
#include "sessions/sessions.h"
#include "xuctb2ds.h"

namespace {

constexpr XUStatus kNothingToSave = (XUStatus)0x8afff093;
constexpr XUStatus kBadKind = (XUStatus)0x8afff094;
constexpr XUStatus kUploadFailed = (XUStatus)0x8afff095;
constexpr XUStatus kNoFileName = (XUStatus)0x8afff11e;
constexpr XUStatus kNoCtb2ds = (XUStatus)0x803fc002;
constexpr XUStatus kNotConverted = (XUStatus)0x8afff11a;
constexpr XUStatus kDataSetSaved = (XUStatus)0x8afff0a0;

enum : uint32_t { kCsv = 1, kDataSet = 3, kBin = 4, kServerTable = 7 };

struct SaveRecord {
    TevlExpr *tableExpr;
    TevlExpr *nameExpr;
    TevlExpr *tableNameExpr;
    TevlExpr *libraryExpr;
    const char *location; /* dataset= / dataout= / lib= */
    uint32_t options;     /* 0x1 replace, 0x200 no binary cell files */
    uint32_t saveKind;
};

bool wordIs(const TevlToken *t, const char *word)
{
    size_t n = strlen(word);
    return t != NULL && t->textLength == n && tevl_name_equal(t->text, word, n);
}

XUStatus fail(TevlContext *ctx, TevlToken *at, XUStatus st)
{
    tevl_error_mark_compile(ctx, at, -1);
    tevl_post_status(ctx, XU_SEV_ERROR, st);
    return st;
}

XUCtb2dsExt *ctb2ds(TevlContext *ctx)
{
    if (ctx->ctb2dsBinding == NULL)
        ctx->ctb2dsBinding = xuExtensionLoad(xuKernel, u"xuctb2ds", 8, ctx->errorJournal);
    return static_cast<XUCtb2dsExt *>(ctx->ctb2dsBinding);
}

/* The optional texts of a saveresult, evaluated before any frame here owns
 * a destructor: an evaluation may jump out of the statement. */
struct SaveTexts {
    TevlValue *name = nullptr, *tableName = nullptr, *library = nullptr;
};

/* Evaluates an optional expression into *into; false (with a note) when it
 * is not a STRING. */
bool textOf(TevlContext *ctx, TevlExpr *e, TevlValue **into)
{
    *into = NULL;
    if (e == NULL)
        return true;
    TevlValue *v = tevl_evaluate(ctx, e, NULL, NULL);
    if (v == NULL)
        return false;
    if (v->type != TEVL_STRING || v->payload.text == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, TEVL_E_ARGTYPE);
        tevl_value_release(ctx, v, 0);
        return false;
    }
    tevl_target_hold(ctx, v);
    *into = v;
    return true;
}

const char *textIn(const TevlValue *v)
{
    return v != NULL ? v->payload.text : "";
}

/* True when a data set needs the converted copy: a varchar column, or a
 * column name that is not a plain identifier. */
bool needsConversion(const TevlResultTable *t)
{
    for (const TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next) {
        if (c->type == TEVL_CT_VARCHAR)
            return true;
        for (uint64_t i = 0; i < c->nameLength; ++i) {
            const unsigned char ch = static_cast<unsigned char>(c->name[i]);
            const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
            if (!letter && (i == 0 || ch < '0' || ch > '9'))
                return true;
        }
    }
    return false;
}

XUStatus saveDataSet(TevlContext *ctx, const SaveRecord *r, const SaveTexts &texts, TevlValue *table,
                     int64_t index)
{
    std::string name = textIn(texts.name);
    TevlResultTable *t = tevl_table_open_value(ctx, table);
    if (t == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        return XU_NOMEM;
    }
    if (t->nameLength == 11 && memcmp(t->name, "ByGroupInfo", 11) == 0) {
        tevl_table_drop(ctx, t);
        return XU_OK;
    }
    if (name.empty()) {
        name = table->name != NULL ? table->name : std::string(t->name, t->nameLength);
        for (char &c : name)
            c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    } else if (index > 0) {
        name += std::to_string(index);
    }
    /* names keep no dots: "." becomes "_" (so no name climbs out of its
     * location); a name with a path separator is refused */
    for (char &c : name)
        c = c == '.' ? '_' : c;
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
        tevl_table_drop(ctx, t);
        tevl_post(ctx, XU_SEV_ERROR, kUploadFailed);
        return kUploadFailed;
    }
    /* BY variables become leading columns, once; else the converted copy
     * when the table needs one */
    TevlResultTable *copy = NULL;
    TevlByGroups *by = t->ops->table_attr_find(t, "BYADDED", 7) == NULL ? tevl_table_by_vars(ctx, t) : NULL;
    const bool grouped = by != NULL;
    if (grouped)
        copy = tevl_table_create_like(ctx, t, by);
    tevl_table_by_free(by);
    if (grouped ? copy == NULL : needsConversion(t) && (copy = tevl_table_create(ctx, t)) == NULL) {
        tevl_table_drop(ctx, t);
        tevl_post(ctx, XU_SEV_ERROR, kNotConverted, name.c_str());
        tevl_post(ctx, XU_SEV_ERROR, kUploadFailed);
        return kUploadFailed;
    }
    TevlResultTable *out = copy != NULL ? copy : t;
    const char *location = r->location != NULL ? r->location : "work";
    char folder[2048];
    size_t size = sizeof folder;
    XUStatus st = tevl_path_lookup(ctx, location, folder, &size);
    if (st == XU_OK) {
        folder[size < sizeof folder ? size : sizeof folder - 1] = 0;
        XUCtb2dsExt *ext = ctb2ds(ctx);
        if (ext == NULL)
            st = kNoCtb2ds;
        else if (r->options & 0x1)
            st = ext->ctb2ds_write(ext, out, folder, name.c_str(), ctx->errorJournal);
        else
            st = ext->ctb2ds_write_new(ext, out, folder, name.c_str(), ctx->errorJournal);
        /* the host may take the new data set further */
        if (st == XU_OK && ctx->uploadHandler != NULL)
            st = ctx->uploadHandler(ctx, location, name.c_str());
        if (st == XU_OK) {
            tevl_post(ctx, XU_SEV_NOTE, kDataSetSaved, location, name.c_str(),
                      static_cast<long long>(out->rowCount), static_cast<long long>(out->columnCount));
        } else {
            tevl_post_status(ctx, XU_SEV_WARNING, st);
            tevl_post(ctx, XU_SEV_ERROR, kUploadFailed);
            st = kUploadFailed;
        }
    }
    if (copy != NULL)
        tevl_table_drop(ctx, copy);
    tevl_table_drop(ctx, t);
    return st;
}

/* A table into a server table of the default session: tevout names it
 * (with the index after the first of a list), tevlib its library. */
XUStatus saveServerTable(TevlContext *ctx, const SaveRecord *r, const SaveTexts &texts, TevlValue *table,
                         int64_t index)
{
    std::string name = textIn(texts.tableName), library = textIn(texts.library);
    TevlResultTable *t = tevl_table_open_value(ctx, table);
    if (t == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, XU_NOMEM);
        return XU_NOMEM;
    }
    if (name.empty())
        name = table->name != NULL ? table->name : std::string(t->name, t->nameLength);
    else if (index > 0)
        name += std::to_string(index);
    XUStatus st = tevl_table_addtable(ctx, t, r->libraryExpr != NULL ? library.c_str() : NULL, name.c_str(),
                                      r->options & 0x1);
    tevl_table_drop(ctx, t);
    if (st != XU_OK) {
        tevl_post(ctx, XU_SEV_ERROR, kUploadFailed);
        st = kUploadFailed;
    }
    return st;
}

} // namespace

XUStatus tevl_stmt_saveresult_compile(TevlContext *ctx)
{
    auto *r = static_cast<SaveRecord *>(tevl_arena_alloc(ctx->currentStream, sizeof(SaveRecord)));
    if (r == NULL) {
        tevl_post(ctx, XU_SEV_ERROR, (XUStatus)0x8afff023);
        return XU_NOMEM;
    }
    TevlList *list = tevl_stmt_tokens(ctx);
    r->tableExpr = tevl_parse_expression(list, ctx, TP_END | TP_OPERAND);
    if (r->tableExpr == NULL)
        return fail(ctx, list->head, TEVL_E_EXPR);
    r->options = 0x1;
    r->saveKind = kDataSet;
    bool server = ctx->runEnvironment == 5;
    while (list->head != NULL) {
        TevlToken *t = list->head;
        bool eq = t->next != NULL && t->next->kind == TK_EQ;
        auto value = [&](TevlExpr **into) -> bool {
            tevl_list_pop(list);
            if (list->head == NULL || list->head->kind != TK_EQ)
                return false;
            tevl_list_pop(list);
            *into = tevl_parse_expression(list, ctx, TP_END | TP_OPERAND);
            return *into != NULL;
        };
        if (wordIs(t, "noreplace") || wordIs(t, "replace") || wordIs(t, "nobin") || wordIs(t, "labels") ||
            wordIs(t, "nolabels")) {
            if (wordIs(t, "noreplace"))
                r->options &= ~0x1u;
            else if (wordIs(t, "replace"))
                r->options |= 0x1;
            else if (wordIs(t, "nobin"))
                r->options |= 0x200;
            else
                r->options |= wordIs(t, "labels") ? 0x20 : 0x10;
            tevl_list_pop(list);
        } else if (!server && (wordIs(t, "csv") || wordIs(t, "bin"))) {
            r->saveKind = wordIs(t, "csv") ? kCsv : kBin;
            if (eq ? !value(&r->nameExpr) : (tevl_list_pop(list), false))
                return fail(ctx, t, TEVL_E_EXPR);
        } else if (!server && (wordIs(t, "dataset") || wordIs(t, "dataout") || wordIs(t, "lib")) && eq &&
                   t->next->next != NULL && t->next->next->kind == TK_NAME) {
            r->location = t->next->next->text;
            tevl_list_pop(list);
            tevl_list_pop(list);
            tevl_list_pop(list);
        } else if (wordIs(t, "tevout") || wordIs(t, "tevlib")) {
            bool out = wordIs(t, "tevout");
            if (!value(out ? &r->tableNameExpr : &r->libraryExpr))
                return fail(ctx, t, (XUStatus)0x8afff1dc);
            if (out)
                r->saveKind = kServerTable;
        } else {
            return fail(ctx, t, TEVL_E_TOKEN);
        }
    }
    TevlCodeEntry *e = tevl_code_emit(ctx, TS_SAVERESULT);
    if (e == NULL)
        return XU_NOMEM;
    e->payload = r;
    tevl_token_list_free(ctx, NULL);
    return tevl_stmt_done(ctx);
}

namespace {

/* Saves the table, or each table of a list, in the statement's form. */
XUStatus saveItems(TevlContext *ctx, const SaveRecord *r, const SaveTexts &texts, TevlValue *v)
{
    TevlValue *one[1] = {v};
    TevlValue **items = one;
    int64_t count = 1;
    if (v->type == TEVL_LIST && v->length > 0) {
        items = v->payload.slots;
        count = v->length;
    } else if (v->type != TEVL_TABLE) {
        tevl_post(ctx, XU_SEV_WARNING, kNothingToSave);
        tevl_error_mark_run(ctx, NULL, -1);
        return kNothingToSave;
    }
    XUStatus st = XU_OK;
    for (int64_t i = 0, tables = 0; i < count && st == XU_OK; ++i) {
        TevlValue *item = items[i];
        if (item == NULL || item->type != TEVL_TABLE)
            continue;
        std::string file;
        switch (r->saveKind) {
        case kCsv:
        case kBin:
            file = textIn(texts.name);
            if (file.empty()) {
                tevl_post(ctx, XU_SEV_WARNING, kNoFileName);
                break;
            }
            if (r->saveKind == kCsv)
                tevl_table_export(ctx, item, file.c_str(), r->options);
            else
                tevl_table_export_bin(ctx, item, file.c_str(), r->options);
            break;
        case kDataSet:
            st = saveDataSet(ctx, r, texts, item, tables);
            if (st != XU_OK)
                tevl_error_mark_run(ctx, NULL, -1);
            break;
        case kServerTable:
            st = saveServerTable(ctx, r, texts, item, tables);
            if (st != XU_OK)
                tevl_error_mark_run(ctx, NULL, -1);
            break;
        default:
            tevl_post(ctx, XU_SEV_WARNING, kBadKind);
            st = kBadKind;
        }
        ++tables;
    }
    return st;
}

/* A constant, or nothing: evaluating it runs nothing of the program's. */
bool constantOrNone(const TevlExpr *e)
{
    return e == NULL || (e->nodes != NULL && e->nodes->next == NULL && e->nodes->nodeKind == TN_CONSTANT);
}

/* A table variable written to a file as it stands is read where it is: a
 * copy of its image, as evaluating the name makes, would cost as much as
 * the export. Only while nothing of the program runs before the export is
 * done, which could change or delete the variable. */
bool exportedInPlace(TevlContext *ctx, const SaveRecord *r)
{
    if ((r->saveKind != kCsv && r->saveKind != kBin) || !tevl_expr_one_step(r->tableExpr) ||
        !constantOrNone(r->nameExpr))
        return false;
    const TevlValue *v = tevl_evaluate_lone_name(ctx, r->tableExpr);
    if (v == NULL || v->type != TEVL_TABLE || v->pending != 0 || v->useCount <= 0)
        return false;
    SaveTexts texts;
    /* a file name that is no text skips the export with its warning alone */
    if (!textOf(ctx, r->nameExpr, &texts.name))
        return true;
    const std::string file = textIn(texts.name);
    if (texts.name != NULL) {
        tevl_target_unhold(ctx, texts.name);
        tevl_value_release(ctx, texts.name, 0);
    }
    if (file.empty()) {
        tevl_post(ctx, XU_SEV_WARNING, kNoFileName);
        return true;
    }
    TevlValue *table = const_cast<TevlValue *>(v);
    if (r->saveKind == kCsv)
        tevl_table_export(ctx, table, file.c_str(), r->options);
    else
        tevl_table_export_bin(ctx, table, file.c_str(), r->options);
    return true;
}

} // namespace

XUStatus tevl_stmt_saveresult_exec(TevlCodeEntry *entry, TevlContext *ctx)
{
    auto *r = static_cast<SaveRecord *>(entry->payload);
    if (r != NULL && exportedInPlace(ctx, r))
        return XU_OK;
    TevlValue *v = r != NULL ? tevl_evaluate(ctx, r->tableExpr, NULL, NULL) : NULL;
    if (v == NULL)
        return ctx->lastStatus;
    /* held, so that a jump out of a name's evaluation lets go of them */
    tevl_target_hold(ctx, v);
    SaveTexts texts;
    bool textsOk = true;
    switch (r->saveKind) {
    case kCsv:
    case kBin:
    case kDataSet:
        textsOk = textOf(ctx, r->nameExpr, &texts.name);
        break;
    case kServerTable:
        textsOk = textOf(ctx, r->tableNameExpr, &texts.tableName) && textOf(ctx, r->libraryExpr, &texts.library);
        break;
    default:
        break;
    }
    /* a file name that is no text skips the export with its warning alone */
    const bool file = r->saveKind == kCsv || r->saveKind == kBin;
    XUStatus st = textsOk ? saveItems(ctx, r, texts, v) : file ? XU_OK : TEVL_E_ARGTYPE;
    if (!textsOk && !file)
        tevl_error_mark_run(ctx, NULL, -1);
    for (TevlValue *t : {texts.library, texts.tableName, texts.name, v}) {
        if (t != NULL) {
            tevl_target_unhold(ctx, t);
            tevl_value_release(ctx, t, 0);
        }
    }
    return st;
}
