// The bit-level blocks of the AX.25 chain: the descrambler undoes the
// transmitter's G3RUH scrambler (1 + x^12 + x^17) from the 18th bit on,
// whatever the history it starts with and however the stream is cut; the
// frequency average spans half a bit across chunks.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "Ax25.h"
#include "ChunkHarness.h"
#include "ChunkInvariance.h"
#include "FrequencyAverager.h"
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

// The moving average of the frequency keeps its window across chunks: the
// same output however the stream is cut, and each output the mean of the
// last half-bit of inputs.
TEST(FrequencyAverager, AveragesHalfABitAcrossAnyChunking)
{
    std::mt19937 rng(23);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    auto input = std::make_shared<std::vector<Complex<float>>>();
    for (int i = 0; i < 20000; ++i)
        input->emplace_back(0.25f, ((i / 27) % 2 ? 0.5f : -0.5f) + noise(rng));
    const ChunkInvarianceCase c{"FrequencyAverager", static_cast<uint32_t>(input->size()),
                                [input](const std::vector<uint32_t>& sizes) {
                                    FrequencyAverager averager;
                                    averager.setSymbolRate(9600);
                                    std::vector<double> out;
                                    for (const Complex<float>& x : runChunked<Complex<float>, Complex<float>>(
                                             averager, *input, sizes, StreamHeader{0, 256000, 0, 0})) {
                                        out.push_back(x.re);
                                        out.push_back(x.im);
                                    }
                                    return out;
                                }};
    expectSameHoweverCut(c);

    // 256000 / 9600 / 2 = 13.3: thirteen samples.
    FrequencyAverager averager;
    averager.setSymbolRate(9600);
    std::vector<Complex<float>> x(*input);
    averager.process(x.data(), static_cast<uint32_t>(x.size()), 256000);
    for (size_t n = 13; n < x.size(); n += 997) {
        double mean = 0;
        for (size_t k = n - 12; k <= n; ++k)
            mean += (*input)[k].im;
        EXPECT_NEAR(x[n].im, mean / 13, 1e-5) << n;
        EXPECT_EQ(x[n].re, 0.25f);
    }
}
