// A differential check of the code generator against the interpreter: a
// seeded generator writes template scripts from the statement grammar
// (declarations of every type the interpreter has, arithmetic that
// overflows and divides by zero, conditions, loops with break and continue,
// try, catch and abort, functions with object and value parameters,
// globals, new Strings, output), and each script is run by the interpreter and, built by
// the C compiler, as a module. Status, output and the error tag of a failed
// run must agree. Class code is checked the same way: the function bodies
// become static methods of a class in a package module that an interpreted
// script calls.
//
// XU_CODEGEN_DIFF_SEEDS sets how many seeds each of the eight shards runs
// (default 30; the class check runs half as many) and
// XU_CODEGEN_DIFF_FIRST the first seed (default 1), so a long run is for
// example
//   XU_CODEGEN_DIFF_SEEDS=5000 xuscript_tests --gtest_filter='*CodegenDifferential*:CodegenClassDifferential*'
// and one failing seed is repeated with XU_CODEGEN_DIFF_FIRST=<seed> and
// XU_CODEGEN_DIFF_SEEDS=1 (shard 0).
#include "codegen_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using xusctest::ScriptPair;

// Random scripts are drawn from a seed, then executed twice and compared. ScriptWriter turns a
// seed into script text, keeping track of which variables and functions are in scope so that each
// statement names something already declared. The parameterized test hands whole scripts to the
// fixture's runBoth and agree. The class test compiles and builds its package modules first,
// reopens the kernel on their directory, and only then runs each reference script through
// runTemplate and each client through runShared. In both tests a mismatch is counted and its seed
// listed, while only the first five are printed in full.
class CodegenClassDifferentialTest : public xusctest::ModuleRunTest {
protected:
    /* A run whose compiled methods write through the output vector: their
     * text joins the texts the interpreter hands back, in one stream. (The
     * interpreter itself writes no text through the vector.) */
    xusctest::RunResult runShared(XUScriptContext *c, const std::u16string &source)
    {
        xusctest::RunResult r;
        XUString text;
        c->xustring->stringInitStatic(c->xustring, &text, nullptr, source.data(), static_cast<XUStrSize>(source.size()));
        ScriptStatement *list = nullptr;
        r.parseStatus = c->parseTemplate(c, &text, &list);
        // A script that does not parse leaves here before beginRun, so there is no run to end.
        if (r.parseStatus != XU_OK)
            return r;
        EXPECT_EQ(c->beginRun(c, list), XU_OK);
        // beginRun clears the vector: the host sets it for the run.
        c->outputVector = collect;
        // Both sources of text append to the same string: compiled methods through collect while
        // runStatements is working, the interpreter's pieces in the loop below. Their order in the
        // string is therefore the order in which they were written.
        c->outputInfo = &r.output;
        for (;;) {
            XUString *out = nullptr;
            r.status = c->runStatements(c, &out);
            if (out != nullptr) {
                // The piece is appended before the status is tested, so text handed back together
                // with a failure still counts as output.
                r.output += std::u16string(out->stg, static_cast<size_t>(out->len));
                out->extHandle->stringDestroy(out);
            }
            // A null piece with XU_OK is the normal end of the script; any other status ends the
            // run early.
            if (r.status != XU_OK || out == nullptr)
                break;
        }
        // The tag is copied before endRun and freeStatements. The call needs this-> because the
        // local variable text hides the fixture's method of that name.
        r.errorTag = this->text(c->errorTag);
        c->endRun(c);
        c->freeStatements(c, list);
        return r;
    }
};

