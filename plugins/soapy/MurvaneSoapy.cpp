// MurvaneSoapy: the VEZUD plug-in for every receiver SoapySDR has a module
// for (RTL-SDR, Airspy, HackRF, LimeSDR, PlutoSDR, SDRplay, ...).
//
// vezud_init enumerates what SoapySDR finds (narrowed by the SoapySDR device
// arguments in MURVANE_SOAPY_DEVICE, "driver=rtlsdr" say); each opened device
// receives on a thread of its own that reads a CF32 stream in blocks, scales
// it from SoapySDR's ±1.0 to the contract's ±127.5 and hands it to the host.
// Settings the device cannot take (a rate, frequency or gain outside the
// ranges it reports) are refused, never clamped. Overflows and time-outs of
// the stream are counted and survived; an error that ends the stream (a
// device unplugged) ends reception quietly, with one line on SoapySDR's log.
//
// SoapySDR reports failures by exceptions; none crosses the C interface.

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Logger.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "vezud.h"

struct vezud_device {
    SoapySDR::Device* soapy = nullptr;
    uint32_t index = 0;           // of the enumeration
    const char* label = nullptr;  // in g_labels
    // Serialises the configuration calls among themselves; the receive
    // thread reads the stream concurrently, as SoapySDR's drivers allow.
    std::mutex settings;
    SoapySDR::RangeList rateRanges;      // samples/s
    SoapySDR::RangeList frequencyRanges; // Hz
    SoapySDR::Range gainRange;           // dB
    bool hasGainRange = false;
    bool hasAutomaticGain = false;
    bool automaticGain = false; // in effect; a manual gain set meanwhile waits for manual mode
    double manualGain = 0;      // dB, the last accepted
    bool manualGainSet = false;
    std::vector<uint32_t> rates; // listed sample rates, ascending
    std::atomic<uint64_t> rxFrequency{0};  // Hz, as the device reports it tuned
    std::atomic<uint64_t> rxSamplerate{0}; // samples/s, as the device reports it set

    // Reception: the stream is set up by vezud_start_rx and torn down by
    // vezud_stop_rx, after the thread has ended.
    std::thread thread;
    SoapySDR::Stream* stream = nullptr;
    std::atomic<bool> stopping{false};
    vezud_rx_callback callback = nullptr;
    void* user = nullptr;
    std::atomic<uint64_t> overflows{0};
    std::atomic<uint64_t> timeouts{0};
};

