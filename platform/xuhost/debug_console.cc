/*
 * debug_console.cc - "xuhost run --debug": the program runs with its
 * debugger attached to a console in the same terminal.
 *
 * A second context of the interpreter is the debugger client. Its thread
 * listens on loopback (a port the system chooses), the program's engine
 * connects there, the client follows it to the engine's own port and gives
 * the session UUID back, as any IDE would. From then on the thread reads
 * command lines from standard input (the client's command line: break, go,
 * step, vars, where, display, quit ...) and shows the client's replies and
 * stops on standard output. The end of standard input quits the program.
 */
#include "debug_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kModeNoConnection = 0x40000; /* the client found the engine gone */
constexpr int kPortWaitMs = 10000;
constexpr int kAcceptWaitMs = 10000;
constexpr int kAnswerWaitMs = 10000; /* for a command that does not let the program run */

/* The event that opens the showing of each response, by its command. */
bool opensResponse(uint32_t event)
{
    static const uint32_t codes[] = {2,  3,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                     17, 18, 19, 20, 21, 40, 41, 42, 51, 52, 53};
    for (uint32_t c : codes)
        if (c == event)
            return true;
    return false;
}

constexpr char kStopped[] = "The program is stopped before its first statement.\n";
constexpr char kCommands[] =
    "Commands: b LINE [FUNCTION] (a breakpoint), g (go), s (step), t (step into), vars, args,\n"
    "glob, w (where), d EXPRESSION (display), bl (breakpoints), bc N (clear one),\n"
    "so [FUNCTION] (source), q (quit). The end of the input quits.\n";

void writeOut(const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

struct DebugConsole {
    TevlContext *client = nullptr;
    std::thread thread;
    int stopPipe[2] = {-1, -1};

    std::mutex mu;
    std::condition_variable cv;
    int port = 0;
    bool acceptDone = false;
    int64_t acceptResult = -1;

    /* set by the client's events, on the console thread */
    TevlDebugReaderRecord *reader = nullptr;
    std::string pieces; /* console texts since the last complete line */
    bool lastBeganWithNewline = false;
    int lastKind = 0;
    long currentLine = 0;
    std::string listing;
    bool wholeSource = false; /* the user asked for the source */
    bool quitSent = false;
    bool firstSent = false;
    /* One command at a time: the next line is read once this one is
     * answered (a stop, after its source), so the console reads as a
     * dialogue also from a pipe. */
    enum Await { kNothing, kAnswer, kStop, kStopSource } awaiting = kNothing;
    std::chrono::steady_clock::time_point answerBy;

    void run();
    void command(const std::string &line);
    void send(const std::string &line, bool letsRun);
    int waitMs() const;
    void showSource();
    int event(uint32_t event, const char *text, int kind);
};

namespace {

/* The hook has no word of its own: one console per process. */
DebugConsole *theConsole = nullptr;

int consoleEvent(TevlContext *, void *, uint32_t event, const char *text, int kind)
{
    return theConsole != nullptr ? theConsole->event(event, text, kind) : 0;
}

std::string firstWord(const std::string &line)
{
    const size_t from = line.find_first_not_of(" \t");
    if (from == std::string::npos)
        return std::string();
    return line.substr(from, line.find_first_of(" \t", from) - from);
}

} // namespace

int DebugConsole::event(uint32_t event, const char *text, int kind)
{
    const std::string t = text != nullptr ? text : "";
    if (opensResponse(event)) {
        /* a stop (step 2, breakpoint 19) is followed by its source */
        awaiting = event == 2 || event == 19 ? kStopSource : kNothing;
        return 0;
    }
    switch (event) {
    case 47: /* the source of a stop arrived */
        if (awaiting == kStopSource)
            awaiting = kNothing;
        break;
    case 33: { /* the client listens: the engine is to come to this port */
        std::lock_guard<std::mutex> lk(mu);
        port = std::atoi(t.c_str());
        cv.notify_all();
        break;
    }
    case 32:
        reader = reinterpret_cast<TevlDebugReaderRecord *>(const_cast<char *>(text));
        break;
    case 27: /* a piece of the console; event 28 ends its line */
        pieces += t;
        lastBeganWithNewline = !t.empty() && t[0] == '\n';
        lastKind = kind;
        break;
    case 28:
        /* The empty status line before each answer says nothing here. */
        if (!(pieces.empty() && lastKind == 9))
            writeOut(lastBeganWithNewline ? pieces : pieces + "\n");
        pieces.clear();
        break;
    case 24:
        currentLine = std::strtol(t.c_str(), nullptr, 10);
        break;
    case 25:
        listing = t;
        break;
    case 26:
        showSource();
        break;
    default:
        break;
    }
    return 0;
}

/* A stop shows the lines around it, "=>" at the current one; the source
 * the user asked for comes whole. */
void DebugConsole::showSource()
{
    std::string out;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        end = end == std::string::npos ? listing.size() : end + 1;
        const std::string line = listing.substr(at, end - at);
        at = end;
        const long number = std::strtol(line.c_str(), nullptr, 10);
        if (!wholeSource && (number < currentLine - 2 || number > currentLine + 2))
            continue;
        if (line.find(" : Temp Stream\n") != std::string::npos)
            continue; /* the main program's heading is no line of it */
        out += (number == currentLine ? "=> " : "   ") + line;
    }
    wholeSource = false;
    listing.clear();
    writeOut(out);
}

