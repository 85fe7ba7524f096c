#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "BiquadFilter.h"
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
    // The phase the locked loop holds after the last sample handed out: its
    // estimate for the next one.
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

// The phase of the band-pass prefilter (Q 500 at 19 kHz, from the bilinear
// transform) at hz: a pilot off 19 kHz reaches the loop turned by this much.
double prefilterPhase(double hz)
{
    const double w0 = 2.0 * pi * 19000.0 / kRate, a = std::sin(w0) / 1000.0;
    const std::complex<double> z = std::polar(1.0, -2.0 * pi * hz / kRate);
    return std::arg(a * (1.0 - z * z) / ((1.0 + a) - 2.0 * std::cos(w0) * z + (1.0 - a) * z * z));
}

// The loop stepped once per sample, in double precision, as the reference for
// the block loop's dynamics: the same band-pass, an atan2 detector on every
// filtered sample (on a real input it sees the sample's sign, with the phase
// difference as its mean), gains α and β, the same frequency bounds.
struct PerSampleLoop {
    BiquadFilter<Complex<float>> prefilter;
    double alpha = alphaAt(kRate);
    double beta = alpha * alpha / 2.0;
    double frequency = 2.0 * pi * 19000.0 / kRate;
    double lowest = 2.0 * pi * 18500.0 / kRate;
    double highest = 2.0 * pi * 19500.0 / kRate;
    double phase = 0.0; // the estimate for the next sample

    PerSampleLoop() { prefilter.design(BiquadType::Bandpass, 19000.0f, static_cast<float>(kRate), 500.0f); }
    void step(Complex<float> x)
    {
        prefilter.process(x);
        const double error = wrap(std::atan2(double(x.im), double(x.re)) - phase);
        frequency = std::clamp(frequency + beta * error, lowest, highest);
        phase = wrap(phase + alpha * error + frequency);
    }
    double frequencyHz() const { return frequency * kRate / (2.0 * pi); }
};

// With the pilot tracked, the subcarrier comes down to 0 Hz as a constant. The
// difference signal d on sin 2θ = cos(2·(θ − π/2) + π/2) lands at
// (d/2)·e^(−jπ/2): coherently, since the mixing phase is the loop's estimate
// for the sample it multiplies (that for the next sample would turn the result
// by twice the pilot's step).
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
// nor by a new pilot alone. A configured loop starts a block at phase 0 and the
// nominal frequency, so after a one-sample chunk, with the block not yet
// complete, its phase is that frequency's step exactly; a locked loop that
// carried on is far from there.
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
        EXPECT_NEAR(rig.pcd.loop().phase(), omega, 1e-6) << "first chunk configures";
        rig.run(settle - 1);
        ASSERT_LT(std::fabs(rig.phaseError()), 0.02);

        rig.centre = c.centre;
        rig.rate = c.rate;
        rig.pcd.setPilot(c.pilot, 2.0f);
        rig.run(1);
        if (c.reconfigured) {
            const double nominal = 2.0 * pi * c.pilot / c.rate;
            EXPECT_NEAR(rig.pcd.loop().frequency(), nominal, 1e-6) << c.centre << " " << c.rate;
            EXPECT_NEAR(rig.pcd.loop().phase(), nominal, 1e-6) << c.centre << " " << c.rate;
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
        EXPECT_GT(std::fabs(rig.mpx.pilotHz - 19000.0), 790.0);
        // Pressed against the bound and never past it. The pilot beats against
        // the loop at 300 Hz; in the half of each beat where the phase error
        // pulls the other way the integrator leaves the bound by up to about
        // β·N·π·(beat blocks / 2) ≈ 2 Hz (N the block length).
        const double bound = drift > 0 ? 19500.0 : 18500.0;
        double mean = 0.0, furthest = 0.0, beyond = 0.0;
        const int reads = 512;
        for (int k = 0; k < reads; ++k) {
            rig.run(kChunk / 8);
            const double off = (rig.frequencyHz() - bound) * (drift > 0 ? -1.0 : 1.0); // towards the centre
            mean += off / reads;
            furthest = std::max(furthest, off);
            beyond = std::min(beyond, off);
        }
        EXPECT_LT(mean, 1.5) << drift;
        EXPECT_LT(furthest, 3.0) << drift;
        EXPECT_GT(beyond, -1e-3) << drift;
    }
}

