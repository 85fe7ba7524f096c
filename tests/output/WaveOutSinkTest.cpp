#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CaptureFrontEnd.h"
#include "TempDir.h"
#include "TestBlocks.h"
#include "WavFileOutput.h"
#include "WaveOutSink.h"

namespace {

using C = Complex<float>;
using Sink = WaveOutSink<C>;

// What the fake output was told. Shared with the test, so that it can be read
// after the sink (which owns the output) is gone.
struct OutputLog {
    struct Submission {
        const AudioSample* frames;
        std::vector<AudioSample> samples;
    };

    mutable std::mutex mutex;
    std::vector<Submission> submissions;
    std::set<const AudioSample*> held; // submitted and "still playing"
    bool holdSubmitted = false;        // whether a new submission is held
    size_t pollsOfHeld = 0;            // stillPlaying calls answered true
    int closes = 0;
    int callsAfterClose = 0;    // submit or stillPlaying once closed
    int submitsWhileHeld = 0;   // a buffer overwritten while the output owns it

    size_t submitted() const
    {
        std::lock_guard lock(mutex);
        return submissions.size();
    }
    size_t polls() const
    {
        std::lock_guard lock(mutex);
        return pollsOfHeld;
    }
    void release(const AudioSample* frames)
    {
        std::lock_guard lock(mutex);
        held.erase(frames);
    }
    void releaseAll()
    {
        std::lock_guard lock(mutex);
        holdSubmitted = false;
        held.clear();
    }
};

// An output that records every buffer and, when asked to, keeps each one
// "playing" until the test releases it.
class FakeOutput : public AudioOutput {
public:
    FakeOutput(std::shared_ptr<OutputLog> log, bool opens) : m_log(std::move(log)), m_opens(opens) {}

    bool open() override { return m_opens; }
    bool stillPlaying(const AudioSample* frames) override
    {
        std::lock_guard lock(m_log->mutex);
        m_log->callsAfterClose += m_log->closes;
        const bool playing = m_log->held.count(frames) != 0;
        m_log->pollsOfHeld += playing;
        return playing;
    }
    void submit(const AudioSample* frames, uint32_t count) override
    {
        std::lock_guard lock(m_log->mutex);
        m_log->callsAfterClose += m_log->closes;
        m_log->submitsWhileHeld += int(m_log->held.count(frames));
        m_log->submissions.push_back({frames, std::vector<AudioSample>(frames, frames + count)});
        if (m_log->holdSubmitted)
            m_log->held.insert(frames);
    }
    void close() override
    {
        std::lock_guard lock(m_log->mutex);
        ++m_log->closes;
    }
    bool realTime() const override { return true; }

private:
    std::shared_ptr<OutputLog> m_log;
    bool m_opens;
};

Chunk<C> chunkOf(const std::vector<C>& samples, uint32_t rate = 32000)
{
    Chunk<C> c;
    c.samples = new C[samples.size()];
    std::copy(samples.begin(), samples.end(), c.samples);
    c.count = uint32_t(samples.size());
    c.sampleRate = rate;
    return c;
}

// Frames that the sink turns into left = k, right = -k at volume 1: the product
// 32767 × (k + 0.5) / 32767 lies half-way between k and k + 1, far from either
// for the rounding of a float (k < 32767).
std::vector<C> ramp(int first, uint32_t count)
{
    std::vector<C> v(count);
    for (uint32_t i = 0; i < count; ++i) {
        const float x = (float(first + int(i)) + 0.5f) / 32767.0f;
        v[i] = C(x, -x);
    }
    return v;
}

void expectRamp(const std::vector<AudioSample>& samples, int first)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i].left, first + int(i)) << "frame " << i;
        ASSERT_EQ(samples[i].right, -(first + int(i))) << "frame " << i;
    }
}

// A sink on a fake output, connected to a scripted source.
class WaveOutSinkTest : public ::testing::Test {
protected:
    void makeSink(bool opens = true, bool hold = false)
    {
        log->holdSubmitted = hold;
        sink = std::make_unique<Sink>(std::make_unique<FakeOutput>(log, opens));
        sink->setSource(&source);
    }
    void TearDown() override
    {
        log->releaseAll();
        sink.reset();
    }

