#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "Block.h"

// FM de-emphasis: a one-pole low-pass y = (1 − a)·x + a·y_previous with
// a = exp(−1 / (rate·τ)), on the real and the imaginary part separately. Its
// corner lies at 1/(2πτ): 2122 Hz for τ = 75 µs. Works in place.
// It is the RC network 1/(1 + sτ) by the step-invariant (zero-order-hold)
// transform without that transform's one-sample delay (the pole e^(−1/(rate·τ))
// of the matched z-transform, unit gain at 0 Hz): the step response is the
// network's, 1 − e^(−t/τ), at t = (n + 1)/rate. Near half the rate it cuts
// less than the network: at 15 kHz and 32000/s −13.7 dB instead of −17.1 dB.
template <class T>
class FMDeemphasisFilter : public SourceSink<T, T> {
    static_assert(std::is_same_v<T, Complex<float>>, "de-emphasis filters complex float streams");

public:
    void getChunk(Chunk<T>* chunk) override
    {
        MURVANE_ASSERT(m_source);
        Source<T>* const source = m_source.load();
        source->getChunk(chunk);
        if (!chunk->samples)
            return;
        process(chunk->samples, chunk->count, chunk->sampleRate);
        this->notifySink();
    }

    // Time constant τ in seconds (> 0): 75e-6 for broadcast FM, 750e-6
    // for narrowband voice; used from the next chunk on.
    void setTimeConstant(float seconds) { m_timeConstant.store(seconds); }

    //   sampleRate: samples per second of the stream
    void process(T* samples, uint32_t count, uint32_t sampleRate)
    {
        const float a = expf(-1.0f / (static_cast<float>(sampleRate) * m_timeConstant.load()));
        const float b = 1.0f - a;
        float yRe = m_previousRe, yIm = m_previousIm;
        for (uint32_t i = 0; i < count; ++i) {
            yRe = b * samples[i].re + a * yRe;
            yIm = b * samples[i].im + a * yIm;
            samples[i].re = yRe;
            samples[i].im = yIm;
        }
        // A NaN or infinite sample would stay in the previous output for ever.
        m_previousRe = std::isfinite(yRe) ? yRe : 0.0f;
        m_previousIm = std::isfinite(yIm) ? yIm : 0.0f;
    }

private:
    using Sink<T>::m_source;

    std::atomic<float> m_timeConstant{75e-6f}; // seconds
    float m_previousRe = 0.0f;
    float m_previousIm = 0.0f;
};
