/*
 * version_test.cc - every built deliverable as a host meets it: loaded with
 * dlopen, its version record read through dlsym("xuvercn1") and held
 * against the table of slots, and nothing exported beyond the entry points
 * and its factory.
 */
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "xutest.h"
#include "xuversion.h"

namespace {

// Loads each built shared library in turn, has it fill a version record and compares that record
// with the words listed here, then probes its symbols by name. A Loaded object owns one library
// handle for the length of a loop pass or test, and its record() and sym() both resolve names
// through that handle. The record comes back by value but holds pointers, so each test reads the
// texts while the Loaded object that produced them is still in scope.
struct Deliverable {
    const char *name;          /* file and factory */
    const char *kernelWord;    /* slot 4 */
    const char *componentWord; /* slot 6 */
};

constexpr Deliverable kDeliverables[] = {
    {"xuscript", "xucore", "xuext"},
    {"xuhttpc", "xucore", "xuhttpc"},
    {"xwinpkg", "xucore", "xwinpkg"},
    {"xuek8s", "xucore", "xukube"},
};

std::string text(const XUVersionRecord &r, size_t slot)
{
    // The record is walked as an array of pointers, so slot counts pointer sizes: with 8-byte
    // pointers, slot 5 lies at byte 40. The caller must name a slot that holds a character
    // pointer, because nothing here checks it.
    const char *const *p = reinterpret_cast<const char *const *>(&r) + slot;
    // Building a std::string from a null pointer is undefined, so an empty slot gets a printable
    // marker, and two empty slots compare equal.
    return *p != nullptr ? std::string(*p) : std::string("<null>");
}

class Loaded {
public:
    explicit Loaded(const char *name)
    {
        std::string path = std::string(XU_DELIVERABLE_DIR) + "/" + name + ".so";
        // RTLD_NOW makes an unresolved symbol fail here instead of at a later call, and RTLD_LOCAL
        // keeps one deliverable's symbols from satisfying another's.
        dl_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(dl_, nullptr) << dlerror();
    }
    ~Loaded()
    {
        if (dl_ != nullptr)
            dlclose(dl_);
    }
    // A copy would close the same handle a second time.
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;

    // The null check matters because a null handle means RTLD_DEFAULT on glibc, which would search
    // the whole process instead of this library.
    void *sym(const char *name) const { return dl_ != nullptr ? dlsym(dl_, name) : nullptr; }

    /* The record as xuvercn1 copies it; every byte written. */
    XUVersionRecord record() const
    {
        XUVersionRecord r;
        // The pattern makes a field that the library leaves unwritten stand out, where zeroed
        // memory could pass for a null slot.
        std::memset(&r, 0xAB, sizeof r);
        auto fn = reinterpret_cast<XUStatus (*)(void *)>(sym("xuvercn1"));
        EXPECT_NE(fn, nullptr);
        if (fn != nullptr) {
            EXPECT_EQ(fn(&r), XU_OK);
        }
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
        xutest::expectVersionRecord(&r, d.kernelWord, d.componentWord);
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
        // Slot 6 is left out because the table gives it a different word for each deliverable.
        // Texts are compared by content, since the pointers come from different libraries.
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
        // A lookup through a handle also searches the library's dependencies, so a null here
        // covers those as well.
        for (const char *name : {"xuKernel", "xuGetReqVersion", "xuExtCreate", "gvAtomicAdd",
                                 "xuVersionComponentWord"})
            EXPECT_EQ(lib.sym(name), nullptr) << name;
    }
}

} // namespace
