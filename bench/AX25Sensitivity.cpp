// Sensitivity of the AX.25 decoder: how many of the frames sent it logged with
// their addresses and information field exactly, against the carrier-to-noise
// ratio in the channel, for each bit rate and modulation (by default 1200,
// 9600 and 57600 bit/s, 2FSK and BPSK: six columns); then, at 9600 bit/s, the
// frames it decodes from direwolf's gen_packets test signal beside the count
// of direwolf's own atest on the very same audio.
//
// Per column and ratio, the scene generator makes `frames` UI frames (see
// AX25Traffic.h) at 0 Hz, in transmissions of ten, each opened by 32 flags and
// followed by 400 bit-times without signal, with white Gaussian noise over the
// whole stream such that the packet signal has the given carrier-to-noise
// ratio in its bandwidth (the generator's: 1.5 × the bit rate for 2FSK at
// modulation index 0.5, 2 × the bit rate for BPSK). The sample rate is 2048000
// halved while it stays at least 32 × the bit rate, so the decoder halves it
// once or more and works at the very rate it gets from a 2048000 samples/s
// receiver (26.7 samples per bit at 1200 and 9600 bit/s, 17.8 at 57600).
// 2 × 4096 + 1024 bit-times of noise end the stream: the frame detector
// looks at a frame only once about 4096 bits of air have followed it. AX25Decoder runs on
// this thread, chunk by chunk; a frame counts when the decoder logged it once
// or more. Frames logged that were not sent are counted apart.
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
// usage: ax25_sensitivity [--frames N] [--rates LIST] [--modulations LIST] [--cnr FROM:TO:STEP]
//                         [--training BITS] [--cfo HZ] [--seed N] [--no-peer] [--keep DIR]
//
// A plain program; the default run (200 frames per point, 0..24 dB, some 50
// minutes of signal) takes well under a minute on one core.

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

struct Column {
    uint32_t bitRate;
    AX25Decoder::Modulation modulation;
    const char* modulationName; // as the generator and the command line spell it
};

