// The receiver end to end: the headless program replays a generated
// 2048000 samples/s recording into a WAV file, so no sound card paces it, once
// per mode: the band (broadcast FM in stereo with RDS, a voice channel, and a
// paging channel busy with POCSAG and FLEX from start to end) for WFM, NFM and
// paging, and a packet band (AX.25 at 9600 bit/s 2FSK, at 57600 bit/s BPSK
// and as APRS, AFSK 1200, each busy with frames from start to end) for AX.25
// in each mode. Prints per
// run the signal seconds processed per CPU second of the whole process (all its
// threads, pinned to one core) and per wall second, the peak resident memory
// and the context switches per signal second, against the targets; each the
// best of five runs (the wall time includes the 150 ms the
// program waits to be sure the chain has drained). For the paging and AX.25
// runs it also prints how many of the messages or frames sent the program
// logged.
//
// A replay is always labelled 2048000 samples/s, so AX.25 at 115200 bit/s from
// a 3200000 samples/s receiver is measured in-process: AX25Decoder runs on this
// thread over chunks labelled 3200000 samples/s, generated into memory
// beforehand, and the figure is the CPU time of this thread while it decodes.
//
// The programs run in a temporary folder: the AX.25 decoder saves file
// segments it believes it received in the working directory.
//
// With --baseline PROGRAM, another build of the headless program (an earlier
// commit's, say) runs the same recordings in the same way, a row below each.
//
// usage: receiver_bench [--seconds S] [--ax25-seconds S] [--keep FILE] [--keep-packet FILE] [--baseline PROGRAM]

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "AX25Decoder.h"
#include "AX25Traffic.h"
#include "BenchSupport.h"
#include "SceneFile.h"
#include "Services.h"

namespace {

enum class Recording { Band, Packet };

struct Run {
    const char* label;             // the table's row
    const char* mode;
    const char* frequency;         // Hz, the station tuned
    double cpuTarget;              // minimum signal seconds per CPU second
    Recording recording;
    std::vector<std::string> args; // the mode's own options
};

constexpr double kPagingOffset = -150000.0; // Hz from the recording's 100 MHz
constexpr double kPagingGap = 0.3;          // s between transmissions

// Paging traffic for the whole recording, in turn: a POCSAG 1200 transmission
// of five messages, a FLEX 1600/2 frame of four, a POCSAG 512 transmission of
// three and a FLEX 6400/4 frame of four, kPagingGap apart, each message with
// an address and a text of its own. Appends to `expected` what the headless
// program should log for each: the header, then the text.
nlohmann::json pagingTraffic(double seconds, std::vector<std::string>& expected)
{
    nlohmann::json signals = nlohmann::json::array();
    gen::SignalContext context;
    context.sampleRate = 2048000;
    double at = 0.3;
    uint32_t address = 100000;
    for (int turn = 0;; ++turn) {
        const int kind = turn % 4;
        const bool pocsag = kind == 0 || kind == 2;
        const int count = kind == 0 ? 5 : kind == 2 ? 3 : 4;
        const char* label = kind == 0 ? "POCSAG1200" : kind == 1 ? "FLEX16" : kind == 2 ? "POCSAG512" : "FLEX64";
        nlohmann::json messages = nlohmann::json::array();
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i) {
            address += 7919;
            const std::string text = std::string(label) + " page " + std::to_string(address) + " of the bench";
            char header[48];
            if (pocsag) {
                messages.push_back({{"address", address}, {"function", 3}, {"type", "alpha"}, {"text", text}});
                std::snprintf(header, sizeof header, "[%s %07u:3]: ", label, address);
            } else {
                messages.push_back({{"capcode", address}, {"type", "alpha"}, {"text", text}});
                std::snprintf(header, sizeof header, "[%s %07u]: ", label, address);
            }
            lines.push_back(header + text);
        }
        nlohmann::json signal = {{"kind", pocsag ? "pocsag" : "flex"}, {"offset", kPagingOffset}, {"level", 40},
                                 {"start", at}, {"messages", messages}};
        if (pocsag)
            signal["bit_rate"] = kind == 0 ? 1200 : 512;
        else {
            signal["speed"] = kind == 1 ? "1600/2" : "6400/4";
            signal["frame"] = turn % 128;
        }
        const double duration = gen::Scene::makeSignal(signal["kind"], signal, context)->duration();
        if (at + duration + 0.5 > seconds)
            break;
        signals.push_back(std::move(signal));
        expected.insert(expected.end(), lines.begin(), lines.end());
        at += duration + kPagingGap;
    }
    return signals;
}

