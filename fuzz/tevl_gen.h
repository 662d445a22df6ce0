/*
 * tevl_gen.h - writes well-formed TEVL programs from a stream of choices.
 *
 * The choices come from a fuzzer's bytes or from a seeded generator, so the
 * same writer serves the structure-aware fuzz target and the tevlgen tool
 * that prints programs for a seed. Every program it writes compiles: names,
 * labels and loop words are only used where they mean something; what the
 * program then does at run time (errors, jumps, endless loops stopped by a
 * step budget) is left to the choices.
 */
#ifndef XU_FUZZ_TEVL_GEN_H
#define XU_FUZZ_TEVL_GEN_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tevlgen {

/* Constructs that can be switched off while the interpreter is mended. */
struct Options {
    bool clearCall = true;    /* clear() and clear; */
    bool deepNesting = true;  /* L = {L} in loops: nesting without bound */
    bool hugeIndex = true;    /* positions near the integer limits */
    bool recursion = true;    /* functions that call themselves, inline too */
    bool import = false;      /* import of an extension (files: off in server mode) */
    bool mainOn = true;       /* on-conditions of the main program, raised by a later source */
    /* The shapes the runtime's short paths take (plain number expressions,
     * counting and over loops, appends at the end, repeated calls) beside
     * what must make them step aside: values of every kind in the names,
     * functions redefined or shadowed by a variable, globals deleted in
     * loops, loop variables and lists changed through aliases. */
    bool fastPaths = false;
};

/* The choices: bytes while they last, then zeros; or a seeded sequence. */
class Choices {
public:
    Choices(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    explicit Choices(uint64_t seed) : seeded_(true), state_(seed) {}

    uint32_t below(uint32_t n)
    {
        if (n <= 1)
            return 0;
        return static_cast<uint32_t>(next() % n);
    }
    bool chance(uint32_t outOf) { return below(outOf) == 0; }
    bool exhausted() const { return !seeded_ && pos_ >= size_; }

private:
    uint64_t next()
    {
        if (seeded_) {
            /* splitmix64 */
            uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            return z ^ (z >> 31);
        }
        if (pos_ >= size_)
            return 0;
        return data_[pos_++];
    }

    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool seeded_ = false;
    uint64_t state_ = 0;
};

class Writer {
public:
    Writer(Choices &c, const Options &o) : c_(c), o_(o) {}

    /* One source: definitions and statements of the main program. The
     * functions it defines stay known for the sources written after it. */
    std::string program(int statements)
    {
        out_.clear();
        Body main;
        body_ = &main;
        for (int i = 0; i < statements && !c_.exhausted(); ++i) {
            if (c_.chance(6) && functions_.size() < 6)
                o_.fastPaths && c_.chance(2) ? numberFunction() : function();
            else
                statement(0, true);
        }
        closeLabels(main);
        return out_;
    }

    /* A short program as the text of a quoted TEVL string. */
    std::string nested(int statements)
    {
        const std::string saved = out_;
        Body *savedBody = body_;
        const int savedLoops = loops_;
        const bool savedNoLabels = noLabels_;
        Body inner;
        body_ = &inner;
        loops_ = 0;
        noLabels_ = true;
        out_.clear();
        /* (a text may execute a text again: its statements reach the
         * builtins as the program's do) */
        for (int i = 0; i < statements; ++i)
            statement(1, true);
        std::string text = out_;
        out_ = saved;
        body_ = savedBody;
        loops_ = savedLoops;
        noLabels_ = savedNoLabels;
        return quote(text);
    }

private:
    struct Body {
        std::vector<std::string> labels;  /* defined here */
        std::vector<std::string> wanted;  /* named by a goto, not yet defined */
    };
    struct Function {
        std::string name;
        int params;
        bool method;
        bool numbers = false; /* written by numberFunction */
    };

    static std::string quote(const std::string &text)
    {
        std::string q = "'";
        for (char ch : text) {
            q += ch;
            if (ch == '\'')
                q += '\'';
        }
        return q + "'";
    }

