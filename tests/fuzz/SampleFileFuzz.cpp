// The sample-file replay on any file: the input's first byte says how many
// times (1..32, bits 0-4) the rest of it is repeated to make the file, so
// that small inputs also reach past the first chunk, and (bit 5) whether the
// file is opened twice. Every chunk must carry the file's samples, big-endian
// on disk, in order, and zeros after the last whole one, and the replay must
// end after the last of them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FileSource.h"
#include "FuzzSupport.h"
#include "SampleFile.h"

namespace {

uint32_t bigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

MURVANE_FUZZ_SILENT_INITIALIZE()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const uint8_t how = input.byte();
    const unsigned repeats = 1 + how % 32;
    size_t n = 0;
    const uint8_t* rest = input.take(size, &n);
    std::vector<unsigned char> file;
    for (unsigned r = 0; r < repeats; ++r)
        file.insert(file.end(), rest, rest + n);

    const std::string path = fuzz::tempFolder().path() + "/replay.au";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0)
        fuzz::fail("cannot write " + path);

    FileSource source;
    if (how & 32)
        source.open(path.c_str()); // opened again below: the second open starts afresh
    const bool opened = source.open(path.c_str());
    const uint64_t payload = file.size() > samplefile::kHeaderSize ? file.size() - samplefile::kHeaderSize : 0;
    const uint64_t expected = payload - payload % samplefile::kBytesPerSample;
    if (source.bytesTotal() != expected || source.bytesLeft() != expected || opened != (expected != 0))
        fuzz::fail("a file of " + std::to_string(file.size()) + " bytes was taken for " +
                   std::to_string(source.bytesTotal()) + " bytes of samples");

    const uint64_t samples = expected / samplefile::kBytesPerSample;
    uint64_t at = 0; // samples replayed
    for (;;) {
        Chunk<Complex<float>> chunk;
        source.getChunk(&chunk);
        if (!chunk.samples)
            break;
        // Whole chunks; the last one (the file used up) padded to whole blocks.
        const bool last = source.bytesLeft() == 0;
        const bool wholeCount = last ? chunk.count % FileSource::kPadSamples == 0 && chunk.count <= FileSource::kChunkSamples
                                     : chunk.count == FileSource::kChunkSamples;
        if (!wholeCount || chunk.sampleRate != source.replayRate() ||
            chunk.centerFreq != source.replayCenterFrequency() || at >= samples)
            fuzz::fail("chunk " + std::to_string(at / FileSource::kChunkSamples) + " is wrong");
        for (uint32_t i = 0; i < chunk.count; ++i, ++at) {
            uint32_t words[2] = {0, 0};
            if (at < samples) {
                const unsigned char* p = file.data() + samplefile::kHeaderSize + 8 * at;
                words[0] = bigEndian32(p);
                words[1] = bigEndian32(p + 4);
            }
            if (std::memcmp(words, &chunk.samples[i], sizeof words) != 0)
                fuzz::fail("sample " + std::to_string(at) + " is not the file's");
        }
        delete[] chunk.samples;
    }
    if (at < samples || source.bytesLeft() != 0)
        fuzz::fail("the replay ended after " + std::to_string(at) + " of " + std::to_string(samples) + " samples");
    return 0;
}
