/*
 * bench_template - template scripts through the engine against Jinja2, ERB
 * and Lua 5.4 measured in the same run, and how the engine scales with the
 * size of a template.
 *
 * Three loops run through the engine as a host runs them (parseTemplate
 * once; beginRun, runStatements until it hands back no text, endRun per
 * round), every text going to a sink that discards it:
 *   counter      the 100,000-line counter loop;
 *   function     a typed script function called per line, building a String
 *                (concatenation) that a String method changes;
 *   enumeration  an ObjectArray of 1,000 Strings walked with an enumeration,
 *                100 times.
 * The peers (bench/peers/) render the same loops, each compiled once. Peers
 * and ours take turns, so that both meet the same load on a shared machine;
 * each side's best round counts. Ours run in a fresh process per turn, as
 * the peers do: on a virtual machine one process can run at half the speed
 * of the next for its whole life, so each side gets as many draws. The table gives nanoseconds per
 * iteration, our time over each peer's, and whether the output sizes
 * agree.
 *
 * `bench_template LOOP [ROUNDS]` runs only that loop of ours, many rounds
 * (15 unless told), for a profiler.
 *
 * Then templates of 20,000 and 80,000 declarations and of 80,000 set
 * statements run through xuhost (output to /dev/null); each run's wall time
 * (the best of three) and peak resident memory are printed with the time
 * ratio of the two sizes and the memory per statement above an empty
 * template's.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "xukernel_host.h"
#include "xuscript.h"

#ifndef XU_BENCH_PEERS_DIR
#error "XU_BENCH_PEERS_DIR names the folder of the peer scripts"
#endif

namespace {

constexpr int kLines = 100000; /* of the counter and function loops */
constexpr int kPasses = 100;   /* over the 1,000 items */
constexpr int kRounds = 5;        /* of a profiling run */
constexpr int kTurns = 3;         /* peers, then ours, taking turns */
constexpr int kRoundsPerTurn = 2;

using Clock = std::chrono::steady_clock;

struct Loop {
    const char *name;
    long iterations;
    std::string source; /* UTF-8 template text */
};

std::vector<Loop> loops()
{
    const std::string n = std::to_string(kLines);
    return {
        {"counter", kLines,
         "<% int i = 0 %><% do while i < " + n + " %>line <%= i %>\n<% set i = i + 1 %><% done %>"},
        {"function", kLines,
         "<% function String label( String name, int n ) %><%\n"
         "string s = \"item \" %><%\n"
         "s.append(name) %><%\n"
         "s.append(n) %><%\n"
         "return s %><%\n"
         "endfunction %><%\n"
         "int i = 0 %><%\n"
         "string t = \"\" %><%\n"
         "do while i < " + n + " %><%\n"
         "t = label(\"x\", i) %><%\n"
         "t.toUpper() %><%= t %>\n<% set i = i + 1 %><% done %>"},
        {"enumeration", 1000L * kPasses,
         "<% declare ObjectArray list %><% new list=ObjectArray() %><% int i = 0 %><%\n"
         "declare String s %><% do while i < 1000 %><% new s=String() %><%\n"
         "call s.append(\"item \") %><% call s.append(i) %><% call list.add(s) %><%\n"
         "set i = i + 1 %><% done %><%\n"
         "declare ObjectEnumeration e = list.items() %><% int k = 0 %><%\n"
         "do while k < " + std::to_string(kPasses) + " %><% call e.restart() %><%\n"
         "do while e.hasMoreItems() %><%= e.nextObject() %>\n<% done %><%\n"
         "set k = k + 1 %><% done %>"},
    };
}

/* UTF-16 of an ASCII text. */
std::u16string wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }

/* The engine loaded as a host loads it, with one context. */
class Engine {
public:
    Engine()
    {
        XUKernelConfig cfg{};
        cfg.quiet = TRUE;
        h_ = xuKernelCreate(&cfg);
        if (h_ == nullptr)
            return;
        engine_ = static_cast<XUScriptHandle>(xuExtensionLoad(h_, u"xuscript", 8, nullptr));
        if (engine_ != nullptr)
            context_ = engine_->createContext(engine_, nullptr, nullptr);
    }
    ~Engine()
    {
        if (context_ != nullptr)
            context_->destroyContext(context_);
        if (engine_ != nullptr)
            xuObjectDestroy(engine_);
        if (h_ != nullptr)
            xuKernelDestroy(h_);
    }
    bool ready() const { return context_ != nullptr; }

