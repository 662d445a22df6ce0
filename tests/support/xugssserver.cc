/*
 * xugssserver.cc - the authentication peers of xugssserver.h: finding or
 * starting the KDC (tests/peers/kdc.sh) and the Basic nginx
 * (tests/peers/basicauth.sh), the per-process Kerberos and NTLM settings,
 * and the Negotiate/NTLM HTTP server over GSSAPI (one listener thread, one
 * thread per connection, every blocking read watched with a stop pipe).
 */
#include "xugssserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gssapi/gssapi.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "xupeerkit.h"
#include "xupeers.h"

#ifndef XU_KDC_SCRIPT
#error "XU_KDC_SCRIPT must name tests/peers/kdc.sh"
#endif
#ifndef XU_BASICAUTH_SCRIPT
#error "XU_BASICAUTH_SCRIPT must name tests/peers/basicauth.sh"
#endif

/* The leak checker's switches, present only in sanitized builds. */
extern "C" void __lsan_disable(void) __attribute__((weak));
// Weak symbols resolve to null when no leak checker is linked in, so ProviderLeakGuard tests each
// address before calling it.
extern "C" void __lsan_enable(void) __attribute__((weak));

namespace xupeers {

namespace {

// Limits one wait inside readMore(), not a whole request: each read that delivers bytes starts a
// new ten seconds.
constexpr int kReadLimitMs = 10000;
// Tested before another read, so pending may pass it by one buffer: with exactly 65536 bytes and
// no empty line, serve() still reads up to 4096 more and gives up on the next round.
constexpr size_t kHeadLimit = 65536;

/* One more read from fd onto *pending; false at the stop, after the read
 * limit without data, or at the end of the stream. */
bool readMore(int fd, int stopFd, std::string *pending)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // Zero (time-out) and a negative result (error) both end the wait. Any event on the stop
    // descriptor wins even if fd has data waiting, so a stopping server takes no further input.
    if (::poll(p, 2, kReadLimitMs) <= 0 || p[1].revents != 0)
        return false;
    char buf[4096];
    // A single read after poll() reported the descriptor, so it takes what is there without
    // waiting for a full buffer. A hang-up or socket error also wakes poll() and comes out here as
    // n <= 0.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0)
        return false;
    pending->append(buf, size_t(n));
    return true;
}

// The process id keeps test processes that run at the same time out of each other's directories.
std::string privateDirFor(const char *name)
{
    std::ostringstream d;
    d << peersDir() << "/private-" << name << "-" << ::getpid();
    return d.str();
}

// Empty until useKdc() or useNtlmUsers() picks a path; removeProcessFiles() skips the ones still
// empty.
std::string processCcache, processNtlmFile;

// Registered by both set-up functions, so it can run twice at exit; the second pass finds nothing
// to remove and the result is ignored.
void removeProcessFiles()
{
    if (!processCcache.empty())
        std::remove(processCcache.c_str());
    if (!processNtlmFile.empty())
        std::remove(processNtlmFile.c_str());
}

// Needs both the settings file and a successful "status" from the script, as the file alone can
// outlive its KDC. *out can be filled in even when the result is false, so callers must go by the
// result.
bool kdcFromEnv(const std::string &dir, Kdc *out)
{
    auto env = readPeerEnv(dir + "/kdc.env");
    if (env.count("KDC_PORT") == 0 || !runPeerScript(XU_KDC_SCRIPT, "status", dir))
        return false;
    out->port = uint16_t(std::atoi(env["KDC_PORT"].c_str()));
    out->dir = dir;
    out->realm = env["KDC_REALM"];
    out->krb5Config = env["KDC_KRB5_CONFIG"];
    out->keytab = env["KDC_KEYTAB"];
    out->user = env["KDC_USER"];
    out->password = env["KDC_PASSWORD"];
    // atoi() gives 0 for text that is not a number, so an unusable port is turned down here
    // together with a missing configuration path.
    return out->port != 0 && !out->krb5Config.empty();
}

/* ---------------------------------------------------------------- base64 */

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string b64encode(const void *data, size_t n)
{
    const auto *p = static_cast<const unsigned char *>(data);
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        // Three bytes form a 24-bit group cut into four 6-bit indexes; absent bytes count as zero
        // and their places become '='. For "hi", v is 0x686900, the indexes are 26, 6 and 36, and
        // the result is "aGk=".
        uint32_t v = uint32_t(p[i]) << 16;
        if (i + 1 < n)
            v |= uint32_t(p[i + 1]) << 8;
        if (i + 2 < n)
            v |= p[i + 2];
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < n ? kB64[(v >> 6) & 63] : '=';
        out += i + 2 < n ? kB64[v & 63] : '=';
    }
    return out;
}

