/*
 * fakeagent.cc - the tests' Consul agent: HTTP/1.1 on loopback, services,
 * checks and keys in memory, blocking key reads.
 */
#include "fakeagent.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace consultest {

namespace {

/* ------------------------------------------------------ a small JSON reader */

struct Json {
    // Null is the starting kind, so the reader has nothing to store when it meets the word null.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    // A list and not a map: members stay in the order read and duplicates are kept, of which get()
    // finds the first.
    std::vector<std::pair<std::string, Json>> members;

    /* A member by name in any case. */
    const Json *get(const std::string &name) const
    {
        // The sizes are compared first because std::equal is given no end for the second name and
        // would otherwise run past a shorter one.
        for (const auto &m : members)
            if (m.first.size() == name.size() &&
                std::equal(m.first.begin(), m.first.end(), name.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return &m.second;
        return nullptr;
    }
};

// A recursive descent reader over one string. The helpers share the cursor p_ and move it past
// what they accept; on false the cursor and the output may be left half way, so a caller must give
// up and not try another form.
class JsonReader {
public:
    explicit JsonReader(const std::string &s) : s_(s) {}
    bool read(Json &out)
    {
        if (!value(out, 0))
            return false;
        // Blanks may follow the value, but any other text left over makes the whole document
        // invalid.
        blank();
        return p_ == s_.size();
    }

private:
    void blank()
    {
        while (p_ < s_.size() && std::strchr(" \t\r\n", s_[p_]) != nullptr)
            ++p_;
    }
    bool literal(const char *word)
    {
        // compare() stops at the end of the text, so a cut-off "tru" simply differs. The cursor
        // moves only on a full match, which lets value() try one word after another.
        size_t n = std::strlen(word);
        if (s_.compare(p_, n, word) != 0)
            return false;
        p_ += n;
        return true;
    }
    bool string(std::string &out)
    {
        if (p_ >= s_.size() || s_[p_] != '"')
            return false;
        ++p_;
        while (p_ < s_.size() && s_[p_] != '"') {
            char c = s_[p_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (p_ >= s_.size())
                return false;
            char e = s_[p_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                // All four digits must be present before the cursor passes them. The number is
                // then written as UTF-8 in one to three bytes: 00E9 becomes C3 A9, and 20AC
                // becomes E2 82 AC.
                if (p_ + 4 > s_.size())
                    return false;
                unsigned v = std::stoul(s_.substr(p_, 4), nullptr, 16);
                p_ += 4;
                if (v < 0x80) {
                    out += static_cast<char>(v);
                } else if (v < 0x800) {
                    out += static_cast<char>(0xC0 | (v >> 6));
                    out += static_cast<char>(0x80 | (v & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (v >> 12));
                    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (v & 0x3F));
                }
                break;
            }
            // Covers the quote, the backslash and the slash, which stand for themselves after a
            // backslash.
            default: out += e;
            }
        }
        // The loop also ends when the text runs out, and a string without its closing quote is an
        // error.
        if (p_ >= s_.size())
            return false;
        ++p_;
        return true;
    }
    bool value(Json &out, int depth)
    {
        // The outermost value has depth 0 and each array or object adds one, so the limit bounds
        // the recursion, and with it the stack a request body can use.
        if (depth > 64)
            return false;
        blank();
        if (p_ >= s_.size())
            return false;
        char c = s_[p_];
        if (c == '{') {
            out.kind = Json::Object;
            ++p_;
            blank();
            // The empty object is settled before the loop, because the loop insists on a name. For
            // the same reason a comma directly before the closing brace is refused.
            if (p_ < s_.size() && s_[p_] == '}') {
                ++p_;
                return true;
            }
            for (;;) {
                blank();
                std::string name;
                if (!string(name))
                    return false;
                blank();
                if (p_ >= s_.size() || s_[p_++] != ':')
                    return false;
                Json v;
                if (!value(v, depth + 1))
                    return false;
                out.members.emplace_back(std::move(name), std::move(v));
                blank();
                if (p_ < s_.size() && s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < s_.size() && s_[p_] == '}') {
                    ++p_;
                    return true;
                }
                return false;
            }
        }
        if (c == '[') {
            out.kind = Json::Array;
            ++p_;
            blank();
            // As with objects, the empty array has to be caught here, since the loop expects a
            // value at once and would take the bracket for a bad one.
            if (p_ < s_.size() && s_[p_] == ']') {
                ++p_;
                return true;
            }
            for (;;) {
                Json v;
                if (!value(v, depth + 1))
                    return false;
                out.items.push_back(std::move(v));
                blank();
                if (p_ < s_.size() && s_[p_] == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < s_.size() && s_[p_] == ']') {
                    ++p_;
                    return true;
                }
                return false;
            }
        }
        if (c == '"') {
            out.kind = Json::String;
            return string(out.text);
        }
        if (literal("true")) {
            out.kind = Json::Bool;
            out.boolean = true;
            return true;
        }
        if (literal("false")) {
            out.kind = Json::Bool;
            return true;
        }
        if (literal("null"))
            return true;
        // What is left must be a number: the longest run of number characters is taken and
        // converted, so -1.5e3 gives -1500. An empty run means that the character starts no JSON
        // value.
        size_t end = p_;
        while (end < s_.size() && std::strchr("+-.eE0123456789", s_[end]) != nullptr)
            ++end;
        if (end == p_)
            return false;
        out.kind = Json::Number;
        out.number = std::stod(s_.substr(p_, end - p_));
        p_ = end;
        return true;
    }

    // Held by reference, so the text must outlive the reader. The callers below read a request's
    // body within one expression.
    const std::string &s_;
    size_t p_ = 0;
};

/* ------------------------------------------------------------- writing */

std::string quote(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string tagList(const std::vector<std::string> &tags)
{
    std::string out = "[";
    for (size_t i = 0; i < tags.size(); ++i)
        out += (i ? "," : "") + quote(tags[i]);
    return out + "]";
}

std::string lower(std::string s)
{
    // tolower() is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Returns -1 for anything but a hexadecimal digit, which percentDecode() uses to tell an escape
// from a plain percent sign.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percentDecode(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie within the string; otherwise the percent sign is copied as it is.
        // "%2B" gives 2 * 16 + 11 = 43, a plus sign, while a bare plus stays a plus and does not
        // become a space.
        if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 &&
            hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

/* The decoded value of a query parameter, or nullopt. */
std::optional<std::string> queryParam(const std::string &query, const std::string &name)
{
    // Walks the parts between ampersands and stops at the first with the name. A parameter without
    // an equals sign yields an empty string, which callers can tell from an absent one. After the
    // last part the position is one past the end, which ends the loop.
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos)
            end = query.size();
        std::string part = query.substr(at, end - at);
        size_t eq = part.find('=');
        std::string key = part.substr(0, eq);
        if (key == name)
            return eq == std::string::npos ? std::string() : percentDecode(part.substr(eq + 1));
        at = end + 1;
    }
    return std::nullopt;
}

bool sendAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a connection closed by the client into an error return, where SIGPIPE
        // would end the test process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

const char *reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    // A test may force a status that has no text here, and the status line still needs a word.
    default: return "Status";
    }
}

} // namespace

