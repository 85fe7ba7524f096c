// Replay throughput of the recordings of other programs: for each sample type
// a temporary file (raw cu8, cs8, cs16, cf32, a 16-bit and a float WAV, 64 MiB
// each; MURVANE_BENCH_FILE_MB sets the size) is written once, replayed once
// into the page cache, then replayed whole through RecordingSource, the best
// of three runs; beside it the conversion alone, chunk by chunk from memory,
// and FileSource on an ".au" file of the same size as the reference. Prints
// million samples per second on this thread (pin it: taskset -c N).
//
// usage: recording_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchSupport.h"
#include "FileSource.h"
#include "Recording.h"
#include "RecordingSource.h"
#include "SampleFile.h"

namespace {

using C = Complex<float>;
using recording::SampleType;

constexpr uint32_t kChunk = RecordingSource::kChunkSamples;
constexpr double kTarget = 200; // million samples/s, the least for every format

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One chunk of samples that sweep the range, at the receiver's scale.
std::vector<C> sweep()
{
    std::vector<C> v(kChunk);
    for (uint32_t i = 0; i < kChunk; ++i)
        v[i] = C(float(int(i * 37 % 255) - 127), float(int(i * 91 % 255) - 127));
    return v;
}

void put16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The 44-byte header of a two-channel WAV of tag (1 PCM, 3 float) and bits.
std::vector<unsigned char> wavHeader(uint32_t tag, uint32_t bits, uint64_t dataBytes)
{
    std::vector<unsigned char> h(44);
    std::memcpy(&h[0], "RIFF", 4);
    put32(&h[4], static_cast<uint32_t>(36 + dataBytes));
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(&h[16], 16);
    put16(&h[20], tag);
    put16(&h[22], 2);
    put32(&h[24], 2048000);
    put32(&h[28], 2048000 * 2 * bits / 8);
    put16(&h[32], 2 * bits / 8);
    put16(&h[34], bits);
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], static_cast<uint32_t>(dataBytes));
    return h;
}

struct Format {
    const char* label;
    const char* extension;
    SampleType type;
    uint32_t wavTag;  // 0: raw
    uint32_t wavBits;
};

// Writes bytes of type (after header) until the file holds `bytes` of samples.
bool writeFile(const std::string& path, const std::vector<unsigned char>& header, SampleType type, uint64_t bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const std::vector<C> samples = sweep();
    std::vector<unsigned char> chunk(kChunk * recording::bytesPerSample(type));
    recording::encodeSamples(type, samples.data(), kChunk, chunk.data());
    bool ok = header.empty() || std::fwrite(header.data(), header.size(), 1, f) == 1;
    for (uint64_t done = 0; ok && done < bytes; done += chunk.size())
        ok = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
    return std::fclose(f) == 0 && ok;
}

// Pulls every chunk of source; returns the samples.
template <class Source>
uint64_t drain(Source& source)
{
    uint64_t n = 0;
    for (;;) {
        Chunk<C> c;
        source.getChunk(&c);
        if (!c.samples)
            return n;
        n += c.count;
        delete[] c.samples;
    }
}

// The best of three replays after one that fills the page cache, in million
// samples per second; open() starts each.
template <class Open, class Source>
double bestReplay(Source& source, Open open)
{
    double best = 0;
    for (int run = 0; run < 4; ++run) {
        if (!open())
            return 0;
        const auto start = std::chrono::steady_clock::now();
        const uint64_t n = drain(source);
        const double rate = double(n) / seconds(std::chrono::steady_clock::now() - start) / 1e6;
        if (run > 0)
            best = std::max(best, rate);
    }
    return best;
}

