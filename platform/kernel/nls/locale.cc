/*
 * locale.cc - locale objects of the language service: which names it knows,
 * making and releasing locales, their names, message texts, number symbols,
 * and the service's locale slots (default locale, by name, information).
 *
 * A name is known when the Unicode library has data for its language and,
 * when the name has a country, the country is a region it knows. Names are
 * kept in the library's canonical form ("de_DE").
 */
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/uregion.h>

#include <algorithm>
#include <new>
#include <set>

#include "nls/locale_object.h"

namespace xuk::nls {

namespace {

// Turns a caller's locale name into a LocaleObject and fills the function slots through which the
// locale and the service are used. A name passes through resolveLocaleName, which checks and
// canonicalizes it, and localeCreate then gathers the language name and number symbols once, so
// later calls read them from the object. Methods that receive a public pointer go back to the
// record through localeOf, which falls back to the session locale in the service state. That
// session locale also answers requests for the default locale and for information without a name.
const char kLocaleTypeName[] = "XUNlsLocale";

/* Old language codes the library keeps under their new names. */
const char *replacementLanguage(const std::string &lang)
{
    // The new code serves only to test whether the language is known; the locale's name stays as
    // canonicalizing left it. For "iw" the test also succeeds when the library lists just "he".
    static const char *const kPairs[][2] = {
        {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}, {"tl", "fil"},
    };
    for (auto &p : kPairs)
        if (lang == p[0])
            return p[1];
    return nullptr;
}

bool languageKnown(const std::string &lang)
{
    // Built once, on first use, from the language part of each locale the library lists, so
    // "de_DE" and "de_AT" both add just "de". Initialisation of a local static is thread-safe, and
    // the set is only read afterwards.
    static const std::set<std::string> kLanguages = [] {
        std::set<std::string> s;
        for (int32_t i = 0; i < uloc_countAvailable(); ++i) {
            char l[ULOC_LANG_CAPACITY];
            UErrorCode err = U_ZERO_ERROR;
            uloc_getLanguage(uloc_getAvailable(i), l, sizeof l, &err);
            if (U_SUCCESS(err) && err != U_STRING_NOT_TERMINATED_WARNING)
                s.insert(l);
        }
        return s;
    }();
    // A name such as "_DE" has a country but no language and is refused here.
    if (lang.empty())
        return false;
    if (kLanguages.count(lang) != 0)
        return true;
    const char *r = replacementLanguage(lang);
    return r != nullptr && kLanguages.count(r) != 0;
}

bool regionKnown(const char *country)
{
    UErrorCode err = U_ZERO_ERROR;
    const URegion *region = uregion_getRegionFromCode(country, &err);
    if (U_FAILURE(err) || region == nullptr)
        return false;
    // The library also has a region object for the placeholder code "ZZ", so finding a region is
    // not enough; its type must be a real one.
    return uregion_getType(region) != URGN_UNKNOWN;
}

bool wellFormed(std::string_view name)
{
    // The length must stay below the capacity so that a name of this size still leaves room for
    // the closing NUL in the library's buffers.
    if (name.empty() || name.size() >= ULOC_FULLNAME_CAPACITY)
        return false;
    // Letters, digits and the two separators are enough for a locale name. Refusing '@' and '.'
    // keeps callers from passing keywords or a character set, and refusing NUL keeps the later C
    // string calls from seeing a shortened name.
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

NumberSymbols readSymbols(const std::string &name)
{
    // These defaults stay in force for each symbol the library cannot supply, so a locale can be
    // made even when the number format does not open.
    NumberSymbols sym{u".", u",", u"-"};
    UErrorCode err = U_ZERO_ERROR;
    UNumberFormat *fmt = unum_open(UNUM_DECIMAL, nullptr, 0, name.c_str(), nullptr, &err);
    if (U_FAILURE(err))
        return sym;
    // Each read has its own error code, since the library skips its work when handed a code that
    // already reports failure. Text is taken by length, so a symbol filling all 16 units needs no
    // NUL.
    auto read = [&](UNumberFormatSymbol which, std::u16string &out) {
        UChar buf[16];
        UErrorCode e = U_ZERO_ERROR;
        int32_t n = unum_getSymbol(fmt, which, buf, 16, &e);
        if (U_SUCCESS(e) && n > 0 && n <= 16)
            out.assign(buf, buf + n);
    };
    read(UNUM_DECIMAL_SEPARATOR_SYMBOL, sym.decimal);
    read(UNUM_GROUPING_SEPARATOR_SYMBOL, sym.grouping);
    read(UNUM_MINUS_SIGN_SYMBOL, sym.minus);
    unum_close(fmt);
    return sym;
}

std::u16string languageName(const std::string &name)
{
    UChar buf[64];
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = uloc_getDisplayLanguage(name.c_str(), "en", buf, 64, &err);
    if (U_FAILURE(err) || n <= 0 || n > 64)
        return {};
    return std::u16string(buf, buf + n);
}

// The cast relies on pub being the first member of LocaleObject, so both share one address.
XUStatus destroyLocale(void *self)
{
    localeFree(reinterpret_cast<LocaleObject *>(self));
    return XU_OK;
}

XUStatus localeNameOp(XUNlsLocale *pub, XUChar *buf, size_t capacity, size_t *units)
{
    LocaleObject *loc = localeOf(pub);
    if (loc == nullptr)
        return XU_NOLOCALE;
    return copyOut(utf16Of(loc->name), buf, capacity, units);
}

XUStatus messageText(XUNlsLocale *pub, XUStatus status, const XUChar **text, int, int)
{
    LocaleObject *loc = localeOf(pub);
    if (text == nullptr)
        return XU_ARGERROR;
    *text = nullptr;
    if (loc == nullptr)
        return XU_NOLOCALE;
    // The locale supplies just the way to its kernel; the catalog is searched by status alone. The
    // catalog's own pointer is handed on, so the caller must not free it.
    const XUChar *t = catalogText(*loc->state->kernel, status);
    if (t == nullptr)
        return XU_NOTFOUND;
    *text = t;
    return XU_OK;
}

/* ---- service slots */

XUNlsLocale *defaultLocale(XUNls *nls)
{
    NlsState *st = stateOf(nls);
    return st->session != nullptr ? &st->session->pub : nullptr;
}

// Null stands both for an unknown name and for lack of memory. The new locale belongs to the
// caller, whose destroy slot frees it, and a country must be a known region here.
XUNlsLocale *localeByName(XUNls *nls, const XUChar *name, size_t units)
{
    if (name == nullptr || units == 0)
        return nullptr;
    auto resolved = resolveLocaleName(utf8Of(name, units), false);
    if (!resolved)
        return nullptr;
    LocaleObject *loc = localeCreate(*stateOf(nls), *resolved, false);
    return loc != nullptr ? &loc->pub : nullptr;
}

void fillName(XUChar (&dst)[64], size_t &units, const std::string &text)
{
    std::u16string t = utf16Of(text);
    // One of the 64 units is kept for the NUL: a text of 63 units fits whole, one of 64 is cut to
    // 63.
    units = t.size() < 64 ? t.size() : 63;
    std::copy(t.begin(), t.begin() + static_cast<ptrdiff_t>(units), dst);
    dst[units] = 0;
}

XUStatus localeInfo(XUNls *nls, const XUChar *name, size_t units, XUNlsLocaleInfo *info,
                    XUJnlh jnl)
{
    if (info == nullptr)
        return XU_ARGERROR;
    *info = XUNlsLocaleInfo{};
    std::string canonical;
    if (name == nullptr || units == 0) {
        LocaleObject *session = stateOf(nls)->session;
        if (session == nullptr)
            return XU_NOLOCALE;
        canonical = session->name;
    } else {
        // The country is not checked against the region data here, unlike in localeByName, so
        // information can be had for a name from which no locale would be made.
        auto resolved = resolveLocaleName(utf8Of(name, units), true);
        if (!resolved) {
            postMessage(jnl, XU_SEV_ERROR, XU_NOLOCALE);
            return XU_NOLOCALE;
        }
        canonical = *resolved;
    }
    fillName(info->primary, info->primaryUnits, canonical);
    char tag[ULOC_FULLNAME_CAPACITY];
    UErrorCode err = U_ZERO_ERROR;
    // Gives the hyphenated form, "de-DE" for "de_DE". If that fails, the secondary name stays
    // empty and the call still succeeds with the primary one.
    int32_t n = uloc_toLanguageTag(canonical.c_str(), tag, sizeof tag, FALSE, &err);
    if (U_SUCCESS(err) && n > 0 && n < static_cast<int32_t>(sizeof tag))
        fillName(info->secondary, info->secondaryUnits, std::string(tag, static_cast<size_t>(n)));
    return XU_OK;
}

} // namespace

std::optional<std::string> resolveLocaleName(std::string_view name, bool laxCountry)
{
    if (!wellFormed(name))
        return std::nullopt;
    std::string given(name);
    char canonical[ULOC_FULLNAME_CAPACITY];
    char lang[ULOC_LANG_CAPACITY];
    char country[ULOC_COUNTRY_CAPACITY];
    UErrorCode err = U_ZERO_ERROR;
    uloc_canonicalize(given.c_str(), canonical, sizeof canonical, &err);
    // A result that exactly fills the buffer counts as success with a warning but has no closing
    // NUL. It is refused because the next calls read it as a C string.
    if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    uloc_getLanguage(canonical, lang, sizeof lang, &err);
    uloc_getCountry(canonical, country, sizeof country, &err);
    if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    if (!languageKnown(lang))
        return std::nullopt;
    if (country[0] != 0 && !laxCountry && !regionKnown(country))
        return std::nullopt;
    char base[ULOC_FULLNAME_CAPACITY];
    // Canonicalizing can turn parts of a name into keywords after '@'; the base name drops them,
    // leaving language, script, country and variant.
    uloc_getBaseName(canonical, base, sizeof base, &err);
    if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING)
        return std::nullopt;
    return std::string(base);
}

// Returns null when memory runs out. The state is kept by pointer, not copied, so it must outlive
// the locale.
LocaleObject *localeCreate(NlsState &st, const std::string &name, bool kernelOwned)
{
    try {
        auto *loc = new LocaleObject();
        loc->state = &st;
        loc->name = name;
        loc->language = languageName(name);
        loc->symbols = readSymbols(name);
        loc->kernelOwned = kernelOwned;
        XUNlsLocale &pub = loc->pub;
        pub.generic.oven = XU_GENERIC_TAG;
        pub.generic.name = kLocaleTypeName;
        // Decides who may end the object: a kernel-owned locale gets keepObject instead of the
        // slot that deletes it.
        pub.generic.destroy = kernelOwned ? keepObject : destroyLocale;
        pub.maker = &st.service;
        // Points into the object's own string, so language must be set before this and left
        // unchanged while the locale lives.
        pub.languageName = loc->language.c_str();
        pub.languageUnits = loc->language.size();
        pub.encoding = kSessionEncoding;
        pub.localeCode = uloc_getLCID(name.c_str());
        pub.localeName = localeNameOp;
        pub.localeMessageText = messageText;
        fillLocaleFormatSlots(pub);
        fillLocaleScanSlots(pub);
        return loc;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

void localeFree(LocaleObject *loc) { delete loc; }

LocaleObject *localeOf(void *maybeLocale)
{
    auto *pub = static_cast<XUNlsLocale *>(maybeLocale);
    // The type name is compared by address, not by its letters, so only objects stamped by
    // localeCreate match. Null and objects of another type go on to the session locale below; a
    // non-null pointer must lead to a readable generic header.
    if (pub != nullptr && pub->generic.oven == XU_GENERIC_TAG &&
        pub->generic.name == kLocaleTypeName)
        return reinterpret_cast<LocaleObject *>(pub);
    Kernel *k = current();
    if (k == nullptr || k->nlsService == nullptr)
        return nullptr;
    return stateOf(k->nlsService)->session;
}

LocaleObject::~LocaleObject()
{
    // Slots never used are still null. The lock is not taken, so no other thread may be formatting
    // with this locale when it is freed.
    for (UDateFormat *f : dateFormats)
        if (f != nullptr)
            udat_close(f);
}

void fillLocaleSlots(XUNls &nls)
{
    nls.nlsDefaultLocale = defaultLocale;
    nls.nlsLocaleByName = localeByName;
    nls.nlsLocaleInfo = localeInfo;
}

} // namespace xuk::nls
