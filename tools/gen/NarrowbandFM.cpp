#include "NarrowbandFM.h"

#include "Limits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace gen {

namespace {

const nlohmann::json& defaultAudio()
{
    static const nlohmann::json tone = {{"tone", 1000.0}, {"amplitude", 1.0}};
    return tone;
}

double field(const nlohmann::json& spec, const char* key, double fallback)
{
    if (!spec.contains(key))
        return fallback;
    if (!spec[key].is_number())
        throw std::invalid_argument(std::string(key) + ": must be a number");
    return spec[key].get<double>();
}

} // namespace

void unitPhasors(const float (&__restrict phase)[kPhasorBlock], Complex<float>* __restrict out)
{
    for (uint32_t i = 0; i < kPhasorBlock; ++i) {
        // Taylor series of the half angle y = φ/2 in -π/2..π/2 (truncation
        // below 4e-8), then sin φ = 2·sin y·cos y, cos φ = 1 − 2·sin² y.
        const float y = 0.5f * phase[i];
        const float y2 = y * y;
        const float s = y * (1.0f + y2 * (-1.0f / 6 + y2 * (1.0f / 120 + y2 * (-1.0f / 5040 + y2 * (1.0f / 362880 + y2 * (-1.0f / 39916800))))));
        const float c = 1.0f + y2 * (-0.5f + y2 * (1.0f / 24 + y2 * (-1.0f / 720 + y2 * (1.0f / 40320 + y2 * (-1.0f / 3628800 + y2 * (1.0f / 479001600))))));
        out[i] = Complex<float>(1.0f - 2.0f * s * s, 2.0f * s * c);
    }
}

NarrowbandFM::NarrowbandFM(const nlohmann::json& spec, const SignalContext& context)
    : m_audio(AudioSource::fromJson(spec.contains("audio") ? spec["audio"] : defaultAudio(), context.sampleRate)),
      m_deviation(field(spec, "deviation", 2500.0)),
      m_duration(field(spec, "duration", 0.0))
{
    if (!(m_deviation >= 0.0) || m_deviation >= context.sampleRate / 2)
        throw std::invalid_argument("deviation: must be in 0 .. half the sample rate");
    limits::checkRange("duration", m_duration, 0.0, limits::kMaxDuration, "0..3600 s");
    m_phaseStep = 2.0 * std::numbers::pi * m_deviation / context.sampleRate;
    m_remaining = m_duration > 0.0 ? static_cast<uint64_t>(std::llround(m_duration * context.sampleRate))
                                   : std::numeric_limits<uint64_t>::max();
}

void NarrowbandFM::generate(Complex<float>* out, uint32_t count)
{
    // Per block: the programme, the serial phase accumulation, then e^{jφ}
    // over a whole block (a fixed trip count the compiler vectorises).
    float audio[kPhasorBlock];
    float phase[kPhasorBlock] = {};
    Complex<float> tail[kPhasorBlock];
    uint32_t done = 0;
    while (done < count && m_remaining > 0) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>({count - done, kPhasorBlock, m_remaining}));
        m_audio.fill(audio, n);
        double p = m_phase;
        for (uint32_t i = 0; i < n; ++i) {
            p += m_phaseStep * static_cast<double>(audio[i]);
            if (p > std::numbers::pi || p < -std::numbers::pi)
                p = std::remainder(p, 2.0 * std::numbers::pi);
            phase[i] = static_cast<float>(p);
        }
        m_phase = p;
        if (n == kPhasorBlock) {
            unitPhasors(phase, out + done);
        } else {
            unitPhasors(phase, tail);
            std::copy(tail, tail + n, out + done);
        }
        done += n;
        m_remaining -= n;
    }
    for (uint32_t i = done; i < count; ++i)
        out[i] = Complex<float>();
}

double NarrowbandFM::bandwidth() const { return 2.0 * (m_deviation + m_audio.highestFrequency()); }

nlohmann::json NarrowbandFM::truth() const
{
    return {{"deviation", m_deviation}, {"audio", m_audio.spec()}, {"duration", m_duration}};
}

std::unique_ptr<Signal> makeNarrowbandFM(const nlohmann::json& spec, const SignalContext& context)
{
    static constexpr std::string_view kKeys[] = {"deviation", "audio", "duration"};
    limits::checkKeys(spec, "", {kSignalKeys, kKeys});
    return std::make_unique<NarrowbandFM>(spec, context);
}

} // namespace gen