    const char *var() { return kVars[c_.below(sizeof kVars / sizeof *kVars)]; }
    const char *member() { return kMembers[c_.below(sizeof kMembers / sizeof *kMembers)]; }

    void put(const std::string &s) { out_ += s; }

    void literal()
    {
        switch (c_.below(14)) {
        case 0: put(std::to_string(c_.below(10))); break;
        case 1: put(std::to_string(static_cast<int>(c_.below(2000)) - 1000)); break;
        case 2: put("1.5"); break;
        case 3: put("'abc'"); break;
        case 4: put("'Bob'"); break;
        case 5: put("."); break;
        case 6: put("''"); break;
        case 7: put("9223372036854775807"); break;
        case 8: put("(-9223372036854775807 - 1)"); break;
        case 9: put("9007199254740993"); break;
        case 10: put("10 ** 308"); break;
        case 11: put("sqrt(-1)"); break;
        case 12: put("TRUE"); break;
        default: put("'a*b#c/*d'"); break;
        }
    }

    void list(int depth)
    {
        put("{");
        const uint32_t n = c_.below(4);
        for (uint32_t i = 0; i < n; ++i) {
            if (i)
                put(", ");
            expr(depth + 1);
        }
        put("}");
    }

    void index(int depth)
    {
        switch (c_.below(6)) {
        case 0: put(std::to_string(1 + c_.below(5))); break;
        case 1: put("{1, 3}"); break;
        case 2: put("where(_x > 1)"); break;
        case 3: put("where(1.5)"); break;
        case 4: put("!{2}"); break;
        default:
            if (o_.hugeIndex && c_.chance(2))
                put(c_.chance(2) ? "2305843009213693951" : "67108864");
            else
                expr(depth + 1);
            break;
        }
    }

    /* A call of a known function; false when none may be called here
     * (without recursion a body calls only functions defined before it). */
    bool call(int depth)
    {
        size_t callable = functions_.size();
        if (!o_.recursion && current_ >= 0)
            callable = static_cast<size_t>(current_);
        if (callable == 0)
            return false;
        const Function &f = functions_[c_.below(static_cast<uint32_t>(callable))];
        if (c_.chance(4))
            put("inline.");
        put(f.name + "(");
        for (int i = 0; i < f.params; ++i) {
            if (i)
                put(", ");
            /* a literal to an in_out parameter, or a variable */
            if (c_.chance(2))
                literal();
            else
                put(var());
        }
        put(")");
        (void)depth;
        return true;
    }

    void builtin(int depth)
    {
        static const char *const kOne[] = {"dim", "sort", "sort_rev", "unique", "exists", "sqrt",
                                           "exp", "log", "vcount", "string", "int64", "double",
                                           "time", "datetime", "blob", "boolean", "date"};
        static const char *const kTwo[] = {"max", "min", "put"};
        switch (c_.below(5)) {
        case 0:
        case 1:
            put(kOne[c_.below(sizeof kOne / sizeof *kOne)]);
            put("(");
            expr(depth + 1);
            put(")");
            break;
        case 2: {
            put(kTwo[c_.below(sizeof kTwo / sizeof *kTwo)]);
            put("(");
            expr(depth + 1);
            put(", ");
            expr(depth + 1);
            put(")");
            break;
        }
        case 3:
            put(c_.chance(2) ? "symget('m1')" : "symput('m1', ");
            if (out_.back() == ' ') {
                expr(depth + 1);
                put(")");
            }
            break;
        default:
            /* execute texts that run execute, a few levels deep: each level
             * doubles the quotes of the text inside it */
            if (depth < 3 && executes_ < kExecuteNesting) {
                ++executes_;
                put("execute(" + nested(1 + static_cast<int>(c_.below(3))) + ")");
                --executes_;
            } else {
                put("traceback()");
            }
            break;
        }
    }

