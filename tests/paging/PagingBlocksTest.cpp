// The signal blocks of the paging front end: the FSK balancer that takes the
// carrier offset off a 4-level FSK frequency stream, the FSK slicer, the
// bit-rate vote, and how each takes a chunk without samples.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BitRateDetector.h"
#include "ChunkHarness.h"
#include "ChunkInvariance.h"
#include "FLEXDecoder.h"
#include "FSKBalancer.h"
#include "FSKDecoder.h"
#include "POCSAGDecoder.h"

namespace {

using C = Complex<float>;
constexpr double kTwoPi = 6.283185307179586;
constexpr uint32_t kRate = 64000;
constexpr uint32_t kSamplesPerSymbol = 20; // 3200 symbols/s
constexpr float kBin_Hz = 100.0f;

// The four FLEX tones, lowest first, and the symbol the slicer gives each.
constexpr float kTones[4] = {-4800.0f, -1600.0f, 1600.0f, 4800.0f};
constexpr unsigned char kSymbols[4] = {0, 1, 3, 2};

// A discriminator's output for a 4-level FSK signal: radians per sample on
// the imaginary part, each symbol one of the given tones (indices into
// kTones) at random, shifted by offset Hz. tone[i] is sample i's tone index.
struct FskStream {
    std::vector<C> samples;
    std::vector<int> tone;
};

void appendFsk(FskStream& s, uint32_t symbols, float offset, const std::vector<int>& tones, uint32_t seed,
               float noiseHz = 0.0f)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(kTwoPi * noiseHz / kRate));
    for (uint32_t k = 0; k < symbols; ++k) {
        const int t = tones[rng() % tones.size()];
        const auto step = static_cast<float>(kTwoPi * (kTones[t] + offset) / kRate);
        for (uint32_t i = 0; i < kSamplesPerSymbol; ++i) {
            s.samples.push_back(C(0.5f, noiseHz > 0.0f ? step + noise(rng) : step));
            s.tone.push_back(t);
        }
    }
}

float hzOf(const C& sample) { return static_cast<float>(sample.im * kRate / kTwoPi); }

void configure(FSKBalancer& balancer)
{
    balancer.setDeviation(4800.0f);
    balancer.setBinWidth(kBin_Hz);
}

void configure(FSKDecoder<unsigned char>& slicer)
{
    slicer.setLevels(-4800.0f, 0, -1600.0f, 1, 1600.0f, 3, 4800.0f, 2);
}

Chunk<C> chunkOf(std::vector<C>& samples, uint32_t from, uint32_t count, uint32_t rate = kRate)
{
    Chunk<C> in;
    in.samples = samples.data() + from;
    in.count = count;
    in.sampleRate = rate;
    in.centerFreq = 152.5e6;
    return in;
}

// Balances the whole stream in one chunk; checks every output sample: the
// real part unchanged, the tone within one bin of its nominal frequency, and
// the slicer's symbol. Returns the offset the last block was corrected by.
float balanceAndSlice(FskStream& s)
{
    FSKBalancer balancer;
    configure(balancer);
    FSKDecoder<unsigned char> slicer;
    configure(slicer);
    Chunk<C> balanced;
    balancer.process(chunkOf(s.samples, 0, static_cast<uint32_t>(s.samples.size())), &balanced);
    const uint32_t block = static_cast<uint32_t>(kRate * FSKBalancer::kBlock_s);
    EXPECT_EQ(balanced.count, s.samples.size() / block * block);
    EXPECT_EQ(balanced.sampleRate, kRate);
    Chunk<unsigned char> symbols;
    slicer.process(balanced, &symbols);
    EXPECT_EQ(symbols.count, balanced.count);
    int off = 0, wrong = 0;
    for (uint32_t i = 0; i < balanced.count; ++i) {
        EXPECT_EQ(balanced.samples[i].re, 0.5f);
        const float residual = hzOf(balanced.samples[i]) - kTones[s.tone[i]];
        if (std::fabs(residual) > kBin_Hz + 0.5f && off++ < 3)
            ADD_FAILURE() << "sample " << i << " (block " << i / block << "): " << residual << " Hz from its tone";
        if (symbols.samples[i] != kSymbols[s.tone[i]] && wrong++ < 3)
            ADD_FAILURE() << "sample " << i << ": symbol " << int(symbols.samples[i]) << ", sent "
                          << int(kSymbols[s.tone[i]]);
    }
    EXPECT_EQ(off, 0) << "samples more than a bin off";
    EXPECT_EQ(wrong, 0) << "samples sliced wrong";
    delete[] balanced.samples;
    delete[] symbols.samples;
    return balancer.lastOffset();
}

} // namespace

