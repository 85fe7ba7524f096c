#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bch3121Reference.h"

#include "Fsk.h"
#include "OddChunks.h"
#include "Pocsag.h"
#include "SceneRun.h"

using namespace gen;

namespace {

// Reference BCH(31,21) encoder, one bit at a time through a 10-stage shift
// register with feedback taps of x^10 + x^9 + x^8 + x^6 + x^5 + x^3 + 1.
uint32_t referenceCodeword(uint32_t data21)
{
    uint32_t reg = 0;
    for (int i = 20; i >= 0; --i) {
        const uint32_t feedback = ((data21 >> i) & 1u) ^ ((reg >> 9) & 1u);
        reg = (reg << 1) & 0x3FFu;
        if (feedback) reg ^= 0x369u; // taps below x^10
    }
    uint32_t word = (data21 << 11) | (reg << 1);
    uint32_t ones = 0;
    for (int i = 0; i < 32; ++i) ones += (word >> i) & 1u;
    return word | (ones & 1u);
}

bool isCodeword(uint32_t word) { return isBch3121Codeword(word); }

PocsagMessage alpha(uint32_t address, std::string text)
{
    return {address, 3, PocsagType::Alpha, std::move(text)};
}

// Reads 7-bit characters, least significant bit first, from bits 30..11 of message codewords.
std::string unpackAlpha(const std::vector<uint32_t>& words)
{
    std::vector<int> bits;
    for (uint32_t w : words)
        for (int b = 30; b >= 11; --b) bits.push_back(static_cast<int>((w >> b) & 1u));
    std::string text;
    for (size_t i = 0; i + 7 <= bits.size(); i += 7) {
        int c = 0;
        for (int k = 0; k < 7; ++k) c |= bits[i + k] << k;
        if (c != 0) text.push_back(static_cast<char>(c));
    }
    return text;
}

} // namespace

TEST(PocsagCodeword, AgreesWithTheBitSerialEncoderAndTheStandardWords)
{
    for (uint32_t data : {0u, 1u, 0x1FFFFFu, 0x155555u, 0x0AAAAAu, 617283u, 0x100000u, 0x000400u})
        EXPECT_EQ(pocsagCodeword(data), referenceCodeword(data)) << data;
    // The sync and idle words of the standard are codewords of their own top 21 bits.
    EXPECT_TRUE(isCodeword(kPocsagSync));
    EXPECT_TRUE(isCodeword(kPocsagIdle));
    EXPECT_EQ(pocsagCodeword(kPocsagSync >> 11), kPocsagSync);
    EXPECT_EQ(pocsagCodeword(kPocsagIdle >> 11), kPocsagIdle);
}

TEST(PocsagCodeword, AddressAndAlphaWordsCarryTheirFieldsInAirOrder)
{
    // Address 1234567 = 8 * 154320 + 7: bits 30..13 hold 154320, bits 12..11 the
    // function 3, bit 31 = 0; the data bits are 154320 << 2 | 3 = 617283.
    const uint32_t address = pocsagAddressCodeword(1234567, 3);
    EXPECT_EQ(address >> 31, 0u);
    EXPECT_EQ((address >> 13) & 0x3FFFFu, 154320u);
    EXPECT_EQ((address >> 11) & 3u, 3u);
    EXPECT_EQ(address, referenceCodeword(617283));

    // "A" = 0x41 = 1000001b sent least significant bit first: message flag in
    // bit 31, then 1 in bit 30, five 0s, 1 in bit 24, the rest zero.
    const auto words = pocsagMessageCodewords(alpha(8, "A"));
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], referenceCodeword((1u << 20) | (1u << 19) | (1u << 13)));
}

TEST(PocsagCodeword, CharactersRunAcrossCodewordsWithoutGaps)
{
    // "ABC" is 21 bits: the last bit of 'C' (0x43, bit 6 = 1) opens the second word.
    const auto abc = pocsagMessageCodewords(alpha(8, "ABC"));
    ASSERT_EQ(abc.size(), 2u);
    EXPECT_EQ((abc[1] >> 30) & 1u, 1u);
    EXPECT_EQ(abc[1] & 0x7FFFF800u, 1u << 30); // nothing else in bits 30..11

    const std::string text = "Murvane paging test: 0123456789 ~{}|";
    const auto words = pocsagMessageCodewords(alpha(8, text));
    EXPECT_EQ(words.size(), (text.size() * 7 + 19) / 20);
    for (uint32_t w : words) {
        EXPECT_TRUE(isCodeword(w));
        EXPECT_EQ(w >> 31, 1u);
    }
    EXPECT_EQ(unpackAlpha(words), text);
}

