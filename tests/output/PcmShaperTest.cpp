#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "PcmShaper.h"

namespace {

// A 1 kHz tone at 32000 frames/s: left at amplitude a, right at b.
std::vector<AudioSample> tone(size_t frames, double a, double b)
{
    std::vector<AudioSample> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double s = std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / 32000.0);
        out[i] = {int16_t(std::lround(a * s)), int16_t(std::lround(b * s))};
    }
    return out;
}

// The shaper's output for the input cut into chunks of the sizes given, in turn.
std::vector<int16_t> shaped(PcmShape shape, const std::vector<AudioSample>& in, const std::vector<uint32_t>& sizes)
{
    PcmShaper shaper(shape);
    std::vector<int16_t> out;
    for (size_t at = 0, k = 0; at < in.size(); ++k) {
        const auto n = uint32_t(std::min<size_t>(sizes[k % sizes.size()], in.size() - at));
        const std::span<const int16_t> pcm = shaper.process(in.data() + at, n);
        out.insert(out.end(), pcm.begin(), pcm.end());
        at += n;
    }
    return out;
}

TEST(PcmShaper, TheSinksOwnShapePassesAndMonoIsTheMean)
{
    const std::vector<AudioSample> in = tone(1000, 20000, -8000);
    const std::vector<int16_t> stereo = shaped({32000, 2}, in, {1000});
    ASSERT_EQ(stereo.size(), 2000u);
    const std::vector<int16_t> mono = shaped({32000, 1}, in, {333});
    ASSERT_EQ(mono.size(), 1000u);
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(stereo[2 * i], in[i].left);
        EXPECT_EQ(stereo[2 * i + 1], in[i].right);
        EXPECT_EQ(mono[i], (in[i].left + in[i].right) / 2);
    }
}

TEST(PcmShaper, OtherRatesKeepTheToneAndDoNotDependOnTheChunks)
{
    for (const uint32_t rate : {8000u, 22050u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const std::vector<AudioSample> in = tone(32000, 16000, 16000); // 1 s
        const std::vector<int16_t> whole = shaped({rate, 1}, in, {32000});
        EXPECT_EQ(whole, shaped({rate, 1}, in, {1, 7, 1024, 333, 64}));
        // About one second of output (the converter holds back its filter's delay).
        EXPECT_NEAR(double(whole.size()), double(rate), rate * 0.01);
        // Past the start-up, the 1 kHz tone's amplitude and its zero crossings,
        // 2000 a second, are where they belong.
        double peak = 0;
        size_t crossings = 0;
        const size_t from = rate / 10;
        for (size_t i = from; i + 1 < whole.size(); ++i) {
            peak = std::max(peak, std::abs(double(whole[i])));
            crossings += (whole[i] < 0) != (whole[i + 1] < 0);
        }
        EXPECT_NEAR(peak, 16000.0, 400.0);
        const double seconds = double(whole.size() - 1 - from) / rate;
        EXPECT_NEAR(double(crossings) / seconds, 2000.0, 20.0);
    }
}

} // namespace
