/*
 * reader_parsers_test.cc - statement classification, record making and the
 * parse routines: escapes, argument lists, declarations, operands, calls,
 * set expressions, conditions and function headers.
 */
#include "engine_fixture.h"
#include "reader.h"

#include <string>
#include <vector>

namespace {

using xusctest::EngineDirectTest;

constexpr XUStatus kOk = XU_OK;

// A null handle reads as "<null>", so a string that was never made cannot pass for an empty one.
// The copy goes by the stored length, not by a terminator.
std::u16string str(const XUString *s)
{
    return s == nullptr ? std::u16string(u"<null>")
                        : std::u16string(s->stg, static_cast<size_t>(s->len));
}

/* "n:a|b|c" for an argument array. */
std::u16string arguments(const XUString *array, int32_t count)
{
    // One digit is enough for the counts used here; the character after '9' is ':', so a count of
    // 10 would print as "::". A negative count, meaning that no argument list was written, gives
    // "-1:" and skips the loop, so the array pointer is never read and may be null.
    std::u16string out = count < 0 ? u"-1" : std::u16string(1, static_cast<char16_t>(u'0' + count));
    out += u":";
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0)
            out += u"|";
        out += str(&array[i]);
    }
    return out;
}

// An ostream does not take char16_t strings, so case texts are narrowed before they go into a
// failure message.
std::string show(const std::u16string &s) { return xutest::narrow(s); }

// Holds at most one statement record at a time, in stmt. Each parse() frees the previous record,
// so a payload pointer taken earlier is dead after the next parse() or drop(); the tests fetch it
// again from stmt each time.
class ReaderParseTest : public EngineDirectTest {
protected:
    // The record is released through the context, so this has to come before the base class's own
    // teardown.
    void TearDown() override
    {
        drop();
        EngineDirectTest::TearDown();
    }

    // Setting stmt to null afterwards makes a second call harmless, which matters because tests
    // drop records themselves and TearDown() then calls this again.
    void drop()
    {
        if (stmt != nullptr)
            engineFreeStatement(context, stmt);
        stmt = nullptr;
    }

    /* A new record of the kind, its parse routine run over the text. */
    XUStatus parse(StatementKind kind, const std::u16string &text)
    {
        // Free the old record first, since engineNewStatement overwrites stmt and the old pointer
        // would be lost.
        drop();
        XUStatus status = engineNewStatement(context, kind, &stmt);
        EXPECT_EQ(status, kOk);
        if (status != kOk)
            return status;
        /* A leading pad keeps "last" inside the buffer for empty texts. */
        source = u"#" + text;
        // Both ends are inclusive. For "ab" the buffer is "#ab", with first at index 1 and last at
        // index 2. For an empty text the buffer is just "#", so last is at index 0, one before
        // first, and that is how a parse routine sees that there is nothing to read.
        const XUChar *first = source.data() + 1;
        const XUChar *last = source.data() + source.size() - 1;
        // The routine and its target both come from the record, so the kind alone selects what is
        // run. There is no null check: kinds without a parse routine, such as StmtComment, must
        // not be passed to this helper.
        return stmt->parse(stmt->parseTarget, context->pool, first, last);
    }

    size_t blocks()
    {
        XU_POOL_INFO_S info{};
        context->pool->poolGetInfo(context->pool, &info);
        return info.containers;
    }

    ScriptStatement *stmt = nullptr;
    // Owns the characters that first and last point to. As a member it outlives the parse call,
    // and it is replaced only when the next text is parsed.
    std::u16string source;
};

/* ---------------------------------------------------------- classification */

TEST_F(ReaderParseTest, KeywordTableDecidesKindsByOrderAndLength)
{
    // The near misses matter most here. "if x" is a keyword statement but "if(x)" is not, and "=
    // x" is an output while "=x" is nothing. "do while" must win over the shorter "do", yet "else
    // if x" is a plain else, unlike "elseif x". "doner" still counts as done because that row
    // compares only its first four units.
    struct Case {
        const char16_t *text;
        StatementKind kind;
    };
    const Case cases[] = {
        {u"= x", StmtOutput},         {u"=", StmtOutput},
        {u"=x", StmtNone},            {u"done", StmtDone},
        {u"don", StmtDone},           {u"doner", StmtDone},
        {u"do", StmtDo},              {u"do x", StmtDo},
        {u"do while", StmtDoWhile},   {u"do while x < 3", StmtDoWhile},
        {u"else", StmtElse},          {u"elseif x", StmtElseif},
        {u"else if x", StmtElse},     {u"endif", StmtEndif},
        {u"unsigned n", StmtUint},    {u"uint n", StmtUint},
        {u"global int n", StmtGlobal}, {u"integer n", StmtNone},
        {u"static function f", StmtStaticFunction},
        {u"static prototype f", StmtStaticPrototype},
        {u"static", StmtStatic},      {u"define package p", StmtDefinePackage},
        {u"if(x)", StmtNone},         {u"if x", StmtIf},
        {u"endfunction", StmtEndfunction},
        {u"function int f()", StmtFunction},
        {u"obj.m()", StmtNone},       {u"", StmtNone},
    };
    for (const Case &c : cases) {
        std::u16string text(c.text);
        const ScriptKeyword *row =
            engineFindStatementKind(text.data(), static_cast<XUStrSize>(text.size()));
        // Text that matches no keyword still yields a row, one whose kind is StmtNone, so callers
        // can read row->kind without a null check.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind, c.kind) << show(text);
    }
    EXPECT_EQ(scriptKeywordTable[13].length, 4) << "done compares four units";
    // The closing row carries StmtNone, the kind that unmatched text is expected to get. A new
    // keyword row therefore has to go before it.
    EXPECT_EQ(scriptKeywordTable[XUSC_KEYWORD_ROWS - 1].kind, StmtNone);
}