TEST(PocsagCodeword, NumericDigitsUseTheStandardTableAndPadWithSpaces)
{
    // 0-9, then U = 0xB, space = 0xC, hyphen = 0xD, ')' = 0xE, '(' = 0xF.
    const std::string text = "0123456789U -)(7";
    const std::vector<unsigned> codes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xB, 0xC, 0xD, 0xE, 0xF, 7};
    const auto words = pocsagMessageCodewords({8, 0, PocsagType::Numeric, text});
    ASSERT_EQ(words.size(), 4u); // 16 digits fill three words and one of the fourth
    std::vector<unsigned> digits;
    for (uint32_t w : words)
        for (int d = 0; d < 5; ++d) {
            unsigned v = 0;
            for (int k = 0; k < 4; ++k) v |= ((w >> (30 - 4 * d - k)) & 1u) << k;
            digits.push_back(v);
        }
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(digits[i], i < codes.size() ? codes[i] : 0xCu) << i;
    EXPECT_THROW(pocsagMessageCodewords({8, 0, PocsagType::Numeric, "12A"}), std::invalid_argument);
}

// Index of codeword `slot` (0..15) of batch `batch` among the words after the preamble.
size_t at(size_t batch, size_t slot) { return batch * 17 + 1 + slot; }

TEST(PocsagBatches, AddressesGoIntoTheirFrameAndMessagesRunOnPastTheSync)
{
    const std::string longText = "0123456789ABCD"; // 98 bits: 5 message words
    const auto longWords = pocsagMessageCodewords(alpha(7, longText));
    ASSERT_EQ(longWords.size(), 5u);
    const uint32_t a = pocsagMessageCodewords(alpha(5, "A"))[0];

    struct Case {
        const char* name;
        std::vector<PocsagMessage> messages;
        std::vector<std::pair<size_t, uint32_t>> expected; // word index, word
        size_t batches;
    };
    const std::vector<Case> cases = {
        // Frame 7 is slots 14 and 15; the message crosses into the next batch after its sync.
        {"crosses a batch",
         {alpha(7, longText)},
         {{at(0, 13), kPocsagIdle}, {at(0, 14), pocsagAddressCodeword(7, 3)}, {at(0, 15), longWords[0]},
          {at(1, 0), longWords[1]}, {at(1, 3), longWords[4]}, {at(1, 4), kPocsagIdle}},
         2},
        // Frame 1 has passed when the second message comes: it waits for the next batch.
        {"frame already passed",
         {alpha(5, "A"), {9, 0, PocsagType::Tone, ""}},
         {{at(0, 10), pocsagAddressCodeword(5, 3)}, {at(0, 11), a}, {at(0, 12), kPocsagIdle},
          {at(1, 1), kPocsagIdle}, {at(1, 2), pocsagAddressCodeword(9, 0)}, {at(1, 3), kPocsagIdle}},
         2},
        // The next address ends the previous message directly when its frame comes next.
        {"back to back",
         {alpha(7, longText), {10, 0, PocsagType::Tone, ""}},
         {{at(1, 3), longWords[4]}, {at(1, 4), pocsagAddressCodeword(10, 0)}, {at(1, 5), kPocsagIdle}},
         2},
        {"numeric message in frame 6",
         {{6, 0, PocsagType::Numeric, "12345"}},
         {{at(0, 12), pocsagAddressCodeword(6, 0)}, {at(0, 13), pocsagMessageCodewords({6, 0, PocsagType::Numeric, "12345"})[0]},
          {at(0, 14), kPocsagIdle}},
         1},
        {"fills the batch with idles after the end",
         {{4, 0, PocsagType::Tone, ""}, {5, 0, PocsagType::Tone, ""}},
         {{at(0, 8), pocsagAddressCodeword(4, 0)}, {at(0, 9), kPocsagIdle}, {at(0, 10), pocsagAddressCodeword(5, 0)},
          {at(0, 11), kPocsagIdle}, {at(0, 15), kPocsagIdle}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto words = pocsagBatches(c.messages);
        ASSERT_EQ(words.size(), 17 * c.batches);
        for (size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i] == kPocsagSync, i % 17 == 0) << i;
            EXPECT_TRUE(isCodeword(words[i])) << i;
        }
        for (const auto& [index, word] : c.expected) EXPECT_EQ(words[index], word) << index;
        EXPECT_EQ(words.back(), kPocsagIdle);
    }
}

