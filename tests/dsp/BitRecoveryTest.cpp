#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "BinaryMedianFilter.h"
#include "BitDecoder.h"
#include "ChunkHarness.h"
#include "ModeFilter.h"
#include "NRZDecoder.h"

namespace {

using C = Complex<float>;

// Counts the notifications a block sends downstream.
// The samples of a test stream; a std::vector<bool> has no data() to hand out.
template <class T>
struct Stream {
    std::unique_ptr<T[]> samples;
    uint32_t size = 0;

    explicit Stream(uint32_t n) : samples(new T[n]()), size(n) {}
    template <class V>
    explicit Stream(const std::vector<V>& v) : Stream(uint32_t(v.size()))
    {
        for (uint32_t i = 0; i < size; ++i)
            samples[i] = static_cast<T>(v[i]);
    }
    T& operator[](size_t i) { return samples[i]; }
};

// Hands out the pieces given to push(), one per pull, with the header set at
// push time, numbered from 0. (HarnessSource keeps its pieces in std::vector<T>,
// which for bool has no data().)
template <class T>
class PieceSource : public Source<T> {
public:
    explicit PieceSource(StreamHeader header = {}) : m_header(header) {}
    void setHeader(StreamHeader header) { m_header = header; }

    void push(const T* samples, uint32_t count)
    {
        Chunk<T> c;
        c.samples = new T[count];
        std::copy(samples, samples + count, c.samples);
        c.count = count;
        c.centerFreq = m_header.centerFreq;
        c.sampleRate = m_header.sampleRate;
        c.bitRate = m_header.bitRate;
        c.clockError = m_header.clockError;
        c.sequence = m_sequence++;
        m_pending.push_back(c);
    }

    ~PieceSource()
    {
        for (Chunk<T>& c : m_pending)
            delete[] c.samples;
    }

    void getChunk(Chunk<T>* chunk) override
    {
        if (m_pending.empty())
            return;
        *chunk = m_pending.front();
        m_pending.pop_front();
    }

private:
    StreamHeader m_header;
    std::deque<Chunk<T>> m_pending;
    uint32_t m_sequence = 0;
};

// Pulls block once per piece of input cut into sizes; returns the concatenated
// output and, if asked, every output chunk's header.
template <class Out, class In, class Block>
std::vector<Out> pullThrough(Block& block, const In* input, const std::vector<uint32_t>& sizes, StreamHeader header,
                             std::vector<Chunk<Out>>* headers = nullptr)
{
    PieceSource<In> source(header);
    block.setSource(&source);
    std::vector<Out> output;
    size_t offset = 0;
    for (uint32_t n : sizes) {
        source.push(input + offset, n);
        offset += n;
        Chunk<Out> chunk;
        block.getChunk(&chunk);
        if (chunk.samples)
            output.insert(output.end(), chunk.samples, chunk.samples + chunk.count);
        delete[] chunk.samples;
        chunk.samples = nullptr;
        if (headers)
            headers->push_back(chunk);
    }
    block.setSource(nullptr);
    return output;
}

// Sizes that add up to total: the given ones in turn, repeated.
std::vector<uint32_t> cycleSizes(uint32_t total, const std::vector<uint32_t>& pattern)
{
    std::vector<uint32_t> sizes;
    for (uint32_t done = 0, k = 0; done < total; ++k) {
        const uint32_t n = std::min(pattern[k % pattern.size()], total - done);
        sizes.push_back(n);
        done += n;
    }
    return sizes;
}

// A regular expression that matches text literally (for death test messages).
std::string literally(const std::string& text)
{
    return std::regex_replace(text, std::regex(R"([\^$.|?*+()\[\]{}\\])"), R"(\$&)");
}

} // namespace

// ---------------------------------------------------------------------------
// Sliding filter width, as both filters apply it

TEST(SlidingFilters, WidthIsThreeQuartersOfASymbolMadeOdd)
{
    struct Case {
        uint32_t sampleRate, symbolRate, width;
    };
    const Case cases[] = {
        {64000, 3200, 15}, // 20 · 0.75 = 15, odd already
        {64000, 512, 93},  // 125 · 0.75 = 93.75
        {64000, 1600, 31}, // 40 · 0.75 = 30, made odd
        {64000, 1200, 39}, // 53.333332f · 0.75 = 39.999999 (double), truncated to 39
        {1000, 1000, 1},   // 0.75 truncates to 0, made odd
        {64000, 0, 1},     // not configured: no filtering
        {0, 1200, 1},      // unknown sample rate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slidingFilterWidth(c.sampleRate, c.symbolRate), c.width) << c.sampleRate << "/" << c.symbolRate;

        // Each filter emits queued − w − 1 samples of a first chunk of 200.
        const uint32_t expectedCount = 200 - c.width - 1;
        const StreamHeader header{0.0, c.sampleRate, 0, 0.0f};
        BinaryMedianFilter median;
        median.setSymbolRate(c.symbolRate);
        const std::vector<C> complexInput(200, C(1.0f, 1.0f));
        EXPECT_EQ(pullThrough<bool>(median, complexInput.data(), {200}, header).size(), expectedCount);

        ModeFilter<unsigned char, 4> mode;
        mode.setSymbolRate(c.symbolRate);
        const std::vector<unsigned char> symbols(200, 2);
        EXPECT_EQ(pullThrough<unsigned char>(mode, symbols.data(), {200}, header).size(), expectedCount);
    }
}

