#include "Headless.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cctype>
#include <cmath>
#include <ctime>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "ConsoleFrontEnd.h"
#include "DecodedItems.h"
#include "KissServer.h"
#include "SDRMasterDevice.h"
#include "Services.h"
#include "Spf.h"
#include "RawAudioOutput.h"
#include "WavFileOutput.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void onInterrupt(int) { g_interrupted = 1; }

// The RDS station line, printed as a log line once it has stood for a second
// (while the RadioText fills in, it changes with every group); the last one
// is printed when the run ends.
class StationLinePrinter {
public:
    static StationLinePrinter& instance()
    {
        static StationLinePrinter printer;
        return printer;
    }

    static void onRDSText(const char* first, const char*) { instance().set(first ? first : ""); }

    void set(const std::string& line)
    {
        std::lock_guard lock(m_mutex);
        m_pending = line;
        m_changedAt = std::chrono::steady_clock::now();
    }

    void poll(bool final)
    {
        std::lock_guard lock(m_mutex);
        if (m_pending.empty() || m_pending == m_printed)
            return;
        if (!final && std::chrono::steady_clock::now() - m_changedAt < std::chrono::seconds(1))
            return;
        // The RadioText is padded to 64 characters; a terminal line need not be.
        std::string line = m_pending;
        line.erase(line.find_last_not_of(" \n") + 1);
        Log(DarkCyan, "RDS: " + line + "\n");
        m_printed = m_pending;
    }

private:
    std::mutex m_mutex; // guards the lines and the time below
    std::string m_pending, m_printed;
    std::chrono::steady_clock::time_point m_changedAt;
};

bool isReadableRegularFile(const std::string& name)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return std::ifstream(name, std::ios::binary).is_open();
}

std::mutex g_jsonMutex; // guards g_jsonWriter and every line written
JsonLinesWriter* g_jsonWriter = nullptr;

// "2026-12-21T15:04:05.123Z" for now.
std::string utcNow()
{
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(now));
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    return spf("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
               utc.tm_min, utc.tm_sec, static_cast<int>(now.time_since_epoch().count() % 1000));
}

} // namespace

JsonLinesWriter::JsonLinesWriter(std::FILE* out, bool replay, uint32_t frequency, std::string mode)
    : m_out(out), m_replay(replay), m_frequency(frequency), m_mode(std::move(mode))
{
    std::lock_guard lock(g_jsonMutex);
    MURVANE_ASSERT(!g_jsonWriter);
    g_jsonWriter = this;
    decodedItemFunc.store(&JsonLinesWriter::onItem);
}

JsonLinesWriter::~JsonLinesWriter()
{
    decodedItemFunc.store(nullptr);
    std::lock_guard lock(g_jsonMutex);
    g_jsonWriter = nullptr;
}

std::string JsonLinesWriter::line(const nlohmann::ordered_json& item) const
{
    nlohmann::ordered_json out;
    if (m_replay) {
        // Milliseconds; an item found within the filters' delay of the start
        // would otherwise come out a little before it.
        const double seconds = item.contains("time") ? item["time"].get<double>() : 0.0;
        out["time"] = std::max(0.0, std::round(seconds * 1000.0)) / 1000.0;
    } else {
        out["time"] = utcNow();
    }
    out["freq"] = m_frequency;
    out["mode"] = m_mode;
    for (const auto& [key, value] : item.items())
        if (key != "time")
            out[key] = value;
    // Texts of the air are valid UTF-8 (airText); replace guards the rest.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void JsonLinesWriter::onItem(const nlohmann::ordered_json& item)
{
    std::lock_guard lock(g_jsonMutex);
    if (!g_jsonWriter)
        return;
    const std::string text = g_jsonWriter->line(item) + "\n";
    std::fwrite(text.data(), 1, text.size(), g_jsonWriter->m_out);
    std::fflush(g_jsonWriter->m_out);
}

std::optional<uint32_t> parseFrequency(const std::string& text)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    double scale = 1.0;
    if (used + 1 == text.size()) {
        switch (text[used]) {
        case 'k': case 'K': scale = 1e3; break;
        case 'M': scale = 1e6; break;
        case 'G': case 'g': scale = 1e9; break;
        default: return std::nullopt;
        }
    } else if (used != text.size()) {
        return std::nullopt;
    }
    const double hz = std::round(value * scale);
    if (!(hz >= 0.0 && hz <= 4294967295.0))
        return std::nullopt;
    return static_cast<uint32_t>(hz);
}

void catchInterrupts()
{
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}

void releaseInterrupts()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (g_interrupted)
        std::raise(SIGINT);
}

uint32_t centerOffStation(uint32_t frequency, uint32_t sampleRate)
{
    const uint32_t quarter = sampleRate / 4;
    // Below a quarter of the rate the sum is below half the rate: no overflow.
    return frequency < quarter ? frequency + quarter : frequency - quarter;
}

