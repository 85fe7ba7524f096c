#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <atomic>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "ChunkHarness.h"
#include "FIRDecimator.h"
#include "FIRFilter.h"
#include "SimdLevels.h"

namespace {

using C = Complex<float>;

struct Design {
    uint32_t rate; // samples/s
    float cutoff;  // Hz
    float factor;
    FIRWindow window;
};

constexpr Design kStereo{32000, 15000.0f, 16.0f, FIRWindow::BlackmanHarris}; // 37 taps
constexpr Design kRds{16000, 1600.0f, 16.0f, FIRWindow::BlackmanHarris};     // 163 taps
constexpr Design kShort{32000, 15000.0f, 4.0f, FIRWindow::BlackmanHarris};   // 11 taps
constexpr Design kPager{64000, 4600.0f, 4.0f, FIRWindow::BlackmanHarris};    // 57 taps

// The kernel in double precision from the windowed-sinc formula: taps from
// rate/cutoff·factor + 1 made even, plus one; window; sin(hωc)/h; unit DC gain.
std::vector<double> referenceKernel(const Design& d)
{
    uint32_t n = static_cast<uint32_t>(d.rate / static_cast<double>(d.cutoff) * d.factor + 1.0);
    n += n & 1;
    const size_t length = n + 1;
    const double pi = std::numbers::pi;
    const double wc = 2.0 * pi * d.cutoff / d.rate;
    std::vector<double> c(length);
    double sum = 0.0;
    for (size_t i = 0; i < length; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(length - 1);
        double w = 0.0;
        switch (d.window) {
        case FIRWindow::Hamming:
            w = 0.54 - 0.46 * std::cos(2 * pi * x);
            break;
        case FIRWindow::Blackman:
            w = 0.42659 - 0.49656 * std::cos(2 * pi * x) + 0.076849 * std::cos(4 * pi * x);
            break;
        case FIRWindow::BlackmanHarris:
            w = 0.35875 - 0.48829 * std::cos(2 * pi * x) + 0.14128 * std::cos(4 * pi * x) -
                0.01168 * std::cos(6 * pi * x);
            break;
        }
        const double h = static_cast<double>(i) - static_cast<double>(n / 2);
        c[i] = (h == 0.0 ? wc : std::sin(h * wc) / h) * w;
        sum += c[i];
    }
    for (double& v : c)
        v /= sum;
    return c;
}

// Direct convolution, y[k] = Σ_j c[j]·x[k − (L−1) + j], with zeros before x[0].
std::vector<std::complex<double>> referenceFilter(const std::vector<double>& c, const std::vector<C>& x)
{
    const ptrdiff_t length = static_cast<ptrdiff_t>(c.size());
    std::vector<std::complex<double>> y(x.size());
    for (ptrdiff_t k = 0; k < static_cast<ptrdiff_t>(x.size()); ++k)
        for (ptrdiff_t j = 0; j < length; ++j) {
            const ptrdiff_t i = k - (length - 1) + j;
            if (i >= 0)
                y[k] += c[j] * std::complex<double>(x[i].re, x[i].im);
        }
    return y;
}

std::vector<C> randomSignal(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<C> x(n);
    for (C& s : x)
        s = C(u(rng), u(rng));
    return x;
}

// e^(2πi·f·n/rate)
std::vector<C> tone(size_t n, double f, uint32_t rate)
{
    std::vector<C> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * std::numbers::pi * f * static_cast<double>(i) / rate;
        x[i] = C(std::cos(phase), std::sin(phase));
    }
    return x;
}

void configure(FIRFilter<C>& filter, const Design& d)
{
    filter.configure(d.window, d.cutoff, d.factor);
}

std::vector<C> run(FIRFilter<C>& filter, const std::vector<C>& x, const std::vector<uint32_t>& sizes, uint32_t rate)
{
    return runChunked<C, C>(filter, x, sizes, StreamHeader{0.0, rate, 0, 0.0f});
}