// A new record already carries what its keyword implies, before any text is parsed: the class name
// for typed declarations, the parse routine and the target that routine writes to.
TEST_F(ReaderParseTest, RecordsStartWithTheirPresetsAndRoutines)
{
    ASSERT_EQ(engineNewStatement(context, StmtUint, &stmt), kOk);
    EXPECT_EQ(str(stmt->payload.declaration.className), u"uint");
    // -1 stands for "no argument list", which is different from 0, the count for an empty "()".
    EXPECT_EQ(stmt->payload.declaration.argumentCount, -1);
    EXPECT_EQ(stmt->parse, &engineParseAssignment);
    drop();

    ASSERT_EQ(engineNewStatement(context, StmtString, &stmt), kOk);
    EXPECT_EQ(str(stmt->payload.declaration.className), u"xuscript.lang.String");
    drop();

    ASSERT_EQ(engineNewStatement(context, StmtGlobal, &stmt), kOk);
    // The kind stored can differ from the kind asked for: a global is kept as an ordinary
    // declaration with an empty class name.
    EXPECT_EQ(stmt->kind, StmtDeclare);
    EXPECT_EQ(str(stmt->payload.declaration.className), u"");
    drop();

    ASSERT_EQ(engineNewStatement(context, StmtCatch, &stmt), kOk);
    // For a one-string statement the target is the string itself, not the payload around it.
    EXPECT_EQ(stmt->parseTarget, stmt->payload.text);
    drop();

    ASSERT_EQ(engineNewStatement(context, StmtComment, &stmt), kOk);
    EXPECT_EQ(stmt->parse, nullptr);
    drop();

    // These kinds have no record of their own. The table may recognise the keyword, as it does for
    // "endfunction" and "static", but making a record for it is refused.
    for (StatementKind kind : {StmtImport, StmtEndfunction, StmtPrototype, StmtClass, StmtStatic}) {
        // A bogus non-null start value shows that the failing call itself clears the output
        // pointer.
        ScriptStatement *none = reinterpret_cast<ScriptStatement *>(1);
        EXPECT_EQ(engineNewStatement(context, kind, &none), SCRIPT_PARSE_UNKNOWNTAG) << kind;
        EXPECT_EQ(none, nullptr);
    }
}

TEST_F(ReaderParseTest, BeginRunResetsTheRunState)
{
    // Kept apart from stmt, because this list is freed below with engineFreeStatements; if stmt
    // pointed to it as well, drop() would free it a second time.
    ScriptStatement *list = nullptr;
    ASSERT_EQ(engineNewStatement(context, StmtDo, &list), kOk);
    // Every field set here gets a value that differs from the one expected after the call, so a
    // field that engineBeginRun leaves alone makes the test fail. outputInfo only needs some
    // non-null address, and the context's own serves.
    context->runFinished = TRUE;
    context->repeatPending = TRUE;
    context->activeFlags[0] = FALSE;
    context->blockLevel = 7;
    context->loopTop = 3;
    context->tryTop = 2;
    context->outputInfo = context;
    context->packageMark = nullptr;

    EXPECT_EQ(engineBeginRun(context, list), kOk);
    EXPECT_EQ(context->currentStatement, list);
    EXPECT_FALSE(context->runFinished);
    EXPECT_FALSE(context->repeatPending);
    // Level 0 starts out active, while loopTop and tryTop start at -1, one below their first
    // index.
    EXPECT_TRUE(context->activeFlags[0]);
    EXPECT_EQ(context->blockLevel, 0);
    EXPECT_EQ(context->loopTop, -1);
    EXPECT_EQ(context->tryTop, -1);
    EXPECT_EQ(context->functionFrames, nullptr);
    EXPECT_EQ(context->outputInfo, nullptr);
    EXPECT_EQ(context->packageMark, context->packages);
    engineFreeStatements(context, list);
    // The list has just been freed, so the context must not go on pointing to it when the fixture
    // is torn down.
    context->currentStatement = nullptr;
}