// The sweep's ratios run from 0 to 24 dB by default; --keep takes each
// point's scene and log.
struct Options : SweepOptions {
    size_t frames = 200;
    std::vector<uint32_t> rates{1200, 9600, 57600};
    std::vector<AX25Decoder::Modulation> modulations{AX25Decoder::FSK2, AX25Decoder::BPSK};
    uint32_t training = 1024; // the program's default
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

// ---------------------------------------------------------------- one point

struct Score {
    size_t sent = 0;
    ax25bench::Tally tally;
    double seconds = 0; // of signal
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
    const ax25bench::Traffic traffic = ax25bench::makeTraffic(plan, rng);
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
    ChunkFeed feed(rate, [&generator](C* out, uint32_t most) {
        const auto n = static_cast<uint32_t>(
            std::min<uint64_t>(most, generator.totalSamples() - generator.position()));
        if (n > 0)
            generator.generate(out, n);
        return n;
    });
    log.take();
    decode(feed, column.bitRate, column.modulation, o.training);
    const std::string printed = log.take();
    s.tally = ax25bench::tally(printed, traffic.sent);
    if (!o.keep.empty()) {
        const std::string name = std::to_string(column.bitRate) + "-" + column.modulationName + "-" +
                                 std::to_string(std::lround(cnrDb * 10.0));
        const std::filesystem::path dir(o.keep);
        std::ofstream(dir / (name + ".json")) << sceneJson.dump(1) << "\n";
        std::ofstream(dir / (name + ".log"), std::ios::binary) << printed;
    }
    return s;
}

// ---------------------------------------------------------------- direwolf

bool peerAvailable()
{
    return std::system("command -v gen_packets >/dev/null 2>&1 && command -v atest >/dev/null 2>&1") == 0;
}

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


int usage(std::FILE* out = stderr, int status = 2)
{
    std::fprintf(out,
                 "usage: ax25_sensitivity [--frames N] [--rates LIST] [--modulations LIST] [--cnr FROM:TO:STEP]\n"
                 "                        [--training BITS] [--cfo HZ] [--seed N] [--no-peer] [--keep DIR]\n"
                 "  --frames N         frames per column and ratio (default 200)\n"
                 "  --rates LIST       comma-separated bit rates, 1200..115200 (default 1200,9600,57600)\n"
                 "  --modulations LIST comma-separated of 2FSK, BPSK (default both)\n"
                 "  --cnr A:B:S        carrier-to-noise ratios in dB, from A to B in steps of S (default 0:24:2)\n"
                 "  --training BITS    the decoder's training length (default 1024, the program's)\n"
                 "  --cfo HZ           carrier error of every transmission (default 0)\n"
                 "  --seed N           seed of calls, texts and noise (default 1)\n"
                 "  --no-peer          leave the direwolf comparison out\n"
                 "  --keep DIR         write each point's scene (.json) and what the decoder logged (.log), and\n"
                 "                     direwolf's audio and atest's output, into DIR\n");
    return status;
}

bool parseList(const char* text, std::vector<std::string>& out)
{
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ','))
        out.push_back(item);
    return !out.empty();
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
            std::vector<std::string> items;
            if (!parseList(argv[++i], items))
                return usage();
            o.rates.clear();
            for (const std::string& item : items) {
                const unsigned long rate = std::strtoul(item.c_str(), nullptr, 10);
                if (rate < 1200 || rate > 115200) {
                    std::fprintf(stderr, "bit rate %s: must be 1200..115200\n", item.c_str());
                    return usage();
                }
                o.rates.push_back(static_cast<uint32_t>(rate));
            }
        } else if (a == "--modulations" && hasValue) {
            std::vector<std::string> items;
            if (!parseList(argv[++i], items))
                return usage();
            o.modulations.clear();
            for (const std::string& item : items) {
                if (item == "2FSK")
                    o.modulations.push_back(AX25Decoder::FSK2);
                else if (item == "BPSK")
                    o.modulations.push_back(AX25Decoder::BPSK);
                else {
                    std::fprintf(stderr, "unknown modulation %s\n", item.c_str());
                    return usage();
                }
            }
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
    std::vector<Column> columns;
    for (const uint32_t rate : o.rates)
        for (const AX25Decoder::Modulation m : o.modulations)
            columns.push_back({rate, m, m == AX25Decoder::BPSK ? "BPSK" : "2FSK"});
    if (o.peer && !peerAvailable()) {
        std::printf("gen_packets or atest (direwolf) not found: the direwolf comparison is left out\n");
        o.peer = false;
    }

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
                "the carrier-to-noise ratio in the signal's bandwidth (2FSK: 1.5 × bit rate, BPSK: 2 × bit rate);\n"
                "training %u bits, carrier error %.0f Hz. Samples/s per bit rate:",
                o.frames, o.training, o.cfo);
    for (const uint32_t rate : o.rates)
        std::printf(" %u bit/s at %u%s", rate, sceneRate(rate), rate == o.rates.back() ? "\n\n" : ",");
    std::string header = "| CNR dB |", rule = "|---|";
    for (const Column& c : columns) {
        header += " " + std::to_string(c.bitRate) + " " + c.modulationName + " |";
        rule += "---|";
    }
    std::printf("%s\n%s\n", header.c_str(), rule.c_str());
    std::fflush(stdout);

    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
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
                std::snprintf(cell, sizeof cell, " %zu |", s.tally.found);
                row += cell;
            }
            std::printf("%s\n", row.c_str());
            std::fflush(stdout);
        }
        std::printf("\nFrames logged that were not sent, all points:\n");
        for (size_t k = 0; k < columns.size(); ++k)
            std::printf("  %6u %s: %zu (of %zu sent)\n", columns[k].bitRate, columns[k].modulationName,
                        totals[k].tally.extra, totals[k].sent);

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
    std::printf("\n%.0f s of signal in %.1f s (CPU %.1f s, generation included)\n", signalSeconds, wall,
                processCpuSeconds() - cpuStart);
    registerFrontEnd(nullptr);
    std::filesystem::current_path(started);
    std::filesystem::remove_all(dir);
    return status;
}
