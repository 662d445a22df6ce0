/*
 * xumgpu.cc - the GPU API over the CUDA runtime: each function is one or
 * two runtime calls and one common exit that turns the status into the
 * runtime's text and, when asked, prints the status line.
 */
#include <cuda_runtime_api.h>

#include <cstdio>

#include "xumgpu.h"

// Turns each GPU request into CUDA runtime calls and reports the outcome as a text. An export
// first checks its arguments, then runs its runtime calls through a Step, which keeps the status,
// name and source line of the last call made. A failing call ends the sequence, so the Step names
// the call that failed. Every path leaves through Step::finish, which hands the status to
// gpuStatusMessage for the text and the optional line on standard error. No state is shared
// between calls apart from what the CUDA runtime itself keeps, such as the current device.
int32_t NvOptimusEnablementCuda = 1;

namespace {

/* Five status slots; the runtime's status goes in the third. */
struct GpuStatus {
    // Slots other than kCudaSlot are not written here and stay 0 from the value initialisation in
    // Step.
    int32_t slot[5];
};

constexpr int32_t kCudaSlot = 2;

// Status 0 gives nullptr without asking the runtime for a text, which is how callers recognise
// success. The flag is compared for equality with 0x10, so a caller has to mask its flags first,
// as Step::finish does.
const char *gpuStatusMessage(const GpuStatus *status, const char *file, int32_t line,
                             const char *action, int32_t printFlag)
{
    int32_t code = status->slot[kCudaSlot];
    const char *message = code != 0 ? cudaGetErrorString(static_cast<cudaError_t>(code)) : nullptr;
    // A null message is replaced by "(null)" because passing a null pointer for %s is undefined.
    if (printFlag == GVRGPU_PRINT_STATUS)
        std::fprintf(stderr, "CUDAStatus: %s\tFile: %s\tLine: %d\t Action: %s\n",
                     message != nullptr ? message : "(null)", file, line, action);
    return message;
}

/* The step that produced the result: its status and action text, and the
 * line of the step for the status line. */
struct Step {
    // Zero is cudaSuccess, so a Step on which nothing was set would finish as a success.
    GpuStatus status{};
    const char *action = "";
    int32_t line = 0;

    // Overwrites what an earlier call left, so finish() speaks of the latest step. Returns true on
    // success, which lets an export chain calls with if and stop at the first failure.
    bool set(cudaError_t rc, const char *what, int32_t at)
    {
        status.slot[kCudaSlot] = static_cast<int32_t>(rc);
        action = what;
        line = at;
        return rc == cudaSuccess;
    }
    const char *finish(int32_t flags) const
    {
        return gpuStatusMessage(&status, "gvrgpu", line, action, flags & GVRGPU_PRINT_STATUS);
    }
};

// A macro, not a function, so that __LINE__ is the line of the runtime call in the export and not
// one line shared by all of them.
#define STEP(step, call, what) (step).set((call), (what), __LINE__)
// Records an invalid-argument status without any runtime operation. The text then comes from the
// same lookup as a real failure's.
#define MISSING(step, what) (step).set(cudaErrorInvalidValue, (what), __LINE__)

// Flags 0 means portable, but any other value starts from the default and adds just the bits asked
// for. So 0xE gives portable, mapped and write-combined (1|2|4 = 7), while 0x10 alone, the print
// bit, gives a plain default block. Printing with a portable block takes 0x12.
unsigned hostAllocFlags(int32_t flags)
{
    if (flags == 0)
        return cudaHostAllocPortable;
    unsigned out = cudaHostAllocDefault;
    if ((flags & GVRGPU_HOST_PORTABLE) != 0)
        out |= cudaHostAllocPortable;
    if ((flags & GVRGPU_HOST_MAPPED) != 0)
        out |= cudaHostAllocMapped;
    if ((flags & GVRGPU_HOST_WRITECOMBINED) != 0)
        out |= cudaHostAllocWriteCombined;
    return out;
}

} // namespace

