// Sensitivity of the paging decoder: the share of pager messages decoded
// exactly (right address or capcode, right function, right text) against the
// carrier-to-noise ratio in the channel, for POCSAG at 512 and 1200 bit/s and
// FLEX at 1600/2 and 6400/4, with multimon-ng decoding the very same samples
// beside it as a reference.
//
// Per protocol and ratio, the scene generator makes a run of transmissions at
// 0 Hz (POCSAG: transmissions of ten messages each, a quarter of a second
// apart; FLEX: frames one after another, as many messages in each as fit),
// with white Gaussian noise over the whole stream such that the pager signal
// has the given carrier-to-noise ratio in its own bandwidth (the generator's:
// 2 × 4500 Hz + the bit rate for POCSAG, 2 × 4800 Hz + 1600 or 3200 Hz for
// FLEX). Texts are random but seeded, 10 to 40 characters; addresses are
// distinct within a run. The samples go chunk by chunk both into
// PagingDecoder, run on this thread, and into a plain FM receiver made for
// multimon-ng: a FIR channel filter to ±12.5 kHz, the phase difference of
// consecutive samples, a polyphase resampler to 22050 samples/s, 16-bit audio
// in a temporary file that multimon-ng reads. A message counts for a decoder
// when that decoder printed it once or more; trailing NULs of the POCSAG fill
// are dropped before comparing. Messages a decoder printed that were not sent are
// counted apart.
//
// usage: paging_sensitivity [--messages N] [--protocols LIST] [--cnr FROM:TO:STEP]
//                           [--rate R] [--cfo HZ] [--seed N] [--no-peer] [--keep DIR]
//
// A plain program; the default run (100 messages per point, 3..25 dB, 50
// minutes of signal) takes about a minute on one core.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "Flex.h"
#include "Noise.h"
#include "PagingDecoder.h"
#include "Scene.h"
#include "Services.h"

namespace {

using C = Complex<float>;

constexpr uint32_t kChunk = 8192;           // samples per chunk handed to both receivers
constexpr double kLevel = 50.0;             // peak amplitude of the transmitters, ±127.5 scale
constexpr double kLead = 0.2;               // s of noise before the first transmission
constexpr double kTail = 1.0;               // s of noise after the last
constexpr double kPocsagGap = 0.25;         // s between POCSAG transmissions
constexpr size_t kPocsagPerTransmission = 10;
constexpr uint32_t kAudioRate = 22050;      // what multimon-ng takes
constexpr double kPeerChannelHz = 12500.0;  // half width of the reference receiver's channel filter
constexpr double kPeerAudioHz = 9000.0;     // cut-off of the resampler's low-pass
constexpr double kAudioFullScaleHz = 6000.0; // frequency that gives 20000 in the audio

enum class Family { Pocsag, Flex };

struct Protocol {
    const char* option;    // name on the command line
    const char* title;     // column heading
    Family family;
    int bitRate;           // POCSAG
    const char* speed;     // FLEX
    const char* ourLabel;  // the label of the decoder's log header
    const char* peerDemod; // multimon-ng's demodulator
    const char* peerSpeed; // FLEX: how multimon-ng's line begins its speed field (baud/levels/)
};

const Protocol kProtocols[] = {
    {"pocsag512", "POCSAG 512", Family::Pocsag, 512, nullptr, "POCSAG512", "POCSAG512", nullptr},
    {"pocsag1200", "POCSAG 1200", Family::Pocsag, 1200, nullptr, "POCSAG1200", "POCSAG1200", nullptr},
    {"flex1600", "FLEX 1600/2", Family::Flex, 0, "1600/2", "FLEX16", "FLEX", "1600/2/"},
    {"flex6400", "FLEX 6400/4", Family::Flex, 0, "6400/4", "FLEX64", "FLEX", "3200/4/"},
};

struct Message {
    uint32_t address = 0;  // POCSAG address or FLEX capcode
    uint32_t function = 0; // POCSAG function (3: alphanumeric); 0 for FLEX
    std::string text;

