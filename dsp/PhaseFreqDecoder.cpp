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
    constexpr uint32_t kBlock = 256;
    float phases[kBlock];
    for (uint32_t done = 0; done < count; done += kBlock) {
        const uint32_t n = count - done < kBlock ? count - done : kBlock;
        // atan2 in double precision, rounded to float; negation is exact.
        atan2RoundedComplex(samples + done, phases, n);
        for (uint32_t i = 0; i < n; ++i) {
            const float phase = sign * phases[i];
            samples[done + i].re = phase;
            samples[done + i].im = wrapPhaseDifference(phase - previous);
            previous = phase;
        }
    }
    m_previousPhase = previous;
}