    void expr(int depth)
    {
        if (o_.fastPaths && c_.chance(4)) {
            numbers(c_.chance(3));
            return;
        }
        if (depth > 4) {
            c_.chance(2) ? literal() : put(var());
            return;
        }
        switch (c_.below(16)) {
        case 0:
        case 1: literal(); break;
        case 2:
        case 3: put(var()); break;
        case 4: list(depth); break;
        case 5:
            put(var());
            put(".");
            put(member());
            break;
        case 6:
            put(var());
            put("[");
            index(depth);
            put("]");
            break;
        case 7:
        case 8: {
            static const char *const kOps[] = {" + ", " - ", " * ", " / ", " || ", " < ",
                                               " > ", " = ", " != ", " in ", " contains ",
                                               " <= ", " & ", " | ", " ** "};
            put("(");
            expr(depth + 1);
            put(kOps[c_.below(sizeof kOps / sizeof *kOps)]);
            expr(depth + 1);
            put(")");
            break;
        }
        case 9:
            if (!call(depth))
                literal();
            break;
        case 10:
        case 11: builtin(depth); break;
        case 12:
            put("(");
            expr(depth + 1);
            put(" between 1 and 10)");
            break;
        case 13:
            put("(");
            expr(depth + 1);
            put(") ? 1 : 'no'");
            break;
        case 14: put(c_.chance(2) ? "(1:4)" : "(4:1)"); break;
        default:
            put(c_.chance(2) ? "$(x)" : "${d.a}");
            break;
        }
    }

    void target()
    {
        switch (c_.below(4)) {
        case 0:
            put(var());
            put(".");
            put(member());
            break;
        case 1:
            put(var());
            put("[");
            index(0);
            put("]");
            break;
        default: put(var()); break;
        }
    }

    std::string label()
    {
        if (noLabels_)
            return "";
        /* a goto names a label of its own body, defined before or after */
        static const char *const kLabels[] = {"top", "again", "out", "l1"};
        std::string name = kLabels[c_.below(4)];
        if (!has(body_->labels, name) && !has(body_->wanted, name))
            body_->wanted.push_back(name);
        return name;
    }

    static bool has(const std::vector<std::string> &v, const std::string &s)
    {
        for (const std::string &x : v)
            if (x == s)
                return true;
        return false;
    }

    void defineLabel(Body &b, const std::string &name)
    {
        b.labels.push_back(name);
        for (size_t i = 0; i < b.wanted.size(); ++i)
            if (b.wanted[i] == name) {
                b.wanted.erase(b.wanted.begin() + static_cast<long>(i));
                break;
            }
        put(name + ": ");
    }

    void closeLabels(Body &b)
    {
        while (!b.wanted.empty()) {
            const std::string name = b.wanted.back();
            defineLabel(b, name);
            put("n = 1;\n");
        }
    }

    void block(int depth)
    {
        put("do;\n");
        const uint32_t n = 1 + c_.below(3);
        for (uint32_t i = 0; i < n; ++i)
            statement(depth + 1, true);
        put("end;\n");
    }

    void loop(int depth)
    {
        ++loops_;
        switch (c_.below(7)) {
        case 0:
            put("do i = ");
            expr(3);
            put(" to ");
            expr(3);
            if (c_.chance(2)) {
                put(" by ");
                expr(3);
            }
            break;
        case 1: put("do i = 9223372036854775806 to 9223372036854775807"); break;
        case 2:
            put("do while (");
            expr(3);
            put(")");
            break;
        case 3:
            put("do until (");
            expr(3);
            put(")");
            break;
        case 4:
            put("do ");
            put(var());
            put(" over ");
            expr(2);
            break;
        case 5:
            put("do k, ");
            put(var());
            put(" over ");
            expr(2);
            break;
        default:
            put("do ");
            put(var());
            put(".x over ");
            expr(2);
            break;
        }
        put(";\n");
        const uint32_t n = 1 + c_.below(4);
        for (uint32_t i = 0; i < n; ++i)
            statement(depth + 1, true);
        put("end;\n");
        --loops_;
    }