// Strict decoding: the length must be a multiple of four and '=' may stand only at the end. Empty
// input succeeds with empty output, which is why handle() tests the token for emptiness as well.
// After a failure *out may hold the bytes decoded so far.
bool b64decode(const std::string &in, std::string *out)
{
    out->clear();
    if (in.size() % 4 != 0)
        return false;
    uint32_t v = 0;
    int bits = 0;
    size_t pad = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        char ch = in[i];
        if (ch == '=') {
            // Padding is accepted in the last two places only: at indexes 6 and 7 of an
            // 8-character input.
            if (i + 2 < in.size())
                return false;
            ++pad;
            continue;
        }
        if (pad != 0)
            return false;
        const char *pos = std::strchr(kB64, ch);
        // strchr() also matches the terminator of kB64, so a zero character has to be refused
        // explicitly or it would decode as index 64.
        if (ch == 0 || pos == nullptr)
            return false;
        v = (v << 6) | uint32_t(pos - kB64);
        bits += 6;
        // A byte is emitted as soon as eight bits are there. For "aGk=" the count goes 6, 12 (emit
        // 0x68, keep 4), 10 (emit 0x69, keep 2); the last two bits are dropped. Older bits shift
        // out of the unsigned v harmlessly.
        if (bits >= 8) {
            bits -= 8;
            out->push_back(char((v >> bits) & 0xff));
        }
    }
    return true;
}

std::string lower(std::string s)
{
    // tolower() is undefined for negative values other than EOF, hence the cast for bytes above
    // 127.
    for (char &c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    // '\r' is cut here because getline() splits header lines at '\n' and leaves it on the end.
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

std::string gssText(OM_uint32 major, OM_uint32 minor)
{
    std::string text;
    // The first round renders the major status, the second the mechanism's minor status, which is
    // skipped when zero.
    for (int kind = 0; kind < 2; ++kind) {
        OM_uint32 code = kind == 0 ? major : minor, more = 0, ignored = 0;
        if (kind == 1 && code == 0)
            break;
        // One status can carry several messages; gss_display_status() returns one per call and
        // keeps its position in more, which must start at zero and is zero again after the last.
        do {
            gss_buffer_desc b = GSS_C_EMPTY_BUFFER;
            if (gss_display_status(&ignored, code, kind == 0 ? GSS_C_GSS_CODE : GSS_C_MECH_CODE,
                                   GSS_C_NO_OID, &more, &b) != 0)
                break;
            if (!text.empty())
                text += "; ";
            text.append(static_cast<const char *>(b.value), b.length);
            gss_release_buffer(&ignored, &b);
        } while (more != 0);
    }
    return text;
}

} // namespace

/* --------------------------------------------------------------- the KDC */

const Kdc *kdc()
{
    static Kdc info;
    static bool ok = false;
    static std::once_flag once;
    // The search runs once per process and its outcome is kept, so after a failure later calls
    // return null at once. Threads calling meanwhile wait for the first one.
    std::call_once(once, [] {
        PeerLaunch launch{"xugssserver", "the KDC", XU_KDC_SCRIPT, peersDir() + "/kdc",
                          privateDirFor("kdc"),
                          [](const std::string &dir) { return kdcFromEnv(dir, &info); }, {}};
        ok = findOrStartPeer(launch) != PeerFound::none;
    });
    return ok ? &info : nullptr;
}

bool useKdc(const Kdc *k)
{
    // Tested ahead of call_once so that a null argument does not use up the only set-up. After
    // that, the first KDC given decides the settings and the result for the whole process.
    if (k == nullptr)
        return false;
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [k] {
        ::setenv("KRB5_CONFIG", k->krb5Config.c_str(), 1);
        ::setenv("KRB5_KTNAME", ("FILE:" + k->keytab).c_str(), 1);
        /* The acceptor's replay cache would go to /var/tmp. */
        ::setenv("KRB5RCACHETYPE", "none", 1);
        ::setenv("KRB5RCACHENAME", "none:", 1);
        std::ostringstream cc;
        cc << k->dir << "/ccache-" << ::getpid();
        processCcache = cc.str();
        // kinit takes the password from its standard input. The status of a pipeline is that of
        // its last command, so system() reports how kinit fared; its output goes to stderr, away
        // from the test's own.
        std::string line = "printf '%s\\n' " + shellQuote(k->password) + " | kinit -c " +
                           shellQuote("FILE:" + processCcache) + " " + shellQuote(k->user) + " >&2";
        if (std::system(line.c_str()) != 0) {
            std::fprintf(stderr, "xugssserver: kinit %s failed\n", k->user.c_str());
            return;
        }
        ::setenv("KRB5CCNAME", ("FILE:" + processCcache).c_str(), 1);
        std::atexit(removeProcessFiles);
        ok = true;
    });
    return ok;
}

