/*
 * xuactionserver.cc - the loopback action server of the tests.
 */
#include "xuactionserver.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "xucal_wire.h"

namespace xutest {

using namespace xucalwire;
using Clock = std::chrono::steady_clock;

namespace {

/* Blocks of one message's cells; freed with the arena. */
struct Arena {
    // Each block is a separate heap allocation, so pointers handed out earlier stay valid when
    // this vector grows.
    std::vector<std::unique_ptr<char[]>> blocks;
    // Static with an untyped self so that it fits the function pointer of Allocator. The trailing
    // () zero-fills the block, which cell() and text() rely on, and a request for 0 bytes still
    // gets one byte.
    static void *take(void *self, size_t size)
    {
        auto *a = static_cast<Arena *>(self);
        a->blocks.emplace_back(new char[size == 0 ? 1 : size]());
        return a->blocks.back().get();
    }
    // The allocator carries a pointer to this arena, so the arena must stay in place and alive
    // while a decoder or its results are in use.
    Allocator allocator() { return Allocator{take, this}; }
    // All fields but type and name start as zero. The name is copied, so a caller may pass a
    // temporary, as "test.many" does with its labels.
    TevlValue *cell(uint32_t type, const char *name)
    {
        auto *v = static_cast<TevlValue *>(take(this, sizeof(TevlValue)));
        v->type = type;
        if (name != nullptr)
            v->name = text(name, strlen(name));
        return v;
    }
    // Copies exactly n bytes, embedded zeros included, so it serves for table images as well as
    // for text. The extra byte is already zero from take() and ends the string.
    char *text(const char *t, size_t n)
    {
        auto *c = static_cast<char *>(take(this, n + 1));
        memcpy(c, t, n);
        return c;
    }
    TevlValue *str(const char *name, const std::string &s)
    {
        TevlValue *v = cell(TEVL_STRING, name);
        v->payload.text = text(s.data(), s.size());
        v->length = static_cast<int64_t>(s.size());
        return v;
    }
};

/* One asynchronous job: its request is kept encoded. */
struct Job {
    // Taken from Session::nextSeq, which starts at 1; nextJob() can therefore use 0 to mean that
    // no particular job is wanted.
    int64_t seq;
    std::string tag;
    std::string request; /* the action payload */
    // No thread works on a queued job. It runs when control 18 collects it, and this is the
    // earliest time at which it may be collected.
    Clock::time_point readyAt;
    // A canceled job stays queued and counts as ready whatever readyAt says; nextJob() then
    // reports the cancel instead of running it.
    bool canceled = false;
};

// A column as the client described it. The offset and length are byte positions inside the packed
// client record; tableImage() works out a layout of its own and does not read them.
struct StoredColumn {
    std::string name, label, format, type;
    int64_t offset = 0, length = 0;
};

struct StoredTable {
    std::string name;
    std::vector<StoredColumn> columns;
    // Size in bytes of one packed record; decodeVars() accepts it when it equals the sum of the
    // column lengths.
    int64_t reclen = 0;
    std::vector<std::vector<std::string>> rows; /* cell bytes by column */
    // Counts the "vblobcnt" parts received over all data replies; the values inside those parts
    // are not added up.
    int64_t blobParts = 0;
};

/* Tables and uploaded files, by name, for every session of the server. */
struct TableStore {
    // Guards both maps. The actions hold it for a lookup or a change and release it before they
    // write to the socket, so a slow client does not block other sessions.
    std::mutex lock;
    // Keyed by tableKey(): "lib.name", or just the name when no library is given. Lookups here
    // respect letter case, except in storedCodeRows().
    std::map<std::string, StoredTable> tables;
    std::map<std::string, std::string> files;
};

// State that outlives a connection: the server's sessions map keeps a reference, and a later hello
// naming the uuid gets the same object. Several connections may thus share it, so jobs, busy and
// nextSeq are touched under lock.
struct Session {
    TableStore *store = nullptr;
    std::string name;
    std::string uuid;
    int number;
    std::mutex lock;
    std::deque<Job> jobs;
    // Number of refusals "test.busy" has given since its last success.
    int busy = 0;
    int64_t nextSeq = 1;
};

// Finds a parameter by name in any letter case. The first match wins, and entries that are null or
// have no name are skipped.
const TevlValue *param(const TevlRequest &r, const char *name)
{
    for (int64_t i = 0; i < r.count; ++i)
        if (r.params[i] != nullptr && r.params[i]->name != nullptr &&
            strcasecmp(r.params[i]->name, name) == 0)
            return r.params[i];
    return nullptr;
}

// Accepts any of the three number types, so a test may send 300 or 300.0. A double loses its
// fraction (2.9 becomes 2), and a parameter of another type counts as missing.
int64_t intParam(const TevlRequest &r, const char *name, int64_t otherwise)
{
    const TevlValue *v = param(r, name);
    if (v == nullptr)
        return otherwise;
    if (v->type == TEVL_INT64)
        return v->payload.i64;
    if (v->type == TEVL_INT32)
        return v->payload.i32;
    if (v->type == TEVL_DOUBLE)
        return static_cast<int64_t>(v->payload.d);
    return otherwise;
}

// Gives "" for a missing parameter and for one that is not a string, so callers can't tell these
// from an empty text.
std::string textParam(const TevlRequest &r, const char *name)
{
    const TevlValue *v = param(r, name);
    return v != nullptr && v->type == TEVL_STRING ? std::string(v->payload.text, v->length) : "";
}

} // namespace

// State shared by the acceptor, one worker thread per connection and the test's own thread. The
// member lock guards fds, workers, sessions, nextNumber and random; the table store and the code
// tables have locks of their own.
struct ActionServer::Impl {
    // Stays -1 while the server is not listening, which is how stop() knows that there is nothing
    // to do.
    int listenFd = -1;
    uint16_t port = 0;
    std::thread acceptor;
    std::mutex lock;
    // Descriptors stay listed until stop() closes them. A worker just shuts its socket down, so
    // the number can't be reused for something else while stop() may still act on it.
    std::vector<int> fds;
    std::vector<std::thread> workers;
    std::map<std::string, std::shared_ptr<Session>> sessions;
    TableStore store;
    // Atomic because the workers count while a test reads the totals without a lock.
    std::atomic<uint64_t> actions{0}, ended{0};
    // Set by stop() before it shuts the sockets down, so that a thread woken from accept or read
    // sees it.
    std::atomic<bool> stopping{false};
    int nextNumber = 1;
    std::mt19937_64 random{std::random_device{}()};

    /* code-store tables of "fetch", by lower-case qualified name */
    mutable std::mutex codeLock;
    // Filled by addCodeRow(). A table found here takes precedence over one of the same key that
    // "addtable" stored.
    std::map<std::string, std::vector<ActionServer::CodeRow>> codeTables;
    // The where text of each fetch in order of arrival, also when the fetch fails; guarded by
    // codeLock.
    std::vector<std::string> fetchFilters;
    std::atomic<uint64_t> fetches{0};

