#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "ChunkHarness.h"
#include "FMChannelDecoder.h"
#include "FMDeemphasisFilter.h"
#include "FreqDecoder.h"
#include "PhaseFreqDecoder.h"
#include "RealToComplex.h"
#include "SimdLevels.h"

namespace {

using Sample = Complex<float>;

constexpr double kPi = 3.14159265358979323846;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// x wrapped to [−π, π), in double.
double wrapToPi(double x)
{
    return x - 2.0 * kPi * std::floor((x + kPi) / (2.0 * kPi));
}

// exp(j·(phase0 + step·n)) · amplitude for n = first .. first + count − 1, computed in double.
std::vector<Sample> carrier(uint32_t count, double step, double amplitude = 1.0, double phase0 = 0.0,
                            uint32_t first = 0)
{
    std::vector<Sample> v(count);
    for (uint32_t n = 0; n < count; ++n) {
        const double p = phase0 + step * static_cast<double>(n + first);
        v[n] = Sample(static_cast<float>(amplitude * std::cos(p)), static_cast<float>(amplitude * std::sin(p)));
    }
    return v;
}

// A downstream block that only counts the notifications it gets.
// Every block: the output carries the input's header, a non-empty chunk
// notifies the downstream block once, an empty answer comes back empty
// without a notification.
template <class Out, class In, class Block>
void expectHeaderAndEmptyChunkHandling(Block& block, const std::vector<In>& input)
{
    const StreamHeader header{100.3e6, 256000, 2375, -3.5e-5f};
    HarnessSource<In> source(header);
    block.setSource(&source);
    CountingSink<Out> sink;
    block.setSink(&sink);

    source.push(std::vector<In>{}); // an empty answer, which takes no sequence number
    Chunk<Out> empty;
    block.getChunk(&empty);
    EXPECT_EQ(empty.samples, nullptr);
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(sink.notifications, 0);

    source.push(input);
    source.push(input);
    for (uint32_t sequence = 0; sequence < 2; ++sequence) {
        Chunk<Out> out;
        block.getChunk(&out);
        ASSERT_NE(out.samples, nullptr);
        EXPECT_EQ(out.count, input.size());
        EXPECT_EQ(out.centerFreq, header.centerFreq);
        EXPECT_EQ(out.sampleRate, header.sampleRate);
        EXPECT_EQ(out.bitRate, header.bitRate);
        EXPECT_EQ(out.clockError, header.clockError);
        EXPECT_EQ(out.sequence, sequence);
        EXPECT_EQ(sink.notifications, static_cast<int>(sequence) + 1);
        delete[] out.samples;
    }
    block.setSource(nullptr);
}

} // namespace

TEST(FMBlocks, OutputsTakeTheInputHeaderAndEmptyChunksPassUntouched)
{
    const std::vector<Sample> complexIn = carrier(100, 0.1);
    const std::vector<float> realIn(100, 0.5f);
    const std::vector<double> realInD(100, 0.5);
    {
        SCOPED_TRACE("FreqDecoder");
        FreqDecoder b;
        expectHeaderAndEmptyChunkHandling<float, Sample>(b, complexIn);
    }
    {
        SCOPED_TRACE("PhaseFreqDecoder");
        PhaseFreqDecoder b;
        expectHeaderAndEmptyChunkHandling<Sample, Sample>(b, complexIn);
    }
    {
        SCOPED_TRACE("RealToComplex<float>");
        RealToComplex<float> b;
        expectHeaderAndEmptyChunkHandling<Sample, float>(b, realIn);
    }
    {
        SCOPED_TRACE("RealToComplex<double>");
        RealToComplex<double> b;
        expectHeaderAndEmptyChunkHandling<Complex<double>, double>(b, realInD);
    }
    {
        SCOPED_TRACE("FMDeemphasisFilter");
        FMDeemphasisFilter<Sample> b;
        expectHeaderAndEmptyChunkHandling<Sample, Sample>(b, complexIn);
    }
    {
        SCOPED_TRACE("FMChannelDecoder");
        FMChannelDecoder<Sample> b;
        expectHeaderAndEmptyChunkHandling<Sample, Sample>(b, complexIn);
    }
}

class FMBlocksDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FMBlocksDeathTest, PullWithoutUpstreamSourceFails)
{
    const char* message = "Assertion failed: m_source,";
    EXPECT_DEATH(
        {
            FreqDecoder b;
            Chunk<float> c;
            b.getChunk(&c);
        },
        message);
    EXPECT_DEATH(
        {
            PhaseFreqDecoder b;
            Chunk<Sample> c;
            b.getChunk(&c);
        },
        message);
    EXPECT_DEATH(
        {
            RealToComplex<double> b;
            Chunk<Complex<double>> c;
            b.getChunk(&c);
        },
        message);
    EXPECT_DEATH(
        {
            FMDeemphasisFilter<Sample> b;
            Chunk<Sample> c;
            b.getChunk(&c);
        },
        message);
    EXPECT_DEATH(
        {
            FMChannelDecoder<Sample> b;
            Chunk<Sample> c;
            b.getChunk(&c);
        },
        message);
}

// A carrier at f Hz turns by 2π·f / rate radians per sample, whatever its level.
TEST(FreqDecoder, CarrierGivesTwoPiFOverRate)
{
    struct Case {
        double frequency; // Hz
        uint32_t rate;    // samples per second
        double amplitude;
    };
    const Case cases[] = {
        {0.0, 256000, 1.0},       {1000.0, 256000, 1.0},     {-1000.0, 256000, 1.0},
        {75000.0, 256000, 0.01},  {-75000.0, 256000, 100.0}, {120000.0, 256000, 1.0},
        {-120000.0, 256000, 1.0}, {5.0, 24000, 1e-4},        {-3000.0, 24000, 1.0},
    };
    for (SimdLevel level : availableSimdLevels()) {
        const ScopedSimdLevel scoped(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.frequency << " Hz at " << c.rate << "/s, level " << c.amplitude
                                            << ", " << simdLevelName(level));
            const double step = 2.0 * kPi * c.frequency / c.rate;
            // Starting at n = 1, so that the first step from the initial phase 0 is one step too.
            const std::vector<Sample> in = carrier(40000, step, c.amplitude, 0.0, 1);
            FreqDecoder decoder;
            const std::vector<float> out =
                runChunked<float, Sample>(decoder, in, cutSizes(40000, Cutting::Blocks8192), {0.0, c.rate});
            ASSERT_EQ(out.size(), in.size());
            // Phases rounded to float (±1.2e-7 near ±π) and the float sum φ − previous + 3π
            // (±4.8e-7 near 3π) bound the error.
            for (size_t n = 0; n < out.size(); ++n)
                ASSERT_NEAR(out[n], step, 2e-6) << n;
        }
    }
}

// Phase steps come out wrapped to [−π, π): the short way round.
TEST(FreqDecoder, StepAcrossPiTakesTheShortWay)
{
    struct Case {
        float from, to; // radians
        double expected;
    };
    const Case cases[] = {
        {3.1f, -3.1f, 2.0 * kPi - 6.2},
        {-3.1f, 3.1f, 6.2 - 2.0 * kPi},
        {1.0f, -2.0f, -3.0},
        {-2.0f, 1.0f, 3.0},
        {3.0f, 1.0f, -2.0},
        {0.5f, 0.5f, 0.0},
    };
    for (SimdLevel level : availableSimdLevels()) {
        const ScopedSimdLevel scoped(level);
        for (const Case& c : cases) {
            const double from = static_cast<double>(c.from), to = static_cast<double>(c.to);
            const Sample in[2] = {Sample(static_cast<float>(std::cos(from)), static_cast<float>(std::sin(from))),
                                  Sample(static_cast<float>(std::cos(to)), static_cast<float>(std::sin(to)))};
            float out[2];
            FreqDecoder decoder;
            decoder.process(in, out, 2);
            EXPECT_NEAR(out[0], from, 1e-6) << c.from;
            EXPECT_NEAR(out[1], c.expected, 1e-5) << c.from << " -> " << c.to;
        }
    }
}

// The previous phase is replaced every sample: one sample after bad input ends,
// the output is the carrier's step again.
TEST(FreqDecoder, RecoversOneSampleAfterBadSamples)
{
    const Sample bad[] = {Sample(kNaN, 0.0f), Sample(0.0f, kNaN), Sample(kInf, kNaN), Sample(0.0f, 0.0f)};
    const double step = 0.2;
    for (SimdLevel level : availableSimdLevels()) {
        const ScopedSimdLevel scoped(level);
        for (const Sample& b : bad) {
            SCOPED_TRACE(testing::Message() << b.re << ", " << b.im << ", " << simdLevelName(level));
            std::vector<Sample> in = carrier(3000, step, 1.0, 0.0, 1);
            for (size_t n = 1000; n < 1100; ++n)
                in[n] = b;
            FreqDecoder decoder;
            const std::vector<float> out = runChunked<float, Sample>(decoder, in, {1050, 1950}, {0.0, 48000});
            for (size_t n = 0; n < out.size(); ++n) {
                if (n < 1000 || n > 1100) {
                    ASSERT_NEAR(out[n], step, 2e-6) << n;
                }
            }
        }
    }
}

