// A SoapySDR device module for the tests of the SoapySDR plug-in: driver
// "murvanetest", a receiver that serves a complex tone (or a small cf32 file)
// paced by the wall clock like hardware, with faults on request.
//
// Its controls come from the environment variable MURVANE_TEST_SOAPY
// ("key=value,key=value", read by find() and again by each make()):
//   devices=N          the number of devices found (default 1, 0 allowed):
//                      serial MT-000K, label "Murvane test receiver K"
//   norx=SERIAL        that device has no RX channel
//   busy=SERIAL        that device is held elsewhere: make() throws "in use"
//   tone=HZ            the RF frequency of the tone (default 100100000)
//   iq=PATH            serve the raw cf32 samples of PATH, looped, unscaled
//   overflow_every=S   every S seconds of stream served, lose 10 ms and
//                      return SOAPY_SDR_OVERFLOW
//   stall_after=S,stall_for=T
//                      after S seconds of stream, nothing for T seconds
//   vanish_after=S     after S seconds of stream, the device is unplugged
//   log=PATH           one line per call appended to PATH
// Samples become available at the sample rate, a millisecond's worth at a
// time, counted from activation; a backlog of more than a second is lost
// (SOAPY_SDR_OVERFLOW).
// An unknown key or a malformed value is an error (make() throws, find()
// finds nothing).
//
// SoapySDR::Device::make() shares one device object between makes of the
// same device in a process; the "in use" check of this module sees only the
// opens that reach its make function (the registry's make function called
// directly, or busy=SERIAL).

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Registry.hpp>
#include <SoapySDR/Types.hpp>
#include <SoapySDR/Version.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Cf32 = std::complex<float>;

constexpr double kRateMin = 250000.0;
constexpr double kRateMax = 10000000.0;
constexpr double kDefaultRate = 2048000.0;
constexpr double kFreqMin = 24e6;
constexpr double kFreqMax = 1766e6;
constexpr double kDefaultFreq = 100e6;
constexpr double kGainMin = 0.0;
constexpr double kGainMax = 50.0;
constexpr double kDefaultGain = 20.0;
constexpr size_t kMtu = 16384;
// The longest sleep of a waiting readStream, so that it sees activation,
// deactivation and rate changes from another thread soon.
constexpr auto kMaxSleep = std::chrono::milliseconds(10);

struct Controls {
    long devices = 1;
    std::string norx;
    std::string busy;
    double tone = 100100000.0;
    std::string iq;
    double overflowEvery = 0.0; // 0: never
    double stallAfter = -1.0;   // negative: never
    double stallFor = 0.0;
    double vanishAfter = -1.0;  // negative: never
    std::string log;
};

double parseNumber(const std::string& key, const std::string& text)
{
    size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !std::isfinite(value))
        throw std::runtime_error("MURVANE_TEST_SOAPY: " + key + "=" + text + " is not a number");
    return value;
}

double parseSeconds(const std::string& key, const std::string& text, bool positive)
{
    const double value = parseNumber(key, text);
    if (positive ? value <= 0.0 : value < 0.0)
        throw std::runtime_error("MURVANE_TEST_SOAPY: " + key + "=" + text + " is out of range");
    return value;
}

Controls readControls()
{
    Controls c;
    const char* env = std::getenv("MURVANE_TEST_SOAPY");
    if (env == nullptr)
        return c;
    for (const auto& [key, value] : SoapySDR::KwargsFromString(env)) {
        if (key == "devices") {
            const double n = parseNumber(key, value);
            if (n < 0 || n > 999 || n != std::floor(n))
                throw std::runtime_error("MURVANE_TEST_SOAPY: devices=" + value + " is out of range");
            c.devices = static_cast<long>(n);
        } else if (key == "norx") {
            c.norx = value;
        } else if (key == "busy") {
            c.busy = value;
        } else if (key == "tone") {
            c.tone = parseNumber(key, value);
        } else if (key == "iq") {
            c.iq = value;
        } else if (key == "overflow_every") {
            c.overflowEvery = parseSeconds(key, value, true);
        } else if (key == "stall_after") {
            c.stallAfter = parseSeconds(key, value, false);
        } else if (key == "stall_for") {
            c.stallFor = parseSeconds(key, value, false);
        } else if (key == "vanish_after") {
            c.vanishAfter = parseSeconds(key, value, false);
        } else if (key == "log") {
            c.log = value;
        } else {
            throw std::runtime_error("MURVANE_TEST_SOAPY: unknown key " + key);
        }
    }
    return c;
}

