#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "RtAudioOutput.h"

namespace {

// Frame k of a stream, never all zero (which is silence): left 1..30000, right 1...
AudioSample frameNumber(uint64_t k)
{
    return AudioSample{int16_t(k % 30000 + 1), int16_t(k / 30000 + 1)};
}

bool sameFrame(const AudioSample& a, const AudioSample& b) { return a.left == b.left && a.right == b.right; }

TEST(AudioPlayQueue, PlaysBuffersInOrderThenSilence)
{
    AudioPlayQueue queue;
    const AudioSample a[3] = {frameNumber(0), frameNumber(1), frameNumber(2)};
    const AudioSample b[2] = {frameNumber(3), frameNumber(4)};
    EXPECT_FALSE(queue.contains(a));
    EXPECT_FALSE(queue.push(b, 0));
    ASSERT_TRUE(queue.push(a, 3));
    ASSERT_TRUE(queue.push(b, 2));

    AudioSample out[4];
    queue.fill(out, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(sameFrame(out[i], frameNumber(uint64_t(i)))) << i;
    EXPECT_FALSE(queue.contains(a)); // its last frame has been copied
    EXPECT_TRUE(queue.contains(b));  // one frame to go

    queue.fill(out, 3);
    EXPECT_TRUE(sameFrame(out[0], frameNumber(4)));
    EXPECT_TRUE(sameFrame(out[1], AudioSample{0, 0}));
    EXPECT_TRUE(sameFrame(out[2], AudioSample{0, 0}));
    EXPECT_FALSE(queue.contains(b));
}

TEST(AudioPlayQueue, RefusesMoreThanItsCapacityAndClearReleasesAll)
{
    AudioPlayQueue queue;
    std::vector<AudioSample> frames(AudioPlayQueue::kCapacity + 1, frameNumber(7));
    for (uint64_t i = 0; i < AudioPlayQueue::kCapacity; ++i)
        ASSERT_TRUE(queue.push(&frames[i], 1)) << i;
    EXPECT_FALSE(queue.push(&frames.back(), 1));
    EXPECT_FALSE(queue.contains(&frames.back()));
    queue.clear();
    EXPECT_FALSE(queue.contains(&frames[0]));
    EXPECT_TRUE(queue.push(&frames.back(), 1));
}

// A submitting thread reuses a ring of buffers as the audio sink does, while a
// playing thread drains the queue in pieces of a sound card's size; run under
// ThreadSanitizer, this checks the hand-over as well as the order.
TEST(AudioPlayQueue, HandsBuffersOverBetweenThreadsInOrder)
{
    constexpr size_t kRing = 64, kFramesPerBuffer = 100, kBuffers = 3000;
    constexpr uint64_t kTotal = kBuffers * kFramesPerBuffer;
    AudioPlayQueue queue;
    std::array<std::array<AudioSample, kFramesPerBuffer>, kRing> ring{};

    std::atomic<bool> producerDone{false};
    std::thread producer([&] {
        for (uint64_t b = 0; b < kBuffers; ++b) {
            std::array<AudioSample, kFramesPerBuffer>& buffer = ring[b % kRing];
            while (queue.contains(buffer.data()))
                std::this_thread::yield();
            for (size_t i = 0; i < kFramesPerBuffer; ++i)
                buffer[i] = frameNumber(b * kFramesPerBuffer + i);
            if (!queue.push(buffer.data(), uint32_t(kFramesPerBuffer))) {
                ADD_FAILURE() << "queue full at buffer " << b;
                break;
            }
        }
        producerDone.store(true);
    });

    // Drains until the producer has finished and a whole piece came out silent.
    uint64_t next = 0;
    bool inOrder = true;
    std::array<AudioSample, 512> out;
    for (bool silent = false; !(silent && producerDone.load());) {
        const bool doneBefore = producerDone.load();
        queue.fill(out.data(), uint32_t(out.size()));
        silent = doneBefore;
        for (const AudioSample& f : out) {
            if (f.left == 0 && f.right == 0)
                continue;
            silent = false;
            inOrder = inOrder && sameFrame(f, frameNumber(next));
            ++next;
        }
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(next, kTotal);
}

} // namespace
