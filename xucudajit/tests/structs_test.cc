/*
 * Structure declarations: members placed at their offsets with explicit
 * padding where natural alignment would not put them, and refused when
 * they overlap or pass the declared size.
 */
#include <string>
#include <vector>

#include "cudajit_fixture.h"

namespace {

using cudajit_test::CudajitTest;

class CudajitStructs : public CudajitTest {
protected:
    void SetUp() override
    {
        CudajitTest::SetUp();
        // These tests only generate text and never compile, so any existing program can stand as
        // the compiler.
        useNvcc("/bin/true");
        ASSERT_NE(create(), nullptr);
    }
    std::string emit(const char *name, uintptr_t size, const std::vector<xuimcMemberDesc> &m,
                     XUStatus want = XU_OK)
    {
        // Works on a copy so the terminating null entry can be added here; cases list only real
        // members. The copy must live until the emit call returns, since d points into it.
        std::vector<xuimcMemberDesc> list = m;
        list.push_back({nullptr, 0, 0, nullptr});
        xuimcStructDesc d = {name, size, list.data()};
        // Without the reset, the returned text would also hold the structures of earlier calls.
        comp->xuimcResetCode(comp);
        EXPECT_EQ(comp->xuimcEmitStructs(comp, &d, 1), want) << name;
        return comp->xuimcGetCode(comp);
    }
};

TEST_F(CudajitStructs, MembersAtTheirOffsetsWithPaddingWhereNeeded)
{
    // A padding member is named after the offset where it starts. In Q, c ends at 1 and d is given
    // offset 2, so XUGpad1[1] fills the gap; d ends at 6 of 8, so XUGpad6[2] closes the structure.
    // P has a gap from 4 to 8 too, but the double's own alignment covers it and no padding is
    // written.
    struct Case {
        const char *name;
        uintptr_t size;
        // The order given does not matter: R lists the member at offset 8 first and it comes out
        // last. A "%d" in the declaration receives the size, so early becomes early[8].
        std::vector<xuimcMemberDesc> members;
        // T spells out the gap before its nested structure as XUGpad4[4], where U leaves one
        // before a pointer to alignment. Q's declaration already ends in a semicolon and gets no
        // second one.
        const char *text;
    } cases[] = {
        {"P", 16, {{"a", 4, 0, "int %s"}, {"b", 8, 8, "double %s"}},
         "\nstruct P\n{\n   int a;\n   double b;\n};\n"},
        {"Q", 8, {{"c", 1, 0, "char %s"}, {"d", 4, 2, "int32_t %s;"}},
         "\nstruct Q\n{\n   char c;\n   char XUGpad1[1];\n   int32_t d;\n   char XUGpad6[2];\n};\n"},
        {"R", 16, {{"late", 8, 8, "uint64_t %s"}, {"early", 8, 0, "char %s[%d]"}},
         "\nstruct R\n{\n   char early[8];\n   uint64_t late;\n};\n"},
        {"S", 28, {{"i", 4, 0, "int %s"}, {"s", 24, 4, "struct inner %s"}},
         "\nstruct S\n{\n   int i;\n   struct inner s;\n};\n"},
        {"T", 32, {{"i", 4, 0, "int %s"}, {"s", 24, 8, "struct inner %s"}},
         "\nstruct T\n{\n   int i;\n   char XUGpad4[4];\n   struct inner s;\n};\n"},
        {"U", 16, {{"c", 1, 0, "char %s"}, {"p", 8, 8, "XUChar *%s"}},
         "\nstruct U\n{\n   char c;\n   XUChar *p;\n};\n"},
        {"V", 8, {{"c", 1, 0, "char %s"}, {"n", 4, 4, "unsigned int %s"}},
         "\nstruct V\n{\n   char c;\n   unsigned int n;\n};\n"},
        {"W", 16, {{"c", 1, 0, "char %s"}, {"n", 8, 4, "long long %s"}, {"z", 4, 12, "float %s"}},
         "\nstruct W\n{\n   char c;\n   char XUGpad1[3];\n   long long n;\n   float z;\n};\n"},
        {"E", 12, {}, "\nstruct E\n{\n   char XUGpad0[12];\n};\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(emit(c.name, c.size, c.members), c.text) << c.name;
}

/* Overlapping members, and members that pass the declared size, leave no
 * text of their structure behind. */
TEST_F(CudajitStructs, OverlapOrTooSmallASizeRemovesTheStructure)
{
    comp->xuimcAppendCode(comp, TRUE, "int kept;", -1);
    // a covers bytes 0 to 8 and b starts at 4. The size of 12 has room for both, so the overlap
    // alone causes the refusal.
    std::vector<xuimcMemberDesc> overlap = {{"a", 8, 0, "double %s"}, {"b", 4, 4, "int %s"},
                                            {nullptr, 0, 0, nullptr}};
    std::vector<xuimcMemberDesc> fits = {{"a", 4, 0, "int %s"}, {nullptr, 0, 0, nullptr}};
    std::vector<xuimcMemberDesc> tooBig = {{"a", 8, 0, "double %s"}, {nullptr, 0, 0, nullptr}};
    // Emission stops at the first failure: First stays, Bad is taken out whole and Never is not
    // reached.
    xuimcStructDesc three[] = {{"First", 4, fits.data()},
                               {"Bad", 12, overlap.data()},
                               {"Never", 4, fits.data()}};
    EXPECT_EQ(comp->xuimcEmitStructs(comp, three, 3), XUIMC_MEMBER_OVERLAP);
    EXPECT_STREQ(comp->xuimcGetCode(comp), "int kept;\n\nstruct First\n{\n   int a;\n};\n");

    comp->xuimcResetCode(comp);
    // A member of 8 bytes in a structure of 4 gives the same status as an overlap.
    xuimcStructDesc small = {"Small", 4, tooBig.data()};
    EXPECT_EQ(comp->xuimcEmitStructs(comp, &small, 1), XUIMC_MEMBER_OVERLAP);
    EXPECT_STREQ(comp->xuimcGetCode(comp), "");
}

TEST_F(CudajitStructs, CountMinusOneStopsAtANullNameAndLongListsAreSorted)
{
    std::vector<xuimcMemberDesc> fits = {{"a", 4, 0, "int %s"}, {nullptr, 0, 0, nullptr}};
    // With a count of -1, the entry with the null name is what ends the list.
    xuimcStructDesc list[] = {{"One", 4, fits.data()}, {nullptr, 0, nullptr}};
    EXPECT_EQ(comp->xuimcEmitStructs(comp, list, -1), XU_OK);
    EXPECT_STREQ(comp->xuimcGetCode(comp), "\nstruct One\n{\n   int a;\n};\n");

    /* 150 members given backwards, some sharing nothing but their order. */
    std::vector<std::string> names;
    // All names are stored before any c_str() is taken, since a growing vector moves its strings
    // and would leave earlier pointers dangling.
    for (int i = 0; i < 150; ++i)
        names.push_back("m" + std::to_string(i));
    std::vector<xuimcMemberDesc> many;
    // m149 goes in first at offset 596 and m0 last at 0. The members fill 150 * 4 = 600 bytes
    // exactly, so the expected text has ascending names and no padding.
    for (int i = 149; i >= 0; --i)
        many.push_back({names[i].c_str(), 4, static_cast<uint32_t>(i * 4), "int %s"});
    std::string want = "\nstruct Many\n{\n";
    for (int i = 0; i < 150; ++i)
        want += "   int m" + std::to_string(i) + ";\n";
    want += "};\n";
    EXPECT_EQ(emit("Many", 600, many), want);
}

} // namespace
