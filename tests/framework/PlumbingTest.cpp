#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "CaptureFrontEnd.h"
#include "Merger.h"
#include "Passthru.h"
#include "Services.h"
#include "Splitter.h"
#include "TestBlocks.h"

using Clock = std::chrono::steady_clock;

namespace {

double millisecondsSince(Clock::time_point begin)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// ---- Splitter

// distribute gives every output a copy and leaves the array to the caller;
// distributeTaking gives the array itself to the last output and copies to
// the others. Either way every output is notified once and holds the chunk
// once; every array is freed once (the sanitizer build's leak and
// double-free checks).
TEST(Splitter, DistributeGivesEveryOutputTheChunkAndNotifiesIt)
{
    for (const bool taking : {false, true}) {
        SCOPED_TRACE(taking ? "distributeTaking" : "distribute");
        Splitter<Sample, 3> splitter;
        RecordingSink sinks[3];
        for (size_t i = 0; i < 3; ++i)
            sinks[i].setSource(&splitter.output(i));

        Chunk<Sample> in = makeChunk(1000, 42);
        const std::vector<Sample> sent(in.samples, in.samples + in.count);
        const Sample* const handed = in.samples;
        if (taking)
            splitter.distributeTaking(in);
        else
            splitter.distribute(in);

        std::set<const Sample*> arrays;
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sinks[i].notifications(), 1);
            Chunk<Sample> out;
            splitter.output(i).getChunk(&out);
            ASSERT_NE(out.samples, nullptr);
            EXPECT_TRUE(arrays.insert(out.samples).second) << "array shared with another chunk";
            EXPECT_EQ(out.samples == handed, taking && i == 2);
            expectSameHeader(out, in);
            EXPECT_TRUE(std::equal(out.samples, out.samples + out.count, sent.begin(), [](Sample a, Sample b) {
                return a.re == b.re && a.im == b.im;
            }));
            delete[] out.samples;

            Chunk<Sample> none;
            splitter.output(i).getChunk(&none);
            EXPECT_EQ(none.samples, nullptr);
        }
        if (!taking)
            delete[] in.samples; // still the caller's
    }
}

TEST(Splitter, StartedSplitterCopiesEveryPulledChunkToEveryOutput)
{
    // The pulled arrays are the worker's to free; the leak check of the
    // sanitizer build catches one that is not.
    constexpr uint32_t kChunks = 5;
    ScriptedSource source;
    for (uint32_t i = 0; i < kChunks; ++i)
        source.push(makeChunk(1000, i));
    Splitter<Sample, 3> splitter;
    splitter.setSource(&source);
    splitter.start();
    source.notifySink();
    EXPECT_TRUE(waitUntil([&] { return source.pulled() == kChunks; }));
    splitter.stop();

    for (size_t i = 0; i < 3; ++i) {
        std::vector<uint32_t> sequences;
        for (;;) {
            Chunk<Sample> c;
            splitter.output(i).getChunk(&c);
            if (!c.samples)
                break;
            sequences.push_back(c.sequence);
            delete[] c.samples;
        }
        EXPECT_EQ(sequences, (std::vector<uint32_t>{0, 1, 2, 3, 4})) << "output " << i;
    }
}

namespace {

// Queues `chunks` chunks of 128 KiB (sequences 0, 1, ...) on source and starts
// splitter on it with a hold-back limit of 256 KiB.
void startHeldBack(ScriptedSource& source, Splitter<Sample, 2>& splitter, uint32_t chunks)
{
    for (uint32_t i = 0; i < chunks; ++i)
        source.push(makeChunk(16384, i));
    splitter.setHoldBack(256 * 1024);
    splitter.setSource(&source);
    splitter.start();
    source.notifySink();
}

// Takes every chunk queued on output; returns how many there were.
size_t drain(Splitter<Sample, 2>::SubSource& output)
{
    size_t n = 0;
    for (Chunk<Sample> c; output.getChunk(&c), c.samples; c = Chunk<Sample>()) {
        ++n;
        delete[] c.samples;
    }
    return n;
}

} // namespace