    void acceptLoop();
    void serve(int fd);
    bool fetch(int fd, const TevlRequest &req, Arena &arena);
};

namespace {

// Header and payload are joined into one buffer and written by one call. The sub-kind is fixed at
// 2 here, which is why sendDataRequest() builds its own header.
bool sendMessage(int fd, uint32_t kind, uint32_t flags, const std::string &payload)
{
    std::string m;
    headerEncode(m, kind, 2, flags, payload.size());
    m += payload;
    return writeFull(fd, m.data(), m.size());
}

// A null disposition marks an intermediate response with more to follow; one with a disposition
// ends the action. The vectors are taken by value, so the pointers put into the response hold
// until it has been encoded. The return value tells whether the message was written, not whether
// the action succeeded.
bool respond(int fd, uint32_t flags, const TevlDisposition *d, std::vector<TevlValue *> results,
             std::vector<TevlLogLine> logs = {})
{
    TevlServerResponse r = {};
    r.disposition = const_cast<TevlDisposition *>(d);
    r.resultCount = results.size();
    r.results = results.data();
    r.logCount = logs.size();
    r.logs = logs.data();
    // Constant figures, not measurements, so equal actions give equal responses.
    TevlPerformance perf = {{0.001, 0.0005, 0.0002, 0}, {1, 0, 0, 0, 0, 0}};
    r.performance = &perf;
    std::string p;
    responseEncode(p, r);
    return sendMessage(fd, KindResponse, flags, p);
}

TevlDisposition ok() { return TevlDisposition{0, 0, nullptr, 0, 0}; }

} // namespace

/* ------------------------------------------------------------------ tables
 *
 * "addtable" asks for the rows (data requests until a reply of no rows) and
 * decodes "vars", "reclen" and the records into rows kept in memory;
 * "droptable" forgets a table; "upload" asks for file parts until an empty
 * reply; "test.table" sends a stored table back as a table image. A table
 * named "refuse" is refused with a data request that carries a status, one
 * named "stall" gets no answer until the client goes (5 s at most); an
 * upload gives up the same way after "stopafter" parts, and ends with an
 * error response once its file passes "limit" bytes. */

namespace {

/* Column type codes of the table image by the type the record names. */
uint32_t imageType(const std::string &type)
{
    // The exact type names matter, as the comparison respects case. QEL has no branch of its own
    // and gets the final 2, which is also the code of any unlisted name.
    if (type == "INT32")
        return 0;
    if (type == "INT64")
        return 1;
    if (type == "VARCHAR")
        return 4;
    if (type == "VARBINARY")
        return 7;
    return 2;
}

// Columns of these types have a 16-byte cell, an offset or address followed by a length, while
// their bytes are kept outside the fixed record.
bool isVarType(const std::string &type) { return type == "VARCHAR" || type == "VARBINARY"; }

// Turns a missing value, a value of another type and a null text alike into "", so it can be
// wrapped straight around memberOf().
std::string textOf(const TevlValue *v)
{
    return v != nullptr && v->type == TEVL_STRING && v->payload.text != nullptr
               ? std::string(v->payload.text, static_cast<size_t>(v->length))
               : std::string();
}

// Compares names with their letter case, unlike param(). A null or non-list dict gives null, so
// calls can be nested without a check.
const TevlValue *memberOf(const TevlValue *dict, const char *name)
{
    if (dict == nullptr || dict->type != TEVL_LIST)
        return nullptr;
    for (int64_t i = 0; i < dict->length; ++i) {
        const TevlValue *m = dict->payload.slots[i];
        if (m != nullptr && m->name != nullptr && strcmp(m->name, name) == 0)
            return m;
    }
    return nullptr;
}

/* The columns of "vars": every member there, and the offsets adding up. */
bool decodeVars(const TevlValue *vars, int64_t reclen, std::vector<StoredColumn> &out)
{
    if (vars == nullptr || vars->type != TEVL_LIST || vars->length <= 0)
        return false;
    // The offset at which the next column has to start. For INT64, VARCHAR and INT32 the offsets
    // must be 0, 8 and 24, and reclen must be 28.
    int64_t at = 0;
    for (int64_t i = 0; i < vars->length; ++i) {
        const TevlValue *d = vars->payload.slots[i];
        const TevlValue *offset = memberOf(d, "offset"), *length = memberOf(d, "length");
        StoredColumn c;
        c.name = textOf(memberOf(d, "name"));
        c.label = textOf(memberOf(d, "label"));
        c.format = textOf(memberOf(d, "format"));
        c.type = textOf(memberOf(d, "type"));
        const std::string rtype = textOf(memberOf(d, "rtype"));
        // The label member must be present but may be empty, while the name must have text.
        // Checking the types first makes the payload reads below valid.
        if (offset == nullptr || offset->type != TEVL_INT64 || length == nullptr ||
            length->type != TEVL_INT64 || c.name.empty() || memberOf(d, "label") == nullptr)
            return false;
        c.offset = offset->payload.i64;
        c.length = length->payload.i64;
        // The client record is packed: 4 bytes for INT32, 16 for a varying type and 8 for the
        // others.
        const int64_t want = c.type == "INT32" ? 4 : isVarType(c.type) ? 16 : 8;
        // Comparing with the running offset rules out gaps, overlaps and columns out of order;
        // decodeRows() depends on this when it reads cells without a bounds check for each column.
        if (c.offset != at || c.length != want ||
            rtype != (isVarType(c.type) ? "CHAR" : "NUMERIC") ||
            (c.type != "INT32" && c.type != "INT64" && c.type != "QEL" && !isVarType(c.type)))
            return false;
        at += c.length;
        out.push_back(c);
    }
    // On failure out may already hold some columns; addTable() then drops the whole table.
    return at == reclen;
}

// Copies the bytes because a packed record gives no alignment: an 8-byte cell after an INT32
// starts at offset 4. The value is read in the host's byte order.
uint64_t le64At(const char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

/* The rows of one data reply; false when its parts do not fit together. */
bool decodeRows(StoredTable &t, TevlValue **parts, uint64_t count, int64_t *rows)
{
    // The parts may come in any order. They are collected first and checked together afterwards,
    // and a part with an unexpected name or type rejects the reply.
    const TevlValue *nrecs = nullptr, *vblob = nullptr, *data = nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        const TevlValue *p = parts[i];
        if (p == nullptr || p->name == nullptr)
            return false;
        if (strcmp(p->name, "nrecs") == 0 && p->type == TEVL_INT64)
            nrecs = p;
        else if (strcmp(p->name, "vblobcnt") == 0 && p->type == TEVL_INT64)
            ++t.blobParts;
        else if (strcmp(p->name, "vblob") == 0 && p->type == TEVL_BLOB)
            vblob = p;
        else if (strcmp(p->name, "datablob") == 0 && p->type == TEVL_BLOB)
            data = p;
        else
            return false;
    }
    if (nrecs == nullptr || nrecs->payload.i64 < 0)
        return false;
    *rows = nrecs->payload.i64;
    // No rows means that the client has finished; addTable() ends its loop on this, and the data
    // parts are not looked at.
    if (*rows == 0)
        return true;
    // The reclen test must come before the divisions. Dividing the length avoids an overflow that
    // multiplying the client's row count could cause: with reclen 28 and 3 rows, 84 bytes pass,
    // while 90 fail because of the remainder 6.
    if (data == nullptr || t.reclen <= 0 || data->length / t.reclen != *rows ||
        data->length % t.reclen != 0)
        return false;
    // Without a "vblob" part the length is 0, so just cells with offset 0 and length 0 can pass
    // the test below.
    const uint64_t blobLength = vblob != nullptr ? static_cast<uint64_t>(vblob->length) : 0;
    for (int64_t r = 0; r < *rows; ++r) {
        const char *rec = static_cast<const char *>(data->payload.bytes) + r * t.reclen;
        std::vector<std::string> row;
        for (const StoredColumn &c : t.columns) {
            const char *cell = rec + c.offset;
            if (!isVarType(c.type)) {
                row.emplace_back(cell, static_cast<size_t>(c.length));
                continue;
            }
            const uint64_t off = le64At(cell), n = le64At(cell + 8);
            // Written as a subtraction because off + n could wrap around. With a blob of 10 bytes,
            // offset 6 and length 5 fail since 5 is more than the 4 bytes left.
            if (off > blobLength || n > blobLength - off)
                return false;
            // An empty cell does not touch vblob, which may be null here.
            row.emplace_back(n != 0 ? static_cast<const char *>(vblob->payload.bytes) + off : "", n);
        }
        // Rows join the table as they are decoded, so a reply that fails halfway leaves some
        // behind; the caller must discard t in that case.
        t.rows.push_back(std::move(row));
    }
    return true;
}

/* A table image of ours: header, texts, columns, then each row's fixed
 * cells (8-aligned offsets) followed by its varying bytes. */
std::string tableImage(const std::string &name, const std::vector<StoredColumn> &cols,
                       const std::vector<std::vector<std::string>> &rows)
{
    // The image has its own row layout, different from the packed record: INT32, VARCHAR and INT64
    // get the offsets 0, 8 and 24 and a row size of 32.
    std::vector<uint64_t> offsets;
    uint64_t rowSize = 0;
    for (const StoredColumn &c : cols) {
        offsets.push_back(rowSize);
        const uint64_t size = imageType(c.type) == 0 ? 4 : isVarType(c.type) ? 16 : 8;
        // Adding 7 and clearing the low three bits rounds up to a multiple of 8: after an INT32 at
        // offset 0, 4 + 7 = 11 becomes 8.
        rowSize = (rowSize + size + 7) & ~uint64_t(7);
    }
    std::string out;
    putU32(out, 0x42544358u);
    putU32(out, 1);
    putU64(out, 0); /* total, set last */
    putU64(out, cols.size());
    putU64(out, rows.size());
    putU64(out, 0);
    putU64(out, rowSize);
    putText(out, name.data(), name.size());
    putText(out, nullptr, 0);
    putText(out, nullptr, 0);
    for (const StoredColumn &c : cols) {
        putText(out, c.name.data(), c.name.size());
        // A label equal to the column name is written as an empty text, the same as no label.
        const bool labelled = !c.label.empty() && c.label != c.name;
        putText(out, c.label.data(), labelled ? c.label.size() : 0);
        putText(out, c.format.data(), c.format.size());
        putU32(out, imageType(c.type));
        putU32(out, 0);
        putU32(out, 1);
        putU32(out, 0);
    }
    for (const auto &row : rows) {
        std::string fixed(rowSize == 0 ? 1 : rowSize, '\0'), tail;
        for (size_t i = 0; i < cols.size() && i < row.size(); ++i) {
            if (isVarType(cols[i].type)) {
                const uint64_t n = row[i].size();
                // Sets just the length half of the cell; the address half stays 0. The bytes go to
                // the tail in column order, so a reader finds them by adding up the lengths.
                memcpy(&fixed[offsets[i] + 8], &n, 8);
                tail += row[i];
            } else {
                // The row's own cell size decides how much is copied: 4 bytes for an INT32 and 8
                // for the other fixed types, which fits the space laid out above.
                memcpy(&fixed[offsets[i]], row[i].data(), row[i].size());
            }
        }
        out += fixed;
        out += tail;
    }
    // The total is known once the rows are written. It goes to byte 8, right behind the two 32-bit
    // values at the start.
    const uint64_t total = out.size();
    memcpy(&out[8], &total, 8);
    return out;
}

// With status 0 the request has no parameters and asks for the next part. Any other status is sent
// as a parameter and tells the client that the transfer is over.
bool sendDataRequest(int fd, int64_t status)
{
    Arena arena;
    std::vector<TevlValue *> params;
    if (status != 0) {
        TevlValue *v = arena.cell(TEVL_INT64, "status");
        v->payload.i64 = status;
        params.push_back(v);
    }
    std::string p;
    actionEncode(p, nullptr, "data", static_cast<int64_t>(params.size()), params.data());
    std::string m;
    headerEncode(m, KindAction, kSubDataRequest, 0, p.size());
    m += p;
    return writeFull(fd, m.data(), m.size());
}

/* The client's reply to a data request. */
bool readReply(int fd, Arena &arena, TevlValue ***parts, uint64_t *count, int32_t *status)
{
    unsigned char head[kHeaderSize];
    Header h;
    // During a transfer the next message has to be a reply. Any other kind counts as failure,
    // which the callers pass up so that serve() ends the connection.
    if (!readFull(fd, head, sizeof head) || !headerDecode(head, h) || h.kind != KindReply)
        return false;
    std::string payload(h.length, '\0');
    if (h.length != 0 && !readFull(fd, &payload[0], h.length))
        return false;
    Reader r{reinterpret_cast<const unsigned char *>(payload.data()), payload.size()};
    return replyDecode(r, arena.allocator(), status, parts, count);
}

// Ends an action with severity 2 and a fixed status number. It returns true once the response is
// written, so the connection stays usable after a failed action.
bool failWith(int fd, uint32_t flags, Arena &arena, const std::string &message)
{
    TevlDisposition d{2, 0, arena.text(message.data(), message.size()), 2720002, 0};
    return respond(fd, flags, &d, {});
}

// Joins the "tevlib" parameter and the table name: "work" and "a" give "work.a", and without a
// library the key is "a". The name's parameter differs by action, hence nameParam.
std::string tableKey(const TevlRequest &req, const char *nameParam)
{
    std::string lib = textParam(req, "tevlib");
    return (lib.empty() ? std::string() : lib + ".") + textParam(req, nameParam);
}

// Checks the description, pulls the rows in a loop of data requests and stores the table at the
// end, so a transfer that breaks off leaves the store as it was.
bool addTable(int fd, TableStore &store, const TevlRequest &req, Arena &arena, uint32_t flags)
{
    StoredTable t;
    t.name = textParam(req, "table");
    t.reclen = intParam(req, "reclen", -1);
    const std::string key = tableKey(req, "table");
    const TevlValue *replace = param(req, "replace");
    // The special names are tested before the description, so a test can use them without valid
    // "vars".
    if (t.name == "refuse")
        return sendDataRequest(fd, 7);
    if (t.name == "stall") {
        // Returns as soon as the client sends something or hangs up, and after 5000 ms otherwise;
        // the false then ends the connection.
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 5000);
        return false;
    }
    if (t.name.empty() || !decodeVars(param(req, "vars"), t.reclen, t.columns))
        return failWith(fd, flags, arena, "The table description is not valid.");
    {
        // An existing table is refused before any rows are asked for. The lock covers just this
        // check, since the transfer waits on the client.
        std::lock_guard<std::mutex> g(store.lock);
        if (store.tables.count(key) != 0 && (replace == nullptr || !replace->payload.b))
            return failWith(fd, flags, arena, "The table " + key + " already exists.");
    }
    for (int round = 0;; ++round) {
        TevlValue **parts = nullptr;
        uint64_t count = 0;
        int64_t rows = 0;
        int32_t status = 0;
        // Bounds the loop at 64 data requests, rounds 0 to 63. The last of them must bring the
        // empty reply, so at most 63 replies can carry rows.
        if (round == 64 || !sendDataRequest(fd, 0) || !readReply(fd, arena, &parts, &count, &status))
            return false;
        if (status != 0)
            return failWith(fd, flags, arena, "The client could not send the rows.");
        if (!decodeRows(t, parts, count, &rows))
            return failWith(fd, flags, arena, "The rows do not match the table description.");
        if (rows == 0)
            break;
    }
    // The counts are read here because t is moved into the store below.
    const int64_t rowCount = static_cast<int64_t>(t.rows.size());
    const int64_t columnCount = static_cast<int64_t>(t.columns.size());
    const int64_t blobs = t.blobParts;
    {
        std::lock_guard<std::mutex> g(store.lock);
        // Replaces whatever the key holds by now, including a table that another session added
        // during the transfer.
        store.tables[key] = std::move(t);
    }
    TevlValue *rows = arena.cell(TEVL_INT64, "rows");
    TevlValue *columns = arena.cell(TEVL_INT64, "columns");
    TevlValue *vblobcnt = arena.cell(TEVL_INT64, "vblobcnt");
    rows->payload.i64 = rowCount;
    columns->payload.i64 = columnCount;
    vblobcnt->payload.i64 = blobs;
    std::string note = "NOTE: Table " + key + " added.";
    TevlDisposition d = ok();
    return respond(fd, flags, &d, {rows, columns, vblobcnt},
                   {TevlLogLine{0, 0, arena.text(note.data(), note.size())}});
}

// The table is named by the parameter "name" here, while "addtable" reads it from "table".
bool dropTable(int fd, TableStore &store, const TevlRequest &req, Arena &arena, uint32_t flags)
{
    const std::string key = tableKey(req, "name");
    size_t dropped;
    {
        std::lock_guard<std::mutex> g(store.lock);
        dropped = store.tables.erase(key);
    }
    if (dropped == 0)
        return failWith(fd, flags, arena, "The table " + key + " was not found.");
    TevlDisposition d = ok();
    return respond(fd, flags, &d, {});
}

// Sends an intermediate response, then requests parts until an empty reply. The file is stored
// after the last part, so an upload that is given up leaves nothing behind.
bool uploadFile(int fd, TableStore &store, const TevlRequest &req, Arena &arena, uint32_t flags)
{
    constexpr uint64_t kMaxFile = 64ull << 20;
    /* the first answer: the upload may begin */
    if (!respond(fd, flags, nullptr, {}, {TevlLogLine{0, 0, arena.text("NOTE: Upload started.", 21)}}))
        return false;
    const uint64_t limit = static_cast<uint64_t>(intParam(req, "limit", kMaxFile));
    // The default -1 can't equal parts, which counts up from 0, so the upload is not cut short
    // unless a test asks for it.
    const int64_t stopAfter = intParam(req, "stopafter", -1);
    std::string bytes;
    int64_t parts = 0;
    for (;;) {
        // Tested before each request: "stopafter" 0 gives up without asking for any part, and 2
        // gives up once two parts have arrived.
        if (parts == stopAfter)
            return sendDataRequest(fd, 1);
        // The limit itself is still allowed: with a limit of 10, a file of 10 bytes passes and one
        // of 11 fails. The test comes after a part was added, so an oversized part is received
        // before the error is sent.
        if (bytes.size() > limit)
            return failWith(fd, flags, arena, "The file is larger than the limit.");
        if (!sendDataRequest(fd, 0))
            return false;
        TevlValue **got = nullptr;
        uint64_t count = 0;
        int32_t status = 0;
        if (!readReply(fd, arena, &got, &count, &status))
            return false;
        if (status != 0)
            return failWith(fd, flags, arena, "The client could not read the file.");
        // A reply without parts marks the end of the file, so an empty file is one such reply and
        // is stored with 0 bytes.
        if (count == 0)
            break;
        const TevlValue *blob = got[0];
        // The room left is found by subtraction, which can't wrap because bytes never grows past
        // kMaxFile. A negative length turns into a huge unsigned number and is refused too.
        if (count != 1 || blob == nullptr || blob->type != TEVL_BLOB || blob->name == nullptr ||
            strcmp(blob->name, "datablob") != 0 || static_cast<uint64_t>(blob->length) > kMaxFile - bytes.size())
            return sendDataRequest(fd, 1);
        bytes.append(static_cast<const char *>(blob->payload.bytes), static_cast<size_t>(blob->length));
        ++parts;
    }
    const TevlValue *out = param(req, "tevout");
    // The file is kept under the "name" inside the "tevout" dictionary, or under "upload" when
    // that is missing or empty.
    std::string name = textOf(memberOf(out, "name"));
    {
        std::lock_guard<std::mutex> g(store.lock);
        store.files[name.empty() ? "upload" : name] = bytes;
    }
    // The response repeats the request's parameters and adds the byte and part counts behind them.
    std::vector<TevlValue *> results(req.params, req.params + req.count);
    TevlValue *size = arena.cell(TEVL_INT64, "bytes");
    TevlValue *count = arena.cell(TEVL_INT64, "parts");
    size->payload.i64 = static_cast<int64_t>(bytes.size());
    count->payload.i64 = parts;
    results.push_back(size);
    results.push_back(count);
    TevlDisposition d = ok();
    return respond(fd, flags, &d, results);
}

bool sendTable(int fd, TableStore &store, const TevlRequest &req, Arena &arena, uint32_t flags)
{
    const std::string key = tableKey(req, "name");
    std::string image;
    {
        std::lock_guard<std::mutex> g(store.lock);
        auto it = store.tables.find(key);
        if (it == store.tables.end())
            return failWith(fd, flags, arena, "The table " + key + " was not found.");
        // The image is a full copy made under the lock, so the table may be replaced or dropped
        // while the response is being sent.
        image = tableImage(it->second.name, it->second.columns, it->second.rows);
    }
    TevlValue *v = arena.cell(TEVL_TABLE, "table");
    v->payload.bytes = arena.text(image.data(), image.size());
    v->length = static_cast<int64_t>(image.size());
    TevlDisposition d = ok();
    return respond(fd, flags, &d, {v});
}

/* The queue of control 20 as a table of tag, seq and state. */
std::string queueImage(const std::deque<Job> &jobs)
{
    // The caller must hold the session's lock, as the job list is walked here. Offsets and lengths
    // of the columns stay 0 because tableImage() does not use them.
    std::vector<StoredColumn> cols(3);
    cols[0].name = "tag", cols[0].type = "VARCHAR";
    cols[1].name = "seq", cols[1].type = "INT64";
    cols[2].name = "state", cols[2].type = "VARCHAR";
    std::vector<std::vector<std::string>> rows;
    for (const Job &j : jobs) {
        const int64_t seq = j.seq;
        // An INT64 cell is handed over as its 8 raw bytes, the form decodeRows() stores as well.
        rows.push_back({j.tag, std::string(reinterpret_cast<const char *>(&seq), 8),
                        j.canceled ? "canceled" : "queued"});
    }
    return tableImage("actionq", cols, rows);
}

/* The rows of a kept table in the code-store layout (codestore_name,
 * codestore_tag, argc, opcodec, codestore_code, created), found by its
 * key in any letter size; false when there is no such table. */
bool storedCodeRows(TableStore &store, const std::string &key, std::vector<ActionServer::CodeRow> &out)
{
    // fetch() calls this while it holds codeLock, so the order is codeLock first, then store.lock.
    // Code that needs both must keep that order, or two threads could block each other.
    std::lock_guard<std::mutex> g(store.lock);
    for (const auto &entry : store.tables) {
        // The sizes are compared first because strncasecmp looks at no more than the length of
        // key, and a longer name with the same start would match.
        if (entry.first.size() != key.size() || strncasecmp(entry.first.data(), key.data(), key.size()) != 0)
            continue;
        const StoredTable &t = entry.second;
        static const char *const kNames[] = {"codestore_name", "codestore_tag", "argc",
                                             "opcodec",        "codestore_code", "created"};
        // The first table whose key matches decides. If its layout is different the answer is
        // false, even if another key differing just in letter case would fit.
        if (t.columns.size() != 6)
            return false;
        for (size_t i = 0; i < 6; ++i)
            if (strcasecmp(t.columns[i].name.c_str(), kNames[i]) != 0)
                return false;
        // A cell that is not 8 bytes long reads as 0, which is what a 4-byte INT32 column gives.
        auto number = [](const std::string &cell) {
            int64_t n = 0;
            if (cell.size() == 8)
                memcpy(&n, cell.data(), 8);
            return n;
        };
        for (const auto &row : t.rows) {
            ActionServer::CodeRow r;
            r.name = row[0];
            r.tag = row[1];
            r.argc = number(row[2]);
            r.opcodec = number(row[3]);
            r.code = row[4];
            // Taken from the type of the code column, so it is the same for each row of the table.
            r.sealed = t.columns[4].type == "VARBINARY";
            r.created = number(row[5]);
            out.push_back(r);
        }
        return true;
    }
    return false;
}

/* true when the action is one of the table actions (it ran); ok its result. */
bool tableAction(int fd, Session &s, const TevlRequest &req, Arena &arena, uint32_t flags, bool &ok)
{
    // Two results leave this function: the return value says whether the name belonged to a table
    // action, and ok whether the connection can go on.
    const std::string name = req.name != nullptr ? req.name : "";
    if (name == "addtable")
        ok = addTable(fd, *s.store, req, arena, flags);
    else if (name == "droptable")
        ok = dropTable(fd, *s.store, req, arena, flags);
    else if (name == "upload")
        ok = uploadFile(fd, *s.store, req, arena, flags);
    else if (name == "test.table")
        ok = sendTable(fd, *s.store, req, arena, flags);
    else
        return false;
    return true;
}

} // namespace