namespace {

std::mutex g_mutex;                      // the enumeration and the open flags
std::vector<SoapySDR::Kwargs> g_found;   // from vezud_init
std::vector<const char*> g_foundLabels;  // one per entry of g_found
std::vector<bool> g_open;                // per entry: held by an open handle
// Every label ever made: the contract keeps a device string valid while the
// plug-in is loaded, also after its device is closed or enumerated again.
std::deque<std::string> g_labels;
// The listed rates of the device opened last, for vezud_get_num_samplerates,
// which names no device.
std::atomic<int> g_lastRateCount{0};

constexpr long kReadTimeoutUs = 100000; // 0.1 s: how soon a stop is noticed
constexpr float kScale = 127.5f;         // SoapySDR's 1.0 on the contract's scale

// Text of a device (USB descriptors, a network name) made safe for a log line.
std::string printable(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    return out;
}

// "rtlsdr: Generic RTL2832U OEM :: 00000001": the driver, then the module's
// label or else the serial number.
std::string labelOf(const SoapySDR::Kwargs& args)
{
    const auto get = [&args](const char* key) {
        const auto it = args.find(key);
        return it == args.end() ? std::string() : it->second;
    };
    std::string driver = get("driver");
    std::string label = get("label");
    if (label.empty() && !get("serial").empty())
        label = "serial " + get("serial");
    if (driver.empty())
        driver = "SoapySDR";
    return printable(label.empty() ? driver : driver + ": " + label);
}

bool inRanges(const SoapySDR::RangeList& ranges, double value)
{
    for (const auto& range : ranges) {
        // Half a unit of slack: the host asks in whole hertz what a device
        // may report as a double.
        if (value >= range.minimum() - 0.5 && value <= range.maximum() + 0.5)
            return true;
    }
    return false;
}

uint64_t wholeHz(double value) { return value <= 0 ? 0 : static_cast<uint64_t>(std::llround(value)); }

// The samples of one read, scaled in place and handed to the host.
void deliver(vezud_device* device, vezud_iq* block, int count)
{
    for (int k = 0; k < count; ++k) {
        block[k].i *= kScale;
        block[k].q *= kScale;
    }
    device->callback(device->user, block, static_cast<uint32_t>(count));
}

// The receive thread: reads the active stream until a stop or an error that
// ends it.
void receive(vezud_device* device, size_t blockSize)
{
    std::vector<vezud_iq> block(blockSize);
    auto lastOverflowLog = std::chrono::steady_clock::time_point{};
    int errorsInARow = 0;
    while (!device->stopping.load()) {
        void* buffers[] = {block.data()};
        int flags = 0;
        long long timeNs = 0;
        int result = 0;
        try {
            result = device->soapy->readStream(device->stream, buffers, block.size(), flags, timeNs,
                                               kReadTimeoutUs);
        } catch (const std::exception& e) {
            SoapySDR::logf(SOAPY_SDR_ERROR, "MurvaneSoapy: reception from %s ended: %s", device->label, e.what());
            return;
        }
        if (result > 0) {
            errorsInARow = 0;
            deliver(device, block.data(), result);
        } else if (result == SOAPY_SDR_TIMEOUT) {
            device->timeouts.fetch_add(1);
        } else if (result == SOAPY_SDR_OVERFLOW) {
            // Samples were lost between the device and this thread; the
            // stream goes on. Said at most every 10 s, with the count.
            const uint64_t count = device->overflows.fetch_add(1) + 1;
            const auto now = std::chrono::steady_clock::now();
            if (count == 1 || now - lastOverflowLog >= std::chrono::seconds(10)) {
                SoapySDR::logf(SOAPY_SDR_WARNING, "MurvaneSoapy: %s overflowed, samples lost (%llu so far)",
                               device->label, static_cast<unsigned long long>(count));
                lastOverflowLog = now;
            }
        } else if (result == 0 || result == SOAPY_SDR_UNDERFLOW) {
            // Nothing this time.
        } else if (result == SOAPY_SDR_CORRUPTION || result == SOAPY_SDR_TIME_ERROR) {
            // A damaged packet: dropped; a run of them means the link is gone.
            if (++errorsInARow >= 100) {
                SoapySDR::logf(SOAPY_SDR_ERROR, "MurvaneSoapy: reception from %s ended: %s", device->label,
                               SoapySDR::errToStr(result));
                return;
            }
        } else {
            // A stream error: the device is gone or the driver gave up.
            SoapySDR::logf(SOAPY_SDR_ERROR, "MurvaneSoapy: reception from %s ended: %s", device->label,
                           SoapySDR::errToStr(result));
            return;
        }
    }
}

// Tears the stream down once the thread has ended. Under device->settings.
void closeStream(vezud_device* device)
{
    if (device->stream == nullptr)
        return;
    try {
        device->soapy->deactivateStream(device->stream);
    } catch (const std::exception&) {
        // A device that is gone cannot be deactivated; it is closed below.
    }
    try {
        device->soapy->closeStream(device->stream);
    } catch (const std::exception&) {
    }
    device->stream = nullptr;
}

// Reads the device's ranges and lists at opening. Under device->settings.
void readCapabilities(vezud_device* device)
{
    SoapySDR::Device& soapy = *device->soapy;
    // A transmitter only: opened, so that the host can ask and close it.
    if (soapy.getNumChannels(SOAPY_SDR_RX) == 0)
        return;
    device->rateRanges = soapy.getSampleRateRange(SOAPY_SDR_RX, 0);
    if (device->rateRanges.empty()) {
        for (const double rate : soapy.listSampleRates(SOAPY_SDR_RX, 0))
            device->rateRanges.emplace_back(rate, rate);
    }
    device->frequencyRanges = soapy.getFrequencyRange(SOAPY_SDR_RX, 0);
    device->gainRange = soapy.getGainRange(SOAPY_SDR_RX, 0);
    device->hasGainRange = device->gainRange.maximum() > device->gainRange.minimum();
    device->hasAutomaticGain = soapy.hasGainMode(SOAPY_SDR_RX, 0);
    for (const double rate : soapy.listSampleRates(SOAPY_SDR_RX, 0)) {
        if (rate >= 1 && rate <= UINT32_MAX)
            device->rates.push_back(static_cast<uint32_t>(std::llround(rate)));
    }
    std::sort(device->rates.begin(), device->rates.end());
    device->rxSamplerate.store(wholeHz(soapy.getSampleRate(SOAPY_SDR_RX, 0)));
    device->rxFrequency.store(wholeHz(soapy.getFrequency(SOAPY_SDR_RX, 0)));
}

} // namespace

