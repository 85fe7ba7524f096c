// A fake libbladeRF: the functions the bladeRF plug-in calls, declared by the
// real <libbladeRF.h>, with devices that exist only in memory and a stream that
// fills its buffers from a pattern the test sets. See FakeBladeRF.h.

#include "FakeBladeRF.h"

#include <libbladeRF.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Answers libbladeRF calls from memory: a call takes the one lock, logs itself, checks any handle
// against the set of live ones and returns the status a test has preset. The fake_bladerf_
// functions write those presets and read the log back through the same shared state. A device is
// opened from the list, then carries a stream from init to deinit. bladerf_stream runs the
// callback on its caller's thread and takes the lock only to copy its settings and to log, so a
// test can query the fake meanwhile.
struct bladerf {
    size_t index; // in the device list it was opened from
};

// Made by bladerf_init_stream, freed by bladerf_deinit_stream. storage owns the sample memory and
// buffers holds the same pointers in the same order, so a pointer's position in buffers is the
// index the log reports.
struct bladerf_stream {
    struct bladerf* dev;
    bladerf_stream_cb callback;
    void* user;
    std::vector<std::unique_ptr<int16_t[]>> storage; // samples × 2 words each
    std::vector<void*> buffers;                       // what init_stream handed out
    // Capacity of one buffer in I/Q samples, and the upper limit of the count passed to the
    // callback.
    size_t samples;
};
// The struct's name, which the function bladerf_stream hides.
using Stream = struct bladerf_stream;

namespace {

// A stream whose callback never answers BLADERF_STREAM_SHUTDOWN ends after this
// many buffers (some 30 s at one buffer per millisecond), so a broken plug-in
// fails its test rather than hanging it.
constexpr int kStreamBufferCap = 30000;

struct FakeState {
    std::mutex mutex; // guards every member but delivered
    std::vector<std::string> log;
    // Both count and status: zero or more is the number of devices, a negative value is returned
    // as the error.
    int deviceListResult = 1;
    // Kept between calls, because open identifies a device by the address of its devinfo in this
    // array.
    std::unique_ptr<bladerf_devinfo[]> devices; // deviceCount entries
    size_t deviceCount = 0;
    // An index without an entry opens normally.
    std::map<uint32_t, int> openResults;
    int sampleRateStatus = 0;
    bool echoSampleRate = true; // report the requested rate as set
    uint32_t actualSampleRate = 0;
    int frequencyStatus = 0;
    int initStreamStatus = 0;
    int enableStatus = 0;
    int streamStatus = 0;
    std::vector<uint16_t> words{0, 0};
    std::vector<int32_t> schedule;
    std::set<struct bladerf*> openDevices;
    std::set<struct bladerf_stream*> streams;
    // Atomic because the stream loop adds to it without holding the mutex.
    std::atomic<uint64_t> delivered{0};
};

FakeState& state()
{
    // Built on first use; C++ runs this initialization once even if several threads arrive
    // together.
    static FakeState s;
    return s;
}

// The caller must already hold s.mutex. It is not recursive, so logEntry must not be called there
// instead.
void logLocked(FakeState& s, std::string entry)
{
    s.log.push_back(std::move(entry));
}

// For the stream loop, which logs between callbacks without holding the lock.
void logEntry(std::string entry)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    logLocked(s, std::move(entry));
}

// False, with an error entry, for a handle this library did not give out.
bool knownDevice(FakeState& s, struct bladerf* dev, const char* call)
{
    // The pointer is compared and not dereferenced, so a null or already closed handle ends in a
    // log entry rather than a crash.
    if (s.openDevices.count(dev) != 0) {
        return true;
    }
    logLocked(s, std::string("error: ") + call + " on a device that is not open");
    return false;
}

} // namespace

