#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "ChunkHarness.h"
#include "FFTDisplay.h"

namespace {

using C = Complex<float>;
using Quality = FFTDisplay::VisualizationQuality;

// What the receivers were handed, in call order.
struct Frame {
    int slot;
    const float* array;
    std::vector<float> values;
};
std::vector<Frame> g_frames;
uint32_t g_tick = 0;

void receiver0(float* spectrum, unsigned long count)
{
    g_frames.push_back({0, spectrum, std::vector<float>(spectrum, spectrum + count)});
}
void receiver1(float* spectrum, unsigned long count)
{
    g_frames.push_back({1, spectrum, std::vector<float>(spectrum, spectrum + count)});
}
uint32_t testTick()
{
    return g_tick;
}

// FFT length and bins per output value of each quality.
struct Geometry {
    uint32_t n;
    uint32_t group;
};
Geometry geometryOf(Quality q)
{
    switch (q) {
    case FFTDisplay::Low:
        return {1024, 2};
    case FFTDisplay::High:
        return {4096, 4};
    case FFTDisplay::VeryHigh:
        return {8192, 8};
    default:
        return {2048, 2};
    }
}

// A display on the test tick with receiver 0 installed, its source and sink.
class FFTDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_frames.clear();
        g_tick = 100000;
        display.setTickSource(&testTick);
        display.setReceiver(0, &receiver0);
        display.setSource(&source);
        display.setSink(&sink);
    }
    void TearDown() override { display.setSource(nullptr); }

    // Pulls one chunk of the given samples at the given tick; checks that it
    // came through unchanged and returns whether a frame was made.
    bool pull(const std::vector<C>& samples, uint32_t tick)
    {
        g_tick = tick;
        const size_t framesBefore = g_frames.size();
        source.push(samples);
        Chunk<C> chunk;
        display.getChunk(&chunk);
        EXPECT_EQ(chunk.count, samples.size());
        for (size_t i = 0; i < samples.size() && i < chunk.count; ++i)
            if (chunk.samples[i].re != samples[i].re || chunk.samples[i].im != samples[i].im) {
                ADD_FAILURE() << "sample " << i << " changed";
                break;
            }
        delete[] chunk.samples;
        return g_frames.size() > framesBefore;
    }

    HarnessSource<C> source{StreamHeader{100e6, 2048000, 0, 0.0f}};
    CountingSink<C> sink;
    FFTDisplay display;
};

// x[n] = δ[n] + A·e^{j2π·bin·n/N} over N samples: X[k] = 1 for every k but
// X[bin] = 1 + A·N, so every bin has a known dB value: −10 dB, and
// 20·log10(1 + A·N) − 10 dB at the tone.
std::vector<C> impulsePlusTone(uint32_t n, int bin, double amplitude)
{
    std::vector<C> x(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double phase = 2.0 * std::numbers::pi * double(bin) * double(i) / double(n);
        x[i] = C(float(amplitude * std::cos(phase)), float(amplitude * std::sin(phase)));
    }
    x[0].re += 1.0f;
    return x;
}

} // namespace

// Bin b of the FFT lands at index b + N/2 of the dB row (index 0 is −fs/2),
// then in output value (b + N/2) / 2^s, the mean of the dB values of its group:
// (20·log10(1 + A·N) − 10 + (2^s − 1)·(−10)) / 2^s; every other value is −10.
// A mean of powers, a missing half swap or an off-by-one placement all differ.
TEST_F(FFTDisplayTest, EachBinLandsWhereTheMathSaysWithItsPower)
{
    struct Case {
        Quality quality;
        uint32_t outputs;
    };
    const Case qualities[] = {
        {FFTDisplay::Low, 512},       {FFTDisplay::Medium, 1024}, {FFTDisplay::High, 1024},
        {FFTDisplay::VeryHigh, 1024}, {Quality(7), 1024}, // unknown values behave as Medium
    };
    uint32_t tick = 100000;
    for (const Case& q : qualities) {
        const Geometry g = geometryOf(q.quality);
        const int n = int(g.n);
        display.setVisualizationQuality(q.quality);
        // DC, either side of it, fs/8, the group edges, and the band edges
        for (int bin : {0, -1, 1, n / 8, int(g.group) - 1, -int(g.group), -n / 2, n / 2 - 1}) {
            const double amplitude = 1.0;
            tick += 1000;
            ASSERT_TRUE(pull(impulsePlusTone(g.n, bin, amplitude), tick));
            const std::vector<float>& row = g_frames.back().values;
            ASSERT_EQ(row.size(), q.outputs);
            const uint32_t peak = uint32_t(bin + n / 2) / g.group;
            const double peakDb = 20.0 * std::log10(1.0 + amplitude * n) - 10.0;
            const double expectedPeak = (peakDb - 10.0 * (g.group - 1)) / g.group;
            for (uint32_t j = 0; j < row.size(); ++j) {
                const double expected = j == peak ? expectedPeak : -10.0;
                ASSERT_NEAR(row[j], expected, 0.01) << "quality " << q.quality << " bin " << bin << " value " << j;
            }
        }
    }
}

