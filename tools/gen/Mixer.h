#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "Types.h"

namespace gen {

// Moves a transmitter's baseband to its frequency offset and adds it into a
// band: dst[i] += level·src[i]·e^{jφ}, the phase φ advancing by the step per
// sample from 0 at the first sample mixed. A recursive phasor carries φ
// between exact corrections: every kResyncEvery samples it is set again from
// the phase kept in double precision, so its rounding error cannot grow.
class Mixer {
public:
    static constexpr uint64_t kResyncEvery = 1024;

    // step: rad per sample, 2π·offset/rate (any finite value; beyond ±π the
    // offset aliases as it would in a sampler). The phase carries on from
    // where it is.
    void setStep(double step)
    {
        const uint64_t intoRun = m_count % kResyncEvery;
        // Within a run the next correction's phase was advanced by the old step
        // over the samples still to come; they turn by the new one.
        if (intoRun != 0)
            m_nextPhase = std::remainder(m_nextPhase + (step - m_step) * double(kResyncEvery - intoRun),
                                         2.0 * std::numbers::pi);
        m_step = step;
        m_rotation = Complex<float>(std::cos(step), std::sin(step));
    }

    double step() const { return m_step; }

    // Adds level·src·e^{jφ} to the next n samples of dst.
    void mixAdd(Complex<float>* dst, const Complex<float>* src, uint32_t n, float level)
    {
        uint32_t i = 0;
        while (i < n) {
            const uint64_t intoRun = m_count % kResyncEvery;
            if (intoRun == 0) {
                m_phasor = Complex<float>(std::cos(m_nextPhase), std::sin(m_nextPhase));
                m_nextPhase = std::remainder(m_nextPhase + m_step * double(kResyncEvery), 2.0 * std::numbers::pi);
            }
            const auto run = static_cast<uint32_t>(std::min<uint64_t>(n - i, kResyncEvery - intoRun));
            Complex<float> p = m_phasor;
            const Complex<float> w = m_rotation;
            for (uint32_t j = 0; j < run; ++j) {
                const Complex<float> s = src[i + j];
                dst[i + j].re += level * (s.re * p.re - s.im * p.im);
                dst[i + j].im += level * (s.re * p.im + s.im * p.re);
                p *= w;
            }
            m_phasor = p;
            i += run;
            m_count += run;
        }
    }

private:
    double m_step = 0.0;
    double m_nextPhase = 0.0; // rad, −π..π
    Complex<float> m_phasor{1.0f, 0.0f};
    Complex<float> m_rotation{1.0f, 0.0f}; // e^{j·step}
    uint64_t m_count = 0;                  // samples mixed so far
};

} // namespace gen