// Largest |a[k] − b[k]| over k ≥ from.
double maxError(const std::vector<C>& a, const std::vector<std::complex<double>>& b, size_t from = 0)
{
    double e = 0.0;
    for (size_t k = from; k < a.size(); ++k)
        e = std::max(e, std::abs(std::complex<double>(a[k].re, a[k].im) - b[k]));
    return e;
}

// Chunk sizes around the groups of outputs the convolution works in (4, 32),
// so that the history handover meets every remainder.
const std::vector<uint32_t> kAwkwardSizes = {1, 2, 3, 4, 5, 7, 31, 32, 33, 36, 37, 38, 100, 163, 1000, 4096, 3};

uint32_t total(const std::vector<uint32_t>& sizes)
{
    uint32_t n = 0;
    for (uint32_t s : sizes)
        n += s;
    return n;
}

} // namespace

// Tap counts from the length rule (t = rate/cutoff·factor + 1, truncated, made
// even, plus one) and the taps from the window and sinc formulas.
TEST(FIRFilterDesign, LengthAndTapsFollowTheFormula)
{
    struct Case {
        Design design;
        uint32_t length;
    };
    const Case cases[] = {
        {kStereo, 37},                                       // t = 35.13
        {kRds, 163},                                         // t = 161
        {kShort, 11},                                        // t = 9.53
        {{32000, 15000.0f, 0.5f, FIRWindow::Hamming}, 3},    // t = 2.07: n even, the smallest kernel
        {{48000, 12000.0f, 1.0f, FIRWindow::Blackman}, 7},   // t = 5 exactly
        {{48000, 3000.0f, 4.0f, FIRWindow::Hamming}, 67},    // t = 65
        {kPager, 57},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.design.rate << "/s " << c.design.cutoff << " Hz x" << c.design.factor);
        FIRFilter<C> filter;
        configure(filter, c.design);
        EXPECT_EQ(filter.length(), 0u);
        C sample(0.0f, 0.0f);
        filter.process(&sample, 1, c.design.rate);
        ASSERT_EQ(filter.length(), c.length);
        const std::vector<double> expected = referenceKernel(c.design);
        ASSERT_EQ(expected.size(), c.length);
        // single-precision design: sin(h·ωc) with h·ωc rounded to float is the
        // largest error, below 1e-7 for these kernels
        for (uint32_t i = 0; i < c.length; ++i)
            EXPECT_NEAR(filter.coefficients()[i], expected[i], 2e-7) << "tap " << i;
    }
}

// The AVX2 path, compiled with optimisation, fuses each multiply-add and
// rounds once where the baseline rounds the product and then the sum; both
// add the terms in the same order. Each path's output lies within
// γ(L)·Σ_j |c_j·x_{k+j}| of the exact sum (γ(n) = n·u/(1 − n·u), u = 2^-24,
// L taps), so the two lie within twice that of each other: a wrong sample,
// tap or lane on either path would be far outside. On these signals, in the
// optimised builds, 31 to 63 % of the output parts differ, the largest
// difference being 15 % of the bound (outputs near 0, where the sum cancels,
// differ by thousands of units in their own last place); the unoptimised
// build (AddressSanitizer's) fuses nothing, and there no bit differs.
TEST(FIRConvolve, Avx2FmaPathAgreesWithTheBaselineWithinTheRoundingOfTheSums)
{
    if (availableSimdLevels().size() < 2)
        GTEST_SKIP() << "no AVX2 and FMA on this processor";
    for (const Design& d : {kStereo, kRds, kShort, kPager}) {
        SCOPED_TRACE(d.rate);
        FIRFilter<C> design;
        configure(design, d);
        C probe;
        design.process(&probe, 1, d.rate);
        const uint32_t length = design.length();
        const float* const c = design.coefficients();
        const std::vector<C> x = randomSignal(4099, 7); // 4099: a partial group at the end
        std::vector<C> history(length - 1, C(0.0f, 0.0f));
        history.insert(history.end(), x.begin(), x.end());
        history.resize(history.size() + 3, C(0.0f, 0.0f)); // the slack firConvolve may read
        const auto count = static_cast<uint32_t>(x.size());
        std::vector<C> baseline(count), fused(count);
        {
            const ScopedSimdLevel level(SimdLevel::Baseline);
            firConvolve(history.data(), c, length, baseline.data(), count);
        }
        {
            const ScopedSimdLevel level(SimdLevel::Avx2Fma);
            firConvolve(history.data(), c, length, fused.data(), count);
        }
        const double u = std::ldexp(1.0, -24);
        const double gamma = length * u / (1.0 - length * u);
        for (uint32_t k = 0; k < count; ++k) {
            double re = 0.0, im = 0.0; // Σ_j |c_j·x_{k+j}|
            for (uint32_t j = 0; j < length; ++j) {
                re += std::fabs(double(c[j]) * history[k + j].re);
                im += std::fabs(double(c[j]) * history[k + j].im);
            }
            const double dre = std::fabs(double(baseline[k].re) - fused[k].re);
            const double dim = std::fabs(double(baseline[k].im) - fused[k].im);
            ASSERT_LE(dre, 2.0 * gamma * re) << k;
            ASSERT_LE(dim, 2.0 * gamma * im) << k;
        }
    }
}