namespace {

/* Run one action and send its responses. */
bool runAction(int fd, Session &s, const TevlRequest &req, Arena &arena, uint32_t flags)
{
    const std::string name = req.name != nullptr ? req.name : "";
    bool tableOk = false;
    if (tableAction(fd, s, req, arena, flags, tableOk))
        return tableOk;
    // Holds the request's own cells, not copies, so the arena they were decoded into must live
    // until the response is sent.
    std::vector<TevlValue *> echo(req.params, req.params + req.count);
    TevlDisposition d = ok();
    if (name == "test.echo" || name == "echo" || name == "xucstate.setsessopt" || name == "timeout")
        return respond(fd, flags, &d, echo);
    if (name == "test.slow") {
        // Sleeps on the worker thread of this connection, so other connections carry on meanwhile.
        if (!(flags & CONN_CANCELED))
            std::this_thread::sleep_for(std::chrono::milliseconds(intParam(req, "ms", 300)));
        return respond(fd, flags, &d, echo);
    }
    if (name == "test.logs") {
        std::vector<TevlLogLine> logs;
        static const char *const kTexts[] = {"level zero",   "level one",  "level two",
                                             "level three",  "level four", "WARNING: level five",
                                             "level six",    "level seven"};
        for (uint32_t level = 0; level < 8; ++level)
            logs.push_back(TevlLogLine{level, 0, const_cast<char *>(kTexts[level])});
        // The eight lines go out in an intermediate response; the final one follows with the
        // result "lines".
        if (!respond(fd, flags, nullptr, {}, logs))
            return false;
        return respond(fd, flags, &d, {arena.str("lines", "8")});
    }
    if (name == "test.fail") {
        d.severity = static_cast<int32_t>(intParam(req, "severity", 2));
        d.reason = static_cast<int32_t>(intParam(req, "reason", 0));
        d.statusNumber = static_cast<uint32_t>(intParam(req, "status", 0));
        std::string message = textParam(req, "message");
        const int64_t n = intParam(req, "msglen", 0);
        // A positive "msglen" replaces "message" with that many letters, so a test can ask for a
        // long text without sending it: 5 gives "mmmmm".
        if (n > 0)
            message.assign(static_cast<size_t>(n), 'm');
        d.message = arena.text(message.data(), message.size());
        return respond(fd, flags, &d, {});
    }
    if (name == "test.busy") {
        std::unique_lock<std::mutex> g(s.lock);
        // With n = 2 the first two calls are refused and raise busy to 1 and 2. The third
        // succeeds, reports 3 attempts and sets the count back to 0. The count belongs to the
        // session, so retries over another connection to it count too.
        if (s.busy < intParam(req, "n", 1)) {
            ++s.busy;
            // Unlocked before responding, so that the session's lock is not held during a socket
            // write.
            g.unlock();
            d.severity = 2;
            d.statusNumber = 2621492;
            d.message = const_cast<char *>("The server is busy.");
            return respond(fd, flags, &d, {});
        }
        const int attempts = s.busy + 1;
        s.busy = 0;
        g.unlock();
        TevlValue *a = arena.cell(TEVL_INT64, "attempts");
        a->payload.i64 = attempts;
        echo.push_back(a);
        return respond(fd, flags, &d, echo);
    }
    if (name == "test.many") {
        /* n int64 results, per to a response; with distinct, the names
         * repeat after that many and alternate the letter case */
        const int64_t n = intParam(req, "n", 0), per = std::max<int64_t>(intParam(req, "per", n), 1);
        const int64_t distinct = intParam(req, "distinct", 0);
        std::vector<TevlValue *> batch;
        // With n = 5 and per = 2 the responses carry 2, 2 and 1 results. Without "per" they all go
        // into one response, and the lower bound of 1 covers n = 0.
        for (int64_t i = 0; i < n; ++i) {
            // With distinct = 3 the first six labels are r0, R1, r2, R0, r1 and R2: a name comes
            // back in the other case, while the value i keeps counting.
            const int64_t k = distinct > 0 ? i % distinct : i;
            const std::string label = std::string(i % 2 != 0 ? "R" : "r") + std::to_string(k);
            TevlValue *v = arena.cell(TEVL_INT64, label.c_str());
            v->payload.i64 = i;
            batch.push_back(v);
            // The last batch is held back for the final response, so n = 4 with per = 2 sends 2
            // and 2, not an empty response at the end.
            if (static_cast<int64_t>(batch.size()) == per && i + 1 < n) {
                if (!respond(fd, flags, nullptr, batch))
                    return false;
                batch.clear();
            }
        }
        return respond(fd, flags, &d, batch);
    }
    if (name == "loadactionset") {
        std::vector<TevlLogLine> logs = {
            TevlLogLine{0, 0, arena.text("NOTE: Added action set.", 23)}};
        return respond(fd, flags, &d, {arena.str("actionset", textParam(req, "actionset"))}, logs);
    }
    // Just answers; serve() closes the connection afterwards.
    if (name == "session.endSession")
        return respond(fd, flags, &d, {});
    // Reached by names that no branch above took. The error is a normal final response, so the
    // connection stays open.
    d.severity = 2;
    d.reason = 5;
    d.statusNumber = 2720001;
    std::string message = "Action '" + name + "' was not found.";
    d.message = arena.text(message.data(), message.size());
    return respond(fd, flags, &d, {});
}

/* The next job of a session for control 18: the given one, or the first
 * that is ready or canceled among those whose tag is one of tags. */
bool nextJob(int fd, Session &s, int64_t wanted, const TevlValue *tags)
{
    // A wanted number overrides the tags. Without a tag list any job matches, whereas an empty
    // list matches none.
    auto wantedJob = [&](const Job &j) {
        if (wanted != 0)
            return j.seq == wanted;
        if (tags == nullptr || tags->type != TEVL_LIST)
            return true;
        for (int64_t i = 0; i < tags->length; ++i) {
            const TevlValue *t = tags->payload.slots[i];
            if (t != nullptr && t->type == TEVL_STRING && j.tag == std::string(t->payload.text, t->length))
                return true;
        }
        return false;
    };
    Job job;
    // Tells apart three outcomes: no job matches, a job matches but is not due, and a job can be
    // handed out now.
    bool none = true, waiting = false;
    {
        std::lock_guard<std::mutex> g(s.lock);
        for (const Job &j : s.jobs)
            none = none && !wantedJob(j);
        auto now = Clock::now();
        auto it = s.jobs.begin();
        // Searches in queue order for a job that is due, so a job ready at once can overtake an
        // earlier one that still waits.
        for (; it != s.jobs.end(); ++it)
            if (wantedJob(*it) && (it->canceled || it->readyAt <= now))
                break;
        if (it == s.jobs.end()) {
            waiting = !none;
        } else {
            // Copied and removed under the lock, so two connections can't collect the same job; it
            // then runs without the lock.
            job = *it;
            s.jobs.erase(it);
        }
    }
    if (none) {
        std::string p;
        responseEncode(p, TevlServerResponse{});
        return sendMessage(fd, KindResponse, kFlagNoJobs, p);
    }
    // Severity 1 with reason 16 reports that the job is not ready. It stays in the queue, and the
    // client can ask again.
    if (waiting) {
        TevlDisposition d{1, 16, nullptr, 0, 0};
        return respond(fd, 0, &d, {});
    }
    Arena arena;
    // The request was kept as encoded bytes because the arena of the message that brought it is
    // gone by now; it is decoded afresh into this one.
    Reader r{reinterpret_cast<const unsigned char *>(job.request.data()), job.request.size()};
    TevlRequest req = {};
    char *tag = nullptr;
    actionDecode(r, arena.allocator(), &tag, &req);
    // The tag goes ahead in an intermediate response of its own, so the client can tell which job
    // the following responses belong to. Jobs without a tag skip it.
    if (!job.tag.empty() && !respond(fd, 0, nullptr, {arena.str("__actiontag__", job.tag)}))
        return false;
    if (job.canceled) {
        TevlDisposition d{2, 0, const_cast<char *>("The action was canceled."), 0, 0};
        return respond(fd, CONN_CANCELED, &d, {});
    }
    return runAction(fd, s, req, arena, 0);
}

// Returns false when the connection can't go on. A session end is told through end instead, after
// its answer was sent.
bool control(int fd, Session &s, uint32_t subKind, Reader &r, ActionServer::Impl &server,
             bool &end)
{
    Arena arena;
    const uint32_t code = r.u32();
    uint64_t count = r.u32();
    std::vector<TevlValue *> args;
    // Stopping at the first failed read keeps a large count from looping past the end of a short
    // payload.
    for (uint64_t i = 0; i < count && r.ok; ++i)
        args.push_back(getCell(r, arena.allocator()));
    if (!r.ok)
        return false;
    // The arguments are dressed up as a request so that param(), intParam() and textParam() work
    // on them.
    TevlRequest req = {};
    req.params = args.data();
    req.count = static_cast<int64_t>(args.size());
    TevlDisposition d = ok();
    switch (code) {
    case 4:
        end = true;
        // Counted before the answer is sent, so a test that has the answer already sees the new
        // total.
        ++server.ended;
        return respond(fd, 0, &d, {});
    case 6: {
        std::lock_guard<std::mutex> g(s.lock);
        TevlValue *v = arena.cell(TEVL_BOOLEAN, "ActionStatus");
        // True while jobs are queued, including canceled ones that have not been collected.
        v->payload.b = !s.jobs.empty();
        return respond(fd, 0, &d, {v});
    }
    case 18:
        return nextJob(fd, s, intParam(req, "job", 0), param(req, "tags"));
    case 20: {
        std::string table;
        {
            std::lock_guard<std::mutex> g(s.lock);
            table = queueImage(s.jobs);
        }
        TevlValue *v = arena.str("queue", table);
        // str() has already set bytes and length, and just the type must change for the image to
        // be read as a table.
        v->type = TEVL_TABLE;
        return respond(fd, 0, &d, {v});
    }
    case 21: {
        const std::string tag = textParam(req, "tag");
        const int64_t seq = intParam(req, "seqid", -1);
        int64_t n = 0;
        {
            std::lock_guard<std::mutex> g(s.lock);
            // Marks jobs by tag or number, or all of them for sub-kind 1. An empty tag and the
            // default -1 match nothing, and a job canceled earlier is counted again. The jobs stay
            // queued until control 18 collects them.
            for (Job &j : s.jobs)
                if (subKind == 1 || (!tag.empty() && j.tag == tag) || (seq >= 0 && j.seq == seq)) {
                    j.canceled = true;
                    ++n;
                }
        }
        if (subKind == 1)
            return true; /* a cancel of everything has no reply */
        TevlValue *v = arena.cell(TEVL_INT64, "canceled");
        v->payload.i64 = n;
        if (n == 0) {
            d.severity = 2;
            d.message = const_cast<char *>("No such job.");
        }
        return respond(fd, 0, &d, {v});
    }
    default:
        d.severity = 2;
        d.message = const_cast<char *>("Unknown control.");
        return respond(fd, 0, &d, {});
    }
}

/* ------------------------------------------------------------ code store */

std::string lower(std::string s)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can have.
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

/* The function name of a where text codestore_name='NAME', or "" when the
 * text is anything else (only identifiers are looked up). */
std::string filterName(const std::string &where)
{
    static const std::string head = "codestore_name='";
    // The head is 16 characters long, so the least accepted size is 18: one letter of the name and
    // the closing quote.
    if (where.size() < head.size() + 2 || where.compare(0, head.size(), head) != 0 ||
        where.back() != '\'')
        return "";
    // Cuts off the head and the last quote: for codestore_name='f1', 19 characters, it takes 19 -
    // 16 - 1 = 2 characters, "f1".
    std::string name = where.substr(head.size(), where.size() - head.size() - 1);
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A digit is allowed from the second character on, so "f1" passes and "1f" gives "".
        if (!(isalpha(c) || c == '_' || (i > 0 && isdigit(c))))
            return "";
    }
    return name;
}

