// The SoapySDR test device module "murvanetest", opened through SoapySDR as
// the SoapySDR plug-in opens a device: the behaviours the plug-in's tests
// rely on (the tone, the pacing, the faults, exclusive use and the log).

#include <gtest/gtest.h>

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Registry.hpp>

#include "TempDir.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Cf32 = std::complex<float>;
using Clock = std::chrono::steady_clock;

// Only the test module, before the first SoapySDR call; then the controls.
void useControls(const std::string& controls)
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::setenv("SOAPY_SDR_PLUGIN_PATH", MURVANE_TEST_SOAPY_DIR, 1);
        ::setenv("SOAPY_SDR_ROOT", "/nonexistent/murvane-soapy-root", 1);
    });
    ::setenv("MURVANE_TEST_SOAPY", controls.c_str(), 1);
}

struct Unmake {
    void operator()(SoapySDR::Device* device) const { SoapySDR::Device::unmake(device); }
};
using DevicePtr = std::unique_ptr<SoapySDR::Device, Unmake>;

DevicePtr open(const std::string& controls, const std::string& args = "driver=murvanetest")
{
    useControls(controls);
    return DevicePtr(SoapySDR::Device::make(args));
}

// A CF32 stream, set up and activated; deactivated and closed at the end.
class RxStream {
public:
    explicit RxStream(SoapySDR::Device& device)
        : m_device(device), m_stream(device.setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32))
    {
        EXPECT_EQ(m_device.activateStream(m_stream), 0);
    }
    ~RxStream()
    {
        m_device.deactivateStream(m_stream);
        m_device.closeStream(m_stream);
    }
    RxStream(const RxStream&) = delete;
    RxStream& operator=(const RxStream&) = delete;

    int read(std::vector<Cf32>& buffer, int& flags, long timeoutUs = 500000)
    {
        void* buffs[] = {buffer.data()};
        long long timeNs = 0;
        return m_device.readStream(m_stream, buffs, buffer.size(), flags, timeNs, timeoutUs);
    }

    // count samples, in reads of at most chunk; any error fails the test.
    std::vector<Cf32> take(size_t count, size_t chunk)
    {
        std::vector<Cf32> out;
        std::vector<Cf32> buffer(chunk);
        while (out.size() < count) {
            buffer.resize(std::min(chunk, count - out.size()));
            int flags = 0;
            const int n = read(buffer, flags);
            if (n <= 0) {
                ADD_FAILURE() << "readStream returned " << n;
                break;
            }
            out.insert(out.end(), buffer.begin(), buffer.begin() + n);
        }
        return out;
    }

    // The samples served until readStream returns something else, which goes
    // to result.
    size_t countUntilError(int& result, int& flags)
    {
        std::vector<Cf32> buffer(4096);
        size_t served = 0;
        for (;;) {
            flags = 0;
            result = read(buffer, flags);
            if (result <= 0)
                return served;
            served += static_cast<size_t>(result);
        }
    }

private:
    SoapySDR::Device& m_device;
    SoapySDR::Stream* m_stream;
};

struct ToneCase {
    const char* name;
    const char* controls;
    double rate;
    double centre;
    bool manual;
    double gain;
    double offsetHz;  // expected tone offset from the centre
    double amplitude; // expected, 0 for silence
};

void PrintTo(const ToneCase& c, std::ostream* os)
{
    *os << c.name;
}

class TestSoapyDeviceTone : public testing::TestWithParam<ToneCase> {};

