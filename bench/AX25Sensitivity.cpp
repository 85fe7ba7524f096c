// Sensitivity of the AX.25 decoder: how many of the frames sent it logged with
// their addresses and information field exactly, against the carrier-to-noise
// ratio in the channel, for each bit rate and modulation (by default 1200,
// 9600 and 57600 bit/s, 2FSK and BPSK: six columns, and AFSK at 1200 bit/s
// with twist 0 and +6 dB: two more, each beside direwolf's atest on the very
// same signal); then, at 9600 bit/s, the frames it decodes from direwolf's
// gen_packets test signal beside the count of direwolf's own atest on the very
// same audio.
//
// Per column and ratio, the scene generator makes `frames` UI frames (see
// AX25Traffic.h) at 0 Hz, in transmissions of ten, each opened by 32 flags and
// followed by 400 bit-times without signal, with white Gaussian noise over the
// whole stream such that the packet signal has the given carrier-to-noise
// ratio in its bandwidth (the generator's: 1.5 × the bit rate for 2FSK at
// modulation index 0.5, 2 × the bit rate for BPSK, Carson's 2 × (3000 + 2200)
// = 10400 Hz for AFSK). The sample rate is 2048000 halved while it stays at
// least 32 × the bit rate, so the decoder halves it once or more and works at
// the very rate it gets from a 2048000 samples/s receiver (26.7 samples per
// bit at 1200 and 9600 bit/s, AFSK's voice channel included, 17.8 at 57600).
// 2 × 4096 + 1024 bit-times of noise end the stream: the frame detector
// looks at a frame only once about 4096 bits of air have followed it. AX25Decoder runs on
// this thread, chunk by chunk; a frame counts when the decoder logged it once
// or more. Frames logged that were not sent are counted apart.
//
// AFSK (APRS) is always at 1200 bit/s, Bell 202 tones on an FM carrier at
// ±3000 Hz (the louder tone), one column per twist of --twist (the space
// tone's level against the mark tone's; the columns share frames and noise),
// whatever rates --rates names. atest gets the same samples through the
// voice channel of the AFSK chain (the CIC decimator to 32000 samples/s, the
// FIR to ±8 kHz, the discriminator) as 16-bit mono WAV, 6000 Hz of deviation
// at full scale (as tests/ax25/FMAudio.cpp writes it); a frame counts for
// atest when one of its "SOURCE>DEST:info" lines is a frame sent, exactly.
// Left out when atest is not installed, and with --no-peer.
//
// The direwolf comparison: `gen_packets -B 9600 -n 100 -r 48000` writes 100
// G3RUH-scrambled baseband frames, the noise rising from frame to frame;
// `atest -B 9600` decodes that audio and says how many it got. For ours the
// audio, linearly interpolated to 2048000 samples/s, frequency-modulates a
// carrier at 0 Hz (the audio's largest absolute value giving ±3 kHz), a second
// of bare carrier follows, and AX25Decoder takes it at 9600 bit/s, 2FSK. Left
// out when gen_packets or atest is not installed.
//
// The decoder saves file segments it believes it received in the working
// directory, so the program runs inside a temporary folder.
//
// usage: ax25_sensitivity [--frames N] [--rates LIST] [--modulations LIST] [--twist LIST]
//                         [--cnr FROM:TO:STEP] [--training BITS] [--cfo HZ] [--seed N]
//                         [--no-peer] [--keep DIR]
//
// A plain program; the default run (200 frames per point, 0..24 dB, some 97
// minutes of signal) takes well under a minute on one core, about 18 s of it
// atest's.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <mutex>
#include <numbers>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "AX25Decoder.h"
#include "AX25Traffic.h"
#include "BenchSupport.h"
#include "Noise.h"
#include "Scene.h"
#include "Services.h"
#include "VoiceAudio.h"

