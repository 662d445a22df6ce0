/*
 * The GPU API over the installed CUDA runtime. This machine has no GPU:
 * every runtime operation answers status 35, while missing arguments are
 * refused before the runtime is asked.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "xumgpu.h"

namespace {

// Runs the GPU API against the real CUDA runtime on a machine without a driver. Refused arguments
// must give their own text, not the driver's, which shows that they are caught before any runtime
// operation. Other calls must return the no-driver text, and the library must export its public
// names and keep its helper hidden.
const char kNoDriver[] = "CUDA driver version is insufficient for CUDA runtime version";

TEST(XumgpuRuntime, MissingArgumentIsInvalidWithoutTheRuntime)
{
    EXPECT_STREQ(gvrGPUmemSet(nullptr, 0, 16, 0), "invalid argument");
    // Not a real block: were the byte count checked after the held block is dealt with, this
    // address would be passed to cudaFree.
    void *p = reinterpret_cast<void *>(0x1234);
    EXPECT_STREQ(gvrGPUallocateDev(&p, 0, 0), "invalid argument");
    EXPECT_EQ(p, reinterpret_cast<void *>(0x1234));
    char host[4];
    EXPECT_STREQ(gvrGPUpullDev(host, host, 0, nullptr, 0), "invalid argument");
}

TEST(XumgpuRuntime, NoDriverStatusWithItsStatusLine)
{
    testing::internal::CaptureStderr();
    const char *text = gvrGPUsetDevice(0, 0x10);
    std::string line = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(text, kNoDriver);
    EXPECT_EQ(line.rfind(std::string("CUDAStatus: ") + kNoDriver + "\tFile: gvrgpu\tLine: ", 0),
              0u)
        << line;
    EXPECT_NE(line.find("\t Action: cudaSetDevice\n"), std::string::npos) << line;
    // The first newline is also the last character, so exactly one line was printed.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
    int32_t count = -1;
    EXPECT_STREQ(gvrGPUgetDeviceCount(&count, 0), kNoDriver);
}

TEST(XumgpuRuntime, ExportsTheSixteenNames)
{
    // RTLD_NOLOAD finds the library only if the test program has already loaded it, so the names
    // are looked up in the copy under test. The handle still counts as a reference, hence the
    // dlclose.
    void *lib = dlopen("libxumgpu.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name :
         {"gvrGPUallocateDev", "gvrGPUallocateHost", "gvrGPUcreateStream", "gvrGPUdestroyStream",
          "gvrGPUfreeDev", "gvrGPUfreeHost", "gvrGPUgetDevice", "gvrGPUgetDeviceCount",
          "gvrGPUmemInfo", "gvrGPUmemSet", "gvrGPUpullDev", "gvrGPUpushDev", "gvrGPUsetDevice",
          "gvrGPUsyncDevice", "gvrGPUsyncStream", "NvOptimusEnablementCuda"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // The helper is in an unnamed namespace, so it has no symbol that dlsym could find.
    EXPECT_EQ(dlsym(lib, "gpuStatusMessage"), nullptr);
    EXPECT_EQ(*static_cast<int32_t *>(dlsym(lib, "NvOptimusEnablementCuda")), 1);
    dlclose(lib);
}

} // namespace