// Real part: the phase (negated when inverted); imaginary part: the wrapped
// step from the previous sample's phase, which is 0 before the first.
TEST(PhaseFreqDecoder, PhaseAndWrappedPhaseStep)
{
    struct Case {
        double step;   // radians per sample
        double phase0; // radians
        bool inverted;
    };
    const Case cases[] = {
        {0.0, 0.7, false}, {0.3, 0.05, false}, {-0.3, 0.05, false}, {2.9, -1.0, false},
        {0.3, 0.05, true}, {-2.9, 2.0, true},  {0.0, -2.5, true},
    };
    for (SimdLevel level : availableSimdLevels()) {
        const ScopedSimdLevel scoped(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "step " << c.step << " from " << c.phase0
                                            << (c.inverted ? " inverted" : "") << ", "
                                            << simdLevelName(level));
            std::vector<Sample> in = carrier(5000, c.step, 0.5, c.phase0);
            PhaseFreqDecoder decoder;
            decoder.setInverted(c.inverted);
            const std::vector<Sample> out = runChunked<Sample, Sample>(decoder, in, {1234, 3766}, {0.0, 16000});
            ASSERT_EQ(out.size(), in.size());
            const double sign = c.inverted ? -1.0 : 1.0;
            for (size_t n = 0; n < out.size(); ++n) {
                const double phase = sign * (c.phase0 + c.step * static_cast<double>(n));
                // Compared modulo 2π: near ±π the phase may come out as either end.
                ASSERT_NEAR(wrapToPi(out[n].re - phase), 0.0, 1e-6) << n;
                ASSERT_GE(out[n].re, -kPi);
                ASSERT_LE(out[n].re, kPi);
                const double expectedStep = n == 0 ? wrapToPi(sign * c.phase0) : wrapToPi(sign * c.step);
                ASSERT_NEAR(out[n].im, expectedStep, 2e-6) << n;
            }
        }
    }
}

TEST(PhaseFreqDecoder, RecoversOneSampleAfterBadSamples)
{
    const Sample bad[] = {Sample(kNaN, kNaN), Sample(1.0f, kNaN), Sample(-kInf, kInf)};
    const double step = -0.4;
    for (SimdLevel level : availableSimdLevels()) {
        const ScopedSimdLevel scoped(level);
        for (const Sample& b : bad) {
            SCOPED_TRACE(testing::Message() << b.re << ", " << b.im << ", " << simdLevelName(level));
            std::vector<Sample> in = carrier(3000, step, 1.0);
            for (size_t n = 500; n < 700; ++n)
                in[n] = b;
            PhaseFreqDecoder decoder;
            const std::vector<Sample> out = runChunked<Sample, Sample>(decoder, in, {600, 2400}, {0.0, 16000});
            for (size_t n = 701; n < out.size(); ++n) {
                ASSERT_NEAR(wrapToPi(out[n].re - step * static_cast<double>(n)), 0.0, 1e-6) << n;
                ASSERT_NEAR(out[n].im, step, 2e-6) << n;
            }
        }
    }
}

template <class T>
void expectWidened()
{
    const std::vector<T> in = {T(0), T(1), T(-2.5), T(1e-30), T(3.25e20), -std::numeric_limits<T>::infinity()};
    RealToComplex<T> widener;
    const std::vector<Complex<T>> out = runChunked<Complex<T>, T>(widener, in, {2, 4}, {0.0, 32000});
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i].re, in[i]) << i;
        EXPECT_EQ(out[i].im, T(0)) << i;
    }
}

TEST(RealToComplex, SampleBecomesRealPartWithZeroImaginary)
{
    expectWidened<float>();
    expectWidened<double>();
}