extern "C" {

int vezud_init(void)
{
    SoapySDR::KwargsList found;
    try {
        const char* filter = std::getenv("MURVANE_SOAPY_DEVICE");
        found = SoapySDR::Device::enumerate(filter ? std::string(filter) : std::string());
    } catch (const std::exception& e) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "MurvaneSoapy: enumeration failed: %s", e.what());
        found.clear();
    }
    std::lock_guard lock(g_mutex);
    // Handles still open keep their entries: a second enumeration only adds.
    bool anyOpen = false;
    for (const bool open : g_open)
        anyOpen = anyOpen || open;
    if (anyOpen)
        return g_found.empty() ? 0 : 1;
    g_found = found;
    g_foundLabels.clear();
    for (const auto& args : g_found)
        g_foundLabels.push_back(g_labels.emplace_back(labelOf(args)).c_str());
    g_open.assign(g_found.size(), false);
    return g_found.empty() ? 0 : 1;
}

int vezud_get_num_devices(void)
{
    std::lock_guard lock(g_mutex);
    return static_cast<int>(g_found.size());
}

vezud_device* vezud_open_device(uint32_t index)
{
    SoapySDR::Kwargs args;
    const char* label = nullptr;
    {
        std::lock_guard lock(g_mutex);
        // SoapySDR hands out one device object per arguments, shared: a
        // second handle would not be exclusive.
        if (index >= g_found.size() || g_open[index])
            return nullptr;
        g_open[index] = true;
        args = g_found[index];
        label = g_foundLabels[index];
    }
    auto* device = new (std::nothrow) vezud_device{};
    if (device != nullptr) {
        device->index = index;
        device->label = label;
        try {
            device->soapy = SoapySDR::Device::make(args);
            std::lock_guard settings(device->settings);
            readCapabilities(device);
            // The contract's default: automatic gain.
            if (device->hasAutomaticGain) {
                device->soapy->setGainMode(SOAPY_SDR_RX, 0, true);
                device->automaticGain = true;
            }
            g_lastRateCount.store(static_cast<int>(device->rates.size()));
            return device;
        } catch (const std::exception& e) {
            SoapySDR::logf(SOAPY_SDR_ERROR, "MurvaneSoapy: cannot open %s: %s", label, e.what());
        }
        if (device->soapy != nullptr) {
            try {
                SoapySDR::Device::unmake(device->soapy);
            } catch (const std::exception&) {
            }
        }
        delete device;
    }
    std::lock_guard lock(g_mutex);
    g_open[index] = false;
    return nullptr;
}

int vezud_stop_rx(vezud_device* device)
{
    if (device == nullptr)
        return 0;
    device->stopping.store(true);
    if (device->thread.joinable())
        device->thread.join();
    std::lock_guard settings(device->settings);
    if (device->stream != nullptr) {
        closeStream(device);
        const uint64_t overflows = device->overflows.load();
        if (overflows > 0)
            SoapySDR::logf(SOAPY_SDR_INFO, "MurvaneSoapy: %s overflowed %llu times while receiving", device->label,
                           static_cast<unsigned long long>(overflows));
    }
    return 1;
}

int vezud_close_device(vezud_device* device)
{
    if (device == nullptr)
        return 0;
    // A host that closes without stopping: the thread must end first.
    vezud_stop_rx(device);
    try {
        SoapySDR::Device::unmake(device->soapy);
    } catch (const std::exception&) {
    }
    {
        std::lock_guard lock(g_mutex);
        if (device->index < g_open.size())
            g_open[device->index] = false;
    }
    delete device;
    return 1;
}

const char* vezud_get_device_string(vezud_device* device)
{
    return device == nullptr ? nullptr : device->label;
}

int vezud_set_rx_samplerate(vezud_device* device, uint64_t samplesPerSecond)
{
    if (device == nullptr)
        return 0;
    const auto rate = static_cast<double>(samplesPerSecond);
    std::lock_guard settings(device->settings);
    if (!inRanges(device->rateRanges, rate))
        return 0;
    try {
        device->soapy->setSampleRate(SOAPY_SDR_RX, 0, rate);
        device->rxSamplerate.store(wholeHz(device->soapy->getSampleRate(SOAPY_SDR_RX, 0)));
        return 1;
    } catch (const std::exception& e) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "MurvaneSoapy: %s: sample rate %.0f: %s", device->label, rate, e.what());
        return 0;
    }
}

int vezud_set_rx_frequency(vezud_device* device, uint64_t hz)
{
    if (device == nullptr)
        return 0;
    const auto frequency = static_cast<double>(hz);
    std::lock_guard settings(device->settings);
    if (!inRanges(device->frequencyRanges, frequency))
        return 0;
    try {
        device->soapy->setFrequency(SOAPY_SDR_RX, 0, frequency);
        device->rxFrequency.store(wholeHz(device->soapy->getFrequency(SOAPY_SDR_RX, 0)));
        return 1;
    } catch (const std::exception& e) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "MurvaneSoapy: %s: frequency %.0f Hz: %s", device->label, frequency, e.what());
        return 0;
    }
}

uint64_t vezud_get_rx_frequency(vezud_device* device)
{
    return device == nullptr ? 0 : device->rxFrequency.load();
}

