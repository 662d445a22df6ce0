/*
 * output_texts_test.cc - the texts a run hands back, as the host reads
 * them: integers written with their digits across the range (digits go
 * straight into the text's block), every text ending with a zero unit
 * however long the text before it in the same block was, and every text
 * a fresh kernel string whatever the host did with the one before it.
 */
#include "interp_fixture.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using xusctest::InterpDirectTest;
using xusctest::narrow;
using xusctest::RunResult;

std::u16string wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }

/* Integers on a stride that meets every length up to nine digits, both
 * signs, written as std::to_string writes them. */
TEST_F(InterpDirectTest, IntegersAcrossTheirRangeWriteTheirDigits)
{
    constexpr long kStep = 7919;    /* a prime: the digits differ from line to line */
    constexpr long kEnd = 230000000; /* past 10^8, where the digits are made another way */
    /* Each written as a text of its own, and appended to a String. */
    RunResult r = run(wide("<% int i = 0 %><% int j = 0 %><% uint u = 4294967295U %>"
                           "<% string s = \"\" %><% do while i < " + std::to_string(kEnd) +
                           " %><% = i %>,<% = j %>;<% s.append(i) %><% s.append(\",\") %>"
                           "<% s.append(j) %><% s.append(\";\") %><% set i = i + " +
                           std::to_string(kStep) + " %><% set j = j - " + std::to_string(kStep) +
                           " %><% done %><% = u %><% = s %>"),
                      1000000);
    ASSERT_EQ(r.status, XU_OK) << narrow(r.errorTag);
    std::string lines;
    for (long i = 0; i < kEnd; i += kStep)
        lines += std::to_string(i) + "," + std::to_string(-i) + ";";
    const std::string expected = lines + "4294967295" + lines;
    EXPECT_EQ(narrow(r.output), expected);
}

/* Texts of falling and rising lengths through the same block, each
 * destroyed before the next: each holds its own units and a zero after
 * them, never the rest of a longer text before it. */
TEST_F(InterpDirectTest, EachTextEndsWithAZeroUnit)
{
    std::u16string source;
    std::vector<std::string> pieces;
    int n = 0;
    for (int length : {130, 121, 120, 119, 17, 16, 15, 9, 8, 7, 5, 4, 3, 2, 1, 2, 1, 8}) {
        std::string literal;
        for (int k = 0; k < length; ++k)
            literal += static_cast<char>('a' + (k + n) % 26);
        ++n;
        source += wide(literal) + u"<% = \"\" %>";
        pieces.push_back(literal);
    }
    for (const char *number : {"123456789", "12345678", "-1234567", "5", "-7", "0"}) {
        const std::string name = "v" + std::to_string(n++);
        source += wide("<% int " + name + " = " + number + " %><% = " + name + " %>|");
        pieces.push_back(number);
        pieces.push_back("|");
    }

    XUString text = view(source.c_str());
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &text, &list), XU_OK);
    ASSERT_EQ(context->beginRun(context, list), XU_OK);
    std::string written;
    XUString *out = nullptr;
    XUStatus status = XU_OK;
    while ((status = context->runStatements(context, &out)) == XU_OK && out != nullptr) {
        ASSERT_GE(out->len, 0);
        EXPECT_EQ(out->stg[out->len], 0) << "after \"" << narrow(this->text(out)) << "\"";
        written += narrow(this->text(out));
        EXPECT_EQ(out->extHandle->stringDestroy(out), XU_OK);
    }
    EXPECT_EQ(status, XU_OK) << narrow(this->text(context->errorTag));
    context->endRun(context);
    context->freeStatements(context, list);
    std::string expected;
    for (const std::string &piece : pieces)
        expected += piece;
    EXPECT_EQ(written, expected);
}

/* What a host may do with a text before it destroys it; the next text
 * (from the same block) is a kernel string as stringInitStatic makes one,
 * with one reference, whatever it did. */
TEST_F(InterpDirectTest, TheNextTextIsFreshWhateverTheHostDidWithTheLast)
{
    XUPoolCreateParms parms{};
    XUPoolh hostPool = xuPoolCreate(h, &parms, nullptr, "host pool");
    ASSERT_NE(hostPool, nullptr);
    struct Case {
        const char *what;
        std::function<void(XUString *)> act;
        int destroys;
    };
    const std::vector<Case> cases = {
        {"nothing", [](XUString *) {}, 1},
        {"changed", [](XUString *t) { t->extHandle->stringConcatText(t, u"+more", -1, NLScei_XUChar); }, 1},
        {"emptied", [](XUString *t) { t->extHandle->stringConcatText(t, u"", 0, NLScei_XUChar); }, 1},
        {"given its own pool and changed",
         [hostPool](XUString *t) {
             t->pool = hostPool;
             t->extHandle->stringConcatText(t, u"+more", -1, NLScei_XUChar);
         },
         1},
        {"given its own pool", [hostPool](XUString *t) { t->pool = hostPool; }, 1},
        {"its fields written and the text left",
         [](XUString *t) {
             t->encoding = NLSCEI_UTF8;
             t->allocSize = 7;
             t->reserved3 = 5;
             t->reserved1[2] = 1;
         },
         1},
        {"retained and changed",
         [](XUString *t) {
             __atomic_add_fetch(&t->hdr.refCount, 1, __ATOMIC_ACQ_REL);
             t->extHandle->stringConcatText(t, u"+more", -1, NLScei_XUChar);
         },
         2},
    };
    std::u16string source = u"<% int i = 0 %><% do while i < " +
                            wide(std::to_string(cases.size() + 1)) +
                            u" %><% = i %><% set i = i + 1 %><% done %>";
    XUString text = view(source.c_str());
    ScriptStatement *list = nullptr;
    ASSERT_EQ(context->parseTemplate(context, &text, &list), XU_OK);
    ASSERT_EQ(context->beginRun(context, list), XU_OK);
    const uint8_t zeros[8] = {};
    XUString *out = nullptr;
    for (size_t k = 0; k <= cases.size(); ++k) {
        ASSERT_EQ(context->runStatements(context, &out), XU_OK);
        ASSERT_NE(out, nullptr);
        const char *after = k == 0 ? "the first text" : cases[k - 1].what;
        EXPECT_EQ(narrow(this->text(out)), std::to_string(k)) << after;
        EXPECT_EQ(out->hdr.refCount, 1) << after;
        EXPECT_EQ(out->extHandle, context->xustring) << after;
        EXPECT_EQ(out->isStatic, TRUE) << after;
        EXPECT_EQ(out->pool, context->pool) << after;
        EXPECT_EQ(out->needsFree, FALSE) << after;
        EXPECT_EQ(out->allocSize, 0) << after;
        EXPECT_EQ(out->encoding, NLSCEI_UTF16) << after;
        EXPECT_EQ(out->reserved3, 0) << after;
        EXPECT_EQ(std::memcmp(out->reserved1, zeros, sizeof out->reserved1), 0) << after;
        EXPECT_EQ(std::memcmp(out->reserved2, zeros, sizeof out->reserved2), 0) << after;
        if (k == cases.size())
            break;
        cases[k].act(out);
        for (int d = 0; d < cases[k].destroys; ++d)
            EXPECT_EQ(out->extHandle->stringDestroy(out), XU_OK) << cases[k].what;
    }
    out->extHandle->stringDestroy(out);
    context->endRun(context);
    context->freeStatements(context, list);
    xumPoolDestroy(hostPool);
}

} // namespace