// ---------------------------------------------------------------------------
// BinaryMedianFilter

// The sliced bit is (part >= 0) of the selected part; NaN gives false.
TEST(BinaryMedianFilter, SlicesTheSelectedPart)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        C sample;
        bool fromReal, fromImag;
    };
    const Case cases[] = {
        {C(1.0f, -1.0f), true, false},
        {C(-1.0f, 1.0f), false, true},
        {C(0.0f, -0.0f), true, true},
        {C(-1e-30f, 1e-30f), false, true},
        {C(nan, 2.0f), false, true},
        {C(3.0f, nan), true, false},
        {C(inf, -inf), true, false},
        {C(-inf, inf), false, true},
    };
    for (bool useReal : {true, false}) {
        std::vector<C> input;
        for (const Case& c : cases)
            input.push_back(c.sample);
        input.resize(input.size() + 2); // w = 1: the last two samples stay queued
        BinaryMedianFilter filter;
        filter.setSymbolRate(1000);
        filter.setUseRealPart(useReal);
        const std::vector<bool> out =
            pullThrough<bool>(filter, input.data(), {uint32_t(input.size())}, StreamHeader{0.0, 1000, 0, 0.0f});
        ASSERT_EQ(out.size(), std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(out[i], useReal ? cases[i].fromReal : cases[i].fromImag) << "case " << i << " real " << useReal;
    }
}

// Output k is the median of sliced samples k .. k+w-1 of the whole stream,
// checked against a count over each window, through chunks both shorter and
// longer than the window.
TEST(BinaryMedianFilter, EqualsTheMedianOfEveryWindow)
{
    struct Case {
        uint32_t symbolRate; // at 64000 samples/s
        bool useReal;
    };
    for (const Case& c : {Case{3200, false}, Case{512, true}, Case{1200, false}}) {
        const uint32_t w = slidingFilterWidth(64000, c.symbolRate);
        std::mt19937 rng(c.symbolRate);
        std::vector<C> input(20000);
        std::vector<bool> sliced(input.size());
        bool level = false;
        for (size_t i = 0; i < input.size(); ++i) {
            if (rng() % 40 == 0)
                level = !level;
            const bool bit = (rng() % 5 == 0) ? !level : level; // frequent glitches
            const float magnitude = 0.01f + float(rng() % 100);
            const float other = float(int(rng() % 200) - 100);
            const float part = bit ? magnitude : -magnitude;
            input[i] = c.useReal ? C(part, other) : C(other, part);
            sliced[i] = bit;
        }

        BinaryMedianFilter filter;
        filter.setSymbolRate(c.symbolRate);
        filter.setUseRealPart(c.useReal);
        const std::vector<uint32_t> sizes = cycleSizes(uint32_t(input.size()), {5, 1, 2048, 3, w, w + 2, 777});
        const std::vector<bool> out = pullThrough<bool>(filter, input.data(), sizes, StreamHeader{0.0, 64000, 0, 0.0f});

        ASSERT_EQ(out.size(), input.size() - w - 1) << c.symbolRate;
        for (size_t k = 0; k < out.size(); ++k) {
            uint32_t ones = 0;
            for (size_t j = k; j < k + w; ++j)
                ones += sliced[j];
            ASSERT_EQ(out[k], 2 * ones > w) << "output " << k << " symbol rate " << c.symbolRate;
        }
    }
}

// A single wrong sample inside a run never changes the output (w >= 3): the
// output with glitches equals the output without.
TEST(BinaryMedianFilter, SingleSampleGlitchesNeverReachTheOutput)
{
    for (uint32_t symbolRate : {16000u, 3200u, 512u}) { // w = 3, 15, 93 at 64000/s
        const uint32_t w = slidingFilterWidth(64000, symbolRate);
        ASSERT_GE(w, 3u);
        std::mt19937 rng(w);
        std::vector<C> clean, glitched;
        bool level = true;
        while (clean.size() < 30000) {
            const uint32_t run = 3 * w + 1 + uint32_t(rng() % (2 * w)); // room for a glitch w from each edge
            const uint32_t glitchAt = w + uint32_t(rng() % (run - 2 * w));
            for (uint32_t i = 0; i < run; ++i) {
                const float v = level ? 1.0f : -1.0f;
                clean.emplace_back(0.0f, v);
                glitched.emplace_back(0.0f, i == glitchAt ? -v : v);
            }
            level = !level;
        }
        const std::vector<uint32_t> sizes = cycleSizes(uint32_t(clean.size()), {2048});
        const StreamHeader header{0.0, 64000, 0, 0.0f};
        BinaryMedianFilter a, b;
        a.setSymbolRate(symbolRate);
        b.setSymbolRate(symbolRate);
        const std::vector<bool> expected = pullThrough<bool>(a, clean.data(), sizes, header);
        const std::vector<bool> out = pullThrough<bool>(b, glitched.data(), sizes, header);
        ASSERT_EQ(out.size(), clean.size() - w - 1);
        EXPECT_TRUE(out == expected) << "w " << w;
    }
}

