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

/* -------------------------------------------------------- the grammar */

/* The JSON grammar, once; a sink makes something of what it reads. A sink
 * has a Slot (where one value goes) and an Open (a container being read),
 * and answers false after it failed the reader:
 *   text, number, truth, null      a scalar into a slot;
 *   openArray, openObject          a container into a slot;
 *   element                        the slot of the next element;
 *   member                         the slot of the next member, given its name;
 *   memberDone                     after a member's value;
 *   close                          the container is complete;
 *   release                        what an Open holds, on every way out. */
template <typename Sink> struct Grammar {
    Reader &in;
    Sink &sink;

    bool value(typename Sink::Slot slot, int depth)
    {
        in.blanks();
        if (in.p == in.end)
            return in.fail(kRanOut);
        switch (*in.p) {
        case '{':
            ++in.p;
            return container(slot, depth + 1, true);
        case '[':
            ++in.p;
            return container(slot, depth + 1, false);
        case '"':
            ++in.p;
            return in.string() && sink.text(slot, in.text);
        case 't':
            return in.word("true", 4) && sink.truth(slot, true);
        case 'f':
            return in.word("false", 5) && sink.truth(slot, false);
        case 'n':
            return in.word("null", 4) && sink.null(slot);
        default: {
            if (*in.p != '-' && (*in.p < '0' || *in.p > '9'))
                return in.fail(kRefused);
            Number n;
            return in.number(&n) && sink.number(slot, n);
        }
        }
    }

    bool container(typename Sink::Slot slot, int depth, bool object)
    {
        if (depth > kMaxDepth)
            return in.fail(kRefused);
        typename Sink::Open open;
        if (!(object ? sink.openObject(slot, &open) : sink.openArray(slot, &open)))
            return false;
        const bool ok = items(slot, depth, object, open);
        sink.release(open);
        return ok;
    }

    bool items(typename Sink::Slot slot, int depth, bool object, typename Sink::Open &open)
    {
        const char closer = object ? '}' : ']';
        in.blanks();
        if (in.p < in.end && *in.p == closer) {
            ++in.p;
            return sink.close(slot, open);
        }
        for (bool first = true;; first = false) {
            typename Sink::Slot child{};
            if (object) {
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
                in.blanks();
                if (in.p == in.end || *in.p != ':') {
                    in.colonMissing = in.p != in.end;
                    return in.fail(in.p == in.end ? kRanOut : kRefused);
                }
                ++in.p;
                if (!sink.member(open, first, in.text, &child) || !value(child, depth) ||
                    !sink.memberDone(open, child))
                    return false;
            } else if (!sink.element(open, first, &child) || !value(child, depth)) {
                return false;
            }
            in.blanks();
            if (in.p == in.end)
                return in.fail(kRanOut);
            const char c = *in.p++;
            if (c == closer)
                return sink.close(slot, open);
            if (c != ',') {
                --in.p;
                return in.fail(kRefused);
            }
        }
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

/* Values as they are read: children wait on a stack until their container
 * is complete; an object of many members finds repeated names through a
 * hash of positions. */
struct ValueBuilder {
    using Slot = TevlValue *;
    struct Open {
        int64_t mark;      /* the container's first child on the stack */
        uint32_t kind;
        uint64_t *table;   /* positions plus one by hash; 0 is free */
        uint64_t room;
        int64_t earlier;   /* the member of the same name read before, or -1 */
    };

    Reader &in;
    PtrStack stack;

    explicit ValueBuilder(Reader &r) : in(r) {}

    TevlContext *ctx() { return in.ctx; }

    bool text(Slot cell, const Bytes &t)
    {
        char *copy = tevl_text_dup(ctx(), t.data, t.length);
        if (copy == NULL)
            return in.fail(XU_NOMEM);
        cell->type = TEVL_STRING;
        cell->payload.text = copy;
        cell->length = static_cast<int64_t>(t.length);
        return true;
    }
    bool number(Slot cell, const Number &n)
    {
        if (n.integer)
            tevl_set_int(cell, n.i);
        else
            tevl_set_double(cell, n.d);
        return true;
    }
    bool truth(Slot cell, bool b)
    {
        tevl_set_bool(cell, b);
        return true;
    }
    bool null(Slot cell)
    {
        tevl_set_double(cell, ctx()->missingDot);
        return true;
    }
    bool openArray(Slot, Open *open)
    {
        *open = {stack.count, TEVL_LIST_ARRAY, NULL, 0, -1};
        return true;
    }
    bool openObject(Slot, Open *open)
    {
        *open = {stack.count, TEVL_LIST_DICT, NULL, 0, -1};
        return true;
    }
    /* A new cell on the stack. */
    Slot child(const char *name, size_t length)
    {
        TevlValue *v = tevl_value_new(ctx(), TEVL_STORE_VAR);
        if (v != NULL && name != NULL) {
            v->name = tevl_text_dup(ctx(), name, length);
            v->keyed = 1;
        }
        if (v == NULL || (name != NULL && v->name == NULL) || !push(ctx(), stack, v)) {
            tevl_value_drop(ctx(), v);
            in.fail(XU_NOMEM);
            return NULL;
        }
        return v;
    }
    bool element(Open &, bool, Slot *slot) { return (*slot = child(NULL, 0)) != NULL; }
    bool member(Open &open, bool, const Bytes &name, Slot *slot)
    {
        open.earlier = findMember(open, name.data);
        if (open.earlier == -2)
            return in.fail(XU_NOMEM);
        return (*slot = child(name.data, name.length)) != NULL;
    }
    bool memberDone(Open &open, Slot value)
    {
        if (open.earlier >= 0) {
            /* the first place, the last value */
            --stack.count;
            TevlValue *old = stack.items[open.earlier];
            stack.items[open.earlier] = value;
            tevl_value_drop(ctx(), old);
        }
        return true;
    }
    /* The children from the mark on become the container's slots. */
    bool close(Slot container, Open &open)
    {
        const int64_t n = stack.count - open.mark;
        auto **slots = static_cast<TevlValue **>(tevl_alloc(
            ctx()->currentStream->poolP, static_cast<size_t>(n > 0 ? n : 1) * sizeof(TevlValue *)));
        if (slots == NULL)
            return in.fail(XU_NOMEM);
        if (n > 0)
            memcpy(slots, stack.items + open.mark, static_cast<size_t>(n) * sizeof(TevlValue *));
        stack.count = open.mark;
        container->type = TEVL_LIST;
        container->payload.slots = slots;
        container->length = n;
        container->capacity = n > 0 ? n : 1;
        container->subKind = open.kind;
        return true;
    }
    void release(Open &open) { tevl_free(open.table); }

    /* Where an earlier member of the same name stands, -1 for none, -2
     * when memory fails. A new name takes the next place in the table. */
    int64_t findMember(Open &open, const char *name)
    {
        const int64_t mark = open.mark, n = stack.count - mark;
        if (n < kHashFrom) {
            for (int64_t i = mark; i < stack.count; ++i)
                if (strcmp(stack.items[i]->name, name) == 0)
                    return i;
            return -1;
        }
        /* rebuilt at twice the size whenever it is half full */
        if (open.table == NULL || static_cast<uint64_t>(n) * 2 >= open.room) {
            uint64_t size = 64;
            while (size <= static_cast<uint64_t>(n) * 4)
                size *= 2;
            tevl_free(open.table);
            open.table = static_cast<uint64_t *>(tevl_alloc(ctx()->generalPool, size * sizeof(uint64_t)));
            open.room = open.table != NULL ? size : 0;
            if (open.table == NULL)
                return -2;
            for (int64_t i = mark; i < stack.count; ++i) {
                uint64_t h = hashOf(stack.items[i]->name) & (size - 1);
                while (open.table[h] != 0)
                    h = (h + 1) & (size - 1);
                open.table[h] = static_cast<uint64_t>(i - mark + 1);
            }
        }
        uint64_t h = hashOf(name) & (open.room - 1);
        for (; open.table[h] != 0; h = (h + 1) & (open.room - 1)) {
            const int64_t i = mark + static_cast<int64_t>(open.table[h]) - 1;
            if (strcmp(stack.items[i]->name, name) == 0)
                return i;
        }
        open.table[h] = static_cast<uint64_t>(n + 1);
        return -1;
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

/* TEVL list syntax as it is read: objects and arrays in braces. */
struct SourceWriter {
    using Slot = int;
    struct Open {
        int unused;
    };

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

    bool text(Slot, const Bytes &t) { return quoted(t.data, t.length); }
    bool number(Slot, const Number &n)
    {
        if (n.integer)
            return add(in.numberText, in.numberLength);
        /* TEVL reads decimals without an exponent: the shortest fixed form
         * that gives the same double back, always with a point. */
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
    bool truth(Slot, bool b) { return add(b ? "TRUE" : "FALSE"); }
    bool null(Slot) { return add(".", 1); }
    bool openArray(Slot, Open *) { return add("{", 1); }
    bool openObject(Slot, Open *) { return add("{", 1); }
    bool element(Open &, bool first, Slot *) { return first || add(",", 1); }
    bool member(Open &, bool first, const Bytes &name, Slot *)
    {
        return (first || add(",", 1)) &&
               (plainName(name.data, name.length) ? add(name.data, name.length)
                                                  : quoted(name.data, name.length)) &&
               add("=", 1);
    }
    bool memberDone(Open &, Slot) { return true; }
    bool close(Slot, Open &) { return add("}", 1); }
    void release(Open &) {}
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
    Grammar<ValueBuilder> grammar = {in, builder};
    tevl_value_release(ctx, result, 1);
    XUStatus st = readDocument(in, [&] { return grammar.container(result, 1, true); });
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
    Grammar<SourceWriter> grammar = {in, writer};
    XUStatus st = readDocument(in, [&] { return grammar.container(0, 1, true); });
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