std::string base64(const std::string &bytes)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Three bytes become four characters of six bits each. The test is written with additions
    // because size() - 2 would wrap around for shorter input. The casts to uint8_t keep bytes from
    // 0x80 up from being sign-extended into their neighbours' bits.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over gives two characters and two padding signs, so "v" becomes "dg=="; two
    // bytes left over give three characters and one sign.
    if (i + 1 == bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

FakeAgent::FakeAgent()
{
    // Each connection gets its own thread, so a key read that blocks on one does not hold up the
    // others. One that arrives once the destructor has set stopping_ is closed here, because the
    // destructor may already have gone through fds_.
    listener_ = std::make_unique<xupeers::LoopbackListener>("fakeagent", [this](int fd) {
        std::lock_guard<std::mutex> lock(m_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        // The descriptor stays in the list until the destructor closes it. serve() merely shuts it
        // down, so its number cannot be reused while the destructor may still act on it.
        fds_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
    });
}

FakeAgent::~FakeAgent()
{
    {
        // The order matters. The flag and the shutdowns release threads waiting in a key read or
        // on a socket, the listener then stops, the threads are joined, and the descriptors are
        // closed last, when no thread can use them. Joining earlier could wait for as long as a
        // blocked read does.
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
        for (int fd : fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    listener_->stop();
    xupeers::joinThreads(m_, &threads_);
    for (int fd : fds_)
        ::close(fd);
}

std::vector<Request> FakeAgent::requests()
{
    // Returns a copy made under the lock, so a test can look through it while connections go on
    // adding requests.
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
}

size_t FakeAgent::requestCount()
{
    std::lock_guard<std::mutex> lock(m_);
    return requests_.size();
}

void FakeAgent::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_);
    requests_.clear();
}

size_t FakeAgent::countPath(const std::string &prefix)
{
    std::lock_guard<std::mutex> lock(m_);
    // The path is compared as it was sent, still percent-encoded and without its query.
    return std::count_if(requests_.begin(), requests_.end(),
                         [&](const Request &r) { return r.path.rfind(prefix, 0) == 0; });
}

void FakeAgent::setAclToken(const std::string &token)
{
    // An empty token switches the check in route() off.
    std::lock_guard<std::mutex> lock(m_);
    acl_ = token;
}

void FakeAgent::setSendIndex(bool send)
{
    std::lock_guard<std::mutex> lock(m_);
    // Leaves out the header lines alone; the indexes inside the JSON bodies stay.
    sendIndex_ = send;
}

void FakeAgent::setStartIndex(uint64_t index)
{
    std::lock_guard<std::mutex> lock(m_);
    // The next change takes the following number: after a start of 100 it gets 101. Records
    // already stored keep theirs.
    index_ = index;
}

void FakeAgent::setDelayMs(int ms)
{
    std::lock_guard<std::mutex> lock(m_);
    delayMs_ = ms;
}

void FakeAgent::setKeyIndexHook(std::function<uint64_t(uint64_t)> hook)
{
    std::lock_guard<std::mutex> lock(m_);
    // readKey() calls the hook with m_ held, and possibly several times for one request, so it
    // must not call methods of the agent that take the lock. An empty function removes it.
    keyHook_ = std::move(hook);
}

void FakeAgent::setForcedStatus(int status)
{
    std::lock_guard<std::mutex> lock(m_);
    // Zero goes back to normal answers. Any other status is sent before the token or the path is
    // looked at, so such a request changes nothing stored.
    forced_ = status;
}

// The caller must hold m_. Services, checks and keys draw from this one counter, so their indexes
// can be compared with one another.
uint64_t FakeAgent::nextIndex() { return ++index_; }

void FakeAgent::putKey(const std::string &key, std::optional<std::string> value)
{
    {
        std::lock_guard<std::mutex> lock(m_);
        // Creates the entry when the key is new. Starting from index 10, a first write sets create
        // and modify to 11, and a second leaves create at 11 and moves modify to 12.
        Key &k = keys_[key];
        uint64_t i = nextIndex();
        if (k.create == 0)
            k.create = i;
        k.modify = i;
        k.value = std::move(value);
    }
    // Wakes blocked key reads after the lock is released, so that they can take it at once.
    changed_.notify_all();
}

void FakeAgent::deleteKey(const std::string &key)
{
    {
        std::lock_guard<std::mutex> lock(m_);
        keys_.erase(key);
        // The counter moves even if the key did not exist. A missing key is reported with the
        // agent's own index, so this step is what lets a reader waiting on the deleted key see a
        // higher number.
        nextIndex();
    }
    changed_.notify_all();
}

uint64_t FakeAgent::keyIndex(const std::string &key)
{
    std::lock_guard<std::mutex> lock(m_);
    auto it = keys_.find(key);
    // The stored index, not passed through the hook, or 0 for a missing key.
    return it == keys_.end() ? 0 : it->second.modify;
}

void FakeAgent::addService(const std::string &id, const std::string &name,
                           const std::string &address, int port,
                           const std::vector<std::string> &tags)
{
    std::lock_guard<std::mutex> lock(m_);
    // An existing id is overwritten but keeps its creation index. Nobody is notified, since
    // catalog reads do not block.
    Service &s = services_[id];
    s.id = id;
    s.name = name;
    s.address = address;
    s.port = port;
    s.tags = tags;
    s.modify = nextIndex();
    if (s.create == 0)
        s.create = s.modify;
}

bool FakeAgent::hasService(const std::string &id)
{
    std::lock_guard<std::mutex> lock(m_);
    return services_.count(id) != 0;
}

bool FakeAgent::hasCheck(const std::string &id)
{
    std::lock_guard<std::mutex> lock(m_);
    return checks_.count(id) != 0;
}

bool FakeAgent::readRequest(int fd, std::string &buffer, Request &req)
{
    // Appends what the socket has to the buffer. It fails on a closed connection, on ten seconds
    // of silence and when the listener's stop descriptor becomes readable, and readRequest() then
    // gives up the connection. Hang-ups and errors go on to recv(), which reports them.
    auto fill = [&]() {
        char chunk[4096];
        for (;;) {
            struct pollfd p[2] = {{fd, POLLIN, 0}, {listener_->stopFd(), POLLIN, 0}};
            int r = ::poll(p, 2, 10000);
            if (r <= 0 || (p[1].revents & POLLIN))
                return false;
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR))
                break;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(n));
        return true;
    };
    size_t end;
    // The buffer belongs to the connection and not to the request: bytes read beyond one request
    // stay in it and start the next.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!fill())
            return false;
    req.head = buffer.substr(0, end + 4);
    buffer.erase(0, end + 4);
    size_t lineEnd = req.head.find("\r\n");
    std::string line = req.head.substr(0, lineEnd);
    // The target lies between the first and the last space. In "PUT /a HTTP/1.1" these are at 3
    // and 6, which gives "/a". A line with a single space has no target and is refused.
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return false;
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = req.target.find('?');
    // Path and query stay encoded here, so that an escaped slash or ampersand is not taken for a
    // separator; route() and queryParam() decode the pieces later.
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    size_t at = lineEnd + 2;
    // The last two bytes of the head are the blank line, so the loop ends there. With no header
    // fields at all it does not start.
    while (at < req.head.size() - 2) {
        size_t e = req.head.find("\r\n", at);
        std::string h = req.head.substr(at, e - at);
        size_t colon = h.find(':');
        if (colon != std::string::npos) {
            std::string value = h.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            // Names are stored in lower case, so lookups must use lower case too. A repeated field
            // replaces the earlier one.
            req.headers[lower(h.substr(0, colon))] = value;
        }
        at = e + 2;
    }
    // Must come before the body is read, because a client that asks this may hold its body back
    // until it is answered. Looking a field up with [] leaves an empty entry behind in the
    // recorded headers, which is why Content-Length is tested with count() below.
    if (lower(req.headers["expect"]) == "100-continue" && !sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
        return false;
    if (lower(req.headers["transfer-encoding"]).find("chunked") != std::string::npos) {
        for (;;) {
            size_t e;
            while ((e = buffer.find("\r\n")) == std::string::npos)
                if (!fill())
                    return false;
            // The size is hexadecimal, and the line break after the data is waited for and removed
            // with it: a chunk of 5 takes 7 bytes. The closing chunk of size 0 goes the same way
            // before the loop ends, so the buffer is left at the next request.
            size_t size = std::stoul(buffer.substr(0, e), nullptr, 16);
            buffer.erase(0, e + 2);
            while (buffer.size() < size + 2)
                if (!fill())
                    return false;
            req.body += buffer.substr(0, size);
            buffer.erase(0, size + 2);
            if (size == 0)
                break;
        }
    } else if (req.headers.count("content-length")) {
        size_t size = std::stoul(req.headers["content-length"]);
        while (buffer.size() < size)
            if (!fill())
                return false;
        req.body = buffer.substr(0, size);
        buffer.erase(0, size);
    }
    return true;
}

// Runs on the connection's own thread and answers one request after another, until the client
// closes or asks to close, a read or write fails, or the agent stops.
void FakeAgent::serve(int fd)
{
    std::string buffer;
    for (;;) {
        Request req;
        if (!readRequest(fd, buffer, req))
            break;
        int delay;
        {
            std::lock_guard<std::mutex> lock(m_);
            // Recorded before the delay and the answer, so a client that has its reply can count
            // on finding the request in requests().
            requests_.push_back(req);
            delay = delayMs_;
        }
        // Sleeps without the lock, so a slow answer holds up neither the other connections nor the
        // test's own calls.
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // The lock must be free here, since route() and the handlers take it themselves and a
        // std::mutex cannot be locked twice by one thread.
        Answer a = route(req);
        bool sendIndex;
        {
            std::lock_guard<std::mutex> lock(m_);
            sendIndex = sendIndex_;
        }
        std::string head = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
        if (!a.body.empty())
            head += "Content-Type: " + a.contentType + "\r\n";
        if (a.index && sendIndex) {
            head += "X-Consul-Index: " + std::to_string(a.indexValue) + "\r\n";
            head += "X-Consul-Knownleader: true\r\nX-Consul-Lastcontact: 0\r\n";
        }
        std::string out;
        // Longer bodies go out chunked, so clients meet both ways of framing. A body of 7000 bytes
        // becomes pieces of 3000, 3000 and 1000, announced as bb8, bb8 and 3e8; one of exactly
        // 4096 still gets a length.
        if (a.body.size() > 4096) {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            out = head;
            for (size_t i = 0; i < a.body.size(); i += 3000) {
                std::string piece = a.body.substr(i, 3000);
                char size[20];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                out += size + piece + "\r\n";
            }
            out += "0\r\n\r\n";
        } else {
            // The length is sent even when it is 0, because the connection stays open and the
            // client could not otherwise tell where the answer ends.
            out = head + "Content-Length: " + std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
        }
        if (!sendAll(fd, out))
            break;
        if (lower(req.headers["connection"]) == "close")
            break;
    }
    ::shutdown(fd, SHUT_RDWR);
}

FakeAgent::Answer FakeAgent::route(const Request &req)
{
    {
        // The lock covers just these checks and ends with the block, before any handler takes it
        // again.
        std::lock_guard<std::mutex> lock(m_);
        if (forced_ != 0)
            return Answer{forced_, "forced status", "text/plain", false, 0};
        if (!acl_.empty()) {
            // The token may come in the query, where it is decoded, or in the header, which is
            // compared as sent. One match is enough.
            auto token = queryParam(req.query, "token");
            auto h = req.headers.find("x-consul-token");
            bool ok = (token && *token == acl_) || (h != req.headers.end() && h->second == acl_);
            if (!ok)
                return Answer{403, "Permission denied", "text/plain", false, 0};
        }
    }
    const std::string &p = req.path;
    // Requires that the path starts with the prefix, so each use follows a starts() test. Decoding
    // comes after the cut, so an id or key may contain escaped slashes.
    auto tail = [&](const char *prefix) { return percentDecode(p.substr(std::strlen(prefix))); };
    auto starts = [&](const char *prefix) { return p.rfind(prefix, 0) == 0; };
    if (req.method == "PUT" && p == "/v1/agent/service/register")
        return registerService(req);
    if (req.method == "PUT" && p == "/v1/agent/check/register")
        return registerCheck(req);
    if (req.method == "PUT" && starts("/v1/agent/service/deregister/")) {
        std::lock_guard<std::mutex> lock(m_);
        std::string id = tail("/v1/agent/service/deregister/");
        // The index moves only if something was removed. The service's checks stay stored, but
        // health() no longer lists them, as it finds no service for them.
        if (services_.erase(id) == 0)
            return Answer{404, "Unknown service ID \"" + id + "\"", "text/plain", false, 0};
        nextIndex();
        return Answer{};
    }
    if (req.method == "PUT" && starts("/v1/agent/check/deregister/")) {
        std::lock_guard<std::mutex> lock(m_);
        std::string id = tail("/v1/agent/check/deregister/");
        if (checks_.erase(id) == 0)
            return Answer{404, "Unknown check ID \"" + id + "\"", "text/plain", false, 0};
        nextIndex();
        return Answer{};
    }
    if (req.method == "GET" && starts("/v1/catalog/service/"))
        return catalog(tail("/v1/catalog/service/"));
    if (req.method == "GET" && starts("/v1/health/checks/"))
        return health(tail("/v1/health/checks/"));
    // The method is tested inside, so any other method on a key falls through to the 405 at the
    // end.
    if (starts("/v1/kv/")) {
        std::string key = tail("/v1/kv/");
        if (req.method == "GET")
            return readKey(key, req.query);
        if (req.method == "PUT") {
            putKey(key, req.body);
            return Answer{200, "true", "application/json", false, 0};
        }
        if (req.method == "DELETE") {
            deleteKey(key);
            return Answer{200, "true", "application/json", false, 0};
        }
    }
    return Answer{405, "method or path not served", "text/plain", false, 0};
}

FakeAgent::Answer FakeAgent::registerService(const Request &req)
{
    Json body;
    if (!JsonReader(req.body).read(body) || body.kind != Json::Object)
        return Answer{400, "Request decode failed", "text/plain", false, 0};
    const Json *name = body.get("name");
    const Json *id = body.get("id");
    if (name == nullptr || name->kind != Json::String || name->text.empty())
        return Answer{400, "Missing service name", "text/plain", false, 0};
    Service s;
    s.name = name->text;
    // Without an id of its own a service is stored under its name, so a second one of that name
    // replaces the first unless ids tell them apart.
    s.id = id != nullptr && id->kind == Json::String ? id->text : s.name;
    // An optional field that is absent or of the wrong type is passed over and does not make the
    // registration fail.
    if (const Json *a = body.get("address"); a != nullptr && a->kind == Json::String)
        s.address = a->text;
    if (const Json *port = body.get("port"); port != nullptr && port->kind == Json::Number)
        s.port = static_cast<int>(port->number);
    if (const Json *tags = body.get("tags"); tags != nullptr && tags->kind == Json::Array)
        for (const Json &t : tags->items)
            if (t.kind == Json::String)
                s.tags.push_back(t.text);
    std::lock_guard<std::mutex> lock(m_);
    // A nonzero creation index marks an entry that was there before, and it survives. Everything
    // else is replaced as a whole, so a field left out of the new request does not keep its old
    // value.
    Service &stored = services_[s.id];
    s.modify = nextIndex();
    s.create = stored.create != 0 ? stored.create : s.modify;
    stored = s;
    return Answer{};
}

FakeAgent::Answer FakeAgent::registerCheck(const Request &req)
{
    Json body;
    if (!JsonReader(req.body).read(body) || body.kind != Json::Object)
        return Answer{400, "Request decode failed", "text/plain", false, 0};
    const Json *name = body.get("name");
    if (name == nullptr || name->kind != Json::String)
        return Answer{400, "Missing check name", "text/plain", false, 0};
    Check c;
    c.name = name->text;
    const Json *id = body.get("id");
    c.id = id != nullptr && id->kind == Json::String ? id->text : c.name;
    if (const Json *sid = body.get("serviceid"); sid != nullptr && sid->kind == Json::String)
        c.serviceId = sid->text;
    // A new check starts as critical, and registering it again puts it back there.
    c.status = "critical";
    std::lock_guard<std::mutex> lock(m_);
    // Tested before the [] below, which would otherwise leave an empty check behind for a refused
    // request. A check that names no service is accepted.
    if (!c.serviceId.empty() && services_.count(c.serviceId) == 0)
        return Answer{500, "ServiceID \"" + c.serviceId + "\" does not exist", "text/plain", false, 0};
    Check &stored = checks_[c.id];
    c.modify = nextIndex();
    c.create = stored.create != 0 ? stored.create : c.modify;
    stored = c;
    return Answer{};
}

FakeAgent::Answer FakeAgent::catalog(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_);
    std::string out = "[";
    bool first = true;
    for (const auto &[id, s] : services_) {
        // Services are stored by id, so finding a name means going through them all. An unknown
        // name gives an empty array with status 200, not a 404.
        if (s.name != name)
            continue;
        out += first ? "" : ",";
        first = false;
        out += "{\"ID\":\"40e4a748-2192-161a-0510-9bf59fe950b5\",\"Node\":\"fake-node\","
               "\"Address\":\"127.0.0.1\",\"Datacenter\":\"dc1\",\"TaggedAddresses\":null,"
               "\"NodeMeta\":{},\"ServiceKind\":\"\",\"ServiceID\":" +
               quote(s.id) + ",\"ServiceName\":" + quote(s.name) +
               ",\"ServiceTags\":" + tagList(s.tags) + ",\"ServiceAddress\":" + quote(s.address) +
               ",\"ServiceMeta\":{},\"ServicePort\":" + std::to_string(s.port) +
               ",\"ServiceEnableTagOverride\":false,\"CreateIndex\":" + std::to_string(s.create) +
               ",\"ModifyIndex\":" + std::to_string(s.modify) + "}";
    }
    out += "]";
    // Reports the agent's current index, which a change to an unrelated key or check moves as
    // well.
    return Answer{200, out, "application/json", true, index_};
}

