// FMDecoder end to end with its worker threads running: generated stations as
// the receiver's downconverter delivers them (complex baseband at 2048000
// samples/s, the station at 0 Hz, the chunks' centre frequency the tuned one),
// the audio pulled by a sink on its own thread, as the audio sink does.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BroadcastFM.h"
#include "CaptureFrontEnd.h"
#include "FMDecoder.h"
#include "NarrowbandFM.h"
#include "Noise.h"
#include "TestBlocks.h"

namespace {

using C = Complex<float>;
using Group = std::array<uint16_t, 4>;

constexpr double kPi = std::numbers::pi;
constexpr uint32_t kInputRate = 2048000;
constexpr uint32_t kAudioRate = 32000;
constexpr uint32_t kDecimation = kInputRate / kAudioRate;
constexpr uint32_t kMultiplexRate = 256000;
constexpr double kTuned = 98.5e6; // Hz
constexpr double kSettle = 0.5;   // s of audio skipped while the loops settle
constexpr double kGroupSeconds = 104.0 / 1187.5;
constexpr uint16_t kPI = 0x54A8;

// Standard deviation on each of I and Q for a carrier-to-noise ratio in the
// 200 kHz channel: the unit carrier over the white noise's 2σ² · 200/2048.
double noiseSigma(double cnrDb)
{
    return std::sqrt(kInputRate / (2.0 * 200000.0 * std::pow(10.0, cnrDb / 10.0)));
}

class AudioSink;

// Hands out a generated signal (plus noise) chunk by chunk, the sizes taken
// in turn from a list. Other threads than the audio sink's get no more than
// 0.1 s of input ahead of the audio the sink has taken (its frames × 64), so
// that no worker of another thread could run ahead of the audio. Records which
// thread pulled each chunk and counts the connections made to it.
class StationSource : public Source<C> {
public:
    StationSource(std::unique_ptr<gen::Signal> signal, double sigma, std::vector<uint32_t> sizes,
                  const AudioSink* audio, uint32_t rate = kInputRate)
        : m_signal(std::move(signal)), m_noise(77, static_cast<float>(sigma)), m_sigma(sigma),
          m_sizes(std::move(sizes)), m_audio(audio), m_rate(rate)
    {
    }

    void getChunk(Chunk<C>* chunk) override
    {
        std::lock_guard lock(m_mutex);
        if (runningAhead())
            return;
        const uint32_t n = m_sizes[m_next];
        m_next = (m_next + 1) % m_sizes.size();
        chunk->samples = allocSamples<C>(n);
        m_signal->generate(chunk->samples, n);
        if (m_sigma > 0.0)
            m_noise.add(chunk->samples, n);
        chunk->count = n;
        chunk->centerFreq = kTuned;
        chunk->sampleRate = m_rate;
        chunk->sequence = m_sequence++;
        m_pulls.push_back({std::this_thread::get_id(), m_handedOut, m_connections.load()});
        m_handedOut += n;
    }

    void setSink(Sink<C>* sink) override
    {
        ++m_connections;
        Source<C>::setSink(sink);
    }

    struct Pull {
        std::thread::id thread;
        uint64_t firstSample;
        int connections; // connections made before the pull
    };
    std::vector<Pull> pulls() const
    {
        std::lock_guard lock(m_mutex);
        return m_pulls;
    }
    nlohmann::json truth() const
    {
        std::lock_guard lock(m_mutex);
        return m_signal->truth();
    }
    int connections() const { return m_connections.load(); }
    // The first sample handed out after the connection count reached `count`:
    // where a rewiring took effect. 0 if no such pull was made.
    uint64_t firstSampleAfterConnection(int count) const
    {
        std::lock_guard lock(m_mutex);
        for (const Pull& p : m_pulls)
            if (p.connections >= count)
                return p.firstSample;
        return 0;
    }

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<gen::Signal> m_signal;
    gen::GaussianNoise m_noise;
    double m_sigma;
    std::vector<uint32_t> m_sizes;
    size_t m_next = 0;
    bool runningAhead() const;

