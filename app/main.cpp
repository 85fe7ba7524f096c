// murvane: the receiver. Without the desktop window (not part of this build
// yet) it runs headless: log lines and RDS station lines on stdout, status on
// stderr.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "Headless.h"

int main(int argc, char** argv)
{
    CLI::App app{"Murvane: a software-defined-radio receiver. Replays FILE (a sample file) or receives from the "
                 "VEZUD plug-in's device."};
    HeadlessOptions options;
    bool headless = false;
    std::string agc = "on";
    app.add_option("FILE", options.fileName, "sample file to replay instead of the radio");
    app.add_flag("--headless", headless, "run without the window: log on stdout, status on stderr");
    app.add_option("--mode", options.mode, "decode mode")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "wfm", "nfm", "paging", "ax25"}));
    app.add_option("--freq", options.frequency, "tuned frequency, Hz")->capture_default_str();
    app.add_option("--center", options.centerFrequency, "receiver centre frequency, Hz")->capture_default_str();
    app.add_option("--sample-rate", options.sampleRate, "receiver sample rate, samples/s")
        ->capture_default_str()
        ->check(CLI::Range(1u, 100000000u));
    app.add_option("--gain", options.gain, "receive gain, dB (with --agc off)")->capture_default_str();
    app.add_option("--agc", agc, "automatic gain control")->capture_default_str()->check(CLI::IsMember({"on", "off"}));
    app.add_option("--ax25-rate", options.ax25BitRate, "AX.25 bit rate, bit/s")
        ->capture_default_str()
        ->check(CLI::Range(300u, 230400u));
    app.add_option("--ax25-modulation", options.ax25Modulation, "AX.25 modulation")
        ->capture_default_str()
        ->check(CLI::IsMember({"2FSK", "BPSK"}));
    app.add_option("--ax25-training", options.ax25TrainingBits, "AX.25 training length, bits")
        ->capture_default_str()
        ->check(CLI::Range(8u, 1024u));
    app.add_option("--audio-out", options.audioOut, "write the audio to this WAV file instead of the sound card");
    app.add_option("--plugin", options.plugin, "VEZUD plug-in file (default: Harnel.so beside the program, then on "
                                               "the library path)");
    app.add_option("--history-mb", options.historyMegabytes, "sample history, MB")
        ->capture_default_str()
        ->check(CLI::Range(4u, 100u));
    app.set_version_flag("--version", std::string("murvane ") + MURVANE_VERSION);
    CLI11_PARSE(app, argc, argv);
    options.agc = agc == "on";

    if (!headless)
        std::fprintf(stderr, "murvane: the desktop window is not part of this build yet; running headless\n");
    return runHeadless(options);
}
