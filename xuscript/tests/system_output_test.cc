/*
 * system_output_test.cc - System.print and println: the text of every
 * argument kind, "(null)", empty texts, the line end as a write of its own
 * (and inside the one write of println(b)), all through a host writer
 * stored under "xuscript.system.io"; a writer a host builds by the record's
 * offsets alone; String subclasses through the String and Object rows; the
 * whole text of a printed double in a given locale.
 */
#include "classes_fixture.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace classtest;

/* A host writer that keeps every write as one entry. */
struct Recorder {
    // Has to stay the first member: recorderWrite gets a pointer to this writer and casts it
    // straight back to the Recorder around it.
    XUScriptSystemWriter writer;
    std::vector<std::string> writes;
};

XUStatus recorderWrite(XUScriptSystemWriter *w, const void *text, uint64_t bytes)
{
    // The text is taken by its byte count, so it needs no terminator, and a write of zero bytes
    // would still show up as an empty entry.
    reinterpret_cast<Recorder *>(w)->writes.emplace_back(static_cast<const char *>(text),
                                                         static_cast<size_t>(bytes));
    return XU_OK;
}

// Frees nothing, because the record is a member of the test fixture.
XUStatus recorderDestroy(void *) { return XU_OK; }

constexpr const char16_t *kString = u"(lxuscript.lang.String;)v";
constexpr const char16_t *kObject = u"(lxuscript.lang.Object;)v";
constexpr const char16_t *kNumber = u"(lxuscript.lang.Number;)v";

class SystemOutputTest : public ClassesTest {
protected:
    void SetUp() override
    {
        ClassesTest::SetUp();
        recorder.writer.generic.oven = XU_GENERIC_TAG;
        recorder.writer.generic.destroy = recorderDestroy;
        recorder.writer.write = recorderWrite;
        recorder.writer.encoding = NLSCEI_UTF8;
        // The option's value is the pointer itself, so &w and sizeof w pass an address and not the
        // record. The recorder must therefore outlive the option, which TearDown deletes.
        XUScriptSystemWriter *w = &recorder.writer;
        ASSERT_EQ(xuOptionSet(h, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS,
                              XU_OPT_SCOPE_PROCESS, XU_OPT_BYTES, &w, sizeof w, 0, 0),
                  XU_OK);
        // The expected bytes, such as C3 A9 for U+00E9, hold only when the session encoding is
        // UTF-8, so another session stops the test here.
        NLScei session = h->nls->nlsSessionEncoding(h->nls);
        ASSERT_EQ(session, NLSCEI_UTF8) << "these texts are written as UTF-8";
    }
    void TearDown() override
    {
        xuOptionDelete(h, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS);
        ClassesTest::TearDown();
    }
    /* The writes of one static call. */
    std::vector<std::string> out(const char16_t *method, const char16_t *sig,
                                 std::vector<cVal> args, XUStatus want = XU_OK)
    {
        // Cleared before each call, so the result holds the writes of this call alone. A wrong
        // status is reported but does not stop the test, and the writes are still returned for
        // comparison.
        recorder.writes.clear();
        EXPECT_EQ(callStatic(u"System", method, sig, std::move(args)), want);
        return recorder.writes;
    }
    using W = std::vector<std::string>;
    Recorder recorder{};
};

TEST_F(SystemOutputTest, StringsNullsAndEmptyTexts)
{
    EXPECT_EQ(out(u"print", kString, {O(string(u"h\u00e9llo"))}), W{"h\xC3\xA9llo"});
    // The parentheses around W keep the comma inside its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(out(u"println", kString, {O(string(u"h\u00e9llo"))}), (W{"h\xC3\xA9llo", "\n"}));
    EXPECT_EQ(out(u"print", kString, {O(nullptr)}), W{"(null)"});
    EXPECT_EQ(out(u"println", kObject, {O(nullptr)}), (W{"(null)", "\n"}));
    EXPECT_EQ(out(u"print", kNumber, {O(nullptr)}), W{"(null)"});
    // W{} is a list without entries, not one empty entry: print of an empty text must not call the
    // writer at all, while println still writes its line end.
    EXPECT_EQ(out(u"print", kString, {O(string(u""))}), W{});
    EXPECT_EQ(out(u"println", kString, {O(string(u""))}), W{"\n"});
}

