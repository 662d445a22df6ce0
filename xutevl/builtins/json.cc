/*
 * json.cc - json2tevl and json2tevlsrc: a JSON object text as a TEVL
 * value, or as the TEVL source text of that value.
 *
 * The text is read as JSON (RFC 8259) and nothing else: program text in
 * it is refused, never run. An object becomes a dictionary (a key given
 * twice keeps its first place and its last value), an array an array list,
 * a string a STRING, a number an INT64 when it is an integer that fits and
 * a DOUBLE otherwise (a number beyond the doubles is refused), true and
 * false BOOLEANs, null the missing value ".".
 * The outer value must be an object. Strings must be well-formed UTF-8 and
 * may hold neither NUL nor a lone surrogate, which TEVL texts cannot carry.
 *
 * In the source form names that are plain TEVL names stand bare, other
 * names and every string stand in double quotes with a quote doubled.
 * A refused text is reported to the journal with where it failed.
 */
#include <string.h>

#include <charconv>

#include "builtins/builtins.h"
#include "compiler/compiler.h"
#include "gvutf.h"
#include "output/output.h"
#include "runtime/runtime.h"

namespace {

constexpr XUStatus kRefused = (XUStatus)0x8afff1c7;   /* not JSON, or not an object */
constexpr XUStatus kListEnded = (XUStatus)0x8afff1d0; /* "]" where a member belongs */
constexpr XUStatus kRanOut = (XUStatus)0x8afff1d3;    /* the text ends inside the value */
/* Objects and arrays nest at most this deep. */
constexpr int kMaxDepth = 512;
/* An object of more members than this finds repeated keys through a hash. */
constexpr int64_t kHashFrom = 16;

/* A growable array of pointers from the general pool. */
struct PtrStack {
    TevlValue **items = NULL;
    int64_t count = 0;
    int64_t room = 0;
};

bool push(TevlContext *ctx, PtrStack &s, TevlValue *v)
{
    if (s.count == s.room) {
        const int64_t room = s.room > 0 ? 2 * s.room : 256;
        void *grown = s.items != NULL ? xuMemRealloc(s.items, static_cast<size_t>(room) * sizeof(TevlValue *), 0)
                                      : ctx->generalPool->memAlloc(ctx->generalPool,
                                                                   static_cast<size_t>(room) * sizeof(TevlValue *), 0);
        if (grown == NULL)
            return false;
        s.items = static_cast<TevlValue **>(grown);
        s.room = room;
    }
    s.items[s.count++] = v;
    return true;
}

/* A growable byte buffer from the general pool (decoded strings). */
struct Bytes {
    char *data = NULL;
    size_t length = 0;
    size_t room = 0;
};

bool reserve(TevlContext *ctx, Bytes &b, size_t more)
{
    if (b.length + more <= b.room)
        return true;
    size_t room = b.room > 0 ? b.room : 256;
    while (room < b.length + more)
        room *= 2;
    void *grown = b.data != NULL ? xuMemRealloc(b.data, room, 0)
                                 : ctx->generalPool->memAlloc(ctx->generalPool, room, 0);
    if (grown == NULL)
        return false;
    b.data = static_cast<char *>(grown);
    b.room = room;
    return true;
}

/* A JSON number's text: INT64 when an integer fits, else DOUBLE. */
struct Number {
    bool integer;
    int64_t i;
    double d;
};

/* The reader, with what a sink needs to build from it. */
struct Reader {
    Reader(TevlContext *c, const char *text, size_t length)
        : ctx(c), start(text), p(text), end(text + length)
    {
    }

    TevlContext *ctx;
    const char *start;
    const char *p;
    const char *end;
    XUStatus status = XU_OK;
    const char *failedAt = NULL;
    bool colonMissing = false;
    bool notObject = false;
    Bytes text;          /* the string just read, NUL-terminated */
    const char *numberText = NULL;
    size_t numberLength = 0;

    bool fail(XUStatus st)
    {
        if (status == XU_OK) {
            status = st;
            failedAt = p;
        }
        return false;
    }

    void blanks()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    }

    static int hex(char c)
    {
        return c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    }

