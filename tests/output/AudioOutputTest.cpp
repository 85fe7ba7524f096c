#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "CaptureFrontEnd.h"
#include "RtAudioOutput.h"
#include "TempDir.h"
#include "TestBlocks.h"
#include "WavFileOutput.h"
#include "WaveOutSink.h"

namespace {

std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A RIFF/WAVE file as its bytes say, read independently of the writer.
struct WavFile {
    std::string riff, wave, fmtId, dataId;
    uint32_t riffSize = 0, fmtSize = 0, byteRate = 0, sampleRate = 0, dataSize = 0;
    uint16_t format = 0, channels = 0, blockAlign = 0, bits = 0;
    std::vector<AudioSample> frames; // what follows the data chunk header
};

WavFile parseWav(const std::vector<unsigned char>& b)
{
    WavFile w;
    if (b.size() < 44) {
        ADD_FAILURE() << "file of " << b.size() << " bytes";
        return w;
    }
    const auto u16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
    const auto u32 = [&](size_t at) { return uint32_t(u16(at) | uint32_t(u16(at + 2)) << 16); };
    const auto id = [&](size_t at) { return std::string(b.begin() + long(at), b.begin() + long(at) + 4); };
    w.riff = id(0);
    w.riffSize = u32(4);
    w.wave = id(8);
    w.fmtId = id(12);
    w.fmtSize = u32(16);
    w.format = u16(20);
    w.channels = u16(22);
    w.sampleRate = u32(24);
    w.byteRate = u32(28);
    w.blockAlign = u16(32);
    w.bits = u16(34);
    w.dataId = id(36);
    w.dataSize = u32(40);
    for (size_t at = 44; at + 4 <= b.size(); at += 4)
        w.frames.push_back(AudioSample{int16_t(u16(at)), int16_t(u16(at + 2))});
    return w;
}

// count frames whose values tell frame and buffer apart: left = base + i, right = -(base + i).
std::vector<AudioSample> framesFrom(int16_t base, uint32_t count)
{
    std::vector<AudioSample> v(count);
    for (uint32_t i = 0; i < count; ++i)
        v[i] = AudioSample{int16_t(base + int(i)), int16_t(-(base + int(i)))};
    return v;
}

void expectCanonicalHeader(const WavFile& w, uint32_t frames)
{
    EXPECT_EQ(w.riff, "RIFF");
    EXPECT_EQ(w.riffSize, 36 + 4 * frames);
    EXPECT_EQ(w.wave, "WAVE");
    EXPECT_EQ(w.fmtId, "fmt ");
    EXPECT_EQ(w.fmtSize, 16u);
    EXPECT_EQ(w.format, 1);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.sampleRate, 32000u);
    EXPECT_EQ(w.byteRate, 128000u);
    EXPECT_EQ(w.blockAlign, 4);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.dataId, "data");
    EXPECT_EQ(w.dataSize, 4 * frames);
    EXPECT_EQ(w.frames.size(), frames);
}

void expectFrames(const std::vector<AudioSample>& actual, const std::vector<AudioSample>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i].left, expected[i].left) << "frame " << i;
        ASSERT_EQ(actual[i].right, expected[i].right) << "frame " << i;
    }
}

std::vector<CaptureFrontEnd::LogLine> darkRedLines(const CaptureFrontEnd& frontEnd)
{
    std::vector<CaptureFrontEnd::LogLine> lines;
    for (const CaptureFrontEnd::LogLine& line : frontEnd.logs())
        if (line.colour == DarkRed)
            lines.push_back(line);
    return lines;
}

TEST(WavFileOutput, WritesACanonicalFileOfTheSubmittedFrames)
{
    CaptureFrontEnd frontEnd;
    TempDir dir;
    const std::string path = dir.file("out.wav");
    const std::vector<AudioSample> a = framesFrom(-20000, 1024), b = framesFrom(30000, 300);
    {
        WavFileOutput out(path);
        ASSERT_TRUE(out.open());
        EXPECT_FALSE(out.realTime());
        out.submit(a.data(), uint32_t(a.size()));
        EXPECT_FALSE(out.stillPlaying(a.data()));
        out.submit(b.data(), uint32_t(b.size()));
        out.close();
        out.close();
    }
    const WavFile w = parseWav(readFile(path));
    expectCanonicalHeader(w, 1324);
    std::vector<AudioSample> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    expectFrames(w.frames, expected);
    EXPECT_TRUE(frontEnd.logs().empty());
}

