#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "PhaseLockedLoop.h"
#include "PilotControlledDownconverter.h"

namespace {

using std::numbers::pi;

constexpr double kRate = 256000.0;
constexpr uint32_t kChunk = 2048;
constexpr double kCentre = 100.0e6;

double wrap(double x) { return std::remainder(x, 2.0 * pi); }

// A broadcast stereo multiplex as the FM discriminator delivers it: real, zero
// imaginary part; pilot A·sin θ and a constant difference signal d on the
// subcarrier sin 2θ, where θ runs at the (possibly drifting) pilot frequency.
// The loop locks to the pilot written as A·cos(θ − π/2).
struct Multiplex {
    double pilotAmplitude = 0.1;
    double difference = 0.45;
    double pilotHz = 19000.0;
    double driftHzPerSecond = 0.0;
    double theta = 0.0; // pilot phase of the next sample

    Complex<float> next()
    {
        const double x = pilotAmplitude * std::sin(theta) + difference * std::sin(2.0 * theta);
        theta += 2.0 * pi * pilotHz / kRate;
        pilotHz += driftHzPerSecond / kRate;
        return Complex<float>(static_cast<float>(x), 0.0f);
    }
    // The phase the locked loop holds after stepping the last sample handed
    // out: its estimate for the next one.
    double lockedPhase() const { return theta - pi / 2.0; }
};

// Drives the block through process() in 2048-sample chunks.
struct Rig {
    PilotControlledDownconverter pcd;
    Multiplex mpx;
    double centre = kCentre;
    uint32_t rate = static_cast<uint32_t>(kRate);

    Rig() { pcd.setPilot(19000.0f, 2.0f); }