std::unique_ptr<SDRMasterDevice> makeReceiver(const std::string& plugin, const std::string& audioOut,
                                              PcmShape shape)
{
    std::unique_ptr<AudioOutput> audio;
    if (audioOut == "-") {
        // A reader that goes away is a write error, not the end of the process.
        std::signal(SIGPIPE, SIG_IGN);
        audio = std::make_unique<RawAudioOutput>(STDOUT_FILENO, "standard output", shape);
    } else if (!audioOut.empty()) {
        audio = std::make_unique<WavFileOutput>(audioOut, WavFileOutput::kMaxDataBytes, shape);
    }
    auto sdr = std::make_unique<SDRMasterDevice>(std::move(audio));
    if (!plugin.empty())
        sdr->setPluginFile(plugin);
    return sdr;
}

std::unique_ptr<KissServer> startKissServer(SDRMasterDevice& sdr, uint16_t kissPort, const std::string& kissBind,
                                            bool* failed)
{
    *failed = false;
    if (kissPort == 0)
        return nullptr;
    auto server = std::make_unique<KissServer>();
    std::string error;
    if (!server->start(kissBind, kissPort, &error)) {
        std::fprintf(stderr, "murvane: %s\n", error.c_str());
        *failed = true;
        return nullptr;
    }
    KissServer* kiss = server.get();
    sdr.setAX25FrameListener([kiss](const unsigned char* frame, size_t size) { kiss->sendFrame(frame, size); });
    return server;
}

