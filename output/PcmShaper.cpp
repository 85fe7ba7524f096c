#include "PcmShaper.h"

#include <algorithm>
#include <cmath>

#include <samplerate.h>

#include "Assert.h"

PcmShaper::PcmShaper(PcmShape shape) : m_shape(shape)
{
    MURVANE_ASSERT(shape.rate >= PcmShape::kMinRate && shape.rate <= PcmShape::kMaxRate);
    MURVANE_ASSERT(shape.channels == 1 || shape.channels == 2);
    if (shape.rate != kAudioFrameRate) {
        int error = 0;
        m_state = src_new(SRC_SINC_MEDIUM_QUALITY, int(kAudioChannels), &error);
        MURVANE_ASSERT(m_state);
    }
}

PcmShaper::~PcmShaper()
{
    if (m_state)
        src_delete(m_state);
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
    if (!m_state) {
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
    const double ratio = double(m_shape.rate) / kAudioFrameRate;
    m_in.resize(size_t(count) * 2);
    for (uint32_t i = 0; i < count; ++i) {
        m_in[2 * i] = frames[i].left;
        m_in[2 * i + 1] = frames[i].right;
    }
    const auto room = static_cast<size_t>(std::ceil(count * ratio)) + 16;
    m_out.resize(room * 2);
    size_t produced = 0;
    long used = 0;
    // One pass takes it all with this much room; the loop only guards that.
    while (used < long(count)) {
        if (m_out.size() / 2 - produced < 16)
            m_out.resize(m_out.size() + room * 2);
        const size_t capacity = m_out.size() / 2;
        SRC_DATA data{};
        data.data_in = m_in.data() + 2 * used;
        data.input_frames = long(count) - used;
        data.data_out = m_out.data() + 2 * produced;
        data.output_frames = long(capacity - produced);
        data.src_ratio = ratio;
        const int error = src_process(m_state, &data);
        MURVANE_ASSERT(error == 0);
        used += data.input_frames_used;
        produced += size_t(data.output_frames_gen);
        if (data.input_frames_used == 0 && data.output_frames_gen == 0)
            break;
    }
    m_pcm.reserve(produced * m_shape.channels);
    for (size_t i = 0; i < produced; ++i) {
        if (m_shape.channels == 2) {
            m_pcm.push_back(toPcm(m_out[2 * i]));
            m_pcm.push_back(toPcm(m_out[2 * i + 1]));
        } else {
            m_pcm.push_back(toPcm(0.5f * (m_out[2 * i] + m_out[2 * i + 1])));
        }
    }
    return m_pcm;
}