    /* head: the statement starts a statement list, where a label may stand */
    void statement(int depth, bool head = false)
    {
        if (depth > 3) {
            put(var());
            put(" = 1;\n");
            return;
        }
        if (head && !noLabels_ && c_.chance(12) && !has(body_->labels, "top"))
            defineLabel(*body_, "top");
        if (o_.fastPaths && c_.chance(2)) {
            shortPath(depth);
            return;
        }
        switch (c_.below(25)) {
        case 0:
        case 1:
        case 2:
            target();
            put(" = ");
            expr(0);
            put(";\n");
            break;
        case 3:
            put("if ");
            expr(2);
            put(" then ");
            if (c_.chance(2))
                block(depth);
            else
                statement(depth + 1);
            if (c_.chance(2)) {
                put("else ");
                statement(depth + 1);
            }
            break;
        case 4:
        case 5: loop(depth); break;
        case 6:
            if (loops_ > 0) {
                put(c_.chance(2) ? "leave;\n" : "continue;\n");
                break;
            }
            [[fallthrough]];
        case 7:
            if (noLabels_)
                put("n = 3;\n"); /* executed text shares the program's labels */
            else
                put("goto " + label() + ";\n");
            break;
        case 8:
            put("select (");
            expr(3);
            put(");\nwhen (1) ");
            statement(depth + 1);
            put("when (");
            literal();
            put(", 'abc') ");
            statement(depth + 1);
            put("otherwise ");
            statement(depth + 1);
            put("end;\n");
            break;
        case 9:
            put("delete ");
            target();
            put(";\n");
            break;
        case 10:
            put(c_.chance(2) ? "print " : "put ");
            expr(0);
            put(";\n");
            break;
        case 11:
            if (current_ >= 0 || o_.mainOn)
                put(kOn[c_.below(sizeof kOn / sizeof *kOn)]);
            else
                put("n = 4;\n");
            break;
        case 12:
            put(c_.chance(2) ? "raise user1;\n" : "raise user2;\n");
            break;
        case 13:
            if (call(0))
                put(";\n");
            else
                put("n = n + 1;\n");
            break;
        case 14:
            /* several statements: a group where one statement stands */
            put("do; r = setjmp('p'); n = n + 1;\nif n < 4 then q = longjmp('p');\nend;\n");
            break;
        case 15:
            /* the macro's text stays an expression: the next source uses it */
            put(c_.chance(2) ? "do; x = symput('m1', 'n + 1');" : "do; x = symput('m1', 7);");
            put(" y = &m1; end;\n");
            break;
        case 16:
            if (o_.deepNesting && c_.chance(2))
                put("do i = 1 to 200; L = {L}; end;\n");
            else
                put("L = {L, 1};\n");
            break;
        case 17:
            if (o_.clearCall)
                put(c_.chance(2) ? "x = clear();\n" : "clear;\n");
            else
                put("x = dim(L);\n");
            break;
        case 18:
            put("source s1;\n a * b # c /* d\nendsource;\n");
            break;
        case 19:
            put("x = {$(y), ${d.a}, 1};\n");
            break;
        case 20:
            if (c_.chance(4)) {
                put(c_.chance(2) ? "exit 3;\n" : "exit 'a';\n");
                break;
            }
            [[fallthrough]];
        case 21:
            put("if ");
            expr(2);
            put(" then do; ");
            if (loops_ > 0)
                put(c_.chance(2) ? "leave; " : "continue; ");
            else
                put("n = 2; ");
            put("end;\n");
            break;
        case 22:
            if (o_.import) {
                put("import xustring;\n");
                break;
            }
            [[fallthrough]];
        case 23:
            if (c_.chance(2)) {
                selfExecute();
                break;
            }
            [[fallthrough]];
        default:
            /* flist writes every builtin's line: now and then is enough */
            put(c_.chance(8) ? "flist;\n" : "n = n + 1;\n");
            break;
        }
    }