// NaN and infinite samples would stay in the prefilter's recursion and the
// loop for ever. They spoil only their own output samples; the loop restarts
// at the end of the block that saw them and is locked again within 0.3 s after
// the burst (its worst acquisition from phase 0 is under 0.2 s, prefilter fill
// included). Bursts fill blocks partly, wholly, or touch only a block's first
// or last sample. The pilot is placed so that the restarted loop is 1 rad from
// it, away from the unstable point opposite.
TEST(PilotControlledDownconverter, RecoversFromNaNAndInfinityBursts)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const uint32_t block = PhaseLockedLoop::kBlockLength;
    const struct {
        Complex<float> bad;
        uint32_t start, length; // in the chunks after the loop has settled, which start a block
    } cases[] = {
        {{nan, 0.0f}, 1000, 100}, {{inf, 0.0f}, 1000, 100},  {{-inf, 0.0f}, 1000, 1},
        {{inf, -inf}, 1000, 3000}, {{0.0f, nan}, 1000, 10},   {{nan, nan}, 32 * block, block},
        {{inf, 0.0f}, 32 * block - 1, 1}, {{0.0f, -inf}, 32 * block, 1},
    };
    const double omega = 2.0 * pi * 19000.0 / kRate;
    const uint32_t settle = 64 * kChunk;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bad " << c.bad.re << " " << c.bad.im << " from " << c.start << " for "
                                        << c.length);
        Rig rig;
        const uint32_t end = settle + c.start + c.length;
        const uint32_t restart = (end + block - 1) / block * block;
        rig.mpx.theta = wrap(pi / 2.0 - 1.0 - omega * restart);
        rig.run(settle);
        ASSERT_EQ(rig.pcd.loop().position(), 0u);
        std::vector<Complex<float>> samples(8 * kChunk);
        for (auto& s : samples)
            s = rig.mpx.next();
        for (uint32_t n = c.start; n < c.start + c.length; ++n)
            samples[n] = c.bad;
        rig.process(samples);
        for (size_t n = 0; n < samples.size(); ++n) {
            if (n >= c.start && n < c.start + c.length)
                continue;
            ASSERT_TRUE(std::isfinite(samples[n].re) && std::isfinite(samples[n].im)) << "sample " << n;
        }
        const uint32_t bound = static_cast<uint32_t>(0.3 * kRate);
        const uint32_t done = static_cast<uint32_t>(samples.size()) - c.start - c.length;
        rig.run(bound - done);
        for (int k = 0; k < 8; ++k) {
            rig.run(kChunk);
            EXPECT_LT(std::fabs(rig.phaseError()), 0.02);
        }
        EXPECT_NEAR(rig.frequencyHz(), 19000.0, 0.5);
    }
}

