#include "PhaseFreqDecoder.h"

#include <cmath>

#include "DspMath.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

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
    float phases[kBlock], steps[kBlock];
    for (uint32_t done = 0; done < count; done += kBlock) {
        const uint32_t n = count - done < kBlock ? count - done : kBlock;
        // the phases (see atan2RoundedComplex); negation is exact
        atan2RoundedComplex(samples + done, phases, n);
        uint32_t i = 0;
#if defined(__SSE2__)
        const __m128 signs = _mm_set1_ps(sign);
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps(phases + i, _mm_mul_ps(_mm_loadu_ps(phases + i), signs));
#endif
        for (; i < n; ++i)
            phases[i] *= sign;
        wrapPhaseSteps(phases, previous, steps, n);
        float* const out = &samples[done].re;
        i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= n; i += 4) {
            const __m128 p = _mm_loadu_ps(phases + i), d = _mm_loadu_ps(steps + i);
            _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(p, d));
            _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(p, d));
        }
#endif
        for (; i < n; ++i) {
            out[2 * i] = phases[i];
            out[2 * i + 1] = steps[i];
        }
        previous = phases[n - 1];
    }
    m_previousPhase = previous;
}
