#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "AudioResampler.h"
#include "ChunkHarness.h"

namespace {

using C = Complex<float>;

constexpr double kLeftHz = 1000.0;
constexpr double kRightHz = 2500.0;
constexpr double kAmplitude = 0.5;

// count frames of the test tone at rate: left 1 kHz, right 2.5 kHz.
std::vector<C> stereoTone(uint32_t rate, uint32_t count)
{
    std::vector<C> v(count);
    for (uint32_t i = 0; i < count; ++i) {
        const double t = double(i) / rate;
        v[i] = C(float(kAmplitude * std::sin(2 * std::numbers::pi * kLeftHz * t)),
                 float(kAmplitude * std::sin(2 * std::numbers::pi * kRightHz * t)));
    }
    return v;
}

// Feeds input to resampler in pieces of the given sizes at rate and returns the
// concatenated output.
std::vector<C> resample(AudioResampler& resampler, const std::vector<C>& input, const std::vector<uint32_t>& sizes,
                        uint32_t rate)
{
    std::vector<C> out;
    size_t offset = 0;
    for (uint32_t n : sizes) {
        const std::span<const C> piece = resampler.process(input.data() + offset, n, rate);
        out.insert(out.end(), piece.begin(), piece.end());
        offset += n;
    }
    EXPECT_EQ(offset, input.size());
    return out;
}

// Amplitude of the component at hz (frames/s 32000) of one channel of x,
// frames [first, first + n): the Goertzel recurrence, optionally Hann-windowed.
// With a rectangular window and a whole number of cycles in n the result is
// the exact amplitude of a sine at hz.
double amplitudeAt(const std::vector<C>& x, bool right, size_t first, size_t n, double hz, bool hann)
{
    const double w = 2 * std::numbers::pi * hz / 32000.0;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0, windowSum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double win = hann ? 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1)) : 1.0;
        windowSum += win;
        const double sample = right ? x[first + i].im : x[first + i].re;
        const double s = sample * win + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    return 2 * std::sqrt(re * re + im * im) / windowSum;
}

// A tone through the resampler, at each of the rates the demodulators deliver
// for 2.4 and 3.2 MS/s.
class ResampledTone : public ::testing::TestWithParam<uint32_t> {};

TEST_P(ResampledTone, ComesOutAt32000WithItsFrequenciesAndAmplitude)
{
    const uint32_t rate = GetParam();
    const uint32_t inFrames = 2 * rate; // 2 s
    const std::vector<C> input = stereoTone(rate, inFrames);
    AudioResampler resampler;
    const std::vector<C> out = resample(resampler, input, cutSizes(inFrames, Cutting::Random, 7, 700), rate);

    const double expectedFrames = inFrames * 32000.0 / rate;
    EXPECT_NEAR(double(out.size()), expectedFrames, 0.005 * expectedFrames);

    // One second of output after the converter's start-up, 1000 and 2500 whole cycles.
    const size_t first = 4000, n = 32000;
    ASSERT_GE(out.size(), first + n);
    for (const bool right : {false, true}) {
        const double hz = right ? kRightHz : kLeftHz;
        SCOPED_TRACE(right ? "right" : "left");

        const double amplitude = amplitudeAt(out, right, first, n, hz, false);
        EXPECT_NEAR(20 * std::log10(amplitude / kAmplitude), 0.0, 0.5);

        // The windowed spectrum peaks within 2 Hz of the tone (searched in 0.1 Hz steps over ±10 Hz).
        double peakHz = 0, peak = 0;
        for (int k = -100; k <= 100; ++k) {
            const double f = hz + 0.1 * k;
            const double a = amplitudeAt(out, right, first, n, f, true);
            if (a > peak) {
                peak = a;
                peakHz = f;
            }
        }
        EXPECT_NEAR(peakHz, hz, 2.0);

        // Dominant: every other 50 Hz probe up to 16 kHz at least 40 dB lower.
        double strongestElsewhere = 0;
        for (double f = 50; f < 16000; f += 50)
            if (std::abs(f - hz) > 25)
                strongestElsewhere = std::max(strongestElsewhere, amplitudeAt(out, right, first, n, f, true));
        EXPECT_LT(20 * std::log10(strongestElsewhere / peak), -40.0);
    }
}

