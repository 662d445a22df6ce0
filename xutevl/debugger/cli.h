/*
 * cli.h - the debugger client's command line: a short console line such as
 * "b 12 main" or "s" becomes one protocol command for the engine.
 */
#ifndef TEVL_DEBUG_CLI_H
#define TEVL_DEBUG_CLI_H

#include <cstdint>
#include <string>
#include <vector>

#include "tevl.h"

/* Copies word, then text with its NUL, or else number in decimal; answers
 * the end of what it wrote (the NUL). buf must hold the result. */
char *tevl_debug_arg_text(char *buf, const char *word, int64_t number, const char *text);

namespace tevldbg {

/* What one command line comes to. */
struct CliOutcome {
    bool send = false;
    std::string command;  /* the protocol command, without its NUL */
    bool quit = false;    /* the line asked to leave */
    struct Console {
        int kind;
        std::string text;
    };
    std::vector<Console> console; /* lines for the console transcript, in order */
};

/* One console line with the given transaction id. */
void cliLine(const std::string &line, int64_t transaction, CliOutcome &out);
/* A breakpoint at a line of function, from a text holding the line number;
 * false (nothing to send) when the text holds no number. */
bool cliLineBreak(const std::string &function, const std::string &text, int64_t transaction,
                  std::string &command);

} // namespace tevldbg

#endif
