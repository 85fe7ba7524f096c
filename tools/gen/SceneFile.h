#pragma once

#include <string>
#include <vector>

#include "RecordingWriter.h"
#include "Scene.h"
#include "Types.h"

namespace gen {

// Writes a generated scene as a recording in the format path's extension
// asks for (RecordingWriter), the scene's rate and centre in its metadata.
// An ".au" file is the sample file the receiver's history would save (the
// replay labels every chunk 2048000 samples/s at 100 MHz). Returns whether
// the whole recording was written.
inline bool writeSceneFile(const gen::Scene& scene, const std::string& path)
{
    RecordingWriter recording;
    if (!recording.open(path, scene.sampleRate, scene.centerFrequency, "murvane-gen", nullptr))
        return false;
    gen::SceneGenerator generator(scene);
    std::vector<Complex<float>> block(65536);
    while (!generator.done()) {
        const uint64_t left = generator.totalSamples() - generator.position();
        const auto n = static_cast<uint32_t>(left < block.size() ? left : block.size());
        generator.generate(block.data(), n);
        if (!recording.write(block.data(), n))
            break;
    }
    return recording.finish();
}
} // namespace gen
