#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "Audio.h"
#include "NarrowbandFM.h"
#include "TempDir.h"

using nlohmann::json;
using C = Complex<float>;

namespace {

std::vector<C> transmit(const json& spec, double rate, size_t n)
{
    gen::SignalContext context;
    context.sampleRate = rate;
    auto signal = gen::makeNarrowbandFM(spec, context);
    std::vector<C> x(n);
    signal->generate(x.data(), static_cast<uint32_t>(n));
    return x;
}

// Hz between samples n-1 and n.
double instantaneousFrequency(const std::vector<C>& x, size_t n, double rate)
{
    const std::complex<double> a(x[n - 1].re, x[n - 1].im);
    const std::complex<double> b(x[n].re, x[n].im);
    return std::arg(b * std::conj(a)) * rate / (2 * std::numbers::pi);
}

// A 16-bit PCM WAV file of interleaved frames.
void writeWav(const std::string& path, const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate)
{
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) f.put(static_cast<char>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { f.put(static_cast<char>(v)); f.put(static_cast<char>(v >> 8)); };
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    f.write("RIFF", 4);
    u32(4 + 8 + 16 + 8 + 4 + 8 + dataBytes);
    f.write("WAVE", 4);
    f.write("LIST", 4); // a chunk a reader must skip
    u32(4);
    f.write("INFO", 4);
    f.write("fmt ", 4);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(static_cast<uint16_t>(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(dataBytes);
    for (int16_t s : samples)
        u16(static_cast<uint16_t>(s));
}

TEST(NarrowbandFMTest, InstantaneousFrequencyIsDeviationTimesAudio)
{
    const struct {
        const char* spec;
        double rate;
        std::vector<std::pair<double, double>> tones; // Hz, amplitude
        double deviation;
    } cases[] = {
        {R"({})", 48000, {{1000, 1.0}}, 2500},
        {R"({"deviation": 5000, "audio": {"tone": 440, "amplitude": 0.6}})", 256000, {{440, 0.6}}, 5000},
        {R"({"deviation": 1200, "audio": {"tones": [[300, 0.5], [2700, 0.4]]}})", 2048000, {{300, 0.5}, {2700, 0.4}}, 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        const size_t n = static_cast<size_t>(c.rate / 10);
        const std::vector<C> x = transmit(json::parse(c.spec), c.rate, n);
        double worst = 0, worstMagnitude = 0;
        for (size_t k = 1; k < n; ++k) {
            // The phase step into sample k carries audio sample k.
            double audio = 0;
            for (const auto& [hz, amplitude] : c.tones)
                audio += amplitude * std::sin(2 * std::numbers::pi * hz * double(k) / c.rate);
            worst = std::max(worst, std::abs(instantaneousFrequency(x, k, c.rate) - c.deviation * audio));
            worstMagnitude = std::max(worstMagnitude, std::abs(std::hypot(double(x[k].re), double(x[k].im)) - 1.0));
        }
        // The float output angle holds ~1e-7 rad, i.e. rate·2e-7/2π Hz between samples.
        EXPECT_LT(worst, 0.5);
        EXPECT_LT(worstMagnitude, 1e-6);
    }
}

// The carrier of a tone-modulated FM signal keeps J0(β) of the amplitude, β = Δf/fm.
TEST(NarrowbandFMTest, CarrierFollowsBessel)
{
    for (double deviation : {1000.0, 2404.8 /* first zero of J0 */, 3000.0}) {
        SCOPED_TRACE(deviation);
        const double rate = 64000;
        const json spec = {{"deviation", deviation}, {"audio", {{"tone", 1000}}}};
        const std::vector<C> x = transmit(spec, rate, 64000);
        std::complex<double> mean = 0;
        for (const C& s : x)
            mean += std::complex<double>(s.re, s.im);
        EXPECT_NEAR(std::abs(mean) / double(x.size()), std::abs(std::cyl_bessel_j(0.0, deviation / 1000.0)), 2e-3);
    }
}

TEST(NarrowbandFMTest, CarsonBandwidthDurationAndTruth)
{
    TempDir dir;
    writeWav(dir.file("v.wav"), {0, 100, 200}, 1, 8000);
    const struct {
        json spec;
        double bandwidth;
    } cases[] = {
        {json::object(), 2 * (2500 + 1000)},
        {{{"deviation", 5000}, {"audio", {{"tones", {{300, 0.5}, {3400, 0.5}}}}}}, 2 * (5000 + 3400)},
        {{{"deviation", 4000}, {"audio", {{"wav", dir.file("v.wav")}}}}, 2 * (4000 + 3000)},
        {{{"deviation", 2000}, {"audio", {{"silence", true}}}}, 2 * 2000},
    };
    gen::SignalContext context;
    context.sampleRate = 48000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec.dump());
        EXPECT_DOUBLE_EQ(gen::makeNarrowbandFM(c.spec, context)->bandwidth(), c.bandwidth);
    }

    const json spec = {{"deviation", 3000}, {"duration", 0.01}, {"audio", {{"tone", 800}, {"amplitude", 0.5}}}};
    auto signal = gen::makeNarrowbandFM(spec, context);
    EXPECT_EQ(signal->duration(), 0.01);
    EXPECT_EQ(signal->truth()["deviation"], 3000.0);
    EXPECT_EQ(signal->truth()["audio"], spec["audio"]);
    std::vector<C> x(1000);
    signal->generate(x.data(), 400);
    signal->generate(x.data() + 400, 600);
    for (size_t n = 0; n < x.size(); ++n)
        ASSERT_EQ(std::hypot(double(x[n].re), double(x[n].im)) > 0.5, n < 480) << n;
}

// Linear resampling of a looped WAV channel: file samples a0..a3 at 8 kHz read
// at 16 kHz give a0, (a0+a1)/2, a1, ... and wrap from a3 to a0.
TEST(NarrowbandFMTest, WavAudioResampledAndLooped)
{
    TempDir dir;
    // Stereo frames (left, right): the right channel is 0, 16384, -16384, 8192.
    writeWav(dir.file("s.wav"), {1, 0, 2, 16384, 3, -16384, 4, 8192}, 2, 8000);
    auto audio = gen::AudioSource::fromJson({{"wav", dir.file("s.wav")}, {"channel", 1}, {"gain", 2.0}}, 16000);
    const double expected[] = {0, 0.25, 0.5, 0, -0.5, -0.125, 0.25, 0.125, 0, 0.25};
    for (double e : expected)
        EXPECT_NEAR(audio.next(), 2.0 * e, 1e-6);
    EXPECT_EQ(audio.highestFrequency(), 3000.0);

    auto left = gen::AudioSource::fromJson({{"wav", dir.file("s.wav")}}, 8000);
    for (int v : {1, 2, 3, 4, 1})
        EXPECT_NEAR(left.next(), v / 32768.0, 1e-9);
}

TEST(NarrowbandFMTest, BadFieldsAreNamed)
{
    TempDir dir;
    writeWav(dir.file("mono.wav"), {0, 1}, 1, 8000);
    {
        std::ofstream f(dir.file("text.wav"));
        f << "not a wav file at all";
    }
    const struct {
        json spec;
        const char* field;
    } cases[] = {
        {{{"deviation", -1}}, "deviation"},
        {{{"deviation", "x"}}, "deviation"},
        {{{"duration", -2}}, "duration"},
        {{{"audio", 1000}}, "audio"},
        {{{"audio", json::object()}}, "audio"},
        {{{"audio", {{"tone", 1000}, {"amplitude", 1.5}}}}, "audio.tone"},
        {{{"audio", {{"tone", 30000}}}}, "audio.tone"},
        {{{"audio", {{"tones", {{100, 0.5}, {200}}}}}}, "audio.tones[1]"},
        {{{"audio", {{"wav", dir.file("missing.wav")}}}}, "audio.wav"},
        {{{"audio", {{"wav", dir.file("text.wav")}}}}, "audio.wav"},
        {{{"audio", {{"wav", dir.file("mono.wav")}, {"channel", 1}}}}, "audio.channel"},
        {{{"audio", {{"silence", false}}}}, "audio.silence"},
    };
    gen::SignalContext context;
    context.sampleRate = 48000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec.dump());
        try {
            gen::makeNarrowbandFM(c.spec, context);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string(c.field) + ":", 0), 0u) << e.what();
        }
    }
}

} // namespace
