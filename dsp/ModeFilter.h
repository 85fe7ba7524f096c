#pragma once

#include <cstdint>

#include "Assert.h"
#include "SlidingSymbolFilter.h"

// Removes short glitches from a stream of multi-level symbols with a sliding
// mode (majority vote) over w = slidingFilterWidth(sampleRate, symbolRate)
// samples. Output sample k of the stream is the most frequent value of input
// samples k .. k+w-1, ties going to the lowest value (the stream plumbing is
// SlidingSymbolFilter's). Every sample must be below radix, the
// number of distinct symbol values; a larger one stops the program.
template <class T, uint32_t radix>
class ModeFilter : public SlidingSymbolFilter<T> {
    static_assert(radix >= 1, "a symbol alphabet has at least one value");

protected:
    void filterWindows(T* out, uint32_t count, uint32_t filterWidth) override
    {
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
    }

private:
    using uint32 = uint32_t;
    using SlidingSymbolFilter<T>::m_queuedSampleBuf;
};