    /* Best seconds of kRounds runs of the template; *bytes gets the UTF-8
     * size of its output (ASCII here: one byte a unit). false on a
     * failure. */
    bool time(const std::string &source, double *seconds, size_t *bytes, int rounds = kRounds)
    {
        std::u16string text = wide(source);
        XUString view;
        context_->xustring->stringInitStatic(context_->xustring, &view, nullptr, text.data(),
                                             static_cast<XUStrSize>(text.size()));
        ScriptStatement *list = nullptr;
        if (context_->parseTemplate(context_, &view, &list) != XU_OK)
            return false;
        double best = 1e30;
        bool ok = true;
        for (int round = 0; round < rounds && ok; ++round) {
            size_t units = 0;
            auto t0 = Clock::now();
            context_->beginRun(context_, list);
            for (;;) {
                XUString *out = nullptr;
                XUStatus status = context_->runStatements(context_, &out);
                if (out != nullptr) {
                    units += static_cast<size_t>(out->len);
                    out->extHandle->stringDestroy(out);
                }
                if (status != XU_OK) {
                    ok = false;
                    break;
                }
                if (out == nullptr)
                    break;
            }
            context_->endRun(context_);
            best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
            *bytes = units;
        }
        context_->freeStatements(context_, list);
        *seconds = best;
        return ok;
    }

private:
    XUHndlp h_ = nullptr;
    XUScriptHandle engine_ = nullptr;
    XUScriptContext *context_ = nullptr;
};

/* A peer's figures: loop name -> {ns per iteration, output bytes}. */
using PeerFigures = std::map<std::string, std::pair<double, size_t>>;

/* The faster figure of each loop. */
void keepBest(PeerFigures *best, const PeerFigures &figures)
{
    for (const auto &f : figures) {
        auto it = best->find(f.first);
        if (it == best->end() || f.second.first < it->second.first)
            (*best)[f.first] = f.second;
    }
}

bool runPeer(const std::string &command, PeerFigures *figures)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char name[64];
        double ns = 0;
        size_t bytes = 0;
        if (std::sscanf(line, "%63s %lf %zu", name, &ns, &bytes) == 3)
            (*figures)[name] = {ns, bytes};
    }
    return pclose(pipe) == 0 && figures->size() == 3;
}

/* ------------------------------------------------------------- scaling */

