/*
 * cli.cc - the debugger client's command line. Words are cut in place in a
 * copy of the line, as the argument parser keeps pointers into it; every
 * line starts from a fresh command record.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "debugger/cli.h"
#include "debugger/reply.h"

// Turns a short console line into the text of one protocol command, without sending it. cliLine
// copies the line, takes off its first word, finds that word in kRows and lets handle fill a
// Command for the row's group; name, transaction id, options and data are then joined and clipped.
// token writes NULs into the copy, so the char pointers in Command live no longer than that
// buffer. A line can also end in console text alone, as help does. cliLineBreak builds its break
// command directly, and tevl_debug_arg_text stands apart, writing a word and its value into the
// caller's buffer.
char *tevl_debug_arg_text(char *buf, const char *word, int64_t number, const char *text)
{
    const size_t w = strlen(word);
    memcpy(buf, word, w);
    buf += w;
    if (text != NULL) {
        const size_t t = strlen(text);
        memcpy(buf, text, t + 1);
        return buf + t;
    }
    // 24 bytes are enough for the longest number: the 20 characters of -9223372036854775808 and
    // the NUL. So n is the count really written.
    const int n = snprintf(buf, 24, "%lld", static_cast<long long>(number));
    return buf + n;
}

namespace tevldbg {

namespace {

constexpr size_t kOutgoing = 2048; /* the protocol command with its NUL */
// Both sizes count a terminating NUL, as clip does: at most 2047 bytes of options and 2063 of data
// reach the joined command.
constexpr size_t kOptions = 2048, kData = 2064;
constexpr int kMaxEntries = 100;

struct Tok {
    char *text = NULL; /* NULL: no more tokens */
    size_t length = 0;
};

/* Reads the token at pos and moves pos past it. */
Tok token(char *buf, size_t &pos)
{
    Tok t;
    while (buf[pos] == ' ' || buf[pos] == '\t')
        ++pos;
    if (buf[pos] == '\0')
        return t;
    t.text = buf + pos;
    // An opening brace is a token by itself and gets no NUL after it, because the text behind it
    // must stay whole for enclosed. Its text therefore has to be read by length, not as a C
    // string.
    if (buf[pos] == '{') {
        t.length = 1;
        ++pos;
        return t;
    }
    char quote = 0;
    size_t p = pos;
    for (; buf[p] != '\0'; ++p) {
        if (quote != 0) {
            if (buf[p] == quote)
                quote = 0;
        } else if (buf[p] == '\'' || buf[p] == '"') {
            quote = buf[p];
        } else if (buf[p] == ' ' || buf[p] == '\t') {
            break;
        }
    }
    t.length = p - pos;
    // The separator becomes the token's NUL and is stepped over. At the end of the line pos stays
    // on the final NUL, so further calls keep answering "no more tokens".
    if (buf[p] != '\0') {
        buf[p] = '\0';
        ++p;
    }
    pos = p;
    return t;
}

// Compares by length because a brace token has no NUL of its own. A token with NULL text has
// length 0 and fails on the length before memcmp could touch it.
bool is(const Tok &t, const char *word)
{
    return t.length == strlen(word) && memcmp(t.text, word, t.length) == 0;
}

long long lld(const char *text)
{
    // Text that does not start with a number counts as 0, which several commands treat as "not
    // given".
    long long v = 0;
    if (sscanf(text, "%lld", &v) != 1)
        return 0;
    return v;
}

// What handle collects from one line. The strings are copies, but the char pointers point into the
// buffer of cliLine and must be used before it goes away.
struct Command {
    std::string name, options, data;
    const char *argName = NULL, *word = NULL, *restData = NULL, *signal = NULL,
               *qualifier = NULL, *whenClause = NULL, *countClause = NULL, *condition = NULL;
    long long leadingNumber = 0;
    std::vector<long long> numbers;
    std::vector<const char *> positions;
    bool nSeen = false, all = false, temporary = false, positional = false, quit = false;
};

/* The text after an opening bracket up to its match (quoted brackets do not
 * count), cut there; pos moves past the closing bracket. */
const char *enclosed(char *buf, size_t &pos, char open, char close, size_t limit)
{
    while (buf[pos] == ' ' || buf[pos] == '\t')
        ++pos;
    const char *start = buf + pos;
    int depth = 1;
    char quote = 0;
    for (; pos < limit && buf[pos] != '\0'; ++pos) {
        const char c = buf[pos];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            buf[pos++] = '\0';
            return start;
        }
    }
    return start;
}

