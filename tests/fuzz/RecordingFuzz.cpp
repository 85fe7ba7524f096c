// The recording probe on any file: the input's first byte picks the hints
// (bit 0: a --sample-rate of 1 MHz, bit 1: a --input-format, its type in
// bits 2-3, bit 4: a --center), the rest of the input is the file. It is
// probed as "in.wav"; as "in.sigmf-meta" with the same bytes as its
// "in.sigmf-data", by either name; and as "in.cu8" (every name finds the
// others as the ".sigmf-meta" beside it). A refusal must say "Cannot replay"
// and the name; a layout must lie inside its file, with a rate in range, and
// a few of its chunks replayed through RecordingSource must be the file's
// bytes from the layout's offset, converted.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Recording.h"
#include "RecordingSource.h"

namespace {

using recording::SampleType;

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || (size && std::fwrite(data, 1, size, out) != size) || std::fclose(out) != 0)
        fuzz::fail("cannot write " + path);
}

void check(const std::string& path, const recording::Hints& hints, const std::vector<uint8_t>& file)
{
    std::string error;
    const std::optional<recording::Layout> layout = recording::probe(path, hints, &error);
    if (!layout) {
        if (error.rfind("Cannot replay " + path + ": ", 0) != 0)
            fuzz::fail("a refusal that does not name the file: " + error);
        fuzz::note(error);
        return;
    }
    fuzz::note(path + ": " + layout->description + ", " + std::to_string(layout->samples) + " samples at " +
               std::to_string(layout->sampleRate));
    // Every name's file holds the input's bytes. (The receiver's own file
    // may be cut inside its header: no samples then.)
    const uint64_t bytes = recording::bytesPerSample(layout->type);
    if (layout->samples &&
        (layout->dataOffset > file.size() || layout->samples > (file.size() - layout->dataOffset) / bytes))
        fuzz::fail("a layout past the end of its file: " + layout->description);
    if (hints.centre && layout->centre != hints.centre)
        fuzz::fail("--center was not taken");
    if (layout->container == recording::Container::Au) {
        if (layout->sampleRate != 0 || layout->type != SampleType::F32BE || layout->dataOffset != 24)
            fuzz::fail("the receiver's own file with a layout of another");
        return;
    }
    if (layout->sampleRate < 1 || layout->sampleRate > 100000000)
        fuzz::fail("a rate out of range: " + std::to_string(layout->sampleRate));

    RecordingSource source;
    if (source.open(*layout) != (layout->samples != 0))
        fuzz::fail("the replay did not open as the layout says");
    uint64_t at = 0; // samples replayed
    for (int pulls = 0; pulls < 3; ++pulls) {
        Chunk<Complex<float>> chunk;
        source.getChunk(&chunk);
        if (!chunk.samples)
            break;
        const uint64_t expected = std::min<uint64_t>(RecordingSource::kChunkSamples, layout->samples - at);
        if (chunk.count != expected || chunk.sampleRate != layout->sampleRate ||
            chunk.centerFreq != layout->centre.value_or(0.0))
            fuzz::fail("chunk " + std::to_string(pulls) + " is wrong");
        std::vector<Complex<float>> converted(chunk.count);
        recording::convertSamples(layout->type, file.data() + layout->dataOffset + at * bytes, chunk.count,
                                  converted.data());
        if (std::memcmp(converted.data(), chunk.samples, chunk.count * sizeof(Complex<float>)) != 0)
            fuzz::fail("the replay's samples are not the file's");
        at += chunk.count;
        delete[] chunk.samples;
    }
    if (source.samplesLeft() != layout->samples - at)
        fuzz::fail("samples left do not add up");
}

} // namespace

MURVANE_FUZZ_SILENT_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t how = input.byte();
    size_t n = 0;
    const uint8_t* rest = input.take(size, &n);
    const std::vector<uint8_t> file(rest, rest + n);

    recording::Hints hints;
    if (how & 1)
        hints.sampleRate = 1000000;
    if (how & 2) {
        static constexpr SampleType kTypes[] = {SampleType::U8, SampleType::S8, SampleType::S16LE, SampleType::F32LE};
        hints.rawType = kTypes[(how >> 2) & 3];
    }
    if (how & 16)
        hints.centre = 144.8e6;

    const fuzz::TempFolder& folder = fuzz::tempFolder();
    folder.empty();
    const std::string stem = folder.path() + "/in";
    for (const char* ext : {".wav", ".sigmf-meta", ".sigmf-data", ".cu8"})
        writeFile(stem + ext, file.data(), file.size());
    for (const char* ext : {".wav", ".sigmf-meta", ".sigmf-data", ".cu8"})
        check(stem + ext, hints, file);
    return 0;
}