TEST(PocsagBatches, MessageEndingOnTheLastSlotIsFollowedByAnIdleBatch)
{
    // Frame 7 address in slot 14, one message word in slot 15: the idle word
    // that ends it opens a further batch.
    const auto words = pocsagBatches({alpha(7, "Hi")});
    ASSERT_EQ(words.size(), 34u);
    EXPECT_EQ(words[at(0, 15)], pocsagMessageCodewords(alpha(7, "Hi"))[0]);
    EXPECT_EQ(words[at(1, 0)], kPocsagIdle);
}

TEST(PocsagBits, PreambleOfReversalsThenCodewordsMostSignificantBitFirst)
{
    const auto bits = pocsagBits({alpha(3, "x")});
    const auto words = pocsagBatches({alpha(3, "x")});
    ASSERT_EQ(bits.size(), 576u + 32u * words.size());
    for (size_t i = 0; i < 576; ++i) ASSERT_EQ(bits[i], i % 2 == 0) << i; // 1010...
    for (size_t w = 0; w < words.size(); ++w)
        for (int b = 0; b < 32; ++b)
            ASSERT_EQ(bits[576 + 32 * w + static_cast<size_t>(b)], ((words[w] >> (31 - b)) & 1u) != 0) << w;
}

namespace {

struct Capture {
    std::vector<std::complex<double>> x;
    std::unique_ptr<Signal> signal;
};

Capture run(const nlohmann::json& scene, double sampleRate, double ppm, size_t extra)
{
    SignalContext context;
    context.sampleRate = sampleRate;
    context.clockErrorPpm = ppm;
    Capture c;
    c.signal = makePocsag(scene, context);
    const auto total = static_cast<size_t>(std::ceil(c.signal->duration() * sampleRate)) + extra;
    std::vector<Complex<float>> buffer(total);
    // Uneven chunks: the output must not depend on how generate() is called.
    size_t done = 0;
    for (uint32_t chunk = 1; done < total; chunk = chunk * 3 + 7) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(chunk, total - done));
        c.signal->generate(buffer.data() + done, n);
        done += n;
    }
    for (const auto& s : buffer) c.x.emplace_back(s.re, s.im);
    return c;
}

// Hz between two samples from their phase step.
double frequencyAt(const std::vector<std::complex<double>>& x, size_t n, double fs)
{
    return std::arg(x[n + 1] * std::conj(x[n])) * fs / (2.0 * std::numbers::pi);
}

} // namespace

TEST(PocsagSignal, KeysOneToTheLowerToneAtTheBitRate)
{
    const nlohmann::json scene = {{"bit_rate", 2400}, {"deviation", 4000},
                                  {"messages", {{{"address", 1234567}, {"text", "Test"}}}}};
    const std::vector<PocsagMessage> messages = {alpha(1234567, "Test")};
    const auto bits = pocsagBits(messages);
    const double fs = 48000.0; // 20 samples per bit, well over 4 × the 10.4 kHz bandwidth
    const auto c = run(scene, fs, 0.0, 500);

    EXPECT_DOUBLE_EQ(c.signal->duration(), static_cast<double>(bits.size()) / 2400.0);
    EXPECT_DOUBLE_EQ(c.signal->bandwidth(), 2 * 4000.0 + 2400.0);
    EXPECT_EQ(c.signal->truth()["codewords"].get<std::vector<uint32_t>>(), pocsagBatches(messages));
    for (size_t k = 0; k < bits.size(); ++k) {
        const auto mid = static_cast<size_t>((static_cast<double>(k) + 0.5) * fs / 2400.0);
        ASSERT_NEAR(frequencyAt(c.x, mid, fs), bits[k] ? -4000.0 : 4000.0, 0.5) << k;
    }
    const size_t end = static_cast<size_t>(std::ceil(c.signal->duration() * fs));
    for (size_t n = 0; n < end; ++n) ASSERT_NEAR(std::abs(c.x[n]), 1.0, 1e-5) << n;
    for (size_t n = end; n < c.x.size(); ++n) ASSERT_EQ(std::abs(c.x[n]), 0.0) << n;
}

