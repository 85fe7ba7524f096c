#include "PacketModem.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace gen {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kGaussianBT = 0.5;
constexpr int kSineBits = 12;

// One cycle of the unit phasor in 2^kSineBits steps. Between steps the
// phasor is the nearest entry turned by the remaining angle d (|d| <= pi /
// 2^kSineBits) to first order, e^(i d) ~ 1 + i d: errors below 3e-7.
const std::array<Complex<float>, (1 << kSineBits)>& phasorTable()
{
    static const auto table = [] {
        std::array<Complex<float>, (1 << kSineBits)> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            const double a = 2.0 * kPi * static_cast<double>(i) / (1 << kSineBits);
            t[i] = Complex<float>(std::cos(a), std::sin(a));
        }
        return t;
    }();
    return table;
}

inline Complex<float> phasorOf(uint32_t phase)
{
    constexpr int shift = 32 - kSineBits;
    const uint32_t i = (phase + (1u << (shift - 1))) >> shift; // nearest step
    const float d = static_cast<float>(static_cast<int32_t>(phase - (i << shift))) *
                    static_cast<float>(2.0 * kPi / 4294967296.0);
    const Complex<float>& p = phasorTable()[i & ((1u << kSineBits) - 1)];
    return Complex<float>(p.re - d * p.im, p.im + d * p.re);
}

// Frequency pulse of one bit for Gaussian-filtered FSK, t in bits from the
// bit's centre: a one-bit rectangle through a Gaussian filter of bandwidth
// BT / bit time. Its shifted copies sum to 1.
double gaussianPulse(double t)
{
    const double c = kPi * kGaussianBT * std::sqrt(2.0 / std::log(2.0));
    return 0.5 * (std::erf(c * (t + 0.5)) - std::erf(c * (t - 0.5)));
}

// Raised-cosine pulse of roll-off 1, t in bits: sinc(2t) / (1 - 4t^2). It is
// 0 at every nonzero whole bit and at every half bit beyond ±1/2, and 1/2 at
// ±1/2, so the sum at a bit boundary is the mean of the two bits beside it.
double raisedCosinePulse(double t)
{
    const double d = 1.0 - 4.0 * t * t;
    if (std::abs(d) < 1e-9)
        return 0.5;
    const double x = 2.0 * kPi * t;
    const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(x) / x;
    return sinc / d;
}

} // namespace

PacketModulator::PacketModulator(const std::vector<bool>& levels, const PacketModemConfig& config)
    : PacketModulator(levels.size(), [levels, k = size_t{0}]() mutable { return static_cast<bool>(levels[k++]); },
                      config)
{
}

PacketModulator::PacketModulator(uint64_t bitCount, std::function<bool()> nextLevel, const PacketModemConfig& config)
    : m_config(config), m_bitCount(bitCount), m_nextLevel(std::move(nextLevel))
{
    if (bitCount > 0 && !m_nextLevel)
        throw std::invalid_argument("packet modulator: no source for the bits");
    if (!(config.bitRate > 0.0) || !(config.sampleRate > 0.0))
        throw std::invalid_argument("bit_rate: must be positive");
    if (config.modulation == PacketModulation::FSK2 && !(config.deviation > 0.0 && 4.0 * config.deviation < config.sampleRate))
        throw std::invalid_argument("modulation_index: deviation must be positive and below a quarter of the sample rate");
    m_clockRate = config.bitRate * (1.0 + config.clockErrorPpm * 1e-6);
    m_bitsPerSample = m_clockRate / config.sampleRate;
    if (config.modulation == PacketModulation::AFSK)
        setUpAfsk();
    else
        buildPulses();

    const double totalBits = static_cast<double>(m_bitCount) + 2.0 * m_leadBits;
    m_totalSamples = static_cast<uint64_t>(std::ceil(totalBits / m_bitsPerSample));
    m_stepScale = static_cast<float>(config.deviation / config.sampleRate * 4294967296.0);
    m_bit = -m_leadBits;
    enterBit();
}

