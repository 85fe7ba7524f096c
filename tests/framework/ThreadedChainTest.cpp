#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "NullSink.h"
#include "Passthru.h"
#include "SampleQueue.h"
#include "Splitter.h"
#include "TestBlocks.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// producer thread -> queue -> passthru -> splitter (own thread) -> three
// recording sinks (own threads). Stops everything in a safe order however the
// test ends: nothing may notify or pull a block that is already gone.
struct Chain {
    SampleQueue<Sample, Sample> queue;
    Passthru<Sample> passthru;
    Splitter<Sample, 3> splitter;
    RecordingSink sinks[3];
    std::thread producer;
    std::atomic<bool> producing{false};
    std::atomic<uint32_t> written{0};

    Chain()
    {
        passthru.setSource(&queue);
        splitter.setSource(&passthru);
        for (size_t i = 0; i < 3; ++i)
            sinks[i].setSource(&splitter.output(i));
    }

    ~Chain() { stop(); }

    void start()
    {
        for (RecordingSink& s : sinks)
            s.start();
        splitter.start();
        producing.store(true);
        producer = std::thread([this] {
            for (uint32_t seq = 0; producing.load(); ++seq) {
                Chunk<Sample> c = makeChunk(2048, seq);
                queue.writeSamples(c);
                delete[] c.samples;
                queue.notifySink();
                written.store(seq + 1);
                std::this_thread::sleep_for(200us);
            }
        });
    }

    void stop()
    {
        producing.store(false);
        if (producer.joinable())
            producer.join();
        splitter.stop();
        for (RecordingSink& s : sinks)
            s.stop();
    }
};

// The indices of a sink's record around one setSource: below `before`, every
// chunk came from the old source; from `after + 1` on, every one from the new
// source. The one chunk pulled just before the switch may be consumed after it.
struct Rewiring {
    size_t before;
    size_t after;
};

Rewiring rewire(RecordingSink& sink, Source<Sample>* source)
{
    const size_t before = sink.consumed();
    sink.setSource(source);
    return Rewiring{before, sink.consumed()};
}

// Strictly increasing within each stretch of the record that certainly came
// from one source.
void expectIncreasingPerSource(const std::vector<uint32_t>& record, const std::vector<Rewiring>& rewirings)
{
    size_t begin = 0;
    auto check = [&](size_t end) {
        for (size_t k = begin + 1; k < end && k < record.size(); ++k)
            ASSERT_LT(record[k - 1], record[k]) << "at " << k;
    };
    for (const Rewiring& r : rewirings) {
        check(r.before);
        begin = r.after + 1;
    }
    check(record.size());
}

} // namespace

TEST(ThreadedChain, RewiringSinksWhileTheProducerRunsIsSafe)
{
    Chain chain;
    chain.start();
    auto moreFrom = [&](size_t sink, size_t n) {
        const size_t target = chain.sinks[sink].consumed() + n;
        return chain.sinks[sink].waitForConsumed(target);
    };
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(moreFrom(i, 5)) << "sink " << i << " got nothing";

    // Sink 0 shares output 1 with sink 1 for a while; sink 2 is disconnected
    // and connected again to its own output, which has kept its chunks.
    std::vector<Rewiring> moves0;
    moves0.push_back(rewire(chain.sinks[0], &chain.splitter.output(1)));
    EXPECT_TRUE(moreFrom(0, 5));
    rewire(chain.sinks[2], nullptr);
    std::this_thread::sleep_for(20ms);
    rewire(chain.sinks[2], &chain.splitter.output(2));
    moves0.push_back(rewire(chain.sinks[0], &chain.splitter.output(0)));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(moreFrom(i, 5)) << "sink " << i << " stalled after the rewiring";

    const auto stopBegin = Clock::now();
    chain.stop();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - stopBegin).count(), 5.0);

    const std::vector<uint32_t> records[3] = {chain.sinks[0].sequences(), chain.sinks[1].sequences(),
                                              chain.sinks[2].sequences()};
    expectIncreasingPerSource(records[0], moves0);
    // Sinks 1 and 2 only ever read one output, which hands out its chunks in order.
    expectIncreasingPerSource(records[1], {});
    expectIncreasingPerSource(records[2], {});
    for (const auto& record : records)
        for (uint32_t s : record)
            ASSERT_LT(s, chain.written.load());
}

namespace {

// A decoder's shape: takes every chunk it pulls and gives nothing back.
class Swallower : public SourceSink<Sample, Sample> {
public:
    void getChunk(Chunk<Sample>*) override
    {
        Chunk<Sample> in;
        if (!pullInput(&in))
            return;
        delete[] in.samples;
        m_taken.fetch_add(1);
    }
    uint32_t taken() const { return m_taken.load(); }

private:
    std::atomic<uint32_t> m_taken{0};
};

} // namespace

// One wake-up drains a queue behind a block that never returns samples: the
// worker pulls again while input is pending upstream, instead of once per
// wake-up (or per 10 ms time-out, which would take 10 s for these chunks).
TEST(ThreadedChain, AWokenWorkerDrainsItsInputThroughABlockThatReturnsNothing)
{
    constexpr uint32_t kChunks = 1000;
    SampleQueue<Sample, Sample> queue;
    queue.setMaxSize(64u << 20);
    Swallower decoder;
    NullSink<Sample> pump;
    decoder.setSource(&queue);
    pump.setSource(&decoder);
    for (uint32_t i = 0; i < kChunks; ++i) {
        Chunk<Sample> c = makeChunk(16, i);
        queue.writeSamples(c);
        delete[] c.samples;
    }
    EXPECT_TRUE(decoder.hasPendingInput());
    pump.start();
    queue.notifySink();
    const auto start = Clock::now();
    while (decoder.taken() < kChunks && Clock::now() - start < 3s)
        std::this_thread::sleep_for(1ms);
    pump.stop();
    EXPECT_EQ(decoder.taken(), kChunks);
    EXPECT_FALSE(decoder.hasPendingInput());
}
