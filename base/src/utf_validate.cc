/*
 * utf_validate.cc - checking byte texts against the Unicode definition of
 * UTF-8: the public routine and its generic form.
 *
 * Well-formed sequences (first byte, then the range of the second, the rest
 * being 0x80-0xBF):
 *   00-7F | C2-DF 80-BF | E0 A0-BF | E1-EC 80-BF | ED 80-9F | EE-EF 80-BF
 *   F0 90-BF | F1-F3 80-BF | F4 80-8F
 */
#include "utf_impl.h"

namespace gvutf::generic {

XUStatus utf8Validate(const uint8_t *src, size_t srcBytes, size_t *validBytes)
{
    return validateFrom(src, 0, srcBytes, validBytes);
}

} // namespace gvutf::generic

extern "C" XUStatus gvUtf8Validate(const uint8_t *src, size_t srcBytes, size_t *validBytes)
{
    size_t at = 0;
    const XUStatus status = gvutf::gvUtfFormsActive().utf8Validate(src, srcBytes, &at);
    if (validBytes)
        *validBytes = at;
    return status;
}