// The tests of the filter's output run on each path of the convolution.
class FIRFilterOnEachPath : public OnEachSimdLevel {};
INSTANTIATE_TEST_SUITE_P(SimdLevel, FIRFilterOnEachPath, testing::ValuesIn(availableSimdLevels()), simdLevelTestName);

// A constant 1 + 0j: the outputs ramp up as partial sums of the taps (the
// history starts empty) and are 1 from the m_length-th sample on.
TEST_P(FIRFilterOnEachPath, UnitGainAtDc)
{
    for (const Design& d : {kStereo, kRds, kShort}) {
        SCOPED_TRACE(d.rate);
        FIRFilter<C> filter;
        configure(filter, d);
        const std::vector<C> x(600, C(1.0f, 0.0f));
        std::vector<Chunk<C>> headers;
        const std::vector<uint32_t> sizes = {5, 1, 250, 344};
        const std::vector<C> y = runChunked<C, C>(filter, x, sizes, StreamHeader{1.5e6, d.rate, 0, 0.0f}, &headers);
        ASSERT_EQ(y.size(), x.size());
        for (size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_EQ(headers[i].count, sizes[i]);
            EXPECT_EQ(headers[i].sampleRate, d.rate);
            EXPECT_EQ(headers[i].centerFreq, 1.5e6);
        }
        const std::vector<std::complex<double>> ramp = referenceFilter(referenceKernel(d), x);
        EXPECT_LT(maxError(y, ramp), 2e-6);
        const size_t length = filter.length();
        for (size_t k = length - 1; k < y.size(); ++k) {
            ASSERT_NEAR(y[k].re, 1.0f, 2e-6f) << k;
            ASSERT_EQ(y[k].im, 0.0f) << k;
        }
    }
}

// Steady-state amplitude for complex tones: half amplitude at the cutoff,
// unit gain well inside the passband, and the stopband far down.
TEST_P(FIRFilterOnEachPath, ToneResponse)
{
    struct Case {
        Design design;
        double f;   // Hz
        double min; // bounds on the amplitude
        double max;
    };
    const Case cases[] = {
        // The long kernel: the transition is symmetric about the cutoff.
        {kRds, 1600.0, 0.495, 0.505},
        {kRds, -1600.0, 0.495, 0.505},
        {kRds, 800.0, 0.9999, 1.0001},
        {kRds, 2080.0, 0.0, 1e-5}, // 1.3·cutoff: below −100 dB
        {kRds, 3200.0, 0.0, 1e-5},
        {kRds, -7000.0, 0.0, 1e-5},
        // Four taps per rate/cutoff: a wider transition, −80 dB from 2·cutoff.
        {kPager, 4600.0, 0.495, 0.505},
        {kPager, 1150.0, 0.995, 1.0005},
        {kPager, 9200.0, 0.0, 1e-4},
        {kPager, -20000.0, 0.0, 1e-4},
        // Cutoff near Nyquist: the transition folds over 16 kHz, so the
        // amplitude at the cutoff lies a little above one half.
        {kStereo, 15000.0, 0.49, 0.54},
        {kStereo, 7500.0, 0.9999, 1.0001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.design.rate << "/s, tone " << c.f << " Hz");
        FIRFilter<C> filter;
        configure(filter, c.design);
        const std::vector<C> x = tone(4000, c.f, c.design.rate);
        const std::vector<C> y = run(filter, x, {1000, 3000}, c.design.rate);
        double lo = 1e9, hi = 0.0;
        for (size_t k = filter.length(); k < y.size(); ++k) {
            const double a = std::hypot(y[k].re, y[k].im);
            lo = std::min(lo, a);
            hi = std::max(hi, a);
        }
        EXPECT_GE(lo, c.min);
        EXPECT_LE(hi, c.max);
    }
}

