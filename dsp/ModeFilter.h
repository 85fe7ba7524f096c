#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "BinaryMedianFilter.h"
#include "Block.h"

// Removes short glitches from a stream of multi-level symbols with a sliding
// mode (majority vote) over w = slidingFilterWidth(sampleRate, symbolRate)
// samples. Output sample k of the stream is the most frequent value of input
// samples k .. k+w-1, ties going to the lowest value; the last w + 1 samples
// wait in the queue for the next chunk. Every sample must be below radix, the
// number of distinct symbol values; a larger one stops the program.
template <class T, uint32_t radix>
class ModeFilter : public SourceSink<T, T> {
    static_assert(radix >= 1, "a symbol alphabet has at least one value");

public:
    ModeFilter() = default;
    ModeFilter(const ModeFilter&) = delete;
    ModeFilter& operator=(const ModeFilter&) = delete;
    ~ModeFilter() override { delete[] m_queuedSampleBuf; }

    // Symbols per second the window is sized for; takes effect at the next chunk.
    void setSymbolRate(uint32_t symbolRate) { m_symbolRate.store(symbolRate); }

    void getChunk(Chunk<T>* chunk) override
    {
        Chunk<T> in;
        if (!this->pullInput(&in))
            return;
        process(in, chunk);
        delete[] in.samples;
        this->notifySink();
    }

    // Queues the samples of in (which stays the caller's) and fills chunk with
    // in's header and a new array of the modes now complete.
    void process(const Chunk<T>& in, Chunk<T>* chunk)
    {
        const uint32_t filterWidth = slidingFilterWidth(in.sampleRate, m_symbolRate.load());
        appendToQueue(m_queuedSampleBuf, m_queueCapacity, m_queuedSamples, in.samples, in.count);

        *chunk = Chunk<T>(in);
        const uint32_t count = m_queuedSamples > filterWidth + 1 ? m_queuedSamples - filterWidth - 1 : 0;
        chunk->count = count;
        T* out = allocSamples<T>(count);
        chunk->samples = out;
        if (count == 0)
            return;

        uint32 histogram[radix] = {};
        for (uint32_t i = 0; i < filterWidth; ++i) {
            MURVANE_ASSERT((uint32)m_queuedSampleBuf[i] < radix);
            ++histogram[m_queuedSampleBuf[i]];
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t mode = 0;
            for (uint32_t v = 1; v < radix; ++v)
                if (histogram[v] > histogram[mode])
                    mode = v;
            out[i] = static_cast<T>(mode);
            MURVANE_ASSERT((uint32)m_queuedSampleBuf[i] < radix);
            --histogram[m_queuedSampleBuf[i]];
            MURVANE_ASSERT((uint32)m_queuedSampleBuf[i+filterWidth] < radix);
            ++histogram[m_queuedSampleBuf[i + filterWidth]];
        }

        dropQueueFront(m_queuedSampleBuf, m_queuedSamples, count);
    }

private:
    using uint32 = uint32_t;


    std::atomic<uint32_t> m_symbolRate{0};
    T* m_queuedSampleBuf = nullptr;
    uint32_t m_queueCapacity = 0;
    uint32_t m_queuedSamples = 0;
};