    auto key() const { return std::tie(address, function, text); }
    bool operator<(const Message& o) const { return key() < o.key(); }
};

// ---------------------------------------------------------------- traffic

// Seeded text of 10 to 40 characters of letters, digits and some punctuation,
// neither starting nor ending with a space.
std::string randomText(std::mt19937_64& rng)
{
    static const char kCharacters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,:;-+/()!?#*=@";
    const size_t count = sizeof kCharacters - 1;
    const size_t length = 10 + static_cast<size_t>(rng() % 31);
    std::string s;
    while (s.size() < length) {
        const char c = kCharacters[rng() % count];
        if (c == ' ' && (s.empty() || s.size() + 1 == length))
            continue;
        s += c;
    }
    return s;
}

// `count` distinct random values in [low, high].
std::vector<uint32_t> distinctAddresses(std::mt19937_64& rng, size_t count, uint32_t low, uint32_t high)
{
    std::set<uint32_t> seen;
    std::vector<uint32_t> out;
    while (out.size() < count) {
        const uint32_t a = low + static_cast<uint32_t>(rng() % (uint64_t(high) - low + 1));
        if (seen.insert(a).second)
            out.push_back(a);
    }
    return out;
}

struct Traffic {
    nlohmann::json scene;
    std::vector<Message> sent;
    double seconds = 0.0; // of signal, noise included
};

double transmitterDuration(const std::string& kind, const nlohmann::json& transmitter, double rate)
{
    gen::SignalContext context;
    context.sampleRate = rate;
    return gen::Scene::makeSignal(kind, transmitter, context)->duration();
}

Traffic makeTraffic(const Protocol& p, size_t messages, double cnrDb, uint32_t rate, double cfo, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    Traffic t;
    nlohmann::json signals = nlohmann::json::array();
    double at = kLead;
    if (p.family == Family::Pocsag) {
        const std::vector<uint32_t> addresses = distinctAddresses(rng, messages, 1, 2097151);
        for (size_t first = 0; first < messages; first += kPocsagPerTransmission) {
            nlohmann::json list = nlohmann::json::array();
            for (size_t i = first; i < std::min(messages, first + kPocsagPerTransmission); ++i) {
                Message m{addresses[i], 3, randomText(rng)};
                list.push_back({{"address", m.address}, {"function", m.function}, {"type", "alpha"}, {"text", m.text}});
                t.sent.push_back(m);
            }
            nlohmann::json transmitter = {{"kind", "pocsag"}, {"start", at},           {"level", kLevel},
                                          {"cfo", cfo},       {"bit_rate", p.bitRate}, {"messages", list}};
            at += transmitterDuration("pocsag", transmitter, rate) + kPocsagGap;
            signals.push_back(std::move(transmitter));
        }
        at -= kPocsagGap;
    } else {
        const std::vector<uint32_t> capcodes = distinctAddresses(rng, messages, 1, 1933312);
        const gen::FlexSpeed speed =
            std::strcmp(p.speed, "6400/4") == 0 ? gen::FlexSpeed::Bps6400Fsk4 : gen::FlexSpeed::Bps1600Fsk2;
        // Frames as full as they go: a message that does not fit opens the next one.
        std::vector<std::vector<Message>> frames(1);
        for (size_t i = 0; i < messages; ++i) {
            const Message m{capcodes[i], 0, randomText(rng)};
            gen::FlexFrame trial;
            trial.speed = speed;
            for (const Message& f : frames.back())
                trial.messages.push_back({f.address, f.text, gen::FlexMessageType::Alpha});
            trial.messages.push_back({m.address, m.text, gen::FlexMessageType::Alpha});
            try {
                gen::flexPhaseWords(trial);
            } catch (const std::invalid_argument&) {
                frames.emplace_back();
            }
            frames.back().push_back(m);
            t.sent.push_back(m);
        }
        for (size_t n = 0; n < frames.size(); ++n) {
            nlohmann::json list = nlohmann::json::array();
            for (const Message& m : frames[n])
                list.push_back({{"capcode", m.address}, {"type", "alpha"}, {"text", m.text}});
            nlohmann::json transmitter = {{"kind", "flex"},   {"start", at},        {"level", kLevel},
                                          {"cfo", cfo},       {"speed", p.speed},   {"frame", n % 128},
                                          {"cycle", (n / 128) % 15}, {"messages", list}};
            at += transmitterDuration("flex", transmitter, rate);
            signals.push_back(std::move(transmitter));
        }
    }
    t.seconds = at + kTail;
    t.scene = {{"sample_rate", rate},
               {"duration", t.seconds},
               {"seed", seed},
               {"noise", {{"cnr_db", cnrDb}, {"reference", 0}}},
               {"signals", signals}};
    return t;
}

// ---------------------------------------------------------------- the reference receiver

// Windowed-sinc low-pass (Hamming window) of `taps` taps at cutoff/rate, unit gain at 0 Hz.
std::vector<float> lowPass(size_t taps, double cutoff, double rate)
{
    std::vector<double> h(taps);
    const double fc = cutoff / rate;
    const double centre = 0.5 * static_cast<double>(taps - 1);
    for (size_t k = 0; k < taps; ++k) {
        const double x = static_cast<double>(k) - centre;
        const double sinc = x == 0.0 ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
        const double phase = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(taps - 1);
        const double w = 0.54 - 0.46 * std::cos(phase);
        h[k] = sinc * w;
    }
    const double sum = std::accumulate(h.begin(), h.end(), 0.0);
    std::vector<float> out(taps);
    for (size_t k = 0; k < taps; ++k)
        out[k] = static_cast<float>(h[k] / sum);
    return out;
}

// What an FM receiver's discriminator would hand multimon-ng: complex baseband
// in, 16-bit audio at 22050 samples/s out (6000 Hz of deviation → 20000).
class ReferenceReceiver {
public:
    explicit ReferenceReceiver(uint32_t rate) : m_rate(rate)
    {
        // Channel filter: half a millisecond of taps (64 at 128000 samples/s).
        m_channel = lowPass(std::max<size_t>(16, rate / 2000), kPeerChannelHz, rate);
        m_i.assign(m_channel.size() - 1, 0.0f);
        m_q.assign(m_channel.size() - 1, 0.0f);
        // Resampler rate × up / down, one branch of taps per output phase.
        const uint32_t g = std::gcd(kAudioRate, rate);
        m_up = kAudioRate / g;
        m_down = rate / g;
        m_phaseTaps = std::max<size_t>(32, size_t(96) * rate / 128000);
        m_branches.resize(size_t(m_up) * m_phaseTaps);
        const double fc = kPeerAudioHz / rate;
        const double centre = 0.5 * static_cast<double>(m_phaseTaps);
        for (uint32_t ph = 0; ph < m_up; ++ph) {
            double sum = 0.0;
            float* b = &m_branches[size_t(ph) * m_phaseTaps];
            std::vector<double> h(m_phaseTaps);
            for (size_t k = 0; k < m_phaseTaps; ++k) {
                // Output time lies k + ph/up input samples after input sample i − k.
                const double tau = static_cast<double>(k) + static_cast<double>(ph) / m_up;
                const double x = tau - centre;
                const double sinc =
                    x == 0.0 ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
                const double phase = 2.0 * std::numbers::pi * tau / static_cast<double>(m_phaseTaps);
                const double w = 0.54 - 0.46 * std::cos(phase);
                h[k] = sinc * w;
                sum += h[k];
            }
            for (size_t k = 0; k < m_phaseTaps; ++k)
                b[k] = static_cast<float>(h[k] / sum);
        }
    }

