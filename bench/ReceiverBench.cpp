// The receiver end to end: the headless program replays a generated
// 2048000 samples/s recording (broadcast FM in stereo with RDS, a voice
// channel, and a paging channel busy with POCSAG and FLEX from start to end)
// into a WAV file, so no sound card paces it, once per mode. Prints per run
// the signal seconds processed per CPU second of the whole process (all its
// threads) and per wall second, and the peak resident memory, against the
// targets; each the best of three runs (the wall time includes the 150 ms the
// program waits to be sure the chain has drained). For the paging run it also
// prints how many of the messages sent the program logged.
//
// usage: receiver_bench [--seconds S] [--keep FILE]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SceneFile.h"

namespace {

struct Run {
    const char* mode;
    const char* frequency; // Hz, the station tuned
    double cpuTarget;      // minimum signal seconds per CPU second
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

struct Result {
    int status = -1;
    double cpu = 0;  // s, user + system of the child
    double wall = 0; // s
    double peakMB = 0;
};

// stdout goes to logFile, or nowhere when it is empty.
Result runReceiver(const std::vector<std::string>& args, const std::string& logFile)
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
        if (std::freopen(out, "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(126);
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
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 20;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc)
            keep = argv[++i];
        else {
            std::fprintf(stderr, "usage: receiver_bench [--seconds S] [--keep FILE]\n");
            return 2;
        }
    }

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("murvane-receiver-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = keep.empty() ? (dir / "band.au").string() : keep;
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
    std::printf("Generating %.0f s of 2048000 samples/s (%.0f MB) ...\n", seconds, seconds * 2048000 * 8 / 1e6);
    std::fflush(stdout);
    if (!gen::writeSceneFile(gen::Scene::fromJson(scene), file)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }

    const Run runs[] = {
        {"wfm", "100250000", 40.0},
        {"nfm", "99600000", 80.0},
        {"paging", "99850000", 60.0},
    };
    const double memoryTarget = 100.0; // MB, with the default 8 MB history
    bool ran = true; // false once a run fails; a missed target is printed, not an exit status
    std::string pagingNote;
    std::printf("\n| mode | signal s | CPU s | × real time (CPU) | target | wall s | × real time (wall) | peak RSS MB | "
                "target |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const Run& run : runs) {
        const std::string wav = (dir / (std::string(run.mode) + ".wav")).string();
        // The paging run's log is kept, to count the messages it decoded.
        const bool paging = std::strcmp(run.mode, "paging") == 0;
        const std::string log = paging ? (dir / "paging.log").string() : std::string();
        // The best of three runs: the machine is shared, and other load only
        // ever adds time.
        Result r;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const Result one = runReceiver({MURVANE_PROGRAM, "--headless", "--plugin", (dir / "no-plugin.so").string(),
                                            "--mode", run.mode, "--freq", run.frequency, "--audio-out", wav, file},
                                           log);
            if (attempt == 0 || one.status != 0 || one.cpu < r.cpu) {
                const double peak = std::max(r.peakMB, one.peakMB);
                r = one;
                r.peakMB = peak; // the largest of the runs
            }
            if (one.status != 0)
                break;
        }
        const double cpuFactor = r.cpu > 0 ? seconds / r.cpu : 0;
        const double wallFactor = r.wall > 0 ? seconds / r.wall : 0;
        const bool pass = r.status == 0 && cpuFactor >= run.cpuTarget && r.peakMB <= memoryTarget;
        ran = ran && r.status == 0;
        std::printf("| %s | %.0f | %.3f | %.1f | ≥ %.0f | %.3f | %.1f | %.1f | ≤ %.0f |%s\n", run.mode, seconds, r.cpu,
                    cpuFactor, run.cpuTarget, r.wall, wallFactor, r.peakMB, memoryTarget,
                    r.status == 0 ? (pass ? "" : " MISSED") : " FAILED TO RUN");
        if (paging) {
            std::ifstream in(log, std::ios::binary);
            const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            size_t found = 0;
            for (const std::string& page : pages)
                found += printed.find(page) != std::string::npos;
            pagingNote = "paging: the last run logged " + std::to_string(found) + " of the " +
                         std::to_string(pages.size()) + " messages sent (POCSAG 512/1200, FLEX 1600/2 and 6400/4)";
        }
    }
    if (!pagingNote.empty())
        std::printf("\n%s\n", pagingNote.c_str());
    std::filesystem::remove_all(dir);
    return ran ? 0 : 1;
}