namespace {

using C = Complex<float>;

constexpr uint32_t kChunk = 16384;          // samples per chunk handed to the decoder
constexpr double kLevel = 50.0;             // peak amplitude of the transmitters, ±127.5 scale
constexpr double kReceiverRate = 2048000.0; // what a replay runs at
constexpr double kLeadBits = 200;           // bit-times of noise before the first transmission
constexpr double kGapBits = 400;            // between transmissions
constexpr double kTailBits = 2 * 4096 + 1024; // after the last
constexpr size_t kPerTransmission = 10;

constexpr uint32_t kPeerBitRate = 9600;
constexpr int kPeerFrames = 100;
constexpr uint32_t kPeerAudioRate = 48000;
constexpr double kPeerDeviation = 3000.0;   // Hz at the audio's largest absolute value
constexpr double kPeerAmplitude = 60.0;     // of the carrier, ±127.5 scale

// atest's audio: the rate of the AFSK chain's voice channel, and the
// deviation of full scale (6000 Hz → 32000).

struct Column {
    uint32_t bitRate;
    AX25Decoder::Modulation modulation;
    const char* modulationName; // as the generator and the command line spell it
    double twistDb = 0;         // AFSK: the space tone's level against the mark tone's
    bool atest = false;         // AFSK: atest decodes the same signal

    bool afsk() const { return modulation == AX25Decoder::AFSK; }
    // "9600 BPSK", "AFSK +6 dB".
    std::string label() const
    {
        if (!afsk())
            return std::to_string(bitRate) + " " + modulationName;
        char text[32];
        std::snprintf(text, sizeof text, twistDb == 0 ? "AFSK 0 dB" : "AFSK %+g dB", twistDb);
        return text;
    }
};

// The sweep's ratios run from 0 to 24 dB by default; --keep takes each
// point's scene and log.
struct Options : SweepOptions {
    size_t frames = 200;
    std::vector<uint32_t> rates{1200, 9600, 57600};
    std::vector<AX25Decoder::Modulation> modulations{AX25Decoder::FSK2, AX25Decoder::BPSK, AX25Decoder::AFSK};
    std::vector<double> twists{0, 6}; // dB, one AFSK column each
    uint32_t training = 1024;         // the program's default
};

// The scene's sample rate for a bit rate: see the top of the file.
uint32_t sceneRate(uint32_t bitRate)
{
    uint32_t rate = static_cast<uint32_t>(kReceiverRate);
    while (rate % 2 == 0 && rate / 2 >= 32u * bitRate)
        rate /= 2;
    return rate;
}

// ---------------------------------------------------------------- the decoder


// Hands out chunks of `rate` samples/s at 100 MHz until the producer has no more.
class ChunkFeed : public Source<C> {
public:
    // produce(out, most) writes up to `most` samples and returns how many (0: the end).
    template <class Produce>
    ChunkFeed(uint32_t rate, Produce produce) : m_rate(rate), m_produce(std::move(produce)) {}