void put32(std::string &out, uint32_t v) { out.append(reinterpret_cast<const char *>(&v), 4); }
void put64(std::string &out, uint64_t v) { out.append(reinterpret_cast<const char *>(&v), 8); }
// The same form for each text in the image: a 64-bit length, then the bytes without an end mark.
void putBytes(std::string &out, const std::string &t)
{
    put64(out, t.size());
    out += t;
}

/* A table image of the code-store layout (the format xuctb opens). */
std::string codeTableImage(const std::string &name, const std::vector<ActionServer::CodeRow> &rows,
                           bool sealed)
{
    struct Col {
        const char *name, *label;
        uint32_t type;
    };
    // The type numbers are those of imageType(): 4 for VARCHAR, 7 for VARBINARY and 1 for INT64.
    // Just the code column depends on sealed.
    const Col cols[6] = {{"codestore_name", "Function Name", 4}, {"codestore_tag", "Function Tag", 4},
                         {"argc", "Argument Count", 1},          {"opcodec", "Opcode Count", 1},
                         {"codestore_code", "Function Code", sealed ? 7u : 4u},
                         {"created", "Creation Date", 1}};
    // The six fixed cells add up to 72 bytes, 16 for each varying column and 8 for each number.
    // The order must match both cols and the writes in the row loop.
    const uint64_t rowSize = 16 + 16 + 8 + 8 + 16 + 8;
    std::string body;
    putBytes(body, name);
    putBytes(body, "");
    putBytes(body, "");
    for (const Col &c : cols) {
        putBytes(body, c.name);
        putBytes(body, c.label);
        putBytes(body, "");
        put32(body, c.type);
        put32(body, 0);
        put32(body, 1);
        put32(body, 0);
    }
    for (const ActionServer::CodeRow &r : rows) {
        auto var = [&](const std::string &t) {
            put64(body, 0); /* no address leaves the process */
            put64(body, t.size());
        };
        var(r.name);
        var(r.tag);
        put64(body, static_cast<uint64_t>(r.argc));
        put64(body, static_cast<uint64_t>(r.opcodec));
        var(r.code);
        put64(body, static_cast<uint64_t>(r.created));
        // The varying bytes follow the fixed cells in column order and without padding: a name of
        // 1 byte, no tag and code of 3 bytes make a row of 72 + 4 = 76 bytes.
        body += r.name + r.tag + r.code;
    }
    std::string image;
    put32(image, 0x42544358u); /* "XCTB" */
    put32(image, 1);
    // The body is built first so that the total is known here. 48 is the size of this header: two
    // 32-bit and five 64-bit values.
    put64(image, 48 + body.size());
    put64(image, 6);
    put64(image, rows.size());
    put64(image, 0);
    put64(image, rowSize);
    return image + body;
}

} // namespace

