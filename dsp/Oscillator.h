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
        m_lanesValid = false;
    }

    // Advances the phasor by one phase step.
    void step()
    {
        float re = m_stepCosine * m_real - m_stepSine * m_imag;
        float im = m_stepSine * m_real + m_stepCosine * m_imag;
        if ((m_stepCount & 0xFFu) == 0)
            renormalise(re, im);
        ++m_stepCount;
        m_real = re;
        m_imag = im;
        m_lanesValid = false;
    }

    // For each sample in order: one step, then sample ×= phasor. One serial
    // recursion would cost the latency of a multiply and an add per sample, so
    // the samples are turned by sixteen interleaved phasors ("lanes") instead:
    // sample m after the lanes were started (by the first rotate after
    // setFrequency or step) is turned by lane m mod 16, which then moves on by
    // the step to the sixteenth power. The lanes start from the current phasor
    // turned by 1 to 16 steps (those powers taken in double precision), so they
    // follow step()'s tone to within rounding. A lane's arithmetic depends
    // only on its own samples, in the same order, and is the same in every
    // code path (each product and sum rounded on its own, no fused
    // multiply-add), so the result depends neither on how a stream is cut
    // into calls nor on the instruction set. Every lane is renormalised as
    // step() does, on every 16th of its own steps (every 256th sample), the
    // first included. Afterwards a phasor that is no longer near unit
    // magnitude (NaN from a step set for a zero rate, or 0 from a step never
    // set) is put back to 1 + 0j, as at construction, so that later well-set
    // steps work again.
    void rotate(Complex<float>* samples, uint32_t count);

    float real() const { return m_real; }
    float imag() const { return m_imag; }
    float phaseStep() const { return m_phaseStep; }

private:
    // One Newton step of the magnitude towards 1: p ×= (3 − |p|²)/2.
    static void renormalise(float& re, float& im)
    {
        const float g = 1.5f - 0.5f * (re * re + im * im);
        re *= g;
        im *= g;
    }

    // Sixteen: four AVX2 registers (eight SSE2 ones) whose step recursions
    // overlap; with eight lanes each round waited on the last one's multiply.
    static constexpr uint32_t kLanes = 16;

    // The lanes from the current phasor p: lane k − 1 = p·e^(jkθ), k = 1..16.
    void startLanes();

    float m_phaseStep = 0.0f;  // radians per step
    float m_stepSine = 0.0f;   // sin of the phase step
    float m_stepCosine = 0.0f; // cos of the phase step
    float m_real = 1.0f;       // phasor
    float m_imag = 0.0f;
    uint32_t m_stepCount = 0;  // steps taken; its low 8 bits schedule the renormalisation

    // The lanes of rotate(): the phasors for the next sixteen samples in lane
    // order (re, im pairs), and the step to the sixteenth power.
    float m_lanes[2 * kLanes] = {};
    float m_stepLanesCosine = 1.0f;
    float m_stepLanesSine = 0.0f;
    uint32_t m_nextLane = 0;   // lane of the next sample, 0..15
    uint32_t m_laneCycles = 0; // completed rounds of the lanes; schedules their renormalisation
    bool m_lanesValid = false; // false: the next rotate starts the lanes from the phasor
};
