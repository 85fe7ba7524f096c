#pragma once

#include <cstdint>

#include "Block.h"

// Finds the HDLC flags (0x7E) that delimit AX.25 frames in a decoded bit
// stream and hands on the bits of one frame per chunk.
class AX25FrameDetector : public SourceSink<bool, bool> {
public:
    AX25FrameDetector() = default;
    AX25FrameDetector(const AX25FrameDetector&) = delete;
    AX25FrameDetector& operator=(const AX25FrameDetector&) = delete;
    ~AX25FrameDetector() override;

    void getChunk(Chunk<bool>* chunk) override;
};