    const AudioSink* m_audio;
    uint32_t m_rate; // samples/s
    uint64_t m_handedOut = 0;
    uint32_t m_sequence = 0;
    std::vector<Pull> m_pulls;
    std::atomic<int> m_connections{0};
};

// The audio sink: pulls on its own thread and keeps every frame.
class AudioSink : public Sink<C> {
public:
    AudioSink() = default;
    AudioSink(const AudioSink&) = delete;
    AudioSink& operator=(const AudioSink&) = delete;
    ~AudioSink() override { stop(); }

    void start()
    {
        m_running.store(true);
        m_thread = std::thread([this] {
            threadId.store(std::this_thread::get_id());
            runWorkerLoop(m_running, [this](const Chunk<C>& c) {
                std::lock_guard lock(m_mutex);
                m_frames.insert(m_frames.end(), c.samples, c.samples + c.count);
                m_rates.insert(c.sampleRate);
                taken.store(m_frames.size());
            });
        });
    }
    void stop()
    {
        if (m_running.exchange(false))
            m_thread.join();
    }
    // Waits (generously: the sanitizer builds are slow) for `seconds` of audio in all.
    bool waitForSeconds(double seconds)
    {
        const auto wanted = static_cast<uint64_t>(seconds * audioRate);
        return waitUntil([&] { return taken.load() >= wanted; }, std::chrono::seconds(240));
    }
    std::vector<C> frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    std::set<uint32_t> rates() const
    {
        std::lock_guard lock(m_mutex);
        return m_rates;
    }

    std::atomic<uint64_t> taken{0}; // frames
    std::atomic<std::thread::id> threadId;
    double audioRate = kAudioRate; // frames/s expected

private:
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    mutable std::mutex m_mutex;
    std::vector<C> m_frames;
    std::set<uint32_t> m_rates;
};

bool StationSource::runningAhead() const
{
    return m_audio && std::this_thread::get_id() != m_audio->threadId.load() &&
           m_handedOut > m_audio->taken.load() * kDecimation + m_rate / 10;
}

// Complex amplitude of the tone at hz in one part of frames [from, from + n),
// 2/n · Σ x·e^(−jωk); n holds whole periods of the tones measured, so the other
// tone adds nothing.
std::complex<double> toneAmplitude(const std::vector<C>& frames, size_t from, size_t n, double hz, bool right,
                                   double audioRate = kAudioRate)
{
    std::complex<double> sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
        const C& f = frames[from + k];
        sum += double(right ? f.im : f.re) * std::polar(1.0, -2.0 * kPi * hz * double(k) / audioRate);
    }
    return 2.0 * sum / double(n);
}

// Separation in dB of a tone sent on one channel only: its level there over
// its level on the other channel.
double separationDb(const std::vector<C>& frames, size_t from, size_t n, double hz, bool onRight,
                    double audioRate = kAudioRate)
{
    const double wanted = std::abs(toneAmplitude(frames, from, n, hz, onRight, audioRate));
    const double crosstalk = std::abs(toneAmplitude(frames, from, n, hz, !onRight, audioRate));
    return 20.0 * std::log10(wanted / crosstalk);
}

// The broadcast station: stereo (pilot 0.09), 75 kHz deviation, 75 µs
// pre-emphasis, the given programme, and with rds (if not null) its RDS.
std::unique_ptr<gen::Signal> station(const nlohmann::json& left, const nlohmann::json& right,
                                     const nlohmann::json& rds = nullptr, uint32_t rate = kInputRate)
{
    nlohmann::json fields = {{"left", left}, {"right", right}};
    if (!rds.is_null())
        fields["rds"] = rds;
    return std::make_unique<gen::BroadcastFM>(fields, gen::SignalContext{double(rate), 0.0, 3});
}

nlohmann::json tone(double hz, double amplitude) { return {{"tone", hz}, {"amplitude", amplitude}}; }

const nlohmann::json kSilence = {{"silence", true}};

