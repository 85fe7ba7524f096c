#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "BiquadFilter.h"

namespace {

using Section = BiquadFilter<Complex<float>>;
using std::numbers::pi;

// Response of the analog prototype that the section is the bilinear transform
// of, at digital frequency `probe`: s = j·tan(ω/2)/tan(ω0/2), with
// LP 1/D, HP s²/D, BP (s/Q)/D, notch (s²+1)/D and D = s² + s/Q + 1.
std::complex<double> prototypeResponse(BiquadType type, double f0, double fs, double q, double probe)
{
    const double u = std::tan(pi * probe / fs) / std::tan(pi * std::fabs(f0) / fs);
    const std::complex<double> s(0.0, u);
    const std::complex<double> d = s * s + s / q + 1.0;
    switch (type) {
    case BiquadType::Lowpass:
        return 1.0 / d;
    case BiquadType::Highpass:
        return s * s / d;
    case BiquadType::Bandpass:
        return s / q / d;
    case BiquadType::Notch:
        return (s * s + 1.0) / d;
    }
    return 0.0;
}

// Samples until the section's transient has decayed by e^-25: its poles have
// radius √a2 = √((1 − α)/(1 + α)).
int settlingSamples(double f0, double fs, double q)
{
    const double alpha = std::sin(2.0 * pi * std::fabs(f0) / fs) / (2.0 * q);
    const double radius = std::sqrt((1.0 - alpha) / (1.0 + alpha));
    return static_cast<int>(25.0 / -std::log(radius)) + 100;
}

// Steady-state complex gain for the tone e^(j·2π·probe·n/fs), averaged as y/x
// over 1000 samples after the transient.
std::complex<double> measuredResponse(BiquadType type, double f0, double fs, double q, double probe)
{
    Section section;
    section.design(type, static_cast<float>(f0), static_cast<float>(fs), static_cast<float>(q));
    const int settle = settlingSamples(f0, fs, q);
    std::complex<double> sum = 0.0;
    for (int n = 0; n < settle + 1000; ++n) {
        const std::complex<double> x = std::polar(1.0, 2.0 * pi * probe * n / fs);
        Complex<float> sample(static_cast<float>(x.real()), static_cast<float>(x.imag()));
        section.process(sample);
        if (n >= settle)
            sum += std::complex<double>(sample.re, sample.im) / x;
    }
    return sum / 1000.0;
}

TEST(BiquadFilter, SteadyStateResponseMatchesPrototype)
{
    // The tolerance covers the float coefficients: their relative rounding of
    // 2^-24 moves the response by about that over the poles' distance α from
    // the unit circle, 1e-4 at Q 500 and below 1e-5 for Q <= 10.
    struct Case {
        BiquadType type;
        double f0, fs, q, probe;
        double tolerance;
    };
    const double flat = 1.0 / std::sqrt(2.0);
    const Case cases[] = {
        // band-pass: gain 1, phase 0 at the centre; the pilot prefilter first
        {BiquadType::Bandpass, 19000, 256000, 500, 19000, 1e-3},
        {BiquadType::Bandpass, 19000, 256000, 500, 19010, 1e-3},
        {BiquadType::Bandpass, 19000, 256000, 500, -19000, 1e-3},
        {BiquadType::Bandpass, -19000, 256000, 500, 19000, 1e-3}, // the sign of f0 is ignored
        {BiquadType::Bandpass, 1000, 48000, 2, 1000, 1e-4},
        {BiquadType::Bandpass, 1000, 48000, 2, 300, 1e-4},
        {BiquadType::Bandpass, 1000, 48000, 2, 5000, 1e-4},
        // low-pass at fs/4: DC gain 1; −3 dB and −90° at the corner
        {BiquadType::Lowpass, 64000, 256000, flat, 0, 1e-4},
        {BiquadType::Lowpass, 64000, 256000, flat, 64000, 1e-4},
        {BiquadType::Lowpass, 3000, 48000, flat, 10000, 1e-4},
        {BiquadType::Lowpass, -3000, 48000, flat, 10000, 1e-4},
        {BiquadType::Highpass, 3000, 48000, flat, 0, 1e-4},
        {BiquadType::Highpass, 3000, 48000, flat, 3000, 1e-4},
        {BiquadType::Highpass, 3000, 48000, flat, 20000, 1e-4},
        // notch: its tone is removed
        {BiquadType::Notch, 19000, 256000, 10, 19000, 1e-4},
        {BiquadType::Notch, 19000, 256000, 10, 18000, 1e-4},
        {BiquadType::Notch, 1000, 48000, 1, -1000, 1e-4},
    };
    for (const Case& c : cases) {
        const std::complex<double> expected = prototypeResponse(c.type, c.f0, c.fs, c.q, c.probe);
        const std::complex<double> got = measuredResponse(c.type, c.f0, c.fs, c.q, c.probe);
        EXPECT_LT(std::abs(got - expected), c.tolerance)
            << "type " << static_cast<int>(c.type) << " f0 " << c.f0 << " Q " << c.q << " probe " << c.probe
            << ": got " << got << ", expected " << expected;
    }
    // The closed forms the edge cases name, independent of the prototype.
    EXPECT_NEAR(std::abs(measuredResponse(BiquadType::Bandpass, 19000, 256000, 500, 19000)), 1.0, 1e-3);
    EXPECT_NEAR(std::arg(measuredResponse(BiquadType::Bandpass, 19000, 256000, 500, 19000)), 0.0, 1e-3);
    EXPECT_NEAR(std::abs(measuredResponse(BiquadType::Lowpass, 64000, 256000, flat, 0)), 1.0, 1e-4);
    EXPECT_LT(std::abs(measuredResponse(BiquadType::Notch, 19000, 256000, 10, 19000)), 1e-4);
}

// The −3 dB band of the Q 500 pilot band-pass, found with tones by bisection.
// The prototype's edges lie at u = √(1 + 1/4Q²) ± 1/2Q, i.e. at
// f = fs/π · atan(u · tan(π·f0/fs)). The prewarping narrows the analog f0/Q =
// 38 Hz by sin ω0 / ω0 to 36.6 Hz.
TEST(BiquadFilter, BandpassBandwidthAtQ500)
{
    const double f0 = 19000, fs = 256000, q = 500;
    const double edge = std::sqrt(0.5);
    auto gain = [&](double f) { return std::abs(measuredResponse(BiquadType::Bandpass, f0, fs, q, f)); };
    auto bisect = [&](double inside, double outside) {
        for (int i = 0; i < 20; ++i) {
            const double mid = 0.5 * (inside + outside);
            (gain(mid) > edge ? inside : outside) = mid;
        }
        return 0.5 * (inside + outside);
    };
    const double lower = bisect(f0, f0 - 200);
    const double upper = bisect(f0, f0 + 200);

    const double half = 1.0 / (2.0 * q);
    const double root = std::sqrt(1.0 + half * half);
    const double t0 = std::tan(pi * f0 / fs);
    const double expectedLower = fs / pi * std::atan((root - half) * t0);
    const double expectedUpper = fs / pi * std::atan((root + half) * t0);
    // The gain slope at the edges is about 0.019 per Hz, so the 1e-3 response
    // tolerance above is 0.05 Hz here.
    EXPECT_NEAR(lower, expectedLower, 0.1);
    EXPECT_NEAR(upper, expectedUpper, 0.1);
    EXPECT_NEAR(upper - lower, 38.0, 2.0);
}

TEST(BiquadFilter, UndesignedSectionOutputsZeros)
{
    Section section;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(-1e6f, 1e6f);
    for (int n = 0; n < 1000; ++n) {
        Complex<float> sample(any(rng), any(rng));
        section.process(sample);
        ASSERT_EQ(sample.re, 0.0f);
        ASSERT_EQ(sample.im, 0.0f);
    }
}

// Redesigning a running section keeps its history: with unchanged parameters
// the output is the same as without the redesign, sample for sample.
TEST(BiquadFilter, RedesignKeepsHistory)
{
    Section plain, redesigned;
    plain.design(BiquadType::Bandpass, 1000, 48000, 5);
    redesigned.design(BiquadType::Bandpass, 1000, 48000, 5);
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (int n = 0; n < 2000; ++n) {
        if (n % 100 == 50)
            redesigned.design(BiquadType::Bandpass, 1000, 48000, 5);
        Complex<float> a(gauss(rng), gauss(rng));
        Complex<float> b = a;
        plain.process(a);
        redesigned.process(b);
        ASSERT_EQ(a.re, b.re) << n;
        ASSERT_EQ(a.im, b.im) << n;
    }
}

TEST(BiquadFilterDeathTest, UnknownTypeFailsCheck)
{
    for (int type : {4, -1}) {
        Section section;
        EXPECT_DEATH(section.design(static_cast<BiquadType>(type), 1000, 48000, 1), "Assertion failed: 0,")
            << type;
    }
}

} // namespace
