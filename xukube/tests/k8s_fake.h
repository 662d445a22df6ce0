/*
 * k8s_fake.h - the fake Kubernetes API server of the client's tests
 * (tests/peers/k8sfake.py), started on a free loopback port for one test
 * and stopped with it, and the service-account folder the client reads.
 *
 * Each fake records the requests it gets in its own file; records() reads
 * them back. advance() moves a job of the plain fake on (running, then
 * complete). The certificates come from tests/peers/k8scerts.sh, made once
 * under the build tree.
 */
#ifndef K8S_FAKE_H
#define K8S_FAKE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace k8stest {

/* This process's own folder, removed when it exits. */
inline std::string workDir()
{
    struct Dir {
        std::string path;
        Dir()
        {
            std::string d = std::string(K8S_WORK_DIR) + "/run." + std::to_string(getpid());
            std::string cmd = "rm -rf '" + d + "' && mkdir -p '" + d + "'";
            if (std::system(cmd.c_str()) == 0)
                path = d;
        }
        ~Dir()
        {
            if (!path.empty() && std::system(("rm -rf '" + path + "'").c_str()) != 0)
                path.clear();
        }
    };
    static const Dir dir;
    return dir.path;
}

/* The certificates (made once for the build tree). */
inline std::string certDir()
{
    static const std::string dir = [] {
        std::string d = std::string(K8S_WORK_DIR) + "/certs";
        std::string cmd = std::string("sh '") + K8S_CERTS_SCRIPT + "' '" + d + "'";
        return std::system(cmd.c_str()) == 0 ? d : std::string();
    }();
    return dir;
}

inline void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct FakeOptions {
    bool tls = false;
    bool otherName = false; /* a certificate for another host name */
    std::string token;      /* non-empty: 401 without this bearer token */
    std::string seed;       /* YAML documents to start with */
};

class FakeServer {
public:
    /* Starts the fake; false (with the reason in error()) when it cannot. */
    bool start(const FakeOptions &o)
    {
        static int serial = 0;
        std::string base = workDir() + "/fake" + std::to_string(++serial);
        portFile_ = base + ".port";
        record_ = base + ".jsonl";
        std::vector<std::string> args = {"python3", K8S_FAKE_SCRIPT, "--port-file", portFile_,
                                         "--record", record_};
        if (o.tls) {
            std::string certs = certDir();
            if (certs.empty())
                return fail("the test certificates cannot be made");
            std::string leaf = o.otherName ? "other" : "server";
            args.insert(args.end(), {"--tls", certs + "/" + leaf + ".crt",
                                     certs + "/" + leaf + ".key"});
        }
        if (!o.token.empty())
            args.insert(args.end(), {"--token", o.token});
        if (!o.seed.empty()) {
            writeFile(base + ".seed.yaml", o.seed);
            args.insert(args.end(), {"--seed", base + ".seed.yaml"});
        }
        pid_ = fork();
        if (pid_ < 0)
            return fail("fork failed");
        if (pid_ == 0) {
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < 300; ++i) {
            std::string p = readFile(portFile_);
            if (!p.empty()) {
                port_ = std::atoi(p.c_str());
                return port_ > 0 || fail("bad port file");
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return fail("the fake API server exited at start (python3 and python3-yaml?)");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return fail("the fake API server did not start in 6 s");
    }

    ~FakeServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    int port() const { return port_; }
    const std::string &error() const { return error_; }
    /* The recorded requests, one JSON text each. */
    std::vector<std::string> records() const
    {
        std::vector<std::string> out;
        std::istringstream in(readFile(record_));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                out.push_back(line);
        return out;
    }

    /* POST /_fake/advance/ns/name on a plain fake; the HTTP status. */
    int advance(const std::string &ns, const std::string &name) const
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        std::string req = "POST /_fake/advance/" + ns + "/" + name +
                          " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) {
            close(fd);
            return -1;
        }
        std::string reply;
        char buf[512];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
            reply.append(buf, static_cast<size_t>(n));
        close(fd);
        return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : -1;
    }

private:
    bool fail(const std::string &why)
    {
        error_ = why;
        return false;
    }

    pid_t pid_ = -1;
    int port_ = 0;
    std::string portFile_, record_, error_;
};

/* A service-account folder: namespace, and token and ca.crt when given. */
inline std::string serviceAccount(const std::string &name, const std::string &ns,
                                  const std::string &token, bool withCa)
{
    std::string dir = workDir() + "/" + name;
    mkdir(dir.c_str(), 0700);
    writeFile(dir + "/namespace", ns);
    if (!token.empty())
        writeFile(dir + "/token", token);
    if (withCa)
        writeFile(dir + "/ca.crt", readFile(certDir() + "/ca.crt"));
    return dir;
}

} // namespace k8stest

#endif
