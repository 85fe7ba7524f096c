#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "ChunkHarness.h"
#include "Downconverter.h"
#include "Oscillator.h"
#include "SimdLevels.h"
#include "TestBlocks.h"

namespace {

using std::numbers::pi;

// Phase accuracy of the float recursion: the rounded step and the rounded sine
// and cosine turn the phasor by within about 2e-7 rad of 2π·f/fs per step, and
// the products add rounding of the same order, so after n steps the phasor is
// within n·3e-7 of the exact tone, plus the magnitude bound below.
constexpr double kPhaseErrorPerStep = 3e-7;
// Between two renormalisations |p|² moves by d <= 256·(|c² + s² − 1| + rounding)
// <= 256·4·2^-24 (6.1e-5); the factor (3 − |p|²)/2 takes the error to O(d²) plus
// rounding, so |p| stays within d/2 + rounding of 1. A factor that only mirrors
// the error (2 − |p|²) lets it swing by about √d/2 (4e-3); without any
// renormalisation |p| drifts by n·(c² + s² − 1)/2, more than 0.04 within 10^7
// steps for the steps below.
constexpr double kMagnitudeError = 5e-5;

std::complex<double> toComplex(Complex<float> c) { return {c.re, c.im}; }

TEST(Oscillator, HoldsUnitMagnitudeOverLongRuns)
{
    const struct {
        double frequency, rate;
    } cases[] = {
        {0.01, 2048000}, {-200000, 2048000}, {57000, 256000}, {1000000, 2048000}, {-3e6, 7e6},
    };
    // through step() and through rotate() on ones, whose output is the phasor
    std::vector<Complex<float>> buffer(1 << 16);
    for (const auto& c : cases) {
        Oscillator stepped;
        stepped.setFrequency(c.frequency, c.rate);
        double worstStepped = 0.0;
        for (int n = 0; n < 10000000; ++n) {
            stepped.step();
            const double magnitude = std::hypot(double(stepped.real()), double(stepped.imag()));
            worstStepped = std::max(worstStepped, std::fabs(magnitude - 1.0));
        }
        EXPECT_LT(worstStepped, kMagnitudeError) << c.frequency << " Hz at " << c.rate;
        for (SimdLevel level : availableSimdLevels()) {
            const ScopedSimdLevel scoped(level);
            Oscillator rotated;
            rotated.setFrequency(c.frequency, c.rate);
            double worstRotated = 0.0;
            for (int done = 0; done < 10000000; done += int(buffer.size())) {
                std::fill(buffer.begin(), buffer.end(), Complex<float>(1.0f, 0.0f));
                rotated.rotate(buffer.data(), uint32_t(buffer.size()));
                for (const Complex<float>& p : buffer)
                    worstRotated = std::max(worstRotated, std::fabs(std::hypot(double(p.re), double(p.im)) - 1.0));
            }
            EXPECT_LT(worstRotated, kMagnitudeError) << c.frequency << " Hz at " << c.rate << ", "
                                                     << simdLevelName(level);
        }
    }
}

// Stepping with 2π·f/fs produces the tone e^(j·2π·f·n/fs), through step() and
// through rotate() on a vector of ones. A negative frequency turns the other way.
TEST(Oscillator, ProducesTheTone)
{
    const struct {
        double frequency, rate;
    } cases[] = {{1000, 48000}, {-1000, 48000}, {200000, 2048000}, {-57000, 256000}, {1020000, 2048000}};
    constexpr int kSteps = 20000;
    for (SimdLevel level : availableSimdLevels()) {
        const ScopedSimdLevel scoped(level);
        SCOPED_TRACE(simdLevelName(level));
        for (const auto& c : cases) {
            Oscillator stepped, rotated;
            stepped.setFrequency(c.frequency, c.rate);
            rotated.setFrequency(c.frequency, c.rate);
            std::vector<Complex<float>> ones(kSteps, Complex<float>(1.0f, 0.0f));
            rotated.rotate(ones.data(), kSteps / 2 - 3);
            rotated.rotate(ones.data() + kSteps / 2 - 3, kSteps / 2 + 3);
            for (int n = 1; n <= kSteps; ++n) {
                stepped.step();
                const std::complex<double> expected = std::polar(1.0, 2.0 * pi * c.frequency * n / c.rate);
                const double tolerance = kMagnitudeError + n * kPhaseErrorPerStep;
                ASSERT_LT(std::abs(std::complex<double>(stepped.real(), stepped.imag()) - expected), tolerance)
                    << c.frequency << " Hz, step " << n;
                ASSERT_LT(std::abs(toComplex(ones[n - 1]) - expected), tolerance)
                    << c.frequency << " Hz, step " << n;
            }
        }
    }
}

// rotate() rounds alike on every code path and however the stream is cut:
// the baseline over the whole stream, and each path over random cuts (single
// samples, partial rounds of the lanes, long runs), with a retune, a step()
// and a rotation from the phasor reached in between, give the same bits,
// and the same phasor after.
TEST(Oscillator, RotateIsTheSameOnEveryPathAndCut)
{
    std::mt19937 rng(17);
    std::normal_distribution<float> gauss(0.0f, 0.5f);
    std::vector<Complex<float>> input(60000);
    for (Complex<float>& x : input)
        x = Complex<float>(gauss(rng), gauss(rng));
    const auto run = [&input](SimdLevel level, const std::vector<uint32_t>& sizes) {
        const ScopedSimdLevel scoped(level);
        std::vector<Complex<float>> x = input;
        Oscillator oscillator;
        oscillator.setFrequency(-213000.0, 2048000.0);
        uint32_t done = 0;
        for (uint32_t size : sizes) {
            if (done <= 20000 && done + size > 20000)
                oscillator.setFrequency(31000.0, 2048000.0);
            if (done <= 40000 && done + size > 40000)
                oscillator.step();
            oscillator.rotate(x.data() + done, size);
            done += size;
        }
        x.push_back(Complex<float>(oscillator.real(), oscillator.imag()));
        return x;
    };
    // cuts at 20000 and 40000 (the retune and the step), else whole
    const std::vector<uint32_t> whole = {20000, 20000, 20000};
    const std::vector<Complex<float>> expected = run(SimdLevel::Baseline, whole);
    std::vector<uint32_t> sizes;
    std::uniform_int_distribution<uint32_t> shortRun(1, 40), longRun(1, 3000);
    for (uint32_t done = 0; done < 60000;) {
        const uint32_t next = done % 20000;
        uint32_t size = (sizes.size() % 3 == 2) ? longRun(rng) : shortRun(rng);
        size = std::min(size, 20000 - next);
        sizes.push_back(size);
        done += size;
    }
    const struct {
        const char* name;
        const std::vector<uint32_t>& sizes;
    } cuts[] = {{"whole", whole}, {"random cuts", sizes}};
    for (SimdLevel level : availableSimdLevels()) {
        for (const auto& cut : cuts) {
            const std::vector<Complex<float>> got = run(level, cut.sizes);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(Complex<float>)), 0)
                << simdLevelName(level) << ", " << cut.name;
        }
    }
}

