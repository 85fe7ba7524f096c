// The live source against a fake plug-in loaded through the real dlopen path.

#include <dlfcn.h>

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureFrontEnd.h"
#include "FakePlugin.h"
#include "TestBlocks.h"
#include "VEZUDSource.h"

namespace {

// The fake's control functions, from the same loaded copy the source uses.
struct FakeControl {
    fake_plugin_reset_fn reset;
    fake_plugin_config_fn config;
    fake_plugin_calls_fn calls;
    fake_plugin_emit_fn emit;

    explicit FakeControl(const char* path)
    {
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(dlerror());
        reset = reinterpret_cast<fake_plugin_reset_fn>(dlsym(library, "fake_plugin_reset"));
        config = reinterpret_cast<fake_plugin_config_fn>(dlsym(library, "fake_plugin_config"));
        calls = reinterpret_cast<fake_plugin_calls_fn>(dlsym(library, "fake_plugin_calls"));
        emit = reinterpret_cast<fake_plugin_emit_fn>(dlsym(library, "fake_plugin_emit"));
        reset();
    }
};

std::vector<vezud_iq> ramp(uint32_t count)
{
    std::vector<vezud_iq> block(count);
    for (uint32_t i = 0; i < count; ++i)
        block[i] = {static_cast<float>(i), -static_cast<float>(i)};
    return block;
}

class VEZUDSourceTest : public ::testing::Test {
protected:
    FakeControl fake{FAKE_PLUGIN};
    FakePluginConfig& config = *fake.config();