// With a hold-back limit, a source faster than a slow branch waits for it: 60
// chunks of 128 KiB (twice what an output holds before it drops) all reach the
// slow branch. A branch nobody drains is waited for only a bounded time, so
// the other branches still get every chunk.
TEST(Splitter, HoldBackWaitsForASlowBranchButNotForADeadOne)
{
    {
        constexpr uint32_t kChunks = 60;
        ScriptedSource source;
        Splitter<Sample, 2> splitter;
        startHeldBack(source, splitter, kChunks);
        std::vector<uint32_t> slow;
        size_t fast = 0;
        EXPECT_TRUE(waitUntil([&] {
            fast += drain(splitter.output(0));
            Chunk<Sample> c;
            splitter.output(1).getChunk(&c);
            if (c.samples) {
                slow.push_back(c.sequence);
                delete[] c.samples;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return slow.size() == kChunks && fast == kChunks;
        }, std::chrono::seconds(30)));
        splitter.stop();
        std::vector<uint32_t> expected(kChunks);
        for (uint32_t i = 0; i < kChunks; ++i)
            expected[i] = i;
        EXPECT_EQ(slow, expected);
    }
    {
        constexpr uint32_t kChunks = 6; // 4 fill the undrained output past the limit
        ScriptedSource source;
        Splitter<Sample, 2> splitter;
        startHeldBack(source, splitter, kChunks);
        EXPECT_TRUE(waitUntil([&] { return source.pulled() == kChunks; }, std::chrono::seconds(30)));
        splitter.stop();
        EXPECT_EQ(drain(splitter.output(0)), kChunks);
    }
}

TEST(Splitter, OutputNobodyPullsKeepsTheNewestFourMebibytesAndReportsTheLoss)
{
    constexpr uint32_t kChunkSamples = 16384; // 131072 bytes: 32 fill an output
    constexpr uint32_t kChunks = 40;
    CaptureFrontEnd frontEnd;
    SetSubtitleText(1, "", 0.0f);

    Splitter<Sample, 3> splitter;
    splitter.output(0).setRole("RDS");
    for (uint32_t s = 0; s < kChunks; ++s) {
        Chunk<Sample> in = makeChunk(kChunkSamples, s);
        splitter.distribute(in);
        delete[] in.samples;
        for (size_t i = 1; i < 3; ++i) {
            Chunk<Sample> out;
            splitter.output(i).getChunk(&out);
            EXPECT_EQ(out.sequence, s) << "output " << i;
            delete[] out.samples;
        }
    }

    std::vector<uint32_t> kept;
    uint64_t bytes = 0;
    for (;;) {
        Chunk<Sample> c;
        splitter.output(0).getChunk(&c);
        if (!c.samples)
            break;
        kept.push_back(c.sequence);
        bytes += uint64_t(c.count) * sizeof(Sample);
        delete[] c.samples;
    }
    std::vector<uint32_t> newest;
    for (uint32_t s = kChunks - 32; s < kChunks; ++s)
        newest.push_back(s);
    EXPECT_EQ(kept, newest);
    EXPECT_EQ(bytes, 4194304u);

    ComputeSubtitleText();
    EXPECT_NE(frontEnd.lastTitle().find("::writeSamples (RDS queue)]"), std::string::npos)
        << frontEnd.lastTitle();
    SetSubtitleText(1, "", 0.0f);
}

// ---- Merger

// Input 0 carries (j, 5000 + j), input 1 carries (-1 - j, -5000 - j), and
// input 1's header differs in every field but the sequence, so that the
// output shows where each part came from.
Chunk<Sample> mergerInput(int input, uint32_t count, uint32_t sequence)
{
    Chunk<Sample> c = makeChunk(count, sequence);
    for (uint32_t j = 0; j < count; ++j) {
        const float f = static_cast<float>(j);
        c.samples[j] = input == 0 ? Sample(f, 5000.0f + f) : Sample(-1.0f - f, -5000.0f - f);
    }
    if (input == 1) {
        c.centerFreq += 1.0;
        c.sampleRate += 1;
        c.bitRate += 1;
        c.clockError *= 2.0f;
    }
    return c;
}

struct MergerInputs {
    ScriptedSource in[2];
    Merger<Sample, 2> merger;
    MergerInputs()
    {
        merger.setInput(0, &in[0]);
        merger.setInput(1, &in[1]);
    }
};

TEST(Merger, BothInputsEmptyReturnsAtOnce)
{
    MergerInputs m;
    Chunk<Sample> out;
    const auto begin = Clock::now();
    m.merger.getChunk(&out);
    EXPECT_LT(millisecondsSince(begin), 50.0);
    EXPECT_EQ(out.samples, nullptr);
}

struct PairingCase {
    const char* name;
    std::vector<uint32_t> sequences[2]; // what each input yields, in order
};

void PrintTo(const PairingCase& c, std::ostream* os)
{
    *os << c.name;
}

class MergerPairing : public ::testing::TestWithParam<PairingCase> {};

// The input that is behind is pulled again until it reaches the other's
// sequence; the chunks it skips are dropped.
TEST_P(MergerPairing, PairsTheChunksOfTheLaterSequence)
{
    constexpr uint32_t kCount = 256;
    constexpr uint32_t kTarget = 7;
    MergerInputs m;
    Chunk<Sample> input0Target;
    for (int n = 0; n < 2; ++n)
        for (uint32_t s : GetParam().sequences[n]) {
            Chunk<Sample> c = mergerInput(n, kCount, s);
            if (n == 0 && s == kTarget)
                input0Target = c;
            m.in[n].push(c);
        }
    RecordingSink downstream;
    downstream.setSource(&m.merger);

    Chunk<Sample> out;
    m.merger.getChunk(&out);
    ASSERT_NE(out.samples, nullptr);
    for (int n = 0; n < 2; ++n)
        EXPECT_EQ(m.in[n].pulled(), GetParam().sequences[n].size()) << "input " << n;
    expectSameHeader(out, input0Target);
    for (uint32_t j = 0; j < kCount; ++j) {
        ASSERT_EQ(out.samples[j].re, static_cast<float>(j)) << j;
        ASSERT_EQ(out.samples[j].im, -5000.0f - static_cast<float>(j)) << j;
    }
    EXPECT_EQ(downstream.notifications(), 1);
    delete[] out.samples;
}

INSTANTIATE_TEST_SUITE_P(Sequences, MergerPairing,
                         ::testing::Values(PairingCase{"InStep", {{7}, {7}}},
                                           PairingCase{"Input0Behind", {{5, 6, 7}, {7}}},
                                           PairingCase{"Input0SkipsOne", {{5, 7}, {7}}},
                                           PairingCase{"Input1Behind", {{7}, {5, 6, 7}}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Merger, SilentInputMakesItGiveUpAfterItsRoundsAndDropTheOther)
{
    for (int silent = 0; silent < 2; ++silent) {
        SCOPED_TRACE(silent);
        MergerInputs m;
        m.in[1 - silent].push(mergerInput(1 - silent, 64, 3));
        Chunk<Sample> out;
        const auto begin = Clock::now();
        m.merger.getChunk(&out);
        const double took = millisecondsSince(begin);
        EXPECT_EQ(out.samples, nullptr);
        // About 100 rounds of 1 ms.
        EXPECT_GE(took, 90.0);
        EXPECT_LT(took, 5000.0);
        // The chunk was taken, so the merger owned it; the leak check tells it was freed.
        EXPECT_EQ(m.in[1 - silent].pulled(), 1u);
    }
}

TEST(Merger, OutputHasInput0sLengthAndOnlyTheCommonPartIsMerged)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{1024, 1000}, {1000, 1024}};
    for (const auto& [count0, count1] : cases) {
        SCOPED_TRACE(testing::Message() << count0 << " and " << count1);
        MergerInputs m;
        m.in[0].push(mergerInput(0, count0, 1));
        m.in[1].push(mergerInput(1, count1, 1));
        Chunk<Sample> out;
        m.merger.getChunk(&out);
        ASSERT_NE(out.samples, nullptr);
        ASSERT_EQ(out.count, count0);
        const uint32_t common = std::min(count0, count1);
        for (uint32_t j = 0; j < count0; ++j) {
            const float f = static_cast<float>(j);
            ASSERT_EQ(out.samples[j].re, f) << j;
            ASSERT_EQ(out.samples[j].im, j < common ? -5000.0f - f : 5000.0f + f) << j;
        }
        delete[] out.samples;
    }
}

// ---- Passthru

TEST(Passthru, HandsChunksOnUnchangedAndNotifiesDownstream)
{
    ScriptedSource source;
    Chunk<Sample> pushed[2] = {makeChunk(100, 1), makeChunk(50, 2)};
    for (const Chunk<Sample>& c : pushed)
        source.push(c);
    Passthru<Sample> passthru;
    passthru.setSource(&source);
    RecordingSink downstream;
    downstream.setSource(&passthru);

    for (int i = 0; i < 2; ++i) {
        Chunk<Sample> out;
        passthru.getChunk(&out);
        EXPECT_EQ(out.samples, pushed[i].samples); // the same array: no copy
        expectSameHeader(out, pushed[i]);
        EXPECT_EQ(downstream.notifications(), i + 1);
        delete[] out.samples;
    }
    Chunk<Sample> none;
    passthru.getChunk(&none);
    EXPECT_EQ(none.samples, nullptr);
    EXPECT_EQ(downstream.notifications(), 2) << "notified without data";

    source.notifySink(); // the upstream's notice travels on through the passthru
    EXPECT_EQ(downstream.notifications(), 3);
}

TEST(Passthru, WithoutASourceGivesNothing)
{
    Passthru<Sample> passthru;
    RecordingSink downstream;
    downstream.setSource(&passthru);
    Chunk<Sample> out;
    passthru.getChunk(&out);
    EXPECT_EQ(out.samples, nullptr);
    EXPECT_EQ(out.count, 0u);
    EXPECT_EQ(downstream.notifications(), 0);
}

} // namespace
