/*
 * xumgpu.h - the GPU API: fifteen functions over the CUDA runtime that
 * choose GPUs, allocate device and page-locked host memory, copy, fill,
 * query and manage streams.
 *
 * Every function returns NULL on success, else the runtime's text for the
 * failing status (the runtime's own, never to be freed). The last argument,
 * flags, asks with bit 0x10 for one status line on standard error, on
 * success too:
 *   "CUDAStatus: <text or (null)>\tFile: gvrgpu\tLine: <n>\t Action: <step>\n"
 * A missing pointer, byte count or stream gives "invalid argument" without
 * any runtime operation. Nothing is kept between calls.
 */
#ifndef XUMGPU_H
#define XUMGPU_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XUMGPU_EXPORT __attribute__((visibility("default")))

/* The runtime's stream handle (cudaStream_t). */
typedef struct CUstream_st *gvrGPUStream;

/* Bit of flags: print the status line. */
#define GVRGPU_PRINT_STATUS 0x10
/* Bits of gvrGPUallocateHost's flags; flags 0 alone gives a portable block. */
#define GVRGPU_HOST_PORTABLE 0x2
#define GVRGPU_HOST_MAPPED 0x4
#define GVRGPU_HOST_WRITECOMBINED 0x8

/* 1: the switchable-graphics driver runs CUDA work on the discrete GPU. */
XUMGPU_EXPORT extern int32_t NvOptimusEnablementCuda;

XUMGPU_EXPORT const char *gvrGPUallocateDev(void **devPtr, size_t bytes, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUallocateHost(void **hostPtr, size_t bytes, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUcreateStream(gvrGPUStream *stream, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUdestroyStream(gvrGPUStream stream, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUfreeDev(void *devPtr, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUfreeHost(void *hostPtr, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUgetDevice(int32_t *device, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUgetDeviceCount(int32_t *count, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUmemInfo(size_t *freeBytes, size_t *totalBytes, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUmemSet(void *devPtr, int32_t value, size_t bytes, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUpullDev(void *host, const void *dev, size_t bytes,
                                        gvrGPUStream stream, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUpushDev(const void *host, void *dev, size_t bytes,
                                        gvrGPUStream stream, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUsetDevice(int32_t device, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUsyncDevice(int32_t device, int32_t *prevDevice, int32_t flags);
XUMGPU_EXPORT const char *gvrGPUsyncStream(gvrGPUStream stream, int32_t flags);

#ifdef __cplusplus
}
#endif

#endif /* XUMGPU_H */
