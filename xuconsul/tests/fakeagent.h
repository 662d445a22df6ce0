/*
 * fakeagent.h - a small Consul agent for the tests: an HTTP/1.1 server on
 * 127.0.0.1 (a free port) in the test's own process that keeps services,
 * checks and keys in memory, answers as an agent does, and records every
 * request it reads.
 *
 * What it speaks:
 *   - persistent connections; "100 Continue" before reading a body sent
 *     with "Expect: 100-continue"; request bodies counted or chunked;
 *     answers above 4 KiB sent chunked
 *   - with an ACL token set, a request without it (query "token=" or the
 *     header "X-Consul-Token") gets 403 with a text body
 *   - PUT /v1/agent/service/register (members matched in any case; bad
 *     JSON 400), /v1/agent/service/deregister/{id} (unknown 404),
 *     /v1/agent/check/register, /v1/agent/check/deregister/{id}: 200 with
 *     "Content-Length: 0"
 *   - GET /v1/catalog/service/{name}, /v1/health/checks/{service}: arrays
 *     of an agent's members with "X-Consul-Index"; "[]" when none
 *   - GET /v1/kv/{key}: one entry with the value in Base64 (null for a key
 *     without value); 404 with an empty body for a missing key.
 *     "index=N&wait=Ws" holds the answer until the key's index passes N or
 *     the wait ends (index 0 answers at once). PUT and DELETE /v1/kv/{key}.
 * Modes: no "X-Consul-Index" header, a first index above 2^32, a function
 * that rewrites the index a key read reports, and a delay before every
 * answer.
 */
#ifndef XUCONSUL_FAKEAGENT_H
#define XUCONSUL_FAKEAGENT_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "xupeerkit.h"

namespace consultest {

struct Request {
    std::string method;
    std::string target;   /* as sent: path and query */
    std::string path;     /* before "?", not decoded */
    std::string query;    /* after "?" */
    std::string head;     /* the request line and header lines, as sent */
    std::string body;
    std::map<std::string, std::string> headers; /* names in small letters */
};

class FakeAgent {
public:
    FakeAgent();
    ~FakeAgent();
    FakeAgent(const FakeAgent &) = delete;
    FakeAgent &operator=(const FakeAgent &) = delete;

    uint16_t port() const { return listener_->port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

    /* Requests read so far, in order. */
    std::vector<Request> requests();
    size_t requestCount();
    void clearRequests();
    /* Requests whose path begins with prefix. */
    size_t countPath(const std::string &prefix);

    void setAclToken(const std::string &token);
    void setSendIndex(bool send);
    void setStartIndex(uint64_t index);
    void setDelayMs(int ms);
    /* Rewrites the index a key read reports (and blocks on). */
    void setKeyIndexHook(std::function<uint64_t(uint64_t)> hook);
    /* A status to answer every request with, 0 for normal service. */
    void setForcedStatus(int status);

    /* Store a key (nullopt: a key without value) or delete it. */
    void putKey(const std::string &key, std::optional<std::string> value);
    void deleteKey(const std::string &key);
    uint64_t keyIndex(const std::string &key);

    /* A registered service straight into the store (id, name, address, port, tags). */
    void addService(const std::string &id, const std::string &name, const std::string &address,
                    int port, const std::vector<std::string> &tags);
    bool hasService(const std::string &id);
    bool hasCheck(const std::string &id);

private:
    struct Service {
        std::string id, name, address;
        int port = 0;
        std::vector<std::string> tags;
        uint64_t create = 0, modify = 0;
    };
    struct Check {
        std::string id, name, serviceId, status;
        uint64_t create = 0, modify = 0;
    };
    struct Key {
        std::optional<std::string> value;
        uint64_t create = 0, modify = 0;
    };
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        bool index = false;
        uint64_t indexValue = 0;
    };

    void serve(int fd);
    bool readRequest(int fd, std::string &buffer, Request &req);
    Answer route(const Request &req);
    Answer registerService(const Request &req);
    Answer registerCheck(const Request &req);
    Answer catalog(const std::string &name);
    Answer health(const std::string &name);
    Answer readKey(const std::string &key, const std::string &query);
    uint64_t nextIndex();

    std::mutex m_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<Request> requests_;
    std::map<std::string, Service> services_;
    std::map<std::string, Check> checks_;
    std::map<std::string, Key> keys_;
    uint64_t index_ = 1;
    std::string acl_;
    bool sendIndex_ = true;
    int delayMs_ = 0;
    int forced_ = 0;
    std::function<uint64_t(uint64_t)> keyHook_;
    std::vector<std::thread> threads_;
    std::vector<int> fds_;
    std::unique_ptr<xupeers::LoopbackListener> listener_; /* last: starts accepting */
};

/* Base64 of bytes (standard alphabet, padded). */
std::string base64(const std::string &bytes);

} // namespace consultest

#endif
