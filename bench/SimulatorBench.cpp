// The simulator's band synthesis: samples per second and the factor over real
// time (samples per second / the sample rate) for blocks of 16384 samples of
// the demo band, its four stations in the band (tuned to 100.1 MHz). The
// simulator must reach 3× real time at 3.2 MS/s on one core, so that it takes
// at most a third of a core.

#include <benchmark/benchmark.h>

#include <vector>

#include "SimulatedBand.h"

namespace {

constexpr uint32_t kBlock = 16384;

// state.range(0): samples/s. The band runs on from one iteration to the next,
// so its bursts (a pager every 12 s, packet every 8 s) weigh in as they come.
void BM_DemoBand(benchmark::State& state)
{
    const auto rate = static_cast<double>(state.range(0));
    simulator::SimulatedBand band(simulator::SimulatedBand::demoScene(), rate, 100.1e6);
    std::vector<Complex<float>> out(kBlock);
    for (auto _ : state) {
        band.generate(out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double samples = double(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemoBand)->Arg(3200000)->Arg(2048000)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
