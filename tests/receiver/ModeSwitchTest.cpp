// The receiver on the simulator's live band while the mode is switched
// between WFM, NFM, paging, AX.25 and none two hundred times: no race (this program
// also runs under ThreadSanitizer), no crash, no leak (AddressSanitizer), and
// afterwards the broadcast station decodes again in stereo with RDS; and the
// simulator's pager decoded live in the paging mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "CaptureFrontEnd.h"
#include "PagingLog.h"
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
    const Mode cycle[] = {&SDRMasterDevice::setNFMMode,    &SDRMasterDevice::setPagingMode,
                          &SDRMasterDevice::setAX25Mode,   &SDRMasterDevice::setWFMMode,
                          &SDRMasterDevice::setNoneMode,   &SDRMasterDevice::setPagingMode,
                          &SDRMasterDevice::setNoneMode,   &SDRMasterDevice::setAX25Mode,
                          &SDRMasterDevice::setPagingMode, &SDRMasterDevice::setWFMMode};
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

TEST(ReceiverModes, PagingModeDecodesTheSimulatorsPagerLive)
{
    CaptureFrontEnd capture;
    // The simulator's POCSAG 1200 pager at 100.25 MHz, paging every 12 s, tuned
    // 150 kHz off the centre of a 512000 samples/s band; the mode selected
    // before the threads start, as the window applies its stored settings.
    CapturingOutput* output = nullptr;
    const std::unique_ptr<SDRMasterDevice> receiver = simulatorReceiver(output, 512000, 100100000, 100250000);
    SDRMasterDevice& sdr = *receiver;
    sdr.setPagingMode();
    sdr.startAllSinks();
    EXPECT_EQ(sdr.decodeMode(), Paging);

    const std::vector<PagerMessage> sent = {
        {"POCSAG1200", 1234567, 3, "Murvane simulator: paging channel"},
        {"POCSAG1200", 200000, 3, "Call back 100.25"}};
    auto received = [&] {
        const PagingLog log = parsePagingLog(capture.logs());
        return std::all_of(sent.begin(), sent.end(), [&](const PagerMessage& m) {
            return std::find(log.messages.begin(), log.messages.end(), m) != log.messages.end();
        });
    };
    // A whole round of pages takes about 2.5 s, and a round starts every 12 s.
    const bool decoded = waitFor(received, std::chrono::seconds(60));
    sdr.stopAllSinks();
    EXPECT_TRUE(decoded) << ::testing::PrintToString(parsePagingLog(capture.logs()).messages);
    // The audio sink stayed connected to the FM decoder, which answered empty.
    EXPECT_EQ(output->frameCount(), 0u);
}

TEST(ReceiverModes, AX25ModeDecodesTheSimulatorsPacketChannelLive)
{
    CaptureFrontEnd capture;
    // The simulator's 9600 bit/s 2FSK packet channel at 100.6 MHz, a round of
    // two frames every 8 s, 200 kHz off the centre of a 512000 samples/s band.
    CapturingOutput* output = nullptr;
    const std::unique_ptr<SDRMasterDevice> receiver = simulatorReceiver(output, 512000, 100400000, 100600000);
    SDRMasterDevice& sdr = *receiver;
    sdr.setAX25BitRate(9600);
    sdr.setAX25Modulation(AX25Decoder::FSK2);
    sdr.setAX25TrainingBits(256);
    sdr.setAX25Mode();
    sdr.startAllSinks();
    EXPECT_EQ(sdr.decodeMode(), AX25);

    auto logged = [&](const std::string& needle) { return capture.logContains(needle); };
    const bool decoded = waitFor(
        [&] {
            return logged("recv APRS  =>N0CALL: ") && logged("\"Murvane simulator: packet channel\"\n");
        },
        std::chrono::seconds(60));
    sdr.stopAllSinks();
    EXPECT_TRUE(decoded);
    EXPECT_EQ(output->frameCount(), 0u);
}