// y_n = c·(1 − a^(n+1)) for a step of height c at n = 0, a = exp(−1 / (rate·τ)),
// on each part separately; it passes 63 % (1 − 1/e) after τ and settles at c.
TEST(FMDeemphasisFilter, StepResponseOfTheOnePoleLowPass)
{
    struct Case {
        uint32_t rate;  // samples per second
        float tau;      // seconds; 0 keeps the default of 75 µs
        Sample height;
    };
    const Case cases[] = {
        {32000, 0.0f, Sample(1.0f, 1.0f)},
        {32000, 750e-6f, Sample(1.0f, -0.25f)},
        {256000, 75e-6f, Sample(-0.37f, 0.8f)},
        {24000, 750e-6f, Sample(0.0f, 2.0f)},
        {48000, 50e-6f, Sample(1.0f, 0.0f)},
    };
    for (const Case& c : cases) {
        const double tau = c.tau == 0.0f ? 75e-6 : static_cast<double>(c.tau);
        SCOPED_TRACE(testing::Message() << c.rate << "/s, tau " << tau);
        FMDeemphasisFilter<Sample> filter;
        if (c.tau != 0.0f)
            filter.setTimeConstant(c.tau);
        const uint32_t count = static_cast<uint32_t>(30.0 * tau * c.rate);
        const std::vector<Sample> in(count, c.height);
        const std::vector<Sample> out = runChunked<Sample, Sample>(filter, in, cutSizes(count, Cutting::Whole),
                                                                   {0.0, c.rate});
        ASSERT_EQ(out.size(), in.size());
        const double a = std::exp(-1.0 / (c.rate * tau));
        // Rounding in the float recursion stays below a few ulp of the height.
        for (size_t n = 0; n < out.size(); ++n) {
            const double settled = 1.0 - std::pow(a, static_cast<double>(n + 1));
            ASSERT_NEAR(out[n].re, c.height.re * settled, 5e-6) << n;
            ASSERT_NEAR(out[n].im, c.height.im * settled, 5e-6) << n;
        }
        // 1 − 1/e is passed between the outputs that follow floor(rate·τ) and ceil(rate·τ) samples.
        const bool realPart = c.height.re != 0.0f;
        auto fraction = [&](double samples) {
            const Sample& y = out[static_cast<size_t>(samples) - 1];
            return realPart ? y.re / c.height.re : y.im / c.height.im;
        };
        const double afterTau = tau * c.rate;
        EXPECT_LE(fraction(std::floor(afterTau)), 1.0 - std::exp(-1.0) + 1e-4);
        EXPECT_GE(fraction(std::ceil(afterTau)), 1.0 - std::exp(-1.0) - 1e-4);
        // The float recursion stops where b·(c − y) drops below half an ulp of y: within ulp(c) / (2b).
        const double b = 1.0 - a;
        EXPECT_NEAR(out.back().re, c.height.re, std::ldexp(1.0, -22) * std::max(1.0f, std::fabs(c.height.re)) / b);
        EXPECT_NEAR(out.back().im, c.height.im, std::ldexp(1.0, -22) * std::max(1.0f, std::fabs(c.height.im)) / b);
    }
}

