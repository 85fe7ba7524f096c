#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

#include "BiquadFilter.h"
#include "Noise.h"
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

// The phase of the band-pass prefilter (from the bilinear transform; by
// default Q 500 at 19 kHz, as the pilot's) at hz: a tone off the centre reaches
// the loop turned by this much.
double prefilterPhase(double hz, double centre = 19000.0, double rate = kRate, double q = 500.0)
{
    const double w0 = 2.0 * pi * centre / rate, a = std::sin(w0) / (2.0 * q);
    const std::complex<double> z = std::polar(1.0, -2.0 * pi * hz / rate);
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


// The loop itself, fed a complex tone A·e^(jθ) (the detector's error is then
// θ − φ exactly, at any level), against second-order loop theory for the
// gains configure() sets. Per sample the loop moves its phase by α·e and its
// frequency by β·e; in seconds, φ' = ω + α·fs·e and ω' = β·fs²·e, so the error
// follows the input through E(s) = s²/(s² + 2ζωn·s + ωn²)·Θ(s) with
// 2ζωn = α·fs and ωn² = β·fs². With α = √2·2π·B/fs and β = α²/2 (B the
// bandwidth parameter):
//   natural frequency ωn = √β·fs = 2π·B (62.8 rad/s for B = 10 Hz),
//   damping ζ = α·fs/(2ωn) = 1/√2, damped frequency ωd = ωn·√(1 − ζ²),
//   noise bandwidth BL = (ωn/2)·(ζ + 1/(4ζ)) = 3.33·B Hz (one-sided).
// Stepping once per block of N = 32 samples, on the block's mean error, delays
// the correction by about a block; while ωn·N/fs stays below 0.01 (0.008 for
// B = 10 Hz at 256000/s) that moves these figures by about 1 %.
// The frequency is a float: an integral step β·N·e smaller than half its ulp
// is lost, so the loop may come to rest with a static error of up to
// ulp(ω)/(2·β·N) and its frequency α·fs/2π times that off the tone (0.0077
// rad and 0.11 Hz for the pilot's loop), the proportional path making up the
// difference.
struct LoopTheory {
    double rate;      // samples/s
    double bandwidth; // Hz, the parameter B

    double alpha() const { return std::sqrt(2.0) * 2.0 * pi * bandwidth / rate; } // per sample
    double beta() const { return alpha() * alpha() / 2.0; }                         // per sample
    double proportional() const { return alpha() * rate; }                          // 2ζωn, 1/s
    double naturalFrequency() const { return std::sqrt(beta()) * rate; }            // ωn, rad/s
    double damping() const { return proportional() / (2.0 * naturalFrequency()); }
    double dampedFrequency() const { return naturalFrequency() * std::sqrt(1.0 - damping() * damping()); }
    double noiseBandwidth() const // Hz
    {
        return naturalFrequency() / 2.0 * (damping() + 1.0 / (4.0 * damping()));
    }
    // The largest static error the float frequency leaves at hz.
    double restingError(double hz) const
    {
        const float w = static_cast<float>(2.0 * pi * hz / rate);
        const double ulp = double(std::nextafter(w, 4.0f) - w);
        return ulp / (2.0 * beta() * PhaseLockedLoop::kBlockLength);
    }
    double restingFrequencyHz(double hz) const { return restingError(hz) * proportional() / (2.0 * pi); }

    // Seconds until the error of the linear loop is within epsilon for good,
    // from an error e0 with the tone offset by hz: E(s) = (e0·s + Δω)/(s² +
    // 2ζωn·s + ωn²) gives e(t) = e^(−ζωn·t)·(e0·cos ωd·t + (Δω − ζωn·e0)/ωd ·
    // sin ωd·t), whose envelope is e^(−ζωn·t)·√(e0² + ((Δω − ζωn·e0)/ωd)²).
    double settling(double e0, double hz, double epsilon) const
    {
        const double zw = damping() * naturalFrequency();
        const double b = (2.0 * pi * hz - zw * e0) / dampedFrequency();
        return std::log(std::hypot(e0, b) / epsilon) / zw;
    }
    // Seconds to pull in from a tone hz away, slipping cycles. The detector
    // (the argument of the block's correlation) is linear over (−π, π], so
    // the proportional path alone turns the loop by up to α·fs·π rad/s: the
    // tone is caught without a slip while the beat stays below that (44 Hz for
    // B = 10 Hz), and beyond it the error sweeps the detector's range once per
    // slip. With the beat Δ, e' = Δ − α·fs·e: the error dwells longer where
    // the loop slows the beat, and its mean over a slip, ∫e/(Δ − α·fs·e) over
    // ∫1/(Δ − α·fs·e), is at least α·fs·π²/(3Δ) (a series in α·fs·e/Δ with
    // no negative terms). The integral path narrows the beat by β·fs² times
    // that, Δ·Δ' ≤ −α·β·fs³·π²/3, so Δ falls from Δ0 within
    // 3·Δ0²/(2π²·α·β·fs³) = 3·Δ0²/(4π²·ζ·ωn³) (1.5 s for 300 Hz at B = 10
    // Hz). Then the linear loop settles from an error of at most π with the
    // beat at most α·fs·π: envelope π·√2 at most.
    double pullIn(double hz, double epsilon) const
    {
        const double d0 = 2.0 * pi * hz;
        const double slipping = 3.0 * d0 * d0 / (2.0 * pi * pi * alpha() * beta() * rate * rate * rate);
        return slipping + std::log(pi * std::sqrt(2.0) / epsilon) / (damping() * naturalFrequency());
    }
};

// A PhaseLockedLoop fed a complex tone (plus noise, if given) one block at a
// time, so that after each step its phase() is the estimate for a block's
// first sample.
struct ToneLoop {
    PhaseLockedLoop loop;
    double rate;
    double hz; // the tone's frequency
    double amplitude;
    double theta = 0.0; // the tone's phase at the next sample
    gen::GaussianNoise* noise = nullptr;

    ToneLoop(double centre, double range, double bandwidth, double rate_, double q, double hz_, double amplitude_)
        : rate(rate_), hz(hz_), amplitude(amplitude_)
    {
        loop.configure(static_cast<float>(centre), static_cast<float>(range), static_cast<float>(bandwidth),
                       static_cast<float>(rate), static_cast<float>(q));
    }
    // Feeds one block and returns error() after it.
    double step()
    {
        std::array<Complex<float>, PhaseLockedLoop::kBlockLength> block;
        const double omega = 2.0 * pi * hz / rate;
        for (Complex<float>& s : block) {
            s = Complex<float>(static_cast<float>(amplitude * std::cos(theta)),
                               static_cast<float>(amplitude * std::sin(theta)));
            theta += omega;
            if (theta > pi)
                theta -= 2.0 * pi;
            else if (theta < -pi)
                theta += 2.0 * pi;
        }
        if (noise)
            noise->add(block.data(), PhaseLockedLoop::kBlockLength);
        loop.process(block.data(), PhaseLockedLoop::kBlockLength, 1.0f);
        return error();
    }
    // Feeds whole blocks for at least seconds.
    void run(double seconds)
    {
        for (int k = blocks(seconds); k > 0; --k)
            step();
    }
    int blocks(double seconds) const
    {
        return static_cast<int>(std::ceil(seconds * rate / PhaseLockedLoop::kBlockLength));
    }
    double blockSeconds() const { return PhaseLockedLoop::kBlockLength / rate; }
    // The tone's phase at the next sample less the loop's estimate for it.
    double error() const { return wrap(theta - loop.phase()); }
    double frequencyHz() const { return double(loop.frequency()) * rate / (2.0 * pi); }
};

// The pilot's loop: ±500 Hz of pull-in around 19 kHz, B = 10 Hz, at 256000/s;
// the prefilter wide (Q 1, where the pilot's has Q 500), so that its delay
// (2Q/ω0: 17 µs, against 8.4 ms) stays out of the loop's course.
constexpr double kPilotHz = 19000.0, kPullIn = 500.0, kPilotBandwidth = 10.0, kWideQ = 1.0;

// Pulls in a tone from the start: within LoopTheory::pullIn the loop's phase
// is the tone's as the prefilter delivers it, within 0.01 rad (the float
// frequency's resting error at most 0.0077 rad), and its frequency the
// tone's, within the 0.11 Hz that error allows; at any level.
void expectPullIn(const LoopTheory& theory, const std::vector<std::pair<double, double>>& offsetsAndLevels)
{
    const double epsilon = 0.01; // rad
    for (const auto& [offset, amplitude] : offsetsAndLevels) {
        SCOPED_TRACE(testing::Message() << offset << " Hz, amplitude " << amplitude);
        const double hz = kPilotHz + offset;
        ToneLoop t(kPilotHz, kPullIn, kPilotBandwidth, kRate, kWideQ, hz, amplitude);
        t.theta = 2.0;
        t.run(theory.pullIn(offset, epsilon - theory.restingError(hz)));
        const double turned = prefilterPhase(hz, kPilotHz, kRate, kWideQ);
        const double frequencyTolerance = 1.2 * theory.restingFrequencyHz(hz) + 0.01;
        for (int k = t.blocks(0.25); k > 0; --k) {
            ASSERT_LT(std::fabs(wrap(t.step() + turned)), epsilon) << "block " << k;
            ASSERT_NEAR(t.frequencyHz(), hz, frequencyTolerance) << "block " << k;
        }
    }
}

// Offsets of the pull-in range up to 300 Hz: caught without a slip below
// 44 Hz, the others after slipping for up to 1.5 s.
TEST(PhaseLockedLoop, PullsInAToneWithinItsRange)
{
    expectPullIn(LoopTheory{kRate, kPilotBandwidth}, {{0.0, 1.0},
                                                      {5.0, 1e-3},
                                                      {-40.0, 1.0},
                                                      {100.0, 30.0},
                                                      {-150.0, 1.0},
                                                      {200.0, 1e-3},
                                                      {-250.0, 1.0},
                                                      {300.0, 1.0}});
}

// The rest of the pull-in range, to its edges. Stepped once per block, the loop
// alone would fall into a false lock where the beat is the block rate (8000/s)
// over a small integer n: the error then repeats every n blocks with a mean of
// 0, so the integral path does not move (a tone 400 Hz off held it at the
// centre, beat 8000/20 Hz; one 480 Hz off at 9.4 Hz, 8000/17; one 520 Hz off
// at 3.9 Hz, 2·8000/31). The beat assist takes a steady beat above 100 Hz out
// of the frequency, after which the loop pulls in as from a nearer start.
TEST(PhaseLockedLoop, PullsInAToneNearTheBoundOfItsRange)
{
    expectPullIn(LoopTheory{kRate, kPilotBandwidth}, {{400.0, 1.0},
                                                      {-400.0, 1e-3},
                                                      {-450.0, 1.0},
                                                      {470.6, 30.0}, // 8000/17
                                                      {480.0, 1.0},
                                                      {-499.0, 1.0},
                                                      {499.0, 1e-3}});
}

// Beyond ±range the frequency stops at the bound and never passes it; the
// tone is taken there by a drift of 1 kHz/s, which the loop follows locked
// (lag 2R/(α·fs) = 22.5 Hz, error 2π·R/ωn² = 1.6 rad). At the bound the
// proportional path alone turns the loop on by α·fs·e rad/s: a tone up to
// α·fs/2 Hz (44 Hz) past it is still held, with the static error
// e = 2π·past/(α·fs) (1.41 rad at 20 Hz past), from the mean error of a
// block, the error at a block's start half a block's beat less. Further out
// the loop slips cycles: with the beat Δ = 2π·past, e' = Δ − α·fs·e takes
// ln((Δ + α·fs·π)/(Δ − α·fs·π))/(α·fs) seconds to sweep (−π, π] (10.8 ms at
// 100 Hz past: 93 slips a second; 1000 a second at 1000 Hz past). In the part
// of each slip where the error pulls back the frequency leaves the bound
// towards the centre by a few hertz, which raises the rate by a few per cent.
TEST(PhaseLockedLoop, BeyondItsRangeStopsAtTheBound)
{
    const struct {
        double offset, amplitude;
    } cases[] = {{520.0, 1.0}, {-530.0, 1e-3}, {600.0, 1.0}, {-700.0, 20.0}, {1500.0, 1.0}};
    const LoopTheory theory{kRate, kPilotBandwidth};
    const double proportional = theory.proportional();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " Hz, amplitude " << c.amplitude);
        const double sign = c.offset > 0.0 ? 1.0 : -1.0;
        const double bound = kPilotHz + sign * kPullIn;
        ToneLoop t(kPilotHz, kPullIn, kPilotBandwidth, kRate, kWideQ, kPilotHz, c.amplitude);
        t.theta = 2.0;
        t.run(0.3);
        const double drift = 1000.0 * t.blockSeconds(); // Hz per block
        for (int k = 0; std::fabs(t.hz - kPilotHz) < std::fabs(c.offset); ++k) {
            t.hz = kPilotHz + sign * std::min(std::fabs(c.offset), k * drift);
            t.step();
            ASSERT_LE(sign * (t.frequencyHz() - bound), 1e-3) << "block " << k;
        }
        t.run(0.1);
        const double past = std::fabs(c.offset) - kPullIn;
        const double delta = 2.0 * pi * past;
        if (delta < proportional * pi) {
            const double held = sign * (delta / proportional - delta * t.blockSeconds() / 2.0);
            const double turned = prefilterPhase(t.hz, kPilotHz, kRate, kWideQ);
            for (int k = t.blocks(0.25); k > 0; --k) {
                ASSERT_LT(std::fabs(wrap(t.step() + turned - held)), 0.01) << "block " << k;
                ASSERT_NEAR(t.frequencyHz(), bound, 1e-3) << "block " << k;
            }
            continue;
        }
        // Slips counted over a second from the unwrapped error.
        const double slipsPerSecond =
            proportional / std::log((delta + proportional * pi) / (delta - proportional * pi));
        double turned = 0.0, last = t.error(), mean = 0.0;
        const int blocks = t.blocks(1.0);
        for (int k = 0; k < blocks; ++k) {
            const double e = t.step();
            turned += wrap(e - last);
            last = e;
            mean += t.frequencyHz() / blocks;
            ASSERT_LE(sign * (t.frequencyHz() - bound), 1e-3) << "block " << k;
        }
        const double slips = sign * turned / (2.0 * pi) / (blocks * t.blockSeconds());
        EXPECT_GT(slips, 0.99 * slipsPerSecond);
        EXPECT_LT(slips, 1.08 * slipsPerSecond);
        EXPECT_LT(std::fabs(mean - bound), 5.0);
        std::printf("[ measured ] %.0f Hz past the bound: %.1f slips/s (theory %.1f), mean frequency %.2f Hz inside\n",
                    past, slips, slipsPerSecond, std::fabs(mean - bound));
    }
}