    void initSource(VEZUDSource& source, const char* plugin = FAKE_PLUGIN)
    {
        source.setPluginFile(plugin);
        source.init();
    }
    std::string calls() const { return fake.calls(); }
};

TEST_F(VEZUDSourceTest, LogsTheDeviceCountInSingularAndPlural)
{
    const struct {
        int devices;
        const char* line;
    } cases[] = {{1, "1 VEZUD device found\n"}, {2, "2 VEZUD devices found\n"}, {11, "11 VEZUD devices found\n"}};
    for (const auto& c : cases) {
        fake.reset();
        config.numDevices = c.devices;
        CaptureFrontEnd capture;
        VEZUDSource source;
        initSource(source);
        const auto logs = capture.logs();
        ASSERT_EQ(logs.size(), 2u) << c.devices;
        EXPECT_EQ(logs[0].text, c.line);
        EXPECT_EQ(logs[0].colour, DarkGreen);
        EXPECT_EQ(logs[1].text, "Device string: fake receiver\n");
        EXPECT_EQ(logs[1].colour, DarkGreen);
    }
}

TEST_F(VEZUDSourceTest, OpensTheFirstDeviceThatCanReceive)
{
    const struct {
        int devices;
        uint32_t openFail, noRx;
        uint32_t index;
        const char* calls;
    } cases[] = {
        {1, 0, 0, 0, "init;get_num_devices;open 0;supports_rx 0;"},
        {2, 0, 1, 1, "init;get_num_devices;open 0;supports_rx 0;close 0;open 1;supports_rx 1;"},
        {3, 1, 2, 2, "init;get_num_devices;open 0;open 1;supports_rx 1;close 1;open 2;supports_rx 2;"},
    };
    for (const auto& c : cases) {
        fake.reset();
        config.numDevices = c.devices;
        config.openFailMask = c.openFail;
        config.noRxMask = c.noRx;
        CaptureFrontEnd capture;
        VEZUDSource source;
        initSource(source);
        EXPECT_TRUE(source.hasDevice());
        EXPECT_EQ(source.deviceIndex(), c.index);
        EXPECT_EQ(calls(), c.calls);
    }
}

TEST_F(VEZUDSourceTest, ANullDeviceStringIsLoggedAsNone)
{
    config.nullDeviceString = true;
    CaptureFrontEnd capture;
    VEZUDSource source;
    initSource(source);
    EXPECT_TRUE(capture.logContains("Device string: (none)\n"));
}

using VEZUDSourceDeathTest = VEZUDSourceTest;

TEST_F(VEZUDSourceDeathTest, FatalConfigurationErrorsEndTheProgram)
{
    const struct {
        const char* plugin;
        int devices;
        uint32_t openFail, noRx;
        const char* message; // extended regular expression
    } cases[] = {
        {FAKE_PLUGIN_NO_INIT, 1, 0, 0, "GetProcAddress failed for vezud_init"},
        {FAKE_PLUGIN_NO_GAIN_RANGE, 1, 0, 0, "GetProcAddress failed for vezud_get_rx_gain_range"},
        {FAKE_PLUGIN_NO_SUPPORTS_RX, 1, 0, 0, "GetProcAddress failed for vezud_get_supports_rx"},
        {FAKE_PLUGIN, 0, 0, 0, "No VEZUD device found"},
        {FAKE_PLUGIN, -2, 0, 0, "No VEZUD device found"},
        {FAKE_PLUGIN, 2, 0, 3, "Couldn't open any VEZUD devices \\(are they all already in use\\?\\)"},
        {FAKE_PLUGIN, 2, 3, 0, "Couldn't open any VEZUD devices \\(are they all already in use\\?\\)"},
    };
    for (const auto& c : cases) {
        fake.reset();
        config.numDevices = c.devices;
        config.openFailMask = c.openFail;
        config.noRxMask = c.noRx;
        EXPECT_EXIT(
            {
                VEZUDSource source;
                initSource(source, c.plugin);
            },
            ::testing::ExitedWithCode(255), c.message)
            << c.plugin << " with " << c.devices << " devices";
    }
}

TEST_F(VEZUDSourceTest, ForwardsTheSettings)
{
    CaptureFrontEnd capture;
    VEZUDSource source;
    initSource(source);
    fake.reset();
    source.setCenterFreq(4000000000u);
    source.setSampleRate(2400000);
    source.setGain(25.0f);
    source.tagUseAGC(true);
    source.tagUseAGC(false);
    EXPECT_EQ(calls(), "set_frequency 4000000000;set_samplerate 2400000;gain 25;gain_mode 0;gain_mode 1;");
}

// A setting the plug-in refuses is said in dark red with the value refused
// and the one the device keeps; one it takes is not mentioned.
TEST_F(VEZUDSourceTest, SaysWhichSettingTheDeviceRefusedAndWhatItKeeps)
{
    struct Case {
        const char* name;
        bool refuseRate, refuseFrequency;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"both taken", false, false, {}},
        {"rate refused", true, false, {"The device refused the sample rate 3200000 samples/s and keeps 2048000 samples/s\n"}},
        {"frequency refused", false, true,
         {"The device refused the centre frequency 433920000 Hz and keeps 100000000 Hz\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VEZUDSource source;
        initSource(source);
        source.setCenterFreq(100000000);
        source.setSampleRate(2048000);
        config.refuseSamplerate = c.refuseRate;
        config.refuseFrequency = c.refuseFrequency;
        CaptureFrontEnd capture;
        source.setSampleRate(3200000);
        source.setCenterFreq(433920000);
        std::vector<std::string> red;
        for (const CaptureFrontEnd::LogLine& line : capture.logs())
            if (line.colour == DarkRed)
                red.push_back(line.text);
        EXPECT_EQ(red, c.lines);
        fake.reset();
    }
}

TEST_F(VEZUDSourceTest, LabelsAndCopiesEveryBlock)
{
    // A 64-bit rate whose low 32 bits are the rate the chain sees.
    config.rxSamplerate = (uint64_t{1} << 32) + 2048000;
    config.followSetSamplerate = false;
    CaptureFrontEnd capture;
    VEZUDSource source;
    initSource(source);
    source.setCenterFreq(433920000);
    RecordingSink sink;
    sink.setSource(&source);
    source.start();

    const uint32_t counts[] = {1, 3, 4097, 16384};
    for (uint32_t count : counts) {
        std::vector<vezud_iq> block = ramp(count);
        ASSERT_EQ(fake.emit(block.data(), count), 1);
        // The plug-in reuses its buffer at once: the queued copy must not change.
        for (auto& s : block)
            s = {1e9f, 1e9f};
    }
    EXPECT_GE(sink.notifications(), 4);

    for (uint32_t n = 0; n < 4; ++n) {
        Chunk<Complex<float>> chunk;
        source.getChunk(&chunk);
        ASSERT_NE(chunk.samples, nullptr);
        EXPECT_EQ(chunk.count, counts[n]);
        EXPECT_EQ(chunk.sequence, n);
        EXPECT_EQ(chunk.sampleRate, 2048000u);
        EXPECT_EQ(chunk.centerFreq, 433920000.0);
        EXPECT_EQ(chunk.bitRate, 0u);
        EXPECT_TRUE(std::isfinite(chunk.clockError));
        for (uint32_t i = 0; i < chunk.count; i += 97) {
            EXPECT_EQ(chunk.samples[i].re, static_cast<float>(i));
            EXPECT_EQ(chunk.samples[i].im, -static_cast<float>(i));
        }
        delete[] chunk.samples;
    }
    Chunk<Complex<float>> empty;
    source.getChunk(&empty);
    EXPECT_EQ(empty.samples, nullptr);
    EXPECT_EQ(empty.count, 0u);
    sink.setSource(nullptr);
}

TEST_F(VEZUDSourceTest, DropsEmptyBlocksAndBlocksAfterStop)
{
    CaptureFrontEnd capture;
    VEZUDSource source;
    initSource(source);
    source.start();
    const std::vector<vezud_iq> block = ramp(64);
    fake.emit(nullptr, 64);
    fake.emit(block.data(), 0);
    source.stop();
    // The fake keeps calling back after it was stopped.
    EXPECT_EQ(fake.emit(block.data(), 64), 1);
    Chunk<Complex<float>> chunk;
    source.getChunk(&chunk);
    EXPECT_EQ(chunk.samples, nullptr);
}

TEST_F(VEZUDSourceTest, DropsBlocksWithoutASampleRateAndSaysSoOnce)
{
    config.rxSamplerate = 0;
    config.followSetSamplerate = false;
    CaptureFrontEnd capture;
    VEZUDSource source;
    initSource(source);
    source.start();
    const std::vector<vezud_iq> block = ramp(64);
    for (int i = 0; i < 3; ++i)
        fake.emit(block.data(), 64);
    Chunk<Complex<float>> chunk;
    source.getChunk(&chunk);
    EXPECT_EQ(chunk.samples, nullptr);
    int reports = 0;
    for (const auto& line : capture.logs())
        reports += line.text.find("sample rate of 0") != std::string::npos && line.colour == DarkRed;
    EXPECT_EQ(reports, 1);
}

// A device that goes quiet while receiving (unplugged) is said once, and its
// return once; before start, after stop and while blocks come, nothing is said.
TEST_F(VEZUDSourceTest, SaysOnceThatTheDeviceWentQuietAndOnceThatItIsBack)
{
    CaptureFrontEnd capture;
    VEZUDSource source;
    initSource(source);
    const auto said = [&capture](const char* text) {
        int count = 0;
        for (const auto& line : capture.logs())
            count += line.text.find(text) != std::string::npos;
        return count;
    };
    const double t0 = VEZUDSource::monotonicSeconds() + 1000.0;
    source.checkStall(t0); // not receiving yet
    source.start();
    const std::vector<vezud_iq> block = ramp(64);
    source.onSamplesAt(reinterpret_cast<const Complex<float>*>(block.data()), 64, t0);
    source.checkStall(t0 + VEZUDSource::kStallSeconds - 0.1);
    EXPECT_EQ(said("No samples from the device"), 0);
    for (double t = t0 + VEZUDSource::kStallSeconds; t < t0 + 10; t += 0.5)
        source.checkStall(t);
    EXPECT_EQ(said("No samples from the device for 2 s"), 1);
    source.onSamplesAt(reinterpret_cast<const Complex<float>*>(block.data()), 64, t0 + 10);
    source.onSamplesAt(reinterpret_cast<const Complex<float>*>(block.data()), 64, t0 + 10.1);
    EXPECT_EQ(said("The device delivers samples again"), 1);
    source.checkStall(t0 + 13);
    EXPECT_EQ(said("No samples from the device"), 2);
    source.stop();
    source.checkStall(t0 + 30);
    EXPECT_EQ(said("No samples from the device"), 2);
    // The blocks far from the source's creation showed a clock error: not
    // into the next test's title.
    SetSubtitleText(0, "", 0.0f);
}

TEST_F(VEZUDSourceTest, SaysWhenTheDeviceDoesNotStartAndWatchesNoStall)
{
    config.refuseStart = true;
    CaptureFrontEnd capture;
    VEZUDSource source;
    initSource(source);
    source.start();
    source.checkStall(VEZUDSource::monotonicSeconds() + 100.0);
    std::string log;
    for (const auto& line : capture.logs())
        log += line.text;
    EXPECT_NE(log.find("The device did not start receiving"), std::string::npos) << log;
    EXPECT_EQ(log.find("No samples from the device"), std::string::npos) << log;
}

TEST_F(VEZUDSourceTest, StopsAndClosesOnce)
{
    CaptureFrontEnd capture;
    {
        VEZUDSource source;
        initSource(source);
        source.start();
        fake.reset();
        source.stop();
        source.stop();
        source.setCenterFreq(1000);
        source.start();
    }
    EXPECT_EQ(calls(), "stop 0;close 0;");
}

TEST_F(VEZUDSourceTest, DestructionStopsAStartedSource)
{
    CaptureFrontEnd capture;
    {
        VEZUDSource source;
        initSource(source);
        source.start();
        fake.reset();
    }
    EXPECT_EQ(calls(), "stop 0;close 0;");
}

TEST_F(VEZUDSourceTest, WithoutALoadablePluginSaysWhyAndDoesNothing)
{
    CaptureFrontEnd capture;
    VEZUDSource source;
    source.setPluginFile("no-such-folder/no-such-plugin.so");
    source.init();
    const auto logs = capture.logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].colour, DarkRed);
    EXPECT_NE(logs[0].text.find("no-such-folder/no-such-plugin.so"), std::string::npos) << logs[0].text;
    EXPECT_EQ(logs[0].text.back(), '\n');