// The RDS of the tests: PS and RadioText in 0A and 2A groups, every second
// group an 11A group with words of its own (the decoder logs those with their
// four words, so the log tells which of them were decoded).
nlohmann::json rdsFields()
{
    nlohmann::json raw = nlohmann::json::array();
    for (int i = 0; i < 200; ++i)
        raw.push_back({kPI, (11 << 12) | (10 << 5) | (i & 31), 0x1000 + i, (i * 40503 + 0x2C5B) & 0xFFFF});
    return {{"pi", kPI},
            {"ps", "MURVANE"},
            {"radiotext", "Murvane RDS test radiotext"},
            {"groups", raw},
            {"sequence", {"0A", "raw", "2A", "raw"}}};
}

// The groups the decoder logged with their four words.
std::set<Group> loggedGroups(const CaptureFrontEnd& fe)
{
    static const std::regex words("([0-9a-f]{4}) ([0-9a-f]{4}) ([0-9a-f]{4}) ([0-9a-f]{4})\\s*$");
    std::set<Group> groups;
    for (const CaptureFrontEnd::LogLine& line : fe.logs()) {
        std::smatch m;
        if (!std::regex_search(line.text, m, words))
            continue;
        Group g{};
        for (size_t i = 0; i < 4; ++i)
            g[i] = static_cast<uint16_t>(std::stoul(m[i + 1].str(), nullptr, 16));
        groups.insert(g);
    }
    return groups;
}

// The 11A groups sent wholly within [fromSeconds, toSeconds) of the signal.
std::vector<Group> rawGroupsSent(const nlohmann::json& truth, double fromSeconds, double toSeconds)
{
    std::vector<Group> groups;
    const nlohmann::json& sent = truth["rds"]["groups"];
    for (size_t i = 0; i < sent.size(); ++i) {
        const double begin = double(i) * kGroupSeconds;
        Group g{};
        for (size_t w = 0; w < 4; ++w)
            g[w] = sent[i][w].get<uint16_t>();
        if (g[1] >> 12 == 11 && begin >= fromSeconds && begin + kGroupSeconds <= toSeconds)
            groups.push_back(g);
    }
    return groups;
}

double shareDecoded(const std::vector<Group>& sent, const std::set<Group>& decoded)
{
    size_t found = 0;
    for (const Group& g : sent)
        found += decoded.count(g);
    return sent.empty() ? 0.0 : double(found) / double(sent.size());
}

// The first group of the signal that begins at or after `seconds`.
Group groupSentAfter(const nlohmann::json& truth, double seconds)
{
    const nlohmann::json& sent = truth["rds"]["groups"];
    for (size_t i = 0; i < sent.size(); ++i)
        if (double(i) * kGroupSeconds >= seconds && sent[i][1].get<uint16_t>() >> 12 == 11)
            return {sent[i][0].get<uint16_t>(), sent[i][1].get<uint16_t>(), sent[i][2].get<uint16_t>(),
                    sent[i][3].get<uint16_t>()};
    return {};
}

// A decoder wired as the receiver wires it, in a mode, running.
struct Rig {
    AudioSink sink;
    StationSource source;
    FMDecoder decoder;

    Rig(std::unique_ptr<gen::Signal> signal, FMDecoder::FMMode mode, double sigma = 0.0,
        std::vector<uint32_t> sizes = {16384}, uint32_t rate = kInputRate)
        : source(std::move(signal), sigma, std::move(sizes), &sink, rate)
    {
        // every decimator halves down to its minimum: 1/64 of the input rate
        sink.audioRate = double(rate) / kDecimation;
        decoder.setSource(&source);
        decoder.setMode(mode);
        decoder.setFrequency(kTuned);
        sink.setSource(&decoder);
        decoder.start();
        sink.start();
    }
    ~Rig()
    {
        sink.stop();
        decoder.stop();
    }
};

void report(const char* key, double value)
{
    testing::Test::RecordProperty(key, testing::PrintToString(std::round(value * 10.0) / 10.0));
    std::printf("[ measured ] %s = %.1f\n", key, value);
}

} // namespace