    bool hex4(uint32_t *u)
    {
        if (end - p < 4)
            return fail(kRanOut);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex(p[i]);
            if (h < 0)
                return fail(kRefused);
            v = v * 16 + static_cast<uint32_t>(h);
        }
        p += 4;
        *u = v;
        return true;
    }

    bool put(const char *bytes, size_t n)
    {
        if (!reserve(ctx, text, n + 1))
            return fail(XU_NOMEM);
        memcpy(text.data + text.length, bytes, n);
        text.length += n;
        return true;
    }

    /* A string after its opening quote, decoded into text. */
    bool string()
    {
        text.length = 0;
        for (;;) {
            const char *run = p;
            bool high = false;
            while (p < end && *p != '"' && *p != '\\') {
                const unsigned char c = static_cast<unsigned char>(*p);
                if (c < 0x20)
                    return fail(kRefused); /* control characters are escaped in JSON */
                high |= c >= 0x80;
                ++p;
            }
            if (p > run) {
                if (high && gvUtf8Validate(reinterpret_cast<const uint8_t *>(run),
                                           static_cast<size_t>(p - run), NULL) != XU_OK) {
                    p = run;
                    return fail(kRefused);
                }
                if (!put(run, static_cast<size_t>(p - run)))
                    return false;
            }
            if (p == end)
                return fail(kRanOut);
            if (*p++ == '"')
                break;
            if (p == end)
                return fail(kRanOut);
            char c = *p++;
            char one = 0;
            switch (c) {
            case '"': one = '"'; break;
            case '\\': one = '\\'; break;
            case '/': one = '/'; break;
            case 'b': one = '\b'; break;
            case 'f': one = '\f'; break;
            case 'n': one = '\n'; break;
            case 'r': one = '\r'; break;
            case 't': one = '\t'; break;
            case 'u': {
                uint32_t u;
                if (!hex4(&u))
                    return false;
                if (u >= 0xd800 && u <= 0xdbff) {
                    uint32_t low;
                    if (end - p < 2)
                        return fail(kRanOut);
                    if (p[0] != '\\' || p[1] != 'u')
                        return fail(kRefused); /* a lone high surrogate */
                    p += 2;
                    if (!hex4(&low))
                        return false;
                    if (low < 0xdc00 || low > 0xdfff)
                        return fail(kRefused);
                    u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
                } else if ((u >= 0xdc00 && u <= 0xdfff) || u == 0) {
                    return fail(kRefused); /* a lone low surrogate, or NUL */
                }
                char utf8[4];
                size_t n;
                if (u < 0x80) {
                    utf8[0] = static_cast<char>(u);
                    n = 1;
                } else if (u < 0x800) {
                    utf8[0] = static_cast<char>(0xc0 | (u >> 6));
                    utf8[1] = static_cast<char>(0x80 | (u & 0x3f));
                    n = 2;
                } else if (u < 0x10000) {
                    utf8[0] = static_cast<char>(0xe0 | (u >> 12));
                    utf8[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
                    utf8[2] = static_cast<char>(0x80 | (u & 0x3f));
                    n = 3;
                } else {
                    utf8[0] = static_cast<char>(0xf0 | (u >> 18));
                    utf8[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3f));
                    utf8[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
                    utf8[3] = static_cast<char>(0x80 | (u & 0x3f));
                    n = 4;
                }
                if (!put(utf8, n))
                    return false;
                continue;
            }
            default:
                p -= 2;
                return fail(kRefused);
            }
            if (!put(&one, 1))
                return false;
        }
        if (!reserve(ctx, text, 1))
            return fail(XU_NOMEM);
        text.data[text.length] = 0;
        return true;
    }

    bool digits()
    {
        const char *from = p;
        while (p < end && *p >= '0' && *p <= '9')
            ++p;
        return p > from;
    }

    bool number(Number *n)
    {
        const char *from = p;
        if (p < end && *p == '-')
            ++p;
        if (p == end)
            return fail(kRanOut);
        if (*p == '0') {
            ++p;
        } else if (!digits()) {
            return fail(kRefused);
        }
        bool integer = true;
        if (p < end && *p == '.') {
            ++p;
            integer = false;
            if (!digits())
                return fail(p == end ? kRanOut : kRefused);
        }
        if (p < end && (*p == 'e' || *p == 'E')) {
            ++p;
            integer = false;
            if (p < end && (*p == '+' || *p == '-'))
                ++p;
            if (!digits())
                return fail(p == end ? kRanOut : kRefused);
        }
        numberText = from;
        numberLength = static_cast<size_t>(p - from);
        n->integer = false;
        if (integer) {
            auto r = std::from_chars(from, p, n->i);
            if (r.ec == std::errc() && r.ptr == p) {
                n->integer = true;
                return true;
            }
        }
        auto r = std::from_chars(from, p, n->d);
        if (r.ptr != p)
            return fail(kRefused);
        if (r.ec == std::errc::result_out_of_range) {
            /* Too small for a double is zero; too large has no TEVL value. */
            const char *e = from;
            while (e < p && *e != 'e' && *e != 'E')
                ++e;
            if (!(e < p && e[1] == '-')) {
                p = from;
                return fail(kRefused);
            }
            n->d = *from == '-' ? -0.0 : 0.0;
        }
        return true;
    }

    bool word(const char *w, size_t n)
    {
        if (static_cast<size_t>(end - p) < n)
            return memcmp(p, w, static_cast<size_t>(end - p)) == 0 ? fail(kRanOut) : fail(kRefused);
        if (memcmp(p, w, n) != 0)
            return fail(kRefused);
        p += n;
        return true;
    }
};

