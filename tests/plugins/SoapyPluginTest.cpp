// The SoapySDR plug-in, loaded by file name as the receiver loads it, over
// the test device module of tests/plugins/soapy/ (driver "murvanetest"),
// which SoapySDR finds through SOAPY_SDR_PLUGIN_PATH. The module is told how
// to behave through MURVANE_TEST_SOAPY and writes the calls it receives to a
// log file.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFunctions.h"
#include "TempDir.h"

namespace {

using namespace std::chrono_literals;

void* loadPlugin()
{
    // Only the test module: the system's SoapySDR modules (and any hardware
    // they would find) stay out.
    static void* library = [] {
        setenv("SOAPY_SDR_PLUGIN_PATH", MURVANE_TEST_SOAPY_DIR, 1);
        setenv("SOAPY_SDR_ROOT", "/nonexistent-soapysdr-root", 1);
        return dlopen(MURVANE_SOAPY_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    }();
    return library;
}

// What the callback received, from the plug-in's thread.
struct Received {
    std::mutex mutex;
    std::vector<std::complex<float>> samples; // kept up to `keep`
    size_t keep = 0;
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> blocks{0};
    std::atomic<int> inside{0};     // callbacks running now
    std::atomic<int> overlapped{0}; // a callback began while another ran
    std::atomic<double> lastAt{0};  // steady seconds of the last callback

    static double now()
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    static int callback(void* user, const vezud_iq* block, uint32_t n)
    {
        auto* self = static_cast<Received*>(user);
        if (self->inside.fetch_add(1) != 0)
            self->overlapped.fetch_add(1);
        {
            std::lock_guard lock(self->mutex);
            for (uint32_t k = 0; k < n && self->samples.size() < self->keep; ++k)
                self->samples.emplace_back(block[k].i, block[k].q);
        }
        self->count.fetch_add(n);
        self->blocks.fetch_add(1);
        self->lastAt.store(now());
        // As a host that takes a moment with each block.
        std::this_thread::sleep_for(1ms);
        self->inside.fetch_sub(1);
        return 0;
    }
};

class SoapyPluginTest : public ::testing::Test {
protected:
    void* library = loadPlugin();
    VezudFunctions fn{library};
    TempDir dir;
    std::string logPath = dir.file("calls.txt");

    // Tells the module how to behave from the next enumeration or opening on.
    void behave(const std::string& controls)
    {
        const std::string all = "log=" + logPath + (controls.empty() ? "" : "," + controls);
        setenv("MURVANE_TEST_SOAPY", all.c_str(), 1);
    }
    void SetUp() override
    {
        ASSERT_NE(library, nullptr) << dlerror();
        unsetenv("MURVANE_SOAPY_DEVICE");
        behave("");
    }
    void TearDown() override
    {
        unsetenv("MURVANE_SOAPY_DEVICE");
        unsetenv("MURVANE_TEST_SOAPY");
    }
    // The module's calls so far, one a line.
    std::string calls() const
    {
        std::ifstream in(logPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // How many of the module's calls were exactly `line`.
    int callLines(const std::string& line) const
    {
        std::istringstream in(calls());
        int count = 0;
        for (std::string each; std::getline(in, each);)
            count += each == line;
        return count;
    }
    vezud_device* openFirst()
    {
        EXPECT_EQ(fn.init(), 1);
        vezud_device* device = fn.open(0);
        EXPECT_NE(device, nullptr);
        return device;
    }
};

TEST_F(SoapyPluginTest, EnumeratesWhatSoapySDRFindsWithReadableLabels)
{
    behave("devices=3,norx=MT-0003");
    ASSERT_EQ(fn.init(), 1);
    ASSERT_EQ(fn.getNumDevices(), 3);
    std::vector<std::string> labels;
    for (uint32_t k = 0; k < 3; ++k) {
        vezud_device* device = fn.open(k);
        ASSERT_NE(device, nullptr) << k;
        const char* label = fn.deviceString(device);
        ASSERT_NE(label, nullptr);
        labels.emplace_back(label);
        EXPECT_EQ(fn.supportsRx(device), k == 2 ? 0 : 1) << k;
        EXPECT_EQ(fn.close(device), 1);
        // The string outlives the handle, as the contract keeps it.
        EXPECT_EQ(std::string(label), labels.back());
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"murvanetest: Murvane test receiver 1",
                                                "murvanetest: Murvane test receiver 2",
                                                "murvanetest: Murvane test receiver 3"}));
    EXPECT_EQ(fn.open(3), nullptr);

    // MURVANE_SOAPY_DEVICE narrows the search with SoapySDR's device arguments.
    setenv("MURVANE_SOAPY_DEVICE", "serial=MT-0002", 1);
    ASSERT_EQ(fn.init(), 1);
    ASSERT_EQ(fn.getNumDevices(), 1);
    vezud_device* second = fn.open(0);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(fn.deviceString(second), "murvanetest: Murvane test receiver 2");
    fn.close(second);

    behave("devices=0");
    unsetenv("MURVANE_SOAPY_DEVICE");
    EXPECT_EQ(fn.init(), 0);
    EXPECT_EQ(fn.getNumDevices(), 0);
    EXPECT_EQ(fn.open(0), nullptr);
}

TEST_F(SoapyPluginTest, ADeviceIsHeldByOneHandleAtATime)
{
    vezud_device* device = openFirst();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(fn.open(0), nullptr);
    fn.close(device);
    vezud_device* again = fn.open(0);
    EXPECT_NE(again, nullptr);
    fn.close(again);
    // Held by another program: the next device is still there.
    behave("devices=2,busy=MT-0001");
    ASSERT_EQ(fn.init(), 1);
    EXPECT_EQ(fn.open(0), nullptr);
    vezud_device* second = fn.open(1);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(fn.deviceString(second), "murvanetest: Murvane test receiver 2");
    fn.close(second);
    // Null handles are harmless.
    EXPECT_EQ(fn.close(nullptr), 0);
    EXPECT_EQ(fn.deviceString(nullptr), nullptr);
    EXPECT_EQ(fn.setRxFrequency(nullptr, 100000000), 0);
    EXPECT_EQ(fn.getRxSamplerate(nullptr), 0u);
    EXPECT_EQ(fn.stopRx(nullptr), 0);
}

// What the device offers is honoured; what it does not is refused and never
// reaches the device (which would clamp it without a word).
TEST_F(SoapyPluginTest, HonoursSettingsInTheDeviceRangesAndRefusesTheRest)
{
    vezud_device* device = openFirst();
    ASSERT_NE(device, nullptr);
    float low = -1, high = -1;
    ASSERT_EQ(fn.getRxGainRange(device, &low, &high), 1);
    EXPECT_EQ(low, 0.0f);
    EXPECT_EQ(high, 50.0f);

    struct Rate {
        uint64_t asked;
        int result;
        uint64_t inEffect;
    };
    for (const Rate& rate : {Rate{1024000, 1, 1024000}, Rate{100, 0, 1024000}, Rate{20000000, 0, 1024000},
                             Rate{10000000, 1, 10000000}, Rate{250000, 1, 250000}}) {
        EXPECT_EQ(fn.setRxSamplerate(device, rate.asked), rate.result) << rate.asked;
        EXPECT_EQ(fn.getRxSamplerate(device), rate.inEffect) << rate.asked;
    }
    struct Frequency {
        uint64_t asked;
        int result;
        uint64_t inEffect;
    };
    for (const Frequency& f : {Frequency{433920000, 1, 433920000}, Frequency{10000000, 0, 433920000},
                               Frequency{2000000000, 0, 433920000}, Frequency{24000000, 1, 24000000},
                               Frequency{1766000000, 1, 1766000000}}) {
        EXPECT_EQ(fn.setRxFrequency(device, f.asked), f.result) << f.asked;
        EXPECT_EQ(fn.getRxFrequency(device), f.inEffect) << f.asked;
    }
    EXPECT_EQ(fn.setRxGainMode(device, 1), 1);
    for (const float gain : {-1.0f, 50.5f, NAN, INFINITY})
        EXPECT_EQ(fn.setRxGain(device, gain), 0) << gain;
    EXPECT_EQ(fn.setRxGain(device, 33.0f), 1);
    EXPECT_EQ(fn.setRxGainMode(device, 2), 0);
    fn.close(device);

    const std::string log = calls();
    for (const char* clamped : {"rate 250000\nrate 10000000", "rate 100\n", "rate 20000000\n", "freq 10000000\n",
                                "freq 2000000000\n", "gain 50", "gain -1"})
        EXPECT_EQ(log.find(clamped), std::string::npos) << clamped << " reached the device:\n" << log;
    for (const char* honoured : {"rate 1024000\n", "rate 10000000\n", "freq 433920000\n", "freq 24000000\n",
                                 "gain 33"})
        EXPECT_NE(log.find(honoured), std::string::npos) << honoured << " did not reach the device:\n" << log;
}

TEST_F(SoapyPluginTest, StartsInAutomaticGainAndAppliesAManualGainInManualMode)
{
    vezud_device* device = openFirst();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(fn.setRxGain(device, 12.0f), 1);
    const std::string beforeManual = calls();
    EXPECT_NE(beforeManual.find("gainmode auto\n"), std::string::npos) << beforeManual;
    EXPECT_EQ(beforeManual.find("gain 12"), std::string::npos) << beforeManual;
    EXPECT_EQ(fn.setRxGainMode(device, 1), 1);
    const std::string afterManual = calls();
    const size_t manual = afterManual.find("gainmode manual\n");
    ASSERT_NE(manual, std::string::npos) << afterManual;
    EXPECT_NE(afterManual.find("gain 12", manual), std::string::npos) << afterManual;
    EXPECT_EQ(fn.setRxGainMode(device, 0), 1);
    fn.close(device);
}

// A tone 100 kHz above the centre, at the module's full scale 0.5 for 20 dB
// of manual gain: 63.75 on the contract's scale, at the rate set, in real time.
TEST_F(SoapyPluginTest, DeliversTheDeviceSamplesScaledAndInRealTime)
{
    behave("tone=100100000");
    vezud_device* device = openFirst();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(fn.setRxSamplerate(device, 1024000), 1);
    ASSERT_EQ(fn.setRxFrequency(device, 100000000), 1);
    ASSERT_EQ(fn.setRxGainMode(device, 1), 1);
    ASSERT_EQ(fn.setRxGain(device, 20.0f), 1);
    Received received;
    received.keep = 100000;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(fn.startRx(device, &Received::callback, &received), 1);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(fn.stopRx(device), 1);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    fn.close(device);

    EXPECT_EQ(received.overlapped.load(), 0);
    // Paced by the device: about the rate times the time (generous bounds).
    const double perSecond = static_cast<double>(received.count.load()) / elapsed;
    EXPECT_GT(perSecond, 1024000 * 0.5);
    EXPECT_LT(perSecond, 1024000 * 1.2);
    ASSERT_EQ(received.samples.size(), received.keep);
    double phase = 0, worst = 0;
    for (size_t k = 0; k < received.samples.size(); ++k) {
        worst = std::max(worst, std::fabs(std::abs(received.samples[k]) - 63.75));
        if (k > 0)
            phase += std::arg(received.samples[k] * std::conj(received.samples[k - 1]));
    }
    EXPECT_LT(worst, 0.01);
    const double offset = phase / static_cast<double>(received.samples.size() - 1) * 1024000 / (2 * M_PI);
    EXPECT_NEAR(offset, 100000.0, 1.0);
}

TEST_F(SoapyPluginTest, StopReturnsAfterTheLastCallbackAndReceptionStartsAgain)
{
    vezud_device* device = openFirst();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(fn.setRxSamplerate(device, 2048000), 1);
    for (int run = 0; run < 3; ++run) {
        Received received;
        ASSERT_EQ(fn.startRx(device, &Received::callback, &received), 1) << run;
        // A second start while receiving is refused.
        EXPECT_EQ(fn.startRx(device, &Received::callback, &received), 0);
        for (int wait = 0; wait < 500 && received.blocks.load() < 5; ++wait)
            std::this_thread::sleep_for(10ms);
        EXPECT_GE(received.blocks.load(), 5u) << run;
        EXPECT_EQ(fn.stopRx(device), 1);
        EXPECT_EQ(received.inside.load(), 0) << run;
        const uint64_t atStop = received.count.load();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(received.count.load(), atStop) << run;
    }
    EXPECT_EQ(fn.stopRx(device), 1); // stopped twice: nothing to do
    EXPECT_EQ(callLines("activate"), 3) << calls();
    EXPECT_EQ(callLines("deactivate"), 3) << calls();
    fn.close(device);
}

// Overflows (samples lost) and a stream that times out for half a second
// leave reception running.
TEST_F(SoapyPluginTest, SurvivesOverflowsAndTimeouts)
{
    behave("overflow_every=0.1,stall_after=0.3,stall_for=0.5");
    vezud_device* device = openFirst();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(fn.setRxSamplerate(device, 1024000), 1);
    Received received;
    ASSERT_EQ(fn.startRx(device, &Received::callback, &received), 1);
    std::this_thread::sleep_for(1500ms);
    const double lastBlock = received.lastAt.load();
    const double now = Received::now();
    EXPECT_EQ(fn.stopRx(device), 1);
    fn.close(device);
    // Blocks came until the end, well after the stall.
    EXPECT_LT(now - lastBlock, 0.3);
    EXPECT_GT(received.count.load(), 1024000u * 4 / 10);
}

// A device unplugged while streaming: reception ends, the handle stays safe to
// use (its settings fail) and to stop and close.
TEST_F(SoapyPluginTest, AnUnpluggedDeviceEndsReceptionWithoutHarm)
{
    behave("vanish_after=0.2");
    vezud_device* device = openFirst();
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(fn.setRxSamplerate(device, 1024000), 1);
    ASSERT_EQ(fn.setRxFrequency(device, 100000000), 1);
    Received received;
    ASSERT_EQ(fn.startRx(device, &Received::callback, &received), 1);
    std::this_thread::sleep_for(700ms);
    const uint64_t count = received.count.load();
    EXPECT_GT(count, 0u);
    EXPECT_LE(count, 1024000u * 3 / 10);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(received.count.load(), count);
    EXPECT_EQ(fn.setRxFrequency(device, 145000000), 0);
    EXPECT_EQ(fn.getRxFrequency(device), 100000000u);
    // Still to be stopped before a new start.
    EXPECT_EQ(fn.startRx(device, &Received::callback, &received), 0);
    EXPECT_EQ(fn.stopRx(device), 1);
    EXPECT_EQ(fn.close(device), 1);
}

TEST_F(SoapyPluginTest, ClosingWhileReceivingEndsTheStreamFirst)
{
    vezud_device* device = openFirst();
    ASSERT_NE(device, nullptr);
    Received received;
    ASSERT_EQ(fn.startRx(device, &Received::callback, &received), 1);
    for (int wait = 0; wait < 500 && received.blocks.load() == 0; ++wait)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(fn.close(device), 1);
    EXPECT_EQ(received.inside.load(), 0);
    const std::string log = calls();
    EXPECT_NE(log.find("deactivate\n"), std::string::npos) << log;
    EXPECT_NE(log.find("release MT-0001\n"), std::string::npos) << log;
}

TEST_F(SoapyPluginTest, ListsTheDeviceSampleRates)
{
    vezud_device* device = openFirst();
    ASSERT_NE(device, nullptr);
    using NumRatesFn = int (*)();
    using RatesFn = int (*)(vezud_device*, uint32_t*);
    const NumRatesFn numRates = PluginSymbol{library, "vezud_get_num_samplerates"};
    const RatesFn rates = PluginSymbol{library, "vezud_get_samplerates"};
    ASSERT_EQ(numRates(), 7);
    std::vector<uint32_t> listed(7);
    ASSERT_EQ(rates(device, listed.data()), 1);
    EXPECT_EQ(listed, (std::vector<uint32_t>{250000, 1024000, 2048000, 2400000, 3200000, 6000000, 10000000}));
    fn.close(device);
}

} // namespace
