#pragma once

#include <algorithm>
#include <cstdint>

#include "Block.h"
#include "Scene.h"

namespace gen {

// Hands a scene to a chain as a receiver source would: chunks of chunkSize
// samples (the last one shorter), labelled with the scene's centre frequency
// and sample rate and numbered from 0. Once the scene's duration is used up,
// every pull is empty. It pulls as fast as it is pulled and notifies nobody.
class SceneSource : public Source<Complex<float>> {
public:
    explicit SceneSource(const Scene& scene, uint32_t chunkSize = 16384)
        : m_generator(scene), m_centerFrequency(scene.centerFrequency),
          m_sampleRate(static_cast<uint32_t>(scene.sampleRate)), m_chunkSize(chunkSize)
    {
    }

    void getChunk(Chunk<Complex<float>>* chunk) override
    {
        if (m_generator.done() || m_chunkSize == 0)
            return;
        const uint64_t left = m_generator.totalSamples() - m_generator.position();
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, m_chunkSize));
        chunk->samples = allocSamples<Complex<float>>(n);
        m_generator.generate(chunk->samples, n);
        chunk->count = n;
        chunk->centerFreq = m_centerFrequency;
        chunk->sampleRate = m_sampleRate;
        chunk->sequence = m_sequence++;
    }

    const SceneGenerator& generator() const { return m_generator; }

private:
    SceneGenerator m_generator;
    double m_centerFrequency;
    uint32_t m_sampleRate;
    uint32_t m_chunkSize;
    uint32_t m_sequence = 0;
};

} // namespace gen