TEST(PocsagSignal, PhaseIsContinuousAndTheClockErrorStretchesTheBits)
{
    const nlohmann::json scene = {{"messages", {{{"address", 8}, {"text", "ppm"}}}}};
    const double fs = 256000.0;
    const double ppm = 200.0;
    const auto c = run(scene, fs, ppm, 0);
    const double rate = 1200.0 * (1.0 + ppm * 1e-6);
    const auto bits = pocsagBits({alpha(8, "ppm")});
    EXPECT_NEAR(c.signal->duration(), static_cast<double>(bits.size()) / rate, 1e-12);

    // Phase at the end of the transmission is 2π·4500·(zeros − ones)/rate.
    double expected = 0.0;
    for (bool b : bits) expected += (b ? -4500.0 : 4500.0) / rate;
    double unwrapped = 0.0;
    const size_t last = static_cast<size_t>(std::floor(c.signal->duration() * fs));
    for (size_t n = 0; n + 1 <= last; ++n) {
        const double step = std::arg(c.x[n + 1] * std::conj(c.x[n]));
        ASSERT_LT(std::abs(step), 2.0 * std::numbers::pi * 4500.0 / fs + 1e-6) << n;
        unwrapped += step;
    }
    // The remaining fraction of a sample after `last` is at most one step.
    EXPECT_NEAR(unwrapped / (2.0 * std::numbers::pi), expected, 4500.0 / fs + 1e-3);
}

TEST(PocsagSignal, GaussianShapingCrossesZeroHalfwayBetweenOppositeBits)
{
    // Preamble reversals: with smoothing the frequency passes 0 Hz at each bit
    // boundary and stays within the deviation; without it, it jumps there.
    const double fs = 120000.0; // 100 samples per bit
    const nlohmann::json plain = {{"messages", {{{"address", 8}, {"text", "x"}}}}};
    nlohmann::json shaped = plain;
    shaped["shaping"] = "gaussian";
    shaped["bt"] = 0.5;
    const auto p = run(plain, fs, 0.0, 0);
    const auto g = run(shaped, fs, 0.0, 0);
    for (size_t k = 10; k < 500; ++k) {
        const auto boundary = static_cast<size_t>(static_cast<double>(k) * 100.0);
        // The sample interval centred on the boundary.
        EXPECT_NEAR(frequencyAt(g.x, boundary, fs) + frequencyAt(g.x, boundary - 1, fs), 0.0, 60.0) << k;
        EXPECT_NEAR(std::abs(frequencyAt(p.x, boundary + 1, fs)), 4500.0, 0.5) << k;
        const double mid = frequencyAt(g.x, boundary + 50, fs);
        EXPECT_LE(std::abs(mid), 4500.0);
        EXPECT_GT(std::abs(mid), 3000.0); // BT 0.5 keeps most of the deviation on reversals
    }
}

TEST(PocsagSignal, StreamedTransmissionEqualsTheWholeVectorPath)
{
    // The batches made as they are reached, produced in odd chunk sizes,
    // against pocsagBits over the whole transmission through the modulator.
    const char* typeNames[] = {"alpha", "numeric", "tone"};
    std::vector<PocsagMessage> many;
    for (uint32_t i = 0; i < 12; ++i) // every frame, frames already passed, long and empty texts
        many.push_back({(i * 2654435761u) % 2097152u, i % 4, static_cast<PocsagType>(i % 3),
                        i % 3 == 1 ? std::string(i * 3 % 17, '5') : std::string(i * 11 % 60, 'a' + static_cast<char>(i))});
    const std::vector<std::pair<const char*, std::vector<PocsagMessage>>> lists = {
        {"no message", {}},
        {"ends on the last slot", {alpha(7, "Hi")}},
        {"many messages over several batches", many},
    };
    for (const auto& [name, messages] : lists) {
        SCOPED_TRACE(name);
        const std::vector<bool> bits = pocsagBits(messages);
        PocsagBitSource source(messages);
        ASSERT_EQ(source.size(), bits.size());
        std::vector<bool> streamed(bits.size());
        for (size_t i = 0; i < streamed.size(); ++i) streamed[i] = source.next();
        EXPECT_EQ(streamed, bits);

        nlohmann::json list = nlohmann::json::array();
        for (const auto& m : messages)
            list.push_back({{"address", m.address}, {"function", m.function},
                            {"type", typeNames[static_cast<int>(m.type)]}, {"text", m.text}});
        for (const char* shaping : {"none", "gaussian", "raised_cosine"}) {
            SCOPED_TRACE(shaping);
            const nlohmann::json scene = {{"bit_rate", 1200}, {"deviation", 4000}, {"shaping", shaping},
                                          {"bt", 0.3}, {"messages", list}};
            SignalContext context;
            context.sampleRate = 19200.0;
            context.clockErrorPpm = 70.0;
            const auto signal = makePocsag(scene, context);

            std::vector<float> hz;
            for (bool bit : bits) hz.push_back(bit ? -4000.0f : 4000.0f);
            FskModulator whole(hz, 1200.0, context.sampleRate, context.clockErrorPpm, fields::shaping(scene));
            ASSERT_EQ(signal->duration(), whole.duration());

            const auto total = static_cast<size_t>(std::ceil(whole.duration() * context.sampleRate)) + 20;
            std::vector<Complex<float>> expected(total);
            whole.generate(expected.data(), static_cast<uint32_t>(total));
            EXPECT_EQ(mismatchesInOddChunks([&](Complex<float>* out, uint32_t n) { signal->generate(out, n); }, expected), 0u)
                << "of " << total << " samples";
        }
    }
}

