// murvane-gen: writes the complex baseband of a scene (transmitters, noise,
// front-end impairments) as a recording, and what was sent as JSON.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RecordingWriter.h"
#include "Scene.h"

#ifndef MURVANE_VERSION
#define MURVANE_VERSION "unknown"
#endif

namespace {

const char* const kHelp = R"(Usage: murvane-gen SCENE.json -o OUT [--truth OUT.json] [--duration S] [--seed N] [--force]
       murvane-gen --help | --version

Generates the complex baseband a receiver's front end would deliver for the
band described by SCENE.json and writes it as a recording in the format the
extension of OUT names:
  .au          the receiver's sample file: a 24-byte ".snd" header, then I and
               Q per sample as big-endian 32-bit floats on a ±127.5 scale (so
               is a name without an extension, /dev/null for one)
  .wav         WAVE: two channels, I and Q, of 32-bit float at ±1.0 full
               scale, the scene's sample rate in the header (RF64 past 4 GiB)
  .sigmf-data  SigMF, whichever of the pair is named: NAME.sigmf-data holds
  .sigmf-meta  the samples (cf32_le), NAME.sigmf-meta the sample rate and the
               centre frequency
  .cu8 .cs8 .cs16 .cf32 .cfile
               raw interleaved I/Q of that type (.cfile: cf32) and nothing
               else: give the sample rate and centre frequency to replay one
The integer types are rounded and clamped to their range, their full scale
the ±127.5 of the receiver's scale.

Options:
  -o, --output OUT      the recording to write (required)
  --truth OUT.json      also write what was sent (messages, frames, levels)
                        and when each message, frame and RDS group ended
  --duration S          seconds to generate, replacing the scene's "duration"
  --seed N              replacing the scene's "seed"
  --force               write more than 16 GiB of samples (without it, a
                        larger output is refused before anything is written)
  -h, --help            this text
  --version             the program's version

Each output is written under a temporary name in its own folder
(".OUT.au.XXXXXX") and renamed to its name once complete, the samples first
(of a SigMF pair the data, then the metadata), then the truth, all at the
end: a failed or interrupted run leaves neither a partial file nor a
temporary one, and a file of that name from before stays as it was. An
output named by a symbolic link replaces the file the link names; one that
exists and is not a regular file (/dev/null, a pipe) is written directly.
-o (either file of a SigMF pair) and --truth must not be the scene file (nor
a link to it) or each other. On a terminal, a progress line on stderr
follows a run of more than a few seconds.

The truth is a JSON object: the scene's fields and, for each signal, its
fields and what it sent. Every pager message and AX.25 frame (and the file)
has "end", the seconds from the recording's first sample to the end of its
last codeword (POCSAG), of the block holding its last word (FLEX) or of its
closing flag (AX.25); in "rds", "group_ends" holds the end of each group of
"groups". The times follow the transmitter's own clock: its "start" and
"clock_ppm" (a fast clock shortens every bit by 1/(1 + ppm * 1e-6)).

Exit status:
  0  done: the samples (and the truth) written
  1  failed at run time: an output could not be written (a missing folder, a
     full disk, ...); no output is left behind
  2  bad usage or a bad scene (a field out of range, an unknown key, an output
     over the scene, an extension of no recording, more than 16 GiB without
     --force); nothing is written
Interrupted by SIGINT (Ctrl-C) or SIGTERM, it stops generating, removes its
temporary files and ends by that signal (a shell shows status 130 or 143).

SCENE FORMAT
A JSON object:
  "sample_rate"       samples/s (default 2048000)
  "duration"          s (required unless --duration is given)
  "seed"              unsigned integer for every random choice (default 1)
  "center_frequency"  Hz, in the truth and a SigMF recording (default 100e6)
  "noise"             {"level": sigma} white Gaussian noise of RMS sigma on each
                      of I and Q, or {"cnr_db": x, "reference": i}: noise such
                      that signal i has a carrier-to-noise ratio of x dB in its
                      bandwidth; absent = no noise
  "dc"                [i, q] offset added to every sample (default [0, 0])
  "iq_gain"           I is multiplied by it (default 1)
  "signals"           array of transmitters

Fields of every transmitter:
  "kind"       "wfm", "nfm", "pocsag", "flex" or "ax25"
  "offset"     Hz from the centre (default 0)
  "level"      peak amplitude on the ±127.5 scale (default 60)
  "start"      s, when the transmission begins (default 0)
  "clock_ppm"  symbol-clock error in ppm (default 0)
  "cfo"        Hz of carrier error added to the offset (default 0)

Audio objects (the programme of "wfm" and "nfm"):
  {"tone": 1000, "amplitude": 0.5}
  {"tones": [[400, 0.3], [1200, 0.3]]}
  {"wav": "voice.wav", "channel": 0, "gain": 1.0}   16-bit PCM, looped
  {"silence": true}
Relative file names ("wav", the "path" of an ax25 "file") are taken from the
scene file's folder; each must be a regular file of at most 64 MiB.

RANGES AND KEYS
Every number is checked before anything is generated; one outside its range
is an error naming the field, for example
  murvane-gen: scene.json: signals[2].clock_ppm: must be within ±1000 ppm
and so is a key an object does not have (a misspelt field would otherwise be
a default taken in silence), for example
  murvane-gen: scene.json: signals[1].levle: unknown key
An audio object holds the keys of its one form only.
  "sample_rate"          8000..100000000 samples/s
  "duration"             0..3600 s (also --duration, and an nfm "duration")
  "center_frequency"     0..100e9 Hz
  "dc"                   ±1000 each;  "iq_gain" 0.01..100
  noise "level"          0..10000;    "cnr_db" -50..200 dB
  "offset", "cfo"        ± half the sample rate, and so is their sum
  "level"                0..10000;    "start" 0..3600 s
  "clock_ppm"            ±1000 ppm
  wfm "deviation"        1..200000 Hz and below 0.45 of the sample rate
  audio "amplitude"      0..1;  "gain" 0..100;  tone frequencies below half the rate
  pager "messages"       at most 10000 (pocsag);  a flex frame holds what fits
  ax25 "frames"          at most 100000 with the file's segments; flag counts 1..100000
  ax25 AFSK "deviation"  100..20000 Hz, deviation + space tone <= sample rate / 4;
                         "twist_db" -20..20 dB;  "tone_scale" 0.9..1.1

Broadcast FM with stereo and RDS:
  {"kind": "wfm", "offset": 0, "level": 80,
   "deviation": 75000, "pilot": 0.09, "rds_level": 0.04, "preemphasis_us": 50,
   "stereo": true,
   "left": {"tone": 1000, "amplitude": 0.5}, "right": {"tone": 400, "amplitude": 0.5},
   "rds": {"pi": "0x54A8", "pty": 10, "tp": true, "ta": false, "ms": true,
           "ps": "MURVANE", "af": [88.1, 101.3],
           "radiotext": "Generated by murvane-gen", "rt_ab": 0, "rt_version": "A",
           "clock": {"mjd": 60310, "hour": 12, "minute": 30, "offset_half_hours": 2},
           "groups": [[21672, 32768, 0, 0]],
           "sequence": ["0A", "0A", "0A", "0A", "2A", "4A"]}}
  "pilot" and "rds_level" are fractions of the full deviation; "preemphasis_us"
  is 75, 50 or 0 (none); the clock may also be {"utc": "2024-01-01T12:30"};
  "di" (0..15) sets the decoder-identification bits of the 0A groups.

Narrowband FM voice channel:
  {"kind": "nfm", "offset": -250000, "level": 40,
   "deviation": 2500, "audio": {"tone": 1000, "amplitude": 1}, "duration": 0}
  "duration" 0 keeps the carrier on until the scene ends.

POCSAG pager (512, 1200 or 2400 bit/s):
  {"kind": "pocsag", "offset": 150000, "level": 50,
   "bit_rate": 1200, "deviation": 4500,
   "messages": [{"address": 1234567, "function": 3, "type": "alpha", "text": "Hello"},
                {"address": 7654, "function": 0, "type": "numeric", "text": "0123456789"},
                {"address": 42, "function": 1, "type": "tone"}]}

FLEX pager (1600/2 or 6400/4):
  {"kind": "flex", "offset": -150000, "level": 50,
   "speed": "1600/2", "frame": 0, "cycle": 0,
   "messages": [{"capcode": 123456, "type": "alpha", "text": "Hello"},
                {"capcode": 200000, "type": "alpha", "text": "Call 5551234"},
                {"capcode": 300000, "type": "numeric", "text": "555-1234"}]}
  Both pager kinds take "shaping": "none" (default), "gaussian" (with "bt",
  default 0.5) or "raised_cosine" (with "transition" in symbol periods,
  default 0.5) for the frequency steps between symbols.

AX.25 packet (2FSK with the G3RUH scrambler, BPSK, or AFSK 1200):
  {"kind": "ax25", "offset": 300000, "level": 50,
   "bit_rate": 9600, "modulation": "2FSK", "modulation_index": 0.5,
   "scrambler": true, "flags_before": 32, "flags_after": 2, "gap_flags": 1,
   "frames": [{"destination": "APRS", "destination_ssid": 0,
               "source": "N0CALL", "source_ssid": 7,
               "digipeaters": [{"call": "WIDE1", "ssid": 1}],
               "info": "!4903.50N/07201.75W-Test"},
              {"destination": "CQ", "source": "N0CALL", "info_hex": "48656c6c6f"}],
   "file": {"path": "hello.txt", "segment_size": 200,
            "destination": "FILE", "source": "N0CALL"}}
  The file goes as UI frames after the listed frames: each information field
  is a 16-bit segment number (low byte first) and up to "segment_size" bytes;
  segments count 0, 1, 2, ... and the last one is numbered 0xFFFF.
  "modulation": "AFSK" is APRS-style packet: 1200 bit/s (the default and the
  only rate) on the Bell 202 tones, mark 1200 Hz and space 2200 Hz, switched
  at the bit boundaries with continuous phase, frequency-modulating the
  carrier; no scrambler unless "scrambler" is true. Instead of
  "modulation_index" it takes "deviation" (peak Hz of the louder tone,
  default 3000), "twist_db" (the space tone's level against the mark tone's,
  default 0; +: space louder) and "tone_scale" (a factor on both tones,
  default 1).

Example scene:
  {"sample_rate": 2048000, "duration": 2, "seed": 7,
   "noise": {"cnr_db": 30, "reference": 0},
   "signals": [{"kind": "nfm", "offset": 100000, "level": 60}]}
)";

