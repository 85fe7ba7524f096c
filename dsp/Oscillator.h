#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "Types.h"

// A numerically controlled oscillator: a unit phasor turned by a fixed angle per
// step with one complex multiplication. Rounding lets |p|² drift by a few units
// of 2^-24 per step; every 256th step (the first included) the phasor is scaled
// by g = (3 − |p|²)/2, one Newton step towards 1/|p|: it turns |p|² = 1 + ε
// into 1 + O(ε²), so |p| stays within the drift of 256 steps (a few 1e-5) of 1
// however long the oscillator runs. A plain value type; sine and cosine are
// evaluated only when the frequency changes.
class Oscillator {
public:
    // Sets the rotation per step to 2π·frequency/sampleRate radians. The phasor
    // and the step count are kept, so a retuned oscillator continues from its
    // current phase.
    // frequency: Hz, negative for clockwise rotation
    // sampleRate: steps per second, > 0
    void setFrequency(double frequency, double sampleRate)
    {
        m_phaseStep = static_cast<float>(2.0 * std::numbers::pi * frequency / sampleRate);
        m_stepSine = std::sin(m_phaseStep);
        m_stepCosine = std::cos(m_phaseStep);
    }

    // Advances the phasor by one phase step.
    void step()
    {
        float re = m_stepCosine * m_real - m_stepSine * m_imag;
        float im = m_stepSine * m_real + m_stepCosine * m_imag;
        if ((m_stepCount & 0xFFu) == 0) {
            const float g = 1.5f - 0.5f * (re * re + im * im);
            re *= g;
            im *= g;
        }
        ++m_stepCount;
        m_real = re;
        m_imag = im;
    }

    // For each sample in order: one step, then sample ×= phasor. The phasor
    // sequence is exactly that of repeated step() calls, so the result does not
    // depend on how a stream is cut into calls. Afterwards a phasor that is no
    // longer near unit magnitude (NaN from a step set for a zero rate, or 0
    // from a step never set) is put back to 1 + 0j, as at construction, so
    // that later well-set steps work again.
    void rotate(Complex<float>* samples, uint32_t count)
    {
        // The phasor recursion is serial; everything it needs is kept in
        // locals so that the loop carries no memory dependence.
        float* __restrict data = &samples[0].re;
        const float c = m_stepCosine;
        const float s = m_stepSine;
        float pr = m_real;
        float pi = m_imag;
        uint32_t n = m_stepCount;
        for (uint32_t i = 0; i < count; ++i) {
            float r = c * pr - s * pi;
            float q = s * pr + c * pi;
            if ((n & 0xFFu) == 0) {
                const float g = 1.5f - 0.5f * (r * r + q * q);
                r *= g;
                q *= g;
            }
            ++n;
            pr = r;
            pi = q;
            const float xr = data[2 * i];
            const float xi = data[2 * i + 1];
            data[2 * i] = pr * xr - pi * xi;
            data[2 * i + 1] = pr * xi + pi * xr;
        }
        m_stepCount = n;
        const float power = pr * pr + pi * pi;
        if (power > 0.5f && power < 1.5f) {
            m_real = pr;
            m_imag = pi;
        } else {
            m_real = 1.0f;
            m_imag = 0.0f;
        }
    }

    float real() const { return m_real; }
    float imag() const { return m_imag; }
    float phaseStep() const { return m_phaseStep; }

private:
    float m_phaseStep = 0.0f;  // radians per step
    float m_stepSine = 0.0f;   // sin of the phase step
    float m_stepCosine = 0.0f; // cos of the phase step
    float m_real = 1.0f;       // phasor
    float m_imag = 0.0f;
    uint32_t m_stepCount = 0;  // steps taken; its low 8 bits schedule the renormalisation
};