TEST_P(TestSoapyDeviceTone, HasTheOffsetAndAmplitudeOfTheSettingsAcrossReads)
{
    const ToneCase& c = GetParam();
    const DevicePtr device = open(c.controls);
    ASSERT_TRUE(device);
    device->setSampleRate(SOAPY_SDR_RX, 0, c.rate);
    device->setFrequency(SOAPY_SDR_RX, 0, c.centre);
    device->setGainMode(SOAPY_SDR_RX, 0, !c.manual);
    if (c.manual)
        device->setGain(SOAPY_SDR_RX, 0, c.gain);
    RxStream stream(*device);
    // Odd-sized reads: the phase goes on from one read to the next.
    const std::vector<Cf32> samples = stream.take(5000, 777);
    ASSERT_EQ(samples.size(), 5000u);
    const double step = 2.0 * std::numbers::pi * c.offsetHz / c.rate;
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_NEAR(std::abs(samples[i]), c.amplitude, 1e-5) << "sample " << i;
        if (i == 0 || c.amplitude == 0.0)
            continue;
        const std::complex<double> turn = std::complex<double>(samples[i]) * std::conj(std::complex<double>(samples[i - 1]));
        ASSERT_NEAR(std::remainder(std::arg(turn) - step, 2.0 * std::numbers::pi), 0.0, 1e-4) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TestSoapyDeviceTone, testing::Values(
    ToneCase{"DefaultToneAutomaticGain", "", 1024000, 100e6, false, 0, 100e3, 0.5},
    ToneCase{"BelowCentreGain26", "tone=99750000", 2048000, 100e6, true, 26, -250e3, 0.5 * std::pow(10.0, 0.3)},
    ToneCase{"Gain14", "tone=433900000", 250000, 433.92e6, true, 14, -20e3, 0.5 * std::pow(10.0, -0.3)},
    ToneCase{"HighGainCappedAtFullScale", "", 2048000, 100e6, true, 40, 100e3, 1.0},
    ToneCase{"OutsideTheBandIsSilence", "tone=101500000", 2048000, 100e6, false, 0, 1.5e6, 0.0}),
    [](const testing::TestParamInfo<ToneCase>& param) { return std::string(param.param.name); });

TEST(TestSoapyDevice, PacesSamplesAtTheSampleRateWhileSettingsChangeOnAnotherThread)
{
    const DevicePtr device = open("");
    device->setSampleRate(SOAPY_SDR_RX, 0, 250000);
    auto* stream = device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    std::vector<Cf32> buffer(16384);
    void* buffs[] = {buffer.data()};
    int flags = 0;
    long long timeNs = 0;
    // Not active: nothing, after the timeout.
    const auto before = Clock::now();
    EXPECT_EQ(device->readStream(stream, buffs, buffer.size(), flags, timeNs, 50000), SOAPY_SDR_TIMEOUT);
    EXPECT_GE(Clock::now() - before, 50ms);

    std::atomic<bool> stop{false};
    std::thread tuner([&] {
        for (int i = 0; !stop; ++i) {
            device->setFrequency(SOAPY_SDR_RX, 0, 100e6 + 1000.0 * (i % 7));
            device->setGain(SOAPY_SDR_RX, 0, i % 50);
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_EQ(device->activateStream(stream), 0);
    const auto start = Clock::now();
    double served = 0;
    while (Clock::now() - start < 500ms) {
        const int n = device->readStream(stream, buffs, buffer.size(), flags, timeNs, 200000);
        ASSERT_GT(n, 0);
        EXPECT_LE(static_cast<size_t>(n), buffer.size());
        served += n;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    tuner.join();
    EXPECT_LE(served, 250000 * elapsed + 1);
    EXPECT_GE(served, 250000 * (elapsed - 0.1));
    device->deactivateStream(stream);
    device->closeStream(stream);
}

TEST(TestSoapyDevice, OverflowsEveryStreamPeriodAndWhenTheBacklogPassesASecond)
{
    {
        const DevicePtr device = open("overflow_every=0.1");
        device->setSampleRate(SOAPY_SDR_RX, 0, 250000);
        RxStream stream(*device);
        for (int period = 0; period < 2; ++period) {
            int result = 0;
            int flags = 0;
            EXPECT_EQ(stream.countUntilError(result, flags), 25000u) << "period " << period;
            EXPECT_EQ(result, SOAPY_SDR_OVERFLOW);
            EXPECT_NE(flags & SOAPY_SDR_END_ABRUPT, 0);
        }
    }
    const DevicePtr device = open("");
    device->setSampleRate(SOAPY_SDR_RX, 0, 250000);
    RxStream stream(*device);
    std::this_thread::sleep_for(1100ms);
    std::vector<Cf32> buffer(16384);
    int flags = 0;
    EXPECT_EQ(stream.read(buffer, flags), SOAPY_SDR_OVERFLOW);
    // The backlog went with the overflow: what comes next is fresh.
    const int fresh = stream.read(buffer, flags);
    EXPECT_GT(fresh, 0);
    EXPECT_LT(fresh, 25000);
}

TEST(TestSoapyDevice, VanishesAfterItsStreamTime)
{
    const DevicePtr device = open("vanish_after=0.05");
    device->setSampleRate(SOAPY_SDR_RX, 0, 250000);
    auto* stream = device->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32);
    ASSERT_EQ(device->activateStream(stream), 0);
    std::vector<Cf32> buffer(4096);
    void* buffs[] = {buffer.data()};
    int flags = 0;
    long long timeNs = 0;
    size_t served = 0;
    int n = 0;
    while ((n = device->readStream(stream, buffs, buffer.size(), flags, timeNs, 500000)) > 0)
        served += static_cast<size_t>(n);
    EXPECT_EQ(served, 12500u);
    EXPECT_EQ(n, SOAPY_SDR_STREAM_ERROR);
    const auto before = Clock::now();
    EXPECT_EQ(device->readStream(stream, buffs, buffer.size(), flags, timeNs, 1000000), SOAPY_SDR_STREAM_ERROR);
    EXPECT_LT(Clock::now() - before, 100ms);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { device->setSampleRate(SOAPY_SDR_RX, 0, 1024000); },
             [&] { device->getSampleRate(SOAPY_SDR_RX, 0); },
             [&] { device->setFrequency(SOAPY_SDR_RX, 0, 433e6); },
             [&] { device->getFrequency(SOAPY_SDR_RX, 0); },
             [&] { device->setGain(SOAPY_SDR_RX, 0, 10); },
             [&] { device->getGain(SOAPY_SDR_RX, 0); }}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "device unplugged");
        }
    }
    EXPECT_NO_THROW(device->deactivateStream(stream));
    EXPECT_NO_THROW(device->closeStream(stream));
}