/* "fetch": the rows of one code-store table whose function name the where
 * text gives, as a TABLE result "table". */
bool ActionServer::Impl::fetch(int fd, const TevlRequest &req, Arena &arena)
{
    // Counted before the request is examined, so failed fetches are included.
    ++fetches;
    TevlDisposition d = ok();
    const TevlValue *table = param(req, "table");
    std::string library, name, where;
    // Reads the members of the table dictionary in any letter case. If a name comes twice, the
    // later one wins.
    if (table != nullptr && table->type == TEVL_LIST)
        for (int64_t i = 0; i < table->length; ++i) {
            const TevlValue *m = table->payload.slots[i];
            if (m == nullptr || m->name == nullptr || m->type != TEVL_STRING)
                continue;
            const std::string text(m->payload.text, m->length);
            if (strcasecmp(m->name, "tevlib") == 0)
                library = text;
            else if (strcasecmp(m->name, "name") == 0)
                name = text;
            else if (strcasecmp(m->name, "where") == 0)
                where = text;
        }
    std::vector<ActionServer::CodeRow> rows;
    bool known = false, sealed = false;
    {
        // Held for the whole lookup because all may point into codeTables; the matching rows are
        // copied out before it is released.
        std::lock_guard<std::mutex> g(codeLock);
        fetchFilters.push_back(where);
        const std::string key = lower(library.empty() ? name : library + "." + name);
        auto it = codeTables.find(key);
        /* a table "addtable" kept serves as well */
        std::vector<ActionServer::CodeRow> kept;
        // Tables from addCodeRow() are tried first. Otherwise storedCodeRows() copies a stored
        // table into kept, which must live as long as all is used.
        const std::vector<ActionServer::CodeRow> *all =
            it != codeTables.end() ? &it->second : storedCodeRows(store, key, kept) ? &kept : nullptr;
        known = all != nullptr;
        const std::string wanted = lower(filterName(where));
        if (known)
            for (const ActionServer::CodeRow &r : *all) {
                // Looks at each row of the table, not just the matches, so the type of the code
                // column is right even if no row is found.
                sealed = sealed || r.sealed;
                if (!wanted.empty() && lower(r.name) == wanted)
                    rows.push_back(r);
            }
    }
    // A known table without a matching row is not an error: it gives an image with 0 rows. Just an
    // unknown table or an unreadable where text fails.
    if (!known || filterName(where).empty()) {
        d.severity = 2;
        d.reason = 5;
        d.message = const_cast<char *>(known ? "The where clause is not understood."
                                             : "The table was not found.");
        return respond(fd, 0, &d, {});
    }
    const std::string image = codeTableImage(name, rows, sealed);
    TevlValue *v = arena.cell(TEVL_TABLE, name.c_str());
    v->payload.bytes = arena.text(image.data(), image.size());
    v->length = static_cast<int64_t>(image.size());
    return respond(fd, 0, &d, {v});
}

