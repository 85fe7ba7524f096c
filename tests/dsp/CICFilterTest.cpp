#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "CICFilter.h"
#include "ChunkHarness.h"
#include "SimdLevels.h"

namespace {

using C = Complex<float>;

// One stage on a whole stream, straight from the kernel with zeros before
// x[0]: y[k] = 0.125·(x[2k−2] + x[2k+1]) + 0.375·(x[2k−1] + x[2k]).
std::vector<C> referenceStage(const std::vector<C>& x)
{
    auto at = [&x](ptrdiff_t i) { return i < 0 ? C(0.0f, 0.0f) : x[static_cast<size_t>(i)]; };
    std::vector<C> y(x.size() / 2);
    for (ptrdiff_t k = 0; k < static_cast<ptrdiff_t>(y.size()); ++k) {
        const C a = at(2 * k - 2), b = at(2 * k - 1), c = at(2 * k), d = at(2 * k + 1);
        y[static_cast<size_t>(k)] =
            C(0.125f * (a.re + d.re) + 0.375f * (b.re + c.re), 0.125f * (a.im + d.im) + 0.375f * (b.im + c.im));
    }
    return y;
}

std::vector<C> referenceCascade(std::vector<C> x, int stages)
{
    for (int s = 0; s < stages; ++s)
        x = referenceStage(x);
    return x;
}

std::vector<C> randomSignal(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<C> x(n);
    for (C& s : x)
        s = C(u(rng), u(rng));
    return x;
}

bool sameBits(const std::vector<C>& a, const std::vector<C>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(C)) == 0);
}

std::vector<C> run(CICFilter<C>& cic, const std::vector<C>& x, const std::vector<uint32_t>& sizes, uint32_t rate,
                   std::vector<Chunk<C>>* headers = nullptr)
{
    return runChunked<C, C>(cic, x, sizes, StreamHeader{0.0, rate, 0, 0.0f}, headers);
}

} // namespace

// A constant 1 + 0j: with empty histories the first outputs of each stage are
// partial sums of [1 3 3 1]/8, then every output is exactly 1.
TEST(CICFilter, ConstantInput)
{
    struct Case {
        uint32_t rate;
        std::vector<float> prefix; // first outputs, exact
    };
    const Case cases[] = {
        {64000, {0.5f}},                          // one stage: (1 + 3)/8
        {128000, {0.3125f, 0.9375f}},             // two stages
        {256000, {0.234375f, 0.890625f}},         // three stages
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        CICFilter<C> cic;
        cic.setMinimumRate(32000);
        const std::vector<C> x(256, C(1.0f, 0.0f));
        std::vector<Chunk<C>> headers;
        const std::vector<C> y = run(cic, x, {128, 128}, c.rate, &headers);
        EXPECT_EQ(headers[0].sampleRate, 32000u);
        ASSERT_EQ(y.size(), 256u * 32000u / c.rate);
        for (size_t k = 0; k < y.size(); ++k) {
            const float expected = k < c.prefix.size() ? c.prefix[k] : 1.0f;
            ASSERT_EQ(y[k].re, expected) << k;
            ASSERT_EQ(y[k].im, 0.0f) << k;
        }
    }
}

// (1 − j)·(−1)^n is the half-rate tone of a single stage: after the first
// output, 0.25·(1 − j), the triple zero removes it exactly.
TEST(CICFilter, HalfRateToneIsNulled)
{
    CICFilter<C> cic;
    cic.setMinimumRate(32000);
    std::vector<C> x(200);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (i & 1) ? C(-1.0f, 1.0f) : C(1.0f, -1.0f);
    const std::vector<C> y = run(cic, x, {64, 136}, 64000);
    ASSERT_EQ(y.size(), 100u);
    EXPECT_EQ(y[0].re, 0.25f);
    EXPECT_EQ(y[0].im, -0.25f);
    for (size_t k = 1; k < y.size(); ++k) {
        ASSERT_EQ(y[k].re, 0.0f) << k;
        ASSERT_EQ(y[k].im, 0.0f) << k;
    }
}

