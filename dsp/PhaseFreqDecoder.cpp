#include "PhaseFreqDecoder.h"

#include <cmath>

#include "DspMath.h"

void PhaseFreqDecoder::getChunk(Chunk<Complex<float>>* chunk)
{
    MURVANE_ASSERT(m_source);
    Source<Complex<float>>* const source = m_source.load();
    source->getChunk(chunk);
    if (!chunk->samples)
        return;
    process(chunk->samples, chunk->count);
    notifySink();
}

void PhaseFreqDecoder::process(Complex<float>* samples, uint32_t count)
{
    const float sign = m_inverted.load() ? -1.0f : 1.0f;
    float previous = m_previousPhase;
    for (uint32_t i = 0; i < count; ++i) {
        // atan2 in double precision, rounded to float; negation is exact.
        const float phase = sign * static_cast<float>(std::atan2(static_cast<double>(samples[i].im),
                                                                 static_cast<double>(samples[i].re)));
        samples[i].re = phase;
        samples[i].im = wrapPhaseDifference(phase - previous);
        previous = phase;
    }
    m_previousPhase = previous;
}
