#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bch3121Reference.h"

#include "Flex.h"
#include "SceneRun.h"

using namespace gen;

namespace {

bool isCodeword(uint32_t word) { return isBch3121Codeword(word); }

// Information bits in the order they go on air: codeword bit 31 is info bit 0.
uint32_t infoOf(uint32_t word)
{
    uint32_t info = 0;
    for (int i = 0; i < 21; ++i) info |= ((word >> (31 - i)) & 1u) << i;
    return info;
}

// Nibbles of bits 19..0 plus bit 20 sum to 15 (mod 16) when the checksum is right.
bool checksumHolds(uint32_t info)
{
    unsigned sum = (info >> 20) & 1u;
    for (int n = 0; n < 5; ++n) sum += (info >> (4 * n)) & 0xFu;
    return sum % 16 == 15;
}

FlexFrame frameOf(FlexSpeed speed, std::vector<FlexMessage> messages, unsigned frame = 0, unsigned cycle = 0)
{
    FlexFrame f;
    f.speed = speed;
    f.frame = frame;
    f.cycle = cycle;
    f.messages = std::move(messages);
    return f;
}

// The two-level bit of a pair of 3200/s symbols of a 1600 bit/s part.
int twoLevelBit(const std::vector<int8_t>& levels, size_t pair)
{
    const int8_t a = levels[2 * pair];
    EXPECT_EQ(a, levels[2 * pair + 1]) << pair;
    EXPECT_TRUE(a == 3 || a == -3) << pair;
    return a > 0 ? 1 : 0;
}

uint64_t readBits(const std::vector<int8_t>& levels, size_t firstPair, int count)
{
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 1) | static_cast<uint64_t>(twoLevelBit(levels, firstPair + static_cast<size_t>(i)));
    return v;
}

} // namespace

TEST(FlexCodeword, InformationGoesOutLeastSignificantBitFirst)
{
    EXPECT_EQ(flexCodeword(1) & 0xFFFFF800u, 0x80000000u);      // info bit 0 is the first on air
    EXPECT_EQ(flexCodeword(1u << 20) & 0xFFFFF800u, 0x00000800u); // info bit 20 the last
    for (uint32_t info : {0u, 1u, 0x1FFFFFu, 0x0F0F0Fu, 34002u, 0x155555u}) {
        const uint32_t w = flexCodeword(info);
        EXPECT_TRUE(isCodeword(w)) << info;
        EXPECT_EQ(infoOf(w), info);
    }
    // All ones and all zeros are codewords: the idle fill needs no coding.
    EXPECT_TRUE(isCodeword(0xFFFFFFFFu));
    EXPECT_TRUE(isCodeword(0u));
}

TEST(FlexCodeword, ChecksumIsTheComplementOfTheNibbleSum)
{
    struct Case { unsigned cycle, frame; uint32_t info; };
    const Case cases[] = {
        {0, 0, 0x00000F},    // nothing to sum: ~0 = 0xF
        {3, 85, 0x005532},   // nibbles 3 + 5 + 5 = 13, ~13 & 0xF = 2
        {14, 127, 0x007FEB}, // 0xE + 0xF + 0x7 = 36 → 4, ~4 & 0xF = 0xB
    };
    for (const auto& c : cases) EXPECT_EQ(flexFrameInfo(c.cycle, c.frame), c.info) << c.cycle << "/" << c.frame;
    EXPECT_EQ(flexWithChecksum(1u << 20), (1u << 20) | 0xEu); // bit 20 counts once
    EXPECT_EQ(flexWithChecksum(0xF0000u | 0x7u), 0xF0000u | 0x0u); // old checksum bits are replaced
}

