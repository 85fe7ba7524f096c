#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Block.h"

// Recovers the bit clock of an oversampled bit or symbol stream with an
// early/late loop and emits one sample per bit, taken one bit period after the
// previous one. A transition found within a bit pulls the next sampling point
// towards half a bit after it (gain 1/4 by default), and the period follows
// with 1/4 of that correction (1/16 by default), bounded to 0.975 .. 1.125
// times sampleRate / r. Positions are floats
// counted in samples from the start of the queue.
//
// r, the bit rate used, is the chunk's bitRate, or the nominal bit rate when
// that is 0. The output chunk keeps the input's header, except sampleRate,
// which becomes r.
template <class T>
class BitDecoder : public SourceSink<T, T> {
public:
    BitDecoder() = default;
    BitDecoder(const BitDecoder&) = delete;
    BitDecoder& operator=(const BitDecoder&) = delete;
    ~BitDecoder() override { delete[] m_queuedSampleBuf; }

    // Bits per second assumed for chunks whose bitRate is 0; takes effect at the next chunk.
    void setNominalBitRate(uint32_t bitRate) { m_nominalBitRate.store(bitRate); }

    // phaseGain: share of a transition's timing error the next sampling
    // point moves by, (0, 1]; periodGain: share of that move the period
    // takes, [0, 1]. 0.25 and 0.25 at construction. A noisy stream of long
    // frames holds its clock better with smaller gains, at the price of a
    // slower lock. Take effect at the next chunk.
    void setLoopGains(float phaseGain, float periodGain)
    {
        m_phaseGain.store(phaseGain);
        m_periodGain.store(periodGain);
    }

    // Of a multi-bit symbol stream, the bits whose changes time the clock
    // (all at construction). A four-level stream whose high bit is the sign
    // of the frequency is timed by the sign alone where its low bit flips
    // with the noise, as it does on a two-level signal. Takes effect at the
    // next chunk.
    void setTimingMask(T mask) { m_timingMask.store(mask); }

    void getChunk(Chunk<T>* chunk) override
    {
        Chunk<T> in;
        if (!this->pullInput(&in))
            return;
        process(in, chunk);
        delete[] in.samples;
        this->notifySink();
    }

    // Queues the samples of in (which stays the caller's) and fills chunk with
    // the header described above and a new array of the bits now decided.
    void process(const Chunk<T>& in, Chunk<T>* chunk)
    {
        appendToQueue(m_queuedSampleBuf, m_queueCapacity, m_queuedSamples, in.samples, in.count);

        const uint32_t bitRate = in.bitRate ? in.bitRate : m_nominalBitRate.load();
        const float sampleRate = static_cast<float>(in.sampleRate);
        if (sampleRate != m_sampleRate || bitRate != m_bitRate) {
            m_sampleRate = sampleRate;
            m_bitRate = bitRate;
            m_bitPeriod = sampleRate / static_cast<float>(bitRate);
            m_halfBitPeriod = static_cast<float>(0.5 * m_bitPeriod);
        }

        *chunk = Chunk<T>(in);
        chunk->sampleRate = bitRate;
        chunk->count = 0;

        // A period below one sample (sample rate under the bit rate, or 0) or
        // beyond the float resolution of the positions cannot be followed: the
        // queue is dropped instead of growing without end.
        if (!(m_bitPeriod >= 1.0f && m_bitPeriod <= kMaxBitPeriod)) {
            chunk->samples = allocSamples<T>(0);
            m_queuedSamples = 0;
            m_position = 0.0f;
            return;
        }

        // The period stays within 0.975 .. 1.125 times sampleRate / r. Bounds
        // relative to the period reached so far would let a stretch of noise
        // walk it away by 2.5 % a chunk, out of reach of the loop, and the
        // decoder would not lock again on a clean signal.
        float p = m_bitPeriod;
        float half = m_halfBitPeriod;
        const T mask = m_timingMask.load();
        const float phaseGain = m_phaseGain.load();
        const float periodGain = m_periodGain.load();
        const float nominal = m_sampleRate / static_cast<float>(m_bitRate);
        const float pMax = static_cast<float>(1.125 * nominal);
        const float pMin = static_cast<float>(0.975 * nominal);

        const uint32_t queued = m_queuedSamples;
        const uint32_t bufSize = static_cast<uint32_t>(queued / (0.75 * pMin) + 16.0);
        T* out = allocSamples<T>(bufSize);
        chunk->samples = out;

        // pos <= limit keeps every index read below, up to trunc(pos + p) + 1,
        // under queued - 14. In a chunk of more than kRebaseAt samples, the
        // passed part of the queue is skipped (base) once pos reaches kRebaseAt,
        // so that pos keeps its resolution of a hundredth of a sample.
        uint32_t base = 0;
        float pos = m_position;
        float limit = truncatedLimit(queued, p);
        while (pos <= limit) {
            if (pos >= kRebaseAt) {
                const uint32_t k = static_cast<uint32_t>(pos);
                base += k;
                pos -= static_cast<float>(k);
            }
            const T* queue = m_queuedSampleBuf + base;
            const uint32_t available = queued - base;
            const uint32_t start = static_cast<uint32_t>(pos);
            uint32_t end = static_cast<uint32_t>(pos + p) + 2;
            if (end > available)
                end = available;
            const uint32_t t = firstDifferent(queue, start + 1, end, queue[start], mask);

            MURVANE_ASSERT((chunk->count >= 0) && (chunk->count < bufSize));
            pos = pos + p;
            out[chunk->count] = queue[static_cast<uint32_t>(pos)];
            chunk->count = chunk->count + 1;

            if (t < end && pos > static_cast<float>(t)) {
                const float e = (pos - static_cast<float>(t) - half) * phaseGain;
                pos = pos - e;
                p = p - periodGain * e;
                if (p > pMax)
                    p = pMax;
                if (p < pMin)
                    p = pMin;
                half = static_cast<float>(0.5 * p);
            }
            limit = truncatedLimit(available, p);
        }

        // A correction may carry pos up to p/8 past the limit + p, beyond the
        // queue for periods over 128 samples: what is left of pos then points
        // into the next chunk's samples.
        uint32_t n = base + static_cast<uint32_t>(pos);
        if (n > queued)
            n = queued;
        m_queuedSamples = queued - n;
        std::memmove(static_cast<void*>(m_queuedSampleBuf), m_queuedSampleBuf + n, sizeof(T) * m_queuedSamples);
        m_position = pos - static_cast<float>(n - base);
        m_bitPeriod = p;
        m_halfBitPeriod = half;
    }

private:

