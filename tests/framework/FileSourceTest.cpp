#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "CaptureFrontEnd.h"
#include "FileSource.h"
#include "SampleFile.h"
#include "TempDir.h"

namespace {

using C = Complex<float>;

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> sampleFile(uint32_t samples, uint32_t extraBytes = 0)
{
    std::vector<unsigned char> bytes(24 + samples * 8 + extraBytes, 0);
    unsigned char header[24];
    samplefile::writeHeader(header);
    std::memcpy(bytes.data(), header, 24);
    for (uint32_t i = 0; i < samples; ++i) {
        // sample i is (i + 1, -(i + 1)) as big-endian floats
        float re = float(i + 1), im = -float(i + 1);
        uint32_t r, q;
        std::memcpy(&r, &re, 4);
        std::memcpy(&q, &im, 4);
        samplefile::putBigEndian32(&bytes[24 + 8 * i], r);
        samplefile::putBigEndian32(&bytes[28 + 8 * i], q);
    }
    for (uint32_t i = 0; i < extraBytes; ++i)
        bytes[24 + samples * 8 + i] = 0x41;
    return bytes;
}

int countChunks(FileSource& source, std::vector<C>* samples = nullptr)
{
    int chunks = 0;
    for (;;) {
        Chunk<C> c;
        source.getChunk(&c);
        if (!c.samples)
            return chunks;
        // Whole chunks, the last one padded to whole blocks.
        EXPECT_LE(c.count, FileSource::kChunkSamples);
        EXPECT_EQ(c.count % FileSource::kPadSamples, 0u);
        if (samples)
            samples->insert(samples->end(), c.samples, c.samples + c.count);
        delete[] c.samples;
        ++chunks;
    }
}

} // namespace

TEST(FileSource, NothingOpenDeliversNothing)
{
    FileSource source;
    EXPECT_EQ(countChunks(source), 0);
}

