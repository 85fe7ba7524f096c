// The live source driving the simulator plug-in, as the receiver does: blocks
// arrive on the plug-in's thread at the pace of the rate set, labelled with
// the rate and frequency set and a clock error near zero, and stop returns
// promptly with nothing delivered after it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "CaptureFrontEnd.h"
#include "TestBlocks.h"
#include "VEZUDSource.h"

TEST(VEZUDSourceWithSimulator, DeliversPacedLabelledBlocksUntilStopped)
{
    using Clock = std::chrono::steady_clock;
    CaptureFrontEnd capture;
    VEZUDSource source;
    source.setPluginFile(SIMULATOR_PLUGIN);
    source.init();
    ASSERT_TRUE(source.hasDevice());
    EXPECT_TRUE(capture.logContains("Device string: Murvane simulator"));
    const uint32_t rate = 1024000;
    const uint64_t frequency = 433920000; // away from the demo band: noise only
    source.tagUseAGC(true);
    source.setSampleRate(rate);
    source.setCenterFreq(frequency);

    const auto started = Clock::now();
    source.start();
    uint64_t samples = 0;
    uint32_t expectedSequence = 0;
    float lastClockError = 0;
    while (Clock::now() - started < std::chrono::milliseconds(1500)) {
        Chunk<Complex<float>> chunk;
        source.getChunk(&chunk);
        if (!chunk.samples) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        EXPECT_EQ(chunk.sampleRate, rate);
        EXPECT_EQ(chunk.centerFreq, double(frequency));
        EXPECT_EQ(chunk.sequence, expectedSequence++);
        lastClockError = chunk.clockError;
        samples += chunk.count;
        delete[] chunk.samples;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    const auto stopping = Clock::now();
    source.stop();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - stopping).count(), 1.0);

    // Paced like a device: neither a burst nor a trickle (generous bounds).
    EXPECT_GT(double(samples), 0.5 * rate * elapsed);
    EXPECT_LT(double(samples), 1.5 * rate * elapsed);
    EXPECT_LT(std::fabs(lastClockError) * 1e6, 100.0);

    // What was queued before the stop can still be taken; nothing comes after.
    drainChunks(source);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Chunk<Complex<float>> after;
    source.getChunk(&after);
    EXPECT_EQ(after.samples, nullptr);
}