TEST(FlexFrameLayout, SyncAndFrameInformationAtTheirTimes)
{
    struct Case { FlexSpeed speed; uint32_t a; };
    for (const auto& c : {Case{FlexSpeed::Bps1600Fsk2, 0x78F35939u}, Case{FlexSpeed::Bps6400Fsk4, 0x215F5939u}}) {
        SCOPED_TRACE(c.a);
        const auto levels = flexLevels(frameOf(c.speed, {{1234, "x"}}, 93, 11));
        ASSERT_EQ(levels.size(), 6000u); // 1.875 s at 3200 symbols/s
        // Sync 1 at 1600 bit/s: 32 reversals from 1, A, B, inverted A (bit pairs 0..111).
        EXPECT_EQ(readBits(levels, 0, 32), 0xAAAAAAAAu);
        EXPECT_EQ(readBits(levels, 32, 32), c.a);
        EXPECT_EQ(readBits(levels, 64, 16), 0x5555u);
        EXPECT_EQ(readBits(levels, 80, 32), ~c.a);
        // The frame information word follows at 1600 bit/s.
        const auto fiw = static_cast<uint32_t>(readBits(levels, 112, 32));
        EXPECT_TRUE(isCodeword(fiw));
        const uint32_t info = infoOf(fiw);
        EXPECT_EQ((info >> 4) & 0xFu, 11u);
        EXPECT_EQ((info >> 8) & 0x7Fu, 93u);
        EXPECT_EQ(info >> 15, 0u);
        EXPECT_TRUE(checksumHolds(info));
    }
    // Sync 2 ends 144 periods of 3200/s after the inverted A word (symbol 224):
    // at 1600/2 it is the 40 bits 0xAED845127B in symbols 288..367.
    const auto two = flexLevels(frameOf(FlexSpeed::Bps1600Fsk2, {}));
    EXPECT_EQ(readBits(two, 144, 40), 0xAED845127Bull);
    // At 6400/4 every phase carries the same pattern: 1 in all phases is symbol
    // bits 11 (+1600 Hz), 0 is 00 (-4800 Hz).
    const auto four = flexLevels(frameOf(FlexSpeed::Bps6400Fsk4, {}));
    for (int i = 0; i < 40; ++i) {
        const bool bit = ((0xAED845127Bull >> (39 - i)) & 1u) != 0;
        const auto s = static_cast<size_t>(288 + 2 * i);
        EXPECT_EQ(four[s], bit ? 1 : -3) << i;
        EXPECT_EQ(four[s + 1], bit ? 1 : -3) << i;
    }
}

TEST(FlexFrameLayout, BlocksAreSentColumnWiseAndFourLevelSymbolsCarryPhasePairs)
{
    for (FlexSpeed speed : {FlexSpeed::Bps1600Fsk2, FlexSpeed::Bps6400Fsk4}) {
        const FlexFrame frame = frameOf(speed, {{1, "Column order"}, {1933312, "And more"}});
        const auto levels = flexLevels(frame);
        const auto words = flexWords(frame);
        const bool four = speed == FlexSpeed::Bps6400Fsk4;
        ASSERT_EQ(words.size(), four ? 352u : 88u);

        // Undo: each 1/1600 s slot s of block b is bit 31 - s / 8 of word s % 8;
        // at 6400/4 its two symbols are (A,B) and (C,D) with 10 = +3, 11 = +1, 01 = -1, 00 = -3.
        std::vector<uint32_t> got(words.size(), 0);
        for (size_t slot = 0; slot < 11 * 256; ++slot) {
            const size_t block = slot / 256, inBlock = slot % 256;
            const size_t word = block * 8 + inBlock % 8;
            const int bit = 31 - static_cast<int>(inBlock / 8);
            const int8_t s0 = levels[368 + 2 * slot], s1 = levels[368 + 2 * slot + 1];
            auto high = [](int8_t s) { return s > 0; };
            auto low = [](int8_t s) { return s == 1 || s == -1; };
            if (four) {
                const bool phase[4] = {high(s0), low(s0), high(s1), low(s1)};
                for (size_t p = 0; p < 4; ++p) got[p * 88 + word] |= static_cast<uint32_t>(phase[p]) << bit;
            } else {
                ASSERT_EQ(s0, s1);
                ASSERT_TRUE(s0 == 3 || s0 == -3);
                got[word] |= static_cast<uint32_t>(s0 > 0) << bit;
            }
        }
        EXPECT_EQ(got, words);
        if (four) {
            for (size_t i = 88; i < 352; ++i) EXPECT_EQ(words[i], i % 2 == 0 ? 0xFFFFFFFFu : 0u) << i;
        }
    }
}

