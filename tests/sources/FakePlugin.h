#pragma once

#include <cstdint>

#include "vezud.h"

// What a test sets in the fake plug-in before the source loads it, and the
// control functions the fake exports besides the plug-in interface.
struct FakePluginConfig {
    int numDevices = 1;
    uint32_t openFailMask = 0;     // bit i: vezud_open_device(i) returns null
    uint32_t noRxMask = 0;         // bit i: device i cannot receive
    bool nullDeviceString = false;
    uint64_t rxSamplerate = 2048000; // what vezud_get_rx_samplerate answers once set (and before)
    bool followSetSamplerate = true; // vezud_set_rx_samplerate changes rxSamplerate
    bool refuseSamplerate = false;   // vezud_set_rx_samplerate fails and changes nothing
    bool refuseFrequency = false;    // vezud_set_rx_frequency fails and changes nothing
    bool refuseStart = false;        // vezud_start_rx fails
};

extern "C" {
// Restores the defaults and clears the call log and the stored callback.
typedef void (*fake_plugin_reset_fn)();
typedef FakePluginConfig* (*fake_plugin_config_fn)();
// The calls made so far, each as "name args;" in order (e.g. "open 0;supports_rx 0;").
typedef const char* (*fake_plugin_calls_fn)();
// Calls the callback given to vezud_start_rx, on the calling thread, even after
// vezud_stop_rx (a misbehaving plug-in). Returns 0 if none was ever given.
typedef int (*fake_plugin_emit_fn)(const vezud_iq* samples, uint32_t count);
}
