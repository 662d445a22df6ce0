/*
 * options.cc - option objects of "netagent": the TLS settings of a
 * connection, under xuitcp's names. "SSLCALISTLOC" is xuitcp's AddCAFile.
 */
#include <new>

#include "netagent_impl.h"

namespace nagent {

namespace {

// Keeps the TLS settings of a connection as a list of name and value pairs. Both setters end in
// optionsSetW, which replaces the caller's name by xuitcp's own spelling and refuses a name it
// cannot match; optionsSet merely converts its texts first. The list is read back through
// optionsSettings. The handle given out is the address of the first member, so a cast turns it
// back into the whole object.
struct Options {
    HTOptions pub; /* first */
    Settings settings;
};

/* xuitcp's names; another is refused here rather than at the handshake. */
#define NAGENT_NAME(name_) name_,
const char16_t *const kNames[] = {TCP_TLS_SETTING_NAMES(NAGENT_NAME)};
#undef NAGENT_NAME

bool caseBlindEq(const std::u16string &a, const char16_t *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i) {
        char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? char16_t(a[i] + 32) : a[i];
        char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? char16_t(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return i == a.size() && b[i] == 0;
}

XUStatus optionsDestroy(void *self)
{
    delete static_cast<Options *>(self);
    return XU_OK;
}

const Settings kNoSettings;

} // namespace

HTOptions *optionsCreate(void *, XUPoolh)
{
    auto *o = new (std::nothrow) Options();
    if (o == nullptr)
        return nullptr;
    o->pub.generic.oven = XU_GENERIC_TAG;
    o->pub.generic.name = "netagent options";
    o->pub.generic.destroy = optionsDestroy;
    return &o->pub;
}

XUStatus optionsSetW(HTOptions *options, const XUChar *name, const XUChar *value)
{
    if (options == nullptr || name == nullptr || value == nullptr)
        return XU_ARGERROR;
    std::u16string n(reinterpret_cast<const char16_t *>(name));
    const char16_t *known = nullptr;
    if (caseBlindEq(n, u"SSLCALISTLOC"))
        known = TCP_TLS_ADDCAFILE;
    // A name matched above stays as it is; otherwise the first match counts. What is kept is the
    // table's pointer, so a name typed in another letter case is stored in the table's spelling.
    for (const char16_t *k : kNames)
        if (known == nullptr && caseBlindEq(n, k))
            known = k;
    if (known == nullptr)
        return XU_ARGERROR;
    try {
        // The texts are copied, so the caller may free its own. Setting a name twice appends a
        // second pair and leaves the first.
        reinterpret_cast<Options *>(options)->settings.emplace_back(
            known, reinterpret_cast<const char16_t *>(value));
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    return XU_OK;
}

XUStatus optionsSet(HTOptions *options, const char *name, const char *value)
{
    if (name == nullptr || value == nullptr)
        return XU_ARGERROR;
    std::u16string n, v;
    try {
        n = utf16Of(name);
        v = utf16Of(value);
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    return optionsSetW(options, n.c_str(), v.c_str());
}

XUStatus optionsFree(HTOptions *options)
{
    return options != nullptr ? options->generic.destroy(options) : XU_ARGERROR;
}

const Settings &optionsSettings(HTOptions *options)
{
    return options != nullptr ? reinterpret_cast<Options *>(options)->settings : kNoSettings;
}

} // namespace nagent