    EXPECT_FALSE(source.hasDevice());
    source.setCenterFreq(100000000);
    source.setSampleRate(2048000);
    source.setGain(10.0f);
    source.tagUseAGC(false);
    source.start();
    Chunk<Complex<float>> chunk;
    source.getChunk(&chunk);
    EXPECT_EQ(chunk.samples, nullptr);
    source.stop();
    EXPECT_EQ(calls(), "");
}

TEST_F(VEZUDSourceTest, TheDefaultPluginIsTheOneBesideTheProgram)
{
    CaptureFrontEnd capture;
    VEZUDSource source;
    source.init();
    EXPECT_TRUE(source.hasDevice());
    EXPECT_TRUE(capture.logContains("Device string: fake beside the program\n"));
}

// Blocks every 0.1 s whose sample count shows a clock m fast: the clock error
// follows e_k = m·(1 − (1 − u)^(k−1)) with u = count·0.01/R (the first block
// only sets the estimate to the nominal rate), and its status line appears at
// most once a second, the first time after the first second.
TEST_F(VEZUDSourceTest, LabelsTheClockErrorAndShowsItOncePerSecond)
{
    const double rate = 2048000;
    const uint32_t count = 204902; // 0.1 s at rate·(1 + 498.05 ppm)
    const double m = count / 0.1 / rate - 1.0;
    const double u = count * 0.01 / rate;

    CaptureFrontEnd capture;
    VEZUDSource source;
    initSource(source);
    source.setSampleRate(2048000);
    source.start();
    const std::vector<vezud_iq> block(count);

    std::vector<std::string> shown;
    std::vector<int> shownAt;
    for (int k = 1; k <= 35; ++k) {
        // 0.05 s off the whole tenths, so no block falls on a one-second boundary.
        const double now = source.createdAt() + 0.1 * k + 0.05;
        source.onSamplesAt(reinterpret_cast<const Complex<float>*>(block.data()), count, now);
        Chunk<Complex<float>> chunk;
        source.getChunk(&chunk);
        ASSERT_NE(chunk.samples, nullptr);
        delete[] chunk.samples;
        const double expected = k == 1 ? 0.0 : m * (1.0 - std::pow(1.0 - u, k - 1));
        EXPECT_NEAR(chunk.clockError, expected, 1e-8) << k;

        ComputeSubtitleText();
        const std::string title = capture.lastTitle();
        if (shown.empty() ? title.find("clock error") != std::string::npos : title != shown.back()) {
            shown.push_back(title);
            shownAt.push_back(k);
        }
    }
    // Shown at 1.05 s, then after more than a second each time: 2.15 s, 3.25 s.
    EXPECT_EQ(shownAt, (std::vector<int>{10, 21, 32}));
    ASSERT_EQ(shown.size(), 3u);
    const double atTen = m * (1.0 - std::pow(1.0 - u, 9)) * 1e6;
    char text[64];
    std::snprintf(text, sizeof text, "[clock error: %.1f ppm]", atTen);
    EXPECT_NE(shown[0].find(text), std::string::npos) << shown[0] << " vs " << text;
}