// Bad usage or a bad scene: exit status 2, nothing written.
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};
// An output that could not be written: exit status 1.
struct RunFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// SIGINT or SIGTERM arrived: the program ends by it once the temporaries are gone.
struct Interrupted {
    int signal;
};

constexpr uint64_t kForceBytes = 16ull << 30; // larger outputs need --force

volatile std::sig_atomic_t g_signal = 0;

extern "C" void onSignal(int signal) { g_signal = signal; }

void catchSignals()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// From here on an interrupt waits: the outputs are complete and being renamed.
void holdSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

[[noreturn]] void usageError(const std::string& message) { throw UsageError(message + " (see --help)"); }

double parseNumber(const std::string& option, const std::string& text)
{
    try {
        size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size())
            return v;
    } catch (const std::exception&) {
    }
    usageError(option + ": not a number: " + text);
}

uint64_t parseSeed(const std::string& text)
{
    try {
        size_t used = 0;
        if (!text.empty() && text[0] != '-') {
            const unsigned long long v = std::stoull(text, &used);
            if (used == text.size())
                return v;
        }
    } catch (const std::exception&) {
    }
    usageError("--seed: not a non-negative integer: " + text);
}

// What a path names: the file (device and inode) where it exists, else its
// absolute path, normalised, with the links among its existing folders resolved.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::filesystem::path path;

    explicit FileIdentity(const std::string& name)
    {
        struct stat st {};
        if (::stat(name.c_str(), &st) == 0) {
            exists = true;
            device = st.st_dev;
            inode = st.st_ino;
            return;
        }
        std::error_code error;
        path = std::filesystem::weakly_canonical(std::filesystem::absolute(name), error);
        if (error)
            path = std::filesystem::absolute(name).lexically_normal();
    }

    bool operator==(const FileIdentity& other) const
    {
        if (exists != other.exists)
            return false;
        return exists ? device == other.device && inode == other.inode : path == other.path;
    }
};