// ---------------------------------------------------------------------------
// ModeFilter

// Output k is the most frequent value of samples k .. k+w-1, the lowest value on
// a tie, checked against a count over each window.
TEST(ModeFilter, EqualsTheLowestMostFrequentValueOfEveryWindow)
{
    // The tie the filter must settle: window of 5 with two 1s and two 3s.
    {
        ModeFilter<unsigned char, 4> filter;
        filter.setSymbolRate(9600); // w = 5 at 64000/s
        const std::vector<unsigned char> in = {3, 1, 3, 1, 0, 0, 0};
        const std::vector<unsigned char> out =
            pullThrough<unsigned char>(filter, in.data(), {7}, StreamHeader{0.0, 64000, 0, 0.0f});
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], 1);
    }

    for (uint32_t symbolRate : {3200u, 9600u}) { // w = 15, 5
        const uint32_t w = slidingFilterWidth(64000, symbolRate);
        std::mt19937 rng(symbolRate);
        std::vector<unsigned char> in(20000);
        for (unsigned char& s : in)
            s = static_cast<unsigned char>(rng() % 4);
        ModeFilter<unsigned char, 4> filter;
        filter.setSymbolRate(symbolRate);
        const std::vector<uint32_t> sizes = cycleSizes(uint32_t(in.size()), {3, 1000, 1, w + 1, 4096});
        const std::vector<unsigned char> out =
            pullThrough<unsigned char>(filter, in.data(), sizes, StreamHeader{0.0, 64000, 0, 0.0f});

        ASSERT_EQ(out.size(), in.size() - w - 1);
        uint32_t ties = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            uint32_t histogram[4] = {};
            for (size_t j = k; j < k + w; ++j)
                ++histogram[in[j]];
            const uint32_t best = *std::max_element(histogram, histogram + 4);
            const unsigned char expected =
                static_cast<unsigned char>(std::find(histogram, histogram + 4, best) - histogram);
            ties += std::count(histogram, histogram + 4, best) > 1;
            ASSERT_EQ(out[k], expected) << "output " << k << " w " << w;
        }
        EXPECT_GT(ties, 100u); // the random windows did test the tie rule
    }
}

