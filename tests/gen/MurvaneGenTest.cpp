// murvane-gen run as a user or a script runs it: on scenes that once crashed
// it, hung it, filled the disk or produced infinite samples; on misspelt
// keys; on outputs it must not write, cannot write or is stopped writing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "MonoWav.h"
#include "TempDir.h"

extern char** environ;

namespace {

struct GenRun {
    int status = -1;  // exit status; -1 if ended by a signal
    int signal = 0;   // the signal that ended it
    bool timedOut = false; // killed at the deadline
    std::string err;
    double seconds = 0.0;
};

// murvane-gen started with the arguments, stderr and stdout to the given
// files, SIGINT and SIGTERM at their defaults.
class GenProcess {
public:
    GenProcess(const std::vector<std::string>& args, const std::string& errPath,
               const std::string& outPath = "/dev/null")
        : m_begin(std::chrono::steady_clock::now())
    {
        std::vector<std::string> all = {MURVANE_GEN_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    GenProcess(const GenProcess&) = delete;
    GenProcess& operator=(const GenProcess&) = delete;
    ~GenProcess()
    {
        if (m_pid > 0)
            wait(std::chrono::seconds(0));
    }

    bool running() const { return m_pid > 0; }
    void signal(int number) const
    {
        if (m_pid > 0)
            kill(m_pid, number);
    }

    // Waits for the end, killing it deadline after its start.
    GenRun wait(std::chrono::seconds deadline)
    {
        GenRun run;
        if (m_pid <= 0)
            return run;
        int status = 0;
        for (;;) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                break;
            if (std::chrono::steady_clock::now() - m_begin > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                run.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        m_pid = -1;
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_begin).count();
        if (WIFEXITED(status))
            run.status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            run.signal = WTERMSIG(status);
        return run;
    }

private:
    pid_t m_pid = -1;
    std::chrono::steady_clock::time_point m_begin;
};

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs murvane-gen with the arguments, stderr captured, killed at the deadline.
GenRun runGen(const std::vector<std::string>& args, const std::string& errPath, std::chrono::seconds deadline,
              const std::string& outPath = "/dev/null")
{
    GenProcess process(args, errPath, outPath);
    GenRun run = process.wait(deadline);
    run.err = readFile(errPath);
    return run;
}

// The names in a folder, hidden ones included.
std::set<std::string> listing(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// murvane-gen on the scene with the output options given, stderr to the
// folder's err.txt; the folder's files must be the same afterwards (no output,
// no temporary left behind).
GenRun runInFolder(const TempDir& dir, const std::string& scene, const std::vector<std::string>& outputs)
{
    std::vector<std::string> args = {scene};
    args.insert(args.end(), outputs.begin(), outputs.end());
    const std::set<std::string> before = listing(dir.path());
    const GenRun run = runGen(args, dir.file("err.txt"), std::chrono::seconds(10));
    EXPECT_EQ(listing(dir.path()), before);
    return run;
}

// The transmitters' objects shared by the cases.
const char* const kAx25 = R"("kind": "ax25", "bit_rate": 9600, "frames": [{"info": "x"}])";
const char* const kRdsStation = R"("kind": "wfm", "rds": {"pi": "0x54A8", "ps": "MURVANE"})";

struct RefusedScene {
    std::string scene;   // the object's members after "duration"
    std::string message; // stderr after "murvane-gen: SCENE: "
};

// The members of a scene with one transmitter.
std::string sig(const std::string& members) { return R"(, "signals": [{)" + members + "}]"; }

// Each scene is refused with exit status 2 and its message, at once, and no output is written.
void expectRefused(const TempDir& dir, const std::vector<RefusedScene>& cases)
{
    // Parsing and checking take milliseconds; a second is generous even under
    // the sanitizers, and the kill at the deadline keeps a hang from stalling the suite.
    const auto deadline = std::chrono::seconds(10);
    std::ofstream(dir.file("err.txt")).flush();
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string scene = dir.file("scene" + std::to_string(i) + ".json");
        const std::string out = dir.file("out" + std::to_string(i) + ".au");
        std::ofstream(scene) << R"({"duration": 0.1)" << cases[i].scene << "}\n";
        SCOPED_TRACE(cases[i].scene);
        const std::set<std::string> before = listing(dir.path());
        const GenRun run = runGen({scene, "-o", out, "--truth", dir.file("truth.json")}, dir.file("err.txt"), deadline);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "murvane-gen: " + scene + ": " + cases[i].message + "\n");
        EXPECT_LT(run.seconds, 1.0);
        EXPECT_EQ(listing(dir.path()), before) << "a rejected scene left a file";
    }
}

TEST(MurvaneGen, RejectsEveryOutOfRangeSceneWithTheFieldAndExitStatusTwo)
{
    TempDir dir;
    writeMonoWav(dir.file("voice.wav"), 8000, std::vector<int16_t>(800, 1000));
    std::filesystem::create_directory(dir.path() / "folder");

    const std::vector<RefusedScene> cases = {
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
    expectRefused(dir, cases);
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

TEST(MurvaneGen, RejectsAKeyNoObjectHasWithItsPath)
{
    TempDir dir;
    std::ofstream(dir.file("hello.txt")) << "hello\n";
    const std::string nfm = R"({"kind": "nfm"})";
    const std::vector<RefusedScene> cases = {
        {R"(, "sampl_rate": 8000)", "sampl_rate: unknown key"},
        {R"(, "noise": {"levle": 1})", "noise.levle: unknown key"},
        {R"(, "signals": [)" + nfm + R"(, {"kind": "nfm", "levle": 3}])", "signals[1].levle: unknown key"},
        {sig(R"("kind": "nfm", "deviaton": 3000)"), "signals[0].deviaton: unknown key"},
        {sig(R"("kind": "nfm", "audio": {"tone": 1000, "gain": 2})"),
         "signals[0].audio.gain: not used with \"tone\""},
        {sig(R"("kind": "wfm", "left": {"tonee": 1000})"), "signals[0].left.tonee: unknown key"},
        {sig(R"("kind": "wfm", "rds": {"pi": 1, "clok": {"mjd": 60310}})"), "signals[0].rds.clok: unknown key"},
        {sig(R"("kind": "wfm", "rds": {"pi": 1, "clock": {"mjd": 60310, "minit": 5}})"),
         "signals[0].rds.clock.minit: unknown key"},
        {sig(R"("kind": "pocsag", "shapin": "gaussian")"), "signals[0].shapin: unknown key"},
        {sig(R"("kind": "pocsag", "messages": [{"address": 8}, {"adress": 9}])"),
         "signals[0].messages[1].adress: unknown key"},
        {sig(R"("kind": "flex", "messages": [{"capcod": 100}])"), "signals[0].messages[0].capcod: unknown key"},
        {R"(, "signals": [)" + nfm + "," + nfm +
             R"(, {"kind": "ax25", "frames": [{}, {}, {}, {"infoo": "x"}]}])",
         "signals[2].frames[3].infoo: unknown key"},
        {sig(R"("kind": "ax25", "frames": [{"digipeaters": [{"call": "WIDE1"}, {"cal": "WIDE2"}]}])"),
         "signals[0].frames[0].digipeaters[1].cal: unknown key"},
        {sig(R"("kind": "ax25", "file": {"pth": "hello.txt"})"), "signals[0].file.pth: unknown key"},
    };
    expectRefused(dir, cases);
}

// Every example of the help text, each transmitter and audio object in a
// scene of its own and the example scene, generates.
TEST(MurvaneGen, AcceptsEveryExampleOfTheHelp)
{
    TempDir dir;
    std::ofstream(dir.file("hello.txt")) << "A file sent as AX.25 segments.\n";
    writeMonoWav(dir.file("voice.wav"), 8000, std::vector<int16_t>(800, 1000));
    const GenRun help = runGen({"--help"}, dir.file("err.txt"), std::chrono::seconds(10), dir.file("help.txt"));
    ASSERT_EQ(help.status, 0);
    const std::string text = readFile(dir.file("help.txt"));

    // The JSON object that starts at `from`, to its closing brace.
    const auto object = [&](size_t from) {
        int depth = 0;
        for (size_t i = from; i < text.size(); ++i) {
            depth += text[i] == '{' ? 1 : text[i] == '}' ? -1 : 0;
            if (depth == 0)
                return text.substr(from, i + 1 - from);
        }
        return std::string();
    };
    std::vector<std::string> scenes;
    for (size_t at = text.find("\n  {\"kind\""); at != std::string::npos; at = text.find("\n  {\"kind\"", at + 1))
        scenes.push_back(R"({"duration": 0.05, "signals": [)" + object(at + 3) + "]}");
    const size_t audio = text.find("Audio objects");
    for (const char* form : {"{\"tone\"", "{\"tones\"", "{\"wav\"", "{\"silence\""}) {
        const size_t at = text.find(std::string("\n  ") + form, audio);
        ASSERT_NE(at, std::string::npos) << form;
        scenes.push_back(R"({"duration": 0.05, "signals": [{"kind": "nfm", "audio": )" + object(at + 3) + "}]}");
    }
    const size_t example = text.find("Example scene:");
    ASSERT_NE(example, std::string::npos);
    scenes.push_back(object(text.find('{', example)));
    ASSERT_EQ(scenes.size(), 5u + 4u + 1u) << "wfm, nfm, pocsag, flex, ax25; four audio objects; the example scene";

    for (size_t i = 0; i < scenes.size(); ++i) {
        SCOPED_TRACE(scenes[i]);
        const std::string scene = dir.file("example" + std::to_string(i) + ".json");
        std::ofstream(scene) << scenes[i];
        const GenRun run = runGen({scene, "--duration", "0.05", "-o", dir.file("out.au"), "--truth", dir.file("truth.json")},
                                  dir.file("err.txt"), std::chrono::seconds(60));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
}

TEST(MurvaneGen, RefusesToWriteOverTheSceneOrOneOutputOverTheOther)
{
    TempDir dir;
    const std::string scene = dir.file("scene.json");
    const std::string content = R"({"duration": 0.05, "signals": [{"kind": "nfm"}]})";
    std::ofstream(scene) << content;
    std::filesystem::create_symlink("scene.json", dir.path() / "link.json");
    std::filesystem::create_hard_link(scene, dir.path() / "hard.json");
    std::filesystem::create_directory(dir.path() / "sub");
    std::ofstream(dir.file("err.txt")).flush();
    const std::string sub = (dir.path() / "sub" / ".." / "scene.json").string();

    struct Case {
        std::vector<std::string> outputs; // the options after the scene
        std::string message;              // stderr after "murvane-gen: "
    };
    const std::vector<Case> cases = {
        {{"-o", scene}, "-o " + scene + ": is the scene file " + scene + "; refusing to write over it"},
        {{"-o", dir.file("out.au"), "--truth", scene},
         "--truth " + scene + ": is the scene file " + scene + "; refusing to write over it"},
        {{"-o", dir.file("link.json")},
         "-o " + dir.file("link.json") + ": is the scene file " + scene + "; refusing to write over it"},
        {{"-o", dir.file("out.au"), "--truth", dir.file("hard.json")},
         "--truth " + dir.file("hard.json") + ": is the scene file " + scene + "; refusing to write over it"},
        {{"-o", sub}, "-o " + sub + ": is the scene file " + scene + "; refusing to write over it"},
        // Neither output exists yet: the same path, spelt two ways.
        {{"-o", dir.file("out.au"), "--truth", (dir.path() / "sub" / ".." / "out.au").string()},
         "--truth " + (dir.path() / "sub" / ".." / "out.au").string() + ": is the same file as -o " + dir.file("out.au")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const GenRun run = runInFolder(dir, scene, c.outputs);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "murvane-gen: " + c.message + "\n");
        EXPECT_EQ(readFile(scene), content);
        EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.json"));
    }
}

// More than 16 GiB of samples (the header included) needs --force; the size
// is worked out before anything is written.
TEST(MurvaneGen, AsksForForceBeforeWritingMoreThan16GiB)
{
    TempDir dir;
    std::ofstream(dir.file("err.txt")).flush();
    struct Case {
        std::string scene;
        std::vector<std::string> options;
        std::string output;
        std::string bytes; // of the refused output
    };
    const std::vector<Case> cases = {
        {R"({"duration": 3600, "sample_rate": 100e6})", {}, "out.au", "2880000000024 bytes (2682.2 GiB)"},
        // 17.2e9 bytes, just over 16 GiB (17179869184).
        {R"({"duration": 21.5, "sample_rate": 100e6})", {}, "out.au", "17200000024 bytes (16.0 GiB)"},
        // The command line's duration counts, not the scene's.
        {R"({"duration": 1, "sample_rate": 100e6})", {"--duration", "3600"}, "out.au",
         "2880000000024 bytes (2682.2 GiB)"},
        // Each format with its own header and sample size: WAV's 94 bytes, two per cu8 sample.
        {R"({"duration": 21.5, "sample_rate": 100e6})", {}, "out.wav", "17200000094 bytes (16.0 GiB)"},
        {R"({"duration": 3600, "sample_rate": 100e6})", {}, "out.cu8", "720000000000 bytes (670.6 GiB)"},
        {R"({"duration": 21.5, "sample_rate": 100e6})", {}, "band.sigmf-meta", "17200000000 bytes (16.0 GiB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene + " " + c.output);
        const std::string scene = dir.file("big.json");
        std::ofstream(scene) << c.scene;
        const std::set<std::string> before = listing(dir.path());
        std::vector<std::string> args = {scene, "-o", dir.file(c.output), "--truth", dir.file("truth.json")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const GenRun run = runGen(args, dir.file("err.txt"), std::chrono::seconds(10));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "murvane-gen: -o " + dir.file(c.output) + ": " + c.bytes +
                               " of samples; give --force to write more than 16 GiB\n");
        EXPECT_LT(run.seconds, 1.0);
        EXPECT_EQ(listing(dir.path()), before);
    }

    // A small output with --force is written as without it.
    const std::string scene = dir.file("small.json");
    std::ofstream(scene) << R"({"duration": 0.01, "sample_rate": 100000})";
    const GenRun run = runGen({scene, "-o", dir.file("out.au"), "--force"}, dir.file("err.txt"), std::chrono::seconds(10));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::filesystem::file_size(dir.file("out.au")), 24u + 1000u * 8u);
}

// A complete run leaves the two files under their names, a file of the name
// replaced (through a symbolic link, the file it names), and nothing else.
TEST(MurvaneGen, WritesEachOutputWholeUnderItsName)
{
    TempDir dir;
    const std::string scene = dir.file("scene.json");
    std::ofstream(scene) << R"({"duration": 0.05, "sample_rate": 100000, "signals": [{"kind": "nfm"}]})";
    std::ofstream(dir.file("old.au")) << "old";
    std::filesystem::create_symlink("old.au", dir.path() / "link.au");
    std::ofstream(dir.file("truth.json")) << "old";
    for (const std::string out : {"new.au", "link.au"}) {
        SCOPED_TRACE(out);
        const GenRun run = runGen({scene, "-o", dir.file(out), "--truth", dir.file("truth.json")}, dir.file("err.txt"),
                                  std::chrono::seconds(10));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(std::filesystem::file_size(dir.file(out)), 24u + 5000u * 8u);
        EXPECT_EQ(nlohmann::json::parse(readFile(dir.file("truth.json")))["signals"][0]["kind"], "nfm");
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.au"));
    EXPECT_EQ(std::filesystem::file_size(dir.file("old.au")), 24u + 5000u * 8u);
    EXPECT_EQ(listing(dir.path()),
              (std::set<std::string>{"scene.json", "old.au", "link.au", "new.au", "truth.json", "err.txt"}));
}

uint32_t littleEndian32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<size_t>(i)));
    return v;
}

float floatOf(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// The samples of a recording, on the ±127.5 scale, decoded here from the
// formats' definitions: big-endian floats after the 24-byte ".au" header,
// little-endian ones at ±1.0, the integer types at their full scale.
enum class Encoding { Au, U8, S8, S16, F32 };

std::vector<float> decode(Encoding encoding, const std::string& b, size_t offset)
{
    std::vector<float> values;
    switch (encoding) {
    case Encoding::Au:
        for (size_t at = offset; at + 4 <= b.size(); at += 4) {
            uint32_t v = 0;
            for (size_t i = 0; i < 4; ++i)
                v = v << 8 | static_cast<unsigned char>(b[at + i]);
            values.push_back(floatOf(v));
        }
        break;
    case Encoding::U8:
        for (size_t at = offset; at < b.size(); ++at)
            values.push_back(static_cast<float>(static_cast<unsigned char>(b[at])) - 127.5f);
        break;
    case Encoding::S8:
        for (size_t at = offset; at < b.size(); ++at)
            values.push_back(static_cast<float>(static_cast<signed char>(b[at])) * 127.5f / 128.0f);
        break;
    case Encoding::S16:
        for (size_t at = offset; at + 2 <= b.size(); at += 2) {
            const auto v = static_cast<int16_t>(static_cast<unsigned char>(b[at]) |
                                                static_cast<unsigned char>(b[at + 1]) << 8);
            values.push_back(static_cast<float>(v) * 127.5f / 32768.0f);
        }
        break;
    case Encoding::F32:
        for (size_t at = offset; at + 4 <= b.size(); at += 4)
            values.push_back(floatOf(littleEndian32(b, at)) * 127.5f);
        break;
    }
    return values;
}

// The output's extension picks the format: each writes the files it names
// (both of a SigMF pair, whichever is given), the scene's samples in it to
// the precision of its type, and the scene's rate and centre where the
// format keeps them.
TEST(MurvaneGen, WritesTheFormatTheExtensionNames)
{
    TempDir dir;
    const std::string scene = dir.file("scene.json");
    std::ofstream(scene) << R"({"duration": 0.05, "sample_rate": 100000, "center_frequency": 433.92e6, "seed": 3,
        "noise": {"level": 2}, "signals": [{"kind": "nfm", "offset": 12000, "level": 60}]})";
    const std::string reference = dir.file("reference.au");
    ASSERT_EQ(runGen({scene, "-o", reference}, dir.file("err.txt"), std::chrono::seconds(10)).status, 0);
    const std::vector<float> expected = decode(Encoding::Au, readFile(reference), 24);
    ASSERT_EQ(expected.size(), 2u * 5000u);

    struct Case {
        std::string output;
        std::vector<std::string> files; // in the folder afterwards; the samples in the first
        Encoding encoding;
        size_t header;    // bytes before the samples
        double tolerance; // of each of I and Q: half the type's step
    };
    const std::vector<Case> cases = {
        {"band.au", {"band.au"}, Encoding::Au, 24, 0.0},
        {"band.wav", {"band.wav"}, Encoding::F32, 94, 1e-5},
        {"band.sigmf-data", {"band.sigmf-data", "band.sigmf-meta"}, Encoding::F32, 0, 1e-5},
        {"band.sigmf-meta", {"band.sigmf-data", "band.sigmf-meta"}, Encoding::F32, 0, 1e-5},
        {"band.cu8", {"band.cu8"}, Encoding::U8, 0, 0.5},
        {"band.cs8", {"band.cs8"}, Encoding::S8, 0, 0.5 * 127.5 / 128},
        {"band.cs16", {"band.cs16"}, Encoding::S16, 0, 0.5 * 127.5 / 32768},
        {"band.cf32", {"band.cf32"}, Encoding::F32, 0, 1e-5},
        {"band.cfile", {"band.cfile"}, Encoding::F32, 0, 1e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const std::filesystem::path folder = dir.path() / c.output.substr(c.output.find('.') + 1);
        std::filesystem::create_directory(folder);
        const GenRun run = runGen({scene, "-o", (folder / c.output).string()}, dir.file("err.txt"), std::chrono::seconds(10));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(listing(folder), std::set<std::string>(c.files.begin(), c.files.end()));

        const std::string bytes = readFile((folder / c.files[0]).string());
        const std::vector<float> values = decode(c.encoding, bytes, c.header);
        ASSERT_EQ(values.size(), expected.size());
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_NEAR(values[i], expected[i], c.tolerance + 1e-6 * std::fabs(expected[i])) << i;

        if (c.output == "band.wav") {
            EXPECT_EQ(bytes.substr(0, 4), "RIFF");
            EXPECT_EQ(littleEndian32(bytes, 4), bytes.size() - 8);
            EXPECT_EQ(bytes.substr(48, 4), "fmt ");
            EXPECT_EQ(littleEndian32(bytes, 60), 100000u);
            EXPECT_EQ(bytes.substr(86, 4), "data");
            EXPECT_EQ(littleEndian32(bytes, 90), 5000u * 8u);
        }
        if (c.files.size() == 2) {
            const nlohmann::json meta = nlohmann::json::parse(readFile((folder / c.files[1]).string()));
            EXPECT_EQ(meta["global"]["core:datatype"], "cf32_le");
            EXPECT_EQ(meta["global"]["core:sample_rate"], 100000.0);
            EXPECT_EQ(meta["global"]["core:recorder"], "murvane-gen");
            EXPECT_EQ(meta["captures"][0]["core:sample_start"], 0);
            EXPECT_EQ(meta["captures"][0]["core:frequency"], 433.92e6);
        }
    }
}

// Neither file of a SigMF pair may be the scene, nor the truth either of them.
TEST(MurvaneGen, RefusesASigMFPairOverTheSceneOrTheTruth)
{
    TempDir dir;
    // A scene named like the metadata of a pair.
    const std::string scene = dir.file("band.sigmf-meta");
    const std::string content = R"({"duration": 0.05, "signals": [{"kind": "nfm"}]})";
    std::ofstream(scene) << content;
    std::filesystem::create_symlink("band.sigmf-meta", dir.path() / "link.sigmf-meta");
    std::ofstream(dir.file("err.txt")).flush();

    struct Case {
        std::vector<std::string> outputs;
        std::string message; // stderr after "murvane-gen: "
    };
    const std::string data = dir.file("band.sigmf-data");
    const std::vector<Case> cases = {
        {{"-o", data}, "-o " + data + ": its SigMF pair " + scene + " is the scene file " + scene +
                           "; refusing to write over it"},
        {{"-o", scene}, "-o " + scene + ": is the scene file " + scene + "; refusing to write over it"},
        {{"-o", dir.file("link.sigmf-data")}, "-o " + dir.file("link.sigmf-data") + ": its SigMF pair " +
                                                  dir.file("link.sigmf-meta") + " is the scene file " + scene +
                                                  "; refusing to write over it"},
        {{"-o", dir.file("out.sigmf-data"), "--truth", dir.file("out.sigmf-meta")},
         "--truth " + dir.file("out.sigmf-meta") + ": is the same file as " + dir.file("out.sigmf-meta") +
             ", the SigMF pair of -o " + dir.file("out.sigmf-data")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const GenRun run = runInFolder(dir, scene, c.outputs);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "murvane-gen: " + c.message + "\n");
        EXPECT_EQ(readFile(scene), content);
    }
}

// A bad scene writes neither file of a pair; an extension of no recording
// is bad usage, the message listing those understood.
TEST(MurvaneGen, ABadSceneOrAnUnknownExtensionWritesNothing)
{
    TempDir dir;
    const std::string good = dir.file("good.json");
    std::ofstream(good) << R"({"duration": 0.05, "signals": [{"kind": "nfm"}]})";
    const std::string bad = dir.file("bad.json");
    std::ofstream(bad) << R"({"duration": 0.05, "signals": [{"kind": "nfm", "level": 1e300}]})";
    std::ofstream(dir.file("err.txt")).flush();
    const std::string known = ": give .au, .wav, .sigmf-data, .sigmf-meta, .cu8, .cs8, .cs16, .cf32 or .cfile (see --help)";

    struct Case {
        std::string scene;
        std::string output;
        std::string message; // stderr after "murvane-gen: "
    };
    const std::vector<Case> cases = {
        {bad, dir.file("band.sigmf-data"), bad + ": signals[0].level: must be within 0..10000"},
        {bad, dir.file("band.wav"), bad + ": signals[0].level: must be within 0..10000"},
        {good, dir.file("band.mp3"), "-o " + dir.file("band.mp3") + ": \".mp3\" is not an extension of a recording" + known},
        // The SigMF archive (a tar file) is not written.
        {good, dir.file("band.sigmf"), "-o " + dir.file("band.sigmf") + ": \".sigmf\" is not an extension of a recording" + known},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const GenRun run = runInFolder(dir, c.scene, {"-o", c.output, "--truth", dir.file("truth.json")});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "murvane-gen: " + c.message + "\n");
    }
}

// An output that cannot be written fails the run with exit status 1 and
// leaves neither output: a file of either name from before stays as it was.
TEST(MurvaneGen, AFailedWriteExitsOneAndLeavesNoOutput)
{
    TempDir dir;
    const std::string scene = dir.file("scene.json");
    std::ofstream(scene) << R"({"duration": 0.05, "sample_rate": 100000, "signals": [{"kind": "nfm"}]})";
    std::ofstream(dir.file("out.au")) << "old";
    std::ofstream(dir.file("err.txt")).flush();
    const std::string missing = dir.file("missing");

    struct Case {
        std::vector<std::string> outputs;
        std::string message; // how stderr begins, after "murvane-gen: "
    };
    std::vector<Case> cases = {
        {{"-o", missing + "/out.au"}, missing + "/out.au: cannot create a file in " + missing + ": "},
        {{"-o", dir.file("out.au"), "--truth", missing + "/truth.json"},
         missing + "/truth.json: cannot create a file in " + missing + ": "},
        {{"-o", dir.path().string()}, dir.path().string() + ": is a folder"},
    };
    if (access("/dev/full", W_OK) == 0) {
        cases.push_back({{"-o", "/dev/full"}, "/dev/full: No space left on device"});
        cases.push_back({{"-o", dir.file("out.au"), "--truth", "/dev/full"}, "/dev/full: No space left on device"});
        // The samples of a SigMF pair complete, its metadata not: neither is left.
        std::filesystem::create_symlink("/dev/full", dir.path() / "full.sigmf-meta");
        cases.push_back({{"-o", dir.file("full.sigmf-data")}, dir.file("full.sigmf-meta") + ": No space left on device"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const GenRun run = runInFolder(dir, scene, c.outputs);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("murvane-gen: " + c.message, 0), 0u) << run.err;
        EXPECT_EQ(readFile(dir.file("out.au")), "old");
    }
}

// 600 s at 2048000 samples/s: 9.8 GB, far longer than any test waits.
const char* const kLongScene = R"({"duration": 600, "noise": {"level": 3}, "signals": [{"kind": "nfm"}]})";

// Polls until ready() or the deadline; whether it became ready.
template <class Ready>
bool waitFor(Ready ready, std::chrono::seconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// SIGINT or SIGTERM while the samples are being written stops the run at
// once; it removes its temporary files (both of a SigMF pair), leaves the
// files of the output's name from before as they were and ends by the signal.
TEST(MurvaneGen, AnInterruptStopsTheRunAndLeavesNoOutput)
{
    struct Case {
        std::string output;             // -o
        std::vector<std::string> files; // the recording's files, there from before
        int signal;
    };
    const std::vector<Case> cases = {
        {"out.au", {"out.au"}, SIGINT},
        {"out.au", {"out.au"}, SIGTERM},
        {"band.sigmf-meta", {"band.sigmf-data", "band.sigmf-meta"}, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " " + std::to_string(c.signal));
        TempDir dir;
        const std::string scene = dir.file("long.json");
        std::ofstream(scene) << kLongScene;
        for (const std::string& file : c.files)
            std::ofstream(dir.file(file)) << "old";
        std::ofstream(dir.file("err.txt")).flush();
        const std::set<std::string> before = listing(dir.path());

        GenProcess gen({scene, "-o", dir.file(c.output), "--truth", dir.file("truth.json")}, dir.file("err.txt"));
        ASSERT_TRUE(gen.running());
        // Under way: the temporary sample file holds samples beyond the header.
        const std::string temporary = "." + c.files[0] + ".";
        const bool writing = waitFor(
            [&] {
                for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                    std::error_code error;
                    const std::string name = entry.path().filename().string();
                    if (name.rfind(temporary, 0) == 0 && std::filesystem::file_size(entry.path(), error) > 1000000)
                        return true;
                }
                return false;
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(writing) << "no temporary sample file grew";
        if (c.files.size() > 1) {
            // The metadata's temporary is there too while the samples are written.
            const std::set<std::string> now = listing(dir.path());
            EXPECT_TRUE(std::any_of(now.begin(), now.end(),
                                    [](const std::string& n) { return n.rfind(".band.sigmf-meta.", 0) == 0; }));
        }
        gen.signal(c.signal);
        const GenRun run = gen.wait(std::chrono::seconds(120));
        EXPECT_FALSE(run.timedOut);
        EXPECT_EQ(run.signal, c.signal);
        EXPECT_EQ(readFile(dir.file("err.txt")), "murvane-gen: interrupted\n");
        EXPECT_EQ(listing(dir.path()), before);
        for (const std::string& file : c.files)
            EXPECT_EQ(readFile(dir.file(file)), "old") << file;
    }
}

// The progress line appears on a terminal once a run has taken a couple of
// seconds and is wiped before the next message; without a terminal, stderr
// carries nothing but messages.
TEST(MurvaneGen, ShowsProgressOnATerminalOnly)
{
    TempDir dir;
    const std::string scene = dir.file("long.json");
    std::ofstream(scene) << kLongScene;

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    std::string seen;
    const auto drain = [&] {
        char buffer[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            seen.append(buffer, static_cast<size_t>(n));
        }
    };
    {
        GenProcess gen({scene, "-o", "/dev/null"}, terminal);
        ASSERT_TRUE(gen.running());
        const bool shown = waitFor(
            [&] {
                drain();
                return seen.find("real time") != std::string::npos;
            },
            std::chrono::seconds(60));
        EXPECT_TRUE(shown) << seen;
        gen.signal(SIGINT);
        const GenRun run = gen.wait(std::chrono::seconds(120));
        EXPECT_EQ(run.signal, SIGINT);
        waitFor(
            [&] {
                drain();
                return seen.find("interrupted") != std::string::npos;
            },
            std::chrono::seconds(10));
    }
    close(master);
    // "\rmurvane-gen:  12%  73.0 s of 600.0 s, 36.5x real time", the line wiped, then the message.
    EXPECT_NE(seen.find("\rmurvane-gen: "), std::string::npos) << seen;
    EXPECT_NE(seen.find(" s of 600.0 s, "), std::string::npos) << seen;
    const size_t message = seen.rfind("murvane-gen: interrupted\r\n");
    ASSERT_NE(message, std::string::npos) << seen;
    EXPECT_EQ(message + 26, seen.size()) << seen;
    // Before the message: "\r", as many blanks as the line had characters, "\r".
    ASSERT_GE(message, 2u) << seen;
    const size_t wipe = seen.rfind("\r", message - 2);
    ASSERT_NE(wipe, std::string::npos) << seen;
    const size_t line = seen.rfind("\rmurvane-gen: ", wipe);
    ASSERT_NE(line, std::string::npos) << seen;
    EXPECT_EQ(seen[message - 1], '\r');
    EXPECT_EQ(seen.substr(wipe + 1, message - 1 - (wipe + 1)), std::string(wipe - line - 1, ' ')) << seen;

    // The same run with stderr in a file, as long as the line took to appear.
    GenProcess gen({scene, "-o", "/dev/null"}, dir.file("err.txt"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    gen.signal(SIGINT);
    gen.wait(std::chrono::seconds(120));
    EXPECT_EQ(readFile(dir.file("err.txt")), "murvane-gen: interrupted\n");
}

} // namespace
