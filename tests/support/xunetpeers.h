/*
 * xunetpeers.h - the stream peers of the socket tests, started by the test
 * itself on loopback ports chosen by the system: socat echoing plain TCP,
 * openssl s_server echoing over TLS, openssl s_client talking to a test's
 * listener, and a certificate for another name signed by the test CA.
 *
 *   xupeers::SocatEcho echo;              // every connection gets its bytes back
 *   ASSERT_TRUE(echo.ok());  ... connect to 127.0.0.1:echo.port() ...
 *
 *   xupeers::TlsEcho server(certFile, keyFile);  // s_server, bytes back over TLS
 *
 *   xupeers::TlsClient client(port, caFile);      // s_client, verifying the server
 *   client.send("hello\n");  std::string got = client.receive(6, 5000);
 *
 * Each runs as a child process of the test (stopped by its destructor, or
 * when the test binary ends); its messages go to a log file named in the
 * failure text. Ports are taken free from the system and the start retried
 * when another process takes one first. socat and openssl come from ./xu's
 * package list.
 */
#ifndef XUNETPEERS_H
#define XUNETPEERS_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xupeers {

/* One child process with its stdin and stdout on the descriptors given
 * (-1: /dev/null) and its stderr appended to a log. */
class Child {
public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool start(const std::vector<std::string> &argv, int in, int out, const std::string &log);
    bool running();
    /* SIGTERM, then SIGKILL after two seconds; waits for it. */
    void stop();

private:
    pid_t pid_ = -1;
};

class SocatEcho {
public:
    SocatEcho();
    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }

private:
    Child child_;
    uint16_t port_ = 0;
};

class TlsEcho {
public:
    TlsEcho(const std::string &certFile, const std::string &keyFile);
    ~TlsEcho();
    bool ok() const { return port_ != 0; }
    uint16_t port() const { return port_; }

private:
    Child child_;
    std::string dir_;
    uint16_t port_ = 0;
};

class TlsClient {
public:
    /* Connects to 127.0.0.1:port and verifies the certificate against
     * caFile and the name "localhost". */
    TlsClient(uint16_t port, const std::string &caFile);
    ~TlsClient();
    bool send(const std::string &bytes);
    /* Exactly n bytes (fewer when the stream ends or the time runs out). */
    std::string receive(size_t n, int timeoutMs);

private:
    Child child_;
    int in_ = -1;  /* its stdin */
    int out_ = -1; /* its stdout */
};

/* A key and certificate for the name "other.test" signed by the test CA
 * (xupeers::testCerts()), made once per test process. */
struct OtherCert {
    std::string certFile;
    std::string keyFile;
};
const OtherCert &otherNameCert();

/* A port of 127.0.0.1 that was free a moment ago. */
uint16_t freeLoopbackPort();
/* True once 127.0.0.1:port accepts connections (at most timeoutMs). */
bool waitListening(uint16_t port, int timeoutMs);

} // namespace xupeers

#endif
