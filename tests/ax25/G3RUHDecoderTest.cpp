// The descrambler undoes the transmitter's G3RUH scrambler (1 + x^12 + x^17)
// from the 18th bit on, whatever the history it starts with and however the
// stream is cut.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Ax25.h"
#include "ChunkHarness.h"
#include "G3RUHDecoder.h"

TEST(G3RUHDecoder, UndoesTheScramblerAcrossAnyChunking)
{
    std::mt19937 rng(17);
    std::vector<bool> data(5000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = rng() & 1u;
    // A transmitter that has run for a while: its state is not the decoder's zeros.
    const std::vector<bool> scrambled = gen::g3ruhScramble(data, 0x1A5A5u);
    const std::vector<bool>& input = scrambled;

    for (uint32_t size : {1u, 16u, 17u, 18u, 739u, 5000u}) {
        SCOPED_TRACE(size);
        G3RUHDecoder decoder;
        std::vector<uint32_t> sizes;
        for (uint32_t done = 0; done < input.size(); done += size)
            sizes.push_back(std::min<uint32_t>(size, static_cast<uint32_t>(input.size()) - done));
        const std::vector<bool> out = runChunked<bool, bool>(decoder, input, sizes, StreamHeader{0, 9600, 9600, 0});
        ASSERT_EQ(out.size(), data.size());
        size_t wrong = 0;
        for (size_t i = G3RUHDecoder::kHistory; i < data.size(); ++i)
            wrong += out[i] != data[i];
        EXPECT_EQ(wrong, 0u);
    }
}
