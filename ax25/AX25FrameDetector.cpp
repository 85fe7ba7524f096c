#include "AX25FrameDetector.h"

AX25FrameDetector::~AX25FrameDetector() = default;

void AX25FrameDetector::getChunk(Chunk<bool>*) {}
