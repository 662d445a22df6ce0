/*
 * xuefmt.cc - the "xuefmt" extension: the format facility and its formats.
 * The rules of every format are written down in xuefmt.h.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "gvutf.h"
#include "xuefmt.h"
#include "xum.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xuefmt");

namespace {

/* ------------------------------------------------------------ texts */

/* The formats build their text as ASCII (the NL formats too) and widen it. */
XUStatus emit(XUFmtFormat *f, const std::string &text)
{
    // Room is checked before the first unit is written, so a text that does not fit leaves both
    // the buffer and outputUnits untouched. An empty text passes even without a buffer.
    if (text.size() > f->outputRoom || (f->output == nullptr && !text.empty()))
        return XU_OUTFULL;
    for (size_t i = 0; i < text.size(); ++i)
        f->output[i] = static_cast<unsigned char>(text[i]);
    f->outputUnits = text.size();
    return XU_OK;
}

// Pads on the left to w but does not cut: a longer text comes back whole, so callers that need a
// strict limit compare the size first.
std::string rightAlign(const std::string &s, size_t w)
{
    if (s.size() >= w)
        return s;
    return std::string(w - s.size(), ' ') + s;
}

std::string stars(size_t w) { return std::string(w, '*'); }

/* A missing value: "." or its letter; NULL for a number. */
bool missingText(double v, std::string *out)
{
    uint64_t bits;
    // The bits are copied because missing values are NaNs, which cannot be told apart by comparing
    // doubles.
    std::memcpy(&bits, &v, sizeof bits);
    // All of the top 16 bits must be set. Infinities and NaNs with other top bits are not missing
    // values; numericText turns them into stars.
    if ((bits >> 48) != 0xffff)
        return false;
    // The byte below the marker is the code. Letters run downward: 0xbe is A, 0xbd is B, and 0xa5,
    // 25 lower, is Z. Codes other than these and 0xd2 show as a point.
    unsigned code = static_cast<unsigned>((bits >> 40) & 0xff);
    if (code == 0xd2)
        *out = "_";
    else if (code >= 0xa5 && code <= 0xbe)
        *out = std::string(1, static_cast<char>('A' + (0xbe - code)));
    else
        *out = ".";
    return true;
}

// fmt must take an int precision and then a double, as "%.*f" does. The largest double has 309
// digits before the point, so 512 characters also hold the sign and the 31 decimals F may ask for.
std::string printf1(const char *fmt, int precision, double v)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, precision, v);
    return buf;
}

/* v with d decimals, halves rounded away from zero (the C library rounds
 * them to even). */
std::string fixed(double v, int d)
{
    const double scale = std::pow(10.0, d);
    // With v = 2.25 and d = 1 this is 22.5, which std::round takes to 23, giving 2.3; printing
    // 2.25 directly would give 2.2.
    const double scaled = v * scale;
    // From 2^53 on a double has no fraction left, so there is nothing to round and v is printed as
    // it is.
    if (std::fabs(scaled) < 9007199254740992.0)
        v = std::round(scaled) / scale;
    // Adding 0.0 turns a negative zero into a positive one: -0.001 with two decimals rounds to -0
    // and prints as "0.00", not "-0.00".
    return printf1("%.*f", d, v + 0.0);
}

/* Drop trailing zeros of a fraction, then a trailing point. */
void trimFraction(std::string &s)
{
    size_t dot = s.find('.');
    // Without a point the zeros belong to the whole number, so "100" must stay as it is.
    if (dot == std::string::npos)
        return;
    size_t end = s.size();
    // The exponent is set aside so that zeros are dropped from the mantissa: "1.500E+03" becomes
    // "1.5E+03".
    size_t e = s.find_first_of("Ee");
    std::string exponent;
    if (e != std::string::npos) {
        exponent = s.substr(e);
        end = e;
    }
    while (end > dot + 1 && s[end - 1] == '0')
        --end;
    // No decimals are left, so the point goes too: "2.000" becomes "2".
    if (end == dot + 1)
        --end;
    s = s.substr(0, end) + exponent;
}