/* ---------------------------------------------------------- the value */

uint64_t hashOf(const char *s)
{
    uint64_t h = 1469598103934665603ull;
    for (; *s != 0; ++s)
        h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ull;
    return h;
}

struct ValueBuilder {
    Reader &in;
    PtrStack stack; /* children not yet in their container */

    explicit ValueBuilder(Reader &r) : in(r) {}

    TevlContext *ctx() { return in.ctx; }

    TevlValue *newCell()
    {
        TevlValue *v = tevl_value_new(ctx(), TEVL_STORE_VAR);
        if (v == NULL)
            in.fail(XU_NOMEM);
        return v;
    }

    /* The children from mark on become the slots of the container. */
    bool close(TevlValue *container, int64_t mark, uint32_t kind)
    {
        const int64_t n = stack.count - mark;
        auto **slots = static_cast<TevlValue **>(tevl_alloc(
            ctx()->currentStream->poolP, static_cast<size_t>(n > 0 ? n : 1) * sizeof(TevlValue *)));
        if (slots == NULL)
            return in.fail(XU_NOMEM);
        if (n > 0)
            memcpy(slots, stack.items + mark, static_cast<size_t>(n) * sizeof(TevlValue *));
        stack.count = mark;
        container->type = TEVL_LIST;
        container->payload.slots = slots;
        container->length = n;
        container->capacity = n > 0 ? n : 1;
        container->subKind = kind;
        return true;
    }

    bool value(TevlValue *cell, int depth)
    {
        in.blanks();
        if (in.p == in.end)
            return in.fail(kRanOut);
        switch (*in.p) {
        case '{':
            ++in.p;
            return object(cell, depth + 1);
        case '[':
            ++in.p;
            return array(cell, depth + 1);
        case '"': {
            ++in.p;
            if (!in.string())
                return false;
            char *copy = tevl_text_dup(ctx(), in.text.data, in.text.length);
            if (copy == NULL)
                return in.fail(XU_NOMEM);
            cell->type = TEVL_STRING;
            cell->payload.text = copy;
            cell->length = static_cast<int64_t>(in.text.length);
            return true;
        }
        case 't':
            if (!in.word("true", 4))
                return false;
            tevl_set_bool(cell, 1);
            return true;
        case 'f':
            if (!in.word("false", 5))
                return false;
            tevl_set_bool(cell, 0);
            return true;
        case 'n':
            if (!in.word("null", 4))
                return false;
            tevl_set_double(cell, ctx()->missingDot);
            return true;
        default: {
            if (*in.p != '-' && (*in.p < '0' || *in.p > '9'))
                return in.fail(kRefused);
            Number n;
            if (!in.number(&n))
                return false;
            if (n.integer)
                tevl_set_int(cell, n.i);
            else
                tevl_set_double(cell, n.d);
            return true;
        }
        }
    }

    bool array(TevlValue *cell, int depth)
    {
        if (depth > kMaxDepth)
            return in.fail(kRefused);
        const int64_t mark = stack.count;
        in.blanks();
        if (in.p < in.end && *in.p == ']') {
            ++in.p;
            return close(cell, mark, TEVL_LIST_ARRAY);
        }
        for (;;) {
            TevlValue *child = newCell();
            if (child == NULL)
                return false;
            if (!push(ctx(), stack, child)) {
                tevl_value_drop(ctx(), child);
                return in.fail(XU_NOMEM);
            }
            if (!value(child, depth))
                return false;
            in.blanks();
            if (in.p == in.end)
                return in.fail(kRanOut);
            const char c = *in.p++;
            if (c == ']')
                return close(cell, mark, TEVL_LIST_ARRAY);
            if (c != ',') {
                --in.p;
                return in.fail(kRefused);
            }
        }
    }

