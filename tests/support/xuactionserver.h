/*
 * xuactionserver.h - a small action server on 127.0.0.1 that speaks the
 * connection wire of xucal, for the session and action tests and the
 * benchmark.
 *
 * Actions: "test.echo" (results = parameters), "test.many" (n results named
 * r0, R1, r2, ..., per to a response, the names repeating after distinct),
 * "test.logs" (a log line per
 * level 0 to 7), "test.fail" (disposition from the parameters severity,
 * reason, status, message and msglen), "test.busy" (answers busy n times,
 * then echoes), "test.slow" (answers after ms milliseconds), "timeout",
 * "xucstate.setsessopt", "loadactionset", "session.endSession", "fetch"
 * (rows of code-store tables held in memory), and the table actions
 * "addtable", "droptable", "upload" and "test.table" (a kept table sent
 * back as a table image); control 20 answers a table image.
 * Controls: 4 end, 6 action status, 18 next job result, 20 queue, 21 cancel.
 */
#ifndef XUACTIONSERVER_H
#define XUACTIONSERVER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace xutest {

class ActionServer {
public:
    ActionServer();
    ~ActionServer();
    /* Listen on 127.0.0.1, or ::1 with ipv6 (port 0: any); false when
     * that fails. */
    bool start(uint16_t port = 0, bool ipv6 = false);
    uint16_t port() const;
    void stop();
    /* Action messages received so far (each send counts). */
    uint64_t actionsReceived() const;
    /* Sessions ended by "session.endSession" or control 4. */
    uint64_t sessionsEnded() const;
    /* A table "addtable" kept ("library.name" or "name"): its rows (-1
     * when there is none), columns and the "vblobcnt" parts it came with. */
    struct TableInfo {
        int64_t rows = -1, columns = 0, blobParts = 0;
    };
    TableInfo storedTable(const std::string &key) const;
    /* Bytes of a file "upload" kept under its tevout name ("upload" when
     * it had none). */
    bool storedFile(const std::string &name, std::string *bytes) const;

    /* A row of a code-store table, which "fetch" answers from: the
     * parameter "table" {tevlib, name, where} names the table ("name" or
     * "library.name", letter size aside) and the where text must be
     * codestore_name='IDENTIFIER'. Sealed code goes out as varbinary. */
    struct CodeRow {
        std::string name;
        std::string tag = "tevllib";
        int64_t argc = 0;
        int64_t opcodec = 0;
        std::string code;
        bool sealed = false;
        int64_t created = 1;
    };
    void addCodeRow(const std::string &table, const CodeRow &row);
    /* Fetch actions received, and the where texts they carried, in order. */
    uint64_t fetchesReceived() const;
    std::vector<std::string> fetchFilters() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace xutest

#endif