// No output may be the scene (a hard or symbolic link to it included) or
// another output; the outputs are the truth and the files of the recording,
// both of a SigMF pair.
void refuseOverwrites(const std::string& scene, const std::string& output, const std::string& truth)
{
    const FileIdentity sceneFile(scene);
    const FileIdentity outputFile(output);
    if (outputFile == sceneFile)
        throw UsageError("-o " + output + ": is the scene file " + scene + "; refusing to write over it");
    // The other file of a SigMF pair.
    const RecordingWriter::Files files = RecordingWriter::filesOf(output);
    const std::string pair = files.meta.empty() ? std::string() : files.data == output ? files.meta : files.data;
    if (!pair.empty()) {
        const FileIdentity pairFile(pair);
        if (pairFile == sceneFile)
            throw UsageError("-o " + output + ": its SigMF pair " + pair + " is the scene file " + scene +
                             "; refusing to write over it");
        if (pairFile == outputFile)
            throw UsageError("-o " + output + ": is the same file as its SigMF pair " + pair);
    }
    if (truth.empty())
        return;
    const FileIdentity truthFile(truth);
    if (truthFile == sceneFile)
        throw UsageError("--truth " + truth + ": is the scene file " + scene + "; refusing to write over it");
    if (truthFile == outputFile)
        throw UsageError("--truth " + truth + ": is the same file as -o " + output);
    if (!pair.empty() && truthFile == FileIdentity(pair))
        throw UsageError("--truth " + truth + ": is the same file as " + pair + ", the SigMF pair of -o " + output);
}

