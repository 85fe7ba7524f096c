// The front that every mode runs at the full receiver rate: I/Q balancing, the
// spectrum at Medium quality, the tuning downconverter and the head decimator
// down to 256000 samples/s, pulled as one chain in 16384-sample chunks at
// 2048000 samples/s. Target: 150 million samples/s (70 times a typical receiver).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "CICFilter.h"
#include "Downconverter.h"
#include "FFTDisplay.h"
#include "IQBalancer.h"

namespace {

using C = Complex<float>;
constexpr uint32_t kChunk = 16384;
constexpr uint32_t kRate = 2048000;

// Hands out copies of one prepared chunk of a busy band, endlessly.
class BandSource : public Source<C> {
public:
    BandSource() : m_band(kChunk)
    {
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        for (uint32_t i = 0; i < kChunk; ++i) {
            const double t = double(i) / kRate;
            m_band[i] = C(0.02f + 0.3f * float(std::cos(6.283185307 * 200000 * t)) + noise(rng),
                          -0.01f + 0.25f * float(std::sin(6.283185307 * 200000 * t)) + noise(rng));
        }
    }
    void getChunk(Chunk<C>* chunk) override
    {
        chunk->samples = allocSamples<C>(kChunk);
        std::memcpy(static_cast<void*>(chunk->samples), m_band.data(), kChunk * sizeof(C));
        chunk->count = kChunk;
        chunk->sampleRate = kRate;
        chunk->centerFreq = 100e6;
        chunk->sequence = m_sequence++;
    }

private:
    std::vector<C> m_band;
    uint32_t m_sequence = 0;
};

void spectrumRow(float*, unsigned long) {}

void BM_Front(benchmark::State& state)
{
    BandSource source;
    IQBalancer balancer;
    FFTDisplay spectrum;
    Downconverter tuner;
    CICFilter<C> decimator;
    balancer.setSource(&source);
    spectrum.setSource(&balancer);
    spectrum.setVisualizationQuality(FFTDisplay::Medium);
    spectrum.setReceiver(0, &spectrumRow);
    spectrum.setReceiver(1, &spectrumRow);
    tuner.setSource(&spectrum);
    tuner.setFrequency(100.2e6);
    decimator.setSource(&tuner);
    decimator.setMinimumRate(180000);
    for (auto _ : state) {
        Chunk<C> chunk;
        decimator.getChunk(&chunk);
        benchmark::DoNotOptimize(chunk.samples);
        delete[] chunk.samples;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_Front)->MinTime(2.0);

// The source alone (one array allocation and copy per chunk), to show what the chain itself costs.
void BM_SourceOnly(benchmark::State& state)
{
    BandSource source;
    for (auto _ : state) {
        Chunk<C> chunk;
        source.getChunk(&chunk);
        benchmark::DoNotOptimize(chunk.samples);
        delete[] chunk.samples;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_SourceOnly);

} // namespace

BENCHMARK_MAIN();
