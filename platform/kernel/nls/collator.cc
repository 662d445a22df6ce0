/*
 * collator.cc - collators: locale ordering of texts by the Unicode
 * Collation Algorithm with the locale's tailoring.
 *
 * Options of the creation record: 0x80 is the base every caller sets; 0x04
 * lowers the strength to secondary, so case no longer counts ("a" = "A")
 * while accents still do. Texts are XUChar (encoding 25) or UTF-8 (20).
 */
#include <unicode/ucol.h>

#include <iterator>
#include <limits>
#include <new>

#include "nls/nls_internal.h"
#include "gvnothrow.hh"

namespace xuk::nls {

namespace {

// Creates collators that order two texts by locale rules, and compares texts through them. The
// create function validates the record, picks encoding and locale, opens the library's collator
// and hands out the public part of a heap object. Compare and destroy get that pointer back and
// cast it to the whole object, which also holds the library handle and the text encoding fixed at
// creation.
const char kCollatorTypeName[] = "XUNlsCollator";

// Owns the library handle. The casts in compare and destroyCollator rely on pub staying the first
// member, so that its address is also the object's address.
struct CollatorObject {
    XUNlsCollator pub; /* first: handed out */
    UCollator *collator = nullptr;
    NLScei encoding = NLSCEI_UTF16;
    ~CollatorObject() { ucol_close(collator); }
};

int32_t signOf(UCollationResult r) { return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0; }

// Lengths are in bytes for both encodings. *result is written on success and left untouched on an
// error return.
XUStatus compare(XUNlsCollator *pub, const void *a, size_t aBytes, const void *b, size_t bBytes,
                 int, int32_t *result)
{
    // The library takes 32-bit lengths and reads a negative one as "zero-terminated", so a larger
    // size must be refused before the casts below.
    constexpr size_t kMax = std::numeric_limits<int32_t>::max();
    if (pub == nullptr || result == nullptr || (a == nullptr && aBytes != 0) ||
        (b == nullptr && bBytes != 0) || aBytes > kMax || bBytes > kMax)
        return XU_ARGERROR;
    auto *c = reinterpret_cast<CollatorObject *>(pub);
    // A null text of length 0 counts as an empty text; the library gets a real address instead of
    // null.
    static const char kEmpty[2] = {};
    if (a == nullptr)
        a = kEmpty;
    if (b == nullptr)
        b = kEmpty;
    if (c->encoding == NLSCEI_UTF8) {
        UErrorCode err = U_ZERO_ERROR;
        UCollationResult r = ucol_strcollUTF8(c->collator, static_cast<const char *>(a),
                                              static_cast<int32_t>(aBytes),
                                              static_cast<const char *>(b),
                                              static_cast<int32_t>(bBytes), &err);
        if (U_FAILURE(err))
            return XU_FAILED;
        *result = signOf(r);
        return XU_OK;
    }
    // UTF-16 lengths are halved for the library: 6 bytes are 3 units, while 5 bytes are refused.
    if (aBytes % 2 != 0 || bBytes % 2 != 0)
        return XU_ARGERROR; /* not whole XUChar units */
    *result = signOf(ucol_strcoll(c->collator, static_cast<const UChar *>(a),
                                  static_cast<int32_t>(aBytes / 2), static_cast<const UChar *>(b),
                                  static_cast<int32_t>(bBytes / 2)));
    return XU_OK;
}

XUStatus destroyCollator(void *self)
{
    delete reinterpret_cast<CollatorObject *>(self);
    return XU_OK;
}

// No method name means the default. Otherwise the name must be "UCA" in any ASCII case: 'u' (0x75)
// minus 32 gives 'U' (0x55).
bool methodSupported(const XUNlsCollatorParms &parms)
{
    if (parms.methodUnits == 0)
        return true;
    if (parms.methodUnits != 3)
        return false;
    const char16_t uca[] = u"UCA";
    for (size_t i = 0; i < 3; ++i) {
        char16_t c = parms.method[i];
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
        if (c != uca[i])
            return false;
    }
    return true;
}

XUStatus collatorCreate(XUNls *, const XUNlsCollatorParms *parms, int, XUNlsCollator **out,
                        void *, uint32_t *outWord)
{
    if (out == nullptr)
        return XU_ARGERROR;
    *out = nullptr;
    if (parms == nullptr)
        return XU_ARGERROR;
    if (outWord != nullptr)
        *outWord = 0;
    if (parms->nameUnits >= std::size(parms->localeName) ||
        parms->methodUnits >= std::size(parms->method))
        return XU_ARGERROR;
    if (!methodSupported(*parms))
        return XU_NOTSUPPORTED;
    // Resolve the user and system identifiers first, so that the check below sees the encoding
    // they stand for.
    NLScei encoding = canonicalEncoding(static_cast<NLScei>(parms->encoding));
    if (encoding != NLSCEI_UTF16 && encoding != NLSCEI_UTF8)
        return XU_NOTSUPPORTED;
    std::string name = kSessionLocale;
    if (parms->nameUnits > 0) {
        auto resolved = resolveLocaleName(utf8Of(parms->localeName, parms->nameUnits), false);
        if (!resolved)
            return XU_NOLOCALE;
        name = *resolved;
    }
    auto *c = new (std::nothrow) CollatorObject();
    if (c == nullptr)
        return XU_NOMEM;
    // Until *out is set, the object belongs to this function and each failure has to delete it.
    UErrorCode err = U_ZERO_ERROR;
    c->collator = ucol_open(name.c_str(), &err);
    if (U_FAILURE(err)) {
        delete c;
        return XU_FAILED;
    }
    if (parms->options & XU_COLL_OPT_STRENGTH)
        ucol_setStrength(c->collator, UCOL_SECONDARY);
    c->encoding = encoding;
    c->pub.generic.oven = XU_GENERIC_TAG;
    c->pub.generic.name = kCollatorTypeName;
    c->pub.generic.destroy = destroyCollator;
    c->pub.compare = compare;
    *out = &c->pub;
    return XU_OK;
}

} // namespace

void fillCollatorSlots(XUNls &nls) { nls.nlsCollatorCreate = gvNoThrowSlot<collatorCreate>; }

} // namespace xuk::nls
