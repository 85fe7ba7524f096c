#include "FreqDecoder.h"

#include <cmath>

#include "DspMath.h"

void FreqDecoder::getChunk(Chunk<float>* out)
{
    Chunk<Complex<float>> pulled;
    if (!pullInput(&pulled))
        return;
    const Chunk<Complex<float>>* const chunk = &pulled;

    Chunk<float> newchunk(*chunk);
    newchunk.samples = allocSamples<float>(chunk->count);
    MURVANE_ASSERT(newchunk.count == chunk->count);
    process(chunk->samples, newchunk.samples, chunk->count);
    delete[] chunk->samples;
    *out = newchunk;
    notifySink();
}

void FreqDecoder::process(const Complex<float>* in, float* out, uint32_t count)
{
    // The phases first (atan2 in double precision, rounded to float), then
    // their steps in place.
    atan2RoundedComplex(in, out, count);
    float previous = m_previousPhase;
    for (uint32_t i = 0; i < count; ++i) {
        const float phase = out[i];
        out[i] = wrapPhaseDifference(phase - previous);
        previous = phase;
    }
    m_previousPhase = previous;
}
