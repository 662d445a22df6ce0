/*
 * efnc_test.cc - the function library through the loaded extension: lookup
 * by name, function objects and their release, and the functions' results,
 * codes and refusal bits on argument blocks built as callers build them,
 * and INPUTN's date informat in both text forms.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "xuefnc.h"
#include "xum.h"
#include "xutest.h"

namespace {

using Arg = std::variant<double, std::u16string>;

// The missing value is one fixed bit pattern of a NaN, so it is copied in with memcpy. Arithmetic
// could not be relied on to produce this exact payload.
double missing()
{
    uint64_t bits = XU_MISSING_BITS;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// A comparison with == cannot find the missing value, since a NaN is unequal even to itself. The
// top 16 bits decide instead: the missing value has 0xffff there, while a quiet std::nan("")
// usually has 0x7ff8 and so counts as an ordinary value.
bool isMissing(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return (bits >> 48) == 0xffff;
}

// Serves both as an argument and as an expected result. As a result it has to be tested with
// isMissing, because EXPECT_EQ on it would always fail.
const double M = missing();

/* What one call gave. */
struct Outcome {
    // Stays -1 when the lookup fails and no call is made, so that outcome cannot pass for the
    // success code 0.
    int32_t code = -1;
    double value = 0;
    std::vector<int> rejected; /* 1-based positions with the status bit */
};

// One row of a table for expect(): the function is called once with args, and value, code and
// rejected are all compared with the outcome. An empty rejected list is a check too: no argument
// may carry the status bit.
struct Case {
    const char16_t *function;
    std::vector<Arg> args;
    double value; /* M: the missing value */
    int32_t code;
    std::vector<int> rejected;
};

// The members ext and h used in the tests come from the base fixture, which is given the name of
// the extension to load.
class EfncTest : public xutest::ExtensionTest {
protected:
    EfncTest() : ExtensionTest(u"xuefnc") {}

    // A successful lookup hands over a new object, which the calling test must release, or the
    // live block counts no longer balance. An unknown name gives null.
    XUEfncFunction *find(const std::u16string &name)
    {
        return xuefncLookup(ext, name.data(), static_cast<XUStrSize>(name.size()));
    }

    /* Builds the block (numbers as doubles, texts as UTF-16 text objects),
     * calls the function in its general form and releases it. */
    Outcome call(const std::u16string &name, const std::vector<Arg> &args)
    {
        Outcome out;
        XUEfncFunction *fn = find(name);
        EXPECT_NE(fn, nullptr) << xutest::narrow(name);
        if (fn == nullptr)
            return out;
        // The block stores pointers to the elements of numbers and texts. Both vectors therefore
        // get their full size here and must not grow afterwards, since a reallocation would leave
        // the entries dangling.
        std::vector<double> numbers(args.size());
        std::vector<XUEfncText> texts(args.size());
        // The size of a block depends on the argument count, so it is laid out in raw bytes. The
        // vector fills them with zeros, so each status word starts without the rejected bit.
        std::vector<uint8_t> block(XUEFNC_BLOCK_BYTES(args.size()));
        auto *b = reinterpret_cast<XUEfncArgBlock *>(block.data());
        b->one = 1;
        b->count = static_cast<int32_t>(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            // Entries are numbered from 1, hence the + 1 here and in the loop that collects the
            // rejected positions.
            XUEfncArgEntry *e = xuefncEntry(b, static_cast<int>(i) + 1);
            if (const double *d = std::get_if<double>(&args[i])) {
                numbers[i] = *d;
                e->kind = XUEFNC_ARG_NUMBER;
                e->value = &numbers[i];
            } else {
                const auto &s = std::get<std::u16string>(args[i]);
                // The text object borrows the characters of the string in args, which outlives the
                // call. The length counts UTF-16 units, matching the encoding a new function
                // object starts with.
                texts[i] = XUEfncText{XUEFNC_TEXT_TAG, 0, s.size(), s.data(), nullptr,
                                      XUEFNC_TEXT_TAG, 0, {0, 0}};
                e->kind = XUEFNC_ARG_TEXT;
                e->value = &texts[i];
            }
        }
        XUEfncResult result{};
        // This cast is right only for entries in the general form with a numeric result. CBRT and
        // NORMNUM have other signatures and HEXFLOAT writes a text result, so none of the three
        // may be called through this helper.
        out.code = reinterpret_cast<XUEfncEntryPoint>(fn->entry)(b, &result, fn);
        out.value = result.value;
        for (size_t i = 0; i < args.size(); ++i)
            if (xuefncEntry(b, static_cast<int>(i) + 1)->status & XUEFNC_ARG_REJECTED)
                out.rejected.push_back(static_cast<int>(i) + 1);
        // The value and the status bits have been copied out by now. The release also ends any
        // scratch pool the function made, so each call leaves the live counts as they were.
        xuefncFunctionRelease(fn);
        return out;
    }