// Body of one worker thread: reads a message, handles it, and goes on until an error, the end of
// the session or stop(). A hello must come first, because until then s is null and other messages
// end the connection.
void ActionServer::Impl::serve(int fd)
{
    std::shared_ptr<Session> s;
    for (bool end = false; !end && !stopping;) {
        unsigned char head[kHeaderSize];
        Header h;
        if (!readFull(fd, head, sizeof head) || !headerDecode(head, h))
            break;
        // The reader points into this buffer, so it has to outlive the handling of the message.
        std::string payload(h.length, '\0');
        if (h.length != 0 && !readFull(fd, &payload[0], h.length))
            break;
        Reader r{reinterpret_cast<const unsigned char *>(payload.data()), payload.size()};
        Arena arena;
        if (h.kind == KindHello) {
            char *name = r.text(arena.allocator(), r.u64());
            r.u64(); /* worker nodes */
            std::string attach;
            // The uuid to attach to is optional; a hello that ends before it asks for a new
            // session.
            if (r.left != 0) {
                char *a = r.text(arena.allocator(), r.u64());
                attach = a != nullptr ? a : "";
            }
            if (!r.ok)
                break;
            std::lock_guard<std::mutex> g(lock);
            auto it = sessions.find(attach);
            // An unknown uuid is not refused: the client gets a new session and can tell by the
            // different uuid in the answer.
            if (!attach.empty() && it != sessions.end()) {
                s = it->second;
            } else {
                s = std::make_shared<Session>();
                s->store = &store;
                s->name = name;
                char uuid[37];
                uint64_t a = random(), b = random();
                // Builds the 36 characters of a version 4 UUID, hence the fixed 4 and a. The
                // digits come from separate bits of a and b, and 37 bytes leave room for the
                // ending zero.
                snprintf(uuid, sizeof uuid, "%08x-%04x-4%03x-a%03x-%012llx",
                         static_cast<unsigned>(a), static_cast<unsigned>(a >> 32) & 0xffff,
                         static_cast<unsigned>(a >> 48) & 0xfff, static_cast<unsigned>(b) & 0xfff,
                         static_cast<unsigned long long>(b >> 16) & 0xffffffffffffull);
                s->uuid = uuid;
                s->number = nextNumber++;
                sessions[s->uuid] = s;
            }
            std::string answer;
            putText(answer, s->uuid.data(), s->uuid.size());
            putU64(answer, static_cast<uint64_t>(s->number));
            if (!sendMessage(fd, KindHello, 0, answer))
                break;
            continue;
        }
        if (s == nullptr)
            break;
        if (h.kind == KindAction) {
            // Counts synchronous and asynchronous actions on arrival. Collecting a queued job does
            // not count it a second time, and data replies are not counted.
            ++actions;
            TevlRequest req = {};
            char *tag = nullptr;
            if (!actionDecode(r, arena.allocator(), &tag, &req))
                break;
            // An asynchronous action is just queued, with no response here. The client learns of
            // the result through control 18.
            if (h.flags & kFlagAsync) {
                std::lock_guard<std::mutex> g(s->lock);
                Job j;
                j.seq = s->nextSeq++;
                j.tag = tag != nullptr ? tag : "";
                j.request = payload;
                j.readyAt = Clock::now();
                // Just "test.slow" has a delay; other jobs can be collected at once.
                if (strcmp(req.name, "test.slow") == 0)
                    j.readyAt += std::chrono::milliseconds(intParam(req, "ms", 300));
                s->jobs.push_back(std::move(j));
                continue;
            }
            // "fetch" needs the code tables of the server, which runAction() does not receive, so
            // it is picked out here.
            if (strcmp(req.name, "fetch") == 0 ? !fetch(fd, req, arena) : !runAction(fd, *s, req, arena, 0))
                break;
            if (strcmp(req.name, "session.endSession") == 0) {
                ++ended;
                break;
            }
            continue;
        }
        if (h.kind == KindControl) {
            bool end = false;
            if (!control(fd, *s, h.subKind, r, *this, end) || end)
                break;
            continue;
        }
        break;
    }
    // Shut down but not closed: the client sees the end at once, while the descriptor stays
    // reserved until stop() closes it.
    shutdown(fd, SHUT_RDWR);
}

