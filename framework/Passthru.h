#pragma once

#include "Block.h"

// Hands chunks on unchanged.
template <class T>
class Passthru : public SourceSink<T, T> {
public:
    void getChunk(Chunk<T>* chunk) override
    {
        Source<T>* source = this->m_source.load();
        if (!source)
            return;
        source->getChunk(chunk);
        if (chunk->samples)
            this->notifySink();
    }
};
