#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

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
// big-endian); a plain loop the compiler vectorises.
inline void swapSampleBytes(Complex<float>* samples, uint32_t n)
{
    uint32_t* words = reinterpret_cast<uint32_t*>(samples);
    const uint64_t total = uint64_t(n) * 2;
    for (uint64_t i = 0; i < total; ++i)
        words[i] = __builtin_bswap32(words[i]);
}

} // namespace samplefile