// A tone at radio frequency F in a stream centred at c leaves as the tone at
// F − target, and every chunk's centre then reads the target. The first sample
// is turned by the phasor after one step, so output n is
// A·e^(j·2π·((F − target)·n + (c − target))/fs).
TEST(Downconverter, MovesTargetToZeroHertz)
{
    const struct {
        double centre, target, tone;
        uint32_t rate;
    } cases[] = {
        {100.0e6, 100.2e6, 100.2e6, 2048000},   // the tone lands at 0 Hz: a constant phasor
        {100.0e6, 100.0e6, 100.05e6, 2048000},  // offset 0: samples unchanged
        {100.0e6, 99.9e6, 100.0e6, 2048000},    // the input's DC moves up to +100 kHz
        {100.0e6, 100.057e6, 100.057e6, 256000}, // the RDS subcarrier of a multiplex
    };
    constexpr uint32_t kCount = 40000;
    constexpr float kAmplitude = 0.5f;
    for (const auto& c : cases) {
        std::vector<Complex<float>> input(kCount);
        for (uint32_t n = 0; n < kCount; ++n) {
            const std::complex<double> x = std::polar(double(kAmplitude), 2.0 * pi * (c.tone - c.centre) * n / c.rate);
            input[n] = Complex<float>(float(x.real()), float(x.imag()));
        }
        Downconverter dc;
        dc.setFrequency(c.target);
        std::vector<Chunk<Complex<float>>> headers;
        const std::vector<Complex<float>> output = runChunked<Complex<float>>(
            dc, input, cutSizes(kCount, Cutting::Random, 3), StreamHeader{c.centre, c.rate, 0, 0.0f}, &headers);
        ASSERT_EQ(output.size(), kCount);
        for (const auto& h : headers)
            EXPECT_EQ(h.centerFreq, c.target);
        const bool unshifted = c.centre == c.target;
        for (uint32_t n = 0; n < kCount; ++n) {
            const std::complex<double> expected =
                std::polar(double(kAmplitude), 2.0 * pi * ((c.tone - c.target) * n + (c.centre - c.target)) / c.rate);
            // offset 0: the phasor stays 1 + 0j, so only the input's own rounding remains
            const double tolerance = unshifted ? 1e-7 : kAmplitude * (kMagnitudeError + (n + 1) * kPhaseErrorPerStep);
            ASSERT_LT(std::abs(toComplex(output[n]) - expected), tolerance) << "target " << c.target << " n " << n;
        }
    }
}

