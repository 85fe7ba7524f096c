// Every block that keeps state across chunks must treat a stream the same
// however it is cut: as one chunk, in the 8192-sample blocks of the file source,
// or in random sizes (plug-ins deliver any block size, odd ones included).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BinaryMedianFilter.h"
#include "BiphaseSymbolDecoder.h"
#include "BitDecoder.h"
#include "CICFilter.h"
#include "ChunkHarness.h"
#include "ChunkInvariance.h"
#include "Downconverter.h"
#include "FIRDecimator.h"
#include "FIRFilter.h"
#include "FMDeemphasisFilter.h"
#include "FreqDecoder.h"
#include "IQBalancer.h"
#include "ModeFilter.h"
#include "NRZDecoder.h"
#include "PhaseFreqBalancer.h"
#include "PhaseFreqDecoder.h"
#include "PilotControlledDownconverter.h"
#include "SimdLevels.h"

namespace {

using C = Complex<float>;
constexpr double kTau = 6.283185307179586;

// Tones at the given frequencies (Hz) and amplitudes plus a little noise and an
// offset: enough for every filter and loop to have something to do.
std::vector<C> tones(uint32_t n, double rate, const std::vector<std::pair<double, float>>& parts, C offset = {},
                     float noise = 0.01f, uint32_t seed = 3)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, noise);
    std::vector<C> v(n, offset);
    for (uint32_t i = 0; i < n; ++i) {
        for (const auto& [f, a] : parts) {
            const double ph = kTau * f * i / rate;
            v[i].re += a * static_cast<float>(std::cos(ph));
            v[i].im += a * static_cast<float>(std::sin(ph));
        }
        v[i].re += gauss(rng);
        v[i].im += gauss(rng);
    }
    return v;
}

// A real multiplex on the real part: a 19 kHz pilot and a 38 kHz DSB tone.
std::vector<C> multiplex(uint32_t n, double rate)
{
    std::vector<C> v(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double t = i / rate;
        v[i].re = static_cast<float>(0.1 * std::sin(kTau * 19000 * t) +
                                     0.3 * std::sin(kTau * 1000 * t) * std::sin(kTau * 38000 * t) +
                                     0.4 * std::sin(kTau * 400 * t));
    }
    return v;
}

// NRZ levels ±1 (with a little noise) of random bits, `rate` samples/s at `bitRate` bit/s.
std::vector<C> nrz(uint32_t n, double rate, double bitRate, bool onRealPart, uint32_t seed = 5)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, 0.2f);
    std::vector<C> v(n);
    bool bit = false;
    uint64_t lastBit = ~0ull;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t b = static_cast<uint64_t>(i * bitRate / rate);
        if (b != lastBit) {
            bit = rng() & 1;
            lastBit = b;
        }
        const float level = (bit ? 1.0f : -1.0f) + gauss(rng);
        (onRealPart ? v[i].re : v[i].im) = level;
    }
    return v;
}

// Differentially coded biphase symbols of random bits (a rectangular +s, −s
// per bit) at `bitRate` bit/s on a carrier of carrierHz, with a little noise.
std::vector<C> biphase(uint32_t n, double rate, double bitRate, double carrierHz, uint32_t seed = 13)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, 0.3f);
    std::vector<C> v(n);
    float sign = 1.0f;
    uint64_t lastBit = ~0ull;
    for (uint32_t i = 0; i < n; ++i) {
        const double bits = i * bitRate / rate;
        const auto b = static_cast<uint64_t>(bits);
        if (b != lastBit) {
            if (rng() & 1)
                sign = -sign;
            lastBit = b;
        }
        const float level = bits - static_cast<double>(b) < 0.5 ? sign : -sign;
        const double ph = kTau * carrierHz * i / rate;
        v[i] = C(level * static_cast<float>(std::cos(ph)) + gauss(rng),
                 level * static_cast<float>(std::sin(ph)) + gauss(rng));
    }
    return v;
}

template <class T>
void flattenInto(std::vector<double>& out, const T& v)
{
    if constexpr (std::is_same_v<T, C>) {
        out.push_back(v.re);
        out.push_back(v.im);
    } else {
        out.push_back(static_cast<double>(v));
    }
}

template <class T>
std::vector<double> flatten(const std::vector<T>& v)
{
    std::vector<double> out;
    out.reserve(v.size() * 2);
    for (const T& x : v)
        flattenInto(out, x);
    return out;
}

using Case = ChunkInvarianceCase;

template <class Block, class Out, class In, class Setup>
Case makeCase(std::string name, std::vector<In> input, StreamHeader header, Setup setup, uint32_t tailSlack = 0)
{
    const uint32_t total = static_cast<uint32_t>(input.size());
    auto shared = std::make_shared<std::vector<In>>(std::move(input));
    return Case{name, total,
                [shared, header, setup](const std::vector<uint32_t>& sizes) {
                    auto block = std::make_unique<Block>();
                    setup(*block);
                    return flatten(runChunked<Out, In>(*block, *shared, sizes, header));
                },
                tailSlack};
}

