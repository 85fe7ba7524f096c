// FLEXDecoder on symbol streams of frames the FLEX transmitter builds: both
// syncs checked, the phases de-interleaved and repaired, the alphanumeric
// pages logged under their capcodes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "CaptureFrontEnd.h"
#include "ChunkHarness.h"
#include "DecodedItemCapture.h"
#include "FLEXDecoder.h"
#include "Flex.h"
#include "ShownLog.h"

namespace {

using gen::FlexFrame;
using gen::FlexMessage;
using gen::FlexSpeed;

constexpr FlexSpeed kTwoLevel = FlexSpeed::Bps1600Fsk2;
constexpr FlexSpeed kFourLevel = FlexSpeed::Bps6400Fsk4;
constexpr uint32_t kWords = gen::kFlexWordsPerPhase;

// Symbols before the first data slot: dotting, sync A, B, inverted A and the
// frame information word, 144 bits of two symbols each; then the 40 slots of
// the second sync, two symbols each.
constexpr size_t kFirstSyncEnd = 2 * (32 + 32 + 16 + 32);
constexpr size_t kSecondSyncStart = kFirstSyncEnd + 2 * 32;
constexpr size_t kDataStart = kSecondSyncStart + 2 * 40;

FlexFrame frameOf(FlexSpeed speed, std::vector<FlexMessage> messages)
{
    FlexFrame frame;
    frame.speed = speed;
    frame.messages = std::move(messages);
    return frame;
}

FlexMessage page(uint32_t capcode, std::string text) { return {capcode, std::move(text), gen::FlexMessageType::Alpha}; }

// The slicer's symbol of each frequency level: -4800 Hz 0, -1600 Hz 1,
// +1600 Hz 3, +4800 Hz 2.
std::vector<unsigned char> symbolsOf(const std::vector<int8_t>& levels)
{
    std::vector<unsigned char> symbols;
    for (int8_t level : levels) {
        switch (level) {
        case -3: symbols.push_back(0); break;
        case -1: symbols.push_back(1); break;
        case 1: symbols.push_back(3); break;
        case 3: symbols.push_back(2); break;
        default: ADD_FAILURE() << "level " << int(level); break;
        }
    }
    return symbols;
}

std::vector<unsigned char> symbolsOf(const FlexFrame& frame) { return symbolsOf(gen::flexLevels(frame)); }

// Symbols of a frame whose words (88 a phase; phases A, B, C, D at 6400/4) are
// given: the transmitter's syncs, then every bit slot of a block (bit 31 of
// words 0..7, then bit 30 ...) as two symbols, phases A and B in the first
// (A the high bit), C and D in the second; at 1600/2 both symbols are phase A's.
std::vector<unsigned char> symbolsOfWords(FlexSpeed speed, const std::vector<uint32_t>& words)
{
    std::vector<unsigned char> symbols = symbolsOf(frameOf(speed, {}));
    symbols.resize(kDataStart);
    const bool four = speed == kFourLevel;
    EXPECT_EQ(words.size(), four ? 4 * kWords : kWords);
    auto bit = [&](uint32_t phase, uint32_t word, int b) -> unsigned {
        return phase * kWords < words.size() ? (words[phase * kWords + word] >> b) & 1u : 0u;
    };
    for (uint32_t block = 0; block < kWords / 8; ++block)
        for (int b = 31; b >= 0; --b)
            for (uint32_t w = 0; w < 8; ++w) {
                const uint32_t word = block * 8 + w;
                if (four) {
                    symbols.push_back(static_cast<unsigned char>(2 * bit(0, word, b) + bit(1, word, b)));
                    symbols.push_back(static_cast<unsigned char>(2 * bit(2, word, b) + bit(3, word, b)));
                } else {
                    symbols.insert(symbols.end(), 2, static_cast<unsigned char>(2 * bit(0, word, b)));
                }
            }
    return symbols;
}

// Flips bit b of a word of one phase (0 A .. 3 D) where the frame carries it.
void flip(std::vector<unsigned char>& symbols, FlexSpeed speed, uint32_t phase, uint32_t word, int b)
{
    const size_t slot = (word / 8) * 256 + static_cast<size_t>(31 - b) * 8 + word % 8;
    const size_t first = kDataStart + 2 * slot;
    if (speed == kTwoLevel) {
        symbols[first] ^= 2;
        symbols[first + 1] ^= 2;
    } else {
        symbols[first + phase / 2] = static_cast<unsigned char>(symbols[first + phase / 2] ^ (phase % 2 == 0 ? 2u : 1u));
    }
}

std::vector<Shown> decode(const std::vector<unsigned char>& symbols)
{
    CaptureFrontEnd frontEnd;
    FLEXDecoder decoder;
    decoder.process(symbols.data(), static_cast<uint32_t>(symbols.size()));
    EXPECT_EQ(decoder.symbolsDecoded(), symbols.size());
    return shownLog(frontEnd);
}

const char* labelOf(FlexSpeed speed) { return speed == kTwoLevel ? "FLEX16" : "FLEX64"; }

std::string sevenDigits(uint32_t capcode)
{
    std::string digits = std::to_string(capcode);
    return std::string(7 - std::min<size_t>(7, digits.size()), '0') + digits;
}

// What a page shows: its header, then its text on the rest of the line.
void shown(std::vector<Shown>& into, FlexSpeed speed, uint32_t capcode, const std::string& text)
{
    into.push_back({DarkBlue, "[" + std::string(labelOf(speed)) + " " + sevenDigits(capcode) + "]: "});
    into.push_back({Black, text + "\r\n"});
}

std::vector<Shown> shownPages(FlexSpeed speed, const std::vector<FlexMessage>& messages)
{
    std::vector<Shown> expected;
    for (const FlexMessage& m : messages)
        shown(expected, speed, m.capcode, m.text);
    return expected;
}

std::vector<unsigned char> concat(std::vector<unsigned char> a, const std::vector<unsigned char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bits 31..11 of a codeword, first received in bit 20, read first received
// bit least significant: the information bits.
uint32_t informationOf(uint32_t word)
{
    uint32_t info = 0;
    for (int i = 0; i < 21; ++i)
        info |= ((word >> (31 - i)) & 1u) << i;
    return info;
}

} // namespace

TEST(FLEXDecoder, HandBuiltFramesAreLaidOutAsTheTransmittersOwn)
{
    for (FlexSpeed speed : {kTwoLevel, kFourLevel}) {
        const FlexFrame frame = frameOf(speed, {page(1234, "layout"), page(99, "of the words")});
        const std::vector<unsigned char> symbols = symbolsOf(frame);
        ASSERT_EQ(symbols.size(), kDataStart + 2 * 11 * 32 * 8);
        EXPECT_EQ(symbolsOfWords(speed, gen::flexWords(frame)), symbols);
    }
}

// Each page of a frame under its capcode, at both speeds: the short addresses
// from the lowest to the highest, and more addresses than a block holds.
TEST(FLEXDecoder, EveryPageOfAFrameIsShownUnderItsCapcode)
{
    std::vector<FlexMessage> many; // 21 pages of one character each fill the phase to word 85
    for (uint32_t i = 0; i < 21; ++i)
        many.push_back(page(100000 + 37 * i, std::string(1, static_cast<char>('a' + i))));
    struct Case {
        const char* name;
        std::vector<FlexMessage> messages;
    };
    const Case cases[] = {
        {"one page", {page(1234567, "Hello")}},
        {"capcodes",
         {page(1, "capcode one"), page(1234, "capcode 1234"), page(123456, "x"), page(1234567, "1234567 test"),
          page(1933312, "the highest short address")}},
        {"nine addresses",
         {page(11, "one"), page(22, "two"), page(33, "three"), page(44, "four"), page(55, "five"), page(66, "six"),
          page(77, "seven"), page(88, "eight"), page(99, "nine")}},
        {"twenty-one addresses", many},
        {"long text", {page(4242, "The quick brown fox jumps over the lazy dog 0123456789 times!"), page(7, "ok")}},
    };
    for (FlexSpeed speed : {kTwoLevel, kFourLevel})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << labelOf(speed) << " " << c.name);
            EXPECT_EQ(decode(symbolsOf(frameOf(speed, c.messages))), shownPages(speed, c.messages));
        }
}

