// Writes what an FM receiver's discriminator would hand a peer decoder for one
// generated transmitter: the instantaneous frequency of its baseband as 16-bit
// mono WAV (full scale 6000 Hz), after 0.2 s of silence.
//
// usage: gen_peer_audio KIND SPEC_JSON SAMPLE_RATE OUT.wav

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "MonoWav.h"
#include "Signal.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: gen_peer_audio KIND SPEC_JSON SAMPLE_RATE OUT.wav\n");
        return 2;
    }
    const std::string kind = argv[1];
    gen::SignalContext context;
    context.sampleRate = std::stod(argv[3]);
    const nlohmann::json spec = nlohmann::json::parse(argv[2]);
    std::unique_ptr<gen::Signal> signal = kind == "pocsag" ? gen::makePocsag(spec, context)
                                          : kind == "flex" ? gen::makeFlex(spec, context)
                                                           : gen::makeAx25(spec, context);
    const size_t lead = size_t(0.2 * context.sampleRate);
    const size_t n = lead + size_t((signal->duration() + 0.3) * context.sampleRate);
    std::vector<Complex<float>> x(n);
    signal->generate(x.data() + lead, uint32_t(n - lead));

    std::vector<int16_t> audio(n);
    double previous = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double phase = std::atan2(double(x[i].im), double(x[i].re));
        double step = phase - previous;
        previous = phase;
        step -= 2.0 * std::numbers::pi * std::round(step / (2.0 * std::numbers::pi));
        const double hz = step * context.sampleRate / (2.0 * std::numbers::pi);
        audio[i] = int16_t(std::lround(std::clamp(hz / 6000.0, -1.0, 1.0) * 20000.0));
    }
    return writeMonoWav(argv[4], uint32_t(context.sampleRate), audio) ? 0 : 1;
}
