#include "AX25DestuffAndPack.h"

void AX25DestuffAndPack::getChunk(Chunk<unsigned char>*) {}