std::string serialOf(long index)
{
    char text[32];
    std::snprintf(text, sizeof text, "MT-%04ld", index);
    return text;
}

SoapySDR::Kwargs entryOf(long index)
{
    SoapySDR::Kwargs entry;
    entry["driver"] = "murvanetest";
    entry["label"] = "Murvane test receiver " + std::to_string(index);
    entry["serial"] = serialOf(index);
    return entry;
}

// An entry is left out when the arguments name another serial or label.
bool matches(const SoapySDR::Kwargs& entry, const SoapySDR::Kwargs& args)
{
    for (const char* key : {"serial", "label"}) {
        const auto it = args.find(key);
        if (it != args.end() && it->second != entry.at(key))
            return false;
    }
    return true;
}

std::string integerText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

std::string gainText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, value == std::floor(value) ? "%.0f" : "%.1f", value);
    return text;
}

std::mutex& logMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

void appendLog(const std::string& path, const std::string& line)
{
    if (path.empty())
        return;
    std::lock_guard lock(logMutex());
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// The serials open in this process.
std::mutex& inUseMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::set<std::string>& inUse()
{
    static auto* serials = new std::set<std::string>;
    return *serials;
}

std::vector<Cf32> readIqFile(const std::string& path)
{
    static_assert(std::endian::native == std::endian::little, "cf32 files are little-endian");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("murvanetest: cannot open iq file " + path);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        throw std::runtime_error("murvanetest: cannot read iq file " + path);
    if (bytes.empty() || bytes.size() % sizeof(Cf32) != 0)
        throw std::runtime_error("murvanetest: " + path + " is not a whole number of cf32 samples");
    std::vector<Cf32> samples(bytes.size() / sizeof(Cf32));
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    return samples;
}

double requireFinite(double value)
{
    if (!std::isfinite(value))
        throw std::runtime_error("murvanetest: the value is not finite");
    return value;
}

class TestDevice final : public SoapySDR::Device {
public:
    TestDevice(Controls controls, long index, std::vector<Cf32> iq)
        : m_controls(std::move(controls)), m_serial(serialOf(index)), m_label(entryOf(index).at("label")),
          m_hasRx(m_serial != m_controls.norx), m_iq(std::move(iq)), m_nextOverflowSec(m_controls.overflowEvery)
    {
        appendLog(m_controls.log, "make " + m_serial);
    }

    ~TestDevice() override
    {
        try {
            {
                std::lock_guard lock(inUseMutex());
                inUse().erase(m_serial);
            }
            appendLog(m_controls.log, "release " + m_serial);
        } catch (...) {
        }
    }

    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    // Identification.
    std::string getDriverKey() const override { return "murvanetest"; }
    std::string getHardwareKey() const override { return "MurvaneTest"; }
    SoapySDR::Kwargs getHardwareInfo() const override
    {
        SoapySDR::Kwargs info;
        info["serial"] = m_serial;
        info["label"] = m_label;
        return info;
    }

    size_t getNumChannels(const int direction) const override
    {
        return direction == SOAPY_SDR_RX && m_hasRx ? 1 : 0;
    }

    // Stream.
    std::vector<std::string> getStreamFormats(const int direction, const size_t channel) const override
    {
        checkChannel(direction, channel);
        return {SOAPY_SDR_CF32};
    }

    std::string getNativeStreamFormat(const int direction, const size_t channel, double& fullScale) const override
    {
        checkChannel(direction, channel);
        fullScale = 1.0;
        return SOAPY_SDR_CF32;
    }

    SoapySDR::Stream* setupStream(const int direction, const std::string& format,
                                  const std::vector<size_t>& channels, const SoapySDR::Kwargs&) override
    {
        if (direction != SOAPY_SDR_RX || !m_hasRx)
            throw std::runtime_error("murvanetest: " + m_serial + " has no such stream direction");
        if (format != SOAPY_SDR_CF32)
            throw std::runtime_error("murvanetest: stream format " + format + " is not supported (CF32 only)");
        if (channels.size() > 1 || (channels.size() == 1 && channels[0] != 0))
            throw std::runtime_error("murvanetest: only channel 0 streams");
        std::lock_guard lock(m_mutex);
        requireConnected();
        if (m_streamSetUp)
            throw std::runtime_error("murvanetest: a stream is already set up");
        m_streamSetUp = true;
        m_active = false;
        appendLog(m_controls.log, "setup CF32");
        return streamHandle();
    }

    void closeStream(SoapySDR::Stream* stream) override
    {
        try {
            std::lock_guard lock(m_mutex);
            if (stream != streamHandle() || !m_streamSetUp)
                return;
            m_streamSetUp = false;
            m_active = false;
            appendLog(m_controls.log, "close");
        } catch (...) {
        }
    }

    size_t getStreamMTU(SoapySDR::Stream*) const override { return kMtu; }

    int activateStream(SoapySDR::Stream* stream, const int, const long long, const size_t) override
    {
        std::lock_guard lock(m_mutex);
        if (stream != streamHandle() || !m_streamSetUp || m_vanished)
            return SOAPY_SDR_STREAM_ERROR;
        m_active = true;
        restartPacing(Clock::now());
        appendLog(m_controls.log, "activate");
        return 0;
    }

    int deactivateStream(SoapySDR::Stream* stream, const int, const long long) override
    {
        try {
            std::lock_guard lock(m_mutex);
            if (stream != streamHandle() || !m_streamSetUp)
                return SOAPY_SDR_STREAM_ERROR;
            m_active = false;
            appendLog(m_controls.log, "deactivate");
        } catch (...) {
        }
        return 0;
    }

    int readStream(SoapySDR::Stream* stream, void* const* buffs, const size_t numElems, int& flags,
                   long long& timeNs, const long timeoutUs) override
    {
        flags = 0;
        timeNs = 0;
        const auto deadline = Clock::now() + std::chrono::microseconds(std::max(0L, timeoutUs));
        for (;;) {
            Clock::time_point wakeAt = deadline;
            {
                std::lock_guard lock(m_mutex);
                if (stream != streamHandle() || !m_streamSetUp || m_vanished)
                    return SOAPY_SDR_STREAM_ERROR;
                if (numElems == 0)
                    return 0;
                const auto now = Clock::now();
                if (m_active) {
                    if (m_stalling && now >= m_stallEnd)
                        endStall();
                    if (!m_stalling) {
                        if (m_controls.vanishAfter >= 0.0 && samplesUntil(m_controls.vanishAfter) <= 0) {
                            m_vanished = true;
                            return SOAPY_SDR_STREAM_ERROR;
                        }
                        if (!m_stallDone && m_controls.stallAfter >= 0.0 && samplesUntil(m_controls.stallAfter) <= 0)
                            beginStall(now);
                    }
                    if (m_stalling) {
                        wakeAt = m_stallEnd;
                    } else {
                        if (m_controls.overflowEvery > 0.0 && samplesUntil(m_nextOverflowSec) <= 0) {
                            const int64_t lost = std::llround(m_rate / 100.0);
                            skip(lost);
                            m_taken += lost;
                            m_nextOverflowSec += m_controls.overflowEvery;
                            flags |= SOAPY_SDR_END_ABRUPT;
                            return SOAPY_SDR_OVERFLOW;
                        }
                        const int64_t waiting = producedBy(now) - m_taken;
                        if (waiting > std::llround(m_rate)) {
                            // More than a second waiting: the buffers overflowed.
                            skip(waiting);
                            m_taken += waiting;
                            flags |= SOAPY_SDR_END_ABRUPT;
                            return SOAPY_SDR_OVERFLOW;
                        }
                        const int64_t available = deliveredBy(now) - m_taken;
                        if (available > 0) {
                            int64_t n = std::min<int64_t>(available, INT_MAX);
                            n = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(n), numElems));
                            n = capAt(n, m_controls.vanishAfter);
                            if (!m_stallDone)
                                n = capAt(n, m_controls.stallAfter);
                            if (m_controls.overflowEvery > 0.0)
                                n = capAt(n, m_nextOverflowSec);
                            fill(static_cast<Cf32*>(buffs[0]), static_cast<size_t>(n));
                            m_taken += n;
                            m_servedSec += static_cast<double>(n) / m_rate;
                            return static_cast<int>(n);
                        }
                        const int64_t block = blockSize();
                        const int64_t next = (std::max<int64_t>(m_taken, 0) / block + 1) * block;
                        const auto due = m_mark + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(
                                                          static_cast<double>(next) / m_rate));
                        wakeAt = std::max(due, now);
                    }
                }
            }
            const auto now = Clock::now();
            if (now >= deadline)
                return SOAPY_SDR_TIMEOUT;
            std::this_thread::sleep_until(std::min({wakeAt, deadline, now + kMaxSleep}));
        }
    }

    // Sample rate.
    std::vector<double> listSampleRates(const int direction, const size_t channel) const override
    {
        checkChannel(direction, channel);
        return {250000, 1024000, 2048000, 2400000, 3200000, 6000000, 10000000};
    }

    SoapySDR::RangeList getSampleRateRange(const int direction, const size_t channel) const override
    {
        checkChannel(direction, channel);
        return {SoapySDR::Range(kRateMin, kRateMax)};
    }

    void setSampleRate(const int direction, const size_t channel, const double rate) override
    {
        checkChannel(direction, channel);
        requireFinite(rate);
        std::lock_guard lock(m_mutex);
        requireConnected();
        appendLog(m_controls.log, "rate " + integerText(rate));
        const auto now = Clock::now();
        if (m_active && !m_stalling) {
            // What waits at the old rate is lost; the new rate counts from now.
            const int64_t waiting = producedBy(now) - m_taken;
            if (waiting > 0)
                skip(waiting);
        }
        m_rate = std::clamp(rate, kRateMin, kRateMax);
        restartPacing(now);
    }

    double getSampleRate(const int direction, const size_t channel) const override
    {
        checkChannel(direction, channel);
        std::lock_guard lock(m_mutex);
        requireConnected();
        return m_rate;
    }

    // Frequency.
    std::vector<std::string> listFrequencies(const int direction, const size_t channel) const override
    {
        checkChannel(direction, channel);
        return {"RF"};
    }

    SoapySDR::RangeList getFrequencyRange(const int direction, const size_t channel) const override
    {
        checkChannel(direction, channel);
        return {SoapySDR::Range(kFreqMin, kFreqMax)};
    }

    SoapySDR::RangeList getFrequencyRange(const int direction, const size_t channel,
                                          const std::string& name) const override
    {
        checkChannel(direction, channel);
        checkName(name, "RF");
        return {SoapySDR::Range(kFreqMin, kFreqMax)};
    }

    void setFrequency(const int direction, const size_t channel, const double frequency,
                      const SoapySDR::Kwargs&) override
    {
        checkChannel(direction, channel);
        tune(frequency);
    }

    void setFrequency(const int direction, const size_t channel, const std::string& name, const double frequency,
                      const SoapySDR::Kwargs&) override
    {
        checkChannel(direction, channel);
        checkName(name, "RF");
        tune(frequency);
    }

    double getFrequency(const int direction, const size_t channel) const override
    {
        checkChannel(direction, channel);
        std::lock_guard lock(m_mutex);
        requireConnected();
        return m_freq;
    }

    double getFrequency(const int direction, const size_t channel, const std::string& name) const override
    {
        checkName(name, "RF");
        return getFrequency(direction, channel);
    }

    // Gain.
    std::vector<std::string> listGains(const int direction, const size_t channel) const override
    {
        checkChannel(direction, channel);
        return {"TUNER"};
    }

    bool hasGainMode(const int direction, const size_t channel) const override
    {
        checkChannel(direction, channel);
        return true;
    }

    void setGainMode(const int direction, const size_t channel, const bool automatic) override
    {
        checkChannel(direction, channel);
        std::lock_guard lock(m_mutex);
        requireConnected();
        appendLog(m_controls.log, automatic ? "gainmode auto" : "gainmode manual");
        m_gainAuto = automatic;
    }

    bool getGainMode(const int direction, const size_t channel) const override
    {
        checkChannel(direction, channel);
        std::lock_guard lock(m_mutex);
        requireConnected();
        return m_gainAuto;
    }

    void setGain(const int direction, const size_t channel, const double value) override
    {
        checkChannel(direction, channel);
        requireFinite(value);
        std::lock_guard lock(m_mutex);
        requireConnected();
        appendLog(m_controls.log, "gain " + gainText(value));
        m_gain = std::clamp(value, kGainMin, kGainMax);
    }

    void setGain(const int direction, const size_t channel, const std::string& name, const double value) override
    {
        checkName(name, "TUNER");
        setGain(direction, channel, value);
    }

    double getGain(const int direction, const size_t channel) const override
    {
        checkChannel(direction, channel);
        std::lock_guard lock(m_mutex);
        requireConnected();
        return m_gain;
    }

    double getGain(const int direction, const size_t channel, const std::string& name) const override
    {
        checkName(name, "TUNER");
        return getGain(direction, channel);
    }

    SoapySDR::Range getGainRange(const int direction, const size_t channel) const override
    {
        checkChannel(direction, channel);
        return SoapySDR::Range(kGainMin, kGainMax, 1.0);
    }

    SoapySDR::Range getGainRange(const int direction, const size_t channel, const std::string& name) const override
    {
        checkName(name, "TUNER");
        return getGainRange(direction, channel);
    }