[[noreturn]] void ioFailure(const std::string& name, const std::string& what)
{
    throw RunFailure(name + ": " + what);
}

// One output file: written under a temporary name in its folder and renamed
// to its own on commit(); removed unless committed. A name that exists as
// something other than a regular file (a device, a pipe) is written directly;
// a symbolic link to a file is followed, the file it names replaced.
class Output {
public:
    explicit Output(std::string name) : m_name(std::move(name)), m_target(m_name)
    {
        std::error_code linkError;
        if (std::filesystem::is_symlink(m_name, linkError) && std::filesystem::exists(m_name, linkError)) {
            const std::filesystem::path target = std::filesystem::canonical(m_name, linkError);
            if (!linkError)
                m_target = target.string();
        }
        struct stat st {};
        const bool exists = ::stat(m_name.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode))
            ioFailure(m_name, "is a folder");
        int fd = -1;
        if (exists && !S_ISREG(st.st_mode)) {
            fd = ::open(m_name.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                ioFailure(m_name, std::strerror(errno));
        } else {
            const std::filesystem::path path(m_target);
            const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
            std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
            fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (fd < 0)
                ioFailure(m_name, std::string("cannot create a file in ") + folder.string() + ": " +
                                      std::strerror(errno));
            m_temporary = pattern;
            // The permissions a file of this name had, or those a new file gets.
            mode_t mode = st.st_mode & 07777;
            if (!exists) {
                const mode_t mask = ::umask(0);
                ::umask(mask);
                mode = 0666 & ~mask;
            }
            if (::fchmod(fd, mode) != 0) {
                const int error = errno;
                ::close(fd);
                ioFailure(m_name, std::strerror(error));
            }
        }
        m_file = ::fdopen(fd, "wb");
        if (!m_file) {
            const int error = errno;
            ::close(fd);
            ioFailure(m_name, std::strerror(error));
        }
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    ~Output()
    {
        if (m_file)
            std::fclose(m_file);
        if (!m_temporary.empty())
            ::unlink(m_temporary.c_str());
    }

    std::FILE* file() const { return m_file; }
    const std::string& name() const { return m_name; }

    // Everything written reaches the file (and the disk, for a temporary).
    void close()
    {
        std::FILE* f = m_file;
        m_file = nullptr;
        if (std::fflush(f) != 0 || (!m_temporary.empty() && ::fsync(::fileno(f)) != 0)) {
            const int error = errno;
            std::fclose(f);
            ioFailure(m_name, std::strerror(error));
        }
        if (std::fclose(f) != 0)
            ioFailure(m_name, std::strerror(errno));
    }

    void commit()
    {
        if (m_temporary.empty())
            return;
        if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0)
            ioFailure(m_name, std::strerror(errno));
        m_temporary.clear();
    }

private:
    std::string m_name;      // as given
    std::string m_target;    // the file it names, past a symbolic link
    std::string m_temporary; // empty: written directly, or renamed
    std::FILE* m_file = nullptr;
};

