/*
 * bench_tevl_builtins - two TEVL builtins against their peers in the same
 * run:
 *   sort() of 1,000,000 random doubles; Python 3's sorted() and Lua 5.4's
 *   table.sort (in this process) on the same numbers;
 *   json2tevl() of a generated JSON document of about 14 MB; Python 3's
 *   json.loads on the same text.
 *
 * Each side is timed around the operation alone (TEVL: the run of one
 * statement; Python times itself), best of a few rounds. Prints the times,
 * the ratios to the peers, and whether the sorted results agree.
 */
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <lua5.4/lauxlib.h>
#include <lua5.4/lua.h>
#include <lua5.4/lualib.h>

#include "xukernel_host.h"
#include "xutevl.h"

namespace {

constexpr int kNumbers = 1000000;
constexpr int kRounds = 3;
// 14u << 20 is 14,680,064 bytes. main divides the text size by the same 1 << 20, so a full
// document prints as 14.0 MB.
constexpr size_t kJsonBytes = 14u << 20;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The fixed seed gives repeated runs of one build the same numbers, so their times can be
// compared.
std::vector<double> numbers()
{
    std::mt19937_64 random(20240917);
    std::uniform_real_distribution<double> u(-1e6, 1e6);
    std::vector<double> v(kNumbers);
    for (double &x : v)
        x = u(random);
    return v;
}

/* Records of mixed members until the text reaches the size. */
std::string document()
{
    // A seed of its own keeps the text independent of the numbers drawn for the sort.
    std::mt19937 random(7);
    std::string text = "{\"source\": \"bench\", \"records\": [";
    char line[512];
    // The size is tested before each record, so the text overshoots kJsonBytes by less than one
    // record plus the closing brackets.
    for (int i = 0; text.size() < kJsonBytes; ++i) {
        std::snprintf(line, sizeof line,
                      "%s{\"id\": %d, \"name\": \"item \\u00e9 %d\", \"score\": %.6f, "
                      "\"active\": %s, \"tags\": [\"a%d\", \"b\", \"c\"], "
                      "\"where\": {\"x\": %d, \"y\": -%d.5, \"note\": null}}",
                      i == 0 ? "" : ", ", i, static_cast<int>(random() % 100000),
                      static_cast<double>(random() % 1000000) / 7.0, random() % 2 ? "true" : "false",
                      i % 17, static_cast<int>(random() % 1000), static_cast<int>(random() % 1000));
        text += line;
    }
    return text + "]}";
}

// Returns the path of a new file holding contents, or an empty string on failure. The caller has
// to unlink the file.
std::string tempFile(const std::string &contents)
{
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char path[] = "/tmp/bench_builtins_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    // A short write counts as failure too, and the partial file is removed below, so a returned
    // path always names a complete file.
    const bool ok = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    close(fd);
    if (!ok) {
        unlink(path);
        return "";
    }
    return path;
}

// The handles both TEVL measurements share. main fills them and tears them down; the pool receives
// the values read back from a context and is reset after each round.
struct TevlSide {
    XUHndlp h = nullptr;
    TevlInstance *instance = nullptr;
    XUPoolh pool = nullptr;
};

/* A context with one variable set from a host cell. */
TevlContext *contextWith(TevlSide &s, const char *name, const TevlValue *cell)
{
    // Each round gets a new context, so no variable of an earlier round is left in it. The caller
    // destroys the one returned; on failure nothing remains to destroy.
    TevlContext *ctx = s.instance->contextFactory(s.instance, "bench", nullptr, s.h->defaultJnl);
    if (ctx != nullptr && ctx->tevl_set_variable(ctx, name, cell) != XU_OK) {
        ctx->tevl_context_destroy(ctx);
        return nullptr;
    }
    return ctx;
}

/* Best seconds of sort(x); the sorted numbers of the last round. */
double tevlSort(TevlSide &s, const std::vector<double> &data, std::vector<double> *sorted)
{
    // Both vectors get their final size here: slots keeps pointers into cells, and list points at
    // slots, so a later reallocation would leave them dangling.
    std::vector<TevlValue> cells(data.size());
    std::vector<TevlValue *> slots(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        std::memset(&cells[i], 0, sizeof cells[i]);
        cells[i].type = TEVL_DOUBLE;
        cells[i].payload.d = data[i];
        slots[i] = &cells[i];
    }
    TevlValue list;
    std::memset(&list, 0, sizeof list);
    list.type = TEVL_LIST;
    list.payload.slots = slots.data();
    list.length = static_cast<int64_t>(slots.size());
    // Larger than any real round, so the first successful one replaces it.
    double best = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        TevlContext *ctx = contextWith(s, "x", &list);
        if (ctx == nullptr)
            return -1;
        auto t0 = Clock::now();
        XUStatus st = ctx->tevl_run_source(ctx, "s = sort(x);");
        // Taken before the result is fetched, so copying a million numbers out is not part of the
        // time.
        const double t = since(t0);
        TevlValue *out = nullptr;
        if (st == XU_OK && ctx->tevl_get_variable(ctx, "s", &out, s.pool) == XU_OK &&
            out->type == TEVL_LIST) {
            best = std::min(best, t);
            // Every round refills the vector; without this the second would leave 2,000,000
            // numbers and the comparison in main would fail.
            sorted->clear();
            for (int64_t i = 0; i < out->length; ++i)
                sorted->push_back(out->payload.slots[i]->payload.d);
        } else {
            std::fprintf(stderr, "bench_tevl_builtins: sort failed (0x%08x)\n", static_cast<unsigned>(st));
            // The negative value marks the failure but lets the clean-up below run before the loop
            // is left.
            best = -1;
        }
        ctx->tevl_context_destroy(ctx);
        // out was fetched with this pool, so its numbers have to be copied into sorted before the
        // reset.
        s.pool->poolReset(s.pool);
        if (best < 0)
            break;
    }
    return best;
}