std::string binDir()
{
    std::array<char, 4096> path{};
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    std::string self(path.data(), n > 0 ? static_cast<size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

struct Usage {
    double seconds = 0;
    long peakKb = 0;
    int status = -1;
};

/* One `xuhost run FILE` with standard output on /dev/null. */
Usage runHostOnce(const std::string &host, const std::string &file)
{
    Usage u;
    std::fflush(nullptr); /* the child must not write what this process holds */
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        FILE *null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        execl(host.c_str(), host.c_str(), "run", file.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return u;
    int status = 0;
    rusage r{};
    if (wait4(pid, &status, 0, &r) != pid)
        return u;
    u.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    u.peakKb = r.ru_maxrss;
    u.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return u;
}

/* The best of three runs. */
Usage runHost(const std::string &host, const std::string &file)
{
    Usage best = runHostOnce(host, file);
    for (int i = 1; i < 3; ++i) {
        Usage u = runHostOnce(host, file);
        if (u.status != 0)
            return u;
        if (u.seconds < best.seconds)
            best = u;
    }
    return best;
}

std::string writeTemplate(const std::string &dir, const std::string &name,
                          const std::string &text)
{
    std::string path = dir + "/" + name + ".xus";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string declarations(int n)
{
    std::string t;
    for (int i = 0; i < n; ++i)
        t += "<% int v" + std::to_string(i) + " = " + std::to_string(i) + " %>";
    return t;
}

std::string sets(int n)
{
    std::string t = "<% int i = 0 %>";
    for (int i = 0; i < n; ++i)
        t += "<% set i = i + 1 %>";
    return t + "<%= i %>\n";
}

int scaling()
{
    std::string host = binDir() + "/xuhost";
    char scratch[] = "/tmp/bench_template.XXXXXX";
    if (mkdtemp(scratch) == nullptr) {
        std::perror("bench_template: mkdtemp");
        return 1;
    }
    std::string dir = scratch;
    Usage empty = runHost(host, writeTemplate(dir, "empty", "<% int i = 0 %>"));
    struct Size {
        const char *what;
        int statements;
        std::string path;
        Usage usage;
    } sizes[] = {
        {"declarations", 20000, writeTemplate(dir, "decl20000", declarations(20000)), {}},
        {"declarations", 80000, writeTemplate(dir, "decl80000", declarations(80000)), {}},
        {"set statements", 80000, writeTemplate(dir, "set80000", sets(80000)), {}},
    };
    int failed = empty.status == 0 ? 0 : 1;
    std::printf("\n%-16s %10s %10s %12s %14s\n", "template", "statements", "seconds", "peak KB",
                "bytes/stmt");
    for (Size &s : sizes) {
        s.usage = runHost(host, s.path);
        failed += s.usage.status == 0 ? 0 : 1;
        double perStatement =
            static_cast<double>(s.usage.peakKb - empty.peakKb) * 1024.0 / s.statements;
        std::printf("%-16s %10d %10.3f %12ld %14.0f%s\n", s.what, s.statements, s.usage.seconds,
                    s.usage.peakKb, perStatement, s.usage.status == 0 ? "" : "  (run failed)");
    }
    std::printf("time ratio of 80,000 to 20,000 declarations: %.2f, %.2f without the %.3f s "
                "of an empty template's run (linear: 4)\n",
                sizes[1].usage.seconds / sizes[0].usage.seconds,
                (sizes[1].usage.seconds - empty.seconds) / (sizes[0].usage.seconds - empty.seconds),
                empty.seconds);
    std::printf("empty template: %ld KB peak\n", empty.peakKb);
    for (Size &s : sizes)
        std::remove(s.path.c_str());
    std::remove((dir + "/empty.xus").c_str());
    rmdir(dir.c_str());
    return failed;
}

/* One turn of ours, in its own process: each loop `rounds` times, printed
 * as the peers print theirs (name, ns per iteration, output bytes). */
int turn(int rounds)
{
    Engine engine;
    if (!engine.ready())
        return 1;
    int failed = 0;
    for (const Loop &loop : loops()) {
        double seconds = 0;
        size_t bytes = 0;
        if (!engine.time(loop.source, &seconds, &bytes, rounds)) {
            std::fprintf(stderr, "bench_template: the %s loop failed\n", loop.name);
            ++failed;
            continue;
        }
        std::printf("%s %.3f %zu\n", loop.name,
                    seconds * 1e9 / static_cast<double>(loop.iterations), bytes);
    }
    return failed == 0 ? 0 : 1;
}

/* Only one loop of ours, for a profiler: `rounds` runs after one to warm
 * up. */
int profile(const char *name, int rounds)
{
    Engine engine;
    if (!engine.ready())
        return 1;
    for (const Loop &loop : loops()) {
        if (std::strcmp(loop.name, name) != 0)
            continue;
        double seconds = 0;
        size_t bytes = 0;
        if (!engine.time(loop.source, &seconds, &bytes, 1) ||
            !engine.time(loop.source, &seconds, &bytes, rounds))
            return 1;
        std::printf("%s %.1f ns\n", loop.name,
                    seconds * 1e9 / static_cast<double>(loop.iterations));
        return 0;
    }
    std::fprintf(stderr, "bench_template: no loop \"%s\"\n", name);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--turn") == 0)
        return turn(std::max(1, std::atoi(argv[2])));
    if (argc > 1)
        return profile(argv[1], argc > 2 ? std::max(1, std::atoi(argv[2])) : 3 * kRounds);
    /* Turns of every peer, then ours: on a shared machine both sides meet
     * the same load, and each keeps its best. */
    char args[64];
    std::snprintf(args, sizeof args, " %d %d %d", kLines, kPasses, kRoundsPerTurn);
    const std::string peers = XU_BENCH_PEERS_DIR;
    struct Peer {
        const char *name;
        std::string command;
        PeerFigures figures;
        bool ran;
    } peerRuns[] = {
        {"Jinja2", "/usr/bin/python3 " + peers + "/template_jinja2.py" + args, {}, true},
        {"ERB", "ruby " + peers + "/template_erb.rb" + args, {}, true},
        {"Lua", "lua5.4 " + peers + "/template_lua.lua" + args, {}, true},
    };
    int failed = 0;
    PeerFigures ours;
    char self[4096];
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0) {
        std::fprintf(stderr, "bench_template: cannot find its own program\n");
        return 1;
    }
    self[selfLength] = '\0';
    const std::string ourTurn =
        std::string(self) + " --turn " + std::to_string(kRoundsPerTurn) + " 2>&1";
    for (int turn = 0; turn < kTurns; ++turn) {
        for (Peer &p : peerRuns) {
            PeerFigures figures;
            if (!p.ran || !runPeer(p.command + " 2>&1", &figures)) {
                if (p.ran)
                    std::fprintf(stderr, "bench_template: the %s peer did not run (%s)\n",
                                 p.name, p.command.c_str());
                failed += p.ran ? 1 : 0;
                p.ran = false;
                continue;
            }
            keepBest(&p.figures, figures);
        }
        PeerFigures mine;
        if (!runPeer(ourTurn, &mine)) {
            std::fprintf(stderr, "bench_template: our turn failed (%s)\n", ourTurn.c_str());
            ++failed;
        }
        keepBest(&ours, mine);
    }

    std::printf("%-12s %10s", "loop", "ours ns");
    for (const Peer &p : peerRuns)
        std::printf(" %10s ns %9s", p.name, "ours/peer");
    std::printf("  %s\n", "same size");
    for (const Loop &loop : loops()) {
        auto mine = ours.find(loop.name);
        if (mine == ours.end())
            continue;
        std::printf("%-12s %10.1f", loop.name, mine->second.first);
        bool same = true;
        for (const Peer &p : peerRuns) {
            auto theirs = p.figures.find(loop.name);
            if (theirs == p.figures.end()) {
                std::printf(" %13s %9s", "-", "-");
                continue;
            }
            same = same && theirs->second.second == mine->second.second;
            std::printf(" %13.1f %8.2fx", theirs->second.first,
                        mine->second.first / theirs->second.first);
        }
        std::printf("  %s\n", same ? "yes" : "NO");
        failed += same ? 0 : 1;
    }
    std::printf("aims: at most 0.5x of Jinja2 and at most 1x of Lua on every loop\n");

    failed += scaling();
    return failed == 0 ? 0 : 1;
}
