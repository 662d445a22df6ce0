/*
 * utf_dispatch.cc - the generic form's table and the choice of form: AVX2
 * where the processor has it, else the SSE2 baseline of x86-64. The choice
 * is made once, on first use.
 */
#include "utf_impl.h"

namespace gvutf {

const Forms gvUtfFormsGeneric = {
    "generic",
    generic::utf8ToUtf16,
    generic::utf16ToUtf8,
    generic::utf8Validate,
    generic::utf16LenOfUtf8,
    generic::utf8LenOfUtf16,
    generic::charCountN,
    generic::charCountSync,
};

bool gvUtfFormUsable(const Forms &forms)
{
#if defined(__x86_64__)
    if (&forms == &gvUtfFormsAvx2) {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }
#else
    if (&forms == &gvUtfFormsAvx2)
        return false;
#endif
    return true;
}

const Forms &gvUtfFormsActive()
{
    static const Forms *const active =
        gvUtfFormUsable(gvUtfFormsAvx2) ? &gvUtfFormsAvx2 : &gvUtfFormsSse2;
    return *active;
}

} // namespace gvutf
