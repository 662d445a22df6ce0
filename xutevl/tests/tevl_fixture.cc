/*
 * Gives a test an interpreter context and gathers what it prints, reports and posts to the
 * journal. SetUp starts the capture journal, and recreate builds the context on it and routes its
 * handlers through the file-level pointer to the running test. Sources run on the context then
 * fill the records that the query methods read.
 */
#include "tevl_fixture.h"

namespace tevltest {

namespace {
/* The context's handlers have no user word: tests run one at a time. */
TevlTest *current = nullptr;
} // namespace

void TevlTest::SetUp()
{
    ExtensionTest::SetUp();
    capture = xuKernelCaptureJournal(h);
    ASSERT_NE(capture, nullptr);
    recreate();
}

void TevlTest::recreate()
{
    // Null on the first call, from SetUp. Only the context is replaced: lines, messages and the
    // journal keep what earlier contexts left.
    if (ctx != nullptr)
        ctx->tevl_context_destroy(ctx);
    auto *inst = reinterpret_cast<TevlInstance *>(ext);
    ctx = inst->contextFactory(inst, "test", nullptr, capture);
    ASSERT_NE(ctx, nullptr);
    current = this;
    ctx->tevl_set_print_handler(ctx, onPrint);
    ctx->tevl_set_message_handler(ctx, onMessage);
}

void TevlTest::TearDown()
{
    // A fatal failure in SetUp still leads here, so either pointer may be null. The context goes
    // before the journal it was given.
    if (ctx != nullptr) {
        EXPECT_EQ(ctx->tevl_context_destroy(ctx), XU_OK);
    }
    ctx = nullptr;
    current = nullptr;
    if (capture != nullptr)
        xuObjectDestroy(capture);
    capture = nullptr;
    ExtensionTest::TearDown();
}

int TevlTest::onPrint(TevlContext *, const char *line, uint32_t)
{
    current->lines.emplace_back(line);
    return 0;
}

int TevlTest::onMessage(TevlContext *, const char *text, uint64_t)
{
    current->messages.emplace_back(text);
    return 0;
}

XUStatus TevlTest::run(const std::string &source)
{
    return ctx->tevl_run_source(ctx, source.c_str());
}

TevlTest::TwoRuns TevlTest::runTwo(const std::string &first, const std::string &second)
{
    TwoRuns r;
    r.first = run(first);
    // Runs even when the first source failed.
    r.second = run(second);
    return r;
}

std::string TevlTest::printed() const
{
    std::string out;
    // Lines "a" and "b" give "a\nb\n"; no lines give an empty string.
    for (const auto &l : lines)
        out += l + "\n";
    return out;
}

std::vector<XUStatus> TevlTest::messageIds() const
{
    std::vector<XUStatus> ids;
    for (size_t i = 0, n = xuKernelCapturedCount(capture); i < n; ++i)
        ids.push_back(xuKernelCaptured(capture, i)->id);
    return ids;
}

std::string TevlTest::journalText() const
{
    std::string out;
    for (size_t i = 0, n = xuKernelCapturedCount(capture); i < n; ++i) {
        const XUCapturedMessage *m = xuKernelCaptured(capture, i);
        out += xutest::narrow(m->text, m->units) + "\n";
    }
    return out;
}

bool TevlTest::posted(XUStatus id) const
{
    // Matches the whole status word, among messages of every context since SetUp.
    for (XUStatus i : messageIds())
        if (i == id)
            return true;
    return false;
}

} // namespace tevltest
