// A VEZUD plug-in for the source's tests: its devices are described by a
// configuration the test sets, and every call is recorded. Compiled once per
// variant; OMIT_<function> leaves that export out.

#include "FakePlugin.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#ifndef FAKE_DEVICE_STRING
#define FAKE_DEVICE_STRING "fake receiver"
#endif

namespace {

struct FakeDevice {
    uint32_t index;
};

FakeDevice g_devices[32];
FakePluginConfig g_config;
std::mutex g_mutex; // guards the log and the callback
std::string g_calls;
vezud_rx_callback g_callback = nullptr;
void* g_user = nullptr;
std::atomic<uint64_t> g_frequency{0};
std::atomic<uint64_t> g_samplerate{2048000};

void record(const std::string& call)
{
    std::lock_guard lock(g_mutex);
    g_calls += call + ";";
}

std::string indexOf(vezud_device* device)
{
    return device ? std::to_string(reinterpret_cast<FakeDevice*>(device)->index) : std::string("null");
}

} // namespace

extern "C" {

VEZUD_EXPORT void fake_plugin_reset()
{
    std::lock_guard lock(g_mutex);
    g_config = FakePluginConfig();
    g_calls.clear();
    g_callback = nullptr;
    g_user = nullptr;
    g_frequency = 0;
    g_samplerate = g_config.rxSamplerate;
}

VEZUD_EXPORT FakePluginConfig* fake_plugin_config()
{
    return &g_config;
}

VEZUD_EXPORT const char* fake_plugin_calls()
{
    static std::string copy;
    std::lock_guard lock(g_mutex);
    copy = g_calls;
    return copy.c_str();
}

VEZUD_EXPORT int fake_plugin_emit(const vezud_iq* samples, uint32_t count)
{
    vezud_rx_callback callback;
    void* user;
    {
        std::lock_guard lock(g_mutex);
        callback = g_callback;
        user = g_user;
    }
    if (!callback)
        return 0;
    callback(user, samples, count);
    return 1;
}

#ifndef OMIT_vezud_init
int vezud_init(void)
{
    record("init");
    g_samplerate = g_config.rxSamplerate;
    return g_config.numDevices > 0;
}
#endif

#ifndef OMIT_vezud_get_num_devices
int vezud_get_num_devices(void)
{
    record("get_num_devices");
    return g_config.numDevices;
}
#endif

#ifndef OMIT_vezud_open_device
vezud_device* vezud_open_device(uint32_t index)
{
    record("open " + std::to_string(index));
    if (index >= 32 || (g_config.openFailMask >> index) & 1u)
        return nullptr;
    g_devices[index].index = index;
    return reinterpret_cast<vezud_device*>(&g_devices[index]);
}
#endif

#ifndef OMIT_vezud_close_device
int vezud_close_device(vezud_device* device)
{
    record("close " + indexOf(device));
    return device != nullptr;
}
#endif

#ifndef OMIT_vezud_get_device_string
const char* vezud_get_device_string(vezud_device* device)
{
    return device && !g_config.nullDeviceString ? FAKE_DEVICE_STRING : nullptr;
}
#endif

#ifndef OMIT_vezud_set_rx_samplerate
int vezud_set_rx_samplerate(vezud_device* device, uint64_t rate)
{
    record("set_samplerate " + std::to_string(rate));
    if (g_config.refuseSamplerate)
        return 0;
    if (g_config.followSetSamplerate)
        g_samplerate = rate;
    return device != nullptr;
}
#endif

#ifndef OMIT_vezud_set_rx_frequency
int vezud_set_rx_frequency(vezud_device* device, uint64_t hz)
{
    record("set_frequency " + std::to_string(hz));
    if (g_config.refuseFrequency)
        return 0;
    g_frequency = hz;
    return device != nullptr;
}
#endif

#ifndef OMIT_vezud_start_rx
int vezud_start_rx(vezud_device* device, vezud_rx_callback callback, void* user)
{
    record("start " + indexOf(device));
    if (g_config.refuseStart)
        return 0;
    std::lock_guard lock(g_mutex);
    g_callback = callback;
    g_user = user;
    return 1;
}
#endif

#ifndef OMIT_vezud_stop_rx
int vezud_stop_rx(vezud_device* device)
{
    record("stop " + indexOf(device));
    return device != nullptr;
}
#endif

#ifndef OMIT_vezud_get_rx_frequency
uint64_t vezud_get_rx_frequency(vezud_device* device)
{
    return device ? g_frequency.load() : 0;
}
#endif

#ifndef OMIT_vezud_get_rx_samplerate
uint64_t vezud_get_rx_samplerate(vezud_device* device)
{
    return device ? g_samplerate.load() : 0;
}
#endif

#ifndef OMIT_vezud_set_rx_gain_mode
int vezud_set_rx_gain_mode(vezud_device* device, int mode)
{
    record("gain_mode " + std::to_string(mode));
    return device != nullptr;
}
#endif

#ifndef OMIT_vezud_get_rx_gain_range
int vezud_get_rx_gain_range(vezud_device*, float*, float*)
{
    return 0;
}
#endif

#ifndef OMIT_vezud_set_rx_gain
int vezud_set_rx_gain(vezud_device* device, float gain)
{
    // Any float the host passes is recorded; a whole gain without decimals.
    char text[32];
    std::snprintf(text, sizeof text, "gain %g", static_cast<double>(gain));
    record(text);
    return device != nullptr;
}
#endif

#ifndef OMIT_vezud_get_supports_rx
int vezud_get_supports_rx(vezud_device* device)
{
    const uint32_t index = device ? reinterpret_cast<FakeDevice*>(device)->index : 0;
    record("supports_rx " + indexOf(device));
    return device && !((g_config.noRxMask >> index) & 1u);
}
#endif

} // extern "C"
