/*
 * bench_tevl - a generated straight-line program of 200,000 statements
 * (x = x + A * B; with varying constants) compiled and run by the TEVL
 * interpreter, by Lua 5.4 (load and call, in this process) and by Python 3
 * (compile and exec, timed inside a python3 process), in the same run.
 *
 * Prints, for each, the best nanoseconds per statement for compiling,
 * running and both, the ratios to Lua and to Python, and whether the three
 * final values of x agree; then the resident memory a compiled statement
 * costs TEVL and Lua (the growth of this process over the first compile).
 * TEVL and Lua run their rounds in three fresh processes, each side keeping
 * its best: on a virtual machine one process can run at half the speed of
 * the next for its whole life, so each side gets as many draws.
 */
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <lua5.4/lauxlib.h>
#include <lua5.4/lua.h>
#include <lua5.4/lualib.h>

#include "xukernel_host.h"
#include "xutevl.h"

namespace {

constexpr int kStatements = 200000;
constexpr int kRounds = 5; /* in each process */
constexpr int kTurns = 3;  /* fresh processes of TEVL and Lua */

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

/* The program in a language's own spelling: a first line setting x to 0,
 * then one statement per line. */
std::string program(const char *first, const char *format)
{
    std::string text = first;
    char line[64];
    for (int i = 0; i < kStatements; ++i) {
        std::snprintf(line, sizeof line, format, i % 9 + 1, i % 7 + 2);
        text += line;
    }
    return text;
}

struct Timing {
    double compile = 1e30;
    double run = 1e30;
    double total = 1e30;
    int64_t x = 0;
    bool ok = false;
    double residentPerStatement = 0; /* of the first round's compile */
};

/* The resident bytes of this process. */
double residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void keepBest(Timing &t, double compile, double run)
{
    t.compile = std::min(t.compile, compile);
    t.run = std::min(t.run, run);
    t.total = std::min(t.total, compile + run);
}

Timing benchTevl(XUHndlp h)
{
    Timing t;
    XUExtensionh ext = h->xuExtensionLoad(h, u"xutevl", 6, nullptr);
    if (ext == nullptr) {
        std::fprintf(stderr, "bench_tevl: xutevl could not be loaded\n");
        return t;
    }
    auto *instance = static_cast<TevlInstance *>(ext);
    const std::string text = program("x = 0;\n", "x = x + %d * %d;\n");
    XUPoolCreateParms pp{};
    XUPoolh pool = h->xuPoolCreate(h, &pp, nullptr, "bench tevl");
    for (int r = 0; r < kRounds; ++r) {
        TevlContext *ctx = instance->contextFactory(instance, "bench", nullptr, h->defaultJnl);
        if (ctx == nullptr)
            break;
        const double resident0 = residentBytes();
        auto t0 = Clock::now();
        XUStatus st = ctx->tevl_compile_source(ctx, text.c_str());
        if (st == XU_OK)
            st = ctx->tevl_compile_finish(ctx);
        double compile = since(t0);
        if (r == 0)
            t.residentPerStatement = (residentBytes() - resident0) / kStatements;
        t0 = Clock::now();
        if (st == XU_OK)
            st = ctx->tevl_run_program(ctx);
        double run = since(t0);
        TevlValue *x = nullptr;
        if (st == XU_OK && ctx->tevl_get_variable(ctx, "x", &x, pool) == XU_OK &&
            x->type == TEVL_INT64) {
            t.x = x->payload.i64;
            t.ok = true;
            keepBest(t, compile, run);
        } else {
            std::fprintf(stderr, "bench_tevl: the TEVL run failed (0x%08x)\n",
                         static_cast<unsigned>(st));
        }
        ctx->tevl_context_destroy(ctx);
    }
    xumPoolDestroy(pool);
    static_cast<XUGeneric *>(ext)->destroy(ext);
    return t;
}

Timing benchLua()
{
    Timing t;
    const std::string text = program("x = 0\n", "x = x + %d * %d\n");
    for (int r = 0; r < kRounds; ++r) {
        lua_State *L = luaL_newstate();
        luaL_openlibs(L);
        const double resident0 = residentBytes();
        auto t0 = Clock::now();
        int rc = luaL_loadbuffer(L, text.data(), text.size(), "bench");
        double compile = since(t0);
        if (r == 0)
            t.residentPerStatement = (residentBytes() - resident0) / kStatements;
        t0 = Clock::now();
        if (rc == LUA_OK)
            rc = lua_pcall(L, 0, 0, 0);
        double run = since(t0);
        if (rc == LUA_OK) {
            lua_getglobal(L, "x");
            t.x = static_cast<int64_t>(lua_tointeger(L, -1));
            t.ok = true;
            keepBest(t, compile, run);
        } else {
            std::fprintf(stderr, "bench_tevl: Lua failed: %s\n", lua_tostring(L, -1));
        }
        lua_close(L);
    }
    return t;
}

/* Python times itself, so process start and reading the file stay out. */
Timing benchPython()
{
    Timing t;
    char path[] = "/tmp/bench_tevl_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return t;
    const std::string text = program("x = 0\n", "x = x + %d * %d\n");
    bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (written) {
        std::string cmd = "/usr/bin/python3 -c '\n"
                          "import sys, time\n"
                          "src = open(sys.argv[1]).read()\n"
                          "for r in range(int(sys.argv[2])):\n"
                          "    t0 = time.perf_counter(); code = compile(src, \"bench\", \"exec\")\n"
                          "    t1 = time.perf_counter(); g = {}; exec(code, g)\n"
                          "    t2 = time.perf_counter()\n"
                          "    print(t1 - t0, t2 - t1, g[\"x\"])\n"
                          "' ";
        cmd += path;
        cmd += " " + std::to_string(kRounds);
        if (FILE *p = popen(cmd.c_str(), "r")) {
            double compile = 0, run = 0;
            long long x = 0;
            while (std::fscanf(p, "%lf %lf %lld", &compile, &run, &x) == 3) {
                keepBest(t, compile, run);
                t.x = x;
                t.ok = true;
            }
            if (pclose(p) != 0)
                t.ok = false;
        }
    }
    unlink(path);
    if (!t.ok)
        std::fprintf(stderr, "bench_tevl: /usr/bin/python3 did not run the program\n");
    return t;
}

void row(const char *name, const Timing &t, const Timing &lua, const Timing &python)
{
    const double perStatement = 1e9 / kStatements;
    std::printf("%-8s %12.1f %12.1f %12.1f %10.2f %10.3f  %" PRId64 "\n", name,
                t.compile * perStatement, t.run * perStatement, t.total * perStatement,
                t.total / lua.total, t.total / python.total, t.x);
}

} // namespace

