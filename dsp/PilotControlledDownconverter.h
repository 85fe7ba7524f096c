#pragma once

#include <atomic>
#include <cstdint>

#include "Block.h"
#include "PhaseLockedLoop.h"

// Tracks a pilot tone with a phase-locked loop and turns every sample by a
// multiple of the pilot phase the loop predicts for it: with a 19 kHz stereo
// pilot and the multiplier 2 the 38 kHz difference subcarrier comes down to
// 0 Hz. The loop updates once per block of PhaseLockedLoop::kBlockLength
// samples counted along the stream, so the output does not depend on how the
// stream is cut into chunks. The chunk header passes through unchanged. A
// change of the input's centre frequency or sample rate reconfigures the loop
// (phase 0, frequency at the pilot, a block starting with the chunk).
class PilotControlledDownconverter : public SourceSink<Complex<float>, Complex<float>> {
public:
    // pilotFrequency: Hz of the pilot relative to the stream's 0 Hz; takes effect
    //   when the loop is next configured
    // multiplier: factor applied to the tracked pilot phase before mixing
    // Callable from any thread while the stream runs; read once per chunk.
    void setPilot(float pilotFrequency, float multiplier)
    {
        m_pilotFrequency.store(pilotFrequency, std::memory_order_relaxed);
        m_multiplier.store(multiplier, std::memory_order_relaxed);
    }

    void getChunk(Chunk<Complex<float>>* chunk) override;

    // Turns chunk's samples in place; the header is left as it is.
    void process(Chunk<Complex<float>>& chunk);

    const PhaseLockedLoop& loop() const { return m_loop; }

private:
    std::atomic<float> m_pilotFrequency{0.0f};
    std::atomic<float> m_multiplier{1.0f};
    double m_lastCentreFrequency = 0.0; // Hz, input centre when the loop was last configured
    uint32_t m_lastSampleRate = 0;      // samples per second, input rate when the loop was last configured
    PhaseLockedLoop m_loop;
};
