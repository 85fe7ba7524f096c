#pragma once

#include <cstdint>

#include "Types.h"

// A phase-locked loop on complex samples that updates once per block of
// kBlockLength samples, counted along the stream: a band-pass prefilter, a
// correlation of the filtered block with the loop's own tone, whose argument is
// the block's phase error, and a proportional-integral loop filter whose
// frequency is held within a pull-in range around the nominal frequency. Within
// a block the loop's phase runs on linearly, φ0 + ω·k for the block's k-th
// sample; the error of the block moves the phase at the next block's start by
// α·N·e and the frequency by β·N·e (N the block length), which keeps the
// time constants of a loop with gains α and β stepped once per sample. A value
// type, fed by its owner; per sample it costs the prefilter, the correlation,
// the mixing and two phasor steps, a few multiply-adds each.
//
// On a real input (imaginary part zero) the filtered tone A·cos θ is
// (A/2)·(e^(jθ) + e^(−jθ)); turned back by the loop's phase φ and summed over
// the block, the first term gives e^(j(θ−φ)) and the second, at twice the
// tone's frequency, a small remainder, so the loop locks its phase to θ.
class PhaseLockedLoop {
public:
    static constexpr uint32_t kBlockLength = 32;
    // A beat the loop's frequency is moved by directly, Hz.
    static constexpr float kAssistBeatHz = 100.0f;

    // A loop that was never configured: phase and frequency 0, prefilter and
    // gains zero, so that its phase stays 0 and it passes samples unchanged.
    PhaseLockedLoop() { startBlock(); }

    // Sets the loop up, resets its phase to 0 and its frequency to the centre and
    // starts a block with the next sample. The prefilter's history is kept.
    // centre: nominal frequency in Hz, also the prefilter's centre
    // range: pull-in range in Hz either side of the centre, >= 0: the
    //   frequency never leaves it. Stepped once per block, the loop alone
    //   would pull in a tone only while its beat against the loop stays below
    //   about 1/23 of the block rate (350 Hz at 256000/s): a beat of the block
    //   rate over a smaller integer (400 Hz = 8000/20) repeats its errors with
    //   a mean of zero, a false lock. A steady beat above kAssistBeatHz is
    //   therefore measured from block to block and taken out of the frequency
    //   directly; below it the loop pulls in by itself, and a locked loop
    //   never sees such a beat, so the assist leaves it alone.
    // bandwidth: loop bandwidth parameter in Hz, > 0: the loop's natural
    //   frequency, at damping 1/√2 (proportional gain α = √2·2π·bandwidth/
    //   sampleRate per sample, integral gain β = α²/2; noise bandwidth
    //   3.33 × bandwidth)
    // sampleRate: samples per second, > 0
    // q: quality factor of the band-pass prefilter, > 0
    void configure(float centre, float range, float bandwidth, float sampleRate, float q);

    // Advances the loop over count samples and turns each by multiplier × the
    // loop's phase estimate for it, the one the loop made before the sample's
    // block. (The estimate after the sample, that for the next one, would turn
    // it ahead by multiplier × the tone's step: 0.93 rad for a 19 kHz pilot,
    // multiplier 2, at 256000/s.) When a block is complete the loop updates its
    // phase and frequency and starts the next one.
    void process(Complex<float>* samples, uint32_t count, float multiplier);

    // Samples of the current block taken so far, in [0, kBlockLength).
    uint32_t position() const { return m_position; }
    // Tracked frequency in radians per sample, held for the current block.
    float frequency() const { return m_frequency; }
    // Phase estimate in radians for the next sample, in [−π, π]: the estimate
    // for the block's first sample plus frequency() × position(), wrapped.
    float phase() const;

private:
    void startBlock();
    void finishBlock();
    void recover();
    void startMixer(float multiplier);

    // Band-pass prefilter y = b0·(x − x2) − a1·y1 − a2·y2 (b1 = 0, b2 = −b0).
    float m_b0 = 0.0f;
    float m_a1 = 0.0f;
    float m_a2 = 0.0f;
    Complex<float> m_x1{}, m_x2{}, m_y1{}, m_y2{};

    float m_proportionalGain = 0.0f; // radians of phase correction per block per radian of error
    float m_integralGain = 0.0f;     // radians per sample of frequency correction per block per radian of error
    float m_minFrequency = 0.0f;     // radians per sample
    float m_maxFrequency = 0.0f;     // radians per sample
    float m_centreFrequency = 0.0f;  // radians per sample, as configure set the frequency
    float m_frequency = 0.0f;        // radians per sample
    float m_blockPhase = 0.0f;       // radians: the estimate for the block's first sample

    // The beat assist. A block's error less the last one's, plus the last
    // correction of the phase, is the beat's phase advance over the block; as a
    // unit phasor it is averaged (one-pole, over 256 blocks) into m_beat, whose
    // argument is the steady beat and whose magnitude near 1 tells a steady
    // beat from noise (which averages to nearly 0).
    float m_lastError = 0.0f;        // radians, the last block's error
    bool m_haveLastError = false;    // m_lastError is from the block before this one
    Complex<float> m_beat{};         // average of e^(j·beat advance per block)
    float m_assistCos = 1.0f;        // cosine of kAssistBeatHz's advance over one block

    // The block so far. The phasors run by repeated multiplication from the
    // block's start, where they are set from the phase and frequency.
    uint32_t m_position = 0;
    Complex<float> m_correlation{};   // Σ filtered sample · e^(−j·estimate)
    Complex<float> m_detector{};      // e^(−j·estimate) for the next sample
    Complex<float> m_detectorStep{};  // e^(−j·frequency)
    Complex<float> m_mixer{};         // e^(j·multiplier·estimate) for the next sample
    Complex<float> m_mixerStep{};     // e^(j·multiplier·frequency)
    float m_mixerMultiplier = 0.0f; // the multiplier the mixer's phasors are for
};