    /* A text that executes itself: through the variable that holds it,
     * through a function the text calls (ended by a count, or by nothing
     * but the nesting limit), or through a macro, whose own recursion check
     * cannot see into a quoted text. */
    void selfExecute()
    {
        const bool bounded = c_.chance(2);
        const std::string guard = bounded ? "n = n + 1; if n < " + std::to_string(2 + c_.below(40)) + " then " : "";
        switch (c_.below(3)) {
        case 0:
            put("e = '" + guard + "r = execute(e);';\nr = execute(e);\n");
            break;
        case 1:
            put("function xe(t);\nreturn execute(t);\nend;\n");
            put("e = '" + guard + "r = xe(e);';\nr = xe(e);\n");
            break;
        default:
            /* (a macro's text is one statement's tokens: no count fits in it) */
            put("x = symput('me', 'execute(''y = &me;'')');\ny = execute('y = &me;');\n");
            break;
        }
    }

    /* A number operand: a name whose value may be of any kind, or a
     * constant near a limit, negative zero, missing or NaN. Integers past
     * 2**53 are written as products: a literal that long is a double. */
    void numberOperand()
    {
        static const char *const kConstants[] = {"(2147483648 * 2147483648 * 2 - 1)",
                                                 "(2147483648 * 2147483648)", "3037000500",
                                                 "(0 * -1)", "-0.0", "0.1"};
        const uint32_t k = c_.below(12);
        if (k < 6)
            put(kConstants[k]);
        else if (k == 6)
            put(c_.chance(2) ? "." : ".a");
        else if (k == 7)
            put(std::to_string(c_.below(5)));
        else
            put(var());
    }

    /* Names, constants and + - * / with at most one comparison at the end:
     * what the compact number code takes, and operands it must refuse. */
    void numbers(bool compared)
    {
        static const char *const kArith[] = {" + ", " - ", " * ", " / "};
        static const char *const kCompare[] = {" < ", " <= ", " > ", " >= ", " = ", " != ", " == "};
        put("(");
        numberOperand();
        for (uint32_t i = 0, n = 1 + c_.below(4); i < n; ++i) {
            put(kArith[c_.below(4)]);
            if (c_.chance(5)) {
                put("(");
                numberOperand();
                put(kArith[c_.below(4)]);
                numberOperand();
                put(")");
            } else {
                numberOperand();
            }
        }
        if (compared) {
            put(kCompare[c_.below(7)]);
            numberOperand();
        }
        put(")");
    }

    /* A value of another kind into a name that number code reads. */
    void anyValue()
    {
        static const char *const kValues[] = {"'7'", "{1, 2}", "sqrt(-1)", ".", "TRUE", "-0.0",
                                              "(2147483648 * 2147483648 * 2 - 1)", "1.5"};
        const uint32_t n = sizeof kValues / sizeof *kValues;
        const uint32_t k = c_.below(n + 2);
        put(k < n ? kValues[k] : std::to_string(c_.below(9)));
    }