// The packet band: AX.25 at 9600 bit/s 2FSK kPacketOffset below the centre
// and at 57600 bit/s BPSK as far above it, each a run of transmissions of ten
// frames from start to end (ending a second before the recording does, as the
// frame detector needs some 4096 bits of air behind a frame before it looks at
// it). The two are 1024000 Hz apart, half the recording's rate, where the
// decoder's first halving has its triple zero: neither folds onto the other.
// The noise gives the BPSK channel 25 dB of carrier to noise in its bandwidth
// (the 2FSK one, at the same level in an eighth of the bandwidth, some 37 dB).
constexpr double kPacketOffset = 512000.0;

// APRS (AFSK 1200 on FM at ±3 kHz) kAprsOffset above the centre, a
// transmission of ten position-report-sized frames after another.
constexpr double kAprsOffset = 200000.0;

struct PacketBand {
    nlohmann::json scene;
    std::vector<std::string> sent9600, sent57600, sentAfsk; // what the program should log for each frame
};

PacketBand packetBand(double seconds)
{
    std::mt19937_64 rng(11);
    ax25bench::TrafficPlan fsk;
    fsk.bitRate = 9600;
    fsk.modulation = "2FSK";
    fsk.offset = -kPacketOffset;
    fsk.level = 40;
    fsk.start = 0.3;
    fsk.gap = 0.3;
    fsk.until = seconds - 1.0;
    ax25bench::TrafficPlan bpsk = fsk;
    bpsk.bitRate = 57600;
    bpsk.modulation = "BPSK";
    bpsk.offset = kPacketOffset;
    bpsk.gap = 0.1;
    bpsk.firstSerial = 5000;
    ax25bench::TrafficPlan afsk = fsk;
    afsk.bitRate = 1200;
    afsk.modulation = "AFSK";
    afsk.offset = kAprsOffset;
    afsk.flagsBefore = 40;
    afsk.firstSerial = 9000;
    const ax25bench::Traffic slow = ax25bench::makeTraffic(fsk, rng);
    const ax25bench::Traffic fast = ax25bench::makeTraffic(bpsk, rng);
    const ax25bench::Traffic aprs = ax25bench::makeTraffic(afsk, rng);
    PacketBand band;
    nlohmann::json signals = fast.signals; // the first is the noise's reference
    signals.insert(signals.end(), slow.signals.begin(), slow.signals.end());
    signals.insert(signals.end(), aprs.signals.begin(), aprs.signals.end());
    band.scene = {{"sample_rate", 2048000}, {"duration", seconds}, {"seed", 5}, {"center_frequency", 100e6},
                  {"noise", {{"cnr_db", 25}, {"reference", 0}}}, {"signals", signals}};
    band.sent9600 = slow.sent;
    band.sent57600 = fast.sent;
    band.sentAfsk = aprs.sent;
    return band;
}


// Hands out chunks made beforehand, each once; the decoder releases them.
class PreparedFeed : public Source<Complex<float>> {
public:
    explicit PreparedFeed(std::vector<Chunk<Complex<float>>> chunks) : m_chunks(std::move(chunks)) {}
    ~PreparedFeed()
    {
        for (; m_next < m_chunks.size(); ++m_next)
            delete[] m_chunks[m_next].samples;
    }
    PreparedFeed(const PreparedFeed&) = delete;
    PreparedFeed& operator=(const PreparedFeed&) = delete;

    bool done() const { return m_next >= m_chunks.size(); }
    void getChunk(Chunk<Complex<float>>* chunk) override
    {
        if (!done())
            *chunk = m_chunks[m_next++];
    }

private:
    std::vector<Chunk<Complex<float>>> m_chunks;
    size_t m_next = 0;
};

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct InProcessResult {
    double seconds = 0; // of signal
    double cpu = 0;     // s, the best of three
    ax25bench::Tally tally;
    size_t sent = 0;
};

