#include "AX25DestuffAndPack.h"

#include <cstdint>

namespace {

constexpr uint32_t kStuffingOnes = 5; // a zero follows every run of five ones

// Removes the stuffed zeros in place; returns the destuffed bit count, or 0
// when six ones follow each other.
uint32_t destuff(bool* bits, uint32_t count)
{
    uint32_t out = 0;
    uint32_t ones = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const bool bit = bits[i];
        if (ones == kStuffingOnes) {
            if (bit)
                return 0;
            ones = 0; // the stuffed zero
            continue;
        }
        bits[out++] = bit;
        ones = bit ? ones + 1 : 0;
    }
    return out;
}

} // namespace

void AX25DestuffAndPack::getChunk(Chunk<unsigned char>* chunk)
{
    Chunk<bool> in;
    if (!pullInput(&in))
        return;
    *chunk = Chunk<unsigned char>(in);
    chunk->count = 0;

    // out <= in.count: the writes never overtake the reads.
    const uint32_t bits = destuff(in.samples, in.count);
    if (bits != 0 && bits % 8 == 0) {
        const uint32_t bytes = bits / 8;
        unsigned char* out = allocSamples<unsigned char>(bytes);
        for (uint32_t k = 0; k < bytes; ++k) {
            const bool* b = in.samples + 8 * k;
            unsigned value = 0;
            for (unsigned j = 0; j < 8; ++j)
                value |= unsigned(b[j]) << j; // first received bit least significant
            out[k] = static_cast<unsigned char>(value);
        }
        chunk->samples = out;
        chunk->count = bytes;
    }
    delete[] in.samples;
    notifySink();
}
