#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Block.h"
#include "Merger.h"
#include "NullSink.h"
#include "Passthru.h"
#include "SampleQueue.h"
#include "Splitter.h"
#include "TestBlocks.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A processing block with nothing to process; it lets a test wait as its
// worker would wait.
class IdleBlock : public SourceSink<Sample, Sample> {
public:
    void getChunk(Chunk<Sample>*) override {}
    // Milliseconds until the worker was woken or the wait ran out; *notified
    // tells which.
    double waitForWake(uint32_t timeout_ms, bool* notified = nullptr)
    {
        const auto begin = Clock::now();
        const bool woken = this->waitForNotify(timeout_ms);
        if (notified)
            *notified = woken;
        return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    }
    Sink<Sample>* sink() const { return this->m_sink.load(); }
};

// Answers every pull with no samples, but with a stale count and header, as a
// source that only clears the pointer would.
class StaleEmptySource : public Source<Sample> {
public:
    void getChunk(Chunk<Sample>* chunk) override
    {
        ++m_calls;
        chunk->samples = nullptr;
        chunk->count = 7;
        chunk->sequence = 99;
    }
    int calls() const { return m_calls.load(); }

private:
    std::atomic<int> m_calls{0};
};

// Notifies its sink from within every pull, empty or not, as a block does
// whose output is always empty (a protocol decoder that only logs).
class SelfNotifyingSource : public Source<Sample> {
public:
    void getChunk(Chunk<Sample>* chunk) override
    {
        ++m_calls;
        *chunk = Chunk<Sample>();
        notifySink();
    }
    int calls() const { return m_calls.load(); }

private:
    std::atomic<int> m_calls{0};
};

