// Generated AX.25 transmissions through the whole AX.25 decoder (decimator,
// demodulator, bit clock, NRZI, G3RUH, framing, frame decoding), run on the
// test's thread as its terminal sink would run it: every frame sent is
// logged with its addresses and its information field.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "AX25Decoder.h"
#include "Ax25.h"
#include "CaptureFrontEnd.h"
#include "Scene.h"
#include "TempDir.h"

namespace {

using C = Complex<float>;

// The hex-and-text line of an information field, as the decoder logs it.
std::string infoLine(const std::vector<uint8_t>& info)
{
    std::string line;
    char hex[8];
    for (uint8_t b : info) {
        std::snprintf(hex, sizeof hex, "[%02x]", b);
        line += hex;
    }
    line += " \"";
    for (uint8_t b : info)
        line += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '~';
    line += "\"\n";
    return line;
}

struct Received {
    std::string addresses; // "DEST  =>SOURCE"
    std::string info;      // the hex-and-text line
};

// The frames a log shows: each "recv" line and the information line after it.
std::vector<Received> receivedFrames(const std::vector<CaptureFrontEnd::LogLine>& lines)
{
    std::vector<Received> frames;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& t = lines[i].text;
        const size_t at = t.find("] recv ");
        if (at == std::string::npos)
            continue;
        Received r;
        r.addresses = t.substr(at + 7, t.size() - at - 7 - 2); // less the ": "
        if (i + 1 < lines.size())
            r.info = lines[i + 1].text;
        frames.push_back(r);
    }
    return frames;
}

std::string padded(const std::string& call) { return (call + "      ").substr(0, 6); }

class SliceSource : public Source<C> {
public:
    SliceSource(gen::SceneGenerator& generator, uint32_t rate, uint32_t chunk)
        : m_generator(generator), m_rate(rate), m_chunk(chunk)
    {
    }
    bool done() const { return m_generator.done(); }
    // One more chunk may be handed out: a device that delivers a block.
    void release() { ++m_released; }
    void getChunk(Chunk<C>* chunk) override
    {
        if (done() || m_released == 0)
            return;
        --m_released;
        const auto n = static_cast<uint32_t>(
            std::min<uint64_t>(m_chunk, m_generator.totalSamples() - m_generator.position()));
        chunk->samples = allocSamples<C>(n);
        m_generator.generate(chunk->samples, n);
        chunk->count = n;
        chunk->sampleRate = m_rate;
        chunk->centerFreq = 100e6;
    }

private:
    gen::SceneGenerator& m_generator;
    uint32_t m_rate;
    uint32_t m_chunk;
    uint32_t m_released = 0;
};

// Runs the decoder over the scene; what it says goes to the front end registered.
// betweenPulls(decoder, seconds of signal taken) runs after every pull.
template <class BetweenPulls>
void decodeInto(const nlohmann::json& sceneJson, uint32_t bitRate, AX25Decoder::Modulation modulation,
                uint32_t chunk, BetweenPulls betweenPulls)
{
    const gen::Scene scene = gen::Scene::fromJson(sceneJson);
    gen::SceneGenerator generator(scene);
    SliceSource source(generator, static_cast<uint32_t>(scene.sampleRate), chunk);
    AX25Decoder decoder;
    decoder.setBitRate(bitRate);
    decoder.setModulation(modulation);
    decoder.setTrainingBits(256);
    decoder.setSource(&source);
    while (!source.done()) {
        source.release();
        Chunk<unsigned char> out;
        decoder.getChunk(&out);
        betweenPulls(decoder, static_cast<double>(decoder.samplesTaken()) / scene.sampleRate);
    }
}

void decodeInto(const nlohmann::json& sceneJson, uint32_t bitRate, AX25Decoder::Modulation modulation,
                uint32_t chunk)
{
    decodeInto(sceneJson, bitRate, modulation, chunk, [](AX25Decoder&, double) {});
}

// Runs the decoder over the scene; returns what it logged.
std::vector<CaptureFrontEnd::LogLine> decode(const nlohmann::json& sceneJson, uint32_t bitRate,
                                             AX25Decoder::Modulation modulation, uint32_t chunk = 16384)
{
    CaptureFrontEnd capture;
    decodeInto(sceneJson, bitRate, modulation, chunk);
    return capture.logs();
}

