#pragma once

#include "Block.h"

// Turns the bits of one HDLC frame (each chunk pulled is one whole frame, the
// flags excluded) into its bytes. The zero a transmitter stuffs after five ones
// is removed wherever it is, the frame's last bit included. A frame with six
// ones in a row (an abort, or a flag) or whose destuffed length is not a whole
// number of bytes is dropped. Bytes are packed least significant bit first, the
// order of transmission. The frame check sequence is left to the next block.
class AX25DestuffAndPack : public SourceSink<unsigned char, bool> {
public:
    // The output carries the pulled chunk's header and the frame's bytes, or no
    // samples when the frame was dropped. Notifies whenever a frame was pulled.
    void getChunk(Chunk<unsigned char>* chunk) override;
};