template <class T>
std::vector<T> toBits(const std::vector<C>& v)
{
    std::vector<T> bits(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        bits[i] = static_cast<T>(v[i].im >= 0.0f);
    return bits;
}

std::vector<Case> cases()
{
    std::vector<Case> c;
    const StreamHeader front{100e6, 2048000, 0, 0.0f};
    c.push_back(makeCase<CICFilter<C>, C, C>(
        "CICFilter 2048000 -> 256000", tones(100000, 2048000, {{30000, 0.5f}, {-700000, 0.3f}}), front,
        [](auto& b) { b.setMinimumRate(180000); }));
    c.push_back(makeCase<CICFilter<C>, C, C>(
        "CICFilter 2048000 -> 32000", tones(100000, 2048000, {{3000, 0.5f}, {900000, 0.3f}}), front,
        [](auto& b) { b.setMinimumRate(32000); }));
    c.push_back(makeCase<FIRFilter<C>, C, C>(
        "FIRFilter 37 taps", tones(60000, 32000, {{1000, 0.5f}, {14000, 0.3f}}), {0, 32000, 0, 0},
        [](auto& b) { b.configure(FIRWindow::BlackmanHarris, 15000.0f, 16.0f); }));
    c.push_back(makeCase<FIRFilter<C>, C, C>(
        "FIRFilter 163 taps", tones(60000, 16000, {{1000, 0.5f}, {3000, 0.3f}}), {0, 16000, 0, 0},
        [](auto& b) { b.configure(FIRWindow::BlackmanHarris, 1600.0f, 16.0f); }));
    c.push_back(makeCase<FIRDecimator<C>, C, C>(
        "FIRDecimator 512000 -> 256000", tones(60000, 512000, {{30000, 0.5f}, {200000, 0.3f}}), {0, 512000, 0, 0},
        [](auto& b) {
            b.configure(FIRWindow::Blackman, 105000.0f, 24.6f);
            b.setMinimumRate(240000);
        }));
    c.push_back(makeCase<Downconverter, C, C>(
        "Downconverter", tones(100000, 2048000, {{200000, 0.5f}, {-300000, 0.2f}}), front,
        [](auto& b) { b.setFrequency(100.2e6); }));
    c.push_back(makeCase<PilotControlledDownconverter, C, C>(
        "PilotControlledDownconverter", multiplex(60000, 256000), {100e6, 256000, 0, 0},
        [](auto& b) { b.setPilot(19000.0f, 2.0f); }));
    c.push_back(makeCase<IQBalancer, C, C>(
        "IQBalancer", tones(100000, 2048000, {{50000, 0.4f}}, C(0.2f, -0.1f)), front, [](auto&) {}));
    c.push_back(makeCase<PhaseFreqDecoder, C, C>(
        "PhaseFreqDecoder", tones(30000, 64000, {{1200, 0.8f}}), {0, 64000, 0, 0}, [](auto&) {}));
    c.push_back(makeCase<PhaseFreqBalancer, C, C>(
        "PhaseFreqBalancer",
        [] {
            std::vector<C> v = tones(30000, 64000, {{1200, 0.8f}});
            PhaseFreqDecoder d;
            d.process(v.data(), uint32_t(v.size()));
            return v;
        }(),
        {0, 64000, 0, 0}, [](auto& b) { b.setTimeConstant(0.0625f); }));
    c.push_back(makeCase<FreqDecoder, float, C>(
        "FreqDecoder", tones(30000, 256000, {{20000, 0.8f}}), {0, 256000, 0, 0}, [](auto&) {}));
    c.push_back(makeCase<FMDeemphasisFilter<C>, C, C>(
        "FMDeemphasisFilter", tones(30000, 32000, {{500, 0.4f}, {9000, 0.4f}}), {0, 32000, 0, 0},
        [](auto& b) { b.setTimeConstant(75e-6f); }));
    c.push_back(makeCase<BinaryMedianFilter, bool, C>(
        "BinaryMedianFilter", nrz(60000, 64000, 1200, false), {0, 64000, 0, 0},
        [](auto& b) { b.setSymbolRate(1200); }, 64));
    c.push_back(makeCase<ModeFilter<unsigned char, 4>, unsigned char, unsigned char>(
        "ModeFilter",
        [] {
            std::mt19937 rng(9);
            std::vector<unsigned char> v(60000);
            unsigned char s = 0;
            for (uint32_t i = 0; i < v.size(); ++i) {
                if (i % 20 == 0)
                    s = static_cast<unsigned char>(rng() % 4);
                v[i] = (rng() % 50 == 0) ? static_cast<unsigned char>(rng() % 4) : s;
            }
            return v;
        }(),
        {0, 64000, 0, 0}, [](auto& b) { b.setSymbolRate(3200); }, 64));
    c.push_back(makeCase<BitDecoder<bool>, bool, bool>(
        "BitDecoder clean 1200 bit/s", toBits<bool>(nrz(64000 * 2, 64000, 1200, false)), {0, 64000, 1200, 0},
        [](auto&) {}, 8));
    c.push_back(makeCase<BitDecoder<unsigned char>, unsigned char, unsigned char>(
        "BitDecoder clean 3200 baud symbols", toBits<unsigned char>(nrz(64000, 64000, 3200, false, 11)),
        {0, 64000, 3200, 0}, [](auto&) {}, 8));
    c.push_back(makeCase<BiphaseSymbolDecoder, float, C>(
        "BiphaseSymbolDecoder", biphase(64000, 16000, 1187.5, 3.0), {0, 16000, 0, 0}, [](auto&) {}));
    c.push_back(makeCase<NRZDecoder<1, 1>, bool, bool>(
        "NRZDecoder<1,1>", toBits<bool>(nrz(20000, 9600, 9600, false)), {0, 9600, 9600, 0}, [](auto&) {}));
    c.push_back(makeCase<NRZDecoder<0, 2>, bool, bool>(
        "NRZDecoder<0,2>", toBits<bool>(nrz(20000, 2375, 2375, false)), {0, 2375, 2375, 0}, [](auto&) {}));
    return c;
}

} // namespace

// On each code path of the vector kernels.
TEST(ChunkInvariance, OutputDoesNotDependOnHowTheStreamIsCut)
{
    for (SimdLevel level : availableSimdLevels()) {
        const ScopedSimdLevel scoped(level);
        SCOPED_TRACE(simdLevelName(level));
        for (const Case& c : cases())
            expectSameHoweverCut(c);
    }
}
