// The receiver on the simulator's live band while the mode is switched
// WFM → NFM → WFM → none → WFM two hundred times: no race (this program also
// runs under ThreadSanitizer), no crash, no leak (AddressSanitizer), and
// afterwards the broadcast station decodes again in stereo with RDS.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "CaptureFrontEnd.h"
#include "SimulatorReceiver.h"

namespace {

template <class Done>
bool waitFor(Done done, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(ReceiverModes, SwitchingWhileStreamingLeavesStereoAndRdsWorking)
{
    CaptureFrontEnd capture;
    // The simulator's broadcast station (1 kHz on the left, 400 Hz on the
    // right, RDS) at the centre of a 512000 samples/s band.
    CapturingOutput* output = nullptr;
    const std::unique_ptr<SDRMasterDevice> receiver = simulatorReceiver(output, 512000, 99700000, 99700000);
    SDRMasterDevice& sdr = *receiver;
    CapturingOutput& audio = *output;
    ASSERT_TRUE(sdr.vezudSource().hasDevice());
    sdr.startAllSinks();
    ASSERT_TRUE(waitFor([&] { return audio.frameCount() > 3200; }, std::chrono::seconds(60)));

    using Mode = void (SDRMasterDevice::*)();
    const Mode cycle[] = {&SDRMasterDevice::setNFMMode, &SDRMasterDevice::setWFMMode, &SDRMasterDevice::setNoneMode,
                          &SDRMasterDevice::setWFMMode};
    for (int round = 0; round < 200; ++round) {
        for (Mode mode : cycle) {
            (sdr.*mode)();
            std::this_thread::sleep_for(std::chrono::microseconds(500 + 250 * (round % 8)));
        }
    }
    EXPECT_EQ(sdr.decodeMode(), WFM);

    // Two seconds of audio after the last switch, the loops settled.
    const int groupsBefore = sdr.fmDecoder().rdsDecoder().groupCount();
    const size_t framesBefore = audio.frameCount();
    ASSERT_TRUE(waitFor([&] { return audio.frameCount() > framesBefore + 3 * 32000; }, std::chrono::seconds(120)));
    const std::vector<AudioSample> tail = audio.last(32000);
    const bool rdsResumed = waitFor(
        [&] { return sdr.fmDecoder().rdsDecoder().groupCount() >= groupsBefore + 20; }, std::chrono::seconds(60));
    sdr.stopAllSinks();

    EXPECT_TRUE(rdsResumed) << "RDS groups: " << groupsBefore << " before, "
                            << sdr.fmDecoder().rdsDecoder().groupCount() << " after";
    const double left1k = tonePower(tail, false, 1000, 32000), left400 = tonePower(tail, false, 400, 32000);
    const double right1k = tonePower(tail, true, 1000, 32000), right400 = tonePower(tail, true, 400, 32000);
    EXPECT_GT(10 * std::log10(left1k / left400), 20.0) << "left carries the left tone";
    EXPECT_GT(10 * std::log10(right400 / right1k), 20.0) << "right carries the right tone";
    EXPECT_TRUE(capture.logContains("Device string: Murvane simulator"));
}