// Random input against the direct convolution, across chunk edges that hit
// every remainder of the output groups.
TEST_P(FIRFilterOnEachPath, MatchesDirectConvolution)
{
    for (const Design& d : {kStereo, kRds, kShort, kPager}) {
        SCOPED_TRACE(d.rate);
        FIRFilter<C> filter;
        configure(filter, d);
        const std::vector<C> x = randomSignal(total(kAwkwardSizes), 3);
        const std::vector<C> y = run(filter, x, kAwkwardSizes, d.rate);
        ASSERT_EQ(y.size(), x.size());
        EXPECT_LT(maxError(y, referenceFilter(referenceKernel(d), x)), 2e-5);
    }
}

// Between two chunks: a new sample rate, a new cutoff, or configure with the
// old values. A redesign restarts from an empty history; the unchanged
// configure keeps filtering one stream.
TEST_P(FIRFilterOnEachPath, RedesignBetweenChunks)
{
    struct Case {
        const char* name;
        Design second;  // settings and rate of the second chunk
        bool continues; // the second chunk continues the first one's stream
    };
    const Case cases[] = {
        {"rate change", {16000, 6000.0f, 16.0f, FIRWindow::BlackmanHarris}, false},
        {"cutoff change", {32000, 8000.0f, 16.0f, FIRWindow::BlackmanHarris}, false},
        {"factor change", {32000, 15000.0f, 4.0f, FIRWindow::BlackmanHarris}, false},
        {"window change", {32000, 15000.0f, 16.0f, FIRWindow::Hamming}, false},
        {"same settings", kStereo, true},
    };
    const std::vector<C> first = randomSignal(500, 5);
    const std::vector<C> second = randomSignal(700, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FIRFilter<C> filter;
        configure(filter, kStereo);
        run(filter, first, {500}, kStereo.rate);
        filter.configure(c.second.window, c.second.cutoff, c.second.factor);
        const std::vector<C> y = run(filter, second, {300, 400}, c.second.rate);
        ASSERT_EQ(y.size(), second.size());
        std::vector<std::complex<double>> expected;
        if (c.continues) {
            std::vector<C> stream = first;
            stream.insert(stream.end(), second.begin(), second.end());
            expected = referenceFilter(referenceKernel(kStereo), stream);
            expected.erase(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(first.size()));
        } else {
            expected = referenceFilter(referenceKernel(c.second), second);
        }
        EXPECT_EQ(filter.length(), referenceKernel(c.second).size());
        EXPECT_LT(maxError(y, expected), 2e-5);
    }
}