/* splitmix64: the same script for a seed on every machine. */
class Rng {
public:
    // Multiplying by a large odd constant spreads neighbouring seeds far apart in the state, so
    // seeds 1 and 2 do not start on nearly the same sequence.
    explicit Rng(uint64_t seed) : s_(seed * 0x9e3779b97f4a7c15ULL + 1) {}
    uint64_t next()
    {
        uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be positive, since zero would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    // The list must not be empty, because its size goes to below(). The result refers into the
    // list and is valid only while the list is unchanged.
    template <typename T> const T &pick(const std::vector<T> &v) { return v[static_cast<size_t>(below(static_cast<int>(v.size())))]; }

private:
    uint64_t s_;
};

/* The names of one scope by type. */
struct Names {
    std::vector<std::string> ints, uints, doubles, bools, strings;
    // Empty when the scope has no such variable. It is kept out of strings so that it is never
    // printed, copied, passed or used as an abort message; only the append statement may pick it.
    std::string nullString;
};

// Writes one script or one class pair per object. Names, loop counters and finished functions
// collect in the members while text is generated, so the order in which the private methods are
// called decides what is declared and what may be called.
class ScriptWriter {
public:
    explicit ScriptWriter(uint64_t seed) : r_(seed) {}

    // Functions are generated in order, and each joins functions_ only after its own body is
    // written. A body can thus call earlier functions but neither itself nor a later one, which
    // rules out endless recursion.
    std::string script()
    {
        std::string out;
        // Globals first: functions and main both see them.
        for (int i = 0, n = r_.below(3); i < n; ++i) {
            std::string g = "g" + std::to_string(i);
            out += "<% global int " + g + " = " + intLiteral() + " %>";
            globals_.ints.push_back(g);
        }
        for (int i = 0, n = r_.below(3); i < n; ++i)
            out += function(i);
        // A copy, so the locals added for the main part do not leak into globals_.
        Names main = globals_;
        declareLocals(main);
        // The body is generated before its declarations are taken, because its loops register
        // their counters in counters_ on the way. Taken the other way round, the counters would be
        // used without being declared.
        std::string body = block(main, 0, 10 + r_.below(14));
        out += declarations() + body;
        if (r_.chance(10))
            out += "<% abort \"the end " + std::to_string(r_.below(100)) + "\" %>";
        out += "done\n";
        return out;
    }

    /* The same function bodies twice: as script functions of a reference
     * script, and as static methods of the class Calc in the package pkg,
     * with a client script that calls them through the class. */
    void classPair(const std::string &pkg, std::string &reference, std::string &package, std::string &client)
    {
        std::string functions, prototypes, methods;
        std::vector<Function> made;
        for (int i = 0, count = 1 + r_.below(3); i < count; ++i) {
            // With the list empty, call() falls back to plain output. Since globals_ is also empty
            // on this path, a body depends on nothing but its parameters and locals and can move
            // into a class unchanged.
            functions_.clear(); /* no calls between the bodies */
            std::string f = function(i);
            made.push_back(functions_.back());
            functions += f;
            // Splits at the first closing mark. From "<% function int f0( int a, String s ) %>"
            // the text after "function " is taken and the last three characters " %>" dropped,
            // leaving "int f0( int a, String s )" for both the prototype and the method. The rest
            // keeps the body and its endfunction.
            std::string head = f.substr(0, f.find("%>") + 2);
            std::string rest = f.substr(head.size());
            std::string signature = head.substr(head.find("function ") + 9);
            signature = signature.substr(0, signature.size() - 3);
            prototypes += "<% static prototype " + signature + " %>";
            methods += "<% static function " + signature + " %>" + rest;
        }
        functions_.clear();
        package = "<% define package " + pkg + " %><% class Calc %>" + prototypes + "<% endclass %><% endpackage %>"
                  "<% implement " + pkg + ".Calc %>" + methods + "<% endimplement %>";
        // r and t carry results from one call to the next, so a wrong return value shows both in
        // the text written at once and in later calls that take it as an argument.
        std::string mainRef = "<% int r = " + intLiteral() + " %><% string t = " + stringLiteral() + " %>";
        std::string mainClient = mainRef;
        for (int k = 0, calls = 2 + r_.below(5); k < calls; ++k) {
            const Function &f = r_.pick(made);
            // The arguments are drawn once, outside the lambda. The lambda draws nothing, so the
            // reference and the client get identical calls apart from the "Calc." before the name.
            std::string intArg = r_.chance(50) ? "r" : positiveInt();
            std::string stringArg = r_.chance(70) ? "t" : stringLiteral();
            auto callOf = [&](const std::string &target) {
                // Functions returning int take the int first, the others take the String first.
                // This has to match the headers that function() writes.
                if (f.result == 'i')
                    return "<% call r = " + target + "(" + intArg + ", " + stringArg + ") %><%= r %>|";
                if (f.result == 'l')
                    return "<% call t = " + target + "(" + stringArg + ", " + intArg + ") %>[<%= t %>]";
                return "<% " + target + "(" + stringArg + ", " + intArg + ") %>|";
            };
            mainRef += callOf(f.name);
            mainClient += callOf("Calc." + f.name);
        }
        reference = functions + mainRef + "done";
        client = "<% package " + pkg + " %>" + mainClient + "done";
    }

private:
    struct Function {
        std::string name;
        char result; /* i, v or l (String) */
    };

