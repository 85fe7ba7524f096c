#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Block.h"

// Differential decoding: output bit n compares input bit n with input bit
// n - Distance, the bits before the first one of the stream counting as false.
// MarkOnEqual 1 gives (x[n] == x[n - Distance]), MarkOnEqual 0 gives
// (x[n] != x[n - Distance]). NRZDecoder<1, 1> is NRZI decoding (no transition
// is 1); NRZDecoder<0, 2> undoes the differential coding of RDS. The history
// persists across chunks for the life of the block.
template <int MarkOnEqual, uint32_t Distance>
class NRZDecoder : public SourceSink<bool, bool> {
    static_assert(MarkOnEqual == 0 || MarkOnEqual == 1, "MarkOnEqual is 0 or 1");
    static_assert(Distance >= 1, "a bit is compared with an earlier one");

public:
    void getChunk(Chunk<bool>* chunk) override
    {
        MURVANE_ASSERT(m_source);
        Source<bool>* const source = m_source.load();
        source->getChunk(chunk);
        if (!chunk->samples || chunk->count == 0)
            return;
        process(chunk->samples, chunk->count);
        notifySink();
    }

    // Decodes count bits in place. With x and y each 0 or 1, the output
    // (x == y) == MarkOnEqual is x ^ y ^ MarkOnEqual. The bits from Distance on
    // are decoded last to first, so that x[n − Distance] is still the input
    // when bit n is replaced.
    void process(bool* bits, uint32_t count)
    {
        // The history after this chunk: inputs count − Distance .. count − 1,
        // from the chunk where it is long enough, else from the old history.
        bool next[Distance];
        for (uint32_t k = 0; k < Distance; ++k)
            next[k] = count + k >= Distance ? bits[count + k - Distance] : m_history[count + k];

        unsigned char* x = reinterpret_cast<unsigned char*>(bits);
        const unsigned char mark = MarkOnEqual;
        uint32_t i = count;
#if defined(__SSE2__)
        // 16 bits at a time; a block reads only inputs below its own end, none
        // of them replaced yet.
        const __m128i marks = _mm_set1_epi8(static_cast<char>(mark));
        for (; i >= Distance + 16; i -= 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i - 16));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i - 16 - Distance));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i - 16), _mm_xor_si128(_mm_xor_si128(a, b), marks));
        }
#endif
        for (; i > Distance; --i)
            x[i - 1] = static_cast<unsigned char>(x[i - 1] ^ x[i - 1 - Distance] ^ mark);
        for (i = count < Distance ? count : Distance; i > 0; --i)
            x[i - 1] = static_cast<unsigned char>(x[i - 1] ^ static_cast<unsigned char>(m_history[i - 1]) ^ mark);

        for (uint32_t k = 0; k < Distance; ++k)
            m_history[k] = next[k];
    }

private:
    bool m_history[Distance] = {}; // the last Distance input bits, oldest first: x[−Distance] .. x[−1]
};
