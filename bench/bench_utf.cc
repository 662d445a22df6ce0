/*
 * bench_utf - UTF-8 <-> UTF-16 conversion and UTF-8 validation against ICU
 * and iconv, measured in the same run on the same input.
 *
 * For each text (ASCII, Latin, Cyrillic, CJK, emoji) it prints the
 * throughput of each implementation in GB/s of UTF-8 and our ratio to ICU.
 * Each figure is the best of several timed rounds.
 */
#include <iconv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gvutf.h"

namespace {

constexpr size_t kTextBytes = 1 << 20; /* 1 MiB of UTF-8 per text */
// Timed rounds per figure, counted after the calibration in bestSeconds.
constexpr int kRounds = 7;

// A text to measure: the label printed for it and the UTF-8 seed that makeText repeats.
struct Sample {
    const char *name;
    const char *seed;
};

// The seeds differ in how many bytes their characters take: one for ASCII, a mix of one and two
// for Latin, mostly two for Cyrillic, three for CJK and four for emoji. The four-byte characters
// become surrogate pairs in UTF-16.
const Sample kSamples[] = {
    {"ASCII", "The quick brown fox jumps over the lazy dog; 0123456789. "},
    {"Latin", "Le cœur déçu mais l'âme plutôt naïve, Louÿs rêva de crapaüter. Größe über Maß. "},
    {"Cyrillic", "Съешь же ещё этих мягких французских булок, да выпей чаю. "},
    {"CJK", "いろはにほへと ちりぬるを 天地玄黄宇宙洪荒日月盈昃辰宿列张。"},
    {"emoji", "😀😃😄😁😆😅🤣😂🙂🙃😉😊😇🥰😍🤩 👍🏽🎉🚀"},
};

std::string makeText(const char *seed)
{
    std::string out;
    while (out.size() < kTextBytes)
        out += seed;
    /* cut on a character boundary */
    size_t n = kTextBytes;
    // Bytes of the form 10xxxxxx continue a character, so n moves back until out[n] starts one,
    // and the cut falls before it. If out[n] is the third byte of an emoji, n drops by 2. When the
    // text is exactly kTextBytes long, out[n] is the string's terminating NUL and nothing is cut.
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80)
        --n;
    out.resize(n);
    return out;
}

/* Best time of kRounds runs of fn, each repeated until it lasts 20 ms. */
double bestSeconds(const std::function<void()> &fn)
{
    using clock = std::chrono::steady_clock;
    // The repeat count doubles until one batch lasts over 20 ms, so that the clock's resolution
    // hardly matters. A call of 1 ms ends at 32, because 16 calls take only 16 ms. These batches
    // also warm the caches before the rounds that count.
    int reps = 1;
    for (;;) {
        auto t0 = clock::now();
        for (int i = 0; i < reps; ++i)
            fn();
        double s = std::chrono::duration<double>(clock::now() - t0).count();
        if (s > 0.02)
            break;
        reps *= 2;
    }
    double best = 1e30;
    for (int r = 0; r < kRounds; ++r) {
        auto t0 = clock::now();
        for (int i = 0; i < reps; ++i)
            fn();
        // Dividing by reps gives the time of a single call, which is what gbps expects.
        best = std::min(best, std::chrono::duration<double>(clock::now() - t0).count() / reps);
    }
    return best;
}

volatile size_t g_sink; /* keeps results alive */

// One printed line, in GB/s. An iconvRate of 0 means that iconv has no counterpart for the
// operation.
struct Row {
    std::string op;
    double ours, icu, iconvRate;
};

// A GB is 1e9 bytes here: 1,048,576 bytes in 0.5 ms give about 2.10.
double gbps(size_t bytes, double seconds) { return bytes / seconds / 1e9; }

// Converts one whole text and returns the number of bytes written. Both sizes are in bytes, for
// UTF-16 as well.
size_t iconvRun(iconv_t cd, const void *in, size_t inBytes, void *out, size_t outBytes)
{
    // The descriptor is reused for every call; this form of iconv puts it back into its initial
    // state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(static_cast<const char *>(in));
    char *op = static_cast<char *>(out);
    // iconv advances the pointers and lowers the counts it is given, so it works on local copies,
    // and the space used is the difference.
    size_t il = inBytes, ol = outBytes;
    iconv(cd, &ip, &il, &op, &ol);
    return outBytes - ol;
}

} // namespace