int runHeadless(const HeadlessOptions& options)
{
    // An interrupt while the plug-in loads or the device opens (which can take
    // seconds) ends the program as cleanly as one later.
    catchInterrupts();
    if (g_interrupted)
        return 0;
    // Audio or JSON lines on stdout: the log goes to stderr with the status.
    ConsoleFrontEnd console(options.audioOut == "-" || options.json ? stderr : stdout, stderr);
    std::unique_ptr<JsonLinesWriter> json;
    setRDSTextFunc.store(&StationLinePrinter::onRDSText);
    // On every way out, before the console goes.
    struct RdsTextDetach {
        ~RdsTextDetach() { setRDSTextFunc.store(nullptr); }
    } rdsTextDetach;

    // The KISS server listens before the plug-in loads: a port in use ends
    // the run at once. It outlives the receiver, whose decoder feeds it.
    std::unique_ptr<KissServer> kiss;
    auto sdr = makeReceiver(options.plugin, options.audioOut, PcmShape{options.audioRate, options.audioChannels});
    // An audio file asked for and not writable ends the run: no silent loss.
    if (const std::string why = sdr->waveOutSink().outputFailure(); !why.empty()) {
        std::fprintf(stderr, "murvane: %s\n", why.c_str());
        return 1;
    }
    bool kissFailed = false;
    kiss = startKissServer(*sdr, options.kissPort, options.kissBind, &kissFailed);
    if (kissFailed)
        return 1;
    recording::Hints hints;
    hints.rawType = recording::rawTypeNamed(options.inputFormat);
    if (options.sampleRateGiven)
        hints.sampleRate = options.sampleRate;
    if (options.centerFrequency)
        hints.centre = *options.centerFrequency;
    sdr->init(options.fileName, hints);
    if (g_interrupted)
        return 0; // the receiver closes the audio file with its sizes as it goes

    uint32_t frequency = options.frequency;
    if (sdr->replaying()) {
        // The source has said why it cannot replay; an empty file is not an error.
        if (!sdr->replayError().empty())
            return 1;
        const ReplaySource& replay = sdr->replaySource();
        if (replay.samplesLeft() == 0) {
            if (!isReadableRegularFile(options.fileName))
                return 1;
            Notice(spf("Sample file %s holds no samples; nothing to replay\n", options.fileName.c_str()));
            return 0;
        }
        // The recording covers its centre ± half its rate.
        const double centre = replay.replayCentre();
        const double half = replay.replayRate() / 2.0;
        if (!options.frequencyGiven)
            frequency = static_cast<uint32_t>(std::lround(centre));
        if (frequency < centre - half || frequency > centre + half) {
            std::fprintf(stderr, "murvane: %.6f MHz is outside the recording's band, %.6f to %.6f MHz\n",
                         frequency * 1e-6, (centre - half) * 1e-6, (centre + half) * 1e-6);
            return 2;
        }
    }
    if (!sdr->replaying() && !sdr->vezudSource().hasDevice())
        return 1;
    if (options.json)
        json = std::make_unique<JsonLinesWriter>(stdout, sdr->replaying(), frequency, options.mode);

    // The window's order of applying the stored settings: mode, volume, gain,
    // sample rate, frequencies.
    if (options.mode == "wfm")
        sdr->setWFMMode();
    else if (options.mode == "nfm")
        sdr->setNFMMode();
    else if (options.mode == "paging")
        sdr->setPagingMode();
    else if (options.mode == "ax25")
        sdr->setAX25Mode();
    else
        sdr->setNoneMode();
    sdr->setVolume(options.volume);
    sdr->setAX25BitRate(options.ax25BitRate);
    sdr->setAX25Modulation(options.ax25Modulation == "2FSK"   ? AX25Decoder::FSK2
                           : options.ax25Modulation == "AFSK" ? AX25Decoder::AFSK
                                                              : AX25Decoder::BPSK);
    sdr->setAX25TrainingBits(options.ax25TrainingBits);
    sdr->setIQBalance(options.iqBalance);
    sdr->tagUseAGC(options.agc);
    sdr->setGain(options.gain);
    sdr->setSampleRate(options.sampleRate);
    const uint32_t center = options.centerFrequency.value_or(centerOffStation(frequency, options.sampleRate));
    sdr->setCenterFreq(center);
    sdr->setFrequency(frequency);
    // Where the device says it is centred: the centre may have been chosen
    // here, and a device may round it.
    if (!sdr->replaying())
        Notice(DarkGreen, spf("Receiving %.6f MHz with the device centred at %.6f MHz\n", frequency * 1e-6,
                           static_cast<double>(sdr->vezudSource().centerFreq()) * 1e-6));
    sdr->setSampleDumperMaxSize(options.historyMegabytes * 1024u * 1024u);

    if (kiss && options.kissWait) {
        Notice(spf("Waiting for a KISS client on port %u before reception starts\n", static_cast<unsigned>(kiss->port())));
        while (!g_interrupted && kiss->stats().clients == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!g_interrupted)
        sdr->startAllSinks();

    // A replay has drained once the file is used up and neither audio nor
    // decoded symbols nor RDS bits have moved for a while (every worker looks for work at
    // least every 10 ms); without a decoder (mode none) the front's pull is
    // synchronous, so the file being used up is enough after a short grace.
    using Clock = std::chrono::steady_clock;
    const bool decoding = options.mode != "none";
    const auto quiet = decoding ? std::chrono::milliseconds(150) : std::chrono::milliseconds(50);
    auto drainProgress = [&sdr] {
        // The RDS branch runs on its own thread behind the audio.
        return sdr->waveOutSink().framesConsumed() + sdr->pagingDecoder().progress() +
               sdr->ax25Decoder().samplesTaken() + sdr->fmDecoder().rdsDecoder().bitsTaken();
    };
    uint64_t lastFrames = drainProgress();
    Clock::time_point lastProgress = Clock::now();
    auto nextSubtitle = Clock::now();
    // A replay that takes longer than two seconds shows how far it is on a
    // terminal's stderr: position, total, times real time.
    const auto replayStart = Clock::now();
    auto nextProgress = replayStart + std::chrono::seconds(2);
    auto showProgress = [&](Clock::time_point now) {
        const ReplaySource& replay = sdr->replaySource();
        const double rate = replay.replayRate();
        const double total = static_cast<double>(replay.samplesTotal()) / rate;
        const double position = total - static_cast<double>(replay.samplesLeft()) / rate;
        const double elapsed = std::chrono::duration<double>(now - replayStart).count();
        console.showProgress(spf("%.1f s of %.1f s, %.1f times real time", position, total, position / elapsed));
    };
    int status = 0;
    while (!g_interrupted) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (const std::string why = sdr->waveOutSink().outputFailure(); !why.empty()) {
            std::fprintf(stderr, "murvane: %s\n", why.c_str());
            status = 1;
            break;
        }
        const auto now = Clock::now();
        if (now >= nextSubtitle) {
            ComputeSubtitleText();
            StationLinePrinter::instance().poll(false);
            nextSubtitle = now + std::chrono::milliseconds(250);
        }
        if (!sdr->replaying())
            continue;
        if (now >= nextProgress) {
            showProgress(now);
            nextProgress = now + std::chrono::milliseconds(250);
        }
        const uint64_t frames = drainProgress();
        if (frames != lastFrames || sdr->replaySource().samplesLeft() != 0) {
            lastFrames = frames;
            lastProgress = now;
        } else if (now - lastProgress >= quiet) {
            break;
        }
    }
    console.showProgress({});
    sdr->stopAllSinks();
    if (sdr->replaying())
        sdr->endOfStream();
    // Closing the audio file writes its sizes: a failure there is a failure too.
    if (const std::string why = sdr->waveOutSink().outputFailure(); status == 0 && !why.empty()) {
        std::fprintf(stderr, "murvane: %s\n", why.c_str());
        status = 1;
    }
    StationLinePrinter::instance().poll(true);
    setRDSTextFunc.store(nullptr);
    sdr.reset();
    json.reset();
    // The frames decoded last are still sent to the clients.
    if (kiss)
        kiss->stop();
    return status;
}
