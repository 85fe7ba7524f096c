#include "PilotControlledDownconverter.h"

void PilotControlledDownconverter::getChunk(Chunk<Complex<float>>* chunk)
{
    if (Source<Complex<float>>* source = m_source.load())
        source->getChunk(chunk);
    if (!chunk->samples || chunk->count == 0)
        return;
    process(*chunk);
    notifySink();
}

void PilotControlledDownconverter::process(Chunk<Complex<float>>& chunk)
{
    const float multiplier = m_multiplier.load(std::memory_order_relaxed);
    if (chunk.centerFreq != m_lastCentreFrequency || chunk.sampleRate != m_lastSampleRate) {
        m_lastCentreFrequency = chunk.centerFreq;
        m_lastSampleRate = chunk.sampleRate;
        // Follows the pilot within ±500 Hz of its nominal frequency, loop
        // bandwidth parameter 10 Hz, behind a band-pass of Q 500 at the pilot.
        m_loop.configure(m_pilotFrequency.load(std::memory_order_relaxed), 500.0f, 10.0f,
                         static_cast<float>(chunk.sampleRate), 500.0f);
    }
    m_loop.process(chunk.samples, chunk.count, multiplier);
}