extern "C" {

// A negative preset returns before *devices or the previous list is touched. Otherwise the old
// array is freed and pointers into it become invalid.
int bladerf_get_device_list(struct bladerf_devinfo** devices)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    logLocked(s, "get_device_list");
    if (s.deviceListResult < 0) {
        return s.deviceListResult;
    }
    // A fresh array of exactly the devices present, so that AddressSanitizer
    // reports a read past its end.
    s.deviceCount = static_cast<size_t>(s.deviceListResult);
    // The trailing parentheses zero the entries. With no devices the pointer becomes null, which
    // open tests for.
    s.devices.reset(s.deviceCount > 0 ? new bladerf_devinfo[s.deviceCount]() : nullptr);
    for (size_t k = 0; k < s.deviceCount; ++k) {
        std::snprintf(s.devices[k].serial, sizeof s.devices[k].serial, "fake%zu", k);
        s.devices[k].instance = static_cast<unsigned>(k);
    }
    *devices = s.devices.get();
    return s.deviceListResult;
}

int bladerf_open_with_devinfo(struct bladerf** device, struct bladerf_devinfo* devinfo)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const bladerf_devinfo* first = s.devices.get();
    // The end is exclusive: with two devices the addresses of entries 0 and 1 pass, and the one
    // after them is refused.
    if (first == nullptr || devinfo < first || devinfo >= first + s.deviceCount) {
        logLocked(s, "error: open with a devinfo that is not in the list");
        return BLADERF_ERR_INVAL;
    }
    // The difference counts entries, not bytes, so the caller must pass a pointer into the list
    // itself; a copied devinfo has no index.
    const auto index = static_cast<size_t>(devinfo - first);
    logLocked(s, "open " + std::to_string(index));
    const auto result = s.openResults.find(static_cast<uint32_t>(index));
    // Only a negative preset fails the open; a positive one counts as success and the call still
    // returns 0.
    if (result != s.openResults.end() && result->second < 0) {
        return result->second;
    }
    auto* dev = new bladerf{index};
    s.openDevices.insert(dev);
    *device = dev;
    return 0;
}

void bladerf_close(struct bladerf* device)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    logLocked(s, "close");
    // The call is logged before this check, so closing an unknown handle leaves both a "close" and
    // an error entry.
    if (knownDevice(s, device, "close")) {
        s.openDevices.erase(device);
        delete device;
    }
}

int bladerf_set_sample_rate(struct bladerf* dev, bladerf_channel ch, bladerf_sample_rate rate,
                            bladerf_sample_rate* actual)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    logLocked(s, "set_sample_rate " + std::to_string(ch) + " " + std::to_string(rate));
    if (!knownDevice(s, dev, "set_sample_rate")) {
        return BLADERF_ERR_INVAL;
    }
    // With a failing preset *actual keeps the caller's value. A null actual is accepted, and then
    // only the status comes back.
    if (s.sampleRateStatus >= 0 && actual != nullptr) {
        *actual = s.echoSampleRate ? rate : s.actualSampleRate;
    }
    return s.sampleRateStatus;
}

int bladerf_set_frequency(struct bladerf* dev, bladerf_channel ch, bladerf_frequency frequency)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    logLocked(s, "set_frequency " + std::to_string(ch) + " " + std::to_string(frequency));
    if (!knownDevice(s, dev, "set_frequency")) {
        return BLADERF_ERR_INVAL;
    }
    return s.frequencyStatus;
}

int bladerf_enable_module(struct bladerf* dev, bladerf_channel ch, bool enable)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    logLocked(s, "enable_module " + std::to_string(ch) + (enable ? " 1" : " 0"));
    if (!knownDevice(s, dev, "enable_module")) {
        return BLADERF_ERR_INVAL;
    }
    // Disabling a known device succeeds whatever is preset, so a failed enable can be tested apart
    // from the clean-up.
    return enable ? s.enableStatus : 0;
}

