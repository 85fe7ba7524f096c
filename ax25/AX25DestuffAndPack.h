#pragma once

#include "Block.h"

// Removes the stuffed zeros of one frame's bits and packs them into bytes.
class AX25DestuffAndPack : public SourceSink<unsigned char, bool> {
public:
    void getChunk(Chunk<unsigned char>* chunk) override;
};
