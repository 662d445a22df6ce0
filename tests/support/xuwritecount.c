/*
 * xuwritecount.c - a preload library for end-to-end tests: counts the
 * write(2) calls a program makes on standard output and reports the count on
 * standard error when the program ends ("writes to standard output: N").
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static unsigned long stdoutWrites;

__attribute__((visibility("default"))) ssize_t write(int fd, const void *bytes, size_t count)
{
    static ssize_t (*real)(int, const void *, size_t);
    if (real == NULL)
        real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    if (fd == STDOUT_FILENO)
        __atomic_add_fetch(&stdoutWrites, 1, __ATOMIC_RELAXED);
    return real(fd, bytes, count);
}

__attribute__((destructor)) static void report(void)
{
    char line[64];
    int n = snprintf(line, sizeof line, "writes to standard output: %lu\n", stdoutWrites);
    if (n > 0) {
        ssize_t (*real)(int, const void *, size_t) =
            (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
        real(STDERR_FILENO, line, (size_t)n);
    }
}