// NaN and infinities leave the output once the last of them has left the
// m_length-sample window, with no reset; the outputs before them stay clean
// (no output reads an input newer than its own sample).
TEST_P(FIRFilterOnEachPath, BadSamplesPassOut)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const C bad[] = {C(nan, 0.0f), C(inf, 0.0f), C(-inf, -inf), C(0.0f, nan)};
    for (const C& b : bad) {
        SCOPED_TRACE(testing::Message() << b.re << ", " << b.im);
        FIRFilter<C> filter;
        configure(filter, kRds);
        std::vector<C> x(3000, C(1.0f, 0.0f));
        const size_t start = 998, end = 1050; // bad samples [start, end), across a chunk edge
        for (size_t i = start; i < end; ++i)
            x[i] = b;
        const std::vector<C> y = run(filter, x, {1000, 2000}, kRds.rate);
        const size_t length = filter.length();
        for (size_t k = length; k < start; ++k)
            ASSERT_NEAR(y[k].re, 1.0f, 2e-6f) << k;
        EXPECT_FALSE(std::isfinite(y[start].re) && std::isfinite(y[start].im));
        for (size_t k = end + length - 1; k < y.size(); ++k) {
            ASSERT_NEAR(y[k].re, 1.0f, 2e-6f) << k;
            ASSERT_EQ(y[k].im, 0.0f) << k;
        }
    }
}

// An empty answer from upstream passes back untouched and wakes nobody; a
// filtered chunk notifies the sink once.
TEST(FIRFilter, NotifiesOnlyForSamples)
{
    FIRFilter<C> filter;
    configure(filter, kStereo);
    HarnessSource<C> source(StreamHeader{0.0, kStereo.rate, 0, 0.0f});
    CountingSink<C> sink;
    filter.setSource(&source);
    filter.setSink(&sink);
    source.push(std::vector<C>{});
    Chunk<C> empty;
    filter.getChunk(&empty);
    EXPECT_EQ(empty.samples, nullptr);
    EXPECT_EQ(sink.notifications, 0);
    EXPECT_EQ(filter.length(), 0u); // nothing designed for an empty chunk
    source.push(randomSignal(64, 1));
    Chunk<C> chunk;
    filter.getChunk(&chunk);
    EXPECT_EQ(chunk.count, 64u);
    EXPECT_EQ(sink.notifications, 1);
    delete[] chunk.samples;
    filter.setSource(nullptr);
}

// While one thread gives configure two sets in turn (the same tap count,
// every value different), the filter runs chunks: each chunk's design is one
// of the two tap for tap, never the window of one with the cutoff or the
// length factor of the other; after the last call the design is its set.
TEST(FIRDesignSettings, EveryChunkDesignsFromOneSetGiven)
{
    constexpr uint32_t kRate = 16000;
    const Design sets[2] = {{kRate, 1000.0f, 4.0f, FIRWindow::Hamming}, {kRate, 2000.0f, 8.0f, FIRWindow::Blackman}};
    std::vector<float> taps[2];
    for (int i = 0; i < 2; ++i) {
        FIRFilter<C> reference;
        configure(reference, sets[i]);
        C sample;
        reference.process(&sample, 1, kRate);
        taps[i].assign(reference.coefficients(), reference.coefficients() + reference.length());
    }
    ASSERT_EQ(taps[0].size(), taps[1].size());
    ASSERT_NE(taps[0], taps[1]);

    FIRFilter<C> filter;
    configure(filter, sets[0]);
    // The writer goes on until the filter has changed its design kChanges
    // times, however the threads are scheduled, and gives sets[1] last.
    constexpr size_t kChanges = 1000;
    std::atomic<size_t> changes{0};
    std::atomic<bool> given{false};
    std::thread writer([&] {
        for (int i = 1; changes.load() < kChanges; ++i)
            configure(filter, sets[i & 1]);
        configure(filter, sets[1]);
        given.store(true);
    });
    std::vector<C> chunk(16);
    size_t designs[3] = {}; // chunks designed from sets[0], from sets[1], from neither
    std::vector<float> before;
    for (bool last = false; !last;) {
        last = given.load(); // one more chunk after the last call
        filter.process(chunk.data(), static_cast<uint32_t>(chunk.size()), kRate);
        std::vector<float> used(filter.coefficients(), filter.coefficients() + filter.length());
        ++designs[used == taps[0] ? 0 : used == taps[1] ? 1 : 2];
        if (used != before)
            changes.fetch_add(1);
        before = std::move(used);
    }
    writer.join();
    EXPECT_GE(changes.load(), kChanges);
    EXPECT_EQ(designs[2], 0u) << designs[2] << " mixed, " << designs[0] << " and " << designs[1] << " from the sets";
    EXPECT_TRUE(std::equal(taps[1].begin(), taps[1].end(), filter.coefficients(),
                           filter.coefficients() + filter.length()));
}

class FIRFilterDeathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FIRFilterDeathTest, InternalChecks)
{
    EXPECT_DEATH(
        {
            FIRFilter<C> filter;
            Chunk<C> chunk;
            filter.getChunk(&chunk);
        },
        "m_source");
    EXPECT_DEATH(
        {
            FIRFilter<C> filter;
            filter.configure(static_cast<FIRWindow>(3), 1000.0f, 4.0f);
            C sample{};
            filter.process(&sample, 1, 8000);
        },
        "unknown window");
}

// A setting out of range stops the program where it is given (configure,
// setGain), not at the next design; what only the chunk's rate makes wrong
// stops the design. The decimator shares the settings and the design.
TEST_F(FIRFilterDeathTest, BadSettingsFailWhereTheyAreGiven)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float cutoff; // Hz
        float factor;
        float gain;
        uint32_t rate; // samples/s of the chunk
        const char* check;
    };
    const Case cases[] = {
        {"zero cutoff", 0.0f, 4.0f, 1.0f, 8000, "cutoff > 0.0f && std::isfinite"},
        {"negative cutoff", -1000.0f, 4.0f, 1.0f, 8000, "cutoff > 0.0f && std::isfinite"},
        {"NaN cutoff", nan, 4.0f, 1.0f, 8000, "cutoff > 0.0f && std::isfinite"},
        {"infinite cutoff", inf, 4.0f, 1.0f, 8000, "cutoff > 0.0f && std::isfinite"},
        {"zero length factor", 1000.0f, 0.0f, 1.0f, 8000, "lengthFactor > 0.0f"},
        {"negative length factor", 1000.0f, -4.0f, 1.0f, 8000, "lengthFactor > 0.0f"},
        {"NaN length factor", 1000.0f, nan, 1.0f, 8000, "lengthFactor > 0.0f"},
        {"infinite length factor", 1000.0f, inf, 1.0f, 8000, "lengthFactor > 0.0f"},
        {"NaN gain", 1000.0f, 4.0f, nan, 8000, "std::isfinite.gain"},
        {"infinite gain", 1000.0f, 4.0f, inf, 8000, "std::isfinite.gain"},
        {"negative infinite gain", 1000.0f, 4.0f, -inf, 8000, "std::isfinite.gain"},
        {"zero rate", 1000.0f, 4.0f, 1.0f, 0, "sampleRate > 0"},
        {"taps beyond 2^24", 1e-3f, 4.0f, 1.0f, 8000, "t < 16777216"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto settle = [&c](FIRDesignSettings& settings) {
            settings.configure(FIRWindow::Hamming, c.cutoff, c.factor);
            settings.setGain(c.gain);
        };
        EXPECT_DEATH(
            {
                FIRFilter<C> filter;
                settle(filter);
                C sample;
                filter.process(&sample, 1, c.rate);
            },
            c.check);
        EXPECT_DEATH(
            {
                FIRDecimator<C> decimator;
                settle(decimator);
                C samples[2] = {};
                Chunk<C> chunk;
                chunk.samples = samples;
                chunk.count = 2;
                chunk.sampleRate = c.rate;
                decimator.process(chunk);
            },
            c.check);
    }
}

