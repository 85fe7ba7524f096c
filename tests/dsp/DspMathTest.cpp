#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DspMath.h"
#include "SimdLevels.h"

namespace {

// The fast path must agree with the library bit for bit wherever the phase code uses it.
TEST(DspMath, FmodTwoPiEqualsLibraryFmod)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(-30.0f, 30.0f);
    const double edges[] = {0.0, kTwoPi, 2 * kTwoPi, 3 * kTwoPi, std::nextafter(kTwoPi, 0.0),
                            std::nextafter(2 * kTwoPi, 0.0), std::nextafter(3 * kTwoPi, 0.0),
                            std::nextafter(3 * kTwoPi, 100.0), -0.0, -1e-30, 1e30};
    auto same = [](double x) {
        const double a = fmodTwoPi(x), b = std::fmod(x, kTwoPi);
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    for (double x : edges)
        EXPECT_TRUE(same(x)) << x;
    for (int i = 0; i < 2000000; ++i) {
        const double x = static_cast<double>(any(rng));
        ASSERT_TRUE(same(x)) << x;
    }
    // every float in [2π·2.9, 3·2π + 0.01]: the last range before the fallback
    for (float f = 18.2f; f < 18.86f; f = std::nextafter(f, 100.0f))
        ASSERT_TRUE(same(static_cast<double>(f))) << f;
    EXPECT_TRUE(std::isnan(fmodTwoPi(std::numeric_limits<double>::quiet_NaN())));
}

TEST(DspMath, WrapPhaseDifference)
{
    struct Case {
        float d;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 1e-6f},
        {1.0f, 1.0f, 1e-6f},
        {-1.0f, -1.0f, 1e-6f},
        {-6.2f, 0.0831853f, 1e-5f},  // from 3.1 to −3.1 rad: a small step forward
        {6.2f, -0.0831853f, 1e-5f},
        {kPi_f, -kPi_f, 1e-6f},      // [−π, π): +π wraps to −π
    };
    for (const Case& c : cases)
        EXPECT_NEAR(wrapPhaseDifference(c.d), c.expected, c.tolerance) << c.d;
}

// Points for the discriminators' atan2: uniform points of the unit square,
// magnitudes over 2^±60, every octant's edges (the axes, the diagonals, the
// expansion points k/8), zeros of both signs, infinities, NaN and subnormals.
std::vector<Complex<float>> atan2Points()
{
    std::vector<Complex<float>> points;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> octaves(-60.0f, 60.0f);
    for (int i = 0; i < 3000000; ++i)
        points.emplace_back(unit(rng), unit(rng));
    for (int i = 0; i < 1000000; ++i)
        points.emplace_back(unit(rng) * std::exp2(octaves(rng)), unit(rng) * std::exp2(octaves(rng)));
    for (int k = 0; k <= 8; ++k) {
        const float t = float(k) / 8.0f;
        for (float e : {-1e-7f, 0.0f, 1e-7f})
            for (float sx : {1.0f, -1.0f})
                for (float sy : {1.0f, -1.0f}) {
                    points.emplace_back(sx * 1.0f, sy * (t + e)); // re = x, im = y
                    points.emplace_back(sx * (t + e), sy * 1.0f);
                }
    }
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, inf, -inf, nan, 1e-45f, -1e-45f, 3e38f, -3e38f, 1e-38f};
    for (float x : specials)
        for (float y : specials)
            points.emplace_back(x, y);
    return points;
}

bool sameFloat(float a, float b) { return std::memcmp(&a, &b, 4) == 0 || (std::isnan(a) && std::isnan(b)); }

float libraryAtan2(Complex<float> p) { return static_cast<float>(std::atan2(double(p.im), double(p.re))); }

// The scalar atan2 and the baseline path (two at a time) against the
// library's double atan2 rounded to float, bit for bit. A mismatch could in
// principle occur where the exact angle lies within about 1e-15 of a float
// rounding boundary; none does here.
TEST(DspMath, Atan2RoundedEqualsTheLibraryRoundedToFloat)
{
    const ScopedSimdLevel baseline(SimdLevel::Baseline);
    const std::vector<Complex<float>> points = atan2Points();
    std::vector<float> vectorised(points.size());
    atan2RoundedComplex(points.data(), vectorised.data(), uint32_t(points.size()));
    size_t mismatches = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const float expected = libraryAtan2(points[i]);
        const float scalar = atan2Rounded(points[i].im, points[i].re);
        if (!sameFloat(scalar, expected) || !sameFloat(vectorised[i], expected)) {
            ++mismatches;
            ADD_FAILURE() << "atan2(" << points[i].im << ", " << points[i].re << "): " << scalar << " and "
                          << vectorised[i] << ", library " << expected;
            if (mismatches > 10)
                return;
        }
    }
}

