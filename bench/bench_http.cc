/*
 * bench_http - the HTTP client extension against libcurl, both fetching
 * from the same local nginx in the same run:
 *
 *   - sequential GETs of a 1 KiB body over one kept-alive connection
 *     (requests per second);
 *   - the download of a 100 MiB body (MB/s).
 *
 * Both clients are driven the same way: one handle made once, its URL set
 * once, then one blocking transfer per request with the body counted by a
 * data callback. The two take turns over several rounds, each going first
 * every other round, and each keeps its best round; the ratio is ours over
 * libcurl's (above 1 is faster).
 *
 * nginx is the test peer of tests/peers/peers.sh (files sent with sendfile,
 * so that the server is not what is measured), started here in a directory
 * of its own and stopped at the end; the two bodies are written into its
 * document root.
 */
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "xuhttpc.h"
#include "xukernel_host.h"

#ifndef XU_PEERS_SCRIPT
#error "XU_PEERS_SCRIPT must name tests/peers/peers.sh"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSmall = 1024;
constexpr size_t kLarge = 100u << 20;
constexpr int kRounds = 15;
constexpr int kRequestsPerRound = 3000;
constexpr int kDownloadsPerRound = 3;

std::string shellQuote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/* nginx from the peers script, in a fresh directory. */
class Nginx {
public:
    bool start()
    {
        char tmpl[] = "/tmp/xu-bench-http.XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            return false;
        dir_ = tmpl;
        if (!run("start"))
            return false;
        std::ifstream env(dir_ + "/nginx.env");
        std::map<std::string, std::string> kv;
        for (std::string line; std::getline(env, line);) {
            size_t eq = line.find('=');
            if (eq != std::string::npos)
                kv[line.substr(0, eq)] = line.substr(eq + 1);
        }
        port_ = std::atoi(kv["NGINX_PLAIN_PORT"].c_str());
        root_ = kv["NGINX_ROOT"];
        return port_ != 0 && write("kib.bin", kSmall) && write("large.bin", kLarge);
    }
    ~Nginx()
    {
        if (!dir_.empty()) {
            run("stop");
            std::string rm = "rm -rf " + shellQuote(dir_);
            if (std::system(rm.c_str()) != 0)
                std::fprintf(stderr, "bench_http: could not remove %s\n", dir_.c_str());
        }
    }
    std::string url(const char *file) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
    }

private:
    bool run(const char *cmd)
    {
        std::string line = "sh " + shellQuote(XU_PEERS_SCRIPT) + " " + cmd + " " +
                           shellQuote(dir_) + " >&2";
        return std::system(line.c_str()) == 0;
    }
    bool write(const char *name, size_t size)
    {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i % 251);
        std::ofstream out(root_ + "/" + name, std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(size));
        return static_cast<bool>(out);
    }
    std::string dir_;
    std::string root_;
    int port_ = 0;
};

/* A client of each kind: prepare(url) once, then fetch() per transfer,
 * giving the body size it saw (0 on failure). */
struct Contender {
    virtual ~Contender() = default;
    virtual bool prepare(const std::string &url) = 0;
    virtual size_t fetch() = 0;
};

XUStatus countBytes(void *ud, const void *bytes, size_t length)
{
    if (bytes != nullptr)
        *static_cast<size_t *>(ud) += length;
    return XU_OK;
}

class Ours : public Contender {
public:
    explicit Ours(HttpcInstance *inst) : inst_(inst) {}
    ~Ours() override
    {
        if (client_ != nullptr)
            httpcClientDestroy(client_);
    }
    bool prepare(const std::string &url) override
    {
        if (client_ != nullptr)
            httpcClientDestroy(client_);
        client_ = inst_->httpcCreateClient(inst_, nullptr);
        if (client_ == nullptr)
            return false;
        std::u16string wide(url.begin(), url.end());
        const XUChar *text = wide.c_str();
        auto fn = reinterpret_cast<const void *>(&countBytes);
        const void *ud = &seen_;
        const HttpClientOps *ops = httpcOps(client_);
        return ops->httpcSetOpt(client_, HTTPOPT_URL, &text) == XU_OK &&
               ops->httpcSetOpt(client_, HTTPOPT_DATA_FUNC, &fn) == XU_OK &&
               ops->httpcSetOpt(client_, HTTPOPT_DATA_USERDATA, &ud) == XU_OK;
    }
    size_t fetch() override
    {
        seen_ = 0;
        return httpcClientExecute(client_) == XU_OK ? seen_ : 0;
    }

private:
    HttpcInstance *inst_;
    HttpClient *client_ = nullptr;
    size_t seen_ = 0;
};