TEST_F(SystemOutputTest, ObjectsPrintTheirToString)
{
    XUScriptObject *n = value('i', I(-42));
    EXPECT_EQ(out(u"print", kNumber, {O(n)}), W{"-42"});
    EXPECT_EQ(out(u"println", kObject, {O(n)}), (W{"-42", "\n"}));
    /* Through the String row a non-String goes by its toString too. */
    EXPECT_EQ(out(u"print", kString, {O(n)}), W{"-42"});
}

TEST_F(SystemOutputTest, ValuesOfEveryLetter)
{
    // The integer rows sit at the limits: the smallest int64_t has no positive counterpart to
    // negate into, and ~0ULL would come out as -1 if read as signed. For b, 1 gives TRUE while 2
    // gives FALSE like 0, so a plain nonzero test would fail. In (du) the second argument is the
    // number of decimals: 3.14159 gives 3.14 with 2, and 3 without a point with 0.
    const struct {
        const char16_t *sig;
        std::vector<cVal> args;
        const char *text;
    } cases[] = {
        {u"(i)v", {I(std::numeric_limits<int64_t>::min())}, "-9223372036854775808"},
        {u"(i)v", {I(7)}, "7"},
        {u"(u)v", {U(~0ULL)}, "18446744073709551615"},
        {u"(b)v", {B(1)}, "TRUE"},
        {u"(b)v", {B(2)}, "FALSE"},
        {u"(b)v", {B(0)}, "FALSE"},
        {u"(du)v", {D(3.14159), U(2)}, "3.14"},
        {u"(du)v", {D(3.14159), U(0)}, "3"},
        {u"(c)v", {C(u'\u00e9')}, "\xC3\xA9"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(out(u"print", c.sig, c.args), W{c.text}) << c.text;
        W line = out(u"println", c.sig, c.args);
        // sig[1] is the first letter after the parenthesis, so "(b)v" takes the one-write branch
        // and "(du)v" the other.
        if (c.sig[1] == u'b')
            EXPECT_EQ(line, W{std::string(c.text) + "\n"}) << "one write with its line end";
        else
            EXPECT_EQ(line, (W{c.text, "\n"})) << c.text;
    }
    // This test sets no number locale, so only the digit and the missing leading blank are
    // checked, not the decimal separator.
    W d = out(u"print", u"(d)v", {D(2.5)});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NE(d[0].find('2'), std::string::npos);
    EXPECT_NE(d[0][0], ' ') << "no leading blanks";
}

TEST_F(SystemOutputTest, StringSubclassesWriteTheirTextUnlessTakenAsObjects)
{
    /* A class below String with a toString of its own. */
    static XUScriptFunction rows[] = {
        {u"toString", u"()lxuscript.lang.String;",
         [](XUScriptContext *c, XUScriptObject *, cVal *, int, cVal *result) -> XUStatus {
             XUStatus status = XU_OK;
             // 11 is the length of "by toString" in characters.
             XUScriptObject *made = stringFromText(c, u"by toString", 11, &status);
             if (made == nullptr)
                 return status;
             autorelObject(c, made);
             result->objectValue = made;
             return XU_OK;
         }},
    };
    // Lives on this stack frame, so the object must stop pointing at it before the test returns.
    XUScriptClass shout{};
    shout.name = u"Shout";
    shout.superClass = langClass(XUSC_CLASS_STRING);
    shout.methods = rows;
    shout.methodCount = 1;
    // The object below is allocated as a plain String and only has its class pointer exchanged, so
    // the subclass must not claim a larger instance.
    shout.instanceSize = static_cast<int32_t>(sizeof(XUScriptString));
    XUScriptObject *object = string(u"own text");
    object->classDefinition = &shout;

    // The signature decides, not the object's class: the String row writes the stored characters,
    // the Object row calls the toString above.
    EXPECT_EQ(out(u"print", kString, {O(object)}), W{"own text"});
    EXPECT_EQ(out(u"println", kString, {O(object)}), (W{"own text", "\n"}));
    EXPECT_EQ(out(u"print", kObject, {O(object)}), W{"by toString"});
    EXPECT_EQ(out(u"println", kObject, {O(object)}), (W{"by toString", "\n"}));
    object->classDefinition = langClass(XUSC_CLASS_STRING); /* released as a String */
}

TEST_F(SystemOutputTest, DoublesPrintTheWholeTextOfTheNumberLocale)
{
    // 3.0 loses its point, 1234.5 gets no group separator, and 1e20 switches to an exponent.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {2.5, "2.5"},       {-0.25, "-0.25"}, {3.0, "3"}, {1234.5, "1234.5"},
        {1e20, "1e+20"},
    };
    XUNls *nls = h->nls;
    XUNlsLocale *english = nls->nlsLocaleByName(nls, u"en_US", 5);
    ASSERT_NE(english, nullptr);
    context->numberLocale = english;
    for (const auto &c : cases)
        EXPECT_EQ(out(u"print", u"(d)v", {D(c.value)}), W{c.text}) << c.text;
    EXPECT_EQ(out(u"println", u"(d)v", {D(2.5)}), (W{"2.5", "\n"}));

    /* The context's locale decides, not the language service's default. */
    XUNlsLocale *german = nls->nlsLocaleByName(nls, u"de_DE", 5);
    ASSERT_NE(german, nullptr);
    context->numberLocale = german;
    EXPECT_EQ(out(u"print", u"(d)v", {D(-1234.5)}), W{"-1234,5"});
    // The context must let go of the locale before the two are destroyed, or it would keep a
    // dangling pointer.
    context->numberLocale = nullptr;
    xuObjectDestroy(german);
    xuObjectDestroy(english);
}

