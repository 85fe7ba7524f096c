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
    // The phases of a block (see atan2RoundedComplex), then their wrapped steps.
    constexpr uint32_t kBlock = 512;
    float phases[kBlock];
    float previous = m_previousPhase;
    for (uint32_t done = 0; done < count; done += kBlock) {
        const uint32_t n = count - done < kBlock ? count - done : kBlock;
        atan2RoundedComplex(in + done, phases, n);
        wrapPhaseSteps(phases, previous, out + done, n);
        previous = phases[n - 1];
    }
    m_previousPhase = previous;
}
