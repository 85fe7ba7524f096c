#pragma once

#include <atomic>
#include <cstdint>

#include "Block.h"

// Decision-directed carrier tracker for binary phase-shift keying, fed with the
// (phase, phase step) pairs of a PhaseFreqDecoder. It follows the carrier phase
// with 1/16 of the phase error per sample plus the mean phase step (the carrier
// frequency offset). Output per sample: real part the symbol decision ±1.0,
// imaginary part either the phase step less its mean (frequency deviation free
// of the offset, for frequency-shift keying) or the phase error. Works in place.
class PhaseFreqBalancer : public SourceSink<Complex<float>, Complex<float>> {
public:
    void getChunk(Chunk<Complex<float>>* chunk) override;

    // Averaging time of the mean phase step, seconds (> 0); used from the next chunk on.
    void setTimeConstant(float seconds) { m_timeConstant.store(seconds); }
    // true: imaginary output is the phase error in radians instead of the
    // offset-free phase step; used from the next chunk on.
    void setPhaseErrorOutput(bool on) { m_phaseErrorOutput.store(on); }
    // true: the mean is taken over the phase step folded into [−π/2, π/2)
    // (Δ + π/2 reduced modulo π, less π/2), for a carrier keyed by 0 or π:
    // each symbol change puts a step of ±π into Δ, which on a clean signal
    // wraps to one sign every time and would pull the mean away from the
    // carrier offset by π times the share of samples with a change. Off at
    // construction: frequency-keyed users average Δ itself. Used from the next
    // chunk on.
    void setBPSKCarrier(bool on) { m_bpskCarrier.store(on); }

    // Tracks count samples in place: real part phase in radians, imaginary part
    // phase step in radians per sample.
    //   sampleRate: samples per second; with the time constant gives the mean's weight
    void process(Complex<float>* samples, uint32_t count, uint32_t sampleRate);

private:
    float m_referencePhase = 0.0f;              // tracked carrier phase, radians in (−2π, 2π)
    std::atomic<float> m_timeConstant{0.001f};  // seconds
    double m_meanPhaseStep = 0.0;               // radians per sample
    std::atomic<bool> m_phaseErrorOutput{false};
    std::atomic<bool> m_bpskCarrier{false};
};