// The line "42% 151.2 s of 360.0 s, 3.1x real time" on stderr, redrawn a few
// times a second once a run has taken a couple of seconds; only on a terminal.
class Progress {
public:
    Progress(double sampleRate, uint64_t total)
        : m_enabled(::isatty(STDERR_FILENO) == 1), m_rate(sampleRate), m_total(total),
          m_start(std::chrono::steady_clock::now())
    {
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { clear(); }

    void update(uint64_t position)
    {
        if (!m_enabled)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_start < kFirst || (m_width > 0 && now - m_shown < kEvery))
            return;
        m_shown = now;
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        const double done = static_cast<double>(position) / m_rate;
        char line[128];
        const int n = std::snprintf(line, sizeof line, "murvane-gen: %3.0f%%  %.1f s of %.1f s, %.1fx real time",
                                    100.0 * static_cast<double>(position) / static_cast<double>(m_total), done,
                                    static_cast<double>(m_total) / m_rate, done / elapsed);
        const int width = std::max(n, m_width);
        std::fprintf(stderr, "\r%-*s", width, line);
        std::fflush(stderr);
        m_width = width;
    }

    void clear()
    {
        if (m_width == 0)
            return;
        std::fprintf(stderr, "\r%*s\r", m_width, "");
        std::fflush(stderr);
        m_width = 0;
    }

private:
    static constexpr std::chrono::seconds kFirst{2};
    static constexpr std::chrono::milliseconds kEvery{250};

    bool m_enabled;
    double m_rate;
    uint64_t m_total;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_shown;
    int m_width = 0; // of the line on screen; 0: none
};

// Writes the generator's samples to the recording `output` (in `format`)
// and its truth to `truth`, under temporary names renamed once all are
// complete.
void writeOutputs(gen::SceneGenerator& generator, const gen::Scene& scene, const std::string& output,
                  RecordingWriter::Format format, const std::string& truth, const std::string& description)
{
    try {
        if (g_signal)
            throw Interrupted{g_signal};
        const RecordingWriter::Files files = RecordingWriter::filesOf(output);
        Output samples(files.data);
        std::unique_ptr<Output> meta;
        if (!files.meta.empty())
            meta = std::make_unique<Output>(files.meta);
        std::unique_ptr<Output> truthFile;
        if (!truth.empty())
            truthFile = std::make_unique<Output>(truth);

        RecordingWriter recording;
        std::string error;
        if (!recording.open(format, samples.file(), meta ? meta->file() : nullptr, files, scene.sampleRate,
                            scene.centerFrequency, "murvane-gen", &error))
            throw RunFailure(error);
        recording.setDescription(description);
        Progress progress(scene.sampleRate, generator.totalSamples());
        const bool complete = gen::writeSamples(generator, recording, [&](uint64_t position) {
            progress.update(position);
            return g_signal == 0;
        });
        progress.clear();
        if (!complete)
            throw Interrupted{g_signal};
        if (!recording.finish())
            throw RunFailure(recording.error());
        samples.close();
        if (meta)
            meta->close();
        if (truthFile) {
            const std::string text = generator.truth().dump(2) + "\n";
            if (std::fwrite(text.data(), 1, text.size(), truthFile->file()) != text.size())
                ioFailure(truth, std::strerror(errno));
            truthFile->close();
        }
        holdSignals();
        if (g_signal)
            throw Interrupted{g_signal};
        // The metadata after the data: a pair whose metadata is there is whole.
        samples.commit();
        if (meta)
            meta->commit();
        if (truthFile)
            truthFile->commit();
    } catch (const Interrupted&) {
        throw;
    } catch (const RunFailure&) {
        throw;
    } catch (const std::exception& e) {
        // Whatever else fails while writing (gen::writeSamples' I/O errors
        // among them) fails the run, not the usage.
        if (g_signal)
            throw Interrupted{g_signal};
        throw RunFailure(e.what());
    }
}