int bladerf_init_stream(struct bladerf_stream** stream, struct bladerf* dev,
                        bladerf_stream_cb callback, void*** buffers, size_t num_buffers,
                        bladerf_format format, size_t samples_per_buffer, size_t num_transfers,
                        void* user_data)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string formatName =
        format == BLADERF_FORMAT_SC16_Q11 ? "sc16_q11" : std::to_string(static_cast<int>(format));
    logLocked(s, "init_stream " + std::to_string(num_buffers) + " " +
                     std::to_string(samples_per_buffer) + " " + std::to_string(num_transfers) +
                     " " + formatName);
    if (!knownDevice(s, dev, "init_stream")) {
        return BLADERF_ERR_INVAL;
    }
    if (s.initStreamStatus < 0) {
        return s.initStreamStatus;
    }
    // 3 buffers with 2 transfers pass; 2 buffers with 3 transfers do not. Nothing has been
    // allocated yet, so a refusal leaves nothing to release.
    if (num_buffers == 0 || num_transfers > num_buffers || samples_per_buffer == 0) {
        logLocked(s, "error: init_stream with inconsistent buffer counts");
        return BLADERF_ERR_INVAL;
    }
    auto* created = new Stream{dev, callback, user_data, {}, {}, samples_per_buffer};
    for (size_t k = 0; k < num_buffers; ++k) {
        // Two words per sample: 65536 samples take 131072 words, all zero at first.
        created->storage.emplace_back(new int16_t[2 * samples_per_buffer]());
        created->buffers.push_back(created->storage.back().get());
    }
    // From here on bladerf_stream and deinit accept the handle. The pointer array handed out next
    // belongs to the stream and dies with it.
    s.streams.insert(created);
    *stream = created;
    *buffers = created->buffers.data();
    return 0;
}

int bladerf_stream(struct bladerf_stream* stream, bladerf_channel_layout layout)
{
    FakeState& s = state();
    std::vector<uint16_t> words;
    std::vector<int32_t> schedule;
    {
        // Held for this block only: the callback loop below must run unlocked, or logEntry would
        // lock the mutex twice.
        std::lock_guard<std::mutex> lock(s.mutex);
        logLocked(s, "stream begin");
        if (s.streams.count(stream) == 0) {
            logLocked(s, "error: stream that init_stream did not make");
            return BLADERF_ERR_INVAL;
        }
        // Another layout is only logged and the stream still runs, so a test has to look for the
        // entry.
        if (layout != BLADERF_RX_X1) {
            logLocked(s, "error: stream layout " + std::to_string(static_cast<int>(layout)));
        }
        if (s.streamStatus < 0) {
            logLocked(s, "stream end");
            return s.streamStatus;
        }
        // Copies, so words or a schedule set later affect the next stream and not this one.
        words = s.words;
        schedule = s.schedule;
    }

    bladerf_metadata meta{};
    // Buffer 0 is filled first; after that the callback chooses the next one by returning it.
    void* buffer = stream->buffers[0];
    int status = 0;
    int n = 0;
    for (; n < kStreamBufferCap; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        size_t count = stream->samples;
        void* samples = buffer;
        if (static_cast<size_t>(n) < schedule.size()) {
            if (schedule[n] < 0) {
                // Only the pointer passed on is null: the count stays full and the buffer is still
                // filled.
                samples = nullptr;
            } else {
                // Clamped so that the fill cannot run past the buffer: a scheduled 70000 with
                // 65536 samples per buffer gives 65536.
                count = std::min(static_cast<size_t>(schedule[n]), stream->samples);
            }
        }
        auto* fill = static_cast<uint16_t*>(buffer);
        for (size_t w = 0; w < 2 * count; ++w) {
            // The pattern restarts with each buffer; with four words, word 5 is words[1].
            fill[w] = words[w % words.size()];
        }
        // Counted before the callback runs, so the total already includes the buffer being
        // handled.
        if (samples != nullptr && count > 0) {
            s.delivered.fetch_add(1);
        }
        void* next = stream->callback(stream->dev, stream, &meta, samples, count, stream->user);
        if (next == BLADERF_STREAM_SHUTDOWN) {
            logEntry("stream returned null");
            break;
        }
        // The callback must return the start address of one of the stream's buffers; its position
        // becomes the logged index.
        const auto found = std::find(stream->buffers.begin(), stream->buffers.end(), next);
        if (found == stream->buffers.end()) {
            logEntry("error: stream returned a buffer that is not the stream's");
            status = BLADERF_ERR_INVAL;
            break;
        }
        logEntry("stream returned " + std::to_string(found - stream->buffers.begin()));
        buffer = next;
    }
    // True only if no break ended the loop: a shutdown in the very last pass leaves n at 29999.
    if (n == kStreamBufferCap) {
        logEntry("error: the stream never shut down");
    }
    logEntry("stream end");
    return status;
}