    std::vector<Complex<float>> run(uint32_t count)
    {
        std::vector<Complex<float>> samples(count);
        for (auto& s : samples)
            s = mpx.next();
        process(samples);
        return samples;
    }
    void process(std::vector<Complex<float>>& samples)
    {
        for (size_t at = 0; at < samples.size(); at += kChunk) {
            Chunk<Complex<float>> chunk;
            chunk.samples = samples.data() + at;
            chunk.count = static_cast<uint32_t>(std::min<size_t>(kChunk, samples.size() - at));
            chunk.centerFreq = centre;
            chunk.sampleRate = rate;
            pcd.process(chunk);
            EXPECT_EQ(chunk.centerFreq, centre);
            EXPECT_EQ(chunk.sampleRate, rate);
        }
    }
    double phaseError() const { return wrap(pcd.loop().phase() - mpx.lockedPhase()); }
    double frequencyHz() const { return double(pcd.loop().frequency()) * rate / (2.0 * pi); }
};

// Loop gains as configured by the block: α = 10 Hz·√2·2π/fs, β = α²/2.
double alphaAt(double rate) { return 10.0 * std::sqrt(2.0) * 2.0 * pi / rate; }

// With the pilot tracked, the subcarrier comes down to 0 Hz as a constant. The
// difference signal d on sin 2θ = cos(2·(θ − π/2) + π/2) lands at
// (d/2)·e^(−jπ/2): coherently, since the mixing phase is the loop's estimate
// for the sample it multiplies (read before the loop's step, which would give
// the next sample's and turn the result by twice the pilot's step per sample).
TEST(PilotControlledDownconverter, LocksToPilotAndBringsSubcarrierToZeroHertz)
{
    const struct {
        double startPhase, difference;
    } cases[] = {{0.0, 0.45}, {1.0, 0.45}, {-2.0, -0.3}, {3.0, 0.2}, {-3.1, 0.0}};
    for (const auto& c : cases) {
        Rig rig;
        rig.mpx.theta = c.startPhase;
        rig.mpx.difference = c.difference;
        rig.run(64 * kChunk); // 0.5 s: tens of loop time constants
        std::complex<double> sum = 0.0;
        for (int k = 0; k < 12; ++k) {
            for (const Complex<float>& s : rig.run(kChunk))
                sum += std::complex<double>(s.re, s.im);
            // The 38 kHz subcarrier leaking through the prefilter (1e-3 of it)
            // moves the pilot's zero crossings by a few mrad.
            EXPECT_LT(std::fabs(rig.phaseError()), 0.02) << "start " << c.startPhase << " chunk " << k;
        }
        const std::complex<double> dc = sum / double(12 * kChunk);
        const std::complex<double> expected = std::polar(c.difference / 2.0, -pi / 2.0);
        // 0.02 rad of loop phase is 0.04 rad of mixing phase; the other mixing
        // products average to below 1e-4 over the window.
        EXPECT_LT(std::abs(dc - expected), 0.02 * std::fabs(c.difference) + 1e-3)
            << "start " << c.startPhase << ": " << dc << " expected " << expected;
    }
}

// The loop is configured by the first chunk and again whenever the centre
// frequency or the sample rate changes, but not by a chunk with the same header
// nor by a new pilot alone. A configured loop starts at phase 0 and the
// nominal frequency, so after a one-sample chunk its phase lies within α·π of
// that frequency (one step with |error| <= π); a locked loop that carried on
// is far from there.
TEST(PilotControlledDownconverter, ConfiguresOnFirstChunkAndHeaderChange)
{
    const struct {
        double centre;
        uint32_t rate;
        float pilot;
        bool reconfigured;
    } cases[] = {
        {kCentre, 256000, 19000.0f, false},
        {kCentre, 256000, 19100.0f, false},
        {kCentre + 1e5, 256000, 19000.0f, true},
        {kCentre, 250000, 19000.0f, true},
        {kCentre - 1e5, 256000, 19100.0f, true},
    };
    const double omega = 2.0 * pi * 19000.0 / kRate;
    const uint32_t settle = 64 * kChunk;
    for (const auto& c : cases) {
        Rig rig;
        // start the pilot so that the locked phase after the last sample
        // differs from any reset value by about 2 rad
        rig.mpx.theta = wrap(omega + 2.0 + pi / 2.0 - omega * (settle + 1));
        rig.run(1);
        EXPECT_NEAR(rig.pcd.loop().frequency(), omega, 1e-6) << "first chunk configures";
        EXPECT_NEAR(rig.pcd.loop().phase(), omega, alphaAt(kRate) * pi + 1e-6) << "first chunk configures";
        rig.run(settle - 1);
        ASSERT_LT(std::fabs(rig.phaseError()), 0.02);

        rig.centre = c.centre;
        rig.rate = c.rate;
        rig.pcd.setPilot(c.pilot, 2.0f);
        rig.run(1);
        if (c.reconfigured) {
            const double nominal = 2.0 * pi * c.pilot / c.rate;
            EXPECT_NEAR(rig.pcd.loop().frequency(), nominal, 1e-6) << c.centre << " " << c.rate;
            EXPECT_NEAR(rig.pcd.loop().phase(), nominal, alphaAt(c.rate) * pi + 1e-6) << c.centre << " " << c.rate;
        } else {
            EXPECT_LT(std::fabs(rig.phaseError()), 0.02) << c.pilot;
            EXPECT_NEAR(rig.frequencyHz(), 19000.0, 0.1) << c.pilot;
        }
    }
}

// A pilot drifting away from 19 kHz is followed up to the ±500 Hz pull-in
// bound and no further. While following a drift of R Hz/s the type-2 loop
// holds the phase error R_rad/β, which puts the frequency register α·R_rad/β =
// 2R/(α·fs) Hz below the pilot (4.5 Hz at 200 Hz/s).
TEST(PilotControlledDownconverter, DriftingPilotIsFollowedUpToTheBound)
{
    const double drifts[] = {200.0, -200.0};
    const double alpha = alphaAt(kRate);
    for (double drift : drifts) {
        Rig rig;
        rig.run(64 * kChunk);
        rig.mpx.driftHzPerSecond = drift;
        rig.run(250 * kChunk); // 2 s: the pilot is 400 Hz off
        const double lag = 2.0 * drift / (alpha * kRate);
        EXPECT_NEAR(rig.frequencyHz(), rig.mpx.pilotHz - lag, 1.0) << drift;
        rig.run(250 * kChunk); // the pilot is now 800 Hz off
        rig.mpx.driftHzPerSecond = 0.0;
        rig.run(125 * kChunk);
        // Pressed against the bound; cycle slips pull it off by a fraction of a Hz.
        const double bound = drift > 0 ? 19500.0 : 18500.0;
        EXPECT_NEAR(rig.frequencyHz(), bound, 1.0) << drift;
        EXPECT_GT(std::fabs(rig.mpx.pilotHz - 19000.0), 790.0);
    }
}

// NaN and infinite samples would stay in the prefilter's recursion and the
// loop for ever. They spoil only their own output samples, and the loop is
// locked again within 0.3 s after the burst (its worst acquisition from phase
// 0 is 0.17 s, prefilter fill included). The pilot is placed so that the
// restarted loop is 1 rad from it: an exactly periodic pilot (19/256 of the
// rate) exactly opposite the restart phase can hold the sign-like detector of
// a real input at that point.
TEST(PilotControlledDownconverter, RecoversFromNaNAndInfinityBursts)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        Complex<float> bad;
        uint32_t length;
    } cases[] = {
        {{nan, 0.0f}, 100}, {{inf, 0.0f}, 100}, {{-inf, 0.0f}, 1}, {{inf, -inf}, 3000}, {{0.0f, nan}, 10},
    };
    const double omega = 2.0 * pi * 19000.0 / kRate;
    const uint32_t settle = 64 * kChunk, start = 1000;
    for (const auto& c : cases) {
        Rig rig;
        const uint32_t restart = settle + start + c.length;
        rig.mpx.theta = wrap(pi / 2.0 - 1.0 - omega * restart);
        rig.run(settle);
        std::vector<Complex<float>> samples(8 * kChunk);
        for (auto& s : samples)
            s = rig.mpx.next();
        for (uint32_t n = start; n < start + c.length; ++n)
            samples[n] = c.bad;
        rig.process(samples);
        for (size_t n = 0; n < samples.size(); ++n) {
            if (n >= start && n < start + c.length)
                continue;
            ASSERT_TRUE(std::isfinite(samples[n].re) && std::isfinite(samples[n].im))
                << "bad " << c.bad.re << " " << c.bad.im << " sample " << n;
        }
        const uint32_t bound = static_cast<uint32_t>(0.3 * kRate);
        const uint32_t done = static_cast<uint32_t>(samples.size()) - start - c.length;
        rig.run(bound - done);
        for (int k = 0; k < 8; ++k) {
            rig.run(kChunk);
            EXPECT_LT(std::fabs(rig.phaseError()), 0.02) << "bad " << c.bad.re << " " << c.bad.im;
        }
        EXPECT_NEAR(rig.frequencyHz(), 19000.0, 0.5);
    }
}

} // namespace