/* A side's figures as one line of a turn, and back. */
void printTiming(const char *side, const Timing &t)
{
    std::printf("%s %.9f %.9f %.9f %" PRId64 " %d %.1f\n", side, t.compile, t.run, t.total, t.x,
                t.ok ? 1 : 0, t.residentPerStatement);
}

/* The TEVL and Lua rounds of kTurns fresh processes of this program. */
bool turns(const char *self, Timing *tevl, Timing *lua)
{
    const std::string cmd = std::string(self) + " --turn";
    for (int turn = 0; turn < kTurns; ++turn) {
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr)
            return false;
        char side[16];
        Timing got;
        int ok = 0;
        while (std::fscanf(p, "%15s %lf %lf %lf %" SCNd64 " %d %lf", side, &got.compile, &got.run,
                           &got.total, &got.x, &ok, &got.residentPerStatement) == 7) {
            Timing &t = std::strcmp(side, "tevl") == 0 ? *tevl : *lua;
            if (!ok)
                return pclose(p), false;
            if (!t.ok)
                t.residentPerStatement = got.residentPerStatement;
            t.ok = true;
            t.x = got.x;
            t.compile = std::min(t.compile, got.compile);
            t.run = std::min(t.run, got.run);
            t.total = std::min(t.total, got.total);
        }
        if (pclose(p) != 0)
            return false;
    }
    return tevl->ok && lua->ok;
}

int main(int argc, char **argv)
{
    /* "bench_tevl tevl" runs only the interpreter, for profiling. */
    const bool only = argc > 1 && std::string(argv[1]) == "tevl";
    const bool turnOnly = argc > 1 && std::string(argv[1]) == "--turn";
    Timing tevl, lua;
    if (!only && !turnOnly) {
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) {
            std::fprintf(stderr, "bench_tevl: cannot find its own program\n");
            return 1;
        }
        self[length] = '\0';
        if (!turns(self, &tevl, &lua)) {
            std::fprintf(stderr, "bench_tevl: a turn of TEVL and Lua failed\n");
            return 1;
        }
    } else {
        XUKernelConfig cfg{};
        cfg.quiet = TRUE;
        XUHndlp h = xuKernelCreate(&cfg);
        if (h == nullptr) {
            std::fprintf(stderr, "bench_tevl: no kernel\n");
            return 1;
        }
        tevl = benchTevl(h);
        xuKernelDestroy(h);
        if (turnOnly) {
            lua = benchLua();
            printTiming("tevl", tevl);
            printTiming("lua", lua);
            return tevl.ok && lua.ok ? 0 : 1;
        }
        lua = tevl;
    }
    Timing python = only ? tevl : benchPython();

    std::printf("%d statements x = x + A * B; best of %d rounds, ns per statement\n", kStatements,
                only ? kRounds : kRounds * kTurns);
    std::printf("%-8s %12s %12s %12s %10s %10s  %s\n", "", "compile", "run", "total", "/Lua",
                "/Python", "x");
    row("TEVL", tevl, lua, python);
    row("Lua 5.4", lua, lua, python);
    row("Python", python, lua, python);
    bool agree = tevl.ok && lua.ok && python.ok && tevl.x == lua.x && lua.x == python.x;
    std::printf("resident bytes per compiled statement: TEVL %.0f, Lua 5.4 %.0f\n",
                tevl.residentPerStatement, lua.residentPerStatement);
    std::printf("final values agree: %s\n", agree ? "yes" : "NO");
    return agree ? 0 : 1;
}
