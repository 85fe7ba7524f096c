// The simulator plug-in: one receiver with no hardware behind it. Its band is
// synthesised from the built-in demo scene and delivered on the plug-in's own
// thread in fixed blocks, paced by the wall clock like a device's.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "SimulatedBand.h"
#include "vezud.h"

namespace {

constexpr uint32_t kBlockSamples = 16384;
constexpr uint64_t kMinRate = 200000;
constexpr uint64_t kMaxRate = 10000000;
constexpr uint64_t kDefaultFrequency = 100000000;
constexpr uint64_t kDefaultRate = 2048000;
// Further behind the schedule than this, the thread starts it again from now
// rather than delivering a burst of blocks to catch up.
constexpr std::chrono::milliseconds kMaxLag{250};
// The longest sleep between looks at the stop flag.
constexpr std::chrono::milliseconds kWakeEvery{20};

constexpr const char* kDeviceString =
    "Murvane simulator (demo band: FM 99.7 MHz with RDS, voice 100.1, pager 100.25, APRS 100.45, packet 100.6 MHz)";

static_assert(sizeof(vezud_iq) == sizeof(Complex<float>) && offsetof(vezud_iq, q) == offsetof(Complex<float>, im),
              "the callback hands out the band's samples as they are");

// The one device is open at most once at a time.
std::atomic<bool> g_open{false};

} // namespace

struct vezud_device {
    std::atomic<uint64_t> frequency{kDefaultFrequency};
    std::atomic<uint64_t> sampleRate{kDefaultRate};
    std::atomic<float> gainDb{simulator::kNominalGainDb};
    std::atomic<int> gainMode{0}; // 0 automatic, 1 manual
    std::atomic<bool> stop{false};

    // Used by the receive thread only while it runs.
    simulator::SimulatedBand band{simulator::SimulatedBand::demoScene(), double(kDefaultRate),
                                  double(kDefaultFrequency)};
    vezud_rx_callback callback = nullptr;
    void* user = nullptr;

    std::thread thread; // host thread only
};

namespace {

using Clock = std::chrono::steady_clock;

// Wall time of `blocks` blocks at `rate` samples/s.
Clock::duration blockTime(uint64_t blocks, uint64_t rate)
{
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(blocks) * kBlockSamples / double(rate)));
}

// The receive thread's body. A type of this file, so that what std::thread
// makes of it is not exported along with the vezud_ functions.
struct Receiver {
    vezud_device* device;
    void operator()() const;
};

// The k-th block of a schedule (k = 1, 2, ...) is delivered no earlier than
// start + k·kBlockSamples/rate, when a device would have received its last
// sample; a new rate starts a new schedule where the last one left off.
void Receiver::operator()() const
{
    try {
        std::vector<Complex<float>> block(kBlockSamples);
        Clock::time_point start = Clock::now();
        uint64_t delivered = 0; // blocks since start
        uint64_t scheduleRate = device->sampleRate.load();
        while (!device->stop.load()) {
            const uint64_t rate = device->sampleRate.load();
            if (rate != scheduleRate) {
                start += blockTime(delivered, scheduleRate);
                delivered = 0;
                scheduleRate = rate;
            }
            simulator::SimulatedBand& band = device->band;
            band.setSampleRate(double(rate));
            band.setFrequency(double(device->frequency.load()));
            band.setGain(device->gainMode.load() == 1, device->gainDb.load());
            band.generate(block.data(), kBlockSamples);

            Clock::time_point due = start + blockTime(delivered + 1, rate);
            Clock::time_point now = Clock::now();
            if (now - due > kMaxLag) {
                start = now - blockTime(1, rate);
                delivered = 0;
                due = now;
            }
            while (now < due && !device->stop.load()) {
                std::this_thread::sleep_until(std::min(due, now + kWakeEvery));
                now = Clock::now();
            }
            if (device->stop.load())
                break;
            device->callback(device->user, reinterpret_cast<const vezud_iq*>(block.data()), kBlockSamples);
            ++delivered;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Murvane simulator: reception stopped: %s\n", e.what());
    }
}

} // namespace

extern "C" {

int vezud_init(void) { return 1; }

int vezud_get_num_devices(void) { return 1; }

vezud_device* vezud_open_device(uint32_t index)
{
    if (index != 0 || g_open.exchange(true))
        return nullptr;
    try {
        return new vezud_device;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Murvane simulator: cannot open: %s\n", e.what());
        g_open = false;
        return nullptr;
    }
}

int vezud_stop_rx(vezud_device* device)
{
    if (!device)
        return 0;
    device->stop = true;
    if (device->thread.joinable())
        device->thread.join();
    return 1;
}

int vezud_close_device(vezud_device* device)
{
    if (!device)
        return 0;
    vezud_stop_rx(device);
    delete device;
    g_open = false;
    return 1;
}

const char* vezud_get_device_string(vezud_device* device) { return device ? kDeviceString : nullptr; }

int vezud_set_rx_samplerate(vezud_device* device, uint64_t samplesPerSecond)
{
    if (!device || samplesPerSecond < kMinRate || samplesPerSecond > kMaxRate)
        return 0;
    device->sampleRate = samplesPerSecond;
    return 1;
}

int vezud_set_rx_frequency(vezud_device* device, uint64_t hz)
{
    if (!device || hz == 0)
        return 0;
    device->frequency = hz;
    return 1;
}

int vezud_start_rx(vezud_device* device, vezud_rx_callback callback, void* user)
{
    if (!device || !callback || device->thread.joinable())
        return 0;
    device->stop = false;
    device->callback = callback;
    device->user = user;
    try {
        device->thread = std::thread(Receiver{device});
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "Murvane simulator: cannot start the receive thread: %s\n", e.what());
        return 0;
    }
    return 1;
}

uint64_t vezud_get_rx_frequency(vezud_device* device) { return device ? device->frequency.load() : 0; }

uint64_t vezud_get_rx_samplerate(vezud_device* device) { return device ? device->sampleRate.load() : 0; }

int vezud_set_rx_gain_mode(vezud_device* device, int mode)
{
    if (!device || (mode != 0 && mode != 1))
        return 0;
    device->gainMode = mode;
    return 1;
}

int vezud_get_rx_gain_range(vezud_device* device, float* minimum, float* maximum)
{
    if (!device)
        return 0;
    if (minimum)
        *minimum = simulator::kGainMinDb;
    if (maximum)
        *maximum = simulator::kGainMaxDb;
    return 1;
}

int vezud_set_rx_gain(vezud_device* device, float gainDb)
{
    if (!device || std::isnan(gainDb))
        return 0;
    device->gainDb = std::clamp(gainDb, simulator::kGainMinDb, simulator::kGainMaxDb);
    return 1;
}

int vezud_get_supports_rx(vezud_device* device) { return device ? 1 : 0; }

} // extern "C"