double millisecondsOf(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

TEST(Connection, SetSourceLinksBothWaysAndOnlyTheLastSinkIsNotified)
{
    ScriptedSource source;
    RecordingSink first, second;

    first.setSource(&source);
    EXPECT_EQ(first.source(), &source);
    EXPECT_EQ(source.sink(), &first);

    second.setSource(&source);
    EXPECT_EQ(second.source(), &source);
    EXPECT_EQ(source.sink(), &second);
    EXPECT_EQ(first.source(), &source); // still pulls; it just is not told any more

    for (int i = 0; i < 3; ++i)
        source.notifySink();
    EXPECT_EQ(second.notifications(), 3);
    EXPECT_EQ(first.notifications(), 0);

    // Disconnecting one sink must not silence the one that connected last.
    first.setSource(nullptr);
    EXPECT_EQ(first.source(), nullptr);
    EXPECT_EQ(source.sink(), &second);
    source.notifySink();
    EXPECT_EQ(second.notifications(), 4);
}

TEST(Connection, ProcessingBlockNotifiesDownstreamOrElseWakesItsOwnWorker)
{
    IdleBlock block;
    ScriptedSource upstream;
    block.setSource(&upstream);
    ASSERT_EQ(block.sink(), nullptr);

    // Keep signalling until the waiter is back: some of the signals reach it
    // while it waits. Without the wake it would sleep the full 20 s.
    std::atomic<bool> woken{false};
    double waited_ms = 0;
    bool notified = false;
    std::thread waiter([&] {
        waited_ms = block.waitForWake(20000, &notified);
        woken.store(true);
    });
    const auto begin = Clock::now();
    while (!woken.load() && Clock::now() - begin < 30s) {
        block.notify();
        std::this_thread::sleep_for(1ms);
    }
    waiter.join();
    EXPECT_LT(waited_ms, 10000.0);
    EXPECT_TRUE(notified);

    // A notify given while nobody waits is kept for the next wait, once.
    block.notify();
    EXPECT_LT(block.waitForWake(20000, &notified), 10000.0);
    EXPECT_TRUE(notified);
    block.waitForWake(1, &notified);
    EXPECT_FALSE(notified);

    RecordingSink downstream;
    downstream.setSource(&block);
    block.notify();
    upstream.notifySink(); // reaches the block, which hands it on
    EXPECT_EQ(downstream.notifications(), 2);
}

TEST(NullSink, WithoutASourcePullsNothingAndStopsPromptly)
{
    ScriptedSource source;
    source.push(makeChunk(16, 1));
    NullSink<Sample> sink;
    sink.setSource(&source);
    sink.setSource(nullptr);

    sink.start();
    EXPECT_TRUE(sink.running());
    std::this_thread::sleep_for(50ms);
    source.notifySink(); // the source still names the sink; the sink has no source
    std::this_thread::sleep_for(20ms);

    const auto begin = Clock::now();
    sink.stop();
    EXPECT_LT(millisecondsOf(Clock::now() - begin), 1000.0);
    EXPECT_FALSE(sink.running());
    EXPECT_EQ(source.calls(), 0u);
}

TEST(NullSink, StopWithoutStartOrTwiceDoesNothingAndARestartPullsAgain)
{
    ScriptedSource source;
    NullSink<Sample> sink;
    sink.setSource(&source);

    sink.stop();
    EXPECT_FALSE(sink.running());

    source.push(makeChunk(16, 1));
    sink.start();
    EXPECT_TRUE(waitUntil([&] { return source.pulled() == 1; }));
    sink.stop();
    sink.stop();
    EXPECT_FALSE(sink.running());

    const size_t callsWhileStopped = source.calls();
    source.push(makeChunk(16, 2));
    source.notifySink();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(source.calls(), callsWhileStopped);

    sink.start();
    EXPECT_TRUE(waitUntil([&] { return source.pulled() == 2; }));
    sink.stop();
}

TEST(WorkerLoop, DisconnectedSinkIdlesAndANewSourceIsPulledAfterANotify)
{
    ScriptedSource first;
    RecordingSink sink;
    sink.setSource(&first);
    sink.start();

    first.push(makeChunk(8, 1));
    first.notifySink();
    ASSERT_TRUE(sink.waitForConsumed(1));

    sink.setSource(nullptr);
    const size_t callsAtDisconnect = first.calls();
    first.push(makeChunk(8, 2));
    first.notifySink(); // wakes the sink: it still is first's sink
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(first.calls(), callsAtDisconnect);
    EXPECT_EQ(sink.consumed(), 1u);

    ScriptedSource second;
    second.push(makeChunk(8, 20));
    sink.setSource(&second);
    second.notifySink();
    EXPECT_TRUE(sink.waitForConsumed(2));
    sink.stop();
    EXPECT_EQ(sink.sequences(), (std::vector<uint32_t>{1, 20}));
    EXPECT_EQ(first.calls(), callsAtDisconnect);
}

// Hands out its chunks like ScriptedSource; after holdNextEmpty(), its next
// empty answer is held back until release(), with the answer already decided.
class GatedSource : public ScriptedSource {
public:
    void holdNextEmpty() { m_holdNextEmpty.store(true); }
    bool holding() const { return m_holding.load(); }
    void release() { m_released.store(true); }

    void getChunk(Chunk<Sample>* chunk) override
    {
        ScriptedSource::getChunk(chunk);
        if (chunk->samples || !m_holdNextEmpty.exchange(false))
            return;
        m_holding.store(true);
        waitUntil([&] { return m_released.load(); }, 60s);
    }

private:
    std::atomic<bool> m_holdNextEmpty{false};
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_released{false};
};

// A chunk queued and notified after the worker's last pull came back empty but
// before it waits again is pulled at once: the worker finds the notify pending
// when it comes to wait. With an hour between the worker's fallback pulls, a lost
// notify leaves the chunk unconsumed.
TEST(WorkerLoop, NotifyBetweenTheLastPullAndTheWaitIsNotLost)
{
    constexpr uint32_t kHour = 3600 * 1000;
    GatedSource source;
    RecordingSink sink(kHour);
    sink.setSource(&source);
    source.push(makeChunk(8, 1));
    source.holdNextEmpty();
    sink.start();
    source.notifySink();
    ASSERT_TRUE(waitUntil([&] { return source.holding(); }));
    EXPECT_EQ(sink.consumed(), 1u); // the pull after chunk 1 found nothing

    source.push(makeChunk(8, 2));
    source.notifySink();
    source.release();
    EXPECT_TRUE(sink.waitForConsumed(2));
    sink.stop();
    EXPECT_EQ(sink.sequences(), (std::vector<uint32_t>{1, 2}));
}

// An answer without samples, whatever its count says, ends the pulls until the
// next wake: nothing is consumed (the splitter would fail its write assertion),
// and the worker does not spin.
TEST(WorkerLoop, EmptyChunkIsNotConsumedAndDoesNotSpin)
{
    StaleEmptySource source;
    RecordingSink sink;
    Splitter<Sample, 3> splitter;
    sink.setSource(&source);
    splitter.setSource(&source); // source's notifications now go to the splitter

    sink.start();
    splitter.start();
    const auto begin = Clock::now();
    std::this_thread::sleep_for(200ms);
    splitter.stop();
    sink.stop();
    const double ran_ms = millisecondsOf(Clock::now() - begin);

    EXPECT_EQ(sink.consumed(), 0u);
    EXPECT_GT(source.calls(), 0);
    // One pull per 10 ms wake and worker: a few dozen. A loop that keeps pulling
    // on empty answers makes millions.
    EXPECT_LT(source.calls(), 10 + 2 * static_cast<int>(ran_ms));
    for (size_t i = 0; i < 3; ++i) {
        Chunk<Sample> c;
        splitter.output(i).getChunk(&c);
        EXPECT_EQ(c.samples, nullptr) << "output " << i;
    }
}

// The notify a pull makes on the worker's own thread does not wake the worker
// again: the pull that came back empty saw all there was. Kept as pending, it
// would make the worker pull without end, one empty pull after another.
TEST(WorkerLoop, NotifyFromWithinItsOwnPullDoesNotKeepTheWorkerPulling)
{
    constexpr uint32_t kHour = 3600 * 1000;
    SelfNotifyingSource source;
    RecordingSink sink(kHour);
    sink.setSource(&source);
    sink.start();
    source.notifySink(); // one wake-up from outside: one pull
    ASSERT_TRUE(waitUntil([&] { return source.calls() >= 1; }));
    std::this_thread::sleep_for(100ms);
    sink.stop(); // wakes the worker for its last look at running
    // The wake-up's pull and perhaps one more at the stop; a worker that kept
    // its own notifies pulls millions of times in 100 ms.
    EXPECT_LE(source.calls(), 2);
    EXPECT_EQ(sink.consumed(), 0u);
}

TEST(WorkerLoop, EmptyEverywhereInAChainIsHarmless)
{
    SampleQueue<Sample, Sample> queue;
    Passthru<Sample> passthru;
    Splitter<Sample, 3> splitter;
    Merger<Sample, 2> merger;
    RecordingSink mergedSink;
    NullSink<Sample> nullSink;

    passthru.setSource(&queue);
    splitter.setSource(&passthru);
    merger.setInput(0, &splitter.output(0));
    merger.setInput(1, &splitter.output(1));
    mergedSink.setSource(&merger);
    nullSink.setSource(&splitter.output(2));

    mergedSink.start();
    nullSink.start();
    splitter.start();
    for (int i = 0; i < 5; ++i) {
        queue.notifySink();
        std::this_thread::sleep_for(10ms);
    }
    splitter.stop();
    nullSink.stop();
    mergedSink.stop();
    EXPECT_EQ(mergedSink.consumed(), 0u);
}

TEST(NullSink, FreesEveryChunkItPulls)
{
    // The leak check of the sanitizer build is what tells whether the arrays were freed.
    constexpr uint32_t kChunks = 50;
    ScriptedSource source;
    for (uint32_t i = 0; i < kChunks; ++i)
        source.push(makeChunk(1 + 97 * i, i));
    NullSink<Sample> sink;
    sink.setSource(&source);
    sink.start();
    source.notifySink();
    EXPECT_TRUE(waitUntil([&] { return source.pulled() == kChunks; }));
    sink.stop();
}

class BlockDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BlockDeathTest, ComplexSubscriptTwoFails)
{
    Complex<float> c(1, 2);
    const Complex<float>& constC = c;
    EXPECT_DEATH(static_cast<void>(c[2]), "x < 2");
    EXPECT_DEATH(static_cast<void>(constC[2]), "x < 2");
}