    bool done() const { return m_done; }
    void getChunk(Chunk<C>* chunk) override
    {
        if (m_done)
            return;
        C* samples = allocSamples<C>(kChunk);
        const uint32_t n = m_produce(samples, kChunk);
        if (n == 0) {
            delete[] samples;
            m_done = true;
            return;
        }
        chunk->samples = samples;
        chunk->count = n;
        chunk->sampleRate = m_rate;
        chunk->centerFreq = 100e6;
        chunk->sequence = m_sequence++;
    }

private:
    uint32_t m_rate;
    std::function<uint32_t(C*, uint32_t)> m_produce;
    bool m_done = false;
    uint32_t m_sequence = 0;
};

// Runs a fresh AX25Decoder over the feed until the feed is used up.
void decode(ChunkFeed& feed, uint32_t bitRate, AX25Decoder::Modulation modulation, uint32_t training)
{
    AX25Decoder decoder;
    decoder.setBitRate(bitRate);
    decoder.setModulation(modulation);
    decoder.setTrainingBits(training);
    decoder.setSource(&feed);
    while (!feed.done()) {
        Chunk<unsigned char> chunk;
        decoder.getChunk(&chunk);
    }
    decoder.setSource(nullptr);
}

// ---------------------------------------------------------------- atest

bool installed(const char* program)
{
    return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command; its standard output and error.
std::string run(const std::string& command, int* status)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    *status = pclose(pipe);
    return out;
}

// Each frame of the transmitters as atest prints it: "SOURCE>DEST:info".
std::set<std::string> atestLines(const nlohmann::json& signals)
{
    std::set<std::string> out;
    for (const nlohmann::json& signal : signals)
        for (const nlohmann::json& frame : signal["frames"])
            out.insert(frame["source"].get<std::string>() + ">" + frame["destination"].get<std::string>() + ":" +
                       frame["info"].get<std::string>());
    return out;
}

// The frames atest printed ("[0] SOURCE>DEST:info", its colours taken out,
// and a byte it shows as "<0xHH>", a trailing space for one, put back)
// counted against those sent: sent ones found, distinct others.
ax25bench::Tally atestTally(const std::string& printed, const std::set<std::string>& sent)
{
    std::string plain;
    for (size_t i = 0; i < printed.size(); ++i) {
        unsigned byte = 0;
        if (printed[i] == '\x1b' && i + 1 < printed.size() && printed[i + 1] == '[') {
            i += 2;
            while (i < printed.size() && !std::isalpha(static_cast<unsigned char>(printed[i])))
                ++i;
        } else if (printed.compare(i, 3, "<0x") == 0 && i + 5 < printed.size() && printed[i + 5] == '>' &&
                   std::isxdigit(static_cast<unsigned char>(printed[i + 3])) &&
                   std::isxdigit(static_cast<unsigned char>(printed[i + 4])) &&
                   std::sscanf(printed.c_str() + i + 3, "%2x", &byte) == 1) {
            plain += static_cast<char>(byte);
            i += 5;
        } else if (printed[i] != '\r')
            plain += printed[i];
    }
    std::set<std::string> decoded;
    std::stringstream lines(plain);
    for (std::string line; std::getline(lines, line);) {
        const size_t close = line.find("] ");
        if (line.starts_with('[') && close != std::string::npos && line.find('>') != std::string::npos)
            decoded.insert(line.substr(close + 2));
    }
    ax25bench::Tally t;
    for (const std::string& d : decoded)
        (sent.count(d) ? t.found : t.extra) += 1;
    return t;
}

// ---------------------------------------------------------------- one point

struct Score {
    size_t sent = 0;
    ax25bench::Tally tally;
    ax25bench::Tally atest; // AFSK with atest
    double seconds = 0;     // of signal
};

Score measure(const Column& column, double cnrDb, const Options& o, LogTextCapture& log)
{
    const uint64_t seed = gen::mixSeed(o.seed, gen::mixSeed(column.bitRate * 2u + column.modulation,
                                                            static_cast<uint64_t>(std::llround(cnrDb * 100.0 + 1e5))));
    std::mt19937_64 rng(seed);
    const uint32_t rate = sceneRate(column.bitRate);
    const double bit = 1.0 / column.bitRate;
    ax25bench::TrafficPlan plan;
    plan.bitRate = column.bitRate;
    plan.modulation = column.modulationName;
    plan.level = kLevel;
    plan.cfo = o.cfo;
    plan.sampleRate = rate;
    plan.start = kLeadBits * bit;
    plan.gap = kGapBits * bit;
    plan.perTransmission = kPerTransmission;
    plan.frames = o.frames;
    ax25bench::Traffic traffic = ax25bench::makeTraffic(plan, rng);
    if (column.afsk())
        for (nlohmann::json& transmitter : traffic.signals)
            transmitter["twist_db"] = column.twistDb;
    Score s;
    s.sent = traffic.sent.size();
    s.seconds = traffic.end + kTailBits * bit;
    const nlohmann::json sceneJson = {{"sample_rate", rate},
                                      {"duration", s.seconds},
                                      {"seed", seed},
                                      {"noise", {{"cnr_db", cnrDb}, {"reference", 0}}},
                                      {"signals", traffic.signals}};
    const gen::Scene scene = gen::Scene::fromJson(sceneJson);
    gen::SceneGenerator generator(scene);
    VoiceAudio voice;
    ChunkFeed feed(rate, [&generator, &voice, &column, rate](C* out, uint32_t most) {
        const auto n = static_cast<uint32_t>(
            std::min<uint64_t>(most, generator.totalSamples() - generator.position()));
        if (n > 0)
            generator.generate(out, n);
        if (n > 0 && column.atest)
            voice.take(out, n, rate);
        return n;
    });
    log.take();
    decode(feed, column.bitRate, column.modulation, o.training);
    const std::string printed = log.take();
    s.tally = ax25bench::tally(printed, traffic.sent);
    std::string name = std::to_string(column.bitRate) + "-" + column.modulationName;
    if (column.afsk()) {
        char twist[16];
        std::snprintf(twist, sizeof twist, "%+gdB", column.twistDb);
        name += twist;
    }
    name += "-" + std::to_string(std::lround(cnrDb * 10.0));
    const std::filesystem::path dir = o.keep.empty() ? std::filesystem::current_path() : std::filesystem::path(o.keep);
    std::string atest;
    if (column.atest) {
        const std::string wav = (dir / (name + ".wav")).string();
        if (!voice.write(wav))
            throw std::runtime_error("cannot write " + wav);
        int status = 0;
        atest = run("atest '" + wav + "'", &status);
        if (status != 0)
            throw std::runtime_error("atest failed on " + wav + ":\n" + atest);
        s.atest = atestTally(atest, atestLines(traffic.signals));
        if (o.keep.empty())
            std::filesystem::remove(wav);
    }
    if (!o.keep.empty()) {
        std::ofstream(dir / (name + ".json")) << sceneJson.dump(1) << "\n";
        std::ofstream(dir / (name + ".log"), std::ios::binary) << printed;
        if (column.atest)
            std::ofstream(dir / (name + ".atest.txt"), std::ios::binary) << atest;
    }
    return s;
}

// ---------------------------------------------------------------- direwolf

uint32_t le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The samples and rate of a 16-bit mono PCM WAV file; false if it is not one.
bool readWav(const std::string& path, std::vector<int16_t>& samples, uint32_t& rate)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    bool pcm16Mono = false;
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = le32(&file[at + 4]);
        const size_t body = at + 8;
        if (size > file.size() - body)
            return false;
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && size >= 16) {
            pcm16Mono = le16(&file[body]) == 1 && le16(&file[body + 2]) == 1 && le16(&file[body + 14]) == 16;
            rate = le32(&file[body + 4]);
        } else if (std::memcmp(&file[at], "data", 4) == 0) {
            if (!pcm16Mono || rate == 0)
                return false;
            samples.resize(size / 2);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<int16_t>(le16(&file[body + 2 * i]));
            return true;
        }
        at = body + size + (size & 1);
    }
    return false;
}