nlohmann::json framesJson(const std::vector<gen::Ax25Frame>& frames)
{
    nlohmann::json list = nlohmann::json::array();
    for (const gen::Ax25Frame& f : frames) {
        std::string hex;
        char h[4];
        for (uint8_t b : f.info) {
            std::snprintf(h, sizeof h, "%02x", b);
            hex += h;
        }
        list.push_back({{"destination", f.destination.call}, {"destination_ssid", f.destination.ssid},
                        {"source", f.source.call}, {"source_ssid", f.source.ssid}, {"info_hex", hex}});
    }
    return list;
}

std::vector<gen::Ax25Frame> someFrames(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<gen::Ax25Frame> frames;
    for (size_t i = 0; i < n; ++i) {
        gen::Ax25Frame f;
        f.destination = {"CQ", 0};
        f.source = {"N" + std::to_string(i) + "CALL", static_cast<int>(i % 16)};
        const size_t length = 10 + rng() % 60;
        for (size_t k = 0; k < length; ++k)
            f.info.push_back(static_cast<uint8_t>(rng()));
        // Not a file segment: the first two bytes never count up from 0.
        f.info[0] = 0x41;
        f.info[1] = 0x42;
        frames.push_back(f);
    }
    return frames;
}

void expectFrames(const std::vector<Received>& got, const std::vector<gen::Ax25Frame>& sent)
{
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].addresses, padded(sent[i].destination.call) + "=>" + padded(sent[i].source.call)) << i;
        EXPECT_EQ(got[i].info, infoLine(sent[i].info)) << i;
    }
}

} // namespace

TEST(AX25Chain, FramesAtEveryRateAndModulationDecodeExactly)
{
    struct Case {
        uint32_t bitRate;
        const char* modulation;
        uint32_t sampleRate;
        double cfo; // Hz; the transmitter's clock runs 150 ppm fast with a positive one, slow otherwise
    };
    const Case cases[] = {
        {1200, "2FSK", 256000, 100},    {9600, "2FSK", 2048000, -300},  {9600, "BPSK", 512000, 250},
        {19200, "2FSK", 512000, 400},   {57600, "2FSK", 2048000, 0},    {57600, "BPSK", 2048000, -900},
        {115200, "2FSK", 3200000, 500}, {115200, "BPSK", 3200000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bitRate) + " " + c.modulation);
        const std::vector<gen::Ax25Frame> frames = someFrames(6, c.bitRate);
        // Enough air after the last frame for the detector's queue to fill.
        const double seconds = 0.1 + (4000.0 * 8 + 2 * 4096) / c.bitRate;
        const nlohmann::json scene = {
            {"sample_rate", c.sampleRate}, {"duration", seconds}, {"seed", 5},
            {"noise", {{"cnr_db", 30}, {"reference", 0}}},
            {"signals",
             {{{"kind", "ax25"}, {"offset", 0}, {"cfo", c.cfo}, {"level", 50}, {"start", 0.05},
               {"clock_ppm", c.cfo > 0 ? 150 : -150},
               {"bit_rate", c.bitRate}, {"modulation", c.modulation}, {"flags_before", 40},
               {"flags_after", 2}, {"gap_flags", 1}, {"frames", framesJson(frames)}}}}};
        const auto modulation = std::string(c.modulation) == "BPSK" ? AX25Decoder::BPSK : AX25Decoder::FSK2;
        expectFrames(receivedFrames(decode(scene, c.bitRate, modulation)), frames);
    }
}

