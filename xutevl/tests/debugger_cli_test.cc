/* The debugger client's command line: console lines into protocol commands. */
#include <gtest/gtest.h>

#include <string>

#include "debugger/cli.h"

using namespace tevldbg;

namespace {

/* The command a line sends with transaction id 4, or "-" when none. */
std::string sent(const std::string &line)
{
    // A fresh outcome for each call keeps one line's result from leaking into the next.
    CliOutcome o;
    cliLine(line, 4, o);
    return o.send ? o.command : "-";
}

} // namespace

// Commands are compared as exact strings, so uneven blanks such as "-i 4-f  f" and trailing ones
// are part of what is checked. Defaults differ by command: "where 0" drops its depth while "env"
// sends "-d 0", and "go 5 foo 7" keeps just the 5.
TEST(DebugCliLine, CommandsAndTheirOptions)
{
    const struct {
        const char *line, *command;
    } cases[] = {
        {"STEP", "step -i 4 -v"},
        {"s", "step -i 4 -v"},
        {"st", "status -i 4"},
        {"t", "step -i 4 -t"},
        {"be 3 4", "breakenable -i 4 -l 3 -l 4 "},
        {"bl", "breaklist -i 4 "},
        {"bc 2 12:3", "breakclear -i 4 -l 2 -l 12:3 "},
        {"print a + 1", "display -i 4 -- a + 1"},
        {"whatis x", "describe -i 4 -- x"},
        {"where 2", "where -i 4 -d 2"},
        {"where -a", "where -i 4 -a"},
        {"where 0", "where -i 4"},
        {"env", "env -i 4 -d 0"},
        {"get max_depth", "get -i 4 -n max_depth"},
        {"go -- x", "go -i 4 -- x"},
        {"go 5 foo 7", "go -i 4 -n 5"},
        {"setv x -- 5", "setv -i 4 -v x  --  5"},
        {"source f 10", "source -i 4-f  f -n  10"},
        {"source", "source -i 4"},
        {"getfuncsrc", "getfuncsrc  -i 4-f  "},
        {"vars", "vars -l -i 4"},
        {"glob", "vars -g -i 4"},
        {"wb a > 2", "watchbreak -i 4 -- a > 2"},
        {"getr", "getroutines -i 4"},
        {"q", "quit -i 4"},
        {"set", "set -i 4"},
        {"help", "-"},
        {"wait", "-"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sent(c.line), c.command) << c.line;
}

// The order of words decides the result. "-t" ahead of the line number adds "-r 1", but after the
// name it is dropped; a condition in braces likewise counts before the name and not after it. A
// quoted brace does not end the condition, and a missing line number becomes 1.
TEST(DebugCliLine, BreakForms)
{
    const struct {
        const char *line, *command;
    } cases[] = {
        {"b 12 main", "break -i 4 -f 'main'  -n 12 "},
        {"b main", "break -i 4 -f 'main'  -n 1 "},
        {"b 12 main -t", "break -i 4 -f 'main'  -n 12 "}, /* the word ends the parsing */
        {"b -t 12 main", "break -i 4 -f 'main'  -n 12 -r 1"},
        {"b 12 pkg:f", "break -i 4 -p 'pkg' -f 'f'  -n 12 "},
        {"b 12 pkg:f {a > 1}", "break -i 4 -f 'f'  -n 12  -- a > 1"},
        {"b 12 {a > '}'} main", "break -i 4 -f 'main'  -n 12  -- a > '}'"},
        {"b 12 main {a > 1}", "break -i 4 -f 'main'  -n 12 "},
        {"b -sig segv", "break -i 4 -x segv"},
        {"b 12 when(a>1) main", "break -i 4 -f ''  -n 12 "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sent(c.line), c.command) << c.line;

    // Unlike the "b" command, this form leaves the function unquoted and adds no trailing blank.
    // An empty or non-numeric line text returns false.
    std::string cmd;
    EXPECT_TRUE(cliLineBreak("f", "7", 3, cmd));
    EXPECT_EQ(cmd, "break -i 3 -f f -n 7");
    EXPECT_FALSE(cliLineBreak("f", "", 3, cmd));
    EXPECT_FALSE(cliLineBreak("f", "abc", 3, cmd));
}

TEST(DebugCliLine, RefusalsHelpAndQuit)
{
    // "setv" needs a value after its "--": both the bare name and the name with an empty value are
    // refused.
    const struct {
        const char *line, *first, *second;
    } refused[] = {
        {"frob 1 2", "frob", "Command Was not found."},
        {"{ x }", "{ x }", "Command Was not found."},
        {"setv x", "setv", "Cannot parse command."},
        {"setv x --", "setv", "Cannot parse command."},
    };
    for (const auto &c : refused) {
        CliOutcome o;
        cliLine(c.line, 1, o);
        EXPECT_FALSE(o.send) << c.line;
        // Must stop the test on a mismatch, since the next checks index both entries.
        ASSERT_EQ(o.console.size(), 2u) << c.line;
        EXPECT_EQ(o.console[0].text, c.first);
        EXPECT_EQ(o.console[1].text, c.second);
    }

    CliOutcome help;
    cliLine("help", 1, help);
    ASSERT_EQ(help.console.size(), 1u);
    // Plain help is reported through the entry's kind, with no text of its own.
    EXPECT_EQ(help.console[0].kind, 44);
    EXPECT_EQ(help.console[0].text, "");
    CliOutcome sig;
    cliLine("h SIG fpe", 1, sig);
    ASSERT_EQ(sig.console.size(), 1u);
    EXPECT_EQ(sig.console[0].text, "fpe    Floating Point \n");

    CliOutcome q;
    cliLine("quit", 0, q);
    EXPECT_TRUE(q.quit);
    // Transaction id 0 is written out like any other id.
    EXPECT_EQ(q.command, "quit -i 0");

    /* A huge argument text is cut to the command's capacity. */
    EXPECT_EQ(sent("display " + std::string(5000, 'x')).size(), 2047u);

    char buf[64];
    // The comma expression fills buf before it is compared. No text with length 0 is written as a
    // plain 0.
    EXPECT_STREQ((tevl_debug_arg_text(buf, "-n ", 0, NULL), buf), "-n 0");
    // The length 5 counts the terminator of "main", while the returned pointer stops on it: "-f "
    // and "main" make 3 + 4 = 7.
    EXPECT_EQ(tevl_debug_arg_text(buf, "-f ", 5, "main") - buf, 7);
    EXPECT_STREQ(buf, "-f main");
}
