#pragma once

#include <atomic>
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
    ~SampleDumper() override { delete[] m_retired; }

    // Passes the chunk on unchanged after copying it into the history (which
    // drops its oldest chunks when full). Notifies nobody: the blocks behind do.
    // Lending, the history keeps the chunk's own array instead of a copy and
    // the caller gets the chunk lent: it reads the samples until its next
    // pull and neither writes nor frees them (IQBalancer::setInputLent).
    void getChunk(Chunk<T>* chunk) override
    {
        Source<T>* source = this->m_source.load();
        MURVANE_ASSERT(source);
        source->getChunk(chunk);
        std::lock_guard lock(m_dumpMutex);
        // The chunk lent last is done with: this is the next pull.
        delete[] m_retired;
        m_retired = nullptr;
        m_lent = nullptr;
        if (!chunk->samples)
            return;
        if (m_lending.load(std::memory_order_relaxed)) {
            m_history.adopt(*chunk);
            m_lent = chunk->samples;
        } else {
            m_history.writeSamples(*chunk);
        }
    }

    // Lend the history's arrays to the block behind instead of copying them
    // (off by default). Set before the stream runs, with the block behind
    // told (IQBalancer::setInputLent).
    void setLending(bool on) { m_lending.store(on, std::memory_order_relaxed); }

    // History limit in bytes.
    void setMaxSize(uint32_t bytes) { m_history.setMaxSize(bytes); }

    // Writes the history to fileName and empties it. A file that cannot be
    // created or written is reported in the log and the history is kept, so a
    // failed save loses no sample. Returns whether the file was written.
    bool dumpSamples(const std::string& fileName);

    uint64_t historyBytes() const { return m_history.queuedBytes(); }
    // Calls visit(const Chunk<T>&) for the chunks of the history, oldest first.
    template <class Visit>
    void forEachHistoryChunk(Visit&& visit)
    {
        std::lock_guard lock(m_dumpMutex);
        m_history.forEachChunk([&visit](const Chunk<T>& chunk) {
            visit(chunk);
            return true;
        });
    }

private:
    // Empties the history after a dump; a chunk still lent is kept until the
    // next pull. Under m_dumpMutex.
    void clearHistory();

    SampleQueue<T, T> m_history{"history"};
    std::mutex m_dumpMutex; // held while a chunk enters the history and for a whole dump
    std::atomic<bool> m_lending{false};
    T* m_lent = nullptr;    // the array lent by the last pull, still in the history; under m_dumpMutex
    T* m_retired = nullptr; // that array once the history let it go, freed at the next pull; under m_dumpMutex
};

template <>
bool SampleDumper<Complex<float>>::dumpSamples(const std::string& fileName);

template <>
void SampleDumper<Complex<float>>::clearHistory();
