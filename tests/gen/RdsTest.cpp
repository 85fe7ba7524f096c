#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Rds.h"

using namespace gen::rds;

namespace {

constexpr uint32_t kPoly = 0x5B9; // x^10+x^8+x^7+x^5+x^4+x^3+1

// Remainder of a 26-bit polynomial modulo g(x), fed one bit at a time through a
// 10-stage shift register, as a receiver computes the syndrome.
uint16_t shiftRegisterRemainder(uint32_t word)
{
    uint32_t reg = 0;
    for (int i = 25; i >= 0; --i) {
        reg = (reg << 1) | ((word >> i) & 1u);
        if (reg & 0x400u)
            reg ^= kPoly;
    }
    return static_cast<uint16_t>(reg);
}

uint16_t referenceCheckword(uint16_t info, uint16_t offset)
{
    return static_cast<uint16_t>(shiftRegisterRemainder(static_cast<uint32_t>(info) << 10) ^ offset);
}

// The group's 104 bits built from the reference checkword.
std::vector<uint8_t> referenceBits(const Group& g)
{
    const bool versionB = (g[1] >> 11) & 1u;
    const uint16_t offsets[4] = {0x0FC, 0x198, static_cast<uint16_t>(versionB ? 0x350 : 0x168),
                                 0x1B4};
    std::vector<uint8_t> bits;
    for (int b = 0; b < 4; ++b) {
        const uint32_t word = (static_cast<uint32_t>(g[static_cast<size_t>(b)]) << 10) |
                              referenceCheckword(g[static_cast<size_t>(b)], offsets[b]);
        for (int i = 25; i >= 0; --i)
            bits.push_back(static_cast<uint8_t>((word >> i) & 1u));
    }
    return bits;
}

} // namespace

