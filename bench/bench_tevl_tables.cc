/*
 * bench_tevl_tables - a result table of 1,000,000 rows and five columns
 * (int64, varchar, double, int32, varchar) written as CSV by saveresult and
 * sorted by its double column with sort(), against two peers in the same
 * run: Python 3 writing the same rows with csv.writer and ordering them
 * with sorted, and pandas writing a DataFrame of them with to_csv and
 * ordering it with sort_values (every column's rows taken into the new
 * order). Each side is timed around the operation alone, best of a few
 * rounds; prints the times and the ratios against both peers, and the
 * sizes of the CSV files.
 * BENCH_TABLES_ONLY=export or =sort times that side alone, without Python,
 * for a profiler.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "xuctb.h"
#include "bench_tevl_host.h"

namespace {

// Table size that rows() builds and the final report prints. The Python side doesn't read it: it
// takes as many rows as the file has lines.
constexpr int kRows = 1000000;
// Rounds per operation on each side; the Python script gets the same number as an argument, so
// every side has equally many chances at a best time.
constexpr int kRounds = 3;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One row, with members in the column order of the table. image() and python() both read from the
// same vector of these, so the sides work on equal data.
struct Row {
    int64_t id;
    std::string name;
    double value;
    int32_t count;
    std::string tag;
};

// Builds the input from a fixed seed, so that runs can be compared with each other. The ids count
// up from 0, the names repeat among 100,000 values, and about one tag in seven is "a,b", whose
// comma a CSV writer has to quote. The members of a braced list are evaluated left to right, so
// the draws are taken in the order name, value, count, tag; changing that order changes the data.
std::vector<Row> rows()
{
    std::mt19937_64 random(31);
    std::uniform_real_distribution<double> u(-1e6, 1e6);
    std::vector<Row> v(kRows);
    for (int i = 0; i < kRows; ++i)
        v[i] = {i, "item " + std::to_string(random() % 100000), u(random), int32_t(random() % 1000),
                (random() % 7 == 0) ? "a,b" : "tag"};
    return v;
}

// Describes one column; members not set here stay zero. The name is borrowed, not copied, so it
// must outlive the descriptor, as the string literals passed by image() do.
TevlColumnDesc col(const char *name, uint32_t type)
{
    TevlColumnDesc d{};
    d.name = name;
    d.nameLength = std::strlen(name);
    d.type = type;
    return d;
}

/* The table's image, from the facility of a loaded xuctb. */
std::string image(XUHndlp h, const std::vector<Row> &data)
{
    auto *ext = static_cast<XUCtbExt *>(h->xuExtensionLoad(h, u"xuctb", 5, nullptr));
    // The empty string is the failure value; main() ends the run on it.
    if (ext == nullptr)
        return "";
    XUCtbOptions o{};
    o.encoding = NLSCEI_UTF8;
    XUCtbFacility *f = ext->ctb_facility_create(ext, &o);
    TevlTableDesc d{};
    d.name = "big";
    d.nameLength = 3;
    TevlResultTable *t = f->ctb_table_create(f, &d, 0);
    const TevlColumnDesc cols[] = {col("id", TEVL_CT_INT64), col("name", TEVL_CT_VARCHAR),
                                   col("value", TEVL_CT_DOUBLE), col("count", TEVL_CT_INT32),
                                   col("tag", TEVL_CT_VARCHAR)};
    // The order of cols fixes the order of the column chain walked below, and with it which index
    // each cell is written through.
    for (const auto &c : cols)
        t->ops->table_add_column(t, &c, 0);
    TevlResultColumn *c[5];
    c[0] = t->firstColumn;
    for (int i = 1; i < 5; ++i)
        c[i] = c[i - 1]->next;
    for (const Row &r : data) {
        // Fixed-size cells are passed by address, so the member's type has to match the declared
        // column type: int64_t for id, double for value, int32_t for count. Text cells go through
        // column_set_bytes with an explicit length.
        c[0]->ops->column_set_value(c[0], &r.id, 1);
        c[1]->ops->column_set_bytes(c[1], r.name.data(), r.name.size());
        c[2]->ops->column_set_value(c[2], &r.value, 1);
        c[3]->ops->column_set_value(c[3], &r.count, 1);
        c[4]->ops->column_set_bytes(c[4], r.tag.data(), r.tag.size());
        // Called once per row, after all five cells have been set.
        t->ops->table_add_row(t);
    }
    void *img = t->ops->table_image(t);
    // The image is copied into the string before its block is freed, so the result no longer
    // depends on the table, the facility or the extension, which are then given up in that order.
    std::string out(static_cast<char *>(img), size_t(f->ctb_image_size(f, img)));
    h->xuMemFree(img);
    f->ctb_table_drop(f, nullptr, nullptr, &t);
    ext->ctb_release(&f);
    // The cast through void* keeps the address as it is, so it relies on XUCtbExt starting with
    // the same members as XUGeneric.
    static_cast<XUGeneric *>(static_cast<void *>(ext))->destroy(ext);
    return out;
}

