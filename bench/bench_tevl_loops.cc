/*
 * bench_tevl_loops - three loops run by the TEVL interpreter, by Lua 5.4
 * (in this process) and by Python 3 (timed inside a python3 process), in
 * the same run:
 *   arithmetic   x = x + i * 2                  5,000,000 times
 *   call         y = f(y), f returning a + 1    1,000,000 times
 *   text         s = 'a' || i; n = n + dim(s)   1,000,000 times
 *   list         append 1,000,000 numbers to a list, then sum them over it
 *   recursion    fib(27), each of its 635,621 calls an iteration
 * Each program runs at top level with global variables in every language.
 * Prints the best nanoseconds per iteration (compile and run) of six
 * rounds, the ratios to Lua and Python, and whether the results agree.
 * The rounds run two by two in three fresh processes for every side (TEVL
 * and Lua in one, Python in its own): on a virtual machine one process can
 * run at half the speed of the next for its whole life, so each side gets
 * as many draws.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include <lua5.4/lauxlib.h>
#include <lua5.4/lua.h>
#include <lua5.4/lualib.h>

#include "bench_tevl_host.h"

namespace {

constexpr int kRounds = 3;        /* processes per side, and rounds of `tevl` */
constexpr int kRoundsPerTurn = 2; /* in each process */

struct Loop {
    const char *name;
    long iterations;
    const char *result; /* the variable that holds the answer */
    const char *tevl;
    const char *lua;
    const char *python;
};

const Loop kLoops[] = {
    {"arithmetic", 5000000, "x",
     "x = 0; do i = 1 to 5000000; x = x + i * 2; end;",
     "x = 0 for i = 1, 5000000 do x = x + i * 2 end",
     "x = 0\nfor i in range(1, 5000001):\n    x = x + i * 2\n"},
    {"call", 1000000, "y",
     "function f(a); return a + 1; end; y = 0; do i = 1 to 1000000; y = f(y); end;",
     "function f(a) return a + 1 end y = 0 for i = 1, 1000000 do y = f(y) end",
     "def f(a):\n    return a + 1\ny = 0\nfor i in range(1, 1000001):\n    y = f(y)\n"},
    {"text", 1000000, "n",
     "n = 0; do i = 1 to 1000000; s = 'a' || i; n = n + dim(s); end;",
     "n = 0 for i = 1, 1000000 do s = 'a' .. i n = n + #s end",
     "n = 0\nfor i in range(1, 1000001):\n    s = 'a' + str(i)\n    n = n + len(s)\n"},
    {"list", 1000000, "s",
     "L = {}; do i = 1 to 1000000; L[dim(L) + 1] = i; end; s = 0; do v over L; s = s + v; end;",
     "L = {} for i = 1, 1000000 do L[#L + 1] = i end s = 0 for _, v in ipairs(L) do s = s + v end",
     "L = []\nfor i in range(1, 1000001):\n    L.append(i)\ns = 0\nfor v in L:\n    s = s + v\n"},
    {"recursion", 635621, "r",
     "function fib(n); if n < 2 then return n; return fib(n - 1) + fib(n - 2); end; r = fib(27);",
     "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end r = fib(27)",
     "def fib(n):\n    if n < 2:\n        return n\n    return fib(n - 1) + fib(n - 2)\nr = fib(27)\n"},
};

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Timing {
    double seconds = 1e30;
    long long result = 0;
    bool ok = false;
};

void keep(Timing &t, double seconds, long long result)
{
    t.seconds = std::min(t.seconds, seconds);
    t.result = result;
    t.ok = true;
}

Timing runTevl(TevlInstance *instance, XUPoolh pool, const Loop &loop, int rounds)
{
    Timing t;
    for (int r = 0; r < rounds; ++r) {
        TevlContext *ctx = instance->contextFactory(instance, "bench", nullptr, nullptr);
        if (ctx == nullptr)
            break;
        auto t0 = Clock::now();
        XUStatus st = ctx->tevl_run_source(ctx, loop.tevl);
        const double seconds = since(t0);
        TevlValue *v = nullptr;
        if (st == XU_OK && ctx->tevl_get_variable(ctx, loop.result, &v, pool) == XU_OK &&
            v->type == TEVL_INT64)
            keep(t, seconds, v->payload.i64);
        else
            std::fprintf(stderr, "bench_tevl_loops: TEVL %s failed (0x%08x)\n", loop.name,
                         static_cast<unsigned>(st));
        ctx->tevl_context_destroy(ctx);
    }
    return t;
}

Timing runLua(const Loop &loop, int rounds)
{
    Timing t;
    for (int r = 0; r < rounds; ++r) {
        lua_State *L = luaL_newstate();
        luaL_openlibs(L);
        auto t0 = Clock::now();
        int rc = luaL_loadstring(L, loop.lua);
        if (rc == LUA_OK)
            rc = lua_pcall(L, 0, 0, 0);
        const double seconds = since(t0);
        if (rc == LUA_OK) {
            lua_getglobal(L, loop.result);
            keep(t, seconds, static_cast<long long>(lua_tointeger(L, -1)));
        } else {
            std::fprintf(stderr, "bench_tevl_loops: Lua failed: %s\n", lua_tostring(L, -1));
        }
        lua_close(L);
    }
    return t;
}