    /* Each case's value (to 1e-12, relative), code and refused positions. */
    void expect(const std::vector<Case> &cases)
    {
        // Uses EXPECT checks, so one failing row does not hide the rows after it. The label gives
        // the function and its argument count, such as "PCTL of 5".
        for (const Case &c : cases) {
            Outcome o = call(c.function, c.args);
            std::string what = xutest::narrow(c.function) + " of " + std::to_string(c.args.size());
            EXPECT_EQ(o.code, c.code) << what;
            // The missing value is tested before other NaNs because it is a NaN itself; an
            // expected ordinary NaN must in turn not come back as missing. For numbers the
            // tolerance is relative above 1 and absolute below: 1.2e-10 for an expected 120, but
            // 1e-12 for an expected 0.
            if (isMissing(c.value))
                EXPECT_TRUE(isMissing(o.value)) << what << ": " << o.value;
            else if (std::isnan(c.value))
                EXPECT_TRUE(std::isnan(o.value) && !isMissing(o.value)) << what;
            else
                EXPECT_NEAR(o.value, c.value, 1e-12 * std::fmax(1.0, std::fabs(c.value))) << what;
            // call() collects positions from first to last, so the expected list must be in
            // ascending order.
            EXPECT_EQ(o.rejected, c.rejected) << what;
        }
    }
};

TEST_F(EfncTest, LookupHandsOutObjectsTheReleaseTakesBack)
{
    // Taken before the first lookup, so that each later comparison shows whether everything handed
    // out since then has been given back.
    size_t pools = xuKernelLivePools(h);
    size_t blocks = xuKernelLiveBlocks(h);
    XUEfncFunction *mean = find(u"mean");
    ASSERT_NE(mean, nullptr);
    // The object carries the spelling of the table row, not the lower case name that was asked
    // for.
    EXPECT_EQ(std::u16string(mean->name, static_cast<size_t>(mean->nameUnits)), u"MEAN");
    EXPECT_EQ(mean->textEncoding, NLSCEI_UTF16);
    EXPECT_EQ(mean->descriptor->flags & XUEFNC_ONE_NUMBER, 0);
    EXPECT_EQ(mean->descriptor->minArgs, 1);
    // A maximum of 0 stands for no upper limit.
    EXPECT_EQ(mean->descriptor->maxArgs, 0);
    EXPECT_EQ(mean->library, ext);
    // The object is allocated from the extension's own pool and remembers it, because that is
    // where the release must return it.
    EXPECT_EQ(mean->ownerPool, reinterpret_cast<XUExtBase *>(ext)->pool);
    xuefncFunctionRelease(mean);

    // MEAN exists, but its row does not offer the "#" form. MEA and MEANS check that neither a
    // prefix nor a longer name matches, and the empty name is refused before the table is
    // searched.
    for (const char16_t *none : {u"NOSUCH", u"MEAN#", u"MEA", u"MEANS", u""})
        EXPECT_EQ(find(none), nullptr) << xutest::narrow(none);

    /* A function that sorts makes its scratch pool; the release destroys it. */
    Outcome o = call(u"Median", {3.0, 1.0, 2.0});
    EXPECT_EQ(o.value, 2.0);
    EXPECT_EQ(xuKernelLivePools(h), pools);
    EXPECT_EQ(xuKernelLiveBlocks(h), blocks);

    /* The object given back through the library's own slot. */
    XUEfncFunction *sum = find(u"SUM");
    ASSERT_NE(sum, nullptr);
    // SUM was not called through this object, so it has no scratch pool and its own block is all
    // there is to give back.
    reinterpret_cast<XUEfncExt *>(ext)->freeFunction(reinterpret_cast<XUEfncExt *>(ext), sum);
    EXPECT_EQ(xuKernelLiveBlocks(h), blocks);
}

