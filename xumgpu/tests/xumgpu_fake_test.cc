/*
 * The GPU API against the scripted runtime: which operations each export
 * calls, with what, in what order, and what it leaves behind on success
 * and on failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakecudart.h"
#include "xumgpu.h"

namespace {

// Checks the GPU API by the runtime calls it leaves in the scripted runtime's list. Each test
// starts from an empty list and script, makes API calls, and compares the names in order, then
// single arguments. Tests that go through several scenarios reset the runtime between them, so the
// indices given to call() count from the last reset. Handles such as 0x77 or 0x9000 are plain
// numbers, which works because the scripted runtime does not dereference them.
const char kOutOfMemory[] = "out of memory";

class XumgpuFake : public testing::Test {
protected:
    void SetUp() override { fakeCudaReset(); }

    static std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < fakeCudaCallCount(); ++i)
            out.emplace_back(fakeCudaCallAt(i)->name);
        return out;
    }
    // The index must be below the number of recorded calls, as the pointer is not checked here.
    // The reference is good until the next runtime call, which may move the list.
    static const FakeCudaCall &call(size_t i) { return *fakeCudaCallAt(i); }
    using Calls = std::vector<std::string>;
};

/* The fake is the runtime in use: the real one here has no driver. */
TEST_F(XumgpuFake, TheScriptedRuntimeAnswers)
{
    EXPECT_EQ(gvrGPUsetDevice(1, 0), nullptr);
    EXPECT_EQ(calls(), Calls{"cudaSetDevice"});
}

TEST_F(XumgpuFake, MissingArgumentsCallNothing)
{
    void *p = nullptr;
    char host[4];
    gvrGPUStream none = nullptr;
    // The API calls run while the table is being filled, so by the time the loop starts all of
    // them have been made and the call list can be checked once for the lot.
    struct Case {
        const char *what;
        const char *text;
    } cases[] = {
        {"allocateDev NULL", gvrGPUallocateDev(nullptr, 8, 0)},
        {"allocateDev 0", gvrGPUallocateDev(&p, 0, 0)},
        {"allocateHost 0", gvrGPUallocateHost(&p, 0, 0)},
        {"createStream", gvrGPUcreateStream(nullptr, 0)},
        {"destroyStream", gvrGPUdestroyStream(none, 0)},
        {"freeDev", gvrGPUfreeDev(nullptr, 0)},
        {"freeHost", gvrGPUfreeHost(nullptr, 0)},
        {"memSet NULL", gvrGPUmemSet(nullptr, 0, 16, 0)},
        {"memSet 0", gvrGPUmemSet(host, 0, 0, 0)},
        {"pull 0", gvrGPUpullDev(host, host, 0, none, 0)},
        {"pull no host", gvrGPUpullDev(nullptr, host, 4, none, 0)},
        {"push no dev", gvrGPUpushDev(host, nullptr, 4, none, 0)},
        {"syncStream", gvrGPUsyncStream(none, 0)},
        {"getDevice", gvrGPUgetDevice(nullptr, 0)},
        {"getDeviceCount", gvrGPUgetDeviceCount(nullptr, 0)},
        {"memInfo", gvrGPUmemInfo(nullptr, nullptr, 0)},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.text, "invalid argument") << c.what;
    // The two zero-byte allocations were given &p, and a refusal must not write to it.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(calls(), Calls{});
}