// Three stages on complex tones: the steady amplitude is Π_s |cos(ω_s/2)|³
// with ω_s = 2π·f·2^s/rate the tone's frequency at stage s's input, so each
// stage's half rate (and its images) is a null and the nulls are triple.
TEST(CICFilter, ToneResponseIsCosCubed)
{
    const uint32_t rate = 1024000; // 3 stages down to 128000
    const double fractions[] = {0.5, 0.25, 0.125, -0.125, 0.375, 0.49, 0.01, 0.05, 0.1, -0.3, 0.2};
    for (double fraction : fractions) {
        SCOPED_TRACE(fraction);
        double expected = 1.0;
        for (int s = 0; s < 3; ++s)
            expected *= std::pow(std::abs(std::cos(std::numbers::pi * fraction * double(1 << s))), 3.0);
        std::vector<C> x(8192);
        for (size_t i = 0; i < x.size(); ++i) {
            const double phase = 2.0 * std::numbers::pi * std::fmod(fraction * double(i), 1.0);
            x[i] = C(std::cos(phase), std::sin(phase));
        }
        CICFilter<C> cic;
        cic.setMinimumRate(128000);
        const std::vector<C> y = run(cic, x, {4096, 4096}, rate);
        ASSERT_EQ(y.size(), 1024u);
        // float rounding of the tone and the sums: about 1e-7 of the input amplitude
        const double tolerance = 2e-6 + 2e-5 * expected;
        for (size_t k = 4; k < y.size(); ++k)
            ASSERT_NEAR(std::hypot(y[k].re, y[k].im), expected, tolerance) << k;
    }
}

// The output rate is the lowest rate/2^k not below the minimum; the count
// follows, other header fields stay, and no halving leaves the samples as they were.
TEST(CICFilter, StagesAndOutputRates)
{
    struct Case {
        uint32_t rate;
        uint32_t minimum;
        uint32_t outRate;
        uint32_t stages;
    };
    const Case cases[] = {
        {2048000, 180000, 256000, 3}, {2400000, 180000, 300000, 3}, // wideband FM
        {2048000, 24000, 32000, 6},   {2400000, 24000, 37500, 6},   // narrowband FM
        {2048000, 64000, 64000, 5},   {2400000, 64000, 75000, 5},   // pager
        {2048000, 32000, 32000, 6},   {2400000, 32000, 37500, 6},   //
        {2048000, 16000, 16000, 7},   {2400000, 16000, 18750, 7},   //
        {256000, 32000, 32000, 3},    {300000, 32000, 37500, 3},    // stereo sum and difference
        {256000, 16000, 16000, 4},    {300000, 16000, 18750, 4},    // RDS
        {2048000, 1024000, 1024000, 1},                             // minimum exactly half the rate
        {1171875, 500000, 585937, 1},                               // odd rate: integer halving
        {2048000, 1024001, 2048000, 0},                             // minimum above half the rate
        {2048000, 4000000, 2048000, 0},
    };
    const std::vector<C> x = randomSignal(16384, 9);
    for (SimdLevel level : availableSimdLevels()) {
        const ScopedSimdLevel scoped(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.rate << " @ " << c.minimum << ", " << simdLevelName(level));
            CICFilter<C> cic;
            cic.setMinimumRate(c.minimum);
            std::vector<Chunk<C>> headers;
            const std::vector<C> y =
                runChunked<C, C>(cic, x, {16384}, StreamHeader{97.3e6, c.rate, 0, 2.5e-5f}, &headers);
            ASSERT_EQ(headers.size(), 1u);
            EXPECT_EQ(headers[0].sampleRate, c.outRate);
            EXPECT_EQ(headers[0].count, 16384u >> c.stages);
            EXPECT_EQ(headers[0].centerFreq, 97.3e6);
            EXPECT_EQ(headers[0].clockError, 2.5e-5f);
            EXPECT_TRUE(sameBits(y, referenceCascade(x, static_cast<int>(c.stages))));
        }
    }
}

