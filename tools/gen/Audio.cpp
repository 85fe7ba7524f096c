#include "Audio.h"

#include "Limits.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

namespace gen {

namespace {

constexpr double kWavAudioBandwidth = 3000.0; // Hz, assumed for recorded voice
constexpr uint32_t kRenormaliseEvery = 4096;  // samples between tone-phasor corrections

[[noreturn]] void fail(const std::string& message) { throw std::invalid_argument(message); }

double number(const nlohmann::json& spec, const char* key, double fallback, const std::string& field)
{
    if (!spec.contains(key))
        return fallback;
    const nlohmann::json& v = spec[key];
    if (!v.is_number())
        fail(field + "." + key + ": must be a number");
    return v.get<double>();
}

// The keys of each form of an audio object. The first of "tone", "tones",
// "wav" and "silence" that it has decides its form.
constexpr std::string_view kToneKeys[] = {"tone", "amplitude"};
constexpr std::string_view kTonesKeys[] = {"tones"};
constexpr std::string_view kWavKeys[] = {"wav", "channel", "gain"};
constexpr std::string_view kSilenceKeys[] = {"silence"};

// A key of the audio objects that another form than the chosen one uses
// ({"tone": 1000, "gain": 2}) is an error too: it would be ignored.
void checkAudioKeys(const nlohmann::json& object, const std::string& field, const char* form, limits::Keys own)
{
    limits::checkKeys(object, field, {kToneKeys, kTonesKeys, kWavKeys, kSilenceKeys});
    for (auto it = object.begin(); it != object.end(); ++it)
        if (std::find(own.begin(), own.end(), it.key()) == own.end())
            fail(field + "." + it.key() + ": not used with \"" + form + "\"");
}

uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

} // namespace

WavData readWav(const std::string& path, unsigned channel, const std::string& field)
{
    const std::string wavField = field + ".wav";
    const std::vector<unsigned char> bytes = limits::readInputFile(wavField, path, limits::kMaxInputFileBytes);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        fail(wavField + ": " + path + " is not a RIFF WAVE file");

    WavData wav;
    unsigned bits = 0;
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + pos;
        const size_t size = le32(chunk + 4);
        const size_t body = pos + 8;
        const size_t available = std::min(size, bytes.size() - body);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (available < 16)
                fail(wavField + ": " + path + ": short format chunk");
            const uint16_t format = le16(chunk + 8);
            wav.channels = le16(chunk + 10);
            wav.sampleRate = le32(chunk + 12);
            bits = le16(chunk + 22);
            // 1 = PCM; 0xFFFE = extensible, whose sub-format we take to be PCM.
            if ((format != 1 && format != 0xFFFE) || bits != 16)
                fail(wavField + ": " + path + ": only 16-bit PCM is read");
            if (wav.channels < 1 || wav.channels > 2)
                fail(wavField + ": " + path + ": only mono or stereo is read");
            if (wav.sampleRate <= 0)
                fail(wavField + ": " + path + ": sample rate 0");
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat)
                fail(wavField + ": " + path + ": data before format");
            if (channel >= wav.channels)
                fail(field + ".channel: " + path + " has " + std::to_string(wav.channels) + " channel(s)");
            const size_t frame = 2 * wav.channels;
            const size_t frames = available / frame;
            wav.samples.resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                const auto v = static_cast<int16_t>(le16(chunk + 8 + i * frame + 2 * channel));
                wav.samples[i] = static_cast<float>(v) / 32768.0f;
            }
            if (frames == 0)
                fail(wavField + ": " + path + " holds no samples");
            return wav;
        }
        pos = body + size + (size & 1); // chunks are padded to an even length
    }
    fail(wavField + ": " + path + " has no data chunk");
}