// A symbol not below radix stops the program, whether it is in the first
// window or enters the window later.
TEST(ModeFilterDeathTest, SymbolsNotBelowRadixFailTheCheck)
{
    struct Case {
        uint32_t position; // of the bad symbol; w = 5
        const char* check;
    };
    const Case cases[] = {
        {0, "(uint32)m_queuedSampleBuf[i] < radix"},
        {4, "(uint32)m_queuedSampleBuf[i] < radix"},
        {5, "(uint32)m_queuedSampleBuf[i+filterWidth] < radix"},
        {9, "(uint32)m_queuedSampleBuf[i+filterWidth] < radix"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> in(12, 1);
        in[c.position] = 4;
        auto run = [&in] {
            ModeFilter<unsigned char, 4> filter;
            filter.setSymbolRate(9600);
            pullThrough<unsigned char>(filter, in.data(), {12}, StreamHeader{0.0, 64000, 0, 0.0f});
        };
        EXPECT_DEATH(run(), literally(c.check)) << "bad symbol at " << c.position;
    }
}

// ---------------------------------------------------------------------------
// NRZDecoder

namespace {

// Output n against (x[n] == x[n − Distance]) == MarkOnEqual, with false before
// the stream, through the given chunk sizes.
template <int MarkOnEqual, uint32_t Distance>
void expectDifferentialDecoding(const std::vector<int>& bits, const std::vector<uint32_t>& sizes)
{
    std::vector<bool> expected;
    for (size_t n = 0; n < bits.size(); ++n) {
        const bool earlier = n >= Distance ? bits[n - Distance] != 0 : false;
        expected.push_back(((bits[n] != 0) == earlier) == (MarkOnEqual == 1));
    }
    NRZDecoder<MarkOnEqual, Distance> decoder;
    const Stream<bool> in(bits);
    EXPECT_TRUE(pullThrough<bool>(decoder, in.samples.get(), sizes, StreamHeader{}) == expected)
        << "NRZDecoder<" << MarkOnEqual << ", " << Distance << "> in " << sizes.size() << " chunks";
}

} // namespace

TEST(NRZDecoder, KnownSequences)
{
    const Stream<bool> in(std::vector<int>{1, 1, 0, 0, 1});
    {
        NRZDecoder<1, 1> nrzi;
        EXPECT_TRUE(pullThrough<bool>(nrzi, in.samples.get(), {5}, StreamHeader{}) ==
                    std::vector<bool>({false, true, false, true, false}));
    }
    {
        NRZDecoder<0, 2> differential;
        EXPECT_TRUE(pullThrough<bool>(differential, in.samples.get(), {5}, StreamHeader{}) ==
                    std::vector<bool>({true, true, true, true, true}));
    }
}

// The history carries over chunk boundaries, including chunks shorter than Distance.
TEST(NRZDecoder, HistoryPersistsAcrossChunks)
{
    std::mt19937 rng(3);
    std::vector<int> bits(3000);
    for (int& b : bits)
        b = int(rng() & 1);
    for (const std::vector<uint32_t>& pattern : {std::vector<uint32_t>{3000}, {1}, {1, 2, 3, 64, 5}}) {
        const std::vector<uint32_t> sizes = cycleSizes(3000, pattern);
        expectDifferentialDecoding<1, 1>(bits, sizes);
        expectDifferentialDecoding<0, 1>(bits, sizes);
        expectDifferentialDecoding<0, 2>(bits, sizes);
        expectDifferentialDecoding<1, 3>(bits, sizes);
    }
}

// ---------------------------------------------------------------------------
// BitDecoder

namespace {

// Samples at sampleRate of a symbol stream sent at symbolRate: sample n carries
// symbol floor(n · symbolRate / sampleRate).
template <class T>
Stream<T> oversample(const std::vector<int>& symbols, double sampleRate, double symbolRate)
{
    const double perSymbol = sampleRate / symbolRate;
    Stream<T> samples(static_cast<uint32_t>(std::floor(double(symbols.size()) * perSymbol)));
    for (uint32_t n = 0; n < samples.size; ++n)
        samples[n] = static_cast<T>(symbols[static_cast<size_t>(std::floor(double(n) / perSymbol))]);
    return samples;
}

template <class T>
void expectConstantInputGivesOneOutputPerPeriod(T value, uint32_t sampleRate, uint32_t bitRate)
{
    const uint32_t total = 64000;
    Stream<T> in(total);
    for (uint32_t i = 0; i < total; ++i)
        in[i] = value;
    BitDecoder<T> decoder;
    std::vector<Chunk<T>> headers;
    const StreamHeader header{100.5e6, sampleRate, bitRate, 3e-5f};
    // Chunks shorter than a bit, and around it: the fraction of the position
    // must carry over each chunk boundary.
    const std::vector<T> out =
        pullThrough<T>(decoder, in.samples.get(), cycleSizes(total, {2048, 100, 37, 61}), header, &headers);

    // Bits k = 1, 2, ... are sampled at k·p as long as (k − 1)·p <= total − p − 16.
    const double p = double(float(sampleRate) / float(bitRate));
    const double expected = std::floor((total - 16.0) / p);
    EXPECT_NEAR(double(out.size()), expected, 1.0) << sampleRate << "/" << bitRate;
    for (const T& v : out)
        ASSERT_EQ(v, value);
    for (const Chunk<T>& h : headers) {
        EXPECT_EQ(h.sampleRate, bitRate);
        EXPECT_EQ(h.bitRate, bitRate);
        EXPECT_EQ(h.centerFreq, 100.5e6);
        EXPECT_EQ(h.clockError, 3e-5f);
    }
    for (size_t i = 0; i < headers.size(); ++i)
        EXPECT_EQ(headers[i].sequence, i);
}

} // namespace

// Without transitions nothing corrects the loop: one output per nominal
// period, whose length shows in the count (0.5 % off would be 6 bits in 1200).
TEST(BitDecoder, ConstantInputGivesOneOutputPerBitPeriod)
{
    expectConstantInputGivesOneOutputPerPeriod<bool>(true, 64000, 1200);
    expectConstantInputGivesOneOutputPerPeriod<bool>(false, 64000, 512);
    expectConstantInputGivesOneOutputPerPeriod<bool>(true, 48000, 1187);
    expectConstantInputGivesOneOutputPerPeriod<unsigned char>(3, 64000, 3200);
}

namespace {

struct Recovery {
    size_t outputs = 0;
    size_t offset = 0;     // output i is symbol i + offset
    size_t mismatches = 0; // after the first `lock` outputs
};

// Decodes random symbols (levels values) sent at nominal·rateFactor and finds
// the alignment of the output with the symbols sent.
template <class T>
Recovery recover(uint32_t sampleRate, uint32_t nominal, double rateFactor, int levels, size_t symbolCount, size_t lock)
{
    std::mt19937 rng(nominal + uint32_t(rateFactor * 1000));
    std::vector<int> symbols(symbolCount);
    for (int& s : symbols)
        s = int(rng() % uint32_t(levels));
    const Stream<T> in = oversample<T>(symbols, sampleRate, nominal * rateFactor);

    BitDecoder<T> decoder;
    const std::vector<T> out = pullThrough<T>(decoder, in.samples.get(), cycleSizes(in.size, {2048}),
                                              StreamHeader{0.0, sampleRate, nominal, 0.0f});
    Recovery best{out.size(), 0, out.size()};
    for (size_t d = 0; d < 4; ++d) {
        size_t mismatches = 0;
        for (size_t i = lock; i < out.size() && i + d < symbols.size(); ++i)
            mismatches += out[i] != static_cast<T>(symbols[i + d]);
        if (mismatches < best.mismatches)
            best = Recovery{out.size(), d, mismatches};
    }
    return best;
}

} // namespace

// A clean stream is recovered symbol for symbol, at the nominal rate and off it
// (2 % fast, 2 % slow), also for periods over 128 samples (300 bit/s) and for
// four-level symbols. Every symbol sent comes out once: the count matches.
TEST(BitDecoder, RecoversCleanStreamsAfterLock)
{
    struct Case {
        uint32_t sampleRate, nominal;
        double rateFactor;
        size_t lock; // outputs allowed to be wrong while the loop pulls in
    };
    const Case cases[] = {
        {64000, 1200, 1.00, 4},  {64000, 1200, 1.02, 100}, {64000, 1200, 0.98, 100},
        {64000, 300, 1.00, 4},   {64000, 4800, 1.00, 4},   {48000, 1200, 1.02, 100},
    };
    for (const Case& c : cases) {
        const size_t sent = 4000;
        const Recovery r = recover<bool>(c.sampleRate, c.nominal, c.rateFactor, 2, sent, c.lock);
        EXPECT_EQ(r.mismatches, 0u) << c.sampleRate << " " << c.nominal << " x" << c.rateFactor;
        // the last bits still wait in the queue (p + 16 samples)
        EXPECT_NEAR(double(r.outputs + r.offset), double(sent), 3.0) << c.nominal << " x" << c.rateFactor;
    }
    const Recovery symbols = recover<unsigned char>(64000, 2400, 1.01, 4, 4000, 100);
    EXPECT_EQ(symbols.mismatches, 0u);
    EXPECT_NEAR(double(symbols.outputs + symbols.offset), 4000.0, 2.0);
}

// The response to one transition, from the loop's equations. Bit k is sampled
// at (k + 1)·p after a search for a transition from trunc(k·p) + 1 to
// trunc((k + 1)·p) + 1. The first bit whose search finds the transition at t
// and whose sampling point pos lies after t moves that point by
// −e = −(pos − t − p/2)/4 and the period to p − e/4 (within 0.975 p .. 1.125 p).
// A second transition (the probe) shows where the 20th sampling point after
// that falls: the output taken there has the probe's level exactly when
// trunc(position) >= probe.
TEST(BitDecoder, SingleTransitionMovesTheSamplingPointAndThePeriod)
{
    struct Case {
        uint32_t bitRate; // at 64000 samples/s
        uint32_t t;
    };
    const Case cases[] = {
        {1200, 544}, {1200, 570}, // either side of the ideal 11·p − p/2 = 560 for bit 10
        {1200, 534},              // the first index bit 10 searches: clamped period
        {1200, 586}, {1200, 587}, // just before and after bit 10's sampling point 586.67
        {1100, 408},              // the first index bit 7 searches, 0.09 from the probe's edge
    };
    for (const Case& c : cases) {
        const double p = 64000.0 / c.bitRate;
        const uint32_t t = c.t;
        uint32_t k = 0;
        while (!(std::trunc(k * p) < t && t <= std::trunc((k + 1) * p) + 1 && (k + 1) * p > t))
            ++k;
        const double pos = (k + 1) * p;
        const double e = (pos - t - p / 2) / 4;
        const double period = std::clamp(p - e / 4, 0.975 * p, 1.125 * p);
        const double probed = pos - e + 20 * period; // output k + 20
        for (uint32_t probe : {uint32_t(probed), uint32_t(probed) + 1}) {
            std::vector<int> samples(4000, 0);
            for (uint32_t n = t; n < probe; ++n)
                samples[n] = 1;
            const Stream<bool> in(samples);
            BitDecoder<bool> decoder;
            // the boundary between the chunks lies between the two transitions
            const std::vector<bool> out = pullThrough<bool>(decoder, in.samples.get(), {1000, 3000},
                                                            StreamHeader{0.0, 64000, c.bitRate, 0.0f});
            ASSERT_GT(out.size(), k + 21);
            for (size_t i = 0; i <= k; ++i)
                EXPECT_EQ(out[i], std::trunc((double(i) + 1) * p) >= t) << "t " << t << " output " << i;
            for (size_t i = k + 1; i < k + 20; ++i)
                EXPECT_TRUE(out[i]) << "t " << t << " output " << i;
            EXPECT_EQ(out[k + 20], probe > uint32_t(probed)) << "t " << t << " probe " << probe << " predicted " << probed;
        }
    }
}

// A chunk of 20 million samples, far beyond the resolution of a float position
// counted from its start, still gives one output per bit period.
TEST(BitDecoder, HugeChunkKeepsThePeriod)
{
    const uint32_t total = 20000000;
    Stream<bool> in(total);
    std::fill(in.samples.get(), in.samples.get() + total, true);
    BitDecoder<bool> decoder;
    const std::vector<bool> out =
        pullThrough<bool>(decoder, in.samples.get(), {total}, StreamHeader{0.0, 64000, 1200, 0.0f});
    const double p = double(64000.0f / 1200.0f);
    EXPECT_NEAR(double(out.size()), std::floor((total - 16.0) / p), 8.0);
}

// The period follows the stream, within 0.975 .. 1.125 times the nominal
// period: within one chunk as over many. The period reached shows in the
// outputs of a following second of constant input.
TEST(BitDecoder, PeriodFollowsTheStreamWithinItsBounds)
{
    struct Case {
        double rateFactor;  // true rate / nominal 1200 bit/s
        uint32_t samples;   // of random bits before the constant second, in chunks of 2048
        double periodRatio; // expected period / nominal period 53.33
        bool alternating;   // 1 0 1 0 … instead of random bits
    };
    const Case cases[] = {
        {1.02, 64000, 1 / 1.02, false},
        {0.98, 64000, 1 / 0.98, false},
        {0.90, 64000, 1 / 0.90, false},
        {1.10, 2048, 0.975, true}, // held at the lower bound, in one chunk
        {1.10, 64000, 0.975, true}, // and in 31
        {0.80, 2048, 1.125, true},  // held at the upper bound
        {0.80, 64000, 1.125, true},
    };
    for (const Case& c : cases) {
        // Random bits, the last four of them 1, then ones: the constant second
        // starts without a transition the loop could still correct on.
        std::mt19937 rng(7);
        const size_t randomBits = size_t(double(c.samples) / (64000.0 / 1200.0) * c.rateFactor);
        std::vector<int> bits(randomBits + 2, 1);
        for (size_t k = 0; k + 4 < randomBits; ++k)
            bits[k] = c.alternating ? int(k & 1) : int(rng() & 1);
        Stream<bool> random = oversample<bool>(bits, 64000, 1200 * c.rateFactor);
        std::vector<int> all(random.samples.get(), random.samples.get() + c.samples);
        all.resize(c.samples + 64000, 1);
        const Stream<bool> in(all);

        BitDecoder<bool> decoder;
        std::vector<Chunk<bool>> headers;
        std::vector<uint32_t> sizes = cycleSizes(c.samples, {2048});
        sizes.push_back(64000);
        pullThrough<bool>(decoder, in.samples.get(), sizes, StreamHeader{0.0, 64000, 1200, 0.0f}, &headers);

        // The queue carries at most p + 17 samples into the constant second.
        const double p = 64000.0 / 1200.0 * c.periodRatio;
        const double last = double(headers.back().count);
        EXPECT_GE(last, (64000.0 - 16.0) / p * 0.997 - 1.0) << "x" << c.rateFactor << " " << c.samples;
        EXPECT_LE(last, (64000.0 + p + 1.0) / p * 1.003 + 1.0) << "x" << c.rateFactor << " " << c.samples;
    }
}

// Over 128 samples per bit, a late transition can move the position past the
// end of the queue (by up to p/8 − 16): the rest of the position then counts
// into the next chunk, and decoding goes on without a slip.
TEST(BitDecoder, CorrectionPastTheEndOfTheQueueCarriesIntoTheNextChunk)
{
    const double p = 64000.0 / 300.0; // 213.33
    std::mt19937 rng(11);
    std::vector<int> bits(400);
    for (int& b : bits)
        b = int(rng() & 1);
    bits[0] = 0;
    bits[1] = 1;
    // Bit 0 is samples 0 .. 212, bit k >= 1 starts at 213 + (k − 1)·p: the first
    // sampling point (p) falls a third of a sample after the first transition,
    // e = (p − 213 − p/2)/4 moves the position to 239.9, past a first chunk of
    // 230 samples (limit trunc(230 − p − 16) = 0 lets exactly one bit out).
    std::vector<int> samples;
    for (size_t n = 0; n < 213; ++n)
        samples.push_back(bits[0]);
    for (size_t k = 1; k < bits.size(); ++k)
        while (double(samples.size()) < 213.0 + double(k) * p)
            samples.push_back(bits[k]);
    const Stream<bool> in(samples);

    BitDecoder<bool> decoder;
    std::vector<uint32_t> sizes = {230};
    for (uint32_t n : cycleSizes(in.size - 230, {2048}))
        sizes.push_back(n);
    std::vector<Chunk<bool>> headers;
    const std::vector<bool> out =
        pullThrough<bool>(decoder, in.samples.get(), sizes, StreamHeader{0.0, 64000, 300, 0.0f}, &headers);
    // Output i is bit i + 1: the first sampling point is bit 1's first sample.
    ASSERT_EQ(headers[0].count, 1u);
    ASSERT_GE(out.size() + 2, bits.size() - 1);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], bits[i + 1] != 0) << "output " << i;
}