    void push(const C* x, uint32_t count)
    {
        const size_t taps = m_channel.size();
        const size_t keep = taps - 1;
        for (uint32_t n = 0; n < count; ++n) {
            m_i.push_back(x[n].re);
            m_q.push_back(x[n].im);
        }
        const float scale = static_cast<float>(m_rate / (2.0 * std::numbers::pi));
        for (uint32_t n = 0; n < count; ++n) {
            const float* pi = &m_i[n];
            const float* pq = &m_q[n];
            float re = 0.0f, im = 0.0f;
            for (size_t k = 0; k < taps; ++k) {
                re += m_channel[k] * pi[k];
                im += m_channel[k] * pq[k];
            }
            // Phase step from the previous filtered sample: arg(y·conj(previous)).
            const float dr = re * m_prevRe + im * m_prevIm;
            const float di = im * m_prevRe - re * m_prevIm;
            m_prevRe = re;
            m_prevIm = im;
            m_audioIn.push_back(std::atan2(di, dr) * scale);
        }
        m_i.erase(m_i.begin(), m_i.end() - static_cast<std::ptrdiff_t>(keep));
        m_q.erase(m_q.begin(), m_q.end() - static_cast<std::ptrdiff_t>(keep));
        resample();
    }

    const std::vector<int16_t>& audio() const { return m_audio; }

private:
    // Output sample n lies at input position n·down/up; it needs the input
    // samples up to its integer part, the last m_phaseTaps of them.
    void resample()
    {
        for (;;) {
            const uint64_t pos = m_nextOut * m_down;
            const uint64_t i = pos / m_up;
            const uint32_t ph = static_cast<uint32_t>(pos % m_up);
            if (i + 1 < m_audioBase + m_phaseTaps) { // before the filter has its history: silence
                if (i >= m_audioBase + m_audioIn.size())
                    break;
                m_audio.push_back(0);
                ++m_nextOut;
                continue;
            }
            if (i >= m_audioBase + m_audioIn.size())
                break;
            const float* b = &m_branches[size_t(ph) * m_phaseTaps];
            const float* x = &m_audioIn[static_cast<size_t>(i - m_audioBase)];
            float y = 0.0f;
            for (size_t k = 0; k < m_phaseTaps; ++k)
                y += b[k] * *(x - k);
            const double v = std::clamp(std::round(y * (20000.0 / kAudioFullScaleHz)), -32767.0, 32767.0);
            m_audio.push_back(static_cast<int16_t>(v));
            ++m_nextOut;
        }
        // Keep what the next output samples still reach back to.
        const uint64_t next = m_nextOut * m_down / m_up;
        if (next + 1 >= m_audioBase + m_phaseTaps) {
            const uint64_t drop = std::min<uint64_t>(next + 1 - m_phaseTaps - m_audioBase, m_audioIn.size());
            m_audioIn.erase(m_audioIn.begin(), m_audioIn.begin() + static_cast<std::ptrdiff_t>(drop));
            m_audioBase += drop;
        }
    }

