#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Types.h"

// The sample file: a 24-byte header of six big-endian 32-bit words, then per
// sample re and im as big-endian IEEE singles (an ".au" file with 32-bit float
// encoding and the I and Q parts as two channels).
namespace samplefile {

inline constexpr uint32_t kMagic = 0x2E736E64;        // ".snd"
inline constexpr uint32_t kDataOffset = 24;
inline constexpr uint32_t kDataSizeUnknown = 0xFFFFFFFF;
inline constexpr uint32_t kEncodingFloat32 = 6;
inline constexpr uint32_t kHeaderSampleRate = 44100;  // written always, whatever the stream's rate
inline constexpr uint32_t kChannels = 2;
inline constexpr uint32_t kHeaderSize = 24;
inline constexpr uint32_t kBytesPerSample = 8;

static_assert(std::endian::native == std::endian::little, "byte-order conversion assumes a little-endian host");

inline void putBigEndian32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

inline void writeHeader(unsigned char (&header)[kHeaderSize])
{
    const uint32_t words[6] = {kMagic, kDataOffset, kDataSizeUnknown, kEncodingFloat32, kHeaderSampleRate, kChannels};
    for (int i = 0; i < 6; ++i)
        putBigEndian32(header + 4 * i, words[i]);
}

// Swaps the byte order of every 32-bit word of n samples in place (host <->
// big-endian). The baseline x86-64 instruction set has no byte shuffle, so
// each 128-bit group swaps its 16-bit halves (a word shuffle), then the two
// bytes of every half (shifts); the scalar loop finishes an odd sample.
inline void swapSampleBytes(Complex<float>* samples, uint32_t n)
{
    uint32_t* words = reinterpret_cast<uint32_t*>(samples);
#if defined(__SSE2__)
    const uint32_t pairs = n / 2; // two samples, four words, per group
    for (uint32_t g = 0; g < pairs; ++g) {
        __m128i* p = reinterpret_cast<__m128i*>(words) + g;
        __m128i v = _mm_loadu_si128(p);
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        _mm_storeu_si128(p, v);
    }
    if (n % 2) {
        words[2 * (n - 1)] = __builtin_bswap32(words[2 * (n - 1)]);
        words[2 * (n - 1) + 1] = __builtin_bswap32(words[2 * (n - 1) + 1]);
    }
#else
    for (uint64_t i = 0; i < uint64_t(n) * 2; ++i)
        words[i] = __builtin_bswap32(words[i]);
#endif
}

} // namespace samplefile
