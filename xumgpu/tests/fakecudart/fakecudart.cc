/*
 * fakecudart.cc - the scripted runtime behind fakecudart.h: only the
 * operations the GPU API calls.
 */
#include <cuda_runtime_api.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fakecudart.h"

namespace {

// Stands in for the CUDA runtime by logging each operation and answering from a script. An
// operation first goes through record(), which appends the call to a shared list and takes the
// status scripted for that name, if there is one. On status 0 it gives its made-up answer,
// otherwise it leaves its outputs alone. Tests steer and inspect this through the fakeCuda
// functions, with a reset before each scenario. One mutex guards the call list, the script and the
// address counter.
std::mutex g_lock;
std::vector<FakeCudaCall> g_calls;
// One pending status per operation name: scripting the same operation again before it is called
// replaces the first status.
std::map<std::string, int> g_failNext;
int g_device = 0;
// Not set back by fakeCudaReset, so addresses handed out before and after a reset differ.
uintptr_t g_next = 0x10000;

/* Records the call; the scripted status when one is due, else 0. */
int record(const char *name, uintptr_t a = 0, uint64_t b = 0, int64_t c = 0)
{
    // The call is recorded before its outcome is known, so failing operations show up in the list
    // too.
    std::lock_guard<std::mutex> g(g_lock);
    FakeCudaCall call{};
    // The struct starts zeroed and at most 31 of its 32 bytes are copied, so the name stays
    // terminated.
    std::strncpy(call.name, name, sizeof call.name - 1);
    call.a = a;
    call.b = b;
    call.c = c;
    g_calls.push_back(call);
    auto it = g_failNext.find(name);
    if (it == g_failNext.end())
        return 0;
    int status = it->second;
    // Used up by this one call; the next call of the operation succeeds again.
    g_failNext.erase(it);
    return status;
}

// Takes the lock itself, so it must be called after record() has returned: std::mutex is not
// recursive. The first address is 0x10100, each later one 0x100 higher.
void *madeUp()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_next += 0x100;
    return reinterpret_cast<void *>(g_next);
}

cudaError_t result(int status) { return static_cast<cudaError_t>(status); }

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

} // namespace

extern "C" {

void fakeCudaReset(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.clear();
    g_failNext.clear();
    g_device = 0;
}

void fakeCudaFailNext(const char *operation, int status)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_failNext[operation] = status;
}

size_t fakeCudaCallCount(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_calls.size();
}

// The pointer leads into the vector, so it holds until the next recorded call or reset, either of
// which may move or drop the entries. An index past the end gives nullptr.
const FakeCudaCall *fakeCudaCallAt(size_t index)
{
    std::lock_guard<std::mutex> g(g_lock);
    return index < g_calls.size() ? &g_calls[index] : nullptr;
}

int fakeCudaCurrentDevice(void) { return g_device; }

// Does not go through record(), so looking up a text for a failed step adds no entry that a test
// would have to expect.
const char *cudaGetErrorString(cudaError_t error)
{
    switch (static_cast<int>(error)) {
    case 0:
        return "no error";
    case 1:
        return "invalid argument";
    case 2:
        return "out of memory";
    case 35:
        return "CUDA driver version is insufficient for CUDA runtime version";
    case 101:
        return "invalid device ordinal";
    default:
        return "unrecognized error code";
    }
}

cudaError_t cudaMalloc(void **devPtr, size_t size)
{
    int st = record("cudaMalloc", 0, size);
    if (st == 0)
        *devPtr = madeUp();
    return result(st);
}

cudaError_t cudaFree(void *devPtr) { return result(record("cudaFree", addr(devPtr))); }

// The size is kept in b and the allocation flags in c, where a test can read the runtime flags the
// API worked out.
cudaError_t cudaHostAlloc(void **pHost, size_t size, unsigned int flags)
{
    int st = record("cudaHostAlloc", 0, size, flags);
    if (st == 0)
        *pHost = madeUp();
    return result(st);
}

cudaError_t cudaFreeHost(void *ptr) { return result(record("cudaFreeHost", addr(ptr))); }

cudaError_t cudaStreamCreate(cudaStream_t *pStream)
{
    int st = record("cudaStreamCreate");
    if (st == 0)
        *pStream = static_cast<cudaStream_t>(madeUp());
    return result(st);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream)
{
    return result(record("cudaStreamDestroy", addr(stream)));
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream)
{
    return result(record("cudaStreamSynchronize", addr(stream)));
}

cudaError_t cudaGetDevice(int *device)
{
    int st = record("cudaGetDevice");
    if (st == 0)
        *device = g_device;
    return result(st);
}

// The range is checked after recording, so a refused device still appears in the calls: device 5
// is listed, then answered with 101, and the current device stays.
cudaError_t cudaSetDevice(int device)
{
    int st = record("cudaSetDevice", static_cast<uintptr_t>(device));
    if (st == 0 && (device < 0 || device > 1))
        st = 101;
    if (st == 0)
        g_device = device;
    return result(st);
}

cudaError_t cudaGetDeviceCount(int *count)
{
    int st = record("cudaGetDeviceCount");
    if (st == 0)
        *count = 2;
    return result(st);
}

// Keeps the current device in a, which shows a test whether the switch came before the wait.
cudaError_t cudaDeviceSynchronize(void)
{
    return result(record("cudaDeviceSynchronize", static_cast<uintptr_t>(g_device)));
}

cudaError_t cudaMemGetInfo(size_t *freeBytes, size_t *totalBytes)
{
    int st = record("cudaMemGetInfo");
    if (st == 0) {
        *freeBytes = 1000;
        *totalBytes = 4000;
    }
    return result(st);
}

cudaError_t cudaMemset(void *devPtr, int value, size_t count)
{
    return result(record("cudaMemset", addr(devPtr), count, value));
}

// Only the destination address is kept, in a. Together with the kind in c (1 host to device, 2
// device to host) it shows the direction; nothing is copied.
cudaError_t cudaMemcpy(void *dst, const void *src, size_t count, enum cudaMemcpyKind kind)
{
    return result(record("cudaMemcpy", addr(dst), count, kind));
}

// The stream is not recorded; the operation's name is what tells this from a plain copy.
cudaError_t cudaMemcpyAsync(void *dst, const void *src, size_t count, enum cudaMemcpyKind kind,
                            cudaStream_t stream)
{
    return result(record("cudaMemcpyAsync", addr(dst), count, kind));
}

} // extern "C"
