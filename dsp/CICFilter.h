#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Block.h"

// One halving stage: the kernel [1 3 3 1]/8 applied at every second input,
//   out[k] = 0.125·(x[2k−2] + x[2k+1]) + 0.375·(x[2k−1] + x[2k]),
// per part in single precision in exactly this grouping; response
// cos³(ω/2)·e^(−1.5iω) before decimation, a triple zero at half the input rate.
// Reads len inputs from in and writes len/2 outputs to out, which may be in
// itself or lie below it. older and last are x[−2] and x[−1] on entry and the
// final two inputs on return.
inline void cicHalve(Complex<float>* out, const Complex<float>* in, uint32_t len, Complex<float>& older,
                     Complex<float>& last)
{
    MURVANE_ASSERT(!(len & 1));
    uint32_t k = 0;
#if defined(__SSE2__)
    // Two samples per register. The carried inputs sit in the high halves of
    // the even (x[2k]) and odd (x[2k+1]) registers of the previous step.
    __m128 carryEven = _mm_loadh_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&older));
    __m128 carryOdd = _mm_loadh_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&last));
    const __m128 eighth = _mm_set1_ps(0.125f);
    const __m128 threeEighths = _mm_set1_ps(0.375f);
    const float* src = reinterpret_cast<const float*>(in);
    float* dst = reinterpret_cast<float*>(out);
    for (; 2 * k + 8 <= len; k += 4) {
        const __m128 v0 = _mm_loadu_ps(src + 4 * k);
        const __m128 v1 = _mm_loadu_ps(src + 4 * k + 4);
        const __m128 v2 = _mm_loadu_ps(src + 4 * k + 8);
        const __m128 v3 = _mm_loadu_ps(src + 4 * k + 12);
        const __m128 even01 = _mm_movelh_ps(v0, v1); // x[2k], x[2k+2]
        const __m128 odd01 = _mm_movehl_ps(v1, v0);  // x[2k+1], x[2k+3]
        const __m128 even23 = _mm_movelh_ps(v2, v3);
        const __m128 odd23 = _mm_movehl_ps(v3, v2);
        const __m128 prevEven01 = _mm_shuffle_ps(carryEven, even01, _MM_SHUFFLE(1, 0, 3, 2)); // x[2k−2], x[2k]
        const __m128 prevOdd01 = _mm_shuffle_ps(carryOdd, odd01, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 prevEven23 = _mm_shuffle_ps(even01, even23, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 prevOdd23 = _mm_shuffle_ps(odd01, odd23, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128 out01 = _mm_add_ps(_mm_mul_ps(eighth, _mm_add_ps(prevEven01, odd01)),
                                        _mm_mul_ps(threeEighths, _mm_add_ps(prevOdd01, even01)));
        const __m128 out23 = _mm_add_ps(_mm_mul_ps(eighth, _mm_add_ps(prevEven23, odd23)),
                                        _mm_mul_ps(threeEighths, _mm_add_ps(prevOdd23, even23)));
        _mm_storeu_ps(dst + 2 * k, out01);
        _mm_storeu_ps(dst + 2 * k + 4, out23);
        carryEven = even23;
        carryOdd = odd23;
    }
    _mm_storeh_pi(reinterpret_cast<__m64*>(&older), carryEven);
    _mm_storeh_pi(reinterpret_cast<__m64*>(&last), carryOdd);
#endif
    Complex<float> a = older, b = last;
    for (; 2 * k < len; ++k) {
        const Complex<float> c = in[2 * k], d = in[2 * k + 1];
        out[k] = Complex<float>(0.125f * (a.re + d.re) + 0.375f * (b.re + c.re),
                                0.125f * (a.im + d.im) + 0.375f * (b.im + c.im));
        a = c;
        b = d;
    }
    older = a;
    last = b;
}

// Decimator that halves the sample rate of each chunk as often as the halved
// rate stays at or above the minimum rate (at most 16 times), each halving a
// third-order CIC stage of decimation 2 (see cicHalve). The history of every
// stage persists, so consecutive chunks are filtered as one stream.
template <class T>
class CICFilter : public SourceSink<T, T> {
    static_assert(std::is_same_v<T, Complex<float>>, "the decimator runs on I/Q samples");

public:
    static constexpr uint32_t kMaxStages = 16;

    // rate: samples/s; 0 makes all 16 halvings.
    void setMinimumRate(uint32_t rate) { m_minimumRate.store(rate); }

    // Without an upstream source, decimates the chunk the caller passes in.
    void getChunk(Chunk<T>* chunk) override
    {
        if (Source<T>* const source = this->m_source.load())
            source->getChunk(chunk);
        if (!chunk->samples || chunk->count == 0)
            return;
        process(*chunk);
        if (chunk->samples)
            this->notifySink();
    }

    // Decimates the chunk's samples in place and lowers its count and sample
    // rate. A chunk all of whose samples stay held (see below) comes back empty.
    //
    // A stage that receives an odd number of samples (counting one kept from
    // the previous chunk) halves the even part and keeps the last sample for its
    // next chunk. The stream then stays continuous and at one rate: the output
    // is that of the same stream cut into even chunks, whatever the block size
    // of the source, down to single samples.
    void process(Chunk<T>& chunk)
    {
        const uint32_t minimumRate = m_minimumRate.load();
        m_lastInputRate.store(chunk.sampleRate, std::memory_order_relaxed);
        T* const x = chunk.samples;
        uint32_t len = chunk.count;
        uint32_t rate = chunk.sampleRate;
        for (uint32_t stage = 0; stage < kMaxStages && rate / 2 >= minimumRate; ++stage) {
            rate /= 2;
            if (len == 0)
                continue;
            StageHistory& history = m_history[stage];
            const uint32_t mask = 1u << stage;
            uint32_t first = 0; // inputs and outputs done before the even run
            if (m_oddPending & mask) {
                // the kept sample is x[0] of this stage's stream and x[0] here is x[1]
                const T kept = m_oddSample[stage], next = x[0];
                x[0] = T(0.125f * (history.older.re + next.re) + 0.375f * (history.last.re + kept.re),
                         0.125f * (history.older.im + next.im) + 0.375f * (history.last.im + kept.im));
                history.older = kept;
                history.last = next;
                first = 1;
            }
            const uint32_t even = (len - first) & ~1u;
            if ((len - first) & 1) {
                m_oddSample[stage] = x[len - 1];
                m_oddPending |= mask;
            } else {
                m_oddPending &= ~mask;
            }
            cicHalve(x + first, x + first, even, history.older, history.last);
            len = first + even / 2;
        }
        chunk.sampleRate = rate;
        chunk.count = len;
        if (len == 0) {
            delete[] chunk.samples;
            chunk.samples = nullptr;
        }
    }

    // The sample rate of the last chunk taken in (0 before the first); any thread.
    uint32_t lastInputRate() const { return m_lastInputRate.load(std::memory_order_relaxed); }

private:
    struct StageHistory {
        T older; // second-to-last input of the previous chunk
        T last;  // last input of the previous chunk
    };

    std::array<StageHistory, kMaxStages> m_history{};
    std::atomic<uint32_t> m_minimumRate{0}; // samples/s
    std::atomic<uint32_t> m_lastInputRate{0}; // samples/s
    std::array<T, kMaxStages> m_oddSample{}; // per stage: the input kept for the next chunk
    uint32_t m_oddPending = 0;               // bit k set: stage k keeps m_oddSample[k]
};
