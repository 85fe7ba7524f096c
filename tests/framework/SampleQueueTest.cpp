#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CaptureFrontEnd.h"
#include "SampleQueue.h"
#include "Services.h"
#include "TestBlocks.h"

using namespace std::chrono_literals;

namespace {

using Queue = SampleQueue<Sample, Sample>;

constexpr uint64_t kLimit = 4194304;       // the default byte limit
constexpr uint32_t kChunkSamples = 16384;  // 131072 bytes: 32 fill the default limit

// The caller keeps its array: the queue copies.
void writeAndFree(Queue& queue, uint32_t count, uint32_t sequence)
{
    Chunk<Sample> c = makeChunk(count, sequence);
    queue.writeSamples(c);
    delete[] c.samples;
}

std::vector<uint32_t> queuedSequences(const Queue& queue)
{
    std::vector<uint32_t> s;
    queue.forEachChunk([&](const Chunk<Sample>& c) {
        s.push_back(c.sequence);
        return true;
    });
    return s;
}

std::vector<uint32_t> range(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> r;
    for (uint32_t i = first; i <= last; ++i)
        r.push_back(i);
    return r;
}

} // namespace

TEST(SampleQueue, EmptyPullClearsOnlySamplesAndCount)
{
    Queue queue;
    Sample notOwned[4]{};
    Chunk<Sample> c;
    c.samples = notOwned;
    c.count = 4;
    c.centerFreq = 7.5e6;
    c.sampleRate = 48000;
    c.sequence = 12;
    c.bitRate = 1200;
    c.clockError = 0.25f;

    queue.getChunk(&c);
    EXPECT_EQ(c.samples, nullptr);
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.centerFreq, 7.5e6);
    EXPECT_EQ(c.sampleRate, 48000u);
    EXPECT_EQ(c.sequence, 12u);
    EXPECT_EQ(c.bitRate, 1200u);
    EXPECT_EQ(c.clockError, 0.25f);
}

TEST(SampleQueue, PulledChunksAreCopiesInWriteOrderWithEveryHeaderField)
{
    Queue queue;
    const uint32_t counts[] = {1, 1000, 16384};
    std::vector<Chunk<Sample>> written;
    for (uint32_t i = 0; i < 3; ++i) {
        written.push_back(makeChunk(counts[i], 10 + i));
        queue.writeSamples(written.back());
        // What the caller does with its array afterwards does not reach the queue.
        written.back().samples[0] = Sample(-1.0f, -1.0f);
    }
    EXPECT_EQ(queue.queuedBytes(), (1u + 1000u + 16384u) * 8u);

    for (uint32_t i = 0; i < 3; ++i) {
        Chunk<Sample> out;
        queue.getChunk(&out);
        ASSERT_NE(out.samples, nullptr);
        EXPECT_NE(out.samples, written[i].samples);
        expectSameHeader(out, written[i]);
        for (uint32_t j = 0; j < out.count; ++j) {
            ASSERT_EQ(out.samples[j].re, static_cast<float>(j)) << "chunk " << i << " sample " << j;
            ASSERT_EQ(out.samples[j].im, static_cast<float>(10 + i)) << "chunk " << i << " sample " << j;
        }
        delete[] out.samples;
    }
    EXPECT_EQ(queue.queuedBytes(), 0u);
    for (Chunk<Sample>& c : written)
        delete[] c.samples;
}

TEST(SampleQueue, FullQueueDropsTheOldestChunksFirst)
{
    Queue queue;
    for (uint32_t i = 0; i < 32; ++i)
        writeAndFree(queue, kChunkSamples, i);
    EXPECT_EQ(queue.queuedBytes(), kLimit);
    EXPECT_EQ(queuedSequences(queue), range(0, 31));

    writeAndFree(queue, kChunkSamples, 32);
    EXPECT_EQ(queuedSequences(queue), range(1, 32));
    writeAndFree(queue, kChunkSamples, 33);
    EXPECT_EQ(queuedSequences(queue), range(2, 33));
    EXPECT_EQ(queue.queuedBytes(), kLimit);

    // A chunk of twice the size makes room for itself by dropping two.
    writeAndFree(queue, 2 * kChunkSamples, 34);
    EXPECT_EQ(queuedSequences(queue), range(4, 34));
    EXPECT_EQ(queue.queuedBytes(), kLimit);
}

