/*
 * chunked_peer.h - a private nginx of the chunked-transfer and step tests:
 * it echoes request bodies back as chunked responses.
 *
 *   const chunkpeer::EchoNginx *n = chunkpeer::echoNginx();
 *       nginx on 127.0.0.1 with a plain (n->plainPort) and a TLS server
 *       (n->tlsPort, the test CA's certificate: trust n->caFile), started
 *       once per test process under the build tree and stopped at exit;
 *       nullptr when it cannot be started (the reason is printed). Both
 *       servers answer
 *         POST /echo     the request body, whole, as a chunked response
 *         GET  /pieces   "first," and "second" as two chunks, 50 ms apart
 *         GET  /<file>   files of n->root: hundred.txt (100 bytes)
 *       Request bodies of any size and coding are accepted. The echo comes
 *       from nginx's echo module (a Debian package that nginx-light brings).
 */
#ifndef HTTPC_CHUNKED_PEER_H
#define HTTPC_CHUNKED_PEER_H

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "xupeers.h"

namespace chunkpeer {

struct EchoNginx {
    uint16_t plainPort = 0;
    uint16_t tlsPort = 0;
    std::string dir;
    std::string root;
    std::string caFile;
};

namespace detail {

inline const char *kEchoModule = "/usr/lib/nginx/modules/ngx_http_echo_module.so";

inline std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/* A port the system just had free on 127.0.0.1. */
inline uint16_t freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

inline bool answers(uint16_t port)
{
    for (int i = 0; i < 100; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (fd >= 0)
            ::close(fd);
        if (ok)
            return true;
        ::usleep(50000);
    }
    return false;
}

inline std::string locations()
{
    return "        location = /echo { echo_read_request_body; echo_request_body; }\n"
           "        location = /pieces { echo -n \"first,\"; echo_flush; echo_sleep 0.05; "
           "echo -n \"second\"; }\n";
}

/* Started as root, nginx hands its workers to another user unless told
 * otherwise; they stay ours, since another may not reach the build tree. */
inline std::string rootUser()
{
    if (::getuid() != 0)
        return "";
    const passwd *pw = ::getpwuid(::getuid());
    const group *gr = ::getgrgid(::getgid());
    if (pw == nullptr || gr == nullptr)
        return "";
    return std::string("user ") + pw->pw_name + " " + gr->gr_name + ";\n";
}

inline void writeConfig(const EchoNginx &n, const xupeers::Certs &certs)
{
    const std::string &d = n.dir;
    std::ofstream conf(d + "/nginx.conf");
    conf << "# Written by the chunked-transfer tests: loopback only.\n"
         << "load_module " << kEchoModule << ";\n"
         << rootUser() << "daemon on;\n"
         << "worker_processes 1;\n"
         << "pid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "    access_log off;\n"
         << "    client_body_temp_path " << d << "/tmp/body;\n"
         << "    proxy_temp_path " << d << "/tmp/proxy;\n"
         << "    fastcgi_temp_path " << d << "/tmp/fastcgi;\n"
         << "    uwsgi_temp_path " << d << "/tmp/uwsgi;\n"
         << "    scgi_temp_path " << d << "/tmp/scgi;\n"
         << "    types { text/plain txt; }\n"
         << "    keepalive_timeout 60s;\n"
         << "    server_tokens off;\n"
         << "    client_max_body_size 0;\n"
         << "    client_body_buffer_size 32m;\n"
         << "    server {\n"
         << "        listen 127.0.0.1:" << n.plainPort << ";\n"
         << "        root " << n.root << ";\n"
         << locations() << "    }\n"
         << "    server {\n"
         << "        listen 127.0.0.1:" << n.tlsPort << " ssl;\n"
         << "        root " << n.root << ";\n"
         << "        ssl_certificate " << certs.certFile << ";\n"
         << "        ssl_certificate_key " << certs.keyFile << ";\n"
         << "        ssl_protocols TLSv1.2 TLSv1.3;\n"
         << locations() << "    }\n"
         << "}\n";
}

inline std::string &stopDir()
{
    static std::string dir;
    return dir;
}

inline void stop()
{
    const std::string &d = stopDir();
    if (d.empty())
        return;
    std::string cmd = "if [ -s " + quote(d + "/nginx.pid") + " ]; then pid=$(cat " +
                      quote(d + "/nginx.pid") +
                      "); kill -TERM $pid 2>/dev/null; n=0; while kill -0 $pid 2>/dev/null && "
                      "[ $n -lt 100 ]; do n=$((n+1)); sleep 0.05; done; kill -KILL $pid "
                      "2>/dev/null; fi; rm -rf " +
                      quote(d);
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "chunkpeer: could not stop nginx in %s\n", d.c_str());
}

inline bool start(EchoNginx *n)
{
    if (::access(kEchoModule, R_OK) != 0) {
        std::fprintf(stderr, "chunkpeer: %s is missing\n", kEchoModule);
        return false;
    }
    const xupeers::Certs &certs = xupeers::testCerts();
    n->dir = xupeers::peersDir() + "/chunked-" + std::to_string(::getpid());
    n->root = n->dir + "/www";
    n->caFile = certs.caFile;
    std::string prep = "mkdir -p " + quote(n->root) + " " + quote(n->dir + "/tmp");
    if (std::system(prep.c_str()) != 0)
        return false;
    {
        std::ofstream f(n->root + "/hundred.txt", std::ios::binary);
        for (int i = 0; i < 100; ++i)
            f.put(static_cast<char>('A' + i % 26));
    }
    stopDir() = n->dir;
    std::atexit(stop);
    /* A free port may be taken before nginx binds it: try again. */
    for (int tries = 0; tries < 5; ++tries) {
        n->plainPort = freePort();
        n->tlsPort = freePort();
        if (n->plainPort == 0 || n->tlsPort == 0 || n->plainPort == n->tlsPort)
            continue;
        writeConfig(*n, certs);
        std::string cmd = "$(command -v nginx || echo /usr/sbin/nginx) -p " + quote(n->dir) + " -c " + quote(n->dir + "/nginx.conf") +
                          " -e " + quote(n->dir + "/error.log") + " 2>>" +
                          quote(n->dir + "/start.log");
        if (std::system(cmd.c_str()) == 0 && answers(n->plainPort) && answers(n->tlsPort))
            return true;
    }
    std::fprintf(stderr, "chunkpeer: nginx did not start in %s\n", n->dir.c_str());
    return false;
}

} // namespace detail

inline const EchoNginx *echoNginx()
{
    static EchoNginx info;
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] { ok = detail::start(&info); });
    return ok ? &info : nullptr;
}

} // namespace chunkpeer

#endif
