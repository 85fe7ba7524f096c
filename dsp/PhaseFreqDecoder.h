#pragma once

#include <atomic>
#include <cstdint>

#include "Block.h"

// Complex samples to (phase, phase step) pairs: real part the phase in radians
// in [−π, π] (negated when inverted), imaginary part the step from the previous
// sample's phase in radians per sample in [−π, π). Works in place.
class PhaseFreqDecoder : public SourceSink<Complex<float>, Complex<float>> {
public:
    void getChunk(Chunk<Complex<float>>* chunk) override;

    // Negates the phase (mirrors the spectrum); used from the next chunk on.
    void setInverted(bool inverted) { m_inverted.store(inverted); }

    void process(Complex<float>* samples, uint32_t count);

private:
    float m_previousPhase = 0.0f; // radians, after the inversion
    std::atomic<bool> m_inverted{false};
};
