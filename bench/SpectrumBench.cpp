// FFTDisplay: the pass-through stream at the front-end rate with the real
// millisecond tick, and the cost of one frame (FFT, dB row, reduction) at each
// quality against the same frame computed with liquid-dsp's FFT.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <liquid/liquid.h>

#include "BenchRatios.h"
#include "FFTDisplay.h"

namespace {

using C = Complex<float>;
using Quality = FFTDisplay::VisualizationQuality;
constexpr uint32_t kChunk = 16384;       // samples per chunk at the front of the chain
constexpr double kSampleRate = 2048000.0; // samples/s of the front end

struct QualityGeometry {
    uint32_t n;          // FFT length
    uint32_t shift;      // 2^shift bins per output value
    uint32_t intervalMs; // least time between frames
};
QualityGeometry geometryOf(Quality q)
{
    switch (q) {
    case FFTDisplay::Low:
        return {1024, 1, 200};
    case FFTDisplay::High:
        return {4096, 2, 50};
    case FFTDisplay::VeryHigh:
        return {8192, 3, 25};
    default:
        return {2048, 1, 100};
    }
}

std::vector<C> noise(uint32_t n)
{
    std::mt19937 rng(1);
    std::normal_distribution<float> d(0.0f, 0.3f);
    std::vector<C> v(n);
    for (C& x : v)
        x = C(d(rng), d(rng));
    return v;
}

// Hands out the same array on every pull; the benchmark never frees it.
class RepeatSource : public Source<C> {
public:
    explicit RepeatSource(C* samples) : m_samples(samples) {}
    void getChunk(Chunk<C>* chunk) override
    {
        chunk->samples = m_samples;
        chunk->count = kChunk;
        chunk->sampleRate = uint32_t(kSampleRate);
        chunk->sequence = m_sequence++;
    }

private:
    C* m_samples;
    uint32_t m_sequence = 0;
};

float g_sink = 0.0f;
void keepReceiver(float* spectrum, unsigned long count)
{
    g_sink += spectrum[count / 2];
}

// Chunks pulled through as fast as they come, frames at their real interval.
void BM_FFTDisplayStream(benchmark::State& state)
{
    std::vector<C> samples = noise(kChunk);
    RepeatSource source(samples.data());
    FFTDisplay display;
    display.setVisualizationQuality(Quality(state.range(0)));
    display.setReceiver(0, &keepReceiver);
    display.setSource(&source);
    for (auto _ : state) {
        Chunk<C> chunk;
        display.getChunk(&chunk);
        benchmark::DoNotOptimize(chunk.samples);
    }
    display.setSource(nullptr);
    state.SetItemsProcessed(int64_t(state.iterations()) * kChunk);
}
BENCHMARK(BM_FFTDisplayStream)->DenseRange(0, 3)->ArgName("quality");

uint32_t g_frameTick = 0;
uint32_t everyCallIsDue()
{
    return g_frameTick += 1000;
}

// One frame per call: the tick advances a second on every call. Items are frames.
void BM_FFTDisplayFrame(benchmark::State& state)
{
    const Quality q = Quality(state.range(0));
    std::vector<C> samples = noise(kChunk);
    FFTDisplay display;
    display.setVisualizationQuality(q);
    display.setReceiver(0, &keepReceiver);
    display.setTickSource(&everyCallIsDue);
    for (auto _ : state)
        display.process(samples.data(), kChunk);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FFTDisplayFrame)->DenseRange(0, 3)->ArgName("quality")->Unit(benchmark::kMicrosecond);

// The same frame with liquid-dsp's FFT: copy, transform, the same dB row and reduction.
void BM_LiquidFrame(benchmark::State& state)
{
    const QualityGeometry g = geometryOf(Quality(state.range(0)));
    std::vector<C> samples = noise(kChunk);
    auto* x = static_cast<std::complex<float>*>(fft_malloc(g.n * sizeof(std::complex<float>)));
    auto* y = static_cast<std::complex<float>*>(fft_malloc(g.n * sizeof(std::complex<float>)));
    fftplan plan = fft_create_plan(g.n, x, y, LIQUID_FFT_FORWARD, 0);
    std::vector<float> spectrum(g.n);
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(x), samples.data(), g.n * sizeof(C));
        fft_execute(plan);
        const uint32_t h = g.n / 2;
        for (uint32_t i = 0; i < h; ++i)
            spectrum[h + i] = 10.0f * std::log10(y[i].real() * y[i].real() + y[i].imag() * y[i].imag()) - 10.0f;
        for (uint32_t i = 0; i < h; ++i) {
            const std::complex<float> v = y[h + i];
            spectrum[i] = 10.0f * std::log10(v.real() * v.real() + v.imag() * v.imag()) - 10.0f;
        }
        const uint32_t group = 1u << g.shift;
        const uint32_t m = g.n >> g.shift;
        for (uint32_t j = 0; j < m; ++j) {
            float sum = spectrum[j * group];
            for (uint32_t k = 1; k < group; ++k)
                sum += spectrum[j * group + k];
            spectrum[j] = sum * (1.0f / float(group));
        }
        keepReceiver(spectrum.data(), m);
    }
    fft_destroy_plan(plan);
    fft_free(x);
    fft_free(y);
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LiquidFrame)->DenseRange(0, 3)->ArgName("quality")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return benchratios::runWithRatios(argc, argv,
                                      {
                                          {"BM_FFTDisplayFrame/quality:0", "BM_LiquidFrame/quality:0", "frame Low", 1.0},
                                          {"BM_FFTDisplayFrame/quality:1", "BM_LiquidFrame/quality:1", "frame Medium", 1.0},
                                          {"BM_FFTDisplayFrame/quality:2", "BM_LiquidFrame/quality:2", "frame High", 1.0},
                                          {"BM_FFTDisplayFrame/quality:3", "BM_LiquidFrame/quality:3", "frame Very High", 1.0},
                                      });
}