TEST_F(EfncTest, ListFunctionsSkipMissingValues)
{
    const int32_t none = XUEFNC_NO_RESULT;
    // Worked by hand: VAR of 1, 2, 3, 4, 10 has mean 4 and squared deviations 9 + 4 + 1 + 0 + 36 =
    // 50, and 50 / 4 = 12.5; CV is then 100 * sqrt(12.5) / 4. Too few usable values give the
    // missing value with the no-result code, as for VAR of one value or KURTOSIS of three.
    // COALESCE of nothing but missing values still succeeds with code 0.
    expect({
                    {u"N", {1.0, M, 3.0}, 2, 0, {}},
                    {u"NMISS", {1.0, M, 3.0, M}, 2, 0, {}},
                    {u"SUM", {1.0, M, 3.0}, 4, 0, {}},
                    {u"SUM", {M}, M, none, {}},
                    {u"MEAN", {1.0, M, 3.0}, 2, 0, {}},
                    {u"MIN", {4.0, M, -2.0, 3.0}, -2, 0, {}},
                    {u"MAX", {4.0, M, -2.0, 3.0}, 4, 0, {}},
                    {u"RANGE", {4.0, M, -2.0, 3.0}, 6, 0, {}},
                    {u"USS", {1.0, 2.0, M}, 5, 0, {}},
                    {u"CSS", {1.0, 2.0, 3.0}, 2, 0, {}},
                    {u"RMS", {3.0, 4.0}, std::sqrt(12.5), 0, {}},
                    {u"VAR", {1.0, 2.0, 3.0, 4.0, 10.0}, 12.5, 0, {}},
                    {u"VAR", {5.0, M}, M, none, {}},
                    {u"STD", {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}, std::sqrt(32.0 / 7), 0, {}},
                    {u"STDERR", {1.0, 3.0}, std::sqrt(2.0) / std::sqrt(2.0), 0, {}},
                    {u"CV", {1.0, 2.0, 3.0, 4.0, 10.0}, 88.38834764831844, 0, {}},
                    {u"CV", {-1.0, 1.0}, M, none, {}},
                    {u"SKEWNESS", {1.0, 2.0, 3.0, 4.0, 10.0}, 1.697056274847714, 0, {}},
                    {u"SKEWNESS", {2.0, 2.0, 2.0}, M, none, {}},
                    {u"KURTOSIS", {1.0, 2.0, 3.0, 4.0, 10.0}, 3.1519999999999992, 0, {}},
                    {u"KURTOSIS", {1.0, 2.0, 3.0}, M, none, {}},
                    {u"COALESCE", {M, M, 7.0, 8.0}, 7, 0, {}},
                    {u"COALESCE", {M, M}, M, 0, {}},
                    {u"MISSING", {1.0, std::u16string(u"  ")}, 1, 0, {}},
                    {u"MISSING", {1.0, std::u16string(u" x")}, 0, 0, {}},
                    {u"MISSING", {2.0, M}, 1, 0, {}},
                    /* A NaN that is not missing is a value. */
                    {u"N", {std::nan(""), 1.0}, 2, 0, {}},
                    {u"MAX", {1.0, std::nan("")}, std::nan(""), 0, {}},
                });
}