// A retune (target or sample rate) between two chunks changes the rotation
// from the next chunk on and continues from the phasor reached: on a constant
// input the output is the phasor, e^(j·θ1·(n+1)) in the first chunk and
// e^(j·(θ1·N + θ2·(k+1))) in the second.
TEST(Downconverter, RetuneContinuesWithoutPhaseJump)
{
    const struct {
        double target2;
        uint32_t rate2;
    } cases[] = {{100.1e6, 2048000}, {99.95e6, 2048000}, {100.2e6, 1024000}};
    constexpr uint32_t kCount = 5000;
    const double centre = 100.0e6, target1 = 100.2e6;
    const uint32_t rate1 = 2048000;
    for (const auto& c : cases) {
        Downconverter dc;
        HarnessSource<Complex<float>> source(StreamHeader{centre, rate1, 0, 0.0f});
        dc.setSource(&source);
        dc.setFrequency(target1);
        const std::vector<Complex<float>> ones(kCount, Complex<float>(1.0f, 0.0f));
        std::vector<Complex<float>> out[2];
        std::vector<double> centres;
        for (int k = 0; k < 2; ++k) {
            if (k == 1) {
                dc.setFrequency(c.target2);
                source.setHeader(StreamHeader{centre, c.rate2, 0, 0.0f});
            }
            source.push(ones);
            Chunk<Complex<float>> chunk;
            dc.getChunk(&chunk);
            ASSERT_EQ(chunk.count, kCount);
            out[k].assign(chunk.samples, chunk.samples + chunk.count);
            centres.push_back(chunk.centerFreq);
            delete[] chunk.samples;
        }
        dc.setSource(nullptr);
        EXPECT_EQ(centres[0], target1);
        EXPECT_EQ(centres[1], c.target2);
        const double theta1 = 2.0 * pi * (centre - target1) / rate1;
        const double theta2 = 2.0 * pi * (centre - c.target2) / c.rate2;
        for (uint32_t n = 0; n < kCount; ++n) {
            const double tol1 = kMagnitudeError + (n + 1) * kPhaseErrorPerStep;
            const double tol2 = kMagnitudeError + (kCount + n + 1) * kPhaseErrorPerStep;
            ASSERT_LT(std::abs(toComplex(out[0][n]) - std::polar(1.0, theta1 * (n + 1))), tol1) << n;
            ASSERT_LT(std::abs(toComplex(out[1][n]) - std::polar(1.0, theta1 * kCount + theta2 * (n + 1))), tol2)
                << c.target2 << " at " << c.rate2 << ", sample " << n;
        }
    }
}

// An empty answer upstream (or no upstream at all) is handed back untouched and
// nobody downstream is notified; a chunk with samples notifies once.
TEST(Downconverter, EmptyChunkPassesWithoutNotification)
{
    Downconverter dc;
    RecordingSink sink;
    sink.setSource(&dc);
    dc.setFrequency(100.2e6);

    Chunk<Complex<float>> orphan;
    orphan.centerFreq = 5.0;
    dc.getChunk(&orphan);
    EXPECT_EQ(orphan.samples, nullptr);
    EXPECT_EQ(orphan.centerFreq, 5.0);

    HarnessSource<Complex<float>> source(StreamHeader{100.0e6, 2048000, 0, 0.0f});
    dc.setSource(&source);
    source.push(std::vector<Complex<float>>{});
    Chunk<Complex<float>> empty;
    dc.getChunk(&empty);
    EXPECT_EQ(empty.samples, nullptr);
    EXPECT_EQ(empty.centerFreq, 0.0);
    EXPECT_EQ(sink.notifications(), 0);

    source.push(std::vector<Complex<float>>(16, Complex<float>(1.0f, 0.0f)));
    Chunk<Complex<float>> full;
    dc.getChunk(&full);
    EXPECT_EQ(full.count, 16u);
    EXPECT_EQ(full.centerFreq, 100.2e6);
    EXPECT_EQ(sink.notifications(), 1);
    delete[] full.samples;
    dc.setSource(nullptr);
}

