// The live source's work per block: label it, copy it into the queue and
// notify; the chain then takes it out. Measured against a plain memcpy of the
// same block, since the copy is the work the callback cannot avoid.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchRatios.h"
#include "CaptureFrontEnd.h"
#include "VEZUDSource.h"

namespace {

using C = Complex<float>;
constexpr uint32_t kBlock = 65536; // a bladeRF stream buffer

std::vector<C> testBlock()
{
    std::vector<C> v(kBlock);
    for (uint32_t i = 0; i < kBlock; ++i)
        v[i] = C(float(i & 255) - 127.5f, 127.5f - float(i & 127));
    return v;
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<C> in = testBlock();
    std::vector<C> out(kBlock);
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(out.data()), in.data(), kBlock * sizeof(C));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_Memcpy);

void BM_SourceBlock(benchmark::State& state)
{
    CaptureFrontEnd quiet;
    VEZUDSource source;
    source.setPluginFile(FAKE_PLUGIN);
    source.init();
    source.start();
    const std::vector<C> in = testBlock();
    double now = VEZUDSource::monotonicSeconds();
    for (auto _ : state) {
        now += double(kBlock) / 2048000.0;
        source.onSamplesAt(in.data(), kBlock, now);
        Chunk<C> out;
        source.getChunk(&out);
        benchmark::DoNotOptimize(out.samples);
        delete[] out.samples;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_SourceBlock);

} // namespace

int main(int argc, char** argv)
{
    return benchratios::runWithRatios(argc, argv, {{"BM_SourceBlock", "BM_Memcpy", "source block / memcpy", 0.5}});
}
