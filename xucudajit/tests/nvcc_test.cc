/*
 * Builds with the real nvcc of the installation (a few seconds each, so
 * only two): a generated kernel and host function are built with the
 * default options, loaded and called.
 */
#include <unistd.h>

#include <string>

#include "cudajit_fixture.h"
#include "xupeers.h"

namespace {

using cudajit_test::CudajitTest;
using cudajit_test::exists;
using cudajit_test::narrowPath;

class CudajitNvcc : public CudajitTest {
protected:
    void SetUp() override
    {
        CudajitTest::SetUp();
        std::string nvcc = XU_REAL_NVCC;
        XU_REQUIRE_PEER(!nvcc.empty() && ::access(nvcc.c_str(), X_OK) == 0,
                        "nvcc of the CUDA installation");
        useNvcc(nvcc);
        ASSERT_NE(create(), nullptr);
        /* The prelude, a define, a structure and both kinds of function:
         * all of it must compile under nvcc. */
        comp->xuimcAddDefine(comp, "ANSWER=42");
        static const xuimcMemberDesc members[] = {
            {"a", 4, 0, "int %s"}, {"b", 8, 8, "double %s"}, {nullptr, 0, 0, nullptr}};
        static const xuimcStructDesc structs[] = {{"P", 16, members}};
        ASSERT_EQ(comp->xuimcEmitStructs(comp, structs, 1), XU_OK);
        comp->xuimcAppendCode(comp, TRUE,
                              "static_assert(sizeof(struct P) == 16, \"P\");\n"
                              "static const char16_t *greeting = XUTEXT(\"hi\");\n"
                              "__global__ void fill(struct P *p) { p[threadIdx.x].a = ANSWER; }\n"
                              "extern \"C\" int answer(void) { return greeting[1] == u'i' ? ANSWER : 0; }",
                              -1);
    }
};

TEST_F(CudajitNvcc, BuildsLoadsAndCallsTheGeneratedFunction)
{
    xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, "kern");
    for (const auto &m : messages())
        if (m.severity >= XU_SEV_WARNING)
            ADD_FAILURE() << m.text;
    ASSERT_NE(s, nullptr);
    auto answer = reinterpret_cast<int (*)()>(s->xuimcLookup(s, "answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(s->xuimcLookup(s, "not_exported"), nullptr);
    EXPECT_TRUE(reported(XUIMC_SYMBOL_NOT_FOUND));
    std::string dir = narrowPath(s->tempDir);
    EXPECT_TRUE(exists(dir));
    EXPECT_EQ(s->xuimcCodeStreamDestroy(s), XU_OK);
    EXPECT_FALSE(exists(dir));
}

TEST_F(CudajitNvcc, SavetempsKeepsSourceAndLibrary)
{
    comp->xuimcParseOptions(comp, "SAVETEMPS");
    xuimcCodeStream *s = comp->xuimcCompile(comp, &sink, "kept");
    ASSERT_NE(s, nullptr);
    cudajit_test::destroyKeepingFiles(s);
}

} // namespace
