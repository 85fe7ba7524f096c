// murvane: the receiver, with its window, or without one (--headless: log
// lines and RDS station lines on stdout, status on stderr).
//
// Built twice: as murvane, which runs headless itself and hands a run with the
// window to murvane-window beside it (so that a headless run never loads the
// window's libraries, whose start-up alone costs more CPU than a second of
// broadcast FM), and as murvane-window (MURVANE_WINDOW_PROGRAM), which parses
// the same command line and opens the window.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "DecodeMode.h"
#include "Headless.h"
#include "KissServer.h"
#include "Services.h"
#if defined(MURVANE_WINDOW_PROGRAM)
#include "WindowMain.h"
#endif

namespace {

#if defined(MURVANE_WINDOW_PROGRAM)
EnumDecodeMode decodeModeOf(const std::string& mode)
{
    if (mode == "wfm")
        return WFM;
    if (mode == "nfm")
        return NFM;
    if (mode == "paging")
        return Paging;
    if (mode == "ax25")
        return AX25;
    return None;
}
#endif

// Frequencies and rates with a suffix: "99.5M", "145800k", "433.92e6".
std::string toHertz(const std::string& text)
{
    const std::optional<uint32_t> hz = parseFrequency(text);
    if (!hz)
        throw CLI::ValidationError("not a frequency in Hz (a number, optionally with k, M or G): " + text);
    return std::to_string(*hz);
}

// Whether a window can be shown: a display to connect to, or a Qt platform
// named explicitly (QT_QPA_PLATFORM, for example offscreen).
bool windowPlatformNamed()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

#if !defined(MURVANE_WINDOW_PROGRAM)
// Replaces this process with murvane-window from this program's own folder,
// with the same command line. Returns only when that fails, with status 1.
int execWindowProgram(char** argv)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "murvane: cannot find the program's own folder: %s\n", std::strerror(errno));
        return 1;
    }
    self[n] = '\0';
    std::string path(self);
    path = path.substr(0, path.rfind('/') + 1) + "murvane-window";
    ::execv(path.c_str(), argv);
    std::fprintf(stderr, "murvane: cannot start the window program %s: %s (--headless runs without it)\n",
                 path.c_str(), std::strerror(errno));
    return 1;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    catchInterrupts();
    DebugLog("entered main");
    CLI::App app{"Murvane: a software-defined-radio receiver. Replays FILE (a sample file) or receives from the "
                 "VEZUD plug-in's device, in its window or headless."};
    HeadlessOptions options;
    bool headless = false;
    std::string agc = "on";
    std::string iqBalance = "on";
    uint32_t centerFrequency = 0;
    app.add_option("FILE", options.fileName, "sample file to replay instead of the radio");
    app.add_flag("--headless", headless, "run without the window: log on stdout, status on stderr");
    auto* mode = app.add_option("--mode", options.mode, "decode mode (headless default: wfm)")
                     ->capture_default_str()
                     ->check(CLI::IsMember({"none", "wfm", "nfm", "paging", "ax25"}));
    auto* freq = app.add_option("--freq", options.frequency, "tuned frequency, Hz (99.5M, 145800k and 433.92e6 work too)")
                     ->capture_default_str()
                     ->transform(toHertz);
    auto* center = app.add_option("--center", centerFrequency,
                                  "receiver centre frequency, Hz (live; default: a quarter of the sample rate "
                                  "below --freq, above it for a station below that, so the station is off 0 Hz); "
                                  "for a replay, where the recording was centred (default: what it says)")
                        ->transform(toHertz);
    auto* sampleRate = app.add_option("--sample-rate", options.sampleRate,
                                      "receiver sample rate, samples/s (live); the rate of a raw recording")
                           ->capture_default_str()
                           ->transform(toHertz)
                           ->check(CLI::Range(1u, 100000000u));
    app.add_option("--input-format", options.inputFormat,
                   "FILE is raw interleaved I/Q of this type, whatever its name (needs --sample-rate)")
        ->check(CLI::IsMember({"cu8", "cs8", "cs16", "cf32"}));
    auto* gain = app.add_option("--gain", options.gain, "receive gain, dB (with --agc off)")->capture_default_str();
    auto* agcOption =
        app.add_option("--agc", agc, "automatic gain control")->capture_default_str()->check(CLI::IsMember({"on", "off"}));
    auto* iqBalanceOption = app.add_option("--iq-balance", iqBalance,
                                           "I/Q balance: removes the DC offset and equalises the I and Q gains; "
                                           "off for a station at the centre frequency, whose carrier it takes for DC")
                                ->capture_default_str()
                                ->check(CLI::IsMember({"on", "off"}));
    auto* ax25Rate = app.add_option("--ax25-rate", options.ax25BitRate, "AX.25 bit rate, bit/s")
                         ->capture_default_str()
                         ->check(CLI::Range(300u, 230400u));
    auto* ax25Modulation = app.add_option("--ax25-modulation", options.ax25Modulation,
                                              "AX.25 modulation (AFSK: APRS, Bell 202 tones on FM, always 1200 bit/s)")
                               ->capture_default_str()
                               ->check(CLI::IsMember({"2FSK", "BPSK", "AFSK"}));
    auto* ax25Training = app.add_option("--ax25-training", options.ax25TrainingBits, "AX.25 training length, bits")
                             ->capture_default_str()
                             ->check(CLI::Range(8u, 1024u));
    uint32_t kissPort = 0;
    auto* kissPortOption =
        app.add_option("--kiss-port", kissPort,
                       "serve every decoded AX.25 frame to KISS clients (APRS and packet programs) on this TCP port")
            ->check(CLI::Range(1u, 65535u));
    app.add_option("--kiss-bind", options.kissBind, "address the KISS server listens on, IPv4 or IPv6")
        ->capture_default_str()
        ->needs(kissPortOption)
        ->check(CLI::Validator(
            [](const std::string& text) {
                return KissServer::isAddressLiteral(text) ? std::string() : "not an IPv4 or IPv6 address: " + text;
            },
            "ADDRESS"));
    app.add_flag("--kiss-wait", options.kissWait,
                 "headless: start reception only once the first KISS client has connected")
        ->needs(kissPortOption);
    auto* json = app.add_flag("--json", options.json,
                              "every decoded item as one JSON object per line on stdout, the log on stderr "
                              "(runs headless; fields in the README)");
    app.add_option("--audio-out", options.audioOut,
                   "write the audio to this WAV file instead of the sound card; - writes raw 16-bit little-endian "
                   "PCM to stdout (the log then goes to stderr)");
    app.add_option("--audio-rate", options.audioRate, "frames/s of the --audio-out file or stream")
        ->capture_default_str()
        ->check(CLI::Range(PcmShape::kMinRate, PcmShape::kMaxRate));
    app.add_option("--audio-channels", options.audioChannels, "channels of the --audio-out file or stream (1: the mean of left and right)")
        ->capture_default_str()
        ->check(CLI::Range(1u, 2u));
    app.add_option("--plugin", options.plugin, "VEZUD plug-in file (default: Harnel.so beside the program, then on "
                                               "the library path)");
    auto* history = app.add_option("--history-mb", options.historyMegabytes, "sample history, MB")
                        ->capture_default_str()
                        ->check(CLI::Range(4u, 100u));
    app.set_version_flag("--version", std::string("murvane ") + MURVANE_VERSION);
    app.footer("Exit status: 0 done, 1 failed at run time, 2 bad usage.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version are "errors" of status 0; every other is bad usage.
        return app.exit(e) == 0 ? 0 : 2;
    }
    if (options.json && options.audioOut == "-") {
        std::fprintf(stderr, "murvane: --json and --audio-out - cannot share stdout\n");
        return 2;
    }
    (void)json;
    options.kissPort = static_cast<uint16_t>(kissPort);
    options.frequencyGiven = freq->count() > 0;
    options.sampleRateGiven = sampleRate->count() > 0;
    options.agc = agc == "on";
    options.iqBalance = iqBalance == "on";
    if (center->count())
        options.centerFrequency = centerFrequency;

    if (options.json)
        headless = true;
    if (!headless && !windowPlatformNamed()) {
        std::fprintf(stderr, "murvane: no display to open the window on; running headless\n");
        headless = true;
    }
    if (headless)
        return runHeadless(options);