/* ---------------------------------------------------------------- escapes */

TEST_F(ReaderParseTest, UnescapeKeepsQuotesAndResolvesPairs)
{
    // The outer quotes are part of the string and stay. Letters after a backslash work in either
    // case, and an unknown pair such as \q just loses its backslash. A backslash that would
    // swallow the closing quote is an error: in "ab\" the last quote is escaped, so nothing closes
    // the string, whereas in "\\" the two backslashes pair up and the quote still closes it.
    struct Case {
        const char16_t *in;
        const char16_t *out; /* nullptr: SCRIPT_BADSTRING */
    };
    const Case cases[] = {
        {u"\"a\\nb\"", u"\"a\nb\""},   {u"\"a\\Nb\"", u"\"a\nb\""},
        {u"\"a\\tb\"", u"\"a\tb\""},   {u"\"a\\Tb\"", u"\"a\tb\""},
        {u"\"a\\\\b\"", u"\"a\\b\""},  {u"\"a\\\"b\"", u"\"a\"b\""},
        {u"\"\\q\"", u"\"q\""},        {u"\"\\\\\"", u"\"\\\""},
        {u"\"\\\"", u"\"\\\""},        /* three units: left alone */
        {u"\"ab\\\"", nullptr},        {u"\"\\n\\\"", nullptr},
        {u"\"plain\"", u"\"plain\""},
    };
    for (const Case &c : cases) {
        // A return record is used only because its payload is a single ready-made string that
        // drop() frees again.
        ASSERT_EQ(engineNewStatement(context, StmtReturn, &stmt), kOk);
        XUString *s = stmt->payload.text;
        ASSERT_EQ(s->extHandle->stringCopyText(s, c.in, -1, NLScei_XUChar), kOk);
        // Works in place: the result is read back from the same string.
        XUStatus status = engineUnescapeString(s);
        if (c.out == nullptr) {
            EXPECT_EQ(status, SCRIPT_BADSTRING) << show(c.in);
        } else {
            EXPECT_EQ(status, kOk) << show(c.in);
            EXPECT_EQ(str(s), c.out) << show(c.in);
        }
        drop();
    }
}

/* ----------------------------------------------------------- argument lists */

TEST_F(ReaderParseTest, ArgumentListsSplitAtCommasOutsideQuotes)
{
    // Blanks around an argument are trimmed, but an empty place still counts. "( )" holds one
    // empty argument while "()" holds none, and "(a,)" holds two. An argument that starts with a
    // quote must end right at its closing quote, and both outer parentheses must be present.
    struct Case {
        const char16_t *list;
        XUStatus status;
        const char16_t *expected;
    };
    const Case cases[] = {
        {u"()", kOk, u"0:"},
        {u"( )", kOk, u"1:"},
        {u"(a, b ,c)", kOk, u"3:a|b|c"},
        {u"(a,)", kOk, u"2:a|"},
        {u"(\"x,y\", 2)", kOk, u"2:\"x,y\"|2"},
        {u"(\"a\\nb\")", kOk, u"1:\"a\nb\""},
        {u"(\"say \\\"hi\\\"\",1)", kOk, u"2:\"say \"hi\"\"|1"},
        {u"(f(a,b))", kOk, u"2:f(a|b)"}, /* no nesting: split at the inner comma */
        {u"(\"abc)", SCRIPT_PARSE_BADARGUMENTS, nullptr},
        {u"(\"a\"b, c)", SCRIPT_PARSE_BADARGUMENTS, nullptr}, /* more than room */
        {u"(a", SCRIPT_PARSE_BADARGUMENTS, nullptr},
        {u"a)", SCRIPT_PARSE_BADARGUMENTS, nullptr},
        {u"(", SCRIPT_PARSE_BADARGUMENTS, nullptr},
    };
    for (const Case &c : cases) {
        std::u16string text(c.list);
        // Both outputs start with junk, so the checks below prove that they are written even on
        // failure. After an error or an empty list the array is null and the count 0, and that
        // pair can be handed to freeStringArray like any other result.
        XUString *array = reinterpret_cast<XUString *>(1);
        int32_t count = -7;
        XUStatus status = engineParseArguments(context->pool, context->xustring, text.data(),
                                               text.data() + text.size() - 1, &array, &count);
        EXPECT_EQ(status, c.status) << show(text);
        if (c.expected != nullptr) {
            EXPECT_EQ(arguments(array, count), c.expected) << show(text);
        }
        if (status != kOk || count == 0) {
            EXPECT_EQ(array, nullptr) << show(text);
            EXPECT_EQ(count, 0) << show(text);
        }
        freeStringArray(array, count);
    }
}

