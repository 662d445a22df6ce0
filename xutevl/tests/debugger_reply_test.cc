/* The client's reader of engine messages and the feature and signal texts. */
#include <gtest/gtest.h>

#include <string>

#include "debugger/reply.h"

using namespace tevldbg;

namespace {

// Hands the reader one line as pointer and length and passes its status back unchanged. The
// message goes in and out: a test may set onCommand before the call, and afterwards reads init,
// reply, stream or diagnostics from the same object.
XUStatus parse(const std::string &line, DebugMessage &m) { return parseReply(line.data(), line.size(), m); }

} // namespace

TEST(DebugReplyReader, InitLineFillsTheInitRecord)
{
    DebugMessage m;
    // Two braces are opened and three closed, yet XU_OK is expected below: a surplus closing brace
    // at the end of the line does not make the reader fail.
    const std::string line =
        "{\"init\": {\"dbgid\": \"DBGID\", \"uuid\":\"0123abcd-0123-4567-89ab-0123456789ab\", "
        "\"port\":40123,\"language\":\"TEVL\", \"protocol_version\":\"1.0\", \"session\":\"mytevl\", "
        "\"engine_version\":\"1.0\", \"scopes\": [ \"global\", \"local\" ], \"default_scope\": "
        "\"global\" } } }";
    ASSERT_EQ(parse(line, m), XU_OK) << m.diagnostics;
    // An assertion that ends the test, because the lines after it dereference init. An init line
    // leaves reply unset, so a caller can tell the two kinds of message apart.
    ASSERT_TRUE(m.init);
    EXPECT_FALSE(m.reply);
    EXPECT_EQ(m.init->dbgid, "DBGID");
    EXPECT_EQ(m.init->uuid, "0123abcd-0123-4567-89ab-0123456789ab");
    EXPECT_EQ(m.init->port, 40123);
    EXPECT_EQ(m.init->session, "mytevl"); /* "session" came after "language" */
    EXPECT_EQ(m.init->protocolVersion, "1.0");
    EXPECT_EQ(m.init->engineVersion, "1.0");
    ASSERT_EQ(m.init->scopeCount, 2);
    EXPECT_EQ(m.init->scopes[0], "global");
    EXPECT_EQ(m.init->scopes[1], "local");
    EXPECT_EQ(m.init->defaultScope, "global");
}

TEST(DebugReplyReader, BreakReplyAndStopReportRunTheCommandOnClose)
{
    DebugMessage m;
    std::string seen;
    // The handler works on the message it is passed and not on m, so it can be shared with a
    // second message. Each call appends command@line; to seen, which makes both the number and the
    // order of calls visible.
    m.onCommand = [&](DebugMessage &msg) {
        seen += msg.reply->command + "@" + std::to_string(msg.reply->currentLine) + ";";
        return XU_OK;
    };
    const std::string brk =
        "{\"response\": {\"command\":\"break\", \"currentline\": 1, \"currentfunc\":\"TEMP\", "
        "\"package\":\"main\", \"transactionid\":\"7\",\"break\":[ { \"break_id\": 1, \"state\": 1, "
        "\"package\": \"main\", \"function\": \"main\",\"lineno\": 2,    \"hits\": 0 }, "
        "{ \"break_id\": 2, \"state\": 0, \"function\": \"f\", \"lineno\": 12, \"expression\": 'a > 1' }],"
        "\"scope\":\"l\",\"status\": 0  } }";
    ASSERT_EQ(parse(brk, m), XU_OK) << m.diagnostics;
    ASSERT_TRUE(m.reply);
    const DebugReply &r = *m.reply;
    EXPECT_EQ(r.command, "break");
    // The line carries transactionid as the quoted text "7"; the reader still delivers a number.
    EXPECT_EQ(r.transaction, 7);
    EXPECT_EQ(r.package, "main");
    EXPECT_EQ(r.scope, "l");
    ASSERT_EQ(r.breakpointCount, 2);
    EXPECT_EQ((*r.breakpoints)[0].breakId, 1);
    EXPECT_EQ((*r.breakpoints)[0].state, 1);
    EXPECT_EQ((*r.breakpoints)[0].function, "main");
    EXPECT_EQ((*r.breakpoints)[0].lineno, 2);
    EXPECT_EQ((*r.breakpoints)[1].breakId, 2);
    EXPECT_EQ((*r.breakpoints)[1].lineno, 12);
    // The expression arrives in single quotes, which the reader takes as string delimiters just
    // like double ones.
    EXPECT_EQ((*r.breakpoints)[1].expression, "a > 1");
    /* The handler ran once, after the whole response was read. */
    EXPECT_EQ(seen, "break@1;");

    DebugMessage stop;
    // The copied handler still refers to the same seen, so the step reply is added behind the
    // break reply: "break@1;" becomes "break@1;step@12;".
    stop.onCommand = m.onCommand;
    ASSERT_EQ(parse("{\"response\": {\"command\":\"step\",  \"currentline\": 12, "
                    "\"currentfunc\":\"f\",  \"package\":\"main\", \"bpnum\": 0 , \"status\" : 0} }",
                    stop),
              XU_OK);
    EXPECT_EQ(stop.reply->currentFunc, "f");
    EXPECT_EQ(stop.reply->bpnum, 0);
    EXPECT_EQ(seen, "break@1;step@12;");
}

