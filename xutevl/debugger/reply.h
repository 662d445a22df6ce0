/*
 * reply.h - the client's reading of the engine's messages (the init line,
 * command replies and stream output) into records, and the feature and
 * signal texts both sides show.
 */
#ifndef TEVL_DEBUG_REPLY_H
#define TEVL_DEBUG_REPLY_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tevl.h"

/* Reader statuses. */
#define TEVL_JSON_BAD ((XUStatus)0x8afff1c7)
#define TEVL_JSON_UNKNOWN_KEY ((XUStatus)0x8afff1c8)
#define TEVL_JSON_WRONG_STATE ((XUStatus)0x8afff1ca)
#define TEVL_JSON_ARRAY_CLOSED ((XUStatus)0x8afff1d0)
#define TEVL_JSON_OBJECT_CLOSED ((XUStatus)0x8afff1d1)
#define TEVL_JSON_NO_TOKENS ((XUStatus)0x8afff1d3)

/* Lines of the feature ("get") or signal ("SIG") table; name NULL lists
 * every row. A general-pool text the caller frees; NULL without memory. */
char *tevl_debug_feature_text(TevlContext *ctx, const char *kind, const char *name);

namespace tevldbg {

struct DebugInit {
    std::string dbgid;
    int64_t idekey = 0;
    std::string session, protocolVersion, engineVersion, uuid;
    int64_t port = 0;
    std::string scopes[10];
    int64_t scopeCount = 0;
    std::string defaultScope;
};

struct ReplyVariable {
    std::string name, kind, value;
    int64_t len = 0;
};
struct ReplyEnvironment {
    int64_t level = 0;
    std::string function, package;
    int64_t lineno = 0;
};
struct ReplyBreakpoint {
    int64_t breakId = 0, state = 0;
    std::string package, function;
    int64_t lineno = 0;
    std::string expression;
    int64_t hits = 0;
};
struct ReplySource {
    explicit ReplySource(int32_t cap) : capacity(cap), numbers(cap), texts(cap) {}
    int32_t capacity;
    std::vector<int32_t> numbers;
    std::vector<std::string> texts;
    int32_t count = 0;
    int64_t totalBytes = 0;
};
struct ReplyError {
    int64_t code = 0;
    bool hasCode = false;
    std::string message;
};

struct DebugReply {
    static constexpr int kVariables = 100, kEnvironments = 20, kBreakpoints = 20,
                         kErrors = 20, kFunctions = 1000;
    std::string command, currentFunc;
    int64_t currentLine = 0;
    std::string package;
    int64_t status = 0, transaction = 0;
    std::string message, featureName, featureValue;
    int64_t supported = 0;
    ReplyVariable variables[kVariables];
    int64_t variableCount = 0;
    std::unique_ptr<ReplySource> source;
    std::unique_ptr<std::vector<ReplyEnvironment>> environments; /* kEnvironments slots */
    int64_t environmentCount = 0;
    std::unique_ptr<std::vector<ReplyBreakpoint>> breakpoints; /* kBreakpoints slots */
    int64_t breakpointCount = 0;
    int64_t bpnum = 0;
    std::string text;
    int64_t rc = 0;
    ReplyError errors[kErrors];
    int64_t errorIndex = 0;
    std::unique_ptr<std::vector<std::string>> functions;
    int64_t functionCount = 0;
    ReplyEnvironment where; /* the frame of an "env" reply */
    int32_t commandRow = -1; /* the row of the client's command table */
    uint32_t commandId = 0;  /* that row's protocol id */
    bool transactionSeen = false;
    std::string scope;
};

struct DebugStream {
    int32_t kind = 0; /* 1 stderr, 2 stdout */
    std::string data;
    int64_t dataLength = 0;
};

/* What one message left, and what the reader said about it. */
struct DebugMessage {
    std::unique_ptr<DebugInit> init;
    std::unique_ptr<DebugReply> reply;
    std::unique_ptr<DebugStream> stream;
    std::string diagnostics; /* the reader's lines, in order */
    /* Runs when a response whose "command" names a known command closes. */
    std::function<XUStatus(DebugMessage &)> onCommand;
    /* Runs once an init value with a port and a uuid has been read; its
     * status is the init member's. */
    std::function<XUStatus(DebugMessage &)> onInit;
};

/* The client's command table: the responses it shows. Rows 0..24 in table
 * order; -1 when no row has the name (same length, case ignored). */
int clientCommandRow(const char *name, size_t length);
const char *clientCommandWord(int row);
uint32_t clientCommandId(int row);
/* The dispatch code a row's handler reports. */
uint32_t clientDispatchCode(int row);

/* Reads one message line. 0 when its tokens ran out without error. */
XUStatus parseReply(const char *text, size_t length, DebugMessage &msg);
/* The lines tevl_debug_feature_text answers. */
std::string featureText(const char *kind, const char *name);
/* The engine's number reading of a value: integers, or a float truncated. */
int64_t jsonNumber(const std::string &text);

} // namespace tevldbg

#endif
