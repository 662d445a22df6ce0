/*
 * bench_cudajit - xuimcCompile of a small generated source (a kernel and a
 * host function, built, loaded and looked up) against the same nvcc
 * command run directly on the same work file, measured in the same run.
 * Each round runs both; the figures are the best of the rounds (the machine may be
 * shared), the medians printed beside them. It prints both times and the
 * ratio of the compile over the direct run (aim: at most 1.1).
 *
 * `bench_cudajit ROUNDS` sets the number of rounds (default 5).
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "xucudajit.h"
#include "xukernel_host.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

const char kSource[] = "__global__ void scale(float *v, float f) { v[threadIdx.x] *= f; }\n"
                       "extern \"C\" int answer(void) { return 42; }\n";

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string narrow(const XUChar *s)
{
    std::string out;
    for (; *s != 0; ++s)
        out += static_cast<char>(*s);
    return out;
}

/* The command, its output read to the end through a pipe as the compile
 * reads it; true when it exits with 0. */
bool runDirect(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    char buf[65536];
    while (rc == 0 && read(fds[0], buf, sizeof buf) > 0) {
    }
    close(fds[0]);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string nvcc = XU_BENCH_NVCC;
    if (nvcc.empty() || access(nvcc.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_cudajit: no nvcc of the CUDA installation\n");
        return 1;
    }
    XUKernelConfig cfg{};
    cfg.quiet = TRUE;
    XUHndlp h = xuKernelCreate(&cfg);
    auto *inst = static_cast<CudajitInstance *>(h->xuExtensionLoad(h, u"xucudajit", 9, nullptr));
    if (inst == nullptr) {
        std::fprintf(stderr, "bench_cudajit: xucudajit did not load\n");
        return 1;
    }
    std::u16string wide(nvcc.begin(), nvcc.end());
    h->xuOptionSet(h, u"CUDA.NVCC", 9, XU_OPT_SCOPE_PROCESS, XU_OPT_TEXT, wide.data(),
                   wide.size() * 2, 0, 0);
    xuimcMessageSink sink{};
    sink.journal = xuKernelCaptureJournal(h);
    xuimcCompiler *comp = inst->xuimcCreateCompiler(inst, &sink, 0);
    if (comp == nullptr) {
        std::fprintf(stderr, "bench_cudajit: no compiler\n");
        return 1;
    }
    comp->xuimcAppendCode(comp, TRUE, kSource, -1);

    /* The direct run needs a work file: the first compile keeps its own. */
    comp->xuimcSetOption(comp, 'E', 1);
    xuimcCodeStream *first = comp->xuimcCompile(comp, &sink, "bench");
    if (first == nullptr || first->xuimcLookup(first, "answer") == nullptr) {
        std::fprintf(stderr, "bench_cudajit: the compile failed\n");
        return 1;
    }
    const std::string dir = narrow(first->tempDir);
    const std::string cu = narrow(first->cuPath);
    first->xuimcCodeStreamDestroy(first);
    comp->xuimcSetOption(comp, 'E', 0);
    std::vector<std::string> args = {nvcc,    "-Xcompiler", "-fPIC",      "-std=c++11",
                                     "-m64",  "-D__CUDA__", "--gpu-architecture=sm_75",
                                     "-shared", "-Xlinker", "-Bsymbolic", "-o",
                                     dir + "/direct.so", cu};

    /* The two sides take turns at going first, so that neither gains from
     * caches the other warmed. */
    std::vector<double> ours, direct;
    for (int r = 0; r < 2 * rounds; ++r) {
        bool oursNow = (r % 4 == 0 || r % 4 == 3);
        auto t0 = Clock::now();
        if (oursNow) {
            xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, "bench");
            bool found = s != nullptr && s->xuimcLookup(s, "answer") != nullptr;
            ours.push_back(seconds(t0, Clock::now()));
            if (!found) {
                std::fprintf(stderr, "bench_cudajit: the compile failed\n");
                return 1;
            }
            /* Destroying removes the stream's folder, as a caller's would. */
            s->xuimcCodeStreamDestroy(s);
        } else {
            bool ok = runDirect(args);
            direct.push_back(seconds(t0, Clock::now()));
            if (!ok) {
                std::fprintf(stderr, "bench_cudajit: the direct nvcc run failed\n");
                return 1;
            }
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    comp->xuimcDestroy(comp);
    xuObjectDestroy(inst);
    xuKernelDestroy(h);
    double a = *std::min_element(ours.begin(), ours.end());
    double b = *std::min_element(direct.begin(), direct.end());
    std::printf("cudajit compile (%d rounds, best): xuimcCompile %.3f s, nvcc directly %.3f s, "
                "ratio %.3f (medians %.3f s, %.3f s, ratio %.3f)\n",
                rounds, a, b, a / b, median(ours), median(direct), median(ours) / median(direct));
    return 0;
}
