// The receiver object's front and its "none" mode: a named file is replayed
// while the plug-in's device is opened all the same, and without a decoder the
// front (history, balancer, spectrum, downconverter) still runs, pulled by the
// null sink: the spectrum's second slot gets frames, the whole file passes and
// the history can be saved.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "AudioOutput.h"
#include "CaptureFrontEnd.h"
#include "SDRMasterDevice.h"
#include "SceneFile.h"
#include "TempDir.h"

namespace {

std::atomic<int> g_spectrumFrames{0};
std::atomic<unsigned long> g_spectrumBins{0};

void countSpectrum(float*, unsigned long count)
{
    g_spectrumFrames.fetch_add(1);
    g_spectrumBins.store(count);
}

} // namespace

TEST(SDRMasterDevice, NoneModeRunsTheFrontOverAReplayedFile)
{
    TempDir dir;
    const std::string file = dir.file("noise.au");
    const nlohmann::json scene = {{"sample_rate", 2048000}, {"duration", 1.0}, {"seed", 5},
                                  {"noise", {{"level", 2.0}}}, {"signals", nlohmann::json::array()}};
    ASSERT_TRUE(gen::writeSceneFile(gen::Scene::fromJson(scene), file));

    CaptureFrontEnd capture;
    SDRMasterDevice sdr(std::make_unique<NullAudioOutput>());
    sdr.setPluginFile(SIMULATOR_PLUGIN);
    EXPECT_EQ(sdr.init(file), 0u);
    EXPECT_TRUE(sdr.replaying());
    EXPECT_TRUE(sdr.vezudSource().hasDevice()) << "the device is opened for a replay too";
    sdr.setNoneMode();
    sdr.setFFTReceiver(1, &countSpectrum);
    sdr.setFFTVisualizationQuality(FFTDisplay::Low);
    sdr.setSampleDumperMaxSize(8u << 20);
    sdr.startAllSinks();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((sdr.fileSource().bytesLeft() != 0 || g_spectrumFrames.load() == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sdr.stopAllSinks();

    EXPECT_EQ(sdr.fileSource().bytesLeft(), 0u);
    EXPECT_GT(g_spectrumFrames.load(), 0);
    EXPECT_EQ(g_spectrumBins.load(), 512u); // Low: 1024-point transform, bins averaged in pairs
    EXPECT_EQ(sdr.decodeMode(), None);

    // One second at 2048000 samples/s is 16 MiB, of which the 8 MiB history
    // keeps the newest whole chunks.
    const std::string saved = dir.file("history.au");
    EXPECT_TRUE(sdr.dumpSamples(saved));
    EXPECT_GT(std::filesystem::file_size(saved), 24u + (7u << 20));
    EXPECT_LE(std::filesystem::file_size(saved), 24u + (8u << 20));
    EXPECT_TRUE(capture.logContains("Saved "));
}

TEST(SDRMasterDeviceDeathTest, SpectrumSlotOutOfRangeFailsTheCheck)
{
    SDRMasterDevice sdr(std::make_unique<NullAudioOutput>());
    EXPECT_DEATH(sdr.setFFTReceiver(2, &countSpectrum), "n < FFT_RECEIVER_COUNT");
}