TEST(DebugReplyReader, VariablesErrorsStreamAndEscapes)
{
    DebugMessage m;
    ASSERT_EQ(parse("{\"response\": {\"command\":\"vars\", \"variables\": [ {\"name\":\"a\", "
                    "\"type\":\"int\", \"value\":\"1\", \"len\": 1}, {\"name\":\"b\", \"kind\":\"text\", "
                    "\"value\":\"say \\\"hi\\\"\\nbye\"} ], \"error\": {\"error_code\": 406, "
                    "\"error_message\":\"one\", \"error_code\": 5}, \"error\": {\"error_code\": 7}, "
                    "\"status\": 0 } }",
                    m),
              XU_OK)
        << m.diagnostics;
    const DebugReply &r = *m.reply;
    ASSERT_EQ(r.variableCount, 2);
    EXPECT_EQ(r.variables[0].name, "a");
    // The first variable sends "type" and the second "kind"; both keys fill the same member.
    EXPECT_EQ(r.variables[0].kind, "int");
    EXPECT_EQ(r.variables[0].len, 1);
    EXPECT_EQ(r.variables[1].kind, "text");
    EXPECT_EQ(r.variables[1].value, "say \"hi\"\nbye");
    // This is the index of the last error, not a count. Each error_code opens a new record, even
    // inside one object: 406 goes to index 0, 5 to index 1, and the 7 of the second error object
    // to index 2.
    EXPECT_EQ(r.errorIndex, 2);
    EXPECT_EQ(r.errors[0].code, 406);
    EXPECT_EQ(r.errors[0].message, "one");
    EXPECT_EQ(r.errors[1].code, 5);
    EXPECT_EQ(r.errors[2].code, 7);

    // The type is compared ignoring case and as a whole word: STDERR is known, while stdoutx is
    // not taken for stdout. An unknown type gives kind 0 and the data is still read.
    const struct {
        const char *type;
        int kind;
    } streams[] = {{"stdout", 2}, {"STDERR", 1}, {"stdin", 0}, {"stdoutx", 0}};
    for (const auto &c : streams) {
        DebugMessage s;
        ASSERT_EQ(parse(std::string("{\"stream\": {\"type\":\"") + c.type +
                            "\", \"data_length\": 3, \"data\": \"abc\"}}",
                        s),
                  XU_OK);
        EXPECT_EQ(s.stream->kind, c.kind) << c.type;
        EXPECT_EQ(s.stream->data, "abc");
        EXPECT_EQ(s.stream->dataLength, 3);
    }
}

TEST(DebugReplyReader, RefusalsKeepWhatWasReadAndSayWhy)
{
    // The text in said is searched for inside the diagnostics, so a row gives a telling fragment
    // and not the full message. The row with a lone opening brace shows that an object left open
    // at the end of the line is accepted.
    const struct {
        const char *line;
        XUStatus status;
        const char *said;
    } cases[] = {
        {"", TEVL_JSON_NO_TOKENS, "Not token to parse"},
        {"[1]", TEVL_JSON_BAD, "Left Curl expected"},
        {"{", XU_OK, ""},
        {"{\"response\": {\"port\": 5}}", TEVL_JSON_WRONG_STATE,
         "Tevl_parse_json: Json command [port]  wrong state 35 25"},
        {"{\"bogus\": 1}", TEVL_JSON_UNKNOWN_KEY, "Json command bogus  not found"},
        {"{\"init\" 1}", TEVL_JSON_BAD, "expected a colon"},
        {"{\"response\": {\"command\":\"frobnicate\"}}", TEVL_JSON_UNKNOWN_KEY,
         "tevl_json_cmd frobnicate: unknown"},
        {"{\"response\": {\"status\": }}", TEVL_JSON_BAD, "tevl_json_cmd_status: no value"},
        {"{\"init\": {\"uuid\": ]}}", TEVL_JSON_BAD, "tevl_json_cmd_uuid: no value"},
        {"{]", TEVL_JSON_ARRAY_CLOSED, "Tevl_parse_json  Failed"},
        {"{\"response\": {\"variables\": [{\"value\": \"x\"}]}, \"environments\": []}",
         TEVL_JSON_WRONG_STATE, "wrong state 88 35"},
    };
    for (const auto &c : cases) {
        // A new message for each row, so that the diagnostics of one refusal cannot satisfy the
        // check of the next.
        DebugMessage m;
        EXPECT_EQ(parse(c.line, m), c.status) << c.line;
        EXPECT_NE(m.diagnostics.find(c.said), std::string::npos) << c.line << " said " << m.diagnostics;
    }
    /* Keys match ignoring case; members read before a failure stay. */
    DebugMessage m;
    // The unknown key stands last on purpose: port and uuid have been stored by the time the
    // reader gives up.
    EXPECT_EQ(parse("{\"init\": {\"PORT\": 9, \"Uuid\": \"u\", \"bogus\": 1}}", m), TEVL_JSON_UNKNOWN_KEY);
    EXPECT_EQ(m.init->port, 9);
    EXPECT_EQ(m.init->uuid, "u");
}

