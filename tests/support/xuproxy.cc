/*
 * xuproxy.cc - finding or starting the test proxy of xuproxy.h through
 * tests/peers/proxy.sh.
 */
#include "xuproxy.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "xupeerkit.h"

#ifndef XU_PROXY_SCRIPT
#error "XU_PROXY_SCRIPT must name tests/peers/proxy.sh"
#endif
#ifndef XU_PROXY_DIR
#error "XU_PROXY_DIR must name the proxy's directory in the build tree"
#endif

namespace xupeers {

namespace {

// Succeeds when the env file in dir names a port and the script's "status" run for that directory
// also succeeds, so a file left by a stopped proxy is not enough. A missing user or password
// becomes an empty string, and a port that atoi reads as 0 counts as failure.
bool fromEnvFile(const std::string &dir, Proxy *out)
{
    auto env = readPeerEnv(dir + "/proxy.env");
    if (env.count("PROXY_PORT") == 0 || !runPeerScript(proxyScript(), "status", dir))
        return false;
    out->port = uint16_t(std::atoi(env["PROXY_PORT"].c_str()));
    out->user = env["PROXY_USER"];
    out->password = env["PROXY_PASSWORD"];
    return out->port != 0;
}

} // namespace

std::string proxyScript() { return XU_PROXY_SCRIPT; }
std::string proxyDir() { return XU_PROXY_DIR; }

const Proxy *proxy()
{
    static Proxy info;
    static bool ok = false;
    static std::once_flag once;
    // The search or start happens once per process and its outcome stays: after a failure later
    // calls return nullptr without another try.
    std::call_once(once, [] {
        std::ostringstream d;
        // The process id keeps private proxies of parallel test binaries in separate directories.
        d << proxyDir() << "-private-" << ::getpid();
        PeerLaunch launch{"xuproxy", "tinyproxy", proxyScript(), proxyDir(), d.str(),
                          [](const std::string &dir) { return fromEnvFile(dir, &info); }, {}};
        ok = findOrStartPeer(launch) != PeerFound::none;
    });
    return ok ? &info : nullptr;
}

} // namespace xupeers