// AFSK as radios send it: the tones' levels apart by ±9 dB (twist), tones
// 2 % off, the carrier up to 2 kHz off the tuned frequency; each at the rate
// a receiver delivers it or at a lower one.
TEST(AX25Chain, AFSKFramesDecodeWithTwistToneErrorAndCarrierOffset)
{
    const struct Case {
        const char* name;
        double twist_dB;
        double toneScale;
        double cfo; // Hz
        uint32_t sampleRate;
    } cases[] = {
        {"plain", 0, 1.0, 0, 2048000},       {"space 9 dB weaker", -9, 1.0, 300, 256000},
        {"space 9 dB louder", 9, 1.0, -300, 256000}, {"tones 2 % low", 0, 0.98, 0, 256000},
        {"tones 2 % high", 3, 1.02, 0, 256000},     {"carrier 2 kHz above", -6, 1.0, 2000, 256000},
        {"carrier 2 kHz below", 6, 1.0, -2000, 64000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<gen::Ax25Frame> frames = someFrames(5, 60);
        const double seconds = 0.4 + (5 * 80 * 8 + 64 * 8) / 1200.0;
        const nlohmann::json scene = {
            {"sample_rate", c.sampleRate}, {"duration", seconds}, {"seed", 12},
            {"noise", {{"cnr_db", 30}, {"reference", 0}}},
            {"signals",
             {{{"kind", "ax25"}, {"cfo", c.cfo}, {"level", 50}, {"start", 0.05}, {"modulation", "AFSK"},
               {"deviation", 3000}, {"twist_db", c.twist_dB}, {"tone_scale", c.toneScale}, {"flags_before", 40},
               {"flags_after", 2}, {"gap_flags", 1}, {"frames", framesJson(frames)}}}}};
        expectFrames(receivedFrames(decode(scene, 1200, AX25Decoder::AFSK)), frames);
    }
}

TEST(AX25Chain, FramesClosedByOneTwoOrThreeFlagsOrSharingOne)
{
    for (const bool afsk : {false, true}) {
        for (int gap : {1, 2, 3}) {
            SCOPED_TRACE(std::string(afsk ? "AFSK, " : "9600 bit/s 2FSK, ") + std::to_string(gap) + " flags");
            const std::vector<gen::Ax25Frame> frames = someFrames(5, 40u + static_cast<uint32_t>(gap));
            const uint32_t bitRate = afsk ? 1200 : 9600;
            nlohmann::json signal = {{"kind", "ax25"},         {"level", 50},         {"start", 0.05},
                                     {"bit_rate", bitRate},    {"flags_before", 32}, {"flags_after", gap},
                                     {"gap_flags", gap},       {"frames", framesJson(frames)}};
            signal["modulation"] = afsk ? "AFSK" : "2FSK";
            const nlohmann::json scene = {{"sample_rate", afsk ? 128000 : 512000},
                                          {"duration", afsk ? 0.3 + 5 * 80 * 8 / 1200.0 : 1.8},
                                          {"seed", 6},
                                          {"noise", {{"cnr_db", 30}, {"reference", 0}}},
                                          {"signals", {signal}}};
            expectFrames(receivedFrames(decode(scene, bitRate, afsk ? AX25Decoder::AFSK : AX25Decoder::FSK2)),
                         frames);
        }
    }
}

TEST(AX25Chain, AFileSentAsSegmentsArrivesWhole)
{
    TempDir dir;
    std::mt19937 rng(8);
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    while (jpeg.size() < 20000)
        jpeg.push_back(static_cast<uint8_t>(rng()));
    gen::Ax25Frame address;
    address.destination = {"FILE", 0};
    address.source = {"N0CALL", 0};
    const std::vector<gen::Ax25Frame> segments = gen::fileSegments(jpeg, 200, address);

    // 57600 bit/s 2FSK, whole and with a segment lost; AFSK at 1200 bit/s
    // (APRS radios), whole: 150 s of air.
    const struct Row {
        bool loseOne;
        bool afsk;
    } rows[] = {{false, false}, {true, false}, {false, true}};
    for (const auto [loseOne, afsk] : rows) {
        SCOPED_TRACE(std::string(afsk ? "AFSK, " : "57600 bit/s 2FSK, ") + (loseOne ? "one segment lost" : "all segments"));
        const std::filesystem::path work = dir.path() / (std::string(afsk ? "afsk-" : "") + (loseOne ? "lost" : "whole"));
        std::filesystem::create_directories(work);
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(work);
        std::vector<gen::Ax25Frame> sent = segments;
        if (loseOne)
            sent.erase(sent.begin() + 40);
        const uint32_t bitRate = afsk ? 1200 : 57600;
        const double seconds = 0.1 + (static_cast<double>(sent.size()) * 230.0 * 8 * 1.05 + 2 * 4096) / bitRate;
        const nlohmann::json scene = {
            {"sample_rate", afsk ? 64000 : 2048000}, {"duration", seconds}, {"seed", 7},
            {"noise", {{"cnr_db", 30}, {"reference", 0}}},
            {"signals",
             {{{"kind", "ax25"}, {"level", 50}, {"start", 0.05}, {"bit_rate", bitRate},
               {"modulation", afsk ? "AFSK" : "2FSK"}, {"frames", framesJson(sent)}}}}};
        CaptureFrontEnd capture;
        decodeInto(scene, bitRate, afsk ? AX25Decoder::AFSK : AX25Decoder::FSK2, 16384);
        const auto lines = capture.logs();
        std::filesystem::current_path(previous);

        std::ifstream in(work / "file0000.jpg", std::ios::binary);
        ASSERT_TRUE(in.is_open());
        const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bool success = false, failure = false;
        for (const auto& l : lines) {
            success = success || l.text == "Successfully received all file segments\n";
            failure = failure || l.text == "Not all file segments successfully received\n";
        }
        if (loseOne) {
            EXPECT_TRUE(failure);
            EXPECT_FALSE(success);
            EXPECT_EQ(got.size(), jpeg.size() - 200);
            EXPECT_TRUE(capture.imageFiles().empty());
        } else {
            EXPECT_TRUE(success);
            EXPECT_EQ(got, jpeg);
            EXPECT_EQ(capture.imageFiles(), std::vector<std::string>{"file0000.jpg"});
        }
    }
}

// A minute of noise, or of a carrier with nothing on it, as a receiver tuned
// to a quiet channel hears: no frame, no file.
TEST(AX25Chain, NoiseAloneLogsNoFrameAndWritesNothing)
{
    const nlohmann::json carrier = {
        {{"kind", "nfm"}, {"level", 40}, {"deviation", 3000}, {"audio", {{"silence", true}}}}};
    const struct Row {
        const char* name;
        nlohmann::json signals;
        uint32_t bitRate;
        AX25Decoder::Modulation modulation;
    } rows[] = {
        {"noise, 9600 bit/s 2FSK", nlohmann::json::array(), 9600, AX25Decoder::FSK2},
        {"noise, AFSK", nlohmann::json::array(), 1200, AX25Decoder::AFSK},
        {"an unmodulated carrier, AFSK", carrier, 1200, AX25Decoder::AFSK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        const nlohmann::json scene = {
            {"sample_rate", 256000}, {"duration", 60}, {"seed", 9}, {"noise", {{"level", 20.0}}},
            {"signals", row.signals}};
        const auto lines = decode(scene, row.bitRate, row.modulation);
        std::filesystem::current_path(previous);
        EXPECT_TRUE(receivedFrames(lines).empty());
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(AX25Chain, ABitRateChangedWhileRunningTakesEffectAtTheNextChunk)
{
    // Frames at 1200 bit/s, then at 9600 bit/s; the rate is changed between
    // the two while the decoder runs, as the window's drop-down list does.
    const std::vector<gen::Ax25Frame> slow = someFrames(2, 51), fast = someFrames(3, 52);
    const double slowEnd = 0.05 + (40 * 8 + 2 * 90 * 8 + 3 * 4096) / 1200.0;
    const nlohmann::json scene = {
        {"sample_rate", 256000}, {"duration", slowEnd + 1.5}, {"seed", 10},
        {"noise", {{"cnr_db", 30}, {"reference", 0}}},
        {"signals",
         {{{"kind", "ax25"}, {"level", 50}, {"start", 0.05}, {"bit_rate", 1200}, {"modulation", "2FSK"},
           {"frames", framesJson(slow)}},
          {{"kind", "ax25"}, {"level", 50}, {"start", slowEnd + 0.05}, {"bit_rate", 9600}, {"modulation", "2FSK"},
           {"frames", framesJson(fast)}}}}};
    CaptureFrontEnd capture;
    bool changed = false;
    decodeInto(scene, 1200, AX25Decoder::FSK2, 8192, [&](AX25Decoder& decoder, double seconds) {
        if (!changed && seconds >= slowEnd) {
            decoder.setBitRate(9600);
            changed = true;
        }
    });
    ASSERT_TRUE(changed);
    std::vector<gen::Ax25Frame> all = slow;
    all.insert(all.end(), fast.begin(), fast.end());
    expectFrames(receivedFrames(capture.logs()), all);
}