    // The counter is never reset and is shared by every prefix, so a local, a loop counter and a
    // catch variable cannot collide, even across functions.
    std::string fresh(const char *prefix) { return prefix + std::to_string(counter_++); }

    std::string intLiteral()
    {
        // The large values sit at the edges of signed 64-bit arithmetic: 3037000500 squared is
        // 9223372037000250000, just over the maximum 9223372036854775807, and 4611686018427387904
        // added to itself passes it by one.
        static const std::vector<std::string> special = {"0", "1", "-1", "2", "7", "-13", "1000003",
                                                          "9223372036854775807", "-9223372036854775808",
                                                          "4611686018427387904", "3037000500"};
        return r_.chance(40) ? r_.pick(special) : std::to_string(r_.below(200) - 50);
    }
    /* Literals that may follow an operator: no sign. */
    std::string positiveInt()
    {
        // Zero is in the list so that a division or remainder can meet a zero divisor. 4294967296
        // times itself is 2 to the power 64, which no 64-bit type holds.
        static const std::vector<std::string> special = {"0", "1", "2", "3", "10", "9223372036854775807",
                                                          "4294967296", "3037000500"};
        return r_.chance(30) ? r_.pick(special) : std::to_string(r_.below(100));
    }
    std::string uintLiteral()
    {
        static const std::vector<std::string> special = {"0U", "1U", "2U", "18446744073709551615U",
                                                          "9223372036854775808U", "4294967296U"};
        return r_.chance(30) ? r_.pick(special) : std::to_string(r_.below(100)) + "U";
    }
    std::string doubleLiteral()
    {
        static const std::vector<std::string> special = {"0.0", "0.5", "2.25", "123456789012345.5", "0.1", "3.75", "0.0000001"};
        // The fraction is not padded: 7 and 5 give "7.5", not "7.05".
        return r_.chance(40) ? r_.pick(special) : std::to_string(r_.below(1000)) + "." + std::to_string(r_.below(100));
    }
    std::string stringLiteral()
    {
        // Backslashes are escaped twice, once for C++ and once for the script, so the script
        // itself contains x\"y and back\\slash between its quotes. The four-byte UTF-8 sequence
        // becomes two UTF-16 units after widening, which exercises length counting.
        static const std::vector<std::string> texts = {"a", "pear", "two words", "", "x\\\"y", "caf\xc3\xa9",
                                                       "\xf0\x9f\x98\x80", "tab\tin", "back\\\\slash"};
        return "\"" + r_.pick(texts) + "\"";
    }
    std::string text()
    {
        static const std::vector<std::string> texts = {" ", "\n", "-", " and ", "|", "\"q\"", "\xc3\xa9",
                                                       "\xf0\x9f\x98\x81", "\\", "%", "?\?/", "*/"};
        return r_.pick(texts);
    }

