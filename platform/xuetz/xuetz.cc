/*
 * xuetz.cc - the "xuetz" extension: offsets of named time zones, for the
 * dates of HTTP cookies and mail headers.
 *
 * Abbreviations come from a fixed table (the common ones of mail and HTTP
 * dates; an abbreviation means one offset, whatever the date), numeric
 * offsets are read directly, and region names go to the ICU time-zone
 * database at the current instant.
 */
#include <cctype>
#include <cstring>
#include <string>

#include <unicode/ucal.h>

#include "gvnothrow.hh"
#include "xuetz.h"
#include "xuext.h"
#include "xuversion.h"

XU_VERSION_COMPONENTS("xucore", "xuetz");

namespace {

XUStatus getVersion(void *, size_t *major, size_t *minor, size_t *delta)
{
    return xuExtReportVersion(major, minor, delta, 1, 0, 0);
}

/* Abbreviation and its offset from UTC in minutes (east positive). */
struct Zone {
    const char *name;
    int minutes;
};
constexpr Zone kZones[] = {
    {"GMT", 0},     {"UT", 0},       {"UTC", 0},      {"Z", 0},        {"WET", 0},
    {"WEST", 60},   {"BST", 60},     {"IST", 60},     {"CET", 60},     {"MET", 60},
    {"CEST", 120},  {"MEST", 120},   {"EET", 120},    {"EEST", 180},   {"MSK", 180},
    {"EST", -300},  {"EDT", -240},   {"CST", -360},   {"CDT", -300},   {"MST", -420},
    {"MDT", -360},  {"PST", -480},   {"PDT", -420},   {"AKST", -540},  {"AKDT", -480},
    {"HST", -600},  {"AST", -240},   {"ADT", -180},   {"NST", -210},   {"NDT", -150},
    {"JST", 540},   {"KST", 540},    {"HKT", 480},    {"SGT", 480},    {"AWST", 480},
    {"ACST", 570},  {"ACDT", 630},   {"AEST", 600},   {"AEDT", 660},   {"NZST", 720},
    {"NZDT", 780},  {"WAT", 60},     {"CAT", 120},    {"SAST", 120},   {"EAT", 180},
    {"PKT", 300},   {"NPT", 345},    {"ICT", 420},    {"WIB", 420},    {"BRT", -180},
    {"ART", -180},
};

/* "+hh", "+hhmm", "+hh:mm" (also with "-"), at most 14 hours; minutes east. */
bool numericOffset(const std::string &s, int *minutes)
{
    if (s.size() < 2 || (s[0] != '+' && s[0] != '-'))
        return false;
    std::string d;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == ':' && i == 3)
            continue;
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
        d += s[i];
    }
    int h, m = 0;
    if (d.size() == 1 || d.size() == 2)
        h = std::stoi(d);
    else if (d.size() == 4) {
        h = std::stoi(d.substr(0, 2));
        m = std::stoi(d.substr(2));
    } else
        return false;
    if (h > 14 || m > 59)
        return false;
    int total = h * 60 + m;
    *minutes = s[0] == '-' ? -total : total;
    return true;
}

/* A region name of the time-zone database, at the current instant. */
bool regionOffset(const XUChar *zone, uint32_t units, int *minutes)
{
    UErrorCode err = U_ZERO_ERROR;
    UChar canonical[128];
    UBool system = false;
    int32_t n = ucal_getCanonicalTimeZoneID(zone, int32_t(units), canonical, 128, &system, &err);
    if (U_FAILURE(err) || !system || n <= 0)
        return false;
    UCalendar *cal = ucal_open(zone, int32_t(units), "en_US", UCAL_GREGORIAN, &err);
    if (U_FAILURE(err) || cal == nullptr)
        return false;
    int32_t ms = ucal_get(cal, UCAL_ZONE_OFFSET, &err);
    ms += ucal_get(cal, UCAL_DST_OFFSET, &err);
    ucal_close(cal);
    if (U_FAILURE(err))
        return false;
    *minutes = ms / 60000;
    return true;
}

XUStatus zoneOffset(XUEtzExt *ext, const XUChar *zone, uint32_t units, double *seconds)
{
    if (ext == nullptr || zone == nullptr || seconds == nullptr)
        return XU_ARGERROR;
    if (units == 0 || units > 64)
        return XU_NOTFOUND;
    std::string upper;
    bool ascii = true;
    for (uint32_t i = 0; i < units; ++i) {
        if (zone[i] == 0 || zone[i] > 0x7e || zone[i] <= 0x20) {
            ascii = false;
            break;
        }
        upper += char(std::toupper(int(zone[i])));
    }
    if (!ascii)
        return XU_NOTFOUND;
    int minutes = 0;
    bool found = false;
    for (const Zone &z : kZones) {
        if (upper == z.name) {
            minutes = z.minutes;
            found = true;
            break;
        }
    }
    if (!found && numericOffset(upper, &minutes))
        found = true;
    if (!found) {
        /* "UTC+2", "GMT-05:00" */
        for (const char *prefix : {"UTC", "GMT"}) {
            if (upper.rfind(prefix, 0) == 0 && numericOffset(upper.substr(3), &minutes)) {
                found = true;
                break;
            }
        }
    }
    if (!found && regionOffset(zone, units, &minutes))
        found = true;
    if (!found)
        return XU_NOTFOUND;
    *seconds = -60.0 * minutes;
    return XU_OK;
}

XUStatus realDestroy(void *ext);

const XUExtDescriptor kDescriptor = {
    "xuetz pool", sizeof(XUEtzExt), getVersion, realDestroy, nullptr, 0,
};

XUStatus realDestroy(void *ext) { return xuExtRelease(ext, &kDescriptor); }

} // namespace

extern "C" __attribute__((visibility("default"))) XUExtensionh xuetz(XUHndlp handle, XUJnlh journal)
{
    auto *ext = static_cast<XUEtzExt *>(xuExtCreate(handle, journal, &kDescriptor));
    if (ext == nullptr)
        return nullptr;
    ext->xuetzZoneOffset = gvNoThrowSlot<zoneOffset>;
    return ext;
}
