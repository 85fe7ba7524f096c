#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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
// big-endian), on the x86-64 baseline. It has no byte shuffle, so each
// 128-bit group swaps its 16-bit halves (a word shuffle), then the two bytes
// of every half (shifts); the scalar loop finishes an odd sample.
inline void swapSampleBytesBaseline(Complex<float>* samples, uint32_t n)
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

#if defined(__x86_64__)
// The same with AVX2: one byte shuffle per four samples, eight per pass;
// the scalar loop finishes the last three or fewer.
__attribute__((target("arch=x86-64-v3"))) inline void swapSampleBytesAvx2(Complex<float>* samples, uint32_t n)
{
    uint32_t* words = reinterpret_cast<uint32_t*>(samples);
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, //
                                           3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    uint64_t i = 0;
    const uint64_t count = uint64_t(n) * 2;
    for (; i + 16 <= count; i += 16) {
        __m256i* p = reinterpret_cast<__m256i*>(words + i);
        const __m256i a = _mm256_loadu_si256(p), b = _mm256_loadu_si256(p + 1);
        _mm256_storeu_si256(p, _mm256_shuffle_epi8(a, order));
        _mm256_storeu_si256(p + 1, _mm256_shuffle_epi8(b, order));
    }
    if (i + 8 <= count) {
        __m256i* p = reinterpret_cast<__m256i*>(words + i);
        _mm256_storeu_si256(p, _mm256_shuffle_epi8(_mm256_loadu_si256(p), order));
        i += 8;
    }
    for (; i < count; ++i)
        words[i] = __builtin_bswap32(words[i]);
}
#endif

// Whether swapSampleBytes takes the AVX2 path (the processor has AVX2 and FMA).
inline bool swapSampleBytesUsesAvx2()
{
#if defined(__x86_64__)
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return avx2;
#else
    return false;
#endif
}

// Swaps the byte order of every 32-bit word of n samples in place, by the
// fastest path the processor runs (the same result on every path).
inline void swapSampleBytes(Complex<float>* samples, uint32_t n)
{
#if defined(__x86_64__)
    if (swapSampleBytesUsesAvx2()) {
        swapSampleBytesAvx2(samples, n);
        return;
    }
#endif
    swapSampleBytesBaseline(samples, n);
}

} // namespace samplefile