size_t curlCount(char *, size_t size, size_t n, void *ud)
{
    *static_cast<size_t *>(ud) += size * n;
    return size * n;
}

class Curl : public Contender {
public:
    Curl() : easy_(curl_easy_init()) {}
    ~Curl() override { curl_easy_cleanup(easy_); }
    bool prepare(const std::string &url) override
    {
        return easy_ != nullptr && curl_easy_setopt(easy_, CURLOPT_URL, url.c_str()) == CURLE_OK &&
               curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, curlCount) == CURLE_OK &&
               curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &seen_) == CURLE_OK;
    }
    size_t fetch() override
    {
        seen_ = 0;
        return curl_easy_perform(easy_) == CURLE_OK ? seen_ : 0;
    }

private:
    CURL *easy_;
    size_t seen_ = 0;
};

/* Seconds of the best of kRounds rounds of `transfers` fetches each, the
 * two contenders taking turns; 0 when a fetch fails. */
bool race(Contender &a, Contender &b, int transfers, size_t expected, double *bestA,
          double *bestB)
{
    *bestA = *bestB = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            int who = (round + turn) % 2; /* each goes first every other round */
            Contender &c = who == 0 ? a : b;
            auto t0 = Clock::now();
            for (int i = 0; i < transfers; ++i) {
                if (c.fetch() != expected) {
                    std::fprintf(stderr, "bench_http: a %s transfer failed\n",
                                 who == 0 ? "xuhttpc" : "libcurl");
                    return false;
                }
            }
            double s = std::chrono::duration<double>(Clock::now() - t0).count();
            double &best = who == 0 ? *bestA : *bestB;
            best = std::min(best, s);
        }
    }
    return true;
}

} // namespace

int main()
{
    Nginx nginx;
    if (!nginx.start()) {
        std::fprintf(stderr, "bench_http: nginx could not be started\n");
        return 1;
    }
    XUKernelConfig cfg{};
    cfg.quiet = TRUE;
    XUHndlp h = xuKernelCreate(&cfg);
    auto *inst = h != nullptr
                     ? static_cast<HttpcInstance *>(xuExtensionLoad(h, u"xuhttpc", 7, nullptr))
                     : nullptr;
    if (inst == nullptr || curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        std::fprintf(stderr, "bench_http: the HTTP client or libcurl could not be set up\n");
        return 1;
    }
    int failures = 0;
    {
        Ours ours(inst);
        Curl curl;

        std::printf("bench_http: xuhttpc against libcurl %s, same nginx, same run\n",
                    curl_version_info(CURLVERSION_NOW)->version);
        double a = 0, b = 0;
        if (ours.prepare(nginx.url("kib.bin")) && curl.prepare(nginx.url("kib.bin")) &&
            race(ours, curl, kRequestsPerRound, kSmall, &a, &b)) {
            double ra = kRequestsPerRound / a, rb = kRequestsPerRound / b;
            std::printf("  1 KiB GETs, one kept-alive connection: xuhttpc %.0f req/s (%.1f us), "
                        "libcurl %.0f req/s (%.1f us), ratio %.2f\n",
                        ra, 1e6 / ra, rb, 1e6 / rb, ra / rb);
        } else {
            ++failures;
        }
        if (ours.prepare(nginx.url("large.bin")) && curl.prepare(nginx.url("large.bin")) &&
            race(ours, curl, kDownloadsPerRound, kLarge, &a, &b)) {
            double mb = double(kLarge) * kDownloadsPerRound / 1e6;
            std::printf("  100 MiB download: xuhttpc %.0f MB/s, libcurl %.0f MB/s, ratio %.2f\n",
                        mb / a, mb / b, b / a);
        } else {
            ++failures;
        }
    }
    curl_global_cleanup();
    xuObjectDestroy(inst);
    xuKernelDestroy(h);
    return failures == 0 ? 0 : 1;
}
