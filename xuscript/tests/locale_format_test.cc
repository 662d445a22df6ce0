/*
 * locale_format_test.cc - Locale's statics over the language service's
 * default locale (formatDate, formatTime, formatDateTime, getDefault) and
 * Object's class method.
 *
 * A stand-in default locale is put in place of the service's for the
 * growth and flag checks, and a stand-in session locale to see that a
 * Locale from getDefault never destroys it.
 */
#include "classes_fixture.h"

#include <vector>

namespace {

using namespace classtest;

// Adjacent literals are joined, so u"(" DATE u"b)" S becomes
// "(lxuscript.lang.Date;b)lxuscript.lang.String;": a date and a boolean in, a string out. Both
// names are undefined again at the end of the file.
#define S u"lxuscript.lang.String;"
#define DATE u"lxuscript.lang.Date;"

/* 2024-03-05 14:07:09 GMT, seconds since 1960. */
constexpr double kWhen = 2025266829.0;

/* A locale that records its calls and needs `needed` units for a text. */
struct RecordingLocale {
    struct Call {
        size_t capacity;
        int flag;
        bool operator==(const Call &) const = default;
    };
    // The locale's slots are plain function pointers with no room for state of their own, so
    // everything is kept in function-local statics. These outlive a test, and each test must call
    // reset before it relies on them.
    static std::vector<Call> &calls()
    {
        static std::vector<Call> seen;
        return seen;
    }
    static size_t &needed()
    {
        static size_t n = 0;
        return n;
    }
    static int &parts(int i)
    {
        static int p[3];
        return p[i];
    }
    static int &destroyed()
    {
        static int n = 0;
        return n;
    }

