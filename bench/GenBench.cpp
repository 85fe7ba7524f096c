// The scene generator's speed: million samples per second and the factor over
// real time (samples generated per second / the scene's sample rate). A demo
// band must reach 10× real time on one core.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "Scene.h"

namespace {

constexpr uint32_t kChunk = 16384;
constexpr double kRate = 2048000.0;

// Generates the scene over and over: when it ends, it starts again (the set-up
// of a new generator is timed too), so every part of the scene, bursts
// included, is measured in its proportion.
void runScene(benchmark::State& state, const gen::Scene& scene)
{
    auto generator = std::make_unique<gen::SceneGenerator>(scene);
    std::vector<Complex<float>> out(kChunk);
    for (auto _ : state) {
        if (generator->done())
            generator = std::make_unique<gen::SceneGenerator>(scene);
        generator->generate(out.data(), kChunk);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double samples = double(state.iterations()) * kChunk;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["Msps"] = benchmark::Counter(samples / 1e6, benchmark::Counter::kIsRate);
    state.counters["realtime"] = benchmark::Counter(samples / scene.sampleRate, benchmark::Counter::kIsRate);
}

// Four voice channels and noise set by the first one's carrier-to-noise ratio.
void BM_NarrowbandBand(benchmark::State& state)
{
    nlohmann::json j = {{"sample_rate", kRate}, {"duration", 3600.0}, {"seed", 3},
                        {"noise", {{"cnr_db", 25}, {"reference", 0}}}};
    nlohmann::json signals = nlohmann::json::array();
    const double offsets[] = {-600000, -125000, 250000, 812500};
    for (double offset : offsets)
        signals.push_back({{"kind", "nfm"}, {"offset", offset}, {"level", 40},
                           {"audio", {{"tones", {{400, 0.5}, {1700, 0.5}}}}}});
    j["signals"] = signals;
    runScene(state, gen::Scene::fromJson(j));
}
BENCHMARK(BM_NarrowbandBand)->MinTime(1.0);

// Noise alone: the floor under every scene.
void BM_NoiseOnly(benchmark::State& state)
{
    const nlohmann::json j = {{"sample_rate", kRate}, {"duration", 3600.0}, {"noise", {{"level", 5}}}};
    runScene(state, gen::Scene::fromJson(j));
}
BENCHMARK(BM_NoiseOnly);

// The demo band of tools/scenes, once every kind is built in.
void BM_DemoScene(benchmark::State& state)
{
    for (const char* kind : {"wfm", "nfm", "pocsag", "flex", "ax25"}) {
        if (!gen::Scene::hasKind(kind)) {
            state.SkipWithError((std::string("kind not built in: ") + kind).c_str());
            return;
        }
    }
    gen::Scene scene = gen::Scene::load(std::string(MURVANE_SCENES_DIR) + "/demo.json");
    runScene(state, scene);
}
BENCHMARK(BM_DemoScene)->MinTime(1.0);

} // namespace

BENCHMARK_MAIN();
