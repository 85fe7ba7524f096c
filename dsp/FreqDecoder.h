#pragma once

#include <cstdint>

#include "Block.h"

// The FM discriminator: complex baseband in, instantaneous frequency out, as
// the phase step in radians per sample in [−π, π) (2π·f / rate for a carrier
// at f Hz).
class FreqDecoder : public SourceSink<float, Complex<float>> {
public:
    void getChunk(Chunk<float>* out) override;

    // Writes the phase step of each of count input samples to out.
    void process(const Complex<float>* in, float* out, uint32_t count);

private:
    float m_previousPhase = 0.0f; // radians, of the last sample of the previous chunk
};
