// Receives one channel of the simulator's demo band the way an FM receiver
// would (downconverter, decimator, discriminator) and writes the
// discriminator's output as 16-bit mono WAV (full scale 6000 Hz) for a peer
// decoder. The band is synthesised at 32 times the audio rate, centred on
// 100 MHz, without the plug-in's real-time pacing.
//
// usage: sim_peer_audio CHANNEL_HZ AUDIO_RATE SECONDS OUT.wav

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "CICFilter.h"
#include "Downconverter.h"
#include "FreqDecoder.h"
#include "MonoWav.h"
#include "SimulatedBand.h"

namespace {

// The band as a chain's source, a fixed number of blocks long.
class BandSource : public Source<Complex<float>> {
public:
    BandSource(simulator::SimulatedBand& band, uint64_t samples) : m_band(band), m_left(samples) {}

    void getChunk(Chunk<Complex<float>>* chunk) override
    {
        if (m_left == 0)
            return;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(m_left, 16384));
        chunk->samples = allocSamples<Complex<float>>(n);
        chunk->count = n;
        m_band.generate(chunk->samples, n);
        chunk->centerFreq = m_band.frequency();
        chunk->sampleRate = static_cast<uint32_t>(m_band.sampleRate());
        chunk->sequence = m_sequence++;
        m_left -= n;
    }

private:
    simulator::SimulatedBand& m_band;
    uint64_t m_left;
    uint32_t m_sequence = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: sim_peer_audio CHANNEL_HZ AUDIO_RATE SECONDS OUT.wav\n");
        return 2;
    }
    const double channel = std::stod(argv[1]);
    const uint32_t audioRate = static_cast<uint32_t>(std::stoul(argv[2]));
    const double seconds = std::stod(argv[3]);
    const double bandRate = 32.0 * audioRate;

    simulator::SimulatedBand band(simulator::SimulatedBand::demoScene(), bandRate, 100e6);
    BandSource source(band, static_cast<uint64_t>(seconds * bandRate));
    Downconverter tuner;
    CICFilter<Complex<float>> decimator;
    FreqDecoder discriminator;
    tuner.setSource(&source);
    tuner.setFrequency(channel);
    decimator.setSource(&tuner);
    decimator.setMinimumRate(audioRate);
    discriminator.setSource(&decimator);

    std::vector<int16_t> audio;
    for (;;) {
        Chunk<float> chunk;
        discriminator.getChunk(&chunk);
        if (!chunk.samples)
            break;
        if (chunk.sampleRate != audioRate) {
            std::fprintf(stderr, "sim_peer_audio: the decimator gave %u samples/s\n", chunk.sampleRate);
            return 1;
        }
        for (uint32_t i = 0; i < chunk.count; ++i) {
            const double hz = double(chunk.samples[i]) * audioRate / (2.0 * std::numbers::pi);
            audio.push_back(int16_t(std::lround(std::clamp(hz / 6000.0, -1.0, 1.0) * 20000.0)));
        }
        delete[] chunk.samples;
    }

    return writeMonoWav(argv[4], audioRate, audio) ? 0 : 1;
}
