/* Number formatting and scanning through the language service, the kernel
 * formatter and the session locale, against fake service objects. */
#include <cstdarg>
#include <string>

#include "fwd_fixture.h"

namespace {

// Puts fake objects where the forwarders look for their services and checks which operation each
// one picks and what it hands over. h->nls yields g_locale and g_formatter; their operations clear
// the shared record g_call, fill it and return kAnswer, so nothing from an earlier call can
// satisfy a later check. The forwarders that take a locale directly are given g_locale by the
// test. xuFormatToBuffer goes another way, through the kernel's xuMessageFormat slot, and is
// recorded in g_format.
struct Call {
    std::string op;
    const void *self = nullptr;
    const XUChar *text = nullptr;
    size_t length = 0;
    int flags = -1;
    // Serves two purposes: the address for the result in the scanners, and the last pointer
    // argument in numFormat.
    const void *value = nullptr;
    const void *consumed = nullptr;
    double number = 0;
    int width = 0, precision = 0;
    // Wide enough for both the int style of the locale's formatters and the uint32_t style of
    // numFormat.
    long long style = 0;
    int reserved = -1;
    const void *buf = nullptr;
    size_t size = 0;
    const void *out = nullptr;
};
Call g_call;
constexpr XUStatus kAnswer = static_cast<XUStatus>(0x80005678);

XUStatus recordScan(const char *op, XUNlsLocale *loc, const XUChar *text, size_t units, int flags,
                    int64_t *value, size_t *consumed)
{
    // Clearing first puts the fields a scanner does not use back to their defaults.
    g_call = Call{};
    g_call.op = op;
    g_call.self = loc;
    g_call.text = text;
    g_call.length = units;
    g_call.flags = flags;
    g_call.value = value;
    g_call.consumed = consumed;
    return kAnswer;
}

// The name serves as both the function and the recorded op, so a test tells by its text which of
// these otherwise equal operations ran.
#define SCANNER(name)                                                                              \
    XUStatus name(XUNlsLocale *l, const XUChar *t, size_t u, int f, int64_t *v, size_t *c)         \
    {                                                                                              \
        return recordScan(#name, l, t, u, f, v, c);                                                \
    }
SCANNER(scanNumber)
SCANNER(scanNumberOther)
SCANNER(scanInt)
SCANNER(scanIntOther)
SCANNER(textToInt64)
SCANNER(textToInt64Next)

XUStatus textToDouble(XUNlsLocale *l, const XUChar *t, size_t u, double *v, size_t *c, int r)
{
    // Not done through recordScan because the result is a double and the last argument is an int
    // that has no place there.
    g_call = Call{};
    g_call.op = "textToDouble";
    g_call.self = l;
    g_call.text = t;
    g_call.length = u;
    g_call.value = v;
    g_call.consumed = c;
    g_call.reserved = r;
    return kAnswer;
}

XUStatus formatDouble(void *obj, double value, int width, int precision, int style, char *buf,
                      size_t size, size_t *length, int reserved)
{
    g_call = Call{};
    g_call.op = "formatDouble";
    g_call.self = obj;
    g_call.number = value;
    g_call.width = width;
    g_call.precision = precision;
    g_call.style = style;
    g_call.buf = buf;
    g_call.size = size;
    g_call.out = length;
    g_call.reserved = reserved;
    return kAnswer;
}

XUStatus formatInteger(void *obj, int64_t value, int a3, int a4, int a5, char *buf, size_t size,
                       size_t *length)
{
    g_call = Call{};
    g_call.op = "formatInteger";
    g_call.self = obj;
    // The shared record has only a double for numbers; it holds integers exactly up to 2 to the
    // 53rd, far beyond the -42 used here.
    g_call.number = static_cast<double>(value);
    // The three ints are stored by position, so the test can see that their order is kept.
    g_call.width = a3;
    g_call.precision = a4;
    g_call.style = a5;
    g_call.buf = buf;
    g_call.size = size;
    g_call.out = length;
    return kAnswer;
}

XUStatus numFormat(XUNlsNumberFormatter *f, double value, int width, int precision, uint32_t style,
                   int reserved, void *out, size_t room, size_t *length, uint32_t flags,
                   void *reserved2)
{
    g_call = Call{};
    g_call.op = "numFormat";
    g_call.self = f;
    g_call.number = value;
    g_call.width = width;
    g_call.precision = precision;
    g_call.style = style;
    g_call.reserved = reserved;
    g_call.buf = out;
    g_call.size = room;
    g_call.out = length;
    g_call.flags = static_cast<int>(flags);
    g_call.value = reserved2;
    return kAnswer;
}

XUNlsLocale g_locale;
XUNlsNumberFormatter g_formatter;
// Kept apart from g_call because the formatter is fetched before numFormat runs, and numFormat
// would wipe the encoding out.
NLScei g_formatterEncoding = -1;

XUNlsLocale *defaultLocale(XUNls *) { return &g_locale; }
XUStatus formatterFor(XUNls *, NLScei enc, int, XUNlsNumberFormatter **out)
{
    g_formatterEncoding = enc;
    *out = &g_formatter;
    return XU_OK;
}

class NlsForwarders : public TableTest {
protected:
    void SetUp() override
    {
        TableTest::SetUp();
        g_call = Call{};
        // The globals outlive a test and must be rebuilt: FormatToBufferUsesTheLocalesKernel, for
        // one, leaves g_locale.maker pointing at a local variable of its own.
        g_locale = XUNlsLocale{};
        g_locale.scanNumber = scanNumber;
        g_locale.scanNumberOther = scanNumberOther;
        g_locale.scanInt = scanInt;
        g_locale.scanIntOther = scanIntOther;
        g_locale.localeTextToDouble = textToDouble;
        g_locale.localeTextToInt64 = textToInt64;
        g_locale.localeTextToInt64Next = textToInt64Next;
        g_locale.localeFormatDouble = formatDouble;
        g_locale.localeFormatInteger = formatInteger;
        g_formatter = XUNlsNumberFormatter{};
        g_formatter.numFormat = numFormat;
        nls = XUNls{};
        nls.nlsDefaultLocale = defaultLocale;
        nls.nlsFormatterFor = formatterFor;
        // Last step, once the fake service is complete; the base TearDown takes the pointer out
        // again while this fixture still exists.
        h->nls = &nls;
    }
    XUNls nls{};
};

TEST_F(NlsForwarders, TextToNumberChoosesTheScannerByMode)
{
    struct Case {
        // These calls take the consumed count before the value, while the locale's scanners take
        // the value first. The two address checks in the loop catch a forwarder that does not swap
        // them.
        XUStatus (*fn)(const XUChar *, size_t, int, size_t *, int64_t *);
        int mode;
        const char *scanner;
    };
    // Any nonzero mode is meant to pick the first scanner, hence the 7 beside the 1; mode 0 picks
    // the "Other" one.
    const Case cases[] = {
        {xuTextToInt, 1, "scanInt"},
        {xuTextToInt, 7, "scanInt"},
        {xuTextToInt, 0, "scanIntOther"},
        {xuTextToNumber, 1, "scanNumber"},
        {xuTextToNumber, 0, "scanNumberOther"},
    };
    const XUChar *text = u"1234";
    for (const auto &c : cases) {
        size_t consumed = 0;
        int64_t value = 0;
        EXPECT_EQ(c.fn(text, 4, c.mode, &consumed, &value), kAnswer);
        EXPECT_EQ(g_call.op, c.scanner) << c.mode;
        EXPECT_EQ(g_call.self, &g_locale);
        EXPECT_EQ(g_call.text, text);
        EXPECT_EQ(g_call.length, 4u);
        // The mode only selects the scanner; it is not passed on as flags, which stay 0 even for
        // mode 7.
        EXPECT_EQ(g_call.flags, 0);
        EXPECT_EQ(g_call.value, &value);
        EXPECT_EQ(g_call.consumed, &consumed);
    }
}

TEST_F(NlsForwarders, WithoutALanguageServiceNothingIsCalled)
{
    // Takes away the service but keeps the kernel; the later step clears xuKernel as well, and
    // both must give XU_NOSERVICE.
    h->nls = nullptr;
    size_t consumed = 0;
    int64_t value = 0;
    char buf[8];
    EXPECT_EQ(xuTextToInt(u"1", 1, 1, &consumed, &value), XU_NOSERVICE);
    EXPECT_EQ(xuTextToNumber(u"1", 1, 0, &consumed, &value), XU_NOSERVICE);
    EXPECT_EQ(xuFormatNumberUtf8(1.0, 0, 0, 0, buf, 8, &consumed, 0, nullptr), XU_NOSERVICE);
    EXPECT_EQ(xuFormatDouble(nullptr, 1.0, 0, 0, 0, buf, 8, &consumed), XU_NOSERVICE);
    EXPECT_EQ(xuFormatInteger(nullptr, 1, 0, 0, 0, buf, 8, &consumed), XU_NOSERVICE);
    xuKernel = nullptr;
    EXPECT_EQ(xuTextToInt(u"1", 1, 1, &consumed, &value), XU_NOSERVICE);
    // SetUp cleared the record, so an empty op covers all the calls above at once.
    EXPECT_EQ(g_call.op, "");
}

TEST_F(NlsForwarders, LocaleScannersPassTheirArguments)
{
    const XUChar *text = u"1,234";
    double d = 0;
    int64_t v = 0;
    size_t end = 0;
    // Here the value comes before the end position on both sides, so no swap is needed, unlike in
    // xuTextToInt.
    EXPECT_EQ(xuLocaleScanDouble(&g_locale, text, 5, &d, &end), kAnswer);
    EXPECT_EQ(g_call.op, "textToDouble");
    EXPECT_EQ(g_call.value, &d);
    EXPECT_EQ(g_call.consumed, &end);
    EXPECT_EQ(g_call.reserved, 0);

    EXPECT_EQ(xuLocaleScanInteger(&g_locale, text, 5, XU_SCAN_GROUPING, &v, &end), kAnswer);
    EXPECT_EQ(g_call.op, "textToInt64");
    EXPECT_EQ(g_call.flags, XU_SCAN_GROUPING);
    EXPECT_EQ(g_call.value, &v);

    EXPECT_EQ(xuLocaleScanIntegerNext(&g_locale, text, 5, XU_SCAN_GROUPING, &v, &end), kAnswer);
    // The arguments are the same as in the call before, so only the name shows that the other
    // operation was used.
    EXPECT_EQ(g_call.op, "textToInt64Next");
    EXPECT_EQ(g_call.length, 5u);

    // These calls do not replace a null locale with the default one; they refuse it.
    EXPECT_EQ(xuLocaleScanDouble(nullptr, text, 5, &d, &end), XU_ARGERROR);
}

TEST_F(NlsForwarders, NumberFormattersPassTheirArguments)
{
    char buf[32];
    size_t length = 0;
    int object = 0;

    // The numbers all differ, so two arguments passed in the wrong order would show up in the
    // checks.
    EXPECT_EQ(xuFormatNumberUtf8(2.5, 8, 3, 0x10000, buf, 32, &length, 0x44, &object), kAnswer);
    // The caller names no encoding; the forwarder has to ask for the UTF-8 formatter, as buf is a
    // char buffer.
    EXPECT_EQ(g_formatterEncoding, NLSCEI_UTF8);
    EXPECT_EQ(g_call.op, "numFormat");
    EXPECT_EQ(g_call.self, &g_formatter);
    EXPECT_EQ(g_call.number, 2.5);
    EXPECT_EQ(g_call.width, 8);
    EXPECT_EQ(g_call.precision, 3);
    EXPECT_EQ(g_call.style, 0x10000);
    EXPECT_EQ(g_call.reserved, 0);
    EXPECT_EQ(g_call.buf, buf);
    EXPECT_EQ(g_call.size, 32u);
    EXPECT_EQ(g_call.out, &length);
    EXPECT_EQ(g_call.flags, 0x44);
    EXPECT_EQ(g_call.value, &object);

    // The operation is found in g_locale, but the object passed to it is the caller's. An int is
    // enough here, since the fake only records its address.
    EXPECT_EQ(xuFormatDouble(&object, -1.25, 6, 2, 9, buf, 32, &length), kAnswer);
    EXPECT_EQ(g_call.op, "formatDouble");
    EXPECT_EQ(g_call.self, &object);
    EXPECT_EQ(g_call.number, -1.25);
    EXPECT_EQ(g_call.width, 6);
    EXPECT_EQ(g_call.precision, 2);
    EXPECT_EQ(g_call.style, 9);
    EXPECT_EQ(g_call.out, &length);
    EXPECT_EQ(g_call.reserved, 0);

    EXPECT_EQ(xuFormatInteger(&object, -42, 1, 2, 3, buf, 32, &length), kAnswer);
    EXPECT_EQ(g_call.op, "formatInteger");
    EXPECT_EQ(g_call.number, -42.0);
    EXPECT_EQ(g_call.width, 1);
    EXPECT_EQ(g_call.precision, 2);
    EXPECT_EQ(g_call.style, 3);
    EXPECT_EQ(g_call.size, 32u);
}

/* ---- the kernel formatter */

struct FormatCall {
    XUHndlp h = nullptr;
    XUNlsLocale *locale = nullptr;
    // The call block belongs to the forwarder and may be gone after the call, so the result of the
    // test is kept rather than a pointer to the block.
    bool reservedZero = false;
    const XUChar *fmt = nullptr;
    size_t units = 0, size = 0;
    XUChar *buf = nullptr;
    size_t *written = nullptr;
    int reserved = -1;
    int firstArg = 0;
};
FormatCall g_format;

XUStatus fakeMessageFormat(XUHndlp h, const XUFormatCall *call, const XUChar *fmt, size_t units,
                           XUChar *buf, size_t size, size_t *written, int reserved, va_list args)
{
    g_format.h = h;
    g_format.locale = call->locale;
    g_format.reservedZero = call->reserved[0] == 0 && call->reserved[1] == 0 && call->reserved[2] == 0;
    g_format.fmt = fmt;
    g_format.units = units;
    g_format.buf = buf;
    g_format.size = size;
    g_format.written = written;
    g_format.reserved = reserved;
    // Reads one int, so each call that gets this far must pass one, as 77 and 88 do.
    g_format.firstArg = va_arg(args, int);
    return kAnswer;
}

TEST_F(NlsForwarders, FormatToBufferUsesTheLocalesKernel)
{
    h->xuMessageFormat = fakeMessageFormat;
    XUChar buf[16];
    size_t written = 0;
    const XUChar *fmt = u"%d";

    // Without a locale the kernel comes from xuKernel, which the base fixture set to h.
    EXPECT_EQ(xuFormatToBuffer(nullptr, fmt, 2, buf, 16, &written, 77), kAnswer);
    EXPECT_EQ(g_format.h, h);
    EXPECT_EQ(g_format.locale, nullptr);
    EXPECT_TRUE(g_format.reservedZero);
    EXPECT_EQ(g_format.fmt, fmt);
    EXPECT_EQ(g_format.units, 2u);
    EXPECT_EQ(g_format.buf, buf);
    EXPECT_EQ(g_format.size, 16u);
    EXPECT_EQ(g_format.written, &written);
    EXPECT_EQ(g_format.reserved, 0);
    EXPECT_EQ(g_format.firstArg, 77);

    /* A locale's kernel is the handle in its maker's header. */
    XUHndl other = *h;
    // other is a copy of the table made after the fake was installed, so both kernels lead to
    // fakeMessageFormat and only the recorded handle tells them apart.
    XUNls maker{};
    maker.header.hndl = &other;
    g_locale.maker = &maker;
    // Cleared so that the first call's values cannot pass for the second's.
    g_format = FormatCall{};
    EXPECT_EQ(xuFormatToBuffer(&g_locale, fmt, 2, buf, 16, &written, 88), kAnswer);
    EXPECT_EQ(g_format.h, &other);
    EXPECT_EQ(g_format.locale, &g_locale);
    EXPECT_EQ(g_format.firstArg, 88);

    xuKernel = nullptr;
    // With neither a locale nor xuKernel there is no formatter to reach, and the answer is
    // XU_FAILED, not the XU_NOSERVICE of the number calls.
    EXPECT_EQ(xuFormatToBuffer(nullptr, fmt, 2, buf, 16, &written, 1), XU_FAILED);
}

TEST_F(NlsForwarders, SessionLocaleIsTheFirstTranscoderEntry)
{
    // Only entry 0 is set; the other seven are null, so a lookup in one of them would not return
    // g_locale.
    void *table[8] = {&g_locale};
    h->transcoders = table;
    EXPECT_EQ(xuSessionLocale(), &g_locale);
    // A missing table must give null rather than be read.
    h->transcoders = nullptr;
    EXPECT_EQ(xuSessionLocale(), nullptr);
}

} // namespace
