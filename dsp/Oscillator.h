#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "Types.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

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
    // the samples are turned by four interleaved phasors ("lanes") instead:
    // sample m after the lanes were started (by the first rotate after
    // setFrequency or step) is turned by lane m mod 4, which then moves on by
    // the step to the fourth power. The lanes start from the current phasor
    // turned by 1, 2, 3 and 4 steps (those powers taken in double precision),
    // so they follow step()'s tone to within rounding. A lane's arithmetic
    // depends only on its own samples, in the same order, so the result does
    // not depend on how a stream is cut into calls. Every lane is renormalised
    // as step() does, on every 64th of its own steps (every 256th sample), the
    // first included. Afterwards a phasor that is no longer near unit
    // magnitude (NaN from a step set for a zero rate, or 0 from a step never
    // set) is put back to 1 + 0j, as at construction, so that later well-set
    // steps work again.
    void rotate(Complex<float>* samples, uint32_t count)
    {
        if (count == 0)
            return;
        if (!m_lanesValid)
            startLanes();
        float* __restrict data = &samples[0].re;
        uint32_t i = 0;
        for (; i < count && m_nextLane != 0; ++i)
            rotateOne(data + 2 * i);
#if defined(__SSE2__)
        if (i + 4 <= count) {
            const __m128 step4 = _mm_setr_ps(m_step4Cosine, m_step4Sine, m_step4Cosine, m_step4Sine);
            __m128 lanes01 = _mm_loadu_ps(m_lanes);
            __m128 lanes23 = _mm_loadu_ps(m_lanes + 4);
            __m128 used23 = lanes23;
            uint32_t cycles = m_laneCycles;
            for (; i + 4 <= count; i += 4) {
                _mm_storeu_ps(data + 2 * i, multiply(_mm_loadu_ps(data + 2 * i), lanes01));
                _mm_storeu_ps(data + 2 * i + 4, multiply(_mm_loadu_ps(data + 2 * i + 4), lanes23));
                used23 = lanes23;
                lanes01 = multiply(lanes01, step4);
                lanes23 = multiply(lanes23, step4);
                if ((cycles & 0x3Fu) == 0) {
                    lanes01 = renormalise(lanes01);
                    lanes23 = renormalise(lanes23);
                }
                ++cycles;
            }
            _mm_storeu_ps(m_lanes, lanes01);
            _mm_storeu_ps(m_lanes + 4, lanes23);
            m_laneCycles = cycles;
            alignas(16) float used[4];
            _mm_store_ps(used, used23);
            m_real = used[2];
            m_imag = used[3];
        }
#endif
        for (; i < count; ++i)
            rotateOne(data + 2 * i);
        m_stepCount += count;

        bool healthy = nearUnit(m_real, m_imag);
        for (int l = 0; l < 4; ++l)
            healthy = healthy && nearUnit(m_lanes[2 * l], m_lanes[2 * l + 1]);
        if (!healthy) {
            m_real = 1.0f;
            m_imag = 0.0f;
            m_lanesValid = false;
        }
    }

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

    static bool nearUnit(float re, float im)
    {
        const float power = re * re + im * im;
        return power > 0.5f && power < 1.5f;
    }

    // The four lanes from the current phasor p: lane k − 1 = p·e^(jkθ).
    void startLanes()
    {
        for (int k = 1; k <= 4; ++k) {
            const double angle = double(m_phaseStep) * k;
            const float c = static_cast<float>(std::cos(angle));
            const float s = static_cast<float>(std::sin(angle));
            m_lanes[2 * (k - 1)] = m_real * c - m_imag * s;
            m_lanes[2 * (k - 1) + 1] = m_real * s + m_imag * c;
        }
        const double angle4 = double(m_phaseStep) * 4;
        m_step4Cosine = static_cast<float>(std::cos(angle4));
        m_step4Sine = static_cast<float>(std::sin(angle4));
        m_nextLane = 0;
        m_laneCycles = 0;
        m_lanesValid = true;
    }

    // One sample by the next lane, in the same arithmetic as the vector loop.
    void rotateOne(float* x)
    {
        float* lane = m_lanes + 2 * m_nextLane;
        const float pr = lane[0], pi = lane[1];
        const float xr = x[0], xi = x[1];
        x[0] = xr * pr - xi * pi;
        x[1] = xi * pr + xr * pi;
        m_real = pr;
        m_imag = pi;
        float r = pr * m_step4Cosine - pi * m_step4Sine;
        float q = pi * m_step4Cosine + pr * m_step4Sine;
        if ((m_laneCycles & 0x3Fu) == 0)
            renormalise(r, q);
        lane[0] = r;
        lane[1] = q;
        if (++m_nextLane == 4) {
            m_nextLane = 0;
            ++m_laneCycles;
        }
    }

#if defined(__SSE2__)
    // Two complex products a·b at once, each (ar·br − ai·bi, ai·br + ar·bi)
    // rounded exactly as the scalar expressions of rotateOne.
    static __m128 multiply(__m128 a, __m128 b)
    {
        const __m128 bRe = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 bIm = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 aSwapped = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 t1 = _mm_mul_ps(a, bRe);        // ar·br, ai·br
        const __m128 t2 = _mm_mul_ps(aSwapped, bIm); // ai·bi, ar·bi
        const __m128 signs = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
        return _mm_add_ps(t1, _mm_xor_ps(t2, signs));
    }

    // g = 1.5 − 0.5·(re² + im²) per phasor, as step() does.
    static __m128 renormalise(__m128 v)
    {
        const __m128 squares = _mm_mul_ps(v, v);
        const __m128 power = _mm_add_ps(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128 g = _mm_sub_ps(_mm_set1_ps(1.5f), _mm_mul_ps(_mm_set1_ps(0.5f), power));
        return _mm_mul_ps(v, g);
    }
#endif

    float m_phaseStep = 0.0f;  // radians per step
    float m_stepSine = 0.0f;   // sin of the phase step
    float m_stepCosine = 0.0f; // cos of the phase step
    float m_real = 1.0f;       // phasor
    float m_imag = 0.0f;
    uint32_t m_stepCount = 0;  // steps taken; its low 8 bits schedule the renormalisation

    // The lanes of rotate(): the phasors for the next four samples in lane
    // order (re, im pairs), and the step to the fourth power.
    float m_lanes[8] = {};
    float m_step4Cosine = 1.0f;
    float m_step4Sine = 0.0f;
    uint32_t m_nextLane = 0;   // lane of the next sample, 0..3
    uint32_t m_laneCycles = 0; // completed rounds of the four lanes; schedules their renormalisation
    bool m_lanesValid = false; // false: the next rotate starts the lanes from the phasor
};
