#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace gen {

// The programme of an FM transmitter, one value per sample in -1..1 (before
// any gain beyond 1). The JSON object is one of
//   {"tone": Hz, "amplitude": 0..1 (default 1)}
//   {"tones": [[Hz, amplitude], ...]}
//   {"wav": path, "channel": 0|1 (default 0), "gain": factor (default 1)}
//     a 16-bit PCM WAV file, mono or stereo, looped and resampled linearly
//   {"silence": true}
// Tones start at phase 0: sample k of a tone is amplitude·sin(2π·f·k/rate).
// An object holds the keys of its one form only. Errors throw
// std::invalid_argument naming the field from `field`, the object's own name
// in its transmitter ("audio", "left", ...): "audio.tone: ...", "left.gain: ...".
class AudioSource {
public:
    static AudioSource fromJson(const nlohmann::json& spec, double sampleRate, const std::string& field = "audio");

    float next();
    // The next count values: those of count calls of next(), up to rounding
    // (each tone's recurrence runs in its own loop).
    void fill(float* out, uint32_t count);

    // Hz: the highest frequency in the programme (3000 Hz assumed for a WAV
    // file, the voice channel's audio band).
    double highestFrequency() const { return m_highest; }
    const nlohmann::json& spec() const { return m_spec; }

private:
    struct Tone {
        double amplitude;
        double c, s;   // cos and sin of the tone's phase
        double wc, ws; // cos and sin of its phase step
    };

    AudioSource() = default;
    void renormalise();

    nlohmann::json m_spec;
    double m_highest = 0.0;
    std::vector<Tone> m_tones;
    uint32_t m_sinceRenormalise = 0;

    // WAV: the chosen channel in -1..1 (shared between copies), the read
    // position in file samples and its step per output sample.
    std::shared_ptr<const std::vector<float>> m_wav;
    double m_position = 0.0;
    double m_step = 0.0;
    float m_gain = 1.0f;
};

// The chosen channel of a 16-bit PCM WAV file scaled to -1..1, and its rate.
// Errors name the fields FIELD.wav and FIELD.channel.
struct WavData {
    std::vector<float> samples;
    double sampleRate = 0.0;
    unsigned channels = 0;
};
WavData readWav(const std::string& path, unsigned channel, const std::string& field = "audio");

} // namespace gen
