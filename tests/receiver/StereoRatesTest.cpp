// Stereo through the whole receiver at receiver rates whose audio is not
// 32000 frames/s (2.4 and 2.88 MS/s: 37500 and 45000 before the audio sink
// resamples it): the simulator's broadcast station, 1 kHz on the left and
// 400 Hz on the right, comes out on its channels with the separation the
// 2.048 MS/s rate gets. The stereo difference's gain has to follow the rate,
// since the decimator's droop at 38 kHz depends on it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "CaptureFrontEnd.h"
#include "SimulatorReceiver.h"

TEST(ReceiverStereo, SeparationAtRatesOtherThan2048000)
{
    for (uint32_t rate : {2400000u, 2880000u}) {
        SCOPED_TRACE(rate);
        CaptureFrontEnd capture;
        CapturingOutput* output = nullptr;
        const std::unique_ptr<SDRMasterDevice> receiver = simulatorReceiver(output, rate, 100000000, 99700000);
        SDRMasterDevice& sdr = *receiver;
        CapturingOutput& audio = *output;
        ASSERT_TRUE(sdr.vezudSource().hasDevice());
        sdr.startAllSinks();
        // 1.5 s of audio: the loops settle in the first half second.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (audio.frameCount() < 48000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sdr.stopAllSinks();
        ASSERT_GE(audio.frameCount(), 48000u);
        const std::vector<AudioSample> tail = audio.last(32000);
        const double left1k = tonePower(tail, false, 1000, 32000), right1k = tonePower(tail, true, 1000, 32000);
        const double left400 = tonePower(tail, false, 400, 32000), right400 = tonePower(tail, true, 400, 32000);
        const double leftSeparation = 10 * std::log10(left1k / right1k);
        const double rightSeparation = 10 * std::log10(right400 / left400);
        RecordProperty("separation_dB_" + std::to_string(rate), std::to_string(std::min(leftSeparation, rightSeparation)));
        EXPECT_GE(leftSeparation, 30.0);
        EXPECT_GE(rightSeparation, 30.0);
    }
}