    // Returns a variable of the type a little over half the time, otherwise a literal. Any type
    // other than i or u is treated as double. first marks the leading operand, the one place where
    // an int literal may carry a sign.
    std::string operand(const Names &n, char type, bool first)
    {
        const std::vector<std::string> &vars = type == 'i' ? n.ints : type == 'u' ? n.uints : n.doubles;
        if (!vars.empty() && r_.chance(55))
            return r_.pick(vars);
        if (type == 'i')
            return first ? intLiteral() : positiveInt();
        if (type == 'u')
            return uintLiteral();
        return doubleLiteral();
    }

    // Builds an assignment with one operand and up to three more behind operators, without
    // parentheses, so the two sides must also agree on precedence. The target must be of the given
    // type and may appear among its own operands.
    std::string arithmetic(const Names &n, char type, const std::string &target)
    {
        std::string s = "<% set " + target + " = " + operand(n, type, true);
        static const char ops[] = {'+', '-', '*', '/', '%'};
        for (int k = 0, count = r_.below(4); k < count; ++k) {
            // The remainder operator stands last in ops, so drawing from four instead of five
            // leaves it out for doubles.
            char op = ops[r_.below(type == 'd' ? 4 : 5)];
            s += std::string(" ") + op + " " + operand(n, type, false);
        }
        return s + " %>";
    }

    std::string condition(const Names &n)
    {
        static const std::vector<std::string> compare = {"<", "<=", "==", ">", ">=", "!="};
        // A kind whose list is empty falls through to the int comparison at the end, as kind 4
        // does. A scope without doubles that draws kind 2, for example, compares an int instead.
        int kind = r_.below(5);
        if (kind == 0 && !n.bools.empty())
            return r_.pick(n.bools);
        if (kind == 1 && !n.strings.empty())
            return r_.pick(n.strings) + (r_.chance(50) ? " == " : " != ") + stringLiteral();
        if (kind == 2 && !n.doubles.empty())
            return r_.pick(n.doubles) + " " + r_.pick(compare) + " " + operand(n, 'd', false);
        if (kind == 3 && !n.uints.empty())
            return r_.pick(n.uints) + " " + r_.pick(compare) + " " + operand(n, 'u', false);
        if (n.ints.empty())
            return "TRUE";
        return r_.pick(n.ints) + " " + r_.pick(compare) + " " + operand(n, 'i', false);
    }

    std::string output(const Names &n)
    {
        // A type is drawn first and a variable second, so a type with one variable is printed as
        // often as a type with three. Booleans are left out and show only through the conditions
        // that test them.
        std::vector<const std::vector<std::string> *> kinds;
        for (auto *v : {&n.ints, &n.uints, &n.doubles, &n.strings}) {
            if (!v->empty())
                kinds.push_back(v);
        }
        if (kinds.empty())
            return text();
        return "<%= " + r_.pick(*r_.pick(kinds)) + " %>" + text();
    }

    // Falls back to output when no function exists yet or the scope has no variable to receive the
    // result. The receiving String may also be the one passed as the argument.
    std::string call(Names &n)
    {
        if (functions_.empty())
            return output(n);
        const Function &f = r_.pick(functions_);
        std::string intArg = !n.ints.empty() && r_.chance(60) ? r_.pick(n.ints) : positiveInt();
        std::string stringArg = !n.strings.empty() && r_.chance(70) ? r_.pick(n.strings) : stringLiteral();
        if (f.result == 'i' && !n.ints.empty())
            return "<% call " + r_.pick(n.ints) + " = " + f.name + "(" + intArg + ", " + stringArg + ") %>";
        if (f.result == 'l' && !n.strings.empty())
            return "<% call " + r_.pick(n.strings) + " = " + f.name + "(" + stringArg + ", " + intArg + ") %>";
        if (f.result == 'v')
            return "<% " + f.name + "(" + stringArg + ", " + intArg + ") %>";
        return output(n);
    }