    /* Statements in the shapes of the runtime's short paths, and the
     * changes that must make them step aside. */
    void shortPath(int depth)
    {
        const char *x = var();
        switch (c_.below(19)) {
        case 18:
            /* calls of a function in a loop: its arguments change kind */
            ++loops_;
            put("do j = 1 to 4;\n");
            put(x);
            put(" = ");
            if (!numberCall())
                put("j");
            put(c_.chance(2) ? " + j;\n" : ";\n");
            if (c_.chance(3))
                shortPath(depth + 1);
            put("print ");
            put(x);
            put(";\nend;\n");
            --loops_;
            break;
        case 0:
        case 1:
            put(x);
            put(" = ");
            numbers(c_.chance(4));
            put(";\n");
            break;
        case 2:
            put(x);
            put(" = ");
            anyValue();
            put(";\n");
            break;
        case 3:
            put("if ");
            numbers(true);
            put(" then n = n + 1; else ");
            put(x);
            put(" = ");
            numbers(false);
            put(";\n");
            break;
        case 4: {
            /* a counting loop whose variable, bound or globals change */
            ++loops_;
            /* near the integers' end the step past it ends the loop */
            put(c_.chance(2) ? "do i = 1 to n"
                             : "do i = 2147483648 * 2147483648 * 2 - 3 to 2147483648 * 2147483648 * 2 - 1");
            if (c_.chance(3))
                put(" by 2");
            put(";\n");
            static const char *const kChanges[] = {"i = i + 1;\n", "i = 'x';\n", "delete i;\n",
                                                   "n = n - 1;\n", "delete n;\n", "delete x;\n"};
            put(kChanges[c_.below(6)]);
            put("x = x + i;\nprint i;\n");
            if (depth < 3 && c_.chance(3))
                statement(depth + 1, true);
            put("end;\n");
            --loops_;
            break;
        }
        case 5:
        case 6: {
            /* a walk over a list whose body may only assign numbers, or
             * changes the list through a function or an alias */
            ++loops_;
            put("do v over L;\n");
            switch (c_.below(6)) {
            case 0: put("s = s + v;\n"); break;
            case 1: put("L = 1;\n"); break;
            case 2: put("delete L;\n"); break;
            case 3: put("a = L;\n"); break;
            default:
                if (!call(0))
                    put("n = v");
                put(";\n");
                break;
            }
            put("print v;\n");
            put("end;\n");
            --loops_;
            break;
        }
        case 7:
            put("L[dim(L) + 1] = ");
            c_.chance(2) ? numberOperand() : anyValue();
            put(";\n");
            break;
        case 8:
            put("L = {");
            for (uint32_t i = 0, n = c_.below(5); i < n; ++i) {
                if (i)
                    put(", ");
                anyValue();
            }
            put("};\n");
            break;
        case 9:
            /* a variable of a function's name, then gone again */
            if (!functions_.empty()) {
                const std::string &f = functions_[c_.below(static_cast<uint32_t>(functions_.size()))].name;
                put(c_.chance(2) ? f + " = 1;\n" : "delete " + f + ";\n");
            } else {
                put("delete x;\n");
            }
            break;
        case 10:
            /* the same call repeated: remembered callee, kept parameters */
            put("do j = 1 to 3;\nx = ");
            if (!(c_.chance(2) && numberCall()) && !call(0))
                put("max(n, j)");
            put(";\nprint x;\nend;\n");
            break;
        case 11:
            put("x = max(");
            numbers(false);
            put(", min(dim(L), ");
            numberOperand();
            put("));\n");
            break;
        case 12:
            put("delete ");
            put(x);
            put(";\n");
            break;
        case 13:
            /* a function that walks the global list through a parameter
             * that may be the same list */
            aliasFunction();
            break;
        case 14:
            /* loops whose body is one assignment, which run turn after turn */
            ++loops_;
            put(c_.chance(2) ? "do i = 1 to n"
                             : "do i = 2147483648 * 2147483648 * 2 - 9 to 2147483648 * 2147483648 * 2 - 1");
            if (c_.chance(3))
                put(c_.chance(2) ? " by 3" : " by -1");
            put(";\n");
            oneAssignmentBody("i", x);
            --loops_;
            break;
        case 15:
            ++loops_;
            put("do v over L;\n");
            oneAssignmentBody("v", x);
            --loops_;
            break;
        case 16:
            ++loops_;
            put("do i = 1 to n;\nL[dim(L) + 1] = ");
            c_.chance(3) ? anyValue() : numberOperand();
            put(";\nend;\n");
            --loops_;
            break;
        default:
            put("print ");
            put(x);
            put(";\n");
            break;
        }
    }

    /* An operand of a number function's body: a parameter, or a constant
     * that may reach the integers' end. */
    void paramOperand(int params)
    {
        static const char *const kConstants[] = {"1", "2", "1.5", "3037000500",
                                                 "(2147483648 * 2147483648)", "0"};
        if (c_.chance(2))
            put(kParams[c_.below(static_cast<uint32_t>(params))]);
        else
            put(kConstants[c_.below(sizeof kConstants / sizeof *kConstants)]);
    }