TEST_F(EfncTest, MeansOfPositiveValues)
{
    const int32_t illegal = XUEFNC_ARGS_ILLEGAL;
    // 54 * 24 * 36 = 46656 = 36^3, and 2 / (1/40 + 1/60) = 48. The plain forms take a value as
    // slightly negative as -1e-13 for zero, while the forms ending in Z refuse it. Every negative
    // value is marked, not just the first, as {1, 3} shows; a missing value is skipped without a
    // mark.
    expect({
                    {u"GEOMEAN", {54.0, 24.0, 36.0}, 36, 0, {}},
                    {u"GEOMEAN", {2.0, 0.0, 8.0}, 0, 0, {}},
                    {u"GEOMEAN", {2.0, -1e-13, 8.0}, 0, 0, {}},
                    {u"GEOMEANZ", {2.0, -1e-13, 8.0}, M, illegal, {2}},
                    {u"GEOMEAN", {-2.0, 4.0, -8.0}, M, illegal, {1, 3}},
                    {u"HARMEAN", {40.0, 60.0}, 48, 0, {}},
                    {u"HARMEAN", {40.0, 0.0}, 0, 0, {}},
                    {u"HARMEANZ", {40.0, -5.0, M}, M, illegal, {2}},
                });
}

TEST_F(EfncTest, OrderStatistics)
{
    const int32_t none = XUEFNC_NO_RESULT;
    // PCTL 25 of four values falls exactly on 4 * 0.25 = 1, so the first and second are averaged
    // to 1.5; PCTL 30 gives 1.2 and moves up to the second value. SMALLEST ranks only the values
    // present, while ORDINAL sorts missing ones first. That is why rank 4 of three values has no
    // result in SMALLEST but is a refused argument in ORDINAL.
    expect({
                    {u"MEDIAN", {5.0, M, 1.0, 3.0}, 3, 0, {}},
                    {u"MEDIAN", {4.0, 1.0, 3.0, 2.0}, 2.5, 0, {}},
                    {u"PCTL", {25.0, 1.0, 2.0, 3.0, 4.0}, 1.5, 0, {}},
                    {u"PCTL", {30.0, 1.0, 2.0, 3.0, 4.0}, 2, 0, {}},
                    {u"PCTL", {0.0, 4.0, 1.0}, 1, 0, {}},
                    {u"PCTL", {100.0, 4.0, 1.0}, 4, 0, {}},
                    {u"PCTL", {101.0, 4.0}, M, XUEFNC_ARG_ILLEGAL(1), {1}},
                    {u"IQR", {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0}, 4, 0, {}},
                    {u"MAD", {1.0, 1.0, 2.0, 2.0, 4.0, 6.0, 9.0}, 1, 0, {}},
                    {u"SMALLEST", {2.0, 9.0, M, 4.0, 7.0}, 7, 0, {}},
                    {u"SMALLEST", {4.0, 9.0, M, 4.0}, M, none, {}},
                    {u"SMALLEST", {1.5, 9.0}, M, XUEFNC_ARG_ILLEGAL(1), {1}},
                    {u"ORDINAL", {1.0, 9.0, M, 4.0}, M, 0, {}},
                    {u"ORDINAL", {3.0, 9.0, M, 4.0}, 9, 0, {}},
                    {u"ORDINAL", {4.0, 9.0, M, 4.0}, M, XUEFNC_ARG_ILLEGAL(1), {1}},
                });
}

