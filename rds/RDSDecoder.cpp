#include "RDSDecoder.h"

void RDSDecoder::getChunk(Chunk<char>*)
{
    MURVANE_ASSERT(m_source);
    Chunk<bool> in;
    if (!pullInput(&in))
        return;
    processBits(in.samples, in.count);
    delete[] in.samples;
    notifySink();
}

void RDSDecoder::processBits(const bool*, uint32_t) {}

void RDSDecoder::processGroup(uint16_t, uint16_t, uint16_t, uint16_t) {}

int32_t RDSDecoder::groupCount() const { return 0; }