TEST(TestSoapyDevice, OpensEachSerialOnceAtATime)
{
    useControls("devices=2");
    // The enumeration loads the module.
    ASSERT_EQ(SoapySDR::Device::enumerate("driver=murvanetest").size(), 2u);
    const auto make = SoapySDR::Registry::listMakeFunctions().at("murvanetest");
    SoapySDR::Kwargs first;
    first["driver"] = "murvanetest";
    first["serial"] = "MT-0001";
    std::unique_ptr<SoapySDR::Device> held(make(first));
    try {
        std::unique_ptr<SoapySDR::Device> again(make(first));
        ADD_FAILURE() << "opened twice";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "MT-0001 is in use");
    }
    SoapySDR::Kwargs second = first;
    second["serial"] = "MT-0002";
    EXPECT_NO_THROW(std::unique_ptr<SoapySDR::Device>(make(second)));
    held.reset();
    EXPECT_NO_THROW(std::unique_ptr<SoapySDR::Device>(make(first)));

    // SoapySDR::Device::make shares a device open in the process instead of
    // making it again; busy= stands for an open elsewhere.
    const DevicePtr shared = open("devices=2", "driver=murvanetest,serial=MT-0002");
    const DevicePtr sameAgain = open("devices=2", "driver=murvanetest,serial=MT-0002");
    EXPECT_EQ(shared.get(), sameAgain.get());
    try {
        open("busy=MT-0001");
        ADD_FAILURE() << "opened a busy device";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "MT-0001 is in use");
    }
}

TEST(TestSoapyDevice, LogsEachCallOnALine)
{
    const TempDir dir;
    const std::string log = dir.file("calls.log");
    {
        const DevicePtr device = open("log=" + log);
        device->setSampleRate(SOAPY_SDR_RX, 0, 2.4e6);
        device->setFrequency(SOAPY_SDR_RX, 0, "RF", 433.92e6);
        device->setGainMode(SOAPY_SDR_RX, 0, false);
        device->setGain(SOAPY_SDR_RX, 0, 12.5);
        device->setGain(SOAPY_SDR_RX, 0, 30);
        device->setGainMode(SOAPY_SDR_RX, 0, true);
        RxStream stream(*device);
    }
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"make MT-0001", "rate 2400000", "freq 433920000", "gainmode manual",
                                               "gain 12.5", "gain 30", "gainmode auto", "setup CF32", "activate",
                                               "deactivate", "close", "release MT-0001"}));
}

} // namespace