    void push(Chunk<C> chunk)
    {
        source.push(chunk);
        sink->notify();
    }
    bool waitForFrames(uint64_t frames)
    {
        return waitUntil([&] { return sink->framesConsumed() >= frames; });
    }
    bool waitForSubmissions(size_t n)
    {
        return waitUntil([&] { return log->submitted() >= n; });
    }
    std::vector<OutputLog::Submission> submissions() const
    {
        std::lock_guard lock(log->mutex);
        return log->submissions;
    }

    // The ring slot of a buffer from its address: the first buffer a fresh sink
    // fills is slot 0, and the slots follow each other inside the sink object.
    int slotOf(const AudioSample* frames, const AudioSample* slot0) const
    {
        const auto at = reinterpret_cast<uintptr_t>(frames), base = reinterpret_cast<uintptr_t>(slot0);
        const auto sinkBegin = reinterpret_cast<uintptr_t>(sink.get());
        EXPECT_GE(at, sinkBegin);
        EXPECT_LE(at + sizeof(Sink::AudioBuffer), sinkBegin + sizeof(Sink));
        EXPECT_EQ((at - base) % sizeof(Sink::AudioBuffer), 0u);
        return int((at - base) / sizeof(Sink::AudioBuffer));
    }

    CaptureFrontEnd frontEnd;
    std::shared_ptr<OutputLog> log = std::make_shared<OutputLog>();
    ScriptedSource source;
    std::unique_ptr<Sink> sink;
};

TEST_F(WaveOutSinkTest, CutsEachChunkIntoBuffersOfItsOwnInConsecutiveSlots)
{
    makeSink();
    sink->setVolume(1.0f);
    sink->start();
    push(chunkOf(ramp(0, 2500)));
    Chunk<C> empty;
    empty.samples = new C[1];
    push(empty);
    push(chunkOf(ramp(5000, 100)));
    ASSERT_TRUE(waitForFrames(2600));
    EXPECT_EQ(source.pulled(), 3u);

    const auto subs = submissions();
    ASSERT_EQ(subs.size(), 4u); // nothing for the empty chunk
    const uint32_t counts[] = {1024, 1024, 452, 100};
    const int firsts[] = {0, 1024, 2048, 5000};
    for (size_t i = 0; i < subs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(slotOf(subs[i].frames, subs[0].frames), int(i));
        EXPECT_EQ(subs[i].samples.size(), counts[i]);
        expectRamp(subs[i].samples, firsts[i]);
    }
}

TEST_F(WaveOutSinkTest, The65thBufferWaitsUntilTheFirstHasPlayed)
{
    makeSink(true, true);
    sink->setVolume(1.0f);
    sink->start();
    for (int k = 0; k < 65; ++k)
        push(chunkOf(ramp(100 * k, 8)));
    ASSERT_TRUE(waitForSubmissions(64));
    // The worker is polling the oldest buffer.
    ASSERT_TRUE(waitUntil([&] { return log->polls() >= 3; }));
    EXPECT_EQ(log->submitted(), 64u);

    const auto first64 = submissions();
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(slotOf(first64[size_t(k)].frames, first64[0].frames), k);
    log->release(first64[0].frames);

    ASSERT_TRUE(waitForSubmissions(65));
    const auto subs = submissions();
    EXPECT_EQ(subs[64].frames, first64[0].frames);
    expectRamp(subs[64].samples, 6400);
    EXPECT_TRUE(waitForFrames(65 * 8));
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->submitsWhileHeld, 0);
}