// AX.25 at 115200 bit/s 2FSK from a 3200000 samples/s receiver: the
// transmissions of ten frames at 0 Hz, 0.05 s apart, at 25 dB carrier to
// noise, generated into chunks of 65536 samples; AX25Decoder runs on this
// thread over a fresh copy of them three times.
InProcessResult ax25InProcess(double seconds)
{
    constexpr uint32_t kRate = 3200000;
    constexpr uint32_t kChunk = 65536;
    std::mt19937_64 rng(13);
    ax25bench::TrafficPlan plan;
    plan.bitRate = 115200;
    plan.modulation = "2FSK";
    plan.level = 50;
    plan.sampleRate = kRate;
    plan.start = 0.05;
    plan.gap = 0.05;
    plan.until = seconds - 0.2;
    const ax25bench::Traffic traffic = ax25bench::makeTraffic(plan, rng);
    const nlohmann::json sceneJson = {{"sample_rate", kRate}, {"duration", seconds}, {"seed", 7},
                                      {"noise", {{"cnr_db", 25}, {"reference", 0}}}, {"signals", traffic.signals}};
    const gen::Scene scene = gen::Scene::fromJson(sceneJson);
    gen::SceneGenerator generator(scene);
    std::vector<Complex<float>> samples(generator.totalSamples());
    for (uint64_t at = 0; at < samples.size(); at += kChunk)
        generator.generate(samples.data() + at, static_cast<uint32_t>(std::min<uint64_t>(kChunk, samples.size() - at)));

    InProcessResult r;
    r.seconds = static_cast<double>(samples.size()) / kRate;
    r.sent = traffic.sent.size();
    LogTextCapture log;
    registerFrontEnd(&log);
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<Chunk<Complex<float>>> chunks;
        for (uint64_t at = 0; at < samples.size(); at += kChunk) {
            Chunk<Complex<float>> c;
            c.count = static_cast<uint32_t>(std::min<uint64_t>(kChunk, samples.size() - at));
            c.samples = allocSamples<Complex<float>>(c.count);
            std::memcpy(static_cast<void*>(c.samples), samples.data() + at, sizeof(Complex<float>) * c.count);
            c.sampleRate = kRate;
            c.centerFreq = 100e6;
            c.sequence = static_cast<uint32_t>(chunks.size());
            chunks.push_back(c);
        }
        PreparedFeed feed(std::move(chunks));
        log.take();
        const double start = threadCpuSeconds();
        {
            AX25Decoder decoder;
            decoder.setBitRate(115200);
            decoder.setModulation(AX25Decoder::FSK2);
            decoder.setSource(&feed);
            while (!feed.done()) {
                Chunk<unsigned char> out;
                decoder.getChunk(&out);
            }
            decoder.setSource(nullptr);
        }
        const double cpu = threadCpuSeconds() - start;
        if (attempt == 0 || cpu < r.cpu)
            r.cpu = cpu;
        r.tally = ax25bench::tally(log.take(), traffic.sent);
    }
    registerFrontEnd(nullptr);
    return r;
}

struct Result {
    int status = -1;
    double cpu = 0;  // s, user + system of the child
    double wall = 0; // s
    double peakMB = 0;
    double switches = 0; // voluntary and involuntary context switches of the child
};