TEST(FlexMessages, AddressVectorAndAlphanumericWords)
{
    const auto words = flexPhaseWords(frameOf(FlexSpeed::Bps1600Fsk2, {{1234, "HI"}, {5, "ABCD"}}));
    ASSERT_EQ(words.size(), 88u);
    for (uint32_t w : words) EXPECT_TRUE(isCodeword(w));
    std::vector<uint32_t> info;
    for (uint32_t w : words) info.push_back(infoOf(w));

    // BIW: vector field at word 3 (after the two addresses), no extra BIWs or priority addresses.
    EXPECT_TRUE(checksumHolds(info[0]));
    EXPECT_EQ((info[0] >> 10) & 0x3Fu, 3u);
    EXPECT_EQ((info[0] >> 8) & 0x3u, 0u);
    EXPECT_EQ((info[0] >> 4) & 0xFu, 0u);
    // Short addresses: capcode + 32768.
    EXPECT_EQ(info[1], 1234u + 32768u);
    EXPECT_EQ(info[2], 5u + 32768u);
    // Vectors: type 5, start word, length in words (header included).
    struct V { size_t word; uint32_t start, length; };
    for (const V& v : {V{3, 5, 2}, V{4, 7, 3}}) {
        EXPECT_TRUE(checksumHolds(info[v.word])) << v.word;
        EXPECT_EQ((info[v.word] >> 4) & 0x7u, 5u);
        EXPECT_EQ((info[v.word] >> 7) & 0x7Fu, v.start);
        EXPECT_EQ((info[v.word] >> 14) & 0x7Fu, v.length);
    }
    // Headers: a whole message is fragment 3; K is the complement of the sum of
    // the message's bytes 7..0, 15..8 and bits 20..16 of each word, K left out.
    for (const V& v : {V{3, 5, 2}, V{4, 7, 3}}) {
        const uint32_t header = info[v.start];
        EXPECT_EQ((header >> 11) & 0x3u, 3u);
        EXPECT_EQ((header >> 10) & 0x1u, 0u); // not continued
        unsigned sum = 0;
        for (uint32_t i = 0; i < v.length; ++i) {
            const uint32_t w = i == 0 ? (header & ~0x3FFu) : info[v.start + i];
            sum += (w & 0xFFu) + ((w >> 8) & 0xFFu) + (w >> 16);
        }
        EXPECT_EQ(header & 0x3FFu, ~sum & 0x3FFu) << v.start;
    }
    // "HI": signature ~(72 + 73) & 0x7F = 110, then H and I.
    EXPECT_EQ(info[6], 110u | (72u << 7) | (73u << 14));
    // "ABCD": signature over every place after it, the ETX fill included:
    // 65 + 66 + 67 + 68 + 3 = 269, ~269 & 0x7F = 114.
    EXPECT_EQ(info[8], 114u | (65u << 7) | (66u << 14));
    EXPECT_EQ(info[9], 67u | (68u << 7) | (3u << 14));
    // Unused words alternate all ones and all zeros.
    for (size_t i = 10; i < 88; ++i) EXPECT_EQ(words[i], i % 2 == 0 ? 0xFFFFFFFFu : 0u) << i;
}