// Size in bytes, or -1 when the file can't be examined, for example because its writer did not
// run.
off_t fileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

/* Best seconds of one statement run on a context holding t. */
double tevlRun(XUHndlp h, TevlInstance *instance, const std::string &img, const std::string &source)
{
    TevlValue cell;
    std::memset(&cell, 0, sizeof cell);
    cell.type = TEVL_TABLE;
    // The cell points into img instead of copying it, so img must stay alive and unchanged during
    // all rounds. The const_cast is needed only because the payload member is not const.
    cell.payload.bytes = const_cast<char *>(img.data());
    cell.length = int64_t(img.size());
    double best = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        // Each round gets a new context, so no variables of an earlier round are present. Creating
        // it and setting t happen before the clock starts, and destroying it comes after the clock
        // stops.
        TevlContext *ctx = instance->contextFactory(instance, "bench", nullptr, h->defaultJnl);
        if (ctx == nullptr || ctx->tevl_set_variable(ctx, "t", &cell) != XU_OK)
            return -1;
        auto t0 = Clock::now();
        XUStatus st = ctx->tevl_run_source(ctx, source.c_str());
        double t = since(t0);
        ctx->tevl_context_destroy(ctx);
        if (st != XU_OK) {
            std::fprintf(stderr, "bench_tevl_tables: %s failed (0x%08x)\n", source.c_str(), unsigned(st));
            // A negative time marks failure; main() tests for times above zero when it chooses the
            // exit status.
            return -1;
        }
        best = std::min(best, t);
    }
    return best;
}

// Best seconds per operation, in the order in which the script prints them: bw, bs, pw, ps. The
// fscanf in python() depends on that order.
struct PeerTimes {
    double write = 0, sort = 0;       /* csv.writer, sorted */
    double pdWrite = 0, pdSort = 0;   /* DataFrame.to_csv, sort_values */
};

/* Python times itself: csv.writer of the rows and sorted by the double,
 * then the same rows as a pandas DataFrame: to_csv and sort_values. */
bool python(const std::vector<Row> &data, const std::string &csvPath, const std::string &pdCsvPath,
            PeerTimes *times)
{
    // mkstemp replaces the X characters in place, so this has to be a writable array.
    char path[] = "/tmp/bench_tables_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    FILE *f = fdopen(fd, "w");
    // One line per row with tabs between the fields, which works because no name or tag contains a
    // tab. The double is written with %a, in hexadecimal, and float.fromhex reads back exactly the
    // same value: 0.5 travels as 0x1p-1.
    for (const Row &r : data)
        std::fprintf(f, "%lld\t%s\t%a\t%d\t%s\n", (long long)r.id, r.name.c_str(), r.value, r.count,
                     r.tag.c_str());
    std::fclose(f);
    // The script stands in single quotes for the shell, so it may contain only double quotes
    // itself. Its arguments are the row file, the csv.writer output, the number of rounds and the
    // pandas output. Parsing the rows and building the DataFrame stay outside the timed spans. The
    // with block closes the file before t1 is taken, so flushing counts as part of the write.
    std::string cmd = "/usr/bin/python3 -c '\n"
                      "import csv, sys, time\n"
                      "rows = []\n"
                      "for l in open(sys.argv[1]):\n"
                      "    a, b, c, d, e = l.rstrip(\"\\n\").split(\"\\t\")\n"
                      "    rows.append((int(a), b, float.fromhex(c), int(d), e))\n"
                      "bw = bs = 1e30\n"
                      "for r in range(int(sys.argv[3])):\n"
                      "    t0 = time.perf_counter()\n"
                      "    with open(sys.argv[2], \"w\", newline=\"\") as out:\n"
                      "        w = csv.writer(out, lineterminator=\"\\n\")\n"
                      "        w.writerow((\"id\", \"name\", \"value\", \"count\", \"tag\"))\n"
                      "        w.writerows(rows)\n"
                      "    t1 = time.perf_counter(); s = sorted(rows, key=lambda x: x[2]); t2 = time.perf_counter()\n"
                      "    bw = min(bw, t1 - t0); bs = min(bs, t2 - t1)\n"
                      "import pandas\n"
                      "df = pandas.DataFrame(rows, columns=[\"id\", \"name\", \"value\", \"count\", \"tag\"])\n"
                      "pw = ps = 1e30\n"
                      "for r in range(int(sys.argv[3])):\n"
                      "    t0 = time.perf_counter()\n"
                      "    df.to_csv(sys.argv[4], index=False, lineterminator=\"\\n\")\n"
                      "    t1 = time.perf_counter(); s = df.sort_values(\"value\"); t2 = time.perf_counter()\n"
                      "    pw = min(pw, t1 - t0); ps = min(ps, t2 - t1)\n"
                      "print(bw, bs, pw, ps)\n"
                      "' " +
                      std::string(path) + " " + csvPath + " " + std::to_string(kRounds) + " " + pdCsvPath;
    bool ok = false;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        ok = std::fscanf(p, "%lf %lf %lf %lf", &times->write, &times->sort, &times->pdWrite, &times->pdSort) == 4;
        // pclose stands first so that the child is waited for even when the numbers could not be
        // read. The script prints only at its very end, so a missing pandas also loses the csv and
        // sorted figures.
        ok = pclose(p) == 0 && ok;
    }
    unlink(path);
    return ok;
}

} // namespace