    uint32_t m_rate;
    std::vector<float> m_channel;
    std::vector<float> m_i, m_q; // the filter's history, then the new samples
    float m_prevRe = 1.0f, m_prevIm = 0.0f;
    uint32_t m_up = 1, m_down = 1;
    size_t m_phaseTaps = 0;
    std::vector<float> m_branches;
    std::vector<float> m_audioIn; // discriminator output from input sample m_audioBase on
    uint64_t m_audioBase = 0;
    uint64_t m_nextOut = 0;
    std::vector<int16_t> m_audio;
};

// ---------------------------------------------------------------- our decoder

// Keeps what the decoders log.
class LogCapture : public FrontEnd {
public:
    struct Line {
        EnumColor colour;
        std::string text;
    };

    void log(EnumColor colour, const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({colour, text});
    }
    void setTitleText(const std::string&) override {}
    void setImageFile(const std::string&) override {}
    void showFatalError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }

    std::vector<Line> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// The messages logged under `label`: a coloured header (POCSAG
// "\r\n[LABEL AAAAAAA:F]: ", FLEX "[LABEL AAAAAAA]: "), then the text in
// plain (black) log texts up to the next coloured one.
std::vector<Message> parseOurLog(const std::vector<LogCapture::Line>& lines, const std::string& label)
{
    std::vector<Message> out;
    bool open = false;
    const bool flex = label.rfind("FLEX", 0) == 0;
    auto finish = [&] {
        if (!open)
            return;
        std::string& t = out.back().text;
        if (flex) {
            if (t.size() >= 2 && t.compare(t.size() - 2, 2, "\r\n") == 0)
                t.resize(t.size() - 2);
        } else {
            while (!t.empty() && t.back() == '\0')
                t.pop_back();
        }
        open = false;
    };
    for (const LogCapture::Line& line : lines) {
        if (line.colour == Black) {
            if (open)
                out.back().text += line.text;
            continue;
        }
        finish();
        char name[32] = {};
        unsigned address = 0, function = 0;
        const char* s = line.text.c_str();
        if ((std::sscanf(s, "\r\n[%31s %u:%u]: ", name, &address, &function) == 3 ||
             std::sscanf(s, "[%31s %u]: ", name, &address) == 2) &&
            label == name) {
            out.push_back({address, flex ? 0 : function, ""});
            open = true;
        }
    }
    finish();
    return out;
}

// Hands out the scene chunk by chunk, a copy of each to the reference receiver.
class SceneFeed : public Source<C> {
public:
    SceneFeed(const gen::Scene& scene, ReferenceReceiver* peer) : m_generator(scene), m_peer(peer),
        m_rate(static_cast<uint32_t>(scene.sampleRate)) {}
    bool done() const { return m_generator.done(); }
    void getChunk(Chunk<C>* chunk) override
    {
        if (m_generator.done())
            return;
        const uint32_t n =
            static_cast<uint32_t>(std::min<uint64_t>(kChunk, m_generator.totalSamples() - m_generator.position()));
        chunk->samples = allocSamples<C>(n);
        m_generator.generate(chunk->samples, n);
        if (m_peer)
            m_peer->push(chunk->samples, n);
        chunk->count = n;
        chunk->sampleRate = m_rate;
        chunk->centerFreq = 100e6;
        chunk->sequence = m_sequence++;
    }

private:
    gen::SceneGenerator m_generator;
    ReferenceReceiver* m_peer;
    uint32_t m_rate;
    uint32_t m_sequence = 0;
};

// ---------------------------------------------------------------- multimon-ng

bool peerAvailable() { return std::system("command -v multimon-ng >/dev/null 2>&1") == 0; }

// Trailing fill of a POCSAG text as multimon-ng shows it.
void trimPeerFill(std::string& t)
{
    for (;;) {
        if (!t.empty() && (t.back() == '\0' || t.back() == '\r' || t.back() == '\n')) {
            t.pop_back();
            continue;
        }
        bool trimmed = false;
        for (const char* fill : {"<NUL>", "<ETX>", "<EOT>"}) {
            const size_t n = std::strlen(fill);
            if (t.size() >= n && t.compare(t.size() - n, n, fill) == 0) {
                t.resize(t.size() - n);
                trimmed = true;
            }
        }
        if (!trimmed)
            return;
    }
}

// Runs multimon-ng over the audio; the messages it printed for the protocol.
//   POCSAG: "POCSAG1200: Address: 1234567  Function: 3  Alpha:   text"
//   FLEX:   "FLEX|time|1600/2/K/A|cycle.frame|capcode|ALN|text", the speed
//           field being baud/levels (3200/4 for 6400/4), then K and the phase
std::vector<Message> runPeer(const Protocol& p, const std::vector<int16_t>& audio, const std::string& path,
                             std::string* printed)
{
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size() * sizeof(int16_t)));
        if (!file)
            throw std::runtime_error("cannot write " + path);
    }
    const std::string command = std::string("multimon-ng -q -t raw -a ") + p.peerDemod + " '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run multimon-ng");
    std::vector<Message> out;
    std::string line;
    char buffer[4096];
    const std::string pocsagPrefix = std::string(p.peerDemod) + ": Address:";
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        line += buffer;
        if (line.empty() || line.back() != '\n')
            continue;
        *printed += line;
        line.pop_back();
        if (p.family == Family::Pocsag) {
            unsigned address = 0, function = 0;
            const size_t alpha = line.find("  Alpha:   ");
            if (line.rfind(pocsagPrefix, 0) == 0 && alpha != std::string::npos &&
                std::sscanf(line.c_str() + pocsagPrefix.size(), "%u Function: %u", &address, &function) == 2) {
                Message m{address, function, line.substr(alpha + std::strlen("  Alpha:   "))};
                trimPeerFill(m.text);
                out.push_back(m);
            }
        } else if (line.rfind("FLEX|", 0) == 0) {
            std::vector<std::string> fields;
            size_t from = 0;
            for (int f = 0; f < 6; ++f) {
                const size_t bar = line.find('|', from);
                if (bar == std::string::npos)
                    break;
                fields.push_back(line.substr(from, bar - from));
                from = bar + 1;
            }
            if (fields.size() == 6 && fields[5] == "ALN" && fields[2].rfind(p.peerSpeed, 0) == 0) {
                std::string text = line.substr(from);
                while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
                    text.pop_back();
                out.push_back({static_cast<uint32_t>(std::strtoul(fields[4].c_str(), nullptr, 10)), 0, text});
            }
        }
        line.clear();
    }
    pclose(pipe);
    return out;
}