// stdout goes to logFile, or nowhere when it is empty; the program runs in folder.
Result runReceiver(const std::vector<std::string>& args, const std::string& logFile, const std::string& folder)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout); // the child must not print the parent's buffered lines again
    const pid_t pid = fork();
    if (pid == 0) {
        // The log goes nowhere, or to a file: the benchmark measures the
        // receiver, not the terminal.
        const char* out = logFile.empty() ? "/dev/null" : logFile.c_str();
        if (std::freopen(out, "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr ||
            chdir(folder.c_str()) != 0)
            _exit(126);
        // One core for all the program's threads: the figure is what one
        // core does, and every hand-over between threads is a context switch.
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &allowed)) {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(cpu, &one);
                    sched_setaffinity(0, sizeof one, &one);
                    break;
                }
            }
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    Result r;
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    r.peakMB = double(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
    r.switches = double(usage.ru_nvcsw + usage.ru_nivcsw);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 20;
    double ax25Seconds = 10; // in-process: 25.6 MB of samples per second, held in memory twice
    std::string keep, keepPacket;
    std::string baseline; // another build of the program, measured beside this one
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--ax25-seconds") && i + 1 < argc)
            ax25Seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc)
            keep = argv[++i];
        else if (!std::strcmp(argv[i], "--keep-packet") && i + 1 < argc)
            keepPacket = argv[++i];
        else if (!std::strcmp(argv[i], "--baseline") && i + 1 < argc)
            baseline = std::filesystem::absolute(argv[++i]).string();
        else {
            std::fprintf(stderr, "usage: receiver_bench [--seconds S] [--ax25-seconds S] [--keep FILE] "
                                 "[--keep-packet FILE] [--baseline PROGRAM]\n");
            return 2;
        }
    }
    if (!(seconds >= 3) || !(ax25Seconds >= 1)) {
        std::fprintf(stderr, "need --seconds of 3 or more and --ax25-seconds of 1 or more\n");
        return 2;
    }

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("murvane-receiver-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The programs run in dir: the recordings' names must hold from there.
    const std::string file = keep.empty() ? (dir / "band.au").string() : std::filesystem::absolute(keep).string();
    const std::string packetFile =
        keepPacket.empty() ? (dir / "packet.au").string() : std::filesystem::absolute(keepPacket).string();
    nlohmann::json scene = {
        {"sample_rate", 2048000}, {"duration", seconds}, {"seed", 3}, {"center_frequency", 100e6},
        {"noise", {{"cnr_db", 35}, {"reference", 0}}},
        {"signals",
         {{{"kind", "wfm"}, {"offset", 250000}, {"level", 60},
           {"left", {{"tone", 1000}, {"amplitude", 0.5}}}, {"right", {{"tone", 2500}, {"amplitude", 0.5}}},
           {"rds", {{"pi", 12671}, {"ps", "MURVANE"}, {"af", {99.1, 101.3}}, {"radiotext", "Murvane benchmark"},
                    {"clock", {{"utc", "2026-12-21T09:30"}, {"offset_half_hours", 2}}}}}},
          {{"kind", "nfm"}, {"offset", -400000}, {"level", 40}, {"deviation", 2500},
           {"audio", {{"tone", 1000}, {"amplitude", 0.5}}}}}}};
    std::vector<std::string> pages;
    for (nlohmann::json& signal : pagingTraffic(seconds, pages))
        scene["signals"].push_back(std::move(signal));
    const PacketBand packet = packetBand(seconds);
    std::printf("Generating twice %.0f s of 2048000 samples/s (%.0f MB each) ...\n", seconds,
                seconds * 2048000 * 8 / 1e6);
    std::fflush(stdout);
    if (!gen::writeSceneFile(gen::Scene::fromJson(scene), file)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }
    if (!gen::writeSceneFile(gen::Scene::fromJson(packet.scene), packetFile)) {
        std::fprintf(stderr, "cannot write %s\n", packetFile.c_str());
        return 1;
    }

    const std::string below = std::to_string(static_cast<long>(100e6 - kPacketOffset));
    const std::string above = std::to_string(static_cast<long>(100e6 + kPacketOffset));
    const std::string aprs = std::to_string(static_cast<long>(100e6 + kAprsOffset));
    const Run runs[] = {
        {"wfm", "wfm", "100250000", 60.0, Recording::Band, {}},
        {"nfm", "nfm", "99600000", 150.0, Recording::Band, {}},
        {"paging", "paging", "99850000", 60.0, Recording::Band, {}},
        {"ax25 9600 2FSK", "ax25", below.c_str(), 40.0, Recording::Packet,
         {"--ax25-rate", "9600", "--ax25-modulation", "2FSK"}},
        {"ax25 57600 BPSK", "ax25", above.c_str(), 15.0, Recording::Packet,
         {"--ax25-rate", "57600", "--ax25-modulation", "BPSK"}},
        {"ax25 AFSK (APRS)", "ax25", aprs.c_str(), 100.0, Recording::Packet, {"--ax25-modulation", "AFSK"}},
    };
    const double memoryTarget = 100.0; // MB, with the default 8 MB history
    bool ran = true; // false once a run fails; a missed target is printed, not an exit status
    std::vector<std::string> notes;
    std::printf("\nEvery program pinned to one core%s.\n", baseline.empty() ? "" : "; the baseline's rows below each");
    std::printf("\n| mode | signal s | CPU s | × real time (CPU) | target | wall s | × real time (wall) | peak RSS MB | "
                "target | switches per signal s |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (size_t index = 0; index < std::size(runs); ++index) {
        const Run& run = runs[index];
        const std::string wav = (dir / ("run" + std::to_string(index) + ".wav")).string();
        // The paging and AX.25 runs' logs are kept, to count what they decoded.
        const bool paging = std::strcmp(run.mode, "paging") == 0;
        const bool ax25 = std::strcmp(run.mode, "ax25") == 0;
        const std::string log = paging || ax25 ? (dir / ("run" + std::to_string(index) + ".log")).string() : "";
        std::vector<std::string> args = {MURVANE_PROGRAM, "--headless", "--plugin", (dir / "no-plugin.so").string(),
                                         "--mode", run.mode};
        args.insert(args.end(), run.args.begin(), run.args.end());
        args.insert(args.end(), {"--freq", run.frequency, "--audio-out", wav,
                                 run.recording == Recording::Band ? file : packetFile});
        // The best of five runs: the machine is shared, and other load only
        // ever adds time (on a shared host the memory traffic of neighbours
        // moves a run's CPU time by up to a quarter).
        const auto bestOfFive = [&](const std::vector<std::string>& command, const std::string& logFile) {
            Result r;
            for (int attempt = 0; attempt < 5; ++attempt) {
                const Result one = runReceiver(command, logFile, dir.string());
                if (attempt == 0 || one.status != 0 || one.cpu < r.cpu) {
                    const double peak = std::max(r.peakMB, one.peakMB);
                    r = one;
                    r.peakMB = peak; // the largest of the runs
                }
                if (one.status != 0)
                    break;
            }
            return r;
        };
        const auto print = [&](const Result& r, const std::string& label, bool judged) {
            const double cpuFactor = r.cpu > 0 ? seconds / r.cpu : 0;
            const double wallFactor = r.wall > 0 ? seconds / r.wall : 0;
            const bool pass = r.status == 0 && cpuFactor >= run.cpuTarget && r.peakMB <= memoryTarget;
            std::printf("| %s | %.0f | %.3f | %.1f | ≥ %.0f | %.3f | %.1f | %.1f | ≤ %.0f | %.0f |%s\n", label.c_str(),
                        seconds, r.cpu, cpuFactor, run.cpuTarget, r.wall, wallFactor, r.peakMB, memoryTarget,
                        r.switches / seconds,
                        r.status == 0 ? (pass || !judged ? "" : " MISSED") : " FAILED TO RUN");
            std::fflush(stdout);
        };
        const Result r = bestOfFive(args, log);
        ran = ran && r.status == 0;
        print(r, run.label, true);
        if (!baseline.empty()) {
            std::vector<std::string> before = args;
            before[0] = baseline;
            print(bestOfFive(before, ""), std::string(run.label) + " (baseline)", false);
        }
        if (!paging && !ax25)
            continue;
        std::ifstream in(log, std::ios::binary);
        const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (paging) {
            size_t found = 0;
            for (const std::string& page : pages)
                found += printed.find(page) != std::string::npos;
            notes.push_back("paging: the last run logged " + std::to_string(found) + " of the " +
                            std::to_string(pages.size()) +
                            " messages sent (POCSAG 512/1200, FLEX 1600/2 and 6400/4)");
        } else {
            const std::vector<std::string>& sent = run.args[1] == "AFSK"   ? packet.sentAfsk
                                                   : run.args[1] == "9600" ? packet.sent9600
                                                                           : packet.sent57600;
            const ax25bench::Tally t = ax25bench::tally(printed, sent);
            notes.push_back(std::string(run.label) + ": the last run logged " + std::to_string(t.found) + " of the " +
                            std::to_string(sent.size()) + " frames sent" +
                            (t.extra ? " and " + std::to_string(t.extra) + " frames not sent" : std::string()));
        }
    }
    for (size_t i = 0; i < notes.size(); ++i)
        std::printf("%s%s\n", i == 0 ? "\n" : "", notes[i].c_str());

    // The decoder itself at a rate no replay gives. It runs on this thread,
    // inside dir like the programs.
    std::printf("\nAX.25 decoder in-process at 3200000 samples/s (a replay is always 2048000): chunks generated\n"
                "beforehand; the CPU time of the decoding thread, the best of three\n\n"
                "| decoder | signal s | CPU s | × real time (CPU) | target | frames logged |\n|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    const std::filesystem::path started = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const InProcessResult fast = ax25InProcess(ax25Seconds);
    std::filesystem::current_path(started);
    const double fastTarget = 5.0;
    const double fastFactor = fast.cpu > 0 ? fast.seconds / fast.cpu : 0;
    std::printf("| ax25 115200 2FSK | %.1f | %.3f | %.1f | ≥ %.0f | %zu of %zu%s |%s\n", fast.seconds, fast.cpu,
                fastFactor, fastTarget, fast.tally.found, fast.sent,
                fast.tally.extra ? (", " + std::to_string(fast.tally.extra) + " not sent").c_str() : "",
                fastFactor >= fastTarget ? "" : " MISSED");
    std::filesystem::remove_all(dir);
    return ran ? 0 : 1;
}
