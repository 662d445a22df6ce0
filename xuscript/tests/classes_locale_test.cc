/*
 * classes_locale_test.cc - Locale: which locale a name gives, its queries,
 * message texts with quotes escaped, dates and times (with a stand-in
 * locale to watch the String grow), and the statics over the default
 * locale.
 */
#include "classes_fixture.h"

#include <vector>

namespace {

using namespace classtest;

// Both macros end in the semicolon that closes a class name in a signature, so u"(" DATE u"b)" S
// means a Date and a boolean in, a String out.
#define S u"lxuscript.lang.String;"
#define DATE u"lxuscript.lang.Date;"

class LocaleTest : public ClassesTest {
protected:
    // A failed call yields its status in angle brackets, so it shows up as a mismatch with the
    // expected name.
    std::u16string nameOf(XUScriptObject *l) { return callText(l, u"name", u"()" S); }

    // Asks the service directly instead of through the Locale class, which gives an independent
    // value to compare with. The text is cut by the returned unit count, not at a terminator.
    std::u16string defaultName()
    {
        XUNlsLocale *d = h->nls->nlsDefaultLocale(h->nls);
        XUChar buf[64];
        size_t units = 0;
        EXPECT_EQ(d->localeName(d, buf, 64, &units), XU_OK);
        return std::u16string(buf, units);
    }
};

TEST_F(LocaleTest, NameChoosesTheLocale)
{
    // A language alone gets a region, it becoming it_CH, while a full name such as fr_CA is kept.
    // No argument, an empty name and the two letters xx all end at en_US.
    const struct {
        const char16_t *given; /* nullptr: the constructor without arguments */
        const char16_t *expected;
    } cases[] = {
        {nullptr, u"en_US"}, {u"", u"en_US"},      {u"de", u"de_DE"}, {u"it", u"it_CH"},
        {u"sk", u"sk_SK"},   {u"xx", u"en_US"},    {u"fr_CA", u"fr_CA"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(xutest::narrow(std::u16string(c.given != nullptr ? c.given : u"()")));
        EXPECT_EQ(nameOf(locale(c.given)), c.expected);
    }
    /* A name the service does not know: its default locale. */
    EXPECT_EQ(nameOf(locale(u"qq_QQ")), defaultName());
    // A null String takes another route than locale(nullptr), which calls the constructor without
    // arguments. The status starts as XU_FAILED, so XU_OK afterwards must have been stored by
    // newObject.
    cVal none = O(nullptr);
    XUStatus status = XU_FAILED;
    XUScriptObject *l = newObject(context, langClass(XUSC_CLASS_LOCALE), &none, 1,
                                  u"(" S u")v", TRUE, &status);
    ASSERT_EQ(status, XU_OK);
    EXPECT_EQ(nameOf(l), u"en_US");
}

TEST_F(LocaleTest, Queries)
{
    XUScriptObject *german = locale(u"de");
    EXPECT_EQ(callText(german, u"language", u"()" S), u"German");
    cVal r{};
    ASSERT_EQ(call(german, u"encoding", u"()u", {}, &r), XU_OK);
    EXPECT_EQ(r.uintValue, static_cast<XUScriptUnsigned>(NLSCEI_UTF8));

    EXPECT_EQ(staticText(u"Locale", u"longName", u"(" S u")" S, {O(string(u"sv"))}), u"sv_SE");
    EXPECT_EQ(staticText(u"Locale", u"longName", u"(" S u")" S, {O(string(u"it"))}), u"it_CH");
    // longName is stricter than the constructor, which turned xx into en_US and accepted null:
    // here both are refused, as are names of one or three letters.
    for (const char16_t *bad : {u"sve", u"xx", u"s"})
        EXPECT_EQ(staticText(u"Locale", u"longName", u"(" S u")" S, {O(string(bad))}),
                  statusText(XU_ARGERROR));
    EXPECT_EQ(staticText(u"Locale", u"longName", u"(" S u")" S, {O(nullptr)}),
              statusText(XU_ARGERROR));
}

TEST_F(LocaleTest, MessagesEscapeQuotesThatAreNotEscapedAlready)
{
    const XUStatus id = static_cast<XUStatus>(0x81ffc0f1);
    // Holds both kinds of quote, each once bare and once already escaped, so one text shows what
    // is added and what is left alone.
    const std::u16string message = u"'a' don\\'t \"b\" \\\"c\\\"";
    ASSERT_EQ(xuKernelCatalogAdd(h, id, message.data(), message.size()), XU_OK);
    XUScriptObject *l = locale(nullptr);
    const char16_t *escaping = u"(ubb)" S;
    EXPECT_EQ(callText(l, u"getMessage", u"(u)" S, {U(id)}), message);
    // The first flag covers single quotes, the second double quotes. A quote that already has its
    // backslash, as in don\'t, does not get another.
    EXPECT_EQ(callText(l, u"getMessage", escaping, {U(id), B(TRUE), B(FALSE)}),
              u"\\'a\\' don\\'t \"b\" \\\"c\\\"");
    EXPECT_EQ(callText(l, u"getMessage", escaping, {U(id), B(FALSE), B(TRUE)}),
              u"'a' don\\'t \\\"b\\\" \\\"c\\\"");
    EXPECT_EQ(callText(l, u"getMessage", escaping, {U(id), B(TRUE), B(TRUE)}),
              u"\\'a\\' don\\'t \\\"b\\\" \\\"c\\\"");
    EXPECT_EQ(staticText(u"Locale", u"getMessage", u"(u)" S, {U(id)}), message);

    // The cell starts with a non-null object, so null afterwards shows that the failed call
    // cleared it.
    cVal r = O(l);
    EXPECT_EQ(call(l, u"getMessage", u"(u)" S, {U(0x81ffc0f2)}, &r), XU_NOTFOUND);
    EXPECT_EQ(r.objectValue, nullptr);
}

TEST_F(LocaleTest, DatesAndTimes)
{
    /* 2024-03-05 14:07:09, seconds since 1960. */
    const double when = 2025266829.0;
    XUScriptObject *l = locale(u"en");
    // The value is 23440 days of 86400 seconds, which is 2025216000, plus 50829 seconds for
    // 14:07:09.
    XUScriptObject *d = date(when);
    std::u16string dateTime = callText(l, u"formatDateTime", u"(" DATE u")" S, {O(d)});
    // Given a Date, formatDate includes the time too; only the overload with year, month and day,
    // tested below, gives a bare date.
    EXPECT_EQ(dateTime, callText(l, u"formatDate", u"(" DATE u")" S, {O(d)}));
    // Searching for the time alone leaves the rest of the layout open; 14 hours appear as 2 on the
    // 12-hour clock.
    EXPECT_NE(dateTime.find(u"2:07:09"), std::u16string::npos) << xutest::narrow(dateTime);
    std::u16string shortTime = callText(l, u"formatTime", u"(" DATE u")" S, {O(d)});
    std::u16string longTime = callText(l, u"formatTime", u"(" DATE u"b)" S, {O(d), B(TRUE)});
    EXPECT_EQ(shortTime.find(u":09"), std::u16string::npos) << xutest::narrow(shortTime);
    EXPECT_NE(longTime.find(u":09"), std::u16string::npos) << xutest::narrow(longTime);
    /* Only exactly TRUE asks for seconds. */
    EXPECT_EQ(callText(l, u"formatTime", u"(" DATE u"b)" S, {O(d), B(2)}), shortTime);
    EXPECT_EQ(callText(l, u"formatDate", u"(iii)" S, {I(2024), I(3), I(5)}), u"Mar 5, 2024");
    // 2^40 does not fit in 32 bits and would be cut to 0 there, so the year has to be refused
    // before it is narrowed.
    EXPECT_EQ(callText(l, u"formatDate", u"(iii)" S, {I(1LL << 40), I(3), I(5)}),
              statusText(XU_ARGERROR));

    EXPECT_EQ(callText(l, u"formatTime", u"(" DATE u")" S, {O(nullptr)}), statusText(XU_ARGERROR));
    EXPECT_EQ(callText(l, u"formatTime", u"(" DATE u"b)" S, {O(nullptr), B(TRUE)}),
              statusText(XU_ARGERROR));
    EXPECT_EQ(staticText(u"Locale", u"formatTime", u"(" DATE u")" S, {O(nullptr)}),
              statusText(XU_ARGERROR));
    /* A String is no Date. */
    EXPECT_EQ(callText(l, u"formatDate", u"(" DATE u")" S, {O(string(u"2024"))}),
              statusText(XU_ARGERROR));

    /* The statics use the service's default locale. */
    EXPECT_EQ(staticText(u"Locale", u"formatDateTime", u"(" DATE u")" S, {O(d)}),
              callText(locale(defaultName().c_str()), u"formatDateTime", u"(" DATE u")" S,
                       {O(d)}));
}

/* A stand-in locale whose date texts need a given room. */
struct GrowingLocale {
    static std::vector<size_t> &capacities()
    {
        static std::vector<size_t> seen;
        return seen;
    }
    static size_t &needed()
    {
        static size_t n = 0;
        return n;
    }
    static XUStatus keep(void *) { return XU_OK; }
    // Reports the needed length on every call, but writes only when it fits; a capacity equal to
    // the need is enough. No terminator is written, so the caller has to rely on the unit count.
    static XUStatus format(XUNlsLocale *, double, int, XUChar *buf, size_t capacity,
                           size_t *units)
    {
        capacities().push_back(capacity);
        *units = needed();
        if (needed() > capacity)
            return XU_TEXTTOOLONG;
        for (size_t i = 0; i < needed(); ++i)
            buf[i] = static_cast<XUChar>(u'a' + i % 26);
        return XU_OK;
    }
    static XUNlsLocale make()
    {
        XUNlsLocale l{};
        l.generic.oven = XU_GENERIC_TAG;
        l.generic.destroy = keep;
        l.localeFormatDateTime = format;
        return l;
    }
};

TEST_F(LocaleTest, DateTextsGrowTheirString)
{
    static XUNlsLocale fake = GrowingLocale::make();
    XUScriptObject *l = locale(nullptr);
    auto *record = reinterpret_cast<XUScriptLocale *>(l);
    // The real locale is destroyed first, as nothing would refer to it once the pointer is
    // replaced.
    xuObjectDestroy(record->locale);
    record->locale = &fake;

    GrowingLocale::needed() = 180;
    GrowingLocale::capacities().clear();
    std::u16string text = callText(l, u"formatDateTime", u"(" DATE u")" S, {O(date(0))});
    EXPECT_EQ(text.size(), 180u);
    // The room grows by 50 units a try and not straight to the reported 180: 100 and 150 are too
    // small, 200 fits.
    EXPECT_EQ(GrowingLocale::capacities(), (std::vector<size_t>{100, 150, 200}));

    /* A locale that never fits gives up instead of looping. */
    GrowingLocale::needed() = SIZE_MAX;
    EXPECT_EQ(callText(l, u"formatDate", u"(" DATE u")" S, {O(date(0))}),
              statusText(XU_TEXTTOOLONG));
}

TEST_F(LocaleTest, GetDefaultHoldsTheSessionLocaleWithoutOwningIt)
{
    cVal r{};
    ASSERT_EQ(callStatic(u"Locale", u"getDefault", u"()lxuscript.lang.Locale;", {}, &r), XU_OK);
    ASSERT_NE(r.objectValue, nullptr);
    // The same pointer, not a copy: the Locale only borrows the session locale, while the Locale
    // object itself belongs to the autorelease list.
    EXPECT_EQ(reinterpret_cast<XUScriptLocale *>(r.objectValue)->locale, xuSessionLocale());
    EXPECT_TRUE(xuscOnAutoreleaseList(context, r.objectValue));
    /* Draining releases the Locale; the session locale lives on. */
    releaseAutoList(context, context->autoreleaseList);
    EXPECT_EQ(nameOf(locale(nullptr)), u"en_US");
    // Asking for its name after the drain would fail if releasing the Locale had destroyed the
    // session locale with it.
    XUNlsLocale *session = xuSessionLocale();
    XUChar buf[64];
    size_t units = 0;
    EXPECT_EQ(session->localeName(session, buf, 64, &units), XU_OK);
}

/* A subclass's call makes an object of the subclass, as the engine calls
 * a class row inherited from Locale: with the subclass in the object's
 * place. */
TEST_F(LocaleTest, GetDefaultMakesAnObjectOfTheClassItWasCalledOn)
{
    // Has no methods of its own, so the lookup must climb to localeClass; it keeps Locale's
    // instance size because the object is read as an XUScriptLocale below.
    XUScriptClass subLocale = {u"SubLocale", &localeClass, nullptr, 0, nullptr, 0, nullptr, 0,
                               nullptr, 0, localeClass.instanceSize, u"XUScriptLocale", nullptr};
    XUString name = view(u"getDefault");
    XUString signature = view(u"()lxuscript.lang.Locale;");
    XUScriptFunction *row = context->scriptEngine.findMethod(nullptr, &subLocale, &name, &signature);
    ASSERT_NE(row, nullptr) << "inherited from Locale";
    cVal r{};
    // The class passed here, not the one that declares the row, decides what is created.
    ASSERT_EQ(context->scriptEngine.invokeStaticMethod(row, context, &subLocale, nullptr, 0, &r),
              XU_OK);
    ASSERT_NE(r.objectValue, nullptr);
    EXPECT_EQ(r.objectValue->classDefinition, &subLocale);
    EXPECT_EQ(reinterpret_cast<XUScriptLocale *>(r.objectValue)->locale, xuSessionLocale());
    // Drained while subLocale is still in scope, since the object on the list points to that local
    // class.
    releaseAutoList(context, context->autoreleaseList);

    // The same method called on Locale itself gives a plain Locale, so the subclass call left
    // nothing behind.
    ASSERT_EQ(callStatic(u"Locale", u"getDefault", u"()lxuscript.lang.Locale;", {}, &r), XU_OK);
    EXPECT_EQ(r.objectValue->classDefinition, &localeClass);
}

#undef DATE
#undef S

} // namespace