int main()
{
    // iconv_open takes the target encoding first. Naming the byte order keeps iconv from writing a
    // byte order mark, which would add a unit to the output.
    iconv_t toU16 = iconv_open("UTF-16LE", "UTF-8");
    iconv_t toU8 = iconv_open("UTF-8", "UTF-16LE");
    if (toU16 == reinterpret_cast<iconv_t>(-1) || toU8 == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open");
        return 1;
    }
    std::printf("%-9s %-12s %10s %10s %10s %12s\n", "text", "operation", "ours GB/s", "ICU GB/s",
                "iconv GB/s", "ours / ICU");
    for (const Sample &s : kSamples) {
        std::string u8 = makeText(s.seed);
        const auto *src = reinterpret_cast<const uint8_t *>(u8.data());
        // UTF-16 never needs more units than the UTF-8 text has bytes, so the whole text fits with
        // one unit to spare.
        std::vector<XUChar> u16(u8.size() + 1);
        std::vector<uint8_t> back(u8.size() * 2 + 4);
        size_t units = 0, read = 0;
        // Fills u16 and units for the UTF-16>8 measurements. The UTF-8>16 runs write into the same
        // buffer, so the later input stays right only as long as all of them produce the same
        // text.
        gvUtf8ToUtf16(src, u8.size(), u16.data(), u16.size(), &read, &units);
        // Every rate is based on the UTF-8 size, also when converting from UTF-16, so that both
        // directions can be compared.
        const size_t bytes = u8.size();

        Row rows[3];
        rows[0].op = "UTF-8>16";
        rows[0].ours = gbps(bytes, bestSeconds([&] {
                                size_t r, w;
                                gvUtf8ToUtf16(src, bytes, u16.data(), u16.size(), &r, &w);
                                g_sink = w;
                            }));
        rows[0].icu = gbps(bytes, bestSeconds([&] {
                               int32_t len = 0;
                               // ICU functions return at once when they are handed an error code
                               // that already holds a failure, so it is reset on every call.
                               UErrorCode err = U_ZERO_ERROR;
                               u_strFromUTF8(reinterpret_cast<UChar *>(u16.data()),
                                             static_cast<int32_t>(u16.size()), &len, u8.data(),
                                             static_cast<int32_t>(bytes), &err);
                               g_sink = static_cast<size_t>(len);
                           }));
        rows[0].iconvRate = gbps(bytes, bestSeconds([&] {
                                     // iconv counts bytes, hence two per UTF-16 unit.
                                     g_sink = iconvRun(toU16, u8.data(), bytes, u16.data(),
                                                       u16.size() * 2);
                                 }));

        rows[1].op = "UTF-16>8";
        rows[1].ours = gbps(bytes, bestSeconds([&] {
                                size_t r, w;
                                gvUtf16ToUtf8(u16.data(), units, back.data(), back.size(), &r, &w);
                                g_sink = w;
                            }));
        rows[1].icu = gbps(bytes, bestSeconds([&] {
                               int32_t len = 0;
                               UErrorCode err = U_ZERO_ERROR;
                               u_strToUTF8(reinterpret_cast<char *>(back.data()),
                                           static_cast<int32_t>(back.size()), &len,
                                           reinterpret_cast<const UChar *>(u16.data()),
                                           static_cast<int32_t>(units), &err);
                               g_sink = static_cast<size_t>(len);
                           }));
        rows[1].iconvRate = gbps(bytes, bestSeconds([&] {
                                     g_sink = iconvRun(toU8, u16.data(), units * 2, back.data(),
                                                       back.size());
                                 }));

        /* ICU has no plain validator: its peer is the conversion into a
         * preflight (no output), which checks the whole text. */
        rows[2].op = "validate-8";
        rows[2].ours = gbps(bytes, bestSeconds([&] {
                                size_t v;
                                // Adding v makes both results of the validator count as used.
                                g_sink = gvUtf8Validate(src, bytes, &v) + v;
                            }));
        rows[2].icu = gbps(bytes, bestSeconds([&] {
                               int32_t len = 0;
                               UErrorCode err = U_ZERO_ERROR;
                               // With no room for output ICU reports a buffer overflow in err,
                               // which is expected here, and still stores the full length in len.
                               u_strFromUTF8(nullptr, 0, &len, u8.data(),
                                             static_cast<int32_t>(bytes), &err);
                               g_sink = static_cast<size_t>(len);
                           }));
        rows[2].iconvRate = 0;

        for (const Row &r : rows) {
            // Without an iconv rate the column shows a dash. The last column is a ratio of
            // throughputs, so above 1 means that ours is faster.
            if (r.iconvRate > 0)
                std::printf("%-9s %-12s %10.2f %10.2f %10.2f %11.2fx\n", s.name, r.op.c_str(),
                            r.ours, r.icu, r.iconvRate, r.ours / r.icu);
            else
                std::printf("%-9s %-12s %10.2f %10.2f %10s %11.2fx\n", s.name, r.op.c_str(), r.ours,
                            r.icu, "-", r.ours / r.icu);
        }
    }
    // Both descriptors serve all samples, so they are closed only after the loop.
    iconv_close(toU16);
    iconv_close(toU8);
    return 0;
}