AudioSource AudioSource::fromJson(const nlohmann::json& spec, double sampleRate, const std::string& field)
{
    if (!spec.is_object())
        fail(field + ": must be an object");
    AudioSource a;
    a.m_spec = spec;
    auto addTone = [&](double hz, double amplitude, const std::string& at) {
        if (!(hz >= 0.0) || hz >= sampleRate / 2)
            fail(at + ": frequency must be in 0 .. half the sample rate");
        if (!(amplitude >= 0.0 && amplitude <= 1.0))
            fail(at + ": amplitude must be in 0..1");
        const double w = 2.0 * std::numbers::pi * hz / sampleRate;
        a.m_tones.push_back({amplitude, 1.0, 0.0, std::cos(w), std::sin(w)});
        a.m_highest = std::max(a.m_highest, hz);
    };

    if (spec.contains("tone")) {
        checkAudioKeys(spec, field, "tone", kToneKeys);
        if (!spec["tone"].is_number())
            fail(field + ".tone: must be a number (Hz)");
        addTone(spec["tone"].get<double>(), number(spec, "amplitude", 1.0, field), field + ".tone");
    } else if (spec.contains("tones")) {
        checkAudioKeys(spec, field, "tones", kTonesKeys);
        const nlohmann::json& tones = spec["tones"];
        if (!tones.is_array() || tones.empty())
            fail(field + ".tones: must be a non-empty array of [Hz, amplitude]");
        for (size_t i = 0; i < tones.size(); ++i) {
            const std::string at = field + ".tones[" + std::to_string(i) + "]";
            const nlohmann::json& t = tones[i];
            if (!t.is_array() || t.size() != 2 || !t[0].is_number() || !t[1].is_number())
                fail(at + ": must be [Hz, amplitude]");
            addTone(t[0].get<double>(), t[1].get<double>(), at);
        }
    } else if (spec.contains("wav")) {
        checkAudioKeys(spec, field, "wav", kWavKeys);
        if (!spec["wav"].is_string())
            fail(field + ".wav: must be a path");
        const double channel = number(spec, "channel", 0, field);
        if (channel != 0 && channel != 1)
            fail(field + ".channel: must be 0 or 1");
        const WavData wav = readWav(spec["wav"].get<std::string>(), static_cast<unsigned>(channel), field);
        a.m_wav = std::make_shared<const std::vector<float>>(wav.samples);
        a.m_step = wav.sampleRate / sampleRate;
        const double gain = number(spec, "gain", 1.0, field);
        limits::checkRange(field + ".gain", gain, 0.0, limits::kMaxAudioGain, "0..100");
        a.m_gain = static_cast<float>(gain);
        a.m_highest = kWavAudioBandwidth;
    } else if (spec.contains("silence")) {
        checkAudioKeys(spec, field, "silence", kSilenceKeys);
        if (spec["silence"] != true)
            fail(field + ".silence: must be true");
    } else {
        limits::checkKeys(spec, field, {kToneKeys, kTonesKeys, kWavKeys, kSilenceKeys});
        fail(field + ": needs \"tone\", \"tones\", \"wav\" or \"silence\"");
    }
    return a;
}

void AudioSource::renormalise()
{
    for (Tone& t : m_tones) {
        const double g = 1.0 / std::sqrt(t.c * t.c + t.s * t.s);
        t.c *= g;
        t.s *= g;
    }
}

float AudioSource::next()
{
    if (m_wav) {
        const std::vector<float>& w = *m_wav;
        const size_t n = w.size();
        const auto i = static_cast<size_t>(m_position);
        const auto frac = static_cast<float>(m_position - static_cast<double>(i));
        const float a = w[i];
        const float b = w[i + 1 < n ? i + 1 : 0];
        m_position += m_step;
        if (m_position >= static_cast<double>(n))
            m_position = std::fmod(m_position, static_cast<double>(n));
        return m_gain * (a + frac * (b - a));
    }
    double sum = 0.0;
    for (Tone& t : m_tones) {
        sum += t.amplitude * t.s;
        const double c = t.c * t.wc - t.s * t.ws;
        t.s = t.s * t.wc + t.c * t.ws;
        t.c = c;
    }
    if (++m_sinceRenormalise >= kRenormaliseEvery) {
        m_sinceRenormalise = 0;
        renormalise();
    }
    return static_cast<float>(sum);
}

void AudioSource::fill(float* out, uint32_t count)
{
    if (m_wav) {
        for (uint32_t i = 0; i < count; ++i)
            out[i] = next();
        return;
    }
    std::fill(out, out + count, 0.0f);
    // Tone by tone, so each recurrence runs in its own loop.
    for (Tone& t : m_tones) {
        double c = t.c;
        double s = t.s;
        for (uint32_t i = 0; i < count; ++i) {
            out[i] += static_cast<float>(t.amplitude * s);
            const double nc = c * t.wc - s * t.ws;
            s = s * t.wc + c * t.ws;
            c = nc;
        }
        t.c = c;
        t.s = s;
    }
    m_sinceRenormalise += count;
    if (m_sinceRenormalise >= kRenormaliseEvery) {
        m_sinceRenormalise = 0;
        renormalise();
    }
}

} // namespace gen
