// The bladeRF plug-in as the receiver uses it: loaded by the live source
// through dlopen, over the fake libbladeRF. The blocks it streams reach the
// chain converted, labelled with the frequency asked for and the rate the
// device set, and stopping the source ends the stream and closes the device.
// (The plug-in streams once per process, so this program holds one test.)

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CaptureFrontEnd.h"
#include "FakeBladeRF.h"
#include "TestBlocks.h"
#include "VEZUDSource.h"

namespace {

std::vector<std::string> fakeLog()
{
    std::vector<std::string> log;
    char text[256];
    for (size_t i = 0; i < fake_bladerf_log_size(); ++i) {
        fake_bladerf_log_entry(i, text, sizeof text);
        log.emplace_back(text);
    }
    return log;
}

bool logHas(const std::vector<std::string>& log, const std::string& entry)
{
    return std::find(log.begin(), log.end(), entry) != log.end();
}

TEST(QuenbyThroughTheSource, StreamsLabelledBlocksUntilStopped)
{
    fake_bladerf_reset();
    fake_bladerf_set_device_list_result(2);
    fake_bladerf_set_sample_rate_result(0, 2083333); // the rate the device settles on
    const uint16_t words[] = {0x07FF, 0xF800, 0x0000, 0x0001};
    fake_bladerf_set_stream_words(words, 4);

    CaptureFrontEnd capture;
    VEZUDSource source;
    source.setPluginFile(QUENBY_PLUGIN);
    source.init();
    ASSERT_TRUE(source.hasDevice());
    EXPECT_EQ(source.deviceIndex(), 0u);
    EXPECT_TRUE(capture.logContains("2 VEZUD devices found\n"));
    EXPECT_TRUE(capture.logContains("Device string: bladeRF\n"));

    // The window's start-up order: gain mode, gain, rate, frequency.
    source.tagUseAGC(false);
    source.setGain(25.0f);
    source.setSampleRate(2048000);
    source.setCenterFreq(433920000);
    const std::vector<std::string> configured = fakeLog();
    EXPECT_TRUE(logHas(configured, "set_sample_rate 0 2048000"));
    EXPECT_TRUE(logHas(configured, "set_frequency 0 433920000"));

    source.start();
    std::vector<Chunk<Complex<float>>> chunks;
    ASSERT_TRUE(waitUntil([&] {
        Chunk<Complex<float>> chunk;
        source.getChunk(&chunk);
        if (chunk.samples)
            chunks.push_back(chunk);
        return chunks.size() >= 3;
    }));
    source.stop();

    for (size_t n = 0; n < chunks.size(); ++n) {
        const Chunk<Complex<float>>& c = chunks[n];
        EXPECT_EQ(c.count, 65536u);
        EXPECT_EQ(c.sampleRate, 2083333u);
        EXPECT_EQ(c.centerFreq, 433920000.0);
        EXPECT_EQ(c.sequence, n);
        EXPECT_EQ(c.samples[0].re, 127.437744140625f);
        EXPECT_EQ(c.samples[0].im, -127.5f);
        EXPECT_EQ(c.samples[1].re, 0.0f);
        EXPECT_EQ(c.samples[1].im, 127.5f / 2048.0f);
        delete[] c.samples;
    }

    const std::vector<std::string> log = fakeLog();
    EXPECT_TRUE(logHas(log, "enable_module 0 1"));
    EXPECT_TRUE(logHas(log, "stream end"));
    EXPECT_TRUE(logHas(log, "enable_module 0 0"));
    EXPECT_EQ(log.back(), "close");
    EXPECT_EQ(fake_bladerf_open_devices(), 0);
    for (const std::string& entry : log)
        EXPECT_EQ(entry.rfind("error:", 0), std::string::npos) << entry;

    // Stopped for good: what was still queued drains, then nothing more comes.
    drainChunks(source);
    source.stop();
    EXPECT_EQ(fakeLog().back(), "close");
}

} // namespace
