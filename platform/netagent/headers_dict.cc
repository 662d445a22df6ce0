/*
 * headers_dict.cc - a dictionary of header lines in place of a header list:
 * callers that keep their headers in an xudictionary (name to value text)
 * hand it to htSendRequest as it is.
 */
#include <cstring>
#include <new>

#include "netagent_impl.h"
#include "xudictionary.h"

namespace nagent {

namespace {

bool isDictionary(HTHeaderList *given)
{
    auto *hdr = reinterpret_cast<XUInstanceHdr *>(given);
    return hdr->oven == XU_GENERIC_TAG && hdr->isA != nullptr &&
           hdr->isA(hdr, XU_TYPE_DICTIONARY) != FALSE;
}

/* A value's text as UTF-8; false for a value that is no text. */
bool valueText(void *value, std::string *out)
{
    auto *hdr = static_cast<XUInstanceHdr *>(value);
    if (hdr == nullptr || hdr->isA == nullptr)
        return false;
    if (hdr->isA(hdr, XU_TYPE_U8STRING)) {
        auto *s = static_cast<XUU8String *>(value);
        if (s->len < 0 || (s->stg == nullptr && s->len > 0))
            return false;
        out->assign(s->stg != nullptr ? s->stg : "", static_cast<size_t>(s->len));
        return true;
    }
    if (hdr->isA(hdr, XU_TYPE_STRING)) {
        auto *s = static_cast<XUString *>(value);
        if (s->len < 0 || (s->stg == nullptr && s->len > 0))
            return false;
        out->clear();
        if (s->len > 0 && !utf8Of(s->stg, static_cast<size_t>(s->len), out))
            return false;
        return true;
    }
    return false;
}

} // namespace

XUStatus requestHeaders(HTHeaderList *given, std::unique_ptr<HeaderList> *made,
                        HeaderList **list)
{
    *list = nullptr;
    if (given == nullptr)
        return XU_OK;
    if (isHeaderList(given)) {
        *list = asHeaderList(given);
        return XU_OK;
    }
    if (!isDictionary(given))
        return XU_ARGERROR;
    auto *d = reinterpret_cast<XUDictionary *>(given);
    made->reset(headerListCreate());
    if (*made == nullptr)
        return XU_NOMEM;
    size_t count = d->dictCount(d);
    for (size_t i = 0; i < count; ++i) {
        const XUChar *key = nullptr;
        size_t units = 0;
        void *value = nullptr;
        if (d->dictEntryAt(d, i, &key, &units, &value) != XU_OK)
            return XU_ARGERROR;
        std::string name, text;
        if (!utf8Of(key, units, &name) || !valueText(value, &text))
            return XU_ARGERROR;
        XUStatus st = headerPut(made->get(), name, text);
        if (st != XU_OK)
            return st;
    }
    *list = made->get();
    return XU_OK;
}

} // namespace nagent
