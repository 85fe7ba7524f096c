// Frequency-demodulates a sample file (2048000 samples/s, or RATE) centred on
// an FM voice transmitter and writes its audio as 16-bit mono WAV at the
// channel's rate, 32000 samples/s (full scale 6000 Hz of deviation), for an
// audio decoder such as direwolf's atest: the receiver's own AFSK voice
// channel and discriminator (VoiceAudio).
//
// usage: ax25_fm_audio IN.au OUT.wav [RATE]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SampleFile.h"
#include "VoiceAudio.h"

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
    VoiceAudio voice;
    std::vector<Complex<float>> buffer(kChunk);
    while (in) {
        in.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(sizeof(Complex<float>) * kChunk));
        const auto got = uint32_t(std::max<std::streamsize>(in.gcount(), 0) / std::streamsize(sizeof(Complex<float>)));
        if (got == 0)
            break;
        samplefile::swapSampleBytes(buffer.data(), got);
        voice.take(buffer.data(), got, inputRate);
    }
    if (voice.rate() == 0) {
        std::fprintf(stderr, "ax25_fm_audio: %s holds no samples\n", argv[1]);
        return 1;
    }
    return voice.write(argv[2]) ? 0 : 1;
}