    std::string statement(Names &n, int depth, bool inLoop)
    {
        // Cases 11 and up open nested blocks. Leaving them out from depth 2 bounds the nesting:
        // the main part starts at depth 0 and can nest twice, a function body starts at depth 1
        // and can nest once.
        int k = r_.below(depth < 2 ? 16 : 11);
        switch (k) {
        case 0:
        case 1:
            if (!n.ints.empty())
                return arithmetic(n, 'i', r_.pick(n.ints));
            return output(n);
        case 2:
            if (!n.doubles.empty())
                return arithmetic(n, 'd', r_.pick(n.doubles));
            return output(n);
        case 3:
            if (!n.uints.empty())
                return arithmetic(n, 'u', r_.pick(n.uints));
            return output(n);
        case 4:
        case 5:
            return output(n);
        case 6:
            if (!n.strings.empty()) {
                const std::string &s = r_.pick(n.strings);
                switch (r_.below(5)) {
                case 0:
                    // Source and target are the same variable here, a case where releasing the old
                    // value too early would lose the text.
                    return "<% set " + s + " = " + s + " %>";
                case 4:
                    return "<% new " + s + "=String() %>";
                case 1:
                    return "<% set " + s + " = " + r_.pick(n.strings) + " %>";
                case 2:
                    // When the scope has a NULL String, one append in five goes to it and fails at
                    // run time. The failure ends the run or is caught by an enclosing try.
                    return "<% " + (n.nullString.empty() || r_.chance(80) ? s : n.nullString) + ".append(" +
                           stringLiteral() + ") %>";
                default:
                    return "<% set " + s + " = " + stringLiteral() + " %>";
                }
            }
            return output(n);
        case 7:
            if (!n.bools.empty())
                return "<% set " + r_.pick(n.bools) + " = " + (r_.chance(50) ? "TRUE" : "false") + " %>";
            return output(n);
        case 8:
            return call(n);
        case 9:
            // Break and continue are written only inside a loop, and under a condition, so the
            // statements after them can still be reached.
            if (inLoop && r_.chance(50))
                return "<% if " + condition(n) + " %><% " + (r_.chance(50) ? "break" : "continue") + " %><% endif %>";
            if (r_.chance(25))
                return "<% if " + condition(n) + " %><% abort " + abortMessage(n) + " %><% endif %>";
            return output(n);
        case 10:
            return call(n);
        case 11:
        case 12: {
            // inLoop is passed on, so a break or continue may sit inside an if or try nested in
            // the loop and has to leave that block correctly.
            std::string s = "<% if " + condition(n) + " %>" + block(n, depth + 1, 1 + r_.below(3), inLoop);
            if (r_.chance(40))
                s += "<% elseif " + condition(n) + " %>" + block(n, depth + 1, 1 + r_.below(3), inLoop);
            if (r_.chance(50))
                s += "<% else %>" + block(n, depth + 1, 1 + r_.below(3), inLoop);
            return s + "<% endif %>";
        }
        case 13: {
            /* The counter is the loop's own: no other statement sets it. */
            std::string c = fresh("c");
            // Registers the counter for declarations(), which declares it at the start of the
            // scope. It is not added to the ints of n, so no generated statement can pick it. The
            // loop text still sets it to 0, because a nested loop is entered again on each pass of
            // the outer one.
            counters_.push_back(c);
            std::string bound = std::to_string(1 + r_.below(4));
            std::string body = block(n, depth + 1, 1 + r_.below(4), true);
            // The increment is the first statement of the body in both forms, so continue cannot
            // skip it and the loop ends. With a bound of 3, do while tests 0, 1 and 2 and makes
            // three passes; do until raises the counter to 3 before its test fails to repeat, also
            // three passes.
            if (r_.chance(50))
                return "<% set " + c + " = 0 %><% do while " + c + " < " + bound + " %><% set " + c + " = " + c +
                       " + 1 %>" + body + "<% done %>";
            return "<% set " + c + " = 0 %><% do %><% set " + c + " = " + c + " + 1 %>" + body + "<% until " + c +
                   " >= " + bound + " %>";
        }
        default: {
            std::string e = fresh("e");
            std::string s = "<% try %>" + block(n, depth + 1, 1 + r_.below(3), inLoop);
            if (r_.chance(60))
                s += "<% abort " + abortMessage(n) + " %>";
            // The caught message is printed, so the error text is compared as output even when the
            // run goes on and ends well.
            return s + "<% catch " + e + " %>caught[<%= " + e + " %>]<% endtry %>";
        }
        }
    }