    static XUStatus destroy(void *)
    {
        ++destroyed();
        return XU_OK;
    }
    // The needed length is reported even when the buffer is too small, and in that case nothing is
    // written. Otherwise the letters run from a to z and start over, with no terminator added; 11
    // units give "abcdefghijk".
    static XUStatus fill(XUChar *buf, size_t capacity, size_t *units)
    {
        *units = needed();
        if (needed() > capacity)
            return XU_TEXTTOOLONG;
        for (size_t i = 0; i < needed(); ++i)
            buf[i] = static_cast<XUChar>(u'a' + i % 26);
        return XU_OK;
    }
    static XUStatus time(XUNlsLocale *, double, XUBoolean flag, XUChar *buf, size_t capacity,
                         size_t *units)
    {
        calls().push_back({capacity, flag});
        return fill(buf, capacity, units);
    }
    // The argument standing where the time function has its flag is recorded in the same field, so
    // one table of expected calls serves both.
    static XUStatus dateTime(XUNlsLocale *, double, int reserved, XUChar *buf, size_t capacity,
                             size_t *units)
    {
        calls().push_back({capacity, reserved});
        return fill(buf, capacity, units);
    }
    // There is no flag to record here, so 0 is stored and the three date parts are kept
    // separately.
    static XUStatus date(XUNlsLocale *, int a, int b, int c, XUChar *buf, size_t capacity,
                         size_t *units)
    {
        parts(0) = a;
        parts(1) = b;
        parts(2) = c;
        calls().push_back({capacity, 0});
        return fill(buf, capacity, units);
    }
    // The locale is built once and its address stays the same, which lets a test recognise it by
    // pointer. Slots not set here remain null.
    static XUNlsLocale &instance()
    {
        static XUNlsLocale l = [] {
            XUNlsLocale made{};
            made.generic.oven = XU_GENERIC_TAG;
            made.generic.destroy = destroy;
            made.localeFormatTime = time;
            made.localeFormatDateTime = dateTime;
            made.localeFormatDate = date;
            return made;
        }();
        return l;
    }
    // The date parts are not cleared; they keep the values of the last date call until the next
    // one.
    static void reset(size_t units)
    {
        calls().clear();
        needed() = units;
        destroyed() = 0;
    }
};

class LocaleFormatTest : public ClassesTest {
protected:
    /* The service answers the recording locale as its default while held. */
    struct DefaultSwap {
        XUNls *nls;
        XUNlsLocale *(*real)(XUNls *);
        static XUNlsLocale *fake(XUNls *) { return &RecordingLocale::instance(); }
        explicit DefaultSwap(XUNls *n) : nls(n), real(n->nlsDefaultLocale)
        {
            nls->nlsDefaultLocale = fake;
        }
        ~DefaultSwap() { nls->nlsDefaultLocale = real; }
    };
};

TEST_F(LocaleFormatTest, StaticsFormatWithTheDefaultLocale)
{
    XUScriptObject *d = date(kWhen);
    const char16_t *one = u"(" DATE u")" S;
    const char16_t *withFlag = u"(" DATE u"b)" S;

    std::u16string shortTime = staticText(u"Locale", u"formatTime", one, {O(d)});
    EXPECT_EQ(staticText(u"Locale", u"formatTime", withFlag, {O(d), B(FALSE)}), shortTime);
    std::u16string longTime = staticText(u"Locale", u"formatTime", withFlag, {O(d), B(TRUE)});
    // The time is 14:07:09, so ":09" shows up only where seconds are printed: absent from the
    // short form, present in the long one.
    EXPECT_EQ(shortTime.find(u":09"), std::u16string::npos) << xutest::narrow(shortTime);
    EXPECT_NE(longTime.find(u":09"), std::u16string::npos) << xutest::narrow(longTime);

    /* formatDateTime and Date.toString share the default locale's text. */
    EXPECT_EQ(staticText(u"Locale", u"formatDateTime", one, {O(d)}),
              staticText(u"Date", u"toString", u"(d)" S, {D(kWhen)}));

    /* formatDate is the calendar date alone. */
    XUNlsLocale *def = h->nls->nlsDefaultLocale(h->nls);
    XUChar buf[100];
    size_t units = 0;
    // The capacity is one less than the buffer, leaving a unit for a terminator.
    ASSERT_EQ(def->localeFormatDate(def, 2024, 3, 5, buf, 99, &units), XU_OK);
    std::u16string dateOnly = staticText(u"Locale", u"formatDate", one, {O(d)});
    EXPECT_EQ(dateOnly, std::u16string(buf, units));
    // The date 2024-03-05 contains no "07", but the minutes do, so finding it would mean that the
    // time had slipped in.
    EXPECT_EQ(dateOnly.find(u"07"), std::u16string::npos) << xutest::narrow(dateOnly);

    // When a call fails, staticText gives the text of its status, which is how a null date can be
    // compared with XU_ARGERROR here.
    for (const char16_t *name : {u"formatDate", u"formatTime", u"formatDateTime"}) {
        SCOPED_TRACE(xutest::narrow(name));
        EXPECT_EQ(staticText(u"Locale", name, one, {O(nullptr)}), statusText(XU_ARGERROR));
    }
    EXPECT_EQ(staticText(u"Locale", u"formatTime", withFlag, {O(nullptr), B(TRUE)}),
              statusText(XU_ARGERROR));
}

TEST_F(LocaleFormatTest, StaticsGrowTheStringAndPassTheFlag)
{
    DefaultSwap swap(h->nls);
    XUScriptObject *d = date(kWhen);
    using Call = RecordingLocale::Call;
    // Each row lists the complete sequence of calls, with the capacity growing by 50 and the same
    // flag on each try. In the last row the argument 2 must arrive as FALSE, although C would
    // treat it as true.
    const struct {
        const char *what;
        const char16_t *method;
        const char16_t *signature;
        std::vector<cVal> args;
        std::vector<Call> expected;
    } cases[] = {
        {"date and time: 0 in place of the flag", u"formatDateTime", u"(" DATE u")" S, {O(d)},
         {{100, 0}, {150, 0}, {200, 0}}},
        {"time without a flag is FALSE", u"formatTime", u"(" DATE u")" S, {O(d)},
         {{100, FALSE}, {150, FALSE}, {200, FALSE}}},
        {"time asking for TRUE", u"formatTime", u"(" DATE u"b)" S, {O(d), B(TRUE)},
         {{100, TRUE}, {150, TRUE}, {200, TRUE}}},
        {"only exactly TRUE counts", u"formatTime", u"(" DATE u"b)" S, {O(d), B(2)},
         {{100, FALSE}, {150, FALSE}, {200, FALSE}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        /* Too small at 100 and 150, fits at 200: one String comes back. */
        RecordingLocale::reset(180);
        // With 180 units needed, the tries at 100 and 150 fail and the one at 200 succeeds. The
        // text must be 180 units long, not the 200 allocated.
        std::u16string text = staticText(u"Locale", c.method, c.signature, c.args);
        EXPECT_EQ(text.size(), 180u);
        EXPECT_EQ(RecordingLocale::calls(), c.expected);
    }

    /* A locale that never fits ends with its status instead of looping. */
    RecordingLocale::reset(SIZE_MAX);
    // No capacity offered can reach SIZE_MAX, so the growth has to stop by itself. More than three
    // calls shows that it did not give up before the sizes used above.
    EXPECT_EQ(staticText(u"Locale", u"formatDateTime", u"(" DATE u")" S, {O(d)}),
              statusText(XU_TEXTTOOLONG));
    EXPECT_GT(RecordingLocale::calls().size(), 3u);
}

TEST_F(LocaleFormatTest, StaticFormatDateHandsOnTheCalendarDate)
{
    DefaultSwap swap(h->nls);
    RecordingLocale::reset(11);
    EXPECT_EQ(staticText(u"Locale", u"formatDate", u"(" DATE u")" S, {O(date(kWhen))}),
              u"abcdefghijk");
    EXPECT_EQ(RecordingLocale::parts(0), 2024);
    EXPECT_EQ(RecordingLocale::parts(1), 3);
    EXPECT_EQ(RecordingLocale::parts(2), 5);
    /* One unit is kept for the terminator. */
    EXPECT_EQ(RecordingLocale::calls(), (std::vector<RecordingLocale::Call>{{99, 0}}));

    /* 1960's leap day: months and days count from 1 here. */
    RecordingLocale::reset(1);
    // 5097600 seconds are 59 days of 86400; counted from 1 January 1960, that is 29 February.
    staticText(u"Locale", u"formatDate", u"(" DATE u")" S, {O(date(5097600.0))});
    EXPECT_EQ(RecordingLocale::parts(0), 1960);
    EXPECT_EQ(RecordingLocale::parts(1), 2);
    EXPECT_EQ(RecordingLocale::parts(2), 29);
}

TEST_F(LocaleFormatTest, GetDefaultNeverDestroysTheSharedDefault)
{
    // The first transcoder entry is what getDefault is expected to hand out, so it is saved here
    // and replaced for the length of the call.
    XUNlsLocale *real = static_cast<XUNlsLocale *>(h->transcoders[0]);
    h->transcoders[0] = &RecordingLocale::instance();
    RecordingLocale::reset(0);
    cVal r{};
    XUStatus status =
        callStatic(u"Locale", u"getDefault", u"()lxuscript.lang.Locale;", {}, &r);
    XUScriptObject *l = r.objectValue;
    bool holdsShared =
        l != nullptr && reinterpret_cast<XUScriptLocale *>(l)->locale == &RecordingLocale::instance();
    // This has to be asked before the list is drained, since the object may be gone afterwards.
    // The findings are kept in plain variables so that the object is not touched again.
    bool autoreleased = l != nullptr && xuscOnAutoreleaseList(context, l);
    /* Draining the list releases the Locale. */
    releaseAutoList(context, context->autoreleaseList);
    int destroyed = RecordingLocale::destroyed();
    h->transcoders[0] = real;

    EXPECT_EQ(status, XU_OK);
    EXPECT_TRUE(holdsShared);
    EXPECT_TRUE(autoreleased);
    EXPECT_EQ(destroyed, 0);
}

TEST_F(LocaleFormatTest, ClassGivesANewClassObjectEachTime)
{
    // Three different classes are tried, one of them a Locale made without an underlying locale,
    // because the method belongs to Object and must work for what inherits it.
    for (XUScriptObject *object : {date(0), string(u"x"), locale(nullptr)}) {
        SCOPED_TRACE(xutest::narrow(object->classDefinition->name));
        cVal first{}, second{};
        ASSERT_EQ(call(object, u"class", u"()lxuscript.lang.Class;", {}, &first), XU_OK);
        ASSERT_EQ(call(object, u"class", u"()lxuscript.lang.Class;", {}, &second), XU_OK);
        ASSERT_NE(first.objectValue, nullptr);
        ASSERT_NE(second.objectValue, nullptr);
        // Both objects are expected on the autorelease list, so the first is still held when the
        // second is made, and different addresses mean two separate objects.
        EXPECT_NE(first.objectValue, second.objectValue);
        auto *a = reinterpret_cast<XUScriptClassClass *>(first.objectValue);
        auto *b = reinterpret_cast<XUScriptClassClass *>(second.objectValue);
        EXPECT_EQ(a->theClass, object->classDefinition);
        EXPECT_EQ(b->theClass, object->classDefinition);
        // Two class pointers must not be confused: theClass is the class being described, while
        // the object's own classDefinition is that of Class.
        EXPECT_EQ(first.objectValue->classDefinition, langClass(XUSC_CLASS_CLASS));
        EXPECT_TRUE(xuscOnAutoreleaseList(context, first.objectValue));
        EXPECT_TRUE(xuscOnAutoreleaseList(context, second.objectValue));
    }
}

#undef DATE
#undef S

} // namespace