/* Python times itself, so that starting the process stays out. */
Timing runPython(const Loop &loop, int rounds)
{
    Timing t;
    char path[] = "/tmp/bench_tevl_loops_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return t;
    const std::string text = loop.python;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    if (written) {
        std::string cmd = "/usr/bin/python3 -c '\n"
                          "import sys, time\n"
                          "src = open(sys.argv[1]).read()\n"
                          "for r in range(int(sys.argv[2])):\n"
                          "    t0 = time.perf_counter(); g = {}\n"
                          "    exec(compile(src, \"bench\", \"exec\"), g)\n"
                          "    print(time.perf_counter() - t0, g[sys.argv[3]])\n"
                          "' ";
        cmd += std::string(path) + " " + std::to_string(rounds) + " " + loop.result;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            double seconds = 0;
            long long result = 0;
            while (std::fscanf(p, "%lf %lld", &seconds, &result) == 2)
                keep(t, seconds, result);
            if (pclose(p) != 0)
                t.ok = false;
        }
    }
    unlink(path);
    if (!t.ok)
        std::fprintf(stderr, "bench_tevl_loops: /usr/bin/python3 did not run %s\n", loop.name);
    return t;
}


/* Rounds of TEVL and of Lua on every loop, in this process: per loop
 * "name tevl-seconds tevl-result lua-seconds lua-result", a failed side
 * printing a negative time. */
int turn(TevlInstance *instance, XUPoolh pool)
{
    for (const Loop &loop : kLoops) {
        const Timing tevl = runTevl(instance, pool, loop, kRoundsPerTurn);
        const Timing lua = runLua(loop, kRoundsPerTurn);
        std::printf("%s %.9f %lld %.9f %lld\n", loop.name, tevl.ok ? tevl.seconds : -1.0,
                    tevl.result, lua.ok ? lua.seconds : -1.0, lua.result);
    }
    return 0;
}

/* The rounds of the other sides, each in a fresh process of this program. */
bool ownRounds(const char *self, Timing *tevl, Timing *lua, size_t count)
{
    const std::string cmd = std::string(self) + " --turn";
    for (int r = 0; r < kRounds; ++r) {
        FILE *p = popen(cmd.c_str(), "r");
        if (p == nullptr)
            return false;
        char name[64];
        double ts = 0, ls = 0;
        long long tr = 0, lr = 0;
        while (std::fscanf(p, "%63s %lf %lld %lf %lld", name, &ts, &tr, &ls, &lr) == 5)
            for (size_t i = 0; i < count; ++i) {
                if (std::strcmp(kLoops[i].name, name) != 0)
                    continue;
                if (ts >= 0)
                    keep(tevl[i], ts, tr);
                if (ls >= 0)
                    keep(lua[i], ls, lr);
            }
        if (pclose(p) != 0)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    /* "bench_tevl_loops tevl [loop]" runs only the interpreter (only that
     * loop) in this process, for profiling. */
    const bool only = argc > 1 && std::string(argv[1]) == "tevl";
    const bool turnOnly = argc > 1 && std::string(argv[1]) == "--turn";
    const std::string chosen = only && argc > 2 ? argv[2] : "";
    constexpr size_t kCount = sizeof kLoops / sizeof kLoops[0];
    Timing tevlRuns[kCount], luaRuns[kCount];
    if (!only && !turnOnly) {
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) {
            std::fprintf(stderr, "bench_tevl_loops: cannot find its own program\n");
            return 1;
        }
        self[length] = '\0';
        if (!ownRounds(self, tevlRuns, luaRuns, kCount)) {
            std::fprintf(stderr, "bench_tevl_loops: a round of TEVL and Lua failed\n");
            return 1;
        }
    }
    XUHndlp h = nullptr;
    XUExtensionh ext = benchLoadTevl("bench_tevl_loops", &h);
    if (ext == nullptr)
        return 1;
    XUPoolCreateParms pp{};
    XUPoolh pool = h->xuPoolCreate(h, &pp, nullptr, "bench tevl loops");
    auto *instance = static_cast<TevlInstance *>(ext);
    int rc = 0;
    if (turnOnly) {
        rc = turn(instance, pool);
    } else {
        std::printf("best of %d rounds, ns per iteration (compile and run)\n",
                    only ? kRounds : kRounds * kRoundsPerTurn);
        std::printf("%-11s %10s %10s %10s %9s %9s  %s\n", "loop", "TEVL", "Lua 5.4", "Python",
                    "/Lua", "/Python", "results agree");
        bool agree = true;
        for (size_t i = 0; i < kCount; ++i) {
            const Loop &loop = kLoops[i];
            if (!chosen.empty() && chosen != loop.name)
                continue;
            const Timing tevl = only ? runTevl(instance, pool, loop, kRounds) : tevlRuns[i];
            const Timing lua = only ? tevl : luaRuns[i];
            Timing python = tevl;
            for (int r = 0; !only && r < kRounds; ++r) {
                const Timing once = runPython(loop, kRoundsPerTurn);
                if (r == 0 || !once.ok)
                    python = once;
                else
                    keep(python, once.seconds, once.result);
                if (!once.ok)
                    break;
            }
            const double n = 1e9 / static_cast<double>(loop.iterations);
            const bool same = tevl.ok && lua.ok && python.ok && tevl.result == lua.result &&
                              lua.result == python.result;
            agree = agree && same;
            std::printf("%-11s %10.1f %10.1f %10.1f %9.2f %9.2f  %s\n", loop.name,
                        tevl.seconds * n, lua.seconds * n, python.seconds * n,
                        tevl.seconds / lua.seconds, tevl.seconds / python.seconds,
                        same ? "yes" : "NO");
        }
        rc = agree ? 0 : 1;
    }
    xumPoolDestroy(pool);
    static_cast<XUGeneric *>(ext)->destroy(ext);
    xuKernelDestroy(h);
    return rc;
}
