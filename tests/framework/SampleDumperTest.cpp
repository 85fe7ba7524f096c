#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "CaptureFrontEnd.h"
#include "FileSource.h"
#include "SampleDumper.h"
#include "SampleFile.h"
#include "TempDir.h"

namespace {

using C = Complex<float>;

// Hands out the chunks it was given, one per pull, with ascending sequence numbers.
class ChunkListSource : public Source<C> {
public:
    void add(const std::vector<C>& samples)
    {
        m_pending.push_back(samples);
    }
    void getChunk(Chunk<C>* chunk) override
    {
        if (m_next >= m_pending.size())
            return;
        const std::vector<C>& s = m_pending[m_next];
        chunk->samples = new C[s.size()];
        std::memcpy(static_cast<void*>(chunk->samples), s.data(), s.size() * sizeof(C));
        chunk->count = static_cast<uint32_t>(s.size());
        chunk->sequence = static_cast<uint32_t>(m_next++);
        chunk->sampleRate = 2400000;
    }

private:
    std::vector<std::vector<C>> m_pending;
    size_t m_next = 0;
};

std::vector<unsigned char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Random bit patterns, NaN payloads, infinities, -0 and denormals included: the
// round trip must keep every bit.
std::vector<C> randomSamples(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<C> v(n);
    for (C& c : v) {
        const auto a = static_cast<uint32_t>(rng()), b = static_cast<uint32_t>(rng());
        std::memcpy(&c.re, &a, 4);
        std::memcpy(&c.im, &b, 4);
    }
    return v;
}

// Pulls the dumper once per queued chunk, as the main chain's worker would.
void pass(SampleDumper<C>& dumper, int chunks)
{
    for (int i = 0; i < chunks; ++i) {
        Chunk<C> c;
        dumper.getChunk(&c);
        ASSERT_NE(c.samples, nullptr);
        delete[] c.samples;
    }
}

class SampleDumperTest : public ::testing::Test {
protected:
    void SetUp() override { dumper.setSource(&source); }

    TempDir dir;
    CaptureFrontEnd fe;
    ChunkListSource source;
    SampleDumper<C> dumper;
};

} // namespace

TEST_F(SampleDumperTest, PassesChunksOnUnchanged)
{
    const std::vector<C> s = {{1, 2}, {3, 4}};
    source.add(s);
    Chunk<C> c;
    dumper.getChunk(&c);
    ASSERT_EQ(c.count, 2u);
    EXPECT_EQ(c.sampleRate, 2400000u);
    EXPECT_EQ(0, std::memcmp(c.samples, s.data(), sizeof(C) * 2));
    delete[] c.samples;
    Chunk<C> empty;
    dumper.getChunk(&empty);
    EXPECT_EQ(empty.samples, nullptr);
}

TEST_F(SampleDumperTest, FileHasTheHeaderAndBigEndianFloats)
{
    std::vector<C> first(1000), second(1000);
    first[0] = C(1.0f, -2.0f);
    second[999] = C(0.5f, 3.0f);
    source.add(first);
    source.add(second);
    pass(dumper, 2);

    const std::string path = dir.file("history.au");
    ASSERT_TRUE(dumper.dumpSamples(path));
    const std::vector<unsigned char> bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 24u + 16000u);
    const unsigned char header[24] = {'.', 's', 'n', 'd', 0, 0, 0, 24, 0xFF, 0xFF, 0xFF, 0xFF,
                                      0, 0, 0, 6, 0, 0, 0xAC, 0x44, 0, 0, 0, 2}; // 44100 = 0xAC44
    EXPECT_EQ(0, std::memcmp(bytes.data(), header, 24));
    const unsigned char firstSample[8] = {0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes.data() + 24, firstSample, 8));
    const unsigned char lastSample[8] = {0x3F, 0, 0, 0, 0x40, 0x40, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes.data() + bytes.size() - 8, lastSample, 8));

    ASSERT_EQ(fe.logs().size(), 1u);
    EXPECT_EQ(fe.logs()[0].colour, Black);
    EXPECT_NE(fe.logs()[0].text.find(path), std::string::npos);
    EXPECT_NE(fe.logs()[0].text.find("2000 samples"), std::string::npos);
}

TEST_F(SampleDumperTest, DumpEmptiesTheHistory)
{
    source.add(std::vector<C>(1000));
    source.add(std::vector<C>(300));
    pass(dumper, 1);
    ASSERT_TRUE(dumper.dumpSamples(dir.file("a.au")));
    EXPECT_EQ(dumper.historyBytes(), 0u);
    ASSERT_TRUE(dumper.dumpSamples(dir.file("b.au")));
    EXPECT_EQ(readBytes(dir.file("b.au")).size(), 24u);
    pass(dumper, 1);
    ASSERT_TRUE(dumper.dumpSamples(dir.file("c.au")));
    EXPECT_EQ(readBytes(dir.file("c.au")).size(), 24u + 300u * 8u);
}

