/* xuGetEnv through a fake option service, and through the real kernel. */
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fwd_fixture.h"

namespace {

// Drives xuGetEnv with a scripted option service and checks both the queries it makes and the
// block it returns. fakeOptionGet logs each query in g_calls and answers from g_options; these are
// globals because the kernel's slot takes a plain function pointer, so SetUp must clear them. A
// test calls useFake first, then fills g_options, then calls xuGetEnv; the base fixture later puts
// the kernel's table back. RealEnvironment leaves the slot alone and reads variables set with
// setenv.
struct OptionCall {
    std::u16string name;
    size_t units;
    int type;
    bool withBuffer;
    size_t bytes;
};
std::vector<OptionCall> g_calls;
std::map<std::u16string, std::u16string> g_options;
bool g_growOnSecondAsk = false;

XUStatus fakeOptionGet(XUHndlp, const XUChar *name, size_t units, int type, void *buffer,
                       size_t *bytes)
{
    std::u16string n(name, units);
    // *bytes is logged before the code below overwrites it, so the record keeps the size the
    // caller offered.
    g_calls.push_back(OptionCall{n, units, type, buffer != nullptr, *bytes});
    auto it = g_options.find(n);
    if (it == g_options.end())
        return XU_OPTUNDEFINED;
    // The current query is already in g_calls, so size 2 means the second one. "abc" is first
    // reported as 6 bytes, then becomes "abcmore" and needs 14.
    if (g_growOnSecondAsk && g_calls.size() == 2)
        it->second += u"more";
    size_t need = it->second.size() * sizeof(XUChar);
    // An empty value needs 0 bytes, so it succeeds at once even without a buffer.
    if (*bytes < need || (need != 0 && buffer == nullptr)) {
        *bytes = need;
        return XU_OPTTOOSMALL;
    }
    if (need != 0)
        std::memcpy(buffer, it->second.data(), need);
    *bytes = need;
    return XU_OK;
}

class EnvForwarder : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        g_calls.clear();
        g_options.clear();
        g_growOnSecondAsk = false;
        XUPoolCreateParms parms{};
        pool = xuPoolCreate(h, &parms, nullptr, "env test pool");
        ASSERT_NE(pool, nullptr);
    }
    void TearDown() override
    {
        // Destroyed before the base class tears down the kernel it was created on; null if SetUp
        // stopped early.
        if (pool != nullptr)
            xumPoolDestroy(pool);
        TableTest::TearDown();
    }
    void useFake() { h->xuOptionGet = fakeOptionGet; }

    XUPoolh pool = nullptr;
    // A non-null junk pointer and 77 show whether a failing call really resets its outputs.
    XUChar *value = reinterpret_cast<XUChar *>(uintptr_t{1});
    size_t units = 77;
};

TEST_F(EnvForwarder, ValueComesFromThePoolNulTerminated)
{
    useFake();
    g_options[u"OSENV.HOME"] = u"/home/x";
    ASSERT_EQ(xuGetEnv(u"HOME", pool, &value, &units), XU_OK);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(units, 7u);
    EXPECT_EQ(std::u16string(value), u"/home/x");

    // The first query only asks for the size; the second offers exactly 7 units of 2 bytes, 14 in
    // all, with no room counted for the terminator.
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].name, u"OSENV.HOME");
    EXPECT_EQ(g_calls[0].units, 10u);
    EXPECT_EQ(g_calls[0].type, XU_OPT_TEXT);
    EXPECT_FALSE(g_calls[0].withBuffer);
    EXPECT_EQ(g_calls[0].bytes, 0u);
    EXPECT_TRUE(g_calls[1].withBuffer);
    EXPECT_EQ(g_calls[1].bytes, 14u);
    EXPECT_EQ(xuKernelLiveBlocks(h), 1u);
    EXPECT_EQ(xuMemFree(value), XU_OK);
}

TEST_F(EnvForwarder, UndefinedAndEmptyGiveNoValue)
{
    useFake();
    EXPECT_EQ(xuGetEnv(u"NOPE", pool, &value, &units), XU_OPTUNDEFINED);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(units, 0u);

    g_options[u"OSENV.EMPTY"] = u"";
    value = reinterpret_cast<XUChar *>(uintptr_t{1});
    units = 77;
    EXPECT_EQ(xuGetEnv(u"EMPTY", pool, &value, &units), XU_OK);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(units, 0u);
    EXPECT_EQ(xuKernelLiveBlocks(h), 0u);
}

TEST_F(EnvForwarder, BadNamesAreRefusedBeforeAnyQuery)
{
    useFake();
    // With the 6 units of "OSENV." in front, 265 gives the longest accepted name, 271 units; one
    // more is refused.
    std::u16string longest(265, u'N');
    std::u16string tooLong(266, u'N');
    EXPECT_EQ(xuGetEnv(tooLong.c_str(), pool, &value, &units), XU_ARGERROR);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(units, 0u);
    EXPECT_EQ(xuGetEnv(nullptr, pool, &value, &units), XU_ARGERROR);
    EXPECT_EQ(xuGetEnv(u"", pool, &value, &units), XU_ARGERROR);
    EXPECT_EQ(xuGetEnv(u"HOME", nullptr, &value, &units), XU_ARGERROR);
    EXPECT_EQ(xuGetEnv(u"HOME", pool, nullptr, &units), XU_ARGERROR);
    EXPECT_TRUE(g_calls.empty());

    EXPECT_EQ(xuGetEnv(longest.c_str(), pool, &value, nullptr), XU_OPTUNDEFINED);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].units, 271u);
    EXPECT_EQ(g_calls[0].name, u"OSENV." + longest);
}

TEST_F(EnvForwarder, AValueThatChangesBetweenTheQuestionsLeavesNothing)
{
    useFake();
    g_options[u"OSENV.GROW"] = u"abc";
    g_growOnSecondAsk = true;
    // The 6 bytes offered no longer suffice, and the block taken for them must be given back.
    EXPECT_EQ(xuGetEnv(u"GROW", pool, &value, &units), XU_OPTTOOSMALL);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(units, 0u);
    EXPECT_EQ(xuKernelLiveBlocks(h), 0u);
}

TEST_F(EnvForwarder, RealEnvironment)
{
    // The two bytes c3 a4 are one UTF-8 character and become a single unit, so the value has 5
    // units.
    ASSERT_EQ(setenv("XU_BASE_ENV_TEST", "v\xc3\xa4lue", 1), 0);
    unsetenv("XU_BASE_ENV_UNSET");
    EXPECT_EQ(xuGetEnv(u"XU_BASE_ENV_TEST", pool, &value, &units), XU_OK);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::u16string(value, units), u"v\u00e4lue");
    EXPECT_EQ(value[units], 0);

    EXPECT_EQ(xuGetEnv(u"XU_BASE_ENV_UNSET", pool, &value, &units), XU_OPTUNDEFINED);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(units, 0u);
    unsetenv("XU_BASE_ENV_TEST");
}

} // namespace
