// Downconverter against liquid-dsp's NCO mixer on the receiver's full-rate
// stream, and the pilot-controlled stereo mixer at the multiplex rate.

#include <complex>

#include <liquid/liquid.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "BenchRatios.h"
#include "DspMath.h"
#include "Downconverter.h"
#include "PilotControlledDownconverter.h"

namespace {

constexpr uint32_t kChunk = 16384;
constexpr uint32_t kRate = 2048000;
constexpr double kOffset = -200000.0; // Hz: a station 200 kHz above the centre

std::vector<Complex<float>> noise(uint32_t count)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> gauss(0.0f, 0.3f);
    std::vector<Complex<float>> v(count);
    for (auto& s : v)
        s = Complex<float>(gauss(rng), gauss(rng));
    return v;
}

void BM_Downconverter(benchmark::State& state)
{
    std::vector<Complex<float>> data = noise(kChunk);
    Downconverter dc;
    dc.setFrequency(100.0e6 - kOffset);
    for (auto _ : state) {
        Chunk<Complex<float>> chunk;
        chunk.samples = data.data();
        chunk.count = kChunk;
        chunk.centerFreq = 100.0e6;
        chunk.sampleRate = kRate;
        dc.process(chunk);
        benchmark::DoNotOptimize(chunk.samples);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}

void liquidMixDown(benchmark::State& state, liquid_ncotype type)
{
    std::vector<Complex<float>> data = noise(kChunk);
    std::vector<std::complex<float>> in(kChunk), out(kChunk);
    for (uint32_t i = 0; i < kChunk; ++i)
        in[i] = std::complex<float>(data[i].re, data[i].im);
    nco_crcf q = nco_crcf_create(type);
    // mix_block_down turns by −frequency: the same rotation as our oscillator at kOffset
    nco_crcf_set_frequency(q, static_cast<float>(-2.0 * std::numbers::pi * kOffset / kRate));
    for (auto _ : state) {
        nco_crcf_mix_block_down(q, in.data(), out.data(), kChunk);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    nco_crcf_destroy(q);
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}

void BM_LiquidVcoMixDown(benchmark::State& state) { liquidMixDown(state, LIQUID_VCO); }
void BM_LiquidNcoMixDown(benchmark::State& state) { liquidMixDown(state, LIQUID_NCO); }

// A stereo multiplex at 256000 samples/s as the FM discriminator delivers it:
// real, zero imaginary part; 19 kHz pilot and a 38 kHz double-sideband tone.
void BM_PilotControlledDownconverter(benchmark::State& state)
{
    constexpr uint32_t kMpxChunk = 2048;
    constexpr double kMpxRate = 256000.0;
    const uint32_t total = 64 * kMpxChunk;
    std::vector<Complex<float>> mpx(total);
    for (uint32_t n = 0; n < total; ++n) {
        const double theta = 2.0 * std::numbers::pi * 19000.0 * n / kMpxRate;
        const double audio = 0.4 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / kMpxRate);
        mpx[n] = Complex<float>(static_cast<float>(0.1 * std::cos(theta) + audio * std::sin(2.0 * theta)), 0.0f);
    }
    // The block turns its input in place: each pass goes through a fresh copy
    // of the whole multiplex, made outside the timing once per 64 chunks.
    std::vector<Complex<float>> work(total);
    PilotControlledDownconverter pcd;
    pcd.setPilot(19000.0f, 2.0f);
    uint32_t offset = 0;
    for (auto _ : state) {
        if (offset == 0) {
            state.PauseTiming();
            work = mpx;
            state.ResumeTiming();
        }
        Chunk<Complex<float>> chunk;
        chunk.samples = work.data() + offset;
        chunk.count = kMpxChunk;
        chunk.sampleRate = static_cast<uint32_t>(kMpxRate);
        pcd.process(chunk);
        benchmark::DoNotOptimize(chunk.samples);
        benchmark::ClobberMemory();
        offset = (offset + kMpxChunk) % total;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMpxChunk);
}

// The same on the x86-64 baseline path of the vector kernels, for comparison.
void BM_DownconverterBaseline(benchmark::State& state)
{
    const SimdLevel before = simdLevel();
    setSimdLevel(SimdLevel::Baseline);
    BM_Downconverter(state);
    setSimdLevel(before);
}

} // namespace

BENCHMARK(BM_Downconverter);
BENCHMARK(BM_DownconverterBaseline);
BENCHMARK(BM_LiquidVcoMixDown);
BENCHMARK(BM_LiquidNcoMixDown);
BENCHMARK(BM_PilotControlledDownconverter);

int main(int argc, char** argv)
{
    return benchratios::runWithRatios(argc, argv,
                                      {{"BM_Downconverter", "BM_LiquidVcoMixDown", "Downconverter / liquid VCO", 1.0},
                                       {"BM_Downconverter", "BM_LiquidNcoMixDown", "Downconverter / liquid NCO", 1.0}});
}
