/* What the fake nvcc hands out as the build of host_cudajit's source: the
 * same launcher, scaling on the CPU, so the host's lookup and call run. */
__attribute__((visibility("default"))) int scale_on_gpu(float *v, float k, int n)
{
    for (int i = 0; i < n; ++i)
        v[i] *= k;
    return 0;
}