std::string useNtlmUsers()
{
    static std::once_flag once;
    // The file is written once, while the environment variable is set again on each call, so a
    // test that changed it gets it back.
    std::call_once(once, [] {
        std::string dir = peersDir() + "/ntlm";
        std::string mk = "mkdir -p " + shellQuote(dir);
        if (std::system(mk.c_str()) != 0)
            std::fprintf(stderr, "xugssserver: cannot make %s\n", dir.c_str());
        std::ostringstream f;
        f << dir << "/users-" << ::getpid();
        processNtlmFile = f.str();
        std::ofstream out(processNtlmFile, std::ios::trunc);
        out << "XUDOM:carol:carol-secret\nXUDOM:dave:dave-secret\n";
        // Closed so that the buffered lines are on disk before a reader opens the path.
        out.close();
        std::atexit(removeProcessFiles);
    });
    ::setenv("NTLM_USER_FILE", processNtlmFile.c_str(), 1);
    return processNtlmFile;
}

/* ------------------------------------------------------- the Basic nginx */

const BasicNginx *basicNginx()
{
    static BasicNginx info;
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // Captures nothing, since info is static; it fills the very object that basicNginx()
        // returns.
        auto fromEnv = [](const std::string &dir) {
            auto env = readPeerEnv(dir + "/basicauth.env");
            if (env.count("BASICAUTH_PORT") == 0 ||
                !runPeerScript(XU_BASICAUTH_SCRIPT, "status", dir))
                return false;
            info.port = uint16_t(std::atoi(env["BASICAUTH_PORT"].c_str()));
            return info.port != 0;
        };
        PeerLaunch launch{"xugssserver", "the Basic nginx", XU_BASICAUTH_SCRIPT,
                          peersDir() + "/basicauth", privateDirFor("basicauth"), fromEnv, {}};
        ok = findOrStartPeer(launch) != PeerFound::none;
    });
    return ok ? &info : nullptr;
}

/* ------------------------------------------------------- the GSS server */

ProviderLeakGuard::ProviderLeakGuard()
{
    // Allocations this thread makes until the destructor runs are not reported as leaks. The
    // switch is per thread, so a guard must be destroyed on the thread that made it.
    if (__lsan_disable != nullptr)
        __lsan_disable();
}

ProviderLeakGuard::~ProviderLeakGuard()
{
    if (__lsan_enable != nullptr)
        __lsan_enable();
}

// Shared by conns_ and the connection's thread. Apart from the set-up in accepted(), only that
// thread touches the fields, so they need no lock.
struct GssServer::Conn {
    int fd = -1;
    gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
    std::string pending; /* bytes read beyond the last request */
    std::string loggedIn; /* the user an exchange logged the connection in as */

