/*
 * math_library_test.cc - the Math rows on the real function library,
 * against Python's statistics module run as a peer in the same test: 100
 * random samples, mean, median, sample standard deviation and variance,
 * geometric and harmonic mean, each to a relative error of 1e-12.
 */
#include "classes_fixture.h"
#include "temp_dir.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace {

using classtest::D;
using classtest::O;

/* The Math row and the statistics function of one column. */
struct Statistic {
    const char16_t *row;
    const char *python;
};

// The order here is shared by both sides: runPeer passes the python names in this order, so column
// j of each answer row belongs to kStatistics[j]. A new entry extends the request and the
// comparison together.
constexpr Statistic kStatistics[] = {
    {u"mean", "mean"},     {u"median", "median"},         {u"std", "stdev"},
    {u"var", "variance"}, {u"geomean", "geometric_mean"}, {u"harmean", "harmonic_mean"},
};

// Takes the sample file and a comma-separated list of function names, and prints one line per
// input line. Numbers travel as hexadecimal floats in both directions, so no decimal rounding
// enters the comparison.
constexpr char kPeer[] = R"(import statistics, sys
names = sys.argv[2].split(",")
for line in open(sys.argv[1]):
    data = [float.fromhex(x) for x in line.split()]
    print(" ".join(getattr(statistics, n)(data).hex() for n in names))
)";

/* The peer's answers, one row per sample; empty when it could not run. */
std::vector<std::vector<double>> runPeer(const std::vector<std::vector<double>> &samples)
{
    xusctest::TempDir dir("xumathpeer");
    std::string script = dir.path + "/peer.py", data = dir.path + "/samples.txt";
    // The temporary stream is destroyed at the end of this statement, which closes the script
    // before popen starts Python.
    std::ofstream(script) << kPeer;
    {
        // The enclosing block closes the stream, so the buffered samples are in the file before
        // the peer opens it.
        std::ofstream out(data);
        for (const auto &sample : samples) {
            for (double x : sample) {
                // The longest finite double in %a form takes 24 characters, so 64 leaves ample
                // room for the space and the terminator.
                char hex[64];
                std::snprintf(hex, sizeof hex, "%a ", x);
                out << hex;
            }
            out << "\n";
        }
    }
    // Gives "mean,median,stdev,variance,geometric_mean,harmonic_mean", without spaces, so the
    // shell hands it over as one argument.
    std::string names;
    for (const Statistic &s : kStatistics)
        names += std::string(names.empty() ? "" : ",") + s.python;
    std::string command = "/usr/bin/python3 '" + script + "' '" + data + "' " + names;
    std::vector<std::vector<double>> rows;
    FILE *peer = ::popen(command.c_str(), "r");
    if (peer == nullptr)
        return rows;
    // One answer line holds six hexadecimal floats of at most 24 characters each, so a single
    // fgets takes in a whole line and a row is never split.
    char line[4096];
    while (std::fgets(line, sizeof line, peer) != nullptr) {
        std::istringstream in(line);
        std::vector<double> row;
        std::string field;
        while (in >> field)
            row.push_back(std::strtod(field.c_str(), nullptr));
        rows.push_back(row);
    }
    // pclose waits for the child and returns its status. When Python is missing, popen still
    // succeeds through the shell; the failure then shows here and as an empty result.
    EXPECT_EQ(::pclose(peer), 0) << "the statistics peer failed";
    return rows;
}

class MathLibraryTest : public classtest::ClassesTest {
protected:
    XUScriptObject *values(const std::vector<double> &items)
    {
        XUStatus status = XU_OK;
        XUScriptObject *a =
            langPackage()->newValueArray(context, static_cast<uint32_t>(items.size()), &status);
        for (double d : items)
            EXPECT_EQ(langPackage()->arrayAddValue(context, a, D(d)), XU_OK);
        // The array is handed to the context's autorelease list, so callers don't release it
        // themselves; it is valid until that list is released.
        autorelObject(context, a);
        return a;
    }
};