private:
    SoapySDR::Stream* streamHandle() const
    {
        return reinterpret_cast<SoapySDR::Stream*>(const_cast<char*>(&m_streamTag));
    }

    void checkChannel(int direction, size_t channel) const
    {
        if (direction != SOAPY_SDR_RX || channel != 0 || !m_hasRx)
            throw std::runtime_error("murvanetest: " + m_serial + " has no such channel");
    }

    static void checkName(const std::string& name, const char* expected)
    {
        if (name != expected)
            throw std::runtime_error("murvanetest: no element named " + name);
    }

    // With m_mutex held.
    void requireConnected() const
    {
        if (m_vanished)
            throw std::runtime_error("device unplugged");
    }

    void tune(double frequency)
    {
        requireFinite(frequency);
        std::lock_guard lock(m_mutex);
        requireConnected();
        appendLog(m_controls.log, "freq " + integerText(frequency));
        m_freq = std::clamp(frequency, kFreqMin, kFreqMax);
    }

    // The pacing: the samples produced since m_mark at the rate in effect, of
    // which m_taken have been served or lost. All with m_mutex held.
    void restartPacing(Clock::time_point now)
    {
        m_mark = now;
        m_taken = 0;
    }

    int64_t producedBy(Clock::time_point now) const
    {
        if (now <= m_mark)
            return 0;
        return static_cast<int64_t>(std::floor(std::chrono::duration<double>(now - m_mark).count() * m_rate));
    }

    // The samples come as the hardware's transfers do, a millisecond's worth
    // at a time: a reader that keeps up is not served a sample or two a call.
    int64_t blockSize() const { return std::max<int64_t>(1, std::llround(m_rate / 1000.0)); }

    int64_t deliveredBy(Clock::time_point now) const
    {
        const int64_t block = blockSize();
        return producedBy(now) / block * block;
    }

    // The samples still to serve before the stream time reaches seconds.
    int64_t samplesUntil(double seconds) const { return std::llround((seconds - m_servedSec) * m_rate); }

    int64_t capAt(int64_t n, double seconds) const
    {
        if (seconds < 0.0)
            return n;
        const int64_t left = samplesUntil(seconds);
        return left > 0 ? std::min(n, left) : n;
    }

    void beginStall(Clock::time_point now)
    {
        m_stallDone = true;
        m_stalling = true;
        m_stallEnd = now + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(m_controls.stallFor));
    }

    // The stream goes on from the end of the stall: what would have come
    // until then is lost.
    void endStall()
    {
        const int64_t lost = producedBy(m_stallEnd) - m_taken;
        if (lost > 0)
            skip(lost);
        m_stalling = false;
        restartPacing(m_stallEnd);
    }

    double amplitude() const
    {
        if (m_gainAuto)
            return 0.5;
        return std::min(1.0, 0.5 * std::pow(10.0, (m_gain - 20.0) / 20.0));
    }

    // The tone's advance in cycles per sample.
    double toneStep() const { return (m_controls.tone - m_freq) / m_rate; }

    void advance(int64_t n)
    {
        m_cycles += static_cast<double>(n) * toneStep();
        m_cycles -= std::floor(m_cycles);
    }

    // Lose n samples of the signal, as the hardware's time goes on.
    void skip(int64_t n)
    {
        if (!m_iq.empty()) {
            const auto size = static_cast<int64_t>(m_iq.size());
            m_iqPos = static_cast<size_t>((static_cast<int64_t>(m_iqPos) + n % size) % size);
        } else {
            advance(n);
        }
    }

    void fill(Cf32* out, size_t n)
    {
        if (!m_iq.empty()) {
            for (size_t i = 0; i < n; ++i) {
                out[i] = m_iq[m_iqPos];
                if (++m_iqPos == m_iq.size())
                    m_iqPos = 0;
            }
            return;
        }
        const double step = toneStep();
        if (std::abs(step) >= 0.5) {
            std::fill(out, out + n, Cf32(0.0f, 0.0f));
            advance(static_cast<int64_t>(n));
            return;
        }
        const double amp = amplitude();
        const double wr = std::cos(2.0 * std::numbers::pi * step);
        const double wi = std::sin(2.0 * std::numbers::pi * step);
        // A rotator, restarted from the exact phase every block.
        constexpr size_t kBlock = 4096;
        for (size_t done = 0; done < n;) {
            const size_t count = std::min(kBlock, n - done);
            double zr = amp * std::cos(2.0 * std::numbers::pi * m_cycles);
            double zi = amp * std::sin(2.0 * std::numbers::pi * m_cycles);
            for (size_t i = 0; i < count; ++i) {
                out[done + i] = Cf32(static_cast<float>(zr), static_cast<float>(zi));
                const double r = zr * wr - zi * wi;
                zi = zr * wi + zi * wr;
                zr = r;
            }
            advance(static_cast<int64_t>(count));
            done += count;
        }
    }

    const Controls m_controls;
    const std::string m_serial;
    const std::string m_label;
    const bool m_hasRx;
    const std::vector<Cf32> m_iq;
    const char m_streamTag = 0;

    mutable std::mutex m_mutex;
    double m_rate = kDefaultRate;
    double m_freq = kDefaultFreq;
    double m_gain = kDefaultGain;
    bool m_gainAuto = true;
    bool m_vanished = false;
    bool m_streamSetUp = false;
    bool m_active = false;
    Clock::time_point m_mark{};
    int64_t m_taken = 0;
    double m_servedSec = 0.0; // stream time served, over the device's life
    double m_nextOverflowSec;
    bool m_stallDone = false;
    bool m_stalling = false;
    Clock::time_point m_stallEnd{};
    double m_cycles = 0.0; // the tone's phase, in cycles
    size_t m_iqPos = 0;
};

