#include "PilotControlledDownconverter.h"

#include <cmath>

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
    // A local copy, which the stores to the samples cannot alias.
    PhaseLockedLoop loop = m_loop;
    Complex<float>* samples = chunk.samples;
    for (uint32_t i = 0; i < chunk.count; ++i) {
        // The phase the loop holds before its step is its estimate for this
        // sample; after the step it is the estimate for the next one, which
        // would turn the mixer ahead by multiplier × the pilot's step (0.93 rad
        // for 38 kHz at 256000/s) and cost most of the stereo separation.
        const float phi = loop.phase() * multiplier;
        loop.step(samples[i]);
        const float c = std::cos(phi);
        const float s = std::sin(phi);
        const float re = samples[i].re;
        const float im = samples[i].im;
        samples[i].re = re * c - im * s;
        samples[i].im = im * c + re * s;
    }
    m_loop = loop;
}