/* ----------------------------------------------------------- declarations */

TEST_F(ReaderParseTest, DeclareTakesClassNameValueAndArguments)
{
    const DeclarationPayload *d = nullptr;
    ASSERT_EQ(parse(StmtDeclare, u"String s"), kOk);
    d = &stmt->payload.declaration;
    // The class name stays as written here; it is not expanded to the qualified name that a
    // StmtString record starts with.
    EXPECT_EQ(str(d->className), u"String");
    EXPECT_EQ(str(d->name), u"s");
    EXPECT_EQ(str(d->value), u"");
    EXPECT_EQ(d->argumentCount, -1);

    ASSERT_EQ(parse(StmtDeclare, u"Foo  x \t=  Bar.make(1, \"two\")"), kOk);
    d = &stmt->payload.declaration;
    EXPECT_EQ(str(d->className), u"Foo");
    EXPECT_EQ(str(d->name), u"x");
    // A call on the right-hand side is split: the text before the parenthesis becomes the value
    // and the rest goes to the argument array. The count tells them apart, -1 for a plain value
    // and 0 or more for a call.
    EXPECT_EQ(str(d->value), u"Bar.make");
    EXPECT_EQ(arguments(d->arguments, d->argumentCount), u"2:1|\"two\"");

    /* A declaration's quoted value is kept as written. */
    ASSERT_EQ(parse(StmtDeclare, u"String s = \"a\\n\""), kOk);
    EXPECT_EQ(str(stmt->payload.declaration.value), u"\"a\\n\"");

    EXPECT_EQ(parse(StmtDeclare, u"lonely"), SCRIPT_PARSE_BADTAG);
    EXPECT_EQ(parse(StmtDeclare, u"a=b c"), SCRIPT_PARSE_BADTAG);
    EXPECT_EQ(parse(StmtDeclare, u""), SCRIPT_PARSE_BADTAG);
    EXPECT_EQ(parse(StmtDeclare, u"Foo x = make(1"), SCRIPT_PARSE_BADARGUMENTS);
}

// The class comes from the keyword, so the text holds only the name and an optional value. Unlike
// StmtDeclare, a quoted value is unescaped here, and so a bad escape makes the parse fail.
TEST_F(ReaderParseTest, TypedDeclarationsKeepTheirPresetClass)
{
    ASSERT_EQ(parse(StmtInt, u"n = 5"), kOk);
    const DeclarationPayload *d = &stmt->payload.declaration;
    EXPECT_EQ(str(d->className), u"int");
    EXPECT_EQ(str(d->name), u"n");
    EXPECT_EQ(str(d->value), u"5");

    ASSERT_EQ(parse(StmtInt, u"n ="), kOk);
    // With nothing after the equals sign the text is not split, and the whole of "n =" becomes the
    // name.
    EXPECT_EQ(str(stmt->payload.declaration.name), u"n =");
    EXPECT_EQ(str(stmt->payload.declaration.value), u"");

    ASSERT_EQ(parse(StmtString, u"s = \"a\\tb\""), kOk);
    EXPECT_EQ(str(stmt->payload.declaration.value), u"\"a\tb\"");
    EXPECT_EQ(str(stmt->payload.declaration.className), u"xuscript.lang.String");

    ASSERT_EQ(parse(StmtDouble, u"d = Number.parse(\"5\")"), kOk);
    d = &stmt->payload.declaration;
    EXPECT_EQ(str(d->value), u"Number.parse");
    EXPECT_EQ(arguments(d->arguments, d->argumentCount), u"1:\"5\"");

    ASSERT_EQ(parse(StmtUint, u"u = (5)"), kOk);
    // A value that begins with the parenthesis leaves the value text empty; the 5 is found only in
    // the arguments.
    EXPECT_EQ(str(stmt->payload.declaration.value), u"");
    EXPECT_EQ(stmt->payload.declaration.argumentCount, 1);

    EXPECT_EQ(parse(StmtString, u"s = \"ab\\\""), SCRIPT_BADSTRING);
}