void PacketModulator::setUpAfsk()
{
    const PacketModemConfig& c = m_config;
    if (!(c.deviation > 0.0 && 4.0 * c.deviation < c.sampleRate))
        throw std::invalid_argument("deviation: must be positive and below a quarter of the sample rate");
    if (!(c.markHz > 0.0 && 2.0 * c.markHz < c.sampleRate && c.spaceHz > 0.0 && 2.0 * c.spaceHz < c.sampleRate))
        throw std::invalid_argument("tone_scale: the tones must be positive and below half the sample rate");
    if (!std::isfinite(c.twistDb))
        throw std::invalid_argument("twist_db: must be finite");
    // A tone switches only at a bit boundary, which the sample straddling it
    // splits (generateAfsk): one bit per sample at the most.
    if (!(m_bitsPerSample < 1.0))
        throw std::invalid_argument("bit_rate: must be below the sample rate");
    m_reach = 0;
    m_leadBits = 0;
    m_markStep = c.markHz / c.sampleRate * 4294967296.0;
    m_spaceStep = c.spaceHz / c.sampleRate * 4294967296.0;
    const float quieter = static_cast<float>(std::pow(10.0, -std::abs(c.twistDb) / 20.0));
    m_markLevel = c.twistDb > 0.0 ? quieter : 1.0f;
    m_spaceLevel = c.twistDb < 0.0 ? quieter : 1.0f;
}

void PacketModulator::buildPulses()
{
    const PacketModemConfig& config = m_config;
    const bool fsk = config.modulation == PacketModulation::FSK2;
    // Beyond these offsets the pulses are below 1e-4 (Gaussian) or cut at a
    // zero of the raised cosine (±3.5 bits).
    m_reach = fsk ? 1 : 3;
    m_leadBits = m_reach + 1;

    const int taps = 2 * m_reach + 1;
    m_table.assign(static_cast<size_t>(taps) * (kTableSteps + 1), 0.0f);
    std::vector<double> column(static_cast<size_t>(taps));
    double peak = 0.0;
    double power = 0.0;
    std::vector<double> raw(m_table.size());
    for (int i = 0; i <= kTableSteps; ++i) {
        const double x = static_cast<double>(i) / kTableSteps;
        double sum = 0.0;
        double absSum = 0.0;
        double squares = 0.0;
        for (int d = -m_reach; d <= m_reach; ++d) {
            const double t = x - 0.5 - d; // from the centre of bit k + d
            const double v = fsk ? gaussianPulse(t) : raisedCosinePulse(t);
            raw[static_cast<size_t>(d + m_reach) * (kTableSteps + 1) + static_cast<size_t>(i)] = v;
            sum += v;
            absSum += std::abs(v);
            squares += v * v;
        }
        peak = std::max(peak, absSum);
        if (i < kTableSteps)
            power += squares / kTableSteps;
        // 2FSK: a run of equal bits gives exactly ±deviation despite the cut pulse.
        for (int d = 0; d < taps && fsk; ++d)
            raw[static_cast<size_t>(d) * (kTableSteps + 1) + static_cast<size_t>(i)] /= sum;
    }
    // BPSK: scaled by the largest sum any pattern of bits can reach.
    const double scale = fsk ? 1.0 : 1.0 / peak;
    for (size_t i = 0; i < raw.size(); ++i)
        m_table[i] = static_cast<float>(raw[i] * scale);
    m_meanPower = fsk ? 1.0 : power * scale * scale;

    const size_t steps = kTableSteps + 1;
    m_patterns.assign((size_t{1} << taps) * steps, 0.0f);
    for (size_t pattern = 0; pattern < (size_t{1} << taps); ++pattern)
        for (size_t i = 0; i < steps; ++i) {
            double sum = 0.0;
            for (size_t d = 0; d < static_cast<size_t>(taps); ++d)
                sum += ((pattern >> d) & 1 ? 1.0 : -1.0) * m_table[d * steps + i];
            m_patterns[pattern * steps + i] = static_cast<float>(sum);
        }
}

void PacketModulator::enterBit()
{
    const int64_t first = m_bit - m_reach;
    const auto bits = static_cast<int64_t>(m_bitCount);
    // Bits up to m_bit + reach are taken; the window still holds bit first.
    const int64_t needed = std::min(m_bit + m_reach + 1, bits);
    for (; static_cast<int64_t>(m_pulled) < needed; ++m_pulled)
        m_window[m_pulled % kWindow] = m_nextLevel() ? 1.0f : -1.0f;
    m_row = nullptr;
    if (m_config.modulation == PacketModulation::AFSK)
        return; // no pulses: generateAfsk reads the level itself
    if (first < 0 || m_bit + m_reach >= bits)
        return; // the lead-in or tail: pulseSum sees the zeros
    size_t pattern = 0;
    for (int d = 0; d <= 2 * m_reach; ++d)
        if (levelAt(first + d) > 0.0f)
            pattern |= size_t{1} << d;
    m_row = m_patterns.data() + pattern * (kTableSteps + 1);
}

