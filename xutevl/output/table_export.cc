/*
 * table_export.cc - a result table written as comma-separated text or as
 * its image. Texts that hold a comma, a double quote or a line break are
 * enclosed in double quotes (quotes doubled), column names too, so that
 * any CSV reader gets the cells back unchanged. Binary cells go to files
 * of their own beside the export, named from the row and a column name
 * reduced to plain characters, so no name can lead out of that folder;
 * no two cells share a file, and a cell whose file cannot be written fails
 * the export.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <charconv>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "builtins/result_tables.h"
#include "compiler/compiler.h"
#include "output/number_text.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

constexpr XUStatus kExported = (XUStatus)0x8afff19f;
constexpr XUStatus kExportFailed = (XUStatus)0x8afff1a0;
constexpr XUStatus kBinFiles = (XUStatus)0x8afff1a1;
constexpr XUStatus kImageSaved = (XUStatus)0x8afff1a3;
constexpr XUStatus kImageFailed = (XUStatus)0x8afff1a4;
constexpr XUStatus kNothingToSave = (XUStatus)0x8afff093;

/* A file written whole through one descriptor, with large writes. */
struct OutFile {
    int fd = -1;
    XUStatus status = XU_OK;
    std::string pending;
    bool open(const char *path)
    {
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            status = XU_WRITEFAILED;
        return fd >= 0;
    }
    void write(const void *data, size_t n)
    {
        const char *p = static_cast<const char *>(data);
        while (n > 0 && status == XU_OK) {
            ssize_t k = ::write(fd, p, n);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0) {
                status = XU_WRITEFAILED;
                return;
            }
            p += k;
            n -= size_t(k);
        }
    }
    /* Rows go straight into pending, which is written out in large pieces. */
    static constexpr size_t kPiece = 1u << 20;
    void rowDone()
    {
        if (pending.size() >= kPiece)
            flush();
    }
    void flush()
    {
        write(pending.data(), pending.size());
        pending.clear();
    }
    ~OutFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void quoted(std::string &out, const char *text, size_t n)
{
    bool enclose = false;
    for (size_t i = 0; i < n && !enclose; ++i)
        enclose = text[i] == ',' || text[i] == '"' || text[i] == '\n' || text[i] == '\r';
    if (!enclose) {
        out.append(text, n);
        return;
    }
    out += '"';
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '"')
            out += '"';
        out += text[i];
    }
    out += '"';
}

/* The part of a column name that may stand in a file name. */
std::string fileSafe(const char *name, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n && s.size() < 64; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-';
        s += plain ? static_cast<char>(c) : '_';
    }
    return s;
}

/* The name part of each binary column's cell files. Two columns whose names
 * reduce to the same text (x/y and x_y, or names alike in their first 64
 * characters) would share files, and the later would overwrite the earlier:
 * a repeated part takes the column number until it is unique. Row numbers
 * hold no "_", so unique parts give every cell a file of its own. */
std::vector<std::string> cellFileParts(const TevlResultTable *t)
{
    std::vector<std::string> parts;
    std::unordered_set<std::string> used;
    int64_t number = 1;
    for (const TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next, ++number) {
        std::string part;
        if (c->type == TEVL_CT_BINARY || c->type == TEVL_CT_VARBINARY) {
            part = fileSafe(c->name, c->nameLength);
            while (!used.insert(part).second)
                part += "_" + std::to_string(number);
        }
        parts.push_back(std::move(part));
    }
    return parts;
}

/* Which numbers the default "best12." writes here without the formatter. */
struct PlainNumbers {
    bool integers; /* an integer of at most 12 characters is its digits */
    bool doubles;  /* whatever tevl_best12_double is sure of */
};

void numberText(TevlContext *ctx, TevlStrbuf *work, const TevlResultColumn *c, const char *cell,
                std::string &out, PlainNumbers plain)
{
    if (c->type == TEVL_CT_DOUBLE && plain.doubles) {
        double d;
        memcpy(&d, cell, 8);
        char text[TEVL_BEST12_ROOM];
        if (size_t n = tevl_best12_double(d, text)) {
            out.append(text, n);
            return;
        }
    }
    if (plain.integers && c->formatLength == 0 && c->type != TEVL_CT_DOUBLE) {
        int64_t n;
        if (c->type == TEVL_CT_INT32 || c->type == TEVL_CT_DATE) {
            int32_t k;
            memcpy(&k, cell, 4);
            n = k;
        } else {
            memcpy(&n, cell, 8);
        }
        if (n > -100000000000LL && n < 1000000000000LL) {
            char digits[24];
            auto res = std::to_chars(digits, digits + sizeof digits, n);
            out.append(digits, res.ptr);
            return;
        }
    }
    TevlValue v;
    memset(&v, 0, sizeof v);
    v.staticFlag = 1;
    if (c->type == TEVL_CT_INT32 || c->type == TEVL_CT_DATE) {
        int32_t n;
        memcpy(&n, cell, 4);
        v.type = TEVL_INT64;
        v.payload.i64 = n;
    } else if (c->type == TEVL_CT_DOUBLE) {
        v.type = TEVL_DOUBLE;
        memcpy(&v.payload.d, cell, 8);
    } else {
        v.type = TEVL_INT64;
        memcpy(&v.payload.i64, cell, 8);
    }
    work->length = 0;
    if (work->text != NULL)
        work->text[0] = 0;
    tevl_value_format(ctx, &v, NULL, work, 0);
    out.append(work->text != NULL ? work->text : "", work->length);
}

} // namespace