TEST(PocsagSignal, RejectsBadFieldsNamingThem)
{
    const std::vector<std::pair<nlohmann::json, std::string>> cases = {
        {{{"bit_rate", 1000}}, "bit_rate"},
        {{{"deviation", -1}}, "deviation"},
        {{{"messages", {{{"address", 2097152}}}}}, "address"},
        {{{"messages", {{{"address", 1}, {"function", 4}}}}}, "function"},
        {{{"messages", {{{"address", 1}, {"type", "binary"}}}}}, "type"},
        {{{"messages", {{{"address", 1}, {"type", "numeric"}, {"text", "12x"}}}}}, "messages"},
        {{{"messages", {{{"address", 1}, {"text", "\xc3\xa9"}}}}}, "messages"},
        {{{"shaping", "sinc"}}, "shaping"},
    };
    for (const auto& [scene, field] : cases) {
        try {
            makePocsag(scene, SignalContext{});
            ADD_FAILURE() << scene.dump() << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(field), std::string::npos) << e.what();
        }
    }
}

// Each message's "end" in the truth of a scene, counted by hand from the batch
// structure: 576 preamble bits, then batches of a sync word and 16 codewords
// of 32 bits, at the bit rate made fast by clock_ppm, from the signal's start.
// The last message ends one idle codeword before the batch and the carrier.
TEST(PocsagSignal, TruthGivesTheEndOfEachMessagesLastCodeword)
{
    const nlohmann::json messages = {
        {{"address", 7}, {"text", "0123456789ABCD"}},             // slots 14, 15, then 0..3 of batch 1
        {{"address", 10}, {"type", "tone"}},                      // frame 2 follows at once: slot 4
        {{"address", 6}, {"type", "numeric"}, {"text", "12345"}}, // slots 12 and 13
        {{"address", 1}, {"text", "Hi"}},                         // frame 1 has passed: batch 2, slots 2, 3
        {{"address", 15}, {"type", "tone"}},                      // slot 14, an idle word in 15
    };
    struct Last {
        size_t batch, slot;
        uint32_t word;
    };
    const std::vector<Last> last = {
        {1, 3, pocsagMessageCodewords(alpha(7, "0123456789ABCD"))[4]},
        {1, 4, pocsagAddressCodeword(10, 0)},
        {1, 13, pocsagMessageCodewords({6, 0, PocsagType::Numeric, "12345"})[0]},
        {2, 3, pocsagMessageCodewords(alpha(1, "Hi"))[0]},
        {2, 14, pocsagAddressCodeword(15, 0)},
    };
    struct Case {
        double bitRate, ppm, start;
    };
    const Case cases[] = {{1200, 0, 0}, {1200, 100, 0.25}, {1200, -100, 0.25}, {512, -100, 1.5}, {2400, 100, 0.1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bitRate << " bit/s, " << c.ppm << " ppm, start " << c.start);
        const double fs = 48000.0;
        const double bit = 1.0 / (c.bitRate * (1.0 + c.ppm * 1e-6));
        const double length = (576.0 + 3 * 17 * 32) * bit;
        const nlohmann::json scene = {
            {"sample_rate", fs}, {"duration", c.start + length + 0.05},
            {"signals", {{{"kind", "pocsag"}, {"bit_rate", c.bitRate}, {"start", c.start},
                          {"clock_ppm", c.ppm}, {"messages", messages}}}}};
        const SceneRun run = runScene(scene);
        const nlohmann::json& truth = run.truth["signals"][0];
        ASSERT_EQ(truth["codewords"].size(), 3u * 17u);
        ASSERT_EQ(truth["messages"].size(), last.size());
        for (size_t i = 0; i < last.size(); ++i) {
            const size_t word = at(last[i].batch, last[i].slot);
            EXPECT_EQ(truth["codewords"][word], last[i].word) << "message " << i;
            const double end = c.start + (576.0 + 32.0 * static_cast<double>(word + 1)) * bit;
            EXPECT_NEAR(truth["messages"][i]["end"].get<double>(), end, 1e-9) << "message " << i;
        }
        // The transmitted samples: the carrier goes off one codeword after the last message.
        EXPECT_NEAR(run.carrierOff, truth["messages"][4]["end"].get<double>() + 32.0 * bit, 1.0 / fs);
    }
}