// Noise moves the loop, but only within its bounds around the nominal period:
// after five seconds of random samples, a clean stream is locked onto again
// and recovered without a slip.
TEST(BitDecoder, LocksAgainAfterNoise)
{
    const uint32_t noise = 5 * 64000;
    std::mt19937 rng(13);
    std::vector<int> samples(noise);
    for (int& s : samples)
        s = int(rng() & 1);
    std::vector<int> bits(6000);
    for (int& b : bits)
        b = int(rng() & 1);
    const Stream<bool> clean = oversample<bool>(bits, 64000, 1200);
    samples.insert(samples.end(), clean.samples.get(), clean.samples.get() + clean.size);
    const Stream<bool> in(samples);

    BitDecoder<bool> decoder;
    PieceSource<bool> source(StreamHeader{0.0, 64000, 1200, 0.0f});
    decoder.setSource(&source);
    std::vector<bool> out; // from one second into the clean stream on
    for (uint32_t offset = 0; offset < in.size; offset += 2048) {
        source.push(in.samples.get() + offset, std::min(2048u, in.size - offset));
        Chunk<bool> chunk;
        decoder.getChunk(&chunk);
        if (offset >= noise + 64000)
            out.insert(out.end(), chunk.samples, chunk.samples + chunk.count);
        delete[] chunk.samples;
    }
    decoder.setSource(nullptr);

    // Where the outputs start in the bits sent: the first 64 outputs are unique.
    ASSERT_GT(out.size(), 3000u);
    size_t d = 0;
    while (d + 64 <= bits.size() && !std::equal(out.begin(), out.begin() + 64, bits.begin() + d,
                                                 [](bool o, int b) { return o == (b != 0); }))
        ++d;
    ASSERT_LT(d + 64, bits.size()) << "the outputs are not the bits sent";
    for (size_t i = 0; i < out.size() && d + i < bits.size(); ++i)
        ASSERT_EQ(out[i], bits[d + i] != 0) << "output " << i;
    EXPECT_NEAR(double(d + out.size()), double(bits.size()), 3.0); // no slip to the end
}