// Configurations for the loop's dynamics: the pilot's, and another rate and
// bandwidth with ωn·N/fs as small (0.008), both with the wide prefilter.
struct Dynamics {
    double rate, centre, bandwidth;
};
constexpr Dynamics kDynamics[] = {{kRate, kPilotHz, kPilotBandwidth}, {96000.0, 3000.0, 4.0}};

// From a phase error e0 with the tone off by up to 3·B, within the detector's
// linear range all the way, the error is within 0.01 rad for good within
// LoopTheory::settling (136 ms from 3 rad at B = 10 Hz) plus a block, at any
// level. (The resting error, 0.0077 and 0.0034 rad, stays within the 0.01.)
TEST(PhaseLockedLoop, LocksWithinTheTimeItsBandwidthGives)
{
    const struct {
        double e0, offsetPerB, amplitude; // rad, the offset in units of B
    } cases[] = {{3.0, 0.0, 1.0},  {-2.0, 0.0, 1e-3}, {1.0, 3.0, 1.0},
                 {0.0, -3.0, 50.0}, {-3.0, 1.0, 1.0},  {2.5, -2.0, 1.0}};
    const double epsilon = 0.01;
    for (const Dynamics& d : kDynamics) {
        const LoopTheory theory{d.rate, d.bandwidth};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << d.rate << "/s, B " << d.bandwidth << " Hz: from " << c.e0 << " rad, "
                                            << c.offsetPerB << " B off, amplitude " << c.amplitude);
            const double offset = c.offsetPerB * d.bandwidth;
            const double hz = d.centre + offset;
            ToneLoop t(d.centre, 10.0 * d.bandwidth, d.bandwidth, d.rate, kWideQ, hz, c.amplitude);
            t.theta = c.e0;
            ASSERT_NEAR(t.error(), c.e0, 1e-6);
            t.run(theory.settling(c.e0, offset, epsilon - theory.restingError(hz)) + t.blockSeconds());
            const double turned = prefilterPhase(hz, d.centre, d.rate, kWideQ);
            for (int k = t.blocks(0.2); k > 0; --k)
                ASSERT_LT(std::fabs(wrap(t.step() + turned)), epsilon) << "block " << k;
        }
    }
}