TEST(FlexNumeric, VectorAndWordsKnownAnswers)
{
    // Worked by hand for a lone message (BIW, address, vector in word 2, message from word 3):
    //  vector: type 3 in bits 6..4, start 3 in bits 13..7, words - 1 in bits 16..14,
    //          K3..K0 in bits 20..17, word checksum in bits 3..0;
    //  words:  K5 K4 in bits 1..0, then 4-bit characters least significant bit
    //          first, running on from word to word; spaces (0xC) fill whole
    //          characters, zeros the bits left over.
    //  K: ones' complement of the sum of bits 7..0, 15..8 and 20..16 of the vector
    //     (word checksum and K zero) and of every message word (K5 K4 zero), 6 bits.
    struct Case { const char* text; uint32_t vector; std::vector<uint32_t> words; };
    const Case cases[] = {
        // "7" + three spaces + 3 zero bits: 0x3331C; sums 177 + 82 = 259, 259 % 64 = 3,
        // K = 60: K3..K0 = 0xC, K5 K4 = 3; vector nibbles 0xB+1+0+8+1 = 21 → 0xA.
        {"7", 0x1801BAu, {0x3331Fu}},
        // Ten digits fill two words exactly (42 - 2 = 40 bits); '4' straddles them
        // (bits 18..20 = 100, its bit 3 in bit 0 of the second word).
        // Sums 241 + 280 + 235 = 756, 756 % 64 = 52, K = 11: K3..K0 = 0xB, K5 K4 = 0.
        {"0123456789", 0x1641B8u, {0x10C840u, 0x130ECAu}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FlexMessage m{5, c.text, FlexMessageType::Numeric};
        const auto words = flexPhaseWords(frameOf(FlexSpeed::Bps1600Fsk2, {m}));
        for (uint32_t w : words) EXPECT_TRUE(isCodeword(w));
        EXPECT_EQ(infoOf(words[2]), c.vector);
        for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(infoOf(words[3 + i]), c.words[i]) << i;
        EXPECT_EQ(words[3 + c.words.size()], (3 + c.words.size()) % 2 == 0 ? 0xFFFFFFFFu : 0u); // idle after it
    }
}

TEST(FlexNumeric, EveryLengthReadsBackAndTheNextMessageFollows)
{
    // Characters read back LSB first from bit 2 of the first word; the vector's
    // length field counts the words less one, so the alpha message after the
    // numeric one starts right behind its last word.
    const std::string codes = "0123456789?U -][";
    for (size_t n = 0; n <= 41; ++n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += "0123456789U -]["[(7 * i + 3) % 15];
        const auto words = flexPhaseWords(frameOf(FlexSpeed::Bps1600Fsk2,
                                                  {{77, text, FlexMessageType::Numeric}, {78, "A"}}));
        std::vector<uint32_t> info;
        for (uint32_t w : words) info.push_back(infoOf(w));
        const size_t wordsUsed = (4 * n + 2 + 20) / 21; // K5 K4 and n characters, rounded up to words
        SCOPED_TRACE(n);
        EXPECT_TRUE(checksumHolds(info[3]));
        EXPECT_EQ((info[3] >> 4) & 0x7u, 3u);
        EXPECT_EQ((info[3] >> 7) & 0x7Fu, 5u);
        EXPECT_EQ((info[3] >> 14) & 0x7u, wordsUsed - 1);
        EXPECT_EQ((info[4] >> 7) & 0x7Fu, 5u + wordsUsed); // the alpha message's start

        std::string got;
        const size_t bits = 21 * wordsUsed;
        for (size_t bit = 2; bit + 4 <= bits; bit += 4) {
            unsigned c = 0;
            for (size_t b = 0; b < 4; ++b) c |= ((info[5 + (bit + b) / 21] >> ((bit + b) % 21)) & 1u) << b;
            got += codes[c];
        }
        EXPECT_EQ(got, text + std::string(got.size() - n, ' '));
        for (size_t bit = 2 + 4 * got.size(); bit < bits; ++bit)
            EXPECT_EQ((info[5 + bit / 21] >> (bit % 21)) & 1u, 0u) << "fill bit " << bit;
        // K5..K0 from the vector and the first word complete the sum to 63 (mod 64).
        unsigned sum = 0;
        auto groups = [](uint32_t w) { return (w & 0xFFu) + ((w >> 8) & 0xFFu) + (w >> 16); };
        sum += groups(info[3] & 0x1FFF0u);
        for (size_t i = 0; i < wordsUsed; ++i) sum += groups(info[5 + i] & (i == 0 ? ~0x3u : ~0u));
        const unsigned k = ((info[3] >> 17) & 0xFu) | ((info[5] & 0x3u) << 4);
        EXPECT_EQ((sum + k) % 64, 63u);
    }
}

TEST(FlexMessages, RejectsWhatAFrameCannotCarry)
{
    const std::vector<std::pair<nlohmann::json, std::string>> cases = {
        {{{"speed", "3200/2"}}, "speed"},
        {{{"frame", 128}}, "frame"},
        {{{"cycle", 15}}, "cycle"},
        {{{"messages", {{{"capcode", 0}}}}}, "capcode"},
        {{{"messages", {{{"capcode", 1933313}}}}}, "capcode"},
        {{{"messages", {{{"capcode", 1}, {"text", std::string(300, 'x')}}}}}, "messages"},
        {{{"messages", {{{"capcode", 1}, {"type", "binary"}}}}}, "messages.type"},
        {{{"messages", {{{"capcode", 1}, {"type", "numeric"}, {"text", "12A4"}}}}}, "messages.text"},
        {{{"messages", {{{"capcode", 1}, {"type", "numeric"}, {"text", std::string(42, '1')}}}}}, "messages.text"},
    };
    for (const auto& [scene, field] : cases) {
        try {
            makeFlex(scene, SignalContext{});
            ADD_FAILURE() << scene.dump() << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(field), std::string::npos) << e.what();
        }
    }
    // 1 BIW + 1 address + 1 vector + header + 84 content words = 88 fits; one more character does not.
    const std::string fits(2 + 3 * 83, 'x');
    EXPECT_NO_THROW(flexPhaseWords(frameOf(FlexSpeed::Bps1600Fsk2, {{1, fits}})));
    EXPECT_THROW(flexPhaseWords(frameOf(FlexSpeed::Bps1600Fsk2, {{1, fits + "x"}})), std::invalid_argument);
    // The scene field selects the numeric vector, and the truth says so.
    const nlohmann::json numeric = {{"messages", {{{"capcode", 9}, {"type", "numeric"}, {"text", "555-1234"}}}}};
    const auto truth = makeFlex(numeric, SignalContext{})->truth();
    EXPECT_EQ(truth["messages"][0]["type"], "numeric");
    EXPECT_EQ((infoOf(truth["words"][2].get<uint32_t>()) >> 4) & 0x7u, 3u);
}