TEST_F(WaveOutSinkTest, ScalesTruncatesAndClipsEveryFrame)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float volume;
        float sample;
        int16_t expected; // of the left channel; the right one gets -sample
    };
    const Case cases[] = {
        {1.0f, 1.0f, 32767},
        {1.0f, -1.0f, -32767},
        {0.1f, 1.0f, 3276}, // 3276.7
        {0.1f, -1.0f, -3276},
        {0.5f, 1.0f, 16383},          // 16383.5
        {1.0f, 0.9f / 32767.0f, 0},   // a product of 0.9
        {1.0f, -0.9f / 32767.0f, 0},  // and of -0.9
        {1.0f, 1.9f / 32767.0f, 1},
        {1.0f, 2.0f, 32767},          // never wrapped through the low 16 bits
        {1.0f, -3.0f, -32767},
        {1.0f, 1.5f, 32767},
        {1.0f, inf, 32767},
        {1.0f, nan, 0},
        {0.0f, 1.0f, 0},
    };
    makeSink();
    sink->start();
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " sample " << c.sample);
        sink->setVolume(c.volume);
        // Rate 0 stands for 32000: both take the untouched path.
        push(chunkOf({C(c.sample, -c.sample)}, n % 2 ? 0 : 32000));
        ASSERT_TRUE(waitForSubmissions(++n));
        const std::vector<AudioSample> samples = submissions().back().samples;
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].left, c.expected);
        EXPECT_EQ(samples[0].right, int16_t(-c.expected));
    }
}

TEST_F(WaveOutSinkTest, ResamplesOtherRatesTo32000)
{
    makeSink();
    sink->start();
    // One second at 37500 frames/s, in chunks of 1000.
    for (int k = 0; k < 37; ++k)
        push(chunkOf(std::vector<C>(1000, C(0.5f, -0.5f)), 37500));
    push(chunkOf(std::vector<C>(500, C(0.5f, -0.5f)), 37500));
    ASSERT_TRUE(waitForFrames(37500));
    size_t frames = 0;
    for (const auto& s : submissions()) {
        EXPECT_LE(s.samples.size(), 1024u);
        frames += s.samples.size();
    }
    EXPECT_NEAR(double(frames), 32000.0, 0.005 * 32000);
}

TEST_F(WaveOutSinkTest, AnOutputThatCannotOpenIsLoggedOnceAndTheStreamStillFlows)
{
    makeSink(false);
    EXPECT_FALSE(sink->deviceOpen());
    sink->start();
    for (int k = 0; k < 40; ++k)
        push(chunkOf(ramp(0, 3000), k % 2 ? 32000 : 37500));
    ASSERT_TRUE(waitForFrames(40 * 3000));
    EXPECT_EQ(source.pulled(), 40u);
    EXPECT_EQ(log->submitted(), 0u);
    const auto logs = frontEnd.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].colour, Black);
    EXPECT_EQ(logs[0].text, "error opening WaveOut device\n");
}

TEST_F(WaveOutSinkTest, StopWaitsForTheChunkInProgressThenClosesOnce)
{
    makeSink(true, true);
    EXPECT_TRUE(sink->deviceOpen());
    sink->start();
    push(chunkOf(ramp(0, 64 * 1024 + 1)));
    ASSERT_TRUE(waitUntil([&] { return log->polls() >= 3; }));

    std::thread stopper([&] { sink->stop(); });
    // While the worker keeps polling, stop has neither closed nor returned.
    const size_t polls = log->polls();
    EXPECT_TRUE(waitUntil([&] { return log->polls() >= polls + 20; }));
    {
        std::lock_guard lock(log->mutex);
        EXPECT_EQ(log->closes, 0);
    }
    log->releaseAll();
    stopper.join();

    EXPECT_EQ(log->submitted(), 65u); // the chunk in progress was finished
    EXPECT_FALSE(sink->deviceOpen());
    sink->stop();
    sink.reset();
    std::lock_guard lock(log->mutex);
    EXPECT_EQ(log->closes, 1);
    EXPECT_EQ(log->callsAfterClose, 0);
}

TEST_F(WaveOutSinkTest, AWavFileThatCannotBeCreatedIsSaidOnceAndTheStreamStillFlows)
{
    TempDir dir;
    const std::string path = dir.file("missing/audio.wav");
    sink = std::make_unique<Sink>(std::make_unique<WavFileOutput>(path));
    sink->setSource(&source);
    sink->start();
    for (int k = 0; k < 20; ++k)
        push(chunkOf(ramp(0, 2000)));
    ASSERT_TRUE(waitForFrames(20 * 2000));
    sink->stop();

    int darkRed = 0;
    for (const auto& line : frontEnd.logs()) {
        if (line.colour == DarkRed) {
            ++darkRed;
            EXPECT_EQ(line.text, "Cannot write audio file " + path + ": No such file or directory\n");
        }
    }
    EXPECT_EQ(darkRed, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
