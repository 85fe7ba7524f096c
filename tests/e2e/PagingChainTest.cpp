// Generated pager transmissions through the whole paging chain (decimator,
// both branches, both protocol decoders), run on the test's thread as the
// splitter's worker and the terminal sink would run it: every message sent is
// logged under its own header, with the label, address, function and text
// the transmitter used.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "CaptureFrontEnd.h"
#include "ChunkHarness.h"
#include "PagingDecoder.h"
#include "PagingLog.h"
#include "Scene.h"

namespace {

using C = Complex<float>;

std::vector<C> generate(const nlohmann::json& sceneJson, uint32_t& rate)
{
    const gen::Scene scene = gen::Scene::fromJson(sceneJson);
    rate = static_cast<uint32_t>(scene.sampleRate);
    gen::SceneGenerator generator(scene);
    std::vector<C> samples(generator.totalSamples());
    for (size_t done = 0; done < samples.size(); done += 65536)
        generator.generate(samples.data() + done, static_cast<uint32_t>(std::min<size_t>(65536, samples.size() - done)));
    return samples;
}

// Hands out consecutive pieces of a sample array, sizes taken in turn from a list.
class SliceSource : public Source<C> {
public:
    SliceSource(const std::vector<C>& samples, uint32_t rate, std::vector<uint32_t> sizes)
        : m_samples(samples), m_rate(rate), m_sizes(std::move(sizes))
    {
    }
    bool done() const { return m_at >= m_samples.size(); }
    void getChunk(Chunk<C>* chunk) override
    {
        if (done())
            return;
        const size_t n = std::min<size_t>(m_sizes[m_next++ % m_sizes.size()], m_samples.size() - m_at);
        chunk->samples = allocSamples<C>(static_cast<uint32_t>(n));
        std::copy_n(m_samples.begin() + static_cast<std::ptrdiff_t>(m_at), n, chunk->samples);
        chunk->count = static_cast<uint32_t>(n);
        chunk->sampleRate = m_rate;
        chunk->centerFreq = 100e6;
        m_at += n;
    }

private:
    const std::vector<C>& m_samples;
    uint32_t m_rate;
    std::vector<uint32_t> m_sizes;
    size_t m_next = 0;
    size_t m_at = 0;
};

// Runs the paging chain over the samples cut into the given sizes; returns what it logged.
std::vector<CaptureFrontEnd::LogLine> decode(const std::vector<C>& samples, uint32_t rate,
                                             std::vector<uint32_t> sizes)
{
    CaptureFrontEnd capture;
    SliceSource source(samples, rate, std::move(sizes));
    PagingDecoder decoder;
    decoder.setSource(&source);
    while (!source.done()) {
        decoder.pullFront();
        Chunk<char> chunk;
        decoder.getChunk(&chunk);
    }
    return capture.logs();
}

// Seeded printable text of n characters.
std::string text(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(' ' + rng() % 95);
    return s;
}

nlohmann::json pocsag(double start, int bitRate, const std::vector<PagerMessage>& messages, double cfo = 0)
{
    nlohmann::json list = nlohmann::json::array();
    for (const PagerMessage& m : messages)
        list.push_back({{"address", m.address}, {"function", m.function}, {"type", "alpha"}, {"text", m.text}});
    return {{"kind", "pocsag"}, {"start", start}, {"level", 50}, {"bit_rate", bitRate}, {"cfo", cfo},
            {"messages", list}};
}

nlohmann::json flex(double start, const char* speed, const std::vector<PagerMessage>& messages, double cfo = 0)
{
    nlohmann::json list = nlohmann::json::array();
    for (const PagerMessage& m : messages)
        list.push_back({{"capcode", m.address}, {"type", "alpha"}, {"text", m.text}});
    return {{"kind", "flex"}, {"start", start}, {"level", 50}, {"speed", speed}, {"cfo", cfo}, {"messages", list}};
}

void withLabel(std::vector<PagerMessage>& into, const std::vector<PagerMessage>& messages, const std::string& label)
{
    for (PagerMessage m : messages) {
        m.label = label;
        into.push_back(m);
    }
}

} // namespace