// Gain of tones against the discrete filter's |H(f)| = (1 − a) / |1 − a·e^(−jω)|;
// at the corner 1/(2πτ) (2122 Hz at 75 µs) that is close to −3 dB, the closer
// the higher the rate. Each part is measured on its own with the other part
// silent, which must stay silent.
TEST(FMDeemphasisFilter, TonesFollowTheOnePoleResponseWithCornerAtOneOverTwoPiTau)
{
    struct Case {
        uint32_t rate;
        double tau;
        double frequency; // Hz
        bool imaginaryPart;
        double cornerDb; // tolerance around −3 dB at the corner; 0 off the corner
    };
    const double corner75 = 1.0 / (2.0 * kPi * 75e-6);
    const Case cases[] = {
        {32000, 75e-6, corner75, false, 0.2},     {32000, 75e-6, corner75, true, 0.2},
        {256000, 75e-6, corner75, false, 0.05},   {48000, 750e-6, 1.0 / (2.0 * kPi * 750e-6), true, 0.05},
        {32000, 75e-6, 100.0, false, 0.0},        {32000, 75e-6, 10000.0, true, 0.0},
        {256000, 75e-6, 15000.0, false, 0.0},
    };
    EXPECT_NEAR(corner75, 2122.0, 0.1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz at " << c.rate << "/s, tau " << c.tau
                                        << (c.imaginaryPart ? ", imaginary part" : ", real part"));
        const double w = 2.0 * kPi * c.frequency / c.rate;
        const uint32_t settle = static_cast<uint32_t>(40.0 * c.tau * c.rate);
        // whole periods in about 0.4 s, so that the projection leaks nothing
        const uint32_t measure =
            static_cast<uint32_t>(std::round(std::floor(0.4 * c.frequency) * c.rate / c.frequency));
        std::vector<Sample> in(settle + measure);
        for (size_t n = 0; n < in.size(); ++n) {
            const float x = static_cast<float>(std::cos(w * static_cast<double>(n)));
            in[n] = c.imaginaryPart ? Sample(0.0f, x) : Sample(x, 0.0f);
        }
        FMDeemphasisFilter<Sample> filter;
        filter.setTimeConstant(static_cast<float>(c.tau));
        const std::vector<Sample> out =
            runChunked<Sample, Sample>(filter, in, cutSizes(uint32_t(in.size()), Cutting::Blocks8192), {0.0, c.rate});
        // Amplitude by projection on cos and sin over the measuring span.
        std::complex<double> acc = 0.0;
        for (size_t n = settle; n < out.size(); ++n) {
            ASSERT_EQ(c.imaginaryPart ? out[n].re : out[n].im, 0.0f) << n;
            const double y = c.imaginaryPart ? out[n].im : out[n].re;
            acc += y * std::polar(1.0, -w * static_cast<double>(n));
        }
        const double gain = 2.0 * std::abs(acc) / measure;
        const double a = std::exp(-1.0 / (c.rate * c.tau));
        const double expected = (1.0 - a) / std::abs(1.0 - a * std::polar(1.0, -w));
        EXPECT_NEAR(gain, expected, 1e-3 * expected);
        if (c.cornerDb > 0.0) {
            EXPECT_NEAR(20.0 * std::log10(gain), -3.01, c.cornerDb);
        }
    }
}

// A NaN or infinity would otherwise stay in the previous output for ever: from
// the chunk after the bad samples on, the part that went bad gives the step
// response again, and the other part stays settled.
TEST(FMDeemphasisFilter, RecoversInTheChunkAfterBadSamples)
{
    const Sample bad[] = {Sample(kNaN, -0.5f), Sample(0.5f, kNaN), Sample(kInf, -0.5f), Sample(0.5f, -kInf),
                          Sample(kNaN, kInf)};
    const uint32_t rate = 32000;
    const double a = std::exp(-1.0 / (rate * 75e-6));
    for (const Sample& b : bad) {
        SCOPED_TRACE(testing::Message() << b.re << ", " << b.im);
        std::vector<Sample> in(6000, Sample(0.5f, -0.5f));
        for (size_t n = 1000; n < 1010; ++n)
            in[n] = b;
        FMDeemphasisFilter<Sample> filter;
        const std::vector<Sample> out = runChunked<Sample, Sample>(filter, in, {2000, 4000}, {0.0, rate});
        for (size_t n = 2000; n < out.size(); ++n) {
            const double restarted = 1.0 - std::pow(a, static_cast<double>(n - 2000 + 1));
            ASSERT_NEAR(out[n].re, 0.5 * (std::isfinite(b.re) ? 1.0 : restarted), 5e-6) << n;
            ASSERT_NEAR(out[n].im, -0.5 * (std::isfinite(b.im) ? 1.0 : restarted), 5e-6) << n;
        }
    }
}

TEST(FMChannelDecoder, SumAndDifferenceBecomeLeftAndRight)
{
    struct Case {
        Sample in, expected;
    };
    const Case cases[] = {
        {Sample(1.0f, 0.0f), Sample(1.0f, 1.0f)},    {Sample(0.0f, 1.0f), Sample(1.0f, -1.0f)},
        {Sample(0.5f, 0.25f), Sample(0.75f, 0.25f)}, {Sample(-1.0f, -1.0f), Sample(-2.0f, 0.0f)},
        {Sample(0.0f, 0.0f), Sample(0.0f, 0.0f)},    {Sample(0.25f, -0.75f), Sample(-0.5f, 1.0f)},
    };
    std::vector<Sample> in;
    for (const Case& c : cases)
        in.push_back(c.in);
    FMChannelDecoder<Sample> matrix;
    const std::vector<Sample> out = runChunked<Sample, Sample>(matrix, in, {4, 2}, {0.0, 32000});
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(out[i].re, cases[i].expected.re) << i;
        EXPECT_EQ(out[i].im, cases[i].expected.im) << i;
    }
}
