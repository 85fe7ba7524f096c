// The AFSK demodulator on discriminator output made here: the frequency of a
// continuous-phase Bell 202 tone sequence in radians per sample, as
// PhaseFreqDecoder hands it on, with the tones' levels apart (twist) and a
// carrier offset added.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "AFSKDemodulator.h"
#include "ChunkHarness.h"

namespace {

using C = Complex<float>;
constexpr uint32_t kRate = 32000;
constexpr double kSamplesPerBit = kRate / 1200.0;

struct Keying {
    double deviation_Hz = 3000; // of the louder tone
    double twist_dB = 0;        // the space tone against the mark tone
    double offset_Hz = 0;       // of the carrier: DC in the audio
};

// The discriminator's output for the tones of `bits` (true: mark), one bit
// 1/1200 s, the audio's phase running on across bit boundaries.
std::vector<C> keyed(const std::vector<bool>& bits, const Keying& k)
{
    const double space = std::pow(10.0, k.twist_dB / 20.0);
    const double scale = k.deviation_Hz / std::max(1.0, space);
    std::vector<C> out;
    double phase = 0;
    const auto n = static_cast<size_t>(static_cast<double>(bits.size()) * kSamplesPerBit);
    for (size_t i = 0; i < n; ++i) {
        const bool mark = bits[std::min(bits.size() - 1, static_cast<size_t>(static_cast<double>(i) / kSamplesPerBit))];
        phase += 2 * std::numbers::pi * (mark ? AFSKDemodulator::kMarkHz : AFSKDemodulator::kSpaceHz) / kRate;
        const double hz = k.offset_Hz + scale * (mark ? 1.0 : space) * std::sin(phase);
        out.emplace_back(0.0f, static_cast<float>(2 * std::numbers::pi * hz / kRate));
    }
    return out;
}

std::vector<bool> randomBits(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<bool> bits(n);
    for (size_t i = 0; i < n; ++i)
        bits[i] = rng() & 1;
    return bits;
}

// The decisions for every bit after the first `settle`, `delay` bits after
// the bit's start (the correlators' bit and the low-pass), at that point and
// 0.25 bit either side (a bit clock samples where the transitions put it):
// the wrong ones. A weaker tone's bits that came out short or shifted would
// be wrong off the centre.
size_t wrongDecisions(const std::vector<C>& decided, const std::vector<bool>& bits, size_t settle, double delay,
                      double spread = 0.15)
{
    size_t wrong = 0;
    for (size_t b = settle; b < bits.size(); ++b)
        for (const double off : {-spread, 0.0, spread}) {
            const auto at = static_cast<size_t>((static_cast<double>(b) + delay + off) * kSamplesPerBit);
            if (at < decided.size())
                wrong += (decided[at].im > 0) != bits[b];
        }
    return wrong;
}

} // namespace

// Keying as radios leave it: the twist of one-sided pre- or de-emphasis in
// either direction, deviations from 1 to 5 kHz, the carrier 2 kHz off.
TEST(AFSKDemodulator, DecidesEveryBitWhateverTheTwistDeviationAndOffset)
{
    const struct Row {
        const char* name;
        Keying keying;
    } rows[] = {
        {"plain", {}},
        {"space 9 dB weaker", {3000, -9, 0}},
        {"space 9 dB louder", {3000, 9, 0}},
        {"1 kHz deviation", {1000, 0, 0}},
        // Below the clip, which then takes none of the twist out.
        {"1.8 kHz deviation, space 9 dB weaker", {1800, -9, 0}},
        {"1.8 kHz deviation, space 9 dB louder", {1800, 9, 0}},
        {"5 kHz deviation, space 6 dB weaker", {5000, -6, 0}},
        {"carrier 2 kHz above, space 9 dB louder", {3000, 9, 2000}},
        {"carrier 2 kHz below, space 9 dB weaker", {3000, -9, -2000}},
    };
    // A transmit delay of flags (NRZI: seven bits of one tone, one of the
    // other), then random data.
    std::vector<bool> bits;
    for (int flag = 0; flag < 40; ++flag)
        for (int i = 0; i < 8; ++i)
            bits.push_back(flag % 2 == 0 ? i != 7 : i == 7);
    const std::vector<bool> data = randomBits(2000, 3);
    bits.insert(bits.end(), data.begin(), data.end());
    const auto demodulated = [&bits](const Keying& keying) {
        AFSKDemodulator demodulator;
        std::vector<C> x = keyed(bits, keying);
        demodulator.process(x.data(), static_cast<uint32_t>(x.size()), kRate);
        return x;
    };
    // The demodulator's delay: where the plain keying's decisions are best,
    // a bit (the correlators) and a little (the low-pass).
    const std::vector<C> plain = demodulated({});
    double delay = 1.0;
    size_t fewest = SIZE_MAX;
    for (double d = 1.0; d <= 1.5; d += 0.02) {
        const size_t wrong = wrongDecisions(plain, bits, 320, d, 0.0);
        if (wrong < fewest)
            fewest = wrong, delay = d;
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wrongDecisions(demodulated(row.keying), bits, 320, delay), 0u) << "delay " << delay << " bits";
    }
}