TEST(SampleQueue, OversizedChunkIsKeptWholeAndDroppedByTheNextWrite)
{
    constexpr uint32_t kBig = 600000; // 4800000 bytes, more than the limit
    for (const uint32_t next : {1u, kChunkSamples, kBig}) {
        SCOPED_TRACE(next);
        Queue queue;
        writeAndFree(queue, kBig, 1);
        EXPECT_EQ(queue.queuedBytes(), uint64_t(kBig) * 8);
        EXPECT_EQ(queuedSequences(queue), (std::vector<uint32_t>{1}));

        writeAndFree(queue, next, 2);
        EXPECT_EQ(queuedSequences(queue), (std::vector<uint32_t>{2}));
        EXPECT_EQ(queue.queuedBytes(), uint64_t(next) * 8);

        Chunk<Sample> out;
        queue.getChunk(&out);
        EXPECT_EQ(out.count, next);
        delete[] out.samples;
    }

    // Into a queue that holds chunks, an oversized one is stored alone.
    Queue queue;
    for (uint32_t i = 0; i < 3; ++i)
        writeAndFree(queue, kChunkSamples, i);
    writeAndFree(queue, kBig, 3);
    EXPECT_EQ(queuedSequences(queue), (std::vector<uint32_t>{3}));
    EXPECT_EQ(queue.queuedBytes(), uint64_t(kBig) * 8);
}

TEST(SampleQueue, LoweredLimitTakesEffectAtTheNextWrite)
{
    Queue queue;
    for (uint32_t i = 0; i < 8; ++i)
        writeAndFree(queue, kChunkSamples, i);
    queue.setMaxSize(2 * kChunkSamples * 8);
    EXPECT_EQ(queue.queuedBytes(), 8u * kChunkSamples * 8u);
    EXPECT_EQ(queuedSequences(queue), range(0, 7));

    writeAndFree(queue, kChunkSamples, 8);
    EXPECT_EQ(queuedSequences(queue), range(7, 8));
    EXPECT_EQ(queue.queuedBytes(), 2u * kChunkSamples * 8u);
}

TEST(SampleQueue, LossIsReportedOnSubtitleLineOneAtMostOncePerSecond)
{
    using Seconds = std::chrono::duration<double>;
    const std::string shown =
        "[samples lost in SampleQueue<struct Complex<float>,struct Complex<float> >::writeSamples (sample queue)]";
    CaptureFrontEnd frontEnd;
    auto lossShown = [&] {
        ComputeSubtitleText();
        return frontEnd.lastTitle().find(shown) != std::string::npos;
    };
    auto clearLine = [] { SetSubtitleText(1, "", 0.0f); };
    clearLine();

    // A one-sample limit: from the second write on, every write drops one chunk.
    {
        Queue silent;
        silent.setMaxSize(sizeof(Sample));
        for (uint32_t i = 0; i < 3; ++i)
            writeAndFree(silent, 1, i);
        EXPECT_FALSE(lossShown()) << "reported although loss reports are off";
    }

    Queue queue;
    queue.setReportLoss(true);
    queue.setMaxSize(sizeof(Sample));
    writeAndFree(queue, 1, 0);
    EXPECT_FALSE(lossShown()) << "reported with nothing lost";

    const auto firstDrop = std::chrono::steady_clock::now();
    writeAndFree(queue, 1, 1);
    EXPECT_TRUE(lossShown()) << frontEnd.lastTitle();

    clearLine();
    for (uint32_t i = 2; i < 11; ++i)
        writeAndFree(queue, 1, i);
    const bool withinOneSecond = Seconds(std::chrono::steady_clock::now() - firstDrop).count() < 1.0;
    if (withinOneSecond) {
        EXPECT_FALSE(lossShown()) << "ten drops within a second reported more than once";
    }

    // The second counts from that report, not from the first one.
    std::this_thread::sleep_for(1200ms);
    clearLine();
    const auto lateDrop = std::chrono::steady_clock::now();
    writeAndFree(queue, 1, 11);
    EXPECT_TRUE(lossShown()) << "a drop more than a second after the report was not reported";
    clearLine();
    writeAndFree(queue, 1, 12);
    if (Seconds(std::chrono::steady_clock::now() - lateDrop).count() < 1.0) {
        EXPECT_FALSE(lossShown()) << "reported twice within a second";
    }
    clearLine();
}