uint64_t vezud_get_rx_samplerate(vezud_device* device)
{
    return device == nullptr ? 0 : device->rxSamplerate.load();
}

int vezud_start_rx(vezud_device* device, vezud_rx_callback callback, void* user)
{
    if (device == nullptr || callback == nullptr)
        return 0;
    std::lock_guard settings(device->settings);
    // Once per stop: a thread that ended on its own (the device went away) is
    // still to be stopped before reception starts again.
    if (device->thread.joinable() || device->stream != nullptr)
        return 0;
    size_t blockSize = 0;
    try {
        device->stream = device->soapy->setupStream(SOAPY_SDR_RX, SOAPY_SDR_CF32, {0});
        // About 5 ms of samples a block, at least the stream's own unit.
        const double rate = device->soapy->getSampleRate(SOAPY_SDR_RX, 0);
        blockSize = std::max<size_t>(device->soapy->getStreamMTU(device->stream),
                                     static_cast<size_t>(std::max(0.0, rate / 200.0)));
        blockSize = std::clamp<size_t>(blockSize, 1024, size_t{1} << 20);
        if (device->soapy->activateStream(device->stream) != 0) {
            closeStream(device);
            return 0;
        }
    } catch (const std::exception& e) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "MurvaneSoapy: %s cannot stream: %s", device->label, e.what());
        if (device->stream != nullptr)
            closeStream(device);
        return 0;
    }
    device->callback = callback;
    device->user = user;
    device->stopping.store(false);
    device->overflows.store(0);
    device->timeouts.store(0);
    try {
        device->thread = std::thread([device, blockSize] { receive(device, blockSize); });
    } catch (const std::system_error&) {
        closeStream(device);
        return 0;
    }
    return 1;
}

int vezud_set_rx_gain_mode(vezud_device* device, int mode)
{
    if (device == nullptr)
        return 0;
    if (mode != 0 && mode != 1)
        return 0;
    std::lock_guard settings(device->settings);
    const bool automatic = mode == 0;
    if (automatic && !device->hasAutomaticGain)
        return 0;
    try {
        if (device->hasAutomaticGain)
            device->soapy->setGainMode(SOAPY_SDR_RX, 0, automatic);
        device->automaticGain = automatic;
        // The gain asked for while the device ruled it comes into effect now.
        if (!automatic && device->manualGainSet)
            device->soapy->setGain(SOAPY_SDR_RX, 0, device->manualGain);
        return 1;
    } catch (const std::exception& e) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "MurvaneSoapy: %s: gain mode: %s", device->label, e.what());
        return 0;
    }
}

int vezud_get_rx_gain_range(vezud_device* device, float* minimum, float* maximum)
{
    if (device == nullptr || !device->hasGainRange)
        return 0;
    if (minimum != nullptr)
        *minimum = static_cast<float>(device->gainRange.minimum());
    if (maximum != nullptr)
        *maximum = static_cast<float>(device->gainRange.maximum());
    return 1;
}

int vezud_set_rx_gain(vezud_device* device, float gainDb)
{
    if (device == nullptr || !device->hasGainRange || !std::isfinite(gainDb))
        return 0;
    const double gain = gainDb;
    if (gain < device->gainRange.minimum() - 1e-3 || gain > device->gainRange.maximum() + 1e-3)
        return 0;
    std::lock_guard settings(device->settings);
    device->manualGain = gain;
    device->manualGainSet = true;
    // Under automatic gain the value waits for manual mode: setting it now
    // would take the gain out of the device's hands on some drivers.
    if (device->automaticGain)
        return 1;
    try {
        device->soapy->setGain(SOAPY_SDR_RX, 0, gain);
        return 1;
    } catch (const std::exception& e) {
        SoapySDR::logf(SOAPY_SDR_ERROR, "MurvaneSoapy: %s: gain %.1f dB: %s", device->label, gain, e.what());
        return 0;
    }
}

int vezud_get_supports_rx(vezud_device* device)
{
    if (device == nullptr)
        return 0;
    std::lock_guard settings(device->settings);
    try {
        return device->soapy->getNumChannels(SOAPY_SDR_RX) > 0 ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int vezud_get_num_samplerates(void)
{
    return g_lastRateCount.load();
}

int vezud_get_samplerates(vezud_device* device, uint32_t* rates)
{
    if (device == nullptr || rates == nullptr || device->rates.empty())
        return 0;
    // The caller made room for vezud_get_num_samplerates() values.
    const size_t room = static_cast<size_t>(std::max(0, g_lastRateCount.load()));
    for (size_t k = 0; k < device->rates.size() && k < room; ++k)
        rates[k] = device->rates[k];
    return 1;
}

int vezud_get_supports_tx(vezud_device*)
{
    return 0;
}

} // extern "C"