TEST(RdsCheckword, KnownValuesAndOffsets)
{
    struct Case {
        uint16_t info;
        Offset offset;
        uint16_t expected;
    };
    // Info 0 leaves the offset word itself; info 1 gives x^10 mod g(x) =
    // x^8+x^7+x^5+x^4+x^3+1 = 0x1B9, XOR offset A 0x0FC = 0x145.
    const Case cases[] = {
        {0x0000, Offset::A, 0x0FC},      {0x0000, Offset::B, 0x198}, {0x0000, Offset::C, 0x168},
        {0x0000, Offset::CPrime, 0x350}, {0x0000, Offset::D, 0x1B4}, {0x0001, Offset::A, 0x145},
        {0x0001, Offset::D, 0x1B9 ^ 0x1B4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkword(c.info, c.offset), c.expected)
            << "info " << c.info << " offset " << static_cast<int>(c.offset);
}

TEST(RdsCheckword, MatchesShiftRegisterAndSyndromeIsTheOffset)
{
    const Offset offsets[] = {Offset::A, Offset::B, Offset::C, Offset::CPrime, Offset::D};
    const uint16_t words[] = {0x0FC, 0x198, 0x168, 0x350, 0x1B4};
    uint32_t lcg = 12345;
    for (int n = 0; n < 200; ++n) {
        lcg = lcg * 1664525u + 1013904223u;
        const auto info = static_cast<uint16_t>(lcg >> 16);
        for (int o = 0; o < 5; ++o) {
            const uint16_t check = checkword(info, offsets[o]);
            ASSERT_EQ(check, referenceCheckword(info, words[o])) << "info " << info;
            // A correct block divides g(x) once its offset word is removed.
            const uint32_t block = (static_cast<uint32_t>(info) << 10) | check;
            ASSERT_EQ(shiftRegisterRemainder(block ^ words[o]), 0) << "info " << info;
        }
    }
}

TEST(RdsGroup, BitsAreBlocksMsbFirstWithCPrimeOnVersionB)
{
    const Group versionA = {0x54A8, 0x0408, 0xE0CD, 0x4142};
    const Group versionB = {0x54A8, 0x2810, 0x54A8, 0x4142};
    for (const Group& g : {versionA, versionB}) {
        std::vector<uint8_t> bits;
        appendGroupBits(g, bits);
        ASSERT_EQ(bits.size(), 104u);
        EXPECT_EQ(bits, referenceBits(g)) << "block 2 " << g[1];
    }
}

TEST(RdsGroup, BlockLayouts)
{
    struct Case {
        const char* name;
        Group group;
        Group expected;
    };
    const Programme traffic{0x54A8, 10, true};
    const Programme plain{0x1234, 1, false};
    const Programme news{0x1234, 31, true};
    const Programme clockStation{0xC201, 0, false};
    const Case cases[] = {
        // type 0 A, TP, PTY 10, TA, speech, DI bit set, segment 2.
        {"0A", group0A(traffic, true, false, true, 2, 227, 1, 'R', 'D'),
         {0x54A8, 0x0556, 0xE301, 0x5244}},
        // type 2 A, PTY 1, A/B flag set, segment 15, "ABCD".
        {"2A", group2A(plain, true, 15, {'A', 'B', 'C', 'D'}), {0x1234, 0x203F, 0x4142, 0x4344}},
        // type 2 B, TP, PTY 31, segment 3, "xy"; block 3 repeats PI.
        {"2B", group2B(news, false, 3, 'x', 'y'), {0x1234, 0x2FE3, 0x1234, 0x7879}},
        // MJD 58849 = 0b0_1110_0101_1110_0001, 20:45 UTC, offset -1.5 h.
        {"4A", group4A(clockStation, {58849, 20, 45, -3}), {0xC201, 0x4001, 0xCBC3, 0x4B63}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.group, c.expected) << c.name;
}

TEST(RdsGroup, ModifiedJulianDay)
{
    struct Case {
        int y, m, d;
        uint32_t mjd; // days since 1858-11-17
    };
    const Case cases[] = {{2020, 1, 1, 58849}, {2000, 1, 1, 51544},  {1999, 12, 31, 51543},
                          {2024, 2, 29, 60369}, {2021, 3, 1, 59274}, {2099, 12, 31, 88068},
                          {1901, 3, 1, 15444}};
    for (const Case& c : cases)
        EXPECT_EQ(modifiedJulianDay(c.y, c.m, c.d), c.mjd) << c.y << "-" << c.m << "-" << c.d;
}

TEST(RdsGroup, AlternateFrequenciesAndRadiotext)
{
    EXPECT_EQ(afCode(87.6), 1);
    EXPECT_EQ(afCode(107.9), 204);
    EXPECT_EQ(afCode(99.5), 120);
    for (double bad : {87.5, 108.0, 99.55})
        EXPECT_THROW(afCode(bad), std::invalid_argument) << bad;
    EXPECT_EQ(afCodeList({99.5, 101.1}), (std::vector<uint8_t>{226, 120, 136, 205}));
    EXPECT_EQ(afCodeList({}), (std::vector<uint8_t>{224, 205}));

    auto chars = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    EXPECT_EQ(radiotextChars("HELLO", false), chars("HELLO\r  "));
    EXPECT_EQ(radiotextChars("ABC", false), chars("ABC\r"));
    EXPECT_EQ(radiotextChars("HI", true), chars("HI\r "));
    const std::string full(64, 'x');
    EXPECT_EQ(radiotextChars(full, false), chars(full)); // a full text has no terminator
    EXPECT_THROW(radiotextChars(std::string(65, 'x'), false), std::invalid_argument);
    EXPECT_THROW(radiotextChars(std::string(33, 'x'), true), std::invalid_argument);
}

TEST(RdsSequencer, DefaultCycleWithClock)
{
    Station s;
    s.programme = {0xD3C2, 5, false};
    s.ps = "MURVANE1";
    s.di = 0b1010; // d3..d0: segments 0 and 2 carry a set DI bit
    s.afCodes = afCodeList({99.5});
    s.radiotext = "HELLO";
    s.clock = ClockTime{58849, 23, 59, 2};
    GroupSequencer seq(s);

    const double groupSeconds = 104 / 1187.5;
    // PTY 5 at bits 9..5 = 0x00A0, music 0x0008.
    const Group expected[] = {
        {0xD3C2, 0x40A1, 0xCBC3, 0x7EC2}, // 4A first: MJD 58849 23:59, offset +1 h
        {0xD3C2, 0x00AC, 0xE178, 0x4D55}, // 0A seg 0 DI "MU"; AF 225, 120
        {0xD3C2, 0x00A9, 0xE178, 0x5256}, // seg 1 "RV"
        {0xD3C2, 0x00AE, 0xE178, 0x414E}, // seg 2 DI "AN"
        {0xD3C2, 0x00AB, 0xE178, 0x4531}, // seg 3 "E1"
        {0xD3C2, 0x20A0, 0x4845, 0x4C4C}, // 2A seg 0 "HELL"
        {0xD3C2, 0x20A1, 0x4F0D, 0x2020}, // 2A seg 1 "O\r  "
        {0xD3C2, 0x00AC, 0xE178, 0x4D55}, // the cycle again
    };
    double t = 0.0;
    for (const Group& e : expected) {
        EXPECT_EQ(seq.next(t), e) << "at " << t << " s";
        t += groupSeconds;
    }
    // A second after the first 4A the next one is due; a minute on, the clock
    // has moved to 00:00 of the next day, MJD 58850.
    EXPECT_EQ(seq.next(1.0), expected[0]);
    EXPECT_EQ(seq.next(61.0), (Group{0xD3C2, 0x40A1, 0xCBC4, 0x0002}));
}

TEST(RdsSequencer, ExplicitSequenceAndErrors)
{
    auto station = [](std::vector<std::string> sequence) {
        Station s;
        s.programme = {0x1000, 0, false};
        s.radiotext = std::string("AB");
        s.raw = {{0x1000, 0xA000, 0x1111, 0x2222}};
        s.sequence = std::move(sequence);
        return s;
    };
    GroupSequencer seq(station({"raw", "2B", "0A"}));
    EXPECT_EQ(seq.next(0), (Group{0x1000, 0xA000, 0x1111, 0x2222}));
    EXPECT_EQ(seq.next(0), (Group{0x1000, 0x2800, 0x1000, 0x4142})); // 2B seg 0 "AB"
    EXPECT_EQ(seq.next(0), (Group{0x1000, 0x0008, 0xE0CD, 0x2020})); // no AF: 224, 205
    EXPECT_EQ(seq.next(0), (Group{0x1000, 0xA000, 0x1111, 0x2222}));
    EXPECT_EQ(seq.next(0), (Group{0x1000, 0x2801, 0x1000, 0x0D20})); // 2B seg 1 "\r "

    for (const char* bad : {"4A", "3A"})
        EXPECT_THROW(GroupSequencer{station({bad})}, std::invalid_argument) << bad;
}

TEST(RdsCoding, DifferentialAndBiphase)
{
    const std::vector<uint8_t> data = {1, 0, 1, 1, 0, 0, 0, 1};
    const std::vector<uint8_t> coded = {1, 1, 0, 1, 1, 1, 1, 0}; // e[k] = d[k] ^ e[k-1], e[-1] = 0
    EXPECT_EQ(differentialEncode(data), coded);
    EXPECT_EQ(differentialEncode(data, 1), (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_EQ(biphaseHalfSymbols({1, 0}), (std::vector<int8_t>{1, -1, -1, 1}));
}

// The shaped baseband at each half-symbol's impulse instant has the sign of
// that half-symbol, and never exceeds 1, at a rate that is a whole number of
// samples per bit and at one that is not.
TEST(RdsCoding, ModulatorHalfSymbolsOnAir)
{
    std::vector<uint8_t> data;
    uint32_t lcg = 777;
    for (int i = 0; i < 400; ++i) {
        lcg = lcg * 1103515245u + 12345u;
        data.push_back(static_cast<uint8_t>((lcg >> 16) & 1u));
    }
    const std::vector<int8_t> half = biphaseHalfSymbols(differentialEncode(data));

    for (double rate : {76000.0, 250000.0}) {
        size_t next = 0;
        BiphaseModulator mod(kBitRate, rate, [&] { return next < data.size() ? data[next++] : 0; });
        const double perHalf = rate / (2.0 * kBitRate);
        const auto n = static_cast<size_t>(perHalf * static_cast<double>(half.size() - 16));
        std::vector<float> x(n);
        float peak = 0.0f;
        for (float& v : x) {
            v = mod.next();
            peak = std::max(peak, std::abs(v));
        }
        EXPECT_LE(peak, 1.0f + 1e-6f) << rate;
        EXPECT_GT(peak, 0.5f) << rate;
        for (size_t k = 0; k + 16 < half.size(); ++k) {
            const auto i = static_cast<size_t>(std::lround(perHalf * static_cast<double>(k)));
            if (i >= x.size())
                break;
            ASSERT_GT(x[i] * half[k], 0.2f) << "half-symbol " << k << " at rate " << rate;
        }
    }
}
