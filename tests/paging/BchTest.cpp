// The BCH(31,21) codeword functions shared by the POCSAG and FLEX decoders,
// against codewords the transmitters make and an independent long division.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Bch3121Reference.h"
#include "Flex.h"
#include "POCSAGDecoder.h"
#include "Pocsag.h"

namespace {

// Codewords of every kind the decoders meet: sync and idle, all-zero and
// all-one information, addresses, message words, FLEX words.
std::vector<uint32_t> someCodewords()
{
    std::vector<uint32_t> words = {
        gen::kPocsagSync,
        gen::kPocsagIdle,
        gen::pocsagCodeword(0),
        gen::pocsagCodeword(0x1FFFFF),
        gen::pocsagCodeword(0x155555),
        gen::pocsagAddressCodeword(1234567, 3),
        gen::pocsagAddressCodeword(2097151, 0),
        gen::pocsagMessageCodewords({8, 3, gen::PocsagType::Alpha, "AB"}).front(),
        gen::flexCodeword(1234 + 32768),
        gen::flexCodeword(gen::flexWithChecksum(0x0A5A50)),
    };
    std::mt19937 rng(31);
    for (int i = 0; i < 6; ++i)
        words.push_back(gen::pocsagCodeword(rng() & 0x1FFFFF));
    return words;
}

} // namespace

TEST(Bch3121, SyncAndIdleWordsAreCodewords)
{
    EXPECT_EQ(POCSAG_SYNC_WORD, 0x7CD215D8u);
    EXPECT_EQ(POCSAG_IDLE_WORD, 0x7A89C197u);
    EXPECT_TRUE(checkBCH31_21(0x7CD215D8u));
    EXPECT_TRUE(checkBCH31_21(0x7A89C197u));
}

// The check agrees with a bit-by-bit division on codewords and on words of
// every kind; almost every random word has a non-zero remainder or odd parity.
TEST(Bch3121, CheckAgreesWithLongDivision)
{
    for (uint32_t word : someCodewords()) {
        EXPECT_TRUE(isBch3121Codeword(word)) << std::hex << word;
        EXPECT_TRUE(checkBCH31_21(word)) << std::hex << word;
    }
    std::mt19937 rng(7);
    int codewords = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint32_t word = static_cast<uint32_t>(rng());
        const bool expected = isBch3121Codeword(word);
        codewords += expected ? 1 : 0;
        ASSERT_EQ(checkBCH31_21(word), expected) << std::hex << word;
    }
    for (uint32_t data = 0; data < (1u << 21); data += 97) {
        const uint32_t word = gen::pocsagCodeword(data);
        ASSERT_TRUE(checkBCH31_21(word)) << std::hex << word;
        ASSERT_FALSE(checkBCH31_21(word ^ 1u)) << std::hex << word; // parity
        ASSERT_FALSE(checkBCH31_21(word ^ 0x80000000u)) << std::hex << word;
    }
    EXPECT_LT(codewords, 200); // about 200000 / 2048
}

// Every one- and two-bit error of a codeword, the parity bit included, is
// repaired back to that codeword.
TEST(Bch3121, OneAndTwoBitErrorsAreRepairedToTheOriginal)
{
    for (uint32_t original : someCodewords()) {
        SCOPED_TRACE(testing::Message() << std::hex << original);
        uint32_t word = original;
        EXPECT_TRUE(correctBCH31_21(word));
        EXPECT_EQ(word, original) << "a codeword stays as it is";
        for (int i = 0; i < 32; ++i) {
            word = original ^ (1u << i);
            EXPECT_FALSE(checkBCH31_21(word)) << i;
            EXPECT_TRUE(correctBCH31_21(word)) << i;
            EXPECT_EQ(word, original) << i;
            for (int j = i + 1; j < 32; ++j) {
                word = original ^ (1u << i) ^ (1u << j);
                EXPECT_FALSE(checkBCH31_21(word)) << i << "," << j;
                EXPECT_TRUE(correctBCH31_21(word)) << i << "," << j;
                EXPECT_EQ(word, original) << i << "," << j;
            }
        }
    }
}

// A word three bits from a codeword is at least three bits from every other
// (the distance is 6): no repair, and the word is left as it came.
TEST(Bch3121, ThreeBitErrorsAreNotRepaired)
{
    for (uint32_t original : someCodewords()) {
        SCOPED_TRACE(testing::Message() << std::hex << original);
        int repaired = 0;
        for (int i = 0; i < 32; ++i)
            for (int j = i + 1; j < 32; ++j)
                for (int k = j + 1; k < 32; ++k) {
                    const uint32_t received = original ^ (1u << i) ^ (1u << j) ^ (1u << k);
                    uint32_t word = received;
                    if (correctBCH31_21(word))
                        ++repaired;
                    ASSERT_EQ(word, received) << i << "," << j << "," << k;
                }
        EXPECT_EQ(repaired, 0);
    }
}

TEST(Bch3121, BitErrorsBelowThreeCountsTheDifferingBits)
{
    struct Case {
        uint32_t flipped;
        bool below3;
    };
    const Case cases[] = {
        {0, true},
        {0x80000000u, true},
        {0x00000001u, true},
        {0x80000001u, true},
        {0x00010100u, true},
        {0x80010001u, false},
        {0x00000007u, false},
        {0xF0000000u, false},
        {0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bitErrorsBelow3(POCSAG_SYNC_WORD ^ c.flipped, POCSAG_SYNC_WORD), c.below3) << std::hex << c.flipped;
        EXPECT_EQ(bitErrorsBelow3(POCSAG_SYNC_WORD, POCSAG_SYNC_WORD ^ c.flipped), c.below3) << std::hex << c.flipped;
    }
}