    /* Where an earlier member of the same name stands, or -1. */
    int64_t findMember(int64_t mark, const char *name, uint64_t **table, uint64_t *room)
    {
        const int64_t n = stack.count - mark;
        if (n < kHashFrom) {
            for (int64_t i = mark; i < stack.count; ++i)
                if (strcmp(stack.items[i]->name, name) == 0)
                    return i;
            return -1;
        }
        /* The table maps hashes to positions (plus one; 0 is free); it is
         * rebuilt at twice the size whenever it is half full. */
        if (*table == NULL || static_cast<uint64_t>(n) * 2 >= *room) {
            uint64_t size = 64;
            while (size <= static_cast<uint64_t>(n) * 4)
                size *= 2;
            tevl_free(*table);
            *table = static_cast<uint64_t *>(tevl_alloc(ctx()->generalPool, size * sizeof(uint64_t)));
            *room = *table != NULL ? size : 0;
            if (*table == NULL)
                return -2;
            for (int64_t i = mark; i < stack.count; ++i) {
                uint64_t h = hashOf(stack.items[i]->name) & (size - 1);
                while ((*table)[h] != 0)
                    h = (h + 1) & (size - 1);
                (*table)[h] = static_cast<uint64_t>(i - mark + 1);
            }
        }
        uint64_t h = hashOf(name) & (*room - 1);
        for (; (*table)[h] != 0; h = (h + 1) & (*room - 1)) {
            const int64_t i = mark + static_cast<int64_t>((*table)[h]) - 1;
            if (strcmp(stack.items[i]->name, name) == 0)
                return i;
        }
        /* the new member will stand at the end of the stack */
        (*table)[h] = static_cast<uint64_t>(n + 1);
        return -1;
    }

    bool object(TevlValue *cell, int depth)
    {
        if (depth > kMaxDepth)
            return in.fail(kRefused);
        const int64_t mark = stack.count;
        uint64_t *table = NULL;
        uint64_t room = 0;
        in.blanks();
        if (in.p < in.end && *in.p == '}') {
            ++in.p;
            return close(cell, mark, TEVL_LIST_DICT);
        }
        bool ok = members(cell, depth, mark, &table, &room);
        tevl_free(table);
        return ok;
    }

    bool members(TevlValue *cell, int depth, int64_t mark, uint64_t **table, uint64_t *room)
    {
        for (;;) {
            in.blanks();
            if (in.p == in.end)
                return in.fail(kRanOut);
            if (*in.p == ']' && depth == 1)
                return in.fail(kListEnded);
            if (*in.p != '"')
                return in.fail(kRefused);
            ++in.p;
            if (!in.string())
                return false;
            TevlValue *child = newCell();
            if (child == NULL)
                return false;
            child->name = tevl_text_dup(ctx(), in.text.data, in.text.length);
            if (child->name == NULL) {
                tevl_value_drop(ctx(), child);
                return in.fail(XU_NOMEM);
            }
            child->keyed = 1;
            in.blanks();
            if (in.p == in.end || *in.p != ':') {
                tevl_value_drop(ctx(), child);
                in.colonMissing = in.p != in.end;
                return in.fail(in.p == in.end ? kRanOut : kRefused);
            }
            ++in.p;
            const int64_t earlier = findMember(mark, child->name, table, room);
            if (earlier == -2 || !push(ctx(), stack, child)) {
                tevl_value_drop(ctx(), child);
                return in.fail(XU_NOMEM);
            }
            if (!value(child, depth))
                return false;
            if (earlier >= 0) {
                /* the first place, the last value */
                --stack.count;
                TevlValue *old = stack.items[earlier];
                stack.items[earlier] = child;
                tevl_value_drop(ctx(), old);
            }
            in.blanks();
            if (in.p == in.end)
                return in.fail(kRanOut);
            const char c = *in.p++;
            if (c == '}')
                return close(cell, mark, TEVL_LIST_DICT);
            if (c != ',') {
                --in.p;
                return in.fail(kRefused);
            }
        }
    }
};