TEST_F(XumgpuFake, ReallocationFreesTheHeldBlockFirst)
{
    void *p = nullptr;
    ASSERT_EQ(gvrGPUallocateDev(&p, 64, 0), nullptr);
    void *first = p;
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(gvrGPUallocateDev(&p, 128, 0), nullptr);
    EXPECT_EQ(calls(), (Calls{"cudaMalloc", "cudaFree", "cudaMalloc"}));
    // Call 1 is the cudaFree between the two allocations, and it has to get the first block's
    // address.
    EXPECT_EQ(call(1).a, reinterpret_cast<uintptr_t>(first));
    EXPECT_EQ(call(2).b, 128u);
    EXPECT_NE(p, first);

    /* A free that fails leaves nothing held and allocates nothing. */
    fakeCudaReset();
    // p still holds the second block, as the reset cleared the records but not the test's
    // variable. The free is therefore tried, and fails with status 2.
    fakeCudaFailNext("cudaFree", 2);
    testing::internal::CaptureStderr();
    EXPECT_STREQ(gvrGPUallocateDev(&p, 32, 0x10), kOutOfMemory);
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(calls(), Calls{"cudaFree"});
    EXPECT_NE(line.find(" Action: cudaFree\n"), std::string::npos) << line;

    // An address no allocation returned: the API cannot tell where a held pointer came from and
    // passes it to cudaFreeHost as it is.
    void *h = reinterpret_cast<void *>(0x4000);
    fakeCudaReset();
    ASSERT_EQ(gvrGPUallocateHost(&h, 16, 0), nullptr);
    EXPECT_EQ(calls(), (Calls{"cudaFreeHost", "cudaHostAlloc"}));
    EXPECT_EQ(call(0).a, 0x4000u);
}

TEST_F(XumgpuFake, HostAllocationFlags)
{
    // API flags against the runtime flags expected in c. 0 means portable (1), 0xE joins all three
    // kinds (1|2|4 = 7), and 0x10 and 0x1 select no kind, which gives 0.
    struct Case {
        int32_t flags;
        int64_t runtimeFlags;
    } cases[] = {{0, 1}, {0x2, 1}, {0x4, 2}, {0x8, 4}, {0xE, 7}, {0x10, 0}, {0x1, 0}};
    for (const Case &c : cases) {
        // Each case starts afresh, so the allocation is call 0 and h is null, with no earlier
        // block to free.
        fakeCudaReset();
        void *h = nullptr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(gvrGPUallocateHost(&h, 16, c.flags), nullptr);
        std::string line = testing::internal::GetCapturedStderr();
        ASSERT_EQ(calls(), Calls{"cudaHostAlloc"});
        EXPECT_EQ(call(0).c, c.runtimeFlags) << c.flags;
        /* Bit 0x10 prints a line on success too. */
        if (c.flags & 0x10) {
            // rfind with position 0 matches at the start only, so this tests a prefix. It stops
            // before the line number, which changes whenever the source does.
            EXPECT_EQ(line.rfind("CUDAStatus: (null)\tFile: gvrgpu\tLine: ", 0), 0u) << line;
            EXPECT_NE(line.find("\t Action: cudaHostAlloc\n"), std::string::npos) << line;
        } else {
            EXPECT_EQ(line, "");
        }
    }
}

TEST_F(XumgpuFake, StreamsAreStoredOnlyWhenMade)
{
    // A recognisable value, so the test can see that the failed create left the handle alone and
    // the later one replaced it.
    gvrGPUStream s = reinterpret_cast<gvrGPUStream>(0x77);
    fakeCudaFailNext("cudaStreamCreate", 2);
    EXPECT_STREQ(gvrGPUcreateStream(&s, 0), kOutOfMemory);
    EXPECT_EQ(s, reinterpret_cast<gvrGPUStream>(0x77));
    // The scripted failure was used up by the first create, so this one succeeds without a reset.
    ASSERT_EQ(gvrGPUcreateStream(&s, 0), nullptr);
    EXPECT_NE(s, reinterpret_cast<gvrGPUStream>(0x77));
    EXPECT_EQ(gvrGPUsyncStream(s, 0), nullptr);
    EXPECT_EQ(gvrGPUdestroyStream(s, 0), nullptr);
    EXPECT_EQ(calls(), (Calls{"cudaStreamCreate", "cudaStreamCreate", "cudaStreamSynchronize",
                              "cudaStreamDestroy"}));
    // Call 2 follows the two creates, so it is the synchronise, and it has to get the new handle.
    EXPECT_EQ(call(2).a, reinterpret_cast<uintptr_t>(s));
}

