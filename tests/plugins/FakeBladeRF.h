#pragma once

// The control functions of the fake libbladeRF (libfake_bladerf.so), which
// stands in for the real library under the bladeRF plug-in in the tests. The
// fake records every libbladeRF call in a log, one entry per call:
//   "get_device_list"            "open <index of the devinfo in the list>"
//   "close"                      "set_sample_rate <channel> <rate>"
//   "set_frequency <channel> <hz>"
//   "init_stream <buffers> <samples per buffer> <transfers> <format>"
//                                (format "sc16_q11" or its number)
//   "enable_module <channel> <0|1>"
//   "stream begin"  "stream returned <buffer index>|null"  "stream end"
//   "deinit_stream"
// and a misuse of the library as an entry starting with "error:" (a handle it
// did not give out, a returned buffer that is not one of the stream's, ...).

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Back to the defaults (one device, every call succeeding, the device setting
// any sample rate asked for, all-zero samples) with an empty log.
void fake_bladerf_reset(void);

// What bladerf_get_device_list returns: the number of devices (>= 0), or a
// negative libbladeRF error.
void fake_bladerf_set_device_list_result(int result);
// What bladerf_open_with_devinfo returns for the device at `index`.
void fake_bladerf_set_open_result(uint32_t index, int status);
// bladerf_set_sample_rate returns `status`; if it is >= 0 it reports `actual`
// as the rate set, otherwise it leaves `*actual` alone.
void fake_bladerf_set_sample_rate_result(int status, uint32_t actual);
void fake_bladerf_set_frequency_result(int status);
void fake_bladerf_set_init_stream_result(int status);
// What bladerf_enable_module returns when asked to enable.
void fake_bladerf_set_enable_result(int status);
// A negative `status`: bladerf_stream returns it at once, calling no callback.
void fake_bladerf_set_stream_result(int status);

// The raw SC16 words of every buffer: `count` words (an even number, I then Q
// per sample) repeated from the start of each buffer.
void fake_bladerf_set_stream_words(const uint16_t* words, size_t count);
// The sample counts of the first `count` callbacks (each at most the buffer
// size; -1: a full count with a null samples pointer); afterwards every
// callback gets a full buffer.
void fake_bladerf_set_stream_schedule(const int32_t* counts, size_t count);

void fake_bladerf_clear_log(void);
size_t fake_bladerf_log_size(void);
// Copies entry `index` as NUL-terminated text into `text` (room for `size`
// bytes, truncating); returns the entry's full length, 0 past the end.
size_t fake_bladerf_log_entry(size_t index, char* text, size_t size);
// Callbacks made with samples (a count > 0 and a buffer) by bladerf_stream.
uint64_t fake_bladerf_buffers_delivered(void);
// Devices opened and not yet closed.
int fake_bladerf_open_devices(void);

#ifdef __cplusplus
}
#endif
