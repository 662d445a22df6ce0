/*
 * efnc_test.cc - INPUTN of the loaded "xuefnc" library with the informat
 * "ANYDTDTE.": the date forms it reads, texts it refuses, both text forms
 * of the call, and the lookup by name.
 */
#include <cstring>
#include <string>

#include "xuefnc.h"
#include "xutest.h"

namespace {

using xutest::ExtensionTest;

constexpr uint64_t kMissingDot = 0xFFFFD10000000000ULL;

class EfncTest : public ExtensionTest {
protected:
    EfncTest() : ExtensionTest(u"xuefnc") {}

    /* INPUTN of a text: the double it gives, and its return code. */
    double inputn(XUFncFunction *fn, const std::string &text, const std::string &informat,
                  int32_t *rc = nullptr)
    {
        std::u16string wtext = xutest::wide(text), winf = xutest::wide(informat);
        XUFncText t[2] = {};
        bool utf8 = fn->textEncoding == NLSCEI_UTF8;
        t[0].length = utf8 ? text.size() : wtext.size();
        t[0].text = utf8 ? static_cast<void *>(const_cast<char *>(text.c_str())) : wtext.data();
        t[1].length = utf8 ? informat.size() : winf.size();
        t[1].text = utf8 ? static_cast<void *>(const_cast<char *>(informat.c_str())) : winf.data();
        alignas(8) unsigned char raw[40 + 2 * sizeof(XUFncArgEntry)] = {};
        auto *block = reinterpret_cast<XUFncArgBlock *>(raw);
        block->one = 1;
        block->count = 2;
        for (int i = 0; i < 2; ++i) {
            block->entries[i].kind = XUFNC_ARG_TEXT;
            block->entries[i].value = &t[i];
        }
        double result[7] = {};
        int32_t code = fn->entry(block, result, fn);
        if (rc != nullptr)
            *rc = code;
        lastStatus = block->entries[1].status;
        return result[0];
    }
    uint8_t lastStatus = 0;
};

bool isMissingDot(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits == kMissingDot;
}

TEST_F(EfncTest, AnyDateReadsTheListedForms)
{
    XUFncFunction *fn = efncLookup(ext, u"inputn", 6, nullptr);
    ASSERT_NE(fn, nullptr);
    struct Case {
        const char *text;
        double days;
    } cases[] = {
        {"01JAN1960", 0},          {"15jan2024", 23390},     {"15-JAN-24", 23390},
        {" 15 Jan 2024 ", 23390},  {"2024-01-15", 23390},    {"2024/1/15", 23390},
        {"20240115", 23390},       {"01/15/2024", 23390},    {"01-15-24", 23390},
        {"January 15, 2024", 23390}, {"Jan 15 2024", 23390}, {"31DEC59", 36524},
        {"01JAN60", 0},            {"2024-01-15T10:30:00", 23390}, {"15JAN2024:10:30", 23390},
        {"29FEB2000", 14669},
    };
    for (const Case &c : cases) {
        int32_t rc = -1;
        EXPECT_EQ(inputn(fn, c.text, "ANYDTDTE.", &rc), c.days) << c.text;
        EXPECT_EQ(rc, 0);
    }
    for (const char *bad : {"", "abc", "30FEB2024", "2024-13-01", "15JAN", "12", "15JAN2024x",
                            "01/15/2024 25:00"}) {
        int32_t rc = -1;
        EXPECT_TRUE(isMissingDot(inputn(fn, bad, "anydtdte.", &rc))) << bad;
        EXPECT_EQ(rc, 0);
    }
    int32_t rc = 0;
    EXPECT_TRUE(isMissingDot(inputn(fn, "15JAN2024", "DATE9.", &rc)));
    EXPECT_EQ(rc, 1) << "an informat INPUTN does not know";
    EXPECT_EQ(lastStatus & XUFNC_ARG_REJECTED, XUFNC_ARG_REJECTED);
    EXPECT_EQ(efncFree(ext, fn), XU_OK);
}

TEST_F(EfncTest, TheHashFormTakesUtf8Texts)
{
    XUFncFunction *fn = efncLookup(ext, u"INPUTN#", 7, nullptr);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn->textEncoding, NLSCEI_UTF8);
    EXPECT_EQ(inputn(fn, "15JAN2024", "ANYDTDTE."), 23390);
    EXPECT_EQ(fn->descriptor->minArgs, 2);
    EXPECT_EQ(fn->descriptor->maxArgs, 2);
    efncFree(ext, fn);
    EXPECT_EQ(efncLookup(ext, u"NOSUCHFN", 8, nullptr), nullptr);
}

} // namespace
