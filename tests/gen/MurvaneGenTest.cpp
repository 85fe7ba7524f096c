// murvane-gen run as a user runs it, on scenes that once crashed it, hung
// it, filled the disk or produced infinite samples.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MonoWav.h"
#include "TempDir.h"

extern char** environ;

namespace {

struct GenRun {
    int status = -1; // exit status; -1 if killed at the deadline
    std::string err;
    double seconds = 0.0;
};

// Runs murvane-gen with the arguments, stderr captured, killed at the deadline.
GenRun runGen(const std::vector<std::string>& args, const std::string& errPath, std::chrono::seconds deadline)
{
    std::vector<std::string> all = {MURVANE_GEN_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    GenRun run;
    const auto begin = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return run;
    }
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() - begin > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    run.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    run.err = text.str();
    return run;
}

// The transmitters' objects shared by the cases.
const char* const kAx25 = R"("kind": "ax25", "bit_rate": 9600, "frames": [{"info": "x"}])";
const char* const kRdsStation = R"("kind": "wfm", "rds": {"pi": "0x54A8", "ps": "MURVANE"})";

TEST(MurvaneGen, RejectsEveryOutOfRangeSceneWithTheFieldAndExitStatusTwo)
{
    TempDir dir;
    writeMonoWav(dir.file("voice.wav"), 8000, std::vector<int16_t>(800, 1000));
    std::filesystem::create_directory(dir.path() / "folder");

    struct Case {
        std::string scene;   // the object's members after "duration"
        std::string message; // stderr after "murvane-gen: SCENE: "
    };
    const auto sig = [](const std::string& members) { return R"(, "signals": [{)" + members + "}]"; };
    const std::vector<Case> cases = {
        // The bit clock ran backwards and read before the pulse table.
        {sig(std::string(kAx25) + R"(, "clock_ppm": -2000000)"), "signals[0].clock_ppm: must be within ±1000 ppm"},
        // Steps beyond 2^53 that the modulators' counting loops never finished.
        {sig(std::string(kRdsStation) + R"(, "clock_ppm": 1e20)"), "signals[0].clock_ppm: must be within ±1000 ppm"},
        {sig(std::string(kAx25) + R"(, "clock_ppm": 1e22)"), "signals[0].clock_ppm: must be within ±1000 ppm"},
        // Written until the disk was full.
        {R"(, "duration": 1e9)", "duration: must be within 0..3600 s"},
        // Float-to-integer conversions out of range.
        {sig(R"("kind": "nfm", "duration": 1e300)"), "signals[0].duration: must be within 0..3600 s"},
        {R"(, "sample_rate": 1e25)" + sig(R"("kind": "pocsag", "messages": [{"address": 8, "text": "x"}])"),
         "sample_rate: must be within 8000..100000000 samples/s"},
        {sig(R"("kind": "nfm", "audio": {"wav": "voice.wav", "gain": 1e300})"),
         "signals[0].audio.gain: must be within 0..100"},
        {sig(R"("kind": "wfm", "deviation": 1023999.99)"), "signals[0].deviation: must be within 1..200000 Hz"},
        {R"(, "sample_rate": 256000)" + sig(R"("kind": "wfm", "deviation": 120000)"),
         "signals[0].deviation: must be below 0.45 of the sample rate"},
        // Finite but huge: every sample came out infinite or NaN.
        {sig(R"("kind": "nfm", "level": 1e300)"), "signals[0].level: must be within 0..10000"},
        {R"(, "noise": {"level": 1e300})", "noise.level: must be within 0..10000"},
        {R"(, "noise": {"cnr_db": -1e300, "reference": 0})" + sig(R"("kind": "nfm")"),
         "noise.cnr_db: must be within -50..200 dB"},
        {R"(, "dc": [1e300, 0])", "dc: must be within ±1000"},
        {R"(, "iq_gain": 1e300)", "iq_gain: must be within 0.01..100"},
        {sig(R"("kind": "nfm", "offset": 1e300, "cfo": -1e300)"),
         "signals[0].offset: must be within ± half the sample rate"},
        {sig(R"("kind": "nfm", "start": 1e300)"), "signals[0].start: must be within 0..3600 s"},
        // Read without limit, or an exception with no field named.
        {sig(R"("kind": "nfm", "audio": {"wav": "/dev/zero"})"), "signals[0].audio.wav: /dev/zero: not a regular file"},
        {sig(std::string(kAx25) + R"(, "file": {"path": "/dev/zero"})"),
         "signals[0].file.path: /dev/zero: not a regular file"},
        {sig(R"("kind": "nfm", "audio": {"wav": "folder"})"),
         "signals[0].audio.wav: " + dir.file("folder") + ": not a regular file"},
        // Truncated to 1 before the range check.
        {sig(std::string(kAx25) + R"(, "flags_before": 4294967297)"), "signals[0].flags_before: must be 1..100000"},
    };
    // Parsing and checking take milliseconds; a second is generous even under
    // the sanitizers, and the kill at the deadline keeps a hang from stalling the suite.
    const auto deadline = std::chrono::seconds(10);
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string scene = dir.file("scene" + std::to_string(i) + ".json");
        const std::string out = dir.file("out" + std::to_string(i) + ".au");
        std::ofstream(scene) << R"({"duration": 0.1)" << cases[i].scene << "}\n";
        SCOPED_TRACE(cases[i].scene);
        const GenRun run = runGen({scene, "-o", out}, dir.file("err.txt"), deadline);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "murvane-gen: " + scene + ": " + cases[i].message + "\n");
        EXPECT_LT(run.seconds, 1.0);
        EXPECT_FALSE(std::filesystem::exists(out)) << "a rejected scene left an output file";
    }
}

TEST(MurvaneGen, NamesTheSceneFileForANumberBeyondDouble)
{
    TempDir dir;
    const std::string scene = dir.file("huge.json");
    std::ofstream(scene) << R"({"duration": 1e400})";
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--duration", "1"}}) {
        std::vector<std::string> args = {scene, "-o", dir.file("out.au")};
        args.insert(args.end(), extra.begin(), extra.end());
        const GenRun run = runGen(args, dir.file("err.txt"), std::chrono::seconds(10));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("murvane-gen: " + scene + ": ", 0), 0u) << run.err;
    }
}

} // namespace