// The report names the queue by its role, and is made once the queue's lock is
// released: the reporter looks at the queue from another thread (so that a lock
// still held shows as a time-out rather than a hang) and finds the new chunk
// queued.
TEST(SampleQueue, LossReportNamesTheRoleAndIsMadeWithoutTheLock)
{
    const struct {
        const char* constructedAs; // null: the default role
        const char* setTo;         // null: not set afterwards
        const char* report;
    } cases[] = {
        {nullptr, nullptr, "(sample queue)"},
        {"RDS", nullptr, "(RDS queue)"},
        {"device", "FLEX", "(FLEX queue)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        std::optional<Queue> queue;
        if (c.constructedAs)
            queue.emplace(c.constructedAs);
        else
            queue.emplace();
        if (c.setTo)
            queue->setRole(c.setTo);

        std::vector<std::string> reports;
        std::future<uint64_t> seen; // outlives the report, should it wait for the lock
        bool answered = false;
        queue->setLossReporter([&](const std::string& text) {
            reports.push_back(text);
            seen = std::async(std::launch::async, [&] { return queue->queuedBytes(); });
            answered = seen.wait_for(10s) == std::future_status::ready;
        });
        queue->setReportLoss(true);
        queue->setMaxSize(sizeof(Sample));
        writeAndFree(*queue, 1, 0);
        writeAndFree(*queue, 1, 1); // drops chunk 0
        EXPECT_EQ(reports, std::vector<std::string>{std::string(Queue::kLossMessage) + " " + c.report});
        EXPECT_TRUE(answered) << "reported with the queue's lock held";
        ASSERT_TRUE(seen.valid());
        EXPECT_EQ(seen.get(), sizeof(Sample));
        EXPECT_EQ(queuedSequences(*queue), range(1, 1));
    }
}

// The queue is what keeps a stalled consumer from eating the memory: the
// producer never waits, and the bytes held stay within the limit, or within
// the newest chunk when that alone is larger.
TEST(SampleQueue, FastProducerKeepsTheQueueWithinItsLimit)
{
    constexpr uint32_t kWrites = 400;
    constexpr uint32_t kBig = 600000;
    const uint64_t bound = std::max<uint64_t>(kLimit, uint64_t(kBig) * 8);
    auto countOf = [](uint32_t i) { return i % 50 == 49 ? kBig : (i % 3 == 0 ? 1000u : kChunkSamples); };

    Queue queue;
    std::atomic<uint64_t> maxSeen{0};
    auto observe = [&] {
        const uint64_t b = queue.queuedBytes();
        uint64_t m = maxSeen.load();
        while (b > m && !maxSeen.compare_exchange_weak(m, b)) {
        }
    };
    std::atomic<bool> consumerMayStart{false};
    std::atomic<bool> producerDone{false};

    std::thread producer([&] {
        for (uint32_t i = 0; i < kWrites; ++i) {
            writeAndFree(queue, countOf(i), i);
            observe();
            // Chunk 49 alone is over the limit, so by this head start chunks were
            // dropped whatever the scheduling.
            if (i == 50)
                consumerMayStart.store(true);
        }
        producerDone.store(true);
    });

    std::vector<uint32_t> pulled;
    std::thread consumer([&] {
        while (!consumerMayStart.load())
            std::this_thread::sleep_for(1ms);
        for (;;) {
            const bool done = producerDone.load();
            Chunk<Sample> c;
            queue.getChunk(&c);
            observe();
            if (!c.samples) {
                if (done)
                    return;
                continue;
            }
            pulled.push_back(c.sequence);
            delete[] c.samples;
            std::this_thread::sleep_for(2ms);
        }
    });
    producer.join();
    consumer.join();

    EXPECT_LE(maxSeen.load(), bound);
    ASSERT_FALSE(pulled.empty());
    EXPECT_LT(pulled.size(), kWrites) << "nothing was dropped";
    EXPECT_TRUE(std::is_sorted(pulled.begin(), pulled.end()) &&
                std::adjacent_find(pulled.begin(), pulled.end()) == pulled.end());
    EXPECT_EQ(pulled.back(), kWrites - 1) << "the newest chunk must never be dropped";
}

class SampleQueueDeathTest : public ::testing::TestWithParam<std::pair<bool, uint32_t>> {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(SampleQueueDeathTest, WritingAChunkWithoutSamplesFails)
{
    Sample one[1]{};
    Chunk<Sample> c;
    c.samples = GetParam().first ? one : nullptr;
    c.count = GetParam().second;
    Queue queue;
    EXPECT_DEATH(queue.writeSamples(c), "chunk.samples && chunk.count");
}

INSTANTIATE_TEST_SUITE_P(EmptyChunks, SampleQueueDeathTest,
                         ::testing::Values(std::make_pair(false, 1u), std::make_pair(true, 0u),
                                           std::make_pair(false, 0u)));