#if !defined(MURVANE_WINDOW_PROGRAM)
    // What the window takes from the command line, murvane-window parses again.
    (void)mode, (void)gain, (void)agcOption, (void)iqBalanceOption, (void)ax25Rate, (void)ax25Modulation,
        (void)ax25Training, (void)history;
    return execWindowProgram(argv);
#else
    releaseInterrupts();
    if (options.kissWait)
        std::fprintf(stderr, "murvane: --kiss-wait holds back headless runs only; the window receives at once\n");

    // The window: what the command line names wins over the stored settings.
    WindowRunOptions run;
    run.plugin = options.plugin;
    run.audioOut = options.audioOut;
    run.audioShape = PcmShape{options.audioRate, options.audioChannels};
    run.kissPort = options.kissPort;
    run.kissBind = options.kissBind;
    WindowOptions& form = run.form;
    form.fileName = options.fileName;
    form.recordingHints.rawType = recording::rawTypeNamed(options.inputFormat);
    if (sampleRate->count())
        form.recordingHints.sampleRate = options.sampleRate;
    if (center->count())
        form.recordingHints.centre = centerFrequency;
    if (mode->count())
        form.mode = decodeModeOf(options.mode);
    if (freq->count())
        form.frequency = options.frequency;
    // --freq without --center: the window puts the centre off the station (at
    // the rate it uses); neither: the stored centre.
    if (center->count())
        form.centerFrequency = centerFrequency;
    if (sampleRate->count())
        form.sampleRate = options.sampleRate;
    if (gain->count())
        form.gain = static_cast<int32_t>(std::lround(options.gain));
    if (agcOption->count())
        form.agc = options.agc;
    if (iqBalanceOption->count())
        form.iqBalance = options.iqBalance;
    if (ax25Rate->count())
        form.ax25BitRate = options.ax25BitRate;
    if (ax25Modulation->count())
        form.ax25Modulation = QString::fromStdString(options.ax25Modulation);
    if (ax25Training->count())
        form.ax25TrainingBits = options.ax25TrainingBits;
    if (history->count())
        form.historyMegabytes = options.historyMegabytes;
    return runWindow(argc, argv, run);
#endif
}
