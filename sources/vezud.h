/*
 * The VEZUD plug-in interface: the plain C functions through which Murvane
 * drives a receiver. A plug-in is a shared library exporting these functions
 * under their undecorated names; the program loads it at run time (dlopen) and
 * never links against a device library itself. The program keeps the library
 * loaded until it exits.
 *
 * Units and types
 *   frequency    uint64_t, Hz (the tuned centre frequency)
 *   sample rate  uint64_t, complex samples per second
 *   gain         float, dB
 *   gain mode    int: 0 = automatic gain control, 1 = manual gain
 *   results      int: 1 = yes / success, 0 = no / failure
 *
 * Threads
 *   [host]      called on the program's control thread (the window thread).
 *   [rx-thread] called from within the receive callback, on the plug-in's own
 *               receive thread; must return a stored value without blocking.
 *   A plug-in serialises access to its device as its device library requires:
 *   configuration calls arrive while the receive thread delivers blocks.
 *
 * Handles
 *   A device handle is opaque, made by vezud_open_device and released by
 *   vezud_close_device. A null handle passed to any function is harmless:
 *   nothing is done and 0 (or null) is returned.
 *
 * Order of the host's calls
 *   vezud_init once; vezud_get_num_devices; for index 0, 1, ... until a device
 *   is held: vezud_open_device, then vezud_get_supports_rx (a device that
 *   cannot receive is closed again); vezud_get_device_string; configuration
 *   (vezud_set_rx_gain_mode only when automatic gain is turned off,
 *   vezud_set_rx_gain, vezud_set_rx_samplerate, vezud_set_rx_frequency; again
 *   whenever the user changes a setting, also while receiving); vezud_start_rx
 *   once; callbacks; at shutdown vezud_stop_rx, then vezud_close_device.
 *   A plug-in therefore starts with automatic gain as its own default.
 */
#ifndef MURVANE_VEZUD_H
#define MURVANE_VEZUD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VEZUD_EXPORT __attribute__((visibility("default")))
#else
#define VEZUD_EXPORT
#endif

/* One complex sample: I then Q, each scaled so that the full scale of the
 * device's converter maps to ±127.5 (the scale of unsigned 8-bit samples after
 * subtracting 127.5). The memory layout of the program's Complex<float>. */
typedef struct vezud_iq {
    float i;
    float q;
} vezud_iq;

/* Opaque device handle; null means no device. */
typedef struct vezud_device vezud_device;

/* [rx-thread] Receives one block of `count` (>= 1) samples, in the order they
 * were received, one call at a time. `samples` (not null) belongs to the
 * plug-in and is valid only during the call: the host copies what it keeps.
 * `user` is the pointer given to vezud_start_rx. The host returns 0; plug-ins
 * ignore the result. */
typedef int (*vezud_rx_callback)(void* user, const vezud_iq* samples, uint32_t count);

/* ---- Functions the host requires (all fifteen must be exported) ---- */

/* [host] Enumerates the devices; called once, before any other call.
 * Returns 1 if at least one device is present, else 0. */
VEZUD_EXPORT int vezud_init(void);

/* [host] Number of devices vezud_init found: 0 if none or if enumeration
 * failed, never negative. */
VEZUD_EXPORT int vezud_get_num_devices(void);

/* [host] Opens device `index` (0 .. count-1) for exclusive use. Returns its
 * handle, or null if that device cannot be opened. */
VEZUD_EXPORT vezud_device* vezud_open_device(uint32_t index);

/* [host] Releases the device; the handle is not used afterwards. Returns 1, or
 * 0 for a null handle. */
VEZUD_EXPORT int vezud_close_device(vezud_device* device);

/* [host] Human-readable device name for the log: NUL-terminated 8-bit text
 * owned by the plug-in, valid while the plug-in is loaded; null for a null
 * handle. */
VEZUD_EXPORT const char* vezud_get_device_string(vezud_device* device);

/* [host] Sets the receive sample rate; the device may choose a nearby rate
 * (vezud_get_rx_samplerate tells which). Returns 1 on success. */