/* A writer a host builds from the record's offsets alone: eyecatcher at 0,
 * destroy at 16, the no-op at 24, two unset slots, write at 48, writeLine at
 * 56, the handle at 64; the console lock at 72 is left alone. */
struct RawWriter {
    // Aligned to 8 so that the pointers at 16, 24, 48 and 56 are aligned too. Value initialisation
    // in the test leaves the slots at 32 and 40 null.
    alignas(8) unsigned char bytes[112];
    std::vector<std::string> writes;
};

// The raw functions ignore their writer argument, so they find the list of the running test
// through this pointer.
std::vector<std::string> *rawWrites = nullptr;

XUStatus rawWrite(void *, const void *text, uint64_t count)
{
    rawWrites->emplace_back(static_cast<const char *>(text), static_cast<size_t>(count));
    return XU_OK;
}
XUStatus rawWriteLine(void *, const XUChar *, uint64_t)
{
    // Leaves a mark that the expected list lacks, so a println that went through writeLine would
    // fail the test.
    rawWrites->emplace_back("<writeLine>");
    return XU_OK;
}
XUStatus rawNoOp(void *) { return XU_OK; }
XUStatus rawDestroy(void *) { return XU_OK; }

// The type of the value decides how many bytes are written, which is why the callers name uint32_t
// and int64_t: a bare 1 would fill only the 4 bytes of an int.
template <class F> void put(unsigned char *record, size_t offset, F value)
{
    std::memcpy(record + offset, &value, sizeof value);
}

TEST_F(SystemOutputTest, AWriterBuiltByOffsetsReceivesPrintAndPrintln)
{
    RawWriter raw{};
    rawWrites = &raw.writes;
    put<uint32_t>(raw.bytes, 0, 0x6f76656e);
    put(raw.bytes, 16, &rawDestroy);
    put(raw.bytes, 24, &rawNoOp);
    put(raw.bytes, 48, &rawWrite);
    put(raw.bytes, 56, &rawWriteLine);
    put<int64_t>(raw.bytes, 64, 1);
    void *address = raw.bytes;
    // SetUp has stored the recorder under this same name; from here on the output has to reach raw
    // instead.
    ASSERT_EQ(xuOptionSet(h, XUSC_SYSTEM_WRITER_OPTION, XUSC_SYSTEM_WRITER_OPTION_UNITS,
                          XU_OPT_SCOPE_PROCESS, XU_OPT_BYTES, &address, sizeof address, 0, 0),
              XU_OK);

    EXPECT_EQ(callStatic(u"System", u"print", kString, {O(string(u"h\u00e9"))}), XU_OK);
    EXPECT_EQ(callStatic(u"System", u"println", u"(i)v", {I(-7)}), XU_OK);
    EXPECT_EQ(callStatic(u"System", u"println", u"(b)v", {B(1)}), XU_OK);
    // Three calls make four entries: one for print, two for println of -7, and one for println of
    // the boolean.
    EXPECT_EQ(raw.writes, (W{"h\xC3\xA9", "-7", "\n", "TRUE\n"}));
    rawWrites = nullptr;
}

} // namespace
