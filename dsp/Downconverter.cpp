#include "Downconverter.h"

void Downconverter::getChunk(Chunk<Complex<float>>* chunk)
{
    if (Source<Complex<float>>* source = m_source.load())
        source->getChunk(chunk);
    if (!chunk->samples || chunk->count == 0)
        return;
    process(*chunk);
    notifySink();
}

void Downconverter::process(Chunk<Complex<float>>& chunk)
{
    const double offset = chunk.centerFreq - m_targetFrequency.load(std::memory_order_relaxed);
    if (offset != m_lastOffset || chunk.sampleRate != m_lastSampleRate) {
        m_lastOffset = offset;
        m_lastSampleRate = chunk.sampleRate;
        m_oscillator.setFrequency(offset, static_cast<double>(chunk.sampleRate));
    }
    m_oscillator.rotate(chunk.samples, chunk.count);
    chunk.centerFreq -= offset;
}
