#pragma once

#include <memory>

#include "Audio.h"
#include "Signal.h"

// Narrowband FM voice channel, kind "nfm". Fields of its scene object:
//   "deviation": Hz, peak deviation for audio 1 (default 2500)
//   "audio":     an audio object (see Audio.h; default a 1000 Hz tone, amplitude 1)
//   "duration":  s, length of the transmission; 0 = the whole scene (default 0)
// The phase advances by 2π·deviation·audio/rate per sample, so the
// instantaneous frequency is deviation·audio; |x| = 1 while transmitting.
// Bandwidth by Carson's rule: 2·(deviation + highest audio frequency).
// Truth: {"deviation", "audio": the audio object, "duration"}.
namespace gen {

// out[i] = e^{j·phase[i]} for a block of phases in -π..π, to about 2e-7.
inline constexpr uint32_t kPhasorBlock = 256;
void unitPhasors(const float (&__restrict phase)[kPhasorBlock], Complex<float>* __restrict out);

class NarrowbandFM : public Signal {
public:
    NarrowbandFM(const nlohmann::json& spec, const SignalContext& context);

    void generate(Complex<float>* out, uint32_t count) override;
    double bandwidth() const override;
    double duration() const override { return m_duration; }
    nlohmann::json truth() const override;

private:
    AudioSource m_audio;
    double m_deviation;
    double m_duration;
    double m_phaseStep; // rad per sample per unit of audio
    double m_phase = 0.0;
    uint64_t m_remaining; // samples still to transmit; ~0 for "until the scene ends"
};

} // namespace gen