int run(int argc, char** argv)
{
    std::string scenePath;
    std::string output;
    std::string truth;
    double duration = 0.0;
    bool haveDuration = false;
    bool haveSeed = false;
    bool force = false;
    uint64_t seed = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("murvane-gen %s\n", MURVANE_VERSION);
            return 0;
        } else if (arg == "-o" || arg == "--output") {
            output = value();
        } else if (arg == "--truth") {
            truth = value();
        } else if (arg == "--duration") {
            duration = parseNumber(arg, value());
            if (!(duration > 0))
                usageError("--duration: must be positive");
            haveDuration = true;
        } else if (arg == "--seed") {
            seed = parseSeed(value());
            haveSeed = true;
        } else if (arg == "--force") {
            force = true;
        } else if (!arg.empty() && arg[0] == '-') {
            usageError("unknown option " + arg);
        } else if (scenePath.empty()) {
            scenePath = arg;
        } else {
            usageError("more than one scene file");
        }
    }
    if (scenePath.empty())
        usageError("no scene file");
    if (output.empty())
        usageError("no output file (-o)");
    refuseOverwrites(scenePath, output, truth);
    std::string formatError;
    const std::optional<RecordingWriter::Format> format = RecordingWriter::formatOf(output, &formatError);
    if (!format)
        usageError("-o " + output + ": " + formatError);

    gen::Scene scene;
    if (haveDuration) {
        // The scene file may leave its duration out when the command line sets it.
        std::ifstream probe(scenePath);
        nlohmann::json json;
        if (!probe)
            throw std::runtime_error(scenePath + ": cannot open");
        try {
            json = nlohmann::json::parse(probe);
        } catch (const nlohmann::json::exception& e) { // a syntax error, or a number beyond double's range
            throw std::invalid_argument(scenePath + ": " + e.what());
        }
        if (json.is_object())
            json["duration"] = duration;
        const std::string folder = std::filesystem::absolute(std::filesystem::path(scenePath)).parent_path().string();
        try {
            scene = gen::Scene::fromJson(json, folder);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(scenePath + ": " + e.what());
        }
    } else {
        scene = gen::Scene::load(scenePath);
    }
    if (haveSeed)
        scene.seed = seed;

    // The transmitters check their own fields (and keys) as they are built,
    // before any output is opened: a bad scene leaves no file behind.
    std::unique_ptr<gen::SceneGenerator> generator;
    try {
        generator = std::make_unique<gen::SceneGenerator>(scene);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(scenePath + ": " + e.what());
    }

    const uint64_t bytes = RecordingWriter::dataFileBytes(*format, generator->totalSamples());
    if (bytes > kForceBytes && !force) {
        char size[64];
        std::snprintf(size, sizeof size, "%.1f GiB", static_cast<double>(bytes) / double(1ull << 30));
        throw UsageError("-o " + output + ": " + std::to_string(bytes) + " bytes (" + size +
                         ") of samples; give --force to write more than 16 GiB");
    }

    const std::string description =
        "murvane-gen " + std::filesystem::path(scenePath).filename().string() + ", seed " + std::to_string(scene.seed);
    writeOutputs(*generator, scene, output, *format, truth, description);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    catchSignals();
    try {
        return run(argc, argv);
    } catch (const Interrupted& interrupt) {
        std::fprintf(stderr, "murvane-gen: interrupted\n");
        // Ended by the signal itself, so that a calling shell or script sees
        // the interrupt (and stops a loop, for one).
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, interrupt.signal);
        std::signal(interrupt.signal, SIG_DFL);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        std::raise(interrupt.signal);
        return 1;
    } catch (const RunFailure& e) {
        std::fprintf(stderr, "murvane-gen: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murvane-gen: %s\n", e.what());
        return 2;
    }
}