    /* Parameters and constants under + - * /, now and then with a call of
     * a known function on them. */
    void paramNumbers(int params, bool calls)
    {
        static const char *const kArith[] = {" + ", " - ", " * ", " / "};
        put("(");
        paramOperand(params);
        for (uint32_t i = 0, n = 1 + c_.below(3); i < n; ++i) {
            put(kArith[c_.below(4)]);
            if (calls && !functions_.empty() && c_.chance(3)) {
                const Function &f = functions_[c_.below(static_cast<uint32_t>(functions_.size()))];
                put(f.name + "(");
                for (int k = 0; k < f.params; ++k) {
                    if (k)
                        put(", ");
                    paramOperand(params);
                }
                put(")");
            } else {
                paramOperand(params);
            }
        }
        put(")");
    }

    /* A call of a number function, on numbers mostly: false when there
     * is none. */
    bool numberCall()
    {
        std::vector<const Function *> known;
        for (const Function &f : functions_)
            if (f.numbers)
                known.push_back(&f);
        if (known.empty())
            return false;
        const Function &f = *known[c_.below(static_cast<uint32_t>(known.size()))];
        static const char *const kArguments[] = {"j", "j * 3", "j - 2", "2.5", "20 - j", "j / 2"};
        put(f.name + "(");
        for (int i = 0; i < f.params; ++i) {
            if (i)
                put(", ");
            if (c_.chance(6))
                c_.chance(2) ? literal() : put(var());
            else
                put(kArguments[c_.below(sizeof kArguments / sizeof *kArguments)]);
        }
        put(")");
        return true;
    }

    /* A function whose body only works out numbers from its parameters:
     * conditions and returns, recursion that ends, and the shapes that must
     * leave the frameless way (no end to the recursion, a division by zero,
     * a global read, a parameter of a callee's name, output). */
    void numberFunction()
    {
        Function f;
        f.name = "f" + std::to_string(functions_.size());
        f.params = 1 + static_cast<int>(c_.below(2));
        f.method = false;
        if (!functions_.empty() && c_.chance(5))
            f = functions_[c_.below(static_cast<uint32_t>(functions_.size()))];
        if (f.params == 0)
            f.params = 1;
        int index = -1;
        for (size_t i = 0; i < functions_.size(); ++i)
            if (functions_[i].name == f.name)
                index = static_cast<int>(i);
        f.numbers = true;
        if (index < 0)
            functions_.push_back(f);
        else
            functions_[static_cast<size_t>(index)] = f;
        put("function " + f.name + "(p");
        if (f.params > 1)
            put(", q");
        put(");\n");
        const std::string second = f.params > 1 ? ", q" : "";
        const std::string self = f.name + "(";
        switch (c_.below(7)) {
        case 0:
            put("if p < 2 then return p;\nif p > 18 then return p * 2;\n");
            put("return " + self + "p - 1" + second + ") + " + self + "p - 2" + second + ");\n");
            break;
        case 1:
            put("if p <= 0 then do;\nreturn " + std::string(f.params > 1 ? "q" : "0") + ";\nend;\n");
            put("else if p > 40 then return p / 2;\n");
            put("return " + self + "p - 1" + second + ") * 2 + 1;\n");
            break;
        case 2:
            put("if ");
            paramNumbers(f.params, false);
            put(c_.chance(2) ? " < " : " >= ");
            paramOperand(f.params);
            put(" then return ");
            paramNumbers(f.params, true);
            put(";\n");
            [[fallthrough]];
        case 3:
            put("return ");
            paramNumbers(f.params, true);
            put(";\n");
            break;
        case 4:
            /* no end but the depth limit */
            put("return " + self + "p + 1" + second + ")" + (c_.chance(2) ? " + 1" : "") + ";\n");
            break;
        case 5: {
            static const char *const kLeaves[] = {"return p / (p - p);\n", "return p + x;\n",
                                                  "return p || 'a';\n", "print p;\nreturn p;\n"};
            put("if p > 3 then return p - 1;\n");
            put(kLeaves[c_.below(4)]);
            break;
        }
        default:
            put("return p;\n");
            break;
        }
        put("end;\n");
    }

