/* Shared support of the project's tests. */
#include "xutest.h"

#include <cstdio>
#include <string>

#include "xum.h"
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
        int n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        uint32_t cp = n == 1 ? c : c & (0x7f >> n);
        for (int k = 1; k < n; ++k)
            cp = (cp << 6) | (uint8_t(utf8[i + k]) & 0x3f);
        i += size_t(n);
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
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(buf, sizeof buf, "%02X ", p[i]);
        out += buf;
    }
    return out;
}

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

XUHndlp makeKernel(XUKernelConfig cfg)
{
    cfg.quiet = TRUE;
    return xuKernelCreate(&cfg);
}

void KernelTest::SetUp()
{
    h = makeKernel();
    ASSERT_NE(h, nullptr);
}

void KernelTest::restart(XUKernelConfig cfg)
{
    if (h != nullptr)
        xuKernelDestroy(h);
    h = makeKernel(cfg);
    ASSERT_NE(h, nullptr);
}

void KernelTest::TearDown()
{
    if (h == nullptr)
        return;
    if (checkLeaks) {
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

void ExtensionTest::TearDown()
{
    if (pool != nullptr)
        xumPoolDestroy(pool);
    if (ext != nullptr)
        xuObjectDestroy(ext);
    KernelTest::TearDown();
}

} // namespace xutest
