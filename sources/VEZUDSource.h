#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Block.h"
#include "ClockErrorEstimator.h"
#include "SampleQueue.h"
#include "vezud.h"

// The chain's live source: loads a VEZUD plug-in, opens the first device that
// can receive, forwards the receiver settings to it, and turns the blocks the
// plug-in delivers on its own thread into labelled chunks (centre frequency,
// sample rate, sequence number, clock error) in a queue that the chain pulls.
//
// Without a loadable plug-in file the source logs why and does nothing: every
// operation stays callable and has no effect.
class VEZUDSource : public Source<Complex<float>> {
public:
    // The plug-in file looked up by default: beside the program first, then
    // on the library search path.
    static constexpr const char* kDefaultPluginFile = "Harnel.so";

    VEZUDSource();
    ~VEZUDSource();
    VEZUDSource(const VEZUDSource&) = delete;
    VEZUDSource& operator=(const VEZUDSource&) = delete;

    // Names the plug-in file to load instead of the default (a path; a bare
    // name is taken from the working directory). Call before init.
    void setPluginFile(std::string path) { m_pluginFile = std::move(path); }

    // Loads the plug-in and opens a device. A plug-in that lacks a required
    // function, reports no device or has none that can receive ends the
    // program through Die. On the control thread, once.
    void init();

    // What the plug-in finds, for a listing: each device by its index, opened
    // in turn to read its label and closed again.
    struct ListedDevice {
        uint32_t index = 0;
        bool opened = false;    // false: it could not be opened (in use?)
        std::string label;      // the device string, when opened
        bool canReceive = false;
    };
    // Loads the plug-in and lists its devices, instead of init (not both).
    // False (with the reason logged) when the plug-in cannot be loaded.
    bool listDevices(std::vector<ListedDevice>* devices);

    // Settings, forwarded to the device (results ignored). Control thread.
    void setCenterFreq(uint64_t frequency); // Hz
    void setSampleRate(uint64_t rate);      // samples/s
    void setGain(float gain);               // dB
    void tagUseAGC(bool useAGC);            // gain mode 0 (automatic) or 1 (manual)
    // The centre frequency the device reports, Hz; 0 without a device. Control thread.
    uint64_t centerFreq() const;

    // Starts reception (once per run); stop ends it and closes the device. A
    // second stop, or destruction after stop, does nothing.
    void start();
    void stop();

    // The oldest queued block, or an empty chunk; notifies the sink after a
    // block so that it pulls again at once. Without a block it also looks
    // whether the device has gone quiet (checkStall). Worker thread.
    void getChunk(Chunk<Complex<float>>* chunk) override;
    bool hasPendingInput() const override { return m_queue.hasPendingInput(); }

    // A device that delivers nothing for kStallSeconds while receiving (it
    // was unplugged, or its driver gave up) is said in the log once, at `now`
    // seconds on the monotonic clock; that it delivers again, once too.
    static constexpr double kStallSeconds = 2.0;
    void checkStall(double now);

    // The index of the opened device (the key of its stored settings).
    uint32_t deviceIndex() const { return m_deviceIndex; }
    bool hasDevice() const { return m_device != nullptr; }
    // Byte limit of the queue between the plug-in's thread and the chain.
    void setQueueMaxSize(uint32_t bytes) { m_queue.setMaxSize(bytes); }

    // One block from the plug-in, received now. Plug-in thread.
    void onSamples(const Complex<float>* samples, uint32_t count);
    // The same, received at `now` seconds on the monotonic clock of
    // monotonicSeconds(); the clock error and its status line follow these
    // times, so tests can replay any block timing.
    void onSamplesAt(const Complex<float>* samples, uint32_t count, double now);
    // The monotonic clock of block timing, seconds.
    static double monotonicSeconds();
    // When the source was constructed, on that clock.
    double createdAt() const { return m_createdAt; }

private:
    struct Functions {
        vezud_init_fn init = nullptr;
        vezud_get_num_devices_fn getNumDevices = nullptr;
        vezud_open_device_fn openDevice = nullptr;
        vezud_close_device_fn closeDevice = nullptr;
        vezud_get_device_string_fn getDeviceString = nullptr;
        vezud_set_rx_samplerate_fn setRxSamplerate = nullptr;
        vezud_set_rx_frequency_fn setRxFrequency = nullptr;
        vezud_start_rx_fn startRx = nullptr;
        vezud_stop_rx_fn stopRx = nullptr;
        vezud_get_rx_frequency_fn getRxFrequency = nullptr;
        vezud_get_rx_samplerate_fn getRxSamplerate = nullptr;
        vezud_set_rx_gain_mode_fn setRxGainMode = nullptr;
        vezud_get_rx_gain_range_fn getRxGainRange = nullptr;
        vezud_set_rx_gain_fn setRxGain = nullptr;
        vezud_get_supports_rx_fn getSupportsRx = nullptr;
    };

    static int rxCallback(void* user, const vezud_iq* samples, uint32_t count);
    void* loadLibrary();
    void resolveFunctions();

    std::string m_pluginFile;              // empty: the default lookup
    uint32_t m_deviceIndex = 0;
    SampleQueue<Complex<float>, Complex<float>> m_queue{"device"};
    uint32_t m_blockCount = 0;             // plug-in thread
    std::mutex m_blockMutex;               // held while one block is handled; the plug-in thread only try-locks it
    std::atomic<double> m_lastBlockTime;   // monotonic s of the previous block (construction before the first)
    ClockErrorEstimator m_estimator;       // plug-in thread, after init
    double m_clockErrorShownAt;            // monotonic s of the last clock-error status line
    double m_createdAt;
    bool m_zeroRateReported = false;       // under m_blockMutex
    std::atomic<double> m_lastDelivery{0};  // monotonic s of the last block, or of start()
    std::atomic<bool> m_watching{false};    // between start() and stop(): a silence is a stall
    std::atomic<bool> m_stalled{false};     // the stall was said; the next block says it is over
    void* m_library = nullptr;             // never unloaded
    vezud_device* m_device = nullptr;      // written by init and (under m_blockMutex) by stop
    bool m_receiving = false;              // under m_blockMutex: blocks are taken
    bool m_started = false;                // control thread
    Functions m_fn;
};