TEST_F(EfncTest, WholeNumbersAndRounding)
{
    // The forms with and without Z differ in how they treat binary fractions. 0.3 is stored a
    // little below three times 0.1, so fmod leaves nearly 0.1, which MODZ returns and MOD turns
    // into 0. Likewise 2.675 is stored just under the tie, so ROUNDZ goes down and ROUND up. FACT
    // of 171 is a valid argument whose result exceeds a double, hence no result instead of a
    // refusal. TRUNC of 1e300 to 308 digits must not overflow through scaling.
    expect({
                    {u"FACT", {5.0}, 120, 0, {}},
                    {u"FACT", {0.0}, 1, 0, {}},
                    {u"FACT", {-1.0}, M, XUEFNC_ARG_ILLEGAL(1), {1}},
                    {u"FACT", {2.5}, M, XUEFNC_ARG_ILLEGAL(1), {1}},
                    {u"FACT", {171.0}, M, XUEFNC_NO_RESULT, {}},
                    {u"FACT", {M}, M, 0, {}},
                    {u"PERM", {5.0}, 120, 0, {}},
                    {u"PERM", {5.0, 2.0}, 20, 0, {}},
                    {u"PERM", {5.0, 6.0}, M, XUEFNC_ARG_ILLEGAL(2), {2}},
                    {u"COMB", {5.0, 2.0}, 10, 0, {}},
                    {u"COMB", {60.0, 30.0}, 118264581564861424.0, 0, {}},
                    {u"GCD", {12.0, -18.0, M, 30.0}, 6, 0, {}},
                    {u"GCD", {12.0, 1.5}, M, XUEFNC_ARGS_ILLEGAL, {2}},
                    {u"LCM", {4.0, 6.0, 10.0}, 60, 0, {}},
                    {u"LCM", {4.0, 0.0}, 0, 0, {}},
                    {u"MOD", {0.3, 0.1}, 0, 0, {}},
                    {u"MODZ", {0.3, 0.1}, std::fmod(0.3, 0.1), 0, {}},
                    {u"MOD", {-7.0, 2.0}, -1, 0, {}},
                    {u"MOD", {5.0, 0.0}, M, XUEFNC_ARG_ILLEGAL(2), {2}},
                    {u"ROUND", {2.5}, 3, 0, {}},
                    {u"ROUND", {-2.5}, -3, 0, {}},
                    {u"ROUNDE", {2.5}, 2, 0, {}},
                    {u"ROUNDE", {3.5}, 4, 0, {}},
                    {u"ROUND", {2.675, 0.01}, 2.68, 0, {}},
                    {u"ROUNDZ", {2.675, 0.01}, 2.67, 0, {}},
                    {u"ROUND", {1234.0, -100.0}, 1200, 0, {}},
                    {u"ROUND", {1.0, 0.0}, M, XUEFNC_ARG_ILLEGAL(2), {2}},
                    {u"TRUNC", {3.789, 2.0}, 3.78, 0, {}},
                    {u"TRUNC", {-3.789, 1.0}, -3.7, 0, {}},
                    {u"TRUNC", {2.3, 1.0}, 2.3, 0, {}},
                    {u"TRUNC", {1234.0, -2.0}, 1200, 0, {}},
                    {u"TRUNC", {1e300, 308.0}, 1e300, 0, {}},
                    {u"TRUNC", {1.0, 0.5}, M, XUEFNC_ARG_ILLEGAL(2), {2}},
                });
    /* The nearest doubles, not merely close ones. */
    EXPECT_EQ(call(u"ROUND", {2.675, 0.01}).value, 2.68);
    // The table above would accept an error of about 3.8e-12 here, which spans many neighbouring
    // doubles, so these two values are compared without a tolerance.
    EXPECT_EQ(call(u"TRUNC", {3.789, 2.0}).value, 3.78);
}

TEST_F(EfncTest, RefusedShapesAndTexts)
{
    /* A text where a number belongs is refused at its own position. */
    Outcome o = call(u"MEAN", {1.0, std::u16string(u"2"), 3.0});
    // The code covers the argument list as a whole, and only the status bit tells which argument
    // was at fault.
    EXPECT_EQ(o.code, XUEFNC_ARGS_ILLEGAL);
    EXPECT_TRUE(isMissing(o.value));
    EXPECT_EQ(o.rejected, std::vector<int>{2});

    /* A count the descriptor does not allow: refused as a whole. */
    o = call(u"FACT", {1.0, 2.0});
    // The count is checked before the body runs, so no single argument is marked.
    EXPECT_EQ(o.code, XUEFNC_ARGS_ILLEGAL);
    EXPECT_TRUE(o.rejected.empty());
    o = call(u"MEAN", {});
    EXPECT_EQ(o.code, XUEFNC_ARGS_ILLEGAL);

    /* A block that is not one. */
    XUEfncFunction *fn = find(u"SUM");
    ASSERT_NE(fn, nullptr);
    // An all-zero block has one = 0 where callers set 1. It must fail as malformed before its
    // count of 0 is looked at, which would give XUEFNC_ARGS_ILLEGAL instead.
    XUEfncArgBlock block{};
    XUEfncResult result{};
    EXPECT_EQ(reinterpret_cast<XUEfncEntryPoint>(fn->entry)(&block, &result, fn),
              XUEFNC_INTERNAL);
    EXPECT_EQ(reinterpret_cast<XUEfncEntryPoint>(fn->entry)(nullptr, &result, fn),
              XUEFNC_INTERNAL);
    xuefncFunctionRelease(fn);
}

