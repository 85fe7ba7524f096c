#pragma once

#include <atomic>
#include <cstdint>

#include "BinaryMedianFilter.h"
#include "Block.h"

// The stream plumbing of the filters that slide a window of
// w = slidingFilterWidth(sampleRate, symbolRate) samples over a symbol stream
// (ModeFilter, SymbolBitFilter): each chunk's samples join the queue, every
// window now complete gives one output, and the last w + 1 samples wait in the
// queue for the next chunk, so the output is one continuous stream however the
// input is cut. A derived filter supplies the vote over the windows.
template <class T>
class SlidingSymbolFilter : public SourceSink<T, T> {
public:
    SlidingSymbolFilter() = default;
    SlidingSymbolFilter(const SlidingSymbolFilter&) = delete;
    SlidingSymbolFilter& operator=(const SlidingSymbolFilter&) = delete;
    ~SlidingSymbolFilter() override { delete[] m_queuedSampleBuf; }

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
    // in's header and a new array of the outputs now complete.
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
        filterWindows(out, count, filterWidth);
        dropQueueFront(m_queuedSampleBuf, m_queuedSamples, count);
    }

protected:
    // out[i] for i < count from the window of queued samples i .. i + filterWidth − 1;
    // the queue holds at least count + filterWidth + 1 samples.
    virtual void filterWindows(T* out, uint32_t count, uint32_t filterWidth) = 0;

    T* m_queuedSampleBuf = nullptr;

private:
    std::atomic<uint32_t> m_symbolRate{0};
    uint32_t m_queueCapacity = 0;
    uint32_t m_queuedSamples = 0;
};
