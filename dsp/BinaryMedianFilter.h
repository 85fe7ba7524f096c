#pragma once

#include <cstdint>

#include "Block.h"

// Width in samples of the sliding windows of BinaryMedianFilter and ModeFilter:
// trunc(sampleRate / symbolRate · 0.75), made odd, so that the window spans
// three quarters of a symbol and its vote never ties. The quotient is taken in
// single precision and the product in double, so 64000 / 1200 (53.333332f)
// gives 39. Symbol rate 0 (not configured) gives 1: no filtering.
inline uint32_t slidingFilterWidth(uint32_t sampleRate, uint32_t symbolRate)
{
    if (symbolRate == 0)
        return 1;
    const double width = static_cast<double>(static_cast<float>(sampleRate) / static_cast<float>(symbolRate)) * 0.75;
    return static_cast<uint32_t>(width) | 1u;
}

// Slices a complex stream to bits (part >= 0 is true) and removes glitches
// shorter than half the window with a sliding binary median. Output sample k of
// the stream is the median of sliced samples k .. k+w-1; the last w + 1 sliced
// samples wait in the queue for the next chunk, so the output is one continuous
// stream however the input is cut. A chunk that leaves no more than w + 1
// samples queued yields a chunk of count 0.
class BinaryMedianFilter : public SourceSink<bool, Complex<float>> {
public:
    BinaryMedianFilter() = default;
    BinaryMedianFilter(const BinaryMedianFilter&) = delete;
    BinaryMedianFilter& operator=(const BinaryMedianFilter&) = delete;
    ~BinaryMedianFilter() override;

    // Symbols per second the window is sized for; takes effect at the next chunk.
    void setSymbolRate(uint32_t symbolRate) { m_symbolRate.store(symbolRate); }
    // true: slice the real part; false: the imaginary part.
    void setUseRealPart(bool useRealPart) { m_useRealPart.store(useRealPart); }

    void getChunk(Chunk<bool>* chunk) override;

    // Queues the samples of in (which stays the caller's) and fills chunk with
    // in's header and a new array of the medians now complete.
    void process(const Chunk<Complex<float>>& in, Chunk<bool>* chunk);

private:
    void append(const Complex<float>* samples, uint32_t count, bool useRealPart);

    std::atomic<uint32_t> m_symbolRate{0};
    bool* m_queuedSampleBuf = nullptr;
    uint32_t m_queueCapacity = 0;
    uint32_t m_queuedSamples = 0;
    std::atomic<bool> m_useRealPart{false};
};