void DebugConsole::command(const std::string &raw)
{
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    const std::string word = firstWord(line);
    if (word.empty())
        return;
    if ((word == "h" || word == "help") &&
        line.find_first_not_of(" \t", line.find(word) + word.size()) == std::string::npos) {
        writeOut(kCommands); /* with a word after it, the client's own help */
        return;
    }
    wholeSource = word == "so" || word == "src" || word == "source" || word == "getfuncsrc";
    if (word == "q" || word == "quit")
        quitSent = true;
    static const char *const runs[] = {"g", "go", "s", "step", "t", "trace"};
    bool letsRun = false;
    for (const char *r : runs)
        letsRun |= word.size() == std::strlen(r) && strncasecmp(word.c_str(), r, word.size()) == 0;
    send(line, letsRun);
}

/* Sends one line; a command that went out is awaited. The client's first
 * command (transaction 0) is the console's own, so 0 means nothing went. */
void DebugConsole::send(const std::string &line, bool letsRun)
{
    const int64_t id =
        client->tevl_debug_cli_command(client, 36, line.c_str(), static_cast<uint32_t>(line.size()));
    if (id == 0 && !firstSent) {
        firstSent = true;
        awaiting = kAnswer;
    } else if (id > 0) {
        awaiting = letsRun ? kStop : kAnswer;
    }
    answerBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
}

/* How long the next wait may take: no limit while nothing is awaited or
 * the program runs. */
int DebugConsole::waitMs() const
{
    if (awaiting != kAnswer)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          answerBy - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void DebugConsole::run()
{
    const int64_t accepted = client->tevl_debug_cli_command(client, 39, "127.0.0.1", 0);
    {
        std::lock_guard<std::mutex> lk(mu);
        acceptDone = true;
        acceptResult = accepted;
        cv.notify_all();
    }
    if (accepted != 0)
        return;
    client->tevl_debug_cli_command(client, 32, "", 0);
    if (reader == nullptr)
        return;
    send("status", false);
    writeOut(std::string(kStopped) + kCommands);
    bool inputOpen = true;
    std::string input;
    for (;;) {
        /* the lines already read, one at a time */
        size_t nl;
        while (awaiting == kNothing && (nl = input.find('\n')) != std::string::npos) {
            const std::string line = input.substr(0, nl);
            input.erase(0, nl + 1);
            command(line);
        }
        if (awaiting == kNothing && !inputOpen && !quitSent) {
            /* The end of the input: what is left, then quit. */
            command(input);
            input.clear();
            if (awaiting == kNothing && !quitSent)
                command("quit");
        }
        pollfd p[3] = {{static_cast<int>(reader->handle), POLLIN, 0},
                       {stopPipe[0], POLLIN, 0},
                       {inputOpen && awaiting == kNothing ? STDIN_FILENO : -1, POLLIN, 0}};
        const int n = poll(p, 3, waitMs());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || p[1].revents != 0)
            break;
        if (n == 0 && awaiting == kAnswer) {
            writeOut("(no answer)\n");
            awaiting = kNothing;
            continue;
        }
        if (p[0].revents != 0) {
            reader->reader(reader);
            if (client->runMode & kModeNoConnection)
                break; /* the session ended */
        }
        if (p[2].revents != 0) {
            char buf[4096];
            const ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
            if (got < 0 && errno == EINTR)
                continue;
            if (got > 0)
                input.append(buf, static_cast<size_t>(got));
            else
                inputOpen = false;
        }
    }
}

DebugConsole *debugConsoleAttach(TevlInstance *instance, TevlContext *program, XUJnlh journal,
                                 const char *file)
{
    auto *c = new DebugConsole();
    c->client = instance->contextFactory(instance, "xuhost debugger", nullptr, journal);
    if (c->client == nullptr || pipe(c->stopPipe) != 0) {
        std::fprintf(stderr, "xuhost: %s: the debugger console could not be made\n", file);
        debugConsoleEnd(c);
        return nullptr;
    }
    theConsole = c;
    c->client->debug_event_hook = consoleEvent;
    c->thread = std::thread([c] { c->run(); });
    int port = 0;
    {
        std::unique_lock<std::mutex> lk(c->mu);
        c->cv.wait_for(lk, std::chrono::milliseconds(kPortWaitMs),
                       [c] { return c->port != 0 || c->acceptDone; });
        port = c->port;
    }
    const XUStatus st = port != 0 ? program->tevl_debugger_configure(program, "127.0.0.1", port,
                                                                      nullptr, nullptr, 0)
                                  : XU_FAILED;
    bool attached = false;
    {
        std::unique_lock<std::mutex> lk(c->mu);
        if (st == XU_OK)
            c->cv.wait_for(lk, std::chrono::milliseconds(kAcceptWaitMs),
                           [c] { return c->acceptDone; });
        attached = st == XU_OK && c->acceptDone && c->acceptResult == 0;
    }
    if (!attached) {
        std::fprintf(stderr, "xuhost: %s: the debugger could not be attached (0x%08x)\n", file,
                     static_cast<unsigned>(st != XU_OK ? st : static_cast<XUStatus>(c->acceptResult)));
        debugConsoleEnd(c);
        return nullptr;
    }
    return c;
}

void debugConsoleEnd(DebugConsole *c)
{
    if (c == nullptr)
        return;
    if (c->thread.joinable()) {
        if (c->stopPipe[1] >= 0) {
            const char stop = 1;
            ssize_t n = write(c->stopPipe[1], &stop, 1);
            (void)n;
        }
        c->thread.join();
    }
    if (c->client != nullptr)
        c->client->tevl_context_destroy(c->client);
    for (int fd : c->stopPipe)
        if (fd >= 0)
            close(fd);
    if (theConsole == c)
        theConsole = nullptr;
    delete c;
}
