/*
 * version_test.cc - every built deliverable as a host meets it: loaded with
 * dlopen, its version record read through dlsym("xuvercn1") and held
 * against the table of slots, and nothing exported beyond the entry points
 * and its factory.
 */
#include <dlfcn.h>

#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "xuversion.h"

namespace {

struct Deliverable {
    const char *name;          /* file and factory */
    const char *kernelWord;    /* slot 4 */
    const char *componentWord; /* slot 6 */
};

constexpr Deliverable kDeliverables[] = {
    {"xuscript", "xucore", "xuext"},
    {"xuhttpc", "xucore", "xuhttpc"},
    {"xwinpkg", "xucore", "xwinpkg"},
};

std::string text(const XUVersionRecord &r, size_t slot)
{
    const char *const *p = reinterpret_cast<const char *const *>(&r) + slot;
    return *p != nullptr ? std::string(*p) : std::string("<null>");
}

class Loaded {
public:
    explicit Loaded(const char *name)
    {
        std::string path = std::string(XU_DELIVERABLE_DIR) + "/" + name + ".so";
        dl_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(dl_, nullptr) << dlerror();
    }
    ~Loaded()
    {
        if (dl_ != nullptr)
            dlclose(dl_);
    }
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;

    void *sym(const char *name) const { return dl_ != nullptr ? dlsym(dl_, name) : nullptr; }

    /* The record as xuvercn1 copies it; every byte written. */
    XUVersionRecord record() const
    {
        XUVersionRecord r;
        std::memset(&r, 0xAB, sizeof r);
        auto fn = reinterpret_cast<XUStatus (*)(void *)>(sym("xuvercn1"));
        EXPECT_NE(fn, nullptr);
        if (fn != nullptr)
            EXPECT_EQ(fn(&r), XU_OK);
        return r;
    }

private:
    void *dl_ = nullptr;
};

TEST(DeliverableVersionRecord, EverySlotAsTheTableGivesIt)
{
    for (const Deliverable &d : kDeliverables) {
        SCOPED_TRACE(d.name);
        Loaded lib(d.name);
        XUVersionRecord r = lib.record();
        EXPECT_TRUE(std::regex_match(text(r, 0), std::regex("V6\\.01\\.01M0 \\d{14}")))
            << text(r, 0);
        EXPECT_FALSE(text(r, 1).empty());
        EXPECT_EQ(text(r, 2), "");
        EXPECT_GT(r.buildTime, int64_t{1600000000}) << "a number of seconds, not a pointer";
        EXPECT_LT(r.buildTime, int64_t{1} << 40);
        EXPECT_EQ(text(r, 4), d.kernelWord);
        EXPECT_FALSE(text(r, 5).empty());
        EXPECT_EQ(text(r, 6), d.componentWord);
        EXPECT_EQ(text(r, 7).size(), 18u);
        EXPECT_EQ(text(r, 8), "");
        EXPECT_EQ(text(r, 9), "version");
        EXPECT_EQ(text(r, 10), "::");
        EXPECT_EQ(text(r, 11), "");
        EXPECT_EQ(text(r, 12), "QEL_VERSION_HOTFIX_NUMBER=" + std::string(39, ' '));
        EXPECT_EQ(text(r, 13), "");
        EXPECT_EQ(text(r, 14), "VERCON_IMAGE_DESCRIPTION=" + std::string(40, ' '));
        EXPECT_FALSE(text(r, 15).empty());
        EXPECT_TRUE(std::regex_match(text(r, 16), std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d\\d "
                                                             "\\d\\d:\\d\\d:\\d\\d [A-Z]+ \\d{4}")))
            << text(r, 16);
        for (size_t i = 0; i < 9; ++i)
            EXPECT_EQ(r.unused[i], nullptr) << "slot " << 17 + i;
    }
}

TEST(DeliverableVersionRecord, BuildValuesAreTheSameInEveryDeliverable)
{
    Loaded first(kDeliverables[0].name);
    XUVersionRecord a = first.record();
    for (const Deliverable &d : kDeliverables) {
        SCOPED_TRACE(d.name);
        Loaded lib(d.name);
        XUVersionRecord b = lib.record();
        for (size_t slot : {0, 1, 5, 7, 15, 16})
            EXPECT_EQ(text(a, slot), text(b, slot)) << "slot " << slot;
        EXPECT_EQ(a.buildTime, b.buildTime);
    }
}

TEST(DeliverableExports, OnlyTheEntryPointsAndTheFactory)
{
    for (const Deliverable &d : kDeliverables) {
        SCOPED_TRACE(d.name);
        Loaded lib(d.name);
        for (const char *name : {"xuextent", "xuextver", "xuvercn1", d.name})
            EXPECT_NE(lib.sym(name), nullptr) << name;
        for (const char *name : {"xuKernel", "xuGetReqVersion", "xuExtCreate", "gvAtomicAdd",
                                 "xuVersionComponentWord"})
            EXPECT_EQ(lib.sym(name), nullptr) << name;
    }
}

} // namespace