double PacketModulator::bandwidth() const
{
    if (m_config.modulation == PacketModulation::FSK2)
        return 2.0 * m_config.deviation + m_config.bitRate;
    if (m_config.modulation == PacketModulation::AFSK)
        return 2.0 * (m_config.deviation + std::max(m_config.markHz, m_config.spaceHz));
    return 2.0 * m_config.bitRate;
}

float PacketModulator::pulseSum(int64_t bit, float fraction) const
{
    const float position = fraction * kTableSteps;
    const int step = std::min(static_cast<int>(position), kTableSteps - 1);
    const float f = position - static_cast<float>(step);
    const float* row = m_table.data() + step;
    float sum = 0.0f;
    for (int d = 0; d <= 2 * m_reach; ++d, row += kTableSteps + 1)
        sum += levelAt(bit - m_reach + d) * (row[0] + f * (row[1] - row[0]));
    return sum;
}

void PacketModulator::generate(Complex<float>* out, uint32_t count)
{
    if (m_config.modulation == PacketModulation::AFSK) {
        generateAfsk(out, count);
        return;
    }
    const bool fsk = m_config.modulation == PacketModulation::FSK2;
    for (uint32_t n = 0; n < count; ++n, ++m_sample) {
        if (m_sample >= m_totalSamples) {
            out[n] = Complex<float>(0.0f, 0.0f);
            continue;
        }
        const float fraction = static_cast<float>(m_fraction);
        float value;
        if (m_row) {
            const float position = fraction * kTableSteps;
            const int step = std::min(static_cast<int>(position), kTableSteps - 1);
            value = m_row[step] + (position - static_cast<float>(step)) * (m_row[step + 1] - m_row[step]);
        } else {
            value = pulseSum(m_bit, fraction);
        }
        // Summing the step keeps the clock exact to ~1e-16 bit per sample.
        m_fraction += m_bitsPerSample;
        while (m_fraction >= 1.0) {
            m_fraction -= 1.0;
            ++m_bit;
            enterBit();
        }
        if (fsk) {
            out[n] = phasorOf(m_phase);
            m_phase += static_cast<uint32_t>(static_cast<int32_t>(value * m_stepScale));
        } else {
            out[n] = Complex<float>(value, 0.0f);
        }
    }
}

// Sample n holds the carrier phase so far and then turns it by the audio at
// its own instant: the tone of the bit it falls in at the audio phase so far,
// so that the phase difference of samples n and n + 1 is that audio. Over the
// sample the audio phase runs on with that tone up to a bit boundary and with
// the next bit's tone after it: the tone switches at the boundary itself, its
// phase continuous.
void PacketModulator::generateAfsk(Complex<float>* out, uint32_t count)
{
    auto stepOf = [this](int64_t bit) { return levelAt(bit) > 0.0f ? m_markStep : m_spaceStep; };
    for (uint32_t n = 0; n < count; ++n, ++m_sample) {
        if (m_sample >= m_totalSamples) {
            out[n] = Complex<float>(0.0f, 0.0f);
            continue;
        }
        const bool mark = levelAt(m_bit) > 0.0f;
        const float audio = (mark ? m_markLevel : m_spaceLevel) * phasorOf(m_audioPhase).im;
        out[n] = phasorOf(m_phase);
        m_phase += static_cast<uint32_t>(static_cast<int32_t>(audio * m_stepScale));

        double step = stepOf(m_bit);
        const double left = 1.0 - m_fraction; // bits to the boundary
        m_fraction += m_bitsPerSample;
        if (m_fraction >= 1.0) { // at most one boundary: bitsPerSample < 1
            m_fraction -= 1.0;
            ++m_bit;
            enterBit();
            const double before = left / m_bitsPerSample; // the share of the sample before it
            step = before * step + (1.0 - before) * stepOf(m_bit);
        }
        m_audioPhase += static_cast<uint32_t>(std::llround(step));
    }
}

} // namespace gen