// Sorts a token by its first character: 12 is a number, 12:3 with its colon is a position kept as
// text, and a letter makes it the command's word. Other tokens are dropped, as are entries past
// the 100th of a list.
void plain(Command &c, const Tok &t)
{
    if (isdigit(static_cast<unsigned char>(t.text[0]))) {
        if (memchr(t.text, ':', t.length) != NULL) {
            if (c.positions.size() < kMaxEntries)
                c.positions.push_back(t.text);
        } else if (c.numbers.size() < kMaxEntries) {
            c.numbers.push_back(lld(t.text));
        }
    } else if (isalpha(static_cast<unsigned char>(t.text[0]))) {
        c.word = t.text;
    }
}

void parseArgs(Command &c, char *buf, size_t pos)
{
    for (;;) {
        Tok t = token(buf, pos);
        // Once a word has been stored the next token ends the parse, so options count only in
        // front of the word: "where -a" sees the option, "where x -a" does not.
        if (t.text == NULL || c.word != NULL)
            return;
        if (is(t, "-sig")) {
            // The token after -sig is taken as it stands, even if it looks like an option. At the
            // end of the line signal stays NULL, as if -sig had not been typed.
            Tok s = token(buf, pos);
            c.signal = s.text;
            continue;
        }
        if (is(t, "-t")) {
            c.temporary = true;
            continue;
        }
        if (is(t, "-n")) {
            c.nSeen = true;
            Tok n = token(buf, pos);
            if (c.numbers.size() < kMaxEntries)
                c.numbers.push_back(n.text != NULL ? lld(n.text) : 0);
            continue;
        }
        if (is(t, "-a")) {
            c.all = true;
            continue;
        }
        if (is(t, "--")) {
            // The rest is left uncut, blanks and quotes included, so it can be passed on as one
            // piece of data.
            c.restData = buf + pos;
            return;
        }
        if (!c.positional) {
            plain(c, t);
            continue;
        }
        const unsigned char first = static_cast<unsigned char>(t.text[0]);
        // Only the first nonzero number becomes the leading one; later numbers fall through to
        // plain and land in numbers.
        if (isdigit(first) && c.leadingNumber == 0) {
            c.leadingNumber = lld(t.text);
        } else if (is(t, "{")) {
            c.condition = enclosed(buf, pos, '{', '}', SIZE_MAX);
        } else if (t.length >= 6 && strncmp(t.text, "when(", 5) == 0) {
            pos = static_cast<size_t>(t.text - buf) + 5;
            c.whenClause = enclosed(buf, pos, '(', ')', static_cast<size_t>(t.text - buf) + t.length);
        } else if (t.length >= 7 && strncmp(t.text, "count(", 6) == 0) {
            pos = static_cast<size_t>(t.text - buf) + 6;
            c.countClause = enclosed(buf, pos, '(', ')', static_cast<size_t>(t.text - buf) + t.length);
        } else if (isalpha(first)) {
            c.argName = t.text;
            char *colon = static_cast<char *>(memchr(t.text, ':', t.length));
            // A colon with text after it splits the token in place: mod:main gives qualifier "mod"
            // and argName "main". The continue skips plain, so no word is stored and parsing goes
            // on. A colon at the very end does not split.
            if (colon != NULL && colon + 1 < t.text + t.length) {
                *colon = '\0';
                c.qualifier = t.text;
                c.argName = colon + 1;
                continue;
            }
            plain(c, t);
        } else {
            plain(c, t);
        }
    }
}

// Builds one -l option for each entry, numbers before positions: 3 and 5 give "-l 3 -l 5 ". The
// length is checked before an entry is added, so the list may pass 1008 bytes by its last entry
// but no entry is cut here.
std::string breakList(const Command &c)
{
    std::string s;
    char one[64];
    for (long long n : c.numbers) {
        if (s.size() >= 1008)
            return s;
        snprintf(one, sizeof one, "-l %lld ", n);
        s += one;
    }
    for (const char *p : c.positions) {
        if (s.size() >= 1008)
            return s;
        s += "-l ";
        s += p;
        s += ' ';
    }
    return s;
}

// capacity includes the NUL that is sent later, so the text keeps at most capacity - 1 bytes: 2047
// for 2048. The cut is by bytes and takes the end off.
std::string clip(std::string s, size_t capacity)
{
    if (s.size() >= capacity)
        s.resize(capacity - 1);
    return s;
}

enum Group { G_ARGS, G_BREAK, G_ENABLE, G_DISABLE, G_CLEAR, G_LIST, G_DETACH, G_DISPLAY,
             G_DESCRIBE, G_ENV, G_GET, G_FUNCSRC, G_ROUTINES, G_GO, G_GLOBALS, G_HELP, G_QUIT,
             G_SET, G_SETV, G_STATUS, G_STEP, G_SOURCE, G_TRACE, G_LOCALS, G_WATCH, G_WHERE,
             G_WAIT };

