#include "PcmShaper.h"

#include <algorithm>
#include <cmath>

#include "Assert.h"

PcmShaper::PcmShaper(PcmShape shape) : m_shape(shape), m_resampler(AudioResampler::SincMedium, shape.rate)
{
    MURVANE_ASSERT(shape.rate >= PcmShape::kMinRate && shape.rate <= PcmShape::kMaxRate);
    MURVANE_ASSERT(shape.channels == 1 || shape.channels == 2);
}

namespace {

int16_t toPcm(float v)
{
    // NaN cannot reach here: the sink's frames are 16-bit already.
    return static_cast<int16_t>(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
}

} // namespace

std::span<const int16_t> PcmShaper::process(const AudioSample* frames, uint32_t count)
{
    m_pcm.clear();
    if (m_shape.rate == kAudioFrameRate) {
        m_pcm.reserve(size_t(count) * m_shape.channels);
        for (uint32_t i = 0; i < count; ++i) {
            if (m_shape.channels == 2) {
                m_pcm.push_back(frames[i].left);
                m_pcm.push_back(frames[i].right);
            } else {
                m_pcm.push_back(int16_t((int32_t(frames[i].left) + int32_t(frames[i].right)) / 2));
            }
        }
        return m_pcm;
    }
    m_in.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        m_in[i] = Complex<float>(frames[i].left, frames[i].right);
    const std::span<const Complex<float>> out = m_resampler.process(m_in.data(), count, kAudioFrameRate);
    m_pcm.reserve(out.size() * m_shape.channels);
    for (const Complex<float>& frame : out) {
        if (m_shape.channels == 2) {
            m_pcm.push_back(toPcm(frame.re));
            m_pcm.push_back(toPcm(frame.im));
        } else {
            m_pcm.push_back(toPcm(0.5f * (frame.re + frame.im)));
        }
    }
    return m_pcm;
}
