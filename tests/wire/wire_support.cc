/*
 * wire_support.cc - messages and the xuhost child of the wire tests.
 */
#include "wire_support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <vector>
#include <sstream>

namespace wiretest {

using namespace xucalwire;

// The header carries the payload's size, so the payload must be complete before this call; bytes
// added to it afterwards would not be counted.
std::string message(uint32_t kind, uint32_t subKind, uint32_t flags, const std::string &payload)
{
    std::string m;
    headerEncode(m, kind, subKind, flags, payload.size());
    return m + payload;
}

std::string helloAnswer()
{
    std::string p;
    // Texts go out behind a 64-bit length, and 36 is the character count of the id below; change
    // both together.
    putU64(p, 36);
    p += "01234567-89ab-cdef-0123-456789abcdef";
    putU64(p, 7);
    return message(KindHello, 2, 0, p);
}

std::string response(bool final, const std::vector<std::pair<std::string, std::string>> &results)
{
    // Sized once up front because list keeps pointers into it, which a growing vector would
    // invalidate. The cells borrow the texts of results without copying them, so both must live
    // until responseEncode has run.
    std::vector<TevlValue> cells(results.size());
    std::vector<TevlValue *> list;
    for (size_t i = 0; i < results.size(); ++i) {
        cells[i].type = TEVL_STRING;
        cells[i].name = const_cast<char *>(results[i].first.c_str());
        cells[i].payload.text = const_cast<char *>(results[i].second.c_str());
        cells[i].length = static_cast<int64_t>(results[i].second.size());
        list.push_back(&cells[i]);
    }
    TevlDisposition normal = {};
    TevlServerResponse r = {};
    r.disposition = final ? &normal : nullptr;
    r.resultCount = list.size();
    r.results = list.data();
    std::string p;
    responseEncode(p, r);
    return message(KindResponse, 2, 0, p);
}

std::string dataRequest(int64_t status)
{
    TevlValue v = {};
    v.type = TEVL_INT64;
    v.name = const_cast<char *>("status");
    v.payload.i64 = status;
    TevlValue *params[] = {&v};
    std::string p;
    // With status 0 the count is 0 and the prepared parameter is left out; any other value is sent
    // as the one parameter "status".
    actionEncode(p, nullptr, "upload", status != 0 ? 1 : 0, params);
    return message(KindAction, kSubDataRequest, 0, p);
}

std::string badCellPayload()
{
    std::string p;
    putU8(p, 0);  /* no disposition */
    putU64(p, 1); /* one result */
    putU8(p, 0xee); /* a type the wire does not carry */
    putU8(p, 0);
    p.append(2, '\0');
    putU32(p, 0);
    putU64(p, 0);
    putU64(p, 0); /* no log lines */
    p.append(80, '\0');
    return p;
}

std::string deepListPayload(int depth)
{
    // Built from the inside out: each round wraps the cell so far in one more list. A level adds
    // 20 bytes, a 16-byte cell header and a 4-byte element count, so depth 3 makes 60 bytes.
    std::string cell;
    for (int i = 0; i < depth; ++i) {
        std::string outer;
        putU8(outer, TEVL_LIST);
        putU8(outer, TEVL_LIST_ARRAY);
        outer.append(2, '\0');
        putU32(outer, 0);
        // The length covers the element count and the nested cell: 4 for the innermost list, 24
        // for the one around it.
        putU64(outer, cell.empty() ? 4 : 4 + cell.size());
        putU32(outer, cell.empty() ? 0 : 1);
        outer += cell;
        cell.swap(outer);
    }
    std::string p;
    putU8(p, 0);
    putU64(p, 1);
    p += cell;
    putU64(p, 0);
    p.append(80, '\0');
    return p;
}

std::string countPastBytesPayload()
{
    std::string p;
    putU8(p, 0);
    putU64(p, 1ull << 40); /* results the bytes cannot hold */
    return p;
}

namespace {

std::string slurp(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, so a child that wrote nothing and a
    // missing file look the same.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

long msSince(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and still sums correctly: from 1.9 s to 3.1 s gives 2000
    // - 800 = 1200 ms.
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

} // namespace

HostRun runHost(const std::string &program, const std::string &server, const std::string &settings,
                int limitMs)
{
    HostRun run;
    // A writable array, since mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/xuwireXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return run;
    const std::string base = dir;
    const std::string file = base + "/program.tevl", conf = base + "/settings";
    // Each temporary stream is flushed and closed at the end of its statement, so the child finds
    // complete files.
    std::ofstream(file) << program;
    std::ofstream(conf) << settings;
    const std::string out = base + "/out", err = base + "/err";
    /* everything the child needs is made before the fork: other threads
     * may hold the allocator's locks when it happens */
    std::vector<std::string> env = {"XU_SETTINGS=" + conf};
    // An inherited XU_SETTINGS is dropped, leaving the entry above as the only one the child sees.
    for (char **e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "XU_SETTINGS=", 12) != 0)
            env.push_back(*e);
    // Points into the strings of env, which must not change from here until the child has started.
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    const char *argv[] = {"xuhost", "run", "--server", server.c_str(), file.c_str(), nullptr};
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        execve(XU_HOST_PROGRAM, const_cast<char *const *>(argv), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and the caller sees exit code 127.
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    for (;;) {
        // WNOHANG keeps the loop turning so the limit can be checked; wait4 also reports the
        // resource usage of this one child.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        // The kill is sent once; the loop then goes on until the child is reaped, which fills in
        // status and usage.
        if (msSince(start) > limitMs && !run.hung) {
            run.hung = true;
            kill(pid, SIGKILL);
        }
        usleep(5000);
    }
    run.elapsedMs = msSince(start);
    run.maxRssKb = usage.ru_maxrss;
    // Death by any signal gives -1, a crash as well as the kill above; hung tells the two apart.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(out);
    run.err = slurp(err);
    const std::string cleanup = "rm -rf '" + base + "'";
    if (system(cleanup.c_str()) != 0)
        run.err += "\n(the test's folder stayed)";
    return run;
}

} // namespace wiretest