// The AVX2 path (single precision, eight at a time): within 2.5e-7 rad of
// the exact angle, and relative to it within 2.5 units in the last place of
// the float nearest it (a wrong octant, a lost sign or a coarse polynomial
// would be far outside); exactly the library's float for zeros, infinities
// and NaN; never beyond ±π as a float; and the same result for a sample
// wherever it lies in a block (the blocks' tails are computed apart).
TEST(DspMath, Atan2Avx2IsWithinTwoUnitsOfTheExactAngle)
{
    const ScopedSimdLevel avx2(SimdLevel::Avx2Fma);
    if (simdLevel() != SimdLevel::Avx2Fma)
        GTEST_SKIP() << "no AVX2 and FMA on this processor";
    const std::vector<Complex<float>> points = atan2Points();
    std::vector<float> angles(points.size());
    atan2RoundedComplex(points.data(), angles.data(), uint32_t(points.size()));
    double worst = 0.0, worstUnits = 0.0;
    size_t failures = 0;
    for (size_t i = 0; i < points.size() && failures < 10; ++i) {
        const Complex<float> p = points[i];
        const double exact = std::atan2(double(p.im), double(p.re));
        const bool special = !(std::fabs(p.re) > 0.0f && std::fabs(p.im) > 0.0f) || !std::isfinite(p.re) ||
                             !std::isfinite(p.im);
        if (special) {
            if (!sameFloat(angles[i], libraryAtan2(p))) {
                ++failures;
                ADD_FAILURE() << "atan2(" << p.im << ", " << p.re << "): " << angles[i] << ", library "
                              << libraryAtan2(p);
            }
            continue;
        }
        const double error = std::fabs(double(angles[i]) - exact);
        const float nearest = std::fabs(static_cast<float>(exact));
        const double unit = double(std::nextafter(nearest, 4.0f)) - double(nearest);
        worst = std::max(worst, error);
        worstUnits = std::max(worstUnits, error / unit);
        if (error > 2.5e-7 || error > 2.5 * unit || std::fabs(angles[i]) > kPi_f) {
            ++failures;
            ADD_FAILURE() << "atan2(" << p.im << ", " << p.re << "): " << angles[i] << ", exact " << exact;
        }
    }
    EXPECT_EQ(failures, 0u);
    RecordProperty("worst_error_rad", std::to_string(worst));
    RecordProperty("worst_error_units", std::to_string(worstUnits));

    // the same samples from other offsets and in short blocks, bit for bit
    const uint32_t lengths[] = {1, 3, 7, 8, 9, 15, 17, 61};
    for (uint32_t offset = 0; offset < 8; ++offset)
        for (uint32_t length : lengths) {
            const size_t base = 1000 + offset;
            std::vector<float> part(length);
            atan2RoundedComplex(points.data() + base, part.data(), length);
            for (uint32_t j = 0; j < length; ++j)
                ASSERT_TRUE(sameFloat(part[j], angles[base + j])) << "offset " << offset << " length " << length;
        }
    const size_t specials = points.size() - 144; // the table of specials, in short blocks
    for (size_t at = specials; at < points.size(); at += 5) {
        float part[5];
        const uint32_t n = uint32_t(std::min<size_t>(5, points.size() - at));
        atan2RoundedComplex(points.data() + at, part, n);
        for (uint32_t j = 0; j < n; ++j)
            ASSERT_TRUE(sameFloat(part[j], angles[at + j])) << at + j;
    }
}

// The block form of wrapPhaseDifference, bit for bit the scalar's: phases
// over ±π and beyond (up to ±4π, where the sum leaves [0, 6π) and the
// library's fmod takes over), the sum's edges 2π and 4π, NaN and
// infinities, in blocks of every length up to a few registers.
TEST(DspMath, WrapPhaseStepsEqualsTheScalarWrap)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> phase(-kPi_f, kPi_f), wide(-4.0f * kPi_f, 4.0f * kPi_f);
    std::vector<float> phases;
    for (int i = 0; i < 200000; ++i)
        phases.push_back(i % 10 == 9 ? wide(rng) : phase(rng));
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // pairs whose difference puts d + 3π on or beside 2π and 4π
    for (float edge : {-kPi_f, kPi_f}) {
        for (float from : {0.0f, 0.5f, -0.5f, kPi_f, -kPi_f}) {
            float to = from + edge;
            for (int k = 0; k < 4; ++k)
                to = std::nextafter(to, 0.0f);
            for (int k = 0; k < 8; ++k, to = std::nextafter(to, 100.0f)) {
                phases.push_back(from);
                phases.push_back(to);
            }
        }
    }
    for (float f : {nan, 1.0f, inf, -1.0f, -inf, 0.0f, nan, nan, 2.0f, 1e30f, -1e30f, 3.0f})
        phases.push_back(f);
    for (uint32_t length = 1; length <= 13; ++length) {
        for (size_t at = 0; at + length <= phases.size(); at += 997 + length) {
            const float previous = at ? phases[at - 1] : 0.0f;
            std::vector<float> steps(length);
            wrapPhaseSteps(phases.data() + at, previous, steps.data(), length);
            for (uint32_t j = 0; j < length; ++j) {
                const float expected = wrapPhaseDifference(phases[at + j] - (j ? phases[at + j - 1] : previous));
                ASSERT_TRUE(sameFloat(steps[j], expected)) << "at " << at + j << ": " << steps[j] << ", " << expected;
            }
        }
    }
    std::vector<float> steps(phases.size());
    wrapPhaseSteps(phases.data(), 0.25f, steps.data(), uint32_t(phases.size()));
    for (size_t i = 0; i < phases.size(); ++i)
        ASSERT_TRUE(sameFloat(steps[i], wrapPhaseDifference(phases[i] - (i ? phases[i - 1] : 0.25f)))) << i;
}

} // namespace
