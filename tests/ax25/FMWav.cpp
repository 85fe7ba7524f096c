// Frequency-modulates a 16-bit mono WAV file (an audio modem's output, such
// as direwolf's gen_packets) onto a carrier and writes it as a sample file at
// 2048000 samples/s, the rate a replay runs at (or at RATE, which the replay
// is then told with --sample-rate): the audio, linearly
// interpolated to that rate, sets the frequency, its largest absolute value
// giving the peak deviation. A second of bare carrier follows, as a receiver
// hears after a transmission (and as the frame detector needs behind the last
// frame before it looks at it).
//
// usage: ax25_fm_wav IN.wav DEVIATION_HZ OUT.au [RATE]

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "SampleFile.h"
#include "Types.h"

namespace {


uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The samples and rate of a 16-bit mono PCM WAV file; false if it is not one.
bool readWav(const std::string& path, std::vector<int16_t>& samples, uint32_t& rate)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::string(file.begin(), file.begin() + 4) != "RIFF")
        return false;
    bool format = false;
    for (size_t at = 12; at + 8 <= file.size();) {
        const std::string id(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4);
        const uint32_t size = le32(&file[at + 4]);
        const size_t body = at + 8;
        if (body + size > file.size())
            return false;
        if (id == "fmt " && size >= 16) {
            format = le16(&file[body]) == 1 && le16(&file[body + 2]) == 1 && le16(&file[body + 14]) == 16;
            rate = le32(&file[body + 4]);
        } else if (id == "data" && format) {
            for (size_t i = 0; i + 1 < size; i += 2)
                samples.push_back(static_cast<int16_t>(le16(&file[body + i])));
            return rate > 0;
        }
        at = body + size + (size & 1);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: ax25_fm_wav IN.wav DEVIATION_HZ OUT.au [RATE]\n");
        return 2;
    }
    const double outRate = argc == 5 ? std::stod(argv[4]) : 2048000.0;
    std::vector<int16_t> audio;
    uint32_t audioRate = 0;
    if (!readWav(argv[1], audio, audioRate) || audio.empty()) {
        std::fprintf(stderr, "%s: not a 16-bit mono PCM WAV file\n", argv[1]);
        return 1;
    }
    const double deviation = std::stod(argv[2]);
    int peak = 1;
    for (int16_t a : audio)
        peak = std::max(peak, std::abs(static_cast<int>(a)));

    std::ofstream out(argv[3], std::ios::binary);
    unsigned char header[samplefile::kHeaderSize];
    samplefile::writeHeader(header);
    out.write(reinterpret_cast<const char*>(header), sizeof header);

    audio.insert(audio.end(), audioRate, 0);
    const auto n = static_cast<uint64_t>(static_cast<double>(audio.size()) * outRate / audioRate);
    if (!(outRate >= 4.0 * deviation) || n == 0) {
        std::fprintf(stderr, "ax25_fm_wav: a rate of %g samples/s cannot carry the deviation\n", outRate);
        return 2;
    }
    const double step = 2.0 * std::numbers::pi * deviation / outRate / peak; // radians per sample per unit
    double phase = 0.0;
    std::vector<Complex<float>> block;
    for (uint64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * audioRate / outRate;
        const auto k = static_cast<size_t>(t);
        const double frac = t - static_cast<double>(k);
        const double a = audio[k] * (1.0 - frac) + (k + 1 < audio.size() ? audio[k + 1] : 0) * frac;
        phase = std::fmod(phase + step * a, 2.0 * std::numbers::pi);
        block.emplace_back(static_cast<float>(60.0 * std::cos(phase)), static_cast<float>(60.0 * std::sin(phase)));
        if (block.size() == 65536 || i + 1 == n) {
            samplefile::swapSampleBytes(block.data(), static_cast<uint32_t>(block.size()));
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
            block.clear();
        }
    }
    return out ? 0 : 1;
}
