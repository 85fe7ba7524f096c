#include "PhaseLockedLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "DspMath.h"

namespace {

constexpr double kPi = 3.141592653589793;

// x − 2π·n for the integer n nearest x/2π, rounded to float: x wrapped to
// [−π, π]. Beyond 2^52 turns, and for an infinity or a NaN (a loop configured
// for no sample rate), the library's remainder.
float wrapPhase(double x)
{
    const double turns = x * (0.5 / kPi);
    if (!(std::fabs(turns) < 0x1p52))
        return static_cast<float>(std::remainder(x, 2.0 * kPi));
    const double n = static_cast<double>(static_cast<int64_t>(turns + (turns < 0.0 ? -0.5 : 0.5)));
    return static_cast<float>(x - n * (2.0 * kPi));
}

Complex<float> polar(float angle) { return Complex<float>(std::cos(angle), std::sin(angle)); }

// A complex sample in lanes 0-1, zeros above. Through memcpy: a sample need
// only be aligned as a float (the compiler makes one 8-byte load of it).
__m128 load(const Complex<float>& c)
{
    double bits;
    std::memcpy(&bits, &c, sizeof bits);
    return _mm_castpd_ps(_mm_set_sd(bits));
}
// Lanes 0-1 as a complex sample.
Complex<float> store(__m128 v)
{
    Complex<float> c;
    _mm_storel_pi(reinterpret_cast<__m64*>(&c), v);
    return c;
}

} // namespace

void PhaseLockedLoop::configure(float centre, float range, float bandwidth, float sampleRate, float q)
{
    const double k = 2.0 * kPi / static_cast<double>(sampleRate); // radians per sample per Hz
    // The band-pass of the bilinear transform with prewarping, peak gain 1 at
    // the centre: b0 = α/(1 + α), b1 = 0, b2 = −b0, α = sin ω0 / 2Q.
    const double omega = k * std::fabs(static_cast<double>(centre));
    const double alpha = std::sin(omega) / (2.0 * static_cast<double>(q));
    m_b0 = static_cast<float>(alpha / (1.0 + alpha));
    m_a1 = static_cast<float>(-2.0 * std::cos(omega) / (1.0 + alpha));
    m_a2 = static_cast<float>((1.0 - alpha) / (1.0 + alpha));

    // Per sample the loop would move its phase by α·e and its frequency by β·e;
    // over a block of N samples the error is taken once, so both act N times.
    // Linearised, the error follows the input through s²/(s² + α·s + β) (s per
    // sample), the second-order loop s² + 2ζωn·s + ωn²: α = 2ζωn, β = ωn².
    // The natural frequency is the bandwidth parameter, ωn = 2π·bandwidth/fs
    // (k·bandwidth), and the damping ζ = 1/√2, the flattest response without
    // a peak in the error's transfer (4.3 % overshoot of the frequency after
    // a step): hence α = 2ζ·ωn = √2·ωn, and β = ωn² = (α/√2)² = α²/2. The
    // noise bandwidth is then (ωn/2)·(ζ + 1/4ζ), 3.33 × bandwidth in Hz.
    const double proportional = static_cast<double>(bandwidth) * std::sqrt(2.0) * k; // α = 2ζ·ωn, ζ = 1/√2
    const double integral = proportional * proportional * 0.5;                       // β = ωn² = α²/2
    m_proportionalGain = static_cast<float>(kBlockLength * proportional);
    m_integralGain = static_cast<float>(kBlockLength * integral);
    m_centreFrequency = static_cast<float>(k * static_cast<double>(centre));
    m_minFrequency = static_cast<float>(k * (static_cast<double>(centre) - static_cast<double>(range)));
    m_maxFrequency = static_cast<float>(k * (static_cast<double>(centre) + static_cast<double>(range)));
    m_frequency = m_centreFrequency;
    m_blockPhase = 0.0f;
    m_assistCos = static_cast<float>(std::cos(k * static_cast<double>(kAssistBeatHz) * kBlockLength));
    m_haveLastError = false;
    m_beat = Complex<float>();
    startBlock();
}

