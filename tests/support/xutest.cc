/* Shared support of the project's tests. */
#include "xutest.h"

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "xum.h"
#include "xuversion.h"
#include "xuutf8.hh"

namespace xutest {

std::string narrow(const XUChar *text, size_t units)
{
    std::string out;
    for (size_t i = 0; i < units; ++i) {
        char16_t c = text[i];
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
        else
            out += "\\u" + std::to_string(static_cast<unsigned>(c));
    }
    return out;
}

std::u16string wide(const std::string &utf8)
{
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        auto c = uint8_t(utf8[i]);
        // The lead byte gives the sequence length and 0x7f >> n keeps its payload bits. For C3 A9,
        // n is 2, the lead leaves 3, and (3 << 6) | 0x29 is 0xE9.
        int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : c & (0x7f >> n);
        for (int k = 1; k < n; ++k)
            cp = (cp << 6) | (uint8_t(utf8[i + k]) & 0x3f);
        i += size_t(n);
        // Beyond 0xFFFF a surrogate pair is needed: 0x1F600 less 0x10000 is 0xF600, which splits
        // into D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xd800 + (cp >> 10)));
            out.push_back(char16_t(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string utf8(const std::u16string &text)
{
    std::string out;
    xuplatform::appendUtf8(out, text.data(), text.size());
    return out;
}

std::string hex(const uint8_t *p, size_t n)
{
    std::string out;
    // Two digits, the space and the terminating NUL. The space follows the last byte too, so
    // expected texts must end with one.
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%02X ", p[i]);
        out += buf;
    }
    return out;
}

// A command that cannot be started gives an empty string, and the exit status is not reported.
// Just one final newline is removed.
std::string commandOutput(const std::string &command)
{
    std::string out;
    if (FILE *p = ::popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void expectVersionRecord(const void *record, const char *kernelWord, const char *componentWord)
{
    // Copied into a local record, so the caller's pointer needs no particular alignment.
    XUVersionRecord r;
    std::memcpy(&r, record, sizeof r);
    // Reads a slot as a text pointer; NULL becomes "<null>", which fails the comparison instead of
    // crashing. Slot 3 holds a number and must not be read this way.
    auto text = [&r](size_t slot) {
        const char *const *p = reinterpret_cast<const char *const *>(&r) + slot;
        return *p != nullptr ? std::string(*p) : std::string("<null>");
    };
    EXPECT_TRUE(std::regex_match(text(0), std::regex("V6\\.01\\.01M0 \\d{14}"))) << text(0);
    EXPECT_FALSE(text(1).empty());
    EXPECT_EQ(text(2), "");
    EXPECT_GT(r.buildTime, int64_t{1600000000}) << "a number of seconds, not a pointer";
    EXPECT_LT(r.buildTime, int64_t{1} << 40);
    EXPECT_EQ(text(4), kernelWord);
    EXPECT_FALSE(text(5).empty());
    EXPECT_EQ(text(6), componentWord);
    EXPECT_EQ(text(7).size(), 18u);
    EXPECT_EQ(text(8), "");
    EXPECT_EQ(text(9), "version");
    EXPECT_EQ(text(10), "::");
    EXPECT_EQ(text(11), "");
    // The padding brings this text and slot 14 to the same length: 26 + 39 and 25 + 40 are both
    // 65.
    EXPECT_EQ(text(12), "QEL_VERSION_HOTFIX_NUMBER=" + std::string(39, ' '));
    EXPECT_EQ(text(13), "");
    EXPECT_EQ(text(14), "VERCON_IMAGE_DESCRIPTION=" + std::string(40, ' '));
    EXPECT_FALSE(text(15).empty());
    EXPECT_TRUE(std::regex_match(text(16), std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d "
                                                      "\\d\\d:\\d\\d:\\d\\d [A-Z]+ \\d{4}")))
        << text(16);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(r.unused[i], nullptr) << "slot " << 17 + i;
}

XUHndlp makeKernel(XUKernelConfig cfg)
{
    // Overrides whatever the caller set; cfg is a copy, so the caller's own stays unchanged.
    cfg.quiet = TRUE;
    return xuKernelCreate(&cfg);
}

void KernelTest::SetUp()
{
    h = makeKernel();
    ASSERT_NE(h, nullptr);
}

// Call it before taking anything from h, since the old kernel is destroyed here without the leak
// check.
void KernelTest::restart(XUKernelConfig cfg)
{
    if (h != nullptr)
        xuKernelDestroy(h);
    h = makeKernel(cfg);
    ASSERT_NE(h, nullptr);
}

void KernelTest::TearDown()
{
    // TearDown also runs after a failed SetUp, when there is no kernel to check or destroy.
    if (h == nullptr)
        return;
    if (checkLeaks) {
        // The count needs a living kernel, so it precedes the destroy; EXPECT rather than ASSERT
        // lets the destroy still happen.
        EXPECT_EQ(xuKernelLivePools(h), 0u) << "a test left a pool behind";
    }
    xuKernelDestroy(h);
    h = nullptr;
}

void PoolTest::openPool()
{
    XUPoolCreateParms parms{};
    pool = h->xuPoolCreate(h, &parms, nullptr, poolName_);
    ASSERT_NE(pool, nullptr);
}

// Runs before KernelTest::TearDown, whose leak check would otherwise count the fixture's own pool.
void PoolTest::closePool()
{
    if (pool != nullptr)
        xumPoolDestroy(pool);
}

void ExtensionTest::SetUp()
{
    KernelTest::SetUp();
    ext = h->xuExtensionLoad(h, extension_, std::char_traits<char16_t>::length(extension_), nullptr);
    ASSERT_NE(ext, nullptr);
    if (poolName_ != nullptr) {
        XUPoolCreateParms parms{};
        pool = h->xuPoolCreate(h, &parms, nullptr, poolName_);
        ASSERT_NE(pool, nullptr);
    }
}

// Releases in reverse order of SetUp: pool, extension, then kernel. The null checks cover a SetUp
// that stopped halfway and a test without a pool name.
void ExtensionTest::TearDown()
{
    if (pool != nullptr)
        xumPoolDestroy(pool);
    if (ext != nullptr)
        xuObjectDestroy(ext);
    KernelTest::TearDown();
}

} // namespace xutest