    // Also frees a context left by an exchange that the client abandoned halfway.
    ~Conn()
    {
        OM_uint32 minor = 0;
        if (ctx != GSS_C_NO_CONTEXT)
            gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
        if (fd >= 0)
            ::close(fd);
    }
};

GssServer::GssServer(Scheme scheme) : GssServer(Options{scheme, false, {}, false}) {}

GssServer::GssServer(const Options &options)
    : options_(options), listener_("xugssserver", [this](int fd) { accepted(fd); })
{
}

GssServer::~GssServer()
{
    // The order matters: stopping the listener first means no new threads appear and blocked reads
    // wake up; then the threads can be joined, and only then are the connections dropped.
    listener_.stop();
    joinThreads(m_, &threads_);
    conns_.clear();
}

std::vector<GssServer::Request> GssServer::requests()
{
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
}

size_t GssServer::connections()
{
    std::lock_guard<std::mutex> lock(m_);
    // Finished connections stay in conns_, so this counts all accepted so far, not those still
    // open.
    return conns_.size();
}

void GssServer::accepted(int fd)
{
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    // Held across both insertions, so index matches the place in conns_ and requests() can tell
    // connections apart by it.
    std::lock_guard<std::mutex> lock(m_);
    size_t index = conns_.size();
    conns_.push_back(c);
    threads_.emplace_back([this, c, index] { serve(c, index); });
}