// Several words may share a group. Words match at full length, so an abbreviation works only if it
// has a row of its own.
struct Row {
    const char *word;
    Group group;
};
const Row kRows[] = {
    {"args", G_ARGS}, {"b", G_BREAK}, {"br", G_BREAK}, {"break", G_BREAK},
    {"be", G_ENABLE}, {"breakenble", G_ENABLE}, {"bd", G_DISABLE}, {"breakdisable", G_DISABLE},
    {"bc", G_CLEAR}, {"breakclear", G_CLEAR}, {"bl", G_LIST}, {"breaklist", G_LIST},
    {"de", G_DETACH}, {"detach", G_DETACH}, {"d", G_DISPLAY}, {"display", G_DISPLAY},
    {"print", G_DISPLAY}, {"desc", G_DESCRIBE}, {"whatis", G_DESCRIBE}, {"describe", G_DESCRIBE},
    {"env", G_ENV}, {"get", G_GET}, {"getfuncsrc", G_FUNCSRC}, {"getr", G_ROUTINES},
    {"getroutines", G_ROUTINES}, {"g", G_GO}, {"go", G_GO}, {"glob", G_GLOBALS},
    {"h", G_HELP}, {"help", G_HELP}, {"q", G_QUIT}, {"quit", G_QUIT}, {"set", G_SET},
    {"setv", G_SETV}, {"st", G_STATUS}, {"status", G_STATUS}, {"s", G_STEP}, {"step", G_STEP},
    {"so", G_SOURCE}, {"src", G_SOURCE}, {"source", G_SOURCE}, {"t", G_TRACE},
    {"trace", G_TRACE}, {"vars", G_LOCALS}, {"watch", G_WATCH}, {"wv", G_WATCH},
    {"wb", G_WATCH}, {"watchbreak", G_WATCH}, {"w", G_WHERE}, {"where", G_WHERE},
    {"wait", G_WAIT},
};

/* Fills the command from the argument text at pos; false: cannot parse. */
bool handle(Group g, Command &c, char *buf, size_t pos, CliOutcome &out)
{
    // Taken before a case can put NULs into the buffer. Commands that pass their argument through
    // unparsed use this copy, with the user's spacing intact.
    const std::string typed = buf + pos;
    switch (g) {
    case G_ARGS: parseArgs(c, buf, pos); c.name = "args"; return true;
    case G_BREAK: {
        c.positional = true;
        parseArgs(c, buf, pos);
        c.name = "break";
        if (c.leadingNumber == 0)
            c.leadingNumber = 1;
        const char *suffix = c.temporary ? "-r 1" : "";
        const char *fn = c.argName != NULL ? c.argName : "";
        char opts[1100];
        // With a signal the options hold nothing but -x; function, line and -t are left out of the
        // command.
        if (c.signal != NULL) {
            c.options = std::string(" -x ") + c.signal;
        } else if (c.condition != NULL || c.qualifier == NULL) {
            // The bound lies below the size of opts, so a long name is cut rather than written
            // past the array. "b 12 main" gives " -f 'main'  -n 12 ".
            snprintf(opts, 1024, " -f '%s'  -n %lld %s", fn, c.leadingNumber, suffix);
            c.options = opts;
            if (c.condition != NULL)
                c.data = std::string(" -- ") + c.condition;
        } else {
            snprintf(opts, 1023, " -p '%s' -f '%s'  -n %lld %s", c.qualifier, fn, c.leadingNumber,
                     suffix);
            c.options = opts;
        }
        return true;
    }
    case G_ENABLE: case G_DISABLE: case G_CLEAR: case G_LIST:
        parseArgs(c, buf, pos);
        c.name = g == G_ENABLE ? "breakenable" : g == G_DISABLE ? "breakdisable"
                 : g == G_CLEAR ? "breakclear" : "breaklist";
        c.options = " " + breakList(c);
        return true;
    case G_DETACH: c.name = "detach"; return true;
    case G_DISPLAY: c.name = "display"; c.options = " -- " + typed; return true;
    case G_DESCRIBE: c.name = "describe"; c.data = " -- " + typed; return true;
    case G_ENV:
        parseArgs(c, buf, pos);
        c.name = "env";
        // Without a number the command asks for level 0 explicitly, where go and where leave the
        // option out.
        c.options = " -d " + std::to_string(c.numbers.empty() ? 0 : c.numbers[0]);
        return true;
    case G_GET:
        parseArgs(c, buf, pos);
        c.name = "get";
        if (c.word != NULL)
            c.options = std::string(" -n ") + c.word;
        return true;
    case G_FUNCSRC: case G_SOURCE: {
        Tok first = token(buf, pos);
        const std::string a = first.text != NULL ? first.text : "";
        Tok second = token(buf, pos);
        const std::string b = second.text != NULL ? second.text : "";
        c.name = g == G_FUNCSRC ? "getfuncsrc " : "source";
        if (g == G_FUNCSRC || !a.empty())
            c.options = "-f  " + a;
        if (!b.empty())
            c.options += " -n  " + b;
        return true;
    }
    case G_ROUTINES: c.name = "getroutines"; return true;
    case G_GO:
        parseArgs(c, buf, pos);
        c.name = "go";
        // 0 is treated like no number at all. "go 3 -- x y" gives " -n 3" as options and " -- x y"
        // as data.
        if (!c.numbers.empty() && c.numbers[0] != 0)
            c.options = " -n " + std::to_string(c.numbers[0]);
        if (c.restData != NULL)
            c.data = std::string(" -- ") + c.restData;
        return true;
    // The option is part of the name, so it comes before the -i that cliLine adds.
    case G_GLOBALS: c.name = "vars -g"; return true;
    // Answered here from featureText: up to two blank-separated words are copied, the text goes to
    // the console as kind 44, and the name stays empty so that nothing is sent.
    case G_HELP: {
        size_t p = pos;
        while (buf[p] == ' ')
            ++p;
        std::string first, second;
        while (buf[p] != '\0' && buf[p] != ' ')
            first += buf[p++];
        while (buf[p] == ' ')
            ++p;
        while (buf[p] != '\0' && buf[p] != ' ')
            second += buf[p++];
        out.console.push_back({44, featureText(first.c_str(), second.empty() ? NULL : second.c_str())});
        return true;
    }
    // Both happen: the quit command is sent to the engine, and the flag tells the caller that the
    // user wants to leave.
    case G_QUIT: c.name = "quit"; c.quit = true; return true;
    case G_SET: parseArgs(c, buf, pos); c.name = "set"; return true;
    case G_SETV: {
        // The first "--" divides target from value: "a--5" gives options " -v a" and data " -- 5".
        // With no "--", or nothing after it, the line is refused.
        const size_t cut = typed.find("--");
        if (cut == std::string::npos || cut + 2 >= typed.size())
            return false;
        c.name = "setv";
        c.options = " -v " + typed.substr(0, cut);
        c.data = " -- " + typed.substr(cut + 2);
        return true;
    }
    case G_STATUS: c.name = "status"; return true;
    case G_STEP: c.name = "step"; c.options = " -v"; return true;
    case G_TRACE: c.name = "step"; c.options = " -t"; return true;
    case G_LOCALS: c.name = "vars -l"; return true;
    case G_WATCH: c.name = "watchbreak"; c.data = " -- " + typed; return true;
    case G_WHERE:
        parseArgs(c, buf, pos);
        c.name = "where";
        // A nonzero number wins over -a; with neither, the command goes out without options.
        if (!c.numbers.empty() && c.numbers[0] != 0)
            c.options = " -d " + std::to_string(c.numbers[0]);
        else if (c.all)
            c.options = " -a";
        return true;
    case G_WAIT: return true;
    }
    return true;
}

} // namespace

