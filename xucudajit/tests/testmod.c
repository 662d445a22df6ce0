/* The library the fake nvcc hands out as its build. */
__attribute__((visibility("default"))) int answer(void) { return 42; }