TEST(FlexSignal, FourLevelTonesAtTheirFrequencies)
{
    SignalContext context;
    context.sampleRate = 64000.0; // 20 samples per 3200/s symbol
    const nlohmann::json scene = {{"speed", "6400/4"}, {"frame", 5},
                                  {"messages", {{{"capcode", 100000}, {"text", "Tone check"}}}}};
    auto signal = makeFlex(scene, context);
    EXPECT_DOUBLE_EQ(signal->duration(), 1.875);
    const auto truth = signal->truth();
    EXPECT_EQ(truth["speed"], "6400/4");
    EXPECT_EQ(truth["words"].size(), 352u);

    const auto levels = flexLevels(frameOf(FlexSpeed::Bps6400Fsk4, {{100000, "Tone check"}}, 5));
    std::vector<Complex<float>> out(120000 + 100);
    signal->generate(out.data(), static_cast<uint32_t>(out.size()));
    for (size_t k = 0; k < levels.size(); ++k) {
        const size_t mid = 20 * k + 10;
        const std::complex<double> a(out[mid].re, out[mid].im), b(out[mid + 1].re, out[mid + 1].im);
        const double hz = std::arg(b * std::conj(a)) * context.sampleRate / (2.0 * std::numbers::pi);
        ASSERT_NEAR(hz, 1600.0 * levels[k], 1.0) << k;
    }
    for (size_t n = 120000; n < out.size(); ++n) ASSERT_EQ(out[n].re, 0.0f);
}

// Each message's "end" in the truth of a scene: the end of the 160 ms block
// holding its last word, after 90 ms of sync 1 and frame information (144 bits
// at 1600 bit/s) and 25 ms of sync 2, on a clock made fast by clock_ppm, from
// the signal's start. A message in the last block ends with the frame, where
// the carrier goes off.
TEST(FlexSignal, TruthGivesTheEndOfTheBlockOfEachMessagesLastWord)
{
    struct Case {
        const char* name;
        const char* speed;
        nlohmann::json messages;
        std::vector<unsigned> blocks; // of each message's last word, counted by hand
    };
    const std::vector<Case> cases = {
        // BIW, address, vector, then the message's header and two words: words 3..5.
        {"one short message", "1600/2", {{{"capcode", 1000}, {"text", "HELLO"}}}, {0}},
        // Messages from word 7: 3 words (7..9), 2 numeric words (10, 11), 12 words (12..23).
        {"three messages",
         "1600/2",
         {{{"capcode", 1000}, {"text", "HELLO"}},
          {{"capcode", 2000}, {"type", "numeric"}, {"text", "555-1234"}},
          {{"capcode", 3000}, {"text", std::string(32, 'x')}}},
         {1, 1, 2}},
        // Header, signature word and 83 words of three characters: words 3..87.
        {"a frame's worth at 6400/4", "6400/4", {{{"capcode", 1000}, {"text", std::string(251, 'y')}}}, {10}},
    };
    for (const Case& c : cases)
        for (double ppm : {0.0, 100.0, -100.0})
            for (double start : {0.0, 0.375}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << ppm << " ppm, start " << start);
                const double fs = 48000.0;
                const double scale = 1.0 / (1.0 + ppm * 1e-6);
                const nlohmann::json scene = {
                    {"sample_rate", fs}, {"duration", start + 2.0},
                    {"signals", {{{"kind", "flex"}, {"speed", c.speed}, {"start", start},
                                  {"clock_ppm", ppm}, {"messages", c.messages}}}}};
                const SceneRun run = runScene(scene);
                const nlohmann::json& messages = run.truth["signals"][0]["messages"];
                ASSERT_EQ(messages.size(), c.blocks.size());
                for (size_t i = 0; i < c.blocks.size(); ++i) {
                    const double end = start + (0.090 + 0.025 + 0.160 * (c.blocks[i] + 1)) * scale;
                    EXPECT_NEAR(messages[i]["end"].get<double>(), end, 1e-9) << "message " << i;
                }
                EXPECT_NEAR(run.carrierOff, start + 1.875 * scale, 1.0 / fs);
                if (c.blocks.back() == 10) {
                    EXPECT_NEAR(messages.back()["end"].get<double>(), run.carrierOff, 1.0 / fs);
                }
            }
}
