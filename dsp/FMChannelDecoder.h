#pragma once

#include <cstdint>

#include "Block.h"

// Stereo matrix: a (sum, difference) pair becomes (left, right) = (s + d, s − d).
// Works in place.
template <class T>
class FMChannelDecoder : public SourceSink<T, T> {
public:
    void getChunk(Chunk<T>* chunk) override
    {
        MURVANE_ASSERT(m_source);
        Source<T>* const source = m_source.load();
        source->getChunk(chunk);
        if (!chunk->samples)
            return;
        process(chunk->samples, chunk->count);
        this->notifySink();
    }

    static void process(T* samples, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            const auto s = samples[i].re, d = samples[i].im;
            samples[i].re = s + d;
            samples[i].im = s - d;
        }
    }

private:
    using Sink<T>::m_source;
};