// ---------------------------------------------------------------------------
// FSKBalancer and the slicer behind it

// Random 4-level symbols with a carrier offset come out with every tone within
// one 100 Hz bin of its nominal frequency, from the first block on, and slice
// to their symbols; the whole searchable range of offsets, -9200 .. +9100 Hz.
TEST(FSKBalancer, TakesTheCarrierOffsetOff)
{
    for (float offset : {700.0f, -700.0f, 0.0f, 730.0f, -730.0f, 2450.0f, -2450.0f, 50.0f, -50.0f, -140.0f, 4000.0f,
                         -6320.0f, 9100.0f, -9200.0f}) {
        SCOPED_TRACE(testing::Message() << offset << " Hz");
        FskStream s;
        appendFsk(s, 1600, offset, {0, 1, 2, 3}, 5);
        EXPECT_NEAR(balanceAndSlice(s), offset, kBin_Hz);
    }
}

// A stretch of only two tones 6400 Hz apart ({-4800, +1600} or {-1600, +4800},
// as FLEX 6400/4 sends every second symbol when three phases idle) cannot
// tell its offset; the one found in the four-tone stretch before it stays.
TEST(FSKBalancer, TwoToneStretchKeepsTheOffsetFoundBefore)
{
    struct Case {
        float offset;
        std::vector<int> tones;
    };
    const Case cases[] = {
        {700.0f, {0, 2}}, {700.0f, {1, 3}}, {-2400.0f, {0, 2}}, {-2400.0f, {1, 3}}, {3100.0f, {0, 2}}, {0.0f, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " Hz, tones " << c.tones[0] << " and " << c.tones[1]);
        FskStream fourTones;
        appendFsk(fourTones, 640, c.offset, {0, 1, 2, 3}, 7); // six blocks
        const float before = balanceAndSlice(fourTones);
        ASSERT_NEAR(before, c.offset, kBin_Hz);

        FskStream s;
        appendFsk(s, 640, c.offset, {0, 1, 2, 3}, 7);
        appendFsk(s, 3200, c.offset, c.tones, 8); // a second of two tones
        EXPECT_EQ(balanceAndSlice(s), before);
    }
}

// Offsets beyond the searchable range are not found: the estimate stays
// within -9200 .. +9100 Hz, more than a bin from the offset.
TEST(FSKBalancer, OffsetsBeyondTheRangeAreNotFound)
{
    for (float offset : {-9600.0f, -10000.0f, -12000.0f, 9500.0f, 10000.0f, 12000.0f}) {
        SCOPED_TRACE(testing::Message() << offset << " Hz");
        FskStream s;
        appendFsk(s, 1600, offset, {0, 1, 2, 3}, 5);
        FSKBalancer balancer;
        configure(balancer);
        Chunk<C> out;
        balancer.process(chunkOf(s.samples, 0, static_cast<uint32_t>(s.samples.size())), &out);
        delete[] out.samples;
        EXPECT_GE(balancer.lastOffset(), -9200.0f);
        EXPECT_LE(balancer.lastOffset(), 9100.0f);
        EXPECT_GT(std::fabs(balancer.lastOffset() - offset), kBin_Hz);
    }
}

