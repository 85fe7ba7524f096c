#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "DspMath.h"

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

// The discriminators' atan2 (scalar and two at a time) against the library's
// double atan2 rounded to float, bit for bit: uniform points of the unit
// square, magnitudes over 2^±60, every octant's edges (the axes, the
// diagonals, the expansion points k/8), zeros of both signs, infinities, NaN
// and subnormals. A mismatch could in principle occur where the exact angle
// lies within about 1e-15 of a float rounding boundary; none does here.
TEST(DspMath, Atan2RoundedEqualsTheLibraryRoundedToFloat)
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

    std::vector<float> vectorised(points.size());
    atan2RoundedComplex(points.data(), vectorised.data(), uint32_t(points.size()));
    size_t mismatches = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const float expected = static_cast<float>(std::atan2(double(points[i].im), double(points[i].re)));
        const float scalar = atan2Rounded(points[i].im, points[i].re);
        const bool scalarSame = std::memcmp(&scalar, &expected, 4) == 0 || (std::isnan(scalar) && std::isnan(expected));
        const bool vectorSame =
            std::memcmp(&vectorised[i], &expected, 4) == 0 || (std::isnan(vectorised[i]) && std::isnan(expected));
        if (!scalarSame || !vectorSame) {
            ++mismatches;
            ADD_FAILURE() << "atan2(" << points[i].im << ", " << points[i].re << "): " << scalar << " and "
                          << vectorised[i] << ", library " << expected;
            if (mismatches > 10)
                return;
        }
    }
}