// Counts digits from the first nonzero one up to an exponent, so "0.0012" has 2 and "1.23E-05" has
// 3. best uses this to weigh the plain form against the scientific one.
size_t significantDigits(const std::string &s)
{
    size_t n = 0;
    bool leading = true;
    for (char c : s) {
        if (c == 'E' || c == 'e')
            break;
        if (c < '0' || c > '9')
            continue;
        if (leading && c == '0')
            continue;
        leading = false;
        ++n;
    }
    return n;
}

/* BEST w: the form with the most significant digits that fits. */
std::string best(double v, size_t w)
{
    if (!std::isfinite(v))
        return stars(w);
    // Zero is answered here because the logarithms below need a value above zero.
    if (v == 0)
        return rightAlign("0", w);
    const bool negative = v < 0;
    const double a = std::fabs(v);
    const size_t sign = negative ? 1 : 0;
    /* Integers that fit are written whole. */
    if (a < 1e15 && std::floor(a) == a) {
        // Below 1e15 a whole double prints exactly. One that is too long goes on to the forms
        // below: 123456789012345 at width 12 ends as "1.234568E+14".
        std::string s = printf1("%.*f", 0, v);
        if (s.size() <= w)
            return rightAlign(s, w);
    }
    std::string plain;
    if (a >= 1) {
        int intDigits = static_cast<int>(std::floor(std::log10(a))) + 1;
        // If the sign and the whole digits alone exceed w, no plain form can fit, and plain stays
        // empty.
        if (sign + intDigits <= w) {
            // The extra 1 is for the point. For 3.14159 at width 5 there is one whole digit, so
            // three decimals are tried first.
            int dec = static_cast<int>(w) - static_cast<int>(sign) - intDigits - 1;
            // At most 15 significant digits are asked for, about what a double carries reliably.
            dec = std::max(0, std::min(dec, 15 - intDigits));
            // Rounding can add a whole digit, so the length is tested again at each step: 9.99 at
            // width 3 gives "10.0" with one decimal, too long, then "10" with none.
            for (; dec >= 0; --dec) {
                plain = fixed(v, dec);
                if (plain.size() <= w)
                    break;
            }
        }
    } else {
        // For 0.00123 the logarithm's floor is -3, so two zeros follow the point before the first
        // significant digit.
        int zeros = static_cast<int>(-std::floor(std::log10(a))) - 1; /* after the point */
        // The 2 is for the leading "0.", which is part of the plain form.
        int dec = static_cast<int>(w) - static_cast<int>(sign) - 2;
        dec = std::min(dec, 15 + zeros);
        // With no more decimals than leading zeros, no significant digit could be relied on to
        // show, so the scientific form is left to serve: 1e-30 at width 5 has room for 3 decimals
        // against 29 zeros.
        if (dec > zeros) {
            plain = fixed(v, dec);
            if (plain.size() > w)
                plain.clear();
        }
    }
    trimFraction(plain);
    if (!plain.empty() && significantDigits(plain) == 0)
        plain.clear(); /* a nonzero value shown as 0 says nothing */
    std::string sci;
    // Starts at 15 significant digits and drops one at a time, so the first text that fits is also
    // the most precise.
    for (int k = 14; k >= 0; --k) {
        std::string s = printf1("%.*E", k, v);
        if (s.size() <= w) {
            sci = s;
            trimFraction(sci);
            break;
        }
    }
    // A tie goes to the plain form. At width 8, 0.00001234 is "0.000012" with 2 digits against
    // "1.23E-05" with 3, so there the scientific form wins.
    if (!plain.empty() && (sci.empty() || significantDigits(plain) >= significantDigits(sci)))
        return rightAlign(plain, w);
    if (!sci.empty())
        return rightAlign(sci, w);
    return stars(w);
}

/* ------------------------------------------------------------ dates */

