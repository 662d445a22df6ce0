/*
 * test_ide.h - the test IDE (tests/debugger/test_ide.py) as a child
 * process: it prints its port, drives one scenario and exits 0 when every
 * reply matched.
 */
#ifndef TEVL_TEST_IDE_H
#define TEVL_TEST_IDE_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char **environ;

namespace tevltest {

/* The test IDE as a child process: its port, then its verdict. */
class TestIde {
public:
    explicit TestIde(const char *scenario)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        const char *argv[] = {"python3", TEVL_TEST_IDE, scenario, nullptr};
        if (posix_spawnp(&pid_, "python3", &fa, nullptr, const_cast<char **>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        out_ = fds[0];
        std::string first;
        char c;
        while (read(out_, &c, 1) == 1 && c != '\n')
            first += c;
        port_ = atoi(first.c_str());
        if (port_ == 0)
            output_ = first;
    }
    ~TestIde()
    {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    int port() const { return port_; }
    /* Waits for the IDE: true when every reply matched. */
    bool verdict()
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(out_, buf, sizeof buf)) > 0)
            output_.append(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const std::string &output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    bool waited_ = false;
    std::string output_;
};

} // namespace tevltest

#endif
