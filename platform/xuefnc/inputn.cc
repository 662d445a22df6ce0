/*
 * inputn.cc - INPUTN (text, informat): reads a text with an informat.
 *
 * The one informat offered, "ANYDTDTE." (any letter case), reads a date, or
 * the date of a datetime, in any of these forms (blanks around it are
 * ignored, month names in any case):
 *   15JAN2024, 15JAN24, 15-JAN-2024, 15 Jan 2024        day, month, year
 *   2024-01-15, 2024/01/15, 20240115                    year, month, day
 *   01/15/2024, 01-15-24                                month, day, year
 *   January 15, 2024; Jan 15 2024                       month name first
 * each optionally followed by a time (":", "T" or a blank, then hh:mm[:ss]),
 * which is ignored. Two-digit years 00-59 are 2000-2059, 60-99 1960-1999.
 *
 * The result is the day count from 1960-01-01; anything else, or a day that
 * does not exist, reads as the missing value with code 0. An informat INPUTN
 * does not know refuses argument 2.
 */
#include "library.h"

#include <cctype>
#include <string_view>

namespace efnc {

namespace {

const char *const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                               "july",    "august",   "september", "october", "november", "december"};

bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int monthDays(long long y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

/* Days from 1960-01-01 (proleptic Gregorian). */
long long daysFrom1960(long long y, int m, int d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 3653;
}

struct Cursor {
    std::string_view s;
    size_t i = 0;
    bool end() const { return i >= s.size(); }
    char peek() const { return end() ? '\0' : s[i]; }
};

/* Digits at the cursor: their value and how many there were. */
int digits(Cursor &c, long long *value)
{
    int n = 0;
    long long v = 0;
    while (!c.end() && std::isdigit(static_cast<unsigned char>(c.peek())) && n < 9) {
        v = v * 10 + (c.peek() - '0');
        ++c.i;
        ++n;
    }
    *value = v;
    return n;
}

/* A month name at the cursor: its three first letters, or the whole name. */
int monthName(Cursor &c)
{
    size_t start = c.i;
    while (!c.end() && std::isalpha(static_cast<unsigned char>(c.peek())))
        ++c.i;
    size_t n = c.i - start;
    if (n >= 3)
        for (int m = 0; m < 12; ++m) {
            std::string_view name = kMonths[m];
            if (n != 3 && n != name.size())
                continue;
            bool same = true;
            for (size_t k = 0; same && k < n; ++k)
                same = k < name.size() &&
                       std::tolower(static_cast<unsigned char>(c.s[start + k])) == name[k];
            if (same)
                return m + 1;
        }
    c.i = start;
    return 0;
}

long long fullYear(long long y, int ndigits)
{
    if (ndigits <= 2)
        return y < 60 ? 2000 + y : 1900 + y;
    return y;
}

/* What may follow a date: nothing, or a time that is ignored. */
bool timeTail(Cursor &c)
{
    if (c.end())
        return true;
    char sep = c.peek();
    if (sep != ':' && sep != 'T' && sep != 't' && sep != ' ')
        return false;
    ++c.i;
    while (c.peek() == ' ')
        ++c.i;
    long long v;
    if (digits(c, &v) < 1 || v > 24 || c.peek() != ':')
        return false;
    ++c.i;
    if (digits(c, &v) != 2 || v > 59)
        return false;
    if (c.peek() == ':') {
        ++c.i;
        if (digits(c, &v) != 2 || v > 60)
            return false;
        if (c.peek() == '.') {
            ++c.i;
            digits(c, &v);
        }
    }
    return c.end();
}

bool finish(Cursor &c, long long y, int m, long long d, long long *days)
{
    if (m < 1 || m > 12 || d < 1 || d > monthDays(y, m) || y < 1582 || y > 20000)
        return false;
    if (!timeTail(c))
        return false;
    *days = daysFrom1960(y, m, static_cast<int>(d));
    return true;
}

bool parse(std::string_view s, long long *days)
{
    Cursor c{s};
    long long a = 0;
    int na = digits(c, &a);
    if (na == 0) {
        /* Month name first: "January 15, 2024", "Jan 15 2024". */
        int m = monthName(c);
        if (m == 0)
            return false;
        while (c.peek() == ' ' || c.peek() == '-')
            ++c.i;
        long long d, y;
        if (digits(c, &d) < 1)
            return false;
        if (c.peek() == ',')
            ++c.i;
        while (c.peek() == ' ' || c.peek() == '-')
            ++c.i;
        int ny = digits(c, &y);
        if (ny != 2 && ny != 4)
            return false;
        return finish(c, fullYear(y, ny), m, d, days);
    }
    if (na == 8 && (c.end() || c.peek() == 'T' || c.peek() == ' ' || c.peek() == ':'))
        return finish(c, a / 10000, static_cast<int>(a / 100 % 100), a % 100, days);
    char sep = c.peek();
    if (std::isalpha(static_cast<unsigned char>(sep)) || sep == ' ' || sep == '-') {
        /* Day then month name: "15JAN2024", "15-JAN-24", "15 Jan 2024". */
        const size_t save = c.i;
        if (sep == ' ' || sep == '-')
            ++c.i;
        int m = monthName(c);
        if (m != 0) {
            if (c.peek() == ' ' || c.peek() == '-')
                ++c.i;
            long long y;
            int ny = digits(c, &y);
            if (ny != 2 && ny != 4)
                return false;
            return finish(c, fullYear(y, ny), m, a, days);
        }
        c.i = save;
    }
    if (sep != '-' && sep != '/' && sep != '.')
        return false;
    ++c.i;
    long long b;
    if (digits(c, &b) < 1 || c.peek() != sep)
        return false;
    ++c.i;
    long long e;
    int ne = digits(c, &e);
    if (na == 4) /* 2024-01-15 */
        return ne >= 1 && ne <= 2 && finish(c, a, static_cast<int>(b), e, days);
    if (ne != 2 && ne != 4) /* 01/15/2024 */
        return false;
    return finish(c, fullYear(e, ne), static_cast<int>(a), b, days);
}

bool informatKnown(std::string_view name)
{
    static constexpr std::string_view kAny = "ANYDTDTE.";
    if (name.size() != kAny.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != kAny[i])
            return false;
    return true;
}

bool readAnyDate(std::string_view text, long long *days)
{
    size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    return b < e && parse(text.substr(b, e - b), days);
}

} // namespace

int32_t fnInputn(Call &call)
{
    /* No date or informat name is longer; a longer text is no date. */
    char text[128], informat[16];
    size_t textBytes = 0, informatBytes = 0;
    if (!call.isText(1))
        return call.refuse(1);
    if (!call.narrowText(2, informat, sizeof informat, &informatBytes) ||
        !informatKnown({informat, informatBytes}))
        return call.refuse(2);
    long long days = 0;
    if (!call.narrowText(1, text, sizeof text, &textBytes) ||
        !readAnyDate({text, textBytes}, &days))
        return call.fail(XUEFNC_OK);
    return call.answer(static_cast<double>(days));
}

} // namespace efnc