TEST_F(XumgpuFake, SyncDeviceKeepsTheNewDeviceCurrent)
{
    // Not a device number, so the 0 checked below can only have been written by the call.
    int32_t prev = -1;
    ASSERT_EQ(gvrGPUsyncDevice(1, &prev, 0), nullptr);
    EXPECT_EQ(prev, 0);
    EXPECT_EQ(fakeCudaCurrentDevice(), 1);
    EXPECT_EQ(calls(), (Calls{"cudaGetDevice", "cudaSetDevice", "cudaDeviceSynchronize"}));
    EXPECT_EQ(call(2).a, 1u) << "the new device is synchronised";

    fakeCudaReset();
    // With a negative device and no place for the previous one, both the query and the switch fall
    // away and one call is left.
    EXPECT_EQ(gvrGPUsyncDevice(-1, nullptr, 0), nullptr);
    EXPECT_EQ(calls(), Calls{"cudaDeviceSynchronize"});

    /* A failing step stops there. */
    fakeCudaReset();
    testing::internal::CaptureStderr();
    // The scripted runtime has devices 0 and 1, so 5 is refused with 101 after the query of the
    // current device has succeeded.
    EXPECT_STREQ(gvrGPUsyncDevice(5, &prev, 0x10), "invalid device ordinal");
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls(), (Calls{"cudaGetDevice", "cudaSetDevice"}));
    EXPECT_NE(line.find(" Action: cudaSetDevice\n"), std::string::npos) << line;
    // The refused switch must not have changed the current device, which the reset had put back to
    // 0.
    int32_t device = -1;
    EXPECT_EQ(gvrGPUgetDevice(&device, 0), nullptr);
    EXPECT_EQ(device, 0);
}

TEST_F(XumgpuFake, CopiesGoTheRightWayOnTheRightCall)
{
    char host[8];
    void *dev = reinterpret_cast<void *>(0x9000);
    gvrGPUStream s = reinterpret_cast<gvrGPUStream>(0x55);
    EXPECT_EQ(gvrGPUpullDev(host, dev, 8, nullptr, 0), nullptr);
    EXPECT_EQ(gvrGPUpullDev(host, dev, 8, s, 0), nullptr);
    EXPECT_EQ(gvrGPUpushDev(host, dev, 4, nullptr, 0), nullptr);
    EXPECT_EQ(gvrGPUpushDev(host, dev, 4, s, 0), nullptr);
    EXPECT_EQ(calls(), (Calls{"cudaMemcpy", "cudaMemcpyAsync", "cudaMemcpy", "cudaMemcpyAsync"}));
    // The scripted runtime keeps the destination in a, so the host address together with kind 2
    // proves the direction. Calls 0 and 1 are the plain and the streamed pull.
    for (size_t i : {0u, 1u}) { /* device to host, into the host buffer */
        EXPECT_EQ(call(i).a, reinterpret_cast<uintptr_t>(host));
        EXPECT_EQ(call(i).c, 2);
    }
    for (size_t i : {2u, 3u}) { /* host to device, into the device buffer */
        EXPECT_EQ(call(i).a, 0x9000u);
        EXPECT_EQ(call(i).c, 1);
    }
    EXPECT_EQ(gvrGPUmemSet(dev, 7, 16, 0), nullptr);
    // Four copies came before, so the fill is call 4. Its value is kept in c and its byte count in
    // b.
    EXPECT_EQ(call(4).c, 7);
    EXPECT_EQ(call(4).b, 16u);
}

TEST_F(XumgpuFake, MemInfoSynchronisesFirstAndStopsWhenThatFails)
{
    size_t freeBytes = 0, total = 0;
    ASSERT_EQ(gvrGPUmemInfo(&freeBytes, &total, 0), nullptr);
    EXPECT_EQ(freeBytes, 1000u);
    EXPECT_EQ(total, 4000u);
    EXPECT_EQ(calls(), (Calls{"cudaDeviceSynchronize", "cudaMemGetInfo"}));
    fakeCudaReset();
    // Fails the first of the two steps, so the list must hold that step and no cudaMemGetInfo.
    fakeCudaFailNext("cudaDeviceSynchronize", 2);
    EXPECT_STREQ(gvrGPUmemInfo(&freeBytes, &total, 0), kOutOfMemory);
    EXPECT_EQ(calls(), Calls{"cudaDeviceSynchronize"});
    int32_t count = 0;
    // The count query is a separate operation and succeeds although the step before it failed: the
    // API keeps no error between calls.
    EXPECT_EQ(gvrGPUgetDeviceCount(&count, 0), nullptr);
    EXPECT_EQ(count, 2);
}

} // namespace