VEZUD_EXPORT int vezud_set_rx_samplerate(vezud_device* device, uint64_t samplesPerSecond);

/* [host] Tunes the receiver's centre frequency. Returns 1 on success. */
VEZUD_EXPORT int vezud_set_rx_frequency(vezud_device* device, uint64_t hz);

/* [host] Starts delivering blocks to `callback` on a thread of the plug-in,
 * with `user` passed back on every call. Returns 1 if reception started. */
VEZUD_EXPORT int vezud_start_rx(vezud_device* device, vezud_rx_callback callback, void* user);

/* [host] Stops reception. Returns only after the last callback has returned:
 * afterwards no callback is running or will run. Returns 1, or 0 for null. */
VEZUD_EXPORT int vezud_stop_rx(vezud_device* device);

/* [host, rx-thread] The frequency last set, Hz; 0 for a null handle. */
VEZUD_EXPORT uint64_t vezud_get_rx_frequency(vezud_device* device);

/* [host, rx-thread] The sample rate in effect, samples/s; 0 for a null handle. */
VEZUD_EXPORT uint64_t vezud_get_rx_samplerate(vezud_device* device);

/* [host] Gain mode 0 (automatic) or 1 (manual). Returns 1 on success. */
VEZUD_EXPORT int vezud_set_rx_gain_mode(vezud_device* device, int mode);

/* [host] Writes the lowest and highest receive gain, dB, through each pointer
 * that is not null. Returns 1 if the device reports a range, else 0 (and
 * writes nothing). */
VEZUD_EXPORT int vezud_get_rx_gain_range(vezud_device* device, float* minimum, float* maximum);

/* [host] Sets the manual receive gain, dB. Returns 1 on success. */
VEZUD_EXPORT int vezud_set_rx_gain(vezud_device* device, float gainDb);

/* [host] Whether the opened device can receive: 1 yes, 0 no. */
VEZUD_EXPORT int vezud_get_supports_rx(vezud_device* device);

/* ---- Optional functions a plug-in may export; the host never calls them ---- */

/* Number of supported sample rates. */
VEZUD_EXPORT int vezud_get_num_samplerates(void);
/* Writes the supported rates, Hz, ascending, into `rates` (room for
 * vezud_get_num_samplerates() values). Returns 1 if it wrote them. */
VEZUD_EXPORT int vezud_get_samplerates(vezud_device* device, uint32_t* rates);
/* Whether the device can transmit. */
VEZUD_EXPORT int vezud_get_supports_tx(vezud_device* device);

/* ---- Function pointer types, for the host's lookup by name ---- */

typedef int (*vezud_init_fn)(void);
typedef int (*vezud_get_num_devices_fn)(void);
typedef vezud_device* (*vezud_open_device_fn)(uint32_t index);
typedef int (*vezud_close_device_fn)(vezud_device* device);
typedef const char* (*vezud_get_device_string_fn)(vezud_device* device);
typedef int (*vezud_set_rx_samplerate_fn)(vezud_device* device, uint64_t samplesPerSecond);
typedef int (*vezud_set_rx_frequency_fn)(vezud_device* device, uint64_t hz);
typedef int (*vezud_start_rx_fn)(vezud_device* device, vezud_rx_callback callback, void* user);
typedef int (*vezud_stop_rx_fn)(vezud_device* device);
typedef uint64_t (*vezud_get_rx_frequency_fn)(vezud_device* device);
typedef uint64_t (*vezud_get_rx_samplerate_fn)(vezud_device* device);
typedef int (*vezud_set_rx_gain_mode_fn)(vezud_device* device, int mode);
typedef int (*vezud_get_rx_gain_range_fn)(vezud_device* device, float* minimum, float* maximum);
typedef int (*vezud_set_rx_gain_fn)(vezud_device* device, float gainDb);
typedef int (*vezud_get_supports_rx_fn)(vezud_device* device);

#ifdef __cplusplus
}
#endif

#endif /* MURVANE_VEZUD_H */