// The literal header and line of a page, and the frames without a page to
// show: none sent, or one whose text begins with ETX.
TEST(FLEXDecoder, FrameWithoutTextIsShownAsEmpty)
{
    struct Case {
        const char* name;
        FlexSpeed speed;
        std::vector<FlexMessage> messages;
        std::vector<Shown> expected;
    };
    const Case cases[] = {
        {"FLEX16 page", kTwoLevel, {page(1234567, "AB")}, {{DarkBlue, "[FLEX16 1234567]: "}, {Black, "AB\r\n"}}},
        {"FLEX64 page", kFourLevel, {page(1, "AB")}, {{DarkBlue, "[FLEX64 0000001]: "}, {Black, "AB\r\n"}}},
        {"FLEX16 no page", kTwoLevel, {}, {{DarkBlue, "[FLEX16 empty frame]\r\n"}}},
        {"FLEX64 no page", kFourLevel, {}, {{DarkBlue, "[FLEX64 empty frame]\r\n"}}},
        {"FLEX16 text beginning with ETX", kTwoLevel, {page(555, "\x03" "ABC")}, {{DarkBlue, "[FLEX16 empty frame]\r\n"}}},
        {"FLEX64 text beginning with ETX", kFourLevel, {page(555, "\x03" "AB")}, {{DarkBlue, "[FLEX64 empty frame]\r\n"}}},
        {"text beginning with ETX beside another page",
         kTwoLevel,
         {page(555, "\x03" "ABCD"), page(556, "shown")},
         {{DarkBlue, "[FLEX16 0000556]: "}, {Black, "shown\r\n"}}},
        {"text up to an ETX",
         kTwoLevel,
         {page(557, "shown\x03" "not"), page(558, "next")},
         {{DarkBlue, "[FLEX16 0000557]: "},
          {Black, "shown\r\n"},
          {DarkBlue, "[FLEX16 0000558]: "},
          {Black, "next\r\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(symbolsOf(frameOf(c.speed, c.messages))), c.expected);
    }
}

// A phase with any codeword it uses beyond repair shows nothing; an
// empty frame counts such phases. Two bit errors a word are repaired.
TEST(FLEXDecoder, PhaseWithACodewordBeyondRepairIsNotShown)
{
    struct Flip {
        uint32_t phase, word;
        std::vector<int> bits;
    };
    struct Case {
        const char* name;
        FlexSpeed speed;
        std::vector<FlexMessage> messages;
        std::vector<Flip> flips;
        std::vector<Shown> expected;
    };
    const std::vector<FlexMessage> one = {page(1234, "still here")};
    const std::vector<Shown> oneShown16 = shownPages(kTwoLevel, one);
    const std::vector<Shown> oneShown64 = shownPages(kFourLevel, one);
    // Words 0 block information, 1 and 2 addresses, 3 and 4 vectors, 5..9 the
    // first page's message, 10.. the second's.
    const std::vector<FlexMessage> two = {page(1234, "still here"), page(1933312, "and the other one")};
    const std::vector<Shown> secondShown16 = shownPages(kTwoLevel, {two[1]});
    const std::vector<Shown> firstShown64 = shownPages(kFourLevel, {two[0]});
    // Phase A's words: 0 block information, 1 address, 2 vector, 3 on the message.
    const Case cases[] = {
        {"FLEX64, two phases", kFourLevel, {}, {{1, 0, {31, 20, 5}}, {2, 0, {0, 1, 2}}},
         {{DarkBlue, "[FLEX64 empty frame (2 frames contained errors)]\r\n"}}},
        {"FLEX64, one phase", kFourLevel, {}, {{3, 0, {30, 12, 11}}},
         {{DarkBlue, "[FLEX64 empty frame (1 frame contained errors)]\r\n"}}},
        {"FLEX64, every phase", kFourLevel, {}, {{0, 0, {1, 2, 3}}, {1, 0, {1, 2, 3}}, {2, 0, {1, 2, 3}}, {3, 0, {1, 2, 3}}},
         {{DarkBlue, "[FLEX64 empty frame (4 frames contained errors)]\r\n"}}},
        {"FLEX64, an idle phase's vector", kFourLevel, {}, {{2, 70, {4, 14, 24}}},
         {{DarkBlue, "[FLEX64 empty frame (1 frame contained errors)]\r\n"}}},
        {"FLEX64, the page's message word", kFourLevel, one, {{0, 4, {31, 30, 29}}},
         {{DarkBlue, "[FLEX64 empty frame (1 frame contained errors)]\r\n"}}},
        {"FLEX64, the page's vector", kFourLevel, one, {{0, 2, {25, 15, 0}}},
         {{DarkBlue, "[FLEX64 empty frame (1 frame contained errors)]\r\n"}}},
        {"FLEX64, the page's address", kFourLevel, one, {{0, 1, {11, 12, 13}}},
         {{DarkBlue, "[FLEX64 empty frame (1 frame contained errors)]\r\n"}}},
        {"FLEX64, another phase", kFourLevel, one, {{1, 0, {31, 20, 5}}, {3, 0, {31, 20, 5}}}, oneShown64},
        {"FLEX64, two errors in each of the page's words", kFourLevel, one,
         {{0, 0, {31, 0}}, {0, 1, {20, 21}}, {0, 2, {5, 6}}, {0, 3, {17, 3}}, {0, 4, {1, 30}}}, oneShown64},
        {"FLEX16, the page's message word", kTwoLevel, one, {{0, 3, {31, 15, 1}}},
         {{DarkBlue, "[FLEX16 empty frame (1 frame contained errors)]\r\n"}}},
        {"FLEX16, the block information word", kTwoLevel, one, {{0, 0, {31, 15, 1}}},
         {{DarkBlue, "[FLEX16 empty frame (1 frame contained errors)]\r\n"}}},
        {"FLEX16, two errors in each of the page's words", kTwoLevel, one,
         {{0, 0, {31, 0}}, {0, 1, {20, 21}}, {0, 2, {5, 6}}, {0, 3, {17, 3}}, {0, 4, {1, 30}}}, oneShown16},
        {"FLEX16, a word no page uses", kTwoLevel, one, {{0, 60, {1, 2, 3}}}, oneShown16},
        // A word beyond repair costs its own page only.
        {"FLEX16, the first page's message word", kTwoLevel, two, {{0, 6, {31, 15, 1}}}, secondShown16},
        {"FLEX16, the first page's address", kTwoLevel, two, {{0, 1, {30, 20, 10}}}, secondShown16},
        {"FLEX64, the second page's vector", kFourLevel, two, {{0, 4, {29, 19, 9}}}, firstShown64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FlexFrame frame = frameOf(c.speed, c.messages);
        if (!c.messages.empty()) {
            const std::vector<uint32_t> words = gen::flexPhaseWords(frame);
            ASSERT_EQ(informationOf(words[1]), 1234u + 32768u) << "fixture: the address in word 1";
        }
        std::vector<unsigned char> symbols = symbolsOf(frame);
        for (const Flip& f : c.flips)
            for (int b : f.bits)
                flip(symbols, c.speed, f.phase, f.word, b);
        EXPECT_EQ(decode(symbols), c.expected);
    }
}

// At 6400/4 every phase carries its own pages; each is shown once.
TEST(FLEXDecoder, PagesOfEveryPhaseAreShown)
{
    const std::vector<std::vector<FlexMessage>> phases = {
        {page(1000, "phase A"), page(1001, "A again")},
        {page(2000, "phase B")},
        {page(3000, "phase C"), page(3001, "C again"), page(3002, "C thrice")},
        {page(4000, "phase D")},
    };
    std::vector<uint32_t> words;
    std::vector<Shown> expected;
    for (const auto& messages : phases) {
        const std::vector<uint32_t> phase = gen::flexPhaseWords(frameOf(kFourLevel, messages));
        words.insert(words.end(), phase.begin(), phase.end());
        for (const FlexMessage& m : messages) {
            std::vector<Shown> one;
            shown(one, kFourLevel, m.capcode, m.text);
            expected.push_back({Black, one[0].text + one[1].text});
        }
    }
    // Pages of one phase in order; the phases' order is the decoder's own.
    std::vector<Shown> got;
    const std::vector<Shown> log = decode(symbolsOfWords(kFourLevel, words));
    ASSERT_EQ(log.size() % 2, 0u);
    for (size_t i = 0; i + 1 < log.size(); i += 2) {
        EXPECT_EQ(log[i].colour, DarkBlue);
        EXPECT_EQ(log[i + 1].colour, Black);
        got.push_back({Black, log[i].text + log[i + 1].text});
    }
    auto byText = [](const Shown& a, const Shown& b) { return a.text < b.text; };
    std::sort(got.begin(), got.end(), byText);
    std::sort(expected.begin(), expected.end(), byText);
    EXPECT_EQ(got, expected);
}

// The first sync must be seen by both registers, each of which takes every
// second symbol: a sync in only one of them is no sync. Which symbol the
// stream begins with does not matter.
TEST(FLEXDecoder, FirstSyncMustBeInBothRegisters)
{
    for (FlexSpeed speed : {kTwoLevel, kFourLevel}) {
        SCOPED_TRACE(labelOf(speed));
        const std::vector<FlexMessage> messages = {page(31337, "synchronised")};
        const std::vector<unsigned char> clean = symbolsOf(frameOf(speed, messages));
        EXPECT_EQ(decode(clean), shownPages(speed, messages));
        EXPECT_EQ(decode(concat({0}, clean)), shownPages(speed, messages)) << "one symbol before the frame";
        for (size_t parity : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "symbols of parity " << parity << " inverted");
            std::vector<unsigned char> symbols = clean;
            // Sync A, B and inverted A with every second symbol's level inverted.
            for (size_t i = 2 * 32 + parity; i < kFirstSyncEnd; i += 2)
                symbols[i] ^= 2;
            EXPECT_EQ(decode(symbols), std::vector<Shown>{});
        }
    }
}

// The second sync is checked exactly 144 symbols after the first: one symbol
// early or late, the frame is dropped, and the next frame decodes.
TEST(FLEXDecoder, SecondSyncOneSymbolOffDropsTheFrame)
{
    for (FlexSpeed speed : {kTwoLevel, kFourLevel}) {
        const std::vector<FlexMessage> first = {page(1111, "first frame")};
        const std::vector<FlexMessage> second = {page(2222, "second frame")};
        const std::vector<unsigned char> next = symbolsOf(frameOf(speed, second));
        struct Case {
            const char* name;
            int shift; // symbols inserted (+1) or removed (-1) before the second sync
            std::vector<Shown> expected;
        };
        std::vector<Shown> both = shownPages(speed, first);
        for (const Shown& s : shownPages(speed, second))
            both.push_back(s);
        const Case cases[] = {
            {"on time", 0, both},
            {"one symbol late", +1, shownPages(speed, second)},
            {"one symbol early", -1, shownPages(speed, second)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << labelOf(speed) << " " << c.name);
            std::vector<unsigned char> symbols = symbolsOf(frameOf(speed, first));
            const auto at = symbols.begin() + static_cast<std::ptrdiff_t>(kSecondSyncStart);
            const unsigned char repeated = *at;
            if (c.shift > 0)
                symbols.insert(at, repeated);
            else if (c.shift < 0)
                symbols.erase(at - 1);
            EXPECT_EQ(decode(concat(symbols, next)), c.expected);
        }
    }
}

// A vector pointing past the phase's 88 words yields no text for its
// address; one ending on the last word is read.
TEST(FLEXDecoder, VectorBeyondThePhaseYieldsNoText)
{
    const std::vector<FlexMessage> messages = {page(1234, "stays"), page(5678, "moved to the end")};
    const std::vector<uint32_t> generated = gen::flexPhaseWords(frameOf(kTwoLevel, messages));
    // Words: 0 block information, 1-2 addresses, 3-4 vectors, then the messages.
    const uint32_t vector = informationOf(generated[4]);
    const uint32_t start = (vector >> 7) & 0x7Fu;
    const uint32_t length = (vector >> 14) & 0x7Fu;
    ASSERT_EQ((vector >> 4) & 7u, 5u) << "fixture: an alphanumeric vector";
    ASSERT_GT(length, 1u);

    struct Case {
        const char* name;
        uint32_t newStart;
        bool shown;
    };
    const Case cases[] = {
        {"where it was", start, true},
        {"ending on the last word", kWords - length, true},
        {"one word past the end", kWords - length + 1, false},
        {"starting on the last word", kWords - 1, false},
        {"starting past the last word", kWords + 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words = generated;
        for (uint32_t k = 0; k < length; ++k)
            if (c.newStart + k < kWords)
                words[c.newStart + k] = generated[start + k];
        const uint32_t moved = (vector & ~(0x7Fu << 7)) | ((c.newStart & 0x7Fu) << 7);
        words[4] = gen::flexCodeword(gen::flexWithChecksum(moved));
        std::vector<Shown> expected = shownPages(kTwoLevel, {messages[0]});
        if (c.shown)
            shown(expected, kTwoLevel, 5678, "moved to the end");
        EXPECT_EQ(decode(symbolsOfWords(kTwoLevel, words)), expected);
    }
}

// Pulled from its source in chunks of any size, the decoder shows the same.
TEST(FLEXDecoder, ShowsTheSameHoweverTheSymbolsAreCut)
{
    const std::vector<FlexMessage> a = {page(1, "first"), page(1933312, "of two")};
    const std::vector<FlexMessage> b = {page(424242, "four level")};
    const std::vector<unsigned char> symbols =
        concat(concat(symbolsOf(frameOf(kTwoLevel, a)), std::vector<unsigned char>(37, 1)),
               symbolsOf(frameOf(kFourLevel, b)));
    std::vector<Shown> expected = shownPages(kTwoLevel, a);
    for (const Shown& s : shownPages(kFourLevel, b))
        expected.push_back(s);
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const std::vector<uint32_t> sizes =
            cutSizes(static_cast<uint32_t>(symbols.size()), Cutting::Random, seed, seed == 3 ? 3 : 500 * seed);
        CaptureFrontEnd frontEnd;
        FLEXDecoder decoder;
        CountingSink<char> sink;
        decoder.setSink(&sink);
        std::vector<Chunk<char>> headers;
        const std::vector<char> out = runChunked<char, unsigned char>(
            decoder, symbols, sizes, StreamHeader{0.0, 64000, 3200, 0.0f}, &headers);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(sink.notifications, static_cast<int>(sizes.size()));
        ASSERT_EQ(headers.size(), sizes.size());
        EXPECT_EQ(headers.back().sampleRate, 64000u);
        EXPECT_EQ(decoder.symbolsDecoded(), symbols.size());
        EXPECT_EQ(shownLog(frontEnd), expected);
    }
}

// The capcode shown: the 21 information bits, first received least
// significant, less 32768 for a short address; other values as they are.
TEST(FLEXDecoder, CapcodeOfAnAddressWord)
{
    struct Case {
        uint32_t information;
        uint32_t capcode;
    };
    const Case cases[] = {
        {1 + 32768, 1},
        {1234 + 32768, 1234},
        {123456 + 32768, 123456},
        {1234567 + 32768, 1234567},
        {1933312 + 32768, 1933312},
        {32768, 32768},
        {0, 0},
        {1, 1},
        {1966081, 1966081},
        {0x1FFFFF, 0x1FFFFF},
    };
    for (const Case& c : cases) {
        // As received: the first received bit (information bit 0) in bit 20.
        const uint32_t received = gen::flexCodeword(c.information) >> 11;
        EXPECT_EQ(FLEXDecoder::capcodeOf(received), c.capcode) << c.information;
    }
}

TEST(FLEXDecoder, BitErrorsBelowNineCountsAllFourWords)
{
    const FlexRegister reference = {{0x88888888u, 0xED842222u, 0x22222222u, 0x2222127Bu}};
    struct Case {
        FlexRegister flipped;
        bool below9;
    };
    const Case cases[] = {
        {{{0, 0, 0, 0}}, true},
        {{{0xFF000000u, 0, 0, 0}}, true},
        {{{0, 0, 0, 0x000000FFu}}, true},
        {{{0x80000000u, 0x00010001u, 0x10000001u, 0x00300001u}}, true},
        {{{0x80000000u, 0x00010001u, 0x10000001u, 0x00700001u}}, false},
        {{{0x000001FFu, 0, 0, 0}}, false},
        {{{0, 0, 0, 0x1FF00000u}}, false},
        {{{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}}, false},
    };
    for (const Case& c : cases) {
        FlexRegister other = reference;
        for (int i = 0; i < 4; ++i)
            other.d[i] ^= c.flipped.d[i];
        EXPECT_EQ(bitErrorsBelow9(other, reference), c.below9)
            << std::hex << c.flipped.d[0] << " " << c.flipped.d[1] << " " << c.flipped.d[2] << " " << c.flipped.d[3];
        EXPECT_EQ(bitErrorsBelow9(reference, other), c.below9);
    }
}

// ---- Decoded items

namespace {

// What a page's item says but its time, as written.
std::string pageItem(FlexSpeed speed, uint32_t capcode, const std::string& text)
{
    DecodedItem item;
    item["type"] = "page";
    item["protocol"] = "FLEX";
    item["rate"] = speed == kTwoLevel ? 1600 : 6400;
    item["levels"] = speed == kTwoLevel ? 2 : 4;
    item["capcode"] = capcode;
    item["function"] = "alpha";
    item["text"] = text;
    return item.dump();
}

std::vector<std::string> pageItems(FlexSpeed speed, const std::vector<FlexMessage>& messages)
{
    std::vector<std::string> items;
    for (const FlexMessage& m : messages)
        items.push_back(pageItem(speed, m.capcode, m.text));
    return items;
}

std::vector<std::string> itemsOf(const std::vector<unsigned char>& symbols)
{
    CaptureFrontEnd frontEnd;
    DecodedItemCapture capture;
    FLEXDecoder decoder;
    decoder.process(symbols.data(), static_cast<uint32_t>(symbols.size()));
    std::vector<std::string> items;
    for (const DecodedItem& item : capture.items())
        items.push_back(withoutTime(item));
    return items;
}

} // namespace

// Every page the log shows is one item, and no other is.
TEST(FLEXDecoder, EveryPageShownIsOneItem)
{
    std::vector<FlexMessage> many;
    for (uint32_t i = 0; i < 21; ++i)
        many.push_back(page(100000 + 37 * i, std::string(1, static_cast<char>('a' + i))));
    const std::vector<FlexMessage> two = {page(1234, "still here"), page(1933312, "and the other one")};
    struct Case {
        const char* name;
        FlexSpeed speed;
        std::vector<FlexMessage> messages;
        std::vector<std::string> expected;
        uint32_t brokenWord = 0; // a word of phase A beyond repair; 0: none
    };
    const Case cases[] = {
        {"capcodes, FLEX16", kTwoLevel, {page(1, "capcode one"), page(1933312, "the highest short address")},
         pageItems(kTwoLevel, {page(1, "capcode one"), page(1933312, "the highest short address")})},
        {"capcodes, FLEX64", kFourLevel, {page(1, "capcode one"), page(1234567, "1234567 test")},
         pageItems(kFourLevel, {page(1, "capcode one"), page(1234567, "1234567 test")})},
        {"twenty-one pages", kTwoLevel, many, pageItems(kTwoLevel, many)},
        {"control characters kept", kFourLevel, {page(77, "esc \x1B[2J bell \x07 tab \t.")},
         pageItems(kFourLevel, {page(77, "esc \x1B[2J bell \x07 tab \t.")})},
        {"text up to an ETX", kTwoLevel, {page(557, "shown\x03" "not")}, {pageItem(kTwoLevel, 557, "shown")}},
        {"a text beginning with ETX", kTwoLevel, {page(555, "\x03" "ABCD"), page(556, "shown")},
         {pageItem(kTwoLevel, 556, "shown")}},
        {"no page", kFourLevel, {}, {}},
        {"the first page's message word beyond repair", kTwoLevel, two, {pageItem(kTwoLevel, 1933312, two[1].text)}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> symbols = symbolsOf(frameOf(c.speed, c.messages));
        if (c.brokenWord)
            for (int b : {31, 15, 1})
                flip(symbols, c.speed, 0, c.brokenWord, b);
        EXPECT_EQ(itemsOf(symbols), c.expected);
    }
}

// A page is timed at the end of the block (0.16 s) that holds its last
// codeword, however the symbols are cut.
TEST(FLEXDecoder, ItemTimeIsTheEndOfTheBlockWithThePagesLastCodeword)
{
    std::vector<FlexMessage> first; // their messages end in blocks 5 to 10
    for (uint32_t i = 0; i < 21; ++i)
        first.push_back(page(100000 + 37 * i, std::string(1, static_cast<char>('a' + i))));
    const std::vector<FlexMessage> second = {page(1234, "Hello"),
                                             page(99, "a longer page, to the third block of the frame or so")};
    const FlexFrame frames[2] = {frameOf(kTwoLevel, first), frameOf(kFourLevel, second)};
    constexpr size_t kGap = 37; // symbols between the frames
    const size_t frameSymbols = symbolsOf(frames[0]).size();
    const std::vector<unsigned char> symbols =
        concat(concat(symbolsOf(frames[0]), std::vector<unsigned char>(kGap, 1)), symbolsOf(frames[1]));

    // Where each page's last message word lies (from its vector, in phase A)
    // and so when its block ends: blocks of 512 symbols from the data's start.
    constexpr double kBefore = 5.0; // seconds on the clock before the first symbol
    std::vector<double> expected;
    std::vector<uint32_t> lastBlocks;
    for (size_t f = 0; f < 2; ++f) {
        const std::vector<uint32_t> words = gen::flexPhaseWords(frames[f]);
        const uint32_t vectorStart = (informationOf(words[0]) >> 10) & 0x3Fu;
        const size_t frameStart = f * (frameSymbols + kGap);
        for (size_t i = 0; i < frames[f].messages.size(); ++i) {
            const uint32_t vector = informationOf(words[vectorStart + i]);
            const uint32_t start = (vector >> 7) & 0x7Fu;
            const uint32_t length = (vector >> 14) & 0x7Fu;
            const uint32_t lastBlock = (start + length - 1) / 8;
            lastBlocks.push_back(lastBlock);
            expected.push_back(kBefore +
                               static_cast<double>(frameStart + kDataStart + 512 * (lastBlock + 1)) / 3200.0);
        }
    }
    ASSERT_EQ(lastBlocks.front(), 5u) << "fixture";
    ASSERT_EQ(lastBlocks[20], 10u) << "fixture";
    ASSERT_EQ(lastBlocks[21], 0u) << "fixture";
    ASSERT_GT(lastBlocks[22], 1u) << "fixture";

    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        CaptureFrontEnd frontEnd;
        DecodedItemCapture capture;
        FLEXDecoder decoder;
        ClockedSource<unsigned char> source(StreamHeader{0.0, 64000, 3200, 0.0f}, 3200);
        source.clock().advance(5 * 48000, 48000);
        decoder.setStreamClock(&source.clock());
        decoder.setSource(&source);
        pullEachCut<char>(decoder, source, symbols,
                          cutSizes(static_cast<uint32_t>(symbols.size()), Cutting::Random, seed, seed == 1 ? 5 : 700));
        decoder.setSource(nullptr);
        const std::vector<DecodedItem> items = capture.items();
        ASSERT_EQ(items.size(), expected.size());
        for (size_t k = 0; k < items.size(); ++k) {
            const FlexMessage& m = k < first.size() ? first[k] : second[k - first.size()];
            EXPECT_EQ(items[k]["capcode"], m.capcode);
            EXPECT_NEAR(items[k]["time"].get<double>(), expected[k], 1e-9) << k;
        }
    }
}
