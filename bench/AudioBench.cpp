// The audio sink's work per chunk on an output that takes everything at once,
// as frames per CPU second and as a multiple of real time ("x_realtime":
// seconds of audio per CPU second). Only receiver rates other than 2.048 and
// 1.024 MS/s are resampled (2.4 MS/s gives 37500 frames/s, 3.2 MS/s 50000);
// target for those: at least 40× real time, so that the sink takes at most a
// fortieth of a core from a live receiver.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "AudioResampler.h"
#include "WaveOutSink.h"

namespace {

using C = Complex<float>;

// Program-like audio: two tones at a third of full scale.
std::vector<C> audio(uint32_t rate, uint32_t frames)
{
    std::vector<C> v(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        v[i] = C(float(0.3 * std::sin(2 * std::numbers::pi * 1000 * t)),
                 float(0.3 * std::sin(2 * std::numbers::pi * 2500 * t)));
    }
    return v;
}

void setRates(benchmark::State& state, uint32_t rate, uint32_t frames)
{
    const double total = double(state.iterations()) * frames;
    state.SetItemsProcessed(int64_t(total));
    state.counters["x_realtime"] = benchmark::Counter(total / rate, benchmark::Counter::kIsRate);
}

// range(0): input frames/s; range(1): frames per chunk.
void BM_SinkConsume(benchmark::State& state)
{
    const auto rate = uint32_t(state.range(0));
    const auto frames = uint32_t(state.range(1));
    std::vector<C> samples = audio(rate, frames);
    auto sink = std::make_unique<WaveOutSink<C>>(std::make_unique<NullAudioOutput>());
    sink->setVolume(0.5f);
    Chunk<C> chunk;
    chunk.samples = samples.data();
    chunk.count = frames;
    chunk.sampleRate = rate;
    for (auto _ : state) {
        sink->consume(chunk);
        benchmark::ClobberMemory();
    }
    setRates(state, rate, frames);
}
BENCHMARK(BM_SinkConsume)->ArgsProduct({{32000, 37500, 50000}, {1024, 8192}});

// The resampler alone with each sinc converter, for the choice of the default.
// range(0): AudioResampler::Converter; range(1): input frames/s.
void BM_Resampler(benchmark::State& state)
{
    const auto converter = AudioResampler::Converter(state.range(0));
    const auto rate = uint32_t(state.range(1));
    constexpr uint32_t kFrames = 4096;
    const std::vector<C> samples = audio(rate, kFrames);
    AudioResampler resampler(converter);
    for (auto _ : state)
        benchmark::DoNotOptimize(resampler.process(samples.data(), kFrames, rate).data());
    setRates(state, rate, kFrames);
}
BENCHMARK(BM_Resampler)
    ->ArgsProduct({{AudioResampler::SincFastest, AudioResampler::SincMedium, AudioResampler::SincBest},
                   {37500, 50000}});

} // namespace

BENCHMARK_MAIN();
