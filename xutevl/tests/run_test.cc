/*
 * Programs run end to end through the context's entries: what they print,
 * the values they leave and the messages they post.
 */
#include "tevl_fixture.h"

namespace tevltest {
namespace {

using RunTest = TevlTest;

TEST_F(RunTest, AssignsAndPrints)
{
    ASSERT_EQ(run("x = 1 + 2; print x;"), XU_OK) << journalText();
    EXPECT_EQ(printed(), "3\n");

    TevlValue *x = nullptr;
    ASSERT_EQ(ctx->tevl_get_variable(ctx, "x", &x, pool), XU_OK);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->type, static_cast<uint32_t>(TEVL_INT64));
    EXPECT_EQ(x->payload.i64, 3);
    EXPECT_EQ(ctx->tevl_get_variable(ctx, "nosuch", &x, pool), XU_FAILED);
}

} // namespace
} // namespace tevltest
