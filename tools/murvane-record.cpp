// murvane-record: receives from a VEZUD plug-in (a device, or the simulator)
// without the receiver window, prints what the source reports, and optionally
// records the samples as a recording that the receiver can replay.

#include <csignal>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "ConsoleFrontEnd.h"
#include "RecordingWriter.h"
#include "Spf.h"
#include "VEZUDSource.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void onInterrupt(int) { g_interrupted = 1; }

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Receives from a VEZUD plug-in and prints the source's reports once a second; with -o, records "
                 "the samples for replay, in the format the file name's extension names."};
    std::string plugin;
    uint64_t center = 100000000;
    uint64_t sampleRate = 2048000;
    double gain = 25;
    std::string agc = "on";
    double seconds = 10;
    std::string output;
    bool listDevices = false;
    app.add_option("--plugin", plugin, "plug-in file (default: Harnel.so beside this program, then on the library path)");
    app.add_option("--center", center, "centre frequency, Hz")->capture_default_str();
    app.add_option("--sample-rate", sampleRate, "samples/s")->capture_default_str()->check(CLI::Range(1, 100000000));
    app.add_option("--gain", gain, "receive gain, dB (with --agc off)")->capture_default_str();
    app.add_option("--agc", agc, "automatic gain control")->capture_default_str()->check(CLI::IsMember({"on", "off"}));
    app.add_option("--seconds", seconds, "how long to receive; 0: until interrupted")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    app.add_option("-o,--output", output,
                   "recording to write: .au (also a name without an extension; big-endian float I/Q with the "
                   "24-byte header, which keeps no rate: replay it with --sample-rate and --center unless it was recorded at "
                   "2048000 samples/s and 100 MHz), .wav (float, the "
                   "rate in the header), .sigmf-data or .sigmf-meta (the SigMF pair: rate and centre in the "
                   "metadata), .cu8, .cs8, .cs16, .cf32 or .cfile (raw I/Q: give the rate and centre to replay it)");
    app.add_flag("--list-devices", listDevices,
                 "list the devices the plug-in finds (each opened and closed again to read its name) and exit");
    app.set_version_flag("--version", std::string("murvane-record ") + MURVANE_VERSION);
    app.footer("Exit status: 0 done, 1 failed at run time, 2 bad usage.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version are "errors" of status 0; every other is bad usage.
        return app.exit(e) == 0 ? 0 : 2;
    }

    ConsoleFrontEnd console;
    if (listDevices) {
        VEZUDSource lister;
        if (!plugin.empty())
            lister.setPluginFile(plugin);
        std::vector<VEZUDSource::ListedDevice> devices;
        if (!lister.listDevices(&devices))
            return 1;
        if (devices.empty())
            std::printf("No device found\n");
        for (const auto& device : devices) {
            if (!device.opened)
                std::printf("%u: cannot be opened (in use?)\n", static_cast<unsigned>(device.index));
            else
                std::printf("%u: %s%s\n", static_cast<unsigned>(device.index), device.label.c_str(),
                            device.canReceive ? "" : " (cannot receive)");
        }
        return 0;
    }
    RecordingWriter recording;
    if (!output.empty()) {
        std::string error;
        if (!RecordingWriter::formatOf(output, &error)) {
            std::fprintf(stderr, "murvane-record: -o %s: %s\n", output.c_str(), error.c_str());
            return 2;
        }
        // The rate and centre asked for; the device's own, from its first block, replace them.
        if (!recording.open(output, static_cast<double>(sampleRate), static_cast<double>(center), "murvane-record",
                            &error)) {
            std::fprintf(stderr, "murvane-record: %s\n", error.c_str());
            return 1;
        }
    }

    auto source = std::make_unique<VEZUDSource>();
    if (!plugin.empty())
        source->setPluginFile(plugin);
    source->init();
    if (!source->hasDevice())
        return 1;
    // The order of the receiver's own start-up: gain mode, gain, rate, frequency.
    if (agc == "off")
        source->tagUseAGC(false);
    source->setGain(static_cast<float>(gain));
    source->setSampleRate(sampleRate);
    source->setCenterFreq(center);

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    source->start();

    const HighPrecisionTimer timer;
    double nextReport = 1.0;
    uint64_t total = 0;
    uint64_t sinceReport = 0;
    double power = 0, peak = 0;
    Chunk<Complex<float>> last;
    bool writeFailed = false;
    const auto take = [&](Chunk<Complex<float>>& chunk) {
        for (uint32_t i = 0; i < chunk.count; ++i) {
            const double re = chunk.samples[i].re, im = chunk.samples[i].im;
            power += re * re + im * im;
            peak = std::max({peak, std::fabs(re), std::fabs(im)});
        }
        if (total == 0) {
            recording.setSampleRate(chunk.sampleRate);
            recording.setCentre(chunk.centerFreq);
        }
        total += chunk.count;
        sinceReport += chunk.count;
        last = chunk;
        if (recording.isOpen() && !writeFailed && !recording.write(chunk.samples, chunk.count))
            writeFailed = true;
        delete[] chunk.samples;
        last.samples = nullptr;
    };

    while (!g_interrupted && !writeFailed && (seconds == 0 || timer.time() < seconds)) {
        Chunk<Complex<float>> chunk;
        source->getChunk(&chunk);
        if (chunk.samples) {
            take(chunk);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double now = timer.time();
        if (now >= nextReport) {
            ComputeSubtitleText();
            const double rms = sinceReport ? std::sqrt(power / (2.0 * double(sinceReport))) : 0.0;
            Log(spf("%6.1f s: %llu samples at %.6g MHz, %u samples/s, clock error %.1f ppm, level %.1f RMS, peak %.1f\n",
                    now, static_cast<unsigned long long>(total), last.centerFreq / 1e6, last.sampleRate,
                    static_cast<double>(last.clockError) * 1e6, rms, peak));
            sinceReport = 0;
            power = peak = 0;
            nextReport = std::floor(now) + 1.0;
        }
    }
    source->stop();
    for (;;) {
        Chunk<Complex<float>> chunk;
        source->getChunk(&chunk);
        if (!chunk.samples)
            break;
        take(chunk);
    }
    if (recording.isOpen()) {
        if (!recording.finish() || writeFailed) {
            std::fprintf(stderr, "murvane-record: cannot write %s\n", recording.error().c_str());
            return 1;
        }
        Log(DarkGreen, spf("Recorded %llu samples to %s\n", static_cast<unsigned long long>(total), output.c_str()));
    }
    return 0;
}