void GssServer::serve(std::shared_ptr<Conn> c, size_t index)
{
    for (;;) {
        /* One request head; a body is read and dropped. */
        size_t end;
        // Searches before reading, because pending may already hold the next request if the client
        // sent several at once.
        while ((end = c->pending.find("\r\n\r\n")) == std::string::npos) {
            if (c->pending.size() > kHeadLimit)
                return;
            if (!readMore(c->fd, listener_.stopFd(), &c->pending))
                return;
        }
        std::string head = c->pending.substr(0, end + 4);
        c->pending.erase(0, end + 4);
        size_t bodyLength = 0;
        std::istringstream lines(head);
        std::string line;
        while (std::getline(lines, line)) {
            size_t colon = line.find(':');
            if (colon != std::string::npos && lower(line.substr(0, colon)) == "content-length")
                bodyLength = size_t(std::strtoull(trim(line.substr(colon + 1)).c_str(), nullptr, 10));
        }
        // The body has to be consumed, or its bytes would be parsed as the next request head. With
        // 20 bytes pending and a length of 5, the other 15 stay for the next round.
        while (c->pending.size() < bodyLength) {
            if (!readMore(c->fd, listener_.stopFd(), &c->pending))
                return;
        }
        c->pending.erase(0, bodyLength);
        bool close = false;
        std::string response = handle(*c, index, head, &close);
        size_t off = 0;
        while (off < response.size()) {
            // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client
            // that has gone away into an error return instead of a SIGPIPE that would kill the
            // test process.
            ssize_t n = ::send(c->fd, response.data() + off, response.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += size_t(n);
        }
        // conns_ still holds the connection, so returning does not close the descriptor; the
        // shutdown is what lets the client see the end.
        if (close) {
            ::shutdown(c->fd, SHUT_RDWR);
            return;
        }
    }
}

// Answers one request and carries the login on across requests through c.ctx. A typical NTLM run:
// no header gives 401 "NTLM"; the first token gives 401 "NTLM <token>" with the context kept; the
// second token completes it and gives 200.
std::string GssServer::handle(Conn &c, size_t index, const std::string &head, bool *close)
{
    const std::string word = options_.scheme == Negotiate ? "Negotiate" : "NTLM";
    Request r;
    r.connection = index;
    r.requestLine = head.substr(0, head.find("\r\n"));
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && lower(line.substr(0, colon)) == "authorization")
            r.authorization = trim(line.substr(colon + 1));
    }

    std::vector<std::string> challenges;
    std::string body;
    std::string token;
    size_t blank = r.authorization.find(' ');
    bool ours = blank != std::string::npos &&
                lower(r.authorization.substr(0, blank)) == lower(word);
    // A token that is empty or not valid base64 falls through to the last branch and gets a fresh
    // challenge, without touching the context.
    if (ours && b64decode(trim(r.authorization.substr(blank + 1)), &token) && !token.empty()) {
        gss_buffer_desc in = {token.size(), token.data()};
        gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
        gss_name_t src = GSS_C_NO_NAME;
        OM_uint32 minor = 0;
        /* Negotiate's acceptor loads the NTLM module too. */
        ProviderLeakGuard guard;
        // c.ctx is empty on the first token and continues the exchange on later ones. Without an
        // explicit credential the library uses its default acceptor, which for Kerberos comes from
        // the keytab that useKdc() puts in the environment.
        OM_uint32 major = gss_accept_sec_context(&minor, &c.ctx, GSS_C_NO_CREDENTIAL, &in,
                                                 GSS_C_NO_CHANNEL_BINDINGS, &src, nullptr, &out,
                                                 nullptr, nullptr, nullptr);
        std::string outText = out.length != 0 ? b64encode(out.value, out.length) : "";
        OM_uint32 ignored = 0;
        gss_release_buffer(&ignored, &out);
        // The half-built context is dropped so that the next token on this connection begins a new
        // exchange.
        if (GSS_ERROR(major)) {
            r.error = gssText(major, minor);
            if (c.ctx != GSS_C_NO_CONTEXT)
                gss_delete_sec_context(&ignored, &c.ctx, GSS_C_NO_BUFFER);
            r.status = 401;
            challenges.push_back(word);
        } else if (major & GSS_S_CONTINUE_NEEDED) {
            r.status = 401;
            challenges.push_back(outText.empty() ? word : word + " " + outText);
        } else {
            gss_buffer_desc name = GSS_C_EMPTY_BUFFER;
            if (gss_display_name(&ignored, src, &name, nullptr) == GSS_S_COMPLETE)
                r.user.assign(static_cast<const char *>(name.value), name.length);
            /* Some modules count the terminator in. */
            while (!r.user.empty() && r.user.back() == '\0')
                r.user.pop_back();
            gss_release_buffer(&ignored, &name);
            // The exchange is over, so a further token starts anew; the login itself lives on in
            // c.loggedIn.
            gss_delete_sec_context(&ignored, &c.ctx, GSS_C_NO_BUFFER);
            c.loggedIn = r.user;
            r.status = 200;
            body = "hello " + r.user + "\n";
            // A final token goes out with the 200, so a client that wants mutual authentication
            // can verify the server.
            if (!outText.empty())
                challenges.push_back(word + " " + outText);
        }
        if (src != GSS_C_NO_NAME)
            gss_release_name(&ignored, &src);
    } else if (options_.loginPerConnection && !c.loggedIn.empty() && r.authorization.empty()) {
        // Reached only without an Authorization header: the earlier login on this connection
        // stands for the request.
        r.user = c.loggedIn;
        r.status = 200;
        body = "hello " + r.user + "\n";
    } else {
        r.status = 401;
        challenges.push_back(word);
        // Extra challenges accompany only this opening 401, not the ones that continue or reject
        // an exchange.
        for (const std::string &extra : options_.extraChallenges)
            challenges.push_back(extra);
    }
    // Covers every 401, including one that carries a continuation token.
    if (r.status == 401) {
        body = "authentication required\n";
        *close = options_.closeAfterChallenge;
    }

    std::ostringstream resp;
    resp << "HTTP/1.1 " << r.status << (r.status == 200 ? " OK" : " Unauthorized") << "\r\n";
    for (const std::string &ch : challenges)
        resp << "WWW-Authenticate: " << ch << "\r\n";
    resp << "Content-Type: text/plain\r\nContent-Length: " << body.size() << "\r\n";
    if (*close)
        resp << "Connection: close\r\n";
    resp << "\r\n" << body;
    {
        // Recorded before serve() sends the response, so a client that has its answer will find
        // the request in requests().
        std::lock_guard<std::mutex> lock(m_);
        requests_.push_back(r);
    }
    return resp.str();
}

} // namespace xupeers