// Settings at the limits design finite taps summing to the gain: a cutoff
// just below half the rate and just below the rate, the smallest kernel, a
// zero and a negative gain.
// The chunks' rate is the recording's or the device's: a filter set for a wider
// band than the chunks hold (broadcast FM's channel filter on a 48000/s
// recording, 115200 bit/s BPSK on 200000/s) passes them unchanged, on every
// path, instead of aliasing its cutoff or failing.
TEST_P(FIRFilterOnEachPath, CutoffAtOrAboveHalfTheRatePassesTheBand)
{
    struct Case {
        uint32_t rate;
        float cutoff; // Hz
    };
    const Case cases[] = {{8000, 4000.0f}, {8000, 7999.0f}, {8000, 8000.0f}, {48000, 100000.0f}, {200000, 230400.0f}};
    const std::vector<C> x = randomSignal(600, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cutoff << " Hz at " << c.rate << "/s");
        FIRFilter<C> filter;
        filter.configure(FIRWindow::BlackmanHarris, c.cutoff, 4.0f);
        const std::vector<C> y = run(filter, x, {250, 350}, c.rate);
        ASSERT_EQ(y.size(), x.size());
        const uint32_t delay = filter.length() / 2;
        for (size_t i = 0; i < x.size(); ++i) {
            const C expected = i < delay ? C(0.0f, 0.0f) : x[i - delay];
            ASSERT_EQ(y[i].re, expected.re) << i;
            ASSERT_EQ(y[i].im, expected.im) << i;
        }
    }
}

