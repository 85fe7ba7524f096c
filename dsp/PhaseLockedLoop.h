#pragma once

#include <cmath>

#include "BiquadFilter.h"
#include "DspMath.h"
#include "Types.h"

// A phase-locked loop on complex samples: a band-pass prefilter, an atan2 phase
// detector and a proportional-integral loop filter whose frequency is held
// within a pull-in range around the nominal frequency. A value type, stepped
// once per sample by its owner.
//
// On a real input (imaginary part zero) the detector sees the sign of the
// filtered tone rather than its phase, but its mean error over a cycle is still
// the phase difference, so the loop locks its phase to θ of a tone A·cos θ.
class PhaseLockedLoop {
public:
    // Sets the loop up and resets its phase to 0 and its frequency to the centre.
    // The prefilter's history is kept.
    // centre: nominal frequency in Hz, also the prefilter's centre
    // range: pull-in range in Hz either side of the centre, >= 0
    // bandwidth: loop bandwidth parameter in Hz, > 0 (proportional gain √2·2π·bandwidth/sampleRate)
    // sampleRate: samples per second, > 0
    // q: quality factor of the band-pass prefilter, > 0
    void configure(float centre, float range, float bandwidth, float sampleRate, float q);

    // Advances the loop by one sample; the sample itself is not changed.
    void step(Complex<float> sample);

    // Phase estimate in radians, in [−π, π), after the last step.
    float phase() const { return m_phase; }
    // Tracked frequency in radians per sample.
    float frequency() const { return m_frequency; }

private:
    void recover();

    float m_proportionalGain = 0.0f; // radians of phase correction per radian of error
    float m_integralGain = 0.0f;     // radians per sample of frequency correction per radian of error
    float m_minFrequency = 0.0f;     // radians per sample
    float m_maxFrequency = 0.0f;     // radians per sample
    float m_frequency = 0.0f;        // radians per sample
    float m_phase = 0.0f;            // radians in [−π, π)
    BiquadFilter<Complex<float>> m_prefilter;
    float m_centreFrequency = 0.0f;  // radians per sample, as configure set the frequency
};

inline void PhaseLockedLoop::step(Complex<float> sample)
{
    Complex<float> x = sample;
    m_prefilter.process(x);
    const float c = std::cos(m_phase);
    const float s = std::sin(m_phase);
    // x·e^(−j·phase)
    const float re = x.re * c + x.im * s;
    const float im = x.im * c - x.re * s;
    // atan2 in double precision, rounded to float.
    const float error = atan2Rounded(im, re);
    // A NaN or infinity that reached the prefilter's recursion would stay in it
    // for ever; the error is NaN as soon as the filtered sample is.
    if (std::isnan(error)) {
        recover();
        return;
    }
    float frequency = m_frequency + m_integralGain * error;
    if (frequency < m_minFrequency)
        frequency = m_minFrequency;
    else if (frequency > m_maxFrequency)
        frequency = m_maxFrequency;
    m_frequency = frequency;
    // fmod(α·e + frequency + phase + 3π, 2π) − π: the sum in single precision,
    // the fmod in double precision.
    m_phase = wrapPhaseDifference(m_proportionalGain * error + m_frequency + m_phase);
}