// Bad input leaves no trace: NaN and infinite samples spoil only themselves.
TEST(Downconverter, BadSamplesSpoilOnlyThemselves)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Downconverter dc;
    dc.setFrequency(100.2e6);
    std::vector<Complex<float>> samples(1000, Complex<float>(1.0f, 0.0f));
    for (int n = 400; n < 500; ++n)
        samples[n] = Complex<float>(n % 2 ? nan : inf, n % 3 ? -inf : nan);
    Chunk<Complex<float>> chunk;
    chunk.samples = samples.data();
    chunk.count = 1000;
    chunk.centerFreq = 100.0e6;
    chunk.sampleRate = 2048000;
    dc.process(chunk);
    const double theta = 2.0 * pi * -200000.0 / 2048000.0;
    for (int n = 0; n < 1000; ++n) {
        if (n >= 400 && n < 500)
            continue;
        const double tolerance = kMagnitudeError + (n + 1) * kPhaseErrorPerStep;
        ASSERT_LT(std::abs(toComplex(samples[n]) - std::polar(1.0, theta * (n + 1))), tolerance) << n;
    }
}

// A chunk without a sample rate leaves the oscillator with a NaN step (offset
// non-zero) or a step never set (offset 0, so no retune: the phasor collapses
// to 0). The next chunk with a rate is turned at the right rate with unit
// magnitude again.
TEST(Downconverter, RecoversFromChunkWithoutSampleRate)
{
    for (double target : {100.2e6, 100.0e6}) {
        Downconverter dc;
        dc.setFrequency(target);
        auto run = [&](uint32_t rate) {
            std::vector<Complex<float>> samples(1000, Complex<float>(1.0f, 0.0f));
            Chunk<Complex<float>> chunk;
            chunk.samples = samples.data();
            chunk.count = 1000;
            chunk.centerFreq = 100.0e6;
            chunk.sampleRate = rate;
            dc.process(chunk);
            return samples;
        };
        run(0);
        const std::vector<Complex<float>> after = run(2048000);
        const double theta = 2.0 * pi * (100.0e6 - target) / 2048000.0;
        for (int n = 0; n < 1000; ++n) {
            ASSERT_NEAR(std::abs(toComplex(after[n])), 1.0, kMagnitudeError) << target << " " << n;
            if (n > 0) {
                const double step = std::arg(toComplex(after[n]) / toComplex(after[n - 1]));
                ASSERT_NEAR(step, theta, 1e-6) << target << " " << n;
            }
        }
    }
}

// The target is written by the control thread while the worker pulls: every
// chunk is turned for one of the written targets, whole (never a torn value),
// and ends up centred on it. The thread sanitizer build checks the access.
TEST(Downconverter, TargetWrittenWhileStreaming)
{
    Downconverter dc;
    HarnessSource<Complex<float>> source(StreamHeader{100.0e6, 2048000, 0, 0.0f});
    dc.setSource(&source);
    const double targets[] = {100.2e6, 99.8e6};
    dc.setFrequency(targets[0]);
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (uint32_t i = 0; !done.load(); ++i)
            dc.setFrequency(targets[i % 2]);
    });
    int wrong = 0;
    for (int k = 0; k < 500; ++k) {
        source.push(std::vector<Complex<float>>(64, Complex<float>(1.0f, 0.0f)));
        Chunk<Complex<float>> chunk;
        dc.getChunk(&chunk);
        if (chunk.centerFreq != targets[0] && chunk.centerFreq != targets[1])
            ++wrong;
        delete[] chunk.samples;
    }
    EXPECT_EQ(wrong, 0);
    done.store(true);
    control.join();
    dc.setSource(nullptr);
}

} // namespace
