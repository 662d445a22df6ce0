/*
 * xupeers.cc - finding or starting the test peers of xupeers.h through
 * tests/peers/peers.sh.
 */
#include "xupeers.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "xupeerkit.h"

#ifndef XU_PEERS_SCRIPT
#error "XU_PEERS_SCRIPT must name tests/peers/peers.sh"
#endif
#ifndef XU_PEERS_DIR
#error "XU_PEERS_DIR must name the peers directory of the build tree"
#endif

namespace xupeers {

namespace {

// Finds or starts the nginx peer and makes the test certificates, both through the peers script.
// nginx() gives findOrStartPeer two callbacks: one reads nginx.env into the static Nginx record,
// the other links a private directory to the certificates of testCerts(). Both accessors do their
// work once per process and then hand out the same static object.
bool run(const std::string &cmd, const std::string &dir)
{
    return runPeerScript(peersScript(), cmd, dir);
}

bool fromEnvFile(const std::string &dir, Nginx *out)
{
    auto env = readPeerEnv(dir + "/nginx.env");
    // A missing file gives an empty map and so ends here as well.
    if (env.count("NGINX_PLAIN_PORT") == 0 || env.count("NGINX_TLS_PORT") == 0)
        return false;
    // The env file can outlive the nginx that wrote it, so the script has to confirm the peer
    // before the values are used.
    if (!run("status", dir))
        return false;
    out->plainPort = uint16_t(std::atoi(env["NGINX_PLAIN_PORT"].c_str()));
    out->tlsPort = uint16_t(std::atoi(env["NGINX_TLS_PORT"].c_str()));
    out->root = env["NGINX_ROOT"];
    out->caFile = env["NGINX_CA"];
    // atoi gives 0 for text that is no number, which makes the peer unusable. A missing root or CA
    // entry only leaves an empty string.
    return out->plainPort != 0 && out->tlsPort != 0;
}

} // namespace

bool peersRequired()
{
    const char *v = std::getenv("XU_PEERS_REQUIRED");
    // Only the first character counts: unset, empty, "0" and "01" mean no, while "no" means yes.
    return v != nullptr && v[0] != 0 && v[0] != '0';
}

std::string peersScript() { return XU_PEERS_SCRIPT; }
std::string peersDir() { return XU_PEERS_DIR; }

const Certs &testCerts()
{
    static Certs certs;
    static std::once_flag once;
    std::call_once(once, [] {
        /* nginx's certificates are these too: one CA for every test. */
        std::string dir = peersDir() + "/nginx/certs";
        // Callers get a reference and could not be told of a failure, so it ends the process.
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
        std::ostringstream d;
        d << peersDir() << "/private-" << ::getpid();
        PeerLaunch launch{"xupeers", "nginx", peersScript(), peersDir() + "/nginx", d.str(),
                          [](const std::string &dir) { return fromEnvFile(dir, &info); },
                          [](const std::string &dir) {
                              /* a private one keeps the shared certificates */
                              std::string link = "mkdir -p " + shellQuote(dir) + " && ln -sfn " +
                                                 shellQuote(testCerts().dir) + " " +
                                                 shellQuote(dir + "/certs");
                              // ln -sfn replaces a link left in the directory instead of following
                              // it.
                              return std::system(link.c_str()) == 0;
                          }};
        PeerFound found = findOrStartPeer(launch);
        if (found == PeerFound::own)
            info.caFile = testCerts().caFile; /* the same file, by its shared name */
        // A failure is remembered too: later calls return nullptr without another try.
        ok = found != PeerFound::none;
    });
    return ok ? &info : nullptr;
}

} // namespace xupeers