// Left only and right only, each measured at its own tone's frequency over one
// second (whole periods of 1, 2.5 and 10 kHz). The 10 kHz tone is quieter:
// the transmitter's pre-emphasis raises it 4.8-fold before its limiter at ±1.
// The second case comes in chunks of odd sizes, one of a single sample, which
// the two audio branches decimate alike, so the merger keeps pairing them.
TEST(FMDecoderStereo, SeparatesLeftAndRightBy30dB)
{
    struct Case {
        const char* name;
        nlohmann::json left, right;
        std::vector<std::pair<double, bool>> tones; // Hz, on the right
        std::vector<uint32_t> sizes;
    };
    const Case cases[] = {
        {"1 kHz left, 2.5 kHz right", tone(1000, 0.5), tone(2500, 0.5), {{1000, false}, {2500, true}}, {16384}},
        {"10 kHz left", tone(10000, 0.15), kSilence, {{10000, false}}, {12345, 777, 30001, 1, 4097}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(station(c.left, c.right), FMDecoder::FMMode::WFM, 0.0, c.sizes);
        ASSERT_TRUE(rig.sink.waitForSeconds(kSettle + 1.0));
        const std::vector<C> frames = rig.sink.frames();
        EXPECT_EQ(rig.sink.rates(), std::set<uint32_t>{kAudioRate});
        for (const auto& [hz, onRight] : c.tones) {
            const double db = separationDb(frames, size_t(kSettle * kAudioRate), kAudioRate, hz, onRight);
            report(("separation_" + std::to_string(int(hz)) + "Hz_dB").c_str(), db);
            EXPECT_GE(db, 30.0) << hz << " Hz";
        }
    }
}

// The level of the left channel: the deviation 75 kHz·(1 − 0.09)·m(t) in
// radians per sample at the multiplex rate, the tone raised by the
// pre-emphasis |1 + jωτ| and lowered by the de-emphasis, the one-pole
// (1 − a)/(1 − a·e^(−jω)) at 32000/s with a = exp(−1/(32000·75 µs)). The
// left channel is sum plus difference, so a wrong difference gain shows here
// (half of it: 25 % low; the head's droop at 38 kHz not taken off: 7 % low);
// the decimators lower 1 kHz by under 1 %.
TEST(FMDecoderStereo, LeftToneComesOutAtItsDeviation)
{
    Rig rig(station(tone(1000, 0.5), kSilence), FMDecoder::FMMode::WFM);
    ASSERT_TRUE(rig.sink.waitForSeconds(kSettle + 1.0));
    const std::vector<C> frames = rig.sink.frames();
    const double w = 2.0 * kPi * 1000.0 / kAudioRate;
    const double a = std::exp(-1.0 / (kAudioRate * 75e-6));
    const double deemphasis = std::abs((1.0 - a) / (1.0 - a * std::polar(1.0, -w)));
    const double preemphasis = std::abs(std::complex<double>(1.0, 2.0 * kPi * 1000.0 * 75e-6));
    const double expected = 2.0 * kPi * 75000.0 / kMultiplexRate * (1.0 - 0.09) * 0.5 * preemphasis * deemphasis;
    const double level = std::abs(toneAmplitude(frames, size_t(kSettle * kAudioRate), kAudioRate, 1000.0, false));
    EXPECT_NEAR(level, expected, 0.02 * expected);
}

// Narrowband voice: the audio is the deviation in radians per sample at
// 32000/s, 2π·2500/32000 for the full tone, through the 750 µs de-emphasis
// (1 − a)/(1 − a·e^(−jω)), a = exp(−1/(32000·750 µs)). The front end lowers
// it by 0.7 % (the discriminator's step sums 64 input steps, sin(π/32)/(64·
// sin(π/2048)); the six halvings weight the phase with cos³ at 1 kHz); 2 %
// holds it. Nearly all the power is the tone, and the right channel is 0.
TEST(FMDecoderNarrowband, ToneAtItsDeviationAndSilentRight)
{
    const nlohmann::json fields = {{"deviation", 2500.0}, {"audio", tone(1000, 1.0)}};
    Rig rig(std::make_unique<gen::NarrowbandFM>(fields, gen::SignalContext{double(kInputRate), 0.0, 3}),
            FMDecoder::FMMode::NFM, noiseSigma(40.0), {8191, 16384, 333});
    ASSERT_TRUE(rig.sink.waitForSeconds(kSettle + 1.0));
    const std::vector<C> frames = rig.sink.frames();
    EXPECT_EQ(rig.sink.rates(), std::set<uint32_t>{kAudioRate});

    const double w = 2.0 * kPi * 1000.0 / kAudioRate;
    const double a = std::exp(-1.0 / (kAudioRate * 750e-6));
    const double expected = 2.0 * kPi * 2500.0 / kAudioRate * std::abs((1.0 - a) / (1.0 - a * std::polar(1.0, -w)));
    const size_t from = size_t(kSettle * kAudioRate);
    const double level = std::abs(toneAmplitude(frames, from, kAudioRate, 1000.0, false));
    EXPECT_NEAR(level, expected, 0.02 * expected);
    double power = 0.0;
    for (size_t k = from; k < from + kAudioRate; ++k)
        power += double(frames[k].re) * frames[k].re;
    EXPECT_GT(level * level / 2.0 / (power / kAudioRate), 0.95);
    for (size_t k = 0; k < frames.size(); ++k)
        ASSERT_EQ(frames[k].im, 0.0f) << k;
}

// RDS through the branch, noise-free and with noise: of the 11A groups sent
// between the loops' settling and the end, the share decoded; the programme
// service name and the RadioText complete. Each case runs until the decoder
// has decoded a group sent after that span, or gives up after a while.
class FMDecoderRds : public testing::TestWithParam<double> {};

TEST_P(FMDecoderRds, DecodesTheGroupsSent)
{
    const double cnrDb = GetParam(); // 0: no noise
    const double seconds = 4.0;      // of audio
    CaptureFrontEnd fe;
    Rig rig(station(tone(1000, 0.4), tone(2500, 0.4), rdsFields()), FMDecoder::FMMode::WFM,
            cnrDb > 0.0 ? noiseSigma(cnrDb) : 0.0);
    ASSERT_TRUE(rig.sink.waitForSeconds(seconds + 0.5));
    const nlohmann::json truth = rig.source.truth();
    const Group later = groupSentAfter(truth, seconds);
    waitUntil([&] { return loggedGroups(fe).count(later) > 0; }, std::chrono::seconds(10));

    const std::vector<Group> sent = rawGroupsSent(truth, kSettle, seconds);
    ASSERT_GE(sent.size(), 15u);
    const double share = shareDecoded(sent, loggedGroups(fe));
    report(("rds_groups_decoded_percent_cnr_" + std::to_string(int(cnrDb))).c_str(), 100.0 * share);
    // 20 dB lies 7 dB above the level where half the groups come through.
    EXPECT_GE(share, 0.9);
    EXPECT_EQ(rig.decoder.rdsDecoder().programmeServiceName(), "MURVANE ");
    // The text, its end mark 0x0D, then the blanks of a cleared text.
    const std::string text = "Murvane RDS test radiotext";
    EXPECT_EQ(rig.decoder.rdsDecoder().radioText(), text + "\r" + std::string(64 - text.size() - 1, ' '));
}

INSTANTIATE_TEST_SUITE_P(CarrierToNoise, FMDecoderRds, testing::Values(0.0, 30.0, 20.0),
                         [](const testing::TestParamInfo<double>& p) {
                             return p.param == 0.0 ? std::string("NoiseFree")
                                                   : "Cnr" + std::to_string(int(p.param)) + "dB";
                         });

// WFM → NFM → WFM on one running decoder. Each switch rewires the graph once,
// inside the audio sink's pull (the head decimator connects to the source,
// which counts it); setMode(WFM) in WFM changes nothing. In both modes the
// audio sink's thread alone pulls the source, and back in WFM stereo and RDS
// resume.
TEST(FMDecoderModes, WfmNfmWfmResumesStereoAndRdsOnTheAudioThread)
{
    CaptureFrontEnd fe;
    Rig rig(station(tone(1000, 0.4), tone(2500, 0.4), rdsFields()), FMDecoder::FMMode::WFM);
    const size_t settle = size_t(kSettle * kAudioRate);

    // WFM: connected by setSource (FMDecoder and its head) and the first rewire.
    ASSERT_TRUE(rig.sink.waitForSeconds(1.5));
    EXPECT_EQ(rig.source.connections(), 3);
    EXPECT_TRUE(rig.decoder.running());
    rig.decoder.setMode(FMDecoder::FMMode::WFM);
    EXPECT_EQ(rig.decoder.mode(), FMDecoder::FMMode::WFM);
    ASSERT_TRUE(rig.sink.waitForSeconds(2.0));
    EXPECT_EQ(rig.source.connections(), 3);
    {
        const std::vector<C> frames = rig.sink.frames();
        EXPECT_GE(separationDb(frames, settle, kAudioRate, 1000.0, false), 30.0);
    }
    const std::vector<StationSource::Pull> wide = rig.source.pulls();
    const std::thread::id audioThread = rig.sink.threadId.load();
    for (const StationSource::Pull& p : wide)
        ASSERT_EQ(p.thread, audioThread);

    // NFM: the audio sink's thread pulls the whole chain; the right channel
    // falls silent (the de-emphasis lets the last stereo value decay). The
    // audio thread pulls as fast as it can, in both modes, so the switch is
    // found where it took effect, from the pull that followed the rewiring.
    rig.decoder.setMode(FMDecoder::FMMode::NFM);
    ASSERT_TRUE(waitUntil([&] { return rig.source.connections() >= 4; }, std::chrono::seconds(240)));
    const uint64_t narrowed = rig.source.firstSampleAfterConnection(4);
    ASSERT_GT(narrowed, 0u);
    const size_t narrowFrom = size_t(narrowed / kDecimation);
    ASSERT_TRUE(rig.sink.waitForSeconds(double(narrowFrom) / kAudioRate + 1.0));
    EXPECT_EQ(rig.source.connections(), 4);
    EXPECT_TRUE(rig.decoder.running());
    EXPECT_EQ(rig.source.pulls().back().thread, audioThread);
    {
        const std::vector<C> frames = rig.sink.frames();
        for (size_t k = narrowFrom + settle; k < frames.size(); ++k)
            ASSERT_LT(std::fabs(frames[k].im), 1e-30f) << k;
    }

    // WFM again, from the pull after the rewiring.
    const int32_t groupsBefore = rig.decoder.rdsDecoder().groupCount();
    rig.decoder.setMode(FMDecoder::FMMode::WFM);
    ASSERT_TRUE(waitUntil([&] { return rig.source.connections() >= 5; }, std::chrono::seconds(240)));
    const uint64_t resumed = rig.source.firstSampleAfterConnection(5);
    ASSERT_GT(resumed, 0u);
    const size_t wideFrom = size_t(resumed / kDecimation);
    const double resumedSeconds = double(resumed) / kInputRate;
    ASSERT_TRUE(rig.sink.waitForSeconds(resumedSeconds + 2.5));
    EXPECT_EQ(rig.source.connections(), 5);
    EXPECT_TRUE(rig.decoder.running());
    const std::vector<StationSource::Pull> pulls = rig.source.pulls();
    for (const StationSource::Pull& p : pulls)
        ASSERT_EQ(p.thread, audioThread);
    const std::vector<C> frames = rig.sink.frames();
    const double db = separationDb(frames, wideFrom + size_t(0.6 * kAudioRate), kAudioRate, 1000.0, false);
    report("separation_after_mode_switches_dB", db);
    EXPECT_GE(db, 30.0);

    const nlohmann::json truth = rig.source.truth();
    const Group later = groupSentAfter(truth, resumedSeconds + 2.0);
    waitUntil([&] { return loggedGroups(fe).count(later) > 0; }, std::chrono::seconds(10));
    EXPECT_GT(rig.decoder.rdsDecoder().groupCount(), groupsBefore);
    const double share = shareDecoded(rawGroupsSent(truth, resumedSeconds + kSettle, resumedSeconds + 2.0),
                                      loggedGroups(fe));
    report("rds_groups_decoded_percent_after_mode_switches", 100.0 * share);
    EXPECT_GE(share, 0.9);
}

// The difference gain follows the input rate (the droop of the head at
// 38 kHz depends on it) from the first chunk on and after a switch to NFM and
// back: at 2880000/s the 2048000/s gain would leave the difference 3 % high,
// 36 dB of separation; at 2400000/s 41 dB. The audio comes at 1/64 of the
// input rate (45000/s, 37500/s). Measured as SeparatesLeftAndRightBy30dB
// does, over one second after the loops settle.
TEST(FMDecoderModes, DifferenceGainFollowsTheInputRateAcrossModeSwitches)
{
    const uint32_t rates[] = {2880000, 2400000};
    for (const uint32_t rate : rates) {
        SCOPED_TRACE(testing::Message() << rate << "/s");
        Rig rig(station(tone(1000, 0.5), kSilence, nullptr, rate), FMDecoder::FMMode::WFM, 0.0, {16384}, rate);
        const double audioRate = rig.sink.audioRate;
        const size_t settle = size_t(kSettle * audioRate), second = size_t(audioRate);
        ASSERT_TRUE(rig.sink.waitForSeconds(kSettle + 1.0));
        EXPECT_EQ(rig.sink.rates(), std::set<uint32_t>{rate / kDecimation});
        const double first = separationDb(rig.sink.frames(), settle, second, 1000.0, false, audioRate);
        rig.decoder.setMode(FMDecoder::FMMode::NFM);
        ASSERT_TRUE(rig.sink.waitForSeconds(kSettle + 1.5));
        const size_t wideFrom = rig.sink.frames().size();
        rig.decoder.setMode(FMDecoder::FMMode::WFM);
        ASSERT_TRUE(rig.sink.waitForSeconds(double(wideFrom) / audioRate + 0.1 + kSettle + 1.0));
        const double again = separationDb(rig.sink.frames(), wideFrom + size_t(0.1 * audioRate) + settle, second,
                                          1000.0, false, audioRate);
        report(("separation_at_" + std::to_string(rate) + "_dB").c_str(), first);
        report(("separation_at_" + std::to_string(rate) + "_after_mode_switches_dB").c_str(), again);
        EXPECT_GE(first, 50.0);
        EXPECT_GE(again, 50.0);
    }
}

// Start and stop: running() follows them, repeated calls change nothing, and
// a decoder that an audio sink's worker pulls in WFM is pulled only on that
// thread and goes cleanly once the sink has stopped (the sanitizer builds
// would catch a block used after it went).
TEST(FMDecoderThreads, StartStopAndDestroyWhileRunning)
{
    {
        FMDecoder decoder;
        EXPECT_FALSE(decoder.running());
        decoder.start();
        EXPECT_TRUE(decoder.running());
        decoder.start();
        EXPECT_TRUE(decoder.running());
        decoder.stop();
        EXPECT_FALSE(decoder.running());
        decoder.stop();
        decoder.start();
        EXPECT_TRUE(decoder.running());
    }
    AudioSink sink;
    StationSource source(station(tone(1000, 0.5), kSilence, rdsFields()), 0.0, {16384}, nullptr);
    {
        FMDecoder decoder;
        decoder.setSource(&source);
        decoder.setMode(FMDecoder::FMMode::WFM);
        decoder.setFrequency(kTuned);
        sink.setSource(&decoder);
        decoder.start();
        sink.start();
        ASSERT_TRUE(sink.waitForSeconds(0.3));
        sink.stop();
        sink.setSource(nullptr);
    }
    ASSERT_GT(source.pulls().size(), 0u);
    for (const StationSource::Pull& p : source.pulls())
        EXPECT_EQ(p.thread, sink.threadId.load());
}