// atest's "N packets decoded in ..." line; -1 if it has none.
int atestCount(const std::string& printed)
{
    const size_t at = printed.rfind(" packets decoded");
    if (at == std::string::npos)
        return -1;
    size_t from = at;
    while (from > 0 && std::isdigit(static_cast<unsigned char>(printed[from - 1])))
        --from;
    return from < at ? std::atoi(printed.c_str() + from) : -1;
}

// Frequency modulation of the audio at 2048000 samples/s, see the top of the file.
class FMModulator {
public:
    FMModulator(std::vector<int16_t> audio, uint32_t audioRate) : m_audio(std::move(audio)), m_audioRate(audioRate)
    {
        int peak = 1;
        for (const int16_t a : m_audio)
            peak = std::max(peak, std::abs(static_cast<int>(a)));
        m_step = 2.0 * std::numbers::pi * kPeerDeviation / kReceiverRate / peak;
        m_audio.insert(m_audio.end(), audioRate, 0); // the second of bare carrier
        m_total = static_cast<uint64_t>(static_cast<double>(m_audio.size()) * kReceiverRate / audioRate);
    }

    uint32_t produce(C* out, uint32_t most)
    {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(most, m_total - m_next));
        for (uint32_t i = 0; i < n; ++i, ++m_next) {
            const double t = static_cast<double>(m_next) * m_audioRate / kReceiverRate;
            const auto k = static_cast<size_t>(t);
            const double frac = t - static_cast<double>(k);
            const double a0 = m_audio[k];
            const double a1 = k + 1 < m_audio.size() ? m_audio[k + 1] : 0.0;
            m_phase = std::fmod(m_phase + m_step * (a0 + (a1 - a0) * frac), 2.0 * std::numbers::pi);
            out[i] = C(static_cast<float>(kPeerAmplitude * std::cos(m_phase)),
                       static_cast<float>(kPeerAmplitude * std::sin(m_phase)));
        }
        return n;
    }

    double seconds() const { return static_cast<double>(m_total) / kReceiverRate; }