// A step of Δf in the tone's frequency, the loop locked before it. The error
// E(s) = Δω/(s² + 2ζωn·s + ωn²) is (Δω/ωd)·e^(−ζωn·t)·sin ωd·t: its peak,
// at ωd·t = ψ = atan(√(1 − ζ²)/ζ), is (Δω/ωn)·e^(−ζψ/√(1 − ζ²)) (for ζ =
// 1/√2: ψ = π/4, 0.456·Δω/ωn at 17.7 ms for B = 10 Hz). The loop's frequency
// is the integral path, ωn²/(s² + 2ζωn·s + ωn²) of the step: it overshoots by
// e^(−πζ/√(1 − ζ²)) of the step at ωd·t = π (4.3 % at 70.7 ms for ζ = 1/√2;
// 5.4 % for ζ = 0.68, 3.5 % for 0.73). Both are taken from where the loop
// rested before the step (the resting error). Tolerances: 3 % on the peak
// error, ±0.6 points on the overshoot, 3 % plus a block on the times.
TEST(PhaseLockedLoop, FrequencyStepShowsItsNaturalFrequencyAndDamping)
{
    const struct {
        double stepPerB, amplitude; // the step in units of B
    } cases[] = {{2.0, 1.0}, {-2.0, 1e-3}, {3.0, 10.0}, {-4.0, 1.0}};
    for (const Dynamics& d : kDynamics) {
        const LoopTheory theory{d.rate, d.bandwidth};
        const double zeta = theory.damping(), wn = theory.naturalFrequency(), wd = theory.dampedFrequency();
        const double psi = std::atan(std::sqrt(1.0 - zeta * zeta) / zeta);
        const double overshoot = std::exp(-pi * zeta / std::sqrt(1.0 - zeta * zeta));
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << d.rate << "/s, B " << d.bandwidth << " Hz: step " << c.stepPerB
                                            << " B, amplitude " << c.amplitude);
            const double step = c.stepPerB * d.bandwidth;
            ToneLoop t(d.centre, 10.0 * d.bandwidth, d.bandwidth, d.rate, kWideQ, d.centre, c.amplitude);
            t.theta = 1.0;
            t.run(0.5);
            const double restError = t.error(), restFrequency = t.frequencyHz();
            ASSERT_LT(std::fabs(restError), 1.01 * theory.restingError(d.centre));
            const double before = prefilterPhase(t.hz, d.centre, d.rate, kWideQ);
            t.hz += step;
            const double turned = prefilterPhase(t.hz, d.centre, d.rate, kWideQ) - before;
            double peakError = 0.0, peakErrorAt = 0.0, peakFrequency = 0.0, peakFrequencyAt = 0.0;
            const int blocks = t.blocks(0.5);
            for (int k = 1; k <= blocks; ++k) {
                const double e = (t.step() - restError + turned) * (step > 0 ? 1.0 : -1.0);
                const double f = (t.frequencyHz() - restFrequency) / step;
                const double at = k * t.blockSeconds();
                if (e > peakError) {
                    peakError = e;
                    peakErrorAt = at;
                }
                if (f > peakFrequency) {
                    peakFrequency = f;
                    peakFrequencyAt = at;
                }
            }
            const double expectedPeak =
                2.0 * pi * std::fabs(step) / wn * std::exp(-zeta * psi / std::sqrt(1.0 - zeta * zeta));
            EXPECT_NEAR(peakError, expectedPeak, 0.03 * expectedPeak);
            EXPECT_NEAR(peakErrorAt, psi / wd, 0.03 * psi / wd + t.blockSeconds());
            EXPECT_NEAR(peakFrequency - 1.0, overshoot, 0.006);
            EXPECT_NEAR(peakFrequencyAt, pi / wd, 0.03 * pi / wd + t.blockSeconds());
            // and at rest on the new frequency
            EXPECT_NEAR(t.frequencyHz(), t.hz, 1.01 * theory.restingFrequencyHz(t.hz) + 1e-3);
            std::printf("[ measured ] %.0f/s B %.0f Hz, step %.0f Hz: peak error %.4f rad (theory %.4f) at %.2f ms "
                        "(%.2f), overshoot %.2f %% (%.2f) at %.2f ms (%.2f)\n",
                        d.rate, d.bandwidth, step, peakError, expectedPeak, 1e3 * peakErrorAt, 1e3 * psi / wd,
                        100.0 * (peakFrequency - 1.0), 100.0 * overshoot, 1e3 * peakFrequencyAt, 1e3 * pi / wd);
        }
    }
}