TEST(FIRFilterDesign, SettingsAtTheLimitsDesign)
{
    struct Case {
        float cutoff;
        float factor;
        float gain;
        uint32_t rate;
        uint32_t length;
    };
    const Case cases[] = {
        {3999.0f, 4.0f, 1.0f, 8000, 11},
        {7999.0f, 4.0f, 1.0f, 8000, 7},
        {1000.0f, 1e-6f, 1.0f, 8000, 3},
        {1000.0f, 4.0f, 0.0f, 8000, 35},
        {0.4f, 0.25f, -1.0f, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/s " << c.cutoff << " Hz x" << c.factor << " gain " << c.gain);
        FIRFilter<C> filter;
        filter.configure(FIRWindow::Hamming, c.cutoff, c.factor);
        filter.setGain(c.gain);
        C sample(1.0f, 0.0f);
        filter.process(&sample, 1, c.rate);
        ASSERT_EQ(filter.length(), c.length);
        float sum = 0.0f;
        for (uint32_t i = 0; i < filter.length(); ++i) {
            ASSERT_TRUE(std::isfinite(filter.coefficients()[i])) << i;
            sum += filter.coefficients()[i];
        }
        EXPECT_NEAR(sum, c.gain, 1e-6f);
    }
}

namespace {

// The broadcast receiver's channel filter and its last audio step.
constexpr Design kChannel{512000, 105000.0f, 24.6f, FIRWindow::Blackman}; // 121 taps
constexpr Design kAudioStep{64000, 17000.0f, 26.43f, FIRWindow::Blackman}; // 101 taps
constexpr Design kAudioFirst{128000, 30000.0f, 4.57f, FIRWindow::Blackman}; // 21 taps

std::vector<C> runDecimator(FIRDecimator<C>& filter, const std::vector<C>& x, const std::vector<uint32_t>& sizes,
                            uint32_t rate, std::vector<Chunk<C>>* headers = nullptr)
{
    return runChunked<C, C>(filter, x, sizes, StreamHeader{0.0, rate, 0, 0.0f}, headers);
}

} // namespace

class FIRDecimatorOnEachPath : public OnEachSimdLevel {};
INSTANTIATE_TEST_SUITE_P(SimdLevel, FIRDecimatorOnEachPath, testing::ValuesIn(availableSimdLevels()),
                         simdLevelTestName);

// Halving: every second output of the full-rate convolution, the first on
// x[0]; the chunks' counts and rates halve, with odd chunks' last sample kept.
TEST_P(FIRDecimatorOnEachPath, HalvingMatchesEverySecondOutputOfTheConvolution)
{
    for (const Design& d : {kChannel, kAudioStep, kAudioFirst, kShort}) {
        SCOPED_TRACE(d.rate);
        FIRDecimator<C> filter;
        filter.configure(d.window, d.cutoff, d.factor);
        filter.setMinimumRate(d.rate / 2);
        const std::vector<C> x = randomSignal(total(kAwkwardSizes), 5);
        std::vector<Chunk<C>> headers;
        const std::vector<C> y = runDecimator(filter, x, kAwkwardSizes, d.rate, &headers);
        EXPECT_EQ(filter.length(), referenceKernel(d).size());
        ASSERT_EQ(y.size(), x.size() / 2);
        const std::vector<std::complex<double>> full = referenceFilter(referenceKernel(d), x);
        std::vector<std::complex<double>> kept(y.size());
        for (size_t k = 0; k < kept.size(); ++k)
            kept[k] = full[2 * k];
        EXPECT_LT(maxError(y, kept), 2e-5);
        uint32_t in = 0, out = 0;
        for (size_t i = 0; i < headers.size(); ++i) {
            in += kAwkwardSizes[i];
            out += headers[i].count;
            EXPECT_EQ(out, in / 2) << "chunk " << i;
            if (headers[i].count) {
                EXPECT_EQ(headers[i].sampleRate, d.rate / 2);
            }
        }
    }
}

// Below the minimum rate for halving it filters like FIRFilter, at the rate.
TEST_P(FIRDecimatorOnEachPath, AtTheRateBelowTheMinimum)
{
    FIRDecimator<C> filter;
    filter.configure(kChannel.window, kChannel.cutoff, kChannel.factor);
    filter.setMinimumRate(kChannel.rate / 2 + 1);
    const std::vector<C> x = randomSignal(total(kAwkwardSizes), 6);
    std::vector<Chunk<C>> headers;
    const std::vector<C> y = runDecimator(filter, x, kAwkwardSizes, kChannel.rate, &headers);
    ASSERT_EQ(y.size(), x.size());
    EXPECT_LT(maxError(y, referenceFilter(referenceKernel(kChannel), x)), 2e-5);
    EXPECT_EQ(headers.back().sampleRate, kChannel.rate);
}

// What the receiver relies on: the channel filter passes the ±100 kHz channel
// and stops beyond 130 kHz, including everything the halving folds into the
// channel; the audio step passes 15 kHz and stops the 19 kHz pilot.
TEST_P(FIRDecimatorOnEachPath, ToneResponseAfterHalving)
{
    struct Case {
        Design design;
        double f;      // Hz, at the input rate
        double minDb;  // bounds on the output amplitude
        double maxDb;
    };
    const Case cases[] = {
        {kChannel, 0.0, -0.01, 0.01},      {kChannel, 38000.0, -0.01, 0.01},
        {kChannel, -95000.0, -0.1, 0.01},  {kChannel, 100000.0, -1.0, -0.8},
        {kChannel, 120000.0, -400, -85},   {kChannel, -200000.0, -400, -80},
        {kChannel, 200000.0, -400, -80},   {kChannel, 300000.0, -400, -80},
        {kAudioStep, 1000.0, -0.01, 0.01}, {kAudioStep, 15000.0, -0.02, 0.01},
        {kAudioStep, 19000.0, -400, -80},  {kAudioStep, -26000.0, -400, -80},
        {kAudioFirst, 15000.0, -0.05, 0.01}, {kAudioFirst, 47000.0, -400, -70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.design.rate << "/s, tone " << c.f << " Hz");
        FIRDecimator<C> filter;
        filter.configure(c.design.window, c.design.cutoff, c.design.factor);
        filter.setMinimumRate(c.design.rate / 2);
        const std::vector<C> y = runDecimator(filter, tone(8000, c.f, c.design.rate), {3001, 4999}, c.design.rate);
        double hi = 0.0, lo = 1e9;
        for (size_t k = filter.length(); k < y.size(); ++k) {
            const double a = std::hypot(y[k].re, y[k].im);
            hi = std::max(hi, a);
            lo = std::min(lo, a);
        }
        EXPECT_GE(20.0 * std::log10(lo), c.minDb);
        EXPECT_LE(20.0 * std::log10(hi), c.maxDb);
    }
}
