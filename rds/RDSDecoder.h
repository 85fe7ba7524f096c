#pragma once

#include <cstdint>
#include <string>

#include "Block.h"

// Decodes RDS groups from the bit stream of the RDS branch: every data bit
// arrives twice, interleaved (once per biphase half-symbol), so two shift
// registers take alternate bits and each is searched for four valid blocks
// A, B, C/C', D. Results leave through Log, SetSubtitleText(2, ...) and
// SetRDSText; no samples are produced.
class RDSDecoder : public SourceSink<char, bool> {
public:
    // Consumes one chunk of bits from upstream; *chunk is returned untouched.
    void getChunk(Chunk<char>* chunk) override;

    // Feeds bits (any non-zero value is a 1) without the pull plumbing.
    void processBits(const bool* bits, uint32_t count);

    // One group of four information words (A is the PI code).
    void processGroup(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

    // Groups decoded since the last change of PI.
    int32_t groupCount() const;
};