XUStatus tevl_table_export(TevlContext *ctx, TevlValue *v, const char *path, uint32_t flags)
{
    TevlResultTable *t = tevl_table_open_value(ctx, v);
    if (t == NULL) {
        tevl_post(ctx, XU_SEV_WARNING, kNothingToSave);
        return kNothingToSave;
    }
    OutFile file;
    TevlStrbuf *work = file.open(path) ? tevl_strbuf_create(ctx, 1024) : NULL;
    if (file.fd >= 0 && work == NULL)
        file.status = XU_NOMEM;
    size_t pathLength = strlen(path);
    bool csvEnding = pathLength > 4 && strcasecmp(path + pathLength - 4, ".csv") == 0;
    std::string stem(path, csvEnding ? pathLength - 4 : pathLength);
    bool binFiles = false;
    const PlainNumbers plain = {tevl_default_is_best12(ctx, TEVL_INT64),
                                tevl_default_is_best12(ctx, TEVL_DOUBLE)};
    XUStatus lost = XU_OK; /* a cell whose file could not be written */
    if (file.status == XU_OK && t->rowCount > 0) try {
        const std::vector<std::string> parts = (flags & 0x200) ? std::vector<std::string>() : cellFileParts(t);
        std::string &line = file.pending;
        line.reserve(OutFile::kPiece + 4096);
        for (TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next) {
            if (c != t->firstColumn)
                line += ',';
            quoted(line, c->name, c->nameLength);
        }
        line += '\n';
        int64_t row = 1;
        for (TevlResultRow *r = t->firstRow; r != NULL && file.status == XU_OK; r = r->next, ++row) {
            size_t k = 0;
            for (TevlResultColumn *c = t->firstColumn; c != NULL; c = c->next, ++k) {
                if (c != t->firstColumn)
                    line += ',';
                const char *cell = r->data + c->rowOffset;
                switch (c->type) {
                case TEVL_CT_CHAR:
                    quoted(line, cell, c->width);
                    break;
                case TEVL_CT_VARCHAR: {
                    TevlVarCell vc;
                    memcpy(&vc, cell, sizeof vc);
                    quoted(line, vc.data != NULL ? vc.data : "", vc.data != NULL ? vc.length : 0);
                    break;
                }
                case TEVL_CT_BINARY:
                case TEVL_CT_VARBINARY: {
                    if (flags & 0x200)
                        break;
                    const char *bytes = cell;
                    uint64_t n = c->width;
                    if (c->type == TEVL_CT_VARBINARY) {
                        TevlVarCell vc;
                        memcpy(&vc, cell, sizeof vc);
                        bytes = vc.data != NULL ? vc.data : "";
                        n = vc.data != NULL ? vc.length : 0;
                    }
                    std::string name = stem + "_" + std::to_string(row) + "_" + parts[k] + ".bin";
                    OutFile bin;
                    if (bin.open(name.c_str()))
                        bin.write(bytes, n);
                    if (bin.status == XU_OK) {
                        quoted(line, name.data(), name.size());
                        binFiles = true;
                    } else if (lost == XU_OK) {
                        lost = bin.status;
                    }
                    break;
                }
                case TEVL_CT_DESCEXT:
                    line += "Unknown column type ";
                    break;
                default:
                    if (c->type <= TEVL_CT_DATETIME)
                        numberText(ctx, work, c, cell, line, plain);
                    else
                        line += "Unknown column type ";
                }
            }
            line += '\n';
            file.rowDone();
        }
        file.flush();
    } catch (const std::bad_alloc &) {
        file.status = XU_NOMEM;
    }
    if (work != NULL)
        tevl_strbuf_free(ctx, work);
    tevl_table_drop(ctx, t);
    XUStatus st = file.status != XU_OK ? file.status : lost;
    if (st != XU_OK) {
        tevl_post_status(ctx, XU_SEV_WARNING, st);
        tevl_post(ctx, XU_SEV_WARNING, kExportFailed, path);
    } else {
        tevl_post(ctx, XU_SEV_NOTE, kExported, path);
        if (binFiles)
            tevl_post(ctx, XU_SEV_NOTE, kBinFiles, stem.c_str());
    }
    return st;
}

XUStatus tevl_table_export_bin(TevlContext *ctx, TevlValue *v, const char *path, uint32_t)
{
    if (v == NULL || v->type != TEVL_TABLE) {
        tevl_post(ctx, XU_SEV_WARNING, (XUStatus)0x803fc009);
        tevl_post(ctx, XU_SEV_WARNING, kImageFailed, path);
        return kImageFailed;
    }
    OutFile file;
    if (file.open(path))
        file.write(v->payload.bytes, size_t(v->length > 0 ? v->length : 0));
    if (file.status != XU_OK) {
        tevl_post(ctx, XU_SEV_WARNING, file.status);
        tevl_post(ctx, XU_SEV_WARNING, kImageFailed, path);
    } else {
        tevl_post(ctx, XU_SEV_NOTE, kImageSaved, path);
    }
    return file.status;
}