private:
    std::vector<int16_t> m_audio;
    uint32_t m_audioRate;
    double m_step = 0;   // radians per sample per unit of audio
    double m_phase = 0;
    uint64_t m_total = 0;
    uint64_t m_next = 0;
};

struct PeerResult {
    int ours = -1;
    int atest = -1;
    size_t oursExtra = 0; // distinct frames logged beyond direwolf's numbered ones
    double seconds = 0;
};

PeerResult comparePeer(const Options& o, LogTextCapture& log, const std::filesystem::path& dir)
{
    const std::filesystem::path folder = o.keep.empty() ? dir : std::filesystem::path(o.keep);
    const std::string wav = (folder / "direwolf-9600.wav").string();
    int status = 0;
    const std::string generated =
        run("gen_packets -B " + std::to_string(kPeerBitRate) + " -n " + std::to_string(kPeerFrames) + " -r " +
                std::to_string(kPeerAudioRate) + " -o '" + wav + "'",
            &status);
    PeerResult r;
    std::vector<int16_t> audio;
    uint32_t audioRate = 0;
    if (status != 0 || !readWav(wav, audio, audioRate) || audio.empty()) {
        std::fprintf(stderr, "gen_packets failed:\n%s\n", generated.c_str());
        return r;
    }
    const std::string atest = run("atest -B " + std::to_string(kPeerBitRate) + " '" + wav + "'", &status);
    r.atest = atestCount(atest);

    FMModulator modulator(std::move(audio), audioRate);
    r.seconds = modulator.seconds();
    ChunkFeed feed(static_cast<uint32_t>(kReceiverRate),
                   [&modulator](C* out, uint32_t most) { return modulator.produce(out, most); });
    log.take();
    decode(feed, kPeerBitRate, AX25Decoder::FSK2, o.training);
    const std::string printed = log.take();
    // gen_packets' frames are numbered "NNNN of 0100" at the end of the text.
    int ours = 0;
    for (const std::string& frame : ax25bench::loggedFrames(printed)) {
        char of[32];
        std::snprintf(of, sizeof of, " of %04d\"\n", kPeerFrames);
        if (frame.size() > std::strlen(of) && frame.compare(frame.size() - std::strlen(of), std::string::npos, of) == 0)
            ++ours;
        else
            ++r.oursExtra;
    }
    r.ours = ours;
    if (!o.keep.empty()) {
        std::ofstream(folder / "direwolf-9600.ours.log", std::ios::binary) << printed;
        std::ofstream(folder / "direwolf-9600.atest.txt", std::ios::binary) << atest;
    }
    return r;
}

// ---------------------------------------------------------------- main

// CPU seconds (user and system) of the programs run and waited for so far.
double childCpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}


int usage(std::FILE* out = stderr, int status = 2)
{
    std::fprintf(out,
                 "usage: ax25_sensitivity [--frames N] [--rates LIST] [--modulations LIST] [--twist LIST]\n"
                 "                        [--cnr FROM:TO:STEP] [--training BITS] [--cfo HZ] [--seed N]\n"
                 "                        [--no-peer] [--keep DIR]\n"
                 "  --frames N         frames per column and ratio (default 200)\n"
                 "  --rates LIST       comma-separated bit rates, 1200..115200 (default 1200,9600,57600)\n"
                 "  --modulations LIST comma-separated of 2FSK, BPSK, AFSK (default all three; AFSK is\n"
                 "                     at 1200 bit/s only, whatever --rates says)\n"
                 "  --twist LIST       comma-separated twists of the AFSK columns, dB, -20..20, + for the\n"
                 "                     space tone louder (default 0,6)\n"
                 "  --cnr A:B:S        carrier-to-noise ratios in dB, from A to B in steps of S (default 0:24:2)\n"
                 "  --training BITS    the decoder's training length (default 1024, the program's)\n"
                 "  --cfo HZ           carrier error of every transmission (default 0)\n"
                 "  --seed N           seed of calls, texts and noise (default 1)\n"
                 "  --no-peer          leave direwolf out (atest beside AFSK, the gen_packets signal)\n"
                 "  --keep DIR         write each point's scene (.json) and what the decoder logged (.log),\n"
                 "                     for AFSK atest's audio (.wav) and output (.atest.txt), and\n"
                 "                     direwolf's audio and atest's output, into DIR\n");
    return status;
}