    std::string abortMessage(const Names &n)
    {
        if (!n.strings.empty() && r_.chance(30))
            return r_.pick(n.strings);
        return "\"stop " + std::to_string(r_.below(1000)) + "\"";
    }

    std::string block(Names &n, int depth, int count, bool inLoop = false)
    {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += statement(n, depth, inLoop);
        return out;
    }

    /* The locals of a scope, declared (and given values) at its start. */
    std::string declarations()
    {
        std::string out;
        // Must be called once per scope, after its block. Clearing the list keeps one function's
        // counters from being declared again in the next scope.
        for (const std::string &c : counters_)
            out += "<% int " + c + " = 0 %>";
        counters_.clear();
        return declared_ + out;
    }

    /* Declares a few locals of every type into the scope. */
    void declareLocals(Names &n)
    {
        declared_.clear();
        auto add = [&](const char *type, std::vector<std::string> &list, const std::string &value) {
            std::string v = fresh("v");
            // An empty value writes a declaration without an initializer, so some ints and doubles
            // are first read with the default the language gives them.
            declared_ += std::string("<% ") + type + " " + v + (value.empty() ? "" : " = " + value) + " %>";
            list.push_back(v);
        };
        // At least one int and one string are declared in each scope, so picks from these two
        // lists never meet an empty one. The other types may be missing, and statements that need
        // them write output instead.
        for (int i = 0, k = 1 + r_.below(3); i < k; ++i)
            add("int", n.ints, r_.chance(85) ? intLiteral() : "");
        for (int i = 0, k = r_.below(2); i < k; ++i)
            add("uint", n.uints, uintLiteral());
        for (int i = 0, k = r_.below(3); i < k; ++i)
            add("double", n.doubles, r_.chance(85) ? doubleLiteral() : "");
        for (int i = 0, k = r_.below(2); i < k; ++i)
            add("boolean", n.bools, r_.chance(50) ? "true" : "false");
        for (int i = 0, k = 1 + r_.below(2); i < k; ++i)
            add("string", n.strings, stringLiteral());
        /* A String that stays NULL: its calls fail (it is never an abort
         * message, which the module refuses when NULL). */
        if (r_.chance(30))
            declared_ += "<% declare String " + (n.nullString = fresh("n")) + " %>";
    }

    std::string function(int index)
    {
        Function f;
        f.name = "f" + std::to_string(index);
        static const char results[] = {'i', 'v', 'l'};
        f.result = results[r_.below(3)];
        Names n = globals_;
        std::string head;
        if (f.result == 'l') {
            head = "<% function String " + f.name + "( String s, int a ) %>";
        } else {
            head = std::string("<% function ") + (f.result == 'i' ? "int " : "void ") + f.name + "( " +
                   (f.result == 'i' ? "int a, String s" : "String s, int a") + " ) %>";
        }
        n.ints.push_back("a");
        n.strings.push_back("s");
        declareLocals(n);
        // Generated before declarations() is called in the next step, for the same reason as in
        // script(). The body may also assign to the parameters a and s.
        std::string body = block(n, 1, 2 + r_.below(5));
        std::string out = head + declarations() + body;
        if (f.result == 'i')
            out += "<% return " + r_.pick(n.ints) + " %>";
        else if (f.result == 'l')
            out += "<% return " + r_.pick(n.strings) + " %>";
        out += "<% endfunction %>";
        declared_.clear();
        functions_.push_back(f);
        return out;
    }

