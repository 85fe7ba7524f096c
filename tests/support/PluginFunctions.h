#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "vezud.h"

// One function of a loaded plug-in, by name, as whichever function pointer
// type it initialises; a function the plug-in does not export is a test
// failure (and a null pointer).
struct PluginSymbol {
    void* library;
    const char* name;

    template <class F>
    operator F() const
    {
        void* address = library ? dlsym(library, name) : nullptr;
        if (!address)
            ADD_FAILURE() << "the plug-in does not export " << name;
        return reinterpret_cast<F>(address);
    }
};

// The fifteen functions a host requires of a plug-in, looked up by name as the
// receiver does.
struct VezudFunctions {
    explicit VezudFunctions(void* library)
        : init(PluginSymbol{library, "vezud_init"}),
          getNumDevices(PluginSymbol{library, "vezud_get_num_devices"}),
          open(PluginSymbol{library, "vezud_open_device"}),
          close(PluginSymbol{library, "vezud_close_device"}),
          deviceString(PluginSymbol{library, "vezud_get_device_string"}),
          setRxSamplerate(PluginSymbol{library, "vezud_set_rx_samplerate"}),
          setRxFrequency(PluginSymbol{library, "vezud_set_rx_frequency"}),
          startRx(PluginSymbol{library, "vezud_start_rx"}),
          stopRx(PluginSymbol{library, "vezud_stop_rx"}),
          getRxFrequency(PluginSymbol{library, "vezud_get_rx_frequency"}),
          getRxSamplerate(PluginSymbol{library, "vezud_get_rx_samplerate"}),
          setRxGainMode(PluginSymbol{library, "vezud_set_rx_gain_mode"}),
          getRxGainRange(PluginSymbol{library, "vezud_get_rx_gain_range"}),
          setRxGain(PluginSymbol{library, "vezud_set_rx_gain"}),
          supportsRx(PluginSymbol{library, "vezud_get_supports_rx"})
    {
    }

    vezud_init_fn init;
    vezud_get_num_devices_fn getNumDevices;
    vezud_open_device_fn open;
    vezud_close_device_fn close;
    vezud_get_device_string_fn deviceString;
    vezud_set_rx_samplerate_fn setRxSamplerate;
    vezud_set_rx_frequency_fn setRxFrequency;
    vezud_start_rx_fn startRx;
    vezud_stop_rx_fn stopRx;
    vezud_get_rx_frequency_fn getRxFrequency;
    vezud_get_rx_samplerate_fn getRxSamplerate;
    vezud_set_rx_gain_mode_fn setRxGainMode;
    vezud_get_rx_gain_range_fn getRxGainRange;
    vezud_set_rx_gain_fn setRxGain;
    vezud_get_supports_rx_fn supportsRx;
};
