/*
 * xupeers.cc - finding or starting the test peers of xupeers.h through
 * tests/peers/peers.sh.
 */
#include "xupeers.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#ifndef XU_PEERS_SCRIPT
#error "XU_PEERS_SCRIPT must name tests/peers/peers.sh"
#endif
#ifndef XU_PEERS_DIR
#error "XU_PEERS_DIR must name the peers directory of the build tree"
#endif

namespace xupeers {

namespace {

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool run(const std::string &cmd, const std::string &dir)
{
    std::string line = "sh " + quote(peersScript()) + " " + cmd + " " + quote(dir) + " >&2";
    return std::system(line.c_str()) == 0;
}

std::map<std::string, std::string> readEnv(const std::string &path)
{
    std::map<std::string, std::string> env;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

bool fromEnvFile(const std::string &dir, Nginx *out)
{
    auto env = readEnv(dir + "/nginx.env");
    if (env.count("NGINX_PLAIN_PORT") == 0 || env.count("NGINX_TLS_PORT") == 0)
        return false;
    if (!run("status", dir))
        return false;
    out->plainPort = uint16_t(std::atoi(env["NGINX_PLAIN_PORT"].c_str()));
    out->tlsPort = uint16_t(std::atoi(env["NGINX_TLS_PORT"].c_str()));
    out->root = env["NGINX_ROOT"];
    out->caFile = env["NGINX_CA"];
    return out->plainPort != 0 && out->tlsPort != 0;
}

std::string privateDir;

void stopPrivate()
{
    if (privateDir.empty())
        return;
    run("stop", privateDir);
    std::string rm = "rm -rf " + quote(privateDir);
    if (std::system(rm.c_str()) != 0)
        std::fprintf(stderr, "xupeers: could not remove %s\n", privateDir.c_str());
}

} // namespace

std::string peersScript() { return XU_PEERS_SCRIPT; }
std::string peersDir() { return XU_PEERS_DIR; }

const Certs &testCerts()
{
    static Certs certs;
    static std::once_flag once;
    std::call_once(once, [] {
        /* nginx's certificates are these too: one CA for every test. */
        std::string dir = peersDir() + "/nginx/certs";
        if (!run("certs", dir)) {
            std::fprintf(stderr, "xupeers: cannot make the test certificates in %s\n", dir.c_str());
            std::abort();
        }
        certs.dir = dir;
        certs.caFile = dir + "/ca.pem";
        certs.certFile = dir + "/server.pem";
        certs.keyFile = dir + "/server.key";
    });
    return certs;
}

const Nginx *nginx()
{
    static Nginx info;
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        if (fromEnvFile(peersDir() + "/nginx", &info)) {
            ok = true;
            return;
        }
        /* No shared instance: one of our own, gone when we are. The
         * certificates stay the shared ones. */
        testCerts();
        std::ostringstream d;
        d << peersDir() << "/private-" << ::getpid();
        privateDir = d.str();
        std::string certs = privateDir + "/certs";
        std::string link = "mkdir -p " + quote(privateDir) + " && ln -sfn " +
                           quote(testCerts().dir) + " " + quote(certs);
        if (std::system(link.c_str()) != 0 || !run("start", privateDir)) {
            std::fprintf(stderr, "xupeers: nginx could not be started in %s\n",
                         privateDir.c_str());
            run("stop", privateDir);
            return;
        }
        std::atexit(stopPrivate);
        ok = fromEnvFile(privateDir, &info);
        info.caFile = testCerts().caFile; /* the same file, by its shared name */
    });
    return ok ? &info : nullptr;
}

} // namespace xupeers
