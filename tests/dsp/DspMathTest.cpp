#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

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
