#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "AudioOutput.h"
#include "AudioResampler.h"

// The shape of the 16-bit audio an output writes: frames per second and
// channels. The sink's own stream, 32000 frames/s stereo, passes untouched.
struct PcmShape {
    static constexpr uint32_t kMinRate = 8000;
    static constexpr uint32_t kMaxRate = 48000;
    uint32_t rate = kAudioFrameRate; // kMinRate..kMaxRate
    unsigned channels = kAudioChannels; // 1 (the mean of left and right) or 2
};

// Brings the sink's 32000 frames/s of 16-bit stereo to a PcmShape: an
// AudioResampler for another rate (its state carries over from call to call,
// so that the stream's chunking does not matter), then the mean of the two
// channels for mono. Not thread-safe: one caller.
class PcmShaper {
public:
    explicit PcmShaper(PcmShape shape);

    const PcmShape& shape() const { return m_shape; }

    // The samples for count frames of the sink's stream, interleaved when
    // stereo; they point into a scratch array of this object, valid until the
    // next call.
    std::span<const int16_t> process(const AudioSample* frames, uint32_t count);

private:
    PcmShape m_shape;
    AudioResampler m_resampler; // used only for a rate other than 32000
    std::vector<Complex<float>> m_in;
    std::vector<int16_t> m_pcm;
};