TEST_F(ReaderParseTest, NewKeepsBlanksAroundItsEqualsSign)
{
    ASSERT_EQ(parse(StmtNew, u"x=Foo(1,2)"), kOk);
    const NewPayload *n = &stmt->payload.construction;
    EXPECT_EQ(str(n->name), u"x");
    EXPECT_EQ(str(n->className), u"Foo");
    EXPECT_EQ(arguments(n->arguments, n->argumentCount), u"2:1|2");

    ASSERT_EQ(parse(StmtNew, u"x = Foo()"), kOk);
    n = &stmt->payload.construction;
    // The split is made exactly at "=" and "(" with no trimming, so "x = Foo()" gives "x " and "
    // Foo". Code that looks these names up gets the blanks too.
    EXPECT_EQ(str(n->name), u"x ");
    EXPECT_EQ(str(n->className), u" Foo");
    EXPECT_EQ(n->argumentCount, 0);
    EXPECT_EQ(n->arguments, nullptr);

    // Both signs are required: the first text has no parenthesis and the second no equals sign.
    EXPECT_EQ(parse(StmtNew, u"x=Foo"), SCRIPT_PARSE_BADTAG);
    EXPECT_EQ(parse(StmtNew, u"x(Foo)"), SCRIPT_PARSE_BADTAG);
}

/* ------------------------------------------------------ operands and calls */

TEST_F(ReaderParseTest, OperandsOfOutputStatements)
{
    ASSERT_EQ(parse(StmtOutput, u"\"Hello\\n\""), kOk);
    EXPECT_EQ(str(stmt->payload.operand.operand), u"\"Hello\n\"");
    EXPECT_FALSE(stmt->payload.operand.hasDot);

    /* A backslash before the closing quote stays in an output. */
    ASSERT_EQ(parse(StmtOutput, u"\"a\\tb\\\""), kOk);
    EXPECT_EQ(str(stmt->payload.operand.operand), u"\"a\tb\\\"");

    ASSERT_EQ(parse(StmtOutput, u"x.y"), kOk);
    EXPECT_TRUE(stmt->payload.operand.hasDot);
    EXPECT_EQ(stmt->payload.operand.argumentCount, -1);

    ASSERT_EQ(parse(StmtAbort, u"obj.m(1)"), kOk);
    EXPECT_EQ(str(stmt->payload.operand.operand), u"obj.m");
    // The dot in "obj.m" is not flagged once an argument list follows it; the flag is set above
    // for "x.y", which has none.
    EXPECT_FALSE(stmt->payload.operand.hasDot);
    EXPECT_EQ(arguments(stmt->payload.operand.arguments, stmt->payload.operand.argumentCount),
              u"1:1");

    ASSERT_EQ(parse(StmtOutput, u""), kOk);
    EXPECT_EQ(str(stmt->payload.operand.operand), u"");

    // An empty operand is accepted, but an argument list with no operand before it is not.
    EXPECT_EQ(parse(StmtOutput, u"(x)"), SCRIPT_PARSE_BADTAG);
}

TEST_F(ReaderParseTest, CallsAndRepeats)
{
    ASSERT_EQ(parse(StmtCall, u" r = obj.m( 1 )"), kOk);
    const CallPayload *c = &stmt->payload.call;
    EXPECT_EQ(str(c->resultName), u"r");
    EXPECT_EQ(str(c->target), u"obj.m");
    EXPECT_EQ(arguments(c->arguments, c->argumentCount), u"1:1");

    // StmtNone is what the keyword table gives for text such as "obj.m()", and its record is
    // parsed as a call. Text that is neither a keyword nor a call is therefore rejected only at
    // this point, as "intx = 5" is below for want of parentheses.
    ASSERT_EQ(parse(StmtNone, u"f()"), kOk);
    c = &stmt->payload.call;
    EXPECT_EQ(str(c->resultName), u"");
    EXPECT_EQ(str(c->target), u"f");
    EXPECT_EQ(c->argumentCount, 0);

    EXPECT_EQ(parse(StmtNone, u"intx = 5"), SCRIPT_PARSE_BADTAG);

    ASSERT_EQ(parse(StmtWhile, u"list.next (2)"), kOk);
    // The blank before the parenthesis stays in the target, whereas a call's result name and
    // target are trimmed.
    EXPECT_EQ(str(stmt->payload.repeat.target), u"list.next ");
    EXPECT_EQ(stmt->payload.repeat.argumentCount, 1);
    EXPECT_EQ(parse(StmtWhile, u"list"), SCRIPT_PARSE_BADTAG);
}

/* -------------------------------------------------------------------- set */