// The conversion alone: one chunk's bytes converted again and again for at
// least 0.3 s, into a fresh sample array each time as the replay does.
double convertRate(SampleType type)
{
    const std::vector<C> samples = sweep();
    std::vector<unsigned char> bytes(kChunk * recording::bytesPerSample(type));
    recording::encodeSamples(type, samples.data(), kChunk, bytes.data());
    uint64_t n = 0;
    float sink = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    while (elapsed < 0.3) {
        for (int i = 0; i < 64; ++i) {
            C* out = allocSamples<C>(kChunk);
            recording::convertSamples(type, bytes.data(), kChunk, out);
            sink += out[i].re;
            delete[] out;
        }
        n += 64 * kChunk;
        elapsed = seconds(std::chrono::steady_clock::now() - start);
    }
    if (sink == 12345.0f)
        std::printf(" ");
    return double(n) / elapsed / 1e6;
}

} // namespace

int main()
{
    LogTextCapture log;
    registerFrontEnd(&log);
    const char* mb = std::getenv("MURVANE_BENCH_FILE_MB");
    const uint64_t bytes = (mb ? std::strtoull(mb, nullptr, 10) : 64) << 20;
    const std::string base =
        (std::filesystem::temp_directory_path() / ("murvane-recording-bench-" + std::to_string(getpid()))).string();

    const Format formats[] = {
        {"raw cu8", ".cu8", SampleType::U8, 0, 0},
        {"raw cs8", ".cs8", SampleType::S8, 0, 0},
        {"raw cs16", ".cs16", SampleType::S16LE, 0, 0},
        {"raw cf32", ".cf32", SampleType::F32LE, 0, 0},
        {"WAV 16-bit", ".wav", SampleType::S16LE, 1, 16},
        {"WAV 32-bit float", "-f.wav", SampleType::F32LE, 3, 32},
    };
    std::printf("Recording replay, %llu MiB per file from the page cache, one thread\n\n",
                static_cast<unsigned long long>(bytes >> 20));
    std::printf("| format | convert from memory, Msamples/s | replay (RecordingSource), Msamples/s |\n");
    std::printf("| --- | --- | --- |\n");
    double lowest = 1e300;
    std::string lowestWhat;
    auto note = [&](double rate, const std::string& what) {
        if (rate < lowest) {
            lowest = rate;
            lowestWhat = what;
        }
    };
    for (const Format& f : formats) {
        const std::string path = base + f.extension;
        const std::vector<unsigned char> header =
            f.wavTag ? wavHeader(f.wavTag, f.wavBits, bytes) : std::vector<unsigned char>{};
        if (!writeFile(path, header, f.type, bytes)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::remove(path.c_str());
            return 1;
        }
        std::string error;
        const auto layout = recording::probe(path, recording::Hints{std::nullopt, 2048000u, std::nullopt}, &error);
        if (!layout) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::remove(path.c_str());
            return 1;
        }
        const double convert = convertRate(f.type);
        RecordingSource source;
        const double replay = bestReplay(source, [&] { return source.open(*layout); });
        std::remove(path.c_str());
        std::printf("| %s | %.0f | %.0f |\n", f.label, convert, replay);
        note(convert, std::string(f.label) + ", convert");
        note(replay, std::string(f.label) + ", replay");
    }

    // The reference: the receiver's own file through FileSource.
    const std::string au = base + ".au";
    unsigned char header[samplefile::kHeaderSize];
    samplefile::writeHeader(header);
    double reference = 0;
    if (writeFile(au, std::vector<unsigned char>(header, header + sizeof header), SampleType::F32BE, bytes)) {
        FileSource source;
        reference = bestReplay(source, [&] { return source.open(au.c_str()); });
    }
    std::remove(au.c_str());
    std::printf("| .au (FileSource, reference) | | %.0f |\n\n", reference);
    std::printf("target: none below %.0f Msamples/s: %s (lowest %.0f, %s)\n", kTarget,
                lowest >= kTarget ? "met" : "MISSED", lowest, lowestWhat.c_str());
    const std::string logged = log.take();
    if (!logged.empty())
        std::printf("logged:\n%s", logged.c_str());
    registerFrontEnd(nullptr);
    return 0;
}
