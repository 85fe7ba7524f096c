#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "PcmShaper.h"

// What the command line asks of a run without the window.
struct HeadlessOptions {
    std::string fileName;        // recording to replay; empty: the VEZUD device
    std::string inputFormat;     // cu8 | cs8 | cs16 | cf32: the recording is raw I/Q of that type
    bool frequencyGiven = false;  // --freq was given; a replay without it tunes the recording's centre
    bool sampleRateGiven = false; // --sample-rate was given (a raw recording's rate)
    std::string mode = "wfm";    // none | wfm | nfm | paging | ax25
    uint32_t frequency = 100000000;   // Hz, tuned station
    // Hz, receiver centre (live), or where a replayed recording was centred
    // (wins over what it says); none: centerOffStation(frequency, sampleRate)
    // live, what the recording says in a replay
    std::optional<uint32_t> centerFrequency;
    uint32_t sampleRate = 2048000;    // samples/s (live; a raw recording's rate when given)
    float gain = 25.0f;          // dB, with agc off
    bool agc = true;
    bool iqBalance = true;       // the I/Q balancer (DC and gain correction)
    std::string audioOut;        // WAV file instead of the sound card; "-": raw PCM on stdout
    uint32_t audioRate = 32000;  // frames/s of the WAV file or the raw stream, 8000..48000
    unsigned audioChannels = 2;  // 1 or 2
    std::string plugin;          // plug-in file instead of the default
    uint32_t historyMegabytes = 8;
    float volume = 0.2f;         // linear
    uint32_t ax25BitRate = 57600;      // bit/s
    std::string ax25Modulation = "BPSK"; // 2FSK | BPSK | AFSK
    uint32_t ax25TrainingBits = 1024;
    uint16_t kissPort = 0;       // KISS TCP server for the decoded AX.25 frames; 0: none
    std::string kissBind = "127.0.0.1"; // the address it listens on
    bool kissWait = false;       // reception starts once the first KISS client is connected
    bool json = false;           // decoded items as JSON lines on stdout, the log on stderr
};

class KissServer;
class SDRMasterDevice;

// The receiver centre for a station at frequency when none is given: a quarter
// of the sample rate below it (above it for a station below a quarter of the
// rate), so that the station's carrier is not at 0 Hz, where the I/Q balancer
// would take it for the converter's DC offset and remove it.
//   frequency: Hz; sampleRate: samples/s
uint32_t centerOffStation(uint32_t frequency, uint32_t sampleRate);

// The receiver object: audio to the WAV file audioOut, as raw 16-bit PCM to
// standard output when it is "-", or to the sound card when it is empty, in
// the shape given (files and stdout); the plug-in file plugin, or the
// default when it is empty.
std::unique_ptr<SDRMasterDevice> makeReceiver(const std::string& plugin, const std::string& audioOut,
                                              PcmShape shape = {});

// A frequency or rate of the command line in Hz: a number with an optional
// suffix k, M or G ("99.5M", "145800k", "433.92e6", "2.048M"), rounded to
// whole hertz; none if it is not one, negative, or above 2^32 - 1.
std::optional<uint32_t> parseFrequency(const std::string& text);

// The KISS server of --kiss-port, listening, its frames coming from the
// receiver's AX.25 decoder; null when kissPort is 0. When it cannot listen
// (address in use, not allowed) the reason goes to stderr and *failed is set.
// The server must outlive the receiver's decoding, or be stopped first.
std::unique_ptr<KissServer> startKissServer(SDRMasterDevice& sdr, uint16_t kissPort, const std::string& kissBind,
                                            bool* failed);

// Writes every decoded item (DecodedItems.h) as one JSON object on a line of
// out while it is installed: "time" first (replay: seconds from the start of
// the recording as the decoder counted them, to the millisecond; live: UTC in
// ISO 8601 with milliseconds), then "freq" (Hz) and "mode" of the run, then
// the item's own fields. Lines are written whole, one item at a time, and
// flushed. One at a time; uninstalls itself when destroyed.
class JsonLinesWriter {
public:
    JsonLinesWriter(std::FILE* out, bool replay, uint32_t frequency, std::string mode);
    ~JsonLinesWriter();
    JsonLinesWriter(const JsonLinesWriter&) = delete;
    JsonLinesWriter& operator=(const JsonLinesWriter&) = delete;

    // The line for item, without its line end.
    std::string line(const nlohmann::ordered_json& item) const;

private:
    static void onItem(const nlohmann::ordered_json& item);

    std::FILE* m_out;
    bool m_replay;
    uint32_t m_frequency;
    std::string m_mode;
};

// SIGINT and SIGTERM are recorded from here on instead of ending the process,
// so that an interrupt during start-up is not lost and ends a headless run
// cleanly. Called first thing in main.
void catchInterrupts();
// Back to the default actions (for the window); an interrupt recorded in the
// meantime is raised again, so it ends the process as it would have.
void releaseInterrupts();

// Runs the receiver with the console front end until the replayed file is
// used up and the chain has drained, or until SIGINT/SIGTERM. Returns the
// process's exit status.
int runHeadless(const HeadlessOptions& options);