TEST_F(ReaderParseTest, SetExpressionsBecomeAlternatingTerms)
{
    // Operands and operators take turns, which decides what a minus means. In "a - -b" the first
    // one stands where an operator is due and the second where an operand is due, so the second
    // becomes the sign of "-b". A trailing operator is accepted, so the term count can be even and
    // code that walks the terms must not assume a right operand.
    struct Case {
        const char16_t *text;
        XUStatus status;
        const char16_t *terms;
    };
    const Case cases[] = {
        {u"x = a-b", kOk, u"a|-|b"},
        {u"x = a - -b", kOk, u"a|-|-b"},
        {u"x = -5", kOk, u"-5"},
        {u"x = \"a b\" + c", kOk, u"\"a b\"|+|c"},
        {u"x = \"a\\nb\"+1", kOk, u"\"a\nb\"|+|1"},
        {u"x = 2^3%4*5/6", kOk, u"2|^|3|%|4|*|5|/|6"},
        {u"x = a +", kOk, u"a|+"},
        {u"x = \"open", kOk, u"\"open"},
        {u"x = a b", SCRIPT_UNKNOWN_OPERATOR, nullptr},
        {u"x = a < b", SCRIPT_UNKNOWN_OPERATOR, nullptr},
        {u"x = \"ab\\\"", SCRIPT_BADSTRING, nullptr},
        {u"x", SCRIPT_PARSE_BADTAG, nullptr},
    };
    for (const Case &c : cases) {
        XUStatus status = parse(StmtSet, c.text);
        EXPECT_EQ(status, c.status) << show(c.text);
        if (c.terms == nullptr || status != kOk)
            continue;
        const SetPayload *s = &stmt->payload.set;
        EXPECT_EQ(str(s->target), u"x");
        std::u16string joined;
        for (int32_t i = 0; i < s->termCount; ++i)
            joined += (i > 0 ? u"|" : u"") + str(&s->terms[i]);
        EXPECT_EQ(joined, c.terms) << show(c.text);
    }

    /* The term array grows by ten places when a term would fill it; the
     * expression text stays as written. */
    ASSERT_EQ(parse(StmtSet, u"total  = 1+2+3+4+5+\"six\\n\"+7"), kOk);
    const SetPayload *s = &stmt->payload.set;
    EXPECT_EQ(str(s->target), u"total");
    // Seven operands and six operators make 13 terms, with operands at the even indices. That is
    // past the first ten places, so one growth step brings the capacity to 20. Index 10 is the
    // sixth operand, the quoted one, which is unescaped as a term.
    EXPECT_EQ(s->termCount, 13);
    EXPECT_EQ(s->termCapacity, 20);
    EXPECT_EQ(str(&s->terms[10]), u"\"six\n\"");
    EXPECT_EQ(str(&s->terms[12]), u"7");
    EXPECT_EQ(str(s->expression), u"1+2+3+4+5+\"six\\n\"+7");
}

/* ------------------------------------------------------------- conditions */

TEST_F(ReaderParseTest, ConditionsOfOneToFourTokens)
{
    // Tokens are split at blanks outside quotes and parentheses, so "x==1" is a single token with
    // no operator. The codes run 0 for <, 1 for <=, 2 for ==, 3 for >, 4 for >= and 5 for !=; a
    // lone operand also gets 2. With four tokens one of them has to be a cast, on either side, and
    // five are too many.
    struct Case {
        const char16_t *text;
        XUStatus status;
        /* left|operator|right|leftCast|rightCast|code|arguments */
        const char16_t *fields;
    };
    const Case cases[] = {
        {u"x", kOk, u"x|||||2|-1:"},
        {u"x==1", kOk, u"x==1|||||2|-1:"},
        {u"x == 1", kOk, u"x|==|1|||2|-1:"},
        {u"x != 1", kOk, u"x|!=|1|||5|-1:"},
        {u"a <= b", kOk, u"a|<=|b|||1|-1:"},
        {u"(int) x", kOk, u"x|||int||2|-1:"},
        {u"( int ) x", kOk, u"x|||int||2|-1:"},
        {u"(int) x < 5", kOk, u"x|<|5|int||0|-1:"},
        {u"x >= (double) y", kOk, u"x|>=|y||double|4|-1:"},
        {u"\"a b\" == \"c\\nd\"", kOk, u"\"a b\"|==|\"c\nd\"|||2|-1:"},
        {u"'a b' > x", kOk, u"'a b'|>|x|||3|-1:"},
        {u"s.equals(\"x y\", 2) != true", kOk, u"s.equals|!=|true|||5|2:\"x y\"|2"},
        {u"x (int)", SCRIPT_PARSE_BADCAST, nullptr},
        {u"x ~ y", SCRIPT_UNKNOWN_COMPARISON, nullptr},
        {u"a b c d", SCRIPT_UNKNOWN_COMPARISON, nullptr},
        {u"int) x < y", SCRIPT_PARSE_BADCAST, nullptr},
        {u"a b c d e", SCRIPT_PARSE_BADTAG, nullptr},
        {u"x < int) y", SCRIPT_PARSE_BADCAST, nullptr},
        {u"\"abc", SCRIPT_QUOTE_MISSING, nullptr},
        {u"'abc", SCRIPT_SINGLE_QUOTE_MISSING, nullptr},
        {u"\"ab\\", SCRIPT_QUOTE_MISSING, nullptr},
        {u"f(a", SCRIPT_CLOSE_PAREN_MISSING, nullptr},
        {u"a\\b", SCRIPT_PARSE_BADTAG, nullptr},
        {u"", SCRIPT_PARSE_BADTAG, nullptr},
    };
    for (const Case &c : cases) {
        XUStatus status = parse(StmtIf, c.text);
        EXPECT_EQ(status, c.status) << show(c.text);
        if (c.fields == nullptr || status != kOk)
            continue;
        const ConditionPayload *p = &stmt->payload.condition;
        // Fields that are absent must be empty strings, not null handles: a null would show up as
        // "<null>" and break the comparison.
        std::u16string fields = str(p->left) + u"|" + str(p->operatorText) + u"|" +
                                str(p->right) + u"|" + str(p->leftCast) + u"|" +
                                str(p->rightCast) + u"|" +
                                std::u16string(1, static_cast<char16_t>(u'0' + p->compareCode)) +
                                u"|" + arguments(p->arguments, p->argumentCount);
        EXPECT_EQ(fields, c.fields) << show(c.text);
    }
}

