// The demodulation blocks on realistic signals, in chunks as their chains see
// them; the FM discriminator against liquid-dsp's freqdem on the same data.

#include <complex>
#include <liquid/liquid.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "BenchRatios.h"
#include "DspMath.h"
#include "FMDeemphasisFilter.h"
#include "FreqDecoder.h"
#include "IQBalancer.h"
#include "PhaseFreqBalancer.h"
#include "PhaseFreqDecoder.h"

namespace {

using Sample = Complex<float>;

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kFmChunk = 16384;
constexpr uint32_t kAudioChunk = 2048;

// Broadcast FM at the multiplex rate 256000/s: stereo tones, pilot and an RDS
// subcarrier, 75 kHz peak deviation, noise 30 dB below the carrier.
std::vector<Sample> makeFmSignal(uint32_t count)
{
    const double rate = 256000.0;
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.0224f);
    std::vector<Sample> v(count);
    double phase = 0.0;
    for (uint32_t n = 0; n < count; ++n) {
        const double t = n / rate;
        const double left = std::sin(2 * kPi * 1000 * t), right = std::sin(2 * kPi * 3100 * t);
        const double mpx = 0.4 * (left + right) + 0.4 * (left - right) * std::cos(2 * kPi * 38000 * t) +
                           0.1 * std::cos(2 * kPi * 19000 * t) + 0.05 * std::cos(2 * kPi * 57000 * t);
        phase += 2 * kPi * 75000.0 * mpx / rate;
        v[n] = Sample(static_cast<float>(std::cos(phase)) + noise(rng),
                      static_cast<float>(std::sin(phase)) + noise(rng));
    }
    return v;
}

// The raw receiver stream at 2048000/s: a few carriers, DC offsets, I louder than Q.
std::vector<Sample> makeReceiverSignal(uint32_t count)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<Sample> v(count);
    for (uint32_t n = 0; n < count; ++n) {
        const double p1 = 2 * kPi * 130000.0 * n / 2048000.0, p2 = -2 * kPi * 410000.0 * n / 2048000.0;
        v[n] = Sample(static_cast<float>(0.02 + 0.36 * std::cos(p1) + 0.12 * std::cos(p2)) + noise(rng),
                      static_cast<float>(-0.01 + 0.3 * std::sin(p1) + 0.1 * std::sin(p2)) + noise(rng));
    }
    return v;
}

// RDS after its filter at 16000/s: biphase symbols at 1187.5 baud on a carrier
// 3 Hz off, with noise.
std::vector<Sample> makeRdsSignal(uint32_t count)
{
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<Sample> v(count);
    double symbol = 1.0;
    for (uint32_t n = 0; n < count; ++n) {
        if (n % 27 == 0)
            symbol = (rng() & 1) ? 1.0 : -1.0;
        const double a = symbol * std::sin(2 * kPi * 1187.5 * n / 16000.0);
        const double p = 2 * kPi * 3.0 * n / 16000.0 + 0.4;
        v[n] = Sample(static_cast<float>(a * std::cos(p)) + noise(rng),
                      static_cast<float>(a * std::sin(p)) + noise(rng));
    }
    return v;
}

// Stereo audio (sum, difference) at 32000/s.
std::vector<Sample> makeAudio(uint32_t count)
{
    std::vector<Sample> v(count);
    for (uint32_t n = 0; n < count; ++n) {
        const double t = n / 32000.0;
        v[n] = Sample(static_cast<float>(0.3 * std::sin(2 * kPi * 440 * t) + 0.1 * std::sin(2 * kPi * 5000 * t)),
                      static_cast<float>(0.2 * std::sin(2 * kPi * 1250 * t)));
    }
    return v;
}

void BM_FreqDecoder(benchmark::State& state)
{
    const std::vector<Sample> in = makeFmSignal(kFmChunk * 8);
    std::vector<float> out(kFmChunk);
    FreqDecoder decoder;
    size_t chunk = 0;
    for (auto _ : state) {
        decoder.process(in.data() + chunk * kFmChunk, out.data(), kFmChunk);
        benchmark::DoNotOptimize(out.data());
        chunk = (chunk + 1) % 8;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFmChunk);
}
BENCHMARK(BM_FreqDecoder);