// A bit clock times itself by the decision's sign changes: under twist a
// change to the weaker tone comes later after its bit boundary than a change
// back (the louder tone leaks into the weaker one's correlator), so the
// weaker tone's bits come out short; by no more than the bit clock and the
// slicer ride out. At the usual ±3 kHz, with the clip.
TEST(AFSKDemodulator, SignChangesKeepTheirTimingUnderTwist)
{
    const std::vector<bool> bits = randomBits(3000, 9);
    for (const double twist : {-9.0, 0.0, 9.0}) {
        SCOPED_TRACE(twist);
        std::vector<C> x = keyed(bits, {3000, twist, 0});
        AFSKDemodulator demodulator;
        demodulator.process(x.data(), static_cast<uint32_t>(x.size()), kRate);
        // The mean lag of each kind of change after its bit boundary, in bits.
        double lag[2] = {}; // to mark, to space
        size_t count[2] = {};
        for (size_t b = 400; b + 2 < bits.size(); ++b) {
            if (bits[b] == bits[b + 1])
                continue;
            const double boundary = static_cast<double>(b + 1) * kSamplesPerBit;
            // The first sign change within a bit and a half after the boundary.
            for (auto i = static_cast<size_t>(boundary); i < static_cast<size_t>(boundary + 1.5 * kSamplesPerBit); ++i)
                if ((x[i].im > 0) != (x[i + 1].im > 0)) {
                    const int to = bits[b + 1] ? 0 : 1;
                    lag[to] += (static_cast<double>(i) + 0.5 - boundary) / kSamplesPerBit;
                    ++count[to];
                    break;
                }
        }
        ASSERT_GT(count[0], 500u);
        ASSERT_GT(count[1], 500u);
        EXPECT_NEAR(lag[0] / static_cast<double>(count[0]), lag[1] / static_cast<double>(count[1]),
                    twist == 0.0 ? 0.02 : 0.15);
    }
}

TEST(AFSKDemodulator, OutputDoesNotDependOnHowTheStreamIsCut)
{
    const std::vector<C> x = keyed(randomBits(3000, 5), {3000, 6, 700});
    const StreamHeader header{0.0, kRate, 0, 0.0f};
    AFSKDemodulator whole;
    const std::vector<C> once = runChunked<C, C>(whole, x, {static_cast<uint32_t>(x.size())}, header);
    ASSERT_EQ(once.size(), x.size());
    for (const Cutting cutting : {Cutting::Blocks8192, Cutting::Random}) {
        AFSKDemodulator cut;
        const std::vector<C> pieces = runChunked<C, C>(cut, x, cutSizes(static_cast<uint32_t>(x.size()), cutting), header);
        ASSERT_EQ(pieces.size(), once.size());
        for (size_t i = 0; i < once.size(); ++i)
            ASSERT_EQ(pieces[i].im, once[i].im) << "sample " << i;
    }
}