double tevlJson(TevlSide &s, const std::string &text, bool *ok)
{
    TevlValue cell;
    std::memset(&cell, 0, sizeof cell);
    cell.type = TEVL_STRING;
    // The cell only points at the caller's text, with the length given separately in bytes.
    cell.payload.text = const_cast<char *>(text.c_str());
    cell.length = static_cast<int64_t>(text.size());
    double best = 1e30;
    *ok = false;
    for (int r = 0; r < kRounds; ++r) {
        TevlContext *ctx = contextWith(s, "doc", &cell);
        if (ctx == nullptr)
            return -1;
        auto t0 = Clock::now();
        XUStatus st = ctx->tevl_run_source(ctx, "v = json2tevl(doc);");
        const double t = since(t0);
        // Untimed check that the parse gave a dictionary with a plausible number of records;
        // python() applies the same floor of 1000.
        XUStatus check = ctx->tevl_run_source(ctx, "ok = isDictionary(v) & dim(v.records) > 1000;");
        TevlValue *out = nullptr;
        *ok = st == XU_OK && check == XU_OK && ctx->tevl_get_variable(ctx, "ok", &out, s.pool) == XU_OK &&
              out->type == TEVL_BOOLEAN && out->payload.b;
        ctx->tevl_context_destroy(ctx);
        s.pool->poolReset(s.pool);
        if (!*ok) {
            std::fprintf(stderr, "bench_tevl_builtins: json2tevl failed (0x%08x)\n", static_cast<unsigned>(st));
            return -1;
        }
        best = std::min(best, t);
    }
    return best;
}

// Returns the best time of table.sort. ok turns false if any round fails or leaves the first
// element greater than the last; the order in between is not checked.
double luaSort(const std::vector<double> &data, bool *ok)
{
    double best = 1e30;
    *ok = true;
    for (int r = 0; r < kRounds; ++r) {
        // table.sort works in place, so a state kept from the previous round would hand it numbers
        // already in order.
        lua_State *L = luaL_newstate();
        luaL_openlibs(L);
        // Reserves the array part up front, so filling the table does not grow it repeatedly.
        lua_createtable(L, static_cast<int>(data.size()), 0);
        for (size_t i = 0; i < data.size(); ++i) {
            lua_pushnumber(L, data[i]);
            // The pushed number is on top and the table below it at -2; rawseti pops the number.
            // Lua counts from 1, so data[0] becomes x[1].
            lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
        }
        lua_setglobal(L, "x");
        // Compiles the chunk before the clock starts and leaves it on the stack as the function
        // that lua_pcall runs.
        if (luaL_loadstring(L, "table.sort(x)") != LUA_OK) {
            lua_close(L);
            *ok = false;
            return -1;
        }
        auto t0 = Clock::now();
        const int rc = lua_pcall(L, 0, 0, 0);
        const double t = since(t0);
        if (rc == LUA_OK) {
            lua_getglobal(L, "x");
            lua_rawgeti(L, -1, 1);
            // The first element now lies above the table, which has moved to -2. After this push
            // the first element is at -2 and the last at -1.
            lua_rawgeti(L, -2, static_cast<lua_Integer>(data.size()));
            *ok = *ok && lua_tonumber(L, -2) <= lua_tonumber(L, -1);
        } else {
            *ok = false;
        }
        lua_close(L);
        best = std::min(best, t);
    }
    return best;
}