extern "C" {

// *devPtr is read as well as written: it must be NULL or a device block, since a block found there
// is freed before the new one is made. An uninitialised pointer would go to cudaFree. The contents
// of the old block are not carried over. Refused arguments leave *devPtr as it was.
const char *gvrGPUallocateDev(void **devPtr, size_t bytes, int32_t flags)
{
    Step s;
    if (devPtr == nullptr || bytes == 0) {
        MISSING(s, "nothing to allocate for device");
        return s.finish(flags);
    }
    if (*devPtr != nullptr) {
        // Kept aside and cleared in the caller's variable first, so that a failing cudaFree cannot
        // leave a pointer there that a retry would free again.
        void *old = *devPtr;
        *devPtr = nullptr; /* gone whether or not the free succeeds */
        if (!STEP(s, cudaFree(old), "cudaFree"))
            return s.finish(flags);
    }
    STEP(s, cudaMalloc(devPtr, bytes), "cudaMalloc");
    return s.finish(flags);
}

// The same exchange as gvrGPUallocateDev for page-locked host memory, so a block held in *hostPtr
// must come from this kind of allocation. The flags serve two purposes: the low bits choose the
// block's kind, 0x10 the status line.
const char *gvrGPUallocateHost(void **hostPtr, size_t bytes, int32_t flags)
{
    Step s;
    if (hostPtr == nullptr || bytes == 0) {
        MISSING(s, "nothing to allocate for host");
        return s.finish(flags);
    }
    if (*hostPtr != nullptr) {
        void *old = *hostPtr;
        *hostPtr = nullptr;
        if (!STEP(s, cudaFreeHost(old), "cudaFreeHost"))
            return s.finish(flags);
    }
    STEP(s, cudaHostAlloc(hostPtr, bytes, hostAllocFlags(flags)), "cudaHostAlloc");
    return s.finish(flags);
}

const char *gvrGPUcreateStream(gvrGPUStream *stream, int32_t flags)
{
    Step s;
    if (stream == nullptr) {
        MISSING(s, "no stream to create");
        return s.finish(flags);
    }
    // Created into a local, so *stream changes on success only. A handle already there is
    // overwritten, not destroyed, unlike the blocks of the allocate functions, so the caller
    // destroys it first.
    cudaStream_t made = nullptr;
    if (STEP(s, cudaStreamCreate(&made), "cudaStreamCreate"))
        *stream = made;
    return s.finish(flags);
}

const char *gvrGPUdestroyStream(gvrGPUStream stream, int32_t flags)
{
    Step s;
    if (stream == nullptr)
        MISSING(s, "no stream to destroy");
    else
        STEP(s, cudaStreamDestroy(stream), "cudaStreamDestroy");
    return s.finish(flags);
}

const char *gvrGPUfreeDev(void *devPtr, int32_t flags)
{
    Step s;
    if (devPtr == nullptr)
        MISSING(s, "nothing to free for device");
    else
        STEP(s, cudaFree(devPtr), "cudaFree");
    return s.finish(flags);
}

const char *gvrGPUfreeHost(void *hostPtr, int32_t flags)
{
    Step s;
    if (hostPtr == nullptr)
        MISSING(s, "nothing to free for host");
    else
        STEP(s, cudaFreeHost(hostPtr), "cudaFreeHost");
    return s.finish(flags);
}

/* The three queries below have no missing-argument text of their own; a
 * NULL place for the answer is refused under the runtime step's name. */
const char *gvrGPUgetDevice(int32_t *device, int32_t flags)
{
    Step s;
    // Read into a local so that *device keeps its value when the runtime fails.
    int current = 0;
    if (device == nullptr)
        MISSING(s, "cudaGetDevice");
    else if (STEP(s, cudaGetDevice(&current), "cudaGetDevice"))
        *device = current;
    return s.finish(flags);
}

const char *gvrGPUgetDeviceCount(int32_t *count, int32_t flags)
{
    Step s;
    if (count == nullptr)
        MISSING(s, "cudaGetDeviceCount");
    else
        STEP(s, cudaGetDeviceCount(count), "cudaGetDeviceCount");
    return s.finish(flags);
}

// Waits for the current device's work before asking, so the figures are not taken while earlier
// work is still running. When the wait fails the figures are not asked for and both places stay as
// they were.
const char *gvrGPUmemInfo(size_t *freeBytes, size_t *totalBytes, int32_t flags)
{
    Step s;
    if (freeBytes == nullptr || totalBytes == nullptr)
        MISSING(s, "cudaMemGetInfo");
    else if (STEP(s, cudaDeviceSynchronize(), "cudaDeviceSynchronize"))
        STEP(s, cudaMemGetInfo(freeBytes, totalBytes), "cudaMemGetInfo");
    return s.finish(flags);
}

// The runtime fills byte by byte with the low byte of value: 0x101 writes bytes of 0x01, not
// 32-bit words.
const char *gvrGPUmemSet(void *devPtr, int32_t value, size_t bytes, int32_t flags)
{
    Step s;
    if (devPtr == nullptr || bytes == 0)
        MISSING(s, "nothing to memset on device");
    else
        STEP(s, cudaMemset(devPtr, value, bytes), "cudaMemset");
    return s.finish(flags);
}

// Without a stream the copy is finished on return. With one it is queued, and the host buffer must
// stay allocated and unread until gvrGPUsyncStream has returned for that stream.
const char *gvrGPUpullDev(void *host, const void *dev, size_t bytes, gvrGPUStream stream,
                          int32_t flags)
{
    Step s;
    if (host == nullptr || dev == nullptr || bytes == 0)
        MISSING(s, "nothing to pull from/to device");
    else if (stream != nullptr)
        STEP(s, cudaMemcpyAsync(host, dev, bytes, cudaMemcpyDeviceToHost, stream),
             "cudaMemcpyAsync");
    else
        STEP(s, cudaMemcpy(host, dev, bytes, cudaMemcpyDeviceToHost), "cudaMemcpy");
    return s.finish(flags);
}

// The mirror of gvrGPUpullDev, with the host block still the first argument although it is the
// source here. With a stream, the host block must not be changed or freed until the stream is
// synchronised.
const char *gvrGPUpushDev(const void *host, void *dev, size_t bytes, gvrGPUStream stream,
                          int32_t flags)
{
    Step s;
    if (host == nullptr || dev == nullptr || bytes == 0)
        MISSING(s, "nothing to push to/from device");
    else if (stream != nullptr)
        STEP(s, cudaMemcpyAsync(dev, host, bytes, cudaMemcpyHostToDevice, stream),
             "cudaMemcpyAsync");
    else
        STEP(s, cudaMemcpy(dev, host, bytes, cudaMemcpyHostToDevice), "cudaMemcpy");
    return s.finish(flags);
}

const char *gvrGPUsetDevice(int32_t device, int32_t flags)
{
    Step s;
    STEP(s, cudaSetDevice(device), "cudaSetDevice");
    return s.finish(flags);
}

// Waits for a device and leaves it current. The previous device is read before the switch, so the
// caller can go back to it with gvrGPUsetDevice. A negative device means the current one, and a
// NULL prevDevice skips the query. If the switch fails, *prevDevice has already been written.
const char *gvrGPUsyncDevice(int32_t device, int32_t *prevDevice, int32_t flags)
{
    Step s;
    if (prevDevice != nullptr) {
        int current = 0;
        if (!STEP(s, cudaGetDevice(&current), "cudaGetDevice"))
            return s.finish(flags);
        *prevDevice = current;
    }
    if (device >= 0 && !STEP(s, cudaSetDevice(device), "cudaSetDevice"))
        return s.finish(flags);
    STEP(s, cudaDeviceSynchronize(), "cudaDeviceSynchronize");
    return s.finish(flags);
}

// Blocks until the work queued on the stream is done. CUDA itself takes a null handle as the
// default stream, but here it is refused, so gvrGPUsyncDevice is the way to wait for that work.
const char *gvrGPUsyncStream(gvrGPUStream stream, int32_t flags)
{
    Step s;
    if (stream == nullptr)
        MISSING(s, "no stream to sync");
    else
        STEP(s, cudaStreamSynchronize(stream), "cudaStreamSynchronize");
    return s.finish(flags);
}

} // extern "C"