TEST_F(EfncTest, InputnReadsTheListedDateForms)
{
    // The informat is also accepted in lower case: the unreadable texts below use "anydtdte." and
    // expect code 0, not a refusal of the second argument.
    const std::u16string any = u"ANYDTDTE.";
    struct Date {
        const char16_t *text;
        double days;
    };
    // Values count days from 1 January 1960, which is day 0. For 15 January 2024 that is 64 * 365
    // + 16 leap days + 14 = 23390. Two-digit years fall in 1960 to 2059: 01JAN60 is day 0, while
    // 31DEC59 is the last day of 2059, day 36524. A time after the date is read over and does not
    // change the day.
    for (const Date &c : std::vector<Date>{
             {u"01JAN1960", 0},           {u"15jan2024", 23390},
             {u"15-JAN-24", 23390},       {u" 15 Jan 2024 ", 23390},
             {u"2024-01-15", 23390},      {u"2024/1/15", 23390},
             {u"20240115", 23390},        {u"01/15/2024", 23390},
             {u"01-15-24", 23390},        {u"January 15, 2024", 23390},
             {u"Jan 15 2024", 23390},     {u"31DEC59", 36524},
             {u"01JAN60", 0},             {u"2024-01-15T10:30:00", 23390},
             {u"15JAN2024:10:30", 23390}, {u"29FEB2000", 14669},
         })
        expect({{u"INPUTN", {std::u16string(c.text), any}, c.days, 0, {}}});
    /* Texts that are no date read as missing, without a refusal. */
    for (const char16_t *bad : {u"", u"abc", u"30FEB2024", u"2024-13-01", u"15JAN", u"12",
                                u"15JAN2024x", u"01/15/2024 25:00", u"Marchh 1 2024"})
        expect({{u"inputn", {std::u16string(bad), std::u16string(u"anydtdte.")}, M, 0, {}}});
    /* A text longer than any date is none either. */
    expect({{u"INPUTN", {std::u16string(300, u'1'), any}, M, 0, {}}});
    // Unlike an unreadable text, a wrong informat or an argument of the wrong kind is a refusal:
    // the code names the position and the same position carries the status bit.
    expect({
        {u"INPUTN", {std::u16string(u"15JAN2024"), std::u16string(u"DATE9.")}, M,
         XUEFNC_ARG_ILLEGAL(2), {2}},
        {u"INPUTN", {15.0, any}, M, XUEFNC_ARG_ILLEGAL(1), {1}},
        {u"INPUTN", {std::u16string(u"15JAN2024"), 1.0}, M, XUEFNC_ARG_ILLEGAL(2), {2}},
    });
}

