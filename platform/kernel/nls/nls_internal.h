/*
 * nls_internal.h - private map of the language service.
 *
 * The service is one NlsState whose first member is the XUNls table handed
 * out as kernel->nls. Each concern lives in its own file and fills its slots
 * of the table through its fill function; objects the service hands out
 * (locales, transcoders, pipelines, collators) are C++ records whose first
 * member is the public C record.
 */
#ifndef XUKERNEL_NLS_INTERNAL_H
#define XUKERNEL_NLS_INTERNAL_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel.h"

namespace xuk {

namespace nls {
struct LocaleObject;
}

struct NlsState {
    XUNls service; /* first: kernel->nls points here */
    Kernel *kernel = nullptr;
    nls::LocaleObject *session = nullptr; /* the session locale, never freed by callers */
    void *transcoders[8] = {};            /* the kernel's transcoders table */
    XUNlsNumberFormatter utf16Formatter{};
    XUNlsNumberFormatter utf8Formatter{};
};

namespace nls {

/* The session encoding on Linux: UTF-8. */
constexpr NLScei kSessionEncoding = NLSCEI_UTF8;
/* The locale of every session. */
constexpr const char *kSessionLocale = "en_US";

inline NlsState *stateOf(XUNls *nls) { return reinterpret_cast<NlsState *>(nls); }

/* A no-op destroy for the objects the kernel keeps. */
XUStatus keepObject(void *self);

/* ---- encodings (encodings.cc) */
NLScei canonicalEncoding(NLScei id); /* 171 and 266 -> the session encoding */
const char *converterName(NLScei id); /* nullptr: no converter for the id */

/* ---- characters and case (chars.cc) */
void fillCharSlots(XUNls &nls);

/* ---- transcoders (transcode.cc) and pipelines (pipeline.cc) */
/* A transcoder from one encoding to another; nullptr when either cannot be
 * opened. kernelOwned: destroy does nothing (freed by transcoderFree). */
XUTranscoder *transcoderCreate(NLScei from, NLScei to, bool kernelOwned);
void transcoderFree(XUTranscoder *tc);
void fillTranscodeSlots(XUNls &nls);
void fillPipelineSlots(XUNls &nls);

/* ---- locales (locale.cc, locale_format.cc, locale_scan.cc) */
/* Symbols of a locale's numbers. */
struct NumberSymbols {
    std::u16string decimal;
    std::u16string grouping;
    std::u16string minus;
};
/* The canonical name of a locale the service knows, from a name as given
 * ("de_DE", "de-DE", "de"); nothing for an unknown one. laxCountry: a known
 * language with a country the service does not know still resolves. */
std::optional<std::string> resolveLocaleName(std::string_view name, bool laxCountry);
/* kernelOwned: destroy does nothing (freed by localeFree). */
LocaleObject *localeCreate(NlsState &st, const std::string &name, bool kernelOwned);
void localeFree(LocaleObject *loc);
/* The locale behind a locale pointer, or the session locale when the pointer
 * is not one of the service's locales (callers may pass another handle). */
LocaleObject *localeOf(void *maybeLocale);
void fillLocaleSlots(XUNls &nls);
void fillLocaleFormatSlots(XUNlsLocale &loc);
void fillLocaleScanSlots(XUNlsLocale &loc);

/* ---- numbers (numbers.cc) */
void fillNumberSlots(XUNls &nls);
/* printf-style text of a double under numFormat's style bits (C locale).
 * false for a width or precision beyond any sensible text. */
bool formatPrintf(double value, int width, int precision, uint32_t style, std::string &out);
/* The locale text of a double. general: precision 0 gives the shortest text
 * that reads back as the same double, else that many significant digits;
 * otherwise fixed with precision decimals (below 0: 6). */
std::u16string formatLocaleDouble(const NumberSymbols &sym, double value, int precision,
                                  bool general, bool grouping);
std::u16string formatLocaleInteger(const NumberSymbols &sym, int64_t value, int minDigits,
                                   bool grouping);

/* ---- matching and collation (like.cc, collator.cc) */
void fillLikeSlots(XUNls &nls);
void fillCollatorSlots(XUNls &nls);

/* ---- text helpers */
inline std::string utf8Of(const XUChar *text, size_t units) { return toUtf8(text, units); }
inline std::u16string utf16Of(std::string_view utf8) { return toU16(utf8); }
/* Copy text into a caller's buffer: XU_TEXTTOOLONG with the units needed when
 * it does not fit; a NUL follows when there is room. */
XUStatus copyOut(const std::u16string &text, XUChar *buf, size_t capacity, size_t *units);

/* Post a message id to a journal (no arguments). */
void postMessage(XUJnlh jnl, int severity, XUStatus id);

} // namespace nls
} // namespace xuk

#endif