/* --------------------------------------------------------- the source */

bool plainName(const char *s, size_t n)
{
    if (n == 0 || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z') || s[0] == '_'))
        return false;
    for (size_t i = 1; i < n; ++i)
        if (!((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z') ||
              (s[i] >= '0' && s[i] <= '9') || s[i] == '_'))
            return false;
    /* word operators and the truth constants would read as themselves */
    return tevl_word_operator(s, n) < 0 && !(n == 4 && tevl_name_equal(s, "true", 4)) &&
           !(n == 5 && tevl_name_equal(s, "false", 5));
}

struct SourceWriter {
    Reader &in;
    TevlStrbuf *out;

    bool add(const char *bytes, size_t n)
    {
        if (tevl_strbuf_append_bytes(in.ctx, out, bytes, n) != XU_OK)
            return in.fail(XU_NOMEM);
        return true;
    }
    bool add(const char *text) { return add(text, strlen(text)); }

    /* A text in double quotes, a quote doubled. */
    bool quoted(const char *text, size_t n)
    {
        if (!add("\"", 1))
            return false;
        for (const char *q; (q = static_cast<const char *>(memchr(text, '"', n))) != NULL;) {
            const size_t upto = static_cast<size_t>(q - text) + 1;
            if (!add(text, upto) || !add("\"", 1))
                return false;
            text += upto;
            n -= upto;
        }
        return add(text, n) && add("\"", 1);
    }

    bool value(int depth)
    {
        in.blanks();
        if (in.p == in.end)
            return in.fail(kRanOut);
        switch (*in.p) {
        case '{':
            ++in.p;
            return object(depth + 1);
        case '[':
            ++in.p;
            return array(depth + 1);
        case '"':
            ++in.p;
            return in.string() && quoted(in.text.data, in.text.length);
        case 't':
            return in.word("true", 4) && add("TRUE");
        case 'f':
            return in.word("false", 5) && add("FALSE");
        case 'n':
            return in.word("null", 4) && add(".");
        default: {
            if (*in.p != '-' && (*in.p < '0' || *in.p > '9'))
                return in.fail(kRefused);
            Number n;
            if (!in.number(&n))
                return false;
            if (n.integer)
                return add(in.numberText, in.numberLength);
            /* TEVL reads decimals without an exponent: the shortest fixed
             * form that gives the same double back, always with a point. */
            char fixed[1100];
            auto r = std::to_chars(fixed, fixed + sizeof fixed - 2, n.d, std::chars_format::fixed);
            if (r.ec != std::errc())
                return in.fail(kRefused);
            size_t len = static_cast<size_t>(r.ptr - fixed);
            if (memchr(fixed, '.', len) == NULL) {
                fixed[len++] = '.';
                fixed[len++] = '0';
            }
            return add(fixed, len);
        }
        }
    }

    bool array(int depth)
    {
        if (depth > kMaxDepth)
            return in.fail(kRefused);
        if (!add("{", 1))
            return false;
        in.blanks();
        if (in.p < in.end && *in.p == ']') {
            ++in.p;
            return add("}", 1);
        }
        for (;;) {
            if (!value(depth))
                return false;
            in.blanks();
            if (in.p == in.end)
                return in.fail(kRanOut);
            const char c = *in.p++;
            if (c == ']')
                return add("}", 1);
            if (c != ',') {
                --in.p;
                return in.fail(kRefused);
            }
            if (!add(",", 1))
                return false;
        }
    }

    bool object(int depth)
    {
        if (depth > kMaxDepth)
            return in.fail(kRefused);
        if (!add("{", 1))
            return false;
        in.blanks();
        if (in.p < in.end && *in.p == '}') {
            ++in.p;
            return add("}", 1);
        }
        for (;;) {
            in.blanks();
            if (in.p == in.end)
                return in.fail(kRanOut);
            if (*in.p == ']' && depth == 1)
                return in.fail(kListEnded);
            if (*in.p != '"')
                return in.fail(kRefused);
            ++in.p;
            if (!in.string())
                return false;
            const bool bare = plainName(in.text.data, in.text.length);
            if (!(bare ? add(in.text.data, in.text.length) : quoted(in.text.data, in.text.length)))
                return false;
            in.blanks();
            if (in.p == in.end || *in.p != ':') {
                in.colonMissing = in.p != in.end;
                return in.fail(in.p == in.end ? kRanOut : kRefused);
            }
            ++in.p;
            if (!add("=", 1) || !value(depth))
                return false;
            in.blanks();
            if (in.p == in.end)
                return in.fail(kRanOut);
            const char c = *in.p++;
            if (c == '}')
                return add("}", 1);
            if (c != ',') {
                --in.p;
                return in.fail(kRefused);
            }
            if (!add(",", 1))
                return false;
        }
    }
};

/* The outer object and what follows it; reports a refusal. */
template <typename Body> XUStatus readDocument(Reader &in, Body body)
{
    in.blanks();
    if (in.p == in.end || *in.p != '{') {
        in.notObject = in.p != in.end;
        in.fail(in.p == in.end ? kRanOut : kRefused);
    } else {
        ++in.p;
        if (body()) {
            in.blanks();
            if (in.p != in.end)
                in.fail(kRefused); /* one object, and nothing after it */
        }
    }
    if (in.status != XU_OK && in.status != XU_NOMEM) {
        TevlContext *ctx = in.ctx;
        if (in.notObject)
            xuJnlPrint(ctx->errorJournal, XU_SEV_WARNING, u"%hs", 0, "Left Curl expected");
        if (in.colonMissing)
            xuJnlPrint(ctx->errorJournal, XU_SEV_WARNING, u"%hs", 0,
                       "Tevl_parse_json: expected a colon  ");
        xuJnlPrint(ctx->errorJournal, XU_SEV_WARNING, u"%hs", 0, "Tevl_parse_json  Failed ");
        tevl_post(ctx, XU_SEV_WARNING, in.status,
                  static_cast<long long>(in.failedAt != NULL ? in.failedAt - in.start : 0));
    }
    tevl_free(in.text.data);
    in.text.data = NULL;
    return in.status;
}

} // namespace

XUStatus tevl_json_to_value(TevlContext *ctx, const char *json, size_t length, TevlValue *result)
{
    Reader in(ctx, json, length);
    ValueBuilder builder(in);
    tevl_value_release(ctx, result, 1);
    XUStatus st = readDocument(in, [&] { return builder.object(result, 1); });
    if (st != XU_OK) {
        /* Nothing half-built stays: the loose children and the result. */
        for (int64_t i = 0; i < builder.stack.count; ++i)
            tevl_value_drop(ctx, builder.stack.items[i]);
        tevl_value_release(ctx, result, 1);
    }
    tevl_free(builder.stack.items);
    return st;
}

char *tevl_json_to_source(TevlContext *ctx, const char *json)
{
    const size_t length = json != NULL ? strlen(json) : 0;
    TevlStrbuf *out = tevl_strbuf_create(ctx, length + 1);
    if (out == NULL) {
        ctx->lastStatus = XU_NOMEM;
        return NULL;
    }
    Reader in(ctx, json, length);
    SourceWriter writer = {in, out};
    XUStatus st = readDocument(in, [&] { return writer.object(1); });
    if (st != XU_OK) {
        tevl_strbuf_free(ctx, out);
        ctx->lastStatus = st;
        return NULL;
    }
    return tevl_strbuf_detach(ctx, out);
}

XUStatus tevl_builtin_json2tevl(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    tevl_set_bool(r, 0);
    const TevlValue *v = tevl_arg(a, 0);
    if (v == NULL || v->type != TEVL_STRING)
        return XU_OK;
    const char *json = v->payload.text != NULL ? v->payload.text : "";
    XUStatus st = tevl_json_to_value(ctx, json, strlen(json), r);
    if (st != XU_OK)
        tevl_set_bool(r, 0);
    return XU_OK;
}

XUStatus tevl_builtin_json2tevlsrc(TevlContext *ctx, TevlBuiltinArgs *a)
{
    TevlValue *r = a->result;
    if (a->count == 0) {
        tevl_set_bool(r, 0);
        return XU_OK;
    }
    tevl_set_bool(r, 1);
    const char *json = tevl_arg_text(a, 0);
    if (json == NULL)
        return XU_OK;
    char *source = tevl_json_to_source(ctx, json);
    if (source == NULL)
        return XU_OK;
    XUStatus st = tevl_set_text(ctx, r, source, strlen(source));
    tevl_free(source);
    if (st != XU_OK)
        tevl_set_bool(r, 1);
    return XU_OK;
}