void ActionServer::Impl::acceptLoop()
{
    while (!stopping) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // stop() shuts the listening socket down to wake accept4; the flag tells that case
            // from a passing failure, after which the loop tries again.
            if (stopping)
                return;
            continue;
        }
        int one = 1;
        // Sends small messages at once instead of holding them back to be merged, which would slow
        // the many short exchanges.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The socket and its worker are added under one lock, so the two lists stay in step.
        std::lock_guard<std::mutex> g(lock);
        fds.push_back(fd);
        workers.emplace_back([this, fd] { serve(fd); });
    }
}

// Opens no socket; the server listens from start() on.
ActionServer::ActionServer() : impl_(new Impl) {}

ActionServer::~ActionServer() { stop(); }

// Returns false if no socket can be opened, bound or listened on. With port 0 the system picks a
// free one, which port() reports afterwards.
bool ActionServer::start(uint16_t port, bool ipv6)
{
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    // Lets a test bind the same port again while old connections to it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Large enough for either address family; getsockname later overwrites it with the bound
    // address.
    sockaddr_storage s = {};
    socklen_t len;
    if (ipv6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&s);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&s);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    const socklen_t size = len;
    if (bind(fd, reinterpret_cast<sockaddr *>(&s), size) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&s), &len) != 0) {
        close(fd);
        return false;
    }
    // Must be set before the acceptor starts, because acceptLoop() reads it without a lock.
    impl_->listenFd = fd;
    impl_->port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&s)->sin6_port
                             : reinterpret_cast<sockaddr_in *>(&s)->sin_port);
    impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
    return true;
}