// The bit rate comes from the chunk, or from the nominal rate when the chunk's
// is 0; a change recomputes the period on the chunk that brings it, and the
// output's sample rate is the rate used.
TEST(BitDecoder, BitRateOfEachChunkSetsThePeriod)
{
    struct Step {
        uint32_t chunkBitRate;
        uint32_t nominal;
        uint32_t used;
    };
    const Step steps[] = {
        {512, 1200, 512}, {1200, 1200, 1200}, {0, 1200, 1200}, {0, 512, 512}, {2400, 512, 2400},
    };
    BitDecoder<bool> decoder;
    PieceSource<bool> source;
    decoder.setSource(&source);
    const Stream<bool> ones(std::vector<int>(64000, 1));
    for (const Step& s : steps) {
        decoder.setNominalBitRate(s.nominal);
        source.setHeader(StreamHeader{0.0, 64000, s.chunkBitRate, 0.0f});
        source.push(ones.samples.get(), 64000);
        Chunk<bool> chunk;
        decoder.getChunk(&chunk);
        ASSERT_NE(chunk.samples, nullptr);
        // one second of samples: about `used` bits, the queue's leftovers aside
        EXPECT_NEAR(double(chunk.count), double(s.used), 2.0) << s.chunkBitRate << " " << s.nominal;
        EXPECT_EQ(chunk.sampleRate, s.used);
        EXPECT_EQ(chunk.bitRate, s.chunkBitRate);
        delete[] chunk.samples;
    }
    decoder.setSource(nullptr);
}

