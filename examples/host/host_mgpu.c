/*
 * host_mgpu.c - a host of the GPU API libxumgpu: lists the GPUs with their
 * memory.
 *
 *   host_mgpu
 *
 * libxumgpu is a plain shared library over the CUDA runtime, not a kernel
 * extension: a host links it (-lxumgpu) and calls its functions; no kernel
 * is involved. Each function returns NULL on success, else the runtime's
 * text for what failed. Exit status: 0 when the GPUs were listed, or when
 * there is none (one line "No GPU: ..." says why); 1 when the runtime
 * failed on a GPU it reported.
 */
#include <stdio.h>

#include "xumgpu.h"

int main(int argc, char **argv)
{
    (void)argv;
    if (argc != 1) {
        fprintf(stderr, "usage: host_mgpu\n");
        return 2;
    }
    /* Without a GPU, or without its driver, the count is where it shows. */
    int32_t count = 0;
    const char *error = gvrGPUgetDeviceCount(&count, 0);
    if (error != NULL || count == 0) {
        printf("No GPU: %s\n", error != NULL ? error : "the CUDA runtime reports no device");
        return 0;
    }
    printf("%d GPU%s\n", (int)count, count == 1 ? "" : "s");

    /* Memory is asked of the current device: visit each, then go back. */
    int32_t current = 0;
    error = gvrGPUgetDevice(&current, 0);
    for (int32_t d = 0; d < count && error == NULL; ++d) {
        size_t freeBytes = 0, totalBytes = 0;
        error = gvrGPUsetDevice(d, 0);
        if (error == NULL)
            error = gvrGPUmemInfo(&freeBytes, &totalBytes, 0);
        if (error == NULL)
            printf("GPU %d: %zu bytes of memory, %zu free\n", (int)d, totalBytes, freeBytes);
    }
    if (error == NULL)
        error = gvrGPUsetDevice(current, 0);
    if (error != NULL) {
        fprintf(stderr, "host_mgpu: %s\n", error);
        return 1;
    }
    return 0;
}