uint16_t ActionServer::port() const { return impl_->port; }

uint64_t ActionServer::actionsReceived() const { return impl_->actions; }

uint64_t ActionServer::sessionsEnded() const { return impl_->ended; }

// The key is compared with its letter case, in the form "lib.name". An unknown key gives a
// TableInfo as first constructed, not an error.
ActionServer::TableInfo ActionServer::storedTable(const std::string &key) const
{
    TableInfo info;
    std::lock_guard<std::mutex> g(impl_->store.lock);
    auto it = impl_->store.tables.find(key);
    if (it != impl_->store.tables.end()) {
        info.rows = static_cast<int64_t>(it->second.rows.size());
        info.columns = static_cast<int64_t>(it->second.columns.size());
        info.blobParts = it->second.blobParts;
    }
    return info;
}

// On false *bytes is left as it was.
bool ActionServer::storedFile(const std::string &name, std::string *bytes) const
{
    std::lock_guard<std::mutex> g(impl_->store.lock);
    auto it = impl_->store.files.find(name);
    if (it == impl_->store.files.end())
        return false;
    *bytes = it->second;
    return true;
}

// The table is "library.name" in any letter case, since fetch() looks it up in lower case as well.
// Rows are returned in the order they were added.
void ActionServer::addCodeRow(const std::string &table, const CodeRow &row)
{
    std::lock_guard<std::mutex> g(impl_->codeLock);
    impl_->codeTables[lower(table)].push_back(row);
}

uint64_t ActionServer::fetchesReceived() const { return impl_->fetches; }

std::vector<std::string> ActionServer::fetchFilters() const
{
    std::lock_guard<std::mutex> g(impl_->codeLock);
    return impl_->fetchFilters;
}

// Stops the acceptor first, so that no connection can be added while the workers are being ended.
// A second call, such as the one from the destructor, returns at once because listenFd is -1 by
// then.
void ActionServer::stop()
{
    if (impl_ == nullptr || impl_->listenFd < 0)
        return;
    impl_->stopping = true;
    shutdown(impl_->listenFd, SHUT_RDWR);
    // Joined before the close, so that accept4 can't be called on a closed or reused descriptor.
    impl_->acceptor.join();
    close(impl_->listenFd);
    impl_->listenFd = -1;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> g(impl_->lock);
        // Wakes workers blocked in a read, which then fails and ends their loop.
        for (int fd : impl_->fds)
            shutdown(fd, SHUT_RDWR);
        // The threads are moved out so they can be joined without the lock; a worker handling a
        // hello needs that lock and could not finish otherwise.
        workers.swap(impl_->workers);
    }
    for (std::thread &t : workers)
        t.join();
    // Closed after the joins, when no worker can use the descriptors any more; for the same reason
    // the list is read without the lock.
    for (int fd : impl_->fds)
        close(fd);
    impl_->fds.clear();
}

} // namespace xutest