// ---------------------------------------------------------------- one point

struct Score {
    size_t sent = 0;
    size_t ours = 0, peer = 0;             // sent messages decoded exactly
    size_t oursFalse = 0, peerFalse = 0;   // printed messages that were not sent
};

void score(const std::vector<Message>& sent, const std::vector<Message>& decoded, size_t* hits, size_t* falses)
{
    const std::set<Message> sentSet(sent.begin(), sent.end());
    const std::set<Message> got(decoded.begin(), decoded.end());
    for (const Message& m : sent)
        *hits += got.count(m);
    for (const Message& m : got)
        *falses += sentSet.count(m) == 0;
}

// The sweep's ratios run from 3 to 25 dB by default; --keep takes each
// point's scene, audio and decoder outputs.
struct Options : SweepOptions {
    Options()
    {
        cnrFrom = 3;
        cnrTo = 25;
    }
    size_t messages = 100;
    std::vector<const Protocol*> protocols;
    uint32_t rate = 128000;
};

Score measure(const Protocol& p, double cnrDb, const Options& o, LogCapture& log, const std::string& audioPath,
              double* signalSeconds)
{
    const uint64_t seed = gen::mixSeed(o.seed, gen::mixSeed(static_cast<uint64_t>(&p - kProtocols),
                                                            static_cast<uint64_t>(std::llround(cnrDb * 100.0))));
    const Traffic traffic = makeTraffic(p, o.messages, cnrDb, o.rate, o.cfo, seed);
    *signalSeconds += traffic.seconds;
    const gen::Scene scene = gen::Scene::fromJson(traffic.scene);

    std::unique_ptr<ReferenceReceiver> reference;
    if (o.peer)
        reference = std::make_unique<ReferenceReceiver>(o.rate);
    log.take();
    {
        SceneFeed feed(scene, reference.get());
        PagingDecoder decoder;
        decoder.setSource(&feed);
        while (!feed.done()) {
            decoder.pullFront();
            Chunk<char> chunk;
            decoder.getChunk(&chunk);
        }
        Chunk<char> chunk;
        decoder.getChunk(&chunk);
        decoder.setSource(nullptr);
    }
    Score s;
    s.sent = traffic.sent.size();
    const std::vector<LogCapture::Line> lines = log.take();
    score(traffic.sent, parseOurLog(lines, p.ourLabel), &s.ours, &s.oursFalse);
    std::string peerPrinted;
    const std::string name = std::string(p.option) + "-" + std::to_string(std::lround(cnrDb * 10.0));
    const std::string audio =
        o.keep.empty() ? audioPath : (std::filesystem::path(o.keep) / (name + ".raw")).string();
    if (reference)
        score(traffic.sent, runPeer(p, reference->audio(), audio, &peerPrinted), &s.peer, &s.peerFalse);
    if (!o.keep.empty()) {
        const std::filesystem::path dir(o.keep);
        std::ofstream(dir / (name + ".json")) << traffic.scene.dump(1) << "\n";
        std::ofstream ours(dir / (name + ".ours.txt"), std::ios::binary);
        for (const LogCapture::Line& l : lines)
            ours << l.text;
        std::ofstream(dir / (name + ".multimon.txt"), std::ios::binary) << peerPrinted;
    }
    return s;
}


