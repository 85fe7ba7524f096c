#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

#include "Block.h"
#include "SampleQueue.h"

// A pass-through block at the head of the main chain that keeps a copy of the
// most recent samples (the history) and saves it, on request, as a sample file.
template <class T>
class SampleDumper : public SourceSink<T, T> {
    static_assert(std::is_same_v<T, Complex<float>>, "the history holds I/Q samples");

public:
    // Passes the chunk on unchanged after copying it into the history (which
    // drops its oldest chunks when full). Notifies nobody: the blocks behind do.
    void getChunk(Chunk<T>* chunk) override
    {
        Source<T>* source = this->m_source.load();
        MURVANE_ASSERT(source);
        source->getChunk(chunk);
        if (!chunk->samples)
            return;
        std::lock_guard lock(m_dumpMutex);
        m_history.writeSamples(*chunk);
    }

    // History limit in bytes.
    void setMaxSize(uint32_t bytes) { m_history.setMaxSize(bytes); }

    // Writes the history to fileName and empties it. A file that cannot be
    // created or written is reported in the log and the history is kept, so a
    // failed save loses no sample. Returns whether the file was written.
    bool dumpSamples(const std::string& fileName);

    uint64_t historyBytes() const { return m_history.queuedBytes(); }

private:
    SampleQueue<T, T> m_history;
    std::mutex m_dumpMutex; // held while a chunk enters the history and for a whole dump
};

template <>
bool SampleDumper<Complex<float>>::dumpSamples(const std::string& fileName);