TEST(DebugReplyReader, RecordsStopAtTheirCapacityAndDeepNestingIsRefused)
{
    // The loops leave a comma behind the last element of both arrays, and the function names are
    // sent without quotes. The reader has to accept both for the XU_OK below.
    std::string line = "{\"response\": {\"command\":\"breaklist\", \"breaklist\": [";
    for (int i = 1; i <= 30; ++i)
        line += "{\"break_id\": " + std::to_string(i) + "},";
    line += "], \"functions\": [";
    for (int i = 0; i < 1100; ++i)
        line += "f" + std::to_string(i) + ",";
    line += "]}}";
    DebugMessage m;
    ASSERT_EQ(parse(line, m), XU_OK) << m.diagnostics;
    // Of the 30 breakpoints sent the first 20 are kept and the rest dropped without an error. Ids
    // start at 1, so index 19 holds id 20.
    EXPECT_EQ(m.reply->breakpointCount, 20);
    EXPECT_EQ((*m.reply->breakpoints)[19].breakId, 20);
    EXPECT_EQ(m.reply->functionCount, 1000);
    // Names start at f0, so the last of the 1000 kept entries is f999; f1000 to f1099 are dropped.
    EXPECT_EQ((*m.reply->functions)[999], "f999");

    DebugMessage deep;
    EXPECT_EQ(parse("{\"json\": " + std::string(5000, '[') , deep), TEVL_JSON_BAD);
    // Other malformed lines give TEVL_JSON_BAD too, so the text is what proves that the depth
    // limit stopped the 5000 open brackets.
    EXPECT_NE(deep.diagnostics.find("nested too deeply"), std::string::npos);
}

TEST(DebugReplyReader, SourceLinesAndNumbers)
{
    DebugMessage m;
    ASSERT_EQ(parse("{\"response\": {\"command\":\"source\", \"sourcecode\": [ {\"stnum\": 3, \"st\": "
                    "\"a = 1;\"}, {\"stnum\": 7, \"st\": \"print a;\"} ], \"rc\": 1.9, "
                    "\"transactionid\": 0x10}}",
                    m),
              XU_OK)
        << m.diagnostics;
    const ReplySource &s = *m.reply->source;
    ASSERT_EQ(s.count, 2);
    EXPECT_EQ(s.numbers[0], 3);
    EXPECT_EQ(s.texts[1], "print a;");
    // Each text counts one byte more than its characters: "a = 1;" is 6 + 1 and "print a;" is 8 +
    // 1, 16 together.
    EXPECT_EQ(s.totalBytes, 7 + 9);
    EXPECT_EQ(m.reply->rc, 1); /* a float is truncated */
    // The number was sent as 0x10, so hexadecimal notation is understood.
    EXPECT_EQ(m.reply->transaction, 16);
}

TEST(DebugFeatureText, SignalAndFeatureLines)
{
    // Without a name the whole group is returned, one line for each entry, which is why counting
    // newlines counts the signals.
    const std::string all = featureText("sig", NULL);
    int lines = 0;
    for (char c : all)
        lines += c == '\n';
    EXPECT_EQ(lines, 9);
    EXPECT_EQ(all.substr(0, all.find('\n') + 1), "segv    Segmentation violation \n");
    EXPECT_EQ(featureText("get", "MAX_DEPTH"),
              "max_depth    maximum depth when sending arrays, hash objects, or structures to the IDE \n");
    // A shortened name finds the same description as max_depth. The first column repeats the name
    // that was asked for, in lower case, and does not complete it.
    EXPECT_EQ(featureText("get", "maxde"),
              "maxde    maximum depth when sending arrays, hash objects, or structures to the IDE \n");
    EXPECT_EQ(featureText("set", NULL), "");
    EXPECT_EQ(featureText("get", "nosuch"), "");
    EXPECT_EQ(featureText(NULL, NULL), "");
    EXPECT_EQ(featureText("gets", NULL), "");
}
