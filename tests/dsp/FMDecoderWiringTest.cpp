// The parts of FMDecoder that need no worker thread: the pull before a source
// is connected, the narrowband graph pulled from the test's own thread, and
// the gain of the FIR filter that carries the stereo difference.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ChunkHarness.h"
#include "FIRFilter.h"
#include "FMDecoder.h"
#include "NarrowbandFM.h"
#include "SimdLevels.h"

namespace {

using C = Complex<float>;

constexpr uint32_t kInputRate = 2048000;
constexpr double kTuned = 145.5e6;

std::vector<C> narrowbandSignal(uint32_t count)
{
    gen::NarrowbandFM signal({{"deviation", 3000.0}, {"audio", {{"tone", 700.0}, {"amplitude", 0.8}}}},
                             gen::SignalContext{double(kInputRate), 0.0, 5});
    std::vector<C> samples(count);
    signal.generate(samples.data(), count);
    return samples;
}

} // namespace

// Without an upstream source the chunk comes back as it went in, header and
// array; connected later, the first pull wires the graph and audio flows.
TEST(FMDecoderWiring, PullBeforeAnySourceLeavesTheChunkAndWiresLater)
{
    FMDecoder decoder;
    C samples[3] = {C(1.0f, 2.0f), C(3.0f, 4.0f), C(5.0f, 6.0f)};
    Chunk<C> chunk;
    chunk.samples = samples;
    chunk.count = 3;
    chunk.centerFreq = 1.5e6;
    chunk.sampleRate = 12345;
    chunk.sequence = 9;
    decoder.getChunk(&chunk);
    EXPECT_EQ(chunk.samples, samples);
    EXPECT_EQ(chunk.count, 3u);
    EXPECT_EQ(chunk.centerFreq, 1.5e6);
    EXPECT_EQ(chunk.sampleRate, 12345u);
    EXPECT_EQ(chunk.sequence, 9u);
    EXPECT_EQ(samples[1].re, 3.0f);
    EXPECT_EQ(samples[1].im, 4.0f);

    HarnessSource<C> source(StreamHeader{kTuned, kInputRate});
    decoder.setSource(&source);
    decoder.setMode(FMDecoder::FMMode::NFM);
    source.push(narrowbandSignal(16384));
    Chunk<C> audio;
    decoder.getChunk(&audio);
    ASSERT_NE(audio.samples, nullptr);
    EXPECT_EQ(audio.count, 16384u / 64);
    EXPECT_EQ(audio.sampleRate, 32000u);
    EXPECT_EQ(audio.centerFreq, kTuned);
    delete[] audio.samples;
}

// In NFM the audio sink's thread alone pulls the whole graph, so the test's
// thread can pull it. Every block keeps its history across chunks, and the
// head decimator keeps an odd sample for the next chunk: however the input is
// cut (down to single samples, which leave the chunk empty), the audio is the
// same to the bit.
TEST(FMDecoderWiring, NarrowbandAudioDoesNotDependOnTheChunkSizes)
{
    const uint32_t total = 3 * 65536 + 17;
    const std::vector<C> input = narrowbandSignal(total);
    std::vector<std::vector<C>> outputs;
    for (const Cutting cutting : {Cutting::Blocks8192, Cutting::Random}) {
        std::vector<uint32_t> sizes = cutSizes(total, cutting, 4, 3000);
        // three single samples taken from the first chunk long enough
        for (size_t i = 0; i < sizes.size(); ++i)
            if (sizes[i] > 3) {
                sizes[i] -= 3;
                sizes.insert(sizes.begin() + static_cast<std::ptrdiff_t>(i + 1), {1, 1, 1});
                break;
            }
        FMDecoder decoder;
        decoder.setMode(FMDecoder::FMMode::NFM);
        outputs.push_back(runChunked<C, C>(decoder, input, sizes, StreamHeader{kTuned, kInputRate}));
    }
    ASSERT_EQ(outputs[0].size(), size_t(total / 64));
    ASSERT_EQ(outputs[1].size(), outputs[0].size());
    for (size_t k = 0; k < outputs[0].size(); ++k) {
        ASSERT_EQ(outputs[1][k].re, outputs[0][k].re) << k;
        ASSERT_EQ(outputs[1][k].im, 0.0f) << k;
    }
}

// The gain scales every tap: a power of two exactly (the stereo difference's
// −2 is one), any other factor to the rounding of the product, on each path
// of the convolution. A change takes effect at the next chunk with a new design.
class FIRFilterGain : public OnEachSimdLevel {};
INSTANTIATE_TEST_SUITE_P(SimdLevel, FIRFilterGain, testing::ValuesIn(availableSimdLevels()), simdLevelTestName);

TEST_P(FIRFilterGain, ScalesTheTapsAndTheOutput)
{
    std::vector<C> input(4000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = C(static_cast<float>(std::sin(0.01 * double(i * i))), static_cast<float>(std::cos(0.3 * double(i))));
    const StreamHeader header{0.0, 32000};
    FIRFilter<C> unit;
    unit.configure(FIRWindow::BlackmanHarris, 15000.0f, 16.0f);
    const std::vector<C> reference = runChunked<C, C>(unit, input, {1000, 3000}, header);

    for (const float gain : {-2.0f, 0.5f, -2.3f}) {
        SCOPED_TRACE(gain);
        FIRFilter<C> scaled;
        scaled.configure(FIRWindow::BlackmanHarris, 15000.0f, 16.0f);
        scaled.setGain(gain);
        const std::vector<C> out = runChunked<C, C>(scaled, input, {1000, 3000}, header);
        ASSERT_EQ(out.size(), reference.size());
        for (uint32_t j = 0; j < scaled.length(); ++j)
            ASSERT_EQ(scaled.coefficients()[j], unit.coefficients()[j] * gain) << j;
        const bool exact = gain == -2.0f || gain == 0.5f;
        for (size_t k = 0; k < out.size(); ++k) {
            // 37 taps (sum of magnitudes about 1.1) on inputs within ±1, the
            // products and sums each rounding by 2^-24 relative: below
            // 2.3 · 1.1 · 38 · 6e-8, allowed twice over
            const float tolerance = exact ? 0.0f : 2.0f * 2.3f * 1.1f * 38.0f * 6e-8f;
            ASSERT_NEAR(out[k].re, gain * reference[k].re, tolerance) << k;
            ASSERT_NEAR(out[k].im, gain * reference[k].im, tolerance) << k;
        }
    }

    FIRFilter<C> changed;
    changed.configure(FIRWindow::BlackmanHarris, 15000.0f, 16.0f);
    HarnessSource<C> source(header);
    changed.setSource(&source);
    for (const float gain : {1.0f, -2.0f}) {
        changed.setGain(gain);
        source.push(std::vector<C>(100, C(1.0f, 0.0f)));
        Chunk<C> c;
        changed.getChunk(&c);
        ASSERT_NE(c.samples, nullptr);
        EXPECT_EQ(changed.coefficients()[changed.length() / 2], unit.coefficients()[unit.length() / 2] * gain);
        // a constant after the filter's length: the sum of the taps, the gain
        EXPECT_NEAR(c.samples[99].re, gain, 1e-6f);
        delete[] c.samples;
    }
    changed.setSource(nullptr);
}
