// Reception quality of FMDecoder in WFM mode against the carrier-to-noise
// ratio: a generated stereo station with RDS, complex baseband at 2048000
// samples/s with the station at 0 Hz, white Gaussian noise added, through the
// decoder with its worker threads running and a sink pulling the audio.
//
// Carrier-to-noise ratio: the carrier's power (1, a unit-amplitude FM signal)
// over the noise power within the 200 kHz channel, the noise being white over
// the 2048 kHz of the stream: CNR = 1 / (2σ² · 200000 / 2048000), σ the
// standard deviation on each of I and Q.
//
// Adjacent channel: a second station, 20 dB stronger (amplitude 10), 200 kHz
// above or below, with a programme like the station's (a 400 Hz tone on the
// left at the same level, pilot, RDS with PS only).
//
// Per row, 10.5 s of signal; the first 0.5 s (the loops settling) is skipped.
//   separation: left only (a 1 kHz tone, right silent), 20·log10 of the 1 kHz
//     amplitude on the left over that on the right;
//   audio SNR: the same 1 kHz tone, its level such that the audio alone swings
//     the carrier by 37.5 kHz (half of 75 kHz) at its peaks after
//     pre-emphasis, against everything else on the left channel between
//     50 Hz and 15 kHz (noise, distortion, crosstalk);
//   RDS: the share of groups sent (from the generator's truth) that the
//     decoder decoded once or more. Every group sent is a type 11A group
//     with words of its own, which the decoder logs with its four words;
//   false: groups logged that were never sent, over the whole run.
//
// A plain program; it takes a minute or so.

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <mutex>
#include <numbers>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AudioQuality.h"
#include "FMDecoder.h"
#include "Services.h"
#include "Spf.h"
#include "StationFeed.h"

namespace {

constexpr uint32_t kInputRate = 2048000;
constexpr uint32_t kAudioRate = 32000;
constexpr double kTunedFrequency = 98.5e6;
constexpr double kSettle = 0.5;     // s skipped at the start
constexpr double kMeasured = 10.0;  // s measured
constexpr double kToneHz = 1000.0;
constexpr double kDeviation = 75000.0; // Hz, the generator's full deviation
constexpr double kPilot = 0.09;
constexpr double kRdsLevel = 0.04;
constexpr int kRawGroups = 256; // distinct groups: more than are sent in a row
constexpr uint16_t kPI = 0x54A8;

// Pulls the audio on its own thread and keeps it.
class AudioCollector : public Sink<Complex<float>> {
public:
    ~AudioCollector() override { stop(); }

    void start()
    {
        m_running.store(true);
        m_thread = std::thread([this] {
            runWorkerLoop(m_running, [this](const Chunk<Complex<float>>& c) {
                std::lock_guard lock(m_mutex);
                m_audio.insert(m_audio.end(), c.samples, c.samples + c.count);
                taken.store(m_audio.size());
            });
        });
    }
    void stop()
    {
        if (m_running.exchange(false))
            m_thread.join();
    }
    std::vector<Complex<float>> audio()
    {
        std::lock_guard lock(m_mutex);
        return m_audio;
    }

    std::atomic<uint64_t> taken{0}; // frames

private:
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::mutex m_mutex;
    std::vector<Complex<float>> m_audio;
};

// Collects the four words of every group the decoder logs with them.
class GroupLog : public FrontEnd {
public:
    void log(EnumColor, const std::string& text) override
    {
        static const std::regex words("([0-9a-f]{4}) ([0-9a-f]{4}) ([0-9a-f]{4}) ([0-9a-f]{4})\\s*$");
        std::smatch m;
        if (!std::regex_search(text, m, words))
            return;
        std::array<uint16_t, 4> g{};
        for (size_t i = 0; i < 4; ++i)
            g[i] = static_cast<uint16_t>(std::stoul(m[i + 1].str(), nullptr, 16));
        std::lock_guard lock(m_mutex);
        m_groups.insert(g);
    }
    void setTitleText(const std::string&) override {}
    void setImageFile(const std::string&) override {}
    void showFatalError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }

    bool contains(const std::array<uint16_t, 4>& g)
    {
        std::lock_guard lock(m_mutex);
        return m_groups.count(g) != 0;
    }
    std::set<std::array<uint16_t, 4>> groups()
    {
        std::lock_guard lock(m_mutex);
        return m_groups;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_groups.clear();
    }

private:
    std::mutex m_mutex;
    std::set<std::array<uint16_t, 4>> m_groups;
};

// 11A groups: block 2 type 11 version A, PTY 10; blocks 3 and 4 a count and
// a scrambled count, so that no two are alike.
nlohmann::json rawGroups()
{
    nlohmann::json groups = nlohmann::json::array();
    for (int i = 0; i < kRawGroups; ++i) {
        const int b = (11 << 12) | (10 << 5) | (i & 31);
        const int c = 0x1000 + i;
        const int d = (i * 40503 + 0x2C5B) & 0xFFFF;
        groups.push_back({kPI, b, c, d});
    }
    return groups;
}

struct Row {
    double separationDb = 0.0;
    double snrDb = 0.0;
    double rdsShare = 0.0;
    size_t groupsSent = 0;
    size_t falseGroups = 0;
};

constexpr double kNoNoise = std::numeric_limits<double>::infinity();

// cnrDb: kNoNoise for none; neighbourOffset: Hz, 0 for no adjacent station.
Row measure(double cnrDb, double neighbourOffset, GroupLog& log)
{
    const double sigma =
        std::isinf(cnrDb)
            ? 0.0
            : std::sqrt(static_cast<double>(kInputRate) / (2.0 * 200000.0 * std::pow(10.0, cnrDb / 10.0)));
    // The pre-emphasis (1 + jωτ), τ = 75 µs, raises the 1 kHz tone by |1 + jωτ|;
    // the multiplex gives the programme (1 − pilot − RDS level) of the swing,
    // and on the left alone (L + R)/2 + (L − R)/2 peaks at L.
    const double emphasis = std::abs(std::complex<double>(1.0, 2.0 * std::numbers::pi * kToneHz * 75e-6));
    const double amplitude = 0.5 / ((1.0 - kPilot - kRdsLevel) * emphasis);
    const nlohmann::json fields = {
        {"deviation", kDeviation},
        {"pilot", kPilot},
        {"rds_level", kRdsLevel},
        {"left", {{"tone", kToneHz}, {"amplitude", amplitude}}},
        {"right", {{"silence", true}}},
        {"rds", {{"pi", kPI}, {"ps", "MURVANE"}, {"groups", rawGroups()}, {"sequence", {"raw"}}}}};

    log.clear();
    AudioCollector sink;
    const uint64_t total = static_cast<uint64_t>((kSettle + kMeasured + 0.5) * kInputRate);
    StationFeed::Options options;
    options.sigma = sigma;
    options.total = total;
    options.tuned = kTunedFrequency;
    if (neighbourOffset != 0.0) {
        // A programme like the station's: a 400 Hz tone on the left at the same level, RDS with PS only.
        options.neighbour = fields;
        options.neighbour["left"]["tone"] = 400.0;
        options.neighbour["rds"] = {{"pi", kPI + 1}, {"ps", "NEXTDOOR"}};
        options.neighbourOffset = neighbourOffset;
    }
    StationFeed source(fields, options, sink.taken);
    FMDecoder decoder;
    decoder.setSource(&source);
    decoder.setMode(FMDecoder::FMMode::WFM);
    decoder.setFrequency(kTunedFrequency);
    sink.setSource(&decoder);
    decoder.start();
    sink.start();

    const size_t wanted = static_cast<size_t>((kSettle + kMeasured) * kAudioRate);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (sink.taken.load() < wanted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Groups wholly sent between the end of the settling and the end of the
    // measured span; the RDS branch runs on its own thread and may lag the
    // audio, so it is given until it decodes a later group, or a while.
    const nlohmann::json sent = source.truth()["rds"]["groups"];
    const double groupSeconds = 104.0 / 1187.5;
    std::vector<std::array<uint16_t, 4>> window;
    std::array<uint16_t, 4> later{};
    bool haveLater = false;
    for (size_t i = 0; i < sent.size(); ++i) {
        const double begin = static_cast<double>(i) * groupSeconds;
        std::array<uint16_t, 4> g{};
        for (size_t w = 0; w < 4; ++w)
            g[w] = sent[i][w].get<uint16_t>();
        if (begin >= kSettle && begin + groupSeconds <= kSettle + kMeasured)
            window.push_back(g);
        else if (begin > kSettle + kMeasured && !haveLater) {
            later = g;
            haveLater = true;
        }
    }
    const auto rdsDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (haveLater && !log.contains(later) && std::chrono::steady_clock::now() < rdsDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    sink.stop();
    decoder.stop();
    // Every group begun until the source stopped, later ones included.
    std::set<std::array<uint16_t, 4>> everySent;
    const nlohmann::json finalTruth = source.truth();
    for (const nlohmann::json& g : finalTruth["rds"]["groups"])
        everySent.insert({g[0].get<uint16_t>(), g[1].get<uint16_t>(), g[2].get<uint16_t>(), g[3].get<uint16_t>()});

    const std::vector<Complex<float>> audio = sink.audio();
    Row row;
    const size_t from = static_cast<size_t>(kSettle * kAudioRate);
    const size_t n = static_cast<size_t>(kMeasured * kAudioRate);
    if (audio.size() < from + n) {
        std::fprintf(stderr, "only %zu audio frames\n", audio.size());
        return row;
    }
    std::vector<float> left(n), right(n);
    for (size_t i = 0; i < n; ++i) {
        left[i] = audio[from + i].re;
        right[i] = audio[from + i].im;
    }
    const ToneAndRest l = toneAndRest(left, kAudioRate, kToneHz, 50.0, 15000.0);
    const ToneAndRest r = toneAndRest(right, kAudioRate, kToneHz, 50.0, 15000.0);
    row.separationDb = 10.0 * std::log10(l.tone / r.tone);
    row.snrDb = l.snrDb();
    size_t decoded = 0;
    for (const auto& g : window)
        decoded += log.contains(g);
    row.groupsSent = window.size();
    for (const auto& g : log.groups())
        row.falseGroups += everySent.count(g) == 0;
    row.rdsShare = window.empty() ? 0.0 : static_cast<double>(decoded) / static_cast<double>(window.size());
    return row;
}

void printRow(const char* label, const Row& r)
{
    std::printf("%-24s %14.1f %14.1f %11.1f %% of %3zu %7zu\n", label, r.separationDb, r.snrDb, 100.0 * r.rdsShare,
                r.groupsSent, r.falseGroups);
    std::fflush(stdout);
}

void printHeader(const char* first)
{
    std::printf("%-24s %14s %14s %18s %7s\n", first, "separation dB", "audio SNR dB", "RDS groups", "false");
}

} // namespace

int main()
{
    GroupLog log;
    registerFrontEnd(&log);
    std::printf("FMDecoder, WFM: 2048000 samples/s, carrier-to-noise in 200 kHz, %.0f s per row\n\n", kMeasured);
    printHeader("CNR dB");
    for (const double cnr : {10.0, 15.0, 20.0, 25.0, 30.0, 35.0, 40.0, kNoNoise}) {
        const std::string label = std::isinf(cnr) ? std::string("no noise") : spf("%.0f", cnr);
        printRow(label.c_str(), measure(cnr, 0.0, log));
    }

    std::printf("\nAdjacent channel: a station 20 dB stronger, 200 kHz away\n");
    printHeader("CNR dB, neighbour");
    for (const double cnr : {30.0, 40.0})
        for (const double offset : {0.0, 200000.0, -200000.0}) {
            const std::string label =
                offset == 0.0 ? spf("%.0f, none", cnr) : spf("%.0f, %+.0f kHz", cnr, offset / 1000.0);
            printRow(label.c_str(), measure(cnr, offset, log));
        }

    std::printf("\nRDS against carrier-to-noise\n");
    printHeader("CNR dB");
    for (int cnr = 8; cnr <= 16; ++cnr)
        printRow(spf("%d", cnr).c_str(), measure(cnr, 0.0, log));
    registerFrontEnd(nullptr);
    return 0;
}
