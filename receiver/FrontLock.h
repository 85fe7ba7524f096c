#pragma once

#include <mutex>

#include "Block.h"

// Hands on what it pulls from upstream, one pull at a time. The receiver's
// front (history, balancer, spectrum, downconverter) has no locks of its own;
// while a mode change hands the chain from one tail's worker to another, both
// workers may pull for a moment, and this is where they queue up. Sits between
// the downconverter and whichever tail is connected.
template <class T>
class FrontLock : public SourceSink<T, T> {
public:
    void getChunk(Chunk<T>* chunk) override
    {
        {
            // Held for the whole pull through the front. Lock order: a worker's
            // own source mutex, then this, then the queues inside the front.
            std::lock_guard lock(m_pullMutex);
            Source<T>* source = this->m_source.load();
            if (!source)
                return;
            source->getChunk(chunk);
        }
        if (chunk->samples)
            this->notifySink();
    }

private:
    std::mutex m_pullMutex;
};