const char *const kMon[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                            "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char *const kMonth[] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};

/* Days from 1960-01-01 to a civil date (proleptic Gregorian). */
void civil(int64_t days, int64_t *y, unsigned *m, unsigned *d)
{
    // Moves the day count to start at 1 March of year 0. With years starting in March the leap day
    // comes last, so month lengths follow one formula.
    int64_t z = days - 3653 + 719468; /* 1960-01-01 is 3653 days before 1970-01-01 */
    // An era is 400 years, or 146097 days. The adjustment for negative z makes the division round
    // down, which keeps doe within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days so that dividing by 365 gives the year within the era. For day 59,
    // doe is 131486 and yoe is 359.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. Day 59 has doy 365, so mp is 11, which is February; January
    // and February then belong to the next calendar year, giving 29 February 1960.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Picks the longest form that w holds: dashes and a four-digit year from 11, no dashes from 9, a
// two-digit year from 7, else day and month. Widths between these are padded on the left, so 10
// shows the 9-character form after a space.
std::string dateText(int64_t days, size_t w)
{
    int64_t y;
    unsigned m, d;
    civil(days, &y, &m, &d);
    char buf[64];
    if (w >= 11)
        std::snprintf(buf, sizeof buf, "%02u-%s-%04lld", d, kMon[m - 1], static_cast<long long>(y));
    else if (w >= 9)
        std::snprintf(buf, sizeof buf, "%02u%s%04lld", d, kMon[m - 1], static_cast<long long>(y));
    else if (w >= 7)
        std::snprintf(buf, sizeof buf, "%02u%s%02lld", d, kMon[m - 1],
                      static_cast<long long>(((y % 100) + 100) % 100));
    else
        std::snprintf(buf, sizeof buf, "%02u%s", d, kMon[m - 1]);
    return rightAlign(buf, w);
}

/* h:mm:ss[.ddd] of a number of seconds, the widest form that fits w. */
std::string timeText(double seconds, size_t w, int dec)
{
    const bool negative = seconds < 0;
    double a = std::fabs(seconds);
    const double scale = std::pow(10.0, dec);
    // Rounding comes before the split into hours, minutes and seconds so that a carry reaches
    // them: 59.999 with two decimals becomes 60 and shows as 0:01:00.00, not as 60 seconds.
    a = std::round(a * scale) / scale;
    auto whole = static_cast<int64_t>(std::floor(a));
    const double frac = a - static_cast<double>(whole);
    const int64_t h = whole / 3600, mi = (whole / 60) % 60, s = whole % 60;
    const char *sg = negative ? "-" : "";
    char buf[96];
    if (dec > 0) {
        char fr[32];
        // frac prints as "0.50", and fr + 1 skips its zero so that ".50" can follow the seconds.
        std::snprintf(fr, sizeof fr, "%.*f", dec, frac);
        std::snprintf(buf, sizeof buf, "%s%lld:%02lld:%02lld%s", sg, static_cast<long long>(h),
                      static_cast<long long>(mi), static_cast<long long>(s), fr + 1);
        if (std::strlen(buf) <= w)
            return rightAlign(buf, w);
    }
    // The shorter forms drop parts without rounding again: 59.5 with two decimals at width 7 gives
    // "0:00:59", and 3661 at width 4 gives "1:01".
    std::snprintf(buf, sizeof buf, "%s%lld:%02lld:%02lld", sg, static_cast<long long>(h),
                  static_cast<long long>(mi), static_cast<long long>(s));
    if (std::strlen(buf) <= w)
        return rightAlign(buf, w);
    std::snprintf(buf, sizeof buf, "%s%lld:%02lld", sg, static_cast<long long>(h),
                  static_cast<long long>(mi));
    if (std::strlen(buf) <= w)
        return rightAlign(buf, w);
    std::snprintf(buf, sizeof buf, "%s%lld", sg, static_cast<long long>(h));
    if (std::strlen(buf) <= w)
        return rightAlign(buf, w);
    // Even the hours do not fit, and cutting them would show a wrong number.
    return stars(w);
}

std::string datetimeText(double seconds, size_t w, int dec)
{
    auto whole = static_cast<int64_t>(std::floor(seconds));
    // Integer division cuts toward zero, so negative values are shifted to round down: -1 gives
    // day -1, and the time within that day is 86399 seconds, or 23:59:59.
    int64_t days = whole >= 0 ? whole / 86400 : -((-whole + 86399) / 86400);
    const double inDay = seconds - static_cast<double>(days) * 86400.0;
    auto secs = static_cast<int64_t>(std::floor(inDay));
    const int64_t h = secs / 3600, mi = (secs / 60) % 60, s = secs % 60;
    char buf[128];
    // The time with its first colon takes 9 characters, so 18 is the least width for a four-digit
    // year and 16 for a two-digit one. Narrower forms keep the 7-character date.
    std::string date = dateText(days, w >= 18 ? 9 : 7);
    if (w >= 16) {
        std::snprintf(buf, sizeof buf, "%s:%02lld:%02lld:%02lld", date.c_str(),
                      static_cast<long long>(h), static_cast<long long>(mi),
                      static_cast<long long>(s));
        std::string out = buf;
        // Decimals are added when the point and all of them fit; otherwise they are left out as a
        // whole.
        if (dec > 0 && w >= out.size() + 1 + static_cast<size_t>(dec)) {
            char fr[32];
            std::snprintf(fr, sizeof fr, "%.*f", dec, inDay - std::floor(inDay));
            out += fr + 1;
        }
        return rightAlign(out, w);
    }
    // Below 16 the seconds go first, then the minutes, then the hour. The limits are the lengths
    // of the forms: 7 + 6 for hours and minutes, 7 + 3 for the hour.
    if (w >= 13)
        std::snprintf(buf, sizeof buf, "%s:%02lld:%02lld", date.c_str(), static_cast<long long>(h),
                      static_cast<long long>(mi));
    else if (w >= 10)
        std::snprintf(buf, sizeof buf, "%s:%02lld", date.c_str(), static_cast<long long>(h));
    else
        std::snprintf(buf, sizeof buf, "%s", date.c_str());
    return rightAlign(buf, w);
}

std::string clock12(int64_t secs)
{
    // Needs seconds that are not negative, since the remainder of a negative number is negative;
    // callers reduce them to the time of day first.
    const int64_t h = (secs / 3600) % 24, mi = (secs / 60) % 60, s = secs % 60;
    char buf[64];
    // Hours 0 and 12 both show as 12, so midnight is 12:00:00 AM and 13:00 is 01:00:00 PM.
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld %s",
                  static_cast<long long>(h % 12 == 0 ? 12 : h % 12), static_cast<long long>(mi),
                  static_cast<long long>(s), h < 12 ? "AM" : "PM");
    return buf;
}

std::string clock24(int64_t secs)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>((secs / 3600) % 24),
                  static_cast<long long>((secs / 60) % 60), static_cast<long long>(secs % 60));
    return buf;
}