// Minimum rate 0: halving goes on until a chunk has fewer than 4 samples, or
// 16 halvings are done.
TEST(CICFilter, MinimumRateZero)
{
    struct Case {
        uint32_t count;
        uint32_t rate;
        uint32_t outCount;
        uint32_t outRate;
    };
    const Case cases[] = {
        {1u << 18, 1u << 30, 4, 1u << 14}, // 16 halvings, though 4 samples are left
        {1u << 17, 1u << 30, 2, 1u << 14},
        {64, 1u << 20, 0, 1u << 4},        // every sample stays held in a stage
        {3, 48000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        CICFilter<C> cic;
        const std::vector<C> x = randomSignal(c.count, 2);
        std::vector<Chunk<C>> headers;
        run(cic, x, {c.count}, c.rate, &headers);
        EXPECT_EQ(headers[0].count, c.outCount);
        if (c.outCount) {
            EXPECT_EQ(headers[0].sampleRate, c.outRate);
        } else {
            EXPECT_EQ(headers[0].samples, nullptr); // nothing to hand on: an empty chunk
        }
    }
}

// Counts that are odd at some stage (a source with any block size): the stage
// keeps its last input for the next chunk, so the output is the whole
// stream's, bit for bit, and every chunk keeps the full decimation.
TEST(CICFilter, OddCountsKeepTheStreamContinuous)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> sizes;
    };
    const Case cases[] = {
        {"even", {16384, 16384}},
        {"odd at stage 0", {8191, 8193, 8191, 8193}},
        {"odd at stage 1", {8190, 8194, 8190, 8194}},
        {"odd at stage 2", {8188, 8196, 8188, 8196}},
        {"mixed", {4097, 12287, 1001, 999, 14384}},
    };
    const std::vector<C> x = randomSignal(32768, 4);
    const std::vector<C> expected = referenceCascade(x, 3);
    for (SimdLevel level : availableSimdLevels()) {
        const ScopedSimdLevel scoped(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << simdLevelName(level));
            CICFilter<C> cic;
            cic.setMinimumRate(180000);
            std::vector<Chunk<C>> headers;
            const std::vector<C> y = run(cic, x, c.sizes, 2048000, &headers);
            for (const Chunk<C>& h : headers)
                EXPECT_EQ(h.sampleRate, 256000u);
            EXPECT_TRUE(sameBits(y, expected));
        }
    }
}

// One stage straight from the kernel, on every code path: in place, into
// another array and into the same array one sample below (the outputs
// overwrite inputs that later outputs no longer need), for lengths around
// the registers' widths, with the history carried in and the last two
// inputs handed back; bit for bit the reference.
TEST(CICFilter, HalvingStageInPlaceAndApart)
{
    const std::vector<C> stream = randomSignal(2 + 1026, 6);
    const uint32_t lengths[] = {0, 2, 6, 8, 14, 16, 18, 30, 32, 34, 46, 48, 50, 1000, 1024};
    for (SimdLevel level : availableSimdLevels()) {
        const ScopedSimdLevel scoped(level);
        for (uint32_t len : lengths) {
            SCOPED_TRACE(testing::Message() << len << " inputs, " << simdLevelName(level));
            // x[−2], x[−1], then len inputs
            const std::vector<C> x(stream.begin(), stream.begin() + 2 + len);
            const std::vector<C> reference = referenceStage(x);
            const std::vector<C> expected(reference.begin() + 1, reference.end()); // from x[0]
            for (int placement = 0; placement < 3; ++placement) {
                std::vector<C> buffer(len + 1);
                std::copy(x.begin() + 2, x.end(), buffer.begin() + 1);
                std::vector<C> apart(len / 2);
                const C* in = buffer.data() + 1;
                C* out = placement == 0 ? buffer.data() + 1 : placement == 1 ? apart.data() : buffer.data();
                C older = x[0], last = x[1];
                cicHalve(out, in, len, older, last);
                const std::vector<C> got(out, out + len / 2);
                EXPECT_TRUE(sameBits(got, expected)) << "placement " << placement;
                const C wantOlder = len ? x[len] : x[0], wantLast = len ? x[len + 1] : x[1];
                EXPECT_EQ(std::memcmp(&older, &wantOlder, sizeof(C)), 0) << "placement " << placement;
                EXPECT_EQ(std::memcmp(&last, &wantLast, sizeof(C)), 0) << "placement " << placement;
            }
        }
    }
}