int usage(std::FILE* out = stderr, int status = 2)
{
    std::fprintf(out,
                 "usage: paging_sensitivity [--messages N] [--protocols LIST] [--cnr FROM:TO:STEP]\n"
                 "                          [--rate R] [--cfo HZ] [--seed N] [--no-peer] [--keep DIR]\n"
                 "  --messages N     messages per protocol and ratio (default 100)\n"
                 "  --protocols LIST comma-separated of pocsag512, pocsag1200, flex1600, flex6400 (default all)\n"
                 "  --cnr A:B:S      carrier-to-noise ratios in dB, from A to B in steps of S (default 3:25:2)\n"
                 "  --rate R         samples/s of the generated baseband (default 128000)\n"
                 "  --cfo HZ         carrier error of every transmitter (default 0)\n"
                 "  --seed N         seed of texts, addresses and noise (default 1)\n"
                 "  --no-peer        leave multimon-ng out\n"
                 "  --keep DIR       write each point's scene (.json), audio for multimon-ng (.raw, 22050/s\n"
                 "                   16-bit) and what each decoder printed (.ours.txt, .multimon.txt) into DIR\n");
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--messages" && hasValue)
            o.messages = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--protocols" && hasValue) {
            std::stringstream list(argv[++i]);
            std::string name;
            while (std::getline(list, name, ',')) {
                const Protocol* found = nullptr;
                for (const Protocol& p : kProtocols)
                    if (name == p.option)
                        found = &p;
                if (!found) {
                    std::fprintf(stderr, "unknown protocol %s\n", name.c_str());
                    return usage();
                }
                o.protocols.push_back(found);
            }
        } else if (a == "--rate" && hasValue)
            o.rate = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (const SweepArgument sweep = takeSweepOption(argc, argv, i, o); sweep != SweepArgument::NotASweepOption) {
            if (sweep == SweepArgument::Invalid)
                return usage();
        } else if (a == "--help" || a == "-h")
            return usage(stdout, 0);
        else
            return usage();
    }
    if (o.protocols.empty())
        for (const Protocol& p : kProtocols)
            o.protocols.push_back(&p);
    uint32_t decimated = o.rate;
    while (decimated >= 2 * PagingDecoder::kMinimumRate)
        decimated /= 2;
    if (o.messages == 0 || decimated < PagingDecoder::kMinimumRate || o.rate % decimated != 0) {
        std::fprintf(stderr, "need messages > 0 and a rate that halves to 64000..127999 samples/s\n");
        return usage();
    }
    if (o.peer && !peerAvailable()) {
        std::printf("multimon-ng not found: our decoder's column alone\n");
        o.peer = false;
    }

    LogCapture log;
    registerFrontEnd(&log);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("murvane-paging-sensitivity-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    if (!o.keep.empty())
        std::filesystem::create_directories(o.keep);
    const std::string audioPath = (dir / "audio.raw").string();

    std::printf("Pager messages decoded exactly (address, function, text) against the carrier-to-noise ratio in\n"
                "the signal's bandwidth; %zu messages per point, %u samples/s, carrier error %.0f Hz%s\n\n",
                o.messages, o.rate, o.cfo,
                o.peer ? "; ours beside multimon-ng's (FIR ±12.5 kHz → discriminator → 22050/s)" : "");
    std::string header = "| CNR dB |", rule = "|---|";
    for (const Protocol* p : o.protocols) {
        header += std::string(" ") + p->title + " |";
        rule += "---|";
        if (o.peer) {
            header += " multimon-ng |";
            rule += "---|";
        }
    }
    std::printf("%s\n%s\n", header.c_str(), rule.c_str());
    std::fflush(stdout);

    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    double signalSeconds = 0;
    std::vector<Score> totals(o.protocols.size());
    int status = 0;
    try {
        for (double cnr = o.cnrFrom; cnr <= o.cnrTo + 1e-9; cnr += o.cnrStep) {
            std::string row = cnrCell(cnr);
            for (size_t k = 0; k < o.protocols.size(); ++k) {
                const Score s = measure(*o.protocols[k], cnr, o, log, audioPath, &signalSeconds);
                totals[k].sent += s.sent;
                totals[k].oursFalse += s.oursFalse;
                totals[k].peerFalse += s.peerFalse;
                char cell[64];
                std::snprintf(cell, sizeof cell, " %.1f %% |", 100.0 * double(s.ours) / double(s.sent));
                row += cell;
                if (o.peer) {
                    std::snprintf(cell, sizeof cell, " %.1f %% |", 100.0 * double(s.peer) / double(s.sent));
                    row += cell;
                }
            }
            std::printf("%s\n", row.c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    std::printf("\nMessages printed that were not sent (wrong address, function or text), all points:\n");
    for (size_t k = 0; k < o.protocols.size(); ++k) {
        std::printf("  %-12s ours %zu", o.protocols[k]->title, totals[k].oursFalse);
        if (o.peer)
            std::printf(", multimon-ng %zu", totals[k].peerFalse);
        std::printf(" (of %zu sent)\n", totals[k].sent);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    std::printf("\n%.0f s of signal in %.1f s (CPU %.1f s, generation and the reference receiver included)\n",
                signalSeconds, wall, processCpuSeconds() - cpuStart);
    registerFrontEnd(nullptr);
    std::filesystem::remove_all(dir);
    return status;
}