TEST(PagingChain, TransmissionsOfEveryKindOneAfterAnotherDecodeUnderTheirOwnHeaders)
{
    // POCSAG 512: the empty message, 1, 39, 40 and 41 characters, the lowest
    // and highest addresses.
    const std::vector<PagerMessage> slow = {
        {"", 8, 3, ""}, {"", 2097151, 2, "x"}, {"", 1000001, 3, text(39, 1)},
        {"", 77, 0, text(40, 2)}, {"", 123, 1, text(41, 3)}};
    // POCSAG 1200: 20 characters fill exactly seven codewords, so the last
    // character is completed by the last seven bits, and the next address
    // (12, frame 4) follows at once; then a second message in the same batch
    // (13, frame 5), and 80 and 200 characters running over several batches.
    const std::vector<PagerMessage> fast = {
        {"", 8, 3, text(20, 4)}, {"", 12, 3, "next"}, {"", 13, 3, "same batch"},
        {"", 1234567, 3, text(80, 5)}, {"", 2000000, 3, text(200, 6)}};
    const std::vector<PagerMessage> twoLevel = {
        {"", 1, 0, "capcode one"}, {"", 1234, 0, "capcode 1234"}, {"", 123456, 0, text(39, 7)},
        {"", 1234567, 0, text(80, 8)}, {"", 1933312, 0, "the highest short address"}};
    // More than eight addresses in one frame.
    std::vector<PagerMessage> fourLevel;
    for (uint32_t i = 0; i < 11; ++i)
        fourLevel.push_back({"", 500000 + 1111 * i, 0, text(5 + i, 20 + i)});
    const std::vector<PagerMessage> slowAgain = {{"", 4242, 3, "the vote follows the rate back"}};
    // FLEX pages of every length: the empty one shows nothing.
    const std::vector<PagerMessage> flexLengths = {
        {"", 77, 0, ""}, {"", 78, 0, "y"}, {"", 79, 0, text(40, 40)}, {"", 80, 0, text(41, 41)}};
    const std::vector<PagerMessage> flexLong = {{"", 654321, 0, text(200, 200)}};

    const nlohmann::json scene = {
        {"sample_rate", 512000}, {"duration", 38}, {"seed", 4}, {"noise", {{"level", 1.0}}},
        {"signals",
         {pocsag(0.1, 512, slow, 2000), pocsag(9.0, 1200, fast, -2000), flex(15.2, "1600/2", twoLevel, 2000),
          flex(17.4, "6400/4", fourLevel, -2000), flex(19.5, "6400/4", {{"", 55555, 0, "four level again"}}, 1500),
          pocsag(21.7, 512, slowAgain, -1500), pocsag(28.0, 1200, {{"", 9, 1, "and back to 1200"}}),
          flex(30.0, "6400/4", flexLengths, 500), flex(32.0, "1600/2", flexLong, -500)}}};
    uint32_t rate = 0;
    const std::vector<C> samples = generate(scene, rate);

    std::vector<PagerMessage> expected;
    withLabel(expected, slow, "POCSAG512");
    withLabel(expected, fast, "POCSAG1200");
    withLabel(expected, twoLevel, "FLEX16");
    withLabel(expected, fourLevel, "FLEX64");
    withLabel(expected, {{"", 55555, 0, "four level again"}}, "FLEX64");
    withLabel(expected, slowAgain, "POCSAG512");
    withLabel(expected, {{"", 9, 1, "and back to 1200"}}, "POCSAG1200");
    withLabel(expected, {flexLengths.begin() + 1, flexLengths.end()}, "FLEX64");
    withLabel(expected, flexLong, "FLEX16");

    const PagingLog log = parsePagingLog(decode(samples, rate, {8192}));
    EXPECT_EQ(log.messages, expected);
    EXPECT_EQ(log.errorReports, 0);
}

TEST(PagingChain, LogDoesNotDependOnChunkSizes)
{
    // Noise at a level where the bit clocks and the balancers have work to do.
    const nlohmann::json scene = {
        {"sample_rate", 128000}, {"duration", 7}, {"seed", 9},
        {"noise", {{"cnr_db", 20}, {"reference", 0}}},
        {"signals",
         {pocsag(0.05, 1200, {{"", 1234567, 3, "chunk sizes do not matter"}, {"", 99, 0, text(30, 1)}}, 800),
          flex(2.5, "6400/4", {{"", 4321, 0, "nor here"}, {"", 1933312, 0, text(25, 2)}}, -600),
          pocsag(4.5, 512, {{"", 512, 2, "slow"}})}}};
    uint32_t rate = 0;
    const std::vector<C> samples = generate(scene, rate);

    const auto whole = decode(samples, rate, {4096});
    const PagingLog log = parsePagingLog(whole);
    ASSERT_EQ(log.messages.size(), 5u) << ::testing::PrintToString(log.messages);
    for (const std::vector<uint32_t>& sizes : {std::vector<uint32_t>{1}, std::vector<uint32_t>{7},
                                               std::vector<uint32_t>{4096, 1, 333, 7, 65536}}) {
        SCOPED_TRACE(sizes.size() == 1 ? std::to_string(sizes[0]) : "mixed");
        const auto cut = decode(samples, rate, sizes);
        ASSERT_EQ(cut.size(), whole.size()) << ::testing::PrintToString(parsePagingLog(cut).messages);
        for (size_t i = 0; i < cut.size(); ++i) {
            EXPECT_EQ(cut[i].colour, whole[i].colour) << i;
            EXPECT_EQ(cut[i].text, whole[i].text) << i;
        }
    }
}

TEST(PagingChain, NoiseOrACarrierAloneLogsNoMessage)
{
    const nlohmann::json noise = {
        {"sample_rate", 128000}, {"duration", 60}, {"seed", 21}, {"noise", {{"level", 20.0}}}, {"signals", nlohmann::json::array()}};
    const nlohmann::json carrier = {
        {"sample_rate", 128000}, {"duration", 60}, {"seed", 22}, {"noise", {{"level", 0.5}}},
        {"signals", {{{"kind", "nfm"}, {"offset", 1200}, {"level", 60}, {"audio", {{"silence", true}}}}}}};
    for (const nlohmann::json& scene : {noise, carrier}) {
        uint32_t rate = 0;
        const std::vector<C> samples = generate(scene, rate);
        const PagingLog log = parsePagingLog(decode(samples, rate, {16384}));
        EXPECT_TRUE(log.messages.empty()) << log.messages.front().label << " " << log.messages.front().address;
    }
}

TEST(PagingChain, WithoutASourceAPullLeavesTheChunkAlone)
{
    PagingDecoder decoder;
    CountingSink<char> sink;
    sink.setSource(&decoder);
    char marker = 'x';
    Chunk<char> chunk;
    chunk.samples = &marker;
    chunk.count = 1;
    chunk.sampleRate = 7;
    decoder.getChunk(&chunk);
    EXPECT_EQ(chunk.samples, &marker);
    EXPECT_EQ(chunk.count, 1u);
    EXPECT_EQ(chunk.sampleRate, 7u);
    EXPECT_EQ(sink.notifications, 0);
    EXPECT_FALSE(decoder.pullFront());
    // The splitter's worker starts and stops with nothing connected.
    decoder.start();
    EXPECT_TRUE(decoder.running());
    decoder.stop();
    EXPECT_FALSE(decoder.running());
}
