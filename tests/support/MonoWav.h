#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Writes 16-bit mono PCM as a WAV file (the 44-byte header, then the samples
// little-endian), for the peer decoders. Returns whether the file was written.
inline bool writeMonoWav(const std::string& path, uint32_t rate, const std::vector<int16_t>& samples)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const auto put32 = [f](uint32_t v) {
        const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    const auto put16 = [f](uint16_t v) {
        const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
        std::fwrite(b, 1, 2, f);
    };
    const auto bytes = uint32_t(2 * samples.size());
    std::fwrite("RIFF", 1, 4, f);
    put32(36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(16);
    put16(1); // PCM
    put16(1); // one channel
    put32(rate);
    put32(2 * rate);
    put16(2);
    put16(16);
    std::fwrite("data", 1, 4, f);
    put32(bytes);
    for (int16_t s : samples)
        put16(uint16_t(s));
    return std::fclose(f) == 0;
}