// The slicer gives the symbol of the highest level whose threshold, the
// midpoint between it and the level below, a sample exceeds; the thresholds
// follow each chunk's sample rate.
TEST(FSKDecoder, SlicesAtTheMidpointsBetweenLevels)
{
    struct Case {
        float hz;
        unsigned char symbol;
    };
    const Case cases[] = {
        {-9000.0f, 0}, {-4800.0f, 0}, {-3210.0f, 0}, {-3190.0f, 1}, {-1600.0f, 1}, {-10.0f, 1}, {0.0f, 1},
        {10.0f, 3},    {1600.0f, 3},  {3190.0f, 3},  {3210.0f, 2},  {4800.0f, 2},  {9000.0f, 2},
    };
    for (uint32_t rate : {64000u, 32000u, 256000u}) {
        SCOPED_TRACE(rate);
        std::vector<C> samples;
        for (const Case& c : cases)
            samples.push_back(C(1.0f, static_cast<float>(kTwoPi * c.hz / rate)));
        FSKDecoder<unsigned char> slicer;
        configure(slicer);
        Chunk<unsigned char> out;
        slicer.process(chunkOf(samples, 0, static_cast<uint32_t>(samples.size()), rate), &out);
        ASSERT_EQ(out.count, std::size(cases));
        EXPECT_EQ(out.sampleRate, rate);
        EXPECT_EQ(out.centerFreq, 152.5e6);
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(int(out.samples[i]), int(cases[i].symbol)) << cases[i].hz << " Hz";
        delete[] out.samples;
    }
}

// ---------------------------------------------------------------------------
// BitRateDetector

namespace {

// Appends `count` bits at bitRate, 64000 samples/s, bit k on the samples
// [k·64000/rate, (k+1)·64000/rate) of the stretch: a first run of `lead` bits
// at the level opposite to the stream's last, then alternating bits; with a
// seed, random bits.
void appendBits(std::vector<bool>& bits, uint32_t bitRate, uint32_t count, uint32_t lead = 1, uint32_t seed = 0)
{
    const bool first = bits.empty() ? true : !bits.back();
    std::mt19937 rng(seed);
    std::vector<bool> values(count);
    for (uint32_t k = 0; k < count; ++k) {
        if (seed != 0)
            values[k] = (rng() & 1u) != 0;
        else
            values[k] = (k < lead ? 0 : k - lead + 1) % 2 == 0 ? first : !first;
    }
    for (uint64_t i = 0; i * bitRate / kRate < count; ++i)
        bits.push_back(values[i * bitRate / kRate]);
}

// Each output bit's rate, from the chunks' bitRate; pulls once per input
// chunk, then with no input until nothing more comes.
struct Voted {
    std::vector<bool> bits;
    std::vector<uint32_t> rates;
    float scores[2];
};

// A detector voting between 512 and 1200 bit/s, pulled by hand from a
// harness source, with a sink that counts its notifications.
struct DetectorRig {
    DetectorRig()
    {
        detector.setRates(512, 1200, 0, 0, 0, 0, 0, 0);
        detector.setSource(&source);
        detector.setSink(&sink);
    }
    BitRateDetector detector;
    HarnessSource<bool> source{StreamHeader{0.0, kRate, 0, 0.0f}};
    CountingSink<bool> sink;
};

Voted vote(const std::vector<bool>& bits, const std::vector<uint32_t>& sizes)
{
    DetectorRig rig;
    auto& [detector, source, sink] = rig;
    Voted v;
    int chunks = 0;
    auto take = [&](Chunk<bool>& chunk) {
        if (!chunk.samples)
            return false;
        EXPECT_GT(chunk.count, 0u);
        EXPECT_EQ(chunk.sampleRate, kRate);
        ++chunks;
        for (uint32_t i = 0; i < chunk.count; ++i) {
            v.bits.push_back(chunk.samples[i]);
            v.rates.push_back(chunk.bitRate);
        }
        delete[] chunk.samples;
        return true;
    };
    size_t offset = 0;
    for (uint32_t n : sizes) {
        source.push(bits.begin() + static_cast<std::ptrdiff_t>(offset),
                    bits.begin() + static_cast<std::ptrdiff_t>(offset + n));
        offset += n;
        Chunk<bool> chunk;
        detector.getChunk(&chunk);
        take(chunk);
    }
    for (;;) {
        Chunk<bool> chunk;
        detector.getChunk(&chunk);
        if (!take(chunk))
            break;
    }
    EXPECT_FALSE(detector.holdsVotedBits());
    EXPECT_EQ(sink.notifications, chunks);
    v.scores[0] = detector.score(0);
    v.scores[1] = detector.score(1);
    detector.setSource(nullptr);
    return v;
}

constexpr uint32_t kVoteBlock = 64; // 1 ms at 64000 samples/s

} // namespace