TEST_P(ResampledTone, ChunkBoundariesLeaveNoTrace)
{
    const uint32_t rate = GetParam();
    const std::vector<C> input = stereoTone(rate, rate);
    AudioResampler whole, pieces;
    const std::vector<C> a = resample(whole, input, {rate}, rate);
    const std::vector<C> b = resample(pieces, input, cutSizes(rate, Cutting::Random, 3, 200), rate);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_NEAR(a[i].re, b[i].re, 1e-4) << "frame " << i;
        ASSERT_NEAR(a[i].im, b[i].im, 1e-4) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResampledTone, ::testing::Values(37500u, 50000u));

TEST(AudioResampler, RateChangeRestartsAtTheNewRatio)
{
    AudioResampler resampler;
    struct Part {
        uint32_t rate;
        uint32_t frames;
    };
    // One second each; the last returns to a rate seen before.
    for (const Part part : {Part{37500, 37500}, Part{50000, 50000}, Part{44100, 44100}, Part{37500, 37500}}) {
        SCOPED_TRACE(part.rate);
        const std::vector<C> input = stereoTone(part.rate, part.frames);
        // The first piece already at the new ratio, less the converter's
        // start-up delay (about 20 frames; 64 allowed).
        const double ratio = 32000.0 / part.rate;
        const std::vector<C> firstOut = resample(resampler, {input.begin(), input.begin() + 8000}, {8000}, part.rate);
        EXPECT_NEAR(double(firstOut.size()), 8000 * ratio - 32, 32);
        const std::vector<C> rest = resample(resampler, {input.begin() + 8000, input.end()},
                                             cutSizes(part.frames - 8000, Cutting::Random, 5, 900), part.rate);
        EXPECT_NEAR(double(firstOut.size() + rest.size()), 32000.0, 0.005 * 32000.0);
    }
}

TEST(AudioResampler, At32000TheInputPassesBitExact)
{
    std::vector<C> input = stereoTone(32000, 3000);
    input[17] = C(std::nanf(""), -0.0f);
    input[18] = C(1e30f, -1e-40f);
    AudioResampler resampler;
    // Before and after audio of another rate, and with the rate 0 that stands for 32000.
    for (const uint32_t rate : {32000u, 37500u, 0u, 50000u, 32000u}) {
        SCOPED_TRACE(rate);
        const std::span<const C> out = resampler.process(input.data(), uint32_t(input.size()), rate);
        if (rate == 37500 || rate == 50000)
            continue;
        ASSERT_EQ(out.size(), input.size());
        EXPECT_EQ(std::memcmp(out.data(), input.data(), input.size() * sizeof(C)), 0);
    }
}

TEST(AudioResampler, RatesBeyondTheConverterGiveNoFrames)
{
    const std::vector<C> input = stereoTone(32000, 1000);
    AudioResampler resampler;
    for (const uint32_t rate : {100u, 10000000u})
        EXPECT_TRUE(resampler.process(input.data(), 1000, rate).empty()) << rate;
    EXPECT_FALSE(resampler.process(input.data(), 1000, 37500).empty());
}

TEST(AudioResampler, ScratchIsReusedUntilAChunkNeedsMore)
{
    const std::vector<C> input = stereoTone(37500, 8192);
    AudioResampler resampler;
    const C* first = resampler.process(input.data(), 4096, 37500).data();
    for (const uint32_t n : {4096u, 100u, 4000u, 1u}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(resampler.process(input.data(), n, 37500).data(), first);
    }
}

} // namespace