// The loop's time constants are those of the loop stepped once per sample
// with the gains α and β: after a step in the pilot's phase or frequency both
// follow the same course (the prefilter's delay of some 8 ms included), within
// a few hundredths of a radian, as long as the error stays where both
// detectors are linear. Gains left unscaled for the block would be 32 times
// too weak and lag by most of the step.
TEST(PilotControlledDownconverter, FollowsPhaseAndFrequencyStepsAsAPerSampleLoop)
{
    const struct {
        double phaseStep; // rad
        double frequencyStep; // Hz
    } cases[] = {{0.5, 0.0}, {-1.5, 0.0}, {0.0, 20.0}, {0.0, -15.0}, {0.8, 10.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.phaseStep << " rad, " << c.frequencyStep << " Hz");
        Rig rig;
        PerSampleLoop reference;
        rig.mpx.theta = 1.0;
        std::vector<Complex<float>> samples(1280); // 5 ms
        auto run = [&] {
            for (auto& x : samples) {
                x = rig.mpx.next();
                reference.step(x);
            }
            rig.process(samples);
        };
        for (int k = 0; k < 100; ++k)
            run();
        ASSERT_LT(std::fabs(wrap(rig.pcd.loop().phase() - reference.phase)), 0.01);
        rig.mpx.theta += c.phaseStep;
        rig.mpx.pilotHz += c.frequencyStep;
        double phaseApart = 0.0, frequencyApart = 0.0; // the largest differences, rad and Hz
        for (int k = 0; k < 40; ++k) { // 200 ms
            run();
            phaseApart = std::max(phaseApart, std::fabs(wrap(rig.pcd.loop().phase() - reference.phase)));
            frequencyApart = std::max(frequencyApart, std::fabs(rig.frequencyHz() - reference.frequencyHz()));
        }
        EXPECT_LT(phaseApart, 0.015);
        EXPECT_LT(frequencyApart, 0.2);
        // Both settled on the pilot as the band-pass delivers it.
        EXPECT_LT(std::fabs(wrap(rig.phaseError() - prefilterPhase(rig.mpx.pilotHz))), 0.02);
    }
}

// A pilot off its nominal 19 kHz is pulled in from the loop's start and held
// at its own frequency; the loop's phase is the pilot's as the band-pass
// delivers it, turned by up to ±1.4 rad within these offsets (a type-2 loop
// holds no static phase error of its own).
TEST(PilotControlledDownconverter, TracksAPilotOffItsNominalFrequency)
{
    const double offsets[] = {-150.0, -40.0, 5.0, 20.0, 100.0};
    for (double offset : offsets) {
        Rig rig;
        rig.mpx.pilotHz = 19000.0 + offset;
        rig.mpx.theta = 1.0;
        rig.run(125 * kChunk); // 1 s
        for (int k = 0; k < 8; ++k) {
            rig.run(kChunk);
            EXPECT_LT(std::fabs(wrap(rig.phaseError() - prefilterPhase(rig.mpx.pilotHz))), 0.02) << offset;
            EXPECT_NEAR(rig.frequencyHz(), rig.mpx.pilotHz, 0.05) << offset;
        }
    }
}

// Every sample is turned by multiplier × the loop's estimate for it: within a
// block, the phase the loop reports before the chunk plus its frequency per
// sample. A multiplier set in the middle of a block takes effect from the
// chunk's first sample, from the estimate for that sample.
TEST(PilotControlledDownconverter, TurnsEachSampleByTheMultipliedEstimate)
{
    const struct {
        uint32_t length;
        float multiplier;
    } chunks[] = {{17, 2.0f}, {5, 1.0f}, {40, 3.5f}, {32, 3.5f}, {3, -1.0f}, {100, 2.0f}, {64, 0.5f}};
    Rig rig;
    rig.run(64 * kChunk);
    for (const auto& c : chunks) {
        rig.pcd.setPilot(19000.0f, c.multiplier);
        const double phase = rig.pcd.loop().phase();
        const double frequency = rig.pcd.loop().frequency();
        const uint32_t inBlock = std::min(c.length, PhaseLockedLoop::kBlockLength - rig.pcd.loop().position());
        std::vector<Complex<float>> samples(c.length);
        for (auto& x : samples)
            x = rig.mpx.next() + Complex<float>(0.0f, 0.25f); // an imaginary part too
        const std::vector<Complex<float>> in = samples;
        rig.process(samples);
        for (uint32_t k = 0; k < inBlock; ++k) {
            const std::complex<double> expected = std::complex<double>(in[k].re, in[k].im) *
                                                  std::polar(1.0, double(c.multiplier) * (phase + frequency * k));
            EXPECT_LT(std::abs(std::complex<double>(samples[k].re, samples[k].im) - expected), 1e-5)
                << "multiplier " << c.multiplier << " sample " << k;
        }
    }
}

} // namespace
