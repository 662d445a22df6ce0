/*
 * xuproxy.cc - finding or starting the test proxy of xuproxy.h through
 * tests/peers/proxy.sh.
 */
#include "xuproxy.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#ifndef XU_PROXY_SCRIPT
#error "XU_PROXY_SCRIPT must name tests/peers/proxy.sh"
#endif
#ifndef XU_PROXY_DIR
#error "XU_PROXY_DIR must name the proxy's directory in the build tree"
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
    std::string line = "sh " + quote(proxyScript()) + " " + cmd + " " + quote(dir) + " >&2";
    return std::system(line.c_str()) == 0;
}

bool fromEnvFile(const std::string &dir, Proxy *out)
{
    std::map<std::string, std::string> env;
    std::ifstream in(dir + "/proxy.env");
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (env.count("PROXY_PORT") == 0 || !run("status", dir))
        return false;
    out->port = uint16_t(std::atoi(env["PROXY_PORT"].c_str()));
    out->user = env["PROXY_USER"];
    out->password = env["PROXY_PASSWORD"];
    return out->port != 0;
}

std::string privateDir;

void stopPrivate()
{
    if (privateDir.empty())
        return;
    run("stop", privateDir);
    std::string rm = "rm -rf " + quote(privateDir);
    if (std::system(rm.c_str()) != 0)
        std::fprintf(stderr, "xuproxy: could not remove %s\n", privateDir.c_str());
}

} // namespace

std::string proxyScript() { return XU_PROXY_SCRIPT; }
std::string proxyDir() { return XU_PROXY_DIR; }

const Proxy *proxy()
{
    static Proxy info;
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        if (fromEnvFile(proxyDir(), &info)) {
            ok = true;
            return;
        }
        /* No shared instance: one of our own, gone when we are. */
        std::ostringstream d;
        d << proxyDir() << "-private-" << ::getpid();
        privateDir = d.str();
        if (!run("start", privateDir)) {
            std::fprintf(stderr, "xuproxy: tinyproxy could not be started in %s\n",
                         privateDir.c_str());
            run("stop", privateDir);
            return;
        }
        std::atexit(stopPrivate);
        ok = fromEnvFile(privateDir, &info);
    });
    return ok ? &info : nullptr;
}

} // namespace xupeers
