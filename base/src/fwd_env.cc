/*
 * fwd_env.cc - environment variables, read as the kernel options
 * "OSENV.<name>".
 */
#include <cstring>

#include "xu.h"
#include "xum.h"

namespace {

// Looks up an environment variable by asking the kernel for a prefixed option name twice, first
// for the size and then for the text. The result is a NUL-terminated block from the caller's pool,
// handed over only on success.
constexpr XUChar kPrefix[] = u"OSENV.";
constexpr size_t kPrefixUnits = 6;
constexpr size_t kNameRoom = 272;
/* Longest name that fits the option name with its prefix and a NUL. */
constexpr size_t kMaxNameUnits = kNameRoom - kPrefixUnits - 1;

void clear(XUChar **value, size_t *units)
{
    *value = nullptr;
    if (units != nullptr)
        *units = 0;
}

} // namespace

extern "C" XUStatus xuGetEnv(const XUChar *name, XUPoolh pool, XUChar **value, size_t *units)
{
    if (value == nullptr)
        return XU_ARGERROR;
    clear(value, units);
    if (name == nullptr || name[0] == 0 || pool == nullptr)
        return XU_ARGERROR;
    size_t nameUnits = 0;
    while (name[nameUnits] != 0) {
        // The bound is 265 units (272 - 6 - 1), so the longest name puts its NUL at index 271, the
        // last slot of optionName.
        if (++nameUnits > kMaxNameUnits)
            return XU_ARGERROR;
    }
    if (xuKernel == nullptr || xuKernel->xuOptionGet == nullptr)
        return XU_FAILED;

    XUChar optionName[kNameRoom];
    std::memcpy(optionName, kPrefix, kPrefixUnits * sizeof(XUChar));
    std::memcpy(optionName + kPrefixUnits, name, nameUnits * sizeof(XUChar));
    optionName[kPrefixUnits + nameUnits] = 0;
    size_t optionUnits = kPrefixUnits + nameUnits;

    size_t bytes = 0;
    XUStatus st = xuOptionGet(xuKernel, optionName, optionUnits, XU_OPT_TEXT, nullptr, &bytes);
    // Success without a buffer means no text to fetch: value stays null and units 0, and only the
    // status tells this from a failure.
    if (st == XU_OK)
        return XU_OK; /* defined and empty */
    if (st != XU_OPTTOOSMALL)
        return st;

    size_t room = bytes;
    // Sizes are in bytes. The extra 2 hold the closing NUL and are not offered to the second
    // query.
    auto *text = static_cast<XUChar *>(xumAlloc(pool, room + 2, 0));
    if (text == nullptr)
        return XU_NOMEM;
    st = xuOptionGet(xuKernel, optionName, optionUnits, XU_OPT_TEXT, text, &bytes);
    if (st == XU_OK && bytes > room)
        st = XU_OPTTOOSMALL;
    if (st != XU_OK) {
        /* Changed or gone between the two questions. */
        xumRelease(pool, text);
        return st;
    }
    text[bytes / 2] = 0;
    *value = text;
    if (units != nullptr)
        *units = bytes / 2;
    return XU_OK;
}
