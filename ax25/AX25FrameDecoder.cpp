#include "AX25FrameDecoder.h"

void AX25FrameDecoder::getChunk(Chunk<unsigned char>*) {}
