// RDS through the real chain: a generated broadcast station (stereo, PS,
// alternate frequencies, RadioText, clock time and 11A groups with words of
// their own), white noise at a carrier-to-noise ratio in the 200 kHz channel,
// complex baseband at 2048000 samples/s into FMDecoder with its worker threads
// running and a sink pulling the audio. What the RDS decoder logs and
// displays is compared with what the station sent.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CaptureFrontEnd.h"
#include "FMDecoder.h"
#include "Noise.h"
#include "Rds.h"
#include "Services.h"
#include "StationFeed.h"
#include "TestBlocks.h"

namespace {

using C = Complex<float>;
using Group = std::array<uint16_t, 4>;

constexpr uint32_t kInputRate = 2048000;
constexpr uint32_t kAudioRate = 32000;
constexpr double kTuned = 98.5e6; // Hz
constexpr double kGroupSeconds = 104.0 / 1187.5;
constexpr uint16_t kPi = 12671; // KMRV
constexpr double kSettle = 0.5; // s before the groups counted

// Pulls the audio on its own thread and counts the frames.
class AudioCounter : public Sink<C> {
public:
    ~AudioCounter() override { stop(); }
    void start()
    {
        m_running.store(true);
        m_thread = std::thread([this] { runWorkerLoop(m_running, [this](const Chunk<C>& c) { taken += c.count; }); });
    }
    void stop()
    {
        if (m_running.exchange(false))
            m_thread.join();
    }
    std::atomic<uint64_t> taken{0};

private:
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

std::mutex g_displayMutex;
std::vector<std::string> g_displayed;

void recordDisplay(const char* first, const char*)
{
    std::lock_guard lock(g_displayMutex);
    g_displayed.emplace_back(first);
}

const std::string kPs = "MURVANE ";
const std::string kRadiotext = "Murvane RDS sweep";

// The station: 0A, 2A, 4A and 11A groups in turn, the 11A words counting up.
nlohmann::json stationFields()
{
    nlohmann::json raw = nlohmann::json::array();
    for (int i = 0; i < 256; ++i)
        raw.push_back({kPi, (11 << 12) | (10 << 5) | (i & 31), 0x1000 + i, (i * 40503 + 0x2C5B) & 0xFFFF});
    return {{"left", {{"tone", 1000}, {"amplitude", 0.4}}},
            {"right", {{"tone", 400}, {"amplitude", 0.4}}},
            {"rds",
             {{"pi", kPi},
              {"ps", kPs},
              {"af", {99.1, 101.3}},
              {"radiotext", kRadiotext},
              {"clock", {{"utc", "2026-12-21T09:30"}, {"offset_half_hours", 2}}},
              {"groups", raw},
              {"sequence", {"0A", "raw", "2A", "0A", "raw", "4A", "0A", "raw"}}}}};
}

struct Result {
    std::vector<std::string> logged;
    std::vector<std::string> displayed;
    std::vector<Group> sent;    // every group begun, in order
    size_t rawInWindow = 0;     // 11A groups sent wholly within [kSettle, seconds]
    size_t rawDecoded = 0;      // of those, logged
    std::map<Group, int> times; // how often each 11A group was logged
    std::string ps;
    int32_t groupCount = 0;
};

// `seconds` of the station at cnrDb (0: no noise). The input runs 1 s
// further, so that the RDS branch, which the splitter holds back to half a
// second behind the multiplex at most, has taken in every group counted.
Result receive(double cnrDb, double seconds)
{
    CaptureFrontEnd capture;
    {
        std::lock_guard lock(g_displayMutex);
        g_displayed.clear();
    }
    setRDSTextFunc.store(&recordDisplay);
    const double sigma =
        cnrDb > 0.0 ? std::sqrt(kInputRate / (2.0 * 200000.0 * std::pow(10.0, cnrDb / 10.0))) : 0.0;
    AudioCounter sink;
    const auto total = static_cast<uint64_t>((seconds + 1.0) * kInputRate);
    StationFeed::Options options;
    options.sigma = sigma;
    options.noiseSeed = 99;
    options.signalSeed = 5;
    options.total = total;
    options.ahead = kInputRate / 10;
    options.tuned = kTuned;
    StationFeed source(stationFields(), options, sink.taken);
    Result r;
    {
        FMDecoder decoder;
        decoder.setSource(&source);
        decoder.setMode(FMDecoder::FMMode::WFM);
        decoder.setFrequency(kTuned);
        sink.setSource(&decoder);
        decoder.start();
        sink.start();
        // Generously: the sanitizer builds are slow.
        const auto wanted = static_cast<uint64_t>((seconds + 1.0) * kAudioRate) - kAudioRate / 10;
        EXPECT_TRUE(waitUntil([&] { return sink.taken.load() >= wanted; }, std::chrono::seconds(300)));
        sink.stop();
        decoder.stop();
        r.ps = decoder.rdsDecoder().programmeServiceName();
        r.groupCount = decoder.rdsDecoder().groupCount();
    }
    setRDSTextFunc.store(nullptr);

    for (const CaptureFrontEnd::LogLine& line : capture.logs())
        r.logged.push_back(line.text);
    {
        std::lock_guard lock(g_displayMutex);
        r.displayed = g_displayed;
    }
    const nlohmann::json truth = source.truth();
    for (const nlohmann::json& g : truth["rds"]["groups"])
        r.sent.push_back({g[0].get<uint16_t>(), g[1].get<uint16_t>(), g[2].get<uint16_t>(), g[3].get<uint16_t>()});

    static const std::regex words("([0-9a-f]{4}) ([0-9a-f]{4}) ([0-9a-f]{4}) ([0-9a-f]{4})\\s*$");
    for (const std::string& text : r.logged) {
        std::smatch m;
        if (!std::regex_search(text, m, words))
            continue;
        Group g{};
        for (size_t i = 0; i < 4; ++i)
            g[i] = static_cast<uint16_t>(std::stoul(m[i + 1].str(), nullptr, 16));
        ++r.times[g];
    }
    for (size_t i = 0; i < r.sent.size(); ++i) {
        const double begin = static_cast<double>(i) * kGroupSeconds;
        if (r.sent[i][1] >> 12 == 11 && begin >= kSettle && begin + kGroupSeconds <= seconds) {
            ++r.rawInWindow;
            r.rawDecoded += r.times.count(r.sent[i]) > 0;
        }
    }
    return r;
}

// Every line that may be logged: the two alternate frequencies (one a group:
// codes 226 and 99.1, then 101.3 and the filler 205), the clock (09:30 UTC
// an hour ahead, the minute within the run), and the 11A groups sent.
bool wasSent(const std::string& text, const Result& r)
{
    if (text == "[KMRV] Alternate frequency: 99.1 MHz\n" || text == "[KMRV] Alternate frequency: 101.3 MHz\n" ||
        text == "[KMRV] Time/date message received: 2026/12/21 10:30 am (UTC offset 1.0)\n")
        return true;
    static const std::regex words("^\\[KMRV\\] Open Data Application type 11 message received: "
                                  "([0-9a-f]{4}) ([0-9a-f]{4}) ([0-9a-f]{4}) ([0-9a-f]{4})\n$");
    std::smatch m;
    if (!std::regex_match(text, m, words))
        return false;
    Group g{};
    for (size_t i = 0; i < 4; ++i)
        g[i] = static_cast<uint16_t>(std::stoul(m[i + 1].str(), nullptr, 16));
    for (const Group& s : r.sent)
        if (s == g)
            return true;
    return false;
}

// A station line holds, at each place, the character sent there or the blank
// it starts from: "[KMRV] [" + 8 name characters + "] " + 64 text characters.
bool lineWasSent(const std::string& line)
{
    const std::vector<uint8_t> rt = gen::rds::radiotextChars(kRadiotext, false);
    const std::string head = "[KMRV] [";
    if (line.size() != head.size() + 8 + 2 + 64 + 1 || line.compare(0, head.size(), head) != 0 ||
        line.compare(head.size() + 8, 2, "] ") != 0 || line.back() != '\n')
        return false;
    for (size_t i = 0; i < 8; ++i) {
        const char c = line[head.size() + i];
        if (c != ' ' && c != kPs[i])
            return false;
    }
    for (size_t i = 0; i < 64; ++i) {
        const char c = line[head.size() + 10 + i];
        if (c != ' ' && (i >= rt.size() || c != static_cast<char>(rt[i])))
            return false;
    }
    return true;
}

void report(const char* key, double value)
{
    testing::Test::RecordProperty(key, testing::PrintToString(std::round(value * 10.0) / 10.0));
    std::printf("[ measured ] %s = %.1f\n", key, value);
}

} // namespace

// Without noise every group is decoded, each once: every 11A group sent after
// the settling is logged exactly once, and the group counter counts groups,
// all those sent but the ones before sync was found.
TEST(RdsChain, EveryGroupIsDecodedOnce)
{
    const double seconds = 3.0;
    const Result r = receive(0.0, seconds);
    ASSERT_GE(r.rawInWindow, 10u);
    EXPECT_EQ(r.rawDecoded, r.rawInWindow);
    for (const auto& [group, times] : r.times)
        EXPECT_EQ(times, 1) << std::hex << group[1] << " " << group[2];
    for (const std::string& text : r.logged)
        EXPECT_TRUE(wasSent(text, r)) << text;
    // The groups begun before the input's end, less the first (sync is found
    // within it, from its blocks A and B, about 45 ms in) and those still in
    // the branch's filters or after the last whole group.
    const auto sentWhole = static_cast<int32_t>((seconds + 1.0) / kGroupSeconds);
    EXPECT_GE(r.groupCount, sentWhole - 8);
    EXPECT_LE(r.groupCount, sentWhole);
    EXPECT_EQ(r.ps, kPs);
}

// Near the sensitivity limit the decoder drops what it cannot trust: at 14,
// 12 and 10 dB no line is logged and no character shown that the station did
// not send. At 14 dB most 11A groups come through and the name is complete;
// fewer at 12 dB, and no more at 10 dB.
TEST(RdsChain, NothingUnsentAcrossTheSweep)
{
    const double seconds = 3.5;
    double previousShare = 1.0;
    for (const double cnrDb : {14.0, 12.0, 10.0}) {
        SCOPED_TRACE(cnrDb);
        const Result r = receive(cnrDb, seconds);
        ASSERT_GE(r.rawInWindow, 10u);
        for (const std::string& text : r.logged)
            EXPECT_TRUE(wasSent(text, r)) << text;
        for (const std::string& line : r.displayed)
            EXPECT_TRUE(lineWasSent(line)) << line;
        for (const auto& [group, times] : r.times)
            EXPECT_EQ(times, 1) << std::hex << group[1] << " " << group[2];
        const double share = static_cast<double>(r.rawDecoded) / static_cast<double>(r.rawInWindow);
        report(("rds_11a_groups_decoded_percent_cnr_" + std::to_string(int(cnrDb))).c_str(), 100.0 * share);
        EXPECT_LE(share, previousShare);
        previousShare = share;
        if (cnrDb == 14.0) {
            EXPECT_GE(share, 0.6);
            EXPECT_EQ(r.ps, kPs);
        }
    }
}