// A comma-separated list, each item through parse(item, value), which says
// what is wrong with a bad one and returns false; false for an empty list.
template <class T, class Parse>
bool parseList(const char* text, std::vector<T>& out, Parse parse)
{
    out.clear();
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        T value{};
        if (!parse(item, value))
            return false;
        out.push_back(value);
    }
    return !out.empty();
}

bool parseRate(const std::string& item, uint32_t& rate)
{
    const unsigned long value = std::strtoul(item.c_str(), nullptr, 10);
    if (value < 1200 || value > 115200) {
        std::fprintf(stderr, "bit rate %s: must be 1200..115200\n", item.c_str());
        return false;
    }
    rate = static_cast<uint32_t>(value);
    return true;
}

bool parseModulation(const std::string& item, AX25Decoder::Modulation& modulation)
{
    if (item == "2FSK")
        modulation = AX25Decoder::FSK2;
    else if (item == "BPSK")
        modulation = AX25Decoder::BPSK;
    else if (item == "AFSK")
        modulation = AX25Decoder::AFSK;
    else {
        std::fprintf(stderr, "unknown modulation %s\n", item.c_str());
        return false;
    }
    return true;
}

bool parseTwist(const std::string& item, double& twist)
{
    char* end = nullptr;
    twist = std::strtod(item.c_str(), &end);
    if (end == item.c_str() || *end != '\0' || !(twist >= -20 && twist <= 20)) {
        std::fprintf(stderr, "twist %s: must be -20..20 dB\n", item.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--frames" && hasValue)
            o.frames = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--rates" && hasValue) {
            if (!parseList(argv[++i], o.rates, parseRate))
                return usage();
        } else if (a == "--modulations" && hasValue) {
            if (!parseList(argv[++i], o.modulations, parseModulation))
                return usage();
        } else if (a == "--twist" && hasValue) {
            if (!parseList(argv[++i], o.twists, parseTwist))
                return usage();
        } else if (a == "--training" && hasValue)
            o.training = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (const SweepArgument sweep = takeSweepOption(argc, argv, i, o); sweep != SweepArgument::NotASweepOption) {
            if (sweep == SweepArgument::Invalid)
                return usage();
        } else if (a == "--help" || a == "-h")
            return usage(stdout, 0);
        else
            return usage();
    }
    if (o.frames == 0 || o.training == 0)
        return usage();
    const bool afsk = std::find(o.modulations.begin(), o.modulations.end(), AX25Decoder::AFSK) != o.modulations.end();
    const bool atest = afsk && o.peer && installed("atest");
    if (afsk && o.peer && !atest)
        std::printf("atest (direwolf) not found: the AFSK columns are ours alone\n");
    if (o.peer && !(installed("gen_packets") && installed("atest"))) {
        std::printf("gen_packets or atest (direwolf) not found: the direwolf comparison is left out\n");
        o.peer = false;
    }
    std::vector<Column> columns;
    for (const uint32_t rate : o.rates)
        for (const AX25Decoder::Modulation m : o.modulations)
            if (m != AX25Decoder::AFSK)
                columns.push_back({rate, m, m == AX25Decoder::BPSK ? "BPSK" : "2FSK"});
    if (afsk)
        for (const double twist : o.twists)
            columns.push_back({AX25Decoder::kAFSKBitRate, AX25Decoder::AFSK, "AFSK", twist, atest});

    // The decoder may create files in the working directory: it works in a
    // temporary one, and --keep is taken from where the program was started.
    if (!o.keep.empty()) {
        std::filesystem::create_directories(o.keep);
        o.keep = std::filesystem::absolute(o.keep).string();
    }
    const std::filesystem::path started = std::filesystem::current_path();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("murvane-ax25-sensitivity-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);

    LogTextCapture log;
    registerFrontEnd(&log);

    std::printf("AX.25 frames logged exactly (addresses and information field) out of %zu sent per point, against\n"
                "the carrier-to-noise ratio in the signal's bandwidth (2FSK: 1.5 × bit rate, BPSK: 2 × bit rate,\n"
                "AFSK: Carson's 2 × (3000 + 2200) Hz); training %u bits, carrier error %.0f Hz.\nSamples/s per bit rate:",
                o.frames, o.training, o.cfo);
    std::string rates;
    if (std::any_of(columns.begin(), columns.end(), [](const Column& c) { return !c.afsk(); }))
        for (const uint32_t rate : o.rates)
            rates += (rates.empty() ? " " : ", ") + std::to_string(rate) + " bit/s at " + std::to_string(sceneRate(rate));
    if (afsk)
        rates += (rates.empty() ? " AFSK" : ", AFSK") + std::string(" (1200 bit/s) at ") +
                 std::to_string(sceneRate(AX25Decoder::kAFSKBitRate));
    std::printf("%s.\n", rates.c_str());
    if (afsk)
        std::printf("AFSK: Bell 202 (mark 1200 Hz, space 2200 Hz) on FM at ±3000 Hz, twist = the space tone's level\n"
                    "against the mark tone's (the twists share frames and noise)%s.\n",
                    atest ? "; beside each, direwolf's atest on the same samples\n"
                            "through the voice channel (CIC to 32000/s, FIR ±8 kHz, discriminator → 16-bit WAV,\n"
                            "6000 Hz full scale), frames printed exactly as sent"
                          : "");
    std::printf("\n");
    std::string header = "| CNR dB |", rule = "|---|";
    for (const Column& c : columns) {
        header += " " + c.label() + " |";
        rule += "---|";
        if (c.atest) {
            header += " atest |";
            rule += "---|";
        }
    }
    std::printf("%s\n%s\n", header.c_str(), rule.c_str());
    std::fflush(stdout);

    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    const double childStart = childCpuSeconds();
    double signalSeconds = 0;
    std::vector<Score> totals(columns.size());
    int status = 0;
    try {
        for (double cnr = o.cnrFrom; cnr <= o.cnrTo + 1e-9; cnr += o.cnrStep) {
            char cell[64];
            std::string row = cnrCell(cnr);
            for (size_t k = 0; k < columns.size(); ++k) {
                const Score s = measure(columns[k], cnr, o, log);
                signalSeconds += s.seconds;
                totals[k].sent += s.sent;
                totals[k].tally.found += s.tally.found;
                totals[k].tally.extra += s.tally.extra;
                totals[k].atest.extra += s.atest.extra;
                std::snprintf(cell, sizeof cell, " %zu |", s.tally.found);
                row += cell;
                if (columns[k].atest) {
                    std::snprintf(cell, sizeof cell, " %zu |", s.atest.found);
                    row += cell;
                }
            }
            std::printf("%s\n", row.c_str());
            std::fflush(stdout);
        }
        std::printf("\nFrames logged that were not sent, all points:\n");
        for (size_t k = 0; k < columns.size(); ++k) {
            std::printf("  %s: %zu", columns[k].label().c_str(), totals[k].tally.extra);
            if (columns[k].atest)
                std::printf(", atest %zu", totals[k].atest.extra);
            std::printf(" (of %zu sent)\n", totals[k].sent);
        }

        if (o.peer) {
            const PeerResult p = comparePeer(o, log, dir);
            signalSeconds += p.seconds;
            std::printf("\ndirewolf's test signal, gen_packets -B %u -n %d -r %u (noise rising frame by frame):\n\n"
                        "| decoder | frames decoded of %d |\n|---|---|\n",
                        kPeerBitRate, kPeerFrames, kPeerAudioRate, kPeerFrames);
            if (p.ours >= 0)
                std::printf("| ours (FM at ±%.0f Hz, 2048000 samples/s, AX25Decoder 9600 2FSK) | %d |\n",
                            kPeerDeviation, p.ours);
            else
                std::printf("| ours | not run |\n");
            if (p.atest >= 0)
                std::printf("| direwolf atest -B %u | %d |\n", kPeerBitRate, p.atest);
            else
                std::printf("| direwolf atest -B %u | no count printed |\n", kPeerBitRate);
            if (p.oursExtra > 0)
                std::printf("(ours also logged %zu other frames)\n", p.oursExtra);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    std::printf("\n%.0f s of signal in %.1f s (CPU %.1f s, generation included; direwolf's programs %.1f s)\n",
                signalSeconds, wall, processCpuSeconds() - cpuStart, childCpuSeconds() - childStart);
    registerFrontEnd(nullptr);
    std::filesystem::current_path(started);
    std::filesystem::remove_all(dir);
    return status;
}