    // Longest period for which pos + p still resolves an eighth of a sample.
    static constexpr float kMaxBitPeriod = 1048576.0f;
    // Position (samples) beyond which a long chunk's passed samples are skipped.
    static constexpr float kRebaseAt = 65536.0f;

    // The last position a bit may start at: trunc(queued - p - 16), which
    // leaves room for the bit and the transition search past its end.
    static float truncatedLimit(uint32_t queued, float p)
    {
        return static_cast<float>(std::trunc(static_cast<double>(static_cast<float>(queued) - p) - 16.0));
    }

    // The first index in from .. end-1 whose sample differs from value in
    // the bits of mask, or end.
    static uint32_t firstDifferent(const T* samples, uint32_t from, uint32_t end, T value, T mask)
    {
        uint32_t t = from;
        if constexpr (std::is_same_v<T, bool>) {
            (void)mask;
        } else {
            value = static_cast<T>(value & mask);
        }
#if defined(__SSE2__)
        if constexpr (sizeof(T) == 1 && !std::is_same_v<T, bool>) {
            // 16 samples a compare; the bits of the mask mark the equal ones.
            const __m128i values = _mm_set1_epi8(static_cast<char>(value));
            const __m128i masks = _mm_set1_epi8(static_cast<char>(mask));
            for (; t + 16 <= end; t += 16) {
                const __m128i block = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + t)), masks);
                const unsigned differing = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, values))) & 0xFFFFu;
                if (differing)
                    return t + static_cast<uint32_t>(__builtin_ctz(differing));
            }
        } else if constexpr (std::is_same_v<T, bool>) {
            const __m128i values = _mm_set1_epi8(static_cast<char>(value));
            for (; t + 16 <= end; t += 16) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + t));
                const unsigned differing = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, values))) & 0xFFFFu;
                if (differing)
                    return t + static_cast<uint32_t>(__builtin_ctz(differing));
            }
        }
#endif
        if constexpr (std::is_same_v<T, bool>) {
            while (t < end && samples[t] == value)
                ++t;
        } else {
            while (t < end && static_cast<T>(samples[t] & mask) == value)
                ++t;
        }
        return t;
    }

    static constexpr T allBits()
    {
        if constexpr (std::is_same_v<T, bool>)
            return true;
        else
            return static_cast<T>(~T());
    }


    std::atomic<uint32_t> m_nominalBitRate{1200};
    std::atomic<T> m_timingMask{allBits()};
    std::atomic<float> m_phaseGain{0.25f};
    std::atomic<float> m_periodGain{0.25f};
    T* m_queuedSampleBuf = nullptr;
    uint32_t m_queueCapacity = 0;
    uint32_t m_queuedSamples = 0;
    float m_position = 0.0f;     // sampling position, samples from the start of the queue
    float m_sampleRate = -1.0f;  // samples/s the period was computed for
    uint32_t m_bitRate = 0;      // bit/s the period was computed for
    float m_bitPeriod = -1.0f;   // samples per bit
    float m_halfBitPeriod = -1.0f;
};
