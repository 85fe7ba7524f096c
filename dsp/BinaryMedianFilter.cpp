#include "BinaryMedianFilter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// out[i] = (part of in[i] >= 0), part 0 the real and 1 the imaginary part.
// NaN compares false.
void slice(const Complex<float>* in, uint32_t count, uint32_t part, bool* out)
{
    const float* values = &in[0].re + part;
    uint32_t i = 0;
#if defined(__SSE2__)
    // 16 samples a block: the wanted parts of two samples per load are picked
    // by a shuffle, compared (an ordered compare: NaN gives 0) and packed to
    // 16 bytes of 0 or 1.
    const __m128 zero = _mm_setzero_ps();
    const __m128i one = _mm_set1_epi8(1);
    const float* f = &in[0].re;
    for (; i + 16 <= count; i += 16) {
        __m128i masks[4];
        for (int k = 0; k < 4; ++k) {
            const __m128 a = _mm_loadu_ps(f + 2 * size_t(i) + 8 * size_t(k));
            const __m128 b = _mm_loadu_ps(f + 2 * size_t(i) + 8 * size_t(k) + 4);
            const __m128 parts =
                part == 0 ? _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)) : _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            masks[k] = _mm_castps_si128(_mm_cmpge_ps(parts, zero));
        }
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(masks[0], masks[1]), _mm_packs_epi32(masks[2], masks[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(bytes, one));
    }
#endif
    for (; i < count; ++i)
        out[i] = values[2 * size_t(i)] >= 0.0f;
}

// out[i] = (number of true samples in queue[i .. i+w-1] > w / 2) for
// i < count; reads queue[0 .. count+w-1]. The count s of the window is kept up
// to date with one add and one remove per output.
void slidingMajority(const bool* queue, uint32_t count, uint32_t w, bool* out)
{
    const unsigned char* q = reinterpret_cast<const unsigned char*>(queue);
    uint32_t s = 0;
    for (uint32_t i = 0; i < w; ++i)
        s += q[i];
    const uint32_t half = w / 2;
    uint32_t i = 0;
#if defined(__SSE2__)
    // 8 outputs a block, in 16-bit lanes (the count never exceeds w): with
    // d[k] = q[i+k+w] − q[i+k] and P its running sum within the block, output
    // i+k sees s + P[k] − d[k].
    if (w < 32768) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i halves = _mm_set1_epi16(static_cast<short>(half));
        const __m128i ones = _mm_set1_epi8(1);
        __m128i counts = _mm_set1_epi16(static_cast<short>(s));
        for (; i + 8 <= count; i += 8) {
            const __m128i entering = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + i + w)), zero);
            const __m128i leaving = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + i)), zero);
            const __m128i d = _mm_sub_epi16(entering, leaving);
            __m128i p = _mm_add_epi16(d, _mm_slli_si128(d, 2));
            p = _mm_add_epi16(p, _mm_slli_si128(p, 4));
            p = _mm_add_epi16(p, _mm_slli_si128(p, 8));
            const __m128i major = _mm_cmpgt_epi16(_mm_add_epi16(counts, _mm_sub_epi16(p, d)), halves);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_packs_epi16(major, major), ones));
            const __m128i last = _mm_shufflehi_epi16(p, _MM_SHUFFLE(3, 3, 3, 3));
            counts = _mm_add_epi16(counts, _mm_unpackhi_epi64(last, last));
        }
        s = static_cast<uint32_t>(_mm_cvtsi128_si32(counts) & 0xFFFF);
    }
#endif
    for (; i < count; ++i) {
        out[i] = s > half;
        s = s + q[i + w] - q[i];
    }
}

} // namespace

BinaryMedianFilter::~BinaryMedianFilter()
{
    delete[] m_queuedSampleBuf;
}

void BinaryMedianFilter::getChunk(Chunk<bool>* chunk)
{
    Chunk<Complex<float>> in;
    if (!pullInput(&in))
        return;
    process(in, chunk);
    delete[] in.samples;
    notifySink();
}

// Grows the queue to exactly the size needed, never shrinks it.
void BinaryMedianFilter::append(const Complex<float>* samples, uint32_t count, bool useRealPart)
{
    const uint32_t needed = m_queuedSamples + count;
    if (needed > m_queueCapacity) {
        bool* grown = allocSamples<bool>(needed);
        if (m_queuedSamples)
            std::memcpy(grown, m_queuedSampleBuf, m_queuedSamples);
        delete[] m_queuedSampleBuf;
        m_queuedSampleBuf = grown;
        m_queueCapacity = needed;
    }
    slice(samples, count, useRealPart ? 0 : 1, m_queuedSampleBuf + m_queuedSamples);
    m_queuedSamples = needed;
}

void BinaryMedianFilter::process(const Chunk<Complex<float>>& in, Chunk<bool>* chunk)
{
    const uint32_t w = slidingFilterWidth(in.sampleRate, m_symbolRate.load());
    append(in.samples, in.count, m_useRealPart.load());

    *chunk = Chunk<bool>(in);
    const uint32_t count = m_queuedSamples > w + 1 ? m_queuedSamples - w - 1 : 0;
    chunk->count = count;
    bool* out = allocSamples<bool>(count);
    chunk->samples = out;

    if (count == 0)
        return;

    // w is odd: more than w / 2 true samples is a strict majority.
    slidingMajority(m_queuedSampleBuf, count, w, out);

    m_queuedSamples -= count;
    std::memmove(m_queuedSampleBuf, m_queuedSampleBuf + count, m_queuedSamples);
}