TEST(ClockErrorEstimator, TendsToTheMeasuredRateAndIgnoresLateBlocks)
{
    const double rate = 2048000;
    const uint32_t count = 65536;
    ClockErrorEstimator estimator;
    estimator.reset(1.0);

    // The first block finds the estimate far from the nominal rate and starts
    // it there; its own timing (far off) is ignored.
    EXPECT_EQ(estimator.update(count, 5.0, rate), 0.0f);
    EXPECT_EQ(estimator.estimatedSampleRate(), rate);

    // 20.48 samples/s too many: 10 ppm. u = 0.00032 per block, so 20 time
    // constants take 62500 blocks.
    const double dt = count / (rate + 20.48);
    float error = 0;
    for (int i = 0; i < 62500; ++i)
        error = estimator.update(count, dt, rate);
    EXPECT_NEAR(error * 1e6, 10.0, 0.001);

    // A late callback (1.5 times its duration) or a burst after a stall does
    // not move the estimate.
    const double before = estimator.estimatedSampleRate();
    for (double factor : {1.5, 0.5, 1.011, 0.989}) {
        estimator.update(count, factor * count / rate, rate);
        EXPECT_EQ(estimator.estimatedSampleRate(), before) << factor;
    }
    // A block within 1 % does.
    estimator.update(count, 1.005 * count / rate, rate);
    EXPECT_LT(estimator.estimatedSampleRate(), before);

    // A new nominal rate more than 2 % away restarts the estimate there.
    EXPECT_EQ(estimator.update(count, 1.0, 1024000), 0.0f);
    EXPECT_EQ(estimator.estimatedSampleRate(), 1024000.0);
}

} // namespace