// The same on the x86-64 baseline path of the vector kernels, for comparison.
void BM_FreqDecoderBaseline(benchmark::State& state)
{
    const SimdLevel before = simdLevel();
    setSimdLevel(SimdLevel::Baseline);
    BM_FreqDecoder(state);
    setSimdLevel(before);
}
BENCHMARK(BM_FreqDecoderBaseline);

void BM_LiquidFreqdem(benchmark::State& state)
{
    std::vector<Sample> in = makeFmSignal(kFmChunk * 8);
    std::vector<float> out(kFmChunk);
    freqdem q = freqdem_create(75000.0f / 256000.0f);
    size_t chunk = 0;
    for (auto _ : state) {
        freqdem_demodulate_block(q, reinterpret_cast<liquid_float_complex*>(in.data() + chunk * kFmChunk), kFmChunk,
                                 out.data());
        benchmark::DoNotOptimize(out.data());
        chunk = (chunk + 1) % 8;
    }
    freqdem_destroy(q);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFmChunk);
}
BENCHMARK(BM_LiquidFreqdem);

// In place on the same chunk again and again: a balanced chunk stays balanced,
// so its values remain those of a real stream. The subtitle is formatted and
// stored once per chunk as in the receiver. Argument 1: the SSE2 baseline
// kernel instead of the best this processor has.
void BM_IQBalancer(benchmark::State& state)
{
    std::vector<Sample> work = makeReceiverSignal(kFmChunk);
    IQBalancer balancer;
    if (state.range(0) != 0)
        balancer.setKernel(IQBalancer::Kernel::Baseline);
    for (auto _ : state) {
        balancer.process(work.data(), kFmChunk, 2048000);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFmChunk);
}
BENCHMARK(BM_IQBalancer)->Arg(0)->Arg(1);

// The in-place blocks below start every chunk from a fresh copy of their input
// (a memcpy of 16 KiB, included in the time), so that they never see their own output.
void BM_PhaseFreqDecoder(benchmark::State& state)
{
    const std::vector<Sample> in = makeRdsSignal(kAudioChunk);
    std::vector<Sample> work(kAudioChunk);
    PhaseFreqDecoder decoder;
    for (auto _ : state) {
        std::memcpy(work.data(), in.data(), kAudioChunk * sizeof(Sample));
        decoder.process(work.data(), kAudioChunk);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kAudioChunk);
}
BENCHMARK(BM_PhaseFreqDecoder);

// The same on the x86-64 baseline path of the vector kernels, for comparison.
void BM_PhaseFreqDecoderBaseline(benchmark::State& state)
{
    const SimdLevel before = simdLevel();
    setSimdLevel(SimdLevel::Baseline);
    BM_PhaseFreqDecoder(state);
    setSimdLevel(before);
}
BENCHMARK(BM_PhaseFreqDecoderBaseline);

// range(0): 1 for the mean taken over the folded phase step, as the RDS
// branch runs it; 0 for the plain mean.
void BM_PhaseFreqBalancer(benchmark::State& state)
{
    std::vector<Sample> in = makeRdsSignal(kAudioChunk);
    PhaseFreqDecoder decoder;
    decoder.process(in.data(), kAudioChunk);
    std::vector<Sample> work(kAudioChunk);
    PhaseFreqBalancer balancer;
    balancer.setTimeConstant(0.25f);
    balancer.setPhaseErrorOutput(true);
    balancer.setBPSKCarrier(state.range(0) != 0);
    for (auto _ : state) {
        std::memcpy(work.data(), in.data(), kAudioChunk * sizeof(Sample));
        balancer.process(work.data(), kAudioChunk, 16000);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kAudioChunk);
}
BENCHMARK(BM_PhaseFreqBalancer)->Arg(0)->Arg(1);

void BM_FMDeemphasisFilter(benchmark::State& state)
{
    const std::vector<Sample> in = makeAudio(kAudioChunk);
    std::vector<Sample> work(kAudioChunk);
    FMDeemphasisFilter<Sample> filter;
    for (auto _ : state) {
        std::memcpy(work.data(), in.data(), kAudioChunk * sizeof(Sample));
        filter.process(work.data(), kAudioChunk, 32000);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kAudioChunk);
}
BENCHMARK(BM_FMDeemphasisFilter);

} // namespace

int main(int argc, char** argv)
{
    return benchratios::runWithRatios(argc, argv,
                                      {{"BM_FreqDecoder", "BM_LiquidFreqdem", "FreqDecoder / liquid freqdem", 0.5}});
}