TEST_F(SampleDumperTest, HistoryKeepsOnlyTheNewestChunks)
{
    dumper.setMaxSize(3 * 1000 * 8);
    for (int i = 0; i < 5; ++i)
        source.add(std::vector<C>(1000, C(float(i), 0)));
    pass(dumper, 5);
    ASSERT_TRUE(dumper.dumpSamples(dir.file("h.au")));
    const std::vector<unsigned char> bytes = readBytes(dir.file("h.au"));
    ASSERT_EQ(bytes.size(), 24u + 3u * 8000u);
    // chunks 2, 3 and 4 remain: 2.0f is 0x40000000
    EXPECT_EQ(bytes[24], 0x40);
}

TEST_F(SampleDumperTest, DumpThenReplayGivesTheSamplesBackBitForBit)
{
    const std::vector<C> a = randomSamples(10000, 1), b = randomSamples(9000, 2);
    source.add(a);
    source.add(b);
    pass(dumper, 2);
    const std::string path = dir.file("roundtrip.au");
    ASSERT_TRUE(dumper.dumpSamples(path));

    std::vector<C> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    // The last chunk is padded with zero samples to whole blocks.
    constexpr uint32_t k = FileSource::kPadSamples;
    expected.resize((expected.size() + k - 1) / k * k);

    FileSource replay;
    ASSERT_TRUE(replay.open(path.c_str()));
    std::vector<C> got;
    for (;;) {
        Chunk<C> c;
        replay.getChunk(&c);
        if (!c.samples)
            break;
        EXPECT_EQ(c.count % FileSource::kPadSamples, 0u);
        EXPECT_EQ(c.sampleRate, 2048000u);
        EXPECT_EQ(c.centerFreq, 100000000.0);
        EXPECT_EQ(c.sequence, 0u);
        got.insert(got.end(), c.samples, c.samples + c.count);
        delete[] c.samples;
    }
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(C)));
}

// A save that fails keeps every sample, so the user can save again elsewhere.
TEST_F(SampleDumperTest, FailedSaveIsReportedAndKeepsTheHistory)
{
    struct Case {
        const char* what;
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {"folder missing", dir.file("no/such/folder/h.au"), "No such file or directory"},
        {"a folder", dir.path().string(), "Is a directory"},
        {"disk full", "/dev/full", "No space left on device"},
    };
    source.add(randomSamples(5000, 3));
    pass(dumper, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = fe.logs().size();
        EXPECT_FALSE(dumper.dumpSamples(c.path));
        EXPECT_EQ(dumper.historyBytes(), 5000u * 8u);
        const auto logs = fe.logs();
        ASSERT_EQ(logs.size(), before + 1);
        EXPECT_EQ(logs.back().colour, DarkRed);
        EXPECT_NE(logs.back().text.find(c.path), std::string::npos) << logs.back().text;
        EXPECT_NE(logs.back().text.find(c.reason), std::string::npos) << logs.back().text;
    }
    ASSERT_TRUE(dumper.dumpSamples(dir.file("after.au")));
    EXPECT_EQ(readBytes(dir.file("after.au")).size(), 24u + 5000u * 8u);
}

// Lending, the history keeps the source's own arrays (no copy), the caller
// reads each lent chunk until its next pull, and a dump in between leaves the
// lent samples readable until then (a sanitizer build sees any early free).
TEST_F(SampleDumperTest, LendingKeepsTheSourceArraysAndADumpSparesTheOneLent)
{
    dumper.setLending(true);
    const std::vector<C> a = randomSamples(1000, 3), b = randomSamples(500, 4), c = randomSamples(700, 5);
    source.add(a);
    source.add(b);
    source.add(c);
    Chunk<C> first;
    dumper.getChunk(&first); // lent: not freed here
    ASSERT_NE(first.samples, nullptr);
    Chunk<C> second;
    dumper.getChunk(&second);
    ASSERT_NE(second.samples, nullptr);
    EXPECT_EQ(dumper.historyBytes(), (1000u + 500u) * sizeof(C));

    ASSERT_TRUE(dumper.dumpSamples(dir.file("lent.au")));
    EXPECT_EQ(dumper.historyBytes(), 0u);
    // The chunk lent last is still the source's samples.
    EXPECT_EQ(std::memcmp(second.samples, b.data(), b.size() * sizeof(C)), 0);

    Chunk<C> third;
    dumper.getChunk(&third);
    ASSERT_NE(third.samples, nullptr);
    EXPECT_EQ(std::memcmp(third.samples, c.data(), c.size() * sizeof(C)), 0);
    EXPECT_EQ(dumper.historyBytes(), 700u * sizeof(C));

    // The dump holds the two chunks before it, bit for bit, after the header.
    const std::vector<unsigned char> bytes = readBytes(dir.file("lent.au"));
    ASSERT_EQ(bytes.size(), 24u + (1000u + 500u) * sizeof(C));
    std::vector<C> dumped(1500);
    std::memcpy(static_cast<void*>(dumped.data()), bytes.data() + 24, dumped.size() * sizeof(C));
    samplefile::swapSampleBytes(dumped.data(), static_cast<uint32_t>(dumped.size()));
    EXPECT_EQ(std::memcmp(dumped.data(), a.data(), a.size() * sizeof(C)), 0);
    EXPECT_EQ(std::memcmp(dumped.data() + 1000, b.data(), b.size() * sizeof(C)), 0);
}