// NaN and infinities flush out after a few outputs per stage, with no reset,
// and do not reach outputs computed before them.
TEST(CICFilter, BadSamplesPassOut)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const C bad[] = {C(nan, nan), C(inf, 0.0f), C(-inf, inf), C(0.0f, nan)};
    for (const C& b : bad) {
        SCOPED_TRACE(testing::Message() << b.re << ", " << b.im);
        std::vector<C> x(16384, C(1.0f, 0.0f));
        const size_t start = 8100, last = 8299; // bad inputs, across the chunk edge at 8191
        for (size_t i = start; i <= last; ++i)
            x[i] = b;
        CICFilter<C> cic;
        cic.setMinimumRate(180000);
        const std::vector<C> y = run(cic, x, {8191, 8193}, 2048000);
        ASSERT_EQ(y.size(), 2048u);
        // output k of three stages reads inputs 8k − 14 … 8k + 7
        for (size_t k = 3; 8 * k + 7 < start; ++k)
            ASSERT_TRUE(y[k].re == 1.0f && y[k].im == 0.0f) << k;
        EXPECT_FALSE(std::isfinite(y[start / 8 + 1].re) && std::isfinite(y[start / 8 + 1].im));
        for (size_t k = (last + 14) / 8 + 1; k < y.size(); ++k)
            ASSERT_TRUE(y[k].re == 1.0f && y[k].im == 0.0f) << k;
    }
}

// Empty answers pass back untouched and wake nobody; every chunk with samples
// notifies once, also one left unchanged because no halving is allowed.
// Without an upstream source the chunk handed in is decimated.
TEST(CICFilter, NotificationAndEmptyChunks)
{
    CICFilter<C> cic;
    cic.setMinimumRate(100000);
    HarnessSource<C> source(StreamHeader{0.0, 150000, 0, 0.0f});
    CountingSink<C> sink;
    cic.setSource(&source);
    cic.setSink(&sink);

    source.push(std::vector<C>{});
    Chunk<C> empty;
    cic.getChunk(&empty);
    EXPECT_EQ(empty.samples, nullptr);
    EXPECT_EQ(empty.sampleRate, 0u);
    EXPECT_EQ(sink.notifications, 0);

    const std::vector<C> x = randomSignal(64, 8);
    source.push(x);
    Chunk<C> unchanged;
    cic.getChunk(&unchanged);
    ASSERT_EQ(unchanged.count, 64u);
    EXPECT_EQ(unchanged.sampleRate, 150000u);
    EXPECT_EQ(std::memcmp(unchanged.samples, x.data(), sizeof(C) * 64), 0);
    EXPECT_EQ(sink.notifications, 1);
    delete[] unchanged.samples;

    cic.setSource(nullptr);
    std::vector<C> own = x;
    Chunk<C> handed;
    handed.samples = own.data();
    handed.count = 64;
    handed.sampleRate = 400000;
    cic.getChunk(&handed);
    EXPECT_EQ(handed.count, 16u);
    EXPECT_EQ(handed.sampleRate, 100000u);
    EXPECT_EQ(sink.notifications, 2);
}