// Alternating bits vote for their rate from the block of the first change
// that scores on; the blocks before any change answer 512 (equal scores keep
// the first candidate). Random bits settle on their rate as well.
TEST(BitRateDetector, VotesForTheRateOfTheRuns)
{
    struct Case {
        const char* name;
        uint32_t bitRate;
        uint32_t lead;     // bits of the first run
        uint32_t seed;     // 0: alternating, else random bits
        size_t firstVoted; // first sample of the rate's vote (with random bits, the first checked)
        float firstRun[2]; // what the first run scores for 512 and 1200 (alternating bits)
    };
    const Case cases[] = {
        {"1200 alternating", 1200, 1, 0, 0, {0, 1}},             // first change at sample 54, in block 0
        {"512 alternating", 512, 1, 0, 0, {1, 0}},               // 512 before and after the first change
        {"1200 after a three-bit run", 1200, 3, 0, 128, {0, 1}}, // first change at 160, in block 2
        // The first change at 374 (block 5) ends a run of 7 · 53.4 and 3 · 124.7
        // samples: both score, the tie answers 512; the next, at 427, is 1200's.
        {"1200 after a seven-bit run", 1200, 7, 0, 384, {1, 1}},
        {"1200 random bits", 1200, 1, 11, 12800, {}},
        {"512 random bits", 512, 1, 12, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<bool> bits;
        appendBits(bits, c.bitRate, c.bitRate / 2, c.lead, c.seed); // half a second
        const Voted v = vote(bits, cutSizes(static_cast<uint32_t>(bits.size()), Cutting::Random, 4, 200));
        ASSERT_EQ(v.bits.size(), bits.size() / kVoteBlock * kVoteBlock);
        for (size_t i = 0; i < v.bits.size(); ++i)
            ASSERT_EQ(v.bits[i], bits[i]) << "the bits pass unchanged: " << i;
        for (size_t i = 0; i < v.rates.size(); ++i) {
            const uint32_t expected = i < c.firstVoted ? 512 : c.bitRate;
            if (c.seed == 0 || i >= c.firstVoted) {
                ASSERT_EQ(v.rates[i], expected) << "sample " << i;
            }
        }
        if (c.seed != 0)
            continue;
        // Every change among the voted bits scores, those on a block's first
        // bit included (1200 bit/s: every 320 samples); after the first run,
        // each one-bit run scores 1 for its own rate alone.
        float scores[2] = {c.firstRun[0], c.firstRun[1]};
        const int own = c.bitRate == 512 ? 0 : 1;
        bool first = true;
        for (size_t i = 1; i < v.bits.size(); ++i) {
            if (bits[i] == bits[i - 1])
                continue;
            if (!first) {
                scores[0] *= BitRateDetector::kDecay;
                scores[1] *= BitRateDetector::kDecay;
                scores[own] += 1.0f;
            }
            first = false;
        }
        EXPECT_FLOAT_EQ(v.scores[0], scores[0]);
        EXPECT_FLOAT_EQ(v.scores[1], scores[1]);
    }
}

// The vote holds per block of the stream, so every bit gets the same rate,
// and the scores end the same, however the stream is cut: into the blocks,
// at every level change (the change the first sample of a chunk), one sample
// either side of the changes, one sample at a time, or at random.
TEST(BitRateDetector, RatesAndScoresDoNotDependOnTheCuts)
{
    std::vector<bool> bits;
    appendBits(bits, 512, 128);  // 0.25 s
    appendBits(bits, 1200, 300); // 0.25 s
    appendBits(bits, 512, 64);   // 0.125 s
    appendBits(bits, 512, 51, 1, 21);
    appendBits(bits, 1200, 120, 1, 22);
    const auto total = static_cast<uint32_t>(bits.size());

    std::vector<uint32_t> runs; // one chunk a run: each chunk begins with a change
    for (uint32_t i = 1, start = 0; i <= total; ++i)
        if (i == total || bits[i] != bits[i - 1]) {
            runs.push_back(i - start);
            start = i;
        }
    auto shifted = [&](int by) {
        std::vector<uint32_t> sizes = runs;
        sizes.front() = static_cast<uint32_t>(static_cast<int>(sizes.front()) + by);
        sizes.back() = static_cast<uint32_t>(static_cast<int>(sizes.back()) - by);
        return sizes;
    };

    const Voted whole = vote(bits, {total});
    ASSERT_EQ(whole.rates.size(), total / kVoteBlock * kVoteBlock);
    // The fixture: the vote changes, back and forth.
    int changes = 0;
    for (size_t i = 1; i < whole.rates.size(); ++i)
        changes += whole.rates[i] != whole.rates[i - 1] ? 1 : 0;
    ASSERT_GE(changes, 3);
    EXPECT_EQ(whole.rates.front(), 512u);

    struct Cut {
        const char* name;
        std::vector<uint32_t> sizes;
    };
    const Cut cuts[] = {
        {"blocks", cutSizes(total, Cutting::Random, 1, 1, kVoteBlock)},
        {"at every change", runs},
        {"one sample before every change", shifted(-1)},
        {"one sample after every change", shifted(+1)},
        {"one sample a chunk", std::vector<uint32_t>(total, 1)},
        {"random", cutSizes(total, Cutting::Random, 5, 300)},
        {"tiny random", cutSizes(total, Cutting::Random, 6, 4)},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const Voted got = vote(bits, cut.sizes);
        EXPECT_EQ(got.bits, whole.bits);
        EXPECT_EQ(got.rates, whole.rates);
        EXPECT_EQ(got.scores[0], whole.scores[0]);
        EXPECT_EQ(got.scores[1], whole.scores[1]);
    }
}

// A chunk carries one rate: it ends where the vote changes, and the bits
// after the change follow at the next pull, one with no input included.
TEST(BitRateDetector, OutputEndsWhereTheVoteChanges)
{
    std::vector<bool> bits;
    appendBits(bits, 512, 64);
    appendBits(bits, 1200, 300);
    DetectorRig rig;
    auto& [detector, source, sink] = rig;
    source.push(bits);

    Chunk<bool> first;
    detector.getChunk(&first);
    ASSERT_NE(first.samples, nullptr);
    EXPECT_EQ(first.bitRate, 512u);
    EXPECT_EQ(first.count % kVoteBlock, 0u);
    EXPECT_LT(first.count, bits.size());
    EXPECT_TRUE(detector.holdsVotedBits());
    EXPECT_EQ(sink.notifications, 1);

    Chunk<bool> second; // the source has nothing more
    detector.getChunk(&second);
    ASSERT_NE(second.samples, nullptr);
    EXPECT_EQ(second.bitRate, 1200u);
    EXPECT_EQ(first.count + second.count, bits.size() / kVoteBlock * kVoteBlock);
    EXPECT_FALSE(detector.holdsVotedBits());
    EXPECT_EQ(sink.notifications, 2);
    for (uint32_t i = 0; i < second.count; ++i)
        ASSERT_EQ(second.samples[i], bits[first.count + i]) << i;
    delete[] first.samples;
    delete[] second.samples;

    Chunk<bool> none;
    detector.getChunk(&none);
    EXPECT_EQ(none.samples, nullptr);
    EXPECT_EQ(sink.notifications, 2);
    detector.setSource(nullptr);
}

// ---------------------------------------------------------------------------
// Chunks without samples

namespace {

// Hands out queued chunks, one a pull: with samples, with a zero-length
// array, or nothing at all.
template <class T>
class ScriptedSource : public Source<T> {
public:
    ~ScriptedSource()
    {
        for (Chunk<T>& c : m_pending)
            delete[] c.samples;
    }
    void push(const std::vector<T>& samples) { pushArray(samples, static_cast<uint32_t>(samples.size())); }
    void pushZeroCount() { pushArray({}, 0); }
    void pushNothing() { m_pending.push_back(Chunk<T>()); }

    void getChunk(Chunk<T>* chunk) override
    {
        if (m_pending.empty())
            return;
        *chunk = m_pending.front();
        m_pending.pop_front();
    }

private:
    void pushArray(const std::vector<T>& samples, uint32_t count)
    {
        Chunk<T> c;
        c.samples = new T[count];
        for (uint32_t i = 0; i < count; ++i)
            c.samples[i] = samples[i];
        c.count = count;
        c.sampleRate = kRate;
        c.bitRate = 1200;
        c.sequence = m_sequence++;
        m_pending.push_back(c);
    }

    std::deque<Chunk<T>> m_pending;
    uint32_t m_sequence = 0;
};

// No input, then a zero-length one, then short input (shorter than the
// block's unit of work, if it has one): nothing comes out and nothing
// downstream is notified; then `enough` samples: one notification.
template <class Out, class In, class Block>
void expectNoNotifyWithoutOutput(Block& block, const std::vector<In>& shortInput, const std::vector<In>& enough,
                                 bool producesSamples)
{
    ScriptedSource<In> source;
    CountingSink<Out> sink;
    block.setSource(&source);
    block.setSink(&sink);
    source.pushNothing();
    source.pushZeroCount();
    if (!shortInput.empty())
        source.push(shortInput);
    for (int i = 0; i < 3; ++i) {
        Chunk<Out> chunk;
        block.getChunk(&chunk);
        EXPECT_EQ(chunk.samples, nullptr) << "pull " << i;
        EXPECT_EQ(chunk.count, 0u) << "pull " << i;
        EXPECT_EQ(sink.notifications, 0) << "pull " << i;
        delete[] chunk.samples;
    }
    source.push(enough);
    Chunk<Out> chunk;
    block.getChunk(&chunk);
    EXPECT_EQ(sink.notifications, 1);
    if (producesSamples) {
        EXPECT_NE(chunk.samples, nullptr);
        EXPECT_GT(chunk.count, 0u);
    }
    delete[] chunk.samples;
    block.setSource(nullptr);
    block.setSink(nullptr);
}

} // namespace

TEST(PagingBlocks, ChunkWithoutSamplesNotifiesNobody)
{
    const std::vector<C> frequencies(4096, C(1.0f, 0.1f));
    {
        SCOPED_TRACE("FSKBalancer");
        FSKBalancer balancer;
        configure(balancer);
        // 1000 samples do not complete a block of 2048.
        expectNoNotifyWithoutOutput<C, C>(balancer, std::vector<C>(1000, C(1.0f, 0.1f)), frequencies, true);
    }
    {
        SCOPED_TRACE("FSKDecoder");
        FSKDecoder<unsigned char> slicer;
        configure(slicer);
        expectNoNotifyWithoutOutput<unsigned char, C>(slicer, {}, frequencies, true);
    }
    {
        SCOPED_TRACE("BitRateDetector");
        BitRateDetector detector;
        detector.setRates(512, 1200, 0, 0, 0, 0, 0, 0);
        // 50 bits do not complete a vote block of 64.
        expectNoNotifyWithoutOutput<bool, bool>(detector, std::vector<bool>(50, true), std::vector<bool>(500, true),
                                                true);
    }
    {
        SCOPED_TRACE("POCSAGDecoder");
        POCSAGDecoder decoder;
        expectNoNotifyWithoutOutput<char, bool>(decoder, {}, std::vector<bool>(500, true), false);
    }
    {
        SCOPED_TRACE("FLEXDecoder");
        FLEXDecoder decoder;
        expectNoNotifyWithoutOutput<char, unsigned char>(decoder, {}, std::vector<unsigned char>(500, 2), false);
    }
}

// ---------------------------------------------------------------------------
// Chunk invariance

namespace {

std::vector<ChunkInvarianceCase> invarianceCases()
{
    std::vector<ChunkInvarianceCase> cases;

    // Noisy 4-level FSK: an offset, a stretch of two tones, a jump of the offset.
    auto fsk = std::make_shared<FskStream>();
    appendFsk(*fsk, 1000, 700.0f, {0, 1, 2, 3}, 1, 250.0f);
    appendFsk(*fsk, 1200, 700.0f, {0, 2}, 2, 250.0f);
    appendFsk(*fsk, 1500, -2230.0f, {0, 1, 2, 3}, 3, 250.0f);
    appendFsk(*fsk, 1331, 4410.0f, {1, 3}, 4, 400.0f);
    cases.push_back({"FSKBalancer", static_cast<uint32_t>(fsk->samples.size()),
                     [fsk](const std::vector<uint32_t>& sizes) {
                         FSKBalancer balancer;
                         configure(balancer);
                         std::vector<double> out;
                         for (const C& c : runChunked<C, C>(balancer, fsk->samples, sizes,
                                                            StreamHeader{0.0, kRate, 0, 0.0f})) {
                             out.push_back(c.re);
                             out.push_back(c.im);
                         }
                         out.push_back(balancer.lastOffset());
                         return out;
                     }});

    // Sliced bits: the two rates in turn, random bits, and single-sample glitches.
    auto bits = std::make_shared<std::vector<bool>>();
    appendBits(*bits, 512, 100);
    appendBits(*bits, 1200, 250, 1, 31);
    appendBits(*bits, 512, 80, 1, 32);
    appendBits(*bits, 1200, 300);
    std::mt19937 rng(33);
    for (size_t i = 0; i < bits->size(); ++i)
        if (rng() % 300 == 0)
            (*bits)[i] = !(*bits)[i];
    cases.push_back({"BitRateDetector", static_cast<uint32_t>(bits->size()),
                     [bits](const std::vector<uint32_t>& sizes) {
                         const Voted v = vote(*bits, sizes);
                         std::vector<double> out;
                         for (size_t i = 0; i < v.bits.size(); ++i) {
                             out.push_back(v.bits[i] ? 1.0 : 0.0);
                             out.push_back(v.rates[i]);
                         }
                         out.push_back(v.scores[0]);
                         out.push_back(v.scores[1]);
                         return out;
                     }});
    return cases;
}

} // namespace

// Every paging block that keeps state across chunks treats a stream the same
// however it is cut: as one chunk, in 8192-sample blocks, or
// in random sizes down to a few samples.
TEST(PagingChunkInvariance, OutputDoesNotDependOnHowTheStreamIsCut)
{
    for (const ChunkInvarianceCase& c : invarianceCases())
        expectSameHoweverCut(c);
}