/* Python times itself: sorted() of the numbers and json.loads of the text. */
bool python(const std::vector<double> &data, const std::string &json, double *sortTime,
            double *jsonTime, double *first, double *last)
{
    std::string numbersText;
    char hex[64];
    for (double x : data) {
        // Hexadecimal floating point carries every bit, for example 1.5 as 0x1.8p+0, so Python
        // sorts exactly the same doubles and the ends can be compared with ==.
        std::snprintf(hex, sizeof hex, "%a\n", x);
        numbersText += hex;
    }
    const std::string numbersPath = tempFile(numbersText), jsonPath = tempFile(json);
    bool ok = false;
    if (!numbersPath.empty() && !jsonPath.empty()) {
        // The script is one single-quoted shell argument, so it can use only double quotes inside.
        // It starts on a new line so that its statements begin at column 0. The two paths and the
        // round count follow as argv 1 to 3.
        std::string cmd = "/usr/bin/python3 -c '\n"
                          "import json, sys, time\n"
                          "data = [float.fromhex(l) for l in open(sys.argv[1])]\n"
                          "text = open(sys.argv[2], encoding=\"utf-8\").read()\n"
                          "bs = bj = 1e30\n"
                          "for r in range(int(sys.argv[3])):\n"
                          "    t0 = time.perf_counter(); s = sorted(data); t1 = time.perf_counter()\n"
                          "    v = json.loads(text); t2 = time.perf_counter()\n"
                          "    bs = min(bs, t1 - t0); bj = min(bj, t2 - t1)\n"
                          "print(bs, bj, s[0].hex(), s[-1].hex(), len(v[\"records\"]))\n"
                          "' " +
                          numbersPath + " " + jsonPath + " " + std::to_string(kRounds);
        if (FILE *p = popen(cmd.c_str(), "r")) {
            char a[64], b[64];
            long records = 0;
            // %63s leaves room for the terminator in the 64-byte buffers. All five fields have to
            // be read before the ends are converted.
            if (std::fscanf(p, "%lf %lf %63s %63s %ld", sortTime, jsonTime, a, b, &records) == 5) {
                *first = std::strtod(a, nullptr);
                *last = std::strtod(b, nullptr);
                ok = records > 1000;
            }
            // A non-zero exit status overrides output that parsed well.
            if (pclose(p) != 0)
                ok = false;
        }
    }
    // Runs on every path; for a file that was not created the path is empty and unlink merely
    // fails.
    unlink(numbersPath.c_str());
    unlink(jsonPath.c_str());
    if (!ok)
        std::fprintf(stderr, "bench_tevl_builtins: /usr/bin/python3 did not run\n");
    return ok;
}

} // namespace

int main()
{
    XUKernelConfig cfg{};
    cfg.quiet = TRUE;
    TevlSide s;
    s.h = xuKernelCreate(&cfg);
    if (s.h == nullptr)
        return 1;
    XUExtensionh ext = s.h->xuExtensionLoad(s.h, u"xutevl", 6, nullptr);
    if (ext == nullptr) {
        std::fprintf(stderr, "bench_tevl_builtins: xutevl could not be loaded\n");
        return 1;
    }
    s.instance = static_cast<TevlInstance *>(ext);
    XUPoolCreateParms pp{};
    s.pool = s.h->xuPoolCreate(s.h, &pp, nullptr, "bench builtins");

    const std::vector<double> data = numbers();
    const std::string json = document();
    std::vector<double> sorted;
    const double tevlSortTime = tevlSort(s, data, &sorted);
    bool jsonOk = false;
    const double tevlJsonTime = tevlJson(s, json, &jsonOk);
    bool luaOk = false;
    const double luaSortTime = luaSort(data, &luaOk);
    double pySort = 0, pyJson = 0, first = 0, last = 0;
    const bool pyOk = python(data, json, &pySort, &pyJson, &first, &last);

    // std::sort on a copy gives the reference order; data itself stays unsorted.
    std::vector<double> expected = data;
    std::sort(expected.begin(), expected.end());
    // TEVL's result is compared element by element, Python's only at its two ends. A failed Python
    // run therefore also makes this false.
    const bool sortAgrees = sorted == expected && pyOk && first == expected.front() && last == expected.back();
    const double mb = static_cast<double>(json.size()) / (1 << 20);

    std::printf("sort of %d random doubles, best of %d rounds\n", kNumbers, kRounds);
    std::printf("  TEVL sort()       %8.1f ms\n", tevlSortTime * 1e3);
    std::printf("  Python sorted()   %8.1f ms   TEVL/Python %.2f\n", pySort * 1e3, tevlSortTime / pySort);
    std::printf("  Lua table.sort    %8.1f ms   TEVL/Lua    %.2f\n", luaSortTime * 1e3,
                tevlSortTime / luaSortTime);
    std::printf("  sorted results agree: %s\n", sortAgrees ? "yes" : "NO");
    std::printf("json2tevl of a %.1f MB document, best of %d rounds\n", mb, kRounds);
    std::printf("  TEVL json2tevl    %8.1f ms   %6.1f MB/s\n", tevlJsonTime * 1e3, mb / tevlJsonTime);
    std::printf("  Python json.loads %8.1f ms   %6.1f MB/s   TEVL/Python %.2f\n", pyJson * 1e3,
                mb / pyJson, tevlJsonTime / pyJson);

    // Released in reverse order of creation: pool, extension, then the kernel both came from.
    xumPoolDestroy(s.pool);
    static_cast<XUGeneric *>(ext)->destroy(ext);
    xuKernelDestroy(s.h);
    // The status reflects correct results and completed runs, not speed: a slow TEVL still exits
    // with 0. Python's success counts through sortAgrees.
    return sortAgrees && jsonOk && luaOk && tevlSortTime > 0 && tevlJsonTime > 0 ? 0 : 1;
}