FakeAgent::Answer FakeAgent::health(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_);
    std::string out = "[";
    bool first = true;
    for (const auto &[id, c] : checks_) {
        // A check holds just its service's id, so the name and the tags are taken from the service
        // as it stands now. Checks whose service is gone are left out.
        auto s = services_.find(c.serviceId);
        if (s == services_.end() || s->second.name != name)
            continue;
        out += first ? "" : ",";
        first = false;
        out += "{\"Node\":\"fake-node\",\"CheckID\":" + quote(c.id) + ",\"Name\":" + quote(c.name) +
               ",\"Status\":" + quote(c.status) +
               ",\"Notes\":\"\",\"Output\":\"\",\"ServiceID\":" + quote(c.serviceId) +
               ",\"ServiceName\":" + quote(s->second.name) +
               ",\"ServiceTags\":" + tagList(s->second.tags) +
               ",\"Type\":\"tcp\",\"CreateIndex\":" + std::to_string(c.create) +
               ",\"ModifyIndex\":" + std::to_string(c.modify) + "}";
    }
    out += "]";
    return Answer{200, out, "application/json", true, index_};
}

FakeAgent::Answer FakeAgent::readKey(const std::string &key, const std::string &query)
{
    uint64_t waitFor = 0;
    if (auto i = queryParam(query, "index"))
        waitFor = std::stoull(*i);
    /* An agent's default wait is 5 minutes; "Ns" or "Nms" set another. */
    auto wait = std::chrono::milliseconds(300000);
    if (auto w = queryParam(query, "wait")) {
        // stoll() stops at the unit, so "10s" gives 10 and then 10000 milliseconds, while "250ms"
        // stays 250.
        int64_t n = std::stoll(*w);
        wait = std::chrono::milliseconds(w->find("ms") != std::string::npos ? n : n * 1000);
    }
    std::unique_lock<std::mutex> lock(m_);
    // Needs m_ held. A missing key reports the agent's index: if a reader waits on 12 and the key
    // is deleted at 13, it wakes and gets a 404 with index 13.
    auto reported = [&]() {
        auto it = keys_.find(key);
        uint64_t i = it == keys_.end() ? index_ : it->second.modify;
        return keyHook_ ? keyHook_(i) : i;
    };
    // Index 0, or none, is answered at once. Otherwise the wait gives up the lock and tests the
    // condition again at each wake-up, so a change to another key does not end the wait for an
    // existing one. When the time runs out, the current state is sent.
    if (waitFor != 0) {
        auto until = std::chrono::steady_clock::now() + wait;
        changed_.wait_until(lock, until, [&] { return stopping_ || reported() > waitFor; });
    }
    // Looked up after the wait, because the key may have been written or erased while the lock was
    // released.
    auto it = keys_.find(key);
    uint64_t index = reported();
    if (it == keys_.end())
        return Answer{404, "", "application/json", true, index};
    const Key &k = it->second;
    // A key without a value gives null, and one with an empty value gives an empty string.
    std::string value = k.value ? quote(base64(*k.value)) : "null";
    // ModifyIndex is the stored number, while the index returned for the header has gone through
    // the hook, so a test can make the two differ.
    std::string body = "[{\"LockIndex\":0,\"Key\":" + quote(key) + ",\"Flags\":0,\"Value\":" + value +
                       ",\"CreateIndex\":" + std::to_string(k.create) +
                       ",\"ModifyIndex\":" + std::to_string(k.modify) + "}]";
    return Answer{200, body, "application/json", true, index};
}

} // namespace consultest