void cliLine(const std::string &line, int64_t transaction, CliOutcome &out)
{
    // The tokenizer needs a writable, NUL-terminated copy. storage must outlive the Command below,
    // whose pointers lead into it.
    std::vector<char> storage(line.begin(), line.end());
    storage.push_back('\0');
    char *buf = storage.data();
    size_t pos = 0;
    Tok word = token(buf, pos);
    const Row *row = NULL;
    if (word.text != NULL)
        for (const Row &r : kRows)
            if (word.length == strlen(r.word) && strncasecmp(word.text, r.word, word.length) == 0) {
                row = &r;
                break;
            }
    if (row == NULL) {
        // token has already cut the buffer after the first word, so the echo shows "foo" for "foo
        // 3".
        out.console.push_back({0, buf});
        out.console.push_back({0, "Command Was not found."});
        return;
    }
    Command c;
    if (!handle(row->group, c, buf, pos, out)) {
        out.console.push_back({0, buf});
        out.console.push_back({0, "Cannot parse command."});
        return;
    }
    out.quit = c.quit;
    // No name means the line was dealt with here (help) or asks nothing of the engine (wait); send
    // stays false.
    if (c.name.empty())
        return;
    // With transaction 7, "b 12 main" becomes "break -i 7 -f 'main'  -n 12 ". Data stand last, so
    // the final clip to 2047 bytes takes them first.
    std::string cmd = c.name + " -i " + std::to_string(transaction) + clip(c.options, kOptions) +
                      clip(c.data, kData);
    out.command = clip(cmd, kOutgoing);
    out.send = true;
}

bool cliLineBreak(const std::string &function, const std::string &text, int64_t transaction,
                  std::string &command)
{
    int n = 0;
    if (text.empty() || sscanf(text.c_str(), "%d", &n) != 1)
        return false;
    command = clip("break -i " + std::to_string(transaction) + " -f " + function + " -n " +
                       std::to_string(n),
                   kOutgoing);
    return true;
}

} // namespace tevldbg