/* --------------------------------------------------- one-string statements */

TEST_F(ReaderParseTest, KeywordOnlyAndOneStringStatements)
{
    // Keyword-only statements accept no text after the keyword. Of the one-string kinds, package
    // and catch insist on a text, while return may go without one and also unescapes a quoted
    // value.
    EXPECT_EQ(parse(StmtElse, u""), kOk);
    EXPECT_EQ(parse(StmtEndtry, u"now"), SCRIPT_PARSE_BADTAG);

    EXPECT_EQ(parse(StmtPackage, u""), SCRIPT_PARSE_BADTAG);
    EXPECT_EQ(parse(StmtCatch, u""), SCRIPT_PARSE_BADTAG);
    ASSERT_EQ(parse(StmtCatch, u"err"), kOk);
    EXPECT_EQ(str(stmt->payload.text), u"err");

    ASSERT_EQ(parse(StmtReturn, u""), kOk);
    EXPECT_EQ(str(stmt->payload.text), u"");
    ASSERT_EQ(parse(StmtReturn, u"1"), kOk);
    EXPECT_EQ(str(stmt->payload.text), u"1");
    ASSERT_EQ(parse(StmtReturn, u"\"a\\nb\""), kOk);
    EXPECT_EQ(str(stmt->payload.text), u"\"a\nb\"");
    EXPECT_EQ(parse(StmtReturn, u"\"ab\\\""), SCRIPT_BADSTRING);
}

/* -------------------------------------------------------- function headers */

class FunctionHeaderTest : public ReaderParseTest {
protected:
    // The definition needs the context for its release, so it goes before the base teardown. Here
    // and in header() the pointer may be null, when nothing was parsed or the last header failed,
    // so engineReleaseFunction has to accept null.
    void TearDown() override
    {
        engineReleaseFunction(context, definition);
        definition = nullptr;
        ReaderParseTest::TearDown();
    }

    // Builds the same padded, inclusive range as parse(). The definition from the previous call is
    // released first, so pointers into it do not survive a second header().
    XUStatus header(const std::u16string &text, const EngineClassLookup *lookup = nullptr)
    {
        engineReleaseFunction(context, definition);
        definition = nullptr;
        source = u"#" + text;
        return engineParseFunctionDeclaration(context, lookup, &definition, source.data() + 1,
                                              source.data() + source.size() - 1);
    }

    FunctionDefinition *definition = nullptr;
};