TEST_F(EfncTest, InputnAnswersTheHashFormWithUtf8Texts)
{
    EXPECT_EQ(find(u"MEDIAN#"), nullptr) << "only functions that take UTF-8 texts";
    XUEfncFunction *fn = find(u"inputn#");
    ASSERT_NE(fn, nullptr);
    // The "#" only selects the form; the object's name comes from the row and does not include it.
    EXPECT_EQ(std::u16string(fn->name, static_cast<size_t>(fn->nameUnits)), u"INPUTN");
    EXPECT_EQ(fn->descriptor->minArgs, 2);
    EXPECT_EQ(fn->descriptor->maxArgs, 2);
    EXPECT_EQ(fn->descriptor->items[0].kind, XUEFNC_ITEM_TEXT);
    // The lookup sets UTF-16 even for the "#" name. Without this switch the function would read
    // the bytes below as 16-bit units.
    fn->textEncoding = NLSCEI_UTF8; /* what the caller of the "#" form does */
    const std::string text = "15 Jan 2024", informat = "ANYDTDTE.";
    // With UTF-8 texts the length counts bytes.
    XUEfncText texts[2] = {
        {XUEFNC_TEXT_TAG, 0, text.size(), text.data(), nullptr, XUEFNC_TEXT_TAG, 0, {0, 0}},
        {XUEFNC_TEXT_TAG, 0, informat.size(), informat.data(), nullptr, XUEFNC_TEXT_TAG, 0, {0, 0}},
    };
    std::vector<uint8_t> raw(XUEFNC_BLOCK_BYTES(2));
    auto *block = reinterpret_cast<XUEfncArgBlock *>(raw.data());
    block->one = 1;
    block->count = 2;
    for (int k = 1; k <= 2; ++k) {
        xuefncEntry(block, k)->kind = XUEFNC_ARG_TEXT8;
        xuefncEntry(block, k)->value = &texts[k - 1];
    }
    XUEfncResult result{};
    EXPECT_EQ(reinterpret_cast<XUEfncEntryPoint>(fn->entry)(block, &result, fn), 0);
    EXPECT_EQ(result.value, 23390);
    xuefncFunctionRelease(fn);
}

TEST_F(EfncTest, RealMathInEveryCallingForm)
{
    // The path is 5 + 4 = 9 long. INTERPOL at 1.5 lies halfway between 10 and 20, and 9 lies past
    // the last point and is held at 20. With the points out of order, argument 4 is refused, as it
    // is the second point's x and not greater than the first. The code point comes from a
    // surrogate pair, which must be read as one character. Squaring 1e300 directly would overflow.
    expect({
        {u"HYPOT", {3.0, 4.0}, 5, 0, {}},
        {u"HYPOT", {1e300, 1e300}, std::hypot(1e300, 1e300), 0, {}},
        {u"HYPOT", {M, 4.0}, M, 0, {}},
        {u"PATHLEN", {0.0, 0.0, 3.0, 4.0, 3.0, 0.0}, 9, 0, {}},
        {u"INTERPOL", {1.5, 1.0, 10.0, 2.0, 20.0}, 15, 0, {}},
        {u"INTERPOL", {9.0, 1.0, 10.0, 2.0, 20.0}, 20, 0, {}},
        {u"INTERPOL", {1.5, 2.0, 10.0, 1.0, 20.0}, M, XUEFNC_ARGS_ILLEGAL, {4}},
        {u"CODEPOINT", {std::u16string(u"\U0001D11Ex")}, 0x1D11E, 0, {}},
        {u"CODEPOINT", {std::u16string(u"")}, M, XUEFNC_NO_RESULT, {}},
    });
    /* The one-number and one-text forms are called as such. */
    XUEfncFunction *cbrt = find(u"cbrt");
    ASSERT_NE(cbrt, nullptr);
    EXPECT_TRUE(cbrt->descriptor->flags & XUEFNC_ONE_NUMBER);
    double r = 0;
    // This entry takes the number itself, a place for the result and a count that must be 1. There
    // is no argument block and no function object.
    EXPECT_EQ(reinterpret_cast<XUEfncOneNumberEntry>(cbrt->entry)(-27.0, &r, 1), 0);
    EXPECT_DOUBLE_EQ(r, -3.0);
    xuefncFunctionRelease(cbrt);
    XUEfncFunction *norm = find(u"NORMNUM");
    ASSERT_NE(norm, nullptr);
    XUChar out[64];
    // Room for 64 units comes first, then the length, which the function fills in.
    XUEfncTextResult text = {64, 0, out};
    // The leading space is skipped when the number is read. The long digits read as the same
    // double as 0.1, so a single significant digit is already enough to give it back.
    const std::u16string in = u" 0.10000000000000000555";
    EXPECT_EQ(reinterpret_cast<XUEfncOneTextEntry>(norm->entry)(in.data(), static_cast<int64_t>(in.size()), &text), 0);
    // The result has no terminating zero, so its end is known only from the length.
    EXPECT_EQ(std::u16string(out, static_cast<size_t>(text.length)), u"0.1");
    xuefncFunctionRelease(norm);
}