TEST(FileSource, BadFilesAreReportedAndDeliverNothing)
{
    TempDir dir;
    CaptureFrontEnd fe;
    writeFile(dir.file("empty.au"), {});
    writeFile(dir.file("short.au"), std::vector<unsigned char>(10, 0x2E));
    writeFile(dir.file("header.au"), sampleFile(0));
    writeFile(dir.file("half.au"), sampleFile(0, 7)); // not even one whole sample

    struct Case {
        std::string name;
        const char* reason; // null: opens silently, but holds no sample
    };
    const Case cases[] = {
        {dir.file("missing.au"), "No such file or directory"},
        {dir.path().string(), "Is a directory"},
        {dir.file("empty.au"), nullptr},
        {dir.file("short.au"), nullptr},
        {dir.file("header.au"), nullptr},
        {dir.file("half.au"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = fe.logs().size();
        FileSource source;
        EXPECT_FALSE(source.open(c.name.c_str()));
        EXPECT_EQ(source.bytesLeft(), 0u);
        EXPECT_EQ(countChunks(source), 0);
        const auto logs = fe.logs();
        if (c.reason) {
            ASSERT_EQ(logs.size(), before + 1);
            EXPECT_EQ(logs.back().colour, DarkRed);
            EXPECT_NE(logs.back().text.find(c.name), std::string::npos) << logs.back().text;
            EXPECT_NE(logs.back().text.find(c.reason), std::string::npos) << logs.back().text;
        } else {
            EXPECT_EQ(logs.size(), before);
        }
    }
}

TEST(FileSource, TruncatedFileReplaysItsWholeSamples)
{
    TempDir dir;
    constexpr uint32_t kWhole = FileSource::kChunkSamples + 8;
    writeFile(dir.file("cut.au"), sampleFile(kWhole, 3)); // cut inside the sample after them
    FileSource source;
    ASSERT_TRUE(source.open(dir.file("cut.au").c_str()));
    EXPECT_EQ(source.bytesLeft(), kWhole * 8u);
    std::vector<C> got;
    EXPECT_EQ(countChunks(source, &got), 2);
    ASSERT_EQ(got.size(), FileSource::kChunkSamples + FileSource::kPadSamples);
    for (uint32_t i = 0; i < got.size(); ++i) {
        const float v = i < kWhole ? float(i + 1) : 0.0f;
        ASSERT_EQ(got[i].re, v) << i;
        ASSERT_EQ(got[i].im, -v) << i;
    }
}

TEST(FileSource, ReopenStartsOver)
{
    TempDir dir;
    writeFile(dir.file("a.au"), sampleFile(100));
    FileSource source;
    ASSERT_TRUE(source.open(dir.file("a.au").c_str()));
    EXPECT_EQ(countChunks(source), 1);
    EXPECT_EQ(countChunks(source), 0); // not rewound by itself
    ASSERT_TRUE(source.open(dir.file("a.au").c_str()));
    EXPECT_EQ(countChunks(source), 1);
}

// 3 GiB lies beyond any 32-bit byte count; the file is sparse, so it costs no disk.
TEST(FileSource, FilesOfMoreThan2GiBReplayWhole)
{
    TempDir dir;
    const std::string path = dir.file("big.au");
    writeFile(path, sampleFile(1));
    const uint64_t size = 3ull << 30;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);

    FileSource source;
    ASSERT_TRUE(source.open(path.c_str()));
    EXPECT_EQ(source.bytesLeft(), size - 24);
    for (uint64_t pulled = 1; pulled <= 3; ++pulled) {
        Chunk<C> c;
        source.getChunk(&c);
        ASSERT_NE(c.samples, nullptr);
        EXPECT_EQ(c.count, FileSource::kChunkSamples);
        EXPECT_EQ(c.samples[0].re, pulled == 1 ? 1.0f : 0.0f);
        EXPECT_EQ(c.samples[FileSource::kChunkSamples - 1].im, 0.0f);
        delete[] c.samples;
        EXPECT_EQ(source.bytesLeft(), size - 24 - pulled * FileSource::kChunkBytes);
    }
}

// Paced, a chunk of kChunkSamples is due every kChunkSamples / 2048000 s: over
// a stretch of eager pulls no more arrive than their time allows (an upper
// bound, so a slow machine cannot fail it), and the whole file still arrives
// in order.
TEST(FileSource, PacedReplayKeepsTheReplayRate)
{
    TempDir dir;
    const uint32_t samples = 40 * FileSource::kChunkSamples;
    writeFile(dir.file("paced.au"), sampleFile(samples));
    FileSource source;
    ASSERT_TRUE(source.open(dir.file("paced.au").c_str()));
    source.setPaced(true);

    std::vector<C> got;
    const auto start = std::chrono::steady_clock::now();
    int chunks = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400)) {
        Chunk<C> c;
        source.getChunk(&c);
        if (c.samples) {
            got.insert(got.end(), c.samples, c.samples + c.count);
            delete[] c.samples;
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++chunks;
            // The first chunk is due at once, chunk k after k chunks' time.
            EXPECT_LE(chunks, 1 + int(elapsed * 2048000.0 / FileSource::kChunkSamples) + 1) << "at " << elapsed << " s";
        }
    }
    // Whatever was not yet due.
    while (got.size() < samples && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        countChunks(source, &got);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(got.size(), samples);
    for (uint32_t i = 0; i < samples; i += 4099)
        EXPECT_EQ(got[i].re, float(i + 1));
}

// The byte-order swap works in groups of two samples (baseline) or four and
// eight (AVX2, where the processor has it); on each path every count, odd
// ones and every remainder of the groups included, swaps each word exactly
// once and leaves the words after the count alone.
TEST(SampleFile, SwapsEveryWordOfAnyCount)
{
    using Swap = void (*)(C*, uint32_t);
    std::vector<std::pair<const char*, Swap>> paths = {{"baseline", samplefile::swapSampleBytesBaseline},
                                                       {"dispatched", samplefile::swapSampleBytes}};
#if defined(__x86_64__)
    if (samplefile::swapSampleBytesUsesAvx2())
        paths.emplace_back("AVX2", samplefile::swapSampleBytesAvx2);
#endif
    for (const auto& [name, swap] : paths) {
        for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 11u, 12u, 13u, 8191u, 8192u}) {
            std::vector<C> samples(n + 1);
            std::vector<uint32_t> expected;
            for (uint32_t i = 0; i < n + 1; ++i) {
                const uint32_t re = 0x01020304u + i * 0x11111111u, im = 0xA0B0C0D0u - i;
                std::memcpy(&samples[i].re, &re, 4);
                std::memcpy(&samples[i].im, &im, 4);
                if (i < n) {
                    expected.push_back(__builtin_bswap32(re));
                    expected.push_back(__builtin_bswap32(im));
                } else {
                    expected.push_back(re); // past the count: untouched
                    expected.push_back(im);
                }
            }
            swap(samples.data(), n);
            std::vector<uint32_t> got(2 * (n + 1));
            std::memcpy(got.data(), samples.data(), got.size() * 4);
            EXPECT_EQ(got, expected) << name << ", " << n << " samples";
        }
    }
}