// A period under one sample (no sample rate, or a bit rate above it) emits
// nothing and keeps nothing queued; a good header afterwards decodes normally.
TEST(BitDecoder, UnusablePeriodEmitsNothingAndRecovers)
{
    BitDecoder<bool> decoder;
    PieceSource<bool> source;
    decoder.setSource(&source);
    const Stream<bool> ones(std::vector<int>(6400, 1));
    struct Case {
        uint32_t sampleRate, bitRate; // bitRate 0: the nominal rate, set to 0 below
        uint32_t outputs;             // trunc((6400 − 16) / p), or none
    };
    const Case cases[] = {{0, 1200, 0}, {1000, 1200, 0}, {64000, 0, 0}, {64000, 1200, 119}};
    decoder.setNominalBitRate(0);
    for (const Case& c : cases) {
        source.setHeader(StreamHeader{0.0, c.sampleRate, c.bitRate, 0.0f});
        source.push(ones.samples.get(), 6400);
        Chunk<bool> chunk;
        decoder.getChunk(&chunk);
        ASSERT_NE(chunk.samples, nullptr);
        EXPECT_NEAR(double(chunk.count), double(c.outputs), 1.0) << c.sampleRate << "/" << c.bitRate;
        delete[] chunk.samples;
    }
    decoder.setSource(nullptr);
}