TEST_F(MathLibraryTest, AgreesWithPythonStatistics)
{
    std::mt19937_64 random(20240611);
    // Two is the lower bound because a sample standard deviation or variance divides by n - 1, and
    // Python raises an error for a single value.
    std::uniform_int_distribution<int> size(2, 60);
    // A lognormal draw is positive, which the geometric and harmonic means need.
    std::lognormal_distribution<double> magnitude(0.0, 2.0);
    std::vector<std::vector<double>> samples(100);
    for (auto &sample : samples) {
        sample.resize(static_cast<size_t>(size(random)));
        for (double &x : sample)
            x = magnitude(random);
    }
    std::vector<std::vector<double>> expected = runPeer(samples);
    // Fatal on purpose: the loop below indexes expected by sample number.
    ASSERT_EQ(expected.size(), samples.size()) << "the statistics peer did not answer";

    for (size_t i = 0; i < samples.size(); ++i) {
        XUScriptObject *array = values(samples[i]);
        ASSERT_EQ(expected[i].size(), std::size(kStatistics));
        for (size_t j = 0; j < std::size(kStatistics); ++j) {
            cVal result{};
            ASSERT_EQ(callStatic(u"Math", kStatistics[j].row, u"(lxuscript.lang.ValueArray;)d",
                                 {O(array)}, &result),
                      XU_OK);
            double want = expected[i][j];
            // The tolerance scales with the expected value, and a NaN result fails too because the
            // comparison is then false.
            EXPECT_LE(std::fabs(result.doubleValue - want), 1e-12 * std::fabs(want))
                << kStatistics[j].python << " of sample " << i << ": " << result.doubleValue
                << " against " << want;
        }
        // Frees this round's array rather than letting a hundred pile up; array must not be used
        // after this.
        releaseAutoList(context, context->autoreleaseList);
    }
}

TEST_F(MathLibraryTest, FunctionsOfFixedPositions)
{
    struct Case {
        const char16_t *row;
        const char16_t *signature;
        std::vector<cVal> args;
        double value;
    };
    // Values are compared exactly. The double written 2.675 lies slightly below that decimal, yet
    // round must give 2.68 while roundz gives 2.67. rounde takes the tie 2.5 to the even 2, and
    // mod(0.3, 0.1) must be 0, where a plain fmod leaves almost 0.1. The 25th percentile of 1, 2,
    // 3, 4 is midway between 1 and 2, and the second smallest of 4, 7, 9 is 7.
    const Case cases[] = {
        {u"factorial", u"(d)d", {D(5.0)}, 120.0},
        {u"fact", u"(d)d", {D(0.0)}, 1.0},
        {u"round", u"(dd)d", {D(2.675), D(0.01)}, 2.68},
        {u"roundz", u"(dd)d", {D(2.675), D(0.01)}, 2.67},
        {u"rounde", u"(d)d", {D(2.5)}, 2.0},
        {u"mod", u"(dd)d", {D(0.3), D(0.1)}, 0.0},
        {u"trunc", u"(di)d", {D(3.789), classtest::I(2)}, 3.78},
        {u"pctl", u"(dlxuscript.lang.ValueArray;)d", {D(25.0), O(values({4, 1, 3, 2}))}, 1.5},
        {u"smallest", u"(dlxuscript.lang.ValueArray;)d", {D(2.0), O(values({9, 4, 7}))}, 7.0},
    };
    for (const Case &c : cases) {
        cVal result{};
        ASSERT_EQ(callStatic(u"Math", c.row, c.signature, c.args, &result), XU_OK)
            << xutest::narrow(c.row);
        EXPECT_EQ(result.doubleValue, c.value) << xutest::narrow(c.row);
    }

    cVal result{};
    ASSERT_EQ(callStatic(u"Math", u"comb", u"(ii)i", {classtest::I(10), classtest::I(3)}, &result),
              XU_OK);
    EXPECT_EQ(result.intValue, 120);
    ASSERT_EQ(callStatic(u"Math", u"perm", u"(i)i", {classtest::I(5)}, &result), XU_OK);
    EXPECT_EQ(result.intValue, 120);

    /* Missing values are skipped; too few values is the library's code. */
    double missing = xuscMissingValue();
    ASSERT_EQ(callStatic(u"Math", u"n", u"(lxuscript.lang.ValueArray;)d",
                         {O(values({1.0, missing, 3.0}))}, &result),
              XU_OK);
    EXPECT_EQ(result.doubleValue, 2.0);
    // Skipping the missing value leaves a single 1.0, too few for a sample variance.
    EXPECT_EQ(callStatic(u"Math", u"var", u"(lxuscript.lang.ValueArray;)d",
                         {O(values({1.0, missing}))}, &result),
              0x0001d802);

    /* A refused value is an exception naming its position. */
    EXPECT_EQ(callStatic(u"Math", u"geomean", u"(lxuscript.lang.ValueArray;)d",
                         {O(values({4.0, -1.0, 2.0, -3.0}))}, &result),
              SCRIPT_THROW);
    // Positions count from 1 within the array: -1.0 is second and -3.0 fourth, and both are
    // reported in one message.
    EXPECT_EQ(errorTag(), u"Function argument(s) 2,4 are illegal.");
}

} // namespace
