#pragma once

#include <atomic>
#include <cstdint>

#include "Block.h"
#include "Oscillator.h"

// Shifts a complex stream so that one chosen radio frequency, the target, lands
// at 0 Hz, and rewrites the chunks' centre frequency to the target. A component
// at radio frequency F lies in the input at F − centre and leaves at F − target.
// The oscillator runs on from chunk to chunk, so a stream is turned as one
// continuous signal whatever its chunking; a retune changes only its step.
class Downconverter : public SourceSink<Complex<float>, Complex<float>> {
public:
    // Radio frequency in Hz that is to land at 0 Hz. Callable from any thread
    // while the stream runs; read once per chunk.
    void setFrequency(double frequency) { m_targetFrequency.store(frequency, std::memory_order_relaxed); }

    void getChunk(Chunk<Complex<float>>* chunk) override;

    // Turns chunk's samples in place and sets its centre frequency to the target.
    void process(Chunk<Complex<float>>& chunk);

private:
    std::atomic<double> m_targetFrequency{0.0};
    double m_lastOffset = 0.0;     // Hz the oscillator was last set to
    uint32_t m_lastSampleRate = 0; // samples per second the oscillator was last set for
    Oscillator m_oscillator;
};