SoapySDR::KwargsList findTestDevices(const SoapySDR::Kwargs& args)
{
    const Controls controls = readControls();
    SoapySDR::KwargsList found;
    for (long k = 1; k <= controls.devices; ++k) {
        SoapySDR::Kwargs entry = entryOf(k);
        if (matches(entry, args))
            found.push_back(std::move(entry));
    }
    return found;
}

SoapySDR::Device* makeTestDevice(const SoapySDR::Kwargs& args)
{
    Controls controls = readControls();
    long index = 0;
    for (long k = 1; k <= controls.devices && index == 0; ++k) {
        if (matches(entryOf(k), args))
            index = k;
    }
    if (index == 0)
        throw std::runtime_error("murvanetest: no device matches " + SoapySDR::KwargsToString(args));
    const std::string serial = serialOf(index);
    if (serial == controls.busy)
        throw std::runtime_error(serial + " is in use");
    std::vector<Cf32> iq;
    if (!controls.iq.empty())
        iq = readIqFile(controls.iq);
    {
        std::lock_guard lock(inUseMutex());
        if (!inUse().insert(serial).second)
            throw std::runtime_error(serial + " is in use");
    }
    try {
        return new TestDevice(std::move(controls), index, std::move(iq));
    } catch (...) {
        std::lock_guard lock(inUseMutex());
        inUse().erase(serial);
        throw;
    }
}

const SoapySDR::Registry registerTestDevice("murvanetest", &findTestDevices, &makeTestDevice, SOAPY_SDR_ABI_VERSION);

} // namespace
