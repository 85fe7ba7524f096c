// A generated narrowband FM channel, off the centre of a noisy band with DC and
// I/Q imbalance, pulled through the receiver's front (balancer, downconverter,
// decimator to 32000 samples/s) and the discriminator, as the narrowband mode
// chains them: the recovered audio is the tone sent, at the deviation sent.
// (The decimator's droop is below 1 % for these tones and their first
// sidebands, so 3 % holds the amplitude to what the transmitter sent.)

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "CICFilter.h"
#include "Downconverter.h"
#include "FreqDecoder.h"
#include "IQBalancer.h"
#include "SceneSource.h"

namespace {

struct Case {
    double offset;    // Hz from the band's centre
    double deviation; // Hz peak
    double tone;      // Hz
    double cnrDb;
};

} // namespace

TEST(NarrowbandChain, RecoversTheToneAtItsDeviation)
{
    const Case cases[] = {
        {150000, 2500, 1000, 30},
        {-612500, 5000, 400, 25},
        {20000, 1500, 700, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const nlohmann::json j = {
            {"sample_rate", 2048000}, {"duration", 0.5}, {"seed", 11}, {"center_frequency", 145e6},
            {"noise", {{"cnr_db", c.cnrDb}, {"reference", 0}}}, {"dc", {0.8, -0.5}}, {"iq_gain", 1.05},
            {"signals",
             {{{"kind", "nfm"}, {"offset", c.offset}, {"level", 50}, {"deviation", c.deviation},
               {"audio", {{"tone", c.tone}, {"amplitude", 1.0}}}}}}};
        gen::SceneSource source(gen::Scene::fromJson(j), 16384);

        IQBalancer balancer;
        Downconverter tuner;
        CICFilter<Complex<float>> decimator;
        FreqDecoder discriminator;
        balancer.setSource(&source);
        tuner.setSource(&balancer);
        tuner.setFrequency(145e6 + c.offset);
        decimator.setSource(&tuner);
        decimator.setMinimumRate(24000); // 2048000 / 64 = 32000
        discriminator.setSource(&decimator);

        std::vector<float> audio;
        uint32_t rate = 0;
        for (;;) {
            Chunk<float> chunk;
            discriminator.getChunk(&chunk);
            if (!chunk.samples)
                break;
            rate = chunk.sampleRate;
            audio.insert(audio.end(), chunk.samples, chunk.samples + chunk.count);
            delete[] chunk.samples;
        }
        ASSERT_EQ(rate, 32000u);
        ASSERT_GT(audio.size(), 15000u);

        // After the balancer has settled (its time constant is 62.5 ms), the
        // audio is the deviation in radians per sample times the tone.
        const size_t from = size_t(0.2 * rate);
        std::complex<double> sum = 0;
        double power = 0;
        for (size_t n = from; n < audio.size(); ++n) {
            sum += double(audio[n]) * std::polar(1.0, -2 * std::numbers::pi * c.tone * double(n) / rate);
            power += double(audio[n]) * audio[n];
        }
        const double count = double(audio.size() - from);
        const double amplitude = 2 * std::abs(sum) / count;
        const double expected = 2 * std::numbers::pi * c.deviation / rate;
        EXPECT_NEAR(amplitude, expected, 0.03 * expected);
        // Nearly all the audio power is the tone: no wrong-frequency or noise burst.
        const double tonePower = amplitude * amplitude / 2;
        EXPECT_GT(tonePower / (power / count), 0.95);
    }
}
