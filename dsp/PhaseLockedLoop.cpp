#include "PhaseLockedLoop.h"

#include "DspMath.h"

void PhaseLockedLoop::configure(float centre, float range, float bandwidth, float sampleRate, float q)
{
    m_prefilter.design(BiquadType::Bandpass, centre, sampleRate, q);
    const float k = kTwoPi_f / sampleRate; // radians per sample per Hz
    m_proportionalGain = bandwidth * 1.4142135f * k;
    m_integralGain = m_proportionalGain * m_proportionalGain * 0.5f;
    m_frequency = k * centre;
    m_minFrequency = (centre - range) * k;
    m_maxFrequency = (centre + range) * k;
    m_phase = 0.0f;
    m_centreFrequency = m_frequency;
}

void PhaseLockedLoop::recover()
{
    m_prefilter.clearHistory();
    m_phase = 0.0f;
    m_frequency = m_centreFrequency;
}
