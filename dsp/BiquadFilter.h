#pragma once

#include <cmath>
#include <numbers>
#include <type_traits>

#include "Assert.h"
#include "Types.h"

// Response kinds of a second-order section. The values are fixed: settings and
// callers store them as integers.
enum class BiquadType : int {
    Lowpass = 0,
    Highpass = 1,
    Bandpass = 2, // peak gain 1 at the centre frequency
    Notch = 3,
};

namespace biquad_detail {
// The coefficient type of a section: the sample type itself for real samples,
// the part type for complex ones (both parts share the real coefficients).
template <class T>
struct CoefficientOf {
    using type = T;
};
template <class U>
struct CoefficientOf<Complex<U>> {
    using type = U;
};
} // namespace biquad_detail

// A second-order IIR section in direct form I, designed by the bilinear
// transform with frequency prewarping (α = sin ω / 2Q). A value type: owners
// embed it and call process once per sample. A section that was never designed
// has all coefficients zero and outputs zeros.
template <class T>
class BiquadFilter {
public:
    using Coefficient = typename biquad_detail::CoefficientOf<T>::type;

    // Sets the coefficients; the history is kept, so a running section changes
    // its response from the next sample on.
    // type: response kind
    // frequency: corner (low-/high-pass) or centre (band-pass, notch) in Hz; the sign is ignored
    // sampleRate: samples per second, > 0
    // q: quality factor, > 0 (1/√2 gives a maximally flat low-/high-pass)
    void design(BiquadType type, float frequency, float sampleRate, float q)
    {
        const float omega = static_cast<float>(2.0 * std::numbers::pi * std::fabs(static_cast<double>(frequency)) /
                                               static_cast<double>(sampleRate));
        const float sine = std::sin(omega);
        const float cosine = std::cos(omega);
        const float alpha = sine / (2.0f * q);
        float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
        switch (type) {
        case BiquadType::Lowpass:
            b0 = (1.0f - cosine) / 2.0f;
            b1 = 1.0f - cosine;
            b2 = (1.0f - cosine) / 2.0f;
            break;
        case BiquadType::Highpass:
            b0 = (1.0f + cosine) / 2.0f;
            b1 = -(1.0f + cosine);
            b2 = (1.0f + cosine) / 2.0f;
            break;
        case BiquadType::Bandpass:
            b0 = alpha;
            b1 = 0.0f;
            b2 = -alpha;
            break;
        case BiquadType::Notch:
            b0 = 1.0f;
            b1 = -2.0f * cosine;
            b2 = 1.0f;
            break;
        default:
            MURVANE_ASSERT(0);
        }
        const float a0 = 1.0f + alpha;
        const float a1 = -2.0f * cosine;
        const float a2 = 1.0f - alpha;
        const float r = static_cast<float>(1.0 / static_cast<double>(a0));
        m_b0 = static_cast<Coefficient>(r * b0);
        m_b1 = static_cast<Coefficient>(r * b1);
        m_b2 = static_cast<Coefficient>(r * b2);
        m_a1 = static_cast<Coefficient>(r * a1);
        m_a2 = static_cast<Coefficient>(r * a2);
    }

    // Filters one sample in place and advances the history.
    void process(T& sample)
    {
        T y;
        if constexpr (std::is_same_v<T, Coefficient>) {
            y = output(sample, m_x1, m_x2, m_y1, m_y2);
        } else {
            y.re = output(sample.re, m_x1.re, m_x2.re, m_y1.re, m_y2.re);
            y.im = output(sample.im, m_x1.im, m_x2.im, m_y1.im, m_y2.im);
        }
        m_x2 = m_x1;
        m_x1 = sample;
        m_y2 = m_y1;
        m_y1 = y;
        sample = y;
    }

    // Zeroes the history, as at construction; the coefficients stay. Owners call
    // it when the history has turned non-finite, which the recursion would
    // otherwise keep for ever.
    void clearHistory()
    {
        m_x1 = T();
        m_x2 = T();
        m_y1 = T();
        m_y2 = T();
    }

private:
    Coefficient output(Coefficient x, Coefficient x1, Coefficient x2, Coefficient y1, Coefficient y2) const
    {
        return m_b0 * x + m_b1 * x1 + m_b2 * x2 - m_a1 * y1 - m_a2 * y2;
    }

    // Coefficients, already divided by a0.
    Coefficient m_b0 = 0;
    Coefficient m_b1 = 0;
    Coefficient m_b2 = 0;
    Coefficient m_a1 = 0;
    Coefficient m_a2 = 0;
    T m_x1 = T(); // previous input
    T m_x2 = T(); // input before that
    T m_y1 = T(); // previous output
    T m_y2 = T(); // output before that
};
