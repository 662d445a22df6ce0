/*
 * xuactionserver.h - a small action server on 127.0.0.1 that speaks the
 * connection wire of xucal, for the session and action tests and the
 * benchmark.
 *
 * Actions: "test.echo" (results = parameters), "test.logs" (a log line per
 * level 0 to 7), "test.fail" (disposition from the parameters severity,
 * reason, status, message and msglen), "test.busy" (answers busy n times,
 * then echoes), "test.slow" (answers after ms milliseconds), "timeout",
 * "xucstate.setsessopt", "loadactionset", "session.endSession", and the
 * table actions "addtable", "droptable", "upload" and "test.table" (a kept
 * table sent back as a table image); control 20 answers a table image.
 * Controls: 4 end, 6 action status, 18 next job result, 20 queue, 21 cancel.
 */
#ifndef XUACTIONSERVER_H
#define XUACTIONSERVER_H

#include <stdint.h>

#include <memory>
#include <string>

namespace xutest {

class ActionServer {
public:
    ActionServer();
    ~ActionServer();
    /* Listen on 127.0.0.1 (port 0: any); false when that fails. */
    bool start(uint16_t port = 0);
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

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace xutest

#endif