TEST_F(EfncTest, ArgumentsChangedForTheCaller)
{
    /* FREXP writes the exponent into its second number. */
    XUEfncFunction *fn = find(u"FREXP");
    ASSERT_NE(fn, nullptr);
    EXPECT_TRUE(fn->descriptor->flags & XUEFNC_COPY_BACK);
    // 12 is 0.75 * 2^4. The second number starts at 0, so the 4 found there afterwards can only
    // have come from the call.
    double numbers[2] = {12.0, 0.0};
    std::vector<uint8_t> raw(XUEFNC_BLOCK_BYTES(2));
    auto *b = reinterpret_cast<XUEfncArgBlock *>(raw.data());
    b->one = 1;
    b->count = 2;
    for (int k = 1; k <= 2; ++k) {
        xuefncEntry(b, k)->kind = XUEFNC_ARG_NUMBER;
        // The entry points at the test's own array, so a changed argument is seen there directly.
        xuefncEntry(b, k)->value = &numbers[k - 1];
    }
    XUEfncResult result{};
    EXPECT_EQ(reinterpret_cast<XUEfncEntryPoint>(fn->entry)(b, &result, fn), 0);
    EXPECT_EQ(result.value, 0.75);
    EXPECT_EQ(numbers[1], 4.0);
    xuefncFunctionRelease(fn);

    /* STRTOD leaves the rest of its text, as UTF-8 and as UTF-16 units. */
    for (bool narrow : {true, false}) {
        XUEfncFunction *s = find(narrow ? u"STRTOD#" : u"STRTOD");
        ASSERT_NE(s, nullptr);
        if (narrow)
            s->textEncoding = NLSCEI_UTF8;
        // The accented letter takes two bytes in UTF-8 and one unit in UTF-16, so the rest is 3
        // bytes in one form and 2 units in the other. The x after \xa9 is no hexadecimal digit and
        // therefore ends the escape.
        const std::string utf8 = "2.5\xc3\xa9x";
        const std::u16string utf16 = u"2.5\u00e9x";
        XUEfncText t = {XUEFNC_TEXT_TAG, 0, narrow ? utf8.size() : utf16.size(),
                        narrow ? static_cast<const void *>(utf8.data()) : utf16.data(), nullptr,
                        XUEFNC_TEXT_TAG, 0, {0, 0}};
        std::vector<uint8_t> one(XUEFNC_BLOCK_BYTES(1));
        auto *ob = reinterpret_cast<XUEfncArgBlock *>(one.data());
        ob->one = 1;
        ob->count = 1;
        // Both passes use the 8-bit text kind. What tells bytes from 16-bit units is the encoding
        // in the function object, not the kind of the entry.
        xuefncEntry(ob, 1)->kind = XUEFNC_ARG_TEXT8;
        xuefncEntry(ob, 1)->value = &t;
        XUEfncResult r2{};
        EXPECT_EQ(reinterpret_cast<XUEfncEntryPoint>(s->entry)(ob, &r2, s), 0);
        EXPECT_EQ(r2.value, 2.5);
        // The call moves the pointer and shortens the length in t itself, and the characters stay
        // where they are. The strings above must therefore live until these checks are done.
        if (narrow)
            EXPECT_EQ(std::string(static_cast<const char *>(t.text), t.length), "\xc3\xa9x");
        else
            EXPECT_EQ(std::u16string(static_cast<const XUChar *>(t.text), t.length), u"\u00e9x");
        xuefncFunctionRelease(s);
    }
}

} // namespace
