/*
 * locale.cc - the Locale class of xuscript.lang: one locale of the kernel's
 * language service, its language, encoding and name, message texts by
 * number (optionally with quotes escaped), and dates and times; also the
 * class's statics that work with the service's default locale (whose
 * formatDate gives the calendar date alone).
 *
 * A Locale without a locale of its own (or a static row) uses the
 * service's default locale. Texts of unknown length are formatted into a
 * String that grows while the locale says the text does not fit.
 */
#include "lang_util.h"

#include "gvmisc.h"

#include <new>
#include <string>

namespace {

using namespace xusclang;

XUScriptLocale *asLocale(XUScriptObject *object) { return reinterpret_cast<XUScriptLocale *>(object); }

/* --------------------------------------------------------------- names */

struct LanguageRow {
    XUChar code[2];
    const XUChar *name; /* five units */
};

/* Two-letter language codes and the locale each stands for; searched in
 * order. */
constexpr LanguageRow kLanguages[] = {
    {{u'e', u'n'}, u"en_US"}, {{u'a', u'r'}, u"ar_EG"}, {{u'b', u'g'}, u"bg_BG"},
    {{u'b', u'e'}, u"be_BY"}, {{u'z', u'h'}, u"zh_CN"}, {{u'h', u'r'}, u"hr_HR"},
    {{u'c', u's'}, u"cs_CZ"}, {{u'd', u'a'}, u"da_DK"}, {{u'n', u'l'}, u"nl_NL"},
    {{u'e', u't'}, u"et_EE"}, {{u'f', u'i'}, u"fi_FI"}, {{u'f', u'r'}, u"fr_FR"},
    {{u'd', u'e'}, u"de_DE"}, {{u'e', u'l'}, u"el_GR"}, {{u'h', u'e'}, u"he_IL"},
    {{u'h', u'u'}, u"hu_HU"}, {{u'i', u's'}, u"is_IS"}, {{u'i', u't'}, u"it_CH"},
    {{u'j', u'a'}, u"ja_JP"}, {{u'k', u'o'}, u"ko_KR"}, {{u'l', u'v'}, u"lv_LV"},
    {{u'l', u't'}, u"lt_LT"}, {{u'n', u'o'}, u"no_NO"}, {{u'p', u'l'}, u"pl_PL"},
    {{u'p', u't'}, u"pt_PT"}, {{u'r', u'o'}, u"ro_RO"}, {{u'r', u'u'}, u"ru_RU"},
    {{u's', u'r'}, u"sr_YU"}, {{u's', u'k'}, u"sk_SK"}, {{u's', u'l'}, u"sl_SI"},
    {{u'e', u's'}, u"es_ES"}, {{u's', u'v'}, u"sv_SE"}, {{u't', u'h'}, u"th_TH"},
    {{u't', u'r'}, u"tr_TR"}, {{u'u', u'k'}, u"uk_UA"}, {{u'v', u'i'}, u"vi_VN"},
};
static_assert(sizeof kLanguages / sizeof kLanguages[0] == 36, "36 language rows");

constexpr XUChar kDefaultName[] = u"en_US";
constexpr size_t kLocaleNameUnits = 5;

/* The locale name of a two-unit code, or NULL. */
const XUChar *localeNameOfCode(const XUChar *code)
{
    for (const LanguageRow &row : kLanguages) {
        if (row.code[0] == code[0] && row.code[1] == code[1])
            return row.name;
    }
    return nullptr;
}

/* The locale this object stands for: its own, else the service default. */
XUNlsLocale *localeOf(XUScriptContext *context, XUScriptObject *self)
{
    XUNlsLocale *own = self != nullptr ? asLocale(self)->locale : nullptr;
    return own != nullptr ? own : defaultLocale(context);
}

/* ------------------------------------------------------- construction */

/* Locale(name): a NULL or empty name is "en_US", a two-unit name the
 * language table's locale of that code ("en_US" for unknown codes), any
 * other the name itself; a name the service does not know gives its
 * default locale. */
XUStatus createNamed(XUScriptContext *context, XUScriptObject *self, const XUChar *name,
                     size_t units)
{
    XUNls *nls = nlsOf(context);
    if (nls == nullptr)
        return XU_NOSERVICE;
    if (units == 0) {
        name = kDefaultName;
        units = kLocaleNameUnits;
    } else if (units == 2) {
        const XUChar *mapped = localeNameOfCode(name);
        name = mapped != nullptr ? mapped : kDefaultName;
        units = kLocaleNameUnits;
    }
    XUNlsLocale *locale = nls->nlsLocaleByName(nls, name, units);
    if (locale == nullptr)
        locale = nls->nlsDefaultLocale(nls);
    asLocale(self)->locale = locale;
    return XU_OK;
}

XUStatus create(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *)
{
    return createNamed(context, self, kDefaultName, kLocaleNameUnits);
}

XUStatus createWithName(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                        cVal *)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    XUScriptObject *name = args[0].objectValue;
    if (name == nullptr)
        return createNamed(context, self, nullptr, 0);
    if (!isA(context, name, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUString *text = textOf(name);
    return createNamed(context, self, text->stg, text->len > 0 ? static_cast<size_t>(text->len) : 0);
}

XUStatus destroy(XUScriptContext *, XUScriptObject *self, cVal *, int, cVal *)
{
    XUNlsLocale *locale = asLocale(self)->locale;
    asLocale(self)->locale = nullptr;
    /* The session locale is the kernel's and shared. */
    if (locale != nullptr && locale != xuSessionLocale())
        xuObjectDestroy(locale);
    return XU_OK;
}

/* ------------------------------------------------------------ queries */

XUStatus language(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUNlsLocale *locale = localeOf(context, self);
    if (locale == nullptr)
        return XU_NOLOCALE;
    return stringResult(context, locale->languageName, locale->languageUnits, result);
}

XUStatus encoding(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUNlsLocale *locale = localeOf(context, self);
    if (locale == nullptr)
        return XU_NOLOCALE;
    result->uintValue = static_cast<XUScriptUnsigned>(static_cast<uint32_t>(locale->encoding));
    return XU_OK;
}

/* A String of capacity units that write fills, its length set to what was
 * written. While write answers XU_TEXTTOOLONG the String is given up and a
 * larger one tried: first capacity, then growth more each time. */
constexpr XUScriptUnsigned kMostUnits = 1 << 14;

template <typename Write>
XUStatus grownText(XUScriptContext *context, XUScriptUnsigned capacity, XUScriptUnsigned growth,
                   Write write, cVal *result)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    for (;;) {
        XUStatus status = XU_OK;
        XUScriptObject *string = lang->stringWithLength(context, capacity, &status);
        if (string == nullptr)
            return status != XU_OK ? status : XU_NOMEM;
        XUString *text = textOf(string);
        size_t units = 0;
        status = write(text->stg, static_cast<size_t>(capacity), &units);
        if (status == XU_OK) {
            if (units > capacity)
                units = static_cast<size_t>(capacity);
            text->len = static_cast<XUStrSize>(units);
            text->stg[units] = 0;
            lang->autorelObject(context, string);
            result->objectValue = string;
            return XU_OK;
        }
        lang->releaseObject(context, string);
        /* A locale that never fits must not keep the script here. */
        if (status != XU_TEXTTOOLONG || capacity >= kMostUnits)
            return status;
        capacity += growth;
    }
}

XUStatus name(XUScriptContext *context, XUScriptObject *self, cVal *, int, cVal *result)
{
    XUNlsLocale *locale = localeOf(context, self);
    if (locale == nullptr)
        return XU_NOLOCALE;
    XUScriptLanguagePackage *lang = languageOf(context);
    XUStatus status = XU_OK;
    XUScriptObject *string = lang->stringWithLength(context, 61, &status);
    if (string == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    XUString *text = textOf(string);
    size_t units = 0;
    status = locale->localeName(locale, text->stg, 61, &units);
    if (status != XU_OK) {
        lang->releaseObject(context, string);
        return status;
    }
    text->len = static_cast<XUStrSize>(units);
    text->stg[units] = 0;
    lang->autorelObject(context, string);
    result->objectValue = string;
    return XU_OK;
}

/* ------------------------------------------------------------ messages */

XUStatus messageText(XUScriptContext *context, XUNlsLocale *locale, XUScriptUnsigned id,
                     bool escapeSingle, bool escapeDouble, cVal *result)
{
    result->objectValue = nullptr;
    if (locale == nullptr)
        return XU_NOLOCALE;
    const XUChar *text = nullptr;
    XUStatus status = locale->localeMessageText(locale, static_cast<XUStatus>(id), &text, 0, 0);
    if (status != XU_OK)
        return status;
    if (text == nullptr)
        return XU_NOTFOUND;
    size_t units = gvStrTLen(text);
    if (!escapeSingle && !escapeDouble)
        return stringResult(context, text, units, result);

    /* A backslash goes before each quote to escape that is first or does
     * not follow one already. */
    std::u16string escaped;
    try {
        escaped.reserve(units + 8);
        for (size_t i = 0; i < units; ++i) {
            XUChar c = text[i];
            bool quote = (escapeSingle && c == u'\'') || (escapeDouble && c == u'"');
            if (quote && (i == 0 || text[i - 1] != u'\\'))
                escaped += u'\\';
            escaped += c;
        }
    } catch (const std::bad_alloc &) {
        return XU_NOMEM;
    }
    return stringResult(context, escaped.data(), escaped.size(), result);
}

XUStatus getMessage(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                    cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    bool single = numargs >= 3 && args[1].boolValue != FALSE;
    bool dbl = numargs >= 3 && args[2].boolValue != FALSE;
    return messageText(context, localeOf(context, self), args[0].uintValue, single, dbl, result);
}

XUStatus getMessageStatic(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                          cVal *result)
{
    if (args == nullptr || numargs < 1)
        return XU_ARGERROR;
    return messageText(context, defaultLocale(context), args[0].uintValue, false, false, result);
}

XUStatus longName(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                  cVal *result)
{
    if (args == nullptr || numargs < 1 || !isA(context, args[0].objectValue, XUSC_CLASS_STRING))
        return XU_ARGERROR;
    XUString *code = textOf(args[0].objectValue);
    const XUChar *mapped = code->len == 2 ? localeNameOfCode(code->stg) : nullptr;
    if (mapped == nullptr)
        return XU_ARGERROR;
    return stringResult(context, mapped, kLocaleNameUnits, result);
}

/* ------------------------------------------------------ dates and times */

/* The time value of a Date argument; false for NULL or a foreign object. */
bool dateArgument(XUScriptContext *context, cVal *args, int numargs, double *datetime)
{
    if (args == nullptr || numargs < 1 || !isA(context, args[0].objectValue, XUSC_CLASS_DATE))
        return false;
    *datetime = reinterpret_cast<XUScriptDate *>(args[0].objectValue)->datetime;
    return true;
}

constexpr XUScriptUnsigned kDateUnits = 100;
constexpr XUScriptUnsigned kDateGrowth = 50;

XUStatus dateTimeText(XUScriptContext *context, XUNlsLocale *locale, double datetime,
                      cVal *result)
{
    if (locale == nullptr)
        return XU_NOLOCALE;
    return grownText(
        context, kDateUnits, kDateGrowth,
        [&](XUChar *buffer, size_t capacity, size_t *units) {
            return locale->localeFormatDateTime(locale, datetime, 0, buffer, capacity, units);
        },
        result);
}

XUStatus timeText(XUScriptContext *context, XUNlsLocale *locale, double datetime, bool seconds,
                  cVal *result)
{
    if (locale == nullptr)
        return XU_NOLOCALE;
    return grownText(
        context, kDateUnits, kDateGrowth,
        [&](XUChar *buffer, size_t capacity, size_t *units) {
            return locale->localeFormatTime(locale, datetime, seconds ? TRUE : FALSE, buffer,
                                            capacity, units);
        },
        result);
}

/* formatDate(Date) and formatDateTime(Date): the same text. */
template <bool useDefault>
XUStatus formatDateTime(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                        cVal *result)
{
    double datetime = 0;
    if (!dateArgument(context, args, numargs, &datetime))
        return XU_ARGERROR;
    return dateTimeText(context, useDefault ? defaultLocale(context) : localeOf(context, self),
                        datetime, result);
}

/* formatTime(Date) and formatTime(Date, seconds). */
template <bool useDefault>
XUStatus formatTime(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                    cVal *result)
{
    double datetime = 0;
    if (!dateArgument(context, args, numargs, &datetime))
        return XU_ARGERROR;
    bool seconds = numargs >= 2 && args[1].boolValue == TRUE;
    return timeText(context, useDefault ? defaultLocale(context) : localeOf(context, self),
                    datetime, seconds, result);
}

bool fitsInt(XUScriptInteger value) { return value >= INT32_MIN && value <= INT32_MAX; }

/* formatDate(i, i, i): the three parts are handed on in argument order. */
XUStatus formatDateParts(XUScriptContext *context, XUScriptObject *self, cVal *args, int numargs,
                         cVal *result)
{
    if (args == nullptr || numargs < 3 || !fitsInt(args[0].intValue) ||
        !fitsInt(args[1].intValue) || !fitsInt(args[2].intValue))
        return XU_ARGERROR;
    XUNlsLocale *locale = localeOf(context, self);
    if (locale == nullptr)
        return XU_NOLOCALE;
    int a = static_cast<int>(args[0].intValue), b = static_cast<int>(args[1].intValue),
        c = static_cast<int>(args[2].intValue);
    return grownText(
        context, 1024, 256,
        [&](XUChar *buffer, size_t capacity, size_t *units) {
            return locale->localeFormatDate(locale, a, b, c, buffer, capacity - 1, units);
        },
        result);
}

/* Static formatDate(Date): the calendar date alone, by the default locale. */
XUStatus formatDateStatic(XUScriptContext *context, XUScriptObject *, cVal *args, int numargs,
                          cVal *result)
{
    double datetime = 0;
    if (!dateArgument(context, args, numargs, &datetime))
        return XU_ARGERROR;
    XUNlsLocale *locale = defaultLocale(context);
    if (locale == nullptr)
        return XU_NOLOCALE;
    int month = 0, day = 0, year = 0;
    gvSecondsToDate(datetime, &month, &day, &year, nullptr);
    return grownText(
        context, kDateUnits, kDateGrowth,
        [&](XUChar *buffer, size_t capacity, size_t *units) {
            return locale->localeFormatDate(locale, year, month, day, buffer, capacity - 1, units);
        },
        result);
}

/* getDefault: a Locale over the kernel's session locale. A class row gets
 * the class it was called on in the object's place: a subclass's call
 * makes an object of that subclass. */
XUStatus getDefault(XUScriptContext *context, XUScriptObject *receiver, cVal *, int, cVal *result)
{
    XUScriptLanguagePackage *lang = languageOf(context);
    XUScriptClass *theClass = receiver != nullptr ? reinterpret_cast<XUScriptClass *>(receiver)
                                                  : langClass(context, XUSC_CLASS_LOCALE);
    XUStatus status = XU_OK;
    XUScriptObject *object = lang->newObject(context, theClass, nullptr, 0, u"()v", TRUE, &status);
    if (object == nullptr)
        return status != XU_OK ? status : XU_NOMEM;
    XUNlsLocale *session = xuSessionLocale();
    if (session != nullptr) {
        XUNlsLocale *made = asLocale(object)->locale;
        if (made != nullptr && made != session)
            xuObjectDestroy(made);
        asLocale(object)->locale = session;
    }
    result->objectValue = object;
    return status;
}

#define XUSC_S u"lxuscript.lang.String;"
#define XUSC_DATE u"lxuscript.lang.Date;"

XUScriptFunction gMethods[] = {
    {XUScriptDestructorName, u"()v", destroy},
    {u"language", u"()" XUSC_S, language},
    {u"encoding", u"()u", encoding},
    {u"getMessage", u"(u)" XUSC_S, getMessage},
    {u"getMessage", u"(ubb)" XUSC_S, getMessage},
    {u"formatDate", u"(" XUSC_DATE u")" XUSC_S, formatDateTime<false>},
    {u"formatDate", u"(iii)" XUSC_S, formatDateParts},
    {u"formatTime", u"(" XUSC_DATE u")" XUSC_S, formatTime<false>},
    {u"formatTime", u"(" XUSC_DATE u"b)" XUSC_S, formatTime<false>},
    {u"formatDateTime", u"(" XUSC_DATE u")" XUSC_S, formatDateTime<false>},
    {u"name", u"()" XUSC_S, name},
};

XUScriptFunction gClassMethods[] = {
    {XUScriptConstructorName, u"()v", create},
    {XUScriptConstructorName, u"(" XUSC_S u")v", createWithName},
    {u"longName", u"(" XUSC_S u")" XUSC_S, longName},
    {u"getMessage", u"(u)" XUSC_S, getMessageStatic},
    {u"getDefault", u"()lxuscript.lang.Locale;", getDefault},
    {u"formatDate", u"(" XUSC_DATE u")" XUSC_S, formatDateStatic},
    {u"formatTime", u"(" XUSC_DATE u")" XUSC_S, formatTime<true>},
    {u"formatTime", u"(" XUSC_DATE u"b)" XUSC_S, formatTime<true>},
    {u"formatDateTime", u"(" XUSC_DATE u")" XUSC_S, formatDateTime<true>},
};

#undef XUSC_DATE
#undef XUSC_S

XUScriptClassNativeMember gMembers[] = {
    {u"XUNlsLocale *", u"locale", C_NATIVE, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

XUScriptClass localeClass = {u"Locale",
                             nullptr,
                             nullptr,
                             0,
                             gMethods,
                             XUSC_ROW_COUNT(gMethods),
                             gClassMethods,
                             XUSC_ROW_COUNT(gClassMethods),
                             nullptr,
                             0,
                             static_cast<int32_t>(sizeof(XUScriptLocale)),
                             u"XUScriptLocale",
                             gMembers};