TEST_F(FunctionHeaderTest, HeadersGiveNameParametersAndSignature)
{
    // A signature is the parameter codes in parentheses followed by the return code; a class is
    // written as l, its qualified name and a semicolon. "long" shares the code i with "int".
    // Blanks matter: "f( int a )" parses and "f(int a)" does not. A missing closing parenthesis
    // and one trailing comma are tolerated, but two commas in a row are not. Words after a ")"
    // that stands alone are ignored, while after "a)" they are an error.
    struct Case {
        const char16_t *text;
        XUStatus status;
        const char16_t *expected; /* name signature parameters */
    };
    const Case cases[] = {
        {u"void f()", kOk, u"f ()v "},
        {u"int f( )", kOk, u"f ()i "},
        {u"double f( int a, uint b )", kOk, u"f (iu)d a:0,b:1,"},
        {u"double f (int a, boolean b)", kOk, u"f (ib)d a:0,b:1,"},
        {u"double f ( int a )", kOk, u"f (i)d a:0,"},
        {u"int f( int a,int b )", kOk, u"f (ii)i a:0,b:1,"},
        {u"int f( int a, )", kOk, u"f (i)i a:0,"},
        {u"int f( int a,)", kOk, u"f (i)i a:0,"},
        {u"int f( int a ) ignored words", kOk, u"f (i)i a:0,"},
        {u"long f( unsigned a", kOk, u"f (u)i a:0,"},
        {u"String f( String s, char c )",
         kOk, u"f (lxuscript.lang.String;c)lxuscript.lang.String; s:0,c:1,"},
        {u"int f(int a, int b)", SCRIPT_FN_NOPAREN, nullptr},
        {u"int f int a", SCRIPT_FN_NOPAREN, nullptr},
        {u"int f(int a)", SCRIPT_PARSE_BADTAG, nullptr},
        {u"int f ()", SCRIPT_PARSE_BADTAG, nullptr},
        {u"int f", SCRIPT_PARSE_BADTAG, nullptr},
        {u"int", SCRIPT_PARSE_BADTAG, nullptr},
        {u"", SCRIPT_PARSE_BADTAG, nullptr},
        {u"int ( )", SCRIPT_PARSE_BADTAG, nullptr},
        {u"int f( int a int b )", SCRIPT_FN_BADPARMS, nullptr},
        {u"int f( int )", SCRIPT_FN_BADPARMS, nullptr},
        {u"int f( int a, , int b )", SCRIPT_FN_BADPARMS, nullptr},
        {u"int f( ( int a )", SCRIPT_FN_BADPARMS, nullptr},
        {u"int f( int a,b )", SCRIPT_FN_BADPARMS, nullptr},
        {u"int f( int a), int b", SCRIPT_FN_BADPARMS, nullptr},
        {u"int f( int a) extra", SCRIPT_FN_BADPARMS, nullptr},
        {u"int f( int a,) x", SCRIPT_FN_BADPARMS, nullptr},
        {u"int f( Nope x )", SCRIPT_UNKNOWNCLASS, nullptr},
        {u"Nope f( )", SCRIPT_UNKNOWNCLASS, nullptr},
    };
    for (const Case &c : cases) {
        XUStatus status = header(c.text);
        EXPECT_EQ(status, c.status) << show(c.text);
        if (status != kOk) {
            // A failed header must hand back no half-built definition, even when the error comes
            // late, as with an unknown parameter class.
            EXPECT_EQ(definition, nullptr);
            continue;
        }
        ASSERT_NE(definition, nullptr);
        std::u16string got = str(definition->name) + u" " + str(definition->signature) + u" ";
        for (int32_t i = 0; i < definition->parameterCount; ++i) {
            const FunctionParameter &p = definition->parameters[i];
            got += str(p.name) + u":" + std::u16string(1, static_cast<char16_t>(u'0' + p.index)) +
                   u",";
            EXPECT_TRUE(p.isParameter);
        }
        EXPECT_EQ(got, c.expected) << show(c.text);
        EXPECT_EQ(str(definition->nameCopy), str(definition->name));
    }
}

TEST_F(FunctionHeaderTest, ReturnTypesAndParameterClasses)
{
    ASSERT_EQ(header(u"String f( String s )"), kOk);
    // Type 0 marks a class, and the qualified name is then in returnClass or className. A void
    // return has its own code and a null returnClass, so the type has to be looked at before the
    // name is used.
    EXPECT_EQ(definition->returnType, 0);
    EXPECT_EQ(str(definition->returnClass), u"xuscript.lang.String");
    EXPECT_EQ(definition->parameters[0].type, 0);
    EXPECT_EQ(str(definition->parameters[0].className), u"xuscript.lang.String");

    ASSERT_EQ(header(u"void f()"), kOk);
    EXPECT_EQ(definition->returnType, C_VOID);
    EXPECT_EQ(definition->returnClass, nullptr);

    /* The code generator's lookup is asked before the declared packages. */
    struct Lookup {
        // The state pointer carries the one string to return, so no global is needed. Any name
        // other than "Thing" gives null, meaning not found here.
        static XUString *find(void *state, XUString *name)
        {
            auto *known = static_cast<XUString *>(state);
            return std::u16string(name->stg, static_cast<size_t>(name->len)) == u"Thing" ? known
                                                                                          : nullptr;
        }
    };
    XUString qualified;
    context->xustring->stringInitStatic(context->xustring, &qualified, context->pool,
                                        u"my.pkg.Thing", -1);
    EngineClassLookup lookup{&qualified, Lookup::find};
    ASSERT_EQ(header(u"Thing f( Thing t, int n )", &lookup), kOk);
    // The return type and the parameter both go through the lookup, so the short "Thing" appears
    // in the signature twice under its qualified name; the int needs no class.
    EXPECT_EQ(str(definition->signature), u"(lmy.pkg.Thing;i)lmy.pkg.Thing;");
    // Without the lookup the same name is unknown, which shows that the first result left nothing
    // registered. This call also releases the first definition while the local string qualified
    // still exists.
    EXPECT_EQ(header(u"Thing f( )"), SCRIPT_UNKNOWNCLASS);
}

} // namespace