// Fewer samples than N: the rest of the FFT input is zero, also after a frame
// that filled the whole buffer. X[k] = 1 + 2·e^{−j2π·299k/1024} of δ[0] + 2δ[299]
// is never near zero, so every value of the row is checked.
TEST_F(FFTDisplayTest, ShortChunkIsZeroPadded)
{
    display.setVisualizationQuality(FFTDisplay::Low);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 10.0f);
    std::vector<C> loud(1024);
    for (C& x : loud)
        x = C(noise(rng), noise(rng));
    ASSERT_TRUE(pull(loud, 100000));

    std::vector<C> shortChunk(300);
    shortChunk[0] = C(1.0f, 0.0f);
    shortChunk[299] = C(2.0f, 0.0f);
    ASSERT_TRUE(pull(shortChunk, 101000));
    const std::vector<float>& row = g_frames.back().values;
    ASSERT_EQ(row.size(), 512u);
    auto binDb = [](int k) { // k = FFT bin 0 .. 1023
        const double power = 5.0 + 4.0 * std::cos(2.0 * std::numbers::pi * 299.0 * k / 1024.0);
        return 10.0 * std::log10(power) - 10.0;
    };
    for (int j = 0; j < 512; ++j) {
        const int first = (2 * j + 512) % 1024; // FFT bin at row index 2j
        const double expected = (binDb(first) + binDb(first + 1)) / 2.0;
        ASSERT_NEAR(row[j], expected, 0.01) << "value " << j;
    }
}

// More samples than N: only the first N are analysed (δ[0] gives −10 dB
// everywhere; the noise after sample 8192 must not show), and the whole chunk
// passes on.
TEST_F(FFTDisplayTest, LongChunkAnalysesItsFirstNSamples)
{
    display.setVisualizationQuality(FFTDisplay::VeryHigh);
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 100.0f);
    std::vector<C> chunk(10000);
    chunk[0] = C(1.0f, 0.0f);
    for (size_t i = 8192; i < chunk.size(); ++i)
        chunk[i] = C(noise(rng), noise(rng));
    ASSERT_TRUE(pull(chunk, 100000));
    const std::vector<float>& row = g_frames.back().values;
    ASSERT_EQ(row.size(), 1024u);
    for (size_t j = 0; j < row.size(); ++j)
        ASSERT_NEAR(row[j], -10.0f, 0.001f) << "value " << j;
}

// At most one frame per interval, however fast chunks come; every chunk passes
// on unchanged and notifies. The interval counts from the last frame made, as
// an unsigned difference, so it holds across the wrap of the tick counter.
TEST_F(FFTDisplayTest, FramesAreAtLeastTheQualityIntervalApart)
{
    struct Pull {
        uint32_t after; // ms after the case's first frame
        bool frame;
    };
    struct Case {
        Quality quality;
        uint32_t start; // tick of the first frame
        std::vector<Pull> pulls;
    };
    const auto regular = [](uint32_t interval) {
        return std::vector<Pull>{{interval - 1, false},
                                 {interval, true},
                                 {2 * interval - 1, false},
                                 {2 * interval + 7, true}};
    };
    const Case cases[] = {
        {FFTDisplay::Medium, 40000, {{30, false}}}, // two chunks 30 ms apart
        {FFTDisplay::Low, 50000, regular(200)},
        {FFTDisplay::Medium, 60000, regular(100)},
        {FFTDisplay::High, 70000, regular(50)},
        {FFTDisplay::VeryHigh, 80000, regular(25)},
        {Quality(-3), 90000, regular(100)},
        {FFTDisplay::Medium, 0xFFFFFFFFu - 40, regular(100)}, // the counter wraps at 59
    };
    const std::vector<C> samples = impulsePlusTone(2048, 3, 0.5);
    int pulls = 0;
    for (const Case& c : cases) {
        display.setVisualizationQuality(c.quality);
        EXPECT_TRUE(pull(samples, c.start)) << c.quality;
        for (const Pull& p : c.pulls)
            EXPECT_EQ(pull(samples, c.start + p.after), p.frame) << c.quality << " after " << p.after << " ms";
        pulls += 1 + int(c.pulls.size());
        EXPECT_EQ(sink.notifications, pulls);
    }
}