void PhaseLockedLoop::process(Complex<float>* samples, uint32_t count, float multiplier)
{
    if (multiplier != m_mixerMultiplier)
        startMixer(multiplier);
    // Each sample in the vector unit's lanes: the prefilter on (re, im) in
    // lanes 0-1; the detector's and the mixer's phasors side by side, p =
    // (d.re, d.im, m.re, m.im), so that one complex product per lane pair turns
    // the filtered sample for the correlation and the sample for the output,
    // and one more steps both phasors.
    const __m128 b0 = _mm_set1_ps(m_b0), a1 = _mm_set1_ps(m_a1), a2 = _mm_set1_ps(m_a2);
    // (−0, 0, −0, 0): flips the signs of lanes 0 and 2, (b, b, c, c) to (−b, b, −c, c)
    const __m128 signs = _mm_setr_ps(-0.0f, 0.0f, -0.0f, 0.0f);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t length = std::min(kBlockLength - m_position, count - done);
        Complex<float>* s = samples + done;
        __m128 x1 = load(m_x1), x2 = load(m_x2), y1 = load(m_y1), y2 = load(m_y2);
        __m128 correlation = load(m_correlation);
        __m128 p = _mm_movelh_ps(load(m_detector), load(m_mixer));
        const __m128 stepRe = _mm_setr_ps(m_detectorStep.re, m_detectorStep.re, m_mixerStep.re, m_mixerStep.re);
        const __m128 stepIm = _mm_xor_ps(
            _mm_setr_ps(m_detectorStep.im, m_detectorStep.im, m_mixerStep.im, m_mixerStep.im), signs);
        for (uint32_t i = 0; i < length; ++i) {
            const __m128 x = load(s[i]);
            // The term in y1 last: one multiply and one subtraction in the
            // recursion's chain.
            const __m128 y = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(b0, _mm_sub_ps(x, x2)), _mm_mul_ps(a2, y2)),
                                        _mm_mul_ps(a1, y1));
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            // (y, x)·(d, m), lane pair by lane pair: a·b = a·b.re + swap(a)·(−b.im, b.im).
            const __m128 v = _mm_movelh_ps(y, x);
            const __m128 pRe = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 0, 0));
            const __m128 pIm = _mm_xor_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 1, 1)), signs);
            const __m128 turned =
                _mm_add_ps(_mm_mul_ps(v, pRe), _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)), pIm));
            correlation = _mm_add_ps(correlation, turned); // lanes 0-1; 2-3 are not read
            _mm_storeh_pi(reinterpret_cast<__m64*>(s + i), turned);
            p = _mm_add_ps(_mm_mul_ps(p, stepRe), _mm_mul_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 3, 0, 1)), stepIm));
        }
        m_x1 = store(x1);
        m_x2 = store(x2);
        m_y1 = store(y1);
        m_y2 = store(y2);
        m_correlation = store(correlation);
        m_detector = store(p);
        m_mixer = store(_mm_movehl_ps(p, p));
        m_position += length;
        done += length;
        if (m_position == kBlockLength)
            finishBlock();
    }
}

float PhaseLockedLoop::phase() const
{
    return wrapPhase(static_cast<double>(m_blockPhase) +
                     static_cast<double>(m_frequency) * static_cast<double>(m_position));
}

void PhaseLockedLoop::startBlock()
{
    m_position = 0;
    m_correlation = Complex<float>();
    // The correlation turns each sample back by the estimate for it.
    m_detector = polar(-m_blockPhase);
    m_detectorStep = polar(-m_frequency);
    m_mixer = polar(m_mixerMultiplier * m_blockPhase);
    m_mixerStep = polar(m_mixerMultiplier * m_frequency);
}

void PhaseLockedLoop::startMixer(float multiplier)
{
    // A new multiplier in the middle of a block: the mixer goes on from the
    // estimate for the next sample.
    m_mixerMultiplier = multiplier;
    m_mixer = polar(multiplier * phase());
    m_mixerStep = polar(multiplier * m_frequency);
}

void PhaseLockedLoop::finishBlock()
{
    // A NaN or infinity that reached the prefilter's recursion would stay in it
    // for ever; the correlation is not finite as soon as one filtered sample of
    // the block is not, and the history is made of the block's samples.
    if (!std::isfinite(m_correlation.re) || !std::isfinite(m_correlation.im)) {
        recover();
        return;
    }
    const float error = atan2Rounded(m_correlation.im, m_correlation.re);
    // The phase runs on at the block's frequency to the next block's start, plus
    // the proportional correction; the frequency for the next block takes the
    // integral one.
    const double next = static_cast<double>(m_blockPhase) +
                        static_cast<double>(kBlockLength) * static_cast<double>(m_frequency) +
                        static_cast<double>(m_proportionalGain * error);
    float frequency = m_frequency + m_integralGain * error;
    if (m_haveLastError) {
        // The beat's phase advance over the last block: the change of the
        // error, to which the last proportional correction was added.
        const float advance = wrapPhase(static_cast<double>(error) - static_cast<double>(m_lastError) +
                                        static_cast<double>(m_proportionalGain * m_lastError));
        constexpr float kBeatAverage = 1.0f / 256.0f; // blocks
        const Complex<float> unit = polar(advance);
        m_beat.re += kBeatAverage * (unit.re - m_beat.re);
        m_beat.im += kBeatAverage * (unit.im - m_beat.im);
        // A steady beat (the average near the unit circle, at least half-way)
        // of more than the gate, its argument beyond ±gate (told by its cosine,
        // without an atan2 per block): a sixteenth of this block's advance
        // comes off the frequency per block, which takes the beat from the
        // range's edge to the gate in a few tens of milliseconds.
        const float steady = m_beat.re * m_beat.re + m_beat.im * m_beat.im;
        const bool beyondGate = m_beat.re <= 0.0f || m_beat.re * m_beat.re < steady * m_assistCos * m_assistCos;
        if (steady > 0.25f && beyondGate)
            frequency += advance * (1.0f / (16.0f * static_cast<float>(kBlockLength)));
    }
    m_lastError = error;
    m_haveLastError = true;
    if (frequency < m_minFrequency)
        frequency = m_minFrequency;
    else if (frequency > m_maxFrequency)
        frequency = m_maxFrequency;
    m_frequency = frequency;
    m_blockPhase = wrapPhase(next);
    startBlock();
}

void PhaseLockedLoop::recover()
{
    m_x1 = m_x2 = m_y1 = m_y2 = Complex<float>();
    m_blockPhase = 0.0f;
    m_frequency = m_centreFrequency;
    m_haveLastError = false;
    m_beat = Complex<float>();
    startBlock();
}
