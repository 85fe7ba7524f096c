#include "AudioResampler.h"

#include <samplerate.h>

static_assert(int(AudioResampler::SincBest) == int(SRC_SINC_BEST_QUALITY) &&
                  int(AudioResampler::SincMedium) == int(SRC_SINC_MEDIUM_QUALITY) &&
                  int(AudioResampler::SincFastest) == int(SRC_SINC_FASTEST),
              "the converter values are libsamplerate's");
static_assert(sizeof(Complex<float>) == 2 * sizeof(float), "a Complex<float> array is interleaved stereo floats");

namespace {

// Output frames asked for beyond count × ratio: the converter may hand out a
// few frames more than the ratio gives for one call, from input it kept back.
constexpr size_t kOutputMargin = 64;

} // namespace

AudioResampler::AudioResampler(Converter converter, uint32_t outRate)
    : m_converter(converter), m_outRate(outRate), m_inRate(outRate)
{
}

AudioResampler::~AudioResampler()
{
    if (m_state)
        src_delete(m_state);
}

void AudioResampler::restart(uint32_t inRate)
{
    m_inRate = inRate;
    if (inRate == m_outRate)
        return;
    m_ratio = double(m_outRate) / double(inRate);
    if (!m_state) {
        int error = 0;
        m_state = src_new(m_converter, int(kAudioChannels), &error);
        MURVANE_ASSERT(m_state);
    } else {
        // Drops the input kept at the old rate and the old ratio with it: the
        // next call starts at the new ratio instead of gliding to it.
        src_reset(m_state);
    }
}

std::span<const Complex<float>> AudioResampler::process(const Complex<float>* in, uint32_t count, uint32_t inRate)
{
    if (inRate == 0)
        inRate = kAudioFrameRate;
    if (inRate != m_inRate)
        restart(inRate);
    if (inRate == m_outRate || count == 0)
        return {in, size_t(count)};
    MURVANE_ASSERT(in);
    // Beyond libsamplerate's ratios of 1/256 .. 256 (input rates above
    // 8.192 MHz or below 125 Hz) nothing can be played.
    if (!src_is_valid_ratio(m_ratio))
        return {};

    const auto expected = size_t(double(count) * m_ratio) + kOutputMargin;
    if (m_out.size() < expected)
        m_out.resize(expected);

    const float* input = &in->re;
    long inputLeft = long(count);
    size_t produced = 0;
    for (;;) {
        SRC_DATA data{};
        data.data_in = input;
        data.input_frames = inputLeft;
        data.data_out = &m_out[produced].re;
        data.output_frames = long(m_out.size() - produced);
        data.src_ratio = m_ratio;
        const int error = src_process(m_state, &data);
        MURVANE_ASSERT(error == 0);
        produced += size_t(data.output_frames_gen);
        input += 2 * data.input_frames_used;
        inputLeft -= data.input_frames_used;
        const bool outputFull = data.output_frames_gen == data.output_frames;
        if (!outputFull && (inputLeft == 0 || data.input_frames_used == 0))
            break;
        if (outputFull)
            m_out.resize(2 * m_out.size());
    }
    return {m_out.data(), produced};
}