// ---------------------------------------------------------------------------
// The blocks in a chain

namespace {

// Pulls block once from a source whose chunk has a zero-length array, then once
// with `count` samples; returns the second output's count.
template <class Out, class In, class Block>
uint32_t countZeroThenData(Block& block, const In* samples, uint32_t count, const char* name)
{
    PieceSource<In> source(StreamHeader{0.0, 64000, 1200, 0.0f});
    CountingSink<Out> sink;
    block.setSource(&source);
    block.setSink(&sink);
    source.push(samples, 0);
    Chunk<Out> chunk;
    block.getChunk(&chunk);
    EXPECT_EQ(chunk.count, 0u) << name;
    EXPECT_EQ(sink.notifications, 0) << name;
    delete[] chunk.samples;

    source.push(samples, count);
    Chunk<Out> next;
    block.getChunk(&next);
    EXPECT_NE(next.samples, nullptr) << name;
    EXPECT_EQ(sink.notifications, 1) << name;
    delete[] next.samples;
    block.setSource(nullptr);
    block.setSink(nullptr);
    return next.count;
}

} // namespace

// A filter still filling its window answers with a chunk of count 0 (and an
// array of that size); every block takes such a chunk as no samples: nothing
// comes out, nothing is notified, nothing leaks, and the stream goes on.
TEST(BitChain, ChunkOfCountZeroIsNoSamples)
{
    const std::vector<C> complexOnes(4000, C(1.0f, 1.0f));
    const Stream<bool> ones(std::vector<int>(4000, 1));
    const std::vector<unsigned char> symbols(4000, 1);
    {
        BinaryMedianFilter median;
        median.setSymbolRate(1200);
        EXPECT_EQ((countZeroThenData<bool>(median, complexOnes.data(), 4000, "median")), 4000u - 40u);
    }
    {
        ModeFilter<unsigned char, 4> mode;
        mode.setSymbolRate(1200);
        EXPECT_EQ((countZeroThenData<unsigned char>(mode, symbols.data(), 4000, "mode")), 4000u - 40u);
    }
    {
        BitDecoder<bool> decoder;
        EXPECT_EQ((countZeroThenData<bool>(decoder, ones.samples.get(), 4000, "bit decoder")), 74u); // (4000-16)/53.3
    }
    {
        NRZDecoder<1, 1> nrzi;
        EXPECT_EQ((countZeroThenData<bool>(nrzi, ones.samples.get(), 4000, "nrz")), 4000u);
    }

    // The whole chain, while the median's window fills and afterwards.
    PieceSource<C> source(StreamHeader{0.0, 64000, 1200, 0.0f});
    BinaryMedianFilter median;
    BitDecoder<bool> decoder;
    NRZDecoder<1, 1> nrzi;
    median.setSymbolRate(1200);
    median.setSource(&source);
    decoder.setSource(&median);
    nrzi.setSource(&decoder);
    source.push(complexOnes.data(), 20); // under w + 1 = 40
    Chunk<bool> chunk;
    nrzi.getChunk(&chunk);
    EXPECT_EQ(chunk.samples, nullptr);
    source.push(complexOnes.data(), 3980);
    nrzi.getChunk(&chunk);
    ASSERT_NE(chunk.samples, nullptr);
    EXPECT_EQ(chunk.count, 73u); // (4000 − 40 − 16) / 53.3
    delete[] chunk.samples;
}

TEST(BitRecoveryDeathTest, PullWithoutSourceFailsTheCheck)
{
    Chunk<bool> bits;
    Chunk<unsigned char> symbols;
    EXPECT_DEATH(BinaryMedianFilter().getChunk(&bits), "m_source");
    EXPECT_DEATH((ModeFilter<unsigned char, 4>().getChunk(&symbols)), "m_source");
    EXPECT_DEATH(BitDecoder<bool>().getChunk(&bits), "m_source");
    EXPECT_DEATH((NRZDecoder<0, 2>().getChunk(&bits)), "m_source");
}
