// The receiver end to end: the headless program replays a generated
// 2048000 samples/s recording (broadcast FM in stereo with RDS, and a voice
// channel) into a WAV file, so no sound card paces it, once per mode. Prints
// per run the signal seconds processed per CPU second of the whole process
// (all its threads) and per wall second, and the peak resident memory, against
// the targets; each the best of three runs (the wall time includes the 150 ms
// the program waits to be sure the chain has drained).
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
#include <string>
#include <vector>

#include "SceneFile.h"

namespace {

struct Run {
    const char* mode;
    const char* frequency; // Hz, the station tuned
    double cpuTarget;      // minimum signal seconds per CPU second
};

struct Result {
    int status = -1;
    double cpu = 0;  // s, user + system of the child
    double wall = 0; // s
    double peakMB = 0;
};

Result runReceiver(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout); // the child must not print the parent's buffered lines again
    const pid_t pid = fork();
    if (pid == 0) {
        // The log goes nowhere: the benchmark measures the receiver, not the terminal.
        if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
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
    const nlohmann::json scene = {
        {"sample_rate", 2048000}, {"duration", seconds}, {"seed", 3}, {"center_frequency", 100e6},
        {"noise", {{"cnr_db", 35}, {"reference", 0}}},
        {"signals",
         {{{"kind", "wfm"}, {"offset", 250000}, {"level", 60},
           {"left", {{"tone", 1000}, {"amplitude", 0.5}}}, {"right", {{"tone", 2500}, {"amplitude", 0.5}}},
           {"rds", {{"pi", 12671}, {"ps", "MURVANE"}, {"af", {99.1, 101.3}}, {"radiotext", "Murvane benchmark"},
                    {"clock", {{"utc", "2026-12-21T09:30"}, {"offset_half_hours", 2}}}}}},
          {{"kind", "nfm"}, {"offset", -400000}, {"level", 40}, {"deviation", 2500},
           {"audio", {{"tone", 1000}, {"amplitude", 0.5}}}}}}};
    std::printf("Generating %.0f s of 2048000 samples/s (%.0f MB) ...\n", seconds, seconds * 2048000 * 8 / 1e6);
    std::fflush(stdout);
    if (!gen::writeSceneFile(gen::Scene::fromJson(scene), file)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }

    const Run runs[] = {
        {"wfm", "100250000", 40.0},
        {"nfm", "99600000", 80.0},
    };
    const double memoryTarget = 100.0; // MB, with the default 8 MB history
    bool ok = true;
    std::printf("\n| mode | signal s | CPU s | × real time (CPU) | target | wall s | × real time (wall) | peak RSS MB | "
                "target |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const Run& run : runs) {
        const std::string wav = (dir / (std::string(run.mode) + ".wav")).string();
        // The best of three runs: the machine is shared, and other load only
        // ever adds time.
        Result r;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const Result one = runReceiver({MURVANE_PROGRAM, "--headless", "--plugin", (dir / "no-plugin.so").string(),
                                            "--mode", run.mode, "--freq", run.frequency, "--audio-out", wav, file});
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
        ok = ok && pass;
        std::printf("| %s | %.0f | %.3f | %.1f | ≥ %.0f | %.3f | %.1f | %.1f | ≤ %.0f |%s\n", run.mode, seconds, r.cpu,
                    cpuFactor, run.cpuTarget, r.wall, wallFactor, r.peakMB, memoryTarget,
                    r.status == 0 ? (pass ? "" : " MISSED") : " FAILED TO RUN");
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
