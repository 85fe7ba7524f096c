// The simulator plug-in as a user would receive it: loaded by the live source,
// streaming on its own thread in real time, pulled through the receiver's
// front (balancer, downconverter, decimator) and the discriminator. The voice
// channel of the built-in band comes out as the two tones it sends, at their
// deviations, before and after the band is retuned under it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

#include "CICFilter.h"
#include "CaptureFrontEnd.h"
#include "Downconverter.h"
#include "FreqDecoder.h"
#include "IQBalancer.h"
#include "TestBlocks.h"
#include "VEZUDSource.h"

namespace {

// The voice channel of the simulator's band: 100.1 MHz, 2500 Hz peak deviation
// of the sum of a 400 Hz tone (amplitude 0.5) and a 1700 Hz tone (0.4).
constexpr double kVoiceHz = 100.1e6;
constexpr double kDeviationHz = 2500;
constexpr double kTones[2][2] = {{400, 0.5}, {1700, 0.4}};

// Passes chunks on and remembers the band centre of the last one (the
// downconverter relabels its output with the tuned channel's frequency).
class CentreTap : public SourceSink<Complex<float>, Complex<float>> {
public:
    void getChunk(Chunk<Complex<float>>* chunk) override
    {
        Source<Complex<float>>* source = m_source.load();
        source->getChunk(chunk);
        if (chunk->samples)
            m_centre = chunk->centerFreq;
    }
    double centre() const { return m_centre; }

private:
    double m_centre = 0; // pulling thread only
};

// Amplitude of the tone f in the audio (a single-bin DFT).
double toneAmplitude(const std::vector<float>& audio, size_t from, double f, double rate)
{
    std::complex<double> sum = 0;
    for (size_t n = from; n < audio.size(); ++n)
        sum += double(audio[n]) * std::polar(1.0, -2 * std::numbers::pi * f * double(n) / rate);
    return 2 * std::abs(sum) / double(audio.size() - from);
}

TEST(SimulatorChain, TheVoiceChannelComesOutAsItsTones)
{
    CaptureFrontEnd capture;
    VEZUDSource source;
    source.setPluginFile(SIMULATOR_PLUGIN);
    source.init();
    ASSERT_TRUE(source.hasDevice());
    source.setSampleRate(2048000);
    source.setCenterFreq(100000000);

    CentreTap tap;
    IQBalancer balancer;
    Downconverter tuner;
    CICFilter<Complex<float>> decimator;
    FreqDecoder discriminator;
    tap.setSource(&source);
    balancer.setSource(&tap);
    tuner.setSource(&balancer);
    tuner.setFrequency(kVoiceHz);
    decimator.setSource(&tuner);
    decimator.setMinimumRate(24000); // 2048000 / 64 = 32000
    discriminator.setSource(&decimator);
    source.start();

    // Pulls 0.8 s of audio received at `centre` (earlier chunks, still of the
    // previous tuning, are passed over), with a generous wall-clock limit: the
    // band comes in real time.
    const auto collect = [&](double centre, uint32_t* rate) {
        std::vector<float> audio;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (audio.size() < 25600 && std::chrono::steady_clock::now() < deadline) {
            Chunk<float> chunk;
            discriminator.getChunk(&chunk);
            if (!chunk.samples) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            *rate = chunk.sampleRate;
            if (tap.centre() == centre)
                audio.insert(audio.end(), chunk.samples, chunk.samples + chunk.count);
            delete[] chunk.samples;
        }
        return audio;
    };

    for (double centre : {100.0e6, 100.3e6}) {
        SCOPED_TRACE(centre);
        source.setCenterFreq(static_cast<uint64_t>(centre));
        uint32_t rate = 0;
        const std::vector<float> audio = collect(centre, &rate);
        ASSERT_EQ(rate, 32000u);
        ASSERT_GE(audio.size(), 25600u);

        // Past the balancer's settling (62.5 ms time constant) and the retune.
        const size_t from = size_t(0.25 * rate);
        for (const auto& [f, a] : kTones) {
            const double expected = 2 * std::numbers::pi * kDeviationHz * a / rate;
            EXPECT_NEAR(toneAmplitude(audio, from, f, rate), expected, 0.05 * expected) << f << " Hz";
        }
    }
    source.stop();
    drainChunks(source);
}

} // namespace
