/*
 * host_cudajit.c - a host that loads the CUDA compile extension
 * "xucudajit", builds a small kernel and its host-side launcher with nvcc,
 * looks the launcher up in the library it built and calls it.
 *
 *   host_cudajit
 *
 * nvcc is the program the setting CUDA.NVCC names (in $XU_SETTINGS);
 * without it this host takes $CUDA_HOME/bin/nvcc when CUDA_HOME is set,
 * and the extension /usr/local/cuda/bin/nvcc otherwise. nvcc's own output
 * goes to the kernel's journal (standard error). Exit status: 0 when the
 * kernel was built and ran, 1 otherwise (the reason on standard error).
 */
#define EXAMPLE_NAME "host_cudajit"
#include "example.h"
#include "xucudajit.h"

/* The source: a kernel, and the launcher a host calls. Only what is
 * declared extern "C" can be looked up by its name. */
static const char kSource[] =
    "__global__ void scale(float *v, float k, int n)\n"
    "{\n"
    "    int i = blockIdx.x * blockDim.x + threadIdx.x;\n"
    "    if (i < n)\n"
    "        v[i] *= k;\n"
    "}\n"
    "\n"
    "extern \"C\" int scale_on_gpu(float *v, float k, int n)\n"
    "{\n"
    "    float *d = 0;\n"
    "    size_t bytes = n * sizeof(float);\n"
    "    cudaError_t st = cudaMalloc((void **)&d, bytes);\n"
    "    if (st == cudaSuccess)\n"
    "        st = cudaMemcpy(d, v, bytes, cudaMemcpyHostToDevice);\n"
    "    if (st == cudaSuccess) {\n"
    "        scale<<<(n + BLOCK - 1) / BLOCK, BLOCK>>>(d, k, n);\n"
    "        st = cudaGetLastError();\n"
    "    }\n"
    "    if (st == cudaSuccess)\n"
    "        st = cudaMemcpy(v, d, bytes, cudaMemcpyDeviceToHost);\n"
    "    cudaFree(d);\n"
    "    return (int)st;\n"
    "}\n";

typedef int (*ScaleFunc)(float *v, float k, int n);

/* CUDA_HOME, when set and CUDA.NVCC is not, names the installation. */
static void useCudaHome(XUHndlp h)
{
    const char *home = getenv("CUDA_HOME");
    if (home == NULL || *home == 0 || xuOptionExists(h, u"CUDA.NVCC", 9))
        return;
    size_t n = strlen(home);
    char *nvcc = (char *)malloc(n + sizeof "/lib64/libcudart.so");
    if (nvcc == NULL)
        return;
    strcat(strcpy(nvcc, home), "/bin/nvcc");
    exampleSetOption(h, "CUDA.NVCC", nvcc);
    strcat(strcpy(nvcc, home), "/lib64/libcudart.so");
    exampleSetOption(h, "CUDA.LIBCUDART", nvcc);
    free(nvcc);
}

/* Builds the source and calls the launcher; returns the exit status. */
static int build(xuimcCompiler *c, xuimcMessageSink *sink)
{
    c->xuimcAddDefine(c, "BLOCK=256");
    c->xuimcAppendCode(c, TRUE, kSource, -1);
    c->xuimcParseOptions(c, "O2");

    /* The stream owns the built library and its private temporary folder. */
    xuimcCodeStream *stream = c->xuimcCompile(c, sink, "scale");
    if (stream == NULL)
        return exampleFail("the compile failed (nvcc's output is above)", NULL,
                           XUIMC_COMPILE_FAILED);
    size_t units = 0;
    while (stream->dllPath[units] != 0)
        ++units;
    printf("built ");
    examplePrintWide(stdout, stream->dllPath, units);
    printf("\n");

    int rc = 1;
    ScaleFunc scale = (ScaleFunc)stream->xuimcLookup(stream, "scale_on_gpu");
    if (scale == NULL) {
        exampleFail("the library has no scale_on_gpu", NULL, XUIMC_SYMBOL_NOT_FOUND);
    } else {
        float v[4] = {1.0f, 2.0f, 3.0f, 4.0f};
        int st = scale(v, 2.5f, 4);
        if (st == 0) {
            printf("scaled by 2.5: %g %g %g %g\n", v[0], v[1], v[2], v[3]);
            rc = 0;
        } else {
            fprintf(stderr, EXAMPLE_NAME ": the kernel did not run: CUDA error %d (it needs a GPU "
                            "and its driver)\n", st);
        }
    }
    /* Unloads the library and removes its folder. */
    stream->xuimcCodeStreamDestroy(stream);
    return rc;
}

int main(int argc, char **argv)
{
    (void)argv;
    if (argc != 1) {
        fprintf(stderr, "usage: " EXAMPLE_NAME "\n");
        return 2;
    }
    int rc = 1;
    XUHndlp h = exampleKernel();
    CudajitInstance *jit = h != NULL ? (CudajitInstance *)exampleLoad(h, "xucudajit") : NULL;
    if (jit != NULL) {
        useCudaHome(h);
        /* Messages (nvcc's output among them) go to the kernel's journal. */
        xuimcMessageSink sink = {0};
        sink.journal = h->defaultJnl;
        xuimcCompiler *c = jit->xuimcCreateCompiler(jit, &sink, 0);
        if (c == NULL) {
            exampleFail("no compiler (is nvcc installed, or CUDA.NVCC set?)", NULL, XU_NOTFOUND);
        } else {
            rc = build(c, &sink);
            c->xuimcDestroy(c);
        }
        xuObjectDestroy(jit);
    }
    if (h != NULL)
        xuKernelDestroy(h);
    return rc;
}