TEST_F(BlockDeathTest, StartingARunningBlockFails)
{
    EXPECT_DEATH(
        {
            NullSink<Sample> sink;
            sink.start();
            sink.start();
        },
        "!m_running");
    using ThreeWaySplitter = Splitter<Sample, 3>;
    EXPECT_DEATH(
        {
            ThreeWaySplitter splitter;
            splitter.start();
            splitter.start();
        },
        "!m_running");
}

// A processing block that pulls into a local chunk treats a zero-count answer
// like an empty one and frees its array (the address sanitizer checks the free).
TEST(SourceSinkPull, ZeroCountAnswerIsFreedAndReportedEmpty)
{
    struct ZeroCountSource : Source<Sample> {
        bool withArray = true;
        void getChunk(Chunk<Sample>* chunk) override
        {
            if (withArray)
                chunk->samples = new Sample[4];
            chunk->count = 0;
        }
    } source;
    struct Puller : SourceSink<Sample, Sample> {
        void getChunk(Chunk<Sample>*) override {}
        bool pull(Chunk<Sample>* in) { return pullInput(in); }
    } puller;
    puller.setSource(&source);
    for (bool withArray : {true, false}) {
        source.withArray = withArray;
        Chunk<Sample> in;
        EXPECT_FALSE(puller.pull(&in));
        EXPECT_EQ(in.samples, nullptr);
    }
}
