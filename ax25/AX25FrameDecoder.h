#pragma once

#include "Block.h"

// Checks, logs and reassembles AX.25 frames; received files go to the working directory.
class AX25FrameDecoder : public SourceSink<unsigned char, unsigned char> {
public:
    void getChunk(Chunk<unsigned char>* chunk) override;
};
