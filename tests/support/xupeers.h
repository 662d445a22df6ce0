/*
 * xupeers.h - the real network peers of the tests: a test CA with a server
 * certificate, and nginx on loopback.
 *
 *   const xupeers::Certs &c = xupeers::testCerts();
 *       c.caFile, c.certFile, c.keyFile: PEM files of a test CA and of a
 *       server certificate for "localhost", 127.0.0.1 and ::1 signed by it
 *       (made once under the build tree by tests/peers/peers.sh, shared by
 *       every test process). Trust c.caFile (xuitcp setting "CAFile") to
 *       verify the test servers; without it their certificates are
 *       untrusted, which the negative tests rely on.
 *
 *   const xupeers::Nginx *n = xupeers::nginx();
 *       nginx serving a static tree over plain HTTP (n->plainPort) and TLS
 *       (n->tlsPort, certificate from testCerts()) on 127.0.0.1. The CTest
 *       fixture "nginx" (tests/peers.cmake) starts one for the whole run;
 *       when it is not running (a test binary run by hand, or a test without
 *       FIXTURES_REQUIRED nginx), the first call starts a private one for
 *       this process, stopped at exit. nullptr when nginx cannot be started
 *       (the reason is printed). Files of the tree (n->root): hello.txt
 *       ("hello from nginx\n"), index.html, data.json, dir/file.txt,
 *       empty.txt, big.bin (262144 bytes, byte i = i % 251); /redirect
 *       answers 302 to /hello.txt, /status/404 answers 404, and on the plain
 *       server /gz/<file> sends <file> gzip-compressed (chunked) to a client
 *       that accepts gzip. Connections are kept alive.
 *
 *   XU_REQUIRE_PEER(peer != nullptr, "nginx");
 *       in a test or its SetUp: a missing peer ends the test. Under ./xu test
 *       (XU_PEERS_REQUIRED=1), which installs and starts every peer, that is
 *       a failure pointing at the peer's log printed above; a test binary
 *       run by hand without the peer skips instead.
 */
#ifndef XUPEERS_H
#define XUPEERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace xupeers {

struct Certs {
    std::string dir;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};

/* Aborts the test binary when the certificates cannot be made. */
const Certs &testCerts();

struct Nginx {
    uint16_t plainPort = 0;
    uint16_t tlsPort = 0;
    std::string root;
    std::string caFile;
};

const Nginx *nginx();

/* Whether a missing peer fails the test (set by ./xu test). */
bool peersRequired();

#define XU_REQUIRE_PEER(present, what)                                                        \
    do {                                                                                      \
        if (!(present)) {                                                                     \
            if (xupeers::peersRequired())                                                     \
                GTEST_FAIL() << (what) << " could not be started; its log is printed above"; \
            else                                                                              \
                GTEST_SKIP() << (what) << " is not available";                                \
        }                                                                                     \
    } while (0)

/* The peers script and the directory its files go to. */
std::string peersScript();
std::string peersDir();

} // namespace xupeers

#endif
