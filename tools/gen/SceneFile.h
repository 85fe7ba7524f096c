#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "SampleFile.h"
#include "Scene.h"
#include "Types.h"

namespace gen {

// Writes a generated scene as a sample file, as the receiver's history would
// save it (the replay labels every chunk 2048000 samples/s at 100 MHz).
inline bool writeSceneFile(const gen::Scene& scene, const std::string& path)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    unsigned char header[samplefile::kHeaderSize];
    samplefile::writeHeader(header);
    file.write(reinterpret_cast<const char*>(header), sizeof header);
    gen::SceneGenerator generator(scene);
    std::vector<Complex<float>> block(65536);
    while (!generator.done()) {
        const uint64_t left = generator.totalSamples() - generator.position();
        const auto n = static_cast<uint32_t>(left < block.size() ? left : block.size());
        generator.generate(block.data(), n);
        samplefile::swapSampleBytes(block.data(), n);
        file.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n) * samplefile::kBytesPerSample);
    }
    return bool(file);
}
} // namespace gen
