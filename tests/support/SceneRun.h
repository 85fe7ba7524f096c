#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "Scene.h"

// A scene generated whole, as murvane-gen writes it, for tests of its truth
// against its samples. The scene should carry no noise and no DC offset, so
// that a sample is zero exactly where every carrier is off.
struct SceneRun {
    nlohmann::json truth;  // the generator's truth once every sample is written
    double carrierOff = 0; // s from the first sample to the end of the last one not zero
};

inline SceneRun runScene(const nlohmann::json& scene)
{
    const gen::Scene parsed = gen::Scene::fromJson(scene);
    gen::SceneGenerator generator(parsed);
    std::vector<Complex<float>> block(65536);
    uint64_t pastLastOn = 0;
    while (!generator.done()) {
        const uint64_t first = generator.position();
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(block.size(), generator.totalSamples() - first));
        generator.generate(block.data(), n);
        for (uint32_t i = 0; i < n; ++i)
            if (block[i].re != 0.0f || block[i].im != 0.0f)
                pastLastOn = first + i + 1;
    }
    return {generator.truth(), static_cast<double>(pastLastOn) / parsed.sampleRate};
}