int main()
{
    XUHndlp h = nullptr;
    XUExtensionh ext = benchLoadTevl("bench_tevl_tables", &h);
    if (ext == nullptr)
        return 1;
    auto *instance = static_cast<TevlInstance *>(ext);
    const std::vector<Row> data = rows();
    const std::string img = image(h, data);
    char dir[] = "/tmp/bench_tables_dirXXXXXX";
    // The image is tested first, so no directory is created when there is no table to measure.
    if (img.empty() || mkdtemp(dir) == nullptr)
        return 1;
    const std::string tevlCsv = std::string(dir) + "/tevl.csv", pyCsv = std::string(dir) + "/py.csv",
                      pdCsv = std::string(dir) + "/pandas.csv";
    const char *only = getenv("BENCH_TABLES_ONLY");
    // "sort" turns the export off and "export" turns the sort off; with any other value both run.
    // A side that is left out gets 1 instead of a measured time, which prints as 1000.0 ms.
    const bool doExport = only == nullptr || std::strcmp(only, "sort") != 0;
    const bool doSort = only == nullptr || std::strcmp(only, "export") != 0;
    const double exportTime = doExport ? tevlRun(h, instance, img, "saveresult t csv='" + tevlCsv + "';") : 1;
    const double sortTime = doSort ? tevlRun(h, instance, img, "s = sort(t, 'value');") : 1;
    // Python has written nothing on this path, so tevl.csv is the only file to remove before
    // rmdir, which needs an empty directory.
    if (only != nullptr) {
        std::printf("  CSV export %.1f ms, sort %.1f ms\n", exportTime * 1e3, sortTime * 1e3);
        unlink(tevlCsv.c_str());
        rmdir(dir);
        static_cast<XUGeneric *>(ext)->destroy(ext);
        xuKernelDestroy(h);
        return 0;
    }
    // An extra timing, switched on by the variable being set, whatever its value.
    if (getenv("BENCH_TABLES_OPEN") != nullptr)
        std::printf("  open and scan: %.1f ms\n", tevlRun(h, instance, img, "x = loc(t, 1, -5);") * 1e3);
    PeerTimes peer;
    const bool pyOk = python(data, pyCsv, pdCsv, &peer);
    if (!pyOk)
        std::fprintf(stderr, "bench_tevl_tables: the Python peers (csv, pandas) did not run\n");
    // The sizes must be read before the directory is removed below. Every round overwrites the
    // same path, so each is the size of the last round's file.
    const off_t tevlBytes = fileSize(tevlCsv), pyBytes = fileSize(pyCsv), pdBytes = fileSize(pdCsv);

    std::printf("a table of %d rows and 5 columns, best of %d rounds\n", kRows, kRounds);
    std::printf("  CSV export: TEVL saveresult %8.1f ms   Python csv.writer %8.1f ms   pandas to_csv %8.1f ms\n",
                exportTime * 1e3, peer.write * 1e3, peer.pdWrite * 1e3);
    // Ratios of times: below 1 means that TEVL was faster.
    std::printf("    TEVL/csv.writer %.2f   TEVL/pandas %.2f\n", exportTime / peer.write, exportTime / peer.pdWrite);
    std::printf("  sort by a double: TEVL sort() %8.1f ms   Python sorted %8.1f ms   pandas sort_values %8.1f ms\n",
                sortTime * 1e3, peer.sort * 1e3, peer.pdSort * 1e3);
    std::printf("    TEVL/sorted %.2f   TEVL/pandas %.2f\n", sortTime / peer.sort, sortTime / peer.pdSort);
    std::printf("  CSV files: TEVL %lld bytes, Python %lld bytes, pandas %lld bytes\n", (long long)tevlBytes,
                (long long)pyBytes, (long long)pdBytes);
    std::string cmd = "rm -rf '" + std::string(dir) + "'";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "bench_tevl_tables: %s left behind\n", dir);
    static_cast<XUGeneric *>(ext)->destroy(ext);
    xuKernelDestroy(h);
    // Success needs the peers to have run and both TEVL times to be positive, which the -1 of a
    // failed tevlRun is not.
    return pyOk && exportTime > 0 && sortTime > 0 ? 0 : 1;
}
