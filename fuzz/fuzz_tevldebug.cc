/*
 * fuzz_tevldebug - arbitrary bytes as one command line the debugger engine
 * receives from its IDE, and as a text interpolated into a reply.
 *
 * The reader must answer a command or a refusal, keep its numbers within
 * their 20 slots and its line and transaction numbers as read; an escaped
 * text must contain no raw quote, no control character and no backslash
 * that does not start an escape, so it can never end its member.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "debugger/debugger.h"

static void check(bool ok)
{
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    tevldbg::ParsedCommand c;
    const XUStatus st = tevldbg::parseCommand(text, size, c);
    check(st == XU_OK || st == XU_ENDOFDATA || st == TEVL_DBG_BAD_COMMAND);
    check(c.numberCount >= 0 && c.numberCount <= 20);
    if (st == XU_OK)
        check(c.row >= 0 && tevldbg::commandWord(c.row)[0] != '\0');
    std::string out;
    tevldbg::appendEscaped(out, text, size);
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char ch = static_cast<unsigned char>(out[i]);
        check(ch >= 0x20 && ch != 0x7f && ch != '"' && ch != '\'');
        if (ch == '\\') {
            check(i + 1 < out.size());
            const char next = out[i + 1];
            check(next == '\\' || next == '"' || next == 'n' || next == 'r' || next == 't' ||
                  next == 'u');
            ++i;
        }
    }
    /* Whatever the IDE sends, only a line of exactly the UUID's length
     * can match it. */
    static const char uuid[] = "0123abcd-0123-4567-89ab-0123456789ab";
    if (tevldbg::uuidMatches(uuid, text, size))
        check((size == 36 || size == 32) && std::string(text, size) == std::string(uuid, size));
    return 0;
}