void bladerf_deinit_stream(struct bladerf_stream* stream)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    logLocked(s, "deinit_stream");
    // erase returns how many entries it removed, so lookup and removal are one step and an unknown
    // pointer is never deleted.
    if (s.streams.erase(stream) == 0) {
        logLocked(s, "error: deinit_stream of a stream that init_stream did not make");
        return;
    }
    delete stream;
}

// Open devices, streams and the device array are left alone, so handles still held stay valid and
// counted.
void fake_bladerf_reset(void)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
    s.deviceListResult = 1;
    s.openResults.clear();
    s.sampleRateStatus = 0;
    s.echoSampleRate = true;
    s.actualSampleRate = 0;
    s.frequencyStatus = 0;
    s.initStreamStatus = 0;
    s.enableStatus = 0;
    s.streamStatus = 0;
    s.words = {0, 0};
    s.schedule.clear();
    s.delivered.store(0);
}

void fake_bladerf_set_device_list_result(int result)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.deviceListResult = result;
}

void fake_bladerf_set_open_result(uint32_t index, int status)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.openResults[index] = status;
}

void fake_bladerf_set_sample_rate_result(int status, uint32_t actual)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sampleRateStatus = status;
    // Echoing stays off until the next reset, whatever the status.
    s.echoSampleRate = false;
    s.actualSampleRate = actual;
}

void fake_bladerf_set_frequency_result(int status)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.frequencyStatus = status;
}

void fake_bladerf_set_init_stream_result(int status)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.initStreamStatus = status;
}

void fake_bladerf_set_enable_result(int status)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.enableStatus = status;
}

void fake_bladerf_set_stream_result(int status)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.streamStatus = status;
}

void fake_bladerf_set_stream_words(const uint16_t* words, size_t count)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A refused pattern leaves the previous one in force.
    if (words == nullptr || count < 2 || count % 2 != 0) {
        logLocked(s, "error: stream words must be I, Q pairs");
        return;
    }
    s.words.assign(words, words + count);
}

void fake_bladerf_set_stream_schedule(const int32_t* counts, size_t count)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.schedule.assign(counts, counts + count);
}

void fake_bladerf_clear_log(void)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.log.clear();
}

size_t fake_bladerf_log_size(void)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.log.size();
}

// Returns the full length, not the copied one, so a caller can ask with size 0 (text may then be
// null), allocate and call again.
size_t fake_bladerf_log_entry(size_t index, char* text, size_t size)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index >= s.log.size()) {
        if (size > 0) {
            text[0] = '\0';
        }
        return 0;
    }
    const std::string& entry = s.log[index];
    if (size > 0) {
        // One byte is kept for the NUL: a 10-character entry with size 8 copies 7 characters and
        // returns 10.
        const size_t n = std::min(entry.size(), size - 1);
        std::memcpy(text, entry.data(), n);
        text[n] = '\0';
    }
    return entry.size();
}

uint64_t fake_bladerf_buffers_delivered(void)
{
    return state().delivered.load();
}

int fake_bladerf_open_devices(void)
{
    FakeState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.openDevices.size());
}

} // extern "C"