std::string nlDate(int64_t days)
{
    int64_t y;
    unsigned m, d;
    civil(days, &y, &m, &d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %u, %lld", kMonth[m - 1], d, static_cast<long long>(y));
    return buf;
}

// Unlike the other date forms, an NL text that is too long is cut at the right rather than
// replaced by a shorter form.
std::string fitNl(const std::string &s, size_t w)
{
    return s.size() > w ? s.substr(0, w) : rightAlign(s, w);
}

/* ---------------------------------------------------------- formats */

enum class Kind { Best, Fixed, Char, Hex, Date, Time, DateTime, NlDate, NlDatm, NlDatmap, NlDatmtm, NlTimap };

// One format's name, kind and limits. loadOp copies the limits into the handle, and formatOp goes
// back to the row for defaults and the largest width.
struct FormatRow {
    const char *name;
    Kind kind;
    bool character;
    int64_t minW, maxW, defW, minD, maxD, defD;
};

// Names must be in capitals, because nameIs raises the letters of the requested name but not
// these. F must stay at index 1, where loadOp looks it up for a bare "$". A default width of 0
// means the text's own length.
const FormatRow kFormats[] = {
    {"BEST", Kind::Best, false, 1, 32, 12, 0, 0, 0},
    {"F", Kind::Fixed, false, 1, 32, 12, 0, 31, 0},
    {"$CHAR", Kind::Char, true, 0, 32767, 0, 0, 0, 0},
    {"$HEX", Kind::Hex, true, 0, 32767, 0, 0, 0, 0},
    {"DATE", Kind::Date, false, 5, 11, 7, 0, 0, 0},
    {"TIME", Kind::Time, false, 2, 20, 8, 0, 6, 0},
    {"DATETIME", Kind::DateTime, false, 7, 40, 16, 0, 6, 0},
    {"NLDATE", Kind::NlDate, false, 10, 200, 20, 0, 0, 0},
    {"NLDATM", Kind::NlDatm, false, 10, 200, 30, 0, 0, 0},
    {"NLDATMAP", Kind::NlDatmap, false, 10, 200, 32, 0, 0, 0},
    {"NLDATMTM", Kind::NlDatmtm, false, 10, 200, 20, 0, 0, 0},
    {"NLTIMAP", Kind::NlTimap, false, 10, 200, 20, 0, 0, 0},
};

// What a load allocates. It keeps its own pool handle, so formatting and releasing do not go
// through the facility.
struct Format {
    XUFmtFormat pub; /* first: the handle is the format */
    const FormatRow *row;
    XUPoolh pool;
};

// Valid because pub is the first member; it must stay there, as handles are turned back into
// formats by this cast.
Format *F(XUFmtFormat *f) { return reinterpret_cast<Format *>(f); }

// Gives the text as UTF-8, which is why $HEX shows é as C3A9. The length is worked out first to
// size the buffer, and the text is then cut to what was written.
std::string textInput(const XUFmtFormat *f)
{
    std::string out;
    const auto *t = static_cast<const XUChar *>(f->input);
    size_t n = f->input != nullptr ? f->inputSize : 0;
    out.resize(gvUtf8LenOfUtf16(t, n));
    size_t written = 0;
    gvUtf16ToUtf8(t, n, reinterpret_cast<uint8_t *>(out.data()), out.size(), nullptr, &written);
    out.resize(written);
    return out;
}

XUStatus numericText(const FormatRow &row, double v, size_t w, int dec, std::string *out)
{
    std::string miss;
    // Must precede the isfinite test: missing values are NaNs and would otherwise come out as
    // stars.
    if (missingText(v, &miss)) {
        *out = rightAlign(miss, w);
        return XU_OK;
    }
    if (!std::isfinite(v)) {
        *out = stars(w);
        return XU_OK;
    }
    switch (row.kind) {
    case Kind::Best:
        *out = best(v, w);
        break;
    case Kind::Fixed: {
        // When the asked decimals do not fit, BEST takes over: 123.456 as F with width 4 and 2
        // decimals needs 6 characters for "123.46", so " 123" is written.
        std::string s = fixed(v, dec);
        *out = s.size() <= w ? rightAlign(s, w) : best(v, w);
        break;
    }
    case Kind::Date:
        // The bounds in this switch keep the casts to int64_t in range, since converting a double
        // that is too large is undefined.
        if (std::fabs(v) > 1e9) {
            *out = stars(w);
            break;
        }
        *out = dateText(static_cast<int64_t>(std::floor(v)), w);
        break;
    case Kind::Time:
        *out = std::fabs(v) > 1e15 ? stars(w) : timeText(v, w, dec);
        break;
    case Kind::DateTime:
        *out = std::fabs(v) > 1e14 ? stars(w) : datetimeText(v, w, dec);
        break;
    default: {
        // Serves the NL kinds. At the bound, NLDATE's days times 86400 make 8.64e18, which still
        // fits an int64_t with its limit of about 9.22e18.
        if (std::fabs(v) > 1e14) {
            *out = stars(w);
            break;
        }
        const bool dateOnly = row.kind == Kind::NlDate;
        const bool timeOnly = row.kind == Kind::NlTimap;
        double seconds = dateOnly ? v * 86400.0 : v;
        auto whole = static_cast<int64_t>(std::floor(seconds));
        // Rounds down for negative values too, which leaves secs within 0 to 86399 as the clock
        // texts need.
        int64_t days = whole >= 0 ? whole / 86400 : -((-whole + 86399) / 86400);
        int64_t secs = whole - days * 86400;
        std::string s;
        if (row.kind == Kind::NlDate)
            s = nlDate(static_cast<int64_t>(std::floor(v)));
        else if (row.kind == Kind::NlDatm)
            s = nlDate(days) + " " + clock24(secs);
        else if (row.kind == Kind::NlDatmap)
            s = nlDate(days) + " " + clock12(secs);
        else if (row.kind == Kind::NlDatmtm)
            s = clock24(secs);
        else if (timeOnly)
            s = clock12(((whole % 86400) + 86400) % 86400);
        *out = fitNl(s, w);
        break;
    }
    }
    return XU_OK;
}

std::string hexOf(const std::string &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

/* Cut or pad a character format's text to w (0: as it is). */
std::string fitChar(std::string text, int64_t w)
{
    // Padding goes on the right, so character formats align left where the numeric ones align
    // right.
    if (w > 0) {
        if (text.size() > static_cast<size_t>(w))
            text.resize(static_cast<size_t>(w));
        else
            text.append(static_cast<size_t>(w) - text.size(), ' ');
    }
    return text;
}

/* A character format handed a number writes the number: $CHAR as BEST,
 * $HEX its eight bytes. */
std::string charOfNumber(const FormatRow &row, double v, int64_t w)
{
    // Shows the bytes in the order they have in memory, so the text depends on the machine's byte
    // order. All eight make 16 digits, cut or padded to w.
    if (row.kind == Kind::Hex)
        return fitChar(hexOf(std::string(reinterpret_cast<const char *>(&v), sizeof v)), w);
    std::string text;
    if (!missingText(v, &text)) {
        text = best(v, w > 0 ? static_cast<size_t>(w) : 12);
        // best pads on the left; those spaces are removed so that fitChar can align the number
        // left: 42 at width 4 becomes "42  ".
        size_t first = text.find_first_not_of(' ');
        text = first == std::string::npos ? std::string() : text.substr(first);
    }
    return fitChar(text, w);
}

XUStatus formatOp(XUFmtFormat *f)
{
    Format *fm = F(f);
    if (fm == nullptr || f->input == nullptr)
        return XU_ARGERROR;
    const FormatRow &row = *fm->row;
    // A width or number of decimals that is zero or negative asks for the row's default. For $CHAR
    // and $HEX the default is 0, so w stays 0 and the text keeps its length.
    const int64_t w = f->width > 0 ? f->width : row.defW;
    const int64_t d = f->decimals > 0 ? f->decimals : row.defD;
    if (w > row.maxW || d > 31)
        return XU_ARGERROR;
    const bool number = f->inputKind == XUFMT_INPUT_NUMBER;
    if (number && f->inputSize != sizeof(double))
        return XU_ARGERROR;
    double v = 0;
    // Copied rather than read through a cast pointer, as the input need not be aligned for a
    // double.
    if (number)
        std::memcpy(&v, f->input, sizeof v);
    try {
        std::string out;
        if (row.character) {
            if (number)
                out = charOfNumber(row, v, w);
            else if (row.kind == Kind::Char)
                out = fitChar(textInput(f), w);
            else
                out = fitChar(hexOf(textInput(f)), w);
        } else {
            if (!number)
                return XU_ARGERROR;
            XUStatus st = numericText(row, v, static_cast<size_t>(w), static_cast<int>(d), &out);
            if (st != XU_OK)
                return st;
        }
        return emit(f, out);
    } catch (...) {
        return XU_NOMEM;
    }
}

XUStatus releaseFormat(XUFmtFormat *f)
{
    if (f == nullptr)
        return XU_OK;
    Format *fm = F(f);
    // The pool handle lies inside the block being freed; it is read for the call before memFree
    // runs, and fm must not be used afterwards.
    return fm->pool->memFree(fm->pool, fm);
}

// Gives releaseFormat the signature that generic.destroy needs, so a format can be freed through
// its generic header as well.
XUStatus destroyFormat(void *self) { return releaseFormat(static_cast<XUFmtFormat *>(self)); }

/* ---------------------------------------------------------- facility */

struct Facility {
    XUFmtFacility pub;
    XUPoolh pool;
    const void *createParms;
};

bool nameIs(const XUChar *name, size_t units, const char *want)
{
    size_t n = std::strlen(want);
    // Lengths must be equal, so "BESTX" does not match BEST and name needs no terminator.
    if (units != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        XUChar c = name[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<XUChar>(c - 'a' + 'A');
        if (c != static_cast<unsigned char>(want[i]))
            return false;
    }
    return true;
}

XUFmtFormat *loadOp(XUFmtFacility *facility, const XUChar *name, size_t units, void *, int, int)
{
    if (facility == nullptr || name == nullptr)
        return nullptr;
    const FormatRow *row = nullptr;
    // A bare "$" stands for F, which right-aligns numbers: 2.25 at width 6 with one decimal gives
    // "   2.3".
    if (units == 1 && name[0] == '$')
        row = &kFormats[1];
    for (const FormatRow &r : kFormats)
        if (row == nullptr && nameIs(name, units, r.name))
            row = &r;
    if (row == nullptr)
        return nullptr;
    auto *fac = reinterpret_cast<Facility *>(facility);
    // Zeroed memory leaves width and decimals at 0, which formatOp reads as a request for the
    // defaults.
    auto *fm = static_cast<Format *>(fac->pool->memAlloc(fac->pool, sizeof(Format), XU_MEM_ZERO));
    if (fm == nullptr)
        return nullptr;
    fm->row = row;
    // Copied from the facility so that a format can still be released after the facility itself
    // has been.
    fm->pool = fac->pool;
    XUFmtFormat &f = fm->pub;
    f.generic.oven = XU_GENERIC_TAG;
    f.generic.name = "xuefmt format";
    f.generic.destroy = destroyFormat;
    f.minWidth = row->minW;
    f.maxWidth = row->maxW;
    f.defaultWidth = row->defW;
    f.minDecimals = row->minD;
    f.maxDecimals = row->maxD;
    f.defaultDecimals = row->defD;
    f.character = row->character;
    f.format = formatOp;
    f.release = releaseFormat;
    return &f;
}

XUStatus setParmsOp(XUFmtFacility *facility, const void *parms)
{
    if (facility == nullptr)
        return XU_ARGERROR;
    // Keeps the pointer and not a copy, so the parameters stay the caller's to own.
    reinterpret_cast<Facility *>(facility)->createParms = parms;
    return XU_OK;
}

XUStatus releaseOp(XUFmtFacility *facility)
{
    if (facility == nullptr)
        return XU_OK;
    auto *fac = reinterpret_cast<Facility *>(facility);
    return fac->pool->memFree(fac->pool, fac);
}

// The entries are matched by position, so their order must follow the members of XUFmtOps.
const XUFmtOps kOps = {loadOp, setParmsOp, releaseOp};

XUFmtFacility *facilityCreate(XUEfmtExt *ext)
{
    if (ext == nullptr)
        return nullptr;
    XUPoolh pool = xuExtPool(ext);
    auto *fac = static_cast<Facility *>(pool->memAlloc(pool, sizeof(Facility), XU_MEM_ZERO));
    if (fac == nullptr)
        return nullptr;
    // The eyecatcher by which efmtOps recognises a facility. It is four XUChar units without a
    // terminator, and sizeof gives their size in bytes.
    static const XUChar tag[4] = {'X', 'U', 'F', 'M'};
    std::memcpy(fac->pub.eyecatcher, tag, sizeof tag);
    fac->pub.ops = &kOps;
    fac->pool = pool;
    return &fac->pub;
}

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

// Declared ahead because the descriptor names realDestroy, while realDestroy needs the
// descriptor's address.
XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuefmt pool", sizeof(XUEfmtExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

// The entry point of the extension, with C linkage and default visibility so that it can be found
// by its plain name. The descriptor supplies the size to allocate and the destroy function; a
// failed creation is passed on as null.
extern "C" __attribute__((visibility("default"))) XUExtensionh xuefmt(XUHndlp handle,
                                                                      XUJnlh journal)
{
    auto *ext = static_cast<XUEfmtExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext != nullptr)
        ext->efmtFacilityCreate = facilityCreate;
    return ext;
}