    Rng r_;
    int counter_ = 0;
    Names globals_;
    std::vector<Function> functions_;
    std::vector<std::string> counters_;
    std::string declared_;
};

uint64_t envNumber(const char *name, uint64_t fallback)
{
    const char *v = std::getenv(name);
    if (v == nullptr || *v == 0)
        return fallback;
    // Text that does not start with a number gives 0, not the fallback.
    return std::strtoull(v, nullptr, 10);
}

class CodegenDifferentialTest : public xusctest::ModuleRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(CodegenDifferentialTest, ModulesAgreeWithTheInterpreter)
{
    const uint64_t perShard = envNumber("XU_CODEGEN_DIFF_SEEDS", 30);
    // Each shard takes its own run of seeds without overlap. With the defaults, shard 0 covers 1
    // to 30 and shard 7 covers 211 to 240.
    const uint64_t first = envNumber("XU_CODEGEN_DIFF_FIRST", 1) + static_cast<uint64_t>(GetParam()) * perShard;
    std::vector<ScriptPair> scripts;
    for (uint64_t seed = first; seed < first + perShard; ++seed) {
        ScriptPair s;
        // The name also becomes the C entry point of the module, so it has to be a valid
        // identifier. The five characters of "diff_" are cut off again when the differing seeds
        // are listed.
        s.name = "diff_" + std::to_string(seed);
        s.text = xutest::wide(ScriptWriter(seed).script());
        if (std::getenv("XU_CODEGEN_DIFF_SHOW") != nullptr)
            std::fprintf(stderr, "%s:\n%s\n", s.name.c_str(), xutest::utf8(s.text).c_str());
        scripts.push_back(std::move(s));
    }
    // Twelve scripts share one shared object and two compiler runs work at a time. Thirty scripts
    // that all compile make batches of 12, 12 and 6.
    runBoth(scripts, 12, 2, true);
    size_t failed = 0, agreed = 0, differing = 0;
    std::string seeds;
    for (const ScriptPair &s : scripts) {
        ::testing::AssertionResult same = agree(s);
        if (same) {
            ++agreed;
        } else {
            seeds += " " + s.name.substr(5);
            if (++differing <= 5)
                ADD_FAILURE() << same.message();
        }
        // Counts runs that failed in the interpreter, whether or not the module agreed. It is
        // recorded for information and not checked.
        if (s.interpreted.status != XU_OK)
            ++failed;
    }
    EXPECT_EQ(differing, 0u) << "of " << scripts.size() << " seeds from " << first << ", differing:" << seeds;
    // The scripts reach failures as well as clean ends.
    RecordProperty("agreed", static_cast<int>(agreed));
    RecordProperty("failed runs", static_cast<int>(failed));
}

INSTANTIATE_TEST_SUITE_P(Shards, CodegenDifferentialTest, ::testing::Range(0, 8));

/* Class code: the bodies as static methods of a class in a package module,
 * called by an interpreted script, write and fail as the same bodies do as
 * interpreted script functions. The error tag is not compared: the
 * interpreter names the failing call of the client in it. */
TEST_F(CodegenClassDifferentialTest, ClassMethodsAgreeWithInterpretedFunctions)
{
    // Integer division: 30 gives 15 cases, and a setting of 1 gives none.
    const uint64_t count = envNumber("XU_CODEGEN_DIFF_SEEDS", 30) / 2;
    const uint64_t first = envNumber("XU_CODEGEN_DIFF_FIRST", 1);
    // Keeps all three texts until the end so that a mismatch can print them, and the compiled
    // module until the build threads have read it.
    struct Case {
        uint64_t seed;
        std::string factory;
        std::string reference, package, client;
        xusctest::CompileResult compiled;
        bool built = false;
    };
    std::vector<Case> cases;
    xusctest::ModuleBuilder builder;
    size_t differing = 0;
    for (uint64_t seed = first; seed < first + count; ++seed) {
        Case c;
        c.seed = seed;
        // Package names whose extension names differ: "x" and three base-36 digits.
        static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::string pkg = "dk.x";
        // Writes the seed in base 36, lowest digit first: seed 1 gives dk.x100 and seed 37 gives
        // dk.x110. Names repeat only after 46656 seeds, so smaller runs never build two packages
        // under one name.
        for (uint64_t v = seed % 46656, k = 0; k < 3; ++k, v /= 36)
            pkg += digits[v % 36];
        ScriptWriter(seed).classPair(pkg, c.reference, c.package, c.client);
        // The module is built under this name, x100pkg for the package dk.x100, and the kernel
        // looks up both the file and its factory by it.
        c.factory = pkg.substr(3) + "pkg";
        xusctest::CompileOptions o;
        o.compileType = 3;
        c.compiled = compile(xutest::wide(c.package), o);
        if (c.compiled.status != XU_OK) {
            if (++differing <= 5)
                ADD_FAILURE() << "seed " << seed << ": compile status 0x" << std::hex << c.compiled.status
                              << " at [" << xutest::utf8(c.compiled.tag) << "]\n" << c.package;
            continue;
        }
        cases.push_back(std::move(c));
    }
    // Two compiler runs at a time.
    std::vector<std::string> errors(cases.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            // One thread takes the even indexes and the other the odd ones. Each writes only to
            // its own elements of cases and errors, and neither vector changes size meanwhile, so
            // no lock is needed.
            for (size_t i = t; i < cases.size(); i += 2)
                cases[i].built = builder.build(cases[i].factory, cases[i].compiled.module, errors[i]);
        });
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < cases.size(); ++i) {
        // The short circuit counts only cases that did not build. The limit of five messages is
        // shared with the compile failures before and the mismatches after.
        if (!cases[i].built && ++differing <= 5)
            ADD_FAILURE() << "seed " << cases[i].seed << ": the package module did not build\n" << cases[i].package
                          << "\n" << errors[i];
    }
    // Has to come after the builds and before any client runs, since the client's package
    // statement needs the modules on the search path. The kernel configuration points into the
    // builder's directory string, so the builder must outlive the runs.
    reopenWith(builder);
    std::string seeds;
    for (const Case &c : cases) {
        if (!c.built)
            continue;
        XUScriptContext *r = newContext();
        xusctest::RunResult reference = xusctest::runTemplate(r, xutest::wide(c.reference));
        // The first context is destroyed before the second is created, so no variables or errors
        // pass from the reference run to the client run.
        r->destroyContext(r);
        XUScriptContext *k = newContext();
        xusctest::RunResult client = runShared(k, xutest::wide(c.client));
        k->destroyContext(k);
        if (client.status == reference.status && client.output == reference.output)
            continue;
        seeds += " " + std::to_string(c.seed);
        if (++differing <= 5)
            ADD_FAILURE() << "seed " << c.seed << ": the class differs\npackage:\n" << c.package << "\nclient:\n"
                          << c.client << "\nreference:\n" << c.reference << "\ninterpreted functions: status 0x"
                          << std::hex << static_cast<uint32_t>(reference.status) << " tag ["
                          << xutest::utf8(reference.errorTag) << "]\n[" << xutest::utf8(reference.output)
                          << "]\nclass methods: status 0x" << static_cast<uint32_t>(client.status) << " tag ["
                          << xutest::utf8(client.errorTag) << "]\n[" << xutest::utf8(client.output) << "]";
    }
    EXPECT_EQ(differing, 0u) << "of " << count << " seeds from " << first << ", differing:" << seeds;
}

} // namespace
