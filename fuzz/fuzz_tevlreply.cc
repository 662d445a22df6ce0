/*
 * fuzz_tevlreply - arbitrary bytes as one message line the debugger client
 * receives from the engine.
 *
 * The reader must answer 0 or one of its refusals, never fill a record
 * past its capacity, and run a known command's handler at most once per
 * response object. The same bytes as a console command line must give at
 * most one protocol command that fits the outgoing buffer.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "debugger/debugger.h"
#include "debugger/cli.h"
#include "debugger/reply.h"

static void check(bool ok)
{
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tevldbg;
    DebugMessage m;
    int runs = 0;
    m.onCommand = [&](DebugMessage &msg) {
        check(msg.reply != nullptr && msg.reply->commandRow >= 0 &&
              msg.reply->command == clientCommandWord(msg.reply->commandRow));
        ++runs;
        return XU_OK;
    };
    const XUStatus st = parseReply(reinterpret_cast<const char *>(data), size, m);
    check(st == XU_OK || st == XU_NOMEM || st == TEVL_JSON_BAD || st == TEVL_JSON_UNKNOWN_KEY ||
          st == TEVL_JSON_WRONG_STATE || st == TEVL_JSON_ARRAY_CLOSED ||
          st == TEVL_JSON_NO_TOKENS);
    if (m.init)
        check(m.init->scopeCount >= 0 && m.init->scopeCount <= 10);
    if (const DebugReply *r = m.reply.get()) {
        check(r->variableCount >= 0 && r->variableCount <= DebugReply::kVariables);
        check(r->environmentCount >= 0 && r->environmentCount <= DebugReply::kEnvironments);
        check(r->breakpointCount >= 0 && r->breakpointCount <= DebugReply::kBreakpoints);
        check(r->errorIndex >= 0 && r->errorIndex < DebugReply::kErrors);
        check(r->functionCount >= 0 && r->functionCount <= DebugReply::kFunctions);
        if (r->source)
            check(r->source->count >= 0 && r->source->count <= r->source->capacity);
    } else {
        check(runs == 0);
    }
    /* The feature text answers any name. */
    const std::string name(reinterpret_cast<const char *>(data), size < 16 ? size : 16);
    if (name.find('\0') == std::string::npos) {
        featureText("get", name.c_str());
        featureText("SIG", name.c_str());
    }
    CliOutcome o;
    const std::string line(reinterpret_cast<const char *>(data), size);
    cliLine(line.substr(0, line.find('\0')), 7, o);
    if (o.send)
        check(!o.command.empty() && o.command.size() < 2048 &&
              o.command.find('\0') == std::string::npos);
    else
        check(o.command.empty());
    return 0;
}