    /* A loop's body of one number assignment, to its variable or to x,
     * and its end. */
    void oneAssignmentBody(const char *variable, const char *x)
    {
        put(c_.chance(4) ? variable : x);
        put(" = ");
        numbers(false);
        put(";\nend;\n");
    }

    /* A function whose in_out parameter the caller gives the list being
     * walked: the body changes the list while the walk goes on. */
    void aliasFunction()
    {
        const std::string name = "w" + std::to_string(aliases_++ % 3);
        put("function " + name + "(in_out p);\n");
        switch (c_.below(4)) {
        case 0: put("do v over L;\np = 7;\nprint v;\nend;\n"); break;
        case 1: put("do p over L;\nprint p;\nend;\n"); break;
        case 2: put("do k, p over L;\nprint k;\nend;\n"); break;
        default: put("do v over p;\nL = 2;\nprint v;\nend;\n"); break;
        }
        put("end;\n");
        put(name + "(L);\nprint L;\n");
    }

    void function()
    {
        Function f;
        f.name = "f" + std::to_string(functions_.size());
        f.params = static_cast<int>(c_.below(3));
        f.method = false;
        /* redefining an existing one now and then */
        if (!functions_.empty() && c_.chance(5))
            f = functions_[c_.below(static_cast<uint32_t>(functions_.size()))];
        put("function " + f.name + "(");
        for (int i = 0; i < f.params; ++i) {
            if (i)
                put(", ");
            if (c_.chance(2))
                put("in_out ");
            put(kParams[i]);
        }
        put(");\n");
        int index = -1;
        for (size_t i = 0; i < functions_.size(); ++i)
            if (functions_[i].name == f.name)
                index = static_cast<int>(i);
        if (index < 0) {
            index = static_cast<int>(functions_.size());
            functions_.push_back(f);
        }
        const int savedCurrent = current_;
        current_ = index;
        Body body;
        Body *outer = body_;
        body_ = &body;
        const int savedLoops = loops_;
        loops_ = 0;
        const uint32_t n = 1 + c_.below(5);
        for (uint32_t i = 0; i < n; ++i) {
            if (f.params > 0 && c_.chance(4)) {
                put(kParams[c_.below(static_cast<uint32_t>(f.params))]);
                put(c_.chance(2) ? " = 'Hello ' || " : " = ");
                put(kParams[0]);
                put(";\n");
            } else if (f.params > 0 && c_.chance(6)) {
                put("delete ");
                put(kParams[0]);
                put(";\n");
            } else {
                statement(1, true);
            }
        }
        closeLabels(body);
        if (c_.chance(2)) {
            put("return ");
            expr(1);
            put(";\n");
        }
        if (c_.chance(4))
            put("top2: ");
        put("end;\n");
        body_ = outer;
        loops_ = savedLoops;
        current_ = savedCurrent;
    }

    static constexpr const char *kVars[] = {"a", "b", "d", "L", "s", "n", "x"};
    static constexpr const char *kMembers[] = {"a", "x", "k"};
    static constexpr const char *kParams[] = {"p", "q", "r"};
    static constexpr const char *kOn[] = {"on user1 replace x = 1;\n", "on user2 ignore;\n",
                                          "on user1;\n", "on fpe replace n = 0;\n"};

    Choices &c_;
    Options o_;
    std::string out_;
    Body *body_ = nullptr;
    int loops_ = 0;
    std::vector<Function> functions_;
    int current_ = -1; /* the function whose body is written, -1 the main program */
    bool noLabels_ = false;
    static constexpr int kExecuteNesting = 4; /* execute texts one inside the other */
    int executes_ = 0; /* execute texts being written, one inside the other */
    int aliases_ = 0;  /* functions written by aliasFunction */
};

} // namespace tevlgen

#endif
