#include <liquid/liquid.h>

#include <cstdint>
#include <random>
#include <vector>

#include "BenchRatios.h"
#include "CICFilter.h"
#include "DspMath.h"
#include "FIRFilter.h"

// FIRFilter against liquid-dsp's firfilt_crcf with the same taps, and the
// CIC decimator at the wideband receiver rate; both also on the x86-64
// baseline path. Items are input samples.

namespace {

using C = Complex<float>;

constexpr uint32_t kChunk = 16384;

struct FirCase {
    uint32_t rate; // samples/s
    float cutoff;  // Hz
    float factor;
};

// Indexed by tap count: the stereo filter (37), a pager-style design (57), the RDS filter (163).
FirCase firCase(int64_t taps)
{
    switch (taps) {
    case 37:
        return {32000, 15000.0f, 16.0f};
    case 57:
        return {64000, 4600.0f, 4.0f};
    default:
        return {16000, 1600.0f, 16.0f};
    }
}

std::vector<C> noise(uint32_t n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<C> x(n);
    for (C& s : x)
        s = C(u(rng), u(rng));
    return x;
}

// Our filter, in place on one chunk per iteration (the filter copies its input
// into the history first, so filtering the previous output is a fair load).
void BM_FirOurs(benchmark::State& state)
{
    const FirCase c = firCase(state.range(0));
    FIRFilter<C> filter;
    filter.configure(FIRWindow::BlackmanHarris, c.cutoff, c.factor);
    std::vector<C> x = noise(kChunk);
    filter.process(x.data(), kChunk, c.rate);
    if (filter.length() != static_cast<uint32_t>(state.range(0)))
        state.SkipWithError("unexpected tap count");
    for (auto _ : state) {
        filter.process(x.data(), kChunk, c.rate);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}

void BM_FirLiquid(benchmark::State& state)
{
    const FirCase c = firCase(state.range(0));
    FIRFilter<C> design;
    design.configure(FIRWindow::BlackmanHarris, c.cutoff, c.factor);
    C probe{};
    design.process(&probe, 1, c.rate);
    std::vector<float> taps(design.coefficients(), design.coefficients() + design.length());
    firfilt_crcf q = firfilt_crcf_create(taps.data(), static_cast<unsigned int>(taps.size()));
    std::vector<C> x = noise(kChunk), y(kChunk);
    for (auto _ : state) {
        firfilt_crcf_execute_block(q, reinterpret_cast<liquid_float_complex*>(x.data()), kChunk,
                                   reinterpret_cast<liquid_float_complex*>(y.data()));
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    firfilt_crcf_destroy(q);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}

// 2048000 → 256000 samples/s in three halvings. Each iteration restores the
// chunk header; the samples are decimated in place again, which costs the same.
void BM_Cic3Halvings(benchmark::State& state)
{
    CICFilter<C> cic;
    cic.setMinimumRate(180000);
    std::vector<C> x = noise(kChunk);
    for (auto _ : state) {
        Chunk<C> chunk;
        chunk.samples = x.data();
        chunk.count = kChunk;
        chunk.sampleRate = 2048000;
        cic.process(chunk);
        benchmark::DoNotOptimize(chunk.count);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}

// bench on the x86-64 baseline path of the vector kernels, for comparison.
void onBaseline(benchmark::State& state, void (*bench)(benchmark::State&))
{
    const SimdLevel before = simdLevel();
    setSimdLevel(SimdLevel::Baseline);
    bench(state);
    setSimdLevel(before);
}

void BM_FirOursBaseline(benchmark::State& state) { onBaseline(state, BM_FirOurs); }
void BM_Cic3HalvingsBaseline(benchmark::State& state) { onBaseline(state, BM_Cic3Halvings); }

} // namespace

BENCHMARK(BM_FirOurs)->Arg(37)->Arg(57)->Arg(163);
BENCHMARK(BM_FirOursBaseline)->Arg(37)->Arg(57)->Arg(163);
BENCHMARK(BM_FirLiquid)->Arg(37)->Arg(57)->Arg(163);
BENCHMARK(BM_Cic3Halvings);
BENCHMARK(BM_Cic3HalvingsBaseline);

int main(int argc, char** argv)
{
    return benchratios::runWithRatios(argc, argv,
                                      {{"BM_FirOurs/37", "BM_FirLiquid/37", "FIR 37 taps, ours / liquid-dsp", 1.0},
                                       {"BM_FirOurs/57", "BM_FirLiquid/57", "FIR 57 taps, ours / liquid-dsp", 1.0},
                                       {"BM_FirOurs/163", "BM_FirLiquid/163", "FIR 163 taps, ours / liquid-dsp", 1.0}});
}