// In white noise the loop's phase wanders with the variance the noise
// bandwidth gives: noise of variance 2σ² (σ on each of I and Q) turns a tone
// of amplitude A by Im(n·e^(−jθ))/A, variance σ²/A² per sample, white over
// fs: two-sided density σ²/(A²·fs), of which the loop passes 2·BL:
// σφ² = 2·BL·σ²/(A²·fs) (BL = 33.3 Hz at B = 10 Hz: 8.1 mrad rms for σ/A =
// 0.5). About 2·BL·8 s = 530 independent values in 8 s give the variance to
// within 6 % (one standard deviation); 20 % holds it.
TEST(PhaseLockedLoop, PhaseJitterFollowsItsNoiseBandwidth)
{
    const struct {
        double sigma, amplitude;
        uint64_t seed;
    } cases[] = {{0.5, 1.0, 11}, {0.02, 0.1, 12}, {0.7, 2.0, 13}};
    const LoopTheory theory{kRate, kPilotBandwidth};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigma << ", amplitude " << c.amplitude);
        gen::GaussianNoise noise(c.seed, static_cast<float>(c.sigma));
        ToneLoop t(kPilotHz, kPullIn, kPilotBandwidth, kRate, kWideQ, kPilotHz, c.amplitude);
        t.noise = &noise;
        t.run(0.5);
        double sum = 0.0, squares = 0.0;
        const int blocks = t.blocks(8.0);
        for (int k = 0; k < blocks; ++k) {
            const double e = t.step();
            sum += e;
            squares += e * e;
        }
        const double mean = sum / blocks, variance = squares / blocks - mean * mean;
        const double expected = 2.0 * theory.noiseBandwidth() * c.sigma * c.sigma / (c.amplitude * c.amplitude * kRate);
        std::printf("[ measured ] sigma/A %.2f: phase rms %.2f mrad, theory %.2f\n", c.sigma / c.amplitude,
                    1e3 * std::sqrt(variance), 1e3 * std::sqrt(expected));
        EXPECT_NEAR(variance, expected, 0.2 * expected);
        // the mean within three standard errors, plus the resting error
        EXPECT_LT(std::fabs(mean), 3.0 * std::sqrt(expected / 530.0) + theory.restingError(kPilotHz));
    }
}

} // namespace
