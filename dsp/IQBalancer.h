#pragma once

#include <cstdint>

#include "Block.h"

// Removes the DC offset of the I and Q channels of the raw receiver stream and
// scales I to the amplitude of Q. Phase (quadrature) imbalance is left as it is.
// Shows the DC estimate and the gain on subtitle line 1. Works in place.
class IQBalancer : public SourceSink<Complex<float>, Complex<float>> {
public:
    void getChunk(Chunk<Complex<float>>* chunk) override;

    // Balances count samples in place and updates subtitle line 1.
    //   sampleRate: samples per second of the stream; sets the 62.5 ms averaging time
    void process(Complex<float>* samples, uint32_t count, uint32_t sampleRate);

private:
    float m_dcEstimateRe = 0.0f; // running mean of I
    float m_dcEstimateIm = 0.0f; // running mean of Q
    float m_powerI = 0.0f;       // running mean of the squared DC-free I
    float m_powerQ = 0.0f;       // running mean of the squared DC-free Q
    float m_gain = 1.0f;         // factor applied to I: sqrt(Q power / I power)
    uint32_t m_samplesSinceGainUpdate = 0;
};
