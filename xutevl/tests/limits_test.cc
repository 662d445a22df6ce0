/*
 * Programs at the edges: long programs, deep nesting, the server run mode,
 * the host function table when it is full, and values handed between host
 * and program.
 */
#include <string>

#include "tevl_fixture.h"

namespace tevltest {
namespace {

using LimitsTest = TevlTest;

// Zero or a negative n gives an empty string.
std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Uses EXPECT, not ASSERT, because a gtest ASSERT returns without a value and so cannot stand in a
// function that returns one. A null value is compared as type 0 and yields -1; a value of another
// type fails the test, but its payload is still read as an integer.
int64_t intOf(TevlContext *ctx, XUPoolh pool, const char *name)
{
    TevlValue *v = nullptr;
    EXPECT_EQ(ctx->tevl_get_variable(ctx, name, &v, pool), XU_OK) << name;
    EXPECT_EQ(v != nullptr ? v->type : 0u, static_cast<uint32_t>(TEVL_INT64)) << name;
    return v != nullptr ? v->payload.i64 : -1;
}

// Each statement adds one, so a statement lost or run twice where segments meet would show in the
// total.
TEST_F(LimitsTest, ProgramsLongerThanOneSegmentRun)
{
    ASSERT_EQ(run("x = 0;\n" + repeat("x = x + 1;\n", 20000)), XU_OK) << journalText();
    EXPECT_EQ(intOf(ctx, pool, "x"), 20000);
}

TEST_F(LimitsTest, NamesOfEveryLengthKeepTheirTextsAcrossManyStatements)
{
    /* Short names share their blocks, long ones get their own; every one
     * must still be found when the program runs. */
    std::string source = "s = 0;\n";
    int64_t sum = 0;
    // n runs 1, 14, 27 up to 1496, which makes 116 names of 2 to 1497 characters. They differ in
    // length alone, so a name cut short could be taken for another and upset the sum.
    for (int n = 1; n <= 1500; n += 13) {
        const std::string name = "v" + repeat("x", n);
        source += name + " = " + std::to_string(n) + ";\ns = s + " + name + ";\n";
        sum += n;
    }
    ASSERT_EQ(run(source), XU_OK) << journalText();
    EXPECT_EQ(intOf(ctx, pool, "s"), sum);
    /* A statement after them all still shows its own text and caret. */
    EXPECT_EQ(run(source + "x = 1 + * 2;"), static_cast<XUStatus>(0x8afff009));
    // The statement is matched with its tokens spaced apart, a blank before the semicolon too, and
    // the caret line must follow it directly.
    EXPECT_NE(journalText().find("x = 1 + * 2 ;\n       ^\n"), std::string::npos) << journalText();
}

TEST_F(LimitsTest, DeepNestingIsRefusedNotOverflowed)
{
    ASSERT_EQ(run("x = " + repeat("(", 150) + "1" + repeat(")", 150) + ";"), XU_OK)
        << journalText();
    EXPECT_EQ(intOf(ctx, pool, "x"), 1);
    /* Brackets and pending operators past the stacks' room fail cleanly. */
    EXPECT_NE(run("y = " + repeat("(", 5000) + "1" + repeat(")", 5000) + ";"), XU_OK);
    EXPECT_NE(run("z = " + repeat("{", 5000) + "1" + repeat("}", 5000) + ";"), XU_OK);
    EXPECT_EQ(run("w = " + repeat("- ", 3000) + "1;"), static_cast<XUStatus>(0x8afff00c));
    EXPECT_EQ(printed(), "");
}

TEST_F(LimitsTest, ServerModeRefusesImportsAndFiles)
{
    // Or-ing the flag in keeps the other run mode bits as they were.
    ctx->runMode |= TEVL_RUN_SERVER;
    for (const char *source : {"import xustring;", "file f 'out.txt';", "fileloc f '/tmp';",
                               "dirloc d '/tmp';"}) {
        EXPECT_NE(run(source), XU_OK) << source;
    }
    int refused = 0;
    for (XUStatus id : messageIds())
        refused += id == static_cast<XUStatus>(0x8afff1ea);
    // One posting for each of the four sources. The count is taken before tevl_run_file below,
    // whose refusal is checked by its return value instead.
    EXPECT_EQ(refused, 4) << journalText();
    EXPECT_EQ(ctx->tevl_run_file(ctx, "/dev/null"), static_cast<XUStatus>(0x8afff1ea));
}

XUStatus twice(TevlContext *, TevlBuiltinArgs *args)
{
    // The count is tested first, so args[0] is not read from an empty argument list.
    if (args->count != 1 || args->args[0]->type != TEVL_INT64)
        return TEVL_UNKNOWN_NAME;
    args->result->type = TEVL_INT64;
    args->result->payload.i64 = 2 * args->args[0]->payload.i64;
    return XU_OK;
}

TEST_F(LimitsTest, HostFunctionsAreCalledAndAFullTableSaysSo)
{
    // The table is passed without a count; the empty row marks its end.
    const TevlHostFunction one[] = {{"twice", 5, twice, 0, 0, "doubles", 0}, {}};
    ASSERT_EQ(ctx->tevl_register_functions(ctx, one), XU_OK);
    ASSERT_EQ(run("print twice(21);"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "42\n");

    std::vector<TevlHostFunction> many(TEVL_HOST_FUNCTION_ROWS + 1);
    for (auto &row : many)
        row = one[0];
    // The last row becomes the end mark, leaving TEVL_HOST_FUNCTION_ROWS copies to register on top
    // of the one already there.
    many.back() = TevlHostFunction{};
    EXPECT_EQ(ctx->tevl_register_functions(ctx, many.data()), XU_OUTFULL);
}

TEST_F(LimitsTest, HostValuesRoundTrip)
{
    TevlValue text{}, items{}, a{}, b{};
    text.type = TEVL_STRING;
    text.payload.text = const_cast<char *>("hi");
    text.length = 2;
    a.type = TEVL_INT64;
    a.payload.i64 = 7;
    b.type = TEVL_DOUBLE;
    b.payload.d = 0.5;
    // The null slot is a missing element: it prints as nothing between two commas and must come
    // back as null, still counted in the length of 3.
    TevlValue *slots[] = {&a, nullptr, &b};
    items.type = TEVL_LIST;
    items.payload.slots = slots;
    items.length = 3;
    ASSERT_EQ(ctx->tevl_set_variable(ctx, "t", &text), XU_OK);
    ASSERT_EQ(ctx->tevl_set_variable(ctx, "l", &items), XU_OK);
    ASSERT_EQ(run("put t '|' l;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "hi|{7,,0.5}\n");

    TevlValue *back = nullptr;
    ASSERT_EQ(ctx->tevl_get_variable(ctx, "l", &back, pool), XU_OK);
    ASSERT_EQ(back->type, static_cast<uint32_t>(TEVL_LIST));
    // Type and length are asserted, not just expected, since the lines below index the slots and
    // follow their pointers.
    ASSERT_EQ(back->length, 3);
    EXPECT_EQ(back->payload.slots[0]->payload.i64, 7);
    EXPECT_EQ(back->payload.slots[1], nullptr);
    EXPECT_EQ(back->payload.slots[2]->payload.d, 0.5);
}

} // namespace
} // namespace tevltest
