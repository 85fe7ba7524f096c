// Frequency-demodulates a sample file (2048000 samples/s, or RATE) centred on an FM voice
// transmitter and writes its audio as 16-bit mono WAV at 32000 samples/s (full
// scale 6000 Hz of deviation), for an audio decoder such as direwolf's atest:
// the receiver's own voice channel (the CIC decimator to 32000 samples/s and
// an 8 kHz FIR), then the instantaneous frequency.
//
// usage: ax25_fm_audio IN.au OUT.wav [RATE]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <vector>

#include "CICFilter.h"
#include "FIRFilter.h"
#include "MonoWav.h"
#include "PhaseFreqDecoder.h"
#include "SampleFile.h"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: ax25_fm_audio IN.au OUT.wav [RATE]\n");
        return 2;
    }
    const auto inputRate = argc == 4 ? uint32_t(std::stoul(argv[3])) : 2048000u;
    std::ifstream in(argv[1], std::ios::binary);
    char header[samplefile::kHeaderSize];
    if (!in.read(header, sizeof header)) {
        std::fprintf(stderr, "ax25_fm_audio: cannot read %s\n", argv[1]);
        return 1;
    }
    constexpr uint32_t kChunk = 65536;
    CICFilter<Complex<float>> decimator;
    decimator.setMinimumRate(32000);
    FIRFilter<Complex<float>> channel;
    channel.configure(FIRWindow::BlackmanHarris, 8000.0f, 4.0f);
    PhaseFreqDecoder discriminator;
    std::vector<int16_t> audio;
    uint32_t rate = 0;
    std::vector<Complex<float>> buffer(kChunk);
    while (in) {
        in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(sizeof(Complex<float>) * kChunk));
        const auto got = uint32_t(std::max<std::streamsize>(in.gcount(), 0) / std::streamsize(sizeof(Complex<float>)));
        if (got == 0)
            break;
        Chunk<Complex<float>> chunk;
        chunk.samples = allocSamples<Complex<float>>(got);
        std::copy(buffer.begin(), buffer.begin() + got, chunk.samples);
        samplefile::swapSampleBytes(chunk.samples, got);
        chunk.count = got;
        chunk.sampleRate = inputRate;
        decimator.process(chunk);
        if (!chunk.samples)
            continue;
        channel.process(chunk.samples, chunk.count, chunk.sampleRate);
        discriminator.process(chunk.samples, chunk.count);
        rate = chunk.sampleRate;
        for (uint32_t i = 0; i < chunk.count; ++i) {
            const double hz = double(chunk.samples[i].im) * rate / (2.0 * std::numbers::pi);
            audio.push_back(int16_t(std::lround(std::clamp(hz / 6000.0, -1.0, 1.0) * 32000.0)));
        }
        delete[] chunk.samples;
    }
    if (rate == 0) {
        std::fprintf(stderr, "ax25_fm_audio: %s holds no samples\n", argv[1]);
        return 1;
    }
    return writeMonoWav(argv[2], rate, audio) ? 0 : 1;
}