// A quality change takes effect at the next frame, with the new FFT length:
// the same chunk (δ[0] plus a tone at fs/8) gives the peak value of N = 2048,
// 4096, 8192, then 2048 again.
TEST_F(FFTDisplayTest, QualityChangeReplansAtTheNextFrame)
{
    const std::vector<C> chunk = impulsePlusTone(8192, 1024, 1.0); // fs/8 for every N dividing 8192
    const Quality steps[] = {FFTDisplay::Medium, FFTDisplay::High, FFTDisplay::VeryHigh, FFTDisplay::Medium};
    uint32_t tick = 100000;
    for (Quality q : steps) {
        display.setVisualizationQuality(q);
        tick += 1000;
        ASSERT_TRUE(pull(chunk, tick));
        const Geometry g = geometryOf(q);
        const std::vector<float>& row = g_frames.back().values;
        ASSERT_EQ(row.size(), 1024u);
        // tone at bin N/8 → row index N/2 + N/8 → value (N/2 + N/8) / 2^s
        const uint32_t peak = (g.n / 2 + g.n / 8) / g.group;
        const double expected = (20.0 * std::log10(1.0 + g.n) - 10.0 - 10.0 * (g.group - 1)) / g.group;
        EXPECT_NEAR(row[peak], expected, 0.01) << "N " << g.n;
        EXPECT_NEAR(row[peak - 1], -10.0, 0.01) << "N " << g.n;
    }
}

// Receivers are called slot 0 first, both with the same array and count; an
// empty slot is skipped.
TEST_F(FFTDisplayTest, ReceiversAreCalledInSlotOrderAndEmptySlotsSkipped)
{
    const std::vector<C> samples = impulsePlusTone(2048, 5, 1.0);
    struct Case {
        FFTReceiver slot0, slot1;
        std::vector<int> calls;
    };
    const Case cases[] = {
        {&receiver0, &receiver1, {0, 1}},
        {nullptr, &receiver1, {1}},
        {&receiver0, nullptr, {0}},
        {nullptr, nullptr, {}},
    };
    uint32_t tick = 100000;
    for (const Case& c : cases) {
        display.setReceiver(0, c.slot0);
        display.setReceiver(1, c.slot1);
        g_frames.clear();
        tick += 1000;
        pull(samples, tick);
        ASSERT_EQ(g_frames.size(), c.calls.size());
        for (size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(g_frames[i].slot, c.calls[i]);
            EXPECT_EQ(g_frames[i].values.size(), 1024u);
            EXPECT_EQ(g_frames[i].array, g_frames[0].array);
        }
    }
}

// A pull without samples makes no frame and notifies nobody; the next frame
// is still made on time.
TEST_F(FFTDisplayTest, EmptyPullMakesNoFrameAndNoNotification)
{
    source.push(std::vector<C>{});
    Chunk<C> chunk;
    display.getChunk(&chunk);
    EXPECT_EQ(chunk.samples, nullptr);
    display.getChunk(&chunk); // the source has nothing at all
    EXPECT_EQ(chunk.samples, nullptr);
    EXPECT_TRUE(g_frames.empty());
    EXPECT_EQ(sink.notifications, 0);
    EXPECT_TRUE(pull(impulsePlusTone(2048, 0, 1.0), 100000));
    EXPECT_EQ(sink.notifications, 1);
}

// With the steady clock as tick source, chunks 30 ms apart at VeryHigh (25 ms)
// give at least one frame: the clock runs and is read in milliseconds.
TEST(FFTDisplay, SteadyClockTickMakesFrames)
{
    g_frames.clear();
    HarnessSource<C> source(StreamHeader{0.0, 2048000, 0, 0.0f});
    FFTDisplay display;
    display.setVisualizationQuality(FFTDisplay::VeryHigh);
    display.setReceiver(0, &receiver0);
    display.setSource(&source);
    const std::vector<C> samples(8192, C(1.0f, 0.0f));
    for (int i = 0; i < 2; ++i) {
        source.push(samples);
        Chunk<C> chunk;
        display.getChunk(&chunk);
        delete[] chunk.samples;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    display.setSource(nullptr);
    EXPECT_GE(g_frames.size(), 1u);
    EXPECT_LE(g_frames.size(), 2u);
}

// Several displays in several threads plan, run and destroy at once; the
// planner lock keeps FFTW's planner consistent (run under the sanitizers).
TEST(FFTDisplay, DisplaysOnSeveralThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            static thread_local uint32_t tick = 0;
            for (int round = 0; round < 20; ++round) {
                FFTDisplay display;
                display.setTickSource([] { return tick += 1000; });
                HarnessSource<C> source;
                display.setSource(&source);
                for (Quality q : {FFTDisplay::Low, FFTDisplay::High, FFTDisplay::VeryHigh}) {
                    display.setVisualizationQuality(Quality((int(q) + t) % 4));
                    source.push(std::vector<C>(4096, C(0.5f, -0.5f)));
                    Chunk<C> chunk;
                    display.getChunk(&chunk);
                    delete[] chunk.samples;
                }
                display.setSource(nullptr);
            }
        });
    for (std::thread& t : threads)
        t.join();
}

TEST(FFTDisplayDeathTest, ChecksSourceAndReceiverSlot)
{
    FFTDisplay display;
    Chunk<C> chunk;
    EXPECT_DEATH(display.getChunk(&chunk), "m_source");
    EXPECT_DEATH(display.setReceiver(FFT_RECEIVER_COUNT, &receiver0), "n < FFT_RECEIVER_COUNT");
}