TEST(WavFileOutput, StopsAtTheSizeLimitAndSaysSoOnce)
{
    CaptureFrontEnd frontEnd;
    TempDir dir;
    const std::string path = dir.file("limit.wav");
    const std::vector<AudioSample> a = framesFrom(0, 600), b = framesFrom(1000, 600);
    {
        // Room for 1000 whole frames; the 2 extra bytes hold no frame.
        WavFileOutput out(path, 4 * 1000 + 2);
        ASSERT_TRUE(out.open());
        out.submit(a.data(), 600);
        out.submit(b.data(), 600);
        out.submit(a.data(), 600);
    }
    const WavFile w = parseWav(readFile(path));
    expectCanonicalHeader(w, 1000);
    std::vector<AudioSample> expected = a;
    expected.insert(expected.end(), b.begin(), b.begin() + 400);
    expectFrames(w.frames, expected);
    const auto lines = darkRedLines(frontEnd);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(path), std::string::npos);
    EXPECT_NE(lines[0].text.find("limit"), std::string::npos);
    EXPECT_EQ(frontEnd.logs().size(), 1u);
}

// Failures are said once, however much audio follows.
struct WriteFailure {
    const char* name;
    std::string (*path)(const TempDir&);
    bool opens;
    const char* reason;
};

void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class WavFileOutputFailure : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(WavFileOutputFailure, IsSaidOnceInDarkRed)
{
    const WriteFailure& c = GetParam();
    CaptureFrontEnd frontEnd;
    TempDir dir;
    const std::string path = c.path(dir);
    const std::vector<AudioSample> frames = framesFrom(1, 1024);
    {
        WavFileOutput out(path);
        EXPECT_EQ(out.open(), c.opens);
        for (int i = 0; i < 50; ++i) {
            out.submit(frames.data(), 1024);
            EXPECT_FALSE(out.stillPlaying(frames.data()));
        }
        out.close();
    }
    const auto lines = darkRedLines(frontEnd);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Cannot write audio file " + path + ": " + c.reason + "\n");
    EXPECT_EQ(frontEnd.logs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WavFileOutputFailure,
    ::testing::Values(
        WriteFailure{"MissingFolder", [](const TempDir& d) { return d.file("missing/out.wav"); }, false,
                     "No such file or directory"},
        // Linux's always-full device: opening works, every write fails.
        WriteFailure{"DeviceFull", [](const TempDir&) { return std::string("/dev/full"); }, true,
                     "No space left on device"}),
    [](const ::testing::TestParamInfo<WriteFailure>& p) { return std::string(p.param.name); });

// Without a sound card (as on build machines) opening fails; with one it
// plays. Either way nothing is thrown and nothing is printed.
TEST(RtAudioOutput, OpensOrFailsQuietly)
{
    testing::internal::CaptureStderr();
    bool opened = false;
    {
        RtAudioOutput out;
        EXPECT_NO_THROW(opened = out.open());
        if (opened) {
            const std::vector<AudioSample> frames = framesFrom(0, 1024);
            out.submit(frames.data(), 1024);
            // 32 ms of audio; a card plays it well within the bound.
            EXPECT_TRUE(waitUntil([&] { return !out.stillPlaying(frames.data()); }));
        }
        EXPECT_NO_THROW(out.close());
        EXPECT_NO_THROW(out.close());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::printf("sound card %s\n", opened ? "opened" : "not available");
}

TEST(RtAudioOutput, DefaultSinkLogsTheFailureOnce)
{
    CaptureFrontEnd frontEnd;
    testing::internal::CaptureStderr();
    bool open = false;
    {
        WaveOutSink<Complex<float>> sink;
        open = sink.deviceOpen();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto logs = frontEnd.logs();
    if (open) {
        EXPECT_TRUE(logs.empty());
    } else {
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].colour, Black);
        EXPECT_EQ(logs[0].text, "error opening WaveOut device\n");
    }
}

} // namespace
