#include "AFSKDemodulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The DC block's corner, Hz: far below the 1200 Hz mark tone, and settled
// (one time constant, 5 ms) within the first flags of a transmit delay.
constexpr double kDcCorner_Hz = 30.0;
// The clip and the low-pass before the correlators (see the header): the clip
// below the tones' usual ±3 kHz, the low-pass's corner well above the space
// tone, whose delay it then barely makes differ from the mark tone's.
constexpr double kClip_Hz = 2000.0;
constexpr float kLowpass_Hz = 4000.0f;
// Samples between renormalisations of the tones' phasors.
constexpr uint32_t kRenormaliseEvery = 1024;

} // namespace

void AFSKDemodulator::start(uint32_t sampleRate, uint32_t bitRate)
{
    m_rate = sampleRate;
    m_startedBitRate = bitRate;
    const double samplesPerBit = static_cast<double>(sampleRate) / bitRate;
    m_window = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(samplesPerBit)));
    m_dcGain = 1.0 - std::exp(-2.0 * std::numbers::pi * kDcCorner_Hz / sampleRate);
    m_dc = 0.0;
    m_clip = 2.0 * std::numbers::pi * kClip_Hz / sampleRate;
    m_lowpass[0] = BiquadFilter<float>();
    m_lowpass[1] = BiquadFilter<float>();
    // Butterworth of order 4: the two sections' Q are 1 / (2 cos(π/8)) and 1 / (2 cos(3π/8)).
    m_lowpass[0].design(BiquadType::Lowpass, kLowpass_Hz, static_cast<float>(sampleRate), 0.5412f);
    m_lowpass[1].design(BiquadType::Lowpass, kLowpass_Hz, static_cast<float>(sampleRate), 1.3066f);
    const double mark = 2.0 * std::numbers::pi * kMarkHz / sampleRate;
    const double space = 2.0 * std::numbers::pi * kSpaceHz / sampleRate;
    m_markRe = 1.0, m_markIm = 0.0, m_markStepRe = std::cos(mark), m_markStepIm = -std::sin(mark);
    m_spaceRe = 1.0, m_spaceIm = 0.0, m_spaceStepRe = std::cos(space), m_spaceStepIm = -std::sin(space);
    m_sinceRenormalise = 0;
    m_products.assign(4 * static_cast<size_t>(m_window), 0.0);
    m_next = 0;
    std::fill(std::begin(m_sums), std::end(m_sums), 0.0);
}

void AFSKDemodulator::process(Complex<float>* samples, uint32_t count, uint32_t sampleRate)
{
    MURVANE_ASSERT(sampleRate > 0);
    const uint32_t bitRate = std::max<uint32_t>(1, m_bitRate.load());
    if (sampleRate != m_rate || bitRate != m_startedBitRate)
        start(sampleRate, bitRate);
    for (uint32_t n = 0; n < count; ++n) {
        double x = samples[n].im;
        if (!std::isfinite(x))
            x = 0.0; // a bad sample spoils one bit's sums, not the stream's
        m_dc += m_dcGain * (x - m_dc);
        float filtered = static_cast<float>(std::clamp(x - m_dc, -m_clip, m_clip));
        m_lowpass[0].process(filtered);
        m_lowpass[1].process(filtered);
        const double audio = filtered;

        double* slot = &m_products[4 * static_cast<size_t>(m_next)];
        const double products[4] = {audio * m_markRe, audio * m_markIm, audio * m_spaceRe, audio * m_spaceIm};
        for (int k = 0; k < 4; ++k) {
            m_sums[k] += products[k] - slot[k];
            slot[k] = products[k];
        }
        m_next = m_next + 1 == m_window ? 0 : m_next + 1;

        const double markRe = m_markRe * m_markStepRe - m_markIm * m_markStepIm;
        m_markIm = m_markRe * m_markStepIm + m_markIm * m_markStepRe;
        m_markRe = markRe;
        const double spaceRe = m_spaceRe * m_spaceStepRe - m_spaceIm * m_spaceStepIm;
        m_spaceIm = m_spaceRe * m_spaceStepIm + m_spaceIm * m_spaceStepRe;
        m_spaceRe = spaceRe;
        if (++m_sinceRenormalise == kRenormaliseEvery) {
            m_sinceRenormalise = 0;
            const double markScale = 1.0 / std::hypot(m_markRe, m_markIm);
            const double spaceScale = 1.0 / std::hypot(m_spaceRe, m_spaceIm);
            m_markRe *= markScale, m_markIm *= markScale;
            m_spaceRe *= spaceScale, m_spaceIm *= spaceScale;
            // The running sums also drift by their rounding: summed afresh.
            std::fill(std::begin(m_sums), std::end(m_sums), 0.0);
            for (uint32_t i = 0; i < m_window; ++i)
                for (int k = 0; k < 4; ++k)
                    m_sums[k] += m_products[4 * static_cast<size_t>(i) + static_cast<size_t>(k)];
        }

        // The sums are far from overflow: plain square roots, not hypot.
        const double difference = std::sqrt(m_sums[0] * m_sums[0] + m_sums[1] * m_sums[1]) -
                                  std::sqrt(m_sums[2] * m_sums[2] + m_sums[3] * m_sums[3]);
        samples[n] = Complex<float>(0.0f, static_cast<float>(difference));
    }
}
