#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "AX25Decoder.h"
#include "CICFilter.h"
#include "FIRFilter.h"
#include "MonoWav.h"
#include "PhaseFreqDecoder.h"

// The audio an FM receiver's voice channel gives, for an audio decoder such as
// direwolf's atest, made the AFSK chain's own way (AX25Decoder's constants):
// the CIC decimator down to the channel rate, the channel FIR, the
// discriminator, and the frequency as 16-bit samples, 6000 Hz at full scale.
class VoiceAudio {
public:
    static constexpr double kFullScaleHz = 6000.0;
    static constexpr double kFullScale = 32000.0;

    VoiceAudio()
    {
        m_decimator.setMinimumRate(AX25Decoder::kAFSKChannelRate);
        m_channel.configure(FIRWindow::BlackmanHarris, AX25Decoder::kAFSKChannelCutoff_Hz,
                            AX25Decoder::kChannelLengthFactor);
    }

    // The next samples of the stream, at `rate` samples/s.
    void take(const Complex<float>* samples, uint32_t count, uint32_t rate)
    {
        Chunk<Complex<float>> chunk;
        chunk.samples = allocSamples<Complex<float>>(count);
        std::copy_n(samples, count, chunk.samples);
        chunk.count = count;
        chunk.sampleRate = rate;
        m_decimator.process(chunk);
        if (!chunk.samples)
            return;
        m_channel.process(chunk.samples, chunk.count, chunk.sampleRate);
        m_discriminator.process(chunk.samples, chunk.count);
        m_rate = chunk.sampleRate;
        const double scale = m_rate / (2.0 * std::numbers::pi) / kFullScaleHz * kFullScale;
        for (const Complex<float>& s : std::span(chunk.samples, chunk.count))
            m_audio.push_back(static_cast<int16_t>(
                std::lround(std::clamp(static_cast<double>(s.im) * scale, -kFullScale, kFullScale))));
        delete[] chunk.samples;
    }

    // Samples/s of the audio; 0 before any came out.
    uint32_t rate() const { return m_rate; }

    bool write(const std::string& path) const { return m_rate != 0 && writeMonoWav(path, m_rate, m_audio); }

private:
    CICFilter<Complex<float>> m_decimator;
    FIRFilter<Complex<float>> m_channel;
    PhaseFreqDecoder m_discriminator;
    std::vector<int16_t> m_audio;
    uint32_t m_rate = 0;
};
